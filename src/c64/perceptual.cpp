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

double exactCurve(double t) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

// The curve is read from a table between whole steps: the conversion runs
// some million times a picture, and a cube root costs more than all the
// rest. Linear interpolation at this step is within 1e-5 of the curve, some
// thousandth of a CIELAB unit. Past the table's end (only out-of-range input)
// the curve is computed.
constexpr int kCurveSteps = 4096;
constexpr float kCurveEnd = 1.125f; // z of the sRGB colors reaches 1.0 after the white point

std::array<float, kCurveSteps + 2> makeCurveTable() {
    std::array<float, kCurveSteps + 2> table{};
    for (int i = 0; i <= kCurveSteps + 1; ++i)
        table[size_t(i)] = float(exactCurve(double(i) * kCurveEnd / kCurveSteps));
    return table;
}

const std::array<float, kCurveSteps + 2> kCurve = makeCurveTable();

float labCurve(float t) {
    const float at = t * (kCurveSteps / kCurveEnd);
    if (!(at >= 0.0f && at < float(kCurveSteps)))
        return float(exactCurve(t));
    const int i = int(at);
    const float f = at - float(i);
    return kCurve[size_t(i)] + f * (kCurve[size_t(i) + 1] - kCurve[size_t(i)]);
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
