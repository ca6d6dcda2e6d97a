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

// A control of a panel and the write option it shows, joined by the
// control's object name: a check box shows a switch, a spin box or slider a
// number (its range the option's), a list the number as the item's index.
struct Bound {
    const char* control;
    SettingsRow<WriteOptions>::Member option;
};
using Bindings = std::initializer_list<Bound>;

const SettingsRow<WriteOptions>& optionRow(const Bound& b) { return *settingsRowOf(writeOptionRows(), b.option); }

QWidget* boundControl(QWidget* panel, const Bound& b) {
    QWidget* control = panel->findChild<QWidget*>(QLatin1String(b.control));
    Q_ASSERT(control);
    return control;
}

// Number controls take the range of their option.
void limitBound(QWidget* panel, Bindings bindings) {
    for (const Bound& b : bindings) {
        const SettingsRow<WriteOptions>& row = optionRow(b);
        if (auto* slider = qobject_cast<QAbstractSlider*>(boundControl(panel, b)))
            slider->setRange(int(row.min), int(row.max));
        else if (auto* spin = qobject_cast<QSpinBox*>(boundControl(panel, b)))
            spin->setRange(int(row.min), int(row.max));
    }
}

void showBound(QWidget* panel, Bindings bindings, const WriteOptions& o) {
    for (const Bound& b : bindings) {
        const QVariant value = settingsRowValue(optionRow(b), o);
        QWidget* control = boundControl(panel, b);
        if (auto* box = qobject_cast<QAbstractButton*>(control)) box->setChecked(value.toBool());
        else if (auto* combo = qobject_cast<QComboBox*>(control)) combo->setCurrentIndex(value.toInt());
        else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) slider->setValue(value.toInt());
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setValue(int(qMin(value.toLongLong(), qint64(spin->maximum()))));
    }
}

void storeBound(QWidget* panel, Bindings bindings, WriteOptions& o) {
    for (const Bound& b : bindings) {
        QWidget* control = boundControl(panel, b);
        QVariant value;
        if (auto* box = qobject_cast<QAbstractButton*>(control)) value = box->isChecked();
        else if (auto* combo = qobject_cast<QComboBox*>(control)) value = combo->currentIndex();
        else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) value = slider->value();
        else if (auto* spin = qobject_cast<QSpinBox*>(control)) value = spin->value();
        setSettingsRowValue(optionRow(b), o, value);
    }
}

using W = WriteOptions;

}  // namespace

// A panel whose controls are all bound: its table is the panel.
#define BRIMSEL_BOUND_PANEL(Name, Form, Id, ...)                                                       \
    namespace {                                                                                       \
    const Bindings k##Name##Controls = __VA_ARGS__;                                                   \
    }                                                                                                 \
    Name::Name(QWidget* parent) : DlgWriteSettingsPanel(Id, parent), ui(new Ui::Form) {              \
        ui->setupUi(this);                                                                            \
        limitBound(this, k##Name##Controls);                                                          \
        forwardChanges(this);                                                                         \
    }                                                                                                 \
    Name::~Name() = default;                                                                          \
    void Name::setOptions(const WriteOptions& o) { showBound(this, k##Name##Controls, o); }           \
    void Name::getOptions(WriteOptions& o) { storeBound(this, k##Name##Controls, o); }

namespace {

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

namespace {
const Bindings kJpegControls = {
    {"cbJpegli", &W::useJPEGli},
    {"sbJpegQuality", &W::JPEGQuality},
    {"cbJpegProgressive", &W::JPEGProgressive},
    {"cbJpegOptimize", &W::JPEGOptimizeHuffmanTable},
    {"cbJpegMethod", &W::JPEGDCTMethod},
    {"sbJpegFactor", &W::JPEGSmoothFactor},
    {"cbJpegSampling", &W::JPEGSubSampling},
    {"cbRebuild", &W::JPEGRebuildThumb},
    {"cbEstimated", &W::useOriginalJPEGQuality},
    {"cbUseXYB", &W::useXYB},
};
}  // namespace

DlgWriteJPEG::DlgWriteJPEG(bool plain, QWidget* parent)
    : DlgWriteSettingsPanel(KnownJpeg, parent), ui(new Ui::DlgWriteJPEGClass), plainJpeg(plain) {
    ui->setupUi(this);
    limitBound(this, kJpegControls);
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

void DlgWriteJPEG::setOptions(const WriteOptions& o) { showBound(this, kJpegControls, o); }

void DlgWriteJPEG::getOptions(WriteOptions& o) {
    storeBound(this, kJpegControls, o);
    // The loaders estimate the source quality only when the writer will use it.
    defaultFormatOptions().read.useOriginalJPEGQuality = o.useOriginalJPEGQuality;
}

// ---- JPEG XL

namespace {
const Bindings kJpegXlControls = {{"hsQuality", &W::JpegXLQuality}, {"sbCompression", &W::JpegXLEffort}};
}  // namespace

DlgWriteJPEGXL::DlgWriteJPEGXL(QWidget* parent)
    : DlgWriteSettingsPanel(KnownJpegXl, parent), ui(new Ui::DlgWriteJPEGXLClass) {
    ui->setupUi(this);
    limitBound(this, kJpegXlControls);
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->sbQuality, ui->hsQuality, ui->labelLow, ui->labelBest});
    forwardChanges(this);
}

DlgWriteJPEGXL::~DlgWriteJPEGXL() = default;

void DlgWriteJPEGXL::setOptions(const WriteOptions& o) {
    ui->rbLossless->setChecked(o.JpegXLLossless);
    ui->rbQuality->setChecked(!o.JpegXLLossless);
    showBound(this, kJpegXlControls, o);
}

void DlgWriteJPEGXL::getOptions(WriteOptions& o) {
    o.JpegXLLossless = ui->rbLossless->isChecked();
    storeBound(this, kJpegXlControls, o);
}

// ---- JPEG XR

namespace {
const Bindings kJpegXrControls = {
    {"sbQuality", &W::JpegXRQuality}, {"cbColor", &W::JpegXRColorFormat}, {"cbFilter", &W::JpegXRFilter}};
}  // namespace

DlgWriteJpegXR::DlgWriteJpegXR(QWidget* parent) : DlgWriteSettingsPanel(KnownJxr, parent), ui(new Ui::DlgWriteJpegXR) {
    ui->setupUi(this);
    limitBound(this, kJpegXrControls);
    ui->cbColor->addItems({QStringLiteral("4:4:4"), QStringLiteral("4:2:2 "), QStringLiteral("4:2:0")});
    linkSlider(ui->hsQuality, ui->sbQuality);
    forwardChanges(this);
}

DlgWriteJpegXR::~DlgWriteJpegXR() = default;

void DlgWriteJpegXR::setOptions(const WriteOptions& o) { showBound(this, kJpegXrControls, o); }

void DlgWriteJpegXR::getOptions(WriteOptions& o) { storeBound(this, kJpegXrControls, o); }

// ---- JPEG 2000

namespace {
const Bindings kJp2Controls = {
    {"sbJp2Quality", &W::JP2KQuality}, {"sbJp2Rate", &W::JP2KRatio}, {"sbJp2Size", &W::JP2KFileSize}};
}  // namespace

DlgWriteJP2K::DlgWriteJP2K(QWidget* parent) : DlgWriteSettingsPanel(KnownJp2, parent), ui(new Ui::DlgWriteJP2KClass) {
    ui->setupUi(this);
    limitBound(this, kJp2Controls);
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
    showBound(this, kJp2Controls, o);
}

void DlgWriteJP2K::getOptions(WriteOptions& o) {
    o.JP2KMode = ui->rbJp2Quality->isChecked() ? 1 : ui->rbJp2Rate->isChecked() ? 2 : ui->rbJp2Size->isChecked() ? 3 : 0;
    storeBound(this, kJp2Controls, o);
}

// ---- WebP

namespace {
const Bindings kWebpControls = {
    {"sbQuality", &W::WebPQuality},     {"sbSize", &W::WebPFileSize},       {"sbCompress", &W::WebPCompress},
    {"sbStrength", &W::WebPStrength},   {"sbSharpness", &W::WebPSharpness}, {"cbPreset", &W::WebPPreset},
    {"cbUseSharpYuv", &W::WebPSharpYuv}};
}  // namespace

DlgWriteWebP::DlgWriteWebP(QWidget* parent) : DlgWriteSettingsPanel(KnownWebp, parent), ui(new Ui::DlgWriteWebPClass) {
    ui->setupUi(this);
    limitBound(this, kWebpControls);
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
    enableWith(ui->rbSize, {ui->sbSize});
    forwardChanges(this);
}

DlgWriteWebP::~DlgWriteWebP() = default;

void DlgWriteWebP::setOptions(const WriteOptions& o) {
    (o.WebPMethod == 0 ? ui->rbQuality : o.WebPMethod == 1 ? ui->rbSize : ui->rbLossless)->setChecked(true);
    showBound(this, kWebpControls, o);
}

void DlgWriteWebP::getOptions(WriteOptions& o) {
    o.WebPMethod = ui->rbQuality->isChecked() ? 0 : ui->rbSize->isChecked() ? 1 : 2;
    storeBound(this, kWebpControls, o);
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

namespace {
const Bindings kAvifControls = {{"cbFormat", &W::AvifFormat}, {"sbSpeed", &W::AvifSpeed}};
}  // namespace

DlgWriteAvif::DlgWriteAvif(QWidget* parent) : DlgWriteSettingsPanel(KnownAvif, parent), ui(new Ui::DlgWriteAvif) {
    setupQualityPanel(this, ui.get());
    limitBound(this, kAvifControls);
    forwardChanges(this);
}

DlgWriteAvif::~DlgWriteAvif() = default;

void DlgWriteAvif::setOptions(const WriteOptions& o) {
    showQuality(ui.get(), o.AvifQuality);
    showBound(this, kAvifControls, o);
}

void DlgWriteAvif::getOptions(WriteOptions& o) {
    o.AvifQuality = storedQuality(ui.get());
    storeBound(this, kAvifControls, o);
}

DlgWriteHeic::DlgWriteHeic(QWidget* parent) : DlgWriteSettingsPanel(KnownHeic, parent), ui(new Ui::DlgWriteHeic) {
    setupQualityPanel(this, ui.get());
    forwardChanges(this);
}

DlgWriteHeic::~DlgWriteHeic() = default;

void DlgWriteHeic::setOptions(const WriteOptions& o) { showQuality(ui.get(), o.HeicQuality); }

void DlgWriteHeic::getOptions(WriteOptions& o) { o.HeicQuality = storedQuality(ui.get()); }

// ---- PNG

BRIMSEL_BOUND_PANEL(DlgWritePNG, DlgWritePNGClass, KnownPng,
                    {{"cbPngInter", &W::PNGInterlaced},
                     {"sbPngComp", &W::PNGCompressionLevel},
                     {"cbPngFilter", &W::PNGFilter}})

// ---- TIFF: each list has its own numbering; the quality is JPEG's only.

namespace {
const Bindings kTiffControls = {{"cbTiffComp1", &W::TIFFBinaryCompress},
                                {"cbTiffComp2", &W::TIFFCompress},
                                {"sbQuality", &W::TIFFQuality},
                                {"cbOneStrip", &W::TIFFOnlyOneStrip}};
}  // namespace

DlgWriteTIFF::DlgWriteTIFF(QWidget* parent) : DlgWriteSettingsPanel(KnownTiff, parent), ui(new Ui::DlgWriteTIFFClass) {
    ui->setupUi(this);
    limitBound(this, kTiffControls);
    ui->cbTiffComp1->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                               QStringLiteral("CCITT G3"), QStringLiteral("CCITT G3-2D"), QStringLiteral("CCITT G4")});
    ui->cbTiffComp2->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"),
                               QStringLiteral("LZW + Predictor"), QStringLiteral("ZIP"), QStringLiteral("JPEG")});
    connect(ui->cbTiffComp2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { ui->sbQuality->setEnabled(index == 5); });
    forwardChanges(this);
}

DlgWriteTIFF::~DlgWriteTIFF() = default;

void DlgWriteTIFF::setOptions(const WriteOptions& o) { showBound(this, kTiffControls, o); }

void DlgWriteTIFF::getOptions(WriteOptions& o) { storeBound(this, kTiffControls, o); }

// ---- PDF

namespace {
const Bindings kPdfControls = {{"cbCompBW", &W::PDFBinaryCompress},
                               {"cbCompGrey", &W::PDFGreyscaleCompress},
                               {"cbCompColor", &W::PDFColorCompress},
                               {"sbQuality", &W::PDFJpegQuality}};
}  // namespace

DlgWritePDF::DlgWritePDF(QWidget* parent) : DlgWriteSettingsPanel(KnownPdf, parent), ui(new Ui::DlgWritePDFClass) {
    ui->setupUi(this);
    limitBound(this, kPdfControls);
    ui->cbCompBW->addItems({writeWord("None"), QStringLiteral("FAX"), writeWord("PackBits"), QStringLiteral("LZW"),
                            QStringLiteral("ZIP")});
    for (QComboBox* combo : {ui->cbCompGrey, ui->cbCompColor})
        combo->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                         QStringLiteral("JPEG")});
    forwardChanges(this);
}

DlgWritePDF::~DlgWritePDF() = default;

void DlgWritePDF::setOptions(const WriteOptions& o) { showBound(this, kPdfControls, o); }

void DlgWritePDF::getOptions(WriteOptions& o) { storeBound(this, kPdfControls, o); }

// ---- the panels that only show bound controls

BRIMSEL_BOUND_PANEL(DlgWriteBMP, DlgWriteBMPClass, KnownBmp, {{"cbBmpRle", &W::BMPCompress}, {"cbBmpOs2", &W::OS2Header}})
BRIMSEL_BOUND_PANEL(DlgWriteGIF, DlgWriteGIFClass, KnownGif,
                    {{"cbGifInter", &W::GIFInterlaced}, {"cbGif87", &W::GIF87aHeader}})
BRIMSEL_BOUND_PANEL(DlgWritePCX, DlgWritePCXClass, KnownPcx, {{"cbPcxRle", &W::PCXCompress}})
BRIMSEL_BOUND_PANEL(DlgWriteTGA, DlgWriteTGAClass, KnownTga,
                    {{"cbTgaRle", &W::TGACompress}, {"cbTgaBottom", &W::TGABottomUp}})
#undef BRIMSEL_BOUND_PANEL
