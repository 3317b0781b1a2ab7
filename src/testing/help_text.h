// The help text byte for byte, written out here rather than taken from the
// program, for the unit and whole-program tests to hold it against.
#pragma once

namespace blockfit::testing {

inline constexpr char kHelpText[] =
    "Usage: blockfit -i <file> [-ovhdrfca].\n"
    "E.g: blockfit -i input.png -r -a North\n"
    "\t-i\tInput file. Must be a bitmap image.\n"
    "\t-o\tOutput name.\n"
    "\t-r\tResize image to fit C64 width (320px).\n"
    "\t\tPlease note that aspect ratio might result in a hight larger than 200px\n"
    "\t\tUse in concunjtion with -a switch to crop.\n"
    "\t-a\tAdjust image fit 320x200 by cropping it\n"
    "\t\tGravity can be 'north', 'center' or 'south'.\n"
    "\t-f\tShorthand for '-r -a Center' \n"
    "\t-c\tMax amount of colors per char (2-4).\n"
    "\t-d\tDither output.\n"
    "\t-v\tBe verbose about the process (0-2).\n"
    "\t-h\tDisplay this help.\n";

} // namespace blockfit::testing
