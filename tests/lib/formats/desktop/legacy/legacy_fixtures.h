#pragma once
// Byte builders for the hand-made files of the paint, pattern, clipboard
// and device formats, and a load through one named format.
#include <initializer_list>
#include <string>

#include "tests/lib/formats/format_oracle.h"

namespace legacy {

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

}  // namespace legacy
