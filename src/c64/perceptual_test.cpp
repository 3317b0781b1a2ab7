/*
 * Checks the color conversions and the color difference against numbers from outside the code, and
 * one conversion against itself. Three tests walk fixed inputs, call labFrom, ciede2000 or
 * linearFromChannel, and allow an error that suits the digits of the expected values. The batch
 * test has no outside numbers: the single-color labFrom is its reference, so it proves agreement
 * and not correctness. The tests share no state and can run in any order.
 */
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
    // White and the greys must come out with a and b at zero, which fails if the white point and
    // the matrix disagree. The last row by hand: 3 / 255 / 12.92 = 0.00091 in linear light, below
    // the curve's bend at 216 / 24389 = 0.00886, so L = 24389 / 27 * 0.00091 = 0.82.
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
        // The int casts print the channels as numbers, since a stream writes an 8-bit integer as a
        // character.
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
    // 37 is nine groups of four and one over, or four groups of eight and five over.
    for (int i = 0; i < 37; ++i) {
        // The remainder runs from 0 to 999, so dividing by 999 reaches both 0 and 1 exactly.
        auto next = [&] { return float(testing::nextRandom(state) % 1000) / 999.0f; };
        // Braces evaluate the three calls from left to right; in a plain argument list their order
        // would be unspecified.
        colors.push_back(Linear{next(), next(), next()});
    }
    // The special colors sit at different places in their groups of four (9 is second, 14 third,
    // 20 first), beside ordinary colors.
    colors[9] = Linear{1.3f, 0.2f, 0.1f};
    colors[14] = Linear{-0.1f, 0.5f, 0.5f};
    colors[20] = Linear{1, 1, 1};
    // The batch call gets bare pointers and a count, so the output must have its full size
    // beforehand.
    std::vector<Lab> batch(colors.size());
    labFrom(colors.data(), batch.data(), int(colors.size()));
    for (size_t i = 0; i < colors.size(); ++i) {
        const Lab one = labFrom(colors[i]);
        // Equality without tolerance: even a last-bit difference, as from adding in another order,
        // fails here.
        EXPECT_EQ(batch[i].l, one.l) << i;
        EXPECT_EQ(batch[i].a, one.a) << i;
        EXPECT_EQ(batch[i].b, one.b) << i;
    }
}

TEST(Perceptual, LinearLightFollowsTheTransferCurve) {
    EXPECT_FLOAT_EQ(linearFromChannel(0), 0.0f);
    EXPECT_FLOAT_EQ(linearFromChannel(255), 1.0f);
    // 10 is the last channel value on the straight part: 10 / 255 = 0.0392 lies below sRGB's limit
    // of 0.04045, and 11 / 255 = 0.0431 above it.
    EXPECT_NEAR(linearFromChannel(10), 10 / 255.0 / 12.92, 1e-7); // straight part
    EXPECT_NEAR(linearFromChannel(128), 0.2158605, 1e-6);
}

// CIEDE2000 against Sharma, Wu and Dalal's 34 published test pairs, each
// both ways: they reach the hue-mean and hue-difference branches near 180
// degrees, the greys and the blue's rotation term.
TEST(Perceptual, Ciede2000MatchesThePublishedPairs) {
    struct Case {
        Lab x, y;
        double difference;
    };
    // Keep all four decimals of the inputs. Against (2.49, -0.0010), moving the other color's b
    // from 0.0010 to 0.0011 takes the hue difference past 180 degrees, the mean hue flips to the
    // opposite side, and the result jumps from 7.1792 to 7.2195.
    const Case cases[] = {
        {{50.0000f, 2.6772f, -79.7751f}, {50.0000f, 0.0000f, -82.7485f}, 2.0425},
        {{50.0000f, 3.1571f, -77.2803f}, {50.0000f, 0.0000f, -82.7485f}, 2.8615},
        {{50.0000f, 2.8361f, -74.0200f}, {50.0000f, 0.0000f, -82.7485f}, 3.4412},
        {{50.0000f, -1.3802f, -84.2814f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000},
        {{50.0000f, -1.1848f, -84.8006f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000},
        {{50.0000f, -0.9009f, -85.5211f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000},
        {{50.0000f, 0.0000f, 0.0000f}, {50.0000f, -1.0000f, 2.0000f}, 2.3669},
        {{50.0000f, -1.0000f, 2.0000f}, {50.0000f, 0.0000f, 0.0000f}, 2.3669},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0009f}, 7.1792},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0010f}, 7.1792},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0011f}, 7.2195},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0012f}, 7.2195},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0009f, -2.4900f}, 4.8045},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0010f, -2.4900f}, 4.8045},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0011f, -2.4900f}, 4.7461},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 0.0000f, -2.5000f}, 4.3065},
        {{50.0000f, 2.5000f, 0.0000f}, {73.0000f, 25.0000f, -18.0000f}, 27.1492},
        {{50.0000f, 2.5000f, 0.0000f}, {61.0000f, -5.0000f, 29.0000f}, 22.8977},
        {{50.0000f, 2.5000f, 0.0000f}, {56.0000f, -27.0000f, -3.0000f}, 31.9030},
        {{50.0000f, 2.5000f, 0.0000f}, {58.0000f, 24.0000f, 15.0000f}, 19.4535},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 3.1736f, 0.5854f}, 1.0000},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 3.2972f, 0.0000f}, 1.0000},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 1.8634f, 0.5757f}, 1.0000},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 3.2592f, 0.3350f}, 1.0000},
        {{60.2574f, -34.0099f, 36.2677f}, {60.4626f, -34.1751f, 39.4387f}, 1.2644},
        {{63.0109f, -31.0961f, -5.8663f}, {62.8187f, -29.7946f, -4.0864f}, 1.2630},
        {{61.2901f, 3.7196f, -5.3901f}, {61.4292f, 2.2480f, -4.9620f}, 1.8731},
        {{35.0831f, -44.1164f, 3.7933f}, {35.0232f, -40.0716f, 1.5901f}, 1.8645},
        {{22.7233f, 20.0904f, -46.6940f}, {23.0331f, 14.9730f, -42.5619f}, 2.0373},
        {{36.4612f, 47.8580f, 18.3852f}, {36.2715f, 50.5065f, 21.2231f}, 1.4146},
        {{90.8027f, -2.0831f, 1.4410f}, {91.1528f, -1.6435f, 0.0447f}, 1.4441},
        {{90.9257f, -0.5406f, -0.9208f}, {88.6381f, -0.8985f, -0.7239f}, 1.5381},
        {{6.7747f, -0.2908f, -2.4247f}, {5.8714f, -0.0985f, -2.2286f}, 0.6377},
        {{2.0776f, 0.0795f, -1.1350f}, {0.9033f, -0.0636f, -0.5514f}, 0.9082},
    };
    for (const Case& c : cases) {
        // The published differences are rounded to four decimals, which alone can take up half of
        // this tolerance.
        EXPECT_NEAR(ciede2000(c.x, c.y), c.difference, 1e-4) << c.x.l << " " << c.x.a << " " << c.x.b;
        EXPECT_NEAR(ciede2000(c.y, c.x), c.difference, 1e-4) << c.x.l << " " << c.x.a << " " << c.x.b;
    }
}

} // namespace
} // namespace blockfit
