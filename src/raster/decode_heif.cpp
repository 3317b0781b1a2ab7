// Heif pictures. Not decoded yet.
#include "raster/decode.h"

namespace blockfit {

bool probeHeif(Bytes, ImageInfo&, std::string& error) {
    error = "Heif pictures cannot be read yet";
    return false;
}

bool decodeHeif(Bytes, Raster&, std::string& error) {
    error = "Heif pictures cannot be read yet";
    return false;
}

} // namespace blockfit
