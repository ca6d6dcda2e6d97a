/*
 * Checks pixel counting against two outside tools, then drives the histogram widget through
 * painting, menus, clicks and dragging. The counting tests put the same pixels into a record and a
 * file, run the tool on the file and compare tables of 256 counts; they skip when the tool is
 * absent. The widget tests hand a record to setPicture and show the widget, because counting waits
 * until it is visible, and then judge sampled pixels, signals or getters. Sampled positions assume
 * a widget of 264 by 136, where level n is drawn in column 6 + n.
 */
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <random>
#include <vector>

#include "app/ui/window/histogram.h"
#include "gui_fixture.h"
#include "lib/core/bitmap.h"

namespace {

// Counts of luminance, red, green and blue worked out by numpy from the raw
// rows: the independent reference for countHistogram.
const char* kNumpyCounts = R"PY(
import sys, numpy as np
raw_path, pal_path, out_path, kind = sys.argv[1:5]
w, h, bpl, bpp, depth, ro, go, bo, levels = (int(v) for v in sys.argv[5:14])
rows = np.fromfile(raw_path, np.uint8).reshape(h, bpl)
if kind == 'bits':
    v = np.unpackbits(rows, axis=1)[:, :w].astype(np.int64) * 255
    r = g = b = v
else:
    px = rows[:, :w * bpp]
    if depth == 2:
        px = (px.copy().view('<u2') >> 8).astype(np.int64).reshape(h, w, bpp // 2)
    else:
        px = px.astype(np.int64).reshape(h, w, bpp)
    if kind == 'true':
        r, g, b = px[..., ro], px[..., go], px[..., bo]
    elif kind == 'cmyk':
        k = 255 - px[..., 3]
        r, g, b = ((255 - px[..., c]) * k // 255 for c in range(3))
    elif kind == 'grey':
        v = px[..., 0]
        if 2 <= levels < 256:
            v = np.minimum(v * 255 // (levels - 1), 255)
        r = g = b = v
    else:
        pal = np.fromfile(pal_path, np.uint8).astype(np.int64)
        v = px[..., 0]
        r, g, b = pal[v], pal[256 + v], pal[512 + v]
lum = (77 * r + 150 * g + 29 * b) >> 8
out = np.stack([np.bincount(c.ravel(), minlength=256)[:256] for c in (lum, r, g, b)]).astype('<i8')
out.tofile(out_path)
)PY";

// QProcess::execute returns the exit code, or a negative number when the program cannot start or
// crashes, so a missing interpreter and a failed import both give false.
bool numpyAvailable() {
    return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import numpy")}) == 0;
}

// One pixel layout to check. The kind picks the script branch that decodes the raw rows, so it has
// to agree with type: a palette picture marked as grey would be counted by index instead of by
// colour.
struct Layout {
    const char* name;
    uint16_t type;
    int depth;  // bits per component
    const char* kind;
    // Goes into colorsUsed and to the script. With 16 levels a byte v counts as v * 255 / 15,
    // capped at 255, so 3 lands at 51 and 200 at 255. 256 means no scaling, and 0 leaves
    // colorsUsed as allocated.
    int levels;
};

class Histogram : public GuiTest {};

// The script and countHistogram read the same random bytes, and their four tables must agree byte
// for byte. Besides the channel orders this covers scaled grey levels, palette lookup, single bits
// and 16-bit components, which count by their high byte.
TEST_F(Histogram, CountsMatchNumpyForEveryLayout) {
    if (!numpyAvailable()) GTEST_SKIP() << "python3 with numpy is missing";
    const Layout layouts[] = {
        {"rgb", kPixRgb, 8, "true", 0},          {"bgra", kPixBgra, 8, "true", 0},
        {"argb", kPixArgb, 8, "true", 0},        {"grey", kPixGrey, 8, "grey", 256},
        {"grey16levels", kPixGrey, 8, "grey", 16}, {"palette", kPixPalette, 8, "palette", 0},
        {"bilevel", kPixBilevel, 1, "bits", 0},  {"rgb16", kPixRgb, 16, "true", 0},
        {"grey16", kPixGrey, 16, "grey", 256},   {"cmyk", kPixCmyk, 8, "cmyk", 0},
    };
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("counts.py")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kNumpyCounts);
    script.close();
    // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced. The
    // sequence runs on from one layout to the next, so inserting a layout changes the data of
    // those after it.
    std::mt19937 random(50);
    for (const Layout& l : layouts) {
        BitmapRecord bm;
        ASSERT_EQ(l.depth > 8 ? bitmapAllocateDeep(&bm, l.type, 4, 37, 23, l.depth) : bitmapAllocate(&bm, l.type, 4, 37, 23),
                  kImageOk)
            << l.name;
        if (l.levels) bm.colorsUsed = int16_t(l.levels);
        // The fill runs over bytesPerLine, not just the pixel bytes, so any padding at the row
        // ends is random too. The script cuts each row at the width, and a counter that strayed
        // into padding would disagree with it.
        for (int64_t i = 0; i < int64_t(bm.bytesPerLine) * bm.height; ++i) bm.pixels[i] = uint8_t(random());
        if (bm.palette)
            for (int i = 0; i < kPaletteBytes; ++i) bm.palette[i] = uint8_t(random());
        // Both files are opened for every layout, and opening with WriteOnly empties them, so
        // nothing is left from the layout before. Without a palette the second file stays empty,
        // and the script reads it only for the palette kind.
        QFile raw(dir.filePath(QStringLiteral("raw"))), pal(dir.filePath(QStringLiteral("pal")));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly) && pal.open(QIODevice::WriteOnly));
        raw.write(reinterpret_cast<const char*>(bm.pixels), qint64(bm.bytesPerLine) * bm.height);
        if (bm.palette) pal.write(reinterpret_cast<const char*>(bm.palette), kPaletteBytes);
        raw.close();
        pal.close();
        int ro = 0, go = 0, bo = 0;
        // Places of red, green and blue inside a pixel, counted in components rather than bytes,
        // so they also hold for 16-bit data. ARGB starts at 1 because alpha comes first. Only the
        // true-colour branch of the script uses them.
        switch (l.type) {
        case kPixBgra: ro = 2, go = 1, bo = 0; break;
        case kPixArgb: ro = 1, go = 2, bo = 3; break;
        default: ro = 0, go = 1, bo = 2; break;
        }
        const int components = l.depth > 8 ? bm.bytesPerPixel * 8 / l.depth : bm.bytesPerPixel;
        QStringList args{script.fileName(), raw.fileName(), pal.fileName(), dir.filePath(QStringLiteral("out")),
                         QString::fromLatin1(l.kind)};
        // The order must match the unpacking of sys.argv[5:14] in the script. The fifth number is
        // the bytes per component, where 2 makes the script read little-endian words and keep
        // their upper half.
        for (int v : {bm.width, bm.height, bm.bytesPerLine, int(bm.bytesPerPixel), l.depth > 8 ? 2 : 1, ro, go, bo,
                      l.levels})
            args << QString::number(v);
        (void)components;
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), args);
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << l.name << python.readAllStandardError().toStdString();
        QFile out(dir.filePath(QStringLiteral("out")));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray expected = out.readAll();
        // Four tables of 256 counts at 8 bytes each make 8192 bytes. Checking the size first keeps
        // the memcmp below from reading past a short result.
        ASSERT_EQ(expected.size(), 4 * 256 * 8);
        uint64_t counts[4][256];
        EXPECT_TRUE(countHistogram(&bm, counts));
        // The script stacks luminance, red, green and blue in the order of the rows in counts. It
        // writes signed little-endian numbers, which match uint64_t bit for bit on a little-endian
        // machine because counts are not negative.
        EXPECT_EQ(std::memcmp(counts, expected.constData(), sizeof counts), 0) << l.name;
        bitmapFree(&bm);
    }
}

// ImageMagick's own histogram of a picture it made: its per-channel counts
// of red, green and blue (and of the grey levels of a grey picture) are ours.
TEST_F(Histogram, ChannelCountsMatchImageMagick) {
    const QString convert = QStringLiteral("/usr/bin/convert");
    if (!QFile::exists(convert)) GTEST_SKIP() << "ImageMagick convert missing";
    QTemporaryDir dir;
    const QString ppm = dir.filePath(QStringLiteral("p.ppm"));
    ASSERT_EQ(QProcess::execute(convert, {"-size", "61x43", "-seed", "7", "plasma:fractal", "-depth", "8", ppm}), 0);
    QFile file(ppm);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int pixels = 61 * 43;
    ASSERT_GE(bytes.size(), 3 * pixels);
    // The pixel data ends the file, so taking the last 3 * 2623 = 7869 bytes skips the text header
    // whatever its length.
    const uchar* data = reinterpret_cast<const uchar*>(bytes.constData()) + bytes.size() - 3 * pixels;
    BitmapRecord rgb, grey;
    ASSERT_EQ(bitmapAllocate(&rgb, kPixRgb, 4, 61, 43), kImageOk);
    ASSERT_EQ(bitmapAllocate(&grey, kPixGrey, 4, 61, 43), kImageOk);
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 61; ++x) {
            // Copied pixel by pixel through bytesPerLine, since a row of the record may be longer
            // than the 183 bytes a row takes in the file.
            std::memcpy(rgb.pixels + y * rgb.bytesPerLine + x * 3, data + (y * 61 + x) * 3, 3);
            grey.pixels[y * grey.bytesPerLine + x] = data[(y * 61 + x) * 3 + 1];  // the green plane
        }
    // "count: (value,...)" lines of the tool's histogram of one channel.
    auto toolCounts = [&](const QStringList& pick) {
        QProcess tool;
        tool.start(convert, QStringList{ppm} + pick + QStringList{"-depth", "8", "-format", "%c", "histogram:info:-"});
        EXPECT_TRUE(tool.waitForFinished(60000));
        std::vector<uint64_t> counts(256, 0);
        // The count stands before the colon and the level after the bracket, ended by a comma or,
        // for a single value, by the closing bracket. Lines without both marks are skipped. Adding
        // instead of assigning keeps the total right if two lines fall on the same level.
        for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
            const int colon = line.indexOf(':'), open = line.indexOf('('), comma = line.indexOf(',', open);
            if (colon < 0 || open < 0) continue;
            const int end = comma < 0 ? line.indexOf(')', open) : comma;
            counts[size_t(line.mid(open + 1, end - open - 1).trimmed().toDouble())] += line.left(colon).trimmed().toULongLong();
        }
        return counts;
    };
    uint64_t counts[4][256];
    ASSERT_TRUE(countHistogram(&rgb, counts));
    const char* channels[] = {"R", "G", "B"};
    // Row 0 of counts is luminance, so channel c is found in row c + 1.
    for (int c = 0; c < 3; ++c) {
        const std::vector<uint64_t> theirs = toolCounts({"-channel", channels[c], "-separate"});
        EXPECT_EQ(std::vector<uint64_t>(counts[c + 1], counts[c + 1] + 256), theirs) << channels[c];
    }
    ASSERT_TRUE(countHistogram(&grey, counts));
    // The luminance weights 77, 150 and 29 add up to 256, so a grey value passes through the sum
    // and the shift by 8 unchanged. The luminance row can therefore be compared directly with the
    // green plane.
    EXPECT_EQ(std::vector<uint64_t>(counts[0], counts[0] + 256), toolCounts({"-channel", "G", "-separate"}));
    bitmapFree(&rgb);
    bitmapFree(&grey);
}

TEST_F(Histogram, EmptyOrShortRecordsCountNothing) {
    uint64_t counts[4][256];
    EXPECT_FALSE(countHistogram(nullptr, counts));
    BitmapRecord bm;
    ASSERT_EQ(bitmapAllocate(&bm, kPixRgb, 1, 10, 2), kImageOk);
    // Ten RGB pixels need 30 bytes, so a row length of 29 must be refused. The loop below shows
    // that a refusal also clears the counts, so callers never see stale numbers.
    bm.bytesPerLine = 29;  // one pixel short
    EXPECT_FALSE(countHistogram(&bm, counts));
    for (auto& channel : counts)
        for (uint64_t c : channel) ASSERT_EQ(c, 0u);
    bm.bytesPerLine = 30;
    EXPECT_TRUE(countHistogram(&bm, counts));
    // All 20 pixels count as level 0 because nothing was written to them: the check relies on
    // bitmapAllocate handing out zeroed pixels.
    EXPECT_EQ(counts[0][0], 20u);
    bm.bitsPerComponent = 32;
    EXPECT_FALSE(countHistogram(&bm, counts));
    bm.bitsPerComponent = 8;
    bitmapFree(&bm);
}

// A grey picture of one level, sized so that each level has one plot column.
struct GreyPicture {
    // All 256 pixels share one level, so that level's count, and the maximum, is 256. The check is
    // an EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    explicit GreyPicture(uint8_t level) {
        EXPECT_EQ(bitmapAllocate(&bm, kPixGrey, 1, 16, 16), kImageOk);
        std::memset(bm.pixels, level, size_t(bm.bytesPerLine) * bm.height);
    }
    ~GreyPicture() { bitmapFree(&bm); }
    BitmapRecord bm;
};

// A grey picture has two channels instead of four, and only the luminance style is on offer.
// Setting the picture on a hidden widget must not count it; showing the widget does.
TEST_F(Histogram, GreyPictureDrawsLuminanceBarsAndLimitsTheMenu) {
    GreyPicture grey(255);
    MyHistogram histogram;
    histogram.resize(256 + 8, 128 + 8);
    histogram.setPicture(&grey.bm);
    EXPECT_FALSE(histogram.isBuilt()) << "counted while hidden";
    histogram.show();
    ASSERT_TRUE(histogram.isBuilt());
    EXPECT_EQ(histogram.channels(), 2);
    EXPECT_EQ(histogram.count(0, 255), 256u);
    EXPECT_EQ(histogram.maximum(), 256u);

    // Style 1 (the default) still draws the luminance bars of a grey picture.
    const QImage shot = histogram.grab().toImage();
    // Level 255 sits in column 261 and holds every pixel, so its bar reaches full height. Column
    // 96 belongs to level 90, which is empty and shows the dark background.
    EXPECT_EQ(shot.pixelColor(4 + 2 + 255, 100), QColor(128, 128, 128));
    EXPECT_EQ(shot.pixelColor(4 + 2 + 90, 100), QColor(0, 0, 0));

    // The caller owns the menu, hence the unique_ptr. Separators and entries that open a submenu
    // are left out of both lists.
    std::unique_ptr<QMenu> menu(histogram.createContextMenu());
    QStringList enabled, checked;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() || a->menu()) continue;
        if (a->isEnabled()) enabled << a->text();
        if (a->isChecked()) checked << a->text();
    }
    EXPECT_EQ(enabled, (QStringList{"Luminance", "Show clipping", "Dark background", "Light background", "Transparent"}));
    EXPECT_EQ(checked, (QStringList{"Luminance", "Dark background"}));
}

TEST_F(Histogram, StylesChooseBarsOrAdditiveCurves) {
    // Every level once in each channel: bars and curves fill the whole plot.
    BitmapRecord ramp;
    ASSERT_EQ(bitmapAllocate(&ramp, kPixRgb, 1, 16, 16), kImageOk);
    // Level k goes to row k / 16 and column k % 16 in all three components, so level 35 is at row
    // 2, column 3. Each level then occurs once per channel, the maximum is 1 and every column is
    // full.
    for (int k = 0; k < 256; ++k) std::memset(bitmapRow(&ramp, k / 16) + (k % 16) * 3, k, 3);
    MyHistogram histogram;
    histogram.resize(256 + 8, 128 + 8);
    histogram.setPicture(&ramp);
    histogram.show();
    EXPECT_EQ(histogram.channels(), 4);
    EXPECT_EQ(histogram.maximum(), 1u);
    struct Case {
        int style;
        QColor seen;
    } cases[] = {
        {0, QColor(128, 128, 128)}, {1, QColor(200, 200, 200)}, {2, QColor(200, 200, 200)},
        {3, QColor(255, 0, 0)},     {4, QColor(0, 255, 0)},     {5, QColor(0, 0, 255)},
    };
    // The sampled pixel lies inside the filled plot, so its colour tells the style: mid grey for
    // luminance, light grey where the three colours overlap, and a pure colour for a single
    // channel.
    for (const Case& c : cases) {
        histogram.setStyle(c.style);
        EXPECT_EQ(histogram.grab().toImage().pixelColor(100, 60), c.seen) << "style " << c.style;
    }
    // The light background shows where nothing is drawn.
    histogram.setBackgroundMode(1);
    EXPECT_EQ(histogram.grab().toImage().pixelColor(1, 60), QColor(255, 255, 255));
    bitmapFree(&ramp);
}

TEST_F(Histogram, MenuAndSettersAnnounceChanges) {
    MyHistogram histogram;
    QSignalSpy styles(&histogram, &MyHistogram::styleChanged);
    QSignalSpy modes(&histogram, &MyHistogram::modeChanged);
    QSignalSpy closed(&histogram, &MyHistogram::closed);
    // Style 1 is already the default, and setting the current value again must stay silent.
    histogram.setStyle(1);
    EXPECT_EQ(styles.count(), 0);
    // Has to be set before the menu is built, or the lookup of the Close entry below finds
    // nothing.
    histogram.closeEntry = true;
    std::unique_ptr<QMenu> menu(histogram.createContextMenu());
    auto action = [&menu](const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String(text)) return a;
        ADD_FAILURE() << "no entry " << text;
        // The cast gives both returns of the lambda the same type, which the deduced return type
        // requires.
        return static_cast<QAction*>(nullptr);
    };
    action("Red")->trigger();
    ASSERT_EQ(styles.count(), 1);
    EXPECT_EQ(styles.last().at(0).toInt(), 3);
    action("Light background")->trigger();
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(histogram.backgroundMode(), 1);
    histogram.show();
    action("Close")->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(histogram.isVisible());
}

// Bit 1 stands for shadows and bit 2 for highlights, so the clicks give 1, 3 and 2. Switching off
// the last mark hides the clipping but leaves the mode at 2, so the mode alone does not tell
// whether anything is shown.
TEST_F(Histogram, ClippingMarksToggleShadowsAndHighlights) {
    GreyPicture grey(10);
    MyHistogram histogram;
    histogram.resize(264, 136);
    histogram.setPicture(&grey.bm);
    histogram.show();
    QSignalSpy spy(&histogram, &MyHistogram::clippingChanged);
    const QPoint shadows(12, 10), highlights(264 - 12, 10);
    struct Step {
        QPoint at;
        bool visible;
        int mode;
    } steps[] = {
        {shadows, true, 1}, {highlights, true, 3}, {shadows, true, 2}, {highlights, false, 2},
    };
    for (const Step& s : steps) {
        QTest::mouseClick(&histogram, Qt::LeftButton, Qt::NoModifier, s.at);
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(spy.last().at(0).toBool(), s.visible);
        EXPECT_EQ(histogram.clipping(), s.mode);
        EXPECT_EQ(histogram.clippingShown(), s.visible);
    }
    // Per-channel highlights survive switching them off and on.
    std::unique_ptr<QMenu> menu(histogram.createContextMenu());
    for (QAction* a : menu->actions())
        if (a->menu())
            for (QAction* m : a->menu()->actions())
                if (m->data().toInt() == 4) m->trigger();
    QTest::mouseClick(&histogram, Qt::LeftButton, Qt::NoModifier, highlights);
    EXPECT_EQ(histogram.clipping(), 4);
    EXPECT_TRUE(histogram.clippingShown());
    // One click switches the highlights off and the next brings them back. The mode must return as
    // 4, the per-channel choice, and not as the plain 2.
    QTest::mouseClick(&histogram, Qt::LeftButton, Qt::NoModifier, highlights);
    QTest::mouseClick(&histogram, Qt::LeftButton, Qt::NoModifier, highlights);
    EXPECT_EQ(histogram.clipping(), 4);
    histogram.grab();  // the gradient mark paints
}

TEST_F(Histogram, DraggedOverlayStopsAtTheEdgeAndKeepsItsCorner) {
    QWidget parent;
    parent.resize(400, 300);
    auto* histogram = new MyHistogram(&parent);
    histogram->setGeometry(0, 0, 100, 50);
    parent.show();
    QTest::mousePress(histogram, Qt::LeftButton, Qt::NoModifier, QPoint(50, 25));
    // The pointer moves 500 to the right of the press at 50, which would put the overlay at x =
    // 500. It stops at 400 - 100 = 300, the last position inside the parent.
    QMouseEvent move(QEvent::MouseMove, QPointF(550, 25), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(histogram, &move);
    EXPECT_EQ(histogram->pos(), QPoint(300, 0));
    EXPECT_EQ(histogram->anchors(), 1);
    EXPECT_FLOAT_EQ(histogram->positionX(), 0.f);
    parent.resize(800, 300);
    histogram->updateOverlayPosition();
    // With the right edge as anchor and a distance of 0, the wider parent puts the overlay at 800
    // - 100 = 700 instead of leaving it at 300.
    EXPECT_EQ(histogram->pos(), QPoint(700, 0));

    histogram->movable = false;
    QApplication::sendEvent(histogram, &move);
    EXPECT_EQ(histogram->pos(), QPoint(700, 0));
}

// An empty record still counts as built, but with a maximum of 0, so painting must not scale by
// it. The small sizes leave no room for a plot inside the margins.
TEST_F(Histogram, TinyOrEmptyPicturesPaintWithoutPlot) {
    BitmapRecord empty{};
    MyHistogram histogram;
    histogram.setPicture(&empty);
    histogram.show();
    EXPECT_TRUE(histogram.isBuilt());
    EXPECT_EQ(histogram.maximum(), 0u);
    for (QSize size : {QSize(264, 136), QSize(6, 6), QSize(1, 1)}) {
        histogram.resize(size);
        // Switches between styles 1 and 2 from size to size, so both get painted with nothing to
        // draw.
        histogram.setStyle(histogram.histogramStyle() == 1 ? 2 : 1);
        EXPECT_FALSE(histogram.grab().isNull());
    }
    GreyPicture grey(5);
    histogram.setPicture(&grey.bm);
    histogram.resize(7, 9);
    histogram.grab();
    // The picture was declared after the widget and is destroyed before it, so it is detached
    // here; this also shows that a null picture resets the built state.
    histogram.setPicture(nullptr);
    EXPECT_FALSE(histogram.isBuilt());
}

}  // namespace
