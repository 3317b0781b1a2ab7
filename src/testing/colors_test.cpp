#include "testing/colors.h"

#include <gtest/gtest.h>

namespace blockfit {
namespace {

// C64 colors that the distances below are measured to.
const Color kBlack{0, 0, 0, 255};
const Color kGreen{0, 204, 85, 255};
const Color kDarkGrey{51, 51, 51, 255};
const Color kGrey{119, 119, 119, 255};
const Color kLightBlue{0, 136, 255, 255};

TEST(ColorDistance, IsSquaredOverRedGreenBlueOnly) {
    struct Case {
        Color a, b;
        float distance;
    };
    const Case cases[] = {
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 195075.0f},
        {{10, 20, 30, 0}, {10, 20, 30, 255}, 0.0f},
        {{85, 85, 85, 255}, kDarkGrey, 3468.0f},
        {{85, 85, 85, 255}, kGrey, 3468.0f},
        {{0, 170, 170, 255}, kGreen, 8381.0f},
        {{0, 170, 170, 255}, kLightBlue, 8381.0f},
        {{128, 128, 128, 255}, kGrey, 243.0f},
        {{254, 255, 255, 255}, kBlack, 194566.0f},
        {{1, 2, 3, 4}, {4, 2, 1, 9}, 13.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorDistance(c.a, c.b), c.distance);
        EXPECT_EQ(colorDistance(c.b, c.a), c.distance);
    }
}

TEST(ColorDistance, EqualsTheSinglePrecisionSumOfFractionDifferences) {
    // Fractions times 255, differences rounded to float, squared and added
    // as green + red, then blue: the integer shortcut must agree everywhere.
    for (int u = 0; u < 256; u += 3)
        for (int v = 0; v < 256; v += 5) {
            Color a{uint8_t(u), uint8_t(v), uint8_t(255 - u), 255};
            Color b{uint8_t(v), uint8_t(255 - v), uint8_t(u), 255};
            auto diff = [](uint8_t x, uint8_t y) { return float(fraction(x) * 255.0 - fraction(y) * 255.0); };
            float dr = diff(a.r, b.r), dg = diff(a.g, b.g), db = diff(a.b, b.b);
            float expected = dg * dg + dr * dr;
            expected += db * db;
            ASSERT_EQ(colorDistance(a, b), expected) << u << " " << v;
        }
}

} // namespace
} // namespace blockfit
