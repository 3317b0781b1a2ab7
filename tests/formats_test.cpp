// Every format the program reads, through the whole program: each fixture of
// tests/data converts, and cut short it either still converts or stops with
// one "Error: " line, status 1 and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "color/palette.h"
#include "raster/decode.h"
#include "run.h"
#include "testing/fixtures.h"

namespace blockfit::testing {
namespace {

// Fixtures made to be refused, not read.
bool meantToFail(const std::string& name) { return name == "heif-size-mismatch.avif"; }

std::vector<std::string> fixtures() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sourceDirectory() + "/tests/data")) {
        std::string name = entry.path().filename().string();
        if (name.ends_with(".py") || meantToFail(name))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isOpaqueC64(const Raster& raster) {
    Palette palette = makeC64Palette();
    for (Color c : pixelsOf(raster))
        if (std::find(palette.begin(), palette.end(), c) == palette.end())
            return false;
    return true;
}

class Formats : public ::testing::TestWithParam<std::string> {};

TEST_P(Formats, ConvertsToC64Colors) {
    TempDir dir;
    std::string input = sourceDirectory() + "/tests/data/" + GetParam();
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-f", "-d"}}) {
        std::vector<std::string> args = {"-i", input, "-o", "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = runBlockfit(args, RunInput{{}, dir.path(), {}});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "All done\n");
        std::optional<Raster> out = decodeImage(readFile(dir.file("out.png")));
        ASSERT_TRUE(out);
        std::optional<Raster> in = decodeImage(readFile(input));
        ASSERT_TRUE(in);
        if (extra.empty()) {
            EXPECT_EQ(out->width, in->width);
            EXPECT_EQ(out->height, in->height);
        } else {
            EXPECT_EQ(out->width, 320);
            EXPECT_EQ(out->height, 200);
        }
        EXPECT_TRUE(isOpaqueC64(*out));
    }
}

TEST_P(Formats, CutShortNeverCrashesNorLeavesAFile) {
    std::vector<uint8_t> whole = readFile(sourceDirectory() + "/tests/data/" + GetParam());
    ASSERT_FALSE(whole.empty());
    std::vector<size_t> lengths = {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4, whole.size() - 1};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        TempDir dir;
        writeFile(dir.file("cut"), std::vector<uint8_t>(whole.begin(), whole.begin() + long(length)));
        RunResult r = runBlockfit({"-i", "cut", "-o", "out"}, RunInput{{}, dir.path(), {}});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
        EXPECT_EQ(r.err, "");
        if (r.status == 1) {
            EXPECT_EQ(r.out.rfind("Error: ", 0), 0u) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"cut"});
        } else {
            // Only the end was lost (a trailer, padding): the picture is whole.
            EXPECT_EQ(r.out, "All done\n");
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut", "out.png"}));
        }
        // Half a picture is never taken for a whole one.
        if (length == whole.size() / 2) {
            std::string ext = GetParam().substr(GetParam().rfind('.') + 1);
            if (ext == "png" || ext == "jpg" || ext == "webp" || ext == "gif" || ext == "tif" || ext == "heic" ||
                ext == "avif") {
                EXPECT_EQ(r.status, 1) << r.out;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Formats, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
                             return name;
                         });

} // namespace
} // namespace blockfit::testing
