#include "testing/decoded.h"

#include <string>

namespace blockfit::testing {

std::optional<Raster> decodeImage(Bytes bytes) {
    Raster raster;
    std::string error;
    if (!blockfit::decodeImage(bytes, DecodeOptions{}, raster, error))
        return std::nullopt;
    return raster;
}

} // namespace blockfit::testing
