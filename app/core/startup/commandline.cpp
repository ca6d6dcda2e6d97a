#include "app/core/startup/commandline.h"

#include "app/core/settings/appsettings.h"
#include "app/core/files/folderinputs.h"
#include "app/core/startup/stopsignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads what fd holds to its end, waiting on a pipe only until a stop signal
// comes: a list that a pipe or a terminal is still writing never holds the
// stop up. 0 when read, else the system's error number, or -1 for a stop or
// -2 for more than kMaxListFileBytes.
int readUnlessStopped(int fd, QByteArray* bytes) {
    char block[1 << 16];
    while (true) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stopSignalPipe(), POLLIN, 0}};
        const int n = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (waits[1].revents & POLLIN) return -1;
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        bytes->append(block, int(got));
        if (bytes->size() > kMaxListFileBytes) return -2;
    }
}

}  // namespace

bool readInputListFile(const QString& path, QStringList* files, QString* reason, bool* stopped) {
    QString unused;
    QString& why = reason ? *reason : unused;
    if (stopped) *stopped = false;
    const auto tooLarge = [&why] {
        why = QStringLiteral("it is larger than a list of files can be (%1 MB)").arg(kMaxListFileBytes >> 20);
        return false;
    };
    struct stat facts {};
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A pipe or standard input has no size to trust and is read as a stream;
    // a device such as /dev/zero would never end.
    if (S_ISDIR(facts.st_mode)) {
        why = QStringLiteral("it is a folder");
        return false;
    }
    if (!S_ISREG(facts.st_mode) && !S_ISFIFO(facts.st_mode)) {
        why = QStringLiteral("it is not a regular file");
        return false;
    }
    if (S_ISREG(facts.st_mode) && facts.st_size > kMaxListFileBytes) return tooLarge();
    // Not blocking: a pipe without a writer yet would hold the open itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QByteArray bytes;
    const int error = readUnlessStopped(fd, &bytes);
    ::close(fd);
    if (error == -1) {
        why = QStringLiteral("stopped while the list was read");
        if (stopped) *stopped = true;
        return false;
    }
    if (error == -2) return tooLarge();
    if (error != 0) {
        why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    const bool wide = bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff");
    if (wide) {
        // A byte-order mark switches to UTF-16 or UTF-32.
        QTextStream in(&bytes, QIODevice::ReadOnly);
        in.setCodec("UTF-8");
        in.setAutoDetectUnicode(true);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (!line.isEmpty()) files->append(QDir::fromNativeSeparators(line));
        }
        return true;
    }
    // NUL bytes outside a UTF-16/32 text make no path.
    if (bytes.contains('\0')) {
        why = QStringLiteral("it is not text (it holds NUL bytes)");
        return false;
    }
    if (bytes.startsWith("\xef\xbb\xbf")) bytes.remove(0, 3);
    // Otherwise each line holds a name's bytes, as the file system does, so
    // names that are not UTF-8 still name their file.
    bytes.replace('\r', '\n');  // CR LF and CR line ends
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QFile::decodeName(raw.trimmed());
        if (!line.isEmpty()) files->append(QDir::fromNativeSeparators(line));
    }
    return true;
}

QStringList withoutStartupOptions(const QStringList& arguments) {
    QStringList rest;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // After "--" every argument is an input, whatever it looks like.
        if (optionsEnded) {
            rest << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Start-up options already chose the store, the language and the
        // output folder; they and the store's path are not files to convert.
        if (argument.compare(QLatin1String("-ini"), Qt::CaseInsensitive) == 0) {
            ++i;
            continue;
        }
        if (argument.compare(QLatin1String("-testnew"), Qt::CaseInsensitive) == 0 ||
            argument == QLatin1String("-noDpiScaling") ||
            argument.compare(QLatin1String("-en"), Qt::CaseInsensitive) == 0 ||
            argument.startsWith(QLatin1String("-output")))
            continue;
        rest << argument;
    }
    return rest;
}

QStringList expandInputArguments(const QStringList& inputs, int* named) {
    QStringList files;
    if (named) *named = 0;
    for (const QString& input : withoutStartupOptions(inputs)) {
        if (named) ++*named;
        const QString path = QDir::fromNativeSeparators(input);
        const QFileInfo info(path);
        if (!info.isDir()) {
            files.append(path);
            continue;
        }
        // The files directly in it, by the rule every door shares.
        files += scanFolderForImages(info.absoluteFilePath(), false);
    }
    return files;
}

QStringList inputsFromWorkingFolder(const QStringList& paths) {
    const QDir working = QDir::current();
    QStringList absolute;
    absolute.reserve(paths.size());
    for (const QString& path : paths)
        absolute << (!path.isEmpty() && QDir::isRelativePath(path) ? working.absoluteFilePath(path) : path);
    return absolute;
}

QString commandLineUsage() {
    return QStringLiteral(
        "Usage: brimsel [-ini SETTINGS.ini] [-en] [-noDpiScaling] [-output=FOLDER] [FILE|FOLDER...]\n"
        "       brimsel -cli SCRIPT FILE|FOLDER... [-ini SETTINGS.ini]\n"
        "       brimsel -cli SCRIPT @LISTFILE [-ini SETTINGS.ini]\n"
        "       brimsel --help | -h | --version\n"
        "\n"
        "  -cli SCRIPT   convert without a window with the preset SCRIPT (.qvb or plain text)\n"
        "  @LISTFILE     read the inputs from LISTFILE, one path a line\n"
        "  -ini FILE     use FILE as the settings store\n"
        "  -en           English texts\n"
        "  -noDpiScaling no high-DPI scaling of the window\n"
        "  -output=FOLDER the window's output folder\n"
        "  --            every later argument is an input, also when it begins with '-'\n"
        "\n"
        "Exit status of -cli: 0 all converted, 1 some file failed, 2 the script or the inputs cannot be used.\n"
        "Any other option is refused with this text and status 2.\n");
}

bool printInformationOption(const QStringList& arguments) {
    int at = 0;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("-cli")) at = 1;
    if (at >= arguments.size()) return false;
    const QString& option = arguments.at(at);
    if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
        std::fputs(commandLineUsage().toLocal8Bit().constData(), stdout);
    } else if (option == QLatin1String("--version")) {
        std::printf("Brimsel %s\n", kSettingsVersion);
    } else {
        return false;
    }
    std::fflush(stdout);
    return true;
}

namespace {
// Qt's own start-up options, which its application object takes out of the
// arguments; the first group takes a value.
const char* const kQtValueOptions[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                       "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-style",
                                       "-stylesheet", "-session", "-display", "-geometry", "-title",
                                       "-name", "-icon", "-qmljsdebugger", nullptr};
const char* const kQtFlagOptions[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", nullptr};

bool listed(const char* const* names, const QString& option) {
    // Qt takes its options with one dash or two.
    const QString single = option.startsWith(QLatin1String("--")) ? option.mid(1) : option;
    for (; *names; ++names)
        if (single == QLatin1String(*names)) return true;
    return false;
}
}  // namespace

QString unknownOption(const QStringList& arguments) {
    int i = 0;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("-cli")) i = 2;  // the script is no option
    for (; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--")) break;
        if (a.size() < 2 || !a.startsWith(QLatin1Char('-'))) continue;
        if (a.compare(QLatin1String("-ini"), Qt::CaseInsensitive) == 0 || listed(kQtValueOptions, a)) {
            ++i;
            continue;
        }
        // Qt also takes "-style=fusion".
        if (a.contains(QLatin1Char('=')) && listed(kQtValueOptions, a.section(QLatin1Char('='), 0, 0))) continue;
        if (a.compare(QLatin1String("-testnew"), Qt::CaseInsensitive) == 0 ||
            a.compare(QLatin1String("-en"), Qt::CaseInsensitive) == 0 || a == QLatin1String("-noDpiScaling") ||
            a.startsWith(QLatin1String("-output")) || listed(kQtFlagOptions, a))
            continue;
        return a;
    }
    return QString();
}

bool refuseUnknownOption(const QStringList& arguments) {
    const QString option = unknownOption(arguments);
    if (option.isEmpty()) return false;
    std::fprintf(stderr, "Unknown option: %s\n\n%s", option.toLocal8Bit().constData(),
                 commandLineUsage().toLocal8Bit().constData());
    std::fflush(stderr);
    return true;
}
