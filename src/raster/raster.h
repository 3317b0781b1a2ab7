// The working picture: 8-bit RGBA pixels, straight alpha, in one contiguous
// buffer of rows from the top, and the Rects that stages work over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "color/color.h"

namespace blockfit {

// x, y, width and height in pixel units of a Raster, origin top-left.
// Visiting a Rect starts at x and y truncated towards zero and runs while
// the coordinate is less than x + width (or y + height) as real numbers;
// pixels outside the Raster are skipped.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A half-open run [begin, end) of whole coordinates inside [0, limit).
struct Span {
    int32_t begin = 0, end = 0;
    bool empty() const { return begin >= end; }
};

// The coordinates that a visit of [start, start + length) reaches, clipped to
// [0, limit).
Span rectSpan(double start, double length, int32_t limit);

struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using PixelBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    PixelBuffer pixels; // width * height * 4 bytes, RGBA

    bool empty() const { return width <= 0 || height <= 0; }
    size_t stride() const { return size_t(width) * 4; }
    uint8_t* row(int32_t y) { return pixels.get() + size_t(y) * stride(); }
    const uint8_t* row(int32_t y) const { return pixels.get() + size_t(y) * stride(); }
};

// Bytes that a width x height Raster needs, or SIZE_MAX when that does not
// fit in memory's address range at all.
size_t rasterBytes(int64_t width, int64_t height);

// A Raster of every channel 0 (transparent black). nullopt when the memory
// cannot be had or the size is negative.
std::optional<Raster> newRaster(int32_t width, int32_t height);

// Like newRaster, but the pixels are left as they come: for decoders that
// write every pixel anyway, so that untouched pages of a huge claimed size
// are never faulted in.
std::optional<Raster> allocRaster(int32_t width, int32_t height);

// The pixel at (x, y), or nullopt outside the Raster.
std::optional<Color> colorAt(const Raster& raster, int64_t x, int64_t y);

// Stores the four channels at (x, y); outside the Raster nothing is stored.
void setColorAt(Raster& raster, Color color, int64_t x, int64_t y);

// A deep copy; nullopt when the memory cannot be had.
std::optional<Raster> copyRaster(const Raster& raster);

} // namespace blockfit
