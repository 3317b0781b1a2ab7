#include "color/palette.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>

#include "color/palette_internal.h"
#include "base/workers.h"

namespace blockfit {

// On 8-bit channels the distance is an exact whole number, so integer
// arithmetic gives the same results as single precision and is cheaper.
static constexpr int32_t distance(int32_t r0, int32_t g0, int32_t b0, int32_t r1, int32_t g1, int32_t b1) {
    return (g0 - g1) * (g0 - g1) + (r0 - r1) * (r0 - r1) + (b0 - b1) * (b0 - b1);
}

// The distances between the C64 colors, by number.
static constexpr auto kC64Distances = [] {
    std::array<std::array<int32_t, 16>, 16> d{};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            d[size_t(i)][size_t(j)] = distance(17 * kC64Levels[i][0], 17 * kC64Levels[i][1], 17 * kC64Levels[i][2],
                                               17 * kC64Levels[j][0], 17 * kC64Levels[j][1], 17 * kC64Levels[j][2]);
    return d;
}();

uint8_t closestColor(uint8_t color, std::span<const uint8_t> palette) {
    const auto& row = kC64Distances[color & 15];
    uint8_t best = kC64White;
    int32_t bestDistance = 195075;
    for (uint8_t entry : palette) {
        const int32_t d = row[entry & 15];
        if (d < bestDistance) {
            best = entry;
            bestDistance = d;
        }
    }
    return best;
}

namespace {

// Pictures at least this large remember their answers.
constexpr size_t kCachedPixels = size_t(1) << 16;

// Recent answers, for photos, which repeat their colors: a direct-mapped
// table keyed by the whole red, green and blue (alpha takes no part in the
// choice) answers a repeat without a search. A slot holds the key in its
// upper 24 bits and the answer below, with a bit that no empty slot has, so
// a hit is always exact and the results are those of the search itself.
struct AnswerCache {
    static constexpr int kBits = 15;
    std::unique_ptr<uint32_t[]> slots{new (std::nothrow) uint32_t[size_t(1) << kBits]()};

    uint8_t nearest(uint32_t pixel) {
        const uint32_t rgb = pixel & 0xffffffu;
        uint32_t& slot = slots[(rgb * 2654435761u) >> (32 - kBits)];
        if (slot >> 8 == rgb && (slot & 0x80))
            return uint8_t(slot & 15);
        const uint8_t answer = nearestC64(pixel);
        slot = rgb << 8 | 0x80 | answer;
        return answer;
    }
};

// Matches rows ys of raster into plane.
template <bool Cached>
void matchRows(const Raster& raster, C64Plane& plane, Span ys, AnswerCache* cache) {
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        const uint8_t* p = raster.row(y);
        uint8_t* out = plane.row(y);
        for (int32_t x = 0; x < raster.width; ++x, p += 4) {
            if constexpr (Cached)
                out[x] = cache->nearest(loadPixel(p));
            else
                out[x] = nearestC64(loadPixel(p));
        }
    }
}

} // namespace

C64Plane matchToPalette(Raster raster) {
    std::optional<C64Plane> made = allocPlane(raster.width, raster.height);
    if (!made)
        throw std::bad_alloc();
    C64Plane plane = std::move(*made);
    if (plane.empty())
        return plane;
    // Every pixel's answer is its own, so large pictures are shared among
    // threads, each with its own table, in stretches of rows handed out from
    // the top: the plane fills, and the raster is given back, from the top
    // down, so that the two are never both held whole.
    const size_t pixels = size_t(plane.width) * size_t(plane.height);
    const int workers = int(std::min<int64_t>(workerCount(pixels), plane.height));
    const int32_t step = releaseStep(raster);
    const int32_t stretch = step ? step : int32_t((int64_t(plane.height) + workers - 1) / workers);
    std::atomic<int64_t> next{0};
    runWorkers(workers, [&](int) {
        std::unique_ptr<AnswerCache> cache;
        if (pixels >= kCachedPixels) {
            cache.reset(new (std::nothrow) AnswerCache);
            if (cache && !cache->slots)
                cache.reset();
        }
        for (Span rows; !(rows = takeRows(next, stretch, plane.height)).empty();) {
            if (cache)
                matchRows<true>(raster, plane, rows, cache.get());
            else
                matchRows<false>(raster, plane, rows, nullptr);
            if (step)
                releaseRows(raster, rows);
        }
    });
    return plane;
}

} // namespace blockfit
