#include "base/workers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <vector>

#include "base/cpus.h"

namespace blockfit {

namespace {

// Workers only run the stages' loops; a small stack keeps eight of them from
// reserving 64 MiB of address space (which a tight ulimit -v would feel).
constexpr size_t kStackBytes = size_t(1) << 20;

struct Job {
    const std::function<void(int)>* task;
    int index;
    std::exception_ptr error; // what the task threw, for the calling thread
};

void runTask(Job& job) {
    try {
        (*job.task)(job.index);
    } catch (...) {
        job.error = std::current_exception();
    }
}

void* runJob(void* arg) {
    runTask(*static_cast<Job*>(arg));
    return nullptr;
}

} // namespace

int pieceCount(uint64_t pixels) {
    return int(std::clamp<uint64_t>(pixels / kMinPixelsPerWorker, 1, uint64_t(kMaxWorkers)));
}

static std::atomic<int> workerLimit{kMaxWorkers};

void limitWorkers(int most) { workerLimit.store(std::clamp(most, 1, kMaxWorkers), std::memory_order_relaxed); }

int workerCount(uint64_t pixels) {
    return std::min({pieceCount(pixels), availableCpus(), workerLimit.load(std::memory_order_relaxed)});
}

void runWorkers(int count, const std::function<void(int)>& task) {
    assert(count >= 1);
    std::vector<Job> jobs(static_cast<size_t>(count));
    std::vector<pthread_t> threads(static_cast<size_t>(count));
    std::vector<bool> started(static_cast<size_t>(count), false);
    pthread_attr_t attr;
    const bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr)
        pthread_attr_setstacksize(&attr, kStackBytes);
    for (int i = 0; i < count; ++i) {
        jobs[size_t(i)] = Job{&task, i, nullptr};
        if (i == 0)
            continue;
        started[size_t(i)] =
            pthread_create(&threads[size_t(i)], haveAttr ? &attr : nullptr, runJob, &jobs[size_t(i)]) == 0;
    }
    if (haveAttr)
        pthread_attr_destroy(&attr);
    runTask(jobs[0]);
    for (int i = 1; i < count; ++i) {
        if (started[size_t(i)])
            pthread_join(threads[size_t(i)], nullptr);
        else
            runTask(jobs[size_t(i)]);
    }
    for (const Job& job : jobs)
        if (job.error)
            std::rethrow_exception(job.error);
}

} // namespace blockfit
