// Degas, Neochrome and Spectrum 512: decodes against the netpbm tools, hand-made
// files of the modes no tool writes, refusals, damaged copies and the Degas writer.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/core/writepipe.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "tests/lib/formats/homecomputer/homecomputer_fixtures.h"

using homet::Bytes;

namespace {

// Builds Atari screen files from one arithmetic picture and checks that the readers give that
// picture back. model yields a colour index for a pixel; degasFile, plainSpectrum,
// compressedSpectrum and smooshedSpectrum mask it to the planes in use and encode it in their own
// layout, so the expected pixels come from a formula and not from a decoder. The two packed
// Spectrum builders copy palettes from the plain file they are given but work out the bitmap from
// model again, so that file has to come from plainSpectrum. The writer tests run the other way:
// make fills the fixture's bitmap, save writes it, and the test checks the result or the file.
uint32_t model(int32_t x, int32_t y) { return uint32_t(x / 7 + y * 3 + (x * y) % 5); }

// The width has to fill whole 16-bit words, because planarRows rounds a row up to two bytes while
// a P4 row rounds up to one. 640 pixels give 80 bytes either way; 8 pixels would give 2 bytes
// where P4 wants 1.
Bytes pbm(int32_t width, int32_t height) {
    const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    Bytes out(head.begin(), head.end());
    const Bytes rows = homet::planarRows(width, height, 1, false, [](int32_t x, int32_t y) {
        return uint32_t((x / 5 + y / 3) % 2 == 0 || (x * y) % 7 == 1);
    });
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

class Atari : public homet::HomeComputerTest {};

TEST_F(Atari, ToolMadeFilesDecodeAsTheToolsDecodeThem) {
    if (!fmtest::haveTools({"ppmtopi1", "pi1toppm", "pbmtopi3", "pi3topbm", "ppmtoneo", "neotoppm", "ppmtospu",
                            "sputoppm"}))
        GTEST_SKIP() << "netpbm Atari tools missing";
    const struct {
        const char* maker;
        const char* reader;
        const char* binding;
        Bytes source;
        const char* text;
    } cases[] = {
        {"ppmtopi1", "pi1toppm", "degas", fmtest::syntheticPpm(320, 200, 16, 3), "Degas (Low Resolution)"},
        {"pbmtopi3", "pi3topbm", "degas", pbm(640, 400), "Degas (High Resolution)"},
        {"ppmtoneo", "neotoppm", "neo", fmtest::syntheticPpm(320, 200, 16, 4), "Neochrome"},
        {"ppmtospu", "sputoppm", "spu", fmtest::syntheticPpm(320, 200, 0, 5), "Spectrum 512/4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maker);
        // The same bytes go through the netpbm reader and ours, so the two decodes can be compared
        // in RGB even where the palettes are ordered differently.
        const Bytes made = toolMake(c.maker, c.source);
        ASSERT_FALSE(made.empty());
        oracle::Image want;
        ASSERT_TRUE(toolDecode(c.reader, made, &want));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.binding, made));
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
    }
}

// ---- Degas and Neochrome by hand

Bytes degasFile(uint8_t first, uint8_t code, int32_t width, int32_t height, int planes, size_t paletteWords) {
    Bytes out{first, code};
    // Entry i repeats its low four bits in three nibbles: entry 3 is 0x333. Past 15 the mask drops
    // the carry, so entry 16 is 0x110.
    for (size_t i = 0; i < paletteWords; ++i) homet::appendBe16(out, uint16_t(i * 0x111 & 0xFFF));
    const bool packed = first == 0x80;
    const uint32_t mask = (1u << planes) - 1;
    // The packed form keeps the planes of a row one after the other, the plain form interleaves
    // them by words. With four planes at 320 pixels, plane 2 of pixel 17 lies in byte 12 of an
    // interleaved row and in byte 82 of a packed one.
    const Bytes rows = homet::planarRows(width, height, planes, !packed,
                                          [mask](int32_t x, int32_t y) { return model(x, y) & mask; });
    if (!packed) {
        out.insert(out.end(), rows.begin(), rows.end());
        return out;
    }
    const size_t rowBytes = rows.size() / size_t(height);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are packed one at a time, so no run crosses from one row into the next. Within a
        // row a run may cross planes: the 160 bytes of a low resolution row become runs of 128 and
        // 32, which is 162 bytes with their control bytes.
        const Bytes row = homet::packLiterals(rows, size_t(y) * rowBytes, rowBytes);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The table covers packed and plain files with two, four and eight planes. Widening differs by
// machine: level 3 becomes 3 * 255 / 7 = 109 in the ST modes and 51 in the TT modes.
TEST_F(Atari, DegasModesReadFromTheirRows) {
    const struct {
        uint8_t first, code;
        int32_t width, height;
        int planes;
        size_t paletteWords;
        const char* text;
    } cases[] = {
        {0x80, 7, 320, 480, 8, 256, "Degas TT (Low Resolution - RLE)"},
        {0x00, 7, 320, 480, 8, 256, "Degas TT (Low Resolution)"},
        {0x00, 4, 640, 480, 4, 16, "Degas TT (Medium Resolution)"},
        {0x80, 1, 640, 200, 2, 16, "Degas (Medium Resolution - RLE)"},
        {0x80, 0, 320, 200, 4, 16, "Degas (Low Resolution - RLE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "degas", degasFile(c.first, c.code, c.width, c.height, c.planes,
                                                          c.paletteWords)));
        EXPECT_STREQ(c.text, l.info.formatText);
        const uint32_t mask = (1u << c.planes) - 1;
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), c.width, c.height,
                                  [mask](int32_t x, int32_t y) { return model(x, y) & mask; }));
        // Entry 3 was word 0x333: 3 of 7 (ST) or 3 of 15 (TT) per channel.
        EXPECT_EQ(c.planes == 2 || c.code == 0 ? 3 * 255 / 7 : 0x33, l.bm.palette[kPalGreen + 3]);
    }
}

TEST_F(Atari, TtHighResolutionHasNoPaletteAndSetBitsAreBlack) {
    // With no palette words the screen starts right after the two-byte resolution word: 2 + 160 *
    // 960 = 153602 bytes before the extra one.
    Bytes file = degasFile(0x00, 5, 1280, 960, 1, 0);
    file.push_back(0);  // any size is taken
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "degas", file));
    EXPECT_STREQ("Degas TT (High Resolution)", l.info.formatText);
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    // Probes both colours, with the far corner for the row stride. The model gives 0, 6 and 3060
    // at the first three points, which are even and so white, and 1531 at the last, which is odd
    // and so black.
    for (const auto& at : {std::pair<int, int>{0, 0}, {3, 1}, {1279, 959}, {640, 480}}) {
        const uint8_t want = (model(at.first, at.second) & 1) ? 0 : 255;
        EXPECT_EQ(want, rgb.data[(size_t(at.second) * 1280 + size_t(at.first)) * 3]) << at.first;
    }
}

TEST_F(Atari, NeochromeExtendedAndTheSizeRules) {
    Bytes extended;
    homet::appendBe32(extended, 0xBABE0007u);
    for (int i = 0; i < 256; ++i) homet::appendBe16(extended, uint16_t(i * 0x111 & 0xFFF));
    const Bytes rows = homet::planarRows(320, 480, 8, true, model);
    extended.insert(extended.end(), rows.begin(), rows.end());
    // Four bytes of mark, 256 palette words and eight planes of 320 x 480: 4 + 512 + 153600.
    ASSERT_EQ(154116u, extended.size());
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "neo", extended));
    EXPECT_STREQ("Neochrome Extended", l.info.formatText);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 480, [](int32_t x, int32_t y) { return model(x, y) & 0xFF; }));

    Bytes neo(32128, 0);
    Bytes elite = degasFile(0x00, 0, 320, 200, 4, 16);
    // A plain low resolution file is 2 + 32 + 32000 = 32034 bytes. This one carries 32 more and is
    // still taken, while the refused list below shows that a single extra byte is not.
    elite.resize(32066, 0);
    EXPECT_EQ(kImageOk, resultOf("degas", elite));
    EXPECT_EQ(kImageOk, resultOf("neo", neo));
    // The declared lengths fit in the file, as 12 + 32093 + 100 is below 40000, so the refusal
    // cannot come from missing data.
    Bytes spc{'S', 'P', 0, 0};
    homet::appendBe32(spc, 32093);
    homet::appendBe32(spc, 100);
    spc.resize(40000, 0);
    const struct {
        const char* binding;
        Bytes data;
    } refused[] = {
        {"degas", Bytes(elite.begin(), elite.begin() + 32035)},
        {"degas", [&] { Bytes b = elite; b[1] = 3; return b; }()},
        {"degas", [&] { Bytes b = elite; b[0] = 0x40; return b; }()},
        {"neo", [&] { Bytes b = neo; b.push_back(0); return b; }()},
        {"neo", [&] { Bytes b = neo; b[3] = 1; return b; }()},
        {"spc", spc},
        {"sps", Bytes{'S', 'P', 0, 1, 0, 0, 0, 9, 0, 0, 0, 0}},
    };
    for (const auto& r : refused) EXPECT_EQ(kImageNotRecognised, resultOf(r.binding, r.data)) << r.binding << r.data.size();
    // Files cut short of their palette or their size are still theirs.
    EXPECT_EQ(kImageCorrupt, resultOf("degas", Bytes{0x80, 7, 0, 0}));
    // One byte short of a plain Spectrum file: 32000 of screen and 199 * 48 * 2 of palettes make
    // 51104.
    EXPECT_EQ(kImageCorrupt, resultOf("spu", Bytes(51103, 0)));
}

// ---- Spectrum 512

TEST_F(Atari, PaletteSlotsSwitchByColourAndColumn) {
    // first and second are the columns where a colour moves on to the second and third palette of
    // its row. Even colours switch at 10 * colour + 1, odd ones at 10 * colour - 5, and the next
    // switch comes 160 columns later.
    const struct {
        int colour, first, second;
    } cases[] = {{0, 1, 161}, {1, 5, 165}, {14, 141, 301}, {15, 145, 305}};
    for (const auto& c : cases) {
        // The slot is a byte offset into the 48 words of a row's palettes, hence the factor 2.
        // Colour 14 reads offset 28 at column 140, 60 from column 141 and 92 from column 301.
        EXPECT_EQ(2 * c.colour, spectrumSlotOf(c.colour, c.first - 1)) << c.colour;
        EXPECT_EQ(2 * (c.colour + 16), spectrumSlotOf(c.colour, c.first)) << c.colour;
        EXPECT_EQ(2 * (c.colour + 16), spectrumSlotOf(c.colour, c.second - 1)) << c.colour;
        EXPECT_EQ(2 * (c.colour + 32), spectrumSlotOf(c.colour, c.second)) << c.colour;
    }
    uint8_t rgb[3];
    spectrumWordToRgb(0x0F0F, rgb);
    EXPECT_EQ(0xFF, rgb[0]);
    EXPECT_EQ(0x00, rgb[1]);
    EXPECT_EQ(0xFF, rgb[2]);
}

// A plain Spectrum 512 file: screen of the model, sets of varied words.
Bytes plainSpectrum(bool blackEnds) {
    Bytes out = homet::planarRows(320, 200, 4, true, [](int32_t x, int32_t y) { return model(x, y) & 15; });
    // There are 199 sets for 200 rows because the top row has none. A set is three palettes of 16
    // words.
    for (size_t s = 0; s < 199; ++s)
        for (size_t e = 0; e < 48; ++e) {
            // Entries 0 and 15 can be forced to black since the packed forms leave them out. The
            // mask 0x777 keeps three bits a channel, so the 9-bit words of the smooshed form lose
            // nothing.
            const bool black = blackEnds && (e % 16 == 0 || e % 16 == 15);
            homet::appendBe16(out, black ? 0 : uint16_t((s * 37 + e * 101) & 0x777));
        }
    return out;
}

// The compressed twin of a plain file with black ends: literal bitmap runs,
// masks of entries 1..14.
Bytes compressedSpectrum(const Bytes& plain) {
    // Four whole planes of 199 rows by 40 bytes, 7960 bytes each. Row 0 is not stored, so row y
    // lands at y - 1.
    Bytes planes(31840, 0);
    for (int32_t y = 1; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            const uint32_t c = model(x, y) & 15;
            for (int k = 0; k < 4; ++k)
                if (c >> k & 1) planes[size_t(k) * 7960 + size_t(y - 1) * 40 + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    // Runs of 3..130 equal bytes, literals between them.
    Bytes bitmap;
    for (size_t i = 0; i < planes.size();) {
        size_t n = 1;
        while (i + n < planes.size() && planes[i + n] == planes[i] && n < 130) ++n;
        if (n >= 3) {
            // Control bytes from 128 up are repeats: a run of 3 is coded 255 and a run of 130 is
            // coded 128. Those below 128 are left for literals, which is why runs stop at 130.
            bitmap.insert(bitmap.end(), {uint8_t(258 - n), planes[i]});
            i += n;
            continue;
        }
        size_t end = i;
        // The literal ends where three equal bytes begin, so the next pass can code them as a run.
        // The limit of 128 makes packLiterals emit a single control byte.
        while (end < planes.size() && end - i < 128 &&
               !(end + 2 < planes.size() && planes[end] == planes[end + 1] && planes[end] == planes[end + 2]))
            ++end;
        if (end == i) end = i + 1;
        const Bytes literal = homet::packLiterals(planes, i, end - i);
        bitmap.insert(bitmap.end(), literal.begin(), literal.end());
        i = end;
    }
    Bytes pal;
    for (size_t p = 0; p < 597; ++p) {
        // The mask has bits 1 to 14 set, so 14 words follow it, copied from bytes 2 to 29 of the
        // plain palette. Entries 0 and 15 have no word and read as black.
        homet::appendBe16(pal, 0x7FFE);
        pal.insert(pal.end(), plain.begin() + long(32000 + p * 32 + 2), plain.begin() + long(32000 + p * 32 + 30));
    }
    Bytes out{'S', 'P', 0, 0};
    homet::appendBe32(out, uint32_t(bitmap.size()));
    homet::appendBe32(out, uint32_t(pal.size()));
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    // The padding byte keeps the palettes on an even offset. It is not counted in the length
    // written above, so a reader has to round that length up.
    if (bitmap.size() % 2) out.push_back(0);
    out.insert(out.end(), pal.begin(), pal.end());
    return out;
}

// The smooshed twin: literal bytes in column order, 14-bit masks and 9-bit words.
Bytes smooshedSpectrum(const Bytes& plain) {
    Bytes column;
    // b runs over 40 byte columns in each of four planes, and each column is stored from row 1
    // down. b = 41 is plane 1, pixels 8 to 15.
    for (size_t b = 0; b < 160; ++b)
        for (int32_t y = 1; y < 200; ++y) {
            uint8_t v = 0;
            for (int32_t i = 0; i < 8; ++i) {
                const int32_t x = int32_t(b % 40) * 8 + i;
                if (model(x, y) >> (b / 40) & 1) v |= uint8_t(0x80 >> i);
            }
            column.push_back(v);
        }
    Bytes bitmap;
    for (size_t i = 0; i < column.size(); i += 128) {
        const size_t n = column.size() - i < 128 ? column.size() - i : 128;
        // Literal control bytes run from 128 for one byte to 255 for 128 bytes, the reverse of the
        // compressed form, where such values mean repeats. The 31840 bytes make 249 runs, the last
        // of 96 bytes with control byte 223.
        bitmap.push_back(uint8_t(127 + n));
        bitmap.insert(bitmap.end(), column.begin() + long(i), column.begin() + long(i + n));
    }
    Bytes pal;
    uint32_t acc = 0;
    int count = 0;
    // Writes the low n bits of v, highest first. acc and count live on between calls, so a field
    // may start in the middle of a byte.
    auto bits = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | (v >> i & 1);
            if (++count == 8) {
                pal.push_back(uint8_t(acc));
                acc = 0;
                count = 0;
            }
        }
    };
    for (size_t p = 0; p < 597; ++p) {
        // Palette 5 has an empty mask: sixteen black entries from 14 bits.
        bits(p == 5 ? 0 : 0x3FFF, 14);
        if (p == 5) continue;
        for (size_t e = 1; e <= 14; ++e) {
            const unsigned w = unsigned(plain[32000 + p * 32 + 2 * e]) << 8 | plain[32000 + p * 32 + 2 * e + 1];
            // Squeezes the three nibbles into nine bits: 0x753 becomes 7, 5, 3 in three bits each,
            // 0x1EB.
            bits((w >> 8 & 7) << 6 | (w >> 4 & 7) << 3 | (w & 7), 9);
        }
    }
    // Completes the last byte. The palettes take 597 * 14 + 596 * 126 = 83454 bits, which leaves 6
    // waiting in acc; without these zeros they would be lost. Seven are enough for any remainder.
    bits(0, 7);
    Bytes out{'S', 'P', 0, 0};
    homet::appendBe32(out, uint32_t(bitmap.size()));
    homet::appendBe32(out, uint32_t(pal.size()));
    // Unlike the compressed form there is no padding here, although the bitmap is 31840 + 249 =
    // 32089 bytes long.
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    out.insert(out.end(), pal.begin(), pal.end());
    return out;
}

TEST_F(Atari, CompressedAndSmooshedFormsShowWhatThePlainFormShows) {
    // The black ends are needed for a fair comparison: the compressed form cannot carry entries 0
    // and 15.
    const Bytes plain = plainSpectrum(true);
    const Bytes compressed = compressedSpectrum(plain);
    fmtest::Loaded flat, packed;
    ASSERT_EQ(kImageOk, loadAs(&flat, "spu", plain));
    ASSERT_EQ(kImageOk, loadAs(&packed, "spc", compressed));
    EXPECT_STREQ("Spectrum 512 (Compressed)", packed.info.formatText);
    const oracle::Image flatRgb = fmtest::rgbOf(flat.bm);
    EXPECT_TRUE(fmtest::sameRgb(flatRgb, fmtest::rgbOf(packed.bm)));
    // The first 960 samples are the 320 pixels of row 0, which has no palette and must be black
    // whatever its indices are.
    for (size_t i = 0; i < 960; ++i) ASSERT_EQ(0, flatRgb.data[i]) << "top row";
    oracle::Image tool;
    if (fmtest::haveTools({"spctoppm"})) {
        ASSERT_TRUE(toolDecode("spctoppm", compressed, &tool));
        EXPECT_TRUE(fmtest::sameRgb(tool, fmtest::rgbOf(packed.bm)));
    }

    // The smooshed form keeps entries 1..14; palette 5 (row 2, first third) is empty.
    Bytes blackEnds = plainSpectrum(true);
    // Matches the empty mask that smooshedSpectrum writes for palette 5. Counting three palettes a
    // set, 5 is the last palette of the second set.
    std::memset(&blackEnds[32000 + 5 * 32], 0, 32);
    fmtest::Loaded ends, smooshed;
    ASSERT_EQ(kImageOk, loadAs(&ends, "spu", blackEnds));
    ASSERT_EQ(kImageOk, loadAs(&smooshed, "sps", smooshedSpectrum(plain)));
    EXPECT_STREQ("Spectrum 512 (Smooshed)", smooshed.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(ends.bm), fmtest::rgbOf(smooshed.bm)));
}

TEST_F(Atari, PalettesPastTheEndAreAReadError) {
    for (const auto& c : {std::pair<const char*, Bytes>{"spc", compressedSpectrum(plainSpectrum(true))},
                          {"sps", smooshedSpectrum(plainSpectrum(false))}}) {
        Bytes cut = c.second;
        // The palettes are the last thing in both forms, so cutting 40 bytes leaves the bitmap
        // whole. The load reports the error but still hands over a picture.
        cut.resize(cut.size() - 40);
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, c.first, cut)) << c.first;
        EXPECT_NE(nullptr, l.bm.pixels) << c.first;
    }
}

TEST_F(Atari, DamagedFilesEndWithAResult) {
    const Bytes plain = plainSpectrum(false);
    expectDamagedEndWithAResult("degas", degasFile(0x80, 0, 320, 200, 4, 16), 11);
    expectDamagedEndWithAResult("degas", degasFile(0x80, 7, 320, 480, 8, 256), 12);
    expectDamagedEndWithAResult("spc", compressedSpectrum(plainSpectrum(true)), 13);
    expectDamagedEndWithAResult("sps", smooshedSpectrum(plain), 14);
    expectDamagedEndWithAResult("spu", plain, 15);
}

// ---- the Degas writer

class DegasWriter : public homet::HomeComputerTest {
protected:
    void TearDown() override {
        bitmapFree(&bm);
        homet::HomeComputerTest::TearDown();
    }
    // Frees the previous picture first, so a test can call this in a loop. A failed assertion
    // returns from make only; the calling test goes on.
    void make(uint16_t type, int w, int h, int colours) {
        bitmapFree(&bm);
        ASSERT_TRUE(fmtest::patternBitmap(&bm, type, colours, w, h, 9));
    }
    ImageResult save(const std::string& at) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("degas"));
        return imageSave(at.c_str(), &bm, &p);
    }
    // Starts out zeroed because make and TearDown pass it to bitmapFree before or without any
    // picture being put in it.
    BitmapRecord bm{};
};

// The sizes are the resolution word, the palette and the screen: 2 + 32 + 32000 = 32034 for ST
// screens, 2 + 32 + 153600 for 16 colours on the TT and 2 + 512 + 153600 for 256. The TT high
// screen has no palette, so it takes 153602.
TEST_F(DegasWriter, ModesRoundTripAndTheToolsReadThem) {
    const struct {
        uint16_t type;
        int width, height, colours;
        size_t size;
        const char* tool;
    } cases[] = {
        {kPixPalette, 320, 200, 16, 32034, "pi1toppm"}, {kPixPalette, 320, 200, 15, 32034, "pi1toppm"},
        {kPixPalette, 640, 200, 4, 32034, nullptr},     {kPixPalette, 640, 200, 3, 32034, nullptr},
        {kPixBilevel, 640, 400, 2, 32034, "pi3topbm"},  {kPixBilevel, 1280, 960, 2, 153602, nullptr},
        {kPixPalette, 640, 480, 16, 153634, nullptr},   {kPixPalette, 320, 480, 256, 154114, nullptr},
        {kPixGrey, 320, 200, 16, 32034, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.colours));
        make(c.type, c.width, c.height, c.colours);
        const std::string at = path("written.pi1");
        ASSERT_EQ(kImageOk, save(at));
        const Bytes written = fmtest::readFile(at);
        EXPECT_EQ(c.size, written.size());
        fmtest::Loaded l;
        fmtest::load(&l, at, 0, 0, formatIndexByName("degas"));
        ASSERT_EQ(kImageOk, l.result);
        if (c.type == kPixPalette) {
            EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(l.bm), c64t::pictureOf(bm)));
        }
        if (c.type == kPixBilevel) {
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm)));
        }
        if (c.tool && fmtest::haveTools({c.tool})) {
            oracle::Image tool;
            ASSERT_TRUE(toolDecode(c.tool, written, &tool));
            EXPECT_TRUE(fmtest::sameRgb(tool, fmtest::rgbOf(l.bm)));
        }
        if (c.type == kPixBilevel && c.width == 640) {
            const Bytes palette(written.begin() + 2, written.begin() + 34);
            Bytes want(32, 0);
            // Of the sixteen words only entry 1 is set, to 0x0777, which is white at three bits a
            // channel.
            want[2] = 0x07;
            want[3] = 0x77;
            EXPECT_EQ(want, palette);
        }
        if (c.type == kPixPalette && c.colours == 15) {
            // Channels in 3 bits, to the nearest level; the sixteenth word is 0.
            const int entry = 0;
            const unsigned word = unsigned(written[2 + 2 * entry]) << 8 | written[3 + 2 * entry];
            // Adding 127 before the division rounds to the nearest of the eight levels: 128 gives
            // 1023 / 255 = 4, and 255 gives 7.
            EXPECT_EQ(unsigned((bm.palette[kPalRed] * 7 + 127) / 255), word >> 8);
            EXPECT_EQ(0u, unsigned(written[32]) << 8 | written[33]);
        }
    }
}

// Equal bytes require widening and narrowing to cancel out. Level 3 is read as 109, and (109 * 7 +
// 127) / 255 is 3 again.
TEST_F(DegasWriter, ToolMadeFileSavedAgainKeepsEveryByte) {
    // Palette levels widened by the reader must come back as the same levels.
    if (!fmtest::haveTools({"ppmtopi1"})) GTEST_SKIP() << "netpbm's ppmtopi1 missing";
    const Bytes original = toolMake("ppmtopi1", fmtest::syntheticPpm(320, 200, 16, 3));
    ASSERT_EQ(32034u, original.size());
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "degas", original));
    bitmapFree(&bm);
    // The fixture takes the loaded picture over for save, and l.bm is reset so that one record is
    // left to free it.
    bm = l.bm;
    l.bm = BitmapRecord{};
    const std::string at = path("again.pi1");
    ASSERT_EQ(kImageOk, save(at));
    EXPECT_EQ(original, fmtest::readFile(at));
}

// The cases are one colour too many for 16 and for 4, a width one pixel off, a bilevel picture at
// a colour screen's size, and RGB. A wrong size gives the same result code as a wrong pixel type.
TEST_F(DegasWriter, PicturesThatFitNoModeAreRefused) {
    const struct {
        uint16_t type;
        int width, height, colours;
    } cases[] = {
        {kPixPalette, 320, 200, 17}, {kPixPalette, 640, 200, 5}, {kPixPalette, 321, 200, 16},
        {kPixBilevel, 320, 200, 2},  {kPixRgb, 320, 200, 0},
    };
    for (const auto& c : cases) {
        // RGB is listed with 0 colours, so the pattern is made with 16 instead.
        make(c.type, c.width, c.height, c.colours == 0 ? 16 : c.colours);
        EXPECT_EQ(kImageBadPixelType, save(path("refused.pi1"))) << c.width << " " << c.colours;
    }
}

}  // namespace
