/*
 * Edits the watched folders in a tree, where column 0 holds the check box for subfolders and
 * column 1 the path. run() fills the tree from the settings and writes it back on OK. The buttons
 * change only the tree, so Cancel drops their edits. In the settings the paths and their flags are
 * two separate lists matched by index, and both must keep the same order.
 */
#include "app/ui/mainwindow/dlghotfolder.h"

#include <QHeaderView>
#include <QSettings>

#include "app/ui/window/smallwidgets.h"
#include "app/ui/window/modal.h"
#include "ui_dlghotfolder.h"

DlgHotFolder::DlgHotFolder(QWidget* parent) : QDialog(parent), ui(new Ui_DlgHotFolder) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->pbAddHot, &QPushButton::clicked, this, &DlgHotFolder::addFolder);
    connect(ui->pbRemoveHot, &QPushButton::clicked, this, &DlgHotFolder::removeSelected);
    connect(ui->twHot, &QTreeWidget::itemSelectionChanged, this, &DlgHotFolder::updateRemoveButton);
}

DlgHotFolder::~DlgHotFolder() { delete ui; }

void DlgHotFolder::addRow(const QString& folder, bool recursive) {
    // Giving the tree as parent appends the item and makes the tree its owner.
    auto* item = new QTreeWidgetItem(ui->twHot);
    item->setText(1, folder);
    item->setCheckState(0, recursive ? Qt::Checked : Qt::Unchecked);
}

bool DlgHotFolder::run(QSettings* store) {
    // The folders, a byte per folder (1: with its subfolders) and the
    // extensions watched.
    const QString group = QStringLiteral("HotFolder");
    const QString foldersKey = QStringLiteral("folders");
    const QString recursiveKey = QStringLiteral("recursive");
    const QString extensionsKey = QStringLiteral("extensions");
    QStringList folders;
    QByteArray recursive;
    {
        SettingsHelper restoring(store, group);
        restoring.restoreWidgets(this);
        folders = store->value(foldersKey, QStringList()).toStringList();
        recursive = store->value(recursiveKey, QByteArray()).toByteArray();
        ui->leExtension->setText(store->value(extensionsKey, QStringList()).toStringList().join(QLatin1Char(' ')));
    }
    // The flags may be shorter than the folder list: with three folders and two bytes the third is
    // added without its subfolders. Only a byte of exactly 1 counts as set.
    for (int i = 0; i < folders.size(); ++i) addRow(folders.at(i), i < recursive.size() && recursive.at(i) == 1);
    ui->twHot->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    const bool accepted = modalExec(this) == QDialog::Accepted;
    // The window's geometry and widget states are saved after Cancel too; only the folders, flags
    // and extensions below depend on OK.
    SettingsHelper saving(store, group);
    saving.geometryWidget = this;
    saving.saveWidgets();
    if (accepted) {
        QStringList list;
        QByteArray flags;
        // One pass builds both lists, so flag i belongs to folder i.
        for (int i = 0; i < ui->twHot->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = ui->twHot->topLevelItem(i);
            list << item->text(1);
            flags.append(item->checkState(0) == Qt::Checked ? char(1) : char(0));
        }
        store->setValue(foldersKey, list);
        store->setValue(recursiveKey, flags);
        // Skipping empty parts lets extra spaces pass: "jpg  png " gives just "jpg" and "png".
        store->setValue(extensionsKey, ui->leExtension->text().split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
    return accepted;
}

void DlgHotFolder::addFolder() {
    const QString folder = modalGetExistingDirectory(this, tr("Choose a directory"), QString());
    // A newly added folder starts with its subfolders included.
    if (!folder.isEmpty()) addRow(folder, true);
}

// Deleting a tree item also takes it out of the tree. selectedItems() returns a list of its own,
// so it is not disturbed by the deletions.
void DlgHotFolder::removeSelected() { qDeleteAll(ui->twHot->selectedItems()); }

void DlgHotFolder::updateRemoveButton() { ui->pbRemoveHot->setEnabled(!ui->twHot->selectedItems().isEmpty()); }
