#pragma once
// The views of the input list: the quick-filter field, the list and tree
// view bases with their drags and drops, and the thumbnail view that owns
// the input list's model with its own appearance and view settings.
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QTreeView>

#include "app/core/settings/itemviewsettings.h"
#include "app/core/settings/thumbsettings.h"

class ItemModel;
class QSettings;
class MyThumbItemDelegate;
class FilenameValidator;

class SearchLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchLineEdit(QWidget* parent = nullptr);
};

// Drags carry the selected entries; drops from elsewhere add their files,
// drops from the same view move the selected rows. The view reports the rows
// it shows to the loader once scrolling pauses, moves through its icon grid
// with the keys, and scrolls one row of thumbnails per wheel step.
class MyThumbListView : public QListView {
    Q_OBJECT
public:
    explicit MyThumbListView(QWidget* parent = nullptr);
    using QListView::edit;
    ItemModel* itemModel() const;
    void setHoverRow(int row);
    int hoverRow() const { return m_hoverRow; }
    // The shown rows: after 150 ms with restartTimer, else at once.
    void updateVisibleRange(bool restartTimer);
    int firstVisible() const { return m_firstVisible; }
    int lastVisible() const { return m_lastVisible; }
    // Where a row dragged from start would be inserted for a drag at pos: a
    // thin line at the left or right edge of the item there; null when the
    // drop would leave the order as it is.
    QRect reorderMarker(const QPoint& pos, const QModelIndex& start) const;
    // What a drag over pos would do: 0 refuse, 1 onto a folder item, 2 a
    // normal drop, 3 a move.
    int dropDecision(const QMimeData* data, const QPoint& pos, QObject* source, Qt::KeyboardModifiers modifiers) const;
    // A drag from elsewhere in the application over empty space counts as a
    // normal drop; the main window knows the flag by both names.
    void setAcceptAppDrops(bool on) { m_acceptAppDrops = on; }
    void setInternalDragMove(bool on) { setAcceptAppDrops(on); }
    bool acceptAppDrops() const { return m_acceptAppDrops; }
    // With dropLink a drag offers its target a link rather than a copy.
    void setDropLink(bool on) { m_dropLink = on; }

    // The column header above the thumbnails; a new one replaces the old.
    void setHeaderView(QHeaderView* header = nullptr);
    QHeaderView* header() const { return m_header; }
    void fitHeaderSections();
    void setSectionHidden(int section, bool hidden);
    void setItemModel(ItemModel* model);

signals:
    void keyPressed();
    void keyReleased();
    void enterKeyPressed(QModelIndex index);
    void middleClicked(QModelIndex index);
    void middleDoubleClicked(QModelIndex index);
    void headerSectionVisibleChanged();
    void extraButtonClicked(Qt::MouseButton button);
    void ratingChanged(int row, int rating);
    void colourLabelChanged(int row, int label);

public slots:
    void onModelHasChanged();
    void onSortIndicatorChanged(int, Qt::SortOrder) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void updateGeometries() override;
    // The appearance record of the view (owned by the subclass).
    void setThumbSettings(const MyThumbSettings* settings) { m_settings = settings; }
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QModelIndexList selectedIndexes() const override;

private slots:
    void onVisualChangedTimer();
    void onVerticalScrollbarChanged(int);
    void onVerticalScrollbarRangeChanged();

private:
    bool moveInGrid(QKeyEvent* event);

    QTimer m_visualChanged;
    int m_hoverRow = -1;
    int m_firstVisible = -1, m_lastVisible = -1;
    QPersistentModelIndex m_anchor;
    QPersistentModelIndex m_dragStart;
    class QRubberBand* m_dropIndicator = nullptr;
    // Whether one drag's files share the folder's file system: asked on every
    // move of the drag, so stat'ed once per drag and folder.
    mutable const QMimeData* m_sameFsData = nullptr;
    mutable QString m_sameFsFolder;
    mutable bool m_sameFs = false;
    const MyThumbSettings* m_settings = nullptr;
    QHeaderView* m_header = nullptr;
    bool m_inUpdateGeometries = false;
    bool m_acceptAppDrops = true;
    bool m_dropLink = false;
    FilenameValidator* m_filenameValidator;
    QPersistentModelIndex m_lastEditIndex;
};

// Shift+click on a scroll bar jumps to its start or end.
class ScrollBarEvent : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class MyThumbTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit MyThumbTreeView(QWidget* parent = nullptr);
    using QTreeView::edit;
    ItemModel* itemModel() const;
    // The first cells of the rows, drawn as selected, for a drag.
    QPixmap renderDragPixmap(const QModelIndexList& indexes) const;
    // With dropLink a drag offers its target a link rather than a copy.
    void setDropLink(bool on) { m_dropLink = on; }

signals:
    void keyPressed();
    void keyReleased();
    void enterKeyPressed(QModelIndex index);
    void middleClicked(QModelIndex index);
    void middleDoubleClicked(QModelIndex index);
    void extraButtonClicked(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndexList selectedIndexes() const override;

private:
    bool m_checkToggled = false;
    bool m_dropLink = false;
    QPersistentModelIndex m_lastEditIndex;
};

class ThumbFileList : public MyThumbListView {
    Q_OBJECT
public:
    explicit ThumbFileList(QWidget* parent = nullptr);
    ~ThumbFileList() override;

    // What the list takes from the settings, right after it is built: the
    // screen's device pixels per logical pixel (1 until then), the drag's
    // link switch and the unit of the print size column.
    void useSettings(double screenRatio, bool dropLink, int printSizeUnit);
    double screenRatio() const { return m_screenRatio; }

    QVector<ItemColumn> columns() const { return m_viewSettings.columns; }
    void setColumnHidden(int section, bool hidden) { setSectionHidden(section, hidden); }
    // Logical pixels; width 0 turns thumbnails and background loading off.
    void setThumbnailSize(int width, int height);
    QSize thumbnailSize() const { return QSize(m_thumbSettings.thumbWidth, m_thumbSettings.thumbHeight); }
    MyThumbItemDelegate* thumbDelegate() const { return m_delegate; }
    // Takes the tile colours of the shared settings again (after a theme
    // change) and redraws; the sizes and marks of this list stay.
    void takeThemeColours();

public slots:
    void clear();
    void removeSelectedFiles();

private:
    double m_screenRatio = 1.0;
    MyThumbSettings m_thumbSettings;
    ItemViewSettings m_viewSettings;
    MyThumbItemDelegate* m_delegate;
    ItemModel* m_model;
};

// The lists' thumbnail look as the store holds it, read again (after a theme
// change) and taken by every file list under root.
void reloadListLook(QSettings& store, QWidget* root);
// Whether the lists colour their entries by format; callers refresh the models.
void setListFormatColours(bool on);
