/*
 * Shows tone curves and lets the mouse edit them. curves[0] is the joint curve and curves[1] to
 * curves[3] are red, green and blue, with mask telling which of them can be edited. Points run
 * from 0 to 1 on both axes, with y upwards, and are kept sorted by x. A press sets active (the
 * curve) and selected (the point), a move drags that point and a release clears both. Edits end in
 * onUpdate, which tells listeners and asks for a repaint.
 */
#include "app/ui/panels/curvesview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
const CurvePoints kIdentity = {QPointF(0, 0), QPointF(1, 1)};

// Points of equal x keep their order, so that a drag past a neighbour is
// repeatable.
void sortByX(CurvePoints& points) {
    std::stable_sort(points.begin(), points.end(), [](const QPointF& l, const QPointF& r) { return l.x() < r.x(); });
}

// Two points at one input would make the curve no function of x, and the
// tables would silently drop one of them.
bool takenX(const CurvePoints& points, double x, int except = -1) {
    // except lets a dragged point ignore itself; the default -1 matches no index.
    for (int i = 0; i < points.size(); ++i)
        if (i != except && std::abs(points[i].x() - x) < 0.0001) return true;
    return false;
}
}  // namespace

CurvesView::CurvesView(QWidget* parent) : QWidget(parent) {
    for (auto& c : curves) c = kIdentity;
    // Moves now arrive without a button held too; mouseMoveEvent drops them while active is -1.
    setMouseTracking(true);
}

void CurvesView::reset() {
    for (auto& c : curves) c = kIdentity;
    onUpdate();
}

void CurvesView::onUpdate() {
    emit updated();
    update();
}

void CurvesView::setChannels(bool colour, bool red, bool green, bool blue) {
    // Bit n stands for curves[n]: red and blue together give 2 + 8 = 10. The joint curve is 1, a
    // value the colour sum cannot produce.
    mask = colour ? red * 2 + green * 4 + blue * 8 : 1;
    onUpdate();
}

int CurvesView::curveCount() const { return mask == 1 ? 1 : 3; }

CurvePoints CurvesView::curvePoints(int i) const {
    // Callers count from 0 in both modes, so in colour mode 0 means red, curves[1], and 2 means
    // blue, curves[3].
    const int index = mask == 1 ? i : i + 1;
    return index >= 0 && index < 4 ? curves[index] : CurvePoints();
}

void CurvesView::setCurvePoints(int i, const CurvePoints& points) {
    const int index = mask == 1 ? i : i + 1;
    if (points.isEmpty() || index < 0 || index >= 4) return;
    CurvePoints sorted = points;
    sortByX(sorted);
    CurvePoints unique;
    // Of points that share an x the first one given stays, as the sort is stable: (0.5, 0.2)
    // followed by (0.5, 0.8) keeps 0.2.
    for (const QPointF& p : sorted)
        if (!takenX(unique, p.x())) unique.append(p);
    curves[index] = unique;
    onUpdate();
}

int CurvesView::hitPoint(const CurvePoints& points, double a, double b) const {
    // Twelve pixels of the width in curve units: 0.03 for a width of 400. The same fraction
    // applies vertically, so at a height of 200 it means six pixels.
    const double tolerance = 12.0 / std::max(1, width());
    for (int i = 0; i < points.size(); ++i)
        if (std::abs(a - points[i].x()) <= tolerance && std::abs(b - points[i].y()) <= tolerance) return i;
    return -1;
}

void CurvesView::selectNear(int index, double a, double b) {
    selected = -1;
    const CurvePoints& points = curves[index];
    for (int i = 0; i < points.size(); ++i)
        if (std::abs(points[i].x() - a) <= 0.001 && std::abs(points[i].y() - b) <= 0.001) {
            selected = i;
            return;
        }
}

void CurvesView::addPoint(int index, double a, double b) {
    CurvePoints& points = curves[index];
    // Only between existing points: the ends stay the curve's ends.
    if (std::none_of(points.begin(), points.end(), [a](const QPointF& p) { return p.x() > a; })) return;
    if (takenX(points, a)) return;
    points.append(QPointF(a, b));
    sortByX(points);
    // Sorting may have moved the new point, so its index is looked up again by position.
    selectNear(index, a, b);
}

void CurvesView::mousePressEvent(QMouseEvent* event) {
    const double a = double(event->pos().x()) / std::max(1, width());
    // Widget y grows downwards, so it is flipped: y 50 in a height of 200 gives 0.75.
    const double b = 1.0 - double(event->pos().y()) / std::max(1, height());
    const bool rightOnly = event->buttons() == Qt::RightButton;
    const bool leftOnly = event->buttons() == Qt::LeftButton;
    auto grabOrRemove = [&](int index, int hit) {
        active = index;
        // The end points stay: they hold the curve's first and last outputs.
        const bool endPoint = hit == 0 || hit == curves[index].size() - 1;
        if (rightOnly && !endPoint) {
            curves[index].remove(hit);
            selected = -1;
        } else if (!rightOnly) {
            selected = hit;
        } else {
            selected = -1;
        }
    };
    if (mask == 1) {
        // Set before addPoint, so that a new point can be dragged in the same press.
        active = 0;
        const int hit = hitPoint(curves[0], a, b);
        if (hit >= 0)
            grabOrRemove(0, hit);
        else if (leftOnly)
            addPoint(0, a, b);
    } else {
        bool found = false;
        // The first enabled curve with a point under the mouse wins, in the order red, green,
        // blue.
        for (int index = 1; index <= 3 && !found; ++index) {
            if (!(mask & (1 << index))) continue;
            const int hit = hitPoint(curves[index], a, b);
            if (hit >= 0) {
                grabOrRemove(index, hit);
                found = true;
            }
        }
        if (!found && leftOnly) {
            // The point goes into every enabled curve, so no single curve is active and it cannot
            // be dragged until the next press.
            active = -1;
            for (int index = 1; index <= 3; ++index)
                if (mask & (1 << index)) addPoint(index, a, b);
        }
    }
    onUpdate();
}

void CurvesView::mouseMoveEvent(QMouseEvent* event) {
    if (active < 0) return;
    CurvePoints& points = curves[active];
    if (selected >= 0 && selected < points.size()) {
        double x = std::clamp(double(event->pos().x()) / std::max(1, width()), 0.0, 1.0);
        // When another point holds this x, the dragged one keeps its old x and moves only up or
        // down.
        if (takenX(points, x, selected)) x = points[selected].x();
        const double y = std::clamp(1.0 - double(event->pos().y()) / std::max(1, height()), 0.0, 1.0);
        points[selected] = QPointF(x, y);
        sortByX(points);
        // Passing a neighbour changes the point's index, so it is found again by position;
        // otherwise the drag would carry on with the neighbour.
        selectNear(active, x, y);
    }
    onUpdate();
}

void CurvesView::mouseReleaseEvent(QMouseEvent*) {
    selected = -1;
    active = -1;
    // The curves did not change, so no signal is sent; the repaint removes the guide lines.
    update();
}

void CurvesView::drawCurve(QPainter& painter, int index, const QColor& colour) const {
    const int w = width(), h = height();
    // The very function the action turns into its tables.
    const CurveFunction curve = buildCurveFunction(curves[index]);
    QPainterPath path(QPointF(0, h - h * curveValue(curve, 0.0)));
    // One sample per pixel column, with the result flipped because y grows downwards on screen.
    for (int i = 1; i <= w; ++i) path.lineTo(i, h - h * curveValue(curve, double(i) / std::max(1, w)));
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(QPen(colour, 1));
    const CurvePoints& points = curves[index];
    // Handles are drawn for inner points only, although hitPoint finds the two ends as well.
    for (int i = 1; i + 1 < points.size(); ++i) {
        painter.setBrush(i == selected ? QColor(Qt::white) : QColor(64, 64, 64));
        painter.drawEllipse(QRectF(w * points[i].x() - 2, h - h * points[i].y() - 2, 5, 5));
    }
    painter.setBrush(Qt::NoBrush);
}

void CurvesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width(), h = height();
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    for (int k = 1; k <= 3; ++k) {
        painter.drawLine(w * k / 4, 0, w * k / 4, h);
        painter.drawLine(0, h * k / 4, w, h * k / 4);
    }
    // Guide lines appear only while a point is held; the size test keeps an outdated index from
    // being used.
    if (selected >= 0 && active >= 0 && selected < curves[active].size()) {
        const QPointF p = curves[active][selected];
        painter.setPen(QColor(150, 150, 150));
        const int gx = static_cast<int>(w * p.x() - 2), gy = static_cast<int>(h - h * p.y());
        painter.drawLine(gx, 0, gx, h);
        painter.drawLine(0, gy, w, gy);
    }
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawLine(0, h, w, 0);
    if (mask == 1) {
        drawCurve(painter, 0, QColor(64, 64, 64));
    } else {
        // All three are drawn whatever the mask holds; it limits only what the mouse can edit.
        // Blue comes last, so it covers the others where the curves coincide.
        drawCurve(painter, 1, QColor(192, 0, 0));
        drawCurve(painter, 2, QColor(0, 192, 0));
        drawCurve(painter, 3, QColor(0, 0, 192));
    }
}
