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

// The CRC-32 of a PNG chunk's type and data.
uint32_t chunkCrc(const uint8_t* typeAndData, size_t length) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < length; i++) {
        crc ^= typeAndData[i];
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return crc ^ 0xffffffffu;
}

TEST(DecodePng, ACriticalChunkWithAWrongChecksumIsRefused) {
    std::vector<uint8_t> grey8 = fixture("png-grey8.png");
    ASSERT_EQ(chunkCrc(&grey8[grey8.size() - 8], 4), 0xae426082u); // IEND's, as a check of chunkCrc
    std::vector<uint8_t> badEnd = grey8;
    badEnd.back() ^= 1;
    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        {"the IDAT checksum", fixture("png-bad-idat-crc.png")},
        {"the IEND checksum", badEnd},
    };
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        Decoded d = decode(bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error.rfind("broken PNG data", 0), 0u) << d.error;
        EXPECT_TRUE(d.raster.empty());
    }
    // Without its IEND chunk the picture is still whole.
    std::vector<uint8_t> noEnd(grey8.begin(), grey8.end() - 12);
    Decoded d = decode(noEnd);
    ASSERT_TRUE(d.ok) << d.error;
    expectPixels(d.raster, [](int x, int y) { return grey(x * 60 + y * 7); });
}

} // namespace
} // namespace blockfit
