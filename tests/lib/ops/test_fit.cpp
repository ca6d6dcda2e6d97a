/*
 * Checks the resize that fits an image into a box: the size arithmetic, the pixel type of the
 * result and the refusals. With a destination record the source keeps its size and the result
 * lands in the other record; with a null destination the image itself is replaced.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lib/ops/fit.h"
#include "ops_fixtures.h"

namespace {

TEST(ResizeToFit, BoxesAndFlags) {
    const struct {
        int32_t w, h, bw, bh;
        uint32_t flags;
        int32_t ew, eh;
    } cases[] = {
        {4000, 3000, 800, 800, kFitKeepAspect, 800, 600},
        {4000, 3000, 600, 800, kFitKeepAspect | kFitTurnBox, 800, 600},
        {4000, 3000, 600, 800, kFitKeepAspect, 600, 450},
        {200, 100, 800, 800, kFitKeepAspect, 200, 100},
        {200, 100, 800, 800, kFitKeepAspect | kFitAllowEnlarge, 800, 400},
        {200, 100, 50, 0, kFitKeepAspect, 50, 25},
        {200, 100, 0, 30, kFitKeepAspect, 60, 30},
        {1000, 1, 10, 10, kFitKeepAspect, 10, 1},  // a side of 0 becomes 1
        {200, 100, 30, 70, 0, 30, 70},             // no aspect: the box itself
        {100, 100, 30, 70, kFitTurnBox, 30, 70},   // a square keeps the box
    };
    // In the 600 x 800 box a 4000 x 3000 picture is limited by the width and gets 600 x 450;
    // turning the box to 800 x 600 lets it fill both sides. A zero side sets no limit, so 50 x 0
    // takes 200 x 100 to 50 x 25.
    for (const auto& c : cases) {
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, c.w, c.h));
        bm.xDpi = 240;
        BitmapRecord out;
        std::memset(&out, 0, sizeof out);
        ASSERT_EQ(kImageOk, transformResizeToFit(&bm, &out, c.bw, c.bh, c.flags, kResizeBilinear)) << c.w << "x" << c.h;
        EXPECT_EQ(c.ew, out.width) << c.w << "x" << c.h << " box " << c.bw << "x" << c.bh;
        EXPECT_EQ(c.eh, out.height) << c.w << "x" << c.h << " box " << c.bw << "x" << c.bh;
        EXPECT_EQ(240, out.xDpi);
        EXPECT_EQ(c.w, bm.width);
        bitmapFree(&out);
        bitmapFree(&bm);
    }
}

TEST(ResizeToFit, BilevelWidensUnlessNearest) {
    const struct { ResizeMode mode; uint16_t expect; } cases[] = {{kResizeBilinear, kPixGrey}, {kResizeNearest, kPixBilevel}};
    // Bilinear averaging makes greys that one bit cannot hold, so the type widens, while nearest
    // only picks existing pixels and can keep it.
    for (const auto& c : cases) {
        BitmapRecord bm = fixtures::patterned(kPixBilevel, 64, 32);
        ASSERT_EQ(kImageOk, transformResizeToFit(&bm, nullptr, 16, 16, kFitKeepAspect, c.mode));
        EXPECT_EQ(c.expect, bm.pixelType);
        EXPECT_EQ(16, bm.width);
        EXPECT_EQ(8, bm.height);
        bitmapFree(&bm);
    }
    BitmapRecord pal = fixtures::patterned(kPixPalette, 30, 30);
    ASSERT_EQ(kImageOk, transformResizeToFit(&pal, nullptr, 10, 10, kFitKeepAspect, kResizeLanczos));
    EXPECT_EQ(kPixRgb, pal.pixelType);
    bitmapFree(&pal);
}

TEST(ResizeToFit, FailuresAreReported) {
    BitmapRecord bm = fixtures::patterned(kPixRgb, 20, 10);
    // Without the aspect flag nothing can supply the missing length, so a zero side is refused
    // here though the table above accepts it.
    EXPECT_EQ(kImageBadParameter, transformResizeToFit(&bm, nullptr, 0, 10, 0, kResizeBilinear));
    EXPECT_EQ(kImageBadParameter, transformResizeToFit(&bm, nullptr, 0, -5, kFitKeepAspect, kResizeBilinear));
    EXPECT_EQ(20, bm.width);
    bitmapFree(&bm);
}

}  // namespace
