// GIMP brushes, patterns and icons and Photoshop patterns, built from their
// layouts.
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using namespace desktopt;

namespace {

// Lays out a brush or pattern file. headerSize is written as given, not computed, so a test can
// make it disagree with the name. A consistent value is the fixed part plus the name's length: 28
// bytes for a brush, 24 for a pattern, which lacks the extra field after the magic.
Bytes gimpFile(bool brush, uint32_t headerSize, uint32_t version, uint32_t w, uint32_t h, uint32_t bpp,
               const std::string& name, const Bytes& pixels) {
    Bytes b;
    be32(b, headerSize);
    be32(b, version);
    be32(b, w);
    be32(b, h);
    be32(b, bpp);
    text(b, brush ? "GIMP" : "GPAT");
    if (brush) be32(b, 25);
    text(b, name);
    append(b, pixels);
    return b;
}

// Gives predictable pixel bytes that wrap at 256: 3, 10, 17 and so on. With the default odd step
// no value repeats within 256 bytes, so a swapped channel or shifted row shows up as a mismatch.
Bytes ramp(size_t n, int step = 7) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * step + 3);
    return b;
}

class GimpFiles : public fmtest::FormatFileTest {};

}  // namespace

TEST_F(GimpFiles, BrushesAndPatternsDecodeTheirPixels) {
    struct Case {
        const char* what;
        bool brush;
        uint32_t bpp;
        std::string name;
    };
    const Case cases[] = {
        {"grey brush", true, 1, "Round\0"}, {"empty-named brush", true, 1, ""}, {"RGBA brush", true, 4, "pencil"},
        {"grey pattern", false, 1, "Stone"}, {"RGB pattern", false, 3, "Wood\0"}, {"RGBA pattern", false, 4, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t w = 5, h = 3;
        const Bytes px = ramp(w * h * c.bpp);
        // Must match the fixed part gimpFile writes, because the name's length is added to it: the
        // brush named "pencil" gets a header size of 28 + 6 = 34.
        const uint32_t fixed = c.brush ? 28 : 24;
        const std::string p = file(c.brush ? "b.gbr" : "p.pat",
                                   gimpFile(c.brush, fixed + uint32_t(c.name.size()), c.brush ? 2 : 1, w, h, c.bpp, c.name, px));
        // Each file is loaded twice, once with its format name and once with a null name; both
        // loads must give the same pixels and format text.
        for (const char* as : {c.brush ? "gbr" : "gpat", static_cast<const char*>(nullptr)}) {
            fmtest::Loaded l;
            loadAs(&l, p, as);
            // These three checks stop the test on failure, because the loop below indexes the
            // decoded buffers by the expected width and height.
            ASSERT_EQ(l.result, kImageOk);
            ASSERT_EQ(l.bm.width, int32_t(w));
            ASSERT_EQ(l.bm.height, int32_t(h));
            EXPECT_STREQ(l.info.formatText, c.brush ? "Gimp Brush" : "Gimp Pattern");
            const oracle::Image im = fmtest::rgbOf(l.bm);
            const Bytes alpha = fmtest::alphaOf(l.bm);
            for (uint32_t i = 0; i < w * h; ++i) {
                const uint8_t* s = px.data() + i * c.bpp;
                // Grey bytes must come through unchanged, not inverted; only the red channel is
                // compared here.
                if (c.bpp == 1) {
                    EXPECT_EQ(im.data[3 * i], s[0]);
                } else {
                    EXPECT_EQ(Bytes(im.data.begin() + 3 * i, im.data.begin() + 3 * i + 3), Bytes(s, s + 3)) << i;
                    if (c.bpp == 4) {
                        EXPECT_EQ(alpha[i], s[3]) << i;
                    }
                }
            }
        }
    }
}

// The pairs are grey then alpha. The middle pixel, 200 with alpha 0, shows that a fully
// transparent pixel keeps its grey value and is not blackened.
TEST_F(GimpFiles, GreyWithAlphaPatternKeepsBothChannels) {
    const Bytes px = {10, 255, 200, 0, 90, 128};
    const std::string p = file("ga.pat", gimpFile(false, 24, 1, 3, 1, 2, "", px));
    fmtest::Loaded l;
    loadAs(&l, p, "gpat");
    ASSERT_EQ(l.result, kImageOk);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    const Bytes alpha = fmtest::alphaOf(l.bm);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(im.data[3 * i], px[2 * i]);
        EXPECT_EQ(im.data[3 * i + 2], px[2 * i]);
        EXPECT_EQ(alpha[i], px[2 * i + 1]);
    }
}

TEST_F(GimpFiles, BrokenHeadersAreRefusedOrCut) {
    const Bytes px = ramp(4);
    struct Case {
        const char* what;
        Bytes data;
        ImageResult expected;
    };
    // Header size 30 covers the 28 fixed bytes and the name "ab". Dropping one byte leaves 3 of
    // the 4 pixels, so the header is sound and only the last row falls short.
    Bytes truncated = gimpFile(true, 30, 2, 2, 2, 1, "ab", px);
    truncated.resize(truncated.size() - 1);
    // A header the file does not hold says truncated; one that does not show
    // the format reads as some other format.
    const Case cases[] = {
        {"header size 27", gimpFile(true, 27, 2, 2, 2, 1, "", px), kImageNotRecognised},
        {"version 1 brush", gimpFile(true, 28, 1, 2, 2, 1, "", px), kImageNotRecognised},
        {"five bytes a pixel", gimpFile(true, 28, 2, 2, 2, 5, "", ramp(20)), kImageNotRecognised},
        {"name past the file", gimpFile(true, 0x7FFFFFF0, 2, 2, 2, 1, "", px), kImageCorrupt},
        {"rows cut short", truncated, kImageReadError},
        {"header cut short", Bytes{0, 0, 0, 28, 0, 0, 0, 2}, kImageNotRecognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fmtest::Loaded l;
        loadAs(&l, file("bad.gbr", c.data), "gbr");
        EXPECT_EQ(l.result, c.expected);
        if (c.expected == kImageCorrupt) {
            EXPECT_STREQ("Gimp Brush : truncated", l.info.message);
        }
    }
}

namespace {

// Writes the icon as C source text. The declared width and height are independent of the rows
// passed in, which lets the tests promise more rows or longer rows than the text holds.
std::string iconText(int w, int h, const std::vector<std::string>& rows, const char* first = "GIMP") {
    std::string t = std::string("\n/*  ") + first + " icon image format -- S. Kimball, P. Mattis  */\n";
    t += "/*  Image name: wilber  */\n\n#define wilber_width " + std::to_string(w) + "\n#define wilber_height " +
         std::to_string(h) + "\nstatic char *wilber_bits [] = \n{\n";
    for (const std::string& r : rows) t += "  \"" + r + "\",\n";
    return t + "};\n";
}

}  // namespace

TEST_F(GimpFiles, IconsMapTheirLettersToGrey) {
    const std::string p = file("i.ico", [] {
        Bytes b;
        text(b, iconText(6, 2, {"...hhh", "abcdeh"}));
        return b;
    }());
    fmtest::Loaded l;
    loadAs(&l, p, "gicon");
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_STREQ(l.info.formatText, "Gimp Icon");
    // Letters a to h are steps 0 to 7 of a grey scale, step * 255 / 7 rounded down: c is 2 * 255 /
    // 7 = 72.86, giving 72, and h is 255. A dot reads as 0, the same as a.
    EXPECT_EQ(greyOf(l.bm), (Bytes{0, 0, 0, 255, 255, 255, 0, 36, 72, 109, 145, 255}));

    struct Case {
        const char* what;
        std::string data;
        ImageResult expected;
    };
    // The row cut removes 7 characters: the closing "};" line (3), the comma and line end (2), the
    // quote and the letter b. The text then ends inside the only row, after its first letter.
    const Case cases[] = {
        {"width 16000", iconText(16000, 1, {"a"}), kImageNotRecognised},
        {"other program", iconText(2, 1, {"aa"}, "XPM"), kImageNotRecognised},
        {"row cut", iconText(3, 1, {"ab"}).substr(0, iconText(3, 1, {"ab"}).size() - 7), kImageReadError},
        {"missing rows", iconText(2, 3, {"ab"}), kImageReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b;
        text(b, c.data);
        fmtest::Loaded bad;
        loadAs(&bad, file("bad.ico", b), "gicon");
        EXPECT_EQ(bad.result, c.expected);
    }
}

// ---- Photoshop patterns

namespace {

// Describes one pattern for psPattern to write. The defaults give an unpacked 8-bit RGB picture of
// 4 x 3, so each test sets only what it varies.
struct PsPattern {
    uint32_t mode = 3;  // 1 grey, 2 indexed, 3 RGB
    int32_t width = 4, height = 3;
    // A value below the height makes each channel declare and store fewer rows than the pattern's
    // own bounds call for.
    int32_t channelRows = -1;  // rows stored per channel; -1: the height
    bool packed = false;
    uint16_t depth = 8;
    // Shifts each sample by 40 per step, so that patterns in one file differ and a wrong page is
    // noticed.
    uint8_t seed = 1;
};

// Both the writer and the checks take samples from here, so the expected pixels need no table.
// Seed 1, channel 2, row 1, column 3 gives 40 + 140 + 9 + 3 = 192; larger sums wrap, as 470
// becomes 214.
uint8_t psValue(const PsPattern& p, int c, int y, int x) { return uint8_t(p.seed * 40 + c * 70 + y * 9 + x); }

Bytes psPattern(const PsPattern& p) {
    Bytes b;
    be32(b, 1);
    be32(b, p.mode);
    // Height comes before width, the reverse of the GIMP header.
    be16(b, uint32_t(p.height));
    be16(b, uint32_t(p.width));
    // The name length counts 16-bit units including the terminator, so 2 means four bytes.
    be32(b, 2);
    be16(b, 'P');
    be16(b, 0);  // name "P\0"
    b.push_back(36);
    b.insert(b.end(), 36, '7');  // unique id
    // Indexed patterns get 776 filler bytes here, the last four standing where the other modes
    // write 3.
    if (p.mode == 2) b.insert(b.end(), 768 + 2 + 2 + 4, 0x55);
    else be32(b, 3);
    // Built apart from the pattern because its byte length has to be written in front of it.
    Bytes block;
    // The bounds are top, left, bottom, right. The top of 3 is deliberate input: a reader must
    // take the height as bottom minus top, not as the bottom alone.
    for (int32_t v : {3, 0, 3 + p.height, p.width}) be32(block, uint32_t(v));
    const int channels = p.mode == 3 ? 3 : 1;
    be32(block, uint32_t(channels));
    const int32_t rows = p.channelRows < 0 ? p.height : p.channelRows;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < 3; ++i) be32(block, 1);
        // The channel has its own bounds, starting at column 2, so its width is also a difference.
        // The bottom follows the stored rows, so a short channel declares its true size.
        for (int32_t v : {0, 2, rows, 2 + p.width}) be32(block, uint32_t(v));
        be16(block, p.depth);
        block.push_back(p.packed ? 1 : 0);
        for (int y = 0; y < rows; ++y) {
            Bytes row;
            for (int x = 0; x < p.width; ++x) row.push_back(psValue(p, c, y, x));
            // In PackBits a count byte n below 128 announces n + 1 literal bytes. A row of 4
            // becomes 2, three samples, 0, last sample. This needs a width from 2 to 129.
            if (p.packed) {
                // two literal runs
                block.push_back(uint8_t(p.width - 2));
                block.insert(block.end(), row.begin(), row.end() - 1);
                block.push_back(0);
                block.push_back(row.back());
            } else {
                append(block, row);
            }
        }
    }
    be32(b, uint32_t(block.size()));
    append(b, block);
    return b;
}

// Patterns follow the 10-byte file head back to back with no table of offsets, so a later page is
// reached by stepping over the earlier ones.
Bytes psFile(const std::vector<PsPattern>& patterns) {
    Bytes b;
    text(b, "8BPT");
    be16(b, 1);
    be32(b, uint32_t(patterns.size()));
    for (const PsPattern& p : patterns) append(b, psPattern(p));
    return b;
}

}  // namespace

TEST_F(GimpFiles, PhotoshopPatternsPickTheRequestedPage) {
    // The three patterns differ in colour mode, packing or size as well as seed, so reaching the
    // last page means stepping over both an unpacked and a packed one.
    PsPattern first, second, third;
    first.mode = 1;
    second.packed = true;
    second.seed = 2;
    third.width = 40;
    third.height = 20;
    third.seed = 3;
    const std::string p = file("ps.pat", psFile({first, second, third}));
    const PsPattern* expected[] = {&first, &second, &third};
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const PsPattern& e = *expected[page];
        fmtest::Loaded l;
        loadAs(&l, p, "patps", page);
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_EQ(l.info.imageCount, 3);
        EXPECT_STREQ(l.info.formatText, "Photoshop Pattern");
        ASSERT_EQ(l.bm.width, e.width);
        ASSERT_EQ(l.bm.height, e.height);
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x) {
                // A grey pattern stores one channel, which must appear in all three colours.
                const Bytes want = e.mode == 3 ? Bytes{psValue(e, 0, y, x), psValue(e, 1, y, x), psValue(e, 2, y, x)}
                                               : Bytes(3, psValue(e, 0, y, x));
                ASSERT_EQ(rgbAt(l.bm, x, y), want) << x << "," << y;
            }
    }
    // The GIMP pattern reader leaves these files alone, so the extension finds this one.
    fmtest::Loaded gimp;
    loadAs(&gimp, p, "gpat");
    EXPECT_EQ(gimp.result, kImageNotRecognised);
}

TEST_F(GimpFiles, PhotoshopPatternEdgeCases) {
    // One of three rows is stored. Row 0 must hold its sample, 40 + 1 = 41 at column 1, while the
    // missing rows load as black instead of failing the file.
    PsPattern shortChannel;
    shortChannel.mode = 1;
    shortChannel.channelRows = 1;
    fmtest::Loaded padded;
    loadAs(&padded, file("short.pat", psFile({shortChannel})), "patps");
    ASSERT_EQ(padded.result, kImageOk);
    EXPECT_EQ(rgbAt(padded.bm, 1, 0), Bytes(3, psValue(shortChannel, 0, 0, 1)));
    EXPECT_EQ(rgbAt(padded.bm, 3, 2), Bytes(3, 0));

    PsPattern lab;
    lab.mode = 9;
    fmtest::Loaded refused;
    loadAs(&refused, file("lab.pat", psFile({lab})), "patps");
    EXPECT_EQ(refused.result, kImageTryNext);
    EXPECT_STREQ(refused.info.message, "PAT : Unsupported color model !");

    PsPattern deep;
    // Only the depth field changes; the samples are still written as single bytes, so the refusal
    // has to come from the header.
    deep.depth = 16;
    fmtest::Loaded d;
    loadAs(&d, file("deep.pat", psFile({deep})), "patps");
    EXPECT_EQ(d.result, kImageNotRecognised);

    fmtest::Loaded none;
    loadAs(&none, file("none.pat", psFile({})), "patps");
    EXPECT_NE(none.result, kImageOk);

    // Five bytes fewer cut into the last channel's 12 samples. The headers are whole, so this is a
    // read error and not the corrupt result expected below.
    Bytes cut = psFile({PsPattern()});
    cut.resize(cut.size() - 5);
    fmtest::Loaded c;
    loadAs(&c, file("cut.pat", cut), "patps");
    EXPECT_EQ(c.result, kImageReadError);

    // Cut inside the count, a pattern's header or its name, or before the
    // requested later pattern: a cut file, not "not an image".
    const Bytes two = psFile({PsPattern(), PsPattern()});
    const size_t one = psFile({PsPattern()}).size();
    struct Cut {
        size_t bytes;
        int page;
    };
    // Byte 8 falls inside the count, 12 inside the pattern's first field, 20 between height and
    // width, and 40 inside the unique id. The last cut removes two samples of the first pattern
    // while page 1 is requested, so the second pattern is never reached.
    for (const Cut& k : {Cut{8, 0}, Cut{12, 0}, Cut{20, 0}, Cut{40, 0}, Cut{one - 2, 1}}) {
        SCOPED_TRACE(k.bytes);
        fmtest::Loaded l;
        loadAs(&l, file("cut.pat", Bytes(two.begin(), two.begin() + long(k.bytes))), "patps", k.page);
        EXPECT_EQ(l.result, kImageCorrupt);
        EXPECT_STREQ(l.info.message, "Photoshop Pattern : truncated");
    }
}

// The starting files are well formed, with sizes that agree: the brush header is 28 + 3 = 31 and
// its pixels 3 * 2 * 4 = 24. Between them they take in alpha, names, icon text, packed rows and
// the indexed layout, which no other test here loads.
TEST_F(GimpFiles, DamagedFilesEndInResultCodes) {
    PsPattern rgbPacked;
    rgbPacked.packed = true;
    PsPattern indexed;
    indexed.mode = 2;
    Bytes icon;
    text(icon, iconText(4, 2, {"a.hc", "dd.."}));
    loadDamaged(path("f.gbr"), gimpFile(true, 31, 2, 3, 2, 4, "abc", ramp(24)), "gbr", 1);
    loadDamaged(path("f.pat"), gimpFile(false, 24, 1, 3, 2, 2, "", ramp(12)), "gpat", 2);
    loadDamaged(path("f.ico"), icon, "gicon", 3);
    loadDamaged(path("g.pat"), psFile({rgbPacked, indexed}), "patps", 4);
}
