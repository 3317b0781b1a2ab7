// The codec libraries are loaded when a picture first needs them.
// Here each is replaced by an empty library of the same name (put first on
// LD_LIBRARY_PATH): a run that needs it stops with one clear error line and
// no file, and a run that does not need it converts as usual, which also
// shows that the program does not link it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "testing/fixtures.h"

namespace blockfit::testing {
namespace {

// Every library the program loads on first use.
const std::vector<std::string> kLoadedLibraries = {"libjpeg.so.62", "libwebp.so.7", "libwebpdemux.so.2", "libgif.so.7",
                                                   "libtiff.so.6",  "libheif.so.1", "libstb.so.0"};

struct LibraryCase {
    std::string name;
    std::string fixture; // in tests/data
    std::vector<std::string> extraArgs;
    std::vector<std::string> stubbed; // the libraries replaced by the empty one
    int status;
    std::string outPrefix;
    std::string mentions; // what the error line must name, if anything
};

std::vector<LibraryCase> libraryCases() {
    const std::string cannotRead = "Error: Cannot read the picture: ";
    return {
        {"JpegWithoutLibjpeg", "jpeg-baseline.jpg", {}, {"libjpeg.so.62"}, 1, cannotRead, "libjpeg.so.62"},
        {"WebpWithoutLibwebp", "webp-lossy.webp", {}, {"libwebp.so.7"}, 1, cannotRead, "libwebp.so.7"},
        {"WebpWithoutDemux", "webp-anim.webp", {}, {"libwebpdemux.so.2"}, 1, cannotRead, "libwebpdemux.so.2"},
        {"GifWithoutGiflib", "gif-anim.gif", {}, {"libgif.so.7"}, 1, cannotRead, "libgif.so.7"},
        {"TiffWithoutLibtiff", "tiff-rgb8-lzw.tif", {}, {"libtiff.so.6"}, 1, cannotRead, "libtiff.so.6"},
        {"HeifWithoutLibheif", "heif-quadrants.heic", {}, {"libheif.so.1"}, 1, cannotRead, "libheif.so.1"},
        // Formats that need none of them, with a resize and a crop.
        {"PngNeedsNone", "png-interlaced.png", {"-f", "-a", "north"}, kLoadedLibraries, 0, "All done\n", ""},
        {"BmpNeedsNone", "bmp-rgb24.bmp", {}, kLoadedLibraries, 0, "All done\n", ""},
        {"TgaWithoutStb", "tga-rle.tga", {}, {"libstb.so.0"}, 1, cannotRead, "libstb.so.0"},
        {"PnmNeedsNone", "pnm-rgb.ppm", {}, kLoadedLibraries, 0, "All done\n", ""},
        // Only the library of the picture's own format is loaded.
        {"JpegNeedsOnlyLibjpeg", "jpeg-progressive.jpg", {}, {"libwebp.so.7", "libgif.so.7", "libtiff.so.6"}, 0,
         "All done\n", ""},
    };
}

class Libraries : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(Libraries, MissingLibraryIsAClearError) {
    const LibraryCase& c = GetParam();
    TempDir libraries, work;
    for (const std::string& name : c.stubbed)
        std::filesystem::create_symlink(BLOCKFIT_STUB_LIBRARY, libraries.file(name));
    std::vector<std::string> args = {"-i", sourceDirectory() + "/tests/data/" + c.fixture, "-o", "out"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    RunResult r =
        runBlockfit(args, RunInput{{}, work.path(), {"/usr/bin/env", "LD_LIBRARY_PATH=" + libraries.path()}});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(c.outPrefix, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(work.entries(), c.status == 0 ? std::vector<std::string>{"out.png"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stubbed, Libraries, ::testing::ValuesIn(libraryCases()),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.name; });

} // namespace
} // namespace blockfit::testing
