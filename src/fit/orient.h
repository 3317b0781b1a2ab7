// Turning a picture upright by the orientation its header gives.
#pragma once

#include <optional>

#include "base/raster.h"

namespace blockfit {

// Whether the orientation swaps width and height (the quarter turns).
inline bool swapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// The picture as a viewer shows it for the stored orientation: mirrored
// and/or rotated. Throws std::bad_alloc when the memory cannot be had.
Raster orientRaster(const Raster& stored, int orientation);

} // namespace blockfit
