/*
 * Writes the window's action chain and Output tab to a preset file, puts such a file back, and
 * keeps the box of presets in step. Saving and comparing share writeCurrent: the bytes it gives at
 * load or save time are kept in stateInForce, and the box is marked when the present bytes differ.
 * Control changes start a short timer that ends in refreshChangedMark. The row signal of the box
 * loads a preset, so listPresetFirst and selectQuietly unlink onScriptChanged while they move
 * rows. inForce has to be set before takeStateInForce is called.
 */
#include "app/ui/mainwindow/presetlist.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QVector>

#include "app/engine/scriptoptions.h"
#include "app/core/settings/formatoptions.h"
#include "app/ui/mainwindow/batchrun.h"
#include "app/ui/mainwindow/convertwindow.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/modal.h"
#include "app/ui/mainwindow/savefilename.h"
#include "ui_dlgconvert.h"

namespace {

// The folder part of a chosen path, kept with its trailing '/'.
QString presetFolderOf(const QString& path) {
    if (path.endsWith(QLatin1Char('/'))) return path;
    // "/a/b.qvb" has its last '/' at 2, so left(3) gives "/a/". A bare name gives -1 + 1 = 0 and
    // so an empty folder.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

struct PresetSwitch {
    bool PresetOptions::*option;
    QCheckBox* box;
    // The key a preset carries the switch under: its option's.
    const char* key() const { return presetKey(option); }
};

// The option switches a preset carries, in the order it writes them.
QVector<PresetSwitch> presetSwitches(const Ui_DlgConvertClass* ui) {
    using O = PresetOptions;
    // The overwrite setting is not in the table because it is a combo box index, not a flag;
    // scriptOutput and applyScriptOutput handle it on their own.
    return {
        {&O::orgDate, ui->cbOrgDate},           {&O::keepMeta, ui->cbKeepMeta},     {&O::keepICC, ui->cbKeepIcc},
        {&O::keepFolder, ui->cbKeepFolder},     {&O::checkFilesize, ui->cbCheckSize},
        {&O::keepParentFolder, ui->cbKeepParent}, {&O::keepExtension, ui->cbKeepExtension},
        {&O::delOrg, ui->cbDelOrg},             {&O::multipage, ui->cbMultipage},   {&O::allPages, ui->cbAllPages},
        {&O::openExplorer, ui->cbOpenExplorer}, {&O::beep, ui->cbBeep},             {&O::openBrowser, ui->cbOpenBrowser},
        {&O::clearItems, ui->cbClear},
    };
}

}  // namespace

// window is also the QObject parent and deletes this list with itself; ui, catalogue and
// writeOptions are held as plain pointers and must outlive it.
PresetList::PresetList(ConvertWindow* window, Ui_DlgConvertClass* ui, const QList<ProcessBase*>* catalogue,
                       WriteOptions* writeOptions)
    : QObject(window), window(window), ui(ui), catalogue(catalogue), writeOptions(writeOptions) {
    // One look after a burst of changes (a preset put in sets every control).
    changeCheck = new QTimer(this);
    changeCheck->setSingleShot(true);
    changeCheck->setInterval(100);
    connect(changeCheck, &QTimer::timeout, this, &PresetList::refreshChangedMark);
}

QByteArray PresetList::currentState() const {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The name is part of what writeScript gets, so it is left empty here: two states that differ
    // in nothing but the preset's name must compare equal.
    writeCurrent(&buffer, QString());
    return buffer.data();
}

// Call it once inForce and the window agree. Without a preset in force the stored state is empty
// and presetChanged stays false.
void PresetList::takeStateInForce() {
    stateInForce = inForce.isEmpty() ? QByteArray() : currentState();
    refreshChangedMark();
}

bool PresetList::presetChanged() const { return !inForce.isEmpty() && currentState() != stateInForce; }

void PresetList::refreshChangedMark() {
    const bool changed = presetChanged();
    // Looked up by path, as rows shift with sorting and with listPresetFirst. The row is -1 when
    // the preset is not listed, and then no entry gets the italics.
    const int row = ui->cbScript->findData(inForce, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    for (int i = 0; i < ui->cbScript->count(); ++i) {
        QFont font = ui->cbScript->font();
        font.setItalic(changed && i == row);
        ui->cbScript->setItemData(i, font, Qt::FontRole);
        ui->cbScript->setItemData(i, changed && i == row ? ConvertWindow::tr("Changed since it was loaded; Save keeps the changes")
                                                         : QVariant(),
                                  Qt::ToolTipRole);
    }
    // The box shows the current entry in its own font.
    const bool shownChanged = changed && row >= 0 && ui->cbScript->currentIndex() == row;
    QFont font = ui->cbScript->font();
    font.setItalic(shownChanged);
    ui->cbScript->setFont(font);
    ui->cbScript->setToolTip(shownChanged ? ConvertWindow::tr("Changed since it was loaded; Save keeps the changes")
                                          : QString());
}

void PresetList::watchForChanges() {
    const auto later = [this] { changeCheck->start(); };
    connect(ui->apActionList, &ConvertActionPanel::settingsChanged, this, later);
    connect(ui->apActionList, &ConvertActionPanel::itemCountChanged, this, later);
    // What a preset holds of the Output tab: its buttons, boxes, fields and numbers.
    QWidget* output = ui->tab_3;
    // findChildren searches all levels below the tab, but just at this moment: a control made
    // later would not be watched.
    for (QAbstractButton* b : output->findChildren<QAbstractButton*>()) connect(b, &QAbstractButton::toggled, this, later);
    for (QComboBox* c : output->findChildren<QComboBox*>()) {
        connect(c, QOverload<int>::of(&QComboBox::currentIndexChanged), this, later);
        // An editable box can take typed text without its row changing, so its text is watched as
        // well as its index.
        connect(c, &QComboBox::currentTextChanged, this, later);
    }
    for (QSpinBox* s : output->findChildren<QSpinBox*>()) connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, later);
    for (QLineEdit* e : output->findChildren<QLineEdit*>()) connect(e, &QLineEdit::textChanged, this, later);
}

// Call it once: a second call would link the slots twice, and one click on Save would ask for a
// file name twice.
void PresetList::connectControls() {
    watchForChanges();
    connect(ui->cbScript, &QComboBox::editTextChanged, this, &PresetList::onScriptNameChanged);
    connect(ui->tbScriptSave, &QToolButton::clicked, this, &PresetList::onSaveScript);
    connect(ui->tbScriptLoad, &QToolButton::clicked, this, &PresetList::onLoadScript);
    connect(ui->tbScriptDel, &QToolButton::clicked, this, &PresetList::onRemoveScript);
    connect(ui->cbScript, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PresetList::onScriptChanged);
}

void PresetList::setSorted(bool sorted) {
    sortPresets = sorted;
    if (sortPresets) ui->cbScript->model()->sort(0, Qt::AscendingOrder);
}

void PresetList::scriptOutput(ActionParams* output, ActionParams* options) const {
    using Out = PresetOutput;
    // At most one destination key is written, the one for the chosen kind of output;
    // applyScriptOutput opens the page that fits the key it finds. An empty folder stands for the
    // source folder.
    switch (ui->cbOutput->currentIndex()) {
        case 0:
            output->valueRef(presetKey(&Out::folder)) = ui->rbSrcFolder->isChecked() ? QString() : ui->wDstFolder->folder();
            break;
        case 1: output->valueRef(presetKey(&Out::email)) = ui->cbRecipient->currentText(); break;
        case 2: output->valueRef(presetKey(&Out::archive)) = ui->leZIPFile->text(); break;
        case 3: output->valueRef(presetKey(&Out::ftp)) = ui->cbFtp->currentText(); break;
        default: break;
    }
    output->valueRef(presetKey(&Out::filename)) = ui->cbFilename->comboBox()->currentText();
    output->valueRef(presetKey(&Out::nameCase)) = ui->cbCase->currentIndex();
    output->valueRef(presetKey(&Out::startIndex)) = ui->sbStartIndex->value();
    // An empty format stands for no format picked in the box. A name goes out in capitals and
    // comes back through toLower, so jpg is written as JPG and looked up as jpg again.
    output->valueRef(presetKey(&Out::format)) =
        formatComboCurrentIndex(ui->cbFormat) < 0 ? QString() : formatComboCurrentName(ui->cbFormat).toUpper();

    options->valueRef(presetKey(&PresetOptions::overwrite)) = ui->cbOverwrite->currentIndex();
    const QVector<PresetSwitch> switches = presetSwitches(ui);
    for (const auto& s : switches) options->valueRef(s.key()) = s.box->isChecked();
}

void PresetList::applyScriptOutput(const QList<FormatSettings>& formatSettings, const ActionParams& output,
                                   const ActionParams& options) {
    using Out = PresetOutput;
    applyScriptFormatSettings(formatSettings, writeOptions);
    // Start on the folder page: without a destination key in output the loop opens no other one.
    // This box is therefore reset, while controls whose keys are missing stay as shown.
    ui->cbOutput->setCurrentIndex(0);
    for (int i = 0; i < output.size(); ++i) {
        const QByteArray& key = output.keyAt(i);
        const QVariant& value = output.valueAt(i);
        if (key == presetKey(&Out::folder)) {
            ui->cbOutput->setCurrentIndex(0);
            if (!value.toString().isEmpty()) {
                ui->rbDstFolder->setChecked(true);
                ui->wDstFolder->setFolder(value.toString());
            } else {
                ui->rbSrcFolder->setChecked(true);
            }
        } else if (key == presetKey(&Out::filename)) {
            ui->cbFilename->setTemplate(value.toString());
        } else if (key == presetKey(&Out::nameCase)) {
            ui->cbCase->setCurrentIndex(scriptTextToInt(value));
        } else if (key == presetKey(&Out::startIndex)) {
            ui->sbStartIndex->setValue(scriptTextToInt(value));
        } else if (key == presetKey(&Out::format)) {
            if (!value.toString().isEmpty())
                selectFormatByName(ui->cbFormat, value.toString().toLower());
            else
                ui->cbFormat->setCurrentIndex(0);
        } else if (key == presetKey(&Out::archive)) {
            ui->cbOutput->setCurrentIndex(2);
            ui->leZIPFile->setText(value.toString());
        } else if (key == presetKey(&Out::email)) {
            const QString recipient = value.toString();
            if (!recipient.isEmpty() &&
                ui->cbRecipient->findText(recipient, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                ui->cbRecipient->addItem(recipient);
            ui->cbOutput->setCurrentIndex(1);
        } else if (key == presetKey(&Out::ftp)) {
            ui->cbOutput->setCurrentIndex(3);
        }
    }
    const QVector<PresetSwitch> switches = presetSwitches(ui);
    for (int i = 0; i < options.size(); ++i) {
        const QByteArray& key = options.keyAt(i);
        if (key == presetKey(&PresetOptions::overwrite)) {
            ui->cbOverwrite->setCurrentIndex(scriptTextToInt(options.valueAt(i)));
            continue;
        }
        for (const auto& s : switches)
            if (key == s.key()) s.box->setChecked(scriptTextToBool(options.valueAt(i)));
    }
}

// Just this one slot is unlinked, not the box's signals as a whole, so other listeners still learn
// of the new row. Row -1 leaves no entry selected.
void PresetList::selectQuietly(int row) {
    disconnect(ui->cbScript, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PresetList::onScriptChanged);
    ui->cbScript->setCurrentIndex(row);
    connect(ui->cbScript, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PresetList::onScriptChanged);
}

void PresetList::listPresetFirst(const QString& text, const QString& path) {
    disconnect(ui->cbScript, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PresetList::onScriptChanged);
    const int old = ui->cbScript->findData(path, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Removing the old entry first keeps one row per path. With onScriptChanged still linked, the
    // removal, the insertion and the selection could each load a preset.
    if (old >= 0) ui->cbScript->removeItem(old);
    ui->cbScript->insertItem(0, text, path);
    ui->cbScript->setCurrentIndex(0);
    inForce = path;
    connect(ui->cbScript, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PresetList::onScriptChanged);
}

void PresetList::onSaveScript() {
    const QString proposal = presetFolder + ui->cbScript->currentText();
    QString path = askSaveFileName(window, ConvertWindow::tr("Save script"), proposal, QStringLiteral("*.qvb"));
    if (path.isEmpty()) return;
    QString name = path.endsWith(QLatin1Char('/')) ? QString() : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Cut at the last dot: "web.small.qvb" becomes "web.small". This name is written into the
    // script, while the path keeps its extension or gains it below.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);

    if (!path.endsWith(QLatin1String(".qvb"))) path += QLatin1String(".qvb");

    QFile file(path);
    // The preset is listed and becomes the one in force when both the opening and the writing
    // succeed; otherwise the box and inForce stay as they were.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && writeCurrent(&file, name);
    if (written) {
        listPresetFirst(name + QLatin1String(".qvb"), path);
        ui->tbScriptDel->setEnabled(ui->cbScript->count() > 0);
        if (sortPresets) ui->cbScript->model()->sort(0, Qt::AscendingOrder);
        takeStateInForce();
    }
    presetFolder = presetFolderOf(path);
}

bool PresetList::writeCurrent(QIODevice* device, const QString& name) const {
    // With a format picked, its settings alone are written; without one, those of all formats.
    // currentState follows the same rule, so changing the settings of a format that is not picked
    // does not mark the preset as changed.
    const int format = formatComboCurrentIndex(ui->cbFormat);
    QList<FormatSettings> formats;
    if (format < 0)
        formats = writeOptions->toFormatSettings();
    else
        formats << writeOptions->formatSettingsFor(format);
    ActionParams output, options;
    scriptOutput(&output, &options);
    return writeScript(device, name, ui->apActionList->writeActions(), formats, output, options);
}

void PresetList::onLoadScript() {
    const QString path = modalGetOpenFileName(window, ConvertWindow::tr("Load script"), presetFolder, QStringLiteral("*.qvb"));
    if (!path.isEmpty()) loadScript(path);
}

bool PresetList::putPreset(const QString& path) {
    // The file is read in full before the window is touched, so a refused preset cannot leave half
    // of itself behind.
    const PresetContent preset = readPreset(path, *catalogue);
    if (!preset.problems.isEmpty()) {
        // The batch would refuse it: the window keeps what it shows.
        QMessageBox box(QMessageBox::Warning, ConvertWindow::tr("Load script"),
                        presetRefusalText(path, preset.problems).trimmed(), QMessageBox::Ok, window);
        modalExec(&box);
        return false;
    }
    ui->apActionList->setActions(preset.actions);
    // The reader gave every Output and Options key; the write settings and
    // the destination it leaves out take their starting values, as headless.
    applyPresetFormatSettings(preset.formats, writeOptions);
    // Set before the output part goes in, so that a folder given there can override it. The format
    // list passed next is empty because those settings went in just above.
    ui->rbSrcFolder->setChecked(true);
    applyScriptOutput({}, preset.output, preset.options);
    for (const QString& note : preset.notes) window->batchRun()->addLog(note);
    return true;
}

void PresetList::loadScript(const QString& path) {
    // Remembered even when the preset is refused, so the next file dialog opens in the same
    // folder.
    presetFolder = presetFolderOf(path);
    // Also a preset of output rules alone is then in force, and named.
    if (putPreset(path)) {
        listPresetFirst(QFileInfo(path).fileName(), path);
        ui->tbScriptDel->setEnabled(ui->cbScript->count() > 0);
        takeStateInForce();
    }
    if (sortPresets) ui->cbScript->model()->sort(0, Qt::AscendingOrder);
}

void PresetList::onScriptChanged(int row) {
    if (row >= 0) {
        const QString path = ui->cbScript->itemData(row, Qt::UserRole).toString();
        if (!putPreset(path)) {
            // Refused: the window still holds the preset it held, and the box
            // names that one again.
            selectQuietly(ui->cbScript->findData(inForce, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
        } else if (row != 0 && !sortPresets) {
            // Moving the entry to the front changes the box's text, and onScriptNameChanged would
            // take that for typing and turn the delete button off. A chosen row 2 thus ends up as
            // row 0.
            const QString text = ui->cbScript->itemText(row);
            disconnect(ui->cbScript, &QComboBox::editTextChanged, this, &PresetList::onScriptNameChanged);
            listPresetFirst(text, path);
            connect(ui->cbScript, &QComboBox::editTextChanged, this, &PresetList::onScriptNameChanged);
            ui->tbScriptSave->setEnabled(true);
        } else {
            inForce = path;
        }
    } else {
        // No row is selected, so nothing is in force; the window keeps its chain and output.
        inForce.clear();
    }
    takeStateInForce();
    ui->tbScriptDel->setEnabled(ui->cbScript->currentIndex() >= 0);
}

void PresetList::onRemoveScript() {
    const int row = ui->cbScript->currentIndex();
    if (row < 0) return;
    // Deselect before removing: if the current row went, the box would move on to a neighbour and
    // onScriptChanged would load that preset. The step to -1 runs the slot too and clears inForce.
    // The preset's file on disk stays.
    ui->cbScript->setCurrentIndex(-1);
    ui->cbScript->removeItem(row);
}

// Typed text names no listed entry, so there is nothing to remove, but the window can be saved
// under it. inForce stays, as typing does not change what the window holds.
void PresetList::onScriptNameChanged(QString) {
    ui->tbScriptDel->setEnabled(false);
    ui->tbScriptSave->setEnabled(true);
}
