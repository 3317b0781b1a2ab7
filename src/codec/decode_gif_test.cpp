#include "codec/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/decode_checks.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using namespace testing::decode_checks;
using testing::pixelsOf;

TEST(DecodeImage, GifWithoutPicturesIsAnError) {
    // A header, a global table, and the trailer at once.
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x3b};
    Decoded d = decode(b);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "the GIF file holds no picture");
}

} // namespace
} // namespace blockfit
