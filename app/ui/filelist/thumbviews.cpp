#include "app/ui/filelist/thumbviews.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>

#include <algorithm>

#include "app/core/appsettings.h"
#include "app/core/browsersettings.h"
#include "app/metadata/placeholders.h"
#include "app/ui/filelist/dropitems.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/itemselection.h"
#include "app/ui/filelist/thumbdelegate.h"

namespace {

double screenRatio() { return AppSettings::exists() ? AppSettings::instance()->devicePixelRatio : 1.0; }

// Drops the application understands: its own lists and file URLs.
bool acceptsDrop(const QMimeData* data) {
    return data && (data->hasUrls() || data->hasFormat(QLatin1String(kItemListFormat)) ||
                    data->hasFormat(QLatin1String(kIndexListFormat)) ||
                    data->hasFormat(QLatin1String(kGnomeCopiedFormat)));
}

void proposeDrop(QDropEvent* event) {
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void runDrag(QAbstractItemView* view, Qt::DropActions actions, const QPixmap& pixmap) {
    const DropItemList list = DropItemList::fromSelection(view->selectionModel());
    if (list.entries.isEmpty()) return;
    auto* drag = new QDrag(view);
    drag->setMimeData(ItemMimeData::fromItems(list));
    if (!pixmap.isNull()) drag->setPixmap(pixmap);
    drag->exec(actions, Qt::CopyAction);
}

// Files dropped from elsewhere are appended, sorted, folders recursed.
bool addDroppedFiles(ItemModel* model, const QMimeData* data) {
    if (!model) return false;
    const DropItemList list = DropItemList::fromMimeData(model, data, false);
    const QStringList paths = list.filePaths();
    if (paths.isEmpty()) return false;
    model->stopBackgroundWork(true);
    model->addFiles(paths, -1, true, true);
    return true;
}

void moveSelectedRows(QAbstractItemView* view, ItemModel* model, const QPoint& pos) {
    if (!model) return;
    const QModelIndexList rows = selectedRowIndexes(view->selectionModel());
    if (rows.isEmpty()) return;
    model->moveItemsTo(rows, view->indexAt(pos));
}

// The first row whose rectangle reaches below y (rows lie in reading order).
int firstRowBelow(const QListView* view, int rowCount, int y) {
    int low = 0, high = rowCount;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (view->visualRect(view->model()->index(mid, 0)).bottom() < y)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace

SearchLineEdit::SearchLineEdit(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    setPlaceholderText(tr("Quick filter"));
}

MyThumbListView::MyThumbListView(QWidget* parent) : QListView(parent) {
    // The loader hears of the visible rows once scrolling pauses.
    m_visualChanged.setSingleShot(true);
    m_visualChanged.setInterval(150);
    connect(&m_visualChanged, &QTimer::timeout, this, &MyThumbListView::onVisualChangedTimer);
}

ItemModel* MyThumbListView::itemModel() const { return qobject_cast<ItemModel*>(model()); }

void MyThumbListView::startDrag(Qt::DropActions supportedActions) { runDrag(this, supportedActions, QPixmap()); }

void MyThumbListView::dragEnterEvent(QDragEnterEvent* event) { proposeDrop(event); }

void MyThumbListView::dragMoveEvent(QDragMoveEvent* event) { proposeDrop(event); }

void MyThumbListView::dropEvent(QDropEvent* event) {
    if (event->source() == this) {
        moveSelectedRows(this, itemModel(), event->pos());
        event->setDropAction(m_internalMove ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
        return;
    }
    if (addDroppedFiles(itemModel(), event->mimeData())) event->acceptProposedAction();
}

void MyThumbListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    m_visualChanged.start();
}

void MyThumbListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    m_visualChanged.start();
}

void MyThumbListView::onVisualChangedTimer() {
    ItemModel* model = itemModel();
    if (!model || model->rowCount() == 0) return;
    const int count = model->rowCount();
    const int first = std::min(firstRowBelow(this, count, 0), count - 1);
    const int last = std::max(first, firstRowBelow(this, count, viewport()->height()) - 1);
    model->setFirstVisualItem(first, std::min(last + 1, count - 1), currentIndex().row());
}

MyThumbTreeView::MyThumbTreeView(QWidget* parent) : QTreeView(parent) {}

ItemModel* MyThumbTreeView::itemModel() const { return qobject_cast<ItemModel*>(model()); }

void MyThumbTreeView::startDrag(Qt::DropActions supportedActions) {
    if (QApplication::keyboardModifiers() & Qt::ControlModifier) return;
    // The drag shows the selected rows as they look in the view.
    QPixmap pixmap;
    const QModelIndexList rows = selectedRowIndexes(selectionModel());
    if (!rows.isEmpty()) {
        QRect area;
        for (const QModelIndex& index : rows) area |= visualRect(index);
        area &= viewport()->rect();
        if (!area.isEmpty()) pixmap = viewport()->grab(area);
    }
    runDrag(this, supportedActions, pixmap);
}

void MyThumbTreeView::dragEnterEvent(QDragEnterEvent* event) { proposeDrop(event); }

void MyThumbTreeView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this)
        event->acceptProposedAction();
    else
        QTreeView::dragMoveEvent(event);
}

void MyThumbTreeView::dropEvent(QDropEvent* event) {
    moveSelectedRows(this, itemModel(), event->pos());
    event->accept();
}

ThumbFileList::ThumbFileList(QWidget* parent) : MyThumbListView(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setViewMode(QListView::IconMode);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setAcceptDrops(true);
    setMovement(QListView::Snap);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    const double ratio = screenRatio();
    m_thumbSettings = BrowserSettings::instance().thumbSettings;
    m_thumbSettings.overlayIcons &= ~uint64_t(0x100);
    m_thumbSettings.thumbWidth = int(96 * ratio);
    m_thumbSettings.thumbHeight = int(64 * ratio);
    m_delegate = new MyThumbItemDelegate(&m_thumbSettings, this);
    setItemDelegate(m_delegate);
    m_delegate->updateMetrics();
    m_delegate->setThumbnailMode(true);
    m_delegate->setLabelMode(false, true);

    m_viewSettings = BrowserSettings::instance().viewSettings;
    m_viewSettings.columns.clear();
    for (int id : ItemViewSettings::legacyColumnIds()) {
        ItemColumn column;
        column.id = id;
        if (id >= 204 && id <= 247)
            column.xmpPath = QString::fromLatin1(placeholderXmpPath(id));
        else
            column.tag = placeholderTag(id);
        m_viewSettings.columns.append(column);
    }

    m_model = new ItemModel(this, &m_viewSettings);
    m_model->setThumbSettings(&m_thumbSettings);
    setModel(m_model);
    setSelectionModel(new ItemSelectionModel(m_model, this));
    m_model->setWithThumbnails(true);
    m_model->setLoadingEnabled(true, 0);
    m_model->setKindFilter(5);

    // The thumbnail header keeps the sort indicator and the column choice; the
    // input list does not show it.
    m_header = new QHeaderView(Qt::Horizontal, this);
    m_header->setModel(m_model);
    m_header->setSectionsClickable(true);
    m_header->setSortIndicatorShown(true);
    m_header->hide();
    setMinimumHeight(96);
    setThumbnailSize(96, 64);
}

ThumbFileList::~ThumbFileList() {
    // The loader reads entries until it is stopped.
    m_model->stopBackgroundWork(true);
}

void ThumbFileList::setColumnHidden(int section, bool hidden) {
    m_header->setSectionHidden(section, hidden);
    doItemsLayout();
}

void ThumbFileList::setThumbnailSize(int width, int height) {
    if (width == 0) {
        m_delegate->setThumbnailMode(false);
        setSpacing(0);
        m_model->setWithThumbnails(false);
        m_model->setLoadingEnabled(false, 0);
        m_model->stopBackgroundWork(true);
        setIconSize(QSize(16, 16));
    } else {
        const double ratio = screenRatio();
        m_delegate->setThumbnailMode(true);
        m_model->setWithThumbnails(true);
        m_model->setLoadingEnabled(true, 0);
        m_thumbSettings.thumbWidth = int(width * ratio);
        m_thumbSettings.thumbHeight = int(height * ratio);
        setSpacing(BrowserSettings::instance().thumbSettings.itemSpacing);
        setIconSize(QSize(m_thumbSettings.thumbWidth, m_thumbSettings.thumbHeight));
    }
    doItemsLayout();
    update();
}

void ThumbFileList::clear() { m_model->setFilesUtf8(QString(), {}); }

void ThumbFileList::removeSelectedFiles() {
    const QModelIndexList rows = selectedRowIndexes(selectionModel());
    if (rows.isEmpty()) return;
    const int first = rows.first().row();
    if (!m_model->removeItems(rows)) return;
    selectRow(selectionModel(), std::min(first, m_model->rowCount() - 1));
}
