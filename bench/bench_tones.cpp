// Tone tables on a 24-megapixel picture (6000 x 4000), in place, with one
// thread and with all of them.
#include <benchmark/benchmark.h>
#include <thread>

#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/tones.h"

namespace {

// Holds one 4-byte aligned picture for the life of a benchmark and frees its pixels at the end.
// When the allocation fails, width and height stay 0, so the item counts come to 0.
struct Picture {
    BitmapRecord bm;
    explicit Picture(uint16_t type) {
        std::memset(&bm, 0, sizeof bm);
        if (bitmapAllocate(&bm, type, 4, 6000, 4000) != kImageOk) return;
        uint32_t s = 7;
        for (int32_t y = 0; y < bm.height; ++y) {
            uint8_t* row = bitmapRow(&bm, y);
            // The fixed seed gives the same bytes on each run. The top byte is taken because the
            // low bits of such a generator repeat after short periods.
            for (int32_t i = 0; i < bm.bytesPerLine; ++i) row[i] = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        }
    }
    ~Picture() { bitmapFree(&bm); }
};

void setThreads(benchmark::State& state) {
    librarySetThreads(state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency()));
}

// Arguments: thread count (0 for all), pixel type.
void BM_OneTable(benchmark::State& state) {
    setThreads(state);
    Picture pic(uint16_t(state.range(1)));
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    // The table inverts, so a second pass restores the first values: 10 becomes 245, then 10
    // again. Repeated passes in place therefore don't drift towards a flat picture.
    for (auto _ : state) lutApplyToRect(&pic.bm, nullptr, nullptr, table);
    state.SetItemsProcessed(state.iterations() * int64_t(pic.bm.width) * pic.bm.height);
}

void BM_TablePerByteRgba(benchmark::State& state) {
    setThreads(state);
    Picture pic(kPixRgba);
    uint8_t tables[1024];
    // Four inverting tables of 256 entries lie back to back: entry 255 is 0 and entry 256 starts
    // again at 255.
    for (int i = 0; i < 1024; ++i) tables[i] = uint8_t(255 - i % 256);
    for (auto _ : state) lutApplyRgbToRect(&pic.bm, nullptr, nullptr, tables);
    state.SetItemsProcessed(state.iterations() * int64_t(pic.bm.width) * pic.bm.height);
}

void BM_GammaIntoNewRecord(benchmark::State& state) {
    setThreads(state);
    Picture pic(kPixRgb);
    for (auto _ : state) {
        BitmapRecord dst;
        // Zeroed so that bitmapFree meets null pointers if the call fails before filling the
        // record.
        std::memset(&dst, 0, sizeof dst);
        adjustGamma(&pic.bm, &dst, nullptr, 2.2);
        bitmapFree(&dst);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pic.bm.width) * pic.bm.height);
}

void BM_Colorize(benchmark::State& state) {
    setThreads(state);
    Picture pic(kPixBgr);
    for (auto _ : state) adjustColorize(&pic.bm, nullptr, nullptr, 30, 0, 50);
    state.SetItemsProcessed(state.iterations() * int64_t(pic.bm.width) * pic.bm.height);
}

}  // namespace

// The product gives four runs, two thread counts by two pixel types. Real time is measured because
// CPU time would by default cover just the main thread and miss the work of the others.
BENCHMARK(BM_OneTable)
    ->ArgsProduct({{1, 0}, {kPixRgb, kPixRgba}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TablePerByteRgba)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GammaIntoNewRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Colorize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
