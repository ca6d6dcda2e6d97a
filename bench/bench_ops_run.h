#pragma once
// One timed run of an operation from a source picture into a fresh result,
// at the thread count given as the benchmark's argument (0: all processors).
#include <benchmark/benchmark.h>
#include <thread>

#include "lib/core/bitmap.h"
#include "lib/core/threads.h"

template <typename Op>
void runOperation(benchmark::State& state, const BitmapRecord& picture, Op op) {
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    librarySetThreads(threads);
    BitmapRecord src = picture;
    for (auto _ : state) {
        BitmapRecord out{};
        if (op(&src, &out) != 0) state.SkipWithError("operation failed");
        bitmapFree(&out);
    }
    librarySetThreads(0);
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * int64_t(src.width) * src.height);
}
