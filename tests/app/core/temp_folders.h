#pragma once
// A private set of application, per-user and machine-wide folders, so that
// store selection runs against nothing but what a test puts there.
#include "app/core/settings/appsettings.h"
#include "app/platform/folders.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class TempFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* sub : {"app", "user", "machine"}) QDir(root.path()).mkpath(QLatin1String(sub));
        folders.applicationFolder = path("app");
        folders.userConfigRoot = path("user");
        folders.machineConfigRoot = path("machine");
        setAppFolders(folders);
    }
    void TearDown() override { AppSettings::destroyInstance(); }

    QString path(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }

    // Creates a file (and its folders) holding `text`.
    void writeFile(const QString& rel, const QByteArray& text = "[Start]\n") const {
        const QString full = path(rel);
        QDir().mkpath(full.section(QLatin1Char('/'), 0, -2));
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Writes one key into the native store of the given scope.
    static void writeNative(QSettings::Scope scope, const QString& key, const QVariant& value) {
        QSettings native(QSettings::NativeFormat, scope, QLatin1String(kNativeOrganisation),
                         QLatin1String(kNativeApplication));
        native.setValue(key, value);
    }

    QTemporaryDir root;
    AppFolders folders;
};
