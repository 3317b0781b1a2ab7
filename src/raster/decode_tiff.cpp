// TIFF through libtiff, read from memory: the first page, any photometric
// interpretation that libtiff's RGBA reader knows, straight alpha.
#include <dlfcn.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "raster/decode.h"
#include "raster/library.h"

namespace blockfit {

namespace {
// Every libtiff function this file uses, in one place.
struct TiffApi {
    decltype(&TIFFOpenOptionsAlloc) openOptionsAlloc;
    decltype(&TIFFOpenOptionsFree) openOptionsFree;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) setErrorHandler;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) setWarningHandler;
    decltype(&TIFFSetErrorHandler) setGlobalErrorHandler;
    decltype(&TIFFSetWarningHandler) setGlobalWarningHandler;
    decltype(&TIFFClientOpenExt) clientOpen;
    decltype(&TIFFClose) close;
    decltype(&TIFFGetFieldDefaulted) getFieldDefaulted;
    decltype(&TIFFIsTiled) isTiled;
    decltype(&TIFFStripSize64) stripSize;
    decltype(&TIFFTileSize64) tileSize;
    decltype(&TIFFReadRGBAImageOriented) readRGBA;
};

// libtiff is loaded on first use rather than linked: most runs never read a
// TIFF, and loading it costs every start-up several milliseconds.
struct LoadedTiff {
    TiffApi api{};
    std::string error;
};

LoadedTiff loadTiff() {
    LoadedTiff loaded;
    void* library = dlopen("libtiff.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = "TIFF pictures cannot be read: libtiff.so.6 is not installed";
        return loaded;
    }
    TiffApi& a = loaded.api;
    bool ok = resolveSymbol(library, "TIFFOpenOptionsAlloc", a.openOptionsAlloc) &&
              resolveSymbol(library, "TIFFOpenOptionsFree", a.openOptionsFree) &&
              resolveSymbol(library, "TIFFOpenOptionsSetErrorHandlerExtR", a.setErrorHandler) &&
              resolveSymbol(library, "TIFFOpenOptionsSetWarningHandlerExtR", a.setWarningHandler) &&
              resolveSymbol(library, "TIFFSetErrorHandler", a.setGlobalErrorHandler) &&
              resolveSymbol(library, "TIFFSetWarningHandler", a.setGlobalWarningHandler) &&
              resolveSymbol(library, "TIFFClientOpenExt", a.clientOpen) && resolveSymbol(library, "TIFFClose", a.close) &&
              resolveSymbol(library, "TIFFGetFieldDefaulted", a.getFieldDefaulted) &&
              resolveSymbol(library, "TIFFIsTiled", a.isTiled) && resolveSymbol(library, "TIFFStripSize64", a.stripSize) &&
              resolveSymbol(library, "TIFFTileSize64", a.tileSize) &&
              resolveSymbol(library, "TIFFReadRGBAImageOriented", a.readRGBA);
    if (!ok) {
        // The library stays loaded: it may be in use by someone else.
        loaded.error = "TIFF pictures cannot be read: libtiff.so.6 lacks a function";
        return loaded;
    }
    // Messages that do not come through a file's own handlers (codecs
    // that report globally) are dropped rather than printed.
    a.setGlobalErrorHandler(nullptr);
    a.setGlobalWarningHandler(nullptr);
    return loaded;
}

const TiffApi* tiffApi(std::string& error) {
    static const LoadedTiff loaded = loadTiff();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

// The bytes as a read-only file, and the first error libtiff reports.
struct MemoryFile {
    Bytes bytes;
    uint64_t at = 0;
    std::string error;
};

tsize_t readProc(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->at >= f->bytes.size())
        return 0;
    uint64_t n = std::min<uint64_t>(uint64_t(size), f->bytes.size() - f->at);
    std::memcpy(buffer, f->bytes.data() + f->at, size_t(n));
    f->at += n;
    return tsize_t(n);
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t) {
    return 0;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(f->at) : whence == SEEK_END ? int64_t(f->bytes.size()) : 0;
    // Like a file: seeking past the end is allowed, reading there gives nothing.
    int64_t target = base + int64_t(offset);
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || target < 0)
        return toff_t(-1);
    f->at = uint64_t(target);
    return f->at;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}

int mapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

int errorHandler(TIFF*, void* user, const char*, const char* fmt, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, args);
        f->error = text;
    }
    return 1; // handled: nothing reaches stderr
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

std::string tiffError(const MemoryFile& f, const char* fallback) {
    if (f.error.empty())
        return fallback;
    // Reading the bytes only fails past their end.
    for (const char* eof : {"Read error", "Cannot read", "Can not read", "IO error", "beyond"})
        if (f.error.find(eof) != std::string::npos)
            return "the TIFF data is truncated";
    // Messages name the file first: "memory: ...".
    const char* text = f.error.c_str();
    if (f.error.rfind("memory: ", 0) == 0)
        text += 8;
    return failureMessage("broken TIFF data", text);
}

struct TiffCloser {
    const TiffApi* api;
    void operator()(TIFF* tif) const { api->close(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

Tiff openTiff(const TiffApi* api, MemoryFile& file, std::string& error) {
    TIFFOpenOptions* options = api->openOptionsAlloc();
    if (!options) {
        error = "out of memory";
        return Tiff(nullptr, TiffCloser{api});
    }
    api->setErrorHandler(options, errorHandler, &file);
    api->setWarningHandler(options, warningHandler, &file);
    // "m": never map, the bytes are read through readProc.
    TIFF* tif = api->clientOpen("memory", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                                mapProc, unmapProc, options);
    api->openOptionsFree(options);
    if (!tif)
        error = tiffError(file, "broken TIFF header");
    return Tiff(tif, TiffCloser{api});
}

bool readSize(const TiffApi* api, TIFF* tif, uint32_t& width, uint32_t& height, std::string& error) {
    width = height = 0;
    api->getFieldDefaulted(tif, TIFFTAG_IMAGEWIDTH, &width);
    api->getFieldDefaulted(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) {
        error = "the picture has no pixels";
        return false;
    }
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) {
        error = "the TIFF picture is too large";
        return false;
    }
    return true;
}

// libtiff's RGBA reader hands out premultiplied alpha for RGB pictures,
// whether the file stores it so or not, but passes 8-bit grey with
// unassociated alpha through as it is.
bool readerPremultiplies(const TiffApi* api, TIFF* tif) {
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, extraCount = 0;
    uint16_t* extra = nullptr;
    api->getFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    api->getFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    api->getFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    bool straight = extraCount >= 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    return !(grey && planar == PLANARCONFIG_CONTIG && straight);
}

} // namespace

bool probeTiff(Bytes bytes, ImageInfo& info, std::string& error) {
    const TiffApi* api = tiffApi(error);
    if (!api)
        return false;
    MemoryFile file{bytes, 0, {}};
    Tiff tif = openTiff(api, file, error);
    if (!tif)
        return false;
    uint32_t width, height;
    if (!readSize(api, tif.get(), width, height, error))
        return false;
    info.width = width;
    info.height = height;
    // The RGBA reader holds one decoded strip or tile (one for each plane
    // when the samples are separate) and the raw bytes it came from.
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    api->getFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    api->getFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    uint64_t block = api->isTiled(tif.get()) ? api->tileSize(tif.get()) : api->stripSize(tif.get());
    uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    info.decoderBytes = size_t(std::min<uint64_t>(block * planes * 2 + (1u << 16), SIZE_MAX / 2));
    return true;
}

bool decodeTiff(Bytes bytes, Raster& raster, std::string& error) {
    const TiffApi* api = tiffApi(error);
    if (!api)
        return false;
    MemoryFile file{bytes, 0, {}};
    Tiff tif = openTiff(api, file, error);
    if (!tif)
        return false;
    uint32_t width, height;
    if (!readSize(api, tif.get(), width, height, error))
        return false;
    auto target = allocRaster(int32_t(width), int32_t(height));
    if (!target) {
        error = "out of memory";
        return false;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(target->pixels.get());
    if (!api->readRGBA(tif.get(), width, height, pixels, ORIENTATION_TOPLEFT, 1)) {
        error = tiffError(file, "broken TIFF data");
        return false;
    }
    // The reader packs each pixel as R | G << 8 | B << 16 | A << 24, which
    // is our byte order on a little-endian machine.
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0, n = size_t(width) * height; i < n; i++)
            pixels[i] = __builtin_bswap32(pixels[i]);
    if (readerPremultiplies(api, tif.get()))
        unpremultiplyAlpha(target->pixels.get(), size_t(width) * height);
    raster = std::move(*target);
    return true;
}

} // namespace blockfit
