/*
 * Asks for a file name to save to in a modal dialog, and gives an empty string when the user
 * cancels or nothing is selected.
 */
#include "app/ui/mainwindow/savefilename.h"

#include <QFileDialog>

#include "app/ui/window/modal.h"

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (modalExec(&dialog) != QDialog::Accepted) return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}
