#include "app/ui/mainwindow/dlgconvert.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QTabBar>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/actions/bitmap.h"
#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/core/settings/appsettings.h"
#include "app/engine/convertthread.h"
#include "app/engine/convertcodes.h"
#include "app/engine/hotfolders.h"
#include "app/ui/delivery/batchdelivery.h"
#include "app/engine/scriptoptions.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"
#include "app/ui/mainwindow/batchrun.h"
#include "app/ui/mainwindow/dlgconvertmulti.h"
#include "app/ui/mainwindow/dlgstartupwizard.h"
#include "app/ui/mainwindow/presetlist.h"
#include "app/ui/mainwindow/previewcontroller.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/mainwindow/previewthread.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedicon.h"
#include "ui_dlgconvert.h"

static void initMainWindowResource() { Q_INIT_RESOURCE(mainwindow); }

DlgConvert::DlgConvert(AppSettings& settings, QWidget* parent)
    : ConvertWindow(parent), settings(settings), formatOptions(defaultFormatOptions()), ui(new Ui_DlgConvertClass) {
    // The form's icons live in this library's resources.
    initMainWindowResource();
    ui->setupUi(this);
    ui->wFilelist->useSettings(settings.devicePixelRatio, settings.dropLink, printSizeUnit());
    // The form's tool icons are drawings in one colour: they take the theme's.
    themeButtonIcons(this);
    createParts();
    prepareForm();
    linkDependentControls();
    // The parts take their restored state before their controls are linked:
    // restoring starts no preview pass and loads no preset twice.
    loadSettings();
    actionCatalogue = createActionCatalogue(&windowActionPanels());
    writeOptions = formatOptions.write;
    restoreLastActions();
    connectActionsTab();
    connectOutputTab();
    connectInputTab();
    connectButtonRow();
    finishStartState();
}

void DlgConvert::createParts() {
    hotFolders = new HotFolders(settings.store(), this);
    connect(hotFolders, &HotFolders::processNeeded, this, &DlgConvert::onHotFoldersRequested, Qt::QueuedConnection);
    connect(hotFolders, &HotFolders::folderMissing, this,
            [this](const QString& folder) { addLog(tr("Hot folder not found: %1").arg(shownPath(folder))); });
    connect(hotFolders, &HotFolders::folderReturned, this, [this](const QString& folder) {
        addLog(tr("Hot folder available again: %1").arg(shownPath(folder)));
    });
    connect(hotFolders, &HotFolders::linkSkipped, this, [this](const QString& path) {
        addLog(tr("Hot folder: link not followed: %1").arg(shownPath(path)));
    });

    batch = new BatchRun(this, ui, hotFolders, settings);
    connect(batch, &BatchRun::titleChangeRequest, this, &DlgConvert::titleChangeRequest);
    connect(batch, &BatchRun::browseRequested, this, &DlgConvert::browseRequested);
    connect(batch, &BatchRun::closeRequested, this, &DlgConvert::rejected);
    connect(batch, &BatchRun::clearInputsRequested, this, &DlgConvert::onRemoveAll);
    connect(batch, &BatchRun::hotFilesWaiting, this, &DlgConvert::onHotFoldersRequested, Qt::QueuedConnection);

    previewer = new PreviewController(this, ui);
    presets = new PresetList(this, ui, &actionCatalogue, &writeOptions);
}

namespace {

// Asks for all its page needs: the window opens as large as before, and
// scrolls only where it is made smaller.
class TabPageArea : public QScrollArea {
public:
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
};

// What each tab holds scrolls inside it where the window is smaller than
// the tab needs (a laptop's screen at 150 %), so the window can always be
// made to fit its screen with the button row under the tabs in view. The
// pages stay the tabs' own, with their children, names and texts.
void letTabPagesScroll(QTabWidget* tabs) {
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        if (!page->layout()) continue;
        auto* content = new QWidget;
        content->setLayout(page->layout());  // takes the page's layout with its widgets
        auto* area = new TabPageArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(content);
        // The page's own ground shows through, in every theme.
        area->viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(area);
    }
}

}  // namespace

void DlgConvert::prepareForm() {
    setAcceptDrops(true);
    letTabPagesScroll(ui->tabWidget);
    // The dark and grey sheets give the window's own tabs their colours by this name.
    ui->tabWidget->tabBar()->setObjectName(QStringLiteral("MainTab"));
    ui->cbFilename->setMenuFlags(MenuNoFileIndex | MenuNoZoom | MenuSavedImage | MenuXmp);
    ui->cbFilename->setPlaceholderMenu(showTemplatePlaceholderMenu);
    ui->hsCore->setRange(1, QThreadPool::globalInstance()->maxThreadCount());
    ui->pbMultipleRes->setEnabled(false);
    fillFormatCombo(ui->cbFormat, false, false, formatFavourites(settings.store()));
    ui->cbFormat->insertItem(0, tr("Same as original"), -1);
    ui->cbFormat->setCurrentIndex(0);
}

void DlgConvert::linkDependentControls() {
    // The links that enable and disable widgets react to restored values too.
    connect(ui->cbOutput, QOverload<int>::of(&QComboBox::currentIndexChanged), ui->stackedWidget,
            &QStackedWidget::setCurrentIndex);
    connect(ui->cbKeepFolder, &QCheckBox::toggled, ui->cbKeepParent, &QWidget::setEnabled);
    connect(ui->hsCore, &QSlider::valueChanged, this, [this](int v) { ui->lCore->setText(QString::number(v)); });
    connect(ui->cbCore, &QCheckBox::toggled, ui->hsCore, &QWidget::setEnabled);
    connect(ui->cbMultipleRes, &QCheckBox::toggled, ui->pbMultipleRes, &QWidget::setEnabled);
    connect(ui->rbDstFolder, &QRadioButton::toggled, ui->cbKeepFolder, &QWidget::setEnabled);
    connect(ui->rbDstFolder, &QRadioButton::toggled, ui->cbKeepParent, &QWidget::setEnabled);
    connect(ui->rbSrcFolder, &QRadioButton::toggled, ui->cbKeepFolder, &QWidget::setDisabled);
    connect(ui->rbSrcFolder, &QRadioButton::toggled, ui->cbKeepParent, &QWidget::setDisabled);
}

void DlgConvert::restoreLastActions() {
    // Without a preset, the actions and format settings of the last session.
    if (ui->cbScript->currentIndex() != -1) return;
    QByteArray saved = settings.store()->value(QStringLiteral("Convert/lastActions")).toByteArray();
    QBuffer buffer(&saved);
    QString name;
    QList<FormatSettings> formatSettings;
    ActionParams outputAttributes;
    ActionParams optionsAttributes;
    const QList<ActionInstance> actions = readScriptFromDevice(&buffer, &name, actionCatalogue, &formatSettings,
                                                               &outputAttributes, &optionsAttributes);
    if (ui->cbSaveActions->isChecked()) ui->apActionList->setActions(actions);
    presets->applyScriptOutput(formatSettings, outputAttributes, optionsAttributes);
}

void DlgConvert::connectActionsTab() {
    connect(ui->tbAdd, &QToolButton::clicked, this, &DlgConvert::onAdd);
    connect(ui->apActionList, &ConvertActionPanel::settingsChanged, this, &DlgConvert::onSettingsChanged);
    connect(ui->tbClear, &QToolButton::clicked, ui->apActionList, &ConvertActionPanel::clearAll);
    connect(ui->apActionList, &ConvertActionPanel::itemCountChanged, this, &DlgConvert::onItemCountChanged);
    presets->connectControls();
    previewer->connectControls();
    connect(ui->tbExport, &QPushButton::clicked, this, &DlgConvert::onExport);
}

void DlgConvert::connectOutputTab() {
    connect(ui->rbDstFolder, &QRadioButton::toggled, ui->wDstFolder, &QWidget::setEnabled);
    connect(ui->tbZIPFile, &QToolButton::clicked, this, &DlgConvert::onZIPFile);
    connect(ui->cbFormat, &MyFormatComboBox::formatChanged, ui->tbFormatSettings,
            &MyFormatSettingsButton::setFormatIndex);
    ui->tbFormatSettings->setFormatIndex(formatComboCurrentIndex(ui->cbFormat));
    connect(ui->tbFtpSettings, &QToolButton::clicked, this, &DlgConvert::onFtpSettings);
    connect(ui->cbOutput, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvert::onOutputIndexChanged);
    connect(ui->cbConvert, &QCheckBox::clicked, this, &DlgConvert::onContextConvert);
    connect(ui->pbMultipleRes, &QPushButton::clicked, this, [this] {
        DlgConvertMulti dialog(this);
        dialog.run(settings.store());
    });
    ui->wDstFolder->setEnabled(ui->rbDstFolder->isChecked());
    ui->wDstFolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->tbFormatSettings->options = &writeOptions;
    ui->wDstFolder->setFavoritesVisible(false);
    ui->cbOpenBrowser->hide();
}

void DlgConvert::connectInputTab() {
    setInputModel(ui->wFilelist->itemModel());
    ui->wFilelist->setFilterVisible(true);
    ui->wFilelist->setInternalDragMove(false);
    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), ui->tabFileList, nullptr, nullptr, Qt::WindowShortcut);
    connect(del, &QShortcut::activated, this, &DlgConvert::onRemove);
}

void DlgConvert::connectButtonRow() {
    connect(ui->pbClose, &QPushButton::clicked, this, &DlgConvert::rejected);
    connect(ui->pbConvert, &QPushButton::clicked, this, &DlgConvert::onConvert);
    connect(ui->pbHotFolders, &QPushButton::clicked, this, &DlgConvert::onHotFolders);
    connect(ui->pbLoadSettings, &QPushButton::clicked, this, &DlgConvert::onLoadSettings);
    connect(ui->teLog, &QPlainTextEdit::customContextMenuRequested, this, &DlgConvert::onLogContextMenu);
}

void DlgConvert::finishStartState() {
    ui->pbConvert->setEnabled(false);
    // The folder menu entry is a file of the user's own: no rights are needed.
    ui->lAddConvert->hide();
    if (ui->cbScript->currentIndex() >= 0) presets->onScriptChanged(ui->cbScript->currentIndex());
    // Applying the kept or chosen preset starts from Folder output: the
    // destination the user left the window with comes back last.
    const int outputIndex = settings.store()->value(QStringLiteral("Convert/OutputIdx"), 0).toInt();
    if (outputIndex >= 0 && outputIndex < ui->cbOutput->count()) ui->cbOutput->setCurrentIndex(outputIndex);
    // Results of deliveries that failed or were cancelled a day ago and more.
    for (const QString& folder : removeStaleDeliveryFolders(24 * 3600))
        addLog(tr("Removed the undelivered results of an earlier batch: %1").arg(shownPath(folder)));
    ui->wLinks->hide();
    // The Input tab's title and the Convert button follow the list from the start.
    updateListCount();
    QMetaObject::invokeMethod(this, "onOutputIndexChanged", Qt::QueuedConnection,
                              Q_ARG(int, ui->cbOutput->currentIndex()));
}

DlgConvert::~DlgConvert() {
    // Children that go away emit on their way out (the list emptied, the
    // actions cleared); the window must not react while it is being taken down.
    if (listModel) disconnect(listModel, nullptr, this, nullptr);
    disconnect(ui->apActionList, nullptr, this, nullptr);
    disconnect(hotFolders, nullptr, this, nullptr);
    // The preview worker applies prototypes of the catalogue: it ends first.
    delete previewer;
    previewer = nullptr;
    delete batch;
    batch = nullptr;
    qDeleteAll(actionCatalogue);
    delete ui;
}

bool DlgConvert::confirmCancelBatch() { return batch->confirmCancel(); }

bool DlgConvert::confirmClose() { return batch->confirmClose(); }

bool DlgConvert::isBatchRunning() const { return batch->isRunning(); }

void DlgConvert::startConversion(const QStringList& files) { batch->start(files); }

QString DlgConvert::logFilePath(const QString& configFolder) { return BatchRun::logFilePath(configFolder); }

void DlgConvert::addLog(const QString& text) { batch->addLog(text); }

const Bitmap& DlgConvert::previewSource() const { return previewer->source(); }

const Bitmap& DlgConvert::previewImage() const { return previewer->result(); }

void DlgConvert::loadScript(const QString& path) { presets->loadScript(path); }

void DlgConvert::dragEnterEvent(QDragEnterEvent* event) { event->accept(); }

void DlgConvert::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DlgConvert::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) files << path;
    }
    // As given, a folder's files in their own order, as every door lists them.
    inputModel()->addFiles(files, -1, false, true);
    ui->tabWidget->setCurrentIndex(0);
}

ItemModel* DlgConvert::inputModel() const {
    if (listModel) return listModel;
    if (ItemModel* model = ui->wFilelist->itemModel()) return model;
    auto* self = const_cast<DlgConvert*>(this);
    if (!self->ownInputModel) {
        self->ownInputModel = new ItemModel(self);
        self->ownInputModel->setReadOptions(&formatOptions.read);
        self->ownInputModel->setPrintSizeUnit(printSizeUnit());
        self->ownInputModel->setScreenRatio(settings.devicePixelRatio);
    }
    return self->ownInputModel;
}

void DlgConvert::setInputModel(ItemModel* model) {
    if (!model || model == listModel) return;
    if (listModel) disconnect(listModel, nullptr, this, nullptr);
    listModel = model;
    model->setReadOptions(&formatOptions.read);
    connect(model, &QAbstractItemModel::rowsInserted, this, &DlgConvert::updateListCount);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DlgConvert::updateListCount);
    connect(model, &QAbstractItemModel::modelReset, this, &DlgConvert::updateListCount);
    connect(model, &QAbstractItemModel::layoutChanged, previewer, &PreviewController::followItem);
    connect(model, &ItemModel::fileChanged, previewer, &PreviewController::onListedFileChanged);
}

QStringList DlgConvert::inputFiles() const {
    // The panel knows the order its views show.
    if (inputModel() == ui->wFilelist->itemModel()) return ui->wFilelist->fileList();
    QStringList files;
    const ItemModel* model = inputModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (const ItemData* item = model->itemAt(row)) files << item->filePath();
    return files;
}

ConvertParams DlgConvert::outputParams(const QStringList& files) const {
    ConvertParams params;
    // A file listed twice (or by two paths) is converted, and deleted, once.
    params.files = oneEntryPerFile(files);
    params.formatOptions.read = formatOptions.read;
    params.formatOptions.write = writeOptions;
    params.format = formatComboCurrentIndex(ui->cbFormat);
    params.overwrite = overwritePolicyOf(ui->cbOverwrite->currentIndex());
    if (ui->cbOutput->currentIndex() > 0) {
        // The delivery modes write into a temporary folder of their own.
        params.overwrite = OverwriteReplace;
    } else if (!ui->rbSrcFolder->isChecked()) {
        params.folder = destinationFolder();
    }
    params.fileNameTemplate = ui->cbFilename->comboBox()->currentText();
    params.nameCase = nameCaseOf(ui->cbCase->currentIndex());
    params.startIndex = ui->sbStartIndex->value();
    params.keepOriginalDate = ui->cbOrgDate->isChecked();
    params.keepMetadata = ui->cbKeepMeta->isChecked();
    params.keepIcc = ui->cbKeepIcc->isChecked();
    params.keepFolder = ui->cbKeepFolder->isChecked();
    params.keepParentFolder = ui->cbKeepFolder->isChecked() && ui->cbKeepParent->isChecked();
    params.keepSmaller = ui->cbCheckSize->isChecked();
    params.keepExtension = ui->cbKeepExtension->isChecked();
    params.deleteOriginal = ui->cbDelOrg->isChecked();
    params.multipage = ui->cbMultipage->isChecked();
    params.allPages = ui->cbAllPages->isChecked();
    params.useRecycleBin = settings.useRecycleBin;
    return params;
}

int DlgConvert::printSizeUnit() const {
    return settings.store() ? settings.store()->value(QStringLiteral("Viewer/printSizeUnit"), 0).toInt() : 0;
}

QString DlgConvert::destinationFolder() const { return expandOutputFolder(ui->wDstFolder->folder()); }


void saveConvertWindowSettings(QWidget* dialog) {
    if (!dialog || !dialog->layout() || !dialog->layout()->itemAt(0)) return;
    if (auto* window = qobject_cast<DlgConvert*>(dialog->layout()->itemAt(0)->widget())) window->saveAllSettings();
}
