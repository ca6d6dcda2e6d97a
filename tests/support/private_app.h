#pragma once
// A widget application for a whole test program, its folders private to it
// and the settings started; the folders go at the end.
#include <QApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/settings/appsettings.h"
#include "private_folders.h"

class PrivateAppEnvironment : public ::testing::Environment {
public:
    explicit PrivateAppEnvironment(const char* programName) : name_(programName) {}
    void SetUp() override {
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(name_), nullptr};
        new QApplication(argc, argv);
        root_ = new QTemporaryDir;
        // No session bus: a test never reaches the user's keyring, and the
        // passwords take the settings-store road as where no keyring runs.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(root_->path()) + "/no-bus");
        startWithPrivateFolders(root_->path());
        AppSettings::instance();
    }
    void TearDown() override {
        AppSettings::destroyInstance();
        exitImageLibrary();
        delete root_;
        root_ = nullptr;
    }
    QString root() const { return root_->path(); }

private:
    const char* name_;
    QTemporaryDir* root_ = nullptr;
};
