#include "fit/fit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "fit/resize.h"
#include "fit/resize_internal.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using testing::makeCoordinates;
using testing::makePhotoLike;
using testing::pixelsOf;

constexpr Color kClear{0, 0, 0, 0};

TEST(ScaledHeight, DividesInSinglePrecision) {
    struct Case {
        int32_t width, height, expected;
    };
    const Case cases[] = {
        {640, 480, 240}, {320, 200, 200}, {320, 150, 149}, {3000, 2000, 213}, {100, 100, 320},       {200, 320, 512},
        {641, 2, 0},     {0, 480, 0},     {640, 0, 0},     {0, 0, 0},         {1, 200000, 64000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaledHeight(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(ScaledHeight, SaturatesWhenTheHeightIsBeyondInt32) {
    // 320 * 10,000,000 rows does not fit; the conversion must not overflow.
    EXPECT_EQ(scaledHeight(1, 10000000), INT32_MAX);
    EXPECT_EQ(scaledHeight(1, INT32_MAX), INT32_MAX);
}

TEST(CropRect, PlacesTheWindowByGravity) {
    struct Case {
        int32_t width, height;
        Gravity gravity;
        double x, y;
    };
    const Case cases[] = {
        {320, 200, Gravity::North, 0, 0},      {320, 200, Gravity::South, 0, 0},
        {320, 200, Gravity::Center, 0, 0},     {640, 400, Gravity::North, 0, 0},
        {640, 400, Gravity::South, 0, 200},    {640, 400, Gravity::Center, 160, 100},
        {321, 201, Gravity::Center, 0.5, 0.5}, {320, 150, Gravity::North, 0, 0},
        {320, 150, Gravity::South, 0, -50},    {320, 150, Gravity::Center, 0, -25},
        {300, 200, Gravity::Center, -10, 0},   {299, 199, Gravity::Center, -10.5, -0.5},
    };
    for (const Case& c : cases) {
        Rect r = cropRect(c.width, c.height, c.gravity);
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " gravity " << int(c.gravity));
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.width, 320);
        EXPECT_EQ(r.height, 200);
    }
}

// The crop places source pixel (i + dx, j + dy) at target (i, j) and leaves
// everything else transparent black. Half-pixel origins round down.
TEST(CropImage, CopiesTheWindowAndLeavesTheRestTransparent) {
    struct Case {
        int32_t width, height;
        Gravity gravity;
        int32_t dx, dy;
    };
    const Case cases[] = {
        {320, 200, Gravity::North, 0, 0},
        {320, 200, Gravity::South, 0, 0},
        {320, 200, Gravity::Center, 0, 0},
        {640, 400, Gravity::South, 0, 200},
        {640, 400, Gravity::Center, 160, 100},
        // rows 150..199 transparent; 50 transparent rows on top; 25 and 25
        {320, 150, Gravity::North, 0, 0},
        {320, 150, Gravity::South, 0, -50},
        {320, 150, Gravity::Center, 0, -25},
        // columns 300..319 transparent; 10 on each side under Center
        {300, 200, Gravity::North, 0, 0},
        {300, 200, Gravity::South, 0, 0},
        {300, 200, Gravity::Center, -10, 0},
        // half-pixel windows: the last column and row of a picture one
        // larger are left out; a picture one smaller lands at 11 and 1.
        {321, 201, Gravity::Center, 0, 0},
        {299, 199, Gravity::Center, -11, -1},
    };
    for (bool opaque : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " gravity " << int(c.gravity)
                                              << (opaque ? " opaque" : " translucent"));
            Raster source = makeCoordinates(c.width, c.height, opaque);
            Raster cropped = cropImage(source, cropRect(c.width, c.height, c.gravity));
            ASSERT_EQ(cropped.width, 320);
            ASSERT_EQ(cropped.height, 200);
            int mismatches = 0;
            for (int32_t j = 0; j < 200; ++j)
                for (int32_t i = 0; i < 320; ++i) {
                    Color expected = colorAt(source, i + c.dx, j + c.dy).value_or(kClear);
                    if (*colorAt(cropped, i, j) != expected && ++mismatches <= 3)
                        ADD_FAILURE() << "pixel " << i << "," << j;
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(CropImage, EmptyInputGivesAnEmptyRaster) {
    Raster fromEmpty = cropImage(Raster{}, cropRect(0, 0, Gravity::Center));
    EXPECT_TRUE(fromEmpty.empty());

    Raster source = makeCoordinates(10, 10);
    Raster emptyWindow = cropImage(source, Rect{0, 0, 0, 200});
    EXPECT_TRUE(emptyWindow.empty());
}

TEST(CropImage, WindowOutsideThePictureIsAllTransparent) {
    Raster source = makeCoordinates(10, 10);
    for (Rect r : {Rect{1e12, 0, 320, 200}, Rect{-5000, -1e300, 320, 200}, Rect{NAN, 0, 320, 200}}) {
        Raster cropped = cropImage(source, r);
        ASSERT_EQ(cropped.height, 200);
        ASSERT_EQ(cropped.width, 320);
        for (Color c : pixelsOf(cropped))
            ASSERT_EQ(c, kClear);
    }
}

TEST(ResizeImage, ThenCropShowsTheMiddleRows) {
    Raster source = makePhotoLike(640, 480);
    Raster resized = resizeImage(source, 320, scaledHeight(640, 480));
    ASSERT_EQ(resized.width, 320);
    ASSERT_EQ(resized.height, 240);
    Rect window = cropRect(resized.width, resized.height, Gravity::Center);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 20);
    Raster cropped = cropImage(resized, window);
    ASSERT_EQ(cropped.width, 320);
    ASSERT_EQ(cropped.height, 200);
    for (int32_t y = 0; y < 200; ++y)
        ASSERT_EQ(0, std::memcmp(cropped.row(y), resized.row(y + 20), resized.stride())) << "row " << y;
}

// Wide pixels shown as square ones: every pixel, alpha included, twice.
TEST(DoubleWidth, EveryPixelTwiceAcross) {
    Raster source = makeCoordinates(5, 3, false);
    Raster doubled = doubleWidth(source);
    ASSERT_EQ(doubled.width, 10);
    ASSERT_EQ(doubled.height, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(colorAt(doubled, x, y), colorAt(source, x / 2, y)) << x << "," << y;
}

// A picture of many colors has each pair that differs mixed in linear light.
TEST(HalveWidth, EqualPairsStayAndOthersMixInLinearLight) {
    const Color black{0, 0, 0, 255}, white{255, 255, 255, 255}, teal{10, 200, 180, 255};
    std::vector<Color> pixels = {black, white, teal,  teal,  white, white, //
                                 teal,  black, black, black, black, white};
    // Equal pairs of 17 greys more, so that the picture is not one of a few
    // colors drawn in a palette.
    for (uint8_t v = 0; v < 18; ++v)
        pixels.insert(pixels.end(), 2, Color{uint8_t(100 + v), uint8_t(100 + v), uint8_t(100 + v), 255});
    const Raster picture = testing::makeRaster(6, 8, pixels);
    const Raster half = halveWidth(picture);
    ASSERT_EQ(half.width, 3);
    ASSERT_EQ(half.height, 8);
    // Half of white's light is sRGB 188, not 128.
    const std::vector<Color> expected = {{188, 188, 188, 255}, teal,  white,
                                         {5, 146, 131, 255},   black, {188, 188, 188, 255}};
    const std::vector<Color> got = pixelsOf(half);
    EXPECT_EQ(std::vector<Color>(got.begin(), got.begin() + 6), expected);
    for (size_t i = 6; i < got.size(); ++i)
        EXPECT_EQ(got[i].r, 100 + (i - 6)) << i;
}

// A picture of at most 16 colors has each pair that differs drawn in one of
// its own two pixels: the one the row around it holds fewer of, so that a
// line stays; on a tie the left one at an edge, and within a checker each
// in turn, so that it stays a checker. Alpha goes with the pixel.
TEST(HalveWidth, PictureOfFewColorsPicksThePairsDetail) {
    const Color w{255, 255, 255, 255}, k{0, 0, 0, 255}, r{200, 0, 0, 255}, b{0, 0, 200, 128};
    const Raster picture = testing::makeRaster(8, 5, {w, w, w, k, w, w, w, w, // a line at an odd column
                                                      k, k, k, k, k, k, k, k, // crossing one across
                                                      r, r, r, b, b, b, b, b, // an edge within a pair
                                                      r, b, r, b, r, b, r, b, // a checker
                                                      b, r, b, r, b, r, b, r});
    const Raster half = halveWidth(picture);
    const std::vector<Color> expected = {w, k, w, w, //
                                         k, k, k, k, //
                                         r, r, b, b, //
                                         r, b, r, b, //
                                         b, r, b, r};
    EXPECT_EQ(pixelsOf(half), expected);
}

} // namespace
} // namespace blockfit
