#pragma once
// Helpers of the desktop-format tests: byte builders in both orders, loads
// through a named format or row, pixels of the result, and tool runs that
// make or decode files.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/homecomputer/c64/c64_fixtures.h"

// Builders that append to a reference and loads through a named format, for
// the paint, pattern, clipboard and device tests.
namespace desktopt {

using fmtest::Bytes;

inline void le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF); le16(b, v >> 16); }
inline void be32(Bytes& b, uint32_t v) { be16(b, v >> 16); be16(b, v & 0xFFFF); }
inline void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Loads path through the row of that short name (or by content for null).
inline void loadAs(fmtest::Loaded* out, const std::string& path, const char* shortName, int32_t page = 0) {
    fmtest::load(out, path, page, 0, shortName ? formatIndexByName(shortName) : -1);
}

// Red, green, blue of pixel x, y.
inline Bytes rgbAt(const BitmapRecord& bm, int x, int y) {
    const oracle::Image im = fmtest::rgbOf(bm);
    const size_t at = (size_t(y) * im.width + x) * 3;
    return Bytes(im.data.begin() + long(at), im.data.begin() + long(at) + 3);
}

// First channel of every pixel, row by row.
inline Bytes greyOf(const BitmapRecord& bm) {
    const oracle::Image im = fmtest::rgbOf(bm);
    Bytes out;
    for (size_t i = 0; i < im.data.size(); i += 3) out.push_back(im.data[i]);
    return out;
}

// Loads damaged copies of a good file through its row and by content; each
// must end in a result code without a fault the sanitizers see.
inline void loadDamaged(const std::string& path, const Bytes& good, const char* shortName, uint32_t seed) {
    for (const Bytes& copy : fmtest::damagedCopies(good, seed, 60, 20)) {
        fmtest::writeFile(path, copy);
        for (const char* as : {shortName, static_cast<const char*>(nullptr)}) {
            fmtest::Loaded l;
            loadAs(&l, path, as);
            if (l.result == kImageOk) {
                EXPECT_GT(l.bm.width, 0);
            }
        }
    }
}

}  // namespace desktopt

// Builders that append through a pointer and a fixture over the Commodore 64
// tests' one, for the PRF, icon, brush, coded and plain-row tests (and those
// of QOI and VIPS beside the general formats).
namespace vint {

using fmtest::Bytes;
using c64t::cat;
using c64t::Picture;
using c64t::pictureOf;

inline void le16(Bytes* b, uint32_t v) { b->insert(b->end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void le32(Bytes* b, uint32_t v) {
    b->insert(b->end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline void be16(Bytes* b, uint32_t v) { b->insert(b->end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void be32(Bytes* b, uint32_t v) {
    b->insert(b->end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void text(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }
inline void pad(Bytes* b, size_t to, uint8_t value = 0) {
    if (b->size() < to) b->resize(to, value);
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// A picture's pixels as red << 16 | green << 8 | blue, whatever its type.
inline Picture rgbPicture(const BitmapRecord& bm) {
    Picture p;
    p.width = bm.width;
    p.height = bm.height;
    const oracle::Image rgb = fmtest::rgbOf(bm);
    for (size_t i = 0; i + 2 < rgb.data.size(); i += 3)
        p.px.push_back(uint32_t(rgb.data[i]) << 16 | uint32_t(rgb.data[i + 1]) << 8 | rgb.data[i + 2]);
    return p;
}

// A PAM of red, green, blue, alpha pixels given as 0xRRGGBBAA.
inline Bytes rgbaPam(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
    Bytes b;
    text(&b, "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) be32(&b, pixel(x, y));
    return b;
}

class DesktopTest : public c64t::C64Test {
protected:
    // A PNG file made by pamtopng from the pixels; empty when netpbm is missing.
    std::string pngFile(const std::string& name, int w, int h, const std::function<uint32_t(int, int)>& pixel) {
        const std::string out = path(name);
        if (!oracle::run({"pamtopng", file(name + ".pam", rgbaPam(w, h, pixel))}, out)) return std::string();
        return out;
    }
    // Loads one page through a row, keeping the rows of a file that ends early.
    ImageResult loadPage(fmtest::Loaded* out, const char* binding, const Bytes& data, int32_t page,
                         const char* name = "desktop.bin") {
        fmtest::load(out, file(name, data), page, kLoadKeepIncomplete, c64t::rowIndex(binding));
        return out->result;
    }
    // A tool's output file as bytes; empty when the tool failed.
    Bytes made(const std::vector<std::string>& args, const std::string& out, bool toStandardOutput) {
        if (!fmtest::makeWith(args, out, toStandardOutput)) return Bytes();
        return fmtest::readFile(out);
    }
    // Damaged copies of good files (bit flips and cuts) end with a result
    // code, never a crash or stray access (the sanitizer build checks that).
    void expectDamagedEndWithAResult(const char* binding, const Bytes& good, uint32_t seed) {
        ASSERT_EQ(kImageOk, resultOf(binding, good)) << binding;
        for (const Bytes& damaged : fmtest::damagedCopies(good, seed, 24, 12)) {
            fmtest::Loaded l;
            const ImageResult r = loadAs(&l, binding, damaged);
            EXPECT_TRUE(r == kImageOk || r == kImageNotRecognised || r == kImageReadError || r == kImageCorrupt ||
                        r == kImageTryNext || r == kImageBadParameter)
                << binding << " " << r;
            if (r == kImageOk || r == kImageReadError) {
                EXPECT_NE(nullptr, l.bm.pixels) << binding;
            }
        }
    }
};

}  // namespace vint
