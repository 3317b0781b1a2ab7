// Tiff pictures. Not decoded yet.
#include "raster/decode.h"

namespace blockfit {

bool probeTiff(Bytes, ImageInfo&, std::string& error) {
    error = "Tiff pictures cannot be read yet";
    return false;
}

bool decodeTiff(Bytes, Raster&, std::string& error) {
    error = "Tiff pictures cannot be read yet";
    return false;
}

} // namespace blockfit
