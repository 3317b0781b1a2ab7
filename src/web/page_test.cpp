#include "web/page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "codec/encode_png.h"
#include "export/driver.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

std::vector<uint8_t> output(int32_t which) {
    const uint8_t* data = page_output(which);
    return std::vector<uint8_t>(data, data + page_output_size(which));
}

// Hands picture to the page as the browser would and converts it under the
// words, one a line.
bool pageConverts(const Raster& picture, const std::string& commandLine) {
    uint8_t* pixels = page_picture(picture.width, picture.height);
    if (!pixels)
        return false;
    std::memcpy(pixels, picture.pixels.get(), picture.stride() * size_t(picture.height));
    return page_convert(commandLine.c_str()) == 1;
}

std::vector<const char*> argvOf(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    return argv;
}

std::string linesOf(const std::vector<std::string>& words) {
    std::string lines;
    for (const std::string& w : words)
        lines += (lines.empty() ? "" : "\n") + w;
    return lines;
}

struct Picture {
    std::string name;
    Raster raster;
};

// A photo, a picture already in C64 colors at the screen's size, and one
// whose alpha varies, transparent pixels among them (whose colors count
// where nothing is resized).
std::vector<Picture> pictures() {
    std::vector<Picture> list;
    list.push_back({"photo", testing::makePhotoLike(517, 389)});
    std::vector<uint8_t> numbers(320 * 200);
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = uint8_t((i / 320 / 8 + i % 320 / 8) % 4 * 3);
    list.push_back({"c64-colors", testing::rasterOf(testing::makePlane(320, 200, numbers))});
    list.push_back({"transparent", testing::makeCoordinates(300, 260, false)});
    list.push_back({"wide-pixels", testing::makePhotoLike(160, 200, 3)});
    return list;
}

// blockfit's PNG from the page is the driver's for the same picture.
TEST(Page, BlockfitMakesTheCommandLinesPng) {
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"-r"}, {"-f"}, {"-f", "-d"}, {"-a", "north"}, {"-r", "-a", "south", "-c", "2"}, {"-d", "-c", "1"},
    };
    for (const Picture& p : pictures()) {
        for (const std::vector<std::string>& set : optionSets) {
            std::vector<std::string> words = {"blockfit", "-i", "picture"};
            words.insert(words.end(), set.begin(), set.end());
            SCOPED_TRACE(p.name + ": " + linesOf(words));
            Options options;
            std::string error;
            const std::vector<const char*> argv = argvOf(words);
            ASSERT_TRUE(parseOptions(int(argv.size()), argv.data(), options, error)) << error;
            InputBytes input = testing::inputBytesOf(testing::rgbaPng(p.raster));
            C64Plane plane;
            ASSERT_TRUE(convertPicture(input, options, plane, error, stdout, std::nullopt)) << error;
            std::vector<uint8_t> png;
            ASSERT_TRUE(encodePng(plane, png, error)) << error;

            ASSERT_TRUE(pageConverts(p.raster, linesOf(words))) << page_error();
            EXPECT_TRUE(output(kPagePng) == png);
            EXPECT_EQ(page_output_size(kPagePrg), 0);
            EXPECT_GE(page_background(), 0);
        }
    }
}

// blockfit-export's files and preview from the page are the driver's.
TEST(Page, ExportMakesTheCommandLinesFiles) {
    const std::vector<std::vector<std::string>> optionSets = {
        {},
        {"-m", "hires"},
        {"-d", "bayer4", "-p", "pepto"},
        {"-m", "hires", "-d", "none", "-a", "ntsc", "-g", "north"},
        {"-b", "6", "-d", "bayer8", "-a", "square", "-g", "south"},
    };
    for (const Picture& p : pictures()) {
        for (const std::vector<std::string>& set : optionSets) {
            std::vector<std::string> words = {"blockfit-export"};
            words.insert(words.end(), set.begin(), set.end());
            words.insert(words.end(), {"picture", "picture.prg"});
            SCOPED_TRACE(p.name + ": " + linesOf(words));
            ASSERT_TRUE(pageConverts(p.raster, linesOf(words))) << page_error();
            const bool hires = set.size() >= 2 && set[1] == "hires";
            EXPECT_EQ(page_output_size(hires ? kPageKoala : kPageArt), 0);
            EXPECT_EQ(page_background() < 0, hires);
            for (const char* format : {"prg", hires ? "art" : "koala"}) {
                std::vector<std::string> cli = words;
                cli.insert(cli.begin() + 1, {"-F", format, "--preview", "preview.png"});
                const std::vector<const char*> argv = argvOf(cli);
                ExportOptions options;
                std::string error;
                ASSERT_TRUE(parseExportOptions(int(argv.size()), argv.data(), options, error)) << error;
                InputBytes input = testing::inputBytesOf(testing::rgbaPng(p.raster));
                ExportFiles made;
                ASSERT_TRUE(convertForExport(input, options, made, error, std::nullopt)) << error;
                const int32_t which = std::string(format) == "prg" ? kPagePrg : hires ? kPageArt : kPageKoala;
                EXPECT_TRUE(output(which) == made.file) << format;
                EXPECT_TRUE(output(kPagePng) == made.preview);
            }
        }
    }
}

// What cannot be converted says why, in the programs' own words, and the
// page goes on converting.
TEST(Page, RefusesWithTheProgramsMessages) {
    struct Case {
        std::string commandLine;
        int32_t width, height;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"blockfit\n-f", 30000, 30000, "The picture is too large: 30000x30000 pixels, at most 268435456 are read"},
        {"blockfit-export\npicture\npicture.prg", 30000, 30000,
         "The picture is too large: 30000x30000 pixels, at most 268435456 are read"},
        // Within the pixel limit but beyond the page's memory.
        {"blockfit", 16000, 16000,
         "The picture is too large: 16000x16000 pixels need 1220 MiB of memory, 1024 MiB are available"},
        {"blockfit\n-r", 2000, 1, "A 2000x1 picture resized to 320 pixels wide has no rows left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(page_check(c.commandLine.c_str(), c.width, c.height), 0);
        EXPECT_EQ(page_error(), c.error);
    }
    // Options that the programs refuse, in the parsers' own words.
    const std::vector<std::vector<std::string>> refused = {
        {"blockfit-export", "-d", "bayer3", "picture", "picture.prg"},
        {"blockfit-export", "-m", "hires", "-b", "3", "picture", "picture.prg"},
        {"blockfit-export", "picture"},
        {"blockfit", "-x"},
        {"blockfit", "-c"},
    };
    for (const std::vector<std::string>& words : refused) {
        SCOPED_TRACE(linesOf(words));
        const std::vector<const char*> argv = argvOf(words);
        std::string error;
        if (words[0] == "blockfit") {
            Options options;
            EXPECT_FALSE(parseOptions(int(argv.size()), argv.data(), options, error));
        } else {
            ExportOptions options;
            EXPECT_FALSE(parseExportOptions(int(argv.size()), argv.data(), options, error));
        }
        EXPECT_EQ(page_check(linesOf(words).c_str(), 320, 200), 0);
        EXPECT_EQ(page_error(), error);
    }
    EXPECT_EQ(page_check("convert", 320, 200), 0);
    EXPECT_STREQ(page_error(), "unknown program 'convert'");
    // A picture that passes tells the size worth decoding it at.
    EXPECT_EQ(page_check("blockfit\n-f", 4000, 3000), 1);
    EXPECT_STREQ(page_error(), "");
    EXPECT_EQ(page_decode_width(), 640);
    EXPECT_EQ(page_decode_height(), 480);
    EXPECT_EQ(page_check("blockfit", 4000, 3000), 1);
    EXPECT_EQ(page_decode_width(), 0);
    EXPECT_EQ(page_decode_height(), 0);
    // A conversion refused leaves no outputs behind; the next one converts.
    const Raster photo = testing::makePhotoLike(64, 48);
    ASSERT_TRUE(pageConverts(photo, "blockfit"));
    EXPECT_FALSE(pageConverts(photo, "blockfit\n-r\n-c"));
    EXPECT_EQ(page_output_size(kPagePng), 0);
    EXPECT_EQ(page_convert("blockfit"), 0);
    EXPECT_STREQ(page_error(), "no picture to convert");
    EXPECT_TRUE(pageConverts(photo, "blockfit\n-f"));
    EXPECT_GT(page_output_size(kPagePng), 0);
}

} // namespace
} // namespace blockfit
