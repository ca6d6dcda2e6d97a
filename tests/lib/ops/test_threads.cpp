#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <thread>

#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "lib/ops/tones.h"
#include "ops_test_util.h"

namespace {

// Threads of this process. OpenMP keeps the team threads a thread started
// until that thread ends, so a count taken inside a worker after an operation
// shows how many threads the operation ran on.
int processThreads() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Threads an in-place gamma change started, run in a fresh worker thread whose
// own OpenMP setting asks for many.
int threadsStartedInWorker() {
    int started = -1;
    std::thread worker([&] {
        omp_set_num_threads(6);
        BitmapRecord bm = opstest::makeRandom(kPixRgb, 256, 256, 3);
        const int before = processThreads();
        EXPECT_EQ(kImageOk, adjustGamma(&bm, nullptr, nullptr, 1.8));
        started = processThreads() - before;
        bitmapFree(&bm);
    });
    worker.join();
    return started;
}

TEST(Threads, LibraryCountHoldsInOtherThreads) {
    librarySetThreads(1);
    EXPECT_EQ(1, libraryMaxThreads());
    EXPECT_EQ(0, threadsStartedInWorker());

    // The count taken is a real one: three threads for the same loop start two.
    librarySetThreads(3);
    EXPECT_EQ(2, threadsStartedInWorker());
    librarySetThreads(0);
}

}  // namespace
