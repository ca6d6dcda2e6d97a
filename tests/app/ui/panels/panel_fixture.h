#pragma once
// What the panel tests share: one widget application, the panels registered
// with the action prototypes, and the catalogue to make panels from.
#include <QWidget>

class QAbstractSpinBox;

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/actions/actionparams.h"
#include "app/actions/processbase.h"

class PanelTest : public ::testing::Test {
public:
    // The catalogue prototype of an action, failing the test when absent.
    static const ProcessBase* prototype(const char* actionName);
    // A new panel made the way the action list makes one: createDialog, then
    // customizeDialog.
    static std::unique_ptr<QWidget> makePanel(const char* actionName);
    // A new panel of the action given params, then read back, as describe()
    // writes them; "no panel" when the action makes none.
    static std::string restoreAndRead(const char* actionName, const ActionParams& params);
    // makePanel's panel as its class; null, failing the test, for another.
    template <class Panel>
    static std::unique_ptr<Panel> makePanelAs(const char* actionName) {
        std::unique_ptr<QWidget> made = makePanel(actionName);
        auto* panel = qobject_cast<Panel*>(made.get());
        EXPECT_NE(panel, nullptr) << actionName;
        if (panel) made.release();
        return std::unique_ptr<Panel>(panel);
    }
    // A new panel's parameters, as describe() writes them; "no panel" when the
    // action makes none.
    static std::string startingParams(const char* actionName);
    // The action makes a panel of panelClass that reports params back after
    // restoring them.
    static void expectRestores(const char* actionName, const char* panelClass, const ActionParams& params);

    // A named child of root, failing the test when it is missing.
    template <class T>
    static T* child(QObject* root, const char* name) {
        T* found = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no child named " << name;
        return found;
    }
};

// A parameter list from key/value pairs, in order.
ActionParams makeParams(std::initializer_list<std::pair<const char*, QVariant>> values);

// Keys and values of params as text, in order, with the value's type.
std::string describe(const ActionParams& params);

// Replaces the spin box's text by typing, as a user does.
void typeInto(QAbstractSpinBox* box, const char* text);
