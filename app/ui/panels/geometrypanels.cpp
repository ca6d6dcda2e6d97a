/*
 * Edits a target size in pixels, percent or print units, in two panels whose preset lists can fill
 * the boxes. A unit or mode change runs slots that show the boxes now in use, and getParams()
 * turns the widgets' values into parameters. Choosing a preset writes the boxes while editing
 * sizes resets the preset list, so the reset connections are cut while a preset is applied and
 * made again afterwards. setParams() restores the boxes, refreshes visibility by direct calls and
 * resets the list last. The canvas panel also swaps between remembered absolute and relative
 * sizes.
 */
#include "app/ui/panels/geometrypanels.h"

#include "app/actions/geometrykeys.h"
#include "app/actions/processbase.h"
#include "app/drawing/colourconvert.h"
#include "app/ui/window/smallwidgets.h"

// Appends to the entries the form already has. applySizePreset() handles positions 1 to 5 by
// number and reads the text of later ones, so these items need at least six entries before them;
// with fewer, "160x120" could be taken for a photo size.
void appendSizePresets(QComboBox* presets) {
    // Literal: the sizes are read back from the texts.
    static const char* const kPresets[] = {"160x120",   "320x240",   "640x480",   "720x576",   "800x600",
                                           "1024x768",  "1280x1024", "1600x1200", "1280x800",  "1440x900",
                                           "1680x1050", "1920x1200", "2560x1600", "25%",       "50%",
                                           "75%",       "200%",      "300%",      "400%"};
    for (const char* p : kPresets) presets->addItem(QString::fromLatin1(p));
}

namespace {
// The unit list and the three pairs of size boxes both panels share.
struct SizeBoxes {
    // Borrowed pointers, filled by position in both applyPreset() methods. Two swapped boxes of
    // the same type would compile and receive the wrong size.
    QComboBox* unit;
    QSpinBox *pixelWidth, *pixelHeight;
    QDoubleSpinBox *percentWidth, *percentHeight, *printWidth, *printHeight;
};

// These are positions in the unit list and also the stored unit values. Inches is the first of the
// print units; higher numbers use the same pair of boxes.
enum { kUnitPixels = 0, kUnitPercent = 1, kUnitInches = 2 };

// Sets the unit and sizes of preset index with item text. A text that does
// not read leaves everything as it was.
void applySizePreset(const SizeBoxes& boxes, int index, const QString& text) {
    // Photo sizes in inches for positions 2 to 5, found at index - 2: position 4 gives 6 by 8.
    static const double kPhoto[][2] = {{4, 6}, {5, 7}, {6, 8}, {8, 10}};
    if (index == 1) {
        boxes.unit->setCurrentIndex(kUnitPercent);
        boxes.percentWidth->setValue(100);
        boxes.percentHeight->setValue(100);
    } else if (index >= 2 && index <= 5) {
        boxes.unit->setCurrentIndex(kUnitInches);
        boxes.printWidth->setValue(kPhoto[index - 2][0]);
        boxes.printHeight->setValue(kPhoto[index - 2][1]);
    } else if (!text.contains(QLatin1Char('%'))) {
        // For "640x480" section 0 gives 640 and section 1 gives 480; blanks around the numbers are
        // allowed. Counting the x rejects "10x20x30", whose first two parts would read well.
        bool okWidth = false, okHeight = false;
        const int w = text.section(QLatin1Char('x'), 0, 0).trimmed().toInt(&okWidth);
        const int h = text.section(QLatin1Char('x'), 1, 1).trimmed().toInt(&okHeight);
        if (!okWidth || !okHeight || text.count(QLatin1Char('x')) != 1) return;
        boxes.unit->setCurrentIndex(kUnitPixels);
        boxes.pixelWidth->setValue(w);
        boxes.pixelHeight->setValue(h);
    } else {
        bool ok = false;
        const int percent = text.section(QLatin1Char('%'), 0, 0).trimmed().toInt(&ok);
        if (!ok) return;
        boxes.unit->setCurrentIndex(kUnitPercent);
        boxes.percentWidth->setValue(percent);
        boxes.percentHeight->setValue(percent);
    }
}

// Which pair of boxes a unit shows.
bool pixelUnit(int unit) { return unit == kUnitPixels; }
bool percentUnit(int unit) { return unit == kUnitPercent; }
bool printUnit(int unit) { return unit >= kUnitInches; }

// Resize: the stored "mode" of each cbMode entry.
const int kStoredResizeMode[] = {0, 4, 1, 2, 3, 5, 6};
// Finds the list position of a stored mode: stored 4 is position 1 and stored 1 is position 2. An
// unknown number falls back to position 0.
int resizeModeIndex(int stored) {
    for (int i = 0; i < 7; ++i)
        if (kStoredResizeMode[i] == stored) return i;
    return 0;
}
// Positions in cbMode, not stored modes. The two agree at 0, 5 and 6 and differ in between:
// kMpixels is position 4 but is stored as 3. Compare these names with a list position and plain
// numbers with a stored mode.
enum { kFit = 0, kFill = 1, kLongest = 2, kShortest = 3, kMpixels = 4, kWidth = 5, kHeight = 6 };

void disconnectAll(QVector<QMetaObject::Connection>& connections) {
    for (const QMetaObject::Connection& c : connections) QObject::disconnect(c);
    connections.clear();
}
}  // namespace

// ---- Resize ----

DlgConvertResize::DlgConvertResize(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    appendSizePresets(ui.cbPreset);
    for (const char* f : {"Hermite", "Gaussian", "Bell", "BSpline", "Mitchell", "Lanczos", "Hanning", "Cubic",
                          "Lanczos2"})
        ui.cbResample->addItem(QString::fromLatin1(f));
    // Position 7 is Cubic. The position is what getParams() stores, so the names above must keep
    // their order for saved presets to mean the same.
    ui.cbResample->setCurrentIndex(7);
    connect(ui.cbPreset, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgConvertResize::applyPreset);
    connect(ui.cbUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvertResize::updateUnitWidgets);
    ui.wMode->show();
    ui.wEnlarge->show();
    for (QWidget* w : {static_cast<QWidget*>(ui.lSize), static_cast<QWidget*>(ui.sbSInt),
                       static_cast<QWidget*>(ui.sbSIntP), static_cast<QWidget*>(ui.sbSDbl)})
        w->hide();
    connect(ui.cbMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvertResize::updateModeWidgets);
    connect(ui.cbRatio, &QCheckBox::toggled, this, &DlgConvertResize::onRatioToggled);
    connectSizeWidgets();
    // A new panel shows the boxes of its mode and unit, not every box of the form.
    updateModeWidgets(ui.cbMode->currentIndex());
    // cbPreset has no forward of its own: a chosen preset changes the unit or the size boxes, and
    // their signals report it.
    for (QSpinBox* s : {ui.sbWInt, ui.sbHInt}) forwardToSettingsChanged(this, s);
    for (QDoubleSpinBox* s : {ui.sbWIntP, ui.sbHIntP}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.sbSInt);
    // The side length in print units too: the preview follows every size box.
    for (QDoubleSpinBox* s : {ui.sbSIntP, ui.sbSDbl, ui.sbWDbl, ui.sbHDbl}) forwardToSettingsChanged(this, s);
    for (QCheckBox* c : {ui.cbRatio, ui.cbOrient}) forwardToSettingsChanged(this, c);
    for (QComboBox* c : {ui.cbEnlarge, ui.cbResample}) forwardToSettingsChanged(this, c);
    forwardToSettingsChanged(this, ui.cbGammaCorrect);
    forwardToSettingsChanged(this, ui.sbISize);
    for (QComboBox* c : {ui.cbMode, ui.cbUnit}) forwardToSettingsChanged(this, c);
}

// These edits put the preset list back to its first entry. The handles are kept so that
// applyPreset() can cut just these connections while the forwards and visibility slots stay. Call
// it only while the list of handles is empty, or one edit would run the reset twice.
void DlgConvertResize::connectSizeWidgets() {
    auto reset = [this] { resetPreset(); };
    sizeConnections << connect(ui.cbUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this, reset)
                    << connect(ui.sbWInt, QOverload<int>::of(&QSpinBox::valueChanged), this, reset)
                    << connect(ui.sbHInt, QOverload<int>::of(&QSpinBox::valueChanged), this, reset)
                    << connect(ui.sbWDbl, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, reset)
                    << connect(ui.sbHDbl, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, reset);
}

// Moving to position 0 calls applyPreset(0), which returns at once, so the two do not call each
// other in a loop.
void DlgConvertResize::resetPreset() { ui.cbPreset->setCurrentIndex(0); }

void DlgConvertResize::applyPreset(int index) {
    if (index <= 0) return;
    // Without this the first box the preset changes could reset the list, and the user's choice
    // would vanish from it.
    disconnectAll(sizeConnections);
    applySizePreset({ui.cbUnit, ui.sbWInt, ui.sbHInt, ui.sbWIntP, ui.sbHIntP, ui.sbWDbl, ui.sbHDbl}, index,
                    ui.cbPreset->itemText(index));
    // Reached also when the text could not be read, since applySizePreset() just returns; skipping
    // it would leave later edits without a reset.
    connectSizeWidgets();
}

// Works in two steps: rows are shown or hidden by mode here, then updateUnitWidgets() leaves the
// current unit's box in each visible row. In kWidth with pixels, sbWInt and sbWDbl are both shown
// first and sbWDbl is hidden again by that last call.
void DlgConvertResize::updateModeWidgets(int mode) {
    const bool single = mode == kLongest || mode == kShortest;
    for (QWidget* w : {static_cast<QWidget*>(ui.lSize), static_cast<QWidget*>(ui.sbSInt),
                       static_cast<QWidget*>(ui.sbSDbl), static_cast<QWidget*>(ui.sbSIntP)})
        w->setVisible(single);
    if (single) {
        ui.sbWIntP->hide();
        ui.sbHIntP->hide();
    }
    const bool widthRow = mode == kFit || mode == kFill || mode == kWidth;
    const bool heightRow = mode == kFit || mode == kFill || mode == kHeight;
    for (QWidget* w : {static_cast<QWidget*>(ui.lWidth), static_cast<QWidget*>(ui.sbWInt),
                       static_cast<QWidget*>(ui.sbWDbl)})
        w->setVisible(widthRow);
    for (QWidget* w : {static_cast<QWidget*>(ui.lHeight), static_cast<QWidget*>(ui.sbHInt),
                       static_cast<QWidget*>(ui.sbHDbl)})
        w->setVisible(heightRow);
    ui.lISize->setVisible(mode == kMpixels);
    ui.sbISize->setVisible(mode == kMpixels);
    ui.cbUnit->setVisible(mode != kMpixels);
    const bool twoSides = mode == kFit || mode == kFill;
    // A preset fills a width and a height, so it is offered just where both are used.
    ui.cbPreset->setEnabled(twoSides);
    ui.lPreset->setEnabled(twoSides);
    ui.cbRatio->setVisible(twoSides);
    ui.cbOrient->setVisible(twoSides);
    updateUnitWidgets(ui.cbUnit->currentIndex());
}

// Of the six width and height boxes at most two remain: a fit in percent leaves sbWIntP and
// sbHIntP, while kHeight in percent leaves sbHIntP.
void DlgConvertResize::updateUnitWidgets(int unit) {
    const int mode = ui.cbMode->currentIndex();
    const bool width = mode == kFit || mode == kFill || mode == kWidth;
    const bool height = mode == kFit || mode == kFill || mode == kHeight;
    if (mode == kLongest || mode == kShortest) {
        ui.sbSInt->setVisible(pixelUnit(unit));
        ui.sbSIntP->setVisible(percentUnit(unit));
        ui.sbSDbl->setVisible(printUnit(unit));
    }
    ui.sbWInt->setVisible(width && pixelUnit(unit));
    ui.sbWIntP->setVisible(width && percentUnit(unit));
    ui.sbWDbl->setVisible(width && printUnit(unit));
    ui.sbHInt->setVisible(height && pixelUnit(unit));
    ui.sbHIntP->setVisible(height && percentUnit(unit));
    ui.sbHDbl->setVisible(height && printUnit(unit));
    onRatioToggled(ui.cbRatio->isChecked());
}

void DlgConvertResize::onRatioToggled(bool checked) {
    // With the ratio kept, one percentage stands for both sides of a fit or
    // fill; a single height keeps its own box.
    const int mode = ui.cbMode->currentIndex();
    const bool twoSides = mode == kFit || mode == kFill;
    const bool enabled = !(checked && twoSides && percentUnit(ui.cbUnit->currentIndex()));
    ui.sbHIntP->setEnabled(enabled);
    ui.lHeight->setEnabled(enabled);
}

ActionParams DlgConvertResize::getParams() {
    ActionParams params;
    const int modeIndex = ui.cbMode->currentIndex();
    // The bound turns position -1, an empty choice, into 0 before the table is read. Position 3 is
    // stored as 2.
    const int stored = kStoredResizeMode[qBound(0, modeIndex, 6)];
    const int unit = ui.cbUnit->currentIndex();
    params.valueRef(kResizeMode) = stored;
    const bool single = modeIndex == kLongest || modeIndex == kShortest || modeIndex == kMpixels;
    // The side length is stored as the width, with a height of 0. A megapixel target comes this
    // way too and stores whatever the side box holds; its own size goes under a separate key
    // below.
    if (single) {
        if (pixelUnit(unit)) {
            params.valueRef(kResizeWidth) = ui.sbSInt->value();
            params.valueRef(kResizeHeight) = 0;
        } else {
            // Percent and print sizes are stored as doubles, hence 0.0 beside them and not the
            // integer 0; setParams() picks the number type by unit in the same way.
            params.valueRef(kResizeWidth) = percentUnit(unit) ? ui.sbSIntP->value() : ui.sbSDbl->value();
            params.valueRef(kResizeHeight) = 0.0;
        }
    } else if (pixelUnit(unit)) {
        // Width-only and height-only modes come here as well, so the value of the hidden side is
        // stored too.
        params.valueRef(kResizeWidth) = ui.sbWInt->value();
        params.valueRef(kResizeHeight) = ui.sbHInt->value();
    } else if (percentUnit(unit)) {
        params.valueRef(kResizeWidth) = ui.sbWIntP->value();
        params.valueRef(kResizeHeight) = ui.sbHIntP->value();
    } else {
        params.valueRef(kResizeWidth) = ui.sbWDbl->value();
        params.valueRef(kResizeHeight) = ui.sbHDbl->value();
    }
    if (stored == 3) params.valueRef(kResizeSizeM) = ui.sbISize->value();
    params.valueRef(kResizeUnit) = unit;
    params.valueRef(kResizeRatio) = ui.cbRatio->isChecked();
    params.valueRef(kResizeOrientation) = ui.cbOrient->isChecked();
    params.valueRef(kResizeEnlarge) = ui.cbEnlarge->currentIndex();
    params.valueRef(kResizeResample) = ui.cbResample->currentIndex();
    params.valueRef(kResizeGammaCorrect) = ui.cbGammaCorrect->isChecked();
    return params;
}

void DlgConvertResize::setParams(const ActionParams& params) {
    const int unit = paramInt(params, kResizeUnit);
    double width, height;
    if (unit != 0) {
        width = paramDouble(params, kResizeWidth);
        height = paramDouble(params, kResizeHeight);
    } else {
        width = paramInt(params, kResizeWidth);
        height = paramInt(params, kResizeHeight);
    }
    const int stored = paramInt(params, kResizeMode);
    const bool ratio = paramBool(params, kResizeRatio);
    const bool orientation = paramBool(params, kResizeOrientation);
    const int enlarge = paramInt(params, kResizeEnlarge);
    const int resample = paramInt(params, kResizeResample);
    // An unknown stored mode shows as position 0, but the branches below test the stored number
    // itself: 9 would restore width and height, being at least 4.
    ui.cbMode->setCurrentIndex(resizeModeIndex(stored));
    // Stored 0, 4, 5 and 6 use the width and height boxes. Just the pair of the stored unit is
    // set; the other two pairs keep what they held.
    if (stored == 0 || stored >= 4) {
        if (percentUnit(unit)) {
            ui.sbWIntP->setValue(width);
            ui.sbHIntP->setValue(height);
        } else if (unit >= kUnitInches && unit <= 4) {
            ui.sbWDbl->setValue(width);
            ui.sbHDbl->setValue(height);
        } else {
            ui.sbWInt->setValue(int(width));
            ui.sbHInt->setValue(int(height));
        }
    } else if (stored == 1 || stored == 2) {
        // The three side boxes first get fixed values, then the stored unit's box gets the real
        // one, so nothing from an earlier preset lingers. A width of 50 in percent leaves 1024
        // pixels, 50 percent and 1.0 in print units.
        ui.sbSInt->setValue(1024);
        ui.sbSIntP->setValue(100);
        ui.sbSDbl->setValue(1.0);
        if (pixelUnit(unit))
            ui.sbSInt->setValue(int(width));
        else if (percentUnit(unit))
            ui.sbSIntP->setValue(width);
        else
            ui.sbSDbl->setValue(width);
    } else if (stored == 3) {
        ui.sbISize->setValue(paramDouble(params, kResizeSizeM));
    }
    ui.cbUnit->setCurrentIndex(unit);
    ui.cbRatio->setChecked(ratio);
    ui.cbOrient->setChecked(orientation);
    ui.cbEnlarge->setCurrentIndex(enlarge);
    ui.cbResample->setCurrentIndex(resample);
    ui.cbGammaCorrect->setChecked(paramBool(params, kResizeGammaCorrect));
    // Called directly because a list set to the position it already has sends no signal.
    updateUnitWidgets(ui.cbUnit->currentIndex());
    updateModeWidgets(ui.cbMode->currentIndex());
    // Restored values are not a preset.
    resetPreset();
}

void DlgConvertResize::takeRanges(const ActionParamRule* rules) {
    // Every unit's boxes span the key's range; those of the other units and
    // of a single side keep their own starting values.
    takeRange(ui.sbWInt, rules, kResizeWidth);
    for (QDoubleSpinBox* box : {ui.sbWDbl, ui.sbWIntP, ui.sbSIntP, ui.sbSDbl})
        takeRange(box, rules, kResizeWidth, false);
    takeRange(ui.sbSInt, rules, kResizeWidth, false);
    takeRange(ui.sbHInt, rules, kResizeHeight);
    for (QDoubleSpinBox* box : {ui.sbHDbl, ui.sbHIntP}) takeRange(box, rules, kResizeHeight, false);
    takeRange(ui.sbISize, rules, kResizeSizeM, false);
}

// ---- Canvas resize ----

DlgConvertCanvas::DlgConvertCanvas(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    appendSizePresets(ui.cbPreset);
    // The list position is what gets stored, so the order must stay; the texts can be translated
    // without harm.
    for (const char* corner : {"Top-Left", "Top-Right", "Bottom-Left", "Bottom-Right"})
        ui.cbPixel->addItem(QCoreApplication::translate("Convert", corner));
    connect(ui.cbPreset, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgConvertCanvas::applyPreset);
    connect(ui.cbUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvertCanvas::updateUnitWidgets);
    connect(ui.cbRelative, &QCheckBox::toggled, this, &DlgConvertCanvas::onRelativeToggled);
    connect(ui.cbMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvertCanvas::updateModeWidgets);
    ui.cpColor->setCurrentColor(Qt::white);
    connectSizeWidgets();
    updateModeWidgets(ui.cbMode->currentIndex());
    for (QSpinBox* s : {ui.sbWInt, ui.sbHInt}) forwardToSettingsChanged(this, s);
    for (QDoubleSpinBox* s : {ui.sbWIntP, ui.sbHIntP, ui.sbWDbl, ui.sbHDbl}) forwardToSettingsChanged(this, s);
    for (QCheckBox* c : {ui.cbRatio, ui.cbOrient}) forwardToSettingsChanged(this, c);
    forwardToSettingsChanged(this, ui.cpColor);
    for (QComboBox* c : {ui.cbPosition, ui.cbMode}) forwardToSettingsChanged(this, c);
    forwardToSettingsChanged(this, ui.sbAlpha);
    forwardToSettingsChanged(this, ui.cbUnit);
    for (QRadioButton* r : {ui.rbColor, ui.rbPixel}) forwardToSettingsChanged(this, r);
    forwardToSettingsChanged(this, ui.cbPixel);
}

void DlgConvertCanvas::connectSizeWidgets() {
    auto reset = [this] { resetPreset(); };
    // The relative switch resets the preset too, since a preset is an absolute size.
    sizeConnections << connect(ui.cbRelative, &QCheckBox::toggled, this, reset)
                    << connect(ui.cbUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this, reset)
                    << connect(ui.sbWInt, QOverload<int>::of(&QSpinBox::valueChanged), this, reset)
                    << connect(ui.sbHInt, QOverload<int>::of(&QSpinBox::valueChanged), this, reset)
                    << connect(ui.sbWDbl, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, reset)
                    << connect(ui.sbHDbl, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, reset);
}

void DlgConvertCanvas::resetPreset() { ui.cbPreset->setCurrentIndex(0); }

void DlgConvertCanvas::applyPreset(int index) {
    if (index <= 0) return;
    disconnectAll(sizeConnections);
    // Must come before the sizes: unticking loads the remembered absolute sizes into the boxes and
    // would overwrite what the preset wrote.
    ui.cbRelative->setChecked(false);
    applySizePreset({ui.cbUnit, ui.sbWInt, ui.sbHInt, ui.sbWIntP, ui.sbHIntP, ui.sbWDbl, ui.sbHDbl}, index,
                    ui.cbPreset->itemText(index));
    connectSizeWidgets();
}

// Mode 0 is the one that uses sizes; in the others the whole size area is hidden and the preset
// disabled. The unit step follows in either case, as it also sets the ranges.
void DlgConvertCanvas::updateModeWidgets(int mode) {
    const bool normal = mode == 0;
    ui.wSize->setVisible(normal);
    ui.cbPreset->setEnabled(normal);
    ui.lPreset->setEnabled(normal);
    ui.cbRatio->setVisible(normal);
    ui.cbOrient->setVisible(normal);
    updateUnitWidgets(ui.cbUnit->currentIndex());
}

void DlgConvertCanvas::updateUnitWidgets(int unit) {
    if (ui.cbMode->currentIndex() == 0) {
        ui.sbWInt->setVisible(pixelUnit(unit));
        ui.sbHInt->setVisible(pixelUnit(unit));
        ui.sbWIntP->setVisible(percentUnit(unit));
        ui.sbHIntP->setVisible(percentUnit(unit));
        ui.sbWDbl->setVisible(printUnit(unit));
        ui.sbHDbl->setVisible(printUnit(unit));
    }
    updateSizeRanges();
}

void DlgConvertCanvas::updateSizeRanges() {
    // Percentages stay 0..800 even when relative. Both size rows follow the
    // switch, so a restore shows each stored size whatever the unit.
    const int low = ui.cbRelative->isChecked() ? -99999 : 0;
    // A range change clips the current value: with low at 0 a relative -50 becomes 0.
    // onRelativeToggled() therefore saves the boxes before calling this and fills them after.
    ui.sbWDbl->setRange(low, 99999.0);
    ui.sbHDbl->setRange(low, 99999.0);
    ui.sbWInt->setRange(low, 99999);
    ui.sbHInt->setRange(low, 99999);
}

// Keeps two sets of pixel and print sizes and swaps them. With 800 in the width box, ticking saves
// 800 and loads the last relative width; after typing -50, unticking saves -50 and brings 800
// back. The percent boxes take no part.
void DlgConvertCanvas::onRelativeToggled(bool checked) {
    if (checked) {
        absPixelWidth = ui.sbWInt->value();
        absPixelHeight = ui.sbHInt->value();
        absPrintWidth = ui.sbWDbl->value();
        absPrintHeight = ui.sbHDbl->value();
        updateSizeRanges();
        ui.sbWInt->setValue(relPixelWidth);
        ui.sbHInt->setValue(relPixelHeight);
        ui.sbWDbl->setValue(relPrintWidth);
        ui.sbHDbl->setValue(relPrintHeight);
    } else {
        relPixelWidth = ui.sbWInt->value();
        relPixelHeight = ui.sbHInt->value();
        relPrintWidth = ui.sbWDbl->value();
        relPrintHeight = ui.sbHDbl->value();
        updateSizeRanges();
        ui.sbWInt->setValue(absPixelWidth);
        ui.sbHInt->setValue(absPixelHeight);
        ui.sbWDbl->setValue(absPrintWidth);
        ui.sbHDbl->setValue(absPrintHeight);
    }
}

ActionParams DlgConvertCanvas::getParams() {
    ActionParams params;
    params.valueRef(kCanvasResizeMode) = ui.cbMode->currentIndex();
    // Unlike in Resize, the sizes of the three units have keys of their own and are stored
    // together: no suffix for pixels, 2 for percent, 3 for print units. A unit switch after a
    // restore then finds the saved numbers.
    params.valueRef(kCanvasResizeWidth) = ui.sbWInt->value();
    params.valueRef(kCanvasResizeHeight) = ui.sbHInt->value();
    params.valueRef(kCanvasResizeWidth2) = ui.sbWIntP->value();
    params.valueRef(kCanvasResizeHeight2) = ui.sbHIntP->value();
    params.valueRef(kCanvasResizeWidth3) = ui.sbWDbl->value();
    params.valueRef(kCanvasResizeHeight3) = ui.sbHDbl->value();
    params.valueRef(kCanvasResizeUnit) = ui.cbUnit->currentIndex();
    params.valueRef(kCanvasResizeRelative) = ui.cbRelative->isChecked();
    params.valueRef(kCanvasResizeRatio) = ui.cbRatio->isChecked();
    params.valueRef(kCanvasResizeOrientation) = ui.cbOrient->isChecked();
    params.valueRef(kCanvasResizeColor) = ui.cpColor->currentColor();
    // One flag for two radio buttons: true is rbPixel, false is rbColor. The colour and the corner
    // are stored whichever is chosen.
    params.valueRef(kCanvasResizeColorFlag) = ui.rbPixel->isChecked();
    params.valueRef(kCanvasResizeColorAt) = ui.cbPixel->currentIndex();
    params.valueRef(kCanvasResizeAlpha) = ui.sbAlpha->value();
    params.valueRef(kCanvasResizePosition) = ui.cbPosition->currentIndex();
    return params;
}

void DlgConvertCanvas::setParams(const ActionParams& params) {
    ui.cbMode->setCurrentIndex(paramInt(params, kCanvasResizeMode));
    const int unit = paramInt(params, kCanvasResizeUnit);
    const int width = paramInt(params, kCanvasResizeWidth), height = paramInt(params, kCanvasResizeHeight);
    const double width2 = paramDouble(params, kCanvasResizeWidth2), height2 = paramDouble(params, kCanvasResizeHeight2);
    const double width3 = paramDouble(params, kCanvasResizeWidth3), height3 = paramDouble(params, kCanvasResizeHeight3);
    const bool relative = paramBool(params, kCanvasResizeRelative);
    const bool ratio = paramBool(params, kCanvasResizeRatio);
    const bool orientation = paramBool(params, kCanvasResizeOrientation);
    QColor colour = toQColor(variantToParamColor(params.value(kCanvasResizeColor)));
    const int position = paramInt(params, kCanvasResizePosition);
    ui.cbUnit->setCurrentIndex(unit);
    ui.cbRelative->setChecked(relative);
    ui.cbRatio->setChecked(ratio);
    ui.cbOrient->setChecked(orientation);
    // Alpha has its own parameter and box, so the button gets an opaque colour. An invalid colour
    // is passed on as it is.
    if (colour.isValid()) colour.setAlpha(255);
    ui.cpColor->setCurrentColor(colour);
    (paramBool(params, kCanvasResizeColorFlag) ? ui.rbPixel : ui.rbColor)->setChecked(true);
    ui.cbPixel->setCurrentIndex(paramInt(params, kCanvasResizeColorAt));
    ui.sbAlpha->setValue(paramInt(params, kCanvasResizeAlpha));
    ui.cbPosition->setCurrentIndex(position);
    // Refreshes visibility even if no list changed, and sets the ranges from the restored switch;
    // a relative width of -50 could otherwise be clipped when it is set below.
    updateUnitWidgets(ui.cbUnit->currentIndex());
    // Last, so the restored numbers win over what the relative swap loaded.
    ui.sbWInt->setValue(width);
    ui.sbHInt->setValue(height);
    ui.sbWIntP->setValue(width2);
    ui.sbHIntP->setValue(height2);
    ui.sbWDbl->setValue(width3);
    ui.sbHDbl->setValue(height3);
    // Called even though a changed size above already resets the list: equal values send no signal
    // and would leave an old preset showing.
    resetPreset();
}

void DlgConvertCanvas::takeRanges(const ActionParamRule* rules) {
    // The pixel and print sizes follow the relative switch (updateSizeRanges).
    takeRange(ui.sbWIntP, rules, kCanvasResizeWidth2);
    takeRange(ui.sbHIntP, rules, kCanvasResizeHeight2);
    takeRange(ui.sbAlpha, rules, kCanvasResizeAlpha);
}

namespace {
QWidget* makeResize(const ProcessBase*) { return new DlgConvertResize; }
QWidget* makeCanvas(const ProcessBase*) { return new DlgConvertCanvas; }
}  // namespace

void registerGeometryPanels() {
    registerActionPanel("Resize", makeResize);
    registerActionPanel("Canvas resize", makeCanvas);
}
