#include "codec/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/decoded.h"
#include "testing/fixture_pixels.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using namespace std::string_literals;
using testing::pixelsOf;
using testing::readFile;

// The pictures written by tests/data/make-fixtures.py.
std::vector<uint8_t> fixture(const std::string& name) {
    std::filesystem::path here(__FILE__);
    auto path = here.parent_path().parent_path().parent_path() / "tests" / "data" / name;
    std::vector<uint8_t> bytes = readFile(path.string());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
    return bytes;
}

std::string show(Color c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + ")";
}

bool near(Color a, Color b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

struct Decoded {
    bool ok = false;
    Raster raster;
    std::string error;
};

Decoded decode(const std::vector<uint8_t>& bytes, DecodeOptions options = {}) {
    Decoded d;
    d.ok = decodeImage(Bytes(bytes), options, d.raster, d.error);
    return d;
}

// Every pixel against expect(x, y), within tolerance; a few mismatches are
// shown.
void expectPixels(const Raster& raster, const std::function<Color(int, int)>& expect, int tolerance = 0) {
    int shown = 0;
    for (int y = 0; y < raster.height; y++)
        for (int x = 0; x < raster.width; x++) {
            Color got = *colorAt(raster, x, y), want = expect(x, y);
            if (!near(got, want, tolerance) && shown++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << show(got) << ", expected " << show(want);
        }
}

// --- the pixel formulas of make-fixtures.py -----------------------------

Color gridRgba(int x, int y) {
    return Color{uint8_t(x * 50), uint8_t(y * 100), uint8_t(200 - x * 40), uint8_t(255 - x * 30)};
}

Color gridRgb(int x, int y) {
    Color c = gridRgba(x, y);
    c.a = 255;
    return c;
}

Color grey(int v, int a = 255) {
    return Color{uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)};
}

const Color kQuadrants[4] = {{220, 30, 30, 255}, {30, 200, 60, 255}, {40, 60, 210, 255}, {240, 220, 40, 255}};

const Color kRgba16[2][4] = {
    {{0x12, 0x34, 0x56, 0xFF}, {0xF0, 0x80, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0x40}},
    {{0x01, 0x02, 0x03, 0xFE}, {0x7F, 0x80, 0x81, 0xFF}, {0xAA, 0x55, 0xAA, 0x55}, {0x33, 0x66, 0x99, 0xCC}},
};

Color greyBits(int x, int y, int depth) {
    int max = (1 << depth) - 1;
    return grey((x + 3 * y) % (max + 1) * 255 / max);
}

Color paletteTrns(int x, int y) {
    const Color plte[4] = {{255, 0, 0, 0}, {0, 255, 0, 128}, {0, 0, 255, 255}, {250, 250, 250, 255}};
    return plte[(x + y) % 4];
}

Color gifAnimFirstFrame(int x, int y) {
    const Color colors[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
    // A 6x5 frame at (2, 1); index 3 is transparent, and so is the screen
    // around the frame.
    if (x < 2 || x >= 8 || y < 1 || y >= 6)
        return Color{0, 0, 0, 0};
    return colors[(x - 2 + y - 1) % 4];
}

Color gifPastScreen(int x, int y) {
    const Color local[2] = {{10, 20, 30, 255}, {200, 100, 50, 255}};
    if (x < 1)
        return Color{0, 0, 0, 0};
    return local[(x - 1 + y) % 2];
}

const Color kTiffRgba[4] = {{200, 100, 50, 255}, {10, 250, 130, 128}, {255, 255, 0, 200}, {90, 60, 30, 160}};

// --- sniffing -------------------------------------------------------------

TEST(SniffFormat, TellsFormatsByTheirFirstBytes) {
    struct Case {
        std::string bytes;
        ImageFormat format;
    };
    const std::string tga = "\0\0\2\0\0\0\0\0\0\0\0\0\4\0\3\0\x18\0"s;
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\nrest"s, ImageFormat::Png},
        {"\xff\xd8\xff\xe0"s, ImageFormat::Jpeg},
        {"RIFF\0\0\0\0WEBPVP8 "s, ImageFormat::Webp},
        {"RIFF\0\0\0\0AVI LIST"s, ImageFormat::Unknown},
        {"GIF87a"s, ImageFormat::Gif},
        {"GIF89a"s, ImageFormat::Gif},
        {"II*\0"s, ImageFormat::Tiff},
        {"MM\0*"s, ImageFormat::Tiff},
        {"II+\0"s, ImageFormat::Tiff},
        // Only the whole four-byte signature counts, zero byte included.
        {"MMXX some text"s, ImageFormat::Unknown},
        {"II*X"s, ImageFormat::Unknown},
        {"\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s, ImageFormat::Heif},
        {"\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf"s, ImageFormat::Heif},
        {"\0\0\0\x14" "ftypisom\0\0\0\0mp41"s, ImageFormat::Unknown},
        {"BM"s + std::string(12, '\0'), ImageFormat::Bmp},
        {"BM"s, ImageFormat::Unknown},
        {"P6 5 3 255\n"s, ImageFormat::Pnm},
        {"P5\n"s, ImageFormat::Pnm},
        {"P7 "s, ImageFormat::Unknown},
        {tga, ImageFormat::Tga},
        {"hello, world: no picture here"s, ImageFormat::Unknown},
        {""s, ImageFormat::Unknown},
    };
    for (const Case& c : cases) {
        Bytes bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(sniffFormat(bytes), c.format) << c.bytes;
    }
}

// Reading stops at the first bytes that cannot begin a picture, so every
// prefix of a picture must keep the answer yes, and a no must hold whatever
// follows.
TEST(MayBeKnownFormat, EveryPrefixOfAPictureMayBeOne) {
    const std::string tga = "\0\0\2\0\0\0\0\0\0\0\0\0\4\0\3\0\x18\0"s;
    std::vector<std::string> pictures = {
        "\x89PNG\r\n\x1a\nrest"s, "\xff\xd8\xff\xe0"s, "RIFF\0\0\0\0WEBPVP8 "s, "GIF87a"s, "GIF89a"s,
        "II*\0"s, "MM\0*"s, "II+\0"s, "MM\0+"s, "BM"s + std::string(12, '\0'), "P6 5 3 255\n"s, "P1\t"s, tga,
        "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s,
        // The brand that names a picture far into a long ftyp box.
        "\0\0\0\x80" "ftypisom\0\0\0\0"s + std::string(100, 'x') + "avif"s,
    };
    for (const char* name : {"png-interlaced.png", "jpeg-baseline.jpg", "webp-lossy.webp", "gif-anim.gif",
                             "tiff-rgb8-lzw.tif", "heif-quadrants.heic", "bmp-rgb24.bmp", "pnm-rgb.ppm",
                             "tga-rgb.tga", "tga-rle.tga"}) {
        std::vector<uint8_t> bytes = fixture(name);
        pictures.emplace_back(bytes.begin(), bytes.begin() + long(std::min<size_t>(bytes.size(), 200)));
    }
    for (const std::string& picture : pictures) {
        Bytes whole(reinterpret_cast<const uint8_t*>(picture.data()), picture.size());
        ASSERT_NE(sniffFormat(whole), ImageFormat::Unknown) << picture;
        for (size_t length = 0; length <= picture.size(); length++)
            EXPECT_TRUE(mayBeKnownFormat(whole.first(length))) << picture << " cut at " << length;
    }
}

TEST(MayBeKnownFormat, BytesThatBeginNoPictureAreToldAtOnce) {
    struct Case {
        std::string bytes;
        size_t toldAfter; // the fewest bytes that already say no
    };
    // HEIF's signature begins at byte 4, after the box size: no fewer than
    // five bytes tell anything.
    const Case cases[] = {
        {std::string(64, '\0'), 5}, // /dev/zero
        {"y\ny\ny\ny\ny\ny\ny\ny\ny\n"s, 5},
        {"\x89PNX\r\n\x1a\n"s, 5},
        {"\xff\xd8\x00\x00\x00"s, 5},
        {"RIFF\0\0\0\0AVI LIST"s, 9},
        {"GIF88a"s, 5},
        {"MMXX some text"s, 5},
        {"P7 some text"s, 5},
        {"P6x some text"s, 5},
        // An ftyp box of brands that are no still picture, once it ends.
        {"\0\0\0\x14" "ftypisom\0\0\0\0mp41"s, 20},
        // TGA: a colour-mapped type without a colour map; a zero width; a depth of 7.
        {"\0\0\1\0\0\0\0\0\0\0\0\0\4\0\3\0\x08\0"s, 5},
        {"\0\0\2\0\0\0\0\0\0\0\0\0\0\0\3\0\x18\0"s, 14},
        {"\0\0\2\0\0\0\0\0\0\0\0\0\4\0\3\0\x07\0"s, 17},
    };
    for (const Case& c : cases) {
        Bytes bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_TRUE(mayBeKnownFormat(bytes.first(c.toldAfter - 1))) << c.bytes;
        EXPECT_FALSE(mayBeKnownFormat(bytes.first(c.toldAfter))) << c.bytes;
        EXPECT_FALSE(mayBeKnownFormat(bytes)) << c.bytes;
    }

    // Random bytes: whenever a prefix says no, no longer input is a picture.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    int refused = 0;
    for (int trial = 0; trial < 2000; trial++) {
        std::vector<uint8_t> bytes(80);
        for (uint8_t& b : bytes)
            b = next();
        // Now and then a signature's first bytes, to reach the later branches.
        if (trial % 3 == 0)
            std::memcpy(bytes.data() + (trial % 2 ? 0 : 4), trial % 2 ? "\0\0\x02" : "ftyp", trial % 2 ? 3 : 4);
        for (size_t length = 0; length <= bytes.size(); length++) {
            if (mayBeKnownFormat(Bytes(bytes).first(length)))
                continue;
            refused++;
            for (size_t longer = length; longer <= bytes.size(); longer++)
                ASSERT_EQ(sniffFormat(Bytes(bytes).first(longer)), ImageFormat::Unknown) << trial << " " << length;
            break;
        }
    }
    EXPECT_GT(refused, 1000);
}

TEST(DecodeImage, EmptyAndUnknownInputAreErrors) {
    Raster raster;
    std::string error;
    EXPECT_FALSE(decodeImage(Bytes{}, DecodeOptions{}, raster, error));
    EXPECT_EQ(error, "the input is empty");
    ImageInfo info;
    EXPECT_FALSE(probeImage(Bytes{}, info, error));
    EXPECT_EQ(error, "the input is empty");

    std::vector<uint8_t> text(100, 'x');
    EXPECT_FALSE(decodeImage(Bytes(text), DecodeOptions{}, raster, error));
    EXPECT_EQ(error, "the input is not a picture in a format that can be read");
    EXPECT_TRUE(raster.empty());
    EXPECT_FALSE(testing::decodeImage(Bytes(text)).has_value());
}

// --- formats decoded exactly ------------------------------------------------

struct ExactCase {
    const char* file;
    ImageFormat format;
    int width, height;
    std::function<Color(int, int)> pixel;
    int tolerance = 0;
};

TEST(DecodeImage, DecodesEveryLosslessFixtureToItsPixels) {
    const ExactCase cases[] = {
        {"png-rgba16.png", ImageFormat::Png, 4, 2, [](int x, int y) { return kRgba16[y][x]; }},
        {"png-grey1.png", ImageFormat::Png, 9, 2, [](int x, int y) { return greyBits(x, y, 1); }},
        {"png-grey2.png", ImageFormat::Png, 9, 2, [](int x, int y) { return greyBits(x, y, 2); }},
        {"png-grey4.png", ImageFormat::Png, 9, 2, [](int x, int y) { return greyBits(x, y, 4); }},
        {"png-grey8.png", ImageFormat::Png, 4, 2, [](int x, int y) { return grey(x * 60 + y * 7); }},
        {"png-palette-trns.png", ImageFormat::Png, 4, 2, paletteTrns},
        {"png-grey-alpha.png", ImageFormat::Png, 4, 2, [](int x, int y) { return grey(x * 80, 255 - y * 100 - x * 10); }},
        {"png-interlaced.png", ImageFormat::Png, 8, 8,
         [](int x, int y) {
             return Color{uint8_t(x * 32), uint8_t(y * 32), uint8_t((x ^ y) * 16), uint8_t(255 - (x + y) * 8)};
         }},
        {"webp-lossless-alpha.webp", ImageFormat::Webp, 4, 4,
         [](int x, int y) {
             return Color{uint8_t(x * 60), uint8_t(y * 60), uint8_t(255 - x * 40), uint8_t(255 - (x + 4 * y) * 15)};
         }},
        {"webp-anim.webp", ImageFormat::Webp, 8, 8,
         [](int x, int y) {
             if (x < 1 || x > 6 || y < 2 || y > 5)
                 return Color{0, 0, 0, 0};
             return Color{200, uint8_t(40 * y), uint8_t(20 * x), 255};
         }},
        {"gif-anim.gif", ImageFormat::Gif, 10, 8, gifAnimFirstFrame},
        {"gif-past-screen.gif", ImageFormat::Gif, 5, 3, gifPastScreen},
        {"tiff-rgb8-lzw.tif", ImageFormat::Tiff, 5, 3, gridRgb},
        {"tiff-rgb16-be.tif", ImageFormat::Tiff, 5, 3, gridRgb},
        // Straight alpha, both from straight and from premultiplied files;
        // the trip through libtiff's premultiplied values costs one step.
        {"tiff-rgba-unassoc.tif", ImageFormat::Tiff, 4, 1, [](int x, int) { return kTiffRgba[x]; }, 1},
        {"tiff-rgba-assoc.tif", ImageFormat::Tiff, 4, 1, [](int x, int) { return kTiffRgba[x]; }, 1},
        {"tiff-grey-alpha.tif", ImageFormat::Tiff, 4, 1,
         [](int x, int) {
             const Color c[4] = {grey(0, 255), grey(100, 128), grey(200, 50), grey(255, 0)};
             return c[x];
         }},
        {"bmp-rgb24.bmp", ImageFormat::Bmp, 5, 3, gridRgb},
        {"bmp-palette8.bmp", ImageFormat::Bmp, 5, 3,
         [](int x, int y) {
             int i = (x + 5 * y) % 16;
             return Color{uint8_t(i * 16), uint8_t(255 - i * 16), 128, 255};
         }},
        {"tga-rgb.tga", ImageFormat::Tga, 5, 3, gridRgb},
        {"tga-rle.tga", ImageFormat::Tga, 40, 3, [](int x, int y) { return gridRgba(x / 10, y); }},
        {"pnm-rgb.ppm", ImageFormat::Pnm, 5, 3, gridRgb},
        {"pnm-grey.pgm", ImageFormat::Pnm, 5, 3, [](int x, int y) { return grey(x * 50 + y); }},
        {"pnm-grey16.pgm", ImageFormat::Pnm, 5, 3, [](int x, int y) { return grey(x * 50 + y); }},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = fixture(c.file);
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_GT(info.decoderBytes, 0u);
        Decoded d = decode(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.raster.width, c.width);
        ASSERT_EQ(d.raster.height, c.height);
        expectPixels(d.raster, c.pixel, c.tolerance);
    }
}

// --- lossy formats ------------------------------------------------------------

// The colors at the middle of each quadrant.
void expectQuadrants(const Raster& raster, const Color (&colors)[4], int tolerance) {
    for (int q = 0; q < 4; q++) {
        int x = raster.width / 4 + (q % 2) * raster.width / 2;
        int y = raster.height / 4 + (q / 2) * raster.height / 2;
        Color got = *colorAt(raster, x, y);
        EXPECT_TRUE(near(got, colors[q], tolerance))
            << "quadrant " << q << " at (" << x << ", " << y << ") is " << show(got) << ", expected " << show(colors[q]);
    }
}

TEST(DecodeImage, DecodesLossyFixturesCloseToTheirColors) {
    // The CMYK pictures hold these amounts of ink, one file inverted behind
    // an Adobe marker, the other as it is: both must give the same colors.
    const int ink[4][4] = {{0, 200, 200, 30}, {200, 0, 100, 0}, {0, 0, 0, 100}, {60, 60, 0, 60}};
    Color cmyk[4];
    for (int q = 0; q < 4; q++) {
        auto channel = [&](int c) { return uint8_t(((255 - ink[q][c]) * (255 - ink[q][3]) + 127) / 255); };
        cmyk[q] = Color{channel(0), channel(1), channel(2), 255};
    }
    const Color greys[4] = {grey(30), grey(100), grey(170), grey(240)};
    Color avif[4], premultiplied[4];
    const int alpha[4] = {255, 255, 128, 0}, premultipliedAlpha[4] = {255, 255, 128, 64};
    for (int q = 0; q < 4; q++) {
        avif[q] = Color{kQuadrants[q].r, kQuadrants[q].g, kQuadrants[q].b, uint8_t(alpha[q])};
        premultiplied[q] = Color{kQuadrants[q].r, kQuadrants[q].g, kQuadrants[q].b, uint8_t(premultipliedAlpha[q])};
    }

    struct Case {
        const char* file;
        int width, height;
        const Color (&colors)[4];
        int tolerance;
    };
    const Case cases[] = {
        {"jpeg-baseline.jpg", 64, 48, kQuadrants, 4},
        {"jpeg-progressive.jpg", 64, 48, kQuadrants, 4},
        {"jpeg-grey.jpg", 32, 32, greys, 3},
        {"jpeg-cmyk-adobe.jpg", 32, 32, cmyk, 4},
        {"jpeg-cmyk-plain.jpg", 32, 32, cmyk, 4},
        {"webp-lossy.webp", 32, 32, kQuadrants, 6},
        {"heif-quadrants.heic", 64, 64, kQuadrants, 10},
        {"heif-alpha.avif", 64, 64, avif, 10},
        // Stored premultiplied: read back straight.
        {"heif-premultiplied.avif", 64, 64, premultiplied, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = fixture(c.file);
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        Decoded d = decode(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.raster.width, c.width);
        ASSERT_EQ(d.raster.height, c.height);
        expectQuadrants(d.raster, c.colors, c.tolerance);
        if (c.colors[3].a != 255)
            continue;
        // No alpha in the file: every pixel opaque.
        for (Color p : pixelsOf(d.raster))
            ASSERT_EQ(p.a, 255);
    }
}

TEST(DecodeImage, GreyJpegHasEqualChannels) {
    Decoded d = decode(fixture("jpeg-grey.jpg"));
    ASSERT_TRUE(d.ok) << d.error;
    for (Color p : pixelsOf(d.raster)) {
        ASSERT_EQ(p.r, p.g);
        ASSERT_EQ(p.g, p.b);
    }
}

TEST(DecodeJpeg, ScalesToTheSmallestFactorThatKeepsTheMinimum) {
    struct Case {
        int32_t minWidth, minHeight;
        int width, height;
    };
    // The picture is 64x48; the factors run 1/8, 1/4, 3/8, ... 7/8, 1.
    const Case cases[] = {
        {0, 0, 64, 48},     // no minimum: full size
        {16, 0, 64, 48},    // only one side given: full size
        {16, 12, 16, 12},   // exactly 1/4
        {17, 12, 24, 18},   // a pixel more: 3/8
        {8, 18, 24, 18},    // the height decides
        {8, 19, 32, 24},
        {1, 1, 8, 6},       // 1/8 is the smallest
        {57, 1, 64, 48},    // past 7/8: full size
        {100, 100, 64, 48}, // never enlarged
    };
    std::vector<uint8_t> bytes = fixture("jpeg-baseline.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minWidth) + "x" + std::to_string(c.minHeight));
        Decoded d = decode(bytes, DecodeOptions{c.minWidth, c.minHeight});
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.raster.width, c.width);
        EXPECT_EQ(d.raster.height, c.height);
        expectQuadrants(d.raster, kQuadrants, 6);
    }
    // The probe tells the true size whatever the decode will do.
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(probeImage(Bytes(bytes), info, error));
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    // Other formats ignore the minimum.
    Decoded png = decode(fixture("png-interlaced.png"), DecodeOptions{1, 1});
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.raster.width, 8);
}

// A decode asked for some rows gives those rows exactly as the whole
// decode does: rows above are skipped, rows below left out, at every scale,
// with windows that start and end inside the picture's 16-row blocks. The
// same for columns, those of a photo stored turned a quarter.
TEST(DecodeJpeg, RowsOnRequestAreThoseOfTheWholeDecode) {
    struct Case {
        const char* file;
        int32_t minWidth, minHeight; // the scale
    };
    const Case cases[] = {
        {"jpeg-rows.jpg", 0, 0},      // 900x1170, 4:2:0
        {"jpeg-rows.jpg", 640, 832},  // at 6/8: 675x878
        {"jpeg-rows.jpg", 200, 200},  // at 2/8
        {"jpeg-progressive.jpg", 0, 0},
        {"jpeg-grey.jpg", 0, 0},
        {"jpeg-cmyk-adobe.jpg", 0, 0},
        {"jpeg-cmyk-plain.jpg", 0, 0},
        {"jpeg-sampling-3x1.jpg", 0, 0},
        {"jpeg-stray-bytes.jpg", 0, 0},  // mended, then decoded in part
        {"jpeg-no-end-marker.jpg", 0, 0}, // read to its end all the same
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = fixture(c.file);
        Decoded whole = decode(bytes, DecodeOptions{c.minWidth, c.minHeight});
        ASSERT_TRUE(whole.ok) << c.file << ": " << whole.error;
        const int32_t h = whole.raster.height;
        const Span windows[] = {{0, h / 3},      {h / 3, h},      {h / 4, h / 2},   {h - 1, h},
                                {0, 1},          {17, 17 + h / 5}, {-3, h + 5},      {h / 2, h / 2}};
        for (Span rows : windows) {
            SCOPED_TRACE(::testing::Message() << c.file << " at " << whole.raster.width << "x" << h << ", rows "
                                              << rows.begin << " to " << rows.end);
            DecodeOptions options{c.minWidth, c.minHeight};
            options.rows = rows;
            Decoded part = decode(bytes, options);
            ASSERT_TRUE(part.ok) << part.error;
            ASSERT_EQ(part.raster.width, whole.raster.width);
            ASSERT_EQ(part.raster.height, h);
            for (int32_t y = std::max(rows.begin, 0); y < std::min(rows.end, h); ++y)
                ASSERT_EQ(std::memcmp(part.raster.row(y), whole.raster.row(y), whole.raster.stride()), 0) << "row " << y;
        }
        const int32_t w = whole.raster.width;
        const Span columnWindows[] = {{0, w / 3}, {w / 3, w}, {w / 4 + 3, w / 2 + 5}, {w - 1, w}, {-3, w + 5}};
        for (Span columns : columnWindows) {
            SCOPED_TRACE(::testing::Message() << c.file << " at " << w << "x" << h << ", columns " << columns.begin
                                              << " to " << columns.end << " of rows 5 to " << h / 2);
            DecodeOptions options{c.minWidth, c.minHeight};
            options.columns = columns;
            options.rows = Span{5, h / 2};
            Decoded part = decode(bytes, options);
            ASSERT_TRUE(part.ok) << part.error;
            ASSERT_EQ(part.raster.width, w);
            const int32_t x0 = std::max(columns.begin, 0), x1 = std::min(columns.end, w);
            for (int32_t y = std::min(5, h); y < h / 2; ++y)
                ASSERT_EQ(std::memcmp(part.raster.row(y) + size_t(x0) * 4, whole.raster.row(y) + size_t(x0) * 4,
                                      size_t(x1 - x0) * 4),
                          0)
                    << "row " << y;
        }
    }
}

// Rows left out are never read, so damage there goes unseen only in a
// stream whose markers are whole: data cut short is refused whatever rows
// are asked for.
TEST(DecodeJpeg, TruncatedDataIsRefusedWhateverTheRows) {
    std::vector<uint8_t> bytes = fixture("jpeg-rows.jpg");
    bytes.resize(bytes.size() * 3 / 4);
    DecodeOptions options;
    options.rows = Span{0, 100};
    Decoded part = decode(bytes, options);
    EXPECT_FALSE(part.ok);
    EXPECT_EQ(part.error, "the JPEG data is truncated");
}

// The memory check relies on decodedSize to know what the decode gives.
TEST(DecodedSize, IsTheSizeTheDecodeGives) {
    struct Case {
        const char* file;
        DecodeOptions options;
    };
    const Case cases[] = {
        {"jpeg-baseline.jpg", {0, 0}},  {"jpeg-baseline.jpg", {16, 12}}, {"jpeg-baseline.jpg", {17, 12}},
        {"jpeg-baseline.jpg", {1, 1}},  {"jpeg-progressive.jpg", {9, 9}}, {"jpeg-grey.jpg", {100, 100}},
        {"png-interlaced.png", {1, 1}}, {"webp-lossy.webp", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.options.minWidth) + "x" +
                     std::to_string(c.options.minHeight));
        std::vector<uint8_t> bytes = fixture(c.file);
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
        Decoded d = decode(bytes, c.options);
        ASSERT_TRUE(d.ok) << d.error;
        PixelSize size = decodedSize(info, c.options);
        EXPECT_EQ(size.width, d.raster.width);
        EXPECT_EQ(size.height, d.raster.height);
    }
    // A huge JPEG scaled to what a resize needs: an eighth of each side.
    std::vector<uint8_t> huge = testing::makeFlatJpeg(12000, 12000, 1, 0);
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(probeImage(Bytes(huge), info, error)) << error;
    PixelSize size = decodedSize(info, DecodeOptions{640, 640});
    EXPECT_EQ(size.width, 1500);
    EXPECT_EQ(size.height, 1500);
}

TEST(ProbeImage, CountsTheDecodersOwnBuffers) {
    ImageInfo baseline, progressive, anim, still;
    std::string error;
    ASSERT_TRUE(probeImage(Bytes(fixture("jpeg-baseline.jpg")), baseline, error));
    ASSERT_TRUE(probeImage(Bytes(fixture("jpeg-progressive.jpg")), progressive, error));
    // A progressive JPEG keeps the coefficients of the whole picture.
    EXPECT_GE(progressive.decoderBytes, baseline.decoderBytes + 64 * 48 * 2);
    // An animation is composed on canvases of its own.
    ASSERT_TRUE(probeImage(Bytes(fixture("webp-anim.webp")), anim, error));
    ASSERT_TRUE(probeImage(Bytes(fixture("webp-lossless-alpha.webp")), still, error));
    EXPECT_GE(anim.decoderBytes, 2u * 8 * 8 * 4);
}

// --- broken input ---------------------------------------------------------------

// Files every cut of which loses pixels that the decoder needs, down to the
// fraction given.
struct TruncationCase {
    const char* file;
    double lastCut; // the largest fraction of the file that must still fail
};

const TruncationCase kTruncations[] = {
    {"png-interlaced.png", 0.9},   {"png-rgba16.png", 0.8},       {"jpeg-baseline.jpg", 0.95},
    {"jpeg-progressive.jpg", 0.95}, {"jpeg-grey.jpg", 0.9},        {"jpeg-cmyk-adobe.jpg", 0.9},
    {"webp-lossy.webp", 0.95},     {"webp-lossless-alpha.webp", 0.9}, {"webp-anim.webp", 0.9},
    {"gif-anim.gif", 0.45},        {"gif-past-screen.gif", 0.8},  {"tiff-rgb8-lzw.tif", 0.9},
    {"tiff-rgba-unassoc.tif", 0.95}, {"tiff-rgb16-be.tif", 0.95}, {"heif-quadrants.heic", 0.95},
    {"heif-alpha.avif", 0.95},     {"bmp-rgb24.bmp", 0.95},       {"bmp-palette8.bmp", 0.95},
    {"tga-rgb.tga", 0.7},          {"tga-rle.tga", 0.7},          {"pnm-rgb.ppm", 0.95},
    {"pnm-grey16.pgm", 0.95},      {"jpeg-stray-bytes.jpg", 0.95}, {"jpeg-no-end-marker.jpg", 0.95},
    {"gif-no-color-table.gif", 0.8}, {"tiff-float32-deflate.tif", 0.9}, {"tiff-float16-rgb-be.tif", 0.95},
    {"tiff-float64-rgba-tiled.tif", 0.95}, {"tiff-cmyk16.tif", 0.95}, {"tiff-cmyk-jpeg.tif", 0.95},
};

bool looksLikeAMessage(const std::string& error) {
    return !error.empty() && std::islower((unsigned char)error[0]) && error.back() != '.' && error.back() != '\n' &&
           error.find('\n') == std::string::npos;
}

TEST(DecodeImage, TruncatedFilesAreErrorsAtEveryLength) {
    ::testing::internal::CaptureStderr();
    for (const TruncationCase& c : kTruncations) {
        std::vector<uint8_t> whole = fixture(c.file);
        for (double f : {0.02, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.8, 0.9, 0.95}) {
            if (f > c.lastCut)
                break;
            size_t length = std::max<size_t>(1, size_t(double(whole.size()) * f));
            SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(length) + " of " +
                         std::to_string(whole.size()));
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
            Decoded d = decode(cut);
            EXPECT_FALSE(d.ok);
            EXPECT_TRUE(d.raster.empty());
            EXPECT_TRUE(looksLikeAMessage(d.error)) << d.error;
            ImageInfo info;
            std::string error;
            if (!probeImage(Bytes(cut), info, error)) {
                EXPECT_TRUE(looksLikeAMessage(error)) << error;
            }
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DecodeImage, TruncationIsCalledSo) {
    struct Case {
        const char* file;
        double cut;
        const char* error;
    };
    const Case cases[] = {
        {"png-interlaced.png", 0.6, "the PNG data is truncated"},
        {"jpeg-baseline.jpg", 0.6, "the JPEG data is truncated"},
        {"jpeg-progressive.jpg", 0.6, "the JPEG data is truncated"},
        {"webp-lossy.webp", 0.6, "the WebP data is truncated"},
        {"webp-anim.webp", 0.6, "the WebP data is truncated"},
        {"gif-anim.gif", 0.3, "the GIF data is truncated"},
        {"heif-quadrants.heic", 0.3, "the HEIF data is truncated"},
        {"heif-alpha.avif", 0.9, "the HEIF data is truncated"},
        {"tiff-rgb8-lzw.tif", 0.5, "the TIFF data is truncated"},
        {"tiff-rgba-unassoc.tif", 0.9, "the TIFF data is truncated"},
        {"bmp-rgb24.bmp", 0.9, "the BMP data is truncated"},
        {"tga-rgb.tga", 0.6, "the TGA data is truncated"},
        {"tga-rle.tga", 0.6, "the TGA data is truncated"},
        {"pnm-rgb.ppm", 0.9, "the PNM data is truncated"},
        {"jpeg-no-end-marker.jpg", 0.9, "the JPEG data is truncated"},
        {"tiff-float32-deflate.tif", 0.9, "the TIFF data is truncated"},
        {"tiff-float64-rgba-tiled.tif", 0.6, "the TIFF data is truncated"},
        {"tiff-cmyk-jpeg.tif", 0.9, "the TIFF data is truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = fixture(c.file);
        bytes.resize(size_t(double(bytes.size()) * c.cut));
        Decoded d = decode(bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
    }
}

// Random bytes behind each format's signature: an error, never a crash, a
// hang or a picture.
TEST(DecodeImage, GarbageAfterASignatureIsAnError) {
    const std::string signatures[] = {
        "\x89PNG\r\n\x1a\n"s,
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s,
        "\xff\xd8\xff"s,
        "\xff\xd8\xff\xc0"s,
        "RIFF\x40\0\0\0WEBPVP8 "s,
        "RIFF\x40\0\0\0WEBPVP8L"s,
        "RIFF\x40\0\0\0WEBPVP8X"s,
        "GIF89a"s,
        "GIF87a\x10\0\x10\0"s,
        "II*\0"s,
        "MM\0*"s,
        "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s,
        "\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf"s,
        "BM"s,
        "P6 "s,
        "P1\n"s,
    };
    uint32_t state = 12345;
    auto next = [&] { return uint8_t(testing::nextRandom(state) >> 24); };
    ::testing::internal::CaptureStderr();
    for (const std::string& signature : signatures) {
        for (size_t length : {0, 1, 7, 40, 300, 3000}) {
            for (int round = 0; round < 4; round++) {
                std::vector<uint8_t> bytes(signature.begin(), signature.end());
                for (size_t i = 0; i < length; i++)
                    bytes.push_back(next());
                SCOPED_TRACE(signature + " and " + std::to_string(length) + " random bytes");
                Decoded d = decode(bytes);
                EXPECT_FALSE(d.ok) << d.raster.width << "x" << d.raster.height;
                EXPECT_TRUE(looksLikeAMessage(d.error)) << d.error;
                ImageInfo info;
                std::string error;
                probeImage(Bytes(bytes), info, error);
            }
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Headers that claim a huge picture in a few hundred bytes. Each must fail
// quickly: a decoder that wrote the claimed size would take gigabytes.
TEST(DecodeImage, HugeClaimsInSmallFilesFailWithoutDecodingThem) {
    auto put16le = [](std::vector<uint8_t>& b, size_t at, unsigned v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        int64_t width, height; // what the probe reports; 0 when it fails
        const char* error = "truncated"; // part of the probe's message when it fails
    };
    std::vector<Case> cases;
    {
        // The GIF's screen and first frame set to 65535 x 65535.
        std::vector<uint8_t> b = fixture("gif-anim.gif");
        put16le(b, 6, 65535);
        put16le(b, 8, 65535);
        size_t frame = 0;
        for (size_t i = 13 + 12; i + 9 < b.size(); i++)
            if (b[i] == 0x2c && b[i - 1] == 0) {
                frame = i;
                break;
            }
        ASSERT_NE(frame, 0u);
        put16le(b, frame + 1, 0);
        put16le(b, frame + 3, 0);
        put16le(b, frame + 5, 65535);
        put16le(b, frame + 7, 65535);
        cases.push_back({"gif", b, 65535, 65535});
    }
    {
        // The JPEG's frame header set to 65535 x 65535.
        std::vector<uint8_t> b = fixture("jpeg-baseline.jpg");
        for (size_t i = 2; i + 8 < b.size(); i++)
            if (b[i] == 0xff && b[i + 1] == 0xc0) {
                // 65500, the most that libjpeg takes.
                b[i + 5] = b[i + 7] = 0xff;
                b[i + 6] = b[i + 8] = 0xdc;
                break;
            }
        cases.push_back({"jpeg", b, 65500, 65500});
        // Stray bytes first: mended, they must not hide the missing data.
        for (size_t i = 2; i + 1 < b.size(); i++)
            if (b[i] == 0xff && b[i + 1] == 0xdb) {
                b.insert(b.begin() + long(i), {1, 2, 3, 4, 5});
                break;
            }
        cases.push_back({"jpeg with stray bytes", b, 65500, 65500});
    }
    {
        // A lossless WebP's 14-bit sizes set to 16384 x 16384.
        std::vector<uint8_t> b = fixture("webp-lossless-alpha.webp");
        size_t at = 0;
        for (size_t i = 12; i + 4 < b.size(); i++)
            if (std::memcmp(&b[i], "VP8L", 4) == 0) {
                at = i + 8;
                break;
            }
        ASSERT_NE(at, 0u);
        ASSERT_EQ(b[at], 0x2f);
        uint32_t bits = uint32_t(b[at + 1]) | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]) << 16 |
                        uint32_t(b[at + 4]) << 24;
        bits = (bits & ~0x0fffffffu) | 16383u | 16383u << 14;
        for (int k = 0; k < 4; k++)
            b[at + 1 + k] = uint8_t(bits >> (8 * k));
        cases.push_back({"webp", b, 16384, 16384});
    }
    {
        // A BMP and a TGA that claim 20000 x 20000, under stb's own limit
        // of 2 GiB: the probe already finds the file too short.
        std::vector<uint8_t> b = fixture("bmp-rgb24.bmp");
        put16le(b, 18, 20000);
        put16le(b, 22, 20000);
        cases.push_back({"bmp", b, 0, 0});
        // A compression no writer uses is not read as plain rows.
        b[30] = 0x0e;
        b[33] = 0xc4;
        cases.push_back({"bmp with an unknown compression", b, 0, 0, "cannot be read"});
        // Cut inside its own header: the missing fields are not zeros.
        b.resize(32);
        cases.push_back({"bmp cut in its header", b, 0, 0});
        std::vector<uint8_t> t = fixture("tga-rle.tga");
        put16le(t, 12, 20000);
        put16le(t, 14, 20000);
        cases.push_back({"tga", t, 0, 0});
    }
    {
        // A PNG whose header says 30000 x 30000, its checksum mended.
        std::vector<uint8_t> b = fixture("png-grey8.png");
        for (size_t at : {16, 20}) {
            b[at] = 0;
            b[at + 1] = 0;
            b[at + 2] = 30000 >> 8;
            b[at + 3] = 30000 & 0xff;
        }
        uint32_t crc = 0xffffffffu;
        for (size_t i = 12; i < 29; i++) {
            crc ^= b[i];
            for (int k = 0; k < 8; k++)
                crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
        }
        crc ^= 0xffffffffu;
        for (int k = 0; k < 4; k++)
            b[29 + k] = uint8_t(crc >> (24 - 8 * k));
        cases.push_back({"png", b, 30000, 30000});
    }
    {
        // A little-endian TIFF whose width and length entries say 60000.
        std::vector<uint8_t> b = fixture("tiff-rgba-unassoc.tif");
        ASSERT_EQ(b[0], 'I');
        size_t ifd = b[4] | b[5] << 8, count = b[ifd] | b[ifd + 1] << 8;
        for (size_t i = 0; i < count; i++) {
            size_t entry = ifd + 2 + 12 * i;
            unsigned tag = b[entry] | b[entry + 1] << 8;
            if (tag == 256 || tag == 257)
                put16le(b, entry + 8, 60000);
        }
        cases.push_back({"tiff", b, 60000, 60000});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        std::string error;
        bool probed = probeImage(Bytes(c.bytes), info, error);
        if (c.width > 0) {
            ASSERT_TRUE(probed) << error;
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
        } else {
            EXPECT_FALSE(probed);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        Decoded d = decode(c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(looksLikeAMessage(d.error)) << d.error;
    }
}

// --- damaged and unusual files that viewers open -------------------------------

// The fixture probed and decoded at its size, or a test failure.
// The fixture decoded as stored; width x height is its size as shown, which
// a quarter turn swaps.
void probeAndDecode(const std::string& file, int32_t width, int32_t height, Decoded& d, int* orientation = nullptr) {
    std::vector<uint8_t> bytes = fixture(file);
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
    if (orientation)
        *orientation = info.orientation;
    if (info.orientation >= 5)
        std::swap(width, height);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    d = decode(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.raster.width, width);
    ASSERT_EQ(d.raster.height, height);
}

TEST(DecodeImage, DecodesDamagedAndUnusualFixturesToTheirPixels) {
    for (const testing::ExactFixture& c : testing::exactFixtures()) {
        SCOPED_TRACE(c.file);
        Decoded d;
        int orientation = 1;
        ASSERT_NO_FATAL_FAILURE(probeAndDecode(c.file, c.width, c.height, d, &orientation));
        // A turned one is shown upright by the fit stage's turn, and its
        // pixels are checked there.
        if (orientation == 1)
            expectPixels(d.raster, c.pixel);
    }
    for (const testing::QuadrantFixture& c : testing::quadrantFixtures()) {
        SCOPED_TRACE(c.file);
        Decoded d;
        ASSERT_NO_FATAL_FAILURE(probeAndDecode(c.file, c.width, c.height, d));
        expectQuadrants(d.raster, c.colors, c.tolerance);
    }
}

// The offset of the scan data of a JPEG: past its SOS segment.
size_t scanDataAt(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 4 < jpeg.size(); i++)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
            return i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    ADD_FAILURE() << "no scan";
    return 0;
}

TEST(DecodeJpeg, MendedStreamsGiveTheUndamagedPixels) {
    const std::vector<uint8_t> baseline = fixture("jpeg-baseline.jpg"), adobe = fixture("jpeg-cmyk-adobe.jpg");
    std::vector<uint8_t> both = fixture("jpeg-stray-bytes.jpg");
    both.resize(both.size() - 2); // stray bytes and no end marker at once
    // Stray bytes before the Adobe marker, which tells how CMYK is stored:
    // a comment segment and the bytes go right after SOI.
    std::vector<uint8_t> strayAdobe = adobe;
    strayAdobe.insert(strayAdobe.begin() + 2, {0xff, 0xfe, 0, 3, 'x', 7, 7, 7});
    // Stray bytes before the first restart marker, inside the coded data:
    // the decoder drops them once the interval's blocks are read.
    const std::vector<uint8_t> restarts = testing::makeFlatJpeg(500, 500, 1, 0, 63);
    std::vector<uint8_t> strayRestart = restarts;
    for (size_t i = scanDataAt(restarts); i + 1 < strayRestart.size(); i++)
        if (strayRestart[i] == 0xff && strayRestart[i + 1] == 0xd0) {
            strayRestart.insert(strayRestart.begin() + long(i), 1214, 0x55);
            break;
        }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const std::vector<uint8_t>& undamaged;
    };
    const Case cases[] = {
        {"stray bytes", fixture("jpeg-stray-bytes.jpg"), baseline},
        {"a damaged APP segment", fixture("jpeg-damaged-app.jpg"), baseline},
        {"no end marker", fixture("jpeg-no-end-marker.jpg"), baseline},
        {"stray bytes and no end marker", both, baseline},
        {"stray bytes before the Adobe marker", strayAdobe, adobe},
        {"stray bytes before a restart marker", strayRestart, restarts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.bytes, c.undamaged);
        Decoded d = decode(c.bytes), undamaged = decode(c.undamaged);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_TRUE(undamaged.ok) << undamaged.error;
        EXPECT_TRUE(pixelsOf(d.raster) == pixelsOf(undamaged.raster));
    }
}

// Damage to the coded pixels, or data that ends before the last row, even
// behind mended damage or with the end marker in place: libjpeg would fill
// the rest with grey.
TEST(DecodeJpeg, PicturesMissingCodedPixelsAreRefused) {
    const std::vector<uint8_t> baseline = fixture("jpeg-baseline.jpg"), stray = fixture("jpeg-stray-bytes.jpg");
    const size_t scan = scanDataAt(baseline), strayScan = scanDataAt(stray);
    auto cut = [](std::vector<uint8_t> b, size_t length, bool endMarker) {
        b.resize(length);
        if (endMarker) {
            b.push_back(0xff);
            b.push_back(0xd9);
        }
        return b;
    };
    std::vector<uint8_t> flipped = baseline;
    flipped[scan + 41] ^= 0x55;
    std::vector<uint8_t> progressive = fixture("jpeg-progressive.jpg");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error; // how it starts
    };
    const Case cases[] = {
        {"cut in the scan", cut(baseline, scan + 60, false), "the JPEG data is truncated"},
        {"cut in the scan, the end marker put back", cut(baseline, scan + 60, true), "the JPEG data is truncated"},
        {"the scan's last bytes missing", cut(baseline, baseline.size() - 10, true), "the JPEG data is truncated"},
        {"stray bytes, then cut in the scan", cut(stray, strayScan + 60, false), "the JPEG data is truncated"},
        {"stray bytes, then cut with the end marker put back", cut(stray, strayScan + 60, true),
         "the JPEG data is truncated"},
        {"a progressive picture without its end marker", cut(progressive, progressive.size() - 2, false),
         "the JPEG data is truncated"},
        {"a damaged byte in the scan", flipped, "broken JPEG data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error.rfind(c.error, 0), 0u) << d.error;
        EXPECT_TRUE(looksLikeAMessage(d.error)) << d.error;
    }
}

// The CRC-32 of a PNG chunk's type and data.
uint32_t chunkCrc(const uint8_t* typeAndData, size_t length) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < length; i++) {
        crc ^= typeAndData[i];
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return crc ^ 0xffffffffu;
}

TEST(DecodePng, ACriticalChunkWithAWrongChecksumIsRefused) {
    std::vector<uint8_t> grey8 = fixture("png-grey8.png");
    ASSERT_EQ(chunkCrc(&grey8[grey8.size() - 8], 4), 0xae426082u); // IEND's, as a check of chunkCrc
    std::vector<uint8_t> badEnd = grey8;
    badEnd.back() ^= 1;
    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        {"the IDAT checksum", fixture("png-bad-idat-crc.png")},
        {"the IEND checksum", badEnd},
    };
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        Decoded d = decode(bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error.rfind("broken PNG data", 0), 0u) << d.error;
        EXPECT_TRUE(d.raster.empty());
    }
    // Without its IEND chunk the picture is still whole.
    std::vector<uint8_t> noEnd(grey8.begin(), grey8.end() - 12);
    Decoded d = decode(noEnd);
    ASSERT_TRUE(d.ok) << d.error;
    expectPixels(d.raster, [](int x, int y) { return grey(x * 60 + y * 7); });
}

// The bytes of a TIFF directory entry: where its value, or the offset of
// its value, is.
size_t tiffEntryValue(const std::vector<uint8_t>& b, unsigned tag) {
    bool little = b[0] == 'I';
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; k++)
            v |= uint32_t(b[at + k]) << (little ? 8 * k : 8 * (n - 1 - k));
        return v;
    };
    size_t ifd = get(4, 4), count = get(ifd, 2);
    for (size_t i = 0; i < count; i++)
        if (get(ifd + 2 + 12 * i, 2) == tag)
            return ifd + 2 + 12 * i + 8;
    ADD_FAILURE() << "no entry " << tag;
    return 0;
}

void setTiffShort(std::vector<uint8_t>& b, unsigned tag, unsigned value) {
    size_t at = tiffEntryValue(b, tag);
    bool little = b[0] == 'I';
    b[at + (little ? 0 : 1)] = uint8_t(value);
    b[at + (little ? 1 : 0)] = uint8_t(value >> 8);
}

TEST(DecodeTiff, ProbesTheOrientationAndDecodesAsStored) {
    // tiff-float32-grey.tif, 8x2, with its orientation entry rewritten (by
    // the sample reader), and the orientation fixtures (by libtiff's RGBA
    // reader): the header gives the orientation, the decoder the picture
    // as stored, which the fit stage turns.
    const std::vector<uint8_t> original = fixture("tiff-float32-grey.tif");
    Decoded stored = decode(original);
    ASSERT_TRUE(stored.ok) << stored.error;
    for (int orientation = 0; orientation <= 9; orientation++) {
        SCOPED_TRACE(orientation);
        std::vector<uint8_t> bytes = original;
        setTiffShort(bytes, 274, unsigned(orientation));
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
        // Values the tag does not have are taken for the usual one.
        EXPECT_EQ(info.orientation, orientation >= 1 && orientation <= 8 ? orientation : 1);
        EXPECT_EQ(info.width, 8);
        EXPECT_EQ(info.height, 2);
        Decoded d = decode(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.raster.width, 8);
        ASSERT_EQ(d.raster.height, 2);
        expectPixels(d.raster, [&](int x, int y) { return *colorAt(stored.raster, x, y); });
    }
    for (int orientation = 1; orientation <= 8; orientation++) {
        SCOPED_TRACE(orientation);
        ImageInfo info;
        std::string error;
        const std::vector<uint8_t> bytes = fixture("tiff-orientation-" + std::to_string(orientation) + ".tif");
        ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
        EXPECT_EQ(info.orientation, orientation);
    }
}

TEST(DecodeTiff, OddAndBrokenSampleLayouts) {
    // A range whose ends are equal says nothing: 0 to 1 it is, white at
    // zero, so that of the values of tiff-float32-range.tif -100, -20 and
    // -500 are none, white, and all others past full, black.
    std::vector<uint8_t> flat = fixture("tiff-float32-range.tif");
    size_t maxAt = tiffEntryValue(flat, 341);
    size_t offset = flat[maxAt] | flat[maxAt + 1] << 8 | flat[maxAt + 2] << 16 | size_t(flat[maxAt + 3]) << 24;
    const double minus100 = -100;
    std::memcpy(&flat[offset], &minus100, 8); // little-endian, as the file
    Decoded d = decode(flat);
    ASSERT_TRUE(d.ok) << d.error;
    expectPixels(d.raster, [](int x, int) { return x == 0 || x == 1 || x == 6 ? grey(255) : grey(0); });

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error; // how it starts
    };
    std::vector<Case> cases;
    std::vector<uint8_t> b = fixture("tiff-float32-grey.tif");
    setTiffShort(b, 258, 8);
    cases.push_back({"8-bit floating point", b, "the TIFF picture is of a kind that cannot be read"});
    b = fixture("tiff-float32-grey.tif");
    setTiffShort(b, 262, 8);
    cases.push_back({"floating-point CIE L*a*b*", b, "broken TIFF data"}); // libtiff's reader refuses it
    b = fixture("tiff-float64-rgba-tiled.tif");
    size_t tileWidth = tiffEntryValue(b, 322);
    b[tileWidth + 2] = 1; // 65536 + 16 pixels wide
    cases.push_back({"tiles far wider than the picture", b, "broken TIFF header"});
    b = fixture("tiff-cmyk-jpeg.tif");
    size_t width = tiffEntryValue(b, 256);
    b[width] = 16; // the JPEG strips are 32 wide
    cases.push_back({"JPEG strips of another size", b, "broken TIFF data"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded r = decode(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    }
}

TEST(DecodePnm, ReadsEveryKindAndScalesByTheMaximum) {
    struct Case {
        std::string bytes;
        int width, height;
        std::vector<Color> pixels;
    };
    const Color k{0, 0, 0, 255}, w{255, 255, 255, 255};
    const Case cases[] = {
        {"P1\n# a comment\n3 2\n1 0 1\n010\n"s, 3, 2, {k, w, k, w, k, w}},
        {"P4\n3 2\n\xa0\x40"s, 3, 2, {k, w, k, w, k, w}},
        {"P2 2 1 15\n0 15\n"s, 2, 1, {grey(0), grey(255)}},
        {"P2 3 1 4 0 2 9"s, 3, 1, {grey(0), grey(128), grey(255)}}, // 9 is past the maximum
        {"P3\n2 1\n255\n1 2 3  250 251 252\n"s, 2, 1, {{1, 2, 3, 255}, {250, 251, 252, 255}}},
        {"P5 2 1 3\n\x00\x03"s, 2, 1, {grey(0), grey(255)}},
        {"P6 1 1 1000\n\x03\xe8\x01\xf4\x00\x00"s, 1, 1, {{255, 128, 0, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        Decoded d = decode(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.raster.width, c.width);
        ASSERT_EQ(d.raster.height, c.height);
        std::vector<Color> got = pixelsOf(d.raster);
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(show(got[i]), show(c.pixels[i])) << "pixel " << i;
    }
}

TEST(DecodePnm, BrokenFilesAreErrors) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"P5 2 2 255\n\x01\x02\x03"s, "the PNM data is truncated"},
        {"P2 2 2 255\n1 2 3"s, "the PNM data is truncated"},
        {"P2 2 1 255\n1 "s, "the PNM data is truncated"},
        {"P2 2 1 255\n1 x 3"s, "broken PNM data"},
        {"P1 2 1 0 2 "s, "broken PNM data"},
        {"P6 2"s, "the PNM data is truncated"},
        {"P6 0 3 255\n"s, "the picture has no pixels"},
        {"P6 2 2 0\n"s, "broken PNM header"},
        {"P6 2 2 65536\n"s, "broken PNM header"},
        {"P6 99999999999 2 255\n"s, "broken PNM header"},
        {"P5 60000 60000 255\n\x01\x02"s, "the PNM data is truncated"},
        {"P6 2 2 255x"s, "broken PNM header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        Decoded d = decode(bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
    }
}

// An AVIF whose header says 64x64 but whose coded picture is 1x65: the
// decode must not hand back a size other than the probe's. Newer libheif
// finds the mismatch itself and says so in its own words; older ones leave
// it to our check.
TEST(DecodeHeif, APictureOfAnotherSizeThanItsHeaderIsAnError) {
    std::vector<uint8_t> bytes = fixture("heif-size-mismatch.avif");
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
    EXPECT_EQ(info.width, 64);
    Decoded d = decode(bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error.rfind("broken HEIF data", 0), 0u) << d.error;
}

TEST(DecodeImage, GifWithoutPicturesIsAnError) {
    // A header, a global table, and the trailer at once.
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x3b};
    Decoded d = decode(b);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "the GIF file holds no picture");
}

} // namespace
} // namespace blockfit
