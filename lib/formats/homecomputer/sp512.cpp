// Spectrum 512 pictures: an ST low-resolution screen whose rows each carry
// three 16-colour palettes, valid for different stretches of the row. Plain,
// compressed and smooshed files all become 320 x 200 RGB.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

namespace {

constexpr int kWidth = 320, kHeight = 200;
// A set is three palettes of 16 two-byte words, 3 * 32 = 96 bytes. There are 199 sets because row
// 0 has none.
constexpr size_t kSetBytes = 96, kSets = 199;
constexpr size_t kSetsBytes = kSets * kSetBytes;      // 19104
constexpr size_t kPlaneBytes = kSets * 40;            // 7960: one plane of rows 1..199
constexpr size_t kPackedBytes = 4 * kPlaneBytes;      // 31840
// Has to hold the larger of the two decoded layouts: the smooshed one reaches 200 * 160 = 32000
// bytes, the compressed one kPackedBytes.
constexpr size_t kAreaBytes = 32160;

// High byte first, because spectrumRender fetches the words with be16.
void putBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void spectrumHeader(ImageHeaderRecord* h, const char* text) {
    readerHeaderRgb(h, text, kWidth, kHeight);
    h->layoutFlags = 0;
}

// Row 0 black; rows 1..199 coloured from the index of each pixel through the
// row's set of words. nineBit: words of 3 x 3 bits (smooshed form).
template <typename IndexOf>
ImageResult spectrumRender(ReadContext* ctx, uint8_t* rowBuffer, const uint8_t* sets, bool nineBit, IndexOf indexOf) {
    // Row 0 has no set of its own and goes out as 960 zero bytes. Row 1 therefore uses set 0,
    // which is the reason for y - 1 below.
    std::memset(rowBuffer, 0, size_t(kWidth) * 3);
    ImageResult r = readerPutLines(ctx, -1, -1, 1);
    for (int y = 1; y < kHeight && r == kImageOk; ++y) {
        const uint8_t* set = sets + size_t(y - 1) * kSetBytes;
        for (int x = 0; x < kWidth; ++x) {
            // indexOf must return 0 to 15. spectrumSlotOf then gives a byte offset of at most 2 *
            // 47 = 94, so the word lies inside the 96-byte set.
            const uint16_t w = be16(set + spectrumSlotOf(indexOf(y, x), x));
            // Spreads the three packed fields over separate nibbles, the form spectrumWordToRgb
            // expects: 0x1C7 (7, 0, 7) becomes 0x707.
            spectrumWordToRgb(nineBit ? uint16_t((w >> 6 & 7) << 8 | (w >> 3 & 7) << 4 | (w & 7)) : w,
                              rowBuffer + 3 * x);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// The two work areas of the compressed forms.
struct SpectrumAreas {
    uint8_t* picture = nullptr;
    uint8_t* sets = nullptr;
    // Frees whatever was obtained, also when only one of the two allocations worked, since free
    // accepts null. Do not copy the struct: both copies would free the same memory.
    ~SpectrumAreas() {
        std::free(picture);
        std::free(sets);
    }
    // The areas must start zeroed: a smooshed bitmap may end early, and what it leaves unwritten
    // is read as colour index 0.
    bool allocate() {
        picture = static_cast<uint8_t*>(checkedCalloc(kAreaBytes));
        sets = static_cast<uint8_t*>(checkedCalloc(kSetsBytes));
        return picture && sets;
    }
};

// Leaves the stream just behind the 12 bytes, where the bitmap begins. The lengths are set only on
// success and are not range-checked here.
bool readSpHeader(FileStream* stream, uint32_t* bitmapLength, uint32_t* paletteLength) {
    uint8_t head[12];
    if (streamRead(head, 1, 12, stream) != 12) return false;
    if (be16(head) != 0x5350 || be16(head + 2) != 0) return false;
    *bitmapLength = be32(head + 4);
    *paletteLength = be32(head + 8);
    return true;
}

// A file that ended inside its palettes shows what it held and reports 4.
ImageResult shortResult(ImageResult rows, bool complete) {
    // An error from the rows takes precedence; a short palette matters only when all rows went
    // out.
    return rows == kImageOk && !complete ? ImageResult(kImageReadError) : rows;
}


// The compressed forms: their decoders and where plane k of row y starts in
// the decoded picture (rowStride * y + rowOrigin + planeStride * k).
struct PackedLayout {
    const char* text;
    ImageResult (*decodeBitmap)(FileStream*, uint8_t*, int64_t);
    ImageResult (*decodePalettes)(FileStream*, uint8_t*);
    bool nineBit;
    // For row 2, x = 9, the compressed layout (40, -40, 7960) finds plane 0 at 80 - 40 + 1 = 41
    // and plane 1 at 8001. The smooshed one (160, 0, 40) finds them at 321 and 361.
    int64_t rowStride, rowOrigin, planeStride;
};

// Shared path of both packed forms; the caller has already read the header. Memory is obtained
// before readerBeginImage, so that failure needs no readerEndImage, while each path after a
// successful begin goes through it.
ImageResult spectrumReadPacked(FileStream* stream, ReadContext* ctx, uint32_t bitmapLength, const PackedLayout& l) {
    SpectrumAreas areas;
    if (!areas.allocate()) return kImageNoMemory;
    ImageHeaderRecord h;
    spectrumHeader(&h, l.text);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    // The bitmap must be decoded first, because the palettes follow it in the stream. If it fails,
    // no row is sent.
    r = l.decodeBitmap(stream, areas.picture, bitmapLength);
    if (r == kImageOk) {
        // A failure here does not stop the drawing: entries already read are used, the rest are
        // black, and the error is reported after the rows.
        const ImageResult palettes = l.decodePalettes(stream, areas.sets);
        const uint8_t* area = areas.picture;
        r = spectrumRender(ctx, h.rowBuffer, areas.sets, l.nineBit, [area, &l](int y, int x) {
            const uint8_t* row = area + (l.rowStride * y + l.rowOrigin + x / 8);
            int c = 0;
            // Plane 0 supplies bit 0 of the colour index and plane 3 bit 3; the top bit of each
            // byte is the leftmost pixel.
            for (int k = 0; k < 4; ++k) c |= (row[l.planeStride * k] >> (7 - x % 8) & 1) << k;
            return c;
        });
        r = shortResult(r, palettes == kImageOk);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

}  // namespace

// Picks which of the row's three palettes applies at x and returns a byte offset into the set. The
// switch point depends on the colour: for c = 3, x1 is 25, so x up to 24 uses entry 3 (offset 6),
// 25 to 184 entry 19 (offset 38), and from 185 on entry 35 (offset 70).
int spectrumSlotOf(int c, int x) {
    const int x1 = (c & 1) ? 10 * c - 5 : 10 * c + 1;
    const int entry = x < x1 ? c : x < x1 + 160 ? c + 16 : c + 32;
    return 2 * entry;
}

// Takes the colour index straight from an unpacked screen. The result is relative to one row's
// set, so the start of that set still has to be added.
int spectrumPaletteSlot(const uint8_t* screen, int row, int x) {
    return spectrumSlotOf(atariLowResPixel(screen, uint16_t(row), uint16_t(x)), x);
}

// Uses the low three bits of each nibble and ignores the fourth. The range 0 to 7 is stretched to
// 0 to 255, rounding down: 4 gives 1020 / 7 = 145.
void spectrumWordToRgb(uint16_t word, uint8_t* rgb) {
    rgb[0] = uint8_t((word >> 8 & 7) * 255 / 7);
    rgb[1] = uint8_t((word >> 4 & 7) * 255 / 7);
    rgb[2] = uint8_t((word & 7) * 255 / 7);
}

// ---- plain

namespace {

ImageResult spuRenderRows(FileStream* stream, const uint8_t* screen, uint8_t* rowBuffer, ReadContext* ctx) {
    uint8_t* sets = static_cast<uint8_t*>(checkedMalloc(kSetsBytes));
    if (!sets) return kImageNoMemory;
    ImageResult r = kImageReadError;
    // The sets follow the 32000-byte screen. All of them must be present before a row is sent, so
    // a failed seek or short read leaves r at kImageReadError with nothing drawn.
    if (streamSeekInside(stream, 32000) && streamRead(sets, 1, kSetsBytes, stream) == kSetsBytes)
        r = spectrumRender(ctx, rowBuffer, sets, false,
                           [&](int y, int x) { return atariLowResPixel(screen, uint16_t(y), uint16_t(x)); });
    std::free(sets);
    return r;
}

}  // namespace

ImageResult spuReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size < 51104) {
        // Only the size tells the format; a shorter file whose first (never
        // shown) line is blank, as the writers leave it, was cut.
        uint8_t line[160];
        const size_t got = streamRead(line, 1, sizeof line, stream);
        // Asks for at least four bytes, so that an empty or tiny file does not pass as blank.
        bool blank = got >= 4;
        for (size_t i = 0; i < got; ++i) blank = blank && line[i] == 0;
        return blank ? readerCutShort(ctx, "Spectrum 512") : kImageNotRecognised;
    }
    // 32000 screen bytes and 19104 palette bytes make 51104; a longer file is refused too.
    if (stream->size != 51104) return kImageNotRecognised;
    ImageHeaderRecord h;
    spectrumHeader(&h, "Spectrum 512/4096");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    uint8_t* screen = static_cast<uint8_t*>(checkedMalloc(32000));
    if (!screen)
        r = kImageNoMemory;
    else if (streamRead(screen, 1, 32000, stream) != 32000)
        r = kImageReadError;
    else
        r = spuRenderRows(stream, screen, h.rowBuffer, ctx);
    std::free(screen);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- compressed

namespace {

// 0, or 4 when the data ends early.
ImageResult spcDecodeBitmap(FileStream* stream, uint8_t* area, int64_t n) {
    size_t made = 0;
    // The loop ends when the four planes are full, not when n runs out; n only counts what remains
    // of the stated length.
    while (made < kPackedBytes) {
        const int control = streamGetc(stream);
        if (control < 0) return kImageReadError;
        --n;
        if (control < 128) {
            const size_t count = size_t(control) + 1;
            const size_t keep = count < kPackedBytes - made ? count : kPackedBytes - made;
            if (streamRead(area + made, 1, keep, stream) != keep) return kImageReadError;
            // A literal block may reach beyond the picture. The surplus is skipped, not stored, so
            // the stream stays in step for the palettes.
            if (keep < count && streamSkip(stream, int64_t(count - keep)) != 0) return kImageReadError;
            made += keep;
            n -= int64_t(count);
        } else {
            const int value = streamGetc(stream);
            if (value < 0) return kImageReadError;
            --n;
            // Equals 258 - control: 255 repeats the value 3 times and 128 repeats it 130 times.
            const size_t count = size_t(2 - (control - 256));
            const size_t keep = count < kPackedBytes - made ? count : kPackedBytes - made;
            std::memset(area + made, value, keep);
            made += keep;
        }
    }
    if (n > 0) streamGetc(stream);  // the filler before the palettes
    return kImageOk;
}

// 0, or 4 when the file ends first (the missing entries stay black).
ImageResult spcDecodePalettes(FileStream* stream, uint8_t* sets) {
    std::memset(sets, 0, kSetsBytes);
    // Three palettes for each of 199 rows, 597 in all. Each is a 16-bit mask followed by one word
    // for each set bit, lowest bit first.
    for (size_t p = 0; p < 3 * kSets; ++p) {
        uint8_t word[2];
        if (streamRead(word, 1, 2, stream) != 2) return kImageReadError;
        const uint16_t mask = be16(word);
        for (int k = 0; k < 16; ++k) {
            if (!(mask >> k & 1)) continue;
            if (streamRead(word, 1, 2, stream) != 2) return kImageReadError;
            // The word is copied as it stands, high byte first. Palette p starts at p * 32, so
            // three consecutive palettes form one row's set.
            std::memcpy(sets + p * 32 + 2 * size_t(k), word, 2);
        }
    }
    return kImageOk;
}

}  // namespace

ImageResult spcReadImage(FileStream* stream, ReadContext* ctx) {
    uint32_t bitmapLength, paletteLength;
    if (!readSpHeader(stream, &bitmapLength, &paletteLength)) return kImageNotRecognised;
    // Only the bitmap length is passed on; the palette length serves this range check alone.
    if (bitmapLength < 1 || bitmapLength > 32092 || paletteLength < 1 || paletteLength > 17910)
        return kImageNotRecognised;
    const PackedLayout layout = {"Spectrum 512 (Compressed)", spcDecodeBitmap, spcDecodePalettes, false, 40, -40,
                                 kPlaneBytes};
    return spectrumReadPacked(stream, ctx, bitmapLength, layout);
}

// ---- smooshed

namespace {

ImageResult spsDecodeBitmap(FileStream* stream, uint8_t* area, int64_t n) {
    std::memset(area, 0, 160);
    constexpr size_t kCells = kSets * 160;
    size_t placed = 0;
    auto put = [&](int value) {
        if (placed >= kCells) return;
        // Bytes arrive column by column: 199 rows downwards, then the next byte column. The first
        // goes to 160 (row 1), and number 199 to 161, again row 1. Columns 0 to 39 are plane 0, 40
        // to 79 plane 1, and so on.
        area[160 * (1 + placed % kSets) + placed / kSets] = uint8_t(value);
        ++placed;
    };
    // Here the stated length does end the loop, unlike in spcDecodeBitmap, and the rest of the
    // area then keeps its zeros.
    while (n > 0 && placed < kCells) {
        const int control = streamGetc(stream);
        if (control < 0) return kImageReadError;
        --n;
        if (control < 128) {
            const int value = streamGetc(stream);
            if (value < 0) return kImageReadError;
            --n;
            // Control 0 to 127 means a run of 3 to 130 equal bytes; 128 to 255 announces 1 to 128
            // literal bytes. put drops what no longer fits, while the literals are still read from
            // the stream.
            for (int i = 0; i < control + 3; ++i) put(value);
        } else {
            for (int i = 0; i < control - 127; ++i) {
                const int value = streamGetc(stream);
                if (value < 0) return kImageReadError;
                put(value);
            }
            n -= control - 127;
        }
    }
    return kImageOk;
}

// 0, or 4 when the bit stream ends first (the missing entries stay black).
ImageResult spsDecodePalettes(FileStream* stream, uint8_t* sets) {
    std::memset(sets, 0, kSetsBytes);
    uint32_t bits = 0;
    int valid = 0;
    // Takes bits from the top of the stream downwards and keeps unused ones for the next call, so
    // palettes need not start on a byte boundary.
    auto take = [&](int count, uint32_t* out) {
        while (valid < count) {
            const int b = streamGetc(stream);
            if (b < 0) return false;
            // 24 bits are enough: a byte is added only while fewer than 14 are waiting, so at most
            // 13 + 8 = 21 are held.
            bits = (bits << 8 | uint32_t(b)) & 0xFFFFFFu;
            valid += 8;
        }
        valid -= count;
        *out = bits >> valid & ((1u << count) - 1);
        return true;
    };
    for (size_t p = 0; p < 3 * kSets; ++p) {
        uint32_t mask;
        if (!take(14, &mask)) return kImageReadError;
        for (int k = 13; k >= 0; --k) {
            if (!(mask >> k & 1)) continue;
            uint32_t colour;
            if (!take(9, &colour)) return kImageReadError;
            // Mask bit 13 stands for entry 1 and bit 0 for entry 14. Entries 0 and 15 have no bit
            // and stay black. The nine-bit value is stored unexpanded, which is why the layout
            // sets nineBit.
            putBe16(sets + p * 32 + 2 * size_t(14 - k), uint16_t(colour));
        }
    }
    return kImageOk;
}

}  // namespace

ImageResult spsReadImage(FileStream* stream, ReadContext* ctx) {
    uint32_t bitmapLength, paletteLength;
    if (!readSpHeader(stream, &bitmapLength, &paletteLength)) return kImageNotRecognised;
    const PackedLayout layout = {"Spectrum 512 (Smooshed)", spsDecodeBitmap, spsDecodePalettes, true, 160, 0, 40};
    return spectrumReadPacked(stream, ctx, bitmapLength, layout);
}

// ---- format table rows
extern const FormatDescriptor fmtSpu = {0, "spu", "Spectrum 512", "spu", spuReadImage};
// The extern is needed: a const at namespace scope is otherwise local to its source file, and no
// other file could refer to the row.
extern const FormatDescriptor fmtSpc = {0, "spc", "Spectrum 512 (Compressed)", "spc", spcReadImage};
extern const FormatDescriptor fmtSps = {0, "sps", "Spectrum 512 (Smooshed)", "sps", spsReadImage};
