// The whole-picture resize, which the resize's tests and benchmarks call;
// the program asks for its rows through resizeRows.
#pragma once

#include "base/raster.h"
#include "fit/resize.h"

namespace blockfit {

// Every row of resizeRows: the whole of raster scaled to width x height.
Raster resizeImage(const Raster& raster, double width, double height);

} // namespace blockfit
