#pragma once
// The content of the program's main window: the six tabs of the batch
// converter and the row of preset and batch buttons under them.
#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app/actions/bitmap.h"
#include "app/core/imageinfo.h"
#include "app/core/formatoptions.h"
#include "app/engine/convertparams.h"
#include "app/engine/convertthread.h"
#include "app/engine/scriptfile.h"

class BatchRun;
class ConvertThread;
class DlgConvertThread;
class HotFolders;
class ItemModel;
class ProcessBase;
class ThemedMenu;
class QAction;
class QProgressBar;
class QShortcut;
class Ui_DlgConvertClass;

class DlgConvert : public QWidget {
    Q_OBJECT
public:
    explicit DlgConvert(QWidget* parent = nullptr);
    ~DlgConvert() override;

    // Escape in the top-level window: true while a batch runs (the window
    // then stays open, whatever the answer to the question).
    Q_INVOKABLE bool confirmCancelBatch();

    // The batch parameters the Output tab gives for these inputs (the
    // actions and the destination folder of the delivery modes aside).
    ConvertParams outputParams(const QStringList& files) const;

    void loadSettings();
    void saveSettings();
    void saveAllSettings();

    // The input list. The file list panel hands its model over here; until
    // it does, the window keeps a list of its own.
    ItemModel* inputModel() const;
    void setInputModel(ItemModel* model);
    // Full paths of every input, in list order.
    QStringList inputFiles() const;

    // Restores the saved input list and the Settings tab's language and
    // theme, fills the About text and sets the title; once, before the window shows.
    void startUp();
    // Loads the preview's source image: the chosen picture or the list entry
    // at the preview position.
    void loadPreview();
    // The source image and the latest result of the action chain; the image
    // views show them once they exist.
    const Bitmap& previewSource() const { return previewBitmap; }
    const Bitmap& previewImage() const { return previewResult; }
    // Runs the update check when its interval has passed; true when it started.
    bool startUpdateCheck();
    // Turns the window's state into a running batch over these inputs.
    void startConversion(const QStringList& files);
    bool isBatchRunning() const;
    BatchRun* batchRun() const { return batch; }
    // Loads a preset into the window and lists it first.
    void loadScript(const QString& path);
    // Where each batch appends its whole log.
    static QString logFilePath();

    Ui_DlgConvertClass* form() const { return ui; }
    HotFolders* hotFolderWatcher() const { return hotFolders; }

signals:
    void rejected();
    void titleChangeRequest(QString title);
    void browseRequested(QString path);

public slots:
    void argMessage(QStringList arguments);
    void onAdd();
    void onUpdate();
    void onItemCountChanged();
    void onScriptNameChanged(QString name);
    void onSaveScript();
    void onLoadScript();
    void onScriptChanged(int index);
    void onRemoveScript();
    void onUsePreview(bool on);
    void onSettingsChanged();
    void onTimer();
    void onPrevious();
    void onNext();
    void onLoad();
    void onFirst();
    void onLast();
    void onTabViewChanged(int index);
    void onExport();
    void onConvert();
    void onRemove();
    void onHotFolders();
    void onHotFoldersRequested();
    void onLoadSettings();
    void onZIPFile();
    void onFtpSettings();
    void onOutputIndexChanged(int index);
    void updateInfo();
    void onSwitchTab();
    void onPreviewColorChanged(QColor color);
    void onContextConvert();
    void onExtraSettingsChanged();
    void onLogContextMenu(QPoint pos);
    void onDoubleClicked(QString path);
    void onPreviewCurrentChanged(int index);
    void onDstZoom(int zoom);
    void onSrcZoom(int zoom);
    void onRemoveFile();
    void onContextMenuRequested(QPoint pos);
    void updateListCount();
    void onMenuAction(QAction* action);
    void onAddFiles();
    void onAddFolder();
    void onRemoveAll();
    void onLanguageChanged(QString language);
    void onAnchorClicked(QUrl url);
    void onUpdaterChecked(QString version, QStringList changelog);
    void onPreviewFinished(Bitmap bitmap);
    void onResetPreview();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Puts a script's output part into the Output tab.
    void applyScriptOutput(const QList<FormatSettings>& formatSettings, const ActionParams& outputAttributes,
                           const ActionParams& optionsAttributes);
    // The Output tab as a preset's output and options attributes.
    void scriptOutput(ActionParams* outputAttributes, ActionParams* optionsAttributes) const;
    // Lists a preset first and selects it, without loading it again.
    void listPresetFirst(const QString& text, const QString& path);
    void updatePreviewNavigation();
    // The preview's position follows its file through sorts and filters.
    void followPreviewItem();
    void setActionsTitle();
    void addLog(const QString& text);
    // The Output tab's destination folder, made usable.
    QString destinationFolder() const;

    Ui_DlgConvertClass* ui;
    QList<ProcessBase*> actionCatalogue;
    WriteOptions writeOptions;
    BatchRun* batch = nullptr;
    int previewIndex = 0;
    QTimer previewTimer;
    QProgressBar* previewBusyBar = nullptr;

    HotFolders* hotFolders = nullptr;
    DlgConvertThread* previewThread = nullptr;
    Bitmap previewBitmap;
    ImageInfo previewInfo;
    Bitmap previewResult;
    ItemModel* ownInputModel = nullptr;
    ItemModel* listModel = nullptr;
    ThemedMenu* addMenu = nullptr;
    QString previewFile;
    bool previewReloadPending = false;

    QString presetFolder;
    QString previewPicture;
    QString lastInputFolder;
    bool sortPresets = false;
};

// Alt + wheel on the result view steps through the input list instead of zooming.
class PreviewEventFilter : public QObject {
    Q_OBJECT
public:
    explicit PreviewEventFilter(DlgConvert* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DlgConvert* window;
};

// The exit-time save of the window hosted by the top-level dialog.
void saveConvertWindowSettings(QWidget* dialog);
// Lets start-up build this window inside the top-level dialog.
void installMainWindow();
// The start-up hook that runs the window's own start-up before it shows.
void installMainWindowStartUp();
