#include "c64/palette.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/colors.h"

namespace blockfit {
namespace {

struct Entry {
    C64Palette palette;
    int number;
    Color color;
};

// Black, white and a few of the colors where the measurements disagree most.
TEST(C64Palette, EntriesInColorNumberOrder) {
    const Entry entries[] = {
        {C64Palette::Colodore, 0, {0x00, 0x00, 0x00, 255}},  {C64Palette::Colodore, 1, {0xFF, 0xFF, 0xFF, 255}},
        {C64Palette::Colodore, 2, {0x81, 0x33, 0x38, 255}},  {C64Palette::Colodore, 9, {0x55, 0x38, 0x00, 255}},
        {C64Palette::Colodore, 15, {0xB2, 0xB2, 0xB2, 255}}, {C64Palette::Pepto, 2, {0x68, 0x37, 0x2B, 255}},
        {C64Palette::Pepto, 6, {0x35, 0x28, 0x79, 255}},     {C64Palette::Pepto, 13, {0x9A, 0xD2, 0x84, 255}},
        {C64Palette::Pepto, 15, {0x95, 0x95, 0x95, 255}},
    };
    for (const Entry& e : entries)
        EXPECT_EQ(c64Colors(e.palette)[size_t(e.number)], e.color) << int(e.palette) << " entry " << e.number;
}

TEST(C64Palette, BlockfitsOwnIsTheOneItWrites) {
    const Palette own = makeC64Palette();
    EXPECT_TRUE(std::equal(own.begin(), own.end(), c64Colors(C64Palette::Blockfit).begin()));
}

TEST(C64Palette, SixteenDistinctOpaqueColors) {
    for (C64Palette p : {C64Palette::Colodore, C64Palette::Pepto, C64Palette::Blockfit}) {
        const auto& colors = c64Colors(p);
        for (size_t i = 0; i < colors.size(); ++i) {
            EXPECT_EQ(colors[i].a, 255);
            for (size_t j = i + 1; j < colors.size(); ++j)
                EXPECT_NE(colors[i], colors[j]) << int(p) << ": " << i << " and " << j;
        }
    }
}

} // namespace
} // namespace blockfit
