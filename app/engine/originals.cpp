#include "app/engine/originals.h"

#include <QFile>

#include "app/engine/outputname.h"
#include "app/platform/trash.h"

OriginalFiles::OriginalFiles(const ConvertParams& p, PageEvents& e) : params(p), events(e) {}

QStringList OriginalFiles::awaitingDelivery() const {
    std::lock_guard<std::mutex> guard(heldMutex);
    return held;
}

QList<FileIdentity> OriginalFiles::readOfAwaiting() const {
    std::lock_guard<std::mutex> guard(heldMutex);
    return heldRead;
}

void OriginalFiles::removeConverted(int index, const QString& path, const FileIdentity& read, int pagesSaved,
                                    int pageCount) {
    // Pages not asked for, or not converted, exist only in the original.
    if (pagesSaved < pageCount) {
        events.pageInfo(index, path,
                        tr("kept: %1 of %2 pages not converted").arg(pageCount - pagesSaved).arg(pageCount));
        return;
    }
    removeOriginal(index, path, read);
}

void OriginalFiles::reportChanged(int index, const QString& path) {
    events.pageInfo(index, path, tr("kept: the file at this path changed during the batch; it is not the one converted"));
}

void OriginalFiles::removeOriginal(int index, const QString& path, const FileIdentity& read) {
    if (params.holdOriginalsForDelivery) {
        std::lock_guard<std::mutex> guard(heldMutex);
        held << path;
        heldRead << read;
        return;
    }
    // A failure keeps the file; the log says so.
    if (params.useRecycleBin) {
        trash(index, path, read);
        return;
    }
    switch (removeIfStill(path, read)) {
    case GuardedOutcome::Done: break;
    case GuardedOutcome::Changed: reportChanged(index, path); break;
    case GuardedOutcome::Failed: events.pageInfo(index, path, tr("The original could not be deleted.")); break;
    }
}

bool OriginalFiles::trash(int index, const QString& path, const FileIdentity& read) {
    QString reason;
    switch (moveFileToTrashIfStill(path, read, &reason)) {
    case GuardedOutcome::Done: return true;
    case GuardedOutcome::Changed: reportChanged(index, path); return false;
    case GuardedOutcome::Failed: break;
    }
    events.pageInfo(index, path, tr("The original could not be moved to the trash (%1); it was kept.").arg(reason));
    return false;
}

std::function<bool()> OriginalFiles::asideStep(int index, const QString& input, const FileIdentity& read,
                                               const QString& outputPath) {
    // Its own entry only: another name for the same file is refused by the plan.
    if (outputPath.isEmpty() || !sameEntry(input, outputPath)) return {};
    // Deleting without the trash was asked for: the result simply replaces it.
    // Otherwise, originals deleted or not, the one replaced goes to the trash.
    if (params.deleteOriginal && !params.useRecycleBin)
        return [this, index, input, read] {
            if (identityAt(input) == read) return true;
            reportChanged(index, input);
            return false;
        };
    return [this, index, input, read] { return trash(index, input, read); };
}
