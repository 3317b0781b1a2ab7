#include "base/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace blockfit {
namespace {

TEST(PieceCount, FollowsTheSizeAlone) {
    EXPECT_EQ(pieceCount(0), 1);
    EXPECT_EQ(pieceCount(kMinPixelsPerWorker * 3), 3);
    EXPECT_EQ(pieceCount(uint64_t(4096) * 4096), kMaxWorkers);
    EXPECT_EQ(pieceCount(UINT64_MAX), kMaxWorkers);
}

TEST(WorkerCount, SmallPicturesStayOnOneThread) {
    EXPECT_EQ(workerCount(0), 1);
    EXPECT_EQ(workerCount(320 * 200), 1);
    EXPECT_EQ(workerCount(kMinPixelsPerWorker * 2 - 1), 1);
    for (uint64_t pixels : {kMinPixelsPerWorker * 2, uint64_t(4096) * 4096, UINT64_MAX}) {
        EXPECT_GE(workerCount(pixels), 1);
        EXPECT_LE(workerCount(pixels), kMaxWorkers);
    }
}

TEST(WorkerCount, LimitWorkersCapsIt) {
    limitWorkers(1);
    EXPECT_EQ(workerCount(UINT64_MAX), 1);
    limitWorkers(0); // taken as 1
    EXPECT_EQ(workerCount(UINT64_MAX), 1);
    limitWorkers(kMaxWorkers);
    EXPECT_GE(workerCount(UINT64_MAX), 1);
}

TEST(RunWorkers, RunsEveryIndexOnce) {
    for (int count : {1, 2, kMaxWorkers}) {
        std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
        runWorkers(count, [&](int i) { calls[size_t(i)].fetch_add(1); });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(calls[size_t(i)].load(), 1) << "index " << i << " of " << count;
    }
}

TEST(BandOf, CoversTheWholeInOrder) {
    const Span wholes[] = {{0, 1}, {0, 7}, {5, 1029}, {-3, 3}, {0, 2147483647}};
    for (const Span& whole : wholes)
        for (int count : {1, 2, 3, kMaxWorkers}) {
            int32_t next = whole.begin;
            for (int i = 0; i < count; ++i) {
                const Span band = bandOf(whole, i, count);
                EXPECT_EQ(band.begin, next);
                EXPECT_LE(band.end - band.begin, (int64_t(whole.end) - whole.begin + count - 1) / count);
                next = band.end;
            }
            EXPECT_EQ(next, whole.end) << count << " bands";
        }
}

} // namespace
} // namespace blockfit
