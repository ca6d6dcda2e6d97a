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

#include "app/core/formatoptions.h"
#include "app/engine/convertparams.h"
#include "app/engine/scriptfile.h"

class ConvertThread;
class ProcessBase;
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

    Ui_DlgConvertClass* form() const { return ui; }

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
    void onContextMenuRequested(QPoint pos);
    void updateListCount();
    void onTabIndexChanged(int index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Puts a script's output part into the Output tab.
    void applyScriptOutput(const QList<FormatSettings>& formatSettings, const ActionParams& outputAttributes,
                           const ActionParams& optionsAttributes);
    void updatePreviewNavigation();

    Ui_DlgConvertClass* ui;
    QList<ProcessBase*> actionCatalogue;
    WriteOptions writeOptions;
    ConvertThread* convertThread = nullptr;
    QStringList loadErrorFiles;
    QStringList saveErrorFiles;
    QDateTime batchStart;
    int previewIndex = 0;
    QTimer previewTimer;
    bool hotFolderBatch = false;
    bool titleRestorePending = false;
    QProgressBar* previewBusyBar = nullptr;

    QString presetFolder;
    QString previewPicture;
    QString lastInputFolder;
    bool sortPresets = false;
};

// The exit-time save of the window hosted by the top-level dialog.
void saveConvertWindowSettings(QWidget* dialog);
// Lets start-up build this window inside the top-level dialog.
void installMainWindow();
