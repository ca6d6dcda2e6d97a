// Window filters and the stack blur on a 24-megapixel RGB image, on one
// thread and on all threads.
#include <benchmark/benchmark.h>
#include <thread>

#include <cstring>

#include "bench/bench_ops_run.h"
#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "lib/ops/blur.h"
#include "lib/ops/rank.h"
#include "lib/ops/stackblur.h"

namespace {

const BitmapRecord& photo() {
    static BitmapRecord bm = [] {
        BitmapRecord b{};
        bitmapAllocate(&b, kPixRgb, 4, 6000, 4000);
        // A fixed start value gives the same grain in every run, so times from separate runs can
        // be compared.
        uint32_t seed = 12345;
        for (int32_t y = 0; y < b.height; ++y) {
            uint8_t* row = bitmapRow(&b, y);
            // p counts bytes, so p / 3 is the column and p % 3 the channel. At p = 301, y = 200
            // the value is 300 / 40 = 7, plus grain of 0 to 15, plus 30. The last pixel can reach
            // 249 + 15 + 60 = 324, which the cast wraps to 68.
            for (int32_t p = 0; p < b.width * 3; ++p) {
                // Unsigned arithmetic wraps by definition here. The grain comes from bits 16 to 19
                // because the lowest bits of such a generator repeat after a few steps.
                seed = seed * 1103515245u + 12345u;
                // Gradients with some grain, like a photograph.
                row[p] = uint8_t((p / 3 + y) / 40 + ((seed >> 16) & 15) + (p % 3) * 30);
            }
        }
        return b;
    }();
    return bm;
}

template <typename Op>
void run(benchmark::State& state, Op op) {
    runOperation(state, photo(), op);
}

void BM_Gaussian25(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return filterGaussian(a, b, nullptr, 25); });
}
void BM_Median15(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return filterMedianBox(a, b, nullptr, 15); });
}
void BM_StackBlur50(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return filterStackBlur(a, b, 50); });
}
void BM_UnsharpMask(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return filterUnsharpMask(a, b, nullptr, 5, 1.5, 4); });
}

// Argument: thread count, 0 for all processors.
BENCHMARK(BM_Gaussian25)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Median15)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// With two iterations the reported time is the mean of both.
BENCHMARK(BM_StackBlur50)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_UnsharpMask)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
