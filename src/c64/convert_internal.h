// The conversion's tuning, for tests and for measuring choices against each
// other; the program uses the defaults.
#pragma once

#include "c64/convert.h"

namespace blockfit {

struct C64Tuning {
    // How much a mix of two colors is charged for the pattern it leaves,
    // as a share of the squared distance between the two: 0 takes the mix
    // as if the eye averaged it perfectly, 1 as no better than either color.
    float mixNoise = 0.15f;
    // Multicolor ordered dithering: mixNoise when a wide pixel picks the
    // pair it mixes. A Bayer pattern of wide pixels is coarser, so its
    // mixes are charged more.
    float wideOrderNoise = 0.3f;
    // Color sets per cell, best by the quick estimate, that are dithered to
    // find the one with the least error.
    int candidates = 4;
    // Error diffusion: the most error, in linear light per channel, that a
    // pixel hands on.
    float errorLimit = 0.25f;
    // Error diffusion: how much the error a cell hands on counts against
    // it, beside its own, when its colors are chosen. 0 lets a cell look
    // good by leaving its error to its neighbours.
    float handedWeight = 0.5f;
    // Multicolor error diffusion: the share of a wide pixel's error that is
    // handed on. Handed on in full, a dark or flat area's small error
    // gathers into sparse wide dots, which the eye sees as noise more than
    // as the color they average to.
    float wideCarry = 0.85f;
    // Multicolor: backgrounds, best by a greedy estimate, given the full
    // search.
    int backgrounds = 3;
};

bool convertToC64(const Raster& screen, const C64Options& options, const C64Tuning& tuning, C64Picture& picture,
                  std::string& error);

} // namespace blockfit
