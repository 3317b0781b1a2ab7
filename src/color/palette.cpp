#include "color/palette.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "raster/workers.h"

namespace blockfit {

Palette makeC64Palette() {
    // Channels as k/15 of full intensity, stored as 17 * k.
    static const uint8_t levels[16][3] = {
        {0, 0, 0},    {15, 15, 15}, {8, 0, 0},   {10, 15, 14}, {12, 4, 12},  {0, 12, 5},
        {0, 0, 10},   {14, 14, 7},  {13, 8, 5},  {6, 4, 0},    {15, 7, 7},   {3, 3, 3},
        {7, 7, 7},    {10, 15, 6},  {0, 8, 15},  {11, 11, 11},
    };
    Palette palette;
    palette.reserve(16);
    for (const auto& k : levels)
        palette.push_back(Color{uint8_t(17 * k[0]), uint8_t(17 * k[1]), uint8_t(17 * k[2]), 255});
    return palette;
}

// On 8-bit channels the distance is an exact whole number, so integer
// arithmetic gives the same results as single precision and is cheaper.
static inline int32_t distance(Color a, Color b) {
    int32_t dr = int32_t(a.r) - b.r, dg = int32_t(a.g) - b.g, db = int32_t(a.b) - b.b;
    return dg * dg + dr * dr + db * db;
}

float colorDistance(Color a, Color b) { return float(distance(a, b)); }

Color closestColor(Color color, const Palette& palette) {
    Color best = kWhite;
    int32_t bestDistance = 195075;
    for (const Color& entry : palette) {
        int32_t d = distance(entry, color);
        if (d < bestDistance) {
            best = entry;
            bestDistance = d;
        }
    }
    return best;
}

void preparePaletteSearch(PaletteSearch& search, const Palette& palette) {
    search.count = 0;
    search.groups = 0;
    if (palette.empty() || palette.size() > size_t(PaletteSearch::kMaxEntries))
        return;
    search.count = int32_t(palette.size());
    // Whole groups of four lanes, a power of two of them so that only five
    // loop shapes are ever compiled.
    int32_t groups = 1;
    while (groups * 4 < search.count)
        groups *= 2;
    search.groups = groups;
    for (int32_t i = 0; i < PaletteSearch::kMaxEntries; ++i) {
        // Lanes past the end repeat entry 0: equal distance, later lane, so
        // they never win; unused lanes are filled the same way.
        const Color c = palette[size_t(i < search.count ? i : 0)];
        search.rg[2 * i] = int16_t(-128 * c.r);
        search.rg[2 * i + 1] = int16_t(-128 * c.g);
        search.b[2 * i] = int16_t(-128 * c.b);
        search.b[2 * i + 1] = 0;
        search.bias[i] = 64 * (c.r * c.r + c.g * c.g + c.b * c.b) + i;
        search.colors[i] = packColor(c);
    }
}

static inline uint32_t loadPixel(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

static inline void storePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

template <int32_t Groups>
static void matchRows(Raster& raster, const PaletteSearch& search, Span xs, Span ys) {
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        uint8_t* p = raster.row(y) + size_t(xs.begin) * 4;
        uint8_t* end = p + size_t(xs.end - xs.begin) * 4;
        for (; p < end; p += 4)
            storePixel(p, nearestPacked<Groups>(search, loadPixel(p)));
    }
}

// Rects at least this large remember their answers.
static constexpr size_t kCachedPixels = size_t(1) << 16;

// The same, remembering recent answers: photos repeat their colors, and a
// direct-mapped table keyed by the whole red, green and blue (alpha takes
// no part in the choice) answers a repeat without a search. A hit is always
// exact, so the results are those of the search itself.
template <int32_t Groups>
static void matchRowsCached(Raster& raster, const PaletteSearch& search, Span xs, Span ys) {
    constexpr int kBits = 15;
    // Each slot holds the key (red, green, blue and a bit that no empty slot
    // has) in its high half and the answer in its low half.
    std::unique_ptr<uint64_t[]> table(new (std::nothrow) uint64_t[size_t(1) << kBits]());
    if (!table) {
        matchRows<Groups>(raster, search, xs, ys);
        return;
    }
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        uint8_t* p = raster.row(y) + size_t(xs.begin) * 4;
        uint8_t* end = p + size_t(xs.end - xs.begin) * 4;
        for (; p < end; p += 4) {
            uint32_t pixel = loadPixel(p);
            uint32_t key = (pixel & 0xffffffu) | 0x1000000u;
            uint64_t& slot = table[(key * 2654435761u) >> (32 - kBits)];
            uint32_t answer;
            if (uint32_t(slot >> 32) == key) {
                answer = uint32_t(slot);
            } else {
                answer = nearestPacked<Groups>(search, pixel);
                slot = uint64_t(key) << 32 | answer;
            }
            storePixel(p, answer);
        }
    }
}

void matchToPalette(Raster& raster, const Palette& palette, const Rect& rect) {
    if (raster.empty())
        return;
    Span xs = rectSpan(rect.x, rect.width, raster.width);
    Span ys = rectSpan(rect.y, rect.height, raster.height);
    if (xs.empty() || ys.empty())
        return;
    PaletteSearch search;
    preparePaletteSearch(search, palette);
    if (search.groups != 0) {
        const size_t pixels = size_t(xs.end - xs.begin) * size_t(ys.end - ys.begin);
        // Every pixel's answer is its own, so large pictures are cut into
        // bands of rows, one a thread, each with its own table.
        const int32_t rows = ys.end - ys.begin;
        const int workers = int(std::min<int64_t>(workerCount(pixels), rows));
        withSearchGroups(search, [&](auto groups) {
            runWorkers(workers, [&](int i) {
                const Span band = bandOf(ys, i, workers);
                if (pixels >= kCachedPixels)
                    matchRowsCached<groups.value>(raster, search, xs, band);
                else
                    matchRows<groups.value>(raster, search, xs, band);
            });
        });
        return;
    }
    // An empty palette gives white everywhere; one too long for the lanes
    // takes the plain search.
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        uint8_t* p = raster.row(y) + size_t(xs.begin) * 4;
        for (int32_t x = xs.begin; x < xs.end; ++x, p += 4)
            storePixel(p, packColor(closestColor(unpackColor(loadPixel(p)), palette)));
    }
}

} // namespace blockfit
