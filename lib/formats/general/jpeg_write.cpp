// JPEG writer: rows from the write pipeline, encoded by libjpeg-turbo, with
// the comment and the metadata chain written back as markers.
#include <cstdlib>
#include <cstring>

#include "lib/formats/general/jpeg.h"
#include "lib/formats/general/jpeg_common.h"

#include <jerror.h>

#include "lib/core/format_table.h"
#include "lib/core/writepipe.h"

namespace {

constexpr size_t kDestBufferBytes = 4096;
constexpr unsigned kMarkerMax = 65533;         // payload bytes one marker can hold
constexpr unsigned kIccHeader = 14;            // "ICC_PROFILE", NUL, number, count
constexpr unsigned kIccChunk = kMarkerMax - kIccHeader;  // 65519
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters, NUL written too

// ---- destination manager over a FileStream

struct StreamDestManager {
    jpeg_destination_mgr pub;
    FileStream* stream;
    JOCTET* buffer;
};

void destInit(j_compress_ptr cinfo) {
    StreamDestManager* d = reinterpret_cast<StreamDestManager*>(cinfo->dest);
    d->buffer = static_cast<JOCTET*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kDestBufferBytes));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kDestBufferBytes;
}

// A failed write suspends libjpeg: the row loop sees no row taken.
boolean destEmpty(j_compress_ptr cinfo) {
    StreamDestManager* d = reinterpret_cast<StreamDestManager*>(cinfo->dest);
    if (streamWrite(d->buffer, 1, kDestBufferBytes, d->stream) != kDestBufferBytes) return FALSE;
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kDestBufferBytes;
    return TRUE;
}

void destTerm(j_compress_ptr cinfo) {
    StreamDestManager* d = reinterpret_cast<StreamDestManager*>(cinfo->dest);
    const size_t n = kDestBufferBytes - d->pub.free_in_buffer;
    if (n && streamWrite(d->buffer, 1, n, d->stream) != n) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// ---- markers

// An ICC profile in numbered APP2 chunks; left out whole when it cannot be
// written completely, since a reader cannot rebuild a profile with gaps.
void writeIcc(jpeg_compress_struct* cinfo, const uint8_t* data, uint32_t size, JOCTET* chunk) {
    const uint32_t count = (size + kIccChunk - 1) / kIccChunk;
    if (count == 0 || count > 255) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = i * kIccChunk;
        const uint32_t n = size - at < kIccChunk ? size - at : kIccChunk;
        std::memcpy(chunk, "ICC_PROFILE", 12);
        chunk[12] = JOCTET(i + 1);
        chunk[13] = JOCTET(count);
        std::memcpy(chunk + kIccHeader, data + at, n);
        jpeg_write_marker(cinfo, JPEG_APP0 + 2, chunk, kIccHeader + n);
    }
}

void writeXmp(jpeg_compress_struct* cinfo, const uint8_t* data, uint32_t size, JOCTET* scratch) {
    // A packet cut to fit one marker would be invalid XML: leave it out.
    if (size > kMarkerMax - sizeof kXmpNamespace) return;
    std::memcpy(scratch, kXmpNamespace, sizeof kXmpNamespace);
    std::memcpy(scratch + sizeof kXmpNamespace, data, size);
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, scratch, unsigned(sizeof kXmpNamespace + size));
}

void writeMarkers(jpeg_compress_struct* cinfo, const WriteContext* ctx, JOCTET* scratch) {
    if (ctx->comment) {
        // The terminator goes with the text; an over-long comment is cut to one marker.
        size_t n = std::strlen(ctx->comment) + 1;
        if (n > kMarkerMax) n = kMarkerMax;
        std::memcpy(scratch, ctx->comment, n - 1);
        scratch[n - 1] = 0;
        jpeg_write_marker(cinfo, JPEG_COM, scratch, unsigned(n));
    }
    const SaveParams& p = ctx->params;
    for (const MetadataBlock* b = ctx->metadata; b; b = b->next) {
        if (!b->data || b->size <= 0) continue;
        const uint32_t size = uint32_t(b->size);
        if (b->kind == kMetaIcc) {
            if (p.flags & kSaveKeepIcc) writeIcc(cinfo, b->data, size, scratch);
            continue;
        }
        if (size > kMarkerMax) continue;
        switch (b->kind) {
        case kMetaIptc:
            if (p.keepIptc) jpeg_write_marker(cinfo, JPEG_APP0 + 13, b->data, size);
            break;
        case kMetaExif:
            if (p.keepExif) jpeg_write_marker(cinfo, JPEG_APP0 + 1, b->data, size);
            break;
        case kMetaApp6:
            jpeg_write_marker(cinfo, JPEG_APP0 + 6, b->data, size);
            break;
        case kMetaXmp:
            if (p.keepXmp) writeXmp(cinfo, b->data, size, scratch);
            break;
        case kMetaXmpExtension:
            if (p.keepXmp) jpeg_write_marker(cinfo, JPEG_APP0 + 1, b->data, size);
            break;
        default:
            break;
        }
    }
}

// Everything but the destination and the markers, the same for both passes.
void configure(jpeg_compress_struct* cinfo, const WriteContext* ctx, int components, J_COLOR_SPACE space) {
    cinfo->input_components = components;
    cinfo->in_color_space = space;
    cinfo->image_width = JDIMENSION(ctx->width);
    cinfo->image_height = JDIMENSION(ctx->height);
    cinfo->data_precision = 8;
    jpeg_set_defaults(cinfo);

    const SaveParams& p = ctx->params;
    cinfo->optimize_coding = p.jpegOptimize ? TRUE : FALSE;
    if (ctx->xDpi > 0 && ctx->yDpi > 0) {
        cinfo->density_unit = 1;
        cinfo->X_density = UINT16(ctx->xDpi);
        cinfo->Y_density = UINT16(ctx->yDpi);
    }
    jpeg_set_quality(cinfo, p.quality, TRUE);
    if (p.progressive) jpeg_simple_progression(cinfo);
    if (components == 3 && p.jpegSubsampling >= 0 && p.jpegSubsampling <= 2) {
        static const int kH[3] = {2, 2, 1}, kV[3] = {2, 1, 1};
        cinfo->comp_info[0].h_samp_factor = kH[p.jpegSubsampling];
        cinfo->comp_info[0].v_samp_factor = kV[p.jpegSubsampling];
        for (int i = 1; i < 3; ++i) cinfo->comp_info[i].h_samp_factor = cinfo->comp_info[i].v_samp_factor = 1;
    }
    cinfo->dct_method = p.jpegDct == 1 ? JDCT_IFAST : p.jpegDct == 2 ? JDCT_FLOAT : JDCT_ISLOW;
    cinfo->smoothing_factor = p.smoothing < 0 ? 0 : p.smoothing > 100 ? 100 : p.smoothing;
}

// ---- Huffman statistics from a first pass over the rows
//
// Optimised tables need the symbol counts of the whole picture. libjpeg
// gathers them by keeping every coefficient of the picture (two bytes a
// sample) until the end. Instead, a first pass codes the rows with the
// standard tables into memory, and reading that data back counts the same
// symbols; the second pass codes with tables built from them. The file is
// byte for byte what libjpeg's own optimisation makes.

struct HuffStats {
    long dc[NUM_HUFF_TBLS][257];
    long ac[NUM_HUFF_TBLS][257];
    bool dcUsed[NUM_HUFF_TBLS], acUsed[NUM_HUFF_TBLS];
};

// Canonical decoding tables of one libjpeg table: the first code and the
// first value index of each length.
struct HuffDecode {
    int32_t maxCode[18];  // largest code of each length, -1 when none
    int32_t valOffset[17];
    uint8_t values[256];
    uint16_t fast[512];   // 9-bit look-ahead: length << 8 | value, 0 when longer
};

void buildDecode(const JHUFF_TBL* t, HuffDecode* d) {
    std::memset(d, 0, sizeof *d);
    int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = t->bits[len];
        d->valOffset[len] = k - code;
        for (int i = 0; i < n && k < 256; ++i, ++k, ++code) {
            d->values[k] = t->huffval[k];
            if (len <= 9)
                for (int f = code << (9 - len); f < (code + 1) << (9 - len); ++f)
                    d->fast[f] = uint16_t(len << 8 | t->huffval[k]);
        }
        d->maxCode[len] = n ? code - 1 : -1;
        code <<= 1;
    }
    d->maxCode[17] = INT32_MAX;
}

struct BitReader {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t bits;
    int count;
    void fill() {
        while (count <= 56) {
            uint64_t b = 0;
            if (p < end && *p != 0xFF) {
                b = *p++;
            } else if (p + 1 < end && p[1] == 0) {
                b = 0xFF;
                p += 2;
            }  // a marker or the end: zeros from here
            bits |= b << (56 - count);
            count += 8;
        }
    }
    uint32_t peek(int n) { return uint32_t(bits >> (64 - n)); }
    void skip(int n) {
        bits <<= n;
        count -= n;
    }
};

// -1 for a code no table holds (the data is not what the first pass wrote).
int decodeSymbol(BitReader* br, const HuffDecode* d) {
    br->fill();
    const uint16_t f = d->fast[br->peek(9)];
    if (f) {
        br->skip(f >> 8);
        return f & 0xFF;
    }
    int len = 10;
    int32_t code = int32_t(br->peek(len));
    while (len <= 16 && code > d->maxCode[len]) code = int32_t(br->peek(++len));
    if (len > 16) return -1;
    br->skip(len);
    return d->values[(code + d->valOffset[len]) & 0xFF];
}

// Counts the symbols of a single-scan sequential file made with the tables of
// `cinfo`, as libjpeg's statistics pass counts them.
bool countSymbols(const jpeg_compress_struct* cinfo, const uint8_t* data, size_t size, HuffStats* stats) {
    // The entropy-coded data follows the SOS marker's header.
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF && data[at + 1] != 0xDA) at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    if (at + 4 > size || data[at + 1] != 0xDA) return false;
    at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    if (at > size) return false;

    HuffDecode* dc = static_cast<HuffDecode*>(std::calloc(2 * NUM_HUFF_TBLS, sizeof(HuffDecode)));
    if (!dc) return false;
    HuffDecode* ac = dc + NUM_HUFF_TBLS;
    const int n = cinfo->num_components;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info& ci = cinfo->comp_info[c];
        hMax = ci.h_samp_factor > hMax ? ci.h_samp_factor : hMax;
        vMax = ci.v_samp_factor > vMax ? ci.v_samp_factor : vMax;
        buildDecode(cinfo->dc_huff_tbl_ptrs[ci.dc_tbl_no], dc + ci.dc_tbl_no);
        buildDecode(cinfo->ac_huff_tbl_ptrs[ci.ac_tbl_no], ac + ci.ac_tbl_no);
        stats->dcUsed[ci.dc_tbl_no] = stats->acUsed[ci.ac_tbl_no] = true;
    }
    // One component alone is coded block by block, without MCU padding.
    const int64_t W = cinfo->image_width, H = cinfo->image_height;
    const int64_t units = n == 1 ? ((W + 7) / 8) * ((H + 7) / 8)
                                 : ((W + 8 * hMax - 1) / (8 * hMax)) * ((H + 8 * vMax - 1) / (8 * vMax));
    BitReader br{data + at, data + size, 0, 0};
    bool ok = true;
    for (int64_t u = 0; ok && u < units; ++u) {
        for (int c = 0; ok && c < n; ++c) {
            const jpeg_component_info& ci = cinfo->comp_info[c];
            const int blocks = n == 1 ? 1 : ci.h_samp_factor * ci.v_samp_factor;
            for (int b = 0; ok && b < blocks; ++b) {
                const int s = decodeSymbol(&br, dc + ci.dc_tbl_no);
                if (s < 0 || s > 16) {
                    ok = false;
                    break;
                }
                ++stats->dc[ci.dc_tbl_no][s];
                if (s) {
                    br.fill();
                    br.skip(s);
                }
                for (int k = 1; k < 64;) {
                    const int rs = decodeSymbol(&br, ac + ci.ac_tbl_no);
                    if (rs < 0) {
                        ok = false;
                        break;
                    }
                    ++stats->ac[ci.ac_tbl_no][rs];
                    const int r = rs >> 4, sz = rs & 15;
                    if (sz) {
                        br.fill();
                        br.skip(sz);
                        k += r + 1;
                    } else if (r == 15) {
                        k += 16;
                    } else {
                        break;  // end of block
                    }
                }
            }
        }
    }
    std::free(dc);
    return ok;
}

struct StatsJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    bool created;
    unsigned char* data;
    unsigned long size;
};

// Codes every row once with the standard tables and counts the symbols. Rows
// are asked for by index, with the progress report held back for the pass
// that writes the file.
ImageResult runStatistics(StatsJob* job, WriteContext* ctx, int components, J_COLOR_SPACE space, JSAMPROW row,
                          HuffStats* stats) {
    jpeg_compress_struct* cinfo = &job->cinfo;
    cinfo->err = jpegInitErrors(&job->err, kJpegMapWrite);
    if (setjmp(job->err.jump)) return kImageCodecError;
    jpeg_create_compress(cinfo);
    job->created = true;
    jpeg_mem_dest(cinfo, &job->data, &job->size);
    configure(cinfo, ctx, components, space);
    cinfo->optimize_coding = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    for (int32_t y = 0; y < ctx->height; ++y) {
        const ImageResult r = ctx->getLines(ctx, y, 1);
        if (r) return r;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return countSymbols(cinfo, job->data, job->size, stats) ? kImageOk : kImageCodecError;
}

ImageResult gatherStatistics(WriteContext* ctx, int components, J_COLOR_SPACE space, JSAMPROW row, HuffStats* stats) {
    StatsJob job;
    std::memset(&job, 0, sizeof job);
    SaveParams& p = ctx->params;
    const SaveProgressCallback progress = p.progressCallback;
    const uint32_t flags = p.flags;
    p.progressCallback = nullptr;
    p.flags &= ~uint32_t(kSaveProgressBar);
    const ImageResult r = runStatistics(&job, ctx, components, space, row, stats);
    p.progressCallback = progress;
    p.flags = flags;
    ctx->rowsWritten = 0;
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    std::free(job.data);
    return r;
}

}  // namespace

// Not in jpeglib.h, but exported by libjpeg for its own statistics pass.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

struct WriteJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    bool created;
    bool begun;     // begin-write succeeded: end-write is owed
    JOCTET* scratch;
};

ImageResult runWrite(WriteJob* job, FileStream* stream, WriteContext* ctx) {
    jpeg_compress_struct* cinfo = &job->cinfo;
    cinfo->err = jpegInitErrors(&job->err, kJpegMapWrite);
    if (setjmp(job->err.jump)) return kImageCodecError;
    jpeg_create_compress(cinfo);
    job->created = true;
    jpegSetStreamDest(cinfo, stream);

    int components;
    J_COLOR_SPACE space;
    uint32_t layout = 0;
    if (ctx->pixelType == kPixBilevel || ctx->pixelType == kPixGrey) {
        components = 1;
        space = JCS_GRAYSCALE;
    } else if (ctx->sourceType == kPixCmyk) {
        components = 4;
        space = JCS_CMYK;
        layout = kRowCmykInverted;
    } else {
        components = 3;
        space = JCS_RGB;
    }
    configure(cinfo, ctx, components, space);

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    std::strcpy(h.formatName, "Jpeg");
    h.planes = 1;
    h.bitsPerPlane = int16_t(8 * components);
    h.layoutFlags = layout;
    h.bytesPerPlane = int32_t(components * ctx->width);
    h.rowsPerCall = 1;
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    job->begun = true;
    JSAMPROW row = h.rowBuffer;
    // A sequential file from a picture in memory (or rows that can be made
    // again) takes its optimised tables from a first pass; progressive files
    // (a scan script) and streamed rows leave it to libjpeg.
    const bool rowsAgain = ctx->bitmap && (ctx->bitmap->pixels || (ctx->params.flags & kSaveRowsRepeatable));
    if (cinfo->optimize_coding && !cinfo->scan_info && rowsAgain) {
        HuffStats* stats = static_cast<HuffStats*>(std::calloc(1, sizeof(HuffStats)));
        if (!stats) return kImageNoMemory;
        r = gatherStatistics(ctx, components, space, row, stats);
        for (int t = 0; !r && t < NUM_HUFF_TBLS; ++t) {
            if (stats->dcUsed[t]) jpeg_gen_optimal_table(cinfo, cinfo->dc_huff_tbl_ptrs[t], stats->dc[t]);
            if (stats->acUsed[t]) jpeg_gen_optimal_table(cinfo, cinfo->ac_huff_tbl_ptrs[t], stats->ac[t]);
        }
        std::free(stats);
        if (r) return r;
        cinfo->optimize_coding = FALSE;
    }
    jpeg_start_compress(cinfo, TRUE);
    if (ctx->comment || ctx->metadata) {
        job->scratch = static_cast<JOCTET*>(std::malloc(kMarkerMax));
        if (!job->scratch) return kImageNoMemory;
        writeMarkers(cinfo, ctx, job->scratch);
    }
    while (cinfo->next_scanline < cinfo->image_height) {
        // A cancelled save or a failed row source ends here rather than encode rows never filled.
        r = ctx->getLines(ctx, -1, 1);
        if (r) break;
        if (jpeg_write_scanlines(cinfo, &row, 1) != 1) {
            r = kImageWriteError;
            break;
        }
    }
    job->begun = false;
    ctx->endWrite(ctx);
    if (!r) jpeg_finish_compress(cinfo);
    return r;
}

}  // namespace

void jpegSetStreamDest(jpeg_compress_struct* cinfo, FileStream* stream) {
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>(cinfo->mem->alloc_small(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamDestManager)));
    }
    StreamDestManager* d = reinterpret_cast<StreamDestManager*>(cinfo->dest);
    d->pub.init_destination = destInit;
    d->pub.empty_output_buffer = destEmpty;
    d->pub.term_destination = destTerm;
    d->stream = stream;
    d->buffer = nullptr;
}

void jpegWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixBilevel, kPixCmyk};
    for (int i = 0; i < 4; ++i) caps[i].pixelType = kTypes[i];
}

ImageResult jpegWriteImage(FileStream* stream, WriteContext* ctx) {
    if (ctx->pixelType != kPixBilevel && ctx->pixelType != kPixGrey && ctx->pixelType != kPixTrueColor)
        return kImageBadPixelType;
    WriteJob job;
    std::memset(&job, 0, sizeof job);
    const ImageResult r = runWrite(&job, stream, ctx);
    // An error between begin-write and end-write still releases the rows.
    if (job.begun) ctx->endWrite(ctx);
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    std::free(job.scratch);
    return r;
}

ImageResult jpegWrite(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixBilevel && ctx->pixelType != kPixGrey && ctx->pixelType != kPixTrueColor)
        return kImageBadPixelType;
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const ImageResult r = jpegWriteImage(stream, ctx);
    ctx->streamClose(stream);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtJpegli = {0, "jpegli", "JPEGLI", "jpg",
    nullptr, jpegWrite, jpegWriteCaps,
    [](const FormatCheckContext* ctx) { return formatLibraryPresent(ctx, "jpegli"); }, {}, nullptr, kFormatWritesIcc,
    0, nullptr, kFormatCategoryPicture, "jpeg"};
