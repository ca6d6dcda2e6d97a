/*
 * Puts the metadata and colour profile actions into forms: each panel fills its widgets from
 * stored parameters in setParams and builds the parameters anew from the widgets in getParams. The
 * two must agree on keys and encodings, or a saved action comes back changed. Edits reach the
 * owner through settingsChanged, to which the constructors connect the widgets. The IPTC and XMP
 * panels leave empty fields out of the parameters, while the other two write their full set of
 * keys. The registration at the end ties action names to factories that build the panels on
 * demand.
 */
#include "app/ui/panels/metadatapanels.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

#include "app/actions/metadataactions.h"
#include "app/actions/metadatakeys.h"
#include "app/actions/modekeys.h"
#include "app/actions/processbase.h"
#include "app/metadata/autocorrectmanager.h"
#include "app/metadata/iptcvalues.h"
#include "app/metadata/iptcxmp.h"
#include "app/metadata/placeholders.h"
#include "app/ui/metadata/autocorrect.h"
#include "app/ui/metadata/dlgiptctemplate.h"
#include "app/ui/metadata/editxmpwidget.h"
#include "app/ui/metadata/iptcedit.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"

QString iptcFieldName(int id) {
    if (id < 0) return QString::fromUtf8(placeholderName(-id));
    return placeholderTagNameMap().value(id);
}

// The table binds each editor to its dataset number, which then serves as the key in the editor
// map, in the parameters and in the field menu. A new field needs its widget in the form and one
// row here; loading, saving and templates pick it up from the map.
DlgConvertIptc::DlgConvertIptc(const PanelSettings& settings, QWidget* parent)
    : DlgConvertPanel(parent), panelSettings(settings) {
    ui.setupUi(this);
    const struct {
        IptcEditBase* editor;
        int dataset;
    } fields[] = {{ui.wCaption, 120},        {ui.wCaptionWriter, 122}, {ui.wHeadline, 105},  {ui.wSpecial, 40},
                  {ui.wCategory, 15},        {ui.wKeywords, 25},       {ui.wSupCategories, 20}, {ui.wByline, 80},
                  {ui.wBylineTitle, 85},     {ui.wCredits, 110},       {ui.wSource, 115},    {ui.wCopyright, 116},
                  {ui.wContact, 118},        {ui.wEditStatus, 7},      {ui.wJobId, 22},      {ui.wProgram, 65},
                  {ui.wProgramVersion, 70},  {ui.wLocCode, 26},        {ui.wContent, 27},    {ui.wCity, 90},
                  {ui.wSubloc, 92},          {ui.wState, 95},          {ui.wCountry, 101},   {ui.wObjectName, 5},
                  {ui.wReference, 103}};
    for (const auto& f : fields) addFieldEditor(f.editor, f.dataset);
    for (IptcComboBox* code : {ui.wCategory, ui.wLocCode}) {
        code->setMenuButtonHidden(true);
        code->lineEdit()->setMaxLength(3);
    }
    // The country code is a plain combo box outside the editor map, so getParams and setParams
    // handle it separately and updateFieldVisibility never touches it.
    ui.cbCountryCode->setEditable(true);
    connect(ui.cbMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgConvertIptc::updateFieldVisibility);
    connect(ui.pbLoadTemplate, &QPushButton::clicked, this, &DlgConvertIptc::loadTemplate);
    for (QCheckBox* c : {ui.cbAdd, ui.cbReplace}) forwardToSettingsChanged(this, c);
    for (QComboBox* c : {ui.cbMode, ui.cbCountryCode}) forwardToSettingsChanged(this, c);
    // Text typed into the editable box need not change the current index, so the edit signal is
    // connected as well.
    connect(ui.cbCountryCode, &QComboBox::editTextChanged, this, &DlgConvertPanel::settingsChanged);
}

// Enters the editor in the map that the other methods loop over, then sets it up and connects it.
// Without a configFolder callback the editor gets no shared autocorrect table, and a missing store
// callback is passed on as null.
void DlgConvertIptc::addFieldEditor(IptcEditBase* editor, int dataset) {
    editors.insert(dataset, editor);
    // The value histories live in the native store under the program's names.
    QSettings settings;
    editor->setup(nullptr, dataset, settings);
    if (panelSettings.configFolder)
        editor->autoCorrect()->useTable(AutoCorrectManager::instance(
            panelSettings.configFolder(), panelSettings.store ? panelSettings.store() : nullptr));
    connect(editor, &IptcEditBase::menuRequested, this, &DlgConvertIptc::showFieldMenu);
    connect(editor, &IptcEditBase::hasChanged, this, &DlgConvertPanel::settingsChanged);
}

// An empty field produces no key at all, so the parameters cannot tell a cleared field from one
// never filled. The three options are written each time, even when they are off.
ActionParams DlgConvertIptc::getParams() {
    ActionParams params;
    for (auto it = editors.cbegin(); it != editors.cend(); ++it) {
        const QString text = it.value()->text();
        if (!text.isEmpty()) params.valueRef(iimFieldKey(it.key()).constData()) = text;
    }
    const QString code = ui.cbCountryCode->currentText();
    if (!code.isEmpty()) params.valueRef(iimFieldKey(kIimCountryCodeDataset).constData()) = code;
    params.valueRef(kIPTCIIMXMPKeepKeywords) = ui.cbAdd->isChecked();
    params.valueRef(kIPTCIIMXMPReplace) = ui.cbReplace->isChecked();
    params.valueRef(kIPTCIIMXMPMode) = ui.cbMode->currentIndex();
    return params;
}

void DlgConvertIptc::setParams(const ActionParams& params) {
    for (auto it = editors.cbegin(); it != editors.cend(); ++it) {
        const QVariant* text = params.find(iimFieldKey(it.key()).constData());
        // A field whose key is absent keeps the text it has, in line with getParams, which writes
        // no key for an empty field.
        if (text) it.value()->setText(text->toString());
    }
    if (const QVariant* code = params.find(iimFieldKey(kIimCountryCodeDataset).constData()))
        ui.cbCountryCode->lineEdit()->setText(code->toString());
    ui.cbAdd->setChecked(paramBool(params, kIPTCIIMXMPKeepKeywords));
    ui.cbReplace->setChecked(paramBool(params, kIPTCIIMXMPReplace));
    ui.cbMode->setCurrentIndex(paramInt(params, kIPTCIIMXMPMode));
}

// Modes 0 and 1 show every editor; from 2 on, just the datasets with an XMP mapping stay. Hiding
// clears nothing: the text is still there when the mode changes back, and getParams does not look
// at visibility.
void DlgConvertIptc::updateFieldVisibility(int mode) {
    for (auto it = editors.cbegin(); it != editors.cend(); ++it) {
        const bool shown = mode < 2 || iptcDatasetHasXmpMapping(it.key());
        it.value()->setVisible(shown);
        it.value()->setEnabled(shown);
    }
}

void DlgConvertIptc::loadTemplate() {
    const QString folder = panelSettings.configFolder ? panelSettings.configFolder() : QString();
    const QString path = DlgIptcTemplate::getTemplate(this, folder, panelSettings.store ? panelSettings.store() : nullptr, nullptr,
                                                      false);
    // An empty path means that no template was picked, so the fields stay as they are.
    if (path.isEmpty()) return;
    IptcValueMap values;
    QString error;
    // A broken file is reported and changes no field.
    if (!iptcTemplateRead(path, values, false, &error)) {
        QMessageBox box(QMessageBox::Warning, tr("Load template..."), error, QMessageBox::Ok, this);
        modalExec(&box);
        return;
    }
    applyIptcTemplate(editors.values(), values);
}

// Puts the focus back into the field after the insertion, so that typing can go on there once the
// menu has closed.
void DlgConvertIptc::insertIntoField(int dataset, const QString& text) {
    IptcEditBase* target = editors.value(dataset);
    if (!target) return;
    target->insertText(text);
    target->setFocus(Qt::OtherFocusReason);
}

// Builds the menu for one field and inserts the chosen placeholder into that same field. The
// second submenu offers the other labelled datasets, each carrying its name in braces as the
// action's data.
void DlgConvertIptc::showFieldMenu(int dataset, QPoint pt) {
    if (!editors.contains(dataset)) return;
    ThemedMenu menu(this);
    menu.addMenu(placeholderMenu(tr("Insert"), &menu, {2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13}));
    auto* from = new ThemedMenu(tr("Insert from"), &menu);
    for (int n : iptcLabelledDatasets()) {
        // A field is not offered as a source for itself; datasets 10 and 75 are left out for every
        // field.
        if (n == 10 || n == 75 || n == dataset) continue;
        from->addAction(iptcDatasetLabel(n))->setData(QStringLiteral("{%1}").arg(iptcFieldName(n)));
    }
    menu.addMenu(from);
    menu.addSeparator();
    QAction* chosen = modalExecMenu(&menu, pt);
    // A dismissed menu returns null, and an entry without data has nothing to insert. The text is
    // read while the menu still exists, since the actions go away with it.
    if (chosen && chosen->data().isValid()) insertIntoField(dataset, chosen->data().toString());
}

DlgConvertXMP::DlgConvertXMP(const PanelSettings& settings, QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.widget->setActionMode();
    // No file is current in an action panel: placeholders go in as names.
    ui.widget->init(settings.configFolder ? settings.configFolder() : QString(),
                    settings.store ? settings.store() : nullptr, [] { return true; },
                    [](const QString&, const QString&) { return QString(); });
    connect(ui.pbLoadTemplate, &QPushButton::clicked, ui.widget, &EditXMPWidget::insertFromTemplate);
    connect(ui.widget, &EditXMPWidget::hasChanged, this, &DlgConvertPanel::settingsChanged);
    // These controls are looked up by their object names in the form, here and in getParams and
    // setParams, so renaming one there means changing the strings in all three places.
    for (const char* name : {"cbAdd", "cbReplace"}) forwardToSettingsChanged(this, ui.widget->formWidget<QCheckBox>(name));
    for (const char* name : {"cbMode", "cbUrgency", "cbCopyrightStatus"})
        forwardToSettingsChanged(this, ui.widget->formWidget<QComboBox>(name));
    connect(ui.widget->formWidget<QLineEdit>("leDateCreated"), &QLineEdit::textChanged, this,
            &DlgConvertPanel::settingsChanged);
}

// Turns each filled value into a parameter whose key is the XMP path in a form without dots and
// slashes. setParams reverses this, so both replacements have to change together.
ActionParams DlgConvertXMP::getParams() {
    ActionParams params;
    const XmpValueMap values = ui.widget->values();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Lists need their own test for emptiness: a QVariant holding a list of two strings
        // converts to an empty string and would be dropped as if nothing had been entered.
        const bool isList = it->type() == QVariant::StringList || it->type() == QVariant::List;
        if (isList ? it->toStringList().isEmpty() : it->toString().isEmpty()) continue;
        // No stars chosen leaves each file's own rating alone rather than
        // resetting it.
        if (it.key() == QLatin1String("xmp.Rating") && it->toInt() <= 0) continue;
        QString key = it.key();
        // A dot becomes one underscore and a slash two: "xmp.Rating" turns into "xmp_Rating", and
        // "a.b/c" into "a_b__c".
        key.replace(QLatin1Char('.'), QLatin1Char('_')).replace(QLatin1Char('/'), QStringLiteral("__"));
        params.valueRefByString(key) = it.value();
    }
    // Options are written only when set, so a plain script stays as it was.
    if (ui.widget->formWidget<QCheckBox>("cbAdd")->isChecked()) params.valueRef(kXmpOptionAddKeywords) = true;
    if (ui.widget->formWidget<QCheckBox>("cbReplace")->isChecked()) params.valueRef(kXmpOptionOnlyEmpty) = true;
    // Mode 0 is the default and gets no key.
    if (const int mode = ui.widget->formWidget<QComboBox>("cbMode")->currentIndex(); mode > 0)
        params.valueRef(kXmpOptionMode) = mode;
    return params;
}

void DlgConvertXMP::setParams(const ActionParams& params) {
    XmpValueMap values;
    for (int i = 0; i < params.size(); ++i) {
        // Option keys share the parameter list with the fields; they are skipped here and read
        // through the flags and the mode below.
        if (xmpActionOptionKey(params.keyAt(i).constData())) continue;
        QString path = QString::fromLatin1(params.keyAt(i));
        // The double underscore has to be replaced first. The other way round, "a_b__c" would
        // become "a.b..c" and the slash would be lost.
        path.replace(QStringLiteral("__"), QStringLiteral("/")).replace(QLatin1Char('_'), QLatin1Char('.'));
        values.insert(path, params.valueAt(i));
    }
    const auto rating = values.find(QStringLiteral("xmp.Rating"));
    // A stored rating of -1 is shown as 0, which getParams then leaves out.
    if (rating != values.end() && rating->toInt() == -1) *rating = 0;
    ui.widget->setValues(values);
    const int flags = xmpActionFlags(params);
    ui.widget->formWidget<QCheckBox>("cbAdd")->setChecked(flags & XmpApplyAddKeywords);
    ui.widget->formWidget<QCheckBox>("cbReplace")->setChecked(flags & XmpApplyOnlyEmpty);
    ui.widget->formWidget<QComboBox>("cbMode")->setCurrentIndex(xmpActionMode(params));
}

namespace {
// Pairs one bit of the stored flags with its check box through a member pointer, so that
// connecting, saving and loading all run over the same table. The bits are what the parameters
// hold: renumbering them would change the meaning of stored actions.
struct CleanBit {
    int bit;
    QCheckBox* Ui_DlgConvertCleanMetaClass::*box;
};
const CleanBit kCleanBits[] = {{1, &Ui_DlgConvertCleanMetaClass::cbComment},
                               {2, &Ui_DlgConvertCleanMetaClass::cbExif},
                               {4, &Ui_DlgConvertCleanMetaClass::cbXmp},
                               {8, &Ui_DlgConvertCleanMetaClass::cbExifThumb},
                               {16, &Ui_DlgConvertCleanMetaClass::cbIptc},
                               {32, &Ui_DlgConvertCleanMetaClass::cbIcc}};
}  // namespace

DlgConvertCleanMeta::DlgConvertCleanMeta(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    for (const CleanBit& b : kCleanBits) forwardToSettingsChanged(this, (ui.*b.box));
}

// Adds up the bits of the ticked boxes: cbComment and cbIptc together give 1 + 16 = 17.
ActionParams DlgConvertCleanMeta::getParams() {
    uint flags = 0;
    for (const CleanBit& b : kCleanBits)
        if ((ui.*b.box)->isChecked()) flags |= uint(b.bit);
    ActionParams params;
    params.valueRef(kCleanMetadataFlags) = flags;
    return params;
}

void DlgConvertCleanMeta::setParams(const ActionParams& params) {
    const int flags = paramInt(params, kCleanMetadataFlags);
    // Sets every box, ticked or not, so nothing of an earlier state remains: 6 ticks cbExif and
    // cbXmp and clears the other four.
    for (const CleanBit& b : kCleanBits) (ui.*b.box)->setChecked(flags & b.bit);
}

DlgConvertICC::DlgConvertICC(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connect(ui.tbInput, &QToolButton::clicked, this, [this] { chooseProfile(ui.leInput); });
    connect(ui.tbOutput, &QToolButton::clicked, this, [this] { chooseProfile(ui.leOutput); });
    // The profiles change the picture: the preview follows every edit.
    for (QLineEdit* e : {ui.leInput, ui.leOutput}) connect(e, &QLineEdit::textChanged, this, &DlgConvertPanel::settingsChanged);
    forwardToSettingsChanged(this, ui.cbRendering);
    for (QCheckBox* c : {ui.cbEmbedded, ui.cbBlack}) forwardToSettingsChanged(this, c);
}

// The dialog starts from the path already in the field, and cancelling keeps that path. A new path
// needs no signal of its own, because setText triggers the textChanged connection made in the
// constructor.
void DlgConvertICC::chooseProfile(QLineEdit* edit) {
    const QString file = modalGetOpenFileName(this, tr("Load ICC profile"), edit->text(), QStringLiteral("*.icc;;*.icm"));
    if (!file.isEmpty()) edit->setText(file);
}

ActionParams DlgConvertICC::getParams() {
    ActionParams params;
    params.valueRef(kICCConvertInputProfile) = ui.leInput->text();
    params.valueRef(kICCConvertOutputProfile) = ui.leOutput->text();
    // The rendering choice is stored as its index in the list, so the order of the entries in the
    // form is part of the stored format.
    params.valueRef(kICCConvertRendering) = ui.cbRendering->currentIndex();
    params.valueRef(kICCConvertIgnoreEmbedded) = ui.cbEmbedded->isChecked();
    params.valueRef(kICCConvertBlackCompensation) = ui.cbBlack->isChecked();
    return params;
}

void DlgConvertICC::setParams(const ActionParams& params) {
    ui.leInput->setText(params.value(kICCConvertInputProfile).toString());
    ui.leOutput->setText(params.value(kICCConvertOutputProfile).toString());
    ui.cbRendering->setCurrentIndex(paramInt(params, kICCConvertRendering));
    ui.cbEmbedded->setChecked(paramBool(params, kICCConvertIgnoreEmbedded));
    ui.cbBlack->setChecked(paramBool(params, kICCConvertBlackCompensation));
}

// The lambdas capture the settings by value, because they run later, when the caller's object may
// be gone. The panels that need no settings use the shared factory template instead.
void registerMetadataPanels(const PanelSettings& settings) {
    registerActionPanel("IPTC-IIM/XMP", [settings](const ProcessBase*) { return new DlgConvertIptc(settings); });
    registerActionPanel("XMP", [settings](const ProcessBase*) { return new DlgConvertXMP(settings); });
    registerActionPanel("Clean metadata", newParentlessPanel<DlgConvertCleanMeta>);
    registerActionPanel("ICC convert", newParentlessPanel<DlgConvertICC>);
}
