// Floyd-Steinberg error diffusion onto the C64 palette, on the stored 8-bit
// pixels.
#pragma once

#include "base/raster.h"

namespace blockfit {

// Each pixel's closest C64 color, visited row by row from the top-left, the
// difference spread over the right, below-left, below and below-right
// neighbours (7, 3, 5 and 1 sixteenths), each share clamped and stored in
// the Raster at once. The Raster is used up: the rows of a large one are
// given back as they are done. Throws std::bad_alloc when the plane cannot
// be had.
C64Plane ditherToPalette(Raster raster);

} // namespace blockfit
