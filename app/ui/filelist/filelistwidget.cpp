/*
 * Connects the panel's buttons, menus and quick filter to the list views and their shared
 * ItemModel. Paths from the file dialog, a folder scan or a caller of addPaths all end in
 * ItemModel::addFiles, and fileList() hands the rows back. The last folder used, the view mode and
 * the details header go out through saveState and come back through loadState, which also sets the
 * model's sort order.
 */
#include "app/ui/filelist/filelistwidget.h"

#include <QActionGroup>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include "app/core/files/folderinputs.h"
#include "app/ui/filelist/filelistviewex.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/itemselection.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"
#include "ui_filelistwidget.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global function. Resources linked
// in from a static library are not registered without such a call.
static void initFileListResource() { Q_INIT_RESOURCE(filelist); }

FileListWidget::FileListWidget(QWidget* parent) : QWidget(parent), ui(new Ui::FileListWidget) {
    // Runs before setupUi, so that the resources are registered when the form is built.
    initFileListResource();
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(1);
    connect(ui->pbAddFiles, &QPushButton::clicked, this, &FileListWidget::onAddFiles);
    connect(ui->pbAddFolder, &QPushButton::clicked, this, &FileListWidget::onAddFolder);
    connect(ui->pbRemove, &QPushButton::clicked, this, &FileListWidget::onRemove);
    connect(ui->pbRemoveAll, &QPushButton::clicked, this, &FileListWidget::onRemoveAll);

    auto* viewMenu = new ThemedMenu(this);
    m_modes = new QActionGroup(this);
    m_modes->setExclusive(true);
    // The array order is the menu order, and the numbers are the modes FileListViewEx::setViewMode
    // takes. QT_TR_NOOP only marks a text for translation, and tr() in the loop looks it up.
    const struct {
        const char* text;
        int mode;
    } modes[] = {{QT_TR_NOOP("Thumbnails small"), 2}, {QT_TR_NOOP("Thumbnails"), 0},
                 {QT_TR_NOOP("Thumbnails large"), 3}, {QT_TR_NOOP("List"), 4}, {QT_TR_NOOP("Details"), 1}};
    for (const auto& m : modes) {
        QAction* action = viewMenu->addAction(tr(m.text));
        action->setCheckable(true);
        action->setData(m.mode);
        m_modes->addAction(action);
    }
    // The group emits triggered when the user picks an entry but not on setChecked, so loadState
    // can tick an entry without running onChangeMode.
    connect(m_modes, &QActionGroup::triggered, this, &FileListWidget::onChangeMode);
    ui->tbView->setMenu(viewMenu);

    auto* removeMenu = new ThemedMenu(this);
    removeMenu->addAction(tr("Remove filtered"), this, [this] { removeByFilter(true); });
    removeMenu->addAction(tr("Remove unfiltered"), this, [this] { removeByFilter(false); });
    ui->tbFilter->setMenu(removeMenu);

    ui->filter->hide();
    // The details view uses this same selection model, so one connection covers both views.
    connect(ui->wFilelist->thumbView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileListWidget::onSelectionChanged);
    // A reset or removal clears the selection without a selection signal.
    connect(itemModel(), &QAbstractItemModel::modelReset, this, &FileListWidget::onSelectionChanged);
    connect(itemModel(), &QAbstractItemModel::rowsRemoved, this, &FileListWidget::onSelectionChanged);
    connect(ui->filter, &QLineEdit::textChanged, this, &FileListWidget::onFilter);
    connect(ui->wFilelist, &FileListViewEx::doubleClicked, this, &FileListWidget::doubleClicked);
    ui->stackedWidget->setCurrentIndex(1);
    for (QWidget* w : {ui->pbThumb, ui->pbList, ui->pbThumb1, ui->pbThumb2}) w->hide();
}

FileListWidget::~FileListWidget() { delete ui; }

FileListViewEx* FileListWidget::views() const { return ui->wFilelist; }

ItemModel* FileListWidget::itemModel() const { return ui->wFilelist->itemModel(); }

QStringList FileListWidget::fileList() const { return ui->wFilelist->fileList(); }

// Keeps the closing slash: "/a/b.jpg" has its last slash at index 2 and gives "/a/". A path that
// already ends in a slash comes back whole, and a bare "b.jpg" gives an empty string.
QString FileListWidget::folderOf(const QString& path) {
    if (path.endsWith(QLatin1Char('/'))) return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

void FileListWidget::onAddFiles() {
    const QStringList paths = getOpenImageFileNames(this, m_lastFolder);
    // A cancelled dialog leaves the remembered folder as it was.
    if (paths.isEmpty()) return;
    m_lastFolder.clear();
    if (!paths.first().isEmpty()) m_lastFolder = folderOf(paths.first());
    // The current row is read after the dialog has closed and tells the model where the new files
    // go.
    itemModel()->addFiles(paths, selectionCurrentRow(ui->wFilelist->thumbView()->selectionModel()), false, true);
}

void FileListWidget::onAddFolder() {
    const QString folder = modalGetExistingDirectory(this, tr("Choose a directory"), m_lastFolder);
    if (folder.isEmpty()) return;
    const QStringList paths = scanFolderForImages(folder, true);
    // Remembered even if the scan found nothing, so the next dialog opens where the user last
    // looked.
    m_lastFolder = folder;
    if (paths.isEmpty()) {
        sayFolderHoldsNoPictures(this, folder);
        return;
    }
    itemModel()->addFiles(paths, selectionCurrentRow(ui->wFilelist->thumbView()->selectionModel()), false, true);
}

void FileListWidget::sayFolderHoldsNoPictures(QWidget* parent, const QString& folder) {
    QMessageBox box(QMessageBox::Information, tr("Add folder"),
                    tr("The folder holds no pictures to convert: %1").arg(QDir::toNativeSeparators(folder)),
                    QMessageBox::Ok, parent);
    modalExec(&box);
}

// Adds without an insertion row, with the same arguments as a drop or a paste in FileListViewEx.
void FileListWidget::addPaths(const QStringList& paths) {
    if (!paths.isEmpty()) itemModel()->addFiles(paths, -1, true, true);
}

void FileListWidget::onRemove() { ui->wFilelist->removeSelectedFiles(); }

void FileListWidget::onRemoveAll() { ui->wFilelist->clear(); }

void FileListWidget::onChangeMode(QAction* action) { ui->wFilelist->setViewMode(action->data().toInt()); }

void FileListWidget::onSelectionChanged() {
    // Asks the selection model instead of using signal arguments, so the same slot can serve
    // selection changes, resets and removals.
    ui->pbRemove->setEnabled(ui->wFilelist->thumbView()->selectionModel()->hasSelection());
}

void FileListWidget::onFilter(QString text) {
    // The selection goes before the filter changes, so that Remove cannot act on rows picked under
    // the previous filter text.
    ui->wFilelist->thumbView()->selectionModel()->clearSelection();
    itemModel()->setFilterText(text);
}

void FileListWidget::removeByFilter(bool filtered) {
    if (filtered)
        itemModel()->removeFiltered();
    else
        itemModel()->removeUnfiltered();
    // Comes after the removal, which depends on the filter still being set. Clearing a text that
    // is not empty runs onFilter, which resets the model's filter and the selection.
    ui->filter->clear();
}

void FileListWidget::useSettings(double screenRatio, bool dropLink, int printSizeUnit) {
    ui->wFilelist->useSettings(screenRatio, dropLink, printSizeUnit);
}

void FileListWidget::setFilterVisible(bool visible) { ui->filter->setVisible(visible); }

void FileListWidget::setInternalDragMove(bool on) { ui->wFilelist->thumbView()->setInternalDragMove(on); }

namespace {
// The list's state in the owner's open group: the last folder files were
// added from, the view mode and the details header.
const QString kFolderKey = QStringLiteral("list_folder");
const QString kModeKey = QStringLiteral("list_mode");
const QString kHeaderKey = QStringLiteral("list_header");
}  // namespace

void FileListWidget::saveState(QSettings* settings) const {
    settings->setValue(kFolderKey, m_lastFolder);
    settings->setValue(kModeKey, ui->wFilelist->viewMode());
    // Only the details header is saved. loadState gives the same bytes to both headers.
    settings->setValue(kHeaderKey, ui->wFilelist->detailView()->header()->saveState());
}

void FileListWidget::loadState(QSettings* settings) {
    m_lastFolder = settings->value(kFolderKey, QString()).toString();
    ItemModel* model = itemModel();
    // The start folder is the saved one, else that of the first listed file, else one derived from
    // the user's pictures folder.
    if (model->rowCount() > 0 && m_lastFolder.isEmpty()) m_lastFolder = folderOf(model->itemAt(0)->filePath());
    if (m_lastFolder.isEmpty())
        m_lastFolder = openDialogStart(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    const int mode = settings->value(kModeKey, 0).toInt();
    // Called directly, because ticking the menu entry below does not trigger onChangeMode.
    ui->wFilelist->setViewMode(mode);
    for (QAction* action : m_modes->actions())
        if (action->data().toInt() == mode) action->setChecked(true);

    const QByteArray header = settings->value(kHeaderKey, QByteArray()).toByteArray();
    QHeaderView* thumbHeader = ui->wFilelist->thumbView()->header();
    QHeaderView* detailHeader = ui->wFilelist->detailView()->header();
    thumbHeader->restoreState(header);
    detailHeader->restoreState(header);
    // These settings must follow restoreState, because the saved bytes also carry the movable flag
    // and the resize modes and would overwrite them.
    thumbHeader->setSectionsMovable(false);
    detailHeader->setSectionsMovable(true);
    detailHeader->setSectionResizeMode(QHeaderView::Interactive);
    // With no saved header, as on a first start, sections 1 and 2 begin hidden in both views.
    if (header.isEmpty()) {
        for (int section : {1, 2}) {
            ui->wFilelist->thumbView()->setColumnHidden(section, true);
            detailHeader->setSectionHidden(section, true);
        }
    }
    // The model takes its order from the thumbnail header. Without a saved header that is whatever
    // the indicator already showed, at first column 0 ascending from the FileListViewEx
    // constructor.
    model->setSortOrder(thumbHeader->sortIndicatorSection(), -1, thumbHeader->sortIndicatorOrder());
}
