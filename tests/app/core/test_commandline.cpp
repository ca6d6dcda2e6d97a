/*
 * Tests the command line at three levels: reading a file that lists inputs, naming the first
 * unknown option, and running the real program as a child process to check its exit code, messages
 * and settings files. The runs share a helper that makes the fixture's private root both the
 * program's environment and its working directory, so relative names in the arguments mean files
 * the test wrote. Results are then read back from that root, either as settings or by checking
 * that no store was written.
 */
#include "app/core/startup/commandline.h"
#include "app/core/settings/firstrun.h"

#include "temp_folders.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextCodec>

#include "app/platform/filenames.h"
#include "tests/support/program_run.h"

namespace {

// One list file as raw bytes and the paths it must yield, in order, without line ends, marks or
// surrounding blanks.
struct ListCase {
    const char* name;
    QByteArray bytes;
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListCase. Failures then show the case's name.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// The byte order mark comes first, then the string's 16-bit units as they lie in memory, which is
// little-endian on a little-endian host. size() counts units, hence the doubling.
QByteArray utf16le(const QString& text) {
    QByteArray out("\xff\xfe", 2);
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return out;
}

class ListFile : public TempFoldersTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListFile, ReadsOnePathALine) {
    writeFile("list.txt", GetParam().bytes);
    QStringList files;
    ASSERT_TRUE(readInputListFile(path("list.txt"), &files));
    EXPECT_EQ(files, GetParam().expected);
}

// Blanks are cut at both ends of a line but kept inside a path, as in "/c d/e.jpg". Lines with
// nothing left add no entry, a last line without a newline still counts, and an empty file reads
// successfully as an empty list.
const ListCase kListCases[] = {
    {"Plain", "/a/b.png\n/c d/e.jpg\n", {"/a/b.png", "/c d/e.jpg"}},
    {"CrlfAndNoFinalNewline", "/a/b.png\r\n/c.jpg\r\n/d.gif", {"/a/b.png", "/c.jpg", "/d.gif"}},
    {"BlankAndSpaceLines", "\n   \n  /a.png  \n\t\n/b.png\n\n", {"/a.png", "/b.png"}},
    {"Utf8ByteOrderMark", "\xef\xbb\xbf/m\xc3\xbcnchen.png\r\n/b.png\r\n", {QString::fromUtf8("/m\xc3\xbcnchen.png"), "/b.png"}},
    {"Utf8WithoutMark", "/\xc3\xa9t\xc3\xa9.tif\n", {QString::fromUtf8("/\xc3\xa9t\xc3\xa9.tif")}},
    {"Utf16ByteOrderMark", utf16le(QString::fromUtf8("/\xc3\xa9.png\r\n/x.png\r\n")), {QString::fromUtf8("/\xc3\xa9.png"), "/x.png"}},
    {"Empty", "", {}},
};

// The name becomes part of the test's name, so each case needs a unique one made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(CommandLine, ListFile, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

using InputArguments = TempFoldersTest;

// The real program, run in private folders.
class ProgramRun : public TempFoldersTest {
protected:
    // An exit code of -1 means that the program did not run or did not end normally.
    struct Result {
        int exitCode = -1;
        QByteArray out, err;
    };

    // Runs the program to its end and collects both output streams. If the program is not there,
    // the default Result comes back, and a test that expects an exit code fails instead of
    // skipping.
    Result run(const QStringList& args) {
        const QString program = brimselProgram();
        if (!QFileInfo(program).isExecutable()) return {};
        QProcess p;
        QProcessEnvironment env = brimselEnvironment(root.path());
        // Qt's offscreen platform lets the program open windows on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("BRIMSEL_CLOSE_ON_START", "1");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root.path());
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        Result r;
        // exitCode() has no meaning after a crash, so the exit status is asked first.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
};

TEST_F(ProgramRun, StartsAndExitsCleanlyAndWritesTheStore) {
    // A per-user store already counts as finished setup, so this start meets no first-run wizard.
    // The language must still be there afterwards, beside the version the program adds.
    writeFile("user/Brimsel/brimsel.ini", "[Start]\nlanguage=en\n");
    const Result r = run({});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QSettings ini(path("user/Brimsel/brimsel.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("General/version").toByteArray(), "1.112.0");
    EXPECT_EQ(ini.value("Start/language").toString(), "en");
    // No diagnostics unless asked for.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
}

TEST_F(ProgramRun, AFirstRunWizardLeftWithCancelKeepsWhatTheWindowWasGiven) {
    // A fresh account: the unattended run answers the wizard with Cancel,
    // the window takes an output folder from the command line and closes.
    const QString folder = path("chosen");
    const Result r = run({"-output=" + folder});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    for (const char* store : {"app/brimsel.ini", "machine/Brimsel/brimsel.ini"})
        EXPECT_FALSE(QFileInfo::exists(path(store))) << store;
    // The window's settings are saved as after any start.
    {
        // The block ends this reader before the program runs a second time on the same store.
        QSettings ini(path("user/Brimsel/brimsel.ini"), QSettings::IniFormat);
        EXPECT_EQ(ini.value("General/version").toByteArray(), "1.112.0");
        EXPECT_TRUE(ini.value("Convert/History").toStringList().contains(folder)) << ini.allKeys().join(' ').toStdString();
        EXPECT_TRUE(ini.contains("Save/JPEGQuality"));
    }
    // This is asked in the test's own process, whose folders SetUp pointed into the same root. The
    // first argument takes the place of the program's path.
    EXPECT_TRUE(isSetupDone({path("app/brimsel")}));
    // The next start finds them.
    const Result again = run({});
    ASSERT_EQ(again.exitCode, 0) << again.err.constData();
    QSettings ini(path("user/Brimsel/brimsel.ini"), QSettings::IniFormat);
    EXPECT_TRUE(ini.value("Convert/History").toStringList().contains(folder));
}

TEST_F(ProgramRun, DebugSettingTurnsDiagnosticsOn) {
    // The setting sits in the application folder, the portable place for the store. Only the
    // beginning of standard output is checked; the exit code is left open.
    writeFile("app/brimsel.ini", "[Start]\ndebug=1\n");
    writeFile("script.qvb", "x");
    const Result r = run({"-cli", "script.qvb", "a.png"});
    EXPECT_TRUE(r.out.startsWith("3\n")) << r.out.constData();
}

TEST_F(ProgramRun, HeadlessFailures) {
    // A complete script, so that the cases after the first are refused for their list and not for
    // the script.
    writeFile("script.qvb", "<Tarvel_script version=\"1.0\" name=\"s\"><Output format=\"PNG\"/></Tarvel_script>");
    writeFile("list file.txt", "a.png\n");
    QDir(root.path()).mkdir("folder");
    // The length is given because the NUL would end the text early: six characters, the NUL and
    // one more byte make 8.
    writeFile("binary.txt", QByteArray("a.png\n\0\x01", 8));
    {
        // Sparse: its size alone refuses it.
        QFile huge(path("huge.txt"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // One byte over the limit is enough for a refusal. The sum is made in 64 bits.
        ASSERT_TRUE(huge.resize(qint64(kMaxListFileBytes) + 1));
    }
    struct {
        QStringList args;
        int exitCode;
        const char* message;  // on standard error
    } const cases[] = {
        {{"-cli", "missing.qvb", "a.png"}, CliUnusableInput, "Script can't be loaded: missing.qvb: No such file or directory\n"},
        {{"-cli", "script.qvb", "@nothere.txt"}, CliUnusableInput,
         "Can't load files list: nothere.txt: No such file or directory\n"},
        {{"-cli", "script.qvb", "@\"nothere.txt\"", "more"}, CliUnusableInput, "Can't load files list"},
        // Lists that can never be used say why before anything runs.
        {{"-cli", "script.qvb", "@/dev/zero"}, CliUnusableInput,
         "Can't load files list: /dev/zero: it is not a regular file\n"},
        {{"-cli", "script.qvb", "@folder"}, CliUnusableInput, "Can't load files list: folder: it is a folder\n"},
        {{"-cli", "script.qvb", "@binary.txt"}, CliUnusableInput,
         "Can't load files list: binary.txt: it is not text (it holds NUL bytes)\n"},
        {{"-cli", "script.qvb", "@huge.txt"}, CliUnusableInput,
         "Can't load files list: huge.txt: it is larger than a list of files can be (64 MB)\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        // The message has to occur somewhere in standard error, so a case may give just its
        // beginning.
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
    }
    // The headless road never writes the store.
    EXPECT_FALSE(QFileInfo::exists(path("user/Brimsel/brimsel.ini")));

    // A quoted list file name is found; what follows the list is ignored.
    const Result quoted = run({"-cli", "script.qvb", "@\"list file.txt\"", "ignored"});
    // The listed a.png does not exist, so success is not demanded, only that the list itself was
    // accepted.
    EXPECT_NE(quoted.exitCode, CliUnusableInput);
    EXPECT_FALSE(quoted.err.contains("Can't load files list")) << quoted.err.constData();
}

TEST_F(ProgramRun, ShortCliIsAUsageErrorMisspelledIsRefused) {
    writeFile("script.qvb", "x");
    // Without inputs there is nothing to do and no window to open.
    for (const QStringList& args : {QStringList{"-cli"}, QStringList{"-cli", "script.qvb"}}) {
        // Each turn starts without a store, so the check after the run speaks for this run alone.
        QFile::remove(path("user/Brimsel/brimsel.ini"));
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, CliUnusableInput) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage")) << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(path("user/Brimsel/brimsel.ini"))) << args.join(' ').toStdString();
    }
    // A misspelt "-cli" is no input for a window: it is named with the usage,
    // before any window, store or display.
    for (const QStringList& args : {QStringList{"-CLI", "script.qvb", "a.png"}, QStringList{"--cli", "script.qvb", "a.png"},
                                    QStringList{"a.png", "-cli", "script.qvb"}}) {
        QFile::remove(path("user/Brimsel/brimsel.ini"));
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, CliUnusableInput) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Unknown option: ")) << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(path("user/Brimsel/brimsel.ini"))) << args.join(' ').toStdString();
    }
}

// "-cli" is known only as the first argument, and spelling counts down to the case:
// "-noDpiScaling" passes, "-noDPIScaling" does not. An option that takes a value swallows the next
// argument, so "-x.ini" after "-ini" is not judged. Everything after "--" is input, and so is a
// lone "-".
TEST(CommandLineOptions, TheFirstUnknownOptionIsNamed) {
    const struct {
        QStringList args;
        const char* unknown;  // empty: none
    } cases[] = {
        {{"-cli", "s.qvb", "a.png"}, ""},
        // The script's place is no option, whatever it looks like.
        {{"-cli", "-odd.qvb", "a.png"}, ""},
        {{"-cli", "s.qvb", "-ini", "-x.ini", "-en", "-noDpiScaling", "-testnew", "a.png"}, ""},
        {{"a.png", "-output=/tmp/o", "-style", "fusion", "-platform=offscreen", "--reverse"}, ""},
        {{"-cli", "s.qvb", "--", "-a.png", "--cli"}, ""},
        {{"-", "@list.txt"}, ""},
        {{"--cli", "s.qvb"}, "--cli"},
        {{"-clii", "s.qvb", "a.png"}, "-clii"},
        {{"a.png", "-cli", "s.qvb"}, "-cli"},
        {{"-cli", "s.qvb", "a.png", "-noDPIScaling"}, "-noDPIScaling"},
        {{"-cli", "s.qvb", "-h", "a.png"}, "-h"},
    };
    // A null QString equals an empty one, so either answer passes for "none".
    for (const auto& c : cases)
        EXPECT_EQ(unknownOption(c.args), QString::fromLatin1(c.unknown)) << c.args.join(' ').toStdString();
}

}  // namespace

TEST_F(InputArguments, ListNamesKeepTheirBytes) {
    installByteKeepingFileNames();
    // The expected bytes below hold only when the codec with this number serves the locale; with
    // another one the test has nothing to say.
    if (QTextCodec::codecForLocale()->mibEnum() != -106) GTEST_SKIP() << "the locale's codec is not UTF-8";
    // The first two names hold bytes that are not valid UTF-8, the third is proper UTF-8. All
    // stand in one file, so a bad name must not change how its neighbours are read.
    writeFile("list.txt", "/in/gr\xff" "y.png\r\n/caf\xe9.jpg\n/m\xc3\xbcnchen.png\n");
    QStringList files;
    ASSERT_TRUE(readInputListFile(path("list.txt"), &files));
    ASSERT_EQ(files.size(), 3);
    // The odd names are compared after encoding them back, as the file system would get them. The
    // valid one is compared as text, because it must decode in the ordinary way.
    EXPECT_EQ(QFile::encodeName(files[0]), QByteArray("/in/gr\xff" "y.png"));
    EXPECT_EQ(QFile::encodeName(files[1]), QByteArray("/caf\xe9.jpg"));
    EXPECT_EQ(files[2], QString::fromUtf8("/m\xc3\xbcnchen.png"));
}
