/*
 * Makes action panels from one catalogue shared by the whole test run and turns their parameters
 * into text, so that a test can compare a full list as one string. A global environment fills the
 * catalogue before the first test and deletes it after the last, so lookups work only while tests
 * run. The helpers find a prototype by name, let it create and customise a widget, then hand that
 * widget back to the prototype to write or read parameters.
 */
#include "panel_fixture.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QList>
#include <QTest>

#include <cstring>

#include "app/actions/catalogue.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "tests/app/ui/panels/panel_environment.h"

namespace {
QList<ProcessBase*>* g_catalogue = nullptr;


// Registered during static initialisation, before the tests start; GoogleTest takes ownership of
// the environment. It gets the address of the pointer because the catalogue is created later, in
// SetUp.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new paneltest::PanelEnvironment(&g_catalogue));
}  // namespace

const ProcessBase* PanelTest::prototype(const char* actionName) {
    for (const ProcessBase* p : *g_catalogue)
        if (std::strcmp(p->name(), actionName) == 0) return p;
    ADD_FAILURE() << "no action " << actionName;
    return nullptr;
}

std::unique_ptr<QWidget> PanelTest::makePanel(const char* actionName) {
    const ProcessBase* p = prototype(actionName);
    if (!p) return nullptr;
    std::unique_ptr<QWidget> panel(p->createDialog());
    EXPECT_NE(panel, nullptr) << actionName << " makes no panel";
    if (panel) p->customizeDialog(panel.get());
    return panel;
}

std::string PanelTest::restoreAndRead(const char* actionName, const ActionParams& params) {
    std::unique_ptr<QWidget> panel = makePanel(actionName);
    if (!panel) return "no panel";
    const ProcessBase* p = prototype(actionName);
    p->setParams(panel.get(), params);
    return describe(p->getParams(panel.get()));
}

std::string PanelTest::startingParams(const char* actionName) {
    std::unique_ptr<QWidget> panel = makePanel(actionName);
    if (!panel) return "no panel";
    return describe(prototype(actionName)->getParams(panel.get()));
}

void PanelTest::expectRestores(const char* actionName, const char* panelClass, const ActionParams& params) {
    SCOPED_TRACE(std::string(actionName) + " " + describe(params));
    std::unique_ptr<QWidget> panel = makePanel(actionName);
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->metaObject()->className(), panelClass);
    const ProcessBase* p = prototype(actionName);
    p->setParams(panel.get(), params);
    EXPECT_EQ(describe(p->getParams(panel.get())), describe(params));
}

ActionParams makeParams(std::initializer_list<std::pair<const char*, QVariant>> values) {
    ActionParams params;
    for (const auto& v : values) params.valueRef(v.first) = v.second;
    return params;
}

std::string describe(const ActionParams& params) {
    std::string out;
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params.valueAt(i);
        // Colours are written with their alpha, which a plain conversion to text can drop:
        // QColor(10, 20, 30) under "color" gives "color=QColor:#ff0a141e ".
        out += params.keyAt(i).toStdString() + "=" + v.typeName() + ":" +
               (v.userType() == QMetaType::QColor ? v.value<QColor>().name(QColor::HexArgb) : v.toString())
                   .toStdString() +
               " ";
    }
    return out;
}

void typeInto(QAbstractSpinBox* box, const char* text) {
    // With the old text selected, the first key replaces it; Enter then commits the entry.
    box->selectAll();
    QTest::keyClicks(box, QLatin1String(text));
    QTest::keyClick(box, Qt::Key_Enter);
}
