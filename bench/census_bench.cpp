// The census and the per-cell color limit on photo-like pictures already
// matched to the C64 palette, as the driver hands them over.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "color/census.h"
#include "color/palette.h"
#include "testing/fixtures.h"

namespace {

using namespace blockfit;

// One matched picture per size, made once: making and matching a 4096x4096
// picture takes longer than what is measured.
const Raster& matchedPicture(int32_t width, int32_t height) {
    static std::map<std::pair<int32_t, int32_t>, Raster> pictures;
    auto it = pictures.find({width, height});
    if (it == pictures.end()) {
        Raster raster = testing::makePhotoLike(width, height);
        matchToPalette(raster, makeC64Palette(), Rect{0, 0, double(width), double(height)});
        it = pictures.emplace(std::make_pair(width, height), std::move(raster)).first;
    }
    return it->second;
}

void BM_CountColors(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const Raster& raster = matchedPicture(width, height);
    for (auto _ : state) {
        ColorCensus census = countColors(raster, Rect{0, 0, double(width), double(height)});
        benchmark::DoNotOptimize(census.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// Unmatched, a photo-like picture holds tens of thousands of colors: the
// slow case of the whole-picture census.
void BM_CountColorsUnmatched(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    Raster raster = testing::makePhotoLike(width, height);
    for (auto _ : state) {
        ColorCensus census = countColors(raster, Rect{0, 0, double(width), double(height)});
        benchmark::DoNotOptimize(census.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_ReduceBlocks(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const int32_t limit = int32_t(state.range(2));
    const Raster& matched = matchedPicture(width, height);
    std::optional<Color> background =
        mostUsedColor(countColors(matched, Rect{0, 0, double(width), double(height)}));
    for (auto _ : state) {
        // Every run starts from the matched picture, not the reduced one.
        state.PauseTiming();
        Raster raster = *copyRaster(matched);
        state.ResumeTiming();
        reduceBlocks(raster, limit, background, 0);
        benchmark::DoNotOptimize(raster.pixels.get());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

} // namespace

BENCHMARK(BM_CountColors)->Args({320, 200})->Args({1000, 1000})->Args({4096, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountColorsUnmatched)->Args({1000, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceBlocks)
    ->Args({320, 200, 4})
    ->Args({1000, 1000, 4})
    ->Args({4096, 4096, 4})
    ->Args({4096, 4096, 2})
    ->Unit(benchmark::kMillisecond);
