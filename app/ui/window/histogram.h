#pragma once
// The tonal histogram of a picture: luminance bars or red, green and blue
// curves over a grid, with marks that switch the clipping display. It can
// also float over an image view at a remembered position.
#include <QColor>
#include <QPoint>
#include <QWidget>

#include <cstdint>

#include "app/ui/window/bitmapdisplay.h"

struct BitmapRecord;
class QAction;
class QMenu;

// Per level: luminance, red, green, blue. Palette and grey pictures count
// the tones their values stand for, 16-bit components by their top byte,
// bilevel as 0 and 255; alpha is ignored. A record whose rows are shorter
// than its width needs, or whose components are wider than 16 bits, counts
// nothing. Returns false when nothing was counted.
bool countHistogram(const BitmapRecord* picture, uint64_t counts[4][256]);

class MyHistogram : public QWidget {
    Q_OBJECT
public:
    explicit MyHistogram(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);
    void setBackgroundMode(int mode);
    void setMargins(int x, int y);
    void updateOverlayPosition();
    void buildHistogram();
    // Sets the clipping display from the two marks' states.
    void setClipping(bool shadows, bool highlights);
    // The context menu as the right click shows it (the caller owns it).
    QMenu* createContextMenu();

    int histogramStyle() const { return styleValue; }
    int backgroundMode() const { return backgroundModeValue; }
    int channels() const { return channelCount; }
    bool isBuilt() const { return built; }
    uint64_t count(int channel, int level) const { return counts[channel][level]; }
    uint64_t maximum() const { return globalMax; }
    bool clippingShown() const { return clippingVisible; }
    int clipping() const { return clippingMode; }
    float positionX() const { return xPercent; }
    float positionY() const { return yPercent; }
    int anchors() const { return anchorFlags; }

    // Options the owner sets after construction.
    bool movable = true;
    bool menuEnabled = true;
    bool wideAtBottom = false;
    bool closeEntry = false;
    bool roundedFrame = false;
    bool additiveCurves = true;
    int backgroundAlpha = 255;

signals:
    void closed();
    void styleChanged(int style);
    void modeChanged(int mode);
    void clippingChanged(bool visible, BitmapDisplay::ClippingMode mode);

public slots:
    void setPicture(const BitmapRecord* p);
    void setStyle(int s);
    void onBackground(QAction* action);
    void onType(QAction* action);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void drawBars(QPainter& painter, const uint64_t* levels, uint64_t max, const QColor& color, int width,
                  int height, int baseline);
    void drawClippingMarks(QPainter& painter);
    bool shadowsOn() const;
    bool highlightsOn() const;
    QRect shadowsBox() const;
    QRect highlightsBox() const;

    int styleValue = 1;
    int backgroundModeValue = 0;
    const BitmapRecord* picture = nullptr;
    bool built = false;
    QColor backgroundColor = QColor(0, 0, 0);
    int channelCount = 2;
    uint64_t globalMax = 0;
    uint64_t channelMax[4] = {};
    uint64_t counts[4][256] = {};
    int marginX = 4, marginY = 4;
    int anchorFlags = 0;
    float xPercent = 0, yPercent = 0;
    bool clippingVisible = false;
    int clippingMode = BitmapDisplay::ClipShadowsAndHighlights;
    QPoint pressPos;
};
