#pragma once
// The content of the program's main window: the six tabs of the batch
// converter and the row of preset and batch buttons under them.
#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "app/actions/bitmap.h"
#include "app/core/settings/formatoptions.h"
#include "app/engine/convertparams.h"
#include "app/engine/convertthread.h"
#include "app/engine/scriptfile.h"
#include "app/ui/mainwindow/convertwindow.h"

class AppSettings;
class BatchRun;
class PresetList;
class PreviewController;
class ConvertThread;
class HotFolders;
class ItemModel;
class ProcessBase;
class ThemedMenu;
class QAction;
class QProgressBar;
class QShortcut;
class Ui_DlgConvertClass;

// The window builds and wires its parts: the batch run (BatchRun), the
// preview (PreviewController) and the presets box (PresetList) each own their
// state; the slots left here are the Input and Output tabs', the action
// list's add menu and counters, and the Settings tab's.
class DlgConvert : public ConvertWindow {
    Q_OBJECT
public:
    // settings: the run's record and store; the window and the parts it builds
    // read and write them for as long as it lives.
    explicit DlgConvert(AppSettings& settings, QWidget* parent = nullptr);
    ~DlgConvert() override;

    // Escape in the top-level window: true while a batch runs (the window
    // then stays open, whatever the answer to the question).
    Q_INVOKABLE bool confirmCancelBatch();
    // Closing the top-level window: false while a batch runs (see
    // BatchRun::confirmClose).
    Q_INVOKABLE bool confirmClose();

    // The batch parameters the Output tab gives for these inputs (the
    // actions and the destination folder of the delivery modes aside).
    ConvertParams outputParams(const QStringList& files) const override;

    void loadSettings();
    void saveSettings();
    void saveAllSettings();

    // The input list. The file list panel hands its model over here; until
    // it does, the window keeps a list of its own.
    ItemModel* inputModel() const override;
    void setInputModel(ItemModel* model);
    // Full paths of every input, in list order.
    QStringList inputFiles() const;
    // The read options the window's own loads (preview, lists) take.
    const ReadOptions& readOptions() const override { return formatOptions.read; }

    // Restores the saved input list and the Settings tab's language and
    // theme, fills the About text and sets the title; once, before the window shows.
    void startUp();
    // The preview's source image and the latest result of the action chain;
    // the image views show them once they exist.
    const Bitmap& previewSource() const;
    const Bitmap& previewImage() const;
    // Runs the update check when its interval has passed; true when it started.
    bool startUpdateCheck();
    // Turns the window's state into a running batch over these inputs.
    void startConversion(const QStringList& files);
    bool isBatchRunning() const;
    // Loads a preset into the window and lists it first; one the headless
    // batch refuses is not loaded, and the window says why.
    void loadScript(const QString& path);
    // Where each batch appends its whole log, in the configuration folder.
    static QString logFilePath(const QString& configFolder);

    Ui_DlgConvertClass* form() const { return ui; }
    HotFolders* hotFolderWatcher() const { return hotFolders; }
    BatchRun* batchRun() const override { return batch; }
    PreviewController* preview() const { return previewer; }
    PresetList* presetList() const { return presets; }

signals:
    void rejected();
    void titleChangeRequest(QString title);
    void browseRequested(QString path);

public slots:
    void argMessage(QStringList arguments);
    void onAdd();
    void onItemCountChanged();
    void onSettingsChanged();
    void onExport();
    void onConvert();
    void onRemove();
    void onHotFolders();
    void onHotFoldersRequested();
    void onLoadSettings();
    void onZIPFile();
    void onFtpSettings();
    void onOutputIndexChanged(int index);
    void onContextConvert();
    void onExtraSettingsChanged();
    void onLogContextMenu(QPoint pos);
    void updateListCount();
    void onMenuAction(QAction* action);
    void onAddFiles();
    void onAddFolder();
    void onRemoveAll();
    void onLanguageChanged(QString language);
    void onAnchorClicked(QUrl url);
    void onUpdaterChecked(QString version, QStringList changelog);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The steps of construction.
    void createParts();
    void prepareForm();
    void linkDependentControls();
    void restoreLastActions();
    void connectActionsTab();
    void connectOutputTab();
    void connectInputTab();
    void connectButtonRow();
    void finishStartState();

    void setActionsTitle();
    void addLog(const QString& text);
    // The Output tab's destination folder, made usable.
    QString destinationFolder() const;
    // The unit of the lists' print size column ("Viewer/printSizeUnit").
    int printSizeUnit() const;

    AppSettings& settings;
    // The program's read and write options the window shows and hands its
    // loaders; a batch takes its own copy.
    FormatOptions& formatOptions;
    Ui_DlgConvertClass* ui;
    QList<ProcessBase*> actionCatalogue;
    WriteOptions writeOptions;
    BatchRun* batch = nullptr;
    PreviewController* previewer = nullptr;
    PresetList* presets = nullptr;
    HotFolders* hotFolders = nullptr;
    ItemModel* ownInputModel = nullptr;
    ItemModel* listModel = nullptr;
    ThemedMenu* addMenu = nullptr;
    QString lastInputFolder;
};

// The window's own start-up, run in the top-level dialog before it shows.
void startConvertWindow(QWidget* dialog);
// The exit-time save of the window hosted by the top-level dialog.
void saveConvertWindowSettings(QWidget* dialog);
