#include "color/dither.h"

#include "color/palette.h"

namespace blockfit {

void ditherToPalette(Raster& raster, const Palette& palette, const Rect& rect) {
    // Not yet diffusing: plain nearest color until the error pass lands.
    matchToPalette(raster, palette, rect);
}

} // namespace blockfit
