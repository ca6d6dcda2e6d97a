// A batch started from the window: the checks before it, the worker's
// reports in the Status tab, the overwrite question, and the summary.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextStream>

#include <climits>
#include <cstdio>

#include "app/core/appsettings.h"
#include "app/core/filesize.h"
#include "app/core/formatoptions.h"
#include "app/engine/convertcodes.h"
#include "app/engine/hotfolders.h"
#include "app/ui/delivery/batchdelivery.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/dlgconvertmulti.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/dlgmessage.h"
#include "app/ui/window/modal.h"
#include "ui_dlgconvert.h"

namespace {

QString nativePath(const QString& path) { return QDir::toNativeSeparators(path); }

// Units are cut, not rounded: 59 gives seconds, 3599 gives 59 minutes, and 3725 gives 1 hour and 2
// minutes with the 5 seconds dropped. The hour text ends in a space because the minute text is
// joined straight to it.
QString remainingText(int seconds) {
    if (seconds < 60) return DlgConvert::tr("%n second(s) remaining", nullptr, seconds);
    if (seconds >= 3600)
        return DlgConvert::tr("%n hour(s) and ", nullptr, seconds / 3600) +
               DlgConvert::tr("%n minute(s) remaining", nullptr, (seconds % 3600) / 60);
    return DlgConvert::tr("%n minute(s) remaining", nullptr, seconds / 60);
}

QString durationText(qint64 seconds) {
    // tr() takes its count as an int, so a longer span is capped at INT_MAX. A negative span, as
    // when the clock was set back during the batch, becomes 0.
    const int s = int(qMax<qint64>(0, qMin<qint64>(seconds, INT_MAX)));
    if (s < 60) return DlgConvert::tr("%n second(s)", nullptr, s);
    if (s >= 3600)
        return DlgConvert::tr("%n hour(s) and ", nullptr, s / 3600) +
               DlgConvert::tr("%n minute(s)", nullptr, (s % 3600) / 60);
    return DlgConvert::tr("%n minute(s)", nullptr, s / 60);
}

// The integer part of the change from a to b in percent.
int ratioPercent(qint64 a, qint64 b) { return a > 0 ? int((double(b) - double(a)) / double(a) * 100.0) : 0; }

// Indexed by the row of cbOutput. Row 0 writes straight to a folder and uses no prefix;
// startConversion() checks for 1 to 3 before it reads here, so a new delivery mode needs both an
// entry and a wider check.
const char* const kModePrefixes[] = {"", "Tarvel_email_", "Tarvel_zip_", "Tarvel_convert_"};

}  // namespace

// The Stop button's own shown state is the record of a running batch; there is no separate flag.
// isVisibleTo() asks relative to the window, so the answer holds while the window itself is
// hidden.
bool DlgConvert::isBatchRunning() const { return ui->pbStop->isVisibleTo(const_cast<DlgConvert*>(this)); }

// The name is appended as it is, so configFolder() has to end with a separator.
QString DlgConvert::logFilePath() {
    return AppSettings::instance()->configFolder() + QStringLiteral("batch_convert_log.txt");
}

// Showing Stop is also what makes isBatchRunning() true, so this must be called in pairs:
// onThreadStarted() passes true and onThreadFinished() passes false.
void DlgConvert::setBatchControls(bool running) {
    ui->pbStop->setVisible(running);
    ui->pbConvert->setVisible(!running);
    ui->pbClose->setVisible(!running);
    // The casts give the braced list one element type, without which the loop does not compile.
    for (QWidget* w : {static_cast<QWidget*>(ui->tbScriptLoad), static_cast<QWidget*>(ui->tbScriptSave),
                       static_cast<QWidget*>(ui->tbScriptDel), static_cast<QWidget*>(ui->tbExport),
                       static_cast<QWidget*>(ui->cbScript)})
        w->setEnabled(!running);
}

void DlgConvert::addLog(const QString& text) {
    // The editor follows the end only while its scroll bar sits there, which a
    // hidden tab's stale layout breaks: following is decided by the user's own
    // scrolling instead, and kept up when the range changes.
    logAppending = true;
    // The flag is up only around the append: scroll bar moves caused by the new text must not pass
    // for the user's scrolling in watchLogScrolling().
    ui->teLog->appendPlainText(text);
    logAppending = false;
    if (logFollows) {
        QScrollBar* bar = ui->teLog->verticalScrollBar();
        // This runs with logAppending already down, but a move to the maximum can only confirm
        // logFollows.
        bar->setValue(bar->maximum());
    }
}

// Keeps logFollows in step with the user. With a maximum of 200, dragging to 150 stops the
// following, and going back to 200 resumes it.
void DlgConvert::watchLogScrolling() {
    QScrollBar* bar = ui->teLog->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // Moves made while the log is hidden come from layout, not from the user, and leave the
        // choice alone.
        if (!logAppending && ui->teLog->isVisible()) logFollows = value >= bar->maximum();
    });
    // The range can change without an append, for instance when the text is laid out again at
    // another width; the end is then sought once more.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (logFollows) bar->setValue(maximum);
    });
}

// Works in a fixed order: questions, parameters, delivery folder, window state, counters, worker.
// A return before onThreadStarted() leaves the batch controls as they were, so new checks that may
// refuse the batch belong above that call.
void DlgConvert::startConversion(const QStringList& files) {
    if (ui->cbDelOrg->isChecked()) {
        if (DlgMessage::askQuestion(this, QString(),
                                    tr("The 'Delete original' option is enabled\n\nDo you want to continue?"),
                                    DontAskDeleteOriginal) != QMessageBox::Ok)
            return;
        const QString nameTemplate = ui->cbFilename->comboBox()->currentText();
        // A template such as "scan" has neither sign and names all results alike, while "scan_#"
        // passes. The question comes only with deletion on, where results that replace each other
        // could leave no original to convert again.
        if (!nameTemplate.contains(QLatin1Char('#')) && !nameTemplate.contains(QLatin1Char('{'))) {
            QMessageBox box(QMessageBox::Warning, tr("Output filename"),
                            tr("Output filename will be the same for all converted files. \n\nDo you want to continue?"),
                            QMessageBox::Yes | QMessageBox::Cancel, this);
            if (modalExec(&box) != QMessageBox::Yes) return;
        }
    }
    ConvertParams params = outputParams(files);
    ui->pbLog->setRange(0, files.size());
    // outputParams() leaves the actions out; they are added here, and the check below needs them.
    params.actions = ui->apActionList->activeActions();
    // An original kept because the result came out larger carries none of the actions' changes, so
    // the combination is asked about. Without active actions there is nothing to lose and no
    // question.
    if (ui->cbCheckSize->isChecked() && !params.actions.isEmpty() &&
        DlgMessage::askQuestion(
            this, QString(),
            tr("You have the option 'keep original file if result is larger' and some actions. \n\nDo you want to continue?"),
            DontAskKeepLarger) != QMessageBox::Ok)
        return;

    const int mode = ui->cbOutput->currentIndex();
    // onThreadFinished() delivers when this is not empty, so a value left from an earlier batch
    // must not survive into a plain folder batch.
    deliveryFolder.clear();
    if (mode >= 1 && mode <= 3) {
        // A private folder of its own: a guessable shared name could be
        // prepared by someone else, or collide with another batch.
        QTemporaryDir temp(QDir::tempPath() + QLatin1Char('/') + QLatin1String(kModePrefixes[mode]) +
                           QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral("_XXXXXX"));
        if (!temp.isValid()) {
            // An empty folder would put the results beside the inputs, replacing.
            QMessageBox box(QMessageBox::Warning, tr("Output folder"),
                            tr("The temporary folder for the results could not be created:\n%1").arg(temp.errorString()),
                            QMessageBox::Ok, this);
            modalExec(&box);
            return;
        }
        // The QTemporaryDir object ends with this block, before the worker writes anything. With
        // automatic removal on, it would take the folder with it; the results have to stay until
        // onThreadFinished() delivers them.
        temp.setAutoRemove(false);
        deliveryFolder = temp.path() + QLatin1Char('/');
        params.folder = deliveryFolder;
        params.overwrite = OverwriteReplace;
        // Originals go only once their results were delivered.
        params.holdOriginalsForDelivery = params.deleteOriginal;
    }
    onThreadStarted();
    if (ui->cbMultipleRes->isChecked())
        params.multiResOutputs = parseMultiResOutputs(
            AppSettings::instance()->store()->value(QStringLiteral("ConvertMulti/multiRes")).toByteArray());

    // The watcher learns the main folder and the folder of each extra output before the worker
    // starts: two extra outputs make a list of three.
    QStringList resultFolders{params.folder};
    for (const MultiResOutput& extra : params.multiResOutputs) resultFolders << extra.folder;
    hotFolders->setOutputFolders(resultFolders);
    // A finished worker is kept until the next start. It must have ended before the delete, as Qt
    // aborts when a running QThread is destroyed; the delete also drops its connections, the Stop
    // button's among them.
    if (convertThread) {
        convertThread->wait();
        delete convertThread;
        convertThread = nullptr;
    }
    // The tallies restart before the new worker is connected, so its first report already counts
    // from zero.
    errorCount = 0;
    loadErrorFiles.clear();
    saveErrorFiles.clear();
    inputBytesTotal = outputBytesTotal = 0;
    batchStart = QDateTime::currentDateTime();
    stopPressed = false;
    ui->lError->setText(QStringLiteral("0"));
    ui->lEndTime->clear();
    ui->lRemaining->clear();
    ui->lRemaining->show();
    inputModel()->stopBackgroundWork(false);
    processedCount = concurrentIndex = 0;
    totalCount = files.size();

    // Qt can queue a signal between threads only when its argument types are registered, and
    // loaded and saved carry a MapInfo.
    metaTypeIdMapInfo();
    convertThread = new ConvertThread(params);
    ConvertThread* worker = convertThread;
    // The worker is the connection's context, so the link goes away with it and Stop does not
    // reach a deleted worker. stopPressed lets onThreadOverwrite() cancel without asking.
    connect(ui->pbStop, &QPushButton::clicked, worker, [this, worker] {
        stopPressed = true;
        worker->stop();
    });
    connect(worker, &ConvertThread::load, this, &DlgConvert::onThreadLoad);
    connect(worker, &ConvertThread::loaded, this, &DlgConvert::onThreadLoaded);
    connect(worker, &ConvertThread::saved, this, &DlgConvert::onThreadSaved);
    connect(worker, &ConvertThread::info, this, &DlgConvert::onThreadInfo);
    connect(worker, &ConvertThread::overwriteQuestion, this, &DlgConvert::onThreadOverwrite);
    // Both ways of running, start() and runConcurrent(), lead to the same closing slot.
    connect(worker, &QThread::finished, this, &DlgConvert::onThreadFinished);
    connect(worker, &ConvertThread::concurrentFinished, this, &DlgConvert::onThreadFinished);
    connect(worker, &ConvertThread::progress, this, &DlgConvert::onThreadProgress);

    bool concurrent = false;
    // The order matters: prepareConcurrent() is called only when several cores are wanted and the
    // overwrite policy is not to ask.
    if (ui->cbCore->isChecked() && params.overwrite != OverwriteAsk && worker->prepareConcurrent()) {
        concurrent = true;
        // One PDF is enough to put the whole batch on the single worker thread, whatever the other
        // files are; the ending is compared without regard to case.
        for (const QString& file : files)
            if (file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) concurrent = false;
    }
    // This only informs: after the box closes the batch goes on, one file after another.
    if (ui->cbCore->isChecked() && !concurrent) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("CPU Core"),
                        tr("The 'Use multiple CPU Cores' setting was disabled. This setting can't be combined with "
                           "'Ask' mode or multipage PDF files."),
                        QMessageBox::Ok, this);
        modalExec(&box);
    }
    addLog(tr("Started at: ") + QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
           QLatin1Char('\n'));
    if (concurrent)
        worker->runConcurrent(ui->hsCore->value());
    else
        worker->start(QThread::InheritPriority);
}

// Called directly by startConversion() before the new worker exists, not by a signal of the
// thread.
void DlgConvert::onThreadStarted() {
    ui->lError->hide();
    ui->lError2->hide();
    // The first three tabs stay locked until onThreadFinished(), and the window moves to the
    // fourth, where the log is.
    for (int i = 0; i < 3; ++i) ui->tabWidget->setTabEnabled(i, false);
    ui->tabWidget->setTabEnabled(3, true);
    ui->tabWidget->setCurrentIndex(3);
    // A hot folder batch continues the log already shown. When the log is cleared, logBlocksSaved
    // has to go back to 0 with it: it is a position in the document, and an old one would leave
    // the new log's first lines out of the file.
    if (!hotFolderBatch) {
        ui->teLog->clear();
        logBlocksSaved = 0;
        logFollows = true;
    }
    ui->lFiles->setText(tr("%1 of %2 files").arg(processedCount).arg(totalCount));
    setBatchControls(true);
}

void DlgConvert::onThreadLoad(int, QString filename) { addLog(nativePath(filename) + QStringLiteral(" : ") + tr("loading")); }

void DlgConvert::onThreadLoaded(int idx, QString filename, ConvertThread::MapInfo info, int error) {
    debugPrintf("==> %d \n", idx);
    // With the map emptied, a failed file is logged as 0x0x0 and without a page number, whatever
    // the worker had filled in.
    if (error != 0) info.clear();
    QString line = nativePath(filename);
    if (info.value("page", 0) > 0) line += QStringLiteral(" (%1)").arg(info.value("page"));
    line += QStringLiteral(" %1x%2x%3").arg(info.value("width", 0)).arg(info.value("height", 0)).arg(info.value("bpp", 0));
    line += QStringLiteral(" : ");
    if (error == 0) {
        line += tr("loaded");
    } else {
        line += convertErrorText(error);
        loadErrorFiles << filename;
        // Load and save errors share this count; only the two lists keep them apart for the
        // summary.
        ++errorCount;
        ui->lError->setText(QString::number(errorCount));
        ui->lError->show();
        ui->lError2->show();
    }
    addLog(line);
    // A negative index carries no position, so such reports are counted here in order of arrival.
    if (idx >= 0) {
        ui->pbLog->setValue(idx);
    } else {
        ui->pbLog->setValue(concurrentIndex++);
    }
    // Counts load reports, failed ones included; onThreadSaved() shows the number but does not
    // raise it.
    ++processedCount;
}

void DlgConvert::onThreadSaved(int idx, QString filename, ConvertThread::MapInfo info, int error) {
    // The outcomes are tried in order: error, copied, saved with sizes. A report that fits none
    // logs no result but still moves the progress.
    if (error != 0) {
        addLog(nativePath(filename) + QStringLiteral(" : ") + convertErrorText(error));
        saveErrorFiles << filename;
        ++errorCount;
        ui->lError->setText(QString::number(errorCount));
    } else if (info.contains("is_copied") && info.value("is_copied") == 1) {
        // The file goes to the watcher in both successful branches, and not after an error.
        hotFolders->ignoreOutput(filename);
        addLog(nativePath(filename) + QStringLiteral(" : ") + tr("copied"));
    } else if (info.contains("isize")) {
        const qint64 in = info.value("isize"), out = info.value("osize");
        hotFolders->ignoreOutput(filename);
        addLog(nativePath(filename) + QStringLiteral(" : ") + tr("saved"));
        // From 2000 to 500 bytes the ratio reads -75%; growth is positive.
        addLog(QStringLiteral("\t\t%1 -> %2 (%3%)").arg(fileSizeText(in), fileSizeText(out)).arg(ratioPercent(in, out)));
        // Only files reported with sizes enter the totals, so copied ones do not affect the ratio
        // in the summary.
        inputBytesTotal += in;
        outputBytesTotal += out;
    }
    ui->lFiles->setText(tr("%1 of %2 files").arg(processedCount).arg(totalCount));
    // An index is zero-based: file 0 puts the bar at 0 when loaded and at 1 when saved.
    ui->pbLog->setValue(idx >= 0 ? idx + 1 : concurrentIndex + 1);
    if (idx != -1) addLog(QString());
}

void DlgConvert::onThreadInfo(int, QString filename, QString text) {
    addLog(nativePath(filename) + QLatin1Char('\n') + text + QLatin1Char('\n'));
}

void DlgConvert::onThreadOverwrite(QString filename) {
    // The pointer is kept to be compared after the box closes. The box runs its own event loop, in
    // which convertThread can be replaced and this worker deleted.
    ConvertThread* worker = convertThread;
    if (!worker) return;
    // A batch being stopped gets no more questions.
    if (stopPressed) {
        worker->setOverwriteAnswer(AnswerCancel);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Overwrite file"),
                    tr("Destination already has a file named: \n%1\n\nDo you want to overwrite it?").arg(filename),
                    QMessageBox::NoButton, this);
    QPushButton* all = box.addButton(tr("Yes to &all"), QMessageBox::ActionRole);
    QPushButton* yes = box.addButton(tr("&Yes"), QMessageBox::ActionRole);
    QPushButton* no = box.addButton(tr("&No"), QMessageBox::ActionRole);
    QPushButton* rename = box.addButton(tr("&Rename"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(tr("&Cancel"), QMessageBox::ActionRole);
    // Enter keeps the existing file, and Escape cancels.
    box.setDefaultButton(no);
    box.setEscapeButton(cancel);
    modalExec(&box);
    // The window may have started another batch while the box was open.
    if (worker != convertThread) return;
    QAbstractButton* clicked = box.clickedButton();
    // Whatever is not matched below, a box closed without a clicked button included, counts as No,
    // so nothing is overwritten by default.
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

void DlgConvert::onThreadProgress(int perc, int nRemaining, int msRemaining) {
    ui->lEndTime->setText(
        QLocale().toString(QDateTime::currentDateTime().addMSecs(msRemaining).time(), QLocale::ShortFormat));
    // Whole seconds, cut and not below zero: 59999 ms reads as 59 seconds.
    const QString remaining = remainingText(qMax(0, msRemaining / 1000));
    emit titleChangeRequest(QStringLiteral("Brimsel - %1% - %2").arg(perc).arg(remaining));
    // The title shows the share done and this label the share left: at 30, the title says 30% and
    // the label 70%.
    ui->lRemaining->setText(
        QCoreApplication::translate("Convert", "%1 file(s) - %2% - %3").arg(nRemaining).arg(100 - perc).arg(remaining));
}

// Closes the batch in order: summary, delivery, controls, follow-up options, log file. The file
// comes last so that it holds all the lines logged before it.
void DlgConvert::onThreadFinished() {
    ConvertThread* worker = convertThread;
    if (!worker) return;
    // The worker has emitted its last report; let its thread end.
    worker->wait();
    ui->lRemaining->hide();
    // Read after wait(), when the thread can no longer change them.
    const int loaded = worker->loadedCount, written = worker->writtenCount, overwritten = worker->overwrittenCount,
              skipped = worker->skippedCount;
    const QString rule(92, QLatin1Char('-'));
    const auto errorBlock = [&](const QString& heading, const QStringList& list) {
        QString text = QStringLiteral("\n") + rule + QStringLiteral("\n") + heading + QStringLiteral("\n");
        for (const QString& f : list) text += f + QStringLiteral("\n");
        addLog(text);
    };
    if (!loadErrorFiles.isEmpty()) errorBlock(tr("Loading error(s):"), loadErrorFiles);
    if (!saveErrorFiles.isEmpty()) errorBlock(tr("Saving error(s):"), saveErrorFiles);
    if (!loadErrorFiles.isEmpty() || !saveErrorFiles.isEmpty()) addLog(rule + QStringLiteral("\n"));

    QString summary = QStringLiteral("\n");
    summary += tr("Input files:") + QStringLiteral(" %1\n").arg(totalCount);
    summary += tr("Extracted pages:") + QStringLiteral(" %1\n").arg(loaded);
    // The written count includes overwritten and skipped files: 10 written, 3 overwritten and 2
    // skipped leave 5 new ones.
    if (written - overwritten - skipped > 0)
        summary += tr("New files:") + QStringLiteral(" %1\n").arg(written - overwritten - skipped);
    if (overwritten != 0) summary += tr("Overwritten:") + QStringLiteral(" %1\n").arg(overwritten);
    if (skipped != 0) summary += tr("Skipped:") + QStringLiteral(" %1\n").arg(skipped);
    if (inputBytesTotal > 0) {
        summary += QStringLiteral("\n") + tr("Total input file size:") + QLatin1Char(' ') + fileSizeText(inputBytesTotal) +
                   QStringLiteral("\n");
        summary += tr("Total output file size:") + QLatin1Char(' ') + fileSizeText(outputBytesTotal) +
                   QStringLiteral("\n");
        summary += tr("File size ratio:") + QStringLiteral(" %1%\n").arg(ratioPercent(inputBytesTotal, outputBytesTotal));
    }
    summary += QStringLiteral("\n") + tr("Total Duration:") + QLatin1Char(' ') +
               durationText(batchStart.secsTo(QDateTime::currentDateTime())) + QStringLiteral("\n");
    addLog(summary);

    const QString firstOutput = worker->firstOutputFolder();
    QString openFolder;
    if (!firstOutput.isEmpty() && (ui->cbOpenExplorer->isChecked() || ui->cbOpenBrowser->isChecked()))
        openFolder = firstOutput;
    if (!deliveryFolder.isEmpty()) {
        // The delivery's answer replaces the folder chosen above, since the results were written
        // to a temporary place. It runs before the controls are released, so the window still
        // counts as running a batch meanwhile.
        openFolder = deliverResults(worker);
        deliveryFolder.clear();
    }

    for (int i = 0; i < 3; ++i) ui->tabWidget->setTabEnabled(i, true);
    setBatchControls(false);
    ui->pbLog->setRange(0, 100);
    ui->pbLog->setValue(100);
    if (ui->cbBeep->isChecked()) QApplication::beep();
    if (!openFolder.isEmpty()) {
        if (ui->cbOpenExplorer->isChecked()) QDesktopServices::openUrl(QUrl::fromLocalFile(openFolder));
        if (ui->cbOpenBrowser->isChecked()) emit browseRequested(openFolder);
    }
    if (ui->cbClear->isChecked()) onRemoveAll();
    emit titleChangeRequest(QStringLiteral("Brimsel - ") + tr("[Finished]"));
    titleRestorePending = true;
    // Cleared for the next start: a batch the user starts then begins with an empty log.
    hotFolderBatch = false;
    // A working folder saved for this batch is put back once; clearing the text keeps a later
    // batch from restoring it again.
    if (!savedCurrentFolder.isEmpty()) {
        QDir::setCurrent(savedCurrentFolder);
        savedCurrentFolder.clear();
    }
    addLog(tr("Finished at: ") + QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
           QStringLiteral("\n"));
    if (ui->cbClose->isChecked()) emit rejected();

    // Files that settled in the hot folders meanwhile get their own batch now.
    if (hotFolders->hasReadyFiles())
        QMetaObject::invokeMethod(this, "onHotFoldersRequested", Qt::QueuedConnection);

    QFile log(logFilePath());
    // If the file cannot be opened, logBlocksSaved stays as it is, and a following batch that
    // keeps the log tries the same lines again.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        QTextStream out(&log);
        out.setCodec("UTF-8");
        const QTextDocument* doc = ui->teLog->document();
        // Only blocks not yet saved are appended. After 120 blocks, a hot folder batch that
        // continues the log starts at number 120, so earlier lines are not written twice.
        for (QTextBlock b = doc->findBlockByNumber(logBlocksSaved); b.isValid(); b = b.next()) out << b.text() << "\n";
        logBlocksSaved = doc->blockCount();
    }
}
