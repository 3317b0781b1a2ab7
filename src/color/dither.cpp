#include "color/dither.h"

#include <cassert>
#include <cstring>

#include "color/palette.h"

namespace blockfit {

// Every channel's fraction, k / 255 in double precision, so that the hot
// loop looks it up instead of dividing.
static const struct FractionTable {
    double value[256];
    FractionTable() {
        for (int k = 0; k < 256; ++k)
            value[k] = fraction(uint8_t(k));
    }
} kFractions;

static inline double fractionOf(uint32_t pixel, int shift) { return kFractions.value[pixel >> shift & 255]; }

// What channelFromFraction stores for v: clamped to [0, 1], times 255,
// rounded to nearest with halves away from zero (lround). Clamping after
// the multiply gives the same value and keeps x non-negative, where
// x - trunc(x) is exact, so the half test is exact too.
static inline uint32_t storedChannel(double v) {
    double x = v * 255.0;
    x = x > 0.0 ? x : 0.0;
    x = x < 255.0 ? x : 255.0;
    int32_t whole = int32_t(x);
    return uint32_t(whole + (x - double(whole) >= 0.5 ? 1 : 0));
}

// One sixteenth of a pixel's difference from its palette color, per channel.
struct Error {
    float r, g, b;
};

// Adds weight * error to a neighbour's stored color, clamps, stores the
// nearest channel values and makes the neighbour opaque. The share is
// weighted in single precision and added in double precision.
static inline uint32_t spread(uint8_t* q, float weight, const Error& e) {
    uint32_t n;
    std::memcpy(&n, q, 4);
    uint32_t r = storedChannel(fractionOf(n, 0) + double(weight * e.r));
    uint32_t g = storedChannel(fractionOf(n, 8) + double(weight * e.g));
    uint32_t b = storedChannel(fractionOf(n, 16) + double(weight * e.b));
    uint32_t v = r | g << 8 | b << 16 | 0xFF000000u;
    std::memcpy(q, &v, 4);
    return v;
}

// Plain row order over xs and ys; neighbours are looked for in the whole
// Raster, not only in the visited span. nearest maps a packed pixel to its
// packed palette color.
template <class Nearest>
static void diffuse(Raster& raster, Span xs, Span ys, Nearest nearest) {
    const int32_t width = raster.width, height = raster.height;
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        uint8_t* row = raster.row(y);
        uint8_t* below = y + 1 < height ? raster.row(y + 1) : nullptr;
        uint32_t p;
        std::memcpy(&p, row + size_t(xs.begin) * 4, 4);
        for (int32_t x = xs.begin; x < xs.end; ++x) {
            uint8_t* here = row + size_t(x) * 4;
            const uint32_t c = nearest(p);
            const Error e{float((fractionOf(p, 0) - fractionOf(c, 0)) * 0.0625),
                          float((fractionOf(p, 8) - fractionOf(c, 8)) * 0.0625),
                          float((fractionOf(p, 16) - fractionOf(c, 16)) * 0.0625)};
            std::memcpy(here, &c, 4);
            // The right neighbour's new value is the next pixel to visit;
            // it is kept rather than read back.
            uint32_t right = 0;
            if (x + 1 < width)
                right = spread(here + 4, 7.0f, e);
            if (below) {
                uint8_t* under = below + size_t(x) * 4;
                if (x > 0)
                    spread(under - 4, 3.0f, e);
                spread(under, 5.0f, e);
                if (x + 1 < width)
                    spread(under + 4, 1.0f, e);
            }
            p = right;
        }
    }
}

void ditherToPalette(Raster& raster, const Palette& palette, const Rect& rect) {
    if (raster.empty())
        return;
    Span xs = rectSpan(rect.x, rect.width, raster.width);
    Span ys = rectSpan(rect.y, rect.height, raster.height);
    if (xs.empty() || ys.empty())
        return;
    PaletteSearch search;
    preparePaletteSearch(search, palette);
    if (search.groups != 0) {
        withSearchGroups(search, [&](auto groups) {
            diffuse(raster, xs, ys,
                    [&](uint32_t p) { return nearestPacked<groups.value>(search, p); });
        });
        return;
    }
    // An empty palette (everything goes to white) or one too long for the
    // lanes.
    diffuse(raster, xs, ys,
            [&](uint32_t p) { return packColor(closestColor(unpackColor(p), palette)); });
}

} // namespace blockfit
