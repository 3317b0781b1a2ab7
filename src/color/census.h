// The color census of a Rect and the per-cell color limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "color/color.h"
#include "raster/raster.h"

namespace blockfit {

// How many pixels of a Rect hold each Color.
struct ColorCensus {
    struct Entry {
        Color color;
        int32_t count; // 1 or more
    };
    // In order of first occurrence in the counted Rect, row by row from the
    // top-left; colorsByCount keeps that order among equal counts.
    std::vector<Entry> entries;
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
};

// The census of the pixels of rect inside the Raster; a Rect wholly outside
// gives an empty census. A count past INT32_MAX stays at INT32_MAX.
ColorCensus countColors(const Raster& raster, const Rect& rect);

// The census's Colors, most used first; of equal counts, the one that occurs
// first in the counted Rect comes first.
std::vector<Color> colorsByCount(const ColorCensus& census);

// The first of colorsByCount, or nullopt for an empty census.
std::optional<Color> mostUsedColor(const ColorCensus& census);

// The reduced palette of one cell: up to max(1, maxColors) most used Colors,
// with the background in the last place when it had to be added. An empty
// census gives the background alone (or nothing without one).
Palette reduceBlockColors(const ColorCensus& census, int32_t maxColors,
                          std::optional<Color> background);

// Rewrites every 8x8 cell that holds at least maxColors Colors with its
// reduced palette, as matchToPalette would; at verbosity 2 and more prints a
// line or two per cell to out (nothing when out is null). The background is
// the one given, never taken again from the changing picture.
void reduceBlocks(Raster& raster, int32_t maxColors, std::optional<Color> background,
                  int32_t verbosity, std::FILE* out = stdout);

} // namespace blockfit
