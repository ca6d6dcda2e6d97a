// PNG writer over libpng: rows from the write pipeline, resolution, comment,
// XMP, ICC profile, Exif and the first name/value pair as chunks.
//
// As in the reader, libpng errors jump back to a frame that owns no C++
// object; the state lives in a heap record.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/png.h"

namespace {

// The D50 illuminant an ICC header carries at bytes 68 to 79.
const uint8_t kIccD50[12] = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};

struct PngWriteState {
    png_structp png;
    png_infop info;
    FileStream* stream;
    WriteContext* ctx;
    png_bytep* rowPointers;
    uint8_t* image;          // interlaced rows gathered one fetch at a time
    png_textp texts;
    int textCount;
    char* xmp;               // the packet as a terminated text
    int begun;
};

void streamWriteCallback(png_structp png, png_bytep data, size_t length) {
    FileStream* stream = *static_cast<FileStream**>(png_get_io_ptr(png));
    if (streamWrite(data, 1, length, stream) != length) png_error(png, "Write error");
}

void streamFlushCallback(png_structp) {}

void addText(PngWriteState* s, const char* key, const char* text, bool international) {
    png_text& t = s->texts[s->textCount++];
    std::memset(&t, 0, sizeof t);
    t.compression = international ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<png_charp>(key);
    t.text = const_cast<png_charp>(text);
    t.text_length = international ? 0 : std::strlen(text);
    t.lang = nullptr;
    t.lang_key = nullptr;
}

// libpng takes keys of 1 to 79 characters.
bool usableKey(const char* key) {
    const size_t n = std::strlen(key);
    return n >= 1 && n <= 79;
}

// libpng refuses a profile whose colour space is not the file's: grey for
// the grey colour types, RGB for the others.
bool profileFitsColourType(const MetadataBlock* m, int colorType) {
    const char* space = (colorType & PNG_COLOR_MASK_COLOR) ? "RGB " : "GRAY";
    return m->size >= 20 && std::memcmp(m->data + 16, space, 4) == 0;
}

// Sets the metadata chunks the save switches allow.
void setMetadataChunks(PngWriteState* s, int colorType) {
    WriteContext* ctx = s->ctx;
    const SaveParams& p = ctx->params;
    if (ctx->comment) addText(s, "Comment", ctx->comment, false);
    bool pairDone = false, exifDone = false, iccDone = false, xmpDone = false;
    for (const MetadataBlock* m = ctx->metadata; m; m = m->next) {
        if (!m->data || m->size <= 0) continue;
        switch (m->kind) {
        case kMetaXmp:
            // Packets from JPEG or TIFF carry no terminating NUL: the text is
            // the stored bytes up to the first NUL or the block's end.
            if (p.keepXmp && !xmpDone) {
                const size_t n = strnlen(reinterpret_cast<const char*>(m->data), size_t(m->size));
                s->xmp = static_cast<char*>(std::malloc(n + 1));
                if (!s->xmp) break;
                std::memcpy(s->xmp, m->data, n);
                s->xmp[n] = 0;
                addText(s, "XML:com.adobe.xmp", s->xmp, true);
                xmpDone = true;
            }
            break;
        case kMetaIcc:
            if ((p.flags & kSaveKeepIcc) && !iccDone && m->size >= 81 && std::memcmp(m->data + 68, kIccD50, 12) == 0 &&
                profileFitsColourType(m, colorType)) {
                png_set_iCCP(s->png, s->info, "ICC profile", 0, m->data, png_uint_32(m->size));
                iccDone = true;
            }
            break;
        case kMetaExif:
            if (p.keepExif && !exifDone && m->size > 6) {
                png_set_eXIf_1(s->png, s->info, png_uint_32(m->size - 6), m->data + 6);
                exifDone = true;
            }
            break;
        case kMetaTextPairs: {
            if (!p.keepExif || pairDone || m->size < 6) break;
            // count, then name and value, each NUL-terminated
            const char* name = reinterpret_cast<const char*>(m->data + 4);
            const size_t room = size_t(m->size) - 4;
            const size_t nameLength = strnlen(name, room);
            if (nameLength + 1 >= room) break;
            const char* value = name + nameLength + 1;
            if (strnlen(value, room - nameLength - 1) == room - nameLength - 1) break;
            if (usableKey(name)) addText(s, name, value, false);
            pairDone = true;
            break;
        }
        default: break;
        }
    }
    // Gamma and chromaticities travel as the profile does. The sRGB chunk
    // and a profile exclude each other: the profile wins.
    ColourChunks colour;
    if ((p.flags & kSaveKeepIcc) && metadataGetColourChunks(ctx->metadata, &colour)) {
        // libpng takes gammas of 0.00016 to 6250 only.
        if (colour.hasGamma && colour.gamma >= 16 && colour.gamma <= 625000000)
            png_set_gAMA_fixed(s->png, s->info, png_fixed_point(colour.gamma));
        const uint32_t* c = colour.chromaticities;
        if (colour.hasChromaticities)
            png_set_cHRM_fixed(s->png, s->info, png_fixed_point(c[0]), png_fixed_point(c[1]), png_fixed_point(c[2]),
                               png_fixed_point(c[3]), png_fixed_point(c[4]), png_fixed_point(c[5]),
                               png_fixed_point(c[6]), png_fixed_point(c[7]));
        if (colour.hasSrgb && !iccDone) png_set_sRGB(s->png, s->info, colour.srgbIntent);
    }
    if (s->textCount) png_set_text(s->png, s->info, s->texts, s->textCount);
}

// Components of a bitmap whose 16-bit samples go out as they are: grey,
// RGB or RGBA in either colour order; 0 for everything written at 8 bits.
int deepLayout(const WriteContext* ctx) {
    const BitmapRecord* bm = ctx->bitmap;
    if (!bm || ctx->bitsPerComponent != 16) return 0;
    const uint16_t type = bm->pixelType;
    const int n = bm->components;
    if (type == kPixGrey) return n == 1 && bm->bytesPerPixel == 2 ? 1 : 0;
    if ((type == kPixRgb || type == kPixBgr) && n == 3 && bm->bytesPerPixel == 6) return 3;
    if ((type == kPixRgba || type == kPixBgra) && n == 4 && bm->bytesPerPixel == 8) return 4;
    return 0;
}

ImageResult encode(PngWriteState* s) {
    WriteContext* ctx = s->ctx;
    if (setjmp(png_jmpbuf(s->png))) return kImageWriteError;
    png_structp png = s->png;
    png_infop info = s->info;
    const SaveParams& p = ctx->params;
    png_set_write_fn(png, &s->stream, streamWriteCallback, streamFlushCallback);
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    int level = p.pngLevel;
    if (level > 9) level = 9;
    if (level < 0) level = 6;
    png_set_compression_level(png, level);
    static const int kFilters[6] = {0, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                                    PNG_ALL_FILTERS};
    if (p.pngFilter >= 1 && p.pngFilter <= 5) png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters[p.pngFilter]);

    // Pixel class to colour type, depth and the bits asked of the pipeline.
    const uint16_t cls = ctx->pixelType;
    int colorType, depth, bits;
    const bool fewColours = ctx->colorsUsed > 0 && ctx->colorsUsed <= 16;
    const int deepComponents = deepLayout(ctx);
    if (deepComponents) {
        colorType = deepComponents == 1 ? PNG_COLOR_TYPE_GRAY
                                        : deepComponents == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        depth = 16;
        bits = 16 * deepComponents;
    } else if (cls == kPixBilevel) {
        colorType = PNG_COLOR_TYPE_GRAY;
        depth = bits = 1;
    } else if (cls == kPixGrey) {
        colorType = PNG_COLOR_TYPE_GRAY;
        depth = bits = 8;
    } else if (cls == kPixPalette) {
        colorType = PNG_COLOR_TYPE_PALETTE;
        depth = bits = fewColours ? 4 : 8;
    } else if (ctx->bitsPerPixel == 32) {
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        depth = 8;
        bits = 32;
    } else {
        colorType = PNG_COLOR_TYPE_RGB;
        depth = 8;
        bits = 24;
    }
    const bool interlaced = p.progressive != 0;
    png_set_IHDR(png, info, png_uint_32(ctx->width), png_uint_32(ctx->height), depth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (ctx->xDpi > 0 && ctx->yDpi > 0)
        png_set_pHYs(png, info, png_uint_32(ctx->xDpi * 12 / 0.30479), png_uint_32(ctx->yDpi * 12 / 0.30479),
                     PNG_RESOLUTION_METER);
    setMetadataChunks(s, colorType);

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    infoTextCopy(h.formatName, sizeof h.formatName, "PiNG");
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    if (deepComponents) {
        // The bitmap's 16-bit samples as they are, in host order.
        h.components = int16_t(deepComponents);
        h.bitsPerComponent = 16;
    }
    if (bits == 1)
        h.bytesPerPlane = (ctx->width + 7) / 8;
    else if (bits == 4)
        h.bytesPerPlane = int32_t((int64_t(ctx->width) * 4 + 7) / 8);
    else
        h.bytesPerPlane = int32_t(int64_t(ctx->width) * bits / 8);
    const bool paletteAlpha = ctx->paletteAlpha != 0;
    if (cls == kPixPalette) {
        h.paletteForm = paletteAlpha ? int16_t(kPalFormRgbx) : int16_t(0x100);
        h.paletteBits = 8;
    }
    if (interlaced) h.rowsPerCall = int16_t(ctx->height > 0x7FFF ? 0x7FFF : ctx->height);
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    s->begun = 1;

    if (cls == kPixPalette) {
        png_color plte[256];
        std::memset(plte, 0, sizeof plte);
        const int entries = fewColours ? 16 : 256;
        int used = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
        if (used > entries) used = entries;
        const int step = paletteAlpha ? 4 : 3;
        png_byte alpha[256];
        for (int i = 0; i < used && h.palette; ++i) {
            plte[i].red = h.palette[step * i];
            plte[i].green = h.palette[step * i + 1];
            plte[i].blue = h.palette[step * i + 2];
            alpha[i] = paletteAlpha ? h.palette[step * i + 3] : 255;
        }
        png_set_PLTE(png, info, plte, entries);
        if (paletteAlpha) {
            png_set_tRNS(png, info, alpha, used, nullptr);
        } else if (ctx->transparentIndex >= 0 && ctx->transparentIndex < entries) {
            for (int i = 0; i < ctx->transparentIndex; ++i) alpha[i] = 255;
            alpha[ctx->transparentIndex] = 0;
            png_set_tRNS(png, info, alpha, ctx->transparentIndex + 1, nullptr);
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY && !deepComponents && ctx->transparentIndex >= 0 &&
               ctx->transparentIndex < (1 << depth)) {
        // A grey bitmap's transparent index is a grey level.
        png_color_16 grey;
        std::memset(&grey, 0, sizeof grey);
        grey.gray = png_uint_16(ctx->transparentIndex);
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    png_write_info(png, info);
    if (deepComponents) {
        const uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        if (first) png_set_swap(png);  // PNG stores its samples big-endian
        const uint16_t type = ctx->bitmap->pixelType;
        if (type == kPixBgr || type == kPixBgra) png_set_bgr(png);
    }

    const size_t rowBytes = size_t(h.bytesPerPlane);
    if (interlaced) {
        // Adam7 needs every row at once.
        s->rowPointers = static_cast<png_bytep*>(checkedMalloc(sizeof(png_bytep) * uint64_t(ctx->height)));
        if (!s->rowPointers) return kImageNoMemory;
        if (ctx->height > 0x7FFF) {
            // More rows than one fetch carries: gather them in a buffer of our own.
            uint8_t* all = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * uint64_t(ctx->height)));
            if (!all) return kImageNoMemory;
            s->image = all;
            for (int32_t y = 0; y < ctx->height; ++y) {
                ctx->getLines(ctx, y, 1);
                std::memcpy(all + size_t(y) * rowBytes, h.rowBuffer, rowBytes);
                s->rowPointers[y] = all + size_t(y) * rowBytes;
            }
            png_write_image(png, s->rowPointers);
        } else {
            ctx->getLines(ctx, 0, ctx->height);
            const size_t stride = size_t(ctx->rows.writerBytesPerLine);
            for (int32_t y = 0; y < ctx->height; ++y) s->rowPointers[y] = h.rowBuffer + size_t(y) * stride;
            png_write_image(png, s->rowPointers);
        }
    } else {
        for (int32_t y = 0; y < ctx->height; ++y) {
            if (ctx->getLines(ctx, y, 1) == kImageCancelled) return kImageCancelled;
            png_write_row(png, h.rowBuffer);
        }
    }
    ctx->endWrite(ctx);
    s->begun = 0;
    // Every chunk went out ahead of the image data; handing the information
    // again would make this libpng write eXIf a second time.
    png_write_end(png, nullptr);
    return kImageOk;
}

}  // namespace

ImageResult pngWriteImage(FileStream* stream, WriteContext* ctx) {
    PngWriteState* s = static_cast<PngWriteState*>(std::calloc(1, sizeof(PngWriteState)));
    if (!s) return kImageNoMemory;
    s->stream = stream;
    s->ctx = ctx;
    s->texts = static_cast<png_textp>(std::calloc(4, sizeof(png_text)));
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngWarningIgnore);
    if (s->png) s->info = png_create_info_struct(s->png);
    ImageResult r = kImageNoMemory;
    if (s->info && s->texts) r = encode(s);
    if (s->begun) ctx->endWrite(ctx);
    png_destroy_write_struct(&s->png, &s->info);
    std::free(s->rowPointers);
    std::free(s->image);
    std::free(s->texts);
    std::free(s->xmp);
    std::free(s);
    return r;
}

void pngWriteCaps(WriteCapability* caps) {
    // Besides the usual types, 16-bit grey, RGB and RGBA keep their depth.
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixGrey, kPixPalette, kPixBilevel, kPixRgb16,
                                     int16_t(kPixRgba16)};
    for (int i = 0; i < 7; ++i) caps[i].pixelType = kTypes[i];
}

ImageResult pngWrite(StreamSource* source, WriteContext* ctx) {
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const ImageResult r = pngWriteImage(stream, ctx);
    ctx->streamClose(stream);
    return r;
}
