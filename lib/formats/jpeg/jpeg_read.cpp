// JPEG reader: libjpeg-turbo decodes, the read pipeline receives the rows.
// Functions that set a jump point keep all their state in a job record so
// nothing they need is a local changed after the jump was set.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/libutil.h"
#include "lib/formats/jpeg/jpeg_common.h"

#include <jerror.h>

#include "lib/core/checked.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/ifd.h"
#include "lib/core/tiff_tags.h"
#include "lib/core/format_table.h"

namespace {

constexpr size_t kSourceBufferBytes = 4096;
const char kCorruptMessage[] = "JPEG : corrupt data";
constexpr unsigned kMarkerLimit = 0xFFFF;

// ---- source manager over a FileStream

struct StreamSourceManager {
    jpeg_source_mgr pub;
    FileStream* stream;
    JOCTET* buffer;
    boolean startOfFile;  // nothing read yet: an empty read is an empty file
    boolean ranOut;       // the data ended early: the image is incomplete
};

void sourceInit(j_decompress_ptr cinfo) {
    reinterpret_cast<StreamSourceManager*>(cinfo->src)->startOfFile = TRUE;
}

boolean sourceFill(j_decompress_ptr cinfo) {
    StreamSourceManager* s = reinterpret_cast<StreamSourceManager*>(cinfo->src);
    size_t n = streamRead(s->buffer, 1, kSourceBufferBytes, s->stream);
    if (n == 0) {
        if (s->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A truncated file ends in a supplied end-of-image marker.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->ranOut = TRUE;
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = n;
    s->startOfFile = FALSE;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        src->fill_input_buffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void sourceTerm(j_decompress_ptr) {}

// true when the decoder met the end of the data before the end of the image.
bool sourceRanOut(const jpeg_decompress_struct* cinfo) {
    return reinterpret_cast<const StreamSourceManager*>(cinfo->src)->ranOut != FALSE;
}

// A stream that began as a JPEG (its start mark was there) and ended inside
// its header (the markers, the tables): a cut file rather than some other
// format. Bytes too few to hold a start mark are no JPEG.
bool headerRanOut(const jpeg_decompress_struct* cinfo) {
    return cinfo->src && sourceRanOut(cinfo) && cinfo->err->msg_code != JERR_NO_SOI;
}

ImageResult truncatedHeader(ReadContext* ctx, const char* module) {
    readerSetTruncated(ctx, module);
    return kImageCorrupt;
}

// Rows that libjpeg decoded past corrupt data (its warning, as djpeg shows
// it) stand, but the file is damaged and says so in libjpeg's words.
ImageResult corruptData(ReadContext* ctx, JpegErrorManager* err, const char* module) {
    if (!err->damage) return kImageOk;
    char message[96];
    std::snprintf(message, sizeof message, "%s : %.80s", module, err->damageText);
    return readerFail(ctx, kImageCorrupt, kFailBadData, message);
}

// ---- colour layout

struct JpegLayout {
    int components;
    const char* text;
    uint32_t layoutFlags;
    int16_t colorModel;
};

// false for an output colour space the pipeline has no layout for.
bool layoutFor(int colourSpace, JpegLayout* out) {
    switch (colourSpace) {
    case JCS_GRAYSCALE:
        *out = {1, "JPEG Grayscale", 0, kColorRgb};
        return true;
    case JCS_RGB:
        *out = {3, "JPEG TrueColor", 0, kColorRgb};
        return true;
    case JCS_CMYK:
        // Adobe's convention, with or without its marker.
        *out = {4, "JPEG CMYK", kRowCmykInverted, kColorCmyk};
        return true;
    default:
        return false;
    }
}

// The header of output rows in the given layout; the full image is the
// stream's own size unless the caller names another.
void fillHeader(ReadContext* ctx, ImageHeaderRecord* h, const jpeg_decompress_struct* cinfo, const JpegLayout& l,
                int32_t fullWidth, int32_t fullHeight) {
    ctx->headerInit(h);
    h->width = int32_t(cinfo->output_width);
    h->height = int32_t(cinfo->output_height);
    h->planes = 1;
    h->bitsPerPlane = int16_t(8 * l.components);
    h->components = int16_t(l.components);
    h->bytesPerPlane = h->width * l.components;
    h->layoutFlags = l.layoutFlags;
    h->colorModel = l.colorModel;
    h->compression = kCompressJpeg;
    const bool full = fullWidth > 0 && fullHeight > 0;
    h->fullWidth = full ? fullWidth : int32_t(cinfo->image_width);
    h->fullHeight = full ? fullHeight : int32_t(cinfo->image_height);
    h->fullBytesPerPlane = h->fullWidth * l.components;
    h->fullBits = 8;
    h->fullComponents = l.components;
}

void applyDensity(ImageHeaderRecord* h, int32_t x, int32_t y, int unit) {
    // Unit 0 gives only the pixels' aspect: the picture has no resolution.
    if (x <= 1 || unit == 0) return;
    int32_t yy = y > 1 ? y : x;
    if (unit == 2) {
        h->xDpi = int32_t(x * 2.54 + 0.5);
        h->yDpi = int32_t(yy * 2.54 + 0.5);
    } else {
        h->xDpi = x;
        h->yDpi = yy;
    }
}

int subsamplingCode(const jpeg_decompress_struct* cinfo) {
    const int h = cinfo->comp_info[0].h_samp_factor, v = cinfo->comp_info[0].v_samp_factor;
    if (h == 2 && v == 2) return 0;
    if (h == 2 && v == 1) return 1;
    if (h == 1 && v == 2) return 3;
    return 2;
}

bool startsWith(const jpeg_saved_marker_ptr m, const char* text, unsigned n) {
    return bytesStartWith(m->data, m->data_length, text, n);
}

bool isExifMarker(const jpeg_saved_marker_ptr m) {
    return m->marker == JPEG_APP0 + 1 && startsWith(m, "Exif\0\0", 6);
}

// Exif, XMP, IPTC, ICC and (withApp6) APP6 blocks of the saved markers.
void addMarkerMetadata(ReadContext* ctx, const jpeg_decompress_struct* cinfo, bool withApp6) {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        const int32_t n = int32_t(m->data_length);
        if (m->marker == JPEG_APP0 + 1) {
            if (n > 5 && std::memcmp(m->data, "Exif", 4) == 0)
                ctx->addMetadata(ctx, kMetaExif, m->data, n);
            else if (n > 6 && std::memcmp(m->data, "http:", 5) == 0)
                ctx->addMetadata(ctx, kMetaXmp, m->data, n);
        } else if (m->marker == JPEG_APP0 + 13) {
            ctx->addMetadata(ctx, kMetaIptc, m->data, n);
        } else if (m->marker == JPEG_APP0 + 2) {
            if (n > 14 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0)
                ctx->addMetadata(ctx, kMetaIcc, m->data + 14, n - 14);
        } else if (m->marker == JPEG_APP0 + 6 && withApp6) {
            ctx->addMetadata(ctx, kMetaApp6, m->data, n);
        }
    }
}

// A picture that carries an HDR gain map (its XMP names the gain-map
// namespace, or an ISO gain-map segment is present): the base picture is
// shown as it stands, the map is not applied.
bool hasGainMap(const jpeg_decompress_struct* cinfo) {
    static const char kNamespace[] = "http://ns.adobe.com/hdr-gain-map/1.0/";
    static const char kIso[] = "urn:iso:std:iso:ts:21496:-1";
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 2 && startsWith(m, kIso, sizeof kIso)) return true;
        if (m->marker != JPEG_APP0 + 1 || !startsWith(m, "http:", 5)) continue;
        const char* text = reinterpret_cast<const char*>(m->data);
        const char* end = text + m->data_length;
        if (std::search(text, end, kNamespace, kNamespace + sizeof kNamespace - 1) != end) return true;
    }
    return false;
}

void setupDecompressor(jpeg_decompress_struct* cinfo, JpegErrorManager* err, int map) {
    cinfo->err = jpegInitErrors(err, map);
}

// ---- the Exif-thumbnail shortcut

struct ThumbJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    bool created;
    uint8_t* pixels;
};

// Decodes the thumbnail into job->pixels; fills the header. kImageNoMemory,
// kImageCorrupt or kImageNotRecognised when it fails.
ImageResult decodeThumbnail(ThumbJob* job, const uint8_t* data, int32_t length, int32_t fullWidth,
                            int32_t fullHeight, int colourSpace, int32_t xDensity, int32_t yDensity,
                            int densityUnit, ReadContext* ctx, ImageHeaderRecord* h) {
    jpeg_decompress_struct* cinfo = &job->cinfo;
    setupDecompressor(cinfo, &job->err, kJpegMapThumbnail);
    if (setjmp(job->err.jump)) return ImageResult(job->err.code);
    jpeg_create_decompress(cinfo);
    job->created = true;
    cinfo->mem->max_memory_to_use = jpegMemoryLimit();
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(cinfo, TRUE);
    if (ctx->params.flags & kLoadQuickThumbnail) {
        cinfo->dct_method = JDCT_IFAST;
        cinfo->do_fancy_upsampling = FALSE;
    }
    cinfo->dither_mode = JDITHER_NONE;
    jpeg_calc_output_dimensions(cinfo);
    JpegLayout own, main;
    if (!layoutFor(cinfo->out_color_space, &own)) return kImageCorrupt;
    if (!layoutFor(colourSpace, &main)) main = own;
    const LoadParams& p = ctx->params;
    const int32_t w = int32_t(cinfo->output_width), hh = int32_t(cinfo->output_height);
    if ((p.flags & kLoadThumbnailMustReachTarget) && p.targetWidth > 0 && p.targetHeight > 0 &&
        w < p.targetWidth && hh < p.targetHeight)
        return kImageNoMemory;
    const uint64_t rowBytes = uint64_t(w) * uint64_t(own.components);
    if (!libraryCheckImageSize(w, hh, rowBytes)) return kImageNoMemory;

    fillHeader(ctx, h, cinfo, own, fullWidth, fullHeight);
    readerFormatText(h, "%s (v%d.%d)", main.text, cinfo->JFIF_major_version,
                     cinfo->JFIF_minor_version);
    applyDensity(h, xDensity, yDensity, densityUnit);

    job->pixels = static_cast<uint8_t*>(checkedMalloc(rowBytes * uint64_t(hh)));
    if (!job->pixels) return kImageNoMemory;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = job->pixels + rowBytes * cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return kImageCorrupt;
    }
    jpeg_finish_decompress(cinfo);
    return kImageOk;
}

// *delivered tells whether begin-image was reached: its result is final.
ImageResult readExifThumbnail(const uint8_t* data, int32_t length, int32_t fullWidth, int32_t fullHeight,
                              int colourSpace, int32_t xDensity, int32_t yDensity, int densityUnit,
                              ReadContext* ctx, bool* delivered) {
    *delivered = false;
    ThumbJob job;
    std::memset(&job, 0, sizeof job);
    ImageHeaderRecord h;
    ImageResult r = decodeThumbnail(&job, data, length, fullWidth, fullHeight, colourSpace, xDensity, yDensity,
                                    densityUnit, ctx, &h);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    if (r == kImageOk) {
        // Only a decoded thumbnail changes what the load reports and aims at.
        *delivered = true;
        ctx->transformFlags = 1;
        if (ctx->params.embeddedPreview == 2) {
            ctx->params.targetWidth = h.width;
            ctx->params.targetHeight = h.height;
        }
        r = ctx->beginImage(ctx, &h);
        if (r == kImageOk) {
            const size_t rowBytes = size_t(h.bytesPerPlane);
            for (int32_t y = 0; y < h.height; ++y) {
                std::memcpy(h.rowBuffer, job.pixels + rowBytes * size_t(y), rowBytes);
                r = ctx->putLines(ctx, -1, -1, 1);
            }
            ctx->endImage(ctx, 0, 0, nullptr);
        }
    }
    std::free(job.pixels);
    return r;
}

// ---- dithering noise: 16 x 16, values repeat

const uint8_t kNoise[16][16] = {
    {111, 18, 156, 78, 197, 234, 46, 132, 87, 212, 29, 165, 101, 244, 60, 138},
    {41, 228, 102, 213, 8, 92, 175, 31, 248, 119, 72, 195, 14, 124, 184, 25},
    {180, 63, 140, 7, 118, 203, 55, 240, 96, 170, 35, 221, 128, 82, 150, 236},
    {88, 217, 26, 190, 159, 44, 126, 15, 193, 62, 146, 106, 5, 255, 68, 113},
    {232, 120, 174, 52, 226, 83, 200, 141, 37, 231, 12, 87, 187, 163, 20, 209},
    {3, 147, 66, 250, 100, 21, 167, 74, 114, 179, 94, 243, 48, 136, 223, 99},
    {161, 42, 206, 131, 9, 238, 57, 219, 152, 27, 198, 134, 70, 30, 173, 77},
    {254, 85, 109, 36, 186, 143, 97, 11, 246, 81, 53, 168, 225, 116, 6, 196},
    {123, 16, 229, 158, 69, 31, 214, 129, 64, 137, 230, 19, 95, 202, 153, 50},
    {65, 192, 79, 1, 245, 110, 177, 40, 205, 103, 4, 183, 144, 58, 240, 89},
    {216, 139, 46, 172, 127, 59, 251, 90, 23, 160, 75, 247, 33, 122, 13, 169},
    {24, 105, 237, 93, 211, 17, 135, 188, 115, 222, 49, 125, 201, 84, 154, 234},
    {149, 200, 61, 28, 155, 242, 71, 2, 176, 38, 182, 10, 107, 253, 43, 117},
    {73, 10, 181, 224, 108, 80, 199, 145, 54, 233, 91, 157, 51, 178, 215, 34},
    {252, 130, 39, 142, 45, 166, 22, 112, 218, 121, 15, 208, 241, 67, 98, 162},
    {56, 220, 104, 189, 249, 133, 227, 76, 171, 0, 148, 86, 32, 194, 131, 207},
};

// ---- the main decoder

constexpr JDIMENSION kDirectRowsPerCall = 16;

// The smallest DCT scale (M/8) whose output is large enough for the resize
// after it to keep the picture: two and a half times the target, but three
// times at 1/8 and 4/8 and four times at 2/8; sides compared longer with
// longer so that a later quarter turn changes nothing; full size when no
// scale is small enough. Closer to the target the block transform's aliasing
// reaches the resampled result (about 35 dB from the full-size path on a
// zone plate at twice the target); libjpeg-turbo's coarser 1/8, 2/8 and 4/8
// transforms need the larger margins (2/8 at 2.5 times: 40 dB on a zone
// plate; at the margins here every zone plate stays above 45 dB). Where 3/8
// would do, 4/8 is taken when its margin holds: libjpeg-turbo has vector
// code for it but not for 3/8, so it decodes no slower, and the resize
// starts from more of the picture.
void shrinkForTarget(jpeg_decompress_struct* cinfo, int32_t targetWidth, int32_t targetHeight) {
    if (targetWidth < 1 || targetHeight < 1) return;
    const uint64_t tLong = uint64_t(targetWidth > targetHeight ? targetWidth : targetHeight);
    const uint64_t tShort = uint64_t(targetWidth > targetHeight ? targetHeight : targetWidth);
    const auto fits = [&](unsigned m) {
        cinfo->scale_num = m;
        cinfo->scale_denom = 8;
        jpeg_calc_output_dimensions(cinfo);
        const uint64_t w = cinfo->output_width, h = cinfo->output_height;
        const uint64_t sLong = w > h ? w : h, sShort = w > h ? h : w;
        // Margins in halves: 5 is two and a half times, 6 three times.
        const uint64_t halves = m == 1 || m == 4 ? 6 : m == 2 ? 8 : 5;
        return 2 * sLong >= halves * tLong && 2 * sShort >= halves * tShort;
    };
    for (unsigned m = 1; m < 8; ++m)
        if (fits(m)) {
            if (m == 3 && !fits(4)) fits(3);
            return;
        }
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    jpeg_calc_output_dimensions(cinfo);
}

// The output colour space that writes the pipeline's direct form, or -1 when
// the rows must go through put-lines.
int directColourSpace(int form, J_COLOR_SPACE decoded) {
    if (form == kDirectGrey) return decoded == JCS_GRAYSCALE ? JCS_GRAYSCALE : -1;
    if (decoded != JCS_RGB) return -1;
    switch (form) {
    case kDirectRgb: return JCS_EXT_RGB;
    case kDirectBgr: return JCS_EXT_BGR;
    case kDirectRgbx: return JCS_EXT_RGBA;
    case kDirectBgrx: return JCS_EXT_BGRA;
    case kDirectXbgr: return JCS_EXT_ABGR;
    case kDirectXrgb: return JCS_EXT_ARGB;
    default: return -1;
    }
}

struct ReadJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    FileStream* stream;
    ReadContext* ctx;
    bool created;
    int stage;             // 0 header, 1 rows, 2 finishing
    int firstScanComponents;
    uint8_t* exifBlock;    // joined Exif markers of the thumbnail shortcut
    uint8_t* wholeImage;   // dithering buffer
};

enum ReadStage { kStageHeader = 0, kStageRows = 1, kStageFinish = 2 };

// Whether every scan arrived whole although the data ended early (only the
// end-of-image mark is missing): no scan ran short of data, every
// coefficient of a progressive picture got all its bits, and the scans of a
// sequential one covered every component.
bool scansWhole(const jpeg_decompress_struct* cinfo, const JpegErrorManager* err, int firstScanComponents) {
    if (err->damage) return false;
    if (cinfo->progressive_mode) {
        if (!cinfo->coef_bits) return false;
        for (int c = 0; c < cinfo->num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0) return false;
        return true;
    }
    // Each component has one scan of its own, or all share the first.
    return firstScanComponents == cinfo->num_components || cinfo->input_scan_number >= cinfo->num_components;
}

// After the last row: finishes the stream and says how it ended. A stream
// that stops inside a scan is cut (the rows stand, the read is incomplete);
// one that lacks only its end mark is whole, as libjpeg reads it, with a note.
ImageResult endOfStream(ReadContext* ctx, jpeg_decompress_struct* cinfo, JpegErrorManager* err, int firstScanComponents,
                        int* stage, const char* module) {
    if (!sourceRanOut(cinfo)) {
        *stage = kStageFinish;
        jpeg_finish_decompress(cinfo);
    }
    if (sourceRanOut(cinfo)) {
        if (!scansWhole(cinfo, err, firstScanComponents)) {
            readerSetTruncated(ctx, module);
            return kImageReadError;
        }
        libraryNote("%s : the end-of-image mark is missing", module);
    }
    return corruptData(ctx, err, module);
}

// Joins the Exif APP1 markers: the first whole, later ones without their header.
uint8_t* joinExif(const jpeg_decompress_struct* cinfo, int32_t* size) {
    uint64_t total = 0;
    int count = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (isExifMarker(m)) total += count++ ? m->data_length - 6 : m->data_length;
    if (!count || total > INT32_MAX) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(checkedMalloc(total));
    if (!out) return nullptr;
    uint64_t at = 0;
    count = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (!isExifMarker(m)) continue;
        const unsigned skip = count++ ? 6 : 0;
        std::memcpy(out + at, m->data + skip, m->data_length - skip);
        at += m->data_length - skip;
    }
    *size = int32_t(total);
    return out;
}

ImageResult runRead(ReadJob* job) {
    jpeg_decompress_struct* cinfo = &job->cinfo;
    ReadContext* ctx = job->ctx;
    setupDecompressor(cinfo, &job->err, kJpegMapRead);
    if (setjmp(job->err.jump)) {
        if (job->stage == kStageHeader) {
            if (headerRanOut(cinfo)) return truncatedHeader(ctx, "JPEG");
            // The library decodes 8-bit samples only: a deeper JPEG is named, not called no picture.
            if (job->err.pub.msg_code == JERR_BAD_PRECISION) {
                char message[64];
                std::snprintf(message, sizeof message, "JPEG : %d-bit samples are not read !", job->err.pub.msg_parm.i[0]);
                return readerFail(ctx, kImageTryNext, kFailUnsupported, message);
            }
            // Past the start-of-image mark, a header libjpeg refuses is named in its words.
            if (job->err.code == kImageNotRecognised && job->err.pub.msg_code != JERR_NO_SOI) {
                char text[JMSG_LENGTH_MAX] = {};
                job->err.pub.format_message(reinterpret_cast<j_common_ptr>(cinfo), text);
                char message[64];
                std::snprintf(message, sizeof message, "JPEG : %.54s !", text);
                return readerFail(ctx, kImageTryNext, kFailBadHeader, message);
            }
            return job->err.code == -1 ? ImageResult(kImageCorrupt) : ImageResult(job->err.code);
        }
        if (job->stage == kStageRows) {
            // Keep what was delivered; the load decides about incomplete images.
            ctx->endImage(ctx, 0, 0, nullptr);
            // Damage met after the data ran out is the cut itself.
            if (sourceRanOut(cinfo)) readerSetTruncated(ctx, "JPEG");
            else readerFail(ctx, kImageCorrupt, kFailBadData, kCorruptMessage);
            return kImageCorrupt;
        }
        return job->err.code == -1 ? ImageResult(kImageOk) : ImageResult(kImageCorrupt);
    }
    jpeg_create_decompress(cinfo);
    job->created = true;
    cinfo->mem->max_memory_to_use = jpegMemoryLimit();
    jpegSetStreamSource(cinfo, job->stream);
    const LoadParams& p = ctx->params;
    const uint32_t flags = p.flags;
    const bool thumbnail = (flags & kLoadQuickThumbnail) != 0;
    if (flags & kLoadComments) jpeg_save_markers(cinfo, JPEG_COM, kMarkerLimit);
    if (flags & kLoadMetadata)
        for (int i = 0; i < 16; ++i) jpeg_save_markers(cinfo, JPEG_APP0 + i, kMarkerLimit);
    // APP1 is kept in any case: its XMP tells whether a gain map follows.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, kMarkerLimit);
    jpeg_read_header(cinfo, TRUE);
    job->firstScanComponents = cinfo->comps_in_scan;
    cinfo->dct_method = J_DCT_METHOD(p.jpegDct == 1 ? JDCT_IFAST : p.jpegDct == 2 ? JDCT_FLOAT : JDCT_ISLOW);
    cinfo->dither_mode = JDITHER_NONE;

    if (flags & kLoadComments)
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
            if (m->marker == JPEG_COM)
                readerAppendComment(ctx, reinterpret_cast<const char*>(m->data), int32_t(m->data_length));
    if (flags & kLoadMetadata) addMarkerMetadata(ctx, cinfo, true);

    if (thumbnail && p.embeddedPreview) {
        int32_t size = 0;
        job->exifBlock = joinExif(cinfo, &size);
        int32_t offset, length;
        if (job->exifBlock && size > 6 && jpegExifFindThumbnail(job->exifBlock, size, &offset, &length)) {
            jpeg_calc_output_dimensions(cinfo);
            bool delivered = false;
            const ImageResult r = readExifThumbnail(job->exifBlock + offset, length, int32_t(cinfo->output_width),
                                                    int32_t(cinfo->output_height), cinfo->out_color_space,
                                                    cinfo->X_density, cinfo->Y_density, cinfo->density_unit, ctx,
                                                    &delivered);
            if (delivered) return r;
        }
        std::free(job->exifBlock);
        job->exifBlock = nullptr;
    }

    if (thumbnail || (flags & kLoadFastDecode)) {
        cinfo->dct_method = JDCT_IFAST;
        cinfo->do_fancy_upsampling = FALSE;
    }
    jpeg_calc_output_dimensions(cinfo);
    if (thumbnail && p.targetWidth != 0) {
        const double w = cinfo->output_width, h = cinfo->output_height;
        const bool byWidth = (p.targetWidth > p.targetHeight && w > h) || h > w;
        double ratio = 0;
        if (byWidth && p.targetWidth > 0) ratio = w / p.targetWidth;
        else if (!byWidth && p.targetHeight > 0) ratio = h / p.targetHeight;
        const double d = ratio < 1 ? 1 : ratio > 16 ? 16 : ratio;
        cinfo->scale_num = 1;
        cinfo->scale_denom = unsigned(d);
        jpeg_calc_output_dimensions(cinfo);
    }
    if ((flags & kLoadShrinkOnLoad) && !thumbnail) shrinkForTarget(cinfo, p.targetWidth, p.targetHeight);
    if (flags & kLoadEstimateQuality) ctx->readerValues.jpeg.quality = jpegEstimateQuality(cinfo);

    JpegLayout layout;
    if (!layoutFor(cinfo->out_color_space, &layout) || cinfo->out_color_components != layout.components)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    fillHeader(ctx, &h, cinfo, layout, 0, 0);
    const int32_t width = h.width, height = h.height;
    readerFormatText(&h, "%s (v%d.%d)%s", layout.text, cinfo->JFIF_major_version,
                     cinfo->JFIF_minor_version, hasGainMap(cinfo) ? ", HDR gain map not applied" : "");
    applyDensity(&h, cinfo->X_density, cinfo->Y_density, cinfo->density_unit);
    if (cinfo->progressive_mode) ctx->transformFlags |= kJpegProgressiveFlag;
    ctx->readerValues.jpeg.subsampling = subsamplingCode(cinfo);
    h.layoutFlags |= kLayoutSequentialRows;
    // Grey and RGB rows are the picture as it is; CMYK ones are converted at the end.
    if (cinfo->out_color_space == JCS_GRAYSCALE || cinfo->out_color_space == JCS_RGB) h.layoutFlags |= kLayoutFinalRows;

    ImageResult r = ctx->beginImage(ctx, &h);
    if (r) return r;
    job->stage = kStageRows;
    // A read for its outcome alone: all the coded data is decoded as for the
    // pixels (the same damage met, the same cut), its blocks made only at an
    // eighth of the size.
    const bool outcomeOnly = !readerRowsWanted(ctx);
    if (outcomeOnly) {
        cinfo->scale_num = 1;
        cinfo->scale_denom = 8;
        cinfo->dct_method = JDCT_IFAST;
        cinfo->do_fancy_upsampling = FALSE;
    }
    const int direct = p.jpegDithering <= 2 ? directColourSpace(readerDirectForm(ctx), cinfo->out_color_space) : -1;
    if (direct >= 0) cinfo->out_color_space = J_COLOR_SPACE(direct);
    jpeg_start_decompress(cinfo);
    const size_t rowBytes = size_t(width) * size_t(layout.components);
    if (outcomeOnly) {
        JSAMPROW row = h.rowBuffer;
        while (cinfo->output_scanline < cinfo->output_height && !r) {
            jpeg_read_scanlines(cinfo, &row, 1);
            r = ctx->putLines(ctx, -1, -1, 1);
        }
    } else if (direct >= 0) {
        // libjpeg-turbo writes the bitmap's own rows.
        JSAMPROW rows[kDirectRowsPerCall];
        while (cinfo->output_scanline < cinfo->output_height && !r) {
            const JDIMENSION first = cinfo->output_scanline;
            JDIMENSION n = cinfo->output_height - first;
            if (n > kDirectRowsPerCall) n = kDirectRowsPerCall;
            bool placed = true;
            for (JDIMENSION k = 0; k < n; ++k) placed = (rows[k] = readerDirectRow(ctx, int32_t(first + k))) && placed;
            if (!placed) {
                r = kImageReadError;
                break;
            }
            const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, n);
            if (!got) break;
            r = readerPutDirectLines(ctx, int(got));
        }
    } else if (p.jpegDithering <= 2) {
        JSAMPROW row = h.rowBuffer;
        while (cinfo->output_scanline < cinfo->output_height) {
            jpeg_read_scanlines(cinfo, &row, 1);
            r = ctx->putLines(ctx, -1, -1, 1);
            if (r) break;
        }
    } else {
        job->wholeImage = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * uint64_t(height)));
        if (!job->wholeImage) {
            ctx->endImage(ctx, 0, 0, nullptr);
            return kImageNoMemory;
        }
        while (cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW row = job->wholeImage + rowBytes * cinfo->output_scanline;
            jpeg_read_scanlines(cinfo, &row, 1);
        }
        jpegAddDitherNoise(job->wholeImage, width, height, layout.components, 1.0);
        for (int32_t y = 0; y < height && !r; ++y) {
            std::memcpy(h.rowBuffer, job->wholeImage + rowBytes * size_t(y), rowBytes);
            r = ctx->putLines(ctx, -1, -1, 1);
        }
    }
    ctx->endImage(ctx, 0, 0, nullptr);
    // Cancelled (or the pipeline failed): no finishing, so no rows are decoded in vain.
    if (r) return r;
    return endOfStream(ctx, cinfo, &job->err, job->firstScanComponents, &job->stage, "JPEG");
}

// ---- embedded decoder

struct EmbeddedJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    bool created;
    int stage;  // ReadStage
    int firstScanComponents;
};

ImageResult runEmbedded(EmbeddedJob* job, FileStream* stream, ReadContext* ctx, const char* formatText,
                        int16_t rowOrderFlags, int32_t fullWidth, int32_t fullHeight, int32_t fullBits, int preview,
                        int fourChannels, int metadata) {
    jpeg_decompress_struct* cinfo = &job->cinfo;
    setupDecompressor(cinfo, &job->err, kJpegMapEmbedded);
    if (setjmp(job->err.jump)) {
        if (job->stage == kStageHeader) {
            if (headerRanOut(cinfo)) return truncatedHeader(ctx, formatText && *formatText ? formatText : "JPEG");
            return kImageNotRecognised;
        }
        // Every row was delivered: what follows the picture does not matter.
        if (job->stage == kStageFinish) return kImageOk;
        // Once rows are on their way the picture is this reader's: it is
        // damaged, and no other reader may take the file in its place.
        ctx->endImage(ctx, 0, 0, nullptr);
        if (sourceRanOut(cinfo)) readerSetTruncated(ctx, formatText && *formatText ? formatText : "JPEG");
        else readerFail(ctx, kImageCorrupt, kFailBadData, kCorruptMessage);
        return kImageCorrupt;
    }
    jpeg_create_decompress(cinfo);
    job->created = true;
    cinfo->mem->max_memory_to_use = jpegMemoryLimit();
    jpegSetStreamSource(cinfo, stream);
    const LoadParams& p = ctx->params;
    const bool comments = (p.flags & kLoadComments) != 0;
    if (comments) jpeg_save_markers(cinfo, JPEG_COM, kMarkerLimit);
    if (metadata)
        for (int i = 0; i < 16; ++i) jpeg_save_markers(cinfo, JPEG_APP0 + i, kMarkerLimit);
    jpeg_read_header(cinfo, TRUE);
    job->firstScanComponents = cinfo->comps_in_scan;
    cinfo->dither_mode = JDITHER_NONE;
    if (comments && cinfo->marker_list && cinfo->marker_list->marker == JPEG_COM)
        readerAppendComment(ctx, reinterpret_cast<const char*>(cinfo->marker_list->data),
                            int32_t(cinfo->marker_list->data_length));
    if (metadata) addMarkerMetadata(ctx, cinfo, false);
    if (p.flags & kLoadQuickThumbnail) {
        cinfo->dct_method = JDCT_IFAST;
        cinfo->do_fancy_upsampling = FALSE;
        if (p.targetWidth > 0 && p.targetHeight > 0) {
            jpeg_calc_output_dimensions(cinfo);
            const double rw = double(cinfo->output_width) / p.targetWidth;
            const double rh = double(cinfo->output_height) / p.targetHeight;
            const double ratio = rw < rh ? rw : rh;
            cinfo->scale_num = 1;
            cinfo->scale_denom = ratio < 1 ? 1 : ratio > 16 ? 16 : unsigned(ratio);
            if (p.flags & kLoadVerbose)
                std::printf("  JPEG load : %lf  %d %d\n", ratio, p.targetWidth, p.targetHeight);
        }
    }
    jpeg_calc_output_dimensions(cinfo);
    JpegLayout layout;
    if (!layoutFor(cinfo->out_color_space, &layout) || cinfo->out_color_components != layout.components)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    fillHeader(ctx, &h, cinfo, layout, fullWidth, fullHeight);
    const int32_t width = h.width, height = h.height;
    h.orientation = rowOrderFlags;
    if (layout.components == 4 && fourChannels) {
        h.layoutFlags = kRowBgra;
        h.colorModel = kColorRgb;
    }
    h.fullBits = layout.components == 4 ? 8 : fullBits;
    readerFormatText(&h, "%s", formatText ? formatText : "");
    h.xDpi = h.yDpi = 0;
    applyDensity(&h, cinfo->X_density, cinfo->Y_density, cinfo->density_unit);
    ctx->transformFlags = preview ? 1 : 0;

    ImageResult r = ctx->beginImage(ctx, &h);
    if (r) return r;
    job->stage = kStageRows;
    jpeg_start_decompress(cinfo);
    if (p.flags & kLoadVerbose) std::printf("  JPEG load : %d %d \n", width, height);
    JSAMPROW row = h.rowBuffer;
    while (cinfo->output_scanline < cinfo->output_height) {
        jpeg_read_scanlines(cinfo, &row, 1);
        r = ctx->putLines(ctx, -1, -1, 1);
        if (r) break;
    }
    job->stage = kStageFinish;
    ctx->endImage(ctx, 0, 0, nullptr);
    if (r) return r;
    // A stream cut inside the picture (a cut container, a short copy) is
    // incomplete, as a JPEG file of its own is.
    return endOfStream(ctx, cinfo, &job->err, job->firstScanComponents, &job->stage,
                       formatText && *formatText ? formatText : "JPEG");
}

struct ProbeJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    bool created;
};

bool runProbe(ProbeJob* job, FileStream* stream, int32_t* width, int32_t* height) {
    jpeg_decompress_struct* cinfo = &job->cinfo;
    setupDecompressor(cinfo, &job->err, kJpegMapEmbedded);
    if (setjmp(job->err.jump)) return false;
    jpeg_create_decompress(cinfo);
    job->created = true;
    jpegSetStreamSource(cinfo, stream);
    jpeg_read_header(cinfo, TRUE);
    *width = int32_t(cinfo->image_width);
    *height = int32_t(cinfo->image_height);
    return cinfo->out_color_space == JCS_RGB;
}

// IJG's standard tables (natural order), which the quality estimate measures against.
const unsigned kStdLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned kStdChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

unsigned scaledEntry(unsigned base, int quality) {
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    long v = (long(base) * scale + 50) / 100;
    return unsigned(v < 1 ? 1 : v > 255 ? 255 : v);
}

// Threshold lists: the tables a baseline encoder writes at quality i + 1.
struct QualityThresholds {
    unsigned hash2[100], sums2[100], hash1[100], sums1[100];
    QualityThresholds() {
        for (int i = 0; i < 100; ++i) {
            const int q = i + 1;
            unsigned lum = 0, chr = 0;
            for (int k = 0; k < 64; ++k) {
                lum += scaledEntry(kStdLuminance[k], q);
                chr += scaledEntry(kStdChrominance[k], q);
            }
            hash1[i] = scaledEntry(kStdLuminance[2], q) + scaledEntry(kStdLuminance[53], q);
            hash2[i] = hash1[i] + scaledEntry(kStdChrominance[0], q) + scaledEntry(kStdChrominance[63], q);
            sums1[i] = lum;
            sums2[i] = lum + chr;
        }
    }
};

}  // namespace

void jpegSetStreamSource(jpeg_decompress_struct* cinfo, FileStream* stream) {
    if (!cinfo->src) {
        StreamSourceManager* s = static_cast<StreamSourceManager*>(
            cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamSourceManager)));
        s->buffer = static_cast<JOCTET*>(
            cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kSourceBufferBytes));
        cinfo->src = &s->pub;
    }
    StreamSourceManager* s = reinterpret_cast<StreamSourceManager*>(cinfo->src);
    s->pub.init_source = sourceInit;
    s->pub.fill_input_buffer = sourceFill;
    s->pub.skip_input_data = sourceSkip;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = sourceTerm;
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = nullptr;
    s->stream = stream;
    s->ranOut = FALSE;
}

ImageResult jpegRead(FileStream* stream, ReadContext* ctx) {
    ReadJob job;
    std::memset(&job, 0, sizeof job);
    job.stream = stream;
    job.ctx = ctx;
    const ImageResult r = runRead(&job);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    std::free(job.exifBlock);
    std::free(job.wholeImage);
    return r;
}

ImageResult jpegReadImageEx(FileStream* stream, ReadContext* ctx, const char* formatText, int16_t rowOrderFlags,
                            int32_t fullWidth, int32_t fullHeight, int32_t fullBits, int preview, int fourChannels,
                            int metadata) {
    EmbeddedJob job;
    std::memset(&job, 0, sizeof job);
    const ImageResult r = runEmbedded(&job, stream, ctx, formatText, rowOrderFlags, fullWidth, fullHeight, fullBits,
                                      preview, fourChannels, metadata);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    return r;
}

ImageResult jpegReadImage(FileStream* stream, ReadContext* ctx, const char* formatText, int16_t rowOrderFlags) {
    return jpegReadImageEx(stream, ctx, formatText, rowOrderFlags, -1, -1, 8, 0, 0, 0);
}

ImageResult jpegMacRead(FileStream* stream, ReadContext* ctx) {
    if (streamReadU32Be(stream) != 0x00051607u) return kImageNotRecognised;
    uint8_t block[768];
    if (streamSeek(stream, 62, SEEK_SET) != 0 || streamRead(block, 1, 8, stream) != 8 ||
        std::memcmp(block, "JPEG8BIM", 8) != 0)
        return kImageNotRecognised;
    if (streamRead(block, 1, sizeof block, stream) != sizeof block) return kImageNotRecognised;
    for (int i = 0; i <= 766; ++i)
        if (block[i] == 0xFF && block[i + 1] == 0xD8) {
            if (streamSeek(stream, 70 + i, SEEK_SET) != 0) return kImageNotRecognised;
            return jpegReadImage(stream, ctx, "JPEG 8BIM header (Mac)", 0);
        }
    return kImageNotRecognised;
}

namespace {

// Whether a marker that may follow the start of image begins at b: fill
// bytes, then an APPn, a table, a comment, a restart interval or a frame.
bool markerAfterStart(const uint8_t* b, const uint8_t* end) {
    if (b >= end || *b != 0xFF) return false;
    while (b < end && *b == 0xFF) ++b;
    if (b >= end) return false;
    const uint8_t m = *b;
    return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xDD || m == 0xFE ||
           (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC);
}

// Where the marker segments of the stream whose start mark is at soi end:
// each segment's length is followed while the segment lies inside the file,
// up to the first scan. A picture inside a segment (a thumbnail in an APP
// block) belongs to that stream, never stands for the file's own.
int64_t segmentsEnd(FileStream* stream, int64_t soi) {
    int64_t at = soi + 2;
    while (streamSeek(stream, int32_t(at), SEEK_SET) == 0) {
        int c = streamGetc(stream);
        if (c != 0xFF) break;
        int64_t mark = at + 1;
        while ((c = streamGetc(stream)) == 0xFF) ++mark;
        // Marks without a length: restart and temporary marks.
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            at = mark + 1;
            continue;
        }
        const int hi = streamGetc(stream), lo = streamGetc(stream);
        if (c < 0 || c == 0xD8 || c == 0xD9 || hi < 0 || lo < 0) break;
        const int64_t end = mark + 1 + (hi << 8 | lo);
        if ((hi << 8 | lo) < 2 || end > stream->size) break;
        at = end;
        if (c == 0xDA) break;
    }
    return at;
}

}  // namespace

ImageResult jpegFindAndRead(FileStream* stream, ReadContext* ctx) {
    uint8_t block[512];
    const int32_t start = streamTell(stream);
    if (start < 0 || streamRead(block, 1, sizeof block, stream) != sizeof block) return kImageNotRecognised;
    const uint8_t* end = block + sizeof block;
    // A JFIF identifier counts only after its start mark, which the scan
    // meets first: the start marks alone are looked for.
    for (int at = 0; at <= 507; ++at) {
        // Two bytes alone occur in any file: a picture starts only where its
        // start mark is followed by a marker.
        if (block[at] != 0xFF || block[at + 1] != 0xD8 || !markerAfterStart(block + at + 2, end)) continue;
        if (streamSeek(stream, start + at, SEEK_SET) != 0) return kImageNotRecognised;
        const ImageResult r = jpegReadImage(stream, ctx, "JPEG based file", 0);
        // Only a picture whose header decodes is this reader's: otherwise
        // the file is left to the readers after it, without a word.
        if (r == kImageOk || r == kImageStopInfo || ctx->begun) return r;
        readerFail(ctx, kImageNotRecognised, kFailNone, "");
        const int64_t past = segmentsEnd(stream, start + at) - start;
        if (past > at + 1) at = int(past < 508 ? past : 508) - 1;
    }
    return kImageNotRecognised;
}

bool jpegProbeSize(FileStream* stream, int32_t* width, int32_t* height) {
    ProbeJob job;
    std::memset(&job, 0, sizeof job);
    int32_t w = 0, h = 0;
    const bool rgb = runProbe(&job, stream, &w, &h);
    const bool failed = job.err.code != 0;
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    if (width) *width = failed ? 0 : w;
    if (height) *height = failed ? 0 : h;
    return !failed && rgb;
}

int jpegEstimateQuality(const jpeg_decompress_struct* cinfo) {
    static const QualityThresholds kThresholds;
    const JQUANT_TBL* t0 = cinfo->quant_tbl_ptrs[0];
    const JQUANT_TBL* t1 = cinfo->quant_tbl_ptrs[1];
    if (!t0) return -1;
    long sum = 0;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        if (cinfo->quant_tbl_ptrs[i])
            for (int k = 0; k < DCTSIZE2; ++k) sum += cinfo->quant_tbl_ptrs[i]->quantval[k];
    const unsigned* hash;
    const unsigned* sums;
    long q = long(t0->quantval[2]) + t0->quantval[53];
    if (t1) {
        q += long(t1->quantval[0]) + t1->quantval[DCTSIZE2 - 1];
        hash = kThresholds.hash2;
        sums = kThresholds.sums2;
    } else {
        hash = kThresholds.hash1;
        sums = kThresholds.sums1;
    }
    for (int i = 0; i < 100; ++i)
        if (q >= long(hash[i]) || sum >= long(sums[i])) return i + 1;
    return -1;
}

bool jpegExifFindThumbnail(const uint8_t* block, int32_t size, int32_t* offsetOut, int32_t* lengthOut) {
    if (!block || size < 14) return false;
    IfdBlock tiff;
    uint32_t first;
    if (!ifdOpen(block + 6, uint64_t(size) - 6, &tiff, &first)) return false;
    const int64_t n = int64_t(tiff.length);
    if (int64_t(first) + 6 >= int64_t(size) - 2) return false;
    int64_t thumbOffset = 0, thumbLength = 0;
    // Depth-first walk: IFD0 at depth 0, the Exif IFD and IFD1 deeper. The
    // Exif IFD must lie after its parent and IFD1 after IFD0, so each step
    // moves forward and the walk ends.
    struct Pending {
        int64_t at;
        int depth;
    };
    Pending stack[4];
    int top = 0;
    stack[top++] = {first, 0};
    while (top > 0) {
        const Pending cur = stack[--top];
        const int64_t at = cur.at;
        if (!tiff.inside(uint64_t(at), 2)) return false;
        const uint32_t entries = ifdEntryCount(tiff, uint64_t(at));
        int64_t exifIfd = 0;
        bool stop = false;
        for (uint32_t i = 0; i < entries && !stop; ++i) {
            IfdEntry e;
            if (!ifdEntryAt(tiff, uint64_t(at), i, &e)) return false;
            if (e.type >= 13 || int32_t(e.count) < 0) continue;
            if (e.valueBytes >= 5 && !e.valueInside) {
                stop = true;
                continue;
            }
            if (e.tag == kTagExifIfd) {
                if (int64_t(e.scalar) > at && int64_t(e.scalar) < n) exifIfd = e.scalar;
            } else if (cur.depth >= 1 && e.count == 1 && e.type == 4) {
                if (e.tag == kTagThumbOffset) thumbOffset = e.scalar;
                else if (e.tag == kTagThumbLength) thumbLength = e.scalar;
            }
        }
        if (thumbOffset && thumbLength) {
            if (thumbOffset + thumbLength > n) return false;
            *offsetOut = int32_t(thumbOffset + 6);
            *lengthOut = int32_t(thumbLength);
            return true;
        }
        // IFD1 is walked after the Exif IFD: push it first.
        uint32_t next;
        if (cur.depth == 0 && ifdNextLink(tiff, uint64_t(at), &next))
            if (int64_t(next) > at && int64_t(next) < n && top < 4) stack[top++] = {next, 1};
        if (exifIfd && top < 4) stack[top++] = {exifIfd, cur.depth + 1};
    }
    return false;
}

ImageResult jpegReadExifThumbnail(const uint8_t* data, int32_t length, int32_t fullWidth, int32_t fullHeight,
                                  int colourSpace, int32_t xDensity, int32_t yDensity, int densityUnit,
                                  ReadContext* ctx) {
    bool delivered;
    return readExifThumbnail(data, length, fullWidth, fullHeight, colourSpace, xDensity, yDensity, densityUnit, ctx,
                             &delivered);
}

void jpegAddDitherNoise(uint8_t* buffer, int32_t width, int32_t height, int components, double amplitude) {
    int delta[16][16];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const double v = (kNoise[r][c] / 255.0 - 0.5) * 2.0 * amplitude;
            delta[r][c] = v >= 0 ? int(v + 0.5) : int(v - 0.5);
        }
    const size_t rowBytes = size_t(width) * size_t(components);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer + rowBytes * size_t(y);
        const int* d = delta[y & 15];
        for (int32_t x = 0; x < width; ++x) {
            const int add = d[x & 15];
            uint8_t* px = row + size_t(x) * size_t(components);
            for (int k = 0; k < components; ++k) {
                const int v = px[k] + add;
                px[k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

// ---- format table rows
extern const FormatDescriptor fmtJpeg = {kFormatProbe, "jpeg", "JPEG / JFIF", "jpg,jpeg,jif,jfif,J,jpe",
    jpegRead, jpegWrite, jpegWriteCaps, nullptr, {}, nullptr,
    kFormatWritesIcc | kFormatQualityEstimate | kFormatWritesRowsInOrder | kFormatMostUsed | kFormatMetadataBeforeRows,
    0xEDEDCA};
extern const FormatDescriptor fmtMjpg = {kFormatProbe, "mjpg", "JPEG 8BIM header (Mac)", "jpg,jpeg,jif,jfif,J,jpe",
    jpegMacRead};
extern const FormatDescriptor fmtInsp = {0, "insp", "Insta 360", "insp", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
extern const FormatDescriptor fmtQvf = {kFormatProbe, "qvf", "Tarvel Frame", "qvf", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
extern const FormatDescriptor fmtFsy = {0, "fsy", "PhotoFantasy Image", "fsy", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
extern const FormatDescriptor fmtJps = {0, "jps", "Stereo Image", "jps", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
extern const FormatDescriptor fmtFrm = {0, "frm", "PhotoFrame", "frm", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
extern const FormatDescriptor fmtNcy = {0, "ncy", "FlashCam frame", "ncy", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
extern const FormatDescriptor fmtMph = {0, "mph", "MonkeyPhoto", "mph", jpegRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatQualityEstimate};
