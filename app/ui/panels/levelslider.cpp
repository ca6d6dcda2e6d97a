/*
 * Keeps two levels and a gamma value, draws them as handles on one pixel scale and turns drags
 * back into values. The position of the gamma handle is derived: a change of either level
 * recomputes it from the gamma value, while dragging that handle derives the value from the
 * position. A press picks the handle, moves shift it and emit the new value, and the release lets
 * it go.
 */
#include "app/ui/panels/levelslider.h"

#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

LevelSlider::LevelSlider(QWidget* parent) : QWidget(parent) {}

int LevelSlider::trackWidth() const { return std::max(1, width() - 10); }

// Gamma sits on a logarithmic scale around the middle of the two levels: 10 lands on low, 1 in the
// middle and 0.1 on high. With levels 0 and 255, gamma 2 gives 127.5 - 38.4, cut to 89. Zero or
// less counts as 0.01, which keeps the logarithm defined.
void LevelSlider::updateGammaPosition() {
    const double h = (high - low) * 0.5;
    const double g = gammaValue > 0 ? gammaValue : 0.01;
    gammaPos = static_cast<int>(std::log10(1.0 / g) * h + (low + h));
}

void LevelSlider::setLowLevel(int value) {
    if (value == low) return;
    low = value;
    updateGammaPosition();
    update();
}

void LevelSlider::setHighLevel(int value) {
    if (value == high) return;
    high = value;
    updateGammaPosition();
    update();
}

void LevelSlider::setGamma(double value) {
    gammaValue = value;
    updateGammaPosition();
    update();
}

QPainterPath LevelSlider::handlePath(int level) const {
    // The track is ten pixels shorter than the widget, so the last handle still fits: at width
    // 266, level 255 starts at 255 and ends at 265.
    const int x = level * trackWidth() / 256;
    const int h = height();
    QPainterPath path;
    path.moveTo(x, h - 5);
    path.lineTo(x + 5, h - 10);
    path.lineTo(x + 10, h - 5);
    path.lineTo(x + 10, h - 2);
    path.lineTo(x + 9, h - 1);
    path.lineTo(x + 1, h - 1);
    path.lineTo(x, h - 2);
    path.closeSubpath();
    return path;
}

void LevelSlider::drawHandle(QPainter& painter, int level, const QColor& fill) const {
    painter.setPen(QColor(116, 116, 116));
    painter.setBrush(fill);
    painter.drawPath(handlePath(level));
}

void LevelSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawHandle(painter, low, Qt::black);
    if (showGamma) drawHandle(painter, gammaPos, QColor(128, 128, 128));
    drawHandle(painter, high, Qt::white);
    painter.setPen(Qt::NoPen);

    const int w = width() - 10;
    const int b = showGamma ? (height() - 11) / 2 : height() - 11;
    if (w <= 0 || b <= 0) return;
    QRect bar(5, 0, w, b);
    if (showGamma) {
        QImage ramp(w, 1, QImage::Format_Indexed8);
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i) {
            if (color == QColor(Qt::red))
                table[i] = qRgb(i, 0, 0);
            else if (color == QColor(Qt::green))
                table[i] = qRgb(0, i, 0);
            else if (color == QColor(Qt::blue))
                table[i] = qRgb(0, 0, i);
            else
                table[i] = qRgb(i, i, i);
        }
        ramp.setColorTable(table);
        uchar* row = ramp.scanLine(0);
        for (int x = 0; x < w; ++x) {
            // Spreads 0 to 255 over the bar. A bar one pixel wide would divide by zero, so it
            // takes level 0.
            const int level = w > 1 ? x * 255 / (w - 1) : 0;
            double t;
            // Equal handles make a step at the low level.
            if (high == low)
                t = level > low ? 1.0 : 0.0;
            else
                t = std::clamp(double(level - low) / double(high - low), 0.0, 1.0);
            if (gammaValue > 0.01) t = std::pow(t, 1.0 / gammaValue);
            row[x] = static_cast<uchar>(static_cast<int>(t * 255));
        }
        for (int y = 0; y < b; ++y) painter.drawImage(QPoint(5, y), ramp);
        bar.translate(0, b);
    }
    QLinearGradient gradient(0, 0, width(), b);
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(1, color);
    painter.fillRect(bar, gradient);
}

void LevelSlider::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->pos();
    auto hit = [&](int level) { return handlePath(level).boundingRect().contains(p); };
    grabbed = -1;
    // Handles on top of each other at the right end: only the low one can move.
    const int order[3] = {low == 254 ? 0 : 2, 1, low == 254 ? 2 : 0};
    // The first hit wins, so this order decides which of several overlapping handles is grabbed.
    for (int handle : order) {
        if (handle == 1 && !showGamma) continue;
        const int level = handle == 0 ? low : handle == 1 ? gammaPos : high;
        if (hit(level)) {
            grabbed = handle;
            break;
        }
    }
}

void LevelSlider::mouseMoveEvent(QMouseEvent* event) {
    if (grabbed < 0) return;
    const int v = std::clamp(event->pos().x() * 256 / trackWidth(), 0, 255);
    if (grabbed == 0) {
        // A dragged low handle stops one below high: with high at 100, a drag to 120 gives 99.
        low = v >= high ? high - 1 : v;
        updateGammaPosition();
        emit lowLevelChanged(low);
    } else if (grabbed == 1) {
        gammaPos = std::clamp(v, low, high);
        const double h = (high - low) * 0.5;
        // Inverts updateGammaPosition and rounds to two decimals: position 89 between 0 and 255
        // gives 2.0. Equal levels make h zero, so the division is skipped and the old gamma stays.
        if (h >= 0.5) gammaValue = std::floor(100.0 / std::pow(10.0, (gammaPos - (low + h)) / h) + 0.5) / 100.0;
        emit gammaChanged(gammaValue);
    } else {
        high = v <= low ? low + 1 : v;
        updateGammaPosition();
        emit highLevelChanged(high);
    }
    update();
}

void LevelSlider::mouseReleaseEvent(QMouseEvent*) { grabbed = -1; }
