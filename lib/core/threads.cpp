#include "lib/core/threads.h"

#include <omp.h>

#include <atomic>

namespace {

std::atomic<int> gThreads{0};

}  // namespace

int libraryMaxThreads() {
    const int n = gThreads.load(std::memory_order_relaxed);
    return n > 0 ? n : omp_get_max_threads();
}

void librarySetThreads(int count) { gThreads.store(count > 0 ? count : 0, std::memory_order_relaxed); }

int libraryThreadNumber() { return omp_get_thread_num(); }
