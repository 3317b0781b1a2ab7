// Reading pictures: the format is told by the bytes' signature, never by a
// file name, and each format has its own decoder over a Debian library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/raster.h"

namespace blockfit {

using Bytes = std::span<const uint8_t>;

enum class ImageFormat { Unknown, Png, Jpeg, Webp, Gif, Tiff, Heif, Bmp, Tga, Pnm };

// A short lower-case name for messages: "PNG", "JPEG", ...
const char* formatName(ImageFormat format);

// The format that the first bytes announce. TGA has no signature and is
// taken only when nothing else matches and its header is plausible.
ImageFormat sniffFormat(Bytes bytes);

// Whether bytes, the first ones of an input, may still begin a picture in a
// format that can be read, whatever follows them: true once they are
// sniffed as one, and while a short prefix agrees with some signature so
// far (TGA, which has none, with the fields of its 18-byte header that are
// there). When false, sniffFormat of any longer input that begins with
// them is Unknown.
bool mayBeKnownFormat(Bytes prefix);

// What the header says, read before any pixel is decoded.
struct ImageInfo {
    ImageFormat format = ImageFormat::Unknown;
    int64_t width = 0;  // as the picture will be shown (after any rotation)
    int64_t height = 0;
    // Memory the decoder itself needs beside the Raster it fills (its own
    // image buffers, a composited canvas), as a best estimate.
    size_t decoderBytes = 0;
};

struct DecodeOptions {
    // When positive, a decoder that can scale while decoding (JPEG) may
    // return a smaller picture, as long as it is at least this size.
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    // The rows and columns of the decoded picture, as stored, that the caller
    // reads; a decoder that can leave out the others (JPEG) may leave them
    // unset.
    Span rows{0, INT32_MAX};
    Span columns{0, INT32_MAX};
};

struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;
};

// The size that decodeImage gives under options for a picture whose header
// says info: smaller than the header's for a JPEG that is scaled down while
// it is decoded, else the header's own.
PixelSize decodedSize(const ImageInfo& info, const DecodeOptions& options);

// Reads the header. false with a message in error when the bytes are no
// picture of a known format, or the header is broken. Throws std::bad_alloc
// when memory runs out.
bool probeImage(Bytes bytes, ImageInfo& info, std::string& error);

// Decodes the whole picture into an 8-bit RGBA Raster, straight alpha; a
// source without alpha reads as 255. false with a message in error when the
// bytes are no picture, are broken or truncated, or the picture is beyond
// kMaxPixels. Throws std::bad_alloc when memory runs out, as every stage
// does.
bool decodeImage(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error);

// Whether a decoder may build a width x height canvas: at most kMaxPixels.
// false with the message in error when not.
bool checkPixelLimit(int64_t width, int64_t height, std::string& error);

} // namespace blockfit
