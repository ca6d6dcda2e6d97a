#pragma once
// Helpers of the Commodore 64 picture tests: loads through a named row, the
// decoded picture as palette indices, bilevel values or RGB, and the
// escape-byte run-length coders that build the compressed twins.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "tests/lib/formats/format_oracle.h"

namespace c64t {

using fmtest::Bytes;

// The registry index of a row by short name ("pm#2": the second "pm").
inline int rowIndex(const std::string& binding) {
    const size_t hash = binding.find('#');
    const std::string name = binding.substr(0, hash);
    int wanted = hash == std::string::npos ? 1 : 2;
    for (int i = 0; i < formatCount(); ++i)
        if (name == formatShortName(i) && --wanted == 0) return i;
    return -1;
}

// A picture as one value per pixel: the palette index, the bilevel bit, or
// red << 16 | green << 8 | blue for true colour.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

inline Picture pictureOf(const BitmapRecord& bm) {
    Picture p;
    p.width = bm.width;
    p.height = bm.height;
    if (bm.pixelType == kPixPalette || bm.pixelType == kPixBilevel) {
        for (int32_t y = 0; y < bm.height; ++y) {
            const uint8_t* row = bitmapRow(&bm, y);
            for (int32_t x = 0; x < bm.width; ++x)
                p.px.push_back(bm.pixelType == kPixBilevel ? uint32_t(bitRowGet(row, x)) : row[x]);
        }
        return p;
    }
    const oracle::Image rgb = fmtest::rgbOf(bm);
    for (size_t i = 0; i + 2 < rgb.data.size(); i += 3)
        p.px.push_back(uint32_t(rgb.data[i]) << 16 | uint32_t(rgb.data[i + 1]) << 8 | rgb.data[i + 2]);
    return p;
}

// Every pixel against the model (of the first `rows` rows when given);
// reports the first difference.
inline ::testing::AssertionResult matches(const Picture& got, int32_t width, int32_t height,
                                          const std::function<uint32_t(int32_t, int32_t)>& expected,
                                          int32_t rows = -1) {
    if (got.width != width || got.height != height)
        return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height;
    for (int32_t y = 0; y < (rows < 0 ? height : rows); ++y)
        for (int32_t x = 0; x < width; ++x)
            if (got.at(x, y) != expected(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << got.at(x, y)
                                                     << " expected " << expected(x, y);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult samePicture(const Picture& a, const Picture& b) {
    return matches(a, b.width, b.height, [&](int32_t x, int32_t y) { return b.at(x, y); });
}

// Escape-byte run-length coding: runs of four or more, and every escape
// byte, become escape, value, count (or escape, count, value).
inline Bytes encodeRuns(const Bytes& data, uint8_t escape, bool countFirst, size_t from = 0,
                        size_t to = size_t(-1)) {
    Bytes out;
    if (to > data.size()) to = data.size();
    for (size_t i = from; i < to;) {
        size_t n = 1;
        while (i + n < to && data[i + n] == data[i] && n < 255) ++n;
        if (n >= 4 || data[i] == escape) {
            if (countFirst)
                out.insert(out.end(), {escape, uint8_t(n), data[i]});
            else
                out.insert(out.end(), {escape, data[i], uint8_t(n)});
            i += n;
        } else {
            out.push_back(data[i++]);
        }
    }
    return out;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class C64Test : public fmtest::FormatFileTest {
protected:
    // Loads through one row, keeping the rows of a file that ends early.
    ImageResult loadAs(fmtest::Loaded* out, const char* binding, const Bytes& data, const char* ext = "bin") {
        fmtest::load(out, file(std::string("c64.") + ext, data), 0, kLoadKeepIncomplete, rowIndex(binding));
        return out->result;
    }
    // Damaged copies of a good file (bit flips and cuts) read through its row:
    // each ends with a result code, never a crash or stray access (the
    // sanitizer build checks that), and a picture comes with its rows.
    void expectDamagedEndWithAResult(const char* binding, const Bytes& good, uint32_t seed) {
        ASSERT_EQ(kImageOk, resultOf(binding, good)) << binding;
        for (const Bytes& damaged : fmtest::damagedCopies(good, seed, 16, 8)) {
            fmtest::Loaded l;
            const ImageResult r = loadAs(&l, binding, damaged);
            EXPECT_TRUE(r == kImageOk || r == kImageNotRecognised || r == kImageReadError || r == kImageCorrupt)
                << binding << " " << r;
            if (r == kImageOk || r == kImageReadError) {
                EXPECT_NE(nullptr, l.bm.pixels) << binding;
            }
        }
    }
    // Result of the row alone, picture dropped.
    ImageResult resultOf(const char* binding, const Bytes& data) {
        fmtest::Loaded l;
        return loadAs(&l, binding, data);
    }
};

}  // namespace c64t
