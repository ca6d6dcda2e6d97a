#pragma once
// What the widget tests share: one widget application with private settings
// and a started image library, and a fixture in which every modal question
// must be answered by the test (an unanswered one is cancelled and fails it).
#include <QApplication>
#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/window/modal.h"

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A named child of `root`, failing the test when it is missing.
    template <class T>
    static T* child(QObject* root, const char* name) {
        T* found = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no child named " << name;
        return found;
    }
};
