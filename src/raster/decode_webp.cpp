// WebP through libwebp: lossy, lossless, alpha, and the first frame of an
// animation through libwebpdemux.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "raster/decode.h"

namespace blockfit {

namespace {
std::string webpError(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP data is truncated";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP picture uses a feature that cannot be read";
    default: return "broken WebP data";
    }
}

bool readFeatures(Bytes bytes, WebPBitstreamFeatures& features, std::string& error) {
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) {
        error = webpError(status);
        return false;
    }
    if (features.width <= 0 || features.height <= 0) {
        error = "the picture has no pixels";
        return false;
    }
    return true;
}

struct AnimDeleter {
    void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

// The decoder composes every frame on a canvas of its own; the first one is
// copied out.
bool decodeFirstFrame(Bytes bytes, Raster& raster, std::string& error) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        error = "the WebP library does not match";
        return false;
    }
    options.color_mode = MODE_RGBA; // straight alpha
    options.use_threads = 0;
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&data, &options));
    if (!dec) {
        // The demuxer takes only whole files: tell a short one by its size.
        uint64_t riffSize = uint64_t(bytes[4]) | uint64_t(bytes[5]) << 8 | uint64_t(bytes[6]) << 16 |
                            uint64_t(bytes[7]) << 24;
        error = riffSize + 8 > bytes.size() ? "the WebP data is truncated" : "broken WebP animation";
        return false;
    }
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width == 0 || info.canvas_height == 0 ||
        info.frame_count == 0) {
        error = "the WebP animation has no frames";
        return false;
    }
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp) || !canvas) {
        error = "broken WebP animation frame";
        return false;
    }
    auto target = allocRaster(int32_t(info.canvas_width), int32_t(info.canvas_height));
    if (!target) {
        error = "out of memory";
        return false;
    }
    std::memcpy(target->pixels.get(), canvas, rasterBytes(target->width, target->height));
    raster = std::move(*target);
    return true;
}
} // namespace

bool probeWebp(Bytes bytes, ImageInfo& info, std::string& error) {
    WebPBitstreamFeatures f;
    if (!readFeatures(bytes, f, error))
        return false;
    info.width = f.width;
    info.height = f.height;
    size_t w = size_t(f.width), pixels = w * size_t(f.height);
    // Lossy decoding keeps a few macroblock rows and a whole alpha plane;
    // lossless decoding keeps the whole picture as ARGB.
    size_t lossy = w * 64 + (f.has_alpha ? pixels : 0);
    size_t lossless = pixels * 4 + w * 16 * 4;
    size_t still = f.format == 1 ? lossy : f.format == 2 ? lossless : std::max(lossy, lossless);
    // An animation adds two canvases: the current and the previous frame.
    info.decoderBytes = still + (f.has_animation ? pixels * 8 : 0) + (1u << 16);
    return true;
}

bool decodeWebp(Bytes bytes, Raster& raster, std::string& error) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        error = "the WebP library does not match";
        return false;
    }
    if (!readFeatures(bytes, config.input, error))
        return false;
    if (config.input.has_animation)
        return decodeFirstFrame(bytes, raster, error);
    auto target = allocRaster(config.input.width, config.input.height);
    if (!target) {
        error = "out of memory";
        return false;
    }
    // Decoded straight into the Raster: MODE_RGBA is straight alpha, and 255
    // where the picture has none.
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = target->pixels.get();
    config.output.u.RGBA.stride = int(target->stride());
    config.output.u.RGBA.size = rasterBytes(target->width, target->height);
    VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        error = webpError(status);
        return false;
    }
    raster = std::move(*target);
    return true;
}

} // namespace blockfit
