#pragma once
// The curve editor of the Curves panel: one tone curve for luminosity and one
// each for red, green and blue, edited with the mouse (left press adds or
// grabs a point, drag moves it, right press removes an inner point) and drawn
// as the curve the action applies.
#include <QVector>
#include <QWidget>

#include "app/actions/curvetables.h"

class CurvesView : public QWidget {
    Q_OBJECT
public:
    explicit CurvesView(QWidget* parent = nullptr);

    // colour false: luminosity (mask 1); else red*2 + green*4 + blue*8.
    void setChannels(bool colour, bool red, bool green, bool blue);
    int channelMask() const { return mask; }
    // 1 in luminosity mode, else 3 (red, green, blue).
    int curveCount() const;
    // Curve i among the visible ones: luminosity, or red, green, blue.
    CurvePoints curvePoints(int i) const;
    // Replaces visible curve i; an empty list changes nothing.
    void setCurvePoints(int i, const CurvePoints& points);
    // Curve by index: 0 luminosity, 1 red, 2 green, 3 blue.
    const CurvePoints& curve(int index) const { return curves[index]; }
    int selectedPoint() const { return selected; }
    int activeCurve() const { return active; }

public slots:
    void reset();
    void onUpdate();

signals:
    void updated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int hitPoint(const CurvePoints& points, double a, double b) const;
    void addPoint(int index, double a, double b);
    void selectNear(int index, double a, double b);
    void drawCurve(QPainter& painter, int index, const QColor& colour) const;

    CurvePoints curves[4];
    int selected = -1;
    int active = -1;
    int mask = 1;
};
