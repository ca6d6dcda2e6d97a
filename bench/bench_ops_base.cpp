// Colour reduction of a 24-megapixel picture and a free-angle rotation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/ops/convert.h"
#include "lib/ops/transform.h"

namespace {

// 6000 x 4000 RGB with smooth gradients and fine texture, like a photo.
BitmapRecord makePicture() {
    BitmapRecord bm;
    bitmapAllocate(&bm, kPixRgb, 4, 6000, 4000);
    for (int32_t y = 0; y < bm.height; ++y) {
        uint8_t* p = bitmapRow(&bm, y);
        for (int32_t x = 0; x < bm.width; ++x, p += 3) {
            p[0] = uint8_t(x * 255 / 5999);
            p[1] = uint8_t(128 + 127 * std::sin(x * 0.003 + y * 0.002));
            p[2] = uint8_t((y * 255 / 3999) ^ ((x * 7 + y * 3) & 15));
        }
    }
    return bm;
}

const BitmapRecord& picture() {
    static BitmapRecord bm = makePicture();
    return bm;
}

void convertTo256(benchmark::State& state, uint16_t dither) {
    BitmapRecord src = picture();  // read only: results go to a destination
    for (auto _ : state) {
        BitmapRecord out;
        std::memset(&out, 0, sizeof out);
        if (convertBitmapType(&src, &out, kTargetPalette256, dither) != kImageOk) state.SkipWithError("conversion failed");
        bitmapFree(&out);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.width) * src.height);
}

void BM_Palette256Ordered(benchmark::State& state) { convertTo256(state, kDitherOrdered); }
void BM_Palette256FloydSteinberg(benchmark::State& state) { convertTo256(state, kDitherFloydSteinberg); }

void BM_Rotate17Degrees(benchmark::State& state) {
    BitmapRecord src = picture();
    const uint8_t white[3] = {255, 255, 255};
    for (auto _ : state) {
        BitmapRecord out;
        std::memset(&out, 0, sizeof out);
        if (transformRotate(&src, &out, 17, white, nullptr, nullptr) != kImageOk) state.SkipWithError("rotation failed");
        bitmapFree(&out);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.width) * src.height);
}

BENCHMARK(BM_Palette256Ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette256FloydSteinberg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate17Degrees)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
