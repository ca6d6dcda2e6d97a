#pragma once
// Writing one converted page to a file of its own: keep-smaller, the extra
// downscaled copies and the check that something was written.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/engine/convertcodes.h"
#include "app/engine/convertparams.h"
#include "app/platform/fileidentity.h"

struct BitmapRecord;
struct SaveRequest;

// Settles a clash of the path that keep-smaller falls back to: the path to
// write (possibly renamed), or empty to leave it alone.
typedef std::function<QString(const QString& path)> ClashResolver;

// Writes bitmap to outputPath. With keepSmaller, a result larger than the
// input is dropped and the input's own bytes are used instead: where that
// is the input itself (in place, or beside it under its own extension) it
// simply stays, with ConvertKeptLarger and nothing written; elsewhere the
// input is copied beside the output under its own extension, outputPath
// changes to that copy and isCopied is set.
// Nothing is replaced before the new file is complete, and no file the batch
// did not write is removed. Returns ConvertOk or the library's code (the
// write error for a missing or empty file), or ConvertSkippedExisting when
// the fallback path was left alone. *systemError
// (when given) receives the system's error number of a failed create or write.
// setOriginalAside, when given, runs once the new file is complete and just
// before it takes outputPath (the input's own path): false keeps the input in
// place, drops the new file and yields ConvertOriginalKept.
// With expectedTarget, the result takes outputPath only while the entry
// there is still that one (nothing, when it is not known), and each other
// file of a result of several files its path only while the entry there is
// still the one expectedCompanions gives (nothing, when not listed); another
// one is kept, and nothing is put in place, with ConvertTargetChanged. With
// resolveAppeared, that other file (another batch's, say) meets the clash
// rules instead, as one there at naming would: the result takes the path
// it gives, or with none is skipped (ConvertSkippedExisting, saved->existing
// naming the file in the way).
// saved (when given) receives the files put in place (several for a writer
// that makes files beside its target) and how many of them replaced a file;
// on a failure of such a result, the file it was met in.
// droppedBytes: keep-smaller's result that was larger than the input, not kept.
struct SavedFiles {
    QStringList files;
    int replaced = 0;
    QString failedFile;
    qint64 droppedBytes = 0;
    QString existing;  // skipped for a file that appeared at the target
};
ConvertResultCode saveConvertedImage(const QString& inputPath, QString& outputPath, BitmapRecord* bitmap,
                                     const SaveRequest& request, bool keepSmaller, bool& isCopied,
                                     const QList<MultiResOutput>& multiResOutputs,
                                     const ClashResolver& resolveClash = {}, int* systemError = nullptr,
                                     const std::function<bool()>& setOriginalAside = {},
                                     SavedFiles* saved = nullptr, const FileIdentity* expectedTarget = nullptr,
                                     const QMap<QString, FileIdentity>& expectedCompanions = {},
                                     const ClashResolver& resolveAppeared = {});
