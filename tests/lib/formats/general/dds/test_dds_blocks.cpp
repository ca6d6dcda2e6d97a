// The later block codings (BC4 to BC7) and the uncompressed DXGI formats:
// files of nvcompress and blocks of every mode against oiiotool and Pillow,
// hand-built blocks whose pixels are worked out here, cut data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "tests/lib/formats/general/dds/dds_fixtures.h"

using ddstest::BlockBits;
using ddstest::Bytes;
using ddstest::DdsLayout;
using ddstest::pixelAt;

namespace {

class DdsBlocks : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        fmtest::FormatFileTest::SetUp();
        unsetenv("BRIMSEL_PLUGIN_DIR");  // no outside converter
    }
    void loadDds(fmtest::Loaded* l, const Bytes& data, uint32_t flags = 0) {
        fmtest::load(l, file("t.dds", data), 0, flags, formatIndexByName("dds"));
    }
};

DdsLayout dx10(uint32_t dxgi, uint32_t width, uint32_t height, const Bytes& data) {
    DdsLayout s;
    s.fourCc = ddstest::kDx10;
    s.dx10 = true;
    s.dxgi = dxgi;
    s.width = width;
    s.height = height;
    s.data = data;
    return s;
}

// A block's mode: the value of its lowest bits.
struct Mode {
    uint32_t value;
    int bits;
};

// Blocks of random bits whose low bits name each mode in turn.
Bytes randomBlocks(uint32_t seed, const std::vector<Mode>& modes, int perMode) {
    std::mt19937 random(seed);
    Bytes out;
    for (const Mode& mode : modes) {
        for (int i = 0; i < perMode; ++i) {
            Bytes block(16);
            for (uint8_t& b : block) b = uint8_t(random());
            const uint32_t high = uint32_t(block[0]) & ~((1u << mode.bits) - 1);
            block[0] = uint8_t(high | mode.value);
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    return out;
}

}  // namespace

// nvcompress writes ATI1 and ATI2 files (one and two channels).
TEST_F(DdsBlocks, NvcompressFilesDecodeAsOiiotoolAndPillowDo) {
    if (!fmtest::haveTools({"nvcompress", "oiiotool"}) || !ddstest::havePillow())
        GTEST_SKIP() << "nvcompress (libnvtt-bin), oiiotool or Pillow missing";
    const std::string png = oracle::tempPath("in.png");
    ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                             "import sys\nfrom PIL import Image\nim = Image.new('RGBA', (18, 10))\n"
                             "im.putdata([(x * 14, y * 25, (x * y) % 256, 255 - x * 13) for y in range(10) "
                             "for x in range(18)])\nim.save(sys.argv[1])",
                             png}));
    struct Case {
        const char* option;
        const char* text;
        int pixelType;
    };
    for (const Case& c : {Case{"-bc4", "DirectDraw Surface [BC4]", kPixGrey}, Case{"-bc5", "DirectDraw Surface [BC5]", kPixRgb}}) {
        const std::string dds = oracle::tempPath("nv.dds");
        ASSERT_TRUE(oracle::run({"/usr/bin/nvcompress", "-nomips", c.option, png, dds})) << c.option;
        fmtest::Loaded l;
        fmtest::load(&l, dds, 0, 0, formatIndexByName("dds"));
        ASSERT_EQ(kImageOk, l.result) << c.option;
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_EQ(c.pixelType, l.bm.pixelType) << c.option;
        const Bytes ours = ddstest::rgbaOf(l.bm);
        int w = 0, h = 0, colour = 0, alpha = 0;
        Bytes theirs;
        for (int tool = 0; tool < 2; ++tool) {
            ASSERT_TRUE(tool ? ddstest::oiioRgba(dds, &w, &h, &theirs) : ddstest::pillowRgba(dds, &w, &h, &theirs));
            ASSERT_EQ(18, w);
            ASSERT_EQ(10, h);
            ddstest::worstDifference(ours, theirs, &colour, &alpha);
            // The tools round the steps between the end values differently.
            EXPECT_LE(colour, 1) << c.option << " tool " << tool;
            EXPECT_EQ(0, alpha) << c.option << " tool " << tool;
        }
        std::remove(dds.c_str());
    }
    std::remove(png.c_str());
}

// Every BC7 and BC6H mode (and the reserved ones), BC4 and BC5: random
// blocks against oiiotool, and BC7 against Pillow as well. (Neither reads
// signed BC4; Pillow shows signed BC5 at half contrast: those are checked
// by hand-built blocks below.)
TEST_F(DdsBlocks, EveryModeDecodesAsOiiotoolDoes) {
    if (!fmtest::haveTools({"oiiotool"}) || !ddstest::havePillow()) GTEST_SKIP() << "oiiotool or Pillow missing";
    // BC7: mode m is a 1 after m zero bits; a zero byte is reserved.
    std::vector<Mode> bc7Modes;
    for (int m = 0; m < 8; ++m) bc7Modes.push_back({1u << m, m + 1});
    bc7Modes.push_back({0, 8});
    // BC6H: two bits below 2, five otherwise; 19, 23, 27 and 31 are reserved.
    std::vector<Mode> bc6Modes = {{0, 2}, {1, 2}};
    for (uint32_t m : {2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31}) bc6Modes.push_back({m, 5});
    const std::vector<Mode> any = {{0, 0}};
    struct Case {
        uint32_t dxgi;
        Bytes blocks;
        int pillowRows;  // pixel rows compared with Pillow too
    };
    const Case cases[] = {
        // The reserved BC7 mode fills the last block row: transparent black
        // to oiiotool and to us, opaque to Pillow.
        {98, randomBlocks(1, bc7Modes, 12), 32},
        {95, randomBlocks(2, bc6Modes, 6), 0},
        {96, randomBlocks(3, bc6Modes, 6), 0},
        {80, randomBlocks(4, any, 64), 0},
        {83, randomBlocks(6, any, 64), 0},
    };
    for (const Case& c : cases) {
        // BC4 blocks are 8 bytes: twice as many of them, in a wider picture.
        const uint32_t blockBytes = c.dxgi == 80 ? 8 : 16;
        const uint32_t blocks = uint32_t(c.blocks.size()) / blockBytes;
        const uint32_t across = 12;
        const uint32_t rows = (blocks + across - 1) / across;
        Bytes data = c.blocks;
        data.resize(size_t(across * rows * blockBytes), 0);
        const std::string path = file("modes.dds", ddstest::buildDds(dx10(c.dxgi, across * 4, rows * 4, data)));
        fmtest::Loaded l;
        fmtest::load(&l, path, 0, 0, formatIndexByName("dds"));
        ASSERT_EQ(kImageOk, l.result) << c.dxgi;
        const Bytes ours = ddstest::rgbaOf(l.bm);
        int w = 0, h = 0, colour = 0, alpha = 0;
        Bytes theirs;
        ASSERT_TRUE(ddstest::oiioRgba(path, &w, &h, &theirs)) << c.dxgi;
        ASSERT_EQ(ours.size(), theirs.size()) << c.dxgi;
        ddstest::worstDifference(ours, theirs, &colour, &alpha);
        // BC4 and BC5 steps may round either way; the others are exact.
        const int allowed = c.dxgi < 90 ? 1 : 0;
        EXPECT_LE(colour, allowed) << c.dxgi;
        EXPECT_EQ(0, alpha) << c.dxgi;
        if (c.pillowRows) {
            ASSERT_TRUE(ddstest::pillowRgba(path, &w, &h, &theirs));
            const size_t compared = size_t(w) * size_t(c.pillowRows) * 4;
            ddstest::worstDifference(Bytes(ours.begin(), ours.begin() + long(compared)),
                                     Bytes(theirs.begin(), theirs.begin() + long(compared)), &colour, &alpha);
            EXPECT_EQ(0, colour) << c.dxgi;
            EXPECT_EQ(0, alpha) << c.dxgi;
        }
    }
}

// Blocks written here from the layouts, their pixels worked out by hand.
TEST_F(DdsBlocks, HandBuiltBlocksGiveTheirPixels) {
    // BC7 mode 6: 7-bit RGBA end points with a P-bit each, 4-bit indices.
    BlockBits bc7;
    bc7.put(1 << 6, 7);
    for (uint32_t v : {100u, 20u, 0u, 127u, 64u, 64u, 127u, 0u}) bc7.put(v, 7);
    bc7.put(1, 1).put(0, 1);        // P-bits: end 0 = (201, 1, 129, 255), end 1 = (40, 254, 128, 0)
    bc7.put(0, 3).put(15, 4).put(8, 4);  // pixel 0 is the anchor: 3 bits
    // BC6H mode 3: two unsigned 10-bit end points, 4-bit indices.
    BlockBits bc6;
    bc6.put(3, 5);
    for (uint32_t v : {0u, 462u, 300u, 480u, 0u, 1023u}) bc6.put(v, 10);
    bc6.put(0, 3).put(15, 4).put(8, 4);
    // BC4 signed: 127 and -128 (read as -127), eight steps; indices 0, 1, 2, 7.
    const Bytes bc4 = {0x7F, 0x80, 0x88, 0x0E, 0, 0, 0, 0};
    Bytes bc5 = bc4;
    bc5.insert(bc5.end(), {0, 0x80, 0, 0, 0, 0, 0, 0});
    struct Case {
        uint32_t dxgi;
        Bytes block;
        std::vector<Bytes> pixels;  // of x = 0, 1, 2, 3 in the top row
    };
    const Case cases[] = {
        // Index 8 weighs 34/64: R = (30 * 201 + 34 * 40 + 32) >> 6 = 115.
        {98, bc7.bytes, {{201, 1, 129, 255}, {40, 254, 128, 0}, {115, 135, 128, 120}, {201, 1, 129, 255}}},
        // Half floats: g0 462 -> 0x3801 (0.5005), b0 300 -> 0x2463 (0.0171), r1 480 -> 0x3A2F (0.7729),
        // b1 1023 -> 65504; the index-8 mix gives 0x1EE9, 0x1A40, above 1.
        {95, bc6.bytes, {{0, 128, 4, 255}, {197, 0, 255, 255}, {2, 1, 255, 255}, {0, 128, 4, 255}}},
        // -1..1 to 0..255: 127 -> 255, -127 -> 0, (6 * 127 - 127) / 7 = 91 -> 219, (127 - 6 * 127) / 7 = -91 -> 36.
        {81, bc4, {{255, 255, 255, 255}, {0, 0, 0, 255}, {219, 219, 219, 255}, {36, 36, 36, 255}}},
        // Signed BC5: red from the block above, green all 0 -> 128, blue the signed 0 -> 128.
        {84, bc5, {{255, 128, 128, 255}, {0, 128, 128, 255}, {219, 128, 128, 255}, {36, 128, 128, 255}}},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadDds(&l, ddstest::buildDds(dx10(c.dxgi, 4, 4, c.block)));
        ASSERT_EQ(kImageOk, l.result) << c.dxgi;
        for (int x = 0; x < 4; ++x) EXPECT_EQ(c.pixels[size_t(x)], pixelAt(l.bm, x, 0)) << c.dxgi << " x " << x;
    }
}

// Uncompressed DXGI formats, one pixel of known values each.
TEST_F(DdsBlocks, UncompressedDxgiFormats) {
    struct Case {
        uint32_t dxgi;
        Bytes pixel;
        int pixelType;
        Bytes expected;
    };
    const Case cases[] = {
        {88, {10, 20, 30, 99}, kPixRgb, {30, 20, 10, 255}},                   // B8G8R8X8: the fourth byte is padding
        {61, {77}, kPixGrey, {77, 77, 77, 255}},                             // R8
        {11, {0x34, 0x12, 0xFF, 0xFF, 0x80, 0, 0, 0x80}, kPixRgba, {18, 255, 0, 128}},  // 16-bit: round(v / 257)
        {24, {0xFF, 0x03, 0x08, 0x40}, kPixRgba, {255, 128, 0, 85}},          // R10G10B10A2: 1023, 512, 0, 1
    };
    for (const Case& c : cases) {
        Bytes data;
        for (int i = 0; i < 16; ++i) data.insert(data.end(), c.pixel.begin(), c.pixel.end());
        fmtest::Loaded l;
        loadDds(&l, ddstest::buildDds(dx10(c.dxgi, 4, 4, data)));
        ASSERT_EQ(kImageOk, l.result) << c.dxgi;
        EXPECT_EQ(c.pixelType, l.bm.pixelType) << c.dxgi;
        EXPECT_EQ(c.expected, pixelAt(l.bm, 3, 3)) << c.dxgi;
        // One byte short of the last pixel: incomplete, never whole.
        DdsLayout cut = dx10(c.dxgi, 4, 4, data);
        cut.data.pop_back();
        fmtest::Loaded short_;
        loadDds(&short_, ddstest::buildDds(cut), kLoadKeepIncomplete);
        EXPECT_EQ(kImageReadError, short_.result) << c.dxgi;
    }
    // Formats we do not decode are named.
    expectRefusals("dds", {{"R32G32B32A32_FLOAT", ddstest::buildDds(dx10(2, 4, 4, Bytes(256, 0))), kImageTryNext,
                            "DDS : DXGI format 2 textures are not read !"}});
}

// Cut block data: the rows the file holds stay, the load is incomplete;
// the FourCC forms of the one- and two-channel codings read too.
TEST_F(DdsBlocks, CutDataAndFourCcForms) {
    BlockBits bc7;
    bc7.put(1 << 6, 7);
    for (uint32_t v : {100u, 100u, 0u, 0u, 64u, 64u, 127u, 127u}) bc7.put(v, 7);
    const Bytes flatGrey = {200, 200, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        DdsLayout layout;
        size_t keep;
    };
    Bytes bc7Blocks, bc4Blocks;
    for (int i = 0; i < 4; ++i) {
        bc7Blocks.insert(bc7Blocks.end(), bc7.bytes.begin(), bc7.bytes.end());
        bc4Blocks.insert(bc4Blocks.end(), flatGrey.begin(), flatGrey.end());
    }
    DdsLayout ati1;
    ati1.width = ati1.height = 8;
    ati1.fourCc = 0x31495441;  // "ATI1"
    ati1.data = bc4Blocks;
    // A mip chain of 8x8, 4x4, 2x2 and 1x1 cut in its last level: the first
    // level is whole, the file is not.
    DdsLayout mips = dx10(98, 8, 8, bc7Blocks);
    mips.flags |= 0x20000;
    mips.mipCount = 4;
    for (int i = 0; i < 3; ++i) mips.data.insert(mips.data.end(), bc7.bytes.begin(), bc7.bytes.end());
    for (const Case& c : {Case{"BC7", dx10(98, 8, 8, bc7Blocks), 40}, Case{"ATI1", ati1, 20},
                          Case{"last mip level", mips, 6 * 16 + 8}}) {
        fmtest::Loaded whole;
        loadDds(&whole, ddstest::buildDds(c.layout));
        ASSERT_EQ(kImageOk, whole.result) << c.name;
        EXPECT_NE(0, pixelAt(whole.bm, 7, 7)[2]) << c.name;
        DdsLayout s = c.layout;
        s.data.resize(c.keep);
        fmtest::Loaded l;
        loadDds(&l, ddstest::buildDds(s), kLoadKeepIncomplete);
        EXPECT_EQ(kImageReadError, l.result) << c.name;
        ASSERT_NE(nullptr, l.bm.pixels) << c.name;
        EXPECT_EQ(pixelAt(whole.bm, 0, 0), pixelAt(l.bm, 0, 0)) << c.name << ": the rows read stay";
    }
    // "BC4S" and "BC5S" are signed: 0 is the middle of the range.
    for (uint32_t fourCc : {0x53344342u, 0x53354342u}) {
        DdsLayout s;
        s.fourCc = fourCc;
        s.data = Bytes(fourCc == 0x53344342u ? 8 : 16, 0);
        fmtest::Loaded l;
        loadDds(&l, ddstest::buildDds(s));
        ASSERT_EQ(kImageOk, l.result) << std::hex << fourCc;
        EXPECT_EQ(128, pixelAt(l.bm, 1, 1)[0]) << std::hex << fourCc;
    }
}
