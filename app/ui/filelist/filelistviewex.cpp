/*
 * Joins a thumbnail view and a details view into one file list. The constructor hands the details
 * view the thumbnail view's model and selection model, so both work on the same rows. A sort
 * indicator change on one header is passed to the other with the return connection cut, and column
 * visibility is set on both headers by the same section index. Files dropped from outside or
 * pasted go to ItemModel::addFiles. The inserted rows then start a zero-delay timer, which widens
 * the name column once the burst is over.
 */
#include "app/ui/filelist/filelistviewex.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>

#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/dropitems.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"

// A null source means the drag began in another application. Drags that started in this program
// are left to the base class, as in dropEvent.
void DetailFileList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && !event->source())
        event->acceptProposedAction();
    else
        MyThumbTreeView::dragMoveEvent(event);
}

void DetailFileList::dropEvent(QDropEvent* event) {
    if (event->source()) {
        MyThumbTreeView::dropEvent(event);
        return;
    }
    ItemModel* model = itemModel();
    const DropItemList list = DropItemList::fromMimeData(model, event->mimeData(), false);
    // A drop that yields no entries returns here without acceptProposedAction, so the source is
    // not told that anything was taken.
    if (!model || list.entries.isEmpty()) return;
    model->stopBackgroundWork(true);
    // Row -1 names no insertion row, unlike FileListWidget::onAddFiles, which passes the current
    // one.
    model->addFiles(list.filePaths(), -1, true, true);
    event->acceptProposedAction();
}

FileListViewEx::FileListViewEx(QWidget* parent) : QStackedWidget(parent) {
    m_thumb = new ThumbFileList(this);
    m_detail = new DetailFileList(this);
    // The order matters: the thumbnail view becomes page 0 and the details view page 1, the
    // indexes that setViewMode switches between.
    addWidget(m_thumb);
    addWidget(m_detail);

    m_detail->setRootIsDecorated(false);
    m_detail->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_detail->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The tree may measure one row and use that height for the rest, which keeps long lists quick
    // but requires rows of equal height.
    m_detail->setUniformRowHeights(true);
    m_detail->setAlternatingRowColors(true);
    m_detail->setMinimumHeight(64);
    m_detail->setDragDropMode(QAbstractItemView::DragDrop);
    m_detail->setDragEnabled(true);
    m_detail->setAcceptDrops(true);
    m_detail->setDropIndicatorShown(true);
    m_detail->setSortingEnabled(true);
    m_detail->setIconSize(QSize(16, 16));
    // With no edit trigger a double click opens no cell editor and is free for onDoubleClicked.
    m_detail->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QHeaderView* thumbHeader = m_thumb->header();
    QHeaderView* detailHeader = m_detail->header();
    thumbHeader->setSortIndicator(0, Qt::AscendingOrder);
    m_detail->setModel(m_thumb->model());
    // This must follow setModel, which gives the view a new selection model of its own and would
    // undo the sharing.
    m_detail->setSelectionModel(m_thumb->selectionModel());
    detailHeader->setSortIndicator(0, Qt::AscendingOrder);

    // The indicators were set above, before these connections exist, so the initial setting does
    // not run the handlers.
    connect(thumbHeader, &QHeaderView::sortIndicatorChanged, this, &FileListViewEx::onThumbSortIndicatorChanged);
    connect(thumbHeader, &QHeaderView::sectionClicked, this, &FileListViewEx::onSectionClicked);
    connect(thumbHeader, &QWidget::customContextMenuRequested, this,
            &FileListViewEx::onHeaderCustomContextMenuRequested);
    connect(detailHeader, &QHeaderView::sortIndicatorChanged, this, &FileListViewEx::onDetailSortIndicatorChanged);
    connect(detailHeader, &QWidget::customContextMenuRequested, this,
            &FileListViewEx::onHeaderCustomContextMenuRequested);
    // Qt emits customContextMenuRequested only under this policy, so the menus connected above and
    // below depend on it.
    for (QWidget* w : {static_cast<QWidget*>(thumbHeader), static_cast<QWidget*>(detailHeader),
                       static_cast<QWidget*>(m_thumb), static_cast<QWidget*>(m_detail)})
        w->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_thumb), static_cast<QAbstractItemView*>(m_detail)}) {
        connect(view, &QWidget::customContextMenuRequested, this, &FileListViewEx::onContextMenuRequested);
        connect(view, &QAbstractItemView::doubleClicked, this, &FileListViewEx::onDoubleClicked);
    }

    m_fitName = new QTimer(this);
    m_fitName->setSingleShot(true);
    m_fitName->setInterval(0);
    connect(m_fitName, &QTimer::timeout, this, &FileListViewEx::fitNameColumn);
    QAbstractItemModel* model = m_detail->model();
    // Starting a running timer restarts it, so 300 inserts before the event loop turns lead to one
    // fitNameColumn. QOverload<> picks start() without an argument, because the signal's arguments
    // do not fit start(int).
    connect(model, &QAbstractItemModel::rowsInserted, m_fitName, QOverload<>::of(&QTimer::start));
    connect(model, &QAbstractItemModel::modelReset, m_fitName, QOverload<>::of(&QTimer::start));
}

void FileListViewEx::fitNameColumn() {
    ItemModel* model = itemModel();
    if (!model || model->rowCount() == 0) return;
    int section = 0;
    // Looks for the column with id 2, since its position depends on the model's column list. If no
    // column has that id, section 0 is measured instead.
    for (int i = 0; i < model->columnCount(); ++i)
        if (model->columnId(i) == 2) {
            section = i;
            break;
        }
    QHeaderView* header = m_detail->header();
    // A hidden section reports size 0, so without this test the comparison at the end would ask to
    // resize it after each fill.
    if (header->isSectionHidden(section)) return;
    // The view measures its rows through the delegate (icon, margins, text),
    // the rows near the visible ones first, a thousand at most. A name longer
    // than about 64 characters is elided rather than pushing the other
    // columns out of sight, and a column the user or the saved state made
    // wider stays as it is.
    const int cap = qMax(header->defaultSectionSize(),
                         m_detail->fontMetrics().averageCharWidth() * 64 + m_detail->iconSize().width());
    // With an average character width of 7, a 16 pixel icon and a smaller default section size,
    // the cap is 7 * 64 + 16 = 464. Names that need 600 pixels then get 464, and names that need
    // 300 get 300.
    const int wanted = qMin(m_detail->sizeHintForColumn(section), cap);
    if (wanted > header->sectionSize(section)) header->resizeSection(section, wanted);
}

ItemModel* FileListViewEx::itemModel() const { return m_thumb->itemModel(); }

void FileListViewEx::useSettings(double screenRatio, bool dropLink, int printSizeUnit) {
    m_thumb->useSettings(screenRatio, dropLink, printSizeUnit);
    m_detail->setDropLink(dropLink);
}

void FileListViewEx::setViewMode(int mode) {
    // The number is kept as given, for viewMode() and the saved state. A mode outside 1 to 4 is
    // shown like mode 0, at the unscaled thumbnail size.
    m_mode = mode;
    if (mode == 1) {
        setCurrentIndex(1);
        return;
    }
    setCurrentIndex(0);
    const MyThumbSettings& thumbs = BrowserSettings::instance().thumbSettings;
    int w = thumbs.thumbWidth, h = thumbs.thumbHeight;
    if (mode == 2) {
        w /= 2;
        h /= 2;
    } else if (mode == 3) {
        w *= 2;
        h *= 2;
    }
    if (mode == 4) {
        m_thumb->setViewMode(QListView::ListMode);
        m_thumb->setWrapping(true);
        m_thumb->setUniformItemSizes(false);
        m_thumb->setThumbnailSize(0, 0);
        return;
    }
    const double ratio = m_thumb->screenRatio();
    m_thumb->setViewMode(QListView::IconMode);
    m_thumb->setUniformItemSizes(true);
    // The configured size is divided by the screen ratio and cut to whole pixels. A width of 160
    // in mode 2 becomes 80, and at a ratio of 2.0 the view gets 40.
    m_thumb->setThumbnailSize(int(w / ratio), int(h / ratio));
}

QStringList FileListViewEx::fileList() const {
    QStringList paths;
    ItemModel* model = itemModel();
    const int count = model->rowCount();
    paths.reserve(count);
    // The paths come from ItemData::filePath, so a drive letter is already in upper case.
    for (int row = 0; row < count; ++row) paths << model->itemAt(row)->filePath();
    return paths;
}

void FileListViewEx::removeSelectedFiles() { m_thumb->removeSelectedFiles(); }

void FileListViewEx::clear() { m_thumb->clear(); }

void FileListViewEx::onThumbSortIndicatorChanged(int idx, Qt::SortOrder order) {
    QHeaderView* header = m_detail->header();
    // Only this one connection is cut, so that the details header's signal does not come back here
    // as a new change. Other listeners of that header still hear it, which blocking its signals
    // would prevent.
    disconnect(header, &QHeaderView::sortIndicatorChanged, this, &FileListViewEx::onDetailSortIndicatorChanged);
    header->setSortIndicator(idx, order);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &FileListViewEx::onDetailSortIndicatorChanged);
}

void FileListViewEx::onDetailSortIndicatorChanged(int idx, Qt::SortOrder order) {
    QHeaderView* header = m_thumb->header();
    // The mirror of onThumbSortIndicatorChanged: here the thumbnail header is the target, so its
    // handler is the one taken off while the indicator is set.
    disconnect(header, &QHeaderView::sortIndicatorChanged, this, &FileListViewEx::onThumbSortIndicatorChanged);
    header->setSortIndicator(idx, order);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &FileListViewEx::onThumbSortIndicatorChanged);
}

void FileListViewEx::onSectionClicked(int idx) {
    QHeaderView* header = m_thumb->header();
    // Acts only while no indicator is shown: the first click makes it visible and starts with
    // ascending order. The change then reaches the details header through
    // onThumbSortIndicatorChanged.
    if (header->isSortIndicatorShown()) return;
    header->setSortIndicatorShown(true);
    header->setSortIndicator(idx, Qt::AscendingOrder);
}

// Asks the predicate once for each section and applies the answer to both headers. Painting is off
// during the loop, so hiding many columns does not redraw the headers at each step.
void FileListViewEx::showSections(const std::function<bool(int)>& visible) {
    QHeaderView* thumbHeader = m_thumb->header();
    QHeaderView* detailHeader = m_detail->header();
    thumbHeader->setUpdatesEnabled(false);
    detailHeader->setUpdatesEnabled(false);
    for (int i = 0; i < thumbHeader->count(); ++i) {
        const bool show = visible(i);
        m_thumb->setColumnHidden(i, !show);
        detailHeader->setSectionHidden(i, !show);
    }
    thumbHeader->setUpdatesEnabled(true);
    detailHeader->setUpdatesEnabled(true);
}

void FileListViewEx::onHeaderAll() {
    showSections([](int) { return true; });
}

void FileListViewEx::onHeaderNone() {
    const QVector<ItemColumn> columns = m_thumb->columns();
    // The column with id 2, which fitNameColumn widens, stays visible. The size test comes first
    // because it guards the index into columns, and sections beyond the known columns stay visible
    // too.
    showSections([&](int i) { return i >= columns.size() || columns[i].id == 2; });
}

void FileListViewEx::onHeaderCustomContextMenuRequested(QPoint) {
    ThemedMenu menu(this);
    QAction* all = menu.addAction(tr("All"));
    QAction* none = menu.addAction(tr("None"));
    menu.addSeparator();
    // The submenus are children of the menu but live on the stack. Declared after it, they are
    // destroyed first and leave its child list, so the parent does not delete them a second time.
    ThemedMenu exif(QStringLiteral("EXIF"), &menu);
    ThemedMenu iptc(QStringLiteral("IPTC"), &menu);
    const QVector<ItemColumn> columns = m_thumb->columns();
    ItemModel* model = itemModel();
    for (int i = 0; i < columns.size(); ++i) {
        const int id = columns[i].id;
        // The column id picks the menu: 100 goes under EXIF, 160 under IPTC and 40 into the main
        // menu.
        QMenu* target = (id >= 68 && id <= 153) ? &exif : (id >= 154 && id <= 181) ? &iptc : &menu;
        QAction* action = target->addAction(model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(!m_thumb->header()->isSectionHidden(i));
        // The section index travels with the action. All and None carry no data, which is how the
        // code after the menu tells them from a column.
        action->setData(i);
    }
    menu.addMenu(&exif);
    menu.addMenu(&iptc);
    // The chosen entry is acted on here, so a test's answer works as a click.
    QAction* chosen = modalExecMenu(&menu, QCursor::pos());
    if (chosen == all) onHeaderAll();
    if (chosen == none) onHeaderNone();
    if (!chosen || !chosen->data().isValid()) return;
    const int section = chosen->data().toInt();
    // The new state is read from the thumbnail header alone and set on both, so the two agree
    // afterwards even if they differed before.
    const bool hide = !m_thumb->header()->isSectionHidden(section);
    m_thumb->setColumnHidden(section, hide);
    m_detail->header()->setSectionHidden(section, hide);
}

void FileListViewEx::onContextMenuRequested(QPoint) {
    const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ThemedMenu menu(this);
    QAction* paste = menu.addAction(tr("Paste filenames"));
    paste->setEnabled(data && data->hasUrls());
    // The enabled state is checked as well, because the answer need not come from a real click.
    if (modalExecMenu(&menu, QCursor::pos()) != paste || !paste->isEnabled()) return;
    // The clipboard may have changed while the menu was open, deleting what it held.
    data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasUrls()) return;
    QStringList paths;
    for (const QUrl& url : data->urls()) paths << url.toLocalFile();
    ItemModel* model = itemModel();
    model->setSortOrder(-998, -1, Qt::AscendingOrder);
    model->addFiles(paths, -1, true, true);
}

void FileListViewEx::onDoubleClicked(QModelIndex index) {
    if (!index.isValid()) return;
    // The index may come from either view, and its row fits the shared model in both cases. A row
    // without an item emits nothing.
    if (ItemData* item = itemModel()->itemAt(index.row())) emit doubleClicked(item->filePath());
}
