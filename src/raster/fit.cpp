#include "raster/fit.h"

namespace blockfit {

int32_t scaledHeight(int32_t width, int32_t height) {
    if (width == 0 || height == 0)
        return 0;
    float ratio = float(width) / float(height);
    float q = 320.0f / ratio;
    return int32_t(q);
}

Rect cropRect(int32_t width, int32_t height, Gravity gravity) {
    switch (gravity) {
    case Gravity::North:
        return Rect{0, 0, 320, 200};
    case Gravity::South:
        return Rect{0, double(height) - 200.0, 320, 200};
    case Gravity::Center:
        break;
    }
    return Rect{(double(width) - 320.0) * 0.5, (double(height) - 200.0) * 0.5, 320, 200};
}

std::optional<Raster> resizeImage(const Raster& raster, double, double) {
    // Scaling is not in yet: the picture passes through at its own size.
    return copyRaster(raster);
}

std::optional<Raster> cropImage(const Raster& raster, const Rect&) {
    return copyRaster(raster);
}

} // namespace blockfit
