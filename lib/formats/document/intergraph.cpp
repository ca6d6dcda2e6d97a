// Intergraph rasters with bilevel data: run-length binary rows (type 9),
// one-dimensional Group 3 (type 23) and Group 4 (type 24). Files of version 2
// on chain several images through their second header blocks.
#include <cstring>
#include <set>

#include "lib/core/ifd.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/doc_bytes.h"
#include "lib/formats/document/document.h"
#include "lib/formats/document/fax.h"
#include "lib/core/format_table.h"

namespace {

constexpr int kIntergraphBlock = 512;
constexpr uint16_t kIntergraphRowHeader = 0x5900;

struct IntergraphHeader {
    int32_t wordsToFollow;
    uint16_t dataType;
    uint32_t width, height;
    int8_t version;
};

ImageResult intergraphReadHeader(FileStream* stream, IntergraphHeader* h) {
    uint8_t b[kIntergraphBlock];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    if (ifdU16(b, false) != 0x0908) return kImageNotRecognised;
    h->wordsToFollow = int16_t(ifdU16(b + 2, false));
    if (h->wordsToFollow < 254) return kImageNotRecognised;
    h->dataType = ifdU16(b + 4, false);
    h->width = ifdU32(b + 184, false);
    h->height = ifdU32(b + 188, false);
    h->version = int8_t(b[511]);
    return kImageOk;
}

// The offset of the next image's first block (0: none).
ImageResult intergraphReadHeader2(FileStream* stream, int64_t* next) {
    uint8_t b[kIntergraphBlock];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    *next = ifdU32(b + 32, false);
    return kImageOk;
}

bool skipBytes(StreamByteReader* in, int64_t n) {
    while (n-- > 0)
        if (byteReaderGet(in) < 0) return false;
    return true;
}

// Alternating runs of 1 and 0 from the first value 1 until the width is
// covered; *budget (-1: none) bounds the bytes the runs may take, and runs
// that the record ends before the width leave the rest of the row white.
ImageResult intergraphReadRunRow(StreamByteReader* in, uint8_t* row, int32_t width, int64_t* budget) {
    int32_t x = 0;
    uint8_t value = 1;
    while (x < width) {
        if (*budget >= 0 && *budget < 2) {
            std::memset(row + x, 1, size_t(width - x));
            break;
        }
        uint32_t run;
        if (!docio::getLe16(in, &run)) return kImageReadError;
        if (*budget >= 0) *budget -= 2;
        const int32_t n = int32_t(run) < width - x ? int32_t(run) : width - x;
        std::memset(row + x, value, size_t(n));
        x += n;
        value ^= 1;
    }
    return kImageOk;
}

ImageResult readRunRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h) {
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    bool rowHeaders = true;
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        int64_t budget = -1;
        if (rowHeaders) {
            uint32_t w;
            if (!docio::getLe16(&in, &w)) return kImageReadError;
            if (w == kIntergraphRowHeader) {
                uint32_t words, line, offset;
                if (!docio::getLe16(&in, &words) || !docio::getLe16(&in, &line) || !docio::getLe16(&in, &offset))
                    return kImageReadError;
                // The record's words count from behind W: the line number and
                // pixel offset are its first two.
                if (words < 2) return kImageCorrupt;
                budget = 2 * int64_t(words) - 4;
            } else {
                byteReaderUnget(&in, 2);
                rowHeaders = false;
            }
        }
        r = intergraphReadRunRow(&in, h->rowBuffer, h->width, &budget);
        if (r) return r;
        if (budget > 0 && !skipBytes(&in, budget)) return kImageReadError;
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

}  // namespace

ImageResult intergraphReadImage(FileStream* stream, ReadContext* ctx) {
    IntergraphHeader first;
    ImageResult r = intergraphReadHeader(stream, &first);
    if (r) return r;
    if (first.dataType != 9 && first.dataType != 23 && first.dataType != 24) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "INGR: Data type code not supported!");
    }
    ctx->imageCount = 1;
    IntergraphHeader chosen = first;
    int64_t chosenOffset = 0;
    const int32_t page = ctx->params.page > 0 ? ctx->params.page : 0;
    int64_t next = 0;
    if (first.version >= 2 && intergraphReadHeader2(stream, &next) == kImageOk) {
        // A chain that points back into itself would never end.
        std::set<int64_t> visited{0};
        while (next > 0 && next < stream->size) {
            if (!visited.insert(next).second || !streamSeekInside(stream, next)) break;
            IntergraphHeader h;
            if (intergraphReadHeader(stream, &h) != kImageOk) break;
            if (ctx->imageCount == page) {
                chosen = h;
                chosenOffset = next;
            }
            ++ctx->imageCount;
            // An image of version 1 has no second block and so no link.
            if (h.version < 2 || intergraphReadHeader2(stream, &next) != kImageOk) break;
        }
    }
    if (chosen.dataType != 9 && chosen.dataType != 23 && chosen.dataType != 24) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "INGR: Data type code not supported!");
    }
    const int64_t dataOffset = chosenOffset + (int64_t(chosen.wordsToFollow) + 2) * 2;
    if (!streamSeekInside(stream, dataOffset)) return kImageReadError;
    if (chosen.width < 1 || chosen.height < 1 || chosen.width > INT32_MAX || chosen.height > INT32_MAX)
        return kImageNotRecognised;

    ImageHeaderRecord h;
    readerHeaderBilevel(&h, nullptr, int32_t(chosen.width), int32_t(chosen.height));
    if (chosen.dataType != 9) {
        const bool g4 = chosen.dataType == 24;
        h.bytesPerPlane = int32_t((int64_t(h.width) + 7) / 8);
        h.compression = g4 ? kCompressCcittG4 : kCompressCcittG3;
        readerFormatText(&h, "%s", g4 ? "Intergraph - Type 24" : "Intergraph - Type 23");
        return faxReadPage(stream, ctx, &h, g4 ? kFaxG4 : kFaxG3OneD, true, 0, false);
    }
    h.layoutFlags = kRowUnpackedSamples;
    h.bytesPerPlane = h.width;
    h.compression = kCompressRle;
    readerFormatText(&h, "Intergraph - Type 9");
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readRunRows(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtIngr = {0, "ingr", "Intergraph Format", "itg,cit,rle", intergraphReadImage};
