/*
 * Forms for picking colours, where a colour button and three spin boxes show the same colour.
 * coupleColourSpins ties them together in both directions, so getParams and setParams deal with
 * the button alone and the boxes follow. Only the tolerance takes its limits from the action's
 * rules. The constructors couple first, then set the starting colours, and forward edits last.
 */
#include "app/ui/panels/colourpickpanels.h"

#include "app/actions/modekeys.h"
#include "app/actions/processbase.h"
#include "app/ui/window/smallwidgets.h"

void coupleColourSpins(MyColorButton* button, QSpinBox* red, QSpinBox* green, QSpinBox* blue) {
    // The loop ends by itself: the button ignores its own colour and a spin
    // box its own value.
    QObject::connect(red, QOverload<int>::of(&QSpinBox::valueChanged), button, &MyColorButton::setCurrentRed);
    QObject::connect(green, QOverload<int>::of(&QSpinBox::valueChanged), button, &MyColorButton::setCurrentGreen);
    QObject::connect(blue, QOverload<int>::of(&QSpinBox::valueChanged), button, &MyColorButton::setCurrentBlue);
    // A pick of (10, 20, 30) sets red to 10, and red's own signal hands 10 back to a button that
    // already has it, so nothing more happens; green and blue go the same way. The red box is the
    // context object, so the connection ends with it.
    QObject::connect(button, &MyColorButton::colorChanged, red, [red, green, blue](const QColor& c) {
        red->setValue(c.red());
        green->setValue(c.green());
        blue->setValue(c.blue());
    });
}

DlgConvertReplaceColor::DlgConvertReplaceColor(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleColourSpins(ui.cpOrgColor, ui.sbOrgR, ui.sbOrgG, ui.sbOrgB);
    coupleColourSpins(ui.cpDstColor, ui.sbDstR, ui.sbDstG, ui.sbDstB);
    // Set after the coupling so that the colour's signal fills the spin boxes too, and before the
    // forwarding so that these defaults are not reported as edits.
    ui.cpOrgColor->setCurrentColor(Qt::black);
    ui.cpDstColor->setCurrentColor(Qt::white);
    // One pick on a button can also change three boxes, so settingsChanged may come up to four
    // times for it.
    for (QSpinBox* s : {ui.sbOrgR, ui.sbOrgG, ui.sbOrgB, ui.sbDstR, ui.sbDstG, ui.sbDstB, ui.sbTol})
        forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.cpOrgColor);
    forwardToSettingsChanged(this, ui.cpDstColor);
}

ActionParams DlgConvertReplaceColor::getParams() {
    ActionParams params;
    params.valueRef(kReplaceColorSrcColor) = ui.cpOrgColor->currentColor();
    params.valueRef(kReplaceColorDstColor) = ui.cpDstColor->currentColor();
    params.valueRef(kReplaceColorTolerance) = ui.sbTol->value();
    return params;
}

void DlgConvertReplaceColor::setParams(const ActionParams& params) {
    // Setting the button is enough; its signal brings the three boxes along.
    ui.cpOrgColor->setCurrentColor(restoredColor(params, kReplaceColorSrcColor));
    ui.cpDstColor->setCurrentColor(restoredColor(params, kReplaceColorDstColor));
    ui.sbTol->setValue(paramInt(params, kReplaceColorTolerance));
}

void DlgConvertReplaceColor::takeRanges(const ActionParamRule* rules) {
    // The colour component boxes are left out, so they keep the range set in the form.
    takeRange(ui.sbTol, rules, kReplaceColorTolerance);
}

DlgConvertRemoveColor::DlgConvertRemoveColor(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleColourSpins(ui.cpOrgColor, ui.sbOrgR, ui.sbOrgG, ui.sbOrgB);
    ui.cpOrgColor->setCurrentColor(Qt::white);
    for (QSpinBox* s : {ui.sbOrgR, ui.sbOrgG, ui.sbOrgB, ui.sbTol}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.cpOrgColor);
}

ActionParams DlgConvertRemoveColor::getParams() {
    ActionParams params;
    params.valueRef(kTransparentColorColor) = ui.cpOrgColor->currentColor();
    params.valueRef(kTransparentColorTolerance) = ui.sbTol->value();
    return params;
}

void DlgConvertRemoveColor::setParams(const ActionParams& params) {
    ui.cpOrgColor->setCurrentColor(restoredColor(params, kTransparentColorColor));
    ui.sbTol->setValue(paramInt(params, kTransparentColorTolerance));
}

void DlgConvertRemoveColor::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbTol, rules, kTransparentColorTolerance);
}

namespace {
// The action is not needed to build the form. The widget has no parent, so whoever receives it
// must give it one or delete it.
QWidget* makeReplaceColor(const ProcessBase*) { return new DlgConvertReplaceColor; }
QWidget* makeRemoveColor(const ProcessBase*) { return new DlgConvertRemoveColor; }
}  // namespace

void registerColourPickPanels() {
    registerActionPanel("Replace color", makeReplaceColor);
    registerActionPanel("Transparent color", makeRemoveColor);
}
