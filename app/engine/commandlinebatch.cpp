#include "app/engine/commandlinebatch.h"

#include <QEventLoop>
#include <QHash>
#include <QMetaObject>
#include <QMutex>

#include <cstdio>

#include "app/actions/catalogue.h"
#include "app/core/commandline.h"
#include "app/core/formatoptions.h"
#include "app/core/knownformats.h"
#include "app/engine/clireport.h"
#include "app/engine/convertthread.h"
#include "app/core/filesize.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptoptions.h"
#include "app/engine/outputname.h"
#include "app/metadata/templateexpand.h"
#include "lib/core/format_table.h"
#include "lib/core/messages.h"

namespace {
struct ScriptContent {
    QList<ActionInstance> actions;
    QList<FormatSettings> formats;
    ActionParams output, options;
    QStringList problems;  // each makes the script unusable
};

ScriptContent readScript(const QString& path, const QList<ProcessBase*>& catalogue) {
    ScriptContent s;
    QString name;
    s.actions = loadScriptFile(path, &name, catalogue, &s.formats, &s.output, &s.options, &s.problems);
    return s;
}

bool isDrivePath(const QString& folder) {
    return folder.size() >= 2 && folder.at(0).isLetter() && folder.at(0).unicode() < 128 &&
           folder.at(1) == QLatin1Char(':') &&
           (folder.size() == 2 || folder.at(2) == QLatin1Char('\\') || folder.at(2) == QLatin1Char('/'));
}

// What the output rules ask for that no run could honour.
void checkOutputRules(ScriptContent* s) {
    for (const FormatSettings& f : s->formats) {
        const QString problem = formatSettingsProblem(f.name, f.params);
        if (!problem.isEmpty()) s->problems << problem;
    }
    if (const QVariant* v = s->output.find("format")) {
        const QString name = v->toString().trimmed();
        if (!name.isEmpty()) {
            const int index = formatIndexByName(name.toLower().toLatin1().constData());
            if (index < 0)
                s->problems << QStringLiteral("unknown output format \"%1\"").arg(name);
            else if (!formatCanWrite(index))
                s->problems << QStringLiteral("output format \"%1\" cannot be written").arg(name);
        }
    }
    if (const QVariant* v = s->output.find("folder")) {
        if (isDrivePath(v->toString().trimmed()))
            s->problems << QStringLiteral("output folder \"%1\" is a Windows drive path").arg(v->toString());
    }
}

// What the image library says while the batch runs, kept until the page it
// belongs to is reported: a load failure's line then names the reader's reason.
class LibraryMessageCapture {
public:
    LibraryMessageCapture() { librarySetMessageSink(&LibraryMessageCapture::sink, this); }
    ~LibraryMessageCapture() { librarySetMessageSink(libraryDebugSink, nullptr); }
    QStringList take() {
        QMutexLocker lock(&mutex);
        QStringList taken;
        taken.swap(messages);
        return taken;
    }

private:
    static void sink(const char* text, void* user) {
        libraryDebugSink(text, nullptr);
        auto* self = static_cast<LibraryMessageCapture*>(user);
        const QString line = QString::fromUtf8(text).trimmed();
        QMutexLocker lock(&self->mutex);
        // A few distinct reasons are enough for one line.
        if (!line.isEmpty() && self->messages.size() < 4 && !self->messages.contains(line)) self->messages << line;
    }
    QMutex mutex;
    QStringList messages;
};

ConvertParams paramsFromContent(const ScriptContent& s) {
    ConvertParams p;
    // Entries switched off in the window stay in the script but do not run.
    for (const ActionInstance& action : s.actions)
        if (scriptActionChecked(action.params)) p.actions.append(action);
    p.formatOptions = defaultFormatOptions();
    applyScriptFormatSettings(s.formats, &p.formatOptions.write);
    applyScriptOutputRules(s.output, s.options, &p);
    // Presets written on Windows separate folders with '\\'.
    p.fileNameTemplate.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// Two inputs that would end in one output while originals are deleted lose
// the first one's result and both originals: refused before anything runs.
QString clashingInputs(const ConvertParams& p) {
    if (!p.deleteOriginal || p.files.size() < 2) return QString();
    const QString& t = p.fileNameTemplate;
    const bool fixedName = !t.isEmpty() && !t.contains(QLatin1Char('{')) && !t.contains(QLatin1Char('#')) &&
                           !t.contains(QLatin1Char('*'));
    const QString root = commonInputRoot(p.files, p.keepFolder, p.keepParentFolder);
    QHash<QString, QString> seen;
    for (const QString& file : p.files) {
        const PathParts parts = pathParts(file);
        const QString folder = outputFolderFor(parts.folder, p.folder, root);
        QString key;
        if (fixedName) key = folder + t;
        else if (t.isEmpty() && p.format != -1)
            key = folder + parts.baseName;
        else
            continue;
        const auto it = seen.constFind(key);
        if (it != seen.constEnd()) return *it + QStringLiteral(", ") + file;
        seen.insert(key, file);
    }
    return QString();
}
}  // namespace

ConvertParams convertParamsFromScript(const QString& scriptPath, const QList<ProcessBase*>& catalogue) {
    return paramsFromContent(readScript(scriptPath, catalogue));
}

int runCommandLineBatch(const QString& scriptPath, const QStringList& files) {
    QList<ProcessBase*> catalogue = createActionCatalogue();
    ScriptContent script = readScript(scriptPath, catalogue);
    checkOutputRules(&script);
    if (script.actions.isEmpty() && script.output.isEmpty() && script.problems.isEmpty())
        script.problems << QStringLiteral("it names no action and no output");
    // A file that is no script, or one that asks for nothing, would convert
    // every input to JPEG beside itself: refused instead. So is a script that
    // would run with part of its chain or its output rules missing.
    if (!script.problems.isEmpty()) {
        std::fprintf(stderr, "Script can't be used: %s \n", scriptPath.toLocal8Bit().constData());
        for (const QString& problem : script.problems) std::fprintf(stderr, "  %s\n", problem.toLocal8Bit().constData());
        qDeleteAll(catalogue);
        return CliUnusableInput;
    }
    ConvertParams params = paramsFromContent(script);
    params.files = files;
    const QString clash = clashingInputs(params);
    if (!clash.isEmpty()) {
        std::fprintf(stderr,
                     "These inputs would be written to the same output while the originals are deleted: %s\n",
                     clash.toLocal8Bit().constData());
        qDeleteAll(catalogue);
        return CliUnusableInput;
    }
    if (files.isEmpty()) std::fprintf(stderr, "The inputs name no files to convert.\n");
    // Said once for the batch, not once per file; the text stays in the names.
    for (const QString& name : unknownPlaceholders(params.fileNameTemplate))
        std::fprintf(stderr, "Unknown placeholder %s in the file name template: kept as text\n",
                     name.toLocal8Bit().constData());

    metaTypeIdMapInfo();
    CliBatchReport report(convertErrorText, fileSizeText);
    int exitCode = CliAllConverted;
    {
        LibraryMessageCapture libraryMessages;
        ConvertThread worker(params, nullptr);
        // The handlers run on the worker's thread; only it touches the report
        // until the loop below has ended.
        QObject::connect(&worker, &ConvertThread::load, &worker,
                         [&report](int, const QString& path) { printCliLines(report.loadLines(path)); },
                         Qt::DirectConnection);
        QObject::connect(
            &worker, &ConvertThread::loaded, &worker,
            [&report, &libraryMessages](int, const QString& path, const ConvertThread::MapInfo& map, int error) {
                printCliLines(report.loadedLines(path, map, error, libraryMessages.take()));
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ConvertThread::saved, &worker,
            [&report, &libraryMessages](int index, const QString& path, const ConvertThread::MapInfo& map, int error) {
                // What the chain and the writer said belongs to no load.
                libraryMessages.take();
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
