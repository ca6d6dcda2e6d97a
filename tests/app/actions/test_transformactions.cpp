// Turning, mirroring, trimming, padding, shifting, resolution and field
// actions, each read from its script element and applied to real files;
// ImageMagick and exiftool judge the results.
#include "action_fixture.h"

#include "app/actions/transformactions.h"
#include "lib/core/exif/exif.h"
#include "lib/ops/distort.h"
#include "lib/ops/lens.h"
#include "lib/ops/pixel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
// A picture size, the turn in degrees, and the whole-pixel size expected for the crop taken from
// the turned picture.
struct CropCase {
    int32_t width, height;
    double angle;
    int32_t expectW, expectH;
};

TEST(RotateCrop, LargestUprightRectangleInsideTheTurnedPicture) {
    // The expected sizes keep the picture's own proportions. For 400x300 at 30 degrees the
    // limiting side gives the scale 300 / (400 * sin 30 + 300 * cos 30) = 300 / 459.8 = 0.6525, so
    // 261.0 x 195.7 rounds to 261x196. At 120 degrees the sides have changed places, hence
    // 196x261, while 330 must equal -30, and 0 and 180 must lose nothing.
    const CropCase cases[] = {
        {400, 300, 30, 261, 196},   {400, 300, -30, 261, 196}, {400, 300, 330, 261, 196},
        {400, 300, 0, 400, 300},    {400, 300, 90, 300, 400},  {400, 300, 180, 400, 300},
        {400, 300, 120, 196, 261},  {300, 400, 30, 196, 261},  {400, 300, 45, 242, 182},
    };
    for (const CropCase& c : cases) {
        // Zeroed for each case, so a size that was never written shows up as 0 and not as the
        // previous case's answer.
        int32_t w = 0, h = 0;
        rotatedCropSize(c.width, c.height, c.angle, &w, &h);
        EXPECT_EQ(w, c.expectW) << c.width << "x" << c.height << " at " << c.angle;
        EXPECT_EQ(h, c.expectH) << c.width << "x" << c.height << " at " << c.angle;
    }
}

// The expected sizes are 64-bit like the outputs of aspectPadSize, though the picture's own sides
// are 32-bit: a small ratio can ask for a canvas far larger than the picture.
struct PadCase {
    int32_t width, height;
    double ratio;
    int mode;
    int64_t expectW, expectH;
};

TEST(AspectPad, CanvasForTheRatioAndItsTurn) {
    // The canvas only ever grows, on one side at most. Mode 0 takes the ratio as width over
    // height: 300x200 at 0.75 keeps the width and needs 300 / 0.75 = 400 rows. The nonzero modes
    // listed, 1 and 7, use the inverse: 300x200 at 4/3 becomes 3/4 and also ends at 300x400. A
    // picture that already fits, 600x400 at 1.5, keeps its size.
    const PadCase cases[] = {
        {1000, 1000, 1.5, 0, 1500, 1000}, {1000, 1000, 1.5, 1, 1000, 1500}, {400, 400, 0.5, 0, 400, 800},
        {400, 400, 0.5, 1, 800, 400},     {600, 400, 1.5, 0, 600, 400},     {300, 200, 0.75, 0, 300, 400},
        {300, 200, 4.0 / 3, 7, 300, 400},
    };
    for (const PadCase& c : cases) {
        int64_t w = 0, h = 0;
        ASSERT_TRUE(aspectPadSize(c.width, c.height, c.ratio, c.mode, &w, &h));
        EXPECT_EQ(w, c.expectW) << c.ratio << " mode " << c.mode;
        EXPECT_EQ(h, c.expectH) << c.ratio << " mode " << c.mode;
    }
    int64_t w = 0, h = 0;
    // NaN fails every ordered comparison, so a check written as "ratio <= 0" would let it through;
    // it needs its own case here, as does infinity, which is positive.
    for (double bad : {0.0, -1.5, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_FALSE(aspectPadSize(100, 100, bad, 0, &w, &h));
}

// Fixture for actions built from one script element. Tests either run the action on a bitmap in
// memory through pattern() and apply(), which gives exact pixel expectations without any outside
// tool, or go through files so that ImageMagick and exiftool can supply the reference.
class TransformActions : public ActionScriptTest {
protected:
    // An RGB bitmap whose pixel (x, y) holds x, y and x ^ y.
    BitmapRecord* pattern(int32_t w, int32_t h, int32_t dpi = 72) {
        // The record is zeroed before bitmapAllocate sees it, since new leaves a plain struct's
        // fields unset. It also joins the loaded list before its pixels exist, so it is on the
        // list whatever the allocation returns. The check is an EXPECT because gtest's ASSERT
        // macros cannot be used in a function that returns a value.
        BitmapRecord* bm = new BitmapRecord;
        std::memset(bm, 0, sizeof *bm);
        loaded.append(bm);
        EXPECT_EQ(bitmapAllocate(bm, kPixRgb, 1, w, h), kImageOk);
        bm->xDpi = bm->yDpi = dpi;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = bitmapRow(bm, y) + 3 * x;
                // The casts keep the low eight bits, so red starts again at 0 in column 256.
                // Within 256x256 each pixel's colour tells where it came from: (5, 3) holds 5, 3,
                // 6. That lets a test recognise a moved pixel by its value alone.
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
            }
        return bm;
    }
    bool apply(const QByteArray& element, BitmapRecord* bm) {
        const ActionInstance a = scriptAction(element);
        // A missing prototype counts as failure and apply is then not called. The path is empty
        // because these bitmaps come from no file; tests that need the source path call the
        // prototype themselves.
        return a.prototype && a.prototype->apply(QString(), bm, a.params, nullptr);
    }
    // The largest channel difference of two pictures; 256 when the sizes differ.
    static int largestDifference(const BitmapRecord* a, const BitmapRecord* b) {
        // 256 is one more than two bytes can differ by, so it fails any tolerance a caller might
        // set. An unreadable pixel below gives the same answer.
        if (a->width != b->width || a->height != b->height) return 256;
        int largest = 0;
        uint8_t pa[4], pb[4];
        for (int32_t y = 0; y < a->height; ++y)
            for (int32_t x = 0; x < a->width; ++x) {
                if (pixelGetRgbaAt(a, x, y, pa) != kImageOk || pixelGetRgbaAt(b, x, y, pb) != kImageOk) return 256;
                // Alpha, the fourth byte, is left out of the comparison.
                for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(pa[c] - pb[c]));
            }
        return largest;
    }
    static QByteArray pixels(const BitmapRecord* bm) {
        // This constructor copies the bytes, so a snapshot taken before an action stays valid when
        // the action changes or replaces the record's pixels. Whole rows are taken, including any
        // padding up to bytesPerLine.
        return QByteArray(reinterpret_cast<const char*>(bm->pixels), bm->bytesPerLine * bm->height);
    }
};

TEST_F(TransformActions, TurnsAndMirrorsLikeImageMagick) {
    const QString in = file("in.png");
    // Both sides are odd and unequal, so a quarter turn that kept the old size would show. The
    // fixed seed makes the same picture on each run.
    if (!convert({"-seed", "7", "-size", "37x23", "plasma:fractal", in})) GTEST_SKIP() << "ImageMagick is missing";
    struct Case {
        // Either a whole element, known by its leading '<', or just an angle that is put into the
        // Rotate template below.
        const char* element;
        QStringList reference;
    };
    const char* rotate = "<Rotate angle=\"%1\" byexif=\"false\" orient=\"0\" smooth=\"false\" crop=\"false\" "
                         "color=\"#000000\"/>";
    const Case cases[] = {
        {"90", {"-rotate", "90"}},
        {"-90", {"-rotate", "-90"}},
        {"180", {"-rotate", "180"}},
        {"270", {"-rotate", "270"}},
        {"90.7", {"-rotate", "90"}},  // whole degrees without smoothing
        {"<Mirror method=\"0\"/>", {"-flip"}},
        {"<Mirror method=\"1\"/>", {"-flop"}},
        {"<Mirror method=\"5\"/>", {"-flop"}},
    };
    for (const Case& c : cases) {
        const QByteArray element =
            c.element[0] == '<' ? QByteArray(c.element) : QString::fromLatin1(rotate).arg(c.element).toLatin1();
        const QString ours = file("ours.png"), theirs = file("theirs.png");
        // Both file names are reused by every case, so each step must stop the test on failure;
        // otherwise the comparison could read the picture left by the case before.
        ASSERT_TRUE(applyToFile(element, in, ours)) << element.constData();
        ASSERT_TRUE(convert(QStringList{in} + c.reference + QStringList{theirs}));
        EXPECT_EQ(differingPixels(ours, theirs), 0) << element.constData();
    }
}

// Symmetry hands methods 0..2 to the mirror operation and 3 to the kaleidoscope,
// which alone reads "sides" and "angle"; other methods are refused untouched.
TEST_F(TransformActions, SymmetryPicksItsOperationByMethod) {
    struct Case {
        const char* element;
        int method;  // -1: kaleidoscope with 6 sides and 30 degrees
    };
    // The first case carries sides and angle although method 0 has no use for them: the result
    // must still equal the plain mirror operation.
    const Case cases[] = {
        {"<Symmetry method=\"0\" sides=\"9\" angle=\"45\"/>", 0},
        {"<Symmetry method=\"1\"/>", 1},
        {"<Symmetry method=\"2\"/>", 2},
        {"<Symmetry method=\"3\" sides=\"6\" angle=\"30\"/>", -1},
    };
    for (const Case& c : cases) {
        BitmapRecord* ours = pattern(40, 30);
        BitmapRecord* expected = pattern(40, 30);
        ASSERT_TRUE(apply(c.element, ours)) << c.element;
        ASSERT_EQ(c.method < 0 ? effectKaleidoscope(expected, nullptr, 6, 30.0)
                               : effectMirrorSymmetry(expected, nullptr, c.method),
                  kImageOk);
        EXPECT_EQ(pixels(ours), pixels(expected)) << c.element;
        // Equality with the direct call would also hold if both did nothing, so the result must
        // differ from a fresh pattern too.
        EXPECT_NE(pixels(ours), pixels(pattern(40, 30))) << c.element;
    }
    BitmapRecord* untouched = pattern(40, 30);
    EXPECT_FALSE(apply("<Symmetry method=\"4\"/>", untouched));
    EXPECT_EQ(pixels(untouched), pixels(pattern(40, 30)));
}

TEST_F(TransformActions, OrientGateSmoothTurnAndCrop) {
    struct Case {
        int32_t w, h;
        int orient;
        bool turns;
    };
    // With orient 1 a picture wider than tall is left alone, with orient 2 one taller than wide,
    // and orient 0 sets no condition.
    const Case cases[] = {{60, 40, 1, false}, {40, 60, 1, true}, {40, 40, 1, true},
                          {40, 60, 2, false}, {60, 40, 2, true}, {60, 40, 0, true}};
    for (const Case& c : cases) {
        BitmapRecord* bm = pattern(c.w, c.h);
        const QByteArray before = pixels(bm);
        const QByteArray element = "<Rotate angle=\"90\" byexif=\"false\" orient=\"" + QByteArray::number(c.orient) +
                                   "\" smooth=\"false\" crop=\"false\" color=\"#000000\"/>";
        ASSERT_TRUE(apply(element, bm));
        // A quarter turn exchanges the sides, so the new width is the old height.
        EXPECT_EQ(bm->width, c.turns ? c.h : c.w) << c.w << "x" << c.h << " orient " << c.orient;
        if (!c.turns) {
            EXPECT_EQ(pixels(bm), before);
        }
    }

    // Smoothing turns by the exact angle: the canvas grows past a quarter turn's.
    BitmapRecord* smooth = pattern(60, 40);
    ASSERT_TRUE(apply("<Rotate angle=\"90.7\" byexif=\"false\" orient=\"0\" smooth=\"true\" crop=\"false\" "
                      "color=\"#ffffff\"/>",
                      smooth));
    // At 90.7 degrees the 60x40 picture spans about 60 * 0.012 + 40 = 40.7 across and 60 + 40 *
    // 0.012 = 60.5 down, just over the 40x60 of an exact quarter turn.
    EXPECT_GT(smooth->width, 40);
    EXPECT_GT(smooth->height, 60);

    // The crop keeps the largest upright rectangle, centred.
    for (const char* smoothing : {"true", "false"}) {
        BitmapRecord* bm = pattern(400, 300);
        ASSERT_TRUE(apply(QByteArray("<Rotate angle=\"30\" byexif=\"false\" orient=\"0\" crop=\"true\" color=\"#ff0000\" "
                                     "smooth=\"") + smoothing + "\"/>",
                          bm));
        // The same 261x196 as in the RotateCrop table, now through the whole action, with and
        // without smoothing.
        EXPECT_EQ(bm->width, 261) << smoothing;
        EXPECT_EQ(bm->height, 196) << smoothing;
        // No corner of the background survives the crop.
        uint8_t rgba[4];
        for (int32_t y : {0, bm->height - 1})
            for (int32_t x : {0, bm->width - 1}) {
                ASSERT_EQ(pixelGetRgbaAt(bm, x, y, rgba), kImageOk);
                // Pure red can only be background: where the pattern has red 255 and green 0, its
                // blue is 255 ^ 0 = 255. The corners are tested because a crop that is too large
                // or off centre reaches the background there first.
                EXPECT_FALSE(rgba[0] == 255 && rgba[1] == 0 && rgba[2] == 0) << x << "," << y;
            }
    }
}

TEST_F(TransformActions, TurnsUprightByExifOrientation) {
    const QString in = file("shot.jpg");
    if (!toolsPresent({"convert", "exiftool"})) GTEST_SKIP() << "ImageMagick or exiftool is missing";
    ASSERT_TRUE(convert({"-seed", "3", "-size", "40x30", "plasma:fractal", "-quality", "100", in}));
    // One exiftool run tags a copy per orientation.
    QStringList tagging;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString tagged = file(QStringLiteral("o%1.jpg").arg(orientation));
        ASSERT_TRUE(QFile::copy(in, tagged));
        // -execute separates the commands within the single run, so it goes between copies and not
        // before the first. The options after -common_args then apply to each command, and -n
        // makes exiftool take the orientation as a number.
        if (orientation > 1) tagging << QStringLiteral("-execute");
        tagging << QStringLiteral("-Orientation=%1").arg(orientation) << tagged;
    }
    tagging << QStringLiteral("-common_args") << QStringLiteral("-q") << QStringLiteral("-overwrite_original")
            << QStringLiteral("-n");
    ASSERT_EQ(runTool("exiftool", tagging).status, 0);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString tagged = file(QStringLiteral("o%1.jpg").arg(orientation));
        // The angle, smoothing and crop are set on purpose: with byexif on they must have no
        // effect, or the result could not match a plain -auto-orient.
        const ActionInstance a = scriptAction("<Rotate angle=\"33\" byexif=\"true\" orient=\"0\" smooth=\"true\" "
                                              "crop=\"true\" color=\"#000000\"/>");
        BitmapRecord* bm = load(tagged);
        ASSERT_EQ(bm->width, 40) << "the loader turned the picture itself";
        ASSERT_TRUE(a.prototype->apply(tagged, bm, a.params, nullptr));
        int32_t now = 0;
        ASSERT_TRUE(exifFindOrientation(bm->metadata, &now));
        // The tag must be reset along with the pixels, since a viewer that honours it would
        // otherwise turn the upright picture a second time.
        EXPECT_EQ(now, 1) << orientation;

        const QString theirs = file(QStringLiteral("upright%1.png").arg(orientation));
        // Orientations 5 to 8 exchange the sides, giving 30x40; a wrong size comes back from
        // largestDifference as 256 and fails the limit.
        ASSERT_TRUE(convert({tagged, "-auto-orient", theirs}));
        // Two JPEG decoders: equal within rounding.
        EXPECT_LE(largestDifference(bm, load(theirs)), 3) << orientation;
    }
    // Without an orientation tag the image stays as it is.
    QFile::remove(file("bare.jpg"));
    ASSERT_TRUE(convert({in, "-strip", file("bare.jpg")}));
    BitmapRecord* bare = load(file("bare.jpg"));
    const QByteArray before = pixels(bare);
    ASSERT_TRUE(apply("<Rotate angle=\"90\" byexif=\"true\" orient=\"0\" smooth=\"false\" crop=\"false\" "
                      "color=\"#000000\"/>",
                      bare));
    EXPECT_EQ(pixels(bare), before);
}

TEST_F(TransformActions, AutomaticCropMatchesImageMagickTrim) {
    const QString core = file("core.png"), bordered = file("bordered.png");
    if (!convert({"-seed", "11", "-size", "20x12", "plasma:fractal", core})) GTEST_SKIP() << "ImageMagick is missing";
    // The 20x12 core gets 4 columns on the left and 2 rows on top, then 6 on the right and 5
    // below, 30x19 in all. Four different margins make a mix-up of edges visible.
    ASSERT_TRUE(convert({core, "-background", "#ff0000", "-gravity", "northwest", "-splice", "4x2", "-gravity",
                         "southeast", "-splice", "6x5", "+repage", bordered}));
    const QString ours = file("ours.png"), theirs = file("theirs.png");
    ASSERT_TRUE(convert({bordered, "-trim", "+repage", theirs}));
    // Method 0 must find the border colour in the picture itself: the element says black, yet the
    // red border has to go.
    for (const char* position : {"0", "3"}) {
        ASSERT_TRUE(applyToFile(QByteArray("<Automatic_crop method=\"0\" position=\"") + position +
                                    "\" color=\"#000000\" mode=\"0\" tolerance=\"0\" edges=\"15\" direction=\"3\"/>",
                                bordered, ours));
        EXPECT_EQ(identify("%wx%h", ours), "20x12") << position;
        EXPECT_EQ(differingPixels(ours, theirs), 0) << position;
    }
    // Only the chosen edges: left and top.
    ASSERT_TRUE(applyToFile("<Automatic_crop method=\"1\" position=\"0\" color=\"#ff0000\" mode=\"0\" tolerance=\"0\" "
                            "edges=\"5\" direction=\"0\"/>",
                            bordered, ours));
    // Edges is a set of bits, 15 for all four sides and 5 for left and top here: 30 - 4 = 26 and
    // 19 - 2 = 17.
    EXPECT_EQ(identify("%wx%h", ours), "26x17");

    // Uniform lines anywhere: a red band between two halves goes.
    const QString top = file("top.png"), banded = file("banded.png");
    ASSERT_TRUE(convert({"-seed", "5", "-size", "20x6", "plasma:fractal", top}));
    // Rows stack as 6 + 3 + 12 = 21, and removing the band must leave the 18 rows of the
    // reference. Edges is 0 in this element, so mode 1 must not depend on it.
    ASSERT_TRUE(convert({top, "(", "-size", "20x3", "xc:#ff0000", ")", core, "-append", banded}));
    ASSERT_TRUE(convert({top, core, "-append", theirs}));
    ASSERT_TRUE(applyToFile("<Automatic_crop method=\"1\" position=\"0\" color=\"#ff0000\" mode=\"1\" tolerance=\"0\" "
                            "edges=\"0\" direction=\"3\"/>",
                            banded, ours));
    EXPECT_EQ(differingPixels(ours, theirs), 0);
}

TEST_F(TransformActions, OffsetTurnsPalettesToRgbAndWrapsLikeRoll) {
    const QString in = file("in.gif");
    if (!convert({"-seed", "5", "-size", "24x16", "plasma:fractal", "-colors", "16", in}))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString theirs = file("theirs.png"), ours = file("ours.png");
    // ImageMagick counts a positive vertical roll downwards, while a positive vert moves the
    // picture up, hence -3 against vert 3.
    ASSERT_TRUE(convert({in, "-roll", "+5-3", theirs}));
    const ActionInstance a = scriptAction("<Offset horz=\"5\" vert=\"3\" method=\"2\" color=\"#00ff00\"/>");
    // Loaded and applied by hand, not through applyToFile, so that the pixel type can be read
    // before and after the action.
    BitmapRecord* bm = load(in);
    ASSERT_EQ(bm->pixelType, kPixPalette);
    ASSERT_TRUE(a.prototype->apply(in, bm, a.params, nullptr));
    EXPECT_EQ(bm->pixelType, kPixRgb);
    save(bm, ours);
    EXPECT_EQ(differingPixels(ours, theirs), 0);

    // Filled with the colour, opaque, where the picture moved away.
    BitmapRecord* p = pattern(10, 10);
    ASSERT_TRUE(apply("<Offset horz=\"-2\" vert=\"0\" method=\"0\" color=\"#00ff00\"/>", p));
    uint8_t rgba[4];
    ASSERT_EQ(pixelGetRgbaAt(p, 9, 4, rgba), kImageOk);
    // The length 3 must be given: the colour starts with a zero byte, which would otherwise end
    // the string at once.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(rgba), 3), QByteArray("\x00\xff\x00", 3));
    ASSERT_EQ(pixelGetRgbaAt(p, 0, 4, rgba), kImageOk);
    EXPECT_EQ(rgba[0], 2);  // the pixel that was at x = 2
}

TEST_F(TransformActions, ResolutionWithAndWithoutKeepingThePrintSize) {
    BitmapRecord* bm = pattern(1000, 500, 72);
    ASSERT_TRUE(apply("<Set_DPI x=\"300\" y=\"300\" keep=\"true\"/>", bm));
    // 1000 * 300 / 72 = 4166.67 gives 4167, but 500 * 300 / 72 = 2083.33 is expected as 2084, so
    // rounding each side to the nearest pixel would not pass.
    EXPECT_EQ(bm->width, 4167);
    EXPECT_EQ(bm->height, 2084);
    EXPECT_EQ(bm->xDpi, 300);

    BitmapRecord* one = pattern(10, 10, 72);
    ASSERT_TRUE(apply("<Set_DPI x=\"0\" y=\"-5\" keep=\"false\"/>", one));
    // Resolutions below 1 are raised to 1, and without keep the pixel size does not change.
    EXPECT_EQ(one->xDpi, 1);
    EXPECT_EQ(one->yDpi, 1);
    EXPECT_EQ(one->width, 10);

    const QString in = file("dpi.jpg"), out = file("dpi_out.jpg");
    if (!toolsPresent({"convert", "exiftool", "identify"})) GTEST_SKIP() << "ImageMagick or exiftool is missing";
    ASSERT_TRUE(convert({"-size", "40x20", "xc:gray", "-density", "72", "-units", "PixelsPerInch", in}));
    // Resolution tags are written into the EXIF block first, so the test can tell whether the
    // action updates them as well as the density that identify reads. Different x and y values
    // would expose a swap.
    ASSERT_EQ(runTool("exiftool", {"-q", "-overwrite_original", "-XResolution=72", "-YResolution=72",
                                   "-ResolutionUnit=inches", in})
                  .status,
              0);
    ASSERT_TRUE(applyToFile("<Set_DPI x=\"300\" y=\"150\" keep=\"false\"/>", in, out));
    EXPECT_EQ(exifTool("-EXIF:XResolution", out), "300");
    EXPECT_EQ(exifTool("-EXIF:YResolution", out), "150");
    EXPECT_EQ(identify("%x %y", out), "300 150");
    EXPECT_EQ(identify("%wx%h", out), "40x20");
}

TEST_F(TransformActions, DeinterlaceKeepsEvenLinesAndRepeatsThem) {
    BitmapRecord* bm = pattern(8, 10);
    ASSERT_TRUE(apply("<De-interlace eliminate=\"1\" new_fields=\"2\"/>", bm));
    uint8_t rgba[4];
    for (int32_t y = 0; y < 10; ++y) {
        ASSERT_EQ(pixelGetRgbaAt(bm, 3, y, rgba), kImageOk);
        // Green holds the row a pixel came from. Clearing the lowest bit gives 0, 0, 2, 2, 4, 4
        // and so on: row 7 must show row 6.
        EXPECT_EQ(rgba[1], y & ~1) << "row " << y;
    }
}

TEST_F(TransformActions, DeskewStraightensAScannedLine) {
    const QString in = file("skewed.png");
    if (!convert({"-size", "300x200", "xc:white", "-fill", "black", "-draw", "rectangle 30,60 270,66", "-draw",
                  "rectangle 30,120 270,126", "-background", "white", "-rotate", "4", "+repage", in}))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString ours = file("ours.png");
    ASSERT_TRUE(applyToFile("<Automatic_deskew smooth=\"true\" color=\"#ffffff\"/>", in, ours));
    // Straight, each 7-pixel bar darkens whole rows; skewed, no row is dark for long.
    const auto darkRows = [this](const QString& path) {
        BitmapRecord* bm = load(path);
        int rows = 0;
        uint8_t rgba[4];
        for (int32_t y = 0; y < bm->height; ++y) {
            int dark = 0;
            for (int32_t x = 0; x < bm->width; ++x)
                if (pixelGetRgbaAt(bm, x, y, rgba) == kImageOk && rgba[0] < 128) ++dark;
            // Each bar is 241 pixels wide and 7 high. Tilted by 4 degrees, a row crosses it for
            // only about 7 / sin 4 = 100 pixels, under the limit of 150; once straight, nearly the
            // full width counts.
            if (dark > 150) ++rows;
        }
        return rows;
    };
    EXPECT_EQ(darkRows(in), 0);
    const int straight = darkRows(ours);
    // Two bars of 7 rows make 14; the range leaves room for edges softened by smoothing and a
    // small remaining tilt.
    EXPECT_GE(straight, 10);
    EXPECT_LE(straight, 20);
}

TEST_F(TransformActions, RefusesNonsenseParametersAndKeepsTheImage) {
    // Most values lie just outside what is accepted, such as edges 16 or direction 4. Two are
    // valid numbers with impossible results: ratio 1e-300 needs an endless canvas, and keeping the
    // print size at 2147483647 dpi would make 12 pixels at 96 dpi about 268 million wide.
    const char* const bad[] = {
        "<Automatic_crop method=\"1\" color=\"#000000\" mode=\"0\" tolerance=\"-1\" edges=\"15\"/>",
        "<Automatic_crop method=\"1\" color=\"#000000\" mode=\"0\" tolerance=\"0\" edges=\"16\"/>",
        "<Automatic_crop method=\"1\" color=\"#000000\" mode=\"1\" tolerance=\"0\" direction=\"4\"/>",
        "<Aspect_Pad ratio=\"0\" mode=\"0\" color=\"#000000\"/>",
        "<Aspect_Pad ratio=\"-1.5\" mode=\"0\" color=\"#000000\"/>",
        "<Aspect_Pad ratio=\"nan\" mode=\"1\" color=\"#000000\"/>",
        "<Aspect_Pad ratio=\"1e-300\" mode=\"0\" color=\"#000000\"/>",
        "<Offset horz=\"1\" vert=\"1\" method=\"3\" color=\"#000000\"/>",
        "<Set_DPI x=\"2147483647\" y=\"300\" keep=\"true\"/>",
    };
    for (const char* element : bad) {
        // 96 dpi differs from the pattern's default of 72 and from the values in the elements, so
        // a resolution changed before the refusal would be noticed.
        BitmapRecord* bm = pattern(12, 10, 96);
        const QByteArray before = pixels(bm);
        EXPECT_FALSE(apply(element, bm)) << element;
        EXPECT_EQ(bm->width, 12) << element;
        EXPECT_EQ(bm->xDpi, 96) << element;
        EXPECT_EQ(pixels(bm), before) << element;
    }
    // Huge offsets and angles are brought into range instead.
    BitmapRecord* bm = pattern(12, 10);
    // The smallest 32-bit integer has no positive counterpart in 32 bits, so it cannot simply be
    // negated. Wrapping only needs the remainder: 2147483648 is 178956970 widths of 12 plus 8.
    EXPECT_TRUE(apply("<Offset horz=\"-2147483648\" vert=\"-2147483648\" method=\"2\" color=\"#000000\"/>", bm));
    EXPECT_TRUE(apply("<Rotate angle=\"1e300\" byexif=\"false\" orient=\"0\" smooth=\"false\" crop=\"true\" "
                      "color=\"#000000\"/>",
                      bm));
}
}  // namespace
