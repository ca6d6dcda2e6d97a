// Polychrome Recursive Format quadtrees.
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

// Bits most significant first, as the quadtree reads them.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
};

Bytes prfHeader(uint32_t w, uint32_t h, uint8_t bitsAndPlanes) {
    Bytes f;
    vint::text(&f, "PRF1");
    vint::be32(&f, w);
    vint::be32(&f, h);
    f.push_back(bitsAndPlanes);
    return f;
}

using vint::rgb;

class Prf : public vint::DesktopTest {};

TEST_F(Prf, PrfBlocksFillStripsAndClipAtTheEdges) {
    // 100 x 70: two block columns (the second 36 wide) and two strips (64 and 6 rows).
    auto value = [](int p, int32_t y, int32_t x) { return uint32_t(16 * p + 4 * (y / 64) + x / 64); };
    BitWriter bits;
    for (int32_t y0 = 0; y0 < 70; y0 += 64)
        for (int p = 0; p < 3; ++p)
            for (int32_t x0 = 0; x0 < 100; x0 += 64) {
                bits.put(8, 4);  // all eight bits shared
                bits.put(value(p, y0, x0), 8);
            }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "prf", vint::cat(prfHeader(100, 70, 0x47), bits.bytes)));
    EXPECT_STREQ("Polychrome Recursive Format", l.info.formatText);
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 100, 70, [&](int32_t x, int32_t y) {
        return rgb(value(0, y, x), value(1, y, x), value(2, y, x));
    }));
}

TEST_F(Prf, PrfOneBitBlocksSplitIntoQuarters) {
    // One bit per sample: a count bit 0 splits plane 0 into quarters, each
    // then filled by a count bit 1 and its value bit. Samples of fewer than
    // eight bits span the whole range: 1 is white.
    BitWriter bits;
    bits.put(0, 1);
    for (uint32_t q : {1u, 0u, 0u, 1u}) {
        bits.put(1, 1);
        bits.put(q, 1);
    }
    for (int p = 1; p < 3; ++p) {
        bits.put(1, 1);
        bits.put(1, 1);
    }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "prf", vint::cat(prfHeader(64, 64, 0x40), bits.bytes)));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 64, 64, [](int32_t x, int32_t y) {
        const bool diagonal = (x < 32) == (y < 32);
        return rgb(diagonal ? 255 : 0, 255, 255);
    }));
}

TEST_F(Prf, PrfDamagedDataIsReported) {
    BitWriter whole;
    for (int p = 0; p < 3; ++p) {
        whole.put(8, 4);
        whole.put(uint32_t(50 + p), 8);
    }
    {
        // The data ends after plane 0: the other planes stay zero, not stale.
        fmtest::Loaded l;
        const Bytes cut(whole.bytes.begin(), whole.bytes.begin() + 2);
        ASSERT_EQ(kImageReadError, loadAs(&l, "prf", vint::cat(prfHeader(64, 64, 0x47), cut)));
        EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 64, 64, [](int32_t, int32_t) { return rgb(50, 0, 0); }));
    }
    {
        // Nine shared bits of eight unknown ones.
        BitWriter bad;
        bad.put(9, 4);
        bad.put(0, 16);
        fmtest::Loaded l;
        EXPECT_EQ(kImageCorrupt, loadAs(&l, "prf", vint::cat(prfHeader(64, 64, 0x47), bad.bytes)));
    }
    expectRefusals("prf", {
        {"two planes", vint::cat(prfHeader(64, 64, 0x27), whole.bytes), kImageTryNext, "PRF: plane count incompatible!"},
        {"nine bits", vint::cat(prfHeader(64, 64, 0x48), whole.bytes), kImageTryNext, "PRF: pixel size incompatible!"},
        {"top bit", vint::cat(prfHeader(0x80000040u, 64, 0x47), whole.bytes), kImageNotRecognised, ""},
        {"zero height", vint::cat(prfHeader(64, 0, 0x47), whole.bytes), kImageNotRecognised, ""},
    });
    expectDamagedEndWithAResult("prf", vint::cat(prfHeader(64, 64, 0x47), whole.bytes), 145);
}

}  // namespace
