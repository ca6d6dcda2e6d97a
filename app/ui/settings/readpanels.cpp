/*
 * Moves read options between a ReadOptions value and the controls of one panel per format family.
 * setOptions fills the controls and getOptions writes them back, each panel handling just its own
 * fields. Outside the raw panel a combo box stores its row number, so the order of the rows is
 * part of the option's meaning. In the raw panel a change of bit depth rebuilds the list of
 * channel types, which in turn decides which layout switches are enabled.
 */
#include "app/ui/settings/readpanels.h"

#include <QCoreApplication>

#include "app/core/settings/formatoptions.h"
#include "ui_dlgreadcraw.h"
#include "ui_dlgreadfits.h"
#include "ui_dlgreadhdri.h"
#include "ui_dlgreadjpeg.h"
#include "ui_dlgreadopenexr.h"
#include "ui_dlgreadpcd.h"
#include "ui_dlgreadpdf.h"
#include "ui_dlgreadpsd.h"
#include "ui_dlgreadraw.h"

// The destructor is defaulted here because unique_ptr needs the complete Ui class to delete it,
// and the header only forward declares that class.
#define BRIMSEL_READ_PANEL_BASICS(Name)                                        \
    Name::~Name() = default;                                                   \
    Name::Name(QWidget* parent) : DlgReadSettingsPanel(parent), ui(new Ui::Name) { \
        ui->setupUi(this);                                                     \
    }

BRIMSEL_READ_PANEL_BASICS(DlgReadJPEG)
void DlgReadJPEG::setOptions(const ReadOptions& o) { ui->cbDCT->setCurrentIndex(o.JPEGDCT); }
void DlgReadJPEG::getOptions(ReadOptions& o) { o.JPEGDCT = ui->cbDCT->currentIndex(); }

BRIMSEL_READ_PANEL_BASICS(DlgReadFITS)
void DlgReadFITS::setOptions(const ReadOptions& o) { ui->cbSize->setCurrentIndex(o.FITSMode); }
void DlgReadFITS::getOptions(ReadOptions& o) { o.FITSMode = ui->cbSize->currentIndex(); }

// The gamma fields are single precision: showing widens, storing rounds.
BRIMSEL_READ_PANEL_BASICS(DlgReadHDRI)
void DlgReadHDRI::setOptions(const ReadOptions& o) { ui->sbGamma->setValue(double(o.HDRGamma)); }
void DlgReadHDRI::getOptions(ReadOptions& o) { o.HDRGamma = float(ui->sbGamma->value()); }

BRIMSEL_READ_PANEL_BASICS(DlgReadOpenEXR)
void DlgReadOpenEXR::setOptions(const ReadOptions& o) { ui->sbGamma->setValue(double(o.EXRGamma)); }
void DlgReadOpenEXR::getOptions(ReadOptions& o) { o.EXRGamma = float(ui->sbGamma->value()); }

DlgReadPCD::~DlgReadPCD() = default;
DlgReadPCD::DlgReadPCD(QWidget* parent) : DlgReadSettingsPanel(parent), ui(new Ui::DlgReadPCD) {
    ui->setupUi(this);
    // The order fixes the stored numbers: PCDBase 0 is Base/16 and 2 is Base (768x512).
    ui->cbSize->addItems({QStringLiteral("Base/16 (192x128)"), QStringLiteral("Base/4 (384x256)"),
                          QStringLiteral("Base (768x512)"), QStringLiteral("Base 4 (1024x1536)"),
                          QStringLiteral("Base 16 (2048x3072)"), QStringLiteral("Base 64 (4096x6144)")});
}
void DlgReadPCD::setOptions(const ReadOptions& o) { ui->cbSize->setCurrentIndex(o.PCDBase); }
void DlgReadPCD::getOptions(ReadOptions& o) { o.PCDBase = ui->cbSize->currentIndex(); }

BRIMSEL_READ_PANEL_BASICS(DlgReadPSD)
void DlgReadPSD::setOptions(const ReadOptions& o) { ui->cbFixAlpha->setChecked(o.PSDFixAlpha); }
void DlgReadPSD::getOptions(ReadOptions& o) { o.PSDFixAlpha = ui->cbFixAlpha->isChecked(); }

BRIMSEL_READ_PANEL_BASICS(DlgReadCRaw)
void DlgReadCRaw::setOptions(const ReadOptions& o) {
    ui->cbRAWView->setCurrentIndex(o.RAWViewingFlag);
    ui->cbRAWConvert->setCurrentIndex(o.RAWFlag);
    ui->cbColorMatrix->setChecked(o.RAWColorMatrix);
    ui->cbWhiteBal->setChecked(o.RAWAutoBalance);
    ui->cbCameraBal->setChecked(o.RAWCameraBalance);
    ui->cbAutoBright->setChecked(o.RAWAutoBrightness);
    ui->cbSRGB->setChecked(o.RAWsRGB);
}
void DlgReadCRaw::getOptions(ReadOptions& o) {
    o.RAWViewingFlag = ui->cbRAWView->currentIndex();
    o.RAWFlag = ui->cbRAWConvert->currentIndex();
    o.RAWColorMatrix = ui->cbColorMatrix->isChecked();
    o.RAWAutoBalance = ui->cbWhiteBal->isChecked();
    o.RAWCameraBalance = ui->cbCameraBal->isChecked();
    o.RAWAutoBrightness = ui->cbAutoBright->isChecked();
    o.RAWsRGB = ui->cbSRGB->isChecked();
}

DlgReadPDF::~DlgReadPDF() = default;
DlgReadPDF::DlgReadPDF(QWidget* parent) : DlgReadSettingsPanel(parent), ui(new Ui::DlgReadPDF) {
    // The form's own rows must exist before the insertion at row 1. Afterwards A4 is row 6 and
    // "Ledger" has moved to row 10, and PDFPageSize holds these rows.
    ui->setupUi(this);
    // The paper names stay untranslated; they go between "Normal" and "Ledger".
    ui->cbPageSize->insertItems(1, {QStringLiteral("11x17"), QStringLiteral("A0"), QStringLiteral("A1"),
                                    QStringLiteral("A2"), QStringLiteral("A3"), QStringLiteral("A4"),
                                    QStringLiteral("A5"), QStringLiteral("B4"), QStringLiteral("B5")});
}
void DlgReadPDF::setOptions(const ReadOptions& o) {
    ui->sbRes->setValue(o.PDFDpi);
    ui->cbPageSize->setCurrentIndex(o.PDFPageSize);
    ui->cbCIE->setChecked(o.PDFCIE);
}
void DlgReadPDF::getOptions(ReadOptions& o) {
    o.PDFDpi = ui->sbRes->value();
    o.PDFPageSize = ui->cbPageSize->currentIndex();
    o.PDFCIE = ui->cbCIE->isChecked();
}

namespace {

// Indexed by the row of cbBits. channelTypesFor and onTypeChanged use the same rows 0 to 5, so
// they have to change together with this table.
const int kRawBits[] = {8, 16, 24, 32, 48, 64};

// The code is kept as the row's data and ends up in channelType, whatever the row. A null name
// stands for the translated greyscale label.
struct ChannelType {
    int code;
    const char* name;
};
const ChannelType kGrey = {10, nullptr};
const ChannelType kRgb = {0, "RGB"}, kBgr = {1, "BGR"}, kRgba = {2, "RGBA"}, kAbgr = {3, "ABGR"},
                  kArgb = {4, "ARGB"}, kCmy = {5, "CMY"}, kCmyk = {6, "CMYK"}, k555 = {7, "5:5:5"},
                  k565 = {8, "5:6:5"};

// The order matters: the first entry is selected after a refill, and onTypeChanged takes row 0 at
// 32 bits to be greyscale. A row outside 0 to 5, such as -1 for no selection, gives an empty list.
QList<ChannelType> channelTypesFor(int bitsIndex) {
    switch (bitsIndex) {
    case 0: return {kGrey};
    case 1: return {kGrey, k565, k555};
    case 2: case 4: return {kRgb, kBgr, kCmy};
    case 3: return {kGrey, kRgba, kAbgr, kArgb, kCmyk};
    case 5: return {kRgba, kAbgr, kArgb, kCmyk};
    default: return {};
    }
}

}  // namespace

DlgReadRaw::~DlgReadRaw() = default;
DlgReadRaw::DlgReadRaw(QWidget* parent) : DlgReadSettingsPanel(parent), ui(new Ui::DlgReadRaw) {
    ui->setupUi(this);
}

void DlgReadRaw::setOptions(const ReadOptions& o) {
    int bits = 0;
    for (int i = 1; i < 6; ++i)
        if (o.RAWBpp == kRawBits[i]) bits = i;
    ui->cbBits->setCurrentIndex(bits);
    // Called directly because the combo box signals only a change of row. It refills the type
    // list, so it has to run before the type is looked up: for 32 bits and type 3 the list starts
    // Greyscale, RGBA, ABGR, and findData returns row 2.
    onBitsChanged(ui->cbBits->currentIndex());
    ui->sbWidth->setValue(o.RAWWidth);
    ui->sbHeight->setValue(o.RAWHeight);
    ui->sbOffset->setValue(o.RAWOffset);
    ui->cbInterleaved->setChecked(o.channelOrder == 0);
    const int type = ui->cbType->findData(o.channelType);
    if (type >= 0) ui->cbType->setCurrentIndex(type);
    ui->cbByte->setCurrentIndex(o.byteOrder);
}

void DlgReadRaw::getOptions(ReadOptions& o) {
    const int bits = ui->cbBits->currentIndex();
    o.RAWBpp = bits >= 0 && bits < 6 ? kRawBits[bits] : 8;
    o.RAWWidth = ui->sbWidth->value();
    o.RAWHeight = ui->sbHeight->value();
    o.RAWOffset = ui->sbOffset->value();
    o.channelOrder = ui->cbInterleaved->isChecked() ? 0 : 1;
    o.channelType = ui->cbType->currentIndex() >= 0 ? ui->cbType->currentData().toInt() : 0;
    o.byteOrder = ui->cbByte->currentIndex();
}

// Clearing the list and adding its first entry both change the current type row. Once buildTabs
// has connected the signals, onTypeChanged therefore runs from within this method and sets the
// switches disabled here to their final state.
void DlgReadRaw::onBitsChanged(int index) {
    ui->lType->setEnabled(true);
    ui->cbType->setEnabled(true);
    ui->cbInterleaved->setEnabled(false);
    ui->lByte->setEnabled(false);
    ui->cbByte->setEnabled(false);
    ui->cbType->clear();
    // The translation context is named outright, since the class has no Q_OBJECT and tr() would
    // use that of a base class.
    for (const ChannelType& t : channelTypesFor(index))
        ui->cbType->addItem(t.name ? QString::fromLatin1(t.name) : QCoreApplication::translate("DlgReadRaw", "Greyscale"), t.code);
}

// At 48 bits three channels take 16 bits each, and at 64 bits four do, so interleaving and byte
// order both apply. 24 bits in three channels or 32 in four are single bytes and leave
// interleaving, 16 bits and 32-bit greyscale leave byte order, and 8 bits leave neither.
void DlgReadRaw::onTypeChanged(int index) {
    ui->lByte->setEnabled(false);
    ui->cbByte->setEnabled(false);
    const int bits = ui->cbBits->currentIndex();
    bool interleaved = false, byteOrder = false;
    if (bits == 0) {
    } else if (bits == 1 || (bits == 3 && index == 0)) {
        byteOrder = true;
    } else if (bits == 4 || bits == 5) {
        interleaved = byteOrder = true;
    } else {
        interleaved = true;
    }
    ui->cbInterleaved->setEnabled(interleaved);
    ui->lByte->setEnabled(byteOrder);
    ui->cbByte->setEnabled(byteOrder);
}
