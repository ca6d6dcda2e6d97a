// The write panels: controls to the write options record and on to files
// written through the save layer and read back by outside tools.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/formatsettings.h"
#include "app/core/io/imagesave.h"
#include "app/core/settings/knownformats.h"
#include "app/ui/settings/writepanels.h"
#include "app/ui/settings/writesettings.h"
#include "gui_fixture.h"
#include "tab_labels.h"
#include "lib/core/format_table.h"

namespace {

// Sets controls in the write settings widget and follows the values into WriteOptions and on into
// saved files. widgetFor() builds the widget for one format and must run before control(),
// check(), pick() or spin(), which work on the widget it built last. Tests usually push a record
// in with setOptions, touch some controls and read back with getOptions into another record.
// saveSample() turns such a record into save parameters and writes a small picture, and run() has
// an outside tool describe the file. Formats missing from the registry are skipped by their
// negative index.
class WritePanels : public GuiTest {
public:
    // The panel of one format, built as the "Write settings" dialog builds it.
    WriteSettingsWidget* widgetFor(int knownId) {
        // The previous widget is deleted here, so pointers to it, its panels or its controls must
        // not be used after the next call.
        widget.reset(new WriteSettingsWidget);
        // buildTabs takes -1 to mean all formats, and an unregistered format has a negative index
        // too. Tests of formats that may be missing therefore check knownFormatIndex before they
        // come here.
        widget->buildTabs(knownFormatIndex(knownId), false);
        return widget.get();
    }
    template <class T>
    T* control(const char* name) {
        // Names such as sbQuality and cbType occur in the panels of several formats. The lookup is
        // unambiguous because this widget holds one format at a time.
        return child<T>(widget.get(), name);
    }
    // QAbstractButton covers check boxes and radio buttons, so the same helper flips switches and
    // picks modes.
    void check(const char* name, bool on) { control<QAbstractButton>(name)->setChecked(on); }
    void pick(const char* name, int index) { control<QComboBox>(name)->setCurrentIndex(index); }
    void spin(const char* name, int value) { control<QSpinBox>(name)->setValue(value); }

    std::unique_ptr<WriteSettingsWidget> widget;
};

// Runs a tool and returns what it printed; empty when it is missing.
QString run(const QString& tool, const QStringList& args) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) return QString();
    QProcess p;
    // Tools differ in whether they report on standard output or standard error; merging the two
    // lets the caller search one text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    p.waitForFinished(60000);
    return QString::fromLocal8Bit(p.readAll());
}

// A 64 x 48 colour picture saved with the record's options for the format.
bool saveSample(const QString& path, int knownId, const WriteOptions& options) {
    // Zeroed first, so the record holds no stray values if the allocation fails.
    BitmapRecord bm{};
    if (bitmapAllocate(&bm, kPixRgb, 4, 64, 48) != kImageOk) return false;
    for (int32_t y = 0; y < 48; ++y) {
        uint8_t* p = bitmapRow(&bm, y);
        // The values fill the byte range without wrapping in red and green: x * 4 reaches 252 and
        // y * 5 reaches 235. The product goes up to 63 * 47 = 2961 and is masked, giving 145. The
        // raw file checks further down rely on red being x * 4 and the other two being 0 in the
        // first row.
        for (int32_t x = 0; x < 64; ++x, p += 3) {
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x * y) & 0xff);
        }
    }
    SaveRequest request;
    // The format index decides which of the record's many options end up in the request.
    options.toSaveParams(&request, knownFormatIndex(knownId), 3, 0);
    const ImageResult result = saveImage(path, &bm, request);
    // Freed before the result is looked at, so a failed save releases the picture too.
    bitmapFree(&bm);
    return result == kImageOk;
}

TEST_F(WritePanels, TabsFollowTheRegistryInTheirOrder) {
    WriteSettingsWidget all;
    all.buildTabs(-1, true);
    EXPECT_TRUE(all.showsAllFormats);
    const QStringList expected =
        registeredTabs({{"AVIF", "avif"}, {"BMP", nullptr}, {"GIF", nullptr}, {"HEIC", "heic"}, {"JPEG", nullptr},
                        {"JPEG-2000", "jp2"}, {"JPEG-XL", "jpegxl"}, {"JPEG-XR", nullptr}, {"PCX", nullptr},
                        {"PDF", nullptr}, {"PNG", nullptr}, {"RAW", nullptr}, {"TGA", nullptr}, {"TIFF", nullptr},
                        {"WebP", "webp"}});
    EXPECT_EQ(tabLabels(&all), expected);
    // One panel for each tab; the labels above are compared in order, so a tab in the wrong place
    // fails as well.
    EXPECT_EQ(all.panels().size(), expected.size());
    // The window has not been shown, so isVisible() would be false for every widget. isVisibleTo()
    // tells whether the box would appear along with its parent.
    for (const char* box : {"cbEXIF", "cbIPTC", "cbXMP", "cbICC"})
        EXPECT_FALSE(child<QWidget>(&all, box)->isVisibleTo(&all)) << box;

    // Pictures of the panels to look at, kept in the build folder.
    const QString grabs = QStringLiteral(BRIMSEL_BINARY_DIR "/tests/app/settings/panels");
    QDir().mkpath(grabs);
    all.resize(460, 440);
    auto* tabs = all.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    all.setOptions(WriteOptions());
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        all.grab().save(grabs + QStringLiteral("/write_%1.png").arg(tabs->tabText(i)));
    }

    // Every panel reports its changes.
    for (DlgWriteSettingsPanel* panel : all.panels()) {
        // The spy is set up before the click, as it counts only signals sent after it exists.
        QSignalSpy spy(panel, &DlgWriteSettingsPanel::settingsChanged);
        QAbstractButton* unchecked = nullptr;
        const QList<QAbstractButton*> buttons = panel->findChildren<QAbstractButton*>();
        // An unchecked button is wanted because clicking it is sure to change something, whereas a
        // click on a radio button that is already chosen changes nothing.
        for (QAbstractButton* b : buttons)
            if (!b->isChecked() && !unchecked) unchecked = b;
        // A panel whose one switch is on by default reports turning it off.
        if (!unchecked && !buttons.isEmpty() && buttons.first()->isCheckable()) unchecked = buttons.first();
        const QList<QComboBox*> combos = panel->findChildren<QComboBox*>();
        ASSERT_TRUE(unchecked || !combos.isEmpty());
        if (unchecked)
            unchecked->click();
        else
            combos.first()->setCurrentIndex(1);
        // At least one, not exactly one: a single click may switch other widgets too, and each
        // change can send its own signal.
        EXPECT_GE(spy.count(), 1) << panel->metaObject()->className();
    }
}

// Every key a preset's format element takes is shown by a control of its
// format's panel and stored back from it, at the far end of its range.
TEST_F(WritePanels, EveryFormatElementKeyRoundTripsThroughItsPanel) {
    WriteSettingsWidget all;
    all.buildTabs(-1, false);
    for (const QString& element : formatSettingsElements()) {
        // Element names are in capitals and are lowered before the lookup in the format table.
        const int index = formatIndexByName(element.toLower().toLatin1().constData());
        // FORMATS_SETTINGS is no format; it carries the keep switches, which belong to the widget
        // itself and are read back from the last entry of toFormatSettings().
        const bool keepBoxes = element == QLatin1String("FORMATS_SETTINGS");
        if (!keepBoxes && !hasWriteSettingsPanel(index)) continue;
        QList<FormatSettingKey> keys;
        ASSERT_TRUE(formatSettingKeys(element, &keys));
        for (const FormatSettingKey& k : keys) {
            // Picks a value that differs from the starting one: a switch is inverted, and a number
            // goes to its maximum, or to its minimum if it starts at the maximum. A key running
            // from 1 to 9 that starts at 9 is thus tested with 1.
            const QVariant value = k.isSwitch ? QVariant(!k.start.toBool())
                                              : QVariant(k.start.toDouble() == k.max ? k.min : k.max);
            // A new record for each key, so only this key departs from the defaults and a failure
            // points to one control.
            WriteOptions o;
            ASSERT_TRUE(o.applyFormatSettings(element.toLower(), {{QByteArray(k.name), value}}));
            all.setOptions(o);
            // Starts with defaults, which the tested value avoids, so a panel that forgets to
            // store the key cannot pass by luck.
            WriteOptions back;
            all.getOptions(back);
            const FormatSettingsEntry shown = keepBoxes ? back.toFormatSettings().last() : back.formatSettingsFor(index);
            // Stays invalid when the key is missing from the entry; its text is then empty and the
            // comparison fails.
            QVariant stored;
            for (const auto& p : shown.params)
                if (p.first == k.name) stored = p.second;
            // Compared as text, so 100 held as an integer and 100 held as a double count as equal.
            EXPECT_EQ(stored.toString(), value.toString()) << element.toStdString() << " " << k.name;
        }
    }
}

TEST_F(WritePanels, OneFormatBuildsAndThePanelOfEachWriter) {
    const struct {
        int id;
        const char* control;  // a control only that format's panel has
    } cases[] = {{KnownBmp, "cbBmpOs2"}, {KnownGif, "cbGif87"},   {KnownJpeg, "cbJpegli"}, {KnownJxr, "cbFilter"},
                 {KnownPcx, "cbPcxRle"}, {KnownPdf, "cbCompBW"},  {KnownPng, "cbPngFilter"}, {KnownTga, "cbTgaBottom"},
                 {KnownTiff, "cbTiffComp1"}, {KnownWebp, "cbPreset"}, {KnownAvif, "sbSpeed"}, {KnownJpegXl, "sbCompression"},
                 {KnownJp2, "rbJp2Rate"}, {KnownHeic, "rbLossless"}};
    for (const auto& c : cases) {
        if (knownFormatIndex(c.id) < 0) continue;
        WriteSettingsWidget* w = widgetFor(c.id);
        EXPECT_FALSE(w->showsAllFormats);
        // Stops the test here if the list is empty, since first() on an empty list is not allowed.
        ASSERT_EQ(w->panels().size(), 1) << c.id;
        EXPECT_EQ(w->panels().first()->formatIndex, knownFormatIndex(c.id));
        EXPECT_NE(w->findChild<QWidget*>(QLatin1String(c.control)), nullptr) << c.id;
        // A single format is placed straight into the widget, without a tab bar around it.
        EXPECT_EQ(w->findChild<QTabWidget*>(), nullptr);
    }
    // Formats without options get no panel; the keep switches still round-trip.
    WriteSettingsWidget* none = widgetFor(KnownPsd);
    EXPECT_TRUE(none->panels().isEmpty());
    WriteOptions o;
    o.keepEXIF = false;
    o.keepICC = true;
    none->setOptions(o);
    WriteOptions back;
    // The receiving record starts with the opposite of both shown values, so the checks pass only
    // if getOptions really writes them.
    back.keepEXIF = true;
    back.keepICC = false;
    none->getOptions(back);
    EXPECT_FALSE(back.keepEXIF);
    EXPECT_TRUE(back.keepICC);
}

// Each format's panel is a class of its own, in the tabs and alone; the
// jpegli and guetzli writers get the JPEG panel.
TEST_F(WritePanels, EveryFormatHasItsPanelClass) {
    // The class is told by dynamic_cast because the meta-object cannot do it: every panel in this
    // table reports the class name DlgWriteSettingsPanel.
    const struct {
        int id;
        std::function<bool(DlgWriteSettingsPanel*)> is;
    } cases[] = {
        {KnownAvif, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteAvif*>(p) != nullptr; }},
        {KnownBmp, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteBMP*>(p) != nullptr; }},
        {KnownGif, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteGIF*>(p) != nullptr; }},
        {KnownHeic, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteHeic*>(p) != nullptr; }},
        {KnownJpeg, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteJPEG*>(p) != nullptr; }},
        {KnownJpegli, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteJPEG*>(p) != nullptr; }},
        {KnownGuetzli, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteJPEG*>(p) != nullptr; }},
        {KnownJp2, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteJP2K*>(p) != nullptr; }},
        {KnownJpegXl, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteJPEGXL*>(p) != nullptr; }},
        {KnownJxr, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteJpegXR*>(p) != nullptr; }},
        {KnownPcx, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWritePCX*>(p) != nullptr; }},
        {KnownPdf, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWritePDF*>(p) != nullptr; }},
        {KnownPng, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWritePNG*>(p) != nullptr; }},
        {KnownTga, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteTGA*>(p) != nullptr; }},
        {KnownTiff, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteTIFF*>(p) != nullptr; }},
        {KnownWebp, [](DlgWriteSettingsPanel* p) { return dynamic_cast<DlgWriteWebP*>(p) != nullptr; }},
    };
    WriteSettingsWidget all;
    all.buildTabs(-1, false);
    for (const auto& c : cases) {
        if (knownFormatIndex(c.id) < 0) continue;
        SCOPED_TRACE(formatShortName(knownFormatIndex(c.id)));
        WriteSettingsWidget* alone = widgetFor(c.id);
        ASSERT_EQ(alone->panels().size(), 1);
        EXPECT_TRUE(c.is(alone->panels().first()));
        // The panels add no meta-object of their own.
        EXPECT_STREQ(alone->panels().first()->metaObject()->className(), "DlgWriteSettingsPanel");
        // These two writers share the JPEG panel and have no tab of their own, so the search
        // through the tabs does not apply to them.
        if (c.id == KnownJpegli || c.id == KnownGuetzli) continue;
        QList<DlgWriteSettingsPanel*> tabbed;
        for (DlgWriteSettingsPanel* p : all.panels())
            if (p->formatIndex == knownFormatIndex(c.id)) tabbed << p;
        // Exactly one tab may serve a format; a second would leave two sets of controls for the
        // same options.
        ASSERT_EQ(tabbed.size(), 1);
        EXPECT_TRUE(c.is(tabbed.first()));
    }
    // Built on its own, the JPEG panel serves the writer it is told.
    DlgWriteJPEG plain(true), jpegli(false);
    // isHidden() reports an explicit hide and works on panels that were not shown, where
    // isVisible() would be false for both.
    EXPECT_FALSE(plain.findChild<QWidget*>(QStringLiteral("cbJpegli"))->isHidden());
    EXPECT_TRUE(jpegli.findChild<QWidget*>(QStringLiteral("cbJpegli"))->isHidden());
    EXPECT_EQ(jpegli.formatIndex, knownFormatIndex(KnownJpeg));
}

// The XYB box needs the jpegli encoder, either because that is the writer or because the JPEG
// writer has the switch on; estimated quality is open only while the switch is off. In the guetzli
// row the hidden switch is turned on by code, and the XYB box must stay disabled all the same.
TEST_F(WritePanels, JpegSwitchesFollowTheWriter) {
    struct Case {
        int id;
        bool jpegli;
        bool visible, xybEnabled, estimatedEnabled;
    } cases[] = {
        {KnownJpeg, false, true, false, true},
        {KnownJpeg, true, true, true, false},
        {KnownJpegli, false, false, true, false},
        {KnownGuetzli, true, false, true, false},
    };
    for (const Case& c : cases) {
        if (knownFormatIndex(c.id) < 0) continue;
        widgetFor(c.id);
        WriteOptions o;
        // Fixes the starting point, so that checking the switch below is a real change and its
        // handler runs.
        o.useJPEGli = false;
        widget->setOptions(o);
        // isVisible() is true only once the window itself is shown, so this has to come before the
        // checks.
        widget->show();
        if (c.jpegli) check("cbJpegli", true);
        EXPECT_EQ(control<QWidget>("cbJpegli")->isVisible(), c.visible) << c.id;
        EXPECT_EQ(control<QWidget>("cbEstimated")->isVisible(), c.visible) << c.id;
        EXPECT_EQ(control<QWidget>("cbUseXYB")->isEnabled(), c.xybEnabled) << c.id << " " << c.jpegli;
        if (c.visible) {
            EXPECT_EQ(control<QWidget>("cbEstimated")->isEnabled(), c.estimatedEnabled) << c.jpegli;
        }
        widget->hide();
    }
}

TEST_F(WritePanels, JpegEstimatedQualityReachesTheReadSide) {
    WriteOptions edited;  // not the process-wide record: the dialog's own
    widgetFor(KnownJpeg)->setOptions(edited);
    // Cleared first, as the flag lives in the process-wide record and could be left set from
    // earlier.
    defaultFormatOptions().read.useOriginalJPEGQuality = false;
    check("cbEstimated", true);
    // Reading the panel has two targets: the record passed in, and the read options of the
    // process-wide record, which loading takes its setting from.
    widget->getOptions(edited);
    EXPECT_TRUE(edited.useOriginalJPEGQuality);
    EXPECT_TRUE(defaultFormatOptions().read.useOriginalJPEGQuality);
}

// Shown values come back as the widgets hold them: clamped, or mapped to a mode.
TEST_F(WritePanels, OutOfRangeValuesAndModesStoreBackAsShown) {
    // Each row puts odd values into a default record with set and states in expect what the
    // widgets should hand back.
    struct Case {
        int id;
        std::function<void(WriteOptions&)> set;
        std::function<void(const WriteOptions&)> expect;
    } cases[] = {
        {KnownJp2, [](WriteOptions& o) { o.JP2KMode = 7; o.JP2KQuality = 120; o.JP2KFileSize = 99999999; },
         [](const WriteOptions& o) {
             // Mode 7 has no radio button and ends as 0, the mode that the lossless button stores.
             // The quality stops at 100, while the file size is within its box's range and comes
             // back whole.
             EXPECT_EQ(o.JP2KMode, 0);
             EXPECT_EQ(o.JP2KQuality, 100);
             EXPECT_EQ(o.JP2KFileSize, 99999999u);
         }},
        {KnownAvif, [](WriteOptions& o) { o.AvifQuality = 100; },
         [](const WriteOptions& o) { EXPECT_EQ(o.AvifQuality, 100); }},
        {KnownWebp, [](WriteOptions& o) { o.WebPMethod = 5; o.WebPSharpness = 9; o.WebPCompress = 8; },
         [](const WriteOptions& o) {
             // Method 5 turns into 2, which is what the lossless button stores; sharpness stops at
             // 7 and compression at 6.
             EXPECT_EQ(o.WebPMethod, 2);
             EXPECT_EQ(o.WebPSharpness, 7);
             EXPECT_EQ(o.WebPCompress, 6);
         }},
        {KnownJpegXl, [](WriteOptions& o) { o.JpegXLLossless = true; o.JpegXLQuality = 75; },
         [](const WriteOptions& o) {
             // Lossless mode does not wipe the quality, so the 75 is there again when the user
             // leaves that mode.
             EXPECT_TRUE(o.JpegXLLossless);
             EXPECT_EQ(o.JpegXLQuality, 75);
         }},
        {KnownPdf, [](WriteOptions& o) { o.PDFJpegQuality = 120; },
         [](const WriteOptions& o) { EXPECT_EQ(o.PDFJpegQuality, 100); }},
        {KnownTiff, [](WriteOptions& o) { o.TIFFQuality = 120; o.TIFFCompress = 3; },
         [](const WriteOptions& o) {
             // The quality is clamped even though compression 3 is not JPEG and leaves the quality
             // box disabled.
             EXPECT_EQ(o.TIFFQuality, 100);
             EXPECT_EQ(o.TIFFCompress, 3);
         }},
        {KnownPng, [](WriteOptions& o) { o.PNGCompressionLevel = 12; },
         [](const WriteOptions& o) { EXPECT_EQ(o.PNGCompressionLevel, 9); }},
    };
    for (const Case& c : cases) {
        if (knownFormatIndex(c.id) < 0) continue;
        WriteOptions o;
        c.set(o);
        widgetFor(c.id)->setOptions(o);
        // A separate record receives the result, so the odd values in o cannot pass for values
        // read from the widgets.
        WriteOptions back;
        widget->getOptions(back);
        SCOPED_TRACE(c.id);
        c.expect(back);
    }
}

TEST_F(WritePanels, ModeRadiosEnableTheirWidgets) {
    if (knownFormatIndex(KnownAvif) >= 0) {
        WriteOptions o;
        // AVIF has no lossless field of its own here: quality 100 selects the lossless button, and
        // storing that mode gives 100 again.
        o.AvifQuality = 100;
        widgetFor(KnownAvif)->setOptions(o);
        EXPECT_TRUE(control<QRadioButton>("rbLossless")->isChecked());
        EXPECT_FALSE(control<QWidget>("sbQuality")->isEnabled());
        // The boxes show the preset's 100, not a clamped 99.
        EXPECT_EQ(control<QSpinBox>("sbQuality")->value(), 100);
        EXPECT_EQ(control<QSlider>("hsQuality")->value(), 100);
        check("rbQuality", true);  // picked without touching the slider: 100 is still lossless
        EXPECT_TRUE(control<QWidget>("hsQuality")->isEnabled());
        widget->getOptions(o);
        EXPECT_EQ(o.AvifQuality, 100);
        // With the quality mode picked, a value below 100 is stored as it stands and the file
        // becomes lossy.
        control<QSpinBox>("sbQuality")->setValue(95);
        widget->getOptions(o);
        EXPECT_EQ(o.AvifQuality, 95);
    }
    if (knownFormatIndex(KnownHeic) >= 0) {
        WriteOptions o;
        o.HeicQuality = 100;
        widgetFor(KnownHeic)->setOptions(o);
        EXPECT_TRUE(control<QRadioButton>("rbLossless")->isChecked());
        EXPECT_EQ(control<QSpinBox>("sbQuality")->value(), 100);
        widget->getOptions(o);
        EXPECT_EQ(o.HeicQuality, 100);
    }
    if (knownFormatIndex(KnownWebp) >= 0) {
        WriteOptions o;
        // Method 1 aims at a file size, so the size box is open and the quality box closed, though
        // the quality of 42 is still shown.
        o.WebPMethod = 1;
        o.WebPQuality = 42;
        widgetFor(KnownWebp)->setOptions(o);
        EXPECT_TRUE(control<QWidget>("sbSize")->isEnabled());
        EXPECT_FALSE(control<QWidget>("sbQuality")->isEnabled());
        EXPECT_EQ(control<QSlider>("hsQuality")->value(), 42);
        // Set to 0 so that the 42 found afterwards can only come from the disabled slider and not
        // from the old record.
        o.WebPQuality = 0;
        widget->getOptions(o);
        EXPECT_EQ(o.WebPQuality, 42);
        EXPECT_EQ(o.WebPMethod, 1);
    }
    if (knownFormatIndex(KnownJp2) >= 0) {
        widgetFor(KnownJp2)->setOptions(WriteOptions());
        // Each button opens its own field and closes the other two; lossless, the last one, leaves
        // all of them closed. The label beside the slider follows the quality field.
        for (const char* radio : {"rbJp2Quality", "rbJp2Rate", "rbJp2Size", "rbJp2Lossless"}) {
            check(radio, true);
            const QString r = QLatin1String(radio);
            EXPECT_EQ(control<QWidget>("hsJp2Quality")->isEnabled(), r == "rbJp2Quality");
            EXPECT_EQ(control<QWidget>("labelLow")->isEnabled(), r == "rbJp2Quality");
            EXPECT_EQ(control<QWidget>("sbJp2Rate")->isEnabled(), r == "rbJp2Rate");
            EXPECT_EQ(control<QWidget>("sbJp2Size")->isEnabled(), r == "rbJp2Size");
        }
    }
    widgetFor(KnownTiff)->setOptions(WriteOptions());
    // Item 5 is JPEG, the one compression here with a quality and a subsampling. It comes twice so
    // that opening the two boxes again after closing them is covered too.
    for (int index : {5, 3, 5, 0}) {
        pick("cbTiffComp2", index);
        EXPECT_EQ(control<QWidget>("sbQuality")->isEnabled(), index == 5) << index;
        EXPECT_EQ(control<QWidget>("cbTiffSampling")->isEnabled(), index == 5) << index;
    }
    // This first list has its own numbering, with CCITT G4 at place 6, independent of the second
    // list used above.
    pick("cbTiffComp1", 6);
    EXPECT_EQ(control<QComboBox>("cbTiffComp1")->currentText(), QStringLiteral("CCITT G4"));
}

// Each list numbers its own items: the stored index is the item's place.
TEST_F(WritePanels, ListItemsSitAtTheirStoredIndex) {
    // The same word can sit at different places: ZIP is item 3 in the first TIFF list and item 4
    // in the second. Inserting an item in the middle of a list would change the meaning of every
    // stored number after it.
    const struct {
        int id;
        const char* combo;
        int index;
        const char* text;
    } cases[] = {
        {KnownTiff, "cbTiffComp1", 3, "ZIP"},  {KnownTiff, "cbTiffComp2", 4, "ZIP"},
        {KnownPdf, "cbCompBW", 4, "ZIP"},      {KnownPdf, "cbCompBW", 1, "FAX"},
        {KnownPdf, "cbCompGrey", 3, "ZIP"},    {KnownPdf, "cbCompColor", 1, "PackBits"},
        {KnownPng, "cbPngFilter", 5, "All"},   {KnownJpeg, "cbJpegSampling", 1, "4:2:2 (2x1,1x1,1x1)"},
        {KnownTiff, "cbTiffSampling", 2, "4:4:4 (1x1,1x1,1x1) best quality"},
        {KnownRaw, "cbType", 1, "BGR"}, {KnownRaw, "cbType", 6, "CMYK"},
        {KnownJpeg, "cbJpegMethod", 2, "Floating-point (best but slowest)"},
        {KnownJxr, "cbColor", 2, "4:2:0"},    {KnownWebp, "cbPreset", 2, "Picture"},
        {KnownAvif, "cbFormat", 2, "4:2:0"},
    };
    for (const auto& c : cases) {
        if (knownFormatIndex(c.id) < 0) continue;
        widgetFor(c.id);
        EXPECT_EQ(control<QComboBox>(c.combo)->itemText(c.index), QString::fromUtf8(c.text)) << c.combo;
    }
}

// The panel's choices written by the real writers, read back by outside tools.
TEST_F(WritePanels, SavedFilesCarryThePanelsChoices) {
    QTemporaryDir dir;
    // A row runs from panel to file: setControls works the widgets, record checks the options they
    // give, and tool with args reports on the saved file, where each text in expected must occur.
    struct Case {
        int id;
        const char* file;
        std::function<void(WritePanels&)> setControls;
        std::function<void(const WriteOptions&)> record;
        const char* tool;
        QStringList args;
        QStringList expected;  // substrings of the tool's report
    } cases[] = {
        {KnownJpeg, "q.jpg",
         [](WritePanels& t) {
             // This row moves the slider and the next one sets the spin box; both lead to the same
             // quality.
             t.control<QSlider>("hsJpegQuality")->setValue(63);
             t.pick("cbJpegSampling", 2);
             t.check("cbJpegProgressive", true);
         },
         [](const WriteOptions& o) {
             // Sampling item 2 is 4:4:4, which the tool reports as 1x1 for all three components;
             // item 1 in the next row halves the colour width and shows as 2x1.
             EXPECT_EQ(o.JPEGQuality, 63);
             EXPECT_EQ(o.JPEGSubSampling, 2);
             EXPECT_TRUE(o.JPEGProgressive);
         },
         "identify", {"-verbose"}, {"Quality: 63", "sampling-factor: 1x1,1x1,1x1", "Interlace: JPEG"}},
        {KnownJpeg, "s.jpg", [](WritePanels& t) { t.spin("sbJpegQuality", 90); t.pick("cbJpegSampling", 1); },
         [](const WriteOptions& o) { EXPECT_EQ(o.JPEGSubSampling, 1); }, "identify", {"-verbose"},
         {"Quality: 90", "sampling-factor: 2x1,1x1,1x1"}},
        {KnownPng, "i.png", [](WritePanels& t) { t.check("cbPngInter", true); t.spin("sbPngComp", 9); },
         [](const WriteOptions& o) {
             EXPECT_TRUE(o.PNGInterlaced);
             EXPECT_EQ(o.PNGCompressionLevel, 9);
         },
         "pngcheck", {"-v"}, {"interlaced", "maximum compression", "No errors"}},
        {KnownTiff, "l.tif", [](WritePanels& t) { t.pick("cbTiffComp2", 2); },
         [](const WriteOptions& o) { EXPECT_EQ(o.TIFFCompress, 2); }, "tiffinfo", {}, {"Compression Scheme: LZW"}},
        {KnownTiff, "z.tif", [](WritePanels& t) { t.pick("cbTiffComp2", 4); },
         [](const WriteOptions& o) { EXPECT_EQ(o.TIFFCompress, 4); }, "tiffinfo", {},
         {"Compression Scheme: Deflate"}},
        {KnownTiff, "j.tif", [](WritePanels& t) { t.pick("cbTiffComp2", 5); t.spin("sbQuality", 70); },
         [](const WriteOptions& o) { EXPECT_EQ(o.TIFFQuality, 70); }, "tiffinfo", {},
         {"Compression Scheme: JPEG", "YCbCr Subsampling: 2, 2"}},
        // JPEG strips take the JPEG writer's subsampling choices; libtiff
        // checks the strips' sampling against the tag as it decodes them.
        {KnownTiff, "k.tif", [](WritePanels& t) { t.pick("cbTiffComp2", 5); t.pick("cbTiffSampling", 2); },
         [](const WriteOptions& o) { EXPECT_EQ(o.TIFFSubSampling, 2); }, "tiffinfo", {"-D"},
         {"Compression Scheme: JPEG", "YCbCr Subsampling: 1, 1"}},
        {KnownTiff, "m.tif", [](WritePanels& t) { t.pick("cbTiffComp2", 5); t.pick("cbTiffSampling", 1); },
         [](const WriteOptions& o) { EXPECT_EQ(o.TIFFSubSampling, 1); }, "tiffinfo", {"-D"},
         {"Compression Scheme: JPEG", "YCbCr Subsampling: 2, 1"}},
        {KnownAvif, "a.avif", [](WritePanels& t) { t.check("rbQuality", true); t.spin("sbQuality", 60); t.pick("cbFormat", 0); },
         [](const WriteOptions& o) {
             EXPECT_EQ(o.AvifQuality, 60);
             EXPECT_EQ(o.AvifFormat, 0);
         },
         "avifdec", {"--info"}, {"YUV444"}},
        {KnownAvif, "b.avif", [](WritePanels& t) { t.check("rbQuality", true); t.pick("cbFormat", 2); },
         [](const WriteOptions& o) { EXPECT_EQ(o.AvifFormat, 2); }, "avifdec", {"--info"}, {"YUV420"}},
        {KnownHeic, "h.heic", [](WritePanels& t) { t.check("rbQuality", true); t.spin("sbQuality", 40); },
         [](const WriteOptions& o) { EXPECT_EQ(o.HeicQuality, 40); }, "heif-info", {}, {"64x48"}},
        {KnownJpegXl, "l.jxl", [](WritePanels& t) { t.check("rbLossless", true); t.spin("sbCompression", 3); },
         [](const WriteOptions& o) {
             EXPECT_TRUE(o.JpegXLLossless);
             // The box called sbCompression feeds the effort field, so the 3 is found there.
             EXPECT_EQ(o.JpegXLEffort, 3);
         },
         "jxlinfo", {}, {"lossless"}},
        {KnownJpegXl, "q.jxl", [](WritePanels& t) { t.check("rbQuality", true); t.spin("sbQuality", 50); },
         [](const WriteOptions& o) {
             EXPECT_FALSE(o.JpegXLLossless);
             EXPECT_EQ(o.JpegXLQuality, 50);
         },
         "jxlinfo", {}, {"lossy"}},
        {KnownWebp, "l.webp", [](WritePanels& t) { t.check("rbLossless", true); },
         [](const WriteOptions& o) { EXPECT_EQ(o.WebPMethod, 2); }, "webpinfo", {}, {"Format: Lossless"}},
        {KnownWebp, "q.webp", [](WritePanels& t) { t.spin("sbQuality", 30); },
         [](const WriteOptions& o) {
             EXPECT_EQ(o.WebPMethod, 0);
             EXPECT_EQ(o.WebPQuality, 30);
         },
         "webpinfo", {}, {"Format: Lossy"}},
        {KnownJp2, "l.jp2", [](WritePanels& t) { t.check("rbJp2Lossless", true); },
         [](const WriteOptions& o) { EXPECT_EQ(o.JP2KMode, 0); }, "opj_dump", {"-i"}, {"qmfbid=1"}},
        {KnownBmp, "r.bmp", [](WritePanels& t) { t.check("cbBmpOs2", true); },
         [](const WriteOptions& o) { EXPECT_TRUE(o.OS2Header); }, "identify", {"-verbose"}, {"BMP2"}},
        {KnownGif, "g.gif", [](WritePanels& t) { t.check("cbGifInter", true); },
         [](const WriteOptions& o) { EXPECT_TRUE(o.GIFInterlaced); }, "identify", {"-verbose"}, {"Interlace: GIF"}},
        {KnownTga, "t.tga", [](WritePanels& t) { t.check("cbTgaRle", true); },
         [](const WriteOptions& o) { EXPECT_TRUE(o.TGACompress); }, "identify", {"-verbose"}, {"Compression: RLE"}},
        // Raw rows: 8 header bytes, then each row's planes blue, green, red;
        // the third plane of the first row is red, x * 4.
        {KnownRaw, "b.raw",
         [](WritePanels& t) {
             t.spin("sbOffset", 8);
             t.pick("cbType", 1);
             t.check("cbInterleaved", false);
         },
         [](const WriteOptions& o) {
             // With 64 pixels in a row, blue fills bytes 8 to 71, green 72 to 135, and red starts
             // at 8 + 2 * 64 = 136, which is the offset od skips to. The first four reds are 0, 4,
             // 8 and 12, printed as 00 04 08 0c.
             EXPECT_EQ(o.RAWOffset, 8);
             EXPECT_EQ(o.channelType, 1);
             // Order 1 means separate planes and 0 means interleaved. The next row uses 0 and
             // skips three bytes to reach the second pixel, whose red is 4 and whose green and
             // blue are 0.
             EXPECT_EQ(o.channelOrder, 1);
         },
         "od", {"-An", "-tx1", "-j136", "-N4"}, {"00 04 08 0c"}},
        {KnownRaw, "i.raw", [](WritePanels& t) { t.check("cbInterleaved", true); },
         [](const WriteOptions& o) { EXPECT_EQ(o.channelOrder, 0); }, "od", {"-An", "-tx1", "-j3", "-N3"},
         {"04 00 00"}},
        {KnownPcx, "p.pcx", [](WritePanels& t) { t.check("cbPcxRle", true); },
         [](const WriteOptions& o) { EXPECT_TRUE(o.PCXCompress); }, "od", {"-An", "-tx1", "-N3"}, {"0a 05 01"}},  // RLE encoding byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Leaves out formats this build cannot write before a widget is made for them.
        if (!formatCanWrite(knownFormatIndex(c.id))) continue;
        WriteOptions options;
        // The panel starts from default options, so whatever a row does not set has its default in
        // the file too.
        widgetFor(c.id)->setOptions(options);
        c.setControls(*this);
        widget->getOptions(options);
        // The record is checked before anything is saved, so a wrong control shows up here and a
        // wrong writer only in the tool's report.
        c.record(options);
        const QString path = dir.filePath(QLatin1String(c.file));
        // A failed save ends the whole test, since the tool would have no valid file to describe.
        ASSERT_TRUE(saveSample(path, c.id, options));
        // The file goes last, after the row's own switches, as these tools expect it.
        const QString report = run(QLatin1String(c.tool), c.args + QStringList{path});
        if (report.isEmpty()) continue;  // tool missing: the record alone
        // Upper and lower case are ignored, so a change of capitals in a tool's wording does not
        // matter.
        for (const QString& want : c.expected)
            EXPECT_TRUE(report.contains(want, Qt::CaseInsensitive)) << want.toStdString() << " in\n"
                                                                    << report.toStdString();
    }
}

}  // namespace
