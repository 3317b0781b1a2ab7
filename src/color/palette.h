// The C64 palette and the one nearest-color rule that every color stage uses.
#pragma once

#include "color/color.h"
#include "raster/raster.h"

namespace blockfit {

// The 16 C64 colors in the order of their color numbers 0 to 15. Every
// channel is 17 * k for a whole k, every entry is opaque.
Palette makeC64Palette();

// Squared distance over red, green and blue (alpha takes no part), exact for
// 8-bit channels: at most 3 * 255^2 = 195075.
float colorDistance(Color a, Color b);

// The entry of palette nearest to color; the earlier entry wins ties. Starts
// from white at distance 195075, so an empty palette, or one whose every
// entry is that far, gives white.
Color closestColor(Color color, const Palette& palette);

// Replaces every pixel of rect inside the Raster with its closest entry.
void matchToPalette(Raster& raster, const Palette& palette, const Rect& rect);

} // namespace blockfit
