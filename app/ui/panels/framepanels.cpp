#include "app/ui/panels/framepanels.h"

#include <array>

#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/ui/window/smallwidgets.h"

namespace {

struct FrameWidgets {
    QGroupBox* box;
    QSpinBox* width;
    QSpinBox* radius;
    MyColorButton* colour;
    const char *widthKey, *colourKey, *radiusKey;
};

std::array<FrameWidgets, 3> frames(Ui_DlgConvertBorderClass& ui) {
    return {{{ui.gbFrame1, ui.sbFrame1, ui.sbRadius1, ui.cpFrame1, "frame1_width", "frame1_color", "frame1_radius"},
             {ui.gbFrame2, ui.sbFrame2, ui.sbRadius2, ui.cpFrame2, "frame2_width", "frame2_color", "frame2_radius"},
             {ui.gbFrame3, ui.sbFrame3, ui.sbRadius3, ui.cpFrame3, "frame3_width", "frame3_color", "frame3_radius"}}};
}
}  // namespace

// ---- Border ----

DlgConvertBorder::DlgConvertBorder(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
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
    params.valueRef("back_color") = ui.cpBackColor->currentColor();
    // A frame that is off reaches the action as width -1, a shadow that is
    // off as radius 0 (the box starts at 1). Every key is written, so a saved
    // preset holds all the action reads.
    for (const FrameWidgets& f : frames(ui)) {
        params.valueRef(f.radiusKey) = f.radius->value();
        params.valueRef(f.colourKey) = f.colour->currentColor();
        params.valueRef(f.widthKey) = f.box->isChecked() ? f.width->value() : -1;
    }
    params.valueRef("shadow_radius") = ui.gbShadow->isChecked() ? ui.sbRadius->value() : 0;
    params.valueRef("shadow_depth") = ui.sbDepth->value();
    params.valueRef("shadow_direction") = ui.cbDirection->currentIndex();
    params.valueRef("shadow_color") = ui.cpShadowColor->currentColor();
    params.valueRef("antialias") = ui.cbAlias->isChecked();
    params.valueRef("enlarge") = ui.cbEnlarge->isChecked();
    return params;
}

void DlgConvertBorder::setParams(const ActionParams& params) {
    ui.cpBackColor->setCurrentColor(restoredColor(params, "back_color"));
    for (const FrameWidgets& f : frames(ui)) {
        const QVariant* width = params.find(f.widthKey);
        f.box->setChecked(width && variantToParamInt(*width) >= 0);
        f.width->setValue(paramInt(params, f.widthKey));
        f.colour->setCurrentColor(restoredColor(params, f.colourKey));
        f.radius->setValue(paramInt(params, f.radiusKey));
    }
    // Older presets leave the shadow keys out when it is off; a shadow that
    // is off keeps the box's radius for when it is turned on.
    const QVariant* shadow = params.find("shadow_radius");
    const bool on = shadow && paramInt(params, "shadow_radius") > 0;
    ui.gbShadow->setChecked(on);
    if (on) ui.sbRadius->setValue(paramInt(params, "shadow_radius"));
    ui.sbDepth->setValue(paramInt(params, "shadow_depth"));
    ui.cbDirection->setCurrentIndex(paramInt(params, "shadow_direction"));
    ui.cpShadowColor->setCurrentColor(restoredColor(params, "shadow_color"));
    ui.cbAlias->setChecked(paramBool(params, "antialias"));
    ui.cbEnlarge->setChecked(paramBool(params, "enlarge"));
}

void DlgConvertBorder::takeRanges(const ActionParamRule* rules) {
    for (const FrameWidgets& f : frames(ui)) {
        takeRange(f.radius, rules, f.radiusKey, false);
        // A frame that is off is its unchecked box, not a width of -1.
        if (const ActionParamRule* width = findParamRule(rules, f.widthKey)) f.width->setMaximum(int(width->max));
    }
    // A shadow that is off is its unchecked group, not a radius of 0.
    if (const ActionParamRule* radius = findParamRule(rules, "shadow_radius"))
        ui.sbRadius->setMaximum(int(radius->max));
    takeRange(ui.sbDepth, rules, "shadow_depth", false);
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
    params.valueRef("square") = ui.rbSquare->isChecked();
    params.valueRef("width") = ui.sbWidth->value();
    params.valueRef("height") = ui.sbHeight->value();
    params.valueRef("blur") = ui.hsBlur->value();
    params.valueRef("marginX") = ui.sbMarginX->value();
    params.valueRef("marginY") = ui.sbMarginY->value();
    return params;
}

void DlgConvertBlurredFrame::setParams(const ActionParams& params) {
    const bool square = paramBool(params, "square");
    const int width = paramInt(params, "width");
    const int height = paramInt(params, "height");
    const int blur = paramInt(params, "blur");
    (square ? ui.rbSquare : ui.rbWidth)->setChecked(true);
    ui.sbWidth->setValue(width);
    ui.sbHeight->setValue(height);
    ui.hsBlur->setValue(blur);
    ui.sbMarginX->setValue(paramInt(params, "marginX"));
    ui.sbMarginY->setValue(paramInt(params, "marginY"));
}

void DlgConvertBlurredFrame::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbWidth, rules, "width");
    takeRange(ui.sbHeight, rules, "height");
    takeRange(ui.hsBlur, rules, "blur");
    takeRange(ui.sbMarginX, rules, "marginX");
    takeRange(ui.sbMarginY, rules, "marginY");
}

// ---- Inner Frame ----

DlgConvertInnerFrame::DlgConvertInnerFrame(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(QColor(255, 255, 255, 255));
    ui.cpFillColor->setCurrentColor(QColor(0, 0, 0, 128));
    ui.cpFillColor->setAlphaAllowed(true);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.cpFillColor);
    forwardToSettingsChanged(this, ui.sbWidth);
    forwardToSettingsChanged(this, ui.sbDistance);
}

ActionParams DlgConvertInnerFrame::getParams() {
    ActionParams params;
    params.valueRef("color") = ui.cpColor->currentColor();
    params.valueRef("fill_color") = ui.cpFillColor->currentColor();
    params.valueRef("offset") = ui.sbDistance->value();
    params.valueRef("width") = ui.sbWidth->value();
    return params;
}

void DlgConvertInnerFrame::setParams(const ActionParams& params) {
    ui.cpColor->setCurrentColor(restoredColor(params, "color"));
    ui.cpFillColor->setCurrentColor(restoredColor(params, "fill_color"));
    ui.sbDistance->setValue(paramInt(params, "offset"));
    ui.sbWidth->setValue(paramInt(params, "width"));
}

void DlgConvertInnerFrame::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbDistance, rules, "offset", false);
    takeRange(ui.sbWidth, rules, "width", false);
}

// ---- Border 3D ----

DlgConvert3DBorder::DlgConvert3DBorder(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(QColor(255, 255, 255, 255));
    coupleIntPair(ui.hsValue, ui.sbValue);
    forwardToSettingsChanged(this, ui.sbValue);
    forwardToSettingsChanged(this, ui.cpColor);
}

ActionParams DlgConvert3DBorder::getParams() {
    ActionParams params;
    params.valueRef("size") = ui.sbValue->value();
    params.valueRef("color") = ui.cpColor->currentColor();
    return params;
}

void DlgConvert3DBorder::setParams(const ActionParams& params) {
    ui.sbValue->setValue(paramInt(params, "size"));
    ui.cpColor->setCurrentColor(restoredColor(params, "color"));
}

void DlgConvert3DBorder::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsValue, ui.sbValue, rules, "size");
}

void registerFramePanels() {
    registerActionPanel("Border", newParentlessPanel<DlgConvertBorder>);
    registerActionPanel("Blurred frame", newParentlessPanel<DlgConvertBlurredFrame>);
    registerActionPanel("Inner Frame", newParentlessPanel<DlgConvertInnerFrame>);
    registerActionPanel("Border 3D", newParentlessPanel<DlgConvert3DBorder>);
}
