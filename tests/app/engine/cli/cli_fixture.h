#pragma once
// Shared pieces of the script and command-line tests: a catalogue holding a
// prototype for every action name, private settings folders, small files.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include "app/actions/actionparams.h"
#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/core/settings/appsettings.h"
#include "app/platform/folders.h"
#include "tests/support/program_run.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A prototype that only has a name: scripts never run actions.
class NamedAction : public ProcessBase {
public:
    explicit NamedAction(const char* n) : actionName(n) {}
    const char* name() const override { return actionName; }
    ApplyResult apply(const QString&, BitmapRecord*, const ActionParams&, ApplyContext*) const override { return true; }

private:
    const char* actionName;
};

// A picture encoded as Qt writes the format, for inputs made in the test.
inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A file's bytes, empty when it cannot be read.
inline QByteArray bytesOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Exit status (-1 when it did not end normally) and output of one run.
using ProgramRun = ProgramEnd;

class ScriptTest : public ::testing::Test {
public:
    // The params as "key=value;" text in their order, values as script text.
    static QString flattenParams(const ActionParams& p);

protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppFolders folders;
        for (const char* sub : {"app", "user", "machine"}) QDir(root.path()).mkpath(QLatin1String(sub));
        folders.applicationFolder = path("app");
        folders.userConfigRoot = path("user");
        folders.machineConfigRoot = path("machine");
        setAppFolders(folders);
        const ActionCatalogueEntry* entries = actionCatalogueEntries();
        for (int i = 0; i < kActionCatalogueSize; ++i) catalogue.append(new NamedAction(entries[i].name));
    }
    void TearDown() override {
        qDeleteAll(catalogue);
        AppSettings::destroyInstance();
    }

    QString path(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }
    QString writeFile(const QString& rel, const QByteArray& bytes) const {
        QFile f(path(rel));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    static QString flatten(const ActionParams& p) { return flattenParams(p); }

    // The real program without a display, its folders inside the test's own.
    QProcessEnvironment programEnvironment() const { return brimselEnvironment(root.path()); }
    ProgramRun runProgram(const QStringList& arguments) const { return runProgram(arguments, programEnvironment()); }
    ProgramRun runProgram(const QStringList& arguments, const QProcessEnvironment& environment,
                          const QString& workingFolder = QString()) const {
        QProcess p;
        p.setProcessEnvironment(environment);
        if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
        p.start(brimselProgram(), arguments);
        return waitForProgram(&p, 300000);
    }

    QTemporaryDir root;
    QList<ProcessBase*> catalogue;
};

// The same, with this process's own application object and image library
// (started on private folders) for reading what the program wrote.
#include <QCoreApplication>

#include "tests/support/private_folders.h"

class LibraryScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        static int argc = 1;
        static char name[] = "test_app_cli";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        startWithPrivateFolders(path(QStringLiteral("lib")));
    }
    void TearDown() override {
        exitImageLibrary();
        ScriptTest::TearDown();
    }
};

#include "app/engine/scriptvalue.h"

inline QString ScriptTest::flattenParams(const ActionParams& p) {
    QString out;
    for (int i = 0; i < p.size(); ++i) {
        const QVariant& v = p.valueAt(i);
        QString text = v.type() == QVariant::List ? v.toStringList().join(QLatin1Char('|')) : scriptValueText(v);
        out += QString::fromLatin1(p.keyAt(i)) + QLatin1Char('=') + text + QLatin1Char(';');
    }
    return out;
}
