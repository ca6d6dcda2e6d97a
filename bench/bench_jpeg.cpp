// JPEG decode and encode of a 24-megapixel picture: the library's load and
// save next to libjpeg-turbo called directly with the same settings.
// Also a one-shot mode for hyperfine next to djpeg and cjpeg:
//   bench_jpeg --decode in.jpg          load into a bitmap
//   bench_jpeg --encode in.ppm out.jpg  quality 75, 4:2:0, like cjpeg's defaults
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::string tempPath(const char* suffix) {
    char base[kTempNameSize];
    tempFileName(base);
    fileDelete(base);
    return std::string(base) + suffix;
}

void fillPicture(BitmapRecord* bm) {
    bitmapAllocate(bm, kPixRgb, 1, kWidth, kHeight);
    unsigned s = 7;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < kWidth; ++x) {
            s = s * 1103515245u + 12345u;
            // Photo-like entropy: smooth gradients under grain.
            const int n = int((s >> 16) & 31);
            row[x * 3] = uint8_t((x / 24 + n) & 255);
            row[x * 3 + 1] = uint8_t((y / 16 + (x ^ y) / 64) & 255);
            row[x * 3 + 2] = uint8_t(((x + y) / 32 + n * 3) & 255);
        }
    }
}

SaveParams cjpegLikeParams() {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("jpeg"));
    p.quality = 75;
    return p;
}

struct Fixture {
    BitmapRecord picture{};
    std::string jpeg, out;
    Fixture() {
        libraryInit(0, nullptr, 0);
        fillPicture(&picture);
        jpeg = tempPath(".jpg");
        out = tempPath(".jpg");
        SaveParams p = cjpegLikeParams();
        imageSave(jpeg.c_str(), &picture, &p);
    }
    ~Fixture() {
        fileDelete(jpeg.c_str());
        fileDelete(out.c_str());
        bitmapFree(&picture);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// libjpeg-turbo alone with its stdio source: into one reused row, or into a
// whole-image buffer as any decoder that returns a picture must.
void decodeDirect(const std::string& path, bool wholeImage, std::vector<uint8_t>* row) {
    FILE* in = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, in);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    const size_t stride = size_t(c.output_width) * 3;
    uint8_t* image = wholeImage ? static_cast<uint8_t*>(std::malloc(stride * c.output_height)) : nullptr;
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = image ? image + stride * c.output_scanline : row->data();
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(in);
    benchmark::DoNotOptimize(image);
    std::free(image);
}

void BM_DecodeLibjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (auto _ : state) decodeDirect(f.jpeg, false, &row);
}

void BM_DecodeLibjpegImage(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) decodeDirect(f.jpeg, true, nullptr);
}

void BM_DecodeLoad(benchmark::State& state) {
    Fixture& f = fixture();
    LoadParams p;
    loadParamsInit(&p);
    p.channelOrder = 0;
    for (auto _ : state) {
        BitmapRecord bm{};
        const ImageResult r = imageLoad(f.jpeg.c_str(), &bm, &p, nullptr);
        if (r) state.SkipWithError("load failed");
        bitmapFree(&bm);
    }
}

void BM_EncodeLibjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        FILE* out = std::fopen(f.out.c_str(), "wb");
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, out);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 75, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW r = bitmapRow(&f.picture, int32_t(c.next_scanline));
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(out);
    }
}

void BM_EncodeSave(benchmark::State& state) {
    Fixture& f = fixture();
    SaveParams p = cjpegLikeParams();
    for (auto _ : state)
        if (imageSave(f.out.c_str(), &f.picture, &p)) state.SkipWithError("save failed");
}

BENCHMARK(BM_DecodeLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLibjpegImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// A binary PPM (maxval 255) into an RGB bitmap; false on anything else.
bool readPpm(const char* path, BitmapRecord* bm) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int w = 0, h = 0, maxval = 0;
    const bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
                    std::fgetc(f) != EOF && bitmapAllocate(bm, kPixRgb, 1, w, h) == kImageOk;
    bool read = ok;
    for (int y = 0; read && y < h; ++y) read = std::fread(bitmapRow(bm, y), 3, size_t(w), f) == size_t(w);
    std::fclose(f);
    return read;
}

int oneShot(int argc, char** argv) {
    libraryInit(0, nullptr, 0);
    int rc = 2;
    if (std::strcmp(argv[1], "--decode") == 0 && argc == 3) {
        LoadParams p;
        loadParamsInit(&p);
        p.channelOrder = 0;
        BitmapRecord bm{};
        rc = imageLoad(argv[2], &bm, &p, nullptr) ? 1 : 0;
        bitmapFree(&bm);
    } else if (std::strcmp(argv[1], "--encode") == 0 && argc == 4) {
        BitmapRecord bm{};
        SaveParams p = cjpegLikeParams();
        rc = readPpm(argv[2], &bm) && imageSave(argv[3], &bm, &p) == 0 ? 0 : 1;
        bitmapFree(&bm);
    }
    libraryExit();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--decode") == 0 || std::strcmp(argv[1], "--encode") == 0))
        return oneShot(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
