// The decoders of each format, each in decode_<format>.cpp, for the format
// table in decode.cpp. Each probe fills width, height, orientation (when the
// format has one) and decoderBytes from the header; each decoder fills the
// Raster with the picture as stored. Each reports why it fails as a kind and
// a detail, and leaves the format to probeImage and decodeImage, which set
// it. Callers use those two instead.
#pragma once

#include <string>

#include "codec/decode.h"

namespace blockfit {

// Sets error to kind with detail and returns false, for `return fail(...)`.
bool fail(DecodeError& error, DecodeErrorKind kind, std::string detail = {});

// Sets error to kind, said by the decoder's own sentence, and returns false.
bool failSaying(DecodeError& error, DecodeErrorKind kind, std::string sentence);

// A library's message as a detail: starting in lower case, without a closing
// period or line feed; empty when the library said nothing.
std::string libraryDetail(const char* said);

// Whether a decoder may build a width x height canvas: at most kMaxPixels.
// false with the reason in error when not.
bool checkPixelLimit(int64_t width, int64_t height, DecodeError& error);

bool probePng(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodePng(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probeJpeg(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeJpeg(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
PixelSize jpegDecodedSize(int64_t width, int64_t height, const DecodeOptions& options);
bool probeWebp(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeWebp(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probeGif(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeGif(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probeTiff(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeTiff(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probeHeif(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeHeif(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probeBmp(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeBmp(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probeTga(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodeTga(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);
bool probePnm(Bytes bytes, ImageInfo& info, DecodeError& error);
bool decodePnm(Bytes bytes, const DecodeOptions& options, Raster& raster, DecodeError& error);

} // namespace blockfit
