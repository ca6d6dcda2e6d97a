// The TIFF writer's LZW, Deflate and JPEG strip coders. Each strip is coded
// as a stream of its own, so a reader can decode any strip alone.
#include <cstdlib>
#include <cstring>

#include "lib/core/stream.h"
#include "lib/formats/general/tiff_encoders.h"

#include <jerror.h>

// ---- LZW

namespace {

constexpr int kLzwTableSize = 4096;
// Zero can mean "no link" because code 0 is a single-byte root, and added codes, the only ones
// ever linked as children, start at 258.
constexpr uint16_t kLzwClear = 256, kLzwEnd = 257, kLzwNone = 0;
// Reset before the table fills, so codes never pass 12 bits.
constexpr int kLzwResetAt = 4093;

// Entries from 258 up keep their old contents. Clearing the roots' firstChild makes them
// unreachable, and each is overwritten when its code is handed out again.
void tiffLzwResetTable(TiffLzwEncoder* lzw) {
    for (int i = 0; i < 256; ++i) lzw->table[i] = TiffLzwEncodeEntry{kLzwNone, kLzwNone, uint8_t(i)};
    lzw->count = 258;
}

// The width follows the encoder's count, which runs one entry ahead of a decoder's. Adding entry
// 511 makes the count 512, so the very next code already takes 10 bits, as TIFF's LZW expects.
inline int lzwCodeWidth(int32_t count) { return count < 512 ? 9 : count < 1024 ? 10 : count < 2048 ? 11 : 12; }

// A short write only sets writeFailed, and coding goes on. The flag stays set until the next
// tiffLzwBeginStrip, and tiffLzwEndStrip reports it.
void lzwFlush(TiffLzwEncoder* lzw, FileStream* stream, int64_t* total) {
    if (lzw->used <= 0) return;
    if (streamWrite(lzw->buffer, 1, size_t(lzw->used), stream) != size_t(lzw->used)) lzw->writeFailed = 1;
    *total += lzw->used;
    lzw->used = 0;
}

// Codes are packed highest bit first. At most 7 bits wait between calls, so a 12-bit code brings
// the accumulator to 19 bits at the most.
void lzwPutCode(TiffLzwEncoder* lzw, uint32_t code, FileStream* stream, int64_t* total) {
    const int width = lzwCodeWidth(lzw->count);
    lzw->bits = (lzw->bits << width) | code;
    lzw->bitCount += width;
    while (lzw->bitCount >= 8) {
        lzw->bitCount -= 8;
        lzw->buffer[lzw->used++] = uint8_t(lzw->bits >> lzw->bitCount);
        // Flushing as soon as the buffer is full means there is room for at least one byte on
        // entry, which tiffLzwEndStrip relies on for its last partial byte.
        if (lzw->used == int32_t(sizeof lzw->buffer)) lzwFlush(lzw, stream, total);
    }
    lzw->bits &= (1u << lzw->bitCount) - 1;
}

}  // namespace

// Returns 0 for success and 1 when the table can't be allocated, the reverse of the Deflate and
// JPEG functions below, where 1 is success.
int tiffLzwEncoderInit(TiffLzwEncoder* lzw) {
    std::memset(lzw, 0, sizeof *lzw);
    lzw->table = static_cast<TiffLzwEncodeEntry*>(std::calloc(kLzwTableSize, sizeof(TiffLzwEncodeEntry)));
    return lzw->table ? 0 : 1;
}

void tiffLzwEncoderFree(TiffLzwEncoder* lzw) {
    std::free(lzw->table);
    lzw->table = nullptr;
}

void tiffLzwBeginStrip(TiffLzwEncoder* lzw, FileStream* stream) {
    lzw->total = 0;
    lzw->used = 0;
    lzw->bits = 0;
    lzw->bitCount = 0;
    lzw->writeFailed = 0;
    lzw->current = -1;
    tiffLzwResetTable(lzw);
    lzwPutCode(lzw, kLzwClear, stream, &lzw->total);
}

// Finds the longest string already in the table by walking child lists, writes its code, then adds
// that string plus the unmatched byte. The open match is kept in lzw->current, so a strip may
// arrive in several calls. Example: for bytes 65 65 65, the second writes code 65 and adds 258 for
// the pair. The third matches 258, which tiffLzwEndStrip writes.
void tiffLzwEncodeStrip(TiffLzwEncoder* lzw, const uint8_t* data, int64_t length, FileStream* stream) {
    TiffLzwEncodeEntry* t = lzw->table;
    int32_t current = lzw->current;
    for (int64_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (current < 0) {
            current = byte;
            continue;
        }
        uint16_t child = t[current].firstChild;
        while (child != kLzwNone && t[child].byte != byte) child = t[child].nextSibling;
        if (child != kLzwNone) {
            current = child;
            continue;
        }
        lzwPutCode(lzw, uint32_t(current), stream, &lzw->total);
        const uint16_t added = uint16_t(lzw->count++);
        t[added] = TiffLzwEncodeEntry{kLzwNone, t[current].firstChild, byte};
        t[current].firstChild = added;
        current = byte;
        if (lzw->count >= kLzwResetAt) {
            // The pending byte has to go out as a code of its own before the clear, because the
            // reset forgets the current match. Both codes still use the old count's 12-bit width.
            lzwPutCode(lzw, uint32_t(current), stream, &lzw->total);
            lzwPutCode(lzw, kLzwClear, stream, &lzw->total);
            tiffLzwResetTable(lzw);
            current = -1;
        }
    }
    lzw->current = current;
}

ImageResult tiffLzwEndStrip(TiffLzwEncoder* lzw, FileStream* stream, int64_t* outLength) {
    if (lzw->current >= 0) {
        lzwPutCode(lzw, uint32_t(lzw->current), stream, &lzw->total);
        // A decoder adds an entry on reading this last code, so the count must move too for the
        // end code to have the right width. With a count of 511 the last code takes 9 bits and the
        // end code 10.
        ++lzw->count;
        lzw->current = -1;
    }
    lzwPutCode(lzw, kLzwEnd, stream, &lzw->total);
    if (lzw->bitCount > 0) {
        // Pads the last byte with zero bits on the right: 3 waiting bits are shifted up by 5.
        lzw->buffer[lzw->used++] = uint8_t(lzw->bits << (8 - lzw->bitCount));
        lzw->bits = 0;
        lzw->bitCount = 0;
    }
    lzwFlush(lzw, stream, &lzw->total);
    *outLength = lzw->total;
    return lzw->writeFailed ? 6 : 0;
}

// ---- Deflate

namespace {
constexpr size_t kDeflateBuffer = 4096;

// Writes whatever the buffer holds, which may be nothing, and hands zlib an empty buffer again.
// Returns 0 once a write in this strip has failed.
int deflateDrain(TiffDeflateState* s) {
    const size_t n = kDeflateBuffer - s->z.avail_out;
    if (n && streamWrite(s->buffer, 1, n, s->stream) != n) s->writeFailed = 1;
    s->byteCount += int64_t(n);
    s->z.next_out = s->buffer;
    s->z.avail_out = uInt(kDeflateBuffer);
    return !s->writeFailed;
}
}  // namespace

void tiffDeflateClear(TiffDeflateState* s) { std::memset(s, 0, sizeof *s); }

// Needs a state zeroed by tiffDeflateClear, since deflateInit reads the allocator fields of z. If
// only the buffer allocation fails, initialised is already 1, so tiffDeflateEnd still releases
// zlib's memory.
int tiffDeflateInit(TiffDeflateState* s, FileStream* stream) {
    s->stream = stream;
    if (deflateInit(&s->z, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
    s->initialised = 1;
    s->buffer = static_cast<uint8_t*>(std::malloc(kDeflateBuffer));
    return s->buffer != nullptr;
}

int tiffDeflateBeginStrip(TiffDeflateState* s) {
    if (!s->initialised || !s->buffer) return 0;
    s->z.next_out = s->buffer;
    s->z.avail_out = uInt(kDeflateBuffer);
    s->byteCount = 0;
    s->writeFailed = 0;
    // The reset keeps zlib's memory and settings but starts a new stream, with its own header and
    // no reference to earlier strips.
    return deflateReset(&s->z) == Z_OK;
}

int tiffDeflateWrite(TiffDeflateState* s, const uint8_t* data, int64_t length) {
    while (length > 0) {
        // zlib's avail_in is a uInt, so longer input is fed in parts: 0x60000000 bytes go in as
        // 0x40000000 and then 0x20000000.
        const uInt part = length > 0x40000000 ? 0x40000000u : uInt(length);
        s->z.next_in = const_cast<Bytef*>(data);
        s->z.avail_in = part;
        while (s->z.avail_in > 0) {
            const int rc = deflate(&s->z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) return 0;
            if (s->z.avail_out == 0 && !deflateDrain(s)) return 0;
        }
        data += part;
        length -= part;
    }
    return 1;
}

// Z_FINISH has to be repeated until Z_STREAM_END, since zlib may hold more output than one buffer
// takes. The byte count is complete only after the last drain.
int tiffDeflateFinishStrip(TiffDeflateState* s, int64_t* byteCount) {
    for (;;) {
        const int rc = deflate(&s->z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return 0;
        if (rc == Z_STREAM_END || s->z.avail_out == 0) {
            if (!deflateDrain(s)) return 0;
            if (rc == Z_STREAM_END) break;
        }
    }
    *byteCount = s->byteCount;
    return 1;
}

void tiffDeflateEnd(TiffDeflateState* s) {
    if (s->initialised) deflateEnd(&s->z);
    s->initialised = 0;
    std::free(s->buffer);
    s->buffer = nullptr;
}

// ---- JPEG

namespace {
constexpr size_t kJpegFileBuffer = 4096;
constexpr size_t kJpegTablesStep = 1000;

// Works only for the cinfo embedded in a TiffJpegEncoder: it steps back from the member to the
// structure around it.
TiffJpegEncoder* stateOf(j_compress_ptr cinfo) {
    return reinterpret_cast<TiffJpegEncoder*>(reinterpret_cast<char*>(cinfo) - offsetof(TiffJpegEncoder, cinfo));
}

void tablesInit(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    s->tablesSize = 0;
    cinfo->dest->next_output_byte = s->tables;
    cinfo->dest->free_in_buffer = s->tablesCapacity;
}

// libjpeg calls this when the buffer is full, so the whole old capacity counts as filled. At 1000
// bytes it grows to 2000 and writing resumes at offset 1000. The write pointer is recomputed
// because realloc may move the block. If realloc fails, s->tables still owns the old one.
boolean tablesEmpty(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    const size_t filled = s->tablesCapacity;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(s->tables, s->tablesCapacity + kJpegTablesStep));
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    s->tables = grown;
    s->tablesCapacity += kJpegTablesStep;
    cinfo->dest->next_output_byte = s->tables + filled;
    cinfo->dest->free_in_buffer = kJpegTablesStep;
    return TRUE;
}

void tablesTerm(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    s->tablesSize = s->tablesCapacity - cinfo->dest->free_in_buffer;
}

void tiffJpegUseTablesDest(TiffJpegEncoder* s) {
    if (!s->tables) {
        s->tables = static_cast<uint8_t*>(std::malloc(kJpegTablesStep));
        if (!s->tables) ERREXIT1(&s->cinfo, JERR_OUT_OF_MEMORY, 0);
        s->tablesCapacity = kJpegTablesStep;
    }
    s->tablesDest.init_destination = tablesInit;
    s->tablesDest.empty_output_buffer = tablesEmpty;
    s->tablesDest.term_destination = tablesTerm;
    s->cinfo.dest = &s->tablesDest;
}

void fileInit(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    // The buffer comes from the image pool, which libjpeg releases when the strip is finished or
    // aborted. It must not be freed here or used between strips.
    s->fileBuffer = static_cast<JOCTET*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kJpegFileBuffer));
    cinfo->dest->next_output_byte = s->fileBuffer;
    cinfo->dest->free_in_buffer = kJpegFileBuffer;
}

// A failed write reports the buffer as not emptied: the row write then fails.
boolean fileEmpty(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    if (streamWrite(s->fileBuffer, 1, kJpegFileBuffer, s->stream) != kJpegFileBuffer) return FALSE;
    s->byteCount += int64_t(kJpegFileBuffer);
    cinfo->dest->next_output_byte = s->fileBuffer;
    cinfo->dest->free_in_buffer = kJpegFileBuffer;
    return TRUE;
}

// This callback has no return value, so a failed write is raised as a libjpeg error and ends up at
// the setjmp in tiffJpegEndStrip.
void fileTerm(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    const size_t n = kJpegFileBuffer - cinfo->dest->free_in_buffer;
    if (n && streamWrite(s->fileBuffer, 1, n, s->stream) != n) ERREXIT(cinfo, JERR_FILE_WRITE);
    s->byteCount += int64_t(n);
}

void tiffJpegUseFileDest(TiffJpegEncoder* s) {
    s->fileDest.init_destination = fileInit;
    s->fileDest.empty_output_buffer = fileEmpty;
    s->fileDest.term_destination = fileTerm;
    s->cinfo.dest = &s->fileDest;
}

void setColour(TiffJpegEncoder* s, int bytesPerPixel) {
    jpeg_compress_struct* c = &s->cinfo;
    if (bytesPerPixel == 1) {
        c->input_components = 1;
        c->in_color_space = JCS_GRAYSCALE;
    } else if (bytesPerPixel == 4) {
        c->input_components = 4;
        c->in_color_space = JCS_CMYK;
    } else {
        c->input_components = 3;
        c->in_color_space = JCS_RGB;
    }
}

// Marks every table as sent, then unmarks the wanted ones, so that jpeg_write_tables emits just
// those into s->tables. Bit 1 of tablesMode selects quantisation tables and bit 2 Huffman tables.
// Photometric 6 uses slots 0 and 1, other values slot 0 alone. Written tables count as sent again,
// which keeps them out of the strips.
void tiffJpegWriteTables(TiffJpegEncoder* s) {
    jpeg_compress_struct* c = &s->cinfo;
    jpeg_set_quality(c, s->quality, FALSE);
    jpeg_suppress_tables(c, TRUE);
    const int both = s->photometric == 6 ? 2 : 1;
    for (int i = 0; i < both; ++i) {
        if ((s->tablesMode & 1) && c->quant_tbl_ptrs[i]) c->quant_tbl_ptrs[i]->sent_table = FALSE;
        if (s->tablesMode & 2) {
            if (c->dc_huff_tbl_ptrs[i]) c->dc_huff_tbl_ptrs[i]->sent_table = FALSE;
            if (c->ac_huff_tbl_ptrs[i]) c->ac_huff_tbl_ptrs[i]->sent_table = FALSE;
        }
    }
    tiffJpegUseTablesDest(s);
    jpeg_write_tables(c);
}

}  // namespace

// A quality outside 1 to 100 becomes 100. The error handler is set before jpeg_create_compress,
// which can already fail. Only success sets created, so the caller must pass it in as 0.
int tiffJpegCreate(TiffJpegEncoder* s, int quality) {
    s->quality = uint16_t(quality > 0 && quality <= 100 ? quality : 100);
    s->tables = nullptr;
    s->tablesSize = s->tablesCapacity = 0;
    s->tablesMode = 3;
    s->cinfo.err = jpegInitErrors(&s->err, kJpegMapWrite);
    if (setjmp(s->err.jump)) return 0;
    jpeg_create_compress(&s->cinfo);
    s->created = 1;
    return 1;
}

int tiffJpegSetup(TiffJpegEncoder* s, int bytesPerPixel, FileStream* stream) {
    if (!s->created) return 0;
    if (setjmp(s->err.jump)) return 0;
    s->stream = stream;
    setColour(s, bytesPerPixel);
    // The defaults depend on the input colour space set just before, and they replace the quality
    // and tables, so tiffJpegWriteTables has to follow.
    jpeg_set_defaults(&s->cinfo);
    s->hSampling = s->vSampling = 1;
    s->cinfo.data_precision = 8;
    tiffJpegWriteTables(s);
    // Writing the tables left the destination on the memory buffer. Without this switch the strips
    // would land there too.
    tiffJpegUseFileDest(s);
    return 1;
}

// Each strip is a JPEG image of its own height, so a shorter last strip just passes fewer rows.
// tiffJpegSetup must have run first.
int tiffJpegBeginStrip(TiffJpegEncoder* s, int bytesPerPixel, int32_t width, int32_t rows) {
    if (!s->created) return 0;
    if (setjmp(s->err.jump)) {
        jpeg_abort_compress(&s->cinfo);
        return 0;
    }
    jpeg_compress_struct* c = &s->cinfo;
    c->image_width = JDIMENSION(width);
    c->image_height = JDIMENSION(rows);
    s->byteCount = 0;
    setColour(s, bytesPerPixel);
    jpeg_default_colorspace(c);
    // Colour is stored 4:2:0, the TIFF default YCbCr subsampling; a single
    // component stays 1x1, which is what TIFF readers accept for grey.
    const int sampling = c->num_components >= 3 && c->jpeg_color_space == JCS_YCbCr ? 2 : 1;
    // Only the first component changes. The chroma components stay 1x1, so 2x2 here gives one
    // chroma sample per four pixels.
    c->comp_info[0].h_samp_factor = c->comp_info[0].v_samp_factor = sampling;
    s->hSampling = s->vSampling = uint16_t(sampling);
    // These must follow jpeg_default_colorspace, which turns the markers on according to the
    // colour space.
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    // Optimised coding would build new Huffman tables for each strip, which would no longer match
    // the shared ones in s->tables.
    c->optimize_coding = FALSE;
    // FALSE leaves out tables already marked as sent, so a reader needs s->tables to decode the
    // strip.
    jpeg_start_compress(c, FALSE);
    return 1;
}

int tiffJpegWriteRows(TiffJpegEncoder* s, uint8_t* rows, int32_t width, int32_t rowCount, int32_t bytesPerRow) {
    (void)width;
    // Every entry point sets its own jump target, because one set by a function that has returned
    // is no longer valid.
    if (setjmp(s->err.jump)) {
        jpeg_abort_compress(&s->cinfo);
        return 0;
    }
    for (int32_t i = 0; i < rowCount; ++i) {
        JSAMPROW row = rows + int64_t(i) * bytesPerRow;
        if (jpeg_write_scanlines(&s->cinfo, &row, 1) != 1) {
            jpeg_abort_compress(&s->cinfo);
            return 0;
        }
    }
    return 1;
}

// Fails if fewer rows were written than tiffJpegBeginStrip announced. Finishing runs fileTerm, so
// byteCount is complete only after it.
int tiffJpegEndStrip(TiffJpegEncoder* s, int64_t* byteCount) {
    if (setjmp(s->err.jump)) {
        jpeg_abort_compress(&s->cinfo);
        return 0;
    }
    jpeg_finish_compress(&s->cinfo);
    *byteCount = s->byteCount;
    return 1;
}

// Can be called twice, as created and tables are cleared. The tables come from malloc, not from a
// libjpeg pool, and so need their own free.
void tiffJpegEncoderDestroy(TiffJpegEncoder* s) {
    if (s->created) jpeg_destroy_compress(&s->cinfo);
    s->created = 0;
    std::free(s->tables);
    s->tables = nullptr;
    s->tablesSize = s->tablesCapacity = 0;
}
