#include "app/ui/settings/writepanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "app/core/formatoptions.h"
#include "app/core/knownformats.h"
#include "ui_dlgwriteavif.h"
#include "ui_dlgwritebmp.h"
#include "ui_dlgwritegif.h"
#include "ui_dlgwriteheic.h"
#include "ui_dlgwritejp2k.h"
#include "ui_dlgwritejpeg.h"
#include "ui_dlgwritejpegxl.h"
#include "ui_dlgwritejpegxr.h"
#include "ui_dlgwritepcx.h"
#include "ui_dlgwritepdf.h"
#include "ui_dlgwritepng.h"
#include "ui_dlgwritetga.h"
#include "ui_dlgwritetiff.h"
#include "ui_dlgwritewebp.h"

namespace {

// Every option control of the panel reports its change as settingsChanged().
void forwardChanges(DlgWriteSettingsPanel* panel) {
    for (QCheckBox* box : panel->findChildren<QCheckBox*>())
        QObject::connect(box, &QCheckBox::toggled, panel, &DlgWriteSettingsPanel::settingsChanged);
    for (QRadioButton* radio : panel->findChildren<QRadioButton*>())
        QObject::connect(radio, &QRadioButton::toggled, panel, &DlgWriteSettingsPanel::settingsChanged);
    for (QComboBox* combo : panel->findChildren<QComboBox*>())
        QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), panel,
                         &DlgWriteSettingsPanel::settingsChanged);
    for (QSpinBox* spin : panel->findChildren<QSpinBox*>())
        QObject::connect(spin, qOverload<int>(&QSpinBox::valueChanged), panel,
                         &DlgWriteSettingsPanel::settingsChanged);
}

// A quality slider and its spin box move together, so either can be read.
void linkSlider(QSlider* slider, QSpinBox* spin) {
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    QObject::connect(spin, qOverload<int>(&QSpinBox::valueChanged), slider, &QSlider::setValue);
}

// The radio button enables the widgets of its mode as it toggles.
void enableWith(QRadioButton* radio, std::initializer_list<QWidget*> widgets) {
    QObject::connect(radio, &QRadioButton::toggled, radio, [widgets = QList<QWidget*>(widgets)](bool on) {
        for (QWidget* w : widgets) w->setEnabled(on);
    });
}

QString writeWord(const char* text) { return QCoreApplication::translate("Write", text); }

template <class Panel>
DlgWriteSettingsPanel* make(bool) {
    return new Panel;
}

}  // namespace

void registerStandardWritePanels() {
    static bool done = false;
    if (done) return;
    done = true;
    const struct {
        int id;
        WritePanelFactory factory;
    } rows[] = {
        {KnownAvif, make<DlgWriteAvif>},
        {KnownBmp, make<DlgWriteBMP>},
        {KnownGif, make<DlgWriteGIF>},
        {KnownHeic, make<DlgWriteHeic>},
        {KnownJpeg, [](bool plainJpeg) -> DlgWriteSettingsPanel* { return new DlgWriteJPEG(plainJpeg); }},
        {KnownJp2, make<DlgWriteJP2K>},
        {KnownJpegXl, make<DlgWriteJPEGXL>},
        {KnownJxr, make<DlgWriteJpegXR>},
        {KnownPcx, make<DlgWritePCX>},
        {KnownPdf, make<DlgWritePDF>},
        {KnownPng, make<DlgWritePNG>},
        {KnownTga, make<DlgWriteTGA>},
        {KnownTiff, make<DlgWriteTIFF>},
        {KnownWebp, make<DlgWriteWebP>},
    };
    for (const auto& row : rows)
        if (!hasRegisteredWritePanel(row.id)) registerWritePanel(row.id, row.factory);
}

// ---- JPEG

DlgWriteJPEG::DlgWriteJPEG(bool plain, QWidget* parent)
    : DlgWriteSettingsPanel(KnownJpeg, parent), ui(new Ui::DlgWriteJPEGClass), plainJpeg(plain) {
    ui->setupUi(this);
    linkSlider(ui->hsJpegQuality, ui->sbJpegQuality);
    ui->cbJpegli->setVisible(plainJpeg);
    ui->cbEstimated->setVisible(plainJpeg);
    ui->cbUseXYB->setEnabled(!plainJpeg);
    ui->cbEstimated->setEnabled(true);
    // XYB needs jpegli; the estimated quality is the plain writer's.
    connect(ui->cbJpegli, &QCheckBox::toggled, this, [this](bool checked) {
        ui->cbUseXYB->setEnabled(!plainJpeg || checked);
        ui->cbEstimated->setEnabled(plainJpeg && !checked);
    });
    forwardChanges(this);
}

DlgWriteJPEG::~DlgWriteJPEG() = default;

void DlgWriteJPEG::setOptions(const WriteOptions& o) {
    ui->cbJpegli->setChecked(o.useJPEGli);
    ui->sbJpegQuality->setValue(o.JPEGQuality);
    ui->cbJpegProgressive->setChecked(o.JPEGProgressive);
    ui->cbJpegOptimize->setChecked(o.JPEGOptimizeHuffmanTable);
    ui->cbJpegMethod->setCurrentIndex(o.JPEGDCTMethod);
    ui->sbJpegFactor->setValue(o.JPEGSmoothFactor);
    ui->cbJpegSampling->setCurrentIndex(o.JPEGSubSampling);
    ui->cbRebuild->setChecked(o.JPEGRebuildThumb);
    ui->cbEstimated->setChecked(o.useOriginalJPEGQuality);
    ui->cbUseXYB->setChecked(o.useXYB);
}

void DlgWriteJPEG::getOptions(WriteOptions& o) {
    o.useJPEGli = ui->cbJpegli->isChecked();
    o.JPEGQuality = ui->sbJpegQuality->value();
    o.JPEGProgressive = ui->cbJpegProgressive->isChecked();
    o.JPEGOptimizeHuffmanTable = ui->cbJpegOptimize->isChecked();
    o.JPEGDCTMethod = ui->cbJpegMethod->currentIndex();
    o.JPEGSmoothFactor = ui->sbJpegFactor->value();
    o.JPEGSubSampling = ui->cbJpegSampling->currentIndex();
    o.JPEGRebuildThumb = ui->cbRebuild->isChecked();
    o.useOriginalJPEGQuality = ui->cbEstimated->isChecked();
    o.useXYB = ui->cbUseXYB->isChecked();
    // The loaders estimate the source quality only when the writer will use it.
    defaultFormatOptions().read.useOriginalJPEGQuality = o.useOriginalJPEGQuality;
}

// ---- JPEG XL

DlgWriteJPEGXL::DlgWriteJPEGXL(QWidget* parent)
    : DlgWriteSettingsPanel(KnownJpegXl, parent), ui(new Ui::DlgWriteJPEGXLClass) {
    ui->setupUi(this);
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->sbQuality, ui->hsQuality, ui->labelLow, ui->labelBest});
    forwardChanges(this);
}

DlgWriteJPEGXL::~DlgWriteJPEGXL() = default;

void DlgWriteJPEGXL::setOptions(const WriteOptions& o) {
    ui->rbLossless->setChecked(o.JpegXLLossless);
    ui->rbQuality->setChecked(!o.JpegXLLossless);
    ui->hsQuality->setValue(o.JpegXLQuality);
    ui->sbCompression->setValue(o.JpegXLEffort);
}

void DlgWriteJPEGXL::getOptions(WriteOptions& o) {
    o.JpegXLLossless = ui->rbLossless->isChecked();
    o.JpegXLQuality = ui->hsQuality->value();
    o.JpegXLEffort = ui->sbCompression->value();
}

// ---- JPEG XR

DlgWriteJpegXR::DlgWriteJpegXR(QWidget* parent) : DlgWriteSettingsPanel(KnownJxr, parent), ui(new Ui::DlgWriteJpegXR) {
    ui->setupUi(this);
    ui->cbColor->addItems({QStringLiteral("4:4:4"), QStringLiteral("4:2:2 "), QStringLiteral("4:2:0")});
    linkSlider(ui->hsQuality, ui->sbQuality);
    forwardChanges(this);
}

DlgWriteJpegXR::~DlgWriteJpegXR() = default;

void DlgWriteJpegXR::setOptions(const WriteOptions& o) {
    ui->sbQuality->setValue(o.JpegXRQuality);
    ui->cbColor->setCurrentIndex(o.JpegXRColorFormat);
    ui->cbFilter->setCurrentIndex(o.JpegXRFilter);
}

void DlgWriteJpegXR::getOptions(WriteOptions& o) {
    o.JpegXRQuality = ui->sbQuality->value();
    o.JpegXRColorFormat = ui->cbColor->currentIndex();
    o.JpegXRFilter = ui->cbFilter->currentIndex();
}

// ---- JPEG 2000

DlgWriteJP2K::DlgWriteJP2K(QWidget* parent) : DlgWriteSettingsPanel(KnownJp2, parent), ui(new Ui::DlgWriteJP2KClass) {
    ui->setupUi(this);
    linkSlider(ui->hsJp2Quality, ui->sbJp2Quality);
    for (QRadioButton* radio : {ui->rbJp2Lossless, ui->rbJp2Quality, ui->rbJp2Rate, ui->rbJp2Size})
        connect(radio, &QRadioButton::toggled, this, &DlgWriteJP2K::updateEnabled);
    enableWith(ui->rbJp2Quality, {ui->labelLow, ui->labelBest});
    forwardChanges(this);
}

DlgWriteJP2K::~DlgWriteJP2K() = default;

void DlgWriteJP2K::updateEnabled() {
    const bool quality = ui->rbJp2Quality->isChecked();
    ui->hsJp2Quality->setEnabled(quality);
    ui->sbJp2Quality->setEnabled(quality);
    ui->sbJp2Rate->setEnabled(ui->rbJp2Rate->isChecked());
    ui->sbJp2Size->setEnabled(ui->rbJp2Size->isChecked());
}

void DlgWriteJP2K::setOptions(const WriteOptions& o) {
    QRadioButton* mode = o.JP2KMode == 1 ? ui->rbJp2Quality
                         : o.JP2KMode == 2 ? ui->rbJp2Rate
                         : o.JP2KMode == 3 ? ui->rbJp2Size
                                           : ui->rbJp2Lossless;
    mode->setChecked(true);
    ui->sbJp2Quality->setValue(o.JP2KQuality);
    ui->sbJp2Rate->setValue(o.JP2KRatio);
    ui->sbJp2Size->setValue(int(qMin<uint32_t>(o.JP2KFileSize, uint32_t(ui->sbJp2Size->maximum()))));
}

void DlgWriteJP2K::getOptions(WriteOptions& o) {
    o.JP2KMode = ui->rbJp2Quality->isChecked() ? 1 : ui->rbJp2Rate->isChecked() ? 2 : ui->rbJp2Size->isChecked() ? 3 : 0;
    o.JP2KQuality = ui->sbJp2Quality->value();
    o.JP2KRatio = ui->sbJp2Rate->value();
    o.JP2KFileSize = uint32_t(ui->sbJp2Size->value());
}

// ---- WebP

DlgWriteWebP::DlgWriteWebP(QWidget* parent) : DlgWriteSettingsPanel(KnownWebp, parent), ui(new Ui::DlgWriteWebPClass) {
    ui->setupUi(this);
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
    enableWith(ui->rbSize, {ui->sbSize});
    forwardChanges(this);
}

DlgWriteWebP::~DlgWriteWebP() = default;

void DlgWriteWebP::setOptions(const WriteOptions& o) {
    ui->sbQuality->setValue(o.WebPQuality);
    ui->sbSize->setValue(int(qMin<uint32_t>(o.WebPFileSize, uint32_t(ui->sbSize->maximum()))));
    (o.WebPMethod == 0 ? ui->rbQuality : o.WebPMethod == 1 ? ui->rbSize : ui->rbLossless)->setChecked(true);
    ui->sbCompress->setValue(o.WebPCompress);
    ui->sbStrength->setValue(o.WebPStrength);
    ui->sbSharpness->setValue(o.WebPSharpness);
    ui->cbPreset->setCurrentIndex(o.WebPPreset);
    ui->cbUseSharpYuv->setChecked(o.WebPSharpYuv);
}

void DlgWriteWebP::getOptions(WriteOptions& o) {
    o.WebPQuality = ui->sbQuality->value();
    o.WebPFileSize = uint32_t(ui->sbSize->value());
    o.WebPMethod = ui->rbQuality->isChecked() ? 0 : ui->rbSize->isChecked() ? 1 : 2;
    o.WebPCompress = ui->sbCompress->value();
    o.WebPStrength = ui->sbStrength->value();
    o.WebPSharpness = ui->sbSharpness->value();
    o.WebPPreset = ui->cbPreset->currentIndex();
    o.WebPSharpYuv = ui->cbUseSharpYuv->isChecked();
}

// ---- AVIF and HEIC: one integer, 100 lossless, else the lossy quality.

namespace {

template <class Form>
void setupQualityPanel(DlgWriteSettingsPanel* panel, Form* ui) {
    ui->setupUi(panel);
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
}

template <class Form>
void showQuality(Form* ui, int quality) {
    (quality == 100 ? ui->rbLossless : ui->rbQuality)->setChecked(true);
    ui->sbQuality->setValue(quality);
}

template <class Form>
int32_t storedQuality(Form* ui) {
    return ui->rbLossless->isChecked() ? 100 : ui->sbQuality->value();
}

}  // namespace

DlgWriteAvif::DlgWriteAvif(QWidget* parent) : DlgWriteSettingsPanel(KnownAvif, parent), ui(new Ui::DlgWriteAvif) {
    setupQualityPanel(this, ui.get());
    forwardChanges(this);
}

DlgWriteAvif::~DlgWriteAvif() = default;

void DlgWriteAvif::setOptions(const WriteOptions& o) {
    showQuality(ui.get(), o.AvifQuality);
    ui->cbFormat->setCurrentIndex(o.AvifFormat);
    ui->sbSpeed->setValue(o.AvifSpeed);
}

void DlgWriteAvif::getOptions(WriteOptions& o) {
    o.AvifQuality = storedQuality(ui.get());
    o.AvifFormat = ui->cbFormat->currentIndex();
    o.AvifSpeed = ui->sbSpeed->value();
}

DlgWriteHeic::DlgWriteHeic(QWidget* parent) : DlgWriteSettingsPanel(KnownHeic, parent), ui(new Ui::DlgWriteHeic) {
    setupQualityPanel(this, ui.get());
    forwardChanges(this);
}

DlgWriteHeic::~DlgWriteHeic() = default;

void DlgWriteHeic::setOptions(const WriteOptions& o) { showQuality(ui.get(), o.HeicQuality); }

void DlgWriteHeic::getOptions(WriteOptions& o) { o.HeicQuality = storedQuality(ui.get()); }

// ---- PNG

DlgWritePNG::DlgWritePNG(QWidget* parent) : DlgWriteSettingsPanel(KnownPng, parent), ui(new Ui::DlgWritePNGClass) {
    ui->setupUi(this);
    forwardChanges(this);
}

DlgWritePNG::~DlgWritePNG() = default;

void DlgWritePNG::setOptions(const WriteOptions& o) {
    ui->cbPngInter->setChecked(o.PNGInterlaced);
    ui->sbPngComp->setValue(o.PNGCompressionLevel);
    ui->cbPngFilter->setCurrentIndex(o.PNGFilter);
}

void DlgWritePNG::getOptions(WriteOptions& o) {
    o.PNGInterlaced = ui->cbPngInter->isChecked();
    o.PNGCompressionLevel = ui->sbPngComp->value();
    o.PNGFilter = ui->cbPngFilter->currentIndex();
}

// ---- TIFF: each list has its own numbering; the quality is JPEG's only.

DlgWriteTIFF::DlgWriteTIFF(QWidget* parent) : DlgWriteSettingsPanel(KnownTiff, parent), ui(new Ui::DlgWriteTIFFClass) {
    ui->setupUi(this);
    ui->cbTiffComp1->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                               QStringLiteral("CCITT G3"), QStringLiteral("CCITT G3-2D"), QStringLiteral("CCITT G4")});
    ui->cbTiffComp2->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"),
                               QStringLiteral("LZW + Predictor"), QStringLiteral("ZIP"), QStringLiteral("JPEG")});
    connect(ui->cbTiffComp2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { ui->sbQuality->setEnabled(index == 5); });
    forwardChanges(this);
}

DlgWriteTIFF::~DlgWriteTIFF() = default;

void DlgWriteTIFF::setOptions(const WriteOptions& o) {
    ui->cbTiffComp1->setCurrentIndex(o.TIFFBinaryCompress);
    ui->cbTiffComp2->setCurrentIndex(o.TIFFCompress);
    ui->sbQuality->setValue(o.TIFFQuality);
    ui->cbOneStrip->setChecked(o.TIFFOnlyOneStrip);
}

void DlgWriteTIFF::getOptions(WriteOptions& o) {
    o.TIFFBinaryCompress = ui->cbTiffComp1->currentIndex();
    o.TIFFCompress = ui->cbTiffComp2->currentIndex();
    o.TIFFQuality = ui->sbQuality->value();
    o.TIFFOnlyOneStrip = ui->cbOneStrip->isChecked();
}

// ---- PDF

DlgWritePDF::DlgWritePDF(QWidget* parent) : DlgWriteSettingsPanel(KnownPdf, parent), ui(new Ui::DlgWritePDFClass) {
    ui->setupUi(this);
    ui->cbCompBW->addItems({writeWord("None"), QStringLiteral("FAX"), writeWord("PackBits"), QStringLiteral("LZW"),
                            QStringLiteral("ZIP")});
    for (QComboBox* combo : {ui->cbCompGrey, ui->cbCompColor})
        combo->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                         QStringLiteral("JPEG")});
    forwardChanges(this);
}

DlgWritePDF::~DlgWritePDF() = default;

void DlgWritePDF::setOptions(const WriteOptions& o) {
    ui->cbCompBW->setCurrentIndex(o.PDFBinaryCompress);
    ui->cbCompGrey->setCurrentIndex(o.PDFGreyscaleCompress);
    ui->cbCompColor->setCurrentIndex(o.PDFColorCompress);
    ui->sbQuality->setValue(o.PDFJpegQuality);
}

void DlgWritePDF::getOptions(WriteOptions& o) {
    o.PDFBinaryCompress = ui->cbCompBW->currentIndex();
    o.PDFGreyscaleCompress = ui->cbCompGrey->currentIndex();
    o.PDFColorCompress = ui->cbCompColor->currentIndex();
    o.PDFJpegQuality = ui->sbQuality->value();
}

// ---- the check-box panels

#define BRIMSEL_SWITCH_PANEL(Name, Form, Id, SET, GET)                                                    \
    Name::Name(QWidget* parent) : DlgWriteSettingsPanel(Id, parent), ui(new Ui::Form) {               \
        ui->setupUi(this);                                                                            \
        forwardChanges(this);                                                                         \
    }                                                                                                 \
    Name::~Name() = default;                                                                          \
    void Name::setOptions(const WriteOptions& o) { SET }                                              \
    void Name::getOptions(WriteOptions& o) { GET }

BRIMSEL_SWITCH_PANEL(DlgWriteBMP, DlgWriteBMPClass, KnownBmp,
                     ui->cbBmpRle->setChecked(o.BMPCompress); ui->cbBmpOs2->setChecked(o.OS2Header);,
                     o.BMPCompress = ui->cbBmpRle->isChecked(); o.OS2Header = ui->cbBmpOs2->isChecked();)
BRIMSEL_SWITCH_PANEL(DlgWriteGIF, DlgWriteGIFClass, KnownGif,
                     ui->cbGifInter->setChecked(o.GIFInterlaced); ui->cbGif87->setChecked(o.GIF87aHeader);,
                     o.GIFInterlaced = ui->cbGifInter->isChecked(); o.GIF87aHeader = ui->cbGif87->isChecked();)
BRIMSEL_SWITCH_PANEL(DlgWritePCX, DlgWritePCXClass, KnownPcx, ui->cbPcxRle->setChecked(o.PCXCompress);,
                     o.PCXCompress = ui->cbPcxRle->isChecked();)
BRIMSEL_SWITCH_PANEL(DlgWriteTGA, DlgWriteTGAClass, KnownTga,
                     ui->cbTgaRle->setChecked(o.TGACompress); ui->cbTgaBottom->setChecked(o.TGABottomUp);,
                     o.TGACompress = ui->cbTgaRle->isChecked(); o.TGABottomUp = ui->cbTgaBottom->isChecked();)
#undef BRIMSEL_SWITCH_PANEL
