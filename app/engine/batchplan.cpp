/*
 * Decides which file each result of a batch is written to. composeOutputName builds folder, name
 * and extension; outputFileName then checks links, the folder's bounds and files in the way, and
 * leaves a clash to settleClash and the overwrite policy. refusal goes through the same composing
 * beforehand without making folders, so that a batch whose results would hit an input or each
 * other stops early. planConcurrent settles the names one after another, in input order, so that
 * the items can be converted independently. The folder counters and the record of results are
 * shared state, each behind its own mutex.
 */
#include "app/engine/batchplan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "app/actions/actionfiles.h"
#include "app/actions/processbase.h"
#include "app/core/settings/appsettings.h"
#include "app/core/files/fileattribute.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/imagesave.h"
#include "app/core/io/staging.h"
#include "app/core/files/pathsplit.h"
#include "app/core/settings/knownformats.h"
#include "app/engine/outputtemplate.h"
#include "app/platform/fileidentity.h"
#include "app/platform/folders.h"
#include "lib/core/format_table.h"

namespace {

QString defaultExtensionOf(int formatIndex) {
    const char* ext = formatDefaultExtension(formatIndex);
    return ext ? QString::fromUtf8(ext) : QString();
}

// The extension of the writer's mode for this picture (a Degas high-resolution
// picture is a .pi3), else the format's default.
QString outputExtensionOf(int formatIndex, const BitmapRecord* bitmap) {
    // Planning passes no bitmap and therefore gets the format's default extension.
    if (bitmap && bitmap->pixels) {
        const QString ext = writerExtension(formatIndex, bitmap);
        if (!ext.isEmpty()) return ext;
    }
    return defaultExtensionOf(formatIndex);
}

// An absolute, cleaned path, so that "out/../a.png" and "a.png" give one key. Links are not
// resolved.
QString resultKey(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Device and inode together identify a file whatever path leads to it.
QPair<quint64, quint64> fileKey(const FileIdentity& id) { return {quint64(id.device), quint64(id.inode)}; }

}  // namespace

// Each action predicts from the size the one before it left, so their order matters. A raised stop
// flag returns the prediction as far as it got; a null flag runs through the whole list.
ImageInfo predictedInfo(const QList<ActionInstance>& actions, const ImageInfo& info,
                        const std::atomic<bool>* stopRequested) {
    ImageInfo predicted(info);
    for (const ActionInstance& action : actions) {
        if (stopRequested && *stopRequested) break;
        action.prototype->predictSize(&predicted.info, action.params);
    }
    return predicted;
}

// A temporary plan without a question is enough, because refusal does not ask one.
QString planRefusal(const ConvertParams& params) { return BatchPlan(params).refusal(); }

BatchPlan::BatchPlan(const ConvertParams& p, OverwriteQuestion question)
    : params(p), ask(std::move(question)), policy(p.overwrite),
      inputRoot(commonInputRoot(p.files, p.keepFolder, p.keepParentFolder)) {
    // Inputs are indexed by what they are on disk, so a target reached through a link or another
    // name is still recognised. Of two inputs that are the same file the first is kept; one
    // without a known identity is left out.
    for (const QString& file : qAsConst(params.files)) {
        const FileIdentity id = identityThrough(file);
        if (id.known && !inputFiles.contains(fileKey(id))) inputFiles.insert(fileKey(id), file);
    }
}

// For a picture of 5 pages, multipage with a multi-page format gives one file of 5 pages;
// multipage with another format, or allPages alone, gives 5 files. With neither, or with a single
// page, the default plan stands.
PagePlan BatchPlan::pagePlan(int pageCount, int outFormat) const {
    PagePlan plan;
    if (pageCount <= 1) return plan;
    if (params.multipage && formatIsMultiPage(outFormat)) {
        plan.pages = pageCount;
        plan.intoOneFile = true;
    } else if (params.allPages || params.multipage) {
        plan.pages = pageCount;
        plan.filePerPage = true;
        // Records that the split was forced by the format, not asked for through allPages alone.
        plan.splitForWriter = params.multipage;
    }
    return plan;
}

int BatchPlan::outputFormat(int batchFormat, const ImageInfo& info) const {
    // -1 stands for keeping the input's format; PNG steps in when the header is not known or that
    // format cannot be written.
    if (batchFormat != -1) return batchFormat;
    return info.valid && formatCanWrite(info.info.formatIndex) ? int(info.info.formatIndex)
                                                               : knownFormatIndex(KnownPng);
}

// A later result at the same path replaces the earlier input as its source.
void BatchPlan::noteResult(const QString& output, const QString& input) {
    std::lock_guard<std::mutex> lock(resultsMutex);
    resultSources.insert(resultKey(output), input);
}

// Empty when no result was noted at this path.
QString BatchPlan::resultSource(const QString& output) const {
    std::lock_guard<std::mutex> lock(resultsMutex);
    return resultSources.value(resultKey(output));
}

void BatchPlan::forget() {
    // setCounters releases its own mutex before the results are locked, so the two locks are not
    // held together.
    setCounters(Counters());
    std::lock_guard<std::mutex> lock(resultsMutex);
    resultSources.clear();
}

// Returns the other input that a write to path would hit. It is empty when nothing identifiable is
// there, when that file is no input, and when path is the input's own entry, which the overwrite
// policy handles.
QString BatchPlan::inputAt(const QString& input, const QString& path) const {
    // Through a link: a link at the target to an input would have it followed.
    const FileIdentity target = identityThrough(path);
    if (!target.known) return QString();
    const auto it = inputFiles.constFind(fileKey(target));
    if (it == inputFiles.constEnd() || sameEntry(path, input)) return QString();
    return *it;
}

// With nobody to ask, a clash under the Ask policy cancels.
int BatchPlan::askOverwrite(const QString& path) const { return ask ? ask(path) : int(AnswerCancel); }

// Refuses first, then prepares the replace, rename and skip outcomes, and lets the policy or the
// user's answer pick one. An outcome with an empty path means nothing is to be written.
OutputName BatchPlan::settleClash(const QString& input, const QString& path, const QString& folder,
                                  const QString& name, const QString& extension, const PlannedNames& planned,
                                  const OutputFilesOf& filesOf) {
    // Without filesOf the main path is taken as the one file written.
    const QStringList files = filesOf ? filesOf(path) : QStringList{path};
    // An input not yet read, or an original the user keeps, is never replaced.
    const OverwritePolicy now = overwrite();
    // Rename and Skip do not write over a file, so the check against other inputs is not needed
    // for them.
    const bool mayReplace = now == OverwriteReplace || now == OverwriteAsk;
    for (const QString& file : files)
        if (mayReplace && isAnotherInput(input, file)) {
            OutputName refused;
            refused.error = ConvertOutputIsInput;
            return refused;
        }
    // The question and the skip name the file in the way.
    QString taken = firstTakenFile(files, planned);
    if (taken.isEmpty()) taken = path;
    OutputName replace;
    replace.path = path;
    replace.replacesExisting = true;
    OutputName renamed;
    // Given filesOf as well, so the new name can be judged by each file the writer would make, not
    // by its main one alone.
    renamed.path = uniqueFileName(folder, name, extension, planned, filesOf);
    OutputName skipped;
    skipped.existing = taken;
    // Lets the report say which input of this batch produced the file in the way; empty for a file
    // from elsewhere.
    skipped.existingFrom = resultSource(taken);
    switch (now) {
        case OverwriteReplace: return replace;
        case OverwriteAsk:
            switch (askOverwrite(taken)) {
                case AnswerCancel: {
                    OutputName cancelled;
                    cancelled.cancelled = true;
                    return cancelled;
                }
                // The answer outlasts this clash: it is stored as the plan's policy.
                case AnswerYesToAll: policy = OverwriteReplace; return replace;
                case AnswerNo: return skipped;
                case AnswerRename: return renamed;
                // A plain yes, like any answer not listed above, replaces this one file.
                default: return replace;
            }
        case OverwriteRename: return renamed;
        default: return skipped;
    }
}

// Works out a name without looking for clashes. Its effects are limited to the counters passed in
// and, with makeFolders, the folders on disk, so a caller can rehearse with a copy of the counters
// and makeFolders false. When refusedLink is set, path stays empty, so callers test the link
// first.
BatchPlan::ComposedName BatchPlan::composeOutputName(const QString& inputPath, int counterValue,
                                                     const BitmapRecord* bitmap, const ImageInfo* loadedInfo,
                                                     const ImageInfo* predictedInfo, MetadataBlock* metadata,
                                                     int formatIndex, const QString& root, int namePage,
                                                     Counters& counters, bool makeFolders) const {
    // Without a slash the index is -1, which gives an empty folder and the whole path as the name.
    const int slash = inputPath.lastIndexOf(QLatin1Char('/'));
    const QString inputFolder = inputPath.left(slash + 1);
    const QString inputName = inputPath.mid(slash + 1);
    const int inputDot = nameExtensionDot(inputName);

    ComposedName c;
    c.chosenFolder = outputFolderFor(inputFolder, params.folder, root);
    if (makeFolders) QDir().mkpath(c.chosenFolder);
    c.folder = c.chosenFolder;

    const QString nameTemplate = templateWithSlashes(params.fileNameTemplate);
    QString& name = c.name;
    QString& extension = c.extension;
    if (!nameTemplate.isEmpty()) {
        NameSource source;
        source.bitmap = bitmap;
        source.loadedInfo = loadedInfo;
        source.predictedInfo = predictedInfo;
        source.metadata = metadata;
        // counterValue starts at 1, so with a startIndex of 10 the third result gets 12.
        source.counter = params.startIndex + counterValue - 1;
        name = expandOutputTemplate(nameTemplate, inputFolder, inputName, source);
        // Expanded values such as times may hold colons: 12:30 becomes 12-30.
        name.replace(QLatin1Char(':'), QLatin1Char('-'));
        // The counters go by the chosen folder, because sub-folders in the name are split off
        // further down.
        fillCounterRun(name, nameTemplate, counters, c.chosenFolder);

        // The input's own spelling, such as "jpeg", survives when the format stays the same and
        // keepExtension is set; otherwise the writer's extension is used.
        extension = inputDot < 0 ? QString() : inputName.mid(inputDot + 1);
        const bool sameFormat = loadedInfo && loadedInfo->valid && loadedInfo->info.formatIndex == formatIndex;
        if (extension.isEmpty() || !sameFormat || !params.keepExtension)
            extension = outputExtensionOf(formatIndex, bitmap);

        const QChar separator = QLatin1Char('/');
        // A slash makes folders when the template itself has one. Under a template without any, a
        // value like "AC/DC" becomes "AC-DC" in the branch below.
        if (name.contains(separator) && nameTemplate.contains(separator)) {
            QString subFolder;
            splitTemplateFolders(name, subFolder, name);
            if (!subFolder.isEmpty()) {
                c.folder += subFolder;
                // Making the folders through a link would make them wherever it leads.
                const QString link = firstLinkBelow(c.chosenFolder, c.folder);
                // Must come before the folders are made; nothing has been created below the chosen
                // folder yet.
                if (!link.isEmpty()) {
                    c.refusedLink = link;
                    return c;
                }
                if (makeFolders) QDir().mkpath(c.folder);
            }
        } else {
            name.replace(separator, QLatin1Char('-'));
        }
        // Placeholders that all expanded to nothing would make a hidden ".png".
        if (name.trimmed().isEmpty()) name = inputDot < 0 ? inputName : inputName.left(inputDot);
    } else {
        name = inputDot < 0 ? inputName : inputName.left(inputDot);
        extension = outputExtensionOf(formatIndex, bitmap);
    }
    if (extension.isEmpty()) extension = outputExtensionOf(formatIndex, bitmap);
    // Pages converted one by one get a name each instead of meeting their own clash.
    if (namePage > 0) name += QStringLiteral("_p%1").arg(namePage);
    // Runs after the page suffix is added, so the suffix follows the case rule too, and before the
    // length is fitted, so the fitting sees the final text.
    applyNameCase(params.nameCase, name, extension);
    // Metadata text may be longer than a file name can be.
    name = fitName(name, QLatin1Char('.') + extension);
    // No separator is inserted after the folder, so the folder has to end in a slash.
    c.path = c.folder + name + QLatin1Char('.') + extension;
    return c;
}

// Names one result for real: folders are made, counters move on and the user may be asked. The
// outcome is a path to write, an error, a cancel, or an empty path with the existing file that
// caused a skip.
OutputName BatchPlan::outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                                     const ImageInfo* loadedInfo, const ImageInfo* predictedInfo,
                                     MetadataBlock* metadata, int formatIndex, const QString& root,
                                     int namePage, const PlannedNames& planned) {
    Counters used = counters();
    const ComposedName c = composeOutputName(inputPath, counterValue, bitmap, loadedInfo, predictedInfo, metadata,
                                             formatIndex, root, namePage, used, true);
    // Stored before any check, so a result that is refused or skipped has still used up its
    // counter.
    setCounters(used);
    OutputName result;
    if (!c.refusedLink.isEmpty()) {
        result.error = ConvertOutputLink;
        result.refusedLink = c.refusedLink;
        return result;
    }
    // composed keeps the name as first built, even when path is later cleared or renamed.
    result.path = result.composed = c.path;
    if (beforeLooking) beforeLooking(c.path);
    debugPrintf(" Output <%s>\n", result.path.toLocal8Bit().constData());
    // A template with ".." could climb out of the output folder. Clearing the path keeps callers
    // from writing there, while composed still holds the name for a message.
    if (!isPathInside(result.path, c.chosenFolder)) {
        result.path.clear();
        result.error = ConvertNameLeavesFolder;
        return result;
    }
    // The input's own path is an existing file like any other: its policy
    // decides. So does any other file the writer makes beside it.
    const OutputFilesOf filesOf = [formatIndex, bitmap](const QString& path) {
        return writtenFiles(formatIndex, bitmap, path);
    };
    // A writer may make several files for one result; a single one already taken, on disk or by
    // the plan, is a clash.
    result.files = filesOf(result.path);
    if (firstTakenFile(result.files, planned).isEmpty()) return result;
    OutputName settled = settleClash(inputPath, result.path, c.folder, c.name, c.extension, planned, filesOf);
    // A renamed result has other companion files, so the list is made again from the settled path.
    if (!settled.path.isEmpty()) settled.files = filesOf(settled.path);
    settled.composed = c.path;
    return settled;
}

// Hands out a copy, so composing can change it without holding the lock.
BatchPlan::Counters BatchPlan::counters() const {
    std::lock_guard<std::mutex> lock(countersMutex);
    return folderCounters;
}

void BatchPlan::setCounters(const Counters& counters) {
    std::lock_guard<std::mutex> lock(countersMutex);
    folderCounters = counters;
}

// A rehearsal without the picture: no bitmap, empty infos, a copy of the counters that is thrown
// away, and no folders made. The name can therefore differ from the final one when the template or
// the extension depends on the contents. A refused link answers false here and becomes an error in
// outputFileName.
bool BatchPlan::takenBeforeLoading(const QString& inputPath, int counterValue, int formatIndex, int namePage) const {
    Counters counters = this->counters();
    ImageInfo noInfo, noPrediction;
    const ComposedName c = composeOutputName(inputPath, counterValue, nullptr, &noInfo, &noPrediction, nullptr,
                                             formatIndex, inputRoot, namePage, counters, false);
    return c.refusedLink.isEmpty() &&
           !firstTakenFile(writtenFiles(formatIndex, nullptr, c.path), PlannedNames()).isEmpty();
}

QString BatchPlan::ownFilesRefusal() const {
    // The preset's own pictures serve every input: one that cannot be read
    // is said once, before any input is decoded for nothing.
    for (const ActionInstance& action : qAsConst(params.actions))
        for (const ActionOwnFile& file : actionOwnFiles(*action.prototype, action.params)) {
            // An empty text means the picture can be used.
            const QString problem = pictureFileProblem(file.path);
            if (!problem.isEmpty())
                return tr("The %1 of the action \"%2\", %3, cannot be used: %4. Nothing was converted.")
                    .arg(file.what, QLatin1String(action.prototype->name()), native(file.path), problem);
        }
    // A folder of its own (not a relative one, made beside each input) is
    // checked once, by writing a file into it.
    const QString& folder = params.folder;
    if (QDir::isAbsolutePath(folder)) {
        // The result is an error number as strerror takes it, with 0 for a folder that accepts
        // files.
        const int error = folderTakesFilesError(folder);
        if (error != 0)
            return tr("The output folder %1 cannot be written: %2. Nothing was converted.")
                .arg(native(folder), QString::fromLocal8Bit(std::strerror(error)));
    }
    return QString();
}

QString BatchPlan::refusal() {
    // Comes first because a missing own picture or an unwritable folder stops the batch under
    // every overwrite policy.
    const QString files = ownFilesRefusal();
    if (!files.isEmpty()) return files;
    // Rename and Skip never write over an existing or planned file.
    if (params.overwrite != OverwriteReplace && params.overwrite != OverwriteAsk) return QString();
    return clashRefusal();
}

// Rehearses the names of the whole batch and returns a message for the first clash, or an empty
// text. Two things count as a clash: a result landing on another input, and two results landing on
// one file.
QString BatchPlan::clashRefusal() {
    // Placeholders of the picture's contents, a kept format and page counts need the header.
    const bool readHeaders = params.format == -1 || params.allPages || params.multipage ||
                             !templateNeedsOnlyFileFacts(params.fileNameTemplate);
    const QString hint =
        tr("Nothing was converted; a file name template or an output folder that tells them apart avoids this.");
    // Starts from empty counters of its own, so the plan's shared ones do not move.
    Counters counters;
    QHash<QString, QString> seen;  // output -> the input written there
    int counter = 0;
    for (const QString& input : qAsConst(params.files)) {
        ImageInfo info;
        // A file whose header cannot be read writes nothing.
        if (readHeaders && !loadImageInfo(input, &info, kInfoFull, params.formatOptions.read)) continue;
        const int format = outputFormat(params.format, info);
        const PagePlan plan = pagePlan(info.valid ? qMax(1, int(info.info.imageCount)) : 1, format);
        const ImageInfo predicted = info.valid ? predictedInfo(params.actions, info) : ImageInfo(info);
        for (int page = 0; page < plan.results(); ++page) {
            // Counts results, not inputs: an input split into three pages takes 1 to 3 and the
            // next input starts at 4.
            ++counter;
            const ComposedName c = composeOutputName(input, counter, nullptr, &info, &predicted,
                                                     info.valid ? info.info.metadata : nullptr, format, inputRoot,
                                                     plan.namePage(page), counters, false);
            // Such a result fails by itself in outputFileName and writes nothing, so it cannot
            // clash.
            if (!c.refusedLink.isEmpty()) continue;
            // Every file the writer may make for this result, not its main name alone.
            for (const QString& file : writtenFiles(format, nullptr, c.path)) {
                const QString other = inputAt(input, file);
                // Here the target is the other input's own entry, so naming it once is enough. The
                // message after this one covers a target that reaches the input under another
                // name, such as a link, and gives both names.
                if (!other.isEmpty() && sameEntry(other, file))
                    return tr("The result of %1 would be written over %2, which is also an input of this batch.")
                               .arg(native(input), native(file)) +
                           QLatin1Char(' ') + hint;
                if (!other.isEmpty())
                    return tr("The result of %1 would be written over %2, which is the same file as %3, an input "
                              "of this batch.")
                               .arg(native(input), native(file), native(other)) +
                           QLatin1Char(' ') + hint;
                // With PNG output into one folder, a.jpg and a.bmp both give a.png: the first is
                // entered in seen and the second is refused.
                const QString key = resultKey(file);
                const auto it = seen.constFind(key);
                if (it != seen.constEnd())
                    return tr("%1 and %2 would both be written to %3.").arg(native(*it), native(input), native(file)) +
                           QLatin1Char(' ') + hint;
                seen.insert(key, input);
            }
        }
    }
    return QString();
}

// Settles each name before any item is converted. Inputs and pages are taken in order, since the
// counters and the clashes with earlier names depend on it. Inputs that give no item end up in
// reports, unless the run is stopped or cancelled first.
ConcurrentPlan BatchPlan::planConcurrent(const std::atomic<bool>& stopRequested) {
    ConcurrentPlan out;
    // With a fixed format, single pages and a template that needs just file facts, no header has
    // to be read; info then stays invalid and counts as one page.
    const bool noInfo = !params.allPages && !params.multipage && params.format != -1 &&
                        templateNeedsOnlyFileFacts(params.fileNameTemplate);
    const int pdf = knownFormatIndex(KnownPdf);
    // Files promised to earlier items. They are not on disk yet, so looking there would miss them.
    PlannedNames names;
    int counter = 0;
    const auto stopped = [&] { return stopRequested || out.cancelled; };
    for (int index = 0; index < params.files.size() && !stopped(); ++index) {
        const QString input = params.files.at(index);
        const MyFileAttribute attributes(input);
        // The page count is known once the header is read, so the first round raises this: a file
        // of 4 pages to be split runs 3 more rounds.
        int pagesToPlan = 1;
        for (int page = 0; page < pagesToPlan && !stopped(); ++page) {
            ImageInfo info;
            if (!noInfo && !loadImageInfo(input, &info, kInfoFull | kInfoSidecar, params.formatOptions.read)) {
                // On the first round pagesToPlan is still 1, so an unreadable input is reported
                // once and the next input follows.
                out.reports.append({false, index, input, ConvertReadError, ResultFailed, {}, {}});
                continue;
            }
            const int pageCount = info.valid ? qMax(1, int(info.info.imageCount)) : 1;
            const int outFormat = outputFormat(params.format, info);
            // Pages of one output need one writer: the sequential run's.
            const PagePlan plan = pagePlan(pageCount, outFormat);
            // possible turns false and the caller gets the plan as far as it went.
            if (outFormat == pdf || plan.intoOneFile) {
                out.possible = false;
                return out;
            }
            pagesToPlan = plan.pages;
            const ImageInfo predicted = noInfo ? ImageInfo(info) : predictedInfo(params.actions, info, &stopRequested);
            ++counter;
            const OutputName name = outputFileName(input, counter, nullptr, &info, &predicted, info.info.metadata,
                                                   outFormat, inputRoot, plan.namePage(page), names);
            // The cancel flag also ends the loop over the inputs, through stopped.
            if (name.cancelled) {
                out.cancelled = true;
                break;
            }
            // A result that would replace its own read-only input is reported as skipped instead
            // of becoming an item.
            if (overwrite() == OverwriteReplace && !name.path.isEmpty() && isSameFile(name.path, input) &&
                attributes.isReadOnly()) {
                out.reports.append({true, index, name.path, ConvertReadOnlyTarget, ResultSkipped, {}, {}, plan.pages});
            } else if (!name.path.isEmpty()) {
                // Each target's identity at planning time goes with the item. The main path is
                // added by hand in case the writer's list does not name it.
                ConvertItem item{input, name.path, index, page, outFormat, name.replacesExisting, {}};
                for (const QString& file : name.files + QStringList{name.path})
                    item.targets.insert(file, identityAt(file));
                out.items.append(item);
                // A later result that wants one of these files now meets a clash: under Rename, a
                // second a.png gets another name. Noting the source lets a skip report name the
                // input that took the file.
                for (const QString& file : name.files) {
                    names.insert(file, true);
                    noteResult(file, input);
                }
            } else if (name.error != ConvertOk) {
                out.reports.append({true, index, input, name.error, ResultFailed, {}, {}, plan.pages});
            } else {
                // An empty path with neither an error nor a cancel means the policy or the user's
                // answer kept the existing file.
                out.reports.append({true, index, input, ConvertSkippedExisting, ResultSkipped, name.existing,
                                    name.existingFrom, plan.pages});
            }
        }
    }
    return out;
}
