// The dithering: every cell's pixels drawn in one of its candidate color
// sets (convert_dither.cpp).
#pragma once

#include <vector>

#include "c64/convert_internal.h"
#include "c64/convert_screen_internal.h"
#include "c64/pack.h"

namespace blockfit::c64 {

// Dithers every cell with the best of its candidates, cell by cell in
// reading order so that error diffusion sees the error its neighbours
// handed on, into numbers. Error diffusion runs on at most workers threads
// (0: as many as are worth it).
void ditherCells(const Screen& s, const std::vector<std::vector<Candidate>>& candidates, C64Dither dither,
                 const C64Tuning& tuning, int workers, C64Plane& numbers);

} // namespace blockfit::c64
