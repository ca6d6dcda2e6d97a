// Windows icons, cursors and animated cursors: icotool's files read like
// icotool extracts them, our icons listed and extracted by icotool, crafted
// directories and chunk lists, and a damaged-file corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/ico.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Least significant byte first, as RIFF stores its sizes: 36 becomes 24 00 00 00 in hex.
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// Copies exactly four characters without a terminating zero, so id must have at least four.
void putId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// The common form in which our pixels and icotool's are compared: four bytes a pixel, rows from
// the top without padding.
struct Rgba {
    int width = 0, height = 0;
    Bytes data;  // red, green, blue, alpha
};

bool writePam(const std::string& path, const Rgba& im) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", im.width, im.height);
    std::fwrite(im.data.data(), 1, im.data.size(), f);
    // Buffered bytes may reach the disk only here, so the result of closing decides whether the
    // file was written.
    return std::fclose(f) == 0;
}

// colours distinct colours in blocks; the top-left 5 x 3 block transparent
// when holes is set; alpha ramps when ramp is set.
Rgba pattern(int w, int h, int colours, bool holes, bool ramp) {
    Rgba im;
    im.width = w;
    im.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Up to 256 colours, c stays below colours and picks the colour: c = 1 gives 53, 244,
            // 97 and c = 2 gives 106, 233, 194. Above that, c is the pixel's running number.
            const int c = colours > 256 ? x + y * w : (x / 3 + y * 7 + x * y) % colours;
            uint8_t a = holes && x < 5 && y < 3 ? 0 : 255;
            // Replaces any hole set before it. Alpha climbs from 0 in the left column to 255 in
            // the right one; at width 19, column 9 gets 9 * 255 / 18 = 127. The width must be
            // above 1.
            if (ramp) a = uint8_t((x * 255) / (w - 1));
            im.data.insert(im.data.end(), {uint8_t(c * 53 % 256), uint8_t(255 - c * 11), uint8_t(c * 97 % 256), a});
        }
    return im;
}

// Our pixels as R, G, B, A.
Rgba rgbaOf(const BitmapRecord& bm) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    const Bytes alpha = fmtest::alphaOf(bm);
    Rgba im;
    im.width = bm.width;
    im.height = bm.height;
    // Alpha has one byte a pixel and rgb three, so the alpha plane gives the pixel count.
    for (size_t i = 0; i < alpha.size(); ++i)
        im.data.insert(im.data.end(), {rgb.data[3 * i], rgb.data[3 * i + 1], rgb.data[3 * i + 2], alpha[i]});
    return im;
}

// Alpha equal everywhere, colour equal where a pixel shows.
::testing::AssertionResult sameVisible(const Rgba& a, const Rgba& b) {
    // Has to come before the loop, which indexes b by the size of a.
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << "size " << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
    for (size_t i = 0; i < a.data.size(); i += 4) {
        // Where both pixels are fully transparent, the comparison starts at the alpha channel,
        // since their hidden colours may differ. If only one is transparent, the alpha channel
        // itself differs and the images are unequal.
        const int first = a.data[i + 3] == 0 && b.data[i + 3] == 0 ? 3 : 0;
        for (int c = first; c < 4; ++c)
            if (a.data[i + c] != b.data[i + c])
                return ::testing::AssertionFailure() << "pixel " << i / 4 % size_t(a.width) << "," << i / 4 / size_t(a.width)
                                                     << " channel " << c << ": " << int(a.data[i + c]) << " vs "
                                                     << int(b.data[i + c]);
    }
    return ::testing::AssertionSuccess();
}

// Holds the two sides of the comparison: load runs our reader, while extracted and listing ask
// icotool about the same file. saveIcon writes several bitmaps into one icon through the
// multi-page calls.
class IcoFiles : public fmtest::FormatFileTest {
protected:
    // The result is stored in out and not checked, because many tests expect a failure. A
    // formatIndex of -1 names no format; tests that force the icon or cursor reader pass its
    // index.
    void load(fmtest::Loaded* out, const std::string& file, int page, bool maskAsAlpha, bool largest = false,
              int formatIndex = -1) {
        LoadParams p;
        loadParamsInit(&p);
        p.page = page;
        p.icoMaskAsAlpha = maskAsAlpha;
        p.readerSwitch = largest;
        p.formatIndex = int16_t(formatIndex);
        out->result = imageLoad(file.c_str(), &out->bm, &p, &out->info);
    }
    // icotool's extraction of image index (from 1) as RGBA.
    bool extracted(const std::string& ico, int index, Rgba* im) {
        // The extraction goes from icon to PNG to PAM, and the chain stops at the first step that
        // fails. Both file names are reused by each call, so the pixels are read into im before
        // returning.
        const std::string png = path("x.png"), pam = path("x.pam");
        return oracle::run({"icotool", "-x", "-i", std::to_string(index), "-o", png, ico}) &&
               oracle::run({"pngtopam", "-alphapam", png}, pam) &&
               fmtest::readPamRgba(pam, &im->width, &im->height, &im->data);
    }
    std::string listing(const std::string& ico) {
        const std::string text = path("list.txt");
        // An empty listing contains none of the searched texts, so a failed run shows up as a
        // failed check in the caller.
        if (!oracle::run({"icotool", "-l", ico}, text)) return std::string();
        const Bytes b = fmtest::readFile(text);
        return std::string(b.begin(), b.end());
    }
    // Saves bitmaps as one icon; false when a step fails.
    bool saveIcon(const std::string& out, std::vector<BitmapRecord*> images) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("ico"));
        MultiPageHandle* handle = nullptr;
        // The number of images is fixed when the file is opened, so it must match the adds that
        // follow.
        if (multiPageOpen(&handle, out.c_str(), int32_t(images.size()), &p) != kImageOk) return false;
        bool ok = true;
        // After one failed add the others are skipped, but the handle is closed in either case.
        for (BitmapRecord* bm : images) ok = ok && multiPageAdd(handle, bm, &p) == kImageOk;
        multiPageClose(handle);
        return ok;
    }
};

bool haveIcotool() { return fmtest::haveTools({"icotool", "pngtopam", "convert"}); }

}  // namespace

TEST_F(IcoFiles, IcotoolFilesReadLikeIcotoolExtractsThem) {
    if (!haveIcotool()) GTEST_SKIP() << "icoutils, netpbm or ImageMagick missing";
    struct Case {
        const char* name;
        Rgba image;
        std::vector<std::string> options;  // icotool options before the input
        const char* listed;
    };
    // Widths such as 33, 21 and 19 make the readers handle row padding: 33 pixels of one bit need
    // 5 bytes and are stored in 8.
    const Case cases[] = {
        {"1 bit", pattern(33, 17, 2, false, false), {}, "--bit-depth=1"},
        {"4 bit with mask", pattern(32, 32, 11, true, false), {}, "--bit-depth=4"},
        {"8 bit with mask", pattern(21, 13, 150, true, false), {}, "--bit-depth=8"},
        {"24 bit with mask", pattern(32, 30, 40000, true, false), {}, "--bit-depth=24"},
        {"32 bit", pattern(19, 9, 40000, false, true), {"-b", "32"}, "--bit-depth=32"},
        {"png entry", pattern(30, 20, 40000, false, true), {"-r"}, "--bit-depth=32"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string pam = path("in.pam"), png = path("in" + std::to_string(++n) + ".png"), ico = path("t.ico");
        ASSERT_TRUE(writePam(pam, c.image)) << c.name;
        ASSERT_TRUE(oracle::run({"convert", pam, png})) << c.name;
        std::vector<std::string> args = {"icotool", "-c", "-o", ico};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(png);
        ASSERT_TRUE(oracle::run(args)) << c.name;
        EXPECT_NE(std::string::npos, listing(ico).find(c.listed)) << c.name << ": " << listing(ico);
        Rgba theirs;
        ASSERT_TRUE(extracted(ico, 1, &theirs)) << c.name;
        fmtest::Loaded ours;
        // The mask is asked for as alpha because icotool's extraction shows masked pixels as
        // transparent.
        load(&ours, ico, 0, true);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        EXPECT_TRUE(sameVisible(theirs, rgbaOf(ours.bm))) << c.name;
        // An entry holding a PNG has its own format text, which shows that the reader took that
        // path.
        EXPECT_STREQ(std::string(c.name) == "png entry" ? "ICO" : "Windows Icon", ours.info.formatText) << c.name;
    }

    // Three images: pages count deepest first, then widest.
    const std::string deep = path("deep.png"), mid = path("mid.png"), flat = path("flat.png"), pam = path("p.pam");
    const std::string multi = path("multi.ico");
    ASSERT_TRUE(writePam(pam, pattern(16, 16, 9, true, false)));
    ASSERT_TRUE(oracle::run({"convert", pam, flat}));
    ASSERT_TRUE(writePam(pam, pattern(21, 13, 40000, true, false)));
    ASSERT_TRUE(oracle::run({"convert", pam, mid}));
    ASSERT_TRUE(writePam(pam, pattern(32, 32, 40000, false, true)));
    ASSERT_TRUE(oracle::run({"convert", pam, deep}));
    // The images go in from shallowest to deepest, the reverse of our page order, so a reader
    // counting pages in file order would fail.
    ASSERT_TRUE(oracle::run({"icotool", "-c", "-o", multi, flat, mid, deep}));
    const int icotoolIndex[] = {3, 2, 1};  // of our pages 0, 1, 2
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded ours;
        load(&ours, multi, page, true);
        ASSERT_EQ(kImageOk, ours.result) << page;
        // The count covers the whole file, whichever page is loaded.
        EXPECT_EQ(3, ours.info.imageCount);
        Rgba theirs;
        ASSERT_TRUE(extracted(multi, icotoolIndex[page], &theirs)) << page;
        EXPECT_TRUE(sameVisible(theirs, rgbaOf(ours.bm))) << page;
    }

    // A cursor: its first image, and icoRead takes cursors too.
    const std::string cur = path("c.cur");
    ASSERT_TRUE(oracle::run({"icotool", "-c", "--cursor", "-X", "3", "-Y", "5", "-o", cur, flat}));
    Rgba theirs;
    ASSERT_TRUE(extracted(cur, 1, &theirs));
    fmtest::Loaded asCursor, asIcon;
    load(&asCursor, cur, 0, false);
    ASSERT_EQ(kImageOk, asCursor.result);
    EXPECT_STREQ("Windows Cursor Image", asCursor.info.formatText);
    Rgba ours = rgbaOf(asCursor.bm);
    // Taking over icotool's alpha leaves only the colours to compare, and only where icotool shows
    // a pixel.
    for (size_t i = 3; i < ours.data.size(); i += 4) ours.data[i] = theirs.data[i];  // no mask from curRead
    EXPECT_TRUE(sameVisible(theirs, ours));
    // The same cursor read by the icon reader does give its mask, so here alpha is compared as
    // well.
    load(&asIcon, cur, 0, true, false, formatIndexByName("ico"));
    ASSERT_EQ(kImageOk, asIcon.result);
    EXPECT_TRUE(sameVisible(theirs, rgbaOf(asIcon.bm)));
}

TEST_F(IcoFiles, OurIconsListAndExtractInIcotool) {
    // Without the tools the test still checks the entry sizes and reads the files back; only the
    // icotool part is left out.
    const bool tools = haveIcotool();
    struct Case {
        const char* name;
        uint16_t type;
        int colours;
        int transparent;  // palette index, or -1
        int bits;
        const char* listed;
        // Not a multiple of 4 or 8, so rows of colour and mask need padding unless a case sets its
        // own width.
        int w = 33;
        int cleared = 0;  // entries from 40 on that the palette's alpha plane clears
    };
    // bits is the depth expected in the file, the smallest of 1, 2, 4 and 8 that holds the
    // palette: 5 colours need 4 bits, 64 need 8.
    const Case cases[] = {
        {"palette 5, index 3 transparent", kPixPalette, 5, 3, 4, "--bit-depth=4 --palette-size=16"},
        {"palette 200", kPixPalette, 200, 7, 8, "--bit-depth=8 --palette-size=256"},
        {"palette 4", kPixPalette, 4, -1, 2, "--bit-depth=2 --palette-size=4"},
        {"palette 2", kPixPalette, 2, 1, 1, "--bit-depth=1 --palette-size=2"},
        // The mask holds every entry the alpha plane clears, not one.
        {"palette 64, sixteen cleared", kPixPalette, 64, 40, 8, "--bit-depth=8 --palette-size=256", 33, 16},
        {"grey", kPixGrey, 256, -1, 8, "--bit-depth=8"},
        {"bilevel", kPixBilevel, 2, -1, 1, "--bit-depth=1"},
        // icotool misplaces 24-bit rows whose width is not a multiple of 4 (in its own files too).
        {"rgb", kPixRgb, 0, -1, 24, "--bit-depth=24", 32},
        {"rgba", kPixRgba, 0, -1, 32, "--bit-depth=32"},
    };
    const int h = 21;
    int n = 0;
    for (const Case& c : cases) {
        const int w = c.w;
        BitmapRecord bm{};
        // n serves as the pattern's seed and, below, as part of the file name, so cases do not
        // overwrite each other.
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, w, h, uint32_t(++n)));
        bm.transparentIndex = int16_t(c.transparent);
        if (c.cleared) {
            // The whole plane is made opaque first and entries 40 to 55 cleared after it; the
            // other order would undo the clearing. The flag marks the plane as valid.
            std::memset(bm.palette + kPalAlpha, 255, 256);
            std::memset(bm.palette + kPalAlpha + 40, 0, size_t(c.cleared));
            bm.palette[kPalAlphaValid] = 1;
        }
        const std::string out = path("ours" + std::to_string(n) + ".ico");
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("ico"));
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << c.name;

        // Entry size: header, palette and rows of colour and mask.
        const Bytes b = fmtest::readFile(out);
        // 62 is 6 bytes of file header, 16 of directory entry and 40 of image header. It also
        // makes the byte reads below stay inside the file.
        ASSERT_GT(b.size(), 62u) << c.name;
        // Rows are rounded up to 4 bytes. At width 33 and 4 bits, colour takes 17 bytes stored as
        // 20 and the mask 5 stored as 8; with 16 palette entries and 21 rows the image has 40 + 64
        // + 21 * 28 = 692 bytes.
        const int64_t colourRow = ((int64_t(w) * c.bits + 7) / 8 + 3) / 4 * 4, maskRow = (int64_t(w + 7) / 8 + 3) / 4 * 4;
        // The file holds a full palette for its depth, however few colours the bitmap uses.
        const int64_t entries = c.bits <= 8 ? int64_t(1) << c.bits : 0;
        EXPECT_EQ(40 + 4 * entries + h * (colourRow + maskRow), b[14] | b[15] << 8 | b[16] << 16) << c.name;
        // A single image starts at byte 22 and runs to the end of the file, with nothing after it.
        EXPECT_EQ(b.size() - 22, size_t(b[14] | b[15] << 8 | b[16] << 16)) << c.name;
        EXPECT_EQ(c.bits, b[12]) << c.name;

        // The expected alpha gets a zero for each pixel whose palette entry is transparent, which
        // covers the case with sixteen cleared entries as well as those with one index.
        Rgba expected = rgbaOf(bm);
        if (c.transparent >= 0)
            for (int i = 0; i < w * h; ++i)
                if (bitmapPaletteEntryAlpha(&bm, bitmapRow(&bm, i / w)[i % w]) == 0) expected.data[4 * i + 3] = 0;
        fmtest::Loaded back;
        // Images of 32 bits carry their own alpha, so the mask is asked for only up to 24 bits.
        load(&back, out, 0, c.bits <= 24);
        ASSERT_EQ(kImageOk, back.result) << c.name;
        if (c.bits != 2) {  // 2-bit rows have no mask-as-alpha form
            EXPECT_TRUE(sameVisible(expected, rgbaOf(back.bm))) << c.name;
        }
        if (tools) {
            EXPECT_NE(std::string::npos, listing(out).find(c.listed)) << c.name << ": " << listing(out);
            Rgba theirs;
            ASSERT_TRUE(extracted(out, 1, &theirs)) << c.name;
            EXPECT_TRUE(sameVisible(expected, theirs)) << c.name;
        }
        bitmapFree(&bm);
    }
}

TEST_F(IcoFiles, PagesTheLargestImageAndTheMask) {
    // 16 x 16 x 32, 48 x 48 x 32 and 32 x 32 x 8 in this file order.
    BitmapRecord small{}, large{}, indexed{};
    ASSERT_TRUE(fmtest::patternBitmap(&small, kPixRgba, 0, 16, 16, 1));
    ASSERT_TRUE(fmtest::patternBitmap(&large, kPixRgba, 0, 48, 48, 2));
    ASSERT_TRUE(fmtest::patternBitmap(&indexed, kPixPalette, 200, 32, 32, 3));
    bitmapRow(&indexed, 0)[0] = 250;  // the one pixel of the transparent index
    indexed.transparentIndex = 250;
    const std::string out = path("three.ico");
    // Saved in neither page order nor size order, so the pages below show the reader's own
    // sorting.
    ASSERT_TRUE(saveIcon(out, {&small, &large, &indexed}));

    fmtest::Loaded largest;
    load(&largest, out, 0, false, true);
    ASSERT_EQ(kImageOk, largest.result);
    EXPECT_EQ(48, largest.bm.width);
    EXPECT_EQ(3, largest.info.imageCount);
    fmtest::Loaded second, third;
    load(&second, out, 1, false);
    ASSERT_EQ(kImageOk, second.result);
    // Depth counts before width: the 16 x 16 image of 32 bits comes ahead of the 32 x 32 one of 8
    // bits.
    EXPECT_EQ(16, second.bm.width);
    load(&third, out, 2, false);
    ASSERT_EQ(kImageOk, third.result);
    // Its mask marks a pixel transparent: the image keeps that, as alpha.
    EXPECT_EQ(kPixRgba, third.bm.pixelType);
    EXPECT_EQ(32, third.bm.width);
    EXPECT_EQ(0, fmtest::alphaOf(third.bm)[0]);

    fmtest::Loaded masked;
    load(&masked, out, 2, true);
    ASSERT_EQ(kImageOk, masked.result);
    const Bytes alpha = fmtest::alphaOf(masked.bm);
    EXPECT_EQ(0, alpha[0]);
    // Together with the zero at pixel 0, the 1023 opaque pixels show that the mask cleared exactly
    // one.
    EXPECT_EQ(size_t(32 * 32 - 1), size_t(std::count(alpha.begin(), alpha.end(), 255)));
    // Equal only if info.bits is 8, the depth stored in the file.
    EXPECT_EQ(32, masked.info.bits == 8 ? 32 : 0);

    // A 32-bit image has an all-zero mask.
    const Bytes b = fmtest::readFile(out);
    const uint32_t at = b[6 + 16 + 12] | b[6 + 16 + 13] << 8 | b[6 + 16 + 14] << 16;  // second entry's offset
    // The mask follows the 40-byte header and 48 * 48 * 4 = 9216 bytes of colour. Its rows of 48
    // bits take 6 bytes padded to 8, which makes 48 * 8 = 384 bytes.
    const size_t maskStart = at + 40 + 48 * 48 * 4;
    ASSERT_LE(maskStart + 48 * 8, b.size());
    EXPECT_EQ(Bytes(48 * 8, 0), Bytes(b.begin() + long(maskStart), b.begin() + long(maskStart) + 48 * 8));

    // Cursor reading refuses icons; an entry pointing past the end names an
    // image cut away.
    fmtest::Loaded cursor;
    // The format is forced, so the cursor reader itself has to refuse the file by its type.
    load(&cursor, out, 0, false, false, formatIndexByName("cur"));
    EXPECT_EQ(kImageNotRecognised, cursor.result);
    Bytes outside = b;
    // Byte 15 of an entry is the top byte of its image offset, so the offsets become at least
    // 0x7F000000. All three are changed, so the outcome does not depend on which entry page 0
    // picks.
    for (int i = 0; i < 3; ++i) outside[6 + 16 * i + 15] = 0x7F;
    fmtest::Loaded past;
    load(&past, file("past.ico", outside), 0, false, false, formatIndexByName("ico"));
    EXPECT_EQ(kImageCorrupt, past.result);
    EXPECT_STREQ("Windows Icon : truncated", past.info.message);
    for (BitmapRecord* bm : {&small, &large, &indexed}) bitmapFree(bm);
}

// An icon cut anywhere after its mark is truncated, not "not an image" nor
// whole: inside the directory (6 to 21 bytes), the image's header and
// palette, its colour rows, or its AND mask, which closes 32-bit images too.
TEST_F(IcoFiles, CutIconsSayTruncated) {
    BitmapRecord indexed{}, full{};
    ASSERT_TRUE(fmtest::patternBitmap(&indexed, kPixPalette, 200, 32, 32, 3));
    ASSERT_TRUE(fmtest::patternBitmap(&full, kPixRgba, 0, 32, 32, 4));
    // One image with a palette and one without, so that the cuts meet both layouts.
    for (BitmapRecord* bm : {&indexed, &full}) {
        const std::string out = path("whole.ico");
        ASSERT_TRUE(saveIcon(out, {bm}));
        const Bytes whole = fmtest::readFile(out);
        // 32 mask bits fill 4 bytes exactly, so there is no padding to count.
        const size_t mask = 4 * 32;
        // Counted back from the end, where the mask lies. The palette icon has 22 + 40 + 1024 +
        // 1024 + 128 = 2238 bytes, so its colour rows start at 1086; without a palette they start
        // at 62.
        const size_t rows = whole.size() - mask - (bm == &indexed ? 32 * 32 : 32 * 32 * 4);
        // Past the directory, the image's header, its palette (if any), rows and mask.
        std::vector<size_t> cuts = {4, 6, 12, 21, 22, 40, 61, rows - 1, rows + 200, whole.size() - mask / 2,
                                    whole.size() - 5, whole.size() - 1};
        for (size_t n : cuts) {
            SCOPED_TRACE(std::to_string(bm->pixelType) + " cut at " + std::to_string(n));
            fmtest::Loaded l;
            load(&l, file("cut.ico", Bytes(whole.begin(), whole.begin() + long(n))), 0, false);
            // The exact error code is left open; what is fixed is that the load fails, that the
            // file is still known as an icon, and the message.
            EXPECT_NE(kImageOk, l.result);
            EXPECT_NE(kImageNotRecognised, l.result);
            EXPECT_STREQ("Windows Icon : truncated", l.info.message);
        }
    }
    bitmapFree(&indexed);
    bitmapFree(&full);
}

TEST_F(IcoFiles, PngEntryOf256Pixels) {
    // Only these two tools are needed, as our reader is checked by size and format text and no
    // pixels are extracted.
    if (!fmtest::haveTools({"icotool", "convert"})) GTEST_SKIP() << "icoutils or ImageMagick missing";
    const std::string png = path("big.png"), ico = path("big.ico");
    ASSERT_TRUE(oracle::run({"convert", "-size", "256x256", "gradient:red-blue", png}));
    ASSERT_TRUE(oracle::run({"icotool", "-c", "-r", png, "-o", ico}));
    const Bytes b = fmtest::readFile(ico);
    ASSERT_GT(b.size(), 22u);
    // The directory has one byte each for width and height, and 0 stands for 256. The reader must
    // turn it back into 256, as checked below.
    EXPECT_EQ(0, b[6]);
    EXPECT_EQ(0, b[7]);
    fmtest::Loaded l;
    load(&l, ico, 0, false);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(256, l.bm.width);
    EXPECT_EQ(256, l.bm.height);
    EXPECT_STREQ("ICO", l.info.formatText);
}

namespace {

// An animated cursor: an INFO list, the header, then the icons in a "fram" list.
Bytes buildAni(const std::vector<Bytes>& icons, uint32_t frames) {
    Bytes body;
    putId(body, "ACON");
    putId(body, "LIST");
    // The list's size counts the INFO id, the 8-byte header of the INAM chunk and its 6 bytes of
    // padded text, but not the list's own id and size.
    put32(body, 4 + 8 + 6);
    putId(body, "INFO");
    putId(body, "INAM");
    // The size is 5 although 6 bytes follow: RIFF pads odd chunks to an even length and leaves the
    // pad byte out of the size.
    put32(body, 5);
    body.insert(body.end(), {'a', 'b', 'c', 'd', 0, 0});
    putId(body, "anih");
    // Nine 32-bit values follow: the size again, the frame count twice and the six from the loop.
    put32(body, 36);
    put32(body, 36);
    put32(body, frames);
    put32(body, frames);
    for (int i = 0; i < 6; ++i) put32(body, i == 5 ? 1 : 0);
    // Built apart because its size has to be written ahead of its content.
    Bytes list;
    putId(list, "fram");
    for (const Bytes& icon : icons) {
        putId(list, "icon");
        put32(list, uint32_t(icon.size()));
        list.insert(list.end(), icon.begin(), icon.end());
        // The pad byte keeps the next chunk on an even offset; put32 above has already stored the
        // size without it.
        if (icon.size() & 1) list.push_back(0);
    }
    putId(body, "LIST");
    put32(body, uint32_t(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    Bytes riff;
    putId(riff, "RIFF");
    // Everything after this field counts, the ACON id included.
    put32(riff, uint32_t(body.size()));
    riff.insert(riff.end(), body.begin(), body.end());
    return riff;
}

}  // namespace

TEST_F(IcoFiles, AnimatedCursorFramesAndHostileChunkLists) {
    std::vector<Bytes> icons;
    for (int i = 0; i < 3; ++i) {
        BitmapRecord bm{};
        // Sizes 16, 17 and 18 identify the frames, so the widths checked below show which one a
        // page returned.
        ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixPalette, 16, 16 + i, 16 + i, uint32_t(i)));
        const std::string one = path("frame.ico");
        ASSERT_TRUE(saveIcon(one, {&bm}));
        icons.push_back(fmtest::readFile(one));
        bitmapFree(&bm);
    }
    const std::string ani = file("three.ani", buildAni(icons, 3));
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded l;
        load(&l, ani, page, false);
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(16 + page, l.bm.width) << page;
        EXPECT_EQ(3, l.info.imageCount);
        EXPECT_STREQ("Windows Animated Cursor", l.info.formatText);
    }
    fmtest::Loaded past;
    load(&past, ani, 3, false);
    // A page beyond the last frame of an intact file is not reported as truncated.
    EXPECT_EQ(kImageNotRecognised, past.result);

    // No frame count; a chunk longer than the file; a list that never holds an icon.
    Bytes noFrames = buildAni(icons, 0);
    Bytes overrun = buildAni(icons, 3);
    // RIFF, its size and ACON take 12 bytes and the INFO list 26, so the anih id is at 38 and its
    // size at 42 to 45. The two changed bytes make it 0x7F0000F0.
    overrun[42] = 0xF0;  // the header chunk's size
    overrun[45] = 0x7F;
    Bytes lists;
    putId(lists, "RIFF");
    put32(lists, 0);
    putId(lists, "ACON");
    for (int i = 0; i < 200; ++i) {
        putId(lists, "LIST");
        // Added to the first list's content offset of 20, this size wraps to 4 in 32 bits, so a
        // reader that advanced that way would go backwards and might never end.
        put32(lists, 0xFFFFFFF0u);
        putId(lists, "fram");
    }
    fmtest::Loaded none;
    load(&none, file("bad.ani", noFrames), 0, false);
    // An animation that declares no frames counts as not recognised, whereas the cut files below
    // are corrupt.
    EXPECT_EQ(kImageNotRecognised, none.result);
    // Past "RIFF" and "ACON", chunks that end with the file before the first
    // icon's header is whole are a cut file: inside the INFO list, the
    // header chunk, the frame list, the icon's directory; a chunk longer
    // than the file and a run of lists without an icon likewise.
    const Bytes whole = buildAni(icons, 3);
    // Comes to 98, the size field of the first icon chunk: 12 bytes up to ACON, 26 for the INFO
    // list, 44 for the header chunk, 12 through the fram id and 4 for the icon id.
    const size_t firstIcon = whole.size() - 4 - 8 * 3 - icons[0].size() - icons[1].size() - icons[2].size() -
                             (icons[0].size() & 1) - (icons[1].size() & 1) - (icons[2].size() & 1) + 8;
    std::vector<Bytes> cut = {overrun, lists};
    // The last three cuts fall at 96, 101 and 108: inside the icon chunk's id, inside its size,
    // and 6 bytes into the icon, just before its first directory entry.
    for (size_t n : {size_t(13), size_t(20), size_t(30), size_t(60), firstIcon - 2, firstIcon + 3, firstIcon + 10})
        cut.emplace_back(whole.begin(), whole.begin() + long(n));
    for (const Bytes& bad : cut) {
        SCOPED_TRACE(bad.size());
        fmtest::Loaded l;
        load(&l, file("bad.ani", bad), 0, false);
        EXPECT_EQ(kImageCorrupt, l.result);
        EXPECT_STREQ("Windows Animated Cursor : truncated", l.info.message);
    }
}

TEST_F(IcoFiles, DamagedCopiesFailCleanly) {
    std::vector<std::pair<std::string, Bytes>> good;
    BitmapRecord a{}, b{}, c{};
    ASSERT_TRUE(fmtest::patternBitmap(&a, kPixPalette, 200, 19, 7, 5));
    ASSERT_TRUE(fmtest::patternBitmap(&b, kPixRgb, 0, 9, 9, 6));
    ASSERT_TRUE(fmtest::patternBitmap(&c, kPixPalette, 3, 13, 5, 7));
    // Gives the first image a transparent index, so the mask is covered by the damage as well.
    a.transparentIndex = 4;
    const std::string ico = path("good.ico");
    ASSERT_TRUE(saveIcon(ico, {&a, &b, &c}));
    good.emplace_back("damaged.ico", fmtest::readFile(ico));
    Bytes cur = good[0].second;
    // Byte 2 holds the file type, 1 for icons and 2 for cursors. The rest stays as it was, so the
    // same images are damaged in both forms.
    cur[2] = 2;
    good.emplace_back("damaged.cur", cur);
    ASSERT_TRUE(saveIcon(ico, {&c}));
    // The icon path is reused, which is fine because the earlier file's bytes are already in good.
    good.emplace_back("damaged.ani", buildAni({fmtest::readFile(ico), fmtest::readFile(ico)}, 2));
    for (BitmapRecord* bm : {&a, &b, &c}) bitmapFree(bm);
    uint32_t seed = 900;
    // Each file gets its own seed, from 900 on, so a failure comes back with the same damage on
    // the next run.
    for (const auto& g : good)
        for (const Bytes& d : fmtest::damagedCopies(g.second, seed++, 80, 20))
            for (int page : {0, 1}) {
                fmtest::Loaded l;
                // Page 0 is loaded with the largest-image switch and page 1 with the mask as
                // alpha, so the damaged files pass through both options.
                load(&l, file(g.first, d), page, page == 1, page == 0);
                // Success is allowed, since damage may touch nothing but pixel values. What fails
                // the test is a result outside this list.
                const bool known = l.result == kImageOk || l.result == kImageReadError || l.result == kImageNotRecognised ||
                                   l.result == kImageBadParameter || l.result == kImageCorrupt;
                EXPECT_TRUE(known) << l.result;
            }
}
