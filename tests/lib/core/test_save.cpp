/*
 * Drives imageSave through a fake writer registered as a format and compares the bytes that end up
 * on disk with values worked out by hand. A test sets fields of the global gFake and calls
 * imageSave; fakeWrite then opens the target, hands a header to beginWrite, pulls rows with
 * getLines and writes the shared row buffer out. What the writer was given comes back through the
 * same global. SetUp resets gFake, so settings do not pass between tests, but within a test they
 * persist until changed. The multi-page test swaps in counting page functions instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/writepipe.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

// What the fake writer asks for and how it ends.
struct FakeWriter {
    WriteHeaderRecord header;
    bool failAfterOpen = false;
    bool failBeforeOpen = false;
    // Replaces header.rowsPerCall in fakeWrite. It must stay above zero, because the row loop
    // advances by it.
    int rowsPerCall = 1;
    std::vector<uint8_t> palette;  // what begin-write built, 48 bytes kept
    WriteCapability caps[kWriteCapabilityCount];
    int capCount = 0;
    int32_t queried[4] = {};       // the option query's answers for 0..3
    SaveParams seen = {};          // the options as the writer reads them
};
FakeWriter gFake;

// Writes only the first capCount entries and leaves the rest of the caller's array as it was. With
// a count of zero nothing is written, which CapabilityMatching expects to mean that every bitmap
// is accepted.
void fakeCaps(WriteCapability* caps) {
    for (int i = 0; i < gFake.capCount; ++i) caps[i] = gFake.caps[i];
}

ImageResult fakeWrite(StreamSource* source, WriteContext* ctx) {
    if (gFake.failBeforeOpen) return kImageBadPixelType;
    for (int which = 0; which < 4; ++which) gFake.queried[which] = ctx->getOption(ctx, which);
    gFake.seen = ctx->params;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    // beginWrite gets a copy, so the row buffer and palette pointers read back from h do not
    // linger in gFake.header for the next save.
    WriteHeaderRecord h = gFake.header;
    h.rowsPerCall = int16_t(gFake.rowsPerCall);
    ImageResult r = ctx->beginWrite(ctx, &h);
    // A refused beginWrite still needs the stream closed, but endWrite is called only after a
    // begin that succeeded.
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    // Copied while the write is still open, so a test can inspect the palette after imageSave has
    // returned. The fixed length means the buffer behind h.palette must hold 48 bytes however few
    // colours are used.
    if (h.palette) gFake.palette.assign(h.palette, h.palette + 48);
    for (int32_t y = 0; y < ctx->height && !r; y += gFake.rowsPerCall) {
        // The last call asks only for the rows that are left: a height of 5 with 2 rows per call
        // gives 2, 2 and 1.
        const int n = ctx->height - y < gFake.rowsPerCall ? ctx->height - y : gFake.rowsPerCall;
        r = ctx->getLines(ctx, -1, n);
        if (!r) streamWrite(h.rowBuffer, size_t(ctx->rows.writerBytesPerLine), size_t(n), out);
        // Set after the first batch has been written, so the file already has content. The loop
        // then stops on r, and the clean-up below still runs before the error is returned.
        if (gFake.failAfterOpen) r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    ctx->streamClose(out);
    return r;
}

class Save : public testing::Test {
protected:
    // The library must be initialised before the format is appended, and the index kept here is
    // what params() later uses to select the fake writer.
    void SetUp() override {
        libraryInit(0, nullptr, 0);
        FormatEntry e{};
        e.shortName = "fakew";
        e.description = "Fake writer";
        e.write = fakeWrite;
        e.writeCapabilities = fakeCaps;
        // The first name in this list is the extension that ExtensionsAndErrors expects a
        // corrected path to receive.
        e.extensions = "fkw,fake";
        index_ = formatRegistryAppend(&e);
        gFake = FakeWriter();
        writerHeaderInit(&gFake.header);
        gFake.header.bitsPerPlane = 24;
        char base[kTempNameSize];
        tempFileName(base);  // kept until TearDown so the name stays ours
        base_ = base;
        // Only base_ is reserved on disk. path_ does not exist until a save creates it, so a
        // failed first save can be recognised by its absence.
        path_ = base_ + ".fkw";
    }
    void TearDown() override {
        fileDelete(path_.c_str());
        fileDelete(base_.c_str());
        libraryExit();
    }

    SaveParams params() const {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(index_);
        return p;
    }

    std::string contents() const {
        std::string out;
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) return "<none>";
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(char(c));
        std::fclose(f);
        return out;
    }

    int index_ = -1;
    std::string base_, path_;
};

// Gives each byte a value that shows its place: row 0 holds 1, 2, 3 and so on, row 1 holds 101,
// 102, 103. Any swap of rows, pixels or channels is then visible in the output. The caller must
// release the result with bitmapFree.
BitmapRecord rgbBitmap(uint16_t type, int32_t w, int32_t h) {
    BitmapRecord bm;
    bitmapAllocate(&bm, type, 4, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * bm.bytesPerPixel; ++x) bitmapRow(&bm, y)[x] = uint8_t(y * 100 + x + 1);
    return bm;
}

// Built byte by byte, so zeros count as content instead of ending the string.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

TEST_F(Save, RowsArriveAsAsked) {
    BitmapRecord bm = rgbBitmap(kPixRgb, 2, 2);  // rows {1..6}, {101..106}
    // Each case changes one thing against the first. kRowReversed swaps the channels inside a
    // pixel (1 2 3 becomes 3 2 1) but keeps the pixel order. Orientation 0x10 delivers the last
    // row first, here with both rows in one call, and 0x1 mirrors the pixels but keeps their
    // channels in order. At 32 bits a zero byte follows each pixel.
    struct Case {
        uint32_t layout;
        int16_t orientation;
        int16_t bitsPerPlane;
        int rowsPerCall;
        std::string expect;
    } cases[] = {
        {0, 0, 24, 1, bytes({1, 2, 3, 4, 5, 6, 101, 102, 103, 104, 105, 106})},
        {kRowReversed, 0, 24, 1, bytes({3, 2, 1, 6, 5, 4, 103, 102, 101, 106, 105, 104})},
        {0, 0x10, 24, 2, bytes({101, 102, 103, 104, 105, 106, 1, 2, 3, 4, 5, 6})},
        {0, 0x1, 24, 1, bytes({4, 5, 6, 1, 2, 3, 104, 105, 106, 101, 102, 103})},
        {0, 0, 32, 1, bytes({1, 2, 3, 0, 4, 5, 6, 0, 101, 102, 103, 0, 104, 105, 106, 0})},
    };
    for (const Case& c : cases) {
        gFake.header.layoutFlags = c.layout;
        gFake.header.orientation = c.orientation;
        gFake.header.bitsPerPlane = c.bitsPerPlane;
        gFake.rowsPerCall = c.rowsPerCall;
        const SaveParams p = params();
        ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bm, &p)) << c.layout;
        EXPECT_EQ(c.expect, contents()) << c.layout << "/" << c.orientation;
    }
    bitmapFree(&bm);

    // A BGRA bitmap to a 24-bit writer asking B,G,R.
    bm = rgbBitmap(kPixBgra, 1, 1);  // B=1 G=2 R=3 A=4
    gFake.header.layoutFlags = kRowReversed;
    gFake.header.orientation = 0;
    gFake.header.bitsPerPlane = 24;
    gFake.rowsPerCall = 1;
    const SaveParams p = params();
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bm, &p));
    // The bitmap already stores blue first, so nothing is swapped and only the fourth byte is
    // dropped.
    EXPECT_EQ(bytes({1, 2, 3}), contents());
    bitmapFree(&bm);
}

// Plug-ins ask for options by number; writers built in read the named fields.
TEST_F(Save, OptionsReachTheWriter) {
    BitmapRecord bm = rgbBitmap(kPixRgb, 2, 2);
    SaveParams p = params();
    p.quality = 61;
    p.compressionRatio = 12;
    p.targetSizeKiB = 300;
    p.webp.preset = WebpPresetChoice::Drawing;
    p.dpx.byteOrder = DpxByteOrder::MostSignificantFirst;
    p.jpegXr.overlap = JxrOverlap::Two;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bm, &p));
    // Numbers 0, 1 and 2 answer quality, compression ratio and target size; 3 answers 0 with these
    // settings.
    const int32_t expected[4] = {61, 12, 300, 0};
    for (int which = 0; which < 4; ++which) EXPECT_EQ(gFake.queried[which], expected[which]) << which;
    EXPECT_EQ(gFake.seen.webp.preset, WebpPresetChoice::Drawing);
    EXPECT_EQ(gFake.seen.webp.method, 4);  // the defaults stay
    EXPECT_EQ(gFake.seen.luraDocument.ldfMode, 3);
    EXPECT_EQ(gFake.seen.dpx.byteOrder, DpxByteOrder::MostSignificantFirst);
    EXPECT_EQ(gFake.seen.jpegXr.overlap, JxrOverlap::Two);
    bitmapFree(&bm);
}

TEST_F(Save, ValueMapsAndPalettes) {
    // Grey with 256 levels to a 4-bit writer: values scaled, then packed.
    BitmapRecord grey;
    bitmapAllocate(&grey, kPixGrey, 1, 4, 1);
    const uint8_t g[4] = {0, 17, 136, 255};
    std::memcpy(grey.pixels, g, 4);
    gFake.header.bitsPerPlane = 4;
    SaveParams p = params();
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &grey, &p));
    // Scaling divides by 17: 0, 17, 136 and 255 become 0, 1, 8 and 15. Two pixels share a byte
    // with the first in the high half, giving 0x01 and 0x8F.
    EXPECT_EQ(bytes({0x01, 0x8F}), contents());
    // Inverted values.
    gFake.header.layoutFlags = kWriteInvertValues;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &grey, &p));
    // Each 4-bit value is taken from 15, so 0, 1, 8, 15 turn into 15, 14, 7, 0.
    EXPECT_EQ(bytes({0xFE, 0x70}), contents());
    bitmapFree(&grey);

    // Bilevel to an 8-bit writer: 0 and 255, or 0 and 1 when a palette form is named.
    BitmapRecord bi;
    bitmapAllocate(&bi, kPixBilevel, 1, 3, 1);
    bi.pixels[0] = 0xA0;  // 1 0 1
    // Starting from a new header drops the inversion flag and the 4-bit depth of the grey cases.
    gFake.header = WriteHeaderRecord{};
    writerHeaderInit(&gFake.header);
    gFake.header.bitsPerPlane = 8;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bi, &p));
    EXPECT_EQ(bytes({255, 0, 255}), contents());
    gFake.header.paletteForm = 0x200;  // B,G,R entries
    gFake.header.paletteBits = 8;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bi, &p));
    // With a palette form named, the pixels are indices, and black and white move into palette
    // entries 0 and 1.
    EXPECT_EQ(bytes({1, 0, 1}), contents());
    ASSERT_GE(gFake.palette.size(), 6u);
    EXPECT_EQ(bytes({0, 0, 0, 255, 255, 255}), std::string(gFake.palette.begin(), gFake.palette.begin() + 6));
    gFake.header.paletteForm = 0;
    gFake.header.layoutFlags = kWriteInvertValues;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bi, &p));
    EXPECT_EQ(bytes({0, 255, 0}), contents());
    bitmapFree(&bi);

    // A palette bitmap's palette in 4-bit words (0x8) and in three planes.
    BitmapRecord pal;
    bitmapAllocate(&pal, kPixPalette, 1, 2, 1);
    pal.pixels[0] = 0;
    pal.pixels[1] = 1;
    // The bitmap's palette keeps its channels in separate runs, so this makes entry 1 pure red and
    // the next line makes entry 0 pure blue.
    pal.palette[kPalRed + 1] = 255;
    pal.palette[kPalBlue + 0] = 255;
    pal.colorsUsed = 2;
    gFake.header = WriteHeaderRecord{};
    writerHeaderInit(&gFake.header);
    gFake.header.bitsPerPlane = 1;
    gFake.header.paletteForm = 0x8;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &pal, &p));
    // Each entry takes two bytes holding 0, R, G, B as 4-bit parts: blue is 0x00 0x0F and red is
    // 0x0F 0x00.
    EXPECT_EQ(bytes({0x00, 0x0F, 0x0F, 0x00}), std::string(gFake.palette.begin(), gFake.palette.begin() + 4));
    // One bit per pixel from the top down: indices 0 and 1 give binary 01, padded to 0x40.
    EXPECT_EQ(bytes({0x40}), contents());
    gFake.header.paletteForm = 0x10;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &pal, &p));
    // The planes follow each other at the length of colorsUsed: red 0, 255, then green 0, 0, then
    // blue 255, 0.
    EXPECT_EQ(bytes({0, 255, 0, 0, 255, 0}), std::string(gFake.palette.begin(), gFake.palette.begin() + 6));
    bitmapFree(&pal);
}

TEST_F(Save, CapabilityMatching) {
    BitmapRecord rgba = rgbBitmap(kPixRgba, 2, 2);
    BitmapRecord rgb = rgbBitmap(kPixRgb, 2, 2);
    BitmapRecord cmyk = rgbBitmap(kPixCmyk, 2, 2);
    BitmapRecord pal;
    bitmapAllocate(&pal, kPixPalette, 4, 2, 2);
    BitmapRecord grey;
    bitmapAllocate(&grey, kPixGrey, 4, 2, 2);
    // Exactly the limit in the {2, 16} case below, which shows that the maximum is inclusive.
    grey.colorsUsed = 16;
    struct Case {
        std::vector<std::pair<int16_t, int16_t>> caps;  // pixel type, max colours
        BitmapRecord* bm;
        ImageResult expect;
    } cases[] = {
        {{{80, -1}}, &rgba, kImageOk},       {{{80, -1}}, &cmyk, kImageOk},
        {{{1952, -1}}, &rgb, kImageOk},      {{{2032, -1}}, &rgba, kImageOk},
        {{{80, -1}}, &pal, kImageBadPixelType},
        {{{4, 16}}, &pal, kImageBadPixelType},  // 256 colours used
        {{{4, -1}}, &pal, kImageOk},         {{{2, 16}}, &grey, kImageOk},
        {{{1, -1}, {16, -1}}, &grey, kImageBadPixelType},
        {{}, &pal, kImageOk},  // no list: every bitmap
    };
    for (const Case& c : cases) {
        gFake.capCount = int(c.caps.size());
        for (size_t i = 0; i < c.caps.size(); ++i)
            gFake.caps[i] = WriteCapability{c.caps[i].first, c.caps[i].second, -1, -1, nullptr};
        // A depth that suits the bitmap leaves the capability list to decide the outcome.
        gFake.header.bitsPerPlane = (c.bm->pixelType & kPixTrueColor) ? 24 : 8;
        const SaveParams p = params();
        EXPECT_EQ(c.expect, imageSave(path_.c_str(), c.bm, &p)) << c.bm->pixelType << " caps " << c.caps.size();
    }
    for (BitmapRecord* b : {&rgba, &rgb, &cmyk, &pal, &grey}) bitmapFree(b);
}

TEST_F(Save, ExtensionsAndErrors) {
    BitmapRecord bm = rgbBitmap(kPixRgb, 2, 2);
    SaveParams p = params();
    p.flags = kSaveFixExtension | kSaveReturnPath;
    char final[512];
    const std::string base = path_.substr(0, path_.size() - 4);
    ASSERT_EQ(kImageOk, imageSave((base + ".png").c_str(), &bm, &p, final, sizeof final));
    EXPECT_EQ(base + ".fkw", final);
    // An extension such as ".png" was replaced above, while ".001" is kept as part of the name and
    // gets the new one added.
    ASSERT_EQ(kImageOk, imageSave((base + ".001").c_str(), &bm, &p, final, sizeof final));
    EXPECT_EQ(base + ".001.fkw", final);
    // TearDown removes only path_ and base_, so files saved under other names have to be deleted
    // here.
    fileDelete(final);
    // A capability's own extension wins.
    gFake.capCount = 1;
    gFake.caps[0] = WriteCapability{80, -1, -1, -1, "f24"};
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &bm, &p, final, sizeof final));
    EXPECT_EQ(base + ".f24", final);
    fileDelete(final);

    // Bad index and no writer: 8.
    p = params();
    p.formatIndex = int16_t(formatCount() + 3);
    EXPECT_EQ(kImageBadFormat, imageSave(path_.c_str(), &bm, &p));
    p.formatIndex = -1;
    EXPECT_EQ(kImageBadFormat, imageSave(path_.c_str(), &bm, &p));

    // A writer that fails after creating the file leaves nothing behind...
    p = params();
    // The capability entry from above still applies and fits this bitmap, so the writer is
    // reached. The fresh params() has dropped the extension flag, so the target is path_ itself.
    gFake.failAfterOpen = true;
    EXPECT_EQ(kImageWriteError, imageSave(path_.c_str(), &bm, &p));
    // The ".png" save above left a file at path_, so this also shows that the earlier file is gone
    // once the writer has opened its target.
    EXPECT_EQ("<none>", contents());
    // ... and one that fails before touching an existing file keeps it.
    gFake.failAfterOpen = false;
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fputs("original", f);
    std::fclose(f);
    gFake.failBeforeOpen = true;
    EXPECT_EQ(kImageBadPixelType, imageSave(path_.c_str(), &bm, &p));
    EXPECT_EQ("original", contents());
    gFake.failBeforeOpen = false;
    EXPECT_EQ(kImageCannotCreate, imageSave("/no/such/dir/x.fkw", &bm, &p));
    bitmapFree(&bm);
}

// A nonzero return cancels the save. Row 0 is let through, so the cancel comes after writing has
// begun.
int cancelAtRow(int32_t row, int32_t, void*) { return row >= 1; }

// Fills exactly six bytes, so it suits only rows of two RGB pixels. Row 1 becomes 10 to 15.
ImageResult rowsFromCallback(uint8_t* row, int32_t index, int32_t, void*) {
    for (int i = 0; i < 6; ++i) row[i] = uint8_t(index * 10 + i);
    return kImageOk;
}

TEST_F(Save, ProgressCancelAndRowSource) {
    BitmapRecord bm = rgbBitmap(kPixRgb, 2, 4);
    SaveParams p = params();
    p.progressCallback = cancelAtRow;
    EXPECT_EQ(kImageCancelled, imageSave(path_.c_str(), &bm, &p));
    EXPECT_EQ("<none>", contents());
    // The cancelling callback is still set in p, yet the save has to finish, since this flag keeps
    // progress from being reported.
    gFake.header.layoutFlags = kWriteNoProgress;
    EXPECT_EQ(kImageOk, imageSave(path_.c_str(), &bm, &p));
    bitmapFree(&bm);

    // Without pixels the rows come from the caller.
    BitmapRecord virt = rgbBitmap(kPixRgb, 2, 2);
    std::free(virt.pixels);
    // The null pointer makes the save turn to rowSource, and it also keeps bitmapFree below from
    // releasing the same block twice.
    virt.pixels = nullptr;
    p = params();
    p.rowSource = rowsFromCallback;
    gFake.header.layoutFlags = 0;
    ASSERT_EQ(kImageOk, imageSave(path_.c_str(), &virt, &p));
    EXPECT_EQ(bytes({0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}), contents());
    bitmapFree(&virt);
}

struct PageLog {
    int opened = 0, added = 0, closed = 0;
};
PageLog gPages;

// Hands out the log as the page state, so the add and close functions reach it through the pointer
// the library passes back.
ImageResult pageOpen(StreamSource*, int32_t, void** state, WriteContext*) {
    ++gPages.opened;
    *state = &gPages;
    return kImageOk;
}
ImageResult pageAdd(void* state, WriteContext* ctx) {
    ++static_cast<PageLog*>(state)->added;
    return ctx->width > 0 ? kImageOk : kImageBadParameter;
}
ImageResult pageClose(void* state, WriteContext*) {
    ++static_cast<PageLog*>(state)->closed;
    return kImageOk;
}

TEST_F(Save, MultiPage) {
    const MultiPageWriter writers[] = {{"tiff", pageOpen, pageAdd, pageClose}};
    // The replacement table stays in force beyond this call, so the test ends by resetting it with
    // a null table.
    multiPageOverrideWriters(writers, 1);
    gPages = PageLog();
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("tiff"));
    ASSERT_GE(p.formatIndex, 0);
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&h, path_.c_str(), 2, &p));
    BitmapRecord bm = rgbBitmap(kPixRgb, 2, 2);
    EXPECT_EQ(kImageOk, multiPageAdd(h, &bm, nullptr));
    EXPECT_EQ(kImageOk, multiPageAdd(h, &bm, &p));
    EXPECT_EQ(kImageBadPixelType, multiPageAdd(h, &bm, nullptr));  // beyond the announced count
    multiPageClose(h);
    EXPECT_EQ(1, gPages.opened);
    // The third page was refused before it reached pageAdd, so the count stays at the announced
    // two.
    EXPECT_EQ(2, gPages.added);
    EXPECT_EQ(1, gPages.closed);
    bitmapFree(&bm);

    // Formats without multi-page output, and the LuraDocument engine that is not there.
    p.formatIndex = int16_t(formatIndexByName("jpeg"));
    EXPECT_EQ(kImageBadFormat, multiPageOpen(&h, path_.c_str(), 2, &p));
    // h still held the closed handle, so a failed open has to clear it.
    EXPECT_EQ(nullptr, h);
    p.formatIndex = -1;
    // An index of -1 gives a different code here than in imageSave, which answers kImageBadFormat.
    EXPECT_EQ(kImageNotRecognised, multiPageOpen(&h, path_.c_str(), 2, &p));
    p.formatIndex = int16_t(formatIndexByName("dcx"));
    EXPECT_EQ(kImageNotRecognised, multiPageOpen(&h, path_.c_str(), 2, &p));
    multiPageOverrideWriters(nullptr, 0);
}

}  // namespace
