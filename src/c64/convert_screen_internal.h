// What the units of the C64 conversion share: the picture in the spaces the
// conversion works in, a cell's color sets, and the eye's blur that every
// cell's error is measured after. convert.cpp tells the whole algorithm.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/raster.h"
#include "base/workers.h"
#include "c64/bitmap.h"
#include "c64/palette.h"
#include "c64/perceptual.h"

namespace blockfit::c64 {

constexpr int32_t kRows = kBitmapRows;
constexpr int kCellHeight = kRowsPerCell;
constexpr int kMaxCellPixels = 64;
constexpr int kPairs = 16 * 16;

// The colors of one cell: hires up to 2, multicolor the background first
// and up to 3 more. Repeats are allowed and change nothing.
struct ColorSet {
    std::array<uint8_t, 4> colors{};
    int count = 0;
};

struct Candidate {
    ColorSet set;
    float cost = 0;
    // The cell is drawn with this set alone: no neighbour's set is tried
    // beside it (a cell of two tones, convert_cells.cpp's twoToneSet).
    bool sole = false;
};

// The picture in the two spaces the conversion works in, with the palette.
struct Screen {
    bool hires = true;
    int32_t width = 0;
    int cellWidth = 8;
    int cellPixels = 64;
    std::vector<Linear> linear; // per pixel
    std::vector<Lab> lab;
    std::vector<Lab> blurred; // per pixel, blurred within its own cell
    std::array<Linear, 16> paletteLinear{};
    std::array<Lab, 16> paletteLab{};
    std::array<int, 16> order{}; // color numbers by lightness, darkest first
    float opposedCharge = 0;     // C64Tuning's, for patternCharge
};

inline Linear add(Linear a, Linear b) { return Linear{a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Linear sub(Linear a, Linear b) { return Linear{a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Linear scale(Linear a, float s) { return Linear{a.r * s, a.g * s, a.b * s}; }
inline float dot(Linear a, Linear b) { return a.r * b.r + a.g * b.g + a.b * b.b; }
inline float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The space every error is measured in: CIELAB with its chroma compressed
// and its lightness weighed up, so that a Euclidean distance there follows
// what a person sees. The eye's tolerance for a chroma or hue difference
// grows with the chroma: CIE94 and CIEDE2000 divide a hue difference by
// S_H = 1 + 0.015 C and a chroma difference by S_C = 1 + 0.045 C. Chroma C
// becomes C / (1 + 0.015 C): hue differences there are those divided by
// S_H, and chroma differences those divided by (1 + 0.015 C)^2, within 12%
// of S_C up to the palette's chroma. So a red beyond the palette is
// matched by its lightness and hue more than by a chroma no mix reaches,
// while greys keep their full chroma weight and show a hue-carrying dot as
// the error it is. (A logarithmic compression, as DIN99's, measured the
// same on the bench and costs a logarithm a pixel.) Lightness differences
// count kLightWeight times (measured: 1.2 of 1, 1.2, 1.5).
inline constexpr float kHueTolerance = 0.015f;
inline constexpr float kLightWeight = 1.2f;

inline Lab eyeFrom(Lab c) {
    const float k = 1.0f / (1.0f + kHueTolerance * std::sqrt(c.a * c.a + c.b * c.b));
    return Lab{kLightWeight * c.l, k * c.a, k * c.b};
}
inline Lab eyeFrom(Linear c) { return eyeFrom(labFrom(c)); }
inline void eyeFrom(const Linear* colors, Lab* out, int count) {
    labFrom(colors, out, count);
    for (int i = 0; i < count; ++i)
        out[i] = eyeFrom(out[i]);
}

// What a pattern mixing colors x and y (in eyeFrom's space) is charged,
// beside the distance of their mix: noise of their squared distance, and
// opposed times how far their hues point apart (the negative dot product
// of their chroma), so that no soft color is mixed from complementary
// colors: a brown and blue checker for a dark blue sky, an orange and
// cyan one for skin. Its mean may match, but the eye sees the two hues.
// The refinement keeps to the same rule when it re-chooses a cell's colors.
inline float opposedHues(Lab x, Lab y) { return std::max(0.0f, -(x.a * y.a + x.b * y.b)); }
inline float patternCharge(Lab x, Lab y, float noise, float opposed) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return noise * (dl * dl + da * da + db * db + opposed * opposedHues(x, y));
}

// What a cell looks like from a few screen widths: its linear colors
// blurred within the cell (edges repeated) and given in eyeFrom's space,
// the lightness after a Gaussian of kSeenLightSigma screen pixels and the
// chroma after one of kSeenChromaSigma. The eye resolves lightness far
// finer than chroma: in S-CIELAB (Zhang & Wandell 1997) the narrowest
// lightness lobe, exp(-r^2 / s^2) with s = 0.05 degrees, is a sigma of
// 0.53 screen pixels at 15 pixels a degree (a 320-pixel screen from 2.3
// screen widths); the chroma lobes span 0.07 and 0.8 degrees, wider than
// a cell, which a sigma of 3 pixels stands in for within it (measured on
// the bench against 0.8 and 2). Multicolor's lightness is blurred by 0.8:
// judged as finely, a pattern of two greys looks worse than one that mixes
// a third, brown color into a grey.
inline constexpr float kSeenLightSigma = 0.55f;
inline constexpr float kSeenLightSigmaWide = 0.8f;
inline constexpr float kSeenChromaSigma = 3.0f;
void blurCell(const Linear* in, int cellWidth, Lab* out);

// A cell's pixels gathered from the screen's rows.
template <typename T>
void gatherCell(const std::vector<T>& plane, const Screen& s, int cx, int cy, T* out) {
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < s.cellWidth; ++x)
            out[y * s.cellWidth + x] =
                plane[size_t(cy * kCellHeight + y) * size_t(s.width) + size_t(cx * s.cellWidth + x)];
}

// Choosing a cell's colors costs some hundred times what a pixel of a
// plain stage does, so splitting the cells among threads is worth it on a
// single screen: the work of a screen pixel, in pixels of a plain stage.
constexpr uint64_t kCellWork = 64;

// Runs fn(cy) for every row of cells, the rows split among a few threads.

template <typename Fn>
inline void forEachCellRow(const Fn& fn) {
    const int workers = workerCount(uint64_t(kHiresWidth) * kRows * kCellWork);
    runWorkers(workers, [&](int w) {
        const Span rows = bandOf(Span{0, kCellRows}, w, workers);
        for (int cy = rows.begin; cy < rows.end; ++cy)
            fn(cy);
    });
}

// The picture (hires 320 x 200, multicolor 160 x 200 wide pixels) in linear
// light and eyeFrom's space, with the palette; blurred is left for the cell
// search.
Screen makeScreen(const Raster& raster, bool hires, C64Palette palette, float opposedCharge);

// How far a dithered cell is from the picture as a person sees both: the
// sum of the differences after blurCell.
float seenError(const Screen& s, int cx, int cy, const uint8_t* numbers);

} // namespace blockfit::c64
