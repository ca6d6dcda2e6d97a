#include "app/engine/commandlinebatch.h"

#include "app/core/settings/appsettings.h"

#include <QEventLoop>
#include <QHash>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "app/actions/catalogue.h"
#include "app/core/settings/appsettings.h"
#include "app/core/startup/commandline.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/outputguard.h"
#include "app/core/io/staging.h"
#include "app/core/startup/stopsignals.h"
#include "app/engine/clireport.h"
#include "app/engine/convertthread.h"
#include "app/platform/fileidentity.h"
#include "app/core/files/filesize.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptoptions.h"
#include "app/engine/outputname.h"
#include "app/metadata/templateexpand.h"
#include "lib/core/format_table.h"
#include "lib/core/threads.h"

namespace {

// The delivery a preset from the window names (e-mail, ZIP or FTP), empty
// for a folder preset. The headless batch writes only to folders.
QString namedDelivery(const ActionParams& output) {
    static const struct {
        const char* key;
        const char* what;
    } kinds[] = {{"email", "e-mail"}, {"archive", "ZIP archive"}, {"ftp", "FTP upload"}};
    for (const auto& kind : kinds)
        if (output.find(kind.key)) return QString::fromLatin1(kind.what);
    return QString();
}

ConvertParams paramsFromContent(const PresetContent& s) {
    ConvertParams p;
    // Entries switched off in the window stay in the script but do not run.
    for (const ActionInstance& action : s.actions)
        if (scriptActionChecked(action.params)) p.actions.append(action);
    p.formatOptions = defaultFormatOptions();
    applyPresetFormatSettings(s.formats, &p.formatOptions.write);
    applyScriptOutputRules(s.output, s.options, &p);
    return p;
}

}  // namespace

ConvertParams convertParamsFromScript(const QString& scriptPath, const QList<ProcessBase*>& catalogue) {
    return paramsFromContent(readPreset(scriptPath, catalogue));
}

namespace {

// The batch's parameters from the script and the inputs, with what is said
// about them before anything runs; false when nothing can run, which is said.
bool batchFromScript(const QString& scriptPath, const QStringList& files, const QList<ProcessBase*>& catalogue,
                     ConvertParams* params) {
    const PresetContent script = readPreset(scriptPath, catalogue);
    // A file that is no script, or one that asks for nothing, would convert
    // every input to JPEG beside itself: refused instead. So is a script that
    // would run with part of its chain or its output rules missing.
    if (!script.problems.isEmpty()) {
        std::fputs(presetRefusalText(scriptPath, script.problems).toLocal8Bit().constData(), stderr);
        return false;
    }
    for (const QString& note : script.notes) std::fprintf(stderr, "%s\n", note.toLocal8Bit().constData());
    *params = paramsFromContent(script);
    // A script says nothing of the trash; the settings do, as in the window.
    params->useRecycleBin = AppSettings::instance()->useRecycleBin;
    const QString delivery = namedDelivery(script.output);
    if (!delivery.isEmpty()) {
        // Without a folder the results would land beside the inputs, where a
        // same-format result could replace them.
        if (params->folder.isEmpty()) {
            std::fprintf(stderr,
                         "The script delivers by %s and names no output folder; the headless batch does not "
                         "deliver, it only writes to a folder: %s \n",
                         delivery.toLocal8Bit().constData(), scriptPath.toLocal8Bit().constData());
            return false;
        }
        std::fprintf(stderr, "The headless batch does not deliver (%s); the results are written to %s\n",
                     delivery.toLocal8Bit().constData(), params->folder.toLocal8Bit().constData());
    }
    // A bare name has no folder of its own: beside-the-input output would go
    // to the root of the file system. Inputs are taken from the working folder.
    params->files << inputsFromWorkingFolder(files);
    // A file named twice (or by two paths) is converted, and deleted, once.
    params->files = oneEntryPerFile(params->files);
    // The window runs the same check and shows the same words.
    const QString refusal = planRefusal(*params);
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        return false;
    }
    if (files.isEmpty()) std::fprintf(stderr, "The inputs name no files to convert.\n");
    // Said once for the batch, not once per file; the text stays in the names.
    for (const QString& name : unknownPlaceholders(params->fileNameTemplate))
        std::fprintf(stderr, "Unknown placeholder %s in the file name template: kept as text\n",
                     name.toLocal8Bit().constData());
    return true;
}

// How many inputs are converted at once: the window's core count where it
// asks for several cores, else every core the process may use. One keeps
// the inputs one after another; the report is the same either way.
int inputsAtOnce() {
    const int cores = libraryMaxThreads();
    const QSettings* store = AppSettings::exists() ? AppSettings::instance()->store() : nullptr;
    // Within the window's own range for the count: one to the cores there are.
    if (store && store->value(QStringLiteral("Convert/useCore"), false).toBool())
        return qBound(1, store->value(QStringLiteral("Convert/coreCount"), 1).toInt(),
                      qMax(cores, QThread::idealThreadCount()));
    return cores;
}

// The console report of the worker's signals. The handlers run on the
// worker's thread; the report belongs to it while the batch runs, and a stop
// at once takes it for good.
void connectReport(ConvertThread& worker, BatchReport& report, std::mutex& reportMutex) {
    QObject::connect(
        &worker, &ConvertThread::load, &worker,
        [&report, &reportMutex](int, const QString& path) {
            std::lock_guard<std::mutex> lock(reportMutex);
            printCliLines(report.loadLines(path));
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &ConvertThread::loaded, &worker,
        [&report, &reportMutex](int, const QString& path, const PageReport& page, int error) {
            std::lock_guard<std::mutex> lock(reportMutex);
            printCliLines(report.loadedLines(path, page, error));
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &ConvertThread::saved, &worker,
        [&report, &reportMutex](int index, const QString& path, const PageReport& page, int error) {
            // What the chain and the writer said comes with this page's
            // save: a failure's line names it (libpng's own words, say).
            std::lock_guard<std::mutex> lock(reportMutex);
            printCliLines(report.savedLines(index, path, page, error));
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &ConvertThread::info, &worker,
        [&report, &reportMutex](int, const QString& path, const QString& text) {
            std::lock_guard<std::mutex> lock(reportMutex);
            printCliLines(report.infoLines(path, text));
        },
        Qt::DirectConnection);
    // Answered from the loop's thread: the worker holds its answer mutex
    // while it asks.
    QObject::connect(
        &worker, &ConvertThread::overwriteQuestion, &worker,
        [&worker](const QString&) {
            QMetaObject::invokeMethod(&worker, [&worker] { worker.setOverwriteAnswer(AnswerNo); },
                                      Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

// A first stop signal stops after the page in hand; one that comes after that
// stop began ends the process at once. Signals read from the pipe together
// are one request. stopSignal receives the first.
std::unique_ptr<QSocketNotifier> watchStopSignals(ConvertThread& worker, BatchReport& report,
                                                  std::mutex& reportMutex, int& stopSignal) {
    if (stopSignalPipe() < 0) return nullptr;
    std::unique_ptr<QSocketNotifier> notifier(new QSocketNotifier(stopSignalPipe(), QSocketNotifier::Read));
    // The objects outlive the notifier; the handler holds them by address.
    ConvertThread* const running = &worker;
    BatchReport* const lines = &report;
    std::mutex* const linesMutex = &reportMutex;
    int* const first = &stopSignal;
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &worker, [=] {
        const int signal = takeStopSignals();
        if (signal == 0) return;
        if (*first == 0) {
            *first = signal;
            // A run still setting up has nothing in hand.
            const bool begun = running->requestStop();
            std::lock_guard<std::mutex> lock(*linesMutex);
            printCliLines({begun ? QStringLiteral("Stopping after the page in hand; a second signal ends at once.")
                                 : QString::fromLatin1(kStoppingBeforeTheFirstFile)});
            return;
        }
        // Asked again: the page in hand is dropped with its private files,
        // and the summary counts what is on disk, with the lines of every
        // result put there.
        abandonPartialOutputs();
        releaseCheckedFolders();
        running->releaseReports();
        linesMutex->lock();
        BatchTally now = running->tallyNow();
        // A page the worker read but had not yet counted has its line: the lines decide.
        now.pagesLoaded = lines->pagesRead;
        printCliLines(lines->summaryLines(now));
        std::fflush(stderr);
        ::_exit(128 + signal);
    });
    return notifier;
}

// A stop asked for before the batch's loop listens: the batch reaches
// nothing, and its summary says so. 0 when there was none.
int stoppedBeforeTheBatch(int inputs) {
    markStopSignalsHeard();
    const int early = earlyStopSignal();
    const int waiting = takeStopSignals();
    const int signal = early ? early : waiting;
    if (signal == 0) return 0;
    printCliLines({unreachedBatchSummary(inputs)});
    return 128 + signal;
}

}  // namespace

int runCommandLineBatch(const QString& scriptPath, const QStringList& files) {
    // Heard from the start of the run on (see listenForStopSignals).
    listenForStopSignals();
    setEarlyStopSummary(unreachedBatchSummary(int(files.size())).toLocal8Bit());
    QList<ProcessBase*> catalogue = createActionCatalogue();
    // The output folder the plan checks is kept for the saves.
    CheckedFolderKeeper keepCheckedFolders;
    ConvertParams params;
    if (!batchFromScript(scriptPath, files, catalogue, &params)) {
        qDeleteAll(catalogue);
        return CliUnusableInput;
    }
    // Nothing is loaded once a stop was asked for.
    if (const int stopped = stoppedBeforeTheBatch(int(files.size()))) {
        qDeleteAll(catalogue);
        return stopped;
    }
    metaTypeIdPageReport();
    BatchReport report(convertErrorText, fileSizeText);
    std::mutex reportMutex;
    int exitCode = CliAllConverted;
    {
        ConvertThread worker(params, nullptr);
        worker.setParallelInputs(inputsAtOnce());
        connectReport(worker, report, reportMutex);
        QEventLoop loop;
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
        // A file over the size limit fails its own write instead of ending the batch.
        std::signal(SIGXFSZ, SIG_IGN);
        int stopSignal = 0;
        const std::unique_ptr<QSocketNotifier> stopNotifier = watchStopSignals(worker, report, reportMutex, stopSignal);
        worker.start();
        loop.exec();
        worker.wait();

        const BatchTally tally = worker.tally();
        printCliLines(report.summaryLines(tally));
        // A signal heard only after the batch ended still stops nothing, but says so.
        if (stopSignal == 0) stopSignal = takeStopSignals();
        exitCode = stopSignal                                 ? 128 + stopSignal
                   : report.anyFailed() || tally.failed > 0 ? CliSomeFailed
                                                            : CliAllConverted;
    }
    qDeleteAll(catalogue);
    return exitCode;
}
