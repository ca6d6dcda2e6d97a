/*
 * Reads GIMP brush, pattern and icon files into the shared read pipeline. Brushes and patterns go
 * through one function, gimpRead, steered by a GimpKind record that holds what differs between
 * them, while icons, stored as C source text, are parsed by giconRead. Both paths check the header
 * first, then call readerBeginImage, fill h.rowBuffer and pass it on with readerPutLines row by
 * row, and finish with readerEndImage; rows needing no conversion go through readerReadRawLines
 * instead.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/general/secwriters.h"

namespace {

constexpr uint32_t kGbrMagic = 0x47494D50;  // "GIMP"
constexpr uint32_t kGpatMagic = 0x47504154;  // "GPAT"
constexpr int32_t kIconMaxSide = 16000;
constexpr int kIconLineBytes = 1024;

struct GimpKind {
    uint32_t fixedBytes;  // header bytes before the name
    uint32_t version;
    uint32_t magic;
    const char* formatText;
};

const GimpKind kBrush = {28, 2, kGbrMagic, "Gimp Brush"};
const GimpKind kPattern = {24, 1, kGpatMagic, "Gimp Pattern"};

// Grey with alpha has no one-plane layout of its own: such rows are widened
// to grey, grey, grey, alpha in place, last pixel first.
void widenGreyAlpha(uint8_t* row, int32_t width) {
    // Going backwards keeps unread pixels intact: pixel 3 reads bytes 6-7 and writes 12-15. At
    // pixel 0 source and target overlap, so both values are copied out before the first write.
    for (int32_t x = width - 1; x >= 0; --x) {
        const uint8_t g = row[2 * x], a = row[2 * x + 1];
        uint8_t* p = row + 4 * int64_t(x);
        p[0] = p[1] = p[2] = g;
        p[3] = a;
    }
}

ImageResult gimpRead(FileStream* stream, ReadContext* ctx, const GimpKind& kind) {
    if (stream->size < int64_t(kind.fixedBytes)) return kImageReadError;
    const uint32_t headerSize = streamReadU32Be(stream);
    const uint32_t version = streamReadU32Be(stream);
    const uint32_t width = streamReadU32Be(stream);
    const uint32_t height = streamReadU32Be(stream);
    const uint32_t bytesPerPixel = streamReadU32Be(stream);
    const uint32_t magic = streamReadU32Be(stream);
    if (kind.fixedBytes == 28) streamReadU32Be(stream);  // brush spacing
    // A header size below the fixed part is rejected here, so the skip further down is never
    // negative. Identity is settled before the length check, so a foreign file is not reported as
    // a cut one.
    if (headerSize < kind.fixedBytes || version != kind.version || magic != kind.magic) return kImageNotRecognised;
    // The name may not run past the file (a file that ends inside it was
    // cut), and a pixel is grey, grey and alpha, RGB or RGBA.
    if (int64_t(headerSize) > stream->size) return readerCutShort(ctx, kind.formatText);
    if (bytesPerPixel < 1 || bytesPerPixel > 4) return kImageNotRecognised;
    // The width limit keeps four bytes per pixel within an int32_t row size.
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX) return kImageNotRecognised;
    if (streamSkip(stream, int64_t(headerSize) - kind.fixedBytes) != 0) return readerCutShort(ctx, kind.formatText);

    const bool greyAlpha = bytesPerPixel == 2;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, kind.formatText, int32_t(width), int32_t(height),
                       int16_t(greyAlpha ? 32 : 8 * bytesPerPixel));
    // Grey with alpha is declared as 32 bits so that the row has room for widening: a width of 10
    // reads 20 bytes and becomes 40.
    h.bytesPerPlane = int32_t(width * (greyAlpha ? 4 : bytesPerPixel));
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    if (!greyAlpha) {
        result = readerReadRawLines(stream, ctx, &h);
    } else {
        for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
            // Items are two bytes each, so the count returned is whole pixels and compares
            // directly with the width.
            if (streamRead(h.rowBuffer, 2, width, stream) != width) {
                result = kImageReadError;
                break;
            }
            widenGreyAlpha(h.rowBuffer, h.width);
            result = readerPutLines(ctx, -1, -1, 1);
        }
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// The next line that is not empty; false at the end of the file.
bool nextHeaderLine(FileStream* stream, char* line) {
    while (streamReadLine(line, kIconLineBytes, stream)) {
        if (line[0] != '\n' && line[0] != '\r' && line[0] != 0) return true;
    }
    return false;
}

// Since 24735 is 97 * 255, 'a' gives 0, 'b' gives 36 and 'h' gives 255; the dot is a second way to
// write 0.
inline uint8_t iconValue(int c) { return c == '.' ? 0 : uint8_t((c * 255 - 24735) / 7); }

}  // namespace

ImageResult gbrRead(FileStream* stream, ReadContext* ctx) { return gimpRead(stream, ctx, kBrush); }

ImageResult gpatRead(FileStream* stream, ReadContext* ctx) { return gimpRead(stream, ctx, kPattern); }

ImageResult giconRead(FileStream* stream, ReadContext* ctx) {
    char line[kIconLineBytes];
    char word[kIconLineBytes];
    if (!nextHeaderLine(stream, line)) return kImageNotRecognised;
    // The suppressed %*s is not counted, so a match returns 1, and the text after the captured
    // word does not affect the result.
    if (std::sscanf(line, "/*  %1023s icon image format %*s  */", word) != 1 || std::strcmp(word, "GIMP") != 0)
        return kImageNotRecognised;
    if (!nextHeaderLine(stream, line)) return kImageNotRecognised;
    int width = 0, height = 0;
    if (!nextHeaderLine(stream, line)) return kImageNotRecognised;
    // A line that does not match leaves the size at 0, which the range check below rejects.
    std::sscanf(line, "#define %1023s %d", word, &width);
    if (!nextHeaderLine(stream, line)) return kImageNotRecognised;
    std::sscanf(line, "#define %1023s %d", word, &height);
    if (width <= 0 || height <= 0 || width >= kIconMaxSide || height >= kIconMaxSide) return kImageNotRecognised;
    // These two lines are counted as they come, so a blank one counts too, unlike in
    // nextHeaderLine.
    for (int i = 0; i < 2; ++i)
        if (!streamReadLine(line, kIconLineBytes, stream)) return kImageNotRecognised;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Gimp Icon", width, height, 8);
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    for (int32_t y = 0; y < height && result == kImageOk; ++y) {
        int c;
        // Whatever precedes the opening quote is skipped, then exactly one character per pixel is
        // read. The rest of the line, closing quote included, is dropped up to the newline, which
        // the last row needs as well.
        while ((c = streamGetc(stream)) >= 0 && c != '"') {}
        if (c < 0 || streamRead(h.rowBuffer, 1, size_t(width), stream) != size_t(width)) {
            result = kImageReadError;
            break;
        }
        for (int32_t x = 0; x < width; ++x) h.rowBuffer[x] = iconValue(h.rowBuffer[x]);
        while ((c = streamGetc(stream)) >= 0 && c != '\n') {}
        if (c < 0) {
            result = kImageReadError;
            break;
        }
        result = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtGbr = {kFormatProbe, "gbr", "Gimp Brush", "gbr",
    gbrRead, gimpBrushWrite, writeCapsColourGrey};
extern const FormatDescriptor fmtGpat = {kFormatProbe, "gpat", "Gimp Pattern", "pat",
    gpatRead, gimpPatternWrite, writeCapsThreeChannelGreyBilevel};
extern const FormatDescriptor fmtGicon = {kFormatProbe, "gicon", "Gimp Icon", "ico", giconRead};
