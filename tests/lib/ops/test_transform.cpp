/*
 * Checks the mirror, rotation and row-on-demand code in the ops library against pixel rules
 * written out independently in the tests. Source pictures are built from fixed patterns, passed
 * through the library either in place (null destination) or into a second record, and then
 * compared pixel by pixel with a fresh or untouched copy. Right-angle turns share one rule
 * checker, while free angles are checked by canvas size, background and drawn rows. Further tests
 * compare on-demand rows with whole turns, library results with ImageMagick, and one thread with
 * four. Tests release their records themselves, and the thread test also resets the library's
 * thread count when it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ops/opcommon.h"
#include "lib/ops/transform.h"
#include "ops_fixtures.h"
#include "pnm_oracle.h"

using fixtures::patterned;
using fixtures::samePixel;
using fixtures::samePixels;

namespace {

// Both the flip test and the tiny-image test loop over this list, so a type added here is covered
// by both.
const uint16_t kAllTypes[] = {kPixBilevel, kPixGrey, kPixPalette, kPixRgb, kPixRgba, kPixBgr,
                              kPixAbgr,    kPixBgra, kPixArgb,    kPixCmyk};

// Mirrors each picture twice in each direction. The first call is checked against the index
// formula and the second must bring the original back, which also hands the vertical half an
// unchanged picture to start from.
TEST(Flip, TwiceRestoresAndMirrorsByRule) {
    // The last rectangle sticks out at the top left: it spans x -4 to 3 and y -1 to 2, so its
    // overlap with the picture is 4 wide and 3 high, starting at 0,0.
    const ImageRect rects[] = {{0, 0, 0, 0}, {3, 2, 9, 5}, {-4, -1, 8, 4}};
    for (uint16_t type : kAllTypes) {
        for (const ImageRect& rc : rects) {
            BitmapRecord orig = patterned(type, 37, 11), bm = patterned(type, 37, 11);
            ImageRect r;
            // The expected mirror axis comes from the clipped rectangle r, while the flip itself
            // is handed the unclipped rc. The two agree only if the flip clips in the same way.
            ASSERT_EQ(kImageOk, bitmapClipRectangle(&bm, &rc, &r));
            ASSERT_EQ(kImageOk, transformFlipHorizontal(&bm, nullptr, &rc));
            for (int32_t y = 0; y < 11; ++y)
                for (int32_t x = 0; x < 37; ++x) {
                    const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                    // Inside the rectangle, column x takes its pixel from 2 * r.x + r.width - 1 -
                    // x. For x 3 and width 9, column 3 reads column 11 and the middle column 7
                    // reads itself; columns outside must stay as they were.
                    ASSERT_TRUE(samePixel(bm, x, y, orig, inside ? 2 * r.x + r.width - 1 - x : x, y))
                        << type << " h " << x << "," << y;
                }
            ASSERT_EQ(kImageOk, transformFlipHorizontal(&bm, nullptr, &rc));
            EXPECT_TRUE(samePixels(bm, orig)) << type;
            ASSERT_EQ(kImageOk, transformFlipVertical(&bm, nullptr, &rc));
            for (int32_t y = 0; y < 11; ++y)
                for (int32_t x = 0; x < 37; ++x) {
                    const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                    ASSERT_TRUE(samePixel(bm, x, y, orig, x, inside ? 2 * r.y + r.height - 1 - y : y))
                        << type << " v " << x << "," << y;
                }
            ASSERT_EQ(kImageOk, transformFlipVertical(&bm, nullptr, &rc));
            EXPECT_TRUE(samePixels(bm, orig)) << type;
            bitmapFree(&bm);
            bitmapFree(&orig);
        }
    }
}

// Covers rectangles where a mirror has nothing to move, rectangles that miss the picture, and
// flips that write to a separate record.
TEST(Flip, ThinRectanglesDestinationAndOutside) {
    for (uint16_t type : {kPixBilevel, kPixRgb}) {
        BitmapRecord orig = patterned(type, 20, 9), bm = patterned(type, 20, 9);
        // A one-pixel-wide column mirrored left to right, and a one-pixel-high row mirrored top to
        // bottom, map onto themselves, so the picture must not change. The third rectangle starts
        // at x 25, past the 20-pixel width.
        const ImageRect column{5, 0, 1, 9}, row{0, 4, 20, 1}, outside{25, 0, 5, 5};
        ASSERT_EQ(kImageOk, transformFlipHorizontal(&bm, nullptr, &column));
        ASSERT_EQ(kImageOk, transformFlipVertical(&bm, nullptr, &row));
        EXPECT_TRUE(samePixels(bm, orig));
        BitmapRecord dst;
        // A recognisable fill byte makes writes to the record visible: a rejected call has to
        // leave the destination exactly as it found it.
        std::memset(&dst, 0x5A, sizeof dst);
        const BitmapRecord untouched = dst;
        EXPECT_EQ(kImageBadParameter, transformFlipHorizontal(&bm, &dst, &outside));
        EXPECT_EQ(kImageBadParameter, transformFlipVertical(&bm, &dst, &outside));
        EXPECT_EQ(0, std::memcmp(&dst, &untouched, sizeof dst));
        // Into a destination: source unchanged, attributes travel.
        bm.xDpi = 300;
        bm.flags = kBitmapBottomUp;
        std::memset(&dst, 0, sizeof dst);
        ASSERT_EQ(kImageOk, transformFlipVertical(&bm, &dst, nullptr));
        EXPECT_TRUE(samePixels(bm, orig));
        EXPECT_EQ(300, dst.xDpi);
        EXPECT_EQ(kBitmapBottomUp, dst.flags);
        // With 9 rows, result row 0 comes from source row 9 - 1 - 0 = 8.
        EXPECT_TRUE(samePixel(dst, 3, 0, orig, 3, 8));
        bitmapFree(&dst);
        bitmapFree(&bm);
        bitmapFree(&orig);
    }
}

// The exact pixel rules of the three right-angle turns.
bool matchesTurn(const BitmapRecord& out, const BitmapRecord& src, int angle) {
    // Walks the result and works back to the source pixel for each position, so gaps and
    // duplicates in the result both show up. For a 3 x 2 source turned by 90 the result is 2 x 3,
    // and its pixel 0,0 must equal source pixel 0,1.
    const int32_t W = src.width, H = src.height;
    // Callers must reduce the angle to 90, -90 or 180 first. Other values, such as 270, would be
    // judged by the half-turn rule.
    const bool quarter = angle == 90 || angle == -90;
    if (out.width != (quarter ? H : W) || out.height != (quarter ? W : H)) return false;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t sx, sy;
            if (angle == 90) sx = y, sy = H - 1 - x;
            else if (angle == -90) sx = W - 1 - y, sy = x;
            else sx = W - 1 - x, sy = H - 1 - y;
            if (!samePixel(out, x, y, src, sx, sy)) return false;
        }
    return true;
}

TEST(Rotate, RightAnglesFollowThePixelRuleOnEveryPath) {
    struct Case { uint16_t type; int32_t w, h; int align; };
    // Bilevel widths cover the 32-bit block paths (align 4), the half turn by
    // bytes (width % 16 == 0) and the general paths (align 1).
    const Case cases[] = {{kPixBilevel, 33, 70, 4}, {kPixBilevel, 64, 31, 4}, {kPixBilevel, 48, 5, 4},
                          {kPixBilevel, 33, 7, 1},  {kPixGrey, 13, 7, 4},     {kPixPalette, 5, 9, 1},
                          {kPixRgb, 3, 2, 4},       {kPixBgra, 17, 6, 4},     {kPixArgb, 6, 17, 1},
                          // In place these go by strips of rows and bands of result rows, on threads.
                          {kPixGrey, 129, 65, 1},   {kPixRgb, 300, 250, 4},   {kPixCmyk, 70, 1100, 1}};
    // Pairs the angle passed in with the equivalent that matchesTurn understands: -270 is the same
    // turn as 90, 270 the same as -90, and both signs of 180 give one half turn.
    const struct { int angle, rule; } turns[] = {{90, 90}, {-270, 90}, {-90, -90}, {270, -90}, {180, 180}, {-180, 180}};
    for (const Case& c : cases) {
        for (const auto& t : turns) {
            BitmapRecord src = patterned(c.type, c.w, c.h, c.align), dst;
            // Unequal resolutions make a swap of the two axes detectable. After a quarter turn the
            // horizontal value must be 200, after a half turn it stays 100.
            src.xDpi = 100;
            src.yDpi = 200;
            std::memset(&dst, 0, sizeof dst);
            ASSERT_EQ(kImageOk, transformRotate(&src, &dst, t.angle, nullptr, nullptr, nullptr));
            EXPECT_TRUE(matchesTurn(dst, src, t.rule)) << c.type << " " << c.w << "x" << c.h << " @" << t.angle;
            EXPECT_EQ(t.rule == 180 ? 100 : 200, dst.xDpi);
            // Without a destination the source itself is turned, the same pixels.
            ASSERT_EQ(kImageOk, transformRotate(&src, nullptr, t.angle, nullptr, nullptr, nullptr));
            EXPECT_TRUE(samePixels(src, dst)) << c.type << " " << c.w << "x" << c.h << " @" << t.angle << " in place";
            EXPECT_EQ(dst.xDpi, src.xDpi);
            EXPECT_EQ(dst.yDpi, src.yDpi);
            bitmapFree(&dst);
            bitmapFree(&src);
        }
    }
}

// Degenerate sizes through every path (the sanitizer run checks the memory).
TEST(Rotate, TinyImagesEveryPath) {
    const int32_t sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {33, 1}, {1, 40}};
    for (uint16_t type : kAllTypes)
        for (const auto& sz : sizes)
            for (int angle : {90, -90, 180, 17, -133, 360}) {
                BitmapRecord src = patterned(type, sz[0], sz[1]), dst;
                std::memset(&dst, 0, sizeof dst);
                // Four bytes are enough background for the widest pixel in the type list, so one
                // array serves for all of them.
                const uint8_t bg[4] = {255, 255, 255, 255};
                ASSERT_EQ(kImageOk, transformRotate(&src, &dst, angle, bg, nullptr, nullptr));
                // The exact rule applies just to the quarter turns here. For the remaining angles
                // the test asks for success and leaves wrong memory access to the sanitizer.
                if (angle == 90 || angle == -90) {
                    EXPECT_TRUE(matchesTurn(dst, src, angle));
                }
                bitmapFree(&dst);
                ASSERT_EQ(kImageOk, transformFlipHorizontal(&src, nullptr, nullptr));
                ASSERT_EQ(kImageOk, transformFlipVertical(&src, nullptr, nullptr));
                bitmapFree(&src);
            }
}

// Multiples of 360 must work both in place and as a copy. The quarter-turn checks that follow
// cover a known corner pixel and the effect of the bottom-up flag.
TEST(Rotate, WholeTurnsCopyAndBottomUpSwapsQuarterTurns) {
    BitmapRecord src = patterned(kPixRgb, 3, 2), copy;
    for (int angle : {0, 360, -720}) {
        ASSERT_EQ(kImageOk, transformRotate(&src, nullptr, angle, nullptr, nullptr, nullptr));
        std::memset(&copy, 0, sizeof copy);
        ASSERT_EQ(kImageOk, transformRotate(&src, &copy, angle, nullptr, nullptr, nullptr));
        EXPECT_TRUE(samePixels(copy, src));
        bitmapFree(&copy);
    }
    // 3 x 2 clockwise: bottom-left becomes top-left.
    BitmapRecord turned;
    std::memset(&turned, 0, sizeof turned);
    ASSERT_EQ(kImageOk, transformRotate(&src, &turned, 90, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, turned.width);
    EXPECT_EQ(3, turned.height);
    EXPECT_TRUE(samePixel(turned, 0, 0, src, 0, 1));
    bitmapFree(&turned);
    // In a bottom-up picture the stored rows run the other way up, so a clockwise turn as seen on
    // screen is a counter-clockwise turn of the stored rows. That is why the result is matched
    // against the rule for -90.
    src.flags = kBitmapBottomUp;
    // src is about to be turned in place, so a second copy of the same pattern is kept for
    // comparison.
    BitmapRecord orig = patterned(kPixRgb, 3, 2);
    ASSERT_EQ(kImageOk, transformRotate(&src, nullptr, 90, nullptr, nullptr, nullptr));
    EXPECT_TRUE(matchesTurn(src, orig, -90));
    EXPECT_EQ(kBitmapBottomUp, src.flags);
    bitmapFree(&src);
    bitmapFree(&orig);
}

TEST(Rotate, DeepPixelsMoveWhole) {
    // Eight-byte pixels, in tiles that end short.
    BitmapRecord wide;
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&wide, kPixRgba, 1, 37, 21, 16));
    // A row holds 37 pixels of 8 bytes. The byte values depend on both row and position and wrap
    // at 256, so pixels that are split or misplaced are likely to differ from their neighbours.
    for (int32_t y = 0; y < 21; ++y)
        for (int i = 0; i < 37 * 8; ++i) bitmapRow(&wide, y)[i] = uint8_t(y * 29 + i * 5);
    for (int angle : {90, -90, 180}) {
        BitmapRecord dst{};
        ASSERT_EQ(kImageOk, transformRotate(&wide, &dst, angle, nullptr, nullptr, nullptr));
        EXPECT_TRUE(matchesTurn(dst, wide, angle)) << angle;
        bitmapFree(&dst);
    }
    bitmapFree(&wide);
    BitmapRecord src;
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&src, kPixRgb, 4, 5, 3, 16));
    for (int32_t y = 0; y < 3; ++y)
        for (int i = 0; i < 30; ++i) bitmapRow(&src, y)[i] = uint8_t(y * 31 + i);
    for (int angle : {90, 180}) {
        BitmapRecord dst;
        std::memset(&dst, 0, sizeof dst);
        ASSERT_EQ(kImageOk, transformRotate(&src, &dst, angle, nullptr, nullptr, nullptr));
        EXPECT_EQ(16, dst.bitsPerComponent);
        // Three 16-bit samples make 6 bytes a pixel. The depth fields are checked along with the
        // pixels because later row arithmetic depends on them.
        EXPECT_EQ(6, dst.bytesPerPixel);
        EXPECT_TRUE(matchesTurn(dst, src, angle));
        bitmapFree(&dst);
        // The in-place turn works on a duplicate, which keeps src intact for the next angle and
        // for the comparison.
        ASSERT_EQ(kImageOk, bitmapDuplicate(&src, &dst));
        ASSERT_EQ(kImageOk, transformRotate(&dst, nullptr, angle, nullptr, nullptr, nullptr));
        EXPECT_EQ(16, dst.bitsPerComponent);
        EXPECT_EQ(6, dst.bytesPerPixel);
        EXPECT_TRUE(matchesTurn(dst, src, angle)) << angle << " in place";
        bitmapFree(&dst);
    }
    // Free angle: the canvas keeps six bytes a pixel and the four-byte
    // background is widened to 16-bit samples.
    const uint8_t bg[4] = {0x12, 0x34, 0x56, 0};
    ASSERT_EQ(kImageOk, transformRotate(&src, nullptr, 30, bg, nullptr, nullptr));
    EXPECT_EQ(6, src.bytesPerPixel);
    // Each background byte is repeated in both halves of its sample: 0x12 becomes 0x1212, which is
    // 0x12 * 257. The fourth background byte has no place in a three-sample pixel.
    const uint16_t expect[3] = {0x1212, 0x3434, 0x5656};
    // The first pixel of the last row lies outside the turned picture, so it must still hold the
    // background.
    EXPECT_EQ(0, std::memcmp(bitmapRow(&src, src.height - 1), expect, 6));
    bitmapFree(&src);
}

// Rows made on demand are the stored rows of the whole turn or mirror in
// place of the picture, padding included, and its record's fields are the
// turned record's: every type, deep pixels, both row orders, both bilevel
// layouts, strips that end short, rows asked for out of order.
TEST(TurnedRows, MatchTheWholeTurnRowForRow) {
    struct Case { uint16_t type; int32_t w, h; int align; int bits; };
    const Case cases[] = {{kPixBilevel, 33, 70, 4, 8}, {kPixBilevel, 64, 31, 4, 8}, {kPixBilevel, 37, 9, 1, 8},
                          {kPixGrey, 13, 150, 4, 8},   {kPixPalette, 70, 9, 1, 8},  {kPixRgb, 300, 250, 4, 8},
                          {kPixRgba, 17, 66, 4, 8},    {kPixCmyk, 70, 131, 1, 8},   {kPixRgb, 9, 70, 4, 16},
                          {kPixGrey, 65, 5, 1, 16},
                          // Several strips of result rows and several bands of source rows.
                          {kPixRgb, 520, 300, 1, 8},   {kPixRgba, 270, 530, 4, 16}};
    const TurnKind kinds[] = {kTurnClockwise, kTurnHalf, kTurnCounterClockwise, kTurnMirrorLeftRight,
                              kTurnMirrorTopBottom};
    for (const Case& c : cases)
        for (int16_t flags : {int16_t(0), int16_t(kBitmapBottomUp)})
            for (TurnKind kind : kinds) {
                BitmapRecord src{};
                if (c.bits > 8) {
                    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&src, c.type, c.align, c.w, c.h, c.bits));
                    for (int32_t y = 0; y < c.h; ++y)
                        for (int32_t i = 0; i < c.w * src.bytesPerPixel; ++i) bitmapRow(&src, y)[i] = uint8_t(y * 31 + i * 7);
                } else {
                    src = patterned(c.type, c.w, c.h, c.align);
                }
                src.flags = flags;
                src.xDpi = 100;
                src.yDpi = 200;
                // Palette pictures get a real index and the others -1, so the later field
                // comparison shows whether the value is carried into the layout.
                src.transparentIndex = c.type == kPixPalette ? 3 : -1;
                BitmapRecord whole{};
                ASSERT_EQ(kImageOk, bitmapDuplicate(&src, &whole));
                // The whole-picture result is the reference. The three rotation kinds are cast
                // directly to an angle, so their enum values must remain angles that
                // transformRotate accepts; the two mirrors have to be handled before that cast.
                if (kind == kTurnMirrorLeftRight)
                    ASSERT_EQ(kImageOk, transformFlipHorizontal(&whole, nullptr, nullptr));
                else if (kind == kTurnMirrorTopBottom)
                    ASSERT_EQ(kImageOk, transformFlipVertical(&whole, nullptr, nullptr));
                else
                    ASSERT_EQ(kImageOk, transformRotate(&whole, nullptr, int32_t(kind), nullptr, nullptr, nullptr));
                // The record starts uninitialised, so turnedRowsOpen has to set the fields that
                // are read below. Its pixel pointer must be null, since it describes rows that are
                // made later on request.
                BitmapRecord layout;
                TurnedRows* rows = turnedRowsOpen(&src, kind, &layout);
                ASSERT_NE(nullptr, rows);
                const std::string what = std::to_string(c.type) + " " + std::to_string(c.w) + "x" +
                                         std::to_string(c.h) + " flags " + std::to_string(flags) + " turn " +
                                         std::to_string(int(kind));
                EXPECT_EQ(nullptr, layout.pixels) << what;
                // One braced list of member pointers must have a single type, which is why the
                // fields are compared in groups.
                for (auto field : {&BitmapRecord::width, &BitmapRecord::height, &BitmapRecord::bytesPerLine,
                                   &BitmapRecord::xDpi, &BitmapRecord::yDpi})
                    EXPECT_EQ(whole.*field, layout.*field) << what;
                for (auto field : {&BitmapRecord::pixelType, &BitmapRecord::bytesPerPixel,
                                   &BitmapRecord::bitsPerComponent, &BitmapRecord::components})
                    EXPECT_EQ(whole.*field, layout.*field) << what;
                EXPECT_EQ(whole.flags, layout.flags) << what;
                EXPECT_EQ(whole.rowAlignment, layout.rowAlignment) << what;
                EXPECT_EQ(whole.colorsUsed, layout.colorsUsed) << what;
                EXPECT_EQ(whole.transparentIndex, layout.transparentIndex) << what;
                ASSERT_EQ(whole.palette != nullptr, layout.palette != nullptr) << what;
                if (whole.palette) {
                    EXPECT_EQ(0, std::memcmp(whole.palette, layout.palette, kPaletteBytes)) << what;
                }
                // The pixels of each row, the padding of rebuilt rows too
                // (an in-place turn keeps the source's padding, never read).
                const bool rebuilt = c.type == kPixBilevel || layout.width != src.width;
                // Bilevel rows round up to whole bytes, so a width of 33 uses (33 + 7) / 8 = 5
                // bytes. Other types use width times bytes per pixel.
                const size_t used = size_t(c.type == kPixBilevel ? (layout.width + 7) / 8
                                                                 : layout.width * bitmapPixelBytes(&layout));
                const size_t compared = rebuilt ? size_t(layout.bytesPerLine) : used;
                // Room for two rows, because the second pass asks for two at a time and finds the
                // second one bytesPerLine further on.
                std::vector<uint8_t> row(size_t(layout.bytesPerLine) * 2);
                // Backwards, then two at once from the start: strips are made again as asked.
                for (int32_t y = layout.height - 1; y >= 0; --y) {
                    ASSERT_EQ(kImageOk, turnedRowsFill(row.data(), y, 1, rows));
                    ASSERT_EQ(0, std::memcmp(row.data(), bitmapRow(&whole, y), compared)) << what << " row " << y;
                }
                // With an odd height the last row has no partner and is left out of this pass; the
                // backward pass has already compared it.
                for (int32_t y = 0; y + 1 < layout.height; y += 2) {
                    ASSERT_EQ(kImageOk, turnedRowsFill(row.data(), y, 2, rows));
                    ASSERT_EQ(0, std::memcmp(row.data(), bitmapRow(&whole, y), compared)) << what << " row " << y;
                    ASSERT_EQ(0, std::memcmp(row.data() + layout.bytesPerLine, bitmapRow(&whole, y + 1), compared))
                        << what << " row " << y + 1;
                }
                // Valid rows end at height - 1, so asking for the row just past the end must be
                // refused.
                EXPECT_EQ(kImageBadParameter, turnedRowsFill(row.data(), layout.height, 1, rows));
                // The row maker is closed before the source and layout are freed, so it never
                // outlives the picture it was opened on.
                turnedRowsClose(rows);
                bitmapFree(&layout);
                bitmapFree(&whole);
                bitmapFree(&src);
            }
}

TEST(Rotate, FreeAngleCanvasSizesAndBackground) {
    BitmapRecord src = patterned(kPixRgba, 100, 100);
    const uint8_t bg[4] = {1, 2, 3, 4};
    BitmapRecord dst;
    std::memset(&dst, 0, sizeof dst);
    ASSERT_EQ(kImageOk, transformRotate(&src, &dst, 45, bg, nullptr, nullptr));
    // A 100-pixel square has a diagonal of about 141.4 pixels, which gives a canvas of 141 each
    // way.
    EXPECT_EQ(141, dst.width);
    EXPECT_EQ(141, dst.height);
    // The last canvas row is never drawn at this size and angle, so all 141 pixels must be
    // background.
    for (int32_t x = 0; x < 141; ++x) ASSERT_EQ(0, std::memcmp(bitmapRow(&dst, 140) + 4 * x, bg, 4));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&dst, 0), bg, 4));  // corner
    // The centre pixel comes from the source's centre.
    bool nearCentre = false;
    // Pixel 70,70 is the middle of a 141-pixel canvas. The match may be any of the nine source
    // pixels around 50,50, so the check does not depend on how the mapping rounds.
    for (int32_t y = 49; y <= 51; ++y)
        for (int32_t x = 49; x <= 51; ++x) nearCentre |= samePixel(dst, 70, 70, src, x, y);
    EXPECT_TRUE(nearCentre);
    bitmapFree(&dst);
    // No background: zero corners; 450 is not a quarter turn but a canvas H x W.
    BitmapRecord wide = patterned(kPixRgb, 40, 10);
    std::memset(&dst, 0, sizeof dst);
    // 450 is 360 + 90, so the canvas has the size of a quarter turn, 10 x 40. Only the size is
    // checked here, not the pixels.
    ASSERT_EQ(kImageOk, transformRotate(&wide, &dst, 450, nullptr, nullptr, nullptr));
    EXPECT_EQ(10, dst.width);
    EXPECT_EQ(40, dst.height);
    bitmapFree(&dst);
    std::memset(&dst, 0, sizeof dst);
    ASSERT_EQ(kImageOk, transformRotate(&wide, &dst, 17, nullptr, nullptr, nullptr));
    const uint8_t zero[3] = {0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bitmapRow(&dst, 0), zero, 3));
    bitmapFree(&dst);
    // Bilevel with a white background keeps source bits, black ones included.
    BitmapRecord bits = patterned(kPixBilevel, 30, 20);
    const uint8_t white[1] = {0xFF};
    ASSERT_EQ(kImageOk, transformRotate(&bits, nullptr, 10, white, nullptr, nullptr));
    // The top left bit lies outside the turned picture, so it has to come from the white
    // background and read as 1.
    EXPECT_EQ(1, bitRowGet(bitmapRow(&bits, 0), 0));
    bitmapFree(&bits);
    bitmapFree(&wide);
    bitmapFree(&src);
}

// Canvas sizes and the rows the span loop never reaches (computed apart
// from the library, from the corner mapping).
TEST(Rotate, FreeAngleCanvasRows) {
    // cw and ch are the expected canvas size, and lastDrawn is the lowest row that still receives
    // source pixels. For 100 x 100 at 45 degrees the canvas has rows 0 to 140 but drawing ends at
    // 139.
    const struct { int32_t w, h, angle, cw, ch, lastDrawn; } cases[] = {
        {100, 100, 45, 141, 141, 139}, {60, 40, 30, 72, 64, 62},   {50, 20, 10, 53, 28, 26},
        {30, 70, -25, 56, 76, 73},     {80, 50, 123, 85, 94, 91}, {99, 99, 47, 140, 140, 137},
    };
    const uint8_t bg[1] = {0x11};
    for (const auto& c : cases) {
        // A flat 0x80 source on a 0x11 background lets the test count drawn pixels by value alone.
        BitmapRecord bm = fixtures::filledGrey(c.w, c.h, 0x80);
        ASSERT_EQ(kImageOk, transformRotate(&bm, nullptr, c.angle, bg, nullptr, nullptr));
        EXPECT_EQ(c.cw, bm.width) << c.angle;
        // The height is asserted, not merely expected, because the row checks below make sense
        // only on a canvas of the right height.
        ASSERT_EQ(c.ch, bm.height) << c.angle;
        for (int32_t y = 0; y < bm.height; ++y) {
            int drawn = 0;
            for (int32_t x = 0; x < bm.width; ++x) drawn += bitmapRow(&bm, y)[x] == 0x80;
            if (y > c.lastDrawn) {
                EXPECT_EQ(0, drawn) << c.angle << " row " << y;
            } else if (y == c.lastDrawn) {
                EXPECT_GT(drawn, 0) << c.angle;
            }
        }
        bitmapFree(&bm);
    }
}

TEST(Rotate, ScanlineSpan) {
    const QuadPoint square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const QuadPoint diamond[4] = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
    double a, b;
    quadScanlineSpan(4, square, &a, &b);
    EXPECT_DOUBLE_EQ(0, a);
    EXPECT_DOUBLE_EQ(10, b);
    // The expected ends are where the edges cross y 4.5, the middle of row 4. There the diamond
    // runs from 0.5 to 9.5, whereas at y 4.0 it would run from 1 to 9.
    quadScanlineSpan(4, diamond, &a, &b);
    EXPECT_DOUBLE_EQ(0.5, a);
    EXPECT_DOUBLE_EQ(9.5, b);
    // A row that misses the shape gives a start greater than its end, so a loop from one to the
    // other does nothing.
    quadScanlineSpan(50, diamond, &a, &b);  // misses: an empty span
    EXPECT_GT(a, b);
}

// Stopping through the callback still returns success with the turned size; rows not reached stay
// zero.
TEST(Rotate, ProgressStopLeavesRowsZero) {
    BitmapRecord src = patterned(kPixRgb, 8, 6);
    for (int32_t y = 0; y < 6; ++y) std::memset(bitmapRow(&src, y), 0xFF, 24);
    int calls = 0;
    // The callback captures nothing, so its counter travels through the user pointer. It asks to
    // stop when the row total is 8, the height of the turned 8 x 6 picture; a total of 6 would not
    // stop it and the call count would differ.
    auto stop = [](int32_t, int32_t rows, void* user) -> int32_t {
        ++*static_cast<int*>(user);
        return rows == 8;
    };
    // Small enough to run on one thread: only the first row is turned.
    ASSERT_EQ(kImageOk, transformRotate(&src, nullptr, 90, nullptr, stop, &calls));
    EXPECT_EQ(1, calls);
    ASSERT_EQ(8, src.height);
    for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(y == 0 ? 0xFF : 0, bitmapRow(&src, y)[0]) << y;
    bitmapFree(&src);
}

TEST(TransformOracle, FlipsAndQuarterTurnsMatchImageMagick) {
    if (!oracle::toolExists("convert")) GTEST_SKIP() << "ImageMagick convert missing";
    for (uint16_t type : {kPixGrey, kPixRgb}) {
        BitmapRecord src = patterned(type, 23, 13);
        const int channels = type == kPixRgb ? 3 : 1;
        const std::string in = oracle::tempPath("in.pnm"), out = oracle::tempPath("out.pnm");
        ASSERT_TRUE(oracle::writePnm(in, oracle::fromBitmapRgb(src, channels)));
        // op 0 is the left-right mirror and op 1 the top-bottom mirror; other values are passed on
        // as angles. ImageMagick calls the left-right mirror -flop and also turns clockwise for
        // positive angles.
        const struct { const char* opt; const char* arg; int op; } ops[] = {
            {"-flop", nullptr, 0}, {"-flip", nullptr, 1}, {"-rotate", "90", 90}, {"-rotate", "-90", -90}, {"-rotate", "180", 180}};
        for (const auto& o : ops) {
            std::vector<std::string> args = {"convert", in, o.opt};
            if (o.arg) args.push_back(o.arg);
            args.push_back(out);
            ASSERT_TRUE(oracle::run(args));
            oracle::Image expect;
            ASSERT_TRUE(oracle::readPnm(out, &expect));
            BitmapRecord dst;
            std::memset(&dst, 0, sizeof dst);
            const ImageResult r = o.op == 0   ? transformFlipHorizontal(&src, &dst, nullptr)
                                  : o.op == 1 ? transformFlipVertical(&src, &dst, nullptr)
                                              : transformRotate(&src, &dst, o.op, nullptr, nullptr, nullptr);
            ASSERT_EQ(kImageOk, r);
            const oracle::Image got = oracle::fromBitmapRgb(dst, channels);
            EXPECT_EQ(expect.width, got.width) << o.opt;
            EXPECT_TRUE(expect.data == got.data) << o.opt << " " << (o.arg ? o.arg : "");
            bitmapFree(&dst);
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        bitmapFree(&src);
    }
}

}  // namespace


namespace {

// Row loops share out rows differently with more threads; the pixels must
// not change.
TEST(Threads, ResultsDoNotDependOnThreadCount) {
    BitmapRecord src = patterned(kPixRgb, 400, 300);
    // Sets the library-wide thread count, then turns the shared source into a new record that the
    // caller must free. It uses EXPECT_EQ because the ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    auto run = [&](int threads, int angle) {
        librarySetThreads(threads);
        BitmapRecord out;
        std::memset(&out, 0, sizeof out);
        EXPECT_EQ(kImageOk, transformRotate(&src, &out, angle, nullptr, nullptr, nullptr));
        return out;
    };
    for (int angle : {90, 17}) {
        BitmapRecord one = run(1, angle), four = run(4, angle);
        EXPECT_TRUE(samePixels(one, four)) << angle;
        bitmapFree(&one);
        bitmapFree(&four);
    }
    // The count outlives this test, so it is set to 0 again and neither 1 nor 4 stays in force for
    // later tests.
    librarySetThreads(0);
    bitmapFree(&src);
}

}  // namespace
