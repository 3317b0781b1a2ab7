#include "color/census.h"

namespace blockfit {

ColorCensus countColors(const Raster& raster, const Rect& rect) {
    ColorCensus census;
    Span xs = rectSpan(rect.x, rect.width, raster.width);
    Span ys = rectSpan(rect.y, rect.height, raster.height);
    for (int32_t y = ys.begin; y < ys.end; ++y)
        for (int32_t x = xs.begin; x < xs.end; ++x) {
            Color c = *colorAt(raster, x, y);
            bool found = false;
            for (auto& e : census.entries)
                if (e.color == c) {
                    ++e.count;
                    found = true;
                    break;
                }
            if (!found)
                census.entries.push_back({c, 1});
        }
    return census;
}

std::vector<Color> colorsByCount(const ColorCensus& census) {
    std::vector<Color> colors;
    for (auto& e : census.entries)
        colors.push_back(e.color);
    return colors;
}

std::optional<Color> mostUsedColor(const ColorCensus& census) {
    if (census.empty())
        return std::nullopt;
    return colorsByCount(census).front();
}

Palette reduceBlockColors(const ColorCensus& census, int32_t, std::optional<Color>) {
    return colorsByCount(census);
}

void reduceBlocks(Raster&, int32_t, std::optional<Color>, int32_t, std::FILE*) {
    // Cells are not limited yet.
}

} // namespace blockfit
