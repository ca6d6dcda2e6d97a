// TIFF speed: a 50-megapixel LZW RGB image and a 300-page Group 4 fax,
// loaded through the library, and a grainy 24-megapixel picture saved with
// the strip codings, on one thread and on all. Inputs come from
// bench/make_tiff_bench.sh (folder in BRIMSEL_TIFF_BENCH, default
// /tmp/brimsel-bench-tiff).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "lib/core/threads.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

std::string input(const char* name) {
    const char* dir = std::getenv("BRIMSEL_TIFF_BENCH");
    return std::string(dir ? dir : "/tmp/brimsel-bench-tiff") + "/" + name;
}

ImageResult loadPage(const std::string& path, int page, int32_t* pages) {
    LoadParams p;
    loadParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("tiff"));
    p.page = page;
    BitmapRecord bm;
    std::memset(&bm, 0, sizeof bm);
    ImageInfoRecord info;
    std::memset(&info, 0, sizeof info);
    const ImageResult r = imageLoad(path.c_str(), &bm, &p, &info);
    if (pages) *pages = info.imageCount;
    bitmapFree(&bm);
    infoFree(&info);
    return r;
}

void BM_Lzw50Mp(benchmark::State& state) {
    const std::string path = input("big_lzw.tif");
    for (auto _ : state) {
        if (loadPage(path, 0, nullptr) != kImageOk) {
            state.SkipWithError("big_lzw.tif missing or unreadable (run bench/make_tiff_bench.sh)");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 50000000LL);
}

void BM_G4Fax300Pages(benchmark::State& state) {
    const std::string path = input("fax300.tif");
    for (auto _ : state) {
        int32_t pages = 0;
        if (loadPage(path, 0, &pages) != kImageOk || pages != 300) {
            state.SkipWithError("fax300.tif missing or unreadable (run bench/make_tiff_bench.sh)");
            return;
        }
        for (int i = 1; i < pages; ++i) benchmark::DoNotOptimize(loadPage(path, i, nullptr));
    }
}

// The picture to save, loaded once.
const BitmapRecord* photo() {
    static BitmapRecord bm;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::memset(&bm, 0, sizeof bm);
        LoadParams p;
        loadParamsInit(&p);
        if (imageLoad(input("photo_raw.tif").c_str(), &bm, &p, nullptr) != kImageOk) bitmapFree(&bm);
    }
    return bm.pixels ? &bm : nullptr;
}

// Arguments: the TIFF compression option (1 PackBits, 3 LZW with predictor,
// 4 Deflate) and the threads (0: all).
void BM_Save24Mp(benchmark::State& state) {
    const BitmapRecord* bm = photo();
    if (!bm) {
        state.SkipWithError("photo_raw.tif missing (run bench/make_tiff_bench.sh)");
        return;
    }
    librarySetThreads(int(state.range(1)));
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("tiff"));
    p.compression = int16_t(state.range(0));
    const std::string out = input("saved.tif");
    for (auto _ : state) {
        if (imageSave(out.c_str(), const_cast<BitmapRecord*>(bm), &p) != kImageOk) {
            state.SkipWithError("save failed");
            break;
        }
    }
    librarySetThreads(0);
    state.SetItemsProcessed(state.iterations() * int64_t(bm->width) * bm->height);
}

}  // namespace

BENCHMARK(BM_Save24Mp)
    ->ArgsProduct({{1, 3, 4}, {1, 0}})
    ->ArgNames({"option", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_Lzw50Mp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_G4Fax300Pages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    libraryInit(0, nullptr, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    libraryExit();
    return 0;
}
