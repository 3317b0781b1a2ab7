// Reading the C64 picture files back, written from their layouts alone, so
// that tests can check what the writers put where.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "c64/bitmap.h"

namespace blockfit::testing {

// A Koala Painter file (load address $6000, bitmap, screen, color,
// background) as a multicolor picture; nullopt when the size or load
// address is wrong. The border is not in the file and reads as 0.
std::optional<C64Bitmap> readKoala(const std::vector<uint8_t>& file);

// An Art Studio file (load address $2000, bitmap, screen, border, 6 zero
// bytes) as a hires picture; nullopt when the size, load address or
// padding is wrong.
std::optional<C64Bitmap> readArtStudio(const std::vector<uint8_t>& file);

} // namespace blockfit::testing

namespace blockfit::testing {

// A picture whose every byte is drawn from the seed, so that a byte written
// to or read from the wrong place shows; colors are 0-15, in color RAM too.
C64Bitmap patternedBitmap(C64Mode mode, uint32_t seed = 1);

} // namespace blockfit::testing
