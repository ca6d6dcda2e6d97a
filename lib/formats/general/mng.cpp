// MNG reader: the embedded PNG images (IHDR to IEND) are the pages; the
// animation and object language is not run.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/formats/general/png.h"
#include "lib/core/format_table.h"

namespace {

// Reads one embedded PNG picture out of an MNG file. mngRead walks the chunk list from the top,
// counts the images, notes where the requested one starts and gathers the colour chunks that stand
// before it outside any image. It then seeks back to that image and hands the stream to libpng
// through decodeEmbedded, which sends rows to the read pipeline. Both share an MngReadState, which
// mngRead allocates and frees, so cleanup works the same after a normal return and after a libpng
// error jump.
const uint8_t kMngSignature[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Lives on the heap and starts zeroed: its values survive a longjmp, and whatever was never
// allocated stays null for the final frees.
struct MngReadState {
    png_structp png;
    png_infop info;
    FileStream* stream;
    ReadContext* ctx;
    // This buffer and rowPointers are allocated for interlaced images only; other images decode
    // straight into the pipeline's row buffer.
    uint8_t* image;
    png_bytep* rowPointers;
    int stage;          // 0 header, 1 image
    int ended;
    int hasPalette;
    // Red, green, blue triples; entries beyond the PLTE count stay zero, that is black.
    uint8_t palette[768];
    ColourChunks colour;  // the file's own gAMA, cHRM and sRGB before the image
};

// The ended flag keeps endImage to one call, since both the normal path and the error jump come
// through here.
void endOnce(MngReadState* s) {
    if (s->ended) return;
    s->ended = 1;
    s->ctx->endImage(s->ctx, 0, 8, s->hasPalette ? s->palette : nullptr);
}

ImageResult decodeEmbedded(MngReadState* s) {
    ReadContext* ctx = s->ctx;
    // libpng errors land here. Up to the end of png_read_info they mean the data is not
    // recognised; after that the image is closed and a read error returned.
    if (setjmp(png_jmpbuf(s->png))) {
        if (s->stage == 0) return kImageNotRecognised;
        endOnce(s);
        return kImageReadError;
    }
    png_structp png = s->png;
    png_infop info = s->info;
    png_set_read_fn(png, &s->stream, pngStreamRead);
    // An embedded image has no PNG signature, and the stream stands at IHDR's length field.
    // Claiming eight signature bytes as already read makes libpng start directly with that chunk.
    png_set_sig_bytes(png, 8);
    pngApplyReadLimits(png);
    png_read_info(png, info);
    s->stage = 1;
    // The image's own chunks take over from the file's.
    pngTakeColourChunks(png, info, &s->colour);
    readerAddColourChunks(ctx, s->colour);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Transparency stays as a PNG file's does: alpha, and tRNS as alpha,
    // make RGBA (grey too); a palette whose entries are only opaque or fully
    // transparent keeps its transparent entry.
    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColour = nullptr;
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (hasTrns) png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColour);
    bool partialTrns = false;
    int transparentIndex = -1;
    // For a palette with alphas 255, 0 the index becomes 1 and the palette is kept; with 255, 0,
    // 128 the 128 sets partialTrns and the image becomes RGBA. Grey and RGB images have a single
    // transparent colour and no alpha array, hence the null test.
    for (int i = 0; i < trnsCount && trnsAlpha; ++i) {
        if (trnsAlpha[i] > 0 && trnsAlpha[i] < 255) partialTrns = true;
        if (trnsAlpha[i] != 255 && transparentIndex < 0) transparentIndex = i;
    }
    const bool toAlpha = hasTrns && (colorType != PNG_COLOR_TYPE_PALETTE || partialTrns);
    int bits;
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB: bits = toAlpha ? 32 : 24; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: bits = 32; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        bits = 32;
        break;
    case PNG_COLOR_TYPE_GRAY:
        if (toAlpha) {
            png_set_gray_to_rgb(png);
            bits = 32;
            break;
        }
        // Two- and four-bit grey widens to eight bits so values keep their brightness.
        if (depth == 2 || depth == 4) png_set_expand_gray_1_2_4_to_8(png);
        bits = depth == 1 ? 1 : 8;
        break;
    default: bits = toAlpha ? 32 : depth > 8 ? 8 : depth; break;
    }
    if (toAlpha) png_set_tRNS_to_alpha(png);
    // A sample of 0x12FF becomes 0x13, where dropping the low byte would give 0x12.
    if (depth == 16) png_set_scale_16(png);  // rounded, not the high byte
    // Gives 7 for an interlaced image and 1 otherwise; it must be called before
    // png_read_update_info.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int32_t width = int32_t(png_get_image_width(png, info));
    const int32_t height = int32_t(png_get_image_height(png, info));
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Checks that the transforms requested above really yield the announced bit count: 5 pixels of
    // 4 bits need (20 + 7) / 8 = 3 bytes. The row copies below rely on this size.
    if (rowBytes != (size_t(width) * size_t(bits) + 7) / 8) return kImageReadError;

    ImageHeaderRecord h;
    ctx->headerInit(&h);
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.bytesPerPlane = int32_t(rowBytes);
    h.compression = kCompressZip;
    readerFormatText(&h, "%s", interlaced ? "Multiple Network Graphics (Interlaced)" : "Multiple Network Graphics");
    if (colorType == PNG_COLOR_TYPE_PALETTE && !toAlpha) {
        h.transparentIndex = int16_t(transparentIndex);
        png_colorp plte = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &plte, &count) && plte) {
            s->hasPalette = 1;
            for (int i = 0; i < count && i < 256; ++i) {
                s->palette[3 * i] = plte[i].red;
                s->palette[3 * i + 1] = plte[i].green;
                s->palette[3 * i + 2] = plte[i].blue;
            }
        }
    }
    // Interlaced passes each fill in part of the picture, so the whole of it has to be held in
    // memory until the last pass.
    if (interlaced) {
        if (!libraryCheckImageSize(width, height, rowBytes)) return kImageBadParameter;
        s->image = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * uint64_t(height)));
        s->rowPointers = static_cast<png_bytep*>(checkedMalloc(sizeof(png_bytep) * uint64_t(height)));
        if (!s->image || !s->rowPointers) return kImageNoMemory;
        for (int32_t y = 0; y < height; ++y) s->rowPointers[y] = s->image + size_t(y) * rowBytes;
    }
    ImageResult r = ctx->beginImage(ctx, &h);
    if (r) {
        s->ended = 1;
        return r;
    }
    // Runs all passes but the last over the full image. The last one goes row by row in the loop
    // below, where each row is complete once read and can be passed on.
    if (interlaced)
        for (int pass = 0; pass < passes - 1; ++pass) png_read_rows(png, s->rowPointers, nullptr, png_uint_32(height));
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (interlaced) {
            png_read_row(png, s->rowPointers[y], nullptr);
            std::memcpy(h.rowBuffer, s->rowPointers[y], rowBytes);
        } else {
            png_read_row(png, h.rowBuffer, nullptr);
        }
        r = ctx->putLines(ctx, -1, -1, 1);
    }
    // Comes before png_read_end, so an error in the trailing chunks still returns a read error but
    // does not close the image a second time.
    endOnce(s);
    if (r) return r;
    png_read_end(png, nullptr);
    return kImageOk;
}

// A gAMA, cHRM or sRGB chunk of the file itself, whose data the stream
// stands at: it holds for the images after it, and an empty one clears it.
void mngTakeColourChunk(FileStream* stream, const uint8_t* type, uint32_t length, ColourChunks* c) {
    // Sized for cHRM, the largest of the three: eight values of four bytes.
    uint8_t data[32];
    const bool gamma = std::memcmp(type, "gAMA", 4) == 0, chromaticities = std::memcmp(type, "cHRM", 4) == 0;
    const bool srgb = std::memcmp(type, "sRGB", 4) == 0;
    if (!gamma && !chromaticities && !srgb) return;
    const uint32_t wanted = gamma ? 4 : chromaticities ? 32 : 1;
    // A chunk of any other length, or one cut short, counts as unset and so clears the earlier
    // value, just as an empty one does.
    const bool set = length == wanted && streamRead(data, 1, wanted, stream) == wanted;
    if (gamma) {
        // A gamma of zero is treated as none.
        c->hasGamma = set && png_get_uint_32(data) > 0;
        c->gamma = c->hasGamma ? png_get_uint_32(data) : 0;
    } else if (chromaticities) {
        c->hasChromaticities = set;
        for (int i = 0; i < 8; ++i) c->chromaticities[i] = set ? png_get_uint_32(data + 4 * i) : 0;
    } else {
        c->hasSrgb = set;
        c->srgbIntent = set ? data[0] : 0;
    }
}

}  // namespace

// Scans by absolute offsets, so it does not matter how much of a chunk was read before the next
// seek. Counting goes on after the requested page is found, which leaves imageCount at the number
// of images met before the scan stopped.
ImageResult mngRead(FileStream* stream, ReadContext* ctx) {
    uint8_t signature[8];
    if (streamRead(signature, 1, 8, stream) != 8 || std::memcmp(signature, kMngSignature, 8) != 0)
        return kImageNotRecognised;
    ctx->imageCount = 0;
    const int32_t page = readerGetPage(ctx, 0);
    const int64_t fileSize = stream->size;
    int64_t pos = 8, found = -1;
    ColourChunks colour;  // as the file sets them outside its images, up to the one asked for
    // Colour chunks between IHDR and IEND belong to that image and are left for libpng to read.
    bool inImage = false;
    for (;;) {
        uint8_t head[8];
        if (streamSeek(stream, int32_t(pos), SEEK_SET) != 0 || streamRead(head, 1, 8, stream) != 8) break;
        const uint32_t length = png_get_uint_32(head);
        if (int64_t(length) > fileSize) break;
        if (std::memcmp(head + 4, "IHDR", 4) == 0) {
            // Points at the length field, four bytes ahead of the name, where libpng expects a
            // chunk to begin.
            if (ctx->imageCount == page) found = pos;
            ++ctx->imageCount;
            inImage = true;
        } else if (std::memcmp(head + 4, "IEND", 4) == 0) {
            inImage = false;
        } else if (std::memcmp(head + 4, "MEND", 4) == 0) {
            break;
        } else if (!inImage && found < 0) {
            mngTakeColourChunk(stream, head + 4, length, &colour);
        }
        // Length, name and checksum take 12 bytes besides the data: an IHDR of 13 bytes at offset
        // 8 leads to offset 33.
        pos += 12 + int64_t(length);
        // Seek offsets are 32-bit signed, so the scan stops before one would overflow.
        if (pos > fileSize || pos > 0x7FFFFFFF) break;
    }
    if (found < 0) return kImageReadError;
    if (streamSeek(stream, int32_t(found), SEEK_SET) != 0) return kImageReadError;

    MngReadState* s = static_cast<MngReadState*>(std::calloc(1, sizeof(MngReadState)));
    if (!s) return kImageNoMemory;
    s->stream = stream;
    s->ctx = ctx;
    s->colour = colour;
    // Warnings end the read as errors do: an embedded image must be clean.
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngErrorJump);
    if (s->png) s->info = png_create_info_struct(s->png);
    // Stays the result if either libpng structure could not be created.
    ImageResult r = kImageNoMemory;
    if (s->info) r = decodeEmbedded(s);
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    std::free(s->image);
    std::free(s->rowPointers);
    std::free(s);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtMng = {kFormatProbe, "mng", "Multiple Network Graphics", "mng", mngRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0, nullptr, kFormatCategoryAnimation};
