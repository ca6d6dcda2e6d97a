/* Stand-in for the four LuraWave and LuraDocument libraries (copied as
   "lwf.so", "ldf.so", "lwf_jp2.so" and "ldf_jpm.so"). Each stores raw rows
   behind a small header of its own ("LWF1", "LDF1" with pages, "LJP2" or
   "LJPC" with planar rows, "JPM1") and works only through the callbacks the
   host gives it. Properties it was given are appended to LURA_STUB_LOG as
   "name property=value". LURA_STUB_FAULT: "memory" (impossible work buffers),
   "unsupported" (JPEG 2000 features it cannot read), "rows" (rows of the
   wrong length), "copy" (JPM pages that cannot be added to a document). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/external/lura_abi.h"

static int fault(const char* name) {
    const char* f = getenv("LURA_STUB_FAULT");
    return f && !strcmp(f, name);
}

static void logValue(const char* name, int property, long long value) {
    const char* path = getenv("LURA_STUB_LOG");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (!f) return;
    fprintf(f, "%s %d=%lld\n", name, property, value);
    fclose(f);
}

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* ---- lwf */
int LwfGetDecoHeaderMemoryRequirements(int32_t* bytes) {
    *bytes = 64;
    return 0;
}
int LwfGetImageInfo(void* header, const LwfInput* in, LwfImageInfo* info) {
    (void)header;
    if (in->readAheadSize < 16 || memcmp(in->readAhead, "LWF1", 4)) return 1;
    info->width = (int32_t)get32(in->readAhead + 4);
    info->height = (int32_t)get32(in->readAhead + 8);
    info->colorSpace = (int32_t)get32(in->readAhead + 12);
    return 0;
}
int LwfGetDecoMemoryRequirements(void* header, const LwfDecodeParams* p, LwfMemory* m) {
    (void)header;
    (void)p;
    m->count = fault("memory") ? 99 : 2;
    m->sizes[0] = 100;
    m->sizes[1] = 200;
    return 0;
}
int LwfDecompressLuRaImage(void* header, const LwfDecodeParams* p, void** buffers, const LwfInput* in) {
    (void)header;
    if (!buffers[0] || !buffers[1]) return 1;
    if (in->seek(in->user, 16)) return 1;
    int sample = p->outputKind == 32 ? 2 : 1, channels = p->outputKind == 16 ? 3 : 1;
    int32_t length = p->width * sample * channels;
    for (int32_t y = 0; y < p->height; ++y)
        if (in->read(in->user, p->output + (size_t)y * p->rowLength, length) != length) return 1;
    return 0;
}
int LwfGetCompMemoryRequirements(const LwfEncodeParams* p, LwfMemory* m) {
    (void)p;
    m->count = 1;
    m->sizes[0] = 32;
    return 0;
}
int LwfCompressLuRaImage(const LwfEncodeParams* p, void** buffers, const LwfOutput* out) {
    if (!buffers[0]) return 1;
    logValue("lwf-level", 0, p->level);
    logValue("lwf-target", 0, p->targetBytes);
    logValue("lwf-switch", 0, p->switchValue);
    uint8_t head[16] = {'L', 'W', 'F', '1'};
    put32(head + 4, (uint32_t)p->width);
    put32(head + 8, (uint32_t)p->height);
    put32(head + 12, p->outputKind == 16 ? 2 : 1);
    if (out->write(out->user, head, 16)) return 1;
    for (int32_t y = 0; y < p->height; ++y)
        if (out->write(out->user, p->rows + (size_t)y * p->rowLength, p->rowLength)) return 1;
    return 0;
}

/* ---- ldf */
typedef struct {
    LuraReadAtFn readAt;
    LuraWriteAtFn writeAt;
    void* user;
    LdfRowFn row;
    void* rowUser;
    int32_t page, append;
    int32_t props[64];
} Process;

void* ILD_Decompress_StartProcess(void) { return calloc(1, sizeof(Process)); }
void* ILD_Compress_StartProcess(void) { return calloc(1, sizeof(Process)); }
int ILD_Decompress_EndProcess(void* p) { free(p); return 0; }
int ILD_Compress_EndProcess(void* p) { free(p); return 0; }
int ILD_Decompress_Thumbnail(void) { return 1; }

int ILD_Decompress_SetCallback(void* process, int which, void* value) {
    Process* p = process;
    if (which == 1) p->readAt = (LuraReadAtFn)value;
    if (which == 2) p->user = value;
    if (which == 3) p->row = (LdfRowFn)value;
    if (which == 4) p->rowUser = value;
    return 0;
}
int ILD_Compress_SetCallback(void* process, int which, void* value) {
    Process* p = process;
    if (which == 1) p->writeAt = (LuraWriteAtFn)value;
    if (which == 2) p->readAt = (LuraReadAtFn)value;
    if (which == 3) p->user = value;
    return 0;
}

/* Offset of page n (from 0), or 0 when the file has no such page. */
static uint32_t ldfPage(Process* p, int32_t n, uint8_t* pageHead) {
    uint8_t head[12];
    if (p->readAt(p->user, head, 0, 12) != 12 || memcmp(head, "LDF1", 4) || n < 0 || n >= (int32_t)get32(head + 4))
        return 0;
    uint32_t at = 12;
    for (int32_t i = 0;; ++i) {
        if (p->readAt(p->user, pageHead, at, 16) != 16) return 0;
        if (i == n) return at;
        uint32_t w = get32(pageHead), h = get32(pageHead + 4), type = get32(pageHead + 8);
        uint32_t bits = type == 100 ? 1 : type == 101 ? 8 : 24;
        at += 16 + (w * bits + 7) / 8 * h;
    }
}

int ILD_Decompress_GetNumberPages(void* process, int32_t* pages) {
    Process* p = process;
    uint8_t head[12];
    if (p->readAt(p->user, head, 0, 12) != 12 || memcmp(head, "LDF1", 4)) return 1;
    *pages = (int32_t)get32(head + 4);
    return 0;
}
int ILD_Decompress_SetPage(void* process, int32_t page) {
    ((Process*)process)->page = page;
    return 0;
}
int ILD_Decompress_GetProp(void* process, int property, int32_t* value) {
    Process* p = process;
    uint8_t h[16];
    if (!ldfPage(p, p->page, h)) return 1;
    switch (property) {
    case 37: *value = (int32_t)get32(h); return 0;
    case 13: *value = (int32_t)get32(h + 4); return 0;
    case 8: *value = (int32_t)get32(h + 8); return 0;
    case 23: *value = (int32_t)get32(h + 12); return 0;
    case 34: case 31: *value = -1; return 0;
    default: return 1;
    }
}
int ILD_Decompress_SetProp(void* process, int property, int32_t value) {
    (void)process;
    logValue("ldf-read", property, value);
    return 0;
}
int ILD_Decompress_Merge(void* process, int text, int picture, int background) {
    Process* p = process;
    uint8_t h[16];
    uint32_t at = ldfPage(p, p->page, h);
    if (!at || !text || !picture || !background) return 1;
    uint32_t w = get32(h), height = get32(h + 4), type = get32(h + 8);
    int32_t length = (int32_t)((w * (type == 100 ? 1 : type == 101 ? 8 : 24) + 7) / 8);
    uint8_t* row = malloc((size_t)length);
    at += 16;
    for (uint32_t y = 0; y < height; ++y, at += (uint32_t)length) {
        if (p->readAt(p->user, row, at, length) != length) break;
        if (p->row(p->rowUser, row, (int32_t)y, fault("rows") ? length - 1 : length) == 0) break;
    }
    free(row);
    return 0;
}
int ILD_Compress_SetProp(void* process, int property, int32_t value) {
    Process* p = process;
    if (property >= 0 && property < 64) p->props[property] = value;
    logValue("ldf", property, value);
    return 0;
}
int ILD_Compress_AppendPage(void* process) {
    ((Process*)process)->append = 1;
    return 0;
}
int ILD_Compress_Compress(void* process, const uint8_t* rows, int32_t rowLength, int32_t height) {
    Process* p = process;
    uint8_t head[12] = {'L', 'D', 'F', '1'};
    uint32_t count = 0, end = 12;
    if (p->append) {
        if (p->readAt(p->user, head, 0, 12) != 12) return 1;
        count = get32(head + 4);
        end = get32(head + 8);
    }
    uint8_t page[16];
    put32(page, (uint32_t)p->props[23]);
    put32(page + 4, (uint32_t)p->props[8]);
    put32(page + 8, (uint32_t)p->props[6]);
    put32(page + 12, (uint32_t)p->props[25]);
    if (p->writeAt(p->user, page, end, 16) != 16) return 1;
    if (p->writeAt(p->user, rows, end + 16, rowLength * height) != rowLength * height) return 1;
    put32(head + 4, count + 1);
    put32(head + 8, end + 16 + (uint32_t)(rowLength * height));
    return p->writeAt(p->user, head, 0, 12) != 12;
}

/* ---- lwf_jp2 */
typedef struct {
    LuraAllocFn alloc;
    LuraFreeFn release;
    LuraReadAtFn readAt;
    void* user;
    intptr_t props[80];
    int32_t components;
    int codeStream;
} Jp2;

int JP2_Decompress_Start(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser, LuraReadAtFn readAt,
                         void* user) {
    uint8_t head[16];
    if (fault("unsupported")) return -35;
    if (readAt(user, head, 0, 16) != 16 || (memcmp(head, "LJP2", 4) && memcmp(head, "LJPC", 4))) return 1;
    Jp2* j = alloc(allocUser, sizeof(Jp2));
    memset(j, 0, sizeof *j);
    j->alloc = alloc;
    j->release = release;
    j->readAt = readAt;
    j->user = user;
    j->props[1] = get32(head + 4);
    j->props[2] = get32(head + 8);
    j->props[3] = get32(head + 12);
    j->props[4] = 8;
    j->props[23] = 1;
    *handle = j;
    return 0;
}
int JP2_Decompress_GetProp(void* handle, int property, intptr_t* value) {
    if (property < 0 || property >= 80) return 1;
    *value = ((Jp2*)handle)->props[property];
    return 0;
}
int JP2_Decompress_SetProp(void* handle, int property, intptr_t value) {
    if (property < 0 || property >= 80) return 1;
    ((Jp2*)handle)->props[property] = value;
    if (property == 23) logValue("jp2-read", property, value);
    return 0;
}
int JP2_Decompress_Image(void* handle) {
    Jp2* j = handle;
    int32_t w = (int32_t)j->props[1], h = (int32_t)j->props[2], c = (int32_t)j->props[3], f = (int32_t)j->props[23];
    Jp2RowFn row = (Jp2RowFn)j->props[50];
    void* user = (void*)j->props[51];
    uint8_t* in = malloc((size_t)w);
    uint8_t* out = malloc((size_t)w);
    for (int32_t y = 0; y < h / f; ++y)
        for (int32_t k = 0; k < c; ++k) {
            uint32_t at = 16 + (uint32_t)((y * f * c + k) * w);
            if (j->readAt(j->user, in, at, w) != w) break;
            for (int32_t x = 0; x < w / f; ++x) out[x] = in[x * f];
            if (row(out, (int16_t)k, (uint32_t)y, (uint32_t)(w / f), user)) break;
        }
    free(in);
    free(out);
    return 0;
}
int JP2_Decompress_End(void* handle) {
    Jp2* j = handle;
    j->release(NULL, j);
    return 0;
}
int JP2_Compress_Start(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser, int32_t components) {
    Jp2* j = alloc(allocUser, sizeof(Jp2));
    memset(j, 0, sizeof *j);
    j->alloc = alloc;
    j->release = release;
    j->components = components;
    *handle = j;
    return 0;
}
int JP2_Compress_SetProp(void* handle, int property, intptr_t value) {
    if (property < 0 || property >= 80) return 1;
    ((Jp2*)handle)->props[property] = value;
    if (property == 9) ((Jp2*)handle)->codeStream = 1;
    if (property < 40 || property > 43) logValue("jp2", property, value);
    return 0;
}
int JP2_Compress_Image(void* handle) {
    Jp2* j = handle;
    int32_t w = (int32_t)j->props[1], h = (int32_t)j->props[2], c = j->components;
    LuraWriteAtFn writeAt = (LuraWriteAtFn)j->props[42];
    Jp2PullFn pull = (Jp2PullFn)j->props[40];
    void* out = (void*)j->props[43];
    uint8_t head[16] = {'L', 'J', 'P', j->codeStream ? 'C' : '2'};
    put32(head + 4, (uint32_t)w);
    put32(head + 8, (uint32_t)h);
    put32(head + 12, (uint32_t)c);
    if (writeAt(out, head, 0, 16)) return 1;
    uint8_t* row = malloc((size_t)w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t k = 0; k < c; ++k) {
            if (pull(row, (int16_t)k, (uint32_t)y, (uint32_t)w, (void*)j->props[41]) ||
                writeAt(out, row, 16 + (uint32_t)((y * c + k) * w), w)) {
                free(row);
                return 1;
            }
        }
    free(row);
    return 0;
}
int JP2_Compress_End(void* handle) {
    Jp2* j = handle;
    j->release(NULL, j);
    return 0;
}

/* ---- ldf_jpm: "JPM1", a page count, then per page width, height, colour
   type and resolution and its rows. A document is its first page with the
   copies added to it chained behind. */
#define JPM_MAX_PAGES 64
typedef struct Jpm {
    LuraReadAtFn readAt;
    void* user;
    int64_t props[80];
    uint8_t* rows;
    int32_t rowLength, xDpi;
    struct Jpm* next;
    int32_t pages, current;
    uint32_t offsets[JPM_MAX_PAGES];
} Jpm;

static int32_t jpmBits(int64_t type) { return type == 20 ? 1 : type == 30 ? 8 : 24; }

static int jpmReadPage(Jpm* d, int32_t page) {
    uint8_t head[16];
    if (page < 0 || page >= d->pages || d->readAt(d->user, head, d->offsets[page], 16) != 16) return 1;
    d->props[10] = get32(head);
    d->props[11] = get32(head + 4);
    d->props[12] = get32(head + 8);
    d->props[13] = get32(head + 12);
    d->current = page;
    return 0;
}

int JPM_Document_Start(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser, LuraReadAtFn readAt,
                       void* user) {
    (void)alloc;
    (void)release;
    (void)allocUser;
    uint8_t head[16];
    if (readAt(user, head, 0, 8) != 8 || memcmp(head, "JPM1", 4)) return 1;
    Jpm* d = calloc(1, sizeof(Jpm));
    d->readAt = readAt;
    d->user = user;
    d->pages = (int32_t)get32(head + 4);
    if (d->pages < 1 || d->pages > JPM_MAX_PAGES) {
        free(d);
        return 1;
    }
    uint32_t at = 8;
    for (int32_t p = 0; p < d->pages; ++p) {
        d->offsets[p] = at;
        if (readAt(user, head, at, 16) != 16) {
            free(d);
            return 1;
        }
        at += 16 + (uint32_t)((get32(head) * jpmBits(get32(head + 8)) + 7) / 8) * get32(head + 4);
    }
    jpmReadPage(d, 0);
    *handle = d;
    return 0;
}
int JPM_Document_Get_Property(void* handle, int property, int64_t* value) {
    if (property != 70) return 1;
    *value = ((Jpm*)handle)->pages;
    return 0;
}
int JPM_Document_Get_Page_Property(void* handle, int property, int64_t* value) {
    if (property < 10 || property > 13) return 1;
    *value = ((Jpm*)handle)->props[property];
    return 0;
}
int JPM_Document_Set_Page(void* handle, int32_t page) { return jpmReadPage(handle, page); }
int JPM_Document_Decompress_Page(void* handle, int32_t x, int32_t y, int32_t w, int32_t h, JpmRowFn row, void* user) {
    Jpm* d = handle;
    (void)x;
    (void)y;
    int32_t length = (int32_t)((w * jpmBits(d->props[12]) + 7) / 8);
    uint8_t* buffer = malloc((size_t)length);
    for (int32_t r = 0; r < h; ++r) {
        if (d->readAt(d->user, buffer, d->offsets[d->current] + 16 + (uint32_t)(r * length), length) != length) break;
        if (row(user, buffer, r, length) == -71) break;
    }
    free(buffer);
    return 0;
}
int JPM_Document_End(void* handle) {
    Jpm* d = handle;
    while (d) {
        Jpm* next = d->next;
        free(d->rows);
        free(d);
        d = next;
    }
    return 0;
}
int JPM_Compress_Start(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser, LuraReadAtFn readAt,
                       void* user) {
    (void)alloc;
    (void)release;
    (void)allocUser;
    Jpm* d = calloc(1, sizeof(Jpm));
    d->readAt = readAt;
    d->user = user;
    *handle = d;
    return 0;
}
int JPM_Compress_Set_Property(void* handle, int property, int64_t value) {
    if (property < 0 || property >= 80) return 1;
    ((Jpm*)handle)->props[property] = value;
    logValue("jpm", property, value);
    return 0;
}
int JPM_Compress_Set_Resolution(void* handle, int32_t x, int32_t y) {
    (void)y;
    ((Jpm*)handle)->xDpi = x;
    return 0;
}
int JPM_Compress_Page(void* handle, JpmPullFn pull, void* user) {
    Jpm* d = handle;
    int32_t w = (int32_t)d->props[10], h = (int32_t)d->props[11];
    d->rowLength = (int32_t)((w * jpmBits(d->props[12]) + 7) / 8);
    d->rows = malloc((size_t)(d->rowLength * h));
    for (int32_t r = 0; r < h; ++r)
        if (pull(user, d->rows + (size_t)r * d->rowLength, r, d->rowLength)) return 1;
    return 0;
}
int JPM_Compress_End(void* handle) {
    (void)handle;
    return 0;
}
int JPM_Document_Add_External_Page_As_Copy(void* document, void* page) {
    Jpm* d = document;
    const Jpm* p = page;
    if (!d || !p || !p->rows || fault("copy")) return 1;
    Jpm* copy = calloc(1, sizeof(Jpm));
    *copy = *p;
    copy->next = NULL;
    copy->rows = malloc((size_t)(p->rowLength * p->props[11]));
    memcpy(copy->rows, p->rows, (size_t)(p->rowLength * p->props[11]));
    while (d->next) d = d->next;
    d->next = copy;
    return 0;
}
int JPM_Document_Export_Document(void* handle, LuraWriteAtFn writeAt, void* user) {
    uint8_t head[16] = {'J', 'P', 'M', '1'};
    uint32_t pages = 0;
    for (const Jpm* d = handle; d; d = d->next) ++pages;
    put32(head + 4, pages);
    if (writeAt(user, head, 0, 8) != 8) return 1;
    uint32_t at = 8;
    for (const Jpm* d = handle; d; d = d->next) {
        put32(head, (uint32_t)d->props[10]);
        put32(head + 4, (uint32_t)d->props[11]);
        put32(head + 8, (uint32_t)d->props[12]);
        put32(head + 12, (uint32_t)d->xDpi);
        int32_t bytes = d->rowLength * (int32_t)d->props[11];
        if (writeAt(user, head, at, 16) != 16 || writeAt(user, d->rows, at + 16, bytes) != bytes) return 1;
        at += 16 + (uint32_t)bytes;
    }
    return 0;
}
