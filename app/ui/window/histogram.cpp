/*
 * Counts a bitmap's tones into four tables of 256 levels (luminance, red, green, blue) and paints
 * them as a widget that can be dragged over its parent. setPicture stores the bitmap, and
 * buildHistogram counts it at once if the widget is visible, otherwise on the next show. Painting
 * reads only the stored counts and maxima, so changes of style, background or margins need a
 * repaint but no recount. The clipping state is shared by the two corner marks, the context menu
 * and the clippingChanged signal.
 */
#include "app/ui/window/histogram.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>

#include "app/core/settings/appsettings.h"
#include "lib/core/bitmap.h"
#include "lib/ops/pixel_reader.h"

namespace {

// One 8-bit sample of component `c` of a pixel at p, whatever the depth.
inline uint8_t sample(const uint8_t* p, int c, int bytesPerComponent) {
    if (bytesPerComponent == 1) return p[c];
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    // Keeps the high byte, so 16-bit samples fall into the same 256 levels: 0x80FF counts as 0x80.
    return uint8_t(v >> 8);
}

// The values index the tables unchecked, so r, g and b must lie in 0 to 255. Each call adds one
// pixel to all four tables.
inline void countRgb(uint64_t counts[4][256], int r, int g, int b) {
    ++counts[0][luminance(r, g, b)];
    ++counts[1][r];
    ++counts[2][g];
    ++counts[3][b];
}

}  // namespace

bool countHistogram(const BitmapRecord* bm, uint64_t counts[4][256]) {
    // Cleared before any check, so a false return leaves zero counts rather than those of an
    // earlier picture. The size is spelled out because the array parameter is really a pointer.
    std::memset(counts, 0, sizeof(uint64_t) * 4 * 256);
    // Components wider than 16 bits have no agreed tone scale: nothing to count.
    if (!bm || !bm->pixels || bm->width <= 0 || bm->height <= 0 || bm->bitsPerComponent > 16) return false;
    const int bytesPerComponent = bm->bitsPerComponent > 8 ? 2 : 1;
    const bool bilevel = bm->pixelType == kPixBilevel;
    const int bpp = bilevel ? 0 : (bm->bytesPerPixel ? bm->bytesPerPixel : 1);
    // Bilevel rows pack eight pixels to a byte, rounded up: 9 pixels need 2 bytes. The 64-bit
    // product keeps wide rows from overflowing.
    const int64_t needed = bilevel ? (int64_t(bm->width) + 7) / 8 : int64_t(bm->width) * bpp;
    // The loops below step by width, so a row stride too short for its pixels is refused here.
    if (bm->bytesPerLine < needed) return false;

    PixelReader reader;
    pixelReaderInit(&reader, bm, true);
    const bool trueColour = (bm->pixelType & kPixTrueColor) != 0;
    const bool cmyk = bm->pixelType == kPixCmyk;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* row = bitmapRow(bm, y);
        if (cmyk) {
            for (int32_t x = 0; x < bm->width; ++x) {
                const uint8_t* p = row + int64_t(x) * bpp;
                // Ink is inverted to light and then darkened by black. C 0, M 255, Y 128, K 55
                // gives k = 200, so red is 255 * 200 / 255 = 200, green 0 and blue 127 * 200 / 255
                // = 99.
                const int k = 255 - sample(p, 3, bytesPerComponent);
                countRgb(counts, (255 - sample(p, 0, bytesPerComponent)) * k / 255,
                         (255 - sample(p, 1, bytesPerComponent)) * k / 255,
                         (255 - sample(p, 2, bytesPerComponent)) * k / 255);
            }
        } else if (trueColour) {
            // The reader supplies the byte order of the channels, so RGB and BGR layouts share
            // this loop.
            const ChannelOffsets& o = reader.offsets;
            for (int32_t x = 0; x < bm->width; ++x) {
                const uint8_t* p = row + int64_t(x) * bpp;
                countRgb(counts, sample(p, o.red, bytesPerComponent), sample(p, o.green, bytesPerComponent),
                         sample(p, o.blue, bytesPerComponent));
            }
        } else if (bytesPerComponent > 1) {
            // Deep grey: one component per pixel.
            for (int32_t x = 0; x < bm->width; ++x) {
                const uint8_t v = sample(row + int64_t(x) * bpp, 0, bytesPerComponent);
                countRgb(counts, v, v, v);
            }
        } else {
            // What is left, such as bilevel, palette or 8-bit grey pixels, goes through the
            // reader, which resolves each to RGB.
            for (int32_t x = 0; x < bm->width; ++x) {
                int r, g, b;
                pixelReaderRgb(reader, row, x, &r, &g, &b);
                countRgb(counts, r, g, b);
            }
        }
    }
    return true;
}

MyHistogram::MyHistogram(QWidget* parent) : QWidget(parent) {
    // Registering the enum by name lets clippingChanged carry it through queued connections.
    qRegisterMetaType<BitmapDisplay::ClippingMode>("BitmapDisplay::ClippingMode");
}

// The bitmap is borrowed, not copied: it must stay valid until it has been counted, which for a
// hidden widget happens only at the next show. Null empties the widget, since paintEvent draws
// nothing while built is false.
void MyHistogram::setPicture(const BitmapRecord* p) {
    picture = p;
    built = false;
    if (isVisible()) {
        buildHistogram();
        update();
    }
}

void MyHistogram::showEvent(QShowEvent*) {
    if (!built) buildHistogram();
}

void MyHistogram::buildHistogram() {
    if (!picture) {
        built = false;
        return;
    }
    debugPrintf("##### BUILD HISTO\n");
    // The result is not needed: a refused bitmap leaves all counts zero, so globalMax stays 0 and
    // paintEvent leaves out bars and curves.
    countHistogram(picture, counts);
    // Fewer than three components are treated as grey, and paintEvent then draws luminance alone.
    // A count of 2 means tables 0 and 1 are measured.
    channelCount = picture->components < 3 ? 2 : 4;
    globalMax = 0;
    for (int c = 0; c < 4; ++c) {
        channelMax[c] = 0;
        if (c >= channelCount) continue;
        // channelMax scales a channel shown by itself, while globalMax gives channels drawn
        // together a common height scale.
        for (int i = 0; i < 256; ++i) channelMax[c] = qMax(channelMax[c], counts[c][i]);
        globalMax = qMax(globalMax, channelMax[c]);
    }
    built = true;
    debugPrintf("##### BUILD HISTO ok\n");
}

void MyHistogram::setStyle(int s) {
    // An unchanged value emits nothing, so two widgets kept in step through styleChanged do not
    // call each other endlessly.
    if (s == styleValue) return;
    styleValue = s;
    update();
    emit styleChanged(s);
}

void MyHistogram::onType(QAction* action) { setStyle(action->data().toInt()); }

void MyHistogram::onBackground(QAction* action) { setBackgroundMode(action->data().toInt()); }

void MyHistogram::setBackgroundMode(int mode) {
    if (mode == backgroundModeValue) return;
    backgroundModeValue = mode;
    // Any mode other than 0 or 1 stores an invalid colour, which paintEvent takes as no background
    // at all.
    backgroundColor = mode == 0 ? QColor(0, 0, 0) : (mode == 1 ? QColor(255, 255, 255) : QColor());
    update();
    emit modeChanged(mode);
}

void MyHistogram::setBackgroundColor(const QColor& color) {
    // The mode number is left alone and no signal is sent, so the menu's tick stays where it was.
    backgroundColor = color;
    update();
}

void MyHistogram::setMargins(int x, int y) {
    marginX = x;
    marginY = y;
    update();
}

namespace {
// (total × n) / max without overflow for any 64-bit count.
inline int scaled(int total, uint64_t n, uint64_t max) {
    // With n no larger than max the result never exceeds total, so the cast to int fits: total
    // 100, n 50 and max 200 give 25. A max of zero gives 0 instead of a division by zero.
    return max ? int((unsigned __int128)uint64_t(total) * n / max) : 0;
}
}  // namespace

void MyHistogram::paintEvent(QPaintEvent*) {
    if (!built) return;
    QPainter painter(this);
    QRect plot = rect();
    if (wideAtBottom) {
        // Keeps the plot twice as wide as high, against the bottom left corner. A 300 x 200 widget
        // would need a width of 400, so it falls back to 300 x 150 starting at y = 50.
        int w = plot.height() * 2, h = plot.height();
        if (w > width()) {
            w = width();
            h = w / 2;
        }
        plot = QRect(0, height() - h, w, h);
    }
    if (backgroundColor.isValid()) {
        QColor c = backgroundColor;
        c.setAlpha(backgroundAlpha);
        // The frame belongs to the background: with an invalid colour neither is drawn.
        if (roundedFrame) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QColor(128, 128, 128));
            painter.setBrush(c);
            painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 5, 5);
        } else {
            painter.fillRect(rect(), c);
        }
    }
    const int H = plot.height() - 2 * marginY;
    const int W = plot.width() - 2 * marginX;
    // T and B are the top and bottom of the plot. No left edge is needed, because plot starts at x
    // = 0 in both layouts and marginX alone gives the offset.
    const int T = plot.top() + marginY;
    const int B = T + H;
    // A widget smaller than its margins has no plot: background and marks only.
    if (W >= 2 && H >= 1) {
        painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
        for (int k = 1; k <= 4; ++k) {
            // Guide lines stand at levels 51, 102, 153 and 204, the fifths of the tone range. With
            // W = 512 they fall 102, 204, 306 and 408 pixels from the margin.
            const int x = marginX + (k * 51 * W) / 256;
            painter.drawLine(x, T, x, B);
        }
        painter.setPen(QPen());
        if (globalMax != 0) {
            // A grey picture gets luminance bars whatever the style, and styleValue is kept for
            // the next colour picture. Style 2 scales its bars by globalMax to match the curves
            // drawn over them. Styles 3 to 5 pick table style - 2 (4 gives 2, green) and scale by
            // that channel's own peak, so it fills the height.
            if (channelCount < 3 || styleValue == 0)
                drawBars(painter, counts[0], channelMax[0], QColor(128, 128, 128), W, H, B);
            else if (styleValue == 2)
                drawBars(painter, counts[0], globalMax, QColor(128, 128, 128), W, H, B);
            else if (styleValue >= 3 && styleValue <= 5)
                drawBars(painter, counts[styleValue - 2], channelMax[styleValue - 2],
                         QColor(styleValue == 3 ? 255 : 0, styleValue == 4 ? 255 : 0, styleValue == 5 ? 255 : 0), W,
                         H, B);
            if ((styleValue == 1 || styleValue == 2) && channelCount >= 3) {
                QPainterPath paths[4];
                for (int c = 1; c < channelCount; ++c) {
                    QPainterPath& path = paths[c];
                    // A level holding globalMax pixels lands at B - H, the top of the plot. The
                    // path then returns along the baseline, so filling it covers the area under
                    // the curve.
                    path.moveTo(marginX, B - scaled(H, counts[c][0], globalMax));
                    for (int i = 1; i < 256; ++i)
                        path.lineTo(marginX + (i * W) / 256, B - scaled(H, counts[c][i], globalMax));
                    path.lineTo(marginX + W, B);
                    path.lineTo(marginX, B);
                    path.closeSubpath();
                }
                const QColor strong[4] = {QColor(), QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
                if (additiveCurves) {
                    painter.setPen(Qt::NoPen);
                    // The curves are first painted black so that the additive pass starts from
                    // black and not from the background. Red and green then overlap as (200, 200,
                    // 0), and all three as an even grey.
                    painter.setBrush(Qt::black);
                    for (int c = 1; c < channelCount; ++c) painter.drawPath(paths[c]);
                    painter.setCompositionMode(QPainter::CompositionMode_Plus);
                    const QColor soft[4] = {QColor(), QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200)};
                    for (int c = 1; c < channelCount; ++c) painter.fillPath(paths[c], soft[c]);
                    // Back to normal painting, or the clipping marks would be added to the colours
                    // beneath them.
                    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                } else {
                    for (int c = 1; c < channelCount; ++c) {
                        QColor fill = strong[c];
                        // Partly transparent fills let the earlier curves show through, as blue is
                        // painted last and lies on top.
                        fill.setAlpha(160);
                        painter.setPen(strong[c]);
                        painter.setBrush(fill);
                        painter.drawPath(paths[c]);
                    }
                }
            }
        }
    }
    drawClippingMarks(painter);
}

void MyHistogram::drawBars(QPainter& painter, const uint64_t* levels, uint64_t max, const QColor& color, int W, int H,
                           int B) {
    // A single column would make W - 1 a zero divisor below.
    if (W < 2 || max == 0) return;
    for (int i = 0; i < W; ++i) {
        // Spreads the 256 levels over the columns so that the first shows level 0 and the last
        // level 255. With W = 256 each column has its own level; with W = 128 column 1 already
        // shows level 2, and levels in between are skipped.
        const int level = (i * 255) / (W - 1);
        const int h = scaled(H, levels[level], max);
        if (h > 0) painter.fillRect(QRect(marginX + marginX / 2 + i, B - h, 1, h), color);
    }
}

// These two boxes serve both drawing and mouse hits, so a mark moved here stays clickable. The
// second follows the right edge of the widget.
QRect MyHistogram::shadowsBox() const { return QRect(6, 4, 13, 13); }
QRect MyHistogram::highlightsBox() const { return QRect(width() - 18, 4, 13, 13); }

bool MyHistogram::shadowsOn() const {
    // A mark counts as on only while clipping is displayed; a remembered mode alone does not light
    // it.
    return clippingVisible && (clippingMode == BitmapDisplay::ClipShadows ||
                               clippingMode == BitmapDisplay::ClipShadowsAndHighlights);
}

bool MyHistogram::highlightsOn() const {
    return clippingVisible && (clippingMode == BitmapDisplay::ClipHighlights ||
                               clippingMode == BitmapDisplay::ClipShadowsAndHighlights ||
                               clippingMode == BitmapDisplay::ClipHighlightsPerChannel);
}

void MyHistogram::drawClippingMarks(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QBrush grey(QColor(128, 128, 128));
    painter.setBrush(grey);
    painter.setPen(Qt::NoPen);
    auto triangle = [](const QRect& box) {
        QPolygon polygon;
        polygon << box.bottomLeft() << box.bottomRight() << QPoint((box.left() + box.right()) / 2, box.top());
        return polygon;
    };
    // Outlines a mark that is switched on, then restores the grey brush and empty pen for the next
    // triangle. The box shrinks by one pixel because drawRect paints one past the given width and
    // height.
    auto frame = [&painter, &grey](const QRect& box) {
        painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setBrush(grey);
        painter.setPen(Qt::NoPen);
    };
    painter.drawPolygon(triangle(shadowsBox()));
    if (shadowsOn()) frame(shadowsBox());
    const QRect hb = highlightsBox();
    // Set after the shadows frame, which resets the brush. Each pair of nearly equal stops makes a
    // hard edge, giving red, green and blue thirds without a blend.
    if (clippingMode == BitmapDisplay::ClipHighlightsPerChannel && highlightsOn()) {
        QLinearGradient gradient(hb.topLeft(), hb.topRight());
        gradient.setColorAt(0, QColor(255, 0, 0));
        gradient.setColorAt(0.3332333333333333, QColor(255, 0, 0));
        gradient.setColorAt(0.3333333333333333, QColor(0, 255, 0));
        gradient.setColorAt(0.6665666666666666, QColor(0, 255, 0));
        gradient.setColorAt(0.6666666666666666, QColor(0, 0, 255));
        gradient.setColorAt(1, QColor(0, 0, 255));
        painter.setBrush(gradient);
    }
    painter.drawPolygon(triangle(hb));
    if (highlightsOn()) frame(hb);
    painter.restore();
}

void MyHistogram::setClipping(bool shadows, bool highlights) {
    if (shadows && highlights) {
        clippingMode = BitmapDisplay::ClipShadowsAndHighlights;
        clippingVisible = true;
    } else if (shadows) {
        clippingMode = BitmapDisplay::ClipShadows;
        clippingVisible = true;
    } else if (highlights) {
        clippingVisible = true;
        // The per-channel mode also marks highlights, so it survives a request for highlights
        // alone.
        if (clippingMode != BitmapDisplay::ClipHighlightsPerChannel) clippingMode = BitmapDisplay::ClipHighlights;
    } else {
        // clippingMode keeps its value, so "Show clipping" in the menu can bring the same mode
        // back.
        clippingVisible = false;
    }
    update();
    emit clippingChanged(clippingVisible, BitmapDisplay::ClippingMode(clippingMode));
}

void MyHistogram::mousePressEvent(QMouseEvent* e) {
    // A click on a mark flips that side and passes the other side's present state along unchanged.
    // A press elsewhere is remembered as the grip point for dragging.
    if (shadowsBox().contains(e->pos()))
        setClipping(!shadowsOn(), highlightsOn());
    else if (highlightsBox().contains(e->pos()))
        setClipping(shadowsOn(), !highlightsOn());
    else
        pressPos = e->pos();
}

void MyHistogram::mouseMoveEvent(QMouseEvent* e) {
    QWidget* parent = parentWidget();
    if (!movable || !parent) return;
    const int pw = parent->width(), ph = parent->height();
    // The cursor position is relative to this widget, so adding the widget's own position and
    // taking off the grip point gives the new corner in the parent.
    int x = this->x() + e->pos().x() - pressPos.x();
    int y = this->y() + e->pos().y() - pressPos.y();
    if (x < 0) x = 0;
    else if (x + width() > pw) x = pw - width();
    if (y < 0) y = 0;
    else if (y + height() > ph) y = ph - height();
    move(x, y);
    // Bit 1 ties the widget to the parent's right edge and bit 2 to its bottom, when its corner
    // lies past the middle. The gap to that edge is kept as a percentage: in a parent 1000 wide, a
    // widget 200 wide at x = 700 has a gap of 100, or 10 percent.
    anchorFlags = 0;
    int dx = x, dy = y;
    if (x > pw / 2) {
        anchorFlags |= 1;
        dx = pw - x - width();
    }
    if (y > ph / 2) {
        anchorFlags |= 2;
        dy = ph - y - height();
    }
    xPercent = pw > 0 ? float(double(dx) * 100.0 / pw) : 0.f;
    yPercent = ph > 0 ? float(double(dy) * 100.0 / ph) : 0.f;
}

// Reverses the calculation in mouseMoveEvent for the parent's current size. A 200 wide widget tied
// to the right at 10 percent goes to 2000 - 200 - 200 = 1600 when the parent becomes 2000 wide.
void MyHistogram::updateOverlayPosition() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    const double pw = parent->width(), ph = parent->height();
    const double x = (anchorFlags & 1) ? pw - width() - pw * xPercent / 100.0 : pw * xPercent / 100.0;
    const double y = (anchorFlags & 2) ? ph - height() - ph * yPercent / 100.0 : ph * yPercent / 100.0;
    move(int(x), int(y));
}

// Nothing to recompute: paintEvent works out its layout from the current size.
void MyHistogram::resizeEvent(QResizeEvent*) {}

// The caller has to delete the menu; as a child of this widget it would otherwise stay until the
// widget goes. Building it anew each time makes the ticks match the present state.
QMenu* MyHistogram::createContextMenu() {
    auto* menu = new QMenu(this);
    auto* types = new QActionGroup(menu);
    // The position of a name is the style number that onType hands to setStyle, so the order must
    // match the cases in paintEvent.
    const char* typeNames[] = {QT_TR_NOOP("Luminance"), QT_TR_NOOP("RGB"), QT_TR_NOOP("RGB+Luminance"),
                               QT_TR_NOOP("Red"), QT_TR_NOOP("Green"), QT_TR_NOOP("Blue")};
    for (int s = 0; s < 6; ++s) {
        QAction* a = menu->addAction(tr(typeNames[s]));
        a->setCheckable(true);
        a->setData(s);
        a->setActionGroup(types);
        if (s == 0) {
            // For a grey picture luminance is ticked and the other styles are disabled, as
            // paintEvent does, without changing styleValue.
            a->setChecked(styleValue == 0 || channelCount < 3);
        } else {
            a->setChecked(styleValue == s && channelCount >= 3);
            a->setEnabled(channelCount >= 3);
        }
    }
    connect(types, &QActionGroup::triggered, this, &MyHistogram::onType);

    menu->addSeparator();
    QAction* show = menu->addAction(tr("Show clipping"));
    show->setCheckable(true);
    show->setChecked(clippingVisible);
    connect(show, &QAction::triggered, this, [this](bool checked) {
        clippingVisible = checked;
        update();
        emit clippingChanged(clippingVisible, BitmapDisplay::ClippingMode(clippingMode));
    });

    QMenu* modes = menu->addMenu(tr("Clipping mode"));
    auto* modeGroup = new QActionGroup(modes);
    const char* modeNames[] = {QT_TR_NOOP("Shadows"), QT_TR_NOOP("Highlights"), QT_TR_NOOP("Shadows + Highlights"),
                               QT_TR_NOOP("Highlights (per channel)")};
    for (int m = 1; m <= 4; ++m) {
        QAction* a = modes->addAction(tr(modeNames[m - 1]));
        a->setCheckable(true);
        // The numbers 1 to 4 are the ClippingMode values themselves, hence the m - 1 when looking
        // up the name.
        a->setData(m);
        a->setActionGroup(modeGroup);
        a->setChecked(clippingMode == m);
    }
    connect(modeGroup, &QActionGroup::triggered, this, [this](QAction* a) {
        clippingMode = a->data().toInt();
        // While clipping is hidden the choice is only stored; the signal sent by "Show clipping"
        // passes it on later.
        if (clippingVisible) emit clippingChanged(true, BitmapDisplay::ClippingMode(clippingMode));
        update();
    });

    menu->addSeparator();
    auto* backgrounds = new QActionGroup(menu);
    const char* backgroundNames[] = {QT_TR_NOOP("Dark background"), QT_TR_NOOP("Light background"),
                                     QT_TR_NOOP("Transparent")};
    for (int b = 0; b < 3; ++b) {
        QAction* a = menu->addAction(tr(backgroundNames[b]));
        a->setCheckable(true);
        // 0, 1 and 2 are the modes setBackgroundMode expects, in the order of the names.
        a->setData(b);
        a->setActionGroup(backgrounds);
        a->setChecked(backgroundModeValue == b);
    }
    connect(backgrounds, &QActionGroup::triggered, this, &MyHistogram::onBackground);

    if (closeEntry) {
        menu->addSeparator();
        QAction* close = menu->addAction(tr("Close"));
        connect(close, &QAction::triggered, this, [this] {
            hide();
            emit closed();
        });
    }
    return menu;
}

void MyHistogram::contextMenuEvent(QContextMenuEvent* e) {
    if (!menuEnabled) return;
    QMenu* menu = createContextMenu();
    // exec returns once the menu has closed, so the menu can be deleted straight after it.
    menu->exec(e->globalPos());
    delete menu;
}
