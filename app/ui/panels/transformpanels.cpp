#include "app/ui/panels/transformpanels.h"

#include <QMenu>

#include "app/actions/processbase.h"
#include "app/ui/window/smallwidgets.h"

namespace {
QString convertText(const char* text) { return QCoreApplication::translate("Convert", text); }

void addCornerItems(QComboBox* combo) {
    for (const char* corner : {"Top-Left", "Top-Right", "Bottom-Left", "Bottom-Right"})
        combo->addItem(convertText(corner));
}

}  // namespace

// ---- Crop ----

DlgConvertCrop::DlgConvertCrop(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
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
    params.valueRef("method") = position ? 0 : 1;
    const QSpinBox* const byPosition[] = {ui.sbX, ui.sbY, ui.sbW, ui.sbH};
    const QSpinBox* const byEdge[] = {ui.sbT, ui.sbB, ui.sbL, ui.sbR};
    const char* const keys[] = {"value_1", "value_2", "value_3", "value_4"};
    for (int i = 0; i < 4; ++i) params.valueRef(keys[i]) = (position ? byPosition : byEdge)[i]->value();
    return params;
}

void DlgConvertCrop::setParams(const ActionParams& params) {
    const int method = paramInt(params, "method");
    int values[4];
    const char* const keys[] = {"value_1", "value_2", "value_3", "value_4"};
    for (int i = 0; i < 4; ++i) values[i] = paramInt(params, keys[i]);
    (method == 0 ? ui.rbPosition : ui.rbEdge)->setChecked(true);
    QSpinBox* const byPosition[] = {ui.sbX, ui.sbY, ui.sbW, ui.sbH};
    QSpinBox* const byEdge[] = {ui.sbT, ui.sbB, ui.sbL, ui.sbR};
    for (int i = 0; i < 4; ++i) (method == 0 ? byPosition : byEdge)[i]->setValue(values[i]);
}

void DlgConvertCrop::takeRanges(const ActionParamRule* rules) {
    // Both rows show the same four keys, each as its method reads them.
    const char* const keys[] = {"value_1", "value_2", "value_3", "value_4"};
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
    connect(ui.rbEdges, &QRadioButton::toggled, this, [this](bool edges) {
        enableAll({ui.cbTop, ui.cbBottom, ui.cbLeft, ui.cbRight}, edges);
        enableAll({ui.cbHorizontal, ui.cbVertical}, !edges);
    });
}

ActionParams DlgConvertAutoCrop::getParams() {
    ActionParams params;
    params.valueRef("method") = ui.rbPixel->isChecked() ? 0 : 1;
    params.valueRef("position") = ui.cbPixel->currentIndex();
    params.valueRef("color") = ui.cpColor->currentColor();
    params.valueRef("tolerance") = ui.sbTol->value();
    params.valueRef("mode") = ui.rbEdges->isChecked() ? 0 : 1;
    params.valueRef("edges") = (ui.cbTop->isChecked() ? 1u : 0u) | (ui.cbBottom->isChecked() ? 2u : 0u) |
                               (ui.cbLeft->isChecked() ? 4u : 0u) | (ui.cbRight->isChecked() ? 8u : 0u);
    params.valueRef("direction") = (ui.cbHorizontal->isChecked() ? 1u : 0u) | (ui.cbVertical->isChecked() ? 2u : 0u);
    return params;
}

void DlgConvertAutoCrop::setParams(const ActionParams& params) {
    const int method = paramInt(params, "method");
    const int position = paramInt(params, "position");
    const QColor colour = restoredColor(params, "color");
    const int tolerance = paramInt(params, "tolerance");
    const int mode = paramInt(params, "mode");
    const QVariant* edgesValue = params.find("edges");
    const QVariant* directionValue = params.find("direction");
    const unsigned edges = edgesValue ? unsigned(variantToParamInt(*edgesValue)) & 0xff : 0xff;
    const unsigned direction = directionValue ? unsigned(variantToParamInt(*directionValue)) & 0xff : 0xff;
    (method == 0 ? ui.rbPixel : ui.rbColor)->setChecked(true);
    ui.cbPixel->setCurrentIndex(position);
    ui.cpColor->setCurrentColor(colour);
    ui.sbTol->setValue(tolerance);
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
    takeRange(ui.sbTol, rules, "tolerance");
}

// ---- Rotate ----

QAction* (*DlgConvertRotate::execAngleMenu)(QMenu*, const QPoint&) = [](QMenu* menu, const QPoint& at) {
    return menu->exec(at);
};

DlgConvertRotate::DlgConvertRotate(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connect(ui.hsAngle, &QSlider::valueChanged, ui.sbAngle, [this](int v) { ui.sbAngle->setValue(v); });
    connect(ui.sbAngle, QOverload<double>::of(&QDoubleSpinBox::valueChanged), ui.hsAngle, [this](double x) {
        // Blocked, so the slider's whole number does not overwrite a typed 12.5.
        const bool was = ui.hsAngle->blockSignals(true);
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
    for (const auto& e : entries) {
        const QString text = e.text ? QCoreApplication::translate("DlgConvertRotate", e.text) : QStringLiteral("0°");
        menu.addAction(text)->setData(e.angle);
    }
    QAction* chosen = execAngleMenu(&menu, ui.tbMenu->mapToGlobal(ui.tbMenu->rect().topRight()));
    if (chosen) ui.sbAngle->setValue(chosen->data().toInt());
}

ActionParams DlgConvertRotate::getParams() {
    ActionParams params;
    params.valueRef("byexif") = ui.rbExif->isChecked();
    params.valueRef("angle") = ui.sbAngle->value();
    params.valueRef("smooth") = ui.cbSmooth->isChecked();
    params.valueRef("crop") = ui.cbCrop->isChecked();
    params.valueRef("color") = ui.cpBackColor->currentColor();
    params.valueRef("orient") = ui.cbOrient->currentIndex();
    return params;
}

void DlgConvertRotate::setParams(const ActionParams& params) {
    const bool byExif = paramBool(params, "byexif");
    const double angle = paramDouble(params, "angle");
    const bool smooth = paramBool(params, "smooth");
    const bool crop = paramBool(params, "crop");
    const QColor colour = restoredColor(params, "color");
    ui.rbExif->setChecked(byExif);
    ui.sbAngle->setValue(angle);
    ui.cbSmooth->setChecked(smooth);
    ui.cbCrop->setChecked(crop);
    ui.cpBackColor->setCurrentColor(colour);
    ui.cbOrient->setCurrentIndex(paramInt(params, "orient"));
}

void DlgConvertRotate::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbAngle, rules, "angle");
    takeRange(ui.hsAngle, rules, "angle");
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
    params.valueRef("mode") = ui.cbMode->currentIndex();
    params.valueRef("color") = ui.cpColor->currentColor();
    params.valueRef("ratio") = ui.sbRatio->value();
    return params;
}

void DlgConvertAspectPad::setParams(const ActionParams& params) {
    ui.cbMode->setCurrentIndex(paramInt(params, "mode"));
    ui.cpColor->setCurrentColor(restoredColor(params, "color"));
    ui.sbRatio->setValue(paramDouble(params, "ratio"));
}

void DlgConvertAspectPad::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbRatio, rules, "ratio");
}

DlgConvertAutoDeskew::DlgConvertAutoDeskew(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(Qt::white);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.cbSmooth);
}

ActionParams DlgConvertAutoDeskew::getParams() {
    ActionParams params;
    params.valueRef("color") = ui.cpColor->currentColor();
    params.valueRef("smooth") = ui.cbSmooth->isChecked();
    return params;
}

void DlgConvertAutoDeskew::setParams(const ActionParams& params) {
    ui.cpColor->setCurrentColor(restoredColor(params, "color"));
    ui.cbSmooth->setChecked(paramBool(params, "smooth"));
}

void DlgConvertAutoDeskew::takeRanges(const ActionParamRule*) {}

// ---- Offset ----

DlgConvertOffset::DlgConvertOffset(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleIntPair(ui.hsVert, ui.sbVert);
    coupleIntPair(ui.hsHorz, ui.sbHorz);
    connect(ui.tbHorzReset, &QToolButton::clicked, this, [this] { ui.sbHorz->setValue(0); });
    connect(ui.tbVertReset, &QToolButton::clicked, this, [this] { ui.sbVert->setValue(0); });
    for (QSpinBox* s : {ui.sbVert, ui.sbHorz}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.cpColor);
    for (QRadioButton* r : {ui.rbColor, ui.rbRepeat, ui.rbWrap}) forwardToSettingsChanged(this, r);
}

ActionParams DlgConvertOffset::getParams() {
    ActionParams params;
    params.valueRef("vert") = ui.sbVert->value();
    params.valueRef("horz") = ui.sbHorz->value();
    params.valueRef("color") = ui.cpColor->currentColor();
    params.valueRef("method") = ui.rbColor->isChecked() ? 0 : ui.rbRepeat->isChecked() ? 1 : 2;
    return params;
}

void DlgConvertOffset::setParams(const ActionParams& params) {
    ui.sbVert->setValue(paramInt(params, "vert"));
    ui.sbHorz->setValue(paramInt(params, "horz"));
    ui.cpColor->setCurrentColor(restoredColor(params, "color", QColor(0, 0, 0, 255)));
    const int method = paramInt(params, "method");
    (method == 1 ? ui.rbRepeat : method == 2 ? ui.rbWrap : ui.rbColor)->setChecked(true);
}

void DlgConvertOffset::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsHorz, ui.sbHorz, rules, "horz");
    takeRange(ui.hsVert, ui.sbVert, rules, "vert");
}

// ---- Set DPI, Mirror, Symmetry ----

DlgConvertDpi::DlgConvertDpi(QWidget* parent) : DlgConvertPanel(parent) { ui.setupUi(this); }

ActionParams DlgConvertDpi::getParams() {
    ActionParams params;
    params.valueRef("x") = ui.sbX->value();
    params.valueRef("y") = ui.sbY->value();
    params.valueRef("keep") = ui.cbSize->isChecked();
    return params;
}

void DlgConvertDpi::setParams(const ActionParams& params) {
    const int x = paramInt(params, "x"), y = paramInt(params, "y");
    const bool keep = paramBool(params, "keep");
    ui.sbX->setValue(x);
    ui.sbY->setValue(y);
    ui.cbSize->setChecked(keep);
}

void DlgConvertDpi::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbX, rules, "x");
    takeRange(ui.sbY, rules, "y");
}

DlgConvertMirror::DlgConvertMirror(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.rbVert);
}

ActionParams DlgConvertMirror::getParams() {
    ActionParams params;
    params.valueRef("method") = ui.rbVert->isChecked() ? 0 : 1;
    return params;
}

void DlgConvertMirror::setParams(const ActionParams& params) {
    (paramInt(params, "method") == 0 ? ui.rbVert : ui.rbHorz)->setChecked(true);
}

void DlgConvertMirror::takeRanges(const ActionParamRule*) {}

DlgConvertSymetry::DlgConvertSymetry(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.cbMethod);
    forwardToSettingsChanged(this, ui.sbAngle);
    forwardToSettingsChanged(this, ui.sbSides);
    connect(ui.cbMethod, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int method) {
        enableAll({ui.sbAngle, ui.sbSides}, method == 3);
    });
}

ActionParams DlgConvertSymetry::getParams() {
    ActionParams params;
    params.valueRef("method") = ui.cbMethod->currentIndex();
    params.valueRef("angle") = ui.sbAngle->value();
    params.valueRef("sides") = ui.sbSides->value();
    return params;
}

void DlgConvertSymetry::setParams(const ActionParams& params) {
    ui.cbMethod->setCurrentIndex(paramInt(params, "method"));
    ui.sbAngle->setValue(paramInt(params, "angle"));
    ui.sbSides->setValue(paramInt(params, "sides"));
}

void DlgConvertSymetry::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbAngle, rules, "angle");
    takeRange(ui.sbSides, rules, "sides");
}

DlgConvertDeinterlace::DlgConvertDeinterlace(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.rbEven);
    forwardToSettingsChanged(this, ui.rbDup);
}

ActionParams DlgConvertDeinterlace::getParams() {
    ActionParams params;
    params.valueRef("eliminate") = ui.rbEven->isChecked() ? 1 : 0;
    params.valueRef("new_fields") = ui.rbDup->isChecked() ? 2 : 0;
    return params;
}

void DlgConvertDeinterlace::setParams(const ActionParams& params) {
    (paramInt(params, "eliminate") == 1 ? ui.rbEven : ui.rbOdd)->setChecked(true);
    (paramInt(params, "new_fields") == 2 ? ui.rbDup : ui.rbInterp)->setChecked(true);
}

void DlgConvertDeinterlace::takeRanges(const ActionParamRule*) {}

// ---- Change color depth ----

DlgConvertColors::DlgConvertColors(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    for (const char* n : {"4", "8", "16", "32", "64", "128", "256"}) ui.cbGrey->addItem(QString::fromLatin1(n));
    for (const char* n : {"8", "16", "32", "64", "128", "216", "256"}) ui.cbColors->addItem(QString::fromLatin1(n));
    ui.cbGrey->setCurrentIndex(6);
    ui.cbColors->setCurrentIndex(6);
    ui.sbAlpha->setValue(255);
    // The colour a restore gives when none is stored, shown from the start.
    ui.cpBackColor->setCurrentColor(Qt::white);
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
    ui.cbDither->clear();
    enableAll({ui.cbDither, ui.cbGrey, ui.cbColors, ui.lAlpha, ui.sbAlpha, ui.lDither}, false);
    const auto fill = [this](std::initializer_list<std::pair<QString, int>> items, int selected) {
        for (const auto& i : items) ui.cbDither->addItem(i.first, i.second);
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
    const int method = ui.rbBinary->isChecked() ? 0 : ui.rbColors->isChecked() ? 1 : ui.rbGrey->isChecked() ? 2
                                                : ui.rb32B->isChecked()   ? 4 : 3;
    params.valueRef("method") = method;
    // -1: no dither list or no count belongs to the mode.
    params.valueRef("dither") = ui.cbDither->currentIndex() >= 0 ? ui.cbDither->currentData().toInt() : -1;
    const QComboBox* counts = method == 1 ? ui.cbColors : method == 2 ? ui.cbGrey : nullptr;
    params.valueRef("ncompo") = counts ? counts->currentText().toInt() : -1;
    params.valueRef("alpha") = ui.sbAlpha->value();
    params.valueRef("replace_alpha") = ui.cbReplace->isChecked();
    params.valueRef("back_color") = ui.cpBackColor->currentColor();
    return params;
}

void DlgConvertColors::setParams(const ActionParams& params) {
    const int method = paramInt(params, "method");
    const int dither = paramInt(params, "dither");
    const int ncompo = paramInt(params, "ncompo");
    const int alpha = paramInt(params, "alpha");
    const bool replace = paramBool(params, "replace_alpha");
    QRadioButton* mode = method == 0   ? ui.rbBinary
                         : method == 1 ? ui.rbColors
                         : method == 2 ? ui.rbGrey
                         : method == 4 ? ui.rb32B
                                       : ui.rb24B;
    mode->setChecked(true);
    updateDitherList();
    // -1 is no dither, and no count the whole palette or grey ramp, as the
    // action reads them; another value the lists lack is added to them.
    if (ui.cbDither->count() > 0) {
        const int shown = dither < 0 ? 0 : dither;
        const char* name = shown == 2   ? "HalfTone 45"
                           : shown == 3 ? "HalfTone 90"
                           : shown == 5 ? "Floyd-Steinberg"
                                        : nullptr;
        selectNumberItem(ui.cbDither, shown, name ? QLatin1String(name) : QString::number(shown));
    }
    QComboBox* counts = method == 1 ? ui.cbColors : method == 2 ? ui.cbGrey : nullptr;
    if (counts) {
        const int shown = ncompo < 0 ? 256 : ncompo;
        selectNumberItem(counts, shown, QString::number(shown));
    }
    ui.sbAlpha->setValue(alpha);
    ui.cbReplace->setChecked(replace);
    ui.cpBackColor->setCurrentColor(restoredColor(params, "back_color", QColor(255, 255, 255, 255)));
}

void DlgConvertColors::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbAlpha, rules, "alpha");
    takeRange(ui.cbDither, rules, "dither");
    takeRange(ui.cbColors, rules, "ncompo");
    takeRange(ui.cbGrey, rules, "ncompo");
}

void registerTransformPanels() {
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
