/*
 * Builds the option panels of the actions that change a picture's geometry, resolution, fields or
 * colour depth. The settings live in the controls themselves: getParams packs them into action
 * parameters, setParams writes parameters back into the controls, and takeRanges hands the
 * action's rules to the numeric ones. The constructors fill the lists, set start values and wire
 * the controls that enable or follow one another. Radio groups and combo boxes are stored as small
 * numbers, so the mapping in getParams and the one in setParams have to stay in step. The last
 * function registers the panels by action name.
 */
#include "app/ui/panels/transformpanels.h"

#include <QMenu>

#include "app/actions/geometrykeys.h"
#include "app/actions/modekeys.h"
#include "app/actions/processbase.h"
#include "app/actions/transformkeys.h"
#include "app/ui/window/smallwidgets.h"

namespace {
// Looks the text up in the shared "Convert" context; a text without a translation comes back
// unchanged, so the English wording doubles as the fallback.
QString convertText(const char* text) { return QCoreApplication::translate("Convert", text); }

void addCornerItems(QComboBox* combo) {
    // The order is part of the stored format: the automatic crop saves the combo's index, so 0 is
    // Top-Left and 3 is Bottom-Right. A reordered list would give saved settings another corner.
    for (const char* corner : {"Top-Left", "Top-Right", "Bottom-Left", "Bottom-Right"})
        combo->addItem(convertText(corner));
}

}  // namespace

// ---- Crop ----

DlgConvertCrop::DlgConvertCrop(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // One button's toggled signal serves both rows. It reports true when the position way is
    // chosen and false when it is left, so this row is enabled exactly when the edge row below is
    // disabled.
    for (QSpinBox* s : {ui.sbX, ui.sbY, ui.sbW, ui.sbH})
        connect(ui.rbPosition, &QRadioButton::toggled, s, &QWidget::setEnabled);
    for (QSpinBox* s : {ui.sbT, ui.sbL, ui.sbB, ui.sbR})
        connect(ui.rbPosition, &QRadioButton::toggled, s, &QWidget::setDisabled);
    forwardToSettingsChanged(this, ui.rbPosition);
    for (QSpinBox* s : {ui.sbX, ui.sbY, ui.sbW, ui.sbH, ui.sbT, ui.sbB, ui.sbL, ui.sbR})
        forwardToSettingsChanged(this, s);
}

ActionParams DlgConvertCrop::getParams() {
    ActionParams params;
    const bool position = ui.rbPosition->isChecked();
    params.valueRef(kCropMethod) = position ? 0 : 1;
    const QSpinBox* const byPosition[] = {ui.sbX, ui.sbY, ui.sbW, ui.sbH};
    // The four generic values change meaning with the method. Under method 0 they are x, y, width
    // and height, under method 1 top, bottom, left and right, so a value2 of 20 is a y position in
    // one case and a bottom margin in the other. setParams and takeRanges list the boxes in this
    // same order, which differs from the top, left, bottom, right order used in the constructor.
    const QSpinBox* const byEdge[] = {ui.sbT, ui.sbB, ui.sbL, ui.sbR};
    const char* const keys[] = {kCropValue1, kCropValue2, kCropValue3, kCropValue4};
    for (int i = 0; i < 4; ++i) params.valueRef(keys[i]) = (position ? byPosition : byEdge)[i]->value();
    return params;
}

void DlgConvertCrop::setParams(const ActionParams& params) {
    const int method = paramInt(params, kCropMethod);
    int values[4];
    const char* const keys[] = {kCropValue1, kCropValue2, kCropValue3, kCropValue4};
    for (int i = 0; i < 4; ++i) values[i] = paramInt(params, keys[i]);
    (method == 0 ? ui.rbPosition : ui.rbEdge)->setChecked(true);
    QSpinBox* const byPosition[] = {ui.sbX, ui.sbY, ui.sbW, ui.sbH};
    QSpinBox* const byEdge[] = {ui.sbT, ui.sbB, ui.sbL, ui.sbR};
    // Only the row of the stored method is filled; the other keeps what it showed. A spin box
    // clamps what it is given to its current range, so a value beyond it appears as the nearest
    // bound.
    for (int i = 0; i < 4; ++i) (method == 0 ? byPosition : byEdge)[i]->setValue(values[i]);
}

void DlgConvertCrop::takeRanges(const ActionParamRule* rules) {
    // Both rows show the same four keys, each as its method reads them.
    const char* const keys[] = {kCropValue1, kCropValue2, kCropValue3, kCropValue4};
    QSpinBox* const byPosition[] = {ui.sbX, ui.sbY, ui.sbW, ui.sbH};
    QSpinBox* const byEdge[] = {ui.sbT, ui.sbB, ui.sbL, ui.sbR};
    for (int i = 0; i < 4; ++i) {
        takeRange(byPosition[i], rules, keys[i]);
        takeRange(byEdge[i], rules, keys[i]);
    }
}

// ---- Automatic crop ----

DlgConvertAutoCrop::DlgConvertAutoCrop(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The corner list and the colour picker exclude each other: the first is used when the colour
    // comes from a corner pixel, the second when it is picked by hand.
    connect(ui.rbPixel, &QRadioButton::toggled, ui.cbPixel, &QWidget::setEnabled);
    connect(ui.rbPixel, &QRadioButton::toggled, ui.cpColor, &QWidget::setDisabled);
    addCornerItems(ui.cbPixel);
    ui.cpColor->setCurrentColor(Qt::white);
    forwardToSettingsChanged(this, ui.rbPixel);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.cbPixel);
    for (QCheckBox* c : {ui.cbTop, ui.cbBottom, ui.cbLeft, ui.cbRight, ui.cbHorizontal, ui.cbVertical})
        forwardToSettingsChanged(this, c);
    forwardToSettingsChanged(this, ui.sbTol);
    for (QRadioButton* r : {ui.rbEdges, ui.rbZealous}) forwardToSettingsChanged(this, r);
    // Leaving the edges mode sends false, so this single connection also covers the switch to the
    // other mode: the four side boxes go grey and the two direction boxes become usable.
    connect(ui.rbEdges, &QRadioButton::toggled, this, [this](bool edges) {
        enableAll({ui.cbTop, ui.cbBottom, ui.cbLeft, ui.cbRight}, edges);
        enableAll({ui.cbHorizontal, ui.cbVertical}, !edges);
    });
}

ActionParams DlgConvertAutoCrop::getParams() {
    ActionParams params;
    params.valueRef(kAutomaticCropMethod) = ui.rbPixel->isChecked() ? 0 : 1;
    params.valueRef(kAutomaticCropPosition) = ui.cbPixel->currentIndex();
    params.valueRef(kAutomaticCropColor) = ui.cpColor->currentColor();
    params.valueRef(kAutomaticCropTolerance) = ui.sbTol->value();
    params.valueRef(kAutomaticCropMode) = ui.rbEdges->isChecked() ? 0 : 1;
    // A bit for each side: 1 top, 2 bottom, 4 left, 8 right. Top and left checked give 5, all four
    // give 15. The direction below is packed the same way, with 1 for horizontal and 2 for
    // vertical.
    params.valueRef(kAutomaticCropEdges) = (ui.cbTop->isChecked() ? 1u : 0u) | (ui.cbBottom->isChecked() ? 2u : 0u) |
                               (ui.cbLeft->isChecked() ? 4u : 0u) | (ui.cbRight->isChecked() ? 8u : 0u);
    params.valueRef(kAutomaticCropDirection) =
        (ui.cbHorizontal->isChecked() ? 1u : 0u) | (ui.cbVertical->isChecked() ? 2u : 0u);
    return params;
}

void DlgConvertAutoCrop::setParams(const ActionParams& params) {
    const int method = paramInt(params, kAutomaticCropMethod);
    const int position = paramInt(params, kAutomaticCropPosition);
    const QColor colour = restoredColor(params, kAutomaticCropColor);
    const int tolerance = paramInt(params, kAutomaticCropTolerance);
    const int mode = paramInt(params, kAutomaticCropMode);
    // Looked up with find so that a missing key can be told from a stored 0. Missing means all
    // sides and both directions, since 0xff has every tested bit set, while 0 unchecks them all. A
    // stored -1 also becomes 0xff after the mask.
    const QVariant* edgesValue = params.find(kAutomaticCropEdges);
    const QVariant* directionValue = params.find(kAutomaticCropDirection);
    const unsigned edges = edgesValue ? unsigned(variantToParamInt(*edgesValue)) & 0xff : 0xff;
    const unsigned direction = directionValue ? unsigned(variantToParamInt(*directionValue)) & 0xff : 0xff;
    (method == 0 ? ui.rbPixel : ui.rbColor)->setChecked(true);
    // Also when neither button was on before, so that no toggle ran: only the
    // chosen way of finding the colour can be edited.
    ui.cbPixel->setEnabled(method == 0);
    ui.cpColor->setEnabled(method != 0);
    ui.cbPixel->setCurrentIndex(position);
    ui.cpColor->setCurrentColor(colour);
    ui.sbTol->setValue(tolerance);
    // A mode other than 0 or 1 leaves both buttons as they are.
    if (mode == 0) ui.rbEdges->setChecked(true);
    if (mode == 1) ui.rbZealous->setChecked(true);
    ui.cbTop->setChecked(edges & 1);
    ui.cbBottom->setChecked(edges & 2);
    ui.cbLeft->setChecked(edges & 4);
    ui.cbRight->setChecked(edges & 8);
    ui.cbHorizontal->setChecked(direction & 1);
    ui.cbVertical->setChecked(direction & 2);
}

void DlgConvertAutoCrop::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbTol, rules, kAutomaticCropTolerance);
}

// ---- Rotate ----

QAction* (*DlgConvertRotate::execAngleMenu)(QMenu*, const QPoint&) = [](QMenu* menu, const QPoint& at) {
    // Blocks in the menu's own event loop until an entry is picked, and gives null when the menu
    // is dismissed. showAngleMenu calls it through the static pointer, so the blocking call can be
    // replaced without touching the panel.
    return menu->exec(at);
};

DlgConvertRotate::DlgConvertRotate(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The lambda carries the slider's int over to the double box. The box holds the angle that
    // getParams reads; the slider is just a coarser handle on it.
    connect(ui.hsAngle, &QSlider::valueChanged, ui.sbAngle, [this](int v) { ui.sbAngle->setValue(v); });
    connect(ui.sbAngle, QOverload<double>::of(&QDoubleSpinBox::valueChanged), ui.hsAngle, [this](double x) {
        // Blocked, so the slider's whole number does not overwrite a typed 12.5.
        const bool was = ui.hsAngle->blockSignals(true);
        // The cast drops the fraction toward zero, so 12.5 puts the slider at 12 and -12.5 at -12.
        // The earlier blocking state is put back afterwards rather than simply cleared, so a block
        // set by someone else stays in force.
        ui.hsAngle->setValue(int(x));
        ui.hsAngle->blockSignals(was);
    });
    connect(ui.tbMenu, &QToolButton::clicked, this, &DlgConvertRotate::showAngleMenu);
    ui.cpBackColor->setCurrentColor(Qt::white);
    ui.cpBackColor->setAlphaAllowed(true);
    forwardToSettingsChanged(this, ui.sbAngle);
    for (QCheckBox* c : {ui.cbSmooth, ui.cbCrop}) forwardToSettingsChanged(this, c);
    forwardToSettingsChanged(this, ui.cpBackColor);
    forwardToSettingsChanged(this, ui.cbOrient);
    for (QRadioButton* r : {ui.rbAngle, ui.rbExif}) forwardToSettingsChanged(this, r);
}

void DlgConvertRotate::showAngleMenu() {
    QMenu menu;
    const struct {
        const char* text;
        int angle;
    } entries[] = {{"180° left", -180}, {"90° left", -90}, {nullptr, 0}, {"90° right", 90}, {"180° right", 180}};
    // Left turns are negative and right turns positive. The entry without a text is the zero
    // angle, whose label needs no translation. The angle travels as the action's data, so the
    // labels can be translated freely.
    for (const auto& e : entries) {
        const QString text = e.text ? QCoreApplication::translate("DlgConvertRotate", e.text) : QStringLiteral("0°");
        menu.addAction(text)->setData(e.angle);
    }
    // The menu lives on the stack and owns its actions, so the chosen angle has to be read before
    // this method returns. A dismissed menu gives null and the angle stays. Otherwise the box is
    // set, and its valueChanged connection moves the slider along.
    QAction* chosen = execAngleMenu(&menu, ui.tbMenu->mapToGlobal(ui.tbMenu->rect().topRight()));
    if (chosen) ui.sbAngle->setValue(chosen->data().toInt());
}

ActionParams DlgConvertRotate::getParams() {
    ActionParams params;
    params.valueRef(kRotateByexif) = ui.rbExif->isChecked();
    params.valueRef(kRotateAngle) = ui.sbAngle->value();
    params.valueRef(kRotateSmooth) = ui.cbSmooth->isChecked();
    params.valueRef(kRotateCrop) = ui.cbCrop->isChecked();
    params.valueRef(kRotateColor) = ui.cpBackColor->currentColor();
    params.valueRef(kRotateOrient) = ui.cbOrient->currentIndex();
    return params;
}

void DlgConvertRotate::setParams(const ActionParams& params) {
    const bool byExif = paramBool(params, kRotateByexif);
    const double angle = paramDouble(params, kRotateAngle);
    const bool smooth = paramBool(params, kRotateSmooth);
    const bool crop = paramBool(params, kRotateCrop);
    const QColor colour = restoredColor(params, kRotateColor);
    ui.rbExif->setChecked(byExif);
    ui.sbAngle->setValue(angle);
    ui.cbSmooth->setChecked(smooth);
    ui.cbCrop->setChecked(crop);
    ui.cpBackColor->setCurrentColor(colour);
    ui.cbOrient->setCurrentIndex(paramInt(params, kRotateOrient));
}

void DlgConvertRotate::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbAngle, rules, kRotateAngle);
    // Slider and box show the same angle, so both take the rule of the one key.
    takeRange(ui.hsAngle, rules, kRotateAngle);
}

// ---- Aspect Pad, Automatic deskew ----

DlgConvertAspectPad::DlgConvertAspectPad(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(QColor(0, 0, 0, 255));
    forwardToSettingsChanged(this, ui.cbMode);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.sbRatio);
}

ActionParams DlgConvertAspectPad::getParams() {
    ActionParams params;
    // The mode is saved as the list index, so the item order in the form is part of the stored
    // format.
    params.valueRef(kAspectPadMode) = ui.cbMode->currentIndex();
    params.valueRef(kAspectPadColor) = ui.cpColor->currentColor();
    params.valueRef(kAspectPadRatio) = ui.sbRatio->value();
    return params;
}

void DlgConvertAspectPad::setParams(const ActionParams& params) {
    ui.cbMode->setCurrentIndex(paramInt(params, kAspectPadMode));
    ui.cpColor->setCurrentColor(restoredColor(params, kAspectPadColor));
    ui.sbRatio->setValue(paramDouble(params, kAspectPadRatio));
}

void DlgConvertAspectPad::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbRatio, rules, kAspectPadRatio);
}

DlgConvertAutoDeskew::DlgConvertAutoDeskew(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(Qt::white);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.cbSmooth);
}

ActionParams DlgConvertAutoDeskew::getParams() {
    ActionParams params;
    params.valueRef(kAutomaticDeskewColor) = ui.cpColor->currentColor();
    params.valueRef(kAutomaticDeskewSmooth) = ui.cbSmooth->isChecked();
    return params;
}

void DlgConvertAutoDeskew::setParams(const ActionParams& params) {
    ui.cpColor->setCurrentColor(restoredColor(params, kAutomaticDeskewColor));
    ui.cbSmooth->setChecked(paramBool(params, kAutomaticDeskewSmooth));
}

// Nothing to limit: the panel has a colour and a check box but no number.
void DlgConvertAutoDeskew::takeRanges(const ActionParamRule*) {}

// ---- Offset ----

DlgConvertOffset::DlgConvertOffset(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleIntPair(ui.hsVert, ui.sbVert);
    coupleIntPair(ui.hsHorz, ui.sbHorz);
    // The reset buttons write the box because that is the control getParams reads.
    connect(ui.tbHorzReset, &QToolButton::clicked, this, [this] { ui.sbHorz->setValue(0); });
    connect(ui.tbVertReset, &QToolButton::clicked, this, [this] { ui.sbVert->setValue(0); });
    for (QSpinBox* s : {ui.sbVert, ui.sbHorz}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.cpColor);
    for (QRadioButton* r : {ui.rbColor, ui.rbRepeat, ui.rbWrap}) forwardToSettingsChanged(this, r);
}

ActionParams DlgConvertOffset::getParams() {
    ActionParams params;
    params.valueRef(kOffsetVert) = ui.sbVert->value();
    params.valueRef(kOffsetHorz) = ui.sbHorz->value();
    params.valueRef(kOffsetColor) = ui.cpColor->currentColor();
    // 0 is colour, 1 repeat and 2 wrap, with wrap also standing for no button checked. Reading
    // back goes the other way: setParams takes any number besides 1 and 2 as colour.
    params.valueRef(kOffsetMethod) = ui.rbColor->isChecked() ? 0 : ui.rbRepeat->isChecked() ? 1 : 2;
    return params;
}

void DlgConvertOffset::setParams(const ActionParams& params) {
    ui.sbVert->setValue(paramInt(params, kOffsetVert));
    ui.sbHorz->setValue(paramInt(params, kOffsetHorz));
    // Opaque black stands in when no colour is stored.
    ui.cpColor->setCurrentColor(restoredColor(params, kOffsetColor, QColor(0, 0, 0, 255)));
    const int method = paramInt(params, kOffsetMethod);
    (method == 1 ? ui.rbRepeat : method == 2 ? ui.rbWrap : ui.rbColor)->setChecked(true);
}

void DlgConvertOffset::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsHorz, ui.sbHorz, rules, kOffsetHorz);
    takeRange(ui.hsVert, ui.sbVert, rules, kOffsetVert);
}

// ---- Set DPI, Mirror, Symmetry ----

DlgConvertDpi::DlgConvertDpi(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // "Keep print size" changes the picture's size, so the preview follows.
    for (QSpinBox* s : {ui.sbX, ui.sbY}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.cbSize);
}

ActionParams DlgConvertDpi::getParams() {
    ActionParams params;
    params.valueRef(kSetDPIX) = ui.sbX->value();
    params.valueRef(kSetDPIY) = ui.sbY->value();
    params.valueRef(kSetDPIKeep) = ui.cbSize->isChecked();
    return params;
}

void DlgConvertDpi::setParams(const ActionParams& params) {
    const int x = paramInt(params, kSetDPIX), y = paramInt(params, kSetDPIY);
    const bool keep = paramBool(params, kSetDPIKeep);
    ui.sbX->setValue(x);
    ui.sbY->setValue(y);
    ui.cbSize->setChecked(keep);
}

void DlgConvertDpi::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbX, rules, kSetDPIX);
    takeRange(ui.sbY, rules, kSetDPIY);
}

DlgConvertMirror::DlgConvertMirror(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.rbVert);
}

ActionParams DlgConvertMirror::getParams() {
    ActionParams params;
    // 0 is the rbVert button and 1 the other one; on reading back, anything but 0 selects rbHorz.
    params.valueRef(kMirrorMethod) = ui.rbVert->isChecked() ? 0 : 1;
    return params;
}

void DlgConvertMirror::setParams(const ActionParams& params) {
    (paramInt(params, kMirrorMethod) == 0 ? ui.rbVert : ui.rbHorz)->setChecked(true);
}

// The panel has two radio buttons and no number to limit.
void DlgConvertMirror::takeRanges(const ActionParamRule*) {}

DlgConvertSymetry::DlgConvertSymetry(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.cbMethod);
    forwardToSettingsChanged(this, ui.sbAngle);
    forwardToSettingsChanged(this, ui.sbSides);
    connect(ui.cbMethod, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int method) {
        // Angle and number of sides belong to the fourth method in the list, index 3, and are
        // greyed out for the others. The test relies on the item order in the form.
        enableAll({ui.sbAngle, ui.sbSides}, method == 3);
    });
}

ActionParams DlgConvertSymetry::getParams() {
    ActionParams params;
    params.valueRef(kSymmetryMethod) = ui.cbMethod->currentIndex();
    // Angle and sides are written whatever the method is, so values entered for method 3 are still
    // there after another method was saved and restored.
    params.valueRef(kSymmetryAngle) = ui.sbAngle->value();
    params.valueRef(kSymmetrySides) = ui.sbSides->value();
    return params;
}

void DlgConvertSymetry::setParams(const ActionParams& params) {
    ui.cbMethod->setCurrentIndex(paramInt(params, kSymmetryMethod));
    ui.sbAngle->setValue(paramInt(params, kSymmetryAngle));
    ui.sbSides->setValue(paramInt(params, kSymmetrySides));
}

void DlgConvertSymetry::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbAngle, rules, kSymmetryAngle);
    takeRange(ui.sbSides, rules, kSymmetrySides);
}

DlgConvertDeinterlace::DlgConvertDeinterlace(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.rbEven);
    forwardToSettingsChanged(this, ui.rbDup);
}

ActionParams DlgConvertDeinterlace::getParams() {
    ActionParams params;
    // The two choices are stored with unlike numbers: rbEven writes 1 and its counterpart 0, while
    // rbDup writes 2 and its counterpart 0. setParams tests for exactly 1 and exactly 2, so a 1
    // under the second key selects rbInterp.
    params.valueRef(kDeInterlaceEliminate) = ui.rbEven->isChecked() ? 1 : 0;
    params.valueRef(kDeInterlaceNewFields) = ui.rbDup->isChecked() ? 2 : 0;
    return params;
}

void DlgConvertDeinterlace::setParams(const ActionParams& params) {
    (paramInt(params, kDeInterlaceEliminate) == 1 ? ui.rbEven : ui.rbOdd)->setChecked(true);
    (paramInt(params, kDeInterlaceNewFields) == 2 ? ui.rbDup : ui.rbInterp)->setChecked(true);
}

// Radio buttons alone, so there is no range to take.
void DlgConvertDeinterlace::takeRanges(const ActionParamRule*) {}

// ---- Change color depth ----

DlgConvertColors::DlgConvertColors(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The item text is itself the stored number: getParams converts the shown text, so these
    // labels have to stay plain digits and must not be translated.
    for (const char* n : {"4", "8", "16", "32", "64", "128", "256"}) ui.cbGrey->addItem(QString::fromLatin1(n));
    for (const char* n : {"8", "16", "32", "64", "128", "216", "256"}) ui.cbColors->addItem(QString::fromLatin1(n));
    // Index 6 is "256" in both lists, the same count that setParams shows when a negative one is
    // stored.
    ui.cbGrey->setCurrentIndex(6);
    ui.cbColors->setCurrentIndex(6);
    ui.sbAlpha->setValue(255);
    // The colour a restore gives when none is stored, shown from the start.
    ui.cpBackColor->setCurrentColor(Qt::white);
    // Hooked to clicked, which setChecked does not emit. A click rebuilds the dither list at once,
    // while code that checks a button, as setParams does, has to call updateDitherList itself.
    for (QRadioButton* r : {ui.rbBinary, ui.rbGrey, ui.rbColors, ui.rb24B, ui.rb32B})
        connect(r, &QRadioButton::clicked, this, &DlgConvertColors::updateDitherList);
    updateDitherList();
    for (QRadioButton* r : {ui.rbBinary, ui.rbGrey, ui.rbColors, ui.rb24B, ui.rb32B}) forwardToSettingsChanged(this, r);
    for (QComboBox* c : {ui.cbDither, ui.cbColors, ui.cbGrey}) forwardToSettingsChanged(this, c);
    forwardToSettingsChanged(this, ui.sbAlpha);
    forwardToSettingsChanged(this, ui.cpBackColor);
    forwardToSettingsChanged(this, ui.cbReplace);
}

void DlgConvertColors::updateDitherList() {
    // Starts from an empty list with everything greyed out, then each mode turns on what it needs.
    // The 24-bit mode matches no branch and so keeps the list empty, which getParams reports as
    // -1. The 32-bit mode turns on just the alpha controls.
    ui.cbDither->clear();
    enableAll({ui.cbDither, ui.cbGrey, ui.cbColors, ui.lAlpha, ui.sbAlpha, ui.lDither}, false);
    const auto fill = [this](std::initializer_list<std::pair<QString, int>> items, int selected) {
        // The action's dither number goes in as item data because it differs from the row:
        // Floyd-Steinberg is 5 but sits in row 2 of the colours list.
        for (const auto& i : items) ui.cbDither->addItem(i.first, i.second);
        // This is a row, not a dither number. Row 2 is Floyd-Steinberg in the binary and colours
        // lists, row 1 is Bayer in the grey one. Each rebuild returns to this default, so a choice
        // made earlier in the list is lost.
        ui.cbDither->setCurrentIndex(selected);
        enableAll({ui.cbDither, ui.lDither}, true);
    };
    const QString none = convertText("None");
    const QString floyd = QStringLiteral("Floyd-Steinberg"), bayer = QStringLiteral("Bayer");
    if (ui.rbBinary->isChecked()) {
        fill({{none, 0}, {convertText("Pattern"), 1}, {floyd, 5}, {QStringLiteral("HalfTone 45"), 2},
              {QStringLiteral("HalfTone 90"), 3}},
             2);
    } else if (ui.rbGrey->isChecked()) {
        fill({{none, 0}, {bayer, 1}}, 1);
        ui.cbGrey->setEnabled(true);
    } else if (ui.rbColors->isChecked()) {
        fill({{none, 0}, {bayer, 1}, {floyd, 5}}, 2);
        ui.cbColors->setEnabled(true);
    } else if (ui.rb32B->isChecked()) {
        enableAll({ui.lAlpha, ui.sbAlpha}, true);
    }
}

ActionParams DlgConvertColors::getParams() {
    ActionParams params;
    // The stored numbers do not follow the order used elsewhere in this class: 0 binary, 1
    // colours, 2 grey, 3 24-bit, 4 32-bit. 3 is also the answer when no button is checked, and
    // setParams likewise shows 24-bit for a number it does not know.
    const int method = ui.rbBinary->isChecked() ? 0 : ui.rbColors->isChecked() ? 1 : ui.rbGrey->isChecked() ? 2
                                                : ui.rb32B->isChecked()   ? 4 : 3;
    params.valueRef(kChangeColorDepthMethod) = method;
    // -1: no dither list or no count belongs to the mode.
    params.valueRef(kChangeColorDepthDither) =
        ui.cbDither->currentIndex() >= 0 ? ui.cbDither->currentData().toInt() : -1;
    // Two modes have a count, each with its own combo, but both write the same key. With 216
    // chosen in colours mode the key gets 216; binary and the true-colour modes write -1.
    const QComboBox* counts = method == 1 ? ui.cbColors : method == 2 ? ui.cbGrey : nullptr;
    params.valueRef(kChangeColorDepthNcompo) = counts ? counts->currentText().toInt() : -1;
    params.valueRef(kChangeColorDepthAlpha) = ui.sbAlpha->value();
    params.valueRef(kChangeColorDepthReplaceAlpha) = ui.cbReplace->isChecked();
    params.valueRef(kChangeColorDepthBackColor) = ui.cpBackColor->currentColor();
    return params;
}

void DlgConvertColors::setParams(const ActionParams& params) {
    const int method = paramInt(params, kChangeColorDepthMethod);
    const int dither = paramInt(params, kChangeColorDepthDither);
    const int ncompo = paramInt(params, kChangeColorDepthNcompo);
    const int alpha = paramInt(params, kChangeColorDepthAlpha);
    const bool replace = paramBool(params, kChangeColorDepthReplaceAlpha);
    QRadioButton* mode = method == 0   ? ui.rbBinary
                         : method == 1 ? ui.rbColors
                         : method == 2 ? ui.rbGrey
                         : method == 4 ? ui.rb32B
                                       : ui.rb24B;
    mode->setChecked(true);
    // Has to come after the button is checked, since the list depends on it, and before the stored
    // dither is selected, since the rebuild clears the list and picks the mode's default.
    updateDitherList();
    // -1 is no dither, and no count the whole palette or grey ramp, as the
    // action reads them; another value the lists lack is added to them.
    if (ui.cbDither->count() > 0) {
        // Example: grey mode with a stored 5 finds no such entry, as that list holds 0 and 1, so a
        // "Floyd-Steinberg" item is added and selected. A 4 has no name here and is shown as "4".
        // The names for 0 and 1 are not needed because every filled list already has both.
        const int shown = dither < 0 ? 0 : dither;
        const char* name = shown == 2   ? "HalfTone 45"
                           : shown == 3 ? "HalfTone 90"
                           : shown == 5 ? "Floyd-Steinberg"
                                        : nullptr;
        selectNumberItem(ui.cbDither, shown, name ? QLatin1String(name) : QString::number(shown));
    }
    QComboBox* counts = method == 1 ? ui.cbColors : method == 2 ? ui.cbGrey : nullptr;
    if (counts) {
        // A stored 100 is added as "100", and getParams reads it back from that text unchanged.
        const int shown = ncompo < 0 ? 256 : ncompo;
        selectNumberItem(counts, shown, QString::number(shown));
    }
    ui.sbAlpha->setValue(alpha);
    ui.cbReplace->setChecked(replace);
    ui.cpBackColor->setCurrentColor(restoredColor(params, kChangeColorDepthBackColor, QColor(255, 255, 255, 255)));
}

void DlgConvertColors::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbAlpha, rules, kChangeColorDepthAlpha);
    takeRange(ui.cbDither, rules, kChangeColorDepthDither);
    // Both count combos stand for the same key, so both take its rule, whichever mode is on.
    takeRange(ui.cbColors, rules, kChangeColorDepthNcompo);
    takeRange(ui.cbGrey, rules, kChangeColorDepthNcompo);
}

void registerTransformPanels() {
    // The text is the name the panel is registered under and goes in as written, unlike the combo
    // labels, which pass through translation.
    registerActionPanel("Crop", newParentlessPanel<DlgConvertCrop>);
    registerActionPanel("Automatic crop", newParentlessPanel<DlgConvertAutoCrop>);
    registerActionPanel("Rotate", newParentlessPanel<DlgConvertRotate>);
    registerActionPanel("Aspect Pad", newParentlessPanel<DlgConvertAspectPad>);
    registerActionPanel("Automatic deskew", newParentlessPanel<DlgConvertAutoDeskew>);
    registerActionPanel("Offset", newParentlessPanel<DlgConvertOffset>);
    registerActionPanel("Set DPI", newParentlessPanel<DlgConvertDpi>);
    registerActionPanel("Mirror", newParentlessPanel<DlgConvertMirror>);
    registerActionPanel("Symmetry", newParentlessPanel<DlgConvertSymetry>);
    registerActionPanel("De-interlace", newParentlessPanel<DlgConvertDeinterlace>);
    registerActionPanel("Change color depth", newParentlessPanel<DlgConvertColors>);
}
