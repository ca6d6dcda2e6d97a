/*
 * Implements the thumbnail grid and the row tree that show an ItemModel, plus a self-contained
 * grid for a list of files. Scrolling and model changes lead to a row range, which a short timer
 * passes to the model so that it knows which entries are wanted first. Renames pass through a
 * filter on the click position before Qt opens an editor. Drops are parsed into a DropItemList,
 * and the model's background work is stopped before rows change and started again afterwards. Much
 * of the behaviour hangs on the number in viewSettings.viewAs, read from the shared
 * BrowserSettings at the time of each event.
 */
#include "app/ui/filelist/thumbviews.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "app/platform/debuglog.h"
#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/dropitems.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/itemselection.h"
#include "app/ui/filelist/thumbdelegate.h"
#include "app/ui/filelist/viewcolumns.h"
#include "app/ui/window/historycombos.h"

#include <sys/stat.h>

namespace {

// Drops the application understands: its own lists and file URLs.
bool acceptsDrop(const QMimeData* data) {
    // One matching format is enough, and null data is refused.
    return data && (data->hasUrls() || data->hasFormat(QLatin1String(kItemListFormat)) ||
                    data->hasFormat(QLatin1String(kIndexListFormat)) ||
                    data->hasFormat(QLatin1String(kGnomeCopiedFormat)));
}

// Judges only the kind of data. The tree uses it when a drag enters, and its dragMoveEvent then
// decides by position.
void proposeDrop(QDropEvent* event) {
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Shared by both views. The drag carries the selection as it stands now, and an empty selection
// starts no drag at all.
void runDrag(QAbstractItemView* view, Qt::DropActions actions, const QPixmap& pixmap, bool dropLink) {
    const DropItemList list = DropItemList::fromSelection(view->selectionModel());
    if (list.entries.isEmpty()) return;
    // Created on the heap because Qt deletes a QDrag itself once the drag is over. The drag also
    // takes ownership of the mime data.
    auto* drag = new QDrag(view);
    drag->setMimeData(ItemMimeData::fromItems(list, dropLink));
    if (!pixmap.isNull()) drag->setPixmap(pixmap);
    // Blocks until the drop or cancel while events keep running, so the view's own drag and drop
    // handlers are entered from inside this call. Copy is the default action when the user holds
    // no modifier.
    drag->exec(actions, Qt::CopyAction);
}

// In a grid, a drop right of an item's middle lands after it.
void moveSelectedRows(QAbstractItemView* view, ItemModel* model, const QPoint& pos, bool grid) {
    if (!model) return;
    const QModelIndexList rows = selectedRowIndexes(view->selectionModel());
    if (rows.isEmpty()) return;
    QModelIndex target = view->indexAt(pos);
    // For an item 100 pixels wide at x 200 the centre is 249, so a drop at 260 targets the next
    // row and one at 240 the row itself.
    if (grid && target.isValid() && pos.x() > view->visualRect(target).center().x())
        target = target.sibling(target.row() + 1, 0);
    // With no item under the pointer the target is invalid and is handed on like that, so the
    // model settles where the rows go.
    model->moveItemsTo(rows, target);
}

// Selects the name before its last dot, so typing keeps the extension.
void selectBaseName(QLineEdit* editor) {
    // "archive.tar.gz" has its last dot at 11, so "archive.tar" is selected. A name without a dot
    // (-1) or with only a leading one, such as ".profile" (0), keeps the selection the editor
    // already has.
    const int dot = editor->text().lastIndexOf(QLatin1Char('.'));
    if (dot > 0) editor->setSelection(0, dot);
}

// Editing that the last request asked for again on the same item is refused,
// so a click on a selected item renames only when it was selected before.
bool allowEdit(QPersistentModelIndex* last, const QModelIndex& index, QAbstractItemView::EditTrigger trigger,
               const QEvent* event) {
    // Example: with nothing remembered, a SelectedClicked on row 3 passes and row 3 is stored. The
    // same request again is refused and clears the memory, so a third one would pass. The index is
    // persistent so that it keeps to its item when rows move.
    if (trigger == QAbstractItemView::SelectedClicked) {
        if (index == *last) {
            *last = QPersistentModelIndex();
            return false;
        }
        *last = index;
    } else if (trigger != QAbstractItemView::NoEditTriggers) {
        *last = index;
    } else if (!event || event->type() != QEvent::MouseButtonPress) {
        *last = QPersistentModelIndex();
    }
    // Other triggers always get here. They only change what is remembered for the next
    // SelectedClicked.
    return true;
}

// A dropped character must not push the cursor past the next typed one.
class RenameValidator : public FilenameValidator {
public:
    using FilenameValidator::FilenameValidator;
    // Validates the text before the cursor on its own, because the length of that filtered part is
    // where the cursor belongs. If the base class drops a slash, "ab/c" with the cursor at 3 has
    // the head "ab/", which becomes "ab", and the cursor goes to 2.
    State validate(QString& text, int& position) const override {
        QString head = text.left(position);
        int headPosition = head.size();
        FilenameValidator::validate(head, headPosition);
        // The base class may move this copy as it likes, since the cursor is worked out from the
        // head instead.
        int unused = position;
        const State state = FilenameValidator::validate(text, unused);
        // The limit keeps the cursor inside the text should the full text come out shorter than
        // the filtered head.
        position = std::min<int>(head.size(), text.size());
        return state;
    }
};

// A null event, as in renames started by Tab, is no click, so callers skip their position test. A
// true result is also what makes their cast to QMouseEvent valid. Double-clicks have their own
// event type and do not count here.
bool isMouseClick(const QEvent* event) {
    return event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease);
}

// Dropped files on the folder's own file system are moved rather than copied.
bool sameFileSystem(const QString& folder, const QList<QUrl>& urls) {
    // Compares device numbers. stat follows symbolic links, so a link counts for the file system
    // its target is on.
    struct stat folderStat {};
    // A folder that is unnamed or can't be read gives false, which leaves the drop with its
    // proposed action instead of a move.
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &folderStat) != 0) return false;
    for (const QUrl& url : urls) {
        struct stat fileStat {};
        // One file that is remote, unreadable or on another device decides for the whole drop, as
        // a drop has a single action.
        if (!url.isLocalFile() || ::stat(QFile::encodeName(url.toLocalFile()).constData(), &fileStat) != 0 ||
            fileStat.st_dev != folderStat.st_dev)
            return false;
    }
    return true;
}

}  // namespace

SearchLineEdit::SearchLineEdit(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    setPlaceholderText(tr("Quick filter"));
}

MyThumbListView::MyThumbListView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("MyThumbListView"));
    // Without tracking, move events arrive only while a button is down, and the hover mark in
    // mouseMoveEvent depends on moves without one.
    setMouseTracking(true);
    // The list can scroll either way, depending on its flow, so both bars feed the same slots in
    // spite of the slots' names.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, &MyThumbListView::onVerticalScrollbarChanged);
        connect(bar, &QScrollBar::rangeChanged, this, &MyThumbListView::onVerticalScrollbarRangeChanged);
    }
    verticalScrollBar()->installEventFilter(new ScrollBarEvent(this));
    // The loader hears of the visible rows once scrolling pauses.
    m_visualChanged.setSingleShot(true);
    connect(&m_visualChanged, &QTimer::timeout, this, &MyThumbListView::onVisualChangedTimer);
    m_filenameValidator = new RenameValidator(this, true);
    // The view has no model yet, so this header gets its model later, in setItemModel.
    setHeaderView();
}

void MyThumbListView::setHeaderView(QHeaderView* header) {
    // Only a header that is a child of this view is deleted. Since a header passed in becomes a
    // child below, a later replacement deletes that one too. Passing the current header again
    // keeps it.
    if (m_header && m_header != header && m_header->parent() == this) delete m_header;
    m_header = header ? header : new QHeaderView(Qt::Horizontal, this);
    m_header->setParent(this);
    m_header->setSectionsMovable(true);
    m_header->setSectionsClickable(true);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setSortIndicatorShown(true);
    m_header->setHighlightSections(true);
    m_header->setStretchLastSection(true);
    // A header that already has a model keeps it. Otherwise it shares the view's model and
    // selection.
    if (!m_header->model() && model()) {
        m_header->setModel(model());
        m_header->setSelectionModel(selectionModel());
    }
    connect(m_header, &QHeaderView::sortIndicatorChanged, this, &MyThumbListView::onSortIndicatorChanged);
    // Makes room for the new header at once, as its height sets the viewport's top margin.
    updateGeometries();
}

void MyThumbListView::fitHeaderSections() {
    if (!m_header || !m_header->model()) return;
    // Each section gets its title's width in the view's font plus 32 pixels, so a 60 pixel title
    // gives 92. For a hidden section Qt stores the size and applies it when the section is shown
    // again.
    for (int i = 0; i < m_header->count(); ++i) {
        const QString title = m_header->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        m_header->resizeSection(i, fontMetrics().horizontalAdvance(title) + 32);
    }
}

void MyThumbListView::setSectionHidden(int section, bool hidden) {
    if (!m_header) return;
    m_header->setSectionHidden(section, hidden);
    fitHeaderSections();
}

// The model must not be null, as its signals are connected here. setModel also installs a fresh
// default selection model, so a custom one has to be set after this call.
void MyThumbListView::setItemModel(ItemModel* model) {
    setModel(model);
    if (m_header) m_header->setModel(model);
    connect(model, &ItemModel::folderChanged, this, &MyThumbListView::onModelHasChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &MyThumbListView::onModelHasChanged);
}

void MyThumbListView::onModelHasChanged() {
    // Outside this mode the range is reported without an end, so added rows do not alter it. Going
    // through the timer turns a burst of insertions into one report.
    if (BrowserSettings::instance().viewSettings.onTheFly) updateVisibleRange(true);
}

void MyThumbListView::updateGeometries() {
    if (m_header) {
        // Changing the viewport margins resizes the viewport, which can bring Qt back into this
        // method. The flag ends that recursion.
        if (m_inUpdateGeometries) return;
        m_inUpdateGeometries = true;
        // The header sits in a top margin above the viewport.
        const int h = m_header->isHidden() ? 0 : m_header->sizeHint().height();
        setViewportMargins(0, h, 0, 0);
        const QRect area = viewport()->geometry();
        // The viewport's geometry is read after the margin is set, so the header fills the strip
        // just above it. With h at 24 and the viewport's top at 24, the header starts at y 0.
        m_header->setGeometry(area.left(), area.top() - h, area.width(), h);
        // Called by name because the slot is protected in QHeaderView.
        QMetaObject::invokeMethod(m_header, "updateGeometries");
        m_inUpdateGeometries = false;
    }
    QListView::updateGeometries();
}

// A rename has to pass three gates: the repeat check in allowEdit, the label test for mouse
// clicks, and Qt's own edit. Only then is the new editor prepared.
bool MyThumbListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!allowEdit(&m_lastEditIndex, index, trigger, event)) return false;
    auto* delegate = qobject_cast<MyThumbItemDelegate*>(itemDelegate());
    if (delegate && isMouseClick(event) && index.isValid()) {
        // Only a click on the label renames.
        const QRect r = visualRect(index);
        const QSize icon = iconSize();
        const int viewAs = BrowserSettings::instance().viewSettings.viewAs;
        QRect label;
        // In mode 3 the label lies below the icon, in mode 4 to its right, each with a gap of 4.
        // In mode 3 a cell 100 by 120 at the origin with a 90 pixel high icon has its label at y
        // 94, 26 high. In the other modes the delegate knows where its label is.
        if (viewAs == 3)
            label = QRect(r.x(), r.y() + icon.height() + 4, r.width(), r.height() - icon.height() - 4);
        else if (viewAs == 4)
            label = QRect(r.x() + icon.width() + 4, r.y(), r.width() - icon.width() - 4, r.height());
        else
            label = delegate->editorRect(r);
        if (!label.contains(static_cast<QMouseEvent*>(event)->pos())) return false;
    }
    if (!QListView::edit(index, trigger, event)) return false;
    auto* editor = qobject_cast<QLineEdit*>(indexWidget(index));
    // A newly opened editor takes the focus, so the focus widget is the fallback when the index
    // has no widget registered.
    if (!editor) editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (editor) {
        selectBaseName(editor);
        editor->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        editor->setValidator(m_filenameValidator);
        // Qt runs the filter installed last first, so eventFilter gets Tab and the arrow keys
        // before the delegate's own filter does.
        editor->installEventFilter(this);
    }
    return true;
}

bool MyThumbListView::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(watched);
    if (!editor || event->type() != QEvent::KeyPress) return QListView::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int start = editor->selectionStart();
    // The end is exclusive: with "photo" selected in "photo.jpg", start is 0 and end is 5. Without
    // a selection both are -1.
    const int end = start < 0 ? -1 : start + editor->selectedText().size();
    // Moves the cursor to one before the selection's end and returns false, so the editor still
    // handles the key and steps onto the end itself. With end at 5 the cursor is set to 4 and the
    // key takes it to 5. Setting the position also drops the selection.
    if (key->matches(QKeySequence::MoveToNextChar) && editor->hasSelectedText()) {
        editor->setCursorPosition(end > 0 ? end - 1 : -1);
        return false;
    }
    // The mirror case: a selection starting at 3 puts the cursor on 4 and the key takes it back to
    // 3. For a start of 0, the -1 is clamped to 0 by Qt and the key has nowhere further to go.
    if (key->matches(QKeySequence::MoveToPreviousChar) && editor->hasSelectedText()) {
        editor->setCursorPosition(start > 0 ? start + 1 : -1);
        return false;
    }
    // Down goes to the selection's end, or one character on without a selection, and Up does the
    // same towards the start. Both are consumed, so the editor does not handle them as well.
    if (key->key() == Qt::Key_Down) {
        if (end > 0) editor->setCursorPosition(end);
        else editor->cursorForward(false);
        return true;
    }
    if (key->key() == Qt::Key_Up) {
        if (editor->hasSelectedText()) editor->setCursorPosition(start);
        else editor->cursorBackward(false);
        return true;
    }
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && state() == QAbstractItemView::EditingState &&
        model()) {
        // Tab commits and goes on renaming the next item.
        emit editor->editingFinished();
        const QModelIndex editing = currentIndex();
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        const int last = model()->rowCount() - 1;
        // Limited to the existing rows: with 10 rows, Tab on row 9 stays on 9, and Shift+Tab on
        // row 0 stays on 0.
        const int row = back ? std::max(0, editing.row() - 1) : std::min(last, editing.row() + 1);
        // The text must be committed before the editor closes, or it would be lost. Closing comes
        // before the next edit because Qt opens no editor while the view is still in EditingState,
        // and NoHint keeps Qt from choosing a next item itself.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
        const QModelIndex next = model()->index(row, 0);
        selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
        // AllEditTriggers makes Qt open the editor whatever triggers the view has set. The null
        // event skips the label test.
        edit(next, QAbstractItemView::AllEditTriggers, nullptr);
        return true;
    }
    return QListView::eventFilter(watched, event);
}

// Null when the view has no model or one of another class, hence the checks in the callers.
ItemModel* MyThumbListView::itemModel() const { return qobject_cast<ItemModel*>(model()); }

void MyThumbListView::setHoverRow(int row) {
    auto* delegate = qobject_cast<MyThumbItemDelegate*>(itemDelegate());
    // A row of -1 means none. Moves within the same item stop here and cause no repaint.
    if (row == m_hoverRow || !delegate || !m_settings || !m_settings->hoverMark) return;
    delegate->enterItem(row, !itemModel() || itemModel()->mode() != 3);
    // Both rows are repainted: the one that loses the mark and the one that gains it.
    if (m_hoverRow >= 0) update(model()->index(m_hoverRow, 0));
    if (row >= 0) update(model()->index(row, 0));
    m_hoverRow = row;
}

// With restartTimer the range is only stored and the model hears of it when the timer fires.
// Without it the model is told at once, with no current row.
void MyThumbListView::updateVisibleRange(bool restartTimer) {
    const int viewAs = BrowserSettings::instance().viewSettings.viewAs;
    if (viewAs == 3 || viewAs == 4) return;
    const int spacing = BrowserSettings::instance().thumbSettings.itemSpacing;
    // Probes one spacing in from the corner, since the corner itself can fall into the gap around
    // the items.
    const QModelIndex first = indexAt(QPoint(spacing, spacing));
    if (!first.isValid()) return;
    // Each call starts the 150 ms again, so continuous scrolling sends nothing until it pauses.
    if (restartTimer) m_visualChanged.start(150);
    m_firstVisible = m_lastVisible = first.row();
    if (BrowserSettings::instance().viewSettings.onTheFly) {
        // The shown rows and as many again.
        const int count = model()->rowCount();
        for (int i = first.row() + 1; i < count; ++i) {
            if (!visualRect(model()->index(i, 0)).intersects(viewport()->rect())) {
                // Row i is the first one out of view. With the first row 20 and i at 32, rows 20
                // to 31 are shown and the range ends at 2 * 32 - 20 = 44, or at the last row if
                // that comes sooner.
                m_lastVisible = std::min(2 * i - m_firstVisible, count - 1);
                break;
            }
            m_lastVisible = i;
        }
    } else {
        // Stands for no end of the range when loading does not follow the view.
        m_lastVisible = -1;
    }
    if (!restartTimer && itemModel()) itemModel()->setFirstVisualItem(m_firstVisible, m_lastVisible, -1);
}

void MyThumbListView::onVisualChangedTimer() {
    // The current row is read when the timer fires, so it is up to date even if it changed after
    // the scrolling.
    if (ItemModel* model = itemModel())
        model->setFirstVisualItem(m_firstVisible, m_lastVisible, currentIndex().isValid() ? currentIndex().row() : -1);
}

void MyThumbListView::onVerticalScrollbarChanged(int) { updateVisibleRange(true); }

void MyThumbListView::onVerticalScrollbarRangeChanged() { updateVisibleRange(true); }

void MyThumbListView::mouseMoveEvent(QMouseEvent* event) {
    // A move with a side button held must not reach Qt, where it could be taken for a drag or a
    // selection.
    if (event->buttons() & (Qt::BackButton | Qt::ForwardButton)) return;
    QListView::mouseMoveEvent(event);
    // The hover mark stays put while a button is down, so dragging and rubber-band selection do
    // not move it.
    if (event->buttons() != Qt::NoButton) return;
    const QModelIndex index = indexAt(event->pos());
    setHoverRow(index.isValid() ? index.row() : -1);
}

void MyThumbListView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    setHoverRow(-1);
}

void MyThumbListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    // Shift and the right button make the item current by itself. The press is kept from Qt, which
    // would extend the selection because of Shift.
    if (index.isValid() && event->button() == Qt::RightButton && event->modifiers() == Qt::ShiftModifier) {
        if (index != currentIndex())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    if (index.isValid() && event->button() == Qt::MiddleButton) {
        // The signal goes out for files and folders alike. For a folder the press ends here and
        // leaves the selection alone, while a file goes on to Qt's handling.
        emit middleClicked(index);
        ItemData* item = itemModel() ? itemModel()->itemAt(index.row()) : nullptr;
        if (item && item->isFolder()) return;
    }
    // The side buttons do their work on release, through extraButtonClicked. Their press is
    // swallowed on empty space and in modes 0, 1 and 6, and in the other modes a press on an item
    // still reaches Qt.
    if ((event->button() == Qt::BackButton || event->button() == Qt::ForwardButton) &&
        (!index.isValid() || BrowserSettings::instance().viewSettings.viewAs == 0 ||
         BrowserSettings::instance().viewSettings.viewAs == 1 || BrowserSettings::instance().viewSettings.viewAs == 6))
        return;
    QListView::mousePressEvent(event);
}

void MyThumbListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton) {
        emit extraButtonClicked(event->button());
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void MyThumbListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && event->button() == Qt::MiddleButton) {
        emit middleDoubleClicked(index);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void MyThumbListView::wheelEvent(QWheelEvent* event) {
    // An unwrapped list scrolls along its flow, so the wheel goes to that bar and an ordinary
    // vertical wheel moves a single row of thumbnails sideways. The copy may live on the stack
    // because sendEvent returns only after delivery.
    if (!isWrapping()) {
        QScrollBar* bar = flow() == QListView::LeftToRight ? horizontalScrollBar() : verticalScrollBar();
        QWheelEvent copy(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                         event->buttons(), event->modifiers(), event->phase(), event->inverted());
        QApplication::sendEvent(bar, &copy);
        return;
    }
    if (!BrowserSettings::instance().scrollPerThumb) {
        QListView::wheelEvent(event);
        return;
    }
    // One row of thumbnails per step, whatever the delta.
    const int s = m_settings ? m_settings->itemSpacing : 0;
    const QModelIndex first = indexAt(QPoint(s, s));
    event->accept();
    if (!first.isValid()) return;
    // Example with s at 5 and a first item 100 high at top 5: its bottom is 104, so going down
    // probes y 110, just past the gap. Going up probes y -1, in the row above. With its top at -30
    // the row is cut off and becomes the target itself.
    const QRect r = visualRect(first);
    // Upwards, a row cut off at the top comes into view whole first; above
    // the first row there is no row to go to.
    const QModelIndex target = event->angleDelta().y() > 0
                                   ? (r.top() < s ? first : indexAt(QPoint(s, r.top() - s - 1)))
                                   : indexAt(r.bottomLeft() + QPoint(s, s + 1));
    // At either end no item is hit and the view stays where it is.
    if (target.isValid()) scrollTo(target, QAbstractItemView::PositionAtTop);
}

// Replaces Qt's cursor movement in the wrapped icon grid with steps worked out from row numbers.
// False means the key was not handled and should go to the base class. With Ctrl held that is
// always so.
bool MyThumbListView::moveInGrid(QKeyEvent* event) {
    const int key = event->key();
    if (!isWrapping() || viewMode() != QListView::IconMode || (event->modifiers() & Qt::ControlModifier)) return false;
    if (key != Qt::Key_Home && key != Qt::Key_End && key != Qt::Key_Left && key != Qt::Key_Up && key != Qt::Key_Right &&
        key != Qt::Key_Down && key != Qt::Key_PageUp && key != Qt::Key_PageDown)
        return false;
    const int count = model() ? model()->rowCount() : 0;
    QModelIndex current = currentIndex();
    if (!current.isValid() && count > 0) current = model()->index(0, 0);
    if (!current.isValid()) return false;
    // The anchor is the fixed end of a Shift selection. The first key press sets it if nothing has
    // yet.
    if (!m_anchor.isValid()) m_anchor = current;
    const QRect item = visualRect(current);
    // A hidden scroll bar's width is still taken off, so the column count allows for the space the
    // bar would need.
    const int extent = verticalScrollBar()->isHidden() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int spacing = this->spacing();
    const int columnDivisor = item.width() + spacing, rowDivisor = item.height() + spacing;
    // With a visible bar, a viewport 700 wide, spacing 10 and items 110 wide, this is (700 - 0 -
    // 10 - 1) / 120 = 5 columns. The 100 only prevents a division by zero, and at least one column
    // keeps Up and Down moving.
    const int columns = std::max(1, (viewport()->width() - extent - spacing - 1) / (columnDivisor ? columnDivisor : 100));
    const int rows = (viewport()->height() - spacing - 1) / (rowDivisor ? rowDivisor : 100);
    // A viewport lower than one item gives 0 rows, and the minimum still lets Page Up and Page
    // Down move by one.
    const int page = std::max(1, columns * rows);
    const int row = current.row(), last = count - 1;
    int target = row;
    switch (key) {
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = last; break;
    case Qt::Key_Left: target = row - 1; break;
    // Up in the top row and Down without an item below stay put instead of jumping to another
    // column. With 5 columns and a last row of 12, Down on 9 would reach 14 and so stays on 9.
    case Qt::Key_Up: target = row - columns < 0 ? row : row - columns; break;
    case Qt::Key_Right: target = row + 1; break;
    case Qt::Key_Down: target = row + columns > last ? row : row + columns; break;
    case Qt::Key_PageUp: target = row - page; break;
    default: target = row + page; break;
    }
    // Left, Right and the page keys can overshoot and are stopped at the first or last row. The
    // range is not empty, since a valid current item was found above.
    target = std::clamp(target, 0, last);
    const QModelIndex to = model()->index(target, 0);
    if (event->modifiers() & Qt::ShiftModifier) {
        // setCurrentIndex calls currentChanged, which may overwrite the anchor if the keyboard
        // state no longer shows Shift. The copy puts it back.
        const QPersistentModelIndex anchor = m_anchor;
        // Only the current item moves here. The selection is then rebuilt as one block, so with
        // the anchor at 7 and the target at 3 rows 3 to 7 are selected, and reversing direction
        // shrinks it again.
        selectionModel()->setCurrentIndex(to, QItemSelectionModel::NoUpdate);
        m_anchor = anchor;
        const int from = std::min(anchor.row(), target), till = std::max(anchor.row(), target);
        selectionModel()->select(QItemSelection(model()->index(from, 0), model()->index(till, 0)),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        setCurrentIndex(to);
        m_anchor = to;
    }
    debugPrintf("  ##  ==> start index %d \n", m_anchor.row());
    event->accept();
    return true;
}

void MyThumbListView::keyPressEvent(QKeyEvent* event) {
    // Keys that come through while another widget, such as a rename editor, has the focus must not
    // move the grid or send the signals.
    if (QApplication::focusWidget() != this) {
        QListView::keyPressEvent(event);
        return;
    }
    emit keyPressed();
    if (moveInGrid(event)) return;
    QListView::keyPressEvent(event);
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
    // Tested after Qt has handled the key, because that may have opened an editor, and an Enter
    // used for renaming must not also open the item.
    if (enter && currentIndex().isValid() && state() != QAbstractItemView::EditingState)
        emit enterKeyPressed(currentIndex());
}

void MyThumbListView::keyReleaseEvent(QKeyEvent* event) {
    if (QApplication::focusWidget() == this) emit keyReleased();
    QWidget::keyReleaseEvent(event);
}

void MyThumbListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Any change of the current item without Shift, by mouse or by code, starts a new anchor. With
    // Shift held the old one stays, so the range grows from it.
    if (!(QApplication::keyboardModifiers() & Qt::ShiftModifier)) m_anchor = current;
    debugPrintf("\n\nCURRENT CHANGED  %d \n\n", current.row());
    QListView::currentChanged(current, previous);
}

QModelIndexList MyThumbListView::selectedIndexes() const {
    return selectionModel() ? selectedRowIndexes(selectionModel()) : QModelIndexList();
}

bool ScrollBarEvent::eventFilter(QObject* watched, QEvent* event) {
    auto* slider = qobject_cast<QAbstractSlider*>(watched);
    if (slider && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // Shift+click jumps to an end of the list. On a bar 200 high the dividing line is 99.5, so
        // y 99 goes to the start and y 100 to the end. Returning true keeps the bar from also
        // making its ordinary page step.
        if (press->button() == Qt::LeftButton && press->modifiers() == Qt::ShiftModifier) {
            const QRect r = slider->rect();
            slider->triggerAction(press->pos().y() < r.top() + r.bottom() * 0.5 ? QAbstractSlider::SliderToMinimum
                                                                                  : QAbstractSlider::SliderToMaximum);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MyThumbListView::startDrag(Qt::DropActions supportedActions) {
    runDrag(this, supportedActions, QPixmap(), m_dropLink);
}

void MyThumbListView::dragEnterEvent(QDragEnterEvent* event) {
    // Hover tracking rests during a drag. dragLeaveEvent and dropEvent turn it on again.
    setMouseTracking(false);
    m_sameFsData = nullptr;  // a new drag: its files are looked at again
    // For a drag from this view, the current item is the one being dragged. reorderMarker and
    // dropDecision measure against it.
    m_dragStart = currentIndex();
    QListView::dragEnterEvent(event);
    // Entry is accepted whatever the data is, so that move events follow and dragMoveEvent can
    // decide for each position.
    event->accept();
    // A child of the viewport, so that event positions and visualRect can be used for it without
    // conversion.
    if (!m_dropIndicator) m_dropIndicator = new QRubberBand(QRubberBand::Rectangle, viewport());
    m_dropIndicator->setGeometry(QRect(event->pos(), QSize()));
    m_dropIndicator->show();
}

// Returns the strip, 4 pixels wide, where the dragged item would be inserted, or a null rectangle
// when a drop here would not reorder anything.
QRect MyThumbListView::reorderMarker(const QPoint& pos, const QModelIndex& start) const {
    const QModelIndex target = indexAt(pos);
    const ItemModel* model = itemModel();
    if (!target.isValid() || !start.isValid() || target == start || !model) return QRect();
    if (!(model->flags(target) & Qt::ItemIsDragEnabled)) return QRect();
    if (!BrowserSettings::instance().viewSettings.allowCustomOrder) return QRect();
    const QRect r = visualRect(target);
    const int t = target.row(), d = start.row();
    const int middle = r.x() + r.width() / 2;
    // Places that would leave the order as it is get no marker. With the dragged row at 5, the
    // right half of row 4 and the left half of row 6 both mean its present place. The right half
    // of row 3 gives a marker at that item's right edge.
    if (pos.x() > middle && (t < d - 1 || t > d)) return QRect(r.topRight(), QSize(4, r.height()));
    if (pos.x() < middle && (t < d || t > d + 1)) return QRect(r.topLeft(), QSize(4, r.height()));
    return QRect();
}

// The result is 0 to refuse, 1 for a drop onto an item that takes drops, 2 to take the proposed
// action and 3 to move. Later tests override earlier ones, so their order matters.
int MyThumbListView::dropDecision(const QMimeData* data, const QPoint& pos, QObject* source,
                                  Qt::KeyboardModifiers modifiers) const {
    const ItemModel* model = itemModel();
    if (!data || !data->hasUrls() || !model) return 0;
    const QModelIndex target = indexAt(pos);
    const QString folder = model->folder();
    int a = 0;
    // A plain drag from within the application over a folder in mode 0 stays at 0 here and can
    // only be raised by the tests below. Otherwise drags from outside get 2 if there is a folder
    // or the mode is 2, and drags from inside need empty space and m_acceptAppDrops as well.
    if (!(source && !folder.isEmpty() && model->mode() == 0 && modifiers == Qt::NoModifier)) {
        if (target.isValid() && source) a = 0;
        else if (folder.isEmpty() && model->mode() != 2) a = 0;
        else if (!source) a = 2;
        else a = m_acceptAppDrops ? 2 : 0;
    }
    if (!source && a == 2 && modifiers == Qt::NoModifier) {
        // This runs on every mouse move, so the files are examined once per drag and folder and
        // the answer is kept. The data pointer only identifies the drag, which is why
        // dragEnterEvent resets it.
        if (data != m_sameFsData || folder != m_sameFsFolder) {
            m_sameFs = sameFileSystem(folder, data->urls());
            m_sameFsData = data;
            m_sameFsFolder = folder;
        }
        if (m_sameFs) a = 3;
    }
    // An item that takes drops wins over everything before it, but the next line still refuses a
    // drop onto the item the drag started from.
    if (target.isValid() && (model->flags(target) & Qt::ItemIsDropEnabled)) a = 1;
    if (target.isValid() && target == m_dragStart) a = 0;
    if (a != 1 && source == this && !reorderMarker(pos, m_dragStart).isNull()) a = 3;
    return a;
}

void MyThumbListView::dragMoveEvent(QDragMoveEvent* event) {
    debugPrintf("MyThumbListView :: dragMoveEvent %x  %x\n", unsigned(event->proposedAction()),
                unsigned(event->possibleActions()));
    const int a = dropDecision(event->mimeData(), event->pos(), event->source(), event->keyboardModifiers());
    // The marker lives on the viewport, below the header already.
    const QRect marker = event->source() == this && a != 1 ? reorderMarker(event->pos(), m_dragStart) : QRect();
    if (m_dropIndicator) {
        m_dropIndicator->setGeometry(marker);
        m_dropIndicator->setVisible(!marker.isNull());
    }
    // In each branch Qt's handler runs first, because it sets its own verdict on the event. What
    // is set after it is what counts.
    if (a == 1 && event->source() == this && event->keyboardModifiers() == Qt::NoModifier) {
        QListView::dragMoveEvent(event);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    // With Alt alone the drop is refused, though Qt's handler still sees the move.
    if (event->keyboardModifiers() == Qt::AltModifier) {
        QListView::dragMoveEvent(event);
        event->ignore();
        return;
    }
    QListView::dragMoveEvent(event);
    if (a == 0) {
        event->ignore();
    } else if (a == 3) {
        debugPrintf("Move action\n");
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        if (a == 2) debugPrintf("Normal action\n");
        event->acceptProposedAction();
    }
}

void MyThumbListView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (m_dropIndicator) m_dropIndicator->hide();
    QListView::dragLeaveEvent(event);
    setMouseTracking(true);
}

void MyThumbListView::dropEvent(QDropEvent* event) {
    if (m_dropIndicator) m_dropIndicator->hide();
    setMouseTracking(true);
    ItemModel* model = itemModel();
    // Looked up before the base call below, which hands the drop to the model and may change the
    // rows.
    const QModelIndex target = indexAt(event->pos());
    // Skips QListView's own drop handling, which can rearrange items by itself. The reordering is
    // done through the model further down.
    QAbstractItemView::dropEvent(event);
    // A drop onto a folder item belongs to the model alone.
    if (!model || (target.isValid() && (model->flags(target) & Qt::ItemIsDropEnabled))) return;
    const DropItemList list = DropItemList::fromMimeData(model, event->mimeData(), event->source() == this);
    if (list.entries.isEmpty()) {
        event->ignore();
        return;
    }
    // Must come before the rows change, and is matched by startBackgroundWork at the end. The
    // early returns all lie above it, so loading does not stay stopped.
    model->stopBackgroundWork(true);
    // Rows dragged within the view are moved if they land on an item. On empty space files are
    // added only when no folder is shown, and the same holds for other sources. With a folder
    // shown, the content check below picks up what has arrived.
    if (event->source() == this) {
        if (target.isValid())
            moveSelectedRows(this, model, event->pos(), true);
        else if (model->folder().isEmpty())
            model->addFiles(list.filePaths(), -1, true, true);
    } else if (model->folder().isEmpty()) {
        model->addFiles(list.filePaths(), -1, true, true);
    }
    // The rows moved or were added here; the source keeps its files.
    event->setDropAction(Qt::CopyAction);
    event->ignore();
    model->checkFolderContent(model->folder());
    model->startBackgroundWork();
}

MyThumbTreeView::MyThumbTreeView(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("MyThumbTreeView"));
}

ItemModel* MyThumbTreeView::itemModel() const { return qobject_cast<ItemModel*>(model()); }

void MyThumbTreeView::keyPressEvent(QKeyEvent* event) {
    emit keyPressed();
    QTreeView::keyPressEvent(event);
    // Unlike in the grid, Enter on the keypad also counts when further modifiers are held.
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_Enter && (event->modifiers() & Qt::KeypadModifier));
    if (enter && currentIndex().isValid() && state() != QAbstractItemView::EditingState)
        emit enterKeyPressed(currentIndex());
}

void MyThumbTreeView::keyReleaseEvent(QKeyEvent* event) {
    emit keyReleased();
    QWidget::keyReleaseEvent(event);
}

void MyThumbTreeView::mousePressEvent(QMouseEvent* event) {
    // Cleared on each press. The move and release handlers read it to tell whether this press was
    // used up by a check mark.
    m_checkToggled = false;
    const QModelIndex index = indexAt(event->pos());
    ItemData* item = index.isValid() && itemModel() ? itemModel()->itemAt(index.row()) : nullptr;
    // A middle press on a folder goes straight to Qt without the signal. On anything else the
    // signal is sent and handling goes on.
    if (index.isValid() && event->modifiers() == Qt::NoModifier && event->button() == Qt::MiddleButton) {
        if (item && item->isFolder()) {
            QTreeView::mousePressEvent(event);
            return;
        }
        emit middleClicked(index);
    }
    if (event->button() == Qt::RightButton && (event->modifiers() & Qt::ControlModifier)) {
        // Makes the item current without Qt's Ctrl handling, which would toggle it in the
        // selection.
        if (index.isValid() && index != currentIndex())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    if (BrowserSettings::instance().viewSettings.viewAs != 2) {
        if (!(event->modifiers() & Qt::ControlModifier)) {
            QTreeView::mousePressEvent(event);
            return;
        }
        // Ctrl+press selects; it never starts a drag.
        const DragDropMode mode = dragDropMode();
        const bool drag = dragEnabled();
        setDragDropMode(QAbstractItemView::NoDragDrop);
        setDragEnabled(false);
        QTreeView::mousePressEvent(event);
        // The mode has to be restored before the drag flag, since setDragDropMode sets that flag
        // itself and would overwrite the saved value.
        setDragDropMode(mode);
        setDragEnabled(drag);
        return;
    }
    // Detail mode: the small square at a row's start toggles its check mark.
    const QRect r = visualRect(index);
    // The square is 11 by 11. For a row at the origin 20 pixels high the centre is y 9, so it
    // covers x 1 to 11 and y 2 to 12. A non-null item also means the index is valid.
    if (item && !item->isFolder() && QRect(r.x() + 1, r.center().y() - 7, 11, 11).contains(event->pos())) {
        item->setChecked(!item->isChecked());
        itemModel()->refreshItem(index.row());
        emit itemModel()->itemChanged(index.row(), 0);
        // Qt has not seen this press, so the moves and the release belonging to it are held back
        // too.
        m_checkToggled = true;
        return;
    }
    QTreeView::mousePressEvent(event);
}

void MyThumbTreeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton)
        emit extraButtonClicked(event->button());
    if (m_checkToggled && BrowserSettings::instance().viewSettings.viewAs == 2) return;
    QTreeView::mouseReleaseEvent(event);
}

void MyThumbTreeView::mouseMoveEvent(QMouseEvent* event) {
    if (m_checkToggled && BrowserSettings::instance().viewSettings.viewAs == 2) return;
    QTreeView::mouseMoveEvent(event);
}

void MyThumbTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        if (event->button() == Qt::MiddleButton) {
            emit middleDoubleClicked(index);
            return;
        }
        const BrowserSettings& browser = BrowserSettings::instance();
        // The thumbnail's width, plus 13 when check boxes are drawn: 48 gives 61.
        const int limit =
            browser.thumbSettings.thumbWidth + ((browser.thumbSettings.overlayIcons & OverlayCheckBox) ? 13 : 0);
        // A double-click on the picture only sends the signal and returns, so no rename starts.
        // Further right, a left double-click asks for the editor.
        if (browser.viewSettings.viewAs == 2 && event->pos().x() <= limit) {
            emit doubleClicked(index);
            return;
        }
        if (event->button() == Qt::LeftButton) edit(index, QAbstractItemView::DoubleClicked, event);
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void MyThumbTreeView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift turns the wheel sideways.
        QWheelEvent copy(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                         event->buttons(), Qt::NoModifier, event->phase(), event->inverted());
        // The modifier is removed in the copy because Qt's scroll bars move by whole pages while
        // Shift is held.
        QApplication::sendEvent(horizontalScrollBar(), &copy);
        event->accept();
        return;
    }
    if (!BrowserSettings::instance().scrollPerThumb) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    QModelIndex target;
    // Upwards the target is the row just above the viewport, downwards the one right below the
    // first visible row. If there is none, nothing scrolls.
    if (event->angleDelta().y() > 0) {
        target = indexAt(QPoint(0, -1));
    } else {
        const QModelIndex first = indexAt(QPoint(0, 0));
        if (first.isValid()) target = indexAt(visualRect(first).bottomLeft() + QPoint(0, 1));
    }
    if (target.isValid()) scrollTo(target, QAbstractItemView::PositionAtTop);
}

bool MyThumbTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!allowEdit(&m_lastEditIndex, index, trigger, event)) return false;
    // Applies only when the item really has an icon. The row's rectangle is shifted right by the
    // icon's width, so with a 16 pixel icon in a row starting at 0, clicks count from x 16 on.
    if (BrowserSettings::instance().viewSettings.viewAs == 5 && isMouseClick(event) && index.isValid() &&
        !qvariant_cast<QIcon>(model()->data(index, Qt::DecorationRole)).isNull()) {
        // A click on the icon selects; only the text beside it renames.
        const QRect text = visualRect(index).translated(iconSize().width(), 0);
        if (!text.contains(static_cast<QMouseEvent*>(event)->pos())) return false;
    }
    if (!QTreeView::edit(index, trigger, event)) return false;
    if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(index) ? indexWidget(index) : QApplication::focusWidget()))
        selectBaseName(editor);
    return true;
}

QModelIndexList MyThumbTreeView::selectedIndexes() const {
    // Any other selection model gets Qt's usual list of selected cells.
    if (qobject_cast<ItemSelectionModel*>(selectionModel())) return selectedRowIndexes(selectionModel());
    return QTreeView::selectedIndexes();
}

QPixmap MyThumbTreeView::renderDragPixmap(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return QPixmap();
    QVector<QPair<QModelIndex, QRect>> cells;
    QRect area;
    for (const QModelIndex& index : indexes) {
        // Each entry is drawn by the cell in column 0 of its row, whichever column the index
        // names.
        const QModelIndex cell = index.isValid() && index.column() == 0 ? index : index.sibling(index.row(), 0);
        const QRect r = visualRect(cell);
        cells.append({cell, r});
        area |= r;
    }
    if (area.isEmpty()) return QPixmap();
    const qreal ratio = devicePixelRatioF();
    // The pixmap is made in device pixels but painted in logical ones: an area of 200 by 40 at a
    // ratio of 2 needs 400 by 80.
    QPixmap pixmap(area.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (const auto& cell : cells) {
        QStyleOptionViewItem option = viewOptions();
        // Moves the cell from viewport to pixmap coordinates. A cell at y 80 in an area starting
        // at y 60 is painted at y 20.
        option.rect = cell.second.translated(-area.topLeft());
        option.state |= QStyle::State_Selected;
        itemDelegate(cell.first)->paint(&painter, option, cell.first);
    }
    return pixmap;
}

void MyThumbTreeView::startDrag(Qt::DropActions supportedActions) {
    // A drag begins in a later mouse move, when mousePressEvent has already restored the drag
    // settings, so Ctrl has to be checked again here.
    if (QApplication::keyboardModifiers() & Qt::ControlModifier) return;
    runDrag(this, supportedActions, renderDragPixmap(selectedIndexes()), m_dropLink);
}

void MyThumbTreeView::dragEnterEvent(QDragEnterEvent* event) { proposeDrop(event); }

void MyThumbTreeView::dragMoveEvent(QDragMoveEvent* event) {
    debugPrintf("MyThumbTreeView :: dragMoveEvent\n");
    // Runs first so that the decisions below replace Qt's verdict on the event.
    QTreeView::dragMoveEvent(event);
    const QModelIndex target = indexAt(event->pos());
    if (!target.isValid()) {
        event->ignore();
        return;
    }
    const bool folder = model()->flags(target) & Qt::ItemIsDropEnabled;
    const bool fromHere = event->source() == this;
    // Over the current row the event is accepted with no action, so the drag goes on but a drop
    // there does nothing.
    if (target.row() == currentIndex().row()) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        return;
    }
    // Rows from this tree are moved, except over a folder with a modifier held, where the proposed
    // action applies as it does for other sources.
    if ((folder && fromHere && event->keyboardModifiers() == Qt::NoModifier) || (!folder && fromHere)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    event->acceptProposedAction();
}

void MyThumbTreeView::dropEvent(QDropEvent* event) {
    ItemModel* model = itemModel();
    const DropItemList list =
        model ? DropItemList::fromMimeData(model, event->mimeData(), false) : DropItemList();
    if (model && !list.entries.isEmpty()) {
        model->stopBackgroundWork(true);
        if (event->source() == this) {
            const QModelIndexList rows = selectedIndexes();
            QModelIndex target = indexAt(event->pos());
            // The lower half of a row inserts after it.
            const int h = visualRect(model->index(0, 0)).height();
            // For rows 24 high, a drop 12 or more pixels below the top goes to the next row.
            if (target.isValid() && target.row() != currentIndex().row() &&
                event->pos().y() >= visualRect(target).top() + h / 2)
                target = target.sibling(target.row() + 1, 0);
            // Tested after the adjustment, so the lower half of the row just above the current one
            // also counts as the current row and moves nothing. Below the last row the target is
            // invalid and is passed on that way.
            if (!rows.isEmpty() && (!target.isValid() || target.row() != currentIndex().row()))
                model->moveItemsTo(rows, target);
        }
        model->checkFolderContent(model->folder());
        model->startBackgroundWork();
    }
    QAbstractItemView::dropEvent(event);
}

void ThumbFileList::takeThemeColours() {
    // The whole struct is replaced by the shared settings, so this list's own thumbnail size is
    // saved first and put back. Check boxes and the hover mark are switched off each time, as the
    // copy may bring them in.
    const int width = m_thumbSettings.thumbWidth, height = m_thumbSettings.thumbHeight;
    m_thumbSettings = BrowserSettings::instance().thumbSettings;
    m_thumbSettings.overlayIcons &= ~uint64_t(OverlayCheckBox);
    m_thumbSettings.thumbWidth = width;
    m_thumbSettings.thumbHeight = height;
    m_thumbSettings.hoverMark = false;
    viewport()->update();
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

    // Set before takeThemeColours, which keeps whatever size it finds in the struct.
    m_thumbSettings.thumbWidth = int(96 * m_screenRatio);
    m_thumbSettings.thumbHeight = int(64 * m_screenRatio);
    takeThemeColours();
    // The view, the delegate and the model are all handed the address of this one struct. Later
    // changes are therefore written into it in place.
    setThumbSettings(&m_thumbSettings);
    m_delegate = new MyThumbItemDelegate(&m_thumbSettings, this);
    setItemDelegate(m_delegate);
    m_delegate->updateMetrics(m_screenRatio);
    m_delegate->setThumbnailMode(true);
    m_delegate->setLabelMode(false, true);

    m_viewSettings = BrowserSettings::instance().viewSettings;
    m_viewSettings.columns.clear();
    for (int id : ItemViewSettings::legacyColumnIds()) m_viewSettings.columns.append(columnOf(id));

    m_model = new ItemModel(this, &m_viewSettings);
    m_model->setThumbSettings(&m_thumbSettings);
    setItemModel(m_model);
    // Comes after setItemModel, which installs Qt's default selection model. The header is then
    // given the same one, so both show one selection.
    setSelectionModel(new ItemSelectionModel(m_model, this));
    header()->setSelectionModel(selectionModel());
    // An empty file list from the start, so that files dropped on it are taken.
    m_model->setFilesUtf8(QString(), {});
    m_model->setWithThumbnails(true);
    m_model->setLoadingEnabled(true, 0);
    m_model->setKindFilter(5);

    // The header keeps the sort indicator and the column choice; the input
    // list does not show it.
    header()->hide();
    setMinimumHeight(96);
    // Comes last because it works on the delegate and the model, which must both exist by now.
    setThumbnailSize(96, 64);
}

void ThumbFileList::useSettings(double screenRatio, bool dropLink, int printSizeUnit) {
    // Set before the calls below, which read it. At a ratio of 1.5 the 96 by 64 thumbnails become
    // 144 by 96 pixels.
    m_screenRatio = screenRatio;
    setDropLink(dropLink);
    m_model->setPrintSizeUnit(printSizeUnit);
    // The sizes the constructor set, now in this screen's pixels.
    m_delegate->updateMetrics(m_screenRatio);
    setThumbnailSize(96, 64);
}

ThumbFileList::~ThumbFileList() {
    // The loader reads entries until it is stopped.
    m_model->stopBackgroundWork(true);
}

void ThumbFileList::setThumbnailSize(int width, int height) {
    // A width of 0 means plain 16 pixel icons: loading is turned off and running work is stopped.
    // The stored thumbnail size is left untouched.
    if (width == 0) {
        m_delegate->setThumbnailMode(false);
        setSpacing(0);
        m_model->setWithThumbnails(false);
        m_model->setLoadingEnabled(false, 0);
        m_model->stopBackgroundWork(true);
        setIconSize(QSize(16, 16));
    } else {
        const double ratio = m_screenRatio;
        m_delegate->setThumbnailMode(true);
        m_model->setWithThumbnails(true);
        m_model->setLoadingEnabled(true, 0);
        // Fractions are cut off: at a ratio of 1.25, 96 by 64 gives 120 by 80.
        m_thumbSettings.thumbWidth = int(width * ratio);
        m_thumbSettings.thumbHeight = int(height * ratio);
        setSpacing(BrowserSettings::instance().thumbSettings.itemSpacing);
        setIconSize(QSize(m_thumbSettings.thumbWidth, m_thumbSettings.thumbHeight));
    }
    // The items have changed size, so their positions are worked out anew right away.
    doItemsLayout();
    update();
}

void ThumbFileList::clear() { m_model->setFilesUtf8(QString(), {}); }

void ThumbFileList::removeSelectedFiles() {
    const QModelIndexList rows = selectedRowIndexes(selectionModel());
    if (rows.isEmpty()) return;
    // Read before the removal, after which these indexes no longer fit the model.
    const int first = rows.first().row();
    if (!m_model->removeItems(rows)) return;
    // Selects what has moved up into the gap, or the last row. Removing rows 3 and 4 of 5 leaves 3
    // rows, so min(3, 2) selects row 2. An emptied list passes -1.
    selectRow(selectionModel(), std::min(first, m_model->rowCount() - 1));
}

void reloadListLook(QSettings& store, QWidget* root) {
    // The shared settings must be loaded first, since each list below copies from them. Only lists
    // beneath root are found, not root itself.
    BrowserSettings::instance().thumbSettings.load(store);
    for (ThumbFileList* view : root->findChildren<ThumbFileList*>()) view->takeThemeColours();
}

// Changes the shared settings only. A ThumbFileList works on its own copy and sees the new value
// at its next takeThemeColours.
void setListFormatColours(bool on) { BrowserSettings::instance().thumbSettings.useFormatColor = on; }
