// Portable anymap reader: plain and raw PBM, PGM and PPM (P1-P6), the XV
// visual schnauzer thumbnails (P7 followed by a number) and the keyword
// header of the portable arbitrary map.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/formats/general/pnm.h"
#include "lib/core/format_table.h"
#include "lib/formats/general/png.h"

namespace {

const char kBadSize[] = "Portable Bitmap : Bad picture's size !";

// The first comment of a file is kept for the image comment.
struct PnmComment {
    char text[512];
    bool kept;
};

struct PnmMagic {
    const char* text;
    int16_t bits;
    bool ascii;
};

const PnmMagic kMagics[7] = {
    {"Portable Bitmap (Type 1 - ASCII)", 1, true},  {"Portable Graymap (Type 2 - ASCII)", 8, true},
    {"Portable Pixmap (Type 3 - ASCII)", 24, true}, {"Portable Bitmap (Type 4 - Binary)", 1, false},
    {"Portable Graymap (Type 5 - Binary)", 8, false}, {"Portable Pixmap (Type 6 - Binary)", 24, false},
    {"XV visual schnauzer", 8, false},
};

// Numbers beyond this are kept at it; no header or sample needs more.
constexpr int32_t kNumberCap = 0x7FFFFFF;

int pnmReadChar(FileStream* stream, PnmComment* comment) {
    const int c = streamGetc(stream);
    if (c != '#') return c;
    size_t used = 0;
    for (;;) {
        const int d = streamGetc(stream);
        if (d < 0) return -1;
        if (!comment->kept && used < sizeof comment->text - 1) comment->text[used++] = char(d);
        if (d == '\n') break;
    }
    if (!comment->kept) {
        comment->text[used] = 0;
        comment->kept = true;
    }
    return '\n';
}

// Skips white space and comments up to a character that must be a digit.
ImageResult pnmFirstDigit(FileStream* stream, PnmComment* comment, int* c) {
    do *c = pnmReadChar(stream, comment);
    while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n');
    if (*c < 0) return kImageReadError;
    return *c >= '0' && *c <= '9' ? kImageOk : kImageNotRecognised;
}

ImageResult pnmReadNumber(FileStream* stream, int32_t* value, PnmComment* comment) {
    int c = 0;
    const ImageResult r = pnmFirstDigit(stream, comment, &c);
    if (r != kImageOk) return r;
    int32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v > (kNumberCap - 9) / 10 ? kNumberCap : v * 10 + (c - '0');
        c = pnmReadChar(stream, comment);
    }
    *value = v;
    return kImageOk;
}

// Plain bitmaps need no blank between pixels ("0110" is four pixels), so
// each digit is one pixel; its lowest bit counts.
ImageResult pnmReadBitDigit(FileStream* stream, int32_t* value, PnmComment* comment) {
    int c = 0;
    const ImageResult r = pnmFirstDigit(stream, comment, &c);
    if (r != kImageOk) return r;
    *value = (c - '0') & 1;
    return kImageOk;
}

// One sample scaled to 8 bits, rounded to the nearest level as netpbm's
// pamdepth does; samples above maxval count as maxval.
inline uint8_t scaleSample(uint32_t v, uint32_t maxval) {
    if (maxval == 255) return uint8_t(v > 255 ? 255 : v);
    return sampleTo8(v, maxval);
}

// Depth of a maxval in whole bits, as the information record shows it.
int32_t maxvalBits(int32_t maxval) { return int32_t(std::floor(std::log(double(maxval) + 1) / std::log(2.0) + 1e-9)); }

// Reads `count` samples of one or two bytes into `row` as 8-bit values;
// false when the file ends first.
bool readBinarySamples(FileStream* stream, uint8_t* row, uint8_t* scratch, int32_t count, int32_t maxval) {
    const size_t bytes = size_t(count) * (maxval > 255 ? 2 : 1);
    if (streamRead(scratch, 1, bytes, stream) != bytes) return false;
    uint8_t* out = row;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = maxval > 255 ? uint32_t(scratch[2 * i] << 8 | scratch[2 * i + 1]) : scratch[i];
        *out++ = scaleSample(v, uint32_t(maxval));
    }
    return true;
}

void setDeepFields(ImageHeaderRecord* h, int32_t maxval, int16_t channels) {
    if (maxval <= 255) return;
    h->fullWidth = h->width;
    h->fullHeight = h->height;
    h->fullComponents = channels;
    h->fullBits = maxvalBits(maxval);
    h->fullBytesPerPlane = 2 * h->bytesPerPlane;
}

inline bool pamBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads a PAM header line: keyword, blanks, value, LF. Comment lines ("#" to
// the LF) and blank lines are passed over, and blanks or a CR around the
// value are allowed, as netpbm writes and reads them.
ImageResult pamReadHeaderLine(FileStream* stream, char* keyword, char* value, int size) {
    int used = 0, c;
    for (;;) {
        c = streamGetc(stream);
        if (c < 0) return kImageReadError;
        if (used == 0 && c == '#') {
            while ((c = streamGetc(stream)) != '\n')
                if (c < 0) return kImageReadError;
            continue;
        }
        if (used == 0 && (pamBlank(c) || c == '\n')) continue;
        if (pamBlank(c) || c == '\n') break;
        if (used >= size - 1 || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return kImageNotRecognised;
        keyword[used++] = char(c);
    }
    keyword[used] = 0;
    value[0] = 0;
    // The pixels begin right after the end of the ENDHDR line.
    if (std::strcmp(keyword, "ENDHDR") == 0) {
        while (c != '\n') {
            c = streamGetc(stream);
            if (c < 0) return kImageReadError;
            if (!pamBlank(c) && c != '\n') return kImageNotRecognised;
        }
        return kImageOk;
    }
    used = 0;
    for (;;) {
        c = streamGetc(stream);
        if (c == '\n' && used > 0) break;
        if (c < 0) return kImageReadError;
        if (pamBlank(c) || c == '\n') {
            if (used == 0) continue;
            // Only blanks may follow the value on its line.
            while (pamBlank(c)) c = streamGetc(stream);
            if (c == '\n') break;
            return c < 0 ? kImageReadError : kImageNotRecognised;
        }
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok || used >= size - 1) return kImageNotRecognised;
        value[used++] = char(c);
    }
    value[used] = 0;
    return kImageOk;
}

}  // namespace

ImageResult pnmReadImage(FileStream* stream, ReadContext* ctx, const char* description, int16_t resolution) {
    uint8_t magic[2];
    if (streamRead(magic, 1, 2, stream) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
        return kImageNotRecognised;
    const PnmMagic& kind = kMagics[magic[1] - '1'];
    PnmComment comment;
    comment.kept = false;
    int32_t colourCode = 0;
    if (magic[1] == '7') pnmReadNumber(stream, &colourCode, &comment);

    int32_t width = 0, height = 0, maxval = 255;
    ImageResult r = pnmReadNumber(stream, &width, &comment);
    if (r == kImageOk) r = pnmReadNumber(stream, &height, &comment);
    if (r == kImageOk && kind.bits != 1) r = pnmReadNumber(stream, &maxval, &comment);
    // A header that ends before its numbers do was cut: its own name says so,
    // or a blank after the mark (text that begins "P6" goes on with a word).
    if (r == kImageReadError && (streamTell(stream) > 2 || readerNamedForEntry(ctx))) return readerCutShort(ctx, nullptr);
    if (r != kImageOk) return r;
    if (width < 1 || width > 31999 || height < 1 || height > 31999 || maxval < 1) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, kBadSize);
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, description ? description : kind.text, width, height, kind.bits);
    if (resolution > 0) h.xDpi = h.yDpi = resolution;
    const bool plainBits = magic[1] == '1';
    if (plainBits) {
        h.layoutFlags = kRowUnpackedSamples;
        h.bytesPerPlane = width;
    }
    setDeepFields(&h, maxval, kind.bits == 24 ? 3 : 1);
    if (comment.kept) readerAppendComment(ctx, comment.text, 0);

    r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    const int32_t count = h.bytesPerPlane;
    uint8_t* scratch = nullptr;
    if (!kind.ascii && maxval > 255) {
        scratch = static_cast<uint8_t*>(checkedMalloc(2 * uint64_t(count)));
        if (!scratch) r = kImageNoMemory;
    }
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        uint8_t* row = h.rowBuffer;
        if (kind.ascii) {
            for (int32_t i = 0; i < count && r == kImageOk; ++i) {
                int32_t v = 0;
                r = plainBits ? pnmReadBitDigit(stream, &v, &comment) : pnmReadNumber(stream, &v, &comment);
                row[i] = plainBits ? uint8_t(v) : scaleSample(uint32_t(v), uint32_t(maxval));
            }
            if (r != kImageOk) break;
        } else if (maxval > 255) {
            if (!readBinarySamples(stream, row, scratch, count, maxval)) r = kImageReadError;
        } else if (streamRead(row, 1, size_t(count), stream) != size_t(count)) {
            r = kImageReadError;
        } else if (maxval != 255 && kind.bits != 1) {
            for (int32_t i = 0; i < count; ++i) row[i] = scaleSample(row[i], uint32_t(maxval));
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(scratch);
    if (magic[1] == '7' && colourCode == 332) {
        // XV thumbnails: each byte is red, green and blue in 3, 3 and 2 bits.
        uint8_t palette[256 * 3];
        for (int i = 0; i < 256; ++i) {
            palette[3 * i] = uint8_t((i >> 5) * 255 / 7);
            palette[3 * i + 1] = uint8_t((i >> 2 & 7) * 255 / 7);
            palette[3 * i + 2] = uint8_t((i & 3) * 255 / 3);
        }
        readerEndImage(ctx, 0x100, 8, palette);  // red, green, blue entries
        return r;
    }
    readerEndImage(ctx, kind.bits == 1 ? int(kPalFormGreyInverted) : 0, 0, nullptr);
    return r;
}

ImageResult pnmRead(FileStream* stream, ReadContext* ctx) { return pnmReadImage(stream, ctx, nullptr, -1); }

ImageResult pamRead(FileStream* stream, ReadContext* ctx) {
    uint8_t start[3];
    const size_t got = streamRead(start, 1, 3, stream);
    if (got < 2 || start[0] != 'P' || start[1] != '7') return kImageNotRecognised;
    if (got < 3) return readerNamedForEntry(ctx) ? readerCutShort(ctx, nullptr) : kImageNotRecognised;
    int32_t width = -1, height = -1, depth = -1, maxval = -1;
    char tupleType[256] = "";
    char keyword[256], value[256];
    for (int line = 0; line < 16; ++line) {
        const ImageResult r = pamReadHeaderLine(stream, keyword, value, 256);
        if (r == kImageReadError) return readerCutShort(ctx, nullptr);
        if (r != kImageOk) return r;
        if (std::strcmp(keyword, "ENDHDR") == 0) break;
        if (std::strcmp(keyword, "WIDTH") == 0) width = std::atoi(value);
        else if (std::strcmp(keyword, "HEIGHT") == 0) height = std::atoi(value);
        else if (std::strcmp(keyword, "DEPTH") == 0) depth = std::atoi(value);
        else if (std::strcmp(keyword, "MAXVAL") == 0) maxval = std::atoi(value);
        else if (std::strcmp(keyword, "TUPLTYPE") == 0) infoTextCopy(tupleType, sizeof tupleType, value);
    }
    // A missing field or a maxval that no sample size holds cannot be decoded.
    if (width < 1 || height < 1 || depth < 1 || depth > 4 || maxval < 1 || maxval > 65535) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, kBadSize);
    }
    const bool cmyk = stringCompareNoCase(tupleType, "CMYK") == 0;
    // Grey or black-and-white samples with alpha come as RGBA: the library
    // has no grey picture with alpha, and the transparency is kept.
    const bool greyAlpha = depth == 2 && (stringCompareNoCase(tupleType, "GRAYSCALE_ALPHA") == 0 ||
                                          stringCompareNoCase(tupleType, "BLACKANDWHITE_ALPHA") == 0);
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "PAM", width, height, greyAlpha ? 32 : 8 * depth);
    if (cmyk) {
        h.layoutFlags |= kRowCmykStored;
        h.colorModel = kColorCmyk;
    }
    setDeepFields(&h, maxval, int16_t(greyAlpha ? 4 : depth));
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    const int32_t samples = depth * width;
    const uint64_t scratchBytes = 2 * uint64_t(samples) + (greyAlpha ? uint64_t(samples) : 0);
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(scratchBytes));
    if (!scratch) r = kImageNoMemory;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        uint8_t* pairs = scratch + 2 * int64_t(samples);
        if (!readBinarySamples(stream, greyAlpha ? pairs : h.rowBuffer, scratch, samples, maxval)) {
            r = kImageReadError;
            break;
        }
        if (greyAlpha) {
            uint8_t* out = h.rowBuffer;
            for (int32_t x = 0; x < width; ++x, out += 4) {
                out[0] = out[1] = out[2] = pairs[2 * x];
                out[3] = pairs[2 * x + 1];
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(scratch);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPnm = {kFormatProbe, "pnm", "Portable Image", "pnm,rpnm,pbm,rpbm,pgm,rpgm,ppm,rppm",
    pnmRead, pnmWrite, pnmWriteCaps};
extern const FormatDescriptor fmtPbm = {0, "pbm", "Portable Bitmap", "pbm,rpbm,ppma", pnmRead, pnmWrite, pbmWriteCaps,
    nullptr, {}, nullptr, 0, 0xBFBFB6};
extern const FormatDescriptor fmtPgm = {0, "pgm", "Portable Greyscale", "pgm,rpgm", pnmRead, pnmWrite, pgmWriteCaps,
    nullptr, {}, nullptr, 0, 0xCFCFC5};
extern const FormatDescriptor fmtPpm = {0, "ppm", "Portable Pixmap", "ppm,rppm", pnmRead, pnmWrite, ppmWriteCaps,
    nullptr, {}, nullptr, 0, 0xEBE19F};
extern const FormatDescriptor fmtP7 = {0, "p7", "XV Visual Schnauzer", "p7", pnmRead};
extern const FormatDescriptor fmtPam = {0, "pam", "Portable Arbitrary Map", "pam", pamRead};
