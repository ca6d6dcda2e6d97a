/* Stand-in for the Clip Studio library: writes the PNG named by
   BRIMSEL_STUB_PNG as its output and leaves a mark that it was called. */
#include <stdio.h>
#include <stdlib.h>

static int copyPng(const char* source, const char* output) {
    (void)source;
    const char* mark = getenv("BRIMSEL_STUB_MARK");
    if (mark) {
        FILE* m = fopen(mark, "wb");
        if (m) fclose(m);
    }
    const char* png = getenv("BRIMSEL_STUB_PNG");
    FILE* in = png ? fopen(png, "rb") : NULL;
    if (!in) return 1;
    FILE* out = fopen(output, "wb");
    if (!out) {
        fclose(in);
        return 1;
    }
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(in);
    fclose(out);
    return 0;
}

int sqlite_from_clip(const char* source, const char* output) { return copyPng(source, output); }
int sqlite_from_lip(const char* source, const char* output) { return copyPng(source, output); }
