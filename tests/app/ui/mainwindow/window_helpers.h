#pragma once
// What the main-window tests share: choosing an action in the add menu, the
// parameters of a resize that fits the image into a box, the PNG output into
// a folder and Convert pressed until the summary is written.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>

#include "app/actions/actionparams.h"
#include "app/actions/processbase.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/modal.h"
#include "tests/support/event_wait.h"

// Chooses the action named `name` in the add-action menu.
inline ModalAnswer chooseAction(const char* name) {
    return [name](const ModalQuestion& q) -> QVariant {
        if (!q.menu) return QVariant();
        for (QAction* category : q.menu->actions())
            if (category->menu())
                for (QAction* a : category->menu()->actions())
                    if (ProcessBase* p = menuActionPrototype(a))
                        if (qstrcmp(p->name(), name) == 0) return QVariant::fromValue(a);
        return QVariant();
    };
}

// A resize into width x height keeping the aspect ratio.
inline ActionParams fitResize(int width, int height) {
    ActionParams resize;
    const struct {
        const char* key;
        QVariant value;
    } params[] = {{"mode", 1},        {"unit", 0},  {"width", width},       {"height", height},
                  {"ratio", true},    {"orientation", false}, {"enlarge", 1}, {"resample", 7},
                  {"sizeM", 1},       {"gamma_correct", false}};
    for (const auto& p : params) resize.valueRef(p.key) = p.value;
    return resize;
}

// Keeps a picture of the window for a reader when the test has failed by the
// time it goes out of scope, in a folder of its own under the temporary folder.
class ScreenshotOnFailure {
public:
    ScreenshotOnFailure(QWidget* window, const char* name) : window(window), name(QLatin1String(name)) {}
    ~ScreenshotOnFailure() {
        if (!window || !::testing::Test::HasFailure()) return;
        QTemporaryDir keep(QDir::tempPath() + QStringLiteral("/brimsel-window-XXXXXX"));
        keep.setAutoRemove(false);
        const QString file = keep.filePath(name + QStringLiteral(".png"));
        if (keep.isValid() && window->grab().save(file)) std::printf("screenshot kept: %s\n", qPrintable(file));
    }
    ScreenshotOnFailure(const ScreenshotOnFailure&) = delete;
    ScreenshotOnFailure& operator=(const ScreenshotOnFailure&) = delete;

private:
    QWidget* window;
    QString name;
};

// A named child of the window, failing the test when it is missing.
template <class T>
T* windowChild(QObject* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no child named " << name;
    return found;
}

// Results as PNG into `folder`, named by `nameTemplate`, with the first
// overwrite choice.
inline void outputPngInto(DlgConvert* w, const QString& folder, const QString& nameTemplate) {
    windowChild<QRadioButton>(w, "rbDstFolder")->setChecked(true);
    windowChild<MyFolderComboEdit>(w, "wDstFolder")->setFolder(folder);
    selectFormatByName(windowChild<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
    windowChild<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(nameTemplate);
    windowChild<QComboBox>(w, "cbOverwrite")->setCurrentIndex(0);
}

inline QString windowLog(DlgConvert* w) { return windowChild<QPlainTextEdit>(w, "teLog")->toPlainText(); }

// Presses Convert and runs the event loop until the summary is written.
inline bool convertAndWait(DlgConvert* w) {
    QTest::mouseClick(windowChild<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    return runEventsUntil([w] { return windowLog(w).contains(QStringLiteral("Finished at: ")); }, 60000);
}
