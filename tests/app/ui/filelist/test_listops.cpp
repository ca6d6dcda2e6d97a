// The input list's operations: adding, replacing and removing entries,
// duplicates, look-ups, the drag reorder and the quick filter.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/itemmodel.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// The view lists two columns, so a model built on it has column indexes 0 and 1. Tests that pass
// model.index(row, 1) or expect a change to span columns 0 to 1 rely on this.
ItemViewSettings nameView() {
    ItemViewSettings view;
    view.filter = 5;
    view.columns.clear();
    for (int id : {2, 13}) {
        ItemColumn column;
        column.id = id;
        view.columns.append(column);
    }
    return view;
}

// Creates the missing parent folders first, since opening a file for writing doesn't make them.
// The path is returned so that calls can be nested in a file list. An existing file is emptied.
QString touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

// Reads the rows in display order, so entries hidden by a filter are left out; allItems() still
// holds those.
QStringList rowNames(const ItemModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) names << model.itemAt(row)->fileName();
    return names;
}

class ListOpsTest : public ::testing::Test {
protected:
    // The browser settings are one shared instance, so they are reset before each test. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        resetBrowserSettings();
        ASSERT_TRUE(dir.isValid());
    }
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
    // Models get a pointer to this view, not a copy. Tests change it before building a model, and
    // MoveItems reads the sort column back from it after a move.
    ItemViewSettings view = nameView();
};

}  // namespace

TEST_F(ListOpsTest, AddFilesAppendsSortsAndKeepsOneRowPerFile) {
    ItemModel model(nullptr, &view);
    // The tester listens to the model's signals and aborts on the first inconsistent row
    // insertion, removal or layout change, so each later call on the model is checked beyond the
    // explicit expectations.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString b = touch(at("b.png")), a = touch(at("a.png")), c = touch(at("c.png"));
    {
        // The inner scope closes the file, which flushes the note to disk before addFiles runs.
        QFile notes(at("descript.ion"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("a.png Holiday\r\n");
    }
    // The files are given as b, a to show the sort, and the path that doesn't exist gets no row.
    model.addFiles({b, a, at("missing.png")});
    EXPECT_EQ(rowNames(model), (QStringList{"a.png", "b.png"}));
    EXPECT_EQ(model.itemAt(0)->comment, QStringLiteral("Holiday"));
    EXPECT_EQ(model.itemAt(1)->comment, QString());
    // The same file again, also spelt differently, stays one entry.
    model.addFiles({a, dir.path() + "/./a.png", dir.path() + "//b.png", c, c});
    EXPECT_EQ(rowNames(model), (QStringList{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(model.allItems().size(), 3);
    // Appending unsorted keeps the order given.
    const QString d = touch(at("0d.png"));
    // With -1 as position and sorting off the file goes to the end. Sorted by name, 0d.png would
    // have come before a.png.
    model.addFiles({d}, -1, false);
    EXPECT_EQ(rowNames(model).last(), QStringLiteral("0d.png"));
}

// A file named relative to the working folder is listed by where it is, so
// that it is still found once the working folder has changed.
TEST_F(ListOpsTest, RelativePathsAreListedWhereTheFilesAre) {
    ItemModel model(nullptr, &view);
    const QString file = touch(at("sub/rel.png"));
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    model.addFiles({QStringLiteral("sub/rel.png")});
    // The working folder belongs to the whole process, so it is put back before the assertions: a
    // fatal failure below then can't leave later tests in the temporary folder.
    QDir::setCurrent(saved);
    ASSERT_EQ(model.rowCount(), 1);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which makes two spellings of one file differ as text.
    EXPECT_EQ(QFileInfo(model.itemAt(0)->filePath()).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(model.itemAt(0)->filePath()).isAbsolute()) << model.itemAt(0)->filePath().toStdString();
    model.addFiles({file});
    EXPECT_EQ(model.rowCount(), 1) << "the same file by its full path";
}

TEST_F(ListOpsTest, AddFilesAtAPositionSkipsTheKindMask) {
    view.filter = 0;  // images only
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList files;
    for (const char* n : {"a.png", "b.png", "c.png", "d.png", "e.png"}) files << touch(at(n));
    model.addFiles(files);
    // The position is the row after which the files go: with rows a to e, 3 puts them behind d and
    // before e. They stay visible although the view's filter would hide text files.
    model.addFiles({touch(at("x.txt")), touch(at("y.txt"))}, 3);
    EXPECT_EQ(rowNames(model), (QStringList{"a.png", "b.png", "c.png", "d.png", "x.txt", "y.txt", "e.png"}));
    // A later pass of the kind filter drops them again.
    model.setKindFilter(0);
    EXPECT_EQ(model.rowCount(), 5);
}

TEST_F(ListOpsTest, AddFolders) {
    touch(at("tree/b.png"));
    touch(at("tree/A.png"));
    touch(at("tree/sub/c.png"));
    touch(at("tree/sub/deeper/d.png"));
    touch(at("tree/.hidden.png"));
    touch(at("tree/.hid/e.png"));
    view.sortColumn = -998;  // listing order
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The last argument expands the folder into its files, at any depth. A folder's own files come
    // before those of its subfolders, and dot files and the contents of dot folders are left out.
    model.addFiles({at("tree")}, -1, true, true);
    EXPECT_EQ(rowNames(model), (QStringList{"A.png", "b.png", "c.png", "d.png"}));
    model.addFiles({at("tree")}, -1, true, true);
    EXPECT_EQ(model.rowCount(), 4);  // nothing twice
    ItemModel flat(nullptr, &view);
    // Without expansion the folder itself becomes the single entry.
    flat.addFiles({at("tree")}, -1, true, false);
    ASSERT_EQ(flat.rowCount(), 1);
    EXPECT_TRUE(flat.itemAt(0)->isFolder());
}

TEST_F(ListOpsTest, SetFilesReplacesTheList) {
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy folder(&model, &ItemModel::folderChanged);
    // Unlike addFiles, setFiles keeps a path that doesn't exist. The trailing slash is dropped, so
    // the entry is found as /nowhere/a/b and by its last part, b.
    model.setFiles(QStringLiteral("/f"), {touch(at("one.png")), QStringLiteral("/nowhere/a/b/")});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowOfFile(QStringLiteral("b")), model.rowOfFile(QStringLiteral("/nowhere/a/b")));
    // Two failed look-ups would also be equal, at -1, so this rules that out.
    EXPECT_NE(model.rowOfFile(QStringLiteral("/nowhere/a/b")), -1);
    EXPECT_EQ(model.mode(), 2);
    EXPECT_EQ(folder.count(), 1);
    // The bytes c3 a4 are one letter in UTF-8. A single row afterwards shows that the two earlier
    // entries were replaced, not added to.
    model.setFilesUtf8(QString(), {QByteArray("/n\xc3\xa4me.png")});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.itemAt(0)->fileName(), QString::fromUtf8("n\xc3\xa4me.png"));
}

TEST_F(ListOpsTest, RemoveAndLookUp) {
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList files;
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) files << touch(at(n));
    model.addFiles(files);
    EXPECT_FALSE(model.removeItems({}));
    // A model never set to a list ignores removeFile.
    model.removeFile(files[0]);
    EXPECT_EQ(model.rowCount(), 4);

    // From here on removeFile takes effect, because the list was given through setFiles.
    model.setFiles(QString(), files);
    EXPECT_EQ(model.rowOfFile(QStringLiteral("c.png")), 2);
    EXPECT_EQ(model.rowOfFile(files[2]), 2);
    // Look-up by name is case-sensitive, unlike the quick filter.
    EXPECT_EQ(model.rowOfFile(QStringLiteral("C.png")), -1);
    EXPECT_EQ(model.indexOfFile(files[3]), model.index(3, 0));
    EXPECT_FALSE(model.indexOfFile(at("zz.png")).isValid());
    model.removeFile(at("zz.png"));
    EXPECT_EQ(model.rowCount(), 4);
    model.removeFile(files[1]);
    EXPECT_EQ(rowNames(model), (QStringList{"a.png", "c.png", "d.png"}));

    // Created after the removals, so that it counts just the signal of refreshItem. The rows are
    // now a, c, d, which makes row 2 the last one.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.refreshItem(model.itemAt(2));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(2, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(2, 1));

    // Other columns, repeats and rows past the end remove nothing more.
    QSignalSpy removed(&model, &ItemModel::itemRemoved);
    // Only column 0 indexes count, and a repeated one counts once. Row 2 goes, while row 0 stays
    // because it is named by column 1 alone.
    EXPECT_TRUE(model.removeItems({model.index(2, 0), model.index(2, 1), model.index(2, 0), model.index(0, 1)}));
    EXPECT_EQ(rowNames(model), (QStringList{"a.png", "c.png"}));
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(ListOpsTest, ShowFileBringsBackAHiddenEntry) {
    ItemModel model(nullptr, &view);
    model.setFiles(QString(), {touch(at("cat.png")), touch(at("dog.png"))});
    model.setFilterText(QStringLiteral("cat"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.showFile(at("cat.png")), 0);
    // The filter text "cat" had hidden this entry; showFile makes it visible and returns its new
    // row. A file that isn't in the list gives -1.
    EXPECT_EQ(model.showFile(at("dog.png")), 1);
    EXPECT_EQ(model.showFile(at("bird.png")), -1);
}

TEST_F(ListOpsTest, MoveItems) {
    const struct {
        // The order of the rows given doesn't matter: {4, 0} dropped at 2 puts a before e, as in
        // the list, giving "baecd".
        QVector<int> rows;
        // The block lands before this row, counted before the move. Moving 1 and 2 to 4 puts b and
        // c in front of e: "adbce".
        int drop;  // -1: past the end
        bool allowed;
        QString order;
    } cases[] = {
        {{1, 2}, 4, true, "adbce"},
        {{1, 2}, -1, true, "adebc"},
        {{3}, 0, true, "dabce"},
        {{4, 0}, 2, true, "baecd"},
        {{1, 2}, 4, false, "abcde"},
    };
    QStringList files;
    for (const char* n : {"a", "b", "c", "d", "e"}) files << touch(at(n));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.toStdString());
        // A permitted move writes to the view's sort column, so each case starts from a new view.
        view = nameView();
        view.allowCustomOrder = c.allowed;
        ItemModel model(nullptr, &view);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setFiles(QString(), files);
        QItemSelectionModel selection(&model);
        selection.setCurrentIndex(model.index(c.rows[0], 0), QItemSelectionModel::Select);
        QModelIndexList indexes;
        // Both cells of each row are passed, yet the row must move only once.
        for (int row : c.rows) indexes << model.index(row, 0) << model.index(row, 1);
        model.moveItemsTo(indexes, c.drop < 0 ? QModelIndex() : model.index(c.drop, 0));
        EXPECT_EQ(rowNames(model).join(QString()), c.order);
        // The current entry moves with its row.
        EXPECT_EQ(model.itemAt(selection.currentIndex().row())->fileName(), files[c.rows[0]].right(1));
        // A permitted move sets the sort column to -999; a refused one leaves 0.
        EXPECT_EQ(view.sortColumn, c.allowed ? -999 : 0);
    }
}

TEST_F(ListOpsTest, Filter) {
    const struct {
        // Matching ignores case. Without a plus the text is a pattern, so "a.c" also finds
        // abc.png; with a plus its parts are plain text that must all occur, so "a.c+png" doesn't.
        // The plus binds tighter than the bar. Empty parts are skipped, but an alternative with
        // nothing else, or a broken pattern such as "[", matches nothing.
        const char* text;
        // Names are in sorted order, which ignores case: abc.png comes before Cat.png.
        const char* shown;
    } cases[] = {
        {"", "abc.png Cat.png catdog.png dog.png hot-a.c.png"},
        {"cat", "Cat.png catdog.png"},
        {"CAT", "Cat.png catdog.png"},
        {"cat|dog", "Cat.png catdog.png dog.png"},
        {"cat+dog", "catdog.png"},
        {"+cat", "Cat.png catdog.png"},
        {"cat+", "Cat.png catdog.png"},
        {"+", ""},
        {"[", ""},
        {"a.c", "abc.png hot-a.c.png"},
        {"a.c+png", "hot-a.c.png"},
        {"cat+dog|abc", "abc.png catdog.png"},
        {"abc|cat+dog", "abc.png catdog.png"},
        {"dog+|+", "catdog.png dog.png"},
        {"note", "abc.png"},  // the descript.ion comment
    };
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList files;
    for (const char* n : {"catdog.png", "dog.png", "Cat.png", "abc.png", "hot-a.c.png"}) files << touch(at(n));
    model.setFiles(QString(), files);
    model.itemAt(model.rowOfFile(QStringLiteral("abc.png")))->comment = QStringLiteral("a Note");
    QSignalSpy changed(&model, &ItemModel::filterChanged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        model.setFilterText(QString::fromUtf8(c.text));
        EXPECT_EQ(rowNames(model).join(' '), QString::fromUtf8(c.shown));
        // Every call must signal, even the first, which sets an empty text over an empty one;
        // takeLast needs an entry to take.
        EXPECT_EQ(changed.takeLast()[0].toString(), QString::fromUtf8(c.text));
    }
    // Without the comment bit the note is not searched.
    BrowserSettings::instance().searchFlags = 0x1FFFF & ~0x8u;
    // The last case left this same text in place, so the call must filter again under the changed
    // flags instead of returning early.
    model.setFilterText(QStringLiteral("note"));
    EXPECT_EQ(model.rowCount(), 0);
    BrowserSettings::instance().searchFlags = 0x1FFFF;

    // The filter state tells shown-before from shown-now.
    model.setFilterText(QStringLiteral("cat"));
    // Going from "cat" to "dog" covers all four outcomes: catdog.png matches both, dog.png only
    // the new text, Cat.png only the old one, abc.png neither.
    model.setFilterText(QStringLiteral("dog"));
    auto state = [&](const char* name) {
        // Searches all entries, because hidden ones have no row.
        for (ItemData* item : model.allItems())
            if (item->fileName() == QLatin1String(name)) return item->rescanState();
        return -1;
    };
    EXPECT_EQ(state("catdog.png"), 4);
    EXPECT_EQ(state("dog.png"), 3);
    EXPECT_EQ(state("Cat.png"), 1);
    EXPECT_EQ(state("abc.png"), 0);

    // A key chosen while filtered orders every entry once the text is cleared.
    model.setSortOrder(0, -1, 1);
    model.setFilterText(QString());
    EXPECT_EQ(rowNames(model).join(' '), QStringLiteral("hot-a.c.png dog.png catdog.png Cat.png abc.png"));
}

TEST_F(ListOpsTest, RemoveFilteredAndUnfiltered) {
    QStringList files;
    for (const char* n : {"catdog.png", "dog.png", "Cat.png", "abc.png"}) files << touch(at(n));
    {
        ItemModel model(nullptr, &view);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setFiles(QString(), files);
        model.setFilterText(QStringLiteral("cat"));
        // Created after the filter is set, so the one signal counted is that of removeFiltered
        // clearing the text.
        QSignalSpy changed(&model, &ItemModel::filterChanged);
        model.removeFiltered();
        EXPECT_EQ(rowNames(model), (QStringList{"abc.png", "dog.png"}));
        // Counts hidden entries too, which proves that the matches left the list and weren't just
        // hidden.
        EXPECT_EQ(model.allItems().size(), 2);
        EXPECT_EQ(model.searchText(), QString());
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed[0][0].toString(), QString());
    }
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setFiles(QString(), files);
    model.setFilterText(QStringLiteral("cat"));
    // The converse of removeFiltered: the entries hidden by the filter are dropped and the matches
    // stay. The text is cleared here as well.
    model.removeUnfiltered();
    EXPECT_EQ(rowNames(model), (QStringList{"Cat.png", "catdog.png"}));
    EXPECT_EQ(model.allItems().size(), 2);
    EXPECT_EQ(model.searchText(), QString());
}
