#pragma once
// The application a test program of the action panels runs in: the icon
// search path as start-up sets it, the registered panels and the catalogue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QList>

#include "app/actions/catalogue.h"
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
        // As start-up does: forms name some pictures by this prefix.
        QDir::setSearchPaths(QStringLiteral("ICONS"), {QStringLiteral(":/tarvel/Resources/")});
        registerActionPanels();
        *catalogue_ = new QList<ProcessBase*>(createActionCatalogue());
    }
    void TearDown() override {
        qDeleteAll(**catalogue_);
        delete *catalogue_;
        *catalogue_ = nullptr;
        setActionPanelAccess(ActionPanelAccess());
        delete qApp;
    }

private:
    QList<ProcessBase*>** catalogue_;
};

}  // namespace paneltest
