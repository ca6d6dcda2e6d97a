/*
 * Decodes two packed bitmap formats, CP8 with 8-bit grey pixels and GEM IMG with one to eight bit
 * planes, and hands the rows on one at a time. Both readers check the header, call
 * readerBeginImage and use the record's row buffer only once that has succeeded; from then on
 * readerEndImage is called even if decoding fails. CP8 codes run across row ends, so complete rows
 * are cut from a pending buffer. GEM data is decoded by scan line, with the planes of a line
 * behind one another in one buffer.
 */
#include "lib/formats/general/gem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/core/format_table.h"

// ---- CP8

namespace {

struct Cp8Header {
    uint16_t width;
    uint16_t height;
};

const uint8_t kCp8Signature[6] = {0x00, 0x43, 0x00, 0x50, 0x00, 0x38};
constexpr int kCp8MaxSide = 16000;

// 2 for a wrong signature, 4 when the bytes after the size are missing.
ImageResult cp8ReadHeader(FileStream* stream, Cp8Header* header) {
    // One read takes the whole header, so the pixel codes follow directly; its last six bytes are
    // not used. A stream of fewer than six bytes counts as a wrong signature.
    uint8_t b[16];
    const size_t got = streamRead(b, 1, 16, stream);
    if (got < 6 || std::memcmp(b, kCp8Signature, 6) != 0) return kImageNotRecognised;
    if (got < 16) return kImageReadError;
    // High byte first: 0x01 0x40 gives 320.
    header->width = uint16_t(b[6] << 8 | b[7]);
    header->height = uint16_t(b[8] << 8 | b[9]);
    return kImageOk;
}

// Two's complement in four bits: 0 to 7 stay, 8 to 15 become -8 to -1. The two-bit form below
// gives 0, 1, -2, -1.
inline int signedNibble(int v) { return v >= 8 ? v - 16 : v; }
inline int signedCrumb(int v) { return v >= 2 ? v - 4 : v; }

// Decodes one code's pixels (at most 64) to out; false when the data ends.
bool cp8DecodeCode(StreamByteReader* in, uint8_t* out, int* produced, uint8_t* running) {
    const int k = byteReaderGet(in);
    if (k < 0) return false;
    // The low six bits count the pixels, with 0 for 64; the top two bits choose between literal
    // bytes, 4-bit differences, 2-bit differences and a run of one value.
    const int n = (k & 0x3F) ? (k & 0x3F) : 64;
    // A local copy, stored only at the end, so a code cut short leaves running and produced
    // unchanged.
    uint8_t v = *running;
    int i = 0;
    switch (k & 0xC0) {
    case 0x00:
        if (byteReaderRead(in, out, size_t(n)) != size_t(n)) return false;
        // The last literal pixel is the base for a difference code that follows.
        v = out[n - 1];
        i = n;
        break;
    case 0x40:
        while (i < n) {
            const int b = byteReaderGet(in);
            if (b < 0) return false;
            // The low nibble comes first, and sums wrap at 256. Three pixels from a running value
            // of 100 with bytes 0x2F 0x01 give 99, 101 and 102; the spare high nibble is dropped.
            out[i++] = v = uint8_t(v + signedNibble(b & 15));
            if (i < n) out[i++] = v = uint8_t(v + signedNibble(b >> 4));
        }
        break;
    case 0x80:
        while (i < n) {
            const int b = byteReaderGet(in);
            if (b < 0) return false;
            // Four differences a byte, lowest bits first: 0xE4 with a running value of 10 gives
            // 10, 11, 9, 8.
            for (int s = 0; s < 8 && i < n; s += 2) out[i++] = v = uint8_t(v + signedCrumb((b >> s) & 3));
        }
        break;
    default: {
        const int b = byteReaderGet(in);
        if (b < 0) return false;
        v = uint8_t(b);
        std::memset(out, b, size_t(n));
        i = n;
    }
    }
    *running = v;
    *produced = i;
    return true;
}

// Codes run on across row ends; each complete row goes out as soon as it is there.
ImageResult cp8DecodeRows(FileStream* stream, uint8_t* rowBuffer, int32_t width, int32_t height, ReadContext* ctx) {
    // No more than a row is pending when a code is decoded, and a code adds at most 64 pixels, so
    // the extra 1000 bytes cover it.
    uint8_t* pending = static_cast<uint8_t*>(checkedMalloc(uint64_t(width) + 1000));
    if (!pending) return kImageNoMemory;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    // Carried from code to code and across rows; it is not reset at a row start.
    uint8_t running = 0;
    int64_t fill = 0;
    int32_t row = 0;
    ImageResult result = kImageOk;
    while (row < height && result == kImageOk) {
        int produced = 0;
        if (!cp8DecodeCode(&in, pending + fill, &produced, &running)) {
            result = kImageReadError;
            break;
        }
        fill += produced;
        // One code can complete several narrow rows: 64 pixels at width 20 give three rows and
        // leave 4 pixels, which move to the front. Pixels beyond the last row are dropped.
        while (fill >= width && row < height && result == kImageOk) {
            std::memcpy(rowBuffer, pending, size_t(width));
            fill -= width;
            std::memmove(pending, pending + width, size_t(fill));
            result = readerPutLines(ctx, 0, row++, 1);
        }
    }
    std::free(pending);
    return result;
}

}  // namespace

ImageResult cp8Read(FileStream* stream, ReadContext* ctx) {
    Cp8Header header;
    const ImageResult headerResult = cp8ReadHeader(stream, &header);
    // Past the signature, a header that ends early is a cut file.
    if (headerResult != kImageOk) return readerCutIfEarly(ctx, headerResult, nullptr);
    if (header.width > kCp8MaxSide || header.height > kCp8MaxSide) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "CP8 : Bad picture's size !");
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "CP8", header.width, header.height, 8);
    // A failure here returns without readerEndImage; after success the image is ended whatever the
    // decoder reports.
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;
    result = cp8DecodeRows(stream, h.rowBuffer, h.width, h.height, ctx);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- GEM IMG

namespace {

struct GemHeader {
    uint16_t version;        // 1
    uint16_t headerWords;    // header length in 16-bit words, 8 or more
    uint16_t planes;         // 1 to 8
    int16_t patternLength;   // bytes of a pattern run
    uint16_t pixelWidth;     // micrometres
    uint16_t pixelHeight;
    uint16_t width;          // pixels
    uint16_t height;         // lines
    bool ximg;               // longer header: XIMG palette in palette
    // Filled with 3 << planes components, which is 768 for 8 planes, so the plane count must be
    // checked before the palette is read.
    uint8_t palette[256 * 3];
};

constexpr int kGemMaxSide = 16000;

// Palette of 4-plane files without one of their own, 6-bit components.
const uint8_t kGemPalette16[16 * 3] = {
    63, 63, 63, 63, 0,  0,  0,  63, 0,  63, 63, 0,  0,  0,  63, 63, 0,  63, 0,  63, 63, 43, 43, 43,
    21, 21, 21, 43, 0,  0,  0,  43, 0,  43, 43, 0,  0,  0,  43, 43, 0,  43, 0,  43, 43, 0,  0,  0,
};

// 2 for a wrong version, header length or plane count; 4 at the end of the stream.
ImageResult gemReadHeader(FileStream* stream, GemHeader* header) {
    uint16_t w[8];
    for (uint16_t& v : w)
        if (!streamReadBe16Checked(stream, &v)) return kImageReadError;
    header->version = w[0];
    header->headerWords = w[1];
    header->planes = w[2];
    header->patternLength = int16_t(w[3]);
    header->pixelWidth = w[4];
    header->pixelHeight = w[5];
    header->width = w[6];
    header->height = w[7];
    if (header->version != 1 || header->headerWords < 8 || header->planes < 1 || header->planes > 8)
        return kImageNotRecognised;
    // Length alone decides this; the six bytes in front of the palette are read but not compared.
    header->ximg = header->headerWords > 8;
    if (header->ximg) {
        uint8_t signatureAndModel[6];
        if (streamRead(signatureAndModel, 1, 6, stream) != 6) return kImageReadError;
        const int entries = 3 << header->planes;
        // Components come as red, green and blue words for each colour, 48 of them for 4 planes. A
        // value of 500 becomes 500 * 255 / 1000 = 127.
        for (int i = 0; i < entries; ++i) {
            uint16_t v;
            if (!streamReadBe16Checked(stream, &v)) return kImageReadError;
            // Intensities are thousandths; larger values are taken as full.
            header->palette[i] = uint8_t(v >= 1000 ? 255 : v * 255 / 1000);
        }
    }
    return kImageOk;
}

// One scan line of length bytes; a code's bytes past the line are read and
// dropped. false when the data ends first.
bool gemDecodeScanLine(StreamByteReader* in, uint8_t* line, int64_t length, int patternLength, uint8_t* pattern) {
    // With a negative pattern length nothing is read and line keeps its contents, zeros from the
    // caller's allocation.
    if (patternLength < 0) return true;
    int64_t fill = 0;
    // Codes may cross from one plane into the next, since length covers them all. A code that adds
    // nothing still uses up input, so the loop ends at the latest with the data.
    while (fill < length) {
        const int k = byteReaderGet(in);
        if (k < 0) return false;
        if (k == 0) {
            // Count first, then the pattern once: with a pattern length of 2, the bytes 00 03 AA
            // 55 give AA 55 AA 55 AA 55.
            const int n = byteReaderGet(in);
            if (n < 0 || byteReaderRead(in, pattern, size_t(patternLength)) != size_t(patternLength)) return false;
            for (int r = 0; r < n && fill < length; ++r)
                for (int i = 0; i < patternLength && fill < length; ++i) line[fill++] = pattern[i];
        } else if (k == 0x80) {
            const int n = byteReaderGet(in);
            if (n < 0) return false;
            for (int i = 0; i < n; ++i) {
                const int b = byteReaderGet(in);
                if (b < 0) return false;
                if (fill < length) line[fill++] = uint8_t(b);
            }
        } else {
            // A solid run whose top bit gives the colour: 0x83 stores three bytes of 0xFF, 0x05
            // five of 0x00. What would pass the end of the line is cut off.
            const int n = k & 0x7F;
            const int64_t take = n < length - fill ? n : length - fill;
            std::memset(line + fill, (k & 0x80) ? 0xFF : 0x00, size_t(take));
            fill += take;
        }
    }
    return true;
}

}  // namespace

ImageResult gemRead(FileStream* stream, ReadContext* ctx) {
    GemHeader* header = static_cast<GemHeader*>(std::calloc(1, sizeof(GemHeader)));
    if (!header) return kImageNoMemory;
    ImageResult result = gemReadHeader(stream, header);
    if (result == kImageOk && (header->width == 0 || header->width > kGemMaxSide || header->height == 0 ||
                               header->height > kGemMaxSide))
        result = kImageNotRecognised;
    // headerWords counts 16-bit words, so 8 means offset 16. The seek also skips header bytes that
    // were not read, and it must come before the byte reader starts.
    if (result == kImageOk && streamSeek(stream, 2 * int32_t(header->headerWords), SEEK_SET) != 0)
        result = kImageReadError;
    if (result != kImageOk) {
        std::free(header);
        return result;
    }

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, nullptr, header->width, header->height, int16_t(header->planes), 1);
    h.compression = kCompressRle;
    // Micrometres to dots per inch, cut to a whole number: 372 gives 68. A zero size leaves the
    // record's value alone.
    if (header->pixelWidth) h.xDpi = int32_t(25399.166666666668 / header->pixelWidth);
    if (header->pixelHeight) h.yDpi = int32_t(25399.166666666668 / header->pixelHeight);
    readerFormatText(&h, "GEM Paint");
    result = readerBeginImage(ctx, &h);
    if (result != kImageOk) {
        std::free(header);
        return result;
    }

    const int64_t lineBytes = int64_t(h.planes) * h.bytesPerPlane;
    const int patternLength = header->patternLength;
    uint8_t* line = static_cast<uint8_t*>(checkedCalloc(uint64_t(lineBytes)));
    // At least one byte is requested, as a null result for size zero would be taken for lack of
    // memory.
    uint8_t* pattern = static_cast<uint8_t*>(checkedMalloc(uint64_t(patternLength > 0 ? patternLength : 1)));
    // No return here: the loop is skipped, and the code below still frees both buffers and ends
    // the image.
    if (!line || !pattern) result = kImageNoMemory;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    int32_t row = 0;
    while (row < h.height && result == kImageOk) {
        uint8_t mark[4];
        int count = 1;
        // The bytes 00 00 FF 05 before a line mean that it is used five times. Anything else is
        // line data and goes back in full, including fewer than four bytes at the end of the
        // stream.
        const size_t got = byteReaderRead(&in, mark, 4);
        if (got == 4 && mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFF)
            count = mark[3];
        else
            byteReaderUnget(&in, got);
        if (!gemDecodeScanLine(&in, line, lineBytes, patternLength, pattern)) {
            result = kImageReadError;
            break;
        }
        // The line is decoded once and sent count times, but not past the image height; a count of
        // 0 uses up its data without a row.
        for (int i = 0; i < count && row < h.height && result == kImageOk; ++i) {
            std::memcpy(h.rowBuffer, line, size_t(lineBytes));
            result = readerPutLines(ctx, 0, row++, 1);
        }
    }
    std::free(line);
    std::free(pattern);
    // The file's own palette takes precedence over the built-in one for 4 planes. It lies inside
    // header, which may therefore be freed only after this call.
    if (header->ximg)
        readerEndImage(ctx, 0x100, 8, header->palette);
    else if (header->planes == 4)
        readerEndImage(ctx, 0x100, 6, kGemPalette16);
    else if (header->planes == 1)
        readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    std::free(header);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtCp8 = {kFormatProbe, "cp8", "CP8 256 Gray Scale", "cp8", cp8Read};
// A const at namespace scope is local to its source file in C++, so extern is needed to make both
// rows visible to the format table.
extern const FormatDescriptor fmtGem = {0, "gem", "Digital Research (GEM Paint)", "img,gem", gemRead};
