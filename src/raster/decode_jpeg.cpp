// Jpeg pictures. Not decoded yet.
#include "raster/decode.h"

namespace blockfit {

bool probeJpeg(Bytes, ImageInfo&, std::string& error) {
    error = "Jpeg pictures cannot be read yet";
    return false;
}

bool decodeJpeg(Bytes, const DecodeOptions&, Raster&, std::string& error) {
    error = "Jpeg pictures cannot be read yet";
    return false;
}

} // namespace blockfit
