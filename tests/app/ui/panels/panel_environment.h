#pragma once
// The application a test program of the action panels runs in: the icon
// search path as start-up sets it, the registered panels and the catalogue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <memory>

#include "app/actions/catalogue.h"
#include "app/core/settings/appsettings.h"
#include "app/platform/folders.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"

namespace paneltest {

class PanelEnvironment : public ::testing::Environment {
public:
    explicit PanelEnvironment(QList<ProcessBase*>** catalogue) : catalogue_(catalogue) {}
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_app_panels";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        // The configuration folders are the program's own for this run: a
        // panel's history never reads or writes the user's settings, also
        // after a test put back the folders the environment names.
        config_ = std::make_unique<QTemporaryDir>();
        for (const char* variable : {"BRIMSEL_USER_CONFIG_DIR", "BRIMSEL_MACHINE_CONFIG_DIR"}) {
            const QString folder = config_->filePath(QLatin1String(variable));
            QDir().mkpath(folder);
            qputenv(variable, QFile::encodeName(folder));
        }
        setAppFolders(appFoldersFromEnvironment());
        // As start-up does: forms name some pictures by this prefix.
        QDir::setSearchPaths(QStringLiteral("ICONS"), {QStringLiteral(":/tarvel/Resources/")});
        registerActionPanels({[] { return AppSettings::instance()->store(); },
                              [] { return AppSettings::instance()->configFolder(); }});
        *catalogue_ = new QList<ProcessBase*>(createActionCatalogue(&windowActionPanels()));
    }
    void TearDown() override {
        qDeleteAll(**catalogue_);
        delete *catalogue_;
        *catalogue_ = nullptr;
        AppSettings::destroyInstance();
        delete qApp;
        config_.reset();
    }

private:
    QList<ProcessBase*>** catalogue_;
    std::unique_ptr<QTemporaryDir> config_;
};

}  // namespace paneltest
