// Amiga icons: the planar images of the icon file and the text-coded images
// its tool types may carry. Each image is a page.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

namespace {

// Eight RGB triples. amigaIconReadImage repeats them over all 256 palette entries for planar
// images, so entry 9 gets the colour of entry 1.
const uint8_t kPlanarColours[24] = {0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x55, 0x66, 0x99,
                                    0x99, 0x99, 0x99, 0xBB, 0xBB, 0xBB, 0xBB, 0xAA, 0x99, 0xFF, 0xBB, 0xAA};

// Clearing the pointer lets the closing loop of amigaIconReadImage run over images that a failed
// decode has already released.
void freeImage(AmigaIconImage* image) {
    std::free(image->pixels);
    image->pixels = nullptr;
}

// Appends bytes to a growing buffer; false without memory.
bool append(AmigaIconText* text, const uint8_t* data, size_t count) {
    // Growth reserves twice what is needed at that moment: 100 bytes added to an empty buffer give
    // a capacity of 200. When realloc fails the old block stays in text->data and still belongs to
    // the caller.
    if (text->size + count > text->capacity) {
        const size_t want = (text->size + count) * 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(text->data, want));
        if (!grown) return false;
        text->data = grown;
        text->capacity = want;
    }
    std::memcpy(text->data + text->size, data, count);
    text->size += count;
    return true;
}

}  // namespace

// Returns 0, 2 for a file that is not an icon, or 4 for one that was cut. On 0 the stream stands
// at the first planar image.
int amigaIconReadHeader(FileStream* stream, AmigaIconHeader* header) {
    uint8_t b[78];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    if (got < 4 || be16(b) != 0xE310 || be16(b + 2) != 1) return 2;
    // Past the magic and the version, a header or drawer data the file
    // ends inside were cut.
    if (got < sizeof b) return 4;
    // These three words serve as flags: the code tests them against zero and never follows them as
    // positions.
    header->firstImage = be32(b + 22);
    header->secondImage = be32(b + 26);
    header->defaultTool = be32(b + 50);
    if (header->firstImage == 0) return 2;
    // A nonzero word here means that 56 more bytes come before the first image. They must be
    // passed over, or amigaIconReadPlanar would take them for its 20-byte header.
    if (be32(b + 66) != 0 && (streamBytesLeft(stream) < 56 || streamSkip(stream, 56) != 0)) return 4;
    return 0;
}

// The file stores whole planes one after another; the buffer is filled so that the planes of one
// row lie side by side, which is the order in which the rows are handed on. The result codes are
// cast to ImageResult by the caller.
int amigaIconReadPlanar(FileStream* stream, AmigaIconImage* image) {
    uint8_t b[20];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return 4;
    image->width = be16(b + 4);
    image->height = be16(b + 6);
    image->depth = be16(b + 8);
    // Bit i of pick says that plane i is stored in the file. For a plane that is not stored, bit i
    // of onOff says whether it is filled with ones or zeros.
    const uint8_t pick = b[14], onOff = b[15];
    // A plane-pick byte names 8 planes at most.
    if (pick == 0 || image->depth < 1 || image->depth > 8 || image->width < 1 || image->height < 1) return 2;
    // Rows are padded to 16-pixel words: a width of 33 gives 48 / 16 = 3 words, so 6 bytes.
    image->rowBytes = (image->width + 15) / 16 * 2;
    const uint64_t planeBytes = uint64_t(image->rowBytes) * uint64_t(image->height);
    int picked = 0;
    // Bits above the depth do not count: pick 5 with depth 2 means one stored plane, not two.
    for (int i = 0; i < image->depth; ++i) picked += pick >> i & 1;
    // Picked planes must be in the file; the filled ones cost memory alone,
    // so the whole must also be what so few stored bytes can describe.
    if (planeBytes * uint64_t(picked) > uint64_t(streamBytesLeft(stream))) return 4;
    if (!libraryCheckClaimedBytes(planeBytes * uint64_t(image->depth), stream->size, 0)) return 2;
    // With 6 bytes per plane row and depth 2 the stride is 12, so row 3 of plane 1 starts at 3 *
    // 12 + 6 = 42.
    const size_t rowStride = size_t(image->rowBytes) * size_t(image->depth);
    image->pixels = static_cast<uint8_t*>(checkedMalloc(planeBytes * uint64_t(image->depth)));
    if (!image->pixels) return 1;
    for (int i = 0; i < image->depth; ++i) {
        for (int32_t y = 0; y < image->height; ++y) {
            uint8_t* row = image->pixels + size_t(y) * rowStride + size_t(i) * size_t(image->rowBytes);
            if (!(pick >> i & 1))
                std::memset(row, (onOff >> i & 1) ? 0xFF : 0, size_t(image->rowBytes));
            else if (streamRead(row, 1, size_t(image->rowBytes), stream) != size_t(image->rowBytes)) {
                freeImage(image);
                return 4;
            }
        }
    }
    image->coded = false;
    return 0;
}

// Returns 0 for a string, 4 when the file ends inside it, and 1 when nothing is left to read or
// memory runs out. The size restarts at 0 but the buffer is kept, so one AmigaIconText can serve
// many calls; the caller frees it.
int amigaIconReadString(FileStream* stream, AmigaIconText* text, uint32_t* length) {
    text->size = 0;
    uint8_t b[4];
    const size_t got = streamRead(b, 1, 4, stream);
    if (got != 4) return got == 0 ? 1 : 4;
    *length = be32(b);
    // A length outside 1 to 15999 counts as an empty string, and nothing after the length word is
    // read.
    if (*length == 0 || *length > 15999) {
        *length = 0;
        return 0;
    }
    uint8_t buffer[16000];
    const size_t read = streamRead(buffer, 1, *length, stream);
    // What was read is stored before the shortfall is reported, so the caller can still use the
    // part of a cut string.
    if (read && !append(text, buffer, read)) return 1;
    return read == *length ? 0 : 4;
}

// Turns text into values of the given bit width, high bit first, and returns how many were
// completed. Most characters carry 7 bits, so values straddle them: for 8 bits, 'A' (33, 0100001)
// and '!' (1, 0000001) give 01000010 = 66 and leave six bits over. Bits left at the end are
// dropped, so the next call starts on a fresh value.
size_t amigaIconDecodeText(const uint8_t* data, size_t size, size_t* position, uint32_t* out, size_t count,
                           int bits) {
    size_t produced = 0;
    uint32_t acc = 0;
    int held = 0;
    auto group = [&](uint32_t g) {
        for (int k = 6; k >= 0 && produced < count; --k) {
            acc = acc << 1 | (g >> k & 1);
            if (++held == bits) {
                out[produced++] = acc;
                acc = 0;
                held = 0;
            }
        }
    };
    while (produced < count && *position < size) {
        const uint8_t c = data[*position];
        // The zero byte is left unread; decodeCoded relies on this to find the border between
        // palette and pixels.
        if (c == 0) break;
        ++*position;
        if (c >= 33 && c <= 159)
            group(uint32_t(c - 32));
        else if (c >= 160 && c <= 208)
            group(uint32_t(c - 81));
        else
            for (int n = c >= 209 ? c - 208 : c + 48; n > 0 && produced < count; --n) group(0);
    }
    // Bytes from 209 up are runs of zero groups: 212 adds 4 groups, which is 28 zero bits.
    return produced;
}

namespace {

// A coded image from its collected text; false when there is none. *whole
// tells whether the text held every pixel.
bool decodeCoded(const AmigaIconText& text, AmigaIconImage* image, bool* whole) {
    *whole = false;
    // This also covers an empty text, whose data pointer may be null.
    if (text.size < 5) return false;
    const uint8_t* d = text.data;
    // Sizes are stored with 33 added, so a byte of 69 means 36 pixels.
    image->width = int32_t(d[1]) - 33;
    image->height = int32_t(d[2]) - 33;
    if (image->width < 1 || image->height < 1) return false;
    if (d[3] < 33 || d[4] < 33) return false;
    // Two digits in base 64: bytes 34 and 33 give 1 << 6 | 0 = 64 colours.
    const int32_t colours = (int32_t(d[3]) - 33) << 6 | (int32_t(d[4]) - 33);
    if (colours < 1 || colours > 4096) return false;
    // The smallest width that holds the highest index, at least 1: 16 colours need 4 bits, 17 need
    // 5.
    int bits = 1;
    while ((colours - 1) >> bits) ++bits;
    const size_t pixels = size_t(image->width) * size_t(image->height);
    // One buffer serves the palette components first and the pixels afterwards, so it is sized for
    // the larger of the two.
    uint32_t* values = static_cast<uint32_t*>(checkedCalloc(uint64_t(pixels > size_t(colours) * 3 ? pixels : size_t(colours) * 3) * 4));
    image->pixels = static_cast<uint8_t*>(checkedCalloc(pixels));
    if (!values || !image->pixels) {
        std::free(values);
        freeImage(image);
        return false;
    }
    size_t at = 5;
    const size_t got = amigaIconDecodeText(d, text.size, &at, values, size_t(colours) * 3, 8);
    // The palette holds 256 colours; further entries are read past.
    std::memset(image->palette, 0, sizeof image->palette);
    for (size_t i = 0; i < got && i < sizeof image->palette; ++i) image->palette[i] = uint8_t(values[i]);
    while (at < text.size && d[at] != 0) ++at;
    // Steps over the zero byte that ends the palette text. If there was none, the position lies
    // past the end and the pixel decode yields nothing.
    ++at;
    // Without this, pixels the text does not reach would show leftover palette components instead
    // of 0.
    std::memset(values, 0, pixels * 4);
    *whole = got == size_t(colours) * 3 && amigaIconDecodeText(d, text.size, &at, values, pixels, bits) == pixels;
    // More than 256 colours give indexes of up to 12 bits, which are clamped to the last one a
    // byte can hold.
    for (size_t i = 0; i < pixels; ++i) image->pixels[i] = uint8_t(values[i] > 255 ? 255 : values[i]);
    std::free(values);
    image->depth = 8;
    image->rowBytes = image->width;
    image->coded = true;
    return true;
}

}  // namespace

ImageResult amigaIconDecodeImages(FileStream* stream, const AmigaIconHeader* header, AmigaIconText* coded) {
    uint8_t b[10];
    if (streamRead(b, 1, 10, stream) != 10) return kImageOk;
    uint32_t n = be32(b);
    if (n > 64) n = 0;
    AmigaIconText text{};
    uint32_t length;
    ImageResult r = kImageOk;
    // The string is read just to move past it; the next call overwrites it.
    if (header->defaultTool != 0 && amigaIconReadString(stream, &text, &length)) n = 0;
    // The signed 64-bit bound matters for small n: with n = 4 it is 1 - 2 = -1 and the loop does
    // not run.
    for (int64_t i = 0; i < int64_t(n / 4) - 2; ++i) {
        const int got = amigaIconReadString(stream, &text, &length);
        if (got == 1) break;
        // A string the file ends inside keeps what it holds of a coded image.
        if (got == 4) r = kImageReadError;
        // The text after "IM1=" goes to the first image and that of any other digit to the second.
        // Successive strings are joined in file order.
        const bool image = text.size >= 4 && text.data[0] == 'I' && text.data[1] == 'M' && text.data[2] >= '0' &&
                           text.data[2] <= '9' && text.data[3] == '=';
        if (image && !append(&coded[text.data[2] == '1' ? 0 : 1], text.data + 4, text.size - 4)) r = kImageNoMemory;
        if (r != kImageOk) break;
    }
    std::free(text.data);
    return r;
}

// The planar images are read even when coded ones will be shown, because the text comes after them
// in the stream.
ImageResult amigaIconReadImage(FileStream* stream, ReadContext* ctx) {
    AmigaIconHeader head;
    const int header = amigaIconReadHeader(stream, &head);
    if (header == 4) return readerCutShort(ctx, "Amiga icon");
    if (header) return kImageNotRecognised;
    // Zeroed so that the pixel pointers start as null and the loop at the end can free all four
    // images whichever were filled.
    AmigaIconImage planar[2]{}, codedImages[2]{};
    int found = amigaIconReadPlanar(stream, &planar[0]);
    if (found == 4) return readerCutShort(ctx, "Amiga icon");
    if (found) return ImageResult(found);
    bool havePlanar2 = head.secondImage != 0 && amigaIconReadPlanar(stream, &planar[1]) == 0;
    AmigaIconText text[2]{};
    ImageResult r = amigaIconDecodeImages(stream, &head, text);
    // Text the file ends inside: coded images it leaves short were cut, and
    // no other picture stands in for them.
    const bool textCut = r == kImageReadError;
    // Cleared for now so that the collected text is still decoded; whether the cut did harm is
    // decided afterwards from whole1 and whole2.
    if (textCut) r = kImageOk;
    bool whole1 = false, whole2 = false;
    const bool coded1 = r == kImageOk && decodeCoded(text[0], &codedImages[0], &whole1);
    const bool coded2 = r == kImageOk && decodeCoded(text[1], &codedImages[1], &whole2);
    if (textCut && ((text[0].size && !whole1) || (text[1].size && !whole2))) r = readerCutShort(ctx, "Amiga icon");
    // The decoded images own their pixels and palettes, so the text is no longer needed.
    std::free(text[0].data);
    std::free(text[1].data);

    // Pages are packed without gaps: if only the second coded image decodes, it becomes page 0.
    AmigaIconImage* offered[2] = {};
    int count = 0;
    if (coded1) {
        offered[count++] = &codedImages[0];
        if (coded2) offered[count++] = &codedImages[1];
    } else if (coded2) {
        offered[count++] = &codedImages[1];
    } else {
        offered[count++] = &planar[0];
        if (havePlanar2) offered[count++] = &planar[1];
    }
    const int32_t page = ctx->params.page < 0 ? 0 : ctx->params.page;
    ctx->imageCount = count;
    if (r == kImageOk && page >= count) r = kImageNotRecognised;
    if (r == kImageOk) {
        const AmigaIconImage& im = *offered[page];
        ImageHeaderRecord h;
        onePlaneHeader(&h, im.width, im.height, im.coded ? 8 : 1, "Amiga icon");
        // Planes and bytes per plane must describe im.pixels exactly, since their product is the
        // stride used to walk it. Coded rows have one byte per pixel and no padding.
        h.planes = int16_t(im.coded ? 1 : im.depth);
        h.bytesPerPlane = im.rowBytes;
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            r = homecomputerPutRows(ctx, h.rowBuffer, im.pixels, im.height, size_t(h.planes) * size_t(h.bytesPerPlane));
            uint8_t palette[768];
            if (im.coded)
                std::memcpy(palette, im.palette, sizeof palette);
            else
                for (int i = 0; i < 256; ++i) std::memcpy(palette + 3 * i, kPlanarColours + 3 * (i % 8), 3);
            readerEndImage(ctx, 0x100, 8, palette);
        }
    }
    for (AmigaIconImage* im : {&planar[0], &planar[1], &codedImages[0], &codedImages[1]}) freeImage(im);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtInfo = {0, "info", "Amiga icon", "info", amigaIconReadImage};
