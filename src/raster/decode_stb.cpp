// BMP, TGA and PNM pictures. Not decoded yet.
#include "raster/decode.h"

namespace blockfit {

bool probeStb(Bytes, ImageFormat, ImageInfo&, std::string& error) {
    error = "this format cannot be read yet";
    return false;
}

bool decodeStb(Bytes, ImageFormat, Raster&, std::string& error) {
    error = "this format cannot be read yet";
    return false;
}

} // namespace blockfit
