// More Atari ST screen pictures: Art Director, Dali, Doodle, Tiny, ZZ Rough
// and STAD. All hold one screen of the three ST modes; they differ in how the
// screen and its palette are stored.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

namespace {

constexpr int32_t kScreenBytes = 32000;

// Hands over the rows of a whole screen held in memory.
ImageResult deliverScreen(ReadContext* ctx, ImageHeaderRecord* h, const uint8_t* screen) {
    return homecomputerPutRows(ctx, h->rowBuffer, screen, h->height, size_t(h->planes) * size_t(h->bytesPerPlane));
}

// The 640 x 400 monochrome screen of Doodle and STAD.
void monoHeader(ImageHeaderRecord* h, const char* text) {
    atariPlanarHeader(h, atariModeTable[2], kRowInterleavedPlanes, text);
    h->xDpi = 75;
}

}  // namespace

ImageResult artDirectorReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != 32512) return kImageNotRecognised;
    ImageHeaderRecord h;
    atariPlanarHeader(&h, atariModeTable[0], kRowInterleavedPlanes, "Art Director");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    r = atariReadPlanarRows(stream, h.rowBuffer, 320, 200, 4, ctx);
    uint8_t palette[32] = {};
    if (r == kImageOk && streamRead(palette, 1, 32, stream) != 32) r = kImageReadError;
    readerEndImage(ctx, kPalFormRgb333Words, 3, palette);
    return r;
}

// ---- Dali

struct DaliHeader {
    uint32_t first;
    uint8_t palette[32];
};

// 0, or 4 when the header cannot be read.
int daliReadHeader(FileStream* stream, DaliHeader* header) {
    uint8_t b[128];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return 4;
    header->first = be32(b);
    std::memcpy(header->palette, b + 4, 32);
    return 0;
}

ImageResult daliReadImage(FileStream* stream, ReadContext* ctx) {
    static const char* const kText[3] = {"Dali (Low Resolution)", "Dali (Medium Resolution)",
                                         "Dali (High Resolution)"};
    if (stream->size != 32128 || !ctx->path || !ctx->path[0]) return kImageNotRecognised;
    const char last = ctx->path[std::strlen(ctx->path) - 1];
    if (last < '0' || last > '2') return kImageNotRecognised;
    const int mode = last - '0';
    DaliHeader head;
    if (daliReadHeader(stream, &head)) return kImageReadError;
    if (head.first != 0) return kImageNotRecognised;
    ImageHeaderRecord h;
    atariPlanarHeader(&h, atariModeTable[mode], kRowInterleavedPlanes, kText[mode]);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    r = atariReadPlanarRows(stream, h.rowBuffer, h.width, h.height, h.planes, ctx);
    readerEndImage(ctx, kPalFormSteWords, 4, head.palette);
    return r;
}

ImageResult doodleAtariReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != kScreenBytes) return kImageNotRecognised;
    ImageHeaderRecord h;
    monoHeader(&h, "Doodle Atari");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    r = atariReadPlanarRows(stream, h.rowBuffer, 640, 400, 1, ctx);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Tiny

// Fills the 16000 screen words column of words by column: each word goes 80
// words (one row) below the last, then to the next 16-pixel group, then to
// the next plane word.
size_t tinyDecode(const uint8_t* controls, size_t controlCount, const uint8_t* data, size_t dataWords,
                  uint8_t* screen) {
    size_t c = 0, d = 0, produced = 0, p = 0;
    auto put = [&](const uint8_t* word) {
        screen[2 * p] = word[0];
        screen[2 * p + 1] = word[1];
        ++produced;
        p += 80;
        if (p >= 16000) {
            p -= 15996;
            if (p >= 80) p -= 79;
        }
    };
    while (c < controlCount && produced < 16000) {
        const int control = int8_t(controls[c++]);
        if (control < 0 || control == 1) {
            size_t n = control < 0 ? size_t(-control) : 0;
            if (control == 1) {
                if (c + 2 > controlCount) return produced;
                n = size_t(controls[c]) << 8 | controls[c + 1];
                c += 2;
            }
            for (size_t i = 0; i < n && produced < 16000; ++i) {
                if (d >= dataWords) return produced;
                put(data + 2 * d++);
            }
        } else {
            size_t n = size_t(control);
            if (control == 0) {
                if (c + 2 > controlCount) return produced;
                n = size_t(controls[c]) << 8 | controls[c + 1];
                c += 2;
            }
            if (d >= dataWords) return produced;
            const uint8_t* word = data + 2 * d++;
            for (size_t i = 0; i < n && produced < 16000; ++i) put(word);
        }
    }
    return produced;
}

ImageResult tinyReadImage(FileStream* stream, ReadContext* ctx) {
    int mode = streamGetc(stream);
    if (mode < 0 || mode > 5) return kImageNotRecognised;
    // The format is known by its name alone: past a mode byte that makes
    // sense, a file that ends before its blocks do was cut.
    if (mode >= 3) {
        uint8_t cycling[4];
        if (streamRead(cycling, 1, 4, stream) != 4) return readerCutShort(ctx, "Tiny");
        mode -= 3;
    }
    uint8_t head[36];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return readerCutShort(ctx, "Tiny");
    const size_t controlCount = be16(head + 32), dataWords = be16(head + 34);
    uint8_t* screen = static_cast<uint8_t*>(checkedCalloc(33000));
    uint8_t* controls = static_cast<uint8_t*>(checkedMalloc(controlCount + 1));
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(2 * dataWords + 1));
    ImageResult r = kImageOk;
    if (!screen || !controls || !data)
        r = kImageNoMemory;
    else if (streamRead(controls, 1, controlCount, stream) != controlCount ||
             streamRead(data, 2, dataWords, stream) != dataWords)
        r = readerCutShort(ctx, "Tiny");  // the blocks decode only together: nothing to show
    if (r == kImageOk) {
        ImageHeaderRecord h;
        atariPlanarHeader(&h, atariModeTable[mode], kRowInterleavedPlanes, "Tiny");
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            // Blocks that stop before the screen is full do not hold the picture.
            const bool full = tinyDecode(controls, controlCount, data, dataWords, screen) == 16000;
            r = deliverScreen(ctx, &h, screen);
            readerEndImage(ctx, kPalFormRgb333Words, 3, head);
            if (r == kImageOk && !full)
                r = readerFail(ctx, kImageCorrupt, kFailBadData, "Tiny : Coded screen incomplete !");
        }
    }
    std::free(screen);
    std::free(controls);
    std::free(data);
    return r;
}

// ---- ZZ Rough

// Runs fill 40 columns of 32-bit units, each from the top row down.
void zzRoughFill(const uint8_t* counts, const uint8_t* values, size_t runs, uint8_t* screen) {
    size_t place = 0;
    for (size_t i = 0; i < runs && place < 8000; ++i)
        for (int n = 0; n < counts[i] && place < 8000; ++n, ++place)
            std::memcpy(screen + (place % 200) * 160 + (place / 200) * 4, values + 4 * i, 4);
}

ImageResult zzRoughReadImage(FileStream* stream, ReadContext* ctx) {
    char sig[12];
    if (streamRead(sig, 1, 12, stream) != 12 || std::memcmp(sig, "(c)F.VERNOLT", 12) != 0)
        return kImageNotRecognised;
    // The first character counts whatever it is; a carriage return or the
    // end of the file ends the number after it.
    int64_t runs = 0;
    for (int c = streamGetc(stream), first = 1; c >= 0 && (first || c != 0x0D); c = streamGetc(stream), first = 0) {
        runs = runs * 10 + (c - '0');
        if (runs > 8000 || runs < -8000) return kImageNotRecognised;
    }
    streamGetc(stream);
    if (runs > 8000) return kImageNotRecognised;
    if (runs < 0) runs = 0;
    ImageHeaderRecord h;
    atariPlanarHeader(&h, atariModeTable[0], kRowInterleavedPlanes, "ZZ Rough");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    uint8_t palette[32] = {};
    uint8_t* screen = static_cast<uint8_t*>(checkedCalloc(40000));
    uint8_t* counts = static_cast<uint8_t*>(checkedMalloc(size_t(runs) + 1));
    uint8_t* values = static_cast<uint8_t*>(checkedMalloc(4 * size_t(runs) + 1));
    if (!screen || !counts || !values)
        r = kImageNoMemory;
    else if (streamRead(palette, 1, 32, stream) != 32 || streamRead(counts, 1, size_t(runs), stream) != size_t(runs) ||
             streamRead(values, 4, size_t(runs), stream) != size_t(runs))
        r = kImageReadError;
    else {
        zzRoughFill(counts, values, size_t(runs), screen);
        r = deliverScreen(ctx, &h, screen);
    }
    readerEndImage(ctx, kPalFormRgb333Words, 3, palette);
    std::free(screen);
    std::free(counts);
    std::free(values);
    return r;
}

// ---- STAD

struct StadHeader {
    bool columns;
    uint8_t id, pack, special;
};

// 0, 2 for another signature, 4 when the three bytes are missing.
int stadReadHeader(FileStream* stream, StadHeader* header) {
    uint8_t b[7];
    const size_t got = streamRead(b, 1, 7, stream);
    if (got < 4 || (std::memcmp(b, "pM85", 4) != 0 && std::memcmp(b, "pM86", 4) != 0)) return 2;
    if (got < 7) return 4;
    header->columns = b[3] == '6';
    header->id = b[4];
    header->pack = b[5];
    header->special = b[6];
    return 0;
}

namespace {

// Unpacks into the screen, in order or column by column; 0, or 4 when the
// data ends before the screen is full. A run that overshoots the full screen
// is cut there rather than written over rows already decoded.
int stadUnpack(FileStream* stream, uint8_t* screen, const StadHeader& head) {
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    size_t p = 0, produced = 0;
    auto put = [&](uint8_t v) {
        if (produced >= size_t(kScreenBytes)) return;
        screen[p] = v;
        ++produced;
        if (!head.columns)
            ++p;
        else if (p + 80 >= size_t(kScreenBytes))
            p -= 31919;
        else
            p += 80;
    };
    while (produced < size_t(kScreenBytes)) {
        const int b = byteReaderGet(&in);
        if (b < 0) return 4;
        if (b == head.id) {
            const int n = byteReaderGet(&in);
            if (n < 0) return 4;
            for (int i = 0; i <= n; ++i) put(head.pack);
        } else if (b == head.special) {
            const int v = byteReaderGet(&in), n = byteReaderGet(&in);
            if (v < 0 || n < 0) return 4;
            for (int i = 0; i <= n; ++i) put(uint8_t(v));
        } else {
            put(uint8_t(b));
        }
    }
    return 0;
}

}  // namespace

int stadUnpackRows(FileStream* stream, uint8_t* screen, uint8_t id, uint8_t pack, uint8_t special) {
    return stadUnpack(stream, screen, StadHeader{false, id, pack, special});
}

int stadUnpackColumns(FileStream* stream, uint8_t* screen, uint8_t id, uint8_t pack, uint8_t special) {
    return stadUnpack(stream, screen, StadHeader{true, id, pack, special});
}

ImageResult stadReadImage(FileStream* stream, ReadContext* ctx) {
    StadHeader head;
    const int found = stadReadHeader(stream, &head);
    if (found == kImageReadError) return readerCutShort(ctx, nullptr);
    if (found) return ImageResult(found);
    uint8_t* screen = static_cast<uint8_t*>(checkedCalloc(33024));
    if (!screen) return kImageNoMemory;
    ImageResult r = ImageResult(stadUnpack(stream, screen, head));
    // Past "pM85" / "pM86" packed data that ends early was cut; nothing of it is shown.
    if (r == kImageReadError) r = readerCutShort(ctx, nullptr);
    if (r == kImageOk) {
        ImageHeaderRecord h;
        monoHeader(&h, "Stad");
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            r = deliverScreen(ctx, &h, screen);
            readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
        }
    }
    std::free(screen);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtZzrough = {kFormatProbe, "zzrough", "ZZ Rough", "rgh", zzRoughReadImage};
extern const FormatDescriptor fmtDali = {kFormatProbe, "dali", "Dali Raw", "sd0,sd1,sd2", daliReadImage};
extern const FormatDescriptor fmtStad = {kFormatProbe, "stad", "Stad", "pic,pac,seq", stadReadImage};
extern const FormatDescriptor fmtTiny = {0, "tiny", "Tiny", "tny,tn1,tn2,tn3", tinyReadImage};
extern const FormatDescriptor fmtDoodle = {0, "doodle", "Doodle Atari", "doo", doodleAtariReadImage};
extern const FormatDescriptor fmtArtdir = {0, "artdir", "Art Director", "art", artDirectorReadImage};
