// Colour reduction of a 24-megapixel picture and a free-angle rotation.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/ops/convert.h"
#include "lib/ops/transform.h"

extern char** environ;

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

// ImageMagick on the same picture, for comparison in the same run. Its
// times include reading and writing a PPM file (about 70 MB each way).
std::string picturePpm() {
    static std::string path;
    if (!path.empty()) return path;
    path = "/tmp/bench_ops_base_" + std::to_string(getpid()) + ".ppm";
    const BitmapRecord& bm = picture();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path = std::string();
    std::fprintf(f, "P6\n%d %d\n255\n", bm.width, bm.height);
    for (int32_t y = 0; y < bm.height; ++y) std::fwrite(bitmapRow(&bm, y), 1, size_t(bm.width) * 3, f);
    std::fclose(f);
    return path;
}

bool runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void referenceConvert(benchmark::State& state, std::vector<std::string> options) {
    const std::string in = picturePpm(), out = in + ".out.ppm";
    if (in.empty() || (access("/usr/local/bin/convert", X_OK) != 0 && access("/usr/bin/convert", X_OK) != 0)) {
        state.SkipWithError("ImageMagick convert missing");
        return;
    }
    std::vector<std::string> args = {"convert", in};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    for (auto _ : state)
        if (!runTool(args)) state.SkipWithError("convert failed");
    std::remove(out.c_str());
}

void BM_Reference_OrderedCube(benchmark::State& state) { referenceConvert(state, {"-ordered-dither", "o8x8,8,8,4"}); }
void BM_Reference_Colors256FloydSteinberg(benchmark::State& state) {
    referenceConvert(state, {"-dither", "FloydSteinberg", "-colors", "256"});
}
void BM_Reference_Rotate17(benchmark::State& state) {
    referenceConvert(state, {"-background", "white", "-rotate", "17"});
}

BENCHMARK(BM_Palette256Ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette256FloydSteinberg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate17Degrees)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_OrderedCube)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Reference_Colors256FloydSteinberg)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Reference_Rotate17)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
