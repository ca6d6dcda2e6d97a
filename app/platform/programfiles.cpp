/*
 * Locates the program's own pieces by the folder of the running executable, read afresh from the
 * system on each call. The two QString lookups fall back to Qt's application folder when that
 * fails; the drawing module and the window program have no such fallback.
 */
#include "app/platform/programfiles.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <climits>
#include <string>

#include <unistd.h>

namespace {

const char kProgramName[] = "brimsel";
const char kWindowProgramName[] = "brimsel-window";
const char kDrawingModuleName[] = "brimsel-drawing.so";

// The folder of the running executable, "/" at its end; empty when the system
// cannot say (no /proc).
std::string executableFolder() {
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    std::string folder(path, size_t(n));
    const size_t slash = folder.rfind('/');
    // Cuts after the last slash: /opt/b/brimsel gives /opt/b/, and a program in the root gives
    // "/".
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace

QString programFolder() {
    const std::string folder = executableFolder();
    // Drops the trailing slash; a lone "/" would become empty and is handled next.
    if (folder.size() > 1) return QFile::decodeName(QByteArray::fromStdString(folder.substr(0, folder.size() - 1)));
    if (folder == "/") return QStringLiteral("/");
    return QCoreApplication::applicationDirPath();
}

QString programFilePath() {
    const std::string folder = executableFolder();
    if (!folder.empty()) return QFile::decodeName(QByteArray::fromStdString(folder + kProgramName));
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgramName);
}

std::string drawingModuleFilePath() {
    const std::string folder = executableFolder();
    return folder.empty() ? std::string() : folder + kDrawingModuleName;
}

void runWindowProgram(char** argv, QString* tried) {
    const std::string folder = executableFolder();
    if (folder.empty()) {
        if (tried) *tried = QLatin1String(kWindowProgramName);
        // No exec was tried, so errno is set here for the caller to read.
        errno = ENOENT;
        return;
    }
    const std::string path = folder + kWindowProgramName;
    // Filled in before execv(), so that no later work can change the errno it leaves on failure.
    if (tried) *tried = QFile::decodeName(QByteArray::fromStdString(path));
    execv(path.c_str(), argv);
}
