// The C64 palette and the one nearest-color rule that every color stage uses.
#pragma once

#include <cstdint>
#include <span>

#include "base/color.h"
#include "base/raster.h"

namespace blockfit {

// C64 color number 1, the rule's fallback.
inline constexpr uint8_t kC64White = 1;

// The entry of palette, a list of C64 color numbers, nearest to the C64 color
// number color; the earlier entry wins ties. Starts from white at distance
// 195075, so an empty palette, or one whose every entry is that far (black
// alone, for white), gives white.
uint8_t closestColor(uint8_t color, std::span<const uint8_t> palette);

// Each pixel's closest C64 color: the number of the entry nearest to it, the
// lower number winning ties, alpha taking no part. The Raster is used up:
// the rows of a large one are given back as they are done. Throws
// std::bad_alloc when the plane cannot be had.
C64Plane matchToPalette(Raster raster);

} // namespace blockfit
