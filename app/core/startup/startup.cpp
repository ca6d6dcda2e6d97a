#include "app/core/startup/startup.h"

#include "app/core/settings/appsettings.h"
#include "app/core/drawing/drawingservices.h"
#include "app/core/startup/commandline.h"
#include "app/core/files/filecategory.h"
#include "app/core/settings/firstrun.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"
#include "app/core/io/loadrequest.h"
#include "app/core/io/staging.h"
#include "app/core/startup/stopsignals.h"
#include "app/platform/debuglog.h"
#include "app/platform/filenames.h"
#include "app/platform/folders.h"
#include "app/xmp/xmpdocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void installTranslators(const QString& language) {
    const QString folder = appFolders().applicationFolder + QStringLiteral("/language");
    auto* ours = new QTranslator(QCoreApplication::instance());
    if (!ours->load(QStringLiteral("tarvel_%1.qm").arg(language), folder)) {
        delete ours;  // the interface stays in English
        return;
    }
    QCoreApplication::installTranslator(ours);
    auto* qt = new QTranslator(QCoreApplication::instance());
    // Qt's own texts: ours beside the program, else Debian's (qttranslations5-l10n).
    if (!qt->load(QStringLiteral("qt_%1.qm").arg(language), folder))
        qt->load(QStringLiteral("qt_%1.qm").arg(language), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(qt);
}

// The headless batch's standard error holds its report and nothing else:
// what Qt itself says (a missing XDG_RUNTIME_DIR, a platform plug-in's
// limits) is diagnostic text, shown only with the debug switch on.
void headlessQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
    debugLine(message);
}

// "-cli" never needs a display, also when its arguments are incomplete and
// only a usage message follows.
bool isHeadlessRun(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "-cli") == 0; }

}  // namespace

bool scriptMayDrawText(const char* path) {
    // Larger than any script the batch takes: it is refused later anyway.
    constexpr off_t kLargest = off_t(64) << 20;
    // Never opens nor waits on a pipe or a device named as the script: the
    // batch refuses those, and they may hold anything.
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    QByteArray bytes;
    bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargest;
    if (whole) {
        bytes.resize(int(st.st_size));
        for (qsizetype done = 0; whole && done < bytes.size();) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            whole = n > 0;
            done += n > 0 ? n : 0;
        }
    }
    ::close(fd);
    if (!whole) return true;
    // The Text action is named by an element of its own in a script and by
    // the command "text" in the plain-text form, in any letter case; a
    // drawing an action reads (a watermark, a mask) by its name.
    const QByteArray lower = bytes.toLower();
    return lower.contains("text") || lower.contains("svg");
}

bool headlessBatchMayDrawText(int argc, char** argv) {
    if (argc < 3 || scriptMayDrawText(argv[2])) return true;
    QStringList arguments;
    for (int i = 3; i < argc && argv[i]; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // Files named one by one and the names in a folder are known before the
    // batch runs; a list file or a missing path may hold drawings.
    const QStringList drawings = QString::fromLatin1(kQtDrawingExtensions).split(QLatin1Char(' '));
    const auto isDrawing = [&drawings](const QString& name) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        return dot >= 0 && drawings.contains(name.mid(dot + 1).toLower());
    };
    for (const QString& input : withoutStartupOptions(arguments)) {
        struct stat st;
        const QByteArray bytes = input.toLocal8Bit();
        if (input.startsWith(QLatin1Char('@')) || ::stat(bytes.constData(), &st) != 0) return true;
        if (S_ISDIR(st.st_mode)) {
            // A folder stands for the pictures directly in it: any entry
            // named as a drawing, whatever it is, may be one.
            QDirIterator entries(input, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            while (entries.hasNext())
                if (isDrawing(entries.next())) return true;
            continue;
        }
        if (!S_ISREG(st.st_mode) || isDrawing(input)) return true;
    }
    return false;
}

bool configureHighDpi(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-noDpiScaling") == 0) return false;
    return true;
}

void applyHighDpiSettings() {
    if (const DrawingServices* drawing = drawingServices()) drawing->prepareWindowApplication(true);
}

QString languageCodeOf(const QString& text) {
    const QString code = text.trimmed();
    const int territory = code.indexOf(QLatin1Char('_'));
    if (territory < 0) return code.toLower();
    return code.left(territory).toLower() + code.mid(territory).toUpper();
}

QString chooseInterfaceLanguage(const QString& stored, const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("-en"), Qt::CaseInsensitive)) return QStringLiteral("en");
    if (stored.trimmed().isEmpty()) return QLocale::system().name();
    return languageCodeOf(stored);
}

void registerSearchPaths() {
    QDir::setSearchPaths(QStringLiteral("THUMB"),
                         {appFolders().applicationFolder + QStringLiteral("/AddOn/Thumbs")});
    QDir::setSearchPaths(QStringLiteral("ICONS"), {QStringLiteral(":/tarvel/Resources/")});
}

void loadAllSettings(const StartupHooks& hooks) {
    AppSettings* settings = AppSettings::instance();
    QSettings& store = *settings->store();

    settings->load(store);
    setDebugLevel(settings->debug);
    initImageLibrary(settings->pluginFolder(), settings->allFormats);

    const QString language = chooseInterfaceLanguage(
        store.value(QStringLiteral("Start/language"), QString()).toString(), QCoreApplication::arguments());
    if (language != QLatin1String("en")) installTranslators(language);

    // Stamps the running version at once; the record keeps the version read
    // above, so later version tests see the program that last wrote the store.
    settings->save(store);

    // Both roads load images, and so both follow the sidecar keys.
    loadSidecarSettings(store);
    if (hooks.loadListSettings) hooks.loadListSettings(store, *settings);
    if (hooks.loadTheme) hooks.loadTheme(store);
    // First use of the table: the library's registry exists by now.
    loadFileCategories(store);

    registerSearchPaths();

    FormatOptions& options = defaultFormatOptions();
    options.read.load(QStringLiteral("Load"), store);
    options.write.load(QStringLiteral("Save"), store);
    // Written back at once, as the general settings are: a settings file a
    // run begins (-ini, a first start, a headless batch) holds the format
    // options too, for the user to edit.
    options.read.save(QStringLiteral("Load"), store);
    options.write.save(QStringLiteral("Save"), store);
    // The read side estimates the source quality only when the write side asks for it.
    options.read.useOriginalJPEGQuality = options.write.useOriginalJPEGQuality;
    options.read.monitorProfilePath = settings->monitorProfilePath;
    // The XMP toolkit starts with the first packet read or written.
}

void saveAllSettings() {
    xmpTerminate();
    AppSettings* settings = AppSettings::instance();
    FormatOptions& options = defaultFormatOptions();
    options.read.save(QStringLiteral("Load"), *settings->store());
    options.write.save(QStringLiteral("Save"), *settings->store());
    settings->save(*settings->store());
    AppSettings::destroyInstance();
    exitImageLibrary();
    destroyDefaultFormatOptions();
    destroyFileCategories();
}

void prepareStartupStopSummary(const StartupHooks& parts, int inputs) {
    if (parts.unreachedBatchSummary) setEarlyStopSummary(parts.unreachedBatchSummary(inputs).toLocal8Bit());
}

int runHeadlessBatch(const StartupHooks& hooks, const QString& script, const QStringList& files) {
    if (!hooks.runCommandLineBatch) {
        std::fprintf(stderr, "Batch conversion is not available in this build; %d file(s) not converted.\n",
                     int(files.size()));
        return CliSomeFailed;
    }
    return hooks.runCommandLineBatch(script, files);
}

int runApplication(int argc, char** argv, const StartupHooks& hooks) {
    const bool headless = isHeadlessRun(argc, argv);
    // A stop during start-up is the batch's stop too: it ends with a summary,
    // so it is heard before anything else is done.
    if (headless) listenForStopSignals();
    // Before any thread starts.
    noteProcessUmask();
    // The arguments are read as the file names they are from the first.
    installByteKeepingFileNames();
    // Answered before any display, settings or library is touched.
    QStringList early;
    for (int i = 1; i < argc && argv[i]; ++i) early << QString::fromLocal8Bit(argv[i]);
    // Until the inputs are known, those named (a list file names none yet).
    if (headless && early.size() >= 3 && !early.at(2).startsWith(QLatin1Char('@')))
        prepareStartupStopSummary(hooks, int(withoutStartupOptions(early.mid(2)).size()));
    else if (headless)
        prepareStartupStopSummary(hooks, 0);
    if (printInformationOption(early)) return 0;
    // Qt would take a misspelt "-cli" for a window and abort without a display.
    if (refuseUnknownOption(early)) return CliUnusableInput;
    // A window needs Qt's GUI module in any case.
    const DrawingServices* windowDrawing = headless ? nullptr : drawingServices();
    if (windowDrawing) windowDrawing->prepareWindowApplication(configureHighDpi(argc, argv));

    QCoreApplication::setOrganizationName(QStringLiteral("Tarvel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarvel.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Brimsel"));

    // The headless batch never needs a display.
    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        qInstallMessageHandler(headlessQtMessage);
        // The batch's local event loops need no more than Qt's own Unix
        // dispatcher; glib's would be mapped and set up for nothing.
        qputenv("QT_NO_GLIB", "1");
        // The Text action and drawings (whose text Qt's SVG renderer draws)
        // need Qt's font database, which only a GUI application has; the
        // offscreen platform provides it without a display. A batch without
        // either does without both, and without Qt's GUI module: setting it
        // and the platform up is a good part of a short batch's time. Without
        // the drawing module the batch still runs; what it would draw fails
        // file by file, saying why.
        const DrawingServices* drawing = headlessBatchMayDrawText(argc, argv) ? drawingServices() : nullptr;
        if (drawing) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app.reset(drawing->createGuiApplication(argc, argv));
        } else {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
    }
    else if (hooks.createWindowApplication)
        app = hooks.createWindowApplication(argc, argv);
    else if (windowDrawing) app.reset(windowDrawing->createGuiApplication(argc, argv));
    else app = std::make_unique<QCoreApplication>(argc, argv);
    // Before the arguments and the environment are read as text.
    installByteKeepingFileNames();
    // The window's dialogs keep their own native stores: it points them at once.
    if (headless) setAppFoldersForLater(appFoldersFromEnvironment());
    else setAppFolders(appFoldersFromEnvironment());

    const QStringList fullArguments = QCoreApplication::arguments();
    // A wizard left with Cancel or Escape writes nothing of its own page; the
    // run goes on with the store a start without settings chooses, and the
    // exit saves what the window was given there, as after any other start.
    if (!headless && !isSetupDone(fullArguments) && hooks.runFirstRunWizard) hooks.runFirstRunWizard();
    AppSettings::instance();

    QStringList arguments = fullArguments;
    if (!arguments.isEmpty()) arguments.removeFirst();
    int exitCode = 0;
    if (parseCommandLine(arguments, hooks, &exitCode)) {
        // A batch without a window ends with the process. Qt's offscreen
        // platform sets the system's font configuration up when it closes,
        // only to take it down again: a good part of a short batch's time.
        if (headless) app.release();
        return exitCode;
    }

    loadAllSettings(hooks);

    std::unique_ptr<QObject> window;
    if (hooks.runWindow)
        window = hooks.runWindow(arguments);
    else
        std::fprintf(stderr, "Brimsel: the main window is not available in this build.\n");
    saveAllSettings();
    window.reset();
    return 0;
}

bool parseCommandLine(const QStringList& arguments, const StartupHooks& parts, int* exitCode) {
    *exitCode = CliAllConverted;
    if (arguments.isEmpty() || arguments.first() != QLatin1String("-cli")) return false;
    debugPrintf("%d\n", int(arguments.size()));
    const auto usage = [exitCode] {
        std::fputs(commandLineUsage().toLocal8Bit().constData(), stderr);
        *exitCode = CliUnusableInput;
        return true;
    };
    if (arguments.size() < 3) return usage();

    // Standard input, output and error already reach the invoking terminal.

    const QString script = arguments.at(1);
    if (!QFileInfo::exists(script)) {
        std::fprintf(stderr, "Script can't be loaded: %s: %s\n", script.toLocal8Bit().constData(), std::strerror(ENOENT));
        *exitCode = CliUnusableInput;
        return true;
    }

    QStringList files;
    const QString third = arguments.at(2);
    if (third.startsWith(QLatin1Char('@'))) {
        QString listPath = QDir::fromNativeSeparators(third.mid(1));
        if (listPath.size() >= 2 && listPath.startsWith(QLatin1Char('"')) && listPath.endsWith(QLatin1Char('"')))
            listPath = listPath.mid(1, listPath.size() - 2);
        QString reason;
        bool stopped = false;
        const bool read = readInputListFile(listPath, &files, &reason, &stopped);
        if (stopped) {
            // Not waited for: its inputs are not known, and none is reached.
            if (parts.unreachedBatchSummary)
                std::fputs((parts.unreachedBatchSummary(0) + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
            markStopSignalsHeard();
            *exitCode = 128 + earlyStopSignal();
            return true;
        }
        if (!read) {
            std::fprintf(stderr, "Can't load files list: %s: %s\n",
                         QDir::toNativeSeparators(listPath).toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            *exitCode = CliUnusableInput;
            return true;
        }
        if (files.isEmpty()) {
            std::fprintf(stderr, "The files list names no files: %s\n", listPath.toLocal8Bit().constData());
            *exitCode = CliUnusableInput;
            return true;
        }
        prepareStartupStopSummary(parts, int(files.size()));
    } else if (withoutStartupOptions(arguments.mid(2)).isEmpty()) {
        // Only start-up options, or "--" alone: no input was named.
        return usage();
    }

    // Which files of a folder are pictures is the readers' to say: the
    // library starts first.
    loadAllSettings(parts);
    if (!third.startsWith(QLatin1Char('@'))) {
        files = expandInputArguments(arguments.mid(2));
        // Only folders were named, and none holds a picture: like an empty
        // list file, nothing to run.
        if (files.isEmpty()) {
            for (const QString& input : withoutStartupOptions(arguments.mid(2)))
                std::fprintf(stderr, "The folder holds no pictures to convert: %s\n",
                             QDir::toNativeSeparators(input).toLocal8Bit().constData());
            *exitCode = CliUnusableInput;
            return true;
        }
    }
    prepareStartupStopSummary(parts, int(files.size()));
    *exitCode = runHeadlessBatch(parts, script, files);
    return true;
}
