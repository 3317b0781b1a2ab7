// Colors as the tests write them out: the C64 palette as a list of Colors,
// the distance between two of them, and a Color made of fractions.
#pragma once

#include <vector>

#include "base/color.h"

namespace blockfit {

// An ordered list of Colors. The order decides nearest-color ties: the
// earlier entry wins.
using Palette = std::vector<Color>;

// The 16 C64 colors in the order of their color numbers 0 to 15. Every
// channel is 17 * k for a whole k, every entry is opaque.
Palette makeC64Palette();

// Squared distance over red, green and blue (alpha takes no part), exact for
// 8-bit channels: at most 3 * 255^2 = 195075.
float colorDistance(Color a, Color b);

// A Color from four fractions, each stored at the nearest channel value.
Color colorFromFractions(double r, double g, double b, double a);

} // namespace blockfit
