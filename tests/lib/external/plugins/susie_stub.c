/* Stand-in for a Susie plug-in: files "SUS1", width, height (negative for
   top-down rows), bit count, the colour table (B,G,R,0 for 2^bits colours up
   to 8 bits), then the DIB rows. Blocks carry their byte count in their first
   8 bytes. SUSIE_STUB_BAD picks a fault: "size" (a header block too small),
   "null" (no row block), "short" (a row block shorter than its rows),
   "error" (GetPicture fails), "wide" (the header claims a larger width). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int32_t left, top, width, height;
    uint16_t xDensity, yDensity;
    int16_t colorDepth;
} PictureInfo;

static const char* bad(void) {
    const char* b = getenv("SUSIE_STUB_BAD");
    return b ? b : "";
}

static uint32_t get32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

int GetPluginInfo(int index, char* buffer, int size) {
    const char* texts[] = {"00IN", "Susie Stub", "*.SUS;*.def", "Stub pictures", "*.s2;noext;*.s3", "More"};
    if (index < 0 || index >= 6) return 0;
    snprintf(buffer, (size_t)size, "%s", texts[index]);
    return (int)strlen(buffer);
}

static int readHead(const char* path, unsigned char* head) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    int ok = fread(head, 1, 16, f) == 16 && memcmp(head, "SUS1", 4) == 0;
    fclose(f);
    return ok;
}

int IsSupported(const char* path, void* file) {
    unsigned char head[16];
    (void)file;
    return readHead(path, head) ? 0xFFFF : 0;
}

int GetPictureInfo(const char* path, long offset, unsigned flags, PictureInfo* info) {
    unsigned char head[16];
    (void)offset;
    (void)flags;
    if (!readHead(path, head)) return 1;
    info->width = (int32_t)get32(head + 4);
    int32_t h = (int32_t)get32(head + 8);
    info->height = h < 0 ? -h : h;
    info->xDensity = 72;
    info->yDensity = 96;
    info->colorDepth = (int16_t)get32(head + 12);
    return 0;
}

int GetPicture(const char* path, long offset, unsigned flags, void** headerBlock, void** rowBlock, void* progress,
               long data) {
    (void)offset;
    (void)flags;
    (void)progress;
    (void)data;
    if (!strcmp(bad(), "error")) return 1;
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    unsigned char head[16];
    if (fread(head, 1, 16, f) != 16) {
        fclose(f);
        return 1;
    }
    int32_t w = (int32_t)get32(head + 4), h = (int32_t)get32(head + 8), bits = (int32_t)get32(head + 12);
    size_t colors = bits <= 8 ? (size_t)1 << bits : 0;
    size_t stride = (size_t)((bits * w + 31) / 32 * 4);
    size_t rows = stride * (size_t)(h < 0 ? -h : h);
    uint64_t headerBytes = 40 + colors * 4, rowBytes = rows;
    unsigned char* hb = calloc(1, 8 + headerBytes);
    unsigned char* rb = calloc(1, 8 + rowBytes);
    put32(hb + 8, 40);
    put32(hb + 12, (uint32_t)(!strcmp(bad(), "wide") ? w * 64 : w));
    put32(hb + 16, (uint32_t)h);
    hb[20] = 1;
    hb[22] = (unsigned char)bits;
    if (fread(hb + 48, 1, colors * 4, f) != colors * 4 || fread(rb + 8, 1, rows, f) != rows) {
        fclose(f);
        free(hb);
        free(rb);
        return 1;
    }
    fclose(f);
    if (!strcmp(bad(), "size")) headerBytes = 20;
    if (!strcmp(bad(), "short")) rowBytes = rows / 2;
    memcpy(hb, &headerBytes, 8);
    memcpy(rb, &rowBytes, 8);
    if (!strcmp(bad(), "null")) {
        free(rb);
        rb = NULL;
    }
    *headerBlock = hb;
    *rowBlock = rb;
    return 0;
}
