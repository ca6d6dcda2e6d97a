#include "app/ui/mainwindow/batchrun.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>

#include "app/core/settings/appsettings.h"
#include "app/core/files/filecategory.h"
#include "app/core/files/filesize.h"
#include "app/core/settings/formatoptions.h"
#include "app/engine/batchtally.h"
#include "app/engine/clireport.h"
#include "app/engine/convertcodes.h"
#include "app/engine/hotfolders.h"
#include "app/engine/scriptoptions.h"
#include "lib/core/result.h"
#include "app/delivery/emailsettings.h"
#include "app/ui/delivery/batchdelivery.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/convertwindow.h"
#include "app/ui/mainwindow/dlgconvertmulti.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/dlgmessage.h"
#include "app/ui/window/modal.h"
#include "ui_dlgconvert.h"

namespace {

// Lines the Status log keeps; the log file keeps every line. A hot folder
// that runs for days must not grow the window without end.
constexpr int kStatusLogLines = 1000;

QString remainingText(int seconds) {
    if (seconds < 60) return ConvertWindow::tr("%n second(s) remaining", nullptr, seconds);
    if (seconds >= 3600)
        return ConvertWindow::tr("%n hour(s) and ", nullptr, seconds / 3600) +
               ConvertWindow::tr("%n minute(s) remaining", nullptr, (seconds % 3600) / 60);
    return ConvertWindow::tr("%n minute(s) remaining", nullptr, seconds / 60);
}

QString durationText(qint64 seconds) {
    const int s = int(qMax<qint64>(0, qMin<qint64>(seconds, INT_MAX)));
    if (s < 60) return ConvertWindow::tr("%n second(s)", nullptr, s);
    if (s >= 3600)
        return ConvertWindow::tr("%n hour(s) and ", nullptr, s / 3600) +
               ConvertWindow::tr("%n minute(s)", nullptr, (s % 3600) / 60);
    return ConvertWindow::tr("%n minute(s)", nullptr, s / 60);
}

// A read that failed the way a file cut short fails: rows missing, data
// ending early, or too few bytes to tell its format.
bool readLooksCut(const PageReport& report, int error) {
    return report.read || error == ConvertReadError || error == ConvertCorrupt || error == ConvertCodecError ||
           error == ConvertNotAnImage;
}

// The integer part of the change from a to b in percent.
int ratioPercent(qint64 a, qint64 b) { return a > 0 ? int((double(b) - double(a)) / double(a) * 100.0) : 0; }

}  // namespace

BatchRun::BatchRun(ConvertWindow* window, Ui_DlgConvertClass* ui, HotFolders* hotFolders, AppSettings& settings)
    : QObject(window), window(window), ui(ui), settings(settings), hotFolders(hotFolders) {
    ui->teLog->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->teLog->setMaximumBlockCount(kStatusLogLines);
    watchLogScrolling();
    // The Status tab's counters say nothing until a batch runs.
    for (QLabel* label : {ui->lFiles, ui->lEndTime, ui->lRemaining, ui->lError}) label->clear();
    ui->tabWidget->setTabEnabled(3, false);
    ui->pbStop->hide();
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &BatchRun::onTabIndexChanged);
}

BatchRun::~BatchRun() {
    if (convertThread) {
        // Stopping also releases a worker waiting for an overwrite answer.
        convertThread->stop();
        convertThread->wait();
        delete convertThread;
    }
}

bool BatchRun::isRunning() const { return ui->pbStop->isVisibleTo(window); }

QString BatchRun::logFilePath(const QString& configFolder) {
    return configFolder + QStringLiteral("batch_convert_log.txt");
}

bool BatchRun::askToCancel() {
    QMessageBox box(QMessageBox::Warning, ConvertWindow::tr("Cancel batch processing"),
                    ConvertWindow::tr("Do you want to cancel current batch processing?"), QMessageBox::Yes | QMessageBox::No,
                    window);
    return modalExec(&box) == QMessageBox::Yes;
}

bool BatchRun::confirmCancel() {
    if (!isRunning()) return false;
    if (askToCancel()) requestStop();
    return true;
}

bool BatchRun::confirmClose() {
    if (!isRunning()) return true;
    // Asked once: a second close while the batch stops waits for it too.
    if (closeWhenFinished || !askToCancel()) return false;
    closeWhenFinished = true;
    requestStop();
    return false;
}

void BatchRun::requestStop() {
    if (!convertThread || stopPressed || !isRunning()) return;
    stopPressed = true;
    ui->pbStop->setEnabled(false);
    addLog(ConvertWindow::tr("Stopping: the batch ends after the page in hand."));
    // The window keeps running; the worker's end arrives as its finished signal.
    convertThread->requestStop();
}

void BatchRun::setBatchControls(bool running) {
    ui->pbStop->setVisible(running);
    ui->pbStop->setEnabled(true);  // a stop request disabled it
    ui->pbConvert->setVisible(!running);
    ui->pbClose->setVisible(!running);
    for (QWidget* w : {static_cast<QWidget*>(ui->tbScriptLoad), static_cast<QWidget*>(ui->tbScriptSave),
                       static_cast<QWidget*>(ui->tbExport), static_cast<QWidget*>(ui->cbScript)})
        w->setEnabled(!running);
    // Removing needs a preset chosen in the list, as the list itself rules.
    ui->tbScriptDel->setEnabled(!running && ui->cbScript->currentIndex() >= 0);
}

void BatchRun::addLog(const QString& text) {
    // The editor follows the end only while its scroll bar sits there, which a
    // hidden tab's stale layout breaks: following is decided by the user's own
    // scrolling instead, and kept up when the range changes.
    logAppending = true;
    ui->teLog->appendPlainText(text);
    logAppending = false;
    writeLogLine(text);
    if (logFollows) {
        QScrollBar* bar = ui->teLog->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void BatchRun::watchLogScrolling() {
    QScrollBar* bar = ui->teLog->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!logAppending && ui->teLog->isVisible()) logFollows = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (logFollows) bar->setValue(maximum);
    });
}

void BatchRun::startFromList(const QStringList& files) {
    hotFolderBatch = false;
    savedCurrentFolder.clear();
    if (!files.isEmpty()) {
        savedCurrentFolder = QDir::currentPath();
        const QString& first = files.first();
        const QString folder = first.left(first.lastIndexOf(QLatin1Char('/')) + 1);
        if (!folder.isEmpty()) QDir::setCurrent(folder);
    }
    start(files);
    // A batch that did not start (refused, or a question answered no) leaves
    // the current folder as it found it: the inputs' folder may go away.
    if (!isRunning()) restoreCurrentFolder();
}

void BatchRun::restoreCurrentFolder() {
    if (savedCurrentFolder.isEmpty()) return;
    QDir::setCurrent(savedCurrentFolder);
    savedCurrentFolder.clear();
}

void BatchRun::startHotFolderBatch(const QStringList& files) {
    hotFolderBatch = true;
    start(files);
}

bool BatchRun::planAccepted(const ConvertParams& params) {
    // The headless batch runs the same check and prints the same words.
    const QString refusal = planRefusal(params);
    if (refusal.isEmpty()) return true;
    if (!deliveryFolder.isEmpty()) {
        QDir(deliveryFolder).removeRecursively();
        deliveryFolder.clear();
    }
    // Nobody may be at the window when the hot folders start a batch.
    if (hotFolderBatch) {
        addLog(refusal);
        return false;
    }
    QMessageBox box(QMessageBox::Warning, ConvertWindow::tr("Batch not started"), refusal, QMessageBox::Ok, window);
    modalExec(&box);
    return false;
}

bool BatchRun::prepareDeliveryFolder(int mode, ConvertParams* params) {
    // A private folder of its own: a guessable shared name could be
    // prepared by someone else, or collide with another batch.
    QTemporaryDir temp(QDir::tempPath() + QLatin1Char('/') + deliveryFolderPrefix(mode) +
                       QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral("_XXXXXX"));
    if (!temp.isValid()) {
        // An empty folder would put the results beside the inputs, replacing.
        QMessageBox box(QMessageBox::Warning, ConvertWindow::tr("Output folder"),
                        ConvertWindow::tr("The temporary folder for the results could not be created:\n%1")
                            .arg(temp.errorString()),
                        QMessageBox::Ok, window);
        modalExec(&box);
        return false;
    }
    temp.setAutoRemove(false);
    deliveryFolder = temp.path() + QLatin1Char('/');
    params->folder = deliveryFolder;
    params->overwrite = OverwriteReplace;
    // Originals go only once their results were delivered.
    params->holdOriginalsForDelivery = params->deleteOriginal;
    return true;
}

void BatchRun::resetCounters(int fileCount) {
    errorCount = 0;
    report = BatchReport(convertErrorText, fileSizeText);
    inputPages.clear();
    batchStart = QDateTime::currentDateTime();
    stopPressed = false;
    ui->lError->setText(QStringLiteral("0"));
    ui->lEndTime->clear();
    ui->lRemaining->clear();
    ui->lRemaining->show();
    processedCount = concurrentIndex = 0;
    heldBackCount = 0;
    totalCount = fileCount;
    // The line and the bar start from nothing at once: the worker may first
    // ask whether to overwrite, and the last batch's "6 of 6" would stand meanwhile.
    ui->lFiles->setText(ConvertWindow::tr("%1 of %2 files").arg(processedCount).arg(totalCount));
    ui->pbLog->setValue(0);
}

void BatchRun::connectWorker(ConvertThread* worker) {
    connect(ui->pbStop, &QPushButton::clicked, worker, [this] { requestStop(); });
    connect(worker, &ConvertThread::load, this, &BatchRun::onThreadLoad);
    connect(worker, &ConvertThread::loaded, this, &BatchRun::onThreadLoaded);
    connect(worker, &ConvertThread::saved, this, &BatchRun::onThreadSaved);
    connect(worker, &ConvertThread::info, this, &BatchRun::onThreadInfo);
    connect(worker, &ConvertThread::overwriteQuestion, this, &BatchRun::onThreadOverwrite);
    connect(worker, &QThread::finished, this, &BatchRun::onThreadFinished);
    connect(worker, &ConvertThread::concurrentFinished, this, &BatchRun::onThreadFinished);
    connect(worker, &ConvertThread::progress, this, &BatchRun::onThreadProgress);
}

bool BatchRun::chooseConcurrent(ConvertThread* worker, const ConvertParams& params, const QStringList& files) {
    if (!ui->cbCore->isChecked()) return false;
    bool concurrent = false;
    if (params.overwrite != OverwriteAsk && worker->prepareConcurrent()) {
        concurrent = true;
        for (const QString& file : files)
            if (isMultiPageDocument(file)) concurrent = false;
    }
    if (!concurrent) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("CPU Core"),
                        ConvertWindow::tr("The 'Use multiple CPU Cores' setting was disabled. This setting can't be "
                                       "combined with 'Ask' mode or multipage PDF files."),
                        QMessageBox::Ok, window);
        modalExec(&box);
    }
    return concurrent;
}

void BatchRun::start(const QStringList& files) {
    if (ui->cbOutput->currentIndex() == 0 && !ui->rbSrcFolder->isChecked()) {
        // A folder such as "~user/x" or "$UNSET/x" is refused, not made literally.
        QString problem;
        expandOutputFolder(ui->wDstFolder->folder(), &problem);
        if (!problem.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, ConvertWindow::tr("Output folder"),
                            ConvertWindow::tr("The output folder cannot be used: %1").arg(problem), QMessageBox::Ok,
                            window);
            modalExec(&box);
            return;
        }
    }
    if (ui->cbDelOrg->isChecked()) {
        // Where the originals go, as the settings have it.
        const QString question =
            settings.useRecycleBin
                ? ConvertWindow::tr("The 'Delete original' option is enabled: each original goes to the trash "
                                    "once its result is saved.\n\nDo you want to continue?")
                : ConvertWindow::tr("The 'Delete original' option is enabled: each original is deleted for good, "
                                    "not put in the trash, once its result is saved.\n\nDo you want to continue?");
        if (DlgMessage::askQuestion(window, QString(), question, DontAskDeleteOriginal, settings.showAgain) !=
            QMessageBox::Ok)
            return;
        const QString nameTemplate = ui->cbFilename->comboBox()->currentText();
        if (!nameTemplate.contains(QLatin1Char('#')) && !nameTemplate.contains(QLatin1Char('{'))) {
            QMessageBox box(
                QMessageBox::Warning, ConvertWindow::tr("Output filename"),
                ConvertWindow::tr("Output filename will be the same for all converted files. \n\nDo you want to continue?"),
                QMessageBox::Yes | QMessageBox::Cancel, window);
            if (modalExec(&box) != QMessageBox::Yes) return;
        }
    }
    ConvertParams params = window->outputParams(files);
    params.saveIncompleteReads = !hotFolderBatch;
    ui->pbLog->setRange(0, files.size());
    params.actions = ui->apActionList->activeActions();
    if (ui->cbCheckSize->isChecked() && !params.actions.isEmpty() &&
        DlgMessage::askQuestion(window, QString(),
                                ConvertWindow::tr("You have the option 'keep original file if result is larger' and some "
                                               "actions. \n\nDo you want to continue?"),
                                DontAskKeepLarger, settings.showAgain) != QMessageBox::Ok)
        return;

    const int mode = ui->cbOutput->currentIndex();
    deliveryFolder.clear();
    if (mode >= 1 && mode <= 3 && !prepareDeliveryFolder(mode, &params)) return;
    if (!planAccepted(params)) return;
    onThreadStarted();
    if (ui->cbMultipleRes->isChecked())
        params.multiResOutputs = parseMultiResOutputs(
            settings.store()->value(QStringLiteral("ConvertMulti/multiRes")).toByteArray());

    deletedInputs = params.deleteOriginal ? params.files : QStringList();
    QStringList resultFolders{params.folder};
    for (const MultiResOutput& extra : params.multiResOutputs) resultFolders << extra.folder;
    hotFolders->setOutputFolders(resultFolders);
    if (convertThread) {
        convertThread->wait();
        delete convertThread;
        convertThread = nullptr;
    }
    resetCounters(files.size());
    window->inputModel()->stopBackgroundWork(false);

    metaTypeIdPageReport();
    convertThread = new ConvertThread(params);
    ConvertThread* worker = convertThread;
    connectWorker(worker);
    const bool concurrent = chooseConcurrent(worker, params, files);
    addLog(ConvertWindow::tr("Started at: ") + QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
           QLatin1Char('\n'));
    if (concurrent)
        worker->runConcurrent(ui->hsCore->value());
    else
        worker->start(QThread::InheritPriority);
}

void BatchRun::onThreadStarted() {
    ui->lError->hide();
    ui->lError2->hide();
    for (int i = 0; i < 3; ++i) ui->tabWidget->setTabEnabled(i, false);
    ui->tabWidget->setTabEnabled(3, true);
    ui->tabWidget->setCurrentIndex(3);
    if (!hotFolderBatch) {
        ui->teLog->clear();
        unsavedLog.clear();
        logFollows = true;
    }
    // From here to the batch's end its lines go to the file as they come.
    logFileOpen = true;
    for (const QString& line : unsavedLog) writeLogLine(line);
    unsavedLog.clear();
    ui->lFiles->setText(ConvertWindow::tr("%1 of %2 files").arg(processedCount).arg(totalCount));
    setBatchControls(true);
}

void BatchRun::onThreadLoad(int, QString filename) {
    for (const QString& line : report.loadLines(filename)) addLog(line);
}

void BatchRun::countFailure() {
    ++errorCount;
    ui->lError->setText(QString::number(errorCount));
}

void BatchRun::countPageBegun(const QString& input, const PageReport& page) {
    ++processedCount;
    // The pages of an input the batch converts one by one count in the total.
    int& known = inputPages[input];
    const int pages = qMax(1, page.pagesConverted);
    if (known == 0) known = 1;
    if (pages > known) {
        totalCount += pages - known;
        known = pages;
    }
}

void BatchRun::onThreadLoaded(int idx, QString filename, PageReport page, int error) {
    debugPrintf("==> %d \n", idx);
    if (error != 0 && hotFolderBatch && readLooksCut(page, error) && hotFolders->holdIncomplete(filename)) {
        // Most likely still being written: no failure, it comes round again.
        addLog(shownPath(filename) + QStringLiteral(" : ") +
               ConvertWindow::tr("incomplete, perhaps still being written: tried again once it has settled"));
        ++heldBackCount;
    } else {
        // A file still being written when it was handed over is tried again
        // once it changed and settled.
        if (error != 0 && hotFolderBatch) hotFolders->noteFailed(filename);
        for (const QString& line : report.loadedLines(filename, page, error)) addLog(line);
        if (error != 0) {
            countFailure();
            ui->lError->show();
            ui->lError2->show();
        }
    }
    if (idx >= 0) {
        ui->pbLog->setValue(idx);
    } else {
        ui->pbLog->setValue(concurrentIndex++);
    }
    countPageBegun(filename, page);
}

void BatchRun::onThreadSaved(int idx, QString filename, PageReport page, int error) {
    // The lines are the headless batch's: a skip by the overwrite policy is
    // no failure, and a failure names the writer's own words.
    if (BatchReport::isFailure(error)) countFailure();
    if (error == 0 && (page.copied || page.sized))
        for (const QString& file : reportedFiles(filename, page)) hotFolders->ignoreOutput(file);
    // A page settled before it was read is done all the same.
    if (page.unread) countPageBegun(filename, page);
    for (const QString& line : report.savedLines(idx, filename, page, error)) addLog(line);
    ui->lFiles->setText(ConvertWindow::tr("%1 of %2 files").arg(processedCount).arg(totalCount));
    ui->pbLog->setValue(idx >= 0 ? idx + 1 : concurrentIndex + 1);
}

void BatchRun::onThreadInfo(int, QString filename, QString text) {
    for (const QString& line : report.infoLines(filename, text)) addLog(line);
}

void BatchRun::onThreadOverwrite(QString filename) {
    ConvertThread* worker = convertThread;
    if (!worker) return;
    // A batch being stopped gets no more questions.
    if (stopPressed) {
        worker->setOverwriteAnswer(AnswerCancel);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ConvertWindow::tr("Overwrite file"),
                    ConvertWindow::tr("Destination already has a file named: \n%1\n\nDo you want to overwrite it?")
                        .arg(filename),
                    QMessageBox::NoButton, window);
    QPushButton* all = box.addButton(ConvertWindow::tr("Yes to &all"), QMessageBox::ActionRole);
    QPushButton* yes = box.addButton(ConvertWindow::tr("&Yes"), QMessageBox::ActionRole);
    QPushButton* no = box.addButton(ConvertWindow::tr("&No"), QMessageBox::ActionRole);
    QPushButton* rename = box.addButton(ConvertWindow::tr("&Rename"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(ConvertWindow::tr("&Cancel"), QMessageBox::ActionRole);
    box.setDefaultButton(no);
    box.setEscapeButton(cancel);
    modalExec(&box);
    // The window may have started another batch while the box was open.
    if (worker != convertThread) return;
    QAbstractButton* clicked = box.clickedButton();
    int answer = AnswerNo;
    if (clicked == yes)
        answer = AnswerYes;
    else if (clicked == all)
        answer = AnswerYesToAll;
    else if (clicked == rename)
        answer = AnswerRename;
    else if (clicked == cancel)
        answer = AnswerCancel;
    worker->setOverwriteAnswer(answer);
}

void BatchRun::onThreadProgress(int perc, int nRemaining, int msRemaining) {
    ui->lEndTime->setText(
        QLocale().toString(QDateTime::currentDateTime().addMSecs(msRemaining).time(), QLocale::ShortFormat));
    const QString remaining = remainingText(qMax(0, msRemaining / 1000));
    emit titleChangeRequest(QStringLiteral("Brimsel - %1% - %2").arg(perc).arg(remaining));
    ui->lRemaining->setText(
        QCoreApplication::translate("Convert", "%1 file(s) - %2% - %3").arg(nRemaining).arg(100 - perc).arg(remaining));
}

void BatchRun::logSummary(ConvertThread* worker) {
    BatchTally tally = worker->tally();
    // Files held back to be tried again did not fail.
    tally.failed = qMax(0, tally.failed - heldBackCount);
    tally.heldBack = heldBackCount;
    // The headless batch's closing lines, then what the window adds to them.
    QStringList lines = report.summaryLines(tally);
    QString& summary = lines.last();
    if (report.inputBytes > 0) {
        summary += QStringLiteral("\n") + ConvertWindow::tr("Total input file size:") + QLatin1Char(' ') +
                   fileSizeText(report.inputBytes) + QStringLiteral("\n");
        summary += ConvertWindow::tr("Total output file size:") + QLatin1Char(' ') + fileSizeText(report.outputBytes) +
                   QStringLiteral("\n");
        summary += ConvertWindow::tr("File size ratio:") +
                   QStringLiteral(" %1%\n").arg(ratioPercent(report.inputBytes, report.outputBytes));
    }
    summary += QStringLiteral("\n") + ConvertWindow::tr("Total Duration:") + QLatin1Char(' ') +
               durationText(batchStart.secsTo(QDateTime::currentDateTime())) + QStringLiteral("\n");
    for (const QString& line : lines) addLog(line);
}

void BatchRun::writeLogLine(const QString& text) {
    if (!logFileOpen) {
        // Between batches: a hot-folder batch takes these lines along, the
        // user's own batch starts a new log.
        unsavedLog << text;
        if (unsavedLog.size() > kStatusLogLines) unsavedLog.removeFirst();
        return;
    }
    if (!logFile.isOpen()) {
        // The log names the user's files: it is created owner-only.
        ensurePrivateFile(logFilePath(settings.configFolder()));
        logFile.setFileName(logFilePath(settings.configFolder()));
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return;
    }
    logFile.write(text.toUtf8() + '\n');
}

void BatchRun::appendLogFile() {
    logFile.close();
    logFileOpen = false;
}

void BatchRun::onThreadFinished() {
    ConvertThread* worker = convertThread;
    if (!worker) return;
    // The worker has emitted its last report; let its thread end.
    worker->wait();
    ui->lRemaining->hide();
    // A stopped batch has no end to foresee.
    if (stopPressed || worker->tally().stopped) ui->lEndTime->clear();
    logSummary(worker);

    const QString firstOutput = worker->firstOutputFolder();
    QString openFolder;
    if (!firstOutput.isEmpty() && (ui->cbOpenExplorer->isChecked() || ui->cbOpenBrowser->isChecked()))
        openFolder = firstOutput;
    if (!deliveryFolder.isEmpty()) {
        openFolder = deliverResults(worker);
        deliveryFolder.clear();
    }

    dropDeletedInputs();
    for (int i = 0; i < 3; ++i) ui->tabWidget->setTabEnabled(i, true);
    setBatchControls(false);
    // A stopped batch shows how far it came.
    if (!worker->tally().stopped) {
        ui->pbLog->setRange(0, 100);
        ui->pbLog->setValue(100);
    }
    if (ui->cbBeep->isChecked()) QApplication::beep();
    if (!openFolder.isEmpty()) {
        if (ui->cbOpenExplorer->isChecked()) QDesktopServices::openUrl(QUrl::fromLocalFile(openFolder));
        if (ui->cbOpenBrowser->isChecked()) emit browseRequested(openFolder);
    }
    if (ui->cbClear->isChecked()) emit clearInputsRequested();
    emit titleChangeRequest(QStringLiteral("Brimsel - ") + ConvertWindow::tr("[Finished]"));
    titleRestorePending = true;
    hotFolderBatch = false;
    restoreCurrentFolder();
    addLog(ConvertWindow::tr("Finished at: ") + QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
           QStringLiteral("\n"));
    const bool close = ui->cbClose->isChecked() || closeWhenFinished;
    closeWhenFinished = false;

    // Files that settled in the hot folders meanwhile get their own batch now.
    if (!close && hotFolders->hasReadyFiles()) emit hotFilesWaiting();
    // The log is whole before the window may go.
    appendLogFile();
    if (close) emit closeRequested();
}

void BatchRun::dropDeletedInputs() {
    ItemModel* model = window->inputModel();
    for (const QString& input : deletedInputs) {
        const QFileInfo at(input);
        // Kept (a page not converted, a failure), or replaced by its result: it stays listed.
        if (at.exists() || at.isSymLink()) continue;
        model->removeItems({model->indexOfFile(input)});
    }
    deletedInputs.clear();
}

void BatchRun::onTabIndexChanged(int) {
    if (!titleRestorePending) return;
    titleRestorePending = false;
    emit titleChangeRequest(QStringLiteral("Brimsel"));
}

QString BatchRun::deliverResults(ConvertThread* worker) {
    // Decided by what the folder holds, not by the first single save: a
    // multipage batch writes its results without one.
    QStringList results;
    collectFolderFiles(results, deliveryFolder, true);
    if (results.isEmpty()) {
        QDir(deliveryFolder).removeRecursively();
        return QString();
    }
    BatchDelivery job;
    job.mode = ui->cbOutput->currentIndex();
    job.tempFolder = deliveryFolder;
    job.recipient = ui->cbRecipient->currentText();
    job.zipFile = ui->leZIPFile->text();
    job.ftpAccount = ui->cbFtp->currentText();
    job.originals = worker->originalsAwaitingDelivery();
    job.originalsRead = worker->originalsReadAwaitingDelivery();
    job.useRecycleBin = settings.useRecycleBin;
    const DeliveryOutcome outcome = deliverBatchOutput(window, settings, job, [this](const QString& line) { addLog(line); });
    return job.mode == 2 ? outcome.shownFolder : QString();
}
