/*
 * Shows a string list as text in a modal dialog and splits the accepted text back into the list;
 * cancelling leaves the caller's list untouched.
 */
#include "app/ui/metadata/dlgiptchistoryedit.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>

#include "app/ui/window/modal.h"
#include "ui_dlgiptchistoryedit.h"

DlgIptcHistoryEdit::DlgIptcHistoryEdit(QWidget* parent) : QDialog(parent), ui(new Ui::DlgIptcHistoryEditClass) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DlgIptcHistoryEdit::~DlgIptcHistoryEdit() { delete ui; }

bool DlgIptcHistoryEdit::editHistory(QWidget* parent, QStringList& history) {
    DlgIptcHistoryEdit dialog(parent);
    dialog.ui->plainTextEdit->setPlainText(history.join(QLatin1Char('\n')));
    if (modalExec(&dialog) != QDialog::Accepted) return false;
    // Blank lines vanish here: "a", an empty line and "b" give two entries, and a cleared text
    // gives an empty list.
    history = dialog.ui->plainTextEdit->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}
