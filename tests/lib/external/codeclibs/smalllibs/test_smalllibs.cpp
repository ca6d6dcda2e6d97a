// Prism, OpenRaster and the libraries Debian lacks (VTF, FLIF, Paint.NET,
// GoPro raw, XISF, the Prism library), the latter through stand-ins the
// tests build: exact pixels, refused files, sizes from a library rejected,
// absent libraries, damaged files.
#include <cstring>

#include "tests/lib/external/codeclibs/codeclib_test.h"

namespace codeclibs {
namespace {

uint8_t pattern(int x, int y, int c) { return uint8_t((x * 7 + y * 13 + c * 50) & 255); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class SmallLibTest : public CodecLibTest {
protected:
    void plugIn(const char* file) {
        ASSERT_TRUE(sh(std::string("cp '" BRIMSEL_CODECLIB_STUBS "/") + file + "' '" + plugins_ + "/'"));
    }
    // Every pixel follows the stand-ins' pattern (channels 0..2, alpha 3 when asked).
    ::testing::AssertionResult isPattern(const Loaded& l, int w, int h, bool grey, bool alpha) {
        // Compares size first, so the loops below index only pixels that exist. A grey picture
        // must show channel 0 in all three colours, and one without alpha must read as opaque 255.
        const oracle::Image im = fmtest::rgbOf(l.bm);
        const Bytes a = fmtest::alphaOf(l.bm);
        if (im.width != w || im.height != h) return ::testing::AssertionFailure() << "size " << im.width << "x" << im.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                for (int c = 0; c < 3; ++c)
                    if (im.data[i * 3 + c] != pattern(x, y, grey ? 0 : c))
                        return ::testing::AssertionFailure() << x << "," << y << " channel " << c;
                if (a[i] != (alpha ? pattern(x, y, 3) : 255)) return ::testing::AssertionFailure() << x << "," << y << " alpha";
            }
        return ::testing::AssertionSuccess();
    }
};

// One library and one kind of file, with what a load of it must report.
struct StubCase {
    const char* format;
    const char* library;
    const char* words;  // extra words of the stand-in's file
    const char* formatText;
    bool grey, alpha;
};

const StubCase kStubs[] = {
    {"vtf", "VTFLib.so", "", "Valve Texture", false, false},
    {"vtf", "VTFLib.so", " alpha", "Valve Texture", false, true},
    {"flif", "libflif.so.0", "", "FLIF", false, true},
    {"pdn", "paintnetlib.so", "", "Paint.net", false, true},
    {"gpr", "gpr.so", "", "GoPro RAW", false, false},
    {"xisf", "xisf.so", " ch=1", "XISF", true, false},
    {"xisf", "xisf.so", " ch=3", "XISF", false, false},
};

TEST_F(SmallLibTest, StandInLibrariesGiveTheirPixels) {
    for (const StubCase& c : kStubs) {
        SCOPED_TRACE(std::string(c.format) + c.words);
        plugIn(c.library);
        // The library has just been added, so whatever ran for the previous row is stopped before
        // the next load.
        stop();
        const std::string f = at(std::string("p.") + c.format);
        fmtest::writeFile(f, text(std::string("STUB 11 6") + c.words + "\n"));
        Loaded l;
        load(&l, f, c.format);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ(c.formatText, l.info.formatText);
        EXPECT_TRUE(isPattern(l, 11, 6, c.grey, c.alpha));
        // A refused file and a size beyond reason are errors, not crashes.
        for (const char* bad : {" refuse", " huge"}) {
            // The bad word is added behind the good ones, so the same file now fails in one way
            // only: refuse makes the library turn it down, huge replaces 11 x 6 by 200000 x
            // 200000.
            fmtest::writeFile(f, text(std::string("STUB 11 6") + c.words + bad + "\n"));
            Loaded b;
            load(&b, f, c.format);
            EXPECT_NE(kImageOk, b.result) << bad;
        }
        // Stops before the file is deleted, and leaves the folder without this library for the
        // next row.
        stop();
        ASSERT_TRUE(sh("rm -f '" + plugins_ + "/" + c.library + "'"));
    }
}

// No library is plugged in here. The formats that depend on one must be missing from the list,
// while ora and cpa stay, as both can be read without a plugin.
TEST_F(SmallLibTest, RowsWithoutTheirLibraryAreNotOffered) {
    start();
    for (const char* f : {"vtf", "flif", "pdn", "gpr", "xisf"}) EXPECT_EQ(-1, formatIndexByName(f)) << f;
    EXPECT_GE(formatIndexByName("ora"), 0);
    EXPECT_GE(formatIndexByName("cpa"), 0);
}

TEST_F(SmallLibTest, XisfRowFailureAndGoProThumbnail) {
    plugIn("xisf.so");
    plugIn("gpr.so");
    // Rows 0 to 2 succeed and row 3 returns 0, so the failure comes in the middle of the picture,
    // after the size was accepted. The exact error is checked, not just that the load failed.
    fmtest::writeFile(at("f.xisf"), text("STUB 8 8 ch=1 fail=3\n"));
    Loaded l;
    load(&l, at("f.xisf"), "xisf");
    EXPECT_EQ(kImageReadError, l.result);
    // A thumbnail load asks the library for its reduced picture (half size here).
    fmtest::writeFile(at("t.gpr"), text("STUB 12 8\n"));
    Loaded t;
    load(&t, at("t.gpr"), "gpr", 0, kLoadQuickThumbnail);
    ASSERT_EQ(kImageOk, t.result);
    EXPECT_TRUE(isPattern(t, 6, 4, false, false));
}

TEST_F(SmallLibTest, FlifWritingSetsLossAndKeepsPixels) {
    plugIn("libflif.so.0");
    Loaded src;
    fmtest::writeFile(at("src.ppm"), fmtest::syntheticPpm(13, 9, 0, 2));
    load(&src, at("src.ppm"), nullptr);
    ASSERT_EQ(kImageOk, src.result);
    // Quality maps to the library's loss as 100 - quality, so 100 must arrive as lossy=0 and 80 as
    // lossy=20.
    for (int quality : {100, 80}) {
        SCOPED_TRACE(quality);
        SaveParams p = defaults();
        p.quality = int16_t(quality);
        ASSERT_EQ(kImageOk, save(&src.bm, at("out.flif"), "flif", p));
        // The longest line expected here is 30 characters, so 40 hold it; what follows is raw
        // pixel data.
        const std::string head = fmtest::readText(at("out.flif")).substr(0, 40);
        EXPECT_EQ(0u, head.find("STUB 13 9 lossy=" + std::to_string(100 - quality) + " learn=1 raw")) << head;
        Loaded back;
        load(&back, at("out.flif"), "flif");
        ASSERT_EQ(kImageOk, back.result);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(src.bm), fmtest::rgbOf(back.bm)));
        EXPECT_EQ(Bytes(13 * 9, 255), fmtest::alphaOf(back.bm));  // no alpha: opaque
    }
}

// ---- Prism

// A Prism file: the fixed header, then each channel's rows, raw or as steps.
struct PrismRow {
    // A row written as steps needs at least one sample, since the first is stored whole.
    std::vector<uint16_t> samples;
    // True stores each sample as 16 bits, false stores differences from the sample before.
    bool raw;
};
// Builds a file by hand. Numbers are low byte first, and the rows must come channel by channel,
// top to bottom, so that row y of channel c is rows[c * h + y]. The header is 867 bytes, zero
// where nothing is set below.
Bytes prismFile(int w, int h, int channels, const std::vector<PrismRow>& rows) {
    Bytes b(867, 0);
    const uint32_t sig = 0xF5C7D1FA;
    // The low byte goes first, so the file opens with FA D1 C7 F5.
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(sig >> (8 * i));
    b[4] = uint8_t(w);
    b[5] = uint8_t(w >> 8);
    b[6] = uint8_t(h);
    b[7] = uint8_t(h >> 8);
    b[60] = 3;
    b[61] = uint8_t(channels);
    for (const PrismRow& r : rows) {
        Bytes body;
        auto put16 = [&](uint16_t v) { body.insert(body.end(), {uint8_t(v), uint8_t(v >> 8)}); };
        if (r.raw) {
            for (uint16_t v : r.samples) put16(v);
        } else {
            // Steps need a starting point, so the first sample is written in full. The row 100,
            // 110, 90, 5000, 5010, 100 becomes 100 in two bytes, 137, 107, 255 with 5000, 137, 255
            // with 100: 11 bytes.
            put16(r.samples[0]);
            for (size_t i = 1; i < r.samples.size(); ++i) {
                const int d = int(r.samples[i]) - int(r.samples[i - 1]);
                // Differences from -127 to 127 become 0 to 254, which leaves 255 free to announce
                // a whole sample.
                if (d >= -127 && d <= 127) body.push_back(uint8_t(d + 127));
                else {
                    body.push_back(255);
                    put16(r.samples[i]);
                }
            }
        }
        // Each row is preceded by its length in bytes, not counting the length itself: 12 for six
        // raw samples. It has 16 bits, so a row body must stay below 65536 bytes.
        b.insert(b.end(), {uint8_t(body.size()), uint8_t(body.size() >> 8)});
        b.insert(b.end(), body.begin(), body.end());
    }
    return b;
}

TEST_F(SmallLibTest, PrismChannelsAreStretchedToTheirRange) {
    // The six rows are two per channel. Between them they cover small steps, large jumps both
    // ways, a channel with no range, and the extremes 0 and 65535.
    const int w = 6, h = 2;
    // Red: steps, an escape, raw; green flat; blue raw.
    const std::vector<PrismRow> rows = {
        {{100, 110, 90, 5000, 5010, 100}, false}, {{200, 300, 400, 500, 600, 700}, true},
        {{7, 7, 7, 7, 7, 7}, false},              {{7, 7, 7, 7, 7, 7}, true},
        {{0, 1, 2, 3, 4, 65535}, true},           {{65535, 65535, 0, 0, 1, 1}, false},
    };
    fmtest::writeFile(at("p.cpa"), prismFile(w, h, 3, rows));
    Loaded l;
    load(&l, at("p.cpa"), nullptr);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("PRISM", l.info.formatText);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    ASSERT_EQ(w, im.width);
    for (int c = 0; c < 3; ++c) {
        // The range is taken over both rows of a channel, not row by row, and starts inverted so
        // that the first sample sets both ends.
        uint16_t lo = 65535, hi = 0;
        for (int y = 0; y < h; ++y)
            for (uint16_t v : rows[size_t(c * h + y)].samples) lo = std::min(lo, v), hi = std::max(hi, v);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint16_t v = rows[size_t(c * h + y)].samples[size_t(x)];
                // Red runs from 90 to 5010, so 5000 gives 4910 * 255 / 4920 = 254, rounded down. A
                // flat channel has no range to divide by and is expected black.
                const int want = hi == lo ? 0 : (v - lo) * 255 / (hi - lo);
                EXPECT_EQ(want, im.data[(size_t(y) * w + x) * 3 + c]) << c << " " << x << "," << y;
            }
    }
    // Damaged and cut copies fail or read, never crash; a cut one fails.
    Bytes good = fmtest::readFile(at("p.cpa"));
    readDamaged(good, "cpa", "cpa", 41);
    // The last row's body is 9 bytes long; without its final three it is shorter than the length
    // written before it.
    fmtest::writeFile(at("cut.cpa"), Bytes(good.begin(), good.end() - 3));
    Loaded cut;
    load(&cut, at("cut.cpa"), "cpa");
    EXPECT_NE(kImageOk, cut.result);
}

TEST_F(SmallLibTest, PrismLibraryServesFilesOurDecoderDoesNotKnow) {
    // This text lacks the signature that prismFile writes, so only the library can read it. The
    // same file is loaded without and then with the library.
    fmtest::writeFile(at("lib.cpa"), text("STUB 7 5 ch=1 type=2\n"));
    {
        Loaded l;
        load(&l, at("lib.cpa"), "cpa");
        EXPECT_NE(kImageOk, l.result);  // no library
    }
    // The failed load came before the library was there, so the program is stopped before the
    // library is added and the file tried again.
    stop();
    plugIn("cpa.so");
    Loaded low;
    load(&low, at("lib.cpa"), "cpa");
    ASSERT_EQ(kImageOk, low.result);
    EXPECT_TRUE(isPattern(low, 7, 5, true, false));  // sample type 2: the low byte
    fmtest::writeFile(at("lib3.cpa"), text("STUB 7 5 ch=3 type=0\n"));
    Loaded three;
    load(&three, at("lib3.cpa"), "cpa");
    ASSERT_EQ(kImageOk, three.result);
    const oracle::Image im = fmtest::rgbOf(three.bm);
    for (int c = 0; c < 3; ++c) {
        // The offset of 1000 falls out when the lowest value is subtracted, and the factor 3
        // cancels, so the range can be taken from the pattern. Channel 1 runs from 50 to 144 here:
        // pixel 1,0 holds 57 and must read as 7 * 255 / 94 = 18.
        int lo = 255, hi = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) lo = std::min<int>(lo, pattern(x, y, c)), hi = std::max<int>(hi, pattern(x, y, c));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ((pattern(x, y, c) - lo) * 3 * 255 / ((hi - lo) * 3), im.data[(size_t(y) * 7 + x) * 3 + c]);
    }
    // The library is still plugged in, so this checks the error it reports through its error
    // output.
    fmtest::writeFile(at("bad.cpa"), text("STUB 7 5 refuse\n"));
    Loaded bad;
    load(&bad, at("bad.cpa"), "cpa");
    EXPECT_NE(kImageOk, bad.result);
}

// ---- OpenRaster

TEST_F(SmallLibTest, OpenRasterReadsTheMergedImage) {
    if (!fmtest::haveTools({"convert", "python3"})) GTEST_SKIP() << "ImageMagick or python3 missing";
    ASSERT_TRUE(sh("convert -size 17x12 gradient:'rgba(255,0,0,0.2)'-'rgba(0,0,255,1)' '" + at("merged.png") + "'"));
    // entries is Python code put inside a double-quoted shell argument, so it may use single
    // quotes only. The script runs in the test's folder, which lets it name merged.png without a
    // path. The mimetype entry is written first.
    auto zip = [&](const std::string& out, const std::string& entries) {
        return sh("cd '" + dir_ + "' && /usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                  "z.writestr(zipfile.ZipInfo('mimetype'), 'image/openraster'); " + entries + "; z.close()\" '" +
                  out + "'");
    };
    // The merged image is deflated here, so reading it takes the unpacking path; the result is
    // then compared with the same PNG loaded directly.
    ASSERT_TRUE(zip(at("a.ora"), "z.writestr('stack.xml','<image/>'); "
                                 "z.write('merged.png','mergedimage.png', zipfile.ZIP_DEFLATED)"));
    Loaded ref, l;
    load(&ref, at("merged.png"), nullptr);
    load(&l, at("a.ora"), nullptr);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("ORA", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(ref.bm), fmtest::rgbOf(l.bm)));
    EXPECT_EQ(fmtest::alphaOf(ref.bm), fmtest::alphaOf(l.bm));
    // No merged image; a stored copy with its CRC spoiled.
    ASSERT_TRUE(zip(at("none.ora"), "z.writestr('stack.xml','<image/>')"));
    // Stored, not deflated, so that the PNG's bytes appear unchanged in the archive and the search
    // below can find them.
    ASSERT_TRUE(zip(at("crc.ora"), "z.write('merged.png','mergedimage.png', zipfile.ZIP_STORED)"));
    Bytes crc = fmtest::readFile(at("crc.ora"));
    const Bytes png = fmtest::readFile(at("merged.png"));
    // The first 16 bytes, the PNG signature and the start of its header chunk, mark where the
    // entry's data begins.
    const auto pos = std::search(crc.begin(), crc.end(), png.begin(), png.begin() + 16);
    ASSERT_NE(crc.end(), pos);
    // The signature and header chunk end at byte 33, so the picture's size stays readable while
    // the data no longer fits the CRC in the archive. XOR with a nonzero value is sure to change
    // the byte.
    pos[40] ^= 0x55;
    fmtest::writeFile(at("crc.ora"), crc);
    for (const char* name : {"none.ora", "crc.ora"}) {
        Loaded bad;
        load(&bad, at(name), "ora");
        EXPECT_NE(kImageOk, bad.result) << name;
    }
    readDamaged(fmtest::readFile(at("a.ora")), "ora", "ora", 51);
}

}  // namespace
}  // namespace codeclibs
