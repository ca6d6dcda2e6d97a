// Small helpers shared by the workstation format modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/formats/workstation/workstation.h"

namespace workstation {

ImageResult readHexItem(FileStream* stream, int digits, unsigned long* value) {
    char token[32];
    const bool delimited = streamReadToken(stream, token, sizeof token, ',') != 0;
    if (!token[0]) return kImageReadError;
    char* end = nullptr;
    *value = std::strtoul(token, &end, 16);
    if (end == token) return kImageCorrupt;
    // The file's end stops a token as a comma does: the item may be cut.
    if (!delimited) {
        const char* digitsAt = std::strncmp(token, "0x", 2) == 0 || std::strncmp(token, "0X", 2) == 0 ? token + 2 : token;
        if (end - digitsAt < digits) return kImageReadError;
    }
    return kImageOk;
}

}  // namespace workstation

