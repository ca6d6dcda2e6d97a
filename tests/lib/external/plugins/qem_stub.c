/* Stand-in for a picture plug-in: files "QEMT", width, height, bits (8 with
   a colour map, or 24 stored B,G,R), then the rows. QEM_STUB_EXT sets the
   extension text, QEM_STUB_CAPS the capabilities, QEM_STUB_BAD a fault:
   "size" (a row length too short for the width), "null" (no handle),
   "line" (row 1 fails), "version" (an information version above 5). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Serves a minimal picture format to the host through C entry points, with one handle type for
   loading and saving. A load goes from Init through GetInfoEx to one GetLine per row and ends in
   Exit; a save writes its header in Init, may replace the colour map, then appends rows. Rows move
   strictly in file order because the open FILE keeps the position and row numbers never seek.
   Faults are read from the environment at each call, so a test can switch them while the library
   runs. */
typedef struct {
    FILE* file;
    int width, height, bits;
    unsigned char map[768];
    int writing;
} Picture;

/* The caller owns this record and the stub fills it in place, so field order and widths must match
   the caller's declaration. With 8-byte pointers, nine ints and the label take 296 bytes, which
   puts context at 296 and yDpi at 324. */
typedef struct {
    int32_t version, imageCount, colorType, width, height, dpi, bitsPerPixel, bytesPerLine, hasColormap;
    char label[260];
    void* context;
    void (*addInfo)(void* ctx, const char* name, const char* value);
    uint8_t reserved[12];
    int32_t yDpi;
} QemInfoEx;

/* An unset variable becomes an empty string, so callers can pass the result straight to strcmp. */
static const char* bad(void) {
    const char* b = getenv("QEM_STUB_BAD");
    return b ? b : "";
}

/* Low byte first whatever the machine's order: 300 is stored as 2C 01 00 00. */
static void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}
static uint32_t get32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int qemGetPluginInfo(int version, char* label, int labelSize, char* extensions, int extensionSize, int* caps) {
    if (version != 2) return 0;
    const char* ext = getenv("QEM_STUB_EXT");
    const char* c = getenv("QEM_STUB_CAPS");
    snprintf(label, (size_t)labelSize, "Picture stub");
    snprintf(extensions, (size_t)extensionSize, "%s", ext ? ext : "qem");
    *caps = c ? atoi(c) : 3;
    return 1;
}

/* On success the caller owns the handle and must release it with Exit. The stream is left at the
   first row: offset 16 for 24 bits, 784 once the 768-byte map has been read. */
void* qemLoadPictureInit(const char* path) {
    if (!strcmp(bad(), "null")) return NULL;
    FILE* f = fopen(path, "rb");
    unsigned char head[16];
    if (!f) return NULL;
    if (fread(head, 1, 16, f) != 16 || memcmp(head, "QEMT", 4) != 0) {
        fclose(f);
        return NULL;
    }
    Picture* p = calloc(1, sizeof *p);
    p->file = f;
    p->width = (int)get32(head + 4);
    p->height = (int)get32(head + 8);
    p->bits = (int)get32(head + 12);
    if (p->bits == 8 && fread(p->map, 1, 768, f) != 768) memset(p->map, 0, 768);
    return p;
}

int qemLoadPictureGetInfoEx(void* handle, int page, QemInfoEx* info) {
    Picture* p = handle;
    (void)page;
    info->version = !strcmp(bad(), "version") ? 6 : 5;
    info->imageCount = 1;
    info->colorType = p->bits == 24 ? 1 : 0;
    info->width = p->width;
    info->height = p->height;
    info->dpi = 150;
    info->yDpi = 75;
    info->bitsPerPixel = p->bits;
    /* Rows are unpadded: a width of 5 gives 5 bytes at 8 bits and 15 at 24. */
    info->bytesPerLine = !strcmp(bad(), "size") ? 1 : p->width * p->bits / 8;
    info->hasColormap = p->bits == 8;
    memset(info->label, 'L', sizeof info->label); /* unterminated on purpose */
    if (info->addInfo) info->addInfo(info->context, "Plug-in", "stub");
    return 1;
}

/* The row number only selects the fault. That refusal comes before the read, so the stream does
   not advance. */
int qemLoadPictureGetLine(void* handle, int row, unsigned char* buffer) {
    Picture* p = handle;
    if (row == 1 && !strcmp(bad(), "line")) return 0;
    return fread(buffer, 1, (size_t)(p->width * p->bits / 8), p->file) == (size_t)(p->width * p->bits / 8);
}

void qemLoadPictureGetColormap(void* handle, unsigned char* map) { memcpy(map, ((Picture*)handle)->map, 768); }

void qemLoadPictureExit(void* handle) {
    Picture* p = handle;
    if (!p) return;
    fclose(p->file);
    free(p);
}

int qemSavePictureIsSupported(int width, int height, int bits, int palette) {
    (void)width;
    (void)height;
    (void)palette;
    return bits == 8 || bits == 24;
}

void* qemSavePictureInit(const char* path, int width, int height, int bits, int dpi, int* colorType, char* label,
                         int labelSize) {
    (void)dpi;
    FILE* f = fopen(path, "wb");
    if (!f) return NULL;
    Picture* p = calloc(1, sizeof *p);
    p->file = f;
    p->width = width;
    p->height = height;
    p->bits = bits;
    p->writing = 1;
    *colorType = bits == 24 ? 1 : 0;
    snprintf(label, (size_t)labelSize, "Picture stub");
    unsigned char head[16] = {'Q', 'E', 'M', 'T'};
    put32(head + 4, (uint32_t)width);
    put32(head + 8, (uint32_t)height);
    put32(head + 12, (uint32_t)bits);
    fwrite(head, 1, 16, f);
    /* Reserving the map here keeps the rows at offset 784 even if no map is ever supplied. */
    if (bits == 8) fwrite(p->map, 1, 768, f); /* filled in by PutColormap */
    return p;
}

/* Call this before the first row: it leaves the stream at 784, where row 0 begins. */
void qemSavePicturePutColormap(void* handle, const unsigned char* map) {
    Picture* p = handle;
    fseek(p->file, 16, SEEK_SET);
    fwrite(map, 1, 768, p->file);
}

int qemSavePicturePutLine(void* handle, int row, const unsigned char* buffer) {
    Picture* p = handle;
    (void)row;
    return fwrite(buffer, 1, (size_t)(p->width * p->bits / 8), p->file) == (size_t)(p->width * p->bits / 8);
}

void qemSavePictureExit(void* handle) { qemLoadPictureExit(handle); }
