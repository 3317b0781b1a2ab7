#include "c64/perceptual.h"

#include <array>
#include <cmath>
#include <numbers>

#include "base/simd.h"

namespace blockfit {

namespace {

// The n-th root of a > 0 by Newton's method from above, where it falls
// monotonically to the root: a function the compiler can run, so that the
// table below is made at build time and a run that only decodes never
// touches the maths library's pages for it.
constexpr double rootOf(double a, int n) {
    double y = a > 1.0 ? a : 1.0;
    for (int i = 0; i < 400; ++i) {
        double power = 1.0; // y^(n-1)
        for (int k = 1; k < n; ++k)
            power *= y;
        const double next = y - (power * y - a) / (n * power);
        if (!(next < y))
            break;
        y = next;
    }
    return y;
}

constexpr double curveOf(double t) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    return t > kEpsilon ? rootOf(t, 3) : (kKappa * t + 16.0) / 116.0;
}

double exactCurveOf(double t) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

} // namespace

Linear linearFrom(Color color) {
    return Linear{linearFromChannel(color.r), linearFromChannel(color.g), linearFromChannel(color.b)};
}

namespace perceptual_detail {

float exactCurve(float t) { return float(exactCurveOf(t)); }

namespace {
constexpr std::array<float, kCurveSteps + 2> makeCurveTable() {
    std::array<float, kCurveSteps + 2> table{};
    for (int i = 0; i <= kCurveSteps + 1; ++i)
        table[size_t(i)] = float(curveOf(double(i) * kCurveEnd / kCurveSteps));
    return table;
}
} // namespace

constinit const std::array<float, kCurveSteps + 2> kCurve = makeCurveTable();

} // namespace perceptual_detail

void labFrom(const Linear* colors, Lab* out, int count) {
    int i = 0;
#if BLOCKFIT_SSE2
    using perceptual_detail::kCurve;
    using perceptual_detail::kCurveEnd;
    using perceptual_detail::kCurveSteps;
    const __m128 scaleToTable = _mm_set1_ps(kCurveSteps / kCurveEnd), last = _mm_set1_ps(float(kCurveSteps));
    // The same arithmetic as labFrom, in the same order, four colors a lane.
    auto curve = [&](__m128 t, float* result) {
        const __m128 at = _mm_mul_ps(t, scaleToTable);
        const __m128i index = _mm_cvttps_epi32(at);
        const __m128 f = _mm_sub_ps(at, _mm_cvtepi32_ps(index));
        alignas(16) int32_t k[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
        const __m128 lo = _mm_setr_ps(kCurve[size_t(k[0])], kCurve[size_t(k[1])], kCurve[size_t(k[2])],
                                      kCurve[size_t(k[3])]);
        const __m128 hi = _mm_setr_ps(kCurve[size_t(k[0]) + 1], kCurve[size_t(k[1]) + 1], kCurve[size_t(k[2]) + 1],
                                      kCurve[size_t(k[3]) + 1]);
        _mm_storeu_ps(result, _mm_add_ps(lo, _mm_mul_ps(f, _mm_sub_ps(hi, lo))));
    };
    for (; i + 4 <= count; i += 4) {
        const Linear* c = colors + i;
        const __m128 r = _mm_setr_ps(c[0].r, c[1].r, c[2].r, c[3].r);
        const __m128 g = _mm_setr_ps(c[0].g, c[1].g, c[2].g, c[3].g);
        const __m128 b = _mm_setr_ps(c[0].b, c[1].b, c[2].b, c[3].b);
        auto row = [&](float kr, float kg, float kb) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(kr), r), _mm_mul_ps(_mm_set1_ps(kg), g)),
                              _mm_mul_ps(_mm_set1_ps(kb), b));
        };
        const auto& k = kXyzFromLinear;
        const __m128 x = _mm_div_ps(row(k[0][0], k[0][1], k[0][2]), _mm_set1_ps(kWhiteX));
        const __m128 y = row(k[1][0], k[1][1], k[1][2]);
        const __m128 z = _mm_div_ps(row(k[2][0], k[2][1], k[2][2]), _mm_set1_ps(kWhiteZ));
        // Off the table (only out-of-range colors): one at a time.
        const __m128 zero = _mm_setzero_ps();
        auto inside = [&](__m128 t) {
            const __m128 at = _mm_mul_ps(t, scaleToTable);
            return _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(at, zero), _mm_cmplt_ps(at, last)));
        };
        if ((inside(x) & inside(y) & inside(z)) != 15) {
            for (int j = 0; j < 4; ++j)
                out[i + j] = labFrom(c[j]);
            continue;
        }
        alignas(16) float fx[4], fy[4], fz[4];
        curve(x, fx);
        curve(y, fy);
        curve(z, fz);
        for (int j = 0; j < 4; ++j)
            out[i + j] = Lab{116.0f * fy[j] - 16.0f, 500.0f * (fx[j] - fy[j]), 200.0f * (fy[j] - fz[j])};
    }
#endif
    for (; i < count; ++i)
        out[i] = labFrom(colors[i]);
}

float ciede2000(Lab x, Lab y) {
    constexpr double kPi = std::numbers::pi, kDegree = kPi / 180, k25To7 = 6103515625.0; // 25^7
    const double c7 = std::pow((std::hypot(double(x.a), double(x.b)) + std::hypot(double(y.a), double(y.b))) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + k25To7)));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double c1 = std::hypot(a1, double(x.b)), c2 = std::hypot(a2, double(y.b));
    // Hue angles in degrees, 0 to 360; 0 where the chroma is 0.
    auto hueOf = [](double b, double a) {
        const double h = std::atan2(b, a) / kDegree;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hueOf(x.b, a1), h2 = hueOf(y.b, a2);
    const bool grey = c1 * c2 == 0;
    double dh = h2 - h1;
    if (dh > 180)
        dh -= 360;
    else if (dh < -180)
        dh += 360;
    if (grey)
        dh = 0;
    const double dL = double(y.l) - double(x.l), dC = c2 - c1;
    const double dH = 2 * std::sqrt(c1 * c2) * std::sin(dh * kDegree / 2);
    const double lBar = (double(x.l) + double(y.l)) / 2, cBar = (c1 + c2) / 2;
    // Hues 180 degrees apart (the paper's pair 14) take the first branch,
    // where atan2 may miss by a rounding step.
    double hBar = h1 + h2;
    if (!grey)
        hBar = std::abs(h1 - h2) <= 180 + 1e-9 ? hBar / 2 : (hBar < 360 ? (hBar + 360) / 2 : (hBar - 360) / 2);
    const double t = 1 - 0.17 * std::cos((hBar - 30) * kDegree) + 0.24 * std::cos(2 * hBar * kDegree) +
                     0.32 * std::cos((3 * hBar + 6) * kDegree) - 0.20 * std::cos((4 * hBar - 63) * kDegree);
    const double theta = 30 * std::exp(-((hBar - 275) / 25) * ((hBar - 275) / 25));
    const double cBar7 = std::pow(cBar, 7);
    const double rC = 2 * std::sqrt(cBar7 / (cBar7 + k25To7));
    const double sL = 1 + 0.015 * (lBar - 50) * (lBar - 50) / std::sqrt(20 + (lBar - 50) * (lBar - 50));
    const double sC = 1 + 0.045 * cBar, sH = 1 + 0.015 * cBar * t;
    const double rT = -std::sin(2 * theta * kDegree) * rC;
    const double l = dL / sL, c = dC / sC, h = dH / sH;
    return float(std::sqrt(l * l + c * c + h * h + rT * c * h));
}

} // namespace blockfit
