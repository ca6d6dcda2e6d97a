/*
 * Shows the known formats as a tree with tick boxes beside the read and write options, and carries
 * the user's choices back to the caller. loadSettings fills the widgets from the
 * FormatSettingsPlace and saveSettings writes through its references, so what they refer to must
 * outlive the panel's use. The select and clear slots change ticks only; nothing is kept until
 * saveSettings runs. showFormatSettingsDialog runs the whole course: build, load, show, save.
 */
#include "app/ui/window/settingsformat.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <QSettings>

#include "app/core/settings/formatoptions.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/modal.h"
#include "ui_dlgsettingsformat.h"

DlgSettingsFormat::DlgSettingsFormat(const FormatSettingsPlace& place, QWidget* parent)
    : DlgSettingsPanel(parent), ui(new Ui::DlgSettingsFormat), place(place) {
    ui->setupUi(this);
    connect(ui->pbSelect, &QPushButton::clicked, this, &DlgSettingsFormat::onSelectAll);
    connect(ui->pbMost, &QPushButton::clicked, this, &DlgSettingsFormat::onSelectMost);
    connect(ui->pbClear, &QPushButton::clicked, this, &DlgSettingsFormat::onClearAll);
    ui->wReadSettings->buildTabs(true);
    ui->wWriteSettings->buildTabs(-1, true);
}

// Defined here because deleting the unique_ptr's object needs the complete Ui class, which the
// header only declares.
DlgSettingsFormat::~DlgSettingsFormat() = default;

void DlgSettingsFormat::loadSettings() {
    const QStringList favourites = formatFavourites(place.store);
    ui->treeWidget->clear();
    for (const FormatInfoRecord& r : sortFormatList(QStringList(), true)) {
        // strnlen stops at the end of the fixed array, so a name that fills it without a closing
        // zero is still read within bounds.
        const QString name = QString::fromLatin1(r.shortName, int(strnlen(r.shortName, sizeof r.shortName)));
        auto* item = new QTreeWidgetItem(ui->treeWidget);
        item->setText(0, QString::fromLatin1(r.description));
        item->setText(1, QString::fromLatin1(r.defaultExtension));
        item->setData(0, Qt::UserRole, name);
        item->setCheckState(0, favourites.isEmpty() || favourites.contains(name) ? Qt::Checked : Qt::Unchecked);
    }
    ui->treeWidget->resizeColumnToContents(0);
    ui->wReadSettings->setOptions(place.options);
    ui->wWriteSettings->setOptions(place.options.write);
    ui->cbShowSettings->setChecked(place.showWriteSettings);
    // Hidden, but still loaded and saved, so the switch passes through unchanged.
    ui->cbShowSettings->hide();
    ui->cbMostUsed->setChecked(place.showMostUsedFormat);
}

void DlgSettingsFormat::saveSettings() {
    QStringList checked;
    const int n = ui->treeWidget->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem* item = ui->treeWidget->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) checked.append(item->data(0, Qt::UserRole).toString());
    }
    // Every format ticked means no restriction.
    if (checked.size() == n) checked.clear();
    // With 40 formats, 39 ticks store 39 names, while 40 ticks store an empty list, as no ticks
    // do; loadSettings shows an empty list as everything ticked.
    if (place.store) place.store->setValue(QStringLiteral("General/formats"), checked);
    ui->wReadSettings->getOptions(place.options);
    ui->wWriteSettings->getOptions(place.options.write);
    place.showWriteSettings = ui->cbShowSettings->isChecked();
    place.showMostUsedFormat = ui->cbMostUsed->isChecked();
}

void DlgSettingsFormat::onSelectAll() {
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i)
        ui->treeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void DlgSettingsFormat::onClearAll() {
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i)
        ui->treeWidget->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void DlgSettingsFormat::onSelectMost() {
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->treeWidget->topLevelItem(i);
        const QString name = item->data(0, Qt::UserRole).toString();
        // The temporary byte array lives to the end of the full expression, so the pointer holds
        // during the lookup. Formats without the trait lose their tick.
        const bool most = formatHasTraits(formatIndexByName(name.toLatin1().constData()), kFormatMostUsed);
        item->setCheckState(0, most ? Qt::Checked : Qt::Unchecked);
    }
}

void showFormatSettingsDialog(QWidget* parent, const FormatSettingsPlace& place) {
    QDialog dialog(parent);
    // Built without a parent; adding it to the layout hands it to the dialog, which deletes it on
    // return, after the save.
    auto* panel = new DlgSettingsFormat(place);
    auto* layout = new QVBoxLayout(&dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(panel);
    layout->addWidget(buttons);
    panel->loadSettings();
    modalExec(&dialog);
    panel->saveSettings();
}
