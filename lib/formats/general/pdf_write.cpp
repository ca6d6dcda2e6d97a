// PDF writer: a PDF 1.4 document with one page per bitmap, each page showing
// one image XObject that fills it. Objects, cross-reference table and trailer
// are written as text; the image stream is coded as ASCII85, CCITT Group 4,
// run-length, LZW, Flate or JPEG by the save's compression option.
//
// Every offset and length is taken from the file position after the bytes
// went out, so the cross-reference table is exact; the Pages object is
// written at the close and lists only the pages that were completed.
#include "lib/formats/general/pdf_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/core/bitmap.h"
#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/doc_text.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/tiff/tiff_encoders.h"

namespace {

// The values ctx->params.compression may take. filterName and both switches in writeImageData must
// treat each one alike, or the dictionary would name a filter that does not match the stream.
enum PdfOption { kPdfAscii85 = 0, kPdfCcitt = 1, kPdfRunLength = 2, kPdfLzw = 3, kPdfFlate = 4, kPdfJpeg = 5 };

// Objects N to N + 9 of a page: page, contents, contents length, ProcSet, an empty dictionary,
// image, image length, colour space, palette, palette length. The first page takes 4 to 13, the
// second 14 to 23.
constexpr int32_t kObjectsPerPage = 10;
constexpr int32_t kFirstPageObject = 4;
constexpr int64_t kMaxXrefOffset = 9999999999LL;  // ten digits

// One per open document, zeroed when allocated. It owns the stream and both arrays, which
// freeWriter releases. Once failed is set nothing clears it, so writers can carry on and the
// outcome is tested at the end of a page or of the document.
struct PdfWriter {
    FileStream* stream;
    int64_t* offsets;   // file offset of each object by number, -1 while unwritten
    int32_t capacity;   // entries of offsets
    int32_t objects;    // highest object number used
    int32_t pagesObject, infoObject, catalogObject;
    // Also the room in kids, so pdfMultiPageAdd must refuse a page beyond it.
    int32_t plannedPages;
    int32_t pagesAdded; // pages whose objects were begun
    int32_t* kids;      // page objects of completed pages
    int32_t kidCount;
    int32_t started;    // document header written
    int32_t failed;     // a write failed
    char name[1024];    // the document's title: the final file's name
};

// ---- output

int64_t tellOf(PdfWriter* w) {
    // A stream without a FILE has no position. The -1 makes beginObject mark the document as
    // failed.
    if (!w->stream->file) return -1;
    const off_t at = ftello(w->stream->file);
    return at < 0 ? -1 : int64_t(at);
}

// Errors are collected in w->failed rather than returned, so a run of prints needs one test at its
// end.
#define PDF_OUT(w, ...)                                            \
    do {                                                           \
        if (docPrintf((w)->stream, __VA_ARGS__) < 0) (w)->failed = 1; \
    } while (0)

// Makes offsets[highest] a valid index by doubling from 64: a highest of 64 with capacity 64 grows
// to 128. It must run before beginObject, which indexes without a check.
bool ensureObjects(PdfWriter* w, int32_t highest) {
    if (highest < w->capacity) return true;
    int32_t cap = w->capacity ? w->capacity : 64;
    while (cap <= highest) cap *= 2;
    int64_t* grown = static_cast<int64_t*>(std::realloc(w->offsets, size_t(cap) * sizeof(int64_t)));
    // offsets is replaced only after success, so on failure w still owns the old array and its
    // entries.
    if (!grown) return false;
    for (int32_t i = w->capacity; i < cap; ++i) grown[i] = -1;
    w->offsets = grown;
    w->capacity = cap;
    return true;
}

// Records where the object starts, so it must come directly before the object's text. Numbers may
// arrive out of order: the Pages object, number 3, is begun after all the pages, and objects keeps
// the highest number seen.
void beginObject(PdfWriter* w, int32_t number) {
    const int64_t at = tellOf(w);
    if (at < 0) w->failed = 1;
    w->offsets[number] = at;
    if (number > w->objects) w->objects = number;
    PDF_OUT(w, "%d 0 obj\n", number);
}

// A literal string: parentheses and backslashes escaped, line breaks as
// escapes so a name cannot break the line.
void escapeString(const char* text, char* out, size_t size) {
    size_t o = 0;
    // Leaves room for a two-character escape and the final zero; a longer text is cut between
    // characters, never inside an escape.
    for (const char* p = text; *p && o + 3 < size; ++p) {
        const char c = *p;
        if (c == '(' || c == ')' || c == '\\') {
            out[o++] = '\\';
            out[o++] = c;
        } else if (c == '\n' || c == '\r') {
            out[o++] = '\\';
            out[o++] = c == '\n' ? 'n' : 'r';
        } else {
            out[o++] = c;
        }
    }
    out[o] = 0;
}

// ---- ASCII85

struct Ascii85State {
    uint8_t group[4];
    int32_t count;     // bytes in group
    int32_t budget;    // characters left on the line
    uint8_t out[4096];
    int32_t used;
    PdfWriter* writer;
};

void a85Flush(Ascii85State* a) {
    if (a->used && streamWrite(a->out, 1, size_t(a->used), a->writer->stream) != size_t(a->used))
        a->writer->failed = 1;
    a->used = 0;
}

void a85Char(Ascii85State* a, char c) {
    // One call adds at most two characters, a line break and c, so flushing here keeps out within
    // its bounds.
    if (a->used > int32_t(sizeof a->out) - 4) a85Flush(a);
    // The first line holds 72 characters; later ones can hold 73, as the character after a break
    // is not counted. A '%' is a valid ASCII85 digit but never starts a line, where it could be
    // taken for a PDF comment; the break waits for the next character.
    if (--a->budget < 0 && c != '%') {
        a->out[a->used++] = '\n';
        a->budget = 72;
    }
    a->out[a->used++] = uint8_t(c);
}

// Reads the four bytes as one big-endian number and takes base 85 digits from the last to the
// first. Bytes 0, 0, 0, 1 give four '!' and then '"'.
void a85Encode(const uint8_t* g, char* five) {
    uint32_t v = uint32_t(g[0]) << 24 | uint32_t(g[1]) << 16 | uint32_t(g[2]) << 8 | g[3];
    for (int i = 4; i >= 0; --i) {
        five[i] = char('!' + v % 85);
        v /= 85;
    }
}

void a85Init(Ascii85State* a, PdfWriter* w) {
    std::memset(a, 0, sizeof *a);
    a->budget = 72;
    a->writer = w;
}

void a85PutByte(Ascii85State* a, uint8_t byte) {
    a->group[a->count++] = byte;
    if (a->count < 4) return;
    a->count = 0;
    // A full group of zeros has the one-character short form 'z'.
    if (!(a->group[0] | a->group[1] | a->group[2] | a->group[3])) {
        a85Char(a, 'z');
        return;
    }
    char five[5];
    a85Encode(a->group, five);
    for (char c : five) a85Char(a, c);
}

void a85Finish(Ascii85State* a) {
    if (a->count) {
        for (int i = a->count; i < 4; ++i) a->group[i] = 0;
        char five[5];
        a85Encode(a->group, five);  // an all-zero partial group comes out as "!!..."
        // A partial group of n bytes gives n + 1 characters, which is enough to restore them. A
        // single 0xFF is padded to 0xFF000000 and comes out as "rr".
        for (int i = 0; i <= a->count; ++i) a85Char(a, five[i]);
        a->count = 0;
    }
    a85Char(a, '~');
    a85Char(a, '>');
    if (a->used >= int32_t(sizeof a->out)) a85Flush(a);
    a->out[a->used++] = '\n';
    // The buffer must be empty before the caller takes the end position, or the stream's length
    // would come out short.
    a85Flush(a);
}

// ---- document header

void writeDocumentHeader(PdfWriter* w) {
    PDF_OUT(w, "%%PDF-1.4 \n");
    // The name has at most 1023 characters, and escaping can at most double them, so the title
    // always fits.
    char title[2100];
    escapeString(w->name, title, sizeof title);
    const std::time_t now = std::time(nullptr);
    std::tm t;
    std::memset(&t, 0, sizeof t);
    localtime_r(&now, &t);
    char date[64];
    std::snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    w->infoObject = 1;
    beginObject(w, 1);
    PDF_OUT(w, "<<\n/Creator (Tarvel)\n/Title (%s)\n/CreationDate (%s)\n/ModDate (%s)\n/Producer (Tarvel)\n>>\nendobj\n",
            title, date, date);
    w->catalogObject = 2;
    beginObject(w, 2);
    // Refers ahead to object 3, which writePagesObject fills in at the close. Its offset stays -1
    // until then.
    PDF_OUT(w, "<<\n/Type /Catalog\n/Pages %d 0 R\n>>\nendobj\n", 3);
    w->pagesObject = 3;
    // Reserves number 3 as well, so the first page starts at kFirstPageObject.
    w->objects = 3;
    w->started = 1;
}

// The Pages object, written last: its Kids are the pages that exist.
void writePagesObject(PdfWriter* w) {
    // With no completed page this gives an empty Kids array and a Count of 0.
    beginObject(w, w->pagesObject);
    PDF_OUT(w, "<<\n/Type /Pages\n/Kids [ ");
    for (int32_t i = 0; i < w->kidCount; ++i) PDF_OUT(w, "%d 0 R ", w->kids[i]);
    PDF_OUT(w, "]\n/Count %d\n>>\nendobj\n", w->kidCount);
}

// Must follow the last object, since it lists the offsets gathered by beginObject. The counts are
// objects + 1 because object 0, the head of the free list, has an entry too.
void writeTrailer(PdfWriter* w) {
    const int64_t xref = tellOf(w);
    if (xref < 0 || xref > kMaxXrefOffset) w->failed = 1;
    PDF_OUT(w, "xref\n0 %d\n0000000000 65535 f \n", w->objects + 1);
    for (int32_t i = 1; i <= w->objects; ++i) {
        const int64_t at = w->offsets[i];
        if (at < 0 || at > kMaxXrefOffset) {
            w->failed = 1;
            PDF_OUT(w, "0000000000 65535 f \n");
        } else {
            // Entries must be exactly 20 bytes, as readers find them by multiplying. An object at
            // offset 10 is written as 0000000010 00000 n, then a space and a line feed.
            PDF_OUT(w, "%010lld 00000 n \n", static_cast<long long>(at));
        }
    }
    PDF_OUT(w, "trailer\n<<\n/Size %d\n/Info %d 0 R\n/Root %d 0 R\n>>\nstartxref\n%lld\n%%%%EOF\n", w->objects + 1,
            w->infoObject, w->catalogObject, static_cast<long long>(xref));
}

// ---- page

struct PageLayout {
    int option;
    int bits;          // bits per pixel fetched: 1, 8 or 24
    int32_t rowBytes;  // bytes of one stored row
    bool bilevel, palette, trueColour;
};

const char* filterName(int option) {
    switch (option) {
    case kPdfRunLength: return "RunLengthDecode";
    case kPdfLzw: return "LZWDecode";
    case kPdfFlate: return "FlateDecode";
    case kPdfJpeg: return "DCTDecode";
    case kPdfCcitt: return "CCITTFaxDecode";
    default: return "ASCII85Decode";
    }
}

// The coders of one image stream; only the option's coder is set up.
struct PageCoders {
    CcittEncoderState ccitt;
    TiffLzwEncoder lzw;
    TiffDeflateState deflate;
    Ascii85State a85;
};

// Image data of the page, coded by layout.option; returns the page result.
ImageResult writeImageData(PdfWriter* w, WriteContext* ctx, WriteHeaderRecord* h, const PageLayout& L) {
    // The JPEG writer runs the whole image itself, so writePage leaves out beginWrite and endWrite
    // for this option and the header record is not used here.
    if (L.option == kPdfJpeg) return jpegWriteImage(w->stream, ctx);
    FileStream* s = w->stream;
    // Zeroed, so the closing switch can test ccitt.buffer and lzw.table after a setup that failed.
    PageCoders* c = static_cast<PageCoders*>(std::calloc(1, sizeof(PageCoders)));
    if (!c) return kImageNoMemory;
    ImageResult r = kImageOk;
    switch (L.option) {
    case kPdfCcitt:
        c->ccitt.bytesPerRow = L.rowBytes;
        c->ccitt.rowWidth = ctx->width;
        c->ccitt.compression = 4;
        if (ccittEncoderInit(s, &c->ccitt)) r = kImageNoMemory;
        else ccittBeginStrip(&c->ccitt);
        break;
    case kPdfLzw:
        if (tiffLzwEncoderInit(&c->lzw)) r = kImageNoMemory;
        else tiffLzwBeginStrip(&c->lzw, s);
        break;
    case kPdfFlate:
        // Streamed through zlib: no whole-page buffer whatever the page size.
        tiffDeflateClear(&c->deflate);
        if (!tiffDeflateInit(&c->deflate, s) || !tiffDeflateBeginStrip(&c->deflate)) r = kImageCodecError;
        break;
    case kPdfRunLength: break;
    default: a85Init(&c->a85, w); break;
    }
    // A cancel ends the run-length and LZW pages; other row failures end any page.
    const bool cancelStops = L.option == kPdfRunLength || L.option == kPdfLzw;
    for (int32_t y = 0; !r && y < ctx->height; ++y) {
        const ImageResult got = ctx->getLines(ctx, y, 1);
        // For the other options a cancelled fetch does not stop the loop: the row is coded as it
        // stands in the buffer and the page runs to its full height.
        if (got && (got != kImageCancelled || cancelStops)) {
            r = got;
            break;
        }
        uint8_t* row = h->rowBuffer;
        // Bilevel rows fetched at 8 bits hold 0 or 1: the image is 8-bit grey.
        if (L.bilevel && L.bits == 8)
            for (int32_t i = 0; i < L.rowBytes; ++i) row[i] = row[i] ? 0xFF : 0x00;
        switch (L.option) {
        case kPdfCcitt:
            for (int32_t i = 0; i < L.rowBytes; ++i) row[i] = uint8_t(~row[i]);  // 1 is black in fax data
            r = ccittEncodeRows(row, L.rowBytes, &c->ccitt);
            break;
        case kPdfRunLength: {
            int32_t coded = 0;
            if (streamWritePackBits(s, row, L.rowBytes, &coded)) r = kImageNoMemory;
            break;
        }
        case kPdfLzw: tiffLzwEncodeStrip(&c->lzw, row, L.rowBytes, s); break;
        case kPdfFlate:
            if (!tiffDeflateWrite(&c->deflate, row, L.rowBytes)) w->failed = 1;
            break;
        default:
            for (int32_t i = 0; i < L.rowBytes; ++i) a85PutByte(&c->a85, row[i]);
            break;
        }
        // r stays kImageOk here; writePage sees w->failed and reports the write error.
        if (w->failed) break;
    }
    // Every stream is closed properly, so its length and the file stay valid.
    int64_t coded = 0;
    // Reached after errors too. Each case ends its coded data and releases what its coder holds
    // before the shared block is freed.
    switch (L.option) {
    case kPdfCcitt:
        if (c->ccitt.buffer) {
            ccittEndStrip(&c->ccitt);
            if (c->ccitt.writeFailed) w->failed = 1;
        }
        ccittEncoderClose(&c->ccitt);
        break;
    case kPdfLzw:
        if (c->lzw.table && tiffLzwEndStrip(&c->lzw, s, &coded)) w->failed = 1;
        tiffLzwEncoderFree(&c->lzw);
        break;
    case kPdfFlate:
        // After a failed setup there is no strip to finish, only the state to release.
        if (r != kImageCodecError && !tiffDeflateFinishStrip(&c->deflate, &coded)) w->failed = 1;
        tiffDeflateEnd(&c->deflate);
        break;
    case kPdfRunLength:
        if (streamPutc(128, s) == EOF) w->failed = 1;  // end of data
        break;
    default: a85Finish(&c->a85); break;
    }
    std::free(c);
    return r;
}

// Writes a length object for a stream that ran from start to end.
void writeLengthObject(PdfWriter* w, int32_t number, int64_t start, int64_t end) {
    beginObject(w, number);
    const long long n = start >= 0 && end >= start ? end - start : 0;
    if (start < 0 || end < start) w->failed = 1;
    PDF_OUT(w, "%lld\nendobj\n", n);
}

// Completes the document and flushes it; false when a write failed.
bool finishDocument(PdfWriter* w) {
    if (!w->stream) return false;
    // A document without pages is still a well-formed, empty one.
    if (!w->started && ensureObjects(w, kFirstPageObject)) writeDocumentHeader(w);
    if (w->started) {
        writePagesObject(w);
        writeTrailer(w);
    }
    // Buffered bytes may fail only when they reach the disk, so the flush comes before the result
    // is decided.
    if (w->stream->file && std::fflush(w->stream->file) != 0) w->failed = 1;
    return !w->failed && w->started;
}

void freeWriter(PdfWriter* w) {
    if (w->stream) streamClose(w->stream);
    std::free(w->offsets);
    std::free(w->kids);
    std::free(w);
}

// Writes the ten objects of one page. The caller must have written the document header and checked
// that kids has a free slot.
ImageResult writePage(PdfWriter* w, WriteContext* ctx) {
    const uint16_t cls = ctx->pixelType;
    PageLayout L;
    L.bilevel = cls == kPixBilevel;
    L.palette = cls == kPixPalette;
    L.trueColour = cls == kPixTrueColor;
    // The caller's option is adjusted in place, as the page is written.
    int16_t& option = ctx->params.compression;
    if (option < kPdfAscii85 || option > kPdfJpeg) option = kPdfAscii85;  // no filter of ours can say otherwise
    // JPEG takes only grey and true colour pages whose source is not CMYK. A palette or bilevel
    // page asking for it becomes ASCII85, a true colour page from a CMYK source becomes Flate.
    if (option == kPdfJpeg && ((!L.trueColour && cls != kPixGrey) || ctx->sourceType == kPixCmyk))
        option = L.trueColour ? kPdfFlate : kPdfAscii85;
    if (option == kPdfCcitt && !L.bilevel) option = kPdfFlate;
    L.option = option;

    const int64_t width = ctx->width, height = ctx->height;
    if (width <= 0 || height <= 0) return kImageBadParameter;
    int64_t rowBytes;
    if (L.bilevel && option == kPdfCcitt) {
        L.bits = 1;
        // Rows are padded to 16-bit words: a width of 17 takes 4 bytes.
        rowBytes = 2 * ((width + 15) / 16);
    } else if (L.trueColour) {
        L.bits = 24;
        rowBytes = 3 * width;
    } else {
        L.bits = 8;
        rowBytes = width;
    }
    // Computed in 64 bits so that a huge width is refused here instead of wrapping: 800,000,000
    // true colour pixels would need 2,400,000,000 bytes.
    if (rowBytes > INT32_MAX) return kImageBadParameter;
    L.rowBytes = int32_t(rowBytes);

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    std::strcpy(h.formatName, "PDF");
    h.planes = 1;
    h.bitsPerPlane = int16_t(L.bits);
    h.bytesPerPlane = L.rowBytes;
    h.rowsPerCall = 1;
    if (L.palette || L.bilevel) {
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    if (option != kPdfJpeg) {
        // Comes before any object is written, so a refusal here leaves the document as it was and
        // uses no object numbers.
        const ImageResult r = ctx->beginWrite(ctx, &h);
        if (r) return r;
    }

    const int32_t k = w->pagesAdded;
    const int32_t N = w->objects + 1;
    if (!ensureObjects(w, N + kObjectsPerPage)) {
        if (option != kPdfJpeg) ctx->endWrite(ctx);
        return kImageNoMemory;
    }
    // Counts failed pages too, so k, and with it the image name, is not used twice.
    ++w->pagesAdded;

    const int xdpi = ctx->xDpi > 0 ? ctx->xDpi : 72, ydpi = ctx->yDpi > 0 ? ctx->yDpi : 72;
    // Pixels to points, 72 to the inch: 2550 pixels at 300 dpi make 612 points. A missing
    // resolution counts as 72, one point per pixel.
    const double wpt = double(width) * 72.0 / xdpi, hpt = double(height) * 72.0 / ydpi;
    const long long wr = static_cast<long long>(wpt + 0.5), hr = static_cast<long long>(hpt + 0.5);

    beginObject(w, N);
    PDF_OUT(w, "<<\n/Type /Page\n/Parent %d 0 R\n/Resources <<\n/XObject << /Im%d %d 0 R >>\n/ProcSet %d 0 R >>\n", 3,
            k, N + 5, N + 3);
    PDF_OUT(w, "/MediaBox [0 0 %lld %lld]\n/CropBox [0 0 %lld %lld]\n/Contents %d 0 R\n>>\nendobj\n", wr, hr, wr, hr,
            N + 1);

    beginObject(w, N + 1);
    PDF_OUT(w, "<<\n/Length %d 0 R\n>>\nstream\n", N + 2);
    int64_t start = tellOf(w);
    // An image XObject covers the unit square, so the matrix scales it to the page. It uses the
    // unrounded size: 1001 pixels at 300 dpi draw 240.24 points wide in a box of 240.
    PDF_OUT(w, "q\n%g 0 0 %g 0 0 cm\n/Im%d Do\nQ\n", wpt, hpt, k);
    int64_t end = tellOf(w);
    PDF_OUT(w, "endstream\nendobj\n");
    writeLengthObject(w, N + 2, start, end);

    beginObject(w, N + 3);
    PDF_OUT(w, "[ /PDF /Text /Image%c ]\nendobj\n", L.trueColour ? 'C' : option == kPdfCcitt ? 'B' : 'I');
    beginObject(w, N + 4);
    PDF_OUT(w, "<<\n>>\nendobj\n");

    beginObject(w, N + 5);
    PDF_OUT(w, "<<\n/Type /XObject\n/Subtype /Image\n/Name /Im%d\n/Filter [ /%s ]\n", k, filterName(option));
    if (option == kPdfCcitt)
        PDF_OUT(w, "/DecodeParms [ << /K -1 /Columns %lld /Rows %lld >> ]\n", static_cast<long long>(width),
                static_cast<long long>(height));
    PDF_OUT(w, "/Width %lld\n/Height %lld\n/ColorSpace %d 0 R\n/BitsPerComponent %d\n/Length %d 0 R\n>>\nstream\n",
            static_cast<long long>(width), static_cast<long long>(height), N + 7, option == kPdfCcitt ? 1 : 8, N + 6);
    // Taken right after the line break that follows the stream keyword; end is taken before the
    // break ahead of endstream, so neither is counted in the length.
    start = tellOf(w);
    const ImageResult r = writeImageData(w, ctx, &h, L);
    end = tellOf(w);
    PDF_OUT(w, "\nendstream\nendobj\n");
    writeLengthObject(w, N + 6, start, end);

    beginObject(w, N + 7);
    // 255 is the highest index, which matches the 768 bytes (256 entries of three) written as
    // object N + 8.
    if (L.palette)
        PDF_OUT(w, "[ /Indexed /DeviceRGB %d %d 0 R ]\nendobj\n", 255, N + 8);
    else
        PDF_OUT(w, "/Device%s\nendobj\n", L.trueColour ? "RGB" : "Gray");

    beginObject(w, N + 8);
    start = end = 0;
    if (h.palette && option != kPdfCcitt && option != kPdfJpeg) {
        if (option == kPdfAscii85) PDF_OUT(w, "<<\n/Filter [ /ASCII85Decode ]\n");
        else PDF_OUT(w, "<<\n");
        PDF_OUT(w, "/Length %d 0 R\n>>\nstream\n", N + 9);
        start = tellOf(w);
        if (option == kPdfAscii85) {
            Ascii85State a;
            a85Init(&a, w);
            for (int i = 0; i < 768; ++i) a85PutByte(&a, h.palette[i]);
            a85Finish(&a);
        } else if (streamWrite(h.palette, 1, 768, w->stream) != 768) {
            w->failed = 1;
        }
        end = tellOf(w);
        PDF_OUT(w, "\nendstream\nendobj\n");
    } else {
        // Objects N + 8 and N + 9 are written even without palette data, so the page's numbers
        // leave no gap in the cross-reference table.
        PDF_OUT(w, "<<\n>>\nendobj\n");
    }
    writeLengthObject(w, N + 9, start, end);
    if (option != kPdfJpeg) ctx->endWrite(ctx);

    // A write failure takes precedence over the result of the image data.
    if (w->failed) return kImageWriteError;
    if (r) return r;
    // Only now does the page become part of the document. Objects of a failed page stay in the
    // file and the table, but Kids does not list them.
    w->kids[w->kidCount++] = N;
    return kImageOk;
}

}  // namespace

// Fills four entries, so caps must have room for them.
void pdfWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixPalette, kPixBilevel};
    for (int i = 0; i < 4; ++i) caps[i].pixelType = kTypes[i];
}

// Prepares the writer but writes nothing: the header waits for the first page, or for the close if
// none comes. On failure *state stays null and nothing is left to release.
ImageResult pdfMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx) {
    *state = nullptr;
    PdfWriter* w = static_cast<PdfWriter*>(std::calloc(1, sizeof(PdfWriter)));
    if (!w) return kImageNoMemory;
    w->plannedPages = pageCount > 0 ? pageCount : 1;
    // A count of zero or less plans one page. The array never grows, so this fixes how many pages
    // can be completed.
    w->kids = static_cast<int32_t*>(std::calloc(size_t(w->plannedPages), sizeof(int32_t)));
    if (!w->kids) {
        std::free(w);
        return kImageNoMemory;
    }
    docTextTo1252(docBaseName(writerFinalPath(source->path, ctx)), w->name, 513);
    w->stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!w->stream) {
        std::free(w->kids);
        std::free(w);
        return kImageCannotCreate;
    }
    *state = w;
    return kImageOk;
}

ImageResult pdfMultiPageAdd(void* state, WriteContext* ctx) {
    PdfWriter* w = static_cast<PdfWriter*>(state);
    if (!w || !w->stream) return kImageBadParameter;
    // Counts completed pages only, so a page that failed does not use up a place.
    if (w->kidCount >= w->plannedPages) return kImageBadPixelType;
    if (!w->started) {
        // Covers the three document objects and the first page's ten in one step, before
        // beginObject stores any offset.
        if (!ensureObjects(w, kFirstPageObject + kObjectsPerPage)) return kImageNoMemory;
        writeDocumentHeader(w);
        if (w->failed) return kImageWriteError;
    }
    return writePage(w, ctx);
}

// Frees the writer whatever the outcome, so state must not be used again.
ImageResult pdfMultiPageClose(void* state, WriteContext*) {
    PdfWriter* w = static_cast<PdfWriter*>(state);
    if (!w) return kImageBadParameter;
    const bool ok = finishDocument(w);
    freeWriter(w);
    return ok ? kImageOk : kImageWriteError;
}

// Runs the multi-page steps for one page, but finishes and frees the writer itself instead of
// calling pdfMultiPageClose, so that the page's own error is returned in preference to one from
// the finish.
ImageResult pdfWriteImage(StreamSource* source, WriteContext* ctx) {
    void* state = nullptr;
    ImageResult r = pdfMultiPageOpen(source, 1, &state, ctx);
    if (r) return r;
    PdfWriter* w = static_cast<PdfWriter*>(state);
    r = pdfMultiPageAdd(w, ctx);
    // The document is completed even when its page failed.
    if (!finishDocument(w) && !r) r = kImageWriteError;
    freeWriter(w);
    return r;
}
