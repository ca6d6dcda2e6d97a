#include "lib/formats/general/ico.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/single_page.h"
#include "lib/formats/general/png.h"
#include "lib/core/format_table.h"

namespace {

constexpr int kDirHeaderBytes = 6;
constexpr int kDirEntryBytes = 16;
constexpr int kDibHeaderBytes = 40;
constexpr uint32_t kDibMaxSide = 16000;
constexpr int kCursorMaxImages = 128;
constexpr int32_t kIcoLargestSide = 256;  // a directory entry's side byte holds 1 to 256
// Where a one-image icon's data starts: header and one entry.
constexpr uint32_t kSingleImageOffset = kDirHeaderBytes + kDirEntryBytes;

inline int64_t roundUp4(int64_t v) { return (v + 3) / 4 * 4; }

inline int64_t bytesLeft(FileStream* stream) {
    const int64_t at = streamTell(stream);
    return at < 0 || stream->size < at ? 0 : stream->size - at;
}

// Seeks to an absolute position inside the file; false otherwise.
bool seekInside(FileStream* stream, int64_t position) {
    return position >= 0 && position < stream->size && position <= INT32_MAX &&
           streamSeek(stream, int32_t(position), SEEK_SET) == 0;
}

void parseDirEntry(const uint8_t* b, IcoDirEntry* e) {
    e->width = b[0] ? b[0] : 256;
    e->height = b[1] ? b[1] : 256;
    e->colorCount = b[2];
    e->planes = le16(b + 4);
    e->bitCount = le16(b + 6);
    e->size = le32(b + 8);
    e->offset = le32(b + 12);
}

// Reads count directory entries; false when the directory is cut short.
bool readDirectory(FileStream* stream, int count, IcoDirEntry* entries) {
    uint8_t b[kDirEntryBytes];
    for (int i = 0; i < count; ++i) {
        if (streamRead(b, 1, sizeof b, stream) != sizeof b) return false;
        parseDirEntry(b, entries + i);
    }
    return true;
}

// ---- DIB images

struct DibForm {
    const char* formatText;
    bool checkHeaderSize;  // icons and animated cursors want exactly 40 bytes
    bool maskAsAlpha;      // the AND mask becomes the alpha of B,G,R,A rows
    int32_t imageCount;    // > 0: the page count to report
    int64_t imageEnd = 0;  // > 0: where the directory says the image ends
};

// "<format> : <why> !" for an image whose fields no icon has; detection goes on.
ImageResult refuseImage(ReadContext* ctx, const char* formatText, const char* why) {
    char message[64];
    std::snprintf(message, sizeof message, "%s : %s !", formatText, why);
    return readerFail(ctx, kImageTryNext, kFailBadHeader, message);
}

// Colour rows expanded to B,G,R,x, then the mask rows set x; each finished
// row goes to the pipeline.
ImageResult readMaskedRows(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord& h, int bits,
                           int64_t fileRowBytes, const uint8_t* palette) {
    const int64_t w = h.width;
    const int64_t maskRowBytes = roundUp4((w + 7) / 8);
    // No whole-image buffer for colour rows the file does not hold.
    if (fileRowBytes * h.height > bytesLeft(stream)) return kImageReadError;
    uint8_t* image = static_cast<uint8_t*>(checkedCalloc(uint64_t(w) * 4 * uint64_t(h.height)));
    uint8_t* row = static_cast<uint8_t*>(checkedCalloc(uint64_t(fileRowBytes > maskRowBytes ? fileRowBytes : maskRowBytes)));
    ImageResult result = image && row ? kImageOk : kImageNoMemory;
    for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
        if (streamRead(row, 1, size_t(fileRowBytes), stream) != size_t(fileRowBytes)) {
            result = kImageReadError;
            break;
        }
        uint8_t* out = image + int64_t(y) * w * 4;
        for (int64_t x = 0; x < w; ++x, out += 4) {
            if (bits >= 24) {
                std::memcpy(out, row + bits / 8 * x, 3);
            } else {
                std::memcpy(out, palette + 3 * icoPixelAt(row, int32_t(x), bits), 3);
            }
        }
    }
    for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
        if (streamRead(row, 1, size_t(maskRowBytes), stream) != size_t(maskRowBytes)) {
            result = kImageReadError;
            break;
        }
        uint8_t* px = image + int64_t(y) * w * 4;
        for (int64_t x = 0; x < w; ++x) px[4 * x + 3] = bitRowGet(row, x) ? 0 : 255;
        std::memcpy(h.rowBuffer, px, size_t(w * 4));
        result = readerPutLines(ctx, 0, y, 1);
    }
    std::free(row);
    std::free(image);
    return result;
}

// Whether the AND mask after the colour rows at the stream position marks
// any pixel transparent; the stream position is kept.
bool maskHasTransparency(FileStream* stream, uint32_t width, uint32_t height, int64_t fileRowBytes) {
    const int64_t at = streamTell(stream);
    const int64_t maskRowBytes = roundUp4((int64_t(width) + 7) / 8);
    if (fileRowBytes * height + maskRowBytes * height > bytesLeft(stream)) return false;
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(uint64_t(maskRowBytes)));
    bool any = false;
    if (row && streamSeek(stream, int32_t(at + fileRowBytes * height), SEEK_SET) == 0) {
        for (uint32_t y = 0; y < height && !any; ++y) {
            if (streamRead(row, 1, size_t(maskRowBytes), stream) != size_t(maskRowBytes)) break;
            for (uint32_t x = 0; x < width && !any; ++x) any = bitRowGet(row, x) != 0;
        }
    }
    std::free(row);
    streamSeek(stream, int32_t(at), SEEK_SET);
    return any;
}

// Whether the fourth byte of every 32-bit colour row at the stream position
// is zero: such icons were written before icons had alpha, and their AND mask
// says what is transparent. The stream position is kept.
bool alphaUnused(FileStream* stream, uint32_t width, uint32_t height, int64_t fileRowBytes) {
    const int64_t at = streamTell(stream);
    if (fileRowBytes * height > bytesLeft(stream)) return false;
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(uint64_t(fileRowBytes)));
    bool unused = row != nullptr;
    for (uint32_t y = 0; y < height && unused; ++y) {
        if (streamRead(row, 1, size_t(fileRowBytes), stream) != size_t(fileRowBytes)) unused = false;
        for (uint32_t x = 0; x < width && unused; ++x) unused = row[4 * x + 3] == 0;
    }
    std::free(row);
    streamSeek(stream, int32_t(at), SEEK_SET);
    return unused;
}

// Reads the information header, palette and colour rows of one DIB image at
// the stream position. The AND mask is read only for mask-as-alpha output.
// The directory has named the image, so an image that ends before its
// rows begin was cut.
ImageResult dibReadImage(FileStream* stream, ReadContext* ctx, const DibForm& form) {
    uint8_t b[kDibHeaderBytes];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return readerCutShort(ctx, form.formatText);
    const uint32_t size = le32(b), width = le32(b + 4), height = le32(b + 8);
    const uint16_t planes = le16(b + 12);
    int bits = le16(b + 14);
    if (form.checkHeaderSize && size != kDibHeaderBytes) return refuseImage(ctx, form.formatText, "Bad image header");
    if (width == 0 || width >= kDibMaxSide || height == 0 || height >= kDibMaxSide)
        return refuseImage(ctx, form.formatText, "Bad picture's size");
    if (planes != 1 || bits == 0 || bits > 32) return refuseImage(ctx, form.formatText, "Bad bit count");
    // Longer headers of cursors: the palette follows the whole header.
    if (size > kDibHeaderBytes && size <= 1024 && streamSkip(stream, size - kDibHeaderBytes) != 0)
        return readerCutShort(ctx, form.formatText);
    if (bits >= 17 && bits <= 23) bits = 24;

    uint8_t palette[256 * 3] = {};
    if (bits <= 8) {
        uint8_t quads[256 * 4];
        const size_t entries = size_t(1) << bits;
        if (streamRead(quads, 4, entries, stream) != entries) return readerCutShort(ctx, form.formatText);
        for (size_t i = 0; i < entries; ++i) std::memcpy(palette + 3 * i, quads + 4 * i, 3);
    }

    ImageHeaderRecord h;
    readerHeaderPixels(&h, form.formatText, int32_t(width), int32_t(height / 2), int16_t(bits));
    h.orientation = kOrientBottomUp;
    h.layoutFlags = bits == 32 ? uint32_t(kRowBgra) : bits == 24 ? uint32_t(kRowReversed) : bits > 8 ? uint32_t(kRow555) : 0u;
    const int64_t fileRowBytes = roundUp4((int64_t(width) * bits + 7) / 8);
    h.bytesPerPlane = int32_t(fileRowBytes);
    // The AND mask becomes alpha with the switch on, and wherever it marks a
    // pixel transparent: such pixels must not show their colour. A 32-bit
    // image whose alpha is zero throughout takes its transparency from the
    // mask too, as Windows shows it (else it would vanish whole).
    const bool maskable = bits == 1 || bits == 4 || bits == 8 || bits == 24;
    const bool masked =
        (maskable && (form.maskAsAlpha || maskHasTransparency(stream, width, height / 2, fileRowBytes))) ||
        (bits == 32 && alphaUnused(stream, width, height / 2, fileRowBytes));
    if (masked) {
        h.layoutFlags = kRowBgra;
        h.bitsPerPlane = 32;
        h.bytesPerPlane = int32_t(4 * width);
        h.fullWidth = h.width;
        h.fullHeight = h.height;
        h.fullBits = bits;
        h.fullBytesPerPlane = int32_t(fileRowBytes);
        h.fullComponents = bits <= 8 ? 1 : 3;
    }
    if (form.imageCount > 0) ctx->imageCount = form.imageCount;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    if (masked) {
        result = readMaskedRows(stream, ctx, h, bits, fileRowBytes, palette);
    } else {
        for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, size_t(fileRowBytes), stream) != size_t(fileRowBytes))
                result = kImageReadError;
            else
                result = readerPutLines(ctx, 0, y, 1);
        }
        // The AND mask closes every image, 32-bit ones too: a file that ends
        // inside it, before where the directory says the image ends, was cut.
        const int64_t maskEnd = int64_t(streamTell(stream)) + roundUp4((int64_t(width) + 7) / 8) * h.height;
        const int64_t end = form.imageEnd > 0 && form.imageEnd < maskEnd ? form.imageEnd : maskEnd;
        if (result == kImageOk && stream->size >= 0 && stream->size < end) {
            readerSetTruncated(ctx, form.formatText);
            result = kImageReadError;
        }
    }
    const bool indexed = bits <= 8 && !masked;
    readerEndImage(ctx, indexed ? int(kPalFormBgr) : 0, indexed ? 8 : 0, indexed ? palette : nullptr);
    return result;
}

}  // namespace

// ---- packed pixels

int icoPixelAt(const uint8_t* row, int32_t n, int bits) {
    if (bits >= 8) return row[n];
    const int64_t bit = int64_t(n) * bits;
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
}

void icoClearPixel(uint8_t* row, int32_t n, int bits) {
    if (bits >= 8) {
        row[n] = 0;
        return;
    }
    const int64_t bit = int64_t(n) * bits;
    row[bit >> 3] &= uint8_t(~(((1 << bits) - 1) << (8 - bits - (bit & 7))));
}

// ---- icons

bool icoCompareEntries(const IcoDirEntry& a, const IcoDirEntry& b) {
    const bool aOdd = a.bitCount > 32, bOdd = b.bitCount > 32;
    if (aOdd != bOdd) return bOdd;
    if (aOdd) return false;
    if (a.bitCount != b.bitCount) return a.bitCount > b.bitCount;
    return a.width > b.width;
}

namespace {

// An entry whose fields any icon or cursor writer could have made.
bool entryPlausible(const uint8_t* b, int count) {
    const uint16_t bits = le16(b + 6);
    const uint32_t size = le32(b + 8), offset = le32(b + 12);
    return b[3] == 0 && (bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 ||
                         le16(b + 2) > 0) &&
           size > 0 && offset >= uint32_t(kDirHeaderBytes + kDirEntryBytes * count);
}

// A file that starts as an icon (reserved 0, type 1 or 2) and ends inside
// its directory was cut, when its name says so or the first entry there
// looks like one.
ImageResult directoryCut(FileStream* stream, ReadContext* ctx, const char* formatText) {
    uint8_t b[kDirHeaderBytes + kDirEntryBytes] = {};
    const size_t got = streamSeek(stream, 0, SEEK_SET) == 0 ? streamRead(b, 1, sizeof b, stream) : 0;
    const bool mark = (got < 1 || b[0] == 0) && (got < 2 || b[1] == 0) && (got < 3 || b[2] == 1 || b[2] == 2) &&
                      (got < 4 || b[3] == 0);
    if (got == 0 || !mark) return kImageNotRecognised;
    const int count = le16(b + 4);
    const bool looksLike = got == sizeof b && count > 0 && entryPlausible(b + kDirHeaderBytes, count);
    return looksLike || readerNamedForEntry(ctx) ? readerCutShort(ctx, formatText) : kImageNotRecognised;
}

}  // namespace

ImageResult icoRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[kDirHeaderBytes];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return directoryCut(stream, ctx, "Windows Icon");
    const int count = le16(head + 4);
    if (le16(head) != 0 || le16(head + 2) == 0) return kImageNotRecognised;
    if (count == 0) return readerNamedForEntry(ctx) ? refuseImage(ctx, "Windows Icon", "No image") : kImageNotRecognised;
    if (int64_t(count) * kDirEntryBytes > bytesLeft(stream)) return directoryCut(stream, ctx, "Windows Icon");
    IcoDirEntry* entries = static_cast<IcoDirEntry*>(std::calloc(size_t(count), sizeof(IcoDirEntry)));
    if (!entries) return kImageNoMemory;
    if (!readDirectory(stream, count, entries)) {
        std::free(entries);
        return kImageNotRecognised;
    }
    std::stable_sort(entries, entries + count, icoCompareEntries);
    ctx->imageCount = count;

    int32_t page = ctx->params.page;
    if (page == 0 && ctx->params.readerSwitch) {
        for (int i = 1; i < count; ++i) {
            const IcoDirEntry& e = entries[i];
            const IcoDirEntry& taken = entries[page];
            if (e.bitCount >= taken.bitCount && e.width >= taken.width && e.height >= taken.height) page = i;
        }
        ctx->params.page = page;
    }
    // A page past the directory reads on after it. An offset inside the
    // directory is no image's; one past the end of the file names an image
    // that was cut away.
    int64_t imageEnd = 0;
    if (page >= 0 && page < count) {
        const IcoDirEntry e = entries[page];
        const int64_t directoryEnd = kDirHeaderBytes + int64_t(kDirEntryBytes) * count;
        imageEnd = int64_t(e.offset) + e.size;
        const bool inside = e.offset >= directoryEnd && int64_t(e.offset) < stream->size;
        if (!inside || !seekInside(stream, e.offset)) {
            std::free(entries);
            if (e.offset >= directoryEnd && readerNamedForEntry(ctx)) return readerCutShort(ctx, "Windows Icon");
            return refuseImage(ctx, "Windows Icon", "Bad image offset");
        }
    }
    std::free(entries);

    const int32_t at = streamTell(stream);
    uint8_t peek[4] = {};
    const bool png = streamRead(peek, 1, 4, stream) == 4 && std::memcmp(peek, "\x89PNG", 4) == 0;
    if (streamSeek(stream, at, SEEK_SET) != 0) return kImageReadError;
    if (png) {
        // The PNG reader takes the page as an animation frame.
        const int32_t requested = ctx->params.page;
        ctx->params.page = 0;
        const ImageResult r = pngReadImage(stream, ctx, "ICO", 0);
        ctx->params.page = requested;
        ctx->imageCount = count;
        return r;
    }
    DibForm form = {"Windows Icon", true, ctx->params.icoMaskAsAlpha != 0, 0};
    form.imageEnd = imageEnd;
    return dibReadImage(stream, ctx, form);
}

ImageResult curRead(FileStream* stream, ReadContext* ctx) {
    const char* const text = "Windows Cursor Image";
    uint8_t head[kDirHeaderBytes];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return directoryCut(stream, ctx, text);
    const int count = le16(head + 4);
    if (le16(head) != 0 || le16(head + 2) != 2 || count == 0 || count > kCursorMaxImages) return kImageNotRecognised;
    IcoDirEntry entries[kCursorMaxImages];
    if (!readDirectory(stream, count, entries)) return directoryCut(stream, ctx, text);
    if (int64_t(entries[0].offset) >= stream->size && readerNamedForEntry(ctx)) return readerCutShort(ctx, text);
    if (!seekInside(stream, entries[0].offset)) return kImageNotRecognised;
    DibForm form = {text, false, false, 0};
    form.imageEnd = int64_t(entries[0].offset) + entries[0].size;
    return dibReadImage(stream, ctx, form);
}

// ---- animated cursors

namespace {

inline bool isId(const uint8_t* b, const char* id) { return std::memcmp(b, id, 4) == 0; }

// Walks the RIFF chunks to the first "icon" chunk, leaving the stream at its
// data: kImageOk, kImageNotRecognised when the file is no animated cursor,
// kImageReadError when it ends first (every step reads on).
ImageResult aniFindFirstIcon(FileStream* stream, uint32_t* frames, uint32_t* iconSize) {
    uint8_t b[12];
    if (streamRead(b, 1, 12, stream) != 12 || !isId(b, "RIFF") || !isId(b + 8, "ACON")) return kImageNotRecognised;
    *frames = 0;
    for (;;) {
        if (streamRead(b, 1, 4, stream) != 4) return kImageReadError;
        if (isId(b, "INFO") || isId(b, "fram")) continue;  // list types
        if (streamRead(b + 4, 1, 4, stream) != 4) return kImageReadError;
        const uint32_t size = le32(b + 4);
        const int64_t padded = int64_t(size) + (size & 1);
        if (isId(b, "LIST")) continue;  // its subchunks follow
        if (isId(b, "icon")) {
            *iconSize = size;
            return kImageOk;
        }
        if (padded > bytesLeft(stream)) return kImageReadError;
        if (isId(b, "anih")) {
            if (size < 8) return kImageNotRecognised;
            if (streamRead(b + 4, 1, 8, stream) != 8) return kImageReadError;
            *frames = le32(b + 8);
            if (streamSkip(stream, padded - 8) != 0) return kImageReadError;
        } else if (streamSkip(stream, padded) != 0) {
            return kImageReadError;
        }
    }
}

}  // namespace

ImageResult aniRead(FileStream* stream, ReadContext* ctx) {
    uint32_t frames = 0, iconSize = 0;
    const ImageResult found = aniFindFirstIcon(stream, &frames, &iconSize);
    // Past "RIFF" and "ACON", a file that ends before its first icon was cut.
    if (found != kImageOk) return readerCutIfEarly(ctx, found, nullptr);
    if (frames == 0) return kImageNotRecognised;
    const int64_t page = ctx->params.page < 0 ? 0 : ctx->params.page;
    uint8_t b[kDirEntryBytes];
    // Icon chunks follow each other; a page past them finds something else.
    for (int64_t frame = 0; frame < page; ++frame) {
        const int64_t next = int64_t(streamTell(stream)) + iconSize + (iconSize & 1);
        if (frame + 1 >= int64_t(frames) || !seekInside(stream, next) || streamRead(b, 1, 8, stream) != 8 ||
            !isId(b, "icon"))
            return kImageNotRecognised;
        iconSize = le32(b + 4);
    }
    if (streamRead(b, 1, kDirHeaderBytes, stream) != kDirHeaderBytes) return readerCutShort(ctx, nullptr);
    const uint16_t type = le16(b + 2);
    if (le16(b) != 0 || (type != 1 && type != 2)) return kImageNotRecognised;
    if (streamRead(b, 1, kDirEntryBytes, stream) != kDirEntryBytes) return readerCutShort(ctx, nullptr);
    IcoDirEntry entry;
    parseDirEntry(b, &entry);
    if (b[0] == 0 || b[1] == 0) return kImageNotRecognised;
    if (entry.offset > kSingleImageOffset) {
        const int64_t skip = int64_t(entry.offset) - kSingleImageOffset;
        if (skip >= bytesLeft(stream) || streamSkip(stream, skip) != 0) return kImageNotRecognised;
    }
    const DibForm form = {"Windows Animated Cursor", true, false, int32_t(frames > INT32_MAX ? INT32_MAX : frames)};
    return dibReadImage(stream, ctx, form);
}

// ---- writing

void icoWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixPalette, kPixGrey, kPixBilevel};
    for (int i = 0; i < 5; ++i) caps[i].pixelType = kTypes[i];
}

namespace {

// One block: the stream first, so the close function also serves other
// writers whose state starts the same way.
struct IcoWriteState {
    FileStream* stream;
    int32_t imageCount;
    int32_t imagesWritten;
    int32_t entryPositions[1];  // imageCount of them
};

bool icoWriteDirEntry(FileStream* stream, int32_t position, int32_t width, int32_t height, int bits, uint32_t size,
                   uint32_t offset) {
    // Sizes from 256 up are stored as 0; the information header has the true size.
    const uint8_t w = width >= 256 ? 0 : uint8_t(width), hgt = height >= 256 ? 0 : uint8_t(height);
    const uint8_t colours = bits <= 8 && bits > 0 ? uint8_t((1 << bits) & 0xFF) : 0;
    const uint8_t b[kDirEntryBytes] = {w, hgt, colours, 0, 1, 0, uint8_t(bits), uint8_t(bits >> 8),
                                       uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24),
                                       uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24)};
    return streamSeek(stream, position, SEEK_SET) == 0 && streamWrite(b, 1, sizeof b, stream) == sizeof b;
}

// A directory entry not filled (yet).
bool writePlaceholder(FileStream* stream, int32_t position) {
    return icoWriteDirEntry(stream, position, 256, 256, 0, 44, 0) &&
           streamSeek(stream, position + 2, SEEK_SET) == 0 && streamPutc(1, stream) >= 0;
}

ImageResult writeRows(FileStream* stream, WriteContext* ctx, const WriteHeaderRecord& h, int bits, int64_t colourRow,
                      int64_t maskRow) {
    const int32_t w = ctx->width;
    // The mask holds every entry that shows nothing, however many.
    uint8_t clear[256];
    const bool masked = writerClearEntries(ctx, clear) >= 0 && bits <= 8;
    uint8_t* row = static_cast<uint8_t*>(checkedCalloc(uint64_t(colourRow)));
    uint8_t* masks = static_cast<uint8_t*>(checkedCalloc(uint64_t(maskRow) * uint64_t(masked ? ctx->height : 1)));
    ImageResult result = row && masks ? kImageOk : kImageNoMemory;
    const int64_t pixelBytes = bits <= 8 ? (int64_t(w) * bits + 7) / 8 : int64_t(w) * (bits / 8);
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        std::memcpy(row, h.rowBuffer, size_t(pixelBytes));
        if (masked) {
            uint8_t* mask = masks + int64_t(y) * maskRow;
            for (int32_t x = 0; x < w; ++x)
                if (clear[icoPixelAt(row, x, bits)]) {
                    bitRowPut(mask, x, 1);
                    icoClearPixel(row, x, bits);
                }
        }
        if (streamWrite(row, 1, size_t(colourRow), stream) != size_t(colourRow)) result = kImageWriteError;
    }
    // Without a transparent index every pixel is opaque.
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        const uint8_t* mask = masks + (masked ? int64_t(y) * maskRow : 0);
        if (streamWrite(mask, 1, size_t(maskRow), stream) != size_t(maskRow)) result = kImageWriteError;
    }
    std::free(masks);
    std::free(row);
    return result;
}

ImageResult icoWriteImage(FileStream* stream, WriteContext* ctx, int32_t entryPosition) {
    if (ctx->width < 1 || ctx->height < 1) return kImageBadParameter;
    // The directory holds sides of 1 to 256: a larger image would be stored
    // with a size its readers do not agree on.
    if (ctx->width > kIcoLargestSide || ctx->height > kIcoLargestSide) return kImageBadPixelType;
    int bits;
    if (ctx->pixelType == kPixTrueColor)
        bits = ctx->bitsPerPixel == 24 ? 24 : 32;
    else
        bits = ctx->colorsUsed > 16 ? 8 : ctx->colorsUsed > 4 ? 4 : ctx->colorsUsed > 2 ? 2 : 1;
    const int64_t w = ctx->width, height = ctx->height;
    const int64_t colourRow = roundUp4((w * bits + 7) / 8), maskRow = roundUp4((w + 7) / 8);
    const int64_t dataSize = height * (colourRow + maskRow);
    const int entries = bits <= 8 ? 1 << bits : 0;
    if (dataSize > INT32_MAX / 2) return kImageBadParameter;

    if (streamSeek(stream, 0, SEEK_END) != 0) return kImageWriteError;
    const int32_t start = streamTell(stream);
    if (start < 0 ||
        !icoWriteDirEntry(stream, entryPosition, ctx->width, ctx->height, bits,
                       uint32_t(dataSize + kDibHeaderBytes + 4 * entries), uint32_t(start)) ||
        streamSeek(stream, start, SEEK_SET) != 0)
        return kImageWriteError;
    uint8_t info[kDibHeaderBytes] = {kDibHeaderBytes};
    const uint32_t fields[] = {uint32_t(w), uint32_t(2 * height)};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) info[4 + 4 * i + k] = uint8_t(fields[i] >> (8 * k));
    info[12] = 1;
    info[14] = uint8_t(bits);
    for (int k = 0; k < 4; ++k) info[20 + k] = uint8_t(uint32_t(dataSize) >> (8 * k));
    if (streamWrite(info, 1, sizeof info, stream) != sizeof info) return kImageWriteError;

    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "Windows Icon");
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.layoutFlags = bits == 24 ? uint32_t(kRowReversed) : bits == 32 ? uint32_t(kRowBgra) : 0u;
    h.bytesPerPlane = int32_t(colourRow);
    if (bits <= 8) {
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;
    if (bits <= 8) {
        uint8_t quads[256 * 4] = {};
        for (int i = 0; i < entries && h.palette; ++i) {
            quads[4 * i] = h.palette[3 * i + 2];
            quads[4 * i + 1] = h.palette[3 * i + 1];
            quads[4 * i + 2] = h.palette[3 * i];
        }
        if (streamWrite(quads, 4, size_t(entries), stream) != size_t(entries)) result = kImageWriteError;
    }
    if (result == kImageOk) result = writeRows(stream, ctx, h, bits, colourRow, maskRow);
    writerEndWrite(ctx);
    return result;
}

}  // namespace

ImageResult icoMultiPageOpen(StreamSource* target, int32_t imageCount, void** state, WriteContext*) {
    *state = nullptr;
    if (imageCount < 1 || imageCount > 0xFFFF) return kImageBadParameter;
    IcoWriteState* s = static_cast<IcoWriteState*>(
        std::calloc(1, sizeof(IcoWriteState) + sizeof(int32_t) * size_t(imageCount)));
    if (!s) return kImageNoMemory;
    s->imageCount = imageCount;
    s->stream = streamOpen(target, kStreamWriteBinary);
    if (!s->stream) {
        std::free(s);
        return kImageCannotCreate;
    }
    const uint8_t head[kDirHeaderBytes] = {0, 0, 1, 0, uint8_t(imageCount), uint8_t(imageCount >> 8)};
    bool ok = streamWrite(head, 1, sizeof head, s->stream) == sizeof head;
    for (int32_t i = 0; i < imageCount && ok; ++i) {
        s->entryPositions[i] = kDirHeaderBytes + kDirEntryBytes * i;
        ok = writePlaceholder(s->stream, s->entryPositions[i]);
    }
    if (!ok) {
        icoMultiPageClose(s, nullptr);
        return kImageWriteError;
    }
    *state = s;
    return kImageOk;
}

ImageResult icoMultiPageAdd(void* state, WriteContext* ctx) {
    IcoWriteState* s = static_cast<IcoWriteState*>(state);
    if (!s) return kImageBadParameter;
    if (s->imagesWritten >= s->imageCount) return kImageBadPixelType;
    const int32_t position = s->entryPositions[s->imagesWritten];
    const ImageResult result = icoWriteImage(s->stream, ctx, position);
    if (result != kImageOk) {
        // A failed image leaves no entry pointing at it; the next one may take the entry.
        writePlaceholder(s->stream, position);
        return result;
    }
    ++s->imagesWritten;
    return kImageOk;
}

ImageResult icoMultiPageClose(void* state, WriteContext*) {
    IcoWriteState* s = static_cast<IcoWriteState*>(state);
    if (!s) return kImageBadParameter;
    const bool ok = streamFinish(s->stream);
    std::free(s);
    return ok ? kImageOk : kImageWriteError;
}

ImageResult icoWrite(StreamSource* target, WriteContext* ctx) {
    static const MultiPageWriter kTrio = {"ico", icoMultiPageOpen, icoMultiPageAdd, icoMultiPageClose};
    return writeSinglePage(kTrio, target, ctx);
}

// ---- format table rows
extern const FormatDescriptor fmtIco = {kFormatProbe, "ico", "Windows Icon", "ico",
    icoRead, icoWrite, icoWriteCaps, nullptr, {icoMultiPageOpen, icoMultiPageAdd, icoMultiPageClose}, nullptr,
    kFormatMultiPage | kFormatWritesPaletteTransparency, 0xD9F7E3, nullptr, kFormatCategoryPicture, nullptr,
    kIcoLargestSide};
extern const FormatDescriptor fmtCur = {kFormatProbe, "cur", "Windows Cursor", "cur", curRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0xD9F7E3};
extern const FormatDescriptor fmtAni = {kFormatProbe, "ani", "Windows Animated Cursor", "ani", aniRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0xD9F7E3};
