/* Stand-in for the CAD rasterisers: every read entry point draws a small DIB
   (3 x 2 at 24 bits, or 4 x 2 at 1 bit with a red and green palette when
   CAD_STUB_BITS is 1) and appends "<entry point> <size>" to the file named by
   CAD_STUB_LOG, the size being the last one given to SetBMSize.
   CAD_STUB_FAULT: "null" draws nothing, "short" claims fewer bytes than the
   rows need. The DIB block carries its byte count in its first 8 bytes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int gSize = 0;

void SetBMSize(int size) { gSize = size; }
int GetPlugInInfo(void) { return 0; }
int DrawCADtoDIB(void) { return 0; }
int CreateCAD(void) { return 0; }
int CloseCAD(void) { return 0; }
int GetBoxCAD(void) { return 0; }

static void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static void* draw(const char* entry, const char* path, char* work) {
    const char* log = getenv("CAD_STUB_LOG");
    const char* fault = getenv("CAD_STUB_FAULT");
    const char* bitsText = getenv("CAD_STUB_BITS");
    FILE* f = log ? fopen(log, "a") : NULL;
    if (f) {
        fprintf(f, "%s %d\n", entry, gSize);
        fclose(f);
    }
    (void)work;
    FILE* source = fopen(path, "rb");
    if (!source) return NULL;
    fclose(source);
    if (fault && !strcmp(fault, "null")) return NULL;
    const int mono = bitsText && atoi(bitsText) == 1;
    const int w = mono ? 4 : 3, h = 2, bits = mono ? 1 : 24, colors = mono ? 2 : 0;
    const int stride = (bits * w + 31) / 32 * 4;
    uint64_t count = 40 + (uint64_t)colors * 4 + (uint64_t)stride * h;
    unsigned char* b = calloc(1, 8 + count);
    unsigned char* d = b + 8;
    put32(d, 40);
    put32(d + 4, (uint32_t)w);
    put32(d + 8, (uint32_t)h);
    d[12] = 1;
    d[14] = (unsigned char)bits;
    put32(d + 32, (uint32_t)colors);
    unsigned char* rows = d + 40 + colors * 4;
    if (mono) {
        d[42] = 255;      /* entry 0: red (B,G,R,0) */
        d[45] = 255;      /* entry 1: green */
        rows[0] = 0xA0;   /* bottom row: 1 0 1 0 */
        rows[stride] = 0x50; /* top row: 0 1 0 1 */
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = rows + (size_t)y * stride + x * 3;
                p[0] = 7;                                 /* blue */
                p[1] = (unsigned char)(100 * (h - 1 - y)); /* green: stored bottom-up */
                p[2] = (unsigned char)(50 * x);           /* red */
            }
    }
    if (fault && !strcmp(fault, "short")) count = 40 + colors * 4 + 3;
    memcpy(b, &count, 8);
    return b;
}

void* ReadDXF(const char* path, char* work) { return draw("ReadDXF", path, work); }
void* ReadDWG(const char* path, char* work) { return draw("ReadDWG", path, work); }
void* ReadHPGL(const char* path, char* work) { return draw("ReadHPGL", path, work); }
void* ReadCGM(const char* path, char* work) { return draw("ReadCGM", path, work); }
void* ReadSVG(const char* path, char* work) { return draw("ReadSVG", path, work); }
void* ReadCAD(const char* path, char* work) { return draw("ReadCAD", path, work); }
