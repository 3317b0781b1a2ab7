#include "raster/encode_png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "color/palette.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace blockfit {

namespace {

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Finds a C64 color by its nibbles: every C64 channel is 17 k, so its low
// nibble is k, three nibbles name the color, and one compare confirms it.
struct C64Lookup {
    std::array<int8_t, 4096> byNibbles;
    std::array<uint32_t, 16> packed;

    C64Lookup() {
        byNibbles.fill(-1);
        Palette palette = makeC64Palette();
        for (int i = 0; i < 16; ++i) {
            packed[size_t(i)] = packColor(palette[size_t(i)]);
            byNibbles[key(packed[size_t(i)])] = int8_t(i);
        }
    }
    static size_t key(uint32_t c) { return (c & 0xf) | (c >> 4 & 0xf0) | (c >> 8 & 0xf00); }
    // The C64 index of c, or -1 when c is no opaque C64 color.
    int indexOf(uint32_t c) const {
        int i = byNibbles[key(c)];
        return i >= 0 && packed[size_t(i)] == c ? i : -1;
    }
};

const C64Lookup& c64Lookup() {
    static const C64Lookup lookup;
    return lookup;
}

uint32_t pixelAt(const uint8_t* row, int32_t x) {
    uint32_t c;
    std::memcpy(&c, row + size_t(x) * 4, 4);
    return c;
}

// Remembers the palette index of recently seen colors: a direct-mapped table
// keyed by a hash of the whole color, so that a hit is always exact and a
// miss falls back to searching the palette.
class IndexCache {
public:
    IndexCache() { std::fill(std::begin(colors_), std::end(colors_), kEmpty); }
    // The index of c in colors, adding it when add and there is room; -1
    // when c is not in colors and cannot be added.
    int lookup(uint32_t c, std::vector<uint32_t>& colors, bool add) {
        size_t slot = (c * 2654435761u) >> (32 - kBits);
        if (colors_[slot] == c)
            return indices_[slot];
        auto it = std::find(colors.begin(), colors.end(), c);
        if (it == colors.end()) {
            if (!add || colors.size() == 256)
                return -1;
            colors.push_back(c);
            it = colors.end() - 1;
        }
        colors_[slot] = c;
        indices_[slot] = uint8_t(it - colors.begin());
        return indices_[slot];
    }

private:
    static constexpr int kBits = 12;
    // No opaque color equals this, and only opaque colors are looked up.
    static constexpr uint32_t kEmpty = 0;
    uint32_t colors_[1 << kBits];
    uint8_t indices_[1 << kBits];
};

// The distinct colors of an opaque picture in order of first occurrence, or
// false when it has a translucent pixel or more than 256 colors.
bool collectColors(const Raster& raster, std::vector<uint32_t>& colors, IndexCache& cache) {
    uint32_t last = 0; // never opaque, so the first pixel is looked at
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* row = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x) {
            uint32_t c = pixelAt(row, x);
            if (c == last)
                continue;
            if ((c >> 24) != 255 || cache.lookup(c, colors, true) < 0)
                return false;
            last = c;
        }
    }
    return true;
}

// Packs one row of pixels as palette indices at Depth bits a pixel, most
// significant bits first, the last byte padded with zeros.
template <int Depth, typename IndexOf>
void packRow(const uint8_t* row, int32_t width, IndexOf& indexOf, uint8_t* out) {
    constexpr int perByte = 8 / Depth;
    int32_t x = 0;
    for (; x + perByte <= width; x += perByte) {
        unsigned byte = 0;
        for (int k = 0; k < perByte; ++k)
            byte = byte << Depth | indexOf(pixelAt(row, x + k));
        *out++ = uint8_t(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        int k = 0;
        for (; x < width; ++x, ++k)
            byte = byte << Depth | indexOf(pixelAt(row, x));
        *out = uint8_t(byte << Depth * (perByte - k));
    }
}

// Indexed rows of a few colors are long runs: without filters, run-length
// deflate keeps the file within about 4-20% of what optipng -o2 makes, some
// forty times faster than level 9 of the default strategy (a 4096 square
// photo: 26 ms against 1.1 s).
void setIndexedCompression(spng_ctx* ctx) {
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
}

bool failed(int rc, std::string& error) {
    error = std::string("PNG encoding failed: ") + spng_strerror(rc);
    return false;
}

bool takeBuffer(spng_ctx* ctx, std::vector<uint8_t>& png, std::string& error) {
    size_t length = 0;
    int err = 0;
    void* buffer = spng_get_png_buffer(ctx, &length, &err);
    if (!buffer)
        return failed(err, error);
    png.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    std::free(buffer);
    return true;
}

bool encodeRgba(spng_ctx* ctx, const Raster& raster, std::vector<uint8_t>& png, std::string& error) {
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(raster.width);
    ihdr.height = uint32_t(raster.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    int rc = spng_encode_image(ctx, raster.pixels.get(), rasterBytes(raster.width, raster.height),
                               SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    return rc ? failed(rc, error) : takeBuffer(ctx, png, error);
}

// Writes the header and palette of an indexed picture and starts encoding
// it row by row; spng's status.
int startIndexed(spng_ctx* ctx, const Raster& raster, const std::vector<uint32_t>& colors, int depth) {
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(raster.width);
    ihdr.height = uint32_t(raster.height);
    ihdr.bit_depth = uint8_t(depth);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_set_ihdr(ctx, &ihdr);
    spng_plte plte{};
    plte.n_entries = uint32_t(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        Color c = unpackColor(colors[i]);
        plte.entries[i] = spng_plte_entry{c.r, c.g, c.b, 255};
    }
    spng_set_plte(ctx, &plte);
    setIndexedCompression(ctx);
    return spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
}

// Encodes row by row, so that no packed copy of the whole picture is held.
// indexOf gives each pixel's palette index.
template <typename IndexOf>
bool encodeIndexed(spng_ctx* ctx, const Raster& raster, const std::vector<uint32_t>& colors, IndexOf indexOf,
                   std::vector<uint8_t>& png, std::string& error) {
    int depth = colors.size() <= 2 ? 1 : colors.size() <= 4 ? 2 : colors.size() <= 16 ? 4 : 8;
    if (int rc = startIndexed(ctx, raster, colors, depth))
        return failed(rc, error);
    std::vector<uint8_t> packed((size_t(raster.width) * size_t(depth) + 7) / 8);
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* row = raster.row(y);
        switch (depth) {
        case 1: packRow<1>(row, raster.width, indexOf, packed.data()); break;
        case 2: packRow<2>(row, raster.width, indexOf, packed.data()); break;
        case 4: packRow<4>(row, raster.width, indexOf, packed.data()); break;
        default: packRow<8>(row, raster.width, indexOf, packed.data()); break;
        }
        int rc = spng_encode_row(ctx, packed.data(), packed.size());
        if (rc && !(rc == SPNG_EOI && y == raster.height - 1))
            return failed(rc, error);
    }
    return takeBuffer(ctx, png, error);
}


// Starts a PNG encoder that writes into its own buffer.
std::unique_ptr<spng_ctx, CtxDeleter> newEncoder() {
    std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (ctx) {
        spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9);
    }
    return ctx;
}

// Whether every pixel of a row has the form of an opaque C64 color: alpha
// 255, each channel 17 k, so that its two nibbles are equal.
bool rowHasC64Form(const uint8_t* row, int32_t width) {
    int32_t x = 0;
    uint32_t bad = 0;
#if defined(__SSE2__)
    const __m128i nibbles = _mm_set1_epi32(0x0f0f0f);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xff000000u));
    __m128i badv = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x) * 4));
        __m128i mixed = _mm_and_si128(_mm_xor_si128(v, _mm_srli_epi32(v, 4)), nibbles);
        badv = _mm_or_si128(badv, _mm_or_si128(mixed, _mm_andnot_si128(v, alpha)));
    }
    bad = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(badv, _mm_setzero_si128()))) ^ 0xffffu;
#endif
    for (; x < width; ++x) {
        uint32_t c = pixelAt(row, x);
        bad |= ((c ^ c >> 4) & 0x0f0f0f) | (~c & 0xff000000);
    }
    return bad == 0;
}

// A picture of C64 colors only, in one pass: the whole C64 palette in its own
// order, so that each 4-bit index is the pixel's C64 color number. false with
// isC64 false as soon as a row holds a pixel that is no opaque C64 color
// (what was written is then of no use); false with isC64 true on an encoder
// failure.
bool encodeC64(spng_ctx* ctx, const Raster& raster, std::vector<uint8_t>& png, std::string& error, bool& isC64) {
    const C64Lookup& lookup = c64Lookup();
    isC64 = rowHasC64Form(raster.row(0), raster.width);
    if (!isC64) // most other pictures leave here, before anything is written
        return false;
    const std::vector<uint32_t> colors(lookup.packed.begin(), lookup.packed.end());
    if (int rc = startIndexed(ctx, raster, colors, 4))
        return failed(rc, error);
    std::vector<uint8_t> packed((size_t(raster.width) + 1) / 2);
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* row = raster.row(y);
        // A color of the C64 form is a C64 color exactly when its nibbles
        // name one; the others look up as 0xff.
        uint8_t unnamed = 0;
        auto indexOf = [&](uint32_t c) {
            uint8_t i = uint8_t(lookup.byNibbles[C64Lookup::key(c)]);
            unnamed |= i;
            return i & 0xf;
        };
        packRow<4>(row, raster.width, indexOf, packed.data());
        if ((unnamed & 0x80) || !rowHasC64Form(row, raster.width)) {
            isC64 = false;
            return false;
        }
        int rc = spng_encode_row(ctx, packed.data(), packed.size());
        if (rc && !(rc == SPNG_EOI && y == raster.height - 1))
            return failed(rc, error);
    }
    return takeBuffer(ctx, png, error);
}

} // namespace

bool encodePng(const Raster& raster, std::vector<uint8_t>& png, std::string& error) {
    png.clear();
    if (raster.empty()) {
        error = "there is no picture to write";
        return false;
    }
    try {
        // After the palette stage every pixel is a C64 color.
        std::unique_ptr<spng_ctx, CtxDeleter> ctx = newEncoder();
        if (!ctx)
            throw std::bad_alloc();
        bool isC64 = false;
        if (encodeC64(ctx.get(), raster, png, error, isC64) || isC64)
            return !png.empty();

        // Any other picture of at most 256 opaque colors: C64 colors first in
        // their own order, then the others as they came.
        png.clear();
        ctx = newEncoder();
        if (!ctx)
            throw std::bad_alloc();
        auto cache = std::make_unique<IndexCache>();
        std::vector<uint32_t> colors;
        if (!collectColors(raster, colors, *cache))
            return encodeRgba(ctx.get(), raster, png, error);
        const C64Lookup& lookup = c64Lookup();
        auto rank = [&](uint32_t c) {
            int i = lookup.indexOf(c);
            return i < 0 ? 16 : i;
        };
        std::stable_sort(colors.begin(), colors.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
        cache = std::make_unique<IndexCache>(); // indices changed with the order
        return encodeIndexed(
            ctx.get(), raster, colors, [&](uint32_t c) { return uint8_t(cache->lookup(c, colors, false)); }, png,
            error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

} // namespace blockfit
