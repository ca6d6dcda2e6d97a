#pragma once
// The real program as the tests run it: its folders (app, user, machine)
// under a test's own root, and how a run ended.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

inline QString brimselProgram() { return QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"); }

// A colour profile the build put beside the program, where the program
// itself finds it: "AdobeRGB1998.icc" (Exif files marked R03) and
// "USWebCoatedSWOP.icc" (untagged CMYK).
inline QString shippedProfile(const char* name) {
    return QStringLiteral(BRIMSEL_BINARY_DIR "/app/AddOn/ICCProfiles/") + QLatin1String(name);
}

// This process's environment with the program's folders made under root and
// no display, so that a headless run cannot reach a window system.
inline QProcessEnvironment brimselEnvironment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const char* const folders[][2] = {{"BRIMSEL_APP_DIR", "app"},
                                      {"BRIMSEL_USER_CONFIG_DIR", "user"},
                                      {"BRIMSEL_MACHINE_CONFIG_DIR", "machine"}};
    for (const auto& f : folders) {
        QDir(root).mkpath(QLatin1String(f[1]));
        env.insert(QLatin1String(f[0]), root + QLatin1Char('/') + QLatin1String(f[1]));
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    return env;
}

struct ProgramEnd {
    bool ran = false;     // ended by itself within the wait, not by a crash or signal
    int status = -1;      // its exit code when normal
    QString out, err;     // what it wrote; err begins with Qt's reason when it did not run to its end
};

// Waits up to `ms` for a started program and collects what it wrote.
inline ProgramEnd waitForProgram(QProcess* p, int ms) {
    ProgramEnd r;
    const bool finished = p->waitForFinished(ms);
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    r.err = QString::fromUtf8(p->readAllStandardError());
    if (!finished || p->exitStatus() != QProcess::NormalExit) {
        r.err.prepend(QStringLiteral("%1 did not end normally: %2 (error %3)\n")
                          .arg(p->program(), p->errorString())
                          .arg(int(p->error())));
        return r;
    }
    r.ran = true;
    r.status = p->exitCode();
    return r;
}
