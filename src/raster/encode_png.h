// Writing the result as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace blockfit {

// Encodes the Raster as a PNG that decodes back to exactly its pixels. A
// picture of at most 256 opaque colors is written indexed, at the smallest
// bit depth that holds its colors, the C64 colors first in their own order;
// anything else as 8-bit RGBA. The bytes depend only on the pixels.
bool encodePng(const Raster& raster, std::vector<uint8_t>& png, std::string& error);

} // namespace blockfit
