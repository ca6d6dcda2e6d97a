// Resize speed on a 24-megapixel RGB image: to a quarter and to 1920x1280,
// area-weighted bilinear and Lanczos, at one thread and at all threads.
// bench/README.md says how to compare with libvips on the same pixels.
#include <benchmark/benchmark.h>

#include <thread>

#include "lib/core/bitmap.h"
#include "lib/core/resize.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// The same formula as bench/make_bench_image.py, so libvips sees these pixels.
const BitmapRecord& sourceImage() {
    static BitmapRecord bm = [] {
        BitmapRecord b;
        bitmapAllocate(&b, kPixRgb, 1, kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* p = bitmapRow(&b, y);
            for (int32_t x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) *p++ = uint8_t((x * 7 + y * 13 + c * 50 + ((x * y) >> 5)) & 255);
        }
        return b;
    }();
    return bm;
}

// Args: target width, height, mode, threads (0: all).
void BM_Resize(benchmark::State& state) {
    const BitmapRecord& src = sourceImage();
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const ResizeMode mode = ResizeMode(state.range(2));
    const int threads = state.range(3) ? int(state.range(3)) : int(std::thread::hardware_concurrency());
    librarySetThreads(threads);
    for (auto _ : state) {
        BitmapRecord out;
        if (bitmapResize(const_cast<BitmapRecord*>(&src), &out, w, h, mode)) state.SkipWithError("resize failed");
        bitmapFree(&out);
    }
    librarySetThreads(0);
    state.SetLabel(std::string(mode == kResizeLanczos ? "lanczos" : "bilinear") + " threads=" +
                   std::to_string(threads));
}

void targets(benchmark::internal::Benchmark* b) {
    for (int mode : {int(kResizeBilinear), int(kResizeLanczos)})
        for (int threads : {1, 0}) {
            b->Args({kWidth / 4, kHeight / 4, mode, threads});
            b->Args({1920, 1280, mode, threads});
        }
}

}  // namespace

BENCHMARK(BM_Resize)->Apply(targets)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
