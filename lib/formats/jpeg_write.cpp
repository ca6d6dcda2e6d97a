// JPEG writer: rows from the write pipeline, encoded by libjpeg-turbo, with
// the comment and the metadata chain written back as markers.
#include <cstdlib>
#include <cstring>

#include "lib/formats/jpeg.h"
#include "lib/formats/jpeg_common.h"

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

    jpeg_start_compress(cinfo, TRUE);
    if (ctx->comment || ctx->metadata) {
        job->scratch = static_cast<JOCTET*>(std::malloc(kMarkerMax));
        if (!job->scratch) return kImageNoMemory;
        writeMarkers(cinfo, ctx, job->scratch);
    }

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    std::strcpy(h.formatName, "Jpeg");
    h.planes = 1;
    h.bitsPerPlane = int16_t(8 * components);
    h.layoutFlags = layout;
    h.bytesPerPlane = int32_t(components * ctx->width);
    h.rowsPerCall = 1;
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        jpeg_abort_compress(cinfo);
        return r;
    }
    job->begun = true;
    JSAMPROW row = h.rowBuffer;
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
