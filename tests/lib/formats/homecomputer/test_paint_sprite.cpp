// MacPaint pages against macptopbm, and hand-made Acorn sprite files.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/lib/formats/homecomputer/homecomputer_fixtures.h"

using homet::Bytes;

namespace {

// Feeds MacPaint pages and Acorn sprite files to the readers and compares what they show with
// macptopbm or with a formula. pagePbm is turned into a MacPaint file by the outside tool. For
// sprites, spriteFile writes the area header and calls spriteBody for each SpriteSpec, which fills
// the rows from model; the tests apply the same formula to the loaded page, so model and the
// expectations have to change together.
uint32_t model(int32_t x, int32_t y) { return uint32_t(x / 3 + y * 7 + (x * y) % 11); }

class PaintSprite : public homet::HomeComputerTest {};

// 576 pixels are exactly 36 words, so the rows from planarRows are valid P4 rows without padding.
// Blocks of 40 x 30 alternate between a pattern and blank, which gives the packer both mixed bytes
// and long runs.
Bytes pagePbm() {
    const std::string head = "P4\n576 720\n";
    Bytes out(head.begin(), head.end());
    const Bytes rows = homet::planarRows(576, 720, 1, false, [](int32_t x, int32_t y) {
        return uint32_t((x / 40 + y / 30) % 2 == 0 ? (x * y) % 3 == 0 : 0);
    });
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

TEST_F(PaintSprite, MacPaintPlainAndWrappedPagesDecodeAsMacptopbm) {
    if (!fmtest::haveTools({"pbmtomacp", "macptopbm"})) GTEST_SKIP() << "netpbm MacPaint tools missing";
    const Bytes plain = toolMake("pbmtomacp", pagePbm());
    ASSERT_GT(plain.size(), 512u);
    oracle::Image want;
    ASSERT_TRUE(toolDecode("macptopbm", plain, &want));
    // A 128-byte MacBinary header in front of the same page, with the file type PNTG and the
    // creator MPNT from byte 65. Both files must show the same picture, so the reader has to skip
    // it.
    Bytes wrapped(128, 0);
    wrapped[3] = 0x40;
    std::memcpy(&wrapped[65], "PNTGMPNT", 8);
    wrapped.insert(wrapped.end(), plain.begin(), plain.end());
    // The cast gives both pointers the type const Bytes*; without it the braced list would mix two
    // types and not compile.
    for (const Bytes* page : {&plain, static_cast<const Bytes*>(&wrapped)}) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "mac", *page));
        EXPECT_STREQ("Apple Macintosh MacPaint", l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
    }
    Bytes notType = wrapped;
    std::memcpy(&notType[65], "PNTGMPNX", 8);
    notType[3] = 3;
    EXPECT_EQ(kImageNotRecognised, resultOf("mac", notType));
    // The first 512 bytes are the header alone, with no picture data behind it.
    EXPECT_EQ(kImageNotRecognised, resultOf("mac", Bytes(plain.begin(), plain.begin() + 512)));
    expectDamagedEndWithAResult("mac", plain, 21);
}

// ---- Acorn sprites

struct SpriteSpec {
    // words is the row length in 32-bit words, and firstBit and lastBit mark the used bits in its
    // first and last word. bits is the depth that spriteBody draws with; it is not written to the
    // file, so it has to agree with mode. Zero leaves the rows blank.
    uint32_t words, height, firstBit, lastBit, mode;
    int bits;
};

Bytes spriteBody(const SpriteSpec& s, bool last) {
    Bytes rows;
    for (uint32_t y = 0; y < s.height; ++y) {
        Bytes row(size_t(s.words) * 4, 0);
        // Pixels start at firstBit but run on to the end of the row, past lastBit. A reader that
        // ignored lastBit would show 64 pixels instead of 53 for the 1-bit sprite of two words
        // ending at bit 20.
        for (uint32_t bit = s.firstBit, x = 0; s.bits > 0 && bit + uint32_t(s.bits) <= s.words * 32; bit += uint32_t(s.bits), ++x) {
            const uint64_t v = s.bits == 32 ? 0x00123456u + x * 0x010203u + y : model(int32_t(x), int32_t(y));
            // Bits fill a byte from the lowest up, so the leftmost pixel is in the low bits, the
            // reverse of the Atari and PBM rows.
            for (int k = 0; k < s.bits; ++k)
                if (v >> k & 1) row[(bit + uint32_t(k)) / 8] |= uint8_t(1u << ((bit + uint32_t(k)) % 8));
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    Bytes out;
    auto le = [&out](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    // The distance to the next sprite, 0 for the last one. The header is 44 bytes: this word, 12
    // bytes of name and seven more words.
    le(last ? 0 : uint32_t(44 + rows.size()));
    out.insert(out.end(), 12, 'n');
    le(s.words - 1);
    le(s.height - 1);
    le(s.firstBit);
    le(s.lastBit);
    // Pixel offset and mask offset are equal, so there is no separate mask, and at 44 they leave
    // no room for a palette.
    le(44);
    le(44);
    le(s.mode);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

Bytes spriteFile(const std::vector<SpriteSpec>& sprites) {
    Bytes out;
    auto le = [&out](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    le(uint32_t(sprites.size()));
    // Offsets in the area count from a word that the file does not hold, so 16 means byte 12,
    // right after these three words.
    le(16);
    le(0);
    for (size_t i = 0; i < sprites.size(); ++i) {
        const Bytes body = spriteBody(sprites[i], i + 1 == sprites.size());
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

TEST_F(PaintSprite, AcornSpritesByPageDepthAndUsedBits) {
    // The sprite type sits from bit 27 up, and the two 90s are the resolutions at bits 14 and 1.
    const uint32_t newMode16 = 4u << 27 | 90u << 14 | 90u << 1;
    const uint32_t newMode32 = 5u << 27 | 90u << 14 | 90u << 1;
    const std::vector<SpriteSpec> sprites = {
        {1, 5, 0, 31, 12, 4},           // 8 pixels of 4 bits
        {3, 4, 8, 31, 28, 8},           // 11 pixels of 8 bits, the first byte unused
        {2, 3, 0, 20, 25, 1},           // 53 pixels of 1 bit
        {2, 2, 0, 31, newMode16, 16},   // 4 pixels of 16 bits
        {2, 2, 0, 31, newMode32, 32},   // 2 pixels of 32 bits
    };
    const Bytes sheet = spriteFile(sprites);
    const struct {
        int32_t page, width;
    } cases[] = {{0, 8}, {1, 11}, {2, 53}, {3, 4}, {4, 2}, {9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fmtest::Loaded l;
        fmtest::load(&l, file("sprites.acorn", sheet), c.page, 0, c64t::rowIndex("acorn"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(5, l.info.imageCount);
        EXPECT_STREQ("Sprite (Risc OS)", l.info.formatText);
        // Page 9 is past the five sprites and is expected to show the last one.
        const SpriteSpec& s = sprites[size_t(c.page > 4 ? 4 : c.page)];
        const c64t::Picture p = c64t::pictureOf(l.bm);
        // The depth is capped at 8 because shifting by 32 would be undefined; the deeper sprites
        // do not use the mask.
        const uint32_t mask = (1u << (s.bits > 8 ? 8 : s.bits)) - 1;
        if (s.bits <= 8) {
            EXPECT_TRUE(c64t::matches(p, c.width, int32_t(s.height),
                                      [mask](int32_t x, int32_t y) { return model(x, y) & mask; }));
        } else if (s.bits == 16) {
            EXPECT_TRUE(c64t::matches(p, c.width, int32_t(s.height), [](int32_t x, int32_t y) {
                const uint32_t v = model(x, y);
                // Red is in the lowest five bits, then green, then blue, each widened by 255 / 31:
                // 16 becomes 131.
                return (v & 31) * 255 / 31 << 16 | (v >> 5 & 31) * 255 / 31 << 8 | (v >> 10 & 31) * 255 / 31;
            }));
        } else {
            EXPECT_TRUE(c64t::matches(p, c.width, int32_t(s.height), [](int32_t x, int32_t y) {
                // The lowest byte is red: the first pixel, 0x00123456, is expected as 0x563412.
                const uint32_t v = 0x00123456u + uint32_t(x) * 0x010203u + uint32_t(y);
                return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
            }));
        }
    }
    // The 4-bit palette: entry 0 white, entry 8 dark blue.
    fmtest::Loaded first;
    fmtest::load(&first, file("first.acorn", sheet), 0, 0, c64t::rowIndex("acorn"));
    EXPECT_EQ(0xFF, first.bm.palette[kPalRed]);
    EXPECT_EQ(0x99, first.bm.palette[kPalBlue + 8]);
}

// A sprite with its own palette between the header and the pixels (pairs of
// words 0xBBGGRR00) shows in those colours, not the built-in ones.
TEST_F(PaintSprite, AcornSpritesUseTheirStoredPalette) {
    // Built as the last sprite, so its link word is 0 and needs no change when the palette makes
    // the body longer.
    Bytes body = spriteBody({1, 5, 0, 31, 12, 4}, true);
    Bytes palette;
    for (uint8_t i = 0; i < 16; ++i)
        for (int pair = 0; pair < 2; ++pair) palette.insert(palette.end(), {0, uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)});
    body.insert(body.begin() + 44, palette.begin(), palette.end());
    for (const size_t at : {32u, 36u}) body[at] = uint8_t(44 + palette.size());  // pixels and mask after the palette
    Bytes sheet = {1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    sheet.insert(sheet.end(), body.begin(), body.end());
    fmtest::Loaded l;
    fmtest::load(&l, file("own.acorn", sheet), 0, 0, c64t::rowIndex("acorn"));
    ASSERT_EQ(kImageOk, l.result);
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    ASSERT_EQ(8, rgb.width);
    ASSERT_EQ(5, rgb.height);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // Index 3 must show as 48, 207, 15.
            const int i = int(model(x, y) & 15);
            const size_t at = 3 * size_t(y * 8 + x);
            ASSERT_EQ((Bytes{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)}),
                      Bytes(rgb.data.begin() + long(at), rgb.data.begin() + long(at) + 3))
                << x << "," << y;
        }
}

TEST_F(PaintSprite, AcornSpritesThatCannotBeShown) {
    const uint32_t newMode24 = 6u << 27 | 90u << 14 | 90u << 1;
    const struct {
        const char* name;
        Bytes data;
        ImageResult result;
    } cases[] = {
        {"first bit after last", spriteFile({{1, 2, 31, 0, 12, 4}}), kImageNotRecognised},
        {"mode without pixels", spriteFile({{1, 2, 0, 31, 3, 0}}), kImageNotRecognised},
        {"odd mode word", spriteFile({{1, 2, 0, 31, newMode24 | 1, 8}}), kImageNotRecognised},
        {"24 bits", spriteFile({{1, 2, 0, 31, newMode24, 8}}), kImageTryNext},
        {"short area", Bytes{1, 0, 0, 0, 16}, kImageNotRecognised},
        {"no sprites", Bytes{0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, kImageNotRecognised},
    };
    // The 24-bit sprite is not refused like the others: it ends in kImageTryNext.
    for (const auto& c : cases) EXPECT_EQ(c.result, resultOf("acorn", c.data)) << c.name;
    const Bytes good = spriteFile({{1, 5, 0, 31, 12, 4}, {3, 4, 8, 31, 28, 8}});
    fmtest::Loaded cut;
    // Cut inside the rows of the sprite that is shown (the first page).
    const Bytes one = spriteFile({{1, 5, 0, 31, 12, 4}});
    // Three of the 20 row bytes are missing while the headers are whole, so the file is recognised
    // and fails in the pixels.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "acorn", Bytes(one.begin(), one.end() - 3)));
    expectDamagedEndWithAResult("acorn", good, 22);
}

}  // namespace
