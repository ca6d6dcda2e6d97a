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

// ---- what each form leaves to code; a form without an overload needs nothing.
// plainJpeg: the JPEG panel serves the plain JPEG writer rather than jpegli or guetzli.

template <class Form>
void setupForm(Form*, QWidget*, bool) {}

// JPEG: jpegli and guetzli hide the jpegli and estimated-quality switches and always offer XYB.
void setupForm(Ui::DlgWriteJPEGClass* ui, QWidget* panel, bool plainJpeg) {
    linkSlider(ui->hsJpegQuality, ui->sbJpegQuality);
    ui->cbJpegli->setVisible(plainJpeg);
    ui->cbEstimated->setVisible(plainJpeg);
    ui->cbUseXYB->setEnabled(!plainJpeg);
    ui->cbEstimated->setEnabled(true);
    // XYB needs jpegli; the estimated quality is the plain writer's.
    QObject::connect(ui->cbJpegli, &QCheckBox::toggled, panel, [ui, plainJpeg](bool checked) {
        ui->cbUseXYB->setEnabled(!plainJpeg || checked);
        ui->cbEstimated->setEnabled(plainJpeg && !checked);
    });
}

void setupForm(Ui::DlgWriteJPEGXLClass* ui, QWidget*, bool) {
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->sbQuality, ui->hsQuality, ui->labelLow, ui->labelBest});
}

void setupForm(Ui::DlgWriteJpegXR* ui, QWidget*, bool) {
    ui->cbColor->addItems({QStringLiteral("4:4:4"), QStringLiteral("4:2:2 "), QStringLiteral("4:2:0")});
    linkSlider(ui->hsQuality, ui->sbQuality);
}

// JPEG 2000: lossless, or one of three lossy modes with its own value.
void setupForm(Ui::DlgWriteJP2KClass* ui, QWidget* panel, bool) {
    linkSlider(ui->hsJp2Quality, ui->sbJp2Quality);
    // Enables the value of the checked mode only.
    const auto updateEnabled = [ui] {
        const bool quality = ui->rbJp2Quality->isChecked();
        ui->hsJp2Quality->setEnabled(quality);
        ui->sbJp2Quality->setEnabled(quality);
        ui->sbJp2Rate->setEnabled(ui->rbJp2Rate->isChecked());
        ui->sbJp2Size->setEnabled(ui->rbJp2Size->isChecked());
    };
    for (QRadioButton* radio : {ui->rbJp2Lossless, ui->rbJp2Quality, ui->rbJp2Rate, ui->rbJp2Size})
        QObject::connect(radio, &QRadioButton::toggled, panel, updateEnabled);
    enableWith(ui->rbJp2Quality, {ui->labelLow, ui->labelBest});
}

void setupForm(Ui::DlgWriteWebPClass* ui, QWidget*, bool) {
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
    enableWith(ui->rbSize, {ui->sbSize});
}

// AVIF and HEIC: a lossless radio, or the lossy quality.
template <class Form>
void setupQuality(Form* ui) {
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
}
void setupForm(Ui::DlgWriteAvif* ui, QWidget*, bool) { setupQuality(ui); }
void setupForm(Ui::DlgWriteHeic* ui, QWidget*, bool) { setupQuality(ui); }

// TIFF: each list has its own numbering; the quality is JPEG's only.
void setupForm(Ui::DlgWriteTIFFClass* ui, QWidget* panel, bool) {
    ui->cbTiffComp1->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                               QStringLiteral("CCITT G3"), QStringLiteral("CCITT G3-2D"), QStringLiteral("CCITT G4")});
    ui->cbTiffComp2->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"),
                               QStringLiteral("LZW + Predictor"), QStringLiteral("ZIP"), QStringLiteral("JPEG")});
    QObject::connect(ui->cbTiffComp2, qOverload<int>(&QComboBox::currentIndexChanged), panel,
                     [ui](int index) { ui->sbQuality->setEnabled(index == 5); });
}

void setupForm(Ui::DlgWritePDFClass* ui, QWidget*, bool) {
    ui->cbCompBW->addItems({writeWord("None"), QStringLiteral("FAX"), writeWord("PackBits"), QStringLiteral("LZW"),
                            QStringLiteral("ZIP")});
    for (QComboBox* combo : {ui->cbCompGrey, ui->cbCompColor})
        combo->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                         QStringLiteral("JPEG")});
}

// ---- the panels

// The panel of one form: the option list's controls plus the form's setup.
template <class Form>
class FormPanel : public DlgWriteSettingsPanel {
public:
    FormPanel(int knownId, bool plainJpeg) : DlgWriteSettingsPanel(knownId), ui(new Form) {
        ui->setupUi(this);
        limitControls();
        setupForm(ui.get(), this, plainJpeg);
        forwardChanges();
    }

private:
    std::unique_ptr<Form> ui;
};

class JpegPanel : public FormPanel<Ui::DlgWriteJPEGClass> {
public:
    using FormPanel::FormPanel;
    void getOptions(WriteOptions& o) override {
        FormPanel::getOptions(o);
        // The loaders estimate the source quality only when the writer will use it.
        defaultFormatOptions().read.useOriginalJPEGQuality = o.useOriginalJPEGQuality;
    }
};

// A panel's tab bears its format's title and is offered while the registry
// knows the format.
template <int KnownId, class Form, class Panel = FormPanel<Form>>
StandardWritePanel panel() {
    return {KnownId, knownFormatTitle(KnownId), knownFormatShortName(KnownId),
            [](bool plainJpeg) -> DlgWriteSettingsPanel* { return new Panel(KnownId, plainJpeg); }};
}

}  // namespace

const std::vector<StandardWritePanel>& standardWritePanels() {
    static const std::vector<StandardWritePanel> panels = {
        panel<KnownAvif, Ui::DlgWriteAvif>(),
        panel<KnownBmp, Ui::DlgWriteBMPClass>(),
        panel<KnownGif, Ui::DlgWriteGIFClass>(),
        panel<KnownHeic, Ui::DlgWriteHeic>(),
        panel<KnownJpeg, Ui::DlgWriteJPEGClass, JpegPanel>(),
        panel<KnownJp2, Ui::DlgWriteJP2KClass>(),
        panel<KnownJpegXl, Ui::DlgWriteJPEGXLClass>(),
        panel<KnownJxr, Ui::DlgWriteJpegXR>(),
        panel<KnownPcx, Ui::DlgWritePCXClass>(),
        panel<KnownPdf, Ui::DlgWritePDFClass>(),
        panel<KnownPng, Ui::DlgWritePNGClass>(),
        panel<KnownTga, Ui::DlgWriteTGAClass>(),
        panel<KnownTiff, Ui::DlgWriteTIFFClass>(),
        panel<KnownWebp, Ui::DlgWriteWebPClass>(),
    };
    return panels;
}

void registerStandardWritePanels() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const StandardWritePanel& row : standardWritePanels())
        if (!hasRegisteredWritePanel(row.knownId)) registerWritePanel(row.knownId, row.factory);
}
