// PNG through libspng: every color type and bit depth, tRNS, interlacing.
#include <spng.h>

#include <memory>
#include <new>

#include "codec/decode_formats.h"

namespace blockfit {

namespace {
struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

std::string pngError(const char* what, int rc) {
    if (rc == SPNG_EOF || rc == SPNG_IO_EOF)
        return "the PNG data is truncated";
    if (rc == SPNG_EMEM)
        throw std::bad_alloc();
    return failureMessage(what, spng_strerror(rc));
}

Ctx openPng(Bytes bytes, std::string& error) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx)
        throw std::bad_alloc();
    // Text and profile chunks are never used; keep a hostile file from making
    // the decoder hold many megabytes of them.
    spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
    int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (rc) {
        error = pngError("broken PNG data", rc);
        return nullptr;
    }
    return ctx;
}
} // namespace

bool probePng(Bytes bytes, ImageInfo& info, std::string& error) {
    Ctx ctx = openPng(bytes, error);
    if (!ctx)
        return false;
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) {
        error = pngError("broken PNG header", rc);
        return false;
    }
    info.width = ihdr.width;
    info.height = ihdr.height;
    // libspng inflates one row at a time (two rows of the widest format).
    info.decoderBytes = size_t(ihdr.width) * 8 * 2 + (1u << 20);
    return true;
}

bool decodePng(Bytes bytes, const DecodeOptions&, Raster& raster, std::string& error) {
    Ctx ctx = openPng(bytes, error);
    if (!ctx)
        return false;
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) {
        error = pngError("broken PNG header", rc);
        return false;
    }
    size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) {
        error = pngError("broken PNG data", rc);
        return false;
    }
    auto target = allocRaster(int32_t(ihdr.width), int32_t(ihdr.height));
    if (!target)
        throw std::bad_alloc();
    if (rasterBytes(target->width, target->height) != size) {
        error = "broken PNG header";
        return false;
    }
    // tRNS becomes alpha; no gamma or color correction, so the stored values
    // are the ones read.
    if (int rc = spng_decode_image(ctx.get(), target->pixels.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        error = pngError("broken PNG data", rc);
        return false;
    }
    // The chunks after the pixels, up to IEND: as with libpng, a critical
    // chunk (the last IDAT, IEND) whose checksum is wrong makes the file
    // broken. libspng drops an ancillary chunk with a wrong checksum, and
    // a file that ends before its IEND still holds every pixel.
    if (int rc = spng_decode_chunks(ctx.get()); rc == SPNG_ECHUNK_CRC) {
        error = pngError("broken PNG data", rc);
        return false;
    }
    raster = std::move(*target);
    return true;
}

} // namespace blockfit
