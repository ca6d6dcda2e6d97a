/*
 * Shows a tip through one shared instance, which showText creates on demand, sizes to its text,
 * places near the given point and shows. While it lives, the tip filters the whole application's
 * events to learn when to go. Every way of hiding runs through hideTip, which gives up the shared
 * pointer first, so a following showText builds a new tip even if the old one still awaits
 * deletion.
 */
#include "app/ui/preview/mytooltip.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QToolTip>

#include "app/core/settings/appsettings.h"

namespace {
MyTooltip* g_instance = nullptr;
}

MyTooltip* MyTooltip::current() { return g_instance; }

MyTooltip::MyTooltip(QWidget* parent) : QLabel(parent, Qt::ToolTip) {
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setPalette(QToolTip::palette());
    ensurePolished();
    setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    // No frame from the label itself, since paintEvent has the style draw the tip panel.
    setFrameStyle(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft);
    setIndent(1);
    qApp->installEventFilter(this);
    setWindowOpacity(style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, this) / 255.0);
    // Without tracking, moves over the tip would arrive only with a button held, and
    // mouseMoveEvent could not check the area.
    setMouseTracking(true);
    setObjectName(QStringLiteral("mytooltip_label"));
}

MyTooltip::~MyTooltip() {
    debugPrintf("MyTooltip :: destroy \n");
    // The tip can also die with its parent, without hideTip. The comparison protects a newer tip
    // when an old one is deleted late.
    if (g_instance == this) g_instance = nullptr;
}

void MyTooltip::showText(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect) {
    if (text.isEmpty()) {
        if (g_instance) g_instance->hideTip();
        return;
    }
    if (!g_instance) g_instance = new MyTooltip(widget);
    g_instance->setTipText(text);
    if (g_instance->m_tipRect.isNull() || widget) {
        g_instance->m_widget = widget;
        g_instance->m_tipRect = rect;
    } else {
        qWarning("QToolTip::setTipRect: Cannot pass null widget if rect is set");
    }
    // Comes after setTipText, because placement uses the new width and height.
    g_instance->placeTip(globalPos);
    g_instance->show();
}

void MyTooltip::setTipText(const QString& text) {
    setText(text);
    const QFontMetrics fm(font());
    QSize extra(1, 0);
    if (fm.descent() == 2 && fm.ascent() >= 11) ++extra.rheight();
    resize(sizeHint() + extra);
}

// Tries below right of the point, then flips across it, then clamps to the screen. With a right
// edge at 1920, x 1900 and width 100, 1902 would overflow, so the tip moves to 1798 and ends 2
// pixels left of the point.
void MyTooltip::placeTip(const QPoint& pos) {
    const QScreen* screen = QGuiApplication::screenAt(pos);
    if (!screen) return;
    const QRect r = screen->availableGeometry();
    QPoint p = pos + QPoint(2, 21);
    const int w = width(), h = height();
    if (p.x() + w > r.x() + r.width()) p.rx() -= 4 + w;
    if (p.y() + h > r.y() + r.height()) p.ry() -= 24 + h;
    if (p.y() < r.y()) p.setY(r.y());
    if (p.x() + w > r.x() + r.width()) p.setX(r.x() + r.width() - w);
    if (p.x() < r.x()) p.setX(r.x());
    if (p.y() + h > r.y() + r.height()) p.setY(r.y() + r.height() - h);
    move(p);
}

void MyTooltip::hideTip() {
    debugPrintf("MyTooltip :: hide \n");
    // Gone at once for the next showText; deleted once events settle.
    if (g_instance == this) g_instance = nullptr;
    // Removed before close(), so that events raised by closing cannot bring the filter back into
    // this method. Deletion has to wait because callers such as mouseMoveEvent still use the
    // object after this returns.
    qApp->removeEventFilter(this);
    close();
    deleteLater();
}

bool MyTooltip::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Wheel:
    case QEvent::Leave:
        hideTip();
        break;
    case QEvent::MouseMove:
        if (watched == m_widget && !m_tipRect.isNull() &&
            !m_tipRect.contains(static_cast<QMouseEvent*>(event)->pos()))
            hideTip();
        break;
    default: break;
    }
    // The event is only observed; it still reaches its receiver.
    return false;
}

void MyTooltip::mouseMoveEvent(QMouseEvent* event) {
    if (m_tipRect.isNull()) {
        event->ignore();
        return;
    }
    // The area is in the widget's coordinates, while this event's own position is relative to the
    // tip.
    QPoint pos = event->globalPos();
    if (m_widget) pos = m_widget->mapFromGlobal(pos);
    if (!m_tipRect.contains(pos)) hideTip();
    QLabel::mouseMoveEvent(event);
}

void MyTooltip::paintEvent(QPaintEvent* event) {
    QStylePainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_PanelTipLabel, option);
    // The label's paintEvent opens its own painter on this widget, so this one must be finished
    // first.
    painter.end();
    QLabel::paintEvent(event);
}

void MyTooltip::resizeEvent(QResizeEvent* event) {
    QStyleHintReturnMask mask;
    QStyleOption option;
    option.initFrom(this);
    // The mask depends on the size, so it is asked for again at each resize.
    if (style()->styleHint(QStyle::SH_ToolTip_Mask, &option, this, &mask)) setMask(mask.region);
    QLabel::resizeEvent(event);
}
