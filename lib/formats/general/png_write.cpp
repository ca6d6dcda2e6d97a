// PNG writer over libpng: rows from the write pipeline, resolution, comment,
// XMP, IPTC (as ImageMagick's raw profile), ICC profile, Exif and the first
// name/value pair as chunks.
//
// As in the reader, libpng errors jump back to a frame that owns no C++
// object; the state lives in a heap record.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/threads.h"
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
    char* iptc;              // the IPTC record as ImageMagick's raw profile text
    int begun;
    // Image data coded in pieces on the worker threads (codePieces).
    uint8_t* raw;            // rows of a group of pieces, the row before them first
    uint8_t* filtered;       // the last 32 KB of the filtered stream before them, then theirs
    uint8_t* coded;          // each piece's deflated bytes
    uint8_t* idat;           // the IDAT chunk being filled
    z_stream* coders;
    int coderCount;
};

void streamWriteCallback(png_structp png, png_bytep data, size_t length) {
    FileStream* stream = *static_cast<FileStream**>(png_get_io_ptr(png));
    if (streamWrite(data, 1, length, stream) != length) png_error(png, "Write error");
}

void streamFlushCallback(png_structp) {}

void addText(PngWriteState* s, const char* key, const char* text, bool international, bool compressed = false) {
    png_text& t = s->texts[s->textCount++];
    std::memset(&t, 0, sizeof t);
    t.compression = international ? PNG_ITXT_COMPRESSION_NONE
                    : compressed  ? PNG_TEXT_COMPRESSION_zTXt
                                  : PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<png_charp>(key);
    t.text = const_cast<png_charp>(text);
    t.text_length = international ? 0 : std::strlen(text);
    t.lang = nullptr;
    t.lang_key = nullptr;
}

// tEXt holds Latin-1: a UTF-8 text beyond ASCII goes in iTXt, which holds
// UTF-8 (readers would show tEXt's bytes as Latin-1 letters).
bool needsInternationalText(const char* text) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(text[i]) >= 0x80) return textIsUtf8(text, n);
    return false;
}

// ImageMagick's "Raw profile type iptc" text (which exiftool writes and reads
// too): a line feed, the name, the length in 8 columns, then the bytes in
// hex, 36 to a line.
char* rawProfileText(const char* name, const uint8_t* bytes, size_t length) {
    const size_t lines = (length + 35) / 36;
    char* text = static_cast<char*>(std::malloc(std::strlen(name) + 16 + 2 * length + lines + 2));
    if (!text) return nullptr;
    int at = std::sprintf(text, "\n%s\n%8zu\n", name, length);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        text[at++] = kHex[bytes[i] >> 4];
        text[at++] = kHex[bytes[i] & 15];
        if (i % 36 == 35 || i + 1 == length) text[at++] = '\n';
    }
    text[at] = 0;
    return text;
}

// The record of an IPTC node as the resource ImageMagick and exiftool keep
// in the raw profile: "8BIM", id 1028, an empty name, the size, the data.
char* iptcProfileText(const MetadataBlock* m) {
    const uint8_t* iim = nullptr;
    int32_t length = 0;
    if (!iptcNodeResource(m->data, m->size, &iim, &length) || length <= 0) return nullptr;
    int32_t size = 0;
    uint8_t* node = iptcNodeFromIim(iim, size_t(length), &size);
    if (!node) return nullptr;
    char* text = size > 14 ? rawProfileText("IPTC profile", node + 14, size_t(size - 14)) : nullptr;
    std::free(node);
    return text;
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
    if (ctx->comment) addText(s, "Comment", ctx->comment, needsInternationalText(ctx->comment));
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
        case kMetaIptc:
            if (p.keepIptc && !s->iptc && (s->iptc = iptcProfileText(m)))
                addText(s, "Raw profile type iptc", s->iptc, false, true);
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

// ---- image data coded in pieces
//
// A large picture's filtered rows are cut into pieces of about a megabyte,
// each deflated on its own on the worker threads with the 32 KB before it as
// its dictionary (as pigz does) and ended on a byte by a sync flush, the last
// one finished; one zlib header, the pieces in order and one Adler-32
// (combined from the pieces') make the zlib stream of the IDAT chunks. Each
// row's filter is chosen as libpng chooses it, so the filtered stream is
// libpng's; the pieces follow from the data alone, so the file is the same
// for any number of threads.

constexpr int64_t kPiecedBytes = int64_t(2) << 20;  // filtered bytes from which a picture is coded in pieces
constexpr int64_t kPieceBytes = int64_t(1) << 20;
constexpr size_t kWindow = 32768;
constexpr size_t kIdatBytes = 65536;
int64_t gPieceBytes = 0;        // for tests: pieces of this many bytes for any picture
bool gLibpngRows = false;       // for tests: every row through libpng

inline unsigned filterCost(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One filter over a row into d; its cost, or more than `stop` once the cost
// passes it (as libpng gives up on a filter that cannot win).
template <int F>
inline uint8_t filterByte(int v, int a, int b, int c) {
    if constexpr (F == 1) return uint8_t(v - a);
    if constexpr (F == 2) return uint8_t(v - b);
    if constexpr (F == 3) return uint8_t(v - ((a + b) >> 1));
    if constexpr (F == 4) return uint8_t(v - paeth(a, b, c));
    return uint8_t(v);
}

// One filter over a row into d; its cost, or more than `stop` once the cost
// passes it (as libpng gives up on a filter that cannot win).
template <int F>
size_t filterWith(const uint8_t* raw, const uint8_t* prior, size_t n, int bpp, uint8_t* d, size_t stop) {
    size_t sum = 0;
    const size_t lead = n < size_t(bpp) ? n : size_t(bpp);
    for (size_t i = 0; i < lead; ++i) {
        d[i] = filterByte<F>(raw[i], 0, prior[i], 0);
        sum += filterCost(d[i]);
    }
    for (size_t i0 = lead; i0 < n; i0 += 512) {
        const size_t i1 = n - i0 < 512 ? n : i0 + 512;
        for (size_t i = i0; i < i1; ++i) {
            d[i] = filterByte<F>(raw[i], raw[i - bpp], prior[i], prior[i - bpp]);
            sum += filterCost(d[i]);
        }
        if (sum > stop) return sum;
    }
    return sum;
}

// One filtered row: filter type and bytes into out (n + 1 bytes), the filter
// libpng picks among `filters` (PNG_FILTER_* bits): the least sum of the
// bytes taken as signed, the earlier filter on a tie. try_ holds n + 1 bytes.
void filterRow(int filters, const uint8_t* raw, const uint8_t* prior, size_t n, int bpp, uint8_t* out, uint8_t* try_) {
    static const int kBits[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    static size_t (*const kFilter[5])(const uint8_t*, const uint8_t*, size_t, int, uint8_t*, size_t) = {
        filterWith<0>, filterWith<1>, filterWith<2>, filterWith<3>, filterWith<4>};
    bool single = false;
    for (int f = 0; f < 5; ++f) single |= filters == kBits[f];
    size_t best = ~size_t(0);
    bool have = false;
    for (int f = 0; f < 5; ++f) {
        if (!(filters & kBits[f])) continue;
        uint8_t* d = have ? try_ : out;
        d[0] = uint8_t(f);
        const size_t sum = kFilter[f](raw, prior, n, bpp, d + 1, single ? ~size_t(0) : best);
        if (single) return;
        if (!have || sum < best) {
            if (have) std::memcpy(out, try_, n + 1);
            best = sum;
            have = true;
        }
    }
}

struct IdatWriter {
    png_structp png;
    uint8_t* buffer;
    size_t used;
    void add(const uint8_t* p, size_t n) {
        while (n) {
            const size_t k = kIdatBytes - used < n ? kIdatBytes - used : n;
            std::memcpy(buffer + used, p, k);
            used += k;
            p += k;
            n -= k;
            if (used == kIdatBytes) flush();
        }
    }
    void flush() {
        if (used) png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), buffer, used);
        used = 0;
    }
};

// The rows of a picture coded in pieces (see above); rowBytes are the bytes
// of a row as PNG stores it, bpp its bytes per pixel for the filters.
ImageResult codePieces(PngWriteState* s, const WriteHeaderRecord& h, size_t rowBytes, int bpp, int filters,
                       int level, int strategy, int64_t pieceBytes) {
    WriteContext* ctx = s->ctx;
    const int32_t H = ctx->height;
    const size_t filteredRow = rowBytes + 1;
    int32_t pieceRows = int32_t(pieceBytes / int64_t(filteredRow));
    if (pieceRows < 1) pieceRows = 1;
    const int32_t pieceCount = (H + pieceRows - 1) / pieceRows;
    int parts = libraryMaxThreads();
    if (parts > pieceCount) parts = pieceCount;
    if (parts < 1) parts = 1;
    const size_t groupRows = size_t(pieceRows) * size_t(parts);
    const size_t pieceBound = size_t(deflateBound(nullptr, uLong(size_t(pieceRows) * filteredRow))) + 16;
    s->raw = static_cast<uint8_t*>(checkedMalloc(uint64_t(groupRows + 1) * rowBytes));
    s->filtered = static_cast<uint8_t*>(checkedMalloc(kWindow + uint64_t(groupRows) * filteredRow + uint64_t(parts) * filteredRow));
    s->coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(pieceBound) * uint64_t(parts)));
    s->idat = static_cast<uint8_t*>(checkedMalloc(kIdatBytes));
    s->coders = static_cast<z_stream*>(std::calloc(size_t(parts), sizeof(z_stream)));
    if (!s->raw || !s->filtered || !s->coded || !s->idat || !s->coders) return kImageNoMemory;
    for (; s->coderCount < parts; ++s->coderCount)
        if (deflateInit2(&s->coders[s->coderCount], level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return kImageCodecError;
    uint8_t* const scratch = s->filtered + kWindow + groupRows * filteredRow;  // a row to try filters in, per part
    std::memset(s->raw, 0, rowBytes);  // the row above the first: zeros

    IdatWriter out{s->png, s->idat, 0};
    // The zlib header: deflate, 32 KB window, the level's flag.
    const unsigned flevel = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31 - header % 31;
    const uint8_t zhead[2] = {uint8_t(header >> 8), uint8_t(header)};
    out.add(zhead, 2);

    uLong adler = adler32(0, nullptr, 0);
    size_t history = 0;  // filtered bytes kept before the group's (up to 32 KB)
    size_t lengths[64];
    int32_t failed[64];
    const int maxParts = parts < 64 ? parts : 64;
    for (int32_t p0 = 0; p0 < pieceCount; p0 += maxParts) {
        const int32_t n = pieceCount - p0 < maxParts ? pieceCount - p0 : maxParts;
        const int32_t y0 = p0 * pieceRows, y1 = H - y0 < n * pieceRows ? H : y0 + n * pieceRows;
        for (int32_t y = y0; y < y1; ++y) {
            const ImageResult r = ctx->getLines(ctx, y, 1);
            if (r) return r;
            std::memcpy(s->raw + size_t(y - y0 + 1) * rowBytes, h.rowBuffer, rowBytes);
        }
        uint8_t* const group = s->filtered + kWindow;
        // Filters first (each row needs only the raw row above), then deflate
        // (each piece needs the filtered bytes before it).
        libraryParallelBlocks(n, 0, n, [&](int32_t i, int part) {
            const int32_t a = y0 + i * pieceRows, b = y1 - a < pieceRows ? y1 : a + pieceRows;
            for (int32_t y = a; y < b; ++y)
                filterRow(filters, s->raw + size_t(y - y0 + 1) * rowBytes, s->raw + size_t(y - y0) * rowBytes, rowBytes,
                          bpp, group + size_t(y - y0) * filteredRow, scratch + size_t(part) * filteredRow);
        });
        libraryParallelBlocks(parts, 0, n, [&](int32_t i, int part) {
            const int32_t a = y0 + i * pieceRows, b = y1 - a < pieceRows ? y1 : a + pieceRows;
            const uint8_t* in = group + size_t(a - y0) * filteredRow;
            const size_t length = size_t(b - a) * filteredRow;
            const size_t before = history + size_t(a - y0) * filteredRow;
            const size_t dictionary = before < kWindow ? before : kWindow;
            z_stream* z = &s->coders[part];
            uint8_t* coded = s->coded + size_t(i) * pieceBound;
            failed[i] = deflateReset(z) != Z_OK ||
                        (dictionary && deflateSetDictionary(z, in - dictionary, uInt(dictionary)) != Z_OK);
            z->next_in = const_cast<Bytef*>(in);
            z->avail_in = uInt(length);
            z->next_out = coded;
            z->avail_out = uInt(pieceBound);
            const bool last = p0 + i == pieceCount - 1;
            const int rc = failed[i] ? Z_STREAM_ERROR : deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
            // A flush that filled the output to its end may not be complete.
            failed[i] |= last ? rc != Z_STREAM_END : (rc != Z_OK || z->avail_in != 0 || z->avail_out == 0);
            lengths[i] = pieceBound - z->avail_out;
        });
        for (int32_t i = 0; i < n; ++i) {
            if (failed[i]) return kImageCodecError;
            const int32_t a = y0 + i * pieceRows, b = y1 - a < pieceRows ? y1 : a + pieceRows;
            const size_t length = size_t(b - a) * filteredRow;
            adler = adler32_combine(adler, adler32(1, group + size_t(a - y0) * filteredRow, uInt(length)),
                                    z_off_t(length));
            out.add(s->coded + size_t(i) * pieceBound, lengths[i]);
        }
        // The window for the next group, and the raw row above it.
        const size_t total = history + size_t(y1 - y0) * filteredRow;
        const size_t keep = total < kWindow ? total : kWindow;
        std::memmove(s->filtered + kWindow - keep, group + size_t(y1 - y0) * filteredRow - keep, keep);
        history = keep;
        std::memcpy(s->raw, s->raw + size_t(y1 - y0) * rowBytes, rowBytes);
    }
    const uint8_t tail[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    out.add(tail, 4);
    out.flush();
    return kImageOk;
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
    // Large pictures of whole-byte pixels are coded in pieces. libpng filters
    // palette and sub-byte rows by none, every other row by its best filter,
    // and never filters across a picture one pixel wide or high.
    int filters = p.pngFilter >= 1 && p.pngFilter <= 5 ? kFilters[p.pngFilter]
                  : colorType == PNG_COLOR_TYPE_PALETTE || depth < 8 ? PNG_FILTER_NONE
                                                                     : PNG_ALL_FILTERS;
    if (ctx->height == 1) filters &= ~(PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    if (ctx->width == 1) filters &= ~(PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    if (!filters) filters = PNG_FILTER_NONE;
    const int strategy = filters != PNG_FILTER_NONE ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    const int bpp = bits < 8 ? 1 : bits / 8;
    const int64_t filteredBytes = int64_t(rowBytes + 1) * ctx->height;
    const int64_t pieceBytes = gPieceBytes > 0 ? gPieceBytes : kPieceBytes;
    const bool pieced = !interlaced && !gLibpngRows && depth >= 8 && !deepComponents &&
                        (gPieceBytes > 0 || filteredBytes >= kPiecedBytes);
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
    } else if (pieced) {
        const ImageResult pr = codePieces(s, h, rowBytes, bpp, filters, level, strategy, pieceBytes);
        if (pr) return pr;
        ctx->endWrite(ctx);
        s->begun = 0;
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        return kImageOk;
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
    s->texts = static_cast<png_textp>(std::calloc(5, sizeof(png_text)));
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngWarningIgnore);
    if (s->png) s->info = png_create_info_struct(s->png);
    ImageResult r = kImageNoMemory;
    if (s->info && s->texts) r = encode(s);
    if (s->begun) ctx->endWrite(ctx);
    png_destroy_write_struct(&s->png, &s->info);
    std::free(s->rowPointers);
    std::free(s->image);
    for (int i = 0; i < s->coderCount; ++i) deflateEnd(&s->coders[i]);
    std::free(s->coders);
    std::free(s->raw);
    std::free(s->filtered);
    std::free(s->coded);
    std::free(s->idat);
    std::free(s->texts);
    std::free(s->xmp);
    std::free(s->iptc);
    std::free(s);
    return r;
}

void pngWriteSetPieceBytes(int64_t bytes) { gPieceBytes = bytes > 0 ? bytes : 0; }
void pngWriteUseLibpngRows(bool on) { gLibpngRows = on; }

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
