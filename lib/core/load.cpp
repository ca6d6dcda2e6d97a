// imageLoad and imageGetInfo: the read context, reader detection and the
// finish step that hands metadata, comments and texts to their owners.
#include "lib/core/load.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/core/metadata.h"
#include "lib/core/messages.h"
#include "lib/core/readpipe.h"

namespace {

// The lower-cased extension of a path's file name, empty when there is none.
std::string pathExtension(const char* path) {
    if (!path) return std::string();
    const char* dot = std::strrchr(path, '.');
    if (!dot) return std::string();
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    if ((slash && slash > dot) || (backslash && backslash > dot)) return std::string();
    std::string ext(dot + 1);
    if (ext.size() > 127) ext.resize(127);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

ImageResult readTiffThroughRegistry(FileStream* stream, ReadContext* ctx) {
    const FormatEntry* e = formatEntryAt(formatIndexByName("tiff"));
    return (e && e->read) ? e->read(stream, ctx) : ImageResult(kImageNotRecognised);
}

void freeGathered(ReadContext* ctx) {
    tagListFree(ctx->tagList);
    tagListFree(ctx->makerNoteList);
    ctx->tagList = ctx->makerNoteList = nullptr;
    std::free(ctx->makerName1);
    std::free(ctx->makerName2);
    ctx->makerName1 = ctx->makerName2 = nullptr;
    metadataFreeChain(&ctx->metadata);
}

void freeTexts(ReadContext* ctx) {
    std::free(ctx->comment);
    ctx->comment = nullptr;
    for (int i = 0; i < ctx->infoCount; ++i) std::free(ctx->infoTexts[i]);
    ctx->infoCount = 0;
}

ReadContext* newContext(const char* path, ImageInfoRecord* info) {
    ReadContext* ctx = static_cast<ReadContext*>(std::calloc(1, sizeof(ReadContext)));
    if (!ctx) return nullptr;
    ctx->beginImage = readerBeginImage;
    ctx->putLines = readerPutLines;
    ctx->endImage = readerEndImage;
    ctx->headerInit = readerHeaderInit;
    ctx->pluginDirectory = libraryPluginDirectory;
    ctx->tempFileName = tempFileName;
    ctx->readTiff = readTiffThroughRegistry;
    ctx->sourceInit = streamSourceInit;
    ctx->streamOpen = streamOpen;
    ctx->streamClose = streamClose;
    ctx->getPage = readerGetPage;
    ctx->addMetadata = readerAddMetadata;
    ctx->path = path;
    ctx->info = info;
    ctx->imageCount = 1;
    return ctx;
}

void freeContext(ReadContext* ctx) {
    if (!ctx) return;
    readerReleaseRows(ctx);
    freeGathered(ctx);
    freeTexts(ctx);
    std::free(ctx->convertedProfile);
    std::free(ctx);
}

// Trust-extension test: false when the file's extension is not one the
// registry (or the given entry) lists.
bool extensionTrusted(const char* path, int index) {
    const std::string ext = pathExtension(path);
    if (ext.empty()) return false;
    if (index >= 0) {
        const FormatEntry* e = formatEntryAt(index);
        return e && formatExtensionMatches(ext.c_str(), e->extensions);
    }
    for (int i = 0; i < formatCount(); ++i) {
        const FormatEntry* e = formatEntryAt(i);
        if (e && formatExtensionMatches(ext.c_str(), e->extensions)) return true;
    }
    return false;
}

}  // namespace

bool readerNamedForEntry(const ReadContext* ctx) {
    const FormatEntry* e = formatEntryAt(ctx->formatIndex);
    const std::string ext = pathExtension(ctx->path);
    return e && !ext.empty() && formatExtensionMatches(ext.c_str(), e->extensions);
}

namespace {

bool passesOn(ImageResult r) { return r == kImageNotRecognised || r == kImageTryNext; }

// The next reader starts clean: nothing of the last one survives, not even
// what it described (the record owns nothing yet).
void discardAttempt(ReadContext* ctx) {
    freeGathered(ctx);
    freeTexts(ctx);
    readerReleaseRows(ctx);
    if (ctx->bitmap) {
        bitmapFree(ctx->bitmap);
        std::memset(ctx->bitmap, 0, sizeof *ctx->bitmap);
    }
    if (ctx->info) std::memset(ctx->info, 0, sizeof *ctx->info);
}

ImageResult tryEntry(FileStream* stream, ReadContext* ctx, int index) {
    const FormatEntry* e = formatEntryAt(index);
    if (!e) return kImageNotRecognised;
    // The plug-in number is read after the lazy load, which changes it under the registry lock.
    if ((e->flags & kFormatLazyPlugin) && !formatEnsureLoaded(index)) return kImageNotRecognised;
    ctx->pluginNumber = e->pluginNumber;
    if (!e->read) return kImageNotRecognised;
    bool reopen = false;
    // A stream that must not follow links keeps its descriptor: opening the
    // name again could reach another file.
    if ((e->flags & kFormatOpensPath) && stream->file && !(ctx->params.flags & kLoadNoFollow)) {
        std::fclose(stream->file);
        stream->file = nullptr;
        reopen = true;
    } else {
        streamSeek(stream, 0, SEEK_SET);
    }
    ctx->imageCount = 1;
    ctx->sourceBytes = stream->size > 0 ? stream->size : 0;
    ctx->formatIndex = index;
    ctx->begun = 0;
    // Each reader speaks for itself: the reason an earlier one left for
    // passing the file on is no reason for this one's failure, and stays
    // only while this one passes it on in silence.
    char earlier[sizeof ctx->message];
    std::memcpy(earlier, ctx->message, sizeof earlier);
    const int32_t earlierCause = ctx->failure;
    ctx->message[0] = 0;
    ctx->failure = kFailNone;
    ImageResult r = e->read(stream, ctx);
    // Out of memory has one cause, whoever ran out.
    if (r == kImageNoMemory) ctx->failure = kFailNoMemory;
    if (r == kImageReadError && !ctx->begun) r = kImageNotRecognised;
    // A reader that reports success without describing an image took nothing.
    if (r == kImageOk && !ctx->begun) r = kImageNotRecognised;
    if (passesOn(r) && !ctx->message[0] && ctx->failure == kFailNone) {
        std::memcpy(ctx->message, earlier, sizeof earlier);
        ctx->failure = earlierCause;
    }
    if (r == kImageOk && ctx->cancelled) r = kImageCancelled;
    if (reopen) stream->file = std::fopen(stream->path, "rb");
    if (r != kImageOk && r != kImageStopInfo) {
        freeGathered(ctx);
        if (passesOn(r)) discardAttempt(ctx);
    }
    return r;
}

void noteEntry(ReadContext* ctx, int index, ImageResult r) {
    if (!ctx->info) return;
    ctx->info->formatIndex = int16_t(index);
    if (r != kImageOk) {
        infoTextCopy(ctx->info->message, sizeof ctx->info->message, ctx->message);
        ctx->info->failure = ctx->failure;
    }
}

// A refusal by a reader that knows its files only by their name stands only
// when no reader of a signature takes the file (a PNG named .g3 is no cut fax).
bool weakRefusal(const FormatEntry* e, ImageResult r) {
    return !(e->flags & kFormatProbe) && !passesOn(r) && r != kImageOk && r != kImageStopInfo && r != kImageCancelled;
}

ImageResult selectEntry(FileStream* stream, ReadContext* ctx, int index) {
    if (index >= formatCount()) return kImageNotRecognised;
    const ImageResult r = tryEntry(stream, ctx, index);
    noteEntry(ctx, index, r);
    return r;
}

// Tries the entries that list the extension in table order. *weak receives
// the first name-only entry that refused the file, which is then passed over
// like one that did not recognise it (unless the caller trusts the extension).
ImageResult selectByExtension(FileStream* stream, ReadContext* ctx, bool trust, int* weak) {
    const std::string ext = pathExtension(ctx->path);
    if (ext.empty()) return kImageNotRecognised;
    for (int i = 0; i < formatCount(); ++i) {
        const FormatEntry* e = formatEntryAt(i);
        if (!e || !(e->flags & kFormatReadable) || !formatExtensionMatches(ext.c_str(), e->extensions)) continue;
        const ImageResult r = tryEntry(stream, ctx, i);
        if (passesOn(r)) {
            if (r == kImageTryNext) noteEntry(ctx, i, r);
            continue;
        }
        if (!trust && weakRefusal(e, r)) {
            if (*weak < 0) *weak = i;
            discardAttempt(ctx);
            ctx->message[0] = 0;
            ctx->failure = kFailNone;
            continue;
        }
        noteEntry(ctx, i, r);
        return r;
    }
    return kImageNotRecognised;
}

// Detection by format index, else extension, else content in table order.
ImageResult detectEntry(FileStream* stream, ReadContext* ctx, int index, bool needReadableFlag) {
    if (index >= 0) return selectEntry(stream, ctx, index);
    const bool trust = (ctx->params.flags & kLoadTrustExtension) != 0;
    int weak = -1;
    ImageResult r = selectByExtension(stream, ctx, trust, &weak);
    if (r != kImageNotRecognised || index != -1 || trust) return r;
    // Rows without a signature come last, so they take no other format's files.
    for (const uint32_t probe : {uint32_t(kFormatProbe), uint32_t(kFormatProbeLast)}) {
        for (int i = 0; i < formatCount(); ++i) {
            const FormatEntry* e = formatEntryAt(i);
            if (!e || !(e->flags & probe) || !e->read) continue;
            if (needReadableFlag && !(e->flags & kFormatReadable)) continue;
            r = selectEntry(stream, ctx, i);
            if (passesOn(r)) continue;
            // Behind a refusal by the name's reader, only a reader that takes
            // the file (reads it, or begins its picture) speaks for it.
            if (weak < 0 || r == kImageOk || r == kImageStopInfo || r == kImageCancelled || ctx->begun) return r;
            discardAttempt(ctx);
            ctx->message[0] = 0;
            ctx->failure = kFailNone;
        }
    }
    // No reader takes the file by its content: the reader of its name says
    // why it cannot read it, as it did before the others were asked.
    if (weak >= 0) {
        discardAttempt(ctx);
        return selectEntry(stream, ctx, weak);
    }
    return kImageNotRecognised;
}

// When no reader took the file, the record names none (not the last one probed).
ImageResult detect(FileStream* stream, ReadContext* ctx, int index, bool needReadableFlag) {
    const ImageResult r = detectEntry(stream, ctx, index, needReadableFlag);
    if (passesOn(r) && ctx->info) ctx->info->formatIndex = -1;
    return r;
}

FileStream* openForReading(const char* path, uint32_t flags) {
    char* longPath = pathWithLongPrefix(path);
    const char* kind = nullptr;
    FileStream* stream = streamOpenInput(longPath ? longPath : path, kStreamReadBinary, flags & kLoadNoFollow, &kind);
    int e = errno;
    if (!stream && kind) {
        // Said as for every other file the program reads, not as "invalid argument".
        libraryMessage("it is %s, not a regular file", kind);
        e = 0;
    } else if (!stream && e == 0) {
        // Streams refuse empty files (a regular file opened, errno left 0);
        // the caller's "cannot open" then needs the why.
        libraryMessage("empty file");
    }
    std::free(longPath);
    if (!stream && e == ELOOP && (flags & kLoadNoFollow)) libraryMessage("link not followed");
    errno = e;
    return stream;
}

// A reader that opened the input again by its name must have read the file
// the stream holds: a name turned into a link meanwhile fails the load.
ImageResult checkStillNamed(const FileStream* stream, uint32_t flags, ImageResult r) {
    if (!(flags & kLoadNoFollow) || r == kImageCannotOpen || streamStillNamed(stream)) return r;
    libraryMessage("the file was replaced while it was read; link not followed");
    errno = 0;
    return kImageCannotOpen;
}

void moveTexts(ReadContext* ctx, ImageInfoRecord* info) {
    for (int i = 0; i < ctx->infoCount; ++i) info->info[i] = ctx->infoTexts[i];
    info->infoCount = ctx->infoCount;
    ctx->infoCount = 0;
}

// A structured tag list becomes an Exif block at the head of the chain.
void exifFromTagList(ReadContext* ctx, MetadataBlock** head) {
    MetadataBlock* exif = tagListToExif(ctx->tagList);
    if (exif) {
        exif->next = *head;
        *head = exif;
    }
}

}  // namespace

char* pathWithLongPrefix(const char* path) {
    if (!path) return nullptr;
    const size_t n = std::strlen(path);
    // Only Windows-style paths take the prefix; POSIX paths stay as they are.
    const bool windows = std::strchr(path, '\\') != nullptr || (n >= 2 && path[1] == ':');
    std::string out;
    if (n >= 255 && windows) {
        if (path[0] == '\\' && path[1] == '\\')
            out = std::string("\\\\?\\UNC\\") + (path + 2);
        else
            out = std::string("\\\\?\\") + path;
    } else {
        out = path;
    }
    return strdup(out.c_str());
}

void loadParamsInit(LoadParams* p) {
    std::memset(p, 0, sizeof *p);
    p->formatIndex = -1;
    p->rowAlignment = 4;
    p->alphaValue = 255;
    p->targetWidth = p->targetHeight = -1;
    p->rawWidth = 768;
    p->rawHeight = 576;
    p->rawBitsPerPixel = 24;
    p->grobBitsPerPixel = 1;
    p->vectorDpi = 72;
    p->rawCameraBalance = 1;
    p->rawAutoBrightness = 1;
    p->rawFloat1 = 0.6f;
    p->rawFloat2 = 0.8f;
    p->rawFloat3 = 1.0f;
    p->rawFloat4 = 1.0f;
    p->exrGamma = p->hdrGamma = 1.0f;
    p->hdrExposure = 1.0f;
    p->jpegDithering = 2;
    p->dpxInRgb = 1;  // DPX's RGB descriptor means red first
}

void infoFree(ImageInfoRecord* info) {
    if (!info) return;
    for (int i = 0; i < info->infoCount && i < kInfoTextMax; ++i) {
        std::free(info->info[i]);
        info->info[i] = nullptr;
    }
    info->infoCount = 0;
    std::free(info->comment);
    info->comment = nullptr;
    metadataFreeChain(&info->metadata);
}

void infoCopy(ImageInfoRecord* dst, const ImageInfoRecord* src) {
    *dst = *src;
    for (int i = 0; i < dst->infoCount && i < kInfoTextMax; ++i) dst->info[i] = src->info[i] ? strdup(src->info[i]) : nullptr;
    dst->comment = src->comment ? strdup(src->comment) : nullptr;
    dst->metadata = metadataCopyChain(src->metadata);
    metadataRemove(&dst->metadata, kMetaMakerNoteTags);
}

ImageResult imageLoad(const char* path, BitmapRecord* bitmap, const LoadParams* params, ImageInfoRecord* info) {
    if (info) {
        std::memset(info, 0, sizeof *info);
        info->formatIndex = -1;
    }
    if (!bitmap || !params) return kImageBadParameter;
    if ((params->flags & kLoadTrustExtension) && !extensionTrusted(path, params->formatIndex))
        return kImageNotRecognised;
    ReadContext* ctx = newContext(path, info);
    if (!ctx) return kImageNoMemory;
    ctx->params = *params;
    ctx->alphaValue = params->alphaValue;
    if (ctx->params.flags & kLoadQuickThumbnail) ctx->params.flags |= kLoadQuick;
    std::memset(bitmap, 0, sizeof *bitmap);
    ctx->bitmap = bitmap;

    FileStream* stream = openForReading(path, params->flags);
    if (!stream) {
        freeContext(ctx);
        return kImageCannotOpen;
    }
    ImageResult r = stream->size < 0 ? ImageResult(kImageReadError) : detect(stream, ctx, params->formatIndex, true);
    r = checkStillNamed(stream, params->flags, r);
    const int64_t fileSize = stream->size;
    // A reader that began the picture and stopped at the end of the file
    // without a word of its own ran out of data. Readers that buffer up to
    // the file's size never see the end flag, only the position.
    const bool atEnd = streamEof(stream) || (stream->file && stream->size >= 0 && ftello(stream->file) >= stream->size);
    if (r == kImageReadError && ctx->begun && !ctx->message[0] && atEnd) {
        const FormatEntry* e = formatEntryAt(ctx->formatIndex);
        readerSetTruncated(ctx, e ? e->description : nullptr);
        if (info) {
            infoTextCopy(info->message, sizeof info->message, ctx->message);
            info->failure = ctx->failure;
        }
    }
    streamClose(stream);

    // Finish.
    const uint32_t flags = ctx->params.flags;
    if (r == kImageOk || ((r == kImageReadError || r == kImageCorrupt) && (flags & kLoadKeepIncomplete))) {
        // A reader that stopped early leaves its rows unfinished: finish them.
        if (ctx->rows.rowBuffer) readerEndImage(ctx, 0, 0, nullptr);
    }
    if (info) {
        metadataFreeChain(&info->metadata);
        if (r == kImageOk || r == kImageReadError || r == kImageCorrupt) {
            info->pageRequested = params->page;
            info->imageCount = ctx->imageCount;
            info->fileSize = fileSize;
            info->readerValues = ctx->readerValues;
            moveTexts(ctx, info);
            info->transformFlags = ctx->transformFlags;
            info->readerValue4 = ctx->readerValue4;
        }
    }
    if (ctx->tagList) {
        if (r != kImageOk || (!info && !(flags & kLoadMetadata))) {
            tagListFree(ctx->makerNoteList);
            ctx->makerNoteList = nullptr;
        } else {
            exifFromTagList(ctx, &ctx->metadata);
            if (ctx->makerNoteList) {
                MetadataBlock* node = metadataNewNode(kMetaMakerNoteTags, nullptr, 0);
                if (node) {
                    node->tagList = ctx->makerNoteList;
                    node->name1 = ctx->makerName1;
                    node->name2 = ctx->makerName2;
                    ctx->makerNoteList = nullptr;
                    ctx->makerName1 = ctx->makerName2 = nullptr;
                    node->next = ctx->metadata;
                    ctx->metadata = node;
                }
            }
        }
        tagListFree(ctx->tagList);
        ctx->tagList = nullptr;
    }
    bitmap->comment = ctx->comment;
    ctx->comment = nullptr;
    bitmap->metadata = ctx->metadata;
    ctx->metadata = nullptr;
    if (info && (flags & kLoadMetadataToInfo)) info->metadata = metadataCopyChain(bitmap->metadata);
    if (info && (flags & kLoadMetadata)) {
        MetadataBlock* icc = metadataFindIcc(bitmap->metadata);
        if (icc && icc->data) {
            MetadataBlock* target = metadataFindOrAdd(&info->metadata, kMetaIcc, 1);
            if (target) {
                std::free(target->data);
                target->data = nullptr;
                target->size = 0;
                if (ctx->convertedProfile) {
                    // The record keeps the file's profile; the bitmap now carries the output one.
                    target->data = icc->data;
                    target->size = icc->size;
                    icc->data = ctx->convertedProfile;
                    icc->size = ctx->convertedProfileSize;
                    ctx->convertedProfile = nullptr;
                } else if ((target->data = static_cast<uint8_t*>(std::malloc(size_t(icc->size))))) {
                    std::memcpy(target->data, icc->data, size_t(icc->size));
                    target->size = icc->size;
                }
            }
        }
    }
    if (bitmap->pixels) bitmapFitProfileAfterLoad(bitmap);
    // Kept rows come back with the reader's code, so a caller can still
    // tell an incomplete file from a whole one.
    if ((r == kImageReadError || r == kImageCorrupt) && (flags & kLoadKeepIncomplete) && bitmap->pixels) {
        if (flags & kLoadVerbose)
            std::fputs(r == kImageCorrupt ? " *** WARNING: Corrupt File ... ***\n"
                                          : " *** WARNING: File Not complete ... ***\n",
                       stderr);
    } else if (r != kImageOk) {
        bitmapFree(bitmap);
        std::memset(bitmap, 0, sizeof *bitmap);
    }
    // The reader's own words on why the file failed, for whoever listens;
    // a reader that gave none is named with what its code means.
    if (r != kImageOk && ctx->message[0]) {
        libraryMessage("%s", ctx->message);
    } else if ((r == kImageReadError || r == kImageCorrupt) && ctx->begun && formatEntryAt(ctx->formatIndex)) {
        const FormatEntry* e = formatEntryAt(ctx->formatIndex);
        libraryMessage("%s : %s", e->description ? e->description : e->shortName,
                       r == kImageReadError ? "the file ends before the picture is complete, or cannot be read"
                                            : "the picture's data is damaged");
    }
    freeContext(ctx);
    return r;
}

ImageResult imageGetInfo(const char* path, int formatIndex, uint32_t flags, ImageInfoRecord* info) {
    if (!info) return kImageBadParameter;
    std::memset(info, 0, sizeof *info);
    info->formatIndex = -1;
    if ((flags & kLoadTrustExtension) && !extensionTrusted(path, formatIndex)) return kImageNotRecognised;
    ReadContext* ctx = newContext(path, info);
    if (!ctx) return kImageNoMemory;
    ctx->getPage = nullptr;
    ctx->infoOnly = 1;
    LoadParams& p = ctx->params;
    p.flags = flags | kLoadQuickThumbnail | 0x800000u | kLoadScanChunks;
    p.formatIndex = int16_t(formatIndex);
    p.rawBitsPerPixel = 24;
    p.grobBitsPerPixel = 1;
    p.rawAutoBrightness = 1;
    p.rawFloat1 = 0.6f;
    p.rawFloat2 = 0.8f;
    p.rawFloat3 = 1.0f;
    p.rawFloat4 = 1.0f;
    p.readerSwitch = (flags & 0x40) ? 1 : 0;
    p.embeddedPreview = (flags & 0x20000000) ? 1 : 0;
    p.useLibraryRaw = (flags & 0x40000000) ? 1 : 0;
    BitmapRecord scratch;
    std::memset(&scratch, 0, sizeof scratch);
    ctx->bitmap = &scratch;

    FileStream* stream = openForReading(path, flags);
    if (!stream) {
        freeContext(ctx);
        return kImageCannotOpen;
    }
    ImageResult r = stream->size < 0 ? ImageResult(kImageReadError) : detect(stream, ctx, formatIndex, false);
    r = checkStillNamed(stream, flags, r);
    info->fileSize = stream->size;
    streamClose(stream);

    info->imageCount = ctx->imageCount;
    moveTexts(ctx, info);
    info->transformFlags = ctx->transformFlags;
    info->comment = ctx->comment;
    ctx->comment = nullptr;
    info->metadata = ctx->metadata;
    ctx->metadata = nullptr;
    info->pageRequested = 0;
    info->readerValues = ctx->readerValues;
    info->readerValue4 = ctx->readerValue4;
    if (ctx->tagList) exifFromTagList(ctx, &info->metadata);
    bitmapFree(&scratch);
    freeContext(ctx);
    return r == kImageStopInfo ? ImageResult(kImageOk) : r;
}
