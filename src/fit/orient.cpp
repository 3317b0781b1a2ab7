#include "fit/orient.h"

#include <new>

#include <cassert>
#include <cstring>

namespace blockfit {

Raster orientRaster(const Raster& stored, int orientation) {
    std::optional<Raster> shown;
    if (orientation < 2 || orientation > 8) {
        shown = copyRaster(stored);
        if (!shown)
            throw std::bad_alloc();
        return std::move(*shown);
    }
    const int32_t w = stored.width, h = stored.height;
    const bool swap = swapsAxes(orientation);
    shown = allocRaster(swap ? h : w, swap ? w : h);
    if (!shown)
        throw std::bad_alloc();
    if (stored.empty())
        return std::move(*shown);
    // For each shown pixel (x, y), the stored pixel it comes from.
    for (int32_t y = 0; y < shown->height; ++y) {
        uint32_t* out = reinterpret_cast<uint32_t*>(shown->row(y));
        for (int32_t x = 0; x < shown->width; ++x) {
            int32_t sx = 0, sy = 0;
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            assert(sx >= 0 && sx < w && sy >= 0 && sy < h);
            std::memcpy(&out[x], stored.row(sy) + size_t(sx) * 4, 4);
        }
    }
    return std::move(*shown);
}

} // namespace blockfit
