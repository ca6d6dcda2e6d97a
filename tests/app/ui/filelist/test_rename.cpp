// Renaming in place, the column header above the thumbnails and what a drag
// over the thumbnail list would do.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbviews.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// A fresh folder holding the named files, each with its name as content.
QString freshFolder(const QString& name, const QStringList& files) {
    // The folder is removed first so that files left by an earlier run cannot show up in the exact
    // listings compared later. Since each file contains its own original name, a test can tell
    // after a rename which file ended up where. The helper returns a value, so it uses EXPECT, as
    // ASSERT needs a void function.
    const QString folder = scratchFolder() + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const QString& file : files) {
        QFile out(folder + QLatin1Char('/') + file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
    }
    return folder;
}

// Sorted by name, so comparisons do not depend on the order the disk reports. Subfolders are left
// out.
QStringList entries(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// A file that cannot be opened reads as empty. The callers expect non-empty content, so a missing
// file fails their comparison.
QByteArray contentOf(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Returns the editor that already has the focus and does not start one, so edit() or a key press
// has to come first. Pending events run before the look, to let the editor take the focus. The
// result is null when the focus is elsewhere, and the window must be active for the lookup to
// work.
QLineEdit* openEditor(QAbstractItemView& view) {
    QApplication::processEvents();
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

// Drops without a drag session of the platform reach the view directly.
struct DropTarget : ThumbFileList {
    using ThumbFileList::dropEvent;
};

}  // namespace

TEST(Rename, TypedNamesRenameTheFileAndNeverReplaceAnother) {
    resetBrowserSettings();
    const QString folder = freshFolder(QStringLiteral("rename-model"), {QStringLiteral("a.png"), QStringLiteral("b.png")});
    ItemModel model;
    // The files hold text and not pictures, and this test is about names only, so no thumbnails
    // are loaded.
    model.setLoadingEnabled(false, 0);
    model.setFiles(QString(), {folder + QStringLiteral("/a.png"), folder + QStringLiteral("/b.png")});
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex a = model.index(0, 0);
    QSignalSpy renamed(&model, &ItemModel::itemRenamed);

    // Refused: another folder, patterns, a taken name, nothing, NUL.
    const QString refused[] = {QStringLiteral("sub/x.png"), QStringLiteral("../x.png"), QStringLiteral("c:x.png"),
                               QStringLiteral("*.png"),     QStringLiteral("x?.png"),   QStringLiteral("b.png"),
                               QStringLiteral("   "),       QStringLiteral(".."),       QStringLiteral("x") + QChar(0)};
    // The folder is listed after each name, so a refusal that had already moved or created
    // something is caught with the name that caused it.
    for (const QString& name : refused) {
        EXPECT_FALSE(model.setData(a, name, Qt::EditRole)) << name.toStdString();
        EXPECT_EQ(entries(folder), QStringList({QStringLiteral("a.png"), QStringLiteral("b.png")})) << name.toStdString();
    }
    // "b.png" was one of the refused names. Its content shows that the existing file was not
    // overwritten by a.png.
    EXPECT_EQ(contentOf(folder + QStringLiteral("/b.png")), QByteArray("b.png"));
    EXPECT_EQ(renamed.count(), 0);

    // Blanks around the name and line breaks go; the file moves with its content.
    EXPECT_TRUE(model.setData(a, QStringLiteral("  c\n.png "), Qt::EditRole));
    EXPECT_EQ(entries(folder), QStringList({QStringLiteral("b.png"), QStringLiteral("c.png")}));
    EXPECT_EQ(contentOf(folder + QStringLiteral("/c.png")), QByteArray("a.png"));
    EXPECT_EQ(model.data(a).toString(), QStringLiteral("c.png"));
    EXPECT_EQ(model.itemAt(0)->filePath(), folder + QStringLiteral("/c.png"));
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed[0][1].toString(), folder + QStringLiteral("/c.png"));
    // The same name again changes nothing; a vanished file cannot be renamed.
    EXPECT_TRUE(model.setData(a, QStringLiteral("c.png"), Qt::EditRole));
    // The file is deleted behind the model's back and row 1 remains. The rename has to report
    // failure and must not leave a d.png behind.
    QFile::remove(folder + QStringLiteral("/b.png"));
    EXPECT_FALSE(model.setData(model.index(1, 0), QStringLiteral("d.png"), Qt::EditRole));
    EXPECT_EQ(entries(folder), QStringList({QStringLiteral("c.png")}));
}

TEST(Rename, EditorSelectsTheBaseNameFiltersAndTabsOn) {
    resetBrowserSettings();
    const QString folder =
        freshFolder(QStringLiteral("rename-view"), {QStringLiteral("photo.2024.jpg"), QStringLiteral("next.jpg")});
    ThumbFileList view;
    view.resize(500, 300);
    ItemModel* model = view.itemModel();
    model->setLoadingEnabled(false, 0);
    model->setFiles(QString(), {folder + QStringLiteral("/next.jpg"), folder + QStringLiteral("/photo.2024.jpg")});
    // The row numbers below rest on this order: next.jpg is row 0 and photo.2024.jpg is row 1.
    ASSERT_EQ(model->rowOfFile(QStringLiteral("next.jpg")), 0);
    view.show();
    view.activateWindow();
    // The editor is found through the application's focus widget, which exists only while a window
    // is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

    view.setCurrentIndex(model->index(1, 0));
    view.edit(model->index(1, 0));
    QLineEdit* editor = openEditor(view);
    ASSERT_NE(editor, nullptr);
    // The base name runs up to the last dot, so "2024" belongs to it and just ".jpg" stays
    // unselected. That makes ten characters, hence cursor position 10 after Right.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("photo.2024"));
    // Right leaves the cursor at the end of the selection.
    QTest::keyClick(editor, Qt::Key_Right);
    EXPECT_EQ(editor->cursorPosition(), 10);
    // The quotation mark is not allowed in a name and is swallowed by the editor. The x goes in at
    // position 10, in front of the extension.
    QTest::keyClicks(editor, QStringLiteral("\"x"));
    EXPECT_EQ(editor->text(), QStringLiteral("photo.2024x.jpg"));
    // Shift+Tab commits and goes on renaming the item before.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(entries(folder), QStringList({QStringLiteral("next.jpg"), QStringLiteral("photo.2024x.jpg")}));
    QLineEdit* second = openEditor(view);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), QStringLiteral("next.jpg"));
    EXPECT_EQ(second->selectedText(), QStringLiteral("next"));
    EXPECT_EQ(view.currentIndex().row(), 0);
    // Escape closes the second editor without a rename, so the listing is the same as before.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_EQ(entries(folder), QStringList({QStringLiteral("next.jpg"), QStringLiteral("photo.2024x.jpg")}));

    // The detail view selects the base name as well.
    MyThumbTreeView tree;
    // The tree shares the thumbnail view's model and so already shows the name changed above.
    tree.setModel(model);
    tree.resize(400, 200);
    tree.show();
    tree.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tree));
    tree.edit(model->index(1, 0));
    QLineEdit* detail = openEditor(tree);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->selectedText(), QStringLiteral("photo.2024x"));
    QTest::keyClick(detail, Qt::Key_Escape);
}

TEST(ThumbHeader, SitsAboveTheThumbnailsWhenShown) {
    resetBrowserSettings();
    ThumbFileList view;
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QHeaderView* header = view.header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->parentWidget(), &view);
    EXPECT_EQ(header->model(), view.model());
    EXPECT_TRUE(header->isHidden());  // the input list keeps it hidden
    // Measured while the header is hidden, as the reference for how far the viewport moves down.
    const int top = view.viewport()->geometry().top();

    header->show();
    // Forces a layout at once, so that the space for the header is made before the geometry is
    // read.
    view.doItemsLayout();
    QApplication::processEvents();
    const int h = header->sizeHint().height();
    ASSERT_GT(h, 0);
    // The viewport gives up exactly the header's height, and the header fills the strip that this
    // frees, from the old top edge across the viewport's width.
    EXPECT_EQ(view.viewport()->geometry().top(), top + h);
    EXPECT_EQ(header->geometry(), QRect(view.viewport()->geometry().left(), top, view.viewport()->width(), h));

    view.fitHeaderSections();
    const QString title = view.model()->headerData(0, Qt::Horizontal).toString();
    // The section is as wide as its title in the view's font plus 32 pixels.
    EXPECT_EQ(header->sectionSize(0), view.fontMetrics().horizontalAdvance(title) + 32);
    view.setSectionHidden(1, true);
    EXPECT_TRUE(header->isSectionHidden(1));
}

// The answers of dropDecision() as they appear here: 0 refuses, 1 drops into the folder under the
// pointer, 2 adds to the list and 3 moves into the shown folder. A null source means another
// program, and passing the view itself means a drag from inside the application.
TEST(ThumbDrag, WhatADragWouldDo) {
    resetBrowserSettings();
    const QString folder =
        freshFolder(QStringLiteral("drag-decisions"), {QStringLiteral("one.png"), QStringLiteral("two.png")});
    QDir().mkpath(folder + QStringLiteral("/sub"));
    DropTarget view;
    view.resize(500, 300);
    ItemModel* model = view.itemModel();
    model->setLoadingEnabled(false, 0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/one.png"))});
    // Near the lower right corner of the 500 by 300 view, clear of the one or two thumbnails it
    // shows.
    const QPoint empty(450, 250);

    // An empty input list takes files from other programs; text alone is refused.
    EXPECT_EQ(view.dropDecision(&files, empty, nullptr, Qt::NoModifier), 2);
    QMimeData text;
    text.setText(QStringLiteral("one.png"));
    EXPECT_EQ(view.dropDecision(&text, empty, nullptr, Qt::NoModifier), 0);

    // Dropped files are appended, sorted, with folders recursed.
    const QString inner = folder + QStringLiteral("/sub/deep");
    QDir().mkpath(inner);
    // Writes real pictures, one of them two levels down in sub/deep. two.png held just its name as
    // text until now and is overwritten.
    for (const QString& path : {inner + QStringLiteral("/b.png"), folder + QStringLiteral("/two.png")}) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(path, "PNG"));
    }
    QMimeData dropped;
    // two.png is dropped ahead of the folder but is expected behind b.png, so the order of the
    // rows comes from sorting and not from the drop.
    dropped.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/two.png")),
                     QUrl::fromLocalFile(folder + QStringLiteral("/sub"))});
    QDropEvent drop(empty, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    view.dropEvent(&drop);
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i) rows << model->itemAt(i)->filePath();
    EXPECT_EQ(rows, QStringList({inner + QStringLiteral("/b.png"), folder + QStringLiteral("/two.png")}));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/two.png")));  // dropped files are listed, not moved

    // The folder itself now becomes a row, which gives the test something to aim at for a drop
    // into a folder.
    model->setFiles(QString(), {folder + QStringLiteral("/sub"), folder + QStringLiteral("/two.png")});
    // The items need their places before visualRect() can give the points to aim at.
    QApplication::processEvents();
    const int sub = model->rowOfFile(QStringLiteral("sub"));
    const int two = model->rowOfFile(QStringLiteral("two.png"));
    ASSERT_GE(sub, 0);
    ASSERT_GE(two, 0);
    const QPoint overFolder = view.visualRect(model->index(sub, 0)).center();
    const QPoint overFile = view.visualRect(model->index(two, 0)).center();
    EXPECT_EQ(view.dropDecision(&files, overFolder, nullptr, Qt::NoModifier), 1);
    EXPECT_EQ(view.dropDecision(&files, overFile, nullptr, Qt::NoModifier), 2);
    // From inside the application: over a file it is a refusal, over empty
    // space it counts only while the list accepts such drops.
    EXPECT_EQ(view.dropDecision(&files, overFile, &view, Qt::NoModifier), 0);
    EXPECT_EQ(view.dropDecision(&files, empty, &view, Qt::NoModifier), 2);
    // This stays in force for the rest of the test. The last checks still expect a move because
    // they come from another program, which the switch does not affect.
    view.setAcceptAppDrops(false);
    EXPECT_EQ(view.dropDecision(&files, empty, &view, Qt::NoModifier), 0);

    // Files from another program, on the shown folder's own file system, are moved.
    model->setFiles(folder, {folder + QStringLiteral("/two.png")});
    QApplication::processEvents();
    EXPECT_EQ(view.dropDecision(&files, empty, nullptr, Qt::NoModifier), 3);
    // Asking again must give the same answer, since a drag asks repeatedly while the pointer
    // moves.
    EXPECT_EQ(view.dropDecision(&files, empty, nullptr, Qt::NoModifier), 3);
}
