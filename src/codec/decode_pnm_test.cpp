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
using namespace std::string_literals;
using testing::pixelsOf;

TEST(DecodePnm, ReadsEveryKindAndScalesByTheMaximum) {
    struct Case {
        std::string bytes;
        int width, height;
        std::vector<Color> pixels;
    };
    const Color k{0, 0, 0, 255}, w{255, 255, 255, 255};
    const Case cases[] = {
        {"P1\n# a comment\n3 2\n1 0 1\n010\n"s, 3, 2, {k, w, k, w, k, w}},
        {"P4\n3 2\n\xa0\x40"s, 3, 2, {k, w, k, w, k, w}},
        {"P2 2 1 15\n0 15\n"s, 2, 1, {grey(0), grey(255)}},
        {"P2 3 1 4 0 2 9"s, 3, 1, {grey(0), grey(128), grey(255)}}, // 9 is past the maximum
        {"P3\n2 1\n255\n1 2 3  250 251 252\n"s, 2, 1, {{1, 2, 3, 255}, {250, 251, 252, 255}}},
        {"P5 2 1 3\n\x00\x03"s, 2, 1, {grey(0), grey(255)}},
        {"P6 1 1 1000\n\x03\xe8\x01\xf4\x00\x00"s, 1, 1, {{255, 128, 0, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        Decoded d = decode(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.raster.width, c.width);
        ASSERT_EQ(d.raster.height, c.height);
        std::vector<Color> got = pixelsOf(d.raster);
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(show(got[i]), show(c.pixels[i])) << "pixel " << i;
    }
}

TEST(DecodePnm, BrokenFilesAreErrors) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"P5 2 2 255\n\x01\x02\x03"s, "the PNM data is truncated"},
        {"P2 2 2 255\n1 2 3"s, "the PNM data is truncated"},
        {"P2 2 1 255\n1 "s, "the PNM data is truncated"},
        {"P2 2 1 255\n1 x 3"s, "broken PNM data"},
        {"P1 2 1 0 2 "s, "broken PNM data"},
        {"P6 2"s, "the PNM data is truncated"},
        {"P6 0 3 255\n"s, "the picture has no pixels"},
        {"P6 2 2 0\n"s, "broken PNM header"},
        {"P6 2 2 65536\n"s, "broken PNM header"},
        {"P6 99999999999 2 255\n"s, "broken PNM header"},
        {"P5 60000 60000 255\n\x01\x02"s, "the PNM data is truncated"},
        {"P6 2 2 255x"s, "broken PNM header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        Decoded d = decode(bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
    }
}

} // namespace
} // namespace blockfit
