#include "c64/perceptual.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/fixtures.h"

namespace blockfit {
namespace {

struct LabCase {
    Color color;
    Lab lab; // published CIELAB (D65) values of the sRGB color
};

TEST(Perceptual, LabOfKnownColors) {
    const LabCase cases[] = {
        {{0, 0, 0, 255}, {0, 0, 0}},
        {{255, 255, 255, 255}, {100, 0, 0}},
        {{255, 0, 0, 255}, {53.24f, 80.09f, 67.20f}},
        {{0, 255, 0, 255}, {87.73f, -86.18f, 83.18f}},
        {{0, 0, 255, 255}, {32.30f, 79.19f, -107.86f}},
        {{119, 119, 119, 255}, {50.03f, 0, 0}},
        // Dark enough for the curve's straight part near black.
        {{3, 3, 3, 255}, {0.82f, 0, 0}},
    };
    for (const LabCase& c : cases) {
        const Lab lab = labFrom(c.color);
        EXPECT_NEAR(lab.l, c.lab.l, 0.05) << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
        EXPECT_NEAR(lab.a, c.lab.a, 0.05) << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
        EXPECT_NEAR(lab.b, c.lab.b, 0.05) << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
    }
}

// The batch gives the bits of one color at a time, including the colors off
// the curve's table (out of range, as error diffusion's targets can be) and
// a count that leaves a few over.
TEST(Perceptual, BatchIsTheSameAsOneAtATime) {
    std::vector<Linear> colors;
    uint32_t state = 5;
    for (int i = 0; i < 37; ++i) {
        auto next = [&] { return float(testing::nextRandom(state) % 1000) / 999.0f; };
        colors.push_back(Linear{next(), next(), next()});
    }
    colors[9] = Linear{1.3f, 0.2f, 0.1f};
    colors[14] = Linear{-0.1f, 0.5f, 0.5f};
    colors[20] = Linear{1, 1, 1};
    std::vector<Lab> batch(colors.size());
    labFrom(colors.data(), batch.data(), int(colors.size()));
    for (size_t i = 0; i < colors.size(); ++i) {
        const Lab one = labFrom(colors[i]);
        EXPECT_EQ(batch[i].l, one.l) << i;
        EXPECT_EQ(batch[i].a, one.a) << i;
        EXPECT_EQ(batch[i].b, one.b) << i;
    }
}

TEST(Perceptual, LinearLightFollowsTheTransferCurve) {
    EXPECT_FLOAT_EQ(linearFromChannel(0), 0.0f);
    EXPECT_FLOAT_EQ(linearFromChannel(255), 1.0f);
    EXPECT_NEAR(linearFromChannel(10), 10 / 255.0 / 12.92, 1e-7); // straight part
    EXPECT_NEAR(linearFromChannel(128), 0.2158605, 1e-6);
}

} // namespace
} // namespace blockfit
