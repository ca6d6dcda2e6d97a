/*
 * Checks the converters that carry pixel rows between a file's stored layout and the bitmap's
 * layout, plus the helpers for palettes, bit planes, UYVY, PackBits and 16-bit samples. readRow
 * and writeRow fill a state record, let the library choose two converters from it, then run both
 * in turn through an intermediate row. Most tests are tables of tiny rows compared whole against
 * expected bytes. Others run an encoder and its decoder back to back. Several output buffers are
 * prefilled with a marker byte, so that a byte left unwritten, or written out of bounds, shows up
 * in the comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/pixelrows.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Runs both load converters the way put-lines does, for one row.
Bytes readRow(int planes, int bitsPerPlane, uint32_t flags, int outType, int order, int components, int32_t width,
              const Bytes& source, int plane = 0, int bytesPerPlane = 0) {
    // Starts zeroed, so fields that a case does not set reach the chooser as 0.
    ReadRowState st{};
    st.width = st.outputWidth = width;
    st.planes = int16_t(planes);
    st.bitsPerPlane = int16_t(bitsPerPlane);
    st.bits = int16_t(planes * bitsPerPlane);
    st.components = int16_t(components);
    st.layoutFlags = flags;
    st.outputPixelType = int16_t(outType);
    // Without an explicit size the source is split evenly over the planes: six bytes in three
    // planes give two bytes each.
    st.bytesPerPlane = bytesPerPlane ? bytesPerPlane : int32_t(source.size()) / planes;
    // The unpack buffer allows for one stored byte growing to eight samples at 1 bit each. The
    // intermediate row allows four bytes per pixel. Both have slack on top.
    Bytes unpack(size_t(8 * st.bytesPerPlane + 1024)), inter(size_t(width) * 4 + 64);
    st.unpackBuffer = unpack.data();
    // The chooser sees just the state and the order code, so every field that describes the layout
    // has to be set before this call.
    readerChooseRowConverters(&st, order);
    st.converterOne(source.data(), inter.data(), width, &st);
    const int outBpp = outType == kPixAny4 ? 4 : (outType == kPixAny3 ? 3 : 1);
    // Bilevel output is packed eight pixels to a byte and rounded up: 9 pixels need (9 + 7) / 8 =
    // 2 bytes.
    const size_t outBytes = outType == kPixBilevel ? size_t(width + 7) / 8 : size_t(width) * outBpp;
    // The marker 0xEE makes a pixel that the second converter skips differ from the expected row.
    Bytes out(outBytes, 0xEE);
    st.converterTwo(inter.data(), plane, out.data(), width, &st);
    return out;
}

// One stored row and the bitmap row it must become. The order codes are 0 for RGB or RGBA, 1 for
// BGR or ABGR, 2 for BGRA and 3 for ARGB.
struct ReadCase {
    const char* name;
    int planes, bitsPerPlane;
    uint32_t flags;
    int outType, order, components;
    int32_t width;
    Bytes source, expect;
};

TEST(PixelRows, ReadConverters) {
    // 16-bit words are stored low byte first: {0xE0, 0x07} is 0x07E0, the six middle bits, hence
    // full green. 12-bit pixels hold three nibbles, each scaled by 17, so 0x12 0x34 0x56 gives 17,
    // 34, 51 and 68, 85, 102. In the 3-bit case 0x3A 0xC0 reads as 001 110 101, that is 1, 6, 5.
    // With bit planes, plane 0 is the low bit: 0x80 and 0xC0 give 3, 2, 0.
    const ReadCase cases[] = {
        {"15-bit red low", 1, 15, 0x200, kPixAny3, 0, 0, 1, {0x1F, 0x00}, {255, 0, 0}},
        {"15-bit blue low", 1, 15, 0, kPixAny3, 0, 0, 1, {0x1F, 0x00}, {0, 0, 255}},
        {"16-bit 565 green", 1, 16, 0x100, kPixAny3, 0, 0, 1, {0xE0, 0x07}, {0, 255, 0}},
        {"16-bit 444 high", 1, 16, 0x400, kPixAny3, 0, 0, 1, {0x00, 0xF0}, {255, 0, 0}},
        {"16-bit 444 low", 1, 16, 0x800, kPixAny3, 0, 0, 1, {0x0F, 0x00}, {0, 0, 255}},
        {"16-bit 555 red 11", 1, 16, 0x1000, kPixAny3, 0, 0, 1, {0xC0, 0x07}, {0, 255, 0}},
        {"16-bit 555 green 5", 1, 16, 0x2000, kPixAny3, 0, 0, 1, {0xE0, 0x03}, {0, 255, 0}},
        {"16-bit default", 1, 16, 0, kPixAny3, 0, 0, 1, {0x00, 0x7C}, {255, 0, 0}},
        {"12-bit pair", 1, 12, 0, kPixAny3, 0, 0, 2, {0x12, 0x34, 0x56}, {17, 34, 51, 68, 85, 102}},
        {"12-bit odd width", 1, 12, 0, kPixAny3, 0, 0, 1, {0x12, 0x34}, {17, 34, 51}},
        {"24 BGR to RGB", 1, 24, 0x8, kPixAny3, 0, 0, 1, {3, 2, 1}, {1, 2, 3}},
        {"24 RGB to BGR", 1, 24, 0, kPixAny3, 1, 0, 1, {1, 2, 3}, {3, 2, 1}},
        {"24 Lab keeps order", 1, 24, 0x20000, kPixAny3, 1, 0, 1, {1, 2, 3}, {1, 2, 3}},
        {"24 to RGBA", 1, 24, 0, kPixAny4, 0, 3, 1, {1, 2, 3}, {1, 2, 3, 255}},
        {"24 to ABGR", 1, 24, 0, kPixAny4, 1, 3, 1, {1, 2, 3}, {255, 3, 2, 1}},
        {"24 to ARGB", 1, 24, 0, kPixAny4, 3, 3, 1, {1, 2, 3}, {255, 1, 2, 3}},
        {"ARGB to BGRA", 1, 32, 0x10, kPixAny4, 2, 4, 1, {9, 1, 2, 3}, {3, 2, 1, 9}},
        {"BGRA to RGBA", 1, 32, 0x20, kPixAny4, 0, 4, 1, {3, 2, 1, 9}, {1, 2, 3, 9}},
        {"ABGR to RGBA", 1, 32, 0x8, kPixAny4, 0, 4, 1, {9, 3, 2, 1}, {1, 2, 3, 9}},
        {"32 RGBX, 3 components", 1, 32, 0, kPixAny4, 0, 3, 1, {1, 2, 3, 0}, {1, 2, 3, 255}},
        {"32 to three-channel BGR", 1, 32, 0, kPixAny3, 1, 4, 1, {1, 2, 3, 4}, {3, 2, 1}},
        {"CMYK stays stored", 1, 32, 0x8000, kPixAny4, 1, 4, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"index to red slot", 1, 8, 0, kPixAny3, 0, 0, 2, {7, 9}, {7, 0, 0, 9, 0, 0}},
        {"index to BGR red slot", 1, 8, 0, kPixAny3, 1, 0, 1, {7}, {0, 0, 7}},
        {"index to ARGB red slot", 1, 8, 0, kPixAny4, 3, 0, 1, {7}, {0, 7, 0, 0}},
        {"index to ABGR red slot", 1, 8, 0, kPixAny4, 1, 0, 1, {7}, {0, 0, 0, 7}},
        {"4-bit unpack", 1, 4, 0, kPixGrey, 0, 0, 3, {0xAB, 0xC0}, {0x0A, 0x0B, 0x0C}},
        {"2-bit unpack", 1, 2, 0, kPixGrey, 0, 0, 4, {0xE4}, {3, 2, 1, 0}},
        {"3-bit unpack", 1, 3, 0, kPixGrey, 0, 0, 3, {0x3A, 0xC0}, {1, 6, 5}},
        {"unpacked samples", 1, 4, 0x2, kPixGrey, 0, 0, 2, {5, 6}, {5, 6}},
        {"bilevel copy", 1, 1, 0, kPixBilevel, 0, 0, 9, {0xA5, 0x80}, {0xA5, 0x80}},
        {"bilevel from bytes", 1, 1, 0x2, kPixBilevel, 0, 0, 3, {1, 0, 1}, {0xA0}},
        {"bit planes", 2, 1, 0, kPixGrey, 0, 0, 3, {0x80, 0xC0}, {3, 2, 0}},
        {"planes RGB", 3, 8, 0, kPixAny3, 0, 0, 2, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
        {"planes BGR", 3, 8, 0x8, kPixAny3, 0, 0, 1, {3, 2, 1}, {1, 2, 3}},
        {"planes ARGB", 4, 8, 0x10, kPixAny4, 0, 0, 1, {9, 1, 2, 3}, {1, 2, 3, 9}},
    };
    // The byte vectors are compared whole, so a wrong length fails as well as a wrong value. The
    // case name identifies the failing row.
    for (const ReadCase& c : cases)
        EXPECT_EQ(c.expect, readRow(c.planes, c.bitsPerPlane, c.flags, c.outType, c.order, c.components, c.width,
                                    c.source))
            << c.name;
}

TEST(PixelRows, InterleavedPlanesAndPlaneRows) {
    // One group of 16 pixels, two planes: pixel 0 has both bits, pixel 15 plane 1.
    Bytes words = {0x80, 0x00, 0x80, 0x01};
    // Each group holds one 16-bit word per plane, high byte first. Pixel 15 is therefore the
    // lowest bit of the second byte: 0x01 in plane 1 alone gives 2.
    Bytes out = readRow(2, 1, 0x1, kPixGrey, 0, 0, 16, words, 0, 2);
    EXPECT_EQ(3, out[0]);
    EXPECT_EQ(2, out[15]);
    EXPECT_EQ(0, out[7]);

    // Plane rows: each call lands in its channel, the BGR order reverses it.
    ReadRowState st{};
    // converterOne is not run in the plane-by-plane cases. The second converter takes the plane's
    // bytes directly and is called once per plane.
    st.width = 2;
    st.planes = 3;
    st.bitsPerPlane = 8;
    st.bits = 24;
    st.layoutFlags = kRowPlaneByPlane;
    st.outputPixelType = kPixAny3;
    readerChooseRowConverters(&st, 1);
    // Green is not delivered, so its slots must keep this zero. That shows a call for one plane
    // leaves the other channels alone.
    uint8_t px[6] = {0};
    const uint8_t red[2] = {10, 11}, blue[2] = {30, 31};
    // Order 1 stores BGR, so plane 0 goes to offset 2 of each pixel and plane 2 to offset 0.
    st.converterTwo(red, 0, px, 2, &st);
    st.converterTwo(blue, 2, px, 2, &st);
    EXPECT_EQ(Bytes({30, 0, 10, 31, 0, 11}), Bytes(px, px + 6));

    // Two 1-bit planes delivered plane by plane form grey values 0 to 3.
    ReadRowState g{};
    g.width = 4;
    g.planes = 2;
    g.bitsPerPlane = 1;
    g.bits = 2;
    g.layoutFlags = kRowPlaneByPlane;
    g.outputPixelType = kPixGrey;
    readerChooseRowConverters(&g, 0);
    // The buffer is not initialised, so the expected values hold only if the call for plane 0
    // ignores what is already there. The calls must therefore come in plane order.
    uint8_t grey[4];
    // Plane 0 is the high bit here, the reverse of the whole-row bit planes above. Pixel 1 is set
    // in p0 alone and gives 2; pixel 2 is set in p1 alone and gives 1.
    const uint8_t p0 = 0xC0, p1 = 0xA0;
    g.converterTwo(&p0, 0, grey, 4, &g);
    g.converterTwo(&p1, 1, grey, 4, &g);
    EXPECT_EQ(Bytes({3, 2, 1, 0}), Bytes(grey, grey + 4));
}

// Runs both save converters for one row.
Bytes writeRow(int layoutType, int orderCode, uint32_t flags, int planes, int bitsPerPlane, int paletteForm,
               int32_t width, const Bytes& bitmapRow, size_t outBytes, int bytesPerPlane = 0) {
    // Mirrors readRow, except that the converters find the intermediate and unpack buffers through
    // the state instead of taking them as arguments.
    WriteRowState st{};
    st.width = width;
    st.layoutFlags = flags;
    st.planes = int16_t(planes);
    st.bitsPerPlane = int16_t(bitsPerPlane);
    st.bits = int16_t(planes * bitsPerPlane);
    st.sourceLayoutType = int16_t(layoutType);
    st.paletteForm = int16_t(paletteForm);
    st.headerBytesPerPlane = bytesPerPlane;
    // With no plane size given, the unpack buffer still has its 1024 bytes.
    Bytes inter(size_t(width) * 4 + 64), unpack(size_t(8 * bytesPerPlane + 1024));
    st.intermediateRow = inter.data();
    st.unpackBuffer = unpack.data();
    writerChooseRowConverters(&st, orderCode);
    st.converterOne(bitmapRow.data(), &st);
    Bytes out(outBytes, 0xEE);
    // The chooser may leave the second converter null. The intermediate row is then already in
    // file layout and is copied out as it stands.
    if (st.converterTwo)
        st.converterTwo(nullptr, out.data(), &st);
    else
        std::memcpy(out.data(), inter.data(), outBytes);
    return out;
}

// One bitmap row and the file bytes it must become. The order code describes the bitmap side, with
// 4 standing for CMYK, while flags describe the file side.
struct WriteCase {
    const char* name;
    int layoutType, order;
    uint32_t flags;
    int planes, bitsPerPlane, paletteForm;
    int32_t width;
    Bytes source, expect;
    int bytesPerPlane;
};

TEST(PixelRows, WriteConverters) {
    // For CMYK to RGB, full magenta {0, 255, 0, 0} gives {255, 0, 255}, and black 128 alone gives
    // 255 - 128 = 127 in each channel. A set bilevel pixel becomes 255, or index 1 when
    // paletteForm is 1. Partial bytes are padded with zero bits: grey 1, 2, 3 at 4 bits gives 0x12
    // 0x30. Grey 3, 2, 1 in two planes puts the low bits 1, 0, 1 in 0xA0 and the high bits 1, 1, 0
    // in 0xC0.
    const WriteCase cases[] = {
        {"BGRA to 24-bit reversed", kPixAny4, 2, 0x8, 1, 24, 0, 1, {3, 2, 1, 9}, {3, 2, 1}, 0},
        {"BGR to 24-bit straight", kPixAny3, 1, 0, 1, 24, 0, 1, {3, 2, 1}, {1, 2, 3}, 0},
        {"RGB to 32-bit BGRA", kPixAny3, 0, 0x20, 1, 32, 0, 1, {1, 2, 3}, {3, 2, 1, 0}, 0},
        {"ARGB to RGBA", kPixAny4, 3, 0, 1, 32, 0, 1, {9, 1, 2, 3}, {1, 2, 3, 9}, 0},
        {"ABGR to ARGB writer", kPixAny4, 1, 0x10, 1, 32, 0, 1, {9, 3, 2, 1}, {9, 1, 2, 3}, 0},
        {"RGBA to ABGR writer", kPixAny4, 0, 0x8, 1, 32, 0, 1, {1, 2, 3, 9}, {9, 3, 2, 1}, 0},
        {"CMYK to RGB", kPixAny4, 4, 0, 1, 24, 0, 2, {0, 255, 0, 0, 0, 0, 0, 128}, {255, 0, 255, 127, 127, 127}, 0},
        {"CMYK inverted", kPixAny4, 4, 0x4000, 1, 32, 0, 1, {0, 255, 1, 2}, {255, 0, 254, 253}, 0},
        {"CMYK stored", kPixAny4, 4, 0x8000, 1, 32, 0, 1, {0, 255, 1, 2}, {0, 255, 1, 2}, 0},
        {"bilevel to 8-bit", kPixBilevel, 0, 0, 1, 8, 0, 3, {0xA0}, {255, 0, 255}, 0},
        {"bilevel to 8-bit palette", kPixBilevel, 0, 0, 1, 8, 1, 3, {0xA0}, {1, 0, 1}, 0},
        {"bilevel to unpacked", kPixBilevel, 0, 0x2, 1, 1, 0, 3, {0x60}, {0, 1, 1}, 0},
        {"bilevel copy", kPixBilevel, 0, 0, 1, 1, 0, 9, {0xA5, 0x80}, {0xA5, 0x80}, 0},
        {"grey to 4-bit", kPixGrey, 0, 0, 1, 4, 0, 3, {1, 2, 3}, {0x12, 0x30}, 0},
        {"grey to 1-bit", kPixGrey, 0, 0, 1, 1, 0, 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0xB1, 0xC0}, 0},
        {"grey to 2 bit planes", kPixGrey, 0, 0, 2, 1, 0, 3, {3, 2, 1}, {0xA0, 0xC0}, 1},
        {"RGB to planes", kPixAny3, 0, 0, 3, 8, 0, 2, {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}, 2},
        {"RGB to reversed planes", kPixAny3, 0, 0x8, 3, 8, 0, 1, {1, 2, 3}, {3, 2, 1}, 1},
    };
    for (const WriteCase& c : cases)
        EXPECT_EQ(c.expect, writeRow(c.layoutType, c.order, c.flags, c.planes, c.bitsPerPlane, c.paletteForm,
                                     c.width, c.source, c.expect.size(), c.bytesPerPlane))
            << c.name;
    // Types without a channel order, such as grey, share code 0 with plain RGB order.
    EXPECT_EQ(2, saveChannelOrderCode(kPixBgra));
    EXPECT_EQ(4, saveChannelOrderCode(kPixCmyk));
    EXPECT_EQ(0, saveChannelOrderCode(kPixGrey));
}

TEST(PixelRows, InterleavedWriteKeepsTailPixels) {
    // 18 pixels: one whole group and a partial one; the inverse restores them.
    Bytes px(18);
    // Values 0 to 3 use both planes and fit two bits, so the round trip loses nothing.
    for (int i = 0; i < 18; ++i) px[size_t(i)] = uint8_t(i % 4);
    // 18 pixels round up to two groups of 16. Two groups times two planes times two bytes make the
    // 8 output bytes.
    Bytes words = writeRow(kPixGrey, 0, 0x1, 2, 1, 0, 18, px, 8);
    Bytes back(32);
    interleavedPlanesToChunky(words.data(), back.data(), 2, 2);
    EXPECT_EQ(px, Bytes(back.begin(), back.begin() + 18));
    // Pixel 18 lies past the row's end, in the padding of the second group, and must decode as 0.
    EXPECT_EQ(0, back[18]);
}

// Each case holds two palette entries. The checks look at entry 1, so a wrong stride or plane
// offset is noticed, which entry 0 could hide.
struct PaletteCase {
    const char* name;
    uint32_t form;
    int bits, count;
    Bytes entries;
    uint8_t r1, g1, b1, a1;  // entry 1
    bool alphaValid;
};

TEST(PixelRows, PaletteForms) {
    // Word forms are read high byte first: 0x0731 has the nibbles 7, 3, 1, and 3 * 255 / 7 gives
    // 109. The same nibble 8 becomes 136 in the rgb444 form but 17 in the ste form, where its top
    // bit counts as the lowest. For 16-bit planes, small values are taken as they are. Once some
    // value exceeds 255, the high bytes are used throughout, so 0x00FF becomes 0.
    const PaletteCase cases[] = {
        {"rgb333 words", 0x2, 3, 2, {0, 0, 0x07, 0x31}, 255, 109, 36, 0, false},
        {"ste words", 0x4, 4, 2, {0, 0, 0x0F, 0x80}, 255, 17, 0, 0, false},
        {"rgb444 words", 0x8, 4, 2, {0, 0, 0x0F, 0x80}, 255, 136, 0, 0, false},
        {"planes rgb 2-bit", 0x10, 2, 2, {0, 3, 0, 1, 0, 2}, 255, 85, 170, 0, false},
        {"planes bgr", 0x210, 8, 2, {0, 3, 0, 1, 0, 2}, 2, 1, 3, 0, false},
        {"planes 16-bit small", 0x10, 16, 2, {0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0}, 5, 6, 7, 0, false},
        {"planes 16-bit high", 0x10, 16, 2, {0, 0, 0, 0x12, 0, 0, 0, 0x34, 0, 0, 0xFF, 0}, 0x12, 0x34, 0, 0, false},
        {"xbgr", 0x800, 8, 2, {0, 0, 0, 0, 9, 3, 2, 1}, 1, 2, 3, 9, true},
        {"rgbx", 0x400, 8, 2, {0, 0, 0, 0, 1, 2, 3, 9}, 1, 2, 3, 9, true},
        {"bgrx", 0x1000, 8, 2, {0, 0, 0, 0, 3, 2, 1, 9}, 1, 2, 3, 9, true},
        {"bgr", 0x200, 8, 2, {0, 0, 0, 3, 2, 1}, 1, 2, 3, 0, false},
        {"rgb 6-bit", 0, 6, 2, {0, 0, 0, 63, 21, 0}, 255, 85, 0, 0, false},
    };
    for (const PaletteCase& c : cases) {
        // Zeroed first, because forms without alpha are expected to end with alpha 0 and the valid
        // flag 0.
        uint8_t pal[kPaletteBytes] = {0};
        paletteFromForm(pal, c.entries.data(), c.form, c.bits, c.count);
        EXPECT_EQ(c.r1, pal[kPalRed + 1]) << c.name;
        EXPECT_EQ(c.g1, pal[kPalGreen + 1]) << c.name;
        EXPECT_EQ(c.b1, pal[kPalBlue + 1]) << c.name;
        EXPECT_EQ(c.a1, pal[kPalAlpha + 1]) << c.name;
        EXPECT_EQ(c.alphaValid ? 1 : 0, pal[kPalAlphaValid]) << c.name;
    }
}

TEST(PixelRows, BitPlanesRoundTrip) {
    // A fixed seed keeps a failure repeatable.
    std::mt19937 rng(7);
    Bytes px(64), planes(8 * 8), back(64), words(4 * 2 * 8);
    // The mask keeps values within six bits, since six planes cannot carry more.
    for (auto& v : px) v = uint8_t(rng() & 0x3F);
    // The count is in groups: 8 groups of 8 pixels here, and 4 groups of 16 for the interleaved
    // form below, both covering the 64 pixels.
    chunkyToBitPlanes(px.data(), planes.data(), 8, 6);
    bitPlanesToChunky(planes.data(), back.data(), 8, 6);
    EXPECT_EQ(px, back);
    chunkyToInterleavedPlanes(px.data(), words.data(), 4, 6);
    // Clears the first round trip's correct result, which would otherwise let a decoder that
    // writes nothing pass.
    std::fill(back.begin(), back.end(), 0xEE);
    interleavedPlanesToChunky(words.data(), back.data(), 4, 6);
    EXPECT_EQ(px, back);
    // The first pixel sits in the most significant bit of plane 0's first byte.
    Bytes one(8, 0);
    one[0] = 1;
    chunkyToBitPlanes(one.data(), planes.data(), 1, 1);
    EXPECT_EQ(0x80, planes[0]);

    const Bytes packed = {0x1B, 0xE4};  // 2-bit samples 0,1,2,3,3,2,1,0
    Bytes unpacked(8), repacked(2);
    bitsUnpackToBytes(packed.data(), unpacked.data(), 8, 2);
    EXPECT_EQ(Bytes({0, 1, 2, 3, 3, 2, 1, 0}), unpacked);
    // The count here is packed bytes, 2, whereas the unpack call above counts samples, 8.
    bytesPackToBits(unpacked.data(), repacked.data(), 2, 2);
    EXPECT_EQ(packed, repacked);
    Bytes untouched(4, 0xEE);
    // A depth of 3 is not handled by this helper, which must then leave the output alone.
    bitsUnpackToBytes(packed.data(), untouched.data(), 4, 3);
    EXPECT_EQ(Bytes(4, 0xEE), untouched);
}

// Bytes come as U, Y0, V, Y1, so two pixels share one colour pair. Luma 235 maps to 255 and 16 to
// 0, with 10 clamped to 0 as well. Pixels are converted in pairs, so for an odd count of 3 the
// last pixel stays untouched.
TEST(PixelRows, UyvyToRgb) {
    struct Case {
        Bytes uyvy;
        int32_t pixels;
        Bytes expect;
    } cases[] = {
        {{128, 235, 128, 235}, 2, {255, 255, 255, 255, 255, 255}},
        {{128, 16, 128, 10}, 2, {0, 0, 0, 0, 0, 0}},
        {{128, 235, 128, 16, 128, 235, 128, 235}, 3, {255, 255, 255, 0, 0, 0, 0xEE, 0xEE, 0xEE}},
        {{90, 81, 255, 81}, 2, {255, 0, 0, 255, 0, 0}},  // saturated red clamps
    };
    for (const Case& c : cases) {
        Bytes out(c.expect.size(), 0xEE);
        pixelUyvyToRgb(c.uyvy.data(), out.data(), c.pixels);
        EXPECT_EQ(c.expect, out);
    }
}

TEST(PixelRows, PackBitsEncodeDecode) {
    struct Case {
        Bytes row, encoded;
    };
    const Bytes many(200, 7);
    // A run header is 1 minus the length, stored as a signed byte. Runs stop at 127, so 200 equal
    // bytes become runs of 127 and 73.
    Bytes manyEncoded = {uint8_t(1 - 127), 7, uint8_t(1 - 73), 7};
    const Case cases[] = {
        {many, manyEncoded},
        {{'A', 'B', 'C', 'C', 'C'}, {1, 'A', 'B', 0xFE, 'C'}},
        {{5}, {0, 5}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        // Twice the row plus two bytes leaves ample room for headers on rows this short.
        Bytes out(c.row.size() * 2 + 2);
        const int32_t n = packBitsEncode(c.row.data(), int32_t(c.row.size()), out.data());
        EXPECT_EQ(c.encoded, Bytes(out.begin(), out.begin() + n)) << i;
    }
    // A pair inside a literal stays literal ("no byte equals both before it").
    Bytes out(16);
    // One literal costs 5 bytes. Breaking out the pair as a run would cost 6: two for A, two for
    // the Bs and two for C.
    const Bytes abbc = {'A', 'B', 'B', 'C'};
    EXPECT_EQ(5, packBitsEncode(abbc.data(), 4, out.data()));
    EXPECT_EQ(Bytes({3, 'A', 'B', 'B', 'C'}), Bytes(out.begin(), out.begin() + 5));

    // Header 128 is a no-op: the next byte is a header again; the rest of
    // the input is not consumed.
    const Bytes in = {128, 0x81, 9, 0, 1};
    // Header 0x81 is -127, a run of 1 + 127 = 128, one more than fits. The run is cut, yet its two
    // bytes count as used, which with the no-op makes 3.
    Bytes dec(127);
    int32_t used = 0;
    EXPECT_EQ(kImageOk, packBitsDecode(in.data(), 5, dec.data(), 127, &used));
    EXPECT_EQ(Bytes(127, 9), dec);
    EXPECT_EQ(3, used);
    // Input shorter than its headers claim.
    const Bytes shortIn = {5, 1, 2};
    Bytes dec2(6);
    EXPECT_EQ(kImageReadError, packBitsDecode(shortIn.data(), 3, dec2.data(), 6, &used));
    EXPECT_EQ(kImageReadError, packBitsDecode(in.data(), 1, dec2.data(), 6, &used));
    // A run longer than the output is cut but consumed whole.
    const Bytes longRun = {0xFD, 4, 1, 8, 8};
    Bytes dec3(2);
    EXPECT_EQ(kImageOk, packBitsDecode(longRun.data(), 5, dec3.data(), 2, &used));
    EXPECT_EQ(Bytes({4, 4}), dec3);
    EXPECT_EQ(2, used);

    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        Bytes row(size_t(1 + rng() % 600));
        // About two thirds of the bytes come from just four values, so runs and literals both
        // occur often.
        for (auto& v : row) v = uint8_t(rng() % 3 ? rng() % 4 : rng());
        // Leaves room for one header per 127 bytes plus two spare bytes.
        Bytes enc(row.size() + row.size() / 127 + 2), back(row.size());
        const int32_t n = packBitsEncode(row.data(), int32_t(row.size()), enc.data());
        ASSERT_EQ(kImageOk, packBitsDecode(enc.data(), n, back.data(), int32_t(row.size()), &used));
        EXPECT_EQ(row, back);
        // The decoder must consume exactly what the encoder wrote, so that consecutive rows in a
        // stream stay aligned.
        EXPECT_EQ(n, used);
    }
}

}  // namespace

// Every 16-bit value in both byte orders, at counts that leave every tail
// length after the vector steps, becomes the byte sample16To8 gives.
TEST(PixelRows, Samples16To8RoundsEveryValueInBothOrders) {
    // Each value v sits at byte offset 2 * v in both arrays, so the output index equals the input
    // value.
    std::vector<uint8_t> be(2 * 65536), le(2 * 65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        be[2 * v] = uint8_t(v >> 8), be[2 * v + 1] = uint8_t(v);
        le[2 * v] = uint8_t(v), le[2 * v + 1] = uint8_t(v >> 8);
    }
    std::vector<uint8_t> want(65536);
    // The single-sample function serves as the reference for the bulk one.
    for (uint32_t v = 0; v < 65536; ++v) want[v] = sample16To8(uint16_t(v));
    std::vector<uint8_t> got(65536);
    samples16To8(be.data(), got.data(), 65536, true);
    EXPECT_EQ(want, got);
    samples16To8(le.data(), got.data(), 65536, false);
    EXPECT_EQ(want, got);
    for (int64_t n = 1; n <= 33; ++n) {
        // Starts n samples before the end, so each count also begins at a different offset in the
        // source.
        const int64_t from = 65536 - n;
        // One extra byte holding 7 guards the end of the output.
        std::vector<uint8_t> tail(size_t(n) + 1, 7);
        samples16To8(be.data() + 2 * from, tail.data(), n, true);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end() - 1, want.begin() + from)) << n;
        EXPECT_EQ(7, tail.back()) << n;  // nothing past the count
    }
}
