/*
 * Reads Amiga IFF pictures, planar ILBM or byte-per-pixel PBM, and writes ILBM ones. The reader
 * walks the chunks of a FORM and collects what they say in one IffImageInfo; the first BODY ends
 * the walk and is decoded with whatever the record holds by then, so palette, display mode and
 * direct-colour chunks count only when they come earlier. Decoded rows go to the read pipeline one
 * at a time. The writer runs the other way: it puts out headers with provisional sizes, fetches
 * and codes each row, then seeks back to fill in the real lengths, so its target must be seekable.
 */
#include "lib/formats/general/iff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/core/format_table.h"

namespace {

// Reader's working record, filled chunk by chunk.
struct IffImageInfo {
    int32_t width, height;
    int planes;            // BMHD bit planes
    int masking;           // 1: a mask plane row follows the colour planes
    int compression;       // 0 none, 1 ByteRun1
    uint32_t displayMode;  // low 16 bits of CAMG
    int colourCount;       // CMAP entries (16 with HAM)
    bool haveMap;
    uint8_t map[256 * 3];  // red, green, blue; zero-filled
    bool chunky;           // FORM PBM
    // Set before the size and plane checks, so it tells that the chunk was present, not that its
    // values were accepted.
    bool haveHeader;       // a BMHD chunk was read
    uint8_t directBits[3];  // DCOL: bits of red, green, blue in direct-colour planes; 0: none
};

constexpr uint32_t kCamgHam = 0x800;
constexpr uint32_t kCamgHalfBrite = 0x80;
// With this limit a plane row is at most 2000 bytes, and a line of 32 planes plus mask at most
// 66000.
constexpr int kIffMaxSide = 15999;


// Bytes of one plane row: whole 16-bit words.
inline int64_t iffPlaneRowBytes(int64_t width) { return ((width + 15) / 8) & ~int64_t(1); }

// 4 at the end of the stream; next = position after the header + the even size.
ImageResult iffReadChunkHeader(FileStream* stream, uint32_t* id, uint32_t* size, int64_t* next) {
    uint8_t b[8];
    // A clean end of file also lands here, which is how the chunk walk in iffRead stops when there
    // is no BODY.
    if (streamRead(b, 1, 8, stream) != 8) return kImageReadError;
    *id = be32(b);
    *size = be32(b + 4);
    *next = int64_t(streamTell(stream)) + *size + (*size & 1);
    // The sum is 64-bit, so a huge size cannot wrap. A chunk of 5 bytes moves next on by 6, since
    // chunks start at even offsets.
    return kImageOk;
}

// Packs four characters with the first in the top byte, the same order be32 gives for file bytes,
// so the two compare directly: "BMHD" is 0x424D4844. The casts to uint8_t keep a signed char from
// spreading its sign bit.
constexpr uint32_t fourCc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

ImageResult iffReadFormType(FileStream* stream, IffImageInfo* info) {
    uint8_t b[4];
    if (streamRead(b, 1, 4, stream) != 4) return kImageNotRecognised;
    const uint32_t type = be32(b);
    if (type == fourCc("PBM ")) {
        info->chunky = true;
        return kImageOk;
    }
    return type == fourCc("ILBM") ? kImageOk : kImageNotRecognised;
}

// Takes 20 bytes whatever size the chunk declares; iffRead seeks to the next chunk afterwards, so
// a longer one does no harm. The position, transparent colour, aspect and page size fields are not
// used.
ImageResult iffReadBmhd(FileStream* stream, IffImageInfo* info, ReadContext* ctx) {
    uint8_t b[20];
    if (streamRead(b, 1, 20, stream) != 20) return kImageReadError;
    info->width = be16(b);
    info->height = be16(b + 2);
    info->planes = b[8];
    info->masking = b[9];
    info->compression = b[10];
    info->haveHeader = true;
    if (info->width < 1 || info->width > kIffMaxSide || info->height < 1 || info->height > kIffMaxSide) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "Iff : Bad picture's size !");
    }
    // 32 is the most that iffAssembleValues can gather, because each plane supplies one bit of a
    // uint32_t.
    if (info->planes < 1 || info->planes > 32) return readerFail(ctx, kImageTryNext, kFailBadHeader, "Iff : Bad planes !");
    return kImageOk;
}

void iffReadCamg(FileStream* stream, IffImageInfo* info) {
    info->displayMode = streamReadU32Be(stream) & 0xFFFF;
    if (info->displayMode & kCamgHam) info->colourCount = 16;
}

// Bytes beyond a multiple of three are ignored. More than 256 entries would overrun the map, so
// such a file is refused.
ImageResult iffReadCmap(FileStream* stream, uint32_t size, IffImageInfo* info) {
    const uint32_t entries = size / 3;
    if (entries > 256) return kImageNotRecognised;
    // Clearing first keeps colours of an earlier, longer CMAP from showing through, and leaves
    // entries that could not be read black.
    std::memset(info->map, 0, sizeof info->map);
    streamRead(info->map, 1, size_t(entries) * 3, stream);
    info->colourCount = int(entries);
    info->haveMap = true;
    return kImageOk;
}

// Fills a scan line of length bytes from ByteRun1 data; a run or literal
// longer than what is left is cut to the line, and the literal's surplus is
// not read. false when the data ends first.
bool iffUnpackLine(StreamByteReader* in, uint8_t* line, int64_t length) {
    int64_t fill = 0;
    // The line holds all plane rows of one scan line, so a run may cross from one plane into the
    // next but is never carried into the next scan line.
    while (fill < length) {
        const int c = byteReaderGet(in);
        if (c < 0) return false;
        // A control byte below 0x80 announces c + 1 literal bytes: 2 copies three.
        if (c < 0x80) {
            int64_t n = c + 1;
            if (n > length - fill) n = length - fill;
            if (byteReaderRead(in, line + fill, size_t(n)) != size_t(n)) return false;
            fill += n;
        } else {
            // Larger control bytes repeat the next byte 257 - c times: 0xFE gives three copies,
            // 0xFF two.
            int64_t n = 257 - c;
            const int v = byteReaderGet(in);
            if (v < 0) return false;
            if (n > length - fill) n = length - fill;
            std::memset(line + fill, v, size_t(n));
            fill += n;
        }
    }
    return true;
}

// Pixel values of one scan line: plane planes-1 gives the most significant bit.
void iffAssembleValues(const uint8_t* line, int64_t planeBytes, int planes, int32_t width, uint32_t* values) {
    // The planes are ORed in below, so the values must start at zero.
    std::memset(values, 0, size_t(width) * 4);
    for (int p = 0; p < planes; ++p) {
        const uint8_t* row = line + p * planeBytes;
        // Pixel 10 is found in byte 1 of each plane row, shifted right by 5. Plane p supplies bit
        // p of the value.
        for (int32_t x = 0; x < width; ++x) values[x] |= uint32_t((row[x >> 3] >> (7 - (x & 7))) & 1) << p;
    }
}

// Hold-and-modify: the previous colour carries on through the rows.
void iffDecodeHam(const uint32_t* values, int32_t width, const IffImageInfo& info, uint8_t* previous, uint8_t* r,
                  uint8_t* g, uint8_t* b) {
    // Above six planes the control is in bits 6 and 7 with six data bits below it; otherwise it is
    // in bits 4 and 5 with four data bits.
    const bool ham8 = info.planes > 6;
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t t = values[x];
        const uint32_t control = ham8 ? (t >> 6) & 3 : (t >> 4) & 3;
        if (control == 0) {
            // The index is at most 63, so it stays inside the map whatever number of colours the
            // file gave.
            const uint32_t i = ham8 ? t & 63 : t & 15;
            std::memcpy(previous, info.map + 3 * i, 3);
        } else {
            // Control 1 changes blue, 2 red and 3 green; the other two components keep the
            // previous pixel's values.
            const int component = control == 1 ? 2 : control == 2 ? 0 : 1;
            // Four data bits are scaled to the full range by 17: value 0x2A has control 2 and data
            // 10, so red becomes 170. Six data bits replace the upper bits and the lowest two stay
            // as they were.
            previous[component] = ham8 ? uint8_t((t & 63) << 2 | (previous[component] & 3)) : uint8_t((t & 15) * 17);
        }
        r[x] = previous[0];
        g[x] = previous[1];
        b[x] = previous[2];
    }
}

// DCOL (netpbm's direct colour): red in the lowest planes, then green, then
// blue, each field widened to 8 bits. A chunk whose fields do not fit the
// planes is left unused.
void iffReadDcol(FileStream* stream, uint32_t size, IffImageInfo* info) {
    uint8_t b[4];
    if (size < 3 || streamRead(b, 1, 3, stream) != 3) return;
    // iffWiden divides by the largest value of a field and returns one byte, so each width has to
    // be 1 to 8.
    if (b[0] < 1 || b[0] > 8 || b[1] < 1 || b[1] > 8 || b[2] < 1 || b[2] > 8) return;
    std::memcpy(info->directBits, b, 3);
}

// Testing the first width is enough, as iffReadDcol stores either three valid widths or nothing.
// Widths 5, 6, 5 on 16 planes qualify; eight planes or fewer are always treated as palette indexes
// or HAM.
bool iffDirectColour(const IffImageInfo& info) {
    const int sum = info.directBits[0] + info.directBits[1] + info.directBits[2];
    return info.directBits[0] != 0 && sum <= info.planes && info.planes > 8;
}

// Scales a field to 0..255 with rounding, after masking off the bits of its neighbours. With 5
// bits, 16 becomes (4080 + 15) / 31 = 132 and 31 becomes 255. Bits must not be 0.
inline uint8_t iffWiden(uint32_t v, int bits) {
    const uint32_t top = (1u << bits) - 1;
    return uint8_t(((v & top) * 255 + top / 2) / top);
}

// Once readerBeginImage has succeeded, every path runs down to readerEndImage, also after a failed
// allocation or a short body, so rows already delivered are still finished off with their palette.
ImageResult iffReadBody(FileStream* stream, uint32_t chunkSize, IffImageInfo* info, ReadContext* ctx) {
    if (info->compression > 1) return readerFail(ctx, kImageTryNext, kFailUnsupported, "Iff : Unknown compression !");
    const bool ham = (info->displayMode & kCamgHam) && !info->chunky;
    const bool threePlanes = info->planes > 8 || ham;
    // PBM rows carry one byte per pixel, which leaves no room for deeper values.
    if (info->chunky && info->planes > 8) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Amiga Interchange Format IFF/ILBM", info->width, info->height, threePlanes ? 3 : 1,
                       threePlanes ? 8 : info->planes);
    // The header gives the real depth, but the row buffer gets one index per byte, and this flag
    // says so.
    if (!threePlanes) h.layoutFlags = kRowUnpackedSamples;
    h.bytesPerPlane = info->width;
    h.compression = info->compression ? kCompressRle : kCompressNone;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;

    // Extra-half-brite: the upper 32 colours are the lower ones at half brightness.
    if ((info->displayMode & kCamgHalfBrite) && !ham && info->planes == 6 && info->colourCount <= 32) {
        // Entry 32 + n is made from entry n, so 0xEE turns into 0x77. A map with more than 32
        // colours brings its own upper half and is left alone.
        for (int i = 0; i < 32 * 3; ++i) info->map[32 * 3 + i] = uint8_t(info->map[i] >> 1);
        // Without the new count the range check on indexes below would turn 32 to 63 into 0.
        info->colourCount = 64;
    }

    // A width of 16 gives 2 bytes and a width of 17 gives 4.
    const int64_t planeBytes = iffPlaneRowBytes(info->width);
    // PBM rows are one byte per pixel padded to an even count; a mask plane
    // row after the colour planes is read and not used.
    const int64_t lineBytes = info->chunky ? (int64_t(info->width) + 1) & ~int64_t(1)
                                           : planeBytes * (info->planes + (info->masking == 1 ? 1 : 0));
    uint8_t* line = static_cast<uint8_t*>(checkedCalloc(uint64_t(lineBytes) + 64));
    uint32_t* values = static_cast<uint32_t*>(checkedCalloc(uint64_t(info->width) * 4));
    // The loop does not start with this result, and both pointers can be freed below even when
    // null.
    if (!line || !values) result = kImageNoMemory;

    StreamByteReader in;
    byteReaderInit(&in, stream, chunkSize);
    uint8_t previous[3];
    // A HAM picture may modify a colour before it has set one, so map entry 0 serves as the
    // starting colour.
    std::memcpy(previous, info->map, 3);
    // HAM takes precedence: with that mode set, a DCOL chunk has no effect.
    const bool direct = !ham && iffDirectColour(*info);
    const int32_t w = info->width;
    for (int32_t y = 0; y < info->height && result == kImageOk; ++y) {
        const bool complete = info->compression == 0 ? byteReaderRead(&in, line, size_t(lineBytes)) == size_t(lineBytes)
                                                     : iffUnpackLine(&in, line, lineBytes);
        // A line that is only partly there is dropped, while the lines before it have already gone
        // to the pipeline.
        if (!complete) {
            result = kImageReadError;
            break;
        }
        uint8_t* row = h.rowBuffer;
        if (info->chunky) {
            // Copies only the width, leaving out the padding byte of odd-width rows.
            std::memcpy(row, line, size_t(w));
        } else {
            iffAssembleValues(line, planeBytes, info->planes, w, values);
            if (ham) {
                iffDecodeHam(values, w, *info, previous, row, row + w, row + 2 * w);
            } else if (direct) {
                // With widths 5, 6, 5, red is bits 0 to 4, green 5 to 10 and blue 11 to 15.
                const int r = info->directBits[0], g = info->directBits[1], b = info->directBits[2];
                for (int32_t x = 0; x < w; ++x) {
                    row[x] = iffWiden(values[x], r);
                    row[w + x] = iffWiden(values[x] >> r, g);
                    row[2 * w + x] = iffWiden(values[x] >> (r + g), b);
                }
            } else if (threePlanes) {
                // Deep pictures without a usable DCOL have red in planes 0 to 7, green in 8 to 15
                // and blue in 16 to 23; higher planes are ignored.
                for (int32_t x = 0; x < w; ++x) {
                    row[x] = uint8_t(values[x]);
                    row[w + x] = uint8_t(values[x] >> 8);
                    row[2 * w + x] = uint8_t(values[x] >> 16);
                }
            } else {
                // Indexes past the last palette entry are shown as colour 0.
                for (int32_t x = 0; x < w; ++x)
                    row[x] = values[x] < uint32_t(info->colourCount) ? uint8_t(values[x]) : 0;
            }
        }
        // An error from the pipeline ends the loop through its condition.
        result = readerPutLines(ctx, 0, y, 1);
    }
    std::free(line);
    std::free(values);
    if (threePlanes)
        readerEndImage(ctx, 0, 0, nullptr);
    else
        readerEndImage(ctx, 0x100, 8, info->map);
    return result;
}

}  // namespace

// Results depend on how far the walk gets: an unknown form is not recognised, a form longer than
// its file is reported as cut short, and one that ends without a BMHD fails as not valid. The
// record is on the heap and has to be freed on every way out.
ImageResult iffRead(FileStream* stream, ReadContext* ctx) {
    uint32_t id, size;
    int64_t next;
    if (iffReadChunkHeader(stream, &id, &size, &next) != kImageOk) {
        // The mark and no more of the header: a cut file.
        uint8_t mark[4];
        // Fewer than 8 bytes were available, so the first four are read again to tell a cut IFF
        // file from something else.
        const bool form = streamSeek(stream, 0, SEEK_SET) == 0 && streamRead(mark, 1, 4, stream) == 4 &&
                          be32(mark) == fourCc("FORM");
        return form ? readerCutShort(ctx, "IFF") : kImageNotRecognised;
    }
    if (id != fourCc("FORM")) return kImageNotRecognised;
    // A form whose declared size runs past the end of the file was cut.
    const bool cut = int64_t(size) + 8 > stream->size;
    // The zero fill supplies the defaults for chunks that never come: ILBM layout, no display
    // mode, no direct colour, black palette.
    IffImageInfo* info = static_cast<IffImageInfo*>(std::calloc(1, sizeof(IffImageInfo)));
    if (!info) return kImageNoMemory;
    ImageResult result = iffReadFormType(stream, info);
    if (result != kImageOk) {
        std::free(info);
        // Only running out of data while reading the form type counts as cut; a different type
        // that was read in full is simply not recognised.
        return cut && streamEof(stream) ? readerCutShort(ctx, "IFF") : result;
    }

    const int64_t fileSize = stream->size;
    while (result == kImageOk) {
        result = iffReadChunkHeader(stream, &id, &size, &next);
        if (result != kImageOk) break;
        // A chunk that cannot fit in what is left of the file ends the walk.
        const int64_t here = streamTell(stream);
        if (int64_t(size) > fileSize - here) {
            // The picture of a cut file is read as far as its rows go.
            if (cut && id == fourCc("BODY") && info->haveHeader) {
                // The size is lowered to the bytes that remain, so the decoder can deliver the
                // rows that did arrive.
                size = uint32_t(fileSize - here);
            } else {
                result = cut ? kImageReadError : kImageNotRecognised;
                break;
            }
        }
        if (id == fourCc("BMHD")) {
            result = iffReadBmhd(stream, info, ctx);
        } else if (id == fourCc("CAMG")) {
            iffReadCamg(stream, info);
        } else if (id == fourCc("CMAP")) {
            result = iffReadCmap(stream, size, info);
        } else if (id == fourCc("DCOL")) {
            iffReadDcol(stream, size, info);
        } else if (id == fourCc("BODY")) {
            // The result is still good at this point; the missing header is what makes the code
            // after the loop fail the file.
            if (!info->haveHeader) break;
            // Nothing after this chunk is looked at, since this branch returns.
            result = iffReadBody(stream, size, info, ctx);
            std::free(info);
            // Every row may have come, but a form that runs past the end of the file was cut.
            if ((result == kImageOk || result == kImageReadError) && cut) {
                readerSetTruncated(ctx, "IFF");
                result = kImageReadError;
            }
            return result;
        }
        // Seeking from the header's own figure makes the walk independent of how much a handler
        // read, and it also skips chunks with other ids. streamSeek is given a 32-bit offset,
        // hence the limit.
        if (result == kImageOk && (next > INT32_MAX || streamSeek(stream, int32_t(next), SEEK_SET) != 0))
            result = kImageReadError;
    }
    const bool header = info->haveHeader;
    std::free(info);
    // Comes before the header check, so a file cut ahead of its BMHD is reported as cut rather
    // than as not valid.
    if (result == kImageReadError && cut) return readerCutShort(ctx, "IFF");
    // kImageTryNext means a handler has already reported its own failure, which must not be
    // replaced by this message.
    if (!header && result != kImageTryNext) return readerFail(ctx, kImageTryNext, kFailBadHeader, "IFF : Not valid !");
    return result;
}

// ---- writing

namespace {

bool iffWriteChunkHeader(FileStream* stream, const char (&id)[5], uint32_t size) {
    return streamWrite(id, 1, 4, stream) == 4 && streamWriteU32Be(size, stream) >= 0;
}

bool iffWriteBmhd(FileStream* stream, int32_t width, int32_t height, int planes, int compression) {
    uint8_t b[20] = {};
    b[0] = uint8_t(width >> 8);
    b[1] = uint8_t(width);
    b[2] = uint8_t(height >> 8);
    b[3] = uint8_t(height);
    b[8] = uint8_t(planes);
    // The reader expects an extra mask row only for the value 1, so 2 adds nothing to the body.
    b[9] = 2;  // masking: transparent colour (not used)
    b[10] = uint8_t(compression);
    b[14] = 1;  // x aspect
    b[15] = 1;  // y aspect
    // The page size repeats the picture size.
    b[16] = b[0];
    b[17] = b[1];
    b[18] = b[2];
    b[19] = b[3];
    return iffWriteChunkHeader(stream, "BMHD", 20) && streamWrite(b, 1, 20, stream) == 20;
}

// Writes plane rows of planeBytes each, every one ByteRun1-coded on its own
// when compressing, so that readers that unpack plane by plane agree.
bool iffWritePlaneRows(FileStream* stream, const uint8_t* rows, int planes, int64_t planeBytes, bool compress,
                       uint8_t* scratch) {
    if (!compress) {
        // Uncompressed plane rows lie one after another in memory just as in the file, so one
        // write covers them all.
        const size_t n = size_t(planeBytes) * size_t(planes);
        return streamWrite(rows, 1, n, stream) == n;
    }
    for (int p = 0; p < planes; ++p) {
        const int32_t n = packBitsEncode(rows + p * planeBytes, int32_t(planeBytes), scratch);
        if (streamWrite(scratch, 1, size_t(n), stream) != size_t(n)) return false;
    }
    return true;
}

// 24 plane rows from R,G,B pixels: bit k of red + 256 green + 65536 blue goes to plane row k.
void iffSplit24BitPlanes(const uint8_t* rgb, int32_t width, int64_t planeBytes, uint8_t* planes) {
    // Bits are only ever set below, so whatever the previous row left has to be cleared.
    std::memset(planes, 0, size_t(planeBytes) * 24);
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = uint32_t(rgb[3 * x]) | uint32_t(rgb[3 * x + 1]) << 8 | uint32_t(rgb[3 * x + 2]) << 16;
        // Pixel 9 is mask 0x40 in byte 1 of each plane row, the same bit order iffAssembleValues
        // reads.
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        for (int k = 0; k < 24; ++k)
            if (v >> k & 1) planes[k * planeBytes + (x >> 3)] |= mask;
    }
}

// Sizes are written twice: provisionally in front of the data, as the length of a compressed body
// is not known until the end, and finally once all rows are out. Any failure is kept in result and
// skips the remaining steps, but the buffers are still freed and the write ended.
ImageResult iffWriteImage(FileStream* stream, WriteContext* ctx) {
    const bool compress = ctx->params.compression != 0;
    const bool trueColour = (ctx->pixelType & kPixTrueColor) != 0;
    const int64_t e = iffPlaneRowBytes(ctx->width);
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "%s", compress ? "IFF/ILBM Packbits" : "IFF/ILBM");
    int planes;
    if (trueColour) {
        // True-colour rows arrive as packed R,G,B pixels and are split here; palette rows are
        // asked for as separate one-bit planes, which is already the order of the file.
        h.planes = 1;
        h.bitsPerPlane = 24;
        h.bytesPerPlane = int32_t(24 * e);
        planes = 24;
    } else {
        // A bitmap that does not say how many colours it uses gets all 256.
        const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
        planes = ctx->pixelType == kPixBilevel ? 1 : paletteBitsForColors(colours);
        h.planes = int16_t(planes);
        h.bitsPerPlane = 1;
        h.bytesPerPlane = int32_t(e);
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;

    const bool headerOk = iffWriteChunkHeader(stream, "FORM", 0) && streamWrite("ILBM", 1, 4, stream) == 4 &&
                          iffWriteBmhd(stream, ctx->width, ctx->height, planes, compress ? 1 : 0);
    if (!headerOk) result = kImageWriteError;
    // Three bytes for each of 2^planes colours: 48 for four planes, 768 for eight. With at least
    // one plane the size is even and needs no padding.
    const uint32_t mapBytes = trueColour ? 0 : 3u << planes;
    if (result == kImageOk && !trueColour) {
        uint8_t map[256 * 3] = {};
        // When the pipeline gives no palette, the map goes out black.
        if (h.palette) std::memcpy(map, h.palette, mapBytes);
        if (!iffWriteChunkHeader(stream, "CMAP", mapBytes) || streamWrite(map, 1, mapBytes, stream) != mapBytes)
            result = kImageWriteError;
    }
    // This mode has neither of the bits the reader tests, so the file reads back without HAM or
    // half-brite.
    if (result == kImageOk && (!iffWriteChunkHeader(stream, "CAMG", 4) || streamWriteU32Be(0x1000, stream) < 0))
        result = kImageWriteError;
    const int64_t bodySize = int64_t(planes) * e * ctx->height;
    if (result == kImageOk && !iffWriteChunkHeader(stream, "BODY", uint32_t(bodySize))) result = kImageWriteError;

    uint8_t* planeRows = trueColour ? static_cast<uint8_t*>(checkedMalloc(uint64_t(24 * e))) : nullptr;
    // Leaves room for data that does not compress: one control byte for each started group of 127
    // bytes, plus 16 spare.
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(e) + (e + 126) / 127 + 16));
    if (result == kImageOk && (!scratch || (trueColour && !planeRows))) result = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        const uint8_t* rows = h.rowBuffer;
        if (trueColour) {
            iffSplit24BitPlanes(h.rowBuffer, ctx->width, e, planeRows);
            rows = planeRows;
        }
        if (!iffWritePlaneRows(stream, rows, planes, e, compress, scratch)) result = kImageWriteError;
    }
    std::free(planeRows);
    std::free(scratch);

    if (result == kImageOk) {
        const int64_t length = streamTell(stream);
        // The body starts after FORM and type (12), BMHD (28), CAMG (12) and its own header (8),
        // together 60; a CMAP adds 8 plus its data. Adding or resizing a chunk above means
        // changing these figures.
        const int64_t bodyStart = trueColour ? 60 : 68 + int64_t(mapBytes);
        const bool pad = length & 1;
        // The padding byte must be written before seeking away from the end. It counts in the FORM
        // size but not in the BODY size: a true-colour file of 1001 bytes gets 994 and 941.
        if ((pad && streamPutc(0, stream) < 0) || streamSeek(stream, 4, SEEK_SET) != 0 ||
            streamWriteU32Be(uint32_t(length + (pad ? 1 : 0) - 8), stream) < 0 ||
            streamSeek(stream, int32_t(bodyStart - 4), SEEK_SET) != 0 ||
            streamWriteU32Be(uint32_t(length - bodyStart), stream) < 0)
            result = kImageWriteError;
        // Flushing here lets a late write error reach the result, because iffWrite does not look
        // at the outcome of closing.
        if (result == kImageOk && stream->file && std::fflush(stream->file) != 0) result = kImageWriteError;
    }
    // Pairs with the successful writerBeginWrite, so it runs after errors too.
    writerEndWrite(ctx);
    return result;
}

}  // namespace

// The stream is opened and closed here, on failure as well, which leaves iffWriteImage free of
// ownership.
ImageResult iffWrite(StreamSource* target, WriteContext* ctx) {
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const ImageResult result = iffWriteImage(stream, ctx);
    streamClose(stream);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtIff = {kFormatProbe, "iff", "Amiga IFF", "iff,blk", iffRead, iffWrite,
    nullptr, nullptr, {}, nullptr, 0, 0xF7EBEB};
// This row and the next share iffRead, which goes by the content and not the extension; neither
// names a writer.
extern const FormatDescriptor fmtLbm = {0, "lbm", "Deluxe Paint, Electronic Arts", "lbm,ilbm", iffRead};
extern const FormatDescriptor fmtCe = {0, "ce", "Computer Eyes, Digital Vision", "ce", iffRead};
