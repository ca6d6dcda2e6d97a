// The window's persistent state: read once while it is built, written once
// after the event loop has ended.
#include <QBuffer>
#include <QDialog>
#include <QFileInfo>
#include <QSettings>

#include "app/core/appsettings.h"
#include "app/core/thumbsettings.h"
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
#include "ui_dlgconvert.h"

namespace {

QStringList defaultTemplates() {
    return {QStringLiteral("{Filename}") + DlgConvert::tr("_result"), QStringLiteral("{Filename}_{DstWidth}_{DstHeight}"),
            QStringLiteral("{Filename}_{Current Date [m_d_Y]}"), QStringLiteral("{Filename}_{Current Date [d_m_Y]}"),
            QStringLiteral("Image##")};
}

}  // namespace

void DlgConvert::loadSettings() {
    QSettings* store = AppSettings::instance()->store();
    {
        SettingsHelper group(store, QStringLiteral("Convert"));
        auto* dialog = qobject_cast<QDialog*>(parentWidget());
        if (dialog && store->contains(QStringLiteral("geometry")))
            dialog->restoreGeometry(store->value(QStringLiteral("geometry")).toByteArray());
        presets->setFolder(store->value(QStringLiteral("Path"), QString()).toString());
        const QStringList scripts = store->value(QStringLiteral("script"), QStringList()).toStringList();
        for (int i = 0; i + 1 < scripts.size(); i += 2) {
            const QString path = scripts.at(i + 1);
            if (QFileInfo(path).isFile()) ui->cbScript->addItem(QFileInfo(path).fileName(), path);
        }
        presets->setSorted(store->value(QStringLiteral("sortScript"), false).toBool());
        previewer->setPicture(store->value(QStringLiteral("PictFilename"), QString()).toString());
        ui->tbPreview->setChecked(store->value(QStringLiteral("Preview"), true).toBool());
        ui->wDstFolder->setHistory(store->value(QStringLiteral("History"), QStringList()).toStringList());
        if (store->value(QStringLiteral("UseFolder"), false).toBool())
            ui->rbDstFolder->setChecked(true);
        else
            ui->rbSrcFolder->setChecked(true);
        ui->cbFilename->setHistory(store->value(QStringLiteral("Filename"), defaultTemplates()).toStringList());

        ui->cbCase->setCurrentIndex(store->value(QStringLiteral("Case"), 0).toInt());
        ui->sbStartIndex->setValue(store->value(QStringLiteral("StartIndex"), 1).toInt());
        selectFormatByName(ui->cbFormat, store->value(QStringLiteral("Format"), QString()).toString());
        ui->cbOverwrite->setCurrentIndex(store->value(QStringLiteral("Overwrite"), 1).toInt());
        const struct {
            QCheckBox* box;
            const char* key;
            bool fallback;
        } boxes[] = {
            {ui->cbOrgDate, "OrgDate", false},           {ui->cbKeepMeta, "KeepMeta", true},
            {ui->cbKeepIcc, "KeepIcc", false},           {ui->cbCheckSize, "CheckFilesize", false},
            {ui->cbKeepFolder, "KeepFolder", false},     {ui->cbKeepParent, "KeepParentFolder", false},
            {ui->cbKeepExtension, "KeepExtension", false}, {ui->cbDelOrg, "DelOrg", false},
            {ui->cbMultipage, "Multipage", false},       {ui->cbAllPages, "AllPages", false},
            {ui->cbOpenExplorer, "OpenExplorer", false}, {ui->cbBeep, "Beep", true},
            {ui->cbOpenBrowser, "OpenBrowser", false},   {ui->cbClose, "CloseApp", false},
            {ui->cbCore, "useCore", false},
        };
        for (const auto& b : boxes) b.box->setChecked(store->value(QLatin1String(b.key), b.fallback).toBool());
        ui->hsCore->setValue(store->value(QStringLiteral("coreCount"), 0).toInt());
        const struct {
            QCheckBox* box;
            const char* key;
            bool fallback;
        } more[] = {
            {ui->cbClear, "ClearItems", false},           {ui->cbReload, "LoadLastScript", false},
            {ui->cbClearFilename, "ClearFilename", false}, {ui->cbHotFolderProcess, "HotFoldersProcess", false},
        };
        for (const auto& b : more) b.box->setChecked(store->value(QLatin1String(b.key), b.fallback).toBool());
        ui->cbOutput->setCurrentIndex(store->value(QStringLiteral("OutputIdx"), 0).toInt());
        ui->leZIPFile->setText(store->value(QStringLiteral("ZipFile"), QString()).toString());
        ui->cbRecipient->addItems(store->value(QStringLiteral("Recipient"), QStringList()).toStringList());
        ui->cbSaveActions->setChecked(store->value(QStringLiteral("SaveActions"), true).toBool());
        ui->cbRestoreInput->setChecked(store->value(QStringLiteral("RestoreInput"), false).toBool());
        const QVariant color = store->value(QStringLiteral("BackColor"), QColor(0, 0, 0, 255));
        ui->cpBackColor->setCurrentColor(color.canConvert<QColor>() ? color.value<QColor>() : QColor());
        ui->cbMultipleRes->setChecked(store->value(QStringLiteral("MultipleRes"), false).toBool());
        ui->wFilelist->loadState(store);

        if (ui->cbClearFilename->isChecked()) ui->cbFilename->setTemplate(QString());
        lastInputFolder = store->value(QStringLiteral("InputPathname"), QString()).toString();
        const QString lastScript = store->value(QStringLiteral("LastScript"), QString()).toString();
        if (ui->cbReload->isChecked() && !lastScript.isEmpty()) {
            const int row = ui->cbScript->findText(lastScript, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (row >= 0) ui->cbScript->setCurrentIndex(row);
        } else {
            ui->cbScript->setCurrentIndex(-1);
        }
        if (ui->cbScript->currentIndex() >= 0) ui->tbScriptSave->setEnabled(true);
        lastInputFolder = store->value(QStringLiteral("folder"), lastInputFolder).toString();
    }
    ui->cbUpdate->setCurrentIndex(store->value(QStringLiteral("Start/checkFreq"), 2).toInt());
    ui->cbExifRotate->setChecked(store->value(QStringLiteral("Load/useEXIFRotation"), false).toBool());
    connect(ui->cbExifRotate, &QCheckBox::toggled, this, &DlgConvert::onExtraSettingsChanged);
    ui->cbFormatColor->setChecked(
        store->value(QStringLiteral("Appearance/useFormatColor"), MyThumbSettings::kUseFormatColorDefault).toBool());
    connect(ui->cbFormatColor, &QCheckBox::toggled, this, &DlgConvert::onExtraSettingsChanged);
    ui->cbConvert->setChecked(shellMenuRegistered(QStringLiteral("Directory"), QStringLiteral("Brimsel")));
}

void DlgConvert::saveSettings() {
    QSettings* store = AppSettings::instance()->store();
    {
        SettingsHelper group(store, QStringLiteral("Convert"));
        if (auto* dialog = qobject_cast<QDialog*>(parentWidget()))
            store->setValue(QStringLiteral("geometry"), dialog->saveGeometry());
        store->setValue(QStringLiteral("Path"), presets->folder());
        QStringList scripts;
        for (int i = 0; i < ui->cbScript->count(); ++i)
            scripts << ui->cbScript->itemText(i) << ui->cbScript->itemData(i, Qt::UserRole).toString();
        store->setValue(QStringLiteral("script"), scripts);
        store->setValue(QStringLiteral("PictFilename"), previewer->picture());
        store->setValue(QStringLiteral("Preview"), ui->tbPreview->isChecked());
        store->setValue(QStringLiteral("History"), ui->wDstFolder->historyList(10));
        store->setValue(QStringLiteral("UseFolder"), ui->rbDstFolder->isChecked());
        store->setValue(QStringLiteral("Filename"), ui->cbFilename->historyList(-1));
        store->setValue(QStringLiteral("Case"), ui->cbCase->currentIndex());
        store->setValue(QStringLiteral("StartIndex"), ui->sbStartIndex->value());
        store->setValue(QStringLiteral("Format"), formatComboCurrentName(ui->cbFormat));
        store->setValue(QStringLiteral("Overwrite"), ui->cbOverwrite->currentIndex());
        const struct {
            QCheckBox* box;
            const char* key;
        } boxes[] = {
            {ui->cbOrgDate, "OrgDate"},           {ui->cbKeepMeta, "KeepMeta"},
            {ui->cbKeepIcc, "KeepIcc"},           {ui->cbCheckSize, "CheckFilesize"},
            {ui->cbKeepFolder, "KeepFolder"},     {ui->cbKeepParent, "KeepParentFolder"},
            {ui->cbKeepExtension, "KeepExtension"}, {ui->cbDelOrg, "DelOrg"},
            {ui->cbMultipage, "Multipage"},       {ui->cbAllPages, "AllPages"},
            {ui->cbOpenExplorer, "OpenExplorer"}, {ui->cbBeep, "Beep"},
            {ui->cbOpenBrowser, "OpenBrowser"},   {ui->cbClose, "CloseApp"},
            {ui->cbCore, "useCore"},              {ui->cbClear, "ClearItems"},
            {ui->cbReload, "LoadLastScript"},     {ui->cbClearFilename, "ClearFilename"},
            {ui->cbHotFolderProcess, "HotFoldersProcess"}, {ui->cbSaveActions, "SaveActions"},
            {ui->cbRestoreInput, "RestoreInput"}, {ui->cbMultipleRes, "MultipleRes"},
        };
        for (const auto& b : boxes) store->setValue(QLatin1String(b.key), b.box->isChecked());
        store->setValue(QStringLiteral("coreCount"), ui->hsCore->value());
        store->setValue(QStringLiteral("OutputIdx"), ui->cbOutput->currentIndex());
        store->setValue(QStringLiteral("ZipFile"), ui->leZIPFile->text());
        store->setValue(QStringLiteral("BackColor"), ui->cpBackColor->currentColor());
        ui->wFilelist->saveState(store);

        // A recipient typed but never used is kept as an entry.
        const QString recipient = ui->cbRecipient->currentText();
        if (!recipient.isEmpty() &&
            ui->cbRecipient->findText(recipient, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->cbRecipient->addItem(recipient);
        group.saveComboHistory(ui->cbRecipient, "Recipient", -1);

        store->setValue(QStringLiteral("InputPathname"), lastInputFolder);
        store->setValue(QStringLiteral("LastScript"),
                        ui->cbReload->isChecked() ? ui->cbScript->currentText() : QString());
        store->setValue(QStringLiteral("folder"), lastInputFolder);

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
    store->setValue(QStringLiteral("Start/checkFreq"), ui->cbUpdate->currentIndex());
    store->setValue(QStringLiteral("Load/useEXIFRotation"), ui->cbExifRotate->isChecked());
}

void DlgConvert::saveAllSettings() {
    saveSettings();
    QSettings* store = AppSettings::instance()->store();
    store->setValue(QStringLiteral("Start/language"), ui->cbLanguage->currentLanguage());
    const int row = ui->cbTheme->currentIndex();
    store->setValue(QStringLiteral("Start/style"), row == 1 ? -1 : row == 2 ? -2 : 0);
    SettingsHelper group(store, QStringLiteral("Convert"));
    if (ui->cbRestoreInput->isChecked())
        store->setValue(QStringLiteral("inputFiles"), inputFiles());
    else
        store->setValue(QStringLiteral("inputFiles"), QString());
}

void DlgConvert::onLoadSettings() { showFormatSettingsDialog(this); }
