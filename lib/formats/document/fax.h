#pragma once
// Fax and document-imaging formats: Group 3 fax files read by our own
// one-dimensional decoder, Jeff's Image Format, raw Group 3 files behind short
// headers, fixed-header CCITT documents, and multi-page and tiled CCITT
// documents. Pages in CCITT codes go through the TIFF module's decoders.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax_page.h"

struct ReadContext;
struct WriteContext;
struct ImageHeaderRecord;

// ---- our own Group 3 decoder

// One code of the modified Huffman tables.
struct FaxCodeEntry {
    int32_t kind;     // 23 white term, 24 white make-up, 25 black term, 26 black make-up, 27 extended
    uint32_t value;   // the code's bits as a binary number, first bit highest
    uint32_t length;  // bits
    uint32_t run;     // pixels
};

constexpr int kFaxHashSlots = 1021;
constexpr int kFaxRowPixels = 1728;
constexpr int kFaxRowBytes = kFaxRowPixels / 8;

struct FaxG3State {
    const FaxCodeEntry* white[kFaxHashSlots];
    const FaxCodeEntry* black[kFaxHashSlots];
    int16_t bitOrder;   // 0 most significant bit first, else least significant first
    uint8_t byte;       // current byte
    uint8_t mask;       // bit of the current byte read next; 0: take a new byte
    int32_t eolCount;   // EOLs at the start of rows since the last EOL inside a row
    bool atEnd;         // the stream (or the budget) has ended
    int64_t budget;     // bytes the reader may still take; -1 no bound
    bool recordMode;    // one row per record: no page start, no page end
    bool pageEnded;     // the end-of-page code was met (not the end of the data)
    int32_t lastColumn; // pixels the last decoded row coded
    int32_t width;      // pixels of a row (1728 unless the reader sets it)
    bool lineBad;       // the last row held a code no table has, or more pixels than the width
};

void faxG3InitState(FaxG3State* state, int bitOrder);
void faxG3HashInsert(const FaxCodeEntry** hash, const FaxCodeEntry* entries, int count, uint32_t a, uint32_t b);
const FaxCodeEntry* faxG3HashFind(const FaxCodeEntry* const* hash, uint32_t length, uint32_t value, uint32_t a,
                                  uint32_t b);
// Clears count bits of a packed row from pixel first on (bit 7 is leftmost).
void faxPaintBlack(uint8_t* row, int32_t first, int32_t count);
// Decodes one row of the state's width, (width + 7) / 8 bytes (white 1,
// black 0; the caller sets them to 0xFF). Non-zero: the page has ended and
// row is not part of it. Row index 0 starts a page.
int faxG3DecodeRow(FileStream* stream, FaxG3State* state, uint8_t* row, int32_t rowIndex);

ImageResult faxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mobileFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult ricohFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult eyestarReadImage(FileStream* stream, ReadContext* ctx);

// ---- Jeff's Image Format

ImageResult jifReadImage(FileStream* stream, ReadContext* ctx);
ImageResult jifWrite(StreamSource* source, WriteContext* ctx);

// ---- pages through the TIFF module's CCITT decoders: fax_page.h

// One-dimensional Group 3 rows of width pixels from offset on, as many as
// the data holds (at most 4300): the page ends at its end-of-page code; data
// that end before it give the rows read and the truncated message. marked:
// the caller has found the format's signature, so a file that ends before
// its data is a cut file rather than none of this format. The header gives
// the format text and resolution.
ImageResult rawG3Read(FileStream* stream, ReadContext* ctx, int64_t offset, const char* formatText, int32_t width,
                      bool lsbFirst, bool marked, int32_t xDpi = 0, int32_t yDpi = 0);
ImageResult rawG3Read1728(FileStream* stream, ReadContext* ctx, int64_t offset, const char* formatText,
                          bool lsbFirst, bool marked);

ImageResult canonFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult jtFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult teliFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult oazFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult olicomFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult sciFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult ventaFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult worldportFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult smartFaxReadImage(FileStream* stream, ReadContext* ctx);

// ---- fixed-header CCITT documents

ImageResult brooktroutReadImage(FileStream* stream, ReadContext* ctx);
ImageResult attG4ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult kofaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult imnetReadImage(FileStream* stream, ReadContext* ctx);
ImageResult ncrReadImage(FileStream* stream, ReadContext* ctx);
ImageResult laserDataReadImage(FileStream* stream, ReadContext* ctx);
ImageResult apolloHdruReadImage(FileStream* stream, ReadContext* ctx);
ImageResult skantekReadImage(FileStream* stream, ReadContext* ctx);
ImageResult aces200ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult accessReadImage(FileStream* stream, ReadContext* ctx);
ImageResult verityReadImage(FileStream* stream, ReadContext* ctx);
ImageResult photomatrixReadImage(FileStream* stream, ReadContext* ctx);
ImageResult cimageReadImage(FileStream* stream, ReadContext* ctx);
ImageResult calsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult iocaReadImage(FileStream* stream, ReadContext* ctx);
ImageResult xionicsSmpReadImage(FileStream* stream, ReadContext* ctx);

// ---- multi-page and tiled documents

ImageResult winfaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult bitwareFaxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult edmicsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tg4ReadImage(FileStream* stream, ReadContext* ctx);
