/*
 * Asks a Yes/No question that a don't-ask mask can answer beforehand. askQuestion checks the mask,
 * shows the box if needed and records a ticked Yes in the caller's mask.
 */
#include "app/ui/window/dlgmessage.h"

#include <QCheckBox>
#include <QCoreApplication>

#include "app/ui/window/modal.h"

DlgMessage::DlgMessage(const QString& title, const QString& text, const QString& detail, QWidget* parent)
    : QMessageBox(parent) {
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(title);
    setText(detail.isEmpty() ? text + QLatin1Char('\n') : text);
    setInformativeText(detail);
    setCheckBox(new QCheckBox(QCoreApplication::translate("DlgMessage", "Don't ask again"), this));
}

namespace {
// Clearing the lowest set bit must leave zero: 0x4000 & 0x3FFF is 0, while 0x6000 & 0x5FFF leaves
// 0x4000 and fails.
bool singleBit(quint32 flag) { return flag != 0 && (flag & (flag - 1)) == 0; }
}  // namespace

int DlgMessage::askQuestion(QWidget* parent, const QString& title, const QString& text, quint32 flag,
                            quint32& showAgain) {
    const bool storable = singleBit(flag);
    if (storable && (showAgain & flag)) return QMessageBox::Ok;
    DlgMessage box(title, text, QString(), parent);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const int result = modalExec(&box);
    // A No leaves the mask alone even when ticked.
    if (result != QMessageBox::Yes) return QMessageBox::Cancel;
    if (storable && box.checkBox()->isChecked()) showAgain |= flag;
    return QMessageBox::Ok;
}
