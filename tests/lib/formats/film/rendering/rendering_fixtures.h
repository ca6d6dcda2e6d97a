#pragma once
// Helpers of the rendering-format tests: loads through a named format,
// oiiotool conversions and the byte builders of the hand-made files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/lib/formats/workstation/workstation_fixtures.h"

namespace rd {

using fmtest::Bytes;

// Loads path through the named format row.
inline void loadAs(fmtest::Loaded* out, const std::string& path, const char* format, int32_t page = 0) {
    fmtest::load(out, path, page, 0, ws::formatIndex(format));
}

// oiiotool's own decode of a file: converted to a PNG of the file's depth
// (colour divided by alpha the way oiiotool takes the file's convention;
// an 8-bit conversion first would round colour before the division), read
// back as 8-bit RGB and alpha.
inline bool oiioDecoded(const std::string& file, oracle::Image* rgb, Bytes* alpha) {
    const std::string png = oracle::tempPath("oiio_out.png");
    bool ok = oracle::run({"oiiotool", file, "-o", png});
    fmtest::Loaded l;
    if (ok) fmtest::load(&l, png);
    std::remove(png.c_str());
    if (!ok || l.result != kImageOk) return false;
    *rgb = fmtest::rgbOf(l.bm);
    *alpha = fmtest::alphaOf(l.bm);
    return true;
}

// Peak signal to noise of b against a, in dB (1000 when equal).
inline double psnr(const oracle::Image& a, const oracle::Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) sum += (double(a.data[i]) - b.data[i]) * (double(a.data[i]) - b.data[i]);
    return sum == 0 ? 1000.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.data.size()) / sum);
}

inline Bytes padTo(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

// A bitmap of the type filled by the shared pattern.
inline bool pattern(BitmapRecord* bm, uint16_t type, int w, int h, uint32_t seed = 3) {
    return fmtest::patternBitmap(bm, type, 256, w, h, seed);
}

}  // namespace rd
