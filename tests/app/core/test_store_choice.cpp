/*
 * Checks which settings store AppSettings opens for a given command line and set of existing
 * stores, which folders follow from that choice, how versions compare, and who may read a store
 * file once it is written. The choice test is driven by a table: a row's bit mask decides which
 * stores are created, then AppSettings is built and its location, file and test mode are compared.
 * Each row runs a second time with Qt's native paths pointed elsewhere before the object is built.
 * The remaining tests build AppSettings directly in temporary folders.
 */
#include "temp_folders.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>
#include <tuple>

#include "app/core/settings/firstrun.h"

namespace {

// Bits or-ed together in StoreCase::present, so a row can create several stores at once: Machine |
// NativeStartup is 0x6 and makes both.
enum Present : unsigned {
    Portable = 0x1,        // app/brimsel.ini
    Machine = 0x2,         // machine/Brimsel/brimsel.ini
    NativeStartup = 0x4,   // native user store holding Start/startupType
    NativeOther = 0x8,     // native user store holding other keys only
    CustomIni = 0x10,      // custom.ini at the root of the temporary folder
};

struct StoreCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and use letters
    // and digits without spaces.
    const char* name;
    unsigned present;
    QStringList args;  // after the program path; "@custom" stands for the custom file
    int location;
    const char* store;  // relative to the temporary root, empty for the native store
    bool testMode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoreCase. Without it a failing test would print the struct as raw bytes.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreChoice : public TempFoldersTest, public ::testing::WithParamInterface<std::tuple<StoreCase, bool>> {};

TEST_P(StoreChoice, PicksTheStore) {
    const StoreCase& c = std::get<0>(GetParam());
    if (c.present & Portable) writeFile("app/brimsel.ini");
    if (c.present & Machine) writeFile("machine/Brimsel/brimsel.ini");
    // The value 1 is read back below to show that this very store was opened.
    if (c.present & NativeStartup) writeNative(QSettings::UserScope, "Start/startupType", 1);
    if (c.present & NativeOther) writeNative(QSettings::UserScope, "Start/language", "de");
    if (c.present & CustomIni) writeFile("custom.ini");
    // The headless batch points the native stores at its folders only when
    // it opens one: the choice is the same, with Qt pointed elsewhere till then.
    if (std::get<1>(GetParam())) {
        // This must come after the stores are written above, or the native keys would land in
        // "elsewhere" too. QSettings::setPath affects only objects constructed later, so
        // AppSettings starts with Qt looking at an empty folder.
        QDir(root.path()).mkpath(QStringLiteral("elsewhere"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("elsewhere"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path("elsewhere"));
        setAppFoldersForLater(folders);
    }

    QStringList args{path("app/brimsel")};
    // The table is built before any temporary folder exists, so the real path of the custom file
    // can be filled in only here.
    for (const QString& a : c.args) args << (a == "@custom" ? path("custom.ini") : a);
    AppSettings s(args);

    EXPECT_EQ(s.storeLocation, c.location);
    EXPECT_EQ(s.testMode, c.testMode);
    // The native row has no file to name, so the store is recognised by its format and by the
    // value written into it.
    if (c.location == LocationNative) {
        EXPECT_EQ(s.store()->format(), QSettings::NativeFormat);
        EXPECT_EQ(s.store()->value("Start/startupType").toInt(), 1);
    } else {
        EXPECT_EQ(s.store()->fileName(), path(c.store));
        EXPECT_EQ(s.storePath, path(c.store));
    }
    // Opening a store never writes one.
    s.store()->sync();
    // Matters most for the rows that choose the user store, such as "Nothing": even after sync()
    // the chosen file must not exist, because no value was set.
    EXPECT_EQ(QFileInfo::exists(path("user/Brimsel/brimsel.ini")), false);
}

// Together the rows fix the precedence: a file after -ini, then -testnew, the portable file, a
// native store holding Start/startupType, the machine file, and last the user file. A file named
// by -ini wins even before it exists, while -ini as the last argument has no value and is ignored.
// Capitals matter for -ini but not for -testnew.
const StoreCase kStoreCases[] = {
    {"Nothing", 0, {}, LocationUser, "user/Brimsel/brimsel.ini", false},
    {"IniFile", Portable | CustomIni, {"-ini", "@custom"}, LocationCustom, "custom.ini", false},
    {"IniNotMadeYetIsStillTheStore", Portable, {"-ini", "@custom"}, LocationCustom, "custom.ini", false},
    {"IniLast", 0, {"x.png", "-ini"}, LocationUser, "user/Brimsel/brimsel.ini", false},
    {"IniCapitalsIgnored", CustomIni, {"-INI", "@custom"}, LocationUser, "user/Brimsel/brimsel.ini", false},
    {"TestNew", Portable, {"-testnew"}, LocationCustom, "app/test/brimsel.ini", true},
    {"TestNewCapitals", 0, {"-TestNew"}, LocationCustom, "app/test/brimsel.ini", true},
    {"TestNewLosesToIni", CustomIni, {"-testnew", "-ini", "@custom"}, LocationCustom, "custom.ini", false},
    {"IniNotMadeYetBeatsTestNew", 0, {"-ini", "@custom", "-testnew"}, LocationCustom, "custom.ini", false},
    {"PortableWins", Portable | Machine | NativeStartup, {}, LocationPortable, "app/brimsel.ini", false},
    {"NativeBeforeMachine", Machine | NativeStartup, {}, LocationNative, "", false},
    {"NativeWithoutStartupType", Machine | NativeOther, {}, LocationMachine, "machine/Brimsel/brimsel.ini", false},
    {"MachineOnly", Machine, {}, LocationMachine, "machine/Brimsel/brimsel.ini", false},
};

// Combine crosses the 13 rows with false and true, which gives 26 tests.
INSTANTIATE_TEST_SUITE_P(Stores, StoreChoice, ::testing::Combine(::testing::ValuesIn(kStoreCases), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a row apart: PortableWins and
                             // PortableWinsPointedLater.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "PointedLater" : "");
                         });

using StoreFolders = TempFoldersTest;

TEST_F(StoreFolders, NothingPresentCreatesTheUserFolderOnly) {
    AppSettings s(QStringList{path("app/brimsel")});
    EXPECT_TRUE(QFileInfo(path("user/Brimsel")).isDir());
    // In Qt's permission bits 0x0070 is the group and 0x0007 is everyone else, so the mask must
    // leave zero.
    EXPECT_EQ(QFileInfo(path("user/Brimsel")).permissions() & 0x0077, 0) << "the folder is its owner's only";
    EXPECT_FALSE(QFileInfo::exists(path("user/Brimsel/brimsel.ini")));
    // Closing the store without a write leaves no file behind.
}

TEST_F(StoreFolders, ConfigurationFolders) {
    writeFile("app/brimsel.ini");
    AppSettings s(QStringList{path("app/brimsel")});
    ASSERT_EQ(s.storeLocation, LocationPortable);
    // Default "otherFlag" 0: the per-user folder even with a portable store.
    EXPECT_EQ(s.configFolder(), path("user/Brimsel/"));
    EXPECT_EQ(s.pluginFolder(), path("user/Brimsel/PlugIns/"));

    // A custom folder gains its trailing slash here. A custom location without a folder and the
    // unknown number 42 both fall back to the user folder, while the native store has no folder
    // and gives an empty string.
    struct {
        int location;
        QString custom;
        QString expected;
    } const cases[] = {
        {LocationUser, "", path("user/Brimsel/")},
        {LocationPortable, "", path("app/")},
        {LocationCustom, path("elsewhere"), path("elsewhere/")},
        {LocationCustom, "", path("user/Brimsel/")},
        {LocationNative, "", ""},
        {LocationMachine, "", path("machine/Brimsel/")},
        {LocationDatabase, "", path("user/Brimsel/")},  // "dbFlag" 0
        {42, "", path("user/Brimsel/")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.configFolderFor(c.location, c.custom), c.expected) << c.location << " " << c.custom.toStdString();

    // The database location borrows the folder of the location held in dbFlag, here the portable
    // one.
    s.dbFlag = LocationPortable;
    EXPECT_EQ(s.configFolderFor(LocationDatabase, ""), path("app/"));
    // A flag that refers back to the database must end at the user folder instead of being
    // followed round again.
    s.dbFlag = LocationDatabase;  // names itself
    EXPECT_EQ(s.configFolderFor(LocationDatabase, ""), path("user/Brimsel/"));
}

TEST_F(StoreFolders, TestModeKeepsEverythingInTheTestFolder) {
    AppSettings s(QStringList{path("app/brimsel"), "-testnew"});
    EXPECT_TRUE(QFileInfo(path("app/test")).isDir());
    EXPECT_EQ(s.pluginFolder(), path("app/test/PlugIns/"));
    // Test mode overrides even an explicitly requested location: the machine folder is asked for
    // and the test folder comes back.
    EXPECT_EQ(s.configFolderFor(LocationMachine, ""), path("app/test/"));
}

// Parts compare as numbers: 1.112.0 is at least 1.9.2 because 112 exceeds 9, although it sorts
// lower as text. An empty or two-part version on either side gives false, so "1.4.0" does not
// satisfy "1.4".
TEST(VersionTest, IsVersionAtLeast) {
    struct {
        const char* stored;
        const char* wanted;
        bool expected;
    } const cases[] = {
        {"1.112.0", "1.9.2", true}, {"1.10.0", "1.9.0", true}, {"", "1.9.0", false},
        {"1.9", "1.9.0", false},     {"1.9.2", "1.9.2", true}, {"1.9.1", "1.9.2", false},
        {"2.0.0", "1.99.99", true},  {"1.4.0", "1.4", false},  {"0.9.9", "1.0.0", false},
    };
    // The defaults record is enough: only the version field matters.
    for (const auto& c : cases) {
        // Declared before the settings object so that the folder outlives it.
        QTemporaryDir dir;
        setAppFolders({dir.path(), dir.path(), dir.path()});
        AppSettings s(QStringList{});
        s.version = c.stored;
        EXPECT_EQ(s.isVersionAtLeast(c.wanted), c.expected) << c.stored << " vs " << c.wanted;
    }
}

using StoreFile = TempFoldersTest;

TEST_F(StoreFile, IsTheOwnersAloneFromItsFirstWrite) {
    // The store writes itself from the event loop, or when it is deleted.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one is made only if none exists. It keeps
    // references to argc and argv, which are declared first and so outlive it.
    std::unique_ptr<QCoreApplication> app(QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv));
    // The existence test is needed because a missing file reports no permissions and would pass
    // the mask.
    const auto ownerOnly = [](const QString& file) {
        return QFileInfo::exists(file) && (QFileInfo(file).permissions() & 0x0077) == 0;
    };
    struct Case {
        const char* name;
        QStringList args;  // after the program path
        const char* store;
        bool eventLoop;
    };
    const Case cases[] = {
        {"user store, written by the event loop", {}, "user/Brimsel/brimsel.ini", true},
        {"store named on the command line, written when deleted", {"-ini", "@custom"}, "custom.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args{path("app/brimsel")};
        for (const QString& a : c.args) args << (a == "@custom" ? path("custom.ini") : a);
        // Held by a plain pointer so that the test decides when it is destroyed, which is what
        // triggers the write in the second case.
        auto* settings = new AppSettings(args);
        settings->store()->setValue(QStringLiteral("Convert/Filename"), QStringLiteral("{Filename}"));
        if (c.eventLoop) {
            // QSettings posts itself an event after setValue, and delivering that event writes the
            // file.
            QCoreApplication::processEvents();
            EXPECT_TRUE(ownerOnly(path(c.store)));
        }
        delete settings;
        EXPECT_TRUE(ownerOnly(path(c.store)));
        EXPECT_EQ(QSettings(path(c.store), QSettings::IniFormat).value(QStringLiteral("Convert/Filename")).toString(),
                  QStringLiteral("{Filename}"));
    }
    // The first-run wizard's location keys too.
    QFile::remove(path("user/Brimsel/brimsel.ini"));
    // The user file is removed first so that this call has to create it; otherwise the permissions
    // left by the first case would be what is tested.
    saveStartupLocation(LocationUser, 0, QString(), 0, QString(), 0, QString());
    EXPECT_TRUE(ownerOnly(path("user/Brimsel/brimsel.ini")));
}

}  // namespace
