/*
 * Builds complete Exif blocks in memory, each carrying a maker note in a different layout. Each
 * builder gives exifWithNote a callback that takes the note's TIFF offset, writes the signature if
 * the layout has one, and appends a directory from noteIfd. The position passed to noteIfd sets
 * the offset base: at plus the signature length counts from the TIFF header, the signature length
 * alone from the start of the note. Field data is encoded before the directory is written, so its
 * byte order must match the flag given to noteIfd.
 */
#pragma once
// One Exif block per maker-note layout, each holding a handful of telling
// values, shared by the decoding tests and the damaged-note corpus.
#include <string>
#include <vector>

#include "makernote_fixture.h"

struct MakerSample {
    // Points at a string literal in makerSamples, so nothing has to free it.
    const char* id;
    Bytes block;
};

inline Bytes canonSample() {
    // This layout has no signature: the directory starts at the note's first byte and its offsets
    // count from the TIFF header. With this make and model the note lands at 88, so the long
    // values of its nine entries start at 88 + 2 + 108 + 4 = 202.
    return exifWithNote(false, "Canon", "Canon EOS 40D", [](uint32_t at) {
        const Order o{false};
        // 28 SHORTs. Word 0 holds the array's own size in bytes, 56, and the entry below must give
        // the count as 28.
        Bytes settings(56, 0);
        auto set = [&](Bytes& b, int i, uint32_t v) {
            // Writes the low byte first to match Order{false}; index i is a word, so the last one
            // set, 25, fills bytes 50 and 51.
            b[size_t(2 * i)] = uint8_t(v);
            b[size_t(2 * i + 1)] = uint8_t(v >> 8);
        };
        const std::pair<int, uint32_t> values[] = {{0, 56},  {1, 2},       {3, 3},  {4, 1},      {5, 1},
                                                   {7, 0},   {9, 1},       {10, 0}, {11, 1},     {16, 0x4064},
                                                   {17, 3},  {19, 0x3001}, {20, 1}, {22, 137},   {23, 55},
                                                   {24, 18}, {25, 1}};
        for (const auto& v : values) set(settings, v.first, v.second);
        // 34 SHORTs, again with the byte size, 68, in word 0.
        Bytes shot(68, 0);
        const std::pair<int, uint32_t> shots[] = {{0, 68}, {1, 0}, {2, 160}, {7, 0}, {8, 3}, {9, 5}};
        for (const auto& v : shots) set(shot, v.first, v.second);
        return noteIfd({{1, 3, 28, settings},
                        {4, 3, 34, shot},
                        Order::ascii(6, "IMG:EOS 40D JPEG", 32),
                        Order::ascii(7, "Firmware Version 1.0.3", 24),
                        o.longField(8, {1234567}),
                        Order::ascii(9, "Ada", 32),
                        o.longField(12, {560012345}),
                        Order::bytes(13, 7, Bytes(20, 0)),
                        o.longField(16, {0x80000190})},
                       false, at);
    });
}

inline Bytes nikonPictureControl() {
    // The buffer starts as zeros, so both names copied in without a terminator are zero padded to
    // the next part.
    Bytes b(58, 0);
    std::memcpy(b.data(), "0100STANDARD", 12);
    std::memcpy(b.data() + 24, "STANDARD", 8);
    const uint8_t tail[] = {2, 128, 131, 128, 126, 128, 128, 0x82, 0x81, 130};
    // The ten tail bytes fill offsets 48 to 57 exactly; a longer tail needs a larger buffer.
    std::memcpy(b.data() + 48, tail, sizeof tail);
    return b;
}

// A later-layout Nikon note: its own big-endian TIFF header, inside a
// little-endian block.
inline Bytes nikonSample() {
    // The callback ignores its offset because everything in this note is counted from its own TIFF
    // header, wherever the note lies.
    return exifWithNote(false, "NIKON CORPORATION", "NIKON D70", [](uint32_t) {
        const Order o{true};
        // Ten signature bytes, then an eight-byte TIFF header. The explicit length is needed
        // because the literal holds zero bytes that would end a C string.
        Bytes note = text("Nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08", 18);
        const Bytes lens = {'0', '1', '0', '0', 80, 0, 6, 72, 68, 80, 20, 24, 2};
        Bytes fileInfo = text("0100", 4);
        // Read low byte first, the last four bytes are 100 and 1234 (0x04D2), although the note
        // around them is big-endian.
        append(&fileInfo, Bytes{0, 0, 100, 0, 0xD2, 0x04});
        // The directory position is 8, not 18, because the base is the inner TIFF header that
        // starts ten bytes into the note.
        append(&note, noteIfd({Order::bytes(1, 7, text("0210", 4)),
                               o.shortField(2, {0, 200}),
                               Order::ascii(4, "FINE"),
                               Order::ascii(5, "AUTO"),
                               Order::ascii(29, "1234567"),
                               o.shortField(30, {1}),
                               Order::bytes(35, 7, nikonPictureControl()),
                               Order::bytes(131, 1, Bytes{0x0E}),
                               o.rationalField(133, 25, 10),
                               o.rationalField(134, 2, 1),
                               Order::bytes(135, 1, Bytes{9}),
                               Order::bytes(136, 7, Bytes{0, 0, 1, 0}),
                               Order::bytes(152, 7, lens),
                               o.longField(167, {4321}),
                               Order::bytes(184, 7, fileInfo)},
                              true, 8));
        return note;
    });
}

inline Bytes pentaxSample() {
    return exifWithNote(true, "PENTAX Corporation", "PENTAX K10D", [](uint32_t at) {
        const Order o{true};
        // The signature ends with the byte order mark, and the directory follows it at byte 6.
        // Offsets still count from the block's TIFF header, hence at + 6 below.
        Bytes note = text("AOC\0MM", 6);
        append(&note, noteIfd({Order::bytes(0, 1, Bytes{4, 1, 0, 0}),
                               o.shortField(2, {640, 480}),
                               o.longField(5, {0x12C1E}),
                               o.shortField(8, {2}),
                               o.shortField(12, {0x100, 0x3F}),
                               o.longField(18, {400}),
                               o.shortField(19, {56}),
                               o.shortField(22, {60}),
                               o.longField(29, {5000}),
                               Order::bytes(39, 7, Bytes{0xFE, 0xFE, 0xFD, 0xFC}),
                               o.shortField(45, {4096}),
                               Order::bytes(50, 7, Bytes{0, 0, 0, 0}),
                               Order::bytes(51, 1, Bytes{5, 0, 1}),
                               Order::bytes(52, 1, Bytes{1, 0, 0, 1}),
                               o.shortField(55, {1}),
                               Order::bytes(63, 1, Bytes{4, 252}),
                               Order::bytes(71, 6, Bytes{0xFB}),
                               {77, 9, 1, o.u32({uint32_t(-128)})},
                               Order::bytes(105, 7, Bytes{1, 0, 0, 0})},
                              true, at + 6));
        return note;
    });
}

// The later Pentax signature, with offsets counted from the note.
inline Bytes pentaxLaterSample() {
    return exifWithNote(false, "PENTAX", "PENTAX K-5", [](uint32_t) {
        const Order o{true};
        // Big-endian by its own mark inside a little-endian block, so a reader that keeps the
        // block's order gets wrong values here.
        Bytes note = text("PENTAX \0MM", 10);
        // Position 10 is the signature length alone. Three entries put the first long value at 10
        // + 2 + 36 + 4 = 52 from the start of the note, and the second at 60.
        append(&note, noteIfd({o.shortField(8, {5}), o.shortField(512, {11, 22, 33, 44}),
                               o.shortField(525, {8000, 4096, 4096, 6000})},
                              true, 10));
        return note;
    });
}

inline Bytes minoltaSample() {
    return exifWithNote(true, "Minolta Co., Ltd.", "DiMAGE 7Hi", [](uint32_t at) {
        const Order o{true};
        // 51 LONGs, stored below as 204 bytes of type 7, so the entry's count is in bytes and not
        // in words.
        std::vector<uint32_t> words(51, 0);
        // Words 21 and 22 pack three numbers each: 2004 << 16 | 5 << 8 | 6 is 0x07D40506, and 13,
        // 7 and 9 give 0x000D0709.
        const std::pair<int, uint32_t> values[] = {
            {1, 1},     {2, 4},   {3, 0},       {8, 48},  {9, 112},
            {10, 48},   {13, 9},  {18, 12800},  {19, 3000}, {21, 2004u << 16 | 5 << 8 | 6},
            {22, 13u << 16 | 7 << 8 | 9}, {31, 4}, {33, 1}, {35, 9}, {37, 5}, {44, 56}};
        for (const auto& v : values) words[size_t(v.first)] = v.second;
        Bytes settings;
        for (uint32_t w : words) append(&settings, o.u32({w}));
        return noteIfd({Order::bytes(0, 7, text("MLT0", 4)),
                        Order::bytes(1, 7, settings),
                        o.longField(257, {2}),
                        o.longField(258, {2})},
                       true, at);
    });
}

inline Bytes fujifilmSample() {
    return exifWithNote(false, "FUJIFILM", "FinePix S5000", [](uint32_t) {
        const Order o{false};
        // The four bytes after the name are the directory's position in the note, 12, low byte
        // first. It must equal the position passed to noteIfd.
        Bytes note = text("FUJIFILM\x0c\0\0\0", 12);
        append(&note, noteIfd({Order::bytes(0, 7, text("0130", 4)),
                               Order::ascii(4096, "NORMAL ", 8),
                               o.shortField(4097, {3}),
                               o.shortField(4098, {0}),
                               o.shortField(4112, {1}),
                               {4113, 10, 1, o.u32({uint32_t(-1), 3})},
                               o.shortField(4128, {0}),
                               o.shortField(4145, {0x100})},
                              false, 12));
        return note;
    });
}

inline Bytes olympusSample() {
    return exifWithNote(false, "OLYMPUS IMAGING CORP.", "E-500", [](uint32_t) {
        const Order o{false};
        // The signature carries its own II mark, and offsets count from the start of the note.
        Bytes note = text("OLYMPUS\0II\x03\0", 12);
        // The explicit count of 5 leaves "SX755" without a terminator. Five bytes do not fit in
        // the entry, so the text goes after the directory with one pad byte.
        append(&note, noteIfd({o.shortField(513, {2}), o.shortField(514, {0}), Order::ascii(519, "SX755", 5)}, false,
                              12));
        return note;
    });
}

inline Bytes olympusOldSample() {
    return exifWithNote(true, "OLYMPUS OPTICAL CO.,LTD", "C2500L", [](uint32_t at) {
        const Order o{true};
        // The short signature has no byte order mark, so the directory follows the block's order
        // and its offsets count from the TIFF header.
        Bytes note = text("OLYMP\0\x01\0", 8);
        append(&note, noteIfd({o.shortField(513, {3}), o.shortField(514, {1}), o.rationalField(516, 0, 10)}, true,
                              at + 8));
        return note;
    });
}

inline Bytes panasonicSample() {
    return exifWithNote(false, "Panasonic", "DMC-FZ30", [](uint32_t at) {
        const Order o{false};
        Bytes note = text("Panasonic\0\0\0", 12);
        // The lens text is the one value too long for its entry, so it is what tests the offset
        // base in this sample.
        append(&note, noteIfd({o.shortField(1, {2}), o.shortField(3, {1}), o.shortField(7, {1}),
                               o.shortField(26, {2}), o.shortField(28, {2}), o.shortField(31, {6}),
                               Order::ascii(81, "LUMIX G VARIO 14-42/F3.5-5.6")},
                              false, at + 12));
        return note;
    });
}

inline Bytes sigmaSample() {
    return exifWithNote(true, "SIGMA", "SIGMA SD10", [](uint32_t at) {
        // No Order is needed here because the fields are plain text; only the directory itself is
        // written big-endian.
        Bytes note = text("SIGMA\0\0\0\x01\0", 10);
        append(&note, noteIfd({Order::ascii(2, "1000123"), Order::ascii(3, "SINGLE"), Order::ascii(7, "Auto")}, true,
                              at + 10));
        return note;
    });
}

inline Bytes sanyoSample() {
    return exifWithNote(false, "SANYO Electric Co.,Ltd.", "SR6", [](uint32_t at) {
        const Order o{false};
        Bytes note = text("SANYO\0\x01\0", 8);
        // All three values fit in their entries, so the position has no effect until a field
        // longer than four bytes is added.
        append(&note, noteIfd({o.shortField(514, {1}), o.shortField(527, {1}), o.shortField(543, {2})}, false,
                              at + 8));
        return note;
    });
}

// Sony: "SONY DSC " and three zero bytes, then an IFD in the block's order.
inline Bytes sonySample() {
    return exifWithNote(false, "SONY", "DSLR-A700", [](uint32_t at) {
        const Order o{false};
        Bytes note = text("SONY DSC \0\0\0", 12);
        append(&note, noteIfd({o.longField(0xB027, {2550})}, false, at + 12));
        return note;
    });
}

inline Bytes casioQvcSample() {
    return exifWithNote(true, "CASIO COMPUTER CO.,LTD.", "EX-Z750", [](uint32_t at) {
        const Order o{true};
        Bytes note = text("QVC\0\0\0", 6);
        // "Tokyo" with its terminator takes six bytes and is the one value reached through an
        // offset.
        append(&note, noteIfd({o.longField(8, {2}), o.longField(9, {21}), o.longField(25, {0}),
                               o.shortField(12290, {3}), Order::ascii(12294, "Tokyo")},
                              true, at + 6));
        return note;
    });
}

inline Bytes casioSample() {
    return exifWithNote(false, "CASIO", "QV-3000EX", [](uint32_t at) {
        const Order o{false};
        // No signature, as in canonSample, but with single values that all sit inside their
        // entries.
        return noteIfd({o.shortField(1, {1}), o.shortField(2, {3}), o.shortField(4, {1}), o.shortField(7, {1}),
                        o.longField(10, {0x10000}), o.shortField(20, {80})},
                       false, at);
    });
}

inline Bytes nikonFirstSample() {
    return exifWithNote(false, "NIKON", "E990", [](uint32_t at) {
        const Order o{false};
        // Same name as in nikonSample but with version bytes 1 and 0 and no inner TIFF header, so
        // the directory starts at byte 8 in the block's order.
        Bytes note = text("Nikon\0\x01\0", 8);
        append(&note, noteIfd({o.shortField(3, {12}), o.shortField(4, {1}), o.shortField(7, {0}),
                               o.shortField(11, {0})},
                              false, at + 8));
        return note;
    });
}

inline Bytes ricohSample() {
    return exifWithNote(true, "RICOH", "RICOH THETA S", [](uint32_t at) {
        const Order o{true};
        // The main directory counts its value offsets from the start of the note, while the
        // pointer in tag 16385 and the sub-directory's values count from the TIFF header.
        const auto main = [&](uint32_t sub) {
            return noteIfd({Order::ascii(1, "Rdc"), Order::ascii(2, "1.23"), o.shortField(4096, {0}),
                            o.longField(16385, {sub})},
                           true, 8);
        };
        Bytes note = text("Ricoh\0\0\0", 8);
        // The pointer is stored inside its entry, so the directory's size does not depend on it
        // and a trial build with 0 gives the length. That is 2 + 48 + 4 + 6 = 60 bytes, which puts
        // the sub-directory at 8 + 60 = 68.
        const uint32_t subAt = uint32_t(note.size() + main(0).size());
        append(&note, main(at + subAt));
        append(&note, noteIfd({o.shortField(1, {0}), o.shortField(257, {100}), Order::ascii(260, "(00118111)")}, true,
                              at + subAt));
        return note;
    });
}

inline std::vector<MakerSample> makerSamples() {
    // Blocks are built anew on each call and returned by value, so a caller may damage its copies
    // freely.
    return {{"canon", canonSample()},         {"nikon", nikonSample()},         {"pentax", pentaxSample()},
            {"pentax-later", pentaxLaterSample()},
            {"minolta", minoltaSample()},     {"fujifilm", fujifilmSample()},   {"olympus", olympusSample()},
            {"olympus-old", olympusOldSample()}, {"panasonic", panasonicSample()}, {"sigma", sigmaSample()},
            {"sanyo", sanyoSample()},         {"casio-qvc", casioQvcSample()},  {"casio", casioSample()},
            {"nikon-first", nikonFirstSample()}, {"ricoh", ricohSample()}, {"sony", sonySample()}};
}
