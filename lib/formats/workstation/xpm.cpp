// X11 pixmaps: the C-source form ("/* XPM */", quoted strings) and the plain
// "! XPM2" form, read; the C-source form written for palette images.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/workstation/workstation.h"

namespace {

// Turns pixmap text into palette or 24-bit rows and writes pictures back as such text. Reading
// takes four header values, then one string per colour into an entry table, then the rows, whose
// codes are found by direct map, linear search or binary search, depending on code length and
// colour count. Writing splits by pixel type: indexed pictures get a code per palette entry, while
// true-colour ones are gathered whole to find their distinct colours. Both writers share the
// helpers for head, colours and codes, and must emit those parts in that order before the pixels.
struct NamedColor {
    const char* name;
    uint8_t red, green, blue;
};

// Has to stay sorted by strcmp and in lower case: xpmColorByName searches it by halves, and
// xpmParseColor lowers a name before asking for it.
const NamedColor kNamedColors[] = {
#include "lib/formats/workstation/xpm_colors.inc"
};

// The code has room for four characters and a terminator. Entries are cleared before they are
// filled, so codes can be compared as strings.
struct XpmEntry {
    char code[5];
    uint8_t red, green, blue;
    uint8_t transparent;
};

constexpr int kXpmStringMax = 1024;
constexpr int kXpmWordMax = 512;

int compareNames(const void* key, const void* item) {
    return std::strcmp(static_cast<const char*>(key), static_cast<const NamedColor*>(item)->name);
}

int xpmCompareCodes(const void* a, const void* b) {
    return std::strcmp(static_cast<const XpmEntry*>(a)->code, static_cast<const XpmEntry*>(b)->code);
}

bool isKey(const char* w) {
    return !std::strcmp(w, "m") || !std::strcmp(w, "s") || !std::strcmp(w, "g4") || !std::strcmp(w, "g") ||
           !std::strcmp(w, "c");
}

// The colour value of a description: its "c" key, else "g", "g4" or "m"
// (grey and mono-only files give no "c"); the text ends at `stop` or its
// terminator. Words longer than the word buffer are cut.
void xpmColorKeyValue(const char* colour, char stop, char* value, int valueSize) {
    // The order is the preference. In "s bg m black c light blue" the word after s finds no slot,
    // m keeps "black", and c joins its two words into "light blue", which wins as the first slot.
    static const char* const kPreferred[] = {"c", "g", "g4", "m"};
    char found[4][kXpmStringMax] = {};
    char current[8] = "";
    char own[kXpmStringMax] = "";
    value[0] = 0;
    const char* p = colour;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p || *p == stop) break;
        char word[kXpmWordMax];
        int n = 0;
        while (*p && *p != ' ' && *p != '\t' && *p != stop) {
            if (n < kXpmWordMax - 1) word[n++] = *p;
            ++p;
        }
        word[n] = 0;
        if (isKey(word)) {
            std::memcpy(current, word, std::strlen(word) + 1);  // a key word is at most two characters
            own[0] = 0;
        } else if (current[0]) {
            const size_t used = std::strlen(own);
            std::snprintf(own + used, sizeof own - used, "%s%s", used ? " " : "", word);
        }
        // The slot is refreshed after every word, so nothing is left to store when the text ends;
        // a repeated key replaces its earlier value.
        for (int k = 0; k < 4; ++k)
            if (!std::strcmp(current, kPreferred[k])) std::snprintf(found[k], sizeof found[k], "%s", own);
    }
    for (const char* f : found)
        if (f[0]) {
            std::snprintf(value, size_t(valueSize), "%.*s", kXpmStringMax - 1, f);
            return;
        }
}

// 1 when the colour is "none" (transparent, black in the palette).
int xpmParseColor(const char* colour, char stop, uint8_t* red, uint8_t* green, uint8_t* blue) {
    char value[kXpmStringMax];
    xpmColorKeyValue(colour, stop, value, sizeof value);
    *red = *green = *blue = 0;
    if (!stringCompareNoCase(value, "none")) return 1;
    if (value[0] == '#') {
        const size_t n = std::strlen(value);
        unsigned r = 0, g = 0, b = 0;
        // Nine characters are the mark and four pairs, of which the last is left unread. Thirteen
        // are four digits a component, cut to the high byte, so #ffff80000000 gives 255, 128, 0.
        // The common #rrggbb has seven characters and takes the last branch.
        if (n == 9) {
            std::sscanf(value, "#%2x%2x%2x", &r, &g, &b);
        } else if (n == 8 || n >= 10) {
            std::sscanf(value, "#%4x%4x%4x", &r, &g, &b);
            r >>= 8, g >>= 8, b >>= 8;
        } else {
            std::sscanf(value, "#%2x%2x%2x", &r, &g, &b);
        }
        *red = uint8_t(r), *green = uint8_t(g), *blue = uint8_t(b);
        return 0;
    }
    // The table is matched by exact case, so the name is lowered first. An unknown name leaves the
    // colour black and is not an error.
    for (char* q = value; *q; ++q) *q = char(std::tolower(uint8_t(*q)));
    xpmColorByName(value, red, green, blue);
    return 0;
}

// Packs a code into an index below 65536, the size of the map: "ab" gives 0x6162. The casts keep
// characters above 127 from turning into negative indexes.
int codeKey(const char* code, int cpp) {
    return cpp == 1 ? uint8_t(code[0]) : uint8_t(code[0]) << 8 | uint8_t(code[1]);
}

// Reads the colour strings (C-source form) or lines (plain form).
ImageResult readColorTable(FileStream* stream, bool plain, int colors, int cpp, int32_t* map, XpmEntry* entries) {
    char text[kXpmStringMax + 1];
    for (int i = 0; i < colors; ++i) {
        int c, n = 0;
        if (plain) {
            do c = streamGetc(stream);
            while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
            while (c >= 0 && c != '\n' && c != '\r') {
                if (n < kXpmStringMax) text[n++] = char(c);
                c = streamGetc(stream);
            }
            // A carriage return may stand alone or before a line feed; any other character read
            // after it belongs to the next line and is put back.
            if (c == '\r' && (c = streamGetc(stream)) != '\n' && c >= 0) std::ungetc(c, stream->file);
            if (c < 0 && n == 0) return kImageNotRecognised;
        } else {
            do c = streamGetc(stream);
            while (c >= 0 && c != '"');
            if (c < 0) return kImageNotRecognised;
            for (;;) {
                c = streamGetc(stream);
                if (c < 0 || n >= kXpmStringMax - 1) return kImageNotRecognised;
                if (c == '"') break;
                text[n++] = char(c);
            }
        }
        text[n] = 0;
        XpmEntry& e = entries[i];
        std::memset(&e, 0, sizeof e);
        // A string shorter than cpp gives a shorter code; the cleared entry then supplies the zero
        // bytes that codeKey and the string comparisons rely on.
        const int codeLength = n < cpp ? n : cpp;
        std::memcpy(e.code, text, size_t(codeLength));
        if (cpp <= 2) map[codeKey(e.code, cpp)] = i;
        // Parsing starts behind the code, so a code that contains spaces or key letters is not
        // mistaken for part of the description.
        e.transparent = uint8_t(xpmParseColor(text + codeLength, plain ? '\0' : '"', &e.red, &e.green, &e.blue));
    }
    return kImageOk;
}

}  // namespace

bool xpmColorByName(const char* name, uint8_t* red, uint8_t* green, uint8_t* blue) {
    const void* hit = std::bsearch(name, kNamedColors, sizeof kNamedColors / sizeof kNamedColors[0],
                                   sizeof kNamedColors[0], compareNames);
    if (!hit) {
        *red = *green = *blue = 0;
        return false;
    }
    const NamedColor* c = static_cast<const NamedColor*>(hit);
    *red = c->red, *green = c->green, *blue = c->blue;
    return true;
}

namespace {

ImageResult xpmReadBody(FileStream* stream, ReadContext* ctx, bool plain) {
    int32_t values[4];
    // Past the signature, text that ends early is a cut file.
    for (int32_t& v : values)
        if (!streamReadDecimal(stream, &v)) return streamEof(stream) ? readerCutShort(ctx, "XPM") : kImageNotRecognised;
    const int32_t width = values[0], height = values[1], colors = values[2], cpp = values[3];
    // The limit of 4 on cpp matches the room in XpmEntry and in the lookup key. The colour count
    // has no fixed upper limit; the test against the bytes left bounds it before it sizes an
    // allocation.
    if (width < 1 || width > 32000 || height < 1 || height > 32000 || colors < 1 || cpp < 1 || cpp > 4)
        return kImageNotRecognised;
    // Every colour takes a string of at least cpp characters.
    if (int64_t(colors) * cpp > streamBytesLeft(stream)) return readerCutShort(ctx, "XPM");
    int c;
    // What follows the four values, such as a hot spot, is passed over. In the quoted form this
    // must go as far as the comma, or readColorTable would take the closing quote for the start of
    // the first colour.
    if (plain) {
        do c = streamGetc(stream);
        while (c >= 0 && c != '\n');
    } else {
        do c = streamGetc(stream);
        while (c >= 0 && c != ',');
    }
    if (c < 0) return readerCutShort(ctx, "XPM");

    // Zero filled, so a code of one or two characters that no entry claimed leads to entry 0.
    int32_t* map = static_cast<int32_t*>(checkedCalloc(65536 * sizeof(int32_t)));
    XpmEntry* entries = static_cast<XpmEntry*>(checkedCalloc(uint64_t(colors) * sizeof(XpmEntry)));
    ImageResult r = kImageOk;
    if (!map || !entries) r = kImageNoMemory;
    if (r == kImageOk && readColorTable(stream, plain, colors, cpp, map, entries) != kImageOk)
        r = streamEof(stream) ? readerCutShort(ctx, "XPM") : kImageNotRecognised;
    if (r) {
        std::free(map);
        std::free(entries);
        return r;
    }
    const bool indexed = colors <= 256;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, plain ? "X PixMap2" : "X PixMap", width, height,
                       indexed ? int16_t(paletteBitsForColors(colors)) : 24);
    h.layoutFlags = kRowUnpackedSamples;
    if (indexed) {
        h.bytesPerPlane = width;
        for (int i = 0; i < colors; ++i)
            if (entries[i].transparent) {
                h.transparentIndex = int16_t(i);
                break;
            }
        if (!plain && h.transparentIndex >= 0 && h.bitsPerPlane == 1) h.bitsPerPlane = 2;
    } else {
        h.bytesPerPlane = 3 * width;
    }
    r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(map);
        std::free(entries);
        return r;
    }
    // Sorting makes the binary search below possible but moves entries. Indexed pictures must keep
    // the file order because the position is the pixel value, and short codes rely on positions
    // already stored in map, so neither is sorted.
    if (!indexed && cpp > 2) std::qsort(entries, size_t(colors), sizeof(XpmEntry), xpmCompareCodes);

    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (!plain) {
            // Pixels start behind the opening quote; a comment between the strings is passed over
            // as long as it holds no quote.
            do c = streamGetc(stream);
            while (c >= 0 && c != '"');
            if (c < 0) {
                r = kImageReadError;
                break;
            }
        }
        uint8_t* o = h.rowBuffer;
        for (int32_t x = 0; x < width && r == kImageOk; ++x) {
            XpmEntry key{};
            for (int k = 0; k < cpp; ++k) {
                c = streamGetc(stream);
                if (c < 0) {
                    r = kImageReadError;
                    break;
                }
                key.code[k] = char(c);
            }
            if (r) break;
            // An unknown code takes entry 0.
            int32_t index = 0;
            if (cpp <= 2) {
                index = map[codeKey(key.code, cpp)];
            } else if (indexed) {
                for (int32_t i = 0; i < colors; ++i)
                    if (!std::strcmp(entries[i].code, key.code)) {
                        index = i;
                        break;
                    }
            } else {
                const void* hit = std::bsearch(&key, entries, size_t(colors), sizeof(XpmEntry), xpmCompareCodes);
                if (hit) index = int32_t(static_cast<const XpmEntry*>(hit) - entries);
            }
            if (indexed) {
                o[x] = uint8_t(index);
            } else {
                o[3 * x] = entries[index].red;
                o[3 * x + 1] = entries[index].green;
                o[3 * x + 2] = entries[index].blue;
            }
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        if (plain) {
            do c = streamGetc(stream);
            while (c >= 0 && c != '\n');
        } else {
            // Consumes the closing quote; otherwise the search for the next row would stop on it
            // and take the text between the strings for pixels.
            streamGetc(stream);
        }
    }
    uint8_t palette[768] = {};
    if (indexed)
        for (int i = 0; i < colors; ++i) {
            palette[3 * i] = entries[i].red;
            palette[3 * i + 1] = entries[i].green;
            palette[3 * i + 2] = entries[i].blue;
        }
    readerEndImage(ctx, 0x100, 8, indexed ? palette : nullptr);
    std::free(map);
    std::free(entries);
    return r;
}

}  // namespace

ImageResult xpmRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[6];
    if (streamRead(head, 1, 6, stream) != 6) return kImageNotRecognised;
    if (!std::memcmp(head, "! XPM2", 6)) return xpmReadBody(stream, ctx, true);
    if (head[0] >= 0x80 || head[1] >= 0x80 || head[2] >= 0x80 || std::memcmp(head + 3, "XPM", 3) != 0)
        return kImageNotRecognised;
    int c;
    do c = streamGetc(stream);
    while (c >= 0 && c != '"');
    // Past its mark, a file that ends before its first string was cut.
    if (c < 0) return readerCutShort(ctx, "XPM");
    return xpmReadBody(stream, ctx, false);
}

// ---- writing

void xpmVariableName(const char* path, char* out, int outSize) {
    // For "/tmp/2-cat.xpm" the base is "2-cat.xpm" and the length 5. The format adds "_" in front
    // and "_xpm" behind, and the last loop turns the hyphen into an underscore, which gives
    // "_2_cat_xpm".
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    const int length = int(dot ? dot - base : int(std::strlen(base)));
    // The array's name is C source: every byte that cannot stand in an
    // identifier becomes '_', and a leading digit gets one before it.
    std::snprintf(out, size_t(outSize), "%s%.*s_xpm", length > 0 && std::isdigit(uint8_t(base[0])) ? "_" : "", length,
                  base);
    for (char* c = out; *c; ++c)
        if (!std::isalnum(uint8_t(*c)) && *c != '_') *c = '_';
}

namespace {

// None of these characters needs escaping inside a C string, so codes can be written between
// quotes as they are.
const char kSymbols[] = "`.#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kSymbolCount = 64;
// A colour that shows nothing: above every 24-bit colour.
constexpr uint32_t kNone = 0x1000000;

// The code of entry index in cpp characters (1 to 4), first symbol highest.
void xpmCode(int index, int cpp, char* code) {
    const unsigned n = cpp < 1 ? 1u : cpp > 4 ? 4u : unsigned(cpp);
    // Counts in base 64 from the last character back. With cpp 2, index 67 gives 67 % 64 = 3, "a",
    // then 67 / 64 = 1, ".", so the code is ".a".
    for (unsigned k = n; k-- > 0; index /= kSymbolCount) code[k] = kSymbols[index % kSymbolCount];
    code[n] = 0;
}

void xpmWriteHead(FileStream* out, const char* path, int32_t width, int32_t height, int colours, int cpp) {
    char name[1024];
    xpmVariableName(path ? path : "image", name, sizeof name);
    streamPrintf(out, "/* XPM */\nstatic char *%s[] = {\n", name);
    streamWriteString(out, "/* width height num_colors chars_per_pixel */\n");
    streamPrintf(out, "\"   %3d   %3d   %6d            %1d\",\n", width, height, colours, cpp);
    streamWriteString(out, "/* colors */\n");
}

void xpmWriteColour(FileStream* out, const char* code, uint32_t colour) {
    if (colour == kNone)
        streamPrintf(out, "\"%s c None\",\n", code);
    else
        streamPrintf(out, "\"%s c #%06x\",\n", code, colour);
}

// Indexed pictures: one code per palette entry. Readers take one None
// entry (xpmtoppm refuses a second), so every entry that shows nothing is
// written as the one that is. *closed tells that a failed start closed `out`.
ImageResult xpmWriteIndexed(FileStream* out, WriteContext* ctx, const char* path, bool* closed) {
    WriteHeaderRecord h;
    ImageResult r = writerBeginIndexWrite(ctx, out, &h, "X PixMap");
    *closed = r != kImageOk;
    if (r) return r;
    int colors = ctx->colorsUsed;
    if (colors < 1 || colors > 256) colors = ctx->pixelType == kPixBilevel ? 2 : 256;
    uint8_t clear[256];
    const int none = writerClearEntries(ctx, clear);
    if (none >= colors) colors = none + 1;  // a transparent index past the palette's colours
    const int cpp = colors < 64 ? 1 : 2;
    xpmWriteHead(out, path, ctx->width, ctx->height, colors, cpp);
    for (int i = 0; i < colors; ++i) {
        char code[5];
        xpmCode(i, cpp, code);
        const uint8_t* p = h.palette + 3 * i;
        xpmWriteColour(out, code, i == none ? kNone : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    streamWriteString(out, "/* pixels */\n");
    // Room for the opening quote, two characters a pixel and the terminator xpmCode puts after
    // each code, which the next code overwrites.
    char* text = static_cast<char*>(checkedMalloc(uint64_t(ctx->width) * 2 + 8));
    if (!text) r = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        size_t n = 0;
        text[n++] = '"';
        for (int32_t x = 0; x < ctx->width; ++x) {
            int v = h.rowBuffer[x];
            // The order matters. Entries that show nothing are first folded into the single None
            // entry, which lies below colors; then a two-colour picture reduces any nonzero value
            // to 1; last, the value is held inside the table, so no undeclared code is written.
            if (clear[v]) v = none;
            if (colors == 2 && v) v = 1;
            if (v >= colors) v = colors - 1;
            xpmCode(v, cpp, text + n);
            n += size_t(cpp);
        }
        if (streamWrite(text, 1, n, out) != n) r = kImageWriteError;
        streamWriteString(out, y + 1 < ctx->height ? "\",\n" : "\"\n};\n");
    }
    std::free(text);
    ctx->endWrite(ctx);
    return r;
}

// Colour pictures keep every colour they have: as many characters a pixel
// as the number of colours needs. Fully transparent pixels are None; the
// format has no partial transparency, so those pixels are composed on white.
ImageResult xpmWriteColours(FileStream* out, WriteContext* ctx, const char* path) {
    const bool alpha = ctx->bitsPerPixel == 32;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = int16_t(alpha ? 32 : 24);
    h.bytesPerPlane = (alpha ? 4 : 3) * ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "X PixMap");
    ImageResult r = ctx->beginWrite(ctx, &h);
    // The stream stays open on this failure; xpmWrite closes it, because only the indexed writer
    // can set its closed flag.
    if (r) return r;
    const uint64_t pixels = uint64_t(ctx->width) * uint64_t(ctx->height);
    // Colours come before pixels in the file, so the whole picture is gathered first. keys holds
    // each pixel's colour in place, while table is reduced to the sorted distinct ones; it starts
    // as large as the picture because every pixel may differ.
    uint32_t* keys = static_cast<uint32_t*>(checkedMalloc(pixels * sizeof(uint32_t)));
    uint32_t* table = static_cast<uint32_t*>(checkedMalloc(pixels * sizeof(uint32_t)));
    if (!keys || !table) r = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        const uint8_t* p = h.rowBuffer;
        uint32_t* k = keys + uint64_t(y) * uint64_t(ctx->width);
        for (int32_t x = 0; x < ctx->width && r == kImageOk; ++x, p += alpha ? 4 : 3) {
            const unsigned a = alpha ? p[3] : 255u;
            uint32_t c = 0;
            // Blends with white, and the 127 rounds to the nearest value: a black sample at alpha
            // 128 gives (0 + 255 * 127 + 127) / 255 = 127. At alpha 255 the sample comes through
            // unchanged.
            for (int i = 0; i < 3; ++i) c = c << 8 | (p[i] * a + 255u * (255u - a) + 127u) / 255u;
            k[x] = a == 0 ? kNone : c;
        }
    }
    int64_t colours = 0;
    if (r == kImageOk) {
        std::memcpy(table, keys, pixels * sizeof(uint32_t));
        // std::unique drops only equal neighbours, so the sort has to come first; lower_bound in
        // the pixel loop depends on the same order.
        std::sort(table, table + pixels);
        colours = std::unique(table, table + pixels) - table;
    }
    int cpp = 1;
    // Up to 64 colours need one character; 65 raise room to 4096 and cpp to 2, and 4097 raise cpp
    // to 3.
    for (int64_t room = kSymbolCount; room < colours && cpp < 4; room *= kSymbolCount) ++cpp;
    // Four characters give 16777216 codes. All 24-bit colours together with None would be one
    // more, and that is refused before the head is written.
    if (r == kImageOk && colours > int64_t(kSymbolCount) * kSymbolCount * kSymbolCount * kSymbolCount)
        r = kImageBadParameter;  // more codes than four characters give
    if (r == kImageOk) {
        xpmWriteHead(out, path, ctx->width, ctx->height, int(colours), cpp);
        char code[5];
        for (int64_t i = 0; i < colours; ++i) {
            xpmCode(int(i), cpp, code);
            xpmWriteColour(out, code, table[i]);
        }
        streamWriteString(out, "/* pixels */\n");
    }
    char* text = r == kImageOk ? static_cast<char*>(checkedMalloc(uint64_t(ctx->width) * uint64_t(cpp) + 8)) : nullptr;
    if (r == kImageOk && !text) r = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        const uint32_t* k = keys + uint64_t(y) * uint64_t(ctx->width);
        size_t n = 0;
        text[n++] = '"';
        for (int32_t x = 0; x < ctx->width; ++x) {
            // Each key is present in table, so the lower bound is its exact position, the same
            // number its colour line was coded from.
            xpmCode(int(std::lower_bound(table, table + colours, k[x]) - table), cpp, text + n);
            n += size_t(cpp);
        }
        if (streamWrite(text, 1, n, out) != n) r = kImageWriteError;
        streamWriteString(out, y + 1 < ctx->height ? "\",\n" : "\"\n};\n");
    }
    std::free(text);
    std::free(table);
    std::free(keys);
    ctx->endWrite(ctx);
    return r;
}

}  // namespace

ImageResult xpmWrite(StreamSource* source, WriteContext* ctx) {
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const char* path = writerFinalPath(source->path, ctx);
    bool closed = false;
    ImageResult r =
        ctx->pixelType == kPixTrueColor ? xpmWriteColours(out, ctx, path) : xpmWriteIndexed(out, ctx, path, &closed);
    // A failed start in the indexed writer has already closed the stream, so it must not be
    // flushed or closed again.
    if (closed) return r;
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// The writer takes colour pictures of any number of colours, and keeps
// fully transparent pixels of four-channel ones.
void xpmWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixPalette, kPixGrey, kPixBilevel, kPixAny4, kPixAny3};
    static const char* const kExtensions[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    writeCapsFill(caps, kTypes, kExtensions, 5);
    // Element 0 is the palette type, the first in kTypes; the indexed writer handles at most 256
    // entries.
    caps[0].maxColors = 256;
}

// ---- format table rows
extern const FormatDescriptor fmtXpm = {kFormatProbe, "xpm", "X11 Pixmap", "xpm,pm",
    xpmRead, xpmWrite, xpmWriteCaps, nullptr, {}, nullptr, kFormatWritesPaletteTransparency | kFormatAlphaClearOnly,
    0xF2E3E3};
