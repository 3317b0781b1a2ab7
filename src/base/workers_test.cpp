#include "base/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/cpus.h"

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
    // Raising the limit again gives back every CPU there is, up to the most.
    limitWorkers(kMaxWorkers);
    EXPECT_EQ(workerCount(UINT64_MAX), std::min(kMaxWorkers, availableCpus()));
}

TEST(RunWorkers, RunsEveryIndexOnce) {
    for (int count : {1, 2, kMaxWorkers}) {
        std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
        runWorkers(count, [&](int i) { calls[size_t(i)].fetch_add(1); });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(calls[size_t(i)].load(), 1) << "index " << i << " of " << count;
    }
}

// What a task throws, on a worker thread or on the calling one, reaches the
// caller once every task has returned; of several, the lowest index's.
TEST(RunWorkers, RethrowsWhatATaskThrowsOnTheCaller) {
    struct Thrown {
        int index;
    };
    const std::vector<std::vector<int>> throwing = {{0}, {3}, {2, 5}, {1, 2, 3, 4, 5, 6, 7}};
    for (const std::vector<int>& which : throwing) {
        std::atomic<int> finished{0};
        try {
            runWorkers(8, [&](int i) {
                if (std::find(which.begin(), which.end(), i) != which.end())
                    throw Thrown{i};
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++finished;
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const Thrown& t) {
            EXPECT_EQ(t.index, which.front());
        }
        EXPECT_EQ(finished.load(), 8 - int(which.size()));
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

// The tallest picture, in stretches as large as a Span allows, and every
// worker taking once more after the end: no take wraps below the height.
TEST(TakeRows, CoversTheTallestPictureAndStaysEmptyPastIt) {
    struct Case {
        int32_t rows, stretch;
        int64_t start;
    };
    for (const Case& c : {Case{INT32_MAX, INT32_MAX, 0}, Case{INT32_MAX, INT32_MAX / 2 + 1, 0},
                          Case{INT32_MAX, 1, INT32_MAX - 2}, Case{5, 2, 0}, Case{0, 3, 0}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " by " + std::to_string(c.stretch));
        std::atomic<int64_t> next{c.start};
        int64_t covered = c.start;
        for (Span s; !(s = takeRows(next, c.stretch, c.rows)).empty();) {
            EXPECT_EQ(s.begin, covered);
            EXPECT_GT(s.end, s.begin);
            EXPECT_LE(s.end, c.rows);
            covered = s.end;
        }
        EXPECT_EQ(covered, c.rows);
        for (int worker = 0; worker < 4 * kMaxWorkers; ++worker)
            EXPECT_TRUE(takeRows(next, c.stretch, c.rows).empty());
    }
}

// A waiter sees each step and what was written before it, both when the
// step comes within its spin and when it comes only after the waiter has
// gone to sleep.
TEST(WaitForProgress, SeesEveryStepAndWhatCameBeforeIt) {
    constexpr int kSteps = 40;
    std::vector<int> written(kSteps, -1);
    std::vector<int> seen(kSteps, -1);
    std::atomic<int64_t> progress{0};
    runWorkers(2, [&](int worker) {
        if (worker == 1) {
            for (int step = 0; step < kSteps; ++step) {
                if (step % 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                written[size_t(step)] = step;
                publishProgress(progress, step + 1);
            }
        } else {
            for (int step = 0; step < kSteps; ++step) {
                waitForProgress(progress, step + 1);
                seen[size_t(step)] = written[size_t(step)];
            }
        }
    });
    for (int step = 0; step < kSteps; ++step)
        EXPECT_EQ(seen[size_t(step)], step);
}

} // namespace
} // namespace blockfit
