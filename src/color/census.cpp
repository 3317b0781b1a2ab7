#include "color/census.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && !defined(BLOCKFIT_SCALAR)
#include <emmintrin.h>
#endif

#include "color/palette.h"

namespace blockfit {

// The cell size: one character cell of the C64 screen.
static constexpr int32_t kCell = 8;

// A pixel's four bytes as one integer, in memory order. Only ever compared
// for equality and hashed, so the machine's byte order does not matter.
static inline uint32_t loadPixel(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

static inline Color colorOf(uint32_t pixel) {
    uint8_t b[4];
    std::memcpy(b, &pixel, 4);
    return Color{b[0], b[1], b[2], b[3]};
}

static inline uint32_t pixelOf(Color c) {
    const uint8_t b[4] = {c.r, c.g, c.b, c.a};
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

// Whether the eight pixels from p all hold v: one test where a picture is flat.
static inline bool eightAre(const uint8_t* p, uint32_t v) {
    uint32_t diff = 0;
    for (int k = 0; k < 8; ++k)
        diff |= loadPixel(p + 4 * k) ^ v;
    return diff == 0;
}

namespace {

// Packed colors in order of first sight, each with its count, and an
// open-addressing index over them. Pictures after the palette stage hold a
// handful of colors, but any picture must be counted right, so the index
// grows as needed.
struct ColorTable {
    uint32_t shift = 32 - 6; // the index has 2^(32 - shift) slots
    std::vector<uint32_t> colors;
    std::vector<uint64_t> counts;
    std::vector<uint32_t> slots; // index into colors + 1; 0 is a free slot

    ColorTable() : slots(size_t(1) << (32 - shift), 0) {}

    uint32_t home(uint32_t v) const { return (v * 0x9E3779B1u) >> shift; }

    void grow() {
        --shift;
        slots.assign(size_t(1) << (32 - shift), 0);
        const size_t mask = slots.size() - 1;
        for (size_t i = 0; i < colors.size(); ++i) {
            size_t s = home(colors[i]);
            while (slots[s])
                s = (s + 1) & mask;
            slots[s] = uint32_t(i + 1);
        }
    }

    // The index of v, added with a count of 0 when it is new.
    size_t find(uint32_t v) {
        const size_t mask = slots.size() - 1;
        size_t s = home(v);
        while (uint32_t slot = slots[s]) {
            if (colors[slot - 1] == v)
                return slot - 1;
            s = (s + 1) & mask;
        }
        colors.push_back(v);
        counts.push_back(0);
        slots[s] = uint32_t(colors.size());
        // Keep the load at a half or less so that probes stay short.
        if (colors.size() * 2 > slots.size())
            grow();
        return colors.size() - 1;
    }
};

// The census of one cell, on fixed arrays: at most 64 pixels, so at most 64
// Colors. Pixel j of the cell is column j % 8 of row j / 8, and masks[i] has
// bit j set where pixel j holds colors[i].
struct CellCensus {
    uint32_t colors[kCell * kCell];
    int32_t counts[kCell * kCell];
    uint64_t masks[kCell * kCell];
    uint32_t size;
};

} // namespace

ColorCensus countColors(const Raster& raster, const Rect& rect) {
    ColorCensus census;
    Span xs = rectSpan(rect.x, rect.width, raster.width);
    Span ys = rectSpan(rect.y, rect.height, raster.height);
    if (xs.empty() || ys.empty())
        return census;

    // Neighbouring pixels mostly agree, so a run of equal pixels is counted
    // in one go, eight at a time where it can, and the table is asked only
    // where the color changes.
    ColorTable table;
    uint32_t runColor = loadPixel(raster.row(ys.begin) + size_t(xs.begin) * 4);
    size_t runIndex = table.find(runColor);
    uint64_t runLength = 0;
    auto step = [&](uint32_t v) {
        if (v != runColor) {
            table.counts[runIndex] += runLength;
            runColor = v;
            runIndex = table.find(v);
            runLength = 0;
        }
        ++runLength;
    };
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        const uint8_t* p = raster.row(y) + size_t(xs.begin) * 4;
        int32_t x = xs.begin;
        for (; xs.end - x >= 8; x += 8, p += 32) {
            if (eightAre(p, runColor)) {
                runLength += 8;
                continue;
            }
            for (int k = 0; k < 8; ++k)
                step(loadPixel(p + 4 * k));
        }
        for (; x < xs.end; ++x, p += 4)
            step(loadPixel(p));
    }
    table.counts[runIndex] += runLength;

    // Counts are 32-bit; a picture of more than 2^31 pixels of one color
    // saturates rather than wrapping to a negative count.
    census.entries.reserve(table.colors.size());
    for (size_t i = 0; i < table.colors.size(); ++i) {
        uint64_t n = std::min<uint64_t>(table.counts[i], uint64_t(std::numeric_limits<int32_t>::max()));
        census.entries.push_back({colorOf(table.colors[i]), int32_t(n)});
    }
    return census;
}

std::vector<Color> colorsByCount(const ColorCensus& census) {
    // Entries are kept in order of first occurrence in the counted Rect, row
    // by row from the top-left, and the sort is stable: of equally used
    // Colors the one seen first comes first. That makes the background and
    // the colors a cell keeps independent of any hash order.
    std::vector<ColorCensus::Entry> entries = census.entries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ColorCensus::Entry& a, const ColorCensus::Entry& b) { return a.count > b.count; });
    std::vector<Color> colors;
    colors.reserve(entries.size());
    for (const auto& e : entries)
        colors.push_back(e.color);
    return colors;
}

std::optional<Color> mostUsedColor(const ColorCensus& census) {
    if (census.empty())
        return std::nullopt;
    return colorsByCount(census).front();
}

// The reduced palette from Colors sorted most used first: the first of them
// up to the limit (always at least one), then the background in the last
// place unless it is already there.
static void takeReducedPalette(const Color* sorted, size_t count, int32_t maxColors,
                               std::optional<Color> background, Palette& palette) {
    palette.clear();
    for (size_t i = 0; i < count; ++i) {
        palette.push_back(sorted[i]);
        if (int64_t(palette.size()) >= int64_t(maxColors))
            break;
    }
    if (background && std::find(palette.begin(), palette.end(), *background) == palette.end()) {
        // An empty census has no last place to give up; the background alone
        // is then the palette.
        if (!palette.empty())
            palette.pop_back();
        palette.push_back(*background);
    }
}

Palette reduceBlockColors(const ColorCensus& census, int32_t maxColors, std::optional<Color> background) {
    std::vector<Color> sorted = colorsByCount(census);
    Palette palette;
    takeReducedPalette(sorted.data(), sorted.size(), maxColors, background, palette);
    return palette;
}

// Bit j set where pixels[j] == v, over the 64 pixels of a cell.
static inline uint64_t matchMask(const uint32_t* pixels, uint32_t v) {
#if defined(__SSE2__) && !defined(BLOCKFIT_SCALAR)
    const __m128i key = _mm_set1_epi32(int(v));
    uint64_t mask = 0;
    for (int j = 0; j < kCell * kCell; j += 16) {
        const __m128i* q = reinterpret_cast<const __m128i*>(pixels + j);
        __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(q + 0), key);
        __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), key);
        __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(q + 2), key);
        __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), key);
        // All-ones and all-zero lanes survive the saturating packs, one
        // byte a pixel, in pixel order.
        __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(bytes)) & 0xFFFFu) << j;
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int j = 0; j < kCell * kCell; ++j)
        mask |= uint64_t(pixels[j] == v) << j;
    return mask;
#endif
}

// Counts the w x h pixels of the cell at (x0, y0), all inside the picture.
// Rather than look every pixel up, each Color is found once, at its first
// pixel not yet claimed, and claims all its pixels in one comparison over
// the cell: the Colors come out in order of first occurrence, and a cell of
// one or two Colors costs one or two passes.
static void countCell(const Raster& raster, int32_t x0, int32_t y0, int32_t w, int32_t h, CellCensus& cell) {
    assert(w > 0 && w <= kCell && h > 0 && h <= kCell);
    uint32_t pixels[kCell * kCell];
    uint64_t inside = ~uint64_t(0);
    if (w == kCell && h == kCell) {
        for (int32_t r = 0; r < kCell; ++r)
            std::memcpy(pixels + r * kCell, raster.row(y0 + r) + size_t(x0) * 4, kCell * 4);
    } else {
        // At the right and bottom edges: pixels outside the picture hold
        // whatever the first one holds and are masked off.
        inside = 0;
        for (int32_t j = 0; j < kCell * kCell; ++j)
            pixels[j] = loadPixel(raster.row(y0) + size_t(x0) * 4);
        for (int32_t r = 0; r < h; ++r) {
            std::memcpy(pixels + r * kCell, raster.row(y0 + r) + size_t(x0) * 4, size_t(w) * 4);
            inside |= ((uint64_t(1) << w) - 1) << (r * kCell);
        }
    }

    uint32_t size = 0;
    for (uint64_t unclaimed = inside; unclaimed;) {
        uint32_t v = pixels[__builtin_ctzll(unclaimed)];
        uint64_t mask = matchMask(pixels, v) & inside;
        cell.colors[size] = v;
        cell.counts[size] = __builtin_popcountll(mask);
        cell.masks[size] = mask;
        ++size;
        unclaimed &= ~mask;
    }
    cell.size = size;
}

// The cell's Colors most used first, equal counts in order of first
// occurrence: the same order as colorsByCount, by a stable insertion sort
// over at most 64 entries.
static void sortCell(const CellCensus& cell, Color* sorted) {
    uint8_t order[kCell * kCell];
    for (uint32_t i = 0; i < cell.size; ++i) {
        uint32_t j = i;
        while (j > 0 && cell.counts[order[j - 1]] < cell.counts[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = uint8_t(i);
    }
    for (uint32_t i = 0; i < cell.size; ++i)
        sorted[i] = colorOf(cell.colors[order[i]]);
}

// Rewrites the cell with its closest entries of palette. Each pixel holds one
// of the cell's Colors, so closestColor is asked once per Color rather than
// once per pixel; the result is that of matchToPalette over the cell.
static void rewriteCell(Raster& raster, int32_t x0, int32_t y0, const CellCensus& cell, const Palette& palette) {
    for (uint32_t i = 0; i < cell.size; ++i) {
        uint32_t target = pixelOf(closestColor(colorOf(cell.colors[i]), palette));
        if (target == cell.colors[i])
            continue;
        for (uint64_t mask = cell.masks[i]; mask; mask &= mask - 1) {
            int j = __builtin_ctzll(mask);
            std::memcpy(raster.row(y0 + j / kCell) + size_t(x0 + j % kCell) * 4, &target, 4);
        }
    }
}

void reduceBlocks(Raster& raster, int32_t maxColors, std::optional<Color> background, int32_t verbosity,
                  std::FILE* out) {
    if (raster.empty())
        return;
    const bool talk = verbosity >= 2 && out;
    CellCensus cell;
    Color sorted[kCell * kCell];
    Palette palette;
    palette.reserve(kCell * kCell);
    // 64-bit coordinates so that stepping past a width near INT32_MAX cannot overflow.
    for (int64_t y = 0; y < raster.height; y += kCell) {
        const int32_t h = int32_t(std::min<int64_t>(kCell, raster.height - y));
        for (int64_t x = 0; x < raster.width; x += kCell) {
            const int32_t w = int32_t(std::min<int64_t>(kCell, raster.width - x));
            countCell(raster, int32_t(x), int32_t(y), w, h, cell);
            const unsigned long n = cell.size;
            if (int64_t(cell.size) >= int64_t(maxColors)) {
                if (talk)
                    std::fprintf(out, "Block %d,%d contains equal or more than %d colors (%lu)\n", int(x), int(y),
                                 maxColors, n);
                sortCell(cell, sorted);
                takeReducedPalette(sorted, cell.size, maxColors, background, palette);
                rewriteCell(raster, int32_t(x), int32_t(y), cell, palette);
                if (talk)
                    std::fprintf(out, "Block reduced to %lu colors. \n", (unsigned long)palette.size());
            } else if (talk) {
                std::fprintf(out, "Block %d,%d contains less than %d colors (%lu).\n", int(x), int(y), maxColors, n);
            }
        }
    }
}

} // namespace blockfit
