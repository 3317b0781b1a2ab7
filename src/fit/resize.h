// Resizing a picture: area averaging when reducing, bilinear when
// enlarging, in premultiplied alpha, in bands over a few threads.
#pragma once

#include <cstdint>

#include "base/raster.h"

namespace blockfit {

// The whole of raster scaled into a new width x height Raster (each size
// truncated towards zero): area averaged when reducing, bilinear when
// enlarging, in premultiplied alpha; the same size gives the pixels unchanged.
// An empty raster or a size below one pixel gives an empty Raster. Throws
// std::bad_alloc when the memory cannot be had or the size is beyond a
// Raster.
Raster resizeImage(const Raster& raster, double width, double height);

// Rows rows (clipped to the target's) of what resizeImage gives, as a Raster
// of their own: the same pixels, from only the source rows that
// resizeSourceRows names for them; the others are never read.
Raster resizeRows(const Raster& raster, double width, double height, Span rows);

// The rows of a width x height picture that resizing it to targetWidth x
// targetHeight reads for target rows rows; empty when there is nothing to
// draw.
Span resizeSourceRows(int32_t width, int32_t height, double targetWidth, double targetHeight, Span rows);

// A requested size truncated towards zero; 0 for nothing at all (NaN,
// negative, below one pixel), -1 for more than a Raster can have. The crop
// takes its window's size the same way.
inline int64_t requestedSize(double size) {
    if (!(size >= 1.0))
        return 0;
    if (size >= 2147483648.0)
        return -1;
    return int64_t(size);
}

} // namespace blockfit
