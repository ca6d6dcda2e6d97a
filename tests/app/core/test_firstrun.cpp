/*
 * Checks when first-run setup counts as done and where its choices are saved. A table of cases
 * puts stores and switches into the fixture's private folders and the native settings, then asks
 * isSetupDone. The other tests save a startup location and read the file back, or open AppSettings
 * with the same arguments to see which store it picks. The two answers can differ: a native
 * language ends the setup without making the native store the one in use.
 */
#include "app/core/settings/firstrun.h"

#include "temp_folders.h"

#include <QFileInfo>

namespace {

// The values are separate bits, so a case can combine them with |. WizardOff and WizardOn write
// the same key; with both set, the later write of true would remain.
enum Present : unsigned {
    WizardOff = 0x1,       // machine-wide native store: setupWizard=false
    CustomIni = 0x2,       // custom.ini at the root
    Portable = 0x4,        // app/brimsel.ini
    NativeLanguage = 0x8,  // per-user native store holding Start/language
    Machine = 0x10,        // machine/Brimsel/brimsel.ini
    User = 0x20,           // user/Brimsel/brimsel.ini
    WizardOn = 0x40,       // machine-wide native store: setupWizard=true
};

// The arguments leave out the program's path, which the test puts in front.
struct SetupCase {
    const char* name;
    unsigned present;
    QStringList args;
    bool done;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class SetupDone : public TempFoldersTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupDone, LooksWhereTheStoreChoiceLooks) {
    const SetupCase& c = GetParam();
    if (c.present & WizardOff) writeNative(QSettings::SystemScope, "setupWizard", false);
    if (c.present & WizardOn) writeNative(QSettings::SystemScope, "setupWizard", true);
    if (c.present & CustomIni) writeFile("custom.ini");
    if (c.present & Portable) writeFile("app/brimsel.ini");
    if (c.present & NativeLanguage) writeNative(QSettings::UserScope, "Start/language", "de");
    if (c.present & Machine) writeFile("machine/Brimsel/brimsel.ini");
    if (c.present & User) writeFile("user/Brimsel/brimsel.ini");

    QStringList args{path("app/brimsel")};
    // The table is built before any temporary folder exists, so "@custom" marks the place where
    // the real path goes in at run time.
    for (const QString& a : c.args) args << (a == "@custom" ? path("custom.ini") : a);
    EXPECT_EQ(isSetupDone(args), c.done);
    // The look-up never creates the per-user folder.
    if (!(c.present & User)) {
        EXPECT_FALSE(QFileInfo::exists(path("user/Brimsel")));
    }
}

// "-ini" with a name settles the matter even when the file does not exist yet, but not in capitals
// and not without a name after it. The wizard switch ends the setup only when it is false; true
// gives the same answer as no switch at all.
const SetupCase kSetupCases[] = {
    {"Nothing", 0, {}, false},
    {"WizardSwitchedOff", WizardOff, {}, true},
    {"WizardSwitchedOn", WizardOn, {}, false},
    {"IniFile", CustomIni, {"-ini", "@custom"}, true},
    {"IniCapitals", CustomIni, {"-INI", "@custom"}, false},
    {"IniNotMadeYet", 0, {"-ini", "nothere.ini"}, true},
    {"IniLast", CustomIni, {"-ini"}, false},
    {"Portable", Portable, {}, true},
    {"NativeLanguage", NativeLanguage, {}, true},
    {"Machine", Machine, {}, true},
    {"User", User, {}, true},
    {"TestNewAlone", 0, {"-testnew"}, false},
};

INSTANTIATE_TEST_SUITE_P(FirstRun, SetupDone, ::testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

using StartupLocation = TempFoldersTest;

TEST_F(StartupLocation, WritesTheLocationKeysWhereChosen) {
    struct {
        int location;
        const char* file;
    } const cases[] = {
        {LocationUser, "user/Brimsel/brimsel.ini"},
        {LocationPortable, "app/brimsel.ini"},
        {LocationMachine, "machine/Brimsel/brimsel.ini"},
        {LocationNative, "user/Brimsel/brimsel.ini"},  // never offered: the per-user file
    };
    for (const auto& c : cases) {
        // The first and last cases share one file. Without the removal, the last could pass on
        // keys the first had left behind.
        QFile::remove(path(c.file));
        // The flags 2, 5 and 4 and the three folders all differ, so values saved under each
        // other's keys would show.
        saveStartupLocation(c.location, 2, "/o", 5, "/d", 4, "/t");
        QSettings ini(path(c.file), QSettings::IniFormat);
        ini.beginGroup("Start");
        // Comparing the whole list also catches any extra key in the group.
        EXPECT_EQ(ini.childKeys(),
                  (QStringList{"dbFlag", "dbFolder", "dbThumbFlag", "dbThumbFolder", "otherFlag", "otherFolder"}))
            << c.file;
        EXPECT_EQ(ini.value("otherFlag").toInt(), 2);
        EXPECT_EQ(ini.value("otherFolder").toString(), "/o");
        EXPECT_EQ(ini.value("dbFlag").toInt(), 5);
        EXPECT_EQ(ini.value("dbFolder").toString(), "/d");
        EXPECT_EQ(ini.value("dbThumbFlag").toInt(), 4);
        EXPECT_EQ(ini.value("dbThumbFolder").toString(), "/t");
    }
}

TEST_F(StartupLocation, LocalMachineChoiceIsFoundAtTheNextStart) {
    const QStringList args{path("app/brimsel")};
    // Shows that nothing counted as setup beforehand, so the later true comes from the saved file,
    // even though its flags are zero and its folders empty.
    ASSERT_FALSE(isSetupDone(args));
    saveStartupLocation(LocationMachine, 0, "", 0, "", 0, "");
    EXPECT_TRUE(isSetupDone(args));
    AppSettings s(args);
    EXPECT_EQ(s.storeLocation, LocationMachine);
    // Neither saving for the machine nor opening that store may create the per-user folder.
    EXPECT_FALSE(QFileInfo::exists(path("user/Brimsel")));
}

TEST_F(StartupLocation, NativeLanguageEndsTheWizardButIsNotTheStore) {
    writeNative(QSettings::UserScope, "Start/language", "de");
    const QStringList args{path("app/brimsel")};
    EXPECT_TRUE(isSetupDone(args));
    AppSettings s(args);
    // With no settings file anywhere, the choice falls to the per-user location, although the
    // native language was found.
    EXPECT_EQ(s.storeLocation, LocationUser);
}

}  // namespace
