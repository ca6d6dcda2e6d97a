// What the Commodore 64 readers share: the whole-file buffer, the bitmap
// screen decoder, the escape-byte run-length decoder and the colour tables.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/homecomputer/c64.h"

// Loads a dump into a zero-padded buffer, expands run-length data and draws bitmap, screen and
// colour memory as rows of palette indices. A C64Image carries the buffer from allocation to
// c64DecodeBitmap; its offsets must be set in between, because allocation clears them. The size in
// that record includes the padding, and the bounds checks rely on it. Ownership passes to
// c64DecodeBitmap, which releases the buffer on each of its paths, while c64ReadWholeFile leaves
// one with the caller only on success.
const uint8_t c64Palette[48] = {
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x68, 0x37, 0x2B, 0x70, 0xA4, 0xB2, 0x6F, 0x3D, 0x86, 0x58,
    0x8D, 0x43, 0x35, 0x28, 0x79, 0xB8, 0xC7, 0x6F, 0x6F, 0x4F, 0x25, 0x43, 0x39, 0x00, 0x9A, 0x67,
    0x59, 0x44, 0x44, 0x44, 0x6C, 0x6C, 0x6C, 0x9A, 0xD2, 0x84, 0x6C, 0x5E, 0xB5, 0x95, 0x95, 0x95,
};

// Sixteen colours of three bytes, so colour n starts at byte 3 * n: colour 5 is bytes 15 to 17.
const uint8_t fliPalette[48] = {
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x88, 0x00, 0x00, 0xAA, 0xFF, 0xEE, 0xCC, 0x44, 0xCC, 0x00,
    0xCC, 0x55, 0x00, 0x00, 0xAA, 0xEE, 0xEE, 0x77, 0xDD, 0x88, 0x55, 0x66, 0x44, 0x00, 0xFF, 0x77,
    0x77, 0x33, 0x33, 0x33, 0x77, 0x77, 0x77, 0xAA, 0xFF, 0x66, 0x00, 0x88, 0xFF, 0xBB, 0xBB, 0xBB,
};

const uint8_t ifliPalette[48] = {
    0x00, 0x00, 0x00, 0xF0, 0xF0, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0xF0, 0xF0, 0xF0, 0x00, 0xF0, 0x00,
    0xF0, 0x00, 0x00, 0x00, 0xF0, 0xF0, 0xF0, 0x00, 0xF0, 0x60, 0x00, 0xA0, 0x40, 0x00, 0xF0, 0x70,
    0x70, 0x50, 0x50, 0x50, 0x80, 0x80, 0x80, 0x90, 0xF0, 0x90, 0x90, 0x90, 0xF0, 0xB0, 0xB0, 0xB0,
};

const uint8_t goDotPalette[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x66, 0x44, 0x00, 0x33, 0x33, 0x33, 0x88, 0x00, 0x00, 0xCC,
    0x44, 0xCC, 0xDD, 0x88, 0x55, 0x77, 0x77, 0x77, 0x00, 0x88, 0xFF, 0xFF, 0x77, 0x77, 0x00, 0xCC,
    0x55, 0xBB, 0xBB, 0xBB, 0xAA, 0xFF, 0xEE, 0xEE, 0xEE, 0x77, 0xAA, 0xFF, 0x66, 0xFF, 0xFF, 0xFF,
};

int c64ImageAlloc(C64Image* image, size_t size) {
    // Clearing first leaves a null buffer if the allocation fails, so c64ImageFree may be called
    // on the record either way.
    std::memset(image, 0, sizeof *image);
    // The padding lets a layout point a little past a short dump and read zeros. The size stored
    // below is this raised one, not the file's length.
    if (size < kC64MinBuffer) size = kC64MinBuffer;
    image->buffer = static_cast<uint8_t*>(checkedCalloc(size));
    if (!image->buffer) return 1;
    image->size = size;
    return 0;
}

void c64ImageFree(C64Image* image) {
    std::free(image->buffer);
    // With the pointer cleared, a second call does nothing, as free accepts null.
    image->buffer = nullptr;
    image->size = 0;
}

ImageResult c64ReadWholeFile(FileStream* stream, C64Image* image, int64_t expectedSize) {
    if (expectedSize > 0 && stream->size != expectedSize) return kImageNotRecognised;
    const int64_t size = expectedSize > 0 ? expectedSize : stream->size;
    // Every member is a dump of the machine's 64 KB; larger files are not ours.
    if (size <= 0 || size > 65538) return kImageNotRecognised;
    if (c64ImageAlloc(image, size_t(size))) return kImageNoMemory;
    // Reads from the current position, so the stream has to be at its start or a full-size read
    // falls short.
    if (streamRead(image->buffer, 1, size_t(size), stream) != size_t(size)) {
        c64ImageFree(image);
        return kImageReadError;
    }
    return kImageOk;
}

namespace {

// The 64-bit parameters keep offset + length from overflowing when an offset is near the 32-bit
// limit.
bool partInside(const C64Image& image, int64_t offset, int64_t length) {
    return offset >= 0 && offset + length <= int64_t(image.size);
}

}  // namespace

// The three layout fields are set before readerBeginImage gets the header. Callers write their
// rows into h->rowBuffer afterwards, so the header must outlive the row loop.
ImageResult c64BeginImage(ReadContext* ctx, ImageHeaderRecord* h, int32_t width, int32_t height, int bits,
                          int32_t rowBytes, uint32_t layoutFlags, const char* text, int32_t rowsPerCall) {
    readerHeaderPixels(h, text, width, height, int16_t(bits));
    h->rowsPerCall = rowsPerCall;
    h->layoutFlags = layoutFlags;
    h->bytesPerPlane = rowBytes;
    return readerBeginImage(ctx, h);
}

ImageResult c64DecodeBitmap(ReadContext* ctx, C64Image* image, const char* text) {
    const bool multicolour = image->colorOffset != 0;
    // Checked before any pointer is formed. The background is tested in hires as well, although
    // its value is unused there.
    if (!partInside(*image, image->bitmapOffset, 8000) || !partInside(*image, image->screenOffset, 1000) ||
        (multicolour && !partInside(*image, image->colorOffset, 1000)) ||
        !partInside(*image, image->background, 1)) {
        c64ImageFree(image);
        return kImageCorrupt;
    }
    const uint8_t* bitmap = image->buffer + image->bitmapOffset;
    const uint8_t* screen = image->buffer + image->screenOffset;
    const uint8_t* color = multicolour ? image->buffer + image->colorOffset : nullptr;
    const uint8_t background = image->buffer[image->background] & 0x0F;

    ImageHeaderRecord h;
    // The picture has 4-bit colours but 320 bytes to a row: each pixel gets a whole byte holding
    // its index, as kRowUnpackedSamples declares.
    ImageResult r = c64BeginImage(ctx, &h, 320, 200, 4, 320, kRowUnpackedSamples, text);
    if (r) {
        c64ImageFree(image);
        return r;
    }
    for (int32_t y = 0; y < 200 && r == kImageOk; ++y) {
        const int32_t cellRow = y / 8;
        uint8_t* out = h.rowBuffer;
        for (int32_t c = 0; c < 40; ++c, out += 8) {
            // Cells are stored as 8 consecutive bytes, so y = 13, c = 2 reads bitmap byte 320 + 16
            // + 5 = 341 and, in the next line, screen byte 40 + 2 = 42.
            const uint8_t b = bitmap[cellRow * 320 + c * 8 + y % 8];
            const uint8_t s = screen[cellRow * 40 + c];
            if (multicolour) {
                // Indexed by a bit pair: 00 background, 01 the screen byte's high half, 10 its low
                // half, 11 colour memory. Only the background is shared by the whole picture.
                const uint8_t colours[4] = {background, uint8_t(s >> 4), uint8_t(s & 0x0F),
                                            uint8_t(color[cellRow * 40 + c] & 0x0F)};
                // Each pair fills two pixels, halving the horizontal resolution. The byte 0x1B
                // holds the pairs 00, 01, 10, 11 and so shows the four colours in order.
                for (int k = 0; k < 4; ++k) out[2 * k] = out[2 * k + 1] = colours[(b >> (6 - 2 * k)) & 3];
            } else {
                // A set bit takes the high half of the screen byte, a clear bit the low half: with
                // 0x10, set bits are colour 1 and clear bits colour 0.
                for (int k = 0; k < 8; ++k) out[k] = (b >> (7 - k)) & 1 ? uint8_t(s >> 4) : uint8_t(s & 0x0F);
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 8, c64Palette);
    c64ImageFree(image);
    return r;
}

size_t c64DecodeRuns(StreamByteReader* in, const C64RunCode& code, uint8_t* out, size_t capacity, size_t want) {
    // After this, done < want also means done < capacity, so the subtraction further down cannot
    // wrap.
    if (want > capacity) want = capacity;
    size_t done = 0;
    while (done < want) {
        const int b = byteReaderGet(in);
        if (b < 0) break;
        // An escape byte never stands for itself; to produce it as data the file needs a run, such
        // as FE FE 01 when the value comes first.
        if (b != code.escape) {
            out[done++] = uint8_t(b);
            continue;
        }
        int value = -1;
        int32_t count = -1;
        if (!code.countFirst) value = byteReaderGet(in);
        if (code.wideCount) {
            // The low byte is read first, so 2C 01 gives 300. The high byte is not asked for once
            // the low one has failed.
            const int lo = byteReaderGet(in), hi = lo < 0 ? -1 : byteReaderGet(in);
            if (lo >= 0 && hi >= 0) count = lo | hi << 8;
        } else {
            count = byteReaderGet(in);
        }
        if (code.countFirst) value = byteReaderGet(in);
        // A run missing its value or part of its count adds nothing; the bytes produced earlier
        // still count.
        if (value < 0 || count < 0) break;
        if (count == 0 && code.zeroIs256) count = 256;
        size_t n = size_t(count);
        // The limit is the capacity, not want, so the last run may carry the result past want when
        // the capacity is larger.
        if (n > capacity - done) n = capacity - done;
        std::memset(out + done, value, n);
        done += n;
    }
    return done;
}
