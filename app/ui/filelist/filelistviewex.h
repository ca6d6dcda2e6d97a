#pragma once
// The two views of the input list over one model and one selection: the
// thumbnail view and the details view, switched by view mode, with their
// sort indicators and visible columns kept in step.
#include <QStackedWidget>
#include <QTimer>

#include <functional>

#include "app/ui/filelist/thumbviews.h"

class ItemModel;

class DetailFileList : public MyThumbTreeView {
    Q_OBJECT
public:
    explicit DetailFileList(QWidget* parent = nullptr) : MyThumbTreeView(parent) {}
    // The width a column's cells need, measured through the delegate.
    using MyThumbTreeView::sizeHintForColumn;

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class FileListViewEx : public QStackedWidget {
    Q_OBJECT
public:
    explicit FileListViewEx(QWidget* parent = nullptr);

    // What the views take from the settings (ThumbFileList::useSettings).
    void useSettings(double screenRatio, bool dropLink, int printSizeUnit);
    // 0 thumbnails, 1 details, 2 small thumbnails, 3 large thumbnails, 4 list.
    void setViewMode(int mode);
    int viewMode() const { return m_mode; }
    QStringList fileList() const;

    ThumbFileList* thumbView() const { return m_thumb; }
    DetailFileList* detailView() const { return m_detail; }
    ItemModel* itemModel() const;
    // Widens the details view's name column to the names in the list, within
    // reason; the list runs it after each fill.
    void fitNameColumn();

signals:
    void doubleClicked(QString filename);

public slots:
    void removeSelectedFiles();
    void clear();
    void onThumbSortIndicatorChanged(int idx, Qt::SortOrder order);
    void onDetailSortIndicatorChanged(int idx, Qt::SortOrder order);
    void onSectionClicked(int idx);
    void onHeaderAll();
    void onHeaderNone();
    void onHeaderCustomContextMenuRequested(QPoint pos);
    void onContextMenuRequested(QPoint pos);
    void onDoubleClicked(QModelIndex index);

private:
    void showSections(const std::function<bool(int section)>& visible);

    ThumbFileList* m_thumb;
    DetailFileList* m_detail;
    int m_mode = 0;
    // Coalesces the fills of one pass (files arrive in many small inserts).
    QTimer* m_fitName;
};
