// The dithering's pass, and the arithmetic of one share of the error:
// written out with fractions as the diffusion is defined, and the whole-step
// form the pass uses in its place. The dithering's tests prove they agree.
#pragma once

#include <cstdint>

#include "base/color.h"
#include "base/raster.h"

namespace blockfit {

// The pass of ditherToPalette: writes every pixel's number into plane, of
// the raster's size, and leaves in the raster each pixel as it stood when it
// was visited, every share it received included (the visited pixel is not
// stored back, as nothing reads it again), except in rows given back on the
// way.
void diffuse(Raster& raster, C64Plane& plane);

// Stores a fraction in [0, 1] at 8-bit precision: the nearest channel value.
// Values outside the range are clamped.
uint8_t channelFromFraction(double f);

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
