#pragma once
// The save-file chooser of the window, run through the one modal road so a
// test can answer it (select a file on the dialog and accept).
#include <QString>

class QWidget;

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter);
