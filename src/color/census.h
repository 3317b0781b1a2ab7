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
        int32_t count;
    };
    std::vector<Entry> entries; // in order of first occurrence
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
};

ColorCensus countColors(const Raster& raster, const Rect& rect);

// The census's Colors, most used first.
std::vector<Color> colorsByCount(const ColorCensus& census);

// The first of colorsByCount, or nullopt for an empty census.
std::optional<Color> mostUsedColor(const ColorCensus& census);

// The reduced palette of one cell: its most used Colors, with the background
// in the last place when it had to be added.
Palette reduceBlockColors(const ColorCensus& census, int32_t maxColors,
                          std::optional<Color> background);

// Rewrites every 8x8 cell that holds at least maxColors Colors with its
// reduced palette; at verbosity 2 and more prints a line or two per cell.
void reduceBlocks(Raster& raster, int32_t maxColors, std::optional<Color> background,
                  int32_t verbosity, std::FILE* out = stdout);

} // namespace blockfit
