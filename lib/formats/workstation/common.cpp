// Small helpers shared by the workstation format modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/formats/workstation/workstation.h"

namespace workstation {

int64_t bytesLeft(FileStream* stream) {
    if (!stream->file) return 0;
    const int64_t at = int64_t(ftello(stream->file));
    return at < 0 || at > stream->size ? 0 : stream->size - at;
}

bool seekTo(FileStream* stream, int64_t offset) {
    if (!stream->file || offset < 0 || offset > stream->size) return false;
    return fseeko(stream->file, off_t(offset), SEEK_SET) == 0;
}

const uint8_t kBitReverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

void fillCaps(WriteCapability* caps, const int16_t* types, const char* const* extensions, int count) {
    for (int i = 0; i < count && i < kWriteCapabilityCount; ++i) {
        caps[i].pixelType = types[i];
        caps[i].extension = extensions[i];
    }
}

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

