#pragma once
// The zoomable image view of the preview and the full-size dialog. It shows
// one shared Bitmap at a user zoom or a fit mode, converts only the visible
// part at each paint, and scrolls inside its frame (a MyBitmapWidget).
#include <QCache>
#include <QColor>
#include <QFileInfo>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QVector>
#include <QWidget>

#include "app/actions/bitmap.h"
#include "app/actions/bitmaprenderer.h"
#include "app/core/io/imageinfo.h"

class QScrollBar;

// What a view needs of the frame around it: the scroll bars it sizes itself
// by, and the ranges and positions it hands them. MyBitmapWidget is one.
class MyBitmapViewFrame {
public:
    virtual ~MyBitmapViewFrame() = default;
    virtual QScrollBar* verticalBar() const = 0;
    virtual QScrollBar* horizontalBar() const = 0;
    virtual void setScrollBars(int x, int xLimit, int pageWidth, int y, int yLimit, int pageHeight) = 0;
    virtual void setScrollValues(int x, int y) = 0;
};

// The reduced whole-image pixmap of a bilevel image (key 0) and the last
// smoothed pixmap of the visible part.
class MyBitmapCache : public QObject {
    Q_OBJECT
public:
    explicit MyBitmapCache(QObject* parent = nullptr);
    void reset();

    QCache<uint, QPixmap> pixmaps;
    QPixmap lastPixmap;
    QRect lastRect;
};

class MyBitmapView : public QWidget {
    Q_OBJECT
public:
    // Zoom values crossing the interface are in hundredths of a percent.
    static constexpr int kMinZoom = 200;
    static constexpr int kMaxZoom = 160000;

    explicit MyBitmapView(QWidget* parent = nullptr);
    ~MyBitmapView() override;

    void setImage(const QFileInfo& file, const Bitmap& bitmap, const ImageInfo& info);
    void setImageFile(const QString& path, const Bitmap& bitmap, const ImageInfo& info);
    void clearImage(bool relayout);
    // Text shown in place of a picture (why none is shown); cleared by the next picture.
    void setMessage(const QString& text);
    QString message() const { return m_message; }
    void setFit(int mode);
    int fit() const { return m_fit; }
    void setBackgroundColor(const QColor& colour);
    void setSmoothFilters(int reduce, int enlarge);
    void setMouseAction(int slot, int action);

    // What the view shows, for the frame, the window and tests.
    const Bitmap& bitmap() const { return m_bitmap; }
    QString filePath() const { return m_filePath; }
    float zoomX() const { return m_zoomX; }
    float zoomY() const { return m_zoomY; }
    QSize displaySize() const { return QSize(m_dispW, m_dispH); }
    QPoint position() const { return QPoint(m_posX, m_posY); }
    QPoint scrollLimits() const { return QPoint(m_limitX, m_limitY); }
    bool isPanning() const { return m_mouseState == 1; }
    const MyBitmapCache& displayCache() const { return *m_cache; }

    static QVector<int> buildZoomSteps(double factor);

    void updateSize();
    void resetViewport();
    void applyZoom(int zoom, const QPoint* anchor = nullptr);

public slots:
    void setXPosition(int x);
    void setYPosition(int y);
    void zoomIn();
    void zoomOut();
    void setZoom(int zoom);
    void setZoom();
    void bestFit();

signals:
    void xPositionChanged(int x);
    void yPositionChanged(int y);
    void zoomChanged(int zoom);
    void fitChanged(int mode);
    void contextMenuRequested(QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void zoomStep(bool in, const QPoint* anchor);
    void moveTo(int value, bool horizontal);
    int mouseSlot(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) const;
    void paintImage(QPainter& painter, const QRect& exposed);
    // The position and colour of the picture's pixel under pos, in the tool tip.
    void showPixelTip(const QPoint& pos, const QPoint& globalPos);

    QString m_filePath;
    QString m_message;
    QPixmap m_tile;
    QColor m_tileColour1{255, 255, 255};
    QColor m_tileColour2{240, 240, 240};
    QColor m_background{0, 0, 0};
    Bitmap m_bitmap;
    ImageInfo m_info;
    BitmapRenderer m_renderer;
    int m_fit = 2;
    MyBitmapCache* m_cache;
    QVector<int> m_zoomSteps;
    float m_zoomX = 100.0f, m_zoomY = 100.0f;
    int m_dispW = 0, m_dispH = 0;
    float m_exactW = 0, m_exactH = 0;
    int m_posX = 0, m_posY = 0;
    int m_limitX = 0, m_limitY = 0;
    bool m_smoothReduce = false, m_smoothEnlarge = false;
    int m_mouseActions[9] = {0, 0, 0, 0, 0, 2, 0, 0, 0};
    int m_wheelActions[4] = {2, 2, -1, -1};
    int m_mouseState = 0;
    QPoint m_pressPoint;
    bool m_contextMenu = false;
};
