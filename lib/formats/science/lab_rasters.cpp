// Fixed-header rasters of image-processing systems, frame grabbers and
// prepress devices: a header (or trailer) at known offsets, then rows that
// need no decoding.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/science/science.h"
#include "lib/core/format_table.h"

namespace {


// Reads the first n bytes; false when the file is shorter.

// ---- FIT

struct FitHeader {
    // Size of the visible image; the stored planes may be larger, see tileWidth.
    uint32_t width, height;
    uint32_t channels;
    uint32_t dataType;     // 2: bytes
    uint32_t order;        // 1 pixel-, 2 row-interleaved, 4 planes
    uint32_t orientation;  // 1 top-down, 2 mirrored, 3 bottom-up mirrored, 4 bottom-up
    uint32_t colorModel;   // 1 negative grey, 9 and 10 blue first
    // Stored rows and columns are filled up to multiples of these. They are divisors in padded(),
    // so zero must be refused first.
    uint32_t tileWidth, tileHeight;
    // Start of the pixels, counted from the start of the file.
    uint32_t dataOffset;
};

// Reads 56 bytes for an IT01 header and 20 more for IT02. All fields are big-endian and share
// their places up to byte 43; only the data offset moves, from 52 to 72. Values are passed on
// unchecked, and fitReadImage tests them before use.
int fitReadHeader(FileStream* stream, FitHeader* fh) {
    uint8_t raw[76];
    if (!streamReadExactly(stream, raw, 56)) return kImageNotRecognised;
    if (raw[0] != 'I' || raw[1] != 'T' || raw[2] != '0' || (raw[3] != '1' && raw[3] != '2'))
        return kImageNotRecognised;
    if (raw[3] == '2' && !streamReadExactly(stream, raw + 56, 20)) return kImageNotRecognised;
    fh->width = be32(raw + 4);
    fh->height = be32(raw + 8);
    fh->channels = be32(raw + 16);
    fh->dataType = be32(raw + 20);
    fh->order = be32(raw + 24);
    fh->orientation = be32(raw + 28);
    fh->colorModel = be32(raw + 32);
    fh->tileWidth = be32(raw + 36);
    fh->tileHeight = be32(raw + 40);
    fh->dataOffset = be32(raw + (raw[3] == '2' ? 72 : 52));
    return kImageOk;
}

// The side rounded up to whole tiles.
int64_t padded(uint32_t side, uint32_t tile) { return (int64_t(side) + tile - 1) / tile * tile; }

int vitecReadHeader(FileStream* stream, int32_t* width, int32_t* height, int* kind) {
    uint8_t raw[116];
    if (!streamReadExactly(stream, raw, 4)) return kImageReadError;
    // The mark is tested before the rest is read, so a short file of another kind is reported as
    // not recognised and only a cut VITec file as a read error.
    if (be32(raw) != 0x005B0720) return kImageNotRecognised;
    if (!streamReadExactly(stream, raw + 4, sizeof raw - 4)) return kImageReadError;
    *width = int32_t(be32(raw + 84));
    *height = int32_t(be32(raw + 88));
    *kind = be16(raw + 106);
    // Kind 1 is read as a single grey plane and kind 3 as three planes; others are turned down.
    // The outputs are already set by then, so callers must look at the result first.
    return (*kind == 1 || *kind == 3) ? kImageOk : kImageNotRecognised;
}

// The fields of the 16-byte header that vary; the fixed bytes are checked while reading and not
// kept.
struct SrisunHeader {
    uint8_t dataType, bits;
    uint16_t width, height;
};

int srisunReadHeader(FileStream* stream, SrisunHeader* sh) {
    uint8_t raw[16];
    if (!streamReadExactly(stream, raw, 8)) return kImageReadError;
    if (std::memcmp(raw, "srisunim", 8) != 0) return kImageNotRecognised;
    // Bytes 8 and 11 must hold 0 and 2, which makes them part of the signature. A file that ends
    // here counts as not recognised, while one shorter than the text mark is a read error.
    if (!streamReadExactly(stream, raw + 8, 8) || raw[8] != 0 || raw[11] != 2) return kImageNotRecognised;
    sh->dataType = raw[9];
    sh->bits = raw[10];
    sh->width = be16(raw + 12);
    sh->height = be16(raw + 14);
    return kImageOk;
}

// Shared by KONTRON and Zeiss BIVAS: signature, then the size at 6 and 8.
bool kontronHeader(FileStream* stream, int32_t* width, int32_t* height) {
    uint8_t raw[10];
    // The mark is compared in big-endian order although the two sizes after it are little-endian.
    // The outputs are set only when it matches.
    if (!streamReadExactly(stream, raw, sizeof raw) || be16(raw) != 0x0100 || be32(raw + 2) != 0x47126DB0) return false;
    *width = le16(raw + 6);
    *height = le16(raw + 8);
    return true;
}

}  // namespace

// Validates the header, seeks to the pixels, then reads one of three layouts, skipping the tile
// padding at the end of rows and planes. The checks come first because later lines divide by the
// tile sides and index a table with the orientation.
ImageResult fitReadImage(FileStream* stream, ReadContext* ctx) {
    FitHeader fh;
    if (fitReadHeader(stream, &fh)) return kImageNotRecognised;
    if (fh.dataType != 2) return readerFail(ctx, kImageTryNext, kFailBadHeader, "FIT : Bad data type !");
    if (fh.orientation < 1 || fh.orientation > 4) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "FIT : Bad orientation !");
    }
    if (fh.tileWidth == 0 || fh.tileHeight == 0) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "FIT : Bad tile size !");
    }
    if (fh.channels < 1 || fh.channels > 4) return kImageNotRecognised;
    // Any order other than 2 or 4 is read as pixel-interleaved.
    const bool planar = fh.order == 2 || fh.order == 4;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, int32_t(fh.width), int32_t(fh.height), "FIT");
    // Separate planes keep the 8 bits of the grey header and only raise the plane count.
    // Interleaved pixels form a single wide plane: 3 channels at width 100 give 24 bits and 300
    // bytes a row.
    if (planar) {
        h.planes = int16_t(fh.channels);
        if (fh.order == 4) h.layoutFlags = kRowPlaneByPlane;
    } else {
        h.bitsPerPlane = int16_t(8 * fh.channels);
        h.bytesPerPlane = int32_t(fh.channels * fh.width);
    }
    // Added with |= so that the plane-by-plane flag set above survives.
    if (fh.colorModel == 9 || fh.colorModel == 10) h.layoutFlags |= kRowReversed;
    // Indexed by the stored value, 1 to 4; entry 0 only fills the gap.
    static const int16_t kOrientation[] = {0, 0, kOrientMirrored, kOrientMirrored | kOrientBottomUp, kOrientBottomUp};
    h.orientation = kOrientation[fh.orientation];
    // Done before readerBeginImage, so a bad offset can return without readerEndImage.
    if (!streamSeekInside(stream, fh.dataOffset)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Filler after each row of one channel: width 100 with 64-wide tiles is stored as 128, so 28
    // bytes are skipped.
    const int64_t rowPad = padded(fh.width, fh.tileWidth) - fh.width;
    // Stored rows in a plane, filler included: 70 rows with 64-high tiles make 128.
    const int64_t planeRows = padded(fh.height, fh.tileHeight);
    const size_t width = fh.width;
    if (fh.order == 4) {
        for (uint32_t p = 0; p < fh.channels && r == kImageOk; ++p) {
            for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
                if (streamRead(h.rowBuffer, 1, width, stream) != width) r = kImageReadError;
                else r = readerPutLines(ctx, int(p), y, 1);
                streamSkip(stream, rowPad);
            }
            // The filler rows are as wide as padded rows. With 70 of 128 rows used and 128 bytes a
            // row, 58 * 128 = 7424 bytes lead to the next plane.
            streamSkip(stream, (planeRows - h.height) * (int64_t(width) + rowPad));
        }
    } else {
        // Row-interleaved planes are each padded to whole tiles; pixel-interleaved
        // rows carry the padding of every channel at their end.
        const int32_t pieces = fh.order == 2 ? int32_t(fh.channels) : 1;
        const size_t pieceBytes = fh.order == 2 ? width : width * fh.channels;
        const int64_t piecePad = fh.order == 2 ? rowPad : rowPad * fh.channels;
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            for (int32_t p = 0; p < pieces && r == kImageOk; ++p) {
                // Pieces are laid end to end in rowBuffer without their padding, so the single
                // readerPutLines call below hands over every channel of the row.
                if (streamRead(h.rowBuffer + size_t(p) * pieceBytes, 1, pieceBytes, stream) != pieceBytes)
                    r = kImageReadError;
                streamSkip(stream, piecePad);
            }
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    }
    // Negative grey is passed on as a palette form; the samples themselves are not inverted.
    readerEndImage(ctx, fh.colorModel == 1 ? int(kPalFormGreyInverted) : 0, 0, nullptr);
    return r;
}

ImageResult vitecReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width, height;
    int kind;
    const int got = vitecReadHeader(stream, &width, &height, &kind);
    if (got) return ImageResult(got);
    ImageHeaderRecord h;
    scienceGreyHeader(&h, width, height, "VITec");
    if (kind == 3) {
        h.planes = 3;
        h.layoutFlags = kRowPlaneByPlane;
    }
    // The pixels follow the 116-byte header directly.
    return scienceRawImage(stream, ctx, &h, 116, 0, 0, nullptr);
}

ImageResult im5ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[80];
    // The only mark is one letter in the second byte, so the plane count and the file size tested
    // below must help to identify the format.
    if (!streamReadExactly(stream, raw, sizeof raw) || raw[1] != 'i') return kImageNotRecognised;
    const uint32_t width = le32(raw + 4), height = le32(raw + 8), planes = le32(raw + 12);
    // The header and one byte a sample must fit: 512 x 512 with one plane needs 262224 bytes. A
    // longer file is accepted.
    if (planes < 1 || planes > 4 || uint64_t(width) * height * planes + 80 > uint64_t(stream->size))
        return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, int32_t(width), int32_t(height), "Im5");
    h.planes = int16_t(planes);
    h.layoutFlags = kRowPlaneByPlane;
    // No seek is needed: the 80 header bytes just read leave the stream at the first sample.
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // 16-bit samples are stretched over the image's range: their low byte wraps.
    r = scienceReadGrey(stream, ctx, &h, raw[48] == 16 ? kSampleU16 : kSampleU8, false);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// Unsupported data types and depths fail with a message, since the signature has already matched
// by then.
ImageResult srisunReadImage(FileStream* stream, ReadContext* ctx) {
    SrisunHeader sh;
    const int got = srisunReadHeader(stream, &sh);
    if (got) return ImageResult(got);
    if (sh.dataType != 0) return readerFail(ctx, kImageTryNext, kFailUnsupported, "SSI: Data type is not supported!");
    static const uint8_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
    // memchr returns null when the depth is not in the list, so 0 and odd depths such as 12 are
    // refused.
    if (!std::memchr(kDepths, sh.bits, sizeof kDepths)) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "SSI: Bit depth is not supported!");
    }
    ImageHeaderRecord h;
    scienceGreyHeader(&h, sh.width, sh.height, "SriSun");
    h.bitsPerPlane = sh.bits;
    // Rounded up to whole bytes: 101 pixels of 4 bits are 404 bits, or 51 bytes.
    h.bytesPerPlane = (int32_t(sh.bits) * sh.width + 7) / 8;
    if (sh.bits == 16) h.layoutFlags = kRow555;
    // Pixels start at byte 256, well past the 16 header bytes that are used.
    return scienceRawImage(stream, ctx, &h, 256, 0, 0, nullptr);
}

// The description sits in the last 32 bytes and the pixels start at byte 0, hence the offset of 0
// in the final call.
ImageResult coreIdcReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t trailer[32];
    // The size is compared first so that the seek target cannot be negative.
    if (stream->size < int64_t(sizeof trailer) || !streamSeekInside(stream, stream->size - int64_t(sizeof trailer)) ||
        !streamReadExactly(stream, trailer, sizeof trailer))
        return kImageReadError;
    if (std::memcmp(trailer + 24, "IDC21", 5) != 0) return kImageNotRecognised;
    const uint32_t width = be32(trailer), height = be32(trailer + 4);
    const uint16_t planes = be16(trailer + 8), bits = be16(trailer + 10);
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "IDC : Bad bit depth !");
    }
    ImageHeaderRecord h;
    scienceGreyHeader(&h, int32_t(width), int32_t(height), "Core IDC");
    h.planes = int16_t(planes);
    h.bitsPerPlane = int16_t(bits);
    // Worked out in 64 bits because width times bits can pass 32 bits. At 1 bit, 13 pixels take
    // (13 + 7) / 8 = 2 bytes.
    h.bytesPerPlane = int32_t((uint64_t(width) * bits + 7) / 8);
    if (planes > 1) h.layoutFlags = kRowPlaneByPlane;
    return scienceRawImage(stream, ctx, &h, 0, 0, 0, nullptr);
}

// Reads either 24-bit colour rows or palette indices whose depth follows from the number of
// colours. The palette lies between the 16 header bytes and the rows, so it must be read before
// them.
ImageResult jovianViReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[16];
    if (!streamReadExactly(stream, raw, 12) || be16(raw) != 0x5649) return kImageNotRecognised;
    const bool colour = raw[2] == 17;
    // The count is a single byte, so 0 stands for 256.
    const int colours = raw[11] == 0 ? 256 : raw[11];
    ImageHeaderRecord h;
    scienceGreyHeader(&h, le16(raw + 3), le16(raw + 5), "Jovian VI");
    const int bits = colour ? 24 : paletteBitsForColors(colours);
    h.bitsPerPlane = int16_t(bits);
    // Fewer than 16 colours store two pixels a byte; other depths below 8
    // are packed bits. Both are handed over one pixel a byte.
    const size_t stored = colour ? 3 * size_t(h.width)
                                 : colours < 16 ? (size_t(h.width) + 1) / 2 : (size_t(bits) * h.width + 7) / 8;
    // Length of an output row, which differs from stored when indices are packed: 10 pixels in
    // 4-bit form occupy 5 bytes in the file and 10 here.
    h.bytesPerPlane = colour ? 3 * h.width : h.width;
    if (!colour && bits < 8) h.layoutFlags = kRowUnpackedSamples;
    // 12 bytes have been read; this reaches byte 16, where the palette or, for colour, the pixels
    // begin.
    streamSkip(stream, 4);
    // Cleared because the file supplies only as many entries as it has colours; the rest stay
    // black.
    uint8_t palette[768] = {};
    if (!colour && !streamReadExactly(stream, palette, size_t(colours) * 3)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = scienceReadRows(stream, ctx, &h, stored, [&](const uint8_t* row, uint8_t* out) {
        if (colour || bits == 8) {
            std::memcpy(out, row, stored);
        } else if (colours < 16) {
            // The left pixel of a pair is in the high four bits. At odd widths the low half of the
            // last byte is unused.
            for (int32_t x = 0; x < h.width; ++x) out[x] = x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4;
        } else {
            for (int32_t x = 0; x < h.width; ++x) {
                int v = 0;
                for (int b = 0; b < bits; ++b) {
                    // Bits are counted from the top of each byte and an index may cross a byte
                    // border: at 5 bits, pixel 1 takes bits 5 to 9, three from byte 0 and two from
                    // byte 1.
                    const size_t bit = size_t(x) * bits + b;
                    v = v << 1 | (row[bit / 8] >> (7 - bit % 8) & 1);
                }
                out[x] = uint8_t(v);
            }
        }
    });
    readerEndImage(ctx, colour ? 0 : 0x100, colour ? 0 : 6, colour ? nullptr : palette);
    return r;
}

ImageResult irisCtReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[16];
    if (!streamReadExactly(stream, raw, sizeof raw) || be32(raw) != 0xF8008200) return kImageNotRecognised;
    const uint16_t width = le16(raw + 12), height = le16(raw + 14);
    // The size must match exactly, with four bytes a pixel after 266 bytes of header: 100 x 50
    // needs 20266. The 64-bit cast is needed since two 16-bit sides times 4 can exceed 32 bits.
    if (int64_t(width) * height * 4 + 266 != stream->size) return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, width, height, "Iris CT");
    h.layoutFlags = kRowCmykStored;
    h.colorModel = kColorCmyk;
    h.bitsPerPlane = 32;
    h.bytesPerPlane = 4 * width;
    return scienceRawImage(stream, ctx, &h, 266, 0, 0, nullptr);
}

ImageResult imagingTechReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[8];
    // The mark is the letters IM followed by two zero bytes. It is big-endian here, while the
    // sizes after it are little-endian.
    if (!streamReadExactly(stream, raw, sizeof raw) || be16(raw) != 0x494D || be16(raw + 2) != 0) return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, le16(raw + 4), le16(raw + 6), "Imaging Technology");
    return scienceRawImage(stream, ctx, &h, 64, 0, 0, nullptr);
}

ImageResult kontronReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width, height;
    // The header is the same as that of BIVAS, so the exact file size tells them apart: 512 x 512
    // is 262272 bytes here and 263040 there.
    if (!kontronHeader(stream, &width, &height) || int64_t(width) * height + 128 != stream->size)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, width, height, "KONTRON");
    return scienceRawImage(stream, ctx, &h, 128, 0, 0, nullptr);
}

ImageResult bivasReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width, height;
    // 896 is the 128-byte header plus a 768-byte palette, which KONTRON files do not have.
    if (!kontronHeader(stream, &width, &height) || int64_t(width) * height + 896 != stream->size)
        return kImageNotRecognised;
    uint8_t palette[768];
    // The header check stopped at byte 10, so the stream has to be moved to the palette.
    if (!streamSeekInside(stream, 128) || !streamReadExactly(stream, palette, sizeof palette)) return kImageReadError;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, width, height, "Zeiss BIVAS");
    return scienceRawImage(stream, ctx, &h, 896, 0x100, 8, palette);
}

// ---- format table rows
extern const FormatDescriptor fmtFit = {kFormatProbe, "fit", "FIT", "fit", fitReadImage};
// None of the rows in this table names a writer; the members left out are zero.
extern const FormatDescriptor fmtVit = {kFormatProbe, "vit", "VITec", "vit", vitecReadImage};
extern const FormatDescriptor fmtIm5 = {kFormatProbe, "im5", "IM5 (Visilog)", "im5", im5ReadImage};
extern const FormatDescriptor fmtSsi = {kFormatProbe, "ssi", "SriSun", "ssi", srisunReadImage};
extern const FormatDescriptor fmtVi = {kFormatProbe, "vi", "Jovian VI", "vi", jovianViReadImage};
extern const FormatDescriptor fmtCt = {kFormatProbe, "ct", "Iris CT", "ct", irisCtReadImage};
extern const FormatDescriptor fmtImgt = {kFormatProbe, "imgt", "Imaging Technology", "img", imagingTechReadImage};
extern const FormatDescriptor fmtIcd = {0, "icd", "Core IDC", "idc", coreIdcReadImage};
// Shares the extension img with Imaging Technology, so the extension alone does not decide; the
// first two bytes differ, 0x0100 here and 0x494D there.
extern const FormatDescriptor fmtKntr = {0, "kntr", "KONTRON", "img", kontronReadImage};
extern const FormatDescriptor fmtDta = {0, "dta", "Zeiss BIVAS", "dta", bivasReadImage};
