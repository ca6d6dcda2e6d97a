// Document, scanner and printer formats with run-length or cell-structured
// pixel data: Image Systems RLC2 transition lists, ADEX byte-pair runs,
// CAD/camera control bytes, Autologic repeat codes in records and IBM page
// segments that place raster cells on a page.
#include <cstring>

#include "lib/core/ifd.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/doc_bytes.h"
#include "lib/formats/document/document.h"
#include "lib/core/format_table.h"

namespace {

using docio::getBe16;
using docio::getLe16;

// Copies n bytes to row[at..] as far as the row reaches; the rest is read and dropped.
bool copyClipped(StreamByteReader* in, uint8_t* row, int64_t rowBytes, int64_t at, int64_t n) {
    // kept is the part that fits: 5 bytes at position 8 of a 10-byte row keep 2 and drop 3. A
    // start at or past the row's end keeps none.
    const int64_t kept = at >= rowBytes ? 0 : (n < rowBytes - at ? n : rowBytes - at);
    if (kept > 0 && byteReaderRead(in, row + at, size_t(kept)) != size_t(kept)) return false;
    // The excess must still be consumed, or the next control byte would be taken from the middle
    // of this literal.
    for (int64_t i = kept; i < n; ++i)
        if (byteReaderGet(in) < 0) return false;
    return true;
}

// Unlike copyClipped this touches no input. The early return matters: past the row's end, rowBytes
// - at would be negative and turn into a huge size for memset.
void fillClipped(uint8_t* row, int64_t rowBytes, int64_t at, int64_t n, uint8_t v) {
    if (at >= rowBytes) return;
    std::memset(row + at, v, size_t(n < rowBytes - at ? n : rowBytes - at));
}

}  // namespace

// ---- Image Systems RLC2

ImageResult rlc2ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[4];
    if (!streamReadExactly(stream, b, 4)) return kImageReadError;
    // Height comes before width. There is no mark to test, so the size limits are the only check
    // on whether the file belongs to this format.
    const int32_t height = ifdU16(b, true), width = ifdU16(b + 2, true);
    if (width < 1 || height < 1 || width > 16000 || height > 16000) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Image Systems RLC2", width, height);
    // Rows are built with one byte per pixel, so the row length is set to the width in place of a
    // packed byte count. Both must be set before readerBeginImage.
    h.layoutFlags = kRowUnpackedSamples;
    h.bytesPerPlane = width;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        uint8_t* row = h.rowBuffer;
        // Clearing first means that pixels after the last position stay 0.
        std::memset(row, 0, size_t(width));
        uint32_t n;
        if (!getBe16(&in, &n)) {
            r = kImageReadError;
            break;
        }
        // Each position ends a run begun at the previous one, and runs alternate from value 1. In
        // a 10-pixel row, positions 3, 5, 8, 10 give 1 for pixels 0 to 2, 0 for 3 and 4, 1 for 5
        // to 7 and 0 for 8 and 9.
        uint32_t previous = 0;
        uint8_t value = 1;
        bool ended = false;
        // A position out of order ends the row's filling; the rest of its
        // positions are still read so that the next row starts in place.
        for (uint32_t k = 0; k < 2 * n; ++k) {
            uint32_t at;
            if (!getBe16(&in, &at)) {
                r = kImageReadError;
                break;
            }
            if (ended || at > uint32_t(width) || at < previous) {
                ended = true;
                continue;
            }
            // The test above guarantees previous <= at <= width, which keeps both the start and
            // the length inside the row. Equal positions give an empty run but still switch the
            // value.
            std::memset(row + previous, value, at - previous);
            previous = at;
            value ^= 1;
        }
        // The break inside the position loop leaves only that loop; this one keeps a half-read row
        // from being delivered.
        if (r) break;
        rowReversePixels(row, width, 1);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- ADEX

namespace {

struct AdexHeader {
    int compression, bits;
    int32_t width, height;
    int32_t colours;
};

// On success the stream stands at the first pixel byte. The palette must have room for 768 bytes.
// Size and depth are only copied here; adexReadImage checks them.
ImageResult adexReadHeader(FileStream* stream, AdexHeader* a, uint8_t* palette) {
    uint8_t b[12];
    if (!streamReadExactly(stream, b, 4)) return kImageReadError;
    if (std::memcmp(b, "PICT", 4) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 4, 8)) return kImageReadError;
    if (b[4] > 1) return kImageNotRecognised;
    a->compression = b[4];
    a->bits = b[5];
    a->width = ifdU16(b + 6, false);
    a->height = ifdU16(b + 8, false);
    a->colours = ifdU16(b + 10, false);
    // Only 256 colours can be shown; the rest of the map is passed over.
    const int32_t kept = a->colours > 256 ? 256 : a->colours;
    if (!streamReadExactly(stream, palette, size_t(kept) * 3)) return kImageReadError;
    // The two extra bytes after the colour map are skipped even when the map is empty. With 300
    // colours this passes over 44 * 3 + 2 = 134 bytes.
    if (streamSkip(stream, int64_t(a->colours - kept) * 3 + 2)) return kImageReadError;
    return kImageOk;
}

// Each item is a little-endian 16-bit count and two bytes, written alternately count times. In a
// 5-byte row, count 3 with bytes A and B gives A B A B A; the excess is dropped and not carried
// into the next row.
ImageResult adexReadRunRow(StreamByteReader* in, uint8_t* row, int64_t rowBytes) {
    int64_t x = 0;
    while (x < rowBytes) {
        uint32_t count;
        // A failed read carries -1 through to b1, so one test covers a cut anywhere in the
        // four-byte item.
        const int b0 = getLe16(in, &count) ? byteReaderGet(in) : -1;
        const int b1 = b0 < 0 ? -1 : byteReaderGet(in);
        if (b1 < 0) return kImageReadError;
        // A count of 0 writes nothing, yet its item has been consumed, so the outer loop still
        // moves towards the end of the data.
        for (uint32_t k = 0; k < count && x < rowBytes; ++k) {
            row[x++] = uint8_t(b0);
            if (x < rowBytes) row[x++] = uint8_t(b1);
        }
    }
    return kImageOk;
}

}  // namespace

ImageResult adexReadImage(FileStream* stream, ReadContext* ctx) {
    AdexHeader a;
    uint8_t palette[768] = {};
    ImageResult r = adexReadHeader(stream, &a, palette);
    if (r) return r;
    // Checked before the header record is built, since the depth is narrowed to 16 bits there.
    if (a.width < 1 || a.height < 1 || a.bits < 1 || a.bits > 32) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "ADEX", a.width, a.height, int16_t(a.bits));
    h.orientation = kOrientBottomUp;
    h.compression = a.compression ? kCompressRle : kCompressNone;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (a.compression == 0) {
        r = readerReadRawLines(stream, ctx, &h);
    } else {
        StreamByteReader in;
        byteReaderInit(&in, stream, -1);
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            r = adexReadRunRow(&in, h.rowBuffer, h.bytesPerPlane);
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    }
    // Runs after a failed read too, and the colour map is passed on only if the file has one.
    if (a.colours > 0)
        readerEndImage(ctx, 0x100, 8, palette);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- CAD/camera

namespace {

ImageResult cadCameraReadHeader(FileStream* stream, int32_t* width, int32_t* height, bool* runLength) {
    uint8_t b[38];
    // A file too short for the 38-byte header counts as another format, not as a read error.
    if (!streamReadExactly(stream, b, sizeof b)) return kImageNotRecognised;
    if (std::memcmp(b, "CAD/camera image 1.0\x1A", 21) != 0) return kImageNotRecognised;
    // Byte 35 selects the coding: 1 for plain rows, 2 for control bytes.
    if (b[35] != 1 && b[35] != 2) return kImageNotRecognised;
    *width = ifdU16(b + 28, true);
    *height = ifdU16(b + 30, true);
    *runLength = b[35] == 2;
    return kImageOk;
}

// Control bytes up to the end-of-row code; runs are cut at the row's end,
// and a row ended early is cleared after its last run.
ImageResult cadCameraReadRunRow(StreamByteReader* in, uint8_t* row, int64_t rowBytes) {
    // x counts bytes, not pixels, and may run past the row's end. The two clipping helpers allow
    // for that, so it is not limited here.
    int64_t x = 0;
    for (;;) {
        const int c = byteReaderGet(in);
        if (c < 0) return kImageReadError;
        // Only these codes end a row. Filling it completely does not, so further runs are read and
        // discarded until one of them arrives.
        if (c == 0x04 || c == 0x05) break;
        // The short form holds kind and count in one byte: 0x43 is three bytes of 0xFF, and 0xC2
        // copies the next two bytes.
        int64_t n = c & 0x3F;
        int kind = c >> 6;  // 1 ones, 2 zeros, 3 literal
        // The long form gives the kind as the code itself and the count in the next two bytes,
        // high byte first: 0x02 0x01 0x2C clears 300 bytes. Other codes below 0x40 are passed
        // over.
        if (c >= 0x01 && c <= 0x03) {
            uint32_t v;
            if (!getBe16(in, &v)) return kImageReadError;
            n = v;
            kind = c;
        } else if (c < 0x40) {
            continue;
        }
        if (kind == 3) {
            if (!copyClipped(in, row, rowBytes, x, n)) return kImageReadError;
        } else {
            fillClipped(row, rowBytes, x, n, kind == 1 ? 0xFF : 0x00);
        }
        x += n;
    }
    // The guard is needed because x may lie beyond the row, where the length would be negative.
    if (x < rowBytes) std::memset(row + x, 0, size_t(rowBytes - x));
    return kImageOk;
}

}  // namespace

ImageResult cadCameraReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width, height;
    bool runLength;
    ImageResult r = cadCameraReadHeader(stream, &width, &height, &runLength);
    if (r) return r;
    if (width < 1 || height < 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Autocad CAD-Camera", width, height);
    h.compression = runLength ? kCompressRle : kCompressNone;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (!runLength) {
        r = readerReadRawLines(stream, ctx, &h);
    } else {
        StreamByteReader in;
        // The reader is set up after the header was read, so the first control byte is the one
        // following the 38 header bytes.
        byteReaderInit(&in, stream, -1);
        for (int32_t y = 0; y < height && r == kImageOk; ++y) {
            r = cadCameraReadRunRow(&in, h.rowBuffer, h.bytesPerPlane);
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Autologic

namespace {

constexpr uint32_t kAutologicRunTag = 0xFF08;

// The record data of an Autologic file, one byte at a time across records.
struct AutologicRecords {
    // Callers set up in, left, checkTag and badTag themselves. left starts at 0, which makes the
    // first recordByte call read a record's tag and length.
    StreamByteReader in;
    int64_t left;       // data bytes left in the current record
    bool checkTag;      // records must carry the run-length tag
    bool badTag;
};

// The next data byte: -1 at the end of the file or at a record with a
// wrong tag; *newRecord when the byte opens a record.
int recordByte(AutologicRecords* rec, bool* newRecord) {
    *newRecord = false;
    // A loop and not a single test, so that records with no data are stepped over. Lengths count
    // 16-bit words, hence the doubling.
    while (rec->left == 0) {
        uint32_t tag, words;
        if (!getBe16(&rec->in, &tag) || !getBe16(&rec->in, &words)) return -1;
        if (rec->checkTag && tag != kAutologicRunTag) {
            rec->badTag = true;
            return -1;
        }
        rec->left = 2 * int64_t(words);
        *newRecord = true;
    }
    --rec->left;
    return byteReaderGet(&rec->in);
}

// Fills rows from the repeat items and hands each over when it is full.
ImageResult autologicDecodeRuns(AutologicRecords* rec, ReadContext* ctx, ImageHeaderRecord* h) {
    // A byte below 0x80 is a value and is held back; a byte with the top bit set repeats it (b &
    // 0x7F) + 1 times. So 05 83 gives four 5s, a further 83 gives four more from previous, and 05
    // 07 gives a single 5 and holds 7.
    const int32_t width = h->width;
    int32_t x = 0, rowsDone = 0;
    int pending = -1;   // a value byte not yet emitted
    int previous = 0;   // the last item's value
    ImageResult r = kImageOk;
    // Fills the row; a repeat that crosses the row's end loses its excess.
    auto emit = [&](int v, int64_t count) -> bool {
        // False means stop, either because the page is full or because readerPutLines failed; r
        // tells the two apart.
        if (rowsDone >= h->height) return false;
        const int64_t n = count < width - x ? count : width - x;
        std::memset(h->rowBuffer + x, v, size_t(n));
        x += int32_t(n);
        if (x == width) {
            r = readerPutLines(ctx, -1, -1, 1);
            ++rowsDone;
            x = 0;
            if (r) return false;
        }
        return rowsDone < h->height;
    };
    for (;;) {
        bool newRecord;
        const int b = recordByte(rec, &newRecord);
        // Must come before b is examined: a repeat code opening the new record may not multiply
        // the held value again. It then repeats previous, which still has that value.
        if (newRecord && pending >= 0) {
            // A value standing last in its record counts once.
            const int v = pending;
            pending = -1;
            if (!emit(v, 1)) break;
        }
        if (b < 0) {
            if (pending >= 0) emit(pending, 1);
            // Running out of data is an error only if rows are missing; a wrong record tag is one
            // regardless.
            if (r == kImageOk && (rowsDone < h->height || rec->badTag)) r = kImageReadError;
            break;
        }
        if (b & 0x80) {
            const int v = pending >= 0 ? pending : previous;
            pending = -1;
            previous = v;
            if (!emit(v, (b & 0x7F) + 1)) break;
        } else {
            // Two values in a row mean that the first had no repeat code, so it is written once
            // before the new one is held.
            if (pending >= 0 && !emit(pending, 1)) break;
            pending = b;
            previous = b;
        }
    }
    return r;
}

}  // namespace

ImageResult autologicReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[18];
    if (!streamReadExactly(stream, b, 4)) return kImageReadError;
    // The file opens with a record of its own: tag 0xFF04 and 7 words. Those 14 bytes are exactly
    // what the next read takes, leaving the stream at the first data record.
    if (ifdU16(b, true) != 0xFF04 || ifdU16(b + 2, true) != 7) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 4, sizeof b - 4)) return kImageReadError;
    const int32_t width = ifdU16(b + 4, true), height = ifdU16(b + 6, true);
    const int colours = b[17];
    if (width < 1 || height < 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, width, height, 8);
    // The depth depends on the colour count, but the rows keep one byte per pixel, which is why
    // bytesPerPlane is set to the width below.
    if (colours >= 2) {
        h.layoutFlags = kRowUnpackedSamples;
        h.bitsPerPlane = int16_t(paletteBitsForColors(colours));
    }
    h.bytesPerPlane = width;
    readerFormatText(&h, "Autologic");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    AutologicRecords rec;
    byteReaderInit(&rec.in, stream, -1);
    rec.left = 0;
    // The value 255 marks data without repeat codes; their records may carry any tag. Other values
    // require the run-length tag.
    rec.checkTag = colours != 255;
    rec.badTag = false;
    // Bytes are taken through recordByte, so a row may continue from one record into the next.
    if (colours == 255) {
        for (int32_t y = 0; y < height && r == kImageOk; ++y) {
            for (int32_t x = 0; x < width && r == kImageOk; ++x) {
                bool newRecord;
                const int v = recordByte(&rec, &newRecord);
                if (v < 0)
                    r = kImageReadError;
                else
                    h.rowBuffer[x] = uint8_t(v);
            }
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        r = autologicDecodeRuns(&rec, ctx, &h);
    }
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

// ---- IBM printer page segment

namespace {

struct PsegField {
    uint32_t id;        // three identifier bytes
    int64_t dataBytes;  // L - 8
};

// The identifiers are the three bytes after the length, first byte highest, as psegNextField
// assembles them.
constexpr uint32_t kPsegBeforeImage = 0xD3EEEE, kPsegBeginSegment = 0xD3A85F, kPsegBeginImage = 0xD3A87B,
                   kPsegOutputControl = 0xD3A77B, kPsegDescriptor = 0xD3A67B, kPsegCellPosition = 0xD3AC7B,
                   kPsegRasterData = 0xD3EE7B, kPsegEndImage = 0xD3A97B;

uint32_t psegReadU16(const uint8_t* p) { return uint32_t(p[0] << 8 | p[1]); }

// The next field's introducer: 0, 2 when it does not start with 0x5A or is
// shorter than its own introducer, 4 at the end of the file.
ImageResult psegNextField(StreamByteReader* in, PsegField* f) {
    uint8_t b[9];
    // Nothing read at all is tested first, because b is then unfilled.
    const size_t got = byteReaderRead(in, b, sizeof b);
    if (got == 0) return kImageReadError;
    if (b[0] != 0x5A) return kImageNotRecognised;
    if (got < sizeof b) return kImageReadError;
    const uint32_t length = psegReadU16(b + 1);
    // The length counts the introducer without its leading 0x5A, which is 8 of the 9 bytes, so a
    // length of 8 means no data.
    if (length < 8) return kImageNotRecognised;
    f->id = uint32_t(b[3] << 16 | b[4] << 8 | b[5]);
    f->dataBytes = int64_t(length) - 8;
    return kImageOk;
}

bool skipData(StreamByteReader* in, int64_t n) {
    uint8_t scratch[256];
    while (n > 0) {
        const size_t step = size_t(n < 256 ? n : 256);
        if (byteReaderRead(in, scratch, step) != step) return false;
        n -= int64_t(step);
    }
    return true;
}

bool isSkipped(uint32_t id) {
    return id == kPsegBeforeImage || id == kPsegBeginSegment || id == kPsegBeginImage || id == kPsegOutputControl;
}

struct PsegImage {
    int32_t width, height, cellWidth, cellHeight;
};

// First of two passes. It looks only for the descriptor and stops at the first position or raster
// field, so that the size is known before the page buffer is made.
ImageResult psegReadDescriptor(FileStream* stream, PsegImage* img) {
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    bool described = false;
    for (;;) {
        PsegField f;
        const ImageResult r = psegNextField(&in, &f);
        if (r) return r;
        if (isSkipped(f.id)) {
            if (!skipData(&in, f.dataBytes)) return kImageReadError;
        } else if (f.id == kPsegDescriptor) {
            uint8_t d[32];
            if (f.dataBytes < int64_t(sizeof d)) return kImageNotRecognised;
            if (byteReaderRead(&in, d, sizeof d) != sizeof d || !skipData(&in, f.dataBytes - int64_t(sizeof d)))
                return kImageReadError;
            img->width = int32_t(psegReadU16(d + 18));
            img->height = int32_t(psegReadU16(d + 20));
            img->cellWidth = int32_t(psegReadU16(d + 28));
            img->cellHeight = int32_t(psegReadU16(d + 30));
            // Widths in multiples of 8 let psegDecodeImage place cell data by whole bytes, without
            // shifting.
            if (img->width % 8 || img->cellWidth % 8) return kImageNotRecognised;
            // No cell size means that the whole page is a single cell.
            if (img->cellWidth == 0 && img->cellHeight == 0) {
                img->cellWidth = img->width;
                img->cellHeight = img->height;
            }
            described = true;
        } else if (described && (f.id == kPsegCellPosition || f.id == kPsegRasterData)) {
            // Back to the start, because psegDecodeImage walks the fields again from the first one
            // with a reader of its own.
            return streamSeekInside(stream, 0) ? kImageOk : kImageReadError;
        } else {
            return kImageNotRecognised;
        }
    }
}

// Places the cells on the page held whole in the row buffer. Cells and
// fills are clipped to the page.
ImageResult psegDecodeImage(FileStream* stream, const PsegImage& img, uint8_t* page, int64_t rowBytes) {
    // Until a position field arrives, the cell starts at the page's top left with the descriptor's
    // width. Each position field replaces x, y and the width and restarts the cell row.
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    int64_t x = 0, y = 0, cellWidth = img.cellWidth;
    int64_t column = 0;  // byte within the current cell row
    for (;;) {
        PsegField f;
        // The first pass has already recognised the format, so a malformed field here is reported
        // as a read error.
        if (psegNextField(&in, &f) != kImageOk) return kImageReadError;
        if (f.id == kPsegEndImage) return kImageOk;
        if (isSkipped(f.id) || f.id == kPsegDescriptor) {
            if (!skipData(&in, f.dataBytes)) return kImageReadError;
        } else if (f.id == kPsegCellPosition) {
            uint8_t d[12];
            if (f.dataBytes < int64_t(sizeof d) || byteReaderRead(&in, d, sizeof d) != sizeof d ||
                !skipData(&in, f.dataBytes - int64_t(sizeof d)))
                return kImageReadError;
            x = psegReadU16(d);
            y = psegReadU16(d + 2);
            cellWidth = psegReadU16(d + 4);
            column = 0;
            if (x % 8 || cellWidth % 8) return kImageReadError;
            const uint32_t fillWidth = psegReadU16(d + 8), fillHeight = psegReadU16(d + 10);
            // 0xFFFF in either fill size means no fill. Otherwise the area's bits are cleared one
            // pixel at a time: px 10 lies in byte 1 under mask 0x80 >> 2 = 0x20.
            if (fillWidth != 0xFFFF && fillHeight != 0xFFFF && x < img.width) {
                const int64_t right = x + fillWidth < img.width ? x + fillWidth : img.width;
                for (int64_t row = y; row < y + fillHeight && row < img.height; ++row)
                    for (int64_t px = x; px < right; ++px) page[row * rowBytes + px / 8] &= uint8_t(~(0x80 >> (px & 7)));
            }
        } else if (f.id == kPsegRasterData) {
            // column outlives the field, so a cell row may be split between raster fields. A cell
            // 32 pixels wide at x 16 writes bytes 2 to 5, then goes on at byte 2 of the next row.
            const int64_t cellBytes = cellWidth / 8;
            for (int64_t k = 0; k < f.dataBytes; ++k) {
                const int v = byteReaderGet(&in);
                if (v < 0) return kImageReadError;
                // A cell of no width has no place for data, but its bytes must still be read to
                // reach the next field.
                if (cellBytes == 0) continue;
                // A position field can set y below the page, so this must be tested before
                // writing. A raster byte for a row past the bottom ends the decoding as complete,
                // without waiting for the end field.
                if (y >= img.height) return kImageOk;
                const int64_t at = x / 8 + column;
                // Bytes beyond the right edge are dropped but still counted in column, which keeps
                // the following cell rows aligned.
                if (at < rowBytes) page[y * rowBytes + at] = uint8_t(v);
                if (++column == cellBytes) {
                    column = 0;
                    if (++y >= img.height) return kImageOk;
                }
            }
        } else {
            return kImageReadError;
        }
    }
}

}  // namespace

ImageResult psegReadImage(FileStream* stream, ReadContext* ctx) {
    PsegImage img{};
    ImageResult r = psegReadDescriptor(stream, &img);
    if (r) return r;
    if (img.width < 1 || img.height < 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "IBM Printer Page Segment", img.width, img.height);
    // Position fields can place cells in any order, so the row buffer has to hold the whole page.
    // This must be set before readerBeginImage.
    h.rowsPerCall = img.height;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Areas that no cell covers stay 0, and the fill clears bits to the same value.
    std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane) * size_t(h.height));
    r = psegDecodeImage(stream, img, h.rowBuffer, h.bytesPerPlane);
    // The page is delivered in one call and only if decoding succeeded; a damaged file yields no
    // rows, though the image is still ended.
    if (r == kImageOk) r = readerPutLines(ctx, -1, -1, h.height);
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtAdex = {0, "adex", "ADEX", "img,rle", adexReadImage};
// The extension "img" is also listed for ADEX, so the mark at the start of the file decides
// between them.
extern const FormatDescriptor fmtCadc = {0, "cadc", "Autocad CAD-Camera", "img", cadCameraReadImage};
extern const FormatDescriptor fmtGm = {0, "gm", "Autologic", "gm,gm2,gm4", autologicReadImage};
extern const FormatDescriptor fmtRlc2 = {0, "rlc2", "Image Systems RLC2 Graphic", "rlc", rlc2ReadImage};
extern const FormatDescriptor fmtPseg = {0, "pseg", "IBM Printer Page Segment", "pse,psg", psegReadImage};
