// Pixel refinement by direct binary search (Analoui and Allebach 1992):
// each pixel in turn tries the other colors its cell may use, and swaps with
// its neighbours in the cell, and keeps the change that lessens the error
// most, pass after pass until no change helps.
//
// The error is the one a person sees: the picture and the screen both pass
// through a model of the eye, and the difference is summed over the whole
// screen, across cell edges. The model follows S-CIELAB (Zhang and Wandell
// 1997): an opponent space, here the linear form of CIELAB (YyCxCz, Flohr,
// Kolpatzik, Balasubramanian, Carrara, Bouman and Allebach 1993), whose
// lightness channel the eye blurs little and whose two chroma channels it
// blurs some ten times wider, each by the paper's sum of Gaussians. The
// filtered difference is weighed per pixel as CIEDE2000 weighs a difference
// at the picture's local color: CIELAB's slopes there, less weight near
// black and white (S_L) and on chroma in saturated colors (S_C, S_H).
//
// A change of pixel p by d (in the opponent channels) changes the error by
// 2 d . A(p) + d^2 K(0), where K is the autocorrelation of the filter and A
// the screen's difference from the picture filtered by K. A is kept for the
// whole screen and moved by d K(. - p) on every change kept, so a trial
// costs a few products and a kept change one pass over K's window.
//
// (S-CIELAB's own opponent channels mix lightness into red-green and back,
// so that its error couples the channels: nine fields instead of three. On
// the bench's photos that was no closer to S-CIELAB's score, at 2.5 times
// the work; its main effect, on fine patterns of light and dark at the
// near distance, is kept by a fourth field, the fine light's.)
//
// The first passes also try other colors for each cell against the same
// fields (rechooseCell), within two rules: no color whose hue opposes the
// picture's there, as the cell search charges it, and where the cell's
// picture spans a wide lightness, as a thin line in a fill does, no set
// that reaches less dark or less light than the present one. The cells run
// as a wavefront over the rows, each starting once the row before it is
// past its window, so that any number of threads gives the result of one.
#include "c64/refine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <new>
#include <memory>
#include <numbers>
#include <utility>

#include "base/simd.h"
#include "base/workers.h"
#include "c64/convert_screen_internal.h"
#include "c64/refine_internal.h"

namespace blockfit {

namespace {

constexpr int32_t kRows = kBitmapRows;
constexpr int kCellHeight = kRowsPerCell;
// The three opponent channels, and in multicolor the fine light
// (makeKernel): the light-dark difference again, through its own kernel
// and weight.
constexpr int kOpponentChannels = 3;
constexpr int kFineLight = kOpponentChannels; // the fine light's, after them
constexpr int kChannels = kOpponentChannels + 1;

// Sweeps over a cell's pixels when a set of colors is tried.
constexpr int kSweeps = 2;

// Below this CIELAB chroma a cell's picture counts as grey: the palettes'
// greys have none, their other colors far more.
constexpr float kGreyChroma = 8.0f;

// A color joins a cell's set only if its hue points away from the
// picture's mean there by no more than this (c64::opposedHues, in the cell
// search's space, whose patternCharge charges the same): so the re-choice
// brings back no far mix the cell search avoided, as a brown among the
// blues of a dark sky or green speckle in a blue one. Measured on the
// bench: 300 costs hires and multicolor some 0.04 and 0.015 of the best
// peer's score at 30 pixels a degree (on two photos, a face before a blue
// wall and a sky, where the green speckle goes); 450 already lets a dark
// sky take brown. (Holding the new color to the same against the set's
// other colors too costs 0.1 there, for no change the eye prefers.)
constexpr float kOpposedTolerance = 300.0f;

// Where a cell's picture is more vivid than this CIELAB chroma, a color
// joins its set only if its hue lies within kVividHue degrees of the
// picture's there (in the cell search's space). A vivid orange beyond the
// palette is otherwise drawn as light red and green, whose mean is closer
// by the numbers but which shows as a green face on an orange fish.
// Measured on the bench: no cost to the medians (the worst hires photo at
// 15 pixels a degree 0.921 -> 0.925 of the best peer); a gate from chroma
// 45 or 30 costs up to 0.04 at 30 pixels a degree.
//
// In multicolor such a cell also takes no color whose hue opposes one it
// keeps, the background too (kOpposedTolerance): across an orange that
// turns yellow, light red and yellow already lie on either side of the
// picture's hue, and green beside the light red was strewn through the
// face as speckle. Measured: the fish's face has 56 green pixels, not 95,
// for 0.9011 -> 0.9004 of the best peer's score at 15 pixels a degree and
// 0.807 -> 0.803 at 30; a held-out orange, green-speckled over its lit
// half, is orange again, 0.903 -> 0.892 and 0.893 -> 0.834; nothing else
// moved by more than 0.003. In hires, whose cell search already charges a
// pair of opposed hues, the same cost a red apple and a graffiti wall 0.002
// for no change the eye sees.
constexpr float kVividChroma = 60.0f;
constexpr float kVividHue = 75.0f;
const float kVividHueCos = std::cos(kVividHue * std::numbers::pi_v<float> / 180.0f);

// Whether the hues of x and y (both of some chroma) lie within the angle
// whose cosine is cosine.
bool withinHue(Lab x, Lab y, float cosine) {
    const float dot = x.a * y.a + x.b * y.b;
    const float lengths = std::sqrt((x.a * x.a + x.b * x.b) * (y.a * y.a + y.b * y.b));
    return !(dot < cosine * lengths);
}

// Where a cell's picture spans more than this CIELAB lightness, as a thin
// dark line or a letter in a fill does, a new set of colors must reach as
// dark and as light as the cell's present one: a better mix of the fill
// must not cost the line.
constexpr float kKeptRange = 40.0f;

// How far each channel's weight goes from the slope of CIELAB's curve at Y
// alone toward its own channels' slopes (makeWeights). Measured on the
// bench: the whole way brings saturated reds and browns much closer (a
// coffee table brown, not pink) but puts green cells in a red apple and
// pales blue skies; half of it keeps the first and neither of the others.
// At 15 and 30 pixels a degree, over the best peer, the medians went from
// 0.911 and 0.790 to 0.882 and 0.760 in hires, and from 0.968 and 0.798
// to 0.922 and 0.785 in multicolor.
constexpr float kOwnSlopeShare = 0.5f;

// In multicolor the fine light's weight is at least kFineLightRedGreen
// times the red-green channel's (makeWeights). It is a red-green
// difference, which CIEDE2000 weighs by S_C: in full in a grey, where the
// lightness weight's S_L counts light and dark greys at half or less. In a
// saturated color, where S_C hides it, the light-dark weight, the larger
// there, is kept: the red-green weight alone there cost a cartoon fish's
// orange face 0.901 -> 0.910 of the best peer's score at 15 pixels a
// degree. Measured on the bench with RefineTuning's farWeightMulticolor,
// medians (and the worst) over the best peer at 15 and 30 pixels a degree:
// 0.901 (1.000, a grey photo) and 0.782 (0.947) -> 0.898 (0.992) and
// 0.789 (0.945); on held-out photos 0.889 (0.992) and 0.773 (1.001, a
// flat-shaded render) -> 0.881 (0.990) and 0.771 (1.005).
constexpr float kFineLightRedGreen = 1.5f;

// A flat area of the picture (each pixel within kFlatSpread of its eight
// neighbours in linear light, per channel: a step or two of 8-bit sRGB in
// the darks) whose color lies within kFlatReach of a color its cell already
// uses (CIELAB, CIE 1976) is drawn in that color alone and left so: a
// rendered background of sRGB 64 is drawn flat in the palette's grey of 74,
// not dotted with black to make up its few units of lightness, which the
// eye sees at once. Measured on held-out pictures: a flat-shaded render
// went from 1.28 to 0.98 of the best peer's score at 15 pixels a degree in
// hires (1.34 to 1.01 in multicolor); on the bench's photos, which have
// few flat areas, no median moved by more than 0.001.
//
// The area's color is then taken as exact: its difference from the picture
// counts as none, so that the pixels beside it are not dotted darker or
// lighter to make up those few units. The area also takes in the pixels of
// its tone along its edge, which are not flat themselves, their other
// neighbours being the edge's blend. The edge of such an area is otherwise
// followed, a pixel or two off, by a line of dots, as the dark grey
// background of a flat-shaded render was along its outline. Measured on
// that render (held out), over the best peer's score, without either, with
// the first and with both: 1.013 -> 1.002 -> 0.992 at 15 pixels a degree in
// multicolor and 0.995 -> 0.997 -> 1.001 at 30 (a dotted edge looks
// smoother from far off: the eye decides here), and in hires 0.988 -> 0.982
// -> 0.972 and 0.909 -> 0.916 -> 0.928; the bench's medians moved by 0.002
// or less.
constexpr float kFlatSpread = 0.003f;
constexpr float kFlatReach = 6.0f;

// In a cell of two tones (RefineInput::twoTone: text or a line on a flat
// fill), each pixel within kToneNear (CIELAB, CIE 1976) of one of the
// cell's two colors is drawn in it and left so; only the blends between
// them are refined. The error would otherwise dot a fill between two
// palette colors with the text's ink and move ink off the letters to make
// up the fill's tone, which the eye reads as broken letters.
constexpr float kToneNear = 12.0f;

// A flat area of the same tone as a two-tone cell's fill, as the empty part
// of a box of text is, is drawn in the color the fill was (where its cell
// uses that color): the rows of text would otherwise sit on flat strips in
// a dithered box. Fill and area must be exactly flat, of one 8-bit color
// (kFillSpread in linear light is less than a step of 8-bit sRGB anywhere
// on its curve), as a screenshot's are: kFlatSpread spans many steps in the
// darks, and a photo's shadow would be drawn in the black of a highlight's
// cell. The fills' tones are kept up to kMostFills. Measured on the bench:
// the screenshot's terminal is one black, where the rows of text sat on
// black strips in black dotted with dark grey, for 0.908 -> 0.866 of the
// best peer's score at 15 pixels a degree and 0.752 -> 0.814 at 30 (the
// eye decides here); no photo moves, on the bench or held out.
constexpr float kFillSpread = 0.0002f;
constexpr size_t kMostFills = 64;

// In hires, where a cell's picture spans less than kSmoothRange of CIELAB
// lightness, each neighbouring cell whose picture's mean lies within
// kSmoothReach of its own (CIE 1976) offers its set of colors, and a set
// shared with such neighbours counts kCoherence of the cell's error less
// per neighbour (a quarter each). A smooth wall or sky between three
// palette colors is otherwise drawn as a patchwork of 8x8 blocks, each one
// pair of them, which mixes the third by cell and which the error, blurred
// across the blocks, barely counts; the eye sees the blocks at once.
// Measured on the bench: the night sky of a launch pad and a face's blue
// wall keep one texture over wide areas and a red apple loses the dark
// green cells around its highlight, for no change to hires' medians at 15
// and 30 pixels a degree (0.883 -> 0.881, 0.762 -> 0.762; the worst photo
// at 30, the launch pad, 0.876 -> 0.912); twice the weight costs the apple
// and a sky 0.03 more. Multicolor, whose cells hold three colors and the
// background, shows no patchwork to mend and is left out.
constexpr float kCoherence = 0.5f;
constexpr float kSmoothRange = 25.0f;
constexpr float kSmoothReach = 6.0f;

// A change is kept when it lessens the error by more than this: rounding
// must not let two states trade places forever.
constexpr float kLeastGain = 1e-4f;

// The work of a screen pixel for workerCount, in pixels of a plain stage:
// each pixel's trials and the windows its kept changes move.
constexpr uint64_t kPixelWork = 64;

// One Gaussian lobe of a channel's filter: weight times exp(-r^2 / s^2),
// r in degrees of view.
struct Lobe {
    double weight = 0;
    double spread = 0;
};

// S-CIELAB's filters (Zhang and Wandell 1997, table 1). Each channel's
// weights are divided by their sum, so that a flat area passes unchanged.
// The lightness filter's third lobe (weight -0.108, spread 4.336 degrees)
// is some hundred pixels wide: within the window it is nearly flat, so it
// is left out of the filter but kept in the sum.
struct Filter {
    Lobe lobes[2];
    double sum;
};
constexpr Filter kFilters[kOpponentChannels] = {
    {{{0.921, 0.0283}, {0.105, 0.133}}, 0.921 + 0.105 - 0.108}, // lightness
    {{{0.531, 0.0392}, {0.330, 0.494}}, 0.531 + 0.330},         // red-green
    {{{0.488, 0.0536}, {0.371, 0.386}}, 0.488 + 0.371},         // blue-yellow
};

// The opponent channels: Yy = 116 Y, Cx = 500 (X - Y), Cz = 200 (Y - Z),
// with X, Y, Z relative to the D65 white, and Yy again for the fine light.
// CIELAB differences near a color are these times the slope of CIELAB's
// curve there.
std::array<float, kChannels> opponentFrom(Linear c) {
    const Xyz t = xyzFrom(c);
    return {116.0f * t.y, 500.0f * (t.x - t.y), 200.0f * (t.y - t.z), 116.0f * t.y};
}

// out[i] += in[i] * scale for n values, four at once where SSE2 is compiled
// in; the plain twin does the same arithmetic, so both give the same bits.
inline void addScaled(float* __restrict out, const float* __restrict in, float scale, int n) {
    int i = 0;
#if BLOCKFIT_SSE2
    const __m128 factor = _mm_set1_ps(scale);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(_mm_loadu_ps(in + i), factor)));
#endif
    for (; i < n; ++i)
        out[i] += in[i] * scale;
}

// One separable term of a channel's kernel: alpha x[dx] y[dy].
struct Term {
    float alpha = 0;
    int reachX = 0, reachY = 0;
    std::vector<float> x, y; // taps from -reach to reach
};

// The autocorrelation of the eye's filter over the screen's pixels, per
// channel: its separable terms and the same on the whole window.
struct Kernel {
    int reachX = 0, reachY = 0; // the window, in pixels of the plane
    int windowWidth = 0;
    std::array<int, kChannels> channelX{}, channelY{}; // each channel's own reach within it
    std::array<std::vector<Term>, kChannels> terms;
    std::array<std::vector<float>, kChannels> window; // rows of windowWidth from -reachY
    std::array<float, kChannels> center{};
    float at(int channel, int dx, int dy) const {
        if (std::abs(dx) > reachX || std::abs(dy) > reachY)
            return 0;
        return window[size_t(channel)][size_t((dy + reachY) * windowWidth + dx + reachX)];
    }
};

// A Gaussian of variance v at screen pixel offset d.
double gaussian(double d, double v) { return std::exp(-d * d / (2 * v)) / std::sqrt(2 * std::numbers::pi * v); }

// The kernel for both viewing distances, the far one counted farWeight
// times the near one (RefineTuning's, of the mode). The filter of each lobe pair
// meets itself in a Gaussian of the two variances summed; a screen pixel
// is a square, whose own autocorrelation adds a variance of 1/6 along each
// axis. A wide pixel is two screen pixels side by side.
Kernel makeKernel(bool wide, const RefineTuning& tuning) {
    Kernel k;
    const int reach = std::max(1, tuning.reach);
    // The terms of filter a's lobes meeting filter b's, times scale, into
    // channel's kernel: at both distances, or the near one only.
    auto meet = [&](int channel, const Filter& a, const Filter& b, double scale, bool nearOnly = false) {
        const double distances[2][2] = {{tuning.nearPpd, 1.0},
                                        {tuning.farPpd, wide ? tuning.farWeightMulticolor : tuning.farWeightHires}};
        for (const auto [ppd, share] : distances) {
            if (ppd <= 0 || (nearOnly && ppd != double(tuning.nearPpd)))
                continue;
            for (int i = 0; i < 2; ++i)
                for (int j = &a == &b ? i : 0; j < 2; ++j) {
                    // exp(-r^2 / s^2) is a Gaussian of variance s^2 / 2.
                    const double si = a.lobes[i].spread * ppd, sj = b.lobes[j].spread * ppd;
                    const double v = (si * si + sj * sj) / 2 + 1.0 / 6;
                    const double weight = share * scale * a.lobes[i].weight * b.lobes[j].weight / (a.sum * b.sum) *
                                          (&a == &b && i != j ? 2 : 1);
                    Term t;
                    t.alpha = float(weight);
                    const int r = std::min(reach, int(std::ceil(3 * std::sqrt(v))));
                    t.reachY = r;
                    t.reachX = wide ? (r + 1) / 2 : r;
                    for (int d = -t.reachY; d <= t.reachY; ++d)
                        t.y.push_back(float(gaussian(d, v)));
                    for (int d = -t.reachX; d <= t.reachX; ++d)
                        t.x.push_back(
                            float(wide ? gaussian(2 * d - 1, v) + 2 * gaussian(2 * d, v) + gaussian(2 * d + 1, v)
                                       : gaussian(d, v)));
                    k.reachX = std::max(k.reachX, t.reachX);
                    k.reachY = std::max(k.reachY, t.reachY);
                    k.channelX[size_t(channel)] = std::max(k.channelX[size_t(channel)], t.reachX);
                    k.channelY[size_t(channel)] = std::max(k.channelY[size_t(channel)], t.reachY);
                    k.terms[size_t(channel)].push_back(std::move(t));
                }
        }
    };
    for (int channel = 0; channel < kOpponentChannels; ++channel)
        meet(channel, kFilters[channel], kFilters[channel], 1.0);
    // S-CIELAB's light-dark channel is not lightness alone: it carries some
    // red-green, which the red-green channel's wide filter does not take
    // back, so a fine pattern of light and dark also shows as red-green
    // (by some 2.6 times its lightness in CIELAB's a). The fine light's
    // kernel counts that at the near distance as fineLight times what the
    // narrow filter keeps and the wide one loses: K_LL - K_L,RG. In
    // multicolor it has a field of its own, of the light-dark difference,
    // which makeWeights weighs as the red-green it shows as; in hires it
    // is part of the light-dark kernel and weighed as lightness (measured:
    // its own field there brought hires' medians over the best peer from
    // 0.880 to 0.879 at 15 pixels a degree and 0.768 to 0.771 at 30, for
    // 12% more time as first built).
    const double fine = wide ? tuning.fineLightMulticolor : tuning.fineLightHires;
    if (fine > 0) {
        const int channel = wide ? kFineLight : 0;
        meet(channel, kFilters[0], kFilters[0], fine, true);
        meet(channel, kFilters[0], kFilters[1], -fine, true);
    }
    // Rows of whole groups of four, the taps past the reach zero, so that a
    // change moves the fields four values at a time throughout.
    k.windowWidth = (2 * k.reachX + 1 + 3) / 4 * 4 + 4;
    for (int channel = 0; channel < kChannels; ++channel) {
        std::vector<float>& w = k.window[size_t(channel)];
        w.assign(size_t(k.windowWidth) * size_t(2 * k.reachY + 1), 0.0f);
        for (const Term& t : k.terms[size_t(channel)])
            for (int dy = -t.reachY; dy <= t.reachY; ++dy)
                for (int dx = -t.reachX; dx <= t.reachX; ++dx)
                    w[size_t((dy + k.reachY) * k.windowWidth + dx + k.reachX)] +=
                        t.alpha * t.x[size_t(dx + t.reachX)] * t.y[size_t(dy + t.reachY)];
        k.center[size_t(channel)] = k.at(channel, 0, 0);
    }
    return k;
}

// CIELAB's curve, and the same with its slope (from one cube root).
float labCurve(float t) { return t > 216.0f / 24389.0f ? std::cbrt(t) : (24389.0f / 27.0f * t + 16.0f) / 116.0f; }
struct CurvePoint {
    float value, slope;
};
CurvePoint labCurveAndSlope(float t) {
    if (!(t > 216.0f / 24389.0f))
        return {(24389.0f / 27.0f * t + 16.0f) / 116.0f, 24389.0f / 27.0f / 116.0f};
    const float root = std::cbrt(t);
    return {root, 1.0f / (3.0f * root * root)};
}

// What fixFlatAreas drew at a pixel, which the refinement leaves as it is.
enum Drawn : uint8_t { kNotDrawn = 0, kDrawnTone = 1, kDrawnFlat = 2 };

// Everything a refinement keeps: the picture, the weights, the filtered
// difference A (with margins of the kernel's reach, so that a window
// never leaves it) and each cell's colors.
struct State {
    int32_t width = 0;
    int workers = 1; // the threads the state is made on
    int cellWidth = 8;
    int channels = kOpponentChannels; // and in multicolor the fine light's
    int32_t stride = 0;               // of A's rows
    std::array<std::array<float, kChannels>, 16> palette{};
    std::array<std::array<float, 16>, kChannels> planar{};    // the same, channel by channel
    std::array<std::vector<float>, kOpponentChannels> target; // per pixel (the fine light's is the light-dark one)
    std::array<std::vector<float>, kChannels> weight;         // per pixel, of each channel's difference
    std::vector<float> lightness;                             // per pixel: the picture's CIELAB L
    std::array<float, 16> paletteLightness{};                 // CIELAB L
    std::vector<float> nearA, nearB;                          // per pixel: CIELAB a, b of the picture near it
    std::vector<Lab> cellMeans;            // hires, per cell: the picture's mean L and near a, b (smoothNeighbours)
    std::array<float, 16> paletteChroma{}; // CIELAB
    std::array<Lab, 16> paletteEye{};      // in the cell search's space (c64::eyeFrom)
    std::array<std::vector<float>, kChannels> field; // A
    struct Cell {
        std::array<uint8_t, 4> colors{};
        int count = 0;
    };
    std::vector<Cell> cells;
    std::vector<uint8_t> fixed; // per pixel: what fixFlatAreas drew there (Drawn), or 0
    Kernel kernel;
    // K between two pixels of a cell, by their places in reading order.
    std::array<std::vector<float>, kChannels> pairs;
    const std::vector<float>& targetOf(int channel) const {
        return target[size_t(channel == kFineLight ? 0 : channel)];
    }
    float* fieldAt(int channel, int32_t x, int32_t y) {
        return field[size_t(channel)].data() + size_t(y + kernel.reachY) * size_t(stride) + size_t(x + kernel.reachX);
    }
};

// The work of a pixel of the state's making, for workerCount, in pixels of
// a plain stage. Its weights take about a tenth of a microsecond a pixel,
// and each thread started costs some tens: so even a multicolor screen is
// split among up to eight threads. Measured on a 12 MP photo, medians of
// 11 runs: a multicolor conversion, whose four states (three backgrounds
// tried, one refined) are made on one thread below about 20, takes 52
// rather than 61 ms on 15 CPUs and 83 rather than 92 ms on 2; 20 and 64
// measure the same.
constexpr uint64_t kStateWork = 64;

// The threads worth making a state of a screen this wide on: at most
// tuning.workers, if set.
int stateWorkers(int32_t width, const RefineTuning& tuning) {
    const int workers = workerCount(uint64_t(width) * kRows * kStateWork);
    return tuning.workers > 0 ? std::min(workers, tuning.workers) : workers;
}

// Calls fn(y) for each row of the screen, the rows split among workers
// threads. Each output of the state's stages depends on its own inputs
// alone, so the bits are the same however the rows are split.
template <typename Fn>
void forEachRow(int workers, const Fn& fn) {
    runWorkers(workers, [&](int w) {
        const Span rows = bandOf(Span{0, kRows}, w, workers);
        for (int32_t y = rows.begin; y < rows.end; ++y)
            fn(y);
    });
}

// p blurred by 1 2 1 both ways, times over.
void smooth(std::vector<Linear>& p, int32_t width, int times, int workers) {
    std::vector<Linear> across(p.size());
    auto mix = [](Linear a, Linear b, Linear c) {
        return Linear{(a.r + 2 * b.r + c.r) / 4, (a.g + 2 * b.g + c.g) / 4, (a.b + 2 * b.b + c.b) / 4};
    };
    for (int time = 0; time < times; ++time) {
        forEachRow(workers, [&](int32_t y) {
            const size_t row = size_t(y) * size_t(width);
            for (int32_t x = 0; x < width; ++x)
                across[row + size_t(x)] = mix(p[row + size_t(std::max(x - 1, 0))], p[row + size_t(x)],
                                              p[row + size_t(std::min(x + 1, width - 1))]);
        });
        forEachRow(workers, [&](int32_t y) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                p[i] = mix(across[size_t(std::max(y - 1, 0)) * size_t(width) + size_t(x)], across[i],
                           across[size_t(std::min(y + 1, kRows - 1)) * size_t(width) + size_t(x)]);
            }
        });
    }
}

// The weights of the difference at each pixel, from the picture's color
// near it (the picture blurred by 1 2 1 both ways): CIEDE2000's weights
// there, times the square of how fast CIELAB moves with each channel.
// CIEDE2000 weighs chroma by the mean chroma of the two colors it compares,
// so S_C and S_H take the mean of the picture's and the screen's there
// (the screen blurred twice as much, for its dither's pattern): where the
// screen falls short of the picture's chroma, its errors count more.
//
// CIELAB's a and b follow the curve at X and Z as well as at Y, and in a
// saturated color the three slopes differ: in an orange or a brown, whose
// Z is small, b moves several times faster than Y's slope says. So the
// lightness channel also counts how far a change of Y moves a and b, and
// each chroma channel counts its own slope beside Y's. Both are taken at
// kOwnSlopeShare of the way from Y's slope alone. (In full, the refinement
// finds that a bright green brings a red's highlight its lightness, and
// puts green cells in a red apple.)
//
// The fine light is weighed as the red-green it shows as, but never less
// than the lightness is (kFineLightRedGreen).
void makeWeights(const std::vector<Linear>& target, std::vector<Linear> shown, int32_t width, State& s) {
    const size_t pixels = size_t(width) * size_t(kRows);
    std::vector<Linear> near = target;
    smooth(near, width, 1, s.workers);
    smooth(shown, width, 2, s.workers);
    for (int channel = 0; channel < s.channels; ++channel)
        s.weight[size_t(channel)].resize(pixels);
    s.nearA.resize(pixels);
    s.nearB.resize(pixels);
    forEachRow(s.workers, [&](int32_t row) {
        for (size_t i = size_t(row) * size_t(width); i < size_t(row + 1) * size_t(width); ++i) {
            const Linear c = near[i];
            const auto [x, y, z] = xyzFrom(c);
            const auto [fx, slopeX] = labCurveAndSlope(x);
            const auto [fy, slopeY] = labCurveAndSlope(y);
            const auto [fz, slopeZ] = labCurveAndSlope(z);
            const float l = 116.0f * fy - 16.0f;
            const float a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
            const Lab screen = labFrom(shown[i]);
            const float chroma = 0.5f *
                                 (std::sqrt(a * a + b * b) + std::sqrt(screen.a * screen.a + screen.b * screen.b));
            // CIEDE2000's S_L, S_C and S_H (taking its hue term T as 1).
            const float m = (l - 50.0f) * (l - 50.0f);
            const float sl = 1.0f + 0.015f * m / std::sqrt(20.0f + m);
            const float sc = 1.0f + 0.045f * chroma, sh = 1.0f + 0.015f * chroma;
            const float chromaScale = 1.0f / (sc * sh);
            // A change of Yy by 1 is one of Y by 1/116: a moves by 500/116
            // times the difference of the slopes at X and Y, b by 200/116 times
            // that at Y and Z.
            const float aByY = 500.0f / 116.0f * (slopeX - slopeY), bByY = 200.0f / 116.0f * (slopeY - slopeZ);
            s.weight[0][i] = slopeY * slopeY / (sl * sl) + kOwnSlopeShare * chromaScale * (aByY * aByY + bByY * bByY);
            s.weight[1][i] = chromaScale * ((1 - kOwnSlopeShare) * slopeY * slopeY + kOwnSlopeShare * slopeX * slopeX);
            s.weight[2][i] = chromaScale * ((1 - kOwnSlopeShare) * slopeY * slopeY + kOwnSlopeShare * slopeZ * slopeZ);
            if (s.channels == kChannels)
                s.weight[kFineLight][i] = std::max(s.weight[0][i], kFineLightRedGreen * s.weight[1][i]);
            s.nearA[i] = a;
            s.nearB[i] = b;
        }
    });
}

// The picture's CIELAB lightness at each pixel.
void makeLightness(State& s) {
    s.lightness.resize(s.target[0].size());
    forEachRow(s.workers, [&](int32_t y) {
        for (size_t i = size_t(y) * size_t(s.width); i < size_t(y + 1) * size_t(s.width); ++i)
            s.lightness[i] = 116.0f * labCurve(s.target[0][i] / 116.0f) - 16.0f;
    });
}

// The picture's mean CIELAB over each cell (L and the near a, b).
void makeCellMeans(State& s) {
    const int cw = s.cellWidth, n = cw * kCellHeight;
    s.cellMeans.assign(size_t(kCells), Lab{0, 0, 0});
    for (int cy = 0; cy < kCellRows; ++cy)
        for (int cx = 0; cx < kCellColumns; ++cx) {
            Lab& mean = s.cellMeans[size_t(cy * kCellColumns + cx)];
            for (int i = 0; i < n; ++i) {
                const size_t j = size_t(cy * kCellHeight + i / cw) * size_t(s.width) + size_t(cx * cw + i % cw);
                mean.l += s.lightness[j];
                mean.a += s.nearA[j];
                mean.b += s.nearB[j];
            }
            mean = Lab{mean.l / float(n), mean.a / float(n), mean.b / float(n)};
        }
}

// A = K * (screen - picture), term by term, each separable. Each output
// is summed in a fixed order, so rows may be split among threads.
void makeField(const C64Plane& numbers, State& s) {
    const Kernel& k = s.kernel;
    const int32_t w = s.width;
    s.stride = w + 2 * k.reachX + 4; // and room for a window's last group of four
    const size_t fieldSize = size_t(s.stride) * size_t(kRows + 2 * k.reachY);
    // The field, each channel's pass across (whose rows of margin above and
    // below are zeros), a row of the difference with margins of zeros (made
    // again for each term rather than kept for the whole screen) and a row
    // of sums. All are allocated here, on the calling thread: bad_alloc
    // must reach the caller, and memory freed on a worker thread stays with
    // that thread's heap. The passes across are first written there.
    std::array<std::unique_ptr<float[]>, kChannels> across;
    std::array<std::vector<float>, kChannels> diffRows, sums;
    for (int channel = 0; channel < s.channels; ++channel) {
        s.field[size_t(channel)].assign(fieldSize, 0.0f);
        across[size_t(channel)].reset(new float[fieldSize]);
        diffRows[size_t(channel)].assign(size_t(s.stride), 0.0f);
        sums[size_t(channel)].resize(size_t(w));
    }
    // The channels on up to as many threads. (Split by rows instead, with
    // every term's pass across kept for the pass down, it ran a third
    // slower on one thread.)
    const int workers = std::min(s.workers, s.channels);
    std::atomic<int64_t> next{0};
    runWorkers(workers, [&](int) {
        for (Span taken; !(taken = takeRows(next, 1, s.channels)).empty();) {
            const size_t channel = size_t(taken.begin);
            float* const field = s.fieldAt(int(channel), 0, 0);
            const size_t margin = size_t(k.reachY) * size_t(s.stride);
            std::fill(across[channel].get(), across[channel].get() + margin, 0.0f);
            std::fill(across[channel].get() + fieldSize - margin, across[channel].get() + fieldSize, 0.0f);
            float* const pass = across[channel].get() + margin + size_t(k.reachX);
            float* const diff = diffRows[channel].data() + k.reachX;
            // Each output sums its taps in order, the loops running across a
            // row so that they vectorize.
            for (const Term& t : k.terms[channel]) {
                for (int32_t y = 0; y < kRows; ++y) {
                    for (int32_t x = 0; x < w; ++x)
                        diff[x] = s.palette[numbers.row(y)[x]][channel] -
                                  s.targetOf(int(channel))[size_t(y) * size_t(w) + size_t(x)];
                    float* __restrict out = pass + ptrdiff_t(y) * s.stride;
                    std::fill(out, out + w, 0.0f);
                    for (int d = 0; d <= 2 * t.reachX; ++d)
                        addScaled(out, diff + d - t.reachX, t.x[size_t(d)], w);
                }
                for (int32_t y = 0; y < kRows; ++y) {
                    float* __restrict total = sums[channel].data();
                    std::fill(total, total + w, 0.0f);
                    for (int d = -t.reachY; d <= t.reachY; ++d)
                        addScaled(total, pass + ptrdiff_t(y + d) * s.stride, t.y[size_t(d + t.reachY)], w);
                    addScaled(field + ptrdiff_t(y) * s.stride, total, t.alpha, w);
                }
            }
        }
    });
}

// The state for numbers; where drawn marks a flat area (kDrawnFlat), the
// screen's color there is taken as the picture's.
State makeState(const RefineInput& input, const RefineTuning& tuning, const C64Plane& numbers,
                const std::vector<uint8_t>* drawn = nullptr) {
    State s;
    const bool wide = input.mode == C64Mode::Multicolor;
    s.width = numbers.width;
    s.workers = stateWorkers(s.width, tuning);
    s.cellWidth = wide ? 4 : 8;
    s.channels = wide ? kChannels : kOpponentChannels;
    for (size_t c = 0; c < 16; ++c) {
        s.palette[c] = opponentFrom(input.palette[c]);
        for (size_t ch = 0; ch < kChannels; ++ch)
            s.planar[ch][c] = s.palette[c][ch];
        const Lab lab = labFrom(input.palette[c]);
        s.paletteChroma[c] = std::sqrt(lab.a * lab.a + lab.b * lab.b);
        s.paletteEye[c] = c64::eyeFrom(lab);
        s.paletteLightness[c] = lab.l;
    }
    const std::vector<Linear>& target = *input.target;
    for (std::vector<float>& plane : s.target)
        plane.resize(target.size());
    std::vector<Linear> shown(target.size());
    forEachRow(s.workers, [&](int32_t y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = size_t(y) * size_t(s.width) + size_t(x);
            shown[i] = input.palette[numbers.row(y)[x]];
            const bool exact = drawn && (*drawn)[i] == kDrawnFlat;
            const std::array<float, kChannels> o = opponentFrom(exact ? shown[i] : target[i]);
            for (int channel = 0; channel < kOpponentChannels; ++channel)
                s.target[size_t(channel)][i] = o[size_t(channel)];
        }
    });
    makeWeights(target, std::move(shown), s.width, s);
    makeLightness(s);
    if (!wide)
        makeCellMeans(s);
    s.kernel = makeKernel(wide, tuning);
    makeField(numbers, s);
    const int n = s.cellWidth * kCellHeight;
    for (int channel = 0; channel < s.channels; ++channel) {
        s.pairs[size_t(channel)].resize(size_t(n) * size_t(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                s.pairs[size_t(channel)][size_t(i * n + j)] =
                    s.kernel.at(channel, j % s.cellWidth - i % s.cellWidth, j / s.cellWidth - i / s.cellWidth);
    }
    // Each cell's colors: the ones it uses, and in multicolor the background.
    s.cells.resize(size_t(kCells));
    for (int cy = 0; cy < kCellRows; ++cy)
        for (int cx = 0; cx < kCellColumns; ++cx) {
            State::Cell& cell = s.cells[size_t(cy * kCellColumns + cx)];
            uint16_t seen = 0;
            if (wide) {
                seen = uint16_t(1u << input.background);
                cell.colors[size_t(cell.count++)] = input.background;
            }
            for (int y = 0; y < kCellHeight; ++y)
                for (int x = 0; x < s.cellWidth; ++x) {
                    const uint8_t c = numbers.row(cy * kCellHeight + y)[cx * s.cellWidth + x];
                    if (!(seen & (1u << c)) && cell.count < 4) {
                        seen = uint16_t(seen | (1u << c));
                        cell.colors[size_t(cell.count++)] = c;
                    }
                }
        }
    return s;
}

// Moves A by d K(. - (x, y)).
void moveField(State& s, int32_t x, int32_t y, const float* d) {
    const Kernel& k = s.kernel;
    for (int channel = 0; channel < s.channels; ++channel) {
        const float dc = d[channel];
        const float* window = k.window[size_t(channel)].data();
        const int rx = k.channelX[size_t(channel)], ry = k.channelY[size_t(channel)];
        for (int dy = -ry; dy <= ry; ++dy)
            addScaled(s.fieldAt(channel, x - rx, y + dy), window + (dy + k.reachY) * k.windowWidth + k.reachX - rx, dc,
                      (2 * rx + 1 + 3) / 4 * 4);
    }
}

// One pass over a cell's pixels, in reading order: each keeps its best
// trial. Returns how many changed.
template <int channels>
int refineCell(State& s, int cx, int cy, bool swaps, C64Plane& numbers) {
    const State::Cell& cell = s.cells[size_t(cy * kCellColumns + cx)];
    if (cell.count < 2)
        return 0;
    const Kernel& k = s.kernel;
    // Each channel's field at (x, y); what changing pixel i, whose fields
    // are a, by d does to the error; the change from one color to another.
    // (The loops over the channels are unrolled by pragma: GCC's -O2 left
    // them rolled, at 4% of hires' work.)
    using Fields = std::array<const float*, size_t(channels)>;
    using Change = std::array<float, kChannels>;
    auto fieldsAt = [&](int32_t x, int32_t y) {
        const size_t at = size_t(y + k.reachY) * size_t(s.stride) + size_t(x + k.reachX);
        Fields a;
#pragma GCC unroll 4
        for (size_t ch = 0; ch < size_t(channels); ++ch)
            a[ch] = s.field[ch].data() + at;
        return a;
    };
    auto gainOf = [&](const Fields& a, size_t i, const Change& d) {
        float g = 0;
#pragma GCC unroll 4
        for (size_t ch = 0; ch < size_t(channels); ++ch)
            g += s.weight[ch][i] * (d[ch] * (2 * *a[ch] + d[ch] * k.center[ch]));
        return g;
    };
    auto deltaOf = [&](uint8_t from, uint8_t to) {
        Change d{};
#pragma GCC unroll 4
        for (size_t ch = 0; ch < size_t(channels); ++ch)
            d[ch] = s.palette[to][ch] - s.palette[from][ch];
        return d;
    };
    int changed = 0;
    const int32_t x0 = cx * s.cellWidth, y0 = cy * kCellHeight;
    for (int32_t y = y0; y < y0 + kCellHeight; ++y)
        for (int32_t x = x0; x < x0 + s.cellWidth; ++x) {
            uint8_t* here = numbers.row(y) + x;
            const size_t i = size_t(y) * size_t(s.width) + size_t(x);
            if (s.fixed[i])
                continue;
            const Fields a = fieldsAt(x, y);
            float best = -kLeastGain;
            int bestColor = -1, bestX = 0, bestY = 0;
            Change bestD{};
            for (int c = 0; c < cell.count; ++c) {
                const uint8_t to = cell.colors[size_t(c)];
                if (to == *here)
                    continue;
                const Change d = deltaOf(*here, to);
                const float g = gainOf(a, i, d);
                if (g < best) {
                    best = g;
                    bestColor = to;
                    bestX = x;
                    bestY = y;
                    bestD = d;
                }
            }
            if (swaps) {
                // The neighbours after this pixel, within the cell.
                constexpr int kOffsets[4][2] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};
                for (const auto& o : kOffsets) {
                    const int32_t nx = x + o[0], ny = y + o[1];
                    if (nx < x0 || nx >= x0 + s.cellWidth || ny >= y0 + kCellHeight)
                        continue;
                    const uint8_t other = numbers.row(ny)[nx];
                    if (other == *here || s.fixed[size_t(ny) * size_t(s.width) + size_t(nx)])
                        continue;
                    const Change d = deltaOf(*here, other), back = deltaOf(other, *here);
                    const size_t j = size_t(ny) * size_t(s.width) + size_t(nx);
                    const float g = gainOf(a, i, d) + gainOf(fieldsAt(nx, ny), j, back);
                    // The two changes meet in each other's window.
                    float met = 0;
#pragma GCC unroll 4
                    for (size_t ch = 0; ch < size_t(channels); ++ch)
                        met += (s.weight[ch][i] + s.weight[ch][j]) * d[ch] * d[ch] * k.at(int(ch), o[0], o[1]);
                    const float swapped = g - met;
                    if (swapped < best) {
                        best = swapped;
                        bestColor = other;
                        bestX = nx;
                        bestY = ny;
                        bestD = d;
                    }
                }
            }
            if (bestColor < 0)
                continue;
            ++changed;
            if (bestX != x || bestY != y) {
                Change back;
                for (size_t ch = 0; ch < kChannels; ++ch)
                    back[ch] = -bestD[ch];
                numbers.row(bestY)[bestX] = *here;
                moveField(s, bestX, bestY, back.data());
            }
            *here = uint8_t(bestColor);
            moveField(s, x, y, bestD.data());
        }
    return changed;
}

// pull[c] += the gain, if any, of a pixel of color from taking color c,
// for the 16 colors: its field A and weights given. Four colors at once
// where SSE2 is compiled in, in the same arithmetic as refineCell's gainOf.
void addPulls(const State& s, const float* from, const float* field, const float* weight, float* pull) {
    const Kernel& k = s.kernel;
#if BLOCKFIT_SSE2
    const __m128 two = _mm_set1_ps(2.0f), zero = _mm_setzero_ps();
    __m128 twiceA[kChannels], from4[kChannels], center[kChannels], w[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        w[ch] = _mm_set1_ps(weight[ch]);
        twiceA[ch] = _mm_mul_ps(two, _mm_set1_ps(field[ch]));
        from4[ch] = _mm_set1_ps(from[ch]);
        center[ch] = _mm_set1_ps(k.center[size_t(ch)]);
    }
    for (int c = 0; c < 16; c += 4) {
        __m128 term[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) {
            const __m128 d = _mm_sub_ps(_mm_loadu_ps(s.planar[size_t(ch)].data() + c), from4[ch]);
            term[ch] = _mm_mul_ps(d, _mm_add_ps(twiceA[ch], _mm_mul_ps(d, center[ch])));
        }
        const __m128 g = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], term[0]), _mm_mul_ps(w[1], term[1])),
                                    _mm_add_ps(_mm_mul_ps(w[2], term[2]), _mm_mul_ps(w[3], term[3])));
        _mm_storeu_ps(pull + c, _mm_add_ps(_mm_loadu_ps(pull + c), _mm_min_ps(g, zero)));
    }
#else
    for (int c = 0; c < 16; ++c) {
        float term[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) {
            const float d = s.planar[size_t(ch)][size_t(c)] - from[ch];
            term[ch] = d * (2.0f * field[ch] + d * k.center[size_t(ch)]);
        }
        pull[c] += std::min(0.0f,
                            (weight[0] * term[0] + weight[1] * term[1]) + (weight[2] * term[2] + weight[3] * term[3]));
    }
#endif
}

// The colors a set may hold: hires 2, multicolor the background and 3.
int capacityOf(const State& s) { return s.cellWidth == 8 ? 2 : 4; }

uint16_t maskOf(const State::Cell& set) {
    uint16_t mask = 0;
    for (int c = 0; c < set.count; ++c)
        mask = uint16_t(mask | (1u << set.colors[size_t(c)]));
    return mask;
}

// The sets of a cell's neighbours over the same smooth picture
// (kSmoothReach), left, above, right and below.
struct Neighbours {
    std::array<State::Cell, 4> cells;
    int count = 0;
    // How many of the first `first` share mask.
    int sharing(uint16_t mask, int first = 4) const {
        int n = 0;
        for (int j = 0; j < std::min(count, first); ++j)
            n += maskOf(cells[size_t(j)]) == mask;
        return n;
    }
};

Neighbours smoothNeighbours(const State& s, int cx, int cy) {
    Neighbours out;
    const Lab own = s.cellMeans[size_t(cy * kCellColumns + cx)];
    constexpr int kOffsets[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (const auto& o : kOffsets) {
        const int nx = cx + o[0], ny = cy + o[1];
        if (nx < 0 || ny < 0 || nx >= kCellColumns || ny >= kCellRows)
            continue;
        if (labDistance(own, s.cellMeans[size_t(ny * kCellColumns + nx)]) > kSmoothReach * kSmoothReach)
            continue;
        out.cells[size_t(out.count++)] = s.cells[size_t(ny * kCellColumns + nx)];
    }
    return out;
}

// Whether color c's hue opposes that of a color the cell keeps.
bool opposesKept(const State& s, const State::Cell& cell, int c) {
    for (int k = 0; k < cell.count; ++k)
        if (c64::opposedHues(s.paletteEye[size_t(c)], s.paletteEye[cell.colors[size_t(k)]]) > kOpposedTolerance)
            return true;
    return false;
}

// Tries other colors for a cell: its set with one color replaced by (or,
// where the cell has room, joined by) one of the two colors its pixels pull
// towards most. Each set is tried on a copy of the cell's pixels and of A
// there: the pixels whose color the set lacks take their best color of the
// set, then all of them take their best in two sweeps. In a smooth hires
// area the neighbours' sets are tried too, and a set counts less by the
// neighbours that share it (kCoherence). The set that lessens the error
// most, if any does, is kept with its pixels.
template <int channels>
int rechooseCell(State& s, int cx, int cy, bool wide, C64Plane& numbers) {
    State::Cell& cell = s.cells[size_t(cy * kCellColumns + cx)];
    const Kernel& k = s.kernel;
    const int cw = s.cellWidth, n = cw * kCellHeight;
    const int32_t x0 = cx * cw, y0 = cy * kCellHeight;
    // A cell with a flat area keeps the colors that draw it.
    for (int i = 0; i < n; ++i)
        if (s.fixed[size_t(y0 + i / cw) * size_t(s.width) + size_t(x0 + i % cw)])
            return 0;
    uint8_t pixels[64];
    float a[kChannels][64] = {}, weights[kChannels][64] = {}; // zero past the state's channels, for addPulls
    size_t index[64];
    for (int i = 0; i < n; ++i) {
        const int32_t x = x0 + i % cw, y = y0 + i / cw;
        pixels[i] = numbers.row(y)[x];
        index[i] = size_t(y) * size_t(s.width) + size_t(x);
        for (int ch = 0; ch < channels; ++ch) {
            a[ch][i] = *s.fieldAt(ch, x, y);
            weights[ch][i] = s.weight[size_t(ch)][index[i]];
        }
    }
    auto gain = [&](const float(*field)[64], int i, const float* d) {
        float g = 0;
#pragma GCC unroll 4
        for (int ch = 0; ch < channels; ++ch)
            g += weights[ch][i] * (d[ch] * (2 * field[ch][i] + d[ch] * k.center[size_t(ch)]));
        return g;
    };
    auto delta = [&](uint8_t from, uint8_t to, float* d) {
#pragma GCC unroll 4
        for (int ch = 0; ch < kChannels; ++ch)
            d[ch] = s.palette[to][size_t(ch)] - s.palette[from][size_t(ch)];
    };
    auto move = [&](float(*field)[64], int i, const float* d) {
        for (int ch = 0; ch < channels; ++ch)
            addScaled(field[ch], s.pairs[size_t(ch)].data() + i * n, d[ch], n);
    };
    // How much the cell's pixels would gain by each color, one at a time.
    float pull[16] = {};
    uint16_t inSet = 0;
    for (int c = 0; c < cell.count; ++c)
        inSet = uint16_t(inSet | (1u << cell.colors[size_t(c)]));
    for (int i = 0; i < n; ++i) {
        float field[kChannels], weight[kChannels];
        for (size_t ch = 0; ch < kChannels; ++ch) {
            field[ch] = a[ch][i];
            weight[ch] = weights[ch][i];
        }
        addPulls(s, s.palette[pixels[i]].data(), field, weight, pull);
    }
    // The picture's mean chroma over the cell: where it is nearly grey, a
    // color of hue joins only the greys' cells, or its dots show as
    // speckle (as in a pale sky), however much they bring the cell's tint.
    float meanA = 0, meanB = 0;
    for (int i = 0; i < n; ++i) {
        meanA += s.nearA[index[i]];
        meanB += s.nearB[index[i]];
    }
    meanA /= float(n);
    meanB /= float(n);
    const float meanChroma = std::sqrt(meanA * meanA + meanB * meanB);
    const Lab meanEye = c64::eyeFrom(Lab{50.0f, meanA, meanB});
    float lowest = 100, highest = 0;
    for (int i = 0; i < n; ++i) {
        lowest = std::min(lowest, s.lightness[index[i]]);
        highest = std::max(highest, s.lightness[index[i]]);
    }
    const bool keepRange = highest - lowest > kKeptRange;
    auto rangeOf = [&](const State::Cell& set, float& dark, float& light) {
        dark = 100;
        light = 0;
        for (int c = 0; c < set.count; ++c) {
            dark = std::min(dark, s.paletteLightness[set.colors[size_t(c)]]);
            light = std::max(light, s.paletteLightness[set.colors[size_t(c)]]);
        }
    };
    float setDark = 0, setLight = 0;
    rangeOf(cell, setDark, setLight);
    int chosen[2] = {-1, -1};
    for (int c = 0; c < 16; ++c) {
        if ((inSet & (1u << c)) || !(pull[c] < 0))
            continue;
        if (meanChroma < kGreyChroma && s.paletteChroma[size_t(c)] > kGreyChroma)
            continue;
        if (c64::opposedHues(s.paletteEye[size_t(c)], meanEye) > kOpposedTolerance)
            continue;
        if (meanChroma > kVividChroma && s.paletteChroma[size_t(c)] > kGreyChroma &&
            !withinHue(s.paletteEye[size_t(c)], meanEye, kVividHueCos))
            continue;
        if (wide && meanChroma > kVividChroma && opposesKept(s, cell, c))
            continue;
        if (chosen[0] < 0 || pull[c] < pull[chosen[0]]) {
            chosen[1] = chosen[0];
            chosen[0] = c;
        } else if (chosen[1] < 0 || pull[c] < pull[chosen[1]]) {
            chosen[1] = c;
        }
    }
    // The sets to try: the picks, each in place of a color or beside them.
    std::array<State::Cell, 10> trials;
    size_t trialCount = 0;
    for (int pick : chosen) {
        if (pick < 0)
            continue;
        const bool room = cell.count < capacityOf(s);
        const int first = wide ? 1 : 0;
        for (int slot = room ? cell.count : first; slot < (room ? cell.count + 1 : cell.count); ++slot) {
            State::Cell& trial = trials[trialCount++];
            trial = cell;
            trial.colors[size_t(slot)] = uint8_t(pick);
            trial.count = std::max(cell.count, slot + 1);
        }
    }
    // And the smooth neighbours' sets, each once, with what sharing a set
    // is worth here.
    Neighbours neighbours;
    float perNeighbour = 0;
    const uint16_t ownMask = maskOf(cell);
    if (!wide && highest - lowest < kSmoothRange) {
        neighbours = smoothNeighbours(s, cx, cy);
        float error = 0;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                error += weights[ch][i] * (s.palette[pixels[i]][size_t(ch)] - s.targetOf(ch)[index[i]]) * a[ch][i];
        perNeighbour = kCoherence * std::max(0.0f, error) / 4;
        for (int j = 0; j < neighbours.count; ++j) {
            const uint16_t mask = maskOf(neighbours.cells[size_t(j)]);
            if (mask != ownMask && neighbours.sharing(mask, j) == 0)
                trials[trialCount++] = neighbours.cells[size_t(j)];
        }
    }
    const float ownShare = float(neighbours.sharing(ownMask)) * perNeighbour;
    float bestTotal = -kLeastGain;
    State::Cell bestCell;
    uint8_t bestPixels[64];
    for (size_t t = 0; t < trialCount; ++t) {
        const State::Cell& trial = trials[t];
        if (keepRange) {
            float dark = 0, light = 0;
            rangeOf(trial, dark, light);
            if (dark > setDark || light < setLight)
                continue;
        }
        uint8_t q[64];
        float b[kChannels][64];
        std::copy(pixels, pixels + n, q);
        for (int ch = 0; ch < channels; ++ch)
            std::copy(a[ch], a[ch] + n, b[ch]);
        float total = 0;
        for (int sweep = 0; sweep < kSweeps; ++sweep)
            for (int i = 0; i < n; ++i) {
                bool allowed = false;
                for (int c = 0; c < trial.count; ++c)
                    allowed = allowed || trial.colors[size_t(c)] == q[i];
                float best = allowed ? -kLeastGain : 1e30f;
                int bestColor = -1;
                float bestD[kChannels] = {};
                for (int c = 0; c < trial.count; ++c) {
                    const uint8_t to = trial.colors[size_t(c)];
                    if (to == q[i])
                        continue;
                    float d[kChannels];
                    delta(q[i], to, d);
                    const float g = gain(b, i, d);
                    if (g < best) {
                        best = g;
                        bestColor = to;
                        std::copy(d, d + kChannels, bestD);
                    }
                }
                if (bestColor < 0)
                    continue;
                total += best;
                q[i] = uint8_t(bestColor);
                move(b, i, bestD);
            }
        total += ownShare - float(neighbours.sharing(maskOf(trial))) * perNeighbour;
        if (total < bestTotal) {
            bestTotal = total;
            bestCell = trial;
            std::copy(q, q + n, bestPixels);
        }
    }
    if (!(bestTotal < -kLeastGain))
        return 0;
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        if (bestPixels[i] == pixels[i])
            continue;
        float d[kChannels];
        delta(pixels[i], bestPixels[i], d);
        const int32_t x = x0 + i % cw, y = y0 + i / cw;
        numbers.row(y)[x] = bestPixels[i];
        moveField(s, x, y, d);
        ++changed;
    }
    cell = bestCell;
    return changed;
}

// Whether two colors of the picture are one tone: within spread of each
// other in linear light, per channel.
bool sameTone(Linear a, Linear b, float spread) {
    return std::abs(a.r - b.r) < spread && std::abs(a.g - b.g) < spread && std::abs(a.b - b.b) < spread;
}

// Whether the picture t is flat at (x, y): each of the eight neighbours of
// its tone, within spread.
bool flatAt(const std::vector<Linear>& t, int32_t w, int32_t x, int32_t y, float spread) {
    const Linear c = t[size_t(y) * size_t(w) + size_t(x)];
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (!sameTone(
                    c, t[size_t(std::clamp(y + dy, 0, kRows - 1)) * size_t(w) + size_t(std::clamp(x + dx, 0, w - 1))],
                    spread))
                return false;
    return true;
}

// Draws each flat area near a color of its cell in that color (kFlatSpread,
// kFlatReach), and each pixel of a two-tone cell near one of its colors in
// it (kToneNear), and returns which pixels it drew and why (Drawn).
std::vector<uint8_t> fixFlatAreas(const RefineInput& input, C64Plane& numbers) {
    const int32_t w = numbers.width;
    const std::vector<Linear>& t = *input.target;
    const int cw = input.mode == C64Mode::Multicolor ? 4 : 8;
    std::array<Lab, 16> palette;
    for (size_t c = 0; c < 16; ++c)
        palette[c] = labFrom(input.palette[c]);
    // The colors each cell uses (and in multicolor the background), read
    // before any pixel is drawn, so that no cell's colors change on the way.
    std::vector<uint16_t> used(size_t(kCells),
                               uint16_t(input.mode == C64Mode::Multicolor ? 1u << input.background : 0u));
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint16_t& mask = used[size_t(y / kCellHeight * kCellColumns + x / cw)];
            mask = uint16_t(mask | (1u << numbers.row(y)[x]));
        }
    // The color of the mask among nearest to lab within reach, or -1.
    auto nearestWithin = [&](Lab lab, float reach, uint16_t among) {
        int nearest = -1;
        float least = reach * reach;
        for (size_t k = 0; k < 16; ++k) {
            const float d = labDistance(lab, palette[k]);
            if ((among & (1u << k)) && d < least) {
                least = d;
                nearest = int(k);
            }
        }
        return nearest;
    };
    std::vector<uint8_t> fixed(t.size(), kNotDrawn);
    auto draw = [&](int32_t x, int32_t y, int color, Drawn why) {
        numbers.row(y)[x] = uint8_t(color);
        fixed[size_t(y) * size_t(w) + size_t(x)] = why;
    };
    // The two-tone cells first, and the flat fills they are drawn on.
    struct Fill {
        Linear tone;
        int color;
    };
    std::vector<Fill> fills;
    auto isTwoTone = [&](size_t cell) { return input.twoTone && (*input.twoTone)[cell]; };
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t cell = size_t(y / kCellHeight * kCellColumns + x / cw);
            if (!isTwoTone(cell))
                continue;
            const Linear c = t[size_t(y) * size_t(w) + size_t(x)];
            const int drawn = nearestWithin(labFrom(c), kToneNear, used[cell]);
            if (drawn < 0)
                continue;
            draw(x, y, drawn, kDrawnTone);
            if (fills.size() < kMostFills && flatAt(t, w, x, y, kFillSpread) &&
                std::none_of(fills.begin(), fills.end(),
                             [&](const Fill& f) { return f.color == drawn && sameTone(f.tone, c, kFillSpread); }))
                fills.push_back(Fill{c, drawn});
        }
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t cell = size_t(y / kCellHeight * kCellColumns + x / cw);
            if (isTwoTone(cell) || !flatAt(t, w, x, y, kFlatSpread))
                continue;
            const Linear c = t[size_t(y) * size_t(w) + size_t(x)];
            // The nearest of all colors, and only if the cell uses it; else
            // the color a two-tone cell drew the same fill in.
            int drawn = nearestWithin(labFrom(c), kFlatReach, 0xffff);
            if (drawn >= 0 && !(used[cell] & (1u << drawn)))
                drawn = -1;
            if (drawn < 0 && flatAt(t, w, x, y, kFillSpread)) {
                for (const Fill& f : fills)
                    if ((used[cell] & (1u << f.color)) && sameTone(f.tone, c, kFillSpread)) {
                        drawn = f.color;
                        break;
                    }
            }
            if (drawn >= 0)
                draw(x, y, drawn, kDrawnFlat);
        }
    // A pixel of a flat area's tone beside it, not flat itself because an
    // edge's blend is beside it too, is drawn with the area (once: the
    // blend's own pixels are of other tones).
    const std::vector<uint8_t> areas = fixed;
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const uint16_t cellUses = used[size_t(y / kCellHeight * kCellColumns + x / cw)];
            for (int32_t dy = -1; dy <= 1 && !fixed[i]; ++dy)
                for (int32_t dx = -1; dx <= 1 && !fixed[i]; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= kRows)
                        continue;
                    const size_t j = size_t(ny) * size_t(w) + size_t(nx);
                    const int color = numbers.row(ny)[nx];
                    if (areas[j] == kDrawnFlat && sameTone(t[i], t[j], kFlatSpread) && (cellUses & (1u << color)))
                        draw(x, y, color, kDrawnFlat);
                }
        }
    return fixed;
}

// How many cells of a row the wavefront has finished.
struct alignas(64) CellProgress {
    std::atomic<int> value{0};
};

// The error of numbers against the fields of s.
double errorOf(State& s, const C64Plane& numbers) {
    double total = 0;
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = size_t(y) * size_t(s.width) + size_t(x);
            const auto& shown = s.palette[numbers.row(y)[x]];
            for (int channel = 0; channel < s.channels; ++channel)
                total += double(s.weight[size_t(channel)][i]) *
                         double(shown[size_t(channel)] - s.targetOf(channel)[i]) * *s.fieldAt(channel, x, y);
        }
    return total;
}

} // namespace

bool refines(C64Dither dither) { return dither == C64Dither::FloydSteinberg; }

void refinePixels(const RefineInput& input, C64Plane& numbers) { refinePixels(input, RefineTuning{}, numbers); }

void refinePixels(const RefineInput& input, const RefineTuning& tuning, C64Plane& numbers) {
    if (!refines(input.dither) || tuning.passes <= 0)
        return;
    std::vector<uint8_t> fixed = fixFlatAreas(input, numbers);
    State s = makeState(input, tuning, numbers, &fixed);
    s.fixed = std::move(fixed);
    const int passes = tuning.passes;
    const int rechoosePasses = tuning.rechoosePasses;
    const int lines = passes * kCellRows;
    int workers = workerCount(uint64_t(numbers.width) * kRows * kPixelWork);
    if (tuning.workers > 0)
        workers = std::min(workers, tuning.workers);
    // A cell's turn in a pass; returns how many pixels changed.
    auto turn = [&](int pass, int cx, int cy) {
        const bool wide = input.mode == C64Mode::Multicolor;
        int changed = 0;
        if (s.channels == kChannels) {
            if (pass < rechoosePasses)
                changed += rechooseCell<kChannels>(s, cx, cy, wide, numbers);
            return changed + refineCell<kChannels>(s, cx, cy, tuning.swaps, numbers);
        }
        if (pass < rechoosePasses)
            changed += rechooseCell<kOpponentChannels>(s, cx, cy, wide, numbers);
        return changed + refineCell<kOpponentChannels>(s, cx, cy, tuning.swaps, numbers);
    };
    if (workers <= 1) {
        for (int pass = 0; pass < passes; ++pass) {
            int changed = 0;
            for (int cy = 0; cy < kCellRows; ++cy)
                for (int cx = 0; cx < kCellColumns; ++cx)
                    changed += turn(pass, cx, cy);
            if (changed == 0)
                break;
        }
        return;
    }
    // The passes' rows of cells as one wavefront, in the order of a single
    // thread: a cell starts once the row before it (in the same pass, or
    // the last row of the pass before) has finished the cells whose
    // windows reach its own. Cells that run at once then never share a
    // value of A, and every value sees its changes in the same order as in
    // a single thread. A pass after one that changed nothing would change
    // nothing either, and is skipped.
    // (A window's rows reach up to 3 values past the kernel's reach, in
    // their last group of four.)
    const int lead = 1 + (2 * s.kernel.reachX + 3 + s.cellWidth - 1) / s.cellWidth;
    std::vector<CellProgress> done(static_cast<size_t>(lines));
    std::vector<std::atomic<int>> changes(static_cast<size_t>(passes));
    std::vector<std::atomic<int>> rowsDone(static_cast<size_t>(passes));
    std::atomic<int64_t> next{0};
    runWorkers(workers, [&](int) {
        for (Span taken; !(taken = takeRows(next, 1, lines)).empty();) {
            const int line = taken.begin, pass = line / kCellRows, cy = line % kCellRows;
            const bool settled = pass > 0 && rowsDone[size_t(pass - 1)].load(std::memory_order_acquire) == kCellRows &&
                                 changes[size_t(pass - 1)].load(std::memory_order_relaxed) == 0;
            int changed = 0;
            for (int cx = 0; cx < kCellColumns; ++cx) {
                if (!settled) {
                    if (line > 0)
                        waitForProgress(done[size_t(line - 1)].value, std::min(cx + lead, kCellColumns));
                    changed += turn(pass, cx, cy);
                }
                publishProgress(done[size_t(line)].value, cx + 1);
            }
            changes[size_t(pass)].fetch_add(changed, std::memory_order_relaxed);
            rowsDone[size_t(pass)].fetch_add(1, std::memory_order_release);
        }
    });
}

double nearError(const RefineInput& input, const C64Plane& numbers, int workers) {
    RefineTuning near;
    near.farPpd = 0;
    near.workers = workers;
    return refineError(input, near, numbers);
}

double refineError(const RefineInput& input, const RefineTuning& tuning, const C64Plane& numbers) {
    State s = makeState(input, tuning, numbers);
    return errorOf(s, numbers);
}

} // namespace blockfit
