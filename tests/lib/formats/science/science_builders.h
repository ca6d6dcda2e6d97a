/*
 * Builds small binary files in memory, as byte vectors that a test can write out and load. A
 * builder puts down its header in file order, pads it where the layout needs that, then appends
 * the caller's samples; spot() makes up its own. Header sizes are not checked against the samples,
 * so a test can also build a short or inconsistent file.
 */
#pragma once
// Byte builders of hand-made scientific files, from their published layouts.
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/science/science_fixtures.h"

namespace sci {

using ws::put16be;
using ws::put16le;
using ws::put32be;
using ws::put32le;

// memcpy takes the bit pattern: 1.0f is 0x3F800000, written as 3F 80 00 00 or as 00 00 80 3F.
inline void putF32(Bytes& b, float f, bool bigEndian) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    bigEndian ? put32be(b, w) : put32le(b, w);
}

// AVW: a text header whose data offset is where the header ends.
inline Bytes avw(const std::vector<std::string>& keys, const Bytes& samples) {
    std::string body;
    for (const std::string& k : keys) body += k + "\n";
    const std::string first = "AVW_ImageFile 1.00 ";
    // The offset counts its own field, five digits and a newline, so that field needs a fixed
    // width: with an 8-byte body, 19 + 6 + 8 gives "00033". The offset must stay below 100000 to
    // fit.
    const size_t offset = first.size() + 6 + body.size();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05zu\n", offset);
    Bytes b;
    putText(b, first + digits + body);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// Male MRI (7900) or CT (3416) header, then 16-bit big-endian samples.
inline Bytes maleMri(uint32_t headerLength, uint32_t w, uint32_t h, const std::vector<uint16_t>& samples,
                     uint32_t depth = 16) {
    Bytes b;
    putText(b, "IMGF");
    for (uint32_t v : {headerLength, w, h, depth}) put32be(b, v);
    // The mark and four fields take 20 bytes and zeros fill the rest, 7880 of them for 7900. A
    // headerLength below 20 would cut the fields.
    b.resize(headerLength, 0);
    for (uint16_t s : samples) put16be(b, s);
    return b;
}

inline Bytes kro(uint32_t w, uint32_t h, uint32_t bits, uint32_t channels, const Bytes& data) {
    Bytes b;
    putText(b, "KRO");
    b.push_back(1);
    for (uint32_t v : {w, h, bits, channels}) put32be(b, v);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The header text is copied as it is, so it must state the same byte order as bigEndian.
inline Bytes pfm(const std::string& header, const std::vector<float>& v, bool bigEndian) {
    Bytes b;
    putText(b, header);
    for (float f : v) putF32(b, f, bigEndian);
    return b;
}

inline Bytes hf(uint32_t n, const std::vector<float>& v) {
    Bytes b;
    put32le(b, n);
    for (float f : v) putF32(b, f, false);
    return b;
}

// FIT, version "01": the data follow the 56-byte header.
inline Bytes fit(uint32_t w, uint32_t h, uint32_t channels, uint32_t order, uint32_t orientation, uint32_t model,
                 uint32_t tileW, uint32_t tileH, const Bytes& data, uint32_t dataType = 2) {
    Bytes b;
    putText(b, "IT01");
    // The mark and these 13 fields make 4 + 52 = 56 bytes, the offset given in the last field.
    for (uint32_t v : {w, h, 8u, channels, dataType, order, orientation, model, tileW, tileH, 0u, 0u, 56u})
        put32be(b, v);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// SPOT descriptor of record length R and band records of L bytes.
inline Bytes spot(int w, int h, int bands, int L, int firstCode = 8, bool records = true) {
    const uint32_t R = 5400;
    Bytes d;
    for (uint32_t v : {1u, 0x3FC01212u, R}) put32be(d, v);
    put16be(d, 0x4120);
    put16be(d, 0x2020);
    d.resize(R, ' ');
    // Right-aligns v in n characters: 40 in 6 gives four blanks and "40". A number longer than n
    // would wrap the count of blanks, and insert would throw.
    auto field = [&](int at, int n, int v) {
        std::string t = std::to_string(v);
        t.insert(0, size_t(n) - t.size(), ' ');
        std::copy(t.begin(), t.end(), d.begin() + at);
    };
    field(186, 6, L), field(216, 4, firstCode), field(220, 4, 1), field(224, 4, 1);
    field(232, 4, bands), field(236, 8, h), field(248, 8, w);
    for (int y = 0; y < h && records; ++y)
        for (int b = 0; b < bands; ++b) {
            Bytes rec(32, 0xAA);
            for (int x = 0; x < w; ++x) rec.push_back(uint8_t(10 * y + 3 * x + 100 * b));
            // An L below 32 + w still gives a record that holds the whole row, longer than the
            // descriptor says.
            rec.resize(size_t(L > 32 + w ? L : 32 + w), 0xEE);
            d.insert(d.end(), rec.begin(), rec.end());
        }
    return d;
}

// BYU SIR: one header block, then big-endian samples of the type.
inline Bytes byuSir(int16_t nsx, int16_t nsy, int16_t ioff, int16_t iscale, int16_t type, const Bytes& data) {
    Bytes b(512, 0);
    auto word = [&](int i, int16_t v) {
        // Word i starts at byte 2 * i, high byte first: -2 is stored as FF FE.
        b[size_t(2 * i)] = uint8_t(uint16_t(v) >> 8);
        b[size_t(2 * i + 1)] = uint8_t(v);
    };
    word(0, nsx), word(1, nsy), word(4, 30), word(9, ioff), word(10, iscale), word(40, 1), word(47, type);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes bias(uint16_t a, uint16_t b, uint32_t w, uint32_t h, uint16_t bits, const Bytes& data) {
    Bytes d(8, 0);
    put16le(d, a), put16le(d, b), put16le(d, 0), put32le(d, w), put32le(d, h), put16le(d, bits);
    // The header ends at byte 24. Filler follows only when b is greater than a: 24 and 30 give 6
    // bytes.
    d.resize(d.size() + size_t(b > a ? b - a : 0), 0x77);
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

}  // namespace sci
