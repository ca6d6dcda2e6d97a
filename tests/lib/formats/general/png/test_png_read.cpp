// PNG reader: transparency layouts, depth reporting, resolution, text and
// profile chunks, truncation, and Apple's CgBI variant.
#include <gtest/gtest.h>

#include <random>

#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/resize.h"
#include "lib/core/threads.h"
#include "lib/formats/general/png.h"
#include "lib/quarnelix/quarnelix.h"
#include "png_fixture.h"
#include "tests/lib/formats/deep_samples.h"

namespace {

using pngtest::Bytes;
using pngtest::Simple;

// The tests build PNG bytes in memory, pass them through the fixture's load and compare the bitmap
// and its information with values worked out by hand, by ImageMagick or by zlib. The library is up
// only between SetUp and TearDown.
class PngRead : public testing::Test {
protected:
    void SetUp() override { fmtest::libraryUp(); }
    void TearDown() override { libraryExit(); }

    // Loads the bytes as a .png file.
    void load(fmtest::Loaded* l, const Bytes& file, const LoadParams& p) {
        // The temporary file lasts only for this call. The result is stored and not asserted,
        // since several tests expect a failure and still look at the bitmap.
        pngtest::TempFile f(".png", file);
        l->result = imageLoad(f.path.c_str(), &l->bm, &p, &l->info);
    }
};

// An 8-bit palette image of six entries, one row using every index.
Simple paletteImage(const Bytes& trns) {
    Simple s;
    s.width = 6;
    s.height = 1;
    s.colorType = 3;
    // Entry i is (30i + 10, 30i + 20, 30i + 30), so a wrong index or channel shows in the value:
    // the green of entry 5 is 170.
    s.plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
    s.rows = {0, 1, 2, 3, 4, 5};
    s.trns = trns;
    return s;
}

TEST_F(PngRead, PaletteTransparencyLayouts) {
    // A transparentIndex of -1 stands for a bitmap without a transparent entry.
    struct Case {
        const char* what;
        Bytes trns;
        bool compose;
        uint16_t type;
        int16_t transparentIndex;
    };
    // One fully clear entry among opaque ones fits a palette bitmap with a transparent index. A
    // half-clear entry does not, so the pixels become RGBA, unless composing mixes the alpha into
    // the colours and lets the palette stay.
    const Case cases[] = {
        {"one clear entry", {255, 255, 255, 255, 255, 0}, false, kPixPalette, 5},
        {"clear and half", {0, 128}, false, kPixRgba, -1},
        {"clear and half on white", {0, 128}, true, kPixPalette, -1},
        {"no tRNS", {}, false, kPixPalette, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadParams p = pngtest::loadParams();
        p.composeWithTransparency = c.compose;
        fmtest::Loaded l;
        load(&l, pngtest::build(paletteImage(c.trns)), p);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.type, l.bm.pixelType);
        EXPECT_EQ(c.transparentIndex, l.bm.transparentIndex);
        const Bytes rgba = pngtest::rgbaOf(l.bm);
        // Pixel x uses entry x, so its samples start at rgba[4 * x]. The tRNS list ends after two
        // entries, which leaves entry 2 opaque at rgba[11]; rgba[12] is the red of entry 3.
        if (c.type == kPixRgba) {
            EXPECT_EQ(0, rgba[3]);
            EXPECT_EQ(128, rgba[7]);
            EXPECT_EQ(255, rgba[11]);
            EXPECT_EQ(100, rgba[12]);
        } else if (c.compose) {
            // Entry 0 is clear: white. Entry 1 is half: (40 * 128 + 255 * 127) / 255.
            EXPECT_EQ(255, rgba[0]);
            // The added 127 rounds to the nearest level: (5120 + 32385 + 127) / 255 gives 147.
            EXPECT_EQ((40 * 128 + 255 * 127 + 127) / 255, rgba[4]);
            EXPECT_EQ(70, rgba[8]);
        } else {
            // The palette itself holds no valid alpha here, so the clear entry is known by
            // transparentIndex alone. The colours lie in separate planes, with the green of entry
            // 5 at kPalGreen + 5.
            EXPECT_EQ(0, l.bm.palette[kPalAlphaValid]);
            EXPECT_EQ(170, l.bm.palette[kPalGreen + 5]);
        }
    }
}

TEST_F(PngRead, DeepAndSmallDepthsReportTheFileDepth) {
    Simple s;
    s.width = 2;
    s.height = 1;
    s.depth = 16;
    s.colorType = 2;
    // Two pixels of big-endian samples: 0x1234, 0x5678, 0x9ABC and 0xFFFF, 0x00FF, 0x8000.
    // Dividing by 257 gives the 8-bit level: 0x00FF is 0.99 and becomes 1, and 0x8000 is 127.502
    // and becomes 128.
    s.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0xFF, 0x80, 0x00};
    fmtest::Loaded l;
    load(&l, pngtest::build(s), pngtest::loadParams());
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(kPixRgb, l.bm.pixelType);
    // The information gives the depth stored in the file, although the pixels have come down to 8
    // bits.
    EXPECT_EQ(16, l.info.bits);
    EXPECT_EQ(3, l.info.components);
    const uint8_t* row = l.bm.pixels;
    // Samples round to the nearest 8-bit level (0x00FF is 1, not its high byte).
    EXPECT_EQ((Bytes{0x12, 0x56, 0x9A, 0xFF, 0x01, 0x80}), Bytes(row, row + 6));

    Simple g;
    g.width = 4;
    g.height = 1;
    g.depth = 2;
    g.colorType = 0;
    g.rows = {0x1B};  // 0, 1, 2, 3
    fmtest::Loaded m;
    load(&m, pngtest::build(g), pngtest::loadParams());
    ASSERT_EQ(kImageOk, m.result);
    EXPECT_EQ(kPixGrey, m.bm.pixelType);
    EXPECT_EQ(2, m.info.bits);
    // Two-bit samples are spread over the whole 8-bit range by a factor of 85, so the highest one,
    // 3, becomes 255.
    EXPECT_EQ((Bytes{0, 85, 170, 255}), Bytes(m.bm.pixels, m.bm.pixels + 4));
}

// 16-bit files of every colour type ImageMagick writes keep their samples
// when the load asks for them: grey, grey with alpha (as RGBA), RGB, RGBA,
// interlaced too. Without the request they come at 8 bits.
TEST_F(PngRead, KeepsSixteenBitSamplesWhenAsked) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // The coder is a prefix to the output name. PNG48: and PNG64: make ImageMagick write 16-bit
    // RGB or RGBA instead of choosing a layout itself.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* coder;
        int colorType;  // of the file ImageMagick made
        uint16_t type;
        int components;
    };
    // The alpha grows across and down, from 0 in the top left corner to (28 + 32) / (29 + 34),
    // about 0.95, in the opposite one. It varies from pixel to pixel and is nowhere fully opaque.
    const std::vector<std::string> alpha = {"-alpha", "set", "-channel", "A", "-fx", "(i+2*j)/(w+2*h)", "+channel"};
    std::vector<std::string> greyAlpha = {"-colorspace", "Gray"};
    greyAlpha.insert(greyAlpha.end(), alpha.begin(), alpha.end());
    std::vector<std::string> interlaced = alpha;
    interlaced.insert(interlaced.end(), {"-interlace", "PNG"});
    const Case cases[] = {
        {"grey", {"-colorspace", "Gray"}, "", 0, kPixGrey, 1},
        {"grey and alpha", greyAlpha, "", 4, kPixRgba, 4},
        {"RGB", {}, "PNG48:", 2, kPixRgb, 3},
        {"RGBA", alpha, "PNG64:", 6, kPixRgba, 4},
        {"RGBA interlaced", interlaced, "PNG64:", 6, kPixRgba, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = oracle::tempPath("deep.png");
        std::vector<std::string> args = {"convert"};
        const std::vector<std::string> base = deeptest::magickPicture(29, 17);
        args.insert(args.end(), base.begin(), base.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-depth", "16", std::string(c.coder) + file});
        ASSERT_TRUE(oracle::run(args));
        // Bytes 8 and 9 of IHDR are the bit depth and the colour type. They are checked first, so
        // that a convert which chose another layout fails here and does not quietly test something
        // else.
        const Bytes ihdr = pngtest::chunkData(fmtest::readFile(file), "IHDR");
        ASSERT_EQ(13u, ihdr.size());
        ASSERT_EQ(16, ihdr[8]);
        ASSERT_EQ(c.colorType, ihdr[9]);
        fmtest::Loaded deep, plain;
        // The same file is loaded with and without kLoadKeepDeep, which shows that the deep
        // samples come from the request and not from the file alone.
        load(&deep, fmtest::readFile(file), pngtest::loadParams(kLoadKeepDeep));
        load(&plain, fmtest::readFile(file), pngtest::loadParams());
        ASSERT_EQ(kImageOk, deep.result);
        ASSERT_EQ(kImageOk, plain.result);
        EXPECT_EQ(8, plain.bm.bitsPerComponent);
        EXPECT_EQ(c.type, deep.bm.pixelType);
        EXPECT_EQ(16, deep.bm.bitsPerComponent);
        EXPECT_EQ(c.components, deep.bm.components);
        EXPECT_EQ(2 * c.components, deep.bm.bytesPerPixel);
        EXPECT_EQ(16, deep.info.bits);
        // No difference at all is allowed: the 16-bit samples must equal those ImageMagick reads
        // from the file.
        EXPECT_EQ(0, deeptest::largestDifference(deeptest::rgbaOf(deep.bm), deeptest::magickRgba(file, 29, 17)));
        std::remove(file.c_str());
    }
}

TEST_F(PngRead, GreyAlphaBecomesRgbaWithoutItsProfile) {
    // The same iCCP chunk goes into both files. The RGB picture must give the profile back byte
    // for byte, while the grey and alpha one, turned into RGBA, must come without it.
    for (int colorType : {4, 2}) {
        SCOPED_TRACE(colorType);
        Simple s;
        s.width = 2;
        s.height = 1;
        s.colorType = colorType;
        s.rows = colorType == 4 ? Bytes{50, 200, 90, 0} : Bytes{1, 2, 3, 4, 5, 6};
        s.before.push_back({"iCCP", pngtest::iccpChunk(pngtest::srgbProfile())});
        fmtest::Loaded l;
        load(&l, pngtest::build(s), pngtest::loadParams(kLoadMetadata));
        ASSERT_EQ(kImageOk, l.result);
        if (colorType == 4) {
            EXPECT_EQ(kPixRgba, l.bm.pixelType);
            EXPECT_EQ((Bytes{50, 50, 50, 200, 90, 90, 90, 0}), pngtest::rgbaOf(l.bm));
            EXPECT_EQ(nullptr, metadataFind(l.bm.metadata, kMetaIcc));
        } else {
            const MetadataBlock* icc = metadataFind(l.bm.metadata, kMetaIcc);
            ASSERT_NE(nullptr, icc);
            EXPECT_EQ(pngtest::srgbProfile(), Bytes(icc->data, icc->data + icc->size));
        }
    }
}

TEST_F(PngRead, ResolutionFromMetres) {
    Simple s;
    Bytes phys;
    // The values are pixels per metre, and the unit byte 1 says so. 3780 * 0.0254 is 96.01 and
    // 11811 * 0.0254 is 299.9994, so the second axis reaches 300 only by rounding, not by cutting
    // off.
    pngtest::put32(&phys, 3780);
    pngtest::put32(&phys, 11811);
    phys.push_back(1);
    s.before.push_back({"pHYs", phys});
    s.rows.assign(4 * 3 * 3, 7);
    fmtest::Loaded l;
    load(&l, pngtest::build(s), pngtest::loadParams());
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(96, l.bm.xDpi);
    EXPECT_EQ(300, l.bm.yDpi);
}

TEST_F(PngRead, TextChunksReachCommentInfoAndMetadata) {
    Simple s;
    s.rows.assign(4 * 3 * 3, 7);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    s.before.push_back({"tEXt", pngtest::text("Comment", "hello")});
    s.before.push_back({"iTXt", pngtest::itxt("XML:com.adobe.xmp", xmp)});
    // A raw profile is text: a line with its name, a line with the byte count, then the bytes in
    // hexadecimal. Here the four bytes are 1c 02 05 00.
    s.before.push_back({"zTXt", pngtest::ztxt("Raw profile type iptc", "\nIPTC profile\n       4\n1c020500\n")});
    s.before.push_back({"tEXt", pngtest::text("Scanner", "flatbed")});
    Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    s.before.push_back({"eXIf", exif});
    // These two follow the image data, so they are found only if the reader goes on through the
    // chunks behind the pixels.
    s.after.push_back({"tEXt", pngtest::text("Author", "Ann")});
    s.after.push_back({"tEXt", pngtest::text("Unlisted", "dropped")});
    fmtest::Loaded l;
    load(&l, pngtest::build(s), pngtest::loadParams(kLoadMetadata | kLoadComments | kLoadInfoTexts));
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_NE(nullptr, l.bm.comment);
    EXPECT_STREQ("hello", l.bm.comment);

    const MetadataBlock* x = metadataFind(l.bm.metadata, kMetaXmp);
    ASSERT_NE(nullptr, x);
    // The block is one byte longer than the text, because it ends with a zero.
    EXPECT_EQ(xmp.size() + 1, size_t(x->size));
    EXPECT_EQ(0, x->data[x->size - 1]);

    const MetadataBlock* iptc = metadataFind(l.bm.metadata, kMetaIptc);
    ASSERT_NE(nullptr, iptc);
    // The 18 bytes are "Photoshop 3.0" with its closing zero, 14 bytes, and the four bytes of the
    // profile behind it.
    ASSERT_EQ(18, iptc->size);
    EXPECT_EQ(0, std::memcmp(iptc->data, "Photoshop 3.0", 14));
    EXPECT_EQ((Bytes{0x1c, 0x02, 0x05, 0x00}), Bytes(iptc->data + 14, iptc->data + 18));

    const MetadataBlock* pairs = metadataFind(l.bm.metadata, kMetaTextPairs);
    ASSERT_NE(nullptr, pairs);
    // The first key starts four bytes into the block. It is Scanner although the Comment chunk
    // came earlier in the file, so the comment has not been put ahead of it as a pair.
    EXPECT_STREQ("Scanner", reinterpret_cast<const char*>(pairs->data + 4));

    const MetadataBlock* e = metadataFind(l.bm.metadata, kMetaExif);
    ASSERT_NE(nullptr, e);
    // The chunk holds 10 bytes that start at the TIFF header. The block has six more in front,
    // "Exif" and two zeros, and memcmp is used because a string comparison would stop at those
    // zeros.
    ASSERT_EQ(16, e->size);
    EXPECT_EQ(0, std::memcmp(e->data, "Exif\0\0MM", 8));

    bool author = false;
    for (int i = 0; i < l.info.infoCount; ++i) {
        if (std::string(l.info.info[i]) == "Author: Ann") author = true;
        // A keyword such as Unlisted must leave no trace in any of the lines, while Author appears
        // as "Author: Ann".
        EXPECT_EQ(std::string::npos, std::string(l.info.info[i]).find("Unlisted"));
    }
    EXPECT_TRUE(author);
}

// The chunk list is diagnostic: it goes to the trace sink, never to the
// standard streams a piped batch reads, nor among the messages a batch shows
// as a file's reasons.
TEST_F(PngRead, DiagnosticChunkListGoesToTheSinkAndKeepsTheDecodeIntact) {
    Simple s;
    s.rows.assign(4 * 3 * 3, 7);
    // Both texts stand behind the image data, where the chunk listing and the decoding each come
    // across them. The checks at the end make sure that neither is stored twice.
    s.after.push_back({"tEXt", pngtest::text("Comment", "late")});
    s.after.push_back({"iTXt", pngtest::itxt("XML:com.adobe.xmp", "<x/>")});
    std::vector<std::string> lines, messages;
    // The lambda captures nothing, so it can serve as a plain callback. The user pointer tells it
    // which of the two vectors to fill.
    const LibraryMessageSink keep = [](const char* text, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    };
    librarySetTraceSink(keep, &lines);
    librarySetMessageSink(keep, &messages);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fmtest::Loaded l;
    load(&l, pngtest::build(s), pngtest::loadParams(kLoadMetadata | kLoadComments | kLoadScanChunks));
    // Flushing before the capture is read brings out text still waiting in the stdio buffers,
    // which the checks for empty output would otherwise miss.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Both sinks are taken away before the first check. They point at vectors local to this test,
    // and a failing ASSERT returns at once, which would leave the library with dangling pointers.
    librarySetTraceSink(nullptr, nullptr);
    librarySetMessageSink(nullptr, nullptr);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ("", out);
    EXPECT_EQ("", err);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes(s.rows.begin(), s.rows.begin() + 12), Bytes(l.bm.pixels, l.bm.pixels + 12));
    // Five is the least possible: IHDR, at least one IDAT, the tEXt, the iTXt and IEND.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("10  IHDR 13", lines.front());
    // Only the part from IEND on is compared; what stands before it in the line is left open.
    EXPECT_EQ("IEND 0", lines.back().substr(lines.back().find("IEND")));
    EXPECT_STREQ("late", l.bm.comment);  // taken once
    const MetadataBlock* x = metadataFind(l.bm.metadata, kMetaXmp);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(5, x->size);
    // The search goes on behind the block just found, so a second XMP block in the chain would be
    // noticed.
    EXPECT_EQ(nullptr, x->next ? metadataFind(x->next, kMetaXmp) : nullptr);
}

TEST_F(PngRead, RawProfileDecoding) {
    struct Case {
        const char* text;
        Bytes expect;  // empty: the decode fails
    };
    // The text is a newline, a name line, a byte count and then hexadecimal digits. The count
    // decides the result: 4 with digits for only three bytes fails, and so do a count of 0 and an
    // empty text.
    const Case cases[] = {
        {"\niptc\n      3\n0aff10\n", {0x0A, 0xFF, 0x10}},
        {"\niptc\n3\n0a\nff 1 0", {0x0A, 0xFF, 0x10}},  // line breaks and blanks between digits
        {"\niptc\n3\n0aGGff10", {0x0A, 0xFF, 0x10}},    // other characters are skipped
        {"\niptc\n      0\n", {}},
        {"\niptc\n      4\n0aff10\n", {}},  // too few digits
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int n = 0;
        unsigned char* out = pngDecodeRawProfile(c.text, &n);
        if (c.expect.empty()) {
            EXPECT_EQ(nullptr, out);
        } else {
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(c.expect, Bytes(out, out + n));
        }
        // The decoder hands over a buffer that the caller has to free. For the failing cases it is
        // null, which free accepts, so both branches share this line.
        std::free(out);
    }
}

TEST_F(PngRead, TruncatedImageKeepsItsRows) {
    Simple s;
    s.width = 128;
    s.height = 128;
    // Noise hardly compresses, so half of the file holds roughly half of the rows. The fixed seed
    // keeps the picture the same from run to run.
    std::mt19937 rng(7);
    s.rows.resize(128 * 128 * 3);
    for (uint8_t& v : s.rows) v = uint8_t(rng());
    Bytes file = pngtest::build(s);
    file.resize(file.size() / 2);
    fmtest::Loaded lost;
    load(&lost, file, pngtest::loadParams());
    // Without kLoadKeepIncomplete a cut file fails and gives no pixels, even though many of its
    // rows could be read.
    EXPECT_EQ(kImageReadError, lost.result);
    EXPECT_EQ(nullptr, lost.bm.pixels);

    fmtest::Loaded kept;
    load(&kept, file, pngtest::loadParams(kLoadKeepIncomplete));
    EXPECT_EQ(kImageReadError, kept.result);  // the load keeps what arrived
    ASSERT_NE(nullptr, kept.bm.pixels);
    // Only the first ten rows are compared, far fewer than the 60 or so that half of the data
    // should yield, so the check does not depend on where exactly the cut falls.
    EXPECT_EQ(0, std::memcmp(kept.bm.pixels, s.rows.data(), 128 * 3 * 10));
}

// A file cut inside its one IDAT chunk, smaller than libpng's read buffer:
// every row zlib gets out of the bytes that arrived is kept as it stands in
// the whole file. Of an interlaced file those are the rows before the first
// one the last pass cannot finish.
TEST_F(PngRead, CutInsideImageDataKeepsTheRowsThatInflate) {
    const int w = 61, h = 43;
    const size_t rowBytes = size_t(w) * 3;
    Bytes rows(rowBytes * h);
    std::mt19937 rng(5);
    // A slope with a little noise compresses, but not to almost nothing, so cuts at different
    // shares end in different rows. The largest value is 60 + 168 + 7 = 235, so no sample wraps
    // round.
    for (int y = 0; y < h; ++y)
        for (size_t x = 0; x < rowBytes; ++x) rows[size_t(y) * rowBytes + x] = uint8_t(x / 3 + 4 * y + rng() % 8);
    // The filtered rows of each pass (a single pass when not interlaced);
    // `lastPassFrom` is where the last pass begins.
    const auto filtered = [&](bool interlaced, size_t* lastPassFrom) {
        // Each row is one Adam7 pass: first column, first row, column step, row step.
        static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        Bytes out;
        *lastPassFrom = 0;
        // A file that is not interlaced enters at the last index only, and the conditions below
        // then replace its start and steps by 0 and 1. That gives a single pass over the whole
        // picture.
        for (int pass = interlaced ? 0 : 6; pass < 7; ++pass) {
            const int* q = kPass[pass];
            const int dy = interlaced ? q[3] : 1;
            if (pass == 6) *lastPassFrom = out.size();
            for (int y = interlaced ? q[1] : 0; y < h; y += dy) {
                // A pass that starts beyond the last column has no rows at all, not even filter
                // bytes. At a width of 61 this does not happen.
                if (q[0] >= w) continue;
                out.push_back(0);
                for (int x = interlaced ? q[0] : 0; x < w; x += interlaced ? q[2] : 1)
                    out.insert(out.end(), &rows[size_t(y) * rowBytes + size_t(x) * 3],
                               &rows[size_t(y) * rowBytes + size_t(x) * 3] + 3);
            }
        }
        return out;
    };
    struct Case {
        bool interlaced;
        double keep;  // share of the image data left
    };
    for (const Case& c : {Case{false, 0.2}, Case{false, 0.5}, Case{false, 0.9}, Case{true, 0.7}, Case{true, 0.95}}) {
        SCOPED_TRACE(std::string(c.interlaced ? "interlaced, " : "") + std::to_string(c.keep));
        size_t lastPassFrom = 0;
        const Bytes data = pngtest::zlibOf(filtered(c.interlaced, &lastPassFrom));
        ASSERT_LT(data.size(), size_t(8192));
        Bytes file = pngtest::signature();
        pngtest::chunk(&file, "IHDR", pngtest::ihdr(w, h, 8, 2, c.interlaced ? 1 : 0));
        // The chunk begins with four bytes of length and four of type, so this is the offset of
        // the first byte of compressed data. The cut is measured from here.
        const size_t dataAt = file.size() + 8;
        pngtest::chunk(&file, "IDAT", data);
        pngtest::chunk(&file, "IEND", {});
        const size_t left = size_t(double(data.size()) * c.keep);
        file.resize(dataAt + left);

        // What zlib itself recovers from the bytes left.
        Bytes out(rowBytes * 2 * h);
        z_stream z{};
        inflateInit(&z);
        z.next_in = file.data() + dataAt;
        z.avail_in = uInt(left);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // Z_SYNC_FLUSH makes zlib write out as much as it can from the bytes it has. The stream is
        // cut, so its end is not expected, and total_out is the measure of what could be
        // recovered.
        inflate(&z, Z_SYNC_FLUSH);
        const size_t inflated = z.total_out;
        inflateEnd(&z);
        // A row is 183 bytes and its filter byte, and only whole rows count: 1000 inflated bytes
        // would make 5 rows.
        int expect = int(inflated / (rowBytes + 1));
        // The last pass fills the odd rows, and the even ones are complete once it starts. With 3
        // of its rows there, rows 1, 3 and 5 are done and row 7 is missing, so the rows 0 to 6 are
        // whole: 2 * 3 + 1 = 7.
        if (c.interlaced)
            expect = inflated < lastPassFrom ? 0 : 2 * int((inflated - lastPassFrom) / (rowBytes + 1)) + 1;
        // These two limits keep the case meaningful: at least one row must be recoverable, and row
        // number expect must exist for the last comparison of the loop.
        ASSERT_GT(expect, 0);
        ASSERT_LT(expect, h);

        fmtest::Loaded kept;
        load(&kept, file, pngtest::loadParams(kLoadKeepIncomplete));
        EXPECT_EQ(kImageReadError, kept.result);
        EXPECT_STREQ("PNG : truncated", kept.info.message);
        ASSERT_NE(nullptr, kept.bm.pixels);
        for (int y = 0; y < expect; ++y)
            ASSERT_EQ(0, std::memcmp(bitmapRow(&kept.bm, y), &rows[size_t(y) * rowBytes], rowBytes)) << "row " << y;
        // The next row must differ from the source, which shows that the computed count is exact
        // and not merely a lower limit.
        EXPECT_NE(0, std::memcmp(bitmapRow(&kept.bm, expect), &rows[size_t(expect) * rowBytes], rowBytes));
    }
}

// Every row there, but the end chunk cut or missing (as Pillow's
// truncated_end_chunk.png): the picture is kept and the file called
// truncated, never whole. A header field libpng refuses is named in its words.
TEST_F(PngRead, CutEndChunkAndRefusedHeaderSaySo) {
    Simple s;
    s.width = 5;
    s.height = 3;
    s.rows.assign(5 * 3 * 3, 0x42);
    s.after = {{"tEXt", {'a', 0, 'b'}}};
    const Bytes whole = pngtest::build(s);
    // The cuts count from the end of the file. IEND takes 12 bytes: 1 removes part of its
    // checksum, 6 reaches into its type, 12 removes it whole. The tEXt chunk before it is 12 + 3
    // bytes, so the last cut leaves the image data as the end.
    for (size_t cut : {size_t(1), size_t(6), size_t(12), size_t(12 + 15)}) {
        SCOPED_TRACE(cut);
        const Bytes file(whole.begin(), whole.end() - long(cut));
        fmtest::Loaded l;
        load(&l, file, pngtest::loadParams());
        EXPECT_EQ(kImageReadError, l.result);
        EXPECT_STREQ("PNG : truncated", l.info.message);
        fmtest::Loaded kept;
        load(&kept, file, pngtest::loadParams(kLoadKeepIncomplete));
        ASSERT_NE(nullptr, kept.bm.pixels);
        EXPECT_EQ(0x42, kept.bm.pixels[0]);
    }
    Bytes zeroWidth = whole;
    // The width is a big-endian number at offset 16, behind the signature and the length and type
    // of IHDR. Clearing its lowest byte turns 5 into 0.
    zeroWidth[16 + 3] = 0;
    // The checksums are made anew, so that libpng stops at the width itself and not at a damaged
    // chunk.
    pngtest::fixCrcs(&zeroWidth);
    fmtest::Loaded l;
    load(&l, zeroWidth, pngtest::loadParams());
    EXPECT_EQ(kImageNotRecognised, l.result);
    EXPECT_STREQ("PNG : Invalid IHDR data !", l.info.message);
    EXPECT_EQ(kFailBadHeader, l.info.failure);
}

TEST_F(PngRead, CgbiChannelsComeBackInOrder) {
    // Blue-first pixels, raw deflate, a CgBI chunk ahead of IHDR and the
    // image data split over many chunks.
    const uint32_t w = 5, h = 4;
    Bytes bgra, rgba;
    for (uint32_t i = 0; i < w * h; ++i) {
        // No channel wraps over the 20 pixels, and red never equals blue, so exchanged channels
        // would show in every pixel. The expected picture has the same samples in another order,
        // not scaled by alpha.
        const uint8_t r = uint8_t(i * 11), g = uint8_t(i * 3 + 1), b = uint8_t(250 - i * 5), a = uint8_t(255 - i);
        bgra.insert(bgra.end(), {b, g, r, a});
        rgba.insert(rgba.end(), {r, g, b, a});
    }
    const Bytes packed = pngtest::deflateRows(bgra, w * 4, true);
    Bytes file = pngtest::signature();
    pngtest::chunk(&file, "CgBI", {0x50, 0x00, 0x20, 0x02});
    pngtest::chunk(&file, "IHDR", pngtest::ihdr(w, h, 8, 6));
    // Each chunk carries two bytes of the stream, and the last takes what remains, so an odd
    // length works too.
    for (size_t at = 0; at < packed.size(); at += 2)
        pngtest::chunk(&file, "IDAT",
                       Bytes(packed.begin() + long(at), packed.begin() + long(std::min(at + 2, packed.size()))));
    pngtest::chunk(&file, "IEND", {});
    ASSERT_GT(pngtest::chunkTypes(file).size(), 33u);
    fmtest::Loaded l;
    load(&l, file, pngtest::loadParams());
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(kPixRgba, l.bm.pixelType);
    EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), rgba, int(w)));
}

TEST_F(PngRead, InformationOnlyAndNotPng) {
    Simple s;
    s.rows.assign(4 * 3 * 3, 7);
    pngtest::TempFile f(".png", pngtest::build(s));
    ImageInfoRecord info{};
    // No bitmap is passed, only the record. It belongs to the caller, who releases it with
    // infoFree. The width of 4 is the default of Simple.
    ASSERT_EQ(kImageOk, imageGetInfo(f.path.c_str(), -1, 0, &info));
    EXPECT_EQ(4, info.width);
    EXPECT_STREQ("Portable Network Graphics", info.formatText);
    EXPECT_EQ(formatIndexByName("png"), info.formatIndex);
    infoFree(&info);

    // The name ends in .png and the format is given outright, so only the missing signature can
    // make the reader turn the file away.
    pngtest::TempFile g(".png", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', 0, 0});
    fmtest::Loaded l;
    fmtest::load(&l, g.path, 0, 0, formatIndexByName("png"));
    EXPECT_EQ(kImageNotRecognised, l.result);
}

}  // namespace

namespace {

// Rows of noise, each sample from a seeded generator; alpha (the last of
// channels) is a fixed value, or noise too when it is -1.
Bytes noiseRows(uint32_t width, uint32_t height, int channels, int alpha, uint32_t seed) {
    Bytes rows;
    // A linear congruential generator whose arithmetic wraps at 32 bits. Samples are taken from
    // the top byte, as the low bits of such a generator repeat after short periods.
    uint32_t v = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < width * height * uint32_t(channels); ++i) {
        v = v * 1664525u + 1013904223u;
        // Only 2 and 4 channels have an alpha, the last of each group. The generator steps on for
        // alpha samples too, so the colours are the same whether alpha is fixed or noise.
        const bool isAlpha = (channels == 2 || channels == 4) && int(i % uint32_t(channels)) == channels - 1;
        rows.push_back(isAlpha && alpha >= 0 ? uint8_t(alpha) : uint8_t(v >> 24));
    }
    return rows;
}

}  // namespace

TEST_F(PngRead, ShrunkWhileReadingEqualsTheWholePictureResized) {
    const uint32_t w = 157, h = 103;
    // Here channels counts the bytes of a pixel, which is why 16-bit RGB has 6. The alpha value
    // has an effect only with 2 or 4 channels.
    struct Kind {
        const char* what;
        int depth, colorType, channels, alpha;
        bool resized;  // while reading; else read whole
        Bytes trns;
    };
    // Resizing during the read is expected for grey and RGB samples, and with alpha only if it is
    // the same everywhere. Varying alpha, a transparent colour, palettes and single bits must come
    // back as the whole picture.
    const Kind kinds[] = {
        {"grey", 8, 0, 1, 0, true, {}},
        {"rgb", 8, 2, 3, 0, true, {}},
        {"rgba of one alpha", 8, 6, 4, 200, true, {}},
        {"rgba opaque", 8, 6, 4, 255, true, {}},
        {"grey and alpha of one alpha", 8, 4, 2, 90, true, {}},
        {"rgba of varying alpha", 8, 6, 4, -1, false, {}},
        {"grey and alpha varying", 8, 4, 2, -1, false, {}},
        {"rgb with a transparent colour", 8, 2, 3, 0, false, {0, 7, 0, 7, 0, 7}},
        {"16-bit rgb", 16, 2, 6, 0, true, {}},
        {"palette", 8, 3, 1, 0, false, {}},
        {"bilevel", 1, 0, 1, 0, false, {}},
    };
    // The picture is 157 by 103, so the targets shrink both sides, shrink one side far more than
    // the other, and leave the height unchanged.
    struct Target {
        int32_t tw, th;
        int16_t mode;
    } targets[] = {{60, 39, kResizeLanczos}, {140, 20, kResizeMitchell}, {31, 103, kResizeHermite}};
    // The thread count is a setting of the library, not of one load, so it is put back at the end.
    const int threadsBefore = libraryMaxThreads();
    for (const Kind& k : kinds) {
        Simple png;
        png.width = w;
        png.height = h;
        png.depth = k.depth;
        png.colorType = k.colorType;
        png.trns = k.trns;
        const size_t rowBytes = pngtest::rowBytesOf(w, k.depth, k.colorType);
        // The row is filled byte by byte, which also suits packed bits: dividing its length by the
        // bytes of a pixel gives the width that noiseRows multiplies out again.
        png.rows = noiseRows(uint32_t(rowBytes / size_t(k.channels)), h, k.channels, k.alpha, uint32_t(k.depth));
        // The transparent colour at one pixel: the alpha varies.
        if (!k.trns.empty()) png.rows[0] = png.rows[1] = png.rows[2] = 7;
        // All 256 entries are given, because the noise may use any index. The values wrap at 256.
        if (k.colorType == 3) {
            for (int i = 0; i < 256 * 3; ++i) png.plte.push_back(uint8_t(i * 7));
        }
        // Seven or eight trailing bytes of a row of bits are noise too: libpng takes the row as it is.
        const Bytes file = pngtest::build(png);
        for (const Target& t : targets)
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << k.what << " to " << t.tw << "x" << t.th << " mode " << t.mode
                                                << ", " << threads << " threads");
                librarySetThreads(threads);
                // Both loads use the same flag and target. The first must run before
                // resizeWhileReading is set, for that field is the only difference between them.
                LoadParams p = pngtest::loadParams(kLoadShrinkOnLoad);
                p.targetWidth = t.tw;
                p.targetHeight = t.th;
                fmtest::Loaded whole, during;
                load(&whole, file, p);
                p.resizeWhileReading = t.mode;
                load(&during, file, p);
                ASSERT_EQ(whole.result, kImageOk);
                ASSERT_EQ(during.result, kImageOk);
                ASSERT_EQ(whole.bm.width, int32_t(w)) << "a load that does not resize reads the whole picture";
                EXPECT_EQ(bool(during.info.transformFlags & kTransformResizedWhileReading), k.resized);
                // The information describes the picture in the file either way.
                EXPECT_EQ(during.info.width, int32_t(w));
                EXPECT_EQ(during.info.height, int32_t(h));
                EXPECT_EQ(during.info.bits, whole.info.bits);
                EXPECT_EQ(during.info.components, whole.info.components);
                if (!k.resized) {
                    EXPECT_EQ(during.bm.width, int32_t(w));
                    EXPECT_EQ(pngtest::rgbaOf(during.bm), pngtest::rgbaOf(whole.bm));
                    continue;
                }
                // The bitmap is resized in place and becomes the reference. The picture resized
                // during the read must equal it exactly, with one thread and with three.
                ASSERT_EQ(bitmapResize(&whole.bm, nullptr, t.tw, t.th, ResizeMode(t.mode)), kImageOk);
                ASSERT_EQ(during.bm.width, t.tw);
                ASSERT_EQ(during.bm.height, t.th);
                EXPECT_EQ(during.bm.pixelType, whole.bm.pixelType);
                EXPECT_EQ(pngtest::rgbaOf(during.bm), pngtest::rgbaOf(whole.bm));
            }
    }
    librarySetThreads(threadsBefore);
}

TEST_F(PngRead, ShrinkingReadsOfInterlacedCutAndEnlargedPicturesReadWhole) {
    const uint32_t w = 90, h = 70;
    const Bytes rows = noiseRows(w, h, 3, 0, 5);
    Bytes interlaced = pngtest::signature();
    {
        // Adam7 of a picture whose rows are all one colour: every pass is rows of that colour.
        Bytes passRows;
        // Again the seven Adam7 passes, but in another order than in the table further up: first
        // row, row step, first column, column step.
        const int starts[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                  {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
        for (const auto& pass : starts) {
            // Rounding up counts the partly filled last step. For the second pass, (90 - 4 + 8 -
            // 1) / 8 gives 11 columns, from 4 to 84.
            const uint32_t pw = (w - uint32_t(pass[2]) + uint32_t(pass[3]) - 1) / uint32_t(pass[3]);
            const uint32_t ph = (h - uint32_t(pass[0]) + uint32_t(pass[1]) - 1) / uint32_t(pass[1]);
            for (uint32_t y = 0; y < ph && pw > 0; ++y) {
                passRows.push_back(0);
                for (uint32_t x = 0; x < pw; ++x) passRows.insert(passRows.end(), {40, 120, 200});
            }
        }
        const Bytes packed = pngtest::zlibOf(passRows);
        pngtest::chunk(&interlaced, "IHDR", pngtest::ihdr(w, h, 8, 2, 1));
        pngtest::chunk(&interlaced, "IDAT", packed);
        pngtest::chunk(&interlaced, "IEND", {});
    }
    Simple plain;
    plain.width = w;
    plain.height = h;
    plain.rows = rows;
    const Bytes whole = pngtest::build(plain);
    // Cut in the image data: the rows read stay, as a whole read keeps them.
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    struct Case {
        const char* what;
        Bytes file;
        int32_t tw, th;
    } cases[] = {
        {"interlaced", interlaced, 45, 35},
        {"cut", cut, 45, 35},
        {"a target larger than the picture", whole, 180, 140},
        {"the picture's own size", whole, int32_t(w), int32_t(h)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cut file yields pixels only with kLoadKeepIncomplete. The other cases are complete,
        // so the flag changes nothing about what they contain.
        LoadParams p = pngtest::loadParams(kLoadShrinkOnLoad | kLoadKeepIncomplete);
        p.targetWidth = c.tw;
        p.targetHeight = c.th;
        fmtest::Loaded plainLoad, during;
        load(&plainLoad, c.file, p);
        p.resizeWhileReading = kResizeLanczos;
        load(&during, c.file, p);
        // The two results are compared with each other and not with success, since the cut file is
        // expected to fail in both loads.
        EXPECT_EQ(during.result, plainLoad.result);
        // With no resizing done, the request has to be ignored without a trace: the flag stays
        // clear, and size and pixels equal those of the load that never asked.
        EXPECT_FALSE(during.info.transformFlags & kTransformResizedWhileReading);
        EXPECT_EQ(during.bm.width, int32_t(w));
        EXPECT_EQ(pngtest::rgbaOf(during.bm), pngtest::rgbaOf(plainLoad.bm));
    }
}
