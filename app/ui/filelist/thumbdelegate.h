#pragma once
// Paints one cell of the thumbnail list: background, the thumbnail in its
// box with frame, shadow and transparency grid, the selection frame, the
// decorations, a frame-count or duration badge and the label lines.
#include <QFileIconProvider>
#include <QFont>
#include <QPixmap>
#include <QStyledItemDelegate>

class ItemData;
struct MyThumbSettings;

class MyThumbItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MyThumbItemDelegate(MyThumbSettings* settings, QObject* parent = nullptr);

    void setThumbnailMode(bool on) { m_thumbnailMode = on; }
    bool thumbnailMode() const { return m_thumbnailMode; }
    void setLabelMode(bool labels, bool filename) {
        m_showLabels = labels;
        m_showFilename = filename;
    }
    // ratio: device pixels per logical pixel of the screen the list is on.
    void updateMetrics(double ratio);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    QRect editorRect(const QRect& cell) const;
    static QSize thumbCellSize(bool labels, bool filename, MyThumbSettings* settings, int width, int height);
    static QRect thumbnailBox(const QRect& cell, const MyThumbSettings& settings);
    static void drawRatingLine(QPainter* painter, const QRect& line, int rating, int colourLabel);
    static QString durationText(qint64 ms);

public slots:
    void enterItem(int row, bool showRating) {
        m_hoverRow = row;
        m_showRating = showRating;
    }

private:
    // The steps of paint, in painting order; the background step answers
    // the cell's brush, which the label lines lie on.
    QBrush paintCellBackground(QPainter* painter, const QStyleOptionViewItem& option, bool hovered) const;
    void paintThumbnail(QPainter* painter, ItemData* item, const QRect& box, bool selected) const;
    static void paintSelectionFrame(QPainter* painter, const QRect& picture);
    void paintFrameBadge(QPainter* painter, ItemData* item, const QRect& box) const;
    void paintLabelLines(QPainter* painter, const QStyleOptionViewItem& option, ItemData* item,
                         const QBrush& cellBrush) const;
    // The size the thumbnail is shown at; scaled tells whether it differs
    // from the thumbnail's own.
    static QSize shownThumbnailSize(ItemData* item, const QImage& thumb, const MyThumbSettings& settings,
                                    bool* scaled);

    bool m_thumbnailMode = false;
    int m_hoverRow = -1;
    bool m_showRating = true;
    int m_lineHeight = 0;
    bool m_showLabels = true;
    bool m_showFilename = false;
    QFont m_badgeFont;
    QPixmap m_gridTile;
    MyThumbSettings* m_settings;
    mutable QFileIconProvider m_iconProvider;
};
