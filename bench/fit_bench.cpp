// Resizing photos of common sizes to the screen width, and cutting the
// screen window out.
#include <benchmark/benchmark.h>

#include "fit/fit.h"
#include "fit/resize.h"
#include "fit/resize_internal.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

const Raster& photo(int32_t size) {
    static const Raster p1000 = testing::makePhotoLike(1000, 1000);
    static const Raster p4096 = testing::makePhotoLike(4096, 4096);
    return size == 1000 ? p1000 : p4096;
}

// Straight alpha all over: the premultiplying path.
const Raster& translucentPhoto() {
    static const Raster p = [] {
        Raster r = testing::makePhotoLike(1000, 1000);
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x)
                r.row(y)[size_t(x) * 4 + 3] = uint8_t(128 + (x + y) % 128);
        return r;
    }();
    return p;
}

void BM_ResizeImage(benchmark::State& state) {
    const Raster& source = photo(int32_t(state.range(0)));
    const int32_t height = scaledHeight(source.width, source.height);
    for (auto _ : state) {
        auto resized = resizeImage(source, kScreenWidth, height);
        benchmark::DoNotOptimize(resized);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(source.width) * source.height);
}
BENCHMARK(BM_ResizeImage)->Arg(1000)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_ResizeTranslucent(benchmark::State& state) {
    const Raster& source = translucentPhoto();
    for (auto _ : state) {
        auto resized = resizeImage(source, kScreenWidth, kScreenWidth);
        benchmark::DoNotOptimize(resized);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(source.width) * source.height);
}
BENCHMARK(BM_ResizeTranslucent)->Unit(benchmark::kMillisecond);

void BM_EnlargeImage(benchmark::State& state) {
    static const Raster source = testing::makePhotoLike(200, 125);
    for (auto _ : state) {
        auto resized = resizeImage(source, kScreenWidth, kScreenHeight);
        benchmark::DoNotOptimize(resized);
    }
}
BENCHMARK(BM_EnlargeImage)->Unit(benchmark::kMicrosecond);

// The driver's case: the resized 4:3 picture, 320 x 240, under Center.
void BM_CropImage(benchmark::State& state) {
    static const Raster source = testing::makePhotoLike(320, 240);
    const Rect window = cropRect(source.width, source.height, Gravity::Center);
    for (auto _ : state) {
        auto cropped = cropImage(source, window);
        benchmark::DoNotOptimize(cropped);
    }
}
BENCHMARK(BM_CropImage)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace blockfit
