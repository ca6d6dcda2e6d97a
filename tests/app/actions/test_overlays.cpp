/*
 * Draws QR codes, watermarks and masks onto small pictures and checks the pixels that come out.
 * The usual path is a Canvas filled with one colour, parameters built by paramsOf, a call to the
 * action that changes the bitmap in place, then changedBox for where it painted and at() for what
 * it painted. Where arithmetic is not enough an outside program judges: zbarimg reads symbols back
 * and ImageMagick composes a reference, and those tests are skipped when the program is absent.
 * Mark and mask files must be on disk before the action runs, because it gets them as a path under
 * the filename key.
 */
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/actions/overlayactions.h"
#include "app/actions/paintview.h"
#include "app/core/io/imageload.h"
#include "lib/ops/convert.h"
#include "tests/app/actions/action_fixture.h"
#include "tests/app/actions/paint_support.h"

using namespace paintsupport;

namespace {
// The default source need not exist: the QR tests use it only for its name, from which the
// {Filename} template yields "photo". The result is the action's ok flag, so callers can test
// success and refusal alike.
bool applyQr(Canvas& c, const ActionParams& p, const QString& source = QStringLiteral("/nonexistent/photo.jpg")) {
    ApplyContext context;
    return ProcessConvertQRcode().apply(source, &c.bm, p, &context).ok;
}

// Canvas pixels are packed as 0xRRGGBBAA, while QImage wants 0xAARRGGBB. Shifting right by 8 drops
// the alpha and moves the colours into place, then the top byte is set opaque: 0x285AC8FF becomes
// 0xFF285AC8.
QImage toQImage(const Canvas& c) {
    QImage img(c.bm.width, c.bm.height, QImage::Format_RGB32);
    for (int y = 0; y < c.bm.height; ++y)
        for (int x = 0; x < c.bm.width; ++x) img.setPixel(x, y, c.at(x, y) >> 8 | 0xFF000000u);
    return img;
}

// zbarimg's reading of the picture, or a null string when zbarimg is missing.
QString zbarDecode(const Canvas& c, const QTemporaryDir& dir) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (tool.isEmpty()) return QString();
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    EXPECT_TRUE(toQImage(c).save(path));
    QProcess p;
    // --raw leaves out the symbology prefix and -Sbinary turns off zbar's own text conversion, so
    // the payload bytes arrive as they were encoded and can be decoded as UTF-8 below.
    p.start(tool, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
    p.waitForFinished(60000);
    QByteArray out = p.readAllStandardOutput();
    // Just one trailing newline is cut, the one the tool may add after the payload, so a newline
    // that belongs to the text would still show up in the comparison.
    if (out.endsWith('\n')) out.chop(1);
    return QString::fromUtf8(out);
}

// A w x h watermark file with pixel (x, y) = (x * 5, y * 5, 77, alpha).
QString writeMark(const QTemporaryDir& dir, int w, int h, int alpha, bool palette = false) {
    // Colours change by 5 per pixel so that a shifted or scaled mark gives different values, and
    // the constant blue of 77 keeps an unconverted mark pixel from ever being white.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(x * 5 % 256, y * 5 % 256, 77, alpha));
    // Going through Indexed8 may alter colours, so a test that needs exact values has to read the
    // saved file back instead of relying on the formula.
    if (palette) img = img.convertToFormat(QImage::Format_Indexed8);
    // The counter outlives the call, giving successive marks different names, so several can be in
    // use at once in the same directory.
    static int serial = 0;
    const QString path = dir.filePath(QStringLiteral("mark%1.png").arg(++serial));
    EXPECT_TRUE(img.save(path));
    return path;
}
}  // namespace

TEST(QrCodeAction, ZbarReadsTheSymbolForSizesLevelsAndAnchors) {
    QTemporaryDir dir;
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    // The cases cover top-left (0), top-right (2), centre (4) and bottom-right (8), with text that
    // is plain, punctuated, outside ASCII and long enough to need more modules.
    struct Case {
        const char* text;
        int scale, border, position;
    } cases[] = {
        {"Hello", 4, 8, 0},
        {"https://example.org/a?b=c&d=e", 3, 12, 4},
        {"Grüße, 写真 ✓", 5, 10, 8},
        {"long text that needs a larger version of the symbol to hold it, with digits 0123456789", 2, 8, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        Canvas c(kPixRgb, 260, 260, 200, 40, 40);
        ASSERT_TRUE(applyQr(c, paramsOf({{"text", QString::fromUtf8(k.text)},
                                         {"scale", k.scale},
                                         {"border", k.border},
                                         {"position", k.position},
                                         {"marginX", 0},
                                         {"marginY", 0}})));
        EXPECT_EQ(QString::fromUtf8(k.text), zbarDecode(c, dir));
    }
    // The template is expanded first.
    Canvas c(kPixRgb, 200, 200, 255, 255, 255);
    // The text holds only the placeholder, so reading "photo" back proves that the base name of
    // applyQr's default source was put in, without folder or extension.
    ASSERT_TRUE(applyQr(c, paramsOf({{"text", QStringLiteral("{Filename}")}, {"scale", 4}, {"border", 8},
                                     {"position", 4}, {"marginX", 0}, {"marginY", 0}})));
    EXPECT_EQ(QStringLiteral("photo"), zbarDecode(c, dir));
}

TEST(QrCodeAction, EveryAnchorWithMarginsKeepsTheSymbolWholeAndReadable) {
    QTemporaryDir dir;
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    // "Hi" is 21 modules: 3 x 21 + 2 x 4 = 71 pixels with its quiet zone.
    for (int position = 0; position <= 8; ++position) {
        SCOPED_TRACE(position);
        Canvas c(kPixRgb, 160, 120, 40, 90, 200);
        ASSERT_TRUE(applyQr(c, paramsOf({{"text", QStringLiteral("Hi")}, {"scale", 3}, {"border", 4},
                                         {"position", position}, {"marginX", 6}, {"marginY", 5}})));
        // The argument is the canvas colour 40, 90, 200 packed with alpha 255. The white quiet
        // zone differs from it, so the box measures the whole symbol including its border, not
        // just the dark modules.
        const Box b = changedBox(c, 0x285AC8FFu);
        ASSERT_FALSE(b.empty());
        // The box edges are inclusive, hence the + 1.
        EXPECT_EQ(71, b.right - b.left + 1);
        EXPECT_EQ(71, b.bottom - b.top + 1);
        // Anchors run row by row from the top-left: position 5 gives column 2 and row 1, the
        // middle of the right side.
        const int column = position % 3, row = position / 3;
        // Margins push inward from a side and shift a centred symbol right or down. Half of 71
        // truncates to 35, so the left edge is 6, 51 or 83, and the top edge below is 5, 30 or 44.
        EXPECT_EQ(column == 0 ? 6 : column == 1 ? 80 - 35 + 6 : 160 - 71 - 6, b.left);
        EXPECT_EQ(row == 0 ? 5 : row == 1 ? 60 - 35 + 5 : 120 - 71 - 5, b.top);
        EXPECT_EQ(QStringLiteral("Hi"), zbarDecode(c, dir));
    }
    // A symbol larger than the picture is made smaller and stays readable.
    Canvas small(kPixRgb, 60, 50, 40, 90, 200);
    // At scale 8 the symbol would be 8 x 21 + 2 x 4 = 176 pixels wide on a 60 x 50 picture, and
    // margins of 30 leave even less room. The box must still end inside the picture, and the text
    // must still decode.
    ASSERT_TRUE(applyQr(small, paramsOf({{"text", QStringLiteral("Hi")}, {"scale", 8}, {"border", 4},
                                         {"position", 8}, {"marginX", 30}, {"marginY", 30}})));
    const Box b = changedBox(small, 0x285AC8FFu);
    EXPECT_GE(b.left, 0);
    EXPECT_LE(b.right, 59);
    EXPECT_LE(b.bottom, 49);
    EXPECT_EQ(QStringLiteral("Hi"), zbarDecode(small, dir));
}

TEST(QrCodeAction, VersionOneSymbolIsScaledWithItsQuietZoneAtTheAnchor) {
    // "Hi" fits version 1 (21 modules): 4 x 21 + 2 x 8 = 100 pixels.
    Canvas c(kPixRgb, 150, 130, 255, 0, 0);
    ASSERT_TRUE(applyQr(c, paramsOf({{"text", QStringLiteral("Hi")}, {"scale", 4}, {"border", 8}, {"position", 8},
                                     {"marginX", 10}, {"marginY", 0}})));
    // Bottom-right, moved 10 inward: x from 40 to 139, y from 30 to 129.
    EXPECT_EQ(0xFFFFFFFFu, c.at(40, 30));
    EXPECT_EQ(0xFFFFFFFFu, c.at(139, 129));
    // The next three pixels lie one step outside the left, right and top edges and must keep the
    // red background. Together with the white corners above they pin the square to exactly 100
    // pixels.
    EXPECT_EQ(0xFF0000FFu, c.at(39, 30));
    EXPECT_EQ(0xFF0000FFu, c.at(140, 129));
    EXPECT_EQ(0xFF0000FFu, c.at(40, 29));
    // The first dark module starts right after the 8 pixel quiet zone: 40 + 8 = 48 and 30 + 8 =
    // 38.
    EXPECT_EQ(0x000000FFu, c.at(48, 38)) << "finder pattern corner";
}

TEST(QrCodeAction, RefusedInputsLeaveThePictureUnchanged) {
    // Version 40 holds at most 2953 bytes, so 4000 cannot be encoded. The last case can be, but
    // 200 bytes need at least version 9, which is 53 modules, and a 40 pixel picture cannot give
    // each module a pixel. That separates it from an oversized symbol that can still be shrunk.
    struct Case {
        const char* what;
        QString text;
        int scale, border;
    } cases[] = {
        {"too long for version 40", QString(4000, QLatin1Char('x')), 2, 4},
        {"no module size", QStringLiteral("Hi"), 0, 4},
        {"negative quiet zone", QStringLiteral("Hi"), 2, -5},
        {"more modules than the picture has pixels", QString(200, QLatin1Char('x')), 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(kPixRgb, 40, 40, 1, 2, 3);
        EXPECT_FALSE(applyQr(c, paramsOf({{"text", k.text}, {"scale", k.scale}, {"border", k.border},
                                          {"position", 0}, {"marginX", 0}, {"marginY", 0}})));
        EXPECT_EQ(changedBox(c, 0x010203FFu).empty(), true);
    }
}

// The empty classes give the two actions their own suite names while sharing what PaintTest
// provides, such as the temporary directory dir.
class WatermarkAction : public PaintTest {};
class MaskAction : public PaintTest {};

TEST_F(WatermarkAction, SizesAnchorsAndTiles) {
    const QString mark = writeMark(dir, 40, 20, 255);
    // Placement by example: centred in 101 x 51, the 40 x 20 mark starts at 50 - 20 = 30 and 25 -
    // 10 = 15. At bottom-right of 100 x 50 with margins 5 and 3 it starts at 55 and 27; with
    // negative margins it would start at 65 and 33 but is held at 60 and 30.
    struct Case {
        const char* what;
        int pictureW, pictureH;
        // Size 0 keeps the mark's own size, 1 tiles, 2 stretches and 3 takes a percentage. Both
        // 25% of the longer side 200 and 50% of the height 100 give a width of 50, and the mark's
        // 2:1 shape then gives a height of 25.
        Keys keys;
        int left, top, right, bottom;  // expected changed box
    } cases[] = {
        {"own size centred, halves truncated", 101, 51, {{"size", 0}, {"position", 4}}, 30, 15, 69, 34},
        {"bottom-right, margins inward", 100, 50, {{"size", 0}, {"position", 8}, {"delta_x", 5}, {"delta_y", 3}},
         55, 27, 94, 46},
        {"outward margins stop at the edges", 100, 50,
         {{"size", 0}, {"position", 8}, {"delta_x", -5}, {"delta_y", -3}}, 60, 30, 99, 49},
        {"top-left, margins inward", 100, 50, {{"size", 0}, {"position", 0}, {"delta_x", 5}, {"delta_y", 3}},
         5, 3, 44, 22},
        {"larger than the picture: scaled to fit", 20, 30, {{"size", 0}, {"position", 8}}, 0, 20, 19, 29},
        {"percent of the longer side", 200, 100, {{"size", 3}, {"perc", 25}, {"perc_mode", 0}, {"position", 0}},
         0, 0, 49, 24},
        {"percent of the height", 200, 100, {{"size", 3}, {"perc", 50}, {"perc_mode", 3}, {"position", 0}},
         0, 0, 49, 24},
        {"percent 0 keeps the size", 200, 100, {{"size", 3}, {"perc", 0}, {"position", 0}}, 0, 0, 39, 19},
        {"stretched", 70, 30, {{"size", 2}, {"position", 4}}, 0, 0, 69, 29},
        {"tiled", 90, 50, {{"size", 1}, {"position", 8}}, 0, 0, 89, 49},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(kPixRgb, k.pictureW, k.pictureH, 255, 255, 255);
        ActionParams p = paramsOf(k.keys);
        p.valueRef("filename") = mark;
        p.valueRef("opacity") = 100;
        p.valueRef("no_alpha") = false;
        ASSERT_TRUE(ProcessConvertWatermark().apply(QString(), &c.bm, p, nullptr));
        // The mark is opaque, drawn at full opacity and has no white pixel, so the changed box is
        // exactly the area it covers.
        const Box b = changedBox(c, 0xFFFFFFFFu);
        EXPECT_EQ(k.left, b.left);
        EXPECT_EQ(k.top, b.top);
        EXPECT_EQ(k.right, b.right);
        EXPECT_EQ(k.bottom, b.bottom);
    }
    // Tiles repeat from the top-left corner.
    Canvas tiled(kPixRgb, 90, 50, 255, 255, 255);
    ActionParams p = paramsOf({{"filename", mark}, {"size", 1}, {"opacity", 100}, {"position", 0}});
    ASSERT_TRUE(ProcessConvertWatermark().apply(QString(), &tiled.bm, p, nullptr));
    // One tile is 40 x 20, so (43, 24) is one tile further along both axes and (83, 44) two. The
    // latter lies in a tile cut off by the picture's edges, which shows that partial tiles are
    // drawn too.
    EXPECT_EQ(tiled.at(3, 4), tiled.at(43, 24));
    EXPECT_EQ(tiled.at(3, 4), tiled.at(83, 44));
}

TEST_F(WatermarkAction, BlendMatchesTheFormulaForOpaqueTranslucentAndPaletteMarks) {
    struct Case {
        const char* what;
        int alpha, opacity;
        bool palette, noAlpha;
    } cases[] = {
        {"opaque, 60%", 255, 60, false, false},
        {"half transparent, full opacity", 128, 100, false, false},
        {"half transparent, 50%", 128, 50, false, false},
        {"half transparent without alpha", 128, 100, false, true},
        {"palette, 30%", 255, 30, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QString mark = writeMark(dir, 10, 10, k.alpha, k.palette);
        Canvas c(kPixRgb, 10, 10, 20, 220, 120);
        ASSERT_TRUE(ProcessConvertWatermark().apply(
            QString(), &c.bm,
            paramsOf({{"filename", mark}, {"size", 0}, {"position", 0}, {"opacity", k.opacity}, {"no_alpha", k.noAlpha}}),
            nullptr));
        // Opacity becomes a 0 to 255 factor by truncating division: 60 gives 153, 50 gives 127 and
        // 30 gives 76.
        const int op = k.opacity * 255 / 100;
        // F is the mark's weight out of 255. Without alpha only the opacity counts; otherwise the
        // two multiply, so alpha 128 at 50% gives 128 x 127 / 255 = 63.
        const int F = k.noAlpha ? op : op == 255 ? k.alpha : k.alpha * op / 255;
        // Reference colours come from the saved file, since the palette mark may differ from the
        // formula that filled it.
        const QImage written(mark);
        for (int y = 0; y < 10; y += 3)
            for (int x = 0; x < 10; x += 3) {
                const QRgb m = written.pixel(x, y);
                const int src[3] = {qRed(m), qGreen(m), qBlue(m)}, dst[3] = {20, 220, 120};
                const uint32_t v = c.at(x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    // Worked for the opaque mark at 60%, red at (3, 0): (15 x 153 + 20 x 102) /
                    // 255 = 17.
                    const int expect = (src[ch] * F + dst[ch] * (255 - F)) / 255;
                    // Red sits in the top byte, so channels 0, 1 and 2 are found by shifting 24,
                    // 16 and 8 bits. The tolerance of 1 allows for a different rounding.
                    EXPECT_NEAR(expect, int(v >> (24 - 8 * ch) & 0xFF), 1) << x << "," << y << " channel " << ch;
                }
            }
    }
}

// A mark laid over a picture with transparency is normal "over"
// compositing: an opaque mark covers (black at alpha 0.4 under it becomes
// opaque), a half-transparent one adds its cover to the picture's, a
// palette's transparent entry leaves the picture as it was. ImageMagick's
// over composite is the judge, at full and at part opacity.
TEST_F(WatermarkAction, OverAHalfTransparentPictureMatchesImageMagickOver) {
    if (!toolsPresent({"convert"})) GTEST_SKIP() << "ImageMagick convert is missing";
    QImage target(8, 6, QImage::Format_ARGB32);
    // The left four columns have alpha 102, which is 0.4 of 255, and the rest are opaque. A 5 x 4
    // mark at offset 2, 1 covers columns 2 to 6, so a single run tests both kinds of background
    // and leaves an untouched rim.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) target.setPixel(x, y, qRgba(x * 30, 0, 200 - y * 30, x < 4 ? 102 : 255));
    const QString targetPath = dir.filePath(QStringLiteral("target.png"));
    ASSERT_TRUE(target.save(targetPath));
    QImage palette(5, 4, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(0, 0, 0, 0), qRgb(250, 200, 10), qRgb(10, 20, 240)});
    // Entry 0 is the fully transparent one, and the diagonal pattern scatters it among the two
    // opaque colours.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) palette.setPixel(x, y, uint((x + y) % 3));
    const QString palettePath = dir.filePath(QStringLiteral("palette.png"));
    ASSERT_TRUE(palette.save(palettePath));
    const struct {
        const char* what;
        QString mark;
    } marks[] = {
        {"opaque", writeMark(dir, 5, 4, 255)},
        {"half transparent", writeMark(dir, 5, 4, 128)},
        {"palette with a transparent entry", palettePath},
    };
    for (const auto& m : marks)
        for (int opacity : {100, 60}) {
            SCOPED_TRACE(std::string(m.what) + " at " + std::to_string(opacity) + "%");
            OwnedBitmap loaded;
            // The picture is loaded afresh for every mark and opacity, because the action paints
            // into it and a second pass would blend over the first.
            ASSERT_EQ(kImageOk, loadImageDefault(targetPath, &loaded.bm, nullptr));
            BitmapRecord* picture = &loaded.bm;
            ASSERT_TRUE(ProcessConvertWatermark().apply(
                QString(), picture,
                paramsOf({{"filename", m.mark}, {"size", 0}, {"position", 0}, {"delta_x", 2}, {"delta_y", 1},
                          {"opacity", opacity}, {"no_alpha", false}}),
                nullptr));
            const QString expected = dir.filePath(QStringLiteral("over.png"));
            // The parentheses confine the alpha change to the mark; without them the picture's
            // alpha would be scaled as well. PNG32 forces an RGBA result, so no reduced format is
            // written.
            ASSERT_EQ(0, runTool(QStringLiteral("convert"),
                                 {targetPath, QStringLiteral("("), m.mark, QStringLiteral("-alpha"), QStringLiteral("set"),
                                  QStringLiteral("-channel"), QStringLiteral("A"), QStringLiteral("-evaluate"),
                                  QStringLiteral("multiply"), QString::number(opacity / 100.0), QStringLiteral("+channel"),
                                  QStringLiteral(")"), QStringLiteral("-geometry"), QStringLiteral("+2+1"),
                                  QStringLiteral("-compose"), QStringLiteral("over"), QStringLiteral("-composite"),
                                  QStringLiteral("PNG32:") + expected})
                             .status);
            const QImage want = QImage(expected).convertToFormat(QImage::Format_ARGB32);
            // An image that failed to load has width 0, so this stops the test before pixels are
            // read from it.
            ASSERT_EQ(8, want.width());
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    uint8_t got[4];
                    ASSERT_EQ(kImageOk, pixelGetRgbaAt(picture, x, y, got));
                    const QRgb w = want.pixel(x, y);
                    const int alpha = picture->components == 4 ? got[3] : 255;
                    // For the opaque mark at 60% over alpha 102, over gives 153 + 102 x 102 / 255,
                    // about 194.
                    EXPECT_NEAR(qAlpha(w), alpha, 1) << x << "," << y;
                    // Colour under full transparency means nothing.
                    if (qAlpha(w) == 0) continue;
                    // Colour gets a wider tolerance than alpha, since over divides by the
                    // resulting alpha and that enlarges rounding differences.
                    EXPECT_NEAR(qRed(w), got[0], 2) << x << "," << y;
                    EXPECT_NEAR(qGreen(w), got[1], 2) << x << "," << y;
                    EXPECT_NEAR(qBlue(w), got[2], 2) << x << "," << y;
                }
        }
}

TEST_F(WatermarkAction, PictureLayoutsAndAMissingFile) {
    const QString mark = writeMark(dir, 4, 4, 255);
    Canvas grey(kPixRgb, 8, 8, 50, 50, 50);
    ASSERT_EQ(kImageOk, convertBitmapType(&grey.bm, nullptr, kTargetGrey256, kDitherNone));
    ASSERT_TRUE(ProcessConvertWatermark().apply(QString(), &grey.bm,
                                                paramsOf({{"filename", mark}, {"opacity", 100}}), nullptr));
    // A grey palette cannot hold the mark's colours, so the picture has to come back as RGB.
    EXPECT_EQ(kPixRgb, grey.bm.pixelType);

    Canvas rgba(kPixRgba, 8, 8, 50, 50, 50, 90);
    ASSERT_TRUE(ProcessConvertWatermark().apply(QString(), &rgba.bm,
                                                paramsOf({{"filename", mark}, {"opacity", 100}, {"position", 8}}),
                                                nullptr));
    EXPECT_EQ(kPixRgba, rgba.bm.pixelType);
    // An opaque mark would raise alpha to 255 wherever it lands, so 90 at the corner opposite the
    // anchor shows that pixels outside the mark keep their transparency.
    EXPECT_EQ(90u, rgba.at(0, 0) & 0xFF);
    Canvas dropped(kPixRgba, 8, 8, 50, 50, 50, 90);
    ASSERT_TRUE(ProcessConvertWatermark().apply(
        QString(), &dropped.bm, paramsOf({{"filename", mark}, {"opacity", 100}, {"no_alpha", true}}), nullptr));
    // With no_alpha set, a picture that had an alpha channel ends up as plain RGB.
    EXPECT_EQ(kPixRgb, dropped.bm.pixelType);

    Canvas untouched(kPixRgb, 8, 8, 1, 2, 3);
    EXPECT_FALSE(ProcessConvertWatermark().apply(
        QString(), &untouched.bm, paramsOf({{"filename", dir.filePath(QStringLiteral("none.png"))}, {"opacity", 100}}),
        nullptr));
    EXPECT_TRUE(changedBox(untouched, 0x010203FFu).empty());
}

TEST_F(MaskAction, DarkMaskShowsTheColourOrBecomesTransparent) {
    // The mask is as large as the picture and blur is off, so column x is governed by levels[x]
    // alone.
    QImage mask(4, 1, QImage::Format_Grayscale8);
    const uint8_t levels[4] = {0, 100, 200, 255};
    for (int x = 0; x < 4; ++x) mask.scanLine(0)[x] = levels[x];
    const QString path = dir.filePath(QStringLiteral("mask.png"));
    ASSERT_TRUE(mask.save(path));

    Canvas mixed(kPixRgb, 4, 1, 200, 100, 50);
    ASSERT_TRUE(ProcessConvertMask().apply(QString(), &mixed.bm,
                                           paramsOf({{"filename", path}, {"color", QColor(0, 0, 255)},
                                                     {"usealpha", false}, {"blur", false}, {"stretch", true},
                                                     {"opacity", 100}}),
                                           nullptr));
    // The mask level is the picture's weight and the rest goes to the colour: 0 shows pure blue,
    // 255 the untouched picture. Level 100 gives red 200 x 100 / 255 = 78 and blue (255 x 155 + 50
    // x 100) / 255 = 174.
    const int pic[3] = {200, 100, 50}, col[3] = {0, 0, 255};
    for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR((col[ch] * (255 - levels[x]) + pic[ch] * levels[x]) / 255,
                        int(mixed.at(x, 0) >> (24 - 8 * ch) & 0xFF), 1)
                << x << " channel " << ch;

    Canvas alpha(kPixRgb, 4, 1, 200, 100, 50);
    ASSERT_TRUE(ProcessConvertMask().apply(QString(), &alpha.bm,
                                           paramsOf({{"filename", path}, {"color", QColor(0, 0, 255)},
                                                     {"usealpha", true}, {"blur", false}, {"stretch", true},
                                                     {"opacity", 100}}),
                                           nullptr));
    // The picture started without alpha, so the action must add a fourth component to store the
    // mask in.
    EXPECT_EQ(4, alpha.bm.components);
    // Levels are compared exactly here: at full opacity they are carried over as alpha without any
    // blending that could round.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(levels[x], alpha.at(x, 0) & 0xFF);

    Canvas untouched(kPixRgb, 4, 1, 1, 2, 3);
    // A mask that cannot be loaded must make the action report failure and leave the pixels as
    // they were.
    EXPECT_FALSE(ProcessConvertMask().apply(
        QString(), &untouched.bm, paramsOf({{"filename", dir.filePath(QStringLiteral("none.png"))}}), nullptr));
    EXPECT_TRUE(changedBox(untouched, 0x010203FFu).empty());
}
