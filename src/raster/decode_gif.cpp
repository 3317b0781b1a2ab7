// Gif pictures. Not decoded yet.
#include "raster/decode.h"

namespace blockfit {

bool probeGif(Bytes, ImageInfo&, std::string& error) {
    error = "Gif pictures cannot be read yet";
    return false;
}

bool decodeGif(Bytes, Raster&, std::string& error) {
    error = "Gif pictures cannot be read yet";
    return false;
}

} // namespace blockfit
