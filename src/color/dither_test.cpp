#include "color/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/palette.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using testing::makeRaster;
using testing::pixelsOf;

// Error diffusion written out plainly with the safe accessors and
// colorFromFractions, to hold the fast ditherToPalette against.
void ditherPlainly(Raster& raster, const Palette& palette, const Rect& rect) {
    struct Neighbour {
        int dx, dy;
        float weight;
    };
    static const Neighbour kNeighbours[] = {{1, 0, 7.0f}, {-1, 1, 3.0f}, {0, 1, 5.0f}, {1, 1, 1.0f}};
    for (int64_t y = int64_t(rect.y); double(y) < rect.y + rect.height; ++y)
        for (int64_t x = int64_t(rect.x); double(x) < rect.x + rect.width; ++x) {
            auto p = colorAt(raster, x, y);
            if (!p)
                continue;
            const Color c = closestColor(*p, palette);
            const float er = float((fraction(p->r) - fraction(c.r)) * 0.0625);
            const float eg = float((fraction(p->g) - fraction(c.g)) * 0.0625);
            const float eb = float((fraction(p->b) - fraction(c.b)) * 0.0625);
            setColorAt(raster, c, x, y);
            for (const Neighbour& nb : kNeighbours) {
                auto n = colorAt(raster, x + nb.dx, y + nb.dy);
                if (!n)
                    continue;
                auto add = [&](uint8_t channel, float e) {
                    double v = fraction(channel) + double(nb.weight * e);
                    return v > 1.0 ? 1.0 : v < 0.0 ? 0.0 : v;
                };
                setColorAt(raster, colorFromFractions(add(n->r, er), add(n->g, eg), add(n->b, eb), 1.0),
                           x + nb.dx, y + nb.dy);
            }
        }
}

Rect wholeOf(const Raster& raster) { return Rect{0, 0, double(raster.width), double(raster.height)}; }

// Index of the first pixel where a and b differ, or -1.
int64_t firstDifference(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height)
        return 0;
    const size_t bytes = rasterBytes(a.width, a.height);
    for (size_t i = 0; i < bytes; i += 4)
        if (std::memcmp(a.pixels.get() + i, b.pixels.get() + i, 4) != 0)
            return int64_t(i / 4);
    return -1;
}

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// 70 random opaque colors: more than the search's lanes hold.
Palette tooLongForTheLanes(uint32_t& state) {
    Palette big;
    for (int i = 0; i < 70; ++i) {
        uint32_t v = nextRandom(state);
        big.push_back(Color{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255});
    }
    return big;
}

TEST(Dither, WorkedExamplesOfOnePixelsShares) {
    // Only the first pixel is visited, so its neighbours keep what they
    // were given.
    struct Case {
        const char* name;
        Color pixel, neighbour;
        Color visited, after;
    };
    const Case cases[] = {
        {"grey error, 63/16 steps right", {128, 128, 128, 255}, {128, 128, 128, 255},
         {119, 119, 119, 255}, {132, 132, 132, 255}},
        {"red surplus clamped at 255", {255, 187, 187, 255}, {250, 100, 100, 255},
         {187, 187, 187, 255}, {255, 100, 100, 255}},
        {"a zero share still makes it opaque", {119, 119, 119, 255}, {10, 20, 30, 77},
         {119, 119, 119, 255}, {10, 20, 30, 255}},
        {"the visited pixel takes the entry's alpha 255", {136, 0, 0, 3}, {0, 0, 0, 0},
         {136, 0, 0, 255}, {0, 0, 0, 255}},
        {"a share below 0 is clamped", {0, 0, 150, 255}, {3, 3, 3, 255},
         {0, 0, 170, 255}, {3, 3, 0, 255}},
    };
    const Palette palette = makeC64Palette();
    for (const Case& c : cases) {
        Raster raster = makeRaster(2, 1, {c.pixel, c.neighbour});
        ditherToPalette(raster, palette, Rect{0, 0, 1, 1});
        EXPECT_EQ(pixelsOf(raster), (std::vector<Color>{c.visited, c.after})) << c.name;
    }
}

TEST(Dither, SpreadsSevenThreeFiveAndOneSixteenths) {
    // The error of (128, 128, 128) against grey is 9 steps; the four
    // neighbours get 63/16, 27/16, 45/16 and 9/16 of a step, stored to the
    // nearest value. The pixel left of the visited one is not touched.
    const Color g{128, 128, 128, 255};
    Raster raster = makeRaster(3, 2, {g, g, g, g, g, g});
    ditherToPalette(raster, makeC64Palette(), Rect{1, 0, 1, 1});
    const std::vector<Color> expected = {
        {128, 128, 128, 255}, {119, 119, 119, 255}, {132, 132, 132, 255},
        {130, 130, 130, 255}, {131, 131, 131, 255}, {129, 129, 129, 255},
    };
    EXPECT_EQ(pixelsOf(raster), expected);
}

TEST(Dither, OneRowPassesOnlySevenSixteenthsRight) {
    // 128 -> grey passes 63/16 to make 132; 132 -> grey passes 7 * 13/16 to
    // make 128 + 5.6875 -> 134. Had the other 9/16 gone right too it would
    // be 141.
    const Color g{128, 128, 128, 255};
    Raster raster = makeRaster(3, 1, {g, g, g});
    ditherToPalette(raster, makeC64Palette(), Rect{0, 0, 2, 1});
    EXPECT_EQ(*colorAt(raster, 2, 0), (Color{134, 134, 134, 255}));

    // Over the whole row every pixel ends as a palette color.
    Raster row = makeRaster(4, 1, {{90, 30, 200, 255}, {10, 250, 60, 9}, g, {255, 255, 250, 255}});
    ditherToPalette(row, makeC64Palette(), wholeOf(row));
    const Palette palette = makeC64Palette();
    for (const Color& c : pixelsOf(row))
        EXPECT_NE(std::find(palette.begin(), palette.end(), c), palette.end());
}

TEST(Dither, LeavesAPictureOfPaletteColorsAlone) {
    const Palette palette = makeC64Palette();
    std::vector<Color> pixels;
    uint32_t state = 12345;
    for (int i = 0; i < 17 * 9; ++i)
        pixels.push_back(palette[nextRandom(state) % 16]);
    Raster raster = makeRaster(17, 9, pixels);
    ditherToPalette(raster, palette, wholeOf(raster));
    EXPECT_EQ(pixelsOf(raster), pixels);
}

TEST(Dither, OnePixelAndEmptyPictures) {
    const Palette palette = makeC64Palette();
    Raster one = makeRaster(1, 1, {{128, 128, 128, 7}});
    ditherToPalette(one, palette, wholeOf(one));
    EXPECT_EQ(pixelsOf(one), (std::vector<Color>{{119, 119, 119, 255}}));

    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}}) {
        Raster empty = *newRaster(w, h);
        ditherToPalette(empty, palette, Rect{0, 0, 4, 4});
        EXPECT_EQ(empty.width, w);
        EXPECT_EQ(empty.height, h);
    }

    const std::vector<Color> pixels(12, Color{1, 2, 3, 4});
    Raster untouched = makeRaster(4, 3, pixels);
    ditherToPalette(untouched, palette, Rect{1, 1, 0, 2});
    ditherToPalette(untouched, palette, Rect{1, 1, 2, -1});
    EXPECT_EQ(pixelsOf(untouched), pixels);
}

// Made by src/color/dither_reference.py, which works the diffusion out on
// its own; run `python3 src/color/dither_reference.py` and paste its output
// here to regenerate.
const std::vector<Color> kPicture = {
    {128, 128, 128, 255}, {128, 128, 128, 255}, {255, 187, 187, 255}, {250, 10, 10, 255}, {85, 85, 85, 255}, {0, 170, 170, 255}, {252, 252, 252, 255},
    {3, 3, 3, 255}, {200, 100, 50, 128}, {136, 0, 0, 255}, {60, 200, 220, 255}, {17, 34, 51, 0}, {240, 240, 120, 255}, {100, 100, 100, 255},
    {255, 255, 255, 255}, {0, 0, 0, 255}, {127, 127, 127, 10}, {93, 160, 40, 255}, {210, 70, 190, 255}, {5, 130, 250, 255}, {180, 180, 180, 255},
    {64, 32, 16, 255}, {250, 250, 250, 200}, {2, 2, 2, 255}, {170, 255, 238, 255}, {119, 119, 119, 255}, {186, 186, 186, 255}, {44, 88, 132, 255},
    {231, 143, 90, 255}, {10, 240, 10, 255}, {120, 60, 0, 255}, {255, 120, 120, 1}, {160, 160, 60, 255}, {68, 68, 68, 255}, {1, 254, 127, 255},
};
const std::vector<Color> kDithered = {
    {119, 119, 119, 255}, {119, 119, 119, 255}, {187, 187, 187, 255}, {136, 0, 0, 255}, {119, 119, 119, 255}, {0, 204, 85, 255}, {255, 255, 255, 255},
    {0, 0, 0, 255}, {221, 136, 85, 255}, {136, 0, 0, 255}, {187, 187, 187, 255}, {51, 51, 51, 255}, {238, 238, 119, 255}, {119, 119, 119, 255},
    {255, 255, 255, 255}, {0, 0, 0, 255}, {119, 119, 119, 255}, {119, 119, 119, 255}, {204, 68, 204, 255}, {0, 136, 255, 255}, {187, 187, 187, 255},
    {51, 51, 51, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {170, 255, 238, 255}, {119, 119, 119, 255}, {187, 187, 187, 255}, {51, 51, 51, 255},
    {221, 136, 85, 255}, {0, 204, 85, 255}, {102, 68, 0, 255}, {255, 119, 119, 255}, {221, 136, 85, 255}, {51, 51, 51, 255}, {0, 204, 85, 255},
};
const std::vector<Color> kDitheredTopLeft = {
    {119, 119, 119, 255}, {119, 119, 119, 255}, {187, 187, 187, 255}, {136, 0, 0, 255}, {119, 119, 119, 255}, {8, 158, 158, 255}, {252, 252, 252, 255},
    {0, 0, 0, 255}, {221, 136, 85, 255}, {136, 0, 0, 255}, {187, 187, 187, 255}, {51, 51, 51, 255}, {220, 229, 121, 255}, {100, 100, 100, 255},
    {255, 255, 255, 255}, {0, 0, 0, 255}, {119, 119, 119, 255}, {0, 204, 85, 255}, {204, 68, 204, 255}, {10, 120, 240, 255}, {180, 180, 180, 255},
    {66, 30, 14, 255}, {255, 252, 252, 255}, {21, 0, 1, 255}, {198, 238, 226, 255}, {130, 109, 110, 255}, {187, 185, 185, 255}, {44, 88, 132, 255},
    {231, 143, 90, 255}, {10, 240, 10, 255}, {120, 60, 0, 255}, {255, 120, 120, 1}, {160, 160, 60, 255}, {68, 68, 68, 255}, {1, 254, 127, 255},
};

TEST(Dither, MatchesTheIndependentlyWorkedPicture) {
    Raster whole = makeRaster(7, 5, kPicture);
    ditherToPalette(whole, makeC64Palette(), wholeOf(whole));
    EXPECT_EQ(pixelsOf(whole), kDithered);

    // Over the top-left 5 x 3 the column and row past it show the shares
    // they were given, stored but never visited.
    Raster part = makeRaster(7, 5, kPicture);
    ditherToPalette(part, makeC64Palette(), Rect{0, 0, 5, 3});
    EXPECT_EQ(pixelsOf(part), kDitheredTopLeft);
}

TEST(Dither, EveryShareMovesAStoredChannelByAWholeStep) {
    // The fast pass adds whole steps with a saturating add; this is the
    // proof that it stores what the double-precision sum would, over every
    // 8-bit pixel, entry and neighbour channel value and every weight. Many
    // of those give the same share, so each share is tried once.
    std::vector<float> shares;
    for (int pv = 0; pv < 256; ++pv)
        for (int cv = 0; cv < 256; ++cv)
            for (int32_t w : {1, 3, 5, 7}) {
                const float share = diffusionShare(uint8_t(pv), uint8_t(cv), w);
                ASSERT_EQ(diffusionStep(uint8_t(pv), uint8_t(cv), w), int32_t(storeShare(128, share)) - 128);
                shares.push_back(share);
            }
    std::sort(shares.begin(), shares.end());
    shares.erase(std::unique(shares.begin(), shares.end()), shares.end());
    for (float share : shares) {
        const int32_t step = int32_t(storeShare(128, share)) - 128;
        for (int nv = 0; nv < 256; ++nv)
            if (storeShare(uint8_t(nv), share) != std::clamp(nv + step, 0, 255))
                FAIL() << "share " << share << ", neighbour " << nv;
    }
    // Halves never land exactly: the single-precision error puts them just
    // beside, on the side of the error's sign.
    EXPECT_EQ(storeShare(10, diffusionShare(8, 0, 1)), 11);
    EXPECT_EQ(storeShare(10, diffusionShare(0, 8, 1)), 9);
    EXPECT_EQ(diffusionStep(128, 119, 7), 4);
    EXPECT_EQ(diffusionStep(255, 187, 7), 30);
}

TEST(Dither, StoresEveryShareLikeThePlainArithmetic) {
    // One visited pixel and its five neighbours, over every pixel channel
    // value and a spread of neighbour values against a few C64 channel
    // levels: each channel's step for each weight reaches the right pixel.
    Raster fast = *newRaster(3, 2), plain = *newRaster(3, 2);
    for (int cv : {0, 119, 255})
        for (int pv = 0; pv < 256; ++pv) {
            const Palette palette = {Color{uint8_t(cv), uint8_t(cv), uint8_t(255 - cv), 200}};
            const Color p{uint8_t(pv), uint8_t(255 - pv), uint8_t(pv), 255};
            for (int nv = 0; nv < 256; nv += 17) {
                const Color n{uint8_t(nv), uint8_t(255 - nv), uint8_t(nv ^ 0x5A), uint8_t(nv)};
                for (Raster* r : {&fast, &plain})
                    for (int i = 0; i < 6; ++i)
                        setColorAt(*r, i == 1 ? p : n, i % 3, i / 3);
                ditherToPalette(fast, palette, Rect{1, 0, 1, 1});
                ditherPlainly(plain, palette, Rect{1, 0, 1, 1});
                ASSERT_EQ(firstDifference(fast, plain), -1) << cv << " " << pv << " " << nv;
            }
        }
}

TEST(Dither, AgreesWithThePlainArithmeticOnWholePictures) {
    const Palette c64 = makeC64Palette();
    uint32_t state = 777;
    const Palette big = tooLongForTheLanes(state);
    const std::vector<Palette> palettes = {
        c64,
        {},
        {c64[0]},
        {c64[11], c64[12]},
        {c64[5], c64[14], c64[5], c64[1], c64[9]},
        {c64.begin(), c64.begin() + 9},
        big,
    };
    std::vector<Color> noise;
    for (int i = 0; i < 61 * 37; ++i) {
        uint32_t v = nextRandom(state);
        noise.push_back(Color{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    const Raster pictures[] = {testing::makePhotoLike(83, 59, 3), makeRaster(61, 37, noise)};
    for (const Raster& picture : pictures)
        for (size_t i = 0; i < palettes.size(); ++i) {
            const Rect rects[] = {wholeOf(picture),
                                  {3, 2, double(picture.width) - 9, double(picture.height) - 5},
                                  {-2.5, 1, 20, 500}};
            for (const Rect& rect : rects) {
                Raster fast = *copyRaster(picture), plain = *copyRaster(picture);
                ditherToPalette(fast, palettes[i], rect);
                ditherPlainly(plain, palettes[i], rect);
                ASSERT_EQ(firstDifference(fast, plain), -1)
                    << "palette " << i << ", rect at " << rect.x << "," << rect.y;
            }
        }
}

// Pictures large enough to be split among threads, row by row: narrow ones
// whose rows are shorter than the stretch a row waits for, one just past it,
// a window inside a larger picture, and a palette too long for the search's
// lanes.
TEST(Dither, WavefrontOverManyRowsAgreesWithThePlainArithmetic) {
    const Palette c64 = makeC64Palette();
    uint32_t state = 4242;
    const Palette big = tooLongForTheLanes(state);
    struct Case {
        int32_t width, height;
        Rect rect;
        const Palette* palette;
    };
    const Case cases[] = {
        {1024, 1024, {0, 0, 1024, 1024}, &c64},
        {1030, 1031, {5.5, 3, 1000, 1020}, &c64},
        {3, 350000, {0, 0, 3, 350000}, &c64},
        {129, 8200, {0, 0, 129, 8200}, &c64},
        {700, 1500, {0, 0, 700, 1500}, &big},
    };
    for (const Case& c : cases) {
        const Raster picture = testing::makePhotoLike(c.width, c.height, 11);
        Raster fast = *copyRaster(picture), plain = *copyRaster(picture);
        ditherToPalette(fast, *c.palette, c.rect);
        ditherPlainly(plain, *c.palette, c.rect);
        ASSERT_EQ(firstDifference(fast, plain), -1) << c.width << "x" << c.height;
    }
}

} // namespace
} // namespace blockfit
