#include "raster/fit.h"

#include <dlfcn.h>
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "raster/library.h"
#include "base/workers.h"

namespace blockfit {

namespace {
// Every pixman function this file uses, in one place.
struct PixmanApi {
    decltype(&pixman_filter_create_separable_convolution) createSeparableConvolution;
    decltype(&pixman_image_create_bits) createBits;
    decltype(&pixman_image_unref) unref;
    decltype(&pixman_image_set_transform) setTransform;
    decltype(&pixman_image_set_filter) setFilter;
    decltype(&pixman_image_set_repeat) setRepeat;
    decltype(&pixman_image_composite32) composite;
};

// pixman is loaded on first use rather than linked: only a resize needs it,
// and mapping it costs every other run's start-up.
struct LoadedPixman {
    PixmanApi api{};
    bool ok = false;
};

LoadedPixman loadPixman() {
    LoadedPixman loaded;
    void* library = dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return loaded;
    PixmanApi& a = loaded.api;
    loaded.ok = resolveSymbol(library, "pixman_filter_create_separable_convolution", a.createSeparableConvolution) &&
                resolveSymbol(library, "pixman_image_create_bits", a.createBits) &&
                resolveSymbol(library, "pixman_image_unref", a.unref) &&
                resolveSymbol(library, "pixman_image_set_transform", a.setTransform) &&
                resolveSymbol(library, "pixman_image_set_filter", a.setFilter) &&
                resolveSymbol(library, "pixman_image_set_repeat", a.setRepeat) &&
                resolveSymbol(library, "pixman_image_composite32", a.composite);
    return loaded;
}

// nullptr when libpixman-1.so.0 is missing or lacks a function.
const PixmanApi* pixmanApi() {
    static const LoadedPixman loaded = loadPixman();
    return loaded.ok ? &loaded.api : nullptr;
}
} // namespace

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
    case Gravity::North:
        return Rect{0, 0, windowWidth, windowHeight};
    case Gravity::South:
        return Rect{0, double(height) - windowHeight, windowWidth, windowHeight};
    case Gravity::Center:
        break;
    }
    return Rect{(double(width) - windowWidth) * 0.5, (double(height) - windowHeight) * 0.5, windowWidth,
                windowHeight};
}

// Our pixels are R, G, B, A bytes. On a little-endian machine that is the
// 32-bit word A<<24 | B<<16 | G<<8 | R, pixman's a8b8g8r8. We hand pixman
// a8r8g8b8 instead: only that layout has the fast affine convolution fetcher,
// and with the same format on both sides and a filter that treats red, green
// and blue alike, swapping the names of red and blue changes no byte. Alpha
// sits in the top byte either way, which is what pixman needs to know.
static constexpr pixman_format_code_t kPixmanFormat =
    std::endian::native == std::endian::little ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8a8;

// Above this many source pixels per target pixel the source is first box
// averaged by a whole factor: pixman multiplies its two 16.16 filter weights
// and rounds the product per tap, which biases brightness (and loses opacity)
// once the weights get small, and its 2-D kernel costs the square of the
// scale per target pixel.
static constexpr double kMaxFilterScale = 8.0;

// Subpixel phases of the convolution tables: 2^7, the bilinear filter's own
// weight precision.
static constexpr int kPhaseBits = 7;

// Target tiles are at most this big, so that every tile's source window stays
// far inside pixman's 16.16 coordinates and its scanline buffers stay on the
// stack (an allocation failure there would go unreported).
static constexpr int32_t kTileSize = 1024;

// Tiles are at most this many rows high, so that even a 320 x 200 target
// splits into enough of them to share among threads.
static constexpr int32_t kBandRows = 32;

// A requested size truncated towards zero; 0 for nothing at all (NaN,
// negative, below one pixel), -1 for more than a Raster can have.
static int64_t requestedSize(double size) {
    if (!(size >= 1.0))
        return 0;
    if (size >= 2147483648.0)
        return -1;
    return int64_t(size);
}

// The whole factor by which an axis of src pixels is box averaged before
// filtering down to dst pixels.
static int32_t reductionFactor(int32_t src, int64_t dst) {
    double scale = double(src) / double(dst);
    if (scale <= kMaxFilterScale)
        return 1;
    // Leaves between 4 and 8 source pixels per target pixel for the filter.
    return int32_t(scale / 4.0);
}

static bool isOpaque(const Raster& raster) {
    for (int32_t y = 0; y < raster.height; ++y) {
        // Four pixels at a time ANDed together; the alpha bytes of the result
        // are the AND of every alpha in the row.
        const uint8_t* p = raster.row(y);
        const size_t bytes = raster.stride();
        uint64_t all[2] = {~0ull, ~0ull};
        size_t i = 0;
        for (; i + 16 <= bytes; i += 16) {
            uint64_t v[2];
            std::memcpy(v, p + i, 16);
            all[0] &= v[0];
            all[1] &= v[1];
        }
        for (; i < bytes; i += 4)
            if (p[i + 3] != 255)
                return false;
        all[0] &= all[1];
        uint8_t pixels[8];
        std::memcpy(pixels, &all[0], 8);
        if ((pixels[3] & pixels[7]) != 255)
            return false;
    }
    return true;
}

static uint8_t mulDiv255(unsigned a, unsigned b) {
    unsigned t = a * b + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// Straight alpha to premultiplied, for a picture with transparency.
static std::optional<Raster> premultiplied(const Raster& src) {
    auto out = allocRaster(src.width, src.height);
    if (!out)
        return std::nullopt;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* d = out->row(y);
        for (int32_t x = 0; x < src.width; ++x, s += 4, d += 4) {
            d[0] = mulDiv255(s[0], s[3]);
            d[1] = mulDiv255(s[1], s[3]);
            d[2] = mulDiv255(s[2], s[3]);
            d[3] = s[3];
        }
    }
    return out;
}

// Averages kx x ky blocks of a straight-alpha picture into one premultiplied
// pixel each; the last block of a row or column holds what is left. Sum is
// wide enough for kx * ky pixels of 255 * 255.
template <typename Sum>
static void boxReduceInto(const Raster& src, int32_t kx, int32_t ky, bool opaque, Raster& out, Span outRows,
                          Sum* sums) {
    const size_t outStride = size_t(out.width) * 4;
    for (int32_t oy = outRows.begin; oy < outRows.end; ++oy) {
        const int64_t y0 = int64_t(oy) * ky, y1 = std::min<int64_t>(src.height, y0 + ky);
        std::fill(sums, sums + outStride, Sum(0));
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* s = src.row(int32_t(y));
            Sum* acc = sums;
            for (int64_t x0 = 0; x0 < src.width; x0 += kx, acc += 4) {
                const int64_t x1 = std::min<int64_t>(src.width, x0 + kx);
                Sum r = 0, g = 0, b = 0, a = 0;
                const uint8_t* p = s + size_t(x0) * 4;
                if (opaque) {
                    for (int64_t x = x0; x < x1; ++x, p += 4) {
                        r += p[0];
                        g += p[1];
                        b += p[2];
                    }
                } else {
                    for (int64_t x = x0; x < x1; ++x, p += 4) {
                        r += Sum(p[0]) * p[3];
                        g += Sum(p[1]) * p[3];
                        b += Sum(p[2]) * p[3];
                        a += p[3];
                    }
                }
                acc[0] += r;
                acc[1] += g;
                acc[2] += b;
                acc[3] += a;
            }
        }
        uint8_t* d = out.row(oy);
        const Sum* acc = sums;
        // Multiplying by the reciprocal: integer division per channel costs
        // more than all the additions above.
        const double rows = double(y1 - y0);
        const double fullBlock = 1.0 / (rows * kx);
        for (int32_t ox = 0; ox < out.width; ++ox, d += 4, acc += 4) {
            const int64_t columns = std::min<int64_t>(src.width - int64_t(ox) * kx, kx);
            const double perPixel = columns == kx ? fullBlock : 1.0 / (rows * double(columns));
            const double perColor = opaque ? perPixel : perPixel * (1.0 / 255.0);
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t(std::min(255.0, double(acc[c]) * perColor + 0.5));
            d[3] = opaque ? 255 : uint8_t(std::min(255.0, double(acc[3]) * perPixel + 0.5));
        }
    }
}

static std::optional<Raster> boxReduce(const Raster& src, int32_t kx, int32_t ky, bool opaque) {
    assert(kx >= 1 && ky >= 1);
    int32_t w = int32_t((int64_t(src.width) + kx - 1) / kx);
    int32_t h = int32_t((int64_t(src.height) + ky - 1) / ky);
    auto out = allocRaster(w, h);
    if (!out)
        return std::nullopt;
    // Bands of target rows, one a thread, each with its own row of sums.
    const int workers = int(std::min<int64_t>(workerCount(uint64_t(src.width) * uint64_t(src.height)), h));
    const size_t count = size_t(w) * 4;
    auto reduce = [&](auto* sumsOfType) {
        using Sum = std::remove_pointer_t<decltype(sumsOfType)>;
        std::unique_ptr<Sum[]> sums(new (std::nothrow) Sum[count * size_t(workers)]);
        if (!sums)
            return false;
        runWorkers(workers, [&](int i) {
            const Span rows = bandOf(Span{0, h}, i, workers);
            boxReduceInto(src, kx, ky, opaque, *out, rows, sums.get() + count * size_t(i));
        });
        return true;
    };
    const bool narrow = uint64_t(kx) * uint64_t(ky) * 255u * 255u <= UINT32_MAX;
    if (!(narrow ? reduce(static_cast<uint32_t*>(nullptr)) : reduce(static_cast<uint64_t*>(nullptr))))
        return std::nullopt;
    return out;
}

static pixman_fixed_t toFixed(double v) {
    double f = std::round(v * 65536.0);
    assert(f >= double(INT32_MIN) && f <= double(INT32_MAX));
    return pixman_fixed_t(f);
}

// Area averaging when reducing, bilinear when enlarging, and a plain copy of
// the pixel under the sample at scale 1 (a box kernel would blur it by the
// phase's distance from the pixel centre).
static void kernelsFor(double scale, pixman_kernel_t& reconstruct, pixman_kernel_t& sample) {
    if (scale > 1.0) {
        reconstruct = PIXMAN_KERNEL_BOX;
        sample = PIXMAN_KERNEL_BOX;
    } else if (scale == 1.0) {
        reconstruct = PIXMAN_KERNEL_BOX;
        sample = PIXMAN_KERNEL_IMPULSE;
    } else {
        reconstruct = PIXMAN_KERNEL_LINEAR;
        sample = PIXMAN_KERNEL_IMPULSE;
    }
}

struct PixmanImage {
    const PixmanApi& api;
    pixman_image_t* image = nullptr;
    ~PixmanImage() {
        if (image)
            api.unref(image);
    }
};

struct FilterParams {
    pixman_fixed_t* values = nullptr;
    int count = 0;
    ~FilterParams() { std::free(values); }
};

// The source rows or columns [begin, end) that target pixels [t0, t1) may
// read, given scale source pixels per target pixel and margin pixels of
// filter reach on either side.
static Span sourceWindow(int64_t t0, int64_t t1, double scale, int32_t margin, int32_t limit) {
    double lo = std::floor(double(t0) * scale) - margin;
    double hi = std::ceil(double(t1) * scale) + margin;
    int32_t begin = int32_t(std::clamp(lo, 0.0, double(limit - 1)));
    int32_t end = int32_t(std::clamp(hi, double(begin + 1), double(limit)));
    return Span{begin, end};
}

// Draws the whole premultiplied src, whose extent is extentX x extentY of
// its own pixels (the last row and column may be partly outside the extent),
// into the whole of dst with PIXMAN_OP_SRC. false when pixman cannot be set
// up or the sizes are beyond its reach.
static bool drawScaled(const PixmanApi& px, const Raster& src, double extentX, double extentY, Raster& dst) {
    const double sx = extentX / dst.width, sy = extentY / dst.height;
    pixman_kernel_t rx, ry, kx, ky;
    kernelsFor(sx, rx, kx);
    kernelsFor(sy, ry, ky);
    FilterParams filter;
    filter.values = px.createSeparableConvolution(&filter.count, toFixed(sx), toFixed(sy), rx, ry, kx, ky, kPhaseBits,
                                                  kPhaseBits);
    if (!filter.values)
        return false;
    // params[0] and [1] are the kernel's width and height in pixels.
    const int32_t marginX = pixman_fixed_to_int(filter.values[0]) / 2 + 2;
    const int32_t marginY = pixman_fixed_to_int(filter.values[1]) / 2 + 2;

    // pixman takes strides as int and computes row offsets as int bytes, so
    // every window must span fewer than 2^31 bytes of rows.
    const size_t srcStride = src.stride(), dstStride = dst.stride();
    if (srcStride > size_t(INT_MAX) || dstStride > size_t(INT_MAX))
        return false;
    const int64_t srcRows = INT_MAX / int64_t(srcStride), dstRows = INT_MAX / int64_t(dstStride);
    int64_t tileHeight = std::min<int64_t>({kTileSize, dst.height, dstRows});
    if (sy > 0 && double(tileHeight) * sy + 2.0 * marginY + 2.0 > double(srcRows))
        tileHeight = int64_t((double(srcRows) - 2.0 * marginY - 2.0) / sy);
    const int64_t tileWidth = std::min<int64_t>(kTileSize, dst.width);
    if (tileHeight < 1)
        return false;

    // Tiles are independent, so they are shared out among threads. Their
    // size must not depend on how many threads there are: each tile's
    // origin is rounded to pixman's 16.16 on its own, which can move a
    // sample by a bit.
    tileHeight = std::min<int64_t>(tileHeight, kBandRows);
    const uint64_t taps =
        uint64_t(pixman_fixed_to_int(filter.values[0])) * uint64_t(pixman_fixed_to_int(filter.values[1]));
    const int workers = workerCount(uint64_t(dst.width) * uint64_t(dst.height) * std::max<uint64_t>(taps, 1));
    struct Tile {
        int64_t x, y, width, height;
    };
    std::vector<Tile> tiles;
    for (int64_t ty = 0; ty < dst.height; ty += tileHeight)
        for (int64_t tx = 0; tx < dst.width; tx += tileWidth)
            tiles.push_back(Tile{tx, ty, std::min<int64_t>(tileWidth, dst.width - tx),
                                 std::min<int64_t>(tileHeight, dst.height - ty)});

    // One tile drawn; false when pixman cannot be set up for it.
    auto drawTile = [&](const Tile& tile) {
        const int64_t tx = tile.x, ty = tile.y, tw = tile.width, th = tile.height;
        const Span rows = sourceWindow(ty, ty + th, sy, marginY, src.height);
        const Span cols = sourceWindow(tx, tx + tw, sx, marginX, src.width);
        // pixman only reads the source under PIXMAN_OP_SRC.
        uint8_t* srcCorner = const_cast<uint8_t*>(src.row(rows.begin)) + size_t(cols.begin) * 4;
        auto* srcBits = reinterpret_cast<uint32_t*>(srcCorner);
        auto* dstBits = reinterpret_cast<uint32_t*>(dst.row(int32_t(ty)) + size_t(tx) * 4);
        PixmanImage from{px}, to{px};
        from.image = px.createBits(kPixmanFormat, cols.end - cols.begin, rows.end - rows.begin, srcBits, int(srcStride));
        to.image = px.createBits(kPixmanFormat, int(tw), int(th), dstBits, int(dstStride));
        if (!from.image || !to.image)
            return false;
        // Target pixel centre (i + 0.5) of this tile lies at source
        // (tx + i + 0.5) * sx, counted here from the window's corner.
        pixman_transform_t transform = {{
            {toFixed(sx), 0, toFixed(double(tx) * sx - cols.begin)},
            {0, toFixed(sy), toFixed(double(ty) * sy - rows.begin)},
            {0, 0, pixman_fixed_1},
        }};
        // The window reaches margin pixels past what the filter reads, so
        // padding only ever repeats the picture's own edges.
        if (!px.setTransform(from.image, &transform) ||
            !px.setFilter(from.image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, filter.values, filter.count))
            return false;
        px.setRepeat(from.image, PIXMAN_REPEAT_PAD);
        px.composite(PIXMAN_OP_SRC, from.image, nullptr, to.image, 0, 0, 0, 0, 0, 0, int(tw), int(th));
        return true;
    };

    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    runWorkers(std::min<int>(workers, int(tiles.size())), [&](int) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tiles.size();)
            if (!drawTile(tiles[i]))
                ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
}

// Premultiplied back to straight alpha; a fully transparent pixel keeps no
// color.
static void unpremultiply(Raster& raster) {
    for (int32_t y = 0; y < raster.height; ++y) {
        uint8_t* p = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x, p += 4) {
            unsigned a = p[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }
}

// The average of opaque pixels is opaque; this keeps a rounding slip in the
// filter's weights from leaving a trace of transparency.
static void makeOpaque(Raster& raster) {
    for (int32_t y = 0; y < raster.height; ++y) {
        uint8_t* p = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x)
            p[size_t(x) * 4 + 3] = 255;
    }
}

std::optional<Raster> resizeImage(const Raster& raster, double width, double height) {
    const int64_t w = requestedSize(width), h = requestedSize(height);
    if (w < 0 || h < 0)
        return std::nullopt;
    if (raster.empty() || w == 0 || h == 0)
        return Raster{};
    // Scale 1 both ways: the pixels as they are, with no filter's rounding.
    if (w == raster.width && h == raster.height)
        return copyRaster(raster);
    const PixmanApi* px = pixmanApi();
    if (!px)
        return std::nullopt;

    const int32_t kx = reductionFactor(raster.width, w), ky = reductionFactor(raster.height, h);
    const bool opaque = isOpaque(raster);
    // pixman works on premultiplied pixels, so that a transparent pixel's
    // hidden color cannot bleed into its neighbours; an opaque picture is
    // already its own premultiplied form.
    std::optional<Raster> staged;
    if (kx > 1 || ky > 1)
        staged = boxReduce(raster, kx, ky, opaque);
    else if (!opaque)
        staged = premultiplied(raster);
    if ((kx > 1 || ky > 1 || !opaque) && !staged)
        return std::nullopt;
    const Raster& source = staged ? *staged : raster;

    auto target = newRaster(int32_t(w), int32_t(h));
    if (!target)
        return std::nullopt;
    if (!drawScaled(*px, source, double(raster.width) / kx, double(raster.height) / ky, *target))
        return std::nullopt;
    if (opaque)
        makeOpaque(*target);
    else
        unpremultiply(*target);
    return target;
}

// The whole offset at which a window edge at pos starts. A half-pixel
// position (a Center window over an odd difference) is rounded down, so the
// picture always lands half a pixel right of or below its exact place, never
// blended: for a picture larger than the window, that is the window that a
// visit of the Rect itself reaches (it starts at the truncated origin), and
// for a smaller one it keeps the same direction of shift instead of flipping
// it as truncation towards zero would. Either way every pixel stays exact,
// which the palette stage after us depends on.
static double windowOrigin(double pos) {
    return std::floor(pos);
}

std::optional<Raster> cropImage(const Raster& raster, const Rect& rect) {
    const int64_t w = requestedSize(rect.width), h = requestedSize(rect.height);
    if (w < 0 || h < 0)
        return std::nullopt;
    if (raster.empty() || w == 0 || h == 0)
        return Raster{};
    auto target = newRaster(int32_t(w), int32_t(h));
    if (!target || !std::isfinite(rect.x) || !std::isfinite(rect.y))
        return target;

    // Target pixel (i, j) takes source pixel (ox + i, oy + j). Drawing the
    // source over transparent black leaves its straight-alpha pixel as it
    // is, so the overlap is copied row by row.
    const double ox = windowOrigin(rect.x), oy = windowOrigin(rect.y);
    const int32_t i0 = int32_t(std::clamp(-ox, 0.0, double(w)));
    const int32_t i1 = int32_t(std::clamp(double(raster.width) - ox, double(i0), double(w)));
    const int32_t j0 = int32_t(std::clamp(-oy, 0.0, double(h)));
    const int32_t j1 = int32_t(std::clamp(double(raster.height) - oy, double(j0), double(h)));
    if (i0 >= i1)
        return target;
    const size_t bytes = size_t(i1 - i0) * 4;
    for (int32_t j = j0; j < j1; ++j) {
        const int32_t sy = int32_t(oy + j), sx = int32_t(ox + i0);
        std::memcpy(target->row(j) + size_t(i0) * 4, raster.row(sy) + size_t(sx) * 4, bytes);
    }
    return target;
}

} // namespace blockfit
