// Writing the result as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/raster.h"

namespace blockfit {

// Encodes the plane as a PNG at 4 bits a pixel with the whole C64 palette
// in its own order, so that each index is the pixel's C64 color number. The
// bytes depend only on the numbers. false with a message in error when the
// plane is empty or deflate fails; throws std::bad_alloc, with png empty,
// when memory runs out, whichever thread it ran out on.
bool encodePng(const C64Plane& plane, std::vector<uint8_t>& png, std::string& error);

} // namespace blockfit
