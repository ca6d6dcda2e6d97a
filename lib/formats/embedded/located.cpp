// Members that find their embedded picture at a fixed offset, through a
// pointer, by walking a directory or chain, or by scanning for its start.
#include <algorithm>
#include <cstring>

#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/general/bmp.h"
#include "lib/formats/embedded/embedded.h"
#include "lib/formats/embedded/embedded_io.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/general/pict.h"
#include "lib/formats/tiff/tiff_read.h"
#include "lib/core/format_table.h"

namespace {

// 0 when the n bytes at offset match; 2 on a mismatch; shortAnswer when the
// file ends first.
ImageResult signature(FileStream* s, int64_t offset, const char* bytes, size_t n,
                      ImageResult shortAnswer = kImageNotRecognised) {
    // Length is tested before content so that a file that is too short can get its own answer:
    // with kImageReadError passed, 8 bytes checked for a 12-byte signature is a read error, while
    // 12 wrong bytes are not recognised.
    if (s->size < offset + int64_t(n)) return shortAnswer;
    return embeddedBytesAt(s, offset, bytes, n) ? ImageResult(kImageOk) : ImageResult(kImageNotRecognised);
}

// Returns from the function that uses it, so it must stand before anything that would need
// releasing. The do-while makes it one statement.
#define CHECK_SIGNATURE(...)                                  \
    do {                                                      \
        const ImageResult checked_ = signature(__VA_ARGS__);  \
        if (checked_) return checked_;                        \
    } while (0)

// A member whose picture starts at a fixed offset.
ImageResult fixedOffset(FileStream* s, ReadContext* ctx, int64_t offset, EmbeddedInner kind, const char* text,
                        int64_t arg = 0) {
    // The meaning of arg depends on the kind: a BMP takes the base its data offset counts from, a
    // GIF takes an orientation.
    return embeddedReadInPlace(s, ctx, offset, kind, text, arg);
}

// A member whose picture starts where a u32 at `where` points.
ImageResult pointer(FileStream* s, ReadContext* ctx, int64_t where, bool littleEndian, EmbeddedInner kind,
                    const char* text) {
    uint32_t offset = 0;
    // Not recognised covers only a pointer that cannot be read; the picture's own result is passed
    // on as it is.
    if (!embeddedU32At(s, where, littleEndian, &offset)) return kImageNotRecognised;
    return embeddedReadInPlace(s, ctx, offset, kind, text);
}

// Hit n of a scan read in place (JPEG for JFIF and SOI marks, PNG, GIF, or
// BMP with its own offset as base); the image count is the hits met. No
// hit n: the message with 9, or, without a message, `fallback` (negative: 2).
ImageResult scanMember(FileStream* s, ReadContext* ctx, int64_t from, unsigned marks, const char* text,
                       const char* message, bool quick, int64_t fallback = -1,
                       EmbeddedInner fallbackKind = kInnerPng) {
    const int32_t n = embeddedPage(ctx);
    EmbeddedHit hit{-1, 0};
    // The early-stop flag is set only when the member allows it and the load is for a thumbnail.
    const int64_t hits = embeddedScan(s, from, -1, marks, n, quick && embeddedThumbnailLoad(ctx), &hit);
    ctx->imageCount = int32_t(hits > INT32_MAX ? INT32_MAX : hits);
    // The start keeps its initial -1 when the page has no hit. A message then wins over the
    // fallback, and the hits let embeddedNoImage tell a page past the end from a file without
    // pictures.
    if (hit.start < 0) {
        if (message) return embeddedNoImage(ctx, message, hits);
        if (fallback < 0) return kImageNotRecognised;
        return embeddedReadInPlace(s, ctx, fallback, fallbackKind, text);
    }
    // JFIF and SOI marks share the last branch, so a new kind of mark needs its own line here or
    // it is read as a JPEG.
    const EmbeddedInner kind = hit.mark == kMarkPng ? kInnerPng
                               : hit.mark == kMarkGif ? kInnerGif
                               : hit.mark == kMarkBmp ? kInnerBmp
                                                      : kInnerJpeg;
    // The inner reader works on the same context and may set a count of its own, so the member's
    // count is put back afterwards.
    const int32_t count = ctx->imageCount;
    const ImageResult r = embeddedReadInPlace(s, ctx, hit.start, kind, text, kind == kInnerBmp ? hit.start : 0);
    ctx->imageCount = count;
    return r;
}

// The file without a reader of the file's own answer: inner readers that
// have not begun an image may be followed by another.
bool mayFallBack(const ReadContext* ctx, ImageResult r) { return r != kImageOk && !ctx->begun; }

}  // namespace

// Browser cache: a counted list of named entries, each with a JPEG.
ImageResult jbfRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "JASC BROWS FILE\0", 16, kImageReadError);
    uint32_t count = 0;
    // The count is the file's own claim. The walk below can stop sooner, and a huge claim costs
    // nothing extra because the first failed read ends it.
    if (!embeddedU32At(s, 19, true, &count)) return kImageReadError;
    ctx->imageCount = int32_t(count > INT32_MAX ? INT32_MAX : count);
    const int64_t n = embeddedPage(ctx);
    int64_t position = 1024, found = -1;
    for (int64_t i = 0; i < int64_t(count) && found < 0; ++i) {
        uint32_t nameLength = 0, jpegLength = 0;
        if (!embeddedU32At(s, position, true, &nameLength)) break;
        // An entry is a name length, the name, 44 bytes, a JPEG length and the JPEG. At 1024 with
        // a 10-byte name the length is at 1082 and the JPEG at 1086; 5000 bytes of JPEG put the
        // next entry at 6086.
        const int64_t lengthAt = position + 4 + int64_t(nameLength) + 44;
        if (!embeddedU32At(s, lengthAt, true, &jpegLength)) break;
        if (i == n) found = lengthAt + 4;
        position = lengthAt + 4 + int64_t(jpegLength);
    }
    const int32_t images = ctx->imageCount;
    // A page not found is read at the place the walk reached, which is 1024 for an empty list, and
    // the JPEG reader's answer decides.
    const ImageResult r = embeddedReadInPlace(s, ctx, found >= 0 ? found : position, kInnerJpeg,
                                              "PaintShopPro Browser Cache File");
    ctx->imageCount = images;
    return r;
}

// DOS EPS binary header with a TIFF preview and no metafile.
ImageResult epspRead(FileStream* s, ReadContext* ctx) {
    uint8_t h[30];
    if (!embeddedReadAt(s, 0, h, sizeof h)) return kImageNotRecognised;
    // The PostScript and the TIFF each need a non-zero offset, the metafile fields must be zero,
    // and the checksum must be FFFF, the value for no checksum.
    if (std::memcmp(h, "\xC5\xD0\xD3\xC6", 4) != 0 || le32(h + 4) == 0 || le32(h + 8) == 0 ||
        le32(h + 12) != 0 || le32(h + 16) != 0 || le32(h + 20) == 0 ||
        le16(h + 28) != 0xFFFF)
        return kImageNotRecognised;
    // A TIFF counts its offsets from its own first byte, so it is read through a copy that begins
    // there. The -1 stands in place of an end.
    return embeddedReadCopy(s, ctx, le32(h + 20), -1, kInnerTiff, nullptr);
}

ImageResult j6iRead(FileStream* s, ReadContext* ctx) {
    // The string is split because a hex escape takes in all hex digits that follow, and the D
    // would become part of it.
    CHECK_SIGNATURE(s, 0, "\x80\x3E" "DSCIM", 7);
    return pointer(s, ctx, 56, false, kInnerJpeg, "Ricoh Digital Camera");
}

// No signature of its own: a JPEG at 0, else one within the first 512 bytes.
ImageResult pmpRead(FileStream* s, ReadContext* ctx) {
    const ImageResult r = fixedOffset(s, ctx, 0, kInnerJpeg, "Sony DSC-F1 Cyber-shot");
    // The second attempt is made only while no image has begun; otherwise the context would
    // already hold part of the first one.
    if (!mayFallBack(ctx, r)) return r;
    // The first attempt has moved the stream, so the search needs it back at the start.
    streamSeek(s, 0, SEEK_SET);
    return jpegFindAndRead(s, ctx);
}

ImageResult sj1Read(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "SJPX\x01\0\0\0", 8);
    uint32_t offset = 0;
    // The pointer is big-endian, unlike most of the words read in these members.
    if (!embeddedU32At(s, 56, false, &offset)) return kImageNotRecognised;
    return embeddedReadCopy(s, ctx, offset, -1, kInnerJpeg, "Sega SJ-1 DIGIO");
}

// QuickTime image: an image description atom, then atoms up to the data.
ImageResult qtifRead(FileStream* s, ReadContext* ctx) {
    uint8_t h[16];
    if (!embeddedReadAt(s, 0, h, sizeof h) || std::memcmp(h + 4, "idsc", 4) != 0) return kImageNotRecognised;
    const bool jpeg = std::memcmp(h + 12, "jpeg", 4) == 0;
    // The first atom's size is also the position of the second, as the file starts with it. Sizes
    // below 8 would point inside its own head and fail the loop's first test.
    int64_t position = be32(h);
    uint8_t atom[8];
    while (position >= 8 && embeddedReadAt(s, position, atom, 8)) {
        // The codec name at 12 picks the inner reader: "jpeg" goes to the JPEG reader, and any
        // other name is tried as a PNG.
        if (std::memcmp(atom + 4, "idat", 4) == 0)
            return embeddedReadInPlace(s, ctx, position + 8, jpeg ? kInnerJpeg : kInnerPng, "QuickTime Image");
        const uint32_t size = be32(atom);
        if (size < 8) break;  // an atom must move the walk on
        position += size;
    }
    return kImageNotRecognised;
}

// IcoFX: PNG entries, the first one with a shorter head.
ImageResult ifxRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "FXIM", 4);
    const int64_t n = embeddedPage(ctx);
    // The gap between a length and its PNG is 8 bytes for the first entry and 28 after that. With
    // a first length of 1000 at 8, the PNG is at 20, the next length at 1020 and the next PNG at
    // 1052.
    int64_t lengthAt = 8, head = 8, found = -1, walked = 0;
    while (walked < 64) {
        uint32_t length = 0;
        if (!embeddedU32At(s, lengthAt, true, &length)) break;
        const int64_t png = lengthAt + 4 + head;
        // An entry that runs past the end of the file ends the walk without being counted.
        if (png + int64_t(length) > s->size) break;
        if (walked == n) found = png;
        ++walked;
        lengthAt = png + length;
        head = 28;
    }
    ctx->imageCount = int32_t(walked);
    const ImageResult r = embeddedReadInPlace(s, ctx, found >= 0 ? found : 16, kInnerPng, "IcoFX");
    // Set again because the PNG reader shares the context.
    ctx->imageCount = int32_t(walked);
    return r;
}

// Character Studio: a TGA thumbnail from 24 up to its footer.
ImageResult bipRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 4) return kImageNotRecognised;
    static const char kFooter[] = "TRUEVISION-XFILE";
    // The copy ends right after the 16 letters of the footer. Without a footer it gets -1 instead
    // of an end.
    const int64_t footer = embeddedFind(s, 24, -1, kFooter, 16);
    return embeddedReadCopy(s, ctx, 24, footer >= 0 ? footer + 16 : -1, kInnerTga, "Character Studio (thumbnail)");
}

ImageResult pldRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "Photo Line Document", 19, kImageReadError);
    EmbeddedHit hit{-1, 0};
    // Marks that begin at 19 to 146.
    embeddedScan(s, 19, 150, kMarkJfif | kMarkPng, 0, true, &hit);
    // With no mark in that range a JPEG at 150 is assumed, and its reader judges whether it is
    // one.
    if (hit.start < 0) return fixedOffset(s, ctx, 150, kInnerJpeg, "PhotoLine");
    return embeddedReadInPlace(s, ctx, hit.start, hit.mark == kMarkPng ? kInnerPng : kInnerJpeg, "PhotoLine");
}

// Poser bump maps are BMP or PICT files.
ImageResult bumRead(FileStream* s, ReadContext* ctx) {
    const ImageResult r = bmpRead(s, ctx);
    if (!mayFallBack(ctx, r)) return r;
    // The BMP attempt has moved the stream, and the PICT reader has to see the file from the
    // start.
    streamSeek(s, 0, SEEK_SET);
    return pictRead(s, ctx);
}

ImageResult carRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "SN", 2);
    // The little-endian pointer directly follows the two signature letters.
    return pointer(s, ctx, 2, true, kInnerPng, "NeoBook Cartoon");
}

ImageResult esmpRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "ESM Software PIX file", 21);
    // The JPEG follows directly after the 21 letters of the signature.
    return fixedOffset(s, ctx, 21, kInnerJpeg, "ESM Software PIX");
}

// Vue d'Esprit: counted text blocks before a bottom-up GIF.
ImageResult vobRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "Vue d'Esprit\0", 13);
    CHECK_SIGNATURE(s, 13, " Version ", 9);
    // Seven characters at most are read into eight zeroed bytes, so a zero is left to stop the
    // digit loop.
    uint8_t digits[8] = {};
    if (!embeddedReadAt(s, 22, digits, 1)) return kImageNotRecognised;
    embeddedReadAt(s, 22, digits, sizeof digits - 1);
    int version = 0;
    // The limit of 1000 keeps a long run of digits from overflowing. The whole number counts, so
    // "30" is 30 and is refused, not taken as 3.
    for (size_t i = 0; i < sizeof digits && digits[i] >= '0' && digits[i] <= '9' && version < 1000; ++i)
        version = version * 10 + (digits[i] - '0');
    if (version != 2 && version != 3) return kImageNotRecognised;
    // Steps from 30: a positive count is that many counted blocks, a negative one bytes to skip.
    static const int kVersion2[] = {2, -8};
    // One block, 12 bytes, two blocks, 12 bytes, one block, 8 bytes. stepCount must match the
    // length of the list.
    static const int kVersion3[] = {1, -12, 2, -12, 1, -8};
    const int* steps = version == 2 ? kVersion2 : kVersion3;
    const int stepCount = version == 2 ? 2 : 6;
    int64_t position = 30;
    for (int i = 0; i < stepCount; ++i) {
        if (steps[i] < 0) {
            position += -steps[i];
            continue;
        }
        for (int b = 0; b < steps[i]; ++b) {
            uint32_t length = 0;
            if (!embeddedU16At(s, position, true, &length)) return kImageNotRecognised;
            // A block is a 2-byte length and that many bytes. In version 2, blocks of 5 and 7
            // bytes lead from 30 to 37 and 46, and the 8 skipped bytes put the GIF at 54.
            position += 2 + int64_t(length);
        }
    }
    return embeddedReadInPlace(s, ctx, position, kInnerGif, "Vue d'Esprit", kOrientBottomUp);
}

ImageResult tilRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "QDB\0", 4);
    return fixedOffset(s, ctx, 8, kInnerJpeg, "Buttonz & Tilez texture");
}

ImageResult pxaRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "Pixia", 5, kImageReadError);
    return fixedOffset(s, ctx, 45800, kInnerJpeg, "Pixia");
}

ImageResult lvpRead(FileStream* s, ReadContext* ctx) {
    // The name starts at 4; the first four bytes are not checked.
    CHECK_SIGNATURE(s, 4, "LView Pro Image File", 20);
    return fixedOffset(s, ctx, 101, kInnerJpeg, "LView Pro Image");
}

ImageResult bifRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\xFA\xBA", 2);
    return fixedOffset(s, ctx, 374, kInnerJpeg, "byLight");
}

ImageResult panRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "IPSM", 4, kImageReadError);
    return fixedOffset(s, ctx, 64, kInnerJpeg, "SmoothMove Pan Viewer");
}

// OS/2 bitmap array: the first bitmap's file header follows the array header.
ImageResult bgaRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "BA\x28\0\0\0", 6);
    // The array header takes 14 bytes. The base is 0, not 14, because the bitmap's data offset
    // counts from the start of the file.
    return fixedOffset(s, ctx, 14, kInnerBmp, "OS/2 Graphics", 0);
}

ImageResult eccRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "ECCH", 4);
    int64_t position = 4;
    // At most 64 big-endian words are looked at, from 4 to 130, for the first FFFF.
    for (int i = 0; i < 64; ++i, position += 2) {
        uint32_t word = 0;
        if (!embeddedU16At(s, position, false, &word)) return kImageNotRecognised;
        if (word != 0xFFFF) continue;
        uint32_t next = 0;
        if (!embeddedU16At(s, position + 2, false, &next)) return kImageNotRecognised;
        // A second FFFF right after the first means two more bytes before the PNG: with the first
        // at 10 the PNG is at 50, otherwise at 48.
        return embeddedReadInPlace(s, ctx, position + 4 + (next == 0xFFFF ? 36 : 34), kInnerPng, "Ecchi");
    }
    return kImageNotRecognised;
}

// PhotoStudio: a counted table of 48-byte entries pointing at JPEGs.
ImageResult psfRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "FSPA", 4);
    uint32_t count = 0;
    if (!embeddedU32At(s, 28, true, &count)) return kImageNotRecognised;
    ctx->imageCount = int32_t(count > INT32_MAX ? INT32_MAX : count);
    uint32_t offset = 0;
    if (count > 0) {
        // A page past the table gives the last entry: with 3 entries, page 7 reads entry 2, whose
        // offset is at 76 + 96 = 172. The outer test keeps an empty table from giving entry -1.
        const int64_t entry = std::min<int64_t>(embeddedPage(ctx), int64_t(count) - 1);
        if (!embeddedU32At(s, 76 + 48 * entry, true, &offset)) return kImageNotRecognised;
    }
    const int32_t images = ctx->imageCount;
    // The JPEG starts 16 bytes into the place an entry points at. With an empty table the offset
    // is 0, so 16 is tried.
    const ImageResult r = embeddedReadInPlace(s, ctx, int64_t(offset) + 16, kInnerJpeg, "PhotoStudio File");
    ctx->imageCount = images;
    return r;
}

ImageResult htaRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\x89HTA", 4, kImageReadError);
    // There is no message, so without a hit the PNG reader is given the file from 0 and its answer
    // is returned.
    return scanMember(s, ctx, 64, kMarkPng, "Hemera Thumbs", nullptr, false, 0);
}

ImageResult afxRead(FileStream* s, ReadContext* ctx) {
    // The name stands in a string of its own since A and F are hex digits and would join the
    // escape.
    CHECK_SIGNATURE(s, 0, "\x89" "AFX", 4);
    return pointer(s, ctx, 284, false, kInnerJpeg, "Auto F/X");
}

ImageResult pp4Read(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "II", 2);
    uint32_t offset = 0;
    if (!embeddedU32At(s, 42, true, &offset)) return kImageNotRecognised;
    // Read through a copy so that the TIFF's offsets count from its own first byte, not from the
    // start of the document.
    return embeddedReadCopy(s, ctx, offset, -1, kInnerTiff, "Micrografx Picture Publisher 4.0");
}

ImageResult pp5Read(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "PPUB", 4);
    CHECK_SIGNATURE(s, 4, "II", 2);
    // The last candidate is at 1028 and needs two bytes, which makes 1030. A shorter file is read
    // only as far as it goes.
    uint8_t area[1030] = {};
    const size_t have = size_t(std::min<int64_t>(s->size, int64_t(sizeof area)));
    if (!embeddedReadAt(s, 0, area, have)) return kImageNotRecognised;
    // The search starts at 6 because the "II" at 4 belongs to the member's own signature. Only
    // even offsets are tried, and the first match is taken as the TIFF's byte-order mark.
    for (size_t at = 6; at <= 1028 && at + 2 <= have; at += 2)
        if (area[at] == 'I' && area[at + 1] == 'I')
            return embeddedReadCopy(s, ctx, int64_t(at), -1, kInnerTiff, "Micrografx Picture Publisher 5.0");
    return kImageNotRecognised;
}

ImageResult bmsRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "BMSWinPlay", 10, kImageReadError);
    // The second 16 is the base: the bitmap's data offset counts from its own header, not from the
    // file.
    return fixedOffset(s, ctx, 16, kInnerBmp, "Playback Bitmap Sequence", 16);
}

ImageResult sdtRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "SMARTDRW", 8, kImageReadError);
    return fixedOffset(s, ctx, 32, kInnerGif, "SmartDraw 6 template", kOrientBottomUp);
}

// SketchUp: the model name in 8-bit or UTF-16 letters, then a PNG preview.
ImageResult skpRead(FileStream* s, ReadContext* ctx) {
    // Fourteen letters of two bytes each make the 28 bytes compared below.
    static const char kName16[] = "S\0k\0e\0t\0c\0h\0U\0p\0 \0M\0o\0d\0e\0l\0";
    int64_t from = 0;
    // Calls signature directly because a mismatch here only means the 8-bit form, not a failure.
    if (signature(s, 0, "\xFF\xFE\xFF\x0E", 4) == kImageOk) {
        CHECK_SIGNATURE(s, 4, kName16, 28, kImageReadError);
        from = 32;
    } else {
        // One length byte, 0x0E for 14 letters, and the letters themselves make 15, where the scan
        // then starts.
        CHECK_SIGNATURE(s, 0, "\x0E" "SketchUp Model", 15, kImageReadError);
        from = 15;
    }
    EmbeddedHit hit{-1, 0};
    embeddedScan(s, from, -1, kMarkPng, 0, true, &hit);
    ctx->imageCount = 0;
    if (hit.start < 0) return embeddedNoImage(ctx, "SKP : No preview !", 0);
    const ImageResult r = embeddedReadInPlace(s, ctx, hit.start, kInnerPng, "SketchUp component");
    // The count stays 0 even after a good read, since the picture is a preview and not a page.
    ctx->imageCount = 0;
    return r;
}

// Eroiica: a count, then TIFF files found by their byte-order mark.
ImageResult eifRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\x7C\x3E\x24\x24\x27\x58\x21\x01", 8);
    uint32_t count = 0;
    if (!embeddedU16At(s, 30, true, &count)) return kImageNotRecognised;
    const int64_t n = embeddedPage(ctx);
    EmbeddedHit hit{-1, 0}, last{-1, 0};
    const int64_t hits = embeddedScan(s, 32, -1, kMarkTiff, n, false, &hit);
    // For a page past the last TIFF a second scan asks for the last hit by number: with 3 hits and
    // page 5 it asks for hit 2. The first scan gives the number of hits but not where the last one
    // was.
    if (hit.start < 0 && hits > 0) embeddedScan(s, 32, -1, kMarkTiff, hits - 1, true, &last);
    const int64_t start = hit.start >= 0 ? hit.start : (last.start >= 0 ? last.start : 0);
    const ImageResult r = embeddedReadCopy(s, ctx, start, -1, kInnerTiff, "Eroiica");
    // The count reported is the one the file states at 30, not the number of marks the scan met.
    ctx->imageCount = int32_t(count);
    return r;
}

// TilePic: a counted table of big-endian offsets to JPEG tiles.
ImageResult tjpRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "TPC\x0A", 4);
    uint32_t count = 0, offset = 0;
    if (!embeddedU32At(s, 24, false, &count)) return kImageNotRecognised;
    const int64_t n = embeddedPage(ctx);
    // Offsets are 4 bytes each from 40, so tile 2 is at 48. A page past the count, or an entry
    // that cannot be read, leaves the offset at 0, and the JPEG reader judges the file's first
    // bytes.
    if (n < int64_t(count) && !embeddedU32At(s, 40 + 4 * n, false, &offset)) offset = 0;
    const ImageResult r = embeddedReadInPlace(s, ctx, offset, kInnerJpeg, "Tilepic");
    ctx->imageCount = int32_t(count > INT32_MAX ? INT32_MAX : count);
    return r;
}

ImageResult xp0Read(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\x01\0\0\0", 4);
    return fixedOffset(s, ctx, 1779, kInnerJpeg, "SecretPhotos puzzle");
}

// Inventor documents: the first PNG of the compound file.
ImageResult iptRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\xD0\xCF\x11\xE0", 4, kImageReadError);
    EmbeddedHit hit{-1, 0};
    embeddedScan(s, 4, -1, kMarkPng, 0, true, &hit);
    ctx->imageCount = 0;
    // Without a PNG mark the reader is sent to 0, where the compound file's signature cannot pass
    // for a PNG.
    const ImageResult r = embeddedReadInPlace(s, ctx, hit.start >= 0 ? hit.start : 0, kInnerPng, "Inventor Thumbnail");
    ctx->imageCount = 0;
    return r;
}

ImageResult btnRead(FileStream* s, ReadContext* ctx) {
    // The signature sits at 12 and takes 4 bytes, so the scan starts right after it at 16.
    CHECK_SIGNATURE(s, 12, "TPF0", 4, kImageReadError);
    return scanMember(s, ctx, 16, kMarkBmp, "JustButtons animated bitmap", "BTN : No images !", false);
}

ImageResult zmfRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\xD0\xCF\x11\xE0", 4);
    // The offset is passed twice: as the place of the bitmap and as the base for its data offset.
    return fixedOffset(s, ctx, 3072, kInnerBmp, "Zoner Callisto Metafile (preview)", 3072);
}

ImageResult sifRead(FileStream* s, ReadContext* ctx) {
    // The file may simply be a JPEG with a JFIF or similar APP0 segment. Otherwise the SIF head is
    // required and the JPEG is at 10.
    if (signature(s, 0, "\xFF\xD8\xFF\xE0", 4) == kImageOk) return fixedOffset(s, ctx, 0, kInnerJpeg, "SIF");
    CHECK_SIGNATURE(s, 0, "SIF", 3);
    return fixedOffset(s, ctx, 10, kInnerJpeg, "SIF");
}

// Pocket PC themes: pictures inside a cabinet; GIFs are read from their first frame.
ImageResult tskRead(FileStream* s, ReadContext* ctx) {
    if (signature(s, 0, "MSCF", 4) != kImageOk) return kImageReadError;
    const int32_t page = ctx->params.page;
    const int32_t n = embeddedPage(ctx);
    EmbeddedHit hit{-1, 0};
    // GIF, PNG and JPEG starts are numbered together in file order, so the page counts across all
    // three kinds.
    const int64_t hits = embeddedScan(s, 4, -1, kMarkGif | kMarkPng | kMarkSoi, n, false, &hit);
    ctx->imageCount = int32_t(hits > INT32_MAX ? INT32_MAX : hits);
    if (hit.start < 0) return embeddedNoImage(ctx, "TSK : No images !", hits);
    const EmbeddedInner kind = hit.mark == kMarkGif ? kInnerGif : hit.mark == kMarkPng ? kInnerPng : kInnerJpeg;
    const int32_t images = ctx->imageCount;
    // The page has already picked the picture, so the inner reader must not apply it once more to
    // the frames inside. The caller's value is put back straight after the read.
    ctx->params.page = 0;
    const ImageResult r = embeddedReadInPlace(s, ctx, hit.start, kind, "Pocket PC Themes");
    ctx->params.page = page;
    ctx->imageCount = images;
    return r;
}

// MGI PhotoSuite: PNG signatures on 4-byte boundaries from 512.
ImageResult pzpRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const int64_t n = embeddedPage(ctx);
    int64_t hits = 0, found = -1;
    if (streamSeekInside(s, 512)) {
        uint8_t block[65536];
        int64_t base = 512;
        size_t got;
        // The block size is a multiple of 4, like the start at 512, so the 4-byte steps stay
        // aligned and no signature can lie across two blocks.
        while ((got = streamRead(block, 1, sizeof block, s)) >= 4) {
            for (size_t i = 0; i + 4 <= got; i += 4)
                if (std::memcmp(block + i, "\x89PNG", 4) == 0) {
                    // The block's place in the file plus the place in the block: index 8 of the
                    // second block is 512 + 65536 + 8 = 66056. Counting goes on after the match to
                    // get the full number of pictures.
                    if (hits == n) found = base + int64_t(i);
                    ++hits;
                }
            base += int64_t(got);
            // A block that is not full means the end of the file has been reached.
            if (got < sizeof block) break;
        }
    }
    ctx->imageCount = int32_t(hits > INT32_MAX ? INT32_MAX : hits);
    if (found < 0) return embeddedNoImage(ctx, "PZP : No images !", hits);
    const int32_t images = ctx->imageCount;
    const ImageResult r = embeddedReadInPlace(s, ctx, found, kInnerPng, "MGI Photosuite Project");
    ctx->imageCount = images;
    return r;
}

ImageResult cncdRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "COVER EDITOR", 12, kImageReadError);
    return scanMember(s, ctx, 12, kMarkPng, "CoverDesigner", "NCD : No images !", false);
}

ImageResult cnctRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "COVER EDITOR", 12, kImageReadError);
    return scanMember(s, ctx, 12, kMarkPng, "CoverDesigner template", "NCD : No images !", false);
}

ImageResult sspRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "AXSSP", 5, kImageReadError);
    // JFIF and PNG starts are numbered as one series, so a page may be of either kind.
    return scanMember(s, ctx, 5, kMarkJfif | kMarkPng, "Axialis Screensaver", "SSP : No images !", false);
}

// PowerPoint: a chain of records from 512; picture records hold a JPEG or PNG.
ImageResult ppsRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const int64_t n = embeddedPage(ctx);
    const bool quick = embeddedThumbnailLoad(ctx);
    int64_t position = 512, hits = 0, found = -1;
    bool png = false;
    uint8_t head[8];
    while (position < s->size && embeddedReadAt(s, position, head, 8)) {
        const uint32_t kind = le32(head), length = le32(head + 4);
        // A zero length or one larger than the file ends the walk; the pictures met so far still
        // count.
        if (length == 0 || length > s->size) break;
        // The first four bytes are compared as one value, so the same record type with other bits
        // beside it is passed over like any other record.
        if (kind == 0xF01D46A0u || kind == 0xF01E6E00u) {
            if (hits == n) {
                // The picture starts after the 8 head bytes and 17 more bytes of the record.
                found = position + 25;
                png = kind == 0xF01E6E00u;
            }
            ++hits;
            // A thumbnail load stops at its picture, so the count it reports may be lower than the
            // number in the file.
            if (quick && found >= 0) break;
        }
        position += 8 + int64_t(length);
    }
    ctx->imageCount = int32_t(hits > INT32_MAX ? INT32_MAX : hits);
    if (found < 0) return embeddedNoImage(ctx, "PPS : No images !", hits);
    const int32_t images = ctx->imageCount;
    const ImageResult r = embeddedReadInPlace(s, ctx, found, png ? kInnerPng : kInnerJpeg, "PowerPoint");
    ctx->imageCount = images;
    return r;
}

ImageResult aphpRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\0\0\0\x18XPB!", 8);
    // The last argument lets a thumbnail load cut the scan short.
    return scanMember(s, ctx, 8, kMarkJfif, "Adobe PhotoParade", "PHP : No images !", true);
}

// Ulead textures: entries tagged 57, each with a JPEG.
ImageResult upe4Read(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "IIO2", 4);
    const int64_t n = embeddedPage(ctx);
    const bool quick = embeddedThumbnailLoad(ctx);
    int64_t position = 676, hits = 0, found = -1;
    uint8_t head[24];
    // The table has no count: the entries go on for as long as the tag is 57.
    while (embeddedReadAt(s, position, head, sizeof head) && le16(head) == 57) {
        const uint32_t length = le32(head + 8);
        // An entry whose JPEG would run past the end of the file is not counted and ends the walk.
        if (position + 24 + int64_t(length) > s->size) break;
        if (hits == n) found = position + 24;
        ++hits;
        if (quick && found >= 0) break;
        // Four bytes follow the JPEG. From 676 with a length of 1000 the JPEG is at 700 and the
        // next entry at 1704.
        position += 24 + int64_t(length) + 4;
    }
    ctx->imageCount = int32_t(hits);
    if (found < 0) return embeddedNoImage(ctx, "PE4 : No images !", hits);
    const int32_t images = ctx->imageCount;
    const ImageResult r = embeddedReadInPlace(s, ctx, found, kInnerJpeg, "Ulead Texture");
    ctx->imageCount = images;
    return r;
}

ImageResult maggiRead(FileStream* s, ReadContext* ctx) {
    // The text lies deep in the file, so anything shorter than 476 bytes answers a read error.
    CHECK_SIGNATURE(s, 452, "hairstyles & cosmetic  \0", 24, kImageReadError);
    return fixedOffset(s, ctx, 3272, kInnerJpeg, "MAGGI Hairstyles & Cosmetics");
}

// Ulead patterns: a counted index, then entries of a 40-byte head and a JPEG.
ImageResult upstRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "IIO1", 4);
    uint32_t count = 0;
    if (!embeddedU16At(s, 256, true, &count)) return kImageNotRecognised;
    const int64_t n = embeddedPage(ctx);
    // The index of 4-byte items is passed over without being read: 10 entries put the first head
    // at 568.
    int64_t position = 528 + 4 * int64_t(count);
    uint8_t head[40];
    // The loop is not bound by the count. It ends at the page asked for or at the first head that
    // does not start with 20, so a page past the last entry usually answers a read error.
    for (int64_t i = 0;; ++i) {
        if (!embeddedReadAt(s, position, head, sizeof head) || le32(head) != 20) return kImageReadError;
        if (i == n) break;
        // Head, two variable parts and 264 bytes: lengths of 3000 and 500 make a step of 3804. The
        // step is at least 304, so the walk moves on.
        position += 40 + int64_t(le32(head + 4)) + int64_t(le32(head + 32)) + 264;
    }
    const ImageResult r = embeddedReadInPlace(s, ctx, position + 40, kInnerJpeg, "Ulead Pattern");
    ctx->imageCount = int32_t(count);
    return r;
}

// Affinity documents: a PNG preview behind a length at 24.
ImageResult affinityRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\0\xFFKA", 4, kImageReadError);
    CHECK_SIGNATURE(s, 8, "nsrP", 4, kImageReadError);
    uint32_t at = 0;
    if (!embeddedU32At(s, 24, true, &at)) return kImageReadError;
    // The PNG begins 29 bytes past the value read at 24; the sum is taken in 64 bits so a large
    // value cannot wrap.
    return embeddedReadInPlace(s, ctx, int64_t(at) + 29, kInnerPng, "Affinity Photo");
}

// Autodesk SKETCH and QuickCAD: a BMP within the first 135 bytes.
ImageResult skfRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "\x0A\0\0\0", 4);
    EmbeddedHit hit{-1, 0};
    embeddedScan(s, 4, 133, kMarkBmp, 0, true, &hit);
    if (hit.start < 0) return kImageNotRecognised;
    // The hit is also the base, because the thumbnail's data offset counts from its own header.
    return embeddedReadInPlace(s, ctx, hit.start, kInnerBmp, "Autodesk SKETCH Thumbnail", hit.start);
}

ImageResult crdRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 11) return kImageNotRecognised;
    // The split keeps the C and the a, both hex digits, out of the escape.
    CHECK_SIGNATURE(s, 0, "\x09" "CardMaker", 10);
    EmbeddedHit hit{-1, 0};
    embeddedScan(s, 11, -1, kMarkJfif, 0, true, &hit);
    if (hit.start < 0) return embeddedNoImage(ctx, "CRD : No images !", 0);
    return embeddedReadInPlace(s, ctx, hit.start, kInnerJpeg, "PowerCard maker");
}

ImageResult frm2Read(FileStream* s, ReadContext* ctx) {
    if (s->size < 4) return kImageNotRecognised;
    // There is no signature to check. What does not start as a PNG is given to the JPEG reader,
    // which then accepts or refuses it.
    const bool png = embeddedBytesAt(s, 0, "\x89PNG", 4);
    return fixedOffset(s, ctx, 0, png ? kInnerPng : kInnerJpeg, "Album b\xC3\xA9" "b\xC3\xA9");
}

// Nothing is checked before the PNG reader looks at offset 4, so its answer alone decides whether
// the file is taken.
ImageResult fprRead(FileStream* s, ReadContext* ctx) { return fixedOffset(s, ctx, 4, kInnerPng, "FunPhotor"); }

ImageResult cartRead(FileStream* s, ReadContext* ctx) {
    CHECK_SIGNATURE(s, 0, "II\x03\x01", 4);
    // The TIFF starts at 60 and goes through a copy, so its offsets count from there.
    return embeddedReadCopy(s, ctx, 60, -1, kInnerTiff, "Crayola ART");
}

// ---- format table rows
extern const FormatDescriptor fmtJbf = {0, "jbf", "PaintShopPro Browser Cache File", "jbf", jbfRead};
// As const objects these rows need the extern to be visible outside this source file.
extern const FormatDescriptor fmtEpsp = {kFormatProbe, "epsp", "Encapsulated Postscript(Preview)", "eps", epspRead};
extern const FormatDescriptor fmtJ6i = {kFormatProbe, "j6i", "Ricoh Digital Camera", "j6i", j6iRead};
extern const FormatDescriptor fmtPmp = {kFormatProbe, "pmp", "Sony DSC-F1 Cyber-shot", "pmp", pmpRead};
extern const FormatDescriptor fmtSj1 = {kFormatProbe, "sj1", "Sega SJ-1 DIGIO", "sj1", sj1Read};
extern const FormatDescriptor fmtQtif = {kFormatProbe, "qtif", "QuickTime Image Format", "qtif,qti", qtifRead};
extern const FormatDescriptor fmtIfx = {0, "ifx", "IcoFX", "ifx", ifxRead};
extern const FormatDescriptor fmtBip = {0, "bip", "Character Studio (thumbnail)", "bip", bipRead};
extern const FormatDescriptor fmtPld = {0, "pld", "PhotoLine (preview)", "pld", pldRead};
extern const FormatDescriptor fmtBum = {0, "bum", "Poser Bump", "bum", bumRead};
extern const FormatDescriptor fmtCar = {kFormatProbe, "car", "NeoBook Cartoon", "car", carRead};
extern const FormatDescriptor fmtEsmp = {kFormatProbe, "esmp", "ESM Software Pix", "pix", esmpRead};
extern const FormatDescriptor fmtVob = {kFormatProbe, "vob", "Vue d'esprit", "vob", vobRead};
extern const FormatDescriptor fmtTil = {kFormatProbe, "til", "Buttonz & Tilez texture", "til", tilRead};
extern const FormatDescriptor fmtPxa = {kFormatProbe, "pxa", "Pixia", "pxa", pxaRead};
extern const FormatDescriptor fmtLvp = {kFormatProbe, "lvp", "LView Pro", "lvp", lvpRead};
extern const FormatDescriptor fmtBif = {kFormatProbe, "bif", "byLight", "bif", bifRead};
extern const FormatDescriptor fmtPan = {kFormatProbe, "pan", "SmoothMove Pan Viewer", "pan", panRead};
extern const FormatDescriptor fmtBga = {kFormatProbe, "bga", "Os/2 Warp", "bga", bgaRead};
extern const FormatDescriptor fmtEcc = {kFormatProbe, "ecc", "Ecchi", "ecc", eccRead};
extern const FormatDescriptor fmtPsf = {kFormatProbe, "psf", "PhotoStudio File", "psf", psfRead};
extern const FormatDescriptor fmtHta = {kFormatProbe, "hta", "Hemera Thumbs", "hta", htaRead};
extern const FormatDescriptor fmtAfx = {kFormatProbe, "afx", "Auto F/X", "afx", afxRead};
extern const FormatDescriptor fmtPp4 = {0, "pp4", "Micrografx Picture Publisher 4.0", "pp4", pp4Read};
extern const FormatDescriptor fmtPp5 = {kFormatProbe, "pp5", "Micrografx Picture Publisher 5.0", "pp5", pp5Read};
extern const FormatDescriptor fmtBms = {kFormatProbe, "bms", "Playback Bitmap Sequence", "bms", bmsRead};
extern const FormatDescriptor fmtSdt = {kFormatProbe, "sdt", "SmartDraw 6 template", "sdt", sdtRead};
extern const FormatDescriptor fmtSkp = {kFormatProbe, "skp", "Autodesk SketchUp component", "skp,skb", skpRead};
extern const FormatDescriptor fmtEif = {kFormatProbe, "eif", "Eroiica", "eif", eifRead};
extern const FormatDescriptor fmtTjp = {kFormatProbe, "tjp", "TilePic", "tjp", tjpRead};
extern const FormatDescriptor fmtXp0 = {0, "xp0", "SecretPhotos puzzle", "xp0", xp0Read};
extern const FormatDescriptor fmtIpt = {0, "ipt", "Inventor Fusion thumbnail", "ipt", iptRead};
// The three Inventor kinds share one reader and so the text "Inventor Thumbnail"; they differ in
// name and extension.
extern const FormatDescriptor fmtIam = {0, "iam", "Inventor Assembly thumbnail", "iam", iptRead};
extern const FormatDescriptor fmtIpn = {0, "ipn", "Inventor Presentation thumbnail", "ipn", iptRead};
extern const FormatDescriptor fmtBtn = {0, "btn", "JustButtons animated bitmap", "btn", btnRead};
extern const FormatDescriptor fmtZmf = {kFormatProbe, "zmf", "Zoner Callisto Metafile (preview)", "zmf", zmfRead};
extern const FormatDescriptor fmtSif = {kFormatProbe, "sif", "SIF MICHEL-Soft", "sif", sifRead};
extern const FormatDescriptor fmtTsk = {0, "tsk", "Pocket PC Themes (images)", "tsk", tskRead};
extern const FormatDescriptor fmtPzp = {0, "pzp", "MGI Photosuite Project (images)", "pzp", pzpRead};
extern const FormatDescriptor fmtCncd = {0, "cncd", "CoverDesigner (images)", "ncd", cncdRead};
extern const FormatDescriptor fmtCnct = {0, "cnct", "CoverDesigner Template (images)", "nct", cnctRead};
extern const FormatDescriptor fmtSsp = {0, "ssp", "Axialis Screensaver (images)", "ssp", sspRead};
extern const FormatDescriptor fmtPps = {0, "pps", "PowerPoint (images)", "pps", ppsRead};
// Shows and presentations have the same record chain, so both rows use ppsRead.
extern const FormatDescriptor fmtPpt = {0, "ppt", "PowerPoint Presentation (images)", "ppt", ppsRead};
extern const FormatDescriptor fmtAphp = {0, "aphp", "Adobe PhotoParade (images)", "php", aphpRead};
extern const FormatDescriptor fmtUpe4 = {0, "upe4", "Ulead Texture (images)", "pe4", upe4Read};
extern const FormatDescriptor fmtFff2 = {0, "fff", "Maggi Hairstyles & Cosmetics", "fff", maggiRead};
extern const FormatDescriptor fmtUpst = {0, "upst", "Ulead Pattern", "pst", upstRead};
extern const FormatDescriptor fmtAfphoto = {0, "afphoto", "Affinity photo", "af,afphoto", affinityRead};
// The shared reader gives all three Affinity kinds the text "Affinity Photo", whichever row was
// used.
extern const FormatDescriptor fmtAfdesig = {0, "afdesig", "Affinity designer", "afdesign", affinityRead};
extern const FormatDescriptor fmtAfpub = {0, "afpub", "Affinity publisher", "afpub", affinityRead};
extern const FormatDescriptor fmtSkf = {0, "skf", "Autodesk SKETCH thumbnail", "skf", skfRead};
// Uses the SKETCH reader as it stands, including its text.
extern const FormatDescriptor fmtQcad = {0, "qcad", "Autodesk QuickCAD thumbnail", "cad", skfRead};
extern const FormatDescriptor fmtCrd = {0, "crd", "PowerCard maker", "crd", crdRead};
extern const FormatDescriptor fmtFrm2 = {0, "frm2", "Album bébé", "frm", frm2Read};
extern const FormatDescriptor fmtFpr = {0, "fpr", "Fun Photor", "fpr", fprRead};
extern const FormatDescriptor fmtCart = {0, "cart", "Crayola", "art", cartRead};
