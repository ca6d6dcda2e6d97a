#include "app/engine/saveconverted.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include "app/core/io/imagesave.h"
#include "app/core/io/staging.h"
#include "app/core/files/inputfile.h"
#include "app/engine/convertcodes.h"
#include "app/engine/outputname.h"
#include "app/platform/folders.h"
#include "lib/core/bitmap.h"
#include "lib/ops/fit.h"

namespace {

// Copies source over target through a temporary file beside target.
bool copyThroughTemporary(const QString& source, const QString& target) {
    const QString temp = temporaryBeside(target);
    if (temp.isEmpty()) return false;
    // The input's bytes, never those of a file a link put in its place.
    QFile in, out(temp);
    bool ok = openInputNoFollow(source, &in) && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    while (ok && !in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        ok = !block.isEmpty() && out.write(block) == block.size();
    }
    out.close();
    ok = ok && in.error() == QFile::NoError && replaceWith(temp, target);
    if (!ok) removePartial(temp);
    return ok;
}

void writeExtraCopies(const QString& outputPath, BitmapRecord* bitmap, const SaveRequest& request,
                      const QList<MultiResOutput>& outputs) {
    const PathParts out = pathParts(outputPath);
    for (const MultiResOutput& entry : outputs) {
        QString folder = entry.folder.isEmpty() ? out.folder : entry.folder;
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        QDir().mkpath(folder);
        BitmapRecord copy{};
        if (transformResizeToFit(bitmap, &copy, entry.width, entry.height, kFitKeepAspect, kResizeBilinear) !=
            kImageOk) {
            bitmapFree(&copy);
            continue;
        }
        const QString stem = folder + out.baseName + QStringLiteral("_thumb_%1x%2").arg(copy.width).arg(copy.height);
        const QString dotExt = QLatin1Char('.') + out.extension;
        QString name = stem + dotExt;
        // Every file of the copy must be free, for a writer that makes several.
        const auto taken = [&](const QString& candidate) {
            return !firstTakenFile(writtenFiles(request.params.formatIndex, &copy, candidate), PlannedNames()).isEmpty();
        };
        for (int i = 1; taken(name); ++i) {
            // Every numbered name taken: this copy is left out rather than replace a file.
            if (i >= 9999) {
                name.clear();
                break;
            }
            name = stem + QLatin1Char('_') + QString::number(i) + dotExt;
        }
        if (!name.isEmpty()) saveImage(name, &copy, request);
        bitmapFree(&copy);
    }
}

}  // namespace

ConvertResultCode saveConvertedImage(const QString& inputPath, QString& outputPath, BitmapRecord* bitmap,
                                     const SaveRequest& request, bool keepSmaller, bool& isCopied,
                                     const QList<MultiResOutput>& multiResOutputs, const ClashResolver& resolveClash,
                                     int* systemError, const std::function<bool()>& setOriginalAside,
                                     SavedFiles* saved, const FileIdentity* expectedTarget,
                                     const QMap<QString, FileIdentity>& expectedCompanions,
                                     const ClashResolver& resolveAppeared) {
    isCopied = false;
    if (saved) *saved = SavedFiles();
    // The new files wait under private names; the target, which may be the
    // input itself, stays whole until they are complete and kept.
    StagedOutput staged;
    errno = 0;
    ConvertResultCode result = convertResultOf(stageImage(outputPath, bitmap, request, &staged));
    // The folder the page was named into, gone again: another batch's check of
    // the same new folder removes what it made. Made again, as naming does.
    const QString folder = pathParts(outputPath).folder;
    if (result == ConvertCreateError && errno == ENOENT && !QFileInfo::exists(folder) && QDir().mkpath(folder)) {
        errno = 0;
        result = convertResultOf(stageImage(outputPath, bitmap, request, &staged));
    }
    if (expectedTarget) {
        staged.guarded = true;
        staged.expected = *expectedTarget;
        staged.expectedFiles = expectedCompanions;
        staged.expectedFiles.insert(outputPath, *expectedTarget);
    }
    // The system's reason for a failed create or write, before anything else can change it.
    if (systemError)
        *systemError =
            result == ConvertCreateError || result == ConvertWriteError ? errno : 0;
    // A create that failed without a reason of its own, in a folder that is
    // gone (removed during the batch): that is the reason.
    if (systemError && *systemError == 0 && (result == ConvertCreateError || result == ConvertWriteError) &&
        !QFileInfo::exists(folder))
        *systemError = ENOENT;
    // A folder that could not be made leaves the open only "no such file":
    // the folder's own reason (a read-only mount, say) is the one to give.
    if (systemError && *systemError == ENOENT) {
        const int folderError = folderWriteError(folder);
        if (folderError != 0) *systemError = folderError;
    }

    writeExtraCopies(outputPath, bitmap, request, multiResOutputs);
    if (saved) saved->failedFile = staged.failedFile;
    if (result != ConvertOk) return result;

    if (!keepSmaller || staged.bytes <= QFileInfo(inputPath).size()) {
        if (setOriginalAside && !setOriginalAside()) {
            dropStaged(&staged);
            return ConvertOriginalKept;
        }
        int replaced = 0;
        bool committed = commitStaged(&staged, &replaced);
        // A file that appeared meanwhile is settled as at naming; each new
        // path may be taken in its turn, a few times over.
        for (int attempt = 0; !committed && staged.targetChanged && resolveAppeared && attempt < 16; ++attempt) {
            const QString settled = resolveAppeared(outputPath);
            if (settled.isEmpty()) {
                dropStaged(&staged);
                if (saved) saved->existing = outputPath;
                return ConvertSkippedExisting;
            }
            const QStringList targets = writtenFiles(request.params.formatIndex, bitmap, settled);
            if (targets.size() != staged.staged.size()) break;
            outputPath = settled;
            staged.targets = targets;
            staged.targetChanged = false;
            // What is there now is what the clash rules were asked about.
            staged.expected = identityAt(settled);
            staged.expectedFiles.clear();
            for (const QString& target : targets) staged.expectedFiles.insert(target, identityAt(target));
            committed = commitStaged(&staged, &replaced);
        }
        if (!committed) {
            if (staged.targetChanged) {
                dropStaged(&staged);
                return ConvertTargetChanged;
            }
            if (systemError) *systemError = errno;
            if (saved) saved->failedFile = staged.failedFile;
            return ConvertWriteError;
        }
        if (saved) {
            saved->files = staged.targets;
            saved->replaced = replaced;
        }
        return ConvertOk;
    }
    dropStaged(&staged);

    // Larger than the input: the input's own bytes become the result, and
    // where they already are, nothing is written.
    if (saved) saved->droppedBytes = qMax<qint64>(1, staged.bytes);
    if (isSameFile(outputPath, inputPath)) return ConvertKeptLarger;
    const PathParts out = pathParts(outputPath);
    QString fallback = out.folder + out.baseName + QLatin1Char('.') + pathParts(inputPath).extension;
    if (isSameFile(fallback, inputPath)) {
        outputPath = fallback;
        return ConvertKeptLarger;
    }
    // The output's own clash was settled by naming; another existing file
    // meets the same rules.
    if (fallback != outputPath && QFileInfo::exists(fallback)) {
        const QString settled = resolveClash ? resolveClash(fallback) : QString();
        if (settled.isEmpty()) {
            outputPath = fallback;
            return ConvertSkippedExisting;
        }
        fallback = settled;
    }
    const bool replacing = QFileInfo::exists(fallback);
    outputPath = fallback;
    if (!copyThroughTemporary(inputPath, fallback)) return ConvertWriteError;
    isCopied = true;
    if (saved) {
        saved->files = QStringList{fallback};
        saved->replaced = replacing ? 1 : 0;
    }
    return ConvertOk;
}
