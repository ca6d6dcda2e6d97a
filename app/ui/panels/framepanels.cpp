/*
 * Turns the settings of four frame actions into parameters and back. The widgets hold the state:
 * getParams() reads them into a fresh set, setParams() writes a preset into them, and takeRanges()
 * sets limits from the parameter table, which belongs before a restore because a spin box clips
 * values outside its range. In the Border panel "off" is an unticked box on screen but a special
 * number in the parameters, and both directions translate it. Edits are forwarded to
 * settingsChanged.
 */
#include "app/ui/panels/framepanels.h"

#include <array>

#include "app/actions/framekeys.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/ui/window/smallwidgets.h"

namespace {

// One frame's widgets beside the keys they are stored under, so the three frames can share the
// same loops. The pointers are borrowed from the form. Widgets come as width, radius, colour but
// keys as width, colour, radius; the rows below fill the fields by position, and two swapped keys
// would still compile.
struct FrameWidgets {
    QGroupBox* box;
    QSpinBox* width;
    QSpinBox* radius;
    MyColorButton* colour;
    const char *widthKey, *colourKey, *radiusKey;
};

// Copies the pointers out of the form, so setupUi() must have run. The array is built anew at each
// call.
std::array<FrameWidgets, 3> frames(Ui_DlgConvertBorderClass& ui) {
    return {{{ui.gbFrame1, ui.sbFrame1, ui.sbRadius1, ui.cpFrame1, kBorderFrame1Width, kBorderFrame1Color,
              kBorderFrame1Radius},
             {ui.gbFrame2, ui.sbFrame2, ui.sbRadius2, ui.cpFrame2, kBorderFrame2Width, kBorderFrame2Color,
              kBorderFrame2Radius},
             {ui.gbFrame3, ui.sbFrame3, ui.sbRadius3, ui.cpFrame3, kBorderFrame3Width, kBorderFrame3Color,
              kBorderFrame3Radius}}};
}
}  // namespace

// ---- Border ----

DlgConvertBorder::DlgConvertBorder(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // Starting values come before the forwards below, so filling a new panel reports no edits.
    // Frames 2 and 3 get a width although they are off; it is what counts once they are ticked.
    ui.gbFrame1->setChecked(true);
    ui.sbFrame1->setValue(10);
    ui.cpFrame1->setCurrentColor(QColor(255, 255, 255, 255));
    ui.gbFrame2->setChecked(false);
    ui.sbFrame2->setValue(1);
    ui.cpFrame2->setCurrentColor(QColor(0, 0, 0, 255));
    ui.gbFrame3->setChecked(false);
    ui.sbFrame3->setValue(2);
    ui.cpFrame3->setCurrentColor(QColor(255, 255, 255, 255));
    ui.gbShadow->setChecked(false);
    ui.sbRadius->setValue(3);
    ui.sbDepth->setValue(3);
    ui.cpBackColor->setCurrentColor(QColor(255, 255, 255, 255));
    ui.cpShadowColor->setCurrentColor(QColor(90, 90, 90, 255));
    ui.cbDirection->setCurrentIndex(4);
    ui.cbEnlarge->setChecked(true);
    for (const FrameWidgets& f : frames(ui)) {
        forwardToSettingsChanged(this, f.box);
        forwardToSettingsChanged(this, f.width);
        forwardToSettingsChanged(this, f.colour);
    }
    forwardToSettingsChanged(this, ui.gbShadow);
    forwardToSettingsChanged(this, ui.sbRadius);
    forwardToSettingsChanged(this, ui.sbDepth);
    for (QSpinBox* s : {ui.sbRadius1, ui.sbRadius2, ui.sbRadius3}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.cbAlias);
    forwardToSettingsChanged(this, ui.cbDirection);
    forwardToSettingsChanged(this, ui.cpBackColor);
    forwardToSettingsChanged(this, ui.cpShadowColor);
    forwardToSettingsChanged(this, ui.cbEnlarge);
}

ActionParams DlgConvertBorder::getParams() {
    ActionParams params;
    params.valueRef(kBorderBackColor) = ui.cpBackColor->currentColor();
    // A frame that is off reaches the action as width -1, a shadow that is
    // off as radius 0 (the box starts at 1). Every key is written, so a saved
    // preset holds all the action reads.
    for (const FrameWidgets& f : frames(ui)) {
        params.valueRef(f.radiusKey) = f.radius->value();
        params.valueRef(f.colourKey) = f.colour->currentColor();
        // With the starting values this writes 10 for frame 1 and -1 for the other two, although
        // their boxes hold 1 and 2. Radius and colour are written for a frame that is off too, so
        // a restore brings them back.
        params.valueRef(f.widthKey) = f.box->isChecked() ? f.width->value() : -1;
    }
    params.valueRef(kBorderShadowRadius) = ui.gbShadow->isChecked() ? ui.sbRadius->value() : 0;
    params.valueRef(kBorderShadowDepth) = ui.sbDepth->value();
    // Stored as the position in the list, so reordering its entries would change the meaning of
    // saved presets.
    params.valueRef(kBorderShadowDirection) = ui.cbDirection->currentIndex();
    params.valueRef(kBorderShadowColor) = ui.cpShadowColor->currentColor();
    params.valueRef(kBorderAntialias) = ui.cbAlias->isChecked();
    params.valueRef(kBorderEnlarge) = ui.cbEnlarge->isChecked();
    return params;
}

void DlgConvertBorder::setParams(const ActionParams& params) {
    ui.cpBackColor->setCurrentColor(restoredColor(params, kBorderBackColor));
    for (const FrameWidgets& f : frames(ui)) {
        // A frame that is off keeps the box's width for when it is ticked:
        // frames 2 and 3 then start at 1 and 2, not at the -1 of "off".
        const QVariant* width = params.find(f.widthKey);
        // A width of 0 still counts as on; a negative width or a missing key means off. A stored 5
        // ticks the box and shows 5, a stored -1 unticks it and leaves the number alone.
        const bool on = width && variantToParamInt(*width) >= 0;
        f.box->setChecked(on);
        if (on) f.width->setValue(paramInt(params, f.widthKey));
        f.colour->setCurrentColor(restoredColor(params, f.colourKey));
        f.radius->setValue(paramInt(params, f.radiusKey));
    }
    // Older presets leave the shadow keys out when it is off; a shadow that
    // is off keeps the box's radius for when it is turned on.
    const QVariant* shadow = params.find(kBorderShadowRadius);
    // Here 0 means off, unlike a frame's width: a stored 3 turns the shadow on with radius 3, a
    // stored 0 or a missing key turns it off.
    const bool on = shadow && paramInt(params, kBorderShadowRadius) > 0;
    ui.gbShadow->setChecked(on);
    if (on) ui.sbRadius->setValue(paramInt(params, kBorderShadowRadius));
    ui.sbDepth->setValue(paramInt(params, kBorderShadowDepth));
    ui.cbDirection->setCurrentIndex(paramInt(params, kBorderShadowDirection));
    ui.cpShadowColor->setCurrentColor(restoredColor(params, kBorderShadowColor));
    ui.cbAlias->setChecked(paramBool(params, kBorderAntialias));
    ui.cbEnlarge->setChecked(paramBool(params, kBorderEnlarge));
}

// Where a special number means off, just the maximum is taken and the box keeps its own minimum;
// the table's minimum could let the off value be typed. For those boxes a key without a rule
// leaves the limits as they are.
void DlgConvertBorder::takeRanges(const ActionParamRule* rules) {
    for (const FrameWidgets& f : frames(ui)) {
        takeRange(f.radius, rules, f.radiusKey, false);
        // A frame that is off is its unchecked box, not a width of -1.
        if (const ActionParamRule* width = findParamRule(rules, f.widthKey)) f.width->setMaximum(int(width->max));
    }
    // A shadow that is off is its unchecked group, not a radius of 0.
    if (const ActionParamRule* radius = findParamRule(rules, kBorderShadowRadius))
        ui.sbRadius->setMaximum(int(radius->max));
    takeRange(ui.sbDepth, rules, kBorderShadowDepth, false);
}

// ---- Blurred frame ----

DlgConvertBlurredFrame::DlgConvertBlurredFrame(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.rbSquare);
    forwardToSettingsChanged(this, ui.rbWidth);
    forwardToSettingsChanged(this, ui.sbWidth);
    forwardToSettingsChanged(this, ui.sbHeight);
    forwardToSettingsChanged(this, ui.hsBlur);
    forwardToSettingsChanged(this, ui.sbMarginX);
    forwardToSettingsChanged(this, ui.sbMarginY);
}

ActionParams DlgConvertBlurredFrame::getParams() {
    ActionParams params;
    params.valueRef(kBlurredFrameSquare) = ui.rbSquare->isChecked();
    // Written for a square frame too, so a later switch to rbWidth finds the stored sizes.
    params.valueRef(kBlurredFrameWidth) = ui.sbWidth->value();
    params.valueRef(kBlurredFrameHeight) = ui.sbHeight->value();
    params.valueRef(kBlurredFrameBlur) = ui.hsBlur->value();
    params.valueRef(kBlurredFrameMarginX) = ui.sbMarginX->value();
    params.valueRef(kBlurredFrameMarginY) = ui.sbMarginY->value();
    return params;
}

void DlgConvertBlurredFrame::setParams(const ActionParams& params) {
    // One flag covers both radio buttons, and false stands for rbWidth. The button that should be
    // on is ticked, because Qt ignores unticking the checked button of an exclusive group;
    // clearing rbSquare would not select rbWidth.
    const bool square = paramBool(params, kBlurredFrameSquare);
    const int width = paramInt(params, kBlurredFrameWidth);
    const int height = paramInt(params, kBlurredFrameHeight);
    const int blur = paramInt(params, kBlurredFrameBlur);
    (square ? ui.rbSquare : ui.rbWidth)->setChecked(true);
    ui.sbWidth->setValue(width);
    ui.sbHeight->setValue(height);
    ui.hsBlur->setValue(blur);
    ui.sbMarginX->setValue(paramInt(params, kBlurredFrameMarginX));
    ui.sbMarginY->setValue(paramInt(params, kBlurredFrameMarginY));
}

void DlgConvertBlurredFrame::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbWidth, rules, kBlurredFrameWidth);
    takeRange(ui.sbHeight, rules, kBlurredFrameHeight);
    takeRange(ui.hsBlur, rules, kBlurredFrameBlur);
    takeRange(ui.sbMarginX, rules, kBlurredFrameMarginX);
    takeRange(ui.sbMarginY, rules, kBlurredFrameMarginY);
}

// ---- Inner Frame ----

DlgConvertInnerFrame::DlgConvertInnerFrame(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(QColor(255, 255, 255, 255));
    // Black at alpha 128 of 255, about half opaque, while the other colour starts fully opaque.
    // Alpha is switched on for this button alone.
    ui.cpFillColor->setCurrentColor(QColor(0, 0, 0, 128));
    ui.cpFillColor->setAlphaAllowed(true);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.cpFillColor);
    forwardToSettingsChanged(this, ui.sbWidth);
    forwardToSettingsChanged(this, ui.sbDistance);
}

ActionParams DlgConvertInnerFrame::getParams() {
    ActionParams params;
    params.valueRef(kInnerFrameColor) = ui.cpColor->currentColor();
    params.valueRef(kInnerFrameFillColor) = ui.cpFillColor->currentColor();
    // sbDistance is stored under the offset key; setParams() and takeRanges() use the same
    // pairing.
    params.valueRef(kInnerFrameOffset) = ui.sbDistance->value();
    params.valueRef(kInnerFrameWidth) = ui.sbWidth->value();
    return params;
}

void DlgConvertInnerFrame::setParams(const ActionParams& params) {
    ui.cpColor->setCurrentColor(restoredColor(params, kInnerFrameColor));
    ui.cpFillColor->setCurrentColor(restoredColor(params, kInnerFrameFillColor));
    ui.sbDistance->setValue(paramInt(params, kInnerFrameOffset));
    ui.sbWidth->setValue(paramInt(params, kInnerFrameWidth));
}

void DlgConvertInnerFrame::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbDistance, rules, kInnerFrameOffset, false);
    takeRange(ui.sbWidth, rules, kInnerFrameWidth, false);
}

// ---- Border 3D ----

DlgConvert3DBorder::DlgConvert3DBorder(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(QColor(255, 255, 255, 255));
    // The slider and the spin box follow each other, so just the spin box is read, restored and
    // reported; forwarding the slider as well would report one edit twice.
    coupleIntPair(ui.hsValue, ui.sbValue);
    forwardToSettingsChanged(this, ui.sbValue);
    forwardToSettingsChanged(this, ui.cpColor);
}

ActionParams DlgConvert3DBorder::getParams() {
    ActionParams params;
    params.valueRef(kBorder3DSize) = ui.sbValue->value();
    params.valueRef(kBorder3DColor) = ui.cpColor->currentColor();
    return params;
}

void DlgConvert3DBorder::setParams(const ActionParams& params) {
    ui.sbValue->setValue(paramInt(params, kBorder3DSize));
    ui.cpColor->setCurrentColor(restoredColor(params, kBorder3DColor));
}

void DlgConvert3DBorder::takeRanges(const ActionParamRule* rules) {
    // Both halves get the same limits; a narrower slider would clip the number and pass it back to
    // the spin box.
    takeRange(ui.hsValue, ui.sbValue, rules, kBorder3DSize);
}

// Each name is the key under which a panel's factory is registered. The factories are passed and
// not called, so no widget is built here.
void registerFramePanels() {
    registerActionPanel("Border", newParentlessPanel<DlgConvertBorder>);
    registerActionPanel("Blurred frame", newParentlessPanel<DlgConvertBlurredFrame>);
    registerActionPanel("Inner Frame", newParentlessPanel<DlgConvertInnerFrame>);
    registerActionPanel("Border 3D", newParentlessPanel<DlgConvert3DBorder>);
}
