#include "app/engine/originals.h"

#include <QFile>

#include "app/engine/outputname.h"
#include "app/platform/trash.h"

OriginalFiles::OriginalFiles(const ConvertParams& p, PageEvents& e) : params(p), events(e) {}

QStringList OriginalFiles::awaitingDelivery() const {
    std::lock_guard<std::mutex> guard(heldMutex);
    return held;
}

void OriginalFiles::removeConverted(int index, const QString& path, int pagesSaved, int pageCount) {
    // Pages not asked for, or not converted, exist only in the original.
    if (pagesSaved < pageCount) {
        events.pageInfo(index, path,
                        tr("kept: %1 of %2 pages not converted").arg(pageCount - pagesSaved).arg(pageCount));
        return;
    }
    removeOriginal(index, path);
}

void OriginalFiles::removeOriginal(int index, const QString& path) {
    if (params.holdOriginalsForDelivery) {
        std::lock_guard<std::mutex> guard(heldMutex);
        held << path;
        return;
    }
    // A failure keeps the file; the log says so.
    if (params.useRecycleBin) trash(index, path);
    else if (!QFile::remove(path))
        events.pageInfo(index, path, tr("The original could not be deleted."));
}

bool OriginalFiles::trash(int index, const QString& path) {
    QString reason;
    if (moveFileToTrash(path, &reason)) return true;
    events.pageInfo(index, path, tr("The original could not be moved to the trash (%1); it was kept.").arg(reason));
    return false;
}

std::function<bool()> OriginalFiles::asideStep(int index, const QString& input, const QString& outputPath) {
    if (outputPath.isEmpty() || !isSameFile(input, outputPath)) return {};
    // Deleting without the trash was asked for: the result simply replaces it.
    // Otherwise, originals deleted or not, the one replaced goes to the trash.
    if (params.deleteOriginal && !params.useRecycleBin) return [] { return true; };
    return [this, index, input] { return trash(index, input); };
}
