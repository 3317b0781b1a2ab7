#include "color/color.h"

#include <cmath>

namespace blockfit {

uint8_t channelFromFraction(double f) {
    // NaN and anything below 0 go to 0, anything above 1 to 255.
    if (!(f > 0.0))
        return 0;
    if (f >= 1.0)
        return 255;
    return uint8_t(std::lround(f * 255.0));
}

Color colorFromFractions(double r, double g, double b, double a) {
    return Color{channelFromFraction(r), channelFromFraction(g), channelFromFraction(b),
                 channelFromFraction(a)};
}

} // namespace blockfit
