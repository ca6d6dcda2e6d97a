/*
 * Reads camera raw pictures through LibRaw and passes 8-bit rows to the read pipeline.
 * cameraRawRead picks one of two paths from the load parameters: rawReadLibRaw lets LibRaw develop
 * the picture to the end, while rawReadBuiltin takes LibRaw's linear 16-bit image and does
 * brightness, gamma and turning itself in rawWriteRows. Both set their options and handlers before
 * open_file, because camera tags reach exifCallback while the file is being opened. For quick
 * thumbnails both can deliver the camera's embedded preview and fall back to the sensor data when
 * that fails. Pixels travel in a fixed order: begin the image, fill the header's row buffer and
 * put it once a row, then end the image.
 */
#include "lib/external/camraw.h"

#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <libraw/libraw.h>

#include "lib/core/ifd.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"

namespace {

// LibRaw's decoder with access to the identification results it keeps for
// itself: the preview offset and the Fuji rotated-sensor width.
class RawDecoder : public LibRaw {
public:
    RawDecoder() : LibRaw(0) {}
    int64_t thumbnailOffset() const { return libraw_internal_data.internal_data.toffset; }
    // Nonzero for Fuji sensors whose photosites are laid out at 45 degrees; reportedSize and the
    // choice of interpolation depend on it.
    int fujiWidth() const { return libraw_internal_data.internal_output_params.fuji_width; }
};

// A nonzero return makes LibRaw abandon the running step with LIBRAW_CANCELLED_BY_CALLBACK, the
// code isCancelled looks for. The data pointer must be the ReadContext given to
// set_progress_handler.
int progressCallback(void* data, enum LibRaw_progress, int, int) {
    return readerPollCancel(static_cast<ReadContext*>(data)) ? 1 : 0;
}

bool isCancelled(int code) { return code == LIBRAW_CANCELLED_BY_CALLBACK; }

// Cuts the text to size - 1 characters and always terminates it, so size must be at least 1. The
// cast to uint8_t keeps toupper from getting a negative argument for bytes above 127.
void upperText(char* out, size_t size, const char* text) {
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i) out[i] = char(std::toupper(uint8_t(text[i])));
    out[i] = 0;
}

// The reported full size: classic rule, Fuji rotated sensors unrolled.
void reportedSize(RawDecoder& raw, int32_t* width, int32_t* height) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    int32_t w = s.width, h = s.height;
    const int fuji = raw.fujiWidth();
    // The rotated sensor is measured along its diagonals, so each side is divided by the square
    // root of one half. With a Fuji width of 2001 and a height of 5000, fw is 2000 and the result
    // is 2828 by 4242.
    if (fuji) {
        const int fw = fuji - 1;
        w = int32_t(fw / std::sqrt(0.5));
        h = int32_t((s.height - fw) / std::sqrt(0.5));
    }
    // Bit 4 of flip means rows and columns change places, as in the quarter turns 5 and 6.
    if (s.flip & 4) std::swap(w, h);
    *width = w;
    *height = h;
}

// Rows of `components` bytes a pixel, top-down, through the pipeline.
ImageResult deliverRows(ReadContext* ctx, ImageHeaderRecord* h, const uint8_t* pixels, int32_t rowBytes) {
    // Nothing is ended when the begin fails, but once it succeeds readerEndImage runs even if a
    // row fails. rowBytes is both the spacing in pixels and the amount copied, so it must fit the
    // row buffer; callers pass h->bytesPerPlane.
    ImageResult r = readerBeginImage(ctx, h);
    if (r) return r;
    for (int32_t y = 0; y < h->height && !r; ++y) {
        std::memcpy(h->rowBuffer, pixels + int64_t(y) * rowBytes, size_t(rowBytes));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// True when the caller wants the header without pixels; both paths then begin and end an image
// without unpacking the sensor data.
bool sizeOnly(const ReadContext* ctx) { return ctx->infoOnly || (ctx->params.flags & kLoadScanChunks); }

// ---- in-memory JPEG

struct JpegFailure {
    // Must stay the first member: libjpeg knows just this part, and jpegFail casts its address
    // back to the whole JpegFailure.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg's own error_exit ends the process. Jumping back to the setjmp in rawDecodeJpegInMemory
// turns a fatal error into a null result.
void jpegFail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }
// Drops warnings and trace messages, so decoding of slightly damaged data carries on silently.
void jpegQuiet(j_common_ptr, int) {}

}  // namespace

// Turns a flip code into the pipeline's transform bits. Codes without a case, 0 and 4 among them,
// ask for no transform.
uint32_t rawFlipTransform(int flip) {
    switch (flip) {
        case 1: return 0x800;
        case 2: return 0x400;
        case 3: return 0x20000;
        case 5: return 0x2;
        case 6: return 0x4;
        case 7: return 0x100;
        case 8: return 0x200;
        default: return 0;
    }
}

// Returns a malloc'd, tightly packed top-down image of 1 or 3 bytes a pixel, which the caller must
// free. On failure the result is null and the three output values are left untouched.
uint8_t* rawDecodeJpegInMemory(const uint8_t* bytes, size_t length, int* width, int* height, int* components) {
    if (!bytes || length == 0) return nullptr;
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpegFail;
    failure.mgr.emit_message = jpegQuiet;
    // Volatile because it is assigned after setjmp: an ordinary local could hold an indeterminate
    // value once longjmp returns, and the free below would act on it.
    uint8_t* volatile pixels = nullptr;
    // Every fatal libjpeg error from here on lands in this branch. Before the allocation pixels is
    // still null, which free accepts.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(pixels);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    // The memory source inserts an end marker when the data run out.
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    // Fast inverse transform and plain chroma upsampling trade some accuracy for speed.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    // Four-channel and unknown colour spaces are refused here, before decompression starts, since
    // the output below is either grey or RGB.
    if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
        cinfo.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int c = cinfo.output_components;
    const int64_t rowBytes = int64_t(cinfo.output_width) * c;
    // Computed in 64 bits so that large dimensions cannot wrap before the comparison; more than 2
    // GiB of pixels is refused.
    if ((c != 1 && c != 3) || int64_t(cinfo.output_height) * rowBytes > (int64_t(1) << 31)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    pixels = static_cast<uint8_t*>(std::malloc(size_t(rowBytes * cinfo.output_height)));
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline after each read, so the row address follows from it and
        // no separate counter is needed.
        JSAMPROW row = pixels + int64_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Destroying the decoder releases its working memory but leaves the plain size fields in
    // cinfo, which are still read below.
    jpeg_destroy_decompress(&cinfo);
    *width = int(cinfo.output_width);
    *height = int(cinfo.output_height);
    *components = c;
    return pixels;
}

// Scans the whole file for the bytes FF D8 FF DB, a JPEG start followed directly by a quantisation
// table, and returns the chosen offset, or 0 for none. The stream is left at the chosen JPEG,
// where a reader can start at once, or back at its old position when there is none.
int64_t rawFindEmbeddedJpeg(FileStream* stream, bool dng, bool anyCandidate) {
    const int64_t restore = streamTell(stream);
    streamSeek(stream, 0, SEEK_SET);
    std::vector<int64_t> candidates;
    // Holds the previous three bytes across chunk borders, so a marker split between two 64 KiB
    // reads is still found.
    uint8_t window[3] = {0, 0, 0};
    std::vector<uint8_t> chunk(1 << 16);
    int64_t position = 0;
    for (;;) {
        const size_t n = streamRead(chunk.data(), 1, chunk.size(), stream);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i, ++position) {
            const uint8_t b = chunk[i];
            // position is that of the fourth byte: a match completed at 1003 starts at 1000.
            if (window[0] == 0xFF && window[1] == 0xD8 && window[2] == 0xFF && b == 0xDB) candidates.push_back(position - 3);
            window[0] = window[1];
            window[1] = window[2];
            window[2] = b;
        }
    }
    int64_t taken = 0;
    int32_t bestW = 0, bestH = 0;
    int seen = 0;
    for (int64_t at : candidates) {
        ++seen;
        // These two modes choose by order without probing sizes. A DNG takes its second candidate,
        // or the first if there is just one; otherwise anyCandidate ends up with the last one in
        // the file.
        if (dng || anyCandidate) {
            taken = at;
            if (dng && seen == 2) break;
            continue;
        }
        int32_t w = 0, h = 0;
        streamSeek(stream, int32_t(at), SEEK_SET);
        // A later candidate must be larger in both directions to win, so of two equal sizes the
        // earlier stays. After 160 by 120, a 1600 by 1200 preview replaces it.
        if (jpegProbeSize(stream, &w, &h) && w > bestW && h > bestH) {
            bestW = w;
            bestH = h;
            taken = at;
        }
    }
    streamSeek(stream, int32_t(taken ? taken : restore), SEEK_SET);
    return taken;
}

// ---- camera tags from LibRaw's Exif parser

namespace {

constexpr int32_t kTagValueCap = 0x100000;  // larger values are dropped
// On the built-in path a tag with this many values or more is dropped.
constexpr int32_t kClassicCountCap = 32000;

struct ExifCallbackData {
    ReadContext* ctx;
    bool classic;  // the built-in path keeps only the camera tags it reports
};

// Bytes per value for TIFF types 1 to 12, such as 2 for a short (3) and 8 for a rational (5).
// Unknown types give 0, which readValue then rejects as an empty size.
int tiffTypeSize(int type) {
    static const int kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 0 && type < 13 ? kSizes[type] : 0;
}

// Reads `bytes` at the stream's position; null on a short read.
uint8_t* readValue(LibRaw_abstract_datastream* in, int64_t bytes) {
    // A size beyond the whole stream is refused before allocating, so a damaged count cannot
    // request a huge block. The upper limit keeps the casts to int valid. The caller owns the
    // returned memory.
    if (bytes <= 0 || bytes > in->size() || bytes > INT32_MAX - 64) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    if (data && in->read(data, 1, size_t(bytes)) != int(bytes)) {
        std::free(data);
        data = nullptr;
    }
    return data;
}

// A null list counts as empty. The group is part of the key, because the same tag number may occur
// in different directories.
bool tagListHas(const TagList* list, int32_t group, uint16_t tag) {
    for (int32_t i = 0; list && i < list->count; ++i)
        if (list->entries[i].ifdKind == group && list->entries[i].tag == tag) return true;
    return false;
}

// Wraps a bare IPTC record as a Photoshop image resource 0x0404 with an empty name: 22 fixed
// bytes, a big-endian length, then the record. For n = 300 the length bytes are 00 00 01 2C and
// the block is 326 bytes long.
void addIptcBlock(ReadContext* ctx, const uint8_t* record, int64_t n) {
    static const uint8_t kHead[22] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                                      '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    std::vector<uint8_t> block(kHead, kHead + sizeof kHead);
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(uint8_t(uint64_t(n) >> shift));
    block.insert(block.end(), record, record + n);
    readerAddMetadata(ctx, kMetaIptc, block.data(), int32_t(block.size()));
}

// LibRaw calls this for each tag it parses, with the stream standing at the tag's value. The tag
// is sorted into a group, filtered, and then stored as a metadata block or as an entry in the
// context's tag list. Leaving early just skips that tag.
void exifCallback(void* context, int tagArg, int type, int count, unsigned int order, void* ifp, INT64) {
    const ExifCallbackData* cb = static_cast<const ExifCallbackData*>(context);
    ReadContext* ctx = cb->ctx;
    auto* in = static_cast<LibRaw_abstract_datastream*>(ifp);
    if (!in) return;
    readerCreateTagList(ctx, order == 0x4949 ? 0 : 1);
    // The bits from 20 up tell which directory the tag came from; the lower 20 hold the tag, with
    // marks such as 0x50000 still added.
    const int ifd = int(unsigned(tagArg) >> 20);
    int tag = tagArg & 0xFFFFF;
    libraryTrace("=> %d %x: %x %d", ifd, tag, type, count);
    int32_t group;
    if (ifd == 0) {
        group = tag >= 0x50000 ? 16 : 2;
    } else if (ifd == 1 || (ifd == 3 && tag >= 256)) {
        // High tag numbers found in a main directory are grouped as for directory 0. Below them
        // just the listed descriptive tags are kept, so tags about the layout of the raw image do
        // not get into the list.
        if (tag >= 33421) {
            group = tag >= 0x50000 ? 16 : 2;
        } else if (tag == 269 || tag == 270 || tag == 271 || tag == 272 || tag == 274 || tag == 305 || tag == 306 ||
                   tag == 315) {
            group = 1;
        } else {
            return;
        }
    } else {
        return;
    }
    // Removes the mark that selected group 16: 0x50002 becomes tag 2.
    if (group == 16) tag -= 0x50000;
    // Numbers marked with 0x30000 are translated to the standard tag of the same meaning or
    // dropped. For the last three it is enough to remove the mark: 0x3010F becomes 0x10F, which is
    // 271.
    if ((tag & 0x30000) == 0x30000) {
        switch (tag) {
            case 0x30017: tag = 34855; break;
            case 0x3010F: tag = 271, group = 1; break;
            case 0x30110: tag = 272, group = 1; break;
            case 0x30131: tag = 305, group = 1; break;
            default: return;
        }
    }
    // Pointers to sub-directories point into the raw file, not into the
    // block we rebuild; other encodings of the parser do not fit a tag.
    if (tag > 0xFFFF || tag == 330 || tag == 34665 || tag == 34853 || tag == 40965) return;
    if (type >= 13 || type <= 0 || count <= 0 || tag == 37500) return;
    const int64_t bytes = int64_t(count) * tiffTypeSize(type);
    // The built-in path keeps four text tags of group 1 and the group 2 tags of directory 0. Group
    // 16 and the orientation tag are dropped here.
    if (cb->classic) {
        const bool ifd0Text = group == 1 && (tag == 271 || tag == 272 || tag == 306 || tag == 315);
        const bool exifIfd = ifd == 0 && group == 2;
        if ((!ifd0Text && !exifIfd) || count >= kClassicCountCap) return;
    } else if (tag == 700 || tag == 33723) {
        // These two packets are handed over as metadata blocks of their own instead of tag
        // entries, and the size cap below does not apply to them.
        uint8_t* data = readValue(in, bytes);
        if (!data) return;
        if (tag == 700)
            readerAddMetadata(ctx, kMetaXmp, data, int32_t(bytes));
        else
            addIptcBlock(ctx, data, bytes);
        std::free(data);
        return;
    }
    // The first occurrence of a tag in a group wins; later duplicates are ignored.
    if (bytes >= kTagValueCap || tagListHas(ctx->tagList, group, uint16_t(tag))) return;
    // The value is read before an entry is added, so a short read leaves no half-filled entry in
    // the list.
    uint8_t* data = readValue(in, bytes);
    if (!data) return;
    TagEntry* e = readerAddTag(ctx);
    if (!e) {
        std::free(data);
        return;
    }
    e->tag = uint16_t(tag);
    e->type = uint16_t(type);
    e->ifdKind = group;
    e->count = count;
    // The entry takes over the malloc'd value, which is why it is not freed on this path.
    e->data = data;
    e->dataLength = int32_t(bytes);
    // Shorts are also kept as a number, put together from the file's byte order: 06 00 under order
    // 0x4949 gives 6. With several values this is the first one.
    if (type == 3 || type == 8) e->value = order == 0x4D4D ? (data[0] << 8 | data[1]) : (data[1] << 8 | data[0]);
    if (tag == 274 && type == 3 && bytes >= 2) {
        // The pixels come out upright.
        e->value = 1;
        // The stored bytes are changed in the file's own byte order so that they agree with value:
        // 06 00 under order 0x4949 becomes 01 00.
        data[0] = order == 0x4D4D ? 0 : 1;
        data[1] = order == 0x4D4D ? 1 : 0;
    }
}

}  // namespace

// ---- LibRaw path

namespace {

// Memory image to rows: 8-bit grey or RGB only.
ImageResult memImageToRows(const libraw_processed_image_t* image, ReadContext* ctx, ImageHeaderRecord* h) {
    if (image->type != LIBRAW_IMAGE_BITMAP || (image->colors != 1 && image->colors != 3) || image->bits != 8) {
        libraryMessage("Only monochrome and 3-color images supported for PPM output");
        return kImageReadError;
    }
    readerHeaderShape(h, image->width, image->height, 1, 8 * image->colors);
    // Rows are read at bytesPerPlane spacing, so LibRaw's buffer must hold that much for the full
    // height before copying starts.
    if (int64_t(h->bytesPerPlane) * h->height > int64_t(image->data_size)) return kImageReadError;
    return deliverRows(ctx, h, image->data, h->bytesPerPlane);
}

// Records the size of the raw picture, as opposed to the delivered one, as 16-bit RGB. The row
// size is taken after the swap: 6000 by 4000 swapped gives 4000 by 6000 and 12000 samples a row.
void setFullSize(ImageHeaderRecord* h, int32_t w, int32_t hgt, bool swap) {
    if (swap) std::swap(w, hgt);
    h->fullWidth = w;
    h->fullHeight = hgt;
    h->fullBits = 16;
    h->fullComponents = 3;
    h->fullBytesPerPlane = 3 * w;
}

}  // namespace

// LibRaw opens the file by its path, so a stream without one cannot be read here. The steps must
// run in this order: options and handlers, open_file, unpack, dcraw_process, dcraw_make_mem_image.
ImageResult rawReadLibRaw(FileStream* stream, ReadContext* ctx) {
    if (!stream || !stream->path) return kImageNotRecognised;
    const LoadParams& p = ctx->params;
    std::unique_ptr<RawDecoder> raw(new (std::nothrow) RawDecoder());
    if (!raw) return kImageNoMemory;
    // Cancel is polled on every load, not only when metadata is collected.
    raw->set_progress_handler(progressCallback, ctx);
    libraw_output_params_t& o = raw->imgdata.params;
    const bool reduced = (p.flags & kLoadQuickThumbnail) != 0;
    if ((p.flags & kLoadRawReduced) || reduced) o.user_qual = 0;
    // Half size makes one pixel of each 2x2 block of the sensor mosaic, which is much faster than
    // interpolating. A request for the embedded preview turns it off again on the next line, even
    // for a quick thumbnail.
    o.half_size = (reduced || !p.rawFullSize) ? 1 : 0;
    if (p.embeddedPreview) o.half_size = 0;
    o.use_auto_wb = p.rawAutoBalance;
    o.use_camera_wb = p.rawCameraBalance;
    o.no_auto_bright = !p.rawAutoBrightness;
    o.use_camera_matrix = p.rawColorMatrix;
    // Selects sRGB primaries and the sRGB tone curve, with power 1/2.4 and a linear toe of slope
    // 12.92.
    if (p.rawSrgb) {
        o.output_color = 1;
        o.gamm[0] = 1 / 2.4;
        o.gamm[1] = 12.92;
    }
    // LibRaw keeps just the pointer, so this must live until open_file has run.
    ExifCallbackData exifData = {ctx, false};
    if (p.flags & kLoadMetadata) raw->set_exifparser_handler(exifCallback, &exifData);
    int code = raw->open_file(stream->path);
    // Failures other than a cancel are reported as an unknown format, which lets cameraRawRead
    // check for a cut TIFF structure.
    if (code) return isCancelled(code) ? kImageCancelled : kImageNotRecognised;
    const libraw_iparams_t& id = raw->imgdata.idata;
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    // The parser callback has usually handed over the same packet already.
    if ((p.flags & kLoadMetadata) && id.xmpdata && id.xmplen > 0 && !metadataFind(ctx->metadata, kMetaXmp))
        readerAddMetadata(ctx, kMetaXmp, id.xmpdata, int32_t(id.xmplen));

    // Begun here: the size and depth are those of what is delivered below.
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    upperText(h.formatText, sizeof h.formatText, id.make);
    const bool turned = s.flip == 5 || s.flip == 6;
    if (sizeOnly(ctx)) {
        readerHeaderShape(&h, s.iwidth, s.iheight, 1, 24);
        // The picture has not been turned at this point, so the turn goes out as a flag and just
        // the full size is swapped. With flip 6 and 6000 by 4000 the header keeps 6000 by 4000,
        // the full size is 4000 by 6000 and bit 0x4 is set. The mask lets flips 3, 5, 6 and 8
        // through.
        ctx->transformFlags |= rawFlipTransform(s.flip) & (0x2 | 0x4 | 0x20000 | 0x200);
        setFullSize(&h, s.iwidth, s.iheight, turned);
        const ImageResult r = readerBeginImage(ctx, &h);
        if (r == 0) readerEndImage(ctx, 0, 0, nullptr);
        raw->recycle();
        return r;
    }
    // A preview that is missing, not a JPEG or not decodable is no error: control falls through to
    // developing the sensor data.
    if (reduced && p.embeddedPreview && raw->unpack_thumb() == 0 &&
        raw->imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG) {
        int w = 0, hh = 0, c = 0;
        uint8_t* pixels = rawDecodeJpegInMemory(reinterpret_cast<const uint8_t*>(raw->imgdata.thumbnail.thumb),
                                                raw->imgdata.thumbnail.tlength, &w, &hh, &c);
        if (pixels) {
            readerHeaderShape(&h, w, hh, 1, 8 * c);
            ctx->transformFlags |= rawFlipTransform(s.flip) | 0x1;
            // True when preview and sensor image are both landscape or both portrait; a square one
            // gives false. A 1620 by 1080 preview of a 6000 by 4000 picture with flip 6 thus
            // reports a full size of 4000 by 6000.
            const bool sameAspect = (w > hh && s.iwidth > s.iheight) || (w < hh && s.iwidth < s.iheight);
            setFullSize(&h, s.iwidth, s.iheight, turned && sameAspect);
            const ImageResult r = deliverRows(ctx, &h, pixels, h.bytesPerPlane);
            std::free(pixels);
            raw->recycle();
            return r;
        }
    }
    if (reduced) setFullSize(&h, s.iwidth, s.iheight, turned);
    code = raw->unpack();
    if (!code) code = raw->dcraw_process();
    if (code) {
        raw->recycle();
        if (isCancelled(code)) return kImageCancelled;
        // The file was taken for a raw file and its sensor data end early:
        // no other reader may show its preview in the picture's place.
        if (code == LIBRAW_IO_ERROR) return readerFail(ctx, kImageCorrupt, kFailTruncated, "RAW : truncated");
        return kImageReadError;
    }
    readerFormatText(&h, "%s", id.model);
    int error = 0;
    // This is a separate allocation that recycle does not release; it has to go back through
    // dcraw_clear_mem once the rows have been copied.
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&error);
    if (!image) {
        raw->recycle();
        return kImageReadError;
    }
    const ImageResult r = memImageToRows(image, ctx, &h);
    LibRaw::dcraw_clear_mem(image);
    raw->recycle();
    return r;
}

// ---- built-in path

namespace {

// The classic forward gamma curve (power, linear toe), mode 2, over imax.
void forwardGammaCurve(double pwr, double ts, int imax, std::vector<uint16_t>* curve) {
    // g holds the power, the toe slope, the output and input values where toe and power curve
    // meet, and the offset of the power part. bnd brackets the meeting point during the search.
    double g[6] = {pwr, ts, 0, 0, 0, 0}, bnd[2] = {0, 0};
    bnd[g[1] >= 1] = 1;
    // A linear toe exists when slope and power lie on opposite sides of 1, as 4.5 and 0.45 do.
    // Otherwise the last three values stay 0 and the curve is a pure power.
    if (g[1] && (g[1] - 1) * (g[0] - 1) <= 0) {
        for (int i = 0; i < 48; ++i) {
            g[2] = (bnd[0] + bnd[1]) / 2;
            // The comparison yields 0 or 1 and so picks the bound to replace. After 48 halvings,
            // 0.45 and 4.5 give a meeting point of about 0.081 in output and 0.018 in input, with
            // an offset of about 0.099.
            bnd[(std::pow(g[2] / g[1], -g[0]) - 1) / g[0] - 1 / g[2] > -1] = g[2];
        }
        g[3] = g[2] / g[1];
        g[4] = g[2] * (1 / g[0] - 1);
    }
    // Entries from imax upward keep this full white. An imax of 0 or less leaves the whole table
    // white and avoids the division below.
    curve->assign(0x10000, 0xffff);
    if (imax <= 0) return;
    for (int i = 0; i < 0x10000; ++i) {
        const double r = double(i) / imax;
        if (r < 1) {
            // With imax 65536, input 32768 gives r = 0.5 and v of about 0.705, so the entry is
            // about 46230.
            const double v = r < g[3] ? r * g[1] : std::pow(r, g[0]) * (1 + g[4]) - g[4];
            const double scaled = 0x10000 * v;
            (*curve)[i] = uint16_t(scaled < 0 ? 0 : scaled > 65535 ? 65535 : scaled);
        }
    }
}

// Input of rawWriteRows. image is borrowed from the decoder, four samples a pixel, and stays valid
// until the decoder is recycled. width and height describe it before turning.
struct OutputStage {
    const uint16_t (*image)[4];
    int width, height;  // source dimensions
    int colors;
    int flip;
    bool fuji;
    int highlight;
    bool autoBright;
    float bright;
};

// Develops the linear image into 8-bit rows, upright.
ImageResult rawWriteRows(const OutputStage& st, ReadContext* ctx, ImageHeaderRecord* h) {
    const int colors = st.colors < 3 ? st.colors : 3;
    // One histogram per colour with 8192 bins; dropping three bits maps 65535 to bin 8191.
    std::vector<uint32_t> histogram(size_t(4) * 0x2000, 0);
    const int64_t pixels = int64_t(st.width) * st.height;
    for (int64_t i = 0; i < pixels; ++i)
        for (int c = 0; c < colors; ++c) ++histogram[size_t(c) * 0x2000 + (st.image[i][c] >> 3)];
    // The number of brightest pixels allowed to clip: 1 percent, or 240000 for 6000 by 4000, and
    // half of that for Fuji rotated sensors.
    int64_t perc = int64_t(st.width * double(st.height) * 0.01);
    if (st.fuji) perc /= 2;
    int white = 0x2000;
    // Automatic white is used for highlight modes 0 and 2; otherwise white stays at the top of the
    // range.
    if ((st.highlight & ~2) == 0 && st.autoBright) {
        white = 0;
        for (int c = 0; c < colors; ++c) {
            int val = 0x2000;
            int64_t total = 0;
            // Walks down from the brightest bin until more than perc samples have been passed,
            // stopping at bin 32 at the latest. The brightest colour decides, so no channel clips
            // more than the allowed share.
            while (--val > 32)
                if ((total += histogram[size_t(c) * 0x2000 + size_t(val)]) > perc) break;
            if (white < val) white = val;
        }
    }
    std::vector<uint16_t> curve;
    // The factor 8 undoes the histogram's shift. White at bin 5000 with a brightness of 0.8 puts
    // full white at about 50000; a larger brightness lowers that point and lightens the picture.
    forwardGammaCurve(0.45, 4.5, int(white * 8 / st.bright), &curve);

    const int outW = (st.flip & 4) ? st.height : st.width;
    const int outH = (st.flip & 4) ? st.width : st.height;
    ImageResult r = readerBeginImage(ctx, h);
    if (r) return r;
    for (int row = 0; row < outH && !r; ++row) {
        uint8_t* out = h->rowBuffer;
        for (int col = 0; col < outW; ++col) {
            // Works back from the output position to the source pixel: swap first, then mirror
            // within the source dimensions. With flip 6, output pixel (0, 0) comes from the last
            // source row, column 0, which is a clockwise quarter turn.
            int sr = row, sc = col;
            if (st.flip & 4) std::swap(sr, sc);
            if (st.flip & 2) sr = st.height - 1 - sr;
            if (st.flip & 1) sc = st.width - 1 - sc;
            const uint16_t* px = st.image[int64_t(sr) * st.width + sc];
            for (int c = 0; c < colors; ++c) *out++ = sample16To8(curve[px[c]]);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// Begins and ends a 2 by 2 image without any rows before reporting the cancel, so the pipeline
// still sees an image on this path.
ImageResult announceCancelled(ReadContext* ctx) {
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, 2, 2, 1);
    h.bytesPerPlane = 10;
    if (readerBeginImage(ctx, &h) == 0) readerEndImage(ctx, 0, 0, nullptr);
    return kImageCancelled;
}

// The camera's preview through the JPEG reader or as raw RGB rows; 1 when
// none was delivered.
ImageResult rawReadEmbeddedPreview(RawDecoder& raw, FileStream* stream, ReadContext* ctx) {
    const int64_t offset = raw.thumbnailOffset();
    libraryTrace("  RAW : %lld %d ", static_cast<long long>(offset), 0);
    int32_t fullW = 0, fullH = 0;
    reportedSize(raw, &fullW, &fullH);
    const char* model = raw.imgdata.idata.model;
    // First choice is the offset LibRaw found, provided it lies inside the file. Success, an
    // information stop or a cancel ends the search; any other result moves on to the next source.
    if (offset > 0 && offset < stream->size) {
        streamSeek(stream, int32_t(offset), SEEK_SET);
        const ImageResult r = jpegReadImageEx(stream, ctx, model, 0, fullW, fullH, 16, 1, 0, 0);
        if (r == 0 || r == kImageStopInfo || r == kImageCancelled) return r;
    }
    if (raw.unpack_thumb() == 0 && raw.imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP) {
        const libraw_thumbnail_t& t = raw.imgdata.thumbnail;
        libraryTrace("  RAW : 1 ");
        // The bitmap is copied as three bytes a pixel, so 160 by 120 needs 57600 bytes; a shorter
        // one is refused.
        if (int64_t(t.twidth) * t.theight * 3 > int64_t(t.tlength)) return kImageReadError;
        ImageHeaderRecord h;
        readerHeaderRgb(&h, nullptr, t.twidth, t.theight);
        return deliverRows(ctx, &h, reinterpret_cast<const uint8_t*>(t.thumb), h.bytesPerPlane);
    }
    const bool dng = raw.imgdata.idata.dng_version != 0;
    const int64_t found = rawFindEmbeddedJpeg(stream, dng, ctx->params.targetWidth != -1);
    // On success the search has left the stream at the JPEG it chose, which is where the reader
    // below begins.
    if (!found) return 1;
    return jpegReadImageEx(stream, ctx, model, 0, fullW, fullH, 16, 1, 0, 0);
}

}  // namespace

// LibRaw opens the file by path, while stream serves the embedded preview. Unlike rawReadLibRaw,
// this path stops after dcraw_process and takes the linear image, leaving tone curve and turning
// to rawWriteRows.
ImageResult rawReadBuiltin(const char* path, FileStream* stream, ReadContext* ctx) {
    if (!path) return kImageCannotOpen;
    const LoadParams& p = ctx->params;
    std::unique_ptr<RawDecoder> raw(new (std::nothrow) RawDecoder());
    if (!raw) return kImageNoMemory;
    raw->set_progress_handler(progressCallback, ctx);
    const bool reduced = (p.flags & kLoadQuickThumbnail) != 0;
    libraw_output_params_t& o = raw->imgdata.params;
    o.bright = p.rawFloat2 > 0 ? p.rawFloat2 : 0.8f;
    o.threshold = 0;
    o.half_size = (reduced || !p.rawFullSize) ? 1 : 0;
    o.four_color_rgb = 0;
    o.highlight = 0;
    o.use_auto_wb = p.rawAutoBalance;
    o.use_camera_wb = p.rawCameraBalance;
    o.use_camera_matrix = p.rawColorMatrix;
    o.output_color = 1;
    o.output_bps = 8;
    o.no_auto_bright = !p.rawAutoBrightness;
    o.user_black = -1;
    o.user_sat = -1;
    // Opened once just to tell a file that cannot be opened from one LibRaw does not know, as
    // failures of open_file are reported as not recognised.
    FILE* probe = std::fopen(path, "rb");
    if (!probe) return kImageCannotOpen;
    std::fclose(probe);
    ExifCallbackData exifData = {ctx, true};
    if (p.flags & kLoadMetadata) raw->set_exifparser_handler(exifCallback, &exifData);
    int code = raw->open_file(path);
    if (code) return isCancelled(code) ? kImageCancelled : kImageNotRecognised;
    libraw_image_sizes_t& s = raw->imgdata.sizes;
    // Angles become flip codes: 90 gives 6, 180 gives 3, 270 gives 5, and codes 0 to 7 pass
    // unchanged. Adding 3600 handles negative angles, so -90 becomes 270. s is a reference, so
    // reportedSize sees the new value; its test of bit 4 would miss a raw 90.
    s.flip = (s.flip + 3600) % 360 == 270 ? 5 : (s.flip + 3600) % 360 == 180 ? 3 : (s.flip + 3600) % 360 == 90 ? 6 : s.flip;

    if (reduced && p.embeddedPreview && !sizeOnly(ctx)) {
        const ImageResult r = rawReadEmbeddedPreview(*raw, stream, ctx);
        // Any other result, including the 1 for no preview, goes on to the sensor data.
        if (r == 0 || r == kImageCancelled) {
            if (s.flip == 5) ctx->transformFlags |= 0x2;
            if (s.flip == 6) ctx->transformFlags |= 0x4;
            ctx->transformFlags |= 0x1;
            raw->recycle();
            return r;
        }
    }
    // Begun here: the size and depth are those of what is delivered below.
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    int32_t fullW = 0, fullH = 0;
    reportedSize(*raw, &fullW, &fullH);
    const int colors = raw->imgdata.idata.colors;
    // No swap here, because reportedSize has already exchanged the sides of a turned picture.
    setFullSize(&h, fullW, fullH, false);
    if (!reduced) h.fullComponents = colors < 3 ? colors : 3;
    if (sizeOnly(ctx)) {
        // The size is given upright, so no transform flag is set, in contrast to the size-only
        // branch of rawReadLibRaw.
        readerHeaderShape(&h, fullW, fullH, 1, 24);
        const ImageResult r = readerBeginImage(ctx, &h);
        if (r == 0) readerEndImage(ctx, 0, 0, nullptr);
        raw->recycle();
        return r;
    }
    // Set after open_file, because the Fuji width is not known earlier, and before dcraw_process,
    // which uses it. 0 is bilinear, 2 is PPG and 3 is AHD interpolation.
    o.user_qual = reduced ? 0 : (raw->fujiWidth() ? 2 : 3);
    code = raw->unpack();
    if (isCancelled(code)) return announceCancelled(ctx);
    if (!code) code = raw->dcraw_process();
    // The extra poll catches a cancel that came after LibRaw's last progress call, before rows are
    // written.
    if (isCancelled(code) || readerPollCancel(ctx)) return announceCancelled(ctx);
    if (code || !raw->imgdata.image) return kImageNotRecognised;

    OutputStage st;
    st.image = raw->imgdata.image;
    st.width = s.iwidth;
    st.height = s.iheight;
    st.colors = raw->imgdata.idata.colors;
    st.flip = s.flip;
    st.fuji = raw->fujiWidth() != 0;
    st.highlight = o.highlight;
    st.autoBright = p.rawAutoBrightness != 0;
    st.bright = o.bright;
    readerFormatText(&h, "%s", raw->imgdata.idata.model);
    readerHeaderShape(&h, (st.flip & 4) ? st.height : st.width, (st.flip & 4) ? st.width : st.height, 1,
                      8 * (st.colors < 3 ? st.colors : 3));
    h.bytesPerPlane = 3 * h.width;  // room for three samples a pixel, whatever the colours
    const ImageResult r = rawWriteRows(st, ctx, &h);
    // Must follow rawWriteRows, which reads the image that recycle frees.
    raw->recycle();
    return r;
}

namespace {

// Bytes at `at`; false when the file holds fewer.
bool readAt(FileStream* s, int64_t at, uint8_t* out, size_t n) {
    // streamSeek takes a 32-bit offset, so a larger one counts as unreadable instead of being cut
    // to a wrong position.
    if (at < 0 || at > INT32_MAX || streamSeek(s, int32_t(at), SEEK_SET) != 0) return false;
    return streamRead(out, 1, n, s) == n;
}

// True for a TIFF-structured raw (DNG and the like) whose header, first IFD
// or one of that IFD's values runs past the end of the file: a cut file
// rather than one of another kind.
bool tiffStructureCut(FileStream* s) {
    if (!s->path) return false;  // no file, no known size
    const int64_t size = s->size;
    uint8_t head[8];
    // A file of 4 to 7 bytes is read as far as it goes: if it carries the TIFF signature, it
    // counts as cut in the header.
    const size_t got = size > 0 && size < 8 ? size_t(size) : 8;
    if (got < 4 || !readAt(s, 0, head, got)) return false;
    const bool big = std::memcmp(head, "MM\0*", 4) == 0;
    if (!big && std::memcmp(head, "II*\0", 4) != 0) return false;
    if (got < 8) return true;
    const uint32_t ifd = ifdU32(head + 4, big);
    uint8_t count[2];
    // An offset inside the 8-byte header points to a malformed file, not a cut one.
    if (ifd < 8) return false;
    if (!readAt(s, ifd, count, 2)) return true;
    const uint32_t entries = ifdU16(count, big);
    // The directory is a 2-byte count, the entries and a 4-byte link to the next one. With 20
    // entries of 12 bytes at offset 8 the file must have at least 254 bytes.
    if (int64_t(ifd) + 2 + int64_t(kIfdEntryBytes) * entries + 4 > size) return true;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t raw[kIfdEntryBytes];
        if (!readAt(s, int64_t(ifd) + 2 + int64_t(kIfdEntryBytes) * i, raw, sizeof raw)) return true;
        IfdEntry e;
        ifdDecodeEntry(raw, big, 0, uint64_t(size), &e);
        // Values of up to 4 bytes sit in the entry itself; larger ones are stored elsewhere and
        // can lie past the end.
        if (e.valueBytes > 4 && !e.valueInside) return true;
    }
    return false;
}

}  // namespace

// Entry point behind the table rows. Results other than not recognised pass through unchanged, so
// a cancel or a read error is never turned into a truncation message.
ImageResult cameraRawRead(FileStream* stream, ReadContext* ctx) {
    if (!stream) return kImageNotRecognised;
    const ImageResult r =
        ctx->params.useLibraryRaw ? rawReadLibRaw(stream, ctx) : rawReadBuiltin(stream->path, stream, ctx);
    // The decoder cannot tell a cut header from a file of another kind.
    if (r == kImageNotRecognised && tiffStructureCut(stream)) {
        return readerFail(ctx, kImageCorrupt, kFailTruncated, "RAW : truncated");
    }
    return r;
}

ImageResult cameraRawReadForwarded(FileStream* stream, ReadContext* ctx) { return cameraRawRead(stream, ctx); }

// ---- format table rows
extern const FormatDescriptor fmtKdc2 = {0, "kdc2", "Kodak DC120 Digital Camera", "kdc", cameraRawRead};
// extern is needed because a const object at namespace scope is otherwise private to its source
// file, and the format table could not refer to it. The rows differ in key, title, extensions and
// the camera raw flag, but all lead to cameraRawRead.
extern const FormatDescriptor fmtCrw = {0, "crw", "Canon PowerShot", "crw", cameraRawReadForwarded,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtNef = {0, "nef", "Nikon RAW", "nef,nef_original", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtRaf = {0, "raf", "Fuji S2 RAW", "raf", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtMrw = {0, "mrw", "Minolta DiMAGE RAW", "mrw", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtOrf = {0, "orf", "Olympus RAW", "orf,ori,orf_original", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtPef = {0, "pef", "Pentax *ist D", "pef", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
// Shares the extension srf with the row fmtSrf below, so the keys must stay distinct.
extern const FormatDescriptor fmtSrf2 = {0, "srf2", "Sony DSC-F828 RAW", "srf", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtArw = {0, "arw", "Sony RAW", "sr2,arw", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtSrf = {0, "srf", "Panasonic DMC-LC1 RAW", "srf", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtRw2 = {0, "rw2", "Panasonic LX3 RAW", "rw2", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtX3f = {0, "x3f", "Sigma RAW", "x3f", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtCr2 = {0, "cr2", "Canon EOS-1D Mark II RAW", "cr2,cr3,cr2_original", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtDcr = {0, "dcr", "Kodak Pro Digital RAW", "dcr", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtDng = {0, "dng", "DNG", "dng", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
// Rows that stop after the reader leave the remaining fields at their defaults and do not set
// kFormatCameraRaw.
extern const FormatDescriptor fmtCraw = {0, "craw", "Camera RAW", "raw", cameraRawRead};
extern const FormatDescriptor fmtNrw = {0, "nrw", "Nikon RAW", "nrw", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtMef = {0, "mef", "Mamiya RAW", "mef", cameraRawRead};
extern const FormatDescriptor fmtMos = {0, "mos", "Leaf RAW", "mos", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmt3fr = {0, "3fr", "Hasselblad RAW", "3fr", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtErf = {0, "erf", "Epson RAW", "erf", cameraRawRead};
extern const FormatDescriptor fmtFff = {0, "fff", "Imacon/Hasselblad RAW", "fff", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtRaw1 = {0, "raw1", "Sinar RAW", "cs1,sti", cameraRawRead};
// Many of the following rows share the extensions raw and bay. As they use the same reader, the
// row chosen does not change how the file is decoded.
extern const FormatDescriptor fmtRaw2 = {0, "raw2", "AVT RAW", "raw", cameraRawRead};
extern const FormatDescriptor fmtRaw3 = {0, "raw3", "Casio RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRaw4 = {0, "raw4", "Contax RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRaw5 = {0, "raw5", "Creative PC-CAM RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRaw6 = {0, "raw6", "Foculus RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRaw7 = {0, "raw7", "Leica RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRwl = {0, "rwl", "Leica RAW", "rwl", cameraRawRead};
extern const FormatDescriptor fmtRaw8 = {0, "raw8", "Micron RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRaw9 = {0, "raw9", "Panasonic RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRawa = {0, "rawa", "RoverShot RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRawb = {0, "rawb", "ST Micro RAW", "bay,raw", cameraRawRead};
extern const FormatDescriptor fmtRdc = {0, "rdc", "Rollei RAW", "rdc,ia", cameraRawRead};
extern const FormatDescriptor fmtSrw = {0, "srw", "Samsung RAW", "srw", cameraRawRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtK25b = {0, "k25b", "Kodak DC25 Camera", "k25", cameraRawRead};
