// Widgets bound to settings keys: every kind keeps its value across a
// restart of the program, missing keys give the defaults, and unlisted
// kinds are left alone.
#include "gui_fixture.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>

#include "app/core/settings/appsettings.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/smallwidgets.h"

namespace {

// Settings group of this suite. It is wiped before and after each test, and the on-disk checks
// prefix their keys with it, as in BindingTest/spin.
const QString kGroup = QStringLiteral("BindingTest");

QStringList itemsOf(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// One of every bound kind, plus a kind that is not bound.
struct Form {
    // Builds the widgets as children of window, so they go with the form. The radio buttons need
    // two boxes: buttons under one parent exclude each other, so lone beside radioA and radioB
    // would go off whenever one of the pair goes on.
    Form() {
        auto* pairBox = new QWidget(&window);
        auto* loneBox = new QWidget(&window);
        folder = new MyFolderComboEdit(&window);
        templ = new MyTemplateComboEdit(&window);
        color = new MyColorButton(&window);
        tool = new QToolButton(&window);
        // A button that is not checkable ignores setChecked, so a stored true could never show.
        tool->setCheckable(true);
        radioA = new QRadioButton(pairBox);
        radioB = new QRadioButton(pairBox);
        lone = new QRadioButton(loneBox);
        check = new QCheckBox(&window);
        group = new QGroupBox(&window);
        // A group box turns checked as it becomes checkable. Each form thus starts with it on, and
        // the unchecked state expected after a restore must come from the binding.
        group->setCheckable(true);
        font = new QFontComboBox(&window);
        combo = new QComboBox(&window);
        combo->addItems({"zero", "one", "two"});
        line = new QLineEdit(&window);
        plain = new QPlainTextEdit(&window);
        spin = new QSpinBox(&window);
        spin->setRange(0, 100);
        dspin = new QDoubleSpinBox(&window);
        date = new QDateEdit(&window);
        time = new QTimeEdit(&window);
        tabs = new QTabWidget(&window);
        // Three pages make index 1, the stored one, and index 2, the ignored default, both valid;
        // a new tab widget shows index 0.
        for (const char* t : {"a", "b", "c"}) tabs->addTab(new QWidget, QString::fromLatin1(t));
        splitter = new QSplitter(&window);
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        slider = new QSlider(&window);
        slider->setRange(0, 20);
        bar = new QProgressBar(&window);
    }
    // Gives the binding list for a helper. Without defaults, d turns the value into an invalid
    // QVariant, which stands for a missing default. Font, date, time, tabs and bar pass theirs in
    // both modes, because the tests expect those to be ignored. The radio pair is one entry: a
    // true value puts radioB on, false puts radioA on.
    QList<SettingsPair> pairs(bool withDefaults) const {
        const auto d = [withDefaults](const QVariant& v) { return withDefaults ? v : QVariant(); };
        return {
            {folder, "folder", d(QStringLiteral("/start"))},
            {templ, "template", d(QStringList{"{Filename}"})},
            {color, "color", d(QStringLiteral("#102030"))},
            {tool, "tool", d(true)},
            {radioA, "pair", d(true), radioB},
            {lone, "lone"},
            {check, "check", d(true)},
            {group, "group", d(false)},
            {font, "font", QStringLiteral("ignored")},
            {combo, "combo", d(1)},
            {line, "line", d(QStringLiteral("typed"))},
            {plain, "plain", d(QStringLiteral("two\nlines"))},
            {spin, "spin", d(5)},
            {dspin, "dspin", d(2.5)},
            {date, "date", QDate(2000, 1, 1)},
            {time, "time", QTime(1, 2, 3)},
            {tabs, "tabs", 2},
            {splitter, "splitter"},
            {slider, "slider", d(9)},
            {bar, "bar", 9},
        };
    }

    // Owns the widgets below, directly or through a box, so the pointers are valid only as long as
    // the form. A helper declared after the form is destroyed first, while the widgets in its
    // pairs still exist.
    QWidget window;
    MyFolderComboEdit* folder;
    MyTemplateComboEdit* templ;
    MyColorButton* color;
    QToolButton* tool;
    QRadioButton *radioA, *radioB, *lone;
    QCheckBox* check;
    QGroupBox* group;
    QFontComboBox* font;
    QComboBox* combo;
    QLineEdit* line;
    QPlainTextEdit* plain;
    QSpinBox* spin;
    QDoubleSpinBox* dspin;
    QDateEdit* date;
    QTimeEdit* time;
    QTabWidget* tabs;
    QSplitter* splitter;
    QSlider* slider;
    QProgressBar* bar;
};

class SettingsBinding : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        AppSettings::instance()->store()->remove(kGroup);
    }
    // The group is cleared before the base class finishes. The settings object is asked for anew
    // because the restart test destroys the earlier one.
    void TearDown() override {
        AppSettings::instance()->store()->remove(kGroup);
        GuiTest::TearDown();
    }
};

// Runs one program life in the inner block, then a second one with new widgets. The settings
// object is destroyed between the two, so form b can learn the values only from the ini file.
TEST_F(SettingsBinding, EveryKindKeepsItsValueAcrossARestart) {
    QString lastFont;
    QByteArray splitterState;
    {
        Form a;
        a.window.resize(500, 400);
        SettingsHelper helper(AppSettings::instance()->store(), kGroup);
        helper.pairs = a.pairs(false);
        // Restoring comes before the edits, since missing keys would otherwise reset them. Passing
        // the window also makes it the one whose geometry saveWidgets stores.
        helper.restoreWidgets(&a.window);
        // What the user does in the dialog.
        a.folder->setHistory({QStringLiteral("/pictures/in"), QStringLiteral("/pictures/out")});
        a.templ->setHistory({QStringLiteral("{Filename}_small"), QStringLiteral("#_{Width}")});
        a.color->setCurrentColor(QColor(10, 20, 30));
        a.tool->setChecked(true);
        a.radioB->setChecked(true);
        a.lone->setChecked(true);
        a.check->setChecked(true);
        a.group->setChecked(false);
        // The last family in the list depends on the fonts installed, so the test needs at least
        // one and remembers the name to compare.
        ASSERT_GT(a.font->count(), 0);
        a.font->setCurrentIndex(a.font->count() - 1);
        lastFont = a.font->currentFont().family();
        a.combo->setCurrentIndex(2);
        a.line->setText(QStringLiteral("hello"));
        a.plain->setPlainText(QStringLiteral("multi\nline"));
        a.spin->setValue(42);
        a.dspin->setValue(3.25);
        a.date->setDate(QDate(2024, 2, 29));
        a.time->setTime(QTime(13, 14, 15));
        a.tabs->setCurrentIndex(1);
        // QSplitter fits the requested 30 and 70 to the room it has, so the later comparison uses
        // the saved state and not these numbers.
        a.splitter->setSizes({30, 70});
        splitterState = a.splitter->saveState();
        a.slider->setValue(7);
        a.bar->setValue(7);
        helper.saveWidgets();
        EXPECT_EQ(helper.store()->group(), kGroup);
    }

    // The program ends and starts again: the values come from the file.
    const QString file = AppSettings::instance()->storePath;
    ASSERT_FALSE(file.isEmpty());
    AppSettings::destroyInstance();
    {
        // A separate reader checks the file itself, with full key names since no group is open
        // here. The progress bar was bound and set to 7, yet it must leave no key.
        QSettings onDisk(file, QSettings::IniFormat);
        EXPECT_TRUE(onDisk.contains(kGroup + QStringLiteral("/geometry")));
        EXPECT_EQ(onDisk.value(kGroup + QStringLiteral("/spin")).toInt(), 42);
        EXPECT_EQ(onDisk.value(kGroup + QStringLiteral("/slider")).toInt(), 7);
        EXPECT_FALSE(onDisk.contains(kGroup + QStringLiteral("/bar")));
    }

    Form b;
    SettingsHelper helper(AppSettings::instance()->store(), kGroup);
    helper.pairs = b.pairs(true);  // stored values win over defaults
    helper.restoreWidgets(&b.window);
    EXPECT_EQ(b.window.size(), QSize(500, 400));
    EXPECT_EQ(itemsOf(b.folder->comboBox()), (QStringList{"/pictures/in", "/pictures/out"}));
    // Only the first two entries are compared, so the template combo may list more after its
    // history.
    EXPECT_EQ(itemsOf(b.templ->comboBox()).mid(0, 2), (QStringList{"{Filename}_small", "#_{Width}"}));
    EXPECT_EQ(b.color->currentColor(), QColor(10, 20, 30));
    EXPECT_TRUE(b.tool->isChecked());
    EXPECT_TRUE(b.radioB->isChecked());
    EXPECT_FALSE(b.radioA->isChecked());
    EXPECT_TRUE(b.lone->isChecked());
    EXPECT_TRUE(b.check->isChecked());
    EXPECT_FALSE(b.group->isChecked());
    EXPECT_EQ(b.font->currentFont().family(), lastFont);
    EXPECT_EQ(b.combo->currentIndex(), 2);
    EXPECT_EQ(b.line->text(), QStringLiteral("hello"));
    EXPECT_EQ(b.plain->toPlainText(), QStringLiteral("multi\nline"));
    EXPECT_EQ(b.spin->value(), 42);
    EXPECT_DOUBLE_EQ(b.dspin->value(), 3.25);
    EXPECT_EQ(b.date->date(), QDate(2024, 2, 29));
    EXPECT_EQ(b.time->time(), QTime(13, 14, 15));
    EXPECT_EQ(b.tabs->currentIndex(), 1);
    EXPECT_EQ(b.splitter->saveState(), splitterState);
    EXPECT_EQ(b.slider->value(), 7);
    // A new progress bar supplies the expected value, which shows that neither the 7 set on form a
    // nor the listed default 9 arrived.
    EXPECT_EQ(b.bar->value(), QProgressBar().value());
}

// Restores from an empty group twice: first without defaults, where the bound kinds checked fall
// back to zero, unchecked or empty, then with them. Each pass ends with a save whose keys are read
// back from the store.
TEST_F(SettingsBinding, MissingKeysGiveTheDefaults) {
    QSettings* store = AppSettings::instance()->store();
    for (bool withDefaults : {false, true}) {
        // The pass before saved its values here. Its helper is already gone and has closed the
        // group, so the name is resolved from the top of the store.
        store->remove(kGroup);
        Form f;
        // Differs from the default date in pairs, 2000-01-01, so an applied default would show.
        f.date->setDate(QDate(2010, 5, 6));
        f.time->setTime(QTime(7, 8, 9));
        f.font->setCurrentIndex(0);
        const QString font = f.font->currentFont().family();
        SettingsHelper helper(store, kGroup);
        helper.pairs = f.pairs(withDefaults);
        helper.restoreWidgets();
        EXPECT_EQ(helper.geometryWidget, nullptr);
        // Kinds whose default is ignored, and the unlisted progress bar, keep their values.
        EXPECT_EQ(f.date->date(), QDate(2010, 5, 6));
        EXPECT_EQ(f.time->time(), QTime(7, 8, 9));
        EXPECT_EQ(f.font->currentFont().family(), font);
        EXPECT_EQ(f.tabs->currentIndex(), 0);
        EXPECT_EQ(f.bar->value(), QProgressBar().value());
        EXPECT_EQ(f.slider->value(), withDefaults ? 9 : 0);
        if (withDefaults) {
            EXPECT_EQ(itemsOf(f.folder->comboBox()), QStringList{"/start"});
            EXPECT_EQ(itemsOf(f.templ->comboBox()).value(0), QStringLiteral("{Filename}"));
            EXPECT_EQ(f.color->currentColor(), QColor(0x10, 0x20, 0x30));
            EXPECT_TRUE(f.tool->isChecked());
            EXPECT_TRUE(f.radioB->isChecked());
            EXPECT_TRUE(f.check->isChecked());
            EXPECT_EQ(f.combo->currentIndex(), 1);
            EXPECT_EQ(f.line->text(), QStringLiteral("typed"));
            EXPECT_EQ(f.plain->toPlainText(), QStringLiteral("two\nlines"));
            EXPECT_EQ(f.spin->value(), 5);
            EXPECT_DOUBLE_EQ(f.dspin->value(), 2.5);
        } else {
            EXPECT_EQ(f.folder->comboBox()->count(), 0);
            EXPECT_FALSE(f.color->currentColor().isValid());
            EXPECT_FALSE(f.tool->isChecked());
            EXPECT_TRUE(f.radioA->isChecked());  // false puts the widget, not its partner, on
            EXPECT_FALSE(f.check->isChecked());
            EXPECT_FALSE(f.group->isChecked());
            EXPECT_EQ(f.combo->currentIndex(), 0);
            EXPECT_EQ(f.spin->value(), 0);
        }
        helper.saveWidgets();
        // Without a window no geometry travels; unlisted kinds are not stored.
        EXPECT_FALSE(store->contains(QStringLiteral("geometry")));
        EXPECT_FALSE(store->contains(QStringLiteral("bar")));
        EXPECT_EQ(store->value(QStringLiteral("slider")).toInt(), withDefaults ? 9 : 0);
        EXPECT_TRUE(store->contains(QStringLiteral("check")));
        EXPECT_EQ(store->value(QStringLiteral("check")).toBool(), withDefaults);
        // Follows radioB: the default true switched the partner on and is stored as true, while
        // the pass without defaults has radioA on and stores false.
        EXPECT_EQ(store->value(QStringLiteral("pair")).toBool(), withDefaults);
    }
}

// SettingsPair is a QObject, which Qt does not copy by itself, so its copy constructor has to
// carry the fields over. The parent is left out: the copy belongs to whoever made it, not to the
// owner of the source.
TEST_F(SettingsBinding, CopiedPairsAreParentlessWithTheSameFields) {
    QCheckBox box;
    QObject owner;
    SettingsPair pair(&box, "key", 3);
    pair.setParent(&owner);
    const SettingsPair copy(pair);
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_EQ(copy.widget, &box);
    EXPECT_EQ(copy.key, QByteArray("key"));
    EXPECT_EQ(copy.defaultValue, QVariant(3));
    pair.setParent(nullptr);
}

}  // namespace
