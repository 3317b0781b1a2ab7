// The census and the per-cell color limit on photo-like pictures after the
// palette stage, as the driver hands them over.
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>
#include <utility>

#include "color/census.h"
#include "color/dither.h"
#include "color/palette.h"
#include "testing/fixtures.h"

namespace {

using namespace blockfit;

// One plane per size, made once: making and matching a 4096x4096 picture
// takes longer than what is measured. Matching gives long runs of a few
// colors, dithering many colors in every stretch of a row.
const C64Plane& plane(int32_t width, int32_t height, bool dithered = false) {
    static std::map<std::tuple<int32_t, int32_t, bool>, C64Plane> planes;
    auto it = planes.find({width, height, dithered});
    if (it == planes.end()) {
        Raster raster = testing::makePhotoLike(width, height);
        C64Plane made = dithered ? ditherToPalette(std::move(raster)) : matchToPalette(std::move(raster));
        it = planes.emplace(std::make_tuple(width, height, dithered), std::move(made)).first;
    }
    return it->second;
}

void BM_CountColors(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const C64Plane& matched = plane(width, height);
    for (auto _ : state) {
        ColorCensus census = countColors(matched);
        benchmark::DoNotOptimize(census.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_CountColorsDithered(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const C64Plane& dithered = plane(width, height, true);
    for (auto _ : state) {
        ColorCensus census = countColors(dithered);
        benchmark::DoNotOptimize(census.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_ReduceBlocks(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const int32_t limit = int32_t(state.range(2));
    const C64Plane& matched = plane(width, height);
    std::optional<uint8_t> background = mostUsedColor(countColors(matched));
    for (auto _ : state) {
        // Every run starts from the matched picture, not the reduced one.
        state.PauseTiming();
        C64Plane work = testing::copyPlane(matched);
        state.ResumeTiming();
        reduceBlocks(work, limit, background);
        benchmark::DoNotOptimize(work.numbers.get());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// With the records that verbosity 2 prints.
void BM_ReduceBlocksReported(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const C64Plane& matched = plane(width, height);
    std::optional<uint8_t> background = mostUsedColor(countColors(matched));
    std::vector<CellReport> reports;
    for (auto _ : state) {
        state.PauseTiming();
        C64Plane work = testing::copyPlane(matched);
        state.ResumeTiming();
        reduceBlocks(work, 4, background, &reports);
        benchmark::DoNotOptimize(reports.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

} // namespace

BENCHMARK(BM_CountColors)->Args({320, 200})->Args({1000, 1000})->Args({4096, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountColorsDithered)->Args({1000, 1000})->Args({4096, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceBlocks)
    ->Args({320, 200, 4})
    ->Args({1000, 1000, 4})
    ->Args({4096, 4096, 4})
    ->Args({4096, 4096, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceBlocksReported)->Args({4096, 4096})->Unit(benchmark::kMillisecond);
