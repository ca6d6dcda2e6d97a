// The add-on content a user gets: the window run from the build tree, with
// nothing of the test's own in the program's folder, shows rendered looks in
// the Retro and Fantasy pickers, film tables in Film Simulation and masks in
// the Add mask picker.
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cstring>
#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/core/startup/startup.h"
#include "app/platform/folders.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/panels/effectthumbs.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"
#include "lib/core/bitmap.h"
#include "window_helpers.h"

namespace {

// Points the process-wide application folder at the build tree, builds a real main window on it
// and reads back what the action panels offer. SetUp saves the folders it replaces and TearDown
// puts them back, so one test's setting does not reach the next. Each test gets its panel through
// addAction, which works the window's own add button, and then looks at the picker inside that
// panel. The film test goes further and runs the chosen action on a small picture.
class AddOnContent : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved = appFolders();
        AppFolders folders = saved;
        folders.applicationFolder = QStringLiteral(BRIMSEL_PROGRAM_DIR);
        // Set before the search paths are registered and the window is built, so neither step runs
        // with the old folder in force.
        setAppFolders(folders);
        // As start-up does for the program's own folder, and main for the panels.
        registerSearchPaths();
        registerActionPanels();
        dialog = std::make_unique<ConvertDialog>();
        window = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(window);
    }
    void TearDown() override {
        // The window goes first, while the folders it was built with still hold; `window` dangles
        // from here on.
        dialog.reset();
        setAppFolders(saved);
        // An empty list removes the prefix, which Qt keeps for the whole process.
        QDir::setSearchPaths(QStringLiteral("THUMB"), {});
        GuiTest::TearDown();
    }

    // Adds the action through the window's add menu and returns its panel.
    QWidget* addAction(const char* name) {
        // Queued before the click, because the menu has to be answered while the click is still
        // being handled.
        modal::queueAnswer(chooseAction(name));
        QTest::mouseClick(child<QToolButton>(window, "tbAdd"), Qt::LeftButton);
        auto* list = child<ConvertActionPanel>(window, "apActionList");
        if (!list || list->entries().isEmpty()) return nullptr;
        auto* entry = static_cast<ConvertActionPanelItem*>(list->entries().last());
        // The name check catches an add that did nothing: if "Fantasy" failed after "Retro", the
        // last entry would still be Retro and the caller gets null instead of the wrong panel.
        return qstrcmp(entry->prototype->name(), name) == 0 ? entry->panel : nullptr;
    }

    AppFolders saved;
    std::unique_ptr<ConvertDialog> dialog;
    DlgConvert* window = nullptr;
};

TEST_F(AddOnContent, LookPickersRenderEveryLookFromTheShippedSample) {
    for (const char* action : {"Retro", "Fantasy"}) {
        SCOPED_TRACE(action);
        QWidget* panel = addAction(action);
        ASSERT_NE(panel, nullptr);
        auto* model = qobject_cast<ConvertActionModel*>(child<QListView>(panel, "lvThumb")->model());
        ASSERT_NE(model, nullptr);
        // An empty model would pass the wait below at once, since its loop has no row to reject.
        ASSERT_GT(model->rowCount(), 0);
        // The wait keeps the event loop running and asks again until no row is left unrendered,
        // for at most 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [model] {
                for (int row = 0; row < model->rowCount(); ++row)
                    if (!model->isRendered(row)) return false;
                return true;
            },
            60000));
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_FALSE(model->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << "row " << row;
    }
}

TEST_F(AddOnContent, FilmSimulationListsShippedTablesThatTheActionApplies) {
    QWidget* panel = addAction("Film Simulation");
    ASSERT_NE(panel, nullptr);
    auto* list = child<QListWidget>(panel, "lvThumb");
    ASSERT_GT(list->count(), 0);
    EXPECT_TRUE(list->isEnabled());
    const ProcessBase* film = static_cast<ConvertActionPanelItem*>(
                                  child<ConvertActionPanel>(window, "apActionList")->entries().last())
                                  ->prototype;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        SCOPED_TRACE(item->text().toStdString());
        EXPECT_FALSE(item->text().isEmpty());
        EXPECT_FALSE(item->icon().isNull());
        // The selection is made in the panel because getParams(panel) below takes the action's
        // settings from there.
        list->setCurrentRow(row);
        // Each table is one the action can use: a grey ramp comes out changed
        // but whole.
        BitmapRecord image;
        std::memset(&image, 0, sizeof image);
        ASSERT_EQ(bitmapAllocate(&image, 16, 4, 64, 1), kImageOk);
        // Pixel x gets three equal bytes of x * 4: pixel 10 is 40, 40, 40 and the last, pixel 63,
        // is 252, so the ramp stays within a byte.
        for (int x = 0; x < 64; ++x) std::memset(image.pixels + 3 * x, x * 4, 3);
        ASSERT_TRUE(film->apply(QString(), &image, film->getParams(panel), nullptr));
        EXPECT_EQ(image.width, 64);
        bool changed = false;
        // One differing byte is enough: pixel 10 coming back as 40, 40, 41 counts as changed.
        for (int x = 0; x < 64 && !changed; ++x)
            for (int c = 0; c < 3; ++c) changed |= image.pixels[3 * x + c] != x * 4;
        EXPECT_TRUE(changed);
        bitmapFree(&image);
    }
}

TEST_F(AddOnContent, MaskPickerListsTheShippedMasks) {
    QWidget* panel = addAction("Add mask");
    ASSERT_NE(panel, nullptr);
    // The list sits in the button's drop-down menu, so it is looked up from the menu and not from
    // the panel.
    QMenu* menu = child<QToolButton>(panel, "tbMask")->menu();
    ASSERT_NE(menu, nullptr);
    auto* masks = menu->findChild<QListWidget*>();
    ASSERT_NE(masks, nullptr);
    ASSERT_GT(masks->count(), 0);
    for (int row = 0; row < masks->count(); ++row) {
        EXPECT_FALSE(masks->item(row)->icon().isNull());
        // The path prefix shows that the mask comes from the build tree and not from some other
        // folder.
        EXPECT_TRUE(masks->item(row)->data(Qt::UserRole).toString().startsWith(QStringLiteral(BRIMSEL_PROGRAM_DIR)));
    }
}

}  // namespace
