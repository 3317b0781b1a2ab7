#include "color/census.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__) && !defined(BLOCKFIT_SCALAR)
#include <emmintrin.h>
#endif

#include "color/palette.h"
#include "raster/workers.h"

namespace blockfit {

// The cell size: one character cell of the C64 screen.
static constexpr int32_t kCell = 8;

// The stretch of a row that countColors takes in one go: as many pixels as a cell.
static constexpr int32_t kChunk = kCell * kCell;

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

// Bit j set where pixel j of the 64 from p holds v: one comparison finds
// every pixel of a color in a cell or a stretch of a row.
static inline uint64_t matchMask(const uint8_t* p, uint32_t v) {
#if defined(__SSE2__) && !defined(BLOCKFIT_SCALAR)
    const __m128i key = _mm_set1_epi32(int(v));
    uint64_t mask = 0;
    for (int j = 0; j < 64; j += 16) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p + 4 * j);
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
    for (int j = 0; j < 64; ++j)
        mask |= uint64_t(loadPixel(p + 4 * j) == v) << j;
    return mask;
#endif
}

namespace {

// Colors with their counts and the order in which they were first seen, in
// an open-addressing table. Pictures after the palette stage hold a handful
// of colors, but any picture must be counted right, so the table grows as
// needed.
struct ColorTable {
    // A color, its place in the order of first sight and its count in one
    // slot, so that a probe touches one line of memory however large the
    // table. order 0 marks a free slot.
    struct Slot {
        uint32_t color;
        uint32_t order; // place + 1
        uint64_t count;
    };
    uint32_t shift = 32 - 6; // the table has 2^(32 - shift) slots
    std::vector<Slot> slots;
    uint32_t size = 0;
    Slot* last = nullptr; // the slot asked last

    ColorTable() : slots(size_t(1) << (32 - shift), Slot{0, 0, 0}) {}

    uint32_t home(uint32_t v) const { return (v * 0x9E3779B1u) >> shift; }

    void grow() {
        // 2^31 colors would need more pixels than any picture in memory has.
        assert(shift > 1);
        std::vector<Slot> old = std::move(slots);
        --shift;
        slots.assign(size_t(1) << (32 - shift), Slot{0, 0, 0});
        const size_t mask = slots.size() - 1;
        for (const Slot& e : old)
            if (e.order) {
                size_t s = home(e.color);
                while (slots[s].order)
                    s = (s + 1) & mask;
                slots[s] = e;
            }
    }

    // The slot of v, new with a count of 0 when v was not seen before.
    Slot& find(uint32_t v) {
        const size_t mask = slots.size() - 1;
        size_t s = home(v);
        while (slots[s].order) {
            if (slots[s].color == v)
                return slots[s];
            s = (s + 1) & mask;
        }
        // Keep the load at a half or less so that probes stay short.
        if (size_t(size + 1) * 2 > slots.size()) {
            grow();
            return find(v);
        }
        slots[s] = Slot{v, ++size, 0};
        return slots[s];
    }

    // Counts n more pixels of v; neighbours mostly agree, so the color
    // asked last is tried first.
    void add(uint32_t v, uint64_t n) {
        if (!last || last->color != v)
            last = &find(v);
        last->count += n;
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

// Counts 64 pixels of a row. Rows hold few colors after the palette stage,
// so each color is taken at its first pixel not yet counted and counts all
// of its pixels in one comparison: colors are met in order of first
// occurrence, as a pixel-by-pixel count would meet them. A stretch of many
// colors gets the rest of its pixels counted one by one, still in order.
static void countChunk(const uint8_t* p, ColorTable& table) {
    static constexpr int kMaskedColors = 8;
    uint64_t uncounted = ~uint64_t(0);
    for (int k = 0; uncounted && k < kMaskedColors; ++k) {
        uint32_t v = loadPixel(p + 4 * __builtin_ctzll(uncounted));
        uint64_t mask = matchMask(p, v);
        table.add(v, uint64_t(__builtin_popcountll(mask)));
        uncounted &= ~mask;
    }
    for (; uncounted; uncounted &= uncounted - 1)
        table.add(loadPixel(p + 4 * __builtin_ctzll(uncounted)), 1);
}

// Counts rows ys of columns xs into table.
static void countRows(const Raster& raster, Span xs, Span ys, ColorTable& table) {
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        const uint8_t* p = raster.row(y) + size_t(xs.begin) * 4;
        int32_t x = xs.begin;
        for (; xs.end - x >= kChunk; x += kChunk, p += 4 * kChunk)
            countChunk(p, table);
        for (; x < xs.end; ++x, p += 4)
            table.add(loadPixel(p), 1);
    }
}

// The occupied slots of table in order of first sight.
static std::vector<ColorTable::Slot> inOrder(const ColorTable& table) {
    std::vector<ColorTable::Slot> ordered(table.size);
    for (const ColorTable::Slot& e : table.slots)
        if (e.order)
            ordered[e.order - 1] = e;
    return ordered;
}

ColorCensus countColors(const Raster& raster, const Rect& rect) {
    ColorCensus census;
    Span xs = rectSpan(rect.x, rect.width, raster.width);
    Span ys = rectSpan(rect.y, rect.height, raster.height);
    if (xs.empty() || ys.empty())
        return census;

    // Large pictures are counted in bands of rows, one a thread, and the
    // bands' tables added up in band order: a color new to a band is new to
    // every band above it too, so the order of first sight comes out as a
    // single pass would find it.
    const int32_t rows = ys.end - ys.begin;
    const int workers = int(std::min<int64_t>(workerCount(uint64_t(rows) * uint64_t(xs.end - xs.begin)), rows));
    std::vector<ColorTable> tables(static_cast<size_t>(workers));
    std::atomic<bool> outOfMemory{false};
    runWorkers(workers, [&](int i) {
        const Span band = bandOf(ys, i, workers);
        try {
            countRows(raster, xs, band, tables[size_t(i)]);
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true);
        }
    });
    if (outOfMemory.load())
        throw std::bad_alloc();
    ColorTable& table = tables[0];
    for (size_t i = 1; i < tables.size(); ++i)
        for (const ColorTable::Slot& e : inOrder(tables[i]))
            table.add(e.color, e.count);

    // Counts are 32-bit; a picture of more than 2^31 pixels of one color
    // saturates rather than wrapping to a negative count.
    census.entries.resize(table.size);
    for (const ColorTable::Slot& e : table.slots)
        if (e.order) {
            uint64_t n = std::min<uint64_t>(e.count, uint64_t(std::numeric_limits<int32_t>::max()));
            census.entries[e.order - 1] = {colorOf(e.color), int32_t(n)};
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
        uint64_t mask = matchMask(reinterpret_cast<const uint8_t*>(pixels), v) & inside;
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

// The cells of cell rows [row0, row1), in order; prints its lines to out
// when talk.
static void reduceCellRows(Raster& raster, int64_t row0, int64_t row1, int32_t maxColors,
                           std::optional<Color> background, bool talk, std::FILE* out) {
    CellCensus cell;
    Color sorted[kCell * kCell];
    Palette palette;
    palette.reserve(kCell * kCell);
    // 64-bit coordinates so that stepping past a width near INT32_MAX cannot overflow.
    for (int64_t y = row0 * kCell; y < row1 * kCell && y < raster.height; y += kCell) {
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

void reduceBlocks(Raster& raster, int32_t maxColors, std::optional<Color> background, int32_t verbosity,
                  std::FILE* out) {
    if (raster.empty())
        return;
    const bool talk = verbosity >= 2 && out;
    const int64_t cellRows = (int64_t(raster.height) + kCell - 1) / kCell;
    // Each cell is rewritten from its own pixels only, so without lines to
    // print in order, bands of cell rows go to several threads.
    const int workers =
        talk ? 1 : int(std::min<int64_t>(workerCount(uint64_t(raster.width) * uint64_t(raster.height)), cellRows));
    if (workers <= 1) {
        reduceCellRows(raster, 0, cellRows, maxColors, background, talk, out);
        return;
    }
    std::atomic<bool> outOfMemory{false};
    runWorkers(workers, [&](int i) {
        try {
            reduceCellRows(raster, cellRows * i / workers, cellRows * (i + 1) / workers, maxColors, background,
                           false, nullptr);
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true);
        }
    });
    if (outOfMemory.load())
        throw std::bad_alloc();
}

} // namespace blockfit
