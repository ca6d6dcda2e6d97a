// Keys of groups "Start", "Policy" and "General": one table per group, in
// reading order, so that load, save and their tests share one list.
#include "app/core/settings/appsettings.h"

#include <QSettings>

#include "app/core/settings/settingstable.h"

namespace {

using A = AppSettings;
// A missing key reads as a fresh record's value; readOnly marks a key that a
// save leaves alone.
constexpr SettingsForm plain = SettingsForm::Plain;
constexpr SettingsSave readOnly = SettingsSave::No;

// This vector is filled during static initialisation, so a static initialiser in another source
// file must not call load, save or the accessors, which could then find it still empty. A row that
// ends after its member takes its default from the fresh record and is written by save; fixFlicker
// and startupFit are read but not written.
const std::vector<SettingsRow<A>> kStartKeys = {
    {"fixFlicker", &A::fixFlicker, {}, plain, readOnly},
    {"startupType", &A::startupType},
    {"customPath", &A::customPath},
    {"startInFull", &A::startInFull},
    {"startBrowser", &A::startBrowser},
    {"restoreLastFilename", &A::restoreLastFilename},
    {"singleView", &A::singleView},
    {"oneInstance", &A::oneInstance},
    {"debug", &A::debug},
    {"classicSaveDialog", &A::classicSaveDialog},
    {"scanClose", &A::scanClose},
    {"startupFit", &A::startupFit, {}, plain, readOnly},
    {"otherFlag", &A::otherFlag},
    {"otherFolder", &A::otherFolder},
    {"dbFlag", &A::dbFlag},
    {"dbFolder", &A::dbFolder},
    {"dbThumbFlag", &A::dbThumbFlag},
    {"dbThumbFolder", &A::dbThumbFolder},
};

// Each key string is the name in the store, so changing one orphans the values already saved under
// it. Names and members agree except in the last row, which stores the opposite of its member:
// "exifToolVersionCheck" = true loads as skipExifToolVersionCheck = false.
const std::vector<SettingsRow<A>> kGeneralKeys = {
    // A save stamps the running version instead (AppSettings::save).
    {"version", &A::version, {}, plain, readOnly},
    {"allFormats", &A::allFormats},
    {"useRecycleBin", &A::useRecycleBin},
    {"confirmDel", &A::confirmDel},
    {"selectNewFiles", &A::selectNewFiles},
    {"m_copyTemplate", &A::m_copyTemplate},
    {"savingKeepDate", &A::savingKeepDate},
    {"copyingKeepDate", &A::copyingKeepDate},
    {"metaKeepDate", &A::metaKeepDate},
    {"savingChanges", &A::savingChanges},
    {"renameDialog", &A::renameDialog},
    {"lrotateBackup", &A::lrotateBackup},
    {"lcropBackup", &A::lcropBackup},
    {"lotherBackup", &A::lotherBackup},
    {"pasteIntoSubfolder", &A::pasteIntoSubfolder},
    {"undoMax", &A::undoMax, {}, plain, readOnly},
    {"treeIndentation", &A::treeIndentation, {}, plain, readOnly},
    {"webName", &A::webName, {}, plain, readOnly},
    {"scanName", &A::scanName, {}, plain, readOnly},
    {"screenshotName", &A::screenshotName, {}, plain, readOnly},
    {"wallpaperName", &A::wallpaperName, {}, plain, readOnly},
    {"mapService", &A::mapService, {}, plain, readOnly},
    {"allInTab", &A::allInTab, {}, plain, readOnly},
    {"useTabs", &A::useTabs},
    {"tabsOnBottom", &A::tabsOnBottom},
    {"tabWidthMax", &A::tabWidthMax},
    {"tabMax", &A::tabMax},
    {"tabClose", &A::tabClose},
    {"tabThumb", &A::tabThumb},
    {"tabDoubleClick", &A::tabDoubleClick},
    {"tabIconify", &A::tabIconify},
    {"hideMenuBar", &A::hideMenuBar, {}, plain, readOnly},
    {"hideTitleBar", &A::hideTitleBar},
    {"showWriteSettings", &A::showWriteSettings},
    {"showMostUsedFormat", &A::showMostUsedFormat},
    {"sync", &A::sync},
    {"maxRecent", &A::maxRecent},
    {"purgeRecent", &A::purgeRecent},
    {"expandUNC", &A::expandUNC, {}, plain, readOnly},
    {"dblMode", &A::dblMode},
    {"midMode", &A::midMode},
    {"enterMode", &A::enterMode},
    {"escKeyMode2", &A::escKeyMode2, {}, SettingsForm::Unsigned},
    {"positiveRatio", &A::positiveRatio},
    {"lastTab", &A::lastTab},
    {"showAgain", &A::showAgain},
    {"showAgainResults", &A::showAgainResults},
    {"useInternalVideoPlayer", &A::useInternalVideoPlayer, {}, plain, readOnly},
    {"iconProviderBug", &A::iconProviderBug, {}, plain, readOnly},
    {"useAnonymousLogs", &A::useAnonymousLogs},
    {"dropLink", &A::dropLink},
    {"forceIccConvert", &A::forceIccConvert, {}, plain, readOnly},
    {"importPathname", &A::importPathname},
    {"localizedSortCategory", &A::localizedSortCategory, {}, plain, readOnly},
    {"exifToolPath", &A::exifToolPath},
    {"exifToolVersionCheck", &A::skipExifToolVersionCheck, {}, SettingsForm::Inverted, readOnly},
};

using P = PolicySettings;
// Every row is marked read only, so even a writer given this table would leave the administrator's
// switches alone.
const std::vector<SettingsRow<P>> kPolicyKeys = {
    {"NoMenuAllCategories", &P::NoMenuAllCategories, {}, plain, readOnly},
    {"setCategory", &P::setCategory, {}, plain, readOnly},
    {"settings", &P::settings, {}, plain, readOnly},
    {"settingsCatalog", &P::settingsCatalog, {}, plain, readOnly},
    {"settingsBaseFolder", &P::settingsBaseFolder, {}, plain, readOnly},
    {"menuHelp", &P::menuHelp, {}, plain, readOnly},
};

}  // namespace

const std::vector<SettingsRow<AppSettings>>& startSettingsRows() { return kStartKeys; }
const std::vector<SettingsRow<AppSettings>>& generalSettingsRows() { return kGeneralKeys; }
const std::vector<SettingsRow<PolicySettings>>& policySettingsRows() { return kPolicyKeys; }

// Packs the switches so that zero means nothing is taken away, which is what a fresh record gives.
// With NoMenuAllCategories true and menuHelp false the result is 0x1 | 0x10000 = 0x10001.
quint32 PolicySettings::flags() const {
    quint32 bits = 0;
    // This switch removes its part when true; the five below remove theirs when false, hence the
    // negations.
    if (NoMenuAllCategories) bits |= 0x1;
    if (!setCategory) bits |= 0x2;
    if (!settings) bits |= 0x10;
    if (!settingsCatalog) bits |= 0x100;
    if (!settingsBaseFolder) bits |= 0x200;
    if (!menuHelp) bits |= 0x10000;
    return bits;
}

// Reads the three groups into this record. The store must have no group open on entry, because
// beginGroup appends to the current one. Loading again also resets fields: a key that has gone
// from the store falls back to its default and does not keep the earlier value.
void AppSettings::load(QSettings& s) {
    const AppSettings& def = defaults();
    s.beginGroup(QStringLiteral("Start"));
    readSettingsRows(s, kStartKeys, *this, &def);
    // Each group is closed before the next opens; otherwise the policy keys would be looked up
    // under "Start/Policy".
    s.endGroup();

    s.beginGroup(QStringLiteral("Policy"));
    const PolicySettings freshPolicy;
    readSettingsRows(s, kPolicyKeys, policy, &freshPolicy);
    s.endGroup();
    // The cached bits do not follow later changes to policy, so they are recomputed as soon as the
    // group has been read.
    policyFlags = policy.flags();

    s.beginGroup(QStringLiteral("General"));
    readSettingsRows(s, kGeneralKeys, *this, &def);
    s.endGroup();
}

// Writes "Start" and "General" and skips "Policy", which load only reads. Keys of read-only rows
// keep whatever the store already holds.
void AppSettings::save(QSettings& s) const {
    s.beginGroup(QStringLiteral("Start"));
    writeSettingsRows(s, kStartKeys, *this);
    s.endGroup();
    s.beginGroup(QStringLiteral("General"));
    // Written by hand because the version row is read only. The member itself is untouched, so
    // after a save it still holds the version that was loaded, while the store holds
    // kSettingsVersion.
    storeSetValue(s, QStringLiteral("version"), QByteArray(kSettingsVersion));
    writeSettingsRows(s, kGeneralKeys, *this);
    s.endGroup();
}
