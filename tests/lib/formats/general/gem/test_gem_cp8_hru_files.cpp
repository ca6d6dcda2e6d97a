// GEM IMG against pbmtogem and gemtopnm, hand-made GEM/XIMG, CP8 and HRU
// files from their layouts (HRU's LZW data also checked by giftopnm inside a
// GIF), failures and damaged-file corpora.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/formats/common/codec_io.h"
#include "lib/formats/general/gif.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// The high byte goes first, the order used in the GEM and CP8 headers. Only the low 16 bits are
// kept: 16001 is written as 3E 81.
void put16(Bytes* b, int v) {
    b->push_back(uint8_t(v >> 8));
    b->push_back(uint8_t(v));
}

// The image must have three bytes a pixel, and x and y must lie inside it, as nothing is checked
// here.
Bytes rgbAt(const oracle::Image& im, int x, int y) {
    const size_t at = (size_t(y) * im.width + x) * 3;
    return Bytes(im.data.begin() + long(at), im.data.begin() + long(at) + 3);
}

// GEM header: version 1, the given header length, planes, pattern length 2,
// pixel size in micrometres, width, height; then extra words.
Bytes gemHeader(int planes, int w, int h, int headerWords = 8, int pixelWidth = 85, int patternLength = 2) {
    Bytes b;
    // Eight words, 16 bytes, are written whatever headerWords says. A caller that announces a
    // longer header has to append the missing words itself, and one that announces 7 gets a header
    // that contradicts its own length.
    for (int v : {1, headerWords, planes, patternLength, pixelWidth, pixelWidth, w, h}) put16(&b, v);
    return b;
}

// The user pointer must be a Bytes vector. Returning the full count tells the encoder that nothing
// was refused.
size_t appendBytes(void* user, const uint8_t* data, size_t count) {
    static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), data, data + count);
    return count;
}

// LZW sub-blocks of w x h pixels (without the code size byte), with the terminator.
Bytes lzwData(const Bytes& pixels, int w, int h, int codeSize) {
    // The row callback receives a bare pointer and a row number, so the width travels with the
    // pixels to find where a row starts.
    struct Src {
        const Bytes* p;
        int w;
    } src{&pixels, w};
    Bytes out;
    ByteSink sink{appendBytes, &out};
    // The callback returns a pointer straight into the pixel vector, which must stay unchanged
    // during the call. The encoder is given one more than the code size byte of the file, since
    // GIF codes start one bit wider: 5 for a code size of 4.
    gifLzwEncodeTo([](void* u, int32_t row) -> const uint8_t* {
                       auto* s = static_cast<Src*>(u);
                       return s->p->data() + size_t(row) * s->w;
                   },
                   &src, &sink, codeSize + 1, w, h, 0);
    // A sub-block of length 0 ends the data.
    out.push_back(0);
    return out;
}

// The table must hold 3 << tableBits bytes, 48 for 4 bits, because the reader can learn its length
// just from the flag byte. The code size is a separate argument so that a test can make it
// disagree with the table.
Bytes hruFile(const Bytes& pixels, int w, int h, int tableBits, const Bytes& table, int codeSize) {
    Bytes b = {'5', 'K', 'P', '5', '1', ']', '*', 'g', 'r', 'r'};
    // The filler here and after the table is not zero, so a reader that took a field from the
    // wrong offset would get a visibly wrong value.
    b.resize(28, 0x11);
    // Width and height are low byte first, unlike GEM and CP8. The flag byte has its top bit set
    // and the table bits less one below it: 0x83 for 4 bits.
    b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(0x80 | (tableBits - 1)), 0, 0});
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), 10, 0x22);
    b.push_back(uint8_t(codeSize));
    const Bytes data = lzwData(pixels, w, h, codeSize);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class LegacyFiles : public fmtest::FormatFileTest {
protected:
    // The name serves twice, as the extension of the temporary file and to look up the format
    // index, so it must be one that formatIndexByName knows.
    void loadAs(fmtest::Loaded* l, const char* name, const Bytes& data) {
        fmtest::load(l, file(std::string("crafted.") + name, data), 0, 0, formatIndexByName(name));
    }
};

}  // namespace

// Files made by another program are decoded by both readers and the pixels compared, so the test
// does not depend on this file's own idea of the format.
TEST_F(LegacyFiles, PbmtogemFilesDecodeLikeGemtopnm) {
    if (!fmtest::haveTools({"pbmtogem", "gemtopnm"})) GTEST_SKIP() << "netpbm missing";
    struct Source {
        int w, h;
        int kind;  // 0 checks, 1 a bar on white with repeated lines, 2 noise, 3 diagonal
    };
    // Four of the widths are not multiples of 8 and leave padding bits in the last byte. Kind 1
    // has long equal runs and identical lines, while the noise gives an encoder little to shorten.
    const Source sources[] = {{37, 5, 0}, {300, 20, 1}, {50, 30, 2}, {71, 33, 3}, {8, 1, 2}};
    int n = 0;
    for (const Source& s : sources) {
        // The first declarator raises n and the second reads the new value. This order is
        // guaranteed between declarators, so both names get the same number.
        const std::string pbm = path("src" + std::to_string(++n) + ".pbm"), img = path("src" + std::to_string(n) + ".img");
        const std::string head = "P4\n" + std::to_string(s.w) + " " + std::to_string(s.h) + "\n";
        Bytes data(head.begin(), head.end());
        // Rows round up to whole bytes: 37 pixels take 5.
        const size_t rowBytes = size_t(s.w + 7) / 8;
        // The start value is fixed, so the noise is the same on each run and a failure can be
        // repeated.
        uint32_t noise = 12345;
        for (int y = 0; y < s.h; ++y) {
            Bytes row(rowBytes, 0);
            for (int x = 0; x < s.w; ++x) {
                noise = noise * 1103515245u + 12345u;
                // The noise uses the bits from 16 up, because the low bits of such a generator
                // repeat after a few steps.
                const bool black = s.kind == 0   ? ((x / 2 + y) & 1)
                                   : s.kind == 1 ? (y >= 5 && y < 9 && x >= 20 && x < 250)
                                   : s.kind == 2 ? (noise >> 16) % 3 == 0
                                                 : (x + y) % 9 < 2;
                // In a binary PBM a 1 is black and the leftmost pixel is the top bit: pixel 10
                // sets 0x20 in byte 1.
                if (black) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            }
            data.insert(data.end(), row.begin(), row.end());
        }
        fmtest::writeFile(pbm, data);
        // The converter writes to its standard output, which is collected in the img path.
        ASSERT_TRUE(oracle::run({"pbmtogem", pbm}, img)) << n;
        fmtest::Loaded ours;
        fmtest::load(&ours, img, 0, 0, formatIndexByName("gem"));
        ASSERT_EQ(kImageOk, ours.result) << n;
        EXPECT_STREQ("GEM Paint", ours.info.formatText);
        EXPECT_EQ(kPixBilevel, ours.bm.pixelType);
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"gemtopnm", img}, &theirs)) << n;
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << n;
    }
}

TEST_F(LegacyFiles, GemPlanesPalettesRunsAndRepeats) {
    // One plane, 16 pixels: a literal line, then 00 00 FF 05 repeats a
    // pattern-run line five times, cut to the three rows left.
    {
        Bytes b = gemHeader(1, 16, 4);
        // 0x80 starts a literal with a count of 2. F0 0F makes pixels 0 to 3 black, 4 to 11 white
        // and 12 to 15 black.
        b.insert(b.end(), {0x80, 0x02, 0xF0, 0x0F});
        // The pattern run repeats its two bytes once. A5 is 10100101 and 5A is 01011010, so pixel
        // 0 is black, pixel 1 white and pixel 9 black in the repeated rows.
        b.insert(b.end(), {0x00, 0x00, 0xFF, 0x05, 0x00, 0x01, 0xA5, 0x5A});
        fmtest::Loaded l;
        loadAs(&l, "gem", b);
        ASSERT_EQ(kImageOk, l.result);
        // An inch is 25400 micrometres, and 25400 / 85 = 298.8 is cut to 298.
        EXPECT_EQ(298, l.bm.xDpi);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 0, 0));        // bit 1 is black
        EXPECT_EQ((Bytes{255, 255, 255}), rgbAt(im, 4, 0));
        for (int y = 1; y < 4; ++y) {
            EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 0, y)) << y;
            EXPECT_EQ((Bytes{255, 255, 255}), rgbAt(im, 1, y)) << y;
            EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 9, y)) << y;
        }
    }
    // Four planes, 8-word header: the built-in palette, index 0 white and 15 black.
    {
        // Eight pixels are one byte per plane, so the single literal of 4 bytes below fills all
        // four planes of the row.
        Bytes b = gemHeader(4, 8, 1);
        // Plane rows: pixel 0 is 0, pixel 1 is 15, pixel 2 is 1 (red), pixel 3 is 7.
        b.insert(b.end(), {0x80, 0x04, 0x70, 0x50, 0x50, 0x40});
        fmtest::Loaded l;
        loadAs(&l, "gem", b);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        // The first plane gives the lowest bit. Pixel 3 is set in the planes 70, 50 and 50 but not
        // in 40, which makes 1 + 2 + 4 = 7.
        EXPECT_EQ((Bytes{255, 255, 255}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 1, 0));
        EXPECT_EQ((Bytes{255, 0, 0}), rgbAt(im, 2, 0));
        EXPECT_EQ((Bytes{174, 174, 174}), rgbAt(im, 3, 0));
    }
    // XIMG, 8 planes: entry 0 of intensities 1000, 500, 0 is (255, 127, 0).
    {
        // The count is the 8 ordinary words, 3 for the XIMG mark with the word after it, and 3 for
        // each of 256 colours, 779 in total.
        const int words = 11 + 3 * 256;
        Bytes b = gemHeader(8, 2, 1, words);
        b.insert(b.end(), {'X', 'I', 'M', 'G', 0, 0});
        for (int i = 0; i < 256; ++i) {
            // Intensities run to 1000. 500 * 255 / 1000 is 127.5 and is cut to 127; entries from 1
            // up get 0, 1000 and 2000 to test the upper end.
            put16(&b, i == 0 ? 1000 : 0);
            put16(&b, i == 0 ? 500 : 1000);
            put16(&b, i == 0 ? 0 : 2000);
        }
        b.insert(b.end(), {0x80, 0x08});  // pixel 0 is index 0, pixel 1 index 255
        // One byte for each of the eight planes. Bit 6 is pixel 1, so that pixel is set in all
        // planes and has index 255, while pixel 0 stays at index 0.
        b.insert(b.end(), 8, 0x40);
        fmtest::Loaded l;
        loadAs(&l, "gem", b);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{255, 127, 0}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{0, 255, 255}), rgbAt(im, 1, 0));  // index 255; 2000 counts as full
    }
    Bytes truncated = gemHeader(1, 16, 4);
    // The last 0x80 opens a literal whose count is missing, so the data stops inside a code after
    // one good line.
    truncated.insert(truncated.end(), {0x80, 0x02, 0xF0, 0x0F, 0x80});
    // Bad header values are turned down as not recognised. Once the header has passed, missing
    // data is a read error with a message instead.
    expectRefusals("gem", {
        {"version 2", [] { Bytes b = gemHeader(1, 8, 1); b[1] = 2; b.insert(b.end(), {0x01}); return b; }(),
         kImageNotRecognised, ""},
        {"9 planes", gemHeader(9, 8, 1), kImageNotRecognised, ""},
        {"header of 7 words", gemHeader(1, 8, 1, 7), kImageNotRecognised, ""},
        {"width 0", gemHeader(1, 0, 1), kImageNotRecognised, ""},
        {"height 16001", gemHeader(1, 8, 16001), kImageNotRecognised, ""},
        {"short header", Bytes{0, 1, 0, 8, 0, 1}, kImageNotRecognised, ""},
        {"data ends early", truncated, kImageReadError, "Digital Research (GEM Paint) : truncated"},
    });
}

TEST_F(LegacyFiles, Cp8Codes) {
    // The header is 16 bytes: six of signature, width and height high byte first, and six zeros.
    // The codes follow directly.
    auto cp8 = [](int w, int h, const Bytes& codes) {
        Bytes b = {0x00, 0x43, 0x00, 0x50, 0x00, 0x38};
        put16(&b, w);
        put16(&b, h);
        b.insert(b.end(), 6, 0);
        b.insert(b.end(), codes.begin(), codes.end());
        return b;
    };
    // Literal 10 20 30, then 4-bit deltas +1 +2 +3 -1; codes run across the row end (width 4).
    {
        fmtest::Loaded l;
        // The top two bits of a code choose its kind and the low six give the count. 0x44 is four
        // 4-bit deltas, read low nibble first: 21 F3 gives +1, +2, +3, -1, so 30 goes on to 31,
        // 33, 36, 35. 0x81 adds one 2-bit delta. The total is 3 + 4 + 1 = 8 pixels.
        loadAs(&l, "cp8", cp8(4, 2, {0x03, 0x10, 0x20, 0x30, 0x44, 0x21, 0xF3, 0x81, 0x03}));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("CP8", l.info.formatText);
        EXPECT_EQ(kPixGrey, l.bm.pixelType);
        const Bytes row0(bitmapRow(&l.bm, 0), bitmapRow(&l.bm, 0) + 4), row1(bitmapRow(&l.bm, 1), bitmapRow(&l.bm, 1) + 4);
        EXPECT_EQ((Bytes{0x10, 0x20, 0x30, 0x31}), row0);
        // Then one 2-bit delta of -1 (bits 0-1 = 3).
        EXPECT_EQ((Bytes{0x33, 0x36, 0x35, 0x34}), row1);
    }
    // 0xC0 with 0x7F: 64 pixels of 0x7F.
    {
        fmtest::Loaded l;
        // A count of 0 means 64. The run and the four literal zeros fill the width of 68, and the
        // load still succeeds with the two bytes that follow.
        loadAs(&l, "cp8", cp8(68, 1, {0xC0, 0x7F, 0x04, 0x00, 0x00, 0x00, 0x00, 0x84, 0xE1}));
        ASSERT_EQ(kImageOk, l.result);
        const uint8_t* row = bitmapRow(&l.bm, 0);
        for (int x = 0; x < 64; ++x) EXPECT_EQ(0x7F, row[x]) << x;
        EXPECT_EQ(0, row[64]);
    }
    {
        fmtest::Loaded l;
        // 2-bit deltas from bits 0-1 up: +1, 0, -2, -1, wrapping below 0.
        loadAs(&l, "cp8", cp8(5, 1, {0x01, 0x00, 0x84, 0xE1}));
        // E1 is 11 10 00 01 in binary and is read from the right. Starting at the literal 0 the
        // pixels become 1, 1, FF and FE.
        ASSERT_EQ(kImageOk, l.result);
        const uint8_t* row = bitmapRow(&l.bm, 0);
        EXPECT_EQ((Bytes{0x00, 0x01, 0x01, 0xFF, 0xFE}), Bytes(row, row + 5));
    }
    // The kind of refusal depends on how far the reader got. A wrong signature is not recognised,
    // but a header that stops after a good signature counts as corrupt. In the last case 12 pixels
    // are due, and the codes end inside a literal of two after the fifth.
    expectRefusals("cp8", {
        {"width 16001", cp8(16001, 1, {0xC0, 0}), kImageTryNext, "CP8 : Bad picture's size !"},
        {"wrong signature", [&] { Bytes b = cp8(1, 1, {0x01, 0}); b[1] = 'D'; return b; }(), kImageNotRecognised, ""},
        {"header cut after the signature", Bytes{0x00, 0x43, 0x00, 0x50, 0x00, 0x38, 0, 4, 0, 1}, kImageCorrupt,
         "CP8 256 Gray Scale : truncated"},
        {"codes end early", cp8(4, 3, {0xC4, 0x10, 0x02, 0x01}), kImageReadError, "CP8 256 Gray Scale : truncated"},
    });
}

TEST_F(LegacyFiles, HruLzwImageAndItsGifTwin) {
    const int w = 23, h = 7;
    Bytes pixels(size_t(w) * h);
    // The values stay below 16 to fit the 4-bit table, and the i / 5 term shifts the pattern so
    // that it does not simply repeat every 16 pixels.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + i / 5) % 16);
    Bytes table(16 * 3);
    // Each index gets its own colour, for example 5 becomes (80, 250, 5), so a wrong index or
    // swapped channels cannot go unnoticed.
    for (int i = 0; i < 16; ++i) table[3 * i] = uint8_t(i * 16), table[3 * i + 1] = uint8_t(255 - i), table[3 * i + 2] = uint8_t(i);
    const Bytes hru = hruFile(pixels, w, h, 4, table, 4);
    fmtest::Loaded l;
    loadAs(&l, "hru", hru);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("HRU", l.info.formatText);
    EXPECT_EQ(2, l.info.compression);
    const oracle::Image ours = fmtest::rgbOf(l.bm);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = pixels[size_t(y) * w + x];
            ASSERT_EQ((Bytes{uint8_t(v * 16), uint8_t(255 - v), uint8_t(v)}), rgbAt(ours, x, y)) << x << "," << y;
        }
    // The same screen, table and LZW data as a GIF, decoded by giftopnm.
    if (fmtest::haveTools({"giftopnm"})) {
        // The flag byte 0x83 is the one hruFile writes for a 4-bit table. Width and height need
        // just their low bytes here, as 23 and 7 are below 256.
        Bytes gif = {'G', 'I', 'F', '8', '7', 'a', uint8_t(w), 0, uint8_t(h), 0, 0x83, 0, 0};
        gif.insert(gif.end(), table.begin(), table.end());
        // The image descriptor places the picture at 0, 0 with the full size and no table of its
        // own. The final 4 is the code size byte, which lzwData leaves out.
        gif.insert(gif.end(), {',', 0, 0, 0, 0, uint8_t(w), 0, uint8_t(h), 0, 0, 4});
        // The arguments are those used inside hruFile, so both files carry the same LZW bytes and
        // the other decoder checks our encoder as well.
        const Bytes data = lzwData(pixels, w, h, 4);
        gif.insert(gif.end(), data.begin(), data.end());
        gif.push_back(';');
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"giftopnm", file("twin.gif", gif)}, &theirs));
        EXPECT_TRUE(fmtest::sameRgb(theirs, ours));
    }
    Bytes badSignature = hru;
    // Changing just the last of the ten signature bytes shows that the whole signature is
    // compared.
    badSignature[9] = 'R';
    fmtest::Loaded bad;
    loadAs(&bad, "hru", badSignature);
    EXPECT_EQ(kImageNotRecognised, bad.result);
    fmtest::Loaded code12;
    // The table still has 4 bits and only the code size is out of range. The result code is the
    // same as for a bad signature, but this time a message explains it.
    loadAs(&code12, "hru", hruFile(pixels, w, h, 4, table, 12));
    EXPECT_EQ(kImageNotRecognised, code12.result);
    EXPECT_STREQ("HRU : Bad code's size !", code12.info.message);
}

// The seeds are built to pass through many kinds of code, so that the damage reaches deep into the
// decoders and not just their header checks.
TEST_F(LegacyFiles, DamagedFilesNeverCrash) {
    struct Seed {
        const char* format;
        Bytes data;
    };
    std::vector<Seed> seeds;
    Bytes gem = gemHeader(1, 40, 12);
    // A round is a repeat by 2, a literal of three bytes and a two-byte pattern, together the 5
    // bytes of a 40-pixel line. Twelve rounds describe 24 lines, twice the height.
    for (int y = 0; y < 12; ++y) gem.insert(gem.end(), {0x00, 0x00, 0xFF, 0x02, 0x80, 0x03, 1, 2, 3, 0x00, 0x01, 0xAA, 0x55});
    seeds.push_back({"gem", gem});
    // 17 pixels need 3 bytes per plane with padding bits. The pixel size of 0 leaves no resolution
    // to work out, and the pattern length of 3 makes the run code take three bytes.
    Bytes gem4 = gemHeader(4, 17, 6, 8, 0, 3);
    for (int y = 0; y < 6; ++y) gem4.insert(gem4.end(), {0x83, 0x05, 0x00, 0x02, 1, 2, 3, 0x80, 0x04, 9, 8, 7, 6});
    seeds.push_back({"gem", gem4});
    Bytes cp8 = {0x00, 0x43, 0x00, 0x50, 0x00, 0x38, 0, 13, 0, 9, 0, 0, 0, 0, 0, 0};
    // A round uses all four code kinds: 3 literals, 5 four-bit deltas, 6 two-bit deltas and a run
    // of 2, which is 16 pixels. Twenty rounds give 320, more than the 117 of the 13 by 9 picture.
    for (int i = 0; i < 20; ++i) cp8.insert(cp8.end(), {0x03, 1, 2, 3, 0x45, 0x12, 0x34, 0xF3, 0x86, 0x1B, 0x2C, 0xC2, 0x40});
    seeds.push_back({"cp8", cp8});
    Bytes pixels(19 * 11);
    // The largest value is 112, well inside the table of 256 entries passed below.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 13 + (i % 3 == 0 ? 100 : 0));
    seeds.push_back({"hru", hruFile(pixels, 19, 11, 8, Bytes(768, 0x40), 8)});
    uint32_t seed = 1300;
    for (const Seed& s : seeds) {
        // The seed goes up by one per file, so the files are damaged differently from one another
        // but the same way on each run.
        for (const Bytes& bad : fmtest::damagedCopies(s.data, seed++, 150, 30)) {
            fmtest::Loaded l;
            loadAs(&l, s.format, bad);
            // Either outcome is accepted, since damage may leave a file readable. The one demand
            // on a success is that a bitmap really exists.
            if (l.result == kImageOk) {
                EXPECT_NE(nullptr, l.bm.pixels);
            }
        }
    }
}
