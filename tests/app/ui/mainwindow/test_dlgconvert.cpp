// The main window built offscreen: its named widgets, its settings across a
// close and a reopen, the batch parameters its Output tab gives, and a
// picture of every tab to look at.
#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QRadioButton>
#include <QSet>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QMenu>
#include <QToolButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QPushButton>

#include <memory>

#include <sys/time.h>
#include <ctime>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/engine/convertcodes.h"
#include "app/ui/mainwindow/batchrun.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/dlgconvertmulti.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/settings/languagecombobox.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/smallwidgets.h"
#include "gui_fixture.h"
#include "window_helpers.h"
#include "lib/core/format_table.h"

namespace {

// Each test starts with a store from which three groups are gone, so a new window shows first-run
// values unless the test writes keys itself. Such keys have to be in the store before open(),
// because the window takes its values from there while it is built.
class MainWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // QSettings::remove with a group name drops every key below that group. ConvertMulti and
        // Appearance are groups of their own and stay, so a test that depends on them has to clear
        // or fill them itself.
        store()->remove(QStringLiteral("Convert"));
        store()->remove(QStringLiteral("Start"));
        store()->remove(QStringLiteral("Load"));
    }
    // The pointer is borrowed from the AppSettings singleton, the same object the window gets, so
    // the tests and the window work on one set of keys.
    static QSettings* store() { return AppSettings::instance()->store(); }

    // The window inside its top-level dialog, as start-up builds it.
    static std::unique_ptr<ConvertDialog> open() {
        // The dialog is made first because the window's constructor takes a pointer to it. A test
        // that calls open() twice gets two separate windows, which share nothing but the store and
        // the program's singletons.
        auto dialog = std::make_unique<ConvertDialog>();
        dialog->setConvertWidget(new DlgConvert(*AppSettings::instance(), dialog.get()));
        return dialog;
    }
    // The cast is unchecked and holds because open() puts a DlgConvert in. The result is borrowed
    // and must not be used once the dialog's unique_ptr has let go of it.
    static DlgConvert* window(ConvertDialog* dialog) { return static_cast<DlgConvert*>(dialog->convertWidget()); }
};

// One expected widget: the object name to look it up by, and the class name it must have or
// inherit.
struct Named {
    const char* name;
    const char* kind;
};

// The ASSERT inside returns from this helper alone: after a missing widget the rest of that table
// is skipped, but the calling test goes on with its next table.
void expectNamed(QWidget* page, std::initializer_list<Named> table) {
    for (const Named& n : table) {
        // findChild looks through all levels below page, so a widget nested in group boxes is
        // found, while one that has moved to another tab is not.
        QWidget* w = page->findChild<QWidget*>(QLatin1String(n.name));
        ASSERT_NE(w, nullptr) << n.name;
        // inherits() also accepts a base class, so a widget listed as QWidget passes with whatever
        // widget class it has, and a subclass of a listed class does not fail the test.
        EXPECT_TRUE(w->inherits(n.kind)) << n.name << " is a " << w->metaObject()->className();
    }
}

// Pins the object names that the other tests look widgets up by, then the state of a window that
// has been built but not yet given any files.
TEST_F(MainWindowTest, EveryNamedWidgetIsOnItsTab) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    // This has to stop the test: with fewer pages tabs->widget(i) would be null, and the loop
    // below dereferences it.
    ASSERT_EQ(tabs->count(), 6);
    // Listed in tab order, which the names do not follow: tab_2 is the fifth page and comes after
    // tab_4. The positions matter, as the other tests select tabs by index.
    const char* pages[] = {"tabFileList", "tab", "tab_3", "tab_4", "tab_2", "tab_5"};
    // The list's counter names the Input tab from the start.
    const char* titles[] = {"Input: 0 file(s)", "Actions [0/0]", "Output", "Status", "Settings", "About"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tabs->widget(i)->objectName(), QLatin1String(pages[i]));
        EXPECT_EQ(tabs->tabText(i), QLatin1String(titles[i]));
    }
    expectNamed(tabs->widget(0), {{"wFilelist", "FileListWidget"}, {"cbHotFolderProcess", "QCheckBox"},
                                  {"pbHotFolders", "QPushButton"}});
    expectNamed(tabs->widget(1),
                {{"gbSettings", "QGroupBox"},     {"tbAdd", "QToolButton"},        {"tbClear", "QToolButton"},
                 {"apActionList", "ConvertActionPanel"},     {"gbPreview", "QGroupBox"},      {"tbPreview", "QToolButton"},
                 {"tbUpdate", "QToolButton"},     {"tbSwap", "MyToolButton"},      {"tbZoomIn", "MyToolButton"},
                 {"tbZoomOut", "MyToolButton"},   {"tbZoom100", "MyToolButton"},   {"tbFit", "MyToolButton"},
                 {"stackedPreview", "QStackedWidget"}, {"page_4", "QWidget"},      {"wSrcView", "MyBitmapWidget"},
                 {"page_5", "QWidget"},           {"wDstView", "MyBitmapWidget"},         {"lInfoIndex", "QLabel"},
                 {"tbFirst", "MyToolButton"},     {"tbPrevious", "MyToolButton"},  {"tbNext", "MyToolButton"},
                 {"tbLast", "MyToolButton"},      {"lInfoZoom", "QLabel"},         {"lInfoFilename", "ElidedLabel"}});
    expectNamed(tabs->widget(2),
                {{"groupBox", "QGroupBox"},        {"cbOutput", "QComboBox"},         {"stackedWidget", "QStackedWidget"},
                 {"page", "QWidget"},              {"rbSrcFolder", "QRadioButton"},   {"rbDstFolder", "QRadioButton"},
                 {"wDstFolder", "MyFolderComboEdit"}, {"cbMultipleRes", "QCheckBox"}, {"pbMultipleRes", "QPushButton"},
                 {"page_2", "QWidget"},            {"label_7", "QLabel"},             {"cbRecipient", "QComboBox"},
                 {"page_3", "QWidget"},            {"label_8", "QLabel"},             {"leZIPFile", "QLineEdit"},
                 {"tbZIPFile", "QToolButton"},     {"page_6", "QWidget"},             {"cbFtp", "QComboBox"},
                 {"tbFtpSettings", "QToolButton"}, {"groupBox_4", "QGroupBox"},       {"label_3", "QLabel"},
                 {"cbFilename", "MyTemplateComboEdit"}, {"label_2", "QLabel"},        {"cbCase", "QComboBox"},
                 {"label_15", "QLabel"},           {"sbStartIndex", "QSpinBox"},      {"groupBox_7", "QGroupBox"},
                 {"cbFormat", "MyReadFormatComboBox"}, {"tbFormatSettings", "MyWriteFormatSettingsButton"},
                 {"groupBox_2", "QGroupBox"},      {"label_4", "QLabel"},             {"cbOverwrite", "QComboBox"},
                 {"cbCheckSize", "QCheckBox"},     {"cbKeepFolder", "QCheckBox"},     {"cbKeepParent", "QCheckBox"},
                 {"cbOrgDate", "QCheckBox"},       {"cbKeepExtension", "QCheckBox"},  {"cbKeepMeta", "QCheckBox"},
                 {"cbKeepIcc", "QCheckBox"},       {"cbDelOrg", "QCheckBox"},         {"cbCore", "QCheckBox"},
                 {"hsCore", "QSlider"},            {"lCore", "QLabel"},               {"groupBox_6", "QGroupBox"},
                 {"cbMultipage", "QCheckBox"},     {"cbAllPages", "QCheckBox"},       {"groupBox_5", "QGroupBox"},
                 {"cbOpenExplorer", "QCheckBox"},  {"cbOpenBrowser", "QCheckBox"},    {"cbClear", "QCheckBox"},
                 {"cbBeep", "QCheckBox"},          {"cbClose", "QCheckBox"}});
    expectNamed(tabs->widget(3),
                {{"label_9", "QLabel"}, {"lFiles", "QLabel"}, {"teLog", "QPlainTextEdit"}, {"pbLog", "QProgressBar"},
                 {"label_10", "QLabel"}, {"lEndTime", "QLabel"}, {"label_12", "QLabel"}, {"lRemaining", "QLabel"},
                 {"lError2", "QLabel"}, {"lError", "QLabel"}});
    expectNamed(tabs->widget(4),
                {{"gbExtraSettings", "QGroupBox"}, {"label_5", "QLabel"},         {"cbLanguage", "LanguageComboBox"},
                 {"label_16", "QLabel"},           {"cbTheme", "QComboBox"},      {"label_11", "QLabel"},
                 {"cbUpdate", "QComboBox"},        {"cbReload", "QCheckBox"},     {"cbConvert", "QCheckBox"},
                 {"lAddConvert", "QLabel"},        {"label_13", "QLabel"},        {"cpBackColor", "MyColorButton"},
                 {"cbSaveActions", "QCheckBox"},   {"cbClearFilename", "QCheckBox"}, {"cbRestoreInput", "QCheckBox"},
                 {"cbExifRotate", "QCheckBox"},    {"cbFormatColor", "QCheckBox"}, {"pbLoadSettings", "QPushButton"}});
    expectNamed(tabs->widget(5), {{"label", "QLabel"}, {"tbInfo", "QTextBrowser"}});
    // These are searched from the whole window and not from a page, so the table says that they
    // exist and of which class, not where they sit.
    expectNamed(w, {{"frame", "QFrame"},           {"label_6", "QLabel"},        {"tbScriptLoad", "MyToolButton"},
                    {"cbScript", "QComboBox"},     {"tbScriptSave", "MyToolButton"}, {"tbScriptDel", "MyToolButton"},
                    {"tbExport", "QPushButton"},   {"wLinks", "QWidget"},        {"pbStop", "QPushButton"},
                    {"pbConvert", "QPushButton"},  {"pbClose", "QPushButton"}});

    // What construction leaves behind.
    dialog->show();
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Index 3 is the Status tab.
    EXPECT_FALSE(tabs->isTabEnabled(3));
    // The input list is empty here. With two restored files the same button is enabled, as the
    // start-up test shows.
    EXPECT_FALSE(child<QWidget>(w, "pbConvert")->isEnabled());
    // The dialog had to be shown first: isVisible() is false for every child of a hidden window,
    // so without show() these two checks would pass whatever the window did.
    EXPECT_FALSE(child<QWidget>(w, "pbStop")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "wLinks")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "tbScriptDel")->isEnabled());
    EXPECT_TRUE(child<QWidget>(w, "tbScriptSave")->isEnabled());
    // Page 1 of the stack holds the result view and page 0 the source view, so the result is what
    // shows until the swap button is held down.
    EXPECT_EQ(child<QStackedWidget>(w, "stackedPreview")->currentIndex(), 1);
    auto* format = child<QComboBox>(w, "cbFormat");
    EXPECT_EQ(format->itemText(0), QStringLiteral("Same as original"));
    // The -1 is what outputParams() later hands on as the format when this entry is chosen, so it
    // has to stay apart from the real format indexes, which start at 0.
    EXPECT_EQ(format->itemData(0).toInt(), -1);
    EXPECT_GT(format->count(), 10);
    EXPECT_EQ(child<QAbstractButton>(w, "tbZoom100")->toolTip(), QStringLiteral("1:1"));
    auto* start = child<QSpinBox>(w, "sbStartIndex");
    EXPECT_EQ(start->minimum(), 0);
    // As far as a preset's startIndex goes.
    EXPECT_EQ(start->maximum(), 1000000000);
    EXPECT_EQ(child<QComboBox>(w, "cbOutput")->itemText(2), QStringLiteral("ZIP"));
}

// Nothing is written to the store before open(), so every value checked first is a default. The
// second half works the controls and watches what they enable.
TEST_F(MainWindowTest, FirstRunShowsTheDefaultsAndTheLinksFollowTheirSwitches) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    // The Output tab holds what a preset that leaves its keys out means.
    EXPECT_TRUE(child<QRadioButton>(w, "rbSrcFolder")->isChecked());
    // Index 2 is the choice that reaches the batch as OverwriteSkip.
    EXPECT_EQ(child<QComboBox>(w, "cbOverwrite")->currentIndex(), 2);
    EXPECT_EQ(formatComboCurrentName(child<QComboBox>(w, "cbFormat")), QStringLiteral("jpeg"));
    EXPECT_EQ(child<MyTemplateComboEdit>(w, "cbFilename")->comboBox()->currentText(), QString());
    EXPECT_EQ(child<QSpinBox>(w, "sbStartIndex")->value(), 1);
    EXPECT_EQ(child<QComboBox>(w, "cbUpdate")->currentIndex(), 2);
    EXPECT_EQ(child<QComboBox>(w, "cbOutput")->currentIndex(), 0);
    EXPECT_EQ(child<QSlider>(w, "hsCore")->value(), 1);
    EXPECT_EQ(child<MyColorButton>(w, "cpBackColor")->currentColor(), QColor(0, 0, 0));
    for (const char* on : {"cbKeepMeta", "cbKeepIcc", "cbSaveActions"})
        EXPECT_TRUE(child<QCheckBox>(w, on)->isChecked()) << on;
    for (const char* off : {"cbBeep", "cbOrgDate", "cbDelOrg", "cbCore", "cbClose", "cbReload", "cbRestoreInput"})
        EXPECT_FALSE(child<QCheckBox>(w, off)->isChecked()) << off;
    // The Settings tab shows what a batch reads from the same, still empty, settings.
    ReadOptions batch;
    // The Load group was emptied in SetUp, so load() ends up with its own default. That default is
    // checked once as a plain value and once against the box, so changing it on one side alone
    // fails here.
    batch.load(QStringLiteral("Load"), *store());
    EXPECT_TRUE(batch.useEXIFRotation);
    EXPECT_EQ(child<QCheckBox>(w, "cbExifRotate")->isChecked(), batch.useEXIFRotation);
    QComboBox* templates = child<MyTemplateComboEdit>(w, "cbFilename")->comboBox();
    ASSERT_EQ(templates->count(), 5);
    EXPECT_EQ(templates->itemText(4), QStringLiteral("Image##"));
    // The template's button pops the placeholder menu; its entry goes in at the cursor.
    templates->lineEdit()->clear();
    bool asked = false;
    // The answer is queued before the click because the menu is answered while the click is still
    // being handled; after mouseClick() returns it would be too late. The flag shows that the menu
    // was really asked for, as it is set by nothing else.
    modal::queueAnswer([&asked](const ModalQuestion& q) -> QVariant {
        if (q.kind != ModalQuestion::Menu || !q.menu) return QVariant();
        asked = true;
        // The entry is picked by its data value, 2, and not by its caption, so a reworded menu
        // does not break the test. Without such an entry an empty QVariant is returned and the
        // text check fails.
        for (QAction* action : q.menu->actions())
            if (action->data().toInt() == 2) return QVariant::fromValue(action);
        return QVariant();
    });
    // The button is looked up inside cbFilename because MenuButton is the name of a part of that
    // control, not one of the window's own widget names.
    QTest::mouseClick(child<QToolButton>(child<QWidget>(w, "cbFilename"), "MenuButton"), Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_EQ(templates->lineEdit()->text(), QStringLiteral("{Filename}"));

    // The enabling links: the parent option needs the folder option and a destination folder.
    auto* keepFolder = child<QCheckBox>(w, "cbKeepFolder");
    auto* keepParent = child<QCheckBox>(w, "cbKeepParent");
    // On a first run rbSrcFolder is checked, so the options that need a destination folder start
    // out disabled.
    EXPECT_FALSE(keepFolder->isEnabled());
    EXPECT_FALSE(child<QWidget>(w, "wDstFolder")->isEnabled());
    child<QRadioButton>(w, "rbDstFolder")->setChecked(true);
    EXPECT_TRUE(keepFolder->isEnabled());
    EXPECT_TRUE(child<QWidget>(w, "wDstFolder")->isEnabled());
    // setChecked() signals only when the state changes. Going on and then off makes sure at least
    // one change is signalled and the box ends unchecked, whatever state it began in.
    keepFolder->setChecked(true);
    keepFolder->setChecked(false);
    EXPECT_FALSE(keepParent->isEnabled());
    child<QCheckBox>(w, "cbCore")->setChecked(true);
    EXPECT_TRUE(child<QSlider>(w, "hsCore")->isEnabled());
    child<QCheckBox>(w, "cbMultipleRes")->setChecked(true);
    EXPECT_TRUE(child<QWidget>(w, "pbMultipleRes")->isEnabled());
    // Index 2 is the ZIP output, and page_3 is the page with the ZIP file field. The page is
    // checked by name, so the link from choice to page is tested and not just a number.
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(2);
    EXPECT_EQ(child<QStackedWidget>(w, "stackedWidget")->currentWidget()->objectName(), QStringLiteral("page_3"));
}

// A first window is changed, saved and destroyed; a second one is then built from the store alone
// and compared control by control. The keys are also checked directly, so a fault in writing can
// be told from one in reading.
TEST_F(MainWindowTest, SettingsSurviveACloseAndAReopen) {
    const int png = formatIndexByName("png");
    // The test stops here for an unknown format, since -1 also stands for "Same as original" and a
    // later comparison with it could pass for the wrong reason.
    ASSERT_GE(png, 0);
    int cores = 0;
    {
        // The inner scope destroys the first window before the second is built, so the values
        // found later can have come only from what was saved.
        auto dialog = open();
        DlgConvert* w = window(dialog.get());
        dialog->resize(1000, 700);
        child<QRadioButton>(w, "rbDstFolder")->setChecked(true);
        child<MyFolderComboEdit>(w, "wDstFolder")->setFolder(QStringLiteral("/tmp/out"));
        child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("{Filename}_web"));
        child<QComboBox>(w, "cbCase")->setCurrentIndex(4);
        // Most values are chosen to differ from the first-run ones, here 42 against 1, so that a
        // setting that was not saved does not pass by falling back to its default.
        child<QSpinBox>(w, "sbStartIndex")->setValue(42);
        selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
        child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(3);
        // cbKeepIcc and cbExifRotate are already on in a first run, and cbBeep in the next list is
        // already off. For these three the test of the mirrored switches, which flips every box,
        // is the one that shows a change being kept.
        for (const char* on : {"cbKeepFolder", "cbKeepParent", "cbKeepIcc", "cbOrgDate", "cbMultipage", "cbClose",
                               "cbCore", "cbRestoreInput", "cbExifRotate", "cbOpenBrowser"})
            child<QCheckBox>(w, on)->setChecked(true);
        for (const char* off : {"cbKeepMeta", "cbBeep", "cbSaveActions"}) child<QCheckBox>(w, off)->setChecked(false);
        auto* core = child<QSlider>(w, "hsCore");
        // The top of the slider is taken from the widget, not written as a number. The value read
        // back is what both the stored key and the reopened slider are compared with.
        core->setValue(core->maximum());
        cores = core->value();
        child<QComboBox>(w, "cbUpdate")->setCurrentIndex(3);
        child<QComboBox>(w, "cbTheme")->setCurrentIndex(2);
        child<QLineEdit>(w, "leZIPFile")->setText(QStringLiteral("/tmp/a.zip"));
        child<QComboBox>(w, "cbRecipient")->setEditText(QStringLiteral("a@example.org"));
        child<MyColorButton>(w, "cpBackColor")->setCurrentColor(QColor(10, 20, 30));
        // The save is an explicit call that gets the dialog, so it has to come before the closing
        // brace destroys it.
        saveConvertWindowSettings(dialog.get());
    }
    // The theme is stored as a value and not as its position in the list: entry 2 is saved as -2.
    // The start-up test goes the other way, from -2 to entry 2.
    EXPECT_EQ(store()->value(QStringLiteral("Start/style")).toInt(), -2);
    // cbSaveActions was switched off above and the key still holds data. A key that is not empty
    // therefore does not mean that a list will be brought back.
    EXPECT_FALSE(store()->value(QStringLiteral("Convert/lastActions")).toByteArray().isEmpty());
    EXPECT_EQ(store()->value(QStringLiteral("Convert/coreCount")).toInt(), cores);

    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    // The size comes back from the store, as nothing has resized or shown this second dialog.
    EXPECT_EQ(dialog->size(), QSize(1000, 700));
    EXPECT_TRUE(child<QRadioButton>(w, "rbDstFolder")->isChecked());
    EXPECT_EQ(child<MyFolderComboEdit>(w, "wDstFolder")->folder(), QStringLiteral("/tmp/out"));
    EXPECT_EQ(child<MyTemplateComboEdit>(w, "cbFilename")->comboBox()->currentText(), QStringLiteral("{Filename}_web"));
    EXPECT_EQ(child<QComboBox>(w, "cbCase")->currentIndex(), 4);
    EXPECT_EQ(child<QSpinBox>(w, "sbStartIndex")->value(), 42);
    EXPECT_EQ(formatComboCurrentIndex(child<QComboBox>(w, "cbFormat")), png);
    EXPECT_EQ(child<QComboBox>(w, "cbOverwrite")->currentIndex(), 3);
    for (const char* on : {"cbKeepFolder", "cbKeepParent", "cbKeepIcc", "cbOrgDate", "cbMultipage", "cbClose",
                           "cbCore", "cbRestoreInput", "cbExifRotate", "cbOpenBrowser"})
        EXPECT_TRUE(child<QCheckBox>(w, on)->isChecked()) << on;
    for (const char* off : {"cbKeepMeta", "cbBeep", "cbSaveActions"})
        EXPECT_FALSE(child<QCheckBox>(w, off)->isChecked()) << off;
    // The parent option needs both the folder option and a destination folder. Its being enabled
    // shows that the links between controls have also taken effect for restored values, not just
    // for clicks.
    EXPECT_TRUE(child<QCheckBox>(w, "cbKeepParent")->isEnabled());
    EXPECT_EQ(child<QComboBox>(w, "cbUpdate")->currentIndex(), 3);
    EXPECT_EQ(child<QLineEdit>(w, "leZIPFile")->text(), QStringLiteral("/tmp/a.zip"));
    // The address has to be an entry of the list, and its first one. Text that merely stood in the
    // edit field would not be found by findText().
    EXPECT_EQ(child<QComboBox>(w, "cbRecipient")->findText(QStringLiteral("a@example.org")), 0);
    EXPECT_EQ(child<MyColorButton>(w, "cpBackColor")->currentColor(), QColor(10, 20, 30));
    EXPECT_EQ(child<QSlider>(w, "hsCore")->value(), cores);
}

// The switches and choices that mirror a key: each flipped from its
// first-run state comes back so after a reopen.
TEST_F(MainWindowTest, EveryMirroredSwitchAndChoiceSurvivesAReopen) {
    // A further switch that mirrors a key belongs in this list. cbKeepFolder and cbKeepParent are
    // left to the test before this one, which sets and checks both.
    const char* const boxes[] = {"cbOrgDate", "cbKeepMeta", "cbKeepIcc", "cbCheckSize", "cbKeepExtension",
                                 "cbDelOrg", "cbMultipage", "cbAllPages", "cbOpenExplorer", "cbBeep",
                                 "cbOpenBrowser", "cbClose", "cbCore", "cbClear", "cbReload", "cbHotFolderProcess",
                                 "cbSaveActions", "cbRestoreInput", "cbMultipleRes", "cbExifRotate"};
    // The state is recorded straight after each flip. If a later flip changed an earlier box
    // through some link between them, the comparison after the reopen would show it under the
    // box's name.
    QMap<QString, bool> flipped;
    {
        auto dialog = open();
        DlgConvert* w = window(dialog.get());
        for (const char* name : boxes) {
            auto* box = child<QCheckBox>(w, name);
            box->setChecked(!box->isChecked());
            flipped.insert(QLatin1String(name), box->isChecked());
        }
        // This is a tool button, so it cannot go through the QCheckBox loop. The check after the
        // reopen expects it off, which holds only if a first run has it on.
        child<QToolButton>(w, "tbPreview")->setChecked(!child<QToolButton>(w, "tbPreview")->isChecked());
        child<QComboBox>(w, "cbCase")->setCurrentIndex(2);
        child<QComboBox>(w, "cbOutput")->setCurrentIndex(2);
        saveConvertWindowSettings(dialog.get());
    }
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    for (const char* name : boxes) EXPECT_EQ(child<QCheckBox>(w, name)->isChecked(), flipped.value(name)) << name;
    EXPECT_FALSE(child<QToolButton>(w, "tbPreview")->isChecked());
    EXPECT_EQ(child<QComboBox>(w, "cbCase")->currentIndex(), 2);
    EXPECT_EQ(child<QComboBox>(w, "cbOutput")->currentIndex(), 2) << "the output kind the window was left with";
}

// Building the window is itself the clean-up: the folders are laid out first, open() runs, and
// then the test looks at what is left on disk and what the log says.
TEST_F(MainWindowTest, AStartBringsTheOutputKindBackAndRemovesOldUndeliveredResults) {
    // A store that holds only the output kind, as one edited by hand.
    store()->setValue(QStringLiteral("Convert/OutputIdx"), 1);
    // The system's temporary folder with what failed deliveries left: one a
    // day old and more, one younger, one that is a link, and a folder of
    // another program.
    QTemporaryDir temp, elsewhere;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // On Unix Qt takes its temporary folder from TMPDIR, so the window sees only this test's
    // folder. The variable has to be set before open(), because the removal happens while the
    // window is built.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // All three names begin alike and carry nearly the same number, yet one folder goes and one
    // stays. The age is therefore taken from the folder's file time and not from the number in its
    // name.
    const QString stale = temp.filePath(QStringLiteral("Tarvel_zip_1700000000_AbCdEf"));
    const QString young = temp.filePath(QStringLiteral("Tarvel_email_1700000001_GhIjKl"));
    const QString link = temp.filePath(QStringLiteral("Tarvel_convert_1700000002_MnOpQr"));
    const QString other = temp.filePath(QStringLiteral("Other_1700000003"));
    for (const QString& folder : {stale, young, other}) {
        QDir().mkpath(folder);
        // Each folder gets a file, so removing one means removing its contents too. This has to
        // come before the times are set back, since creating a file renews the modification time
        // of its folder.
        QFile(folder + QStringLiteral("/a_small.png")).open(QIODevice::WriteOnly);
    }
    QFile(elsewhere.filePath(QStringLiteral("kept.png"))).open(QIODevice::WriteOnly);
    // The link carries a matching name and leads to an old folder, so it looks like a candidate to
    // code that follows links. Both the link and kept.png behind it must remain.
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    // Two days are 2 * 86400 = 172800 seconds, well past the one-day limit. The first entry is the
    // access time, the second the modification time.
    const timeval twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    // The folder called young is left out and keeps the time of its creation. Other_1700000003 is
    // made old as well, so that its name is the one thing that saves it.
    for (const QString& folder : {stale, other, elsewhere.path()})
        ASSERT_EQ(::utimes(QFile::encodeName(folder).constData(), twoDaysAgo), 0);

    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    qputenv("TMPDIR", oldTemp);
    // qgetenv() gives a null array for a variable that was not set. Putting that back would leave
    // TMPDIR set but empty, so it is unset instead.
    if (oldTemp.isNull()) qunsetenv("TMPDIR");
    EXPECT_EQ(child<QComboBox>(w, "cbOutput")->currentIndex(), 1);
    // The page of the stack has to follow the restored choice too; the combo box alone would leave
    // the fields of another output kind on view.
    EXPECT_EQ(child<QStackedWidget>(w, "stackedWidget")->currentIndex(), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    for (const QString& kept : {young, link, other, elsewhere.filePath(QStringLiteral("kept.png"))})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    const QString text = child<QPlainTextEdit>(w, "teLog")->toPlainText();
    // The whole log is compared, not searched: one line for the one folder removed, and no word
    // about the four things that were kept.
    EXPECT_EQ(text, QStringLiteral("Removed the undelivered results of an earlier batch: ") + stale);
}

TEST_F(MainWindowTest, PresetsOfVanishedFilesAreDroppedAndTheLastOneIsSelected) {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("web.qvb"));
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The preset has to be a real file, as the test is about telling existing files from vanished
    // ones. Both of its sections are empty.
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"web\">\n"
               "<Negative/>\n<Output/>\n</Tarvel_script>\n");
    file.close();
    // Of the five entries one names an existing file: a bare name, a full path to nothing and two
    // plain texts have to be dropped without disturbing it.
    store()->setValue(QStringLiteral("Convert/script"),
                      QStringList{QStringLiteral("gone.qvb"), dir.filePath(QStringLiteral("gone.qvb")),
                                  QStringLiteral("stale text"), kept, QStringLiteral("odd")});
    store()->setValue(QStringLiteral("Convert/LoadLastScript"), true);
    // The last preset is remembered by its file name without the folder, the same text the combo
    // box shows, while the full path is kept as the entry's data.
    store()->setValue(QStringLiteral("Convert/LastScript"), QStringLiteral("web.qvb"));
    auto dialog = open();
    auto* presets = child<QComboBox>(window(dialog.get()), "cbScript");
    ASSERT_EQ(presets->count(), 1);
    EXPECT_EQ(presets->itemText(0), QStringLiteral("web.qvb"));
    EXPECT_EQ(presets->itemData(0).toString(), kept);
    EXPECT_EQ(presets->currentIndex(), 0);
}

// Sets the Output tab by hand and reads it back through outputParams(), first for a destination
// folder, then beside the inputs, then for a delivery mode. The three parts build on each other's
// settings, so their order matters.
TEST_F(MainWindowTest, OutputTabChoicesReachTheBatchParameters) {
    const int jpeg = formatIndexByName("jpeg");
    ASSERT_GE(jpeg, 0);
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    // The variable must still be set when outputParams() is called. The folder is typed as "
    // %BRIMSEL_TEST_OUT%/web " and comes out as /srv/images/web: the spaces at both ends are
    // dropped and the name between the percent signs is replaced.
    qputenv("BRIMSEL_TEST_OUT", "/srv/images");
    child<QRadioButton>(w, "rbDstFolder")->setChecked(true);
    child<MyFolderComboEdit>(w, "wDstFolder")->setFolder(QStringLiteral(" %BRIMSEL_TEST_OUT%/web "));
    child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("Image##"));
    child<QComboBox>(w, "cbCase")->setCurrentIndex(2);
    child<QSpinBox>(w, "sbStartIndex")->setValue(7);
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("jpeg"));
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(2);
    child<QCheckBox>(w, "cbOrgDate")->setChecked(true);
    child<QCheckBox>(w, "cbKeepMeta")->setChecked(false);
    child<QCheckBox>(w, "cbKeepIcc")->setChecked(true);
    child<QCheckBox>(w, "cbKeepFolder")->setChecked(true);
    child<QCheckBox>(w, "cbKeepParent")->setChecked(true);
    child<QCheckBox>(w, "cbAllPages")->setChecked(true);

    const QStringList files{QStringLiteral("/in/a.png"), QStringLiteral("/in/b.tif")};
    // The files are passed in and are not taken from the window's own list, which is empty here.
    // The paths do not exist, and no batch is started.
    ConvertParams p = w->outputParams(files);
    EXPECT_EQ(p.files, files);
    EXPECT_EQ(p.format, jpeg);
    EXPECT_EQ(p.folder, QStringLiteral("/srv/images/web"));
    EXPECT_EQ(p.fileNameTemplate, QStringLiteral("Image##"));
    EXPECT_EQ(p.nameCase, 2);
    EXPECT_EQ(p.startIndex, 7);
    EXPECT_EQ(p.overwrite, int(OverwriteSkip));
    EXPECT_TRUE(p.keepOriginalDate);
    EXPECT_FALSE(p.keepMetadata);
    EXPECT_TRUE(p.keepIcc);
    EXPECT_TRUE(p.keepFolder);
    EXPECT_TRUE(p.keepParentFolder);
    EXPECT_TRUE(p.allPages);
    EXPECT_FALSE(p.multipage);
    EXPECT_FALSE(p.deleteOriginal);

    // Beside each input, in the input's format; the parent option needs the folder option.
    child<QCheckBox>(w, "cbKeepFolder")->setChecked(false);
    // The box keeps its tick when the folder option goes off, so the tick alone must not be taken
    // as the setting. outputParams() has to combine the two, as the last check of this block
    // shows.
    EXPECT_TRUE(child<QCheckBox>(w, "cbKeepParent")->isChecked());
    child<QRadioButton>(w, "rbSrcFolder")->setChecked(true);
    child<QComboBox>(w, "cbFormat")->setCurrentIndex(0);
    p = w->outputParams(files);
    EXPECT_TRUE(p.folder.isEmpty());
    EXPECT_EQ(p.format, -1);
    EXPECT_FALSE(p.keepFolder);
    EXPECT_FALSE(p.keepParentFolder);

    // A delivery mode replaces whatever exists in its own temporary folder.
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(2);
    // cbOverwrite still stands at the skip entry from the top of the test, so the replace value
    // comes from the output kind and not from that box.
    EXPECT_EQ(w->outputParams(files).overwrite, int(OverwriteReplace));
    qunsetenv("BRIMSEL_TEST_OUT");
}

TEST_F(MainWindowTest, EscapeNeverClosesTheWindowAndAsksOnlyWhileABatchRuns) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    dialog->show();
    // Without a batch the answer is false, and no answer to a question was queued for this call.
    EXPECT_FALSE(w->confirmCancelBatch());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());

    // Escape that closes a drop-down closes only the drop-down; the next one
    // finds nothing open and leaves the window as it is.
    auto* caseBox = child<QComboBox>(w, "cbCase");
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(2);
    caseBox->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // The key goes to the popup because an open popup is what receives the keyboard.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(caseBox, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());

    // A running batch shows its Stop button; either answer keeps the window open.
    dialog->show();
    // No batch is started here: showing the button is enough to make Escape ask. The dialog has to
    // be visible as well, since a child of a hidden window does not count as visible.
    child<QWidget>(w, "pbStop")->show();
    QString caption;
    // The caption is copied out of the question, so an Escape that asked nothing would leave it
    // empty and fail the comparison below.
    modal::queueAnswer([&caption](const ModalQuestion& q) {
        caption = q.caption;
        return QVariant(int(QMessageBox::No));
    });
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(caption, QStringLiteral("Cancel batch processing"));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MainWindowTest, OnlyUrlDragsDropAndTheSwapButtonShowsTheSourceWhileHeld) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    tabs->setCurrentIndex(2);
    dialog->show();
    // The refused drag comes first on purpose. It expects the tab to stay at 2, and the URL drop
    // after it moves the window to tab 0, so the reverse order would fail.
    const struct {
        bool urls;
        bool accepted;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        QMimeData data;
        if (c.urls)
            data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
        else
            data.setText(QStringLiteral("just text"));
        QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // event() is protected in QWidget but public in QObject, hence the cast. The call is
        // virtual, so the window's own handling still runs.
        static_cast<QObject*>(w)->event(&move);  // past the platform's drag machinery
        EXPECT_EQ(move.isAccepted(), c.accepted) << "urls " << c.urls;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject*>(w)->event(&drop);
        // An accepted drop brings the Input tab, index 0, to the front; a refused one leaves the
        // Output tab where it was.
        EXPECT_EQ(tabs->currentIndex(), c.urls ? 0 : 2) << "urls " << c.urls;
    }

    auto* preview = child<QStackedWidget>(w, "stackedPreview");
    auto* swap = child<QAbstractButton>(w, "tbSwap");
    tabs->setCurrentIndex(1);
    // Press and release are sent apart, because the source view shows only between them. A full
    // click would end on page 1 again and prove nothing.
    QTest::mousePress(swap, Qt::LeftButton);
    EXPECT_EQ(preview->currentIndex(), 0);
    QTest::mouseRelease(swap, Qt::LeftButton);
    EXPECT_EQ(preview->currentIndex(), 1);
}

// Besides leaving pictures for a person to look at, this checks that each has the right size and
// is not blank.
TEST_F(MainWindowTest, EveryTabIsPicturedAt1280x800) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    dialog->resize(1280, 800);
    dialog->show();
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    // A disabled tab also disables its page, so Status is switched on to be drawn as it looks in
    // use.
    tabs->setTabEnabled(3, true);
    // The pictures go to the folder the test is run from, as mainwindow_tab0.png up to
    // mainwindow_tab5.png, and they replace those of an earlier run.
    const QString folder = QDir::currentPath();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Switching tabs leaves layout work in the event queue; it has to be done before the grab,
        // or the picture could show a page that is not laid out yet.
        QCoreApplication::processEvents();
        const QImage shot = dialog->grab().toImage();
        // grab() counts in device pixels, so this equality needs a scale factor of 1. It also
        // fails if the window's minimum size grows beyond 1280x800.
        EXPECT_EQ(shot.size(), QSize(1280, 800));
        ASSERT_TRUE(shot.save(folder + QStringLiteral("/mainwindow_tab%1.png").arg(i)));
        QSet<QRgb> colours;
        // Every fourth pixel in both directions is enough to tell a drawn page from an empty one:
        // 320 x 200 = 64000 samples instead of about a million.
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 8) << "tab " << i << " looks blank";
    }
}

// Unlike the tests that only build the window, this one also calls startUp(), and checks the
// title, icon, languages and input list after it.
TEST_F(MainWindowTest, StartUpOffersEnglishAndRestoresTheInputList) {
    QTemporaryDir dir;
    QStringList files;
    for (const char* name : {"a.png", "b.png"}) {
        files << dir.filePath(QLatin1String(name));
        // Real pictures of 8x8 pixels are written, so the restored list names files that exist.
        QImage(8, 8, QImage::Format_RGB32).save(files.last());
    }
    store()->setValue(QStringLiteral("Convert/RestoreInput"), true);
    store()->setValue(QStringLiteral("Convert/inputFiles"), files);
    store()->setValue(QStringLiteral("Start/style"), -2);
    store()->setValue(QStringLiteral("Start/checkFreq"), 0);  // no request leaves the test
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    w->startUp();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel"));
    // The program's own icon, the one the desktop's sizes are made from.
    EXPECT_EQ(w->windowIcon().pixmap(256).size(), QSize(256, 256));
    auto* language = child<LanguageComboBox>(w, "cbLanguage");
    const int english = language->findData(QStringLiteral("en"));
    ASSERT_GE(english, 0) << "English is always offered";
    EXPECT_EQ(language->itemText(english), QStringLiteral("English"));
    EXPECT_EQ(child<QComboBox>(w, "cbTheme")->currentIndex(), 2);
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Input: 2 file(s)"));
    // With files already in the list the window opens on the Actions tab, index 1; a first run
    // with an empty list opens on Input.
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(child<QWidget>(w, "pbConvert")->isEnabled());
    EXPECT_TRUE(child<QTextBrowser>(w, "tbInfo")->toPlainText().contains(QStringLiteral("Brimsel Version")));

    // The list goes back to the store at exit, and only when asked.
    saveConvertWindowSettings(dialog.get());
    EXPECT_EQ(store()->value(QStringLiteral("Convert/inputFiles")).toStringList(), files);
    child<QCheckBox>(w, "cbRestoreInput")->setChecked(false);
    saveConvertWindowSettings(dialog.get());
    // This holds whether the key is removed or stored empty, so the test does not tie the program
    // to either way.
    EXPECT_TRUE(store()->value(QStringLiteral("Convert/inputFiles")).toString().isEmpty());
}

TEST_F(MainWindowTest, FormatColoursAndThemeColoursFollowTheirControlsAtOnce) {
    // SetUp leaves this group alone, so it is cleared here. Otherwise stored colours could stand
    // in for those of the theme.
    store()->remove(QStringLiteral("Appearance"));
    store()->setValue(QStringLiteral("Start/checkFreq"), 0);  // no request leaves the test
    // This is a reference into a program-wide singleton. Changes made through the window are seen
    // here without another load(), and they also outlast this test, so the settings are first read
    // afresh from the store.
    MyThumbSettings& thumbs = BrowserSettings::instance().thumbSettings;
    thumbs.load(*store());
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    w->startUp();

    // The box shows what the lists use, and a click changes the lists.
    auto* formatColours = child<QCheckBox>(w, "cbFormatColor");
    EXPECT_EQ(formatColours->isChecked(), thumbs.useFormatColor);
    // The box is flipped twice, so both directions are tested and the shared setting ends as it
    // began.
    formatColours->setChecked(!formatColours->isChecked());
    EXPECT_EQ(thumbs.useFormatColor, formatColours->isChecked());
    formatColours->setChecked(!formatColours->isChecked());
    EXPECT_EQ(thumbs.useFormatColor, formatColours->isChecked());

    // Dark and back to light: the tiles and label colours follow the theme.
    auto* theme = child<QComboBox>(w, "cbTheme");
    // The theme is chosen by its data value and not by its position, so reordering the list does
    // not change what is tested.
    theme->setCurrentIndex(theme->findData(-2));
    EXPECT_EQ(thumbs.thumbBackColor, QColor(38, 38, 38));
    EXPECT_EQ(thumbs.defaultLabelColor, QColor(225, 225, 225));
    EXPECT_FALSE(thumbs.useShadow);
    theme->setCurrentIndex(theme->findData(0));
    EXPECT_EQ(thumbs.thumbBackColor, QColor(234, 234, 234));
    EXPECT_EQ(thumbs.defaultLabelColor, QColor(0, 0, 0));
    EXPECT_EQ(thumbs.defaultLabelBColor, QColor(210, 210, 210));
    EXPECT_TRUE(thumbs.useShadow);
    // The colours set by the theme stay in memory. If they were stored, they would count as the
    // user's own choice and could hold on after a change of theme.
    EXPECT_FALSE(store()->contains(QStringLiteral("Appearance/thumbBackColor")));
}

TEST_F(MainWindowTest, TheStatusLogFollowsNewLinesUnlessScrolledAway) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    dialog->resize(900, 600);
    dialog->show();
    // The range of the scroll bar depends on the laid-out size of the log, so the window has to be
    // on screen before the numbers below mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    QScrollBar* bar = child<QPlainTextEdit>(w, "teLog")->verticalScrollBar();
    auto lines = [w](int from, int count) {
        // The lines are handed straight to the batch's message handler, so no worker thread runs.
        // The arguments are the first number and a count: lines(100, 300) writes 100 to 399, and
        // the next call goes on at 400.
        for (int i = from; i < from + count; ++i) w->batchRun()->onThreadInfo(i, QStringLiteral("/in/%1.png").arg(i), QStringLiteral("line"));
    };
    // TextLabel is the text Qt Designer gives a new label, so finding it would mean that a label
    // was never filled in.
    for (const char* label : {"lFiles", "lEndTime", "lRemaining", "lError"})
        EXPECT_FALSE(child<QLabel>(w, label)->text().contains(QStringLiteral("TextLabel"))) << label;

    tabs->setCurrentIndex(3);
    lines(0, 100);
    QCoreApplication::processEvents();
    // If all the lines fitted, the maximum would be 0 and every comparison of value with maximum
    // would hold by itself. The test stops rather than pass that way.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Another tab meanwhile: back on the Status tab, the last line is in view.
    tabs->setCurrentIndex(0);
    // These lines arrive while the log is hidden, the case in which a view is most easily left
    // behind at its old position.
    lines(100, 300);
    QCoreApplication::processEvents();
    tabs->setCurrentIndex(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    lines(400, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled up by the user, the log stays where it was put.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    lines(450, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    // Going back to the end by hand turns following on again: after 50 more lines the bar has to
    // stand at the new maximum.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    lines(500, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Three windows in a row share the store: the first adds an action and saves, the second finds it
// and switches saving off, the third has to start empty.
TEST_F(MainWindowTest, TheActionListComesBackOnlyWhenSavingActionsIsOn) {
    {
        auto dialog = open();
        DlgConvert* w = window(dialog.get());
        // The answer is queued first, because the menu is asked while the click on tbAdd is still
        // being handled.
        modal::queueAnswer(chooseAction("Resize"));
        QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
        auto* list = child<ConvertActionPanel>(w, "apActionList");
        ASSERT_EQ(list->entries().size(), 1);
        // The tab title follows the list: it reads [0/0] in a new window and [1/1] after one
        // action is added.
        EXPECT_EQ(child<QTabWidget>(w, "tabWidget")->tabText(1), QStringLiteral("Actions [1/1]"));
        EXPECT_TRUE(child<QWidget>(w, "tbClear")->isEnabled());
        saveConvertWindowSettings(dialog.get());
    }
    {
        auto dialog = open();
        auto* list = child<ConvertActionPanel>(window(dialog.get()), "apActionList");
        ASSERT_EQ(list->entries().size(), 1);
        EXPECT_STREQ(static_cast<ConvertActionPanelItem*>(list->entries().first())->prototype->name(), "Resize");
        // The action itself stays in the list; only the switch changes before the save. The empty
        // list in the third window is therefore the work of the switch.
        child<QCheckBox>(window(dialog.get()), "cbSaveActions")->setChecked(false);
        saveConvertWindowSettings(dialog.get());
    }
    auto dialog = open();
    EXPECT_TRUE(child<ConvertActionPanel>(window(dialog.get()), "apActionList")->entries().isEmpty());
}

// The add-action menu opens at the top-right corner of its button, beside
// the list it fills, and what it offers lands in the list.
TEST_F(MainWindowTest, TheAddActionMenuOpensBesideItsButton) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    dialog->show();
    QCoreApplication::processEvents();
    auto* add = child<QToolButton>(w, "tbAdd");
    QPoint at;
    QString menuName;
    const ModalAnswer choose = chooseAction("Mirror");
    // The answer wraps the one from chooseAction(), so the menu's position and name are noted
    // before the entry is picked. The lambda refers to local variables, which is fine because it
    // runs during the click below.
    modal::queueAnswer([&](const ModalQuestion& q) {
        at = q.at;
        if (q.menu) menuName = q.menu->objectName();
        return choose(q);
    });
    QTest::mouseClick(add, Qt::LeftButton);
    // The button's corner is turned into screen coordinates, since that is what a menu's position
    // is given in.
    EXPECT_EQ(at, add->mapToGlobal(add->rect().topRight()));
    EXPECT_EQ(menuName.toStdString(), "actionMenu");
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    ASSERT_EQ(list->entries().size(), 1);
    EXPECT_STREQ(static_cast<ConvertActionPanelItem*>(list->entries().first())->prototype->name(), "Mirror");
}

// The dialog is opened twice, once accepted and once cancelled, and the stored bytes are compared.
// The parser for those bytes is then tried on damaged input.
TEST_F(MainWindowTest, MultipleOutputDialogKeepsItsRowsOnOkOnly) {
    auto dialog = open();
    DlgConvert* w = window(dialog.get());
    // The button that opens the dialog is enabled only while this box is ticked, and a click on a
    // disabled button does nothing.
    child<QCheckBox>(w, "cbMultipleRes")->setChecked(true);
    modal::queueAnswer([](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Multiple output"));
        auto* add = q.dialog->findChild<QToolButton*>(QStringLiteral("toolButton"));
        add->click();
        add->click();
        // Each click on the button adds a row of 128 x 128. The spin boxes of all rows share one
        // name, so last() picks the row added second, and only its width becomes 50.
        q.dialog->findChildren<QSpinBox*>(QStringLiteral("width")).last()->setValue(50);
        return QVariant(int(QDialog::Accepted));
    });
    QTest::mouseClick(child<QPushButton>(w, "pbMultipleRes"), Qt::LeftButton);
    const QByteArray stored = store()->value(QStringLiteral("ConvertMulti/multiRes")).toByteArray();
    // The comparison is byte for byte. It relies on compact output and on Qt's JSON objects
    // keeping their keys sorted: folder, height, width.
    EXPECT_EQ(stored, QByteArray(R"([{"folder":"","height":128,"width":128},{"folder":"","height":128,"width":50}])"));

    // Cancel after an edit keeps what was stored.
    modal::queueAnswer([](const ModalQuestion& q) {
        // The two rows come from the stored value, so this also covers reading it back into a new
        // dialog. The click below adds a third, which the cancel has to discard.
        EXPECT_EQ(q.dialog->findChildren<QSpinBox*>(QStringLiteral("width")).size(), 2);
        q.dialog->findChild<QToolButton*>(QStringLiteral("toolButton"))->click();
        return QVariant(int(QDialog::Rejected));
    });
    QTest::mouseClick(child<QPushButton>(w, "pbMultipleRes"), Qt::LeftButton);
    EXPECT_EQ(store()->value(QStringLiteral("ConvertMulti/multiRes")).toByteArray(), stored);

    // Text that is not an array gives no rows at all. A row with a missing width is kept with
    // width 0, and so is one with 2.5, as that is not a whole number; 640 comes through unchanged.
    const struct {
        const char* text;
        int count;
        int width;
    } cases[] = {{"not json", 0, 0}, {"{\"folder\":\"x\"}", 0, 0}, {"[{\"folder\":\"/o\",\"height\":9}]", 1, 0},
                 {"[{\"width\":2.5,\"height\":3}]", 1, 0}, {"[{\"width\":640,\"height\":480}]", 1, 640}};
    for (const auto& c : cases) {
        const QList<MultiResOutput> parsed = parseMultiResOutputs(QByteArray(c.text));
        // The count has to be right before first() is called, because first() on an empty list is
        // not allowed. For the same reason the width is looked at only where a row is expected.
        ASSERT_EQ(parsed.size(), c.count) << c.text;
        if (c.count) {
            EXPECT_EQ(parsed.first().width, c.width) << c.text;
        }
    }
}

}  // namespace
