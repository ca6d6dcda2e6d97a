// The German translation file, compiled with lrelease here (the build leaves it
// out while it is incomplete): each text is looked up in its own context, and a
// text it lacks stays English.
#include <QCheckBox>
#include <QComboBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTranslator>

#include "app/core/settings/knownformats.h"
#include "app/ui/settings/readsettings.h"
#include "app/ui/settings/writesettings.h"
#include "gui_fixture.h"
#include "tab_labels.h"

namespace {

using Translation = GuiTest;

TEST_F(Translation, PanelsUseTheirContextsAndFallBackToEnglish) {
    QString lrelease = QStandardPaths::findExecutable(QStringLiteral("lrelease"), {"/usr/lib/qt5/bin"});
    if (lrelease.isEmpty()) GTEST_SKIP() << "lrelease (qttools5-dev-tools) missing";
    QTemporaryDir dir;
    const QString qm = dir.filePath(QStringLiteral("tarvel_de.qm"));
    ASSERT_EQ(QProcess::execute(lrelease, {QStringLiteral("-silent"),
                                           QStringLiteral(BRIMSEL_SOURCE_DIR "/resources/language/tarvel_de.ts"),
                                           QStringLiteral("-qm"), qm}),
              0);
    QTranslator german;
    ASSERT_TRUE(german.load(qm));
    QCoreApplication::installTranslator(&german);

    ReadSettingsWidget read;
    read.buildTabs(true);
    EXPECT_EQ(child<QCheckBox>(&read, "cbIgnoreErrors")->text(), QStringLiteral("Lesefehler ignorieren"));
    EXPECT_TRUE(tabLabels(&read).contains(QStringLiteral("Kamera-RAW")));
    EXPECT_EQ(child<QCheckBox>(&read, "cbAutoBright")->text(), QStringLiteral("Automatic brightness"));  // not translated

    WriteSettingsWidget tiff;
    tiff.buildTabs(knownFormatIndex(KnownTiff), false);
    EXPECT_EQ(child<QComboBox>(&tiff, "cbTiffComp2")->itemText(0), QStringLiteral("Keine"));  // the shared word
    EXPECT_EQ(child<QCheckBox>(&tiff, "cbOneStrip")->text(), QStringLiteral("Nur ein Streifen"));
    WriteSettingsWidget png;
    png.buildTabs(knownFormatIndex(KnownPng), false);
    EXPECT_EQ(child<QComboBox>(&png, "cbPngFilter")->itemText(0), QStringLiteral("Keiner"));  // the form's own
    EXPECT_EQ(child<QComboBox>(&png, "cbPngFilter")->itemText(1), QStringLiteral("Sub"));
    QCoreApplication::removeTranslator(&german);
}

}  // namespace
