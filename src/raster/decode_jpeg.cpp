// JPEG through TurboJPEG: baseline, progressive, greyscale, CMYK and YCCK,
// with DCT scaling when the caller only needs a smaller picture.
#include <dlfcn.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/decode_formats.h"
#include "raster/jpeg_scans.h"
#include "raster/library.h"

namespace blockfit {

namespace {
// Every TurboJPEG function this file uses, in one place.
struct JpegApi {
    decltype(&tjInitDecompress) initDecompress;
    decltype(&tjDestroy) destroy;
    decltype(&tjGetErrorStr2) errorString;
    decltype(&tjDecompressHeader3) decompressHeader;
    decltype(&tjGetScalingFactors) scalingFactors;
    decltype(&tjDecompress2) decompress;
};

// libturbojpeg is loaded on first use rather than linked, so that a run
// that reads no JPEG does not pay for mapping it at start-up.
struct LoadedJpeg {
    JpegApi api{};
    std::string error;
};

LoadedJpeg loadJpeg() {
    LoadedJpeg loaded;
    void* library = dlopen("libturbojpeg.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = "JPEG pictures cannot be read: libturbojpeg.so.0 is not installed";
        return loaded;
    }
    JpegApi& a = loaded.api;
    bool ok = resolveSymbol(library, "tjInitDecompress", a.initDecompress) &&
              resolveSymbol(library, "tjDestroy", a.destroy) &&
              resolveSymbol(library, "tjGetErrorStr2", a.errorString) &&
              resolveSymbol(library, "tjDecompressHeader3", a.decompressHeader) &&
              resolveSymbol(library, "tjGetScalingFactors", a.scalingFactors) &&
              resolveSymbol(library, "tjDecompress2", a.decompress);
    if (!ok)
        loaded.error = "JPEG pictures cannot be read: libturbojpeg.so.0 lacks a function";
    return loaded;
}

const JpegApi* jpegApi(std::string& error) {
    static const LoadedJpeg loaded = loadJpeg();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

struct HandleDeleter {
    const JpegApi* api;
    void operator()(void* handle) const { api->destroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// What the markers before the first scan tell beyond TurboJPEG's header.
struct Markers {
    bool progressive = false;
    int components = 3;
    bool adobe = false; // an APP14 "Adobe" segment: CMYK is stored inverted
};

Markers scanMarkers(Bytes b) {
    Markers m;
    size_t at = 2; // past SOI
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) { // a stray byte, skipped as libjpeg does
            at++;
            continue;
        }
        uint8_t marker = b[at + 1];
        if (marker == 0xff) { // fill byte
            at++;
            continue;
        }
        if (marker == 0x00 || marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) // scan data or the end
            break;
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size())
            break;
        const uint8_t* data = b.data() + at + 4;
        size_t dataLength = length - 2;
        if (marker == 0xee && dataLength >= 12 && std::memcmp(data, "Adobe", 5) == 0)
            m.adobe = true;
        bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof && dataLength >= 6) {
            m.progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            m.components = data[5];
        }
        at += 2 + length;
    }
    return m;
}

// Where reading the bytes the way libjpeg reads them ends: at the
// end-of-image marker, or with the data running out, either inside the
// scan that completes a sequential picture (often only the end marker is
// missing) or anywhere before that.
enum class DataEnd { Marker, InLastScan, Early };

struct Walk {
    DataEnd end = DataEnd::Early;
    // Bytes where a marker should be that belong to no marker segment:
    // libjpeg skips them with a warning ("extraneous bytes before marker").
    bool strayBytes = false;
};

// Walks the marker segments and the scans' entropy-coded data. With clean
// given, it receives the same stream without the stray bytes and, when the
// data stops inside the last scan, with the end marker put back.
Walk walkJpeg(Bytes b, std::vector<uint8_t>* clean) {
    const size_t n = b.size();
    size_t at = 2; // past SOI
    if (clean) {
        clean->reserve(n + 2);
        clean->assign(b.begin(), b.begin() + std::min<size_t>(2, n));
    }
    Walk walk;
    bool sequential = false;
    std::bitset<256> frame, scanned; // component ids
    auto ranOut = [&] {
        bool last = sequential && frame.any() && (frame & ~scanned).none();
        walk.end = last ? DataEnd::InLastScan : DataEnd::Early;
        if (clean && last) {
            clean->push_back(0xff);
            clean->push_back(0xd9);
        }
        return walk;
    };
    for (;;) {
        // Up to the next marker: a 0xff, any number of fill bytes, a code.
        // libjpeg takes 0xff 0x00 here for stray bytes too.
        size_t start = at, fill = at;
        for (;;) {
            while (at < n && b[at] != 0xff)
                at++;
            fill = at;
            while (at < n && b[at] == 0xff)
                at++;
            if (at >= n || b[at] != 0x00)
                break;
            at++;
        }
        if (at >= n)
            return ranOut();
        if (fill > start)
            walk.strayBytes = true;
        uint8_t marker = b[at++];
        auto keepMarker = [&] {
            if (clean) {
                clean->push_back(0xff);
                clean->push_back(marker);
            }
        };
        if (marker == 0xd9) {
            keepMarker();
            walk.end = DataEnd::Marker;
            return walk;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            keepMarker(); // no length
            continue;
        }
        if (at + 2 > n)
            return ranOut();
        size_t length = size_t(b[at]) << 8 | b[at + 1];
        if (length < 2 || at + length > n)
            return ranOut();
        keepMarker();
        if (clean)
            clean->insert(clean->end(), b.begin() + at, b.begin() + at + length);
        const uint8_t* data = b.data() + at + 2;
        size_t dataLength = length - 2;
        at += length;
        bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof && dataLength >= 6) {
            sequential = marker == 0xc0 || marker == 0xc1 || marker == 0xc9;
            frame.reset();
            for (size_t i = 0; i < data[5] && 6 + 3 * i < dataLength; i++)
                frame.set(data[6 + 3 * i]);
        }
        if (marker != 0xda)
            continue;
        for (size_t i = 0; dataLength >= 1 && i < data[0] && 1 + 2 * i < dataLength; i++)
            scanned.set(data[1 + 2 * i]);
        // The entropy-coded data runs to the first marker that is neither a
        // stuffed zero nor a restart.
        const size_t scanStart = at;
        for (;;) {
            const void* ff = at < n ? std::memchr(b.data() + at, 0xff, n - at) : nullptr;
            if (!ff) {
                at = n;
                break;
            }
            at = size_t(static_cast<const uint8_t*>(ff) - b.data());
            size_t next = at + 1;
            while (next < n && b[next] == 0xff)
                next++;
            if (next >= n) {
                at = n;
                break;
            }
            if (b[next] != 0x00 && (b[next] < 0xd0 || b[next] > 0xd7))
                break;
            at = next + 1;
        }
        if (clean)
            clean->insert(clean->end(), b.begin() + scanStart, b.begin() + at);
        if (at >= n)
            return ranOut();
    }
}

// TurboJPEG's messages are libjpeg's texts, sometimes behind "function(): ".
// Data that stops short in the headers reads as a broken structure there,
// so a file without its end marker is called truncated whatever the text.
std::string jpegError(const JpegApi* api, void* handle, Bytes bytes) {
    const char* text = api->errorString(handle);
    bool ended = bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xff && bytes[bytes.size() - 1] == 0xd9;
    if (!ended || (text && (std::strstr(text, "Premature end") || std::strstr(text, "premature end"))))
        return "the JPEG data is truncated";
    if (!text)
        return "broken JPEG data";
    if (const char* colon = std::strstr(text, "(): "))
        text = colon + 4;
    return failureMessage("broken JPEG data", text);
}

struct Header {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
};

// TurboJPEG fails a header that gave a warning (stray bytes between its
// markers) or whose subsampling it has no name for, but fills in the
// fields all the same; a fatal error leaves them as they were.
bool readHeader(const JpegApi* api, void* handle, Bytes bytes, Header& h, std::string& error) {
    h = Header{};
    h.subsampling = h.colorspace = -1;
    if (api->decompressHeader(handle, bytes.data(), (unsigned long)bytes.size(), &h.width, &h.height,
                              &h.subsampling, &h.colorspace) != 0 &&
        (h.width <= 0 || h.height <= 0 || h.colorspace < 0)) {
        error = jpegError(api, handle, bytes);
        return false;
    }
    if (h.width <= 0 || h.height <= 0) {
        // Tables only: the data ran out before the frame, or there is none.
        error = walkJpeg(bytes, nullptr).end == DataEnd::Marker ? "the picture has no pixels"
                                                                : "the JPEG data is truncated";
        return false;
    }
    return true;
}

Handle openDecompressor(const JpegApi* api, std::string& error) {
    Handle handle(api->initDecompress(), HandleDeleter{api});
    if (!handle)
        error = "out of memory";
    return handle;
}

// The smallest scale no larger than 1 that keeps the picture at least
// minWidth x minHeight; 1 when no minimum is asked for.
tjscalingfactor pickScale(const JpegApi* api, int width, int height, const DecodeOptions& options) {
    tjscalingfactor best{1, 1};
    if (options.minWidth <= 0 || options.minHeight <= 0)
        return best;
    int count = 0;
    const tjscalingfactor* factors = api->scalingFactors(&count);
    for (int i = 0; factors && i < count; i++) {
        tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        if (TJSCALED(width, f) < options.minWidth || TJSCALED(height, f) < options.minHeight)
            continue;
        // Smaller means a smaller num/denom.
        if (int64_t(f.num) * best.denom < int64_t(best.num) * f.denom)
            best = f;
    }
    return best;
}

// CMYK as decoded, in place to RGBA. Adobe's writers store every channel
// inverted (255 is no ink); the others store the amount of ink.
void cmykToRgba(uint8_t* p, size_t pixels, bool inverted) {
    for (size_t i = 0; i < pixels; i++, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = uint8_t((c * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((y * k + 127) / 255);
        p[3] = 255;
    }
}
} // namespace

bool probeJpeg(Bytes bytes, ImageInfo& info, std::string& error) {
    const JpegApi* api = jpegApi(error);
    if (!api)
        return false;
    Handle handle = openDecompressor(api, error);
    if (!handle)
        return false;
    Header h;
    if (!readHeader(api, handle.get(), bytes, h, error) || !checkJpegScans(bytes, error))
        return false;
    Markers m = scanMarkers(bytes);
    info.width = h.width;
    info.height = h.height;
    // A row pointer per row, a few MCU rows of every component, and for a
    // progressive file the coefficients of the whole picture (two bytes a
    // sample per component).
    size_t components = size_t(m.components > 0 ? m.components : 3);
    size_t need = size_t(h.height) * sizeof(void*) + size_t(h.width) * components * 32 + (1u << 20);
    if (m.progressive)
        need += size_t(h.width + 15) * size_t(h.height + 15) * components * 2;
    // A damaged stream is decoded again from a mended copy.
    need += bytes.size() + 2;
    info.decoderBytes = need;
    return true;
}

PixelSize jpegDecodedSize(int64_t width, int64_t height, const DecodeOptions& options) {
    // Only asked after a successful probe, which has loaded the library.
    std::string error;
    const JpegApi* api = jpegApi(error);
    if (!api)
        return PixelSize{width, height};
    tjscalingfactor scale = pickScale(api, int(width), int(height), options);
    return PixelSize{TJSCALED(width, scale), TJSCALED(height, scale)};
}

bool decodeJpeg(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error) {
    const JpegApi* api = jpegApi(error);
    if (!api)
        return false;
    Handle handle = openDecompressor(api, error);
    if (!handle)
        return false;
    Header h;
    if (!readHeader(api, handle.get(), bytes, h, error) || !checkJpegScans(bytes, error))
        return false;
    tjscalingfactor scale = pickScale(api, h.width, h.height, options);
    int width = TJSCALED(h.width, scale), height = TJSCALED(h.height, scale);
    auto target = allocRaster(width, height);
    if (!target) {
        error = "out of memory";
        return false;
    }
    bool cmyk = h.colorspace == TJCS_CMYK || h.colorspace == TJCS_YCCK;
    // Stop at the first warning: libjpeg reports only the first and fills
    // whatever the data does not give with grey. And never more scans than
    // TurboJPEG's own limit, whatever checkJpegScans let through.
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // CMYK has four bytes a pixel like RGBA, so it is decoded into the
    // Raster's own buffer and converted there.
    auto decompress = [&](Bytes source) {
        return api->decompress(handle.get(), source.data(), (unsigned long)source.size(), target->pixels.get(), width,
                               int(target->stride()), height, cmyk ? TJPF_CMYK : TJPF_RGBA, flags) == 0;
    };
    Bytes source = bytes;
    std::vector<uint8_t> mended;
    if (!decompress(source)) {
        // Damage around the coded pixels is mended and the picture decoded
        // again: stray bytes between markers (a segment whose length is
        // wrong leaves some) are dropped, and an end marker missing after
        // the last scan is put back. What is left must decode cleanly.
        Walk walk = walkJpeg(bytes, nullptr);
        bool mend = walk.strayBytes || walk.end == DataEnd::InLastScan;
        if (mend) {
            walkJpeg(bytes, &mended);
            source = mended;
        }
        if (!mend || !decompress(source)) {
            const char* text = api->errorString(handle.get());
            // The data running out, or a scan that stops short of its last
            // row (a marker where coded data should be).
            bool early = walk.end != DataEnd::Marker ||
                         (text && (std::strstr(text, "Premature end") || std::strstr(text, "premature end")));
            error = early ? "the JPEG data is truncated" : jpegError(api, handle.get(), bytes);
            return false;
        }
    }
    if (cmyk)
        cmykToRgba(target->pixels.get(), size_t(width) * size_t(height), scanMarkers(source).adobe);
    raster = std::move(*target);
    return true;
}

} // namespace blockfit
