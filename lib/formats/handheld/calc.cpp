// Graphing-calculator pictures: HP graphic objects (binary and ASCII, grey
// images as stacked 1-bit planes), HP-49 OpenFire and GRS16 grey objects,
// and Texas Instruments picture variables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/handheld/handheld.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Five nibbles from a nibble sequence, the first the least significant.
uint32_t fiveNibbles(const uint8_t* nibbles) {
    uint32_t v = 0;
    // Starts from the last nibble so that the first ends up lowest: E, 1, B, 2, 0 gives 0x02B1E.
    for (int i = 4; i >= 0; --i) v = v << 4 | nibbles[i];
    return v;
}

// The low half of each byte comes first, the order in which the calculators count nibbles. The
// output needs room for 2 * count entries.
void toNibbles(const uint8_t* bytes, int count, uint8_t* nibbles) {
    for (int i = 0; i < count; ++i) {
        nibbles[2 * i] = bytes[i] & 15;
        nibbles[2 * i + 1] = bytes[i] >> 4;
    }
}

// Mirrors the low four bits: 1 becomes 8, and 3 (0011) becomes 12 (1100).
uint8_t reverse4(int v) { return uint8_t((v & 1) << 3 | (v & 2) << 1 | (v & 4) >> 1 | (v & 8) >> 3); }

// A grey GROB is its planes stacked as one tall bilevel object; nothing in
// the object says so. Our writer follows the object with this mark and the
// plane count as a digit, so that its files read back as the grey picture
// they were. Calculators stop at the object's end, as at transfer padding.
constexpr char kGrobPlaneMark[] = "TarvelP";
// Without the terminating zero, which is not written to the file: 7 characters.
constexpr size_t kGrobPlaneMarkSize = sizeof kGrobPlaneMark - 1;

// The plane count the mark right after `stored` bytes of rows names; 0 when
// none follows, -1 when the file ends inside it.
int grobMarkedPlanes(FileStream* stream, uint64_t stored, int32_t rows) {
    // The stream must stand on the first row byte here, since all distances are counted from that
    // place.
    const int64_t left = streamBytesLeft(stream);
    // More than 8 bytes after the rows cannot be the mark and its digit, so longer trailing data
    // is taken as padding or something else.
    if (left <= 0 || uint64_t(left) <= stored || uint64_t(left) - stored > kGrobPlaneMarkSize + 1) return 0;
    const size_t after = size_t(uint64_t(left) - stored);
    const int64_t rowsAt = streamTell(stream);
    uint8_t mark[kGrobPlaneMarkSize + 1];
    const bool read = streamSeekInside(stream, rowsAt + int64_t(stored)) && streamReadExactly(stream, mark, after);
    // Goes back to the rows before the result of the read is looked at, because the caller reads
    // them next whether or not a mark was found.
    if (!streamSeekInside(stream, rowsAt) || !read) return 0;
    // Compares only the bytes that are there, so a file that ends after "Tar" still matches as the
    // beginning of a mark.
    const bool marked = std::memcmp(mark, kGrobPlaneMark, after < kGrobPlaneMarkSize ? after : kGrobPlaneMarkSize) == 0;
    // With 7 bytes or fewer the digit at least is missing: a match means a cut mark, anything else
    // is no mark.
    if (after <= kGrobPlaneMarkSize) return marked ? -1 : 0;
    // A digit outside 2 to 6, or one that does not divide the stored rows evenly, counts as no
    // mark, and the object stays bilevel.
    const int planes = mark[kGrobPlaneMarkSize] - '0';
    return marked && planes >= 2 && planes <= 6 && rows % planes == 0 ? planes : 0;
}

// What both header readers hand to grobReadAny, which checks the sizes. The text reader leaves
// model and revision at zero, so they may be used only when binary is set.
struct GrobHeader {
    bool binary;
    int32_t width, height;
    int model;
    char revision;
};

// Tells three outcomes apart: not recognised lets the caller try the text form, a read error means
// the signature matched but the header is cut, and success leaves the stream on the first row
// byte.
ImageResult grobReadBinaryHeader(FileStream* stream, GrobHeader* g) {
    uint8_t sig[8];
    if (streamRead(sig, 1, 8, stream) != 8) return kImageNotRecognised;
    const bool hp3x = std::memcmp(sig, "HP38Bin", 7) == 0 || std::memcmp(sig, "HP39Bin", 7) == 0;
    if (!hp3x && std::memcmp(sig, "HPHP48-", 7) != 0 && std::memcmp(sig, "HPHP49-", 7) != 0)
        return kImageNotRecognised;
    // The two model digits stand at offset 2 in "HP38Bin" but at offset 4 in "HPHP48-".
    const uint8_t* digits = hp3x ? sig + 2 : sig + 4;
    g->model = (digits[0] - '0') * 10 + (digits[1] - '0');
    g->revision = char(sig[7]);
    // Past the signature a short read is a cut file.
    if (hp3x) {
        // Only the HP38 and HP39 signatures have these three bytes between themselves and the
        // object; the first of them must be 2.
        uint8_t b[3];
        if (streamRead(b, 1, 3, stream) != 3) return kImageReadError;
        if (b[0] != 2) return kImageNotRecognised;
    }
    // Zeroed so that a short read still expands into defined nibbles for the prolog test below.
    uint8_t b[10] = {}, n[20];
    const size_t got = streamRead(b, 1, 10, stream);
    toNibbles(b, 10, n);
    // Another HP object (a GRS16) shows by its prolog, also in a cut file.
    if (got < 3) return kImageReadError;
    // The prolog takes two and a half bytes, hence the need for three above. It is tested before
    // the full length, so that a different object is passed on to other readers instead of being
    // reported as a cut GROB.
    if (fiveNibbles(n) != 0x02B1E) return kImageNotRecognised;
    if (got != 10) return kImageReadError;
    // Nibbles 5 to 9 hold the object's size, which is not used: the row data is measured from
    // height and width instead.
    g->height = int32_t(fiveNibbles(n + 10));
    g->width = int32_t(fiveNibbles(n + 15));
    g->binary = true;
    return kImageOk;
}

// Accepts "GROB width height" followed by hex digits, with or without a "%%HP:...;" line in front.
// On success the stream stands on the first digit.
ImageResult grobReadAsciiHeader(FileStream* stream, GrobHeader* g) {
    char five[5];
    if (streamRead(five, 1, 5, stream) != 5) return kImageNotRecognised;
    if (std::memcmp(five, "%%HP:", 5) == 0) {
        int c, n = 0;
        while ((c = streamGetc(stream)) != ';') {
            // At most 19 characters may stand before the semicolon, which keeps the search short
            // in files that merely begin alike.
            if (c < 0 || ++n >= 20) return kImageNotRecognised;
        }
        if (streamGetc(stream) != '\r') return kImageNotRecognised;
        c = streamGetc(stream);
        // The line may end in CR or CR LF. A byte other than LF already belongs to "GROB " and is
        // put back.
        if (c != '\n' && c >= 0) std::ungetc(c, stream->file);
        if (streamRead(five, 1, 5, stream) != 5) return kImageNotRecognised;
    }
    if (std::memcmp(five, "GROB ", 5) != 0) return kImageNotRecognised;
    if (!streamReadDecimal(stream, &g->width) || !streamReadDecimal(stream, &g->height)) return kImageNotRecognised;
    int c = streamGetc(stream);
    if (c != '\r' && c != ' ') return kImageNotRecognised;
    c = streamGetc(stream);
    // Here the byte put back is the first hex digit; losing it would shift every pixel after it.
    if (c != '\n' && c >= 0) std::ungetc(c, stream->file);
    g->binary = false;
    return kImageOk;
}

// The mask makes lower case work too: 'a' lies 32 above 'A', so it gives 42, and 42 & 15 is 10.
int hexValue(int c) { return c <= '9' ? c - '0' : (c - 'A' + 10) & 15; }

// Whether the file's name ends in ".gro2", which holds 2-bit pixels.
bool namedGro2(const FileStream* stream, const ReadContext* ctx) {
    // The stream's own path goes first and the context's is the fallback. Both may be null, which
    // leaves n at 0 and the answer false.
    const char* name = stream->path ? stream->path : ctx->path;
    const size_t n = name ? std::strlen(name) : 0;
    return n >= 5 && strcasecmp(name + n - 5, ".gro2") == 0;
}

// Reads both plain GROBs and OpenFire pictures, which share their headers. The whole bitmap is
// loaded and turned to the pipeline's bit order, then rows are put together from the planes.
ImageResult grobReadAny(FileStream* stream, ReadContext* ctx, bool openFire) {
    int p = ctx->params.grobBitsPerPixel;
    GrobHeader g{};
    const ImageResult binary = grobReadBinaryHeader(stream, &g);
    // This result comes only after a binary signature matched, so trying the text form would be
    // pointless.
    if (binary == kImageReadError) return readerCutShort(ctx, nullptr);
    if (binary != kImageOk) {
        // The binary attempt has consumed bytes, and the text signature stands at the very start.
        if (!streamSeekInside(stream, 0)) return kImageNotRecognised;
        const ImageResult r = grobReadAsciiHeader(stream, &g);
        if (r) return r;
    }
    // Binary sizes are 5-nibble fields; text ones are held to the same range.
    if (g.width < 1 || g.height < 1 || g.width > 0xFFFFF || g.height > 0xFFFFF) return kImageNotRecognised;
    // The caller's plane count holds only if it divides the stored rows evenly; otherwise the
    // object is read as one bilevel plane.
    if (p < 1 || p > 6 || g.height % p != 0) p = 1;
    int c = 1;
    int32_t width = g.width, height = g.height;
    if (openFire) {
        c = namedGro2(stream, ctx) ? 2 : 4;
        // The header counts bits across, not pixels: 524 at 4 bits each is a picture 131 wide.
        width = g.width / c;
        p = 1;
        if (width < 1) return kImageNotRecognised;
    }
    const int32_t rowBytes = (c * width + 7) / 8;
    const int32_t rows = g.height;  // stored rows, all planes
    // Needs 64 bits: two sides of 0xFFFFF give about 137 thousand million bytes, even at one bit
    // per pixel.
    const uint64_t total = uint64_t(rowBytes) * uint64_t(rows);
    // The text form spends two hex digits on each byte.
    const uint64_t stored = g.binary ? total : 2 * total;
    // Planes left at one: a binary file of ours says how many it holds.
    if (!openFire && p == 1 && g.binary) {
        // Has to run before any row is read, as it measures from the current position.
        const int marked = grobMarkedPlanes(stream, stored, rows);
        if (marked < 0) return readerCutShort(ctx, nullptr);
        if (marked) p = marked;
    }
    // The planes share the stored rows: 128 rows in 2 planes make a picture 64 high.
    height = rows / p;
    char text[64];
    if (g.binary)
        std::snprintf(text, sizeof text, "HP-%d Grob (Rev %c) Bitmap file", g.model, g.revision);
    else
        std::snprintf(text, sizeof text, "HP Grob Bitmap file");
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, p, c, rowBytes, text);
    // The rows cannot all be there: the file was cut. Rows come only from a
    // whole file, and how many planes a cut one held is not known.
    if (uint64_t(streamBytesLeft(stream)) < stored) return readerCutShort(ctx, nullptr);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    uint8_t* all = nullptr;
    // The planes of one picture row lie height rows apart in the file, so the whole bitmap is held
    // in memory rather than read row by row.
    if (!(all = static_cast<uint8_t*>(checkedMalloc(total)))) {
        r = kImageNoMemory;
    } else if (g.binary) {
        if (streamRead(all, 1, size_t(total), stream) != size_t(total)) r = kImageReadError;
        for (uint64_t i = 0; i < total && r == kImageOk; ++i) {
            const uint8_t v = all[i];
            // The leftmost pixel is in the lowest bits of a file byte but must be in the highest
            // of ours. One-bit pixels mirror the byte (0x01 to 0x80), 4-bit ones swap halves (0x21
            // to 0x12), and 2-bit ones reverse the four pairs (0xE4 to 0x1B).
            if (!openFire)
                all[i] = uint8_t(reverse4(v & 15) << 4 | reverse4(v >> 4));
            else if (c == 4)
                all[i] = uint8_t(v << 4 | v >> 4);
            else
                all[i] = uint8_t((v & 3) << 6 | (v & 12) << 2 | (v & 48) >> 2 | (v & 192) >> 6);
        }
    } else {
        for (uint64_t i = 0; i < total && r == kImageOk; ++i) {
            const int hi = streamGetc(stream), lo = hi < 0 ? -1 : streamGetc(stream);
            if (lo < 0) {
                r = kImageReadError;
                break;
            }
            // Text digits come in nibble order, so the first one is the left half of the byte. For
            // a plain GROB each digit is mirrored as well: "1C" becomes 0x83.
            all[i] = openFire ? uint8_t(hexValue(hi) << 4 | hexValue(lo))
                              : uint8_t(reverse4(hexValue(hi)) << 4 | reverse4(hexValue(lo)));
        }
    }
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        // The first stored plane goes to the last place in the row buffer, and the last stored one
        // to the front; grobWriteImage does the reverse.
        for (int j = 0; j < p; ++j)
            std::memcpy(h.rowBuffer + size_t(p - 1 - j) * rowBytes, all + (uint64_t(j) * height + y) * rowBytes,
                        size_t(rowBytes));
        r = readerPutLines(ctx, -1, y, 1);
    }
    std::free(all);
    // Once readerBeginImage has succeeded this is reached on failures too, so a begun image is
    // also ended.
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

}  // namespace

ImageResult grobReadImage(FileStream* stream, ReadContext* ctx) { return grobReadAny(stream, ctx, false); }
ImageResult openFireReadImage(FileStream* stream, ReadContext* ctx) { return grobReadAny(stream, ctx, true); }

void grobWriteCaps(WriteCapability* caps) {
    // Each grey count needs one plane fewer than the one before, from 6 down to 2. With the
    // bilevel entry the caller's array must hold six.
    static const int16_t kColours[] = {64, 32, 16, 8, 4};
    for (int i = 0; i < 5; ++i) {
        caps[i].pixelType = kPixGrey;
        caps[i].maxColors = kColours[i];
    }
    caps[5].pixelType = kPixBilevel;
}

ImageResult grobWriteImage(StreamSource* source, WriteContext* ctx) {
    // An unset colour count is taken as 256, which the grey limit of 64 then turns away.
    const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    const bool grey = ctx->pixelType == kPixGrey;
    if (!grey && ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    if (grey && colours > 64) return kImageBadPixelType;
    // The fewest planes that can hold the colours: 20 greys need 5, since 4 planes give only 16.
    const int b = !grey ? 1 : colours <= 4 ? 2 : colours <= 8 ? 3 : colours <= 16 ? 4 : colours <= 32 ? 5 : 6;
    // Rows are padded to whole bytes, so the nibble count is rounded up to even: a width of 9
    // needs 3 nibbles and takes 4.
    const int64_t nibbles = ((ctx->width + 3) / 4 + 1) / 2 * 2;
    const int64_t rows = int64_t(b) * ctx->height;
    // Sizes are 5-nibble fields.
    if (ctx->width > 0xFFFFF || rows > 0xFFFFF || rows * nibbles + 15 > 0xFFFFF) return kImageBadPixelType;
    // Opened only after the size and type checks, so a refused picture creates no file.
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int32_t rowBytes = int32_t(nibbles / 2);
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.layoutFlags = kWriteInvertValues;
    h.planes = int16_t(b);
    h.bitsPerPlane = 1;
    h.bytesPerPlane = rowBytes;
    infoTextCopy(h.formatName, sizeof h.formatName, "HP-48 Grob file");
    char sig[16];
    std::snprintf(sig, sizeof sig, "HPHP%d-E", ctx->params.grobHp49Header ? 49 : 48);
    if (streamWrite(sig, 1, 8, out) != 8) {
        ctx->streamClose(out);
        return kImageWriteError;
    }
    // The object size counts nibbles from its own field on: 15 for size, rows and width, then the
    // data, but not the prolog. A bilevel 131 by 64 picture has 34 nibbles a row, giving 34 * 64 +
    // 15 = 2191.
    const uint32_t fields[4] = {0x02B1E, uint32_t(rows * nibbles + 15), uint32_t(rows), uint32_t(ctx->width)};
    uint8_t head[10] = {};
    // Packs the fields lowest nibble first, an even nibble in the low half of its byte. The prolog
    // 0x02B1E thus begins 1E 2B.
    for (int i = 0; i < 20; ++i) head[i / 2] |= uint8_t(((fields[i / 5] >> (4 * (i % 5))) & 15) << (4 * (i & 1)));
    ImageResult r = streamWrite(head, 1, 10, out) == 10 ? kImageOk : kImageWriteError;
    // Rows arrive with all their planes together while the file wants one whole plane after
    // another, so everything is gathered here first.
    uint8_t* bands = static_cast<uint8_t*>(checkedMalloc(uint64_t(rows) * rowBytes));
    if (!bands) {
        ctx->streamClose(out);
        return kImageNoMemory;
    }
    const ImageResult begun = ctx->beginWrite(ctx, &h);
    if (begun) {
        std::free(bands);
        ctx->streamClose(out);
        return begun;
    }
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        // Bilevel rows store white as 1 and are not inverted for us.
        if (!grey)
            for (int32_t i = 0; i < rowBytes; ++i) h.rowBuffer[i] = uint8_t(~h.rowBuffer[i]);
        for (int j = 0; j < b; ++j) {
            // Plane j begins j * height rows into the buffer, which is where the reader looks for
            // it.
            uint8_t* to = bands + (int64_t(j) * ctx->height + y) * rowBytes;
            std::memcpy(to, h.rowBuffer + size_t(b - 1 - j) * rowBytes, size_t(rowBytes));
            // The leftmost pixel belongs in the lowest bit of a stored byte.
            reverseBitsInBytes(to, size_t(rowBytes));
        }
    }
    const size_t all = size_t(rows) * size_t(rowBytes);
    if (r == kImageOk && streamWrite(bands, 1, all, out) != all) r = kImageWriteError;
    // A bilevel object gets no mark; the reader takes it as one plane anyway.
    if (r == kImageOk && b > 1) {
        char mark[kGrobPlaneMarkSize + 2];
        std::snprintf(mark, sizeof mark, "%s%d", kGrobPlaneMark, b);
        if (streamWrite(mark, 1, kGrobPlaneMarkSize + 1, out) != kGrobPlaneMarkSize + 1) r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    std::free(bands);
    // Buffered bytes may fail only when they are flushed, so success is reported after that has
    // been tried.
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- GRS16

ImageResult grs16ReadImage(FileStream* stream, ReadContext* ctx) {
    // Zeroed so that the comparisons are defined for short files, which then fail the signature or
    // length test.
    uint8_t b[22] = {}, n[44];
    const size_t got = streamRead(b, 1, 22, stream);
    if (std::memcmp(b, "HPHP49-C", 8) != 0) return kImageNotRecognised;
    toNibbles(b, 22, n);
    // The prolog is that of any HP string: its first four characters make it a GRS16.
    if (got < 17 || fiveNibbles(n + 16) != 0x02A2C || std::memcmp(b + 13, "GR16", 4) != 0)
        return kImageNotRecognised;
    // Seventeen bytes reach just past "GR16". From there on the kind is certain, and a missing
    // size field means a cut file.
    if (got != 22) return readerCutShort(ctx, nullptr);
    // The nibble offsets follow from the bytes: "GR16" ends at byte 17, so height starts at nibble
    // 34 and width five nibbles later.
    const int32_t height = int32_t(fiveNibbles(n + 34)), width = int32_t(fiveNibbles(n + 39));
    if (width < 1 || height < 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 4, width, "GRS 16");
    // Each 4-bit sample gets a byte of its own in the row buffer, which is why the row length
    // given above is the width.
    h.layoutFlags = kRowUnpackedSamples;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Kept outside the row loop because rows are not padded to whole bytes. At width 3, row 0 uses
    // byte 0 and the low half of byte 1; row 1 starts with the high half of byte 1.
    int last = 0;
    bool complete = true;
    for (int32_t y = 0; y < height && r == kImageOk && complete; ++y) {
        int32_t x = 0;
        // Odd rows of an odd width start in the high half of the byte before.
        if ((width & 1) && (y & 1)) h.rowBuffer[x++] = uint8_t(last >> 4);
        while (x < width) {
            last = streamGetc(stream);
            if (last < 0) {
                complete = false;
                // The unread rest of a cut row is cleared before the row is delivered, so it does
                // not show values left from the row above.
                std::memset(h.rowBuffer + x, 0, size_t(width - x));
                break;
            }
            h.rowBuffer[x++] = uint8_t(last & 15);
            if (x < width) h.rowBuffer[x++] = uint8_t(last >> 4);
        }
        r = readerPutLines(ctx, -1, y, 1);
    }
    readerEndImage(ctx, 1, 0, nullptr);
    // The rows that were there have been delivered by now; the error tells the caller that the
    // picture is incomplete.
    return r == kImageOk && !complete ? ImageResult(kImageReadError) : r;
}

// ---- Texas Instruments

namespace {

// The kind selects where tiReadImage looks for the size and the pixels; models with the same
// layout share one.
struct TiModel {
    const char* signature;
    const char* text;
    int kind;  // 0: TI-73/82/83, 1: TI-85, 2: TI-86, 3: TI-89/92
};

const TiModel kTiModels[] = {
    {"**TI73**", "Ti-73 Bitmap file", 0}, {"**TI82**", "Ti-82 Bitmap file", 0}, {"**TI83**", "Ti-83 Bitmap file", 0},
    {"**TI85**", "Ti-85 Bitmap file", 1}, {"**TI86**", "Ti-86 Bitmap file", 2}, {"**TI89**", "Ti-89 Bitmap file", 3},
    {"**TI92**", "Ti-92 Bitmap file", 3},
};

ImageResult tiRead9xHeader(FileStream* stream, int32_t* width, int32_t* height) {
    uint8_t b[84];
    // A short read gets its own result, which tiReadImage reports as a cut file and not as a
    // foreign one.
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    // b holds the file from offset 8.
    if (b[0] != 1 || b[1] != 0 || b[50] != 1 || b[51] != 0 || be32(b + 52) != 0x52000000 ||
        be32(b + 64) != 0x10000000 || be32(b + 72) != 0xA55A0000)
        return kImageNotRecognised;
    *height = be16(b + 80);
    *width = be16(b + 82);
    return *width != 0 && *height > 0 ? kImageOk : kImageNotRecognised;
}

}  // namespace

ImageResult tiReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[8];
    if (streamRead(sig, 1, 8, stream) != 8) return kImageNotRecognised;
    const TiModel* model = nullptr;
    for (const TiModel& m : kTiModels)
        if (std::memcmp(sig, m.signature, 8) == 0) model = &m;
    if (!model) return kImageNotRecognised;
    // Past the signature, a file that ends before its picture was cut.
    const auto cut = [ctx] { return readerCutShort(ctx, "TI"); };
    // These sides hold for kind 0 as they stand. Kinds 1 and 2 change only the width, and kind 3
    // reads both from the file.
    int32_t width = 96, height = 63;
    int64_t data = 0;
    uint8_t b[4];
    if (model->kind == 0) {
        if (!streamSeekInside(stream, 70) || streamRead(b, 1, 2, stream) != 2) return cut();
        const uint16_t length = le16(b);
        // 96 by 63 pixels take 12 * 63 = 756 bytes. A length of 758 has two more bytes in front of
        // the pixels, which moves them from offset 72 to 74.
        if (length == 758) {
            if (streamRead(b, 1, 2, stream) != 2) return cut();
            data = 74;
        } else if (length == 752 || length == 756) {
            data = 72;
        } else {
            return kImageNotRecognised;
        }
    } else if (model->kind == 1 || model->kind == 2) {
        const int64_t at = model->kind == 1 ? 67 : 71;
        if (!streamSeekInside(stream, at) || streamRead(b, 1, 2, stream) != 2) return cut();
        // Low byte first this is 0x03F0, or 1008: the 16 * 63 bytes of a picture 128 wide and 63
        // high.
        if (be16(b) != 0xF003) return kImageNotRecognised;
        width = 128;
        data = at + 2;
    } else {
        const ImageResult r = tiRead9xHeader(stream, &width, &height);
        if (r == kImageReadError) return cut();
        if (r) return r;
        // The 8 signature bytes and the 84 of the header read above.
        data = 92;
    }
    if (!streamSeekInside(stream, data)) return cut();
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 1, (width + 7) / 8, model->text);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

ImageResult tiWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    const uint32_t rowBytes = uint32_t(ctx->width + 7) / 8;
    // The variable is made up of two 2-byte sides, the rows and the closing 0xDF byte, hence the
    // 5.
    const uint32_t variable = rowBytes * uint32_t(ctx->height) + 5;
    // Sides and the variable size are 16-bit fields.
    if (ctx->width > 0xFFFF || ctx->height > 0xFFFF || variable > 0xFFFF) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 1;
    h.bytesPerPlane = int32_t(rowBytes);
    infoTextCopy(h.formatName, sizeof h.formatName, "TI-92 Bitmap file");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    // Bytes not set below stay zero. Those at 8, 58, 60, 72 and 80 must match what tiRead9xHeader
    // tests, or our own files would not read back.
    uint8_t head[92] = {};
    std::memcpy(head, "**TI92**", 8);
    head[8] = 1;
    std::memcpy(head + 10, "Tarvel", 6);
    head[58] = 1;
    head[60] = 0x52;
    std::memcpy(head + 64, "Tarvel", 6);
    head[72] = 0x10;
    // 88 bytes stand before the variable and a 2-byte checksum after it. At 240 by 128 the
    // variable is 3845 bytes and the file 3935.
    const uint32_t fileSize = variable + 90;
    for (int i = 0; i < 4; ++i) head[76 + i] = uint8_t(fileSize >> (8 * i));
    head[80] = 0xA5;
    head[81] = 0x5A;
    const uint16_t be[3] = {uint16_t(variable), uint16_t(ctx->height), uint16_t(ctx->width)};
    // The checksum adds up every byte from the variable's size field through the 0xDF and wraps at
    // 16 bits.
    uint16_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        // These three fields are stored high byte first, unlike the file size and the checksum.
        head[86 + 2 * i] = uint8_t(be[i] >> 8);
        head[87 + 2 * i] = uint8_t(be[i]);
        sum = uint16_t(sum + (be[i] >> 8) + (be[i] & 0xFF));
    }
    if (streamWrite(head, 1, sizeof head, out) != sizeof head) r = kImageReadError;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        for (uint32_t i = 0; i < rowBytes; ++i) {
            // Inverted before it is added, because the checksum has to cover the bytes as they are
            // stored.
            h.rowBuffer[i] = uint8_t(~h.rowBuffer[i]);
            sum = uint16_t(sum + h.rowBuffer[i]);
        }
        if (streamWrite(h.rowBuffer, 1, rowBytes, out) != rowBytes) r = kImageReadError;
    }
    sum = uint16_t(sum + 0xDF);
    // The 0xDF is part of the sum, so it is added before the checksum is split, low byte first.
    const uint8_t tail[3] = {0xDF, uint8_t(sum), uint8_t(sum >> 8)};
    if (r == kImageOk && streamWrite(tail, 1, 3, out) != 3) r = kImageReadError;
    ctx->endWrite(ctx);
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageReadError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtGrob = {kFormatProbe, "grob", "HP-48/49 GROB", "gro,grb",
    grobReadImage, grobWriteImage, grobWriteCaps};
// Has no writer. A plain GROB header passes this reader as well, so the content alone does not
// tell the two formats apart. The extern is needed because a const object would otherwise be
// visible in this file only.
extern const FormatDescriptor fmtOf = {kFormatProbe, "of", "HP-49 OpenFire", "gro2,gro4", openFireReadImage};
extern const FormatDescriptor fmtTi = {kFormatProbe, "ti", "TI Bitmap", "92i,73i,82i,83i,85i,86i,89i",
    tiReadImage, tiWriteImage, writeCapsBilevel};
extern const FormatDescriptor fmtG16 = {kFormatProbe, "g16", "GRS16", "g16", grs16ReadImage};
