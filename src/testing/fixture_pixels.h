// The pixels of some of the pictures that tests/data/make-fixtures.py
// writes, worked out here from the script's own formulas and never from a
// decoder: the decoder tests compare decoded pictures with them, the
// whole-program tests converted ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/color.h"
#include "codec/decode.h"

namespace blockfit::testing {

// A picture held exactly: every pixel is given, each channel within
// tolerance of what its decoder gives.
struct ExactFixture {
    std::string file;
    ImageFormat format;
    int width, height; // as shown, after any orientation
    std::function<Color(int x, int y)> pixel;
    int tolerance = 0;
};

// A lossy picture of four flat quadrants, compared in the middle of each.
struct QuadrantFixture {
    std::string file;
    int width, height;
    Color colors[4]; // top left, top right, bottom left, bottom right
    int tolerance;
};

// The lossless pictures of every format, and damaged or unusual files that
// read exactly: a GIF without a color table, a PNG with a bad ancillary
// checksum, floating-point and 16-bit CMYK TIFFs, and a TIFF in each of the
// eight orientations.
const std::vector<ExactFixture>& exactFixtures();

// JPEGs with stray bytes, a damaged APP segment or no end marker, one with
// a subsampling that TurboJPEG has no name for, and a TIFF of
// JPEG-compressed CMYK.
const std::vector<QuadrantFixture>& quadrantFixtures();

// The RGB of CMYK ink amounts, each channel rounded.
Color inkToRgb(int c, int m, int y, int k);

} // namespace blockfit::testing
