/* Stand-in for the Rawzor library. Its "compressed" file is "RWZ!", the
   restored size (32-bit little-endian, taken as it stands so that tests can
   give any size) and then the raw file itself. The metadata-and-preview call
   leaves a mark named by BRIMSEL_STUB_MARK. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int m_rwz_check(const unsigned char* data, int size, int* info) {
    if (size < 8 || memcmp(data, "RWZ!", 4) != 0) return 1;
    info[0] = (int)((unsigned)data[4] | (unsigned)data[5] << 8 | (unsigned)data[6] << 16 | (unsigned)data[7] << 24);
    return 0;
}

static int restore(const unsigned char* data, int size, unsigned char* out, int outSize) {
    int n = size - 8;
    if (n > outSize) n = outSize;
    if (n > 0) memcpy(out, data + 8, (size_t)n);
    return 0;
}

int m_rwz_decompress(const unsigned char* data, int size, unsigned char* out, int outSize) {
    return restore(data, size, out, outSize);
}

int m_rwz_get_meta_and_thumbnail(const unsigned char* data, int size, unsigned char* out, int outSize) {
    const char* mark = getenv("BRIMSEL_STUB_MARK");
    if (mark) {
        FILE* m = fopen(mark, "wb");
        if (m) fclose(m);
    }
    return restore(data, size, out, outSize);
}
