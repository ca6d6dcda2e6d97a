// GFA Raytrace pictures: an Atari ST low-resolution screen whose colours
// come from per-scanline palettes chosen by the pixel's column.
#include <cstdlib>
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"

namespace {

// Decodes a fixed-size picture file into rows of 24-bit colour. gfaRayReadImage checks size and
// signature, begins the image, loads the screen and passes it to gfaRayDecode, which loads the
// palettes, picks a palette word for each pixel and has gfaRayColour turn it into RGB. The row
// buffer comes from readerBeginImage, so that call must precede decoding; once it has succeeded,
// readerEndImage runs whatever the decoding returned.
constexpr int64_t kGfaFileSize = 50408;
constexpr int64_t kScreenAt = 8, kPalettesAt = 32008;
constexpr int kRows = 200, kColumns = 320, kRowBytes = 160;
constexpr int kPaletteLineBytes = 92;  // 46 colour words
constexpr size_t kScreenBytes = size_t(kRows) * kRowBytes, kPaletteBytes = size_t(kRows) * kPaletteLineBytes;

ImageResult gfaRayDecode(FileStream* stream, const uint8_t* screen, uint8_t* rowBuffer, ReadContext* ctx) {
    uint8_t* palettes = static_cast<uint8_t*>(std::malloc(kPaletteBytes));
    if (!palettes) return kImageNoMemory;
    if (!streamSeekInside(stream, kPalettesAt) || streamRead(palettes, 1, kPaletteBytes, stream) != kPaletteBytes) {
        std::free(palettes);
        return kImageReadError;
    }
    // Row 0 goes out black: a row takes its colours from the palette lines of the two rows before
    // it, and row 0 has none.
    std::memset(rowBuffer, 0, size_t(kColumns) * 3);
    ImageResult r = readerPutLines(ctx, -1, -1, 1);
    for (int row = 1; row < kRows && r == kImageOk; ++row) {
        const uint8_t* previous = palettes + size_t(row - 1) * kPaletteLineBytes;
        const uint8_t* earlier = palettes + size_t(row == 1 ? 198 : row - 2) * kPaletteLineBytes;
        for (int x = 0; x < kColumns; ++x) {
            const int c = atariLowResPixel(screen, uint16_t(row), uint16_t(x));
            uint8_t* out = rowBuffer + 3 * x;
            if (c == 0) {
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            const uint8_t* word;
            // Colour 5 gives the limits 85 and 245: columns 0-84 use word 35 of the earlier line,
            // 85-244 word 4 of the previous line, the rest word 19.
            if (x < 20 * (c >> 1) + 4 * (c & 1) + 41) word = earlier + 2 * (30 + c);
            else if (x < 20 * ((c - 1) >> 1) - 4 * (c & 1) + 209) word = previous + 2 * (c - 1);
            else word = previous + 2 * (15 + c - 1);
            gfaRayColour(word, out);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(palettes);
    return r;
}

}  // namespace

void gfaRayColour(const uint8_t* word, uint8_t* rgb) {
    const uint16_t w = be16(word);
    // Three bits per channel, scaled so that 7 becomes 255: 0x0735 gives 255, 109, 182.
    rgb[0] = uint8_t(((w >> 8) & 7) * 255 / 7);
    rgb[1] = uint8_t(((w >> 4) & 7) * 255 / 7);
    rgb[2] = uint8_t((w & 7) * 255 / 7);
}

ImageResult gfaRayReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t magic[5];
    // 32008 bytes plus 200 lines of 92 make exactly 50408.
    if (stream->size != kGfaFileSize || streamRead(magic, 1, 5, stream) != 5 || std::memcmp(magic, "sul\r\n", 5) != 0)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, kColumns, kRows, 24, "Gfa Raytrace");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    uint8_t* screen = static_cast<uint8_t*>(std::malloc(kScreenBytes));
    if (!screen) r = kImageNoMemory;
    else if (!streamSeekInside(stream, kScreenAt) || streamRead(screen, 1, kScreenBytes, stream) != kScreenBytes)
        r = kImageReadError;
    else r = gfaRayDecode(stream, screen, h.rowBuffer, ctx);
    std::free(screen);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtGfaray = {kFormatProbe, "gfaray", "Gfa Raytrace", "sul", gfaRayReadImage};
