// The window's persistent state: read once while it is built, written once
// after the event loop has ended.
#include <QBuffer>
#include <QDialog>
#include <QFileInfo>
#include <QSettings>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/thumbsettings.h"
#include "app/engine/scriptoptions.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/presetlist.h"
#include "app/ui/mainwindow/previewcontroller.h"
#include "app/ui/mainwindow/shellmenu.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/settings/languagecombobox.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/settingsformat.h"
#include "app/ui/window/smallwidgets.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/settings/theme.h"
#include "ui_dlgconvert.h"

namespace {

QStringList defaultTemplates() {
    return {QStringLiteral("{Filename}") + DlgConvert::tr("_result"), QStringLiteral("{Filename}_{DstWidth}_{DstHeight}"),
            QStringLiteral("{Filename}_{Current Date [m_d_Y]}"), QStringLiteral("{Filename}_{Current Date [d_m_Y]}"),
            QStringLiteral("Image##")};
}

// Keys of group "Convert" that no control mirrors, each read while the
// window is built and written when it closes.
const char kPresetFolderKey[] = "Path";
const char kPresetListKey[] = "script";  // pairs of shown name and path
const char kPreviewPictureKey[] = "PictFilename";
const char kFolderHistoryKey[] = "History";  // the last ten output folders
const char kFormatKey[] = "Format";
const char kRecipientKey[] = "Recipient";
const char kInputPathnameKey[] = "InputPathname";
const char kLastPresetKey[] = "LastScript";
const char kInputFolderKey[] = "folder";

// The controls that mirror one key of group "Convert" each, with what a
// missing key gives; the same list restores and saves them. The Output tab
// of a fresh window shows what a preset that leaves the key out means.
QList<SettingsPair> convertControls(Ui_DlgConvertClass* ui) {
    const PresetOutput output;
    const PresetOptions options;
    return {
        {ui->tbPreview, "Preview", true},
        // Checked output folder radio button: true.
        {ui->rbSrcFolder, "UseFolder", false, ui->rbDstFolder},
        {ui->cbFilename, "Filename", defaultTemplates()},
        {ui->cbCase, "Case", output.nameCase},
        {ui->sbStartIndex, "StartIndex", output.startIndex},
        {ui->cbOverwrite, "Overwrite", options.overwrite},
        {ui->cbOrgDate, "OrgDate", options.orgDate},
        {ui->cbKeepMeta, "KeepMeta", options.keepMeta},
        {ui->cbKeepIcc, "KeepIcc", options.keepICC},
        {ui->cbCheckSize, "CheckFilesize", options.checkFilesize},
        {ui->cbKeepFolder, "KeepFolder", options.keepFolder},
        {ui->cbKeepParent, "KeepParentFolder", options.keepParentFolder},
        {ui->cbKeepExtension, "KeepExtension", options.keepExtension},
        {ui->cbDelOrg, "DelOrg", options.delOrg},
        {ui->cbMultipage, "Multipage", options.multipage},
        {ui->cbAllPages, "AllPages", options.allPages},
        {ui->cbOpenExplorer, "OpenExplorer", options.openExplorer},
        {ui->cbBeep, "Beep", options.beep},
        {ui->cbOpenBrowser, "OpenBrowser", options.openBrowser},
        {ui->cbClose, "CloseApp", false},
        {ui->cbCore, "useCore", false},
        {ui->hsCore, "coreCount", 0},
        {ui->cbClear, "ClearItems", options.clearItems},
        {ui->cbReload, "LoadLastScript", false},
        {ui->cbClearFilename, "ClearFilename", false},
        {ui->cbHotFolderProcess, "HotFoldersProcess", false},
        {ui->cbOutput, "OutputIdx", 0},
        {ui->leZIPFile, "ZipFile", QString()},
        {ui->cbSaveActions, "SaveActions", true},
        {ui->cbRestoreInput, "RestoreInput", false},
        {ui->cpBackColor, "BackColor", QColor(0, 0, 0, 255)},
        {ui->cbMultipleRes, "MultipleRes", false},
    };
}

// The window's controls that mirror keys of other groups, by full path.
QList<SettingsPair> otherGroupControls(Ui_DlgConvertClass* ui) {
    return {
        {ui->cbUpdate, "Start/checkFreq", 2},
        // Unset, the batch reads the record's own default: the box shows that one.
        {ui->cbExifRotate, "Load/useEXIFRotation", ReadOptions().useEXIFRotation},
    };
}

}  // namespace

void DlgConvert::loadSettings() {
    QSettings* store = settings.store();
    {
        SettingsHelper group(store, QStringLiteral("Convert"));
        group.pairs = convertControls(ui);
        group.restoreWidgets(qobject_cast<QDialog*>(parentWidget()));
        presets->setFolder(store->value(QLatin1String(kPresetFolderKey), QString()).toString());
        const QStringList scripts = store->value(QLatin1String(kPresetListKey), QStringList()).toStringList();
        for (int i = 0; i + 1 < scripts.size(); i += 2) {
            const QString path = scripts.at(i + 1);
            if (QFileInfo(path).isFile()) ui->cbScript->addItem(QFileInfo(path).fileName(), path);
        }
        presets->setSorted(store->value(QStringLiteral("sortScript"), false).toBool());
        previewer->setPicture(store->value(QLatin1String(kPreviewPictureKey), QString()).toString());
        ui->wDstFolder->setHistory(store->value(QLatin1String(kFolderHistoryKey), QStringList()).toStringList());
        // Stored empty: each input keeps its format.
        selectFormatByName(ui->cbFormat, store->value(QLatin1String(kFormatKey), PresetOutput().format).toString());
        ui->cbRecipient->addItems(store->value(QLatin1String(kRecipientKey), QStringList()).toStringList());
        ui->wFilelist->loadState(store);

        // The starting templates are offered, not chosen: a fresh window names
        // its results as a preset without a template does.
        if (ui->cbClearFilename->isChecked() || !store->contains(QStringLiteral("Filename")))
            ui->cbFilename->setTemplate(PresetOutput().filename);
        lastInputFolder = store->value(QLatin1String(kInputPathnameKey), QString()).toString();
        const QString lastScript = store->value(QLatin1String(kLastPresetKey), QString()).toString();
        if (ui->cbReload->isChecked() && !lastScript.isEmpty()) {
            const int row = ui->cbScript->findText(lastScript, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (row >= 0) ui->cbScript->setCurrentIndex(row);
        } else {
            ui->cbScript->setCurrentIndex(-1);
        }
        if (ui->cbScript->currentIndex() >= 0) ui->tbScriptSave->setEnabled(true);
        lastInputFolder = store->value(QLatin1String(kInputFolderKey), lastInputFolder).toString();
    }
    {
        SettingsHelper other(store, QString());
        other.pairs = otherGroupControls(ui);
        other.restoreWidgets();
    }
    connect(ui->cbExifRotate, &QCheckBox::toggled, this, &DlgConvert::onExtraSettingsChanged);
    ui->cbFormatColor->setChecked(
        store->value(QStringLiteral("Appearance/useFormatColor"), MyThumbSettings::kUseFormatColorDefault).toBool());
    connect(ui->cbFormatColor, &QCheckBox::toggled, this, &DlgConvert::onExtraSettingsChanged);
    ui->cbConvert->setChecked(shellMenuRegistered(QStringLiteral("Directory"), QStringLiteral("Brimsel")));
}

void DlgConvert::saveSettings() {
    QSettings* store = settings.store();
    {
        SettingsHelper group(store, QStringLiteral("Convert"));
        group.pairs = convertControls(ui);
        if (auto* dialog = qobject_cast<QDialog*>(parentWidget())) group.geometryWidget = dialog;
        group.saveWidgets();
        store->setValue(QLatin1String(kPresetFolderKey), presets->folder());
        QStringList scripts;
        for (int i = 0; i < ui->cbScript->count(); ++i)
            scripts << ui->cbScript->itemText(i) << ui->cbScript->itemData(i, Qt::UserRole).toString();
        store->setValue(QLatin1String(kPresetListKey), scripts);
        store->setValue(QLatin1String(kPreviewPictureKey), previewer->picture());
        store->setValue(QLatin1String(kFolderHistoryKey), ui->wDstFolder->historyList(10));
        store->setValue(QLatin1String(kFormatKey), formatComboCurrentName(ui->cbFormat));
        ui->wFilelist->saveState(store);

        // A recipient typed but never used is kept as an entry.
        const QString recipient = ui->cbRecipient->currentText();
        if (!recipient.isEmpty() &&
            ui->cbRecipient->findText(recipient, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->cbRecipient->addItem(recipient);
        group.saveComboHistory(ui->cbRecipient, kRecipientKey, -1);

        store->setValue(QLatin1String(kInputPathnameKey), lastInputFolder);
        store->setValue(QLatin1String(kLastPresetKey), ui->cbReload->isChecked() ? ui->cbScript->currentText() : QString());
        store->setValue(QLatin1String(kInputFolderKey), lastInputFolder);

        // The per-format write settings always travel; the actions only when asked.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const QList<ScriptAction> actions =
            ui->cbSaveActions->isChecked() ? ui->apActionList->writeActions() : QList<ScriptAction>();
        if (writeScript(&buffer, QString(), actions, writeOptions.toFormatSettings(), ActionParams(),
                        ActionParams())) {
            buffer.close();
            store->setValue(QStringLiteral("lastActions"), buffer.data());
        }
    }
    SettingsHelper other(store, QString());
    other.pairs = otherGroupControls(ui);
    other.saveWidgets();
}

void DlgConvert::saveAllSettings() {
    saveSettings();
    QSettings* store = settings.store();
    store->setValue(QStringLiteral("Start/language"), ui->cbLanguage->currentLanguage());
    store->setValue(QStringLiteral("Start/style"), themeOfRow(ui->cbTheme->currentIndex()));
    SettingsHelper group(store, QStringLiteral("Convert"));
    // An empty text, not an empty list, when the list is not kept.
    store->setValue(QStringLiteral("inputFiles"),
                    ui->cbRestoreInput->isChecked() ? QVariant(inputFiles()) : QVariant(QString()));
}

void DlgConvert::onLoadSettings() {
    showFormatSettingsDialog(this, {formatOptions, settings.showWriteSettings, settings.showMostUsedFormat,
                                    settings.store()});
}
