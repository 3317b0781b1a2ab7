#include "c64/perceptual.h"

#include <array>
#include <cmath>

namespace blockfit {

namespace {

std::array<float, 256> makeLinearTable() {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        table[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return table;
}

const std::array<float, 256> kLinear = makeLinearTable();

float labCurve(float t) {
    constexpr float kEpsilon = 216.0f / 24389.0f, kKappa = 24389.0f / 27.0f;
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0f) / 116.0f;
}

} // namespace

float linearFromChannel(uint8_t channel) { return kLinear[channel]; }

Linear linearFrom(Color color) { return Linear{kLinear[color.r], kLinear[color.g], kLinear[color.b]}; }

Lab labFrom(Linear c) {
    // sRGB primaries to XYZ, divided by the D65 white point.
    const float x = (0.4124564f * c.r + 0.3575761f * c.g + 0.1804375f * c.b) / 0.95047f;
    const float y = 0.2126729f * c.r + 0.7151522f * c.g + 0.0721750f * c.b;
    const float z = (0.0193339f * c.r + 0.1191920f * c.g + 0.9503041f * c.b) / 1.08883f;
    const float fx = labCurve(x), fy = labCurve(y), fz = labCurve(z);
    return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

} // namespace blockfit
