// The whole conversion on arbitrary bytes: decode, resize, crop, match or
// dither, census, cell reduction and PNG encoding, with the options taken
// from the first two bytes. Every number of the result must be a C64 color
// number, and the encoded result must decode back to exactly those colors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "testing/decoded.h"
#include "testing/colors.h"
#include "testing/fixtures.h"
#include "cli/driver.h"
#include "color/palette.h"
#include "codec/decode.h"
#include "codec/encode_png.h"
#include "base/workers.h"

using namespace blockfit;

namespace {

// Keeps a single input from taking more than a fuzzing machine can give.
constexpr size_t kBudget = size_t(256) << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One thread: the stages' threads would contend for the coverage
    // counters, and a large picture would run into the time limit.
    limitWorkers(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    Options options;
    options.resize = data[0] & 1;
    options.crop = data[0] & 2;
    options.gravity = Gravity((data[0] >> 2) % 3);
    options.dither = data[0] & 16;
    options.verbosity = (data[0] >> 5) % 3;
    options.maxColors = int8_t(data[1]);
    InputBytes input;
    input.data.reset(static_cast<uint8_t*>(std::malloc(size - 2)));
    if (!input.data)
        return 0;
    std::memcpy(input.data.get(), data + 2, size - 2);
    input.size = input.capacity = size - 2;

    C64Plane plane;
    try {
        std::string error;
        if (!convertPicture(input, options, plane, error, sink, kBudget))
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }

    for (int32_t y = 0; y < plane.height; ++y)
        for (int32_t x = 0; x < plane.width; ++x)
            if (plane.row(y)[x] > 15)
                std::abort();

    std::vector<uint8_t> png;
    std::string error;
    if (!encodePng(plane, png, error))
        std::abort();
    std::optional<Raster> back = testing::decodeImage(png);
    if (!back || back->width != plane.width || back->height != plane.height)
        std::abort();
    const Palette palette = makeC64Palette();
    for (int32_t y = 0; y < plane.height; ++y)
        for (int32_t x = 0; x < plane.width; ++x)
            if (!(*colorAt(*back, x, y) == palette[plane.row(y)[x]]))
                std::abort();
    return 0;
}
