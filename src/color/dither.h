// Floyd-Steinberg error diffusion onto a palette, on the stored 8-bit pixels.
#pragma once

#include <cstdint>

#include "color/color.h"
#include "raster/raster.h"

namespace blockfit {

// Replaces every pixel of rect with its closest palette entry, spreading the
// difference over the right, below-left, below and below-right neighbours
// (7, 3, 5 and 1 sixteenths), each share clamped and stored at once.
// Neighbours are looked for in the whole Raster, so those just past rect's
// right and bottom edges keep the shares they were given.
void ditherToPalette(Raster& raster, const Palette& palette, const Rect& rect);

// The share that one neighbour receives of a channel's error: a sixteenth of
// fraction(pixel) - fraction(entry) rounded to single precision, times
// weight in single precision.
float diffusionShare(uint8_t pixel, uint8_t entry, int32_t weight);

// What storing fraction(n) + share (widened to double, clamped to [0, 1])
// at the nearest channel value gives.
uint8_t storeShare(uint8_t n, float share);

// The same move as a whole number of channel steps: for every 8-bit pixel,
// entry and n and each weight of 1, 3, 5 and 7, storeShare(n, share) equals
// n + diffusionStep(...) clamped to 0..255 (no sum lands close enough to a
// half for n to matter), which lets the pass work in whole numbers.
int32_t diffusionStep(uint8_t pixel, uint8_t entry, int32_t weight);

} // namespace blockfit
