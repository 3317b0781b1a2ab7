// Phone photos come out upright: a JPEG stored turned or mirrored, with the
// EXIF orientation that says so, converts to the picture a viewer shows.
#include <gtest/gtest.h>

#include <string>

#include "testing/decoded.h"
#include "raster/decode.h"
#include "run.h"
#include "testing/fixtures.h"

namespace blockfit::testing {
namespace {

TEST(ExifOrientation, EveryOrientationComesOutUpright) {
    // The fixtures (tests/exif/make-fixtures.py) hold one 32x16 picture of
    // four quadrants: red, white / blue, yellow.
    const Color expected[4] = {{136, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 170, 255}, {238, 238, 119, 255}};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        TempDir dir;
        std::string input = sourceDirectory() + "/tests/exif/orientation-" + std::to_string(orientation) + ".jpg";
        RunResult r = runBlockfit({"-i", input, "-c", "17", "-o", "out"}, RunInput{{}, dir.path(), {}});
        ASSERT_EQ(r.status, 0) << r.out;
        std::optional<Raster> out = testing::decodeImage(readFile(dir.file("out.png")));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width, 32);
        ASSERT_EQ(out->height, 16);
        EXPECT_EQ(*colorAt(*out, 8, 4), expected[0]);
        EXPECT_EQ(*colorAt(*out, 24, 4), expected[1]);
        EXPECT_EQ(*colorAt(*out, 8, 12), expected[2]);
        EXPECT_EQ(*colorAt(*out, 24, 12), expected[3]);
    }
}

TEST(ExifOrientation, ResizeUsesTheUprightSize) {
    // Stored 16x32 but shown 32x16: resized to 320x160, not 320x640.
    TempDir dir;
    RunResult r = runBlockfit({"-i", sourceDirectory() + "/tests/exif/orientation-6.jpg", "-r", "-v", "1", "-o", "out"},
                              RunInput{{}, dir.path(), {}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Image resized to 320x160.\n", 0), 0u) << r.out;
}

} // namespace
} // namespace blockfit::testing
