// The file list panel and its views: adding files by the buttons, by drops
// and by arguments, removing, the quick filter, view modes, header menus,
// saved state and pasting file names.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/filelistviewex.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/itemselection.h"
#include "app/ui/window/modal.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// Names are the prefix plus an index from 0, so a prefix "button" with count 4 asks for
// button0.png to button3.png, 20 to 23 pixels wide. The paths come back in index order, and the
// tests compare lists against that order.
QStringList images(const QString& prefix, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) paths << makeImage(QStringLiteral("%1%2.png").arg(prefix).arg(i), 20 + i, 10);
    return paths;
}

// The ASSERT leaves this helper and not the test that called it: a missing button is reported as a
// failure under its name, and the calling test runs on.
void click(QWidget* panel, const char* name) {
    auto* button = panel->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Imitates a drag from another program. No drag session is running, so the events have no source
// widget, which is how a view tells a foreign drop from one of its own. Enter goes before drop, as
// in a real drag, because a target accepts the data on enter. sendEvent() returns after the event
// is handled, so the mime data on the stack outlives both events.
void dropUrls(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint pos(5, 5);
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Answers the next menu with its entry of that text.
void chooseMenuEntry(const QString& text) {
    // Call this before the step that opens the menu. The text is captured by value because the
    // lambda runs after this function has returned. Entries of submenus are not searched, and a
    // text that no entry has gives an empty QVariant, so no action is chosen.
    modal::queueAnswer([text](const ModalQuestion& q) -> QVariant {
        for (QAction* action : q.menu->actions())
            if (action->text() == text) return QVariant::fromValue(action);
        return QVariant();
    });
}

// The browser settings and the queue of modal answers live outside the fixture and are shared by
// the whole test program. They are therefore reset before each test, and strict mode is switched
// off again afterwards so that it does not carry over into other suites.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetBrowserSettings();
        modal::reset();
        modal::setStrict(true);
    }
    void TearDown() override {
        // A dialog or menu that came up without a queued answer fails the test here, even when its
        // other checks passed.
        EXPECT_TRUE(modal::takeUnanswered().isEmpty());
        modal::setStrict(false);
    }
};

}  // namespace

// One panel goes through the whole sequence, and each step builds on the rows left by the one
// before: 2 and then 4 files from the dialog, 7 after the folder, 10 after the drops, 8 and 5
// after the removals, then none. A step added or dropped in between shifts the row numbers used
// further down.
TEST_F(PanelTest, AddingAndRemovingFiles) {
    FileListWidget panel;
    panel.resize(758, 478);
    auto* remove = panel.findChild<QPushButton*>(QStringLiteral("pbRemove"));
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isEnabled());
    // isHidden() reads the field's own state. isVisible() would be false here in any case, because
    // the panel itself is not on screen yet.
    EXPECT_TRUE(panel.findChild<QLineEdit*>(QStringLiteral("filter"))->isHidden());

    const QStringList first = images(QStringLiteral("button"), 4);
    // The answer has to be queued before the click, since the dialog opens and is answered while
    // the click is being handled.
    modal::queueValue(QStringList{first[0], first[1]});
    click(&panel, "pbAddFiles");
    EXPECT_EQ(panel.fileList(), (QStringList{first[0], first[1]}));
    EXPECT_EQ(panel.lastFolder(), QFileInfo(first[0]).absolutePath() + QLatin1Char('/'));

    // Added files land after the current row, in the dialog's order, unsorted.
    QItemSelectionModel* selection = panel.views()->thumbView()->selectionModel();
    // Row 0 becomes the current row, so the next two files go in behind first[0] and push first[1]
    // to the end. They are queued as 3, 2 rather than 2, 3, so a sorted insertion would give a
    // different list.
    selectRow(selection, 0);
    EXPECT_TRUE(remove->isEnabled());
    modal::queueValue(QStringList{first[3], first[2]});
    click(&panel, "pbAddFiles");
    EXPECT_EQ(panel.fileList(), (QStringList{first[0], first[3], first[2], first[1]}));
    // A cancelled dialog changes nothing.
    modal::queueValue(QVariant());
    click(&panel, "pbAddFiles");
    EXPECT_EQ(panel.fileList().size(), 4);

    // A folder brings its images and those of its subfolders.
    const QString folder = scratchFolder() + QStringLiteral("/panelfolder");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    for (const char* name : {"/a.png", "/b.png", "/sub/c.png"}) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::green);
        image.save(folder + QLatin1String(name));
    }
    // clear() drops the current index along with the selection, so no current row is left to
    // decide where the folder's files go.
    selection->clear();
    modal::queueValue(folder);
    click(&panel, "pbAddFolder");
    EXPECT_EQ(panel.fileList().size(), 7);
    // After a folder was added, the last folder is the path as chosen, without the slash at the
    // end that adding single files leaves there.
    EXPECT_EQ(panel.lastFolder(), folder);
    // A folder without pictures adds nothing and says so, as the headless batch does.
    const QString empty = scratchFolder() + QStringLiteral("/nopictures");
    QDir().mkpath(empty);
    // The folder holds a file that is not an image, so the test covers a folder whose contents are
    // all passed over and not just a bare one.
    QFile notes(empty + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture\n");
    notes.close();
    modal::queueValue(empty);
    QString said;
    // The second queued answer serves the message box that follows the folder dialog. It runs
    // during the click below, while "said" is still in scope. If something other than a
    // QMessageBox came up, "said" would stay empty and the comparison would fail.
    modal::queueAnswer([&said](const ModalQuestion& q) {
        if (auto* box = qobject_cast<QMessageBox*>(q.dialog)) said = box->text();
        return QVariant(int(QMessageBox::Ok));
    });
    click(&panel, "pbAddFolder");
    EXPECT_EQ(said, QStringLiteral("The folder holds no pictures to convert: ") + empty);
    EXPECT_EQ(panel.fileList().size(), 7);
    // Both answers were used, the folder and the OK. One left over would be handed to a later
    // dialog.
    EXPECT_EQ(0, modal::pendingAnswers());
    // Thumbnails arrive for every row; a picture of them stays, for looking at.
    panel.show();
    // qWaitFor() runs the event loop between its checks, which lets the loaded thumbnails reach
    // the model. Each check stops at the first row that is not loaded yet, and the wait gives up
    // after 20 seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (int row = 0; row < panel.itemModel()->rowCount(); ++row)
                if (!panel.itemModel()->itemAt(row)->isLoaded(true)) return false;
            return true;
        },
        20000));
    QApplication::processEvents();
    // The names are relative, so both pictures land in the working directory of the test run. No
    // check compares them.
    panel.grab().save(QStringLiteral("filelist_panel.png"));
    panel.views()->setViewMode(1);
    panel.grab().save(QStringLiteral("filelist_details.png"));
    panel.views()->setViewMode(0);

    // Drops from other programs and the command line's files are appended.
    const QStringList more = images(QStringLiteral("dropped"), 3);
    // Events go to the viewport because that is the widget of an item view that receives drags.
    // Each view handles its own drops, so one file is dropped on the thumbnails and, after the
    // switch, one on the details.
    dropUrls(panel.views()->thumbView()->viewport(), {more[0]});
    panel.views()->setViewMode(1);
    dropUrls(panel.views()->detailView()->viewport(), {more[1]});
    panel.addPaths({more[2]});
    const QStringList all = panel.fileList();
    // Seven files plus the two drops and the one added by path. The checks below ask whether they
    // are present and not where.
    ASSERT_EQ(all.size(), 10);
    for (const QString& p : more) EXPECT_TRUE(all.contains(p)) << p.toStdString();

    // Removing rows 2 and 5 selects what is now row 2; the last rows select the new last.
    selection->clear();
    // Select without a clearing flag adds to the selection, so rows 2 and 5 end up selected
    // together. They are picked through the thumbnail view's selection model while the details
    // view is on show, and the remove button has to act on them all the same.
    selection->select(panel.itemModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(panel.itemModel()->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Taken from the list as it was before the removal. Once row 2 is gone, old row 3 moves up and
    // becomes row 2.
    const QString third = all[3];
    click(&panel, "pbRemove");
    EXPECT_EQ(panel.fileList().size(), 8);
    EXPECT_EQ(panel.fileList()[2], third);
    EXPECT_EQ(selectedRowIndexes(selection).value(0).row(), 2);
    selection->clear();
    // Eight rows are left, and removing 5, 6 and 7 leaves five. The row at the first removed
    // position no longer exists, so the selection falls back to row 4, the new last one.
    for (int row : {5, 6, 7})
        selection->select(panel.itemModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    click(&panel, "pbRemove");
    // value(0) gives an invalid index with row -1 when nothing is selected, so an empty selection
    // shows up as a failed comparison instead of an out-of-range access.
    EXPECT_EQ(selectedRowIndexes(selection).value(0).row(), 4);
    click(&panel, "pbRemoveAll");
    EXPECT_TRUE(panel.fileList().isEmpty());
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(PanelTest, QuickFilterAndRemoveByFilter) {
    FileListWidget panel;
    panel.setFilterVisible(true);
    auto* filter = panel.findChild<QLineEdit*>(QStringLiteral("filter"));
    EXPECT_FALSE(filter->isHidden());
    EXPECT_EQ(filter->placeholderText(), QStringLiteral("Quick filter"));
    QStringList files = images(QStringLiteral("apple"), 2);
    files << images(QStringLiteral("pear"), 3);
    panel.addPaths(files);
    ASSERT_EQ(panel.fileList().size(), 5);
    filter->setText(QStringLiteral("pear"));
    // fileList() leaves out rows the filter hides: two apples and three pears are in the panel,
    // and three paths come back.
    EXPECT_EQ(panel.fileList().size(), 3);
    // The batch converts what the list shows.
    for (const QString& p : panel.fileList()) EXPECT_TRUE(p.contains(QLatin1String("pear")));
    QMenu* menu = panel.findChild<QToolButton*>(QStringLiteral("tbFilter"))->menu();
    ASSERT_NE(menu, nullptr);
    // The entry takes out the three pears that match and also clears the filter text. With no
    // filter left the two apples are listed again, which is why the count is 2 and not 0.
    menu->actions().at(0)->trigger();  // remove filtered
    EXPECT_TRUE(filter->text().isEmpty());
    EXPECT_EQ(panel.fileList().size(), 2);
}

TEST_F(PanelTest, ViewModesStateAndHeaders) {
    FileListWidget panel;
    QSettings empty(scratchFolder() + QStringLiteral("/panel-empty.ini"), QSettings::IniFormat);
    // Empties the file in case an earlier run left values in it. The checks below depend on
    // loading defaults.
    empty.clear();
    // Nothing saved: the pictures folder, or on a fresh account without one the home folder.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // On Linux, Qt finds the home folder through HOME and the user's own folder names through a
    // file under XDG_CONFIG_HOME. Both point into the temporary folder, so the real account's
    // pictures folder cannot influence the result.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    // The same panel loads twice, first without a Pictures folder and then with one, so the
    // fallback must be worked out on each load and not remembered.
    for (bool pictures : {false, true}) {
        if (pictures) {
            ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Pictures")));
        }
        panel.loadState(&empty);
        EXPECT_EQ(panel.lastFolder(), pictures ? home.filePath(QStringLiteral("Pictures")) : home.path());
    }
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // qgetenv() returns an empty array for a variable that was not set, and putting that back
    // would leave it defined but empty. Unsetting it restores the earlier state.
    if (oldConfig.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    FileListViewEx* views = panel.views();
    EXPECT_EQ(views->viewMode(), 0);
    EXPECT_EQ(views->currentIndex(), 0);
    QHeaderView* detail = views->detailView()->header();
    QHeaderView* thumb = views->thumbView()->header();
    // Defaults with nothing saved: columns 1 and 2 are hidden in both headers and column 3 is
    // shown. The round trip at the end relies on ending up with the opposite.
    EXPECT_TRUE(detail->isSectionHidden(1) && detail->isSectionHidden(2));
    EXPECT_TRUE(thumb->isSectionHidden(1) && thumb->isSectionHidden(2));
    EXPECT_FALSE(detail->isSectionHidden(3));

    // The entries are triggered by position, so reordering this menu means changing the numbers
    // below.
    QMenu* modes = panel.findChild<QToolButton*>(QStringLiteral("tbView"))->menu();
    ASSERT_EQ(modes->actions().size(), 5);
    const MyThumbSettings& thumbs = BrowserSettings::instance().thumbSettings;
    modes->actions().at(0)->trigger();  // small thumbnails
    // The small size is half the configured one in each direction, by integer division, so an odd
    // setting rounds down.
    EXPECT_EQ(views->thumbView()->thumbnailSize(), QSize(thumbs.thumbWidth / 2, thumbs.thumbHeight / 2));
    modes->actions().at(3)->trigger();  // list: no thumbnails, no loading
    EXPECT_EQ(views->thumbView()->viewMode(), QListView::ListMode);
    EXPECT_FALSE(panel.itemModel()->withThumbnails());
    EXPECT_FALSE(panel.itemModel()->isLoadingEnabled());
    modes->actions().at(4)->trigger();  // details
    EXPECT_EQ(views->currentIndex(), 1);

    // Sort indicators follow each other.
    detail->setSortIndicator(3, Qt::DescendingOrder);
    EXPECT_EQ(thumb->sortIndicatorSection(), 3);
    EXPECT_EQ(thumb->sortIndicatorOrder(), Qt::DescendingOrder);

    // Header menu: "None" leaves the name column; "All" shows every one; EXIF
    // and IPTC columns sit in their submenus.
    chooseMenuEntry(QStringLiteral("None"));
    // A null point will do as the position, since the menu is answered from the queue and not
    // clicked at a place on screen.
    views->onHeaderCustomContextMenuRequested(QPoint());
    int shown = 0;
    for (int i = 0; i < detail->count(); ++i) shown += detail->isSectionHidden(i) ? 0 : 1;
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(detail->isSectionHidden(0));
    QStringList exif, iptc;
    // One answer does two jobs while the menu is open: it first notes which columns each submenu
    // offers, then picks "All". A submenu appears in actions() as one entry, so its contents have
    // to be read through menu(). Whatever is not titled "EXIF" is counted as IPTC.
    modal::queueAnswer([&](const ModalQuestion& q) -> QVariant {
        for (QAction* action : q.menu->actions()) {
            if (!action->menu()) continue;
            for (QAction* sub : action->menu()->actions())
                (action->text() == QLatin1String("EXIF") ? exif : iptc) << sub->data().toString();
        }
        for (QAction* action : q.menu->actions())
            if (action->text() == QLatin1String("All")) return QVariant::fromValue(action);
        return QVariant();
    });
    views->onHeaderCustomContextMenuRequested(QPoint());
    const QVector<ItemColumn> columns = views->thumbView()->columns();
    // The menu entries carry the column's position in the header, while the test knows its id, so
    // the ids 99 and 158 are first turned into positions. A missing id gives -1, which no entry is
    // expected to carry, and the check on the submenu fails.
    const int iso = [&] {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].id == 99) return i;
        return -1;
    }();
    const int keywords = [&] {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].id == 158) return i;
        return -1;
    }();
    EXPECT_TRUE(exif.contains(QString::number(iso)));
    EXPECT_TRUE(iptc.contains(QString::number(keywords)));
    for (int i = 0; i < detail->count(); ++i) EXPECT_FALSE(detail->isSectionHidden(i)) << i;

    // One column toggled through its menu entry.
    modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
        for (QAction* action : q.menu->actions())
            if (action->data().toInt() == 3) return QVariant::fromValue(action);
        return QVariant();
    });
    views->onHeaderCustomContextMenuRequested(QPoint());
    EXPECT_TRUE(detail->isSectionHidden(3) && thumb->isSectionHidden(3));

    // The state round-trips.
    QSettings saved(scratchFolder() + QStringLiteral("/panel-saved.ini"), QSettings::IniFormat);
    panel.saveState(&saved);
    FileListWidget again;
    again.loadState(&saved);
    EXPECT_EQ(again.views()->viewMode(), 1);
    EXPECT_TRUE(again.views()->detailView()->header()->isSectionHidden(3));
    EXPECT_FALSE(again.views()->detailView()->header()->isSectionHidden(1));
}

TEST_F(PanelTest, PasteFileNamesAndDoubleClick) {
    FileListWidget panel;
    const QStringList files = images(QStringLiteral("paste"), 2);
    // Only the second file is listed at first, so pasting the first one shows that pasted names go
    // to the end and are not sorted in.
    panel.addPaths({files[1]});
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(files[0])});
    // The clipboard takes ownership of the mime data, which is why it is created with new and not
    // deleted here.
    QApplication::clipboard()->setMimeData(data);
    chooseMenuEntry(QStringLiteral("Paste filenames"));
    panel.views()->onContextMenuRequested(QPoint());
    EXPECT_EQ(panel.fileList(), (QStringList{files[1], files[0]}));

    // A clipboard replaced while the menu is open: what it holds when the entry is chosen is pasted.
    const QStringList later = images(QStringLiteral("paste-later"), 1);
    // The clipboard is replaced from inside the answer, while the menu is open. Setting new data
    // deletes the old, so the panel has to read the clipboard after the choice and must not hold
    // on to what it saw when it built the menu.
    modal::queueAnswer([&](const ModalQuestion& q) -> QVariant {
        auto* replaced = new QMimeData;
        replaced->setUrls({QUrl::fromLocalFile(later[0])});
        QApplication::clipboard()->setMimeData(replaced);
        return QVariant::fromValue(q.menu->actions().at(0));
    });
    panel.views()->onContextMenuRequested(QPoint());
    EXPECT_EQ(panel.fileList(), (QStringList{files[1], files[0], later[0]}));

    // Without URLs on the clipboard the entry is disabled.
    QApplication::clipboard()->setText(QStringLiteral("no urls"));
    // Starts as true so that a menu that never opens, and so never runs the answer, fails the
    // check.
    bool enabled = true;
    modal::queueAnswer([&](const ModalQuestion& q) -> QVariant {
        enabled = q.menu->actions().at(0)->isEnabled();
        return QVariant();
    });
    panel.views()->onContextMenuRequested(QPoint());
    EXPECT_FALSE(enabled);

    QSignalSpy doubled(&panel, &FileListWidget::doubleClicked);
    // Row 1 holds files[0], since files[1] was added first. The invalid index stands for a double
    // click beside the rows and must not send the signal, so the count stays at 1.
    panel.views()->onDoubleClicked(panel.itemModel()->index(1, 0));
    panel.views()->onDoubleClicked(QModelIndex());
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(0).toString(), files[0]);
}

TEST_F(PanelTest, DetailsViewWheelAndDragPicture) {
    FileListWidget panel;
    panel.resize(500, 300);
    const QStringList files = images(QStringLiteral("detail"), 6);
    panel.addPaths(files);
    FileListViewEx* views = panel.views();
    views->setViewMode(1);
    DetailFileList* tree = views->detailView();
    panel.show();
    // Row rectangles and scroll bar ranges depend on a finished layout, so the window has to be on
    // screen before they are read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ItemModel* model = panel.itemModel();

    // A picture of exactly the selected first cells.
    QItemSelectionModel* selection = tree->selectionModel();
    selection->clear();
    for (int row : {1, 2, 3})
        selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Rows 1 to 3 are selected out of six, so a picture of the whole view or of a single row would
    // have the wrong height. The width is that of the name cell alone, although whole rows are
    // selected.
    const QPixmap pixmap = tree->renderDragPixmap(selectedRowIndexes(selection));
    const int rowHeight = tree->visualRect(model->index(1, 0)).height();
    EXPECT_EQ(pixmap.height(), 3 * rowHeight);
    EXPECT_EQ(pixmap.width(), tree->visualRect(model->index(1, 0)).width());

    // Shift turns the wheel sideways.
    tree->header()->resizeSection(0, 900);
    QApplication::processEvents();
    ASSERT_GT(tree->horizontalScrollBar()->maximum(), 0);
    // One notch downwards, given as a purely vertical angle of -120 with no pixel delta. Any
    // horizontal movement must therefore come from the view turning the direction because Shift is
    // held.
    QWheelEvent wheel(QPointF(10, 10), tree->viewport()->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(tree->viewport(), &wheel);
    EXPECT_GT(tree->horizontalScrollBar()->value(), 0);
}

TEST_F(PanelTest, DetailsShowTheLegacyColumnsWithValues) {
    FileListWidget panel;
    const QString path = makeImage(QStringLiteral("columns-77x33.png"), 77, 33);
    ItemModel* model = panel.itemModel();
    ASSERT_TRUE(runPass(*model, [&] { panel.addPaths({path}); }));
    const QVector<ItemColumn> columns = panel.views()->thumbView()->columns();
    ASSERT_EQ(columns.size(), 50);
    // The details view works on the item model itself with no proxy in between, so row and column
    // numbers mean the same in both.
    QAbstractItemModel* shown = panel.views()->detailView()->model();
    EXPECT_EQ(shown, model);
    EXPECT_EQ(shown->columnCount(), 50);
    // Looks a column up by its id and reads its text in row 0. A missing id gives "no column",
    // which equals none of the expected values and names the problem in the failure output.
    const auto cell = [&](int id) {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].id == id) return shown->data(shown->index(0, i)).toString();
        return QStringLiteral("no column");
    };
    EXPECT_EQ(cell(2), QStringLiteral("columns-77x33.png"));
    // Width and height differ, 77 against 33, so swapped columns would be noticed.
    EXPECT_EQ(cell(25), QStringLiteral("77"));
    EXPECT_EQ(cell(26), QStringLiteral("33"));
    EXPECT_EQ(cell(56), QStringLiteral("png"));
    EXPECT_EQ(shown->headerData(0, Qt::Horizontal).toString(), ItemModel::columnTitle(2));
}

TEST_F(PanelTest, DetailModeCheckSquareAndMiddleClick) {
    FileListWidget panel;
    panel.resize(500, 300);
    panel.addPaths(images(QStringLiteral("check"), 3));
    FileListViewEx* views = panel.views();
    views->setViewMode(1);
    DetailFileList* tree = views->detailView();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ItemModel* model = panel.itemModel();
    BrowserSettings::instance().viewSettings.viewAs = 2;
    // Row 0 is made current so that the click on row 2's square can be seen to leave it alone.
    tree->setCurrentIndex(model->index(0, 0));

    // The small square at a row's start flips the check mark and selects nothing.
    const QRect r = tree->visualRect(model->index(2, 0));
    // Six pixels from the row's left edge lies inside the square. The clicks further down use 40
    // pixels to land beyond it.
    const QPoint square(r.x() + 6, r.center().y());
    ASSERT_FALSE(model->itemAt(2)->isChecked());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, square);
    EXPECT_TRUE(model->itemAt(2)->isChecked());
    EXPECT_EQ(tree->currentIndex().row(), 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, square);
    EXPECT_FALSE(model->itemAt(2)->isChecked());
    // Elsewhere on the row the click selects as usual.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.x() + 40, r.center().y()));
    EXPECT_EQ(tree->currentIndex().row(), 2);
    EXPECT_FALSE(model->itemAt(2)->isChecked());

    // A middle click on a file is reported, then selects.
    QSignalSpy middle(tree, &MyThumbTreeView::middleClicked);
    const QRect first = tree->visualRect(model->index(1, 0));
    QTest::mouseClick(tree->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(first.x() + 40, first.center().y()));
    ASSERT_EQ(middle.count(), 1);
    EXPECT_EQ(middle[0][0].toModelIndex().row(), 1);
}

TEST_F(PanelTest, DetailsNameColumnFitsTheNamesWithinReason) {
    FileListWidget panel;
    panel.resize(900, 300);
    FileListViewEx* views = panel.views();
    DetailFileList* tree = views->detailView();
    QHeaderView* header = tree->header();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QFontMetrics metrics = tree->fontMetrics();
    // What a name needs on screen: its text beside the file-type icon.
    const auto needs = [&](const QString& name) { return metrics.horizontalAdvance(name) + tree->iconSize().width(); };

    // Filled while the thumbnails are on show: the details view fits the
    // names when the user switches to it.
    const QString holiday = QStringLiteral("holiday-2024-summer-beach-sunset-panorama-edit.png");
    const QString scan = QStringLiteral("scan_0001_archive_box_17_letters_from_home.png");
    // Checks the test's own premise: if the default width already held this name, the later checks
    // would pass without the column having grown.
    ASSERT_GT(needs(holiday), header->sectionSize(0)) << "the default width already fits the test's name";
    panel.addPaths({makeImage(QStringLiteral("a.png"), 8, 8), makeImage(holiday, 8, 8), makeImage(scan, 8, 8)});
    // Work posted by adding the files is finished before the switch, so the fit is seen to hold
    // for a view that was hidden during the fill.
    QCoreApplication::processEvents();
    views->setViewMode(1);
    QCoreApplication::processEvents();
    EXPECT_GT(header->sectionSize(0), needs(holiday));
    EXPECT_GT(header->sectionSize(0), needs(scan));
    // The other columns stay in view beside it.
    EXPECT_LT(header->sectionViewportPosition(1), tree->viewport()->width());

    // A name far past any sensible width is elided: the column stops at
    // about sixty characters and the rest of the row stays readable.
    const QString endless = QStringLiteral("x").repeated(40) + QStringLiteral("-very-long-name-from-a-camera-") +
                            QStringLiteral("y").repeated(120) + QStringLiteral(".png");
    panel.addPaths({makeImage(endless, 8, 8)});
    QCoreApplication::processEvents();
    const int capped = header->sectionSize(0);
    EXPECT_GE(capped, needs(holiday));
    // The bounds leave room for different fonts: the column must still hold the longer ordinary
    // name, stay under half of what the 194 characters need, and not exceed 70 average characters
    // plus the icon.
    EXPECT_LT(capped, needs(endless) / 2);
    EXPECT_LE(capped, 70 * metrics.averageCharWidth() + tree->iconSize().width());

    // A column the user made wider stays so through later fills.
    header->resizeSection(0, capped + 120);
    panel.addPaths({makeImage(QStringLiteral("b.png"), 8, 8)});
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(0), capped + 120);
}
