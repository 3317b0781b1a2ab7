// The refinement's tuning and test hooks, for tests and benchmarks; the
// program uses the defaults.
#pragma once

#include "c64/refine.h"

namespace blockfit {

struct RefineTuning {
    // Passes over the screen at most; refinement stops sooner once a pass
    // changes no pixel.
    int passes = 5;
    // The first passes that also try other colors for each cell.
    int rechoosePasses = 4;
    // The viewing distances the error is measured at, in screen pixels per
    // degree of the eye's view. 0 leaves one out.
    float nearPpd = 15.0f;
    float farPpd = 30.0f;
    // How much the far distance counts beside the near one. In multicolor
    // the fine light's weight in greys (refine.cpp's kFineLightRedGreen)
    // favours the near distance; 1.25 gives the far one back what it lost.
    // Measured on the bench with that weight, medians over the best peer at
    // 30 pixels a degree 0.790 -> 0.789, and on held-out photos the worst, a
    // flat-shaded render, 1.012 -> 1.005; at 15 the medians moved by 0.002
    // or less. In hires it cost the held-out photos 0.845 -> 0.848 at 15.
    float farWeightHires = 1.0f;
    float farWeightMulticolor = 1.25f;
    // How far the eye's filter reaches, in screen pixels: a change is
    // weighed over the pixels within this many of it, rows and columns.
    int reach = 7;
    // How much more a fine pattern of light and dark counts at the near
    // distance, for the red-green that S-CIELAB sees in it. Measured on the
    // bench's photos: in hires 1.5 brings the near score down by 3% for 2%
    // at the far one. In multicolor, with each channel weighed by its own
    // slope (refine.cpp's kOwnSlopeShare), 1 brings the worst photo at the
    // near distance (a grey one, mixed from black and light grey) from
    // 1.020 to 1.000 of the best peer and the worst at the far one from
    // 0.968 to 0.952, for 0.001 and 0.002 on the medians.
    float fineLightHires = 1.5f;
    float fineLightMulticolor = 1.0f;
    // Whether a trial may also swap two neighbouring pixels of a cell.
    bool swaps = true;
    // The threads used: 0 as many as are worth it.
    int workers = 0;
};

void refinePixels(const RefineInput& input, const RefineTuning& tuning, C64Plane& numbers);

// refineError with a tuning's viewing distances and reach.
double refineError(const RefineInput& input, const RefineTuning& tuning, const C64Plane& numbers);

} // namespace blockfit
