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

// An AVIF whose header says 64x64 but whose coded picture is 1x65: the
// decode must not hand back a size other than the probe's. Newer libheif
// finds the mismatch itself and says so in its own words; older ones leave
// it to our check.
TEST(DecodeHeif, APictureOfAnotherSizeThanItsHeaderIsAnError) {
    std::vector<uint8_t> bytes = fixture("heif-size-mismatch.avif");
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
    EXPECT_EQ(info.width, 64);
    Decoded d = decode(bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error.rfind("broken HEIF data", 0), 0u) << d.error;
}

} // namespace
} // namespace blockfit
