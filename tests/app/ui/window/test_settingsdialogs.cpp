/*
 * Drives the settings dialogs for file formats as a user would, through widgets looked up by
 * object name, with a small PNG panel registered as the editor of one option. A modal dialog
 * blocks its caller, so a test first queues a lambda; when the dialog is asked for, the lambda
 * works it and returns the result. Outcomes are checked in the stored list of favourite formats,
 * in the process-wide options or in a record the test passes in. Tests that need the PNG panel
 * register it before a dialog is built.
 */
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"
#include "app/ui/settings/writepanel.h"
#include "app/ui/settings/writesettings.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/settingsformat.h"
#include "app/ui/window/writesettingsdialog.h"
#include "gui_fixture.h"
#include "tests/support/format_place.h"

namespace {

// A stand-in PNG panel editing one field, so the hosts can be driven.
class TestPngPanel : public DlgWriteSettingsPanel {
public:
    // The object name is what the tests look the spin box up by, through whatever dialog hosts the
    // panel.
    TestPngPanel() : DlgWriteSettingsPanel(KnownPng) {
        auto* layout = new QVBoxLayout(this);
        level = new QSpinBox(this);
        level->setObjectName(QStringLiteral("sbLevel"));
        layout->addWidget(level);
    }
    // Carries the one option into the spin box; getOptions carries it back. A new QSpinBox ranges
    // from 0 to 99, so the values used here, 2 to 9, pass unclamped.
    void setOptions(const WriteOptions& o) override { level->setValue(o.PNGCompressionLevel); }
    void getOptions(WriteOptions& o) override { o.PNGCompressionLevel = level->value(); }
    QSpinBox* level;
};

void registerTestPanel() {
    registerWritePanel(KnownPng, [](bool) -> DlgWriteSettingsPanel* { return new TestPngPanel; });
}

QStringList favourites() {
    return AppSettings::instance()->store()->value(QStringLiteral("General/formats")).toStringList();
}

class FormatSettings : public GuiTest {};

// Ticks come from the stored list, here png alone, and the rows must match sortFormatList one by
// one. Then the three buttons are clicked in turn on the same panel, with a save after each.
TEST_F(FormatSettings, PanelListsWritableFormatsAndStoresTheTickedOnes) {
    AppSettings::instance()->store()->setValue(QStringLiteral("General/formats"), QStringList{"png"});
    DlgSettingsFormat panel(appFormatPlace());
    panel.loadSettings();
    QTreeWidget* tree = child<QTreeWidget>(&panel, "treeWidget");
    const auto write = sortFormatList(QStringList(), true);
    ASSERT_EQ(tree->topLevelItemCount(), int(write.size()));
    QStringList ticked;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        EXPECT_EQ(item->text(0), QString::fromLatin1(write[size_t(i)].description));
        EXPECT_EQ(item->text(1), QString::fromLatin1(write[size_t(i)].defaultExtension));
        if (item->checkState(0) == Qt::Checked) ticked << item->data(0, Qt::UserRole).toString();
    }
    EXPECT_EQ(ticked, QStringList{"png"});
    // The panel is not shown, so isVisible would be false for any child; isVisibleTo asks whether
    // this one was hidden itself.
    EXPECT_FALSE(child<QWidget>(&panel, "cbShowSettings")->isVisibleTo(&panel));

    struct Case {
        const char* button;
        // Selecting all formats is expected to store an empty list, the same as clearing all; only
        // a partial choice is written out by name.
        QStringList stored;
    } cases[] = {{"pbSelect", {}}, {"pbClear", {}}, {"pbMost", {}}};
    // The most-used set, in item order, as far as this build writes them.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QString name = tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
        if (QStringList{"jpeg", "tiff", "png", "jpegxl", "jp2", "heic", "webp"}.contains(name))
            cases[2].stored << name;
    }
    for (const Case& c : cases) {
        QTest::mouseClick(child<QPushButton>(&panel, c.button), Qt::LeftButton);
        panel.saveSettings();
        EXPECT_EQ(favourites(), c.stored) << c.button;
    }
    // The output combo then offers the favourites only.
    EXPECT_EQ(formatList(true, false, favourites()).size(), cases[2].stored.size());
}

// Escape and the Close button must both save. The check box is set to the value of escape, so each
// pass leaves a different setting behind: true after Escape, false after Close.
TEST_F(FormatSettings, DialogSavesHoweverItIsLeft) {
    AppSettings::instance()->showMostUsedFormat = true;
    for (bool escape : {true, false}) {
        modal::queueAnswer([escape](const ModalQuestion& q) {
            q.dialog->show();
            auto* panel = q.dialog->findChild<DlgSettingsFormat*>();
            EXPECT_NE(panel, nullptr);
            // Clearing first makes the ticks independent of what was loaded; the most-used set
            // then has png but not bmp.
            QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pbClear")), Qt::LeftButton);
            QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pbMost")), Qt::LeftButton);
            panel->findChild<QCheckBox*>(QStringLiteral("cbMostUsed"))->setChecked(escape);
            if (escape)
                QTest::keyClick(q.dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(q.dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close),
                                  Qt::LeftButton);
            return QVariant(q.dialog->result());
        });
        // With the key removed, png in the list afterwards can only come from this pass.
        AppSettings::instance()->store()->remove(QStringLiteral("General/formats"));
        showFormatSettingsDialog(nullptr, appFormatPlace());
        EXPECT_TRUE(favourites().contains(QStringLiteral("png"))) << "escape " << escape;
        EXPECT_FALSE(favourites().contains(QStringLiteral("bmp")));
        EXPECT_EQ(AppSettings::instance()->showMostUsedFormat, escape);
    }
}

// Loads 3 from the process-wide options into the registered panel and saves 8 back. The panel must
// be registered first, as the spin box is looked up inside the dialog built next.
TEST_F(FormatSettings, WriteTabEditsTheProcessWideOptions) {
    registerTestPanel();
    defaultFormatOptions().write.PNGCompressionLevel = 3;
    DlgSettingsFormat panel(appFormatPlace());
    panel.loadSettings();
    auto* level = panel.findChild<QSpinBox*>(QStringLiteral("sbLevel"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value(), 3);
    level->setValue(8);
    panel.saveSettings();
    EXPECT_EQ(defaultFormatOptions().write.PNGCompressionLevel, 8);
    EXPECT_TRUE(panel.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->tabBar()->usesScrollButtons());
}

class WriteSettingsDialog : public GuiTest {};

// The four cases share one record, so their order matters. It starts at 2; the first OK types 5,
// Cancel and Escape type 9 and leave 5, and the last OK opens with 5 and stores 6.
TEST_F(WriteSettingsDialog, OkStoresCancelAndEscapeKeepTheRecord) {
    registerTestPanel();
    const int png = formatIndexByName("png");
    WriteOptions options;
    options.PNGCompressionLevel = 2;
    enum Act { Ok, Cancel, Escape };
    struct Case {
        Act act;
        bool result;
        int stored;
        int shown;  // what the dialog shows on opening
    } cases[] = {{Ok, true, 5, 2}, {Cancel, false, 5, 5}, {Escape, false, 5, 5}, {Ok, true, 6, 5}};
    int value = 5;
    for (const Case& c : cases) {
        // A value no case expects, so a dialog that was never opened fails the comparison.
        int shown = -1;
        QString title;
        modal::queueAnswer([&](const ModalQuestion& q) {
            title = q.caption;
            q.dialog->show();
            auto* level = q.dialog->findChild<QSpinBox*>(QStringLiteral("sbLevel"));
            shown = level->value();
            level->setValue(c.act == Ok ? value++ : 9);
            auto* box = q.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (c.act == Escape)
                QTest::keyClick(q.dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(box->button(c.act == Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
            return QVariant(q.dialog->result());
        });
        EXPECT_EQ(DlgWriteSettings::run(png, &options, nullptr), c.result);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(options.PNGCompressionLevel, c.stored);
        EXPECT_EQ(title, QStringLiteral("Write settings"));
    }
}

// run answers true when there is nothing to edit: an index of -1, a format without panel, or a
// null record. No answer is queued, as no dialog may open.
TEST_F(WriteSettingsDialog, FormatsWithoutPanelOpenNothing) {
    WriteOptions options;
    for (int index : {-1, formatIndexByName("psd"), formatIndexByName("ico")})
        EXPECT_TRUE(DlgWriteSettings::run(index, &options, nullptr)) << index;
    EXPECT_TRUE(DlgWriteSettings::run(formatIndexByName("png"), nullptr, nullptr));
}

// A new button is disabled, and setFormatName enables it for png and jpeg but not for psd. An
// index of -1, however, leaves it enabled.
TEST_F(WriteSettingsDialog, ButtonFollowsTheFormatAndOpensItsRecord) {
    registerTestPanel();
    MyWriteFormatSettingsButton button;
    EXPECT_FALSE(button.isEnabled());
    struct Case {
        const char* name;
        bool enabled;
    } cases[] = {{"png", true}, {"psd", false}, {"jpeg", true}};
    for (const Case& c : cases) {
        button.setFormatName(QString::fromLatin1(c.name));
        EXPECT_EQ(button.isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(button.formatIndex, formatIndexByName(c.name));
    }
    button.setFormatIndex(-1);
    EXPECT_TRUE(button.isEnabled());

    button.show();
    button.setFormatName(QStringLiteral("png"));
    QTest::mouseClick(&button, Qt::LeftButton);  // no record: nothing opens
    WriteOptions options;
    button.options = &options;
    modal::queueAnswer([](const ModalQuestion& q) {
        // Nothing clicks OK here: the queued Accepted alone makes the value 4 go into the record.
        q.dialog->findChild<QSpinBox*>(QStringLiteral("sbLevel"))->setValue(4);
        return QVariant(int(QDialog::Accepted));
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(options.PNGCompressionLevel, 4);
}

}  // namespace
