// AVIF files through libavif (frames of sequences by page), with libheif as
// the reader when libavif is missing and as the preferred writer.
#include <avif/avif.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/metadata.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// This list is the single source for the read side. AvifReadApi declares one pointer per name,
// loadReadApi resolves each name and then tests each pointer, so a libavif function newly called
// while reading has to be added here and nowhere else.
#define AVIF_READ_API(X)                                                                                    \
    X(avifDecoderCreate) X(avifDecoderDestroy) X(avifDecoderSetIOMemory) X(avifDecoderParse)                \
    X(avifDecoderNthImage) X(avifRGBImageSetDefaults) X(avifImageYUVToRGB) X(avifRGBImageAllocatePixels)     \
    X(avifRGBImageFreePixels) X(avifResultToString)

// The write side keeps its own list, so a library that lacks an encoder function can still read.
// The three avifRGBImage names stand in both lists because each table is filled and used
// independently.
#define AVIF_WRITE_API(X)                                                                                   \
    X(avifEncoderCreate) X(avifEncoderDestroy) X(avifEncoderAddImage) X(avifEncoderFinish) X(avifImageCreate) \
    X(avifImageDestroy) X(avifImageRGBToYUV) X(avifRGBImageSetDefaults) X(avifRGBImageAllocatePixels)        \
    X(avifRGBImageFreePixels) X(avifRWDataFree) X(avifImageSetProfileICC) X(avifImageSetMetadataExif)            \
    X(avifImageSetMetadataXMP)

struct AvifReadApi {
    AVIF_READ_API(EXT_DECLARE)
};
struct AvifWriteApi {
    AVIF_WRITE_API(EXT_DECLARE)
};

// Expands to a chain such as true && api.avifDecoderCreate && api.avifDecoderDestroy, which is why
// the return statements below start with a bare true.
#define AVIF_PRESENT(n) &&api.n

// Succeeds only when every function of the list was found. One missing symbol makes the whole
// table unusable, so later code calls through it without testing single pointers. A null handle
// fails at once.
bool loadReadApi(void* handle, AvifReadApi& api) {
    if (!handle) return false;
    AVIF_READ_API(EXT_RESOLVE)
    return true AVIF_READ_API(AVIF_PRESENT);
}

// Same all-or-nothing rule as loadReadApi, for the encoder's functions.
bool loadWriteApi(void* handle, AvifWriteApi& api) {
    if (!handle) return false;
    AVIF_WRITE_API(EXT_RESOLVE)
    return true AVIF_WRITE_API(AVIF_PRESENT);
}

// Passes Exif, XMP and ICC on as separate blocks. Each is checked against the metadata cap by
// itself, so an oversized block is dropped silently while the others still arrive and the picture
// is read.
void fileMetadata(ReadContext* ctx, const avifImage* image) {
    const uint64_t cap = libraryLimits().maxMetadataBytes;
    if (image->exif.size > 0 && image->exif.size <= cap) {
        // The Exif payload is converted first, and an empty result means there is nothing usable
        // to add. The converted block may differ in length from the payload, so its own size is
        // tested again before the cast to int32_t.
        const std::vector<uint8_t> node = exifFromMediaPayload(image->exif.data, image->exif.size);
        if (!node.empty() && node.size() <= INT32_MAX)
            readerAddMetadata(ctx, kMetaExif, node.data(), int32_t(node.size()));
    }
    if (image->xmp.size > 0 && image->xmp.size <= cap)
        readerAddMetadata(ctx, kMetaXmp, image->xmp.data, int32_t(image->xmp.size));
    if (image->icc.size > 0 && image->icc.size <= cap)
        readerAddMetadata(ctx, kMetaIcc, image->icc.data, int32_t(image->icc.size));
}

// Source pixel (row i, column j) of a w x h image lands here after a turn of
// `quarter` quarter turns counter-clockwise and the mirror (-1 none, 0 top to
// bottom, 1 left to right).
void turnedPosition(int quarter, int mirror, int64_t i, int64_t j, int64_t w, int64_t h, int64_t* row,
                    int64_t* col) {
    // For a picture with w = 3 and h = 2 and one quarter turn, the top right pixel (row 0, column
    // 2) goes to row 3 - 1 - 2 = 0, column 0, the top left, as a counter-clockwise turn demands.
    switch (quarter) {
    case 1: *row = w - 1 - j; *col = i; break;
    case 2: *row = h - 1 - i; *col = w - 1 - j; break;
    case 3: *row = j; *col = h - 1 - i; break;
    default: *row = i; *col = j; break;
    }
    // The mirror acts on the picture after the turn, so it needs the turned sides: the 3 x 2
    // picture above is 2 wide and 3 high by now. Mirroring before the turn would give another
    // picture for odd quarters.
    const int64_t outH = (quarter & 1) ? w : h, outW = (quarter & 1) ? h : w;
    if (mirror == 0) *row = outH - 1 - *row;
    if (mirror == 1) *col = outW - 1 - *col;
}

// The cause behind a libavif result.
ImageFailure avifCause(avifResult r) {
    // Groups the many libavif results into the few causes the reader reports. Results not named
    // here end as kFailOther.
    switch (r) {
    case AVIF_RESULT_TRUNCATED_DATA:
    case AVIF_RESULT_IO_ERROR: return kFailTruncated;  // a read past the end of the file's bytes
    case AVIF_RESULT_OUT_OF_MEMORY: return kFailNoMemory;
    case AVIF_RESULT_INVALID_FTYP:
    case AVIF_RESULT_NO_CONTENT:
    case AVIF_RESULT_BMFF_PARSE_FAILED:
    case AVIF_RESULT_NO_AV1_ITEMS_FOUND:
    case AVIF_RESULT_ISPE_SIZE_MISMATCH:
    case AVIF_RESULT_COLOR_ALPHA_SIZE_MISMATCH:
    case AVIF_RESULT_INVALID_IMAGE_GRID: return kFailBadHeader;
    case AVIF_RESULT_DECODE_COLOR_FAILED:
    case AVIF_RESULT_DECODE_ALPHA_FAILED: return kFailBadData;
    case AVIF_RESULT_UNSUPPORTED_DEPTH:
    case AVIF_RESULT_NOT_IMPLEMENTED: return kFailUnsupported;
    // libavif itself loaded, but it was built without an AV1 codec that can do the work.
    case AVIF_RESULT_NO_CODEC_AVAILABLE: return kFailEngineMissing;
    default: return kFailOther;
    }
}

// Records the text and cause of a failure but returns nothing, so each caller sets its own
// ImageResult beside the call. Truncation takes the common route for cut files instead of
// libavif's wording.
void setAvifMessage(ReadContext* ctx, const AvifReadApi& api, avifResult r) {
    if (r == AVIF_RESULT_TRUNCATED_DATA) {
        readerSetTruncated(ctx, "AVIF");
        return;
    }
    // A long libavif text is cut to 63 characters and stays terminated, as snprintf never writes
    // past the given size.
    char message[64];
    std::snprintf(message, sizeof message, "AVIF : %s", api.avifResultToString(r));
    readerFail(ctx, kImageOk, avifCause(r), message);
}

// Converts the frame the decoder holds now to 8-bit RGB or RGBA, turns it if asked and sends it
// row by row. The caller must have decoded the frame and begun the image with h already describing
// the turned size.
ImageResult deliverFrame(ReadContext* ctx, const AvifReadApi& api, avifDecoder* decoder, ImageHeaderRecord* h,
                         int comps, int quarter, int mirror) {
    avifRGBImage rgb;
    // The defaults take width, height and depth from the image. Depth and format have to be
    // changed before the allocation, which sizes the rows from them; a 10-bit or 12-bit frame is
    // thereby brought down to 8 bits in the conversion.
    api.avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.depth = 8;
    rgb.format = comps == 4 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    api.avifRGBImageAllocatePixels(&rgb);
    // The pixel pointer tells whether the allocation worked. Nothing needs freeing on this early
    // return, whereas later failures run on to avifRGBImageFreePixels.
    if (!rgb.pixels) return kImageNoMemory;
    ImageResult result = kImageOk;
    const avifResult converted = api.avifImageYUVToRGB(decoder->image, &rgb);
    if (converted != AVIF_RESULT_OK) {
        setAvifMessage(ctx, api, converted);
        result = kImageCodecError;
    }
    const int64_t w = rgb.width, hgt = rgb.height;
    std::vector<uint8_t> turned;
    // libavif reports rotation and mirroring but leaves the planes as stored, so they are applied
    // here. A second buffer is used because an odd turn changes the row length; without any
    // transform it stays empty and costs nothing.
    if (result == kImageOk && (quarter || mirror >= 0)) {
        turned.resize(size_t(w * hgt * comps));
        const int64_t outW = (quarter & 1) ? hgt : w;
        for (int64_t i = 0; i < hgt; ++i)
            for (int64_t j = 0; j < w; ++j) {
                int64_t r, c;
                turnedPosition(quarter, mirror, i, j, w, hgt, &r, &c);
                // The source step is rowBytes, which may include padding, while the target rows
                // are packed at outW * comps bytes. With outW = 2 and comps = 3, row 1, column 1
                // starts at byte (1 * 2 + 1) * 3 = 9.
                std::memcpy(&turned[size_t((r * outW + c) * comps)], rgb.pixels + i * rgb.rowBytes + j * comps,
                            size_t(comps));
            }
    }
    // An empty turned buffer selects libavif's own pixels. The loop ends at the first row the
    // receiver refuses, and that result is returned.
    for (int32_t y = 0; y < h->height && result == kImageOk; ++y) {
        const uint8_t* src = turned.empty() ? rgb.pixels + int64_t(y) * rgb.rowBytes
                                            : turned.data() + int64_t(y) * h->bytesPerPlane;
        std::memcpy(h->rowBuffer, src, size_t(h->bytesPerPlane));
        result = readerPutLines(ctx, 0, y, 1);
    }
    api.avifRGBImageFreePixels(&rgb);
    return result;
}

// Matrices libavif has no conversion to RGB for (its "Reformat failed"),
// which libheif converts.
bool matrixUnconverted(avifMatrixCoefficients m) {
    return m == AVIF_MATRIX_COEFFICIENTS_BT2020_CL || m == AVIF_MATRIX_COEFFICIENTS_SMPTE2085 ||
           m == AVIF_MATRIX_COEFFICIENTS_CHROMA_DERIVED_CL || m == AVIF_MATRIX_COEFFICIENTS_ICTCP;
}

// A top-level box that runs past the end of the data: the file was cut.
bool boxesCut(const std::vector<uint8_t>& data) {
    // Walks the boxes by their big-endian 32-bit lengths. With 40 bytes of data, a first box of 32
    // and a second that claims 20, the walk stands at 32 with 8 bytes left, and 20 > 8 means cut.
    size_t at = 0;
    while (at + 8 <= data.size()) {
        uint64_t length = uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
        // Length 1 announces a 64-bit length in the eight bytes after the box type, so 16 header
        // bytes must be there.
        if (length == 1) {
            if (at + 16 > data.size()) return true;
            length = 0;
            for (size_t i = at + 8; i < at + 16; ++i) length = length << 8 | data[i];
        }
        if (length == 0) return false;  // the last box runs to the end
        // A length below 8 cannot even cover the box header: that is damage, not a cut, and gives
        // false. Comparing with data.size() - at instead of adding to at keeps a huge 64-bit
        // length from wrapping round.
        if (length < 8 || length > data.size() - at) return length >= 8;
        at += size_t(length);
    }
    // One to seven bytes left over are the start of a box header that was cut off.
    return at < data.size();
}

// `cut`: the file's boxes run past its end.
ImageResult decode(ReadContext* ctx, const AvifReadApi& api, avifDecoder* decoder, bool cut) {
    if (decoder->image == nullptr) return kImageNotRecognised;
    const avifImage* image = decoder->image;
    // The caller hands such pictures to libheif before anything is begun.
    if (matrixUnconverted(image->matrixCoefficients)) return kImageUnsupportedType;
    // After parsing no planes are decoded yet, so alphaPlane may still be null for a picture with
    // alpha; alphaPresent answers from the container.
    const int comps = image->alphaPlane || decoder->alphaPresent ? 4 : 3;
    if (ctx->params.flags & kLoadMetadata) fileMetadata(ctx, image);
    // The angle counts quarter turns counter-clockwise. The flags decide whether irot and imir
    // hold anything, and -1 is needed for no mirror because 0 is already the top to bottom one.
    const int quarter = (image->transformFlags & AVIF_TRANSFORM_IROT) ? image->irot.angle & 3 : 0;
    const int mirror = (image->transformFlags & AVIF_TRANSFORM_IMIR) ? image->imir.mode & 1 : -1;
    // An odd quarter swaps the sides: a stored 4000 x 3000 picture turned once is announced as
    // 3000 x 4000.
    const int32_t outW = int32_t((quarter & 1) ? image->height : image->width);
    const int32_t outH = int32_t((quarter & 1) ? image->width : image->height);
    if (outW < 1 || outH < 1 || !libraryCheckImageSize(outW, outH, uint64_t(comps) * uint64_t(outW)))
        return kImageBadParameter;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "AVIF", outW, outH, int16_t(comps * 8));
    h.bytesPerPlane = comps * outW;
    h.compression = kCompressLossless;
    h.fullWidth = outW;
    h.fullHeight = outH;
    h.fullBits = int32_t(image->depth);
    h.fullComponents = comps;
    // The same factor of 2^20 that avifRead applies to the file's bytes for its pixel limit; the
    // two should change together.
    h.bestRatio = 1u << 20;
    ctx->imageCount = std::max(1, decoder->imageCount);
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;
    // A page past the last frame begins the image and delivers no rows.
    const int32_t page = ctx->params.page;
    // Negative page numbers also skip decoding and leave the image without rows.
    if (page >= 0 && page < decoder->imageCount) {
        const avifResult decoded = api.avifDecoderNthImage(decoder, uint32_t(page));
        if (decoded != AVIF_RESULT_OK) {
            // libavif's own words: a damaged frame is not mistaken for a cut
            // file, nor a cut one for damage.
            setAvifMessage(ctx, api, cut ? AVIF_RESULT_TRUNCATED_DATA : decoded);
            // A cut file is a read error even when libavif complains of something else, since
            // missing bytes often surface as a decoding failure.
            result = decoded == AVIF_RESULT_TRUNCATED_DATA || cut ? kImageReadError : kImageCorrupt;
        }
        else if (int32_t(decoder->image->width) != int32_t(image->width) ||
                 int32_t(decoder->image->height) != int32_t(image->height))
            result = kImageCorrupt;  // frames of one sequence share their size
        else
            result = deliverFrame(ctx, api, decoder, &h, comps, quarter, mirror);
    }
    // Once readerBeginImage has succeeded, this runs on every path, failed frames included. The
    // frame's result is still what the caller gets.
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

}  // namespace

ImageResult avifRead(FileStream* stream, ReadContext* ctx) {
    void* lib = externalLibraryOpen(kExtAvif);
    AvifReadApi api;
    // A missing library and one too old to have all functions end alike: libheif reads the
    // untouched stream from where it stands.
    if (!loadReadApi(lib, api)) {
        externalLibraryClose(lib);
        return heifRead(stream, ctx);
    }
    uint8_t head[12] = {};
    ImageResult result = kImageNotRecognised;
    std::vector<uint8_t> data;
    // Twelve bytes cover the box length, the name ftyp and the major brand. Nothing but the name
    // is compared, so the brand is left for libavif to judge.
    const size_t got = streamRead(head, 1, sizeof head, stream);
    if (got != sizeof head) {
        // Cut inside the file-type box, after its name.
        result = got >= 8 && !std::memcmp(head + 4, "ftyp", 4) ? readerCutShort(ctx, "AVIF") : kImageReadError;
    } else if (!std::memcmp(head + 4, "ftyp", 4) && readWholeStream(stream, &data)) {
        if (avifDecoder* decoder = api.avifDecoderCreate()) {
            decoder->maxThreads = 1;
            // libavif's own limit, grids included, from the caps and from
            // what the file's bytes can hold at three bytes a pixel.
            uint64_t pixels = std::min<uint64_t>(libraryLimits().maxPixels, decoder->imageSizeLimit);
            uint64_t held = 0;
            // A file of 500 bytes counts as 512 * 2^20 = 536870912 bytes, or 178956970 pixels at
            // most. If the product overflows, the earlier limit stays. kRatioFreeBytes sets a
            // floor so that tiny files are not refused by the ratio.
            if (checkedMul(data.size() + sizeof head, 1u << 20, &held))
                pixels = std::min<uint64_t>(pixels, std::max<uint64_t>(held, kRatioFreeBytes) / 3);
            // The cast loses nothing, because pixels started at no more than the decoder's own
            // 32-bit limit and was only lowered since.
            decoder->imageSizeLimit = uint32_t(pixels);
            // libavif reads from this memory without copying it, so data must stay alive and
            // unchanged until the decoder is destroyed.
            avifResult r = api.avifDecoderSetIOMemory(decoder, data.data(), data.size());
            if (r == AVIF_RESULT_OK) r = api.avifDecoderParse(decoder);
            // When parsing fails on a file whose boxes run past its end, the cut is reported in
            // place of libavif's complaint. Other failures keep kImageNotRecognised and add the
            // message.
            if (r == AVIF_RESULT_OK)
                result = decode(ctx, api, decoder, boxesCut(data));
            else if (r == AVIF_RESULT_TRUNCATED_DATA || boxesCut(data))
                result = readerCutShort(ctx, "AVIF");
            else
                setAvifMessage(ctx, api, r);
            api.avifDecoderDestroy(decoder);
        }
    }
    // Must follow avifDecoderDestroy, since the pointers in api lead into this library.
    externalLibraryClose(lib);
    // decode gives this result before it adds metadata or begins an image, so libheif can start
    // afresh without anything arriving twice. The stream was read here and has to go back to its
    // start first.
    if (result == kImageUnsupportedType) {
        // Constant-luminance and other matrices go to libheif, which
        // converts them; without it the picture is named, not mistaken.
        if (heifIsAvailable(nullptr) && streamSeek(stream, 0, SEEK_SET) == 0) return heifRead(stream, ctx);
        result = readerFail(ctx, kImageTryNext, kFailUnsupported, "AVIF : the picture's colour matrix is not read !");
    }
    return result;
}

int avifIsAvailable(const FormatCheckContext* check) {
    return externalLibraryPresent(kExtAvif) || heifIsAvailable(check) ? 1 : 0;
}

// ---- writing through libavif

namespace {

// Owns what one encoding run allocates, so that encodeWithLibavif can return early at any step.
// The api table and the library behind it must outlive this object.
struct AvifWriteState {
    const AvifWriteApi* api;
    avifImage* image = nullptr;
    avifEncoder* encoder = nullptr;
    avifRGBImage rgb{};
    bool rgbAllocated = false;
    avifRWData output{};
    ~AvifWriteState() {
        if (rgbAllocated) api->avifRGBImageFreePixels(&rgb);
        if (output.data) api->avifRWDataFree(&output);
        if (encoder && api->avifEncoderDestroy) api->avifEncoderDestroy(encoder);  // joins its threads
        if (image && api->avifImageDestroy) api->avifImageDestroy(image);
    }
};

}  // namespace

// Negative means no choice was made and gives 6. Larger requests stop at 10, the fastest speed
// libavif knows.
int avifSpeedOf(int requested) { return requested < 0 ? 6 : std::min(requested, 10); }

// Turns quality, where more is better, into AV1's quantizer scale, where 0 is best and 63 worst.
// Quality 75 gives 63 - 4725 / 100 = 63 - 47 = 16, and negative qualities count as 0 and give 63.
int avifQuantizerFor(int quality) { return quality >= 100 ? 0 : 63 - std::max(quality, 0) * 63 / 100; }

namespace {

ImageResult encodeWithLibavif(FileStream* stream, WriteContext* ctx, const AvifWriteApi& api) {
    AvifWriteState st{&api};
    const ChromaSubsampling f = ctx->params.heif.chroma;
    // Any chroma choice other than 4:4:4 and 4:2:2 is written as 4:2:0.
    st.image = api.avifImageCreate(uint32_t(ctx->width), uint32_t(ctx->height), 8,
                                   f == ChromaSubsampling::Yuv444   ? AVIF_PIXEL_FORMAT_YUV444
                                   : f == ChromaSubsampling::Yuv422 ? AVIF_PIXEL_FORMAT_YUV422
                                                                    : AVIF_PIXEL_FORMAT_YUV420);
    if (!st.image) return kImageNotRecognised;
    const bool alpha = ctx->bitsPerPixel == 32;
    api.avifRGBImageSetDefaults(&st.rgb, st.image);
    st.rgb.depth = 8;
    st.rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    api.avifRGBImageAllocatePixels(&st.rgb);
    if (!st.rgb.pixels) return kImageNoMemory;
    // Set only after the allocation is known to have worked; from here the destructor frees the
    // pixels.
    st.rgbAllocated = true;

    // The metadata the keep switches let through, as the libheif road writes it.
    const SaveParams& p = ctx->params;
    MetadataBlock* chain = const_cast<MetadataBlock*>(ctx->metadata);
    const MetadataBlock* icc = metadataFindIcc(chain);
    // ICC is governed by a bit in the flags, Exif and XMP by switches of their own. All three must
    // be attached before avifEncoderAddImage takes the image.
    if ((p.flags & kSaveKeepIcc) && icc && icc->data && icc->size > 0)
        api.avifImageSetProfileICC(st.image, icc->data, size_t(icc->size));
    size_t tiffSize = 0;
    const MetadataBlock* exif = metadataFind(chain, kMetaExif);
    if (p.keepExif && exif)
        if (const uint8_t* tiff = exifTiffPart(exif, &tiffSize)) api.avifImageSetMetadataExif(st.image, tiff, tiffSize);
    // strnlen ends the packet at its first zero byte, so a terminator or zero padding in the block
    // is not written, and a block without one is not read past its size.
    const MetadataBlock* xmp = metadataFind(chain, kMetaXmp);
    if (p.keepXmp && xmp && xmp->data && xmp->size > 0)
        api.avifImageSetMetadataXMP(st.image, xmp->data, strnlen(reinterpret_cast<const char*>(xmp->data), size_t(xmp->size)));

    const ImageResult result = writeRowsInto(ctx, "AVIF", alpha ? 4 : 3, st.rgb.pixels, st.rgb.rowBytes);
    if (result != kImageOk) return result;
    if (api.avifImageRGBToYUV(st.image, &st.rgb) != AVIF_RESULT_OK) return kImageWriteError;
    // The RGB copy is no longer needed after the conversion, and freeing it now lowers the memory
    // in use while encoding. Clearing the flag keeps the destructor from freeing it again.
    api.avifRGBImageFreePixels(&st.rgb);
    st.rgbAllocated = false;

    st.encoder = api.avifEncoderCreate();
    if (!st.encoder) return kImageNotRecognised;
    const int q = avifQuantizerFor(ctx->params.quality);
    st.encoder->maxThreads = 4;
    // Equal lower and upper bounds pin the quantizer, so the quality asked for is used as it is.
    // Alpha gets the same value as colour.
    st.encoder->minQuantizer = st.encoder->maxQuantizer = q;
    st.encoder->minQuantizerAlpha = st.encoder->maxQuantizerAlpha = q;
    st.encoder->speed = avifSpeedOf(ctx->params.heif.speed);
    // The single-image flag makes this a still picture, for which the duration of 1 has no
    // meaning. The finished file lies whole in st.output before a byte is written.
    if (api.avifEncoderAddImage(st.encoder, st.image, 1, AVIF_ADD_IMAGE_FLAG_SINGLE) != AVIF_RESULT_OK ||
        api.avifEncoderFinish(st.encoder, &st.output) != AVIF_RESULT_OK)
        return kImageWriteError;
    if (streamWrite(st.output.data, 1, st.output.size, stream) != st.output.size) return kImageWriteError;
    return kImageOk;
}

}  // namespace

ImageResult avifWrite(StreamSource* target, WriteContext* ctx) {
    // The presence of libheif alone decides. If its writer then fails, that result is returned and
    // libavif is not tried.
    if (externalLibraryPresent(kExtHeif)) return heifWriteWithLibrary(target, ctx, false);
    void* lib = externalLibraryOpen(kExtAvif);
    AvifWriteApi api;
    if (!loadWriteApi(lib, api)) {
        externalLibraryClose(lib);
        return kImageNotRecognised;
    }
    ImageResult result = kImageCannotCreate;
    // The target is opened only after the encoder's functions are known to be there, so a missing
    // library leaves an existing file alone.
    if (FileStream* stream = streamOpen(target, kStreamWriteBinary)) {
        result = encodeWithLibavif(stream, ctx, api);
        // Catches an error the C stream has noted although the write call reported full length. A
        // stream without a FILE behind it skips the test.
        if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
        streamClose(stream);
    }
    // encodeWithLibavif has returned by now, so the destructor of its state has already made its
    // last calls into the library.
    externalLibraryClose(lib);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtAvif = {0, "avif", "AVIF", "avif",
    avifRead, avifWrite, writeCapsThreeFourChannel, avifIsAvailable, {}, nullptr, kFormatWritesIcc};
