// Paint Shop Pro images: the general attributes, the palette and the first
// raster layer, channel by channel (raw, run-length or deflate).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/general/layered.h"
#include "lib/core/format_table.h"

namespace {

// Holds the values as stored; pspRead checks those it depends on once the block walk is over.
// Width and height are read unsigned and cast, so a stored value above INT32_MAX turns negative
// and fails the check for sides below 1.
struct PspAttributes {
    int32_t width, height;
    double resolution;
    uint8_t metric;        // 1 per inch, else per centimetre
    uint16_t compression;  // 0 none, 1 run-length, 2 deflate
    uint16_t bitDepth;
    uint16_t planeCount;
    uint32_t colourCount;
    uint8_t greyscale;
};

// The rectangle may reach past the picture on any side, and left and top may be negative;
// pspReadChannel does the clipping.
struct PspLayer {
    uint8_t type;
    int32_t left, top, width, height;  // saved rectangle
    uint16_t bitmapCount, channelCount;
};

struct PspChannel {
    // The compressed length sizes the deflate buffer and also tells pspRead where the next channel
    // block begins.
    uint32_t compressedLength, uncompressedLength;
    uint16_t bitmapType;   // 0 image, 1 transparency mask, 4 alpha mask
    uint16_t channelType;  // 0 composite, 1 red, 2 green, 3 blue
};

// Ids not listed here need no handling: pspRead steps over such blocks by their length.
enum PspBlockId : uint16_t {
    kBlockAttributes = 0, kBlockPalette = 2, kBlockLayerStart = 3, kBlockLayer = 4, kBlockChannel = 5,
};

const char kPspSignature[] = "Paint Shop Pro Image File\n";
const uint8_t kBlockMark[4] = {0x7E, 0x42, 0x4B, 0x00};

// Reads a block header; *end is where the block's data stop (bounded by the
// file). *cut, when given, tells a header or block the file ends in from a
// broken mark.
bool pspReadBlockHeader(FileStream* s, int version, uint16_t* id, int64_t* end, bool* cut = nullptr) {
    uint8_t mark[4];
    const size_t got = streamRead(mark, 1, 4, s);
    if (cut) *cut = got != 4;
    if (got != 4 || std::memcmp(mark, kBlockMark, 4) != 0) return false;
    *id = streamReadU16Le(s);
    // Before version 4 the header has one more 32-bit field, read only to get past it: 14 bytes of
    // header there, 10 from version 4 on.
    if (version < 4) streamReadU32Le(s);
    const uint32_t total = streamReadU32Le(s);
    // The unsigned length is widened to 64 bits before the comparison, so a huge one cannot pass
    // as negative. A header that is accepted leaves *cut false.
    if (cut) *cut = streamEof(s) || int64_t(total) > streamBytesLeft(s);
    if (streamEof(s) || int64_t(total) > streamBytesLeft(s)) return false;
    *end = streamTell(s) + int64_t(total);
    return true;
}

void pspReadImageAttributes(FileStream* s, int version, PspAttributes* a) {
    // From version 4 the data open with a 32-bit length. It can be dropped because pspRead seeks
    // to the block's end afterwards, however much was read here.
    if (version >= 4) streamReadU32Le(s);
    a->width = int32_t(streamReadU32Le(s));
    a->height = int32_t(streamReadU32Le(s));
    a->resolution = 0;
    streamReadF64Le(s, &a->resolution);
    a->metric = uint8_t(streamGetc(s));
    a->compression = streamReadU16Le(s);
    a->bitDepth = streamReadU16Le(s);
    a->planeCount = streamReadU16Le(s);
    a->colourCount = streamReadU32Le(s);
    a->greyscale = uint8_t(streamGetc(s));
}

// Up to 256 entries as blue, green, red; returns the entry count.
int pspReadPalette(FileStream* s, int version, uint8_t* bgr) {
    if (version >= 4) streamReadU32Le(s);
    int32_t count = int32_t(streamReadU32Le(s));
    // A stored count above INT32_MAX arrives negative and counts as no palette. The cap below
    // keeps the writes within the caller's 768 bytes; pspRead's seek passes over further entries.
    if (count <= 0) return 0;
    if (count > 256) count = 256;
    for (int i = 0; i < count; ++i) {
        uint8_t e[4];
        if (streamRead(e, 1, 4, s) != 4) return i;
        // Entries take four bytes in the file and three in memory, the fourth being dropped: entry
        // 2 lands at bytes 6 to 8.
        std::memcpy(bgr + 3 * i, e, 3);
    }
    return count;
}

// On success the stream stands at the first channel block. Old files have a fixed 256-byte name
// and the counts right after the fields; from version 4 on the data are chunks with their own
// lengths, which decide where reading resumes.
bool pspReadLayerInfo(FileStream* s, int version, int64_t blockEnd, PspLayer* L) {
    int64_t chunkEnd = blockEnd;
    if (version >= 4) {
        const int64_t start = streamTell(s);
        const uint32_t chunk = streamReadU32Le(s);
        // The chunk length includes its own four bytes, so it is added to the position before
        // them.
        chunkEnd = start + chunk;
        const uint16_t nameLength = streamReadU16Le(s);
        streamSkip(s, nameLength);  // any length: only skipped
    } else {
        streamSkip(s, 256);
    }
    L->type = uint8_t(streamGetc(s));
    streamSkip(s, 16);
    // Each initialiser is finished before the next starts, so the reads keep the file's order:
    // left, top, right, bottom. As arguments of a single call they could run in any order.
    const int32_t left = int32_t(streamReadU32Le(s)), top = int32_t(streamReadU32Le(s));
    const int32_t right = int32_t(streamReadU32Le(s)), bottom = int32_t(streamReadU32Le(s));
    L->left = left;
    L->top = top;
    // The right edge is exclusive: left 10 and right 110 give 100 columns. The subtraction is done
    // in 64 bits because edges of -2000000000 and 2000000000 lie further apart than an int32_t can
    // hold.
    L->width = int32_t(int64_t(right) - left > INT32_MAX ? INT32_MAX : int64_t(right) - left);
    L->height = int32_t(int64_t(bottom) - top > INT32_MAX ? INT32_MAX : int64_t(bottom) - top);
    streamSkip(s, 5 + 32 + 3);
    streamReadU16Le(s);
    streamSkip(s, 40);
    if (version < 4) {
        L->bitmapCount = streamReadU16Le(s);
        L->channelCount = streamReadU16Le(s);
        return !streamEof(s);
    }
    // The chunk has to cover the fields just read and stay within the layer block. Seeking to its
    // end passes over whatever else it holds.
    if (chunkEnd < streamTell(s) || chunkEnd > blockEnd || !streamSeekInside(s, chunkEnd)) return false;
    if (version >= 10) {
        uint8_t mark[4];
        const int32_t at = streamTell(s);
        // A whole block may stand between the two chunks here; its mark gives it away, and it is
        // skipped by its length.
        if (streamRead(mark, 1, 4, s) == 4 && std::memcmp(mark, kBlockMark, 4) == 0) {
            streamReadU16Le(s);
            const uint32_t length = streamReadU32Le(s);
            if (int64_t(length) > streamBytesLeft(s)) return false;
            streamSkip(s, length);
        } else {
            // The four bytes were the next chunk's length, not a mark, so they are given back;
            // otherwise infoLength would come from the wrong place.
            streamSeek(s, at, SEEK_SET);
        }
    }
    const int64_t infoStart = streamTell(s);
    const uint32_t infoLength = streamReadU32Le(s);
    // For other layer types the counts stay at the zeros pspRead set, which it then reports as
    // having no bitmap layers.
    if (L->type == 1) {
        L->bitmapCount = streamReadU16Le(s);
        L->channelCount = streamReadU16Le(s);
    }
    if (int64_t(infoLength) > streamBytesLeft(s) + 4) return false;
    // Moves forward only. With the chunk at 1000 and a length of 12, the counts end at 1008 and
    // the seek goes on to 1012.
    if (infoStart + int64_t(infoLength) > streamTell(s)) streamSeekInside(s, infoStart + infoLength);
    return !streamEof(s);
}

bool pspReadChannelInfo(FileStream* s, int version, PspChannel* c) {
    const int64_t start = streamTell(s);
    uint32_t chunk = 0;
    if (version >= 4) chunk = streamReadU32Le(s);
    c->compressedLength = streamReadU32Le(s);
    c->uncompressedLength = streamReadU32Le(s);
    c->bitmapType = streamReadU16Le(s);
    c->channelType = streamReadU16Le(s);
    // From version 4 the fields take 16 bytes with the length itself, so a chunk of 20 leaves four
    // to skip. The stream must end up on the first byte of channel data, which pspRead takes as
    // dataStart.
    if (version >= 5 && start + int64_t(chunk) > streamTell(s) && !streamSeekInside(s, start + chunk)) return false;
    return !streamEof(s);
}

// Yields the channel's rows one after another, whatever the compression.
struct PspRowSource {
    FileStream* stream;
    int compression;
    int32_t rowBytes;
    // run-length state: a run or literal may continue into the next row
    int runLeft, literalLeft, runValue;
    // deflate state
    z_stream z;
    bool zOpen;
    // Allocated and freed by pspReadChannel; null unless the channel is deflated.
    uint8_t* compressed;
};

// Fills exactly rowBytes bytes or returns an error. The decoding state carries over between calls,
// so rows can only be taken in order and none can be skipped without decoding it.
ImageResult nextRow(PspRowSource& r, uint8_t* row) {
    if (r.compression == 0)
        return streamRead(row, 1, size_t(r.rowBytes), r.stream) == size_t(r.rowBytes) ? kImageOk : kImageReadError;
    if (r.compression == 1) {
        int32_t at = 0;
        while (at < r.rowBytes) {
            if (r.runLeft > 0) {
                // A run is cut at the row's end and the rest kept: 10 left with room for 4 writes
                // 4 and leaves 6 for the next row.
                const int n = r.runLeft < r.rowBytes - at ? r.runLeft : r.rowBytes - at;
                std::memset(row + at, r.runValue, size_t(n));
                at += n;
                r.runLeft -= n;
                continue;
            }
            if (r.literalLeft > 0) {
                const int n = r.literalLeft < r.rowBytes - at ? r.literalLeft : r.rowBytes - at;
                if (streamRead(row + at, 1, size_t(n), r.stream) != size_t(n)) return kImageReadError;
                at += n;
                r.literalLeft -= n;
                continue;
            }
            const int n = streamGetc(r.stream);
            if (n < 0) return kImageReadError;
            // Counts above 128 are runs: 131 then 7 gives three bytes of 7, while 3 means three
            // bytes copied as they are. A count of 0 produces nothing, and the loop reads the next
            // one.
            if (n > 128) {
                r.runValue = streamGetc(r.stream);
                if (r.runValue < 0) return kImageReadError;
                r.runLeft = n - 128;
            } else {
                r.literalLeft = n;
            }
        }
        return kImageOk;
    }
    if (!r.zOpen) return kImageReadError;
    // Only the output is reset for each row; next_in and avail_in keep their place in the
    // compressed data.
    r.z.next_out = row;
    r.z.avail_out = uInt(r.rowBytes);
    while (r.z.avail_out > 0) {
        const int rc = inflate(&r.z, Z_SYNC_FLUSH);
        if (rc == Z_DATA_ERROR) {
            // After damaged data zlib searches for a later flush point and decoding resumes there;
            // without one the channel fails.
            if (inflateSync(&r.z) != Z_OK) return kImageReadError;
            continue;
        }
        // A stream that ends just as the row fills is fine, as the loop is then over. Ending
        // earlier means rows are missing.
        if (rc == Z_STREAM_END && r.z.avail_out > 0) return kImageReadError;
        // Also catches Z_BUF_ERROR, which zlib returns when the input has run out; without this
        // exit the loop would never end.
        if (rc != Z_OK && rc != Z_STREAM_END) return kImageReadError;
    }
    return kImageOk;
}

// calloc checks the product of its arguments for overflow, and zlib takes a null result as out of
// memory. Memory from here must go back through zFree.
void* zAlloc(void*, uInt items, uInt size) { return std::calloc(items, size); }
void zFree(void*, void* p) { std::free(p); }

// Reads one channel into its plane: the rectangle's rows at its left, zero
// rows and columns around it.
ImageResult pspReadChannel(FileStream* s, ReadContext* ctx, const ImageHeaderRecord& h, const PspLayer& L,
                           const PspChannel& c, int compression, int plane, int32_t rowBytes, uint8_t* decoded) {
    PspRowSource r = {};
    r.stream = s;
    r.compression = compression;
    r.rowBytes = rowBytes;
    if (compression == 2) {
        // Tested before allocating, so a false length cannot ask for more memory than the file has
        // bytes left.
        if (int64_t(c.compressedLength) > streamBytesLeft(s)) return kImageReadError;
        r.compressed = static_cast<uint8_t*>(checkedMalloc(uint64_t(c.compressedLength) + 1));
        if (!r.compressed) return kImageNoMemory;
        if (streamRead(r.compressed, 1, c.compressedLength, s) != c.compressedLength) {
            std::free(r.compressed);
            return kImageReadError;
        }
        // zlib requires the allocators and the input fields to be set before inflateInit.
        r.z.zalloc = zAlloc;
        r.z.zfree = zFree;
        r.z.next_in = r.compressed;
        r.z.avail_in = c.compressedLength;
        r.zOpen = inflateInit(&r.z) == Z_OK;
        if (!r.zOpen) {  // zlib cannot start: the channel stays empty
            std::free(r.compressed);
            return kImageOk;
        }
    }
    ImageResult result = kImageOk;
    // The number of blank rows above the rectangle, kept within the picture: in a height of 100, a
    // top of 5 gives 5, -3 gives 0 and 200 gives 100.
    const int32_t top = L.top > 0 ? (L.top < h.height ? L.top : h.height) : 0;
    for (int32_t y = 0; y < top && result == kImageOk; ++y) {
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        result = readerPutLines(ctx, plane, y, 1);
    }
    // Visible columns of the rectangle: [x0, x1) in image coordinates.
    const int64_t rowWidth = h.bitsPerPlane < 8 ? h.bytesPerPlane : h.width;
    // In a picture 100 wide, a rectangle at -10 of width 50 gives x0 = 0 and x1 = 40, so 40 bytes
    // are copied from decoded + 10. Below 8 bits the columns are packed bytes.
    const int64_t x0 = L.left > 0 ? L.left : 0;
    const int64_t x1 = int64_t(L.left) + L.width < rowWidth ? int64_t(L.left) + L.width : rowWidth;
    int32_t y = L.top;
    for (int32_t ry = 0; ry < L.height && result == kImageOk && y < h.height; ++ry, ++y) {
        result = nextRow(r, decoded);
        // Rows above the picture are still decoded, since later rows depend on the state they
        // leave, but they are not delivered.
        if (result != kImageOk || y < 0) continue;
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        if (x1 > x0) std::memcpy(h.rowBuffer + x0, decoded + (x0 - L.left), size_t(x1 - x0));
        result = readerPutLines(ctx, plane, y, 1);
    }
    // A rectangle that ends above the picture leaves y negative, so filling starts no earlier than
    // top.
    for (y = y < top ? top : y; y < h.height && result == kImageOk; ++y) {
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        result = readerPutLines(ctx, plane, y, 1);
    }
    if (r.zOpen) inflateEnd(&r.z);
    std::free(r.compressed);
    return result;
}

}  // namespace

// Walks the blocks up to the first layer, checks what they gave, begins the image, then decodes
// that layer's channels into planes one by one. Attributes and palette are taken from blocks that
// come before the layer.
ImageResult pspRead(FileStream* s, ReadContext* ctx) {
    uint8_t head[32];
    if (streamRead(head, 1, sizeof head, s) != sizeof head || std::memcmp(head, kPspSignature, 26) != 0)
        return kImageNotRecognised;
    const uint16_t major = streamReadU16Le(s), minor = streamReadU16Le(s);
    if (major < 3 || minor != 0) return readerFail(ctx, kImageTryNext, kFailBadHeader, "PSP : Bad Version !");
    const int version = major;

    // The zeros matter: without an attributes block the width stays 0 and the size check refuses
    // the file.
    PspAttributes a = {};
    PspLayer L = {};
    uint8_t palette[256 * 3] = {};
    int paletteCount = 0;
    // Past the signature and version, blocks that end early or claim more than
    // the file holds are those of a cut file; a broken mark is no PSP block.
    bool cut = false;
    auto failed = [&] { return cut ? readerCutShort(ctx, "PSP") : kImageReadError; };
    // Only the layer start block leads out of the loop to the picture. A file without one is read
    // to its end, where the next header fails as cut.
    for (;;) {
        uint16_t id = 0;
        int64_t end = 0;
        if (!pspReadBlockHeader(s, version, &id, &end, &cut)) return failed();
        if (id == kBlockAttributes) {
            pspReadImageAttributes(s, version, &a);
        } else if (id == kBlockPalette) {
            paletteCount = pspReadPalette(s, version, palette);
        } else if (id == kBlockLayerStart) {
            // The layer's header follows directly inside the start block. It reuses id and end, so
            // end now bounds the layer itself.
            if (!pspReadBlockHeader(s, version, &id, &end, &cut)) return failed();
            if (id != kBlockLayer) return readerFail(ctx, kImageTryNext, kFailBadHeader, "PSP : Bad Identifier !");
            if (!pspReadLayerInfo(s, version, end, &L)) return kImageReadError;
            break;
        }
        if (!streamSeekInside(s, end)) return kImageReadError;
    }
    if (L.bitmapCount == 0 || L.channelCount == 0) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "PSP : No bitmap layers (can't load vector files) !");
    }
    // Must come before decoding, because nextRow treats every value other than 0 and 1 as deflate.
    if (a.compression > 2) return readerFail(ctx, kImageTryNext, kFailUnsupported, "PSP : Unknown Compression !");
    const int32_t maxSide = libraryLimits().maxSide;
    if (a.width < 1 || a.height < 1 || a.width > maxSide || a.height > maxSide || a.bitDepth < 1 ||
        L.width > maxSide || L.height > maxSide) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "PSP : Bad picture's size !");
    }

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Paint Shop Pro", a.width, a.height, int16_t(L.channelCount < 4 ? L.channelCount : 4),
                       int16_t(a.bitDepth < 8 ? a.bitDepth : 8));
    if (L.channelCount > 1) h.layoutFlags = kRowPlaneByPlane;
    if (a.compression == 1) h.compression = kCompressRle;
    if (a.compression == 2) h.compression = kCompressZip;
    // Packed rows are padded to four bytes: 100 pixels take 13 bytes and become 16 at 1 bit, or 50
    // and become 52 at 4 bits.
    if (h.bitsPerPlane == 1)
        h.bytesPerPlane = ((a.width + 7) / 8 + 3) & ~3;
    else if (h.bitsPerPlane == 4)
        h.bytesPerPlane = ((a.width + 1) / 2 + 3) & ~3;
    else
        h.bytesPerPlane = a.width;
    const double dpi = a.metric == 1 ? a.resolution : a.resolution / 0.394;
    // The range test also turns away NaN and keeps the conversion to int32_t defined. 100 per
    // centimetre becomes 253.
    h.xDpi = h.yDpi = dpi > 0 && dpi < 1e6 ? int32_t(dpi) : 0;
    int32_t rowBytes = L.width;
    // Packed rows are read as covering the whole picture at its padded row length, so the saved
    // rectangle is replaced.
    if (h.bitsPerPlane < 8) {
        L.left = L.top = 0;
        L.width = a.width;
        L.height = a.height;
        rowBytes = h.bytesPerPlane;
    }
    if (L.width < 0 || L.height < 0) L.width = L.height = 0;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;

    // One row buffer serves all channels. The extra byte keeps a layer of zero width from asking
    // for zero bytes.
    uint8_t* decoded = static_cast<uint8_t*>(checkedCalloc(uint64_t(rowBytes) + 1));
    if (!decoded) result = kImageNoMemory;
    // Once the image is begun, errors set result and leave the loop instead of returning, so the
    // buffer is freed and readerEndImage is still called.
    for (int k = 0; k < L.channelCount && result == kImageOk; ++k) {
        uint16_t id = 0;
        int64_t end = 0;
        if (!pspReadBlockHeader(s, version, &id, &end)) {
            result = kImageReadError;
            break;
        }
        if (id != kBlockChannel) {
            result = readerFail(ctx, kImageTryNext, kFailBadHeader, "PSP : Bad Identifier !");
            break;
        }
        PspChannel c = {};
        if (!pspReadChannelInfo(s, version, &c)) {
            result = kImageReadError;
            break;
        }
        const int64_t dataStart = streamTell(s);
        if (c.bitmapType == 0 || c.bitmapType == 1 || c.bitmapType == 4) {
            int plane = c.channelType == 2 ? 1 : c.channelType <= 1 ? 0 : 2;
            if ((c.bitmapType == 1 || c.bitmapType == 4) && h.planes == 4) plane = 3;
            if (plane < h.planes)
                result = pspReadChannel(s, ctx, h, L, c, a.compression, plane, rowBytes, decoded);
        }
        // Counted from dataStart, not from the current position: a skipped channel reads nothing,
        // and one clipped at the picture's bottom stops early.
        if (result == kImageOk && !streamSeekInside(s, dataStart + c.compressedLength)) result = kImageReadError;
    }
    std::free(decoded);
    if (paletteCount > 0)
        readerEndImage(ctx, 0x200, 8, palette);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtPsp = {kFormatProbe, "psp", "", "psp,pspimage", pspRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0xEDD0A3};
// These rows share pspRead and differ from fmtPsp in having no probe flag. The extern is needed
// because a const object at namespace scope is otherwise private to its file.
extern const FormatDescriptor fmtPspp = {0, "pspp", "", "pat", pspRead};
extern const FormatDescriptor fmtPspt = {0, "pspt", "", "tex", pspRead};
extern const FormatDescriptor fmtTub = {0, "tub", "", "tub,psptube", pspRead};
extern const FormatDescriptor fmtPspf = {0, "pspf", "", "pfr,pspframe", pspRead};
extern const FormatDescriptor fmtPspb = {0, "pspb", "", "pspbrush", pspRead};
extern const FormatDescriptor fmtPspm = {0, "pspm", "", "pspmask", pspRead};
extern const FormatDescriptor fmtJbr = {0, "jbr", "", "jbr", pspRead};
