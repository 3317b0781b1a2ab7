#include "fit/fit.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "base/srgb.h"
#include "fit/resize.h"

namespace blockfit {

int32_t scaledHeight(int32_t width, int32_t height) {
    if (width == 0 || height == 0)
        return 0;
    // Two single-precision divisions, not 320 * height / width: 320 x 150
    // must give 149.
    float ratio = float(width) / float(height);
    float q = float(kScreenWidth) / ratio;
    // |ratio| >= 2^-31, so q is finite, but a picture over 6.7 million times
    // higher than wide asks for more rows than int32 holds; converting such
    // a float is undefined, so saturate and let the allocation refuse it.
    assert(!std::isnan(q));
    if (q >= 2147483648.0f)
        return INT32_MAX;
    if (q <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(q);
}

Rect cropRect(int32_t width, int32_t height, Gravity gravity) {
    const double windowWidth = kScreenWidth, windowHeight = kScreenHeight;
    switch (gravity) {
    case Gravity::North: return Rect{0, 0, windowWidth, windowHeight};
    case Gravity::South: return Rect{0, double(height) - windowHeight, windowWidth, windowHeight};
    case Gravity::Center: break;
    }
    return Rect{(double(width) - windowWidth) * 0.5, (double(height) - windowHeight) * 0.5, windowWidth, windowHeight};
}

// The whole offset at which a window edge at pos starts. A half-pixel
// position (a Center window over an odd difference) is rounded down, never
// blended, so every pixel stays exact, which the palette stage after us
// depends on; down rather than towards zero, so that a picture smaller than
// the window shifts the same way as a larger one.
static double windowOrigin(double pos) { return std::floor(pos); }

Raster cropImage(const Raster& raster, const Rect& rect) {
    const int64_t w = requestedSize(rect.width), h = requestedSize(rect.height);
    if (w < 0 || h < 0)
        throw std::bad_alloc();
    if (raster.empty() || w == 0 || h == 0)
        return Raster{};
    auto target = newRaster(int32_t(w), int32_t(h));
    if (!target)
        throw std::bad_alloc();
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y))
        return std::move(*target);

    // Target pixel (i, j) takes source pixel (ox + i, oy + j). Drawing the
    // source over transparent black leaves its straight-alpha pixel as it
    // is, so the overlap is copied row by row.
    const double ox = windowOrigin(rect.x), oy = windowOrigin(rect.y);
    const int32_t i0 = int32_t(std::clamp(-ox, 0.0, double(w)));
    const int32_t i1 = int32_t(std::clamp(double(raster.width) - ox, double(i0), double(w)));
    const int32_t j0 = int32_t(std::clamp(-oy, 0.0, double(h)));
    const int32_t j1 = int32_t(std::clamp(double(raster.height) - oy, double(j0), double(h)));
    if (i0 >= i1)
        return std::move(*target);
    const size_t bytes = size_t(i1 - i0) * 4;
    for (int32_t j = j0; j < j1; ++j) {
        const int32_t sy = int32_t(oy + j), sx = int32_t(ox + i0);
        std::memcpy(target->row(j) + size_t(i0) * 4, raster.row(sy) + size_t(sx) * 4, bytes);
    }
    return std::move(*target);
}

Raster doubleWidth(const Raster& raster) {
    if (raster.width > INT32_MAX / 2)
        throw std::bad_alloc();
    auto doubled = allocRaster(2 * raster.width, raster.height);
    if (!doubled)
        throw std::bad_alloc();
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* in = raster.row(y);
        uint8_t* out = doubled->row(y);
        for (int32_t x = 0; x < raster.width; ++x, in += 4, out += 8) {
            std::memcpy(out, in, 4);
            std::memcpy(out + 4, in, 4);
        }
    }
    return std::move(*doubled);
}

namespace {

// A picture of at most this many colors is drawn in a palette (pixel art, a
// screenshot of the machine): the C64 has 16.
constexpr int kIndexedColors = 16;

// Whether raster holds at most kIndexedColors distinct pixels.
bool isIndexed(const Raster& raster) {
    uint32_t seen[kIndexedColors];
    int count = 0;
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* in = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x, in += 4) {
            const uint32_t v = loadPixel(in);
            if (std::find(seen, seen + count, v) != seen + count)
                continue;
            if (count == kIndexedColors)
                return false;
            seen[count++] = v;
        }
    }
    return true;
}

// Of an indexed picture's pair at columns 2x and 2x + 1 of row y, the pixel
// that the row around the pair (two pixels either side) holds fewer of: the
// detail, not the fill, so that a line one pixel wide stays, where it
// crosses another too.
uint32_t pickOfPair(const Raster& raster, int32_t x, int32_t y) {
    const uint8_t* row = raster.row(y);
    const uint32_t a = loadPixel(row + 8 * x), b = loadPixel(row + 8 * x + 4);
    if (a == b)
        return a;
    int as = 0, bs = 0;
    for (int32_t u = std::max(2 * x - 2, 0); u < std::min(2 * x + 4, raster.width); ++u) {
        const uint32_t p = loadPixel(row + 4 * u);
        as += p == a;
        bs += p == b;
    }
    if (as != bs)
        return bs < as ? b : a;
    // A tie: within a fine pattern (the pixel left of the pair is not its
    // left one's color) pairs take their two pixels by turns, so that a
    // checker of two colors stays one in wide pixels; at an edge the left.
    const bool pattern = x > 0 && loadPixel(row + 8 * x - 4) != a;
    return pattern && x % 2 == 1 ? b : a;
}

} // namespace

Raster halveWidth(const Raster& raster) {
    auto half = allocRaster(raster.width / 2, raster.height);
    if (!half)
        throw std::bad_alloc();
    if (isIndexed(raster)) {
        for (int32_t y = 0; y < half->height; ++y)
            for (int32_t x = 0; x < half->width; ++x)
                storePixel(half->row(y) + 4 * x, pickOfPair(raster, x, y));
        return std::move(*half);
    }
    for (int32_t y = 0; y < half->height; ++y) {
        const uint8_t* in = raster.row(y);
        uint8_t* out = half->row(y);
        for (int32_t x = 0; x < half->width; ++x) {
            const uint8_t* a = in + 8 * x;
            const uint8_t* b = a + 4;
            if (loadPixel(a) == loadPixel(b)) {
                storePixel(out + 4 * x, loadPixel(a));
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const double mean = (linearFromChannel(a[c]) + linearFromChannel(b[c])) / 2;
                out[4 * x + c] = uint8_t(std::lround(std::clamp(srgbFromLinear(mean), 0.0, 1.0) * 255));
            }
            out[4 * x + 3] = uint8_t((a[3] + b[3] + 1) / 2);
        }
    }
    return std::move(*half);
}

} // namespace blockfit
