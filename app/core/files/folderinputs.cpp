/*
 * Collects the pictures of a folder, optionally with its subfolders, and lists the extensions that
 * can be read. scanFolderForImages tidies the start path and passes one list and one set of seen
 * files down through scanInto, which calls itself for each subfolder it follows. isFolderPicture
 * judges each file, going from the name to the content, so that a file is probed only when its
 * name does not settle the matter.
 */
#include "app/core/files/folderinputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include "app/core/files/filecategory.h"
#include "app/core/files/namecompare.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"

namespace {

// Whether a reader that is present lists the extension (lower case).
bool readerTakesExtension(const QString& extension) {
    const QByteArray ext = extension.toLatin1();
    const int count = formatCount();
    for (int i = 0; i < count; ++i) {
        if (!formatCanRead(i)) continue;
        const FormatEntry* entry = formatEntryAt(i);
        if (entry && entry->extensions && formatExtensionMatches(ext.constData(), entry->extensions)) return true;
    }
    return false;
}

// The header alone, as the batch's detection would read it.
bool readerRecognisesContent(const QString& path) {
    ImageInfoRecord info;
    const ImageResult result = imageGetInfo(QFile::encodeName(path).constData(), -1, 0, &info);
    // Runs whatever the result, so the record is released after a failed read too.
    infoFree(&info);
    return result == kImageOk;
}

void scanInto(const QString& folder, bool recursive, QSet<QString>* seen, QStringList* out) {
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The input list's own order, so that running numbers follow what it shows.
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return fileNameOrder(a.fileName(), b.fileName()) < 0; });
    // Subfolders wait until the loop is done, so a folder's own pictures come before those below
    // it.
    QFileInfoList folders;
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A link to a folder could lead back up the tree or out of it.
            if (!entry.isSymLink()) folders << entry;
            continue;
        }
        if (!isFolderPicture(entry)) continue;
        // The canonical path resolves links, so a picture reached by two names is listed once,
        // under the name that is met first.
        const QString canonical = entry.canonicalFilePath();
        if (seen->contains(canonical)) continue;
        seen->insert(canonical);
        out->append(folder + QLatin1Char('/') + entry.fileName());
    }
    if (!recursive) return;
    for (const QFileInfo& sub : folders) scanInto(folder + QLatin1Char('/') + sub.fileName(), true, seen, out);
}

}  // namespace

QStringList readablePictureExtensions() {
    QSet<QString> extensions;
    for (const QString& e : QString::fromLatin1(kQtDrawingExtensions).split(QLatin1Char(' '))) extensions.insert(e);
    const int count = formatCount();
    for (int i = 0; i < count; ++i) {
        const FormatEntry* entry = formatEntryAt(i);
        if (!formatCanRead(i) || !entry || !entry->extensions) continue;
        for (const QString& e : QString::fromLatin1(entry->extensions).split(QLatin1Char(','), Qt::SkipEmptyParts))
            extensions.insert(e.trimmed().toLower());
    }
    // A blank item between commas trims to an empty word, which is no extension.
    extensions.remove(QString());
    QStringList sorted(extensions.begin(), extensions.end());
    sorted.sort();
    return sorted;
}

bool isCompanionFile(const QString& name) {
    return name.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive) ||
           name.compare(QLatin1String("descript.ion"), Qt::CaseInsensitive) == 0;
}

bool isFolderPicture(const QFileInfo& file) {
    if (!file.isFile() || isCompanionFile(file.fileName())) return false;
    const QString extension = file.suffix().toLower();
    if (!extension.isEmpty()) {
        // Drawings are read through Qt, by their extension alone.
        if (fileCategoryOf(file.fileName()) == kCategorySvg) return true;
        // A listed extension is enough: the content is not read here, so a damaged file with such
        // a name is still accepted.
        if (readerTakesExtension(extension)) return true;
        // An extension of another kind of file (notes.txt, clip.mp4) is not probed.
        if (fileCategoryOf(file.fileName()) != 0) return false;
    }
    // Reached by names without an extension and by those whose extension has no known kind.
    return readerRecognisesContent(file.filePath());
}

QStringList scanFolderForImages(const QString& folder, bool recursive) {
    QStringList files;
    QSet<QString> seen;
    // Trailing slashes are cut because scanInto adds its own: pics// becomes pics, while a lone /
    // is kept.
    QString start = QDir::fromNativeSeparators(folder);
    while (start.size() > 1 && start.endsWith(QLatin1Char('/'))) start.chop(1);
    scanInto(start, recursive, &seen, &files);
    return files;
}
