// Column records of the view settings: stored texts, and the header state
// older versions saved; the viewer settings the list reads.
#include <QHeaderView>
#include <QSettings>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/itemviewsettings.h"
#include "app/core/settings/viewsettings.h"
#include "app/ui/filelist/viewcolumns.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// Loads the list's settings after fill has written its keys. The Browser group is open while fill
// runs, so it uses short names such as "columns".
ItemViewSettings loaded(const std::function<void(QSettings&)>& fill) {
    QSettings store(scratchFolder() + QStringLiteral("/columns.ini"), QSettings::IniFormat);
    // Calls share one file path, so keys left by an earlier call must go first.
    store.clear();
    store.beginGroup(QStringLiteral("Browser"));
    fill(store);
    // The group has to be closed before load, or the keys load looks up would be taken as relative
    // to it.
    store.endGroup();
    ItemViewSettings settings;
    settings.load(store, readViewColumns);
    return settings;
}

// A saved state of the legacy header: sections hidden as asked, sorted on one.
QByteArray headerState(const QVector<int>& hidden, int sortSection, Qt::SortOrder order) {
    // The header needs one section for each legacy column, so that the section numbers in the
    // saved state line up with the legacy ids. No rows are needed.
    QStandardItemModel model(0, ItemViewSettings::legacyColumnIds().size());
    QHeaderView header(Qt::Horizontal);
    // The sections exist only once the model is set; hiding or resizing them earlier would do
    // nothing.
    header.setModel(&model);
    for (int section : hidden) header.setSectionHidden(section, true);
    header.setSortIndicator(sortSection, order);
    // An unusual width, so that finding 222 in the loaded column shows it came from the saved
    // state.
    header.resizeSection(0, 222);
    return header.saveState();
}

}  // namespace

TEST(ViewColumns, StoredTexts) {
    const QVector<ItemColumn> columns = parseColumnList(
        {QStringLiteral("Camera=EXIF:Model"), QStringLiteral("EXIF:Model"), QStringLiteral("Lens=exiftool:LensID"),
         QStringLiteral("ExifTool:LensID"), QStringLiteral("=EXIF:Model")});
    // No entry is dropped, even one with an unknown name, so positions match the stored list.
    ASSERT_EQ(columns.size(), 5);
    EXPECT_EQ(columns[0].title, QStringLiteral("Camera"));
    EXPECT_EQ(columns[0].id, 69);
    EXPECT_EQ(columns[0].tag, 272);
    EXPECT_TRUE(columns[1].title.isEmpty());
    // The title before "=" is optional and does not affect the lookup: both spellings give id 69.
    EXPECT_EQ(columns[1].id, 69);
    EXPECT_EQ(columns[2].id, -1);
    EXPECT_EQ(columns[2].title, QStringLiteral("Lens"));
    // An exiftool column also has id -1, but it keeps the name after the prefix. An unknown name
    // has the same id and an empty text.
    EXPECT_EQ(columns[2].text, QStringLiteral("LensID"));
    EXPECT_EQ(columns[3].id, -1);  // the prefix is case-sensitive: an unknown name
    EXPECT_TRUE(columns[3].text.isEmpty());
    EXPECT_EQ(columns[4].id, -1);  // "=" first: the whole entry is the name
    const ItemViewSettings settings = loaded([](QSettings& s) {
        s.setValue(QStringLiteral("columns"), QStringList{QStringLiteral("Title=XMP:Title"), QStringLiteral("Filename")});
    });
    ASSERT_EQ(settings.columns.size(), 2);
    // An XMP column is found by its path and has no tag number, hence the 0 below.
    EXPECT_FALSE(settings.columns[0].xmpPath.isEmpty());
    EXPECT_EQ(settings.columns[0].tag, 0);
}

TEST(ViewColumns, OlderHeaderState) {
    // With neither a column list nor a header state, the default columns apply, sorted ascending
    // on the first, whose id is 2.
    const ItemViewSettings none = loaded([](QSettings&) {});
    ASSERT_EQ(none.columns.size(), 50);
    EXPECT_EQ(none.columns[0].id, 2);
    EXPECT_EQ(none.columns[49].id, 149);
    EXPECT_EQ(none.sortColumn, 0);
    EXPECT_EQ(none.sortID, 2);
    EXPECT_EQ(none.sortOrder, 0);

    // Sorted on the third visible column (legacy section 3, size), descending.
    const ItemViewSettings third = loaded([](QSettings& s) {
        s.setValue(QStringLiteral("header"), headerState({1}, 3, Qt::DescendingOrder));
    });
    // Hiding one section takes one from the 50 default columns.
    ASSERT_EQ(third.columns.size(), 49);
    EXPECT_EQ(third.columns[0].width, 222);
    // With section 1 hidden, the visible sections start 0, 2, 3, so section 3 is at position 2.
    EXPECT_EQ(third.sortColumn, 2);
    EXPECT_EQ(third.sortID, 12);
    EXPECT_EQ(third.sortOrder, 1);
    // The second visible column is stored as column 0.
    const ItemViewSettings second = loaded([](QSettings& s) {
        s.setValue(QStringLiteral("header"), headerState({1}, 2, Qt::AscendingOrder));
    });
    // Counted as in the case above, section 2 would be at position 1. The stored 0 is an
    // exception, and the sort id -3 tells it from the default sort, which has column 0 with id 2.
    EXPECT_EQ(second.sortColumn, 0);
    EXPECT_EQ(second.sortID, -3);
}

// The same object is loaded twice, first from an empty store for the defaults, then with keys set.
TEST(ViewerSettings, DefaultsAndOlderKeys) {
    QSettings store(scratchFolder() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    store.clear();
    ViewSettings settings;
    settings.load(store, *AppSettings::instance());
    EXPECT_TRUE(settings.adjustZoomDpi);
    EXPECT_EQ(settings.checkBoardSize, 8);
    EXPECT_EQ(settings.checkerColor2, QColor(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(settings.outZoomFilter, 0);
    EXPECT_EQ(settings.inZoomFilter, -1);
    EXPECT_EQ(settings.panSize, QSize(90, 90));
    EXPECT_EQ(settings.defaultFormat, QByteArray("jpeg"));
    EXPECT_TRUE(settings.infoTemplate.endsWith(QLatin1String("({Color label}) ")));
    EXPECT_DOUBLE_EQ(settings.zoomRelative, 1.414213562);

    store.beginGroup(QStringLiteral("Viewer"));
    // The three actions store the same 3 but read back as 6, 5 and 3, so each key has its own
    // conversion.
    store.setValue(QStringLiteral("mButtonAction"), 3);
    store.setValue(QStringLiteral("lButtonAction"), 3);
    store.setValue(QStringLiteral("wheelAction"), 3);
    store.setValue(QStringLiteral("checkerColor1"), QStringLiteral("1 2 3 4"));
    // The same four numbers are accepted for checkerColor1, which takes an alpha, and refused for
    // backColor, which returns to its default.
    store.setValue(QStringLiteral("backColor"), QStringLiteral("1 2 3 4"));
    store.setValue(QStringLiteral("audioVolume"), 55);
    // zoomQuality and resizeFilter are older keys. They decide the zoom filters only when the
    // store's version is below 1.6.0.
    store.setValue(QStringLiteral("zoomQuality"), 2);
    store.setValue(QStringLiteral("resizeFilter"), 5);
    store.setValue(QStringLiteral("viewFilter"), 0xFFFF);
    store.endGroup();
    settings.load(store, *AppSettings::instance());
    EXPECT_EQ(settings.mButtonAction, 6);
    EXPECT_EQ(settings.lButtonAction, 5);
    EXPECT_EQ(settings.wheelAction, 3);
    EXPECT_EQ(settings.checkerColor1, QColor(1, 2, 3, 4));
    EXPECT_EQ(settings.backColor, QColor(0xF1, 0xF1, 0xF1));
    EXPECT_DOUBLE_EQ(settings.audioVolume, 55.0);
    // The store carries this program's version: the newer keys count.
    if (AppSettings::instance()->isVersionAtLeast("1.6.0")) {
        EXPECT_EQ(settings.viewFilter, 0xFFFF);
        EXPECT_EQ(settings.inZoomFilter, -1);
    } else {
        // In an older store one bit, 0x10, is cleared from the filter mask: 0xFFFF becomes 0xFFEF.
        EXPECT_EQ(settings.viewFilter, 0xFFEF);
        // With quality 2 the stored resizeFilter 5 is used for zooming in only, and the filter for
        // zooming out becomes -1.
        EXPECT_EQ(settings.inZoomFilter, 5);
        EXPECT_EQ(settings.outZoomFilter, -1);
    }
}
