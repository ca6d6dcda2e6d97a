/* Stand-ins for the codec libraries Debian lacks, one library per STUB_*
 * define. Their "files" are text: "STUB width height [words]", where the
 * words ask for alpha, a refusal, a failing row and so on; pixels follow the
 * pattern below unless the file carries raw RGBA rows after its first line
 * (what the FLIF stand-in writes). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Sums past 255 wrap through the mask: x 10, y 5, channel 3 gives 70 + 65 + 150 = 285, stored as
   29. The tests compute the same formula on their side, so the two must change together. */
static uint8_t pattern(int x, int y, int c) { return (uint8_t)((x * 7 + y * 13 + c * 50) & 255); }

typedef struct {
    int w, h, channels, type, failRow, alpha, refuse, lossy, learn;
    long dataAt; /* offset of raw rows, 0 when none */
} StubFile;

/* Returns 0 unless the text starts with STUB and two numbers; the words after them are optional
   and found by substring, each with its leading space. The text must end in a zero byte, which
   slurp and gpr_load add. */
static int parseText(const char* text, StubFile* f) {
    memset(f, 0, sizeof *f);
    f->channels = 1;
    /* Row numbers start at 0, so -1 matches none and no row fails unless asked to. */
    f->failRow = -1;
    if (sscanf(text, "STUB %d %d", &f->w, &f->h) != 2) return 0;
    const char* nl = strchr(text, '\n');
    /* Only the first line is searched, so raw pixel bytes behind it can't be taken for words. A
       line longer than 255 characters is cut to fit the buffer. */
    size_t len = nl ? (size_t)(nl - text) : strlen(text);
    char line[256];
    if (len >= sizeof line) len = sizeof line - 1;
    memcpy(line, text, len);
    line[len] = 0;
    f->alpha = strstr(line, " alpha") != NULL;
    f->refuse = strstr(line, " refuse") != NULL;
    const char* p;
    /* The number starts right after the four characters of " ch=", hence the + 4; the two lines
       below skip six in the same way. */
    if ((p = strstr(line, " ch="))) f->channels = atoi(p + 4);
    if ((p = strstr(line, " type="))) f->type = atoi(p + 6);
    if ((p = strstr(line, " fail="))) f->failRow = atoi(p + 6);
    if ((p = strstr(line, " huge"))) f->w = f->h = 200000;
    /* The rows begin one byte past the newline: for "STUB 13 9 lossy=0 learn=1 raw" the newline is
       at offset 29 and dataAt becomes 30. */
    if (nl && strstr(line, " raw")) f->dataAt = (long)(nl - text) + 1;
    return 1;
}

/* Reads the whole file; the caller frees. */
static char* slurp(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte holds a closing zero, so the string functions in parseText stop at the end of
       the file. */
    char* b = malloc((size_t)n + 1);
    /* A short read leaves an empty string, which parseText turns down, instead of half a file. */
    if (b && fread(b, 1, (size_t)n, f) != (size_t)n) n = 0;
    if (b) b[n] = 0;
    fclose(f);
    if (size) *size = n;
    return b;
}

/* A missing file and a malformed one both give 0. The attribute keeps builds quiet whose library
   reads its input another way, such as FLIF and GoPro. */
__attribute__((unused)) static int parseFile(const char* path, StubFile* f) {
    char* text = slurp(path, NULL);
    int ok = text && parseText(text, f);
    free(text);
    return ok;
}

/* Keeps the low byte of each wide character, which is enough for ASCII paths. The result is cut to
   size - 1 characters and ends in a zero, so size must be at least 1. */
__attribute__((unused)) static void narrow(const wchar_t* wide, char* out, size_t size) {
    size_t i = 0;
    for (; wide[i] && i + 1 < size; ++i) out[i] = (char)wide[i];
    out[i] = 0;
}

#ifdef STUB_VTF
/* The functions take no image pointer, so one picture is held for the whole library: vlImageLoad
   fills it and the getters below report it. */
static StubFile gVtf;
static uint8_t* gVtfData;
unsigned char vlInitialize(void) { return 1; }
/* Clearing the pointer makes a second shutdown harmless, since free accepts null. */
void vlShutdown(void) { free(gVtfData); gVtfData = NULL; }
unsigned char vlCreateImage(unsigned* i) { *i = 1; return 1; }
unsigned char vlBindImage(unsigned i) { (void)i; return 1; }
void vlDeleteImage(unsigned i) { (void)i; }
unsigned char vlCreateMaterial(unsigned* i) { *i = 2; return 1; }
unsigned char vlBindMaterial(unsigned i) { (void)i; return 1; }
void vlDeleteMaterial(unsigned i) { (void)i; }
unsigned char vlImageLoad(const char* path, unsigned char headerOnly) {
    (void)headerOnly;
    if (!parseFile(path, &gVtf) || gVtf.refuse) return 0;
    if (gVtf.w > 4096 || gVtf.h > 4096) return 1; /* claims a size, holds no data */
    gVtfData = malloc((size_t)gVtf.w * gVtf.h * 4);
    for (int y = 0; y < gVtf.h; ++y)
        for (int x = 0; x < gVtf.w; ++x)
            for (int c = 0; c < 4; ++c) gVtfData[((size_t)y * gVtf.w + x) * 4 + c] = pattern(x, y, c);
    return 1;
}
unsigned vlImageGetFlags(void) { return gVtf.alpha ? 0x2000u : 0u; }
unsigned vlImageGetWidth(void) { return (unsigned)gVtf.w; }
unsigned vlImageGetHeight(void) { return (unsigned)gVtf.h; }
/* 0 is the four-byte RGBA layout that vlImageLoad fills in, and the one source format
   vlImageConvert accepts. */
unsigned vlImageGetFormat(void) { return 0; }
uint8_t* vlImageGetData(unsigned frame, unsigned face, unsigned slice, unsigned mip) {
    (void)frame; (void)face; (void)slice; (void)mip;
    return gVtfData;
}
/* Target 0 copies all four bytes of each pixel, target 2 the first three and so drops alpha. Other
   formats return 0 with dst untouched. */
unsigned char vlImageConvert(uint8_t* src, uint8_t* dst, unsigned w, unsigned h, unsigned from, unsigned to) {
    if (from != 0 || (to != 0 && to != 2)) return 0;
    const int comps = to == 0 ? 4 : 3;
    for (size_t i = 0; i < (size_t)w * h; ++i) memcpy(dst + i * comps, src + i * 4, (size_t)comps);
    return 1;
}
#endif

#ifdef STUB_FLIF
typedef struct {
    int w, h;
    uint8_t* rgba;
} Image;
/* Serves as decoder and as encoder, with different ownership: a decoder frees its image, an
   encoder only borrows one. */
typedef struct {
    Image* image;
    int lossy, learn;
} Codec;
static Image* newImage(int w, int h) {
    Image* i = calloc(1, sizeof *i);
    i->w = w;
    i->h = h;
    i->rgba = calloc((size_t)w * h, 4);
    return i;
}
void flif_destroy_image(Image* i) {
    if (!i) return;
    free(i->rgba);
    free(i);
}
void* flif_create_decoder(void) { return calloc(1, sizeof(Codec)); }
/* The image handed out by flif_decoder_get_image belongs to the decoder and goes with it. A
   decoder that never decoded holds null, which flif_destroy_image accepts. */
void flif_destroy_decoder(Codec* d) {
    if (d) flif_destroy_image(d->image);
    free(d);
}
int32_t flif_decoder_decode_file(Codec* d, const char* path) {
    long size = 0;
    char* text = slurp(path, &size);
    StubFile f;
    int ok = text && parseText(text, &f) && !f.refuse;
    if (ok && f.w > 4096) {
        /* calloc leaves rgba null, and flif_image_read_row_RGBA8 then copies nothing. */
        d->image = calloc(1, sizeof(Image)); /* a size and no pixels */
        d->image->w = f.w;
        d->image->h = f.h;
    } else if (ok) {
        d->image = newImage(f.w, f.h);
        const size_t n = (size_t)f.w * f.h * 4;
        /* Raw rows are used only when all of them are there, 13 x 9 x 4 = 468 bytes for a 13 x 9
           picture; otherwise the pattern is drawn. */
        if (f.dataAt && (size_t)(size - f.dataAt) >= n) memcpy(d->image->rgba, text + f.dataAt, n);
        else
            for (size_t i = 0; i < n; ++i) d->image->rgba[i] = pattern((int)(i / 4 % f.w), (int)(i / 4 / f.w), (int)(i % 4));
    }
    free(text);
    return ok;
}
Image* flif_decoder_get_image(Codec* d, size_t index) { return index == 0 ? d->image : NULL; }
uint32_t flif_image_get_width(Image* i) { return (uint32_t)i->w; }
uint32_t flif_image_get_height(Image* i) { return (uint32_t)i->h; }
/* A buffer shorter than one RGBA row is left as it was, with no error to the caller. */
void flif_image_read_row_RGBA8(Image* i, uint32_t row, void* buffer, size_t size) {
    if (i->rgba && size >= (size_t)i->w * 4) memcpy(buffer, i->rgba + (size_t)row * i->w * 4, (size_t)i->w * 4);
}
void* flif_create_encoder(void) { return calloc(1, sizeof(Codec)); }
void flif_destroy_encoder(Codec* e) { free(e); }
void flif_encoder_set_lossy(Codec* e, int32_t loss) { e->lossy = loss; }
void flif_encoder_set_learn_repeat(Codec* e, uint32_t n) { e->learn = (int)n; }
Image* flif_create_image(uint32_t w, uint32_t h) { return newImage((int)w, (int)h); }
void flif_image_write_row_RGBA8(Image* i, uint32_t row, const void* buffer, size_t size) {
    if (size >= (size_t)i->w * 4) memcpy(i->rgba + (size_t)row * i->w * 4, buffer, (size_t)i->w * 4);
}
/* Stores the pointer without copying, so the image must live until flif_encoder_encode_file has
   run. */
void flif_encoder_add_image(Codec* e, Image* i) { e->image = i; }
int32_t flif_encoder_encode_file(Codec* e, const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f || !e->image) return 0;
    /* Loss and learn count go into the text so that a test can read back what the encoder was
       told. The word raw makes parseText find the rows when the file is decoded. */
    fprintf(f, "STUB %d %d lossy=%d learn=%d raw\n", e->image->w, e->image->h, e->lossy, e->learn);
    fwrite(e->image->rgba, 4, (size_t)e->image->w * e->image->h, f);
    return fclose(f) == 0;
}
#endif

#ifdef STUB_PDN
int32_t GetLastError(void) { return 0; }
/* There is no return value: a null handle means failure, so the outputs are cleared before
   anything can go wrong. */
void LoadPaintNetFile(const wchar_t* wpath, int32_t* w, int32_t* h, void** handle) {
    char path[4096];
    narrow(wpath, path, sizeof path);
    StubFile f;
    *w = *h = 0;
    *handle = NULL;
    if (!parseFile(path, &f) || f.refuse) return;
    *w = f.w;
    *h = f.h;
    /* The handle must not be null here, or the huge size would look like an ordinary refusal. */
    if (f.w > 4096) { /* a size with a token block */
        *handle = malloc(16);
        return;
    }
    uint8_t* p = malloc((size_t)f.w * f.h * 4);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            uint8_t* q = p + ((size_t)y * f.w + x) * 4;
            /* Blue comes first, so the pattern's channels 2 and 0 change places; the pixel at 0,0
               is 100, 50, 0, 150. */
            q[0] = pattern(x, y, 2); /* B, G, R, A */
            q[1] = pattern(x, y, 1);
            q[2] = pattern(x, y, 0);
            q[3] = pattern(x, y, 3);
        }
    *handle = p;
}
#endif

#ifdef STUB_GPR
/* The handle owns the pixels: *pixels points at the same buffer and is valid until gpr_load_free. */
typedef struct {
    uint8_t* rgb;
} Gpr;
void* gpr_load(const void* data, size_t size, int32_t* w, int32_t* h, uint8_t** pixels, int32_t reduced) {
    /* The data arrives with a length and no closing zero, which parseText needs, so it is copied
       first. */
    char* text = malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    StubFile f;
    const int ok = parseText(text, &f) && !f.refuse;
    free(text);
    if (!ok) return NULL;
    /* The size is halved before the pattern is drawn, so the small picture follows the pattern at
       its own coordinates and is not a scaled copy of the large one. */
    if (reduced) {
        f.w /= 2;
        f.h /= 2;
    }
    Gpr* g = calloc(1, sizeof *g);
    *w = f.w;
    *h = f.h;
    if (f.w <= 4096) {
        g->rgb = malloc((size_t)f.w * f.h * 3);
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x)
                for (int c = 0; c < 3; ++c) g->rgb[((size_t)y * f.w + x) * 3 + c] = pattern(x, y, c);
    }
    *pixels = g->rgb;
    return g;
}
void gpr_load_free(Gpr* g) {
    if (g) free(g->rgb);
    free(g);
}
#endif

#ifdef STUB_XISF
typedef struct {
    StubFile f;
} Xisf;
void* open(const wchar_t* wpath, int32_t* w, int32_t* h, int32_t* channels) {
    char path[4096];
    narrow(wpath, path, sizeof path);
    Xisf* x = calloc(1, sizeof *x);
    if (!parseFile(path, &x->f) || x->f.refuse) {
        free(x);
        return NULL;
    }
    *w = x->f.w;
    *h = x->f.h;
    *channels = x->f.channels;
    return x;
}
/* Channels lie one after another in the row, which must hold channels x width bytes: with width
   11, x 2 of channel 1 lands at 13. */
int32_t readLine(Xisf* x, uint8_t* row, int32_t y) {
    if (y == x->f.failRow) return 0;
    for (int c = 0; c < x->f.channels; ++c)
        for (int i = 0; i < x->f.w; ++i) row[(size_t)c * x->f.w + i] = pattern(i, y, c);
    return 1;
}
void close(Xisf* x) { free(x); }
#endif

#ifdef STUB_CPA
static int gCpaTables; /* channel tables of the last load, for the release */
/* Failure is told through *error alone; size, type and channels are then left unset. */
void LoadCPA(const char* path, void* work1, void* work2, void* work3, int32_t* w, int32_t* h, int32_t* type,
             void** rows, int32_t* channels, int32_t* error) {
    (void)work1; (void)work2; (void)work3;
    StubFile f;
    *rows = NULL;
    *error = 0;
    if (!parseFile(path, &f) || f.refuse) {
        *error = 1;
        return;
    }
    *w = f.w;
    *h = f.h;
    *type = f.type;
    *channels = f.channels;
    /* *channels passes on the file's own number, while the tables made stay between 1 and 4. */
    const int n = f.channels > 4 ? 4 : f.channels < 1 ? 1 : f.channels; /* tables made */
    gCpaTables = n;
    uint16_t*** tables = calloc((size_t)n, sizeof *tables);
    for (int c = 0; c < n; ++c) {
        tables[c] = calloc((size_t)f.h, sizeof **tables);
        for (int y = 0; y < f.h; ++y) {
            tables[c][y] = malloc((size_t)f.w * 2);
            for (int x = 0; x < f.w; ++x) {
                /* A pattern value of 29 becomes 0x771D for type 2 and 1000 + 87 = 1087 otherwise.
                   The filled high byte shows up a reader that takes the wrong half. */
                const uint8_t p = pattern(x, y, c);
                /* type 2 keeps the low byte; other types are stretched per channel */
                tables[c][y][x] = f.type == 2 ? (uint16_t)(0x7700 | p) : (uint16_t)(1000 + p * 3);
            }
        }
    }
    /* A single channel is handed over as its row table directly, without the level of channel
       tables above it; ReleaseMemory has to tell the two shapes apart. */
    if (n == 1) {
        *rows = tables[0];
        free(tables);
    } else {
        *rows = tables;
    }
}
void ReleaseMemory(int32_t w, int32_t h, int32_t type, void* rows, int32_t* w2) {
    (void)w; (void)type; (void)w2;
    /* The call is not told how many tables there are, so the count kept by LoadCPA decides the
       shape. h must be the height that load gave, as it bounds the rows freed. */
    uint16_t*** tables = gCpaTables == 1 ? NULL : rows;
    for (int c = 0; c < gCpaTables; ++c) {
        uint16_t** t = tables ? tables[c] : rows;
        for (int y = 0; y < h; ++y) free(t[y]);
        free(t);
    }
    free(tables);
}
#endif
