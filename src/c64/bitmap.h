// A picture as the C64 holds it in one of its two bitmap modes: the memory
// that the VIC-II draws the screen from, byte for byte.
#pragma once

#include <array>
#include <cstdint>

namespace blockfit {

// Hires: 320x200, each 8x8 cell two colors from screen RAM (a set bit takes
// the high nibble, a clear one the low). Multicolor: 160x200 pixels twice as
// wide, each 4x8 cell three colors of its own (bit pairs 01: screen RAM's
// high nibble, 10: its low nibble, 11: color RAM) and the background (00),
// which is the same for the whole screen.
enum class C64Mode { Hires, Multicolor };

inline constexpr int kCellColumns = 40;
inline constexpr int kCellRows = 25;
inline constexpr int kCells = kCellColumns * kCellRows;

struct C64Bitmap {
    C64Mode mode = C64Mode::Multicolor;
    // Cell by cell, 40 cells a row, each cell's 8 rows one byte each from the
    // top: the byte of pixel row y of cell (cx, cy) is at
    // (cy * 40 + cx) * 8 + y. The leftmost pixel is the highest bit (hires)
    // or the highest bit pair (multicolor).
    std::array<uint8_t, 8 * kCells> bitmap{};
    std::array<uint8_t, kCells> screen{}; // screen RAM, a cell's two nibbles
    std::array<uint8_t, kCells> color{};  // color RAM, low nibble; multicolor only
    uint8_t background = 0;               // $D021; multicolor only
    uint8_t border = 0;                   // $D020
};

} // namespace blockfit
