/*
 * Turns the window's arguments into input files and an output folder, and deletes folder trees.
 * The output option is looked up in the full argument list. The inputs come from what
 * withoutStartupOptions leaves, where the first argument decides between a list file, a folder to
 * scan and plain paths.
 */
#include "app/ui/mainwindow/startupfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "app/core/startup/commandline.h"
#include "app/core/files/folderinputs.h"

// Files go first, then subfolders depth first, because rmdir removes only an empty folder.
bool removeFolderRecursively(const QString& folder) {
    QDir dir(folder);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!QFile::remove(file.absoluteFilePath())) return false;
    for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // A link is removed as a file, never followed into what it names.
        if (sub.isSymLink()) {
            if (!QFile::remove(sub.absoluteFilePath())) return false;
            continue;
        }
        if (!removeFolderRecursively(sub.absoluteFilePath())) return false;
    }
    return dir.rmdir(dir.absolutePath());
}

WindowArguments parseWindowArguments(const QStringList& allArguments) {
    WindowArguments result;
    for (const QString& argument : allArguments) {
        if (!argument.startsWith(QLatin1String("-output"))) continue;
        const QStringList parts = argument.split(QLatin1Char('='));
        if (parts.size() == 2) {
            result.outputFolder = parts.at(1);
            // On Windows, a quoted path ending in a backslash can arrive with its closing quote
            // attached, as in C:\out", because the backslash escapes the quote.
            if (result.outputFolder.endsWith(QLatin1Char('"'))) result.outputFolder.chop(1);
        }
        // The first argument starting with -output settles the search, even when no folder could
        // be read from it.
        break;
    }
    const QStringList arguments = withoutStartupOptions(allArguments);
    if (arguments.isEmpty()) return result;
    const QString& first = arguments.first();
    if (first.startsWith(QLatin1Char('@'))) {
        QFile list(first.mid(1));
        // A list file that cannot be opened leaves the inputs empty.
        if (list.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&list);
            while (!in.atEnd()) {
                QString line = in.readLine();
                if (line.startsWith(QLatin1Char('"'))) {
                    line.remove(0, 1);
                    const int quote = line.lastIndexOf(QLatin1Char('"'));
                    // Text after the last quote is dropped: "a b.png" 1 gives a b.png. Without a
                    // closing quote the rest of the line is kept.
                    if (quote > 0) line.truncate(quote);
                }
                result.inputs << line;
            }
        }
    } else if (QFileInfo(first).isDir()) {
        result.inputs = scanFolderForImages(first, true);
    } else {
        result.inputs = arguments;
    }
    // The batch runs from the first input's folder: a name relative to the
    // folder the window was started in would no longer be found there.
    result.inputs = inputsFromWorkingFolder(result.inputs);
    return result;
}
