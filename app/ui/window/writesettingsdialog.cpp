/*
 * Opens a modal dialog on one format's write options, from a button that holds the format index
 * and a pointer to the options. The dialog's widget is filled from the record before it is shown
 * and read back only after it is accepted. The owner must set the button's options pointer and
 * keep the record alive; while the pointer is null a click does nothing.
 */
#include "app/ui/window/writesettingsdialog.h"

#include "app/core/settings/formatsettings.h"
#include "app/ui/settings/writesettings.h"
#include "app/ui/window/modal.h"
#include "lib/core/format_table.h"
#include "ui_dlgwritesettings.h"

DlgWriteSettings::DlgWriteSettings(QWidget* parent) : QDialog(parent), ui(new Ui::DlgWriteSettingsClass) {
    ui->setupUi(this);
}

DlgWriteSettings::~DlgWriteSettings() = default;

bool DlgWriteSettings::run(int formatIndex, WriteOptions* options, QWidget* parent) {
    // A missing record has nothing to edit.
    if (!options || !hasWriteSettingsPanel(formatIndex)) return true;
    DlgWriteSettings dialog(parent);
    if (dialog.ui->widget->layout()) dialog.ui->widget->layout()->setContentsMargins(0, 0, 0, 0);
    dialog.ui->widget->buildTabs(formatIndex, false);
    connect(dialog.ui->buttonBox, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(dialog.ui->buttonBox, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    dialog.ui->widget->setOptions(*options);
    // Leaves before getOptions, the one step here that writes to the record.
    if (modalExec(&dialog) != QDialog::Accepted) return false;
    dialog.ui->widget->getOptions(*options);
    return true;
}

MyFormatSettingsButton::MyFormatSettingsButton(QWidget* parent) : QToolButton(parent) {
    setEnabled(false);
    connect(this, &QToolButton::clicked, this, &MyFormatSettingsButton::onOptions);
}

void MyFormatSettingsButton::setFormatIndex(int index) {
    // The button starts disabled and stays so until this call; -1 enables it without asking
    // hasFormatSettings.
    setEnabled(index == -1 || hasFormatSettings(index));
    formatIndex = index;
}

void MyFormatSettingsButton::setFormatName(QString name) {
    setFormatIndex(formatIndexByName(name.toLatin1().constData()));
}

void MyFormatSettingsButton::onOptions() {
    if (options) DlgWriteSettings::run(formatIndex, options, this);
}
