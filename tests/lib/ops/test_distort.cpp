/*
 * Checks the distortion effects of the image library: the swirl and wave warps, the random row,
 * column, pixel and tile displacements, and mirroring. The displacement tests run on pictures
 * whose pixels encode their own coordinates, so a result can be decoded back into a shift per
 * pixel and compared with the rule for that effect. The warps are instead compared with reference
 * results, value bounds or repeated runs. Seeded variants keep the random patterns reproducible. A
 * result record is freed before it is reused for the next effect, and the source is freed last.
 */
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "lib/ops/distort.h"
#include "tests/lib/ops/effects_reference.h"
#include "tests/lib/ops/effects_test_util.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;
using namespace effectstest;

namespace {

// Each pixel names where it came from: red the column, green the row, blue
// a marker that neither white nor zero bytes have.
BitmapRecord located(int32_t w, int32_t h) {
    // Coordinates are stored in single bytes, so both sides must stay within 256 for a position to
    // be unambiguous; the largest picture made here is 150 wide.
    BitmapRecord bm = make(kPixRgb, w, h);
    fill(&bm, [](int x, int y, int c) { return c == 0 ? x : (c == 1 ? y : 7); });
    return bm;
}

// The offsets carry meaning only when fromSource is true. They point from the output back to the
// source: a pixel that was pushed 3 columns to the right reads as dx = -3.
struct Moved {
    bool fromSource;
    int dx, dy;  // source minus destination
};
// Blue is tested first because red and green of a gap pixel are fill, not coordinates. This
// decoding needs an effect that copies whole pixels; one that mixes neighbours would blend the
// coordinates too.
Moved movedAt(const BitmapRecord& out, int32_t x, int32_t y) {
    if (at(out, x, y, 2) != 7) return {false, 0, 0};
    return {true, at(out, x, y, 0) - x, at(out, x, y, 1) - y};
}

}  // namespace

TEST(Distort, WarpsMatchNumpyReferences) {
    SKIP_WITHOUT_SCIPY();
    // Two cases below repeat these four numbers in their parameter lists, so both places must
    // change together. Their lambdas hold the rectangle by reference, which is why it has to live
    // until the comparison has run.
    const ImageRect inner{6, 4, 30, 21};
    // The parameters give the effect's amounts first, then the rectangle as left, top, width and
    // height. Cases that pass no rectangle to the effect list the full picture there, as in 0, 0,
    // 41, 31.
    std::vector<effectsref::Case> cases = {
        {"swirl", makeRandom(kPixRgb, 41, 31, 21), {90, 0, 0, 41, 31}, [](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, nullptr, 90); }, 1},
        {"swirl", makeRandom(kPixRgba, 60, 20, 21), {300, 0, 0, 60, 20}, [](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, nullptr, 300); }, 1},
        {"swirl", makeRandom(kPixGrey, 30, 40, 21), {-150, 0, 0, 30, 40}, [](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, nullptr, -150); }, 1},
        {"swirl", makeRandom(kPixBgr, 19, 35, 21), {200, 0, 0, 19, 35}, [](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, nullptr, 200); }, 1},
        {"swirl", makeRandom(kPixArgb, 45, 33, 21), {120, 6, 4, 30, 21}, [&](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, &inner, 120); }, 1},
        {"waves", makeRandom(kPixRgb, 41, 31, 21), {40, 30, 25, 0, 0, 41, 31},
         [](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, nullptr, 40, 30, 25); }, 0},
        {"waves", makeRandom(kPixGrey, 24, 50, 21), {90, 0, 60, 0, 0, 24, 50},
         [](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, nullptr, 90, 0, 60); }, 0},
        {"waves", makeRandom(kPixBgra, 45, 33, 21), {25, 200, 10, 6, 4, 30, 21},
         [&](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, &inner, 25, 200, 10); }, 0},
    };
    effectsref::expectMatches(cases);
}

TEST(Distort, SwirlAndWavesEdges) {
    // Angle 0 samples every pixel at its own place.
    BitmapRecord src = makeRandom(kPixRgb, 33, 21, 2), out{};
    ASSERT_EQ(0, effectSwirl(&src, &out, nullptr, 0));
    EXPECT_EQ(storageBytes(src), storageBytes(out));
    bitmapFree(&out);

    // On 150 x 100 the quotient of the sides is 1: the swirl is a circle of
    // radius 75 that reaches past the top and bottom, so the top row moves.
    BitmapRecord mid = located(150, 100);
    ASSERT_EQ(0, effectSwirl(&mid, &out, nullptr, 90));
    int movedInTopRow = 0;
    // The sampled pixels are in row 1, around the centre column 75. The farthest is about 51
    // pixels from the centre (15 across, 49 up), well within the radius of 75.
    for (int32_t x = 60; x < 90; ++x) movedInTopRow += at(out, x, 1, 0) != x || at(out, x, 1, 1) != 1;
    EXPECT_GT(movedInTopRow, 0);
    bitmapFree(&out);
    bitmapFree(&mid);

    // Waves pushed outward near the edge write zero bytes.
    ASSERT_EQ(0, effectWaves(&src, &out, nullptr, 50, 90, 200));
    // The source is random, so a pixel with three zero bytes is very unlikely to come from it; the
    // ones counted here stand for places outside the picture.
    int zero = 0;
    for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 33; ++x) zero += at(out, x, y, 0) == 0 && at(out, x, y, 1) == 0 && at(out, x, y, 2) == 0;
    EXPECT_GT(zero, 0);
    bitmapFree(&out);
    bitmapFree(&src);
}

TEST(Distort, SwirlMixesSixteenBitComponents) {
    // A 16-bit ramp across a byte boundary: mixing bytes would give values
    // far off the ramp.
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixGrey, 4, 40, 40, 16));
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            // The ramp runs from 200 to 395 and so crosses 255. At row 17, columns 2 and 3 hold
            // 255 and 257, bytes 00FF and 0101: averaging the bytes separately could give 0080,
            // which is 128, where the true middle is 256.
            const uint16_t v = uint16_t(200 + x * 2 + y * 3);
            std::memcpy(bitmapRow(&deep, y) + x * 2, &v, 2);
        }
    BitmapRecord out{};
    ASSERT_EQ(0, effectSwirl(&deep, &out, nullptr, 120));
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            uint16_t v;
            std::memcpy(&v, bitmapRow(&out, y) + x * 2, 2);
            // A weighted mean cannot leave the range of its inputs, so the ramp's own limits, 200
            // and 200 + 39 * 2 + 39 * 3 = 395, bound each result. Mixing in zero from beyond the
            // border would break the lower one.
            EXPECT_GE(v, 200);
            EXPECT_LE(v, 200 + 39 * 5);
        }
    bitmapFree(&out);
    bitmapFree(&deep);
}

TEST(Distort, ShearAndSliceShiftWholeRowsAndColumns) {
    BitmapRecord src = located(90, 70), out{};
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "slice" : "shear");
        ASSERT_EQ(0, which ? effectSliceSeeded(&src, &out, nullptr, 123) : effectShearSeeded(&src, &out, nullptr, 123));
        // The sideways shift depends on the row only, the vertical one on the
        // column only; shear steps by one, slice keeps a shift for 9 to 72.
        std::map<int, int> rowShift, columnShift;
        int copied = 0;
        for (int32_t y = 0; y < 70; ++y)
            for (int32_t x = 0; x < 90; ++x) {
                const Moved m = movedAt(out, x, y);
                if (!m.fromSource) {
                    // The OR of the three bytes is zero only if all of them are, so a gap must be
                    // fully black.
                    ASSERT_EQ(0, at(out, x, y, 0) | at(out, x, y, 1) | at(out, x, y, 2));
                    continue;
                }
                ++copied;
                // The first copied pixel met in a row or column sets its shift, and later ones
                // must agree. Gaps are skipped above, so a row or column without any copied pixel
                // gets no entry.
                if (rowShift.count(y)) {
                    ASSERT_EQ(rowShift[y], m.dx);
                }
                if (columnShift.count(x)) {
                    ASSERT_EQ(columnShift[x], m.dy);
                }
                rowShift[y] = m.dx;
                columnShift[x] = m.dy;
            }
        // Without this, an output made almost wholly of gaps would pass the consistency checks
        // with nothing compared.
        EXPECT_GT(copied, 90 * 70 / 3);
        std::set<int> distinct;
        for (const auto& kv : columnShift) {
            distinct.insert(kv.second);
            // The count comes first because operator[] would insert a shift of 0 for a missing
            // column and then compare against it. Neighbouring columns must differ by exactly one,
            // so a flat stretch fails as well.
            if (!which && columnShift.count(kv.first + 1)) {
                EXPECT_EQ(1, std::abs(columnShift[kv.first + 1] - kv.second));
            }
            if (which) {
                EXPECT_TRUE(kv.second >= -32 && kv.second <= 31);
            }
        }
        if (which) {
            // Runs of at least 9 columns fit 10 times into 90, and one more is allowed for a cut
            // run: at most 11 different shifts.
            EXPECT_LE(distinct.size(), size_t(90 / 9 + 1));
        }
        EXPECT_GT(distinct.size(), size_t(1));
        BitmapRecord again{};
        // The same seed on the unchanged source must reproduce the picture byte for byte.
        ASSERT_EQ(0, which ? effectSliceSeeded(&src, &again, nullptr, 123) : effectShearSeeded(&src, &again, nullptr, 123));
        EXPECT_EQ(storageBytes(out), storageBytes(again));
        bitmapFree(&again);
        bitmapFree(&out);
    }
    bitmapFree(&src);
}

TEST(Distort, SpreadAndTile) {
    BitmapRecord src = located(128, 128), out{};
    // Amount 1: every offset is 0.
    ASSERT_EQ(0, effectSpreadSeeded(&src, &out, nullptr, 1, 9));
    EXPECT_EQ(storageBytes(src), storageBytes(out));
    bitmapFree(&out);
    // Amount 5: offsets in -2..2, zero bytes where the source is outside.
    ASSERT_EQ(0, effectSpreadSeeded(&src, &out, nullptr, 5, 9));
    int stayed = 0;
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x) {
            const Moved m = movedAt(out, x, y);
            if (m.fromSource) {
                ASSERT_TRUE(m.dx >= -2 && m.dx <= 2 && m.dy >= -2 && m.dy <= 2);
                stayed += m.dx == 0 && m.dy == 0;
            } else {
                // With offsets of at most 2, a source position can fall outside only from the two
                // outermost rows or columns: 0, 1, 126 and 127.
                ASSERT_TRUE(x < 2 || y < 2 || x > 125 || y > 125);
            }
        }
    // If the 25 possible offset pairs are equally likely, about 655 of the 16384 pixels stay put;
    // the limit of 1638 leaves ample room.
    EXPECT_LT(stayed, 128 * 128 / 10);
    bitmapFree(&out);

    // Tiles of 64: every source tile moves as a whole by -16..15; gaps stay
    // white. On 130 x 130 the cut tiles of the last two rows and columns
    // move on their own.
    for (int32_t side : {128, 130}) {
        BitmapRecord s = located(side, side);
        ASSERT_EQ(0, effectTileSeeded(&s, &out, nullptr, 64, 4));
        std::map<int, std::pair<int, int>> shiftOfTile;
        int white = 0;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const Moved m = movedAt(out, x, y);
                if (!m.fromSource) {
                    ASSERT_EQ(255, at(out, x, y, 0) & at(out, x, y, 1) & at(out, x, y, 2));
                    ++white;
                    continue;
                }
                // The tile is found from the source position, since the destination may lie over
                // another tile's place. Three per row suffices for 130 pixels: source (129, 70)
                // gives 1 * 3 + 2 = 5.
                const int sx = x + m.dx, sy = y + m.dy, tile = (sy / 64) * 3 + sx / 64;
                // The sign is reversed against the tile's movement: a tile moved by -16 has its
                // source 16 further on, so -16..15 becomes -15..16 here.
                ASSERT_TRUE(m.dx >= -15 && m.dx <= 16 && m.dy >= -15 && m.dy <= 16);
                if (shiftOfTile.count(tile)) {
                    ASSERT_EQ(shiftOfTile[tile], std::make_pair(m.dx, m.dy));
                }
                shiftOfTile[tile] = {m.dx, m.dy};
            }
        EXPECT_GT(white, 0);
        // A side of 128 holds exactly 2 x 2 tiles. A side of 130 has up to 9, but the strips two
        // pixels wide can be covered by neighbours or pushed out of the picture, so only more than
        // 4 is required.
        if (side == 128)
            EXPECT_EQ(4u, shiftOfTile.size());
        else
            EXPECT_GT(shiftOfTile.size(), 4u);
        bitmapFree(&out);
        bitmapFree(&s);
    }
    bitmapFree(&src);
}

TEST(Distort, TileFillsOnlyItsRectangleWhite) {
    BitmapRecord src = located(40, 40), out{};
    const ImageRect r{10, 10, 20, 20};
    ASSERT_EQ(0, effectTileSeeded(&src, &out, &r, 8, 3));
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            if (x < 10 || x >= 30 || y < 10 || y >= 30) {
                ASSERT_EQ(0, std::memcmp(bitmapRow(&src, y) + x * 3, bitmapRow(&out, y) + x * 3, 3));
            }
    bitmapFree(&out);
    // A palette image's gaps are white too, not its entry nearest to white:
    // the tiles are laid on its colours.
    BitmapRecord pal = make(kPixPalette, 32, 32);
    pal.colorsUsed = 3;
    const uint8_t colours[3][3] = {{0, 0, 0}, {250, 250, 240}, {255, 0, 0}};
    // The palette is stored as three planes of 256 bytes, not as triples: the last component of
    // entry 2 is at 2 * 256 + 2 = 514.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) pal.palette[c * 256 + i] = colours[i][c];
    ASSERT_EQ(0, effectTileSeeded(&pal, &out, nullptr, 8, 3));
    ASSERT_EQ(kPixRgb, out.pixelType);
    std::set<int> values;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) values.insert(at(out, x, y, 0) << 16 | at(out, x, y, 1) << 8 | at(out, x, y, 2));
    // Had the gaps been matched to the palette, entry 1 would appear as 0xFAFAF0 instead of pure
    // white.
    EXPECT_EQ((std::set<int>{0, 0xFFFFFF}), values);
    bitmapFree(&out);
    bitmapFree(&pal);
    bitmapFree(&src);
}

TEST(Distort, RandomPatternsRepeatWithinOneSecond) {
    BitmapRecord src = makeRandom(kPixRgb, 50, 40, 1);
    const Op ops[] = {
        [](BitmapRecord* s, BitmapRecord* d) { return effectShear(s, d, nullptr); },
        [](BitmapRecord* s, BitmapRecord* d) { return effectSlice(s, d, nullptr); },
        [](BitmapRecord* s, BitmapRecord* d) { return effectSpread(s, d, nullptr, 7); },
        [](BitmapRecord* s, BitmapRecord* d) { return effectTile(s, d, nullptr, 9); },
    };
    for (const Op& op : ops) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The clock is read before both runs and again after them, so an unchanged value
            // proves that both fell into the same second. Otherwise the two patterns may rightly
            // differ and the pair is run again.
            const std::time_t start = std::time(nullptr);
            const std::vector<uint8_t> a = applied(src, op), b = applied(src, op);
            if (std::time(nullptr) != start) continue;  // crossed a second: try again
            EXPECT_EQ(a, b);
            break;
        }
    }
    bitmapFree(&src);
}

TEST(Distort, MirrorSymmetry) {
    struct Case {
        int method, w, h;
        // Grey values row by row, w * h of them. The axis is column w / 2 or row h / 2, and what
        // lies beyond it is overwritten: with width 4 the axis is column 2, so column 3 takes
        // column 1 and column 0 has no partner.
        std::vector<int> before, after;
    };
    const Case cases[] = {
        {0, 5, 1, {1, 2, 3, 4, 5}, {1, 2, 3, 2, 1}},
        {0, 4, 1, {1, 2, 3, 4}, {1, 2, 3, 2}},
        {0, 1, 1, {9}, {9}},
        {1, 1, 4, {1, 2, 3, 4}, {1, 2, 3, 2}},
        {1, 2, 3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 1, 2}},
        {2, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 1, 4, 5, 4, 1, 2, 1}},
        {-7, 2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        BitmapRecord bm = make(kPixGrey, c.w, c.h);
        fill(&bm, [&](int x, int y, int) { return c.before[y * c.w + x]; });
        BitmapRecord out{};
        ASSERT_EQ(0, effectMirrorSymmetry(&bm, &out, c.method));
        std::vector<int> got;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) got.push_back(at(out, x, y));
        EXPECT_EQ(c.after, got) << "method " << c.method << " " << c.w << "x" << c.h;
        // This has to follow the call with a separate output, because it overwrites the source
        // that the first result was made from.
        ASSERT_EQ(0, effectMirrorSymmetry(&bm, nullptr, c.method));  // in place: the same
        EXPECT_EQ(storageBytes(out), storageBytes(bm));
        bitmapFree(&out);
        bitmapFree(&bm);
    }
    // Whole pixels of any depth, and the palette stays.
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgba, 4, 5, 2, 16));
    for (int32_t y = 0; y < 2; ++y)
        for (int p = 0; p < 5 * 8; ++p) bitmapRow(&deep, y)[p] = uint8_t(p + y);
    ASSERT_EQ(0, effectMirrorSymmetry(&deep, nullptr, 0));
    // A pixel here is 4 components of 2 bytes. The axis of width 5 is column 2, so column 3 must
    // equal column 1, with its 8 bytes in their original order; mirroring single bytes would
    // reverse them.
    EXPECT_EQ(0, std::memcmp(bitmapRow(&deep, 1) + 3 * 8, bitmapRow(&deep, 1) + 1 * 8, 8));
    bitmapFree(&deep);
    BitmapRecord pal = makeRandom(kPixPalette, 6, 6, 2), out{};
    // Entry 5 is marked in both the colours and the transparent index, so losing either one during
    // the mirroring shows up.
    pal.palette[kPalGreen + 5] = 77;
    pal.transparentIndex = 5;
    ASSERT_EQ(0, effectMirrorSymmetry(&pal, &out, 1));
    EXPECT_EQ(77, out.palette[kPalGreen + 5]);
    EXPECT_EQ(5, out.transparentIndex);
    bitmapFree(&out);
    bitmapFree(&pal);
}

TEST(Distort, RefusalsRectanglesAndThreads) {
    BitmapRecord bilevel = make(kPixBilevel, 16, 8), rgb = makeRandom(kPixRgb, 16, 8, 3);
    // It starts beyond the 16 x 8 picture on both axes, so clipping it to the picture leaves
    // nothing.
    const ImageRect outside{40, 40, 5, 5};
    expectRefusals({
        {"shear bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectShear(s, d, nullptr); }, 17},
        {"slice bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectSlice(s, d, nullptr); }, 17},
        {"spread bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectSpread(s, d, nullptr, 3); }, 17},
        {"tile bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectTile(s, d, nullptr, 3); }, 17},
        {"swirl bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, nullptr, 30); }, 17},
        {"waves bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, nullptr, 9, 0, 3); }, 17},
        {"mirror bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectMirrorSymmetry(s, d, 0); }, 16},
        {"spread 0", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectSpread(s, d, nullptr, 0); }, 16},
        {"spread negative", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectSpread(s, d, nullptr, -4); }, 16},
        {"tile 0", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectTile(s, d, nullptr, 0); }, 16},
        {"waves wavelength 0", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, nullptr, 0, 0, 3); }, 16},
        {"waves NaN", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, nullptr, 9, NAN, 3); }, 16},
        {"shear empty rect", &rgb, [&](BitmapRecord* s, BitmapRecord* d) { return effectShear(s, d, &outside); }, 16},
        {"swirl empty rect", &rgb, [&](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, &outside, 9); }, 16},
    });

    // Outside a rectangle every effect keeps the source's pixels; huge
    // amounts and tile sizes stay inside the image.
    BitmapRecord src = makeRandom(kPixBgra, 50, 40, 4);
    const ImageRect r{7, 5, 30, 22};
    // 2147483647 is the largest 32-bit int, so adding to it would overflow, and 1e300 fits no
    // integer type, so a coordinate derived from it has to be bounded before conversion.
    const Op ops[] = {
        [&](BitmapRecord* s, BitmapRecord* d) { return effectShearSeeded(s, d, &r, 1); },
        [&](BitmapRecord* s, BitmapRecord* d) { return effectSliceSeeded(s, d, &r, 1); },
        [&](BitmapRecord* s, BitmapRecord* d) { return effectSpreadSeeded(s, d, &r, 2147483647, 1); },
        [&](BitmapRecord* s, BitmapRecord* d) { return effectTileSeeded(s, d, &r, 2147483647, 1); },
        [&](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, &r, 2147483647); },
        [&](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, &r, 1e-300, 0, 1e300); },
    };
    for (const Op& op : ops) {
        // Each effect gets a fresh copy, and the comparison below is made with the untouched
        // original.
        BitmapRecord in = copyOf(src), out{};
        ASSERT_EQ(0, op(&in, &out));
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 50; ++x)
                if (x < 7 || x >= 37 || y < 5 || y >= 27) {
                    ASSERT_EQ(0, std::memcmp(bitmapRow(&src, y) + x * 4, bitmapRow(&out, y) + x * 4, 4));
                }
        bitmapFree(&in);
        bitmapFree(&out);
    }
    bitmapFree(&src);
    bitmapFree(&bilevel);
    bitmapFree(&rgb);

    BitmapRecord big = makeRandom(kPixRgb, 300, 260, 9);
    // These two effects take no seed and do not depend on the clock, so runs can be compared
    // directly. They work in place on the record they are handed.
    expectThreadIndependent(big, [](BitmapRecord* b) { return effectSwirl(b, nullptr, nullptr, 200); });
    expectThreadIndependent(big, [](BitmapRecord* b) { return effectWaves(b, nullptr, nullptr, 30, 10, 20); });
    bitmapFree(&big);
}
