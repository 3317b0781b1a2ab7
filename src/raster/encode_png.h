// Writing the result as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace blockfit {

// Encodes the Raster as a PNG that decodes back to exactly its pixels. A
// picture of opaque C64 colors only is written at 4 bits a pixel with the
// whole C64 palette in its own order, so that each index is the pixel's C64
// color number; any other picture of at most 256 opaque colors indexed at
// the smallest bit depth that holds them, C64 colors first; anything else
// as 8-bit RGBA. The bytes depend only on the pixels.
bool encodePng(const Raster& raster, std::vector<uint8_t>& png, std::string& error);

} // namespace blockfit
