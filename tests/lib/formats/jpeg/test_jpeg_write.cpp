/*
 * Saves bitmaps as JPEG and checks the result three ways: by walking the markers of the written
 * file, by loading it again, and by asking external tools. A test fills the fixture's bitmap and
 * parameters, writes through the common save call and then inspects the file; the failing device
 * test drives the JPEG writer directly instead. Band size, thread count and the choice of coding
 * passes are set through free functions, so they outlive a fixture and have to be put back by the
 * test that changes them. Tests that need an outside tool or device skip themselves when it is
 * missing.
 */
#include "jpeg_fixture.h"
#include "lib/core/bitmap.h"
#include "lib/core/threads.h"
#include "lib/formats/jpeg/jpeg.h"

using namespace jpegtest;

namespace {

// Holds one bitmap and one parameter set for a test. Comments and metadata that tests hang on the
// bitmap are not released by the tests themselves; they go with it through bitmapFree, which is
// why comments are malloc'd and not literals.
class JpegWrite : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        fmtest::FormatFileTest::SetUp();
        saveParamsInit(&params);
        params.formatIndex = int16_t(jpegRow());
    }
    void TearDown() override {
        bitmapFree(&bm);
        fmtest::FormatFileTest::TearDown();
    }

    // A smooth picture of the given type (grey levels for grey, stripes for bilevel).
    void makeBitmap(uint16_t type, int32_t w = 48, int32_t h = 32) {
        // Tests call this repeatedly, so the previous picture goes first. Clearing the record
        // afterwards keeps flags, comment and metadata of one case out of the next.
        bitmapFree(&bm);
        std::memset(&bm, 0, sizeof bm);
        // A fatal assertion here returns from this helper alone, not from the calling test.
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, type, 4, w, h));
        const int bpp = bitmapTypeBytes(type);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = bitmapRow(&bm, y);
            if (type == kPixBilevel) {
                // The squares are 8 by 8 pixels and start at multiples of 8, so each complete JPEG
                // block is uniformly black or white.
                for (int32_t x = 0; x < w; ++x) bitRowPut(row, x, (x / 8 + y / 8) & 1);
                continue;
            }
            // Values wrap at 256: in the default size channel 0 peaks at 40 + 141 + 62 = 243,
            // while channel 1 reaches 273 and is stored as 17.
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < bpp; ++c) row[x * bpp + c] = uint8_t(40 + x * 3 + y * 2 + c * 30);
        }
        // 150 is 0x96, the value the density check looks for in the JFIF marker.
        bm.xDpi = 150;
        bm.yDpi = 150;
    }
    // A failed save is recorded but does not stop the test, so the caller still gets the path.
    std::string save(const std::string& name) {
        const std::string out = path(name);
        EXPECT_EQ(imageSave(out.c_str(), &bm, &params), 0);
        return out;
    }
    // Returns the nth match counted from 0, or null. The count drops only on markers with the
    // right code, because the comparison before it short-circuits. The result points into the
    // vector, so it must not be used after that vector is reassigned.
    static const Marker* find(const std::vector<Marker>& ms, int code, size_t nth = 0) {
        for (const Marker& m : ms)
            if (m.code == code && nth-- == 0) return &m;
        return nullptr;
    }
    BitmapRecord bm{};
    SaveParams params;
};

TEST_F(JpegWrite, PixelTypesBecomeTheirJpegColourSpace) {
    struct Case {
        uint16_t type;
        int components;
        int adobe;  // 1: Adobe APP14 instead of JFIF
    } cases[] = {{kPixRgb, 3, 0}, {kPixBgr, 3, 0}, {kPixRgba, 3, 0}, {kPixGrey, 1, 0},
                 {kPixBilevel, 1, 0}, {kPixCmyk, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        makeBitmap(c.type);
        // Setting 2 keeps chroma at full resolution. Averaged chroma would break the tight pixel
        // comparison below.
        params.jpegSubsampling = 2;
        const std::string out = save("t.jpg");
        const std::vector<Marker> ms = markers(readBytes(out));
        const Marker* sof = find(ms, 0xC0);
        ASSERT_TRUE(sof);
        // The frame header payload holds precision (1 byte), height (2) and width (2), so the
        // component count is at offset 5.
        EXPECT_EQ(int(uint8_t(sof->payload[5])), c.components);
        EXPECT_EQ(find(ms, 0xEE) != nullptr, c.adobe == 1);
        EXPECT_EQ(find(ms, 0xE0) != nullptr, c.adobe == 0);

        // Reading back gives the same values, within the codec's rounding.
        Loaded l;
        // CMYK has to stay in four channels here, since the comparison steps through the loaded
        // row four bytes at a time.
        load(out, &l, kLoadKeepCmyk);
        ASSERT_EQ(l.result, 0);
        ASSERT_EQ(l.bm.width, bm.width);
        int worst = 0;
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x) {
                const uint8_t* a = bitmapRow(&bm, y);
                const uint8_t* b = bitmapRow(&l.bm, y);
                int diff = 0;
                // Colour other than CMYK comes back as RGB, so the first byte of a BGR pixel is
                // compared with the third byte loaded. For RGB, BGR and RGBA one channel stands
                // for the pixel; CMYK takes the largest difference of its four.
                if (c.type == kPixBilevel) diff = (bitRowGet(a, x) ? 255 : 0) - b[x];
                else if (c.type == kPixGrey) diff = a[x] - b[x];
                else if (c.type == kPixCmyk)
                    for (int k = 0; k < 4; ++k) diff = std::max(diff, std::abs(a[x * 4 + k] - b[x * 4 + k]));
                else if (c.type == kPixBgr) diff = a[x * 3] - b[x * 3 + 2];
                else diff = a[x * bitmapTypeBytes(c.type)] - b[x * 3];
                worst = std::max(worst, std::abs(diff));
            }
        // Bilevel gets a wider margin than the smooth pictures, as its values jump between 0 and
        // 255.
        EXPECT_LE(worst, c.type == kPixBilevel ? 12 : 3);
    }
}

TEST_F(JpegWrite, SettingsReachTheStream) {
    makeBitmap(kPixRgb, 64, 40);
    // Settings -1 and 0 both give 2x2 luma sampling.
    struct Case {
        int16_t subsampling;
        int h0, v0;
    } cases[] = {{-1, 2, 2}, {0, 2, 2}, {1, 2, 1}, {2, 1, 1}};
    for (const Case& c : cases) {
        params.jpegSubsampling = c.subsampling;
        const std::vector<Marker> ms = markers(readBytes(save("s.jpg")));
        const Marker* sof = find(ms, 0xC0);
        ASSERT_TRUE(sof);
        // Each component takes three bytes from offset 6: id, sampling, table. The sampling byte
        // has the horizontal factor in the high half, so 2x1 is 0x21. Chroma, at offsets 10 and
        // 13, stays 1x1 in each mode.
        EXPECT_EQ(uint8_t(sof->payload[7]), uint8_t(c.h0 << 4 | c.v0)) << c.subsampling;
        EXPECT_EQ(uint8_t(sof->payload[10]), 0x11);
        EXPECT_EQ(uint8_t(sof->payload[13]), 0x11);
        // Density in dots per inch.
        const Marker* jfif = find(ms, 0xE0);
        ASSERT_TRUE(jfif);
        // Offset 7 follows the five-byte identifier and two version bytes. The five bytes are unit
        // 1 (inch) and two big-endian densities, 0x0096 = 150 each. The explicit length is needed
        // because of the zero bytes inside.
        EXPECT_EQ(jfif->payload.substr(7, 5), Bytes("\1\0\x96\0\x96", 5));
    }
    params.jpegSubsampling = -1;
    params.progressive = 1;
    Loaded l;
    load(save("p.jpg"), &l, kLoadEstimateQuality);
    EXPECT_EQ(l.info.transformFlags & kJpegProgressiveFlag, kJpegProgressiveFlag);
    // Must run before the quality is lowered below: it expects the estimate for the quality set by
    // saveParamsInit.
    EXPECT_EQ(l.info.readerValues.jpeg.quality, 100);
    params.progressive = 0;
    params.quality = 60;
    // Both sizes come from the same picture at the same quality, so the difference is due to the
    // optimised tables.
    const size_t plain = readBytes(save("q.jpg")).size();
    params.jpegOptimize = 1;
    EXPECT_LT(readBytes(save("o.jpg")).size(), plain);
}

// Row source for a save without pixels in memory: user is the bitmap to read from, and row must
// have room for bytesPerLine bytes. Fetching through bitmapRow reads the rows in the same order as
// the test filled them.
ImageResult rowsOf(uint8_t* row, int32_t index, int32_t, void* user) {
    const BitmapRecord* from = static_cast<const BitmapRecord*>(user);
    std::memcpy(row, bitmapRow(from, index), size_t(from->bytesPerLine));
    return kImageOk;
}

// Sequential files are coded in bands on the worker threads, and the bands'
// scans coded again as one, with tables optimised from the bands' symbols or
// with the standard ones. Every file must be byte for byte libjpeg's own of
// the whole picture in one go (with its own statistics pass for optimised
// tables), on every layout the coder has: sampling with dummy blocks at the
// right and bottom edges, one component, four components sharing tables,
// symbols of every kind (long zero runs in flat areas, large steps in
// noise); with bands of one MCU row, of a few and of the whole picture, on
// one thread and on four, with rows from memory and from a row source.
// Smoothing and progressive files stay libjpeg's alone.
TEST_F(JpegWrite, BandedFilesAreLibjpegsOwn) {
    // With 2x2 sampling, 37x23 needs 3 by 2 MCUs, or 6 by 4 luma blocks, but the picture covers
    // only 5 by 3. The last column and row are therefore dummy blocks.
    struct Case {
        uint16_t type;
        int32_t w, h;
        int subsampling, dct, smoothing, quality;
        int16_t flags;
        // Defaults to 0, so only the last two cases, the progressive ones, spell it out.
        uint8_t progressive = 0;
    } cases[] = {{kPixRgb, 37, 23, 0, 0, 0, 85, 0},   {kPixRgb, 37, 23, 1, 0, 0, 85, 0},
                 {kPixRgb, 37, 23, 2, 1, 0, 95, 0},   {kPixBgr, 1, 1, 0, 0, 0, 85, 0},
                 {kPixRgb, 130, 67, 0, 2, 30, 50, 0}, {kPixRgba, 64, 48, 1, 0, 0, 100, kBitmapBottomUp},
                 {kPixGrey, 53, 19, -1, 0, 0, 85, 0}, {kPixGrey, 8, 200, -1, 0, 0, 20, 0},
                 {kPixBilevel, 45, 33, -1, 0, 0, 85, 0}, {kPixCmyk, 29, 31, -1, 0, 0, 75, 0},
                 {kPixRgb, 301, 250, 0, 2, 0, 85, 0},  {kPixRgb, 130, 67, 2, 0, 0, 85, 0},
                 {kPixRgb, 37, 23, 0, 0, 0, 85, 0, 1},   {kPixGrey, 53, 19, -1, 0, 0, 85, 0, 1}};
    for (uint8_t optimise : {1, 0}) {
        params.jpegOptimize = optimise;
        for (const Case& c : cases) {
            makeBitmap(c.type, c.w, c.h);
            // Set before the noise goes in, so bitmapRow sees the final flags there. Reference and
            // banded saves share this bitmap, so they cannot differ through its content.
            bm.flags = c.flags;
            // Restarting the seed for each case gives the same picture in both table modes and on
            // each run.
            uint32_t seed = 12345;
            for (int32_t y = 0; y < c.h; ++y) {
                uint8_t* row = bitmapRow(&bm, y);
                for (int32_t i = 0; i < bm.bytesPerLine; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    // One patch in three, 24 bytes by 16 rows, becomes noise. The byte comes from
                    // bits 16 to 23, as the low bits of such a generator repeat quickly.
                    if ((i / 24 + y / 16) % 3 == 0) row[i] = uint8_t(seed >> 16);  // noise beside flat areas
                }
            }
            if (c.w == 301) {
                // Markers go into the first band's header.
                bm.comment = static_cast<char*>(std::malloc(7));
                std::strcpy(bm.comment, "banded");
                bm.metadata = metadataNewNode(kMetaExif, "Exif\0\0abcdef", 12);
            }
            params.jpegSubsampling = int16_t(c.subsampling);
            params.jpegDct = int16_t(c.dct);
            params.smoothing = int16_t(c.smoothing);
            params.quality = int16_t(c.quality);
            params.progressive = c.progressive;
            // The reference comes from libjpeg's own passes. The switch has to go back before the
            // banded saves, or libjpeg would be compared with itself.
            jpegWriteUseLibjpegPasses(true);
            const Bytes reference = readBytes(save("reference.jpg"));
            jpegWriteUseLibjpegPasses(false);
            const std::string what = std::to_string(c.type) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                     " sampling " + std::to_string(c.subsampling) + " optimised " +
                                     std::to_string(optimise);
            // At 2x2 sampling an MCU row is 16 pixel rows, so 8 and 40 are not whole numbers of
            // MCU rows; at 1x1 they are one and five. A band of 40 is also taller than several of
            // the pictures.
            for (int32_t rows : {0, 8, 16, 40})
                for (int threads : {1, 4}) {
                    librarySetThreads(threads);
                    jpegWriteSetBandRows(rows);
                    EXPECT_EQ(reference, readBytes(save("banded.jpg")))
                        << what << ", bands of " << rows << " rows on " << threads << " threads";
                }
            // A shallow copy: comment and metadata still belong to bm, so this record must not be
            // freed. The null pixels leave the row source as the place to get rows from.
            BitmapRecord streamed = bm;
            streamed.pixels = nullptr;
            SaveParams p = params;
            p.rowSource = rowsOf;
            p.rowSourceUserData = &bm;
            const std::string out = path("rows.jpg");
            // The thread count is still 4 from the loop's last round, so the row source is tested
            // with bands on several threads.
            jpegWriteSetBandRows(16);
            ASSERT_EQ(kImageOk, imageSave(out.c_str(), &streamed, &p));
            EXPECT_EQ(reference, readBytes(out)) << what << ", rows from a row source";
            jpegWriteSetBandRows(0);
            librarySetThreads(0);
        }
    }
}

// Passes the length explicitly, so zero bytes inside the block survive.
MetadataBlock* node(uint32_t kind, const Bytes& bytes) {
    return metadataNewNode(kind, bytes.data(), int32_t(bytes.size()));
}

// The i / 97 term stretches the repeat from at most 256 bytes to at most 97 * 256 = 24832, so
// chunks joined in the wrong order or at the wrong offset show up.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = char((i * seed + i / 97) & 255);
    return b;
}

TEST_F(JpegWrite, MetadataMarkersFollowTheSwitchesAndLimits) {
    makeBitmap(kPixRgb, 16, 16);
    bm.comment = static_cast<char*>(std::malloc(4));
    std::strcpy(bm.comment, "abc");
    const Bytes exif = Bytes("Exif\0\0", 6) + pattern(100, 3);
    const Bytes icc = pattern(200000, 5);
    // A marker's 16-bit length counts its own two bytes, leaving 65533 for the payload. The XMP
    // identifier takes 29 of them and the tags 8, so the text fills the remainder exactly.
    const Bytes xmpFits = "<x>" + Bytes(65533 - 29 - 8, 'a') + "</x>\n";  // exactly one full marker
    // This is 65521 bytes before the identifier, over the 65504 that fit, so the block is expected
    // to be left out.
    const Bytes xmpTooLong = "<x>" + Bytes(65520 - 7, 'b') + "</x>\n";
    MetadataBlock* chain[] = {node(kMetaIptc, Bytes("Photoshop 3.0\0", 14) + "8BIM"),
                              node(kMetaExif, exif),
                              node(kMetaExif, Bytes("Exif\0\0", 6) + pattern(80000, 7)),
                              node(kMetaApp6, Bytes("six")),
                              node(kMetaXmp, xmpFits),
                              node(kMetaXmp, xmpTooLong),
                              node(kMetaXmpExtension, Bytes("http://ns.adobe.com/xmp/extension/\0ext", 38)),
                              node(kMetaIcc, icc),
                              node(kMetaTextPairs, Bytes("a\0b\0", 4))};
    // The last node is not linked here; the chain relies on metadataNewNode leaving its next
    // pointer null.
    for (size_t i = 0; i + 1 < sizeof chain / sizeof chain[0]; ++i) chain[i]->next = chain[i + 1];
    bm.metadata = chain[0];
    params.flags |= kSaveKeepIcc;

    std::vector<Marker> ms = markers(readBytes(save("m.jpg")));
    std::vector<int> order;
    // Leaves out the quantisation and Huffman tables, frame header and scan header, whose number
    // and place are not the subject here.
    for (const Marker& m : ms)
        if (m.code != 0xDB && m.code != 0xC4 && m.code != 0xC0 && m.code != 0xDA) order.push_back(m.code);
    // JFIF and the comment come first, then the blocks in chain order. The 80006-byte Exif, the
    // overlong XMP and the text pairs leave no marker; the ICC profile takes four.
    EXPECT_EQ(order, (std::vector<int>{0xE0, 0xFE, 0xED, 0xE1, 0xE6, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xE2}));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(find(ms, 0xE1, size_t(i)));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(find(ms, 0xE2, size_t(i)));
    // The comment is stored with its terminating zero, hence four bytes for three letters.
    EXPECT_EQ(find(ms, 0xFE)->payload, Bytes("abc\0", 4));
    // Comparing inside EXPECT_TRUE keeps large binary blocks out of the failure message.
    EXPECT_TRUE(find(ms, 0xE1, 0)->payload == exif);
    EXPECT_TRUE(find(ms, 0xE1, 1)->payload == Bytes("http://ns.adobe.com/xap/1.0/\0", 29) + xmpFits);
    EXPECT_EQ(find(ms, 0xE1, 2)->payload.substr(0, 34), "http://ns.adobe.com/xmp/extension/");
    Bytes joined;
    for (int i = 0; i < 4; ++i) {
        const Bytes& p = find(ms, 0xE2, size_t(i))->payload;
        EXPECT_EQ(p.substr(0, 12), Bytes("ICC_PROFILE\0", 12));
        // Chunk numbers start at 1, and the next byte is the total, the same in each chunk.
        EXPECT_EQ(int(p[12]), i + 1);
        EXPECT_EQ(int(p[13]), 4);
        joined += p.substr(14);
    }
    // Each chunk has 65533 - 14 = 65519 profile bytes. Three hold 196557 of the 200000, leaving
    // 3443.
    EXPECT_EQ(find(ms, 0xE2, 3)->payload.size(), 14u + 3443u);
    EXPECT_TRUE(joined == icc);

    // Keep switches off: only the APP6 block and the comment stay.
    params.keepExif = params.keepIptc = params.keepXmp = 0;
    params.flags &= ~uint32_t(kSaveKeepIcc);
    ms = markers(readBytes(save("n.jpg")));
    order.clear();
    // Starting at 0xE1 passes over the JFIF marker, and the table, frame and scan codes lie below
    // it.
    for (const Marker& m : ms)
        if (m.code >= 0xE1 && m.code <= 0xFE) order.push_back(m.code);
    EXPECT_EQ(order, (std::vector<int>{0xFE, 0xE6}));
}

TEST_F(JpegWrite, RefusedTypesAndFailingStreams) {
    WriteContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.pixelType = kPixPalette;
    // There is no stream and no callback in the context, so the pixel type has to be refused
    // before either is used.
    EXPECT_EQ(jpegWriteImage(nullptr, &ctx), kImageBadPixelType);

    // A cancelled save stops at the row where it was cancelled.
    makeBitmap(kPixRgb, 64, 64);
    // A non-zero return asks for the cancel. Testing for 10 or more still works if the callback is
    // not called for each row.
    params.progressCallback = [](int32_t row, int32_t, void*) { return row >= 10 ? 1 : 0; };
    EXPECT_EQ(imageSave(path("cancel.jpg").c_str(), &bm, &params), kImageCancelled);
    params.progressCallback = nullptr;

    // A device that takes no bytes: the save fails, never reports success.
    makeBitmap(kPixRgb, 256, 256);
    std::memset(&ctx, 0, sizeof ctx);
    ctx.beginWrite = writerBeginWrite;
    ctx.getLines = writerGetLines;
    ctx.endWrite = writerEndWrite;
    ctx.headerInit = writerHeaderInit;
    saveParamsInit(&ctx.params);
    writerSummarise(&ctx, &bm);
    StreamSource src;
    // On Linux, writes to this device fail as if the disk were full.
    streamSourceInit(&src, "/dev/full");
    FileStream* s = streamOpen(&src, kStreamWriteBinary);
    if (!s) GTEST_SKIP() << "no /dev/full";
    // Without a buffer the error appears inside jpegWriteImage; with one it could wait until the
    // stream is closed, after the result is taken. The call has to come before any output on the
    // stream.
    setvbuf(s->file, nullptr, _IONBF, 0);
    const ImageResult r = jpegWriteImage(s, &ctx);
    streamClose(s);
    EXPECT_TRUE(r == kImageWriteError || r == kImageCodecError) << r;
}

// Reading a JPEG and saving it again carries its blocks over byte for byte.
TEST_F(JpegWrite, JpegToJpegKeepsMetadata) {
    if (!fmtest::haveTools({"exiftool", "cjpeg"})) GTEST_SKIP() << "exiftool/cjpeg missing";
    oracle::writePnm(path("in.ppm"), makePicture(80, 60, false));
    const std::string in = path("in.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", path("in.ppm")}, in));
    ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", "-Artist=Round Trip", "-Model=Camera",
                       "-XMP-dc:Creator=Someone", "-IPTC:ObjectName=Trip", in}));
    Bytes icc = pattern(70000, 11);
    // The ICC header carries this signature at byte 36; the rest of the profile is only pattern.
    std::memcpy(&icc[36], "acsp", 4);
    Bytes file = readBytes(in);
    // 70000 bytes exceed one marker's 65519, so the remaining 4481 go into a second. The last two
    // identifier bytes number them 2 of 2 and 1 of 2.
    file = withMarker(file, 0xE2, Bytes("ICC_PROFILE\0\2\2", 14) + icc.substr(65519));
    file = withMarker(file, 0xE2, Bytes("ICC_PROFILE\0\1\2", 14) + icc.substr(0, 65519));
    writeBytes(in, file);

    Loaded l;
    load(in, &l, kLoadMetadata | kLoadComments);
    ASSERT_EQ(l.result, 0);
    // Swapping gives the loaded picture a single owner, bm, which TearDown frees, and leaves the
    // empty record in l.
    std::swap(bm, l.bm);
    params.flags |= kSaveKeepIcc;
    const std::string out = save("out.jpg");
    for (const char* tag : {"-EXIF", "-XMP", "-IPTC", "-ICC_Profile"}) {
        const Bytes want = exiftoolBlock(tag, in);
        // Without this check, two failed extractions would compare equal and pass.
        EXPECT_FALSE(want.empty()) << tag;
        EXPECT_TRUE(exiftoolBlock(tag, out) == want) << tag;
    }
    // With the switches off, none of them is written.
    params.keepExif = params.keepIptc = params.keepXmp = 0;
    params.flags &= ~uint32_t(kSaveKeepIcc);
    const std::string bare = save("bare.jpg");
    EXPECT_TRUE(oracle::run({"exiftool", "-v3", bare}, path("v3.txt")));
    const Bytes v3 = readBytes(path("v3.txt"));
    // This is a substring search, so APP1 also matches APP10 to APP15.
    for (const char* seg : {"APP1", "APP2", "APP13"}) EXPECT_EQ(v3.find(seg), Bytes::npos) << seg;
}

}  // namespace

// JFIF density through a load and a save, as exiftool reads it: a density
// without unit is only an aspect ratio, so the picture keeps the default
// resolution (never 1 dot per inch); centimetres come back as inches.
TEST_F(JpegWrite, JfifDensitySurvivesALoadAndSave) {
    if (!fmtest::haveTools({"convert", "exiftool"})) GTEST_SKIP() << "ImageMagick or exiftool missing";
    struct Case {
        std::vector<std::string> density;  // ImageMagick's arguments
        const char* want;                  // unit, x, y as exiftool prints them
    };
    // 118 dots per centimetre is 118 * 2.54 = 299.72 per inch, which rounds to 300.
    const Case cases[] = {
        {{}, "inches 72 72"},
        {{"-units", "PixelsPerInch", "-density", "300"}, "inches 300 300"},
        {{"-units", "PixelsPerInch", "-density", "96x120"}, "inches 96 120"},
        {{"-units", "PixelsPerCentimeter", "-density", "118"}, "inches 300 300"},
        {{"-units", "Undefined", "-density", "5x4"}, "inches 72 72"},  // an aspect, not a resolution
    };
    for (const Case& c : cases) {
        const std::string in = path("density.jpg"), out = path("again.jpg"), text = path("density.txt");
        std::vector<std::string> make = {"convert", "-size", "16x8", "xc:olive"};
        // The density options follow the picture and precede the output name, so they are in force
        // when the file is written.
        make.insert(make.end(), c.density.begin(), c.density.end());
        make.push_back(in);
        ASSERT_TRUE(oracle::run(make));
        Loaded l;
        load(in, &l);
        ASSERT_EQ(kImageOk, l.result);
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &l.bm, &params));
        ASSERT_TRUE(oracle::run({"exiftool", "-s3", "-JFIF:ResolutionUnit", "-JFIF:XResolution", "-JFIF:YResolution", out},
                                text));
        std::string got = fmtest::readText(text);
        for (char& ch : got)
            if (ch == '\n') ch = ' ';
        // exiftool prints one bare value per line. Turning each newline into a space leaves one at
        // the end, which the expected text has to match.
        EXPECT_EQ(std::string(c.want) + " ", got) << c.want;
    }
}
