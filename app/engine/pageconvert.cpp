#include "app/engine/pageconvert.h"

#include <QDir>
#include <QFileInfo>
#include <QSize>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/actions/bitmap.h"
#include "app/actions/catalogue.h"
#include "app/core/settings/appsettings.h"
#include "app/core/files/fileattribute.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/imageload.h"
#include "app/core/io/imagesave.h"
#include "app/core/io/orientation.h"
#include "app/core/io/staging.h"
#include "app/core/settings/knownformats.h"
#include "app/core/io/loadrequest.h"
#include "app/core/io/outputguard.h"
#include "app/xmp/xmpdocument.h"
#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/ops/alpha.h"
#include "lib/quarnelix/format_list.h"

namespace {

// The write options' image kind: 1 black and white, 2 grey, 3 colour.
int imageKindOf(const BitmapRecord& bm) {
    if (bm.pixelType == kPixBilevel) return 1;
    if (bm.pixelType == kPixGrey) return 2;
    return 3;
}

// The format of the input's extension among those that can be read smaller
// (JPEG, PNG), -1 for any other.
int shrinkingFormatOf(const QString& input) {
    const QByteArray extension = QFileInfo(input).suffix().toLower().toUtf8();
    if (extension.isEmpty()) return -1;
    for (const KnownFormat known : {KnownJpeg, KnownPng}) {
        const int index = knownFormatIndex(known);
        const FormatEntry* entry = formatEntryAt(index);
        if (entry && formatExtensionMatches(extension.constData(), entry->extensions)) return index;
    }
    return -1;
}

// A chain that starts with a downscale lets a JPEG decode smaller (see
// ProcessBase::shrinkTarget): the load gets the first action's target, and
// the picture's upright size in the file comes back for that action. Where
// the picture needs no turn and no profile conversion after reading, the load
// does the action's whole resize while the rows come (see
// ProcessBase::loadResizeMode), so the whole picture is never held; a PNG of
// plain rows is read that way too. Nothing of it happens for other files or
// chains, and a reader that cannot do it reads the whole picture.
QSize planShrinkingLoad(const QString& input, const QList<ActionInstance>& actions, LoadRequest* request) {
    if (actions.isEmpty()) return QSize();
    const int format = shrinkingFormatOf(input);
    if (format < 0) return QSize();
    ImageInfoRecord record;
    std::memset(&record, 0, sizeof record);
    const QByteArray path = QDir::toNativeSeparators(input).toUtf8();
    const bool read = imageGetInfo(path.constData(), format, kLoadMetadata | kLoadNoFollow, &record) == kImageOk;
    int32_t width = record.width, height = record.height, orientation = 0;
    const bool turned = read && request->autoRotate && exifFindOrientation(record.metadata, &orientation) &&
                        orientation >= 2 && orientation <= 8;
    // Orientations 5 to 8 turn the picture a quarter: the actions see it upright.
    if (turned && orientation >= 5) std::swap(width, height);
    const int32_t dpi = record.xDpi;
    const bool known = read && record.formatIndex == format;
    const bool xyb = read && chainHasXybProfile(record.metadata);
    infoFree(&record);
    int32_t targetWidth = 0, targetHeight = 0;
    if (!known ||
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

// A document the library draws through its renderer (PDF, PostScript, EPS):
// a format of the table with that trait lists the input's extension. Those
// readers take no file by its content alone.
bool isRenderedDocument(const QString& path) {
    const QByteArray extension = QFileInfo(path).suffix().toLower().toUtf8();
    return !extension.isEmpty() && formatBuiltinExtensionHasTraits(extension.constData(), kFormatRenderedDocument);
}

// The reader's own turns, which the load applies to the pixels after reading.
constexpr uint32_t kReaderTurns = kReaderRotateMinus90 | kReaderRotate90 | kReaderRotateMinus90Mirror |
                                  kReaderRotate270 | kReaderFlipVertical | kReaderMirror | kReaderRotate180;

// Whether the load turns the picture upright after reading it (see
// autoRotateBitmap): by the reader's flags, or by the orientation of the
// file's metadata or its XMP sidecar.
bool turnDueAfterRead(const QString& input, const LoadRequest& request, const LoadRowShape& shape) {
    if (!request.autoRotate) return false;
    if (shape.transformFlags & kReaderTurns) return true;
    if (!request.options.useEXIFRotation) return false;
    MetadataBlock* chain = metadataCopyChain(shape.metadata);
    if (request.readSidecar)
        attachXmpSidecar(input, &chain, request.sidecarSwitches, (request.params.flags & kLoadNoFollow) != 0);
    int32_t orientation = 0;
    const bool turn = readImageOrientation(chain, &orientation) && orientation >= 2 && orientation <= 8;
    metadataFreeChain(&chain);
    return turn;
}

// The sink of a read that keeps no rows: it takes them where the load does
// nothing more to the pixels after reading (no XYB profile to undo, no turn),
// and wants none of their pixels, only the read's outcome.
struct RowsLeftOut {
    RowsLeftOut(const QString& path, const LoadRequest& loadRequest,
                std::function<bool(const BitmapRecord&)> saveTakesPicture)
        : input(path), request(loadRequest), saveTakes(std::move(saveTakesPicture)) {}
    const QString input;
    const LoadRequest& request;
    // Whether the save would take the picture's rows as made: else it needs
    // the pixels anyway, and the picture is read whole at once.
    const std::function<bool(const BitmapRecord&)> saveTakes;
    bool taken = false;
    LoadRowSink sink{begin, nullptr, nullptr, this};

    static bool begin(void* user, const LoadRowShape* shape) {
        RowsLeftOut* self = static_cast<RowsLeftOut*>(user);
        BitmapRecord picture{};
        picture.width = shape->width;
        picture.height = shape->height;
        picture.pixelType = shape->pixelType;
        picture.bytesPerPixel = shape->bytesPerPixel;
        picture.bytesPerLine = shape->bytesPerLine;
        picture.bitsPerComponent = 8;
        picture.components = shape->bytesPerPixel;
        picture.colorsUsed = shape->pixelType == kPixGrey ? 256 : 0;
        picture.metadata = const_cast<MetadataBlock*>(shape->metadata);
        self->taken = !chainHasXybProfile(shape->metadata) && !turnDueAfterRead(self->input, self->request, *shape) &&
                      self->saveTakes(picture);
        return self->taken;
    }
};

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

uint32_t actionsKeep(const QList<ActionInstance>& actions) {
    uint32_t kept = kLoadKeepDeep | kLoadKeepCmyk;
    for (const ActionInstance& action : actions) {
        const uint32_t keeps = action.prototype ? actionKeeps(*action.prototype, action.params) : 0u;
        if (!(keeps & ActionKeepsDeep)) kept &= ~uint32_t(kLoadKeepDeep);
        if (!(keeps & ActionKeepsCmyk)) kept &= ~uint32_t(kLoadKeepCmyk);
    }
    return kept;
}

void noteFilesAt(const QStringList& files, PageOutcome* out) {
    for (const QString& file : files)
        if (!out->targetFiles.contains(file)) out->targetFiles.insert(file, identityAt(file));
}

bool turnOfAction(const ActionInstance& action, const BitmapRecord* bm, int* turnKind) {
    if (!action.prototype || !bm || !bm->pixels) return false;
    return actionTurn(*action.prototype, action.params, bm->width, bm->height, turnKind);
}

// The page between its load and its save.
struct PageConverter::LoadedPage {
    Bitmap bitmap;
    ImageInfo info;
    ImageResult loadResult = kImageOk;
    LoadFailure failure;         // why the load failed
    bool incomplete = false;     // a truncated or damaged file's rows, kept
    QSize upright;               // the picture's own size, where the load decoded it smaller
    bool shrunk = false;
    bool resizedOnLoad = false;  // the load did the first action's resize
    int outFormat = -1;
    PagePlan plan;
    uint32_t keepAsked = 0;      // the keep flags the load was given
    // Read without its rows: the request the save reads them again with.
    std::unique_ptr<LoadRequest> rowsRead;
};

PageConverter::PageConverter(const ConvertParams& p, BatchPlan& batchPlan, OriginalFiles& originalFiles,
                             PageEvents& pageEvents, std::atomic<bool>& stop)
    : params(p), plan(batchPlan), originals(originalFiles), events(pageEvents), stopRequested(stop) {}

QString PageConverter::firstOutputFolder() const {
    std::lock_guard<std::mutex> lock(folderMutex);
    return firstOutput;
}

void PageConverter::setFirstOutputFolder(const QString& outputPath) const {
    std::lock_guard<std::mutex> lock(folderMutex);
    if (!firstOutput.isEmpty() || outputPath.isEmpty()) return;
    firstOutput = outputPath.left(outputPath.lastIndexOf(QLatin1Char('/')) + 1);
}

void PageConverter::sweepOutputFolder(const QString& outputPath) {
    const QString folder = pathParts(outputPath).folder;
    {
        std::lock_guard<std::mutex> lock(sweepMutex);
        if (folder.isEmpty() || sweptFolders.contains(folder)) return;
        sweptFolders.insert(folder);
    }
    removeStaleTemporaries(folder, runStart);
}

void PageConverter::fillPageLoadRequest(const QString& input, int page, LoadRequest* request) const {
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

SaveRequest PageConverter::pageSaveRequest(const BitmapRecord& bm, const ImageInfo& info, int outFormat) const {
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

void PageConverter::prepareSingleSave(BitmapRecord* bm, int outFormat, const QString& outputPath) const {
    setFirstOutputFolder(outputPath);
    // A writer that marks a transparent palette entry gets the alpha: the
    // save gives the fully transparent pixels that entry.
    if (bm->bytesPerPixel == 4 && bm->pixelType != kPixCmyk && !formatAcceptsFourChannel(outFormat) &&
        !formatWritesPaletteTransparency(outFormat)) {
        static const uint8_t white[3] = {255, 255, 255};
        alphaFlatten(bm, nullptr, white);
    }
}

PrefetchedLoad::PrefetchedLoad() = default;
PrefetchedLoad::~PrefetchedLoad() = default;

void PageConverter::prefetch(const PageJob& job, PrefetchedLoad* into) {
    LibraryMessageCollector libraryMessages;
    into->page.reset(new LoadedPage);
    PageOutcome out;
    into->read = loadPage(job, into->page.get(), &out);
    into->code = out.code;
    into->libraryLines = libraryMessages.takeLines();
}

PageOutcome PageConverter::convertPage(const PageJob& job) {
    // What the library says from here to the page's reports goes with them.
    LibraryMessageCollector libraryMessages;
    PageOutcome out;
    out.input = job.input;
    out.outputPath = job.outputPath;
    LoadedPage ownPage;
    LoadedPage& page = job.prefetched ? *job.prefetched->page : ownPage;
    bool read = false;
    if (job.prefetched) {
        for (const QString& line : qAsConst(job.prefetched->libraryLines)) libraryMessages.add(line);
        read = job.prefetched->read;
        out.code = job.prefetched->code;
    } else {
        read = loadPage(job, &page, &out);
    }
    if (!read || !takeLoadedPage(job, &page, &out)) return out;
    if (stopped(job)) return out;

    OutputName name;
    name.path = job.outputPath;
    const bool addsPage = job.writer && *job.writer;
    if (job.name && !addsPage) {
        name = job.name(page.bitmap, page.info, page.outFormat, out.intoOneFile ? -1 : page.plan.namePage(job.page));
        if (name.cancelled) stopRequested = true;
        out.outputPath = name.path;
        out.composedPath = name.composed;
    }
    if (stopped(job)) return out;
    // A file put there while the chain runs is not the one the policy was asked about.
    out.targetFiles = job.plannedTargets;
    // Nor is one put there just after a name was found free: nothing may be replaced then.
    if (job.name && !addsPage && !name.replacesExisting && !out.outputPath.isEmpty())
        for (const QString& file : qAsConst(name.files)) out.targetFiles.insert(file, FileIdentity());
    out.target = out.targetFiles.contains(out.outputPath) ? out.targetFiles.value(out.outputPath)
                                                          : identityAt(out.outputPath);
    if (!out.outputPath.isEmpty())
        noteFilesAt(writtenFiles(page.outFormat, page.bitmap.record(), out.outputPath), &out);

    const ActionInstance* lastTurn = nullptr;
    if (!runChain(job, &page, &out, &lastTurn)) return out;

    if (plan.overwrite() == OverwriteReplace && job.facts->isReadOnly() && !out.outputPath.isEmpty() &&
        isSameFile(out.outputPath, job.input)) {
        out.kind = ResultSkipped;
        out.code = ConvertReadOnlyTarget;
        events.pageSaved(job.reportIndex, out.outputPath, withLibraryText(), ConvertReadOnlyTarget);
        return out;
    }
    if (stopped(job)) return out;
    savePage(job, &page.bitmap, page.info, page.outFormat, name, &out, lastTurn, page.rowsRead.get());
    if (page.incomplete && out.kind == ResultSaved) {
        out.kind = ResultFailed;
        out.code = convertResultOf(page.loadResult);
    }
    return out;
}

bool PageConverter::loadPage(const PageJob& job, LoadedPage* page, PageOutcome* out) {
    LoadRequest request(params.formatOptions.read);
    fillPageLoadRequest(job.input, job.page, &request);
    page->upright = job.page == 0 ? planShrinkingLoad(job.input, params.actions, &request) : QSize();
    // Depth and CMYK stay when the writer holds them and every action keeps
    // them. Keeping each input's format, its header names the writer.
    const uint32_t chainKeeps = actionsKeep(params.actions) & cmykKept(job.input, keepsProfile(params));
    int writer = job.format;
    if (writer < 0 && chainKeeps) {
        ImageInfo header;
        if (loadImageInfo(job.input, &header, 0, params.formatOptions.read)) writer = plan.outputFormat(-1, header);
    }
    if (writer >= 0) page->keepAsked = keepingLoadFlags(writer) & chainKeeps;
    request.params.flags |= page->keepAsked;
    Bitmap& bitmap = page->bitmap;
    if (!readWithoutRows(job, request, page))
        page->loadResult = bitmap.loadAsRequested(job.input, request, &page->info, &page->failure);
    page->shrunk = page->upright.isValid() && !bitmap.isNull() &&
                   QSize(bitmap.width(), bitmap.height()) != page->upright;
    page->resizedOnLoad = page->shrunk && (page->info.info.transformFlags & kTransformResizedWhileReading);
    // A truncated file's rows are still saved; the page counts as failed.
    page->incomplete = page->loadResult != kImageOk && loadKeptRows(page->loadResult, bitmap.record());
    if (page->loadResult == kImageOk || page->incomplete) return true;
    const LoadFailure& failure = page->failure;
    out->code = convertResultOf(page->loadResult);
    PageReport reason;
    // A later page's failure names the page; the first page's count is unknown here.
    reason.page = job.page > 0 ? job.page + 1 : 0;
    reason.systemError = unreadSystemError(page->loadResult, failure.systemError);
    events.pageLoaded(job.reportIndex, job.input, withReadFailure(reason, failure.cause, failure.readerText),
                      out->code);
    return false;
}

namespace {
std::atomic<bool> g_readWithoutRows{true};
}  // namespace

void setPagesReadWithoutRows(bool allowed) { g_readWithoutRows = allowed; }

bool PageConverter::readWithoutRows(const PageJob& job, const LoadRequest& request, LoadedPage* page) {
    // The page's own file, written alone; nothing but the writer takes its pixels.
    if (!g_readWithoutRows || !params.actions.isEmpty() || job.page != 0 || job.format < 0 ||
        !params.multiResOutputs.isEmpty() || (job.writer && *job.writer) ||
        !formatHasTraits(job.format, kFormatWritesRowsInOrder))
        return false;
    RowsLeftOut left(job.input, request, [this, &job](const BitmapRecord& picture) {
        return saveTakesRowsAsMade(&picture, pageSaveRequest(picture, ImageInfo(), job.format));
    });
    LoadRequest read(request);
    read.params.rowSink = &left.sink;
    Bitmap& bitmap = page->bitmap;
    // What the library says of this read reaches the page only if the read stands.
    LibraryMessageCollector said;
    page->loadResult = bitmap.loadAsRequested(job.input, read, &page->info, &page->failure);
    // Refused at the start: the picture was read whole, as without the sink.
    if (!left.taken) return true;
    const BitmapRecord* bm = bitmap.record();
    // The picture is named and prepared for its writer as one read whole
    // would be: one page, no alpha to flatten, no file extension of its kind.
    if (page->loadResult == kImageOk && bm && !bm->pixels && page->info.info.imageCount <= 1 &&
        (bm->bytesPerPixel != 4 || bm->pixelType == kPixCmyk) && writerExtension(job.format, bm).isEmpty()) {
        page->rowsRead.reset(new LoadRequest(request));
        return true;
    }
    said.takeLines();
    bitmap.release();
    page->info.reset();
    page->failure = LoadFailure();
    page->loadResult = kImageOk;
    return false;
}

namespace {
// A deep picture (16 bits a channel) that became 8 bits a channel on reading.
bool readAtLowerDepth(const ImageInfo& info, const Bitmap& bitmap) {
    return info.info.bits > 8 && bitmap.bitsPerComponent() <= 8;
}
}  // namespace

bool PageConverter::takeLoadedPage(const PageJob& job, LoadedPage* page, PageOutcome* out) {
    const Bitmap& bitmap = page->bitmap;
    const ImageInfo& info = page->info;
    out->loaded = true;
    out->pageCount = qMax(1, int(info.info.imageCount));
    page->outFormat = plan.outputFormat(job.format, info);
    out->format = page->outFormat;
    page->plan = plan.pagePlan(out->pageCount, page->outFormat);
    out->intoOneFile = job.writer && page->plan.intoOneFile;
    out->kind = ResultStopped;

    // Reported even when a stop came meanwhile: every page the summary counts as extracted has its line.
    PageReport report;
    report.read = true;
    report.page = out->pageCount > 1 ? job.page + 1 : 0;
    report.pagesConverted = page->plan.pages;
    // The log reports the picture, not the size it was decoded at.
    report.width = page->shrunk ? page->upright.width() : bitmap.width();
    report.height = page->shrunk ? page->upright.height() : bitmap.height();
    // The picture's own depth, also where it was read at 8 bits a channel (a note says so).
    const int channelBits = readAtLowerDepth(info, bitmap) ? info.info.bits : bitmap.bitsPerComponent();
    report.bitsPerPixel = channelBits * bitmap.components();
    const ConvertResultCode readCode = page->incomplete ? convertResultOf(page->loadResult) : ConvertOk;
    events.pageLoaded(job.reportIndex, job.input,
                      page->incomplete ? withReadFailure(report, page->failure.cause, page->failure.readerText)
                                       : withLibraryText(report),
                      readCode);
    if (page->incomplete && !params.saveIncompleteReads) {
        out->kind = ResultFailed;
        out->code = readCode;
        return false;
    }
    if (readAtLowerDepth(info, bitmap)) events.pageInfo(job.reportIndex, job.input, depthLossNote(*page));
    // No output copies a document type for other programs to expand.
    const XmpDoctypeOutcome doctype = xmpDropDoctype(&page->bitmap.record()->metadata);
    if (doctype == XmpDoctypeOutcome::Dropped)
        events.pageInfo(job.reportIndex, job.input,
                        tr("The XMP packet's DTD was dropped: its entities are not expanded, and the packet is read "
                           "and written without it."));
    else if (doctype == XmpDoctypeOutcome::PacketDropped)
        events.pageInfo(job.reportIndex, job.input,
                        tr("The XMP packet's DTD was dropped, and the packet could not be read without it: it is "
                           "left out."));
    if (page->plan.splitForWriter && job.page == 0)
        events.pageInfo(job.reportIndex, job.input,
                        tr("%1 holds one page: each page is written to a file of its own.")
                            .arg(QString::fromLatin1(formatShortName(page->outFormat)).toUpper()));
    return true;
}

QString PageConverter::depthLossNote(const LoadedPage& page) const {
    // The first cause that holds: the reader, the writer, an action.
    if (page.keepAsked & kLoadKeepDeep) {
        const char* reader = formatShortName(page.info.info.formatIndex);
        return tr("Read at 8 bits per channel: the %1 reader gives no more")
            .arg(QString::fromLatin1(reader ? reader : "?").toUpper());
    }
    if (!(keepingLoadFlags(page.outFormat) & kLoadKeepDeep))
        return tr("Reduced to 8 bits per channel: %1 takes no more").arg(writerName(page.outFormat));
    for (const ActionInstance& action : params.actions)
        if (action.prototype && !(actionKeeps(*action.prototype, action.params) & ActionKeepsDeep))
            return tr("Reduced to 8 bits per channel for the action \"%1\", which works on 8 bits")
                .arg(QString::fromUtf8(action.prototype->name()));
    return tr("Reduced to 8 bits per channel");
}

bool PageConverter::runChain(const PageJob& job, LoadedPage* page, PageOutcome* out,
                             const ActionInstance** lastTurn) {
    ApplyContext context;
    context.counter = job.counter;
    context.outputName = pathParts(out->outputPath).fileName();
    // A turn or mirror at the end of a chain of single files waits for the
    // save, which may hand the writer its rows as they are made.
    int turnKind = 0;
    const bool ownFile = !out->intoOneFile && !(job.writer && *job.writer) && params.multiResOutputs.isEmpty();
    for (const ActionInstance& action : params.actions) {
        if (stopped(job)) break;
        debugPrintf("==> %s \n", action.prototype->name());
        // Only the first action asked for the smaller decode.
        const bool first = &action == &params.actions.first();
        context.sourceWidth = page->shrunk && first ? page->upright.width() : 0;
        context.sourceHeight = page->shrunk && first ? page->upright.height() : 0;
        context.resizedOnLoad = page->resizedOnLoad && first;
        if (ownFile && &action == &params.actions.last() && turnOfAction(action, page->bitmap.record(), &turnKind)) {
            *lastTurn = &action;
            break;
        }
        if (!runChainAction(job, action, &page->bitmap, &context, out)) return false;
    }
    return true;
}

bool PageConverter::runChainAction(const PageJob& job, const ActionInstance& action, Bitmap* bitmap,
                                   ApplyContext* context, PageOutcome* out) {
    QString reason;
    if (applyAction(*action.prototype, job.input, bitmap, action.params, context, &reason)) return true;
    // Saving the page without the action would pass a wrong result off as done.
    out->kind = ResultFailed;
    out->code = ConvertActionFailed;
    events.pageInfo(job.reportIndex, job.input, reason);
    events.pageSaved(job.reportIndex, job.input, withLibraryText(), ConvertActionFailed);
    return false;
}

void PageConverter::reportStoppedPage(int index, const PageOutcome& outcome) {
    // A page with a "loaded" line and no result would otherwise go unexplained.
    if (outcome.loaded)
        events.pageInfo(index, outcome.input, tr("Stopped before this page was saved; it is counted as not reached."));
}
