/*
 * Drives ".usr" picture plug-ins through their exported C functions and links them to the read and
 * write pipelines. Registration opens a library just long enough to ask its label, extensions and
 * capabilities; reading or writing a picture opens it anew and closes it at the end. A read runs
 * init, get info, begin image, one call per row, colour map, end image and exit, and a write
 * follows a similar course with the colour map before the rows. The plug-in's exit must come
 * before the library is closed, because the function lives in that library. Announced sizes are
 * checked before memory is reserved for a row.
 */
#include "lib/core/plugin_qem.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/core/metadata.h"
#include "lib/core/plugin_files.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"

// Host and plug-in share this struct by byte offset, so its layout must not shift. The label fills
// 296 - 36 = 260 bytes, and context takes the 8 bytes from 296 to 304, so the check holds only
// with 64-bit pointers.
static_assert(offsetof(QemInfoEx, label) == 36 && offsetof(QemInfoEx, context) == 296 &&
                  offsetof(QemInfoEx, addInfo) == 304 && offsetof(QemInfoEx, yDpi) == 324 &&
                  sizeof(QemInfoEx) == 328,
              "picture plug-in info layout");

using namespace pluginhost;

namespace {

constexpr int kQemLabelBytes = 64;
constexpr int kQemExtensionBytes = 4096;
// Three planes of 256 one-byte entries: 3 * 256 = 768.
constexpr int kQemColormapBytes = 768;

typedef int (*QemGetPluginInfoFn)(int version, char* label, int labelSize, char* extensions, int extensionSize,
                                  int* capabilities);
typedef void* (*QemLoadInitFn)(const char* path);
typedef void* (*QemLoadInitExFn)(const char* path, const QemInitParams* params);
typedef int (*QemLoadGetInfoFn)(void* handle, int* colorType, int* width, int* height, int* dpi, int* bits,
                                int* bytesPerLine, int* hasColormap, char* label, int labelSize);
typedef int (*QemLoadGetInfoExFn)(void* handle, int page, QemInfoEx* info);
typedef int (*QemLoadGetLineFn)(void* handle, int row, uint8_t* buffer);
typedef void (*QemLoadGetColormapFn)(void* handle, uint8_t* colormap);
typedef void (*QemExitFn)(void* handle);
typedef int (*QemSaveIsSupportedFn)(int width, int height, int bits, int palette);
typedef void* (*QemSaveInitFn)(const char* path, int width, int height, int bits, int dpi, int* colorType,
                               char* label, int labelSize);
typedef void (*QemSavePutColormapFn)(void* handle, const uint8_t* colormap);
typedef int (*QemSavePutLineFn)(void* handle, int row, const uint8_t* buffer);

// Calls qemGetPluginInfo; false when the plug-in refuses.
bool qemInfo(void* module, char* label, int labelSize, char* extensions, int extensionSize, int* capabilities) {
    auto getInfo = symbol<QemGetPluginInfoFn>(module, "qemGetPluginInfo");
    if (!getInfo) return false;
    // Clearing first means that a plug-in which writes nothing leaves empty texts, not stack
    // contents.
    memset(label, 0, size_t(labelSize));
    memset(extensions, 0, size_t(extensionSize));
    *capabilities = 0;
    if (!getInfo(2, label, labelSize, extensions, extensionSize, capabilities)) return false;
    // A plug-in may fill the whole buffer without a terminator, and callers go on to use both as C
    // strings.
    label[labelSize - 1] = '\0';
    extensions[extensionSize - 1] = '\0';
    return true;
}

// Callback handed to the plug-in in QemInfoEx; the plug-in passes back the context it found there.
// Name and value are cut at 256 and 4096 bytes, so a missing terminator cannot lead the read
// further.
void qemAddInfo(ReadContext* ctx, const char* name, const char* value) {
    if (!ctx || !name || !value) return;
    const std::string n = boundedText(name, 256), v = boundedText(value, 4096);
    readerAddInfo(ctx, n.c_str(), v.c_str(), int32_t(v.size()));
}

struct QemLoadApi {
    QemLoadInitFn init;
    QemLoadInitExFn initEx;
    QemLoadGetInfoFn getInfo;
    QemLoadGetInfoExFn getInfoEx;
    QemLoadGetLineFn getLine;
    QemLoadGetColormapFn getColormap;
    QemExitFn exit;
};

bool resolveLoad(void* m, QemLoadApi* api) {
    api->init = symbol<QemLoadInitFn>(m, "qemLoadPictureInit");
    api->initEx = symbol<QemLoadInitExFn>(m, "qemLoadPictureInitEx");
    api->getInfo = symbol<QemLoadGetInfoFn>(m, "qemLoadPictureGetInfo");
    api->getInfoEx = symbol<QemLoadGetInfoExFn>(m, "qemLoadPictureGetInfoEx");
    api->getLine = symbol<QemLoadGetLineFn>(m, "qemLoadPictureGetLine");
    api->getColormap = symbol<QemLoadGetColormapFn>(m, "qemLoadPictureGetColormap");
    api->exit = symbol<QemExitFn>(m, "qemLoadPictureExit");
    // The Ex functions are optional. Plain init is required even though initEx is preferred when
    // present, while for the picture's data either getInfo or getInfoEx will do.
    return api->init && api->getLine && api->getColormap && api->exit && (api->getInfo || api->getInfoEx);
}

struct QemPicture {
    int colorType, width, height, dpi, yDpi, bits, bytesPerLine, hasColormap;
    char label[260];
};

// What the plug-in announced, judged as a file's header would be: 0, or
// the refusal, said.
ImageResult refusePicture(const QemPicture& p, ReadContext* ctx) {
    // Sizes are judged first because the row length check below computes with the width.
    if (p.width <= 0 || p.height <= 0)
        return pluginReadFail(ctx, kImageBadParameter, kFailBadHeader, "Bad picture's size !");
    // The limit itself, 1 << 20 = 1048576, is still accepted.
    if (p.width > kPluginMaxSide || p.height > kPluginMaxSide)
        return readerRefuseSides(ctx, nullptr, p.width, p.height);
    if (p.bits != 1 && p.bits != 4 && p.bits != 8 && p.bits != 24 && p.bits != 32)
        return pluginReadFail(ctx, kImageBadParameter, kFailUnsupported, "Bad number of bits !");
    // The least row length is the pixel bits rounded up to whole bytes: 10 pixels of 24 bits need
    // 30, 5 pixels of 1 bit need 1. Up to 4096 bytes of padding are allowed, so the first case
    // takes 30 to 4126. This bounds both the row buffer and the copy in qemReadWith.
    const int64_t least = (int64_t(p.width) * p.bits + 7) / 8;
    if (p.bytesPerLine < least || p.bytesPerLine > least + 4096)
        return pluginReadFail(ctx, kImageBadParameter, kFailBadHeader, "Bad row length !");
    return kImageOk;
}

// Reads one picture from an open handle. The handle stays the caller's: qemRead calls exit on it
// whatever is returned here.
ImageResult qemReadWith(const QemLoadApi& api, void* handle, ReadContext* ctx) {
    QemPicture p = {};
    if (api.getInfoEx) {
        QemInfoEx info;
        memset(&info, 0, sizeof info);
        // Tells the plug-in the struct version the host knows. The plug-in may answer with a lower
        // one, in which case yDpi is not trusted and counts as 0; a higher one is refused.
        info.version = 5;
        info.context = ctx;
        info.addInfo = qemAddInfo;
        if (!api.getInfoEx(handle, ctx->params.page, &info) || info.version > 5) return kImageNotRecognised;
        // A count of 0 or less leaves the context's count as it was.
        if (info.imageCount > 0) ctx->imageCount = info.imageCount;
        // The values follow the field order of QemPicture, so reordering that struct would mix
        // them up without a compile error, as they are all ints.
        p = {info.colorType, info.width, info.height, info.dpi, info.version >= 5 ? info.yDpi : 0,
             info.bitsPerPixel, info.bytesPerLine, info.hasColormap, {}};
        memcpy(p.label, info.label, sizeof p.label);
    } else if (!api.getInfo(handle, &p.colorType, &p.width, &p.height, &p.dpi, &p.bits, &p.bytesPerLine,
                            &p.hasColormap, p.label, 256)) {
        return kImageNotRecognised;
    }
    // Covers both ways of asking, since neither is sure to have ended the label.
    p.label[sizeof p.label - 1] = '\0';
    const ImageResult refused = refusePicture(p, ctx);
    if (refused != kImageOk) return refused;
    ImageHeaderRecord h;
    // The plug-in's row order, row length and resolution are set after this call, so that they are
    // what readerBeginImage gets to see.
    readerHeaderPixels(&h, p.label, p.width, p.height, p.bits);
    h.layoutFlags = p.colorType == 1 ? uint32_t(kRowReversed) : 0u;
    h.bytesPerPlane = p.bytesPerLine;
    h.xDpi = p.dpi;
    // Without a vertical resolution of its own the picture takes the horizontal one.
    h.yDpi = p.yDpi ? p.yDpi : p.dpi;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    // The plug-in fills our own buffer of the length it announced, never the pipeline's directly.
    std::vector<uint8_t> row(size_t(p.bytesPerLine) + 16);
    for (int y = 0; y < p.height && r == kImageOk; ++y) {
        // The row is fetched completely before anything is copied, so a failed call leaves the
        // pipeline's row buffer untouched.
        if (!api.getLine(handle, y, row.data())) {
            r = kImageReadError;
            break;
        }
        memcpy(h.rowBuffer, row.data(), size_t(p.bytesPerLine));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // Reached after a failed row too, so an image that was begun is also ended, and r still
    // carries the row's failure. A colour map announced for 24 or 32 bits is ignored.
    if (p.hasColormap && p.bits <= 8) {
        // Entries the plug-in does not fill stay 0.
        uint8_t map[kQemColormapBytes] = {};
        api.getColormap(handle, map);
        readerEndImage(ctx, kPalFormPlanes | 0x100, 8, map);
    } else {
        readerEndImage(ctx, 0, 0, nullptr);
    }
    return r;
}

}  // namespace

ImageResult qemRead(FileStream* stream, ReadContext* ctx) {
    char source[kLibraryPathBytes];
    void* module = openReaderPlugin(stream, ctx, source, sizeof source);
    if (!module) return kImageNotRecognised;
    QemLoadApi api;
    // This result stands when a needed function is missing or init gives no handle.
    ImageResult r = kImageNotRecognised;
    if (resolveLoad(module, &api)) {
        void* handle;
        if (api.initEx) {
            // The thumbnail size stays 0 by 0 unless a quick thumbnail was asked for.
            QemInitParams params = {1, 0, 0};
            if (ctx->params.flags & kLoadQuickThumbnail) {
                params.thumbnailWidth = ctx->params.targetWidth;
                params.thumbnailHeight = ctx->params.targetHeight;
            }
            handle = api.initEx(source, &params);
        } else {
            handle = api.init(source);
        }
        if (handle) {
            r = qemReadWith(api, handle, ctx);
            // Must run before dynlibClose, which may unmap the plug-in's code.
            api.exit(handle);
        }
    }
    dynlibClose(module);
    return r;
}

ImageResult qemWrite(StreamSource* source, WriteContext* ctx) {
    char path[kLibraryPathBytes], target[kLibraryPathBytes];
    if (!ctx || !source || !source->path || !pluginFilePath(ctx->pluginNumber, path, sizeof path))
        return kImageNotRecognised;
    void* module = dynlibOpen(path);
    if (!module) return kImageNotRecognised;
    auto isSupported = symbol<QemSaveIsSupportedFn>(module, "qemSavePictureIsSupported");
    auto init = symbol<QemSaveInitFn>(module, "qemSavePictureInit");
    auto putColormap = symbol<QemSavePutColormapFn>(module, "qemSavePicturePutColormap");
    auto putLine = symbol<QemSavePutLineFn>(module, "qemSavePicturePutLine");
    auto exitFn = symbol<QemExitFn>(module, "qemSavePictureExit");
    // putColormap is not in this test because a plug-in may do without it. From here on, each
    // early return has to close the module, and after init also release the handle.
    if (!isSupported || !init || !putLine || !exitFn || !stringWideToAnsi(source->path, target, sizeof target)) {
        dynlibClose(module);
        return kImageNotRecognised;
    }
    // For example, 8 bits times 3 components gives 24. A palette picture is told from a grey one
    // of equal depth by the separate palette argument.
    const int bits = ctx->bitsPerComponent * ctx->components;
    const int palette = ctx->pixelType == kPixPalette ? 1 : 0;
    if (!isSupported(ctx->width, ctx->height, bits, palette)) {
        dynlibClose(module);
        return kImageBadPixelType;
    }
    int colorType = 0;
    char label[kQemLabelBytes] = {};
    // init also fills colorType and the label, which is why the header record is set up after it.
    // One resolution is passed, the horizontal one.
    void* handle = init(target, ctx->width, ctx->height, bits, ctx->xDpi, &colorType, label, sizeof label);
    if (!handle) {
        dynlibClose(module);
        return kImageNotRecognised;
    }
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    h.layoutFlags = colorType == 1 ? uint32_t(kRowReversed) : 0u;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.paletteForm = palette ? int16_t(kPalFormPlanes | 0x100) : 0;
    h.paletteBits = 8;
    snprintf(h.formatName, sizeof h.formatName, "%s", boundedText(label, sizeof label).c_str());
    // When this fails the handle and module are released without writerEndWrite, which is kept for
    // a write that has begun.
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        exitFn(handle);
        dynlibClose(module);
        return r;
    }
    // The palette is taken from the header after writerBeginWrite and goes to the plug-in ahead of
    // the first row.
    if (palette && putColormap && h.palette) putColormap(handle, h.palette);
    for (int y = 0; y < ctx->height && r == kImageOk; ++y) {
        // The pipeline puts the row into h.rowBuffer, from which putLine takes it. Either one
        // failing ends the loop, and the cleanup below still runs.
        r = writerGetLines(ctx, y, 1);
        if (r == kImageOk && !putLine(handle, y, h.rowBuffer)) r = kImageReadError;
    }
    writerEndWrite(ctx);
    exitFn(handle);
    dynlibClose(module);
    return r;
}

// The caller's array needs room for at least four entries. The list is the same for all picture
// plug-ins and does not ask the file.
void qemFixedWriteCapabilities(WriteCapability* caps) {
    if (!caps) return;
    const int16_t types[] = {kPixAny4, kPixAny3, kPixGrey, kPixPalette};
    for (size_t i = 0; i < 4; ++i) caps[i].pixelType = types[i];
}

void qemWriteCapabilities(int index, WriteCapability* caps) {
    char path[kLibraryPathBytes], folder[kLibraryPathBytes], name[kFileNameBytes];
    {
        // The lock covers just the lookup and the copy of the file name; the library is opened
        // without it, so other registry users need not wait.
        std::lock_guard<std::mutex> lock(formatRegistryMutex());
        const FormatEntry* e = formatEntryAt(index);
        if (!caps || !e || !(e->flags & kFormatPluginQem)) return;
        if (!unloadedFileName(e->pluginNumber, name, sizeof name)) return;
    }
    if (!folderPath(folder, sizeof folder) || !joinFolder(folder, name, path, sizeof path)) return;
    void* module = dynlibOpen(path);
    if (!module) return;
    auto isSupported = symbol<QemSaveIsSupportedFn>(module, "qemSavePictureIsSupported");
    char label[128], extensions[2048];
    int capabilities = 0;
    // The info call serves as a test that the plug-in answers; its texts and capabilities are not
    // used further.
    if (isSupported && qemInfo(module, label, sizeof label, extensions, sizeof extensions, &capabilities)) {
        struct Ask {
            int bits;
            int16_t type;
        };
        const Ask asks[] = {{1, kPixBilevel}, {8, kPixGrey}, {8, kPixPalette}, {24, kPixAny3}, {32, kPixAny4}};
        // n advances only for supported types, so they fill the array from the front without gaps.
        // Up to five slots may be written, and if the plug-in cannot be asked the array is left as
        // it came.
        int n = 0;
        for (const Ask& a : asks)
            if (isSupported(320, 320, a.bits, 0) == 1) caps[n++].pixelType = a.type;
    }
    dynlibClose(module);
}

namespace pluginhost {

void registerQem(const char* folder, const char* name) {
    char path[kLibraryPathBytes];
    if (!joinFolder(folder, name, path, sizeof path)) return;
    void* module = dynlibOpen(path);
    if (!module) return;
    char label[kQemLabelBytes];
    std::vector<char> extensions(kQemExtensionBytes);
    int capabilities = 0;
    const bool ok = qemInfo(module, label, sizeof label, extensions.data(), kQemExtensionBytes, &capabilities);
    // The texts already lie in our own buffers, so the library can go at once. qemRead and
    // qemWrite open it again by the entry's file number.
    dynlibClose(module);
    if (!ok) return;
    FormatEntry e = {};
    e.flags = kFormatOwnedTexts | kFormatPluginQem | kFormatAlias;
    // Even this fixed name is allocated, because kFormatOwnedTexts makes the entry own its texts
    // and registerOwnedEntry frees them on failure.
    e.shortName = stringDuplicate("user");
    e.description = stringDuplicate(label);
    e.extensions = commaList(extensions.data());
    // Bit 0 stands for reading and bit 1 for writing, so a value of 3 sets both functions.
    if (capabilities & 1) e.read = qemRead;
    if (capabilities & 2) e.write = qemWrite;
    e.writeCapabilities = qemFixedWriteCapabilities;
    // Searches the plug-in's own text, since in e.extensions commaList has turned each ";" into
    // "," and the pattern would not be found.
    if (strstr(extensions.data(), ";*")) {
        // A wildcard pattern: the format takes part in content detection.
        e.flags &= ~uint32_t(kFormatAlias);
        e.flags |= kFormatProbe;
    }
    registerOwnedEntry(&e, name);
}

// Completes an entry registered from the caller's list, adding the functions and flags its
// capabilities allow. Runs with the registry lock held, so it must not call anything that takes
// it.
int ensureQemLoaded(FormatEntry* e, const char* path) {
    void* module = dynlibOpen(path);
    if (!module) return 0;
    char label[128], extensions[2048];
    int capabilities = 0;
    if (qemInfo(module, label, sizeof label, extensions, sizeof extensions, &capabilities)) {
        if (capabilities & 1) {
            e->read = qemRead;
            e->flags |= kFormatReadable;
        }
        if (capabilities & 2) {
            e->write = qemWrite;
            e->writeCapabilities = qemFixedWriteCapabilities;
            e->flags |= kFormatWritable;
        }
    }
    dynlibClose(module);
    // Tells that the library could be opened, not that it offers anything: a plug-in that refuses
    // the info call also gives 1, and its entry stays unchanged.
    return 1;
}

}  // namespace pluginhost
