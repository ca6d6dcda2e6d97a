#pragma once
// Document test helpers: the bilevel pictures and header writers of the fax
// tests, grey pictures, and a check of a loaded grey or colour page.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/lib/formats/document/fax/fax_fixtures.h"

namespace doctest {

using fmtest::Bytes;
using namespace faxtest;

// Grey pictures that exercise predictors and runs: flat, ramp, noise.
enum GreyKind { kFlat, kRamp, kNoise };

inline Bytes greyPicture(GreyKind kind, int width, int height, uint32_t seed) {
    Bytes p(size_t(width) * height);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t v = 0;
            switch (kind) {
            case kFlat: v = 77; break;
            case kRamp: v = uint8_t(x * 3 + y * 5); break;
            case kNoise: v = uint8_t(rng()); break;
            }
            p[size_t(y) * width + x] = v;
        }
    return p;
}

// The loaded page as one grey byte per pixel (red of its RGB).
inline Bytes greyOf(const BitmapRecord& bm) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    Bytes out(rgb.data.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = rgb.data[3 * i];
    return out;
}

inline oracle::Image rgbImage(int w, int h, const Bytes& rgb) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = 3;
    im.data = rgb;
    return im;
}

inline oracle::Image greyImage(int w, int h, const Bytes& grey) {
    Bytes rgb;
    for (uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});
    return rgbImage(w, h, rgb);
}

// Rows of run lengths that alternate from white: the runs of a picture row.
inline std::vector<uint16_t> whiteFirstRuns(const Picture& p, int y) {
    std::vector<uint16_t> runs;
    int x = 0;
    uint8_t ink = 0;
    while (x < p.width) {
        int n = 0;
        while (x < p.width && p.at(x, y) == ink) {
            ++x;
            ++n;
        }
        runs.push_back(uint16_t(n));
        ink ^= 1;
    }
    return runs;
}

// Loads a crafted file with the reader of the short name and compares the page.
class DocumentFileTest : public fmtest::FormatFileTest {
protected:
    void expectPage(const char* shortName, const Bytes& data, const oracle::Image& want,
                    ImageResult result = kImageOk) {
        fmtest::Loaded l;
        load(&l, file(std::string("page.") + shortName, data), 0, kLoadKeepIncomplete,
             formatIndexByName(shortName));
        ASSERT_EQ(result, l.result) << shortName;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want)) << shortName;
    }
};

}  // namespace doctest
