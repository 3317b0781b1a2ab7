// JPEG through TurboJPEG: baseline, progressive, greyscale, CMYK and YCCK,
// with DCT scaling when the caller only needs a smaller picture.
#include <dlfcn.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "raster/decode.h"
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
        if (b[at] != 0xff)
            break;
        uint8_t marker = b[at + 1];
        if (marker == 0xff) { // fill byte
            at++;
            continue;
        }
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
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

bool readHeader(const JpegApi* api, void* handle, Bytes bytes, Header& h, std::string& error) {
    if (api->decompressHeader(handle, bytes.data(), (unsigned long)bytes.size(), &h.width, &h.height,
                              &h.subsampling, &h.colorspace) != 0) {
        error = jpegError(api, handle, bytes);
        return false;
    }
    if (h.width <= 0 || h.height <= 0) {
        error = "the picture has no pixels";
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
    // Stop at the first warning: libjpeg would otherwise fill a truncated or
    // corrupt picture with grey and call it a success. And never more scans
    // than TurboJPEG's own limit, whatever checkJpegScans let through.
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // CMYK has four bytes a pixel like RGBA, so it is decoded into the
    // Raster's own buffer and converted there.
    if (api->decompress(handle.get(), bytes.data(), (unsigned long)bytes.size(), target->pixels.get(), width,
                        int(target->stride()), height, cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0) {
        error = jpegError(api, handle.get(), bytes);
        return false;
    }
    if (cmyk)
        cmykToRgba(target->pixels.get(), size_t(width) * size_t(height), scanMarkers(bytes).adobe);
    raster = std::move(*target);
    return true;
}

} // namespace blockfit
