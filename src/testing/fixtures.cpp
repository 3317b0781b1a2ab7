#include "testing/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace blockfit::testing {

namespace {

uint32_t nextRandom(uint32_t& state) {
    // xorshift32: small, fast and the same everywhere.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint8_t clampChannel(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Raster makePhotoLike(int32_t width, int32_t height, uint32_t seed) {
    Raster raster = *newRaster(width, height);
    uint32_t state = seed * 2654435761u + 1;
    const double w = std::max(width, 1), h = std::max(height, 1);
    // A few soft blobs at places that depend on the seed.
    struct Blob { double x, y, r, cr, cg, cb; };
    Blob blobs[5];
    for (Blob& b : blobs) {
        b.x = (nextRandom(state) % 1000) / 1000.0;
        b.y = (nextRandom(state) % 1000) / 1000.0;
        b.r = 0.1 + (nextRandom(state) % 300) / 1000.0;
        b.cr = double(nextRandom(state) % 256) - 128;
        b.cg = double(nextRandom(state) % 256) - 128;
        b.cb = double(nextRandom(state) % 256) - 128;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = raster.row(y);
        for (int32_t x = 0; x < width; ++x, p += 4) {
            double u = x / w, v = y / h;
            double r = 60 + 150 * u + 30 * std::sin(7 * v);
            double g = 40 + 170 * v + 25 * std::sin(5 * u + 3 * v);
            double b = 200 - 120 * u * v;
            for (const Blob& blob : blobs) {
                double d = ((u - blob.x) * (u - blob.x) + (v - blob.y) * (v - blob.y)) / (blob.r * blob.r);
                double k = std::exp(-d);
                r += blob.cr * k;
                g += blob.cg * k;
                b += blob.cb * k;
            }
            double noise = double(nextRandom(state) % 17) - 8;
            p[0] = clampChannel(r + noise);
            p[1] = clampChannel(g + noise);
            p[2] = clampChannel(b + noise);
            p[3] = 255;
        }
    }
    return raster;
}

Raster makeSolid(int32_t width, int32_t height, Color color) {
    Raster raster = *newRaster(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            setColorAt(raster, color, x, y);
    return raster;
}

Raster makeRaster(int32_t width, int32_t height, const std::vector<Color>& pixels) {
    if (pixels.size() != size_t(width) * size_t(height))
        throw std::invalid_argument("makeRaster: pixel count does not match the size");
    Raster raster = *newRaster(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            setColorAt(raster, pixels[size_t(y) * size_t(width) + size_t(x)], x, y);
    return raster;
}

std::vector<Color> pixelsOf(const Raster& raster) {
    std::vector<Color> pixels;
    for (int32_t y = 0; y < raster.height; ++y)
        for (int32_t x = 0; x < raster.width; ++x)
            pixels.push_back(*colorAt(raster, x, y));
    return pixels;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "blockfit-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace blockfit::testing
