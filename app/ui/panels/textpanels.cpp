/*
 * Builds the settings panels of the Text, Watermark, QR Code and Add mask actions and carries
 * their values between widgets and ActionParams. registerTextPanels ties each panel to its action
 * name. On a panel, takeRanges sets the limits of the number fields from the rule table and has to
 * run before setParams, because a Qt spin box cuts a value to the range it has at that moment.
 * setParams then fills the widgets, edits are passed on as settingsChanged, and getParams reads
 * the widgets back under the same keys. Watermark and Add mask also keep a copy of PanelSettings,
 * one for its file history and the other for the options used to read mask pictures.
 */
#include "app/ui/panels/textpanels.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QSettings>
#include <QVBoxLayout>

#include <cstring>

#include "app/actions/overlaykeys.h"
#include "app/actions/processbase.h"
#include "app/actions/textaction.h"
#include "app/actions/textkeys.h"
#include "app/drawing/colourconvert.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/loadrequest.h"
#include "app/drawing/qimageconvert.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/smallwidgets.h"
#include "app/ui/window/themedmenu.h"

namespace {
// The constructor of the Watermark panel reads this key and its getParams writes it, so both must
// use the same name or the history is lost between panels.
const char kWatermarkHistory[] = "Watermark/history";

// The placeholder menu of the text panels pops at the button's top-right corner.
void popPlaceholderMenu(QToolButton* button, QTextEdit* edit) {
    // The button's rectangle is in its own coordinates, so the corner is mapped to the screen
    // before the menu is placed there.
    showPlaceholderMenu(button->mapToGlobal(button->rect().topRight()), edit, MenuActionPanels);
}

// The text is drawn as written, so it is shown as written: a text that starts
// like markup ("<b>Sale</b>", "a < b > c") must not turn into rich text whose
// plain text is another.
void setEditText(QTextEdit* edit, const QVariant* value) { edit->setPlainText(value ? value->toString() : QString()); }
}  // namespace

// ---- Text ----

DlgConvertText::DlgConvertText(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // Slider and spin box show one angle, which is why only the spin box is read in getParams and
    // forwarded below.
    coupleIntPair(ui.hsAngle, ui.sbAngle);
    // getParams stores the index of the chosen entry and not its translated label, so the order
    // here is part of the parameter format: reordering the entries would change what stored
    // settings mean.
    for (const char* align : {"Left", "Center", "Right"})
        ui.cbAlign->addItem(QCoreApplication::translate("Convert", align));
    connect(ui.tbString, &QToolButton::clicked, this, &DlgConvertText::onPlaceholderButton);
    // The four switches are connected before they are set below, because toggled is emitted only
    // when the state changes. Connected later, the slots would miss the switching off, and the
    // fields of an unused border, fill, shadow or outline would stay enabled.
    connect(ui.cbBorder, &QCheckBox::toggled, this, &DlgConvertText::onBorderToggled);
    connect(ui.cbFill, &QCheckBox::toggled, this, &DlgConvertText::onFillToggled);
    connect(ui.cbShadow, &QCheckBox::toggled, this, &DlgConvertText::onShadowToggled);
    connect(ui.cbOutline, &QCheckBox::toggled, this, &DlgConvertText::onOutlineToggled);
    // The unit decides how many decimals the size field offers, so the field has to follow each
    // change of the unit, whether the user or setParams makes it.
    connect(ui.cbSizeUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvertText::onSizeUnitChanged);

    // The numbers start where the table says (takeRanges).
    ui.cbPosition->setCurrentIndex(0);
    ui.cbAlign->setCurrentIndex(0);
    ui.cpTextColor->setCurrentColor(QColor(255, 255, 255, 255));
    // The form starts the four switches on: turning them off here disables
    // what depends on them.
    ui.cbBorder->setChecked(false);
    ui.cpBorderColor->setCurrentColor(Qt::black);
    ui.cbFill->setChecked(false);
    ui.cpFillColor->setCurrentColor(Qt::black);
    ui.cbOutline->setChecked(false);
    ui.cpOutlineColor->setCurrentColor(Qt::black);
    ui.cbAlias->setChecked(true);
    ui.cbShadow->setChecked(false);
    ui.cpShadowColor->setCurrentColor(Qt::black);
    ui.sbShadowBlur->setValue(0);
    // A new Text draws in the desktop's general sans face, as one without a font does.
    ui.cbFont->setCurrentFont(QFont(textFontFamily(QString())));

    // Forwarding starts after the defaults are in place, so filling them in is not passed on as an
    // edit. A widget added to the form needs its line here as well as in getParams and setParams.
    forwardToSettingsChanged(this, ui.leString);
    forwardToSettingsChanged(this, ui.cbPosition);
    forwardToSettingsChanged(this, ui.sbX);
    forwardToSettingsChanged(this, ui.sbY);
    forwardToSettingsChanged(this, ui.sbAngle);
    forwardToSettingsChanged(this, ui.cbFont);
    forwardToSettingsChanged(this, ui.sbFontSize);
    for (QToolButton* b : {ui.tbBold, ui.tbItalic, ui.tbUnderline, ui.tbStrike}) forwardToSettingsChanged(this, b);
    forwardToSettingsChanged(this, ui.cbAlign);
    forwardToSettingsChanged(this, ui.cbSizeUnit);
    forwardToSettingsChanged(this, ui.cbAlias);
    forwardToSettingsChanged(this, ui.cpTextColor);
    forwardToSettingsChanged(this, ui.sbTextOpacity);
    forwardToSettingsChanged(this, ui.cbBorder);
    forwardToSettingsChanged(this, ui.cpBorderColor);
    forwardToSettingsChanged(this, ui.sbBorderOpacity);
    forwardToSettingsChanged(this, ui.sbBorderSize);
    forwardToSettingsChanged(this, ui.cbFill);
    forwardToSettingsChanged(this, ui.cpFillColor);
    forwardToSettingsChanged(this, ui.sbFillOpacity);
    forwardToSettingsChanged(this, ui.cbOutline);
    forwardToSettingsChanged(this, ui.cpOutlineColor);
    forwardToSettingsChanged(this, ui.sbOutlineSize);
    forwardToSettingsChanged(this, ui.cbFillWidth);
    forwardToSettingsChanged(this, ui.cbShadow);
    forwardToSettingsChanged(this, ui.cpShadowColor);
    forwardToSettingsChanged(this, ui.sbShadowOffsetX);
    forwardToSettingsChanged(this, ui.sbShadowOffsetY);
    forwardToSettingsChanged(this, ui.sbShadowBlur);
}

void DlgConvertText::onPlaceholderButton() { popPlaceholderMenu(ui.tbString, ui.leString); }

// Only the enabled state changes: colour, opacity and size keep their values, so switching the
// border off and on again brings the same border back.
void DlgConvertText::onBorderToggled(bool on) {
    enableAll({ui.cpBorderColor, ui.lBorderOpacity, ui.sbBorderOpacity, ui.lBorderSize, ui.sbBorderSize}, on);
}

void DlgConvertText::onFillToggled(bool on) { enableAll({ui.cpFillColor, ui.lFillOpacity, ui.sbFillOpacity}, on); }

void DlgConvertText::onOutlineToggled(bool on) {
    enableAll({ui.cpOutlineColor, ui.lOutlineSize, ui.sbOutlineSize}, on);
}

void DlgConvertText::onShadowToggled(bool on) {
    enableAll({ui.lShadowColor, ui.cpShadowColor, ui.lShadowOffsetX, ui.sbShadowOffsetX, ui.lShadowOffsetY,
               ui.sbShadowOffsetY, ui.lShadowBlur, ui.sbShadowBlur},
              on);
}

// Unit 0 takes whole numbers and the other units two decimals. Lowering the decimals makes Qt
// round the value held: 12.75 becomes 13 when unit 0 is chosen, and going back shows 13.00, not
// 12.75.
void DlgConvertText::onSizeUnitChanged(int unit) { ui.sbFontSize->setDecimals(unit == 0 ? 0 : 2); }

// Border, fill, outline and shadow values are stored even while their switch is off. The switch
// has its own key, so a stored set of parameters can be loaded and the effect turned on with its
// former values.
ActionParams DlgConvertText::getParams() {
    ActionParams params;
    params.valueRef(kTextText) = ui.leString->toPlainText();
    params.valueRef(kTextPosition) = ui.cbPosition->currentIndex();
    params.valueRef(kTextMarginX) = ui.sbX->value();
    params.valueRef(kTextMarginY) = ui.sbY->value();
    params.valueRef(kTextAngle) = ui.sbAngle->value();
    // Only the family is taken from the font box; size, unit and the four style buttons have keys
    // of their own.
    params.valueRef(kTextFontName) = ui.cbFont->currentFont().family();
    params.valueRef(kTextFontSize) = ui.sbFontSize->value();
    params.valueRef(kTextIsBold) = ui.tbBold->isChecked();
    params.valueRef(kTextIsItalic) = ui.tbItalic->isChecked();
    params.valueRef(kTextIsUnderline) = ui.tbUnderline->isChecked();
    params.valueRef(kTextIsStrike) = ui.tbStrike->isChecked();
    params.valueRef(kTextAlign) = ui.cbAlign->currentIndex();
    params.valueRef(kTextFontUnit) = ui.cbSizeUnit->currentIndex();
    params.valueRef(kTextAntiAlias) = ui.cbAlias->isChecked();
    params.valueRef(kTextTextColor) = ui.cpTextColor->currentColor();
    params.valueRef(kTextTextOpacity) = ui.sbTextOpacity->value();
    params.valueRef(kTextFillWidth) = ui.cbFillWidth->isChecked();
    params.valueRef(kTextUseBorder) = ui.cbBorder->isChecked();
    params.valueRef(kTextBorderColor) = ui.cpBorderColor->currentColor();
    params.valueRef(kTextBorderOpacity) = ui.sbBorderOpacity->value();
    params.valueRef(kTextBorderSize) = ui.sbBorderSize->value();
    params.valueRef(kTextUseFill) = ui.cbFill->isChecked();
    params.valueRef(kTextFillColor) = ui.cpFillColor->currentColor();
    params.valueRef(kTextFillOpacity) = ui.sbFillOpacity->value();
    params.valueRef(kTextUseOutline) = ui.cbOutline->isChecked();
    params.valueRef(kTextOutlineColor) = ui.cpOutlineColor->currentColor();
    params.valueRef(kTextOutlineSize) = ui.sbOutlineSize->value();
    params.valueRef(kTextUseShadow) = ui.cbShadow->isChecked();
    params.valueRef(kTextShadowColor) = ui.cpShadowColor->currentColor();
    params.valueRef(kTextShadowOffsetY) = ui.sbShadowOffsetY->value();
    params.valueRef(kTextShadowOffsetX) = ui.sbShadowOffsetX->value();
    params.valueRef(kTextShadowBlur) = ui.sbShadowBlur->value();
    return params;
}

// Text and font are the exceptions to the rule below: without a text key the field is emptied, and
// without a font key the family is the one textFontFamily gives for an empty name.
void DlgConvertText::setParams(const ActionParams& params) {
    // Every key is optional here and looked up quietly; a number or switch
    // that is absent leaves its widget as it is.
    auto setInt = [&params](const char* key, auto setter) {
        // The setter is passed in so that one helper serves spin boxes and combo boxes alike; it
        // is not called at all when the key is missing.
        if (const QVariant* v = params.find(key)) setter(variantToParamInt(*v));
    };
    auto setBool = [&params](const char* key, QAbstractButton* button) {
        if (const QVariant* v = params.find(key)) button->setChecked(v->toBool());
    };
    auto setDouble = [&params](const char* key, QDoubleSpinBox* box) {
        if (const QVariant* v = params.find(key)) box->setValue(variantToParamDouble(*v));
    };
    auto setColour = [&params](const char* key, MyColorButton* button) {
        // The stored value is read as the program's own colour type first and turned into a QColor
        // only for the button.
        if (const QVariant* v = params.find(key)) button->setCurrentColor(toQColor(variantToParamColor(*v)));
    };
    // Wraps a box into the setter that setInt expects. The pointer is captured by value, so the
    // returned lambda stays usable after this one has ended.
    auto spin = [](QSpinBox* box) { return [box](int v) { box->setValue(v); }; };
    auto combo = [](QComboBox* box) { return [box](int v) { box->setCurrentIndex(v); }; };

    setEditText(ui.leString, params.find(kTextText));
    setInt(kTextPosition, combo(ui.cbPosition));
    setInt(kTextMarginX, spin(ui.sbX));
    setInt(kTextMarginY, spin(ui.sbY));
    setInt(kTextAngle, spin(ui.sbAngle));
    const QVariant* font = params.find(kTextFontName);
    // The name goes through textFontFamily here as it does in the constructor, so a missing font
    // ends in the same face that a new panel shows.
    ui.cbFont->setCurrentFont(QFont(textFontFamily(font ? font->toString() : QString())));
    // The size goes in before the unit: a unit change then rounds it to the
    // unit's decimals.
    setDouble(kTextFontSize, ui.sbFontSize);
    setInt(kTextFontUnit, combo(ui.cbSizeUnit));
    setBool(kTextIsBold, ui.tbBold);
    setBool(kTextIsItalic, ui.tbItalic);
    setBool(kTextIsUnderline, ui.tbUnderline);
    setBool(kTextIsStrike, ui.tbStrike);
    setInt(kTextAlign, combo(ui.cbAlign));
    setBool(kTextAntiAlias, ui.cbAlias);
    setColour(kTextTextColor, ui.cpTextColor);
    setInt(kTextTextOpacity, spin(ui.sbTextOpacity));
    setBool(kTextFillWidth, ui.cbFillWidth);
    // A change of the switch runs its toggled slot, which enables or disables the dependent
    // fields, so nothing more is needed here. The lines after it work either way, since Qt lets
    // code set the value of a disabled widget.
    setBool(kTextUseBorder, ui.cbBorder);
    setColour(kTextBorderColor, ui.cpBorderColor);
    setInt(kTextBorderOpacity, spin(ui.sbBorderOpacity));
    setDouble(kTextBorderSize, ui.sbBorderSize);
    setBool(kTextUseFill, ui.cbFill);
    setColour(kTextFillColor, ui.cpFillColor);
    setInt(kTextFillOpacity, spin(ui.sbFillOpacity));
    setBool(kTextUseOutline, ui.cbOutline);
    setColour(kTextOutlineColor, ui.cpOutlineColor);
    setDouble(kTextOutlineSize, ui.sbOutlineSize);
    setBool(kTextUseShadow, ui.cbShadow);
    setColour(kTextShadowColor, ui.cpShadowColor);
    setInt(kTextShadowOffsetX, spin(ui.sbShadowOffsetX));
    setInt(kTextShadowOffsetY, spin(ui.sbShadowOffsetY));
    setInt(kTextShadowBlur, spin(ui.sbShadowBlur));
}

// Covers the number fields only; combo boxes, switches and colours have no range to take. A new
// number field needs its line here, or it keeps the limits given in the form.
void DlgConvertText::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbX, rules, kTextMarginX);
    takeRange(ui.sbY, rules, kTextMarginY);
    // Slider and spin box get the same range in one call. With different limits one of them would
    // cut off an angle that the other accepts.
    takeRange(ui.hsAngle, ui.sbAngle, rules, kTextAngle);
    takeRange(ui.sbFontSize, rules, kTextFontSize);
    takeRange(ui.sbTextOpacity, rules, kTextTextOpacity);
    takeRange(ui.sbBorderOpacity, rules, kTextBorderOpacity);
    takeRange(ui.sbBorderSize, rules, kTextBorderSize);
    takeRange(ui.sbFillOpacity, rules, kTextFillOpacity);
    takeRange(ui.sbOutlineSize, rules, kTextOutlineSize);
    takeRange(ui.sbShadowOffsetX, rules, kTextShadowOffsetX);
    takeRange(ui.sbShadowOffsetY, rules, kTextShadowOffsetY);
    takeRange(ui.sbShadowBlur, rules, kTextShadowBlur);
}

// ---- Watermark ----

DlgConvertWatermark::DlgConvertWatermark(const PanelSettings& settings, QWidget* parent)
    : DlgConvertPanel(parent), panelSettings(settings) {
    ui.setupUi(this);
    // The file box has a signal of its own for a changed name, so it is connected directly and not
    // through forwardToSettingsChanged.
    connect(ui.leFilename, &MyFileComboEdit::filenameChanged, this, &DlgConvertPanel::settingsChanged);
    forwardToSettingsChanged(this, ui.sbOpacity);
    forwardToSettingsChanged(this, ui.cbAlpha);
    forwardToSettingsChanged(this, ui.cbPosition);
    forwardToSettingsChanged(this, ui.sbX);
    forwardToSettingsChanged(this, ui.sbY);
    for (QRadioButton* r : {ui.rbNormal, ui.rbRepeat, ui.rbSketch, ui.rbPerc}) forwardToSettingsChanged(this, r);
    forwardToSettingsChanged(this, ui.sbPerc);
    forwardToSettingsChanged(this, ui.cbPercMode);
    // Two things may be absent: the function that gives the store, which is tested before it is
    // called, and the store itself, which may be null. In both cases the panel works with no
    // history loaded.
    if (QSettings* store = panelSettings.store ? panelSettings.store() : nullptr)
        ui.leFilename->setHistory(store->value(QLatin1String(kWatermarkHistory), QStringList()).toStringList());
}

// Reading the parameters also writes the file history, so this call has a side effect on the
// settings whenever a store exists.
ActionParams DlgConvertWatermark::getParams() {
    // The history travels to the next Watermark panel through the settings.
    if (QSettings* store = panelSettings.store ? panelSettings.store() : nullptr)
        store->setValue(QLatin1String(kWatermarkHistory), ui.leFilename->historyList(-1));
    ActionParams params;
    // The file box hands out its content through folder() and takes it through setFolder(); in
    // this panel that content is the path of the watermark picture.
    params.valueRef(kWatermarkFilename) = ui.leFilename->folder();
    params.valueRef(kWatermarkOpacity) = ui.sbOpacity->value();
    params.valueRef(kWatermarkNoAlpha) = ui.cbAlpha->isChecked();
    params.valueRef(kWatermarkPosition) = ui.cbPosition->currentIndex();
    params.valueRef(kWatermarkDeltaX) = ui.sbX->value();
    params.valueRef(kWatermarkDeltaY) = ui.sbY->value();
    params.valueRef(kWatermarkPerc) = ui.sbPerc->value();
    // The size choice is stored as a number: 0 for rbNormal, which needs no test of its own, 1 for
    // rbRepeat, 2 for rbSketch and 3 for rbPerc. The array in setParams must keep the same order.
    int size = 0;
    if (ui.rbRepeat->isChecked())
        size = 1;
    else if (ui.rbSketch->isChecked())
        size = 2;
    else if (ui.rbPerc->isChecked())
        size = 3;
    params.valueRef(kWatermarkSize) = size;
    params.valueRef(kWatermarkPercMode) = ui.cbPercMode->currentIndex();
    return params;
}

// Unlike the Text panel, this one does not test whether a key is there: each widget is written on
// every call, so nothing from an earlier picture remains.
void DlgConvertWatermark::setParams(const ActionParams& params) {
    const QString filename = params.value(kWatermarkFilename).toString();
    const int opacity = paramInt(params, kWatermarkOpacity);
    const bool noAlpha = paramBool(params, kWatermarkNoAlpha);
    const int position = paramInt(params, kWatermarkPosition);
    const int dx = paramInt(params, kWatermarkDeltaX);
    const int dy = paramInt(params, kWatermarkDeltaY);
    const int size = paramInt(params, kWatermarkSize);
    const int perc = paramInt(params, kWatermarkPerc);
    ui.leFilename->setFolder(filename);
    ui.sbOpacity->setValue(opacity);
    ui.cbAlpha->setChecked(noAlpha);
    ui.cbPosition->setCurrentIndex(position);
    ui.sbX->setValue(dx);
    ui.sbY->setValue(dy);
    ui.sbPerc->setValue(perc);
    // The stored number is the index into this array, so 2 checks rbSketch. Numbers outside 1 to
    // 3, such as 0, -1 or 7, check rbNormal, which also keeps the index within the array.
    QRadioButton* const bySize[] = {ui.rbNormal, ui.rbRepeat, ui.rbSketch, ui.rbPerc};
    (size >= 1 && size <= 3 ? bySize[size] : ui.rbNormal)->setChecked(true);
    ui.cbPercMode->setCurrentIndex(paramInt(params, kWatermarkPercMode));
}

void DlgConvertWatermark::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbOpacity, rules, kWatermarkOpacity);
    takeRange(ui.sbX, rules, kWatermarkDeltaX);
    takeRange(ui.sbY, rules, kWatermarkDeltaY);
    // 0 keeps the mark's own size.
    takeRange(ui.sbPerc, rules, kWatermarkPerc);
}

// ---- QR Code ----

DlgConvertQRcode::DlgConvertQRcode(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connect(ui.tbString, &QToolButton::clicked, this, [this] { popPlaceholderMenu(ui.tbString, ui.leString); });
    connect(ui.tbGps, &QToolButton::clicked, this, &DlgConvertQRcode::appendMapLink);
    // Position and margins get their start values before forwarding begins; scale and border are
    // left to the form and to takeRanges.
    ui.cbPosition->setCurrentIndex(0);
    ui.sbX->setValue(0);
    ui.sbY->setValue(0);
    forwardToSettingsChanged(this, ui.leString);
    forwardToSettingsChanged(this, ui.cbPosition);
    forwardToSettingsChanged(this, ui.sbX);
    forwardToSettingsChanged(this, ui.sbY);
    forwardToSettingsChanged(this, ui.sbScale);
    forwardToSettingsChanged(this, ui.sbBorder);
}

// Keeps the text already there and puts the link straight after it, with no space or line break
// between. The whole text is set anew, which also clears the editor's undo history.
void DlgConvertQRcode::appendMapLink() {
    // The placeholders become each picture's position when the action runs.
    ui.leString->setPlainText(ui.leString->toPlainText() +
                              QStringLiteral("https://www.google.com/maps/search/"
                                             "?api=1&query={EXIF:Latitude(f)},{EXIF:Longitude(f)}"));
}

ActionParams DlgConvertQRcode::getParams() {
    ActionParams params;
    params.valueRef(kQRCodeText) = ui.leString->toPlainText();
    params.valueRef(kQRCodePosition) = ui.cbPosition->currentIndex();
    params.valueRef(kQRCodeMarginX) = ui.sbX->value();
    params.valueRef(kQRCodeMarginY) = ui.sbY->value();
    params.valueRef(kQRCodeScale) = ui.sbScale->value();
    params.valueRef(kQRCodeBorder) = ui.sbBorder->value();
    return params;
}

void DlgConvertQRcode::setParams(const ActionParams& params) {
    // Binding to a const reference keeps the value alive up to the end of the function even if
    // value() returns a temporary, so its address can be handed to setEditText. An invalid
    // QVariant gives an empty text there.
    const QVariant& text = params.value(kQRCodeText);
    setEditText(ui.leString, &text);
    ui.cbPosition->setCurrentIndex(paramInt(params, kQRCodePosition));
    ui.sbX->setValue(paramInt(params, kQRCodeMarginX));
    ui.sbY->setValue(paramInt(params, kQRCodeMarginY));
    ui.sbScale->setValue(paramInt(params, kQRCodeScale));
    ui.sbBorder->setValue(paramInt(params, kQRCodeBorder));
}

void DlgConvertQRcode::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbX, rules, kQRCodeMarginX);
    takeRange(ui.sbY, rules, kQRCodeMarginY);
    takeRange(ui.sbScale, rules, kQRCodeScale);
    takeRange(ui.sbBorder, rules, kQRCodeBorder);
}

// ---- Add mask ----

MaskAction::MaskAction(std::function<ReadOptions()> readOptions, QObject* parent)
    : QWidgetAction(parent), readOptions(std::move(readOptions)) {}

// Gives the path stored with the selected thumbnail, or an empty string when no list has been
// built yet or nothing is selected. Callers have to expect the empty string.
QString MaskAction::selectedFile() const {
    if (!list) return QString();
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
}

// Qt calls this when the action is added to a menu. The folder is read at that point and only
// then, so a mask file added later does not show up until another widget is built. The member list
// refers to the widget built last.
QWidget* MaskAction::createWidget(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(2, 2, 2, 2);
    list = new QListWidget(widget);
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    list->setViewMode(QListView::IconMode);
    // Has to follow setViewMode, because icon mode switches dragging of items on by itself;
    // without this line a small mouse movement could drag a thumbnail when a click was meant.
    list->setDragDropMode(QAbstractItemView::NoDragDrop);
    list->setGridSize(QSize(31, 31));
    list->setIconSize(QSize(36, 36));
    layout->addWidget(list);
    // One click picks the mask and closes the menu.
    connect(list, &QListWidget::itemClicked, this, [this] { activate(QAction::Trigger); });

    // This is the folder in which onBrowse also starts when no file is set.
    const QDir folder(addOnFolderPath(3));
    // Without the folder the menu still opens, with an empty list.
    if (!folder.exists()) return widget;
    // Unsorted leaves the files in the order the file system gives them, so the order of the
    // thumbnails is not fixed.
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        const QString path = file.absoluteFilePath();
        BitmapRecord bitmap;
        // bitmapFree below runs whether or not loading worked, so the record must start zeroed and
        // not with random pointers.
        std::memset(&bitmap, 0, sizeof bitmap);
        const ThumbnailRequest request(readOptions());
        QImage image;
        if (loadScaledBitmap(path, &bitmap, 32, 32, request, nullptr, nullptr))
            image = bitmapToQImage(&bitmap, QRect(), false);
        bitmapFree(&bitmap);
        // A file in the folder that cannot be read as a picture is left out without a message, and
        // the loop goes on with the next one.
        if (image.isNull()) continue;
        // Fits the picture into 32 by 32 and keeps its proportions: 64 by 16 becomes 32 by 8, and
        // a smaller 16 by 8 is enlarged to 32 by 16.
        image = image.scaled(32, 32, Qt::KeepAspectRatio, Qt::FastTransformation);
        // Passing the list as parent adds the item to it and hands over ownership, so the item is
        // not deleted here. The label stays empty; the path travels in the user data, where
        // selectedFile finds it.
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(image)), QString(), list);
        item->setData(Qt::UserRole, path);
    }
    return widget;
}

DlgConvertMask::DlgConvertMask(const PanelSettings& settings, QWidget* parent)
    : DlgConvertPanel(parent), panelSettings(settings) {
    ui.setupUi(this);
    connect(ui.tbFilename, &QToolButton::clicked, this, &DlgConvertMask::onBrowse);
    ui.rbStretch->setChecked(true);
    ui.cpColor->setCurrentColor(QColor(0, 0, 0, 255));
    ui.sbOpacity->setValue(100);
    // Reacts to typing and to setText alike, so a mask chosen in the menu or the file dialog is
    // passed on without further code. The preview is not tied to this signal: the methods that set
    // the text call updateMaskPreview themselves.
    connect(ui.leFilename, &QLineEdit::textChanged, this, &DlgConvertPanel::settingsChanged);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.sbOpacity);
    forwardToSettingsChanged(this, ui.cbBlur);
    forwardToSettingsChanged(this, ui.rbStretch);
    forwardToSettingsChanged(this, ui.cbAlpha);

    auto* menu = new ThemedMenu(this);
    menu->setWindowFlags(menu->windowFlags() | Qt::Popup | Qt::FramelessWindowHint);
    ui.tbMask->setMenu(menu);
    // The button has no action of its own, so a plain click opens the menu at once.
    ui.tbMask->setPopupMode(QToolButton::InstantPopup);
    // The lambda uses this panel, which is sound because the action belongs to the menu and the
    // menu to the panel, so neither outlives it.
    auto* action = new MaskAction([this] { return readOptions(); }, menu);
    menu->addAction(action);
    // The click lands in the embedded list and not on a normal menu entry, so the menu would stay
    // open if it were not hidden here.
    connect(action, &QAction::triggered, menu, &QMenu::hide);
    // Activating the action from the list makes the menu emit triggered with that action. The item
    // is already selected by then, as selection happens on the mouse press and itemClicked comes
    // after it, so selectedFile returns the new choice.
    connect(menu, &QMenu::triggered, this, &DlgConvertMask::onMaskChosen);
}

void DlgConvertMask::onBrowse() {
    QString start = ui.leFilename->text();
    // The dialog starts at the current mask if there is one, otherwise in the folder of the
    // supplied masks.
    if (start.isEmpty()) start = addOnFolderPath(3);
    const QString chosen = getOpenImageFileName(this, start);
    // An empty name means the dialog was cancelled; the present mask and its preview stay.
    if (chosen.isEmpty()) return;
    ui.leFilename->setText(chosen);
    updateMaskPreview();
}

void DlgConvertMask::onMaskChosen(QAction* action) {
    // QMenu::triggered reports any action of the menu, and only a MaskAction can name a file;
    // others are ignored.
    auto* mask = qobject_cast<MaskAction*>(action);
    if (!mask) return;
    ui.leFilename->setText(mask->selectedFile());
    updateMaskPreview();
}

// Shows the file named in the text field, so the text must be set before the call. An empty name
// clears the picture.
void DlgConvertMask::updateMaskPreview() {
    const QString path = ui.leFilename->text();
    if (path.isEmpty()) {
        ui.lPreview->setPixmap(QPixmap());
        return;
    }
    BitmapRecord bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    // The options are fetched anew for each preview, so a change in the program's settings takes
    // effect without a new panel.
    const ThumbnailRequest request(readOptions());
    // The thumbnail is asked for at the label's present size, and the pixmap is set only if
    // loading and conversion both gave a picture.
    if (loadThumbnail(path, &bitmap, ui.lPreview->width(), ui.lPreview->height(), request, nullptr, nullptr)) {
        const QImage image = bitmapToQImage(&bitmap, QRect(), false);
        if (!image.isNull()) ui.lPreview->setPixmap(QPixmap::fromImage(image));
    }
    // Reached after success and failure alike, so the pixels are released on each path that tried
    // to load.
    bitmapFree(&bitmap);
}

// Falls back to default options when PanelSettings brings no function; calling an empty
// std::function would throw.
ReadOptions DlgConvertMask::readOptions() const {
    return panelSettings.readOptions ? panelSettings.readOptions() : ReadOptions();
}

ActionParams DlgConvertMask::getParams() {
    ActionParams params;
    params.valueRef(kAddMaskFilename) = ui.leFilename->text();
    params.valueRef(kAddMaskColor) = ui.cpColor->currentColor();
    params.valueRef(kAddMaskOpacity) = ui.sbOpacity->value();
    params.valueRef(kAddMaskBlur) = ui.cbBlur->isChecked();
    // One switch stands for both radio buttons: true is rbStretch, false is rbRepeat.
    params.valueRef(kAddMaskStretch) = ui.rbStretch->isChecked();
    params.valueRef(kAddMaskUsealpha) = ui.cbAlpha->isChecked();
    return params;
}

void DlgConvertMask::setParams(const ActionParams& params) {
    ui.leFilename->setText(params.value(kAddMaskFilename).toString());
    ui.cpColor->setCurrentColor(restoredColor(params, kAddMaskColor));
    ui.sbOpacity->setValue(paramInt(params, kAddMaskOpacity));
    ui.cbBlur->setChecked(paramBool(params, kAddMaskBlur));
    ui.rbStretch->setChecked(paramBool(params, kAddMaskStretch));
    // Both buttons are set because Qt refuses to uncheck the checked button of an exclusive group.
    // With a stored false, the line above has no effect while rbStretch is checked; checking
    // rbRepeat here is what switches it off.
    ui.rbRepeat->setChecked(!paramBool(params, kAddMaskStretch));
    ui.cbAlpha->setChecked(paramBool(params, kAddMaskUsealpha));
    // Comes after the file name is set, since the preview reads the text field and not the
    // parameters.
    updateMaskPreview();
}

void DlgConvertMask::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbOpacity, rules, kAddMaskOpacity);
}

// Has to run before a panel of these actions is asked for. Each panel is created without a parent,
// so whoever requests it takes over its ownership.
void registerTextPanels(const PanelSettings& settings) {
    registerActionPanel("Text", newParentlessPanel<DlgConvertText>);
    // The settings are captured by value, so the registered function stays valid after the
    // caller's object is gone, and each panel gets its own copy. The process passed in is not
    // needed.
    registerActionPanel("Watermark", [settings](const ProcessBase*) { return new DlgConvertWatermark(settings); });
    registerActionPanel("QR Code", newParentlessPanel<DlgConvertQRcode>);
    registerActionPanel("Add mask", [settings](const ProcessBase*) { return new DlgConvertMask(settings); });
}
