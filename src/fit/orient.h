// Phone photos: the EXIF orientation of a JPEG, and turning a picture upright.
#pragma once

#include <optional>

#include "codec/decode.h"
#include "base/raster.h"

namespace blockfit {

// The orientation tag (1 to 8) of a JPEG's EXIF block, 1 when there is none
// or the block is broken. Reads only what the bytes hold.
int exifOrientation(Bytes jpeg);

// Whether the orientation swaps width and height (the quarter turns).
inline bool swapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// The picture as a viewer shows it for the stored orientation: mirrored
// and/or rotated. Throws std::bad_alloc when the memory cannot be had.
Raster orientRaster(const Raster& stored, int orientation);

} // namespace blockfit
