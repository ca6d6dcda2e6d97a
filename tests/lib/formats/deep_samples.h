#pragma once
// 16-bit samples as RGBA words: those of a loaded bitmap, and those
// ImageMagick decodes from a file, for the readers and writers that keep
// 16-bit depth.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "tests/lib/formats/format_oracle.h"

namespace deeptest {

typedef std::vector<uint16_t> Words;

// Red, green, blue, alpha of a 16-bit grey, RGB or RGBA bitmap (either
// colour order); grey repeats in the three colours, alpha is full where the
// bitmap has none. Empty for any other bitmap.
inline Words rgbaOf(const BitmapRecord& bm) {
    Words out;
    if (bm.bitsPerComponent != 16 || !bm.pixels) return out;
    const int n = bm.components;
    const bool bgr = bm.pixelType == kPixBgr || bm.pixelType == kPixBgra;
    if (!(n == 1 && bm.pixelType == kPixGrey) && n != 3 && n != 4) return out;
    out.reserve(size_t(bm.width) * bm.height * 4);
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* row = bitmapRow(&bm, y);
        for (int32_t x = 0; x < bm.width; ++x) {
            uint16_t s[4] = {0, 0, 0, 65535};
            std::memcpy(s, row + size_t(x) * 2 * n, size_t(2 * n));
            if (n == 1) s[1] = s[2] = s[0], s[3] = 65535;
            if (n == 3) s[3] = 65535;
            if (bgr) std::swap(s[0], s[2]);
            out.insert(out.end(), s, s + 4);
        }
    }
    return out;
}

// ImageMagick's first picture of `file` as RGBA words; empty when it cannot
// decode it or its size is not width x height.
inline Words magickRgba(const std::string& file, int width, int height) {
    const std::string raw = oracle::tempPath("deep.rgba");
    Words out;
    if (oracle::run({"convert", file + "[0]", "-depth", "16", "-endian", "MSB", "rgba:-"}, raw)) {
        const fmtest::Bytes b = fmtest::readFile(raw);
        if (b.size() == size_t(width) * height * 8) {
            out.resize(b.size() / 2);
            for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
        }
    }
    std::remove(raw.c_str());
    return out;
}

// The largest difference of two word lists of the same length, or 65536.
inline int largestDifference(const Words& a, const Words& b) {
    if (a.size() != b.size() || a.empty()) return 65536;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Colour that changes along both sides in steps finer than 8 bits can hold.
inline std::vector<std::string> magickPicture(int width, int height) {
    return {"-size", std::to_string(width) + "x" + std::to_string(height), "xc:", "-channel", "R", "-fx", "i/w",
            "-channel", "G", "-fx", "j/h", "-channel", "B", "-fx", "(i*j)/(w*h)", "+channel"};
}

}  // namespace deeptest
