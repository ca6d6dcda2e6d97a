#pragma once
// The originals of a batch: deleted or trashed once every page of them was
// saved, put aside before a result takes their own path, or held back until
// the results were delivered.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

#include "app/engine/convertparams.h"
#include "app/engine/pagereport.h"
#include "app/platform/fileidentity.h"

class OriginalFiles {
    // The originals' words are the worker's.
    Q_DECLARE_TR_FUNCTIONS(ConvertThread)

public:
    // A failure to remove an original keeps it, and events hears why.
    OriginalFiles(const ConvertParams& params, PageEvents& events);

    // Deletes (or trashes) an original whose results all succeeded, when
    // every one of its pageCount pages was among them; else keeps it and
    // says how many pages exist only there. Only while the file at path is
    // still the one that was read (read): another one there is kept, and
    // events hears that it changed.
    void removeConverted(int index, const QString& path, const FileIdentity& read, int pagesSaved, int pageCount);
    // When the result's path is the original's own: the step that puts the
    // original aside (to the trash, unless deleting without it was asked for)
    // just before the finished result takes its place; false keeps the
    // original in place, as does a file there other than the one read.
    // Empty for any other path.
    std::function<bool()> asideStep(int index, const QString& input, const FileIdentity& read,
                                    const QString& outputPath);
    // Originals held back for the delivery step (holdOriginalsForDelivery).
    QStringList awaitingDelivery() const;
    // The files they were when read, one for each.
    QList<FileIdentity> readOfAwaiting() const;

private:
    void removeOriginal(int index, const QString& path, const FileIdentity& read);
    // Moves an original to the trash; a failure keeps it and is reported.
    bool trash(int index, const QString& path, const FileIdentity& read);
    void reportChanged(int index, const QString& path);

    const ConvertParams& params;
    PageEvents& events;
    mutable std::mutex heldMutex;
    QStringList held;
    QList<FileIdentity> heldRead;
};
