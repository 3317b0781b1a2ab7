// A few threads for the stages that split a picture into independent or
// wavefront-ordered pieces of work.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "base/raster.h"
#include "base/simd.h"

namespace blockfit {

// Below this many pixels a stage stays on the calling thread: starting a
// thread costs some tens of microseconds, a 320 x 200 picture's whole stage
// about a millisecond.
constexpr uint64_t kMinPixelsPerWorker = uint64_t(1) << 18;

// The most threads any stage uses.
constexpr int kMaxWorkers = 8;

// The pieces worth cutting a stage over pixels into: one per
// kMinPixelsPerWorker, at least 1 and at most kMaxWorkers, whatever the
// machine, for stages whose result depends on where the cuts fall.
int pieceCount(uint64_t pixels);

// The threads worth using for a stage over pixels: pieceCount, but no more
// than the CPUs this process may run on, nor than limitWorkers allows.
// Always at least 1.
int workerCount(uint64_t pixels);

// Caps workerCount from now on; 1 keeps every stage on the calling thread.
// For fuzzing, where the coverage counters that threads share slow every
// one of them down: a large picture would take several times longer.
void limitWorkers(int most);

// Calls task(i) once for every i in [0, count), each on its own thread, the
// calling thread taking 0, and returns when all have returned. A thread that
// cannot be started leaves its index to the calling thread, which runs it
// after its own, so tasks must not wait on a higher index's progress. What a
// task throws (std::bad_alloc, as a worker's first allocation is the likeliest
// to find an address-space limit) is rethrown here once all have returned,
// the lowest index's first; a task that may throw must leave no other waiting
// on its progress.
void runWorkers(int count, const std::function<void(int)>& task);

// Part i of count nearly equal, consecutive parts of whole, in order.
inline Span bandOf(Span whole, int i, int count) {
    const int64_t length = int64_t(whole.end) - whole.begin;
    return Span{whole.begin + int32_t(length * i / count), whole.begin + int32_t(length * (i + 1) / count)};
}

// The next stretch rows of [0, rows) from a counter that workers share,
// each taking its own: empty once all are taken. The counter is 64 bits
// wide, so that the takes past the end (one a worker) cannot wrap it
// whatever rows and stretch are.
inline Span takeRows(std::atomic<int64_t>& next, int32_t stretch, int32_t rows) {
    const int64_t begin = next.fetch_add(stretch, std::memory_order_relaxed);
    if (begin >= rows)
        return Span{rows, rows};
    return Span{int32_t(begin), int32_t(std::min<int64_t>(begin + stretch, rows))};
}

// How many times waitForProgress looks before it sleeps. The rows of a
// wavefront publish every few microseconds, so a short spin normally sees
// the neighbour's next step. On a machine busy with other work a longer spin
// only takes CPU time from the row being waited for: fifteen dithered
// 4096 x 4096 conversions side by side on fifteen CPUs took 1.2 s at this
// count, 1.4 s at 2000 spins and 1.7 s spinning on sched_yield.
constexpr int kProgressSpins = 200;

// Stores how far this worker has come, for one waiting in waitForProgress.
template <typename Count>
void publishProgress(std::atomic<Count>& progress, std::type_identity_t<Count> reached) {
    progress.store(reached, std::memory_order_release);
    progress.notify_all();
}

// Returns once another worker's publishProgress has reached at least wanted
// (with what it wrote before visible): a short spin, then sleep.
template <typename Count>
void waitForProgress(const std::atomic<Count>& progress, std::type_identity_t<Count> wanted) {
    for (int spins = 0; spins < kProgressSpins; ++spins) {
        if (progress.load(std::memory_order_acquire) >= wanted)
            return;
#if BLOCKFIT_SSE2
        _mm_pause();
#endif
    }
    // The worker waited for has lost its CPU, likely to other work on a busy
    // machine: sleep until it moves on rather than keep it from coming back.
    for (Count seen; (seen = progress.load(std::memory_order_acquire)) < wanted;)
        progress.wait(seen, std::memory_order_acquire);
}

} // namespace blockfit
