/*
 * Ranges travel from the view to the bars through setScrollBars, and bar movements travel back
 * through valueChanged to the view's position slots. setScrollBars also records the visible bars
 * in m_shownBars, which layoutChildren reads to divide the area, both then and after a resize.
 * Arrow keys either move a bar, and so the view by the same signal path, or leave as signals for
 * whoever listens.
 */
#include "app/ui/preview/mybitmapwidget.h"

#include <QKeyEvent>
#include <QResizeEvent>

#include "app/ui/preview/mybitmapview.h"

MyBitmapWidget::MyBitmapWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_vertical = new QScrollBar(Qt::Vertical, this);
    m_vertical->setSingleStep(20);
    m_horizontal = new QScrollBar(Qt::Horizontal, this);
    m_horizontal->setSingleStep(20);
    m_view = new MyBitmapView(this);
    // Hidden explicitly, as showing the frame would otherwise show its children too; this matches
    // m_shownBars starting at 0.
    m_vertical->hide();
    m_horizontal->hide();
    // An unset colour paints as opaque black.
    m_view->setBackgroundColor(QColor());
    connectBars(true);
    setFocusProxy(m_view);
}

void MyBitmapWidget::connectBars(bool on) {
    if (on) {
        connect(m_vertical, &QScrollBar::valueChanged, m_view, &MyBitmapView::setYPosition);
        connect(m_horizontal, &QScrollBar::valueChanged, m_view, &MyBitmapView::setXPosition);
    } else {
        disconnect(m_vertical, &QScrollBar::valueChanged, m_view, &MyBitmapView::setYPosition);
        disconnect(m_horizontal, &QScrollBar::valueChanged, m_view, &MyBitmapView::setXPosition);
    }
}

void MyBitmapWidget::setTopWidget(QWidget* widget) {
    m_top = widget;
    if (widget) widget->setParent(this);
    layoutChildren();
}

void MyBitmapWidget::setScrollBars(int x, int xLimit, int pageWidth, int y, int yLimit, int pageHeight) {
    // One nested call is allowed: the layout below resizes the view, whose
    // viewport reset comes back here.
    if (m_reentry >= 2) return;
    ++m_reentry;
    m_shownBars = 0;
    // Changing the range or position can emit valueChanged, which would move the view while the
    // bars are only half set up.
    connectBars(false);
    const auto place = [this](QScrollBar* bar, int value, int limit, int page, int bit) {
        if (limit == 0) {
            bar->hide();
            // Key mode 2 reads a maximum of 0 as nothing to scroll, so hiding the bar alone would
            // not be enough.
            bar->setMaximum(0);
            return;
        }
        bar->setMinimum(0);
        bar->setMaximum(limit);
        bar->setPageStep(page);
        bar->setSliderPosition(value);
        bar->show();
        m_shownBars |= bit;
    };
    place(m_horizontal, x, xLimit, pageWidth, 2);
    place(m_vertical, y, yLimit, pageHeight, 1);
    // Must come before the layout, which can re-enter this method: the nested call then removes
    // and restores one connection per bar. Connecting after the layout would add a second one to
    // those the nested call left.
    connectBars(true);
    layoutChildren();
    --m_reentry;
}

// The bars stay connected here, so a value that changes also reaches the view's position slots.
void MyBitmapWidget::setScrollValues(int x, int y) {
    m_horizontal->setValue(x);
    m_vertical->setValue(y);
}

// With 400 x 300 and both bars 16 thick, the vertical bar gets x 384 and height 284, the
// horizontal one y 284 and width 384, and the view 384 x 284. The top widget lies over the view's
// upper edge and takes no height from it.
void MyBitmapWidget::layoutChildren() {
    int w = width(), h = height();
    const bool vertical = m_shownBars & 1, horizontal = m_shownBars & 2;
    if (m_top)
        m_top->setGeometry(0, 0, w - (vertical ? m_vertical->sizeHint().width() : 0), m_top->sizeHint().height());
    if (vertical) {
        const int bw = m_vertical->sizeHint().width();
        m_vertical->setGeometry(w - bw, 0, bw, h - (horizontal ? m_horizontal->sizeHint().height() : 0));
        w -= bw;
    }
    if (horizontal) {
        const int bh = m_horizontal->sizeHint().height();
        m_horizontal->setGeometry(0, h - bh, w, bh);
        h -= bh;
    }
    m_view->setGeometry(0, 0, w, h);
}

void MyBitmapWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Borrows the page action for a move of any length, so the bar does the clamping and signalling;
// the real page step is put back afterwards.
void MyBitmapWidget::pageMove(QScrollBar* bar, int step, bool forward) {
    const int saved = bar->pageStep();
    bar->setPageStep(step);
    bar->triggerAction(forward ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
    bar->setPageStep(saved);
}

void MyBitmapWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) {
        event->ignore();
        return;
    }
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    QScrollBar* bar = horizontal ? m_horizontal : m_vertical;
    bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
    // The step grows with the zoom: at 20 percent, zoom 100 gives 20 and zoom 250 gives 50. Zoom 4
    // would round down to 0, hence the minimum of 1.
    int step = int(m_view->zoomX()) * m_keyStepPercent / 100;
    if (step == 0) step = 1;
    const Qt::KeyboardModifiers m = event->modifiers();
    if ((m & Qt::ControlModifier) && (m & Qt::ShiftModifier)) {
        pageMove(bar, 64, forward);
    } else if (m & Qt::ShiftModifier) {
        pageMove(bar, step, forward);
    } else {
        // Mode 0 scrolls, mode 2 scrolls while the bar has a range, and everything else emits the
        // key's signal. Control without Shift also ends up here.
        const int mode = horizontal ? m_keyModeX : m_keyModeY;
        if (mode == 0 || (mode == 2 && bar->maximum() != 0)) {
            if (horizontal && layoutDirection() == Qt::RightToLeft) forward = !forward;
            bar->triggerAction(forward ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
        } else if (key == Qt::Key_Left) {
            emit leftKeyPressed();
        } else if (key == Qt::Key_Right) {
            emit rightKeyPressed();
        } else if (key == Qt::Key_Up) {
            emit upKeyPressed();
        } else {
            emit downKeyPressed();
        }
    }
    event->accept();
}
