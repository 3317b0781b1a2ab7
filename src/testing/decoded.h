// Decoding a whole picture in tests, where only the pixels matter.
#pragma once

#include <optional>

#include "codec/decode.h"

namespace blockfit::testing {

// The picture at its own size, or nullopt when the bytes hold none.
std::optional<Raster> decodeImage(Bytes bytes);

} // namespace blockfit::testing
