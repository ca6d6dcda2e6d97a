/*
 * Shows a bitmap in a widget that can be zoomed, fitted, dragged and scrolled. A change of
 * picture, zoom, fit or widget size runs updateSize, which derives the display size, and then
 * resetViewport, which derives position, scroll limits and scroll bars from it; the order matters.
 * Painting draws the exposed part from that state and reuses cached pixmaps, which updateSize
 * drops. Zoom is held in percent as a float, but passed to setZoom and zoomChanged as whole
 * hundredths of a percent, so 10000 means 100 percent.
 */
#include "app/ui/preview/mybitmapview.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/core/settings/appsettings.h"
#include "app/drawing/qimageconvert.h"
#include "app/ui/preview/mytooltip.h"
#include "lib/core/resize.h"

namespace {

// A resolution ratio from the file stretches at most to this side, so a
// hostile pair such as 1 x 60000 dpi cannot overflow the display size.
constexpr int64_t kMaxCorrectedSide = 1 << 20;

// Gives null when the view has no parent or the parent is another kind of widget, so callers must
// test the result; the view then works without scroll bars.
MyBitmapViewFrame* frameOf(const QWidget* view) { return dynamic_cast<MyBitmapViewFrame*>(view->parentWidget()); }

int boundedZoom(int zoom) { return std::clamp(zoom, MyBitmapView::kMinZoom, MyBitmapView::kMaxZoom); }

}  // namespace

MyBitmapCache::MyBitmapCache(QObject* parent) : QObject(parent) { pixmaps.setMaxCost(100); }

// Neither cached pixmap records the picture or zoom it was made for, so this must run whenever one
// of them changes.
void MyBitmapCache::reset() {
    pixmaps.clear();
    lastPixmap = QPixmap();
    lastRect = QRect();
}

MyBitmapView::MyBitmapView(QWidget* parent) : QWidget(parent), m_cache(new MyBitmapCache(this)) {
    // Without tracking, Qt sends move events just while a button is held, and the pixel tip needs
    // moves with no button down.
    setMouseTracking(true);
    // Allowed because paintEvent fills the whole widget before it draws anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::WheelFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_tile = QPixmap(16, 16);
    m_tile.fill(m_tileColour1);
    {
        // Two opposite 8 x 8 squares over the first colour make a checkerboard tile. The inner
        // block ends the painter before the pixmap is used elsewhere.
        QPainter painter(&m_tile);
        painter.fillRect(0, 0, 8, 8, m_tileColour2);
        painter.fillRect(8, 8, 8, 8, m_tileColour2);
    }
    // The factor is about the square root of two, so two steps roughly double or halve the zoom.
    m_zoomSteps = buildZoomSteps(1.414213562);
}

MyBitmapView::~MyBitmapView() = default;

// Walks down and up from 100 percent and rounds each value up. With 1.414213562 the list runs 2,
// 3, 4, 5, 7 and on to 51, 71, 100, 142, 200 and up to 1600; it has 51 because two divisions leave
// a value just above 50.
QVector<int> MyBitmapView::buildZoomSteps(double factor) {
    // A factor of 1 or less would keep the loops below from ending.
    factor = std::max(factor, 1.01);
    QVector<int> steps;
    for (double v = 100; v > 1; v /= factor) steps.append(int(std::ceil(v)));
    for (double v = 100; v < 1600; v *= factor)
        if (v > 100) steps.append(int(std::ceil(v)));
    // zoomStep relies on ascending order, and unique removes just neighbouring duplicates, so the
    // sort comes first. Rounding makes duplicates at the low end, where 1.56 and 1.10 both become
    // 2.
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

// Fit mode, zoom and scroll position carry over from the previous picture; resetViewport brings
// the position into the new limits. A null bitmap leaves the view empty.
void MyBitmapView::setImage(const QFileInfo& file, const Bitmap& bitmap, const ImageInfo& info) {
    clearImage(true);
    m_message.clear();
    m_bitmap.shareFrom(bitmap, &info);
    if (m_bitmap.isNull()) return;
    m_info = info;
    m_filePath = file.filePath();
    updateSize();
    resetViewport();
    update();
}

void MyBitmapView::setImageFile(const QString& path, const Bitmap& bitmap, const ImageInfo& info) {
    setImage(QFileInfo(path), bitmap, info);
}

void MyBitmapView::setMessage(const QString& text) {
    m_message = text;
    update();
}

void MyBitmapView::clearImage(bool relayout) {
    m_cache->reset();
    m_renderer.clearScaleCache();
    m_bitmap.release();
    // A display width of 0 tells resetViewport that there is no picture. It also makes the next
    // updateSize emit zoomChanged even if the new picture has the old width.
    m_dispW = m_dispH = 0;
    m_exactW = m_exactH = 0;
    m_limitX = m_limitY = 0;
    // Without relayout, the scroll bars and the repaint are left to the caller.
    if (relayout) {
        resetViewport();
        update();
    }
}

// Mode 0 shows the picture at m_zoomX, mode 1 shrinks it to the view but does not enlarge it, and
// other modes do both. Going back to 0 keeps the zoom the fit arrived at. The signal comes last,
// so receivers see the finished layout.
void MyBitmapView::setFit(int mode) {
    if (mode == m_fit) return;
    m_fit = mode;
    updateSize();
    resetViewport();
    update();
    emit fitChanged(mode);
}

void MyBitmapView::bestFit() { setFit(1); }

void MyBitmapView::setBackgroundColor(const QColor& colour) {
    m_background = colour;
    update();
}

void MyBitmapView::setSmoothFilters(int reduce, int enlarge) {
    // Just -1 turns smoothing off; the other values are not told apart here.
    m_smoothReduce = reduce != -1;
    m_smoothEnlarge = enlarge != -1;
    update();
}

void MyBitmapView::setMouseAction(int slot, int action) {
    if (slot >= 0 && slot < 9) m_mouseActions[slot] = action;
}

void MyBitmapView::updateSize() {
    if (m_bitmap.isNull()) return;
    const int bw = m_bitmap.width(), bh = m_bitmap.height();
    if (bw <= 0 || bh <= 0) return;
    const int oldDispW = m_dispW;
    int64_t vw = bw, vh = bh;
    const int64_t xres = m_bitmap.dpiX(), yres = m_bitmap.dpiY();
    // A missing resolution (0) means square pixels rather than a division by zero.
    if (xres != yres && xres > 0 && yres > 0) {
        // Unequal resolutions stretch the side with fewer dots per inch, and nothing is shrunk. A
        // picture of 1728 x 1100 at 204 x 98 dpi keeps its width and gets a height of 1100 * 204 /
        // 98 = 2289. The products are 64-bit so that they do not overflow.
        if (xres < yres)
            vw = std::min(vw * yres / xres, kMaxCorrectedSide);
        else
            vh = std::min(vh * xres / yres, kMaxCorrectedSide);
    }
    const double dpr = devicePixelRatioF();
    if (m_fit == 0) {
        // At 100 percent one picture pixel covers one device pixel, hence the division by the
        // device ratio: 1000 pixels at 150 percent on a ratio of 2 are 750 units wide.
        m_exactW = float(double(float(vw) * m_zoomX) / dpr / 100.0);
        m_exactH = float(double(float(vh) * m_zoomX) / dpr / 100.0);
        // Measured against the uncorrected height, so the vertical zoom includes the resolution
        // stretch: 2289 rows shown for 1100 stored ones at 100 percent give about 208.
        m_zoomY = float(double(m_exactH) * dpr * 100.0 / bh);
    } else {
        const float w = float(vw / dpr), h = float(vh / dpr);
        float boxW = float(width()), boxH = float(height());
        // A picture that already fits becomes its own box, which gives 100 percent instead of an
        // enlargement.
        if (m_fit == 1 && !(w > boxW || h > boxH)) {
            boxW = w;
            boxH = h;
        }
        // Tries the full width first and falls back to the full height. A 1600 x 1600 picture in
        // an 800 x 600 view would be 800 high, so it becomes 600 x 600 at 37.5 percent.
        float fitW = boxW;
        float fitH = float(vh) * fitW / float(vw);
        if (fitH > boxH) {
            fitH = boxH;
            fitW = float(vw) * fitH / float(vh);
        }
        fitW = std::min(fitW, boxW);
        const double e = dpr > 1 ? 0.01 : 0.0;
        m_zoomX = float(double(fitW / float(vw) * 100.0f) * dpr + e);
        m_zoomY = float(double(fitH / float(bh) * 100.0f) * dpr + e);
        m_exactW = fitW;
        m_exactH = fitH;
    }
    // The rounded size serves layout and scrolling, the exact one the mapping of pixels in
    // paintImage.
    m_dispW = int(std::lround(m_exactW));
    m_dispH = int(std::lround(m_exactH));
    m_cache->reset();
    // The test is on the rounded width, so a zoom change too small to alter it is not announced.
    if (m_dispW != oldDispW) emit zoomChanged(int(m_zoomX * 100));
}

void MyBitmapView::resetViewport() {
    int a = width(), b = height();
    int sv = 0, sh = 0;
    MyBitmapViewFrame* frame = frameOf(this);
    if (frame) {
        // Bar extents by their hints: a hidden bar has never been laid out.
        sv = frame->verticalBar()->sizeHint().width();
        sh = frame->horizontalBar()->sizeHint().height();
        // Adding back the space of bars now shown gives the room without bars, so the decision
        // below does not depend on whether they are visible at present.
        if (!frame->verticalBar()->isHidden()) a += sv;
        if (!frame->horizontalBar()->isHidden()) b += sh;
    }
    if (m_dispW == 0) {
        if (frame) frame->setScrollBars(0, 0, width(), 0, 0, height());
        return;
    }
    bool horizontalBar = false;
    if (a >= m_dispW) {
        // A picture smaller than the view gets a negative position, which centres it: 300 in 500
        // gives -100, and painting starts at 100.
        m_posX = (m_dispW - a) / 2;
        m_limitX = 0;
    } else {
        m_limitX = m_dispW - a;
        horizontalBar = true;
        b -= sh;
    }
    if (b >= m_dispH) {
        m_posY = (m_dispH - b) / 2;
        m_limitY = 0;
    } else {
        // A vertical bar takes width and can force a horizontal one. With 500 x 400 of room, bars
        // of 16 and a picture of 490 x 500, the width fits at first, but 484 is too narrow; b
        // drops to 384 and the limits become 6 and 116.
        a -= sv;
        if (a >= m_dispW) {
            m_posX = (m_dispW - a) / 2;
            m_limitX = 0;
        } else {
            if (!horizontalBar) b -= sh;
            m_limitX = m_dispW - a;
        }
        m_limitY = m_dispH - b;
    }
    // Clamped just where there is something to scroll, because a centred position is negative and
    // must stay so.
    if (m_limitX > 0) m_posX = std::clamp(m_posX, 0, m_limitX);
    if (m_limitY > 0) m_posY = std::clamp(m_posY, 0, m_limitY);
    debugPrintf("### resetViewport (%p)  ==> %d %d  (%d %d) %d %d\n", static_cast<void*>(this), width(), height(),
                m_dispW, m_dispH, m_limitX, m_limitY);
    if (frame) frame->setScrollBars(m_posX, m_limitX, width(), m_posY, m_limitY, height());
    emit xPositionChanged(m_posX);
    emit yPositionChanged(m_posY);
}

// Scales the position so that the picture point under the anchor, or at the middle of the view,
// stays in place. At position 100 with the anchor at 50, going from 100 to 200 percent gives (100
// + 50) * 2 - 50 = 250. The result may lie outside the limits until resetViewport clamps it.
void MyBitmapView::applyZoom(int zoom, const QPoint* anchor) {
    const float newZoom = float(boundedZoom(zoom) / 100.0);
    // A view fitted into no space has no zoom to scale positions by.
    if (m_zoomX > 0 && m_zoomY > 0) {
        if (anchor) {
            m_posX = int((double(m_posX) + anchor->x()) * newZoom / m_zoomX - anchor->x());
            m_posY = int((double(m_posY) + anchor->y()) * newZoom / m_zoomY - anchor->y());
        } else {
            const int halfW = width() / 2, halfH = height() / 2;
            const int cx = int(float((m_posX + halfW) * 100) / m_zoomX);
            const int cy = int(float((m_posY + halfH) * 100) / m_zoomY);
            m_posX = int(float(cx) * newZoom / 100.0f - float(halfW));
            m_posY = int(float(cy) * newZoom / 100.0f - float(halfH));
        }
    }
    // The old zoom is needed above, so it is replaced here and no earlier. Fit must be off before
    // updateSize, which would otherwise compute the zoom from the view again; updateSize also
    // corrects m_zoomY for unequal resolutions.
    m_zoomX = m_zoomY = newZoom;
    m_fit = 0;
    updateSize();
    resetViewport();
    update();
}

void MyBitmapView::setZoom(int zoom) {
    // The same conversion as in zoomChanged, so a control that sends the reported value back ends
    // here, and a fitted view stays fitted.
    if (zoom != int(m_zoomX * 100)) applyZoom(zoom);
}

void MyBitmapView::setZoom() { setZoom(10000); }

// Goes to the nearest step beyond the current whole percent: from 100 that is 142 or 71. With no
// step below, zooming out stays at the current whole percent. Both directions leave fit mode
// through applyZoom.
void MyBitmapView::zoomStep(bool in, const QPoint* anchor) {
    if (m_bitmap.isNull()) return;
    const int z = int(m_zoomX);
    int next = in ? m_zoomSteps.last() : z;
    if (in) {
        for (int step : m_zoomSteps)
            if (step > z) {
                next = step;
                break;
            }
    } else {
        for (int step : m_zoomSteps)
            if (step < z) next = step;
    }
    applyZoom(next * 100, anchor);
}

void MyBitmapView::zoomIn() { zoomStep(true, nullptr); }

void MyBitmapView::zoomOut() { zoomStep(false, nullptr); }

void MyBitmapView::moveTo(int value, bool horizontal) {
    const int limit = horizontal ? m_limitX : m_limitY;
    int& position = horizontal ? m_posX : m_posY;
    // Without a limit the picture is centred on this axis, and a clamped value would push it to
    // the edge.
    if (limit <= 0) return;
    value = std::clamp(value, 0, limit);
    // Ends the exchange between view and scroll bars once both hold the same value.
    if (value == position) return;
    position = value;
    update();
    if (horizontal)
        emit xPositionChanged(value);
    else
        emit yPositionChanged(value);
    if (MyBitmapViewFrame* frame = frameOf(this)) frame->setScrollValues(m_posX, m_posY);
}

void MyBitmapView::setXPosition(int x) { moveTo(x, true); }

void MyBitmapView::setYPosition(int y) { moveTo(y, false); }

void MyBitmapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_bitmap.isNull()) return;
    updateSize();
    resetViewport();
}

void MyBitmapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background.isValid() ? m_background : QColor(Qt::black));
    if (!m_bitmap.isNull()) paintImage(painter, event->rect());
    if (!m_message.isEmpty()) {
        const QColor back = m_background.isValid() ? m_background : QColor(Qt::black);
        const QRect area = rect().adjusted(8, 8, -8, -8);
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        QColor plate = back;
        if (!m_bitmap.isNull()) {
            // Over a picture the words stand on a plate of the background
            // colour, readable whatever the pixels below.
            const QRect text = painter.boundingRect(area, flags, m_message).adjusted(-8, -6, 8, 6);
            plate.setAlpha(220);
            painter.fillRect(text, plate);
        }
        // The text colour follows the background's lightness, which also suits the plate, since
        // that has the same colour.
        painter.setPen(back.lightnessF() < 0.5 ? Qt::white : Qt::black);
        painter.drawText(area, flags, m_message);
    }
    event->accept();
}

void MyBitmapView::paintImage(QPainter& painter, const QRect& exposed) {
    const int bw = m_bitmap.width(), bh = m_bitmap.height();
    const QRect imageRect(-m_posX, -m_posY, m_dispW, m_dispH);
    if (m_bitmap.hasAlpha() || m_bitmap.transparentIndex() >= 0) {
        QBrush tiles(m_tile);
        // The pattern is shifted with the picture, so the squares scroll along with it.
        tiles.setTransform(QTransform::fromTranslate(-m_posX, -m_posY));
        painter.fillRect(imageRect, tiles);
    }
    const float dpr = float(painter.device()->devicePixelRatioF());
    bool smooth = (m_zoomX / dpr < 100 && m_zoomY / dpr < 100) ? m_smoothReduce : m_smoothEnlarge;
    if (smooth && m_bitmap.dpiX() != m_bitmap.dpiY()) smooth = false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    const bool bilevel = m_bitmap.pixelType() == kPixBilevel;
    // A black-and-white picture shown smaller than its pixels is reduced once as a whole and kept
    // under key 0. Scrolling then just draws the pixmap at another place, until updateSize or
    // clearImage resets the cache.
    if (bilevel && smooth && m_dispW != 0 && m_dispH != 0 && bw > m_dispW * dpr && bh > m_dispH * dpr) {
        QPixmap* cached = m_cache->pixmaps.object(0);
        if (!cached) {
            BitmapRecord reduced;
            // bitmapFree below also runs when the resize fails, so the record must not hold random
            // pointers.
            std::memset(&reduced, 0, sizeof reduced);
            if (bitmapResizeWithProgress(m_bitmap.record(), &reduced, int32_t(m_dispW * dpr),
                                         int32_t(m_dispH * dpr), nullptr, nullptr) == kImageOk) {
                const QImage image = bitmapToQImage(&reduced, QRect(), false);
                cached = new QPixmap(QPixmap::fromImage(image));
                // The cache owns the pixmap from here on. After a failed reduction nothing is
                // stored, and the next paint tries again.
                m_cache->pixmaps.insert(0, cached, 1);
            }
            bitmapFree(&reduced);
        }
        if (cached) painter.drawPixmap(imageRect, *cached);
        return;
    }

    const QRectF whole(-m_posX, -m_posY, m_exactW, m_exactH);
    const QRectF visible = whole.intersected(QRectF(exposed));
    if (visible.isEmpty()) return;
    // The visible part in display coordinates of the picture, independent of where the view is
    // scrolled to.
    const QRectF s = visible.translated(m_posX, m_posY);
    const QRect si = s.toRect();

    if (bilevel) {
        QImage mono(m_bitmap.pixels(), bw, bh, m_bitmap.bytesPerLine(), QImage::Format_Mono);
        mono.setColorTable({0xff000000u, 0xffffffffu});
        // At its own pixel size on the device (a display size in
        // device-independent pixels that is fractional when the ratio is not
        // whole) the picture is copied, not smoothed into grey seams; the
        // exact display size maps the visible part to its source.
        const bool ownSize = std::lround(dpr * m_exactW) == bw && std::lround(dpr * m_exactH) == bh;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth && !ownSize);
        // Scales display units to picture pixels: with 1000 pixels shown 500 wide, an x of 100
        // reads from pixel 200.
        const QRectF source(s.x() * bw / m_exactW, s.y() * bh / m_exactH, s.width() * bw / m_exactW,
                            s.height() * bh / m_exactH);
        painter.drawImage(visible, mono, source);
        return;
    }

    QPixmap pixmap;
    QImage image;
    const int fullW = int(m_dispW * dpr), fullH = int(m_dispH * dpr);
    // A repaint of the same visible part reuses the last smooth rendering; scrolling changes si
    // and so renders anew.
    if (smooth && si == m_cache->lastRect && !m_cache->lastPixmap.isNull()) {
        pixmap = m_cache->lastPixmap;
    } else {
        bool keep = false;
        if (m_dispW == bw && m_dispH == bh && m_zoomX == 100.0f) {
            image = m_renderer.render(m_bitmap, nullptr, int(s.x()), int(s.y()), int(s.width()), int(s.height()));
            keep = true;
        } else if (!smooth) {
            image = m_renderer.renderScaledFast(m_bitmap, nullptr, int(s.x() * dpr), int(s.y() * dpr),
                                                int(s.width() * dpr), int(s.height() * dpr), fullW, fullH);
        } else {
            const int x = int(s.x() * dpr + 0.5), y = int(s.y() * dpr + 0.5);
            const int w = int(s.width() * dpr + 0.5), h = int(s.height() * dpr + 0.5);
            // If the picture has exactly its own size on the device, its pixels are taken as they
            // are, since resampling would just blur them.
            if (std::lround(dpr * m_exactW) == bw && std::lround(dpr * m_exactH) == bh)
                image = m_renderer.render(m_bitmap, nullptr, x, y, w, h);
            else
                image = m_renderer.renderScaledSmooth(m_bitmap, nullptr, x, y, w, h, int(m_dispW * dpr + 0.5),
                                                      int(m_dispH * dpr + 0.5));
            keep = true;
        }
        // Fast renderings are not kept, nor are paints whose exposed area starts right of the left
        // edge.
        if (keep && smooth && exposed.left() == 0 && !image.isNull()) {
            pixmap = QPixmap::fromImage(image);
            m_cache->lastPixmap = pixmap;
            m_cache->lastRect = si;
        }
    }
    if (!pixmap.isNull())
        painter.drawPixmap(visible, pixmap, QRectF(pixmap.rect()));
    else if (!image.isNull())
        painter.drawImage(visible, image, QRectF(image.rect()));
}

// Left takes slots 0 to 3 for none, Ctrl, Alt and Shift, middle takes 4 whatever the modifiers,
// and right takes 5 to 8, so Ctrl with the right button is 6. Several modifiers together count as
// none; other buttons give -1.
int MyBitmapView::mouseSlot(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) const {
    const Qt::KeyboardModifiers m = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier |
                                                 Qt::MetaModifier);
    int offset = 0;
    if (m == Qt::ControlModifier)
        offset = 1;
    else if (m == Qt::AltModifier)
        offset = 2;
    else if (m == Qt::ShiftModifier)
        offset = 3;
    switch (button) {
    case Qt::LeftButton: return offset;
    case Qt::MiddleButton: return 4;
    case Qt::RightButton: return 5 + offset;
    default: return -1;
    }
}

void MyBitmapView::mousePressEvent(QMouseEvent* event) {
    std::fputs("MyBitmapView :: mousePressEvent\n", stdout);
    std::fflush(stdout);
    // Armed by the right press and disarmed by a move or by wheel zooming, so a right-button drag
    // does not open the menu.
    if (event->button() == Qt::RightButton) m_contextMenu = true;
    if (!m_bitmap.isNull()) {
        // The grabbed point in display coordinates of the picture; subtracting the cursor from it
        // during the drag gives the new position.
        m_pressPoint = QPoint(event->x() + m_posX, event->y() + m_posY);
        const int slot = mouseSlot(event->button(), event->modifiers());
        if (slot >= 0 && m_mouseActions[slot] == 2 && (m_limitX > 0 || m_limitY > 0)) {
            m_mouseState = 1;
            setCursor(Qt::ClosedHandCursor);
        }
    }
    event->ignore();
}

void MyBitmapView::mouseMoveEvent(QMouseEvent* event) {
    m_contextMenu = false;
    if (m_bitmap.isNull()) return;
    if (m_mouseState == 1) {
        // A press at cursor 50 and position 100 stores 150; moving to cursor 30 gives 120. The
        // position is not written here, but handed out through the signals and the frame.
        const int x = std::clamp(m_pressPoint.x() - event->x(), 0, std::max(m_limitX, 0));
        const int y = std::clamp(m_pressPoint.y() - event->y(), 0, std::max(m_limitY, 0));
        if (m_limitX != 0) emit xPositionChanged(x);
        if (m_limitY != 0) emit yPositionChanged(y);
        if (MyBitmapViewFrame* frame = frameOf(this)) frame->setScrollValues(x, y);
    } else if (event->buttons() == Qt::NoButton) {
        showPixelTip(event->pos(), event->globalPos());
    }
    event->accept();
}

void MyBitmapView::showPixelTip(const QPoint& pos, const QPoint& globalPos) {
    // The picture's area in the view; outside it the tip goes.
    const QRect shown(-m_posX, -m_posY, m_dispW, m_dispH);
    if (m_dispW <= 0 || m_dispH <= 0 || !shown.contains(pos)) {
        MyTooltip::showText(globalPos, QString());
        return;
    }
    // Maps the cursor to a picture pixel: 100 units into a picture shown 500 wide with 2000 pixels
    // is pixel 400. The product is 64-bit because large pictures at high zoom could overflow an
    // int.
    const int x = std::min(int(int64_t(pos.x() - shown.x()) * m_bitmap.width() / m_dispW), m_bitmap.width() - 1);
    const int y = std::min(int(int64_t(pos.y() - shown.y()) * m_bitmap.height() / m_dispH), m_bitmap.height() - 1);
    // Converts a single pixel, which keeps this cheap enough to run on each mouse move.
    const QColor colour = m_bitmap.toQImage(QRect(x, y, 1, 1), false).pixelColor(0, 0);
    QString text = tr("%1, %2: R %3 G %4 B %5").arg(x).arg(y).arg(colour.red()).arg(colour.green()).arg(colour.blue());
    if (m_bitmap.hasAlpha()) text += tr(" A %1").arg(colour.alpha());
    MyTooltip::showText(globalPos, text, this, shown);
}

void MyBitmapView::mouseReleaseEvent(QMouseEvent* event) {
    m_mouseState = 0;
    unsetCursor();
    event->ignore();
}

void MyBitmapView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void MyBitmapView::contextMenuEvent(QContextMenuEvent* event) {
    if (m_contextMenu && event->modifiers() == Qt::NoModifier) emit contextMenuRequested(event->globalPos());
    event->accept();
}

void MyBitmapView::wheelEvent(QWheelEvent* event) {
    // Accepted even without a picture, so the wheel does not go on to the parent.
    event->accept();
    if (m_bitmap.isNull()) return;
    const Qt::KeyboardModifiers m = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier |
                                                          Qt::MetaModifier);
    int action = m_wheelActions[0];
    if (m == Qt::ControlModifier)
        action = m_wheelActions[1];
    else if (m == Qt::AltModifier)
        action = m_wheelActions[2];
    else if (m == Qt::ShiftModifier)
        action = m_wheelActions[3];
    // Action 2 zooms; with the left or right button held, the wheel zooms whatever its action is.
    if (!(event->buttons() & (Qt::LeftButton | Qt::RightButton)) && action != 2) return;
    // The stored press point belongs to the old zoom, so a drag in progress ends here.
    m_mouseState = 0;
    m_contextMenu = false;
    // Qt can report the wheel as horizontal movement while Alt is held, so that case reads x.
    const int delta = m == Qt::AltModifier ? event->angleDelta().x() : event->angleDelta().y();
    const QPoint anchor = event->position().toPoint();
    zoomStep(delta > 0, &anchor);
}

void MyBitmapView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The Enter key of the number pad carries KeypadModifier, which must not count as a modifier
    // here.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        // The base class ignores the event, so accepting must come after that call; it keeps a
        // plain Enter from reaching the parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
