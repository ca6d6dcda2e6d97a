// The first-run wizard: what OK writes for each theme, and that Cancel
// writes nothing.
#include <QComboBox>
#include <QSettings>

#include "app/core/settings/appsettings.h"
#include "app/ui/mainwindow/dlgstartupwizard.h"
#include "app/ui/settings/languagecombobox.h"
#include "app/ui/settings/theme.h"
#include "gui_fixture.h"

namespace {

// Runs the start-up wizard without a user and then reads the settings store to see what it wrote.
// SetUp removes the keys under test; runWizard queues an answer that fills in the dialog, opens
// it, and saves the choices if the dialog was accepted. The store belongs to the AppSettings
// singleton, so what one run writes is still there for the next unless it is removed first.
class WizardTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        for (const char* key : {"Start/checkFreq", "Start/language", "Start/style", "Viewer/backColor",
                                "Appearance/borderColor", "Appearance/useShadow"})
            store()->remove(QLatin1String(key));
    }
    void TearDown() override {
        // Back to style 0 before the base class tears down, so a theme applied during a test does
        // not carry over into the next one.
        applyStyle(0, nullptr);
        GuiTest::TearDown();
    }
    static QSettings* store() { return AppSettings::instance()->store(); }
    // Runs the wizard, choosing theme row and update row, then OK or Cancel.
    static void runWizard(int themeRow, int updateRow, bool ok) {
        DlgStartupWizard wizard;
        // Runs while the dialog is open. The preselected update row is checked before it is
        // changed below, otherwise the check would see updateRow.
        modal::queueAnswer([=](const ModalQuestion& q) {
            EXPECT_EQ(q.caption, QStringLiteral("Startup Wizard"));
            EXPECT_EQ(q.dialog->findChild<QComboBox*>(QStringLiteral("cbUpdate"))->currentIndex(), 1);
            auto* config = q.dialog->findChild<QComboBox*>(QStringLiteral("cbConfig"));
            EXPECT_EQ(config->findText(QStringLiteral("Current user (Windows registry)")), -1);
            EXPECT_GE(q.dialog->findChild<LanguageComboBox*>(QStringLiteral("cbLanguage"))->findData(QStringLiteral("en")), 0);
            q.dialog->findChild<QComboBox*>(QStringLiteral("cbTheme"))->setCurrentIndex(themeRow);
            q.dialog->findChild<QComboBox*>(QStringLiteral("cbUpdate"))->setCurrentIndex(updateRow);
            return QVariant(int(ok ? QDialog::Accepted : QDialog::Rejected));
        });
        // run() must report a cancelled dialog as false; that is what keeps saveChoices from being
        // called in the Cancel test.
        if (wizard.run()) wizard.saveChoices(*AppSettings::instance());
    }
};

TEST_F(WizardTest, OkWritesTheChoicesAndDarkThemesTheirColours) {
    const struct {
        int row;
        int style;
        const char* back;
        const char* border;
    } cases[] = {{1, -1, nullptr, nullptr}, {2, -2, "55 55 55", "38 38 38"}, {3, -3, "0 0 0", "25 25 25"}};
    for (const auto& c : cases) {
        // Clears the keys again, so that colours stored for row 2 cannot satisfy the checks for
        // row 3.
        SetUp();
        runWizard(c.row, 3, true);
        EXPECT_EQ(store()->value(QStringLiteral("Start/style")).toInt(), c.style);
        EXPECT_EQ(store()->value(QStringLiteral("Start/checkFreq")).toInt(), 3);
        EXPECT_TRUE(store()->contains(QStringLiteral("Start/language")));
        // Row 1 has a null colour: QLatin1String makes that empty text, which equals what a
        // missing key reads as.
        EXPECT_EQ(store()->value(QStringLiteral("Viewer/backColor")).toString(), QLatin1String(c.back)) << c.row;
        EXPECT_EQ(store()->value(QStringLiteral("Appearance/borderColor")).toString(), QLatin1String(c.border)) << c.row;
        EXPECT_EQ(store()->contains(QStringLiteral("Appearance/useShadow")), c.back != nullptr);
    }
}

TEST_F(WizardTest, CancelWritesNothing) {
    // Row 2 would store colours on OK, so a missing backColor here does say something.
    runWizard(2, 0, false);
    EXPECT_FALSE(store()->contains(QStringLiteral("Start/style")));
    EXPECT_FALSE(store()->contains(QStringLiteral("Start/checkFreq")));
    EXPECT_FALSE(store()->contains(QStringLiteral("Viewer/backColor")));
}

}  // namespace
