// JPEG 2000 (the JP2 container and raw codestreams) through OpenJPEG,
// loaded for the length of one call. OpenJPEG decodes whole images; the
// components are checked, upsampled and reduced to 8 bits here.
#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/external/codeclibs.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// One list produces the pointer fields, their lookup and the test that all were found, so a name
// added here is handled in all three places. Unlike with libheif, no function is optional: load
// fails if one is absent.
#define OPJ_READ_API(X)                                                                                           \
    X(opj_set_default_decoder_parameters) X(opj_create_decompress) X(opj_setup_decoder) X(opj_image_destroy)      \
    X(opj_set_info_handler) X(opj_set_warning_handler) X(opj_set_error_handler) X(opj_stream_destroy)             \
    X(opj_destroy_codec) X(opj_destroy_cstr_index) X(opj_read_header) X(opj_stream_create)                        \
    X(opj_stream_set_user_data) X(opj_stream_set_read_function) X(opj_stream_set_seek_function)                   \
    X(opj_stream_set_skip_function) X(opj_decode) X(opj_stream_set_user_data_length)
#define OPJ_WRITE_API(X)                                                                                          \
    X(opj_stream_create) X(opj_stream_set_user_data) X(opj_stream_set_write_function)                             \
    X(opj_stream_set_seek_function) X(opj_stream_set_skip_function) X(opj_set_info_handler)                       \
    X(opj_set_warning_handler) X(opj_set_error_handler) X(opj_image_destroy) X(opj_stream_destroy)                \
    X(opj_destroy_codec) X(opj_set_default_encoder_parameters) X(opj_create_compress) X(opj_encode)               \
    X(opj_end_compress) X(opj_setup_encoder) X(opj_image_create) X(opj_start_compress)
// Expands to one more term of a chain that begins with true, as in "true &&api.opj_decode". The
// chain holds when each pointer in the list is set.
#define OPJ_PRESENT(n) &&api.n

struct ReadApi {
    OPJ_READ_API(EXT_DECLARE)
};
struct WriteApi {
    OPJ_WRITE_API(EXT_DECLARE)
};

// The two overloads differ in the struct they fill, so the type of api picks the list. On false
// the struct may be partly filled and must not be used.
bool load(void* handle, ReadApi& api) {
    if (!handle) return false;
    OPJ_READ_API(EXT_RESOLVE)
    return true OPJ_READ_API(OPJ_PRESENT);
}
bool load(void* handle, WriteApi& api) {
    if (!handle) return false;
    OPJ_WRITE_API(EXT_RESOLVE)
    return true OPJ_WRITE_API(OPJ_PRESENT);
}


// Takes the library's messages and drops them, so that nothing is printed on its behalf.
void silent(const char*, void*) {}

// ---- stream callbacks over our file stream

OPJ_SIZE_T readFn(void* buffer, OPJ_SIZE_T count, void* user) {
    // A short read is passed on as it is. If 300 bytes remain of a larger request, 300 are
    // returned, and the next call reports the end.
    const size_t n = streamRead(buffer, 1, count, static_cast<FileStream*>(user));
    // -1 marks the end: OpenJPEG would ask again for ever after a 0.
    return n > 0 ? n : OPJ_SIZE_T(-1);
}

// Returns the number of bytes written; a count below the request tells OpenJPEG that the write
// failed.
OPJ_SIZE_T writeFn(void* buffer, OPJ_SIZE_T count, void* user) {
    return streamWrite(buffer, 1, count, static_cast<FileStream*>(user));
}

// Serves reading and writing alike. The position is absolute, and one that does not fit the 32-bit
// offset of streamSeek is refused before the cast.
OPJ_BOOL seekFn(OPJ_OFF_T position, void* user) {
    if (position < 0 || position > INT32_MAX) return OPJ_FALSE;
    return streamSeek(static_cast<FileStream*>(user), int32_t(position), SEEK_SET) == 0 ? OPJ_TRUE : OPJ_FALSE;
}

// The count is relative and may be negative, so it is added to the current position in 64 bits and
// the target is checked before the seek. On success OpenJPEG expects the distance moved, not the
// new position.
OPJ_OFF_T skipFn(OPJ_OFF_T count, void* user) {
    FileStream* s = static_cast<FileStream*>(user);
    const int64_t target = int64_t(streamTell(s)) + count;
    if (target < 0 || target > INT32_MAX) return -1;
    return streamSeek(s, int32_t(target), SEEK_SET) == 0 ? count : -1;
}

void silence(const ReadApi& api, opj_codec_t* codec) {
    api.opj_set_info_handler(codec, silent, nullptr);
    api.opj_set_warning_handler(codec, silent, nullptr);
    api.opj_set_error_handler(codec, silent, nullptr);
}

// The library's first error line, kept for the reader's own message; the
// library never writes to standard error itself.
struct FirstError {
    // An empty string means that no error has been seen, so the struct has to be zeroed before it
    // is given to the library.
    char text[64];
};

void keepFirstError(const char* message, void* user) {
    FirstError* e = static_cast<FirstError*>(user);
    // Later messages are ignored, since they tend to be consequences of the first. The text is cut
    // to 63 characters and then at its first line break, so it fits into a one-line message.
    if (e->text[0] || !message) return;
    std::snprintf(e->text, sizeof e->text, "%s", message);
    for (char* p = e->text; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = 0;
}

// Why the codestream failed: a cut file when the library ran out of data,
// else its own words, with the cause of the stage that failed (the header,
// or the coded data after it).
ImageResult failedRead(ReadContext* ctx, const FirstError& e, bool cut, ImageFailure stage, const char* fallback) {
    // A cut file is reported as such before the library's own words are considered, because those
    // describe a symptom of the missing data.
    if (cut) return readerCutShort(ctx, "JPEG 2000");
    char message[64];
    // The prefix takes 12 characters and the text at most 51, which with the closing zero fills
    // the 64 bytes exactly. A longer prefix needs a smaller limit.
    std::snprintf(message, sizeof message, "JPEG 2000 : %.51s", e.text[0] ? e.text : fallback);
    return readerFail(ctx, kImageCorrupt, stage, message);
}

// A JP2 file whose boxes run past its end, or that ends before its
// codestream box: cut, whatever the library says is missing.
bool boxesCut(FileStream* stream) {
    // jp2Read asks this after the header could not be read, so it is free to move the stream. The
    // walk reads box headers and seeks over their contents.
    const int64_t size = stream->size;
    int64_t at = 0;
    uint8_t b[16];
    while (at + 8 <= size) {
        if (streamSeek(stream, int32_t(at), SEEK_SET) != 0 || streamRead(b, 1, 8, stream) != 8) return true;
        uint64_t length = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
        if (std::memcmp(b + 4, "jp2c", 4) == 0) return false;  // the codestream speaks for itself
        if (length == 1) {
            if (streamRead(b + 8, 1, 8, stream) != 8) return true;
            length = 0;
            for (int i = 8; i < 16; ++i) length = length << 8 | b[i];
        }
        if (length == 0) return false;  // a last box that runs to the end
        // A length below 8 cannot cover its own header. It counts as cut here, and stopping also
        // keeps the walk from standing still.
        if (length < 8 || int64_t(length) > size - at) return true;
        at += int64_t(length);
        if (at > INT32_MAX) return false;
    }
    // The boxes ended, or fewer than eight bytes were left, without a codestream box having
    // appeared, so the picture itself is missing.
    return true;
}

// The library's words for data that end early.
bool ranOut(const FirstError& e) {
    // OpenJPEG gives no error code for this, so the stored message is searched for known phrases.
    // A wording not listed here does no more than turn the report from a cut file into a corrupt
    // one.
    return std::strstr(e.text, "too short") || std::strstr(e.text, "inconsistent with stream length") || std::strstr(e.text, "end of") || std::strstr(e.text, "truncat") ||
           std::strstr(e.text, "Not enough") || std::strstr(e.text, "not enough");
}

// ---- colour

int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// The offset is the middle level that stands for no colour, and upper the highest level. At 8 bits
// they are 128 and 255: y 100, cb 128 and cr 228 give red 240, green 29 and blue 100. Results
// outside the range are clamped.
void yccToRgb(int32_t offset, int32_t upper, int32_t y, int32_t cb, int32_t cr, int32_t* r, int32_t* g, int32_t* b) {
    const float cbf = float(cb - offset), crf = float(cr - offset);
    *r = clampTo(y + int32_t(1.402f * crf), upper);
    *g = clampTo(y - int32_t(0.344f * cbf + 0.714f * crf), upper);
    *b = clampTo(y + int32_t(1.772f * cbf), upper);
}

// Samples are 32-bit signed integers, so a depth above 31 has no room, and a depth of 0 would make
// the shifts by prec - 1 invalid. deliver checks each component with this before any sample is
// read.
bool componentUsable(const opj_image_comp_t& c) {
    return c.data && c.w > 0 && c.h > 0 && c.prec >= 1 && c.prec <= 31 && c.w <= INT32_MAX && c.h <= INT32_MAX;
}

// Subsampled YCbCr (4:2:0 or 4:2:2) turned into full-size RGB planes, which
// replace the first three components. A luma sample without a chroma sample
// in front of it (odd origin) takes chroma 0; the last chroma sample serves a
// final odd row or column.
void upsampleToRgb(opj_image_t* image, bool vertical) {
    opj_image_comp_t* c = image->comps;
    const uint32_t w = c[0].w, h = c[0].h;
    // The chroma grid is aligned to even positions of the reference grid. If the image starts at
    // an odd one, its first column or row stands before the first chroma sample, and the pairs
    // begin one later.
    const uint32_t offx = image->x0 & 1u, offy = vertical ? (image->y0 & 1u) : 0;
    // Returning early leaves the image as it was. deliver then finds components that differ in
    // spacing and answers kImageTryNext, so no separate error is needed.
    if (c[1].w != c[2].w || c[1].h != c[2].h || (!vertical && (c[1].h < h || c[2].h < h))) return;
    const size_t n = size_t(w) * h;
    if (uint64_t(n) * 3 * sizeof(OPJ_INT32) > libraryLimits().maxPixelBytes) return;
    OPJ_INT32* planes[3];
    // The planes come from malloc because they pass into the image and are later freed by OpenJPEG
    // along with it. If one allocation fails, all three are given back, and freeing a null pointer
    // is harmless.
    for (OPJ_INT32*& p : planes) p = static_cast<OPJ_INT32*>(std::malloc(n * sizeof(OPJ_INT32)));
    if (!planes[0] || !planes[1] || !planes[2]) {
        for (OPJ_INT32* p : planes) std::free(p);
        return;
    }
    const int32_t offset = 1 << (c[0].prec - 1), upper = int32_t((1u << c[0].prec) - 1);
    for (uint32_t y = 0; y < h; ++y) {
        const bool noRow = y < offy;
        // With an odd origin, rows 1 and 2 use chroma row 0 and rows 3 and 4 use row 1; with an
        // even one, rows 0 and 1 share row 0. The upper bound repeats the last chroma row. Columns
        // follow the same rule below.
        const uint32_t cy = vertical ? std::min((y - (noRow ? 0 : offy)) / 2, c[1].h - 1) : y;
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = size_t(y) * w + x;
            int32_t cb = 0, cr = 0;
            if (!noRow && x >= offx) {
                const uint32_t cx = std::min((x - offx) / 2, c[1].w - 1);
                cb = c[1].data[size_t(cy) * c[1].w + cx];
                cr = c[2].data[size_t(cy) * c[2].w + cx];
            }
            yccToRgb(offset, upper, c[0].data[at], cb, cr, &planes[0][at], &planes[1][at], &planes[2][at]);
        }
    }
    for (int i = 0; i < 3; ++i) {
        std::free(c[i].data);  // OpenJPEG's default allocator is malloc's
        // The image owns the new plane from here on. Size, spacing and depth are copied from luma
        // so that the comparison in deliver accepts the three as matching planes.
        c[i].data = planes[i];
        c[i].w = w;
        c[i].h = h;
        c[i].dx = c[0].dx;
        c[i].dy = c[0].dy;
        c[i].prec = c[0].prec;
        c[i].sgnd = 0;
    }
    // The samples are RGB now. Without this change deliver would still see YCbCr and convert them
    // a second time.
    image->color_space = OPJ_CLRSPC_SRGB;
}

// A sample of `prec` bits brought to 8 bits, rounded to the nearest level.
inline uint8_t toByte(uint32_t prec, bool sgnd, int32_t v) {
    int64_t u = v;
    // Signed samples are centred on 0 and are moved up by half the range. At 12 bits, -2048
    // becomes 0 and 0 becomes 2048, which ends as level 128 of 255.
    if (sgnd) u += int64_t(1) << (prec - 1);
    const uint32_t maxv = uint32_t((uint64_t(1) << prec) - 1);
    if (u <= 0) return 0;
    return sampleTo8(uint32_t(u > int64_t(maxv) ? maxv : u), maxv);
}

ImageResult deliver(ReadContext* ctx, opj_image_t* image) {
    const opj_image_comp_t* c = image->comps;
    const uint32_t n = image->numcomps;
    for (uint32_t i = 0; i < n; ++i)
        if (!componentUsable(c[i])) return kImageCorrupt;
    // Pictures of less than 8 bits are left to another reader: kImageTryNext says that this one
    // does not take them, not that they are damaged. The info-only path in jp2Read applies the
    // same rule.
    if (c[0].prec < 8) return kImageTryNext;
    // 4:2:0 or 4:2:2 chroma becomes RGB at the luma size.
    if (n >= 3 && c[0].dx == 1 && c[1].dx == 2 && c[2].dx == 2 && c[0].prec == c[1].prec && c[0].prec == c[2].prec) {
        // 4:2:0 halves both directions, 4:2:2 just the width. Other spacings are not converted and
        // fall through to the test of matching components.
        if (c[0].dy == 1 && c[1].dy == 2 && c[2].dy == 2) upsampleToRgb(image, true);
        else if (c[0].dy == 1 && c[1].dy == 1 && c[2].dy == 1) upsampleToRgb(image, false);
    }
    c = image->comps;
    const bool sameAs0 = n >= 3 && [&] {
        for (int i = 1; i < 3; ++i)
            if (c[i].dx != c[0].dx || c[i].dy != c[0].dy || c[i].prec != c[0].prec || c[i].w != c[0].w ||
                c[i].h != c[0].h)
                return false;
        return true;
    }();
    // Two components are grey and its alpha, spread over four planes.
    const bool greyAlpha = n == 2 && c[1].dx == c[0].dx && c[1].dy == c[0].dy && c[1].w == c[0].w && c[1].h == c[0].h;
    // Rows are copied with one index for all planes, so the components must agree in size. Layouts
    // other than grey, grey with alpha and three matching components are declined.
    if (!(n == 1 || greyAlpha || sameAs0)) return kImageTryNext;
    // A fourth component is used only at the size of the first.
    const uint32_t planes = n == 1 ? 1 : greyAlpha || (n >= 4 && c[3].w == c[0].w && c[3].h == c[0].h) ? 4 : 3;
    const int32_t w = int32_t(c[0].w), h = int32_t(c[0].h);
    // Full-size YCbCr is converted pixel by pixel and delivered as one interleaved 24-bit plane;
    // everything else goes out as separate 8-bit planes. Subsampled pictures have become RGB by
    // now and take the second way.
    const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && n == 3;
    if (!libraryCheckImageSize(w, h, uint64_t(w) * 4)) return kImageBadParameter;

    ImageHeaderRecord hd;
    readerHeaderPlanes(&hd, "JPEG-2000", w, h, ycc ? 1 : int16_t(planes), ycc ? 24 : 8);
    hd.compression = kCompressWavelet;
    if (!ycc && planes == 4 && image->color_space == OPJ_CLRSPC_CMYK) hd.layoutFlags |= kRowCmykStored;
    ImageResult result = readerBeginImage(ctx, &hd);
    if (result != kImageOk) return result;
    const int32_t offset = 1 << (c[0].prec - 1), upper = int32_t((1u << c[0].prec) - 1);
    for (int32_t y = 0; y < h && result == kImageOk; ++y) {
        const size_t row = size_t(y) * size_t(w);
        uint8_t* out = hd.rowBuffer;
        if (ycc) {
            for (int32_t x = 0; x < w; ++x) {
                int32_t r, g, b;
                yccToRgb(offset, upper, c[0].data[row + x], c[1].data[row + x], c[2].data[row + x], &r, &g, &b);
                out[3 * x] = toByte(c[0].prec, false, r);
                out[3 * x + 1] = toByte(c[0].prec, false, g);
                out[3 * x + 2] = toByte(c[0].prec, false, b);
            }
        } else {
            for (uint32_t p = 0; p < planes; ++p) {
                // For grey with alpha, planes 0 to 2 repeat component 0 and plane 3 takes
                // component 1. Otherwise plane and component numbers are the same.
                const opj_image_comp_t& from = c[greyAlpha ? (p < 3 ? 0 : 1) : p];
                // The planes of a row lie one after the other in the buffer. At a width of 100,
                // plane 1 starts at byte 100 and plane 3 at byte 300.
                for (int32_t x = 0; x < w; ++x) out[size_t(p) * w + x] = toByte(from.prec, from.sgnd != 0, from.data[row + x]);
            }
        }
        result = readerPutLines(ctx, 0, y, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

}  // namespace

ImageResult jp2Read(FileStream* stream, ReadContext* ctx) {
    // The library stays open for as long as this object lives. It is declared before the codec and
    // the stream so that each return, early or late, comes after the calls that need the library.
    ExternalLibraryScope lib(kExtOpenJpeg);
    ReadApi api;
    if (!load(lib.handle, api)) return kImageNotRecognised;
    uint8_t head[12] = {};
    if (streamSeek(stream, 0, SEEK_SET) != 0) return kImageReadError;
    const size_t got = streamRead(head, 1, sizeof head, stream);
    opj_dparameters_t params;
    api.opj_set_default_decoder_parameters(&params);
    static const uint8_t kBox[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kBare[4] = {0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
    // Cut inside the signature box (its first eight bytes name it), or
    // right after a codestream's first marks.
    if (got < sizeof head) {
        // Between 8 and 11 bytes were read, and all of them must match the start of the signature
        // box. For a raw codestream the first four are enough.
        const bool box = got >= 8 && std::memcmp(head, kBox, got) == 0;
        const bool bare = got >= 4 && std::memcmp(head, kCodestream, 4) == 0;
        return box || bare ? readerCutShort(ctx, "JPEG 2000") : kImageNotRecognised;
    }
    OPJ_CODEC_FORMAT format;
    if (!std::memcmp(head, kBox, 12) || !std::memcmp(head, kBare, 4)) format = OPJ_CODEC_JP2;
    else if (!std::memcmp(head, kCodestream, 4)) format = OPJ_CODEC_J2K;
    else return kImageNotRecognised;
    // The decoder wants the file from its first byte, signature included, so the bytes read for
    // the test are given back.
    if (streamSeek(stream, 0, SEEK_SET) != 0) return kImageReadError;

    opj_stream_t* in = api.opj_stream_create(0x100000, OPJ_TRUE);
    if (!in) return kImageNoMemory;
    api.opj_stream_set_user_data(in, stream, nullptr);
    api.opj_stream_set_read_function(in, readFn);
    api.opj_stream_set_seek_function(in, seekFn);
    api.opj_stream_set_skip_function(in, skipFn);
    // OpenJPEG checks lengths in the file against this size, which is also what can lead to the
    // stream length message that ranOut looks for. An unknown size is passed as 0.
    api.opj_stream_set_user_data_length(in, OPJ_UINT64(stream->size > 0 && stream->size < kNoFileSize ? stream->size : 0));
    opj_codec_t* codec = api.opj_create_decompress(format);
    if (!codec) {
        api.opj_stream_destroy(in);
        return kImageNoMemory;
    }
    // This also installs the silent error handler, so keepFirstError has to be set after it. In
    // the other order the first error would be lost, and with it the text for the report.
    silence(api, codec);
    FirstError error{};
    api.opj_set_error_handler(codec, keepFirstError, &error);
    opj_image_t* image = nullptr;
    ImageResult result = kImageOk;
    // The signature matched: a header the library cannot read is a cut or
    // damaged file, not some other format.
    if (!api.opj_setup_decoder(codec, &params)) {
        result = readerFail(ctx, kImageNoMemory, kFailNoMemory, "JPEG 2000 : the decoder could not be set up");
    } else if (!api.opj_read_header(in, codec, &image) || !image) {
        // For a container the boxes are walked as well, because the library may describe a missing
        // codestream in words that do not mention an early end.
        const bool cut = ranOut(error) || (format == OPJ_CODEC_JP2 && boxesCut(stream));
        result = failedRead(ctx, error, cut, kFailBadHeader, "the header cannot be read");
    } else if (image->numcomps < 1 || !image->comps || (ctx->infoOnly == 0 && !api.opj_decode(codec, in, image))) {
        // This branch covers an image without components and a failed decode, so the stage is
        // worked out again here: the first is a fault of the header, the second of the coded data.
        const ImageFailure stage = image->numcomps < 1 || !image->comps ? kFailBadHeader : kFailBadData;
        result = failedRead(ctx, error, ranOut(error), stage, "the picture cannot be decoded");
    }
    // The samples are in the image by now, so the input stream can go before they are delivered.
    // Decoding has to be complete at this point.
    api.opj_stream_destroy(in);
    if (result == kImageOk && ctx->infoOnly) {
        // The header is enough for the image facts.
        const opj_image_comp_t& c = image->comps[0];
        if (c.prec < 8) result = kImageTryNext;
        else if (c.w < 1 || c.h < 1 || c.w > INT32_MAX || c.h > INT32_MAX) result = kImageCorrupt;
        else {
            // No samples exist on this path, so the layout is judged by the component count alone:
            // one gives one plane, three give three, and two or more than three give four.
            ImageHeaderRecord hd;
            readerHeaderPlanes(&hd, "JPEG-2000", int32_t(c.w), int32_t(c.h),
                               int16_t(image->numcomps == 1 ? 1 : image->numcomps >= 4 || image->numcomps == 2 ? 4 : 3),
                               8);
            hd.compression = kCompressWavelet;
            hd.bytesPerPlane = hd.width;
            result = readerBeginImage(ctx, &hd);
            if (result == kImageOk) readerEndImage(ctx, 0, 0, nullptr);
        }
    } else if (result == kImageOk) {
        result = deliver(ctx, image);
    }
    // A failed header or decode can still leave an image behind, so it is released whenever the
    // pointer is set, whatever the result.
    if (image) api.opj_image_destroy(image);
    api.opj_destroy_codec(codec);
    return result;
}

int jp2IsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtOpenJpeg); }

// ---- writing

namespace {

void silence(const WriteApi& api, opj_codec_t* codec) {
    api.opj_set_info_handler(codec, silent, nullptr);
    api.opj_set_warning_handler(codec, silent, nullptr);
    api.opj_set_error_handler(codec, silent, nullptr);
}

// Rate control from the save options: lossless, a compression ratio, a PSNR
// or a target size.
void rateControl(const SaveParams& p, int32_t width, int32_t height, int comps, opj_cparameters_t* cp) {
    // Zero marks that no mode has been chosen. Each lossy branch sets it to 1, so the test at the
    // end picks out quality 100.
    cp->tcp_numlayers = 0;
    if (p.quality == 100) {
        // lossless below
    } else if (p.compressionRatio > 0) {
        cp->tcp_rates[0] = float(p.compressionRatio);
        cp->tcp_numlayers = 1;
        cp->cp_disto_alloc = 1;
    } else if (p.quality > 0) {
        // The quality is used directly as the target signal-to-noise ratio in decibels, and
        // cp_fixed_quality tells the encoder to read this field instead of the rates.
        cp->tcp_distoratio[0] = float(p.quality);
        cp->tcp_numlayers = 1;
        cp->cp_fixed_quality = 1;
    } else {
        // The uncompressed size in bytes, at one byte for each sample. Divided by the wanted file
        // size it gives the compression ratio that tcp_rates expects.
        const double pixels = double(width) * height * comps;
        double target;
        if (uint16_t(p.targetSizeKiB) > 1) {
            target = double(uint16_t(p.targetSizeKiB)) * 1024.0;
        } else {
            const double q = 115.0 - p.quality;
            // An estimate for when neither a quality nor a size is given. For 1000 by 1000 pixels,
            // three components and quality 0, q is 115 and the target about 23,518 bytes, which
            // makes the ratio about 128.
            target = 100.0 / (q * q) * pixels + (142.0 * comps - 142 + 550);
        }
        cp->tcp_rates[0] = float(pixels / target);
        cp->tcp_numlayers = 1;
        cp->cp_disto_alloc = 1;
    }
    if (cp->tcp_numlayers == 0) {
        // A rate of 0 asks OpenJPEG for a layer without any loss. One layer must still be
        // declared.
        cp->tcp_rates[0] = 0;
        cp->tcp_numlayers = 1;
        cp->cp_disto_alloc = 1;
    }
}

}  // namespace

ImageResult jp2Write(StreamSource* target, WriteContext* ctx) {
    // Refused before the library is loaded or the target opened, so an unsuitable picture leaves
    // no file behind.
    if (ctx->pixelType != kPixTrueColor && ctx->pixelType != kPixGrey) return kImageBadPixelType;
    ExternalLibraryScope lib(kExtOpenJpeg);
    WriteApi api;
    if (!load(lib.handle, api)) return kImageNotRecognised;
    const int comps = ctx->pixelType == kPixGrey ? 1 : ctx->bitsPerPixel == 32 ? 4 : 3;
    const int32_t w = ctx->width, h = ctx->height;
    opj_cparameters_t cp;
    api.opj_set_default_encoder_parameters(&cp);
    // OpenJPEG needs 2^(levels) pixels on each side.
    int levels = 1;
    while (levels < cp.numresolution && (std::min(w, h) >> levels) > 0) ++levels;
    // A shorter side of 5 gives 3 levels, since 5 >> 2 is still 1 but 5 >> 3 is 0. A side of 1
    // gives a single level, and the default count is not exceeded.
    cp.numresolution = levels;

    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    opj_codec_t* codec = api.opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* os = api.opj_stream_create(1024, OPJ_FALSE);
    // Either of the two may have been created without the other, so each is released on its own
    // before the output is closed.
    if (!codec || !os) {
        if (os) api.opj_stream_destroy(os);
        if (codec) api.opj_destroy_codec(codec);
        streamClose(out);
        return kImageNoMemory;
    }
    api.opj_stream_set_user_data(os, out, nullptr);
    api.opj_stream_set_write_function(os, writeFn);
    api.opj_stream_set_seek_function(os, seekFn);
    api.opj_stream_set_skip_function(os, skipFn);
    silence(api, codec);

    ImageResult result = kImageOk;
    opj_image_cmptparm_t parms[4];
    std::memset(parms, 0, sizeof parms);
    for (int i = 0; i < comps; ++i) {
        parms[i].dx = OPJ_UINT32(cp.subsampling_dx);
        parms[i].dy = OPJ_UINT32(cp.subsampling_dy);
        parms[i].w = OPJ_UINT32(w);
        parms[i].h = OPJ_UINT32(h);
        parms[i].prec = 8;
        parms[i].sgnd = 0;
    }
    opj_image_t* image =
        api.opj_image_create(OPJ_UINT32(comps), parms, comps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!image) result = kImageNoMemory;
    std::vector<uint8_t> pixels;
    if (result == kImageOk) {
        image->x0 = OPJ_UINT32(cp.image_offset_x0);
        image->y0 = OPJ_UINT32(cp.image_offset_y0);
        // The far edge is exclusive and counted on the reference grid. With an origin of 0 and a
        // spacing of 1, a width of 100 gives 100; with a spacing of 2 it would give 199.
        image->x1 = image->x0 + OPJ_UINT32(w - 1) * parms[0].dx + 1;
        image->y1 = image->y0 + OPJ_UINT32(h - 1) * parms[0].dy + 1;
        uint64_t bytes;
        if (!checkedMul(uint64_t(w) * comps, uint64_t(h), &bytes) || bytes > libraryLimits().maxPixelBytes)
            result = kImageNoMemory;
        else
            pixels.resize(static_cast<size_t>(bytes));
    }
    // The rows are gathered first in one interleaved buffer without padding, because OpenJPEG
    // wants each component in an array of its own. The buffer is sized from a checked product
    // within the pixel limit.
    if (result == kImageOk) result = writeRowsInto(ctx, "JPEG-2000", comps, pixels.data(), int64_t(w) * comps);
    if (result == kImageOk) {
        const size_t n = size_t(w) * h;
        // Splits the interleaved bytes into components: in RGB, the green sample of pixel 2 comes
        // from byte 7. Each byte widens to a 32-bit sample with its value unchanged.
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < comps; ++k) image->comps[k].data[i] = pixels[i * comps + k];
        rateControl(ctx->params, w, h, comps, &cp);
        // The colour transform between components works on red, green and blue together, so it is
        // on for three components and off for grey and for four.
        cp.tcp_mct = comps == 3 ? 1 : 0;
        // The encoder takes its settings here, so the rate, the transform and the level count all
        // have to be in cp beforehand.
        api.opj_setup_encoder(codec, &cp, image);
        // The three steps must run in this order, and the chain stops at the first that fails.
        // opj_end_compress completes the file, so a save is good once it has succeeded too.
        if (!api.opj_start_compress(codec, image, os) || !api.opj_encode(codec, os) || !api.opj_end_compress(codec, os))
            result = kImageWriteError;
    }
    if (image) api.opj_image_destroy(image);
    // The OpenJPEG stream refers to out through its callbacks, so it is destroyed before out is
    // closed.
    api.opj_stream_destroy(os);
    api.opj_destroy_codec(codec);
    if (result == kImageOk && out->file && std::ferror(out->file)) result = kImageWriteError;
    streamClose(out);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtJp2 = {kFormatProbe, "jp2", "JPEG-2000 Format", "jp2,j2k,jpc,jpx,jpf,jpt,j2c",
    jp2Read, jp2Write, writeCapsColourGrey, jp2IsAvailable, {}, nullptr, kFormatMostUsed, 0xEDEDCA, "JPEG-2000"};
