#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"

// Windows clipboard files: the first entry's device-independent (8) or
// device-dependent (2) bitmap.
namespace {

constexpr uint16_t kClipboardId = 50000;
constexpr uint16_t kClipDib = 8;
constexpr uint16_t kClipDdb = 2;
constexpr int32_t kClipMaxSide = 16000;

inline bool depthKnown(int d) {
    return d == 1 || d == 4 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32;
}

}  // namespace

ImageResult clpRead(FileStream* s, ReadContext* ctx) {
    const uint16_t id = streamReadU16Le(s);
    streamReadU16Le(s);
    const uint16_t format = streamReadU16Le(s);
    if (id != kClipboardId || (format != kClipDib && format != kClipDdb)) return kImageNotRecognised;
    // Past the identifier and the format, data that end before the rows begin are a cut file.
    streamReadU32Le(s);
    const uint32_t offset = streamReadU32Le(s);
    if (streamEof(s) || int64_t(offset) >= s->size || offset > INT32_MAX) return readerCutShort(ctx, nullptr);
    if (streamSeek(s, int32_t(offset), SEEK_SET) != 0) return readerCutShort(ctx, nullptr);

    int32_t width = 0, height = 0;
    int planes = 0, bits = 0;
    uint32_t colours = 0;
    if (format == kClipDib) {
        uint8_t b[40];
        if (streamRead(b, 1, sizeof b, s) != sizeof b) return readerCutShort(ctx, nullptr);
        auto u32 = [&b](int at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | uint32_t(b[at + 3]) << 24; };
        if (u32(0) != 40) return kImageNotRecognised;
        width = int32_t(u32(4));
        height = int32_t(u32(8));
        planes = b[12] | b[13] << 8;
        bits = b[14] | b[15] << 8;
        colours = u32(32);
    } else {
        uint8_t b[14];
        if (streamRead(b, 1, sizeof b, s) != sizeof b) return readerCutShort(ctx, nullptr);
        width = b[2] | b[3] << 8;
        height = b[4] | b[5] << 8;
        planes = b[8];
        bits = b[9];
    }
    if (planes != 1 || bits > 32 || !depthKnown(bits)) return kImageNotRecognised;
    // Past the mark and a bitmap header, a size over the format's limit is said.
    if (width > kClipMaxSide || height > kClipMaxSide)
        return readerRefuseSides(ctx, nullptr, width, height, kClipMaxSide);
    const int d = bits * planes;

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, nullptr, width, height, int16_t(planes), int16_t(bits));
    h.layoutFlags = d == 15 ? uint32_t(kRow555) : d == 16 ? uint32_t(kRow565) : (d == 24 || d == 32) ? uint32_t(kRowBgra) : 0u;
    h.orientation = format == kClipDib ? kOrientBottomUp : 0;
    // 15-bit pixels take 16 bits in the file like 16-bit ones.
    const int stored = d == 15 ? 16 : d;
    h.bytesPerPlane = int32_t((int64_t(stored) * width + 31) / 32 * 4);
    readerFormatText(&h, "Windows Clipboard");

    uint8_t palette[256 * 3] = {};
    bool havePalette = false;
    // A table of 0 entries is a full one for the depth, as in every DIB.
    if (format == kClipDib && d <= 8 && colours == 0) colours = 1u << d;
    if (format == kClipDib && d <= 8) {
        // Entries past what the depth can index are skipped, not kept.
        const uint32_t kept = std::min<uint32_t>(colours, 1u << d);
        if (int64_t(colours) * 4 > s->size - streamTell(s)) return readerCutShort(ctx, nullptr);
        for (uint32_t i = 0; i < kept; ++i) {
            uint8_t e[4];
            if (streamRead(e, 1, 4, s) != 4) return readerCutShort(ctx, nullptr);
            std::memcpy(palette + 3 * i, e, 3);
        }
        if (streamSkip(s, int64_t(colours - kept) * 4) != 0) return readerCutShort(ctx, nullptr);
        havePalette = true;
    }
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    if (d == 15 || d == 16) {
        const int32_t values = h.planes * h.bytesPerPlane / 2;
        for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
            if (!streamReadU16Array(reinterpret_cast<uint16_t*>(h.rowBuffer), values, 1, s)) {
                result = kImageReadError;
                break;
            }
            result = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        result = readerReadRawLines(s, ctx, &h);
    }
    readerEndImage(ctx, havePalette ? int(kPalFormBgr) : 0, havePalette ? 8 : 0, havePalette ? palette : nullptr);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtClp = {kFormatProbe, "clp", "Windows Clipboard", "clp", clpRead};
