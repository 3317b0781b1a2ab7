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

// Fails with libspng's code rc, as kind unless the data ran out.
bool pngFailure(DecodeError& error, DecodeErrorKind kind, int rc) {
    if (rc == SPNG_EOF || rc == SPNG_IO_EOF)
        return fail(error, DecodeErrorKind::Truncated);
    if (rc == SPNG_EMEM)
        throw std::bad_alloc();
    return fail(error, kind, libraryDetail(spng_strerror(rc)));
}

// The decoder over bytes with the header read into ihdr, or null with the
// error.
Ctx openPng(Bytes bytes, spng_ihdr& ihdr, DecodeError& error) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx)
        throw std::bad_alloc();
    // Text and profile chunks are never used; keep a hostile file from making
    // the decoder hold many megabytes of them.
    spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
    int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (rc) {
        pngFailure(error, DecodeErrorKind::BrokenData, rc);
        return nullptr;
    }
    if ((rc = spng_get_ihdr(ctx.get(), &ihdr))) {
        pngFailure(error, DecodeErrorKind::BrokenHeader, rc);
        return nullptr;
    }
    return ctx;
}
} // namespace

bool probePng(Bytes bytes, ImageInfo& info, DecodeError& error) {
    spng_ihdr ihdr{};
    Ctx ctx = openPng(bytes, ihdr, error);
    if (!ctx)
        return false;
    info.width = ihdr.width;
    info.height = ihdr.height;
    // libspng inflates one row at a time (two rows of the widest format).
    info.decoderBytes = size_t(ihdr.width) * 8 * 2 + (1u << 20);
    return true;
}

bool decodePng(Bytes bytes, const DecodeOptions&, Raster& raster, DecodeError& error) {
    spng_ihdr ihdr{};
    Ctx ctx = openPng(bytes, ihdr, error);
    if (!ctx)
        return false;
    size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
        return pngFailure(error, DecodeErrorKind::BrokenData, rc);
    auto target = allocRaster(int32_t(ihdr.width), int32_t(ihdr.height));
    if (!target)
        throw std::bad_alloc();
    if (rasterBytes(target->width, target->height) != size)
        return fail(error, DecodeErrorKind::BrokenHeader);
    // tRNS becomes alpha; no gamma or color correction, so the stored values
    // are the ones read.
    if (int rc = spng_decode_image(ctx.get(), target->pixels.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return pngFailure(error, DecodeErrorKind::BrokenData, rc);
    // The chunks after the pixels, up to IEND: as with libpng, a critical
    // chunk (the last IDAT, IEND) whose checksum is wrong makes the file
    // broken. libspng drops an ancillary chunk with a wrong checksum, and
    // a file that ends before its IEND still holds every pixel.
    if (int rc = spng_decode_chunks(ctx.get()); rc == SPNG_ECHUNK_CRC)
        return pngFailure(error, DecodeErrorKind::BrokenData, rc);
    raster = std::move(*target);
    return true;
}

} // namespace blockfit
