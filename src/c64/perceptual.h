// Colors as a person sees them: sRGB decoded to linear light, where mixing
// neighbouring pixels works as the eye mixes them, and CIELAB (D65), where
// distances follow perceived difference. Every error that the C64
// conversion weighs is a distance in CIELAB.
#pragma once

#include <cstdint>

#include "base/color.h"

namespace blockfit {

struct Linear {
    float r = 0, g = 0, b = 0; // 0 to 1
};

struct Lab {
    float l = 0, a = 0, b = 0;
};

// An 8-bit sRGB channel in linear light, by the sRGB transfer curve.
float linearFromChannel(uint8_t channel);

Linear linearFrom(Color color);

Lab labFrom(Linear color);

inline Lab labFrom(Color color) { return labFrom(linearFrom(color)); }

// Squared CIE76 difference.
inline float labDistance(Lab x, Lab y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

} // namespace blockfit
