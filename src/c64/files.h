// The files a C64 loads a picture from, byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "c64/bitmap.h"

namespace blockfit {

// Koala Painter: load address $6000, then the bitmap, screen RAM, color RAM
// and the background: 10,003 bytes. The picture must be multicolor.
std::vector<uint8_t> koalaFile(const C64Bitmap& picture);

// Art Studio: load address $2000, then the bitmap, screen RAM, the border
// and 6 zero bytes: 9,009 bytes. The picture must be hires.
std::vector<uint8_t> artStudioFile(const C64Bitmap& picture);

// A program that BASIC loads at $0801 and starts with RUN (10 SYS 2061): it
// shows the picture, in either mode, until a key is pressed, then gives the
// text screen back and returns to BASIC.
std::vector<uint8_t> viewerProgram(const C64Bitmap& picture);

} // namespace blockfit
