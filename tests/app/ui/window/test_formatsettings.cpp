// The format settings panel with the real read and write panels: a change
// reaches the options the next batch uses and survives a restart.
#include <QComboBox>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/core/settings/formatoptions.h"
#include "app/ui/window/settingsformat.h"
#include "gui_fixture.h"
#include "tests/support/format_place.h"
#include "tests/support/settings_rows.h"

namespace {

using FormatPanels = GuiTest;

TEST_F(FormatPanels, ChangesReachTheBatchOptionsAndSurviveARestart) {
    DlgSettingsFormat panel(appFormatPlace());
    panel.loadSettings();
    auto set = [&](const char* name, int value) {
        if (auto* spin = panel.findChild<QSpinBox*>(QLatin1String(name))) return spin->setValue(value);
        QComboBox* combo = child<QComboBox>(&panel, name);
        if (combo) combo->setCurrentIndex(value);
    };
    set("sbJpegQuality", 37);
    set("cbJpegSampling", 2);
    set("cbPngFilter", 4);
    set("cbTiffComp2", 2);
    set("sbWidth", 777);
    set("cbRAWConvert", 1);
    set("cbDCT", 1);
    panel.saveSettings();

    auto expectChanges = [](const FormatOptions& o) {
        EXPECT_EQ(o.write.JPEGQuality, 37);
        EXPECT_EQ(o.write.JPEGSubSampling, 2);
        EXPECT_EQ(o.write.PNGFilter, 4);
        EXPECT_EQ(o.write.TIFFCompress, 2);
        EXPECT_EQ(o.read.RAWWidth, 777);
        EXPECT_EQ(o.read.RAWFlag, 1);
        EXPECT_EQ(o.read.JPEGDCT, 1);
    };
    const FormatOptions& used = defaultFormatOptions();
    expectChanges(used);

    // The save-all step writes the pair; the next start reads it back.
    QTemporaryDir dir;
    {
        QSettings store(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        used.read.save(QStringLiteral("Load"), store);
        used.write.save(QStringLiteral("Save"), store);
    }
    QSettings store(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    FormatOptions next;
    next.read.load(QStringLiteral("Load"), store);
    next.write.load(QStringLiteral("Save"), store);
    expectChanges(next);

    // Shown again, the panel holds what was stored.
    DlgSettingsFormat again(appFormatPlace());
    defaultFormatOptions() = next;
    again.loadSettings();
    EXPECT_EQ(child<QSpinBox>(&again, "sbJpegQuality")->value(), 37);
    EXPECT_EQ(child<QSpinBox>(&again, "sbWidth")->value(), 777);
}

// Every key of groups "Load" and "Save" reads back what was written, in its
// own type (a float, an unsigned size, a switch).
TEST(FormatOptionRows, EveryKeyReadsBackWhatWasWritten) {
    expectRowsRoundTrip<WriteOptions>(writeOptionRows(), QStringLiteral("Save"), [](QSettings& s, WriteOptions& o) {
        o.load(QStringLiteral("Save"), s);
    });
    // Thumbnail sharpening and gamma start off in every session.
    expectRowsRoundTrip<ReadOptions>(
        readOptionRows(), QStringLiteral("Load"), [](QSettings& s, ReadOptions& o) { o.load(QStringLiteral("Load"), s); },
        {QStringLiteral("useSharpen"), QStringLiteral("useGamma")});
}

}  // namespace
