#pragma once
// A batch started from the window: the checks before it, the worker's
// reports in the Status tab, the overwrite question, the summary, and the
// hand-over of the results to e-mail, zip or FTP.
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QHash>

#include "app/core/files/filesize.h"
#include "app/engine/clireport.h"
#include "app/engine/convertthread.h"

class AppSettings;
class ConvertWindow;
class HotFolders;
class Ui_DlgConvertClass;

class BatchRun : public QObject {
    Q_OBJECT
public:
    // window gives the batch parameters and parents the questions; the Status
    // tab and the batch buttons of ui are this run's; settings give the store,
    // the configuration folder and the switches the run follows.
    BatchRun(ConvertWindow* window, Ui_DlgConvertClass* ui, HotFolders* hotFolders, AppSettings& settings);
    // Stops a running batch and joins its worker.
    ~BatchRun() override;

    // Turns the window's state into a running batch over these inputs.
    void start(const QStringList& files);
    // The Convert button: the current folder is the first input's for the run.
    void startFromList(const QStringList& files);
    // Files that settled in the hot folders: their lines are added to the log.
    void startHotFolderBatch(const QStringList& files);
    bool isRunning() const;
    // Escape in the top-level window: true while a batch runs (the window
    // then stays open, whatever the answer to the question).
    bool confirmCancel();
    // Closing the top-level window: true when it may close now. While a batch
    // runs Escape's question is asked; on Yes the batch stops after the page
    // in hand and the window closes once its log is complete.
    bool confirmClose();
    // Stop, or Escape answered Yes: the batch ends after the page in hand,
    // without the window waiting for it.
    void requestStop();

    // A line of the Status log.
    void addLog(const QString& text);
    // Where each batch appends its whole log, in the configuration folder.
    static QString logFilePath(const QString& configFolder);

signals:
    void titleChangeRequest(QString title);
    void browseRequested(QString path);
    // The after-run choices: close the window, empty the input list.
    void closeRequested();
    void clearInputsRequested();
    // Hot-folder files arrived while the batch ran.
    void hotFilesWaiting();

public slots:
    void onThreadStarted();
    void onThreadFinished();
    void onThreadLoad(int idx, QString filename);
    void onThreadLoaded(int idx, QString filename, PageReport page, int error);
    void onThreadSaved(int idx, QString filename, PageReport page, int error);
    void onThreadInfo(int idx, QString filename, QString text);
    void onThreadOverwrite(QString filename);
    void onThreadProgress(int perc, int nRemaining, int msRemaining);
    // The title says "[Finished]" until the user turns to another tab.
    void onTabIndexChanged(int index);

private:
    // Stop shown, Convert, Close and the preset controls out of reach, or back.
    void setBatchControls(bool running);
    // Asks whether to cancel the running batch; true on Yes.
    bool askToCancel();
    void watchLogScrolling();
    // Back to the current folder the Convert button found.
    void restoreCurrentFolder();
    // The plan check before anything is read: false, said to the user, when
    // the batch would write over one of its inputs or two results to one path.
    bool planAccepted(const ConvertParams& params);
    // The private results folder of a delivery mode; false when it cannot be made.
    bool prepareDeliveryFolder(int mode, ConvertParams* params);
    void resetCounters(int fileCount);
    void connectWorker(ConvertThread* worker);
    // Whether the worker can run on several cores; says so when it cannot.
    bool chooseConcurrent(ConvertThread* worker, const ConvertParams& params, const QStringList& files);
    void logSummary(ConvertThread* worker);
    // A failed page: the error count and its label.
    void countFailure();
    // A page begun (read, or settled before reading), with the pages its
    // input adds to the total.
    void countPageBegun(const QString& input, const PageReport& page);
    // The end of a batch: its lines are all in the file.
    void appendLogFile();
    // Takes the inputs the batch deleted (to the trash or for good) off the input list.
    void dropDeletedInputs();
    void writeLogLine(const QString& text);
    // Hands the results in deliveryFolder to the e-mail, zip or FTP step of
    // the Output tab; the folder the after-run actions show (zip only).
    QString deliverResults(ConvertThread* worker);

    ConvertWindow* window;
    Ui_DlgConvertClass* ui;
    AppSettings& settings;
    HotFolders* hotFolders;
    ConvertThread* convertThread = nullptr;
    // The running batch's private results folder in a delivery mode, with its '/'.
    QString deliveryFolder;
    // The running batch's lines and lists, as the headless batch makes them.
    BatchReport report{convertErrorText, fileSizeText};
    QDateTime batchStart;
    int errorCount = 0;
    int processedCount = 0;  // pages begun
    int totalCount = 0;      // pages to convert, as far as known
    QHash<QString, int> inputPages;  // input -> its pages counted in totalCount
    int concurrentIndex = 0;
    int heldBackCount = 0;  // hot-folder files read incomplete, to be tried again
    bool stopPressed = false;
    bool closeWhenFinished = false;  // the window was closed during the batch
    // The running batch's inputs when it deletes them: once gone, they leave the input list.
    QStringList deletedInputs;
    bool hotFolderBatch = false;
    // The current folder before a batch from the list, given back at its end.
    QString savedCurrentFolder;
    bool titleRestorePending = false;
    // The log file, open while a batch runs; lines added between batches
    // wait in unsavedLog (a hot-folder batch takes them along, the user's own
    // batch clears them with the screen).
    QFile logFile;
    bool logFileOpen = false;
    QStringList unsavedLog;
    // Whether the status log keeps its last line in view; the user's scrolling
    // away from the end turns it off, scrolling back to the end on again.
    bool logFollows = true;
    bool logAppending = false;
};
