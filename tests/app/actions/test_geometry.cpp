/*
 * Checks the sizes that resize, crop and canvas resize arrive at, and that the size predicted for
 * a picture is the one the action then produces. Some tests call the pure size functions, which
 * need no pixels; others run apply on a TestImage, whose pixels hold their own coordinates, so one
 * pixel tells where it came from. Prediction works on an ImageInfoRecord alone, so infoOf must
 * describe the same picture as the TestImage beside it, including its resolution. Parameter keys
 * that a case leaves out cause messages on standard error, which the tests capture and drop.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/settings/appsettings.h"
#include "tests/support/private_folders.h"

#include <QColor>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "app/actions/geometryactions.h"
#include "lib/core/load.h"
#include "tests/app/actions/params_of.h"

namespace {
using acttest::Keys;
using acttest::paramsOf;

// Clears the whole record first, so that fields not set here are zero and not leftover memory;
// formatIndex alone gets -1 in place of that zero.
ImageInfoRecord infoOf(int32_t width, int32_t height, int16_t dpi) {
    ImageInfoRecord info;
    std::memset(&info, 0, sizeof(info));
    info.width = width;
    info.height = height;
    info.xDpi = info.yDpi = dpi;
    info.formatIndex = -1;
    return info;
}

// An RGB image whose pixel (x, y) holds x, y and x ^ y.
struct TestImage {
    // Coordinates are stored as bytes and wrap at 256, so a pixel names its place exactly only
    // while x and y are below 256. The default of 96 dpi matches the info record in the prediction
    // test.
    TestImage(int32_t w, int32_t h, int32_t dpi = 96) {
        std::memset(&bm, 0, sizeof(bm));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 1, w, h));
        bm.xDpi = bm.yDpi = dpi;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + 3 * x;
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x ^ y);
            }
    }
    // The actions work on bm in place, so this frees whatever pixels bm holds at the end, whether
    // or not an action replaced them.
    ~TestImage() { bitmapFree(&bm); }
    BitmapRecord bm;
};

// One row of the size table: a picture's size and resolution, the resize keys, and the size
// expected from them. The text in what labels a failure.
struct SizeCase {
    const char* what;
    int32_t width, height, dpi;
    Keys keys;
    int32_t expectW, expectH;
};

// Covers the size rules by example: resize targets first, then crop margins, then canvas targets.
// The numbers pin down rounding as well as the rule itself.
TEST(GeometryActions, ExamplesOfTheSizeRules) {
    // Fit takes the smaller scale, 800/4000, giving 800 x 600; fill takes the larger, 800/3000,
    // giving 1066.67, rounded to 1067. Percent rounds halves up: 500.5 becomes 501. Megapixels
    // rounds down: sqrt(2000000/12000000) * 4000 is 1632.99 and gives 1632. With orientation on, 4
    // x 6 inches turn to 6 x 4 for a landscape picture, 1800 x 1200 at 300 dpi. Ten centimetres at
    // 254 dpi are 10 / 2.54 * 254 = 1000 pixels. A side that would fall below one pixel, such as
    // 50/300, becomes 1.
    const SizeCase cases[] = {
        {"fit", 4000, 3000, 72, {{"mode", 0}, {"unit", 0}, {"width", 800}, {"height", 800}, {"ratio", true}}, 800, 600},
        {"fill", 4000, 3000, 72, {{"mode", 4}, {"unit", 0}, {"width", 800}, {"height", 800}, {"ratio", true}}, 1067,
         800},
        {"longest side, portrait", 3000, 4000, 72, {{"mode", 1}, {"unit", 0}, {"width", 1000}, {"height", 0}}, 750,
         1000},
        {"longest side, landscape", 4000, 3000, 72, {{"mode", 1}, {"unit", 0}, {"width", 1000}, {"height", 0}}, 1000,
         750},
        {"megapixels", 4000, 3000, 72, {{"mode", 3}, {"unit", 0}, {"width", 0}, {"height", 0}, {"sizeM", 2.0}}, 1632,
         1224},
        {"percent", 1001, 999, 72,
         {{"mode", 0}, {"unit", 1}, {"width", 50.0}, {"height", 50.0}, {"ratio", false}}, 501, 500},
        {"inches follow orientation", 6000, 4000, 300,
         {{"mode", 0}, {"unit", 2}, {"width", 4.0}, {"height", 6.0}, {"ratio", false}, {"orientation", true}}, 1800,
         1200},
        {"centimetres", 2000, 1000, 254, {{"mode", 5}, {"unit", 3}, {"width", 10.0}, {"height", 0}}, 1000, 500},
        {"millimetres", 2000, 1000, 254, {{"mode", 5}, {"unit", 4}, {"width", 100.0}, {"height", 0}}, 1000, 500},
        {"unknown resolution counts 72", 1000, 1000, 0, {{"mode", 6}, {"unit", 2}, {"width", 0}, {"height", 2.0}}, 144,
         144},
        // A line scaled into a box stays a line of one pixel, as ImageMagick's -resize 50x40 makes it.
        {"fit a line", 300, 1, 72, {{"mode", 0}, {"unit", 0}, {"width", 50}, {"height", 40}, {"ratio", true}}, 50, 1},
        {"fit a column", 1, 300, 72, {{"mode", 0}, {"unit", 0}, {"width", 40}, {"height", 50}, {"ratio", true}}, 1, 50},
        {"longest side of a line", 300, 1, 72, {{"mode", 1}, {"unit", 0}, {"width", 50}, {"height", 0}}, 50, 1},
        {"width of a line", 300, 1, 72, {{"mode", 5}, {"unit", 0}, {"width", 50}, {"height", 0}}, 50, 1},
        {"height of a column", 1, 300, 72, {{"mode", 6}, {"unit", 0}, {"width", 0}, {"height", 50}}, 1, 50},
        {"megapixels of a line", 100000, 1, 72, {{"mode", 3}, {"unit", 0}, {"width", 0}, {"height", 0}, {"sizeM", 0.001}},
         10000, 1},
    };
    for (const SizeCase& c : cases) {
        const ActionParams p = paramsOf(c.keys);
        // Googletest allows one capture of a stream at a time, so each capture has to be collected
        // before the next turn of the loop starts another.
        testing::internal::CaptureStderr();
        const ActionTargetSize t = computeResizeTarget(c.width, c.height, c.dpi, p);
        testing::internal::GetCapturedStderr();  // keys the case leaves out
        EXPECT_EQ(t.width, c.expectW) << c.what;
        EXPECT_EQ(t.height, c.expectH) << c.what;
    }

    // In method 1 the four values are the top, bottom, left and right margins: 1000 - 30 - 40 =
    // 930 wide and 800 - 10 - 20 = 770 high.
    const ActionParams margins =
        paramsOf({{"method", 1}, {"value_1", 10}, {"value_2", 20}, {"value_3", 30}, {"value_4", 40}});
    TestImage image(1000, 800);
    testing::internal::CaptureStderr();  // the keys each case leaves out
    ASSERT_TRUE(ProcessConvertCrop().apply(QString(), &image.bm, margins, nullptr));
    EXPECT_EQ(image.bm.width, 930);
    EXPECT_EQ(image.bm.height, 770);
    EXPECT_EQ(bitmapRow(&image.bm, 0)[0], 30);  // the rectangle starts at x 30, y 10
    EXPECT_EQ(bitmapRow(&image.bm, 0)[1], 10);

    // With relative set, width and height are added to the picture's size: 100 + 20 by 50 + 10.
    const ActionParams relative =
        paramsOf({{"mode", 0}, {"unit", 0}, {"width", 20}, {"height", 10}, {"relative", true}});
    const ActionTargetSize grown = computeCanvasTarget(100, 50, 72, relative);
    EXPECT_EQ(grown.width, 120);
    EXPECT_EQ(grown.height, 60);
    // Mode 2 makes a square of the shorter side, 480. No width or height is given, and relative
    // adds nothing.
    const ActionTargetSize square = computeCanvasTarget(640, 480, 72, paramsOf({{"mode", 2}, {"relative", true}}));
    EXPECT_EQ(square.width, 480);
    EXPECT_EQ(square.height, 480);
    testing::internal::GetCapturedStderr();
}

// The picture already has the target size, so the resize has nothing to do. That must count as
// success, not as a failure, and must not touch the pixels.
TEST(GeometryActions, EnlargeRuleLeavesTheImageAndReportsSuccess) {
    const ActionParams p = paramsOf({{"mode", 0},
                                     {"unit", 0},
                                     {"width", 40},
                                     {"height", 30},
                                     {"ratio", true},
                                     {"orientation", false},
                                     {"enlarge", 1},
                                     {"resample", 7},
                                     {"gamma_correct", false}});
    TestImage image(40, 30);
    // The address is kept, not a copy of the pixels: if it is unchanged after both runs, the
    // bitmap was not given a new buffer.
    const uint8_t* before = image.bm.pixels;
    // The size trace is a diagnostic: standard output, in debug mode only.
    QTemporaryDir root;
    startWithPrivateFolders(root.path());
    setDebugLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ProcessConvertResize().apply(QString(), &image.bm, p, nullptr));
    // The whole output is compared, including the space before the line end, so any extra line on
    // standard output fails too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "==> 40 30 \n");
    // Back to level 0 both for the silent run below and for tests that run later in the same
    // process.
    setDebugLevel(0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ProcessConvertResize().apply(QString(), &image.bm, p, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(image.bm.pixels, before);
    ImageInfoRecord info = infoOf(40, 30, 72);
    // Prediction has to follow the same enlarge rule and leave 40 x 30 as it is.
    ProcessConvertResize().predictSize(&info, p);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
}

// Every case: the predicted size equals the size apply leaves, and a refused
// or failed action leaves the image as it was.
TEST(GeometryActions, PredictionMatchesTheAppliedResult) {
    // One object of each action serves all its cases. The table keeps plain pointers to them, so
    // they have to be declared before it and live as long.
    const ProcessConvertResize resize;
    const ProcessConvertCrop crop;
    const ProcessConvertCanvasResize canvas;
    // The action is held through its base class, so one loop can call predictSize and apply on all
    // three kinds.
    struct Case {
        const char* what;
        const ProcessBase* action;
        Keys keys;
        bool succeeds;
    };
    // The cases that must fail sit at the limits: crop x 70 lies beyond the 64 columns, margins of
    // 30 + 30 exceed the 48 rows, and 64 - 64 leaves a canvas of no width. Others aim at the
    // arithmetic: 64 * 1e308 overflows a double, and INT32_MAX + 64 overflows 32 bits. The
    // INT32_MIN margins, by contrast, must be accepted, and with the same size from both sides.
    const Case cases[] = {
        {"resize fit", &resize, {{"mode", 0}, {"width", 32}, {"height", 32}, {"ratio", true}, {"resample", 1}}, true},
        {"resize fill", &resize, {{"mode", 4}, {"width", 32}, {"height", 32}, {"ratio", true}, {"resample", 7}}, true},
        {"resize shortest", &resize, {{"mode", 2}, {"width", 20}}, true},
        {"resize megapixels", &resize, {{"mode", 3}, {"sizeM", 0.002}}, true},
        {"resize height", &resize, {{"mode", 6}, {"unit", 1}, {"height", 150.0}, {"resample", 3}}, true},
        {"resize inches", &resize, {{"mode", 0}, {"unit", 2}, {"width", 0.5}, {"height", 0.25}}, true},
        {"resize in linear light", &resize, {{"mode", 5}, {"width", 30}, {"gamma_correct", true}, {"resample", 7}},
         true},
        {"enlarge only, reducing", &resize, {{"mode", 5}, {"width", 30}, {"enlarge", 2}}, true},
        {"no parameters", &resize, {}, false},
        {"negative width", &resize, {{"mode", 5}, {"width", -5}}, false},
        {"zero percent", &resize, {{"mode", 0}, {"unit", 1}, {"width", 0.0}, {"height", 0.0}}, false},
        {"negative percent", &resize, {{"mode", 0}, {"unit", 1}, {"width", -50.0}, {"height", -50.0}}, false},
        {"negative megapixels", &resize, {{"mode", 3}, {"sizeM", -1.0}}, false},
        {"beyond the side cap", &resize, {{"mode", 0}, {"unit", 1}, {"width", 1e9}, {"height", 1e9}}, false},
        {"infinite percent", &resize, {{"mode", 5}, {"unit", 1}, {"width", 1e308}}, false},
        {"crop inside", &crop, {{"method", 0}, {"value_1", 4}, {"value_2", 6}, {"value_3", 20}, {"value_4", 10}}, true},
        {"crop past the edge", &crop,
         {{"method", 0}, {"value_1", 50}, {"value_2", 40}, {"value_3", 100}, {"value_4", 100}}, true},
        {"crop margins", &crop, {{"method", 2}, {"value_1", 1}, {"value_2", 2}, {"value_3", 3}, {"value_4", 4}}, true},
        {"crop outside", &crop,
         {{"method", 0}, {"value_1", 70}, {"value_2", 0}, {"value_3", 10}, {"value_4", 10}}, false},
        {"crop margins eat all", &crop,
         {{"method", 1}, {"value_1", 30}, {"value_2", 30}, {"value_3", 0}, {"value_4", 0}}, false},
        {"crop hostile margins", &crop,
         {{"method", 1}, {"value_1", INT32_MIN}, {"value_2", 0}, {"value_3", INT32_MIN}, {"value_4", 0}}, true},
        {"canvas pixels", &canvas, {{"mode", 0}, {"width", 80}, {"height", 20}, {"position", 4}}, true},
        {"canvas percent relative", &canvas,
         {{"mode", 0}, {"unit", 1}, {"width2", 50.0}, {"height2", 25.0}, {"relative", true}}, true},
        {"canvas square", &canvas, {{"mode", 1}}, true},
        {"canvas negative", &canvas, {{"mode", 0}, {"width", -10}, {"height", 20}}, false},
        {"canvas shrinking to nothing", &canvas,
         {{"mode", 0}, {"width", -64}, {"height", 0}, {"relative", true}}, false},
        {"canvas beyond the cap", &canvas,
         {{"mode", 0}, {"width", INT32_MAX}, {"height", INT32_MAX}, {"relative", true}}, false},
    };
    for (const Case& c : cases) {
        const ActionParams p = paramsOf(c.keys);
        TestImage image(64, 48);
        // Size and dpi must equal those of the image above, or the case in inches would differ:
        // 0.5 inch at 96 dpi is 48 pixels.
        ImageInfoRecord info = infoOf(64, 48, 96);
        testing::internal::CaptureStderr();
        c.action->predictSize(&info, p);
        // Taken before apply, since a successful action may replace the buffer.
        const uint8_t* before = image.bm.pixels;
        const bool ok = c.action->apply(QString(), &image.bm, p, nullptr).ok;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.succeeds) << c.what;
        // Checked for refused cases as well: there the image is still 64 x 48, so the prediction
        // must have left the record at 64 x 48 too.
        EXPECT_EQ(info.width, image.bm.width) << c.what;
        EXPECT_EQ(info.height, image.bm.height) << c.what;
        if (!c.succeeds) {
            // The same address shows that a refused action did not swap the buffer; after a
            // success a new one is allowed, so this is not checked then.
            EXPECT_EQ(image.bm.pixels, before) << c.what;
            EXPECT_EQ(image.bm.width, 64) << c.what;
        }
    }
}

TEST(GeometryActions, CanvasFillsFromAnImageCorner) {
    TestImage image(4, 3);
    // Only the flag changes; the stored rows stay where they are. Display row 0 is therefore
    // stored row 2, and its green value, which holds y, reads 2.
    image.bm.flags = kBitmapBottomUp;  // display row 0 is the last stored row
    uint8_t rgba[4];
    ASSERT_EQ(readBitmapPixel(&image.bm, 0, 0, rgba), kImageOk);
    EXPECT_EQ(rgba[1], 2);
    // Columns run from 0 to 3, so x 4 is the first one outside and must be reported, not read.
    EXPECT_EQ(readBitmapPixel(&image.bm, 4, 0, rgba), kImageBadParameter);

    // Bottom-right in display terms is stored row 0, column 3: (3, 0, 3).
    const ActionParams p = paramsOf({{"mode", 0}, {"unit", 0}, {"width", 2}, {"height", 2}, {"relative", true},
                                     {"position", 0}, {"colorFlag", 1}, {"colorAt", 3}});
    testing::internal::CaptureStderr();  // "color" and "alpha" are not read here
    // Relative adds 2 to each side of the 4 x 3 picture, which makes 6 x 5. Corner 3 supplies the
    // fill colour, with blue 3 ^ 0 = 3.
    ASSERT_TRUE(ProcessConvertCanvasResize().apply(QString(), &image.bm, p, nullptr));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(image.bm.width, 6);
    ASSERT_EQ(image.bm.height, 5);
    uint8_t corner[4];
    // Position 0 leaves the bottom-right of the new canvas to the fill, so (5, 4) shows the fill
    // and not the picture.
    ASSERT_EQ(readBitmapPixel(&image.bm, 5, 4, corner), kImageOk);
    EXPECT_EQ(corner[0], 3);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 3);

    const ActionParams colour = paramsOf({{"mode", 0}, {"unit", 0}, {"width", 8}, {"height", 6}, {"position", 0},
                                          {"colorFlag", 0}, {"color", QColor(200, 100, 50)}, {"alpha", 255}});
    testing::internal::CaptureStderr();
    // Runs on the 6 x 5 result of the step above, now with absolute sizes. Colour flag 0 takes the
    // given colour and not a corner of the picture.
    ASSERT_TRUE(ProcessConvertCanvasResize().apply(QString(), &image.bm, colour, nullptr));
    testing::internal::GetCapturedStderr();
    // The last column and row, (7, 5), exist only since this second enlargement, so they cannot
    // still show the earlier fill.
    ASSERT_EQ(readBitmapPixel(&image.bm, 7, 5, corner), kImageOk);
    EXPECT_EQ(corner[0], 200);
    EXPECT_EQ(corner[1], 100);
    EXPECT_EQ(corner[2], 50);
}
}  // namespace
