// The decoders of each format, each in decode_<format>.cpp, for the format
// table in decode.cpp. Each probe fills width, height and decoderBytes from
// the header; each decoder fills the Raster. Callers use probeImage and
// decodeImage instead.
#pragma once

#include <string>

#include "codec/decode.h"

namespace blockfit {

// "what: detail" for a library's message, the detail starting in lower case
// and without a closing period or line feed.
std::string failureMessage(const char* what, const char* detail);

bool probePng(Bytes bytes, ImageInfo& info, std::string& error);
bool decodePng(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probeJpeg(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeJpeg(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
PixelSize jpegDecodedSize(int64_t width, int64_t height, const DecodeOptions& options);
bool probeWebp(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeWebp(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probeGif(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeGif(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probeTiff(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeTiff(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probeHeif(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeHeif(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probeBmp(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeBmp(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probeTga(Bytes bytes, ImageInfo& info, std::string& error);
bool decodeTga(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);
bool probePnm(Bytes bytes, ImageInfo& info, std::string& error);
bool decodePnm(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);

} // namespace blockfit
