#include "c64/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "c64/convert_numbers_internal.h"
#include "c64/pack.h"
#include "c64/perceptual.h"
#include "color/census.h"
#include "color/palette.h"
#include "codec/decode.h"
#include "fit/fit.h"
#include "fit/resize.h"
#include "fit/resize_internal.h"
#include "base/workers.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using testing::pixelsOf;

const C64Dither kDithers[] = {C64Dither::FloydSteinberg, C64Dither::Bayer2, C64Dither::Bayer4, C64Dither::Bayer8,
                              C64Dither::None};

// The photo in data/, scaled and cropped to the screen as blockfit -f does.
Raster fittedPhoto() {
    const std::vector<uint8_t> bytes = testing::readFile(testing::sourceDirectory() + "/data/coffee.png");
    Raster raster;
    std::string error;
    EXPECT_TRUE(decodeImage(bytes, DecodeOptions{}, raster, error)) << error;
    Raster resized = resizeImage(raster, kScreenWidth, scaledHeight(raster.width, raster.height));
    return cropImage(resized, cropRect(resized.width, resized.height, Gravity::Center));
}

Raster screenFor(const Raster& picture, C64Mode mode) {
    return mode == C64Mode::Hires ? *copyRaster(picture) : halveWidth(picture);
}

// A plane's numbers drawn in a palette's colors.
Raster drawn(const C64Plane& plane, C64Palette palette) {
    std::vector<Color> pixels;
    for (uint8_t n : testing::numbersOf(plane))
        pixels.push_back(c64Colors(palette)[n]);
    return testing::makeRaster(plane.width, plane.height, pixels);
}

// Checks the rules of the mode on what the C64 shows, 320 x 200.
void expectCellRules(const C64Plane& shown, C64Mode mode, uint8_t background, const std::string& what) {
    ASSERT_EQ(shown.width, 320) << what;
    ASSERT_EQ(shown.height, 200) << what;
    for (int cy = 0; cy < 25; ++cy)
        for (int cx = 0; cx < 40; ++cx) {
            std::set<uint8_t> colors;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const uint8_t* row = shown.row(cy * 8 + y) + cx * 8;
                    colors.insert(row[x]);
                    if (mode == C64Mode::Multicolor && x % 2 == 1) {
                        ASSERT_EQ(row[x], row[x - 1]) << what << ": a wide pixel split at cell " << cx << "," << cy;
                    }
                }
            if (mode == C64Mode::Multicolor)
                colors.erase(background);
            ASSERT_LE(colors.size(), mode == C64Mode::Hires ? 2u : 3u) << what << ": cell " << cx << "," << cy;
        }
}

// Every mode and dither on a real photo keeps the cell rules, and the
// preview plane is what the bitmap shows.
TEST(ConvertToC64, CellRulesHoldOnAPhoto) {
    const Raster photo = fittedPhoto();
    ASSERT_EQ(photo.width, 320);
    ASSERT_EQ(photo.height, 200);
    for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor})
        for (C64Dither dither : kDithers) {
            const std::string what = std::string(mode == C64Mode::Hires ? "hires" : "multicolor") + " dither " +
                                     std::to_string(int(dither));
            C64Options options;
            options.mode = mode;
            options.dither = dither;
            C64Picture picture;
            std::string error;
            ASSERT_TRUE(convertToC64(screenFor(photo, mode), options, picture, error)) << what << ": " << error;
            EXPECT_FALSE(picture.unchanged) << what;
            EXPECT_EQ(picture.bitmap.mode, mode) << what;
            expectCellRules(picture.shown, mode, picture.bitmap.background, what);
            EXPECT_EQ(testing::numbersOf(picture.shown), testing::numbersOf(shownPlane(picture.bitmap))) << what;
        }
}

// The colors a cell can mix are used: a grey between two palette greys
// comes out as a pattern of the two whose light averages to it, not as the
// nearer grey alone, in both modes (wide pixels have patterns of their own).
TEST(ConvertToC64, DitheringMixesTheCellsColors) {
    const Color midGrey{100, 100, 100, 255}; // blockfit palette: between 11 (51) and 12 (119)
    for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor})
        for (C64Dither dither : kDithers) {
            C64Options options;
            options.mode = mode;
            options.palette = C64Palette::Blockfit;
            options.dither = dither;
            C64Picture picture;
            std::string error;
            ASSERT_TRUE(convertToC64(testing::makeSolid(planeWidth(mode), 200, midGrey), options, picture, error))
                << error;
            double light = 0;
            std::set<uint8_t> used;
            const std::vector<uint8_t> numbers = testing::numbersOf(picture.shown);
            for (uint8_t n : numbers) {
                used.insert(n);
                light += linearFromChannel(c64Colors(C64Palette::Blockfit)[n].r);
            }
            light /= double(numbers.size());
            if (dither == C64Dither::None) {
                EXPECT_EQ(used, std::set<uint8_t>{12}) << "the nearest grey, mode " << int(mode);
                continue;
            }
            // The 2x2 matrix has only four levels between the two greys.
            EXPECT_NEAR(light, linearFromChannel(100), dither == C64Dither::Bayer2 ? 0.04 : 0.01)
                << int(mode) << " " << int(dither);
        }
}

// Flat soft colors as a person wants them, in both modes with error
// diffusion: skin is not mixed from a red and a green or blue, a dark blue
// sky not from a brown and a blue, and a near-black is black, not strewn
// with sparse grey dots.
TEST(ConvertToC64, FlatSoftColorsAvoidFarMixes) {
    struct Case {
        const char* what;
        Color color;
        std::set<uint8_t> never; // color numbers that must not appear
    };
    const Case cases[] = {
        {"skin", {220, 170, 140, 255}, {3, 5, 6, 13, 14}},
        {"dark blue sky", {40, 60, 100, 255}, {2, 7, 8, 9, 10}},
        {"near-black", {20, 20, 25, 255}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases)
        for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor}) {
            C64Options options;
            options.mode = mode;
            C64Picture result;
            std::string error;
            ASSERT_TRUE(convertToC64(testing::makeSolid(planeWidth(mode), 200, c.color), options, result, error))
                << error;
            std::set<uint8_t> used;
            for (uint8_t n : testing::numbersOf(result.shown))
                used.insert(n);
            for (uint8_t n : used)
                EXPECT_EQ(c.never.count(n), 0u)
                    << c.what << (mode == C64Mode::Hires ? " hires" : " multicolor") << " uses " << int(n);
        }
}

// A flat area a few units of lightness off a palette color, as a rendered
// background beside the shapes in front of it is, is drawn in that color
// alone, not dotted with a far one to make up the difference; a flat area
// between two palette colors is still mixed.
TEST(ConvertToC64, FlatAreasNearAPaletteColorAreDrawnFlat) {
    struct Case {
        const char* what;
        uint8_t grey;  // sRGB, of the flat left half
        size_t colors; // the least color numbers its inner cells use
    };
    const Case cases[] = {
        {"grey 64, near dark grey's 74", 64, 1},
        {"grey 100, between 74 and 123", 100, 2},
    };
    for (const Case& c : cases)
        for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor}) {
            SCOPED_TRACE(std::string(c.what) + (mode == C64Mode::Hires ? " hires" : " multicolor"));
            const int32_t width = planeWidth(mode);
            // The right half a photo, whose error must not reach the flat half.
            const Raster photo = testing::makePhotoLike(width, 200, 3);
            std::vector<Color> pixels;
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = photo.row(y) + 4 * x;
                    pixels.push_back(x < width / 2 ? Color{c.grey, c.grey, c.grey, 255} : Color{p[0], p[1], p[2], 255});
                }
            C64Options options;
            options.mode = mode;
            C64Picture result;
            std::string error;
            ASSERT_TRUE(convertToC64(testing::makeRaster(width, 200, pixels), options, result, error)) << error;
            // The flat half's cells short of its edge, in screen pixels.
            std::set<uint8_t> used;
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < 160 - 16; ++x)
                    used.insert(result.shown.row(y)[x]);
            if (c.colors == 1) {
                EXPECT_EQ(used, std::set<uint8_t>{11});
            } else {
                EXPECT_GE(used.size(), c.colors);
            }
        }
}

// The edge of such a flat area, where a blended edge meets black as a
// rendered shape's outline does, is not followed by a line of dots: the
// flat area's few units of lightness are not made up by the pixels beside
// it, nor are those of its tone along the blend left free. Every pixel
// more than a pixel and a half past the blend keeps its side's color.
TEST(ConvertToC64, TheEdgeOfAFlatAreaIsNotDotted) {
    for (const double blend : {1.0, 3.0}) // screen pixels
        for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor}) {
            SCOPED_TRACE(std::to_string(blend) + (mode == C64Mode::Hires ? " hires" : " multicolor"));
            const int32_t width = planeWidth(mode);
            // The edge runs down and to the right, a screen pixel across for
            // every four rows, from x = 100 to 150.
            auto edgeAt = [](int32_t y) { return 100.0 + y / 4.0; };
            const double pixel = width == 320 ? 1.0 : 2.0;
            std::vector<Color> pixels;
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    double covered = 0; // the mean of the blend over the pixel
                    for (int k = 0; k < 8; ++k) {
                        const double at = (x + (k + 0.5) / 8) * pixel;
                        covered += std::clamp((at - edgeAt(y)) / blend + 0.5, 0.0, 1.0) / 8;
                    }
                    const auto v = uint8_t(std::lround(64 * (1 - covered)));
                    pixels.push_back(Color{v, v, v, 255});
                }
            C64Options options;
            options.mode = mode;
            C64Picture result;
            std::string error;
            ASSERT_TRUE(convertToC64(testing::makeRaster(width, 200, pixels), options, result, error)) << error;
            const double clear = blend / 2 + 1.5;
            int stray = 0;
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < 320; ++x) {
                    const double from = x + 0.5 - edgeAt(y);
                    const uint8_t n = result.shown.row(y)[x];
                    if (from < -clear)
                        stray += n != 11;
                    else if (from > clear)
                        stray += n != 0;
                }
            EXPECT_EQ(stray, 0);
        }
}

// A smooth wall between three palette colors (light blue, and the grey
// and light grey that make up its lightness) keeps one texture in hires:
// cells side by side mostly share their pair, rather than a patchwork of
// blocks of one pair or the other that mixes the third by cell.
TEST(ConvertToC64, SmoothAreaKeepsOneTextureAcrossCells) {
    std::vector<Color> pixels;
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            const double t = 0.6 * x / 319.0 + 0.4 * y / 199.0;
            auto at = [t](double from, double to) { return uint8_t(std::lround(from + (to - from) * t)); };
            pixels.push_back(Color{at(96, 120), at(134, 150), at(192, 208), 255});
        }
    C64Options options;
    options.mode = C64Mode::Hires;
    C64Picture result;
    std::string error;
    ASSERT_TRUE(convertToC64(testing::makeRaster(320, 200, pixels), options, result, error)) << error;
    auto setOf = [&](int cx, int cy) {
        std::set<uint8_t> set;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                set.insert(result.shown.row(cy * 8 + y)[cx * 8 + x]);
        return set;
    };
    int edges = 0, differing = 0;
    for (int cy = 0; cy < 25; ++cy)
        for (int cx = 0; cx < 40; ++cx) {
            if (cx + 1 < 40) {
                ++edges;
                differing += setOf(cx, cy) != setOf(cx + 1, cy);
            }
            if (cy + 1 < 25) {
                ++edges;
                differing += setOf(cx, cy) != setOf(cx, cy + 1);
            }
        }
    // Before neighbours' sets were weighed, about a quarter differed.
    EXPECT_LT(differing, edges / 10);
}

// Text in hires, as a screenshot has it: dark strokes, their edges blended
// into a flat light fill between two palette colors, more of them in some
// cells than others, none in some. The strokes keep one color in every cell,
// the one a reader would name, and the fill one color, undotted, behind
// them and between them alike, rather than each cell mixing its own tone of
// grey from its share of ink.
TEST(ConvertToC64, TextKeepsOneInkAndAFlatFill) {
    struct Case {
        Color fill, ink;
        uint8_t fillColor, inkColor;
    };
    const Case cases[] = {
        {{222, 221, 218, 255}, {30, 30, 30, 255}, 1, 0},  // a dialog's: white and black
        {{30, 30, 30, 255}, {114, 159, 207, 255}, 0, 14}, // a terminal's: light blue on black, not grey
    };
    for (const Case& c : cases) {
        const Color edge{uint8_t((c.fill.r + c.ink.r) / 2), uint8_t((c.fill.g + c.ink.g) / 2),
                         uint8_t((c.fill.b + c.ink.b) / 2), 255};
        std::vector<Color> pixels(size_t(320) * 200, c.fill);
        std::vector<uint8_t> role(pixels.size(), 0); // 1 ink, 2 fill away from any stroke
        for (int cy = 0; cy < 25; ++cy)
            for (int cx = 0; cx < 40; ++cx) {
                // Every third row of cells and every fifth column is empty,
                // as the space between lines and words is.
                const int strokes = cy % 3 == 2 || cx % 5 == 4 ? 0 : 1 + (cx + 2 * cy) % 3;
                for (int j = 0; j < strokes; ++j)
                    for (int y = 1; y < 7; ++y) {
                        const size_t at = size_t(cy * 8 + y) * 320 + size_t(cx * 8 + 1 + 2 * j);
                        pixels[at] = c.ink;
                        role[at] = 1;
                        if (j + 1 == strokes)
                            pixels[at + 1] = edge;
                    }
            }
        for (int32_t y = 1; y < 199; ++y)
            for (int32_t x = 1; x < 319; ++x) {
                bool away = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        away = away && pixels[size_t(y + dy) * 320 + size_t(x + dx)] == c.fill;
                if (away)
                    role[size_t(y) * 320 + size_t(x)] = 2;
            }
        C64Options options;
        options.mode = C64Mode::Hires;
        C64Picture result;
        std::string error;
        ASSERT_TRUE(convertToC64(testing::makeRaster(320, 200, pixels), options, result, error)) << error;
        std::set<uint8_t> inks, fills;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 320; ++x) {
                const uint8_t r = role[size_t(y) * 320 + size_t(x)];
                if (r == 1)
                    inks.insert(result.shown.row(y)[x]);
                else if (r == 2)
                    fills.insert(result.shown.row(y)[x]);
            }
        EXPECT_EQ(inks, std::set<uint8_t>{c.inkColor}) << int(c.ink.r);
        EXPECT_EQ(fills, std::set<uint8_t>{c.fillColor}) << int(c.ink.r);
    }
}

// A vivid orange turning yellow, beyond the palette: multicolor draws it in
// light red, orange and yellow, never with green beside the light red,
// whose mix the numbers may like but the eye sees as green speckle.
TEST(ConvertToC64, VividOrangeTakesNoOpposedHues) {
    std::vector<Color> pixels;
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x)
            pixels.push_back(Color{255, uint8_t(100 + 120 * x / 319), uint8_t(20 * y / 199), 255});
    C64Options options;
    options.mode = C64Mode::Multicolor;
    C64Picture result;
    std::string error;
    ASSERT_TRUE(convertToC64(halveWidth(testing::makeRaster(320, 200, pixels)), options, result, error)) << error;
    int both = 0;
    for (int cy = 0; cy < 25; ++cy)
        for (int cx = 0; cx < 40; ++cx) {
            std::set<uint8_t> colors;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    colors.insert(result.shown.row(cy * 8 + y)[cx * 8 + x]);
            both += colors.count(10) && colors.count(5); // light red and green
        }
    EXPECT_EQ(both, 0);
}

// Thin dark marks in a fill that no single color shows (three pixels of
// near-black in each cell of a grey between two palette greys), as text or
// outlines are: they stay dark instead of being traded for a closer mix of
// the fill, in both modes and with every dither.
TEST(ConvertToC64, ThinDarkMarksSurviveInAMixedFill) {
    std::vector<Color> pixels;
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x)
            pixels.push_back(
                y % 8 == 3 && x % 8 >= 2 && x % 8 < 5 ? Color{10, 10, 10, 255} : Color{150, 150, 150, 255});
    const Raster picture = testing::makeRaster(320, 200, pixels);
    for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor})
        for (C64Dither dither : kDithers) {
            C64Options options;
            options.mode = mode;
            options.dither = dither;
            C64Picture result;
            std::string error;
            ASSERT_TRUE(convertToC64(screenFor(picture, mode), options, result, error)) << error;
            double marks = 0, fill = 0, markCount = 0, fillCount = 0;
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < 320; ++x) {
                    const Color c = c64Colors(C64Palette::Colodore)[result.shown.row(y)[x]];
                    const double light = linearFromChannel(c.g);
                    // A picture of two colors is paired by picking: the
                    // pair the marks share with the fill takes the marks'.
                    const bool mark = y % 8 == 3 && x % 8 >= 2 && x % 8 < (mode == C64Mode::Hires ? 5 : 6);
                    (mark ? marks : fill) += light;
                    (mark ? markCount : fillCount) += 1;
                }
            EXPECT_LT(marks / markCount, 0.5 * fill / fillCount) << int(mode) << " dither " << int(dither);
        }
}

// Error diffusion where no cell's colors can reach the picture (a blue
// beyond every mix of the palette) must not pile up error and pour it into
// the picture beside it: the grey cells next but one to the blue come out as
// grey, in both modes and whichever side the blue is on.
TEST(ConvertToC64, DiffusedErrorStopsGrowingWhereColorsCannotReach) {
    const Color blue{0, 0, 255, 255}, grey{100, 100, 100, 255};
    struct Case {
        const char* what;
        bool blueAbove; // else to the left
    };
    for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor})
        for (const Case& c : {Case{"blue above", true}, Case{"blue left", false}}) {
            const int32_t width = planeWidth(mode);
            std::vector<Color> pixels;
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < width; ++x)
                    pixels.push_back((c.blueAbove ? y < 96 : x < width / 2) ? blue : grey);
            C64Options options;
            options.mode = mode;
            options.palette = C64Palette::Colodore;
            C64Picture picture;
            std::string error;
            ASSERT_TRUE(convertToC64(testing::makeRaster(width, 200, pixels), options, picture, error)) << error;
            // The cells next but one to the blue, in the screen's pixels.
            const int32_t top = c.blueAbove ? 104 : 0, left = c.blueAbove ? 0 : 168;
            double light = 0, count = 0;
            for (int32_t y = top; y < (c.blueAbove ? 112 : 200); ++y)
                for (int32_t x = left; x < (c.blueAbove ? 320 : 176); ++x) {
                    const Color shown = c64Colors(C64Palette::Colodore)[picture.shown.row(y)[x]];
                    light += (linearFromChannel(shown.r) + linearFromChannel(shown.g) + linearFromChannel(shown.b)) / 3;
                    ++count;
                }
            EXPECT_NEAR(light / count, linearFromChannel(100), 0.01)
                << (mode == C64Mode::Hires ? "hires " : "multicolor ") << c.what;
        }
}

// blockfit's own output at two colors a cell is a hires picture already:
// packed as it is, it shows exactly its pixels.
TEST(ConvertToC64, BlockfitsTwoColorPictureIsPackedUnchanged) {
    C64Plane plane = matchToPalette(fittedPhoto());
    reduceBlocks(plane, 2, mostUsedColor(countColors(plane)));
    for (C64Palette palette : {C64Palette::Colodore, C64Palette::Blockfit}) {
        C64Options options;
        options.mode = C64Mode::Hires;
        options.palette = palette;
        C64Picture picture;
        std::string error;
        ASSERT_TRUE(convertToC64(testing::rasterOf(plane), options, picture, error)) << error;
        EXPECT_TRUE(picture.unchanged);
        EXPECT_EQ(testing::numbersOf(picture.shown), testing::numbersOf(plane));
    }
}

// A multicolor picture in the chosen palette's colors, each cell three
// colors and the background: packed unchanged, with that background (the
// forced one when it fits, else the one that fits).
TEST(ConvertToC64, MulticolorPictureIsPackedUnchanged) {
    C64Plane plane = testing::makePlane(160, 200, std::vector<uint8_t>(160 * 200, 6));
    uint32_t state = 99;
    for (int cy = 0; cy < 25; ++cy)
        for (int cx = 0; cx < 40; ++cx) {
            const uint8_t colors[4] = {6, uint8_t(testing::nextRandom(state) & 15),
                                       uint8_t(testing::nextRandom(state) & 15), uint8_t(cx % 16)};
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 4; ++x)
                    plane.row(cy * 8 + y)[cx * 4 + x] = colors[testing::nextRandom(state) & 3];
        }
    const Raster half = drawn(plane, C64Palette::Pepto);
    struct Case {
        std::optional<uint8_t> forced;
        bool unchanged;
    };
    for (const Case& c : {Case{std::nullopt, true}, Case{6, true}, Case{3, false}}) {
        C64Options options;
        options.palette = C64Palette::Pepto;
        options.background = c.forced;
        C64Picture picture;
        std::string error;
        ASSERT_TRUE(convertToC64(half, options, picture, error)) << error;
        EXPECT_EQ(picture.unchanged, c.unchanged);
        EXPECT_EQ(picture.bitmap.background, c.forced.value_or(6));
        expectCellRules(picture.shown, C64Mode::Multicolor, picture.bitmap.background, "forced");
        if (!c.unchanged)
            continue;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 320; ++x)
                ASSERT_EQ(picture.shown.row(y)[x], plane.row(y)[x / 2]) << x << "," << y;
    }
}

// A plane of numbers that keeps the mode's rules (hires two colors a cell,
// multicolor three besides background 6) but in one cell, (3, 2), which
// has the kept colors of its majority and a few pixels of a color too many
// (the last of colors), nearest to the first.
C64Plane artPlane(C64Mode mode, const std::vector<uint8_t>& colors) {
    const bool hires = mode == C64Mode::Hires;
    const int32_t width = planeWidth(mode);
    const int cellWidth = hires ? 8 : 4;
    C64Plane plane = testing::makePlane(width, 200, std::vector<uint8_t>(size_t(width) * 200, 6));
    uint32_t state = 7;
    for (int cy = 0; cy < 25; ++cy)
        for (int cx = 0; cx < 40; ++cx) {
            uint8_t own[3];
            for (uint8_t& c : own)
                c = uint8_t(testing::nextRandom(state) % 16);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < cellWidth; ++x) {
                    // Blocks of 2x2 pixels, as pixel art is drawn.
                    const uint32_t pick = testing::nextRandom(state) % (hires ? 2 : 4);
                    if ((x % 2) + (y % 2) == 0)
                        plane.row(cy * 8 + y)[cx * cellWidth + x] = pick == 3 ? uint8_t(6) : own[pick];
                    else
                        plane.row(cy * 8 + y)[cx * cellWidth + x] = plane.row(
                            cy * 8 + y - y % 2)[cx * cellWidth + x - x % 2];
                }
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < cellWidth; ++x) {
            const size_t i = size_t(y * cellWidth + x);
            const size_t kinds = colors.size() - 1;
            // The last color on two pixels of the top row, the others in turn.
            const uint8_t c = y == 0 && x < 2 ? colors.back() : colors[i % kinds];
            plane.row(16 + y)[3 * cellWidth + x] = c;
        }
    return plane;
}

// A picture drawn in any palette the program knows, whatever palette is
// chosen to show it and a shade off here and there, is read as its color
// numbers: with any dither, every cell that keeps the mode's rules keeps
// its numbers, and the one that breaks them takes, color to color, the
// nearest of its majority colors. The colors do not shift (Pepto's 8 is
// not Colodore's 9), and nothing is dithered.
TEST(ConvertToC64, PixelArtInAnyKnownPaletteKeepsItsNumbers) {
    struct Case {
        C64Mode mode;
        std::vector<uint8_t> cell; // the broken cell's colors, the one too many last
        uint8_t becomes;           // what the last becomes
    };
    const Case cases[] = {
        {C64Mode::Hires, {0, 1, 11}, 0},           // dark grey to black
        {C64Mode::Multicolor, {6, 8, 1, 7, 9}, 8}, // brown to orange
    };
    for (const Case& c : cases)
        for (C64Palette drawnIn : {C64Palette::Colodore, C64Palette::Pepto, C64Palette::Blockfit})
            for (C64Palette chosen : {C64Palette::Colodore, C64Palette::Pepto})
                for (C64Dither dither : {C64Dither::FloydSteinberg, C64Dither::Bayer4, C64Dither::None}) {
                    const std::string what = std::string(c.mode == C64Mode::Hires ? "hires" : "multicolor") +
                                             " drawn " + std::to_string(int(drawnIn)) + " chosen " +
                                             std::to_string(int(chosen)) + " dither " + std::to_string(int(dither));
                    const C64Plane plane = artPlane(c.mode, c.cell);
                    Raster picture = drawn(plane, drawnIn);
                    // A shade off: as a lossy encoder leaves a flat color.
                    for (int32_t y = 0; y < 200; y += 3)
                        for (int32_t x = 0; x < picture.width; x += 5) {
                            uint8_t& green = picture.row(y)[4 * x + 1];
                            green = uint8_t(green < 128 ? green + 2 : green - 2);
                        }
                    C64Options options;
                    options.mode = c.mode;
                    options.palette = chosen;
                    options.dither = dither;
                    C64Picture result;
                    std::string error;
                    ASSERT_TRUE(convertToC64(picture, options, result, error)) << what << ": " << error;
                    EXPECT_FALSE(result.unchanged) << what;
                    EXPECT_EQ(result.bitmap.background, c.mode == C64Mode::Hires ? 0 : 6) << what;
                    const int step = c.mode == C64Mode::Hires ? 1 : 2;
                    int wrong = 0;
                    for (int32_t y = 0; y < 200; ++y)
                        for (int32_t x = 0; x < 320; ++x) {
                            uint8_t expected = plane.row(y)[x / step];
                            if (expected == c.cell.back() && y / 8 == 2 && x / 8 == 3)
                                expected = c.becomes;
                            wrong += result.shown.row(y)[x] != expected;
                        }
                    EXPECT_EQ(wrong, 0) << what;
                }
}

// Hires pixel art shown in multicolor: its pairs are picked, not mixed, so
// the wide pixels are still its color numbers and are kept as they are, a
// line one pixel wide included, with any dither.
TEST(ConvertToC64, HiresPixelArtIsPairedIntoItsOwnNumbers) {
    std::vector<uint8_t> numbers(320 * 200, 6);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            if (x % 16 == 5 || y % 8 == 4)
                numbers[size_t(y) * 320 + size_t(x)] = 1; // lines one pixel wide
            else if (x % 32 >= 20 && (x + y) % 2 == 0)
                numbers[size_t(y) * 320 + size_t(x)] = 7; // a checker of yellow on the blue
        }
    const Raster picture = drawn(testing::makePlane(320, 200, numbers), C64Palette::Pepto);
    const Raster half = halveWidth(picture);
    for (C64Dither dither : kDithers) {
        C64Options options;
        options.mode = C64Mode::Multicolor;
        options.dither = dither;
        C64Picture result;
        std::string error;
        ASSERT_TRUE(convertToC64(half, options, result, error)) << error;
        int wrong = 0, lines = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 320; ++x) {
                const uint8_t n = result.shown.row(y)[x];
                wrong += c64Colors(C64Palette::Pepto)[n] != colorAt(half, x / 2, y);
                lines += x % 16 == 5 && n == 1;
            }
        EXPECT_EQ(wrong, 0) << "dither " << int(dither);
        EXPECT_EQ(lines, 20 * 200) << "dither " << int(dither);
    }
}

// Colors a shade off the palette are read as its numbers; a picture that
// keeps the rules then is packed as it is.
TEST(ConvertToC64, ShadesOffThePaletteAreReadAsItsNumbers) {
    Raster picture = drawn(testing::makePlane(320, 200, std::vector<uint8_t>(320 * 200, 5)), C64Palette::Colodore);
    picture.row(100)[4 * 100] ^= 3;
    C64Options options;
    options.mode = C64Mode::Hires;
    C64Picture result;
    std::string error;
    ASSERT_TRUE(convertToC64(picture, options, result, error)) << error;
    EXPECT_TRUE(result.unchanged);
    EXPECT_EQ(testing::numbersOf(result.shown), std::vector<uint8_t>(320 * 200, 5));
}

// The palettes' own colors lie far enough apart that a pixel near one is
// near no other.
TEST(ConvertToC64, NoPixelIsNearTwoColorsOfAPalette) {
    for (C64Palette palette : {C64Palette::Colodore, C64Palette::Pepto, C64Palette::Blockfit})
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = a + 1; b < 16; ++b)
                EXPECT_GT(std::sqrt(labDistance(labFrom(c64Colors(palette)[a]), labFrom(c64Colors(palette)[b]))),
                          2 * c64::kNearPalette)
                    << int(palette) << ": " << a << " and " << b;
}

TEST(ConvertToC64, ForcedBackgroundIsEveryCellsBackground) {
    const Raster half = halveWidth(fittedPhoto());
    for (uint8_t background : {uint8_t(0), uint8_t(7), uint8_t(15)}) {
        C64Options options;
        options.background = background;
        C64Picture picture;
        std::string error;
        ASSERT_TRUE(convertToC64(half, options, picture, error)) << error;
        EXPECT_EQ(picture.bitmap.background, background);
        expectCellRules(picture.shown, C64Mode::Multicolor, background, "forced " + std::to_string(background));
    }
}

TEST(ConvertToC64, RefusesWrongSizesAndBackgrounds) {
    struct Case {
        C64Mode mode;
        int32_t width, height;
        std::optional<uint8_t> background;
    };
    const Case cases[] = {
        {C64Mode::Hires, 160, 200, std::nullopt}, {C64Mode::Multicolor, 320, 200, std::nullopt},
        {C64Mode::Hires, 320, 201, std::nullopt}, {C64Mode::Multicolor, 0, 0, std::nullopt},
        {C64Mode::Multicolor, 160, 200, 16},
    };
    for (const Case& c : cases) {
        C64Options options;
        options.mode = c.mode;
        options.background = c.background;
        C64Picture picture;
        std::string error;
        EXPECT_FALSE(convertToC64(testing::makeSolid(c.width, c.height, Color{1, 2, 3, 255}), options, picture, error))
            << c.width << "x" << c.height;
        EXPECT_FALSE(error.empty());
    }
}

// The cells are chosen on several threads: the result must not depend on
// how they were split.
TEST(ConvertToC64, SameResultEveryRun) {
    const Raster photo = fittedPhoto();
    for (C64Mode mode : {C64Mode::Hires, C64Mode::Multicolor}) {
        C64Options options;
        options.mode = mode;
        C64Picture first, second;
        std::string error;
        ASSERT_TRUE(convertToC64(screenFor(photo, mode), options, first, error));
        limitWorkers(1);
        ASSERT_TRUE(convertToC64(screenFor(photo, mode), options, second, error));
        limitWorkers(kMaxWorkers);
        EXPECT_EQ(first.bitmap.bitmap, second.bitmap.bitmap);
        EXPECT_EQ(first.bitmap.screen, second.bitmap.screen);
        EXPECT_EQ(first.bitmap.color, second.bitmap.color);
        EXPECT_EQ(first.bitmap.background, second.bitmap.background);
    }
}

} // namespace
} // namespace blockfit
