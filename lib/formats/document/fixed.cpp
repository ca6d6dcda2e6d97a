// CCITT documents with one bilevel page behind a header of fixed layout:
// scanner, fax-server and archive formats (Brooktrout, AT&T, Kofax, IMNET,
// NCR, LaserData, Apollo HDRU, Skantek, Aces200, Access, Verity,
// Photomatrix, CImage, CALS, IOCA, Xionics SMP).
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/ifd.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax.h"
#include "lib/core/format_table.h"

namespace {

// What a header says about its page.
struct FaxPage {
    // Kept in 64 bits so that 8 * rowBytes cannot overflow when a header supplies a 32-bit byte
    // count; readPage then refuses what does not fit in 32 bits.
    int64_t width = 0, height = 0;
    int64_t rowBytes = 0;  // 0: (width + 7) / 8
    // 0 stands when the header gives no resolution.
    int32_t xDpi = 0, yDpi = 0;
    int64_t dataOffset = 0;
    // Readers whose header has no coding field, such as Kofax or Verity, rely on this default.
    FaxCoding coding = kFaxG4;
    bool lsbFirst = false;
    bool invert = false;
    const char* formatText = "";
};

// Gives the compression value recorded in the image header. The decoder itself is chosen by the
// FaxCoding passed to faxReadPage, so a new coding needs a case here as well, or it is reported as
// uncompressed.
int16_t compressionCode(FaxCoding c) {
    switch (c) {
    case kFaxG3OneD: return kCompressCcittG3;
    case kFaxG3TwoD: return kCompressCcittG32d;
    case kFaxG4: return kCompressCcittG4;
    case kFaxPackBits: return kCompressRle;
    default: return kCompressNone;
    }
}

// The common last step of the readers in this unit: checks the numbers taken from the header,
// moves to the data and hands the page to faxReadPage. Readers may therefore pass on raw header
// values; zero, negative and oversized dimensions are refused here.
ImageResult readPage(FileStream* stream, ReadContext* ctx, const FaxPage& p) {
    const int64_t rowBytes = p.rowBytes ? p.rowBytes : (p.width + 7) / 8;
    if (p.width < 1 || p.height < 1 || p.width > INT32_MAX || p.height > INT32_MAX || rowBytes > INT32_MAX)
        return kImageNotRecognised;
    // A data offset beyond the file leaves no page.
    if (p.dataOffset > stream->size || !streamSeekInside(stream, p.dataOffset)) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, p.formatText, int32_t(p.width), int32_t(p.height));
    // The row size from the file replaces the one for the width, for formats that state it
    // themselves.
    h.bytesPerPlane = int32_t(rowBytes);
    h.xDpi = p.xDpi;
    h.yDpi = p.yDpi;
    h.compression = compressionCode(p.coding);
    // The 0 sets no bound on the coded data, so they run to the end of the file.
    return faxReadPage(stream, ctx, &h, p.coding, p.lsbFirst, 0, p.invert);
}

// A header that ends after its signature: with a signature this short, a
// cut file is told from another format's only by the name.
ImageResult headerCut(ReadContext* ctx, const char* formatText) {
    return readerNamedForEntry(ctx) ? readerCutShort(ctx, formatText) : kImageNotRecognised;
}

// A decimal field of exactly n digits; -1 when any character is not a digit.
int64_t digits(const uint8_t* p, int n) {
    // Blanks and signs count as errors too: "01728" gives 1728, while " 1728" gives -1.
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

}  // namespace

// The signature is a single byte, 0xBB. Width and height lie far apart, at 9 and 45, so 47 bytes
// are read although the page starts at 128.
ImageResult brooktroutReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[47];
    if (!streamReadExactly(stream, b, sizeof b) || b[0] != 0xBB) return kImageNotRecognised;
    FaxPage p;
    p.width = le16(b + 9);
    p.height = le16(b + 45);
    p.dataOffset = 128;
    p.coding = kFaxG3OneD;
    p.formatText = "Brooktrout 301";
    return readPage(stream, ctx, p);
}

// The first 16-bit number must be 1, which is a weak signature. Height, at 4, comes before width,
// at 10.
ImageResult attG4ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[12];
    if (!streamReadExactly(stream, b, sizeof b) || le16(b) != 1) return kImageNotRecognised;
    FaxPage p;
    p.width = le16(b + 10);
    p.height = le16(b + 4);
    p.dataOffset = 26;
    p.lsbFirst = true;
    p.formatText = "AT&T";
    return readPage(stream, ctx, p);
}

// Six bytes decide whether the file is Kofax; a file that ends after them is a read error, no
// longer an unknown format.
ImageResult kofaxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[128];
    if (!streamReadExactly(stream, b, 6)) return kImageReadError;
    if (le32(b) != 0x68464B2E || le16(b + 4) != 128) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 6, sizeof b - 6)) return kImageReadError;
    FaxPage p;
    p.rowBytes = le16(b + 12);
    // The width comes from the bytes per row, so it is a multiple of 8: 216 bytes give 1728
    // pixels.
    p.width = 8 * p.rowBytes;
    p.height = le16(b + 14);
    p.xDpi = le16(b + 20);
    p.yDpi = le16(b + 22);
    // The data offset comes from the file itself, and readPage checks it against the file size.
    p.dataOffset = le32(b + 88);
    p.lsbFirst = true;
    p.formatText = "Kofax Group 4";
    return readPage(stream, ctx, p);
}

// Row bytes and height are 32-bit fields here, so their product by 8 relies on the 64-bit fields
// of FaxPage.
ImageResult imnetReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[22];
    if (!streamReadExactly(stream, b, sizeof b) || be32(b) != 0x27433100) return kImageNotRecognised;
    FaxPage p;
    p.rowBytes = le32(b + 12);
    p.width = 8 * p.rowBytes;
    p.height = le32(b + 8);
    p.xDpi = p.yDpi = le16(b + 16);
    // Non-zero means least significant bit first. NCR, LaserData and Apollo HDRU use the opposite
    // sense, where 0 means it.
    p.lsbFirst = le16(b + 18) != 0;
    p.dataOffset = 22;
    p.formatText = "IMNET";
    return readPage(stream, ctx, p);
}

ImageResult ncrReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[75];
    if (!streamReadExactly(stream, b, sizeof b) || be32(b) != 0x6E6E0A00) return kImageNotRecognised;
    FaxPage p;
    p.width = le16(b + 66);
    p.height = le16(b + 70);
    p.lsbFirst = b[74] == 0;
    // The page starts past the 75 bytes read here; readPage refuses a file that does not reach
    // that far.
    p.dataOffset = 94;
    p.formatText = "NCR";
    return readPage(stream, ctx, p);
}

// Two bytes are tested first, so that a file ending later in the header can be reported as cut
// when its name points to this format.
ImageResult laserDataReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[512];
    if (!streamReadExactly(stream, b, 2)) return kImageReadError;
    if (le16(b) != 0xDCDC) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 2, sizeof b - 2)) return headerCut(ctx, "LaserData");
    FaxPage p;
    p.height = le16(b + 6);
    p.width = le16(b + 8);
    // Values other than 2 and 5 are taken as plain rows, not refused.
    p.coding = b[12] == 2 ? kFaxG3OneD : b[12] == 5 ? kFaxG4 : kFaxUncompressed;
    p.lsbFirst = b[13] == 0;
    p.yDpi = le16(b + 16);
    p.xDpi = le16(b + 18);
    p.dataOffset = 512;
    // Plain rows hold 1 for black, as the coded pages paint it.
    p.invert = p.coding == kFaxUncompressed;
    p.formatText = "LaserData";
    return readPage(stream, ctx, p);
}

// All header fields are big-endian. Unlike LaserData, an unknown compression number, above 2, is
// refused.
ImageResult apolloHdruReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[16];
    if (!streamReadExactly(stream, b, 2)) return kImageReadError;
    if (be16(b) != 0x0101) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 2, sizeof b - 2)) return headerCut(ctx, "Apollo HDRU");
    const uint16_t compression = be16(b + 2);
    if (compression > 2) return kImageNotRecognised;
    FaxPage p;
    p.coding = compression == 0 ? kFaxUncompressed : compression == 1 ? kFaxG3OneD : kFaxG4;
    p.xDpi = p.yDpi = be16(b + 4);
    p.width = be16(b + 6);
    p.height = be16(b + 8);
    p.lsbFirst = be16(b + 10) == 0;
    p.dataOffset = 16;
    p.invert = p.coding == kFaxUncompressed;  // plain rows: 1 is black
    p.formatText = "Apollo HDRU";
    return readPage(stream, ctx, p);
}

// Height, at 732, comes before width, at 736, and both end exactly where the page data start. The
// "920101" at 302 is part of the signature.
ImageResult skantekReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[740];
    if (!streamReadExactly(stream, b, sizeof b)) return kImageNotRecognised;
    if (be32(b) != 0xFFFF0001 || be32(b + 4) != 0xFFFFFFFE || be32(b + 8) != 0xFFFD0000 || be32(b + 12) != 0 ||
        std::memcmp(b + 302, "920101", 6) != 0)
        return kImageNotRecognised;
    FaxPage p;
    p.width = be32(b + 736);
    p.height = be32(b + 732);
    p.dataOffset = 740;
    p.lsbFirst = true;
    p.formatText = "Skantek";
    return readPage(stream, ctx, p);
}

ImageResult aces200ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[68];
    if (!streamReadExactly(stream, b, 4)) return kImageReadError;
    if (be32(b) != 0x59A66A95) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 4, sizeof b - 4)) return kImageReadError;
    FaxPage p;
    p.width = be32(b + 4);
    p.height = be32(b + 8);
    // Only the low 16 bits of the 32-bit resolution fields are used, which also keeps the
    // conversion to int32_t in range.
    p.xDpi = int32_t(be32(b + 40) & 0xFFFF);
    p.yDpi = int32_t(be32(b + 44) & 0xFFFF);
    // The page starts well past the 68 header bytes that are read.
    p.dataOffset = 147;
    p.formatText = "Aces 200";
    return readPage(stream, ctx, p);
}

// The whole 256-byte header is read before the signature is compared, so a shorter file of
// whatever kind gives a read error here.
ImageResult accessReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[256];
    if (!streamReadExactly(stream, b, sizeof b)) return kImageReadError;
    if (std::memcmp(b, "HEADER", 6) != 0 || be16(b + 6) != 0 || be16(b + 8) != 1 || be16(b + 10) != 0 ||
        be16(b + 12) != 0x0D00 || be16(b + 16) != 0 || be16(b + 18) != 0x0100)
        return kImageNotRecognised;
    FaxPage p;
    p.xDpi = p.yDpi = le16(b + 14);
    p.width = le16(b + 20);
    p.height = le16(b + 22);
    p.dataOffset = 256;
    p.formatText = "Access";
    // Copies the 99 bytes from offset 45, inside the header buffer, and adds the terminating zero
    // itself because the field need not contain one. The comment is appended before readPage has
    // checked the page.
    if (ctx->params.flags & kLoadComments) {
        char text[100];
        std::memcpy(text, b + 45, 99);
        text[99] = 0;
        readerAppendComment(ctx, text, 0);
    }
    return readPage(stream, ctx, p);
}

// The header is decimal text: after "31451" come width and height with five digits each, then the
// two resolutions with four each.
ImageResult verityReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[25];
    if (!streamReadExactly(stream, b, sizeof b) || std::memcmp(b, "31451", 5) != 0) return kImageNotRecognised;
    FaxPage p;
    p.width = digits(b + 5, 5);
    p.height = digits(b + 10, 5);
    // The lower bound also catches the -1 that digits returns for a damaged field.
    if (p.width < 1 || p.width > 32000 || p.height < 1 || p.height > 32000) return kImageNotRecognised;
    const int64_t x = digits(b + 15, 4), y = digits(b + 19, 4);
    // A damaged resolution does not cost the page; it is only recorded as 0.
    p.xDpi = x > 0 ? int32_t(x) : 0;
    p.yDpi = y > 0 ? int32_t(y) : 0;
    p.dataOffset = 25;
    p.formatText = "Verity";
    return readPage(stream, ctx, p);
}

// There is no text signature, so several fixed values are compared together; the number 56 found
// at 0 and 48 is also the offset of the page data.
ImageResult photomatrixReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[56];
    if (!streamReadExactly(stream, b, sizeof b)) return kImageNotRecognised;
    if (le32(b) != 56 || le32(b + 16) != 0x010E005A || le32(b + 20) != 0 || le32(b + 24) != 0 || le16(b + 28) != 1 ||
        le32(b + 48) != 56 || le32(b + 52) != 0)
        return kImageNotRecognised;
    FaxPage p;
    p.width = le16(b + 6);
    p.height = le32(b + 8);
    p.xDpi = p.yDpi = int32_t(le32(b + 12) & 0xFFFF);
    p.dataOffset = 56;
    p.lsbFirst = true;
    p.formatText = "Photomatrix";
    return readPage(stream, ctx, p);
}

ImageResult cimageReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[142];
    if (!streamReadExactly(stream, b, 2) || be16(b) != 0x4449) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 2, sizeof b - 2)) return headerCut(ctx, "CImage");
    FaxPage p;
    p.xDpi = le16(b + 40);
    p.yDpi = le16(b + 42);
    // The byte is a plain switch: any non-zero value means Group 4.
    p.coding = b[132] ? kFaxG4 : kFaxUncompressed;
    p.width = le32(b + 134);
    p.height = le32(b + 138);
    p.dataOffset = 164;
    p.invert = p.coding == kFaxUncompressed;  // plain rows: 1 is black
    p.formatText = "CImage";
    return readPage(stream, ctx, p);
}

namespace {

// "name:" then blanks and a decimal number; false when the record does not
// start with the name or holds no number.
bool calsNumber(const char*& p, const char* end, int64_t* out) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool negative = false;
    // p is a reference and moves along with the parsing, so after a success the caller finds it on
    // the first character behind the number.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Digits after the value has reached 100000000 are consumed but not added, so the result
        // stays below 1000000000: "12345678901" gives 123456789.
        if (v < 100000000) v = v * 10 + (*p - '0');
        ++p;
    }
    *out = negative ? -v : v;
    return true;
}

// Compares only the start of the record and sets *rest, the position behind the name, only when it
// matches.
bool calsField(const char* record, const char* name, const char** rest) {
    const size_t n = std::strlen(name);
    if (std::strncmp(record, name, n) != 0) return false;
    *rest = record + n;
    return true;
}

}  // namespace

// The header is 16 records of 128 bytes, 2048 in all, which is where the page starts. The first
// record serves only as the signature; the other 15 are searched for the fields, in whatever order
// they come, and a repeated field overrides the earlier one.
ImageResult calsReadImage(FileStream* stream, ReadContext* ctx) {
    char record[129];
    // Records have no terminator of their own; this zero stops the string functions at the
    // record's end.
    record[128] = 0;
    if (!streamReadExactly(stream, reinterpret_cast<uint8_t*>(record), 128)) return kImageNotRecognised;
    if (std::strncmp(record, "srcdocid: ", 10) != 0 && std::strncmp(record, "specversion:", 12) != 0)
        return kImageNotRecognised;
    FaxPage p;
    for (int i = 1; i < 16; ++i) {
        // Past the first record's key, a file that ends inside the header was cut.
        if (!streamReadExactly(stream, reinterpret_cast<uint8_t*>(record), 128)) return readerCutShort(ctx, "CALS");
        const char* end = record + 128;
        const char* q;
        int64_t a, b;
        if (calsField(record, "rtype:", &q)) {
            // Only type 1 is read. A type field without a readable number is let through.
            if (calsNumber(q, end, &a) && a != 1) return kImageNotRecognised;
        } else if (calsField(record, "rdensity:", &q)) {
            if (calsNumber(q, end, &a) && a > 0 && a < 100000) p.xDpi = p.yDpi = int32_t(a);
        } else if (calsField(record, "rpelcnt:", &q)) {
            // "rpelcnt: 001728,002200" gives width 1728 and height 2200. The first call leaves q
            // on the comma and ++q steps over it; the page takes both values or neither.
            if (calsNumber(q, end, &a) && q < end && *q == ',' && calsNumber(++q, end, &b)) {
                p.width = a;
                p.height = b;
            }
        }
    }
    // Still 0 when no usable rpelcnt record was found. Negative numbers get past this test and are
    // refused by readPage.
    if (p.width == 0 || p.height == 0) return kImageNotRecognised;
    p.dataOffset = 2048;
    p.formatText = "CALS Raster";
    return readPage(stream, ctx, p);
}

ImageResult iocaReadImage(FileStream* stream, ReadContext* ctx) {
    // Begin segment, begin image content, image size parameter.
    static const uint8_t kStart[8] = {0x70, 0x00, 0x91, 0x01, 0xFF, 0x94, 0x09, 0x00};
    // Room for a start sequence at offset 255, the last place searched, plus the 11 bytes that
    // follow it.
    uint8_t b[256 + 8 + 11];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    size_t at = 0;
    while (at < 256 && !(at + 8 <= got && std::memcmp(b + at, kStart, 8) == 0)) ++at;
    // Refuses both a missing sequence and one whose size parameter is cut off, so the reads up to
    // q[10] stay within the bytes obtained.
    if (at == 256 || at + 8 + 11 > got) return kImageNotRecognised;
    const uint8_t* q = b + at + 8;
    FaxPage p;
    p.width = be16(q + 4);
    p.height = be16(q + 6);
    switch (q[10]) {
    case 0x80: p.coding = kFaxG3OneD; break;
    case 0x81: p.coding = kFaxG3TwoD; break;
    case 0x82: p.coding = kFaxG4; break;
    default: return kImageNotRecognised;
    }
    // The image data marker follows within the next 256 bytes.
    const int64_t from = int64_t(at) + 8 + 11;
    uint8_t w[258];
    if (!streamSeekInside(stream, from)) return kImageNotRecognised;
    const size_t n = streamRead(w, 1, sizeof w, stream);
    size_t m = 0;
    while (m + 1 < n && !(w[m] == 0xFE && w[m + 1] == 0x92)) ++m;
    if (m + 1 >= n) return kImageNotRecognised;
    // Skips the two marker bytes and the two bytes after them. With the start sequence at 16, from
    // is 35, and a marker found right there puts the data at 39.
    p.dataOffset = from + int64_t(m) + 4;
    p.formatText = "IOCA CCITT";
    return readPage(stream, ctx, p);
}

ImageResult xionicsSmpReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[70];
    if (!streamReadExactly(stream, b, 12)) return kImageReadError;
    static const uint8_t kName[12] = {'X', 'i', 'o', 'n', 'i', 'c', 's', ' ', 'F', 0x1B, 0x7F, 0x00};
    // Only 10 of the 12 name bytes lie within the first 12 bytes of the file; the full name is
    // compared once the rest of the header is in.
    if (le16(b) != 0 || std::memcmp(b + 2, kName, 10) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 12, sizeof b - 12)) return kImageNotRecognised;
    if (std::memcmp(b + 2, kName, 12) != 0 || le16(b + 18) != 1 || le16(b + 43) != 0x001B || b[45] != 0x19 ||
        le16(b + 46) != 2 || b[50] != 0x1A || le16(b + 51) != 2)
        return kImageNotRecognised;
    FaxPage p;
    const uint16_t compression = le16(b + 28);
    // Numbers above 3 all fall to PackBits, so an unknown compression is not refused.
    p.coding = compression == 0   ? kFaxUncompressed
               : compression == 1 ? kFaxG3OneD
               : compression == 2 ? kFaxG3TwoD
               : compression == 3 ? kFaxG4
                                  : kFaxPackBits;
    p.rowBytes = le16(b + 31);
    p.width = 8 * p.rowBytes;
    p.height = le16(b + 33);
    p.xDpi = le16(b + 48);
    p.yDpi = le16(b + 53);
    p.dataOffset = 70;
    p.lsbFirst = true;
    // Rows stored as they are (plain or PackBits) hold 1 for black.
    p.invert = p.coding == kFaxUncompressed || p.coding == kFaxPackBits;
    p.formatText = "Xionics SMP";
    return readPage(stream, ctx, p);
}

// ---- format table rows
extern const FormatDescriptor fmtCals = {0, "cals", "CALS Raster", "cal,cals,gp4,mil", calsReadImage};
// A const object at namespace scope is private to its source file by default; extern makes these
// rows visible to the rest of the program. The last string of a row lists its names separated by
// commas without blanks.
extern const FormatDescriptor fmtIoca = {0, "ioca", "IOCA", "ica,ioca,mod", iocaReadImage};
extern const FormatDescriptor fmtKfx = {0, "kfx", "Kofax Group 4", "kfx", kofaxReadImage};
extern const FormatDescriptor fmtImt = {0, "imt", "IMNET Image", "imt", imnetReadImage};
extern const FormatDescriptor fmtNcr = {0, "ncr", "NCR Image", "ncr", ncrReadImage};
extern const FormatDescriptor fmtLda = {0, "lda", "LaserData", "lda", laserDataReadImage};
extern const FormatDescriptor fmtSmp = {0, "smp", "Xionics SMP", "smp", xionicsSmpReadImage};
extern const FormatDescriptor fmtAces = {0, "aces", "Aces200", "ace", aces200ReadImage};
extern const FormatDescriptor fmtAcc = {0, "acc", "Access", "g4,acc", accessReadImage};
extern const FormatDescriptor fmtSkn = {0, "skn", "Skantek", "skn", skantekReadImage};
extern const FormatDescriptor fmtVif = {0, "vif", "Verity", "vif", verityReadImage};
extern const FormatDescriptor fmtCat = {0, "cat", "Photomatrix", "cat", photomatrixReadImage};
extern const FormatDescriptor fmtHdru = {0, "hdru", "Apollo HDRU", "hdru,hdr,gn", apolloHdruReadImage};
extern const FormatDescriptor fmtBrk = {0, "brk", "Brooktrout 301", "brk,301,brt", brooktroutReadImage};
// The label here is independent of the format text that attG4ReadImage puts into the image header,
// which is just "AT&T".
extern const FormatDescriptor fmtAtt = {0, "att", "AT&T Group 4", "att", attG4ReadImage};
extern const FormatDescriptor fmtDsi = {0, "dsi", "CImage", "dsi", cimageReadImage};
