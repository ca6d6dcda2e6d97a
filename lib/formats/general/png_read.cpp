// PNG reader over libpng: layout choice, text and profile metadata, rows to
// the read pipeline. Animation composition lives in apng.cpp, the CgBI
// rewrite at the end of this file.
//
// libpng reports errors with a longjmp back to the frame that called
// setjmp; those frames and every frame in between own no C++ object, and all
// state a jump must see lives in a record reached through a pointer.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/resize_filters.h"
#include "lib/core/resize_fixed.h"
#include "lib/formats/general/png.h"
#include "lib/core/format_table.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const char kPngName[] = "Portable Network Graphics";

// Keys of text chunks after the image data that become information items.
const char* const kInfoKeys[] = {"Artist",   "Author", "Comment",  "Copyright", "Creation Time", "Description",
                                 "Disclaimer", "Document", "Label", "Make",     "Model",         "Software",
                                 "Source",   "TimeStamp", "Title", "URL",      "Warning"};

// Everything a libpng error jump must find intact.
struct PngReadState {
    png_structp png;
    png_infop info;
    png_infop endInfo;
    FileStream* stream;
    ReadContext* ctx;
    uint8_t* pairRow;        // grey + alpha row before expansion
    uint8_t* wideRow;        // a row of 16-bit samples before they become bytes
    uint8_t* image;          // whole interlaced image
    png_bytep* rowPointers;
    int32_t rowsDone;
    ImageResult lastPut;
    int stage;               // 0 header, 1 before rows, 2 rows, 3 after rows
    int ended;               // end-image called
    // Animation chunks seen before the image data.
    int hasActl;
    uint32_t frameCount;
    // Palette handed to end-image.
    int paletteForm;
    uint8_t palette[256 * 4];
    int hasPalette;
    int composePalette;      // translucent entries composited on white
    int scanned;             // the diagnostic walk took the trailing comment and XMP
    int whole;               // the file holds its end chunk whole
    int animationDamaged;    // only the default image is read; the message says why
    char errorText[kPngErrorTextBytes];  // libpng's last error
    // Resized while reading: the rows go to the resampler, and the
    // pipeline gets the picture at its target size once they are all in.
    FixedStream* shrink;
    BitmapRecord small;      // the resampler's picture at the target size
    int shrinking;           // rows are going to the resampler
    uint32_t alpha;          // RGBA: the first pixel's alpha; the rest must match it
    // The read begins again and decodes the whole picture: the resampler's
    // rows would not be the whole picture resized (an alpha that varies, a
    // damaged file, whose rows are kept as they are read).
    int readWhole;
    int metadataTaken;       // a second read adds none of it again
};

int pngUserChunk(png_structp png, png_unknown_chunkp chunk) {
    PngReadState* s = static_cast<PngReadState*>(png_get_user_chunk_ptr(png));
    if (!s || s->stage != 0) return 0;
    if (std::memcmp(chunk->name, "acTL", 4) == 0 && chunk->size >= 8) {
        s->hasActl = 1;
        s->frameCount = png_get_uint_32(chunk->data);
    }
    return 0;
}

bool startsWith(const char* text, const char* prefix) {
    return bytesStartWith(text, std::strlen(text), prefix, std::strlen(prefix));
}

bool equalNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const int x = *a >= 'A' && *a <= 'Z' ? *a + 32 : *a;
        const int y = *b >= 'A' && *b <= 'Z' ? *b + 32 : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

void addXmp(ReadContext* ctx, const png_text& t) {
    const size_t n = std::strlen(t.text);
    if (n + 1 <= size_t(INT32_MAX)) readerAddMetadata(ctx, kMetaXmp, t.text, int32_t(n + 1));
}

void addRawIptc(ReadContext* ctx, const png_text& t) {
    int length = 0;
    unsigned char* bytes = pngDecodeRawProfile(t.text, &length);
    if (!bytes) return;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(length) + 14));
    if (block) {
        std::memcpy(block, "Photoshop 3.0", 14);
        std::memcpy(block + 14, bytes, size_t(length));
        readerAddMetadata(ctx, kMetaIptc, block, length + 14);
        std::free(block);
    }
    std::free(bytes);
}

// Text chunks ahead of the image data.
void takeLeadingTexts(PngReadState* s) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(s->png, s->info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        if (!t.key || !t.text) continue;
        if (std::strcmp(t.key, "Comment") == 0)
            readerAppendComment(s->ctx, t.text, 0);
        else if (std::strcmp(t.key, "XML:com.adobe.xmp") == 0)
            addXmp(s->ctx, t);
        else if (startsWith(t.key, "Raw profile type iptc"))
            addRawIptc(s->ctx, t);
        else
            readerAddTextPair(s->ctx, t.key, t.text);
    }
}

// Text chunks after the image data.
void takeTrailingTexts(PngReadState* s) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(s->png, s->endInfo, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        if (!t.key || !t.text) continue;
        const bool taken =
            s->scanned && (std::strcmp(t.key, "XML:com.adobe.xmp") == 0 || std::strcmp(t.key, "Comment") == 0);
        if (taken) continue;
        if (std::strcmp(t.key, "XML:com.adobe.xmp") == 0) {
            addXmp(s->ctx, t);
        } else if (startsWith(t.key, "Raw profile type iptc")) {
            addRawIptc(s->ctx, t);
        } else if (equalNoCase(t.key, "comment")) {
            readerAppendComment(s->ctx, t.text, 0);
        } else {
            for (const char* key : kInfoKeys)
                if (std::strcmp(t.key, key) == 0) readerAddInfo(s->ctx, t.key, t.text, 0);
        }
    }
}

void endOnce(PngReadState* s) {
    if (s->ended) return;
    s->ended = 1;
    if (s->hasPalette)
        s->ctx->endImage(s->ctx, s->paletteForm, 8, s->palette);
    else
        s->ctx->endImage(s->ctx, 0, 0, nullptr);
}

// The palette end-image gets: RGB, or RGBA when tRNS makes entries translucent.
void preparePalette(PngReadState* s) {
    png_colorp plte = nullptr;
    int count = 0;
    if (!png_get_PLTE(s->png, s->info, &plte, &count) || !plte) return;
    if (count > 256) count = 256;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p transColor = nullptr;
    if (png_get_valid(s->png, s->info, PNG_INFO_tRNS))
        png_get_tRNS(s->png, s->info, &alpha, &alphaCount, &transColor);
    int below = 0;
    for (int i = 0; i < alphaCount && alpha; ++i)
        if (alpha[i] < 255) ++below;
    std::memset(s->palette, 0, sizeof s->palette);
    s->hasPalette = 1;
    if (s->composePalette) {
        s->paletteForm = 0;
        for (int i = 0; i < count; ++i) {
            const unsigned a = i < alphaCount && alpha ? alpha[i] : 255;
            s->palette[3 * i] = uint8_t((plte[i].red * a + 255 * (255 - a) + 127) / 255);
            s->palette[3 * i + 1] = uint8_t((plte[i].green * a + 255 * (255 - a) + 127) / 255);
            s->palette[3 * i + 2] = uint8_t((plte[i].blue * a + 255 * (255 - a) + 127) / 255);
        }
    } else if (below < 2) {
        s->paletteForm = 0;
        for (int i = 0; i < count; ++i) {
            s->palette[3 * i] = plte[i].red;
            s->palette[3 * i + 1] = plte[i].green;
            s->palette[3 * i + 2] = plte[i].blue;
        }
    } else {
        s->paletteForm = kPalFormRgbx;
        for (int i = 0; i < 256; ++i) s->palette[4 * i + 3] = 255;
        for (int i = 0; i < count; ++i) {
            s->palette[4 * i] = plte[i].red;
            s->palette[4 * i + 1] = plte[i].green;
            s->palette[4 * i + 2] = plte[i].blue;
            if (i < alphaCount) s->palette[4 * i + 3] = alpha[i];
        }
    }
}

void expandGreyAlpha(const uint8_t* pairs, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x, pairs += 2, out += 4) {
        out[0] = out[1] = out[2] = pairs[0];
        out[3] = pairs[1];
    }
}

// Diagnostic walk: lists every chunk on the library's message sink and takes the
// comment and XMP of text chunks after the image data. The stream position
// is put back for the decoder.
void scanTextChunks(FileStream* stream, ReadContext* ctx, long start) {
    const int32_t here = streamTell(stream);
    uint8_t head[8];
    if (streamSeek(stream, int32_t(start), SEEK_SET) != 0 || streamRead(head, 1, 8, stream) != 8 ||
        std::memcmp(head, kPngSignature, 8) != 0) {
        streamSeek(stream, here, SEEK_SET);
        return;
    }
    const uint64_t cap = libraryLimits().maxMetadataBytes;
    bool afterImage = false;
    int64_t pos = start + 8;
    while (streamRead(head, 1, 8, stream) == 8) {
        pos += 8;
        const uint32_t length = png_get_uint_32(head);
        if (int64_t(length) > stream->size - pos) break;
        libraryTrace("%x  %c%c%c%c %d", unsigned(pos), head[4], head[5], head[6], head[7], int(length));
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) afterImage = true;
        const bool isText = std::memcmp(head + 4, "tEXt", 4) == 0;
        const bool isItxt = std::memcmp(head + 4, "iTXt", 4) == 0;
        if (afterImage && (isText || isItxt) && length > 0 && length <= cap) {
            char* data = static_cast<char*>(std::malloc(size_t(length) + 1));
            if (data && streamRead(data, 1, length, stream) == length) {
                data[length] = 0;
                const size_t keyLength = strnlen(data, length);
                // iTXt: flag, method, then an empty language and translated keyword
                const size_t skip = keyLength + 1 + (isItxt ? 4 : 0);
                const bool compressed = isItxt && keyLength + 1 < length && data[keyLength + 1] != 0;
                if (skip <= length && !compressed) {
                    const char* text = data + skip;
                    if (std::strcmp(data, "Comment") == 0)
                        readerAppendComment(ctx, text, 0);
                    else if (std::strcmp(data, "XML:com.adobe.xmp") == 0)
                        readerAddMetadata(ctx, kMetaXmp, text, int32_t(std::strlen(text) + 1));
                }
            }
            std::free(data);
        }
        pos += int64_t(length) + 4;
        if (streamSeek(stream, int32_t(pos), SEEK_SET) != 0) break;
    }
    streamSeek(stream, here, SEEK_SET);
}

// What a walk over the chunk headers finds before libpng reads anything.
struct ChunkSurvey {
    bool headerChunksFit;    // every chunk before the image data lies within the file
    bool trailingChunksFit;  // and every chunk after it
    bool endFound;           // the end chunk, whole
    uint32_t frameControls;  // fcTL chunks: the frames the file really holds
    bool defaultHidden;      // image data before any fcTL: not part of the animation
    uint32_t width, height;  // as the IHDR chunk states them; 0 without one
};

// Walks the chunk headers from the signature, seeking over the data; the
// stream position is put back. A length past the end of the file would make
// libpng allocate and clear that much before it notices.
ChunkSurvey surveyChunks(FileStream* stream, long start) {
    ChunkSurvey out{true, true, false, 0, false, 0, 0};
    const int32_t here = streamTell(stream);
    int64_t pos = start + 8;
    bool afterImage = false;
    uint8_t head[8];
    while (streamSeek(stream, int32_t(pos), SEEK_SET) == 0 && streamRead(head, 1, 8, stream) == 8) {
        const uint32_t length = png_get_uint_32(head);
        const bool imageData = std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "fdAT", 4) == 0;
        if (std::memcmp(head + 4, "fcTL", 4) == 0) ++out.frameControls;
        if (!afterImage && std::memcmp(head + 4, "IDAT", 4) == 0 && out.frameControls == 0) out.defaultHidden = true;
        uint8_t sides[8];
        if (std::memcmp(head + 4, "IHDR", 4) == 0 && length >= 8 && streamRead(sides, 1, 8, stream) == 8) {
            out.width = png_get_uint_32(sides);
            out.height = png_get_uint_32(sides + 4);
        }
        if (imageData) afterImage = true;
        // Image data may be cut short: the rows read stand.
        if (!imageData && int64_t(length) + 12 > stream->size - pos) {
            (afterImage ? out.trailingChunksFit : out.headerChunksFit) = false;
            break;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            out.endFound = true;
            break;
        }
        pos += int64_t(length) + 12;
        if (pos > INT32_MAX) break;
    }
    streamSeek(stream, here, SEEK_SET);
    return out;
}

// What the read turns the file's pixels into.
struct PngLayout {
    int colorType, depth;
    bool interlaced;
    bool greyAlpha;        // grey + alpha pairs, widened to RGBA per row
    bool toAlpha, greyToRgb, widenGrey;
    bool deep;             // 16-bit samples kept, in host byte order
    bool narrow16;         // 16-bit samples made bytes here, not by libpng
    int components;
    int passes;
    int trnsCount;
    png_bytep trnsAlpha;
    int32_t width, height;
    size_t rowBytes;
    int bitsPerPlane;
};

// Picks the output layout from the colour type, transparency and the load's
// compositing wishes, and sets libpng's transforms to match.
void chooseTransforms(PngReadState* s, PngLayout* l) {
    png_structp png = s->png;
    png_infop info = s->info;
    const LoadParams& p = s->ctx->params;
    l->colorType = png_get_color_type(png, info);
    l->depth = png_get_bit_depth(png, info);
    l->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    l->trnsAlpha = nullptr;
    l->trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    if (hasTrns) png_get_tRNS(png, info, &l->trnsAlpha, &l->trnsCount, &trnsColor);
    bool partialTrns = false;
    for (int i = 0; i < l->trnsCount && l->trnsAlpha; ++i)
        if (l->trnsAlpha[i] > 0 && l->trnsAlpha[i] < 255) partialTrns = true;

    const bool composeTrns = p.composeWithTransparency != 0;
    const bool composeAlpha = p.composeWithAlpha != 0;
    bool background = false;
    l->toAlpha = l->greyToRgb = l->greyAlpha = false;
    l->components = 1;
    switch (l->colorType) {
    case PNG_COLOR_TYPE_GRAY:
        if (hasTrns && composeTrns) {
            background = true;
        } else if (hasTrns) {
            l->toAlpha = l->greyToRgb = true;
            l->components = 4;
        }
        break;
    case PNG_COLOR_TYPE_RGB:
        if (composeAlpha) {
            background = true;
            l->components = 3;
        } else if (hasTrns && !s->hasActl) {
            l->toAlpha = true;
            l->components = 4;
        } else {
            l->components = 3;
        }
        break;
    case PNG_COLOR_TYPE_PALETTE:
        // Compositing a palette file rewrites its entries on white; the indices stay.
        if (partialTrns && composeTrns) {
            s->composePalette = 1;
        } else if (partialTrns) {
            l->toAlpha = l->greyToRgb = true;
            l->components = 4;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        l->greyAlpha = true;
        l->components = 4;
        break;
    default:  // RGBA
        if (composeAlpha) {
            background = true;
            l->components = 3;
        } else {
            l->components = 4;
        }
        break;
    }
    if (background) {
        png_color_16 white;
        std::memset(&white, 0, sizeof white);
        const png_uint_16 top = png_uint_16((1u << l->depth) - 1);
        white.red = white.green = white.blue = white.gray = top;
        png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
    }
    // Two- and four-bit grey widens to eight bits so values keep their brightness.
    l->widenGrey = l->colorType == PNG_COLOR_TYPE_GRAY && l->components == 1 && (l->depth == 2 || l->depth == 4);
    if (l->widenGrey) png_set_expand_gray_1_2_4_to_8(png);
    // 16-bit samples stay when the load asks for them; grey and alpha then
    // becomes RGBA through libpng, which keeps the depth.
    l->deep = l->depth == 16 && (p.flags & kLoadKeepDeep) && !s->hasActl;
    if (l->deep && l->greyAlpha) {
        l->greyAlpha = false;
        l->greyToRgb = true;
    }
    if (l->toAlpha) png_set_tRNS_to_alpha(png);
    if (l->greyToRgb) png_set_gray_to_rgb(png);
    // 16-bit samples round to the nearest 8-bit level rather than losing their
    // low byte: by libpng where it transforms the rows further, else here, a
    // row at a time in vectors (libpng's rounding is the same, sample by sample).
    l->narrow16 = l->depth == 16 && !l->deep && !background && !l->toAlpha && !l->greyToRgb && !l->interlaced;
    if (l->depth == 16 && !l->deep && !l->narrow16) png_set_scale_16(png);
    if (l->deep) {
        const uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        if (first) png_set_swap(png);  // the file's samples are big-endian
        // Channel order as the load asks, like the eight-bit rows get it.
        const int order = p.channelOrder;
        if (l->components >= 3 && order != 0) {
            if (l->components == 3 || order == 1 || order == 2 || order > 3) png_set_bgr(png);
            if (l->components == 4 && (order == 1 || order == 3)) png_set_swap_alpha(png);
        }
    }
    l->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    l->width = int32_t(png_get_image_width(png, info));
    l->height = int32_t(png_get_image_height(png, info));
    l->rowBytes = png_get_rowbytes(png, info);
    if (l->narrow16) l->rowBytes /= 2;  // libpng's rows are twice the pipeline's
    const int outDepth = l->depth == 16 || l->widenGrey ? 8 : l->depth;
    l->bitsPerPlane = l->deep ? 16 : l->components == 1 ? outDepth : l->components * 8;
}

// The pipeline's header for the layout: size, depth, resolution, transparent entry.
void fillPngHeader(PngReadState* s, const PngLayout& l, const char* formatText, int cgbi, ImageHeaderRecord* h) {
    ReadContext* ctx = s->ctx;
    ctx->headerInit(h);
    if (cgbi) h->layoutFlags = kRowBgra;
    h->width = l.width;
    h->height = l.height;
    h->planes = 1;
    h->bitsPerPlane = int16_t(l.bitsPerPlane);
    h->bytesPerPlane = l.bitsPerPlane < 8 ? int32_t(l.rowBytes) : int32_t(int64_t(l.width) * l.bitsPerPlane / 8);
    h->compression = kCompressZip;
    h->bestRatio = kPngDeflateBestRatio;
    if (l.deep) {
        // Samples of 16 bits, as many as the layout has.
        h->components = int16_t(l.components);
        h->bytesPerPlane = int32_t(l.rowBytes);
    } else if (l.depth == 16 || l.widenGrey) {
        // The information record reports the file's own depth.
        h->fullWidth = l.width;
        h->fullHeight = l.height;
        h->fullBits = l.depth;
        h->fullComponents = l.components;
        h->fullBytesPerPlane =
            l.depth == 16 ? 2 * h->bytesPerPlane : int32_t((int64_t(l.width) * l.depth + 7) / 8);
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(s->png, s->info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        h->xDpi = int32_t(double(resX) * 0.025399166666666667 + 0.5);
        h->yDpi = int32_t(double(resY) * 0.025399166666666667 + 0.5);
    }
    const bool hasTrns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    if (l.colorType == PNG_COLOR_TYPE_PALETTE && hasTrns && !l.toAlpha && !s->composePalette) {
        for (int i = 0; i < l.trnsCount && l.trnsAlpha; ++i)
            if (l.trnsAlpha[i] != 255) {
                h->transparentIndex = int16_t(i);
                break;
            }
    }
    readerFormatText(h, "%s", formatText ? formatText : kPngName);
    if (l.interlaced) {
        const size_t used = std::strlen(h->formatText);
        infoTextCopy(h->formatText + used, sizeof h->formatText - used, " (Interlaced)");
    }
}

// ICC profile, gamma and chromaticities, and Exif of the chunks before the image data.
void addHeaderMetadata(PngReadState* s, const PngLayout& l) {
    png_structp png = s->png;
    png_infop info = s->info;
    // Unlike a grey profile, gamma holds for the grey made colour too.
    ColourChunks colour;
    pngTakeColourChunks(png, info, &colour);
    readerAddColourChunks(s->ctx, colour);
    const bool greyMadeRgba = l.greyAlpha || l.greyToRgb;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (!greyMadeRgba && png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile &&
        profileLength > 0 && profileLength <= uint32_t(INT32_MAX))
        readerAddMetadata(s->ctx, kMetaIcc, profile, int32_t(profileLength));
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif && exifLength > 0 &&
        exifLength < uint32_t(INT32_MAX) - 6) {
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(exifLength) + 6));
        if (block) {
            std::memcpy(block, "Exif\0\0", 6);
            std::memcpy(block + 6, exif, exifLength);
            readerAddMetadata(s->ctx, kMetaExif, block, int32_t(exifLength + 6));
            std::free(block);
        }
    }
}

ImageResult allocateWideRow(PngReadState* s, const PngLayout& l) {
    if (!l.narrow16 || s->wideRow) return kImageOk;
    s->wideRow = static_cast<uint8_t*>(checkedMalloc(uint64_t(l.rowBytes) * 2));
    return s->wideRow ? kImageOk : kImageNoMemory;
}

// Buffers the rows need beyond the pipeline's: the whole image of an
// interlaced file, the pair row of grey + alpha.
ImageResult allocateRowBuffers(PngReadState* s, const PngLayout& l) {
    if (l.interlaced) {
        if (!libraryCheckImageSize(l.width, l.height, l.rowBytes)) return kImageBadParameter;
        s->image = static_cast<uint8_t*>(checkedMalloc(uint64_t(l.rowBytes) * uint64_t(l.height)));
        s->rowPointers = static_cast<png_bytep*>(checkedMalloc(sizeof(png_bytep) * uint64_t(l.height)));
        if (!s->image || !s->rowPointers) return kImageNoMemory;
        for (int32_t y = 0; y < l.height; ++y) s->rowPointers[y] = s->image + size_t(y) * l.rowBytes;
    }
    if (l.greyAlpha) {
        s->pairRow = static_cast<uint8_t*>(checkedMalloc(l.rowBytes + 16));
        if (!s->pairRow) return kImageNoMemory;
    }
    return allocateWideRow(s, l);
}

// One row from libpng into `dst`, in the layout's bytes.
void readPngRow(PngReadState* s, const PngLayout& l, uint8_t* dst) {
    if (!l.narrow16) {
        png_read_row(s->png, dst, nullptr);
        return;
    }
    png_read_row(s->png, s->wideRow, nullptr);
    samples16To8(s->wideRow, dst, int64_t(l.rowBytes), true);
}

// Every row through put-lines; interlaced files decode their earlier passes first.
void readRows(PngReadState* s, const PngLayout& l, const ImageHeaderRecord& h) {
    png_structp png = s->png;
    if (l.interlaced)
        for (int pass = 0; pass < l.passes - 1; ++pass)
            png_read_rows(png, s->rowPointers, nullptr, png_uint_32(l.height));
    s->stage = 2;
    for (int32_t y = 0; y < l.height; ++y) {
        uint8_t* target = l.greyAlpha ? s->pairRow : h.rowBuffer;
        if (l.interlaced) {
            png_read_row(png, s->rowPointers[y], nullptr);
            if (l.greyAlpha)
                target = s->rowPointers[y];
            else
                std::memcpy(h.rowBuffer, s->rowPointers[y], l.rowBytes);
        } else {
            readPngRow(s, l, target);
        }
        if (l.greyAlpha) expandGreyAlpha(target, h.rowBuffer, l.width);
        s->rowsDone = y + 1;
        s->lastPut = s->ctx->putLines(s->ctx, -1, -1, 1);
        if (s->lastPut) break;
    }
    endOnce(s);
}

// Every row was read: the picture stands, but a file that ends before its
// end chunk is whole was cut all the same.
ImageResult rowsStand(PngReadState* s) {
    if (s->animationDamaged) return kImageCorrupt;
    if (s->whole) return kImageOk;
    readerSetTruncated(s->ctx, "PNG");
    return kImageReadError;
}

// libpng asks for image data a buffer at a time, and a request past the end
// of a cut file would lose every row the bytes before it still hold: each
// read of a cut file leaves the next request no longer than what is left.
void cutStreamRead(png_structp png, png_bytep data, size_t length) {
    pngStreamRead(png, data, length);
    FileStream* stream = *static_cast<FileStream**>(png_get_io_ptr(png));
    const int64_t left = stream->size - int64_t(streamTell(stream));
    const int64_t request = 8192;
    png_set_compression_buffer_size(png, size_t(left < 1 ? 1 : left < request ? left : request));
}

// Whether the load's target is reached by resampling the rows as they come
// (LoadParams::resizeWhileReading): a plain picture (no interlace, no
// animation) of 8-bit grey, RGB or RGBA samples that end-image leaves as they
// are, made smaller. The rows then go through the same fixed-point resampler
// as a picture resized after loading, so the result is the same; one whose
// alpha turns out to vary is read again whole, as those are resized weighed
// by their alpha.
bool shrinkApplies(const PngReadState* s, const PngLayout& l, const ImageHeaderRecord& h) {
    const ReadContext* ctx = s->ctx;
    const LoadParams& p = ctx->params;
    if (s->readWhole || !(p.flags & kLoadShrinkOnLoad) || p.resizeWhileReading < kResizeHermite || p.rowSink ||
        ctx->noPixels || p.rowFlags != 0 || (p.flags & kLoadTrueColorAsCmyk))
        return false;
    if (p.targetWidth < 1 || p.targetHeight < 1 || p.targetWidth > l.width || p.targetHeight > l.height ||
        (p.targetWidth == l.width && p.targetHeight == l.height))
        return false;
    if (l.interlaced || l.deep || s->hasActl || ctx->imageCount > 1 || h.transparentIndex >= 0 ||
        h.layoutFlags != 0 || h.orientation != 0)
        return false;
    const bool grey = l.components == 1 && l.bitsPerPlane == 8;
    const bool colour = (l.components == 3 && l.bitsPerPlane == 24) || (l.components == 4 && l.bitsPerPlane == 32);
    if (!grey && !colour) return false;
    if (l.colorType == PNG_COLOR_TYPE_PALETTE && l.components == 1) return false;
    // A profile end-image applies would not match a picture resampled before it.
    const int f = p.iccFlags;
    if (colour && (((f & 2) && metadataFindIcc(ctx->metadata)) || ((f & 3) && p.rgbProfileChoice > 0))) return false;
    // The sizes a whole read would check first.
    const uint64_t rowBytes = uint64_t(l.width) * uint64_t(l.components);
    return libraryCheckImageSize(l.width, l.height, rowBytes) &&
           libraryCheckClaimedBytes(rowBytes * uint64_t(l.height), ctx->sourceBytes, kPngDeflateBestRatio);
}

// Whether an RGBA row keeps the alpha of the picture's first pixel.
bool alphaStays(PngReadState* s, const uint8_t* row, int32_t width, bool first) {
    if (first) s->alpha = row[3];
    for (int32_t x = 0; x < width; ++x)
        if (row[int64_t(x) * 4 + 3] != s->alpha) return false;
    return true;
}

void freeShrink(PngReadState* s) {
    fixedStreamFree(s->shrink);
    s->shrink = nullptr;
    bitmapFree(&s->small);
}

// The rows through the resampler, then the picture at its target size to the
// pipeline. kImageOk with readWhole set when the read must begin again.
ImageResult shrinkRows(PngReadState* s, const PngLayout& l, const ImageHeaderRecord& h) {
    ReadContext* ctx = s->ctx;
    const LoadParams& p = ctx->params;
    const int channels = l.components;
    const uint16_t type = channels == 1 ? uint16_t(kPixGrey) : channels == 3 ? uint16_t(kPixRgb) : uint16_t(kPixRgba);
    if (bitmapAllocate(&s->small, type, 1, p.targetWidth, p.targetHeight) != kImageOk) return kImageNoMemory;
    s->shrink = fixedStreamBegin(resizeFilterForMode(ResizeMode(p.resizeWhileReading)), l.width, l.height, &s->small,
                                 channels, resizeThreadsFor(int64_t(l.width) * l.height * channels));
    if (!s->shrink) return kImageNoMemory;
    if (l.greyAlpha) {
        s->pairRow = static_cast<uint8_t*>(checkedMalloc(l.rowBytes + 16));
        if (!s->pairRow) return kImageNoMemory;
    }
    if (allocateWideRow(s, l) != kImageOk) return kImageNoMemory;
    s->shrinking = 1;
    s->stage = 2;
    for (int32_t y = 0; y < l.height; ++y) {
        uint8_t* slot = fixedStreamRow(s->shrink, y);
        if (!slot) {
            s->readWhole = 1;
            return kImageOk;
        }
        readPngRow(s, l, l.greyAlpha ? s->pairRow : slot);
        if (l.greyAlpha) expandGreyAlpha(s->pairRow, slot, l.width);
        if (channels == 4 && !alphaStays(s, slot, l.width, y == 0)) {
            s->readWhole = 1;
            return kImageOk;
        }
        fixedStreamRowsIn(s->shrink, y + 1);
        s->rowsDone = y + 1;
        if ((y & 63) == 63 && readerPollCancel(ctx)) return kImageCancelled;
    }
    s->shrinking = 0;
    fixedStreamFinish(s->shrink);

    // The picture the pipeline gets; the information tells the file's own size and depth.
    ImageHeaderRecord small = h;
    small.width = p.targetWidth;
    small.height = p.targetHeight;
    small.bytesPerPlane = int32_t(int64_t(small.width) * channels);
    if (h.fullWidth < 1) {
        small.fullBits = l.bitsPerPlane <= 8 ? l.bitsPerPlane : 8;
        small.fullComponents = int16_t(channels);
        small.fullBytesPerPlane = h.bytesPerPlane;
    }
    small.fullWidth = l.width;
    small.fullHeight = l.height;
    ImageResult r = ctx->beginImage(ctx, &small);
    if (r) return r;
    for (int32_t y = 0; y < small.height; ++y) {
        std::memcpy(small.rowBuffer, bitmapRow(&s->small, y), size_t(small.bytesPerPlane));
        s->lastPut = ctx->putLines(ctx, -1, -1, 1);
        if (s->lastPut) break;
    }
    if (!s->lastPut) ctx->transformFlags |= kTransformResizedWhileReading;
    endOnce(s);
    freeShrink(s);
    return s->lastPut;
}

// The part of the read that libpng may jump out of. Returns the result; the
// caller frees the state.
ImageResult decode(PngReadState* s, const char* formatText, int cgbi, long start) {
    ReadContext* ctx = s->ctx;
    if (setjmp(png_jmpbuf(s->png))) {
        // The signature matched: running out of data before the rows is a cut
        // file, and a header libpng refuses is named in its words.
        if (s->stage == 0) {
            if (streamEof(s->stream)) return readerCutShort(ctx, "PNG");
            char message[64];
            std::snprintf(message, sizeof message, "PNG : %s !", s->errorText[0] ? s->errorText : "bad header");
            return readerFail(ctx, kImageTryNext, kFailBadHeader, message);
        }
        // Later, data that end early were cut; anything else libpng met is
        // damage, in its words.
        char message[64];
        std::snprintf(message, sizeof message, "PNG : %s !", s->errorText[0] ? s->errorText : "damaged data");
        // Rows the resampler had are no picture yet: the whole read keeps what a damaged file holds.
        if (s->shrinking) {
            s->readWhole = 1;
            return kImageOk;
        }
        if (s->stage == 1) {
            if (s->lastPut == kImageCancelled) return kImageCancelled;
            return streamEof(s->stream) ? readerCutShort(ctx, "PNG") : readerFail(ctx, kImageCorrupt, kFailBadData, message);
        }
        if (s->stage == 2) {
            endOnce(s);
            if (s->lastPut == kImageCancelled) return kImageCancelled;
            if (s->rowsDone < int32_t(png_get_image_height(s->png, s->info))) {
                if (streamEof(s->stream)) {
                    readerSetTruncated(ctx, "PNG");
                    return kImageReadError;
                }
                return readerFail(ctx, kImageReadError, kFailBadData, message);
            }
        }
        return rowsStand(s);  // after all rows: the image stands
    }
    png_structp png = s->png;
    png_set_sig_bytes(png, 8);
    pngApplyReadLimits(png);
    png_set_read_user_chunk_fn(png, s, pngUserChunk);
    if (cgbi) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    const ChunkSurvey survey = surveyChunks(s->stream, start);
    if (!survey.headerChunksFit) return readerCutShort(ctx, "PNG");
    s->whole = survey.endFound;
    png_set_read_fn(png, &s->stream, s->whole ? pngStreamRead : cutStreamRead);
    // A whole file's image data is taken a chunk at a time (the usual writers'
    // chunks hold 8 to 32 KiB) rather than libpng's 8 KiB pieces: fewer reads.
    if (s->whole) png_set_compression_buffer_size(png, 32768);
    // libpng would answer a side past its limit with "Invalid IHDR data";
    // the program's own limit is named instead.
    if (survey.width > uint32_t(kReaderMaxSide) || survey.height > uint32_t(kReaderMaxSide))
        return readerRefuseSides(ctx, "PNG", survey.width, survey.height);
    png_read_info(png, s->info);
    s->stage = 1;

    const uint32_t flags = ctx->params.flags;
    PngLayout l;
    chooseTransforms(s, &l);
    // What libpng will hand over must match the layout chosen above.
    const size_t expectRowBytes = l.deep        ? size_t(l.width) * size_t(l.components) * 2
                                  : l.greyAlpha ? size_t(l.width) * 2
                                                : (size_t(l.width) * size_t(l.bitsPerPlane) + 7) / 8;
    if (l.rowBytes != expectRowBytes) return kImageNotRecognised;

    if ((flags & (kLoadComments | kLoadMetadata)) && !s->metadataTaken) takeLeadingTexts(s);
    ImageHeaderRecord h;
    fillPngHeader(s, l, formatText, cgbi, &h);
    // Damaged animation chunks leave the default image, as the animated
    // PNG's rules ask, and the load says what is wrong.
    const char* damage = s->hasActl && !formatText ? pngAnimationDamage(s->stream, start) : nullptr;
    if (damage) {
        readerFail(ctx, kImageOk, kFailBadData, damage);
        s->animationDamaged = 1;
    } else if (ctx->params.targetWidth < 1 && s->hasActl) {
        // Pages are the frames present, whatever the animation chunk claims.
        const uint32_t frames = s->frameCount < survey.frameControls ? s->frameCount : survey.frameControls;
        ctx->imageCount = int32_t(frames < 1 ? 1 : frames > 0x7FFFFFFF ? 0x7FFFFFFF : frames);
    }
    if ((flags & kLoadMetadata) && !s->metadataTaken) addHeaderMetadata(s, l);

    // A hidden default image is no page: even a single animation frame is composed.
    const bool hiddenDefault = s->hasActl && !damage && survey.defaultHidden && survey.frameControls > 0;
    if (!formatText && (ctx->imageCount > 1 || hiddenDefault)) {
        // The composition walks the file on its own and puts the position back.
        const int32_t here = streamTell(s->stream);
        const ImageResult r = pngComposeAnimation(s->stream, ctx, start);
        if (r == kImageCorrupt) {
            s->animationDamaged = 1;
            ctx->imageCount = 1;
        } else if (r != kImageNoMemory) {
            return r;
        }
        streamSeek(s->stream, here, SEEK_SET);
    }

    if (l.colorType == PNG_COLOR_TYPE_PALETTE) preparePalette(s);
    s->scanned = (flags & kLoadScanChunks) && (flags & kLoadMetadata);
    if (s->scanned && !s->metadataTaken) scanTextChunks(s->stream, ctx, start);
    s->metadataTaken = 1;

    ImageResult r;
    if (shrinkApplies(s, l, h)) {
        r = shrinkRows(s, l, h);
        if (r || s->readWhole) return r;
    } else {
        // Begin-image checks the claimed size before the buffers below exist.
        r = ctx->beginImage(ctx, &h);
        if (r) return r;
        r = allocateRowBuffers(s, l);
        if (r) {
            endOnce(s);
            return r;
        }
        readRows(s, l, h);
        if (s->lastPut) return s->lastPut;
    }
    s->stage = 3;
    if (!survey.trailingChunksFit) return rowsStand(s);  // the image stands; its trailing chunks cannot
    png_read_end(png, s->endInfo);
    if (flags & kLoadMetadata) takeTrailingTexts(s);
    return rowsStand(s);
}

}  // namespace

void pngErrorJump(png_structp png, png_const_charp message) {
    // A reader that gave a buffer for them keeps the words for its own
    // reason; otherwise they go to the library's messages.
    if (char* keep = static_cast<char*>(png_get_error_ptr(png)))
        infoTextCopy(keep, kPngErrorTextBytes, message);
    else
        libraryMessage("libpng: %s", message ? message : "error");
    png_longjmp(png, 1);
}
void pngWarningIgnore(png_structp, png_const_charp) {}

void pngTakeColourChunks(png_structp png, png_infop info, ColourChunks* chunks) {
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) && gamma > 0) {
        chunks->hasGamma = true;
        chunks->gamma = uint32_t(gamma);
    }
    png_fixed_point c[8];
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        bool valid = true;
        for (png_fixed_point v : c) valid = valid && v >= 0;
        if (valid) {
            chunks->hasChromaticities = true;
            for (int i = 0; i < 8; ++i) chunks->chromaticities[i] = uint32_t(c[i]);
        }
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        chunks->hasSrgb = true;
        chunks->srgbIntent = uint8_t(intent);
    }
}

void pngStreamRead(png_structp png, png_bytep data, size_t length) {
    FileStream* stream = *static_cast<FileStream**>(png_get_io_ptr(png));
    if (streamRead(data, 1, length, stream) != length) png_error(png, "Read error");
}

void pngApplyReadLimits(png_structp png) {
    const LibraryLimits limits = libraryLimits();
    // Finite limits keep text and profile chunks from inflating without bound.
    png_set_chunk_malloc_max(png, size_t(limits.maxMetadataBytes > 0x7FFFFFFF ? 0x7FFFFFFF : limits.maxMetadataBytes));
    const uint32_t side = limits.maxSide > 0 ? uint32_t(limits.maxSide) : 0x7FFFFFFF;
    png_set_user_limits(png, side, side);
    // Bounded counts of text, sPLT and unknown chunks kept.
    png_set_chunk_cache_max(png, 1000);
}

ImageResult pngReadImage(FileStream* stream, ReadContext* ctx, const char* formatText, int cgbi) {
    const long start = streamTell(stream);
    uint8_t head[16];
    if (streamRead(head, 1, 8, stream) != 8) return kImageReadError;
    if (std::memcmp(head, kPngSignature, 8) != 0) return kImageNotRecognised;
    if (!cgbi) {
        // Apple's variant puts its own critical chunk ahead of IHDR.
        if (streamRead(head + 8, 1, 8, stream) == 8 && std::memcmp(head + 12, "CgBI", 4) == 0) {
            streamSeek(stream, int32_t(start), SEEK_SET);
            return pngReadCgbi(stream, ctx);
        }
        streamSeek(stream, int32_t(start + 8), SEEK_SET);
    }
    PngReadState* s = static_cast<PngReadState*>(std::calloc(1, sizeof(PngReadState)));
    if (!s) return kImageNoMemory;
    s->stream = stream;
    s->ctx = ctx;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s->errorText, pngErrorJump, pngWarningIgnore);
    if (s->png) s->info = png_create_info_struct(s->png);
    if (s->info) s->endInfo = png_create_info_struct(s->png);
    ImageResult r = kImageNoMemory;
    if (s->endInfo) r = decode(s, formatText, cgbi, start);
    if (s->readWhole && !r) {
        // From the signature on again, as a read of the whole picture.
        png_destroy_read_struct(&s->png, &s->info, &s->endInfo);
        freeShrink(s);
        std::free(s->pairRow);
        std::free(s->wideRow);
        PngReadState* again = static_cast<PngReadState*>(std::calloc(1, sizeof(PngReadState)));
        if (!again) {
            std::free(s);
            return kImageNoMemory;
        }
        again->stream = stream;
        again->ctx = ctx;
        again->readWhole = 1;
        again->metadataTaken = 1;
        std::free(s);
        s = again;
        streamSeek(stream, int32_t(start + 8), SEEK_SET);
        s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s->errorText, pngErrorJump, pngWarningIgnore);
        if (s->png) s->info = png_create_info_struct(s->png);
        if (s->info) s->endInfo = png_create_info_struct(s->png);
        r = s->endInfo ? decode(s, formatText, cgbi, start) : kImageNoMemory;
    }
    png_destroy_read_struct(&s->png, &s->info, &s->endInfo);
    freeShrink(s);
    std::free(s->pairRow);
    std::free(s->wideRow);
    std::free(s->image);
    std::free(s->rowPointers);
    std::free(s);
    return r;
}

ImageResult pngRead(FileStream* stream, ReadContext* ctx) { return pngReadImage(stream, ctx, nullptr, 0); }

unsigned char* pngDecodeRawProfile(const char* text, int* length) {
    if (!text || !*text) return nullptr;
    const char* p = text + 1;
    while (*p && *p != '\n') ++p;  // the profile name line
    while (*p == '\n' || *p == ' ') ++p;
    int64_t n = 0;
    if (textReadDecimal(&p, 0x7FFFFFF0L, &n) != kImageOk || n <= 0) return nullptr;
    while (*p && *p != ' ' && *p != '\n') ++p;
    // The hex digits cannot outnumber the characters left.
    if (std::strlen(p) / 2 < size_t(n)) return nullptr;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(n)));
    if (!out) return nullptr;
    long i = 0;
    int half = -1;
    for (; *p && i < n; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else
            continue;
        if (half < 0) {
            half = v;
        } else {
            out[i++] = static_cast<unsigned char>(half << 4 | v);
            half = -1;
        }
    }
    if (i < n) {
        std::free(out);
        return nullptr;
    }
    *length = int(n);
    return out;
}

// ---------------------------------------------------------------------------
// CgBI: raw-deflate image data and blue-first pixels. The file is rewritten
// with standard image data into a temporary file that the reader decodes.

namespace {

struct CgbiChunk {
    uint32_t length;
    char type[4];
    uint8_t* data;
    uint32_t crc;
};

struct CgbiTable {
    CgbiChunk* chunks;
    int count, capacity;
};

void cgbiFree(CgbiTable* t) {
    for (int i = 0; i < t->count; ++i) std::free(t->chunks[i].data);
    std::free(t->chunks);
    t->chunks = nullptr;
    t->count = t->capacity = 0;
}

// Reads the chunks up to IEND; false when memory runs out.
bool cgbiReadChunks(FileStream* stream, int64_t fileSize, CgbiTable* t) {
    const int kMaxChunks = 65536;
    for (;;) {
        uint8_t head[8];
        if (streamRead(head, 1, 8, stream) != 8) return true;
        const uint32_t length = png_get_uint_32(head);
        if (length == 0 && std::memcmp(head + 4, "IEND", 4) != 0) return true;
        if (int64_t(length) >= fileSize || length > 0x7FFFFFFFu) return true;
        if (t->count >= kMaxChunks) return true;
        if (t->count == t->capacity) {
            const int capacity = t->capacity ? t->capacity * 2 : 32;
            CgbiChunk* grown = static_cast<CgbiChunk*>(std::realloc(t->chunks, sizeof(CgbiChunk) * size_t(capacity)));
            if (!grown) return false;
            t->chunks = grown;
            t->capacity = capacity;
        }
        CgbiChunk& c = t->chunks[t->count];
        c.length = length;
        std::memcpy(c.type, head + 4, 4);
        c.data = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
        if (length && !c.data) return false;
        if (length && streamRead(c.data, 1, length, stream) != length) {
            std::free(c.data);
            return true;
        }
        c.crc = streamReadU32Be(stream);
        ++t->count;
        if (std::memcmp(c.type, "IEND", 4) == 0) return true;
    }
}

// Joins the image data, inflates it as raw deflate and deflates it again
// with a zlib header. kImageNotRecognised when inflation cannot start.
ImageResult cgbiRecompress(CgbiTable* t) {
    int ihdr = -1, first = -1;
    uint64_t joined = 0;
    for (int i = 0; i < t->count; ++i) {
        if (std::memcmp(t->chunks[i].type, "IHDR", 4) == 0 && ihdr < 0) ihdr = i;
        if (std::memcmp(t->chunks[i].type, "IDAT", 4) == 0) {
            if (first < 0) first = i;
            joined += t->chunks[i].length;
        }
    }
    if (first < 0 || joined == 0) return kImageOk;
    if (ihdr < 0 || t->chunks[ihdr].length < 13) return kImageNotRecognised;
    const uint32_t width = png_get_uint_32(t->chunks[ihdr].data);
    const uint32_t height = png_get_uint_32(t->chunks[ihdr].data + 4);
    uint64_t rawSize;
    if (!checkedMul(uint64_t(width), uint64_t(height), &rawSize) || !checkedMul(rawSize, 5, &rawSize) ||
        !libraryCheckImageSize(width, height, uint64_t(width) * 5) || rawSize == 0 || rawSize > 0x7FFFFFFFu)
        return kImageNotRecognised;
    uint8_t* input = static_cast<uint8_t*>(checkedMalloc(joined));
    uint8_t* raw = static_cast<uint8_t*>(checkedMalloc(rawSize));
    if (!input || !raw) {
        std::free(input);
        std::free(raw);
        return kImageNoMemory;
    }
    uint64_t at = 0;
    for (int i = 0; i < t->count; ++i)
        if (std::memcmp(t->chunks[i].type, "IDAT", 4) == 0) {
            if (t->chunks[i].length) std::memcpy(input + at, t->chunks[i].data, t->chunks[i].length);
            at += t->chunks[i].length;
        }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK || joined > 0xFFFFFFFFu) {
        std::free(input);
        std::free(raw);
        return kImageNotRecognised;
    }
    z.next_in = input;
    z.avail_in = uInt(joined);
    z.next_out = raw;
    z.avail_out = uInt(rawSize);
    inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    std::free(input);
    uLongf packedSize = compressBound(produced);
    uint8_t* packed = static_cast<uint8_t*>(checkedMalloc(packedSize));
    if (!packed || compress(packed, &packedSize, raw, produced) != Z_OK) {
        std::free(packed);
        std::free(raw);
        return kImageNoMemory;
    }
    std::free(raw);
    // The first IDAT takes the new data; the others go.
    CgbiChunk& c = t->chunks[first];
    std::free(c.data);
    c.data = packed;
    c.length = uint32_t(packedSize);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>("IDAT"), 4);
    c.crc = uint32_t(crc32(crc, packed, uInt(packedSize)));
    int out = first + 1;
    for (int i = first + 1; i < t->count; ++i) {
        if (std::memcmp(t->chunks[i].type, "IDAT", 4) == 0)
            std::free(t->chunks[i].data);
        else
            t->chunks[out++] = t->chunks[i];
    }
    t->count = out;
    return kImageOk;
}

bool cgbiWrite(FileStream* out, const CgbiTable* t) {
    if (streamWrite(kPngSignature, 1, 8, out) != 8) return false;
    for (int i = 0; i < t->count; ++i) {
        const CgbiChunk& c = t->chunks[i];
        if (std::memcmp(c.type, "CgBI", 4) == 0) continue;
        streamWriteU32Be(c.length, out);
        streamWrite(c.type, 1, 4, out);
        if (c.length && streamWrite(c.data, 1, c.length, out) != c.length) return false;
        if (!streamWriteU32Be(c.crc, out)) return false;
    }
    return true;
}

}  // namespace

ImageResult pngReadCgbi(FileStream* stream, ReadContext* ctx) {
    const int32_t start = streamTell(stream);
    streamSeek(stream, start + 8, SEEK_SET);
    CgbiTable table = {nullptr, 0, 0};
    if (!cgbiReadChunks(stream, stream->size, &table)) {
        cgbiFree(&table);
        return kImageNoMemory;
    }
    ImageResult r = cgbiRecompress(&table);
    if (r) {
        cgbiFree(&table);
        return r;
    }
    char path[kTempNameSize];
    if (!ctx->tempFileName(path)) {
        cgbiFree(&table);
        return kImageNotRecognised;
    }
    StreamSource source;
    ctx->sourceInit(&source, path);
    FileStream* out = ctx->streamOpen(&source, kStreamWriteBinary);
    bool written = out && cgbiWrite(out, &table);
    if (out) ctx->streamClose(out);
    cgbiFree(&table);
    r = kImageNotRecognised;
    if (written) {
        FileStream* in = ctx->streamOpen(&source, kStreamReadBinary);
        if (in) {
            r = pngReadImage(in, ctx, nullptr, 1);
            ctx->streamClose(in);
        }
    }
    fileDelete(path);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPng = {kFormatProbe, "png", "Portable Network Graphics", "png,apng",
    pngRead, pngWrite, pngWriteCaps, nullptr, {}, nullptr,
    kFormatWritesIcc | kFormatWritesColourChunks | kFormatWritesPaletteTransparency | kFormatWritesPaletteAlpha |
        kFormatWritesRowsInOrder | kFormatMostUsed,
    0xE8DEDC};
extern const FormatDescriptor fmtNpm = {kFormatProbe, "npm", "Neopaint Mask", "npm", pngRead};
