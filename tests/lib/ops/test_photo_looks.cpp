#include <chrono>
#include <functional>

#include "lib/ops/histalign.h"
#include "lib/ops/looks.h"
#include "lib/ops/mask.h"
#include "lib/ops/whitebalance.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

TEST(OldCamera, FrameAndCanvasSizes) {
    struct Case {
        int32_t w, h, outW, outH;
    } cases[] = {
        {1000, 500, 572, 700},  // frame 520 x 500 at x 240
        {500, 1000, 550, 728},  // frame 500 x 520
    };
    for (const Case& c : cases) {
        BitmapRecord bm = makeRandom(kPixRgb, c.w, c.h, 1);
        ASSERT_EQ(0, effectOldCamera(&bm, nullptr, 0.5, 1, 0));
        EXPECT_EQ(c.outW, bm.width);
        EXPECT_EQ(c.outH, bm.height);
        // The deep bottom edge is white paper.
        for (int32_t x = 0; x < bm.width; x += 7) ASSERT_EQ(255, at(bm, x, bm.height - 5, 1));
        bitmapFree(&bm);
    }
    BitmapRecord src = makeRandom(kPixBgra, 120, 80, 2);
    BitmapRecord muted{}, shadowed{};
    ASSERT_EQ(0, effectOldCamera(&src, &muted, 0.3, 0, 0));
    ASSERT_EQ(0, effectOldCamera(&src, &shadowed, 0.3, 0, 1));
    EXPECT_EQ(120, src.width);  // the source is untouched with a destination
    EXPECT_GT(int64_t(shadowed.width) * shadowed.height, int64_t(muted.width) * muted.height);
    bitmapFree(&muted);
    bitmapFree(&shadowed);
    bitmapFree(&src);
    for (uint16_t type : {kPixGrey, kPixPalette, kPixBilevel}) {
        BitmapRecord other = make(type, 8, 8);
        EXPECT_EQ(kImageBadParameter, effectOldCamera(&other, nullptr, 0.5, 1, 1)) << type;
        bitmapFree(&other);
    }
}

TEST(PhotoSpread, OnePieceEndsAtTheSheetsCorner) {
    BitmapRecord src = makeRandom(kPixRgb, 60, 40, 3);
    BitmapRecord out{};
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &out, 1, 1, 9));
    ASSERT_EQ(kPixRgb, out.pixelType);
    ASSERT_EQ(60, out.width);
    // The piece (photo, white border, grey edge) is larger than the sheet and
    // is pushed up and left so that its grey edge is the last row and column.
    EXPECT_EQ(128, at(out, 59, 39, 0));
    EXPECT_EQ(128, at(out, 20, 39, 1));
    EXPECT_EQ(128, at(out, 59, 10, 2));
    bitmapFree(&out);
    bitmapFree(&src);
}

TEST(PhotoSpread, SeedsAnglesCountsAndSheets) {
    BitmapRecord src = makeRandom(kPixRgba, 90, 70, 4);
    BitmapRecord a{}, b{}, c{}, wide{};
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &a, 3, 30, 5));
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &b, 3, 30, 5));
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &c, 3, 30, 6));
    EXPECT_EQ(storageBytes(a), storageBytes(b));
    EXPECT_NE(storageBytes(a), storageBytes(c));
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &wide, 3, 100, 5));
    bitmapFree(&c);
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &c, 3, 45, 5));  // 100 degrees is taken as 45
    EXPECT_EQ(storageBytes(wide), storageBytes(c));
    EXPECT_EQ(kPixRgba, a.pixelType);
    for (BitmapRecord* bm : {&a, &b, &c, &wide}) bitmapFree(bm);

    // No pieces: a blank sheet, transparent white for a source with alpha.
    BitmapRecord blank{};
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &blank, 0, 10, 1));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(ch == 3 ? 0 : 255, at(blank, 45, 35, ch));
    bitmapFree(&blank);

    // A huge count is bounded: unbounded, this call would outlast the test's time-out.
    BitmapRecord many{};
    ASSERT_EQ(0, effectPhotoSpreadSeeded(&src, &many, 2000000000, 10, 1));
    bitmapFree(&many);
    bitmapFree(&src);

    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 8, 8, 16));
    EXPECT_EQ(kImageUnsupportedType, effectPhotoSpread(&deep, nullptr, 2, 10));
    bitmapFree(&deep);
}

// Every operation of the family gives the same bytes on one thread and many.
TEST(ColourLooks, ResultsDoNotDependOnThreadCount) {
    const uint8_t teal[3] = {10, 200, 90}, red[3] = {255, 0, 0};
    BitmapRecord mask = makeRandom(kPixGrey, 37, 29, 9);
    mask.colorsUsed = 256;
    const std::function<ImageResult(BitmapRecord*)> ops[] = {
        [](BitmapRecord* b) { return effectRetro(b, 3); },
        [](BitmapRecord* b) { return effectRetro(b, 10); },
        [](BitmapRecord* b) { return effectMotionBlur(b, nullptr, 33, 6); },
        [](BitmapRecord* b) { return effectHope(b, nullptr); },
        [](BitmapRecord* b) { return effectSepia(b, nullptr, nullptr, 70); },
        [](BitmapRecord* b) { return effectStamp(b, nullptr, 3); },
        [](BitmapRecord* b) { return effectThermal1(b, nullptr, 6); },
        [](BitmapRecord* b) { return effectBloom(b, nullptr, 5, 60); },
        [&](BitmapRecord* b) { return effectMask(b, nullptr, &mask, 70, teal, 1, 1, 0); },
        [&](BitmapRecord* b) { return adjustMonoMixer(b, nullptr, nullptr, 30, 59, 11, 40, teal); },
        [&](BitmapRecord* b) { return adjustReplaceColor(b, teal, red, 120); },
        [](BitmapRecord* b) { return adjustNormalizeEx(b, nullptr, 1, 1, 20); },
        [](BitmapRecord* b) { return adjustAlignHistogram(b, nullptr, 1, 1, 0.3); },
        [](BitmapRecord* b) { return adjustWhiteBalance(b, nullptr, 0.01, 0.5); },
    };
    BitmapRecord src = makeRandom(kPixBgr, 300, 250, 10);
    for (const auto& op : ops) expectThreadIndependent(src, op);
    bitmapFree(&src);
    bitmapFree(&mask);
}
