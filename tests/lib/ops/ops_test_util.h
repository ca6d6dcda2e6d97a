#pragma once
// Small helpers shared by the operation tests: bitmaps from byte tables,
// comparisons, and running the outside reference tools on raw files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "tests/lib/ops/pnm_oracle.h"

namespace opstest {

inline BitmapRecord make(uint16_t type, int32_t w, int32_t h, int alignment = 4) {
    BitmapRecord bm{};
    EXPECT_EQ(kImageOk, bitmapAllocate(&bm, type, alignment, w, h));
    return bm;
}

// Fills every pixel byte (padding excluded) from a generator of (x, y, byte).
template <typename F>
void fill(BitmapRecord* bm, F f) {
    for (int32_t y = 0; y < bm->height; ++y)
        for (int32_t p = 0; p < bm->width * bm->bytesPerPixel; ++p) bitmapRow(bm, y)[p] = uint8_t(f(p / bm->bytesPerPixel, y, p % bm->bytesPerPixel));
}

inline BitmapRecord makeRandom(uint16_t type, int32_t w, int32_t h, unsigned seed) {
    BitmapRecord bm = make(type, w, h);
    std::mt19937 rng(seed);
    // Smooth areas, steps and noise, so filters see flat, edge and busy parts.
    fill(&bm, [&](int x, int y, int c) {
        const int base = (x * 7 + y * 3 + c * 50) % 256;
        const int r = int(rng() % 256);
        return (x / 8 + y / 8) % 3 == 0 ? base : ((x / 8 + y / 8) % 3 == 1 ? 100 + c : r);
    });
    return bm;
}

inline uint8_t at(const BitmapRecord& bm, int32_t x, int32_t y, int c = 0) {
    return bitmapRow(&bm, y)[x * bm.bytesPerPixel + c];
}
inline void set(BitmapRecord& bm, int32_t x, int32_t y, int c, uint8_t v) { bitmapRow(&bm, y)[x * bm.bytesPerPixel + c] = v; }

// Pixel bytes in picture order (top row first), no padding.
inline std::vector<uint8_t> pictureBytes(const BitmapRecord& bm) {
    std::vector<uint8_t> v;
    const size_t rowBytes = size_t(bm.width) * bm.bytesPerPixel;
    for (int32_t y = 0; y < bm.height; ++y) {
        const int32_t s = (bm.flags & kBitmapBottomUp) ? bm.height - 1 - y : y;
        v.insert(v.end(), bitmapRow(&bm, s), bitmapRow(&bm, s) + rowBytes);
    }
    return v;
}
inline std::vector<uint8_t> storageBytes(const BitmapRecord& bm) {
    std::vector<uint8_t> v;
    const size_t rowBytes = size_t(bm.width) * bm.bytesPerPixel;
    for (int32_t y = 0; y < bm.height; ++y) v.insert(v.end(), bitmapRow(&bm, y), bitmapRow(&bm, y) + rowBytes);
    return v;
}

inline BitmapRecord copyOf(const BitmapRecord& src) {
    BitmapRecord bm = make(src.pixelType, src.width, src.height, src.rowAlignment);
    for (int32_t y = 0; y < src.height; ++y) std::memcpy(bitmapRow(&bm, y), bitmapRow(&src, y), size_t(src.bytesPerLine));
    if (src.palette && bm.palette) std::memcpy(bm.palette, src.palette, kPaletteBytes);
    bm.colorsUsed = src.colorsUsed;
    bm.transparentIndex = src.transparentIndex;
    bm.flags = src.flags;
    return bm;
}

// Runs op with 1 thread and with several; both results must match byte for byte.
template <typename Op>
void expectThreadIndependent(const BitmapRecord& src, Op op) {
    BitmapRecord a = copyOf(src), b = copyOf(src);
    librarySetThreads(1);
    ASSERT_EQ(0, op(&a));
    librarySetThreads(7);
    ASSERT_EQ(0, op(&b));
    librarySetThreads(0);
    EXPECT_EQ(storageBytes(a), storageBytes(b));
    bitmapFree(&a);
    bitmapFree(&b);
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/brimsel-ops-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const char* name) const { return path + "/" + name; }
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& data, const std::string& header = "") {
    std::ofstream f(path, std::ios::binary);
    f << header;
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A PAM file of the picture's bytes; 3 or 4 channels in RGB(A) order, or grey.
inline void writePam(const std::string& path, int32_t w, int32_t h, int channels, const std::vector<uint8_t>& data) {
    const char* tuple = channels == 1 ? "GRAYSCALE" : (channels == 3 ? "RGB" : "RGB_ALPHA");
    const std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                               std::to_string(channels) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
    writeBytes(path, data, header);
}

inline const char* kConvert = "/usr/bin/convert";
inline bool haveConvert() { return access(kConvert, X_OK) == 0; }

// A python3 that has scipy (the system one first: a user's may lack it).
inline const char* python() {
    static const char* found = [] {
        for (const char* p : {"/usr/bin/python3", "python3"})
            if (oracle::run({p, "-c", "import scipy.ndimage, numpy"}, "/dev/null")) return p;
        return static_cast<const char*>(nullptr);
    }();
    return found;
}

}  // namespace opstest

#define SKIP_WITHOUT_CONVERT() \
    if (!opstest::haveConvert()) GTEST_SKIP() << "ImageMagick convert missing"
#define SKIP_WITHOUT_SCIPY() \
    if (!opstest::python()) GTEST_SKIP() << "python3 with scipy missing"
