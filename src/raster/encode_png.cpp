#include "raster/encode_png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "color/palette.h"
#include "raster/workers.h"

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

// The C64 path writes its PNG itself, so that the rows can deflate on
// several threads: the rows are cut into stripes, each packed and deflated
// on its own (raw deflate with the settings the spng paths use: no filters,
// Z_RLE, level 9), every stripe but the last ending on a sync flush so that
// they join byte-aligned into one zlib stream. Run-length deflate only looks
// one byte back, so a stripe loses next to nothing by not seeing the one
// before: a 4096 square dithered photo grows by some hundred bytes.
constexpr int kDeflateLevel = 9;
constexpr int kDeflateMemLevel = 8;
constexpr int kDeflateWindowBits = 15;
// Packed rows handed to deflate at a time: narrow pictures would otherwise
// pay a call per few bytes.
constexpr size_t kBatchBytes = size_t(1) << 15;
// A stripe's deflate output grows by blocks, never copied, each twice the
// last up to this size; the first is a guess from the stripe's size, so that
// a small picture touches little fresh memory.
constexpr size_t kOutBlockBytes = size_t(1) << 18;
// The most data an IDAT chunk carries.
constexpr size_t kIdatBytes = size_t(1) << 16;

enum class StripeStatus { Pending, Done, NotC64, OutOfMemory, ZlibFailed };

struct OutBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0, used = 0;
};

struct Stripe {
    int32_t begin = 0, end = 0; // rows
    std::vector<OutBlock> out;  // the raw deflate data, in order
    uint32_t adler = 1;         // of the stripe's filter bytes and indices
    uint64_t rawBytes = 0;
    StripeStatus status = StripeStatus::Pending;
    int zlibStatus = Z_OK;
};

// Owns a deflate stream.
struct Deflater {
    z_stream z{};
    bool live = false;
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (live)
            deflateEnd(&z);
    }
};

// Runs deflate over z's input with flush, adding output blocks to stripe as
// they fill; a zlib status, Z_OK when all is done. Throws bad_alloc.
int deflateInto(z_stream& z, Stripe& stripe, int flush) {
    for (;;) {
        // More than six bytes free at a flush, or its marker may be written twice.
        if (z.avail_out <= (flush == Z_NO_FLUSH ? 0u : 6u)) {
            const size_t size = stripe.out.empty() ? std::clamp<uint64_t>(stripe.rawBytes / 4, 1 << 12, kOutBlockBytes)
                                                   : std::min(stripe.out.back().size * 2, kOutBlockBytes);
            stripe.out.push_back(OutBlock{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size, 0});
            z.next_out = stripe.out.back().bytes.get();
            z.avail_out = uInt(size);
        }
        int rc = deflate(&z, flush);
        stripe.out.back().used = stripe.out.back().size - z.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return rc;
        if (flush == Z_FINISH ? rc == Z_STREAM_END : flush == Z_NO_FLUSH ? z.avail_in == 0 : z.avail_out != 0)
            return Z_OK;
    }
}

// Packs and deflates the rows of one stripe; batch holds whole packed rows.
// Stops early, leaving the stripe Pending, once stop is set.
StripeStatus deflateStripe(const Raster& raster, Stripe& stripe, bool last, z_stream& z, std::vector<uint8_t>& batch,
                           const std::atomic<bool>& stop) {
    const C64Lookup& lookup = c64Lookup();
    const size_t rowBytes = 1 + (size_t(raster.width) + 1) / 2;
    const int32_t rowsPerBatch = int32_t(batch.size() / rowBytes);
    stripe.rawBytes = uint64_t(stripe.end - stripe.begin) * rowBytes;
    z.avail_out = 0;
    for (int32_t y = stripe.begin; y < stripe.end;) {
        if (stop.load(std::memory_order_relaxed))
            return StripeStatus::Pending;
        const int32_t rows = std::min(rowsPerBatch, stripe.end - y);
        uint8_t* out = batch.data();
        for (int32_t i = 0; i < rows; ++i, ++y, out += rowBytes) {
            const uint8_t* row = raster.row(y);
            // A color of the C64 form is a C64 color exactly when its nibbles
            // name one; the others look up as 0xff.
            uint8_t unnamed = 0;
            auto indexOf = [&](uint32_t c) {
                uint8_t index = uint8_t(lookup.byNibbles[C64Lookup::key(c)]);
                unnamed |= index;
                return index & 0xf;
            };
            out[0] = 0; // no filter
            packRow<4>(row, raster.width, indexOf, out + 1);
            if ((unnamed & 0x80) || !rowHasC64Form(row, raster.width))
                return StripeStatus::NotC64;
        }
        const size_t bytes = size_t(rows) * rowBytes;
        stripe.adler = uint32_t(adler32(stripe.adler, batch.data(), uInt(bytes)));
        z.next_in = batch.data();
        z.avail_in = uInt(bytes);
        if ((stripe.zlibStatus = deflateInto(z, stripe, Z_NO_FLUSH)) != Z_OK)
            return StripeStatus::ZlibFailed;
    }
    if ((stripe.zlibStatus = deflateInto(z, stripe, last ? Z_FINISH : Z_SYNC_FLUSH)) != Z_OK)
        return StripeStatus::ZlibFailed;
    return StripeStatus::Done;
}

// One worker's share: stripes worker, worker + workers, ... with one deflate
// stream reset between them. Sets stop when a stripe cannot be finished, so
// that the others give up too. Never throws.
void deflateStripes(const Raster& raster, std::vector<Stripe>& stripes, size_t worker, size_t workers,
                    std::atomic<bool>& stop) noexcept {
    Stripe* current = &stripes[worker];
    try {
        Deflater deflater;
        const size_t rowBytes = 1 + (size_t(raster.width) + 1) / 2;
        int32_t rows = 0;
        for (size_t i = worker; i < stripes.size(); i += workers)
            rows = std::max(rows, stripes[i].end - stripes[i].begin);
        std::vector<uint8_t> batch(std::clamp<size_t>(kBatchBytes / rowBytes, 1, size_t(rows)) * rowBytes);
        for (size_t i = worker; i < stripes.size(); i += workers) {
            current = &stripes[i];
            int rc = deflater.live ? deflateReset(&deflater.z)
                                   : deflateInit2(&deflater.z, kDeflateLevel, Z_DEFLATED, -kDeflateWindowBits,
                                                  kDeflateMemLevel, Z_RLE);
            if (rc != Z_OK) {
                current->zlibStatus = rc;
                current->status = rc == Z_MEM_ERROR ? StripeStatus::OutOfMemory : StripeStatus::ZlibFailed;
                break;
            }
            deflater.live = true;
            current->status = deflateStripe(raster, *current, i + 1 == stripes.size(), deflater.z, batch, stop);
            if (current->status != StripeStatus::Done)
                break;
        }
    } catch (const std::bad_alloc&) {
        current->status = StripeStatus::OutOfMemory;
    } catch (...) {
        current->status = StripeStatus::ZlibFailed;
    }
    if (current->status != StripeStatus::Done && current->status != StripeStatus::Pending)
        stop.store(true, std::memory_order_relaxed);
}

void putUint32(std::vector<uint8_t>& png, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    png.insert(png.end(), bytes, bytes + 4);
}

// Starts a chunk of length bytes; its data follows, then endChunk.
size_t beginChunk(std::vector<uint8_t>& png, const char* type, size_t length) {
    putUint32(png, uint32_t(length));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    return start;
}

// Closes the chunk begun at start with the CRC of its type and data.
void endChunk(std::vector<uint8_t>& png, size_t start) {
    putUint32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// Writes the PNG of deflated stripes: header, the C64 palette, the zlib
// stream cut into IDAT chunks, end. Frees each output block once copied.
void writeC64Png(const Raster& raster, std::vector<Stripe>& stripes, std::vector<uint8_t>& png) {
    // Raw deflate keeps no checksum: the stream's comes from the stripes'.
    uint32_t adler = stripes[0].adler;
    size_t deflated = 0;
    for (size_t i = 0; i < stripes.size(); ++i) {
        if (i > 0)
            adler = uint32_t(adler32_combine(adler, stripes[i].adler, z_off_t(stripes[i].rawBytes)));
        for (const OutBlock& block : stripes[i].out)
            deflated += block.used;
    }
    // Deflate with the window's size, FLEVEL 0 as zlib gives Z_RLE, FCHECK.
    const uint8_t cmf = uint8_t((kDeflateWindowBits - 8) << 4 | Z_DEFLATED);
    const uint8_t flg = uint8_t(31 - (cmf * 256) % 31);
    const uint8_t zlibHeader[2] = {cmf, flg};
    const uint8_t zlibTrailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    const size_t idat = sizeof zlibHeader + deflated + sizeof zlibTrailer;
    const size_t chunks = (idat + kIdatBytes - 1) / kIdatBytes;
    png.reserve(8 + (12 + 13) + (12 + 48) + idat + 12 * chunks + 12);

    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.assign(signature, signature + 8);
    size_t start = beginChunk(png, "IHDR", 13);
    putUint32(png, uint32_t(raster.width));
    putUint32(png, uint32_t(raster.height));
    const uint8_t ihdr[5] = {4, 3, 0, 0, 0}; // 4 bits, indexed, deflate, no filter method, no interlace
    png.insert(png.end(), ihdr, ihdr + 5);
    endChunk(png, start);
    start = beginChunk(png, "PLTE", 48);
    for (uint32_t c : c64Lookup().packed) {
        Color color = unpackColor(c);
        const uint8_t rgb[3] = {color.r, color.g, color.b};
        png.insert(png.end(), rgb, rgb + 3);
    }
    endChunk(png, start);

    // The zlib stream in pieces: header, every stripe's blocks, checksum.
    struct Piece {
        const uint8_t* bytes;
        size_t size;
        OutBlock* block; // freed once copied
    };
    std::vector<Piece> pieces;
    pieces.push_back(Piece{zlibHeader, sizeof zlibHeader, nullptr});
    for (Stripe& stripe : stripes)
        for (OutBlock& block : stripe.out)
            pieces.push_back(Piece{block.bytes.get(), block.used, &block});
    pieces.push_back(Piece{zlibTrailer, sizeof zlibTrailer, nullptr});
    size_t piece = 0, offset = 0, left = idat;
    while (left > 0) {
        const size_t length = std::min(left, kIdatBytes);
        start = beginChunk(png, "IDAT", length);
        for (size_t need = length; need > 0;) {
            Piece& p = pieces[piece];
            const size_t n = std::min(need, p.size - offset);
            png.insert(png.end(), p.bytes + offset, p.bytes + offset + n);
            need -= n;
            offset += n;
            if (offset == p.size) {
                if (p.block)
                    p.block->bytes.reset();
                ++piece;
                offset = 0;
            }
        }
        endChunk(png, start);
        left -= length;
    }
    beginChunk(png, "IEND", 0);
    endChunk(png, png.size() - 4);
}

// A picture of C64 colors only: the whole C64 palette in its own order, so
// that each 4-bit index is the pixel's C64 color number. false with isC64
// false as soon as a row holds a pixel that is no opaque C64 color; false
// with isC64 true and a message in error on an encoder failure. Throws
// bad_alloc.
bool encodeC64(const Raster& raster, std::vector<uint8_t>& png, std::string& error, bool& isC64) {
    isC64 = rowHasC64Form(raster.row(0), raster.width);
    if (!isC64) // most other pictures leave here, before any work is done
        return false;
    // The stripes follow from the picture alone, so that the bytes do not
    // depend on how many CPUs the run had.
    const uint64_t pixels = uint64_t(raster.width) * uint64_t(raster.height);
    const int count = int(std::min<int64_t>(pieceCount(pixels), raster.height));
    std::vector<Stripe> stripes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Span rows = bandOf(Span{0, raster.height}, i, count);
        stripes[size_t(i)].begin = rows.begin;
        stripes[size_t(i)].end = rows.end;
    }
    const size_t workers = size_t(std::min(workerCount(pixels), count));
    std::atomic<bool> stop{false};
    runWorkers(int(workers), [&](int worker) { deflateStripes(raster, stripes, size_t(worker), workers, stop); });

    bool outOfMemory = false;
    int zlibStatus = Z_OK;
    for (const Stripe& stripe : stripes) {
        if (stripe.status == StripeStatus::NotC64) {
            isC64 = false;
            return false;
        }
        if (stripe.status == StripeStatus::OutOfMemory)
            outOfMemory = true;
        else if (stripe.status != StripeStatus::Done && zlibStatus == Z_OK)
            zlibStatus = stripe.zlibStatus == Z_OK ? Z_STREAM_ERROR : stripe.zlibStatus;
    }
    if (outOfMemory) {
        error = "out of memory";
        return false;
    }
    if (zlibStatus != Z_OK) {
        error = std::string("PNG encoding failed: ") + zError(zlibStatus);
        return false;
    }
    writeC64Png(raster, stripes, png);
    return true;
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
        bool isC64 = false;
        if (encodeC64(raster, png, error, isC64) || isC64)
            return !png.empty();

        // Any other picture of at most 256 opaque colors: C64 colors first in
        // their own order, then the others as they came.
        png.clear();
        std::unique_ptr<spng_ctx, CtxDeleter> ctx = newEncoder();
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
        png.clear();
        error = "out of memory";
        return false;
    }
}

} // namespace blockfit
