// imageSave and the writer protocol: begin-write sizes the buffers and picks
// the row converters, get-lines hands the writer its rows in the layout it
// asked for, end-write frees everything. Also the multi-page trio.
#include "lib/core/writepipe.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"

namespace {

// Room for the largest layout buildPalette can produce: 256 entries of four channels at two bytes
// each, 2048 bytes. Its three-channel 16-bit forms fill 1536 of them.
constexpr size_t kWriterPaletteBytes = 256 * 4 * 2;

int32_t optionOf(WriteContext* ctx, int which) {
    switch (which) {
    case kWriteOptionQuality: return ctx->params.quality;
    case kWriteOptionRatio: return ctx->params.compressionRatio;
    case kWriteOptionTargetKiB: return ctx->params.targetSizeKiB;
    default: return 0;
    }
}

// The zeroed allocation matters: releaseRows and freeContext free whatever buffer pointers they
// find, so a context that never reached begin-write can still be released. The function pointers
// give a writer its way back into this pipeline. The parameters are copied, so changes made to
// ctx->params do not reach the caller's record.
WriteContext* newContext(const SaveParams* params) {
    WriteContext* ctx = static_cast<WriteContext*>(std::calloc(1, sizeof(WriteContext)));
    if (!ctx) return nullptr;
    ctx->beginWrite = writerBeginWrite;
    ctx->getLines = writerGetLines;
    ctx->endWrite = writerEndWrite;
    ctx->paletteBits = paletteBitsForColors;
    ctx->pluginDirectory = libraryPluginDirectory;
    ctx->headerInit = writerHeaderInit;
    ctx->streamOpen = streamOpen;
    ctx->streamClose = streamClose;
    ctx->getOption = optionOf;
    ctx->params = *params;
    ctx->formatIndex = params->formatIndex;
    return ctx;
}

// Can be called repeatedly, because each freed pointer is cleared. Begin-write calls it before
// setting up, end-write and freeContext when done. The row buffer and palette pointers handed out
// through the writer's header dangle afterwards.
void releaseRows(WriteContext* ctx) {
    WriteRowState& st = ctx->rows;
    std::free(st.intermediateRow);
    std::free(st.rowBuffer);
    std::free(st.unpackBuffer);
    std::free(st.writerPalette);
    std::free(ctx->sourceRow);
    st.intermediateRow = st.rowBuffer = st.unpackBuffer = st.writerPalette = nullptr;
    ctx->sourceRow = nullptr;
    if (ctx->reduced) {
        // The context returns to the caller's bitmap before the reduced copy is freed. In a
        // multi-page file writerSummarise may already have set the next page's bitmap, and that
        // one is left in place.
        if (ctx->bitmap == ctx->reduced) ctx->bitmap = ctx->reducedFrom;
        bitmapFree(ctx->reduced);
        std::free(ctx->reduced);
        ctx->reduced = ctx->reducedFrom = nullptr;
    }
}

// A writer takes samples wider than 8 bits only when it asks for them.
bool writerTakesDeep(const WriteHeaderRecord* h) { return h->components >= 1 && h->bitsPerComponent > 8; }

std::atomic<WriterDepthReducer> gDepthReducer{nullptr};

// Stands an 8-bit copy in for a deep bitmap that the writer cannot take, so
// it never receives 16-bit samples in an 8-bit layout.
ImageResult reduceForWriter(WriteContext* ctx) {
    BitmapRecord* deep = ctx->bitmap;
    const WriterDepthReducer reduce = gDepthReducer.load(std::memory_order_acquire);
    if (!deep->pixels || !reduce) return kImageBadPixelType;  // rows from a source come deep
    BitmapRecord* copy = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
    if (!copy) return kImageNoMemory;
    // The reducer fills a zeroed record, so after a failure bitmapFree sees either null fields or
    // what was allocated so far. Failures other than lack of memory are reported as a pixel type
    // the writer cannot take.
    const ImageResult r = reduce(deep, copy);
    if (r != kImageOk) {
        bitmapFree(copy);
        std::free(copy);
        return r == kImageNoMemory ? r : ImageResult(kImageBadPixelType);
    }
    // From here the copy belongs to the context, and releaseRows undoes the swap by means of
    // reducedFrom.
    ctx->reduced = copy;
    ctx->reducedFrom = deep;
    ctx->bitmap = copy;
    return kImageOk;
}

void freeContext(WriteContext* ctx) {
    if (!ctx) return;
    releaseRows(ctx);
    std::free(ctx->failedFile);
    std::free(ctx);
}


// Palette in the writer's form; 2^bits entries.
uint8_t* buildPalette(const WriteContext* ctx, int form, int paletteBits, int bits) {
    const BitmapRecord* bm = ctx->bitmap;
    // Null means the writer gets no palette: it asked for none, the bitmap is true colour, or the
    // depth is not one an index of 1 to 8 bits can have.
    if (form == 0 || (bm->pixelType & kPixTrueColor) || bits < 1 || bits > 8) return nullptr;
    uint8_t work[kPaletteBytes] = {};
    const int entries = 1 << bits;
    // The work palette keeps red, green, blue and alpha as separate planes. It starts zeroed, so a
    // bilevel bitmap needs only entry 1 set to white; entry 0 is already black.
    if (bm->pixelType == kPixBilevel) {
        work[kPalRed + 1] = work[kPalGreen + 1] = work[kPalBlue + 1] = 255;
    } else if (bm->pixelType == kPixPalette && bm->palette) {
        std::memcpy(work, bm->palette, kPaletteBytes);
    } else {
        // A grey ramp over the levels in use: with 16 colours, level 5 becomes 5 * 255 / 15 = 85
        // and level 15 becomes 255. A count of 0 or 1 is taken as 256, which also keeps the
        // divisor from being zero.
        const int n = bm->colorsUsed > 1 ? (bm->colorsUsed > 256 ? 256 : bm->colorsUsed) : 256;
        for (int i = 0; i < n; ++i)
            work[kPalRed + i] = work[kPalGreen + i] = work[kPalBlue + i] = uint8_t(i * 255 / (n - 1));
    }
    if (form & kPalFormGreyInverted)
        for (int i = 0; i < entries; ++i)
            for (int plane : {kPalRed, kPalGreen, kPalBlue}) work[plane + i] = uint8_t(255 - work[plane + i]);
    uint8_t* out = static_cast<uint8_t*>(std::calloc(kWriterPaletteBytes, 1));
    if (!out) return nullptr;
    // Depths below 1 mean 8 bits, and those above 16 are cut to 16. Up to 8 bits a value is scaled
    // down and truncated: at 6 bits, 255 gives 63 and 128 gives 31. Above 8 bits the byte is
    // repeated in both halves, so 255 gives 65535.
    const int pb = paletteBits < 1 ? 8 : (paletteBits > 16 ? 16 : paletteBits);
    const uint32_t e = (1u << pb) - 1;
    const bool wide = pb > 8;
    auto scaled = [&](uint8_t v) -> uint32_t { return wide ? uint32_t(v) * 257u : e * v / 255u; };
    auto put16le = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    };
    auto put16be = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    };
    // The form bits are tested in order and the first match decides the layout, so a form with
    // several of them set takes the earliest branch.
    for (int i = 0; i < entries; ++i) {
        const uint8_t r = work[kPalRed + i], g = work[kPalGreen + i], b = work[kPalBlue + i];
        // Word palettes round to the nearest level: the readers widen a level
        // n to n * 255 / max, which truncation would take back to n - 1.
        auto level = [](uint8_t v, uint32_t max) { return (v * max + 127u) / 255u; };
        // Three bits per channel, each in its own four-bit field of a big-endian word: pure red is
        // 0x700, stored as 07 00. Rounding keeps level 1 stable: it widens to 36, and (36 * 7 +
        // 127) / 255 is 1 again, where truncation would give 0.
        if (form & 0x2) {
            put16be(out + 2 * i, level(r, 7) << 8 | level(g, 7) << 4 | level(b, 7));
        } else if (form & 0x4) {
            // Four bits per channel with the lowest bit above the other three.
            auto ste = [&](uint8_t v) { const uint32_t n = level(v, 15); return (n >> 1) | ((n & 1) << 3); };
            // Level 1 is stored as 8, level 2 as 1 and level 15 as 15, because the lowest bit
            // moves to the top of the field and the others shift down by one.
            put16be(out + 2 * i, ste(r) << 8 | ste(g) << 4 | ste(b));
        } else if (form & 0x8) {
            put16be(out + 2 * i, level(r, 15) << 8 | level(g, 15) << 4 | level(b, 15));
        } else if (form & 0x10) {
            // Whole planes one after another, each as long as the entry count and not a fixed 256:
            // with 4 bits the second plane starts at byte 16, or at byte 32 when values are 16
            // bits wide.
            const bool bgr = (form & kPalFormBgr) != 0;
            const uint8_t first = bgr ? b : r, third = bgr ? r : b;
            const uint8_t v[3] = {first, g, third};
            for (int p = 0; p < 3; ++p) {
                if (wide)
                    put16le(out + (size_t(p) * entries + i) * 2, scaled(v[p]));
                else
                    out[size_t(p) * entries + i] = uint8_t(scaled(v[p]));
            }
        } else if (form == 1024) {
            // Four bytes per entry with alpha last, taken unscaled from the palette. With a wide
            // depth the cast keeps the low byte of v * 257, which is v itself.
            out[4 * i] = uint8_t(scaled(r));
            out[4 * i + 1] = uint8_t(scaled(g));
            out[4 * i + 2] = uint8_t(scaled(b));
            out[4 * i + 3] = work[kPalAlpha + i];
        } else {
            // The remaining forms, among them the 0x100 that writerBeginIndexWrite asks for, get
            // three interleaved values per entry.
            const bool bgr = (form & kPalFormBgr) != 0;
            const uint8_t v[3] = {bgr ? b : r, g, bgr ? r : b};
            for (int p = 0; p < 3; ++p) {
                if (wide)
                    put16le(out + (size_t(i) * 3 + p) * 2, scaled(v[p]));
                else
                    out[size_t(i) * 3 + p] = uint8_t(scaled(v[p]));
            }
        }
    }
    return out;
}

// Without a palette in the file, indices and grey levels have to cover the writer's full range
// themselves. This fills the table that writerGetLines applies to each row. It reads the final bit
// depth, layout flags and palette form, so begin-write must have set those first.
void buildValueMap(WriteContext* ctx) {
    WriteRowState& st = ctx->rows;
    const BitmapRecord* bm = ctx->bitmap;
    st.valueMapOn = 0;
    const uint16_t t = bm->pixelType;
    if ((t != kPixBilevel && t != kPixGrey && t != kPixPalette) || bitmapIsDeep(bm) || (st.layoutFlags & kRowUnpackedSamples) ||
        st.paletteForm)
        return;
    const bool invert = (st.layoutFlags & kWriteInvertValues) != 0;
    // Only an 8-bit writer gets a map for a bilevel bitmap. writerGetLines looks at entry 0 alone
    // there, to decide whether the packed bits are inverted.
    if (t == kPixBilevel) {
        if (st.bits == 8) {
            st.valueMap[0] = invert ? 255 : 0;
            st.valueMap[1] = invert ? 0 : 255;
            st.valueMapOn = 1;
        }
        return;
    }
    const int n = bm->colorsUsed > 256 ? 256 : bm->colorsUsed;
    const int b = st.bits > 8 ? 8 : st.bits;
    // Fewer than two levels have no range to stretch, and n - 1 would be a zero divisor below.
    if (n < 2 || b < 1) return;
    const int top = (1 << b) - 1;
    for (int i = 0; i < 256; ++i) {
        // With 16 colours and 8 output bits, value 5 maps to 5 * 255 / 15 = 85. Values past the
        // last colour are held at it, so 16 to 255 all map to 255. With 256 colours and 4 bits,
        // 128 maps to 128 * 15 / 255 = 7.
        const int v = (i < n ? i : n - 1) * top / (n - 1);
        st.valueMap[i] = uint8_t(v);
    }
    if (invert)
        for (int i = 0; i < 256; ++i) st.valueMap[i] = uint8_t(top - st.valueMap[i]);
    st.valueMapOn = 1;
}

// What identifies the file at a path, to tell whether a writer touched it.
struct FileMark {
    bool exists = false;
    struct stat st {};
};

// A path that stat cannot read counts as absent.
FileMark markOf(const char* path) {
    FileMark m;
    m.exists = stat(path, &m.st) == 0;
    return m;
}

// Two absent files are the same. Existing ones must agree in inode, size and modification time to
// the nanosecond, so a file replaced by another or rewritten in place shows up as changed.
bool sameFile(const FileMark& a, const FileMark& b) {
    return a.exists == b.exists &&
           (!a.exists || (a.st.st_ino == b.st.st_ino && a.st.st_size == b.st.st_size &&
                          a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec && a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec));
}

std::string withExtension(const std::string& path, const char* ext) {
    size_t base = path.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    std::string out = path;
    const size_t dot = out.find_last_of('.');
    // A dot followed by a digit is taken as part of the name, and a dot in a folder name lies
    // before base and is ignored. With "png", "photo.jpeg" becomes "photo.png", while "scan.2"
    // becomes "scan.2.png".
    if (dot != std::string::npos && dot >= base && !(dot + 1 < out.size() && out[dot + 1] >= '0' && out[dot + 1] <= '9'))
        out.resize(dot);
    std::string e(ext ? ext : "");
    if (e.size() > 64) e.resize(64);
    return out + "." + e;
}

}  // namespace

// The release store pairs with the acquire load in reduceForWriter, so a thread that sees the
// function also sees what was set up before it. With null, deep bitmaps are refused for writers
// that take only 8-bit samples.
void writerSetDepthReducer(WriterDepthReducer reduce) { gDepthReducer.store(reduce, std::memory_order_release); }

// Clears the whole record first, so it has to run before the caller sets its own values. The -1
// entries mark settings for which 0 would be a real choice, such as the format index.
void saveParamsInit(SaveParams* p) {
    std::memset(p, 0, sizeof *p);
    p->formatIndex = -1;
    p->quality = 100;
    p->pngLevel = 6;
    p->jpegDct = -1;
    p->jpegSubsampling = -1;
    p->keepExif = p->keepIptc = p->keepXmp = 1;
    p->luraWave = {1, 10, 100, 1024};
    p->luraDocument = {1, 3, 8, 0, 1, 1};
    p->webp.method = 4;
    p->webp.filterStrength = 60;
    p->jpegXlEffort = 7;
    p->dpx.inRgb = 1;  // DPX's RGB descriptor means red first
}

// The zeroed component count matters as much as the values set here: until a writer raises
// components and bitsPerComponent, writerTakesDeep is false and a deep bitmap is reduced for it.
void writerHeaderInit(WriteHeaderRecord* h) {
    std::memset(h, 0, sizeof *h);
    h->rowsPerCall = 1;
    h->planes = 1;
    h->bitsPerPlane = 1;
    h->bitsPerComponent = 1;
}

// The same grouping that writerSummarise stores in ctx->pixelType, for code that has only the
// bitmap's type; keep the two in step.
uint16_t writerPixelTypeOf(uint16_t t) {
    return (t & kPixAny3) || t == kPixCmyk || (t & kPixAny4) ? uint16_t(kPixTrueColor) : t;
}

namespace {
// Borrowed: writerSetNamers keeps the pointer, so the table must outlive the saves that use it.
const WrittenFilesNamer* gNamers = nullptr;
size_t gNamerCount = 0;
}  // namespace

void writerSetNamers(const WrittenFilesNamer* namers, size_t count) {
    gNamers = namers;
    gNamerCount = namers ? count : 0;
}

// A format with a namer reports the names through it, and the target is then passed on only if the
// namer does so. Formats without one, and an unknown index, report just the target.
void writerWrittenFiles(int formatIndex, uint16_t pixelType, const char* target, WrittenNameSink sink, void* user) {
    const FormatEntry* e = formatEntryAt(formatIndex);
    if (e && e->shortName)
        for (size_t i = 0; i < gNamerCount; ++i)
            if (std::strcmp(gNamers[i].shortName, e->shortName) == 0) {
                gNamers[i].names(pixelType, target, sink, user);
                return;
            }
    sink(user, target);
}

// Copies the bitmap's facts into the context for the writers. Palette, metadata and comment stay
// owned by the bitmap, which must therefore outlive the write. It runs once for a single picture
// and again for each page added to a multi-page file.
void writerSummarise(WriteContext* ctx, BitmapRecord* bm) {
    ctx->bitmap = bm;
    ctx->palette = bm->palette;
    const uint16_t t = bm->pixelType;
    ctx->sourceType = 16;
    if (t & kPixAny3) {
        ctx->pixelType = kPixTrueColor;
        ctx->bitsPerPixel = 24;
    } else if (t == kPixCmyk) {
        ctx->pixelType = kPixTrueColor;
        ctx->bitsPerPixel = 24;
        ctx->sourceType = kPixCmyk;
    } else if (t & kPixAny4) {
        ctx->pixelType = kPixTrueColor;
        ctx->bitsPerPixel = 32;
    } else {
        ctx->pixelType = t;
        ctx->bitsPerPixel = t == kPixBilevel ? 1 : 8;
    }
    ctx->width = bm->width;
    ctx->height = bm->height;
    ctx->colorsUsed = bm->colorsUsed;
    ctx->xDpi = int16_t(bm->xDpi);
    ctx->yDpi = int16_t(bm->yDpi);
    ctx->transparentIndex = bm->transparentIndex;
    ctx->paletteAlpha = bm->palette ? bm->palette[kPalAlphaValid] : 0;
    ctx->bitsPerComponent = int16_t(bm->bitsPerComponent);
    ctx->components = int16_t(bm->components);
    ctx->metadata = bm->metadata;
    ctx->comment = bm->comment;
}

// Marks the fully transparent entries and returns the one to use where a format can name only one,
// or -1 when there is none. With 16 colours, alpha 0 at entry 3 and transparent index 200, both
// are marked and 200 is returned. Were the index 5 with a non-zero alpha, the result would be 3.
int writerClearEntries(const WriteContext* ctx, uint8_t clear[256]) {
    std::memset(clear, 0, 256);
    if (ctx->pixelType & kPixTrueColor) return -1;
    const uint8_t* pal = ctx->pixelType == kPixPalette ? ctx->palette : nullptr;
    const bool alphaPlane = pal && pal[kPalAlphaValid];
    const int t = ctx->transparentIndex;
    // The alpha plane speaks for the palette's colours only; past them it is
    // filler, and the transparent index alone counts.
    const int colours = ctx->colorsUsed >= 1 && ctx->colorsUsed <= 256 ? ctx->colorsUsed : 256;
    int first = -1;
    for (int i = 0; i < 256; ++i) {
        const bool none = alphaPlane && i < colours ? pal[kPalAlpha + i] == 0 : i == t;
        clear[i] = none ? 1 : 0;
        if (none && first < 0) first = i;
    }
    return t >= 0 && t < 256 && clear[t] ? t : first;
}

// Lets a writer learn the name the file will finally have when it is writing under another one; a
// null or empty target means both are the same.
const char* writerFinalPath(const char* writtenPath, const WriteContext* ctx) {
    const char* target = ctx->params.targetPath;
    return target && target[0] ? target : writtenPath;
}

ImageResult writerBeginIndexWrite(WriteContext* ctx, FileStream* out, WriteHeaderRecord* h, const char* formatName,
                                  uint32_t layoutFlags) {
    // Resets the whole header, so fields a caller filled in beforehand are lost; further changes
    // would have to come before begin-write, which is called below.
    ctx->headerInit(h);
    h->layoutFlags = layoutFlags;
    h->planes = 1;
    h->bitsPerPlane = 8;
    h->bytesPerPlane = ctx->width;
    h->paletteForm = 0x100;
    h->paletteBits = 8;
    infoTextCopy(h->formatName, sizeof h->formatName, formatName);
    const ImageResult r = ctx->beginWrite(ctx, h);
    // On failure the stream is closed here and the caller must not close it again; on success it
    // stays open and remains the caller's.
    if (r) ctx->streamClose(out);
    return r;
}

ImageResult writerBeginWrite(WriteContext* ctx, WriteHeaderRecord* h) {
    // Comes first because it also puts back the caller's bitmap if an earlier begin-write had
    // swapped in a reduced copy. The checks that follow then look at the real source.
    releaseRows(ctx);
    if (!ctx->bitmap || ctx->bitmap->width <= 0 || ctx->bitmap->height <= 0) return kImageBadParameter;
    if (bitmapIsDeep(ctx->bitmap) && !writerTakesDeep(h)) {
        const ImageResult r = reduceForWriter(ctx);
        if (r != kImageOk) return r;
    }
    // Read again after the possible swap, so everything below describes the reduced copy when
    // there is one.
    BitmapRecord* bm = ctx->bitmap;
    WriteRowState& st = ctx->rows;
    ctx->rowsWritten = 0;
    ctx->cancelled = 0;
    st.layoutFlags = h->layoutFlags;
    ctx->orientation = h->orientation;
    st.width = bm->width;
    st.height = bm->height;
    st.planes = h->planes < 1 ? 1 : h->planes;
    st.bitsPerPlane = h->bitsPerPlane < 1 ? 1 : h->bitsPerPlane;
    st.bits = int16_t(st.planes * st.bitsPerPlane);
    st.components = h->components;
    st.bitsPerComponent = h->bitsPerComponent;
    st.extraValue = h->extraValue;
    st.headerBytesPerPlane = h->bytesPerPlane < 0 ? 0 : h->bytesPerPlane;
    // Component counts override the plane description: three components of 16 bits make 48 bits
    // per pixel, whatever planes and bitsPerPlane say.
    if (h->components >= 1) {
        st.bitsPerPlane = h->bitsPerComponent;
        st.bits = int16_t(h->bitsPerComponent * h->components);
    }
    // Changes the caller's record: rows shorter than one byte per pixel with no alignment set are
    // given an alignment of 1.
    if (bm->rowAlignment < 1 && bm->bytesPerLine < bm->width) bm->rowAlignment = 1;
    ctx->params.channelOrderCode = int16_t(saveChannelOrderCode(bm->pixelType));

    // Source layout of the bitmap's rows.
    const bool deep = bitmapIsDeep(bm);
    // Depth is tested before type, because a deep bitmap's type alone would select one of the
    // 8-bit layouts.
    const uint16_t t = bm->pixelType;
    const bool asks32 = st.bits == 32;
    if (deep)
        st.sourceLayoutType = int16_t(bm->bitsPerComponent <= 16 ? kPixRgb16 : kPixRgb32);
    else if (t & kPixAny3)
        st.sourceLayoutType = kPixAny3;
    else if ((t & kPixAny4) || ((t & kPixTrueColor) && asks32))
        st.sourceLayoutType = kPixAny4;
    else if (t == kPixBilevel)
        st.sourceLayoutType = kPixBilevel;
    else
        st.sourceLayoutType = kPixGrey;
    st.sourceBytesPerLine = bm->bytesPerLine;
    st.paletteForm = h->paletteForm;
    st.paletteBits = h->paletteBits;
    st.bitmap = bm;

    const SaveParams& p = ctx->params;
    if (p.flags & kSaveVerbose) {
        std::fprintf(stderr, "A %s was writen : %s\n", h->formatName, st.path ? st.path : "");
        std::fprintf(stderr, "    Width:%d Height:%d with %ld colors\n", bm->width, bm->height,
                     1l << (st.bits < 24 ? st.bits : 24));
    }
    if (p.flags & kSaveProgressBar) {
        // The line ends in a carriage return, so the stars printed by writerGetLines overwrite it.
        // A mark of -1 differs from any real one, so the first row prints a star.
        std::fputs("------------------------------------------------------------\r", stderr);
        ctx->progressMark = -1;
    }

    // Writer bytes per line and unpack size, never less than the converters write.
    const int64_t w = bm->width;
    // Sizes are worked out in 64 bits and checked before they are narrowed, since width times
    // pixel size can exceed 32 bits.
    int64_t bpl, unpack = 0;
    const int64_t planeBytes = int64_t(st.headerBytesPerPlane) * st.planes;
    if (st.layoutFlags & kRowInterleavedPlanes) {
        bpl = planeBytes;
        // Each plane's row is rounded up to 16-bit words: 100 pixels in 4 planes of one bit need 7
        // words, 14 bytes, per plane and 56 in all. A writer's smaller figure is raised to that.
        const int64_t need = (w + 15) / 16 * 2 * st.bits;
        if (bpl < need) bpl = need;
        unpack = 8 * int64_t(st.headerBytesPerPlane);
    } else if (st.layoutFlags & kRowPlaneByPlane) {
        bpl = w * (deep ? 8 : 4);
    } else if (st.planes == 1) {
        if (st.bitsPerPlane > 8 || st.components >= 1)
            bpl = w * ((int64_t(st.bits) + 7) / 8);
        else if (st.layoutFlags & kRowUnpackedSamples)
            bpl = w;
        else {
            // Pixels per byte, with the line rounded up: at 4 bits there are two, so 101 pixels
            // take 51 bytes.
            const int64_t per = 8 / (st.bitsPerPlane > 8 ? 8 : st.bitsPerPlane);
            bpl = (w + per - 1) / per;
            unpack = w + 8;
        }
    } else if (st.bits > 8) {
        bpl = w * st.planes * ((st.bitsPerPlane + 7) / 8);
    } else {
        // Planes one after another, each at least a whole number of bytes: 100 pixels in 3 planes
        // need 13 * 3 = 39 bytes even if the header claims less.
        bpl = planeBytes;
        if (bpl < (w + 7) / 8 * st.planes) bpl = (w + 7) / 8 * st.planes;
        unpack = 8 * int64_t(st.headerBytesPerPlane);
    }
    // A deep line is never shorter than the bitmap's own pixels, even if the writer asks for fewer
    // components than the bitmap has.
    const int64_t deepBytes = deep ? int64_t(bm->bytesPerPixel) * w : 0;
    if (bpl < deepBytes) bpl = deepBytes;
    if (bpl > INT32_MAX) return kImageBadParameter;
    st.writerBytesPerLine = int32_t(bpl);
    const int64_t rows = h->rowsPerCall < 1 ? 1 : h->rowsPerCall;
    // The buffer takes the larger of this per-pixel estimate and the writer's lines. For 16 rows
    // of 1000 pixels at 24 bits that is 4 * 16 * 1000 = 64000 against 48000 bytes. The 1024 spare
    // bytes added below are counted in rowBufferSize, and writerGetLines subtracts them again.
    const int64_t perPixel = deep ? (st.bits < 9 ? 1 : 4) * (bm->bitsPerComponent <= 16 ? 2 : 4) : (st.bits < 9 ? 1 : 4);
    int64_t rowBytes = perPixel * rows * w;
    if (rowBytes < rows * bpl) rowBytes = rows * bpl;
    if (uint64_t(rowBytes) > libraryLimits().maxPixelBytes) return kImageBadParameter;
    st.rowBuffer = static_cast<uint8_t*>(checkedCalloc(uint64_t(rowBytes) + 1024));
    if (!st.rowBuffer) return kImageNoMemory;
    ctx->rowBufferSize = rowBytes + 1024;
    // The writer reads its converted rows from here; the memory stays the context's and must not
    // be freed by the writer.
    h->rowBuffer = st.rowBuffer;
    st.unpackBuffer = static_cast<uint8_t*>(checkedCalloc(uint64_t(unpack > w ? unpack : w) * 8 + 1024));
    if (!st.unpackBuffer) {
        releaseRows(ctx);
        return kImageNoMemory;
    }

    st.writerPalette = buildPalette(ctx, st.paletteForm, st.paletteBits, st.bits);
    h->palette = st.writerPalette;
    buildValueMap(ctx);

    int pixelBytes;
    if (st.sourceLayoutType == kPixRgb32)
        pixelBytes = 4 * (st.components > 0 ? st.components : bm->components);
    else if (st.sourceLayoutType == kPixRgb16)
        pixelBytes = 2 * (st.components > 0 ? st.components : bm->components);
    else if (st.sourceLayoutType == kPixAny4 || asks32)
        pixelBytes = 4;
    else if (st.sourceLayoutType == kPixAny3)
        pixelBytes = 3;
    else
        pixelBytes = 1;
    // The first converter's row must hold whole source pixels, even when the writer wants fewer
    // components than the bitmap stores.
    if (deep && pixelBytes < bm->bytesPerPixel) pixelBytes = bm->bytesPerPixel;
    st.intermediatePixelBytes = pixelBytes;
    const int64_t a = bm->rowAlignment < 1 ? 1 : bm->rowAlignment;
    // Rounded to four bytes and then to the bitmap's alignment: 101 pixels of 3 bytes make 303,
    // then 304, and 320 with an alignment of 32.
    int64_t inter = (int64_t(pixelBytes) * w + 3) / 4 * 4;
    inter = (inter + a - 1) / a * a;
    st.intermediateRow = static_cast<uint8_t*>(checkedCalloc(uint64_t(inter + 16)));
    if (!st.intermediateRow) {
        releaseRows(ctx);
        return kImageNoMemory;
    }
    if (!bm->pixels) {
        // The caller's rows must fit whatever its record claims, and whole pixels.
        int64_t need = w * (bm->bytesPerPixel > 4 ? bm->bytesPerPixel : 4);
        if (need < bm->bytesPerLine) need = bm->bytesPerLine;
        ctx->sourceRow = static_cast<uint8_t*>(checkedCalloc(uint64_t(need) + 16));
        if (!ctx->sourceRow) {
            releaseRows(ctx);
            return kImageNoMemory;
        }
    }
    // Done last, because the choice is made from the row state filled in above.
    writerChooseRowConverters(&st, ctx->params.channelOrderCode);
    return kImageOk;
}

// Converts up to count rows into the row buffer, starting at its beginning on each call, so the
// writer has to use or copy the rows before asking for more. Each row passes through the first
// converter, mirroring, the value map and the second converter.
ImageResult writerGetLines(WriteContext* ctx, int row, int count) {
    WriteRowState& st = ctx->rows;
    BitmapRecord* bm = ctx->bitmap;
    // Catches a call before begin-write or after end-write, when the buffers are null.
    if (!st.rowBuffer || !st.intermediateRow || !bm) return kImageBadParameter;
    // Never more rows than the row buffer holds.
    const int64_t fit = st.writerBytesPerLine > 0 ? (ctx->rowBufferSize - 1024) / st.writerBytesPerLine : 1;
    // With the 64000-byte buffer and 3000-byte lines, 21 rows fit; a larger request is cut without
    // an error, and ctx->rowsWritten tells how many rows were really produced.
    if (count > fit) count = int(fit < 1 ? 1 : fit);
    // A negative row means to carry on after the rows delivered so far, which suits writers that
    // go straight from top to bottom.
    if (row < 0) row = ctx->rowsWritten;
    const SaveParams& p = ctx->params;
    uint8_t* dst = st.rowBuffer;
    // Rows are flipped or mirrored only where the writer's orientation and the bitmap's differ;
    // when both are stored the same way, nothing moves.
    const bool flip = (ctx->orientation & 0x10) != (bm->flags & 0x10);
    const bool mirror = (ctx->orientation & 0x1) != (bm->flags & 0x1) && st.bitsPerPlane != 1;
    for (int k = 0; k < count; ++k, ++row) {
        if (row >= st.height) break;
        const int32_t src = flip ? st.height - 1 - row : row;
        if (bm->pixels) {
            st.converterOne(bitmapRow(bm, src), &st);
        } else {
            if (!p.rowSource) return kImageBadParameter;
            // Rows are asked for one at a time by their number in the source, so a flipped write
            // requests them from the last to the first. A non-zero result ends the call at once
            // and is passed to the writer.
            const ImageResult r = p.rowSource(ctx->sourceRow, src, 1, p.rowSourceUserData);
            if (r) return r;
            st.converterOne(ctx->sourceRow, &st);
        }
        ++ctx->rowsWritten;
        if (p.flags & kSaveProgressBar) {
            // Progress in sixtieths: at 600 rows the mark moves every ten rows, while at 30 rows
            // it jumps by two and prints one star per row.
            const int32_t mark = int32_t(int64_t(ctx->rowsWritten) * 60 / st.height);
            if (mark != ctx->progressMark) {
                ctx->progressMark = mark;
                std::fputc('*', stderr);
            }
        }
        // A non-zero answer cancels the write. The current row is still finished, then the loop
        // stops and the writer gets kImageCancelled. The flag stays set until the next
        // begin-write.
        if (!(st.layoutFlags & kWriteNoProgress) && p.progressCallback &&
            p.progressCallback(row, st.height, p.progressUserData))
            ctx->cancelled = 1;
        if (mirror) {
            if (st.sourceLayoutType == kPixBilevel)
                rowReverseBits(st.intermediateRow, st.width);
            else
                rowReversePixels(st.intermediateRow, st.width, st.intermediatePixelBytes);
        }
        // Bilevel rows are still packed eight pixels to a byte at this point, so the map is
        // applied by inverting whole bytes. Other mapped rows hold one byte per pixel and go
        // through the table.
        if (st.valueMapOn) {
            uint8_t* v = st.intermediateRow;
            if (st.sourceLayoutType == kPixBilevel) {
                if (st.valueMap[0]) {
                    const int32_t n = (st.width + 7) / 8;
                    for (int32_t i = 0; i < n; ++i) v[i] = uint8_t(~v[i]);
                }
            } else {
                for (int32_t i = 0; i < st.width; ++i) v[i] = st.valueMap[v[i]];
            }
        }
        // Without a second converter the intermediate row already has the writer's layout. The
        // copy is limited to the shorter of the two lengths, so neither buffer is overrun.
        if (st.converterTwo)
            st.converterTwo(nullptr, dst, &st);
        else
            std::memcpy(dst, st.intermediateRow,
                        size_t(int64_t(st.width) * st.intermediatePixelBytes < st.writerBytesPerLine
                                   ? int64_t(st.width) * st.intermediatePixelBytes
                                   : st.writerBytesPerLine));
        dst += st.writerBytesPerLine;
        if (ctx->cancelled) break;
    }
    return ctx->cancelled ? kImageCancelled : kImageOk;
}

void writerEndWrite(WriteContext* ctx) {
    if (ctx->params.flags & kSaveProgressBar) std::fputc('\n', stderr);
    releaseRows(ctx);
}

// Keeps the first failure only, as later ones often follow from it. The path is copied, so the
// caller may free its own, and a missing error number becomes EIO so that imageSave has a reason
// to report.
void writerNoteFailedFile(WriteContext* ctx, const char* path, int systemError) {
    if (!ctx || !path || ctx->failedFile) return;
    ctx->failedFile = strdup(path);
    ctx->failedErrno = systemError ? systemError : EIO;
}

ImageResult imageSave(const char* path, BitmapRecord* bitmap, const SaveParams* params, char* finalPath,
                      size_t finalPathSize, char* failedFile, size_t failedFileSize) {
    if (!path || !bitmap || !params) return kImageBadParameter;
    char* longPath = pathWithLongPrefix(path);
    if (!longPath) return kImageNoMemory;
    std::string target = longPath;
    std::free(longPath);
    WriteContext* ctx = newContext(params);
    if (!ctx) return kImageNoMemory;
    bitmapDropContradictingProfile(bitmap);
    writerSummarise(ctx, bitmap);
    const int index = params->formatIndex;
    const FormatEntry* e = formatEntryAt(index);
    // The write function is tested only after a lazily loaded plug-in has had its chance to load,
    // through the same entry.
    if (e && (e->flags & kFormatLazyPlugin)) formatEnsureLoaded(index);
    if (!e || !e->write) {
        freeContext(ctx);
        return kImageBadFormat;
    }
    char ext[128] = {};
    if (!formatWriteCheck(index, bitmap, ext, sizeof ext)) {
        freeContext(ctx);
        return kImageBadPixelType;
    }
    void* scratch = nullptr;
    if (params->scratchSize > 0) {
        scratch = std::calloc(size_t(params->scratchSize), 1);
        if (!scratch) {
            freeContext(ctx);
            return kImageNoMemory;
        }
    }
    if (params->flags & kSaveFixExtension) {
        std::string first;
        // Without an extension from the format check, the first of the comma-separated list is
        // used: "jpg,jpeg" gives "jpg".
        if (!ext[0] && e->extensions) {
            first = e->extensions;
            first = first.substr(0, first.find(','));
        }
        target = withExtension(target, ext[0] ? ext : first.c_str());
    }
    // Reported after the extension has been settled, so the caller learns the name really used; a
    // name too long for the buffer is cut and still terminated.
    if ((params->flags & kSaveReturnPath) && finalPath && finalPathSize > 0) {
        std::strncpy(finalPath, target.c_str(), finalPathSize - 1);
        finalPath[finalPathSize - 1] = 0;
    }
    // Points into the local string, which must not change from here until the context is freed.
    ctx->rows.path = target.c_str();
    StreamSource source;
    streamSourceInit(&source, target.c_str());
    ctx->pluginNumber = e->pluginNumber;
    const FileMark before = markOf(target.c_str());
    // Drops an error left on this thread by an earlier stream, which would otherwise be blamed on
    // this save.
    streamTakeWriteError();
    ImageResult r = e->write(&source, ctx);
    // The caller reports the system's reason of a failed write: the clean-up
    // below must not replace it with its own. A file one of whose writes
    // failed is incomplete: a write error, whatever the writer's own code says.
    int writeErrno = errno;
    if (const int streamErrno = streamTakeWriteError()) {
        writeErrno = streamErrno;
        r = kImageWriteError;
    }
    // A companion file the writer named as failed: its reason is the one met there.
    if (r != kImageOk && ctx->failedFile) writeErrno = ctx->failedErrno;
    if (r != kImageOk && failedFile && failedFileSize > 0) {
        std::strncpy(failedFile, ctx->failedFile ? ctx->failedFile : target.c_str(), failedFileSize - 1);
        failedFile[failedFileSize - 1] = 0;
    }
    // A failed writer leaves no half file; a file it never touched stays.
    if (r != kImageOk && !sameFile(before, markOf(target.c_str()))) std::remove(target.c_str());
    // Output only in companion files: an empty placeholder at the target goes.
    const FileMark after = markOf(target.c_str());
    if (r == kImageOk && ctx->targetUnused && after.exists && after.st.st_size == 0) std::remove(target.c_str());
    std::free(scratch);
    freeContext(ctx);
    errno = writeErrno;
    return r;
}

// ---- multi-page

struct MultiPageHandle {
    WriteContext* ctx;
    const MultiPageWriter* writer;
    void* state;
    int32_t pagesWritten;
    int32_t pageCount;
    // Owned here because the context's row state and the writer's source point into it, and pages
    // may be added long after multiPageOpen has returned.
    std::string path;
};

namespace {

const MultiPageWriter* gRegistered = nullptr;
size_t gRegisteredCount = 0;
const MultiPageWriter* gFallback = nullptr;
const MultiPageWriter* gOverride = nullptr;
size_t gOverrideCount = 0;

// An override list replaces the registered one entirely; the two are not merged. A null name, or
// one with no usable entry in the active list, leads to the fallback writer.
const MultiPageWriter* writerFor(const char* name) {
    const MultiPageWriter* list = gOverride ? gOverride : gRegistered;
    const size_t n = gOverride ? gOverrideCount : gRegisteredCount;
    for (size_t i = 0; name && list && i < n; ++i)
        if (list[i].shortName && std::strcmp(list[i].shortName, name) == 0 && list[i].open) return &list[i];
    return gFallback;
}

}  // namespace

void multiPageSetWriters(const MultiPageWriter* writers, size_t count, const MultiPageWriter* fallback) {
    gRegistered = writers;
    gRegisteredCount = writers ? count : 0;
    gFallback = fallback;
}

// The table is borrowed, and null brings the registered writers back.
void multiPageOverrideWriters(const MultiPageWriter* writers, size_t count) {
    gOverride = writers;
    gOverrideCount = writers ? count : 0;
}

ImageResult multiPageOpen(MultiPageHandle** handle, const char* path, int32_t pageCount, const SaveParams* params) {
    if (!handle || !path || !params) return kImageBadParameter;
    *handle = nullptr;
    const int index = params->formatIndex;
    const char* name = index == -1 ? nullptr : formatShortName(index);
    static const char* const kMultiPage[] = {"tiff", "dcx", "ico", "psd", "pdf", "ldf", "ldfjpm"};
    bool allowed = index == -1;
    for (const char* m : kMultiPage)
        if (name && std::strcmp(name, m) == 0) allowed = true;
    if (!allowed) return kImageBadFormat;
    MultiPageHandle* h = new (std::nothrow) MultiPageHandle{};
    if (!h) return kImageNoMemory;
    h->ctx = newContext(params);
    if (!h->ctx) {
        delete h;
        return kImageNoMemory;
    }
    char* longPath = pathWithLongPrefix(path);
    h->path = longPath ? longPath : path;
    std::free(longPath);
    h->ctx->rows.path = h->path.c_str();
    // "ldf" is looked up without a name and so goes to the fallback writer, as does a format index
    // of -1; "ldfjpm" keeps its own name.
    h->writer = writerFor(name && std::strcmp(name, "ldf") != 0 ? name : nullptr);
    if (!h->writer || !h->writer->open) {
        freeContext(h->ctx);
        delete h;
        return kImageNotRecognised;
    }
    StreamSource source;
    streamSourceInit(&source, h->path.c_str());
    const ImageResult r = h->writer->open(&source, pageCount, &h->state, h->ctx);
    // The writer's close is not called after a failed open, so open has to release its own state.
    // The caller's handle is still null.
    if (r != kImageOk) {
        freeContext(h->ctx);
        delete h;
        return r;
    }
    h->pageCount = pageCount;
    h->pagesWritten = 0;
    *handle = h;
    return kImageOk;
}

ImageResult multiPageAdd(MultiPageHandle* h, BitmapRecord* bitmap, const SaveParams* params) {
    if (!h || !bitmap) return kImageBadParameter;
    // The count goes up before the page is written, so a page whose writer fails uses up its place
    // too. A file opened for 3 pages refuses the fourth call.
    if (h->pagesWritten++ >= h->pageCount) return kImageBadPixelType;
    bitmapDropContradictingProfile(bitmap);
    writerSummarise(h->ctx, bitmap);
    // Null keeps the settings of the previous page or of the open. New ones apply to this page and
    // those after it, but the writer chosen at open stays, even if the format index differs.
    if (params) {
        h->ctx->params = *params;
        h->ctx->formatIndex = params->formatIndex;
    }
    return h->writer->add(h->state, h->ctx);
}

ImageResult multiPageClose(MultiPageHandle* h) {
    if (!h) return kImageBadParameter;
    // The writer finishes while the context still exists. Context and handle are freed whatever it
    // returns, so the handle must not be used again, even after an error.
    const ImageResult r = h->writer->close ? h->writer->close(h->state, h->ctx) : ImageResult(kImageOk);
    freeContext(h->ctx);
    delete h;
    return r;
}
