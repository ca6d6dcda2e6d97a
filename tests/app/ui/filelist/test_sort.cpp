// The sort of the input list: names, keys with comparisons of their own,
// placement of folders, and the text sort of the other columns.
#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "app/ui/filelist/itemmodel.h"
#include "app/core/files/namecompare.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// Makes a file of exactly the given size, creating parent folders as needed. The content is
// filler, not a picture. Without a valid date the file keeps the time of writing.
QString touch(const QString& path, int bytes = 0, const QDateTime& modified = QDateTime()) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(bytes, 'x'));
    // The bytes must reach the disk before the date is set, since a buffered write on closing
    // would move the modification time to now.
    file.flush();
    if (modified.isValid()) file.setFileTime(modified, QFileDevice::FileModificationTime);
    return path;
}

// Names are joined with spaces to match the expected strings, so file names in these tests must
// not contain any.
QString rowNames(const ItemModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) names << model.itemAt(row)->fileName();
    return names.join(QLatin1Char(' '));
}

// What the loader would have found: size, resolution, rating, label, dates.
struct Facts {
    int width = 0, height = 0, xDpi = 0, yDpi = 0;
    int rating = 0, label = 0;
    bool checked = false;
    QDateTime taken;
};

// Feeds the facts in through applyLoadResult, so the item holds them without a picture being
// decoded.
void give(ItemData* item, const Facts& f) {
    ThumbLoadResult result;
    // A width of 0 stands for a picture without information and gets the other value. Default
    // Facts, as for "d.png" below, take this path.
    result.info.valid = f.width ? 1 : 2;
    result.info.info.width = f.width;
    result.info.info.height = f.height;
    result.info.info.xDpi = f.xDpi;
    result.info.info.yDpi = f.yDpi;
    result.rating = f.rating;
    result.colorLabel = f.label;
    result.checked = f.checked;
    result.dateTimeOriginal = f.taken;
    // The Exif flag goes with the date: without a valid one the item reports no metadata.
    result.metaKinds = f.taken.isValid() ? int(MetaExif) : 0;
    item->applyLoadResult(result);
}

class SortTest : public ::testing::Test {
protected:
    // Settings and view start afresh for each test. The two columns are referred to by position
    // later: 0 is the name (id 2), 1 the annotation (id 13).
    void SetUp() override {
        resetBrowserSettings();
        ASSERT_TRUE(dir.isValid());
        view.filter = 5;
        view.columns.clear();
        for (int id : {2, 13}) {
            ItemColumn column;
            column.id = id;
            view.columns.append(column);
        }
    }
    // Builds a path only. Several tests never create the file and sort on names or on facts they
    // supply.
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
    ItemViewSettings view;
};

}  // namespace

// Each list is written in ascending order, and each pair in it is compared both ways, so a
// comparison that contradicts itself fails.
TEST(NameCompare, IsNaturalAndLocaleAware) {
    const QLocale before;
    // The expected place of "é" depends on the locale: method 0 puts "émile" between "Alpha" and
    // "image", while method 2 puts it after "zeta". The default is process-wide and is put back at
    // the end.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const struct {
        int method;
        const char* names;  // ascending, space separated
    } cases[] = {
        {0, "Alpha émile image Img1 img2 img10 IMG010b zeta"},
        {0, "a1b2 a1b10 a2b1"},
        // Ignoring case by characters, numbers still by value, as a text key's ties are.
        {2, "Alpha image Img1 img2 img10 IMG010b zeta émile"},
        {1, "a b é f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        const QStringList names = QString::fromUtf8(c.names).split(QLatin1Char(' '));
        for (int i = 0; i < names.size(); ++i)
            for (int j = 0; j < names.size(); ++j) {
                // The position in the list gives the answer, and a name against itself gives 0.
                // The result must be exactly -1, 0 or 1; the right sign alone is not enough.
                const int expected = i < j ? -1 : (i > j ? 1 : 0);
                EXPECT_EQ(nameCompare(c.method, names[i], names[j]), expected) << names[i].toStdString() << " "
                                                                                 << names[j].toStdString();
            }
    }
    // Equal keys compare equal both ways, so a sort never loops on them.
    EXPECT_EQ(naturalCompare(QStringLiteral("a007"), QStringLiteral("a7")), 0);
    // Neither case nor leading zeros break the tie.
    EXPECT_EQ(naturalCompare(QStringLiteral("A7"), QStringLiteral("a007")), 0);
    EXPECT_EQ(naturalCompare(QString(), QString()), 0);
    EXPECT_EQ(naturalCompare(QString(), QStringLiteral("1")), -1);
    QLocale::setDefault(before);
}

// Checks how folders mix with files for several keys. The names, sizes and dates each give the
// three files a different order, so a wrong key cannot pass by chance.
TEST_F(SortTest, NamesFoldersAndDirection) {
    const QDateTime t0(QDate(2022, 3, 1), QTime(9, 0), Qt::UTC);
    QStringList files;
    files << touch(at("b10.png"), 10, t0) << touch(at("B2.png"), 300, t0.addDays(1))
          << touch(at("a.png"), 20, t0.addDays(2));
    // Both folders are newer than the files (days 5 and 4 against 0 to 2), which puts them in
    // front when dates run downwards and the two kinds are mixed.
    for (const auto& [name, days] : {std::pair<const char*, int>{"sub10", 5}, {"Sub2", 4}}) {
        QDir().mkpath(at(name));
        // Folders cannot be opened for writing as touch() does with files, so their times are set
        // by path. The two entries are access and modification time.
        const timespec when[2] = {{time_t(t0.addDays(days).toSecsSinceEpoch()), 0},
                                  {time_t(t0.addDays(days).toSecsSinceEpoch()), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(at(name)).constData(), when, 0), 0);
        files << at(name);
    }
    // Without mixing, folders come first in either direction. By size (key 12) they stay in
    // ascending name order even when the files are reversed; by date (key 9) they follow the
    // direction unless foldersByName is set.
    const struct {
        int key;
        int order;
        bool mix;
        const char* rows;
        bool foldersByName = false;
    } cases[] = {
        {2, 0, false, "Sub2 sub10 a.png B2.png b10.png"},
        {2, 1, false, "sub10 Sub2 b10.png B2.png a.png"},
        {2, 0, true, "a.png B2.png b10.png Sub2 sub10"},
        {12, 0, false, "Sub2 sub10 b10.png a.png B2.png"},
        {12, 1, false, "Sub2 sub10 B2.png a.png b10.png"},
        {56, 0, false, "Sub2 sub10 a.png B2.png b10.png"},
        {9, 1, false, "sub10 Sub2 a.png B2.png b10.png"},
        {9, 0, false, "Sub2 sub10 b10.png B2.png a.png"},
        {9, 1, false, "Sub2 sub10 a.png B2.png b10.png", true},
        {9, 1, true, "sub10 Sub2 a.png B2.png b10.png"},
        {9, 0, true, "b10.png B2.png a.png Sub2 sub10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        view.mixFileFolder = c.mix;
        view.folderAlphabeticalSorting = c.foldersByName;
        // The model works on the view it is given, so the flags are set before it is built.
        ItemModel model(nullptr, &view);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setFiles(QString(), files);
        // Column -1 with an explicit key sorts by that key without naming a column. The reverse
        // form, a column with key -1, takes the key from the column.
        model.setSortOrder(-1, c.key, c.order);
        EXPECT_EQ(rowNames(model), QString::fromUtf8(c.rows));
    }
}

// "a007" and "a7" compare equal, so the order they were given in has to survive. Both orders are
// tried, since one alone could come out right by luck.
TEST_F(SortTest, EqualNamesKeepTheirOrder) {
    for (const QStringList& names : {QStringList{"a007.png", "a7.png"}, QStringList{"a7.png", "a007.png"}}) {
        ItemModel model(nullptr, &view);
        model.setFiles(QString(), {at(names[0]), at(names[1])});
        EXPECT_EQ(rowNames(model), names.join(' '));
        // Descending must not flip the tie, as turning an ascending list round would do.
        model.setSortOrder(0, -1, 1);
        EXPECT_EQ(rowNames(model), names.join(' '));
    }
}

TEST_F(SortTest, KeysOfTheirOwn) {
    const QDateTime t0(QDate(2020, 1, 1), QTime(12, 0));
    const struct {
        const char* name;
        Facts facts;
    } entries[] = {
        {"a.png", {1000, 1000, 0, 0, 3, 2, true, t0.addDays(2)}},
        {"b.png", {3000, 2000, 300, 300, 1, 5, false, t0}},
        {"c.png", {400, 800, 96, 96, 5, 0, true, QDateTime()}},
        {"d.png", {}},
        {"e.png", {600, 300, 72, 0, 0, 1, false, t0.addDays(1)}},
    };
    // The orders follow from the facts above. For key 29, width over height gives c 0.5, a 1, b
    // 1.5 and e 2, with d last for want of a size. For key 52, the pixel counts run b 6,000,000, a
    // 1,000,000, c 320,000 and e 180,000.
    const struct {
        int key;
        int order;
        const char* rows;
    } cases[] = {
        {25, 0, "c.png e.png a.png b.png d.png"},
        {25, 1, "b.png a.png e.png c.png d.png"},  // without information last, by name
        {26, 0, "e.png c.png a.png b.png d.png"},
        {29, 0, "c.png a.png b.png e.png d.png"},
        {52, 1, "b.png a.png c.png e.png d.png"},
        {53, 0, "a.png b.png c.png e.png d.png"},  // larger print first; c and e are equal
        {57, 0, "c.png a.png b.png e.png d.png"},  // portrait, square, landscape
        {19, 0, "d.png e.png b.png a.png c.png"},
        {20, 1, "b.png a.png e.png d.png c.png"},  // equal labels by name, reversed too
        {18, 0, "b.png d.png e.png a.png c.png"},
        {89, 0, "c.png d.png b.png e.png a.png"},  // no date first
    };
    QStringList files;
    for (const auto& e : entries) files << at(e.name);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.rows);
        ItemModel model(nullptr, &view);
        model.setFiles(QString(), files);
        // Rows are looked up by name, so the facts reach the right item whatever order setFiles
        // left. They have to be in place before the sort reads them.
        for (const auto& e : entries) give(model.itemAt(model.rowOfFile(e.name)), e.facts);
        model.setSortOrder(-1, c.key, c.order);
        EXPECT_EQ(rowNames(model), QString::fromUtf8(c.rows));
    }
}

// The sort role hands out typed values instead of display text, in the order of the column ids:
// 5000 bytes as a number, and 3000 x 2000 as 6,000,000 pixels.
TEST_F(SortTest, RawValuesForSorting) {
    view.columns.clear();
    for (int id : {2, 12, 25, 52, 19, 9}) {
        ItemColumn column;
        column.id = id;
        view.columns.append(column);
    }
    const QDateTime when(QDate(2023, 7, 1), QTime(10, 0), Qt::UTC);
    ItemModel model(nullptr, &view);
    model.setFiles(QString(), {touch(at("raw.png"), 5000, when)});
    give(model.itemAt(0), Facts{3000, 2000, 0, 0, 4, 0, false, QDateTime()});
    const QVariant expected[] = {QStringLiteral("raw.png"), qint64(5000), 3000, qint64(6000000), 4, when};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(model.data(model.index(0, column), ItemSortRole), expected[column]) << column;
    // The six columns are numbered 0 to 5, so index 6 has nothing to return.
    EXPECT_FALSE(model.data(model.index(0, 6), ItemSortRole).isValid());
}

TEST_F(SortTest, DatesAndComments) {
    const QDateTime t0(QDate(2021, 5, 1), QTime(8, 0), Qt::UTC);
    QStringList files;
    files << touch(at("new.png"), 1, t0.addDays(3)) << touch(at("old.png"), 1, t0)
          << touch(at("mid.png"), 1, t0.addDays(1));
    ItemModel model(nullptr, &view);
    model.setFiles(QString(), files);
    model.setSortOrder(-1, 9, 0);
    EXPECT_EQ(rowNames(model), QStringLiteral("old.png mid.png new.png"));
    model.setSortOrder(-1, 9, 1);
    EXPECT_EQ(rowNames(model), QStringLiteral("new.png mid.png old.png"));

    // Exif date taken, with and without the file date standing in.
    Facts taken{10, 10, 0, 0, 0, 0, false, QDateTime()};
    taken.taken = t0.addDays(2);
    // Only "old.png" gets a date taken, two days after t0, which differs from its file date of t0
    // and so shows which of the two was used.
    give(model.itemAt(model.rowOfFile("old.png")), taken);
    model.setSortOrder(-1, 89, 0);
    EXPECT_EQ(rowNames(model), QStringLiteral("mid.png new.png old.png"));
    view.useFileDateWhenNoExif = true;
    // The model reads the flag from the view, but the rows move only on a new sort. File dates now
    // put mid at day 1 and new at day 3, around old's Exif date at day 2.
    model.setSortOrder(-1, 89, 0);
    EXPECT_EQ(rowNames(model), QStringLiteral("mid.png old.png new.png"));

    // Annotations: a comment before none, then the locale's order.
    model.itemAt(model.rowOfFile("new.png"))->comment = QStringLiteral("zebra");
    model.itemAt(model.rowOfFile("old.png"))->comment = QStringLiteral("Apple");
    model.setSortOrder(-1, 13, 0);
    EXPECT_EQ(rowNames(model), QStringLiteral("old.png new.png mid.png"));
}

TEST_F(SortTest, TextColumns) {
    // The texts live in the annotation column; the key decides how they read.
    const struct {
        int key;
        int order;
        const char* texts;  // of x1, x2, x3
        const char* rows;
    } cases[] = {
        {97, 0, "50,,24", "x3 x1 x2"},
        {97, 1, "50,,24", "x1 x3 x2"},
        {101, 0, "F8,,F2.8", "x3 x1 x2"},
        {91, 0, "1/60,1/250,1/0", "x3 x2 x1"},
        {100, 1, "1/60,1/250,1/0", "x1 x2 x3"},
        {99, 0, "400,abc,100", "x2 x3 x1"},
        {999, 0, "b,,B", "x3 x1 x2"},
        {999, 1, "b,,B", "x1 x3 x2"},
        {999, 0, "same,same,same", "x1 x2 x3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.texts);
        // The last case left its sort in the shared view. Going back to names ascending makes the
        // rows start as x1, x2, x3, which the loop filling in the texts by row number relies on.
        view.sortColumn = 0;
        view.sortID = 2;
        view.sortOrder = 0;
        ItemModel model(nullptr, &view);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setFiles(QString(), {at("x1"), at("x2"), at("x3")});
        const QStringList texts = QString::fromUtf8(c.texts).split(QLatin1Char(','));
        for (int i = 0; i < 3; ++i) model.itemAt(i)->comment = texts[i];
        // The column says where the text is, the key how to read it.
        model.setSortOrder(1, c.key, c.order);
        EXPECT_EQ(rowNames(model), QString::fromUtf8(c.rows));
    }
}

TEST_F(SortTest, MarkersAndPersistentIndexes) {
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setFiles(QString(), {at("c"), at("a"), at("b")});
    QItemSelectionModel selection(&model);
    // The selection model holds its current index persistently, so it shows whether the sort moves
    // such indexes along with their item.
    selection.setCurrentIndex(model.index(0, 1), QItemSelectionModel::Select);  // "a"
    // With key -1 the model takes the key from column 0, whose id 2 then appears in the view.
    model.setSortOrder(0, -1, 1);
    EXPECT_EQ(rowNames(model), QStringLiteral("c b a"));
    EXPECT_EQ(view.sortID, 2);
    // Still "a", now in the last row, and still in column 1.
    EXPECT_EQ(selection.currentIndex(), model.index(2, 1));
    // A view clearing its indicator asks for the custom order: nothing moves.
    model.sort(-1, Qt::AscendingOrder);
    EXPECT_EQ(view.sortColumn, -999);
    EXPECT_EQ(view.sortID, -1);
    EXPECT_EQ(rowNames(model), QStringLiteral("c b a"));
    // In custom order a new file goes to the end; ascending by name, "0" would have come first.
    model.addFiles({touch(at("0"))});
    EXPECT_EQ(rowNames(model), QStringLiteral("c b a 0"));
    // Unsorted likewise.
    view.sortColumn = -998;
    // With -998 the files stay as given, "c" before "a".
    model.setFiles(QString(), {at("c"), at("a")});
    EXPECT_EQ(rowNames(model), QStringLiteral("c a"));
}
