// Photoshop documents: the merged image and each layer as a page on reading;
// a merged image, with the earlier pages of a multi-page save as layers, on writing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/ico.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/general/layered.h"
#include "lib/formats/common/single_page.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Decodes Photoshop documents into pages and encodes pages back into them. Reading parses the
// header, colour data, resources and layer records in file order, then picks one source, the JPEG
// thumbnail, a layer or the merged image, and hands its channels to the read pipeline as planes
// through a PsdRowReader. Writing runs through open, add and close calls that share a
// PsdWriteState. A single page is written as it arrives, while several pages are kept
// PackBits-coded until the last is in, because the document's mode depends on them all. Lengths
// known late are filled in by seeking back.
struct PsdHeader {
    uint16_t version;   // 1 document, 2 large document
    uint16_t channels;
    uint32_t height, width;
    uint16_t depth;     // bits per channel: 1, 8 or 16
    uint16_t mode;      // 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab
};

// Limit on the channels of a layer whose id and length are remembered. Further ones still count in
// dataBytes, so the layers after this one are found at the right place.
constexpr int kPsdKeptChannels = 8;

struct PsdLayerRecord {
    int32_t top, left, bottom, right;
    int32_t channelCount;
    // Colour channels are numbered from 0 and -1 is the transparency. The field is signed because
    // the file stores that as 0xFFFF.
    int16_t ids[kPsdKeptChannels];
    // Each length includes the two-byte compression code in front of the channel's data.
    int64_t lengths[kPsdKeptChannels];
    int64_t dataBytes;  // all channels' data, to skip the layer as a whole
    char name[64];
};

struct PsdResources {
    // Whole dots per inch, the integer part of the file's 16.16 fixed-point values; both stay 0
    // when the document has no resolution resource.
    int32_t xDpi, yDpi;
    int64_t thumbOffset;  // start of the JPEG thumbnail, 0 when none
    uint32_t thumbWidth, thumbHeight;
};

// The numbers are the file's own; 5 and 6 are not assigned, and psdReadHeader refuses them.
enum PsdMode : uint16_t {
    kModeBitmap = 0, kModeGrey = 1, kModeIndexed = 2, kModeRgb = 3, kModeCmyk = 4,
    kModeMultichannel = 7, kModeDuotone = 8, kModeLab = 9,
};

// The resources that psdReadResources acts on. Any other id is passed over by its length.
enum PsdResourceId : uint16_t {
    kResResolution = 1005, kResIptc = 1028, kResThumbnail = 1036, kResIcc = 1039, kResExif = 1058, kResXmp = 1060,
};

const char kPsdSignature[4] = {'8', 'B', 'P', 'S'};
// Layers beyond these are not worth a page each; real documents stay far below.
constexpr int32_t kPsdMaxLayers = 4096;

// Large documents widen the section and channel lengths to 8 bytes. The result is 64 bits wide in
// both cases, so callers must compare it with the bytes left before they cast it to a signed type.
uint64_t readLength(FileStream* s, bool large) { return large ? streamReadU64Be(s) : streamReadU32Be(s); }

// ---- header

ImageResult psdReadHeader(FileStream* s, ReadContext* ctx, PsdHeader* h) {
    // The fixed header: signature 4, version 2, reserved 6, channels 2, height 4, width 4, depth 2
    // and mode 2 make 26 bytes, all big-endian.
    uint8_t b[26];
    const size_t got = streamRead(b, 1, sizeof b, s);
    if (got < 4 || std::memcmp(b, kPsdSignature, 4) != 0) return kImageNotRecognised;
    // Past the mark, a file too short for its header was cut.
    if (got < 6) return kImageReadError;
    h->version = uint16_t(b[4] << 8 | b[5]);
    // Checked before the full length, so that a short file of an unknown version is reported by
    // its version and not as cut.
    if (h->version != 1 && h->version != 2) return readerFail(ctx, kImageTryNext, kFailUnsupported, "PSD: Bad Version !");
    if (got != sizeof b) return kImageReadError;
    h->channels = uint16_t(b[12] << 8 | b[13]);
    // The casts come before the shifts: a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    h->height = uint32_t(b[14]) << 24 | uint32_t(b[15]) << 16 | uint32_t(b[16]) << 8 | b[17];
    h->width = uint32_t(b[18]) << 24 | uint32_t(b[19]) << 16 | uint32_t(b[20]) << 8 | b[21];
    h->depth = uint16_t(b[22] << 8 | b[23]);
    h->mode = uint16_t(b[24] << 8 | b[25]);
    if (h->depth != 1 && h->depth != 8 && h->depth != 16) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "PSD: Depth != 8/16!");
    }
    if (h->mode > 9 || h->mode == 5 || h->mode == 6) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "PSD: Invalid Picture Mode !");
    }
    // Both sides are compared unsigned, so a value with its top bit set is refused here instead of
    // turning negative where later code casts the sides to int32_t.
    if (h->channels < 1 || h->channels > 56 || h->width < 1 || h->height < 1 ||
        h->width > uint32_t(libraryLimits().maxSide) || h->height > uint32_t(libraryLimits().maxSide)) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "PSD: Bad picture's size !");
    }
    return kImageOk;
}

// Reads a length-prefixed name padded to an even total; false past the end.
bool psdReadName(FileStream* s, int64_t end, char* name, size_t size) {
    // The length byte counts toward the padded total: n = 3 gives 1 + 3 = 4 bytes with no padding,
    // n = 4 gives 5 rounded up to 6, and an empty name takes 2. With a null name the field is only
    // stepped over.
    const int n = streamGetc(s);
    if (n < 0) return false;
    const int64_t total = (1 + n + 1) & ~1;
    // The length byte has been read already, so the field began one byte before the current
    // position.
    if (streamTell(s) - 1 + total > end) return false;
    uint8_t text[256];
    if (streamRead(text, 1, size_t(n), s) != size_t(n)) return false;
    if (name && size) {
        // A name that does not fit is cut to leave room for the closing zero.
        const size_t keep = size_t(n) < size - 1 ? size_t(n) : size - 1;
        std::memcpy(name, text, keep);
        name[keep] = 0;
    }
    // An even n makes the length byte plus the text odd, so one padding byte follows.
    if (!(n & 1)) streamGetc(s);
    return true;
}

// Adds a metadata node of a prefix and the resource's bytes.
void addResourceBlock(ReadContext* ctx, FileStream* s, uint32_t kind, const uint8_t* prefix, int32_t prefixBytes,
                      uint32_t size) {
    // Metadata are optional: when memory runs out or the data end early, the block is dropped
    // without an error and the picture still loads.
    uint8_t* block = static_cast<uint8_t*>(checkedMalloc(uint64_t(prefixBytes) + size));
    if (!block) return;
    if (prefixBytes > 0) std::memcpy(block, prefix, size_t(prefixBytes));  // no prefix comes as null
    if (streamRead(block + prefixBytes, 1, size, s) == size) readerAddMetadata(ctx, kind, block, int32_t(prefixBytes + size));
    std::free(block);
}

// Walks the resource list, taking the resolution and thumbnail position into *r and, when the
// caller asked for metadata, adding the metadata blocks to the context. A damaged entry ends the
// walk but not the load, because the stream is then moved to the section's end, where the layer
// section starts.
ImageResult psdReadResources(FileStream* s, ReadContext* ctx, PsdResources* r) {
    const uint32_t length = streamReadU32Be(s);
    const int64_t start = streamTell(s);
    if (length > streamBytesLeft(s)) return kImageReadError;
    const int64_t end = start + length;
    const bool metadata = (ctx->params.flags & kLoadMetadata) != 0;
    // Twelve bytes is the smallest entry: signature 4, id 2, empty name 2 and size 4. Less than
    // that before the end cannot hold another one.
    while (streamTell(s) + 12 <= end) {
        uint8_t signature[4];
        streamRead(signature, 1, 4, s);
        const uint16_t id = streamReadU16Be(s);
        if (!psdReadName(s, end, nullptr, 0)) break;
        const uint32_t size = streamReadU32Be(s);
        const int64_t dataStart = streamTell(s);
        if (int64_t(size) > end - dataStart) break;
        // Data are padded to an even length, so a size of 5 moves on by 6. The size field itself
        // holds the unpadded 5.
        const int64_t next = dataStart + ((int64_t(size) + 1) & ~int64_t(1));
        if (id == kResResolution && size >= 16) {
            // 16.16 fixed point: 72 dpi is stored as 0x00480000 and the shift leaves 72. The four
            // bytes read in between hold the units and are dropped.
            r->xDpi = int32_t(streamReadU32Be(s) >> 16);
            streamReadU32Be(s);
            r->yDpi = int32_t(streamReadU32Be(s) >> 16);
        } else if (id == kResIptc && metadata && size > 4 && size <= 0xFFFF) {
            // Plain IIM as a rule; some writers nest a resource list in it.
            uint8_t first[4] = {};
            // A look at the first bytes tells the two forms apart; the seek back lets either
            // branch read the data from their start.
            streamRead(first, 1, sizeof first, s);
            streamSeekInside(s, dataStart);
            // 0x1C is the marker byte that opens each IIM data set.
            if (first[0] == 0x1C) {
                uint8_t* data = static_cast<uint8_t*>(checkedMalloc(size));
                int32_t nodeSize = 0;
                // The && order matters: a failed allocation is never read into, and a short read
                // yields no node. Both pointers may then be null, which free accepts.
                uint8_t* node = data && streamRead(data, 1, size, s) == size ? iptcNodeFromIim(data, size, &nodeSize)
                                                                             : nullptr;
                if (node) readerAddMetadata(ctx, kMetaIptc, node, nodeSize);
                std::free(node);
                std::free(data);
            } else if (std::memcmp(first, "8BIM", 4) == 0) {
                // A nested list gets the "Photoshop 3.0" mark, with its closing zero, that
                // precedes such a list in a JPEG file.
                static const uint8_t kPrefix[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
                addResourceBlock(ctx, s, kMetaIptc, kPrefix, 14, size);
            }
        } else if (id == kResThumbnail && size >= 28) {
            // The thumbnail's own header is 28 bytes, as the size test demands: format 4, width 4,
            // height 4 and the 16 skipped below. The JPEG data begin right after it.
            streamReadU32Be(s);
            r->thumbWidth = streamReadU32Be(s);
            r->thumbHeight = streamReadU32Be(s);
            streamSkip(s, 16);
            r->thumbOffset = streamTell(s);
        } else if (id == kResIcc && metadata && size > 0) {
            addResourceBlock(ctx, s, kMetaIcc, nullptr, 0, size);
        } else if (id == kResExif && metadata && size > 0) {
            // The resource holds bare TIFF data, while the Exif node starts with this six-byte
            // mark. psdWriteResources takes the same six bytes off again.
            static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
            addResourceBlock(ctx, s, kMetaExif, kPrefix, 6, size);
        } else if (id == kResXmp && metadata && size > 0) {
            addResourceBlock(ctx, s, kMetaXmp, nullptr, 0, size);
        }
        // The last entry may lack its padding byte, so the step is held to the section's end.
        // Seeking from dataStart also makes up for branches that read only part of the data.
        if (!streamSeekInside(s, next > end ? end : next)) return kImageReadError;
    }
    return streamSeekInside(s, end) ? kImageOk : kImageReadError;
}

// Reads the layer records; *channelData is where the layers' pixels start
// and *sectionEnd where the merged image's data begin.
// *mergedTransparency tells that the merged image's first extra channel is
// its transparency (a negative layer count says so).
ImageResult psdReadLayerRecords(FileStream* s, const PsdHeader& h, PsdLayerRecord** out, int32_t* count,
                                int64_t* channelData, int64_t* sectionEnd, bool* mergedTransparency) {
    const bool large = h.version == 2;
    *out = nullptr;
    *count = 0;
    *mergedTransparency = false;
    const uint64_t length = readLength(s, large);
    const int64_t start = streamTell(s);
    if (length > uint64_t(streamBytesLeft(s))) return kImageReadError;
    *sectionEnd = start + int64_t(length);
    *channelData = *sectionEnd;
    // An empty section means no layers; the merged image starts right here, as *sectionEnd already
    // says.
    if (length == 0) return kImageOk;
    const uint64_t infoLength = readLength(s, large);
    // Layer information that is absent or larger than its section yields zero layers and no error,
    // so the merged image can still be read.
    if (infoLength == 0 || infoLength > uint64_t(*sectionEnd - streamTell(s))) return kImageOk;
    const int64_t infoEnd = streamTell(s) + int64_t(infoLength);
    // The count is a signed 16-bit value widened to 32 bits before its sign is dropped: 0xFFFD is
    // -3, which means three layers and a merged transparency. Even -32768 negates without overflow
    // and then fails the limit below.
    int32_t n = int16_t(streamReadU16Be(s));
    *mergedTransparency = n < 0;
    if (n < 0) n = -n;
    if (n == 0) return kImageOk;
    if (n > kPsdMaxLayers) return kImageCorrupt;
    // Zeroed memory is relied on: dataBytes is summed from 0, and a name that cannot be read stays
    // an empty string.
    PsdLayerRecord* layers = static_cast<PsdLayerRecord*>(std::calloc(size_t(n), sizeof(PsdLayerRecord)));
    if (!layers) return kImageNoMemory;
    ImageResult result = kImageOk;
    for (int32_t i = 0; i < n && result == kImageOk; ++i) {
        PsdLayerRecord& L = layers[i];
        L.top = int32_t(streamReadU32Be(s));
        L.left = int32_t(streamReadU32Be(s));
        L.bottom = int32_t(streamReadU32Be(s));
        L.right = int32_t(streamReadU32Be(s));
        L.channelCount = streamReadU16Be(s);
        for (int32_t c = 0; c < L.channelCount && result == kImageOk; ++c) {
            const int16_t id = int16_t(streamReadU16Be(s));
            const uint64_t bytes = readLength(s, large);
            // No channel can be longer than the file, and the position test stops a false channel
            // count from reading on past the layer information.
            if (bytes > uint64_t(s->size) || streamTell(s) > infoEnd) {
                result = kImageCorrupt;
                break;
            }
            L.dataBytes += int64_t(bytes);
            if (c < kPsdKeptChannels) {
                L.ids[c] = id;
                L.lengths[c] = int64_t(bytes);
            }
        }
        if (result != kImageOk) break;
        streamSkip(s, 12);  // blend signature, mode, opacity, clipping, flags, filler
        const uint32_t extra = streamReadU32Be(s);
        const int64_t extraStart = streamTell(s);
        if (extraStart > infoEnd || int64_t(extra) > infoEnd - extraStart) {
            result = kImageCorrupt;
            break;
        }
        const int64_t extraEnd = extraStart + extra;
        if (extra > 0) {
            // The extra data hold the mask block, the blending ranges and then the name. A block
            // length that does not fit is not followed; the seek to extraEnd below restores the
            // position in any case.
            const uint32_t mask = streamReadU32Be(s);
            if (int64_t(mask) <= extraEnd - streamTell(s)) streamSkip(s, mask);
            const uint32_t ranges = streamReadU32Be(s);
            if (int64_t(ranges) <= extraEnd - streamTell(s)) streamSkip(s, ranges);
            if (streamTell(s) < extraEnd) psdReadName(s, extraEnd, L.name, sizeof L.name);
        }
        if (!streamSeekInside(s, extraEnd)) result = kImageReadError;
    }
    // On failure the array is released here and the caller sees none. On success it passes to the
    // caller, psdReadBody, which frees it.
    if (result != kImageOk) {
        std::free(layers);
        return result;
    }
    *channelData = streamTell(s);
    *out = layers;
    *count = n;
    return kImageOk;
}

// Comparing the edges avoids a subtraction that could overflow on extreme coordinates. The page
// count and the page search must both use this test, or page numbers would point at the wrong
// layers.
bool layerNonEmpty(const PsdLayerRecord& L) {
    return L.bottom > L.top && L.right > L.left;
}

// ---- rows

struct PsdRowReader {
    FileStream* stream;
    int32_t bytesPerRow;  // in the file: width x 2 at depth 16
    bool deep;
    uint8_t* fileRow;     // one file row (decoded)
    uint8_t* packed;      // one coded row
    // Capacity of packed, which grows to the longest coded row met and is then reused.
    int64_t packedSize;
    bool ranOut;          // a row's data lie past the end of the file
};

// One row into out (bytesPerRow / 2 at depth 16): raw, or a PackBits row of
// `coded` bytes. A coded row is cut at the row's end; one that ends early is an error.
ImageResult psdReadRow(PsdRowReader& r, bool rle, int64_t coded, uint8_t* out) {
    // Rows of 8 bits or 1 bit go straight to the output; 16-bit rows need fileRow first, as they
    // are twice as long as the row delivered.
    uint8_t* dst = r.deep ? r.fileRow : out;
    if (!rle) {
        if (streamRead(dst, 1, size_t(r.bytesPerRow), r.stream) != size_t(r.bytesPerRow)) {
            r.ranOut = true;
            return kImageReadError;
        }
    } else {
        if (coded < 0) return kImageReadError;
        if (coded > streamBytesLeft(r.stream)) {
            r.ranOut = true;
            return kImageReadError;
        }
        // The old contents are not needed, so a new block replaces the old one without a copy. It
        // is allocated first: on failure r.packed still points to valid memory for the cleanup in
        // psdReadBody.
        if (coded > r.packedSize) {
            uint8_t* grown = static_cast<uint8_t*>(checkedMalloc(uint64_t(coded)));
            if (!grown) return kImageNoMemory;
            std::free(r.packed);
            r.packed = grown;
            r.packedSize = coded;
        }
        if (streamRead(r.packed, 1, size_t(coded), r.stream) != size_t(coded)) return kImageReadError;
        int32_t used = 0;
        // The buffer still holds an earlier row; clearing it means that bytes the decoder does not
        // reach are zero instead of old pixels.
        std::memset(dst, 0, size_t(r.bytesPerRow));
        const ImageResult rc = packBitsDecode(r.packed, int32_t(coded), dst, r.bytesPerRow, &used);
        if (rc != kImageOk) return rc;
    }
    // Samples are big-endian in the file. Each pair of bytes becomes one 8-bit sample, so out
    // receives half of bytesPerRow.
    if (r.deep)
        for (int32_t i = 0; i < r.bytesPerRow / 2; ++i) out[i] = sample16To8(be16(r.fileRow + 2 * i));
    return kImageOk;
}

// Row byte counts of `rows` rows (u16, or u32 in large documents).
ImageResult psdReadRowCounts(FileStream* s, bool large, int64_t rows, uint32_t** out) {
    const int width = large ? 4 : 2;
    // The table must fit in what is left of the file, which also bounds the allocation by the
    // file's size.
    if (rows * width > streamBytesLeft(s)) return kImageReadError;
    // Counts are held as 32 bits for both document kinds. The extra 4 bytes keep the request above
    // zero, and the caller frees the array.
    uint32_t* counts = static_cast<uint32_t*>(checkedMalloc(uint64_t(rows) * 4 + 4));
    if (!counts) return kImageNoMemory;
    for (int64_t i = 0; i < rows; ++i) counts[i] = large ? streamReadU32Be(s) : streamReadU16Be(s);
    *out = counts;
    return kImageOk;
}

// The channels of the merged image that become planes.
int compositeChannels(const PsdHeader& h, const ReadContext* ctx, const PsdLayerRecord* layers, int32_t layerCount) {
    int n = h.channels;
    // Grey with transparency is shown as grey alone, as the planes delivered are one, three or
    // four.
    if (n == 2) n = 1;
    // Without layers a fourth channel may be any saved selection, so it is taken as transparency
    // only when the caller sets psdAlpha. Five RGB channels thus give 3 planes by default and,
    // with the switch on, 4 after the cap below.
    if (!ctx->params.psdAlpha && h.channels > 3 && layerCount == 0 && h.mode != kModeCmyk && h.mode != kModeLab)
        n = 3;
    // A first layer of three channels has no transparency of its own, so the merged image's extra
    // channel is not taken for one either.
    if (h.mode != kModeCmyk && h.channels >= 3 && layerCount >= 1 && layers[0].channelCount == 3) n = 3;
    if (n > 4) n = 4;
    if (h.mode == kModeBitmap || h.mode == kModeGrey) n = 1;
    return n;
}

bool thumbnailWanted(const ReadContext* ctx, const PsdResources& r) {
    const LoadParams& p = ctx->params;
    if (!r.thumbOffset || !(p.flags & kLoadQuickThumbnail) || !p.embeddedPreview) return false;
    // Too small means smaller on both sides: for a 256 x 256 target a 160 x 120 thumbnail is, a
    // 300 x 100 one is not. It rules the thumbnail out only when flag 0x400000 is set as well.
    const bool tooSmall = p.targetWidth > 0 && p.targetHeight > 0 && int64_t(r.thumbWidth) < p.targetWidth &&
                          int64_t(r.thumbHeight) < p.targetHeight;
    return !((p.flags & 0x400000) && tooSmall);
}

// The merged image stores all rows of channel 0, then all of channel 1 and so on. The stream must
// stand at the first row, behind the compression code and any count table. Channels beyond
// `planes` come last and are not read.
ImageResult psdReadComposite(PsdRowReader& rr, const PsdHeader& h, ImageHeaderRecord& ih, ReadContext* ctx,
                             bool rle, const uint32_t* counts, int planes) {
    ImageResult result = kImageOk;
    int64_t position = streamTell(rr.stream);
    for (int c = 0; c < planes && result == kImageOk; ++c)
        for (int32_t y = 0; y < int32_t(h.height) && result == kImageOk; ++y) {
            // One count table serves every channel: at height 100, row 5 of channel 2 uses
            // counts[205].
            const int64_t coded = rle ? counts[int64_t(c) * h.height + y] : rr.bytesPerRow;
            // The position is advanced by the declared sizes and sought for each row, so a row
            // that decodes to less or more than expected cannot shift the rows after it.
            if (!streamSeekInside(rr.stream, position)) {
                rr.ranOut = position >= rr.stream->size;
                return kImageReadError;
            }
            result = psdReadRow(rr, rle, coded, ih.rowBuffer);
            if (result == kImageOk) result = readerPutLines(ctx, c, y, 1);
            position += coded;
        }
    return result;
}

// Photoshop and GIMP store a merged image with transparency blended over
// white; other writers store its colours as they are. A matted composite has
// no colour below 255 - alpha (fully transparent pixels are white).
bool psdCompositeIsMatted(const BitmapRecord* bm) {
    // A blend over white gives at least 255 - alpha: with alpha 100 no colour can be below 155.
    // One level less, 154, is allowed for rounding, while 153 proves that the colours are stored
    // as they are. A fully opaque image gives false, as there is nothing to take off.
    bool partial = false;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bm->bytesPerPixel) {
            const int a = p[3];
            // Opaque pixels look the same with and without a matte, so they tell nothing.
            if (a == 255) continue;
            partial = true;
            // One level of rounding in the writer's blend.
            for (int c = 0; c < 3; ++c)
                if (int(p[c]) < 255 - a - 1) return false;
        }
    }
    return partial;
}

// Takes a white matte back off the colours where alpha is partial.
void psdRemoveWhiteMatte(BitmapRecord* bm) {
    // The pipeline may have delivered another pixel layout or no bitmap; the arithmetic below
    // holds only for 8-bit RGBA with alpha as the fourth byte.
    if (!bm || !bm->pixels || bm->pixelType != kPixRgba || bm->bitsPerComponent != 8) return;
    if (!psdCompositeIsMatted(bm)) return;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bm->bytesPerPixel) {
            const int a = p[3];
            // At alpha 0 no colour is left to recover and the division would be by zero; at 255
            // the blend changed nothing.
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) {
                // Undoes stored = colour * a / 255 + 255 - a. With a = 128 and 191 stored, 191 -
                // 255 + 128 = 64, and (255 * 64 + 64) / 128 = 128. The a / 2 rounds to nearest,
                // and the clamp catches the one level of slack that the matte test allows.
                const int v = (255 * (int(p[c]) - 255 + a) + a / 2) / a;
                p[c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

// A ZIP-coded layer channel (compression 2, or 3 with each row stored as
// differences from its left neighbour, 16-bit ones big-endian) between the
// stream position and channelEnd, delivered row by row to `plane`.
ImageResult psdReadZipChannel(PsdRowReader& rr, ReadContext* ctx, ImageHeaderRecord& ih, int plane, int32_t height,
                              int64_t channelEnd, bool predicted) {
    const int64_t codedBytes = channelEnd - streamTell(rr.stream);
    const int64_t plainBytes = int64_t(rr.bytesPerRow) * height;
    // The inflater takes 32-bit sizes, so larger channels are refused before the casts. An end at
    // or before the current position leaves no coded data.
    if (codedBytes <= 0 || codedBytes > INT32_MAX || plainBytes > INT32_MAX) return kImageReadError;
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(codedBytes)));
    uint8_t* plain = static_cast<uint8_t*>(checkedMalloc(uint64_t(plainBytes) + 1));
    // Both pointers are tested together because both are freed at the end, whichever of them is
    // null.
    ImageResult result = coded && plain ? kImageOk : kImageNoMemory;
    if (result == kImageOk && streamRead(coded, 1, size_t(codedBytes), rr.stream) != size_t(codedBytes))
        result = kImageReadError;
    // The output must be exactly one full channel; a shorter or failed stream would leave rows
    // undefined.
    if (result == kImageOk &&
        inflateBuffer(int32_t(codedBytes), coded, int32_t(plainBytes), plain) != plainBytes)
        result = kImageReadError;
    for (int32_t y = 0; y < height && result == kImageOk; ++y) {
        uint8_t* row = plain + int64_t(y) * rr.bytesPerRow;
        if (predicted && rr.deep) {
            // Differences are between whole 16-bit samples, so the carry has to cross from the low
            // to the high byte: 0x01FF followed by a difference of 0x0002 gives 0x0201. The first
            // sample is stored as it is, and working left to right means that the neighbour is
            // already restored.
            for (int32_t i = 2; i + 1 < rr.bytesPerRow; i += 2) {
                const uint16_t v = uint16_t((row[i] << 8 | row[i + 1]) + (row[i - 2] << 8 | row[i - 1]));
                row[i] = uint8_t(v >> 8);
                row[i + 1] = uint8_t(v);
            }
        } else if (predicted) {
            // The sum wraps at 256: 250 followed by a difference of 10 gives 4. Each row starts
            // afresh from its own first byte.
            for (int32_t i = 1; i < rr.bytesPerRow; ++i) row[i] = uint8_t(row[i] + row[i - 1]);
        }
        if (rr.deep)
            for (int32_t i = 0; i < rr.bytesPerRow / 2; ++i) ih.rowBuffer[i] = sample16To8(be16(row + 2 * i));
        else
            std::memcpy(ih.rowBuffer, row, size_t(rr.bytesPerRow));
        result = readerPutLines(ctx, plane, y, 1);
    }
    std::free(coded);
    std::free(plain);
    return result;
}

// Reads one layer from the stream position, where its first channel must begin. Channels come in
// the file's order, each with its own compression code, and are delivered to the plane that their
// id names. A channel that is not shown is stepped over by its length.
ImageResult psdReadLayer(PsdRowReader& rr, const PsdHeader& h, const PsdLayerRecord& L, ImageHeaderRecord& ih,
                         ReadContext* ctx, int planes) {
    const bool large = h.version == 2;
    // Fits 32 bits because psdReadBody has checked the layer's extent with 64-bit arithmetic.
    const int32_t height = L.bottom - L.top;
    ImageResult result = kImageOk;
    int64_t channelStart = streamTell(rr.stream);
    const int kept = L.channelCount < kPsdKeptChannels ? L.channelCount : kPsdKeptChannels;
    for (int c = 0; c < kept && result == kImageOk; ++c) {
        const int64_t channelEnd = channelStart + L.lengths[c];
        // Ids may stand in any order: -1, 0, 1, 2 become planes 3, 0, 1, 2. Masks have ids below
        // -1, so their plane stays negative and fails the test below, as does a plane at or above
        // `planes`.
        const int plane = L.ids[c] == -1 ? 3 : L.ids[c];
        // User masks and extra channels have their own sizes; they are skipped.
        if (plane >= 0 && plane < planes && L.lengths[c] >= 2) {
            const uint16_t compression = streamReadU16Be(rr.stream);
            // The codes are 0 for raw rows, 1 for PackBits, 2 for ZIP and 3 for ZIP with row
            // differences.
            if (compression > 3) return kImageReadError;
            if (compression >= 2) {
                result = psdReadZipChannel(rr, ctx, ih, plane, height, channelEnd, compression == 3);
                if (result == kImageOk && !streamSeekInside(rr.stream, channelEnd)) result = kImageReadError;
                channelStart = channelEnd;
                continue;
            }
            uint32_t* counts = nullptr;
            // Each layer channel has its own count table, unlike the merged image with one for
            // all. If reading it fails, the row loop does not start and the null pointer is never
            // used.
            if (compression == 1) result = psdReadRowCounts(rr.stream, large, height, &counts);
            int64_t position = streamTell(rr.stream);
            for (int32_t y = 0; y < height && result == kImageOk; ++y) {
                const int64_t coded = compression ? counts[y] : rr.bytesPerRow;
                // A row may not reach into the next channel's data, even where the file itself
                // goes on.
                if (position + coded > channelEnd) result = kImageReadError;
                if (result == kImageOk && !streamSeekInside(rr.stream, position)) result = kImageReadError;
                if (result == kImageOk) result = psdReadRow(rr, compression == 1, coded, ih.rowBuffer);
                if (result == kImageOk) result = readerPutLines(ctx, plane, y, 1);
                position += coded;
            }
            std::free(counts);
        }
        // Moves to the declared end for skipped channels too, and past any spare bytes behind the
        // last row.
        if (result == kImageOk && !streamSeekInside(rr.stream, channelEnd)) result = kImageReadError;
        channelStart = channelEnd;
    }
    return result;
}

}  // namespace

namespace {

// Parses the sections in file order, chooses between thumbnail, layer and merged image, then runs
// the pipeline once. From the resource section on, errors leave through `done`, where the buffers
// are freed.
ImageResult psdReadBody(FileStream* s, ReadContext* ctx) {
    PsdHeader h{};
    ImageResult result = psdReadHeader(s, ctx, &h);
    if (result != kImageOk) return result;
    const bool large = h.version == 2;

    // The section comes before the resources and has to be consumed in any mode; its contents are
    // used only as the palette of an indexed document.
    const uint32_t colourBytes = streamReadU32Be(s);
    if (colourBytes > streamBytesLeft(s)) return kImageReadError;
    uint8_t* colourData = nullptr;
    if (colourBytes > 0) {
        colourData = static_cast<uint8_t*>(checkedMalloc(colourBytes));
        if (!colourData) return kImageNoMemory;
        if (streamRead(colourData, 1, colourBytes, s) != colourBytes) {
            std::free(colourData);
            return kImageReadError;
        }
    }

    // These are declared before the first goto because C++ does not allow a jump past an
    // initialisation into its scope. The null pointers let the cleanup free each one whether or
    // not it was allocated.
    PsdResources res = {};
    PsdLayerRecord* layers = nullptr;
    int32_t layerCount = 0;
    int64_t channelData = 0, sectionEnd = 0;
    uint32_t* counts = nullptr;
    PsdRowReader rr = {s, 0, h.depth == 16, nullptr, nullptr, 0, false};
    ImageHeaderRecord ih;
    int32_t page = 0, nonEmpty = 0;
    const PsdLayerRecord* layer = nullptr;
    int32_t width = 0, height = 0;
    int planes = 0;
    bool rle = false;
    bool mergedTransparency = false;

    result = psdReadResources(s, ctx, &res);
    if (result == kImageOk) result = psdReadLayerRecords(s, h, &layers, &layerCount, &channelData, &sectionEnd,
                                                                 &mergedTransparency);
    if (result != kImageOk) goto done;
    // Page 0 is the merged image and pages 1 and up are the non-empty layers in file order. With
    // five layers, two of them empty, the count is 4.
    for (int32_t i = 0; i < layerCount; ++i) nonEmpty += layerNonEmpty(layers[i]);
    ctx->imageCount = 1 + nonEmpty;

    if (thumbnailWanted(ctx, res)) {
        if (!streamSeekInside(s, res.thumbOffset)) {
            result = kImageReadError;
            goto done;
        }
        // The thumbnail stands in for the whole decode: neither a layer nor the merged image is
        // read after it.
        result = jpegReadImageEx(s, ctx, "PSD thumbnail", 0, int32_t(h.width), int32_t(h.height), 8, 1, 0, 0);
        goto done;
    }

    page = readerGetPage(ctx, 0);
    if (page > 0 && page < ctx->imageCount) {
        int64_t skip = 0;
        // Empty layers do not count as pages, but their channel data still lie in the file, so
        // their bytes are added to the skip. If the first of three layers is empty, page 2 is the
        // third, found behind the data of the first two.
        for (int32_t i = 0, seen = 0; i < layerCount; ++i) {
            if (layerNonEmpty(layers[i]) && ++seen == page) {
                layer = &layers[i];
                break;
            }
            skip += layers[i].dataBytes;
        }
        // The extents are taken in 64 bits, since the coordinates come from the file and their
        // 32-bit difference could overflow.
        if (!layer || !streamSeekInside(s, channelData + skip) ||
            int64_t(layer->right) - layer->left > libraryLimits().maxSide ||
            int64_t(layer->bottom) - layer->top > libraryLimits().maxSide) {
            result = kImageCorrupt;
            goto done;
        }
        width = layer->right - layer->left;
        height = layer->bottom - layer->top;
        planes = layer->channelCount < 4 ? layer->channelCount : 4;
        // Two channels are grey and transparency; just the grey one is shown.
        if (planes == 2) planes = 1;
        if (h.mode == kModeBitmap || h.mode == kModeGrey) planes = 1;
        ctx->readerValues.layer.left = layer->left;
        ctx->readerValues.layer.top = layer->top;
        // Used for a layer only to fill the compression field of the header record; psdReadLayer
        // goes by the code in front of each channel.
        rle = true;
    } else {
        // Page 0, and any page number past the last, reads the merged image, which follows the
        // layer section.
        if (!streamSeekInside(s, sectionEnd)) {
            result = kImageReadError;
            goto done;
        }
        const uint16_t compression = streamReadU16Be(s);
        if (compression > 1) {
            result = readerFail(ctx, kImageTryNext, kFailUnsupported, "PSD: Unknown compression !");
            goto done;
        }
        rle = compression == 1;
        // The table covers every channel in the file, also those not shown, because the pixel data
        // begin only after all of it. Three channels at height 100 have 300 counts.
        if (rle) result = psdReadRowCounts(s, large, int64_t(h.channels) * h.height, &counts);
        if (result != kImageOk) goto done;
        width = int32_t(h.width);
        height = int32_t(h.height);
        planes = compositeChannels(h, ctx, layers, layerCount);
    }
    // Colour modes that need more planes than the file gives cannot be shown.
    if (planes < 1 || (h.mode == kModeCmyk && planes < 4) || (h.mode == kModeLab && planes < 3) ||
        (h.mode == kModeIndexed && (h.depth != 8 || colourBytes < 768)) || (h.depth == 1 && planes != 1)) {
        // An indexed picture needs 8-bit indices and a full table, 256 entries of three bytes or
        // 768 in all; a depth of 1 allows a single plane.
        result = readerFail(ctx, kImageTryNext, kFailUnsupported, "PSD: Unsupported channels !");
        goto done;
    }

    readerHeaderPlanes(&ih, "Adobe Photoshop Document", width, height, planes, h.depth == 1 ? 1 : 8);
    ih.layoutFlags = kRowPlaneByPlane;
    ih.xDpi = res.xDpi;
    ih.yDpi = res.yDpi;
    ih.compression = rle ? kCompressRle : kCompressNone;
    if (h.mode == kModeCmyk) {
        // Photoshop stores CMYK inverted, with 0 for full ink, and the flag passes that on to the
        // pipeline.
        ih.layoutFlags |= kRowCmykInverted;
        ih.colorModel = kColorCmyk;
    } else if (h.mode == kModeLab) {
        ih.layoutFlags |= kLayoutLabUnsignedD50;
        ih.colorModel = kColorLab;
    } else if (h.depth == 16) {
        // The pipeline gets 8-bit rows, so the full fields record what the file holds: three
        // planes of 16 bits give 48.
        ih.fullWidth = ih.width;
        ih.fullHeight = ih.height;
        ih.fullBits = 16 * planes;
        ih.fullBytesPerPlane = ih.width * 2;
    }
    // Length of an uncoded row in the file, not of the row delivered: at width 100 it is 200 for
    // depth 16, 100 for depth 8 and 13 for depth 1.
    rr.bytesPerRow = h.depth == 16 ? ih.width * 2 : ih.bytesPerPlane;
    if (rr.deep) {
        rr.fileRow = static_cast<uint8_t*>(checkedMalloc(uint64_t(rr.bytesPerRow)));
        if (!rr.fileRow) {
            result = kImageNoMemory;
            goto done;
        }
    }
    // Must come before any row is read, since the row functions write into ih.rowBuffer. After a
    // successful begin, readerEndImage below runs even if a row failed, and `result` still carries
    // that error.
    result = readerBeginImage(ctx, &ih);
    if (result != kImageOk) goto done;
    if (layer)
        result = psdReadLayer(rr, h, *layer, ih, ctx, planes);
    else
        result = psdReadComposite(rr, h, ih, ctx, rle, counts, planes);

    // A duotone is shown as its grey plane, without its ink data. An indexed picture passes the
    // table as stored, 256 reds, then the greens, then the blues.
    if (h.mode == kModeDuotone)
        readerEndImage(ctx, 0, 0, nullptr);
    else if (h.mode == kModeIndexed)
        readerEndImage(ctx, 0x110, 8, colourData);
    else if (h.depth == 1)
        readerEndImage(ctx, 1, 1, nullptr);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    // The merged image's transparency (a negative layer count says so, layers
    // with alpha imply it) may come matted on white or as it is.
    if (!layer && h.mode == kModeRgb && planes == 4 && (mergedTransparency || layerCount > 0))
        psdRemoveWhiteMatte(ctx->bitmap);

done:
    // Counts as truncated only when the picture had begun, no other message is set and the data
    // really ended. A decoding error in the middle of the file stays a plain read error.
    if (result == kImageReadError && ctx->begun && !ctx->message[0] && (rr.ranOut || streamEof(s)))
        readerSetTruncated(ctx, "PSD");
    std::free(rr.fileRow);
    std::free(rr.packed);
    std::free(counts);
    std::free(layers);
    std::free(colourData);
    return result;
}

}  // namespace

// Past the signature, a file that ends before the picture begins was cut.
ImageResult psdReadImage(FileStream* s, ReadContext* ctx) { return readerCutIfEarly(ctx, psdReadBody(s, ctx), "PSD"); }

// ---- writing

namespace {

// One channel of a page of a layered document, PackBits-coded row by row.
struct PsdCodedChannel {
    // Coded rows one after another without gaps, grown by psdKeepRow; the counts tell where each
    // row ends.
    uint8_t* data;
    int64_t bytes, capacity;
    uint16_t* counts;  // coded bytes of each row
};

// A page of a layered document, kept until the last one is in: only then is
// the document's mode (the richest of its pages) known.
struct PsdKeptPage {
    int32_t width, height;
    int colours;  // 1 grey, 3 colour
    bool alpha;
    // The transparency sits at index `colours`: 1 on a grey page, 3 on a colour page.
    PsdCodedChannel channel[4];  // the colours, then the transparency
};

// Created by psdMultiPageOpen, passed to each psdMultiPageAdd and released by psdMultiPageClose.
// It starts zeroed, and the code relies on that: a null, a zero position or a zero flag means not
// done yet.
struct PsdWriteState {
    FileStream* stream;
    int32_t layerCount;
    int32_t layersWritten;
    int32_t sectionPosition;     // of the layer-and-mask section length
    int32_t colourDataPosition;  // of the reserved palette, 0 when none
    int32_t reservedChannels;    // channels of the reserved layer records, 0 when none
    uint8_t firstPage;
    uint8_t layered;
    uint8_t alphaLayer;          // a single RGBA page: its transparency also as a layer
    uint8_t assembled;           // a layered document's pages are written
    int32_t pageCount;
    int32_t pagesKept;
    PsdKeptPage* kept;           // a layered document's pages, pageCount of them
    // Declared with one element, but the structure is allocated with room for pageCount more.
    int32_t recordPositions[1];  // one per page
};

struct PsdPage {
    int32_t channels, depth, width, height, mode;
};

// Every layer gets this name. Its padded field of 12 bytes is part of the fixed record size in
// layerRecordBytes, so a name of another padded length means changing the 20 and the 54 too.
const char kLayerName[] = "Background";

bool putBytes(FileStream* s, const void* data, size_t n) { return streamWrite(data, 1, n, s) == n; }
bool putU16(FileStream* s, uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return putBytes(s, b, 2);
}
bool putU32(FileStream* s, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return putBytes(s, b, 4);
}
bool putZeros(FileStream* s, int64_t n) {
    static const uint8_t kZeros[256] = {};
    // Goes out in pieces of up to 256 bytes: 600 zeros are written as 256, 256 and 88. A count of
    // zero or less writes nothing and succeeds.
    for (; n > 0; n -= 256)
        if (!putBytes(s, kZeros, size_t(n < 256 ? n : 256))) return false;
    return true;
}

PsdPage pageOf(const WriteContext* ctx) {
    PsdPage p;
    p.width = ctx->width;
    p.height = ctx->height;
    p.depth = ctx->pixelType == kPixBilevel ? 1 : 8;
    // True colour has one channel per byte of a pixel, 24 bits giving 3 and 32 giving 4. The other
    // types have one.
    p.channels = ctx->pixelType == kPixTrueColor ? ctx->bitsPerPixel / 8 : 1;
    p.mode = ctx->pixelType == kPixBilevel ? kModeBitmap
             : ctx->pixelType == kPixGrey  ? kModeGrey
             : ctx->pixelType == kPixPalette ? kModeIndexed
                                             : kModeRgb;
    return p;
}

bool psdWriteHeader(FileStream* s, const PsdPage& p) {
    // Signature, version 1 and six reserved zeros. Version 1 fixes the widths used by the rest of
    // the writer: 32-bit lengths and 16-bit row counts.
    static const uint8_t kStart[12] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    return putBytes(s, kStart, sizeof kStart) && putU16(s, uint32_t(p.channels)) && putU32(s, uint32_t(p.height)) &&
           putU32(s, uint32_t(p.width)) && putU16(s, uint32_t(p.depth)) && putU16(s, uint32_t(p.mode));
}

bool putResource(FileStream* s, uint16_t id, const uint8_t* data, int64_t size) {
    if (size < 0 || size > INT32_MAX) return true;
    bool ok = putBytes(s, "8BIM", 4) && putU16(s, id) && putU16(s, 0) && putU32(s, uint32_t(size)) &&
              putBytes(s, data, size_t(size));
    // Testing the file position works like testing the size, because the list starts at an even
    // offset: 26 + 4 + 4 = 34, or 802 behind a 768-byte palette. The padding byte is not counted
    // in the size field.
    if (ok && (streamTell(s) & 1)) ok = streamPutc(0x20, s) != EOF;
    return ok;
}

bool psdWriteResources(FileStream* s, const WriteContext* ctx) {
    // The total is not known until the blocks are out, so a zero holds its place and is
    // overwritten below; the stream then returns to the end for the next section.
    const int32_t lengthPosition = streamTell(s);
    bool ok = putU32(s, 0);
    uint8_t resolution[16] = {};
    const int xDpi = ctx->xDpi > 0 ? ctx->xDpi : 0, yDpi = ctx->yDpi > 0 ? ctx->yDpi : 0;
    // The resolution as 16.16 fixed point with its two unit fields set to 1: 300 dpi is written as
    // 01 2C 00 00. An unset or negative resolution is written as 0.
    const uint8_t x[8] = {uint8_t(xDpi >> 8), uint8_t(xDpi), 0, 0, 0, 1, 0, 1};
    const uint8_t y[8] = {uint8_t(yDpi >> 8), uint8_t(yDpi), 0, 0, 0, 1, 0, 1};
    std::memcpy(resolution, x, 8);
    std::memcpy(resolution + 8, y, 8);
    ok = ok && putResource(s, kResResolution, resolution, sizeof resolution);
    const uint8_t* iim = nullptr;
    int32_t iimBytes = 0;
    // Only what the keep switches let through, as every other writer does.
    const SaveParams& p = ctx->params;
    for (const MetadataBlock* m = ctx->metadata; m && ok; m = m->next) {
        // Drops the six-byte Exif mark at the start of the node, as the resource holds the data
        // without it. A block with nothing behind the mark is left out.
        if (m->kind == kMetaExif && p.keepExif && m->size > 6)
            ok = putResource(s, kResExif, m->data + 6, m->size - 6);
        else if (m->kind == kMetaIptc && p.keepIptc && iptcNodeResource(m->data, m->size, &iim, &iimBytes))
            ok = putResource(s, kResIptc, iim, iimBytes);  // plain IIM, as readers expect
        else if (m->kind == kMetaXmp && p.keepXmp && m->size > 0)
            ok = putResource(s, kResXmp, m->data, m->size);
        else if (m->kind == kMetaIcc && (p.flags & kSaveKeepIcc) && m->size > 0)
            ok = putResource(s, kResIcc, m->data, m->size);
    }
    const int32_t end = streamTell(s);
    ok = ok && streamSeek(s, lengthPosition, SEEK_SET) == 0 && putU32(s, uint32_t(end - lengthPosition - 4)) &&
         streamSeek(s, end, SEEK_SET) == 0;
    return ok;
}

bool psdWriteName(FileStream* s, const char* name) {
    uint8_t field[256] = {};
    const size_t n = std::strlen(name);
    field[0] = uint8_t(n);
    std::memcpy(field + 1, name, n);
    // The length byte and text are rounded up to a multiple of 4 with zeros: "Background" takes 1
    // + 10 = 11, so 12 bytes are written. The one-byte length limits a name to 255 characters.
    return putBytes(s, field, (n + 1 + 3) & ~size_t(3));
}

// A layer is placed at the top left corner with the page's full size. `lengths` needs one entry
// per channel, each counting the compression code and row table as well as the rows.
bool psdWriteLayerRecord(FileStream* s, const PsdPage& p, const uint32_t* lengths) {
    bool ok = putU32(s, 0) && putU32(s, 0) && putU32(s, uint32_t(p.height)) && putU32(s, uint32_t(p.width)) &&
              putU16(s, uint32_t(p.channels));
    // The fourth channel is the transparency and gets id -1, written as 0xFFFF; the first three
    // keep their index as id.
    for (int c = 0; c < p.channels && ok; ++c) ok = putU16(s, c == 3 ? 0xFFFF : uint32_t(c)) && putU32(s, lengths[c]);
    static const uint8_t kBlend[12] = {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0};
    // The 20 bytes of extra data are an empty mask block of 4, empty blending ranges of 4 and the
    // padded name of 12.
    return ok && putBytes(s, kBlend, sizeof kBlend) && putU32(s, 20) && putU32(s, 0) && putU32(s, 0) &&
           psdWriteName(s, kLayerName);
}

// Rectangle 16, channel count 2, blend fields 12, extra length 4 and extra data 20 make 54, plus
// an id and a 32-bit length per channel: 78 for four channels. It must match the record writers
// exactly, as space is reserved and sizes are summed with it.
int64_t layerRecordBytes(int channels) { return 54 + 6 * int64_t(channels); }

// Writes `rows` coded rows of width bytes from planar data, filling in a
// reserved table of u16 counts; adds the coded bytes to *total.
bool writeCodedRows(FileStream* s, const uint8_t* data, int32_t rows, int32_t width, int32_t tablePosition,
                    int64_t* total) {
    uint16_t* counts = static_cast<uint16_t*>(checkedMalloc(uint64_t(rows) * 2 + 2));
    if (!counts) return false;
    bool ok = true;
    for (int32_t y = 0; y < rows && ok; ++y) {
        int32_t n = 0;
        // Row counts are 16 bits wide in a version 1 document, so a row that codes to more than
        // 65535 bytes fails the write instead of storing a wrapped count.
        ok = streamWritePackBits(s, data + int64_t(y) * width, width, &n) == 0 && n <= 0xFFFF;
        counts[y] = uint16_t(n);
        *total += n;
    }
    // The table stands before the rows but is known only after them: seek back, fill it in and
    // return, so that the caller goes on writing behind the data.
    const int32_t end = streamTell(s);
    ok = ok && streamSeek(s, tablePosition, SEEK_SET) == 0;
    for (int32_t y = 0; y < rows && ok; ++y) ok = putU16(s, counts[y]);
    ok = ok && streamSeek(s, end, SEEK_SET) == 0;
    std::free(counts);
    return ok;
}

bool psdReserveLayerRecords(PsdWriteState* st, const PsdPage& p);
bool psdFinishLayers(PsdWriteState* st, const PsdPage& p);

// One layer's planes, coded, then its record at recordPosition.
ImageResult psdWriteLayerData(FileStream* s, const uint8_t* planar, int64_t planeBytes, int32_t rowBytes,
                              const PsdPage& p, int32_t recordPosition) {
    uint32_t lengths[4] = {};
    for (int c = 0; c < p.channels; ++c) {
        int64_t total = 0;
        // The count table starts right behind the two-byte compression code that is written next.
        const int32_t table = streamTell(s) + 2;
        if (!putU16(s, 1) || !putZeros(s, int64_t(p.height) * 2) ||
            !writeCodedRows(s, planar + c * planeBytes, p.height, rowBytes, table, &total))
            return kImageWriteError;
        // The record's length covers the code, the table and the rows: 100 rows coded into 5000
        // bytes give 5000 + 200 + 2 = 5202.
        lengths[c] = uint32_t(total + 2 * int64_t(p.height) + 2);
    }
    const int32_t end = streamTell(s);
    if (streamSeek(s, recordPosition, SEEK_SET) != 0 || !psdWriteLayerRecord(s, p, lengths) ||
        streamSeek(s, end, SEEK_SET) != 0)
        return kImageWriteError;
    return kImageOk;
}

// Takes the page from the pipeline and writes it as a layer when recordPosition is above 0,
// otherwise as the merged image. A merged single channel goes out raw row by row; anything else is
// gathered first and PackBits-coded.
ImageResult psdWriteChannels(PsdWriteState* st, WriteContext* ctx, const PsdPage& p, int32_t recordPosition) {
    FileStream* s = st->stream;
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    h.planes = int16_t(p.channels);
    h.bitsPerPlane = int16_t(p.depth);
    h.bytesPerPlane = p.depth == 1 ? (p.width + 7) / 8 : p.width;
    if (st->colourDataPosition) {
        h.paletteForm = 0x110;
        h.paletteBits = 8;
    }
    std::snprintf(h.formatName, sizeof h.formatName, "PSD");
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;
    // The palette is there only after writerBeginWrite, though its place in the file lies before
    // the resources. It goes into the space psdMultiPageAdd reserved, and the stream then returns
    // to where it was.
    if (st->colourDataPosition && h.palette && p.mode == kModeIndexed) {
        const int32_t here = streamTell(s);
        if (streamSeek(s, st->colourDataPosition, SEEK_SET) != 0 || !putBytes(s, h.palette, 768) ||
            streamSeek(s, here, SEEK_SET) != 0)
            result = kImageWriteError;
    }
    const bool layer = recordPosition > 0;
    if (result == kImageOk && p.channels == 1 && !layer) {
        if (!putU16(s, 0)) result = kImageWriteError;
        for (int32_t y = 0; y < p.height && result == kImageOk; ++y) {
            result = writerGetLines(ctx, y, 1);
            if (result != kImageOk) break;
            // A set bit is white in the library and black in a Photoshop bitmap, so each byte is
            // inverted.
            if (p.depth == 1)
                for (int32_t i = 0; i < h.bytesPerPlane; ++i) h.rowBuffer[i] = uint8_t(~h.rowBuffer[i]);
            if (!putBytes(s, h.rowBuffer, size_t(h.bytesPerPlane))) result = kImageWriteError;
        }
    } else if (result == kImageOk) {
        const int64_t planeBytes = int64_t(h.bytesPerPlane) * p.height;
        // The pipeline gives a row with its channels side by side, but the file wants one whole
        // channel after another, so the full picture is held in planar form.
        uint8_t* planar = static_cast<uint8_t*>(checkedMalloc(uint64_t(planeBytes) * p.channels + 1));
        if (!planar) result = kImageNoMemory;
        for (int32_t y = 0; y < p.height && result == kImageOk; ++y) {
            result = writerGetLines(ctx, y, 1);
            if (result != kImageOk) break;
            for (int c = 0; c < p.channels; ++c)
                std::memcpy(planar + c * planeBytes + int64_t(y) * h.bytesPerPlane,
                            h.rowBuffer + int64_t(c) * h.bytesPerPlane, size_t(h.bytesPerPlane));
        }
        if (result == kImageOk && layer) {
            result = psdWriteLayerData(s, planar, planeBytes, h.bytesPerPlane, p, recordPosition);
        } else if (result == kImageOk) {
            if (st->alphaLayer) {
                // Some programs take transparency from a layer only; the
                // merged image keeps its colours and alpha as they are.
                st->layerCount = 1;
                // The layer section comes before the merged image in the file, so the order is
                // fixed: reserve the records, write the layer's channels, fill in the lengths, and
                // only then write the merged data from the same planar buffer.
                if (!psdReserveLayerRecords(st, p)) result = kImageWriteError;
                if (result == kImageOk)
                    result = psdWriteLayerData(s, planar, planeBytes, h.bytesPerPlane, p, st->recordPositions[0]);
                if (result == kImageOk && !psdFinishLayers(st, p)) result = kImageWriteError;
            }
            const int32_t table = streamTell(s) + 2;
            // The merged image has one code and one table for the rows of all channels: 100 rows
            // of 4 channels reserve 400 counts. This is why the planes are coded in a single call.
            const int64_t rows = int64_t(p.height) * p.channels;
            int64_t total = 0;
            if (!putU16(s, 1) || !putZeros(s, rows * 2) ||
                !writeCodedRows(s, planar, int32_t(rows), h.bytesPerPlane, table, &total))
                result = kImageWriteError;
        }
        std::free(planar);
    }
    writerEndWrite(ctx);
    return result;
}

bool psdReserveLayerRecords(PsdWriteState* st, const PsdPage& p) {
    FileStream* s = st->stream;
    // A negative count tells readers that the merged image's fourth channel
    // is its transparency.
    const int32_t count = p.channels == 4 ? -st->layerCount : st->layerCount;
    // The zero holds the place of the layer information's length until psdFinishLayers. The mask
    // turns a count of -1 into 0xFFFF, its 16-bit form.
    bool ok = putU32(s, 0) && putU16(s, uint32_t(count) & 0xFFFF);
    for (int32_t i = 0; i < st->layerCount && ok; ++i) {
        st->recordPositions[i] = streamTell(s);
        ok = putZeros(s, layerRecordBytes(p.channels));
    }
    // Tells psdFinishLayers that records exist and the section lengths have to be filled in.
    st->reservedChannels = p.channels;
    return ok;
}

// Fills in the section lengths once the last layer's data are written; the
// layer information is kept to an even length as readers expect.
bool psdFinishLayers(PsdWriteState* st, const PsdPage& p) {
    FileStream* s = st->stream;
    int32_t end = streamTell(s);
    if (!st->reservedChannels)  // no layer records: the section stays empty
        return streamSeek(s, 0, SEEK_SET) == 0 && psdWriteHeader(s, p) && streamSeek(s, end, SEEK_SET) == 0;
    // The layer information begins 8 bytes after sectionPosition, behind the two length fields.
    // With the section at 100 and the end at 301 it is 193 bytes, so one zero is added; the
    // lengths below become 198 and 194.
    if ((end - st->sectionPosition - 8) & 1) {
        if (streamPutc(0, s) == EOF) return false;
        ++end;
    }
    return streamSeek(s, 0, SEEK_SET) == 0 && psdWriteHeader(s, p) &&
           streamSeek(s, st->sectionPosition, SEEK_SET) == 0 && putU32(s, uint32_t(end - st->sectionPosition - 4)) &&
           putU32(s, uint32_t(end - st->sectionPosition - 8)) && streamSeek(s, end, SEEK_SET) == 0;
}

// ---- layered documents

void psdFreeKeptPage(PsdKeptPage* page) {
    // Clearing each channel after freeing it allows a second call: psdKeepPage does this on
    // failure, and psdMultiPageClose goes over the pages again.
    for (PsdCodedChannel& c : page->channel) {
        std::free(c.data);
        std::free(c.counts);
        c = PsdCodedChannel{};
    }
}

// Codes one row of a channel onto its kept data; false when memory runs out.
bool psdKeepRow(PsdCodedChannel* c, const uint8_t* row, int32_t width, int32_t y, uint8_t* scratch) {
    // Rows must arrive in order, as each is appended to the last. Scratch must hold the worst case
    // of the encoder, for which the callers allocate twice the width plus 2. A row coded to more
    // than 65535 bytes also returns false, since its count has 16 bits.
    const int32_t n = packBitsEncode(row, width, scratch);
    if (n > 0xFFFF) return false;
    if (c->bytes + n > c->capacity) {
        // Doubling keeps the number of reallocations low: a first row of 100 bytes reserves 456.
        // If realloc fails, c->data still owns the old block, and it is freed with the page.
        const int64_t capacity = (c->bytes + n) * 2 + 256;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(c->data, size_t(capacity)));
        if (!grown) return false;
        c->data = grown;
        c->capacity = capacity;
    }
    std::memcpy(c->data + c->bytes, scratch, size_t(n));
    c->bytes += n;
    c->counts[y] = uint16_t(n);
    return true;
}

// Takes the page's rows as grey (bilevel and grey pages) or colour, with
// its transparency where it has any: a palette's indices are looked up here,
// as the document's mode is not known yet.
ImageResult psdKeepPage(WriteContext* ctx, PsdKeptPage* page) {
    const bool palette = ctx->pixelType == kPixPalette;
    const bool trueColour = ctx->pixelType == kPixTrueColor;
    page->width = ctx->width;
    page->height = ctx->height;
    page->colours = palette || trueColour ? 3 : 1;
    uint8_t clear[256], alphaOf[256];
    const uint8_t* pal = ctx->palette;
    const bool alphaPlane = palette && pal && pal[kPalAlphaValid];
    // The palette's own alpha values win where they are marked valid; otherwise an entry is either
    // fully transparent or opaque.
    if (palette) {
        writerClearEntries(ctx, clear);
        for (int i = 0; i < 256; ++i) alphaOf[i] = alphaPlane ? pal[kPalAlpha + i] : clear[i] ? 0 : 255;
    }
    page->alpha = trueColour ? ctx->bitsPerPixel == 32 : palette && (alphaPlane || ctx->transparentIndex >= 0);
    const int channels = page->colours + (page->alpha ? 1 : 0);
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    // A palette page arrives as one plane of indices even if it is kept as three or four channels.
    // Bilevel pages are also asked for at 8 bits, which makes them grey.
    h.planes = int16_t(trueColour ? channels : 1);
    h.bitsPerPlane = 8;
    h.bytesPerPlane = page->width;
    if (palette) {
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    std::snprintf(h.formatName, sizeof h.formatName, "PSD");
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;
    const int64_t w = page->width;
    // Room for four planes of one row, enough for a palette row with its transparency.
    uint8_t* rows = static_cast<uint8_t*>(checkedMalloc(uint64_t(w) * 4 + 1));
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(w) * 2 + 2));
    if (!rows || !scratch) result = kImageNoMemory;
    for (int c = 0; c < channels && result == kImageOk; ++c) {
        page->channel[c].counts = static_cast<uint16_t*>(checkedCalloc(uint64_t(page->height) * 2 + 2));
        if (!page->channel[c].counts) result = kImageNoMemory;
    }
    for (int32_t y = 0; y < page->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        const uint8_t* in = h.rowBuffer;
        if (palette) {
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t i = in[x];
                // Turns each index into planar red, green and blue, laid out like a true-colour
                // row so that the loop below serves both. The alpha plane is filled in any case
                // but coded only when `channels` includes it.
                for (int c = 0; c < 3; ++c) rows[c * w + x] = h.palette ? h.palette[3 * i + c] : i;
                rows[3 * w + x] = alphaOf[i];
            }
            in = rows;
        }
        for (int c = 0; c < channels && result == kImageOk; ++c)
            if (!psdKeepRow(&page->channel[c], in + c * w, page->width, y, scratch)) result = kImageNoMemory;
    }
    std::free(scratch);
    std::free(rows);
    writerEndWrite(ctx);
    // A half-kept page is released at once; it was not counted in pagesKept, so psdAssemble does
    // not see it.
    if (result != kImageOk) psdFreeKeptPage(page);
    return result;
}

// The channel of a kept page that stands for channel c of a document of
// `colours` colours: a grey page gives its one channel to red, green and
// blue; -1 stands for the transparency, which a page without alpha lacks.
const PsdCodedChannel* psdChannelFor(const PsdKeptPage& page, int c) {
    if (c < 0) return page.alpha ? &page.channel[page.colours] : nullptr;
    return &page.channel[page.colours == 1 ? 0 : c];
}

bool psdWriteCodedRows(FileStream* s, const PsdCodedChannel& c, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        if (!putU16(s, c.counts[y])) return false;
    return true;
}

// Gives a page without transparency an opaque one.
bool psdKeepOpaque(PsdKeptPage* page) {
    // The slot behind the colours is still empty here, because the caller tests page.alpha first.
    // If memory runs out alpha stays false, and what was coded so far is freed with the page on
    // closing.
    PsdCodedChannel& c = page->channel[page->colours];
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(uint64_t(page->width) + 1));
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(page->width) * 2 + 2));
    c.counts = static_cast<uint16_t*>(checkedCalloc(uint64_t(page->height) * 2 + 2));
    bool ok = row && scratch && c.counts;
    if (ok) std::memset(row, 255, size_t(page->width));
    for (int32_t y = 0; y < page->height && ok; ++y) ok = psdKeepRow(&c, row, page->width, y, scratch);
    std::free(scratch);
    std::free(row);
    page->alpha = ok;
    return ok;
}

// Writes the whole layered document once every page is kept: the richest
// mode of the pages (colour when any is colour, else grey), each page but
// the last as a layer in that mode, the last as the merged image. When any
// page has transparency every page carries it: readers take a merged
// image's extra channel for alpha by its layers'.
ImageResult psdAssemble(PsdWriteState* st) {
    // Set before any work, so that after a failure psdMultiPageClose does not try to assemble the
    // document a second time.
    st->assembled = 1;
    FileStream* s = st->stream;
    // May be less than the number announced, when the document is closed early.
    const int32_t pages = st->pagesKept;
    int colours = 1;
    bool anyAlpha = false;
    for (int32_t i = 0; i < pages; ++i) {
        if (st->kept[i].colours == 3) colours = 3;
        anyAlpha = anyAlpha || st->kept[i].alpha;
    }
    for (int32_t i = 0; i < pages && anyAlpha; ++i)
        if (!st->kept[i].alpha && !psdKeepOpaque(&st->kept[i])) return kImageNoMemory;
    const PsdKeptPage& merged = st->kept[pages - 1];
    const int mergedChannels = colours + (merged.alpha ? 1 : 0);
    const int32_t layers = pages - 1;
    // The layer information: count, records, channel data.
    int64_t info = 2;
    // All coded sizes are known by now, so the length is summed up front and no record needs a
    // later correction. A channel adds its code, its table and its rows: 2 + 200 + 5000 for 100
    // rows. The terms must match what the loops below write.
    for (int32_t i = 0; i < layers; ++i) {
        const PsdKeptPage& L = st->kept[i];
        const int channels = colours + (L.alpha ? 1 : 0);
        info += layerRecordBytes(channels);
        for (int c = 0; c < channels; ++c)
            info += 2 + 2 * int64_t(L.height) + psdChannelFor(L, c < colours ? c : -1)->bytes;
    }
    const bool pad = info & 1;
    if (pad) ++info;
    // Lengths in a version 1 document and the writer's stream positions are 32-bit, so a larger
    // section is refused before any of it is written.
    if (info + 4 > INT32_MAX) return kImageBadParameter;
    bool ok = streamSeek(s, st->sectionPosition, SEEK_SET) == 0 && putU32(s, uint32_t(info + 4)) &&
              putU32(s, uint32_t(info));
    // A negative count tells readers that the merged image's extra channel is its transparency.
    ok = ok && putU16(s, uint32_t(merged.alpha ? -layers : layers) & 0xFFFF);
    // All the records come first and the channel data after them, in the same order of layers and
    // channels. A grey page in a colour document lists its one channel three times, with ids 0, 1
    // and 2, and its data are repeated to match.
    for (int32_t i = 0; i < layers && ok; ++i) {
        const PsdKeptPage& L = st->kept[i];
        const int channels = colours + (L.alpha ? 1 : 0);
        ok = putU32(s, 0) && putU32(s, 0) && putU32(s, uint32_t(L.height)) && putU32(s, uint32_t(L.width)) &&
             putU16(s, uint32_t(channels));
        for (int c = 0; c < channels && ok; ++c) {
            const PsdCodedChannel* data = psdChannelFor(L, c < colours ? c : -1);
            ok = putU16(s, c < colours ? uint32_t(c) : 0xFFFF) && putU32(s, uint32_t(2 + 2 * int64_t(L.height) + data->bytes));
        }
        static const uint8_t kBlend[12] = {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0};
        ok = ok && putBytes(s, kBlend, sizeof kBlend) && putU32(s, 20) && putU32(s, 0) && putU32(s, 0) &&
             psdWriteName(s, kLayerName);
    }
    for (int32_t i = 0; i < layers && ok; ++i) {
        const PsdKeptPage& L = st->kept[i];
        const int channels = colours + (L.alpha ? 1 : 0);
        for (int c = 0; c < channels && ok; ++c) {
            const PsdCodedChannel* data = psdChannelFor(L, c < colours ? c : -1);
            ok = putU16(s, 1) && psdWriteCodedRows(s, *data, L.height) && putBytes(s, data->data, size_t(data->bytes));
        }
    }
    if (ok && pad) ok = streamPutc(0, s) != EOF;
    // The merged image: one table of row counts for all channels, then their rows.
    ok = ok && putU16(s, 1);
    // The tables of all channels go out before the first row, whereas in a layer each channel's
    // table stands directly before its own rows.
    for (int c = 0; c < mergedChannels && ok; ++c)
        ok = psdWriteCodedRows(s, *psdChannelFor(merged, c < colours ? c : -1), merged.height);
    for (int c = 0; c < mergedChannels && ok; ++c) {
        const PsdCodedChannel* data = psdChannelFor(merged, c < colours ? c : -1);
        ok = putBytes(s, data->data, size_t(data->bytes));
    }
    // The header is a fixed 26 bytes, so the provisional one from the first page can be
    // overwritten in place with the final mode, channel count and the size of the last page.
    const PsdPage header = {mergedChannels, 8, merged.width, merged.height, colours == 3 ? kModeRgb : kModeGrey};
    const int32_t end = streamTell(s);
    ok = ok && streamSeek(s, 0, SEEK_SET) == 0 && psdWriteHeader(s, header) && streamSeek(s, end, SEEK_SET) == 0;
    return ok ? kImageOk : kImageWriteError;
}

// A page of a layered document: the header, colour data and resources
// with the first, the page kept, and everything written with the last.
ImageResult psdKeepLayeredPage(PsdWriteState* st, WriteContext* ctx) {
    // The array has pageCount entries, so a page beyond the announced number is refused.
    if (st->pagesKept >= st->pageCount) return kImageBadPixelType;
    if (ctx->width < 1 || ctx->height < 1) return kImageBadParameter;
    FileStream* s = st->stream;
    if (st->firstPage) {
        // The header is written again at the end, with the document's mode.
        const PsdPage provisional = pageOf(ctx);
        // The colour data are left empty because a layered document is never indexed; palette
        // pages are turned into colour by psdKeepPage. The resources, such as resolution and
        // metadata, are those of the first page.
        bool ok = psdWriteHeader(s, provisional) && putU32(s, 0) && psdWriteResources(s, ctx);
        st->sectionPosition = streamTell(s);
        if (!ok) return kImageWriteError;
        st->firstPage = 0;
    }
    const ImageResult result = psdKeepPage(ctx, &st->kept[st->pagesKept]);
    if (result != kImageOk) return result;
    ++st->pagesKept;
    return st->pagesKept == st->pageCount ? psdAssemble(st) : ImageResult(kImageOk);
}

}  // namespace

ImageResult psdMultiPageOpen(StreamSource* target, int32_t pageCount, void** state, WriteContext*) {
    *state = nullptr;
    // The layer count is a signed 16-bit field whose sign carries a meaning, which leaves 0x7FFF
    // as the largest number.
    if (pageCount < 1 || pageCount > 0x7FFF) return kImageBadParameter;
    PsdWriteState* st =
        static_cast<PsdWriteState*>(std::calloc(1, sizeof(PsdWriteState) + sizeof(int32_t) * size_t(pageCount)));
    if (!st) return kImageNoMemory;
    st->layered = pageCount > 1;
    st->pageCount = pageCount;
    if (st->layered) {
        st->kept = static_cast<PsdKeptPage*>(std::calloc(size_t(pageCount), sizeof(PsdKeptPage)));
        if (!st->kept) {
            std::free(st);
            return kImageNoMemory;
        }
    }
    // The target is opened after the allocations, so running out of memory does not touch it. A
    // failed open releases both blocks, and *state stays null.
    st->stream = streamOpen(target, kStreamWriteBinary);
    if (!st->stream) {
        std::free(st->kept);
        std::free(st);
        return kImageCannotCreate;
    }
    st->firstPage = 1;
    st->layerCount = pageCount - 1;
    *state = st;
    return kImageOk;
}

ImageResult psdMultiPageAdd(void* state, WriteContext* ctx) {
    PsdWriteState* st = static_cast<PsdWriteState*>(state);
    if (!st || !ctx) return kImageBadParameter;
    if (st->layered) return psdKeepLayeredPage(st, ctx);
    if (st->layersWritten > st->layerCount) return kImageBadPixelType;
    FileStream* s = st->stream;
    const PsdPage p = pageOf(ctx);
    if (p.width < 1 || p.height < 1) return kImageBadParameter;
    if (st->firstPage) {
        bool ok = psdWriteHeader(s, p);
        // An indexed page reserves 768 bytes for its palette here; psdWriteChannels fills them in
        // once the pipeline has supplied the colours. Its position is remembered behind the length
        // field.
        if (ok && p.mode == kModeIndexed) {
            ok = putU32(s, 768);
            st->colourDataPosition = streamTell(s);
            ok = ok && putZeros(s, 768);
        } else {
            ok = ok && putU32(s, 0);
        }
        ok = ok && psdWriteResources(s, ctx);
        st->sectionPosition = streamTell(s);
        // An empty layer section, which stands as it is for most pages. For a page with alpha
        // psdFinishLayers overwrites this zero with the real length.
        ok = ok && putU32(s, 0);
        st->alphaLayer = p.channels == 4 && p.depth == 8;
        if (!ok) return kImageWriteError;
        st->firstPage = 0;
    }
    const ImageResult result = psdWriteChannels(st, ctx, p, 0);
    ++st->layersWritten;
    return result;
}

// Must be the last call on a state, as the state is freed whatever the result.
ImageResult psdMultiPageClose(void* state, WriteContext*) {
    PsdWriteState* st = static_cast<PsdWriteState*>(state);
    if (!st) return kImageBadParameter;
    // Pages announced but never added: the document holds those that were.
    ImageResult result = kImageOk;
    // With no page kept there is nothing to build a document from, so the result is an error.
    if (st->layered && !st->assembled) result = st->pagesKept > 0 ? psdAssemble(st) : ImageResult(kImageWriteError);
    // Goes over all announced pages, not just those kept; the unused entries are still zeroed and
    // freeing them does nothing. A single-page document has no array at all.
    for (int32_t i = 0; st->kept && i < st->pageCount; ++i) psdFreeKeptPage(&st->kept[i]);
    std::free(st->kept);
    // Finishing the stream can itself fail. That failure is reported only when no earlier error
    // is, so the first cause is the one returned.
    const bool finished = streamFinish(st->stream);
    std::free(st);
    if (result != kImageOk) return result;
    return finished ? kImageOk : kImageWriteError;
}

// A single image takes the same open, add and close functions as a multi-page save, so both write
// the same structure.
ImageResult psdWriteImage(StreamSource* target, WriteContext* ctx) {
    static const MultiPageWriter kTrio = {"psd", psdMultiPageOpen, psdMultiPageAdd, psdMultiPageClose};
    return writeSinglePage(kTrio, target, ctx);
}

// ---- format table rows
extern const FormatDescriptor fmtPsd = {kFormatProbe, "psd", "Adobe Photoshop", "psd",
    psdReadImage, psdWriteImage, standardWriteCaps, nullptr, {psdMultiPageOpen, psdMultiPageAdd, psdMultiPageClose},
    nullptr, kFormatMultiPage | kFormatWritesIcc, 0xFFFFE3};
// Shares the reader with the plain format, as psdReadHeader tells large documents by the version
// field and not by the extension. The row has no write function.
extern const FormatDescriptor fmtPsb = {0, "psb", "Adobe Photoshop (large)", "psb", psdReadImage};
extern const FormatDescriptor fmtPdd = {0, "pdd", "Photo Deluxe", "pdd,pdb", psdReadImage};
