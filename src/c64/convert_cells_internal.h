// The cell search: the colors each cell may use, tried by a quick estimate
// of the error they leave (convert_cells.cpp), and in multicolor the
// background that the whole screen shares.
#pragma once

#include <cstdint>
#include <vector>

#include "c64/convert_internal.h"
#include "c64/convert_screen_internal.h"

namespace blockfit::c64 {

// One background searched in full, with each cell's candidates for it (at
// most tuning.candidates, cheapest by the quick estimate first; kCells of
// them, in reading order).
struct BackgroundTrial {
    uint8_t background = 0;
    double estimate = 0; // the cells' least estimates, summed over the screen
    std::vector<std::vector<Candidate>> candidates;
};

// The cell search; fills in s.blurred. Returns the backgrounds searched,
// least estimate first: in hires one (0), in multicolor options' forced one
// or the tuning.backgrounds best by a greedy estimate over the screen.
std::vector<BackgroundTrial> chooseCells(Screen& s, const C64Options& options, const C64Tuning& tuning);

} // namespace blockfit::c64
