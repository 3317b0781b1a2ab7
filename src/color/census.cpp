#include "color/census.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "color/palette.h"

namespace blockfit {

// The cell size: one character cell of the C64 screen.
static constexpr int32_t kCell = 8;

// A pixel packed as packColor does, whatever the machine's byte order.
static inline uint32_t loadPixel(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the eight pixels from p all hold v: one test where a picture is flat.
static inline bool eightAre(const uint8_t* p, uint32_t v) {
    uint32_t diff = 0;
    for (int k = 0; k < 8; ++k)
        diff |= loadPixel(p + 4 * k) ^ v;
    return diff == 0;
}

static inline void storePixel(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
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
// Colors. index holds each pixel's entry, row by row over the part of the
// cell inside the picture.
struct CellCensus {
    uint32_t colors[kCell * kCell];
    int32_t counts[kCell * kCell];
    uint8_t index[kCell * kCell];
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
        census.entries.push_back({unpackColor(table.colors[i]), int32_t(n)});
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

// Counts the w x h pixels of the cell at (x0, y0), all inside the picture.
// Cells hold few colors and neighbours mostly agree, so a row that repeats
// the last color is taken whole, then the last match is tried, then a linear
// search over the cell's few entries.
static void countCell(const Raster& raster, int32_t x0, int32_t y0, int32_t w, int32_t h, CellCensus& cell) {
    assert(w > 0 && w <= kCell && h > 0 && h <= kCell);
    // The first pixel opens entry 0; the loop then counts it like any other.
    uint32_t last = loadPixel(raster.row(y0) + size_t(x0) * 4);
    uint32_t lastIndex = 0;
    cell.colors[0] = last;
    cell.counts[0] = 0;
    uint32_t size = 1;
    uint8_t* index = cell.index;
    for (int32_t y = y0; y < y0 + h; ++y) {
        const uint8_t* p = raster.row(y) + size_t(x0) * 4;
        if (w == kCell && eightAre(p, last)) {
            cell.counts[lastIndex] += kCell;
            std::memset(index, int(lastIndex), kCell);
            index += kCell;
            continue;
        }
        for (int32_t x = 0; x < w; ++x, p += 4) {
            uint32_t v = loadPixel(p);
            if (v != last) {
                uint32_t i = 0;
                while (i < size && cell.colors[i] != v)
                    ++i;
                if (i == size) {
                    cell.colors[size] = v;
                    cell.counts[size] = 0;
                    ++size;
                }
                last = v;
                lastIndex = i;
            }
            ++cell.counts[lastIndex];
            *index++ = uint8_t(lastIndex);
        }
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
        sorted[i] = unpackColor(cell.colors[order[i]]);
}

// Rewrites the cell with its closest entries of palette. Each pixel holds one
// of the cell's Colors, so closestColor is asked once per Color rather than
// once per pixel; the result is that of matchToPalette over the cell.
static void rewriteCell(Raster& raster, int32_t x0, int32_t y0, int32_t w, int32_t h, const CellCensus& cell,
                        const Palette& palette) {
    uint32_t target[kCell * kCell];
    bool changes = false;
    for (uint32_t i = 0; i < cell.size; ++i) {
        target[i] = packColor(closestColor(unpackColor(cell.colors[i]), palette));
        changes |= target[i] != cell.colors[i];
    }
    if (!changes)
        return;
    const uint8_t* index = cell.index;
    for (int32_t y = y0; y < y0 + h; ++y) {
        uint8_t* p = raster.row(y) + size_t(x0) * 4;
        for (int32_t x = 0; x < w; ++x, p += 4, ++index)
            if (target[*index] != cell.colors[*index])
                storePixel(p, target[*index]);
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
                rewriteCell(raster, int32_t(x), int32_t(y), w, h, cell, palette);
                if (talk)
                    std::fprintf(out, "Block reduced to %lu colors. \n", (unsigned long)palette.size());
            } else if (talk) {
                std::fprintf(out, "Block %d,%d contains less than %d colors (%lu).\n", int(x), int(y), maxColors, n);
            }
        }
    }
}

} // namespace blockfit
