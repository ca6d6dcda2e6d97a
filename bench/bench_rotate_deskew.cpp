// Smooth rotation by shears and automatic deskew on a 24-megapixel RGB image,
// at one thread and at all threads, with ImageMagick's -rotate and -deskew on
// the same pixels in the same run (its figures include reading the PPM; the
// "read only" case gives that share).
#include <benchmark/benchmark.h>

#include <thread>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "lib/ops/deskew.h"
#include "lib/ops/shear.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// Text-like bars on white with a drift of 1 row in 40 pixels, so the deskew
// has a real angle to find.
const BitmapRecord& sourceImage() {
    static BitmapRecord bm = [] {
        BitmapRecord b;
        bitmapAllocate(&b, kPixRgb, 1, kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* p = bitmapRow(&b, y);
            for (int32_t x = 0; x < kWidth; ++x) {
                const int32_t line = (y + x / 40) % 48;
                const uint8_t v = line < 12 && (x / 9) % 7 != 0 ? uint8_t(20 + (x & 31)) : uint8_t(240 - (y & 15));
                *p++ = v, *p++ = v, *p++ = uint8_t(v ^ (x & 7));
            }
        }
        return b;
    }();
    return bm;
}

const std::string& ppmPath() {
    static std::string path = [] {
        const std::string p = "/tmp/brimsel_bench_rotate_" + std::to_string(getpid()) + ".ppm";
        const BitmapRecord& b = sourceImage();
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y) std::fwrite(bitmapRow(&b, y), 1, size_t(kWidth) * 3, f);
        std::fclose(f);
        return p;
    }();
    return path;
}

int threadsOf(const benchmark::State& state) { return state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency()); }

void BM_RotateSmooth(benchmark::State& state) {
    const int threads = threadsOf(state);
    librarySetThreads(threads);
    for (auto _ : state) {
        BitmapRecord out;
        if (transformRotateSmooth(const_cast<BitmapRecord*>(&sourceImage()), &out, 7.5, nullptr))
            state.SkipWithError("rotation failed");
        bitmapFree(&out);
    }
    librarySetThreads(0);
    state.SetLabel("threads=" + std::to_string(threads));
}

void BM_AutoDeskew(benchmark::State& state) {
    const int threads = threadsOf(state);
    librarySetThreads(threads);
    for (auto _ : state) {
        BitmapRecord out;
        if (transformAutoDeskew(const_cast<BitmapRecord*>(&sourceImage()), &out, 0.4, 1, nullptr))
            state.SkipWithError("deskew failed");
        bitmapFree(&out);
    }
    librarySetThreads(0);
    state.SetLabel("threads=" + std::to_string(threads));
}

// Arg 0: read only, 1: -rotate 7.5, 2: -deskew 40%; arg 1: threads (0: all).
void BM_ImageMagick(benchmark::State& state) {
    if (access("/usr/bin/convert", X_OK) != 0 || ppmPath().empty()) {
        state.SkipWithError("ImageMagick convert missing");
        return;
    }
    static const char* ops[] = {"", "-rotate 7.5", "-deskew 40%"};
    static const char* names[] = {"read only", "rotate", "deskew"};
    const int threads = state.range(1) ? int(state.range(1)) : int(std::thread::hardware_concurrency());
    const std::string cmd = "/usr/bin/convert -limit thread " + std::to_string(threads) + " " + ppmPath() + " " +
                            ops[state.range(0)] + " null: 2>/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
    state.SetLabel(std::string("ImageMagick ") + names[state.range(0)] + " threads=" + std::to_string(threads));
}

}  // namespace

BENCHMARK(BM_RotateSmooth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoDeskew)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageMagick)
    ->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({0, 0})->Args({1, 0})->Args({2, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
