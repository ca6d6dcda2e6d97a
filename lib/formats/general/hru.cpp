/*
 * Reads a palette image laid out much like a GIF, taking the 35-byte head, the colour table and an
 * 11-byte descriptor in stream order, then leaving LZW decoding and row delivery to the shared GIF
 * code.
 */
#include "lib/formats/general/hru.h"

#include <cstdio>
#include <cstring>

#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/general/gif.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/general/secwriters.h"

namespace {

const char kHruSignature[10] = {'5', 'K', 'P', '5', '1', ']', '*', 'g', 'r', 'r'};

}  // namespace

ImageResult hruRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[35];
    const size_t got = streamRead(head, 1, sizeof head, stream);
    if (got < 10 || std::memcmp(head, kHruSignature, 10) != 0) return kImageNotRecognised;
    // Past the signature, a header or colour table the file does not hold was cut.
    if (got < sizeof head) return readerCutShort(ctx, "HRU");
    // Low byte first: 0x40 0x01 gives 320.
    const int32_t width = head[28] | head[29] << 8;
    const int32_t height = head[30] | head[31] << 8;
    const int bits = (head[32] & 7) + 1;
    // Entries the file leaves out stay black.
    uint8_t table[256 * 3] = {};
    // Three bytes an entry: low flag bits of 7 give 8 bits, 256 entries and 768 bytes, exactly
    // filling the table.
    const size_t tableBytes = size_t(3) << bits;
    uint8_t descriptor[11];
    if (streamRead(table, 1, tableBytes, stream) != tableBytes || streamRead(descriptor, 1, 11, stream) != 11)
        return readerCutShort(ctx, "HRU");
    // The descriptor's first ten bytes go unused; the image size comes from the head.
    const int codeSize = descriptor[10];
    if (codeSize < 2 || codeSize > 9) {
        return readerFail(ctx, kImageNotRecognised, kFailBadHeader, "HRU : Bad code's size !");
    }

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "HRU", width, height, int16_t(bits));
    h.layoutFlags = kRowUnpackedSamples;
    // One byte per pixel whatever the bit depth, because the decoder fills width bytes per row.
    h.bytesPerPlane = width;
    h.compression = kCompressLzw;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    const ImageResult result = gifLzwDecode(stream, codeSize, h.rowBuffer, 0, 1, width, height, ctx);
    // Runs after a failed decode too, before that result is returned.
    readerEndImage(ctx, 0x100, 8, table);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtHru = {kFormatProbe, "hru", "HRU", "hru",
    hruRead, hruWrite, writeCapsPaletteGreyBilevel};
