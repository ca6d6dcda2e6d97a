// Oil paint and crystallize on a 12-megapixel RGB image, on one thread and on
// all threads. bench/compare_effects.sh times ImageMagick on the same pixels.
#include <benchmark/benchmark.h>
#include <thread>

#include "bench/bench_ops_run.h"
#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "lib/ops/crystallize.h"
#include "lib/ops/oilpaint.h"

namespace {

// The pixels of bench/make_effects_image.py: gradients with grain.
const BitmapRecord& photo() {
    // Built on the first call and then kept, so the benchmarks share one set of pixels.
    static BitmapRecord bm = [] {
        BitmapRecord b{};
        bitmapAllocate(&b, kPixRgb, 4, 4000, 3000);
        for (int32_t y = 0; y < b.height; ++y) {
            uint8_t* row = bitmapRow(&b, y);
            // The sum keeps only its low 8 bits, so the gradients wrap from 255 to 0. At x = 100,
            // y = 10, c = 1 it is 700 + 130 + 50 + 31 = 911, stored as 143.
            for (int32_t x = 0; x < b.width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = uint8_t((x * 7 + y * 13 + c * 50 + ((int64_t(x) * y) >> 5)) & 255);
        }
        return b;
    }();
    return bm;
}

template <typename Op>
void run(benchmark::State& state, Op op) {
    // photo() is evaluated before runOperation is entered, so filling the image stays out of the
    // first benchmark's timed loop.
    runOperation(state, photo(), op);
}

void BM_OilPaint3(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return effectOilPaint(a, b, nullptr, 3); });
}
void BM_OilPaint2_3(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return effectOilPaint2(a, b, nullptr, 3); });
}
void BM_CrystallizeRandomGrid(benchmark::State& s) {
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return effectCrystallizeSeeded(a, b, 0, 20, 0.5, 0.3, 0, 1); });
}
void BM_CrystallizeHexagonal(benchmark::State& s) {
    // Only the third and seventh arguments differ from the random grid run.
    run(s, [](BitmapRecord* a, BitmapRecord* b) { return effectCrystallizeSeeded(a, b, 2, 20, 0.5, 0.3, 1, 1); });
}

// Argument: thread count, 0 for all processors.
BENCHMARK(BM_OilPaint3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Real time matters for the run on all processors: by default the library goes by the main
// thread's CPU time, which misses work done on other threads.
BENCHMARK(BM_OilPaint2_3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CrystallizeRandomGrid)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CrystallizeHexagonal)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
