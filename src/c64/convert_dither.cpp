// The dithering. Each cell is dithered with each of its few candidate
// color sets, and the one whose result looks closest to the picture after
// the eye's blur (seenError) is kept.
// - Floyd-Steinberg (Floyd & Steinberg 1976): error diffusion in linear
//   light, carried across cell edges. The rows of cells run as a wavefront,
//   so that the result is the same on any number of threads. A cell's
//   trials also weigh the error each would hand on to its neighbours.
// - Bayer (Bayer 1973): ordered dithering; each pixel picks the pair of its
//   cell's colors that shows it best and mixes them by its threshold. In
//   multicolor a pattern over all four of a cell's colors, split in the
//   manner of Knoll's pattern dithering as Yliluoma describes it, and the
//   plain nearest colors are tried too.
// - None: each pixel its cell's nearest color.
#include "c64/convert_dither_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "base/workers.h"
#include "c64/convert_kernels_internal.h"

namespace blockfit::c64 {

namespace {

// Relative luminance (Y of CIE XYZ) of linear sRGB, by its primaries.
float luminance(Linear c) { return xyzRow(1, c); }

Linear clampTo(Linear c, Linear lo, Linear hi) {
    return Linear{clampf(c.r, lo.r, hi.r), clampf(c.g, lo.g, hi.g), clampf(c.b, lo.b, hi.b)};
}

// The colors of a set, as a mask of color numbers.

// How far apart, in eyeFrom's space, the mean colors of two neighbouring
// cells may be for sameColorsBonus to count: in full for equal means, none
// from this on, so that a smooth area keeps one texture while an edge
// between cells may change it (measured on the bench: 6 of 6, 12).
constexpr float kSmoothSpan = 6.0f;

uint16_t maskOf(const ColorSet& set) {
    uint16_t mask = 0;
    for (int i = 0; i < set.count; ++i)
        mask = uint16_t(mask | 1u << set.colors[size_t(i)]);
    return mask;
}

// How many cells of a row the wavefront of error diffusion has finished.
struct alignas(64) CellProgress {
    std::atomic<int> value{0};
};

// The error that diffusion carries, in linear light, with a margin of one
// pixel left and right and one row below.
struct ErrorField {
    int32_t width = 0;
    std::vector<Linear> error;
    Linear& at(int32_t x, int32_t y) { return error[size_t(y) * size_t(width + 2) + size_t(x + 1)]; }
    const Linear& at(int32_t x, int32_t y) const { return error[size_t(y) * size_t(width + 2) + size_t(x + 1)]; }
};

// The cell's color nearest to a target, from the target's CIELAB.
int nearestOf(const Screen& s, const ColorSet& set, Lab lab) {
    int best = set.colors[0];
    float bestDistance = labDistance(lab, s.paletteLab[set.colors[0]]);
    for (int i = 1; i < set.count; ++i) {
        const float d = labDistance(lab, s.paletteLab[set.colors[size_t(i)]]);
        if (d < bestDistance) {
            bestDistance = d;
            best = set.colors[size_t(i)];
        }
    }
    return best;
}

// The shares of a pixel's error that go right, down and left, down, and
// down and right. A wide pixel's neighbour to the right is twice as far
// from it as the one below, so more of its error goes down: with the usual
// shares, wide pixels string the error out into horizontal streaks.
constexpr float kDiffusionNarrow[4] = {7.0f / 16, 3.0f / 16, 5.0f / 16, 1.0f / 16};
constexpr float kDiffusionWide[4] = {4.0f / 16, 3.0f / 16, 8.0f / 16, 1.0f / 16};

// Floyd-Steinberg trials run this many color sets side by side, so that
// each pixel's targets go to CIELAB together.
constexpr int kLanes = 4;

// What a cell's error diffusion hands on: to the column right of it, and
// to the row below it from one pixel left of the cell to one right.
struct Handed {
    Linear right[kCellHeight];
    Linear below[8 + 2];
};

// Adds what a cell hands on to the field.
void commitHanded(ErrorField& field, int32_t x0, int32_t y0, int w, const Handed& handed) {
    for (int y = 0; y < kCellHeight; ++y)
        field.at(x0 + w, y0 + y) = add(field.at(x0 + w, y0 + y), handed.right[y]);
    for (int x = -1; x <= w; ++x)
        field.at(x0 + x, y0 + kCellHeight) = add(field.at(x0 + x, y0 + kCellHeight), handed.below[x + 1]);
}

// Floyd-Steinberg over one cell, once with each of count (at most kLanes)
// color sets, into out[lane]. The error that reaches the cell from the left
// and from above is in field; what each set hands on to the cell's right
// and below goes to handed[lane], for the one kept to be committed. A lane
// gives the same bits whatever the others are. Error that would go down
// and left into a cell already done goes straight down instead. The target
// is kept within the reach of the cell's colors and the error handed on
// within limit, so that a cell whose colors cannot reach the picture does
// not pile up error for the cells after it. Where keeping it within reach
// takes light from the target, that light is put back as grey where the
// colors reach it, and tuning.keepLight of what they do not reach is
// handed on: a red beyond the palette loses its chroma, not its lightness
// structure.
// An error smaller than tuning.quietError is handed on in proportion to
// its size against it. Wide pixels hand on only wideCarry of their error.
// With left, left[lane] is how far, in CIELAB summed over the pixels
// that receive it, the error handed on moves the cell's mean color: what
// the cell leaves its neighbours to make up.
void diffuseCell(const Screen& s, int cx, int cy, const ColorSet* sets, int count, const ErrorField& field,
                 const C64Tuning& tuning, uint8_t (*out)[kMaxCellPixels], Handed* handed, float* left) {
    const int w = s.cellWidth;
    const float* shares = w == 8 ? kDiffusionNarrow : kDiffusionWide;
    const float carry = w == 8 ? 1.0f : tuning.wideCarry;
    const float limit = tuning.errorLimit, quiet = tuning.quietError;
    const float weights[4] = {shares[0] * carry, shares[1] * carry, shares[2] * carry, shares[3] * carry};
    Linear local[kLanes][kCellHeight + 1][8 + 2] = {};
    const int32_t x0 = cx * w, y0 = cy * kCellHeight;
    Linear lo[kLanes], hi[kLanes];
    for (int lane = 0; lane < count; ++lane) {
        for (int y = 0; y < kCellHeight; ++y)
            for (int x = 0; x < w; ++x)
                local[lane][y][x + 1] = field.at(x0 + x, y0 + y);
        const ColorSet& set = sets[lane];
        lo[lane] = hi[lane] = s.paletteLinear[set.colors[0]];
        for (int i = 1; i < set.count; ++i) {
            const Linear c = s.paletteLinear[set.colors[size_t(i)]];
            lo[lane] = Linear{std::min(lo[lane].r, c.r), std::min(lo[lane].g, c.g), std::min(lo[lane].b, c.b)};
            hi[lane] = Linear{std::max(hi[lane].r, c.r), std::max(hi[lane].g, c.g), std::max(hi[lane].b, c.b)};
        }
    }
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < w; ++x) {
            const Linear source = s.linear[size_t(y0 + y) * size_t(s.width) + size_t(x0 + x)];
            Linear targets[kLanes], seen[kLanes], lost[kLanes];
            for (int lane = 0; lane < count; ++lane) {
                const Linear t = add(source, local[lane][y][x + 1]);
                const Linear within = clampTo(t, lo[lane], hi[lane]);
                const float taken = luminance(t) - luminance(within);
                targets[lane] = clampTo(add(within, Linear{taken, taken, taken}), lo[lane], hi[lane]);
                const float still = tuning.keepLight * (taken - (luminance(targets[lane]) - luminance(within)));
                lost[lane] = Linear{still, still, still};
                seen[lane] = Linear{clampf(targets[lane].r, 0, 1), clampf(targets[lane].g, 0, 1),
                                    clampf(targets[lane].b, 0, 1)};
            }
            Lab labs[kLanes];
            eyeFrom(seen, labs, count);
            for (int lane = 0; lane < count; ++lane) {
                auto& l = local[lane];
                const int chosen = nearestOf(s, sets[lane], labs[lane]);
                out[lane][y * w + x] = uint8_t(chosen);
                const Linear e = add(sub(targets[lane], s.paletteLinear[size_t(chosen)]), lost[lane]);
                Linear error{clampf(e.r, -limit, limit), clampf(e.g, -limit, limit), clampf(e.b, -limit, limit)};
                const float size = std::max({std::fabs(error.r), std::fabs(error.g), std::fabs(error.b)});
                if (size < quiet)
                    error = scale(error, size / quiet);
                l[y][x + 2] = add(l[y][x + 2], scale(error, weights[0]));
                if (x == 0 && y + 1 < kCellHeight)
                    l[y + 1][x + 1] = add(l[y + 1][x + 1], scale(error, weights[1]));
                else
                    l[y + 1][x] = add(l[y + 1][x], scale(error, weights[1]));
                l[y + 1][x + 1] = add(l[y + 1][x + 1], scale(error, weights[2]));
                l[y + 1][x + 2] = add(l[y + 1][x + 2], scale(error, weights[3]));
            }
        }
    for (int lane = 0; lane < count; ++lane) {
        for (int y = 0; y < kCellHeight; ++y)
            handed[lane].right[y] = local[lane][y][w + 1];
        for (int x = -1; x <= w; ++x)
            handed[lane].below[x + 1] = local[lane][kCellHeight][x + 1];
    }
    if (!left)
        return;
    Linear mean{};
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < w; ++x)
            mean = add(mean, s.linear[size_t(y0 + y) * size_t(s.width) + size_t(x0 + x)]);
    mean = scale(mean, 1.0f / float(w * kCellHeight));
    const Lab from = eyeFrom(mean);
    const float receivers = float(kCellHeight + w + 2);
    for (int lane = 0; lane < count; ++lane) {
        Linear total{};
        for (int y = 0; y < kCellHeight; ++y)
            total = add(total, local[lane][y][w + 1]);
        for (int x = -1; x <= w; ++x)
            total = add(total, local[lane][kCellHeight][x + 1]);
        const Linear moved = add(mean, scale(total, 1.0f / receivers));
        const Lab to = eyeFrom(Linear{clampf(moved.r, 0, 1), clampf(moved.g, 0, 1), clampf(moved.b, 0, 1)});
        left[lane] = receivers * std::sqrt(labDistance(from, to));
    }
}

constexpr int kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// The threshold, in (0, 1), of an n x n Bayer matrix at (x, y). Each
// smaller matrix is the top-left corner of the next larger one, divided by
// four.
float bayerThreshold(int n, int32_t x, int32_t y) {
    const int v = kBayer8[y % n][x % n] / (64 / (n * n));
    return (float(v) + 0.5f) / float(n * n);
}

// Ordered dithering within a cell's colors: each pixel takes the pair of
// them that shows it best, and then, by its threshold, one of the two in
// the share that mixes to it in linear light.
void orderCell(const Screen& s, int cx, int cy, const ColorSet& set, int n, float noise, uint8_t* out) {
    const int w = s.cellWidth;
    OrderPair pairs[10];
    int count = 0;
    for (int u = 0; u < set.count; ++u)
        for (int v = u; v < set.count; ++v) {
            OrderPair& q = pairs[count++];
            q.a = set.colors[size_t(u)];
            q.b = set.colors[size_t(v)];
            q.from = s.paletteLab[size_t(q.a)];
            const Lab to = s.paletteLab[size_t(q.b)];
            q.el = to.l - q.from.l;
            q.ea = to.a - q.from.a;
            q.eb = to.b - q.from.b;
            q.length = q.el * q.el + q.ea * q.ea + q.eb * q.eb;
            q.noiseLength = patternCharge(q.from, to, noise, s.opposedCharge);
            q.lengthKeep = q.length - q.noiseLength;
            q.denominator = 2 * q.lengthKeep;
            q.linearFrom = s.paletteLinear[size_t(q.a)];
            q.linearStep = sub(s.paletteLinear[size_t(q.b)], q.linearFrom);
            q.linearLength = dot(q.linearStep, q.linearStep);
        }
    for (int y = 0; y < kCellHeight; ++y)
        for (int x0 = 0; x0 < w; x0 += 4) {
            const int32_t py = cy * kCellHeight + y;
            float l[4], a[4], b[4], r[4], g[4], bl[4];
            for (int lane = 0; lane < 4; ++lane) {
                const size_t i = size_t(py) * size_t(s.width) + size_t(cx * w + x0 + lane);
                l[lane] = s.lab[i].l;
                a[lane] = s.lab[i].a;
                b[lane] = s.lab[i].b;
                r[lane] = s.linear[i].r;
                g[lane] = s.linear[i].g;
                bl[lane] = s.linear[i].b;
            }
            int pair[4];
            float share[4];
            orderPixels(l, a, b, r, g, bl, pairs, count, pair, share);
            for (int lane = 0; lane < 4; ++lane) {
                const OrderPair& q = pairs[pair[lane]];
                out[y * w + x0 + lane] = uint8_t(share[lane] > bayerThreshold(n, cx * w + x0 + lane, py) ? q.b : q.a);
            }
        }
}

// Ordered dithering over up to all four of a cell's colors: each pixel is
// split into kPatternSteps colors of the cell, each step taking the color
// nearest to the pixel plus the error of the steps before it, so that their
// mean in linear light is the pixel's. The steps, darkest first, are the
// pixel's pattern, and its threshold picks one. Where a pixel lies between
// three colors, two alone leave a coarse pattern that wide pixels make
// plain. Nearness is judged on the square roots of the channels, closer to
// how far apart the eye sees dark colors than linear light. Eight steps
// show the pictures as well as sixteen, in half the time.
constexpr int kPatternSteps = 8;
// The wide pattern, and the plain colors, are tried with this many of a
// cell's candidates, best by the quick estimate first: trying them with
// the others too costs far more time than it gains.
constexpr size_t kPatternCandidates = 2;

void patternCell(const Screen& s, int cx, int cy, const ColorSet& set, int n, uint8_t* out) {
    const int w = s.cellWidth;
    const int steps = std::min(n * n, kPatternSteps);
    Linear colors[4], roots[4];
    int byLightness[4] = {0, 1, 2, 3};
    int rank[4] = {};
    for (int i = 0; i < set.count; ++i) {
        colors[i] = s.paletteLinear[set.colors[size_t(i)]];
        roots[i] = Linear{std::sqrt(colors[i].r), std::sqrt(colors[i].g), std::sqrt(colors[i].b)};
        rank[i] = int(std::find(s.order.begin(), s.order.end(), int(set.colors[size_t(i)])) - s.order.begin());
    }
    for (int i = 1; i < set.count; ++i)
        for (int j = i; j > 0 && rank[byLightness[j]] < rank[byLightness[j - 1]]; --j)
            std::swap(byLightness[j], byLightness[j - 1]);
    for (int y = 0; y < kCellHeight; ++y)
        for (int x0 = 0; x0 < w; x0 += 4) {
            const int32_t py = cy * kCellHeight + y;
            float r[4], g[4], b[4];
            for (int lane = 0; lane < 4; ++lane) {
                const Linear c = s.linear[size_t(py) * size_t(s.width) + size_t(cx * w + x0 + lane)];
                r[lane] = c.r;
                g[lane] = c.g;
                b[lane] = c.b;
            }
            float counts[4][4];
            patternSteps(r, g, b, colors, roots, set.count, steps, counts);
            for (int lane = 0; lane < 4; ++lane) {
                const int32_t px = cx * w + x0 + lane;
                int step = std::min(int(bayerThreshold(n, px, py) * float(steps)), steps - 1);
                int chosen = byLightness[0];
                for (int j = 0; j < set.count; ++j) {
                    chosen = byLightness[j];
                    const int here = int(counts[chosen][lane]);
                    if (step < here)
                        break;
                    step -= here;
                }
                out[y * w + x0 + lane] = set.colors[size_t(chosen)];
            }
        }
}

void nearestCell(const Screen& s, int cx, int cy, const ColorSet& set, uint8_t* out) {
    const int w = s.cellWidth;
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < w; ++x) {
            const Lab p = s.lab[size_t(cy * kCellHeight + y) * size_t(s.width) + size_t(cx * w + x)];
            int best = set.colors[0];
            float bestDistance = labDistance(p, s.paletteLab[size_t(best)]);
            for (int i = 1; i < set.count; ++i) {
                const float d = labDistance(p, s.paletteLab[set.colors[size_t(i)]]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = set.colors[size_t(i)];
                }
            }
            out[y * w + x] = uint8_t(best);
        }
}

} // namespace

void ditherCells(const Screen& s, const std::vector<std::vector<Candidate>>& candidates, C64Dither dither,
                 const C64Tuning& tuning, int most, C64Plane& numbers) {
    ErrorField field;
    field.width = s.width;
    if (dither == C64Dither::FloydSteinberg)
        field.error.assign(size_t(s.width + 2) * size_t(kRows + 1), Linear{});
    const int bayer = dither == C64Dither::Bayer2 ? 2 : dither == C64Dither::Bayer4 ? 4 : 8;
    // Dithers a cell with count (at most kLanes) sets, the first of them the
    // cell's candidate number rank, each into its row of out and, with error
    // diffusion, what it hands on into handed; for a trial, left[lane] is
    // what a set leaves undone for the cells after it, and seen[lane] its
    // seenError where that was needed here, else -1.
    auto run = [&](int cx, int cy, const ColorSet* sets, int count, size_t rank, bool trial,
                   uint8_t(*out)[kMaxCellPixels], Handed* handed, float* left, float* seen) {
        for (int lane = 0; lane < count; ++lane) {
            left[lane] = 0;
            seen[lane] = -1;
        }
        switch (dither) {
        case C64Dither::FloydSteinberg:
            diffuseCell(s, cx, cy, sets, count, field, tuning, out, handed, trial ? left : nullptr);
            for (int lane = 0; lane < count; ++lane)
                left[lane] *= tuning.handedWeight;
            break;
        case C64Dither::None:
            for (int lane = 0; lane < count; ++lane)
                nearestCell(s, cx, cy, sets[lane], out[lane]);
            break;
        default:
            for (int lane = 0; lane < count; ++lane) {
                orderCell(s, cx, cy, sets[lane], bayer, s.hires ? tuning.mixNoise : tuning.wideOrderNoise, out[lane]);
                if (s.hires || rank + size_t(lane) >= kPatternCandidates)
                    continue;
                // Wide pixels: the pattern of all the cell's colors, or no
                // pattern at all, where it shows the cell better than the
                // pattern of pairs. A sparse pattern of wide dots, as in a
                // dark area a little lighter than black, can look further
                // from the picture than the plain nearest colors.
                uint8_t other[kMaxCellPixels];
                float shown = seenError(s, cx, cy, out[lane]);
                for (int way = 0; way < 2; ++way) {
                    if (way == 0)
                        patternCell(s, cx, cy, sets[lane], bayer, other);
                    else
                        nearestCell(s, cx, cy, sets[lane], other);
                    if (std::equal(other, other + s.cellPixels, out[lane]))
                        continue; // often so in a flat area
                    const float e = seenError(s, cx, cy, other);
                    if (e < shown) {
                        shown = e;
                        std::copy(other, other + s.cellPixels, out[lane]);
                    }
                }
                seen[lane] = shown;
            }
            break;
        }
    };
    // The set each cell was drawn with, for its neighbours to the right and
    // below.
    std::vector<ColorSet> drawn(static_cast<size_t>(kCells));
    const float bonus = tuning.sameColorsBonus;
    // Each cell's mean color in eyeFrom's space, for how smoothly it joins
    // its neighbours.
    std::vector<Lab> means(static_cast<size_t>(kCells));
    for (int cy = 0; cy < kCellRows; ++cy)
        for (int cx = 0; cx < kCellColumns; ++cx) {
            Lab sum{};
            for (int y = 0; y < kCellHeight; ++y)
                for (int x = 0; x < s.cellWidth; ++x) {
                    const Lab p = s.lab[size_t(cy * kCellHeight + y) * size_t(s.width) + size_t(cx * s.cellWidth + x)];
                    sum = Lab{sum.l + p.l, sum.a + p.a, sum.b + p.b};
                }
            const float n = float(s.cellPixels);
            means[size_t(cy * kCellColumns + cx)] = Lab{sum.l / n, sum.a / n, sum.b / n};
        }
    // Each thread's copy of a cell's candidates, with room for the two
    // neighbours' sets: made before the cells, so that no cell allocates
    // (a cell of the wavefront that threw would leave the others waiting).
    size_t longest = 0;
    for (const std::vector<Candidate>& list : candidates)
        longest = std::max(longest, list.size());
    auto cell = [&](int cx, int cy, std::vector<Candidate>& list) {
        const std::vector<Candidate>& own = candidates[size_t(cy * kCellColumns + cx)];
        list.assign(own.begin(), own.end());
        // The neighbours' sets, and how much less a trial with each counts.
        uint16_t near[2] = {0, 0};
        float bonuses[2] = {0, 0};
        if (bonus > 0 && !list.front().sole) {
            const bool above = dither == C64Dither::FloydSteinberg && cy > 0;
            if (cx > 0)
                near[0] = maskOf(drawn[size_t(cy * kCellColumns + cx - 1)]);
            if (above)
                near[1] = maskOf(drawn[size_t((cy - 1) * kCellColumns + cx)]);
            for (int j = 0; j < 2; ++j) {
                if (near[j] == 0)
                    continue;
                const size_t other = size_t(j == 0 ? cy * kCellColumns + cx - 1 : (cy - 1) * kCellColumns + cx);
                const ColorSet& set = drawn[other];
                const float apart = std::sqrt(labDistance(means[other], means[size_t(cy * kCellColumns + cx)]));
                bonuses[j] = bonus * std::max(0.0f, 1 - apart / kSmoothSpan);
                if (std::none_of(list.begin(), list.end(),
                                 [&](const Candidate& c) { return maskOf(c.set) == near[j]; }))
                    list.push_back(Candidate{set, 0});
            }
        }
        uint8_t trials[kLanes][kMaxCellPixels], out[1][kMaxCellPixels];
        Handed handedTrials[kLanes], handed[1];
        float left[kLanes], seen[kLanes];
        size_t best = 0;
        if (list.size() == 1) {
            run(cx, cy, &list.front().set, 1, 0, false, out, handed, left, seen);
        } else {
            float bestError = 1e30f;
            for (size_t first = 0; first < list.size(); first += kLanes) {
                ColorSet sets[kLanes];
                const int count = int(std::min<size_t>(kLanes, list.size() - first));
                for (int lane = 0; lane < count; ++lane)
                    sets[lane] = list[first + size_t(lane)].set;
                run(cx, cy, sets, count, first, true, trials, handedTrials, left, seen);
                for (int lane = 0; lane < count; ++lane) {
                    float e = (seen[lane] >= 0 ? seen[lane] : seenError(s, cx, cy, trials[lane])) + left[lane];
                    const uint16_t mask = maskOf(sets[lane]);
                    e *= 1 - std::max(mask == near[0] ? bonuses[0] : 0.0f, mask == near[1] ? bonuses[1] : 0.0f);
                    if (e < bestError) {
                        bestError = e;
                        best = first + size_t(lane);
                        std::copy(trials[lane], trials[lane] + s.cellPixels, out[0]);
                        handed[0] = handedTrials[lane];
                    }
                }
            }
        }
        if (dither == C64Dither::FloydSteinberg)
            commitHanded(field, cx * s.cellWidth, cy * kCellHeight, s.cellWidth, handed[0]);
        drawn[size_t(cy * kCellColumns + cx)] = list[best].set;
        for (int y = 0; y < kCellHeight; ++y)
            std::copy(out[0] + y * s.cellWidth, out[0] + (y + 1) * s.cellWidth,
                      numbers.row(cy * kCellHeight + y) + cx * s.cellWidth);
    };
    auto scratch = [&] {
        std::vector<Candidate> list;
        list.reserve(longest + 2);
        return list;
    };
    if (dither != C64Dither::FloydSteinberg) {
        // Ordered dithering and the nearest color treat each cell on its own.
        forEachCellRow([&](int cy) {
            std::vector<Candidate> list = scratch();
            for (int cx = 0; cx < kCellColumns; ++cx)
                cell(cx, cy, list);
        });
        return;
    }
    // Error diffusion as a wavefront over the rows of cells: a cell reads
    // the error handed on by the cells to its left and by the three above
    // it, and adds to the fields of the cell to its right and the three
    // below. So a cell may start once the row above has finished the cell
    // above and to its right; every field then sees the same additions in
    // the same order as in a single pass, and the result is the same to
    // the bit on any number of threads.
    int workers = workerCount(uint64_t(kHiresWidth) * kRows * kCellWork);
    if (most > 0)
        workers = std::min(workers, most);
    std::vector<std::vector<Candidate>> lists;
    for (int w = 0; w < std::max(workers, 1); ++w)
        lists.push_back(scratch());
    if (workers <= 1) {
        for (int cy = 0; cy < kCellRows; ++cy)
            for (int cx = 0; cx < kCellColumns; ++cx)
                cell(cx, cy, lists[0]);
        return;
    }
    std::array<CellProgress, kCellRows> done;
    std::atomic<int64_t> nextRow{0};
    runWorkers(workers, [&](int w) {
        for (Span taken; !(taken = takeRows(nextRow, 1, kCellRows)).empty();) {
            const int cy = taken.begin;
            for (int cx = 0; cx < kCellColumns; ++cx) {
                if (cy > 0)
                    waitForProgress(done[size_t(cy - 1)].value, std::min(cx + 2, kCellColumns));
                cell(cx, cy, lists[size_t(w)]);
                publishProgress(done[size_t(cy)].value, cx + 1);
            }
        }
    });
}

} // namespace blockfit::c64
