// Every key of the settings tables, set to a value other than its starting
// one: the program's own loaders read each into its record, and a run of the
// real program (headless, and the window opened and closed) keeps each in the
// settings file as it was given. Which of them change what a headless batch
// does, and which are the window's or kept for programs sharing the file, is
// README's to say ("Settings file").
#include "temp_folders.h"

#include <QFont>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <type_traits>

#include "app/core/settings/browsersettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/itemviewsettings.h"
#include "app/core/io/loadrequest.h"
#include "app/core/settings/settingstable.h"
#include "app/core/settings/thumbsettings.h"
#include "app/core/settings/viewsettings.h"
#include "tests/support/program_run.h"

namespace {

// A value of the row's member other than start's, within what a control may set.
template <class Record>
QVariant otherValue(const SettingsRow<Record>& row, const Record& start) {
    return std::visit(
        [&](auto member) -> QVariant {
            using T = std::decay_t<decltype(start.*member)>;
            const T& v = start.*member;
            const bool ranged = row.max > row.min;
            if constexpr (std::is_same_v<T, bool>) {
                return !v;
            } else if constexpr (std::is_integral_v<T>) {
                qint64 next = qint64(v) + 1;
                if (ranged && next > qint64(row.max)) next = qint64(v) - 1;
                return QVariant::fromValue(T(next));
            } else if constexpr (std::is_floating_point_v<T>) {
                double next = double(v) + (row.form == SettingsForm::Whole ? 1.0 : 0.5);
                if (ranged && next > row.max) next = double(v) - (row.form == SettingsForm::Whole ? 1.0 : 0.5);
                return QVariant::fromValue(T(next));
            } else if constexpr (std::is_same_v<T, QString>) {
                return QStringLiteral("swept %1").arg(QLatin1String(row.key)).replace(QLatin1Char('/'), QLatin1Char('_'));
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return QByteArray("swept");
            } else if constexpr (std::is_same_v<T, QStringList>) {
                return QStringList{QStringLiteral("one"), QStringLiteral("two")};
            } else if constexpr (std::is_same_v<T, QSize>) {
                return QSize(v.width() + 11, v.height() + 7);
            } else if constexpr (std::is_same_v<T, QRect>) {
                return QRect(3, 4, 321, 123);
            } else if constexpr (std::is_same_v<T, QColor>) {
                return QColor(12, 34, 56);
            } else if constexpr (std::is_same_v<T, QFont>) {
                return QFont(QStringLiteral("DejaVu Sans"), 13);
            } else if constexpr (std::is_same_v<T, QVariant>) {
                return QStringLiteral("swept");
            } else {
                return QVariantMap{{QStringLiteral("7"), 9}};
            }
        },
        row.member);
}

// One table of keys: where its rows lie, a record of starting values, and
// the program's own loader over a store.
template <class Record>
struct Table {
    const char* group;  // empty: the rows name their groups
    const std::vector<SettingsRow<Record>>& rows;
    std::function<std::shared_ptr<Record>()> start;
    std::function<std::shared_ptr<Record>(QSettings&)> load;
};

// Writes every row's other value into the store in the form the program keeps it.
template <class Record>
void fill(QSettings& store, const Table<Record>& table) {
    const std::shared_ptr<Record> start = table.start();
    const std::shared_ptr<Record> record = table.start();
    for (const SettingsRow<Record>& row : table.rows) setSettingsRowValue(row, *record, otherValue(row, *start));
    store.beginGroup(QLatin1String(table.group));
    writeSettingsRows(store, table.rows, *record, true);
    store.endGroup();
}

// Every row's key with its group, and what the store holds there.
template <class Record>
QMap<QString, QVariant> storedKeys(QSettings& store, const Table<Record>& table) {
    QMap<QString, QVariant> keys;
    const QString prefix = *table.group ? QLatin1String(table.group) + QLatin1Char('/') : QString();
    for (const SettingsRow<Record>& row : table.rows)
        keys.insert(prefix + QLatin1String(row.key), store.value(prefix + QLatin1String(row.key)));
    return keys;
}

// Keys that start off in every session whatever the file holds, and so are
// written back off: thumbnail sharpening and gamma (their amounts are kept).
const char* const kOffEverySession[] = {"Load/useSharpen", "Load/useGamma"};

bool offEverySession(const QString& key) {
    for (const char* k : kOffEverySession)
        if (key == QLatin1String(k)) return true;
    return false;
}

template <class Record>
std::shared_ptr<Record> fresh() {
    return std::make_shared<Record>();
}

class SettingsSweep : public TempFoldersTest {
protected:
    // The general settings over the store that -ini names, as start-up reads them.
    std::shared_ptr<AppSettings> generalOver(const QString& ini) const {
        auto s = std::make_shared<AppSettings>(QStringList{path("app/brimsel"), QStringLiteral("-ini"), ini});
        s->load(*s->store());
        return s;
    }
    QString scratchIni() const { return path("sweep.ini"); }

    // Hands every table to each, in turn.
    template <class Each>
    void everyTable(Each each) {
        writeFile("empty.ini", "");
        const QString empty = path("empty.ini");
        const auto start = [this, empty] { return generalOver(empty); };
        const auto loaded = [this](QSettings& store) {
            store.sync();
            return generalOver(store.fileName());
        };
        each(Table<AppSettings>{"Start", startSettingsRows(), start, loaded});
        each(Table<AppSettings>{"General", generalSettingsRows(), start, loaded});
        each(Table<PolicySettings>{"Policy", policySettingsRows(), fresh<PolicySettings>, [loaded](QSettings& store) {
                                       return std::make_shared<PolicySettings>(loaded(store)->policy);
                                   }});
        each(Table<SidecarKeys>{"Keywords", sidecarKeyRows(), fresh<SidecarKeys>, [](QSettings& store) {
                                    loadSidecarSettings(store);
                                    const SidecarSettings& s = sidecarSettings();
                                    auto keys = std::make_shared<SidecarKeys>();
                                    keys->jpeg = s.kinds.at(0) != 0;
                                    keys->png = s.kinds.at(1) != 0;
                                    keys->cameraRaw = s.kinds.at(2) != 0;
                                    keys->other = s.kinds.at(4) != 0;
                                    keys->preserved = s.checkPreservedName;
                                    sidecarSettings() = SidecarSettings();
                                    return keys;
                                }});
        each(Table<ReadOptions>{"Load", readOptionRows(), fresh<ReadOptions>, [](QSettings& store) {
                                    auto options = std::make_shared<ReadOptions>();
                                    options->load(QStringLiteral("Load"), store);
                                    return options;
                                }});
        each(Table<WriteOptions>{"Save", writeOptionRows(), fresh<WriteOptions>, [](QSettings& store) {
                                     auto options = std::make_shared<WriteOptions>();
                                     options->load(QStringLiteral("Save"), store);
                                     return options;
                                 }});
        // The window's own.
        each(Table<BrowserSettings>{"", browserSettingsRows(), fresh<BrowserSettings>, [](QSettings& store) {
                                        auto settings = std::make_shared<BrowserSettings>();
                                        settings->load(store);
                                        return settings;
                                    }});
        each(Table<ItemViewSettings>{"Browser", itemViewSettingsRows(), fresh<ItemViewSettings>, [](QSettings& store) {
                                         auto settings = std::make_shared<ItemViewSettings>();
                                         settings->load(store);
                                         return settings;
                                     }});
        each(Table<MyThumbSettings>{"Appearance", thumbSettingsRows(), fresh<MyThumbSettings>, [](QSettings& store) {
                                        auto settings = std::make_shared<MyThumbSettings>();
                                        settings->load(store);
                                        return settings;
                                    }});
        each(Table<ViewSettings>{"Viewer", viewSettingsRows(), fresh<ViewSettings>, [loaded](QSettings& store) {
                                     // Written by the running version: no older keys are looked for.
                                     store.setValue(QStringLiteral("General/version"), QByteArray(kSettingsVersion));
                                     auto settings = std::make_shared<ViewSettings>();
                                     settings->load(store, *loaded(store));
                                     return settings;
                                 }});
    }
};

TEST_F(SettingsSweep, EveryKeyIsReadIntoItsRecord) {
    int keys = 0;
    everyTable([&](const auto& table) {
        SCOPED_TRACE(table.group);
        QFile::remove(scratchIni());
        QSettings store(scratchIni(), QSettings::IniFormat);
        fill(store, table);
        store.sync();
        const auto start = table.start();
        const auto read = table.load(store);
        for (const auto& row : table.rows) {
            ++keys;
            if (offEverySession(QLatin1String(table.group) + QLatin1Char('/') + QLatin1String(row.key))) {
                EXPECT_EQ(settingsRowValue(row, *read), QVariant(false)) << row.key;
                continue;
            }
            EXPECT_EQ(settingsRowValue(row, *read), otherValue(row, *start))
                << row.key << " was not read: " << settingsRowValue(row, *read).toString().toStdString() << " for "
                << otherValue(row, *start).toString().toStdString();
        }
    });
    EXPECT_GT(keys, 200);
}

// The real program, headless and with its window, over a settings file in
// which every key holds its other value: after each run every key still holds
// it (the version excepted, which each run stamps).
TEST_F(SettingsSweep, EveryKeyARunWasGivenIsInTheFileAfterIt) {
    const QString ini = path("given.ini");
    {
        QSettings store(ini, QSettings::IniFormat);
        // Written by the running version: no migration of older defaults applies.
        store.setValue(QStringLiteral("General/version"), QByteArray(kSettingsVersion));
        everyTable([&](const auto& table) { fill(store, table); });
        // The headless batch reads every picture kind, the window needs no wizard.
        store.setValue(QStringLiteral("General/allFormats"), true);
        store.setValue(QStringLiteral("Start/language"), QStringLiteral("en"));
    }
    QMap<QString, QVariant> given;
    {
        QSettings store(ini, QSettings::IniFormat);
        everyTable([&](const auto& table) { given.insert(storedKeys(store, table)); });
    }
    given.remove(QStringLiteral("General/version"));
    writeFile("in/a.ppm", "P6\n2 2\n255\n" + QByteArray(12, '\x40'));
    writeFile("t.qvb", "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\"><Output folder=\"" +
                           path("out").toUtf8() + "\" format=\"PNG\"><Options overwrite=\"0\"/></Output></Tarvel_script>\n");
    const struct {
        const char* road;
        QStringList arguments;
    } runs[] = {
        {"headless", {"-cli", path("t.qvb"), path("in/a.ppm"), "-ini", ini}},
        {"window", {"-ini", ini}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.road);
        QProcess p;
        QProcessEnvironment env = brimselEnvironment(root.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("BRIMSEL_CLOSE_ON_START"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(brimselProgram(), r.arguments);
        const ProgramEnd end = waitForProgram(&p, 120000);
        ASSERT_TRUE(end.ran) << end.err.toStdString();
        EXPECT_EQ(end.status, 0) << end.err.toStdString();
        QSettings after(ini, QSettings::IniFormat);
        for (auto it = given.cbegin(); it != given.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), offEverySession(it.key()) ? QVariant(QStringLiteral("false")) : it.value())
                << it.key().toStdString() << " changed by the run: " << after.value(it.key()).toString().toStdString()
                << " for " << it.value().toString().toStdString();
        EXPECT_EQ(after.value(QStringLiteral("General/version")).toByteArray(), QByteArray(kSettingsVersion));
    }
}

}  // namespace
