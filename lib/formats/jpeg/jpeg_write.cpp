// JPEG writer: rows from the write pipeline, encoded by libjpeg-turbo, with
// the comment and the metadata chain written back as markers.
#include <cstdlib>
#include <cstring>

#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/jpeg/jpeg_common.h"
#include "lib/formats/jpeg/jpeg_recode.h"

#include <jerror.h>

#include "lib/core/format_table.h"
#include "lib/core/threads.h"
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
    int h = 0, v = 0;
    if (components == 3 && jpegSamplingOf(p.jpegSubsampling, &h, &v)) {
        cinfo->comp_info[0].h_samp_factor = h;
        cinfo->comp_info[0].v_samp_factor = v;
        for (int i = 1; i < 3; ++i) cinfo->comp_info[i].h_samp_factor = cinfo->comp_info[i].v_samp_factor = 1;
    }
    cinfo->dct_method = p.jpegDct == 1 ? JDCT_IFAST : p.jpegDct == 2 ? JDCT_FLOAT : JDCT_ISLOW;
    cinfo->smoothing_factor = p.smoothing < 0 ? 0 : p.smoothing > 100 ? 100 : p.smoothing;
}

}  // namespace

// Not in jpeglib.h, but exported by libjpeg for its own statistics pass.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// ---- coding in bands
//
// A sequential picture is coded in bands of whole MCU rows, each band as a
// JPEG stream of its own with the standard tables, on the worker threads. A
// band's blocks are those of the whole picture: no sample, sampling or
// transform step looks past an MCU row (smoothing does, and is left to
// libjpeg). The bands' scans are then coded again as one scan (jpeg_recode):
// with the standard tables, or with tables optimised from the symbols of the
// bands. The rows are read once, and libjpeg never keeps every coefficient of
// the picture for its own statistics pass; the file is byte for byte what
// libjpeg makes of the picture in one go.

// Pictures from this many pixels are coded in bands. Below it libjpeg's own
// coding is quicker, also its statistics pass (the picture's coefficients
// take a few megabytes at most).
constexpr int64_t kBandedPixels = int64_t(1) << 20;
constexpr int64_t kBandBytes = int64_t(2) << 20;
constexpr size_t kRecodeBuffer = size_t(64) << 10;

int32_t gBandRows = 0;          // for tests: rows of a band, 0 for the writer's own choice
bool gLibjpegPasses = false;    // for tests: libjpeg's own coding only

struct BandCoder {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    bool created;
    JOCTET* scratch;            // markers of the first band
    JpegSymbolCounts counts;
};

struct Band {
    int32_t first, rows;
    unsigned char* file;        // the band as a JPEG stream, from libjpeg's memory destination
    unsigned long fileSize;
    size_t scanBegin, scanEnd;
    JpegBandEnds ends;
    bool ok;
};

// Codes one band; false on a libjpeg error.
bool codeBand(BandCoder* coder, WriteContext* ctx, int components, J_COLOR_SPACE space, Band* band, JSAMPARRAY rows) {
    jpeg_compress_struct* cinfo = &coder->cinfo;
    if (setjmp(coder->err.jump)) {
        jpeg_abort_compress(cinfo);
        return false;
    }
    configure(cinfo, ctx, components, space);
    cinfo->optimize_coding = FALSE;
    cinfo->image_height = JDIMENSION(band->rows);
    jpeg_mem_dest(cinfo, &band->file, &band->fileSize);
    jpeg_start_compress(cinfo, TRUE);
    // The first band's header is the file's: the markers go there.
    if (band->first == 0 && (ctx->comment || ctx->metadata)) writeMarkers(cinfo, ctx, coder->scratch);
    for (int32_t done = 0; done < band->rows;)
        done += int32_t(jpeg_write_scanlines(cinfo, rows + done, JDIMENSION(band->rows - done)));
    jpeg_finish_compress(cinfo);
    return true;
}

bool streamSink(void* user, const uint8_t* bytes, size_t n) {
    return streamWrite(bytes, 1, n, static_cast<FileStream*>(user)) == n;
}

// The first band's header as the file's: the picture's height in the frame
// header, and each Huffman table as `cinfo` has it.
bool writeHeader(const Band& band, const jpeg_compress_struct* cinfo, int32_t height, FileStream* stream) {
    const uint8_t* d = band.file;
    if (streamWrite(d, 1, 2, stream) != 2) return false;
    uint8_t segment[4 + 17 + 256];
    for (size_t at = 2; at < band.scanBegin;) {
        const size_t length = 2 + (size_t(d[at + 2]) << 8 | d[at + 3]);
        const uint8_t marker = d[at + 1];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (marker == 0xC4) {
            const int index = d[at + 4];
            const JHUFF_TBL* t = (index & 0x10) ? cinfo->ac_huff_tbl_ptrs[index & 15] : cinfo->dc_huff_tbl_ptrs[index & 15];
            if (!t || (index & 15) >= NUM_HUFF_TBLS) return false;
            int n = 0;
            for (int i = 1; i <= 16; ++i) n += t->bits[i];
            const size_t total = size_t(4 + 17 + n);
            segment[0] = 0xFF;
            segment[1] = 0xC4;
            segment[2] = uint8_t((total - 2) >> 8);
            segment[3] = uint8_t(total - 2);
            segment[4] = uint8_t(index);
            for (int i = 1; i <= 16; ++i) segment[4 + i] = t->bits[i];
            std::memcpy(segment + 21, t->huffval, size_t(n));
            if (streamWrite(segment, 1, total, stream) != total) return false;
        } else if (frame) {
            uint8_t head[9];
            std::memcpy(head, d + at, 9);
            head[5] = uint8_t(height >> 8);
            head[6] = uint8_t(height);
            if (streamWrite(head, 1, 9, stream) != 9 || streamWrite(d + at + 9, 1, length - 9, stream) != length - 9)
                return false;
        } else if (streamWrite(d + at, 1, length, stream) != length) {
            return false;
        }
        at += length;
    }
    return true;
}

// The picture in bands (see above). *done is false when it is better coded by
// libjpeg in one go (a small picture without optimised tables).
ImageResult writeInBands(jpeg_compress_struct* cinfo, FileStream* stream, WriteContext* ctx, WriteHeaderRecord* h,
                         int components, J_COLOR_SPACE space, bool* done) {
    *done = false;
    const int32_t W = ctx->width, H = ctx->height;
    int vMax = 1;
    for (int c = 0; c < cinfo->num_components; ++c)
        if (cinfo->comp_info[c].v_samp_factor > vMax) vMax = cinfo->comp_info[c].v_samp_factor;
    const int32_t unit = 8 * vMax;
    const int64_t rowBytes = int64_t(W) * components;
    const int threads = libraryMaxThreads();
    int32_t bandRows = (H + unit - 1) / unit * unit;
    if (gBandRows > 0) {
        bandRows = gBandRows < unit ? unit : gBandRows / unit * unit;
    } else if (int64_t(W) * H >= kBandedPixels) {
        const int64_t rows = kBandBytes / rowBytes / unit * unit;
        bandRows = int32_t(rows < unit ? unit : rows > bandRows ? bandRows : rows);
    } else {
        return kImageOk;
    }
    const int32_t bandCount = (H + bandRows - 1) / bandRows;
    if (bandCount == 1 && !cinfo->optimize_coding) return kImageOk;
    *done = true;

    const int parts = threads < bandCount ? threads : bandCount;
    BandCoder* coders = static_cast<BandCoder*>(std::calloc(size_t(parts), sizeof(BandCoder)));
    Band* bands = static_cast<Band*>(std::calloc(size_t(bandCount), sizeof(Band)));
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(rowBytes) * size_t(bandRows) * size_t(parts)));
    JSAMPROW* rows = static_cast<JSAMPROW*>(std::malloc(sizeof(JSAMPROW) * size_t(bandRows) * size_t(parts)));
    JpegHuffDecoder* decoders = static_cast<JpegHuffDecoder*>(std::calloc(2 * NUM_HUFF_TBLS, sizeof(JpegHuffDecoder)));
    JpegHuffEncoder* encoders = static_cast<JpegHuffEncoder*>(std::calloc(2 * NUM_HUFF_TBLS, sizeof(JpegHuffEncoder)));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(kRecodeBuffer));
    ImageResult r = coders && bands && pixels && rows && decoders && encoders && out ? kImageOk : kImageNoMemory;
    for (int p = 0; !r && p < parts; ++p) {
        BandCoder& c = coders[p];
        c.cinfo.err = jpegInitErrors(&c.err, kJpegMapWrite);
        if (setjmp(c.err.jump)) {
            r = kImageCodecError;
            break;
        }
        jpeg_create_compress(&c.cinfo);
        c.created = true;
        if (p == 0 && (ctx->comment || ctx->metadata)) {
            c.scratch = static_cast<JOCTET*>(std::malloc(kMarkerMax));
            if (!c.scratch) r = kImageNoMemory;
        }
    }
    for (int32_t i = 0; bands && i < bandCount; ++i) {
        bands[i].first = i * bandRows;
        bands[i].rows = H - bands[i].first < bandRows ? H - bands[i].first : bandRows;
    }
    for (int64_t k = 0; !r && k < int64_t(bandRows) * parts; ++k) rows[k] = pixels + k * rowBytes;

    // The standard tables the bands are coded with; the layout of their scans.
    JpegScanLayout layout;
    jpegScanLayoutOf(cinfo, &layout);
    JpegHuffDecoder* dcIn = decoders;
    JpegHuffDecoder* acIn = decoders + NUM_HUFF_TBLS;
    for (int t = 0; !r && t < NUM_HUFF_TBLS; ++t) {
        if (cinfo->dc_huff_tbl_ptrs[t]) jpegHuffDecoderOf(cinfo->dc_huff_tbl_ptrs[t], dcIn + t);
        if (cinfo->ac_huff_tbl_ptrs[t]) jpegHuffDecoderOf(cinfo->ac_huff_tbl_ptrs[t], acIn + t);
    }

    const bool optimise = cinfo->optimize_coding;
    // The tables every band is coded again with: the standard ones, or
    // those optimised from all the bands' symbols.
    const auto buildEncoders = [&] {
        for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
            if (cinfo->dc_huff_tbl_ptrs[t]) jpegHuffEncoderOf(cinfo->dc_huff_tbl_ptrs[t], encoders + t);
            if (cinfo->ac_huff_tbl_ptrs[t]) jpegHuffEncoderOf(cinfo->ac_huff_tbl_ptrs[t], encoders + NUM_HUFF_TBLS + t);
        }
    };
    // Band i's scan into the file; with the standard tables each band's ends
    // are counted once it is written, for the next, and its stream goes.
    JpegBitWriter w;
    const auto writeBand = [&](int32_t i) -> ImageResult {
        Band& band = bands[i];
        if (!jpegRecodeScan(layout, band.rows, dcIn, acIn, encoders, encoders + NUM_HUFF_TBLS,
                            band.file + band.scanBegin, band.scanEnd - band.scanBegin,
                            i > 0 ? bands[i - 1].ends.lastDc : nullptr, &w))
            return w.failed ? kImageWriteError : kImageCodecError;
        if (!optimise) {
            if (!jpegCountScan(layout, band.rows, dcIn, acIn, band.file + band.scanBegin, band.scanEnd - band.scanBegin,
                               &coders[0].counts, &band.ends))
                return kImageCodecError;
            std::free(band.file);
            band.file = nullptr;
        }
        return kImageOk;
    };
    const auto startFile = [&]() -> ImageResult {
        if (!writeHeader(bands[0], cinfo, H, stream)) return kImageWriteError;
        jpegBitWriterInit(&w, out, kRecodeBuffer, streamSink, stream);
        return kImageOk;
    };

    // Rows are read in order for as many bands as there are coders, which
    // then code and count them at once. With the standard tables the bands
    // are written as they are coded, so only a batch of them is held; tables
    // optimised from every band's symbols need every band first.
    if (!optimise) buildEncoders();
    for (int32_t b0 = 0; !r && b0 < bandCount; b0 += parts) {
        const int32_t n = bandCount - b0 < parts ? bandCount - b0 : parts;
        const int32_t first = bands[b0].first, last = bands[b0 + n - 1].first + bands[b0 + n - 1].rows;
        for (int32_t y = first; !r && y < last; ++y) {
            // A cancelled save or a failed row source ends here.
            r = ctx->getLines(ctx, -1, 1);
            if (!r) std::memcpy(pixels + int64_t(y - first) * rowBytes, h->rowBuffer, size_t(rowBytes));
        }
        if (r) break;
        libraryParallelBlocks(parts, 0, n, [&](int32_t i, int part) {
            Band& band = bands[b0 + i];
            BandCoder& c = coders[part];
            band.ok = codeBand(&c, ctx, components, space, &band, rows + int64_t(i) * bandRows) &&
                      jpegScanData(band.file, band.fileSize, &band.scanBegin, &band.scanEnd) &&
                      (!optimise || jpegCountScan(layout, band.rows, dcIn, acIn, band.file + band.scanBegin,
                                                  band.scanEnd - band.scanBegin, &c.counts, &band.ends));
        });
        for (int32_t i = 0; i < n; ++i)
            if (!bands[b0 + i].ok) r = kImageCodecError;
        if (!r && !optimise && b0 == 0) r = startFile();
        for (int32_t i = 0; !r && !optimise && i < n; ++i) r = writeBand(b0 + i);
    }

    if (!r && optimise) {
        // The bands' counts as one scan's: each band's first DC difference
        // counted from the band before.
        JpegSymbolCounts* total = &coders[0].counts;
        for (int p = 1; p < parts; ++p)
            for (int t = 0; t < NUM_HUFF_TBLS; ++t)
                for (int k = 0; k < 257; ++k) {
                    total->dc[t][k] += coders[p].counts.dc[t][k];
                    total->ac[t][k] += coders[p].counts.ac[t][k];
                }
        for (int32_t i = 1; i < bandCount; ++i)
            for (int c = 0; c < layout.components; ++c) {
                long* dc = total->dc[layout.dcTable[c]];
                --dc[jpegDcCategory(bands[i].ends.firstDc[c])];
                ++dc[jpegDcCategory(bands[i].ends.firstDc[c] - bands[i - 1].ends.lastDc[c])];
            }
        bool dcUsed[NUM_HUFF_TBLS] = {}, acUsed[NUM_HUFF_TBLS] = {};
        for (int c = 0; c < layout.components; ++c) dcUsed[layout.dcTable[c]] = acUsed[layout.acTable[c]] = true;
        JpegErrorManager err;
        jpeg_error_mgr* const callers = cinfo->err;
        cinfo->err = jpegInitErrors(&err, kJpegMapWrite);
        if (setjmp(err.jump)) {
            r = kImageCodecError;
        } else {
            for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
                if (dcUsed[t]) jpeg_gen_optimal_table(cinfo, cinfo->dc_huff_tbl_ptrs[t], total->dc[t]);
                if (acUsed[t]) jpeg_gen_optimal_table(cinfo, cinfo->ac_huff_tbl_ptrs[t], total->ac[t]);
            }
        }
        cinfo->err = callers;
        if (!r) buildEncoders();
        // The file: the first band's header, the bands' scans as one.
        if (!r) r = startFile();
        for (int32_t i = 0; !r && i < bandCount; ++i) r = writeBand(i);
    }
    static const uint8_t kEnd[2] = {0xFF, 0xD9};
    if (!r && (!jpegBitWriterFinish(&w) || streamWrite(kEnd, 1, 2, stream) != 2)) r = kImageWriteError;

    for (int p = 0; coders && p < parts; ++p) {
        if (coders[p].created) jpeg_destroy_compress(&coders[p].cinfo);
        std::free(coders[p].scratch);
    }
    for (int32_t i = 0; bands && i < bandCount; ++i) std::free(bands[i].file);
    std::free(coders);
    std::free(bands);
    std::free(pixels);
    std::free(rows);
    std::free(decoders);
    std::free(encoders);
    std::free(out);
    return r;
}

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
    // Sequential files are coded in bands (progressive ones follow a scan
    // script, and smoothing looks across rows: libjpeg codes those alone).
    if (!gLibjpegPasses && !cinfo->scan_info && !cinfo->arith_code && cinfo->smoothing_factor == 0 &&
        cinfo->restart_interval == 0 && cinfo->restart_in_rows == 0 && !cinfo->CCIR601_sampling) {
        bool banded = false;
        r = writeInBands(cinfo, stream, ctx, &h, components, space, &banded);
        if (banded) {
            job->begun = false;
            ctx->endWrite(ctx);
            return r;
        }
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

void jpegWriteSetBandRows(int32_t rows) { gBandRows = rows > 0 ? rows : 0; }
void jpegWriteUseLibjpegPasses(bool on) { gLibjpegPasses = on; }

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
