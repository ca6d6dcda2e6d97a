// The main window on a laptop's screen of 1600 x 1000 pixels shown at 150 %
// (QT_SCALE_FACTOR=1.5): it can be made to fit, with the button row under
// the tabs (presets, Convert, Close) in view on every tab, and a tab that
// needs more room than is left scrolls.
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"

namespace {

class LaptopScreen : public GuiTest {};

TEST_F(LaptopScreen, TheWindowFitsAndKeepsItsButtonsInView) {
    ConvertDialog dialog;
    auto* w = new DlgConvert(*AppSettings::instance(), &dialog);
    dialog.setConvertWidget(w);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const double ratio = dialog.devicePixelRatioF();
    ASSERT_EQ(ratio, 1.5) << "run with QT_SCALE_FACTOR=1.5";
    // The screen less a title bar and a panel.
    const QSize room(1600, 1000 - 80);
    const QSize least = dialog.minimumSizeHint().expandedTo(dialog.minimumSize());
    EXPECT_LE(least.width() * ratio, room.width()) << least.width() << "x" << least.height();
    EXPECT_LE(least.height() * ratio, room.height()) << least.width() << "x" << least.height();

    dialog.resize(int(room.width() / ratio), int(room.height() / ratio));
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    bool someTabScrolls = false;
    for (int tab = 0; tab < tabs->count(); ++tab) {
        if (!tabs->isTabEnabled(tab)) continue;
        SCOPED_TRACE(tabs->tabText(tab).toStdString());
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        EXPECT_LE(dialog.height(), int(room.height() / ratio) + 1);
        for (QWidget* button : {static_cast<QWidget*>(child<QPushButton>(w, "pbConvert")),
                                static_cast<QWidget*>(child<QPushButton>(w, "pbClose")),
                                static_cast<QWidget*>(child<QComboBox>(w, "cbScript"))}) {
            const QRect on(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
            EXPECT_TRUE(dialog.rect().contains(on)) << button->objectName().toStdString();
        }
        // Whatever does not fit is reached by scrolling, never cut off.
        auto* area = tabs->currentWidget()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        QWidget* content = area->widget();
        const bool tall = content->minimumSizeHint().height() > area->viewport()->height();
        if (tall) {
            someTabScrolls = true;
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        }
        EXPECT_GE(content->height(), content->minimumSizeHint().height());
    }
    EXPECT_TRUE(someTabScrolls) << "the Output tab needs more room than a 150 % laptop screen leaves";
}

}  // namespace
