// Floyd-Steinberg error diffusion onto a palette, on the stored 8-bit pixels.
#pragma once

#include "color/color.h"
#include "raster/raster.h"

namespace blockfit {

// Replaces every pixel of rect with its closest palette entry, spreading the
// difference over the right, below-left, below and below-right neighbours
// (7, 3, 5 and 1 sixteenths), each share clamped and stored at once.
void ditherToPalette(Raster& raster, const Palette& palette, const Rect& rect);

} // namespace blockfit
