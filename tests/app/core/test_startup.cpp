/*
 * Tests the decisions made at start-up, first one by one and then as whole runs. The first cases
 * call the functions for screen scaling, interface language, font needs and the format table
 * directly. The Startup cases pass a command line to runApplication with hooks that replace the
 * wizard, the main window or the batch, and then look at counters and at the INI file left behind.
 * Counters, environment variables and Qt attributes belong to the whole process, so what one case
 * sets must be reset before it can mislead the next.
 */
#include "app/core/startup/startup.h"
#include "app/ui/window/convertdialog.h"

#include "app/core/startup/commandline.h"
#include "app/core/settings/firstrun.h"
#include "app/core/settings/knownformats.h"
#include "temp_folders.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

#include "lib/core/format_table.h"

namespace {

// Scaling stays on unless some argument equals -noDpiScaling letter for letter, at any position.
// Another letter case or a longer word such as -noDpiScaling2 does not count, unlike -en in the
// language test, which is accepted in any case.
TEST(HighDpi, OnlyTheExactWordSwitchesScalingOff) {
    struct {
        std::vector<const char*> argv;
        bool expected;
    } const cases[] = {
        {{"brimsel"}, true},
        {{"brimsel", "-noDpiScaling"}, false},
        {{"brimsel", "a.png", "-noDpiScaling", "b.png"}, false},
        {{"-noDpiScaling"}, false},  // the program path counts too
        {{"brimsel", "-nodpiscaling"}, true},
        {{"brimsel", "-NODPISCALING"}, true},
        {{"brimsel", "-noDpiScaling2"}, true},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(configureHighDpi(int(argv.size()), argv.data()), c.expected) << argv.back();
    }
}

// A variable that is set keeps the program from making that choice itself, whatever the value: "0"
// and "1" both leave the scaling attribute off. The two scaling variables and the rounding
// variable act separately, so "Round" alone stops only the rounding policy.
TEST(HighDpi, QtsOwnVariablesWin) {
    struct {
        const char* enable;    // QT_ENABLE_HIGHDPI_SCALING
        const char* autoScale; // QT_AUTO_SCREEN_SCALE_FACTOR
        const char* rounding;  // QT_SCALE_FACTOR_ROUNDING_POLICY
        // Whether the program itself turns the attribute on. False means the matter is left to Qt,
        // not that scaling is off.
        bool scaling;
        bool passThrough;
    } const cases[] = {
        {"", "", "", true, true},
        {"1", "", "", false, true},
        {"0", "", "", false, true},
        {"", "1", "", false, true},
        {"", "", "Round", true, false},
        {"1", "1", "Floor", false, false},
    };
    const char* const names[] = {"QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_SCALE_FACTOR_ROUNDING_POLICY"};
    for (const auto& c : cases) {
        const char* const values[] = {c.enable, c.autoScale, c.rounding};
        for (int i = 0; i < 3; ++i) {
            // An empty entry in the table stands for a variable that is not set at all, which
            // differs from one set to an empty value.
            if (*values[i])
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
        }
        // These settings are static and outlive each turn, so they are put back to values the call
        // has to change. With Round as the starting policy, PassThrough can only come from
        // applyHighDpiSettings.
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);

        applyHighDpiSettings();
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling), c.scaling) << c.enable << c.autoScale;
        EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy() ==
                      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough,
                  c.passThrough);
        EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    }
    // Later cases start whole applications in this same process and would otherwise inherit the
    // last row's variables and attributes.
    for (const char* name : names) qunsetenv(name);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
}

// An -en argument in any letter case beats the stored code, and an empty stored code falls back to
// the system's language. A stored code is trimmed and put in its usual case, so " En " gives en
// and pt_br gives pt_BR; -english is a different word and changes nothing.
TEST(InterfaceLanguage, ChoosesStoredEnglishOrSystem) {
    const QString system = QLocale::system().name();
    struct {
        const char* stored;
        QStringList args;
        QString expected;
    } const cases[] = {
        {"", {"brimsel"}, system},
        {"de", {"brimsel"}, "de"},
        {"en", {"brimsel"}, "en"},
        {"de", {"brimsel", "-en"}, "en"},
        {"de", {"brimsel", "-EN"}, "en"},
        {"", {"brimsel", "x.png", "-En"}, "en"},
        {"de", {"brimsel", "-english"}, "de"},
        // A settings file may write the code in any letter case.
        {"DE", {"brimsel"}, "de"},
        {" En ", {"brimsel"}, "en"},
        {"pt_br", {"brimsel"}, "pt_BR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseInterfaceLanguage(c.stored, c.args), c.expected) << c.stored << " " << c.args.join(' ').toStdString();
}

// Only a batch that may draw text sets Qt's GUI platform up: any script that
// names the Text action or the plain-text "text" command, in any letter case,
// and any script that cannot be read.
TEST(HeadlessApplication, ScriptsThatMayDrawTextGetTheFontDatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* bytes;
        // The expected answer. A watermark that is an SVG file counts as text too, while an empty
        // script can be read and asks for nothing.
        bool mayDrawText;
    } cases[] = {
        {"<Tarvel_script version=\"1.0\"><Resize width=\"10\"/><Output format=\"JPEG\"/></Tarvel_script>", false},
        {"<Tarvel_script version=\"1.0\"><Text text=\"A\"/><Output/></Tarvel_script>", true},
        {"<Tarvel_script version=\"1.0\"><TEXT text=\"A\"/><Output/></Tarvel_script>", true},
        {"resize 10 10\nTeXt 0 0 A\n", true},
        {"<Tarvel_script version=\"1.0\"><Watermark file=\"logo.SVG\"/><Output/></Tarvel_script>", true},
        {"", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Files are numbered in the order of the table, so s0.qvb is the Resize script. The
        // batches further down rely on that first row drawing no text.
        const QString path = dir.filePath(QStringLiteral("s%1.qvb").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(scriptMayDrawText(QFile::encodeName(path).constData()), c.mayDrawText) << c.bytes;
    }
    // A missing file and a folder given as the script both count as unreadable, and the answer is
    // then yes.
    EXPECT_TRUE(scriptMayDrawText(QFile::encodeName(dir.filePath(QStringLiteral("missing.qvb"))).constData()));
    EXPECT_TRUE(scriptMayDrawText(QFile::encodeName(dir.path()).constData()));

    // Drawings are drawn with the fonts too: a batch gets by without them only
    // where every input is a file named on its own and none is a drawing.
    const QString plain = dir.filePath(QStringLiteral("s0.qvb"));
    // Opening for writing creates empty files, so only their names can tell a drawing from a
    // picture.
    for (const char* name : {"a.png", "b.SVGZ", "c.svg"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder without an entry named as a drawing draws nothing.
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    // Names that come close without being drawings: "svg" has no dot, and "y.svg.png" ends in
    // another suffix.
    for (const char* name : {"x.png", "svg", "y.svg.png", ".hidden.jpg"}) {
        QFile file(pictures.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Each row is put after the script that draws no text, so the inputs alone decide. One drawing
    // is enough, whether named itself or found in a folder. A list given with @ and the missing
    // gone.png give yes, as they cannot be ruled out; new.ini is missing too but gives no, because
    // it is the value of -ini and not an input.
    const struct {
        QStringList inputs;
        bool mayDrawText;
    } batches[] = {
        {{dir.filePath("a.png")}, false},
        {{dir.filePath("a.png"), QStringLiteral("-noDpiScaling"), QStringLiteral("-ini"), dir.filePath("new.ini")},
         false},
        {{dir.filePath("a.png"), dir.filePath("b.SVGZ")}, true},
        {{dir.filePath("c.svg")}, true},
        {{dir.path()}, true},
        {{pictures.path()}, false},
        {{pictures.path(), dir.filePath("a.png")}, false},
        {{pictures.path(), dir.path()}, true},
        {{QLatin1Char('@') + dir.filePath("a.png")}, true},
        {{dir.filePath("gone.png")}, true},
    };
    for (const auto& b : batches) {
        std::vector<QByteArray> bytes{"brimsel", "-cli", QFile::encodeName(plain)};
        for (const QString& input : b.inputs) bytes.push_back(QFile::encodeName(input));
        // argv points into the byte arrays, so the pointers are taken only once that list is
        // complete. The closing null is there as in main's argv and is not part of the count
        // passed.
        std::vector<char*> argv;
        for (QByteArray& a : bytes) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(headlessBatchMayDrawText(int(bytes.size()), argv.data()), b.mayDrawText) << b.inputs.join(' ').toStdString();
    }
}

TEST(KnownFormats, TableAndFallback) {
    EXPECT_STREQ(knownFormatShortName(KnownAvif), "avif");
    EXPECT_STREQ(knownFormatShortName(KnownGuetzli), "guetzli");
    EXPECT_STREQ(knownFormatShortName(KnownWic), "wic");
    // KnownFormatCount is the first id past the end. Ids outside the range give a null name or an
    // index of -1, so callers must check for both.
    EXPECT_EQ(knownFormatShortName(KnownFormatCount), nullptr);
    EXPECT_EQ(knownFormatShortName(-1), nullptr);
    EXPECT_EQ(knownFormatIndex(-1), -1);
    EXPECT_EQ(knownFormatIndex(KnownFormatCount), -1);
}

TEST(KnownFormats, IndicesFollowTheRegistry) {
    QTemporaryDir plugins;
    // The plug-in folder lies in an empty temporary folder, so the formats counted next do not
    // come from plug-ins there.
    initImageLibrary(plugins.path() + "/PlugIns/", true);
    ASSERT_GT(formatCount(), 0);
    for (int id = 0; id < KnownFormatCount; ++id)
        EXPECT_EQ(knownFormatIndex(id), formatIndexByName(knownFormatShortName(id))) << knownFormatShortName(id);
    // The loop above only asks that two lookups agree, which they also would if both found
    // nothing. These two lines make sure that real formats are registered.
    EXPECT_GE(knownFormatIndex(KnownBmp), 0);
    EXPECT_GE(knownFormatIndex(KnownJpeg), 0);
    // Pairs with the init call and leaves the registry empty for the cases that follow.
    exitImageLibrary();
    EXPECT_EQ(formatCount(), 0);
}

// A stand-in for the main window, connected by name as the real one is.
class FakeConvert : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Static because the widget is made inside the run, where a case has no pointer to it; the
    // results must be readable after the run has ended.
    static inline std::vector<QStringList> received;
    static inline int confirmCalls = 0;
    static inline bool batchRunning = false;

public slots:
    // The slots and signals here are found by name at run time, so a changed name or parameter
    // list would still compile but leave them unconnected.
    void argMessage(const QStringList& args) { received.push_back(args); }
    bool confirmCancelBatch() {
        ++confirmCalls;
        return batchRunning;
    }

signals:
    void rejected();
    void titleChangeRequest(const QString& title);
};

// Counts what the hooks did. The hooks are lambdas without captures, so they can reach only static
// data; SetUp sets the three counters back to 0.
struct HookLog {
    static inline int wizardRuns = 0;
    static inline int windowsStarted = 0;
    static inline int windowsSaved = 0;
    // Starts as the answer the wizard test does not expect, so only a wizard run can turn it to
    // false.
    static inline bool settingsExistedAtWizard = true;
};

// Runs the start-up code with its program, user and machine folders inside the case's temporary
// folder, so runs neither read nor change the settings of the person running the tests.
class Startup : public TempFoldersTest {
protected:
    void SetUp() override {
        TempFoldersTest::SetUp();
        qputenv("BRIMSEL_APP_DIR", path("app").toUtf8());
        qputenv("BRIMSEL_USER_CONFIG_DIR", path("user").toUtf8());
        qputenv("BRIMSEL_MACHINE_CONFIG_DIR", path("machine").toUtf8());
        // The offscreen platform lets windows be created and shown on a machine without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FakeConvert::received.clear();
        FakeConvert::confirmCalls = 0;
        HookLog::wizardRuns = HookLog::windowsStarted = HookLog::windowsSaved = 0;

        hooks = StartupHooks();
        hooks.createWindowApplication = createWindowApplication;
        hooks.runWindow = [](const QStringList& arguments) { return runConvertWindow(arguments, fakeWindow()); };
        hooks.runFirstRunWizard = [] {
            ++HookLog::wizardRuns;
            // Has to be read before the next call, which creates the settings whose absence is
            // being recorded.
            HookLog::settingsExistedAtWizard = AppSettings::exists();
            saveStartupLocation(LocationUser, 0, "", 0, "", 0, "");
            return true;
        };
    }
    // A stand-in for the main window, handed to the dialog as the program hands its own.
    static ConvertWindowParts fakeWindow() {
        // The create part hands back a widget owned by the dialog, the start part plays a user who
        // leaves at once, and the save part checks the dialog as it is at exit.
        ConvertWindowParts parts;
        parts.createMainWidget = [](QWidget* dialog) -> QWidget* {
            auto* w = new FakeConvert(dialog);
            w->setWindowTitle("Brimsel test");
            return w;
        };
        parts.startMainWidget = [](QWidget* dialog) {
            ++HookLog::windowsStarted;
            dialog->show();
            auto* convert = static_cast<ConvertDialog*>(dialog)->convertWidget();
            // A timer of 0 fires from the event loop, after this function has returned. The title
            // has to change before rejected is sent, as the save step expects to find the new
            // title on the dialog.
            QTimer::singleShot(0, convert, [convert] {
                emit static_cast<FakeConvert*>(convert)->titleChangeRequest("Renamed");
                emit static_cast<FakeConvert*>(convert)->rejected();
            });
        };
        parts.saveMainWidget = [](QWidget* dialog) {
            ++HookLog::windowsSaved;
            EXPECT_EQ(dialog->windowTitle(), "Renamed");
        };
        return parts;
    }
    void TearDown() override {
        // The variables would outlast the temporary folder they point to, so they go before the
        // base class cleans up.
        for (const char* v : {"BRIMSEL_APP_DIR", "BRIMSEL_USER_CONFIG_DIR", "BRIMSEL_MACHINE_CONFIG_DIR"}) qunsetenv(v);
        TempFoldersTest::TearDown();
    }

    int start(QStringList args) {
        // The program path comes first, as in a real command line, and lies in the temporary app
        // folder. The returned number is the exit code of the run.
        args.prepend(path("app/brimsel"));
        std::vector<QByteArray> bytes;
        // These arrays own the text that argv points to and must live until runApplication
        // returns.
        for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes) argv.push_back(b.data());
        argv.push_back(nullptr);
        return runApplication(int(args.size()), argv.data(), hooks);
    }

    // What this case's program is built of.
    StartupHooks hooks;
};

TEST_F(Startup, ExistingIniSkipsTheWizardAndEveryArgumentReachesTheWindow) {
    writeFile("custom.ini", "[Start]\nlanguage=en\n");
    const QStringList args{"-ini", path("custom.ini"), "-noDpiScaling", "a.png"};
    EXPECT_EQ(start(args), 0);
    // Settings existed ("-ini" with a file), so no wizard.
    EXPECT_EQ(HookLog::wizardRuns, 0);
    EXPECT_EQ(HookLog::windowsStarted, 1);
    EXPECT_EQ(HookLog::windowsSaved, 1);
    ASSERT_EQ(FakeConvert::received.size(), 1u);
    // The window gets the whole command line in one message, options and their values included,
    // without the program path.
    EXPECT_EQ(FakeConvert::received[0], args);
    // The run saved its settings, yet the usual places are still empty: with -ini everything went
    // to the named file.
    EXPECT_FALSE(AppSettings::exists());
    QSettings ini(path("custom.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("General/version").toByteArray(), "1.112.0");
}

TEST_F(Startup, NoSettingsRunsTheWizardBeforeTheStoreIsChosen) {
    EXPECT_EQ(start({}), 0);
    EXPECT_EQ(HookLog::wizardRuns, 1);
    EXPECT_FALSE(HookLog::settingsExistedAtWizard);
    EXPECT_TRUE(FakeConvert::received.empty());  // no arguments, no message
    QSettings ini(path("user/Brimsel/brimsel.ini"), QSettings::IniFormat);
    // The default for this key is 4, so a 0 after the window's save shows that the wizard's choice
    // was loaded and not overwritten.
    EXPECT_EQ(ini.value("Start/dbThumbFlag").toInt(), 0);  // the wizard's value survives the saves
    EXPECT_EQ(ini.value("General/version").toByteArray(), "1.112.0");

    // The next start finds the store: no wizard.
    EXPECT_EQ(start({}), 0);
    // The counters are reset only in SetUp, so a count still at 1 after two starts means the
    // second one asked nothing.
    EXPECT_EQ(HookLog::wizardRuns, 1);
}

TEST_F(Startup, AWizardLeftWithoutAChoiceLosesNothingTheWindowWasGiven) {
    // Static so that the lambda below can set it without a capture.
    static QString storeOfTheRun;
    hooks.runFirstRunWizard = [] {
        ++HookLog::wizardRuns;
        return false;
    };
    // The window reads and writes its settings as usual: in the store a
    // start without settings chooses, saved at exit.
    hooks.runWindow = [](const QStringList& arguments) {
        QSettings* store = AppSettings::instance()->store();
        storeOfTheRun = store->fileName();
        // windowsStarted goes up only later, inside runConvertWindow. It is therefore 0 in the
        // first run, when nothing is stored yet, and 1 in the second, which must find the path the
        // first one kept.
        EXPECT_EQ(store->value("Convert/Path").toString(), HookLog::windowsStarted == 0 ? QString() : QStringLiteral("/mine"));
        store->setValue("Convert/Path", "/mine");
        return runConvertWindow(arguments, fakeWindow());
    };
    EXPECT_EQ(start({}), 0);
    EXPECT_EQ(HookLog::wizardRuns, 1);
    EXPECT_EQ(storeOfTheRun, path("user/Brimsel/brimsel.ini"));
    QSettings ini(storeOfTheRun, QSettings::IniFormat);
    EXPECT_EQ(ini.value("Convert/Path").toString(), "/mine");
    EXPECT_EQ(ini.value("General/version").toByteArray(), "1.112.0");
    // Set up now: the next start asks nothing and finds what was kept.
    EXPECT_TRUE(isSetupDone({path("app/brimsel")}));
    EXPECT_EQ(start({}), 0);
    EXPECT_EQ(HookLog::wizardRuns, 1);
    EXPECT_EQ(HookLog::windowsStarted, 2);
}

TEST_F(Startup, HeadlessRoadNeverAsks) {
    // The content does not matter, as the hook below takes the place of the real batch.
    writeFile("script.qvb", "x");
    hooks.runCommandLineBatch = [](const QString& script, const QStringList& files) {
        EXPECT_TRUE(script.endsWith("script.qvb"));
        EXPECT_EQ(files.size(), 2);
        return int(CliSomeFailed);
    };
    // The batch's result becomes the exit code, here 1. No settings exist in the temporary
    // folders, which makes a window start run the wizard, but a -cli start goes straight to the
    // batch.
    EXPECT_EQ(start({"-cli", path("script.qvb"), path("a.png"), path("b.png")}), 1);
    EXPECT_EQ(HookLog::wizardRuns, 0);
    EXPECT_EQ(HookLog::windowsStarted, 0);
}

TEST_F(Startup, EscapeAsksWhileABatchRunsAndNeverCloses) {
    int argc = 1;
    char name[] = "brimsel";
    char* argv[] = {name, nullptr};
    // This case does not go through runApplication, so it has to create the application itself
    // before any widget.
    QApplication app(argc, argv);
    // The turn with false comes last, so the static flag ends as it began; SetUp does not reset
    // it.
    for (bool running : {true, false}) {
        FakeConvert::batchRunning = running;
        ConvertDialog dialog;
        dialog.setConvertWidget(new FakeConvert(&dialog));
        dialog.show();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key at once, so the check below needs no event loop.
        QCoreApplication::sendEvent(&dialog, &esc);
        EXPECT_TRUE(dialog.isVisible());
    }
    // One call for each key press, 1 + 1 = 2: the dialog passes the question on in both states and
    // stays open whatever the answer is.
    EXPECT_EQ(FakeConvert::confirmCalls, 2);
}

// The theme presets view colours, so it comes after the list settings.
TEST_F(Startup, ThemeLoadsAfterTheListSettings) {
    writeFile("custom.ini", "[Start]\nlanguage=en\nstyle=-2\n");
    // Static for the hooks' sake, so it is cleared by hand before the run.
    static std::vector<QString> order;
    order.clear();
    hooks.loadListSettings = [](QSettings&, const AppSettings&) { order.push_back("list"); };
    hooks.loadTheme = [](QSettings& store) {
        // Noting the stored style as well as the step shows that the theme hook is given the store
        // named by -ini.
        order.push_back("theme " + store.value("Start/style").toString());
    };
    EXPECT_EQ(start({"-ini", path("custom.ini")}), 0);
    EXPECT_EQ(order, (std::vector<QString>{"list", "theme -2"}));
}

}  // namespace

#include "test_startup.moc"
