#include "color/palette.h"

#include <cassert>

namespace blockfit {

Palette makeC64Palette() {
    // Channels as k/15 of full intensity, stored as 17 * k.
    static const uint8_t levels[16][3] = {
        {0, 0, 0},    {15, 15, 15}, {8, 0, 0},   {10, 15, 14}, {12, 4, 12},  {0, 12, 5},
        {0, 0, 10},   {14, 14, 7},  {13, 8, 5},  {6, 4, 0},    {15, 7, 7},   {3, 3, 3},
        {7, 7, 7},    {10, 15, 6},  {0, 8, 15},  {11, 11, 11},
    };
    Palette palette;
    palette.reserve(16);
    for (const auto& k : levels)
        palette.push_back(Color{uint8_t(17 * k[0]), uint8_t(17 * k[1]), uint8_t(17 * k[2]), 255});
    return palette;
}

// On 8-bit channels the distance is an exact whole number, so integer
// arithmetic gives the same results as single precision and is cheaper.
static inline int32_t distance(Color a, Color b) {
    int32_t dr = int32_t(a.r) - b.r, dg = int32_t(a.g) - b.g, db = int32_t(a.b) - b.b;
    return dg * dg + dr * dr + db * db;
}

float colorDistance(Color a, Color b) { return float(distance(a, b)); }

Color closestColor(Color color, const Palette& palette) {
    Color best = kWhite;
    int32_t bestDistance = 195075;
    for (const Color& entry : palette) {
        int32_t d = distance(entry, color);
        if (d < bestDistance) {
            best = entry;
            bestDistance = d;
        }
    }
    return best;
}

void matchToPalette(Raster& raster, const Palette& palette, const Rect& rect) {
    Span xs = rectSpan(rect.x, rect.width, raster.width);
    Span ys = rectSpan(rect.y, rect.height, raster.height);
    if (xs.empty() || ys.empty())
        return;
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        uint8_t* p = raster.row(y) + size_t(xs.begin) * 4;
        for (int32_t x = xs.begin; x < xs.end; ++x, p += 4) {
            Color c = closestColor(Color{p[0], p[1], p[2], p[3]}, palette);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
}

} // namespace blockfit
