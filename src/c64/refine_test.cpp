#include "c64/refine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/pack.h"
#include "c64/palette.h"
#include "c64/refine_internal.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

constexpr C64Mode kModes[] = {C64Mode::Hires, C64Mode::Multicolor};

int32_t widthOf(C64Mode mode) { return mode == C64Mode::Hires ? 320 : 160; }
int cellWidthOf(C64Mode mode) { return mode == C64Mode::Hires ? 8 : 4; }

// A refinement's input for a picture of the plane's size.
struct Case {
    std::vector<Linear> target;
    RefineInput input;
};

Case caseFor(C64Mode mode, const Raster& picture, uint8_t background = 0) {
    Case c;
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.row(y) + 4 * x;
            c.target.push_back(linearFrom(Color{p[0], p[1], p[2], 255}));
        }
    c.input.mode = mode;
    c.input.background = background;
    const auto& colors = c64Colors(C64Palette::Colodore);
    for (size_t i = 0; i < 16; ++i)
        c.input.palette[i] = linearFrom(colors[i]);
    return c;
}

// Numbers where each cell mixes, at random, colors of its own set:
// hires two, multicolor the background and three.
C64Plane randomCells(C64Mode mode, uint8_t background, uint32_t seed) {
    const int32_t width = widthOf(mode);
    const int cw = cellWidthOf(mode);
    C64Plane plane = *allocPlane(width, 200);
    for (int cy = 0; cy < kCellRows; ++cy)
        for (int cx = 0; cx < kCellColumns; ++cx) {
            uint8_t set[4];
            for (uint8_t& c : set)
                c = uint8_t(testing::nextRandom(seed) % 16);
            const int count = mode == C64Mode::Hires ? 2 : 4;
            if (mode == C64Mode::Multicolor)
                set[0] = background;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < cw; ++x)
                    plane.row(cy * 8 + y)[cx * cw + x] = set[testing::nextRandom(seed) % uint32_t(count)];
        }
    return plane;
}

TEST(RefinePixels, LowersTheSeenErrorAndKeepsTheModesRules) {
    for (C64Mode mode : kModes) {
        SCOPED_TRACE(mode == C64Mode::Hires ? "hires" : "multicolor");
        const Raster photo = testing::makePhotoLike(widthOf(mode), 200, 3);
        Case c = caseFor(mode, photo, 6);
        c.input.target = &c.target;
        C64Plane numbers = randomCells(mode, 6, 99);
        const double before = refineError(c.input, RefineTuning{}, numbers);
        refinePixels(c.input, numbers);
        const double after = refineError(c.input, RefineTuning{}, numbers);
        EXPECT_LT(after, 0.5 * before);
        C64Bitmap bitmap;
        std::string error;
        EXPECT_TRUE(packBitmap(numbers, mode, 6, bitmap, error)) << error;
    }
}

// Over a flat picture every pixel is weighed alike and the error a change
// is credited with is exact: no pass may raise it, and each lowers it.
TEST(RefinePixels, EveryPassLowersTheErrorOfAFlatPicture) {
    for (C64Mode mode : kModes) {
        SCOPED_TRACE(mode == C64Mode::Hires ? "hires" : "multicolor");
        const Raster flat = testing::makeSolid(widthOf(mode), 200, Color{140, 110, 90, 255});
        Case c = caseFor(mode, flat, 0);
        c.input.target = &c.target;
        C64Plane numbers = randomCells(mode, 0, 7);
        double last = refineError(c.input, RefineTuning{}, numbers);
        for (int pass = 0; pass < 3; ++pass) {
            RefineTuning one;
            one.passes = 1;
            one.rechoosePasses = pass == 0 ? 1 : 0;
            refinePixels(c.input, one, numbers);
            const double now = refineError(c.input, one, numbers);
            EXPECT_LT(now, last) << "pass " << pass;
            last = now;
        }
    }
}

TEST(RefinePixels, SameNumbersOnAnyNumberOfThreads) {
    for (C64Mode mode : kModes) {
        SCOPED_TRACE(mode == C64Mode::Hires ? "hires" : "multicolor");
        const Raster photo = testing::makePhotoLike(widthOf(mode), 200, 11);
        Case c = caseFor(mode, photo, 0);
        c.input.target = &c.target;
        const C64Plane start = randomCells(mode, 0, 5);
        C64Plane one = testing::copyPlane(start);
        RefineTuning single;
        single.workers = 1;
        refinePixels(c.input, single, one);
        for (int workers : {2, 3, 8}) {
            C64Plane many = testing::copyPlane(start);
            RefineTuning tuning;
            tuning.workers = workers;
            refinePixels(c.input, tuning, many);
            EXPECT_TRUE(testing::numbersOf(one) == testing::numbersOf(many)) << workers << " threads";
        }
        EXPECT_FALSE(testing::numbersOf(one) == testing::numbersOf(start));
    }
}

// Ordered dithers keep their pattern and the nearest color its colors.
TEST(RefinePixels, LeavesAllButErrorDiffusionAlone) {
    const Raster photo = testing::makePhotoLike(320, 200, 2);
    Case c = caseFor(C64Mode::Hires, photo);
    c.input.target = &c.target;
    const C64Plane start = randomCells(C64Mode::Hires, 0, 3);
    for (C64Dither dither : {C64Dither::Bayer2, C64Dither::Bayer4, C64Dither::Bayer8, C64Dither::None}) {
        c.input.dither = dither;
        C64Plane numbers = testing::copyPlane(start);
        refinePixels(c.input, numbers);
        EXPECT_TRUE(testing::numbersOf(numbers) == testing::numbersOf(start)) << int(dither);
    }
}

// A nearly grey picture over cells of greys: a color of hue would bring
// the cells' tint nearer, but its dots would show as speckle.
TEST(RefinePixels, NearlyGreyCellsTakeNoColorOfHue) {
    for (C64Mode mode : kModes) {
        SCOPED_TRACE(mode == C64Mode::Hires ? "hires" : "multicolor");
        const Raster warmGrey = testing::makeSolid(widthOf(mode), 200, Color{150, 144, 138, 255});
        Case c = caseFor(mode, warmGrey, 0);
        c.input.target = &c.target;
        // Cells of grey 12 alone: room for more colors.
        C64Plane numbers = *allocPlane(widthOf(mode), 200);
        std::fill(numbers.numbers.get(), numbers.numbers.get() + size_t(numbers.width) * 200, uint8_t(12));
        refinePixels(c.input, numbers);
        for (uint8_t n : testing::numbersOf(numbers))
            ASSERT_TRUE(n == 0 || n == 1 || n == 11 || n == 12 || n == 15) << int(n);
    }
}

} // namespace
} // namespace blockfit
