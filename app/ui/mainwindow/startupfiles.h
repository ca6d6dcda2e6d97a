#pragma once
// File-system helpers of the window's start-up and of the batch's temporary
// output folders.
#include <QString>
#include <QStringList>

// Deletes the folder with everything in it; false at the first failure,
// leaving the rest in place.
bool removeFolderRecursively(const QString& folder);

// What the window's command-line arguments ask for.
struct WindowArguments {
    QStringList inputs;
    QString outputFolder;  // empty: none given
};
WindowArguments parseWindowArguments(const QStringList& arguments);
