// AVIF and JPEG XL encoding through the libraries, for comparison with
// avifenc and cjxl at the same settings (bench/compare_media.sh).
//   bench_media --avif in.ppm out.avif   speed 6, quality 80 (quantizer 13), 4:4:4
//   bench_media --jxl in.ppm out.jxl     effort 7, quality 90 (distance 1.0)
// Without those arguments it runs both encoders on a 2000 x 1500 image in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

SaveParams paramsFor(bool avif) {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName(avif ? "avif" : "jpegxl"));
    p.quality = avif ? 80 : 90;
    p.heif.chroma = ChromaSubsampling::Yuv444;
    p.heif.speed = 6;
    p.jpegXlEffort = 7;
    return p;
}

void makeImage(BitmapRecord* bm, int w, int h) {
    bitmapAllocate(bm, kPixRgb, 4, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t((x * 7 + y * 13 + c * 50 + ((x * y) >> 5)) & 255);
    }
}

void encode(benchmark::State& state, bool avif) {
    libraryInit(1, nullptr, 0);
    BitmapRecord bm{};
    makeImage(&bm, 2000, 1500);
    const SaveParams p = paramsFor(avif);
    const std::string out = std::string("/tmp/bench_media.") + (avif ? "avif" : "jxl");
    for (auto _ : state)
        if (p.formatIndex < 0 || imageSave(out.c_str(), &bm, &p) != kImageOk) state.SkipWithError("encoding failed");
    std::remove(out.c_str());
    bitmapFree(&bm);
    libraryExit();
}

void BM_AvifEncode(benchmark::State& state) { encode(state, true); }
void BM_JxlEncode(benchmark::State& state) { encode(state, false); }
BENCHMARK(BM_AvifEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JxlEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

int oneShot(char** argv) {
    libraryInit(1, nullptr, 0);
    BitmapRecord bm{};
    LoadParams lp;
    loadParamsInit(&lp);
    int rc = imageLoad(argv[2], &bm, &lp, nullptr) ? 1 : 0;
    if (rc == 0) {
        const SaveParams p = paramsFor(std::strcmp(argv[1], "--avif") == 0);
        rc = p.formatIndex >= 0 && imageSave(argv[3], &bm, &p) == kImageOk ? 0 : 1;
    }
    bitmapFree(&bm);
    libraryExit();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "--avif") == 0 || std::strcmp(argv[1], "--jxl") == 0))
        return oneShot(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
