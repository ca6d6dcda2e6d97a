#pragma once
// The level bar of the Levels panel: a low (black) and a high (white) handle
// and, on the input bar, a gamma handle between them, over a ramp showing the
// mapping and a gradient in the channel's colour.
#include <QColor>
#include <QPainterPath>
#include <QWidget>

class LevelSlider : public QWidget {
    Q_OBJECT
public:
    explicit LevelSlider(QWidget* parent = nullptr);

    int lowLevel() const { return low; }
    int highLevel() const { return high; }
    int gammaPosition() const { return gammaPos; }
    double gamma() const { return gammaValue; }
    int grabbedHandle() const { return grabbed; }

    // The handle outline for a level: ten pixels wide, standing on the bottom edge.
    QPainterPath handlePath(int level) const;
    void drawHandle(QPainter& painter, int level, const QColor& fill) const;

    // Set by the owning panel, which repaints afterwards.
    bool showGamma = true;
    QColor color = Qt::white;

public slots:
    // The setters emit nothing, so a spin box and the slider never loop.
    void setLowLevel(int value);
    void setHighLevel(int value);
    void setGamma(double value);

signals:
    // Only mouse drags emit these.
    void lowLevelChanged(int value);
    void highLevelChanged(int value);
    void gammaChanged(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateGammaPosition();
    // The usable width, at least 1 so that a narrow widget divides safely.
    int trackWidth() const;

    int low = 0;
    int high = 255;
    int gammaPos = 127;
    double gammaValue = 1.0;
    int grabbed = -1;  // 0 low, 1 gamma, 2 high
};
