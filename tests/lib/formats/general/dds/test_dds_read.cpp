// DirectDraw Surface reading: files of ImageMagick against Pillow, block rows,
// cube faces behind mip chains, uncompressed layouts, DX10 headers, short and
// damaged data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "tests/lib/formats/general/dds/dds_fixtures.h"

using ddstest::Bytes;
using ddstest::DdsLayout;
using ddstest::pixelAt;

namespace {

// Checks the DDS reader from file bytes to loaded bitmap. Most tests fill a DdsLayout, turn it
// into bytes with buildDds, load them through loadDds and look at single pixels, page counts,
// format texts or result codes. The expected pixels are worked out in the tests, except for the
// ImageMagick files, which are compared with Pillow's decode, and the GIMP file, which has a
// reference picture. One test also wraps its blocks in a bitmap file, to check that both readers
// place block rows correctly.
class DdsRead : public fmtest::FormatFileTest {
protected:
    // page picks the cube face. flags stays 0 except where a test passes kLoadKeepIncomplete to
    // look at the pixels of a cut file.
    void loadDds(fmtest::Loaded* l, const Bytes& data, int32_t page = 0, uint32_t flags = 0) {
        fmtest::load(l, file("t.dds", data), page, flags, formatIndexByName("dds"));
    }
};

}  // namespace

TEST_F(DdsRead, ImageMagickFilesDecodeAsPillowDoes) {
    if (!fmtest::haveTools({"convert"}) || !ddstest::havePillow()) GTEST_SKIP() << "ImageMagick or Pillow missing";
    struct Case {
        const char* compression;
        int width, height;
    };
    // 13x10 needs 4 by 3 blocks, of which the last column shows one pixel column and the last row
    // two pixel rows. 9x6 is clipped both ways too.
    const Case cases[] = {{"dxt1", 16, 16}, {"dxt1", 13, 10}, {"dxt5", 16, 8}, {"dxt5", 13, 10},
                          {"dxt3", 9, 6},   {"none", 13, 10}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string where = std::string(c.compression) + " " + size;
        const std::string dds = path(where + ".dds");
        // Plasma colours with a gradient as alpha; mip levels follow the image.
        ASSERT_TRUE(oracle::run({"/usr/bin/convert", "-seed", "7", "-size", size, "plasma:", "(", "-size", size,
                                 "gradient:", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                                 "-define", std::string("dds:compression=") + c.compression, dds}))
            << where;
        int w = 0, h = 0;
        Bytes theirs;
        ASSERT_TRUE(ddstest::pillowRgba(dds, &w, &h, &theirs)) << where;
        fmtest::Loaded l;
        // No format index is given here, so the formatIndex check below shows that the file was
        // recognised as DDS.
        fmtest::load(&l, dds);
        ASSERT_EQ(kImageOk, l.result) << where;
        ASSERT_EQ(w, l.bm.width) << where;
        ASSERT_EQ(h, l.bm.height) << where;
        EXPECT_EQ(formatIndexByName("dds"), l.info.formatIndex) << where;
        int colour = 0, alpha = 0;
        // worstDifference stops at the end of the shorter buffer, so the sizes must have been
        // found equal first, or pixels could go uncompared.
        ddstest::worstDifference(ddstest::rgbaOf(l.bm), theirs, &colour, &alpha);
        // Both widen 5- and 6-bit end points by copying their high bits down.
        EXPECT_LE(colour, 1) << where;
        EXPECT_LE(alpha, 1) << where;
    }
}

// The last block row of an image whose height is not a multiple of 4 covers
// fewer rows; the rows above it keep their own pixels (the texture and the
// bitmap that carries the same blocks).
TEST_F(DdsRead, ShortLastBlockRowLeavesTheFirstRowsAlone) {
    // Block row 0: four-colour red/blue block, row y using index y; block row 1: flat green.
    Bytes blocks = {0x00, 0xF8, 0x1F, 0x00};
    // Each row of a block has one index byte, the first row in the lowest: rows 0 to 3 get 0x00,
    // 0x55, 0xAA and 0xFF, so idx ends as 0xFFAA5500.
    uint32_t idx = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) idx |= uint32_t(y) << (8 * y + 2 * x);
    ddstest::putLe32(&blocks, idx);
    const Bytes green = ddstest::flatDxt1(0x07E0);
    blocks.insert(blocks.end(), green.begin(), green.end());
    // Rows 0 to 3 are indices 0 to 3 of the first block: red, blue, two thirds red, two thirds
    // blue. Rows 4 and 5 are the top of the green block, whose other two rows fall outside the
    // image.
    const Bytes rows[6] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255},
                           {85, 0, 170, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}};

    DdsLayout s;
    // Six rows take (6 + 3) / 4 = 2 block rows, and the default width of 4 makes each a single
    // block, so the data is 16 bytes.
    s.height = 6;
    s.fourCc = ddstest::kDxt1;
    s.data = blocks;
    fmtest::Loaded dds;
    loadDds(&dds, ddstest::buildDds(s));
    ASSERT_EQ(kImageOk, dds.result);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(rows[y], pixelAt(dds.bm, 2, y)) << "texture row " << y;

    // The same blocks in a bottom-up bitmap: block row 0 is at the bottom.
    Bytes bmp = {'B', 'M'};
    // The pixel data starts after 14 bytes of file header and 40 of info header, with no colour
    // table between; the file is 54 + 16 = 70 bytes long.
    ddstest::putLe32(&bmp, uint32_t(54 + blocks.size()));
    // Reserved word, data offset, info header size, width and height. The positive height makes
    // the bitmap bottom-up.
    for (uint32_t v : {0u, 54u, 40u, 4u, 6u}) ddstest::putLe32(&bmp, v);
    // One plane and 32 bits per pixel, both 16-bit fields.
    bmp.insert(bmp.end(), {1, 0, 32, 0});
    // The compression field carries the FourCC itself, followed by the data size, the two
    // resolutions and two zero colour counts.
    for (uint32_t v : {ddstest::kDxt1, uint32_t(blocks.size()), 2835u, 2835u, 0u, 0u}) ddstest::putLe32(&bmp, v);
    bmp.insert(bmp.end(), blocks.begin(), blocks.end());
    fmtest::Loaded bitmap;
    fmtest::load(&bitmap, file("t.bmp", bmp));
    ASSERT_EQ(kImageOk, bitmap.result);
    // The whole picture is turned over, not just the order of the blocks: row 0 of the first block
    // is bitmap row 5, and the green rows 4 and 5 are bitmap rows 1 and 0.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(rows[y], pixelAt(bitmap.bm, 2, 5 - y)) << "bitmap row " << y;
}

// Every face is one page, found after the whole mip chains of the faces before it.
TEST_F(DdsRead, CubeFacesFollowWholeMipChains) {
    struct Case {
        const char* name;
        uint32_t fourCc, bits, width, height, levels;
    };
    // The sizes make small levels matter. The 8x8 DXT1 chain is 4 + 1 + 1 + 1 = 7 blocks or 56
    // bytes a face, since 2x2 and 1x1 still take a whole block; the 5x3 chain at 24 bits is 15 + 2
    // + 1 = 18 pixels or 54 bytes.
    const Case cases[] = {
        {"DXT1", ddstest::kDxt1, 0, 8, 8, 4},
        {"DXT5", ddstest::kDxt5, 0, 6, 5, 3},
        {"24-bit", 0, 24, 5, 3, 3},
        {"16-bit", 0, 16, 7, 2, 3},
        {"luminance", 0, 8, 6, 5, 2},
    };
    for (const Case& c : cases) {
        DdsLayout s;
        // 0x20000 says that the mip count field is valid.
        s.flags = 0x1007 | 0x20000;
        s.width = c.width;
        s.height = c.height;
        s.mipCount = c.levels;
        s.fourCc = c.fourCc;
        s.bits = c.bits;
        // 0x200 marks a cube map and 0xFC00 sets the bits of all six faces, which gives six pages.
        s.caps2 = 0x200 | 0xFC00;
        // The 24-bit and 8-bit cases leave their masks zero and rely on the default layouts: blue,
        // green, red bytes and plain grey.
        if (c.bits == 16) {
            s.red = 0xF800;
            s.green = 0x7E0;
            s.blue = 0x1F;
        }
        // Face f, level k: one flat value 8 * (4 * f + k) in red (grey for luminance).
        for (int f = 0; f < 6; ++f) {
            // Sides halve rounding down but stop at 1: 7x2 becomes 3x1, then 1x1. Without that
            // stop a level would have no pixels and the later faces would start too early.
            uint32_t w = c.width, h = c.height;
            for (uint32_t k = 0; k < c.levels; ++k, w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
                // With at most four levels no two images share a value, so a page that starts at
                // the wrong level or face shows a wrong colour. Steps of 8 survive 5-bit storage
                // exactly, and the largest value, 8 * 23 = 184, fits a byte.
                const uint32_t v = 8 * (4 * f + k);
                const uint32_t blocks = (w + 3) / 4 * ((h + 3) / 4);
                for (uint32_t i = 0; c.fourCc && i < blocks; ++i) {
                    // A DXT5 block starts with its alpha half: both ends 255 and all indices 0, so
                    // opaque.
                    if (c.fourCc == ddstest::kDxt5) s.data.insert(s.data.end(), {255, 255, 0, 0, 0, 0, 0, 0});
                    const Bytes b = ddstest::flatDxt1(uint16_t((v >> 3) << 11));
                    s.data.insert(s.data.end(), b.begin(), b.end());
                }
                for (uint32_t i = 0; !c.fourCc && i < w * h; ++i) {
                    if (c.bits == 24) s.data.insert(s.data.end(), {0, 0, uint8_t(v)});
                    // Low byte first: red fills the top five bits of the second byte, so v = 32 is
                    // stored as 0x2000, red 4 of 31.
                    if (c.bits == 16) s.data.insert(s.data.end(), {0, uint8_t((v >> 3) << 3)});
                    if (c.bits == 8) s.data.push_back(uint8_t(v));
                }
            }
        }
        const Bytes file = ddstest::buildDds(s);
        for (int page = 0; page < 6; ++page) {
            fmtest::Loaded l;
            loadDds(&l, file, page);
            ASSERT_EQ(kImageOk, l.result) << c.name << " page " << page;
            EXPECT_EQ(6, l.info.imageCount) << c.name;
            ASSERT_EQ(int32_t(c.width), l.bm.width) << c.name;
            ASSERT_EQ(int32_t(c.height), l.bm.height) << c.name;
            // Only level 0 is shown, so k is 0. For page 5 v is 160: the 24-bit and grey cases
            // give 160, blocks give 160 | 5 = 165, and the 16-bit case gives (20 * 255 + 15) / 31
            // = 165.
            const int v = 8 * 4 * page;
            // 5-bit values: scaled by the uncompressed masks, widened by repeating bits in blocks.
            const int red = c.bits == 16 ? ((v >> 3) * 255 + 15) / 31 : c.fourCc ? (v | v >> 5) : v;
            // The bottom right pixel also depends on the row stride and, for 6x5 blocks, on the
            // clipped last block.
            const Bytes px = pixelAt(l.bm, int(c.width) - 1, int(c.height) - 1);
            EXPECT_EQ(red, px[0]) << c.name << " page " << page;
            // Grey repeats its value in blue; the other cases store no blue.
            EXPECT_EQ(c.bits == 8 ? v : 0, px[2]) << c.name << " page " << page;
        }
    }
}

TEST_F(DdsRead, PlainTextureIsOnePageWhateverPageIsAsked) {
    DdsLayout s;
    s.fourCc = ddstest::kDxt1;
    s.data = ddstest::flatDxt1(0x001F);
    fmtest::Loaded l;
    // The file holds one image, so asking for page 3 must still load that image instead of
    // failing.
    loadDds(&l, ddstest::buildDds(s), 3);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(1, l.info.imageCount);
    EXPECT_EQ((Bytes{0, 0, 255, 255}), pixelAt(l.bm, 0, 0));
    EXPECT_STREQ("DirectDraw Surface [DXT1]", l.info.formatText);
}

TEST_F(DdsRead, UncompressedLayoutsByTheirMasks) {
    struct Case {
        const char* name;
        uint32_t bits, red, green, blue, alpha;
        Bytes pixel;
        Bytes expected;  // red, green, blue, alpha
        // Zero lets buildDds write 0x40, plain RGB, as no case here has a FourCC. Luminance with
        // alpha needs its own flags, 0x20000 for luminance and 1 for alpha; last in the struct,
        // the field can be left out of the other rows.
        uint32_t pfFlags = 0;
    };
    // 16-bit pixels are stored low byte first. In 1-5-5-5 {0x1F, 0x80} is 0x801F: blue 31 and
    // alpha 1, both widened to 255. In 4-4-4-4 {0x00, 0x8F} is 0x8F00: alpha 8 becomes 8 * 17 =
    // 0x88, red 15 becomes 255. Without an alpha mask, a fourth byte that is 0 throughout gives
    // opaque pixels, while a value such as 9 is kept as alpha.
    const Case cases[] = {
        {"BGRX, fourth byte unused", 32, 0xFF0000, 0xFF00, 0xFF, 0, {0x10, 0x20, 0x30, 0}, {0x30, 0x20, 0x10, 255}},
        {"BGRX, fourth byte used", 32, 0xFF0000, 0xFF00, 0xFF, 0, {0x10, 0x20, 0x30, 9}, {0x30, 0x20, 0x10, 9}},
        {"BGRA", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {0x10, 0x20, 0x30, 0x80}, {0x30, 0x20, 0x10, 0x80}},
        {"RGBA", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40}},
        {"no masks", 32, 0, 0, 0, 0, {0x10, 0x20, 0x30, 0}, {0x30, 0x20, 0x10, 255}},
        {"BGR", 24, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3}, {3, 2, 1, 255}},
        {"5-6-5 red", 16, 0xF800, 0x7E0, 0x1F, 0, {0x00, 0xF8}, {255, 0, 0, 255}},
        {"5-6-5 green", 16, 0xF800, 0x7E0, 0x1F, 0, {0xE0, 0x07}, {0, 255, 0, 255}},
        {"5-6-5 red in the low bits", 16, 0x1F, 0x7E0, 0xF800, 0, {0x1F, 0x00}, {255, 0, 0, 255}},
        {"1-5-5-5", 16, 0x7C00, 0x3E0, 0x1F, 0x8000, {0x1F, 0x80}, {0, 0, 255, 255}},
        {"X-5-5-5", 16, 0x7C00, 0x3E0, 0x1F, 0, {0x00, 0x7C}, {255, 0, 0, 255}},
        {"4-4-4-4", 16, 0xF00, 0xF0, 0xF, 0xF000, {0x00, 0x8F}, {255, 0, 0, 0x88}},
        {"luminance", 8, 0xFF, 0, 0, 0, {0x5A}, {0x5A, 0x5A, 0x5A, 255}},
        {"luminance and alpha", 16, 0xFF, 0, 0, 0xFF00, {0x5A, 0x80}, {0x5A, 0x5A, 0x5A, 0x80}, 0x20001},
    };
    for (const Case& c : cases) {
        DdsLayout s;
        s.width = 3;
        s.height = 2;
        s.bits = c.bits;
        s.red = c.red;
        s.green = c.green;
        s.blue = c.blue;
        s.alpha = c.alpha;
        // Rows are packed without padding: 9 bytes at 24 bits, 6 at 16 bits, 3 at 8 bits.
        s.pitch = 3 * c.bits / 8;
        s.pfFlags = c.pfFlags;
        for (int i = 0; i < 6; ++i) s.data.insert(s.data.end(), c.pixel.begin(), c.pixel.end());
        fmtest::Loaded l;
        loadDds(&l, ddstest::buildDds(s));
        ASSERT_EQ(kImageOk, l.result) << c.name;
        // Pixel (2, 1) is the last of the six, so both rows must have been read.
        EXPECT_EQ(c.expected, pixelAt(l.bm, 2, 1)) << c.name;
        EXPECT_STREQ(c.bits == 8 ? "DirectDraw Surface [L8]" : "DirectDraw Surface", l.info.formatText) << c.name;
    }
}

// Files with the extended header: the block and plain forms we decode
// ourselves, others refused without the converter.
TEST_F(DdsRead, Dx10HeaderNamesTheFormat) {
    const Bytes flat = ddstest::flatDxt1(0xF800);
    Bytes dxt5 = {255, 255, 0, 0, 0, 0, 0, 0};
    dxt5.insert(dxt5.end(), flat.begin(), flat.end());
    // Every alpha nibble is 15, so the block is opaque.
    Bytes dxt3(8, 0xFF);
    dxt3.insert(dxt3.end(), flat.begin(), flat.end());
    struct Case {
        uint32_t dxgi;
        Bytes data;
        Bytes expected;
        const char* text;
        int compression;
    };
    // 71 and 72 are the linear and sRGB forms of one coding and must give the same pixels and
    // text. DXT3 reports kCompressNone although its data is in blocks; of these formats only BC1
    // and BC3 report a compression of their own.
    const Case cases[] = {
        {71, flat, {255, 0, 0, 255}, "DirectDraw Surface [DXT1]", kCompressBc1},
        {72, flat, {255, 0, 0, 255}, "DirectDraw Surface [DXT1]", kCompressBc1},
        {77, dxt5, {255, 0, 0, 255}, "DirectDraw Surface [DXT5]", kCompressBc3},
        {74, dxt3, {255, 0, 0, 255}, "DirectDraw Surface [DXT3]", kCompressNone},
        {28, Bytes(64, 0x40), {0x40, 0x40, 0x40, 0x40}, "DirectDraw Surface", kCompressNone},
    };
    for (const Case& c : cases) {
        DdsLayout s;
        // The FourCC and dx10 go together: the first announces the extended header, the second
        // makes buildDds write its five words, of which dxgi is the first.
        s.fourCc = ddstest::kDx10;
        s.dx10 = true;
        s.dxgi = c.dxgi;
        s.data = c.data;
        fmtest::Loaded l;
        loadDds(&l, ddstest::buildDds(s));
        ASSERT_EQ(kImageOk, l.result) << c.dxgi;
        EXPECT_EQ(c.expected, pixelAt(l.bm, 3, 3)) << c.dxgi;
        EXPECT_STREQ(c.text, l.info.formatText) << c.dxgi;
        EXPECT_EQ(c.compression, l.info.compression) << c.dxgi;
    }
    Bytes bgra;
    for (int i = 0; i < 16; ++i) bgra.insert(bgra.end(), {1, 2, 3, 4});
    DdsLayout s;
    s.fourCc = ddstest::kDx10;
    s.dx10 = true;
    // Format 87 stores blue first. The four different bytes show the channel order, which the
    // equal bytes of format 28 above cannot.
    s.dxgi = 87;
    s.data = bgra;
    fmtest::Loaded l;
    loadDds(&l, ddstest::buildDds(s));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ((Bytes{3, 2, 1, 4}), pixelAt(l.bm, 0, 0));

    // The later block codings are named by what they are.
    for (uint32_t dxgi : {80u, 84u, 95u, 98u}) {
        DdsLayout later = s;
        later.dxgi = dxgi;
        // One 4x4 block: BC4 uses 8 of the 16 bytes, the others all of them. Zero bits are enough
        // because only the result and the text are checked, not the pixels.
        later.data = Bytes(16, 0);
        fmtest::Loaded named;
        loadDds(&named, ddstest::buildDds(later));
        EXPECT_EQ(kImageOk, named.result) << dxgi;
        const char* text = dxgi == 80 ? "DirectDraw Surface [BC4]" : dxgi == 84 ? "DirectDraw Surface [BC5]"
                           : dxgi == 95 ? "DirectDraw Surface [BC6H]" : "DirectDraw Surface [BC7]";
        EXPECT_STREQ(text, named.info.formatText) << dxgi;
    }
}

TEST_F(DdsRead, RefusalsAndShortData) {
    DdsLayout oddBits;
    // With no FourCC the file counts as uncompressed, so the refusal comes from the bit count and
    // names it.
    oddBits.bits = 12;
    Bytes notDds = ddstest::buildDds(DdsLayout());
    // A wrong signature is reported as not recognised and without a message, unlike the two files
    // that are DDS but hold an unsupported form.
    notDds[3] = 'X';
    DdsLayout unknown2;
    unknown2.fourCc = 0x58595A57;  // "WZYX"
    expectRefusals("dds", {{"unknown FourCC", ddstest::buildDds(unknown2), kImageTryNext, "DDS : Unknown Type!"},
                           {"12 bits", ddstest::buildDds(oddBits), kImageTryNext, "DDS : 12-bit pixels are not read !"},
                           {"signature", notDds, kImageNotRecognised, ""}});

    // Data that ends early gives 4 after the rows it has.
    struct Case {
        const char* name;
        DdsLayout layout;
        size_t keep;
    };
    DdsLayout dxt1;
    dxt1.width = dxt1.height = 8;
    dxt1.fourCc = ddstest::kDxt1;
    for (int i = 0; i < 4; ++i) {
        const Bytes b = ddstest::flatDxt1(0x001F);
        dxt1.data.insert(dxt1.data.end(), b.begin(), b.end());
    }
    DdsLayout bgr;
    bgr.bits = 24;
    bgr.data = Bytes(48, 0x7F);
    DdsLayout grey;
    grey.bits = 8;
    grey.data = Bytes(16, 0x7F);
    DdsLayout cube = dxt1;
    cube.caps2 = 0xFE00;
    // DXT1 keeps three of four blocks, so the second block row is half there. The 24-bit rows are
    // 12 bytes, so 40 leaves three rows and a part; grey keeps two rows and a half. The cube has
    // only face 0, 32 bytes, while page 5 would start at 5 * 32 = 160.
    for (const Case& c : {Case{"DXT1", dxt1, 24}, Case{"24-bit", bgr, 40}, Case{"luminance", grey, 10},
                          Case{"cube face past the end", cube, 32}}) {
        DdsLayout s = c.layout;
        s.data.resize(c.keep);
        fmtest::Loaded l;
        // The cube asks for its last face. The flag keeps the bitmap after the read error, so that
        // its pixels can be checked.
        loadDds(&l, ddstest::buildDds(s), c.layout.caps2 ? 5 : 0, kLoadKeepIncomplete);
        EXPECT_EQ(kImageReadError, l.result) << c.name;
        ASSERT_NE(nullptr, l.bm.pixels) << c.name;
        // The cube face has no data at all, so only the existence of its bitmap is checked. In the
        // other cases the first row is whole and blue is not zero.
        if (!c.layout.caps2) {
            EXPECT_NE(0, pixelAt(l.bm, 0, 0)[2]) << c.name << ": the rows read stay";
        }
    }
}

TEST_F(DdsRead, DamagedFilesEndCleanly) {
    DdsLayout cube;
    cube.flags = 0x1007 | 0x20000;
    cube.width = 9;
    cube.height = 7;
    cube.mipCount = 4;
    cube.fourCc = ddstest::kDxt5;
    cube.caps2 = 0xFE00;
    cube.data = Bytes(6 * 16 * (6 + 2 + 1 + 1), 0x5A);
    DdsLayout plain;
    plain.width = 7;
    plain.height = 5;
    plain.bits = 16;
    plain.red = 0xF800;
    plain.green = 0x7E0;
    plain.blue = 0x1F;
    // 7 * 5 pixels of 2 bytes are exactly 70, so any loss of data or growth of the sizes runs past
    // the end.
    plain.data = Bytes(70, 0xA5);
    DdsLayout dx10;
    dx10.fourCc = ddstest::kDx10;
    dx10.dx10 = true;
    dx10.dxgi = 71;
    dx10.data = Bytes(8, 0x33);
    // The later block codings, blocks of every kind of bits.
    std::vector<DdsLayout> layouts = {cube, plain, dx10};
    for (uint32_t dxgi : {80u, 84u, 95u, 96u, 98u}) {
        DdsLayout later = dx10;
        later.dxgi = dxgi;
        later.width = 9;
        later.height = 7;
        later.data.clear();
        // 9x7 takes 3 by 2 blocks, 96 bytes at 16 bytes each; BC4 needs only half of that. The
        // factor 37 is odd, so the 96 bytes all differ, and dxgi shifts the sequence from format
        // to format.
        for (uint32_t i = 0; i < 6 * 16; ++i) later.data.push_back(uint8_t(i * 37 + dxgi));
        layouts.push_back(later);
    }
    // Each of the eight layouts gets its own seed, 1 to 8.
    uint32_t seed = 1;
    for (const DdsLayout& s : layouts) {
        for (const Bytes& bad : fmtest::damagedCopies(ddstest::buildDds(s), seed++, 150, 20)) {
            fmtest::Loaded l;
            loadDds(&l, bad);
            // Either outcome is accepted, as damage may spare what the reader needs. What counts
            // is that each load returns, and that a load called good has a real size.
            if (l.result == kImageOk) {
                EXPECT_GT(l.bm.width, 0);
                EXPECT_GT(l.bm.height, 0);
            }
        }
    }
}

// GIMP writes indexed pictures as 8-bit indices with a 256-entry palette.
TEST_F(DdsRead, PalettedFileFromGimpShowsItsColours) {
    EXPECT_TRUE(fmtest::matchesGimpExport("dds-palette.dds", "dds-palette-ref.png", 0));
    fmtest::Loaded l;
    fmtest::load(&l, std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/gimp/dds-palette.dds");
    ASSERT_EQ(kImageOk, l.result);
    // The indices stay indices with a palette instead of being widened to RGB.
    EXPECT_EQ(kPixPalette, l.bm.pixelType);
    EXPECT_STREQ("DirectDraw Surface [P8]", l.info.formatText);

    // Other writers leave the palette's 24 bits in the bit count (Pillow's
    // palette.dds): the indices are 8-bit all the same.
    fmtest::Bytes other = fmtest::readFile(std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/gimp/dds-palette.dds");
    // The write to byte 88 needs a file that was really read, so a short one must stop the test
    // here.
    ASSERT_GT(other.size(), 92u);
    // The bit count follows the 4 signature bytes and 21 header words, 4 + 84 = 88. Its low byte
    // comes first, so changing this one byte turns 8 into 24.
    other[88] = 24;
    fmtest::Loaded p24;
    fmtest::load(&p24, file("p24.dds", other));
    ASSERT_EQ(kImageOk, p24.result) << p24.info.message;
    // Nothing but the bit count differs between the two files, so the colours must match those of
    // the unchanged one.
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(p24.bm), fmtest::rgbOf(l.bm)));
}
