// The run: options, input, the stages in their order, the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/io.h"
#include "cli/options.h"
#include "raster/raster.h"

namespace blockfit {

// Runs the whole program and gives its exit status.
int runDriver(int argc, char** argv);

// The stages between reading and writing: decode, resize and crop as the
// options ask, match or dither to the C64 palette, limit the colors of every
// cell. Progress lines go to out at the options' verbosity. input is
// released once decoded. Gives 0 with the result in raster, or 1 after an
// "Error: " line on out: no picture, a picture too large for memoryBudget
// (when not given, the memory the machine has left), or a resize that
// leaves no rows. Throws std::bad_alloc when memory runs out all the same.
int convertPicture(InputBytes& input, const Options& options, Raster& raster, std::FILE* out,
                   std::optional<size_t> memoryBudget);

} // namespace blockfit
