// CCD camera frames: SBIG text-header frames (plain or row-delta coded), the
// headerless ST-4 frame, and the raw sensor dumps of the Kodak DC25 and the
// Chinon ES-1000, developed by the DC25 routines.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/codec_io.h"
#include "lib/formats/device/device.h"
#include "lib/formats/kodak/kodak.h"

namespace {

// Covers the printable ASCII range 0x20 to 0x7E. A negative end-of-stream value fails the test
// too, so loops that run on it also stop at the end of the data.
bool printable(int c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

// Splits one header line into key and value; both buffers must hold 128 bytes. Returns 0 for a
// pair, 1 for a key whose line ends without a value (value is then left unset), and -1 when the
// data end first. Line ends before the key are skipped, so blank lines never reach the caller.
int sbigReadHeaderLine(FileStream* stream, char* key, char* value) {
    int c;
    do c = streamGetc(stream);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (c < 0) return -1;
    int n = 0;
    while (printable(c) && c != '=' && c != ' ' && n < 127) {
        key[n++] = char(c);
        c = streamGetc(stream);
    }
    key[n] = 0;
    if (c < 0) return -1;
    // A control character, normally the line end, closed the key. "End" comes back this way, with
    // nothing written to value.
    if (!printable(c)) return 1;
    if (c != '=') {
        // A blank ended the key: the "=" follows after white space.
        do c = streamGetc(stream);
        while (c == ' ' || c == '\t');
        if (c < 0) return -1;
        // With no "=" after the blanks, the character belongs to the value and goes back to the
        // stream: "Width 765" gives "Width" and "765". A line end put back this way makes the
        // value empty instead of letting it swallow the next line.
        if (c != '=') std::ungetc(c, stream->file);
    }
    n = 0;
    while ((c = streamGetc(stream)) >= 0 && c != '\n' && n < 127) value[n++] = char(c);
    value[n] = 0;
    // A last line without a line end still counts as a pair as long as its value has at least one
    // character.
    return c < 0 && n == 0 ? -1 : 0;
}

// Reads the text header up to "End", then the 16-bit samples from offset 2048, scaling them to
// 8-bit grey through Range and Background. Compressed frames precede each row with its byte count;
// plain frames store rows of width * 2 bytes back to back.
ImageResult sbigReadImage(FileStream* stream, ReadContext* ctx) {
    char first[128];
    if (streamRead(first, 1, 22, stream) != 22) return kImageNotRecognised;
    if (std::memcmp(first, "ST-", 3) != 0) return kImageNotRecognised;
    // The model number is a single character here, because the word after it is expected at offset
    // 5: "ST-6 Image" gives model 6.
    const int model = std::atoi(first + 3);
    const bool compressed = std::memcmp(first + 5, "Compressed Image", 16) == 0;
    if (!compressed && std::memcmp(first + 5, "Image", 5) != 0) return kImageNotRecognised;
    if (!streamSeekInside(stream, 0)) return kImageNotRecognised;
    // Steps over the signature line, which is no key and value pair, so that the header loop
    // starts on the line after it.
    int c, n = 0;
    while ((c = streamGetc(stream)) >= 0 && printable(c) && n < 127) ++n;
    long width = 0, height = 0, range = 0, background = 0, version = 1;
    for (;;) {
        char key[128], value[128];
        const int got = sbigReadHeaderLine(stream, key, value);
        if (got < 0) return kImageReadError;
        // This test has to come before the one on got: "End" carries no value, so it normally
        // arrives with result 1 and would otherwise be skipped, and the loop would run on into the
        // data.
        if (std::strcmp(key, "End") == 0) break;
        if (got != 0) continue;
        // strtol passes over the blank that "Width = 765" leaves in front of the number, and gives
        // 0 for text that is no number.
        const long v = std::strtol(value, nullptr, 10);
        if (std::strcmp(key, "Width") == 0) width = v;
        else if (std::strcmp(key, "Height") == 0) height = v;
        else if (std::strcmp(key, "Range") == 0) range = v;
        else if (std::strcmp(key, "Background") == 0) background = v;
        else if (std::strcmp(key, "Data_version") == 0) version = v;
    }
    // The upper bound keeps width * 2, the bytes of a plain row, within 32 bits. A missing Width
    // or Height is still 0 and is refused here as well.
    if (width <= 0 || height <= 0 || width > 0x7FFFFFF || height > 0x7FFFFFF) return kImageNotRecognised;
    if (version != 1) {
        readerSetMessage(ctx, "ST-X : Bad data version !");
        return kImageTryNext;
    }
    ImageHeaderRecord h;
    char text[64];
    std::snprintf(text, sizeof text, "SBIG CCD ST-%d/Standard Image", model);
    deviceHeaderInit(&h, int32_t(width), int32_t(height), 1, 8, int32_t(width), text);
    if (compressed) {
        h.compression = kCompressOwnText;
        infoTextCopy(h.compressionText, sizeof h.compressionText, "Compressed");
    }
    // A Range of 0 or less has no scale: the frame stays black.
    float scale = 0, offset = 0;
    // Together the two factors compute (sample - Background) * 255 / Range. With Range 1000 and
    // Background 200, a sample of 700 becomes 127.
    if (range > 0) {
        const double r = double(float(range));
        scale = float(255.0 / r);
        offset = float(double(background) * -255.0 / r);
    }
    if (!streamSeekInside(stream, 2048)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const auto put = [&](uint16_t sample) -> uint8_t {
        if (range <= 0) return 0;
        // Samples below Background or beyond Background + Range are clamped, since converting a
        // float outside 0 to 255 to uint8_t is undefined.
        const float v = float(sample) * scale + offset;
        return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
    };
    // The buffer must take both a plain row and the longest coded row: the 16-bit count in front
    // of a coded row can reach 65535, whatever the width.
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(width) * 2 > 65535 ? uint64_t(width) * 2 : 65535));
    if (!coded) r = kImageNoMemory;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        size_t count = size_t(width) * 2;
        bool plain = !compressed;
        if (compressed) {
            uint8_t b[2];
            if (streamRead(b, 1, 2, stream) != 2) {
                r = kImageReadError;
                break;
            }
            count = le16(b);
            // In a compressed frame, a count equal to the plain row size marks a row stored
            // without coding. At width 100 that is a count of 200.
            plain = count == size_t(width) * 2;
        }
        if (streamRead(coded, 1, count, stream) != count) {
            r = kImageReadError;
            break;
        }
        if (plain) {
            for (long x = 0; x < width; ++x) h.rowBuffer[x] = put(le16(coded + 2 * x));
        } else {
            // Values the coding does not supply are black.
            std::memset(h.rowBuffer, 0, size_t(width));
            long x = 0;
            uint16_t sample = 0;
            size_t at = 0;
            // The first sample of a coded row is stored whole, so rows decode independently of one
            // another.
            if (count >= 2) {
                sample = le16(coded);
                h.rowBuffer[x++] = put(sample);
                at = 2;
            }
            while (at < count && x < width) {
                // 0x80 is not a difference but announces a whole 16-bit sample; other bytes are
                // signed steps from the previous sample. The bytes 10 01 05 80 00 02 give 272, 277
                // and 512.
                if (coded[at] == 0x80) {
                    // An escape without both of its sample bytes ends the row, and the remaining
                    // pixels stay black.
                    if (at + 2 >= count) break;
                    sample = le16(coded + at + 1);
                    at += 3;
                } else {
                    // The sum wraps at 16 bits, so a step of -1 from 0 gives 65535.
                    sample = uint16_t(sample + int8_t(coded[at]));
                    ++at;
                }
                h.rowBuffer[x++] = put(sample);
            }
        }
        r = readerPutLines(ctx, -1, y, 1);
    }
    std::free(coded);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult sbigSt4ReadImage(FileStream* stream, ReadContext* ctx) {
    // The frame has no signature, so its size is the only test: 192 * 165 = 31680 bytes. Larger
    // files pass as well.
    if (stream->size < 31680) return kImageNotRecognised;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, 192, 165, 1, 8, 192, "SBIG ST4");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

namespace {

// Recognises the file by its exact size, the "MM" mark and a 16-bit code at offset 550. Both sizes
// equal data offset plus sensor cells: 15936 + 512 * 243 = 140352 and 15680 + 256 * 243 = 77888.
// Size and code are not compared with each other; a small file with code 493 fails later, when its
// cells are read.
ImageResult dc25ReadLayout(FileStream* stream, Dc25RawLayout* l) {
    if (stream->size != 140352 && stream->size != 77888) return kImageNotRecognised;
    uint8_t b[2];
    if (streamRead(b, 1, 2, stream) != 2 || b[0] != 'M' || b[1] != 'M') return kImageNotRecognised;
    if (!streamSeekInside(stream, 550) || streamRead(b, 1, 2, stream) != 2) return kImageNotRecognised;
    const uint16_t code = be16(b);
    if (code == 493)
        *l = Dc25RawLayout{512, 243, 2, 10, 1, 1, 15936};
    else if (code == 320)
        *l = Dc25RawLayout{256, 243, 2, 8, 1, 1, 15680};
    else
        return kImageNotRecognised;
    return kImageOk;
}

// The size is again data offset plus cells, 640 + 512 * 243 = 125056, and the file must also start
// with "COME".
ImageResult chinonReadLayout(FileStream* stream, Dc25RawLayout* l) {
    uint8_t b[4];
    if (stream->size != 125056 || streamRead(b, 1, 4, stream) != 4 || std::memcmp(b, "COME", 4) != 0)
        return kImageNotRecognised;
    *l = Dc25RawLayout{512, 243, 2, 10, 1, 1, 640};
    return kImageOk;
}

// Turns one byte per sensor cell into 24-bit rows. The whole frame is interpolated, margins
// included, and the margins are cut off only when rows are written. Once readerBeginImage has
// succeeded, errors are kept in r so that the image is ended and the buffers are freed on every
// path.
ImageResult developRawFrame(FileStream* stream, ReadContext* ctx, const Dc25RawLayout& l, const char* text) {
    if (!dc25LayoutValid(l)) return kImageNotRecognised;
    const int32_t width = l.columns - l.left - l.right, height = l.rows - l.top - l.bottom;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 24, 3 * width, text);
    if (!streamSeekInside(stream, l.dataOffset)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t cells = size_t(l.rows) * size_t(l.columns);
    uint8_t* raw = static_cast<uint8_t*>(checkedMalloc(cells));
    int16_t* plane = static_cast<int16_t*>(checkedCalloc(cells * 2));
    int16_t* red = static_cast<int16_t*>(checkedCalloc(cells * 2));
    int16_t* green = static_cast<int16_t*>(checkedCalloc(cells * 2));
    int16_t* blue = static_cast<int16_t*>(checkedCalloc(cells * 2));
    uint8_t* table = nullptr;
    if (!raw || !plane || !red || !green || !blue) {
        r = kImageNoMemory;
    } else if (streamRead(raw, 1, cells, stream) != cells) {
        r = kImageReadError;
    } else {
        // These steps depend on their order: the first two fill the single plane, the vertical
        // step derives the three colour planes from it, and the limits are taken from the colours
        // after adjustment.
        dc25InterpolateInitial(raw, plane, l);
        dc25InterpolateHorizontal(raw, plane, l);
        dc25InterpolateVertical(raw, plane, red, green, blue, l);
        dc25AdjustColor(red, green, blue, l);
        int low = 0, high = 0;
        dc25FindLimits(red, green, blue, &low, &high, l);
        // The table is made for the span between the limits, so the lookups below must use the
        // same low and high.
        table = dc25MakeGammaTable(high - low);
        if (!table) r = kImageNoMemory;
        for (int32_t y = l.top; y < l.rows - l.bottom && r == kImageOk; ++y) {
            uint8_t* out = h.rowBuffer;
            for (int32_t x = l.left; x < l.columns - l.right; ++x) {
                const size_t i = size_t(y) * size_t(l.columns) + size_t(x);
                *out++ = dc25GammaLookup(red[i], low, high, table);
                *out++ = dc25GammaLookup(green[i], low, high, table);
                *out++ = dc25GammaLookup(blue[i], low, high, table);
            }
            // y counts sensor rows, so the top margin is subtracted to make the first visible row
            // image row 0.
            r = readerPutLines(ctx, -1, y - l.top, 1);
        }
    }
    std::free(table);
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(raw);
    std::free(plane);
    std::free(red);
    std::free(green);
    std::free(blue);
    return r;
}

}  // namespace

ImageResult dc25ReadImage(FileStream* stream, ReadContext* ctx) {
    Dc25RawLayout l;
    const ImageResult r = dc25ReadLayout(stream, &l);
    return r ? r : developRawFrame(stream, ctx, l, "Kodak DC25 Camera");
}

ImageResult chinonReadImage(FileStream* stream, ReadContext* ctx) {
    Dc25RawLayout l;
    const ImageResult r = chinonReadLayout(stream, &l);
    return r ? r : developRawFrame(stream, ctx, l, "Chinon ES-1000 Digital Camera");
}
