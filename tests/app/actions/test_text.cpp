/*
 * Draws text on small in-memory pictures and judges the result by its pixels: the box of those
 * that changed, their exact colours, or a byte comparison of two drawings. Most cases take the
 * settings from textParams, override a few, and go through drawText, which gives the picture a
 * resolution and applies the action. The blur has a check of its own on a single row. The last
 * case runs the program as a child process and compares its picture with the same script applied
 * in this process, so it needs the built program and its drawing module.
 */
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "app/actions/catalogue.h"
#include "app/actions/textaction.h"
#include "app/drawing/qimageconvert.h"
#include "app/drawing/textdrawing.h"
#include "app/engine/scriptfile.h"
#include "lib/ops/convert.h"
#include "tests/app/actions/action_fixture.h"
#include "tests/app/actions/drawing_scripts.h"
#include "tests/app/actions/paint_support.h"

using namespace paintsupport;
using namespace drawingscripts;

namespace {
// Canvas pixels read as red, green, blue, alpha from the top byte down, so 0x0000FFFF is opaque
// blue. This order differs from QRgb, which has alpha on top.
const uint32_t kWhite = 0xFFFFFFFFu;

// Black "Hi" in DejaVu Sans, 14 points, without anti-aliasing so every changed
// pixel carries the text colour exactly.
ActionParams textParams(Keys extra) {
    ActionParams p = paramsOf({{"text", QStringLiteral("Hi")},
                               {"fontName", QStringLiteral("DejaVu Sans")},
                               {"fontSize", 14.0},
                               {"fontUnit", 0},
                               {"textColor", QColor(Qt::black)},
                               {"textOpacity", 100},
                               {"antiAlias", false}});
    // Applied after the defaults, so an extra replaces a default of the same key, and keys without
    // a default, such as position, are added.
    for (const auto& k : extra) p.valueRef(k.first) = k.second;
    return p;
}

// The sizes below are a 96-dpi picture's: points become pixels at the
// picture's own resolution.
bool drawText(Canvas& c, const ActionParams& p, const QString& source = QStringLiteral("/nonexistent/photo.jpg")) {
    // A resolution the test has set itself is kept. At 96 dpi the default 14 points become 14 * 96
    // / 72, about 18.7 pixels, which the size limits in the tests rely on.
    if (c.bm.yDpi <= 0) c.bm.xDpi = c.bm.yDpi = 96;
    ApplyContext context;
    context.counter = 7;
    context.outputName = QStringLiteral("out.png");
    return ProcessConvertText().apply(source, &c.bm, p, &context).ok;
}

// Fonts need a QGuiApplication. A fatal failure in SetUp makes gtest skip the test body, so no
// drawing is tried without one.
class TextAction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureGuiApplication()) << "a non-GUI application already runs in this process";
    }
};
}  // namespace

TEST_F(TextAction, EachAnchorPutsTheTextInItsCellWithOnePixelLeftAtTheFarEdges) {
    const int W = 240, H = 120;
    for (int position = 0; position <= 8; ++position) {
        SCOPED_TRACE(position);
        Canvas c(kPixRgb, W, H, 255, 255, 255);
        ASSERT_TRUE(drawText(c, textParams({{"position", position}})));
        const Box b = changedBox(c, kWhite);
        ASSERT_FALSE(b.empty());
        // Positions count the nine cells row by row: 5 gives column 2 and row 1, the right cell of
        // the middle row.
        const int column = position % 3, row = position / 3;
        // The box is 2 pixels larger than the glyphs' line box on each side.
        if (column == 0) {
            EXPECT_LE(b.left, 6);
        }
        if (column == 1) {
            EXPECT_LE(std::abs((b.left + b.right) / 2 - W / 2), 3);
        }
        if (column == 2) {
            EXPECT_GE(b.right, W - 9);
            // The last pixel column is 239. One pixel left free and two of box padding put the ink
            // at 236 or further left, and the lower limit of 231 leaves room for the glyph's own
            // side space.
            EXPECT_LE(b.right, W - 4);
        }
        if (row == 0) {
            EXPECT_LE(b.top, 8);
        }
        if (row == 1) {
            // Looser than the horizontal limit, since "Hi" has no descenders and its ink sits
            // above the middle of the line box.
            EXPECT_LE(std::abs((b.top + b.bottom) / 2 - H / 2), 6);
        }
        if (row == 2) {
            // The upper limit follows the same sum as on the right: 119 - 1 - 2 = 116. The lower
            // one reaches further up, because the empty descender space lies under the letters.
            EXPECT_GE(b.bottom, H - 12);
            EXPECT_LE(b.bottom, H - 4);
        }
    }
}

TEST_F(TextAction, PercentUnitsScaleFontAndMarginsWithThePicture) {
    // Unit 1 on a 400-pixel-high picture: size 10 is a 40-pixel font, margin 5
    // is 20 pixels.
    Canvas c(kPixRgb, 300, 400, 255, 255, 255);
    ASSERT_TRUE(drawText(c, textParams({{"text", QStringLiteral("H")}, {"fontUnit", 1}, {"fontSize", 10.0},
                                        {"marginX", 5}, {"marginY", 5}})));
    const Box b = changedBox(c, kWhite);
    ASSERT_FALSE(b.empty());
    // 20 pixels of margin and 2 of box padding make 22. The rest of the range is for the blank
    // space at the left of the H.
    EXPECT_GE(b.left, 22);
    EXPECT_LE(b.left, 28);
    // A capital's height is about three quarters of the pixel size.
    EXPECT_GE(b.bottom - b.top + 1, 26);
    EXPECT_LE(b.bottom - b.top + 1, 34);
}

TEST_F(TextAction, EveryPixelTypeGetsTheColourRightAndTheExpectedLayout) {
    struct Case {
        const char* what;
        uint16_t makeType;
        int convertTo;  // 0: none
        // The layout after drawing. Pictures with alpha end up as RGBA whatever their byte order
        // was, and the others, grey and palette included, end up as RGB.
        uint16_t expectType;
    } cases[] = {
        {"rgb", kPixRgb, 0, kPixRgb},
        {"bgr", kPixBgr, 0, kPixRgb},
        {"rgba", kPixRgba, 0, kPixRgba},
        {"bgra", kPixBgra, 0, kPixRgba},
        {"argb", kPixArgb, 0, kPixRgba},
        {"grey", kPixRgb, kTargetGrey256, kPixRgb},
        {"palette", kPixRgb, kTargetPalette256, kPixRgb},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The alpha of 200 matters for the four-channel types. The others have nowhere to keep it
        // and read back as 255.
        Canvas c(k.makeType, 80, 40, 255, 255, 255, 200);
        if (k.convertTo) {
            ASSERT_EQ(kImageOk, convertBitmapType(&c.bm, nullptr, uint16_t(k.convertTo), kDitherNone));
        }
        ASSERT_TRUE(drawText(c, textParams({{"textColor", QColor(200, 30, 10)}})));
        EXPECT_EQ(k.expectType, c.bm.pixelType);
        const uint8_t alpha = k.expectType == kPixRgba ? 200 : 255;
        const uint32_t background = 0xFFFFFF00u | alpha;
        int textPixels = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x) {
                const uint32_t v = c.at(x, y);
                if (v == background) continue;
                ++textPixels;
                // 0xC81E0A is 200, 30, 10. A channel swap in the conversion would show here, and
                // with anti-aliasing off there are no blended edge pixels to allow for. Alpha is
                // masked out because it is checked separately.
                ASSERT_EQ(0xC81E0A00u, v & 0xFFFFFF00u) << x << "," << y;
            }
        EXPECT_GT(textPixels, 20);
        EXPECT_EQ(alpha, c.at(79, 39) & 0xFF) << "alpha kept";
    }
}

TEST_F(TextAction, BottomUpPictureGetsTheTextAtItsTop) {
    Canvas c(kPixRgb, 100, 60, 255, 255, 255);
    // A plain white picture looks the same either way up, so the flag can be set afterwards
    // without reordering the rows.
    c.bm.flags |= kBitmapBottomUp;
    ASSERT_TRUE(drawText(c, textParams({{"position", 1}})));
    const Box b = changedBox(c, kWhite);
    ASSERT_FALSE(b.empty());
    EXPECT_LT(b.bottom, 30);
}

TEST_F(TextAction, EmptyTextLeavesThePictureUntouched) {
    Canvas c(kPixRgb, 20, 10, 9, 9, 9);
    // Drawing turns a grey picture into RGB, as the pixel type test shows. A picture that is still
    // grey afterwards therefore proves that the action stopped before converting it, while still
    // reporting success.
    ASSERT_EQ(kImageOk, convertBitmapType(&c.bm, nullptr, kTargetGrey256, kDitherNone));
    EXPECT_TRUE(drawText(c, textParams({{"text", QString()}})));
    EXPECT_EQ(kPixGrey, c.bm.pixelType);
}

TEST_F(TextAction, PlaceholdersAreExpandedBeforeDrawing) {
    Canvas a(kPixRgb, 200, 40, 255, 255, 255), b(kPixRgb, 200, 40, 255, 255, 255), raw(kPixRgb, 200, 40, 255, 255, 255);
    ASSERT_TRUE(drawText(a, textParams({{"text", QStringLiteral("{Filename}")}})));
    ASSERT_TRUE(drawText(b, textParams({{"text", QStringLiteral("photo")}})));
    // The same placeholder with another source path must draw something else, which shows that the
    // name comes from the source and that the braces are not drawn as they stand.
    ASSERT_TRUE(drawText(raw, textParams({{"text", QStringLiteral("{Filename}")}}), QStringLiteral("/x/other.jpg")));
    EXPECT_EQ(0, std::memcmp(a.bm.pixels, b.bm.pixels, size_t(a.bm.bytesPerLine) * 40));
    EXPECT_NE(0, std::memcmp(a.bm.pixels, raw.bm.pixels, size_t(a.bm.bytesPerLine) * 40));
}

TEST_F(TextAction, WideTextWrapsAndRotationTurnsTheBox) {
    // Outlined text is laid out as plain text is.
    for (bool outlined : {false, true}) {
        SCOPED_TRACE(outlined);
        Canvas wide(kPixRgb, 120, 200, 255, 255, 255);
        ASSERT_TRUE(drawText(wide, textParams({{"text", QStringLiteral("one two three four five six")},
                                               {"position", 4},
                                               {"useOutline", outlined},
                                               {"outlineSize", 1.0}})));
        const Box w = changedBox(wide, kWhite);
        ASSERT_FALSE(w.empty());
        EXPECT_GE(w.left, 0);
        EXPECT_LE(w.right, 119);
        // One line of this font is roughly 22 pixels high, so a box over 40 needs at least two.
        EXPECT_GT(w.bottom - w.top, 40) << "several lines";
    }

    Canvas flat(kPixRgb, 200, 200, 255, 255, 255), turned(kPixRgb, 200, 200, 255, 255, 255);
    ASSERT_TRUE(drawText(flat, textParams({{"text", QStringLiteral("WWWWWW")}, {"position", 4}})));
    ASSERT_TRUE(drawText(turned, textParams({{"text", QStringLiteral("WWWWWW")}, {"position", 4}, {"angle", 90}})));
    const Box f = changedBox(flat, kWhite), t = changedBox(turned, kWhite);
    // Six wide letters on one line make a box much longer than it is high. A quarter turn must
    // swap the two proportions, while the middle stays in place.
    EXPECT_GT(f.right - f.left, 3 * (f.bottom - f.top));
    EXPECT_GT(t.bottom - t.top, 3 * (t.right - t.left));
    EXPECT_LE(std::abs((t.top + t.bottom) / 2 - (f.top + f.bottom) / 2), 3) << "turned about the box centre";
}

TEST_F(TextAction, FillBorderShadowAndOutlineDrawTheirColours) {
    Canvas c(kPixRgb, 200, 100, 255, 255, 255);
    ASSERT_TRUE(drawText(c, textParams({{"position", 4},
                                        {"useFill", true},
                                        {"fillColor", QColor(0, 0, 255)},
                                        {"fillOpacity", 100},
                                        {"useBorder", true},
                                        {"borderColor", QColor(0, 255, 0)},
                                        {"borderOpacity", 100},
                                        {"borderSize", 4.0}})));
    bool blue = false, green = false;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            // Exact matches work because fill and border are fully opaque. At a lower opacity the
            // white below would mix in.
            blue |= c.at(x, y) == 0x0000FFFFu;
            green |= c.at(x, y) == 0x00FF00FFu;
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(green);

    // Half opacity is alpha 127: over white, black text becomes 128.
    Canvas half(kPixRgb, 100, 40, 255, 255, 255);
    ASSERT_TRUE(drawText(half, textParams({{"textOpacity", 50}})));
    bool mid = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) mid |= (half.at(x, y) >> 24) == 128;
    EXPECT_TRUE(mid);

    Canvas shadow(kPixRgb, 200, 100, 255, 255, 255), plain(kPixRgb, 200, 100, 255, 255, 255);
    ASSERT_TRUE(drawText(plain, textParams({{"position", 4}})));
    ASSERT_TRUE(drawText(shadow, textParams({{"position", 4}, {"useShadow", true}, {"shadowColor", QColor(255, 0, 0)},
                                             {"shadowOffsetX", 6}, {"shadowOffsetY", 6}, {"shadowBlur", 2}})));
    const Box p = changedBox(plain, kWhite), s = changedBox(shadow, kWhite);
    // The offset is positive both ways, so the shadow must stretch the changed box to the right
    // and downwards beyond that of the plain text.
    EXPECT_GT(s.right, p.right);
    EXPECT_GT(s.bottom, p.bottom);

    Canvas outlined(kPixRgb, 200, 100, 255, 255, 255);
    // 30 points are 40 pixels here, which gives letters large enough to count both the ring and
    // the fill.
    ASSERT_TRUE(drawText(outlined, textParams({{"position", 4}, {"fontSize", 30.0}, {"useOutline", true},
                                               {"outlineColor", QColor(255, 0, 0)}, {"outlineSize", 8.0}})));
    int red = 0, black = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint32_t v = outlined.at(x, y);
            // Shifts bind tighter than masks, so v >> 16 & 0xFF is the green byte and v >> 8 &
            // 0xFF the blue one. Red is matched loosely, the black fill exactly.
            red += (v >> 24) > 200 && (v >> 16 & 0xFF) < 80 && (v >> 8 & 0xFF) < 80;
            black += v == 0x000000FFu;
        }
    EXPECT_GT(red, 50) << "the ring";
    EXPECT_GT(black, 20) << "the glyphs filled with the text colour";
}

// A script's '|' arrives as a carriage return, a preset may hold either
// character or both: each starts a new line, as Unicode's separators do.
TEST_F(TextAction, EveryLineBreakStartsANewLine) {
    // Returns the height of the changed box, or 0 if drawing failed. The pixels are copied out
    // because the canvas is gone when the lambda returns.
    const auto draw = [](const QString& text, QByteArray* pixels) {
        Canvas c(kPixRgb, 160, 80, 255, 255, 255);
        const bool drawn = drawText(c, textParams({{"text", text}, {"position", 4}, {"align", 1}}));
        *pixels = QByteArray(reinterpret_cast<const char*>(c.bm.pixels), c.bm.bytesPerLine * 80);
        const Box b = changedBox(c, kWhite);
        return drawn ? b.bottom - b.top + 1 : 0;
    };
    QByteArray oneLine, newLine;
    const int single = draw(QStringLiteral("Harbour at dusk"), &oneLine);
    const int twoLines = draw(QStringLiteral("Harbour\nat dusk"), &newLine);
    ASSERT_GT(single, 0);
    // Half as much again is a margin for glyph shapes: a single height of 15 would ask for at
    // least 23, as 15 * 3 / 2 is 22 in whole numbers.
    EXPECT_GT(twoLines, single * 3 / 2);
    for (const QString& lineBreak : {QStringLiteral("\r"), QStringLiteral("\r\n"), QString(QChar::LineSeparator),
                                     QString(QChar::ParagraphSeparator)}) {
        // The separators are not printable, so a failure shows their UTF-8 bytes, such as 0d0a.
        SCOPED_TRACE(lineBreak.toUtf8().toHex().toStdString());
        QByteArray pixels;
        draw(QStringLiteral("Harbour") + lineBreak + QStringLiteral("at dusk"), &pixels);
        // Comparing bytes is stricter than comparing heights. If "\r\n" counted as two breaks, the
        // empty line between them would move the centred text and the pixels would differ.
        EXPECT_EQ(pixels, newLine);
    }
}

TEST(TextBlur, ExponentialPassesRunDownRightUpLeft) {
    QImage row(5, 1, QImage::Format_ARGB32_Premultiplied);
    row.fill(0);
    row.setPixel(0, 0, qRgba(0, 0, 0, 255));
    // Each step moves a running value 14/16 of the way to the next pixel and drops the fraction:
    // from 255 towards 0 gives 31. On the way back, 27 towards 255 gives 27 + 199.5, so 226. A
    // single row leaves the vertical passes nothing to spread.
    const QImage out = blurImageExponential(row, row.rect(), 1, true);
    // Factor 14/16: left to right 255, 31, 4, 0, 0; then right to left.
    const int expect[5] = {226, 27, 3, 0, 0};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(expect[x], qAlpha(out.pixel(x, 0))) << x;
    // Radius 0 copies.
    EXPECT_EQ(255, qAlpha(blurImageExponential(row, row.rect(), 0, false).pixel(0, 0)));
}

// Points become pixels at the picture's own resolution, 72 dpi where it has
// none; the screen the program runs on plays no part.
TEST_F(TextAction, PointsBecomePixelsAtThePicturesResolution) {
    const ActionParams p = textParams({{"text", QStringLiteral("HH")}, {"fontSize", 20.0}});
    // Height is 20 points * dpi / 72 * 0.73. At 144 dpi that is 40 pixels of font and 29 of
    // capital, at 300 dpi 83.3 and 61. The entry with 0 must stay ahead of the one with 72, which
    // is compared with its pixels.
    const struct {
        int32_t dpi;
        int height;  // the cap height of DejaVu Sans is 0.73 of its pixel size
    } cases[] = {{0, 15}, {72, 15}, {144, 29}, {300, 61}};
    QByteArray noResolution;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        Canvas canvas(kPixRgb, 200, 100, 255, 255, 255);
        canvas.bm.xDpi = canvas.bm.yDpi = c.dpi;
        // The action is applied directly, since drawText would replace a resolution of 0 with 96.
        ApplyContext context;
        ASSERT_TRUE(ProcessConvertText().apply(QStringLiteral("/nonexistent/photo.jpg"), &canvas.bm, p, &context).ok);
        const Box b = changedBox(canvas, kWhite);
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(b.bottom - b.top + 1, c.height, 1);
        const QByteArray pixels(reinterpret_cast<const char*>(canvas.bm.pixels), canvas.bm.bytesPerLine * 100);
        if (c.dpi == 0) noResolution = pixels;
        if (c.dpi == 72) {
            EXPECT_EQ(pixels, noResolution) << "no resolution draws as 72 dpi";
        }
    }
}

// The program users start draws through the drawing module beside it, with
// no display, and maps Qt's GUI module only then: its pixels are those this
// test program draws with the same services linked in.
TEST(HeadlessText, ProgramDrawsWhatTheLinkedServicesDraw) {
    // For the drawing done in this process further down. The child process does not share this
    // application object.
    ASSERT_TRUE(ensureGuiApplication());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString base = root.path();
    QDir(base).mkpath(QStringLiteral("in"));
    const QImage input = gradientPicture();
    const QString picture = base + QStringLiteral("/in/pic.png");
    ASSERT_TRUE(input.save(picture));
    const QByteArray script = kScriptStart + kTextAndBorder + outputElement(base + QStringLiteral("/out"), "PNG");
    const QString scriptPath = writeBytes(base + QStringLiteral("/d.qvb"), script);

    QProcess p;
    // Started here so that its environment can be taken over and extended. Closing the process
    // ends this run, and the changed environment applies from the next start.
    startBrimsel(&p, base, {QStringLiteral("-cli"), scriptPath, picture});
    QProcessEnvironment environment = p.processEnvironment();
    p.close();
    // Makes the glibc loader report the libraries it opens on standard error, where the checks on
    // run.err look for the module and for Qt's GUI library.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    p.setProcessEnvironment(environment);
    p.start(brimselProgram(), {QStringLiteral("-cli"), scriptPath, picture});
    const ToolRun run = finishBrimsel(&p);
    ASSERT_EQ(0, run.status) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("/brimsel-drawing.so"))) << "the module was not opened";
    EXPECT_TRUE(run.err.contains(QStringLiteral("libQt5Gui"))) << "Qt's GUI module was not mapped";
    // Both pictures are brought to RGB32, so the comparison is about colours and not about how the
    // PNG or the bitmap stores them.
    const QImage headless = QImage(base + QStringLiteral("/out/pic.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(headless.isNull());

    // These objects carry out the actions, so they are deleted only after the last one has been
    // applied.
    const QList<ProcessBase*> catalogue = createActionCatalogue();
    QBuffer buffer;
    buffer.setData(script);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    const QList<ActionInstance> actions = readScriptFromDevice(&buffer, &name, catalogue, &formats, &output, &options);
    ASSERT_EQ(2, actions.size());
    BitmapRecord bm{};
    ASSERT_TRUE(bitmapFromQImage(input, &bm));
    // One bitmap goes through both actions in script order, the second working on the result of
    // the first, as the two pictures can match only if the order does.
    for (const ActionInstance& a : actions) {
        ApplyContext context;
        EXPECT_TRUE(bool(a.prototype->apply(picture, &bm, a.params, &context))) << a.prototype->name();
    }
    const QImage linked = bitmapToQImage(&bm, QRect(), false).convertToFormat(QImage::Format_RGB32);
    bitmapFree(&bm);
    qDeleteAll(catalogue);
    // The loops take their limits from one picture and read both, so unequal sizes must stop the
    // test here.
    ASSERT_EQ(linked.size(), headless.size());
    // Counting gives one failure with the number of wrong pixels, where a check inside the loop
    // could print thousands.
    int differing = 0;
    for (int y = 0; y < linked.height(); ++y)
        for (int x = 0; x < linked.width(); ++x) differing += linked.pixel(x, y) != headless.pixel(x, y);
    EXPECT_EQ(0, differing);
    // The text and the frames are there at all.
    EXPECT_EQ(qRgb(0, 128, 0), headless.pixel(60, 1));
    // Two equally blank pictures would pass the comparison, hence this check against the input.
    // The 7 is the shift that the frames at the left and top give the picture: input pixel 60, 40
    // lies at 67, 47 in the output.
    EXPECT_NE(input.pixel(60, 40), headless.pixel(60 + 7, 40 + 7));
}
