#include "app/engine/commandlinebatch.h"

#include <QEventLoop>
#include <QHash>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "app/actions/catalogue.h"
#include "app/core/commandline.h"
#include "app/core/formatoptions.h"
#include "app/engine/clireport.h"
#include "app/engine/convertthread.h"
#include "app/core/filesize.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptoptions.h"
#include "app/engine/outputname.h"
#include "app/metadata/templateexpand.h"
#include "lib/core/format_table.h"

namespace {
int g_stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_stopSignal = 0;

void onStopSignal(int signal) {
    const int savedErrno = errno;
    g_stopSignal = signal;
    const char byte = 1;
    if (g_stopPipe[1] >= 0) (void)!::write(g_stopPipe[1], &byte, 1);
    errno = savedErrno;
}

// While the batch runs, SIGINT and SIGTERM ask it to stop after the page in
// hand (the event loop hears of it through a pipe); a second one ends the
// process at once.
class StopSignals {
public:
    StopSignals() {
        g_stopSignal = 0;
        if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(SIGINT, &action, &oldInt);
        ::sigaction(SIGTERM, &action, &oldTerm);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        for (int& fd : g_stopPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    int readEnd() const { return g_stopPipe[0]; }
    // 130 or 143 after SIGINT or SIGTERM, else 0.
    static int exitStatus() { return g_stopSignal ? 128 + int(g_stopSignal) : 0; }

private:
    struct sigaction oldInt {}, oldTerm {};
};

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

int runCommandLineBatch(const QString& scriptPath, const QStringList& files) {
    QList<ProcessBase*> catalogue = createActionCatalogue();
    const PresetContent script = readPreset(scriptPath, catalogue);
    // A file that is no script, or one that asks for nothing, would convert
    // every input to JPEG beside itself: refused instead. So is a script that
    // would run with part of its chain or its output rules missing.
    if (!script.problems.isEmpty()) {
        std::fputs(presetRefusalText(scriptPath, script.problems).toLocal8Bit().constData(), stderr);
        qDeleteAll(catalogue);
        return CliUnusableInput;
    }
    for (const QString& note : script.notes) std::fprintf(stderr, "%s\n", note.toLocal8Bit().constData());
    ConvertParams params = paramsFromContent(script);
    const QString delivery = namedDelivery(script.output);
    if (!delivery.isEmpty()) {
        // Without a folder the results would land beside the inputs, where a
        // same-format result could replace them.
        if (params.folder.isEmpty()) {
            std::fprintf(stderr,
                         "The script delivers by %s and names no output folder; the headless batch does not "
                         "deliver, it only writes to a folder: %s \n",
                         delivery.toLocal8Bit().constData(), scriptPath.toLocal8Bit().constData());
            qDeleteAll(catalogue);
            return CliUnusableInput;
        }
        std::fprintf(stderr, "The headless batch does not deliver (%s); the results are written to %s\n",
                     delivery.toLocal8Bit().constData(), params.folder.toLocal8Bit().constData());
    }
    // A bare name has no folder of its own: beside-the-input output would go
    // to the root of the file system. Inputs are taken from the working folder.
    const QDir working = QDir::current();
    for (const QString& file : files) params.files << (QDir::isRelativePath(file) ? working.absoluteFilePath(file) : file);
    // The window runs the same check and shows the same words.
    const QString refusal = ConvertThread(params, nullptr).planRefusal();
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        qDeleteAll(catalogue);
        return CliUnusableInput;
    }
    if (files.isEmpty()) std::fprintf(stderr, "The inputs name no files to convert.\n");
    // Said once for the batch, not once per file; the text stays in the names.
    for (const QString& name : unknownPlaceholders(params.fileNameTemplate))
        std::fprintf(stderr, "Unknown placeholder %s in the file name template: kept as text\n",
                     name.toLocal8Bit().constData());

    metaTypeIdPageReport();
    CliBatchReport report(convertErrorText, fileSizeText);
    int exitCode = CliAllConverted;
    {
        ConvertThread worker(params, nullptr);
        // The handlers run on the worker's thread; only it touches the report
        // until the loop below has ended.
        QObject::connect(&worker, &ConvertThread::load, &worker,
                         [&report](int, const QString& path) { printCliLines(report.loadLines(path)); },
                         Qt::DirectConnection);
        QObject::connect(
            &worker, &ConvertThread::loaded, &worker,
            [&report](int, const QString& path, const PageReport& page, int error) {
                printCliLines(report.loadedLines(path, page, error));
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ConvertThread::saved, &worker,
            [&report](int index, const QString& path, const PageReport& page, int error) {
                // What the chain and the writer said comes with this page's
                // save: a failure's line names it (libpng's own words, say).
                printCliLines(report.savedLines(index, path, page, error));
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ConvertThread::info, &worker,
            [&report](int, const QString& path, const QString& text) { printCliLines(report.infoLines(path, text)); },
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
        QEventLoop loop;
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
        StopSignals stopSignals;
        // A file over the size limit fails its own write instead of ending the batch.
        std::signal(SIGXFSZ, SIG_IGN);
        std::unique_ptr<QSocketNotifier> stopNotifier;
        if (stopSignals.readEnd() >= 0) {
            stopNotifier.reset(new QSocketNotifier(stopSignals.readEnd(), QSocketNotifier::Read));
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &worker, [&worker, &stopNotifier] {
                stopNotifier->setEnabled(false);
                worker.requestStop();
            });
        }
        worker.start();
        loop.exec();
        worker.wait();

        const BatchTally tally = worker.tally();
        printCliLines(report.summaryLines(tally));
        const int stopStatus = StopSignals::exitStatus();
        exitCode = stopStatus                                 ? stopStatus
                   : report.anyFailed() || tally.failed > 0 ? CliSomeFailed
                                                            : CliAllConverted;
    }
    qDeleteAll(catalogue);
    return exitCode;
}
