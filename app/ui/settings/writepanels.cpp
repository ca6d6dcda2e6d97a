/*
 * Builds the write panels and enters their factories in the panel table. A constructor sets up its
 * form, applies the option ranges, adds list items and links between widgets, and connects the
 * change reports last, so that this preparation reports nothing. From then on the base class moves
 * the values by widget name, which is why lists must be filled before options are shown.
 * standardWritePanels pairs formats with factories, and registerStandardWritePanels hands those to
 * the table.
 */
#include "app/ui/settings/writepanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"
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
#include "ui_dlgwriteraw.h"
#include "ui_dlgwritetga.h"
#include "ui_dlgwritetiff.h"
#include "ui_dlgwritewebp.h"

namespace {

// A quality slider and its spin box move together, so either can be read.
void linkSlider(QSlider* slider, QSpinBox* spin) {
    // The two connections don't loop, because Qt emits valueChanged only on a real change: a
    // slider moved to 80 sets the spin box to 80, whose signal finds the slider already there.
    // Both need the same range, or the narrower one clamps the value and sends it back.
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    QObject::connect(spin, qOverload<int>(&QSpinBox::valueChanged), slider, &QSlider::setValue);
}

// The radio button enables the widgets of its mode as it toggles.
void enableWith(QRadioButton* radio, std::initializer_list<QWidget*> widgets) {
    // The list is copied into the lambda, as the initializer_list's array is gone once the call
    // ends. toggled reports changes only, so until the first one the widgets keep the enabled
    // state their form gave them.
    QObject::connect(radio, &QRadioButton::toggled, radio, [widgets = QList<QWidget*>(widgets)](bool on) {
        for (QWidget* w : widgets) w->setEnabled(on);
    });
}

// Looked up while a panel is being built, so its lists keep the language of that moment. A word
// without a translation comes back unchanged.
QString writeWord(const char* text) { return QCoreApplication::translate("Write", text); }

// ---- what each form leaves to code; a form without an overload needs nothing.

template <class Form>
void setupForm(Form*, QWidget*) {}

// Overload resolution prefers a plain function to the template above. An overload has to be
// declared before the constructors that call it, or the empty template is chosen without any
// error.
void setupForm(Ui::DlgWriteJPEGXLClass* ui, QWidget*) {
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->sbQuality, ui->hsQuality, ui->labelLow, ui->labelBest});
}

void setupForm(Ui::DlgWriteJpegXR* ui, QWidget*) {
    // The base class stores a list's choice as its index, so the order of the items gives the
    // number its meaning: 4:4:4 is 0 and 4:2:0 is 2.
    ui->cbColor->addItems({QStringLiteral("4:4:4"), QStringLiteral("4:2:2 "), QStringLiteral("4:2:0")});
    linkSlider(ui->hsQuality, ui->sbQuality);
}

void setupForm(Ui::DlgWriteWebPClass* ui, QWidget*) {
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
    // The size box follows its own radio, so choosing one mode disables the other's value.
    enableWith(ui->rbSize, {ui->sbSize});
}

// AVIF and HEIC: a lossless radio, or the lossy quality.
template <class Form>
void setupQuality(Form* ui) {
    // The two form classes are unrelated types that share these widget names, hence a template.
    linkSlider(ui->hsQuality, ui->sbQuality);
    enableWith(ui->rbQuality, {ui->hsQuality, ui->sbQuality, ui->labelLow, ui->labelBest});
}
void setupForm(Ui::DlgWriteAvif* ui, QWidget*) { setupQuality(ui); }
void setupForm(Ui::DlgWriteHeic* ui, QWidget*) { setupQuality(ui); }

// TIFF: each list has its own numbering; the quality is JPEG's only.
void setupForm(Ui::DlgWriteTIFFClass* ui, QWidget* panel) {
    // The same method can have different numbers in the two lists: ZIP is 3 here but 4 in the
    // second.
    ui->cbTiffComp1->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                               QStringLiteral("CCITT G3"), QStringLiteral("CCITT G3-2D"), QStringLiteral("CCITT G4")});
    ui->cbTiffComp2->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"),
                               QStringLiteral("LZW + Predictor"), QStringLiteral("ZIP"), QStringLiteral("JPEG")});
    // Quality and subsampling are JPEG's.
    QObject::connect(ui->cbTiffComp2, qOverload<int>(&QComboBox::currentIndexChanged), panel, [ui](int index) {
        // Index 5 is JPEG, the last item of the second list; inserting an item before it means
        // changing this number too. The connection is made after the list is filled, so filling it
        // doesn't run this.
        ui->sbQuality->setEnabled(index == 5);
        ui->cbTiffSampling->setEnabled(index == 5);
    });
}

void setupForm(Ui::DlgWritePDFClass* ui, QWidget*) {
    // FAX at 1 moves PackBits to 2 here, while it is 1 in the grey and colour lists. New items
    // belong at the end, or numbers already stored change their meaning.
    ui->cbCompBW->addItems({writeWord("None"), QStringLiteral("FAX"), writeWord("PackBits"), QStringLiteral("LZW"),
                            QStringLiteral("ZIP")});
    for (QComboBox* combo : {ui->cbCompGrey, ui->cbCompColor})
        combo->addItems({writeWord("None"), writeWord("PackBits"), QStringLiteral("LZW"), QStringLiteral("ZIP"),
                         QStringLiteral("JPEG")});
}

// The factory of a panel class; only JPEG's needs to know whom it serves.
template <class Panel>
DlgWriteSettingsPanel* makePanel(bool) {
    // The panel is created without a parent, so the caller must give it one or delete it.
    return new Panel;
}
// The general template can't build this class, whose constructor requires plainJpeg.
template <>
DlgWriteSettingsPanel* makePanel<DlgWriteJPEG>(bool plainJpeg) {
    return new DlgWriteJPEG(plainJpeg);
}

// A panel's tab bears its format's title and is offered while the registry
// knows the format.
template <int KnownId, class Panel>
StandardWritePanel panel() {
    // The id given here files the factory in the table, while the panel picks its option rows by
    // the id its constructor passes to the base; the two must agree.
    return {KnownId, knownFormatTitle(KnownId), knownFormatShortName(KnownId), &makePanel<Panel>};
}

}  // namespace

// ---- the panels: the option list's controls plus what the form leaves to code

#define BRIMSEL_WRITE_PANEL_BODY(Name, Form, KnownId)                                       \
    Name::Name(QWidget* parent) : DlgWriteSettingsPanel(KnownId, parent), ui(new Ui::Form) { \
        ui->setupUi(this);                                                                   \
        limitControls();                                                                     \
        setupForm(ui.get(), this);                                                           \
        forwardChanges();                                                                    \
    }                                                                                        \
    Name::~Name() = default;

// The order inside the macro matters: setupUi creates the widgets limitControls looks up by name,
// and setupForm fills lists and links values before forwardChanges listens.
BRIMSEL_WRITE_PANEL_BODY(DlgWriteAvif, DlgWriteAvif, KnownAvif)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteBMP, DlgWriteBMPClass, KnownBmp)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteGIF, DlgWriteGIFClass, KnownGif)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteHeic, DlgWriteHeic, KnownHeic)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteJPEGXL, DlgWriteJPEGXLClass, KnownJpegXl)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteJpegXR, DlgWriteJpegXR, KnownJxr)
BRIMSEL_WRITE_PANEL_BODY(DlgWritePCX, DlgWritePCXClass, KnownPcx)
BRIMSEL_WRITE_PANEL_BODY(DlgWritePDF, DlgWritePDFClass, KnownPdf)
BRIMSEL_WRITE_PANEL_BODY(DlgWritePNG, DlgWritePNGClass, KnownPng)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteRaw, DlgWriteRawClass, KnownRaw)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteTGA, DlgWriteTGAClass, KnownTga)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteTIFF, DlgWriteTIFFClass, KnownTiff)
BRIMSEL_WRITE_PANEL_BODY(DlgWriteWebP, DlgWriteWebPClass, KnownWebp)
#undef BRIMSEL_WRITE_PANEL_BODY

DlgWriteJPEG::DlgWriteJPEG(bool plainJpeg, QWidget* parent)
    : DlgWriteSettingsPanel(KnownJpeg, parent), ui(new Ui::DlgWriteJPEGClass) {
    ui->setupUi(this);
    limitControls();
    linkSlider(ui->hsJpegQuality, ui->sbJpegQuality);
    // Both switches are hidden for the other JPEG writers, but they still exist, so the base class
    // can find them by name.
    ui->cbJpegli->setVisible(plainJpeg);
    ui->cbEstimated->setVisible(plainJpeg);
    // Sets the state that goes with an unchecked jpegli box, since toggled won't fire until the
    // box changes.
    ui->cbUseXYB->setEnabled(!plainJpeg);
    ui->cbEstimated->setEnabled(true);
    // XYB needs jpegli; the estimated quality is the plain writer's.
    connect(ui->cbJpegli, &QCheckBox::toggled, this, [this, plainJpeg](bool checked) {
        // For the plain writer, checking jpegli turns XYB on and the estimated quality off, and
        // unchecking reverses both. For the others XYB stays enabled whatever the hidden box does.
        ui->cbUseXYB->setEnabled(!plainJpeg || checked);
        ui->cbEstimated->setEnabled(plainJpeg && !checked);
    });
    forwardChanges();
}

// Defined here because unique_ptr needs the complete form class to delete it; the header only
// declares that class.
DlgWriteJPEG::~DlgWriteJPEG() = default;

void DlgWriteJPEG::getOptions(WriteOptions& o) {
    // Comes first so that the line below passes on what the panel has just stored. Reading this
    // panel therefore also changes the shared default options, not only the object passed in.
    DlgWriteSettingsPanel::getOptions(o);
    // The loaders estimate the source quality only when the writer will use it.
    defaultFormatOptions().read.useOriginalJPEGQuality = o.useOriginalJPEGQuality;
}

DlgWriteJP2K::DlgWriteJP2K(QWidget* parent) : DlgWriteSettingsPanel(KnownJp2, parent), ui(new Ui::DlgWriteJP2KClass) {
    ui->setupUi(this);
    limitControls();
    linkSlider(ui->hsJp2Quality, ui->sbJp2Quality);
    // Switching modes can toggle two radios and so call updateEnabled twice; it reads the buttons
    // afresh each time, so the last call settles the state.
    for (QRadioButton* radio : {ui->rbJp2Lossless, ui->rbJp2Quality, ui->rbJp2Rate, ui->rbJp2Size})
        connect(radio, &QRadioButton::toggled, this, &DlgWriteJP2K::updateEnabled);
    enableWith(ui->rbJp2Quality, {ui->labelLow, ui->labelBest});
    forwardChanges();
}

DlgWriteJP2K::~DlgWriteJP2K() = default;

// With lossless checked, all three tests are false and every value widget is disabled. The quality
// labels are handled by enableWith in the constructor.
void DlgWriteJP2K::updateEnabled() {
    const bool quality = ui->rbJp2Quality->isChecked();
    ui->hsJp2Quality->setEnabled(quality);
    ui->sbJp2Quality->setEnabled(quality);
    ui->sbJp2Rate->setEnabled(ui->rbJp2Rate->isChecked());
    ui->sbJp2Size->setEnabled(ui->rbJp2Size->isChecked());
}

const std::vector<StandardWritePanel>& standardWritePanels() {
    // Built on the first call and kept, so the titles stay as they were then. The order of the
    // rows is the order of the tabs.
    static const std::vector<StandardWritePanel> panels = {
        panel<KnownAvif, DlgWriteAvif>(),
        panel<KnownBmp, DlgWriteBMP>(),
        panel<KnownGif, DlgWriteGIF>(),
        panel<KnownHeic, DlgWriteHeic>(),
        panel<KnownJpeg, DlgWriteJPEG>(),
        panel<KnownJp2, DlgWriteJP2K>(),
        panel<KnownJpegXl, DlgWriteJPEGXL>(),
        panel<KnownJxr, DlgWriteJpegXR>(),
        panel<KnownPcx, DlgWritePCX>(),
        panel<KnownPdf, DlgWritePDF>(),
        panel<KnownPng, DlgWritePNG>(),
        panel<KnownRaw, DlgWriteRaw>(),
        panel<KnownTga, DlgWriteTGA>(),
        panel<KnownTiff, DlgWriteTIFF>(),
        panel<KnownWebp, DlgWriteWebP>(),
    };
    return panels;
}

void registerStandardWritePanels() {
    static bool done = false;
    if (done) return;
    // Later calls do nothing. A panel registered before the first call is kept, and one registered
    // afterwards replaces the standard one, as registerWritePanel overwrites.
    done = true;
    for (const StandardWritePanel& row : standardWritePanels())
        if (!hasRegisteredWritePanel(row.knownId)) registerWritePanel(row.knownId, row.factory);
}
