/*
 * Lets a test lay a file down byte by byte: the writers place or append values in a growable
 * buffer, and the little- and big-endian helpers are thin shells over one write that fills gaps
 * with zeros. makePictures runs the outside tools to get small pictures in several formats, and
 * pick and extensionOf then select by an Inner value. Its result is usable only when ok is set, so
 * that has to be checked first. sfwFromJpeg and base64 re-encode bytes already in memory and run
 * no tool.
 */
#pragma once
// Builds container files around small pictures that ImageMagick makes: each
// member's framing, laid out as its documents store it.
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"

namespace embtest {

using fmtest::Bytes;

// The pictures a container may hold, made once per test run.
struct Pictures {
    Bytes jpeg, png, gif, bmp, tiff, tga;
    Bytes jpegStandard;  // with the standard Huffman tables (cjpeg without optimising)
    // Set only when all seven pictures came out non-empty; one failed conversion leaves it false
    // although the others may be filled.
    bool ok = false;
};

// The length is explicit because binary headers hold zero bytes, at which the strlen form below
// would stop.
inline Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }
inline Bytes text(const char* s) { return text(s, std::strlen(s)); }
// The signature of an OLE compound document.
inline Bytes ole() { return text("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8); }

// Writes data at offset, growing the buffer with zero bytes.
inline void put(Bytes* b, size_t offset, const Bytes& data) {
    // The buffer grows but never shrinks: a write inside it replaces those bytes and keeps what
    // follows, so a header field can be filled in after the data. An offset equal to the size
    // appends.
    if (b->size() < offset + data.size()) b->resize(offset + data.size());
    std::memcpy(b->data() + offset, data.data(), data.size());
}
inline void put(Bytes* b, size_t offset, const char* s) { put(b, offset, text(s)); }
inline void putRaw(Bytes* b, size_t offset, const char* s, size_t n) { put(b, offset, text(s, n)); }
// Keeps the low 16 bits, low byte first: 300 is written as 2C 01.
inline void le16(Bytes* b, size_t offset, uint32_t v) { put(b, offset, {uint8_t(v), uint8_t(v >> 8)}); }
inline void le32(Bytes* b, size_t offset, uint32_t v) {
    put(b, offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline void be16(Bytes* b, size_t offset, uint32_t v) { put(b, offset, {uint8_t(v >> 8), uint8_t(v)}); }
inline void be32(Bytes* b, size_t offset, uint32_t v) {
    put(b, offset, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void append(Bytes* b, const Bytes& data) { b->insert(b->end(), data.begin(), data.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
    append(&a, b);
    return a;
}

// The caller must make sure that four bytes exist from o on.
inline uint32_t rdLe32(const Bytes& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

// One picture from a synthetic PPM through ImageMagick ("JPG:", "PNG:", ...).
inline Bytes magick(const std::string& ppm, const std::vector<std::string>& options, const std::string& target) {
    const std::string out = oracle::tempPath("emb_out.bin");
    std::vector<std::string> args = {"convert", ppm};
    args.insert(args.end(), options.begin(), options.end());
    // The prefix in target fixes the format, since the .bin name tells convert nothing.
    args.push_back(target + out);
    const bool ok = oracle::run(args);
    // A failed run comes back as an empty buffer, which makePictures turns into ok = false.
    Bytes b = ok ? fmtest::readFile(out) : Bytes();
    std::remove(out.c_str());
    return b;
}

inline Pictures makePictures() {
    Pictures p;
    if (!fmtest::haveTools({"convert", "cjpeg"})) return p;
    const std::string ppm = oracle::tempPath("emb_src.ppm");
    fmtest::writeFile(ppm, fmtest::syntheticPpm(20, 12, 0, 7));
    const std::string palettePpm = oracle::tempPath("emb_pal.ppm");
    fmtest::writeFile(palettePpm, fmtest::syntheticPpm(20, 12, 9, 3));
    p.jpeg = magick(ppm, {"-quality", "90", "-strip"}, "JPG:");
    p.png = magick(ppm, {"-strip"}, "PNG24:");
    p.gif = magick(palettePpm, {}, "GIF:");
    p.bmp = magick(ppm, {}, "BMP3:");
    p.tiff = magick(ppm, {"-compress", "none", "-endian", "LSB"}, "TIFF:");
    p.tga = magick(ppm, {"-compress", "none"}, "TGA:");
    const std::string standard = oracle::tempPath("emb_std.jpg");
    if (oracle::run({"cjpeg", "-quality", "85", "-outfile", standard, ppm})) p.jpegStandard = fmtest::readFile(standard);
    std::remove(standard.c_str());
    std::remove(ppm.c_str());
    std::remove(palettePpm.c_str());
    p.ok = !p.jpeg.empty() && !p.png.empty() && !p.gif.empty() && !p.bmp.empty() && !p.tiff.empty() &&
           !p.tga.empty() && !p.jpegStandard.empty();
    return p;
}

// The JPEG segments before SOS with marker codes replaced as a camera that
// stores them remapped does, the Huffman tables left out.
inline Bytes sfwFromJpeg(const Bytes& jpeg) {
    auto remap = [](uint8_t c) -> uint8_t {
        switch (c) {
        case 0xC0: return 0xA0;
        case 0xD8: return 0xC8;
        case 0xD9: return 0xC9;
        case 0xDA: return 0xCA;
        case 0xDB: return 0xCB;
        case 0xE0: return 0xD0;
        default: return c;
        }
    };
    Bytes out = text("SFW94A");
    out.insert(out.end(), {0xFF, remap(0xD8)});
    // Starts behind the two bytes of SOI, which were written above already remapped.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t code = jpeg[at + 1];
        // The stored length counts its own two bytes but not the marker, hence the step of 2 +
        // length below: a segment with length 67 takes 69 bytes.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (code == 0xDA) {
            // Entropy-coded data carries no length, so everything from SOS on is copied whole. The
            // last byte is rewritten as the code of EOI, which is right only for a JPEG that ends
            // exactly there.
            Bytes rest(jpeg.begin() + long(at), jpeg.end());
            rest[1] = remap(0xDA);
            rest[rest.size() - 1] = remap(0xD9);
            append(&out, rest);
            break;
        }
        // With the tables dropped, the result can be decoded only if the JPEG was coded with the
        // standard ones, as jpegStandard is.
        if (code != 0xC4) {
            Bytes segment(jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
            segment[1] = remap(code);
            append(&out, segment);
        }
        at += 2 + length;
    }
    return out;
}

// The inner picture a member holds.
enum Inner { kJpeg, kPng, kGif, kBmp, kTiff, kTga, kJpegStandard };

inline const Bytes& pick(const Pictures& p, Inner i) {
    switch (i) {
    case kJpeg: return p.jpeg;
    case kPng: return p.png;
    case kGif: return p.gif;
    case kBmp: return p.bmp;
    case kTiff: return p.tiff;
    case kTga: return p.tga;
    default: return p.jpegStandard;
    }
}

inline const char* extensionOf(Inner i) {
    // Indexed by the enum value, so the order must stay that of Inner.
    static const char* const kExt[] = {"jpg", "png", "gif", "bmp", "tif", "tga", "jpg"};
    return kExt[i];
}

inline std::string base64(const Bytes& b) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < b.size(); i += 3) {
        // Missing bytes of the last group count as zero and their characters become '='. The
        // single byte 4D gives v = 4D0000, hence indices 19 and 16 and the text "TQ==".
        const uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                           (i + 2 < b.size() ? b[i + 2] : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < b.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace embtest
