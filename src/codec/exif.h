// Phone photos: the EXIF orientation that a JPEG carries.
#pragma once

#include "codec/decode.h"

namespace blockfit {

// The orientation tag (1 to 8) of a JPEG's EXIF block, 1 when there is none
// or the block is broken. Reads only what the bytes hold.
int exifOrientation(Bytes jpeg);

} // namespace blockfit
