#include "raster/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace blockfit {
namespace {

TEST(WorkerCount, SmallPicturesStayOnOneThread) {
    EXPECT_EQ(workerCount(0), 1);
    EXPECT_EQ(workerCount(320 * 200), 1);
    EXPECT_EQ(workerCount(kMinPixelsPerWorker * 2 - 1), 1);
    for (uint64_t pixels : {kMinPixelsPerWorker * 2, uint64_t(4096) * 4096, UINT64_MAX}) {
        EXPECT_GE(workerCount(pixels), 1);
        EXPECT_LE(workerCount(pixels), kMaxWorkers);
    }
}

TEST(RunWorkers, RunsEveryIndexOnce) {
    for (int count : {1, 2, kMaxWorkers}) {
        std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
        runWorkers(count, [&](int i) { calls[size_t(i)].fetch_add(1); });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(calls[size_t(i)].load(), 1) << "index " << i << " of " << count;
    }
}

} // namespace
} // namespace blockfit
