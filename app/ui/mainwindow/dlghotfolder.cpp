#include "app/ui/mainwindow/dlghotfolder.h"

#include <QHeaderView>
#include <QSettings>

#include "app/core/appsettings.h"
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
    auto* item = new QTreeWidgetItem(ui->twHot);
    item->setText(1, folder);
    item->setCheckState(0, recursive ? Qt::Checked : Qt::Unchecked);
}

bool DlgHotFolder::run() {
    QSettings* store = AppSettings::instance()->store();
    store->beginGroup(QStringLiteral("HotFolder"));
    restoreGeometry(store->value(QStringLiteral("geometry"), QByteArray()).toByteArray());
    const QStringList folders = store->value(QStringLiteral("folders"), QStringList()).toStringList();
    const QByteArray recursive = store->value(QStringLiteral("recursive"), QByteArray()).toByteArray();
    ui->leExtension->setText(store->value(QStringLiteral("extensions"), QStringList()).toStringList().join(QLatin1Char(' ')));
    store->endGroup();
    for (int i = 0; i < folders.size(); ++i) addRow(folders.at(i), i < recursive.size() && recursive.at(i) == 1);
    ui->twHot->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    const bool accepted = modalExec(this) == QDialog::Accepted;
    store->beginGroup(QStringLiteral("HotFolder"));
    store->setValue(QStringLiteral("geometry"), saveGeometry());
    if (accepted) {
        QStringList list;
        QByteArray flags;
        for (int i = 0; i < ui->twHot->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = ui->twHot->topLevelItem(i);
            list << item->text(1);
            flags.append(item->checkState(0) == Qt::Checked ? char(1) : char(0));
        }
        store->setValue(QStringLiteral("folders"), list);
        store->setValue(QStringLiteral("recursive"), flags);
        store->setValue(QStringLiteral("extensions"), ui->leExtension->text().split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
    store->endGroup();
    return accepted;
}

void DlgHotFolder::addFolder() {
    const QString folder = modalGetExistingDirectory(this, tr("Choose a directory"), QString());
    if (!folder.isEmpty()) addRow(folder, true);
}

void DlgHotFolder::removeSelected() { qDeleteAll(ui->twHot->selectedItems()); }

void DlgHotFolder::updateRemoveButton() { ui->pbRemoveHot->setEnabled(!ui->twHot->selectedItems().isEmpty()); }
