// Keys of groups "Start", "Policy" and "General": one table per group, in
// reading order, so that load, save and their tests share one list.
#include "app/core/appsettings.h"

#include <QSettings>

#include <variant>

namespace {

using A = AppSettings;
using Field = std::variant<bool A::*, int A::*, quint32 A::*, QString A::*, QByteArray A::*>;

// How a key is stored; No marks a key that a save leaves alone.
enum class Save { No, Yes, AsUInt, Version, Map, InvertedNo };

struct KeyDef {
    const char* key;
    Field field;
    Save save;
};

const KeyDef kStartKeys[] = {
    {"fixFlicker", &A::fixFlicker, Save::No},
    {"startupType", &A::startupType, Save::Yes},
    {"customPath", &A::customPath, Save::Yes},
    {"startInFull", &A::startInFull, Save::Yes},
    {"startBrowser", &A::startBrowser, Save::Yes},
    {"restoreLastFilename", &A::restoreLastFilename, Save::Yes},
    {"singleView", &A::singleView, Save::Yes},
    {"oneInstance", &A::oneInstance, Save::Yes},
    {"debug", &A::debug, Save::Yes},
    {"classicSaveDialog", &A::classicSaveDialog, Save::Yes},
    {"scanClose", &A::scanClose, Save::Yes},
    {"startupFit", &A::startupFit, Save::No},
    {"otherFlag", &A::otherFlag, Save::Yes},
    {"otherFolder", &A::otherFolder, Save::Yes},
    {"dbFlag", &A::dbFlag, Save::Yes},
    {"dbFolder", &A::dbFolder, Save::Yes},
    {"dbThumbFlag", &A::dbThumbFlag, Save::Yes},
    {"dbThumbFolder", &A::dbThumbFolder, Save::Yes},
};

// The map of remembered answers has no member pointer type of its own in
// Field; it is read and written beside the table at its place.
bool A::*const kShowAgainResultsMarker = nullptr;

const KeyDef kGeneralKeys[] = {
    {"version", &A::version, Save::Version},
    {"allFormats", &A::allFormats, Save::Yes},
    {"useRecycleBin", &A::useRecycleBin, Save::Yes},
    {"confirmDel", &A::confirmDel, Save::Yes},
    {"selectNewFiles", &A::selectNewFiles, Save::Yes},
    {"m_copyTemplate", &A::m_copyTemplate, Save::Yes},
    {"savingKeepDate", &A::savingKeepDate, Save::Yes},
    {"copyingKeepDate", &A::copyingKeepDate, Save::Yes},
    {"metaKeepDate", &A::metaKeepDate, Save::Yes},
    {"savingChanges", &A::savingChanges, Save::Yes},
    {"renameDialog", &A::renameDialog, Save::Yes},
    {"lrotateBackup", &A::lrotateBackup, Save::Yes},
    {"lcropBackup", &A::lcropBackup, Save::Yes},
    {"lotherBackup", &A::lotherBackup, Save::Yes},
    {"pasteIntoSubfolder", &A::pasteIntoSubfolder, Save::Yes},
    {"undoMax", &A::undoMax, Save::No},
    {"treeIndentation", &A::treeIndentation, Save::No},
    {"webName", &A::webName, Save::No},
    {"scanName", &A::scanName, Save::No},
    {"screenshotName", &A::screenshotName, Save::No},
    {"wallpaperName", &A::wallpaperName, Save::No},
    {"mapService", &A::mapService, Save::No},
    {"allInTab", &A::allInTab, Save::No},
    {"useTabs", &A::useTabs, Save::Yes},
    {"tabsOnBottom", &A::tabsOnBottom, Save::Yes},
    {"tabWidthMax", &A::tabWidthMax, Save::Yes},
    {"tabMax", &A::tabMax, Save::Yes},
    {"tabClose", &A::tabClose, Save::Yes},
    {"tabThumb", &A::tabThumb, Save::Yes},
    {"tabDoubleClick", &A::tabDoubleClick, Save::Yes},
    {"tabIconify", &A::tabIconify, Save::Yes},
    {"hideMenuBar", &A::hideMenuBar, Save::No},
    {"hideTitleBar", &A::hideTitleBar, Save::Yes},
    {"showWriteSettings", &A::showWriteSettings, Save::Yes},
    {"showMostUsedFormat", &A::showMostUsedFormat, Save::Yes},
    {"sync", &A::sync, Save::Yes},
    {"maxRecent", &A::maxRecent, Save::Yes},
    {"purgeRecent", &A::purgeRecent, Save::Yes},
    {"expandUNC", &A::expandUNC, Save::No},
    {"dblMode", &A::dblMode, Save::Yes},
    {"midMode", &A::midMode, Save::Yes},
    {"enterMode", &A::enterMode, Save::Yes},
    {"escKeyMode2", &A::escKeyMode2, Save::AsUInt},
    {"positiveRatio", &A::positiveRatio, Save::Yes},
    {"lastTab", &A::lastTab, Save::Yes},
    {"showAgain", &A::showAgain, Save::Yes},
    {"showAgainResults", kShowAgainResultsMarker, Save::Map},
    {"useInternalVideoPlayer", &A::useInternalVideoPlayer, Save::No},
    {"iconProviderBug", &A::iconProviderBug, Save::No},
    {"useAnonymousLogs", &A::useAnonymousLogs, Save::Yes},
    {"dropLink", &A::dropLink, Save::Yes},
    {"forceIccConvert", &A::forceIccConvert, Save::No},
    {"importPathname", &A::importPathname, Save::Yes},
    {"localizedSortCategory", &A::localizedSortCategory, Save::No},
    {"exifToolPath", &A::exifToolPath, Save::Yes},
    {"exifToolVersionCheck", &A::skipExifToolVersionCheck, Save::InvertedNo},
};

struct PolicyKey {
    const char* key;
    bool defaultValue;
    bool setWhen;  // the bit is set when the stored value equals this
    quint32 bit;
};

const PolicyKey kPolicyKeys[] = {
    {"NoMenuAllCategories", false, true, 0x1},
    {"setCategory", true, false, 0x2},
    {"settings", true, false, 0x10},
    {"settingsCatalog", true, false, 0x100},
    {"settingsBaseFolder", true, false, 0x200},
    {"menuHelp", true, false, 0x10000},
};

void readShowAgainResults(QSettings& s, QMap<qint32, qint32>& map) {
    const QVariantMap stored = s.value(QStringLiteral("showAgainResults"), QVariantMap()).toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        map.insert(it.key().toInt(nullptr, 10), it.value().toInt());
}

QVariantMap showAgainResultsValue(const QMap<qint32, qint32>& map) {
    QVariantMap stored;
    for (auto it = map.cbegin(); it != map.cend(); ++it) stored.insert(QString::number(it.key()), it.value());
    return stored;
}

template <size_t N>
void readGroup(QSettings& s, const KeyDef (&keys)[N], AppSettings& rec, const AppSettings& def) {
    for (const KeyDef& k : keys) {
        const QString key = QLatin1String(k.key);
        if (k.save == Save::Map) {
            readShowAgainResults(s, rec.showAgainResults);
            continue;
        }
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(rec.*member)>;
                if constexpr (std::is_same_v<T, bool>) {
                    const bool stored = s.value(key, k.save == Save::InvertedNo ? !(def.*member) : def.*member).toBool();
                    rec.*member = k.save == Save::InvertedNo ? !stored : stored;
                } else if constexpr (std::is_same_v<T, int>) {
                    rec.*member = s.value(key, def.*member).toInt();
                } else if constexpr (std::is_same_v<T, quint32>) {
                    rec.*member = s.value(key, def.*member).toUInt();
                } else if constexpr (std::is_same_v<T, QString>) {
                    rec.*member = s.value(key, def.*member).toString();
                } else {
                    rec.*member = s.value(key, def.*member).toByteArray();
                }
            },
            k.field);
    }
}

template <size_t N>
void writeGroup(QSettings& s, const KeyDef (&keys)[N], const AppSettings& rec) {
    for (const KeyDef& k : keys) {
        const QString key = QLatin1String(k.key);
        switch (k.save) {
        case Save::No:
        case Save::InvertedNo:
            continue;
        case Save::Version:
            s.setValue(key, QByteArray(kSettingsVersion));
            continue;
        case Save::Map:
            s.setValue(key, showAgainResultsValue(rec.showAgainResults));
            continue;
        default:
            break;
        }
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(rec.*member)>;
                if constexpr (std::is_same_v<T, int>)
                    s.setValue(key, k.save == Save::AsUInt ? QVariant(uint(rec.*member)) : QVariant(rec.*member));
                else
                    s.setValue(key, rec.*member);
            },
            k.field);
    }
}

}  // namespace

void AppSettings::load(QSettings& s) {
    const AppSettings& def = defaults();
    s.beginGroup(QStringLiteral("Start"));
    readGroup(s, kStartKeys, *this, def);
    s.endGroup();

    policyFlags = 0;
    s.beginGroup(QStringLiteral("Policy"));
    for (const PolicyKey& p : kPolicyKeys)
        if (s.value(QLatin1String(p.key), p.defaultValue).toBool() == p.setWhen) policyFlags |= p.bit;
    s.endGroup();

    s.beginGroup(QStringLiteral("General"));
    readGroup(s, kGeneralKeys, *this, def);
    s.endGroup();
}

void AppSettings::save(QSettings& s) const {
    s.beginGroup(QStringLiteral("Start"));
    writeGroup(s, kStartKeys, *this);
    s.endGroup();
    s.beginGroup(QStringLiteral("General"));
    writeGroup(s, kGeneralKeys, *this);
    s.endGroup();
}
