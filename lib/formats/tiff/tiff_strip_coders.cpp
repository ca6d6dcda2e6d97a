// The TIFF writer's LZW, Deflate and JPEG strip coders. Each strip is coded
// as a stream of its own, so a reader can decode any strip alone.
#include <cstdlib>
#include <cstring>

#include "lib/core/stream.h"
#include "lib/formats/tiff/tiff_encoders.h"

#include <jerror.h>

// ---- LZW

namespace {

constexpr uint32_t kLzwClear = 256, kLzwEnd = 257, kLzwFirst = 258;
// The table is cleared once code 4093 is taken: a decoder one code behind
// never needs more than 12 bits.
constexpr int32_t kLzwFull = 4094;
constexpr uint32_t kLzwHashMask = (1u << kTiffLzwHashBits) - 1;
// Input taken per step by the stream form: its codes fit the buffer's free part.
constexpr int64_t kLzwStreamPiece = 4096;
// Every this many input bytes the table's worth is looked at: when the bytes
// per output bit have not grown since the last look, the table is cleared, as
// the classic compress program does (a table built on other data codes worse
// than a fresh one).
constexpr int64_t kLzwCheckGap = 10000;

inline uint32_t lzwSlot(uint32_t key) { return (key * 2654435761u) >> (32 - kTiffLzwHashBits); }

inline int lzwWidthFor(int32_t count) { return count < 512 ? 9 : count < 1024 ? 10 : count < 2048 ? 11 : 12; }

void lzwClearTable(TiffLzwEncoder* lzw) {
    std::memset(lzw->table, 0, sizeof(uint32_t) << kTiffLzwHashBits);
    lzw->count = kLzwFirst;
}

// Bits of one code, most significant first; whole 32-bit words go out as soon as they fill.
struct LzwBits {
    uint64_t acc;
    int n;
    uint8_t* out;
    int64_t bits;  // put since the last Clear
    inline void put(uint32_t code, int width) {
        acc = acc << width | code;
        n += width;
        bits += width;
        if (n >= 32) {
            n -= 32;
            const uint32_t w = uint32_t(acc >> n);
            out[0] = uint8_t(w >> 24);
            out[1] = uint8_t(w >> 16);
            out[2] = uint8_t(w >> 8);
            out[3] = uint8_t(w);
            out += 4;
        }
    }
    // Whole bytes out, fewer than 8 bits left.
    inline void bytes() {
        while (n >= 8) {
            n -= 8;
            *out++ = uint8_t(acc >> n);
        }
    }
};

// Codes data after the strip's start, continuing the current string; writes
// whole bytes to out and returns where they end.
// The input bytes taken since the last Clear when data[i] has been taken.
struct LzwInput {
    int64_t base;
    int64_t at(int64_t i) const { return base + i + 1; }
};

// The output's bytes per bit since the last Clear, times 256.
inline int64_t lzwRatio(int64_t in, int64_t bits) {
    if (in > 0x7FFFFF) {
        const int64_t b = bits >> 8;
        return b == 0 ? 0x7FFFFFFF : in / b;
    }
    return bits > 0 ? (in << 8) / bits : 0x7FFFFFFF;
}

uint8_t* lzwCode(TiffLzwEncoder* lzw, const uint8_t* data, int64_t length, uint8_t* out) {
    uint32_t* const table = lzw->table;
    LzwBits b{lzw->bits, lzw->bitCount, out, lzw->outBits};
    int32_t count = lzw->count;
    int width = lzwWidthFor(count);
    int32_t next = count < 512 ? 512 : count < 1024 ? 1024 : count < 2048 ? 2048 : kLzwFull;
    LzwInput in{lzw->inCount};
    int64_t checkpoint = lzw->checkpoint, ratio = lzw->ratio;
    int64_t i = 0;
    uint32_t ent;
    if (lzw->current >= 0) {
        ent = uint32_t(lzw->current);
    } else {
        if (length <= 0) return b.out;
        ent = data[0];
        i = 1;
    }
    for (; i < length; ++i) {
        const uint32_t c = data[i];
        const uint32_t key = ent << 8 | c;
        uint32_t h = lzwSlot(key);
        uint32_t slot;
        while ((slot = table[h]) != 0) {
            if ((slot >> 12) == key) break;
            h = (h + 1) & kLzwHashMask;
        }
        if (slot) {
            ent = slot & 0xFFF;
            continue;
        }
        b.put(ent, width);
        table[h] = key << 12 | uint32_t(count);
        ent = c;
        bool clear = false;
        if (++count == next) {
            if (count == kLzwFull) {
                clear = true;
            } else {
                ++width;
                next = next == 2048 ? kLzwFull : next * 2;
            }
        } else if (in.at(i) >= checkpoint) {
            checkpoint = in.at(i) + kLzwCheckGap;
            const int64_t now = lzwRatio(in.at(i), b.bits);
            if (now <= ratio) clear = true;
            else ratio = now;
        }
        if (clear) {
            // The string so far stays current and starts the new table.
            in.base = -(i + 1);
            b.bits = 0;
            ratio = 0;
            b.put(kLzwClear, width);
            std::memset(table, 0, sizeof(uint32_t) << kTiffLzwHashBits);
            count = kLzwFirst;
            width = 9;
            next = 512;
        }
    }
    b.bytes();
    lzw->bits = b.acc;
    lzw->bitCount = b.n;
    lzw->outBits = b.bits;
    lzw->inCount = in.base + length;
    lzw->checkpoint = checkpoint;
    lzw->ratio = ratio;
    lzw->count = count;
    lzw->current = int32_t(ent);
    return b.out;
}

// Clear at the start of a strip.
uint8_t* lzwStart(TiffLzwEncoder* lzw, uint8_t* out) {
    lzwClearTable(lzw);
    lzw->current = -1;
    lzw->inCount = 0;
    lzw->checkpoint = kLzwCheckGap;
    lzw->ratio = 0;
    LzwBits b{0, 0, out, 0};
    b.put(kLzwClear, 9);
    b.bytes();
    lzw->bits = b.acc;
    lzw->bitCount = b.n;
    lzw->outBits = b.bits;
    return b.out;
}

// The last string, End of Information, and the last byte filled with zero bits.
uint8_t* lzwFinish(TiffLzwEncoder* lzw, uint8_t* out) {
    LzwBits b{lzw->bits, lzw->bitCount, out, 0};
    if (lzw->current >= 0) {
        b.put(uint32_t(lzw->current), lzwWidthFor(lzw->count));
        ++lzw->count;  // the decoder takes one more code here
        lzw->current = -1;
    }
    b.put(kLzwEnd, lzwWidthFor(lzw->count));
    b.bytes();
    if (b.n > 0) *b.out++ = uint8_t(b.acc << (8 - b.n));
    lzw->bits = 0;
    lzw->bitCount = 0;
    return b.out;
}

void lzwFlush(TiffLzwEncoder* lzw, FileStream* stream) {
    if (lzw->used <= 0) return;
    if (streamWrite(lzw->buffer, 1, size_t(lzw->used), stream) != size_t(lzw->used)) lzw->writeFailed = 1;
    lzw->total += lzw->used;
    lzw->used = 0;
}

// Room for the codes of one piece (and a start or an end) in the stream buffer.
void lzwMakeRoom(TiffLzwEncoder* lzw, FileStream* stream) {
    if (lzw->used > kTiffLzwStreamBuffer - tiffLzwBound(kLzwStreamPiece)) lzwFlush(lzw, stream);
}

}  // namespace

int tiffLzwEncoderInit(TiffLzwEncoder* lzw) {
    std::memset(lzw, 0, sizeof *lzw);
    lzw->table = static_cast<uint32_t*>(std::calloc(size_t(1) << kTiffLzwHashBits, sizeof(uint32_t)));
    lzw->buffer = static_cast<uint8_t*>(std::malloc(kTiffLzwStreamBuffer));
    if (lzw->table && lzw->buffer) return 0;
    tiffLzwEncoderFree(lzw);
    return 1;
}

void tiffLzwEncoderFree(TiffLzwEncoder* lzw) {
    std::free(lzw->table);
    std::free(lzw->buffer);
    lzw->table = nullptr;
    lzw->buffer = nullptr;
}

int64_t tiffLzwBound(int64_t length) {
    // One code of at most 12 bits per byte, a Clear per 3836 codes, the
    // start, the last string and the end.
    const int64_t codes = length + length / 3836 + 4;
    return (codes * 12 + 7) / 8 + 8;
}

namespace {

// Room for `need` bytes in the strip's buffer, doubling it at least.
bool reserveCoded(TiffCodedStrip* out, int64_t need) {
    if (need <= out->capacity) return true;
    int64_t grown = out->capacity * 2;
    if (grown < need) grown = need;
    uint8_t* data = static_cast<uint8_t*>(std::realloc(out->data, size_t(grown)));
    if (!data) return false;
    out->data = data;
    out->capacity = grown;
    return true;
}

// Input coded per step into memory: the room its codes need is made first.
constexpr int64_t kLzwMemoryPiece = int64_t(64) << 10;
// The most the last string, the End code and the last bits take.
constexpr int64_t kLzwFinishBytes = 16;

}  // namespace

int64_t tiffLzwEncodeToMemory(TiffLzwEncoder* lzw, const uint8_t* data, int64_t length, TiffCodedStrip* out) {
    if (!reserveCoded(out, kLzwFinishBytes)) return kTiffCodedNoMemory;
    int64_t used = lzwStart(lzw, out->data) - out->data;
    // The pieces continue one code stream: the same codes as in one go.
    while (length > 0) {
        const int64_t n = length < kLzwMemoryPiece ? length : kLzwMemoryPiece;
        if (!reserveCoded(out, used + tiffLzwBound(n))) return kTiffCodedNoMemory;
        used = lzwCode(lzw, data, n, out->data + used) - out->data;
        data += n;
        length -= n;
    }
    if (!reserveCoded(out, used + kLzwFinishBytes)) return kTiffCodedNoMemory;
    return lzwFinish(lzw, out->data + used) - out->data;
}

void tiffLzwBeginStrip(TiffLzwEncoder* lzw, FileStream* stream) {
    (void)stream;
    lzw->total = 0;
    lzw->used = 0;
    lzw->writeFailed = 0;
    lzw->used = int32_t(lzwStart(lzw, lzw->buffer) - lzw->buffer);
}

void tiffLzwEncodeStrip(TiffLzwEncoder* lzw, const uint8_t* data, int64_t length, FileStream* stream) {
    while (length > 0) {
        const int64_t n = length < kLzwStreamPiece ? length : kLzwStreamPiece;
        lzwMakeRoom(lzw, stream);
        lzw->used = int32_t(lzwCode(lzw, data, n, lzw->buffer + lzw->used) - lzw->buffer);
        data += n;
        length -= n;
    }
}

ImageResult tiffLzwEndStrip(TiffLzwEncoder* lzw, FileStream* stream, int64_t* outLength) {
    lzwMakeRoom(lzw, stream);
    lzw->used = int32_t(lzwFinish(lzw, lzw->buffer + lzw->used) - lzw->buffer);
    lzwFlush(lzw, stream);
    *outLength = lzw->total;
    return lzw->writeFailed ? 6 : 0;
}

// ---- Deflate

namespace {
constexpr size_t kDeflateBuffer = 4096;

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
    return deflateReset(&s->z) == Z_OK;
}

int tiffDeflateWrite(TiffDeflateState* s, const uint8_t* data, int64_t length) {
    while (length > 0) {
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

int64_t tiffDeflateToMemory(TiffDeflateState* s, const uint8_t* data, int64_t length, TiffCodedStrip* out) {
    if (!s->initialised || length > 0x40000000 || deflateReset(&s->z) != Z_OK) return -1;
    // Photographs mostly code to half their bytes or more; the buffer grows past that.
    if (!reserveCoded(out, length / 2 + 4096)) return kTiffCodedNoMemory;
    s->z.next_in = const_cast<Bytef*>(data);
    s->z.avail_in = uInt(length);
    for (;;) {
        const int64_t used = int64_t(s->z.total_out);
        const int64_t room = out->capacity - used;
        s->z.next_out = out->data + used;
        s->z.avail_out = uInt(room > 0x40000000 ? 0x40000000 : room);
        const int rc = deflate(&s->z, Z_FINISH);
        if (rc == Z_STREAM_END) return int64_t(s->z.total_out);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
        if (!reserveCoded(out, out->capacity + 1)) return kTiffCodedNoMemory;
    }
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

TiffJpegEncoder* stateOf(j_compress_ptr cinfo) {
    return reinterpret_cast<TiffJpegEncoder*>(reinterpret_cast<char*>(cinfo) - offsetof(TiffJpegEncoder, cinfo));
}

void tablesInit(j_compress_ptr cinfo) {
    TiffJpegEncoder* s = stateOf(cinfo);
    s->tablesSize = 0;
    cinfo->dest->next_output_byte = s->tables;
    cinfo->dest->free_in_buffer = s->tablesCapacity;
}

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
    jpeg_set_defaults(&s->cinfo);
    s->hSampling = s->vSampling = 1;
    s->cinfo.data_precision = 8;
    tiffJpegWriteTables(s);
    tiffJpegUseFileDest(s);
    return 1;
}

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
    // Colour is stored with the chosen subsampling (4:2:0, the TIFF default
    // YCbCrSubSampling, unless told otherwise), which the IFD names; a single
    // component stays 1x1, which is what TIFF readers accept for grey.
    const bool ycc = c->num_components >= 3 && c->jpeg_color_space == JCS_YCbCr;
    const int h = ycc ? (s->colourH ? s->colourH : 2) : 1, v = ycc ? (s->colourV ? s->colourV : 2) : 1;
    c->comp_info[0].h_samp_factor = h;
    c->comp_info[0].v_samp_factor = v;
    for (int i = 1; i < c->num_components; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
    s->hSampling = uint16_t(h);
    s->vSampling = uint16_t(v);
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    c->optimize_coding = FALSE;
    jpeg_start_compress(c, FALSE);
    return 1;
}

int tiffJpegWriteRows(TiffJpegEncoder* s, uint8_t* rows, int32_t width, int32_t rowCount, int32_t bytesPerRow) {
    (void)width;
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

int tiffJpegEndStrip(TiffJpegEncoder* s, int64_t* byteCount) {
    if (setjmp(s->err.jump)) {
        jpeg_abort_compress(&s->cinfo);
        return 0;
    }
    jpeg_finish_compress(&s->cinfo);
    *byteCount = s->byteCount;
    return 1;
}

void tiffJpegEncoderDestroy(TiffJpegEncoder* s) {
    if (s->created) jpeg_destroy_compress(&s->cinfo);
    s->created = 0;
    std::free(s->tables);
    s->tables = nullptr;
    s->tablesSize = s->tablesCapacity = 0;
}
