// The save of one page: into a multi-page output, or to a file of its own
// with the clash its final picture meets, the chain's last turn and the
// report of what was written.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

#include "app/actions/bitmap.h"
#include "app/core/files/fileattribute.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imagesave.h"
#include "app/core/io/loadrequest.h"
#include "app/engine/originals.h"
#include "app/engine/pageconvert.h"
#include "app/engine/saveconverted.h"
#include "app/metadata/writermetadata.h"
#include "lib/core/bitmap.h"
#include "lib/core/loadrows.h"
#include "lib/ops/transform.h"

namespace {

void settle(PageOutcome* out, ConvertResultCode code) {
    out->code = code;
    out->kind = code == ConvertOk               ? ResultSaved
                : code == ConvertSkippedExisting ? ResultSkipped
                : code == ConvertKeptLarger      ? ResultKept
                                                 : ResultFailed;
}

}  // namespace

PageReport skippedFor(const OutputName& name) {
    PageReport report = withLibraryText();
    report.existingTarget = name.existing;
    report.existingFrom = name.existingFrom;
    return report;
}

void PageConverter::savePage(const PageJob& job, Bitmap* bitmap, const ImageInfo& info, int outFormat,
                             const OutputName& name, PageOutcome* out, const ActionInstance* lastTurn,
                             const LoadRequest* rowsRead) {
    BitmapRecord* bm = bitmap->record();
    SaveRequest save = pageSaveRequest(*bm, info, outFormat);
    // The picture's comment is metadata too: without "keep metadata" no writer stores it.
    if (!params.keepMetadata && bm->comment) {
        std::free(bm->comment);
        bm->comment = nullptr;
    }
    // A profile or metadata asked to be kept and not written, and transparency
    // the writer cannot hold, are said, never lost silently (before anything
    // flattens it).
    const QString profileLoss = writerProfileLoss(bm, save.params, save.profile);
    prepareMetadataForWriter(bm, save.params);
    QStringList losses;
    for (const QString& loss : {profileLoss, writerMetadataLoss(bm, save.params), writerTransparencyLoss(save.params, bm)})
        losses << loss.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (job.writer && *job.writer) {
        saveIntoDocument(job, bm, save, losses, out);
        return;
    }
    if (name.error) {
        if (!name.refusedLink.isEmpty())
            events.pageInfo(job.reportIndex, job.input,
                            tr("A link stands where the folder %1 would be made; nothing was written there.")
                                .arg(QDir::toNativeSeparators(name.refusedLink)));
        settle(out, name.error);
        events.pageSaved(job.reportIndex, job.input, withLibraryText(), name.error);
        return;
    }
    if (out->outputPath.isEmpty()) {
        out->kind = ResultSkipped;
        out->code = ConvertSkippedExisting;
        events.pageSaved(job.reportIndex, job.input, skippedFor(name), ConvertSkippedExisting);
        return;
    }
    out->replaced = name.replacesExisting ? 1 : 0;
    sweepOutputFolder(out->outputPath);
    if (out->intoOneFile) {
        saveIntoDocument(job, bm, save, losses, out);
        return;
    }
    prepareSingleSave(bm, outFormat, out->outputPath);
    if (!settleChangedFiles(job, name, outFormat, bm, out)) return;
    writeSingle(job, bitmap, info, outFormat, save, losses, out, lastTurn, rowsRead);
}

void PageConverter::saveIntoDocument(const PageJob& job, BitmapRecord* bm, const SaveRequest& save,
                                     const QStringList& losses, PageOutcome* out) {
    if (!*job.writer) {
        PageReport report;
        *job.writer =
            openMultiPageWriter(out->outputPath, out->pageCount, save.params, &out->target, &report.systemError);
        if (!*job.writer) {
            settle(out, ConvertCreateError);
            events.pageSaved(job.reportIndex, out->outputPath, withLibraryText(report), ConvertCreateError);
            return;
        }
    }
    out->wrote = true;
    settle(out, convertResultOf(addMultiPage(*job.writer, bm, save.params, save.profile)));
    out->systemError = multiPageSystemError(*job.writer);
    // A page of a document is said as a file of its own is.
    reportWriterNotes(job, save.params.formatIndex, bm, out->code, losses);
}

bool PageConverter::settleChangedFiles(const PageJob& job, const OutputName& name, int outFormat, BitmapRecord* bm,
                                       PageOutcome* out) {
    // The files this picture makes, now that the chain has made it what it is.
    const OutputFilesOf filesOf = [outFormat, bm](const QString& path) { return writtenFiles(outFormat, bm, path); };
    if (job.planned) {
        // Another item may have written this name since it was planned.
        // What was there when the plan named it stays the only file it may
        // replace; a name taken anew is free now.
        if (plan.overwrite() != OverwriteReplace && !params.deleteOriginal) {
            const QString free = uniqueSuffixedPath(pathParts(out->outputPath), QString(), filesOf);
            if (free != out->outputPath) {
                out->outputPath = free;
                out->target = identityAt(out->outputPath);
                out->targetFiles.clear();
            }
        }
        noteFilesAt(filesOf(out->outputPath), out);
        return true;
    }
    // The chain may have changed the picture's kind, and with it the files
    // a writer makes beside the name: one that is in the way now meets the
    // policy, as any existing file does.
    const QStringList files = filesOf(out->outputPath);
    if (files == name.files || name.replacesExisting || firstTakenFile(files, PlannedNames()).isEmpty()) {
        // A file the new kind makes that the name did not: what is there now.
        noteFilesAt(files, out);
        return true;
    }
    const PathParts parts = pathParts(out->outputPath);
    const OutputName settled = plan.settleClash(job.input, out->outputPath, parts.folder, parts.baseName,
                                                parts.extension, PlannedNames(), filesOf);
    if (settled.cancelled) {
        // As a cancel at naming: the page is not reached.
        stopRequested = true;
        out->kind = ResultStopped;
        return false;
    }
    if (settled.path.isEmpty()) {
        out->kind = settled.error ? ResultFailed : ResultSkipped;
        out->code = settled.error ? settled.error : ConvertSkippedExisting;
        events.pageSaved(job.reportIndex, job.input, settled.error ? withLibraryText() : skippedFor(settled),
                         out->code);
        return false;
    }
    out->outputPath = settled.path;
    out->target = identityAt(out->outputPath);
    out->targetFiles.clear();
    noteFilesAt(filesOf(out->outputPath), out);
    return true;
}

void PageConverter::writeSingle(const PageJob& job, Bitmap* bitmap, const ImageInfo& info, int outFormat,
                                SaveRequest save, const QStringList& losses, PageOutcome* out,
                                const ActionInstance* lastTurn, const LoadRequest* rowsRead) {
    BitmapRecord* bm = bitmap->record();
    // A page read without its rows: the writer is handed them as the file is
    // read again, where the save takes them as they come; else the picture is
    // read whole now. A file that changed since its first read fails the page.
    LoadRowStream* rowsAgain = nullptr;
    if (rowsRead) {
        const QByteArray input = QFile::encodeName(job.input);
        if (saveTakesRowsAsMade(bm, save)) rowsAgain = loadRowStreamOpen(input.constData(), &rowsRead->params, bm);
        if (rowsAgain) {
            save.params.rowSource = loadRowStreamFill;
            save.params.rowSourceUserData = rowsAgain;
        } else if (const ImageResult r = loadRowsInto(input.constData(), &rowsRead->params, bm)) {
            settle(out, convertResultOf(r));
            events.pageSaved(job.reportIndex, job.input, withLibraryText(), out->code);
            return;
        }
    }
    // Keep-smaller's fallback path meets the policy as any existing file does;
    // so does a file another batch put at the target while this page was
    // made (a name it would itself have met at naming), except under Replace,
    // which replaces only what was there when it named the page.
    ClashResolver settleFallback, settleAppeared;
    if (!job.planned) {
        const auto settle = [this, &job](const QString& path, const QString& composed, const OutputFilesOf& filesOf,
                                         int* replaced) {
            const PathParts parts = pathParts(composed.isEmpty() ? path : composed);
            const OutputName settled = plan.settleClash(job.input, path, parts.folder, parts.baseName, parts.extension,
                                                        PlannedNames(), filesOf);
            if (settled.cancelled) stopRequested = true;
            if (settled.replacesExisting && replaced) ++*replaced;
            return settled.path;
        };
        settleFallback = [settle, out](const QString& path) { return settle(path, QString(), {}, &out->replaced); };
        const OutputFilesOf filesOf = [outFormat, bm](const QString& path) { return writtenFiles(outFormat, bm, path); };
        if (plan.overwrite() != OverwriteReplace)
            settleAppeared = [settle, out, filesOf](const QString& path) {
                return settle(path, out->composedPath, filesOf, nullptr);
            };
    }
    // The chain's last turn: rows made from the untouched picture as the
    // writer asks for them, where the save hands it the picture as it is;
    // else the whole picture is turned first.
    BitmapRecord turned{};
    int turnKind = 0;
    TurnedRows* turnedRows = lastTurn && turnOfAction(*lastTurn, bm, &turnKind)
                                 ? turnedRowsOpen(bm, TurnKind(turnKind), &turned)
                                 : nullptr;
    if (turnedRows && saveTakesRowsAsMade(&turned, save)) {
        save.params.rowSource = turnedRowsFill;
        save.params.rowSourceUserData = turnedRows;
        save.params.flags |= kSaveRowsRepeatable;
        bm = &turned;
    } else if (lastTurn) {
        turnedRowsClose(turnedRows);
        turnedRows = nullptr;
        bitmapFree(&turned);
        ApplyContext context;
        context.counter = job.counter;
        context.outputName = pathParts(out->outputPath).fileName();
        if (!runChainAction(job, *lastTurn, bitmap, &context, out)) return;
        bm = bitmap->record();
    }
    out->wrote = true;
    int systemError = 0;
    SavedFiles savedFiles;
    const ConvertResultCode result =
        saveConvertedImage(job.input, out->outputPath, bm, save, params.keepSmaller, out->isCopied,
                           params.multiResOutputs, settleFallback, &systemError,
                           originals.asideStep(job.reportIndex, job.input, job.facts->identity(), out->outputPath),
                           &savedFiles, &out->target, out->targetFiles, settleAppeared);
    turnedRowsClose(turnedRows);
    loadRowStreamClose(rowsAgain);
    settle(out, result);
    if (result == ConvertOk) {
        out->files = qMax(1, int(savedFiles.files.size()));
        out->replaced = qMax(out->replaced, savedFiles.replaced);
    }
    reportWriterNotes(job, outFormat, bm, result, losses);
    bitmapFree(&turned);
    reportSingleSave(job, info, result, systemError, savedFiles, out);
}

void PageConverter::reportWriterNotes(const PageJob& job, int outFormat, BitmapRecord* bm, ConvertResultCode result,
                                      const QStringList& losses) {
    if (result == ConvertOk) {
        // Colours the writer could not take are never lost without a word.
        const QString reduction = writerReduction(outFormat, bm);
        if (!reduction.isEmpty()) events.pageInfo(job.reportIndex, job.input, reduction);
        for (const QString& loss : losses) events.pageInfo(job.reportIndex, job.input, loss);
    }
    if (result == ConvertPixelTypeRefused) {
        QString refusal = writerRefusal(outFormat, bm);
        if (refusal.isEmpty()) refusal = writerSizeRefusal(outFormat, bm);
        events.pageInfo(job.reportIndex, job.input, refusal);
    }
}

void PageConverter::reportSingleSave(const PageJob& job, const ImageInfo& info, ConvertResultCode result,
                                     int systemError, const SavedFiles& saved, PageOutcome* out) {
    PageReport report;
    report.systemError = systemError;
    const QStringList& savedFiles = saved.files;
    if (result == ConvertSkippedExisting && !saved.existing.isEmpty()) {
        // As the skip at naming says it: the file in the way.
        report.existingTarget = saved.existing;
        events.pageSaved(job.reportIndex, job.input, withLibraryText(report), result);
        return;
    }
    if (result != ConvertOk && !saved.failedFile.isEmpty()) {
        events.pageSaved(job.reportIndex, saved.failedFile, withLibraryText(report), result);
        return;
    }
    if (saved.droppedBytes > 0) {
        report.inputBytes = info.info.fileSize;
        report.droppedBytes = saved.droppedBytes;
        // Its copy is no conversion: the batch keeps the original (and says so).
        report.originalKept = params.deleteOriginal && out->isCopied;
    }
    if (result == ConvertOk) {
        const QStringList written = savedFiles.isEmpty() ? QStringList{out->outputPath} : savedFiles;
        for (const QString& file : written) {
            plan.noteResult(file, job.input);
            if (params.keepOriginalDate) job.facts->apply(file, MyFileAttribute::ApplyAllTimes);
        }
        report.sized = true;
        report.inputBytes = info.info.fileSize;
        report.copied = out->isCopied;
        // A result of several files names them all, and their size is the sum;
        // the name asked for may be none of them.
        if (savedFiles.size() > 1 || (savedFiles.size() == 1 && savedFiles.first() != out->outputPath)) {
            report.files = savedFiles;
            for (const QString& file : savedFiles) report.outputBytes += QFileInfo(file).size();
            events.pageSaved(job.reportIndex, savedFiles.first(), withLibraryText(report), result);
            return;
        }
        report.outputBytes = QFileInfo(out->outputPath).size();
    }
    events.pageSaved(job.reportIndex, out->outputPath, withLibraryText(report), result);
}
