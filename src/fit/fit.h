// Fitting a picture to the 320x200 C64 screen: the size it is resized to
// (fit/resize.h does the resize), the window and the crop.
#pragma once

#include <cstdint>

#include "base/raster.h"

namespace blockfit {

inline constexpr int32_t kScreenWidth = 320;
inline constexpr int32_t kScreenHeight = 200;

// Where the crop window is anchored.
enum class Gravity { North = 0, South = 1, Center = 2 };

// The height of a width x height picture scaled to 320 wide, divided in
// single precision: 320 x 150 gives 149. 0 when width or height is 0; a
// height beyond int32 saturates to INT32_MAX.
int32_t scaledHeight(int32_t width, int32_t height);

// The 320x200 window in a width x height picture under gravity.
Rect cropRect(int32_t width, int32_t height, Gravity gravity);

// A new Raster of rect's size holding what rect covers of raster, pixel for
// pixel; what lies outside raster stays transparent black. A half-pixel
// origin is rounded down. An empty raster or rect gives an empty Raster.
// Throws std::bad_alloc when the memory cannot be had.
Raster cropImage(const Raster& raster, const Rect& rect);

// Each pixel twice across: a picture drawn in multicolor's wide pixels,
// shown in the square ones of hires. Throws std::bad_alloc when the memory
// cannot be had.
Raster doubleWidth(const Raster& raster);

// Each horizontal pair as one pixel: a picture of square pixels shown in
// multicolor's wide ones. The two are averaged in linear light unless they
// are equal. A picture of at most 16 colors (pixel art, a screenshot of the
// machine) is drawn in its own colors instead: a pair takes the one of its
// two pixels that the row around it holds fewer of, so that a line one pixel
// wide stays, and no color appears that the picture does not have. An odd
// last column is dropped. Throws std::bad_alloc when the memory cannot be
// had.
Raster halveWidth(const Raster& raster);

} // namespace blockfit
