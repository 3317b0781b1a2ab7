// The cell search. Every pixel's cost with each single color and with each
// pair of colors is tabled once per cell (colorCosts, pairCosts); a set of
// colors then costs, per pixel, its cheapest pair, summed over the cell.
// A pair's cost without dithering is its nearer color's; with dithering, the
// cost of the best mix of the two in CIELAB plus a charge for the pattern
// the mix leaves (tuning.mixNoise of the pair's squared distance), so that
// colors far apart are mixed only where nothing nearer shows the pixel.
// Hires tries all 136 sets of at most two colors. Multicolor narrows each
// cell to its eight likely colors (each pixel votes for its three nearest),
// estimates every background greedily over the whole screen, and searches
// every three of the likely colors with the few best backgrounds, ranked by
// their cells' total cost. The best few sets of each cell go to the
// dithering, which picks among them by the error seen. A hires cell drawn
// in two tones, as text is, takes the palette color nearest each tone
// (twoToneSet).
#include "c64/convert_cells_internal.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/srgb.h"
#include "c64/convert_kernels_internal.h"

namespace blockfit::c64 {

namespace {

// What each pixel of a cell costs when shown with each single color: its
// squared CIELAB distance, cost[(a * 16 + a) * pixels + i]. The pixels are
// also given across, in l, a and b, for pairCosts.
// N, the cell's pixels, is a constant so that the loops over them vectorize.
template <int N>
void colorCosts(const Screen& s, const Lab* pixels, float* across, float* cost) {
    constexpr int n = N;
    float* pl = across;
    float* pa = across + n;
    float* pb = across + 2 * n;
    for (int i = 0; i < n; ++i) {
        pl[i] = pixels[i].l;
        pa[i] = pixels[i].a;
        pb[i] = pixels[i].b;
    }
    for (int a = 0; a < 16; ++a) {
        const Lab ca = s.paletteLab[size_t(a)];
        float* __restrict da = cost + (a * 16 + a) * n;
        for (int i = 0; i < n; ++i) {
            const float dl = pl[i] - ca.l, dA = pa[i] - ca.a, dB = pb[i] - ca.b;
            da[i] = dl * dl + dA * dA + dB * dB;
        }
    }
}

// What each pixel of a cell costs when shown with a pair of colors: the
// nearest of the two without dithering; with it, the cheapest mix of the
// two, charged for its distance to the pixel (in CIELAB, where the cost is
// measured) and for a share of the pattern it leaves. A mix can always be
// all of one color, so a pair never costs more than either of its colors
// alone. cost[(a * 16 + b) * pixels + i] for a < b, for the pairs with a in
// one of the masks and b in the other; colorCosts has filled in the single
// colors and across.
template <int N>
void pairCosts(const Screen& s, const float* across, bool dithered, float noise, uint16_t first, uint16_t second,
               float* cost) {
    constexpr int n = N;
    const float* pl = across;
    const float* pa = across + n;
    const float* pb = across + 2 * n;
    for (int a = 0; a < 16; ++a) {
        const Lab ca = s.paletteLab[size_t(a)];
        const float* da = cost + (a * 16 + a) * n;
        for (int b = a + 1; b < 16; ++b) {
            if (!((first >> a & 1) && (second >> b & 1)) && !((first >> b & 1) && (second >> a & 1)))
                continue;
            float* out = cost + (a * 16 + b) * n;
            const float* db = cost + (b * 16 + b) * n;
            const Lab cb = s.paletteLab[size_t(b)];
            MixLine m;
            m.el = cb.l - ca.l;
            m.ea = cb.a - ca.a;
            m.eb = cb.b - ca.b;
            m.length = m.el * m.el + m.ea * m.ea + m.eb * m.eb;
            m.noiseLength = patternCharge(ca, cb, noise, s.opposedCharge);
            m.lengthKeep = m.length - m.noiseLength;
            if (!dithered || !(m.lengthKeep > 0)) {
                minRow(da, db, out, n);
                continue;
            }
            m.offset = ca.l * m.el + ca.a * m.ea + ca.b * m.eb;
            m.inverse = 1.0f / (2 * m.lengthKeep);
            mixRow(pl, pa, pb, da, m, out, n);
        }
    }
}

const float* pairRow(const float* cost, int a, int b, int n) {
    return a <= b ? cost + (a * 16 + b) * n : cost + (b * 16 + a) * n;
}

// Offers c to kept, the k cheapest so far, cheapest first; among equal
// costs the one offered first stays first.
void offer(std::vector<Candidate>& kept, const Candidate& c, int k) {
    if (kept.size() == size_t(k) && !(c.cost < kept.back().cost))
        return;
    auto at = std::upper_bound(kept.begin(), kept.end(), c.cost, [](float cost, const Candidate& other) {
        return cost < other.cost;
    });
    kept.insert(at, c);
    if (kept.size() > size_t(k))
        kept.pop_back();
}

// Hires: every pair of the 16 colors, one color twice included.
template <int n>
std::vector<Candidate> hiresCandidates(const float* cost, int k) {
    std::vector<Candidate> list;
    list.reserve(size_t(k) + 1);
    for (int a = 0; a < 16; ++a)
        for (int b = a; b < 16; ++b) {
            Candidate c;
            c.set.colors = {uint8_t(a), uint8_t(b), 0, 0};
            c.set.count = a == b ? 1 : 2;
            c.cost = laneSum(pairRow(cost, a, b, n), n);
            offer(list, c, k);
        }
    return list;
}

// A hires cell drawn in two tones, as text or a line on a flat fill is
// (its ink and fill, and the edge pixels that blend them), is drawn in the
// palette color nearest each tone. The dithered search would mix each
// letter's tone from its share of the cell, so that a line of black text
// came out black in one cell and dark or mid grey in the next, and a fill
// between two palette colors dotted with the ink. A cell is taken for two
// tones when its darkest and lightest pixels lie more than kToneRange apart
// (CIELAB lightness), every pixel lies within kToneReach of the segment
// between them (8-bit sRGB, where text is blended), and at least
// kFlatToneShare of its pixels within kFlatTone of one of the two: a fill
// or ink is flat, where a photo's gradient or edge never is. Only with
// error diffusion, whose refinement then keeps the two colors' pixels
// (refine.cpp's kToneNear). Measured on the bench: the screenshot's text is
// one black or dark grey throughout and its buttons' labels whole, for
// 0.887 -> 0.908 of the best peer's score at 15 pixels a degree and
// 0.723 -> 0.752 at 30 on it (the eye decides here); no photo moves by more
// than 0.001. The nearest color is taken by CIEDE2000: the terminal's light
// blue words were light grey by the search's distance.
constexpr float kToneRange = 40.0f;
constexpr float kToneReach = 8.0f;
constexpr float kFlatTone = 4.0f;
constexpr float kFlatToneShare = 0.4f;

std::optional<ColorSet> twoToneSet(const Screen& s, const Linear* lin, const Lab* lab) {
    constexpr int n = 64;
    int dark = 0, light = 0;
    for (int i = 1; i < n; ++i) {
        dark = lab[i].l < lab[dark].l ? i : dark;
        light = lab[i].l > lab[light].l ? i : light;
    }
    if (!(lab[light].l - lab[dark].l > kToneRange * kLightWeight))
        return std::nullopt;
    float rgb[n][3];
    for (int i = 0; i < n; ++i) {
        rgb[i][0] = float(srgbFromLinear(lin[i].r)) * 255;
        rgb[i][1] = float(srgbFromLinear(lin[i].g)) * 255;
        rgb[i][2] = float(srgbFromLinear(lin[i].b)) * 255;
    }
    float along[3], length = 0;
    for (int ch = 0; ch < 3; ++ch) {
        along[ch] = rgb[light][ch] - rgb[dark][ch];
        length += along[ch] * along[ch];
    }
    int flat[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        float t = 0;
        for (int ch = 0; ch < 3; ++ch)
            t += (rgb[i][ch] - rgb[dark][ch]) * along[ch];
        t = std::clamp(t / length, 0.0f, 1.0f);
        float off = 0, toDark = 0, toLight = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const float fromDark = rgb[i][ch] - rgb[dark][ch], fromLight = rgb[i][ch] - rgb[light][ch];
            off += (fromDark - t * along[ch]) * (fromDark - t * along[ch]);
            toDark += fromDark * fromDark;
            toLight += fromLight * fromLight;
        }
        if (off > kToneReach * kToneReach)
            return std::nullopt;
        flat[0] += toDark < kFlatTone * kFlatTone;
        flat[1] += toLight < kFlatTone * kFlatTone;
    }
    if (float(std::max(flat[0], flat[1])) < kFlatToneShare * float(n))
        return std::nullopt;
    // The color nearest pixel i by CIEDE2000, which names a tone as a
    // reader does: light blue text stays light blue, where the cell
    // search's distance, which weighs lightness up, would take a grey.
    auto nearest = [&](int i) {
        const Lab tone = labFrom(lin[i]);
        uint8_t best = 0;
        float least = 0;
        for (uint8_t c = 0; c < 16; ++c) {
            const float d = ciede2000(tone, labFrom(s.paletteLinear[c]));
            if (c == 0 || d < least) {
                least = d;
                best = c;
            }
        }
        return best;
    };
    const uint8_t a = nearest(dark), b = nearest(light);
    if (a == b)
        return std::nullopt;
    ColorSet set;
    set.colors = {std::min(a, b), std::max(a, b), 0, 0};
    set.count = 2;
    return set;
}

// Multicolor: the colors worth trying in a cell whatever the background,
// most likely first, by the votes of its pixels for their three nearest
// colors.
// cost holds the single colors' costs from colorCosts.
template <int n>
std::array<uint8_t, 16> likelyColors(const float* cost) {
    float votes[16] = {};
    for (int i = 0; i < n; ++i) {
        float best[3] = {1e30f, 1e30f, 1e30f};
        int which[3] = {0, 0, 0};
        for (int c = 0; c < 16; ++c) {
            const float d = cost[(c * 16 + c) * n + i];
            for (int k = 0; k < 3; ++k)
                if (d < best[k]) {
                    for (int m = 2; m > k; --m) {
                        best[m] = best[m - 1];
                        which[m] = which[m - 1];
                    }
                    best[k] = d;
                    which[k] = c;
                    break;
                }
        }
        votes[which[0]] += 3;
        votes[which[1]] += 2;
        votes[which[2]] += 1;
    }
    std::array<uint8_t, 16> all;
    for (size_t c = 0; c < 16; ++c)
        all[c] = uint8_t(c);
    std::stable_sort(all.begin(), all.end(), [&](uint8_t a, uint8_t b) { return votes[a] > votes[b]; });
    return all;
}

// The first count of colors as a mask.
uint16_t maskOf(const uint8_t* colors, int count) {
    uint16_t mask = 0;
    for (int i = 0; i < count; ++i)
        mask = uint16_t(mask | 1u << colors[i]);
    return mask;
}

// A quick estimate of a multicolor cell's cost with background: three
// colors added one at a time, each the one that lowers the cost most.
template <int n>
float greedyCost(const float* cost, const std::array<uint8_t, 8>& likely, uint8_t background) {
    uint8_t chosen[4] = {background, 0, 0, 0};
    // Each pixel's cheapest pair among the colors chosen so far; a color
    // tried adds its pairs with them.
    float current[size_t(n)], row[size_t(n)], bestRow[size_t(n)];
    float total = 0;
    for (int step = 1; step < 4; ++step) {
        float best = 1e30f;
        uint8_t which = background;
        for (uint8_t c : likely) {
            if (c == background || std::find(chosen + 1, chosen + step, c) != chosen + step)
                continue;
            const float* withBackground = pairRow(cost, background, c, n);
            if (step == 1) {
                std::copy(withBackground, withBackground + n, row);
            } else {
                minRow(current, withBackground, row, n);
                for (int j = 1; j < step; ++j)
                    minRow(row, pairRow(cost, chosen[j], c, n), row, n);
            }
            const float v = laneSum(row, n);
            if (v < best) {
                best = v;
                which = c;
                std::copy(row, row + n, bestRow);
            }
        }
        chosen[step] = which;
        std::copy(bestRow, bestRow + n, current);
        total = best;
    }
    return total;
}

// Every three of the likely colors (the background left out) with the
// background. Each pixel takes the cheapest of the six pairs among the
// four; the three pairs with the background and one pair of the others are
// met once for every pair of the others and kept.
template <int n>
std::vector<Candidate> multicolorCandidates(const float* cost, const std::array<uint8_t, 8>& likely, uint8_t background,
                                            int k) {
    uint8_t others[8];
    int m = 0;
    for (uint8_t c : likely)
        if (c != background)
            others[m++] = c;
    float pairs[8][8][kMaxCellPixels / 2];
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j) {
            const float* bi = pairRow(cost, background, others[i], n);
            const float* bj = pairRow(cost, background, others[j], n);
            const float* ij = pairRow(cost, others[i], others[j], n);
            minRow(bi, bj, pairs[i][j], n);
            minRow(pairs[i][j], ij, pairs[i][j], n);
        }
    std::vector<Candidate> list;
    list.reserve(size_t(k) + 1);
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j)
            for (int l = j + 1; l < m; ++l) {
                float best[size_t(n)];
                minRow(pairs[i][j], pairs[i][l], best, n);
                minRow(best, pairs[j][l], best, n);
                Candidate c;
                c.set.colors = {background, others[i], others[j], others[l]};
                c.set.count = 4;
                c.cost = laneSum(best, n);
                offer(list, c, k);
            }
    return list;
}

} // namespace

std::vector<BackgroundTrial> chooseCells(Screen& s, const C64Options& options, const C64Tuning& tuning) {
    const bool hires = s.hires;
    const int n = s.cellPixels;
    const bool dithered = options.dither != C64Dither::None;
    const int k = std::max(1, tuning.candidates);
    std::vector<std::vector<Candidate>> candidates(static_cast<size_t>(kCells));
    std::vector<std::array<uint8_t, 8>> likely(static_cast<size_t>(kCells));
    constexpr uint16_t kAll = 0xffff;
    std::vector<std::array<float, 16>> greedy(static_cast<size_t>(kCells));

    // Blurred picture, cell by cell, and the quick estimate of every cell.
    forEachCellRow([&](int cy) {
        std::vector<float> table(size_t(kPairs) * size_t(n));
        for (int cx = 0; cx < kCellColumns; ++cx) {
            const size_t cell = size_t(cy * kCellColumns + cx);
            Linear lin[kMaxCellPixels];
            Lab lab[kMaxCellPixels], blurred[kMaxCellPixels];
            gatherCell(s.linear, s, cx, cy, lin);
            gatherCell(s.lab, s, cx, cy, lab);
            blurCell(lin, s.cellWidth, blurred);
            for (int y = 0; y < kCellHeight; ++y)
                for (int x = 0; x < s.cellWidth; ++x)
                    s.blurred[size_t(cy * kCellHeight + y) * size_t(s.width) + size_t(cx * s.cellWidth + x)] =
                        blurred[y * s.cellWidth + x];
            float across[3 * kMaxCellPixels];
            if (hires) {
                colorCosts<64>(s, lab, across, table.data());
                pairCosts<64>(s, across, dithered, tuning.mixNoise, kAll, kAll, table.data());
                candidates[cell] = hiresCandidates<64>(table.data(), k);
                if (options.dither == C64Dither::FloydSteinberg)
                    if (const std::optional<ColorSet> two = twoToneSet(s, lin, lab)) {
                        Candidate c;
                        c.set = *two;
                        c.cost = laneSum(pairRow(table.data(), two->colors[0], two->colors[1], 64), 64);
                        c.sole = true;
                        candidates[cell] = {c};
                    }
                continue;
            }
            colorCosts<32>(s, lab, across, table.data());
            const std::array<uint8_t, 16> order = likelyColors<32>(table.data());
            std::copy(order.begin(), order.begin() + 8, likely[cell].begin());
            // The greedy estimate pairs each background with the likely colors.
            pairCosts<32>(s, across, dithered, tuning.mixNoise, maskOf(order.data(), 8),
                          options.background ? uint16_t(0) : kAll, table.data());
            if (!options.background)
                for (int b = 0; b < 16; ++b)
                    greedy[cell][size_t(b)] = greedyCost<32>(table.data(), likely[cell], uint8_t(b));
        }
    });

    if (hires)
        return {BackgroundTrial{0, 0, std::move(candidates)}};
    std::vector<uint8_t> tried;
    if (options.background) {
        tried.push_back(*options.background);
    } else {
        std::array<double, 16> totals{};
        for (const auto& g : greedy)
            for (size_t b = 0; b < 16; ++b)
                totals[b] += g[b];
        std::array<uint8_t, 16> order;
        for (size_t c = 0; c < 16; ++c)
            order[c] = uint8_t(c);
        std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return totals[a] < totals[b]; });
        tried.assign(order.begin(), order.begin() + std::clamp(tuning.backgrounds, 1, 16));
    }
    // The full search for each background tried.
    std::vector<std::vector<std::vector<Candidate>>> found(
        tried.size(), std::vector<std::vector<Candidate>>(static_cast<size_t>(kCells)));
    const uint16_t triedMask = maskOf(tried.data(), int(tried.size()));
    forEachCellRow([&](int cy) {
        std::vector<float> table(size_t(kPairs) * size_t(n));
        for (int cx = 0; cx < kCellColumns; ++cx) {
            const size_t cell = size_t(cy * kCellColumns + cx);
            Lab lab[kMaxCellPixels];
            float across[3 * kMaxCellPixels];
            gatherCell(s.lab, s, cx, cy, lab);
            colorCosts<32>(s, lab, across, table.data());
            // The pairs of the likely colors and the backgrounds tried.
            const uint16_t mask = uint16_t(maskOf(likely[cell].data(), 8) | triedMask);
            pairCosts<32>(s, across, dithered, tuning.mixNoise, mask, mask, table.data());
            for (size_t t = 0; t < tried.size(); ++t)
                found[t][cell] = multicolorCandidates<32>(table.data(), likely[cell], tried[t], k);
        }
    });
    std::vector<BackgroundTrial> trials(tried.size());
    for (size_t t = 0; t < tried.size(); ++t) {
        trials[t].background = tried[t];
        for (const auto& list : found[t])
            trials[t].estimate += double(list.front().cost);
        trials[t].candidates = std::move(found[t]);
    }
    std::stable_sort(trials.begin(), trials.end(),
                     [](const BackgroundTrial& a, const BackgroundTrial& b) { return a.estimate < b.estimate; });
    return trials;
}

} // namespace blockfit::c64
