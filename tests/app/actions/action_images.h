#pragma once
// Shared pieces of the image action tests: owned records, small patterned
// images, parameter lists and ImageMagick round trips over PPM files.
#include <gtest/gtest.h>

#include <QVariant>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/actions/processbase.h"
#include "lib/core/bitmap.h"
#include "tests/app/actions/params_of.h"
#include "tests/lib/ops/pnm_oracle.h"

namespace acttest {


// A record freed when it goes out of scope.
struct Image {
    Image() { std::memset(&bm, 0, sizeof(bm)); }
    Image(uint16_t type, int32_t w, int32_t h) : Image() { EXPECT_EQ(kImageOk, bitmapAllocate(&bm, type, 1, w, h)); }
    ~Image() { bitmapFree(&bm); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    uint8_t* at(int32_t x, int32_t y) const { return bitmapRow(&bm, y) + size_t(x) * bm.bytesPerPixel; }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < bm.height; ++y)
            out.insert(out.end(), bitmapRow(&bm, y), bitmapRow(&bm, y) + size_t(bm.width) * bm.bytesPerPixel);
        return out;
    }
    BitmapRecord bm;
};

// A colourful 8-bit image of the type (3 or 4 bytes a pixel): every level
// of each channel appears somewhere; alpha, when present, runs 0..255 too.
inline void fillPattern(Image& im) {
    for (int32_t y = 0; y < im.bm.height; ++y)
        for (int32_t x = 0; x < im.bm.width; ++x) {
            uint8_t* p = im.at(x, y);
            const int i = y * im.bm.width + x;
            p[0] = uint8_t(i * 7 + y);
            p[1] = uint8_t(i * 13 + 5);
            p[2] = uint8_t(255 - i * 3);
            if (im.bm.bytesPerPixel == 4) p[3] = uint8_t(i * 11);
        }
}

inline void pixels(Image& im, std::initializer_list<std::initializer_list<int>> values) {
    int i = 0;
    for (const auto& v : values) {
        uint8_t* p = im.at(i % im.bm.width, i / im.bm.width);
        int c = 0;
        for (int b : v) p[c++] = uint8_t(b);
        ++i;
    }
}

inline bool applyAction(const ProcessBase& action, Image& im, const ActionParams& params) {
    return action.apply(QString(), &im.bm, params, nullptr).ok;
}

// The first three bytes of an 8-bit RGB or RGBA record as a PPM image.
inline oracle::Image rgbImage(const BitmapRecord& bm) { return oracle::fromBitmapRgb(bm, 3); }

// ImageMagick's convert (the real one), with the arguments between the
// input PPM and the output PPM; false when it cannot run.
inline bool magick(const oracle::Image& in, const std::vector<std::string>& ops, oracle::Image* out) {
    const std::string src = oracle::tempPath("act_in.ppm"), dst = oracle::tempPath("act_out.ppm");
    std::vector<std::string> args = {"/usr/bin/convert", src};
    args.insert(args.end(), ops.begin(), ops.end());
    args.push_back("-depth");
    args.push_back("8");
    args.push_back("ppm:" + dst);
    const bool ok = oracle::writePnm(src, in) && oracle::run(args) && oracle::readPnm(dst, out);
    std::remove(src.c_str());
    std::remove(dst.c_str());
    return ok;
}

inline bool haveMagick() { return access("/usr/bin/convert", X_OK) == 0; }

// Largest difference of two images of one size; -1 when the sizes differ.
inline int maxDifference(const oracle::Image& a, const oracle::Image& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
    return worst;
}

}  // namespace acttest
