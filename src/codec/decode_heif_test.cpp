#include "codec/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A header that claims more than libheif allows is refused as too large, not
// taken for memory running out: a file of a few hundred bytes must not read
// as a machine out of memory.
TEST(DecodeHeif, AHeaderBeyondTheLibrarysLimitsIsTooLarge) {
    std::vector<uint8_t> bytes = fixture("heif-quadrants.heic");
    const uint8_t ispe[] = {'i', 's', 'p', 'e'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(ispe), std::end(ispe));
    ASSERT_NE(at, bytes.end());
    // Version and flags, then the width and height: 60000 each.
    const uint8_t size[] = {0, 0, 0xea, 0x60, 0, 0, 0xea, 0x60};
    std::copy(std::begin(size), std::end(size), at + 8);
    ImageInfo info;
    DecodeError error;
    EXPECT_FALSE(probeImage(Bytes(bytes), info, error));
    EXPECT_EQ(error.kind, DecodeErrorKind::TooLarge);
    EXPECT_EQ(error.format, ImageFormat::Heif);
}

} // namespace
} // namespace blockfit
