/*
 * Reads pictures through Susie plug-ins, which decode a whole file into two memory blocks, a
 * bitmap header and its rows. registerSusie asks a plug-in for its title and extensions and closes
 * it again; ensureSusieLoaded only confirms that it reads images. Entries point at susieRead, a
 * host function, so no module has to stay open between reads. Each read opens the plug-in, lets
 * susieReadWith check the delivered bitmap, and sends the rows on through susieCopyDib before the
 * blocks are freed and the module is closed.
 */
#include "lib/core/plugin_susie.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/core/dib.h"
#include "lib/core/libutil.h"
#include "lib/core/plugin_files.h"
#include "lib/core/readpipe.h"

using namespace pluginhost;

namespace {

constexpr int kSusieTextBytes = 128;
constexpr int kSusieMaxLists = 32;      // pattern lists read from one plug-in
constexpr int kSusieMaxPatterns = 16;   // patterns taken from one list

typedef int (*SusieGetPluginInfoFn)(int index, char* buffer, int size);
typedef int (*SusieIsSupportedFn)(const char* path, void* file);
typedef int (*SusieGetPictureInfoFn)(const char* path, long offset, unsigned flags, SusiePictureInfo* info);
typedef int (*SusieGetPictureFn)(const char* path, long offset, unsigned flags, void** headerBlock, void** rowBlock,
                                 void* progress, long data);

// Text 0 names the plug-in's kind, and only its first four characters are compared, so the rest of
// the buffer need not be terminated.
bool susieIsImageReader(void* module) {
    auto getInfo = symbol<SusieGetPluginInfoFn>(module, "GetPluginInfo");
    char kind[kSusieTextBytes] = {};
    return getInfo && getInfo(0, kind, sizeof kind) && strncmp(kind, "00IN", 4) == 0;
}

// The extensions of Susie's pattern lists ("*.abc;*.def"), comma-joined.
std::string susieExtensions(SusieGetPluginInfoFn getInfo) {
    std::string list;
    // Texts come in pairs from index 2: patterns at even k, their description at k + 1. With 32
    // lists the last k is 64; a plug-in normally ends the loop sooner by answering 0.
    for (int k = 2; k < 2 + 2 * kSusieMaxLists; k += 2) {
        char patterns[kSusieTextBytes] = {};
        if (!getInfo(k, patterns, sizeof patterns)) break;
        std::string text = boundedText(patterns, sizeof patterns);
        stringToLowerWide(&text[0]);
        char description[kSusieTextBytes] = {};
        // The description is fetched but not used.
        getInfo(k + 1, description, sizeof description);
        size_t start = 0;
        // For "*.abc;*.def" the first end is 5, giving "abc", and start becomes 6; the second end
        // is the text's length, 11, giving "def", and start becomes 12, which stops the loop. A
        // piece without "*.", such as the empty one after a closing semicolon, ends this list
        // only.
        for (int n = 0; n < kSusieMaxPatterns && start <= text.size(); ++n) {
            const size_t end = std::min(text.find(';', start), text.size());
            const std::string pattern = text.substr(start, end - start);
            const size_t star = pattern.find("*.");
            if (star == std::string::npos) break;
            const std::string ext = pattern.substr(star + 2);
            if (!ext.empty()) list += (list.empty() ? "" : ",") + ext;
            start = end + 1;
        }
    }
    return list;
}

struct SusieLoadApi {
    SusieIsSupportedFn isSupported;
    SusieGetPictureInfoFn getPictureInfo;
    SusieGetPictureFn getPicture;
};

// Failures up to and including getPicture answer kImageNotRecognised without reporting anything to
// the context. Once the plug-in has delivered blocks, a bad bitmap is reported as an error of the
// picture.
ImageResult susieReadWith(const SusieLoadApi& api, const char* source, ReadContext* ctx) {
    FILE* file = fopen(source, "rb");
    if (!file) return kImageNotRecognised;
    const int supported = api.isSupported(source, file);
    fclose(file);
    // Accepts exactly 1, or any answer whose low 16 bits are all set, such as -1. Other nonzero
    // answers, 0x10001 for example, are refused.
    if (supported != 1 && (supported & 0xFFFF) != 0xFFFF) return kImageNotRecognised;
    SusiePictureInfo info;
    // Fields the plug-in leaves alone stay 0, and a width or height of 0 is later taken as not
    // stated.
    memset(&info, 0, sizeof info);
    if (api.getPictureInfo(source, 0, 0, &info) != 0) return kImageNotRecognised;
    // The picture comes before begin-image, so that every size it claims is
    // checked against what it delivered first.
    void* headerBlock = nullptr;
    void* rowBlock = nullptr;
    // Blocks may have been handed out even though the call failed, so both are freed on this path
    // too.
    if (api.getPicture(source, 0, 0, &headerBlock, &rowBlock, nullptr, 0) != 0) {
        dynlibBlockFree(headerBlock);
        dynlibBlockFree(rowBlock);
        return kImageNotRecognised;
    }
    size_t headerSize = 0, rowSize = 0;
    const uint8_t* head = dynlibBlockLock(headerBlock, &headerSize);
    const uint8_t* rows = dynlibBlockLock(rowBlock, &rowSize);
    DibView dib = {};
    // The faults are tested in a fixed order below: the header must be usable before its sides are
    // compared with the picture info, and missing rows are reported only when the sides agree.
    const DibFault fault = head && rows ? dibInspect(head, headerSize, rows, rowSize, &dib) : kDibBadHeader;
    ImageResult r = kImageOk;
    // The plug-in's picture is judged as a file would be, and said so.
    if (!head || !rows) {
        r = pluginReadFail(ctx, kImageNoMemory, kFailBadData, "no bitmap from the plug-in !");
    } else if (fault == kDibBadHeader) {
        r = pluginReadFail(ctx, kImageNoMemory, kFailBadData, "Bad bitmap header from the plug-in !");
    } else if (fault == kDibTooLarge) {
        r = readerRefuseSides(ctx, nullptr, dib.width, dib.height);
    } else if ((info.width && info.width != dib.width) || (info.height && info.height != dib.height)) {
        r = pluginReadFail(ctx, kImageBadParameter, kFailBadData, "bitmap size differs from the picture's !");
    } else if (fault == kDibShortRows) {
        r = readerCutShort(ctx, nullptr);
    }
    if (r == kImageOk) {
        ImageHeaderRecord h;
        dibHeader(dib, nullptr, &h);
        // The densities come from the picture info and replace whatever dibHeader put there.
        h.xDpi = info.xDensity;
        h.yDpi = info.yDensity;
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            uint8_t palette[768];
            // The image is ended whatever this returns, so a successful begin is matched by an
            // end.
            r = susieCopyDib(headerBlock, rowBlock, &h, palette, ctx);
            // Bitmaps of 1 bit and of more than 8 bits end without a palette. The other depths
            // pass 256 entries, so a 4-bit bitmap goes out with the full 768-byte table as well.
            if (dib.bitCount == 1 || dib.bitCount > 8)
                readerEndImage(ctx, 0, 0, nullptr);
            else
                readerEndImage(ctx, 0x100, 8, palette);
        }
    }
    dynlibBlockFree(headerBlock);
    dynlibBlockFree(rowBlock);
    return r;
}

}  // namespace

// Locks the blocks itself and parses the header again, so it relies on no earlier check by the
// caller. The blocks stay the caller's to free. palette768 must have room for 256 entries of 3
// bytes and is left untouched above 8 bits.
ImageResult susieCopyDib(void* headerBlock, void* rowBlock, ImageHeaderRecord* header, uint8_t* palette768,
                         ReadContext* ctx) {
    size_t headerSize = 0, rowSize = 0;
    const uint8_t* head = dynlibBlockLock(headerBlock, &headerSize);
    const uint8_t* rows = dynlibBlockLock(rowBlock, &rowSize);
    DibView dib;
    if (!head || !rows || !dibView(head, headerSize, rows, rowSize, &dib)) return kImageNoMemory;
    // The rows go out under the caller's header, so a bitmap of another size or depth must be
    // turned away before the first row.
    if (dib.width != header->width || dib.height != header->height || dib.bitCount != header->bitsPerPlane)
        return kImageNoMemory;
    const ImageResult r = dibPutRows(ctx, dib, header);
    if (dib.bitCount <= 8) dibPaletteRgb(dib, palette768);
    return r;
}

// The module must outlive susieReadWith, which calls into it and frees the plug-in's blocks before
// returning. A plug-in lacking one of the three functions is treated as not recognising the
// picture.
ImageResult susieRead(FileStream* stream, ReadContext* ctx) {
    char source[kLibraryPathBytes];
    void* module = openReaderPlugin(stream, ctx, source, sizeof source);
    if (!module) return kImageNotRecognised;
    SusieLoadApi api = {symbol<SusieIsSupportedFn>(module, "IsSupported"),
                        symbol<SusieGetPictureInfoFn>(module, "GetPictureInfo"),
                        symbol<SusieGetPictureFn>(module, "GetPicture")};
    ImageResult r = kImageNotRecognised;
    if (api.isSupported && api.getPictureInfo && api.getPicture) r = susieReadWith(api, source, ctx);
    dynlibClose(module);
    return r;
}

namespace pluginhost {

void registerSusie(const char* folder, const char* name) {
    char path[kLibraryPathBytes];
    if (!joinFolder(folder, name, path, sizeof path)) return;
    void* module = dynlibOpen(path);
    if (!module) return;
    if (!susieIsImageReader(module)) {
        dynlibClose(module);
        return;
    }
    // Needs no null test, because susieIsImageReader has already found and called this function.
    auto getInfo = symbol<SusieGetPluginInfoFn>(module, "GetPluginInfo");
    char title[kSusieTextBytes] = {};
    getInfo(1, title, sizeof title);
    const std::string text = boundedText(title, sizeof title);
    const std::string extensions = susieExtensions(getInfo);
    // Title and extensions are host strings by now, so nothing below needs the module.
    dynlibClose(module);
    FormatEntry e = {};
    e.flags = kFormatReadable | kFormatPluginSusie | kFormatOwnedTexts | kFormatAlias;
    // Name and description hold the same title but get separate copies, so no two fields of the
    // entry share one allocation.
    e.shortName = stringDuplicate(text.c_str());
    e.description = stringDuplicate(text.c_str());
    e.extensions = stringDuplicate(extensions.c_str());
    e.read = susieRead;
    registerOwnedEntry(&e, name);
}

// Answers 1 for a file that loads but does not read images; the entry is then left as it was,
// without gaining a reader.
int ensureSusieLoaded(FormatEntry* e, const char* path) {
    void* module = dynlibOpen(path);
    if (!module) return 0;
    if (susieIsImageReader(module)) {
        e->read = susieRead;
        e->flags |= kFormatReadable;
    }
    dynlibClose(module);
    return 1;
}

}  // namespace pluginhost
