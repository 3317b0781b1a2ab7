// Writing the result as a PNG.
#pragma once

#include <array>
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

// The same with the PNG's palette given: entry n is the color shown for
// color number n. With the C64 palette of makeC64Palette it writes exactly
// the bytes of the overload above.
bool encodePng(const C64Plane& plane, const std::array<Color, 16>& colors, std::vector<uint8_t>& png,
               std::string& error);

} // namespace blockfit
