#pragma once
// How the application's tests start Qt and the image library: once for the
// whole program (LibraryEnvironment: its Qt application, QCoreApplication or
// QGuiApplication for images through Qt, and the library over private
// folders), or for each test (PrivateLibraryTest); and a private working
// folder for each test.
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "app/core/settings/appsettings.h"
#include "tests/support/private_folders.h"

template <class QtApp>
class LibraryEnvironment : public ::testing::Environment {
public:
    // started runs once the library is up (a test format registers itself).
    LibraryEnvironment(const char* programName, std::function<void()> started)
        : name(programName), onStarted(std::move(started)) {}
    void SetUp() override {
        argv[0] = &name[0];
        new QtApp(argc, argv);
        // Settings and configuration stay inside a private folder for the whole run.
        root = new QTemporaryDir;
        startWithPrivateFolders(root->path());
        if (onStarted) onStarted();
    }
    void TearDown() override {
        AppSettings::destroyInstance();
        exitImageLibrary();
        delete root;
    }

private:
    std::string name;
    std::function<void()> onStarted;
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    QTemporaryDir* root = nullptr;
};

// A private working folder per test.
class WorkFolderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return work.path() + QLatin1Char('/') + name; }

    QTemporaryDir work;
};

// The program's Qt application, made by the first test that needs one.
inline void ensureCoreApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char* argv[] = {program_invocation_name, nullptr};
    new QCoreApplication(argc, argv);
}

// The image library started over private folders in `dir` for each test.
class PrivateLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        startWithPrivateFolders(dir.path());
    }
    void TearDown() override { exitImageLibrary(); }

    QTemporaryDir dir;
};
