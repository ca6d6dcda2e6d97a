// The read panels: the tabs on offer, fields shown and stored, the headerless
// raw rules, and the stored options reaching the library's load records.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTabWidget>

#include "app/core/settings/formatoptions.h"
#include "app/core/io/loadrequest.h"
#include "app/ui/settings/readpanels.h"
#include "app/ui/settings/readsettings.h"
#include "gui_fixture.h"
#include "tab_labels.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"

namespace {

// Drives the read settings widget through its named controls and checks what lands in ReadOptions.
// SetUp builds the tabs first, since the controls exist only after that. The tests then follow one
// loop: show() pushes a record into the widget, control() finds a box by its object name to
// inspect or change it, and stored() reads the widget back into a new record. The last test goes
// one step further and turns the stored record into load requests, checking the parameters the
// readers receive.
class ReadPanels : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        widget.buildTabs(true);
    }
    template <class T>
    T* control(const char* name) {
        return child<T>(&widget, name);
    }
    void show(const ReadOptions& read) {
        FormatOptions pair;
        pair.read = read;
        widget.setOptions(pair);
    }
    // Reads into a freshly built record, so a field that no control writes comes back as its
    // default and not as the value shown before. A test value therefore proves something only when
    // it differs from that default.
    ReadOptions stored() {
        FormatOptions pair;
        widget.getOptions(pair);
        return pair.read;
    }
    ReadSettingsWidget widget;
};

TEST_F(ReadPanels, TabsFollowTheRegistry) {
    EXPECT_EQ(tabLabels(&widget),
              registeredTabs({{"JPEG", nullptr}, {"Camera RAW", nullptr}, {"FITS", "fits"}, {"HDRI", nullptr},
                              {"OpenEXR", nullptr}, {"PCD", "pcd"}, {"PS/PDF", "pdf"}, {"PSD", nullptr},
                              {"RAW", nullptr}}));
    auto* tabs = widget.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    // Pictures of the panels to look at, kept in the build folder.
    const QString grabs = QStringLiteral(BRIMSEL_BINARY_DIR "/tests/app/settings/panels");
    QDir().mkpath(grabs);
    widget.resize(460, 300);
    show(ReadOptions());
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // A tab text such as "PS/PDF" holds a slash, which would name a subfolder that does not
        // exist, so that picture becomes read_PS_PDF.png.
        widget.grab().save(grabs + QStringLiteral("/read_%1.png").arg(tabs->tabText(i).replace('/', '_')));
    }
    EXPECT_TRUE(tabs->tabBar()->usesScrollButtons());
}

TEST_F(ReadPanels, FieldsShowAndStoreBack) {
    ReadOptions o;
    o.PCDBase = 2;
    o.FITSMode = 5;
    o.HDRGamma = 2.2f;
    o.EXRGamma = 1.8f;
    o.JPEGDCT = 2;
    o.PSDFixAlpha = true;
    o.RAWFlag = 2;
    o.RAWViewingFlag = 1;
    o.RAWCameraBalance = true;
    o.RAWsRGB = false;
    o.PDFDpi = 2;  // below the spin box's minimum
    o.PDFPageSize = 6;
    o.PDFCIE = true;
    o.noReadError = false;
    show(o);
    if (formatExists("pcd")) {
        EXPECT_EQ(control<QComboBox>("cbSize")->currentText(), QStringLiteral("Base (768x512)"));
    }
    if (formatExists("pdf")) {
        EXPECT_EQ(control<QComboBox>("cbPageSize")->currentText(), QStringLiteral("A4"));
        EXPECT_EQ(control<QComboBox>("cbPageSize")->itemText(10), QStringLiteral("Ledger"));
        // The 2 set above is raised to the spin box's minimum of 5, and the stored record further
        // down carries the 5 as well.
        EXPECT_EQ(control<QSpinBox>("sbRes")->value(), 5);
    }
    EXPECT_EQ(control<QComboBox>("cbRAWConvert")->currentText(), QStringLiteral("Full size"));
    // The HDRI panel is picked out by its class, and its spin box by type alone, without an object
    // name.
    for (DlgReadSettingsPanel* panel : widget.panels()) {
        if (dynamic_cast<DlgReadHDRI*>(panel)) {
            EXPECT_EQ(panel->findChild<QDoubleSpinBox*>()->text(), QStringLiteral("2.20"));
        }
    }

    const ReadOptions back = stored();
    // Comparing floats exactly works here: the box rounds 2.2f to two decimals, 2.20, and
    // narrowing that double gives the same float again.
    EXPECT_EQ(back.HDRGamma, 2.2f);
    EXPECT_EQ(back.EXRGamma, 1.8f);
    EXPECT_EQ(back.JPEGDCT, 2);
    EXPECT_TRUE(back.PSDFixAlpha);
    EXPECT_EQ(back.RAWFlag, 2);
    EXPECT_EQ(back.RAWViewingFlag, 1);
    EXPECT_TRUE(back.RAWCameraBalance);
    EXPECT_FALSE(back.RAWsRGB);
    EXPECT_FALSE(back.noReadError);
    if (formatExists("fits")) {
        EXPECT_EQ(back.FITSMode, 5);
    }
    if (formatExists("pdf")) {
        EXPECT_EQ(back.PDFDpi, 5);
        EXPECT_EQ(back.PDFPageSize, 6);
        EXPECT_TRUE(back.PDFCIE);
    }
    // The flag came back false above; showing true as well makes sure that neither result is just
    // a default.
    o.noReadError = true;
    show(o);
    EXPECT_TRUE(stored().noReadError);
}

// Each row gives a stored depth and type, the lists they should produce and what is stored back. A
// depth without an entry falls back to 8 bits, as the 12 does, and a type the depth does not offer
// falls back to the first item: type 0 at 16 bits shows Greyscale and is stored as 10.
TEST_F(ReadPanels, HeaderlessRawTypesFollowTheDepth) {
    struct Case {
        int bpp, type;
        const char* bitsShown;
        QStringList types;
        const char* typeShown;
        bool interleaved, byteOrder;
        int storedBpp, storedType;
    } cases[] = {
        {12, 0, "8", {"Greyscale"}, "Greyscale", false, false, 8, 10},
        {32, 6, "32", {"Greyscale", "RGBA", "ABGR", "ARGB", "CMYK"}, "CMYK", true, false, 32, 6},
        {16, 0, "16", {"Greyscale", "5:6:5", "5:5:5"}, "Greyscale", false, true, 16, 10},
        {48, 1, "48", {"RGB", "BGR", "CMY"}, "BGR", true, true, 48, 1},
        {24, 5, "24", {"RGB", "BGR", "CMY"}, "CMY", true, false, 24, 5},
    };
    // In the 48-bit row, type 1 selects BGR out of RGB, BGR and CMY, and both interleaving and
    // byte order are open. The 24-bit row lists the same types but has the byte order greyed out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        ReadOptions o;
        o.RAWBpp = c.bpp;
        o.channelType = c.type;
        o.channelOrder = 1;
        o.byteOrder = 1;
        o.RAWWidth = 640;
        o.RAWHeight = 1;  // below the minimum
        o.RAWOffset = 12;
        show(o);
        auto* types = control<QComboBox>("cbType");
        QStringList listed;
        for (int i = 0; i < types->count(); ++i) listed << types->itemText(i);
        EXPECT_EQ(control<QComboBox>("cbBits")->currentText(), QLatin1String(c.bitsShown));
        EXPECT_EQ(listed, c.types);
        EXPECT_EQ(types->currentText(), QLatin1String(c.typeShown));
        EXPECT_EQ(control<QWidget>("cbInterleaved")->isEnabled(), c.interleaved);
        EXPECT_EQ(control<QWidget>("cbByte")->isEnabled(), c.byteOrder);
        EXPECT_EQ(control<QWidget>("lByte")->isEnabled(), c.byteOrder);
        const ReadOptions back = stored();
        EXPECT_EQ(back.RAWBpp, c.storedBpp);
        EXPECT_EQ(back.channelType, c.storedType);
        // Greyed-out controls keep their value: in the 12-bit row both boxes are disabled, and the
        // two orders still come back as 1.
        EXPECT_EQ(back.channelOrder, 1);
        EXPECT_EQ(back.byteOrder, 1);
        EXPECT_EQ(back.RAWWidth, 640);
        EXPECT_EQ(back.RAWHeight, 2);
        EXPECT_EQ(back.RAWOffset, 12);
    }
    // Picking a greyscale 32-bit type offers the byte order instead of interleaving.
    auto* bits = control<QComboBox>("cbBits");
    bits->setCurrentIndex(3);
    control<QComboBox>("cbType")->setCurrentIndex(1);
    EXPECT_TRUE(control<QWidget>("cbInterleaved")->isEnabled());
    control<QComboBox>("cbType")->setCurrentIndex(0);
    EXPECT_FALSE(control<QWidget>("cbInterleaved")->isEnabled());
    EXPECT_TRUE(control<QWidget>("cbByte")->isEnabled());
}

// What the user sets in the camera raw, PDF and headerless raw panels is what
// the next load hands the readers.
TEST_F(ReadPanels, PanelChoicesReachTheLoadParameters) {
    show(ReadOptions());
    control<QComboBox>("cbRAWConvert")->setCurrentIndex(0);
    control<QComboBox>("cbRAWView")->setCurrentIndex(2);
    control<QCheckBox>("cbWhiteBal")->setChecked(false);
    control<QCheckBox>("cbCameraBal")->setChecked(true);
    control<QCheckBox>("cbColorMatrix")->setChecked(false);
    if (formatExists("pdf")) {
        control<QSpinBox>("sbRes")->setValue(150);
        control<QComboBox>("cbPageSize")->setCurrentIndex(6);
    }
    // The depth has to be set before the type, because the type list depends on it: item 1 is BGR
    // at 48 bits but 5:6:5 at 16 bits.
    control<QComboBox>("cbBits")->setCurrentIndex(4);
    control<QComboBox>("cbType")->setCurrentIndex(1);
    control<QSpinBox>("sbWidth")->setValue(320);
    control<QSpinBox>("sbHeight")->setValue(200);
    control<QSpinBox>("sbOffset")->setValue(64);
    control<QCheckBox>("cbInterleaved")->setChecked(false);
    control<QComboBox>("cbByte")->setCurrentIndex(1);
    widget.getOptions(defaultFormatOptions());
    const ReadOptions& read = defaultFormatOptions().read;

    // Both camera raw requests start from the same record and path. Only the two trailing flags
    // differ, and they decide whether the convert choice or the view choice applies.
    LoadRequest convert(read);
    read.toLoadRequest(QStringLiteral("/d/shot.nef"), &convert, -1, false, false);
    EXPECT_NE(convert.params.embeddedPreview, 0);  // "Convert" is the embedded preview
    EXPECT_EQ(convert.params.rawAutoBalance, 0);
    EXPECT_EQ(convert.params.rawCameraBalance, 1);
    EXPECT_EQ(convert.params.rawColorMatrix, 0);
    LoadRequest view(read);
    read.toLoadRequest(QStringLiteral("/d/shot.nef"), &view, -1, true, true);
    EXPECT_NE(view.params.rawFullSize, 0);  // "View" is full size
    EXPECT_EQ(view.params.embeddedPreview, 0);

    LoadRequest raw(read);
    read.toLoadRequest(QStringLiteral("/d/frame.raw"), &raw, -1, false, false);
    EXPECT_EQ(raw.params.rawBitsPerPixel, 48);
    EXPECT_EQ(raw.params.rawChannelType, 1);
    EXPECT_EQ(raw.params.rawWidth, 320);
    EXPECT_EQ(raw.params.rawHeight, 200);
    EXPECT_EQ(raw.params.rawHeaderSize, 64);
    EXPECT_EQ(raw.params.rawPlanes, 1);
    EXPECT_EQ(raw.params.rawByteOrder, 0);  // "MSBF": the first byte of a sample is kept
    if (formatExists("pdf")) {
        EXPECT_EQ(raw.params.vectorDpi, 150);
        // The width sits in the upper 16 bits and the height in the lower: 595 * 65536 + 842 =
        // 38994762. The path here ends in .raw, so the PDF values are filled in whatever the
        // extension.
        EXPECT_EQ(raw.params.pageSize, (595 << 16) | 842);  // A4 in points
    }
}

}  // namespace
