// Photoshop brush sets (sampled brushes of versions 1, 2 and 6, one page per
// brush) and HDRI pictures (Radiance RGBE, decoded by the Radiance reader).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/ifd.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/film/radiance.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"

namespace {

// ---- brushes

// One brush's rectangle and coding.
struct AbrBrush {
    int64_t width, height;
    int depth;
    bool coded;
    int64_t dataPosition;
};

bool readBe16(FileStream* s, uint32_t* v) {
    uint16_t x;
    if (!streamReadBe16Checked(s, &x)) return false;
    *v = x;
    return true;
}

// Rectangle, depth and coding byte; false when the file ends.
bool abrReadRectangle(FileStream* s, AbrBrush* b) {
    uint8_t r[19];
    if (streamRead(r, 1, sizeof r, s) != sizeof r) return false;
    const int32_t top = int32_t(ifdU32(r, true)), left = int32_t(ifdU32(r + 4, true));
    const int32_t bottom = int32_t(ifdU32(r + 8, true)), right = int32_t(ifdU32(r + 12, true));
    b->width = int64_t(right) - left;
    b->height = int64_t(bottom) - top;
    b->depth = ifdU16(r + 16, true);
    b->coded = r[18] != 0;
    b->dataPosition = streamTell(s);
    return true;
}

int64_t abrRowBytes(const AbrBrush& b) { return int64_t(b.depth) * b.width / 8; }

// Coded bytes of a brush (its row counts read); -1 when the file ends.
int64_t abrCodedLength(FileStream* s, const AbrBrush& b) {
    int64_t sum = 0;
    for (int64_t y = 0; y < b.height; ++y) {
        uint32_t n;
        if (!readBe16(s, &n)) return -1;
        sum += n;
    }
    return sum;
}

bool abrSkipData(FileStream* s, const AbrBrush& b) {
    const int64_t rowBytes = abrRowBytes(b);
    if (b.width < 0 || b.height < 0 || rowBytes < 0 || rowBytes > INT32_MAX || b.height > streamBytesLeft(s))
        return false;
    // Raw rows are as long as the decoder reads them, whatever the depth.
    if (!b.coded) return streamSkipInside(s, rowBytes * b.height);
    const int64_t n = abrCodedLength(s, b);
    return n >= 0 && streamSkipInside(s, n);
}

// PackBits of all rows as one run; stops at the end of the output.
void abrUnpackBits(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
    size_t i = 0, o = 0;
    while (i < inLength && o < outLength) {
        const int n = int8_t(in[i++]);
        if (n < 0) {
            if (i >= inLength) break;
            size_t count = size_t(1 - n);
            if (count > outLength - o) count = outLength - o;
            std::memset(out + o, in[i++], count);
            o += count;
        } else {
            size_t count = size_t(n) + 1;
            if (count > inLength - i) count = inLength - i;
            if (count > outLength - o) count = outLength - o;
            std::memcpy(out + o, in + i, count);
            o += count;
            i += size_t(n) + 1;
        }
    }
}

// Keeps the high byte of each big-endian 16-bit sample, in place.
void abrHighBytes(uint8_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = samples[2 * i];
}

// Decodes the brush whose rectangle was just read, the stream at its data.
// 16-bit brushes are grey like the others: their samples come as 8 bits.
ImageResult abrDecode(FileStream* s, ReadContext* ctx, const AbrBrush& b) {
    const int64_t rowBytes = abrRowBytes(b);
    if (b.width < 1 || b.height < 1 || b.width > INT32_MAX || b.height > INT32_MAX || rowBytes < 1 ||
        rowBytes > INT32_MAX)
        return kImageNotRecognised;
    const bool deep = b.depth == 16;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Adobe Brush", int32_t(b.width), int32_t(b.height), int16_t(deep ? 8 : b.depth));
    h.bytesPerPlane = int32_t(deep ? b.width : rowBytes);
    h.rowsPerCall = b.coded ? int32_t(b.height) : 1;
    h.compression = b.coded ? kCompressRle : kCompressNone;
    // A brush's rows must fit the file (raw) or come from its row counts.
    if (!b.coded && !libraryCheckClaimedBytes(uint64_t(rowBytes) * uint64_t(b.height), streamBytesLeft(s), 1))
        return kImageNotRecognised;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t total = size_t(rowBytes) * size_t(b.height);
    uint8_t* stored = deep ? static_cast<uint8_t*>(checkedMalloc(deep && b.coded ? total : size_t(rowBytes))) : nullptr;
    if (deep && !stored) {
        r = kImageNoMemory;
    } else if (b.coded) {
        const int64_t length = b.height > streamBytesLeft(s) / 2 ? -1 : abrCodedLength(s, b);
        // Row counts may promise more than the file holds: take what is there.
        const int64_t present = length < 0 ? -1 : length < streamBytesLeft(s) ? length : streamBytesLeft(s);
        uint8_t* coded = present < 0 ? nullptr : static_cast<uint8_t*>(checkedMalloc(uint64_t(present) + 1));
        if (length < 0) {
            r = kImageReadError;
        } else if (!coded) {
            r = kImageNoMemory;
        } else {
            const size_t got = streamRead(coded, 1, size_t(present), s);
            uint8_t* out = deep ? stored : h.rowBuffer;
            std::memset(out, 0, total);
            abrUnpackBits(coded, got, out, total);
            if (deep) {
                abrHighBytes(stored, total / 2);
                std::memcpy(h.rowBuffer, stored, total / 2);
            }
            r = readerPutLines(ctx, -1, 0, h.height);
            if (r == kImageOk && got < size_t(length)) r = kImageReadError;
        }
        std::free(coded);
    } else if (deep) {
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            if (streamRead(stored, 1, size_t(rowBytes), s) != size_t(rowBytes)) {
                r = kImageReadError;
                break;
            }
            abrHighBytes(stored, size_t(b.width));
            std::memcpy(h.rowBuffer, stored, size_t(b.width));
            r = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        r = readerReadRawLines(s, ctx, &h);
    }
    std::free(stored);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult abrReadClassic(FileStream* s, ReadContext* ctx, uint32_t version) {
    uint32_t count;
    if (!readBe16(s, &count) || count == 0) return kImageNotRecognised;
    ctx->imageCount = int32_t(count);
    const int32_t page = readerGetPage(ctx, 0);
    // Past the count the file is a brush set: a brush that ends early was cut.
    for (int32_t i = 0; i < int32_t(count); ++i) {
        uint32_t type;
        uint8_t size[4];
        if (!readBe16(s, &type) || streamRead(size, 1, 4, s) != 4) return readerCutShort(ctx, nullptr);
        bool ok = true;
        if (type == 1) {
            ok = streamSkipInside(s, version == 1 ? 14 : 1);
        } else if (type == 2) {
            ok = streamSkipInside(s, 6);
            if (ok && version == 2) {
                uint32_t n;
                ok = streamReadBe32Checked(s, &n) && streamSkipInside(s, 2 * int64_t(n));
            }
            ok = ok && streamSkipInside(s, 1);
        }
        AbrBrush b;
        ok = ok && streamSkipInside(s, 8) && abrReadRectangle(s, &b);
        if (!ok) return readerCutShort(ctx, nullptr);
        if (i == page) return abrDecode(s, ctx, b);
        if (!abrSkipData(s, b)) return readerCutShort(ctx, nullptr);
    }
    return kImageNotRecognised;
}

ImageResult abrReadSectioned(FileStream* s, ReadContext* ctx) {
    uint32_t sub;
    uint32_t sectionLength;
    if (!readBe16(s, &sub) || !streamSkipInside(s, 8) || !streamReadBe32Checked(s, &sectionLength))
        return kImageNotRecognised;
    const int64_t sectionEnd = int64_t(streamTell(s)) + sectionLength;
    const int32_t page = readerGetPage(ctx, 0);
    AbrBrush chosen{};
    bool found = false;
    AbrBrush b{};
    int32_t count = 0;
    while (streamTell(s) < sectionEnd) {
        uint32_t f;
        if (!streamReadBe32Checked(s, &f) || f == 0) break;
        // Each brush is its length, padded to four bytes: the scan always moves on.
        const int64_t next = int64_t(streamTell(s)) + ((int64_t(f) + 3) & ~int64_t(3));
        bool ok = streamSkipInside(s, 37);
        if (sub == 1) ok = ok && streamSkipInside(s, 10);
        if (sub == 2) ok = ok && streamSkipInside(s, 264);
        if (ok && (sub == 1 || sub == 2)) ok = abrReadRectangle(s, &b);
        if (!ok) break;
        if (uint64_t(b.width) > 32000 || uint64_t(b.height) > 32000) break;
        if (count == page) {
            chosen = b;
            found = true;
        }
        ++count;
        if (next > s->size || !streamSeekInside(s, next)) break;
    }
    ctx->imageCount = count;
    if (!found || !streamSeekInside(s, chosen.dataPosition)) return kImageNotRecognised;
    return abrDecode(s, ctx, chosen);
}

}  // namespace

ImageResult abrReadImage(FileStream* stream, ReadContext* ctx) {
    uint32_t version;
    if (!readBe16(stream, &version)) return kImageNotRecognised;
    if (version == 1 || version == 2) return abrReadClassic(stream, ctx, version);
    if (version == 6) return abrReadSectioned(stream, ctx);
    return kImageNotRecognised;
}

ImageResult hdriReadImage(FileStream* stream, ReadContext* ctx) {
    char sig[10];
    const size_t got = streamRead(sig, 1, sizeof sig, stream);
    if (got == 0) return kImageReadError;
    if (got != sizeof sig || std::memcmp(sig, "#?RADIANCE", 10) != 0) return kImageNotRecognised;
    // The same pictures as the Radiance row's, through the same decoder.
    if (streamSeek(stream, 0, SEEK_SET) != 0) return kImageReadError;
    return radianceDecode(stream, ctx, "HDRI");
}

// ---- format table rows
extern const FormatDescriptor fmtHdri = {kFormatProbe, "hdri", "HDRI", "hdr,hdri", hdriReadImage};
extern const FormatDescriptor fmtAbr = {0, "abr", "PS Brush", "abr", abrReadImage};
