// The slots of the Input tab, the Output tab's choices, the action list's add
// menu and counters, the log's menu and the title after a batch.
#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>

#include "app/core/settings/appsettings.h"
#include "app/core/files/folderinputs.h"
#include "app/core/settings/formatoptions.h"
#include "app/ui/delivery/batchdelivery.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbviews.h"
#include "app/engine/convertcodes.h"
#include "app/engine/hotfolders.h"
#include "app/ui/mainwindow/batchrun.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/presetlist.h"
#include "app/ui/mainwindow/previewcontroller.h"
#include "app/ui/mainwindow/dlghotfolder.h"
#include "app/platform/jobscript.h"
#include "app/ui/mainwindow/shellmenu.h"
#include "app/ui/mainwindow/startupfiles.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"
#include "app/ui/mainwindow/savefilename.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"
#include "app/platform/programfiles.h"
#include "ui_dlgconvert.h"

namespace {

// Everything up to and including the last '/'; empty without one.
QString folderPart(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

// The menu is built at the first click and kept in addMenu for the later ones. Closing it without
// a choice gives null, and nothing is added.
void DlgConvert::onAdd() {
    if (!addMenu) addMenu = createAddActionMenu(this, actionCatalogue);
    // Beside the button, as its ">" says: the list below stays in sight.
    const QPoint at = ui->tbAdd->mapToGlobal(ui->tbAdd->rect().topRight());
    if (QAction* chosen = modalExecMenu(addMenu, at)) onMenuAction(chosen);
}

// An action without a prototype adds nothing to the list.
void DlgConvert::onMenuAction(QAction* action) {
    if (ProcessBase* prototype = menuActionPrototype(action)) ui->apActionList->addAction(prototype);
}


// Builds the "[checked/all]" counter from the action list itself, so two checked actions out of
// five read "Actions [2/5]". The group box and tab 1 get the same text. The clear button depends
// on the total, so it stays enabled when every action is unchecked.
void DlgConvert::setActionsTitle() {
    const QString title =
        tr("Actions") + QStringLiteral(" [%1/%2]").arg(ui->apActionList->checkedCount()).arg(ui->apActionList->entries().size());
    ui->gbSettings->setTitle(title);
    ui->tabWidget->setTabText(1, title);
    ui->tbClear->setEnabled(!ui->apActionList->entries().isEmpty());
}

void DlgConvert::onItemCountChanged() { setActionsTitle(); }

// A changed parameter can alter the result as well as the counters, so a preview update is
// scheduled too.
void DlgConvert::onSettingsChanged() {
    setActionsTitle();
    previewer->scheduleUpdate();
}

// Brings everything that depends on the number of input files into line with the model: the
// previewer, the caption of tab 0 and the Convert button, which is enabled only while the list has
// a file.
void DlgConvert::updateListCount() {
    const int count = inputModel()->rowCount();
    previewer->listChanged(count);
    ui->tabWidget->setTabText(0, tr("Input: %n file(s)", nullptr, count));
    ui->pbConvert->setEnabled(count > 0);
    setActionsTitle();
}

void DlgConvert::onConvert() { batch->startFromList(inputFiles()); }

void DlgConvert::onAddFiles() {
    const QStringList files = getOpenImageFileNames(this, lastInputFolder);
    if (files.isEmpty()) return;
    // Keeps the folder of the first file for the next dialog, with its last slash: "/a/b/c.png"
    // gives "/a/b/".
    lastInputFolder = folderPart(files.first());
    inputModel()->addFiles(files, -1, true, true);
}

void DlgConvert::onAddFolder() {
    const QString folder = modalGetExistingDirectory(this, tr("Choose a directory"), lastInputFolder);
    // A cancelled dialog gives an empty path. The chosen folder is not remembered: lastInputFolder
    // is only read here.
    if (folder.isEmpty()) return;
    // The folder's own order, as every other door lists it.
    const QStringList pictures = scanFolderForImages(folder, true);
    if (pictures.isEmpty()) {
        FileListWidget::sayFolderHoldsNoPictures(this, folder);
        return;
    }
    // The false keeps the order of the scan, where onAddFiles() passes true.
    inputModel()->addFiles(pictures, -1, false, true);
    updateListCount();
}

void DlgConvert::onRemove() {
    // The preview follows the removal through the list's own signals.
    ui->wFilelist->onRemove();
}

// Emptying the list is followed by an explicit call to the previewer, so that it lets go of the
// file it was showing.
void DlgConvert::onRemoveAll() {
    ui->wFilelist->onRemoveAll();
    previewer->forgetFile(true);
}

// Collects the file name, the answer about the input files and the current job before it writes
// anything. The script is written in the last step, so a cancelled name or a job that cannot be
// serialised ends the export before that.
void DlgConvert::onExport() {
    QString path = askSaveFileName(this, tr("Export script"), presets->folder(), jobScriptFilter());
    if (path.isEmpty()) return;
    // A name typed without the script's ending gets it, as a preset's gets ".qvb".
    if (!path.endsWith(jobScriptSuffix())) path += jobScriptSuffix();
    // The question names the files and what each answer does; with no files
    // there is nothing to ask.
    const QStringList files = inputFiles();
    // Stays false when the input list is empty, and the script then gets an empty file list.
    bool withFiles = false;
    if (!files.isEmpty()) {
        const QString which = files.size() == 1 ? tr("Write the 1 file of the input list into the script?")
                                                : tr("Write the %1 files of the input list into the script?")
                                                      .arg(files.size());
        QMessageBox question(QMessageBox::Question, tr("Export script"),
                             which + QStringLiteral("\n\n") +
                                 tr("Yes: the script converts these files, and any it is given when it runs.\n"
                                    "No: the script converts only the files it is given when it runs."),
                             QMessageBox::Yes | QMessageBox::No, this);
        // Any result other than Yes counts as No. The question decides only about the files; it
        // does not cancel the export.
        withFiles = modalExec(&question) == QMessageBox::Yes;
    }
    // The script carries the job as the preset "Save" would write, for "brimsel -cli".
    QBuffer preset;
    // The preset goes into memory, not into a file of its own. The buffer must be open before
    // writeCurrent() writes to it, and preset.data() hands the bytes to the script text below. The
    // preset's name is the file name up to its last dot: "job.v2.sh" gives "job.v2".
    preset.open(QIODevice::WriteOnly);
    if (!presets->writeCurrent(&preset, QFileInfo(path).completeBaseName())) return;
    QString error;
    if (!writeJobScript(path,
                        jobScriptText(programFilePath(), preset.data(),
                                      withFiles ? files : QStringList()),
                        &error))
        addLog(tr("The script %1 could not be written: %2").arg(shownPath(path), error));
}

// Lets the user choose the archive's name, puts it into the field and remembers its folder for the
// next time. A cancelled dialog changes neither the field nor the setting.
void DlgConvert::onZIPFile() {
    QSettings* store = settings.store();
    const QString folderKey = QStringLiteral("Convert/zipPath");  // where the last archive was put
    const QString start = store->value(folderKey, QString()).toString();
    QString name = askSaveFileName(this, tr("Choose ZIP filename"), start, QStringLiteral("*.zip"));
    if (name.isEmpty()) return;
    ui->leZIPFile->setText(QDir::toNativeSeparators(name));
    // folderPart() looks for '/', so it gets the name as the dialog returned it, not the native
    // form shown in the field. "/out/set.zip" stores "/out/".
    store->setValue(folderKey, folderPart(name));
}

// Offers to save the log and writes it together with the current action list, so the file also
// shows which settings were in place at the time of saving.
void DlgConvert::onLogContextMenu(QPoint pos) {
    ThemedMenu menu(this);
    menu.setWindowFlags(menu.windowFlags() | Qt::FramelessWindowHint);
    QAction* save = menu.addAction(tr("Save log as..."));
    // pos is relative to the log widget and has to be mapped to the screen for the menu. A
    // dismissed menu returns null, which differs from save and ends here too.
    if (modalExecMenu(&menu, ui->teLog->mapToGlobal(pos)) != save) return;
    const QString name = askSaveFileName(parentWidget(), tr("Export log"), presets->folder(),
                                                      QStringLiteral("*.txt"));
    if (name.isEmpty()) return;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
    QTextStream out(&file);
    // Set before the first output, since the stream would otherwise encode with the locale's codec
    // and could lose characters of file names.
    out.setCodec("UTF-8");
    out << ui->teLog->toPlainText() << "\n----------------------------------------------\n";
    // Below the dashed line each action gives its element name, then one tab-indented "key: value"
    // line for each parameter.
    for (const ScriptAction& action : ui->apActionList->writeActions()) {
        out << action.elementName << "\n";
        for (int i = 0; i < action.params.size(); ++i)
            out << "\t" << QString::fromLatin1(action.params.keyAt(i)) << ": "
                << scriptValueText(action.params.valueAt(i)) << "\n";
    }
}

// Stores the two check boxes and brings the options in memory up to date. The EXIF choice is
// stored first, because the read options are then loaded again from the same "Load" group. options
// is a reference, so formatOptions itself changes.
void DlgConvert::onExtraSettingsChanged() {
    QSettings* store = settings.store();
    store->setValue(QStringLiteral("Load/useEXIFRotation"), ui->cbExifRotate->isChecked());
    FormatOptions& options = formatOptions;
    options.read.load(QStringLiteral("Load"), *store);
    options.write.load(QStringLiteral("Save"), *store);
    store->setValue(QStringLiteral("Appearance/useFormatColor"), ui->cbFormatColor->isChecked());
    // The lists show the change at once, not after a restart.
    setListFormatColours(ui->cbFormatColor->isChecked());
    if (ItemModel* model = inputModel()) model->refreshAll();
}

// On OK, run() has stored the new list before it returns, so the watching can restart after it.
// The old watches are dropped first, as the dialog may have removed some of their folders. On
// Cancel the present watches go on untouched.
void DlgConvert::onHotFolders() {
    DlgHotFolder dialog(this);
    if (!dialog.run(settings.store())) return;
    hotFolders->unwatchAll();
    hotFolders->start();
}

void DlgConvert::onHotFoldersRequested() {
    // A running batch is never stopped or replaced: the files wait for its end.
    if (isBatchRunning()) return;
    // Taken only after the check above, so that files found during a batch stay with hotFolders
    // until a later request.
    const QStringList files = hotFolders->takeNewFiles();
    if (files.isEmpty()) return;
    // The check box decides whether the new files are converted at once or join the input list.
    if (ui->cbHotFolderProcess->isChecked())
        batch->startHotFolderBatch(files);
    else
        inputModel()->addFiles(files, -1, true, true);
}


void DlgConvert::onFtpSettings() { editFtpAccounts(this, settings, ui->cbFtp); }

// Row 3 is the choice that uses the account box. It is filled when that row is first chosen, and a
// box that already has entries keeps them and its selection. With no accounts to list, each later
// choice of the row tries again.
void DlgConvert::onOutputIndexChanged(int index) {
    if (index == 3 && ui->cbFtp->count() == 0) fillFtpAccountChooser(settings, ui->cbFtp);
}

// Adds or removes the folder entry of the shell menu according to the check box. Both calls must
// name the same "Directory" and "Brimsel" pair, or the removal would miss the entry that was
// registered.
void DlgConvert::onContextConvert() {
    const bool done = ui->cbConvert->isChecked()
                          ? registerShellMenu(QStringLiteral("Directory"), QStringLiteral("Brimsel"),
                                              tr("Convert with Brimsel"))
                          : unregisterShellMenu(QStringLiteral("Directory"), QStringLiteral("Brimsel"));
    debugPrintf("RET => %d \n", done ? 1 : 0);
}
