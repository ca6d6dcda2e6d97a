#pragma once
// The reader protocol. A format module includes this header, describes its
// image in an ImageHeaderRecord, calls begin-image, hands rows to put-lines
// and finishes with end-image; the library allocates and converts.
#include <cstddef>
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/info_text.h"
#include "lib/core/load_types.h"
#include "lib/core/metadata_types.h"
#include "lib/core/pixelrows.h"
#include "lib/core/result.h"
#include "lib/core/stream.h"

struct ReadContext;

// Higher bits of ImageHeaderRecord::layoutFlags that the pipeline itself tests;
// the row forms below them are the RowLayoutFlags of the row converters.
enum ReaderLayoutBits : uint32_t {
    kLayoutLabUnsignedD50 = 0x40000,
    kLayoutLabUnsigned = 0x60000,
    kLayoutLabSignedD50 = 0x80000,
    kLayoutLabSigned = 0x180000,
    kLayoutResizeAfter = 0x1400000,  // thumbnails reduced after loading
    kLayoutAlphaMaybeUnused = 0x2000000,
    // The reader hands over every row once, top to bottom: the bitmap need not
    // be zeroed first, and rows may be decoded straight into it.
    kLayoutSequentialRows = 0x4000000,
    // The rows are the picture's final pixels: end-image has no palette,
    // colour model or alpha of its own to apply to them.
    kLayoutFinalRows = 0x8000000,
};

// Pixel layouts a reader of kLayoutSequentialRows may decode into the bitmap's
// rows itself (readerDirectRow); X is an alpha byte the reader sets to 255.
enum ReaderDirectForm : int16_t {
    kDirectNone = 0,
    kDirectGrey = 1,
    kDirectRgb = 2,
    kDirectBgr = 3,
    kDirectRgbx = 4,
    kDirectBgrx = 5,
    kDirectXbgr = 6,
    kDirectXrgb = 7,
};

// Groups of layout bits the pipeline tests together.
constexpr uint32_t kLayoutLabAny = 0x1E0000u;
constexpr uint32_t kLayoutCmykAny = kRowCmykInverted | kRowCmykStored;
constexpr uint32_t kLayoutPacked16 = kRow555 | kRow565 | kRow555RedLow | kRow444High | kRow444Low | kRow555Red11 |
                                     kRow555Green5;
// Forms the box filter cannot take while reading.
constexpr uint32_t kLayoutNoBoxFilter = kLayoutResizeAfter | kLayoutLabAny | kLayoutCmykAny | kRowPlaneByPlane;

// Orientation codes of a header: bottom-up and mirrored rows, and transposed storage.
enum ReaderOrientation : int16_t {
    kOrientMirrored = 0x1,
    kOrientBottomUp = 0x10,
    kOrientTransposed = 0x80,
};

// Transposed storage, mirrored or bottom-up or both: end-image turns it.
inline bool orientationIsTransposed(int16_t o) {
    return (o & ~(kOrientMirrored | kOrientBottomUp)) == kOrientTransposed;
}
// The quarter turn that follows the mirror: counter-clockwise when the rows
// are mirrored and bottom-up alike.
inline int32_t orientationQuarterTurn(int16_t o) {
    return ((o & kOrientMirrored) != 0) == ((o & kOrientBottomUp) != 0) ? -90 : 90;
}

struct ImageHeaderRecord {
    uint32_t layoutFlags;
    int16_t orientation;
    int32_t rowsPerCall;     // rows one put-lines call may carry
    uint8_t* rowBuffer;      // set by begin-image: the reader's rows go here
    int32_t width, height;
    int16_t planes;
    int16_t bitsPerPlane;
    int16_t components;      // 0: derived from the bits
    int16_t extraValue;
    int32_t bytesPerPlane;   // bytes of one plane row in the file
    int32_t xDpi, yDpi;
    int32_t fullWidth, fullHeight, fullBytesPerPlane;  // set when a preview stands in for the image
    int32_t fullBits;
    int32_t fullComponents;
    int16_t compression;     // CompressionCode
    int16_t colorModel;      // ColorModel
    int16_t transparentIndex;
    char compressionText[160];
    char formatText[130];
    uint32_t bestRatio;      // most decoded bytes one stored byte can give; 0: the library's default
};

typedef ImageResult (*ReadContextBeginImage)(ReadContext*, ImageHeaderRecord*);
typedef ImageResult (*ReadContextPutLines)(ReadContext*, int plane, int row, int count);
typedef void (*ReadContextEndImage)(ReadContext*, int paletteForm, int paletteBits, const void* palette);

struct ReadContext {
    // The library's callbacks, in this order (plug-ins call through them).
    ReadContextBeginImage beginImage;
    ReadContextPutLines putLines;
    ReadContextEndImage endImage;
    void (*headerInit)(ImageHeaderRecord*);
    int (*pluginDirectory)(char* buffer, size_t size);
    uint32_t (*tempFileName)(char* out);
    ImageResult (*readTiff)(FileStream*, ReadContext*);
    void (*sourceInit)(StreamSource*, const char*);
    FileStream* (*streamOpen)(const StreamSource*, int mode);
    void (*streamClose)(FileStream*);
    int32_t (*getPage)(ReadContext*, int flag);
    void (*addMetadata)(ReadContext*, uint32_t kind, const void* data, int32_t length);

    ReaderValues readerValues;
    int32_t imageCount;       // set to 1 before a reader runs; readers store the page count
    int32_t pluginNumber;
    char message[64];         // "NAME : text !" left by a reader that passes the file on
    LoadParams params;
    uint32_t transformFlags;
    int32_t readerValue4;
    uint8_t* convertedProfile;  // output profile of an ICC conversion
    int32_t convertedProfileSize;
    ReadRowState rows;
    const char* path;
    BitmapRecord* bitmap;
    ImageInfoRecord* info;
    int32_t rowsDone;
    int16_t infoOnly;
    uint16_t cancelled;
    uint8_t alphaValue;
    uint8_t alphaSeen;
    uint8_t begun;
    int32_t progressMark;
    uint32_t noPixels;
    int32_t formatIndex;      // the entry being tried
    MetadataBlock* metadata;
    TagList* tagList;
    TagList* makerNoteList;
    char* makerName1;
    char* makerName2;
    char* comment;
    int32_t infoCount;
    int32_t failure;          // ImageFailure behind message (in what was padding)
    char* infoTexts[kInfoTextMax];
    int64_t rowBufferSize;    // bytes behind rows.rowBuffer
    int64_t sourceBytes;      // size of the file being read; 0 when unknown
};

// Plug-ins are built against these layouts.
static_assert(sizeof(void*) != 8 || (sizeof(ReadContext) == 1344 && offsetof(ReadContext, readerValues) == 96 &&
                                     offsetof(ReadContext, infoTexts) == 816),
              "ReadContext layout");
static_assert(sizeof(void*) != 8 || (sizeof(ImageInfoRecord) == 768 && offsetof(ImageInfoRecord, readerValues) == 44 &&
                                     offsetof(ImageInfoRecord, pageRequested) == 760),
              "ImageInfoRecord layout");

// ---- the protocol
void readerHeaderInit(ImageHeaderRecord* header);

// ---- building a header
// The header's format text, printf-style, cut to the field.
void readerFormatText(ImageHeaderRecord* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A fresh header (readerHeaderInit) with its format text (null: none) and
// `planes` planes of `bits` bits a pixel, each plane row packed to whole
// bytes; a reader with padded rows sets bytesPerPlane after.
void readerHeaderPlanes(ImageHeaderRecord* h, const char* formatText, int32_t width, int32_t height, int planes,
                        int bits);
// The sides and depth of a header begun earlier with readerHeaderInit, for
// readers whose header gathers its text, flags and resolution on a walk
// through the file before the picture's size is known. Rows packed as above.
void readerHeaderShape(ImageHeaderRecord* h, int32_t width, int32_t height, int planes, int bits);
// The usual shapes, one plane of whole pixels.
inline void readerHeaderPixels(ImageHeaderRecord* h, const char* formatText, int32_t width, int32_t height, int bits) {
    readerHeaderPlanes(h, formatText, width, height, 1, bits);
}
inline void readerHeaderBilevel(ImageHeaderRecord* h, const char* formatText, int32_t width, int32_t height) {
    readerHeaderPlanes(h, formatText, width, height, 1, 1);
}
inline void readerHeaderRgb(ImageHeaderRecord* h, const char* formatText, int32_t width, int32_t height,
                            int sampleBits = 8) {
    readerHeaderPlanes(h, formatText, width, height, 1, 3 * sampleBits);
}

ImageResult readerBeginImage(ReadContext* ctx, ImageHeaderRecord* header);
ImageResult readerPutLines(ReadContext* ctx, int plane, int row, int count);
ImageResult readerPutTileLines(ReadContext* ctx, int plane, int row, int count, int x, int width);
ImageResult readerReadRawLines(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* header);
int readerPollCancel(ReadContext* ctx);
void readerEndImage(ReadContext* ctx, int paletteForm, int paletteBits, const void* palette);
// The page a reader should decode (0 when flag is set).
int32_t readerGetPage(ReadContext* ctx, int flag);
// Direct rows (after begin-image): the form the reader may write the bitmap's
// rows in, kDirectNone when rows must go through put-lines; where reader row
// `row` lives in the bitmap; and the count of rows the reader wrote there
// itself, which runs progress and cancel as put-lines does.
int readerDirectForm(const ReadContext* ctx);
uint8_t* readerDirectRow(ReadContext* ctx, int32_t row);
ImageResult readerPutDirectLines(ReadContext* ctx, int count);
// Mirror a row in place: bit by bit, or pixel by pixel of `step` bytes (up to 16).
void rowReverseBits(uint8_t* row, int32_t width);
void rowReversePixels(uint8_t* row, int32_t width, int step);
// Frees the row buffers of begin-image (end-image and failed readers).
void readerReleaseRows(ReadContext* ctx);
// Emits the box filter's last open output row when it is still missing.
void readerFlushBoxFilter(ReadContext* ctx);
// Makes the rows of a resize while reading that are still missing.
void readerFinishFiltered(ReadContext* ctx);

// ---- rows handed on as they are made (LoadParams::rowSink)
// The picture whose rows a LoadRowSink takes: the bitmap end-image will
// finish, without pixels.
struct LoadRowShape {
    int32_t width, height;          // the finished bitmap's, as its
    uint16_t pixelType;             // pixel type
    uint16_t bytesPerPixel;         // and pixel size
    int32_t bytesPerLine;           // of each row handed over
    const MetadataBlock* metadata;  // all the reader gathers: it adds nothing once rows come
    uint32_t transformFlags;        // the load's ImageInfoRecord::transformFlags so far
};
// LoadParams::rowSink points at one. Where end-image has nothing to do to the
// picture as a whole (8-bit grey or colour rows stored as they are, upright,
// no profile to apply, CMYK at most inverted), no reduction is asked, and the
// reader gathers its metadata before its rows (kFormatMetadataBeforeRows),
// begin is asked at begin-image: taken, each row goes to the sink as it is
// made, top to bottom, and the bitmap gets no pixels. Rows a reader never
// made come zero at end-image, as a bitmap read whole has them; a load that
// fails returns no record, also under kLoadKeepIncomplete (its rows went to
// the sink). Any other load, or one begin refuses, reads the picture whole as
// without a sink.
struct LoadRowSink {
    bool (*begin)(void* user, const LoadRowShape* shape);
    // Where row `row` goes: bytesPerLine bytes, zero past the pixels. Rows are
    // asked in order, a few ahead, and one may be asked again until filled
    // covers it; null stops the load (cancelled). A sink without slot takes
    // no pixels: the load is made for its record and outcome alone, and a
    // reader may decode its rows the cheapest way (readerRowsWanted).
    uint8_t* (*slot)(void* user, int32_t row);
    // Rows 0 .. rows - 1 hold their pixels (may be null).
    void (*filled)(void* user, int32_t rows);
    void* user;
};
// False for a load whose rows go to a sink without slot and that nothing
// watches row by row (progress bar, progress, percent or cancel callbacks):
// after begin-image the reader need only read its coded data as it would
// for the pixels (the same damage found, the same end met), not make them.
bool readerRowsWanted(const ReadContext* ctx);
// The pixel type end-image gives the bitmap of the load begun (no palette).
uint16_t readerFinishedPixelType(const ReadContext* ctx);
// Hands the sink the rows a reader never made (end-image).
void readerFinishSinkRows(ReadContext* ctx);
// Leaves "text" in the context's message, cut to 63 characters, with no
// cause of those below (kFailOther).
void readerSetMessage(ReadContext* ctx, const char* text);
// Leaves "text" in the message with its cause and returns `result`:
// return readerFail(ctx, kImageTryNext, kFailUnsupported, "PSP : Bad Version !");
ImageResult readerFail(ReadContext* ctx, ImageResult result, ImageFailure cause, const char* text);
// The message of a picture whose data end before it does: "<module> : truncated".
void readerSetTruncated(ReadContext* ctx, const char* module);
// A file the reader has recognised whose data end before the picture can
// begin: the truncated message (module null: the entry's own name) and
// kImageCorrupt, since a read error before begin-image means "not this
// format" and would send the file on to the other readers.
ImageResult readerCutShort(ReadContext* ctx, const char* module);
// For a reader that has recognised its file: a read error before
// begin-image becomes readerCutShort; any other result passes unchanged.
ImageResult readerCutIfEarly(ReadContext* ctx, ImageResult r, const char* module);
// True when the file's extension is one the entry being tried lists. Readers
// of formats known only by their size use it to call a short file cut
// without claiming every small file of the probe pass.
bool readerNamedForEntry(const ReadContext* ctx);
// The largest width or height begin-image takes.
constexpr int32_t kReaderMaxSide = 599999;
// A picture larger than that, or than a format's own `limit`: the message
// names its size and the limit; kImageNotRecognised, as begin-image answers.
ImageResult readerRefuseSides(ReadContext* ctx, const char* module, int64_t width, int64_t height,
                              int32_t limit = kReaderMaxSide);

// Pixel operations end-image needs to turn transposed storage upright. They
// live above the pipeline, so the library's top level supplies them; without
// them transposed images stay as stored.
struct OrientationOps {
    ImageResult (*flipHorizontal)(BitmapRecord* bitmap);
    ImageResult (*rotateQuarter)(BitmapRecord* bitmap, int32_t degrees);  // 90 or -90, in place
};
void readerSetOrientationOps(const OrientationOps* ops);

// ---- colour conversions of end-image, on the context's bitmap in place
bool cmyToRgbIcc(ReadContext* ctx);
void cmyToRgb(ReadContext* ctx);
bool cmykToRgbIcc(ReadContext* ctx, bool inverted);
void cmykToRgb(ReadContext* ctx);
void invertedCmykToRgb(ReadContext* ctx);
void labToRgb(ReadContext* ctx, bool signedAb, bool d50);
bool rgbToRgbIcc(ReadContext* ctx, bool useEmbedded);
bool rgbToCmykIcc(ReadContext* ctx, bool useEmbedded);
void rgbToCmyk(ReadContext* ctx);
