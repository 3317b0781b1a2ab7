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

double exactCurveOf(double t) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

} // namespace

float linearFromChannel(uint8_t channel) { return kLinear[channel]; }

Linear linearFrom(Color color) { return Linear{kLinear[color.r], kLinear[color.g], kLinear[color.b]}; }

namespace perceptual_detail {

float exactCurve(float t) { return float(exactCurveOf(t)); }

namespace {
std::array<float, kCurveSteps + 2> makeCurveTable() {
    std::array<float, kCurveSteps + 2> table{};
    for (int i = 0; i <= kCurveSteps + 1; ++i)
        table[size_t(i)] = float(exactCurveOf(double(i) * kCurveEnd / kCurveSteps));
    return table;
}
} // namespace

const std::array<float, kCurveSteps + 2> kCurve = makeCurveTable();

} // namespace perceptual_detail

} // namespace blockfit
