// The viewer's and the input list's settings groups: every key reads back
// through its table, and the fixes that follow the store's version.
#include <gtest/gtest.h>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/core/settings/itemviewsettings.h"
#include "app/core/settings/viewsettings.h"
#include "filelist_fixture.h"
#include "tests/support/settings_rows.h"

namespace {

// Sets the version the store was last written by for the life of the object.
class StoreVersion {
public:
    explicit StoreVersion(const QByteArray& version) : saved(AppSettings::instance()->version) {
        AppSettings::instance()->version = version;
    }
    ~StoreVersion() { AppSettings::instance()->version = saved; }

private:
    QByteArray saved;
};

ViewSettings loadedFrom(QSettings& store) {
    ViewSettings v;
    v.load(store, *AppSettings::instance());
    return v;
}

}  // namespace

TEST(ViewSettingsKeys, EveryKeyReadsBackInACurrentStore) {
    const StoreVersion current(kSettingsVersion);
    expectRowsRoundTrip<ViewSettings>(viewSettingsRows(), QStringLiteral("Viewer"),
                                      [](QSettings& s, ViewSettings& v) { v.load(s, *AppSettings::instance()); });
}

TEST(ViewSettingsKeys, StoredNamesAndTheFixesOfOlderStores) {
    ScratchStore store;
    QSettings& s = *store.settings;
    s.setValue(QStringLiteral("Viewer/viewFilter"), 0xFFFF);
    s.setValue(QStringLiteral("Viewer/zoomQuality"), 3);
    s.setValue(QStringLiteral("Viewer/resizeFilter"), 4);
    s.setValue(QStringLiteral("Viewer/outZoomFilter"), 2);
    s.setValue(QStringLiteral("Viewer/lButtonAction"), 3);
    s.setValue(QStringLiteral("Viewer/rButtonAction"), 3);
    s.setValue(QStringLiteral("Viewer/backColor"), QStringLiteral("1 2 3"));
    s.setValue(QStringLiteral("Viewer/checkerColor1"), QStringLiteral("1 2 3 4"));
    s.setValue(QStringLiteral("Viewer/audioVolume"), 40);
    s.setValue(QStringLiteral("Viewer/panSize"), QSize(7, 8));
    {
        const StoreVersion older("1.4.4");
        const ViewSettings v = loadedFrom(s);
        EXPECT_EQ(v.viewFilter, 0xFFEF);
        // Quality 3 zooms both ways with the one filter.
        EXPECT_EQ(v.outZoomFilter, 0);
        EXPECT_EQ(v.inZoomFilter, 4);
        EXPECT_EQ(v.lButtonAction, 5);
        EXPECT_EQ(v.rButtonAction, 6);
        EXPECT_EQ(v.backColor, QColor(1, 2, 3));
        EXPECT_EQ(v.checkerColor1, QColor(1, 2, 3, 4));
        EXPECT_EQ(v.audioVolume, 40.0);
        EXPECT_EQ(v.panSize, QSize(7, 8));
    }
    {
        const StoreVersion newer("1.6.0");
        const ViewSettings v = loadedFrom(s);
        EXPECT_EQ(v.viewFilter, 0xFFFF);
        EXPECT_EQ(v.outZoomFilter, 2);
        EXPECT_EQ(v.inZoomFilter, -1);
    }
    // An empty store: a few of the defaults.
    ScratchStore empty;
    const StoreVersion current(kSettingsVersion);
    const ViewSettings d = loadedFrom(*empty.settings);
    EXPECT_EQ(d.slideDelay, 2000);
    EXPECT_DOUBLE_EQ(d.zoomRelative, 1.414213562);
    EXPECT_EQ(d.defaultFormat, QByteArray("jpeg"));
    EXPECT_EQ(d.highlightColor, QColor(QStringLiteral("#FFAC1C")));
    EXPECT_EQ(d.statusBarFlags, 43);
    EXPECT_EQ(d.audioVolume, 100.0);
    EXPECT_EQ(d.prevSize, QSize(160, 120));
}

TEST(ItemViewSettingsKeys, EveryKeyReadsBackAndASaveWritesOnlyTheSortKeys) {
    // Each store holds a column list: without one the columns reader, once any
    // list has installed it, takes the sort keys from the older header state.
    expectRowsRoundTrip<ItemViewSettings>(itemViewSettingsRows(), QStringLiteral("Browser"),
                                          [](QSettings& s, ItemViewSettings& v) {
                                              s.setValue(QStringLiteral("Browser/columns"),
                                                         QStringList{QStringLiteral("Filename")});
                                              v.load(s);
                                          });
    ScratchStore store;
    ItemViewSettings v;
    v.sortColumn = 3;
    v.sortID = 9;
    v.sortOrder = 1;
    v.save(*store.settings);
    EXPECT_EQ(store.settings->allKeys(),
              (QStringList{"Browser/sortColumn", "Browser/sortID", "Browser/sortOrder"}));
    EXPECT_EQ(store.settings->value(QStringLiteral("Browser/sortID")).toInt(), 9);
}

TEST(BrowserSettingsKeys, EveryKeyReadsBack) {
    const StoreVersion current(kSettingsVersion);
    expectRowsRoundTrip<BrowserSettings>(browserSettingsRows(), QString(),
                                         [](QSettings& s, BrowserSettings& b) { b.load(s); });
}
