// The last step of a conversion: the dithered pixels rearranged within each
// cell's colors until the screen, as the eye blurs it, is as close to the
// picture as single changes can bring it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/raster.h"
#include "c64/bitmap.h"
#include "c64/convert.h"
#include "c64/perceptual.h"

namespace blockfit {

// The picture that refinePixels works on, as plain data.
struct RefineInput {
    C64Mode mode = C64Mode::Multicolor;
    C64Dither dither = C64Dither::FloydSteinberg;
    // The picture in linear light, one color a pixel of numbers: 320 x 200
    // for hires, 160 x 200 wide pixels for multicolor.
    const std::vector<Linear>* target = nullptr;
    // The colors the 16 numbers are shown with, in linear light.
    std::array<Linear, 16> palette{};
    // Multicolor: the screen's background, which every cell may use.
    uint8_t background = 0;
    // Optional, one a cell: 1 where the cell is drawn in two tones, as text
    // on a flat fill is, whose pixels near either of its colors are drawn
    // in it and not refined.
    const std::vector<uint8_t>* twoTone = nullptr;
};

// Whether refinePixels changes a picture dithered this way: error diffusion
// is refined, while an ordered dither keeps its regular texture and the
// nearest color its one color a pixel.
bool refines(C64Dither dither);

// Changes pixels of numbers (the color numbers of input.target, each cell
// keeping to the colors it already uses, and in multicolor the background)
// wherever that brings the screen closer to the picture as the eye sees
// both. The same result on any number of threads. Does nothing when
// refines(input.dither) is false. Throws std::bad_alloc when memory runs out.
void refinePixels(const RefineInput& input, C64Plane& numbers);

// The error refinePixels lessens, for numbers as they are, at the nearer
// of its two viewing distances only, where a screen's choice of colors
// shows most: the weighted squared difference of the picture and the screen
// both through the eye's filters, summed over the screen, by which two
// screens of one picture may be compared. On at most workers threads (0: as
// many as are worth it), with the same result on any number. Throws
// std::bad_alloc when memory runs out.
double nearError(const RefineInput& input, const C64Plane& numbers, int workers);

} // namespace blockfit
