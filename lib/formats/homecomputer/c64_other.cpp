// Commodore 64 pictures that are not screen dumps: GoDot, Printfox/Pagefox,
// GeoPaint, NewsRoom, Print Master and Print Shop.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/homecomputer/c64.h"
#include "lib/core/format_table.h"

namespace {

// Rebuilds pictures stored as 8 x 8 cells or as plain rows into pixel rows for the read pipeline.
// GoDot, Printfox/Pagefox and GeoPaint are first unpacked into a zeroed buffer and then
// rearranged, because one pixel row is spread over a whole band of cells; the others read rows
// straight from the stream. Each reader checks a signature, size or header values before it begins
// the image, so a refused file has delivered no rows. readerEndImage follows only a successful
// begin. The cell formats pass missing data on to c64ShortResult and draw it as zeros.
constexpr int kInvert = 0x1;  // these files store black as a set bit

// Decodes runs from the current position into a new zero-filled area of
// `bytes` bytes; *complete tells whether the data filled it, *rest (when
// asked) how many bytes of the file follow the runs that did.
uint8_t* decodeArea(FileStream* stream, const C64RunCode& code, size_t bytes, bool* complete, int64_t* rest = nullptr) {
    // The caller must free the area. A null return means no memory, and then neither *complete nor
    // *rest has been set.
    uint8_t* area = static_cast<uint8_t*>(checkedCalloc(bytes));
    StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
    if (!area || !in) {
        std::free(area);
        std::free(in);
        return nullptr;
    }
    byteReaderInit(in, stream, -1);
    *complete = c64DecodeRuns(in, code, area, bytes, bytes) == bytes;
    // The reader buffers ahead, so the bytes it took from the stream but did not use are added to
    // those it has not fetched. The stream position alone would give too small a rest.
    if (rest) *rest = in->left + int64_t(in->filled - in->position);
    std::free(in);
    return area;
}

// Plain rows from the current position, set bits black.
ImageResult readInvertedRows(FileStream* stream, ReadContext* ctx, int32_t width, int32_t height, int32_t rowBytes,
                             const char* text) {
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, width, height, 1, rowBytes, 0, text);
    if (r) return r;
    // Once the image has begun it is ended even if reading the rows fails, and the read's result
    // is returned.
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, kInvert, 0, nullptr);
    return r;
}

}  // namespace

// ---- GoDot

ImageResult goDotReadImage(FileStream* stream, ReadContext* ctx) {
    char magic[4];
    if (streamRead(magic, 1, 4, stream) != 4) return kImageReadError;
    int32_t width = 320, height = 200;
    const char* text = "GoDot";
    if (std::memcmp(magic, "GOD1", 4) == 0) {
        streamSkip(stream, 2);
        const int w = streamGetc(stream), hcells = streamGetc(stream);
        // Also turns away a file that ends here, as a negative end-of-file value fails the same
        // test as a zero size.
        if (w <= 0 || hcells <= 0) return kImageNotRecognised;
        width = w * 8;
        height = hcells * 8;
        text = "GoDot clip";
    } else if (std::memcmp(magic, "GOD0", 4) != 0) {
        return kImageNotRecognised;
    }
    // The data are 8 x 8 cells of 32 bytes (four bytes, eight pixels, per
    // cell row), left to right, band after band.
    const size_t bytes = size_t(width) * size_t(height) / 2;
    bool complete = false;
    uint8_t* cells = decodeArea(stream, C64RunCode{0xAD, true, false, true}, bytes, &complete);
    if (!cells) return kImageNoMemory;
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, width, height, 4, width / 2, 0, text);
    if (r) {
        std::free(cells);
        return r;
    }
    const size_t cellsPerBand = size_t(width) / 8;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        // With 40 cells a band, row 9 starts at 1 * 40 * 32 + 1 * 4 = 1284. Cell 2 of that row is
        // 64 bytes further on, at 1348.
        const uint8_t* band = cells + size_t(y / 8) * cellsPerBand * 32 + size_t(y % 8) * 4;
        for (size_t c = 0; c < cellsPerBand; ++c) std::memcpy(h.rowBuffer + c * 4, band + c * 32, 4);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 8, goDotPalette);
    std::free(cells);
    return c64ShortResult(r, complete);
}

// ---- Printfox / Pagefox

ImageResult printfoxReadImage(FileStream* stream, ReadContext* ctx) {
    const int kind = streamGetc(stream);
    int32_t width, height;
    C64RunCode code = {0x9B, true, true, false};
    if (kind == 'P') {
        // The height in cells comes before the width. Both are needed at once, since the number of
        // bytes to skip depends on the height.
        const int hcells = streamGetc(stream), w = streamGetc(stream);
        if (hcells <= 0 || w <= 0) return kImageNotRecognised;
        width = 8 * w;
        height = 8 * hcells;
        streamSkip(stream, 4 * hcells + 2);
        // This kind counts its runs differently from 'G' and 'B', so the code set up above is
        // changed before decodeArea sees it.
        code.wideCount = false;
        code.zeroIs256 = true;
    } else if (kind == 'G') {
        width = 640;
        height = 400;
    } else if (kind == 'B' || kind == 0x01) {
        width = 320;
        height = 200;
    } else {
        return kImageNotRecognised;
    }
    // The page is laid out in 8 x 8 cells as in the machine's memory.
    const size_t bytes = size_t(width) / 8 * size_t(height);
    bool complete = false;
    int64_t rest = 0;
    uint8_t* area;
    // Kind 0x01 is stored without runs and is read directly. rest is worked out here too, so the
    // test for trailing bytes below serves both paths.
    if (kind == 0x01) {
        area = static_cast<uint8_t*>(checkedCalloc(bytes));
        if (area) complete = streamRead(area, 1, bytes, stream) == bytes;
        rest = stream->size - streamTell(stream);
    } else {
        area = decodeArea(stream, code, bytes, &complete, &rest);
    }
    if (!area) return kImageNoMemory;
    // The file ends with its page: a file of another kind whose first letter
    // is one of these (a BMP begins "B") has bytes left once the page is full.
    if (complete && rest > 0) {
        std::free(area);
        return kImageNotRecognised;
    }
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, width, height, 1, width / 8, 0, "Printfox/Pagefox");
    if (r) {
        std::free(area);
        return r;
    }
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        // A band of cells takes width bytes, 8 for each of its width / 8 cells. On a 640-pixel
        // page, row 10 starts at 640 + 2 = 642 and its column 3 is byte 666.
        const uint8_t* band = area + size_t(y / 8) * size_t(width) + size_t(y % 8);
        for (int32_t c = 0; c < width / 8; ++c) h.rowBuffer[c] = band[8 * c];
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, kInvert, 0, nullptr);
    std::free(area);
    // Missing bytes are left white; the short file is reported.
    return c64ShortResult(r, complete);
}

// ---- GeoPaint

namespace {

// A record gives two rows of 80 cards at 8 bytes each, 1280 bytes. The buffer has room for 256
// more, which the reader does not show.
constexpr size_t kGeoBlock = 254, kGeoCards = 1536;

// Expands one record's codes into the card buffer; output past it is dropped.
void geoDecodeRecord(const uint8_t* in, size_t length, uint8_t* cards) {
    // Codes 1 to 64 copy that many bytes, 65 to 127 repeat an 8-byte pattern code - 64 times, and
    // 129 upwards repeat one byte code - 128 times. So 66 with its pattern gives 16 bytes and 130
    // with its byte gives 2. A code whose data would run past length ends the record.
    size_t at = 0, out = 0;
    auto put = [&](uint8_t v) {
        if (out < kGeoCards) cards[out] = v;
        ++out;
    };
    while (at < length) {
        const uint8_t code = in[at];
        if (code >= 1 && code <= 64) {
            if (at + 1 + code > length) return;
            for (size_t i = 0; i < code; ++i) put(in[at + 1 + i]);
            at += 1 + code;
        } else if (code >= 65 && code <= 127) {
            if (at + 9 > length) return;
            for (int n = 0; n < code - 64; ++n)
                for (size_t i = 0; i < 8; ++i) put(in[at + 1 + i]);
            at += 9;
        } else if (code >= 129) {
            if (at + 2 > length) return;
            for (int n = 0; n < code - 128; ++n) put(in[at + 1]);
            at += 2;
        } else {
            // Codes 0 and 128 produce nothing but must still advance, or the loop would never end.
            at += 1;
        }
    }
}

}  // namespace

ImageResult geoPaintReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t block[kGeoBlock];
    if (streamRead(block, 1, kGeoBlock, stream) != kGeoBlock) return kImageReadError;
    // Two 254-byte blocks are checked first, this one by two values and the next by its text. The
    // record table follows in a third block: 88 bytes used and 166 skipped.
    if (block[21] != 1 || block[22] != 7) return kImageNotRecognised;
    if (streamRead(block, 1, kGeoBlock, stream) != kGeoBlock) return kImageReadError;
    if (std::memcmp(block + 75, "Paint Image", 11) != 0) return kImageNotRecognised;
    uint8_t table[88];
    if (streamRead(table, 1, sizeof table, stream) != sizeof table) return kImageReadError;
    streamSkip(stream, 166);
    size_t largest = 0;
    for (int k = 0; k < 44; ++k) {
        // Never less than the bytes later read for the record, so one buffer of the largest size
        // serves all 44. The extra byte below keeps the allocation from being empty when the table
        // is all zero.
        const size_t n = size_t(table[2 * k]) * kGeoBlock + table[2 * k + 1];
        if (n > largest) largest = n;
    }
    uint8_t* data = static_cast<uint8_t*>(checkedCalloc(largest + 1));
    uint8_t* cards = static_cast<uint8_t*>(checkedCalloc(kGeoCards));
    if (!data || !cards) {
        std::free(data);
        std::free(cards);
        return kImageNoMemory;
    }
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, 640, 720, 1, 80, 0, "GeoPaint", 16);
    // r changes as bands are delivered, so whether the image needs ending is remembered
    // separately.
    const bool begun = r == kImageOk;
    bool whole = true;
    for (int k = 0; k < 44 && r == kImageOk; ++k) {
        const size_t count = table[2 * k], used = table[2 * k + 1];
        // An absent band is left out; the others still land in place because each delivery names
        // its first row, 16 * k.
        if (count == 0) continue;
        // All blocks but the last count in full. With count = 2 and used = 100 this is 354 bytes,
        // and the length decoded below is 508 + 100 - 256 = 352. The test against 256 there keeps
        // a tiny record from wrapping below zero.
        const size_t want = (count - 1) * kGeoBlock + used;
        const size_t got = streamRead(data, 1, want, stream);
        if (got < want) whole = false;
        if (used < kGeoBlock) streamSkip(stream, int64_t(kGeoBlock - used));
        // The record's last two bytes are not picture data.
        size_t length = count * kGeoBlock + used >= 256 ? count * kGeoBlock + used - 256 : 0;
        // Beyond got, data still holds bytes of an earlier record, which must not be decoded.
        if (length > got) length = got;
        // A short record must not show the previous band's cards.
        std::memset(cards, 0, kGeoCards);
        geoDecodeRecord(data, length, cards);
        for (int j = 0; j < 8; ++j)
            for (int c = 0; c < 80; ++c) {
                // The first 640 bytes fill rows 0 to 7 and the next 640 rows 8 to 15. A card's 8
                // bytes run downwards, so byte j of card c goes to row j, column c.
                h.rowBuffer[j * 80 + c] = cards[c * 8 + j];
                h.rowBuffer[(8 + j) * 80 + c] = cards[640 + c * 8 + j];
            }
        r = readerPutLines(ctx, -1, 16 * k, 16);
    }
    if (begun) readerEndImage(ctx, kInvert, 0, nullptr);
    std::free(data);
    std::free(cards);
    return c64ShortResult(r, whole);
}

// ---- NewsRoom

ImageResult newsRoomReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[10];
    if (streamRead(b, 1, 10, stream) != 10 || (b[0] | b[1] << 8) != 0xA000) return kImageNotRecognised;
    const int a = b[4], bb = b[5], c = b[6], d = b[7], e = b[8], f = b[9];
    int32_t height = bb - a, width = d - c + 1;
    if (height <= 0 || width <= 0) return kImageNotRecognised;
    // Both sizes are rounded up to a multiple of 8: a width of 100 becomes 104, or 13 bytes a row,
    // and a height of 50 becomes 56.
    height = (height + 7) / 8 * 8;
    width = (width + 7) / 8 * 8;
    // The rows start at a place that depends on two header bytes: e = 1 gives 39; with e = 0 it is
    // 26 if f is 0 and 10 otherwise.
    const int32_t start = e >= 1 ? (e + 2) * 13 : f == 0 ? 26 : 10;
    streamSeek(stream, start, SEEK_SET);
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, width, height, 1, width / 8, 0, "NewsRoom");
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Print Master and Print Shop

ImageResult printMasterReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[7];
    if (streamRead(sig, 1, 7, stream) != 7) return kImageReadError;
    static const uint8_t kTail[4] = {0x00, 0x34, 0x00, 0xB4};
    if (sig[0] != 'P' || sig[1] != 'w' || (sig[2] != 'U' && sig[2] != 'X') || std::memcmp(sig + 3, kTail, 4) != 0)
        return kImageNotRecognised;
    streamSkip(stream, 1);
    // 88 pixels fill 11 bytes, but each stored row has 12. Passing 11 would shift every row after
    // the first.
    return readInvertedRows(stream, ctx, 88, 52, 12, "Print Master");
}

ImageResult printShopReadImage(FileStream* stream, ReadContext* ctx) {
    // The size is the only test: 2 + 52 rows of 11 bytes = 574, and 2 + 45 rows of 6 bytes = 272.
    const bool large = stream->size == 574;
    if (!large && stream->size != 272) return kImageNotRecognised;
    streamSkip(stream, 2);
    return large ? readInvertedRows(stream, ctx, 88, 52, 11, "Print Shop")
                 : readInvertedRows(stream, ctx, 48, 45, 6, "Print Shop");
}

// ---- format table rows
extern const FormatDescriptor fmtGod = {kFormatProbe, "god", "GoDot", "4bt,4bit,clp", goDotReadImage};
extern const FormatDescriptor fmtGeo = {0, "geo", "GeoPaint", "geo", geoPaintReadImage};
extern const FormatDescriptor fmtPrx = {0, "prx", "Printfox/Pagefox", "bs,pg,gb", printfoxReadImage};
extern const FormatDescriptor fmtPm2 = {0, "pm", "Print Master", "pm", printMasterReadImage};
extern const FormatDescriptor fmtPsa = {0, "psa", "Print Shop", "psa,psb", printShopReadImage};
extern const FormatDescriptor fmtNsr = {kFormatProbe, "nsr", "NewsRoom", "nsr,ph,bn", newsRoomReadImage};
