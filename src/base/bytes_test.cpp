#include "base/bytes.h"

#include <gtest/gtest.h>

namespace blockfit {
namespace {

// High bits set in every byte, so that a reader that sign-extends or drops a
// byte shows.
TEST(Bytes, ReadEitherOrderWhateverTheAlignment) {
    const uint8_t bytes[] = {0x00, 0xf1, 0xe2, 0xd3, 0xc4, 0xb5, 0xa6, 0x97, 0x88, 0x79};
    const uint8_t* odd = bytes + 1;
    EXPECT_EQ(loadLe16(odd), 0xe2f1u);
    EXPECT_EQ(loadBe16(odd), 0xf1e2u);
    EXPECT_EQ(loadLe32(odd), 0xc4d3e2f1u);
    EXPECT_EQ(loadBe32(odd), 0xf1e2d3c4u);
    EXPECT_EQ(loadBe64(odd), 0xf1e2d3c4b5a69788u);
    EXPECT_EQ(load16(odd, true), loadLe16(odd));
    EXPECT_EQ(load16(odd, false), loadBe16(odd));
    EXPECT_EQ(load32(odd, true), loadLe32(odd));
    EXPECT_EQ(load32(odd, false), loadBe32(odd));
}

} // namespace
} // namespace blockfit
