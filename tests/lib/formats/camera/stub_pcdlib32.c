/* Stand-in for the Photo CD engine. It opens files that start with "STUBPCD"
   (byte 7 is the rotation value) and renders a 24-bit bottom-up bitmap whose
   pixels tell where they are: blue = x, green = row from the top, red = the
   resolution step. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int rotation, step, format;
} Stub;

typedef struct {
    void* data;
    size_t size;
} Block;

int PCDopen(const char* path, void** handle) {
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    unsigned char head[8] = {0};
    size_t n = fread(head, 1, 8, f);
    fclose(f);
    if (n != 8 || memcmp(head, "STUBPCD", 7) != 0) return 1;
    Stub* s = calloc(1, sizeof *s);
    if (!s) return 1;
    s->rotation = head[7];
    s->step = 3;
    *handle = s;
    return 0;
}

int PCDsetResolution(void* h, int step) { ((Stub*)h)->step = step; return 0; }
int PCDsetFormat(void* h, int format) { ((Stub*)h)->format = format; return 0; }
int PCDgetRotation(void* h, int* rotation) { *rotation = ((Stub*)h)->rotation; return 0; }
int PCDclose(void* h) { free(h); return 0; }

static void put32(unsigned char* p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }

int PCDloadImage(void* h, int reserved, Block* block) {
    Stub* s = (Stub*)h;
    (void)reserved;
    if (s->format != 11) return 1;
    int w = 192 << (s->step - 1), ht = 128 << (s->step - 1);
    if (s->rotation & 4) { int t = w; w = ht; ht = t; }
    const size_t stride = ((size_t)w * 24 + 31) / 32 * 4;
    const size_t colours = 2;  /* a colour table the reader has to step over */
    block->size = 40 + 4 * colours + stride * ht;
    unsigned char* p = calloc(1, block->size);
    if (!p) return 1;
    put32(p, 40);
    put32(p + 4, w);
    put32(p + 8, ht);
    p[12] = 1;
    p[14] = 24;
    put32(p + 32, colours);
    for (int i = 0; i < ht; ++i) {
        unsigned char* row = p + 40 + 4 * colours + stride * i;
        for (int x = 0; x < w; ++x) {
            row[3 * x] = (unsigned char)x;
            row[3 * x + 1] = (unsigned char)(ht - 1 - i);
            row[3 * x + 2] = (unsigned char)s->step;
        }
    }
    block->data = p;
    return 0;
}
