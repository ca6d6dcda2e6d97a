#pragma once
// Helpers of the handheld-format tests, and of the camera frames' tests:
// byte builders, expected pictures and the load, save and damaged-copy
// routines the tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace handheldt {

using fmtest::Bytes;

inline void le(Bytes& b, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}
inline void be(Bytes& b, uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A P4 file of the dark pixels ink(x, y) marks.
inline Bytes pbmBytes(int w, int h, const std::function<int(int, int)>& ink) {
    const std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < h; ++y) {
        Bytes row(size_t(w + 7) / 8, 0);
        for (int x = 0; x < w; ++x)
            if (ink(x, y)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        append(b, row);
    }
    return b;
}

// An RGB picture built from a function of the pixel position.
inline oracle::Image picture(int w, int h, const std::function<void(int, int, uint8_t*)>& f) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = 3;
    im.data.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f(x, y, &im.data[(size_t(y) * w + x) * 3]);
    return im;
}

inline oracle::Image greyPicture(int w, int h, const std::function<int(int, int)>& f) {
    return picture(w, h, [&](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = uint8_t(f(x, y)); });
}

// Red, green, blue as shown: grey bitmaps of fewer than 256 levels keep
// their level numbers, scaled here to 0..255.
inline oracle::Image shown(const BitmapRecord& bm) {
    oracle::Image im = fmtest::rgbOf(bm);
    if (bm.pixelType == kPixGrey && bm.colorsUsed > 1 && bm.colorsUsed < 256)
        for (uint8_t& v : im.data) v = uint8_t(v * 255 / (bm.colorsUsed - 1));
    return im;
}

class DeviceTest : public fmtest::FormatFileTest {
protected:
    // Loads bytes with the reader of the short name.
    ImageResult loadAs(fmtest::Loaded* l, const char* shortName, const Bytes& data, int32_t page = 0) {
        fmtest::load(l, file(std::string("in.") + shortName, data), page, 0, formatIndexByName(shortName));
        return l->result;
    }
    // Saves the bitmap with the writer of the short name; the file's bytes.
    ImageResult save(const BitmapRecord& bm, const char* shortName, Bytes* out) {
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName(shortName));
        const std::string p = path(std::string("out.") + shortName);
        const ImageResult r = imageSave(p.c_str(), const_cast<BitmapRecord*>(&bm), &sp);
        if (out) *out = fmtest::readFile(p);
        return r;
    }
    // Damaged copies end with a result code, never a crash (run under the sanitizers).
    void expectDamagedCopiesEnd(const char* shortName, const Bytes& good, uint32_t seed) {
        for (const Bytes& d : fmtest::damagedCopies(good, seed, 8, 8)) {
            fmtest::Loaded l;
            loadAs(&l, shortName, d);
            if (l.result == kImageOk) {
                EXPECT_GT(l.bm.width, 0);
            }
        }
    }
};

}  // namespace handheldt
