/*
 * Checks how the general settings travel between an INI file and their record. A case prepares the
 * file, has AppSettings load it, compares fields, saves, destroys the record, and then reads the
 * file again through a separate QSettings. That order matters, since QSettings may hold changes
 * back until it is synced or destroyed. The cases cover an empty file, keys that a save leaves
 * out, two spellings of the General group, and a value that is a map.
 */
#include "temp_folders.h"

#include <QSet>

namespace {

// Every key that a save writes, with the text an INI store then holds for
// the defaults.
const std::pair<const char*, const char*> kSavedDefaults[] = {
    {"Start/startupType", "1"}, {"Start/customPath", ""}, {"Start/startInFull", "0"},
    {"Start/startBrowser", "true"}, {"Start/restoreLastFilename", "false"}, {"Start/singleView", "false"},
    {"Start/oneInstance", "false"}, {"Start/debug", "0"}, {"Start/classicSaveDialog", "false"},
    {"Start/scanClose", "true"}, {"Start/otherFlag", "0"}, {"Start/otherFolder", ""}, {"Start/dbFlag", "0"},
    {"Start/dbFolder", ""}, {"Start/dbThumbFlag", "4"}, {"Start/dbThumbFolder", ""},
    {"General/version", "1.112.0"}, {"General/allFormats", "true"}, {"General/useRecycleBin", "true"},
    {"General/confirmDel", "true"}, {"General/selectNewFiles", "true"}, {"General/m_copyTemplate", "0"},
    {"General/savingKeepDate", "false"}, {"General/copyingKeepDate", "false"}, {"General/metaKeepDate", "true"},
    {"General/savingChanges", "0"}, {"General/renameDialog", "false"}, {"General/lrotateBackup", "false"},
    {"General/lcropBackup", "true"}, {"General/lotherBackup", "true"}, {"General/pasteIntoSubfolder", "false"},
    {"General/useTabs", "true"}, {"General/tabsOnBottom", "false"}, {"General/tabWidthMax", "20"},
    {"General/tabMax", "0"}, {"General/tabClose", "true"}, {"General/tabThumb", "1"},
    {"General/tabDoubleClick", "1"}, {"General/tabIconify", "false"}, {"General/hideTitleBar", "false"},
    {"General/showWriteSettings", "false"}, {"General/showMostUsedFormat", "true"}, {"General/sync", "false"},
    {"General/maxRecent", "20"}, {"General/purgeRecent", "false"}, {"General/dblMode", "1"},
    {"General/midMode", "0"}, {"General/enterMode", "1"}, {"General/escKeyMode2", "2"},
    {"General/positiveRatio", "true"}, {"General/lastTab", "true"}, {"General/showAgain", "0"},
    {"General/showAgainResults", ""}, {"General/useAnonymousLogs", "true"}, {"General/dropLink", "false"},
    {"General/importPathname", ""}, {"General/exifToolPath", ""},
};

class GeneralKeys : public TempFoldersTest {
protected:
    QString iniPath() const { return path("app/brimsel.ini"); }
    // A portable store holding `text`, opened and loaded the way start-up does.
    std::unique_ptr<AppSettings> open(const QByteArray& text) {
        // The file is written first, so the record finds it beside the program path when it is
        // built with no -ini argument.
        writeFile("app/brimsel.ini", text);
        auto s = std::make_unique<AppSettings>(QStringList{path("app/brimsel")});
        s->load(*s->store());
        return s;
    }
};

TEST_F(GeneralKeys, EmptyStoreGivesDefaultsAndFirstSaveWritesEverySavedKey) {
    auto s = open("");
    // Fields that are never saved keep their defaults too.
    EXPECT_TRUE(s->fixFlicker);
    EXPECT_EQ(s->startupFit, -1);
    EXPECT_EQ(s->undoMax, 5);
    EXPECT_EQ(s->treeIndentation, 12);
    EXPECT_EQ(s->webName, "Web-{Current Date [Y-m-d_H-M]}");
    EXPECT_EQ(s->scanName, "Scan-{Current Date [Y-m-d_H-M-S]}");
    EXPECT_EQ(s->screenshotName, "Screen-{Current Date [Y-m-d_H-M-S]}");
    EXPECT_EQ(s->wallpaperName, "Wallpaper-{Current Date [Y-m-d_H-M]}");
    EXPECT_TRUE(s->useInternalVideoPlayer);
    EXPECT_TRUE(s->localizedSortCategory);
    EXPECT_FALSE(s->skipExifToolVersionCheck);
    EXPECT_EQ(s->policyFlags, 0u);
    // The record reports what the store held, here no version at all. The save below still writes
    // 1.112.0, so this is the one key whose saved text differs from the loaded value.
    EXPECT_TRUE(s->version.isEmpty());

    s->save(*s->store());
    s.reset();  // writes the file

    QSettings ini(iniPath(), QSettings::IniFormat);
    QSet<QString> expected;
    for (const auto& [key, value] : kSavedDefaults) {
        expected.insert(QLatin1String(key));
        const QVariant stored = ini.value(QLatin1String(key));
        // A map has no plain text form in an INI file, so it is compared as a map and its row's
        // text is not used.
        if (QLatin1String(key) == QLatin1String("General/showAgainResults"))
            EXPECT_TRUE(stored.toMap().isEmpty());
        else
            EXPECT_EQ(stored.toString(), QLatin1String(value)) << key;
    }
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys) EXPECT_TRUE(expected.contains(key)) << "unexpected key " << key.toStdString();
    // The table has 57 distinct keys and the loop above admits no others, so this count proves
    // that none is missing. The value checks alone could not: an absent key reads as empty text,
    // which equals the default of keys such as Start/customPath.
    EXPECT_EQ(keys.size(), 57);
}

TEST_F(GeneralKeys, StoredValuesSurviveAndUnsavedKeysAreLeftAlone) {
    auto s = open(
        "[Start]\ndebug=3\notherFlag=1\nstartupFit=2\n"
        "[Policy]\nNoMenuAllCategories=true\nsettings=false\nmenuHelp=false\nsetCategory=true\n"
        "[%General]\nversion=1.4.0\nwebName=Mine\nallFormats=false\nexifToolVersionCheck=false\n"
        "escKeyMode2=7\nshowAgain=4294967295\n");
    EXPECT_EQ(s->debug, 3);
    EXPECT_EQ(s->otherFlag, 1);
    EXPECT_EQ(s->startupFit, 2);
    EXPECT_FALSE(s->allFormats);
    // The key and the field have opposite senses: a stored check=false becomes skip=true.
    EXPECT_TRUE(s->skipExifToolVersionCheck);
    EXPECT_EQ(s->escKeyMode2, 7);
    // 4294967295 is 0xffffffff, too large for a signed 32-bit number, so the value must stay
    // unsigned both when loaded and when saved.
    EXPECT_EQ(s->showAgain, 0xffffffffu);
    EXPECT_EQ(s->webName, "Mine");
    // Policy is held in two ways: as bits here and as separate switches below. The four switches
    // in the file give three set bits, 0x10011 together, where the empty store gave 0.
    EXPECT_EQ(s->policyFlags, 0x1u | 0x10u | 0x10000u);
    EXPECT_TRUE(s->policy.NoMenuAllCategories);
    EXPECT_FALSE(s->policy.settings);
    EXPECT_TRUE(s->policy.settingsCatalog) << "a missing switch keeps its default";

    s->save(*s->store());
    // The record still knows the version that last wrote the store.
    EXPECT_FALSE(s->isVersionAtLeast("1.9.0"));
    // The file said 1.4.0, so that version itself passes and 1.9.0 does not. The save puts 1.112.0
    // in the file, as checked below, but leaves the loaded version in the record.
    EXPECT_TRUE(s->isVersionAtLeast("1.4.0"));
    s.reset();

    QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("General/version").toByteArray(), "1.112.0");
    // webName, startupFit and exifToolVersionCheck are not among the keys a save writes. They are
    // still in the file because saving sets single keys and does not rebuild the group.
    EXPECT_EQ(ini.value("General/webName").toString(), "Mine");
    EXPECT_EQ(ini.value("Start/startupFit").toInt(), 2);
    EXPECT_EQ(ini.value("General/exifToolVersionCheck").toBool(), false);
    EXPECT_EQ(ini.value("General/showAgain").toUInt(), 0xffffffffu);
    // Policy is read only: hand-written values stay, nothing is added.
    ini.beginGroup("Policy");
    EXPECT_EQ(ini.childKeys().size(), 4);
    EXPECT_EQ(ini.value("settings").toBool(), false);
}

// In Qt's INI format a plain [General] section means keys without a group, which is why Qt escapes
// a real group of that name as [%General]. Hand-written keys therefore have to be brought into the
// group before they can be found as General/...
TEST_F(GeneralKeys, HandWrittenGeneralSectionIsReadAndKeptInTheGroup) {
    // Qt writes the group as [%General]; a user writes [General], also beside it.
    auto s = open(
        "[General]\nuseRecycleBin=false\nmaxRecent=7\nformats=png, tiff\n"
        "[%General]\nuseRecycleBin=true\nmaxRecent=20\nwebName=Mine\n");
    // Where both sections hold a key, the hand-written one wins: false over true, and 7 over 20. A
    // key found only in [%General], like webName, is kept.
    EXPECT_FALSE(s->useRecycleBin);
    EXPECT_EQ(s->maxRecent, 7);
    EXPECT_EQ(s->webName, "Mine");
    // Readers of their own in the group see it too.
    EXPECT_EQ(s->store()->value("General/formats").toStringList(), (QStringList{"png", "tiff"}));
    s->save(*s->store());
    s.reset();

    QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("General/useRecycleBin").toBool(), false);
    EXPECT_EQ(ini.value("General/maxRecent").toInt(), 7);
    EXPECT_TRUE(ini.childKeys().isEmpty()) << "nothing is left outside a group";
    // The raw text is needed here, because QSettings would not show that a key stands in two
    // sections. One occurrence means the old line is gone, and an unreadable file gives a count of
    // 0, which fails too.
    const QByteArray text = [this] {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_EQ(text.count("useRecycleBin"), 1) << text.constData();
}

TEST_F(GeneralKeys, ShowAgainResultsRoundTrip) {
    writeFile("app/brimsel.ini", "");
    {
        // The inner scope destroys this QSettings, and so writes the file, before AppSettings
        // opens it.
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.setValue("General/showAgainResults", QVariantMap{{"512", 1}, {"3", -2}});
    }
    auto s = std::make_unique<AppSettings>(QStringList{path("app/brimsel")});
    s->load(*s->store());
    // The stored map has text keys, the record has numbers: "512" becomes 512, and the negative
    // answer -2 keeps its sign.
    EXPECT_EQ(s->showAgainResults, (QMap<qint32, qint32>{{512, 1}, {3, -2}}));
    s->showAgainResults.insert(7, 9);
    s->save(*s->store());
    s.reset();

    QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("General/showAgainResults").toMap(), (QVariantMap{{"512", 1}, {"3", -2}, {"7", 9}}));
}

}  // namespace
