#pragma once
// Fax test helpers: bilevel pictures, payloads coded by netpbm and libtiff's
// tools, header bytes, and comparing a loaded page with its picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "tests/lib/formats/format_oracle.h"

namespace faxtest {

using fmtest::Bytes;

// A bilevel picture, one byte per pixel: 1 black, 0 white.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> ink;
    uint8_t at(int x, int y) const { return ink[size_t(y) * width + x]; }
};

// Text-like strokes and blocks with some noise, so every run length and both
// colours occur.
inline Picture pattern(int width, int height, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.ink.assign(size_t(width) * height, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool stroke = ((x / 7 + y / 5) % 11 == 0) || (x % 97 < 3 && y % 13 < 9);
            const bool block = (x / 150 + y / 40) % 5 == 1 && x % 150 < 120;
            const bool noise = rng() % 61 == 0;
            p.ink[size_t(y) * width + x] = uint8_t((stroke || block) != noise);
        }
    return p;
}

inline Bytes toPbm(const Picture& p) {
    const std::string head = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    Bytes out(head.begin(), head.end());
    const size_t rowBytes = size_t(p.width + 7) / 8;
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Rows packed as the library stores bilevel rows: 1 white, leftmost in bit 7.
inline Bytes packedRows(const Picture& p, bool oneIsBlack) {
    const size_t rowBytes = size_t(p.width + 7) / 8;
    Bytes out(rowBytes * p.height, oneIsBlack ? 0 : 0xFF);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y)) out[y * rowBytes + (x >> 3)] ^= uint8_t(0x80 >> (x & 7));
    return out;
}

inline Bytes reversedBits(Bytes b) {
    for (uint8_t& v : b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (v & (1 << i)) r |= uint8_t(0x80 >> i);
        v = r;
    }
    return b;
}

// Runs a tool on the picture as a PBM file and returns what it wrote to
// standard output.
inline bool runOnPbm(const Picture& p, std::vector<std::string> args, Bytes* out) {
    const std::string in = oracle::tempPath("fax_in.pbm");
    const std::string res = oracle::tempPath("fax_out.bin");
    fmtest::writeFile(in, toPbm(p));
    args.push_back(in);
    const bool ok = oracle::run(args, res);
    *out = fmtest::readFile(res);
    std::remove(in.c_str());
    std::remove(res.c_str());
    return ok && !out->empty();
}

// One-dimensional Group 3 rows of pbmtog3 (EOLs, the end-of-page code),
// most significant bit first unless lsbFirst.
inline bool pbmtog3(const Picture& p, bool lsbFirst, Bytes* out, bool fixedWidth = true) {
    std::vector<std::string> args{"pbmtog3"};
    if (lsbFirst) args.push_back("-reversebits");
    if (!fixedWidth) args.push_back("-nofixedwidth");
    return runOnPbm(p, args, out);
}

inline uint32_t tiffValue(const Bytes& t, size_t at, int type) {
    return type == 3 ? uint32_t(t[at] | t[at + 1] << 8)
                     : uint32_t(t[at] | t[at + 1] << 8 | t[at + 2] << 16 | uint32_t(t[at + 3]) << 24);
}

// The coded strips or tiles of a little-endian TIFF from libtiff's tools.
inline std::vector<Bytes> tiffPieces(const Bytes& t) {
    std::vector<Bytes> pieces;
    if (t.size() < 8 || t[0] != 'I') return pieces;
    const size_t ifd = tiffValue(t, 4, 4);
    const int n = int(tiffValue(t, ifd, 3));
    std::vector<uint32_t> offsets, counts;
    for (int i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        const int tag = int(tiffValue(t, e, 3)), type = int(tiffValue(t, e + 2, 3));
        const uint32_t count = tiffValue(t, e + 4, 4);
        const int size = type == 3 ? 2 : 4;
        const size_t at = count * size <= 4 ? e + 8 : tiffValue(t, e + 8, 4);
        std::vector<uint32_t>* to = tag == 273 || tag == 324 ? &offsets : tag == 279 || tag == 325 ? &counts : nullptr;
        if (to)
            for (uint32_t k = 0; k < count; ++k) to->push_back(tiffValue(t, at + k * size, type));
    }
    for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
        pieces.emplace_back(t.begin() + offsets[i], t.begin() + offsets[i] + counts[i]);
    return pieces;
}

// One strip of Group 4 ("g4") or two-dimensional Group 3 ("g3:2d") data made
// by pnmtotiff and tiffcp, most significant bit first.
inline bool tiffCoded(const Picture& p, const std::string& coding, Bytes* out) {
    Bytes tiff;
    if (!runOnPbm(p, {"pnmtotiff", "-miniswhite", "-rowsperstrip", "100000"}, &tiff)) return false;
    const std::string a = oracle::tempPath("fax_a.tif"), b = oracle::tempPath("fax_b.tif");
    fmtest::writeFile(a, tiff);
    const bool ok = oracle::run({"tiffcp", "-c", coding, "-r", "100000", a, b});
    const std::vector<Bytes> pieces = tiffPieces(fmtest::readFile(b));
    std::remove(a.c_str());
    std::remove(b.c_str());
    if (!ok || pieces.size() != 1) return false;
    *out = pieces[0];
    return true;
}

// Group 4 tiles of 512 x 512 pixels made by tiffcp, in row order.
inline bool tiffG4Tiles(const Picture& p, std::vector<Bytes>* tiles) {
    Bytes tiff;
    if (!runOnPbm(p, {"pnmtotiff", "-miniswhite", "-rowsperstrip", "100000"}, &tiff)) return false;
    const std::string a = oracle::tempPath("fax_a.tif"), b = oracle::tempPath("fax_b.tif");
    fmtest::writeFile(a, tiff);
    const bool ok = oracle::run({"tiffcp", "-c", "g4", "-t", "-w", "512", "-l", "512", a, b});
    *tiles = tiffPieces(fmtest::readFile(b));
    std::remove(a.c_str());
    std::remove(b.c_str());
    return ok && !tiles->empty();
}

// The picture g3topbm decodes from one-dimensional Group 3 data.
inline bool g3topbm(const Bytes& g3, bool lsbFirst, Picture* out) {
    const std::string in = oracle::tempPath("fax_in.g3");
    fmtest::writeFile(in, g3);
    std::vector<std::string> args{"g3topbm"};
    if (lsbFirst) args.push_back("-reversebits");
    args.push_back(in);
    oracle::Image im;
    const std::string pnm = oracle::tempPath("fax_g3.pbm");
    const bool ok = oracle::run(args, pnm) && oracle::readPnm(pnm, &im);
    std::remove(in.c_str());
    std::remove(pnm.c_str());
    if (!ok) return false;
    out->width = im.width;
    out->height = im.height;
    out->ink.resize(im.data.size());
    for (size_t i = 0; i < im.data.size(); ++i) out->ink[i] = im.data[i] == 0;
    return true;
}

// A picture widened with white to width (fax pages are 1728 pixels wide).
inline Picture widened(const Picture& p, int width) {
    Picture w;
    w.width = width;
    w.height = p.height;
    w.ink.assign(size_t(width) * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width && x < width; ++x) w.ink[size_t(y) * width + x] = p.at(x, y);
    return w;
}

inline Picture withWhiteRows(Picture p, int rows) {
    p.ink.resize(p.ink.size() + size_t(rows) * p.width, 0);
    p.height += rows;
    return p;
}

inline ::testing::AssertionResult samePicture(const BitmapRecord& bm, const Picture& p) {
    if (bm.width != p.width || bm.height != p.height)
        return ::testing::AssertionFailure() << "size " << bm.width << "x" << bm.height << " vs " << p.width << "x"
                                             << p.height;
    const oracle::Image rgb = fmtest::rgbOf(bm);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const bool black = rgb.data[(size_t(y) * p.width + x) * 3] < 128;
            if (black != (p.at(x, y) != 0))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                                     << (black ? "black" : "white");
        }
    return ::testing::AssertionSuccess();
}

// Little- and big-endian numbers written into a header.
inline void putLe(Bytes& b, size_t at, uint32_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void putBe(Bytes& b, size_t at, uint32_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}
inline void putText(Bytes& b, size_t at, const std::string& s) {
    if (b.size() < at + s.size()) b.resize(at + s.size(), 0);
    std::memcpy(b.data() + at, s.data(), s.size());
}
inline Bytes joined(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Loads damaged copies of a good file with the format's reader; any result
// may come back, but nothing may crash, hang or trip
// the sanitizers, and a good result holds a whole bitmap.
inline void loadDamagedCopies(const char* shortName, const Bytes& good, uint32_t seed) {
    const std::string p = oracle::tempPath(std::string("damaged.") + shortName);
    for (const Bytes& bad : fmtest::damagedCopies(good, seed, 24, 8)) {
        fmtest::writeFile(p, bad);
        fmtest::Loaded l;
        fmtest::load(&l, p, 0, kLoadKeepIncomplete, formatIndexByName(shortName));
        if (l.result == kImageOk) {
            EXPECT_NE(nullptr, l.bm.pixels) << shortName;
        }
    }
    std::remove(p.c_str());
}

// Bits given as text, most significant bit first, zero-padded to a byte.
inline Bytes bitsToBytes(const std::string& bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A header of `size` zero bytes with numbers at their offsets.
struct HeaderField {
    size_t at;
    uint32_t value;
    int bytes;
    bool bigEndian;
};
inline Bytes headerOf(size_t size, std::initializer_list<HeaderField> fields) {
    Bytes b(size, 0);
    for (const HeaderField& f : fields) (f.bigEndian ? putBe : putLe)(b, f.at, f.value, f.bytes);
    return b;
}

// Fixed headers of the document formats that hold a page coded or stored
// plain: LaserData (compression byte, bit order byte), Apollo HDRU
// (compression word, bit order word) and CImage (Group 4 or plain rows).
inline Bytes ladHeader(int w, int h, int compression, int order) {
    return headerOf(512, {{0, 0xDCDC, 2, false},
                          {6, uint32_t(h), 2, false},
                          {8, uint32_t(w), 2, false},
                          {12, uint32_t(compression), 1, false},
                          {13, uint32_t(order), 1, false},
                          {16, 300, 2, false},
                          {18, 300, 2, false}});
}

inline Bytes hdruHeader(int w, int h, int compression, int order) {
    return headerOf(16, {{0, 0x0101, 2, true},
                         {2, uint32_t(compression), 2, true},
                         {4, 200, 2, true},
                         {6, uint32_t(w), 2, true},
                         {8, uint32_t(h), 2, true},
                         {10, uint32_t(order), 2, true}});
}

inline Bytes cimageHeader(int w, int h, bool g4, int dpi) {
    return headerOf(164, {{0, 0x4449, 2, true},
                          {40, uint32_t(dpi), 2, false},
                          {42, uint32_t(dpi), 2, false},
                          {132, g4 ? 1u : 0u, 1, false},
                          {134, uint32_t(w), 4, false},
                          {138, uint32_t(h), 4, false}});
}

inline bool haveFaxTools() { return fmtest::haveTools({"pbmtog3", "g3topbm", "pnmtotiff", "tiffcp"}); }

}  // namespace faxtest
