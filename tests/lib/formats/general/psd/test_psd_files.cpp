// Photoshop documents: ImageMagick's files against its own decoding, our
// files read back by psd-tools and ImageMagick, layered saves, crafted
// headers and large documents, and a damaged-file corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Tests Photoshop documents in both directions. Documents from ImageMagick and from a byte-level
// builder go into our reader, and documents from our writer go back through our reader, psd-tools
// and ImageMagick. A rule runs through the checks of saved files: page 0 is the merged picture,
// made from the last page saved, and the pages saved before it follow as layers. Merged colours
// may be blended with white where a pixel is not opaque, so those comparisons keep to opaque
// pixels, while layers are compared with their own colours. This script lets psd-tools take part,
// and its checks are left out when the module cannot be imported.
const std::string kMergedScript = std::string(BRIMSEL_SOURCE_DIR) + "/tests/lib/formats/general/psd/psd_merged.py";

// Appends the number high byte first, the order Photoshop documents use. Bits above the low 16 are
// dropped.
void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void be32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
// The high half goes first, so the eight bytes are in the same order as the shorter numbers.
void be64(Bytes& b, uint64_t v) { be32(b, uint32_t(v >> 32)); be32(b, uint32_t(v)); }

// A document without resources or layers; planes holds each channel's
// samples, stored raw or as one literal PackBits packet per row.
Bytes buildPsd(int version, int channels, int w, int h, int depth, int mode, bool rle, const Bytes& planes) {
    // The fixed header is 26 bytes: mark 4, version 2, reserved 6, channels 2, height 4, width 4,
    // depth 2 and mode 2. Tests rely on these offsets when they look at or change single bytes: 5
    // for the version, 13 for the channels, 23 for the depth and 25 for the mode, each the low
    // byte of its field.
    Bytes b = {'8', 'B', 'P', 'S'};
    be16(b, uint32_t(version));
    b.insert(b.end(), 6, 0);
    be16(b, uint32_t(channels));
    be32(b, uint32_t(h));
    be32(b, uint32_t(w));
    be16(b, uint32_t(depth));
    be16(b, uint32_t(mode));
    be32(b, 0);  // colour mode data
    be32(b, 0);  // resources
    // The empty layer section is just its length, which takes eight bytes in a version 2 document
    // and four in version 1.
    if (version == 2) be64(b, 0); else be32(b, 0);
    be16(b, rle ? 1 : 0);
    // The division drops a remainder, so one-bit rows would need a width that is a multiple of
    // eight.
    const int rowBytes = w * depth / 8;
    if (rle) {
        // The byte counts of all rows, channel after channel, come before the first packed row.
        // They have four bytes each in version 2 and two in version 1. Each is one more than the
        // row because of the packet's leading byte.
        for (int i = 0; i < channels * h; ++i) {
            if (version == 2) be32(b, uint32_t(rowBytes + 1)); else be16(b, uint32_t(rowBytes + 1));
        }
        for (int i = 0; i < channels * h; ++i) {
            // A leading byte n means that n + 1 literal bytes follow, so a row of five bytes
            // starts with 4. One packet holds at most 128 literals, which limits rowBytes to 1 to
            // 128.
            b.push_back(uint8_t(rowBytes - 1));
            b.insert(b.end(), planes.begin() + i * rowBytes, planes.begin() + (i + 1) * rowBytes);
        }
    } else {
        // Raw mode copies everything in planes, so with fewer channels than planes the rest trails
        // behind the picture.
        b.insert(b.end(), planes.begin(), planes.end());
    }
    return b;
}

// psd-tools takes merged colours as matted on white, as Photoshop stores
// them: only opaque pixels are compared. Every second column is made opaque.
void opaqueColumns(BitmapRecord* bm) {
    // Writes byte 3 of each pixel, so the bitmap must be kPixRgba.
    for (int32_t y = 0; y < bm->height; ++y)
        for (int32_t x = 0; x < bm->width; x += 2) bitmapRow(bm, y)[x * 4 + 3] = 255;
}

::testing::AssertionResult sameOpaqueRgb(const BitmapRecord& bm, const oracle::Image& merged) {
    // Works on copies, so both inputs stay as they are. A pixel that is not opaque in bm is set to
    // black on both sides and can no longer make a difference.
    oracle::Image want = fmtest::rgbOf(bm), got = merged;
    const Bytes alpha = fmtest::alphaOf(bm);
    // Must come before the loop, which uses the same index for both pictures.
    if (got.data.size() != want.data.size()) return ::testing::AssertionFailure() << "size differs";
    for (size_t i = 0; i < alpha.size(); ++i)
        if (alpha[i] != 255)
            for (int c = 0; c < 3; ++c) want.data[i * 3 + c] = got.data[i * 3 + c] = 0;
    return fmtest::sameRgb(want, got);
}

class PsdFiles : public fmtest::FormatFileTest {
protected:
    // Saves one page and returns its path.
    std::string save(const std::string& name, BitmapRecord* bm) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("psd"));
        const std::string out = path(name);
        EXPECT_EQ(kImageOk, imageSave(out.c_str(), bm, &p));
        return out;
    }
    // psd-tools' merged image and its layer lines.
    bool psdTools(const std::string& file, oracle::Image* merged, std::string* layers) {
        // The script's standard output becomes the merged PPM and its layer lines go to the log.
        // Both names are fixed, so each call replaces the files of the call before.
        const std::string ppm = path("tools.ppm"), log = path("tools.log");
        if (!oracle::run({"/usr/bin/python3", kMergedScript, file, log}, ppm) || !oracle::readPnm(ppm, merged))
            return false;
        const Bytes text = fmtest::readFile(log);
        layers->assign(text.begin(), text.end());
        return true;
    }
};

bool havePsdTools() { return oracle::run({"/usr/bin/python3", "-c", "import psd_tools"}); }

}  // namespace

TEST_F(PsdFiles, MagickFilesDecodeLikeMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const std::string src = path("src.ppm");
    // The fixed seed gives the same plasma picture on every run.
    ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "37x23", "plasma:", "-depth", "8", src}));
    // The tolerance is in levels: 0 where 8-bit samples pass straight through, 1 where 16-bit
    // samples are rounded down to 8, and 2 where ink is converted to RGB. Page 1 selects the layer
    // instead of the merged picture.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int tolerance;
        int page = 0;
    };
    const Case cases[] = {
        {"rgb rle", {"-compress", "RLE"}, 0},
        {"rgb raw", {"-compress", "None"}, 0},
        {"grey", {"-colorspace", "Gray", "-compress", "RLE"}, 0},
        {"rgb 16 bit", {"-depth", "16", "-compress", "RLE"}, 1},
        {"grey 16 bit raw", {"-colorspace", "Gray", "-depth", "16", "-compress", "None"}, 1},
        // ImageMagick mats its merged image; its layer holds the plain colours.
        {"rgb with alpha, layer", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}, 0, 1},
        // ZIP-coded layer channels (16-bit ones with prediction).
        {"layer zip", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-compress", "Zip"}, 0, 1},
        {"layer zip 16 bit",
         {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-depth", "16", "-compress", "Zip"}, 1, 1},
        {"cmyk", {"-colorspace", "CMYK"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string psd = path("magick.psd");
        std::vector<std::string> args = {"convert", src};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(psd);
        ASSERT_TRUE(oracle::run(args));
        oracle::Image theirs;
        // ImageMagick decodes its own document at the same page number. Alpha is switched off, not
        // blended, so the colours under transparent pixels are compared too.
        ASSERT_TRUE(fmtest::toolRgb({"convert", psd + "[" + std::to_string(c.page) + "]", "-colorspace", "sRGB",
                                     "-alpha", "off", "-depth", "8", "ppm:-"}, &theirs));
        fmtest::Loaded ours;
        fmtest::load(&ours, psd, c.page);
        ASSERT_EQ(kImageOk, ours.result) << ours.info.message;
        EXPECT_STREQ("Adobe Photoshop Document", ours.info.formatText);
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(ours.bm), theirs, c.tolerance));
    }
}

TEST_F(PsdFiles, OurFilesOpenInPsdToolsAndMagick) {
    const bool tools = havePsdTools(), magick = fmtest::haveTools({"convert"});
    struct Case {
        const char* name;
        uint16_t type;
        int colours;
    };
    const Case cases[] = {
        {"rgb", kPixRgb, 0}, {"rgba", kPixRgba, 0}, {"grey", kPixGrey, 256}, {"palette", kPixPalette, 200},
        {"bilevel", kPixBilevel, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapRecord bm = {};
        // Of the 45 columns, a bilevel row fills five bytes and five bits of a sixth, so the last
        // byte of each row is only partly used.
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, 45, 13, 7));
        if (c.type == kPixRgba) opaqueColumns(&bm);
        bm.xDpi = bm.yDpi = 150;
        const std::string out = save(std::string(c.name) + ".psd", &bm);
        const oracle::Image want = fmtest::rgbOf(bm);
        LoadParams lp;
        loadParamsInit(&lp);
        // Without this switch four channels would load as RGB, and the alpha check further down
        // would have nothing to compare.
        lp.psdAlpha = 1;  // a merged image of four channels keeps its alpha
        fmtest::Loaded back;
        back.result = imageLoad(out.c_str(), &back.bm, &lp, &back.info);
        ASSERT_EQ(kImageOk, back.result);
        // Transparency goes into a layer as other programs expect; the merged
        // image beside it is matted on white, so only its opaque pixels are
        // the picture's own colours.
        EXPECT_TRUE(c.type == kPixRgba ? sameOpaqueRgb(bm, fmtest::rgbOf(back.bm))
                                       : fmtest::sameRgb(want, fmtest::rgbOf(back.bm)));
        EXPECT_EQ(150, back.bm.xDpi);
        if (c.type == kPixRgba) {
            EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(back.bm));
            // The layer keeps its unblended colours, so this page is compared in full and not just
            // where it is opaque.
            lp.page = 1;
            fmtest::Loaded layer;
            layer.result = imageLoad(out.c_str(), &layer.bm, &lp, &layer.info);
            ASSERT_EQ(kImageOk, layer.result);
            EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(layer.bm)));
            EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(layer.bm));
        }
        // Header: one channel and raw rows for one-component pages, RLE for more.
        const Bytes b = fmtest::readFile(out);
        // Keeps the fixed offsets below inside the file: 13 is the low byte of the channel count
        // and 23 that of the depth.
        ASSERT_GT(b.size(), 40u);
        const int channels = b[13];
        EXPECT_EQ(c.type == kPixRgba ? 4 : c.type == kPixRgb ? 3 : 1, channels);
        EXPECT_EQ(c.type == kPixBilevel ? 1 : 8, b[23]);
        if (tools) {
            oracle::Image merged;
            std::string layers;
            ASSERT_TRUE(psdTools(out, &merged, &layers));
            EXPECT_TRUE(c.type == kPixRgba ? sameOpaqueRgb(bm, merged) : fmtest::sameRgb(want, merged));
            // The line ends with the layer's width and height, here 45 x 13. Pages without alpha
            // are saved without a layer, so for them the log must be empty.
            EXPECT_EQ(c.type == kPixRgba ? "Background 4 45 13\n" : "", layers);
        }
        // ImageMagick 6 refuses indexed documents without layers, its own too.
        if (magick && c.type != kPixPalette) {
            oracle::Image theirs;
            // ImageMagick shows a transparent picture's layer with its colours.
            const std::string page = c.type == kPixRgba ? "[1]" : "[0]";
            ASSERT_TRUE(fmtest::toolRgb({"convert", out + page, "-depth", "8", "ppm:-"}, &theirs));
            EXPECT_TRUE(fmtest::sameRgb(want, theirs));
        }
        bitmapFree(&bm);
    }
}

TEST_F(PsdFiles, MultiPageSaveMakesLayersAndReadsThemAsPages) {
    BitmapRecord bms[3] = {};
    // Each page has its own size, so a layer given the wrong frame or put in the wrong place shows
    // up at once.
    const int sizes[3][2] = {{21, 9}, {30, 14}, {25, 11}};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fmtest::patternBitmap(&bms[i], kPixRgba, 0, sizes[i][0], sizes[i][1], uint32_t(60 + i)));
    // The last page becomes the merged picture, and that is where psd-tools is compared on opaque
    // pixels. Without these columns there might be few of them.
    opaqueColumns(&bms[2]);
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("psd"));
    const std::string out = path("layers.psd");
    MultiPageHandle* handle = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&handle, out.c_str(), 3, &p));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kImageOk, multiPageAdd(handle, &bms[i], &p)) << i;
    // The handle was opened for three pages, so a fourth is refused even though the same bitmap
    // was accepted before.
    EXPECT_EQ(kImageBadPixelType, multiPageAdd(handle, &bms[0], &p));
    // The document is read back after this call, never while the handle is still open.
    multiPageClose(handle);

    // Page 0 is the merged image (the last page), pages 1 and 2 the layers.
    const int source[3] = {2, 0, 1};
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded back;
        fmtest::load(&back, out, page);
        ASSERT_EQ(kImageOk, back.result) << page;
        EXPECT_EQ(3, back.info.imageCount);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bms[source[page]]), fmtest::rgbOf(back.bm))) << page;
        EXPECT_EQ(fmtest::alphaOf(bms[source[page]]), fmtest::alphaOf(back.bm)) << page;
    }
    if (havePsdTools()) {
        oracle::Image merged;
        std::string layers;
        ASSERT_TRUE(psdTools(out, &merged, &layers));
        EXPECT_TRUE(sameOpaqueRgb(bms[2], merged));
        // Just two layers are listed, in the order they were saved. The third page is the merged
        // picture and has no layer of its own.
        EXPECT_EQ("Background 4 21 9\nBackground 4 30 14\n", layers);
    }
    if (fmtest::haveTools({"convert"})) {
        oracle::Image theirs;
        // ImageMagick counts in the same way, with [0] for the merged picture, so [2] is the
        // second layer and must match bitmap 1.
        ASSERT_TRUE(fmtest::toolRgb({"convert", out + "[2]", "-alpha", "off", "-depth", "8", "ppm:-"}, &theirs));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bms[1]), theirs));
    }
    for (BitmapRecord& bm : bms) bitmapFree(&bm);
}

// Pages of every kind mixed: the document takes the richest mode of its
// pages (colour when any page is, grey when all are grey or black and
// white) and each page comes out as it went in, with its transparency, as
// our reader and psd-tools read it (layers, then the merged last page).
TEST_F(PsdFiles, MixedPagesTakeTheRichestMode) {
    struct Page {
        uint16_t type;
        int colours, w, h;
        // Used for palette pages. A count of 5 clears entries 10 to 14 and leaves the others
        // opaque.
        int cleared;  // palette entries from 10 on that show nothing
    };
    struct Case {
        const char* name;
        std::vector<Page> pages;
        // The number in the header: 1 is grey and 3 is RGB. A page with a palette leads to 3, even
        // beside a black and white one.
        int mode;  // of the document
    };
    const Case cases[] = {
        {"grey then colour", {{kPixGrey, 256, 21, 13, 0}, {kPixRgb, 0, 21, 13, 0}}, 3},
        {"colour then grey", {{kPixRgb, 0, 21, 13, 0}, {kPixGrey, 256, 21, 13, 0}}, 3},
        {"grey pages of two sizes", {{kPixGrey, 256, 9, 17, 0}, {kPixGrey, 256, 21, 13, 0}}, 1},
        {"black and white then grey", {{kPixBilevel, 2, 17, 5, 0}, {kPixGrey, 256, 3, 7, 0}}, 1},
        {"opaque then transparent", {{kPixRgb, 0, 21, 13, 0}, {kPixRgba, 0, 15, 7, 0}}, 3},
        {"transparent palette then opaque grey", {{kPixPalette, 40, 11, 6, 5}, {kPixBilevel, 2, 13, 4, 0}}, 3},
        {"three kinds", {{kPixBilevel, 2, 5, 5, 0}, {kPixRgba, 0, 7, 3, 0}, {kPixPalette, 30, 9, 4, 3}}, 3},
    };
    const bool tools = havePsdTools();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BitmapRecord> bms(c.pages.size());
        for (size_t i = 0; i < c.pages.size(); ++i) {
            const Page& pg = c.pages[i];
            ASSERT_TRUE(fmtest::patternBitmap(&bms[i], pg.type, pg.colours, pg.w, pg.h, uint32_t(80 + i)));
            if (pg.type == kPixRgba) opaqueColumns(&bms[i]);
            if (pg.cleared) {
                // All 256 entries are made opaque first, then the chosen ones are cleared. The
                // flag set last marks the alpha table as valid, so that it counts when the page is
                // saved.
                std::memset(bms[i].palette + kPalAlpha, 255, 256);
                std::memset(bms[i].palette + kPalAlpha + 10, 0, size_t(pg.cleared));
                bms[i].palette[kPalAlphaValid] = 1;
            }
        }
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("psd"));
        // The running number gives every case its own document.
        const std::string out = path("mixed" + std::to_string(++n) + ".psd");
        MultiPageHandle* handle = nullptr;
        ASSERT_EQ(kImageOk, multiPageOpen(&handle, out.c_str(), int32_t(bms.size()), &p));
        for (BitmapRecord& bm : bms) EXPECT_EQ(kImageOk, multiPageAdd(handle, &bm, &p));
        ASSERT_EQ(kImageOk, multiPageClose(handle));
        const Bytes b = fmtest::readFile(out);
        ASSERT_GT(b.size(), 26u);
        // Byte 25 is the low byte of the mode, the last byte of the fixed header, which is why the
        // size is checked first.
        EXPECT_EQ(c.mode, b[25]);
        // Our reader: page 0 the merged image (the last page), then the layers.
        const size_t last = bms.size() - 1;
        for (size_t page = 0; page < bms.size(); ++page) {
            // Page 0 goes back to the last bitmap and page p to bitmap p - 1. With three bitmaps,
            // pages 0, 1, 2 are bitmaps 2, 0, 1.
            const BitmapRecord& source = bms[page == 0 ? last : page - 1];
            fmtest::Loaded back;
            LoadParams lp;
            loadParamsInit(&lp);
            lp.psdAlpha = 1;
            lp.page = int32_t(page);
            back.result = imageLoad(out.c_str(), &back.bm, &lp, &back.info);
            ASSERT_EQ(kImageOk, back.result) << page;
            EXPECT_EQ(int32_t(bms.size()), back.info.imageCount);
            ASSERT_EQ(source.width, back.bm.width) << page;
            const Bytes alpha = fmtest::alphaOf(source);
            // A palette page keeps its transparency in the palette, so the expected alpha is
            // looked up for each pixel's entry. The index i runs on from row to row, matching the
            // unpadded order of alphaOf.
            Bytes want = alpha;
            if (source.pixelType == kPixPalette)
                for (int32_t y = 0, i = 0; y < source.height; ++y)
                    for (int32_t x = 0; x < source.width; ++x, ++i)
                        want[size_t(i)] = bitmapPaletteEntryAlpha(&source, bitmapRow(&source, y)[x]);
            EXPECT_EQ(want, fmtest::alphaOf(back.bm)) << page;
            // A merged RGBA page is blended with white where it is partly transparent, so its
            // colours are compared on opaque pixels. Other pages are compared wherever the alpha
            // is not 0.
            if (page == 0 && source.pixelType == kPixRgba) {
                EXPECT_TRUE(sameOpaqueRgb(source, fmtest::rgbOf(back.bm))) << page;
            } else {
                // Colours under what shows nothing are the file's own business.
                oracle::Image theirs = fmtest::rgbOf(back.bm), ours = fmtest::rgbOf(source);
                for (size_t i = 0; i < want.size(); ++i)
                    if (want[i] == 0) for (int k = 0; k < 3; ++k) theirs.data[3 * i + k] = ours.data[3 * i + k] = 0;
                EXPECT_TRUE(fmtest::sameRgb(ours, theirs)) << page;
            }
        }
        if (!tools) continue;
        oracle::Image merged;
        std::string layers;
        // The %d stands for the layer number. The script gets the pattern as it is, and the same
        // pattern is filled in below to find each layer's file, counting from 0.
        const std::string pam = path("layer%d.pam");
        const std::string ppm = path("tools.ppm"), log = path("tools.log");
        ASSERT_TRUE(oracle::run({"/usr/bin/python3", kMergedScript, out, log, pam}, ppm) && oracle::readPnm(ppm, &merged));
        // psd-tools takes the merged colours as matted: the opaque ones are compared.
        ASSERT_EQ(bms[last].width, merged.width);
        const oracle::Image lastRgb = fmtest::rgbOf(bms[last]);
        // k counts pixels row by row: k / width is the row and k % width the column. With a width
        // of 9, pixel 20 is row 2, column 2.
        for (int k = 0; k < bms[last].width * bms[last].height; ++k) {
            const BitmapRecord& m = bms[last];
            const uint8_t a = m.pixelType == kPixPalette ? bitmapPaletteEntryAlpha(&m, bitmapRow(&m, k / m.width)[k % m.width])
                                                         : fmtest::alphaOf(m)[size_t(k)];
            if (a != 255) continue;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(lastRgb.data[3 * size_t(k) + ch], merged.data[3 * size_t(k) + ch]) << "merged pixel " << k;
        }
        // Stops before the last page, which has no layer because it is the merged picture.
        for (size_t i = 0; i < last; ++i) {
            int w = 0, h = 0;
            Bytes rgba;
            char name[512];
            std::snprintf(name, sizeof name, pam.c_str(), int(i));
            ASSERT_TRUE(fmtest::readPamRgba(name, &w, &h, &rgba)) << i;
            ASSERT_EQ(bms[i].width, w);
            ASSERT_EQ(bms[i].height, h);
            const oracle::Image want = fmtest::rgbOf(bms[i]);
            for (int k = 0; k < w * h; ++k) {
                const uint8_t a = bms[i].pixelType == kPixPalette
                                      ? bitmapPaletteEntryAlpha(&bms[i], bitmapRow(&bms[i], k / w)[k % w])
                                      : fmtest::alphaOf(bms[i])[size_t(k)];
                // Alpha has to agree for every pixel, before partly or fully transparent ones are
                // left out of the colour check.
                ASSERT_EQ(a, rgba[4 * size_t(k) + 3]) << "layer " << i << " pixel " << k;
                if (a != 255) continue;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(want.data[3 * size_t(k) + ch], rgba[4 * size_t(k) + ch]) << "layer " << i << " pixel " << k;
            }
        }
        for (BitmapRecord& bm : bms) bitmapFree(&bm);
    }
}

TEST_F(PsdFiles, CraftedDocuments) {
    const int w = 5, h = 3;
    // Channel c holds c * 60 + i for sample i, so a value tells where it came from: the first
    // pixel is 0, 60, 120 with a fourth sample of 180, and the second is 1, 61, 121 with 181.
    // Swapped channels or a shifted row would show directly.
    Bytes planes;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < w * h; ++i) planes.push_back(uint8_t(c * 60 + i));
    // Four channels without layers: RGB unless the alpha switch asks for more.
    for (int version : {1, 2})
        for (bool rle : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (rle ? " rle" : " raw"));
            const std::string f = file("four.psd", buildPsd(version, 4, w, h, 8, 3, rle, planes));
            fmtest::Loaded plain;
            fmtest::load(&plain, f);
            ASSERT_EQ(kImageOk, plain.result) << plain.info.message;
            // The fourth channel is left out without the alpha switch, so a pixel has three bytes.
            // The second load below asks for it and gets 180 for the first pixel.
            EXPECT_EQ(3, plain.bm.bytesPerPixel);
            EXPECT_EQ(rle ? 1 : 0, plain.info.compression);
            const oracle::Image rgb = fmtest::rgbOf(plain.bm);
            EXPECT_EQ((std::vector<uint8_t>{0, 60, 120, 1, 61, 121}), std::vector<uint8_t>(rgb.data.begin(), rgb.data.begin() + 6));
            LoadParams p;
            loadParamsInit(&p);
            p.psdAlpha = 1;
            fmtest::Loaded alpha;
            alpha.result = imageLoad(f.c_str(), &alpha.bm, &p, &alpha.info);
            ASSERT_EQ(kImageOk, alpha.result);
            EXPECT_EQ(180, fmtest::alphaOf(alpha.bm)[0]);
        }
    // Each case spoils one property of an otherwise well-formed document, so the message and the
    // cause can be tied to that property.
    struct Refused {
        const char* name;
        int depth, mode, channels;
        const char* message;
        ImageFailure cause;
    };
    const Refused refused[] = {
        {"32 bit", 32, 3, 3, "PSD: Depth != 8/16!", kFailUnsupported},
        {"mode 5", 8, 5, 3, "PSD: Invalid Picture Mode !", kFailBadHeader},
        {"cmyk of three channels", 8, 4, 3, "PSD: Unsupported channels !", kFailUnsupported},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const std::string f = file("refused.psd", buildPsd(1, r.channels, w, h, 8, r.mode, false, planes));
        Bytes b = fmtest::readFile(f);
        // The document is built at 8 bits and just the header is changed, since the depth has to
        // be refused before any samples matter.
        b[23] = uint8_t(r.depth);
        fmtest::writeFile(f, b);
        fmtest::Loaded l;
        fmtest::load(&l, f, 0, 0, formatIndexByName("psd"));
        // The exact code is left open here; the message and the cause are what callers are
        // promised.
        EXPECT_NE(kImageOk, l.result);
        EXPECT_STREQ(r.message, l.info.message);
        EXPECT_EQ(r.cause, l.info.failure);
    }
    // A version no document has is refused in words; a file of the mark and
    // no more was cut.
    Bytes version = buildPsd(1, 3, w, h, 8, 3, false, planes);
    // The low byte of the version, which turns 1 into 3.
    version[5] = 3;
    fmtest::Loaded refusedVersion, markOnly;
    fmtest::load(&refusedVersion, file("version.psd", version));
    EXPECT_STREQ("PSD: Bad Version !", refusedVersion.info.message);
    // Four bytes are the bare 8BPS mark, enough to know the format but not to read a version.
    fmtest::load(&markOnly, file("mark.psd", Bytes(version.begin(), version.begin() + 4)));
    EXPECT_STREQ("PSD : truncated", markOnly.info.message);
    // A row count beyond the file, and a run that decodes past the row.
    Bytes bad = buildPsd(1, 3, w, h, 8, 3, true, planes);
    // Where the row counts start in a version 1 document: 26 bytes of header, three empty sections
    // of four bytes each and two for the compression, 40 in all.
    const size_t table = 26 + 4 + 4 + 4 + 2;
    // The high byte of the first count. The true value is 6, and with 0x7F on top it becomes
    // 0x7F06, or 32518 bytes, in a file of 112.
    bad[table] = 0x7F;
    fmtest::Loaded cut;
    fmtest::load(&cut, file("bad.psd", bad), 0, 0, formatIndexByName("psd"));
    EXPECT_EQ(kImageReadError, cut.result);
    // Built afresh, so that the long run is the only damage and the row counts are right again.
    bad = buildPsd(1, 3, w, h, 8, 3, true, planes);
    // Three channels of three rows make nine counts of two bytes, so the first packet begins 18
    // bytes into the table. Its leading byte 127 promises 128 literals for a row that holds five.
    bad[table + 2 * 9] = 0x7F;  // the first row's packet claims 128 literals
    fmtest::Loaded longRun;
    fmtest::load(&longRun, file("long.psd", bad), 0, 0, formatIndexByName("psd"));
    EXPECT_NE(kImageOk, longRun.result);
}

TEST_F(PsdFiles, DamagedFilesFailCleanly) {
    // Two pages give a document with one layer and a merged picture, so damage can fall on either
    // path of the reader.
    BitmapRecord bms[2] = {};
    ASSERT_TRUE(fmtest::patternBitmap(&bms[0], kPixRgba, 0, 19, 7, 3));
    ASSERT_TRUE(fmtest::patternBitmap(&bms[1], kPixRgba, 0, 17, 8, 4));
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("psd"));
    const std::string good = path("good.psd");
    MultiPageHandle* handle = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&handle, good.c_str(), 2, &p));
    for (BitmapRecord& bm : bms) EXPECT_EQ(kImageOk, multiPageAdd(handle, &bm, &p));
    multiPageClose(handle);
    const Bytes b = fmtest::readFile(good);
    int n = 0;
    for (const Bytes& d : fmtest::damagedCopies(b, 34, 150, 40)) {
        const std::string f = file("damaged.psd", d);
        // Both pages are tried on each copy, since damage to the layer part may leave the merged
        // picture readable, and the other way round.
        for (int page = 0; page < 2; ++page) {
            fmtest::Loaded l;
            fmtest::load(&l, f, page, 0, formatIndexByName("psd"));
            if (l.result == kImageOk) ++n;
        }
    }
    // Some loads must still succeed. If every copy were turned away at the header, the loop would
    // never reach the decoding it is meant to try.
    EXPECT_GT(n, 0);
    for (BitmapRecord& bm : bms) bitmapFree(&bm);
}

// GIMP stores the merged picture of a document with transparency blended over
// white, and says so by a negative layer count: the white comes off again.
TEST_F(PsdFiles, MergedPictureLosesItsWhiteMatte) {
    // Blending colour c at alpha a over white stores (c * a + 255 * (255 - a)) / 255, so 100 at
    // alpha 128 is stored as 177. Taking the white off gives (177 * 255 - 255 * 127) / 128, or
    // 99.6, which rounds back to 100. The stored value was itself rounded, so the way back need
    // not always be exact.
    EXPECT_TRUE(fmtest::matchesGimpExport("psd-alpha.psd", "xcf-alpha-ref.png", 1));
}
