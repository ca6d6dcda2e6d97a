/*
 * Checks the format lists, the file filter strings, the format combo box and the open-image
 * dialogs against the format table. A list entry pairs a display text with a table index, and that
 * index is what the filter map and the combo box hand on. Favourites narrow the write list; tests
 * put them in the settings store and pass them in again through favourites(). Dialog calls are
 * answered by callbacks queued beforehand, which also record the caption, filter and start path
 * they were given.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include "app/core/settings/appsettings.h"
#include "app/ui/window/formatlists.h"
#include "gui_fixture.h"

namespace {

// The helpers share one settings store. Because favourites() reads it anew on each call, a test
// must call it again after setFavourites instead of keeping an earlier list.
class FormatLists : public GuiTest {
protected:
    // The favourites as the window reads them from its store.
    static QStringList favourites() { return formatFavourites(AppSettings::instance()->store()); }
    static void setFavourites(const QStringList& names) {
        AppSettings::instance()->store()->setValue(QStringLiteral("General/formats"), names);
    }
    static FormatInfoRecord info(int index) {
        FormatInfoRecord r;
        // EXPECT is needed here: ASSERT leaves with a bare return, which does not compile in a
        // function that returns a record.
        EXPECT_EQ(formatGetInfo(index, &r, 0), 0);
        return r;
    }
    // The text a user should see, worked out from the table row itself.
    static QString expectedText(int index) {
        const FormatInfoRecord r = info(index);
        const QString ext = QString::fromLatin1(r.defaultExtension);
        const QString desc = QString::fromLatin1(r.description);
        // An extension "png" gives "PNG - " plus the description; a format without an extension
        // shows its description alone.
        return ext.isEmpty() ? desc : ext.toUpper() + QStringLiteral(" - ") + desc;
    }
};

TEST_F(FormatLists, ReadAndWriteListsHoldEveryFormatOfTheTableInOrder) {
    for (bool write : {false, true}) {
        const auto list = formatList(write, false, favourites());
        QSet<int> expected;
        for (int i = 0; i < formatCount(); ++i)
            if (write ? formatCanWrite(i) : formatCanRead(i)) expected.insert(i);
        QSet<int> listed;
        for (const auto& e : list) {
            listed.insert(e.second);
            EXPECT_EQ(e.first, expectedText(e.second));
        }
        EXPECT_EQ(listed, expected) << "write " << write;
        // The sets drop duplicates, so only this size comparison notices a format that is listed
        // twice.
        EXPECT_EQ(list.size(), expected.size());
        // Extensions in byte order, then the formats without one by description.
        for (int i = 1; i < list.size(); ++i) {
            const FormatInfoRecord a = info(list[i - 1].second), b = info(list[i].second);
            const bool ea = a.defaultExtension[0], eb = b.defaultExtension[0];
            // Fails when an entry without an extension stands directly before one that has an
            // extension. Checking neighbours is enough to prove the order of the whole list.
            ASSERT_TRUE(ea || !eb) << list[i - 1].first.toStdString() << " before " << list[i].first.toStdString();
            if (ea && eb) {
                // Equal extensions are allowed next to each other, hence less or equal.
                EXPECT_LE(std::strcmp(a.defaultExtension, b.defaultExtension), 0);
            } else if (!ea && !eb) {
                EXPECT_LE(std::strcmp(a.description, b.description), 0);
            }
        }
    }
    EXPECT_GT(formatList(false, false, favourites()).size(), formatList(true, false, favourites()).size());
}

TEST_F(FormatLists, FavouritesRestrictOnlyTheWriteList) {
    const int readAll = formatList(false, false, favourites()).size();
    // The names are given out of order and one is unknown: the list still comes back as jpeg, then
    // png, and "nosuch" is dropped.
    setFavourites({QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("nosuch")});
    const auto write = formatList(true, false, favourites());
    ASSERT_EQ(write.size(), 2);
    EXPECT_EQ(write[0].second, formatIndexByName("jpeg"));
    EXPECT_EQ(write[1].second, formatIndexByName("png"));
    EXPECT_EQ(formatList(false, false, favourites()).size(), readAll);
    // Favourites that match nothing give an empty write list, not a fallback to all formats.
    setFavourites({QStringLiteral("nosuch")});
    EXPECT_TRUE(formatList(true, false, favourites()).isEmpty());
}

TEST_F(FormatLists, PatternsAreCappedAtTenAndBareFormatsHaveNone) {
    FormatInfoRecord r{};
    std::strcpy(r.description, "Many names");
    std::strcpy(r.defaultExtension, "a1");
    // Twelve extensions go in and ten patterns must come out, so a11 and a12 are cut off.
    r.extensions = "a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12";
    EXPECT_EQ(formatDisplayText(r, true),
              QStringLiteral("A1 - Many names (*.a1 *.a2 *.a3 *.a4 *.a5 *.a6 *.a7 *.a8 *.a9 *.a10)"));
    EXPECT_EQ(formatDisplayText(r, false), QStringLiteral("A1 - Many names"));
    // Without a default extension: the bare description, never a lone "*.".
    r.defaultExtension[0] = '\0';
    r.extensions = "";
    EXPECT_EQ(formatDisplayText(r, true), QStringLiteral("Many names"));
}

TEST_F(FormatLists, FilterListMapsEveryTextToItsIndex) {
    setFavourites({QStringLiteral("png"), QStringLiteral("tiff")});
    QMap<QString, int> map;
    const QString filter = formatFilterList(map, true, favourites());
    // Qt separates the filters of a file dialog with ";;", so each part is one filter text and
    // also a key of the map.
    const QStringList parts = filter.split(QStringLiteral(";;"));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(map.value(parts[0]), formatIndexByName("png"));
    EXPECT_EQ(map.value(parts[1]), formatIndexByName("tiff"));
    // The closing bracket is left out of the check so that further patterns may follow "*.png".
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("PNG - ")) && parts[0].contains(QStringLiteral("(*.png")));
}

TEST_F(FormatLists, ComboCarriesIndicesAndAnnouncesTheUsersPick) {
    MyReadFormatComboBox combo;
    EXPECT_EQ(combo.count(), formatList(false, false, favourites()).size());
    // The spy is attached before setCurrentIndex, which may emit as well. The test therefore asks
    // for at least one signal and looks at the last.
    QSignalSpy spy(&combo, &MyFormatComboBox::formatChanged);
    combo.setCurrentIndex(0);
    combo.show();
    combo.setFocus();
    // Down moves from row 0 to row 1, so the signal must carry the format index stored in row 1,
    // not the row number.
    QTest::keyClick(&combo, Qt::Key_Down);
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toInt(), combo.itemData(1).toInt());
    EXPECT_EQ(formatComboCurrentIndex(&combo), combo.itemData(1).toInt());
    EXPECT_EQ(formatComboCurrentName(&combo), QString::fromLatin1(formatShortName(combo.itemData(1).toInt())));

    // The main window's "Same as original" row holds -1, with no short name.
    combo.clear();
    // With no row selected the index is -1, and clearing the box has to announce that change too.
    EXPECT_EQ(formatComboCurrentIndex(&combo), -1);
    EXPECT_TRUE(formatComboCurrentName(&combo).isEmpty());
    EXPECT_EQ(spy.last().at(0).toInt(), -1);
    // The first row added to an empty combo box becomes current, so the -1 below now comes from
    // the row's data and not from a missing selection.
    combo.addItem(QStringLiteral("Same as original"), -1);
    EXPECT_EQ(formatComboCurrentIndex(&combo), -1);
    EXPECT_TRUE(formatComboCurrentName(&combo).isEmpty());
}

TEST_F(FormatLists, OpenImageDialogsShowEveryPictureAndStartWhereAFolderIs) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    QString caption, filter, start;
    // Capturing by reference works because the dialog call below runs the callback while these
    // locals are still alive.
    modal::queueAnswer([&](const ModalQuestion& q) {
        caption = q.caption;
        filter = q.filter;
        start = q.startPath;
        return QVariant(QStringLiteral("/pictures/a.png"));
    });
    EXPECT_EQ(getOpenImageFileName(nullptr, home.path()), QStringLiteral("/pictures/a.png"));
    EXPECT_EQ(caption, QStringLiteral("Open Image"));
    EXPECT_EQ(start, home.path());
    // The pictures first, then every file, then format by format.
    const QStringList filters = filter.split(QStringLiteral(";;"));
    ASSERT_GE(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("All images (*."))) << filters[0].toStdString();
    // Both cases of jpg are required, as name filters can be case-sensitive. Splitting at spaces
    // and brackets compares whole patterns, so "*.tif" is not satisfied by "*.tiff".
    for (const char* pattern : {"*.jpg", "*.JPG", "*.png", "*.tif", "*.svg", "*.pdf", "*.heic"})
        EXPECT_TRUE(filters[0].split(QRegularExpression(QStringLiteral("[ ()]"))).contains(QLatin1String(pattern)))
            << pattern;
    EXPECT_FALSE(filters[0].contains(QStringLiteral("*.txt")));
    EXPECT_EQ(filters[1], QStringLiteral("All Files (*)"));
    QMap<QString, int> map;
    // After the two general entries, the rest must equal the read filter list exactly, including
    // its order.
    EXPECT_EQ(filters.mid(2).join(QStringLiteral(";;")), formatFilterList(map, false, favourites()));

    // A folder that is not there (a fresh account's Pictures, whose folder is
    // home), a path in no folder there, or none at all: the home folder.
    for (const QString& gone : {home.filePath(QStringLiteral("Pictures")), home.filePath(QStringLiteral("x/y.png")),
                                QString()}) {
        // Queued anew in each turn, since every call asks its own question.
        modal::queueAnswer([&](const ModalQuestion& q) {
            caption = q.caption;
            start = q.startPath;
            return QVariant(QStringList{QStringLiteral("c:\\p\\a.png"), QStringLiteral("/p/b.tif")});
        });
        // Backslashes in the chosen paths come back as forward slashes: "c:\p\a.png" becomes
        // "c:/p/a.png".
        EXPECT_EQ(getOpenImageFileNames(nullptr, gone),
                  (QStringList{QStringLiteral("c:/p/a.png"), QStringLiteral("/p/b.tif")}));
        EXPECT_EQ(caption, QStringLiteral("Open Image(s)"));
        EXPECT_EQ(start, QDir::homePath()) << gone.toStdString();
    }
    // The last file chosen is where the dialog starts; once it is gone, its folder.
    const QString file = home.filePath(QStringLiteral("last.png"));
    for (bool there : {true, false}) {
        // Opening for writing creates the file, and the temporary QFile closes it at once. The
        // second turn then removes what the first one made.
        if (there) QFile(file).open(QIODevice::WriteOnly);
        else
            QFile::remove(file);
        modal::queueAnswer([&](const ModalQuestion& q) {
            start = q.startPath;
            // An empty QVariant plays a cancelled dialog, which must give an empty name.
            return QVariant();
        });
        EXPECT_TRUE(getOpenImageFileName(nullptr, file).isEmpty());
        EXPECT_EQ(start, there ? file : home.path());
    }
    // Cancelling the dialog for several files gives an empty list, not a list with one empty name.
    modal::queueValue(QVariant());
    EXPECT_TRUE(getOpenImageFileNames(nullptr, QString()).isEmpty());
    qputenv("HOME", oldHome);
}

}  // namespace
