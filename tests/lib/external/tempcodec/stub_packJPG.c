/* Stand-in for the packJPG library, exporting its C++ entry point under this
   platform's name: "unpacks" a file that is already a JPEG
   by copying it, and writes nothing for anything else. */
#include <stdbool.h>
#include <stdio.h>

bool convertPackJpg(char* input, char* output, char* message) __asm__("_Z15convert_packJPGPcS_S_");

bool convertPackJpg(char* input, char* output, char* message) {
    FILE* in = fopen(input, "rb");
    if (!in) return false;
    unsigned char buf[4096];
    size_t n = fread(buf, 1, 2, in);
    if (n != 2 || buf[0] != 0xFF || buf[1] != 0xD8) {
        fclose(in);
        snprintf(message, 256, "not packed");
        return false;
    }
    FILE* out = fopen(output, "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    fwrite(buf, 1, 2, out);
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(in);
    fclose(out);
    return true;
}
