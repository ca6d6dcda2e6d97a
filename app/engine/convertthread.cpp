#include "app/engine/convertthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSize>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/actions/actionfiles.h"
#include "app/actions/bitmap.h"
#include "app/actions/catalogue.h"
#include "app/actions/geometrykeys.h"
#include "app/actions/transformkeys.h"
#include "app/core/appsettings.h"
#include "app/core/fileattribute.h"
#include "app/core/formatoptions.h"
#include "app/core/imageinfo.h"
#include "app/core/imageinfoload.h"
#include "app/core/imageload.h"
#include "app/core/imagesave.h"
#include "app/core/knownformats.h"
#include "app/core/loadrequest.h"
#include "app/core/outputguard.h"
#include "app/engine/outputtemplate.h"
#include "app/engine/saveconverted.h"
#include "app/platform/folders.h"
#include "app/platform/trash.h"
#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata_types.h"
#include "lib/ops/alpha.h"
#include "lib/ops/transform.h"

namespace {

// The write options' image kind: 1 black and white, 2 grey, 3 colour.
int imageKindOf(const BitmapRecord& bm) {
    if (bm.pixelType == kPixBilevel) return 1;
    if (bm.pixelType == kPixGrey) return 2;
    return 3;
}

QString defaultExtensionOf(int formatIndex) {
    const char* ext = formatDefaultExtension(formatIndex);
    return ext ? QString::fromUtf8(ext) : QString();
}

// The extension of the writer's mode for this picture (a Degas high-resolution
// picture is a .pi3), else the format's default.
QString outputExtensionOf(int formatIndex, const BitmapRecord* bitmap) {
    if (bitmap && bitmap->pixels) {
        const QString ext = writerExtension(formatIndex, bitmap);
        if (!ext.isEmpty()) return ext;
    }
    return defaultExtensionOf(formatIndex);
}

// A chain that starts with a downscale lets a JPEG decode smaller (see
// ProcessBase::shrinkTarget): the load gets the first action's target, and
// the picture's upright size in the file comes back for that action. Where
// the picture needs no turn and no profile conversion after reading, the load
// does the action's whole resize while the rows come (see
// ProcessBase::loadResizeMode), so the whole picture is never held.
// Nothing of it happens for other files or chains.
QSize planShrinkingLoad(const QString& input, const QList<ActionInstance>& actions, LoadRequest* request) {
    if (actions.isEmpty()) return QSize();
    const int jpeg = knownFormatIndex(KnownJpeg);
    const FormatEntry* entry = formatEntryAt(jpeg);
    const QByteArray extension = QFileInfo(input).suffix().toLower().toUtf8();
    if (!entry || extension.isEmpty() || !formatExtensionMatches(extension.constData(), entry->extensions))
        return QSize();
    ImageInfoRecord record;
    std::memset(&record, 0, sizeof record);
    const QByteArray path = QDir::toNativeSeparators(input).toUtf8();
    const bool read = imageGetInfo(path.constData(), jpeg, kLoadMetadata | kLoadNoFollow, &record) == kImageOk;
    int32_t width = record.width, height = record.height, orientation = 0;
    const bool turned = read && request->autoRotate && exifFindOrientation(record.metadata, &orientation) &&
                        orientation >= 2 && orientation <= 8;
    // Orientations 5 to 8 turn the picture a quarter: the actions see it upright.
    if (turned && orientation >= 5) std::swap(width, height);
    const int32_t dpi = record.xDpi;
    const bool isJpeg = read && record.formatIndex == jpeg;
    const bool xyb = read && chainHasXybProfile(record.metadata);
    infoFree(&record);
    int32_t targetWidth = 0, targetHeight = 0;
    if (!isJpeg ||
        !actions.first().prototype->shrinkTarget(width, height, dpi, actions.first().params, &targetWidth,
                                                 &targetHeight))
        return QSize();
    request->params.flags |= kLoadShrinkOnLoad;
    request->params.targetWidth = targetWidth;
    request->params.targetHeight = targetHeight;
    if (!turned && !xyb)
        request->params.resizeWhileReading = actions.first().prototype->loadResizeMode(actions.first().params);
    return QSize(width, height);
}

// A page's report with what the library said on this thread since the last
// report: a failure's line names the reader's or writer's own reason.
PageReport withLibraryText(PageReport report = PageReport()) {
    report.libraryText = LibraryMessageCollector::takeOnThisThread();
    return report;
}

// The report of a page skipped because the file its result would be is there.
PageReport skippedFor(const OutputName& name) {
    PageReport report = withLibraryText();
    report.existingTarget = name.existing;
    report.existingFrom = name.existingFrom;
    return report;
}

QString resultKey(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

int metaTypeIdProcessBase() {
    static const int id = qRegisterMetaType<ProcessBase*>("ProcessBase*");
    return id;
}

ConvertThread::ConvertThread(const ConvertParams& p, QObject* parent) : QThread(parent), params(p) {
    metaTypeIdPageReport();
    for (const QString& file : qAsConst(params.files)) {
        const QString canonical = QFileInfo(file).canonicalFilePath();
        if (!canonical.isEmpty()) inputFiles.insert(canonical);
    }
    counts.inputs = params.files.size();
}

ConvertThread::~ConvertThread() {
    stop();
    // A cancel answer sets the stop flag from inside: still wait for the run.
    if (QThread::currentThread() != this) wait();
}

void ConvertThread::stop() {
    // Items not yet begun end at once on the flag, running ones at their next
    // check; the pool is waited for even when the flag was set before, so
    // nothing still runs when the worker goes.
    requestStop();
    if (pool)
        pool->waitForDone();
    else if (QThread::currentThread() != this)
        wait();
}

void ConvertThread::requestStop() {
    {
        QMutexLocker lock(&stopMutex);
        stopRequested = true;
    }
    // A worker waiting for the overwrite answer must not wait forever.
    QMutexLocker lock(&answerMutex);
    answerCondition.wakeAll();
}

void ConvertThread::setOverwriteAnswer(int answer) {
    QMutexLocker lock(&answerMutex);
    overwriteAnswer = answer;
    answerReady = true;
    answerCondition.wakeOne();
}

int ConvertThread::askOverwrite(const QString& path) {
    QMutexLocker lock(&answerMutex);
    if (stopRequested) return AnswerCancel;
    answerReady = false;
    emit overwriteQuestion(path);
    while (!answerReady && !stopRequested) answerCondition.wait(&answerMutex);
    return answerReady ? overwriteAnswer : int(AnswerCancel);
}

QString ConvertThread::commonInputRoot() const {
    return ::commonInputRoot(params.files, params.keepFolder, params.keepParentFolder);
}

QString ConvertThread::firstOutputFolder() const {
    std::lock_guard<std::mutex> lock(folderMutex);
    return firstOutput;
}

void ConvertThread::setFirstOutputFolder(const QString& outputPath) const {
    std::lock_guard<std::mutex> lock(folderMutex);
    if (!firstOutput.isEmpty() || outputPath.isEmpty()) return;
    firstOutput = outputPath.left(outputPath.lastIndexOf(QLatin1Char('/')) + 1);
}

bool ConvertThread::isAnotherInput(const QString& input, const QString& path) const {
    const QString target = QFileInfo(path).canonicalFilePath();
    return !target.isEmpty() && inputFiles.contains(target) && target != QFileInfo(input).canonicalFilePath();
}

BatchTally ConvertThread::tally() const {
    std::lock_guard<std::mutex> lock(tallyMutex);
    return counts;
}

BatchTally ConvertThread::tallyNow() const {
    std::lock_guard<std::mutex> lock(tallyMutex);
    BatchTally now = counts;
    if (position.running) {
        now.notReached += qMax(0, params.files.size() - position.index - 1) + qMax(0, position.expected - position.done);
        now.stopped = true;
    }
    return now;
}

void ConvertThread::countLoaded(const PageOutcome& outcome) {
    if (!outcome.loaded) return;
    std::lock_guard<std::mutex> lock(tallyMutex);
    ++counts.pagesLoaded;
}

void ConvertThread::countResult(PageOutcome::Kind kind, int replaced, int files) {
    std::lock_guard<std::mutex> lock(tallyMutex);
    switch (kind) {
        case PageOutcome::Saved:
            // A result of several files counts each of them.
            replaced = qBound(0, replaced, qMax(1, files));
            counts.overwritten += replaced;
            counts.created += qMax(1, files) - replaced;
            break;
        case PageOutcome::Skipped: ++counts.skipped; break;
        case PageOutcome::Failed: ++counts.failed; break;
        case PageOutcome::Stopped: ++counts.notReached; break;
    }
    ++position.done;
}

PagePlan ConvertThread::pagePlan(int pageCount, int outFormat) const {
    PagePlan plan;
    if (pageCount <= 1) return plan;
    if (params.multipage && formatIsMultiPage(outFormat)) {
        plan.pages = pageCount;
        plan.intoOneFile = true;
    } else if (params.allPages || params.multipage) {
        plan.pages = pageCount;
        plan.filePerPage = true;
        plan.splitForWriter = params.multipage;
    }
    return plan;
}

void ConvertThread::noteResult(const QString& output, const QString& input) {
    std::lock_guard<std::mutex> lock(resultsMutex);
    resultSources.insert(resultKey(output), input);
}

QString ConvertThread::resultSource(const QString& output) const {
    std::lock_guard<std::mutex> lock(resultsMutex);
    return resultSources.value(resultKey(output));
}

OutputName ConvertThread::settleClash(const QString& input, const QString& path, const QString& folder,
                                      const QString& name, const QString& extension, const PlannedNames& planned,
                                      const OutputFilesOf& filesOf) {
    const QStringList files = filesOf ? filesOf(path) : QStringList{path};
    // An input not yet read, or an original the user keeps, is never replaced.
    const bool mayReplace = params.overwrite == OverwriteReplace || params.overwrite == OverwriteAsk;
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
    renamed.path = uniqueFileName(folder, name, extension, planned, filesOf);
    OutputName skipped;
    skipped.existing = taken;
    skipped.existingFrom = resultSource(taken);
    switch (params.overwrite) {
        case OverwriteReplace: return replace;
        case OverwriteAsk:
            switch (askOverwrite(taken)) {
                case AnswerCancel: {
                    OutputName cancelled;
                    cancelled.cancelled = true;
                    return cancelled;
                }
                case AnswerYesToAll: params.overwrite = OverwriteReplace; return replace;
                case AnswerNo: return skipped;
                case AnswerRename: return renamed;
                default: return replace;
            }
        case OverwriteRename: return renamed;
        default: return skipped;
    }
}

ConvertThread::ComposedName ConvertThread::composeOutputName(const QString& inputPath, int counterValue,
                                                           const BitmapRecord* bitmap, const ImageInfo* loadedInfo,
                                                           const ImageInfo* predictedInfo, MetadataBlock* metadata,
                                                           int formatIndex, const QString& root, int namePage,
                                                           QHash<QString, int>& counters, bool makeFolders) const {
    const int slash = inputPath.lastIndexOf(QLatin1Char('/'));
    const QString inputFolder = inputPath.left(slash + 1);
    const QString inputName = inputPath.mid(slash + 1);
    const int inputDot = inputName.lastIndexOf(QLatin1Char('.'));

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
        source.counter = params.startIndex + counterValue - 1;
        name = expandOutputTemplate(nameTemplate, inputFolder, inputName, source);
        name.replace(QLatin1Char(':'), QLatin1Char('-'));
        fillCounterRun(name, nameTemplate, counters, c.chosenFolder);

        extension = inputDot < 0 ? QString() : inputName.mid(inputDot + 1);
        const bool sameFormat = loadedInfo && loadedInfo->valid && loadedInfo->info.formatIndex == formatIndex;
        if (extension.isEmpty() || !sameFormat || !params.keepExtension)
            extension = outputExtensionOf(formatIndex, bitmap);

        const QChar separator = QLatin1Char('/');
        if (name.contains(separator) && nameTemplate.contains(separator)) {
            QString subFolder;
            splitTemplateFolders(name, subFolder, name);
            if (!subFolder.isEmpty()) {
                c.folder += subFolder;
                // Making the folders through a link would make them wherever it leads.
                const QString link = firstLinkBelow(c.chosenFolder, c.folder);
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
    applyNameCase(params.nameCase, name, extension);
    // Metadata text may be longer than a file name can be.
    name = fitName(name, QLatin1Char('.') + extension);
    c.path = c.folder + name + QLatin1Char('.') + extension;
    return c;
}

OutputName ConvertThread::outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                                         const ImageInfo* loadedInfo, const ImageInfo* predictedInfo,
                                         MetadataBlock* metadata, int formatIndex, const QString& root, int namePage,
                                         const PlannedNames& planned) {
    const ComposedName c = composeOutputName(inputPath, counterValue, bitmap, loadedInfo, predictedInfo, metadata,
                                             formatIndex, root, namePage, folderCounters, true);
    OutputName result;
    if (!c.refusedLink.isEmpty()) {
        result.error = ConvertOutputLink;
        result.refusedLink = c.refusedLink;
        return result;
    }
    result.path = c.path;
    debugPrintf(" Output <%s>\n", result.path.toLocal8Bit().constData());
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
    result.files = filesOf(result.path);
    if (firstTakenFile(result.files, planned).isEmpty()) return result;
    OutputName settled = settleClash(inputPath, result.path, c.folder, c.name, c.extension, planned, filesOf);
    if (!settled.path.isEmpty()) settled.files = filesOf(settled.path);
    return settled;
}

QString ConvertThread::ownFilesRefusal() const {
    const auto native = [](const QString& path) { return QDir::toNativeSeparators(path); };
    // The preset's own pictures serve every input: one that cannot be read
    // is said once, before any input is decoded for nothing.
    for (const ActionInstance& action : qAsConst(params.actions))
        for (const ActionOwnFile& file : actionOwnFiles(*action.prototype, action.params)) {
            const QString problem = pictureFileProblem(file.path);
            if (!problem.isEmpty())
                return tr("The %1 of the action \"%2\", %3, cannot be used: %4. Nothing was converted.")
                    .arg(file.what, QLatin1String(action.prototype->name()), native(file.path), problem);
        }
    // A folder of its own (not a relative one, made beside each input) is
    // checked once, by writing a file into it.
    const QString& folder = params.folder;
    if (QDir::isAbsolutePath(folder)) {
        const int error = folderTakesFilesError(folder);
        if (error != 0)
            return tr("The output folder %1 cannot be written: %2. Nothing was converted.")
                .arg(native(folder), QString::fromLocal8Bit(std::strerror(error)));
    }
    return QString();
}

QString ConvertThread::planRefusal() {
    const QString files = ownFilesRefusal();
    if (!files.isEmpty()) return files;
    // Rename and Skip never write over an existing or planned file.
    if (params.overwrite != OverwriteReplace && params.overwrite != OverwriteAsk) return QString();
    // Placeholders of the picture's contents, a kept format and page counts need the header.
    const bool readHeaders = params.format == -1 || params.allPages || params.multipage ||
                             !templateNeedsOnlyFileFacts(params.fileNameTemplate);
    const QString root = commonInputRoot();
    const auto native = [](const QString& path) { return QDir::toNativeSeparators(path); };
    const QString hint =
        tr("Nothing was converted; a file name template or an output folder that tells them apart avoids this.");
    QHash<QString, int> counters;
    QHash<QString, QString> seen;  // output -> the input written there
    int counter = 0;
    for (const QString& input : qAsConst(params.files)) {
        ImageInfo info;
        // A file whose header cannot be read writes nothing.
        if (readHeaders && !loadImageInfo(input, &info, kInfoFull)) continue;
        int format = params.format;
        if (format == -1)
            format = info.valid && formatCanWrite(info.info.formatIndex) ? int(info.info.formatIndex)
                                                                         : knownFormatIndex(KnownPng);
        const PagePlan plan = pagePlan(info.valid ? qMax(1, int(info.info.imageCount)) : 1, format);
        ImageInfo predicted(info);
        if (info.valid)
            for (const ActionInstance& action : qAsConst(params.actions))
                action.prototype->predictSize(&predicted.info, action.params);
        const int results = plan.intoOneFile ? 1 : plan.pages;
        for (int page = 0; page < results; ++page) {
            ++counter;
            const ComposedName c = composeOutputName(input, counter, nullptr, &info, &predicted,
                                                     info.valid ? info.info.metadata : nullptr, format, root,
                                                     plan.namePage(page), counters, false);
            if (!c.refusedLink.isEmpty()) continue;
            // Every file the writer may make for this result, not its main name alone.
            for (const QString& file : writtenFiles(format, nullptr, c.path)) {
                if (isAnotherInput(input, file))
                    return tr("The result of %1 would be written over %2, which is also an input of this batch.")
                               .arg(native(input), native(file)) +
                           QLatin1Char(' ') + hint;
                const QString key = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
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

QStringList ConvertThread::originalsAwaitingDelivery() const {
    std::lock_guard<std::mutex> guard(heldMutex);
    return heldOriginals;
}

void ConvertThread::removeConvertedOriginal(int index, const QString& path, int pagesSaved, int pageCount) {
    // Pages not asked for, or not converted, exist only in the original.
    if (pagesSaved < pageCount) {
        emit info(index, path, tr("kept: %1 of %2 pages not converted").arg(pageCount - pagesSaved).arg(pageCount));
        return;
    }
    removeOriginal(index, path);
}

void ConvertThread::removeOriginal(int index, const QString& path) {
    if (params.holdOriginalsForDelivery) {
        std::lock_guard<std::mutex> guard(heldMutex);
        heldOriginals << path;
        return;
    }
    // A failure keeps the file; the log says so.
    if (params.useRecycleBin) trashOriginal(index, path);
    else if (!QFile::remove(path))
        emit info(index, path, tr("The original could not be deleted."));
}

bool ConvertThread::trashOriginal(int index, const QString& path) {
    QString reason;
    if (moveFileToTrash(path, &reason)) return true;
    emit info(index, path, tr("The original could not be moved to the trash (%1); it was kept.").arg(reason));
    return false;
}

std::function<bool()> ConvertThread::originalAsideStep(int index, const QString& input, const QString& outputPath) {
    if (outputPath.isEmpty() || !isSameFile(input, outputPath)) return {};
    // Deleting without the trash was asked for: the result simply replaces it.
    // Otherwise, originals deleted or not, the one replaced goes to the trash.
    if (params.deleteOriginal && !params.useRecycleBin) return [] { return true; };
    return [this, index, input] { return trashOriginal(index, input); };
}


namespace {
// A document the library draws through its renderer (PDF, PostScript, EPS):
// a readable format of the table that lists the input's extension draws its
// pages. Those readers take no file by its content alone.
bool isRenderedDocument(const QString& path) {
    const QByteArray extension = QFileInfo(path).suffix().toLower().toUtf8();
    if (extension.isEmpty()) return false;
    for (int i = 0; i < formatCount(); ++i) {
        const FormatEntry* entry = formatEntryAt(i);
        if (entry && formatCanRead(i) && formatIsRenderedDocument(i) &&
            formatExtensionMatches(extension.constData(), entry->extensions))
            return true;
    }
    return false;
}

// The profile stays when the batch and the write settings both keep it.
bool keepsProfile(const ConvertParams& p) { return p.keepIcc && p.formatOptions.write.keepICC; }

// The keep flags of a load that the profile switch allows for this input.
// CMYK stays CMYK only together with its profile; without it the load brings
// it to sRGB. A rendered page is drawn in RGB: asked for CMYK, the renderer
// would turn the document's RGB colours into press colours.
uint32_t cmykKept(const QString& input, bool keepProfile) {
    return keepProfile && !isRenderedDocument(input) ? ~0u : ~uint32_t(kLoadKeepCmyk);
}
}  // namespace

bool turnOfAction(const ActionInstance& action, const BitmapRecord* bm, int* turnKind) {
    const char* name = action.prototype ? action.prototype->name() : nullptr;
    if (!name || !bm || !bm->pixels || bm->width <= 0 || bm->height <= 0) return false;
    const ActionParams& params = action.params;
    if (!action.prototype->paramProblem(params).isEmpty()) return false;
    if (!std::strcmp(name, "Mirror")) {
        *turnKind = paramInt(params, kMirrorMethod) == 0 ? kTurnMirrorTopBottom : kTurnMirrorLeftRight;
        return true;
    }
    if (std::strcmp(name, "Rotate") != 0 || paramBool(params, kRotateByexif) || paramBool(params, kRotateCrop) ||
        paramBool(params, kRotateSmooth))
        return false;
    const int orient = paramInt(params, kRotateOrient);
    if ((orient == 1 && bm->width > bm->height) || (orient == 2 && bm->height > bm->width)) return false;
    const double angle = paramDouble(params, kRotateAngle);
    if (!std::isfinite(angle) || std::fmod(angle, 90.0) != 0) return false;
    switch (int32_t(std::fmod(angle, 360.0))) {
    case 90:
    case -270: *turnKind = kTurnClockwise; return true;
    case 180:
    case -180: *turnKind = kTurnHalf; return true;
    case 270:
    case -90: *turnKind = kTurnCounterClockwise; return true;
    default: return false;
    }
}

uint32_t actionsKeep(const QList<ActionInstance>& actions) {
    uint32_t kept = kLoadKeepDeep | kLoadKeepCmyk;
    for (const ActionInstance& action : actions) {
        const uint32_t keeps = action.prototype ? actionKeeps(*action.prototype, action.params) : 0u;
        if (!(keeps & ActionKeepsDeep)) kept &= ~uint32_t(kLoadKeepDeep);
        if (!(keeps & ActionKeepsCmyk)) kept &= ~uint32_t(kLoadKeepCmyk);
    }
    return kept;
}

void ConvertThread::fillPageLoadRequest(const QString& input, int page, LoadRequest* request) const {
    const ReadOptions& readOptions = params.formatOptions.read;
    readOptions.toLoadRequest(input, request, -1, false, false);
    // A batch's inputs are never reached through a link: a name swapped for
    // one after the file was chosen cannot pull in a picture from elsewhere.
    request->params.flags |= kLoadComments | kLoadInfoTexts | kLoadMetadata | kLoadNoFollow;
    request->autoRotate = readOptions.useEXIFRotation;
    request->resetOrientation = readOptions.useEXIFRotation;
    request->params.page = page;
    request->params.iccFlags |= 0x1;
}

SaveRequest ConvertThread::pageSaveRequest(const BitmapRecord& bm, const ImageInfo& info, int outFormat) const {
    SaveRequest save;
    fillSaveRequest(params.formatOptions, &save, outFormat, imageKindOf(bm), info.estimatedJpegQuality());
    if (keepsProfile(params)) save.params.flags |= kSaveKeepIcc;
    else
        save.params.flags &= ~uint32_t(kSaveKeepIcc);
    // The write settings' keep switches narrow what "keep metadata" keeps.
    const WriteOptions& write = params.formatOptions.write;
    save.params.keepExif = params.keepMetadata && write.keepEXIF ? 1 : 0;
    save.params.keepIptc = params.keepMetadata && write.keepIPTC ? 1 : 0;
    save.params.keepXmp = params.keepMetadata && write.keepXMP ? 1 : 0;
    return save;
}

void ConvertThread::prepareSingleSave(BitmapRecord* bm, int outFormat, const QString& outputPath) const {
    setFirstOutputFolder(outputPath);
    if (bm->bytesPerPixel == 4 && bm->pixelType != kPixCmyk && !formatAcceptsFourChannel(outFormat)) {
        static const uint8_t white[3] = {255, 255, 255};
        alphaFlatten(bm, nullptr, white);
    }
}

PageOutcome ConvertThread::convertPage(const PageJob& job) {
    const ConvertParams& p = params;
    // What the library says from here to the page's reports goes with them.
    LibraryMessageCollector libraryMessages;
    PageOutcome out;
    out.input = job.input;
    out.outputPath = job.outputPath;
    LoadRequest request;
    fillPageLoadRequest(job.input, job.page, &request);
    const QSize upright = job.page == 0 ? planShrinkingLoad(job.input, p.actions, &request) : QSize();
    // Depth and CMYK stay when the writer holds them and every action keeps them.
    if (job.format >= 0)
        request.params.flags |= keepingLoadFlags(job.format) & actionsKeep(p.actions) & cmykKept(job.input, keepsProfile(p));
    Bitmap bitmap;
    ImageInfo info;
    errno = 0;
    const ImageResult loadResult = bitmap.loadAsRequested(job.input, request, &info);
    const bool shrunk =
        upright.isValid() && !bitmap.isNull() && QSize(bitmap.width(), bitmap.height()) != upright;
    const bool resizedOnLoad = shrunk && (info.info.transformFlags & kTransformResizedWhileReading);
    // A truncated file's rows are still saved; the page counts as failed.
    const bool incomplete = loadResult != kImageOk && loadKeptRows(loadResult, bitmap.record());
    if (loadResult != kImageOk && !incomplete) {
        const int systemError = errno;
        out.code = convertResultOf(loadResult);
        PageReport reason;
        // A later page's failure names the page; the first page's count is unknown here.
        reason.page = job.page > 0 ? job.page + 1 : 0;
        // A refused link is said in words; "too many levels of links" would mislead.
        if (loadResult == kImageCannotOpen && systemError != ELOOP) reason.systemError = systemError;
        emit loaded(job.reportIndex, job.input, withLibraryText(reason), out.code);
        return out;
    }
    out.loaded = true;
    out.pageCount = qMax(1, int(info.info.imageCount));
    int outFormat = job.format;
    if (outFormat == -1)
        outFormat = info.valid && formatCanWrite(info.info.formatIndex) ? int(info.info.formatIndex)
                                                                       : knownFormatIndex(KnownPng);
    out.format = outFormat;
    const PagePlan plan = pagePlan(out.pageCount, outFormat);
    out.intoOneFile = job.writer && plan.intoOneFile;
    out.kind = PageOutcome::Stopped;

    // Reported even when a stop came meanwhile: every page the summary counts as extracted has its line.
    PageReport report;
    report.read = true;
    report.page = out.pageCount > 1 ? job.page + 1 : 0;
    // The log reports the picture, not the size it was decoded at.
    report.width = shrunk ? upright.width() : bitmap.width();
    report.height = shrunk ? upright.height() : bitmap.height();
    report.bitsPerPixel = bitmap.bitsPerComponent() * bitmap.components();
    emit loaded(job.reportIndex, job.input, withLibraryText(report), incomplete ? convertResultOf(loadResult) : ConvertOk);
    if (incomplete && !p.saveIncompleteReads) {
        out.kind = PageOutcome::Failed;
        out.code = convertResultOf(loadResult);
        return out;
    }
    if (info.info.bits > 8 && bitmap.bitsPerComponent() <= 8)
        emit this->info(job.reportIndex, job.input,
                        tr("WARNING: Image will be converted to 24-bit RGB (8bits per channel)"));
    if (plan.splitForWriter && job.page == 0)
        emit this->info(job.reportIndex, job.input,
                        tr("%1 holds one page: each page is written to a file of its own.")
                            .arg(QString::fromLatin1(formatShortName(outFormat)).toUpper()));
    if (stopRequested) return out;

    OutputName name;
    name.path = job.outputPath;
    const bool addsPage = job.writer && *job.writer;
    if (job.name && !addsPage) {
        name = job.name(bitmap, info, outFormat, out.intoOneFile ? -1 : plan.namePage(job.page));
        if (name.cancelled) stopRequested = true;
        out.outputPath = name.path;
    }
    if (stopRequested) return out;

    ApplyContext context;
    context.counter = job.counter;
    context.outputName = pathParts(out.outputPath).fileName();
    // A turn or mirror at the end of a chain of single files waits for the
    // save, which may hand the writer its rows as they are made.
    const ActionInstance* lastTurn = nullptr;
    int turnKind = 0;
    const bool ownFile = !out.intoOneFile && !(job.writer && *job.writer) && p.multiResOutputs.isEmpty();
    for (const ActionInstance& action : p.actions) {
        if (stopRequested) break;
        debugPrintf("==> %s \n", action.prototype->name());
        // Only the first action asked for the smaller decode.
        const bool first = &action == &p.actions.first();
        context.sourceWidth = shrunk && first ? upright.width() : 0;
        context.sourceHeight = shrunk && first ? upright.height() : 0;
        context.resizedOnLoad = resizedOnLoad && first;
        if (ownFile && &action == &p.actions.last() && turnOfAction(action, bitmap.record(), &turnKind)) {
            lastTurn = &action;
            break;
        }
        if (!runChainAction(job, action, &bitmap, &context, &out)) return out;
    }

    if (p.overwrite == OverwriteReplace && job.facts->isReadOnly() && !out.outputPath.isEmpty() &&
        isSameFile(out.outputPath, job.input)) {
        out.kind = PageOutcome::Skipped;
        out.code = ConvertReadOnlyTarget;
        emit saved(job.reportIndex, out.outputPath, withLibraryText(), ConvertReadOnlyTarget);
        return out;
    }
    if (stopRequested) return out;
    savePage(job, &bitmap, info, outFormat, name, &out, lastTurn);
    if (incomplete && out.kind == PageOutcome::Saved) {
        out.kind = PageOutcome::Failed;
        out.code = convertResultOf(loadResult);
    }
    return out;
}

bool ConvertThread::runChainAction(const PageJob& job, const ActionInstance& action, Bitmap* bitmap,
                                   ApplyContext* context, PageOutcome* out) {
    QString reason;
    if (applyAction(*action.prototype, job.input, bitmap, action.params, context, &reason)) return true;
    // Saving the page without the action would pass a wrong result off as done.
    out->kind = PageOutcome::Failed;
    out->code = ConvertActionFailed;
    emit this->info(job.reportIndex, job.input, reason);
    emit saved(job.reportIndex, job.input, withLibraryText(), ConvertActionFailed);
    return false;
}

void ConvertThread::savePage(const PageJob& job, Bitmap* bitmap, const ImageInfo& info, int outFormat,
                             const OutputName& name, PageOutcome* out, const ActionInstance* lastTurn) {
    const ConvertParams& p = params;
    BitmapRecord* bm = bitmap->record();
    auto settle = [out](ConvertResultCode code) {
        out->code = code;
        out->kind = code == ConvertOk               ? PageOutcome::Saved
                    : code == ConvertSkippedExisting ? PageOutcome::Skipped
                                                     : PageOutcome::Failed;
    };
    SaveRequest save = pageSaveRequest(*bm, info, outFormat);
    // The picture's comment is metadata too: without "keep metadata" no writer stores it.
    if (!p.keepMetadata && bm->comment) {
        std::free(bm->comment);
        bm->comment = nullptr;
    }
    // A profile asked to be kept and not written is said, never lost silently.
    const QString profileLoss = writerProfileLoss(bm, save.params, save.profile);
    auto sayProfileLoss = [&]() {
        if (out->code == ConvertOk && !profileLoss.isEmpty()) emit this->info(job.reportIndex, job.input, profileLoss);
    };
    if (job.writer && *job.writer) {
        out->wrote = true;
        settle(convertResultOf(addMultiPage(*job.writer, bm, save.params, save.profile)));
        sayProfileLoss();
        return;
    }
    if (name.error) {
        if (!name.refusedLink.isEmpty())
            emit this->info(job.reportIndex, job.input,
                      tr("A link stands where the folder %1 would be made; nothing was written there.")
                          .arg(QDir::toNativeSeparators(name.refusedLink)));
        settle(name.error);
        emit saved(job.reportIndex, job.input, withLibraryText(), name.error);
        return;
    }
    if (out->outputPath.isEmpty()) {
        out->kind = PageOutcome::Skipped;
        out->code = ConvertSkippedExisting;
        emit saved(job.reportIndex, job.input, skippedFor(name), ConvertSkippedExisting);
        return;
    }
    out->replaced = name.replacesExisting ? 1 : 0;
    sweepOutputFolder(out->outputPath);
    if (out->intoOneFile) {
        *job.writer = openMultiPageWriter(out->outputPath, out->pageCount, save.params);
        if (!*job.writer) {
            settle(ConvertCreateError);
            emit saved(job.reportIndex, out->outputPath, withLibraryText(), ConvertCreateError);
            return;
        }
        out->wrote = true;
        settle(convertResultOf(addMultiPage(*job.writer, bm, save.params, save.profile)));
        sayProfileLoss();
        return;
    }

    prepareSingleSave(bm, outFormat, out->outputPath);
    // The files this picture makes, now that the chain has made it what it is.
    const OutputFilesOf filesOf = [outFormat, bm](const QString& path) { return writtenFiles(outFormat, bm, path); };
    ClashResolver settleFallback;
    if (job.planned) {
        // Another item may have written this name since it was planned.
        if (p.overwrite != OverwriteReplace && !p.deleteOriginal)
            out->outputPath = uniqueSuffixedPath(pathParts(out->outputPath), QString(), filesOf);
    } else {
        // The chain may have changed the picture's kind, and with it the files
        // a writer makes beside the name: one that is in the way now meets
        // the policy, as any existing file does.
        const QStringList files = filesOf(out->outputPath);
        if (files != name.files && !name.replacesExisting && !firstTakenFile(files, PlannedNames()).isEmpty()) {
            const PathParts parts = pathParts(out->outputPath);
            const OutputName settled = settleClash(job.input, out->outputPath, parts.folder, parts.baseName,
                                                   parts.extension, PlannedNames(), filesOf);
            if (settled.cancelled) {
                // As a cancel at naming: the page is not reached.
                stopRequested = true;
                out->kind = PageOutcome::Stopped;
                return;
            }
            if (settled.path.isEmpty()) {
                out->kind = settled.error ? PageOutcome::Failed : PageOutcome::Skipped;
                out->code = settled.error ? settled.error : ConvertSkippedExisting;
                emit saved(job.reportIndex, job.input,
                           settled.error ? withLibraryText() : skippedFor(settled), out->code);
                return;
            }
            out->outputPath = settled.path;
        }
        settleFallback = [this, out, &job](const QString& path) {
            const PathParts parts = pathParts(path);
            const OutputName settled =
                settleClash(job.input, path, parts.folder, parts.baseName, parts.extension, PlannedNames());
            if (settled.cancelled) stopRequested = true;
            if (settled.replacesExisting) ++out->replaced;
            return settled.path;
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
    const ConvertResultCode result = saveConvertedImage(
        job.input, out->outputPath, bm, save, p.keepSmaller, out->isCopied, p.multiResOutputs, settleFallback,
        &systemError, originalAsideStep(job.reportIndex, job.input, out->outputPath), &savedFiles);
    turnedRowsClose(turnedRows);
    settle(result);
    if (result == ConvertOk) {
        out->files = qMax(1, int(savedFiles.files.size()));
        out->replaced = qMax(out->replaced, savedFiles.replaced);
        // Colours the writer could not take are never lost without a word.
        const QString reduction = writerReduction(outFormat, bm);
        if (!reduction.isEmpty()) emit this->info(job.reportIndex, job.input, reduction);
        sayProfileLoss();
    }
    if (result == ConvertPixelTypeRefused) {
        QString refusal = writerRefusal(outFormat, bm);
        if (refusal.isEmpty()) refusal = writerSizeRefusal(outFormat, bm);
        emit this->info(job.reportIndex, job.input, refusal);
    }
    bitmapFree(&turned);
    PageReport report;
    report.systemError = systemError;
    if (result == ConvertOk) {
        const QStringList written = savedFiles.files.isEmpty() ? QStringList{out->outputPath} : savedFiles.files;
        for (const QString& file : written) {
            noteResult(file, job.input);
            if (p.keepOriginalDate) job.facts->apply(file, MyFileAttribute::ApplyAllTimes);
        }
        report.sized = true;
        report.inputBytes = info.info.fileSize;
        report.copied = out->isCopied;
        // A result of several files names them all, and their size is the sum;
        // the name asked for may be none of them.
        if (savedFiles.files.size() > 1 || (savedFiles.files.size() == 1 && savedFiles.files.first() != out->outputPath)) {
            report.files = savedFiles.files;
            for (const QString& file : qAsConst(savedFiles.files)) report.outputBytes += QFileInfo(file).size();
            emit saved(job.reportIndex, savedFiles.files.first(), withLibraryText(report), result);
            return;
        }
        report.outputBytes = QFileInfo(out->outputPath).size();
    }
    emit saved(job.reportIndex, out->outputPath, withLibraryText(report), result);
}

void ConvertThread::reportStoppedPage(int index, const PageOutcome& outcome) {
    // A page with a "loaded" line and no result would otherwise go unexplained.
    if (outcome.loaded)
        emit info(index, outcome.input, tr("Stopped before this page was saved; it is counted as not reached."));
}

void ConvertThread::sweepOutputFolder(const QString& outputPath) {
    const QString folder = pathParts(outputPath).folder;
    {
        std::lock_guard<std::mutex> lock(sweepMutex);
        if (folder.isEmpty() || sweptFolders.contains(folder)) return;
        sweptFolders.insert(folder);
    }
    removeStaleTemporaries(folder, runStart);
}

void ConvertThread::run() {
    const int n = params.files.size();
    int count = 0;
    const QString root = commonInputRoot();
    QElapsedTimer clock;
    clock.start();
    // A name made of file facts is known before loading: an existing one is
    // skipped without reading the file. Not for a writer whose files depend
    // on the picture's kind: only the picture tells which would be in the way.
    const bool earlySkip = params.format != -1 && !params.deleteOriginal && params.overwrite == OverwriteSkip &&
                           templateNeedsOnlyFileFacts(params.fileNameTemplate) &&
                           writtenFiles(params.format, nullptr, QStringLiteral("/o.x")).size() == 1;
    QString outputPath;
    // Notes where the run is, for a summary taken before it ends.
    const auto notePosition = [this](int index, const PagePlan& plan, int done) {
        std::lock_guard<std::mutex> lock(tallyMutex);
        position.running = true;
        position.index = index;
        position.expected = plan.intoOneFile ? 1 : plan.pages;
        position.done = done;
    };

    int index = 0;
    for (; index < n && !stopRequested; ++index) {
        const QString input = params.files.at(index);
        // Keeps what the pages of a multi-page output leave unreported for
        // the report of the document's close.
        LibraryMessageCollector inputMessages;
        const MyFileAttribute facts(input);
        MultiPageOutput* writer = nullptr;
        PagePlan plan;  // one page until the header or the first page tells more
        bool planKnown = false;
        if (earlySkip && (params.allPages || params.multipage)) {
            // The skip check tests the names the pages will be written to.
            ImageInfo header;
            if (loadImageInfo(input, &header, kInfoFull) && header.valid) {
                plan = pagePlan(qMax(1, int(header.info.imageCount)), params.format);
                planKnown = true;
            }
        }
        bool isCopied = false, anySaved = false, saveFailed = false, interrupted = false;
        int resultsDone = 0;  // results of this input counted so far
        int pageCount = 0;    // of the input, once a page was read
        int pagesSaved = 0;   // pages that reached an output of their own or the document
        bool documentReplaces = false;
        PageOutcome::Kind documentEnd = PageOutcome::Saved;  // of a one-file output that could not be completed
        ConvertResultCode documentCode = ConvertOk;
        notePosition(index, plan, 0);

        for (int page = 0; page < plan.pages; ++page) {
            if (stopRequested) {
                interrupted = true;
                break;
            }
            // A result put in place is counted before the process may end.
            ResultCommitScope commitScope;
            if (earlySkip && !writer) {
                debugPrintf("### Check SKIP \n");
                const QHash<QString, int> countersBefore = folderCounters;
                ImageInfo noInfo, noPrediction;
                const OutputName name = outputFileName(input, count + 1, nullptr, &noInfo, &noPrediction, nullptr,
                                                       params.format, root, plan.namePage(page), PlannedNames());
                if (name.path.isEmpty() && name.error == ConvertOk) {
                    ++count;
                    countResult(PageOutcome::Skipped, false);
                    ++resultsDone;
                    saveFailed = true;
                    emit saved(index, input, skippedFor(name), ConvertSkippedExisting);
                    if (plan.filePerPage) continue;
                    break;
                }
                folderCounters = countersBefore;
            }

            PageJob job;
            job.input = input;
            job.reportIndex = index;
            job.page = page;
            job.format = params.format;
            job.counter = params.startIndex + count;
            job.facts = &facts;
            job.outputPath = outputPath;
            job.writer = &writer;
            job.name = [&](const Bitmap& bitmap, const ImageInfo& info, int outFormat, int namePage) {
                ImageInfo predicted(info);
                for (const ActionInstance& action : qAsConst(params.actions)) {
                    if (stopRequested) break;
                    action.prototype->predictSize(&predicted.info, action.params);
                }
                ++count;
                MetadataBlock* metadata = metadataCopyChain(bitmap.metadata());
                const OutputName name = outputFileName(input, count, bitmap.record(), &info, &predicted, metadata,
                                                       outFormat, root, namePage, PlannedNames());
                metadataFreeChain(&metadata);
                return name;
            };
            const PageOutcome outcome = convertPage(job);
            countLoaded(outcome);
            outputPath = outcome.outputPath;
            if (outcome.loaded && !planKnown) {
                plan = pagePlan(outcome.pageCount, outcome.format);
                planKnown = true;
                notePosition(index, plan, resultsDone);
            }
            if (outcome.loaded) pageCount = outcome.pageCount;
            if (outcome.kind == PageOutcome::Stopped) {
                if (!writer) reportStoppedPage(index, outcome);
                interrupted = true;
                break;
            }
            if (plan.intoOneFile) {
                // One output for all pages: it is complete only with every one of them.
                if (outcome.kind != PageOutcome::Saved || !writer) {
                    documentEnd = outcome.kind;
                    documentCode = writer && outcome.wrote ? outcome.code : ConvertDocumentIncomplete;
                    break;
                }
                if (page == 0) documentReplaces = outcome.replaced > 0;
                anySaved = true;
                ++pagesSaved;
                continue;
            }
            countResult(outcome.kind, outcome.replaced, outcome.files);
            ++resultsDone;
            isCopied = isCopied || outcome.isCopied;
            anySaved = anySaved || outcome.wrote;
            if (outcome.kind == PageOutcome::Saved) ++pagesSaved;
            // A page that failed to load or was skipped leaves the original needed.
            saveFailed = saveFailed || outcome.kind != PageOutcome::Saved;
        }

        ResultCommitScope documentScope;
        if (plan.intoOneFile && resultsDone == 0) {
            if (writer && (interrupted || documentEnd != PageOutcome::Saved)) {
                // Nothing half-made is left: a stopped run or a missing page drops the document.
                discardMultiPageWriter(writer);
                writer = nullptr;
                if (interrupted)
                    emit info(index, input,
                              tr("Stopped before every page was in: %1 was not written; it is counted as not reached.")
                                  .arg(QDir::toNativeSeparators(outputPath)));
                else
                    emit saved(index, outputPath, withLibraryText(), documentCode);
            }
            if (writer) {
                const ImageResult closed = closeMultiPageWriter(writer, originalAsideStep(index, input, outputPath));
                writer = nullptr;
                const ConvertResultCode result = convertResultOf(closed);
                PageReport report;
                if (result == ConvertOk) {
                    noteResult(outputPath, input);
                    if (params.keepOriginalDate) facts.apply(outputPath, MyFileAttribute::ApplyAccessWrite);
                    report.sized = true;
                    report.inputBytes = QFileInfo(input).size();
                    report.outputBytes = QFileInfo(outputPath).size();
                }
                emit saved(index, outputPath, withLibraryText(report), result);
                countResult(result == ConvertOk ? PageOutcome::Saved : PageOutcome::Failed, documentReplaces);
                ++resultsDone;
                saveFailed = result != ConvertOk;
                if (saveFailed) pagesSaved = 0;
            } else if (!interrupted) {
                countResult(documentEnd, false);
                ++resultsDone;
                saveFailed = true;
            }
        }
        // What a stop left undone: this input's remaining results.
        if (interrupted) {
            std::lock_guard<std::mutex> lock(tallyMutex);
            counts.notReached += qMax(0, (plan.intoOneFile ? 1 : plan.pages) - resultsDone);
            position.done = position.expected;
        }

        if (params.deleteOriginal && anySaved && !saveFailed && !interrupted && !isCopied && !outputPath.isEmpty() &&
            !isSameFile(input, outputPath))
            removeConvertedOriginal(index, input, pagesSaved, pageCount);

        // Counted with this input done, as the window's "%1 of %2 files" counts.
        const int done = index + 1;
        const qint64 elapsed = clock.elapsed();
        emit progress(done * 100 / n, n - done, int(elapsed * (n - done) / done));
    }
    std::lock_guard<std::mutex> lock(tallyMutex);
    counts.notReached += n - index;
    counts.stopped = stopRequested;
    position.running = false;
}
