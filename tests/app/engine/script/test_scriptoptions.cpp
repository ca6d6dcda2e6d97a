// A script's output attributes as batch parameters: format choice, folder
// text and the switches.
#include "app/engine/scriptoptions.h"
#include "tests/app/engine/cli/cli_fixture.h"
#include "lib/core/format_table.h"
#include "lib/quarnelix/quarnelix.h"

namespace {
// The batch fields the rules set, with fixed starting values.
struct Rules {
    // Neither a table index nor the -1 of a refused name, so a format that was set can be told
    // from one left alone.
    int format = -7;
    QString folder = QStringLiteral("unset");
    QString fileNameTemplate;
    // Each start differs from the value the rules must leave behind (case 2, startIndex 0,
    // overwrite 3), so a match proves an assignment.
    int nameCase = 0, startIndex = 1, overwrite = 2;
    // keepMetadata starts true so that a "False" shows on it; keepIcc starts true and must stay
    // so, since no attribute names it.
    bool keepOriginalDate = false, keepMetadata = true, keepIcc = true, keepFolder = false, keepSmaller = false,
         keepParentFolder = false, keepExtension = false, deleteOriginal = false, multipage = false,
         allPages = false;
};

// Brings the library up after the script fixture and takes it down before it, so the two layers
// close in reverse order.
class ScriptOptionsTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        libraryInit(1, nullptr, 0);
    }
    void TearDown() override {
        libraryExit();
        ScriptTest::TearDown();
    }
};
}  // namespace

TEST_F(ScriptOptionsTest, FormatAttribute) {
    // Looked up by name, so the test does not depend on the order of the format table.
    const int jpeg = formatIndexByName("jpeg");
    const int png = formatIndexByName("png");
    ASSERT_GE(jpeg, 0);
    ASSERT_GE(png, 0);
    ActionParams none;
    // A missing attribute means JPEG, while one that is present but empty is refused with -1 in
    // the table below.
    EXPECT_EQ(scriptOutputFormat(none), jpeg);
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"PNG", png}, {"jpeg", jpeg}, {"", -1}, {"NOSUCH", -1}};
    for (const auto& c : cases) {
        // Fresh parameters for each case, so no earlier format value is left in them.
        ActionParams output;
        output.valueRef("format") = QString::fromLatin1(c.value);
        EXPECT_EQ(scriptOutputFormat(output), c.expected) << c.value;
    }
}

// Called without a problem pointer, so the returned text is all there is to check. Outer blanks go
// and a backslash becomes a slash, but doubled slashes stay: the values start with a slash
// themselves, hence "/a//b" for two pairs joined by one.
TEST_F(ScriptOptionsTest, FolderText) {
    qputenv("BRIMSEL_T_A", "/a");
    qputenv("BRIMSEL_T_B", "/b");
    qunsetenv("BRIMSEL_T_NOPE");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:", "D:/"},
        {"%BRIMSEL_T_A%\\out", "/a/out"},
        // Every pair, each where it stands.
        {"%BRIMSEL_T_A%/%BRIMSEL_T_B%", "/a//b"},
        {"/x/%BRIMSEL_T_B%/y/%BRIMSEL_T_A%", "/x//b/y//a"},
        // A '%' that opens no name is part of the folder's name.
        {"/x/50%/y", "/x/50%/y"},
        {"/x/50% off %BRIMSEL_T_A%", "/x/50% off /a"},
        {"/x/100%%BRIMSEL_T_B%", "/x/100%/b"},
        {"/x/%a b%/y", "/x/%a b%/y"},
        {"  /plain/dir  ", "/plain/dir"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expandOutputFolder(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
}

// There are two outcomes: a folder with an empty problem, or an empty folder with a problem that
// names the cause. An unset %NAME% is refused wherever it stands, even after a pair that resolved.
TEST_F(ScriptOptionsTest, HomeAndVariablesAtTheStartAreExpandedOrRefused) {
    qputenv("BRIMSEL_T_A", "/a");
    qunsetenv("BRIMSEL_T_NOPE");
    // Asked of Qt at run time, so the expected paths hold for whichever account runs the test.
    const QString home = QDir::homePath();
    const struct {
        const char* in;
        QString out;      // empty with a problem
        const char* why;  // part of the problem, or null
    } cases[] = {
        {"~", home, nullptr},
        {"~/web", home + QStringLiteral("/web"), nullptr},
        {" ~\\web ", home + QStringLiteral("/web"), nullptr},
        {"$BRIMSEL_T_A/x", QStringLiteral("/a/x"), nullptr},
        {"${BRIMSEL_T_A}x/y", QStringLiteral("/ax/y"), nullptr},
        // Only at the start: elsewhere '~' and '$' are part of a name.
        {"/d/~/x$y", QStringLiteral("/d/~/x$y"), nullptr},
        {"~root/x", QString(), "another user's home folder"},
        {"$BRIMSEL_T_NOPE/x", QString(), "BRIMSEL_T_NOPE is not set"},
        {"${BRIMSEL_T_A/x", QString(), "names no environment variable"},
        {"$/x", QString(), "names no environment variable"},
        {"%BRIMSEL_T_NOPE%/x", QString(), "BRIMSEL_T_NOPE is not set"},
        {"/out/%BRIMSEL_T_A%/%BRIMSEL_T_NOPE%", QString(), "BRIMSEL_T_NOPE is not set"},
    };
    for (const auto& c : cases) {
        QString problem;
        EXPECT_EQ(expandOutputFolder(QString::fromLatin1(c.in), &problem), c.out) << c.in;
        // Only a part of the problem is compared, which leaves the wording around it free. A null
        // reason demands an empty problem, so a folder that resolved carries no complaint.
        if (c.why) EXPECT_TRUE(problem.contains(QLatin1String(c.why))) << c.in << ": " << problem.toStdString();
        else EXPECT_TRUE(problem.isEmpty()) << c.in << ": " << problem.toStdString();
    }
}

// Letter case does not matter, and a misspelling such as PNGG still finds PNG. A name close to
// nothing must give an empty list instead of a poor guess.
TEST_F(ScriptOptionsTest, RefusedFormatNamesMeetTheirNearestNames) {
    const struct {
        const char* name;
        QStringList has;
    } cases[] = {
        {"JPG", {QStringLiteral("JPEG")}},
        {"jpg", {QStringLiteral("JPEG")}},
        {"TIF", {QStringLiteral("TIFF")}},
        {"PNGG", {QStringLiteral("PNG")}},
        {"zzzzzz", {}},
    };
    for (const auto& c : cases) {
        const QStringList nearest = nearestWritableFormatNames(QString::fromLatin1(c.name));
        for (const QString& n : c.has) EXPECT_TRUE(nearest.contains(n)) << c.name << ": " << nearest.join(',').toStdString();
        if (c.has.isEmpty()) {
            EXPECT_TRUE(nearest.isEmpty()) << c.name << ": " << nearest.join(',').toStdString();
        }
        // The extension names its own format first, not a look-alike.
        if (!c.has.isEmpty()) {
            // value(0) gives an empty string on an empty list, so a missing suggestion fails the
            // comparison instead of reading out of range.
            EXPECT_EQ(nearest.value(0), c.has.first()) << c.name;
        }
    }
}

// Attributes that are absent leave their field at its start value, with one exception: a missing
// format still becomes JPEG.
TEST_F(ScriptOptionsTest, AttributesSetTheirFieldsOnly) {
    ActionParams output, options;
    output.valueRef("folder") = QStringLiteral("/o");
    output.valueRef("filename") = QStringLiteral("{Filename}_s");
    output.valueRef("case") = QStringLiteral("2");
    // Not a number, so the field ends as 0 and does not keep its start value of 1.
    output.valueRef("startIndex") = QStringLiteral("x");
    // Rules has no field for archive, nor for beep below; both must be passed over without
    // disturbing the rest.
    output.valueRef("archive") = QStringLiteral("/z.zip");
    options.valueRef("overwrite") = QStringLiteral("3");
    // Switches come in several spellings: "False" with a capital here, "true" and "1" below.
    options.valueRef("keepMeta") = QStringLiteral("False");
    options.valueRef("keepParentFolder") = QStringLiteral("true");
    options.valueRef("delOrg") = QStringLiteral("1");
    options.valueRef("beep") = QStringLiteral("true");
    Rules r;
    // The call accepts this file's own struct, so the fields are found by name: renaming one in
    // Rules breaks the build.
    applyScriptOutputRules(output, options, &r);
    EXPECT_EQ(r.format, formatIndexByName("jpeg"));
    EXPECT_EQ(r.folder, QStringLiteral("/o"));
    EXPECT_EQ(r.fileNameTemplate, QStringLiteral("{Filename}_s"));
    EXPECT_EQ(r.nameCase, 2);
    EXPECT_EQ(r.startIndex, 0);
    EXPECT_EQ(r.overwrite, 3);
    EXPECT_FALSE(r.keepMetadata);
    EXPECT_TRUE(r.keepIcc);
    // Taken as written even without keepFolder.
    EXPECT_TRUE(r.keepParentFolder);
    EXPECT_FALSE(r.keepFolder);
    EXPECT_TRUE(r.deleteOriginal);
}

TEST_F(ScriptOptionsTest, FormatElementsApplyInLowerCase) {
    WriteOptions w;
    // Both start values differ from the expected ones, 90 against 85 and false against true.
    w.JPEGQuality = 90;
    w.keepEXIF = false;
    FormatSettingsEntry jpeg{QStringLiteral("JPEG"), {{"quality", QStringLiteral("85")}}, QVariant()};
    FormatSettingsEntry keep{QStringLiteral("FORMATS_SETTINGS"), {{"keepEXIF", QStringLiteral("true")}}, QVariant()};
    // Applied last with quality 1: if an unknown format fell through to JPEG, the quality would
    // end as 1 instead of 85.
    FormatSettingsEntry unknown{QStringLiteral("NOPE"), {{"quality", QStringLiteral("1")}}, QVariant()};
    applyScriptFormatSettings({jpeg, keep, unknown}, &w);
    EXPECT_EQ(w.JPEGQuality, 85);
    EXPECT_TRUE(w.keepEXIF);
}
