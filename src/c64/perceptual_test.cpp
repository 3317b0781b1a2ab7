#include "c64/perceptual.h"

#include <gtest/gtest.h>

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

TEST(Perceptual, LinearLightFollowsTheTransferCurve) {
    EXPECT_FLOAT_EQ(linearFromChannel(0), 0.0f);
    EXPECT_FLOAT_EQ(linearFromChannel(255), 1.0f);
    EXPECT_NEAR(linearFromChannel(10), 10 / 255.0 / 12.92, 1e-7); // straight part
    EXPECT_NEAR(linearFromChannel(128), 0.2158605, 1e-6);
}

} // namespace
} // namespace blockfit
