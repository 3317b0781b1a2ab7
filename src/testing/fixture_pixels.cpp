#include "testing/fixture_pixels.h"


namespace blockfit::testing {

namespace {

Color grey(int v, int a = 255) {
    return Color{uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)};
}

// grid_rgb of the script.
Color grid(int x, int y) {
    return Color{uint8_t(x * 50), uint8_t(y * 100), uint8_t(200 - x * 40), 255};
}

// CMYK_INK of the script, per quadrant.
const int kInk[4][4] = {{0, 200, 200, 30}, {200, 0, 100, 0}, {0, 0, 0, 100}, {60, 60, 0, 60}};

// ORIENTED of the script: the 3x2 picture as shown.
const Color kOriented[2][3] = {{{136, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 170, 255}},
                               {{238, 238, 119, 255}, {0, 204, 85, 255}, {221, 136, 85, 255}}};

} // namespace

Color inkToRgb(int c, int m, int y, int k) {
    auto channel = [k](int ink) { return uint8_t(((255 - ink) * (255 - k) + 127) / 255); };
    return Color{channel(c), channel(m), channel(y), 255};
}

const std::vector<ExactFixture>& exactFixtures() {
    static const std::vector<ExactFixture> fixtures = [] {
        std::vector<ExactFixture> f = {
            {"gif-no-color-table.gif", 8, 4, [](int x, int y) { return grey(x * 32 + y * 8); }},
            {"png-bad-text-crc.png", 4, 2, [](int x, int y) { return grey(x * 60 + y * 7); }},
            // 0 to 1 in sevenths, then -0.5, 1.5, NaN, inf, -inf, 0.25, 0.5, 1.
            {"tiff-float32-grey.tif", 8, 2,
             [](int x, int y) {
                 const int clamped[8] = {0, 255, 0, 255, 0, 64, 128, 255};
                 return grey(y == 0 ? int(x * 255.0 / 7 + 0.5) : clamped[x]);
             }},
            {"tiff-float16-rgb-be.tif", 5, 3, grid},
            {"tiff-float24-rgb-be.tif", 5, 3, grid},
            {"tiff-float32-deflate.tif", 5, 3, grid},
            {"tiff-float64-rgba-tiled.tif", 20, 18,
             [](int x, int y) {
                 return Color{uint8_t(x * 12), uint8_t(y * 14), uint8_t(255 - x * 12), uint8_t(255 - y * 10)};
             }},
            // Levels 0, 51, ... 255 between the file's own ends, then one
            // value past each end; white is zero.
            {"tiff-float32-range.tif", 8, 1,
             [](int x, int) {
                 const int level[8] = {0, 51, 102, 153, 204, 255, 0, 255};
                 return grey(255 - level[x]);
             }},
            {"tiff-cmyk16.tif", 4, 2,
             [](int x, int y) {
                 const int* ink = kInk[(x >= 2) + 2 * y];
                 return inkToRgb(ink[0], ink[1], ink[2], ink[3]);
             }},
        };
        for (int orientation = 1; orientation <= 8; orientation++)
            f.push_back({"tiff-orientation-" + std::to_string(orientation) + ".tif", 3, 2,
                         [](int x, int y) { return kOriented[y][x]; }});
        return f;
    }();
    return fixtures;
}

const std::vector<QuadrantFixture>& quadrantFixtures() {
    static const std::vector<QuadrantFixture> fixtures = [] {
        const Color quadrants[4] = {{220, 30, 30, 255}, {30, 200, 60, 255}, {40, 60, 210, 255}, {240, 220, 40, 255}};
        Color ink[4];
        for (int q = 0; q < 4; q++)
            ink[q] = inkToRgb(kInk[q][0], kInk[q][1], kInk[q][2], kInk[q][3]);
        std::vector<QuadrantFixture> f;
        for (const char* file : {"jpeg-stray-bytes.jpg", "jpeg-damaged-app.jpg", "jpeg-no-end-marker.jpg"})
            f.push_back({file, 64, 48, {quadrants[0], quadrants[1], quadrants[2], quadrants[3]}, 4});
        f.push_back({"jpeg-sampling-3x1.jpg", 48, 32, {quadrants[0], quadrants[1], quadrants[2], quadrants[3]}, 4});
        f.push_back({"tiff-cmyk-jpeg.tif", 32, 32, {ink[0], ink[1], ink[2], ink[3]}, 4});
        return f;
    }();
    return fixtures;
}

} // namespace blockfit::testing
