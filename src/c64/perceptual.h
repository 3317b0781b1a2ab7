// Colors as a person sees them: sRGB decoded to linear light, where mixing
// neighbouring pixels works as the eye mixes them, and CIELAB (D65), where
// distances follow perceived difference. Every error that the C64
// conversion weighs is a distance in CIELAB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/color.h"
#include "base/srgb.h"

namespace blockfit {

struct Linear {
    float r = 0, g = 0, b = 0; // 0 to 1
};

struct Lab {
    float l = 0, a = 0, b = 0;
};

Linear linearFrom(Color color);

namespace perceptual_detail {
// The CIELAB curve read from a table between whole steps: the conversion
// runs some million times a picture, and a cube root costs more than all
// the rest. Linear interpolation at this step is within 1e-5 of the curve,
// some thousandth of a CIELAB unit. Past the table's end (only out-of-range
// input) the curve is computed. Inline, so that the conversion's loops keep
// their colors in registers.
inline constexpr int kCurveSteps = 4096;
inline constexpr float kCurveEnd = 1.125f; // z of the sRGB colors reaches 1.0 after the white point
extern const std::array<float, kCurveSteps + 2> kCurve;
float exactCurve(float t);

inline float labCurve(float t) {
    const float at = t * (kCurveSteps / kCurveEnd);
    if (!(at >= 0.0f && at < float(kCurveSteps))) [[unlikely]]
        return exactCurve(t);
    const int i = int(at);
    const float f = at - float(i);
    return kCurve[size_t(i)] + f * (kCurve[size_t(i) + 1] - kCurve[size_t(i)]);
}
} // namespace perceptual_detail

// sRGB's primaries in CIE XYZ (IEC 61966-2-1), a row for each of X, Y and
// Z, and the D65 white point's X and Z (its Y is 1), which CIELAB divides by.
inline constexpr float kXyzFromLinear[3][3] = {
    {0.4124564f, 0.3575761f, 0.1804375f},
    {0.2126729f, 0.7151522f, 0.0721750f},
    {0.0193339f, 0.1191920f, 0.9503041f},
};
inline constexpr float kWhiteX = 0.95047f, kWhiteZ = 1.08883f;

// A linear color in CIE XYZ relative to the D65 white.
struct Xyz {
    float x = 0, y = 0, z = 0;
};

inline float xyzRow(int row, Linear c) {
    const float* k = kXyzFromLinear[row];
    return k[0] * c.r + k[1] * c.g + k[2] * c.b;
}

inline Xyz xyzFrom(Linear c) { return Xyz{xyzRow(0, c) / kWhiteX, xyzRow(1, c), xyzRow(2, c) / kWhiteZ}; }

inline Lab labFrom(Linear c) {
    using perceptual_detail::labCurve;
    const Xyz t = xyzFrom(c);
    const float fx = labCurve(t.x), fy = labCurve(t.y), fz = labCurve(t.z);
    return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

inline Lab labFrom(Color color) { return labFrom(linearFrom(color)); }

// labFrom of count colors, four at once where SSE2 is compiled in; the same
// bits as one at a time.
void labFrom(const Linear* colors, Lab* out, int count);

// Squared CIE76 difference.
inline float labDistance(Lab x, Lab y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// CIEDE2000 difference (kL = kC = kH = 1), as Sharma, Wu and Dalal write it
// out ("The CIEDE2000 color-difference formula: implementation notes,
// supplementary test data, and mathematical observations", Color Research
// and Application 30(1), 2005). Slower than labDistance by far: for the
// few colors that name a tone, as text's ink.
float ciede2000(Lab x, Lab y);

} // namespace blockfit
