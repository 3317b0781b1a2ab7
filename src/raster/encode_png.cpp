#include "raster/encode_png.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "color/palette.h"

namespace blockfit {

namespace {
struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The position of c in the C64 palette, or 16 when it is none of them.
int c64Index(uint32_t packed) {
    static const auto table = [] {
        std::vector<uint32_t> t;
        for (Color c : makeC64Palette())
            t.push_back(packColor(c));
        return t;
    }();
    for (int i = 0; i < 16; ++i)
        if (table[i] == packed)
            return i;
    return 16;
}

// The distinct colors of an opaque picture in order of first occurrence, or
// false when it has a translucent pixel or more than 256 colors.
bool collectColors(const Raster& raster, std::vector<uint32_t>& colors) {
    const uint32_t* p = reinterpret_cast<const uint32_t*>(raster.pixels.get());
    size_t n = size_t(raster.width) * size_t(raster.height);
    uint32_t last = 0;
    bool haveLast = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c;
        std::memcpy(&c, p + i, 4);
        if (haveLast && c == last)
            continue;
        if ((c >> 24) != 255)
            return false;
        if (std::find(colors.begin(), colors.end(), c) == colors.end()) {
            if (colors.size() == 256)
                return false;
            colors.push_back(c);
        }
        last = c;
        haveLast = true;
    }
    return true;
}

bool finish(spng_ctx* ctx, int rc, std::vector<uint8_t>& png, std::string& error) {
    if (rc) {
        error = std::string("PNG encoding failed: ") + spng_strerror(rc);
        return false;
    }
    size_t length = 0;
    int err = 0;
    void* buffer = spng_get_png_buffer(ctx, &length, &err);
    if (!buffer) {
        error = std::string("PNG encoding failed: ") + spng_strerror(err);
        return false;
    }
    png.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    std::free(buffer);
    return true;
}
} // namespace

bool encodePng(const Raster& raster, std::vector<uint8_t>& png, std::string& error) {
    png.clear();
    if (raster.empty()) {
        error = "there is no picture to write";
        return false;
    }
    std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9);

    std::vector<uint32_t> colors;
    if (!collectColors(raster, colors)) {
        spng_ihdr ihdr{};
        ihdr.width = uint32_t(raster.width);
        ihdr.height = uint32_t(raster.height);
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        spng_set_ihdr(ctx.get(), &ihdr);
        int rc = spng_encode_image(ctx.get(), raster.pixels.get(),
                                   rasterBytes(raster.width, raster.height), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
        return finish(ctx.get(), rc, png, error);
    }

    // C64 colors first in their own order, then any others as they came.
    std::stable_sort(colors.begin(), colors.end(),
                     [](uint32_t a, uint32_t b) { return c64Index(a) < c64Index(b); });
    int depth = colors.size() <= 2 ? 1 : colors.size() <= 4 ? 2 : colors.size() <= 16 ? 4 : 8;

    spng_plte plte{};
    plte.n_entries = uint32_t(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        Color c = unpackColor(colors[i]);
        plte.entries[i] = spng_plte_entry{c.r, c.g, c.b, 255};
    }

    // Pack the indices MSB first, each row starting on a byte.
    size_t rowBytes = (size_t(raster.width) * depth + 7) / 8;
    std::vector<uint8_t> packed;
    try {
        packed.assign(rowBytes * size_t(raster.height), 0);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    uint32_t lastColor = colors[0];
    uint8_t lastIndex = 0;
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* src = raster.row(y);
        uint8_t* dst = packed.data() + size_t(y) * rowBytes;
        for (int32_t x = 0; x < raster.width; ++x, src += 4) {
            uint32_t c;
            std::memcpy(&c, src, 4);
            if (c != lastColor) {
                lastIndex = uint8_t(std::find(colors.begin(), colors.end(), c) - colors.begin());
                lastColor = c;
            }
            size_t bit = size_t(x) * depth;
            dst[bit >> 3] |= uint8_t(lastIndex << (8 - depth - (bit & 7)));
        }
    }

    spng_ihdr ihdr{};
    ihdr.width = uint32_t(raster.width);
    ihdr.height = uint32_t(raster.height);
    ihdr.bit_depth = uint8_t(depth);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_set_ihdr(ctx.get(), &ihdr);
    spng_set_plte(ctx.get(), &plte);
    // Filters rarely pay for indexed pictures.
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    int rc = spng_encode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    return finish(ctx.get(), rc, png, error);
}

} // namespace blockfit
