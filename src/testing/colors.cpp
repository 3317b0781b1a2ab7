#include "testing/colors.h"

#include "color/dither_internal.h"

namespace blockfit {

Palette makeC64Palette() {
    Palette palette;
    palette.reserve(16);
    for (const auto& k : kC64Levels)
        palette.push_back(Color{uint8_t(17 * k[0]), uint8_t(17 * k[1]), uint8_t(17 * k[2]), 255});
    return palette;
}

// Whole numbers on 8-bit channels: the same as single precision would give.
float colorDistance(Color a, Color b) {
    const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return float(dg * dg + dr * dr + db * db);
}

Color colorFromFractions(double r, double g, double b, double a) {
    return Color{channelFromFraction(r), channelFromFraction(g), channelFromFraction(b),
                 channelFromFraction(a)};
}

} // namespace blockfit
