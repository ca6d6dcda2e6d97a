#include "app/engine/commandlinebatch.h"

#include <QEventLoop>
#include <QMetaObject>

#include <cstdio>

#include "app/actions/catalogue.h"
#include "app/core/commandline.h"
#include "app/core/formatoptions.h"
#include "app/engine/clireport.h"
#include "app/engine/convertthread.h"
#include "app/core/filesize.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptoptions.h"

namespace {
struct ScriptContent {
    QList<ActionInstance> actions;
    QList<FormatSettings> formats;
    ActionParams output, options;
};

ScriptContent readScript(const QString& path, const QList<ProcessBase*>& catalogue) {
    ScriptContent s;
    QString name;
    s.actions = loadScriptFile(path, &name, catalogue, &s.formats, &s.output, &s.options);
    return s;
}

ConvertParams paramsFromContent(const ScriptContent& s) {
    ConvertParams p;
    p.actions = s.actions;
    p.formatOptions = defaultFormatOptions();
    applyScriptFormatSettings(s.formats, &p.formatOptions.write);
    applyScriptOutputRules(s.output, s.options, &p);
    return p;
}
}  // namespace

ConvertParams convertParamsFromScript(const QString& scriptPath, const QList<ProcessBase*>& catalogue) {
    return paramsFromContent(readScript(scriptPath, catalogue));
}

int runCommandLineBatch(const QString& scriptPath, const QStringList& files) {
    QList<ProcessBase*> catalogue = createActionCatalogue();
    const ScriptContent script = readScript(scriptPath, catalogue);
    // A file that is no script, or one that asks for nothing, would convert
    // every input to JPEG beside itself: refused instead.
    if (script.actions.isEmpty() && script.output.isEmpty()) {
        std::fprintf(stderr, "Script can't be used: %s \n", scriptPath.toLocal8Bit().constData());
        qDeleteAll(catalogue);
        return CliUnusableInput;
    }
    ConvertParams params = paramsFromContent(script);
    params.files = files;

    metaTypeIdMapInfo();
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
            [&report](int, const QString& path, const ConvertThread::MapInfo& map, int error) {
                printCliLines(report.loadedLines(path, map, error));
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ConvertThread::saved, &worker,
            [&report](int index, const QString& path, const ConvertThread::MapInfo& map, int error) {
                printCliLines(report.savedLines(index, path, map, error));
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
        worker.start();
        loop.exec();
        worker.wait();

        CliSummaryCounts counts;
        counts.inputs = params.files.size();
        counts.loaded = worker.loadedCount;
        counts.written = worker.writtenCount;
        counts.overwritten = worker.overwrittenCount;
        counts.skipped = worker.skippedCount;
        printCliLines(report.summaryLines(counts));
        exitCode = report.anyFailed() ? CliSomeFailed : CliAllConverted;
    }
    qDeleteAll(catalogue);
    return exitCode;
}
