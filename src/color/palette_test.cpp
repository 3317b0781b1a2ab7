#include "color/palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/fixtures.h"

namespace blockfit {
namespace {

using testing::makeRaster;
using testing::pixelsOf;

const Color kBlack{0, 0, 0, 255};
const Color kRed{136, 0, 0, 255};
const Color kGreen{0, 204, 85, 255};
const Color kDarkGrey{51, 51, 51, 255};
const Color kGrey{119, 119, 119, 255};
const Color kLightBlue{0, 136, 255, 255};

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

Color randomColor(uint32_t& state) {
    uint32_t v = nextRandom(state);
    return Color{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The nearest-entry rule written out plainly, pixel by pixel through the
// safe accessors, to hold the fast matchToPalette against.
void matchPlainly(Raster& raster, const Palette& palette, const Rect& rect) {
    for (int64_t y = int64_t(rect.y); double(y) < rect.y + rect.height; ++y)
        for (int64_t x = int64_t(rect.x); double(x) < rect.x + rect.width; ++x)
            if (auto p = colorAt(raster, x, y))
                setColorAt(raster, closestColor(*p, palette), x, y);
}

TEST(Palette, HasTheSixteenC64ColorsInOrder) {
    const std::vector<Color> expected = {
        {0, 0, 0, 255},       {255, 255, 255, 255}, {136, 0, 0, 255},     {170, 255, 238, 255},
        {204, 68, 204, 255},  {0, 204, 85, 255},    {0, 0, 170, 255},     {238, 238, 119, 255},
        {221, 136, 85, 255},  {102, 68, 0, 255},    {255, 119, 119, 255}, {51, 51, 51, 255},
        {119, 119, 119, 255}, {170, 255, 102, 255}, {0, 136, 255, 255},   {187, 187, 187, 255},
    };
    EXPECT_EQ(makeC64Palette(), expected);
}

TEST(Palette, EveryC64ColorMatchesItself) {
    const Palette palette = makeC64Palette();
    for (size_t i = 0; i < palette.size(); ++i) {
        EXPECT_EQ(colorDistance(palette[i], palette[i]), 0.0f);
        for (size_t j = 0; j < palette.size(); ++j) {
            if (j != i) {
                EXPECT_GT(colorDistance(palette[i], palette[j]), 0.0f) << i << " " << j;
            }
        }
        EXPECT_EQ(closestColor(palette[i], palette), palette[i]) << i;
    }
    Raster raster = makeRaster(4, 4, palette);
    matchToPalette(raster, palette, Rect{0, 0, 4, 4});
    EXPECT_EQ(pixelsOf(raster), palette);
}

TEST(Palette, DistanceIsSquaredOverRedGreenBlueOnly) {
    struct Case {
        Color a, b;
        float distance;
    };
    const Case cases[] = {
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 195075.0f},
        {{10, 20, 30, 0}, {10, 20, 30, 255}, 0.0f},
        {{85, 85, 85, 255}, kDarkGrey, 3468.0f},
        {{85, 85, 85, 255}, kGrey, 3468.0f},
        {{0, 170, 170, 255}, kGreen, 8381.0f},
        {{0, 170, 170, 255}, kLightBlue, 8381.0f},
        {{128, 128, 128, 255}, kGrey, 243.0f},
        {{254, 255, 255, 255}, kBlack, 194566.0f},
        {{1, 2, 3, 4}, {4, 2, 1, 9}, 13.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorDistance(c.a, c.b), c.distance);
        EXPECT_EQ(colorDistance(c.b, c.a), c.distance);
    }
}

TEST(Palette, DistanceEqualsTheSinglePrecisionSumOfFractionDifferences) {
    // Fractions times 255, differences rounded to float, squared and added
    // as green + red, then blue: the integer shortcut must agree everywhere.
    for (int u = 0; u < 256; u += 3)
        for (int v = 0; v < 256; v += 5) {
            Color a{uint8_t(u), uint8_t(v), uint8_t(255 - u), 255};
            Color b{uint8_t(v), uint8_t(255 - v), uint8_t(u), 255};
            auto diff = [](uint8_t x, uint8_t y) { return float(fraction(x) * 255.0 - fraction(y) * 255.0); };
            float dr = diff(a.r, b.r), dg = diff(a.g, b.g), db = diff(a.b, b.b);
            float expected = dg * dg + dr * dr;
            expected += db * db;
            ASSERT_EQ(colorDistance(a, b), expected) << u << " " << v;
        }
}

TEST(Palette, ClosestColorFollowsTheNearestRule) {
    const Palette c64 = makeC64Palette();
    const Palette blackOnly = {kBlack};
    const Palette whiteOnly = {kWhite};
    struct Case {
        const char* name;
        Color color;
        const Palette* palette;
        Color expected;
    };
    const Palette empty;
    const Case cases[] = {
        {"tie goes to dark grey, the earlier entry", {85, 85, 85, 255}, &c64, kDarkGrey},
        {"tie goes to green, the earlier entry", {0, 170, 170, 255}, &c64, kGreen},
        {"mid grey", {128, 128, 128, 255}, &c64, kGrey},
        {"alpha ignored, result opaque", {136, 0, 0, 0}, &c64, kRed},
        {"empty palette gives white", {12, 34, 56, 78}, &empty, kWhite},
        {"empty palette gives white for black", {0, 0, 0, 255}, &empty, kWhite},
        {"white is no closer than the start", {255, 255, 255, 255}, &blackOnly, kWhite},
        {"just inside the start distance", {254, 255, 255, 255}, &blackOnly, kBlack},
        {"black against white alone", {0, 0, 0, 255}, &whiteOnly, kWhite},
    };
    for (const Case& c : cases)
        EXPECT_EQ(closestColor(c.color, *c.palette), c.expected) << c.name;
}

TEST(Palette, ClosestColorKeepsTheEntryAlpha) {
    const Palette palette = {{10, 10, 10, 7}, {10, 10, 10, 255}, {200, 0, 0, 0}};
    EXPECT_EQ(closestColor({11, 10, 10, 255}, palette), (Color{10, 10, 10, 7}));
    EXPECT_EQ(closestColor({190, 5, 0, 255}, palette), (Color{200, 0, 0, 0}));
}

TEST(MatchToPalette, RewritesOnlyThePixelsOfTheRectInsideTheRaster) {
    struct Case {
        const char* name;
        int32_t width, height;
        Rect rect;
        int32_t x0, y0, x1, y1; // the rewritten pixels, [x0, x1) x [y0, y1)
    };
    const Case cases[] = {
        {"last block of a 316 x 196 picture", 316, 196, {312, 192, 8, 8}, 312, 192, 316, 196},
        {"whole picture", 9, 7, {0, 0, 9, 7}, 0, 0, 9, 7},
        {"inner block", 20, 20, {8, 8, 8, 8}, 8, 8, 16, 16},
        {"past the top-left", 10, 10, {-4, -4, 8, 8}, 0, 0, 4, 4},
        {"fractional bounds", 10, 10, {1.5, 2, 2.2, 1}, 1, 2, 4, 3},
        {"width 0", 10, 10, {2, 2, 0, 5}, 0, 0, 0, 0},
        {"negative height", 10, 10, {2, 2, 5, -1}, 0, 0, 0, 0},
        {"wholly outside", 10, 10, {10, 0, 8, 8}, 0, 0, 0, 0},
    };
    const Color untouched{1, 2, 3, 4};
    const Palette palette = makeC64Palette();
    for (const Case& c : cases) {
        Raster raster = testing::makeSolid(c.width, c.height, untouched);
        matchToPalette(raster, palette, c.rect);
        int32_t rewritten = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const Color expected = inside ? kBlack : untouched;
                ASSERT_EQ(*colorAt(raster, x, y), expected) << c.name << " at " << x << "," << y;
                rewritten += inside;
            }
        EXPECT_EQ(rewritten, (c.x1 - c.x0) * (c.y1 - c.y0)) << c.name;
    }
    // The 316 x 196 case rewrites exactly the 4 x 4 corner.
    EXPECT_EQ((cases[0].x1 - cases[0].x0) * (cases[0].y1 - cases[0].y0), 16);
}

TEST(MatchToPalette, LeavesAnEmptyRasterAlone) {
    const Palette palette = makeC64Palette();
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
        Raster raster = *newRaster(w, h);
        matchToPalette(raster, palette, Rect{0, 0, 8, 8});
        EXPECT_EQ(raster.width, w);
        EXPECT_EQ(raster.height, h);
    }
}

TEST(MatchToPalette, AgreesWithThePlainRuleForEveryPalette) {
    // Short reduced palettes with tied entries (equal distances from many
    // colors, repeated entries, the same RGB with other alphas), every
    // lane-group size, the largest palette the lanes take and one past it.
    const Palette c64 = makeC64Palette();
    std::vector<Palette> palettes = {
        c64,
        {},
        {kBlack},
        {kWhite},
        {kDarkGrey, kGrey},
        {kGrey, kDarkGrey},
        {kGreen, kLightBlue, kGreen},
        {{10, 10, 10, 0}, {10, 10, 10, 255}, {12, 12, 12, 9}, {8, 8, 8, 255}},
        {{0, 0, 0, 255}, {2, 2, 2, 255}, {0, 2, 0, 255}, {2, 0, 2, 255}, {1, 1, 1, 255}},
        {c64[5], c64[11], c64[12], c64[14], kBlack},
        {c64.begin(), c64.begin() + 8},
        {c64.begin(), c64.begin() + 9},
    };
    uint32_t state = 0x9E3779B9u;
    for (int32_t size : {17, 33, 64, 65, 100}) {
        Palette p;
        for (int32_t i = 0; i < size; ++i)
            p.push_back(i % 5 == 4 ? p[size_t(i / 2)] : randomColor(state));
        palettes.push_back(p);
    }
    // Every color of a 16-level RGB grid, the grid's midpoints (where ties
    // are most likely), then random colors with random alpha.
    std::vector<Color> colors;
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) {
                colors.push_back(Color{uint8_t(r * 17), uint8_t(g * 17), uint8_t(b * 17), uint8_t(r * 16)});
                colors.push_back(Color{uint8_t(r * 17 + 8), uint8_t(g * 17 + 8), uint8_t(b * 17 + 9), 255});
            }
    for (int i = 0; i < 8000; ++i)
        colors.push_back(randomColor(state));
    const int32_t width = 128, height = int32_t((colors.size() + 127) / 128);
    colors.resize(size_t(width) * size_t(height), kBlack);
    const Raster source = makeRaster(width, height, colors);

    for (size_t i = 0; i < palettes.size(); ++i) {
        Raster fast = *copyRaster(source), plain = *copyRaster(source);
        const Rect whole{0, 0, double(width), double(height)};
        matchToPalette(fast, palettes[i], whole);
        matchPlainly(plain, palettes[i], whole);
        const std::vector<Color> got = pixelsOf(fast), want = pixelsOf(plain);
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], want[k]) << "palette " << i << " (" << palettes[i].size() << " entries), color "
                                       << int(colors[k].r) << "," << int(colors[k].g) << ","
                                       << int(colors[k].b);
    }
}

// Large enough to be cut into bands for several threads: every band must
// reach the same answers, and rows outside the rect stay as they were.
TEST(MatchToPalette, LargePicturesAgreeWithThePlainRule) {
    const Palette c64 = makeC64Palette();
    const Raster source = testing::makePhotoLike(1031, 1029, 5);
    const Rect rects[] = {{0, 0, 1031, 1029}, {3.5, 7, 1000, 1003}};
    for (const Rect& rect : rects) {
        Raster fast = *copyRaster(source), plain = *copyRaster(source);
        matchToPalette(fast, c64, rect);
        matchPlainly(plain, c64, rect);
        ASSERT_TRUE(pixelsOf(fast) == pixelsOf(plain)) << "rect at " << rect.x << "," << rect.y;
    }
}

} // namespace
} // namespace blockfit
