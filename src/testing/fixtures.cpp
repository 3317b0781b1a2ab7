#include "testing/fixtures.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "testing/colors.h"

namespace blockfit {

std::optional<Color> colorAt(const Raster& raster, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= raster.width || y >= raster.height)
        return std::nullopt;
    const uint8_t* p = raster.row(int32_t(y)) + size_t(x) * 4;
    return Color{p[0], p[1], p[2], p[3]};
}

void setColorAt(Raster& raster, Color color, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= raster.width || y >= raster.height)
        return;
    uint8_t* p = raster.row(int32_t(y)) + size_t(x) * 4;
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
    p[3] = color.a;
}

} // namespace blockfit

namespace blockfit::testing {

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

namespace {

uint8_t clampChannel(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

Raster makePhotoLike(int32_t width, int32_t height, uint32_t seed) {
    Raster raster = *newRaster(width, height);
    uint32_t state = seed * 2654435761u + 1;
    const double w = std::max(width, 1), h = std::max(height, 1);
    // A few soft blobs at places that depend on the seed.
    struct Blob {
        double x, y, r, cr, cg, cb;
    };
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

Raster makeCoordinates(int32_t width, int32_t height, bool opaque) {
    Raster raster = *newRaster(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t a = opaque ? uint8_t(255) : uint8_t(40 + (x * 7 + y * 3) % 216);
            setColorAt(raster, Color{uint8_t(x), uint8_t(y), uint8_t((x >> 8) | (y >> 8) << 4), a}, x, y);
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

namespace {

// Bits of entropy-coded JPEG data, most significant first, with a zero byte
// stuffed after every 0xff.
struct JpegBits {
    std::vector<uint8_t>& out;
    uint32_t pending = 0;
    int count = 0;

    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            pending = pending << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(uint8_t(pending));
                if (pending == 0xff)
                    out.push_back(0);
                pending = 0;
                count = 0;
            }
        }
    }
    void flush() {
        while (count != 0)
            put(1, 1);
    }
};

void jpegSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& data) {
    out.insert(out.end(), {0xff, marker, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)});
    out.insert(out.end(), data.begin(), data.end());
}

// End-of-band runs over blocks blocks, with the AC table below: symbol
// r << 4 (EOBr) has the 4-bit code r, followed by r bits of the run's rest.
void endOfBandRuns(JpegBits& bits, uint64_t blocks) {
    while (blocks > 0) {
        uint32_t run = uint32_t(std::min<uint64_t>(blocks, 32767));
        int r = 0;
        while ((run >> (r + 1)) != 0)
            r++;
        bits.put(uint32_t(r), 4);
        bits.put(run - (1u << r), r);
        blocks -= run;
    }
}

} // namespace

std::vector<uint8_t> makeFlatJpeg(int32_t width, int32_t height, int components, int scansPerComponent,
                                  int restartInterval) {
    const bool progressive = scansPerComponent > 0;
    if (progressive)
        restartInterval = 0;
    const uint64_t blocks = uint64_t((width + 7) / 8) * uint64_t((height + 7) / 8);
    std::vector<uint8_t> out = {0xff, 0xd8};
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    jpegSegment(out, 0xdb, quant);
    std::vector<uint8_t> frame = {
        8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), uint8_t(components)};
    for (int c = 0; c < components; c++)
        frame.insert(frame.end(), {uint8_t(c + 1), 0x11, 0});
    jpegSegment(out, progressive ? 0xc2 : 0xc0, frame);
    // DC table 0: only the difference category 0, code "0". AC table 0:
    // EOB0 ... EOB14, 4-bit codes 0 ... 14 (baseline uses EOB0 alone).
    std::vector<uint8_t> dc(17, 0);
    dc[1] = 1;
    dc.push_back(0);
    jpegSegment(out, 0xc4, dc);
    std::vector<uint8_t> ac(17, 0);
    ac[0] = 0x10;
    ac[4] = 15;
    for (int r = 0; r < 15; r++)
        ac.push_back(uint8_t(r << 4));
    jpegSegment(out, 0xc4, ac);
    if (restartInterval > 0)
        jpegSegment(out, 0xdd, {uint8_t(restartInterval >> 8), uint8_t(restartInterval)});

    std::vector<uint8_t> scan = {uint8_t(components)};
    for (int c = 0; c < components; c++)
        scan.insert(scan.end(), {uint8_t(c + 1), 0x00});
    scan.insert(scan.end(), {0, uint8_t(progressive ? 0 : 63), 0});
    jpegSegment(out, 0xda, scan);
    {
        JpegBits bits{out};
        for (uint64_t mcu = 0; mcu < blocks; mcu++) {
            if (restartInterval > 0 && mcu > 0 && mcu % uint64_t(restartInterval) == 0) {
                bits.flush();
                out.insert(out.end(), {0xff, uint8_t(0xd0 + (mcu / uint64_t(restartInterval) - 1) % 8)});
            }
            for (int c = 0; c < components; c++) {
                bits.put(0, 1); // DC difference 0
                if (!progressive)
                    bits.put(0, 4); // EOB0: no AC coefficient
            }
        }
        bits.flush();
    }
    for (int c = 0; c < components && progressive; c++) {
        int scans = 1;
        for (int k = 1; k <= 63 && scans < scansPerComponent; k++) {
            // The first scan at point transform 13, then its refinements
            // 13 -> 12, ..., 1 -> 0.
            for (int step = 0; step < 14 && scans < scansPerComponent; step++, scans++) {
                int high = step == 0 ? 0 : 14 - step;
                int low = step == 0 ? 13 : high - 1;
                jpegSegment(out, 0xda, {1, uint8_t(c + 1), 0x00, uint8_t(k), uint8_t(k), uint8_t(high << 4 | low)});
                JpegBits bits{out};
                endOfBandRuns(bits, blocks);
                bits.flush();
            }
        }
    }
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

std::vector<Color> pixelsOf(const Raster& raster) {
    std::vector<Color> pixels;
    for (int32_t y = 0; y < raster.height; ++y)
        for (int32_t x = 0; x < raster.width; ++x)
            pixels.push_back(*colorAt(raster, x, y));
    return pixels;
}

std::vector<uint8_t> rgbPpm(const Raster& raster) {
    const std::string head = "P6\n" + std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.reserve(head.size() + size_t(raster.width) * size_t(raster.height) * 3);
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t* p = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x, p += 4)
            bytes.insert(bytes.end(), p, p + 3);
    }
    return bytes;
}

std::vector<uint8_t> rgbaPng(const Raster& raster) {
    std::vector<uint8_t> png;
    if (raster.empty())
        return png;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx)
        return png;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 9);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(raster.width);
    ihdr.height = uint32_t(raster.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    if (spng_encode_image(ctx, raster.pixels.get(), rasterBytes(raster.width, raster.height), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) == 0) {
        size_t length = 0;
        int err = 0;
        if (void* buffer = spng_get_png_buffer(ctx, &length, &err)) {
            png.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    return png;
}

C64Plane makePlane(int32_t width, int32_t height, const std::vector<uint8_t>& numbers) {
    if (numbers.size() != size_t(width) * size_t(height))
        throw std::invalid_argument("makePlane: number count does not match the size");
    if (std::any_of(numbers.begin(), numbers.end(), [](uint8_t n) { return n > 15; }))
        throw std::invalid_argument("makePlane: a number is no C64 color");
    C64Plane plane = *allocPlane(width, height);
    if (!numbers.empty())
        std::memcpy(plane.numbers.get(), numbers.data(), numbers.size());
    return plane;
}

std::vector<uint8_t> numbersOf(const C64Plane& plane) {
    if (plane.empty())
        return {};
    return std::vector<uint8_t>(plane.numbers.get(), plane.numbers.get() + size_t(plane.width) * size_t(plane.height));
}

C64Plane copyPlane(const C64Plane& plane) { return makePlane(plane.width, plane.height, numbersOf(plane)); }

Raster rasterOf(const C64Plane& plane) {
    const Palette palette = makeC64Palette();
    Raster raster = *newRaster(plane.width, plane.height);
    for (int32_t y = 0; y < plane.height; ++y)
        for (int32_t x = 0; x < plane.width; ++x)
            setColorAt(raster, palette[plane.row(y)[x]], x, y);
    return raster;
}

uint8_t closestC64Number(Color color) {
    static const Palette palette = makeC64Palette();
    uint8_t best = 1;
    float bestDistance = 195075.0f;
    for (size_t i = 0; i < palette.size(); ++i) {
        const float d = colorDistance(palette[i], color);
        if (d < bestDistance) {
            best = uint8_t(i);
            bestDistance = d;
        }
    }
    return best;
}

InputBytes inputBytesOf(const std::vector<uint8_t>& bytes) {
    InputBytes input;
    input.data.reset(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1))));
    if (!bytes.empty())
        std::memcpy(input.data.get(), bytes.data(), bytes.size());
    input.size = input.capacity = bytes.size();
    return input;
}

std::string sourceDirectory() { return BLOCKFIT_SOURCE_DIR; }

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
