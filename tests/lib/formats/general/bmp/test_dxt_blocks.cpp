// Block decoding of DXT1, DXT3 and DXT5 data.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "lib/formats/general/dxt.h"

namespace {

// Checks the block decoder on hand-built blocks, with expected values taken from the colour and
// alpha formulas. colourBlock makes the 8-byte colour half, the tests for the 16-byte kinds put an
// 8-byte alpha half in front of it, and pixelOf decodes the block and returns one pixel. The last
// two tests leave single blocks: one decodes a clipped row of blocks, the other checks the mapping
// from FourCC to kind and block size.
typedef std::array<uint8_t, 4> Rgba;

// The whole block is decoded to 64 bytes, rows of four RGBA pixels from the top, so p = 9 is row
// 2, column 1, at bytes 36 to 39. Only a pointer reaches the decoder: block must hold 8 bytes for
// kDxt1 and 16 for the other kinds.
Rgba pixelOf(const std::vector<uint8_t>& block, DxtKind kind, int p) {
    uint8_t px[64];
    dxtDecodeBlock(block.data(), kind, px);
    return {px[4 * p], px[4 * p + 1], px[4 * p + 2], px[4 * p + 3]};
}

// A colour half: c0, c1 and all sixteen indices set to index.
std::vector<uint8_t> colourBlock(uint16_t c0, uint16_t c1, int index) {
    uint32_t idx = 0;
    // Index 2 gives 0xAAAAAAAA. An index above 3 would spill into the bits of the next pixel.
    for (int p = 0; p < 16; ++p) idx |= uint32_t(index) << (2 * p);
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
            uint8_t(idx), uint8_t(idx >> 8), uint8_t(idx >> 16), uint8_t(idx >> 24)};
}

}  // namespace

TEST(DxtBlocks, Dxt1ColourTables) {
    // End points widen by repeating their high bits: 0xF800 is red 255,
    // 0x001F blue 255, 0x07E0 green 255, 0x0841 grey (8, 8, 8).
    struct Case {
        uint16_t c0, c1;
        int index;
        Rgba expected;
    };
    const Case cases[] = {
        {0xF800, 0x001F, 0, {255, 0, 0, 255}},
        {0xF800, 0x001F, 1, {0, 0, 255, 255}},
        {0xF800, 0x001F, 2, {170, 0, 85, 255}},     // (2*255+0+1)/3, (0+255+1)/3
        {0xF800, 0x001F, 3, {85, 0, 170, 255}},
        {0x07E0, 0x07E0, 0, {0, 255, 0, 255}},      // equal colours: three-colour mode
        {0x07E0, 0x07E0, 2, {0, 255, 0, 255}},
        {0x07E0, 0x07E0, 3, {0, 255, 0, 0}},        // transparent, colour kept
        {0x001F, 0xF800, 2, {127, 0, 127, 255}},    // c0 < c1: midpoint
        {0x001F, 0xF800, 3, {170, 0, 85, 0}},       // (e0 + 2 e1 + 1) / 3, alpha 0
        {0xFFFF, 0x0841, 0, {255, 255, 255, 255}},  // white is full scale
        {0xFFFF, 0x0841, 1, {8, 8, 8, 255}},
        {0x8410, 0x0000, 0, {132, 130, 132, 255}},  // 16 of 31 and 32 of 63
    };
    // All sixteen indices are equal, so any pixel would do; 5 lies inside the block, at row 1,
    // column 1.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, pixelOf(colourBlock(c.c0, c.c1, c.index), kDxt1, 5))
            << std::hex << c.c0 << " " << c.c1 << " index " << c.index;
}

TEST(DxtBlocks, Dxt3And5AlwaysUseFourColours) {
    for (DxtKind kind : {kDxt3, kDxt5}) {
        std::vector<uint8_t> block(8, 0xFF);
        // Index 3 mixes one part blue with two parts red: (0 + 2*255 + 1) / 3 = 170 for red and
        // (255 + 0 + 1) / 3 = 85 for blue.
        const auto colour = colourBlock(0x001F, 0xF800, 3);
        block.insert(block.end(), colour.begin(), colour.end());
        const Rgba px = pixelOf(block, kind, 0);
        EXPECT_EQ(170, px[0]);
        EXPECT_EQ(85, px[2]);
    }
}

TEST(DxtBlocks, Dxt3AlphaNibblesScaleBy17) {
    // The low nibble belongs to the earlier pixel: 0x10 gives 0 to pixel 0 and 1 to pixel 1, and
    // so on up to 15 * 17 = 255 for pixel 15.
    std::vector<uint8_t> block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const auto colour = colourBlock(0, 0, 0);
    block.insert(block.end(), colour.begin(), colour.end());
    for (int p = 0; p < 16; ++p) EXPECT_EQ(p * 17, pixelOf(block, kDxt3, p)[3]) << p;
}

TEST(DxtBlocks, Dxt5AlphaTables) {
    struct Case {
        uint8_t a0, a1;
        std::array<int, 8> expected;
    };
    // With a0 > a1 six steps lie between the ends: index 2 is 6*255/7, rounded to 219. Otherwise,
    // equal ends included, there are four steps and then fixed 0 and 255: index 2 of (0, 255) is
    // 255/5 = 51.
    const Case cases[] = {
        {255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
        {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {100, 100, {100, 100, 100, 100, 100, 100, 0, 255}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 8; ++i) {
            // Pixel 0 of row 0 and pixel 1 of row 2 take index i.
            const uint32_t bits = uint32_t(i) | uint32_t(i) << 3;
            // Three bytes hold two rows of 3-bit indices, lowest bits first, so the second group
            // of three starts at row 2. Pixel 9 reads bits 3 to 5 there; for i = 3, bits is 3 + 24
            // = 27.
            std::vector<uint8_t> block = {c.a0, c.a1, uint8_t(bits), uint8_t(bits >> 8), 0,
                                          uint8_t(bits), uint8_t(bits >> 8), 0};
            const auto colour = colourBlock(0, 0, 0);
            block.insert(block.end(), colour.begin(), colour.end());
            EXPECT_EQ(c.expected[size_t(i)], pixelOf(block, kDxt5, 0)[3]) << int(c.a0) << "," << int(c.a1) << " " << i;
            EXPECT_EQ(c.expected[size_t(i)], pixelOf(block, kDxt5, 9)[3]);
        }
    }
}

TEST(DxtBlocks, BlockRowClipsToWidthAndRows) {
    // Width 5: two blocks; the second contributes one column. Two rows left.
    std::vector<uint8_t> blocks = colourBlock(0xF800, 0xF800, 0);
    const auto second = colourBlock(0x001F, 0x001F, 0);
    blocks.insert(blocks.end(), second.begin(), second.end());
    // The buffer has room for four rows though two are asked for, and the 0x77 filling shows a
    // write past them. Columns 5 to 7 of the second block, if not clipped, would land in the first
    // pixels of the next row.
    std::vector<uint8_t> out(4 * 5 * 4, 0x77);
    dxtDecodeBlockRow(blocks.data(), kDxt1, 5, 2, out.data());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* px = &out[size_t(y * 5 + x) * 4];
            if (y >= 2) {
                EXPECT_EQ(0x77, px[0]);
            } else {
                EXPECT_EQ(x < 4 ? 255 : 0, px[0]);
                EXPECT_EQ(x < 4 ? 0 : 255, px[2]);
                EXPECT_EQ(255, px[3]);
            }
        }
}

TEST(DxtBlocks, FourCcChoosesTheKind) {
    EXPECT_EQ(kDxt1, dxtKindFromFourCc(kFourCcDxt1));
    EXPECT_EQ(kDxt5, dxtKindFromFourCc(kFourCcDxt5));
    EXPECT_EQ(kDxt3, dxtKindFromFourCc(kFourCcDxt3));
    EXPECT_EQ(kDxt3, dxtKindFromFourCc(0x32545844));  // "DXT2"
    // DXT1 is the colour half alone; the other kinds carry 8 bytes of alpha before it.
    EXPECT_EQ(8, dxtBlockBytes(kDxt1));
    EXPECT_EQ(16, dxtBlockBytes(kDxt5));
}
