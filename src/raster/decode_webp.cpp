// Webp pictures. Not decoded yet.
#include "raster/decode.h"

namespace blockfit {

bool probeWebp(Bytes, ImageInfo&, std::string& error) {
    error = "Webp pictures cannot be read yet";
    return false;
}

bool decodeWebp(Bytes, Raster&, std::string& error) {
    error = "Webp pictures cannot be read yet";
    return false;
}

} // namespace blockfit
