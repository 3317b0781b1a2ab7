#include "color/census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "color/palette.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using testing::makePhotoLike;
using testing::makeRaster;
using testing::pixelsOf;

const Color kBlack{0, 0, 0, 255};
const Color kRed{136, 0, 0, 255};
const Color kCyan{170, 255, 238, 255};
const Color kPurple{204, 68, 204, 255};
const Color kGreen{0, 204, 85, 255};
const Color kBlue{0, 0, 170, 255};
const Color kYellow{238, 238, 119, 255};

Rect wholeOf(const Raster& raster) { return Rect{0, 0, double(raster.width), double(raster.height)}; }

// Runs reduceBlocks and gives back everything it printed.
std::string reduceAndCapture(Raster& raster, int32_t maxColors, std::optional<Color> background,
                             int32_t verbosity = 2) {
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    EXPECT_NE(out, nullptr);
    if (!out)
        return {};
    reduceBlocks(raster, maxColors, background, verbosity, out);
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

// An 8x8 cell whose colors fill it in the order given, each as many pixels
// as its count says; the counts must add up to 64.
Raster makeCell(const std::vector<std::pair<Color, int>>& runs) {
    std::vector<Color> pixels;
    for (const auto& [color, count] : runs)
        pixels.insert(pixels.end(), size_t(count), color);
    return makeRaster(8, 8, pixels);
}

size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The straightforward algorithm, cell by cell with the public operations,
// to hold the fast one against.
void reduceBlocksPlainly(Raster& raster, int32_t maxColors, std::optional<Color> background) {
    for (int32_t y = 0; y < raster.height; y += 8)
        for (int32_t x = 0; x < raster.width; x += 8) {
            Rect block{double(x), double(y), 8, 8};
            ColorCensus census = countColors(raster, block);
            if (int64_t(census.size()) >= maxColors)
                matchToPalette(raster, reduceBlockColors(census, maxColors, background), block);
        }
}

Raster matchedPhoto(int32_t width, int32_t height, uint32_t seed = 1) {
    Raster raster = makePhotoLike(width, height, seed);
    matchToPalette(raster, makeC64Palette(), wholeOf(raster));
    return raster;
}

TEST(CountColors, CountsEveryPixelInOrderOfFirstOccurrence) {
    Raster raster = makeRaster(3, 2, {kRed, kBlue, kRed, kGreen, kBlue, kRed});
    ColorCensus census = countColors(raster, wholeOf(raster));
    ASSERT_EQ(census.size(), 3u);
    EXPECT_EQ(census.entries[0].color, kRed);
    EXPECT_EQ(census.entries[0].count, 3);
    EXPECT_EQ(census.entries[1].color, kBlue);
    EXPECT_EQ(census.entries[1].count, 2);
    EXPECT_EQ(census.entries[2].color, kGreen);
    EXPECT_EQ(census.entries[2].count, 1);
}

TEST(CountColors, AlphaMakesADifferentColor) {
    Raster raster = makeRaster(2, 1, {Color{1, 2, 3, 255}, Color{1, 2, 3, 0}});
    EXPECT_EQ(countColors(raster, wholeOf(raster)).size(), 2u);
}

TEST(CountColors, OnlyPixelsInsideThePictureCount) {
    // 4x3: column x holds color x, so the census tells which columns were read.
    const Color columns[4] = {kRed, kBlue, kGreen, kCyan};
    std::vector<Color> pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            pixels.push_back(columns[x]);
    Raster raster = makeRaster(4, 3, pixels);
    struct Case {
        Rect rect;
        size_t colors;
        int32_t pixels;
    } cases[] = {
        {{4, 0, 8, 8}, 0, 0},       // wholly right of the picture
        {{0, 3, 4, 3}, 0, 0},       // wholly below
        {{-8, -8, 8, 8}, 0, 0},     // wholly above and left
        {{0, 0, 0, 3}, 0, 0},       // no width
        {{0, 0, 4, -1}, 0, 0},      // negative height
        {{-2, -1, 4, 3}, 2, 4},     // partly above and left: columns 0, 1 of rows 0, 1
        {{2, 1, 8, 8}, 2, 4},       // partly right and below: columns 2, 3 of rows 1, 2
        {{0, 0, 100, 100}, 4, 12},  // the whole picture and more
        {{0.5, 0, 1, 1}, 2, 2},     // runs while x < 1.5: columns 0 and 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rect " << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x"
                                          << c.rect.height);
        ColorCensus census = countColors(raster, c.rect);
        EXPECT_EQ(census.size(), c.colors);
        int32_t total = 0;
        for (const auto& e : census.entries)
            total += e.count;
        EXPECT_EQ(total, c.pixels);
    }
}

TEST(CountColors, EmptyPicture) {
    Raster raster = *newRaster(0, 5);
    EXPECT_TRUE(countColors(raster, Rect{0, 0, 8, 8}).empty());
}

TEST(CountColors, MatchesAPlainMap) {
    // Unmatched, a photo-like picture holds thousands of colors, enough to
    // make the table grow many times over and to fill stretches of a row
    // with more colors than are taken one comparison each; matched, it holds
    // a few. Rects off the origin start stretches off the usual columns.
    // The large ones are counted in bands on several threads, and colors
    // first seen in a lower band must come after those of the bands above.
    const Raster unmatched = makePhotoLike(211, 157, 3);
    const Raster matched = matchedPhoto(333, 203, 2);
    const Raster largeUnmatched = makePhotoLike(1031, 1029, 4);
    const Raster largeMatched = matchedPhoto(1031, 1029, 6);
    struct Case {
        const Raster& raster;
        Rect rect;
        size_t atLeast;
    } cases[] = {
        {unmatched, wholeOf(unmatched), 1000},
        {unmatched, {5, 7, 150, 100}, 1000},
        {matched, wholeOf(matched), 5},
        {matched, {3, 1, 300, 190}, 5},
        {matched, {64, 0, 64, 1}, 1},
        {largeUnmatched, wholeOf(largeUnmatched), 10000},
        {largeMatched, {1, 2, 1025, 1020}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.raster.width << "x" << c.raster.height << " rect " << c.rect.x
                                          << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        std::unordered_map<Color, int32_t> counts;
        std::vector<Color> firstSeen;
        for (int32_t y = int32_t(c.rect.y); y < c.rect.y + c.rect.height; ++y)
            for (int32_t x = int32_t(c.rect.x); x < c.rect.x + c.rect.width; ++x)
                if (counts[*colorAt(c.raster, x, y)]++ == 0)
                    firstSeen.push_back(*colorAt(c.raster, x, y));
        ASSERT_GE(firstSeen.size(), c.atLeast);

        ColorCensus census = countColors(c.raster, c.rect);
        ASSERT_EQ(census.size(), firstSeen.size());
        for (size_t i = 0; i < firstSeen.size(); ++i) {
            EXPECT_EQ(census.entries[i].color, firstSeen[i]) << "entry " << i;
            EXPECT_EQ(census.entries[i].count, counts[firstSeen[i]]) << "entry " << i;
        }
    }
}

TEST(ColorsByCount, MostUsedFirstAndTiesInOrderOfFirstOccurrence) {
    // 40 of one color and 12 each of two others, the lesser ones seen first.
    std::vector<Color> pixels;
    pixels.insert(pixels.end(), 6, kYellow);
    pixels.insert(pixels.end(), 6, kBlack);
    pixels.insert(pixels.end(), 40, kBlue);
    pixels.insert(pixels.end(), 6, kBlack);
    pixels.insert(pixels.end(), 6, kYellow);
    Raster raster = makeRaster(8, 8, pixels);
    ColorCensus census = countColors(raster, wholeOf(raster));
    EXPECT_EQ(colorsByCount(census), (std::vector<Color>{kBlue, kYellow, kBlack}));

    // Yellow occurs before black here, although black packs to the smaller
    // number: no order by value sneaks in.
    EXPECT_LT(packColor(kBlack), packColor(kYellow));
}

TEST(MostUsedColor, FirstOfTheMostUsedOrNone) {
    EXPECT_EQ(mostUsedColor(ColorCensus{}), std::nullopt);

    Raster tie = makeRaster(4, 1, {kGreen, kRed, kRed, kGreen});
    EXPECT_EQ(mostUsedColor(countColors(tie, wholeOf(tie))), kGreen);
    Raster tieTheOtherWay = makeRaster(4, 1, {kRed, kGreen, kRed, kGreen});
    EXPECT_EQ(mostUsedColor(countColors(tieTheOtherWay, wholeOf(tieTheOtherWay))), kRed);
    // Only the counted Rect decides which comes first.
    EXPECT_EQ(mostUsedColor(countColors(tie, Rect{1, 0, 3, 1})), kRed);

    Raster clear = makeRaster(3, 1, {kRed, kBlue, kBlue});
    EXPECT_EQ(mostUsedColor(countColors(clear, wholeOf(clear))), kBlue);
}

TEST(ReduceBlockColors, Cases) {
    // Census in descending counts: red 5, blue 4, green 3, cyan 2, purple 1.
    ColorCensus five{{{kPurple, 1}, {kBlue, 4}, {kRed, 5}, {kCyan, 2}, {kGreen, 3}}};
    ColorCensus two{{{kRed, 5}, {kBlue, 3}}};
    struct Case {
        const char* name;
        const ColorCensus& census;
        int32_t maxColors;
        std::optional<Color> background;
        Palette expected;
    } cases[] = {
        {"background among the kept", five, 4, kGreen, {kRed, kBlue, kGreen, kCyan}},
        {"background replaces the least used kept", five, 4, kPurple, {kRed, kBlue, kGreen, kPurple}},
        {"background from outside the census", five, 4, kYellow, {kRed, kBlue, kGreen, kYellow}},
        {"background keeps its own place", five, 4, kRed, {kRed, kBlue, kGreen, kCyan}},
        {"no background", five, 4, std::nullopt, {kRed, kBlue, kGreen, kCyan}},
        {"limit above the census", five, 9, std::nullopt, {kRed, kBlue, kGreen, kCyan, kPurple}},
        {"limit above the census, background added", two, 4, kGreen, {kRed, kGreen}},
        {"limit 1", five, 1, kPurple, {kPurple}},
        {"limit 0", five, 0, kPurple, {kPurple}},
        {"negative limit", five, -3, kPurple, {kPurple}},
        {"limit 1 keeps the most used without a background", five, 1, std::nullopt, {kRed}},
        {"negative limit without a background", five, -3, std::nullopt, {kRed}},
        {"empty census", ColorCensus{}, 4, kPurple, {kPurple}},
        {"empty census without a background", ColorCensus{}, 4, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reduceBlockColors(c.census, c.maxColors, c.background), c.expected);
    }
}

TEST(ReduceBlocks, WalksTheBlocksOfA12x10Picture) {
    // Each block gets its own number of colors so that its line names it.
    std::vector<Color> pixels(12 * 10, kBlack);
    auto put = [&](int x, int y, Color c) { pixels[size_t(y) * 12 + x] = c; };
    put(1, 0, kRed);                   // block 0,0: black, red
    put(8, 0, kRed);                   // block 8,0: red, blue, black
    put(9, 0, kBlue);
    put(0, 8, kGreen);                 // block 0,8: green, black (16 pixels)
    for (int y = 8; y < 10; ++y)       // block 8,8: its 8 pixels, 4 colors
        for (int x = 8; x < 12; ++x)
            put(x, y, std::vector<Color>{kRed, kBlue, kGreen, kCyan}[size_t(x - 8)]);
    Raster raster = makeRaster(12, 10, pixels);

    ColorCensus corner = countColors(raster, Rect{8, 8, 8, 8});
    int32_t cornerPixels = 0;
    for (const auto& e : corner.entries)
        cornerPixels += e.count;
    EXPECT_EQ(cornerPixels, 8);
    EXPECT_EQ(corner.size(), 4u);

    EXPECT_EQ(reduceAndCapture(raster, 17, kBlack),
              "Block 0,0 contains less than 17 colors (2).\n"
              "Block 8,0 contains less than 17 colors (3).\n"
              "Block 0,8 contains less than 17 colors (2).\n"
              "Block 8,8 contains less than 17 colors (4).\n");
    EXPECT_EQ(pixelsOf(raster), pixels);

    // At limit 3 the blocks at 8,0 and 8,8 are reduced, the others are left.
    EXPECT_EQ(reduceAndCapture(raster, 3, kBlack),
              "Block 0,0 contains less than 3 colors (2).\n"
              "Block 8,0 contains equal or more than 3 colors (3)\n"
              "Block reduced to 3 colors. \n"
              "Block 0,8 contains less than 3 colors (2).\n"
              "Block 8,8 contains equal or more than 3 colors (4)\n"
              "Block reduced to 3 colors. \n");
}

TEST(ReduceBlocks, OnePixelPicture) {
    Raster raster = makeRaster(1, 1, {kRed});
    EXPECT_EQ(reduceAndCapture(raster, 4, kRed), "Block 0,0 contains less than 4 colors (1).\n");
    EXPECT_EQ(colorAt(raster, 0, 0), kRed);
}

TEST(ReduceBlocks, EmptyPictureHasNoBlocks) {
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{7, 0}}) {
        Raster raster = *newRaster(w, h);
        EXPECT_EQ(reduceAndCapture(raster, 1, std::nullopt), "");
    }
}

TEST(ReduceBlocks, A320x200PictureHas1000Blocks) {
    Raster raster = matchedPhoto(320, 200);
    std::string text = reduceAndCapture(raster, 17, std::nullopt);
    EXPECT_EQ(lineCount(text), 1000u);
    EXPECT_EQ(text.rfind("Block 0,0 contains less than 17 colors (", 0), 0u);
    // The 41st line opens the second row of blocks.
    size_t at = 0;
    for (int i = 0; i < 40; ++i)
        at = text.find('\n', at) + 1;
    EXPECT_EQ(text.compare(at, 11, "Block 0,8 c"), 0);
    size_t last = text.rfind('\n', text.size() - 2) + 1;
    EXPECT_EQ(text.compare(last, 15, "Block 312,192 c"), 0);
}

TEST(ReduceBlocks, SingleCells) {
    // Each case is one 8x8 cell, filled with its colors in the order given.
    struct Case {
        const char* name;
        std::vector<std::pair<Color, int>> runs;
        int32_t maxColors;
        std::optional<Color> background;
        const char* printed;
        // Where each color ends up, in the order of runs.
        std::vector<Color> becomes;
    } cases[] = {
        {"5 colors, limit 4, background among the four most used",
         {{kRed, 30}, {kBlue, 20}, {kGreen, 8}, {kYellow, 4}, {kBlack, 2}},
         4, kRed,
         "Block 0,0 contains equal or more than 4 colors (5)\nBlock reduced to 4 colors. \n",
         // Black's closest among red, blue, green and yellow is red.
         {kRed, kBlue, kGreen, kYellow, kRed}},
        {"exactly the limit, with the background",
         {{kRed, 30}, {kBlue, 20}, {kGreen, 8}, {kYellow, 6}},
         4, kGreen,
         "Block 0,0 contains equal or more than 4 colors (4)\nBlock reduced to 4 colors. \n",
         {kRed, kBlue, kGreen, kYellow}},
        {"exactly the limit, without the background",
         {{kRed, 30}, {kBlue, 20}, {kGreen, 8}, {kYellow, 6}},
         4, kBlack,
         "Block 0,0 contains equal or more than 4 colors (4)\nBlock reduced to 4 colors. \n",
         // Yellow, the least used, gives up its place; its closest is green.
         {kRed, kBlue, kGreen, kGreen}},
        {"one below the limit, without the background, is left alone",
         {{kRed, 30}, {kBlue, 20}, {kGreen, 14}},
         4, kBlack,
         "Block 0,0 contains less than 4 colors (3).\n",
         {kRed, kBlue, kGreen}},
        {"17 reduces nothing",
         {{kRed, 30}, {kBlue, 20}, {kGreen, 8}, {kYellow, 4}, {kBlack, 2}},
         17, kCyan,
         "Block 0,0 contains less than 17 colors (5).\n",
         {kRed, kBlue, kGreen, kYellow, kBlack}},
        {"equally used colors: the first seen survive",
         // Counts 16, 12, 12, 12, 12; cyan is seen last and cut.
         {{kPurple, 16}, {kYellow, 12}, {kGreen, 12}, {kBlack, 12}, {kCyan, 12}},
         4, std::nullopt,
         "Block 0,0 contains equal or more than 4 colors (5)\nBlock reduced to 4 colors. \n",
         // Cyan (170, 255, 238) is closest to yellow (238, 238, 119).
         {kPurple, kYellow, kGreen, kBlack, kYellow}},
        {"equally used colors: the last seen gives way to the background",
         {{kPurple, 16}, {kYellow, 16}, {kGreen, 16}, {kBlack, 16}},
         4, kBlue,
         "Block 0,0 contains equal or more than 4 colors (4)\nBlock reduced to 4 colors. \n",
         {kPurple, kYellow, kGreen, kBlue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster raster = makeCell(c.runs);
        EXPECT_EQ(reduceAndCapture(raster, c.maxColors, c.background), c.printed);
        std::vector<std::pair<Color, int>> expectedRuns;
        for (size_t i = 0; i < c.runs.size(); ++i)
            expectedRuns.push_back({c.becomes[i], c.runs[i].second});
        EXPECT_EQ(pixelsOf(raster), pixelsOf(makeCell(expectedRuns)));
    }
}

TEST(ReduceBlocks, LimitsOfOneOrLessLeaveTheBackgroundAlone) {
    // The background is the one passed in, though the picture holds none of
    // it: nothing takes it again from the picture while blocks change.
    for (int32_t limit : {1, 0, -1, -1000}) {
        SCOPED_TRACE(limit);
        // 20x12: three cells wide, two high, the right and bottom ones partial.
        Raster raster = matchedPhoto(20, 12);
        std::string text = reduceAndCapture(raster, limit, Color{1, 2, 3, 255});
        EXPECT_EQ(lineCount(text), 2u * 6u);
        EXPECT_EQ(text.rfind("Block 0,0 contains equal or more than ", 0), 0u);
        size_t reducedLines = 0;
        for (size_t at = text.find("Block reduced to 1 colors. \n"); at != std::string::npos;
             at = text.find("Block reduced to 1 colors. \n", at + 1))
            ++reducedLines;
        EXPECT_EQ(reducedLines, 6u);
        for (const Color& c : pixelsOf(raster))
            ASSERT_EQ(c, (Color{1, 2, 3, 255}));
    }
}

TEST(ReduceBlocks, LimitOneWithoutABackgroundKeepsEachCellsMostUsed) {
    Raster raster = makeCell({{kBlue, 10}, {kRed, 30}, {kBlue, 24}});
    EXPECT_EQ(reduceAndCapture(raster, 1, std::nullopt),
              "Block 0,0 contains equal or more than 1 colors (2)\nBlock reduced to 1 colors. \n");
    EXPECT_EQ(pixelsOf(raster), std::vector<Color>(64, kBlue));
}

TEST(ReduceBlocks, TheBackgroundIsNotTakenAgain) {
    // Red is the picture's most used color before the walk. Reducing the
    // left cell to blue alone makes blue the most used; the right cell must
    // still be reduced against red, which leaves it as it is, and not against
    // blue, which would turn its purple blue.
    Raster left = makeCell({{kBlue, 30}, {kGreen, 20}, {kCyan, 14}});
    Raster right = makeCell({{kRed, 40}, {kPurple, 24}});
    std::vector<Color> pixels;
    for (int y = 0; y < 8; ++y)
        for (const Raster* cell : {&left, &right})
            for (int x = 0; x < 8; ++x)
                pixels.push_back(*colorAt(*cell, x, y));
    Raster raster = makeRaster(16, 8, pixels);
    std::optional<Color> background = mostUsedColor(countColors(raster, wholeOf(raster)));
    ASSERT_EQ(background, kRed);

    reduceBlocks(raster, 2, background, 0);
    EXPECT_EQ(mostUsedColor(countColors(raster, wholeOf(raster))), kBlue);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(colorAt(raster, x, y), kBlue);
            EXPECT_EQ(colorAt(raster, x + 8, y), colorAt(right, x, y));
        }
}

TEST(ReduceBlocks, PrintsOnlyFromVerbosityTwo) {
    for (int32_t verbosity : {-3, 0, 1, 2, 3, 99}) {
        SCOPED_TRACE(verbosity);
        Raster raster = makeCell({{kRed, 40}, {kBlue, 24}});
        std::string text = reduceAndCapture(raster, 2, kRed, verbosity);
        EXPECT_EQ(text, verbosity >= 2 ? "Block 0,0 contains equal or more than 2 colors (2)\n"
                                         "Block reduced to 2 colors. \n"
                                       : "");
    }
}

TEST(ReduceBlocks, ReducedCellsHoldOnlyTheirPaletteAndTheRestStayAsTheyWere) {
    // Width and height not multiples of 8, so the edge cells are partial.
    for (int32_t limit : {2, 3, 4}) {
        SCOPED_TRACE(limit);
        const Raster before = matchedPhoto(333, 203, 7);
        Raster raster = *copyRaster(before);
        std::optional<Color> background = mostUsedColor(countColors(before, wholeOf(before)));
        ASSERT_TRUE(background);
        reduceBlocks(raster, limit, background, 0);

        size_t reducedCells = 0, keptCells = 0;
        for (int32_t y = 0; y < before.height; y += 8)
            for (int32_t x = 0; x < before.width; x += 8) {
                Rect block{double(x), double(y), 8, 8};
                ColorCensus census = countColors(before, block);
                if (int64_t(census.size()) >= limit) {
                    ++reducedCells;
                    Palette palette = reduceBlockColors(census, limit, background);
                    ASSERT_EQ(palette.size(), size_t(limit));
                    ASSERT_NE(std::find(palette.begin(), palette.end(), *background), palette.end());
                    for (const auto& e : countColors(raster, block).entries)
                        ASSERT_NE(std::find(palette.begin(), palette.end(), e.color), palette.end())
                            << "block " << x << "," << y;
                } else {
                    ++keptCells;
                    for (int32_t py = y; py < std::min(y + 8, before.height); ++py)
                        for (int32_t px = x; px < std::min(x + 8, before.width); ++px)
                            ASSERT_EQ(colorAt(raster, px, py), colorAt(before, px, py))
                                << "pixel " << px << "," << py;
                }
            }
        // Both kinds occur, or the test would prove little.
        EXPECT_GT(reducedCells, 0u);
        EXPECT_GT(keptCells, 0u);

        // And the picture is exactly what the cell-by-cell algorithm makes.
        Raster plain = *copyRaster(before);
        reduceBlocksPlainly(plain, limit, background);
        EXPECT_EQ(pixelsOf(raster), pixelsOf(plain));
    }
}

// Large enough for bands of cell rows on several threads, with a last row
// and column of part cells.
TEST(ReduceBlocks, LargePicturesGiveWhatTheCellByCellAlgorithmGives) {
    const Raster before = matchedPhoto(1031, 1029, 8);
    const std::optional<Color> background = mostUsedColor(countColors(before, wholeOf(before)));
    for (int32_t limit : {2, 4}) {
        Raster raster = *copyRaster(before);
        Raster plain = *copyRaster(before);
        reduceBlocks(raster, limit, background, 0);
        reduceBlocksPlainly(plain, limit, background);
        EXPECT_TRUE(pixelsOf(raster) == pixelsOf(plain)) << "limit " << limit;
    }
}

TEST(ReduceBlocks, UnmatchedPicturesGiveWhatTheCellByCellAlgorithmGives) {
    // Any picture, not only matched ones: up to 64 colors a cell.
    for (int32_t limit : {4, 17, 40}) {
        SCOPED_TRACE(limit);
        const Raster before = makePhotoLike(45, 21, 5);
        Raster raster = *copyRaster(before);
        Raster plain = *copyRaster(before);
        std::optional<Color> background = mostUsedColor(countColors(before, wholeOf(before)));
        reduceBlocks(raster, limit, background, 0);
        reduceBlocksPlainly(plain, limit, background);
        EXPECT_EQ(pixelsOf(raster), pixelsOf(plain));
    }
}

} // namespace
} // namespace blockfit
