// Broken and hostile input: every case ends with a clear message and status
// 1, and leaves no file behind, not even a temporary one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "run.h"
#include "testing/fixtures.h"

namespace blockfit::testing {
namespace {

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void appendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    putBig32(png, uint32_t(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBig32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A PNG whose header claims width x height 8-bit RGBA pixels, followed by a
// little compressed data that holds far fewer.
std::vector<uint8_t> claimedPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    putBig32(ihdr, width);
    putBig32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    appendChunk(png, "IHDR", ihdr);
    // A zlib stream of a few zero bytes: a couple of empty rows at most.
    appendChunk(png, "IDAT", {0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    appendChunk(png, "IEND", {});
    return png;
}

void putLittle(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A run-length BMP (compression 1: 8 bits, 2: 4 bits) of width x height
// with two palette entries, whose data is only the end-of-picture code.
std::vector<uint8_t> emptyRleBmp(int32_t width, int32_t height, uint32_t compression) {
    std::vector<uint8_t> bmp = {'B', 'M'};
    putLittle(bmp, 14 + 40 + 8 + 2, 4);
    putLittle(bmp, 0, 4);
    putLittle(bmp, 14 + 40 + 8, 4);
    putLittle(bmp, 40, 4);
    putLittle(bmp, uint32_t(width), 4);
    putLittle(bmp, uint32_t(height), 4);
    putLittle(bmp, 1, 2);
    putLittle(bmp, compression == 2 ? 4 : 8, 2);
    putLittle(bmp, compression, 4);
    for (int i = 0; i < 3; ++i)
        putLittle(bmp, 0, 4);
    putLittle(bmp, 2, 4); // colors used
    putLittle(bmp, 0, 4);
    bmp.insert(bmp.end(), {0, 0, 0, 0, 255, 255, 255, 0, 0, 1});
    return bmp;
}

// A GIF whose logical screen is width x height, holding one 1x1 frame.
std::vector<uint8_t> bigScreenGif(uint16_t width, uint16_t height) {
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    putLittle(gif, width, 2);
    putLittle(gif, height, 2);
    gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255}); // two global colors
    gif.insert(gif.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0});
    // LZW of code size 2: clear, index 0, end.
    gif.insert(gif.end(), {2, 2, 0x44, 0x01, 0, ';'});
    return gif;
}

std::vector<uint8_t> realPng() { return rgbaPng(makePhotoLike(64, 48)); }

struct HostileCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> extraArgs;
    std::string outPrefix; // what standard output must begin with
    bool bomb = false;     // refused before its buffers: run within 64 MiB
};

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    std::vector<uint8_t> png = realPng();
    for (size_t length : {8u, 16u, 33u, 50u, 100u}) {
        if (length < png.size())
            cases.push_back({"TruncatedPng" + std::to_string(length),
                             std::vector<uint8_t>(png.begin(), png.begin() + long(length)),
                             {},
                             "Error: "});
    }
    // Cut inside the last data chunk. (Without only its end chunk a PNG still
    // holds every pixel, and reads.)
    cases.push_back({"TruncatedPngInLastData", std::vector<uint8_t>(png.begin(), png.end() - 20), {}, "Error: "});
    std::vector<uint8_t> garbage = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    garbage.resize(400, 0x5a);
    cases.push_back({"GarbageAfterPngSignature", garbage, {}, "Error: Cannot read the picture: "});
    cases.push_back(
        {"PngBomb", claimedPng(300000, 300000), {}, "Error: The picture is too large: 300000x300000", true});
    cases.push_back({"PngWiderThanMemory", claimedPng(2000000, 1), {"-r"}, "Error: "});
    // Resized, it would be 320 x 64,000,000.
    cases.push_back({"ResizeBomb",
                     claimedPng(1, 200000),
                     {"-r"},
                     "Error: The picture is too large: 320x64000000 pixels, at most 268435456 are read.\n",
                     true});
    // Headers of a few bytes that claim more pixels than a run builds. The
    // tallest one once wrapped the workers' row counter and crashed.
    const std::string tooLarge = "Error: The picture is too large: ";
    const std::string limit = " pixels, at most 268435456 are read.\n";
    cases.push_back({"TallRle8Bmp", emptyRleBmp(1, INT32_MAX, 1), {}, tooLarge + "1x2147483647" + limit, true});
    cases.push_back({"WideRle4Bmp", emptyRleBmp(INT32_MAX, 1, 2), {}, tooLarge + "2147483647x1" + limit, true});
    cases.push_back({"SquareRle8Bmp", emptyRleBmp(40000, 40000, 1), {"-f"}, tooLarge + "40000x40000" + limit, true});
    cases.push_back({"GifScreenBomb", bigScreenGif(30000, 30000), {}, tooLarge + "30000x30000" + limit, true});
    cases.push_back({"ResizeToNoRows",
                     claimedPng(1000, 2),
                     {"-f"},
                     "Error: A 1000x2 picture resized to 320 pixels wide has no rows left.\n"});
    cases.push_back({"PngClaimsMoreRowsThanItHolds", claimedPng(4000, 4000), {}, "Error: Cannot read the picture: "});
    // Progressive JPEGs of legal scans that each pass over the whole picture
    // and add nothing: thousands of them took minutes to decode.
    cases.push_back({"JpegScanBomb",
                     makeFlatJpeg(2000, 2000, 3, 883),
                     {},
                     "Error: Cannot read the picture: the JPEG has too many scans: 2647, at most 500 are read.\n"});
    cases.push_back({"JpegScansOfOneComponent",
                     makeFlatJpeg(4000, 4000, 1, 400),
                     {"-f"},
                     "Error: Cannot read the picture: the JPEG has too many scans of one component: 400, at most 64 "
                     "are read.\n"});
    // The same limit with a stray byte after APP0, which the decoder skips.
    std::vector<uint8_t> stray = makeFlatJpeg(2000, 2000, 1, 100);
    const std::vector<uint8_t> app0 = {0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0x00};
    stray.insert(stray.begin() + 2, app0.begin(), app0.end());
    cases.push_back({"JpegScansOfOneComponentBehindAStrayByte",
                     stray,
                     {"-f"},
                     "Error: Cannot read the picture: the JPEG has too many scans of one component: 100, at most 64 "
                     "are read.\n"});
    return cases;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizers reserve terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

// A bomb's refusal comes before the picture's buffers: within 64 MiB of
// address space, and with a guard against a hang.
std::vector<std::string> bounded() {
    std::vector<std::string> prefix = {"/usr/bin/timeout", "20"};
    if (!kSanitized)
        prefix.insert(prefix.end(), {"/usr/bin/prlimit", "--as=67108864"});
    return prefix;
}

// A HEIF of a few hundred bytes whose header claims 60000x60000. Older
// libheif refuses it under the code it uses for memory running out, newer
// ones hand the size on to the pixel limit: either way it is a picture too
// large, never a machine out of memory.
TEST(HostileHeif, AClaimBeyondTheLibrarysLimitsIsTooLarge) {
    std::vector<uint8_t> bytes = readFile(sourceDirectory() + "/tests/data/heif-quadrants.heic");
    const uint8_t ispe[] = {'i', 's', 'p', 'e'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(ispe), std::end(ispe));
    ASSERT_NE(at, bytes.end());
    // Version and flags, then the width and height.
    const uint8_t size[] = {0, 0, 0xea, 0x60, 0, 0, 0xea, 0x60};
    std::copy(std::begin(size), std::end(size), at + 8);
    TempDir dir;
    writeFile(dir.file("in"), bytes);
    RunResult r = runBlockfit({"-i", "in"}, RunInput{{}, dir.path(), bounded()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("too large"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Out of memory"), std::string::npos) << r.out;
}

TEST_P(Hostile, RefusedCleanly) {
    const HostileCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("in"), c.bytes);
    std::vector<std::string> args = {"-i", "in"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    RunResult r = runBlockfit(args, RunInput{{}, dir.path(), c.bomb ? bounded() : std::vector<std::string>{}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind(c.outPrefix, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in"});

    // The same bytes on standard input.
    args[1] = "-";
    RunResult piped = runBlockfit(args, RunInput{{std::string(c.bytes.begin(), c.bytes.end())}, dir.path(), {}});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out.rfind(c.outPrefix, 0), 0u) << piped.out;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(Inputs, Hostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& testInfo) { return testInfo.param.name; });

// A picture 20,000 times as tall as wide: fitting it builds 200 rows of the
// resize and converts within 256 MiB; resizing it whole would build
// 6,400,000 rows and is refused.
TEST(HostileLimits, TallPictureFitsButIsNotResizedWhole) {
    TempDir dir;
    writeFile(dir.file("in.png"), rgbaPng(makePhotoLike(1, 20000)));
    std::vector<std::string> prefix = {"/usr/bin/timeout", "60"};
    if (!kSanitized)
        prefix.insert(prefix.end(), {"/usr/bin/prlimit", "--as=268435456"});
    RunResult fit = runBlockfit({"-i", "in.png", "-f", "-o", "out"}, RunInput{{}, dir.path(), prefix});
    EXPECT_EQ(fit.status, 0) << fit.out;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
    RunResult resized = runBlockfit({"-i", "in.png", "-r", "-o", "whole"}, RunInput{{}, dir.path(), prefix});
    EXPECT_EQ(resized.status, 1);
    EXPECT_EQ(resized.out, "Error: The picture is too large: 320x6400000 pixels, at most 268435456 are read.\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

// Pictures of an extreme shape cost what the screen keeps of them, not what
// their shape would make of a whole resize: blockfit fits them from the few
// rows its window reads, within 64 MiB (once they needed gigabytes, or ran
// out of memory). blockfit-export refuses a shape the screen would show
// less than 1/4096 of, saying the picture's own size, at once.
struct ShapeCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string fitted;   // blockfit -f's standard output
    std::string exported; // blockfit-export's standard error
};

// A 1 x height picture of grey levels from top to bottom, which zlib packs
// into a few kilobytes however tall it is.
std::vector<uint8_t> tallGreyPng(uint32_t height) {
    std::vector<uint8_t> rows;
    rows.reserve(size_t(height) * 2);
    for (uint32_t y = 0; y < height; ++y)
        rows.insert(rows.end(), {0, uint8_t(y * 256 / height)});
    std::vector<uint8_t> packed(compressBound(uLong(rows.size())));
    uLongf size = uLongf(packed.size());
    compress2(packed.data(), &size, rows.data(), uLong(rows.size()), 9);
    packed.resize(size);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    putBig32(ihdr, 1);
    putBig32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    appendChunk(png, "IHDR", ihdr);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

std::vector<ShapeCase> shapeCases() {
    const std::string done = "All done\n";
    auto tooTall = [](const std::string& size) {
        return "blockfit-export: in: A " + size +
               " picture is too tall for the screen, which would show less than 1/4096 of its height\n";
    };
    return {
        {"TallPng", tallGreyPng(1000000), done, tooTall("1x1000000")},
        {"TallRle4Bmp", emptyRleBmp(1, 3000000, 2), done, tooTall("1x3000000")},
        // Resized to 320 wide it would be 85,899,345,920 rows.
        {"TallerThanAResize", claimedPng(1, 268435456),
         "Error: A 1x268435456 picture resized to 320 pixels wide has too many rows.\n", tooTall("1x268435456")},
        {"WidePng", rgbaPng(makePhotoLike(100000, 1)),
         "Error: A 100000x1 picture resized to 320 pixels wide has no rows left.\n",
         "blockfit-export: in: A 100000x1 picture is too wide for the screen, which would show less than 1/4096 of "
         "its width\n"},
    };
}

class Shape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shape, CostsWhatTheScreenKeeps) {
    const ShapeCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("in"), c.bytes);
    RunResult fit = runBlockfit({"-i", "in", "-f", "-o", "out"}, RunInput{{}, dir.path(), bounded()});
    EXPECT_EQ(fit.status, c.fitted == "All done\n" ? 0 : 1);
    EXPECT_EQ(fit.out, c.fitted);
    RunResult exported = runExport({"in", "out.prg"}, RunInput{{}, dir.path(), bounded()});
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, c.exported);
    const bool written = fit.status == 0;
    EXPECT_EQ(dir.entries(), written ? (std::vector<std::string>{"in", "out.png"}) : std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(Pictures, Shape, ::testing::ValuesIn(shapeCases()),
                         [](const ::testing::TestParamInfo<ShapeCase>& shape) { return shape.param.name; });

// Just inside the limit, a line of pixels still fills the screen, wide or
// tall, from a window of the resize: 6000 x 1 covers a hires screen
// 1,282,051 pixels wide, 1 x 2700 a multicolor one 808,704 rows tall.
TEST(ShapeLimit, NearTheLimitIsFittedFromItsWindow) {
    TempDir dir;
    writeFile(dir.file("wide.png"), rgbaPng(makePhotoLike(6000, 1)));
    writeFile(dir.file("tall.png"), rgbaPng(makePhotoLike(1, 2700)));
    RunResult wide = runExport({"-m", "hires", "wide.png", "wide.prg"}, RunInput{{}, dir.path(), bounded()});
    EXPECT_EQ(wide.status, 0) << wide.err;
    RunResult tall = runExport({"tall.png", "tall.prg"}, RunInput{{}, dir.path(), bounded()});
    EXPECT_EQ(tall.status, 0) << tall.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tall.png", "tall.prg", "wide.png", "wide.prg"}));
}

// Runs the program as the unprivileged user "nobody" where the tests run as
// root, so that permissions mean something; empty when that is impossible.
std::vector<std::string> unprivilegedPrefix() {
    if (geteuid() != 0)
        return {};
    if (access("/usr/bin/setpriv", X_OK) != 0)
        return {"<none>"};
    std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The build may lie where that user cannot reach it (a home directory).
    if (runBlockfit({"-h"}, RunInput{{}, "/", prefix}).status != 0)
        return {"<none>"};
    return prefix;
}

TEST(HostilePaths, UnreadableInput) {
    std::vector<std::string> prefix = unprivilegedPrefix();
    if (!prefix.empty() && prefix[0] == "<none>")
        GTEST_SKIP() << "running as root, and the program cannot be run as an unprivileged user";
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    writeFile(dir.file("secret.png"), realPng());
    chmod(dir.file("secret.png").c_str(), 0);
    RunResult r = runBlockfit({"-i", "secret.png"}, RunInput{{}, dir.path(), prefix});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Cannot read the input file: Permission denied.\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"secret.png"});
}

TEST(HostilePaths, ReadOnlyDirectoryKeepsTheOldFile) {
    std::vector<std::string> prefix = unprivilegedPrefix();
    if (!prefix.empty() && prefix[0] == "<none>")
        GTEST_SKIP() << "running as root, and the program cannot be run as an unprivileged user";
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    writeFile(dir.file("in.png"), realPng());
    chmod(dir.file("in.png").c_str(), 0644);
    std::filesystem::create_directory(dir.file("ro"));
    writeFile(dir.file("ro/out.png"), {'o', 'l', 'd'});
    chmod(dir.file("ro").c_str(), 0555);
    RunResult r = runBlockfit({"-i", "in.png", "-o", "ro/out"}, RunInput{{}, dir.path(), prefix});
    chmod(dir.file("ro").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "An error occurend: Cannot write \"ro/out.png\": Permission denied");
    EXPECT_EQ(readFile(dir.file("ro/out.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::filesystem::directory_iterator(dir.file("ro"))->path().filename(), "out.png");
}

// With no thread to be had (a process limit of one), every stage does its
// work on the calling thread and the file comes out as usual.
TEST(HostileLimits, NoThreadsStillConvert) {
    std::vector<std::string> prefix = unprivilegedPrefix();
    if (!prefix.empty() && prefix[0] == "<none>")
        GTEST_SKIP() << "running as root, and the program cannot be run as an unprivileged user";
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit here";
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::vector<uint8_t> png = rgbaPng(makePhotoLike(1100, 1000, 3));
    ASSERT_FALSE(png.empty());
    writeFile(dir.file("in.png"), png);
    chmod(dir.file("in.png").c_str(), 0644);
    // prlimit, run as that user, must reach the program itself: the build may
    // lie in a home directory that setpriv gets past and prlimit does not.
    // A copy beside the picture is within its reach.
    const std::string program = dir.file("blockfit");
    std::filesystem::copy_file(blockfitBinary(), program);
    chmod(program.c_str(), 0755);
    std::vector<std::string> limited = prefix;
    limited.insert(limited.end(), {"/usr/bin/prlimit", "--nproc=1"});
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker needs a thread of its own at exit.
    const char* options = std::getenv("ASAN_OPTIONS");
    limited.insert(limited.end(),
                   {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0"});
#endif
    for (const char* dither : {"", "-d"}) {
        std::vector<std::string> args = {"-i", "in.png", "-o", "free"};
        if (*dither)
            args.push_back(dither);
        RunResult free = runBlockfit(args, RunInput{{}, dir.path(), prefix, false, program});
        args[3] = "limited";
        RunResult r = runBlockfit(args, RunInput{{}, dir.path(), limited, false, program});
        ASSERT_EQ(free.status, 0) << free.out;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "All done\n");
        EXPECT_TRUE(readFile(dir.file("limited.png")) == readFile(dir.file("free.png"))) << dither;
    }
}

// Memory that runs out on a worker thread is the driver's clear error, as on
// the calling one: under address-space limits from enough down to too
// little, each conversion either writes its file or says it is out of memory
// and leaves none. (A worker's first allocation makes its thread's heap, so
// it is the likeliest to find the limit; thrown there, it once ended the
// program.) The limits stop where both modes are refused, above the few MiB
// where the program could not even be loaded.
TEST(HostileLimits, MemoryRunningOutOnAnyThreadIsAClearError) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit here";
    TempDir dir;
    writeFile(dir.file("in.png"), rgbaPng(makePhotoLike(1100, 1000, 3)));
    int written = 0, refused = 0;
    for (int mib = 64, refusedHere = 0; mib >= 8 && refusedHere < 2; mib -= 2) {
        refusedHere = 0;
        for (const char* mode : {"multicolor", "hires"}) {
            const std::vector<std::string> prefix = {"/usr/bin/prlimit", "--as=" + std::to_string(mib << 20)};
            const RunResult r = runExport({"-m", mode, "in.png", "out.prg"}, RunInput{{}, dir.path(), prefix});
            SCOPED_TRACE(std::to_string(mib) + " MiB, " + mode);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
            if (r.status == 1) {
                EXPECT_EQ(r.err, "blockfit-export: out of memory\n");
                EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
                ++refused;
                ++refusedHere;
            } else {
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.prg"}));
                std::filesystem::remove(dir.file("out.prg"));
                ++written;
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(written, 0);
}

TEST(HostilePaths, FullFileSystemKeepsTheOldFile) {
    TempDir dir;
    std::string mountPoint = dir.file("small");
    std::filesystem::create_directory(mountPoint);
    // A file system with room for the old file and little more.
    if (geteuid() != 0 || mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    writeFile(dir.file("in.png"), realPng());
    // Noise compresses badly: the result needs far more than 8 KiB.
    writeFile(dir.file("big.png"), rgbaPng(makePhotoLike(320, 200, 7)));
    writeFile(mountPoint + "/out.png", {'o', 'l', 'd'});
    RunResult r = runBlockfit({"-i", "big.png", "-c", "17", "-o", "small/out"}, RunInput{{}, dir.path(), {}});
    std::vector<uint8_t> old = readFile(mountPoint + "/out.png");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint))
        left.push_back(entry.path().filename());
    umount(mountPoint.c_str());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "An error occurend: Cannot write \"small/out.png\": No space left on device");
    EXPECT_EQ(old, (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(left, std::vector<std::string>{"out.png"});
}

} // namespace
} // namespace blockfit::testing

namespace blockfit::testing {
namespace {

// Inputs that fuzzing once found trouble with: each still ends with status
// 0 or 1, one line of output, and no temporary file.
TEST(FuzzRegressions, EndCleanly) {
    std::string dir = sourceDirectory() + "/fuzz/regressions";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("."))
            continue;
        SCOPED_TRACE(name);
        TempDir work;
        RunResult r = runBlockfit({"-i", entry.path().string(), "-f", "-o", "out"}, RunInput{{}, work.path(), {}});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        std::vector<std::string> expected;
        if (r.status == 0)
            expected.push_back("out.png");
        EXPECT_EQ(work.entries(), expected);
    }
}

} // namespace
} // namespace blockfit::testing
