#pragma once
// The views of the input list: the quick-filter field, the list and tree
// view bases with their drags and drops, and the thumbnail view that owns
// the input list's model with its own appearance and view settings.
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QTreeView>

#include "app/core/itemviewsettings.h"
#include "app/core/thumbsettings.h"

class ItemModel;
class MyThumbItemDelegate;

class SearchLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchLineEdit(QWidget* parent = nullptr);
};

// Drags carry the selected entries; drops from elsewhere add their files,
// drops from the same view move the selected rows.
class MyThumbListView : public QListView {
    Q_OBJECT
public:
    explicit MyThumbListView(QWidget* parent = nullptr);
    ItemModel* itemModel() const;
    // Drags inside the application move rows instead of copying.
    void setInternalDragMove(bool on) { m_internalMove = on; }
    bool internalDragMove() const { return m_internalMove; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onVisualChangedTimer();

private:
    QTimer m_visualChanged;
    bool m_internalMove = false;
};

class MyThumbTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit MyThumbTreeView(QWidget* parent = nullptr);
    ItemModel* itemModel() const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class ThumbFileList : public MyThumbListView {
    Q_OBJECT
public:
    explicit ThumbFileList(QWidget* parent = nullptr);
    ~ThumbFileList() override;

    QHeaderView* header() const { return m_header; }
    QVector<ItemColumn> columns() const { return m_viewSettings.columns; }
    void setColumnHidden(int section, bool hidden);
    // Logical pixels; width 0 turns thumbnails and background loading off.
    void setThumbnailSize(int width, int height);
    QSize thumbnailSize() const { return QSize(m_thumbSettings.thumbWidth, m_thumbSettings.thumbHeight); }
    MyThumbItemDelegate* thumbDelegate() const { return m_delegate; }

public slots:
    void clear();
    void removeSelectedFiles();

private:
    MyThumbSettings m_thumbSettings;
    ItemViewSettings m_viewSettings;
    MyThumbItemDelegate* m_delegate;
    ItemModel* m_model;
    QHeaderView* m_header;
};
