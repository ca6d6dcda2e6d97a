#pragma once
// The save entry and the writer protocol. A format module includes this
// header; its writer opens the output through the context, describes the row
// layout it wants in a WriteHeaderRecord, pulls converted rows with
// get-lines and ends with end-write.
#include <cstddef>
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/pixelrows.h"
#include "lib/core/result.h"
#include "lib/core/stream.h"

struct WriteContext;

enum SaveFlags : uint32_t {
    kSaveVerbose = 0x1,
    kSaveFixExtension = 0x40,
    kSaveReturnPath = 0x80,
    kSaveProgressBar = 0x100,
    // The row source gives the same rows whenever asked, so a writer may
    // read them twice (a first pass for statistics).
    kSaveRowsRepeatable = 0x200,
    kSaveKeepIcc = 0x2000000,
};

// Writer layout bit (besides the RowLayoutFlags): no progress callback.
constexpr uint32_t kWriteNoProgress = 0x200000;
// Writer layout bit: grey and index values are stored inverted.
constexpr uint32_t kWriteInvertValues = 0x10000;

typedef int (*SaveProgressCallback)(int32_t row, int32_t height, void* user);
typedef ImageResult (*SaveRowSource)(uint8_t* row, int32_t index, int32_t count, void* user);

// Named options of single writers. Each record keeps the size and alignment
// of the int16 (or byte) run it stands for, so SaveParams keeps its layout.
enum class JxrColorFormat : uint8_t { ByQuality = 0, Yuv422 = 1, Yuv420 = 2 };
enum class JxrOverlap : uint8_t { None = 0, One = 1, Two = 2 };  // above 2: One
struct JpegXrWriteOptions {
    JxrColorFormat colorFormat;
    JxrOverlap overlap;
};

enum class DpxByteOrder : int16_t { LeastSignificantFirst = 0, MostSignificantFirst = 2 };
struct DpxWriteOptions {
    DpxByteOrder byteOrder;
    int16_t inRgb;             // colour written as RGB rather than as the source's order
    int16_t reserved[2];
};

// The LuraWave mode travels in SaveParams::compression: 1 quality, 2 ratio,
// 3 target size, else none.
struct LuraWaveWriteOptions {
    int16_t encoderSwitch;     // passed inverted to the lwf encoder
    int16_t ratio;             // mode 2
    int16_t quality;           // mode 1, 0..100
    int16_t targetBytes;       // mode 3
};

// The LuraDocument engine's switches, named after the properties they set.
struct LuraDocumentWriteOptions {
    int16_t ldfProperty32;     // ldf: property 32 is 34692 when set
    int16_t ldfMode;           // ldf: property 18 is 39, 42, 45 for 0..2, else 48
    int16_t jpmQuality;        // jpm: size budgets of properties 53 and 57; 100 none
    int16_t jpmProperty50;     // jpm: 1 gives 3, 2 gives 9, else 0
    int16_t jpmProperty52;
    int16_t jpmProperty56;
};

enum class WebpPresetChoice : int16_t { Default = 0, Photo, Picture, Drawing, Icon, Text };
struct WebpWriteOptions {
    int16_t method;            // 0..6
    int16_t filterStrength;    // 0..100
    int16_t filterSharpness;   // 0..7
    WebpPresetChoice preset;   // outside the choices: Default
    int16_t sharpYuv;
};

enum class ChromaSubsampling : int16_t { Yuv444 = 0, Yuv422 = 1, Yuv420 = 2 };
struct HeifWriteOptions {
    ChromaSubsampling chroma;  // AVIF encodings only
    int16_t speed;             // below 0: the encoder's default
};

struct SaveParams {
    int16_t formatIndex;
    int16_t channelOrderCode;  // set by begin-write from the bitmap's type
    uint32_t flags;            // SaveFlags
    int32_t scratchSize;
    void* progressUserData;
    SaveProgressCallback progressCallback;
    SaveRowSource rowSource;   // supplies rows when the bitmap has no pixels
    void* rowSourceUserData;
    int32_t rawHeaderSize;
    int16_t rawPlaneMode;
    int16_t rawChannelOrder;
    int16_t compression;
    int16_t quality;
    int16_t pngLevel;
    int16_t pngFilter;
    int16_t smoothing;
    int16_t jpegDct;
    int16_t jpegSubsampling;
    uint8_t keepExif, keepIptc, keepXmp;
    uint8_t targaOption;
    JpegXrWriteOptions jpegXr;
    uint8_t progressive;
    uint8_t tiffOneStrip;
    uint8_t gif87a;
    uint8_t bmpOs2Header;
    uint8_t jpegOptimize;
    uint8_t pnmAscii;
    int16_t compressionRatio;  // JPEG 2000, ECW; the option query's 1
    int16_t targetSizeKiB;     // JPEG 2000, WebP; the option query's 2
    int16_t postscriptPageWidth, postscriptPageHeight, postscriptFillPercent;
    DpxWriteOptions dpx;
    LuraWaveWriteOptions luraWave;
    LuraDocumentWriteOptions luraDocument;
    WebpWriteOptions webp;
    HeifWriteOptions heif;
    int16_t jpegXlEffort;
    int16_t jpegliSwitch;
    // The final path when path names a private file that is renamed to it
    // afterwards; writers that make companion files name them from it.
    const char* targetPath;
    uint8_t grobHp49Header;    // GROB files carry the HP-49 signature
};

// Plug-ins reach SaveParams by offset: the named records stand exactly where
// the int16 (and byte) runs they replaced stood.
template <typename Record, typename Unit, size_t Count>
constexpr bool kSameRunLayout = sizeof(Record) == Count * sizeof(Unit) && alignof(Record) == alignof(Unit);
static_assert(kSameRunLayout<JpegXrWriteOptions, uint8_t, 2>, "JPEG XR options: two bytes");
static_assert(kSameRunLayout<DpxWriteOptions, int16_t, 4>, "DPX options: four int16");
static_assert(kSameRunLayout<LuraWaveWriteOptions, int16_t, 4>, "LuraWave options: four int16");
static_assert(kSameRunLayout<LuraDocumentWriteOptions, int16_t, 6>, "LuraDocument options: six int16");
static_assert(kSameRunLayout<WebpWriteOptions, int16_t, 5>, "WebP options: five int16");
static_assert(kSameRunLayout<HeifWriteOptions, int16_t, 2>, "HEIF options: two int16");
static_assert(offsetof(SaveParams, jpegXr) == offsetof(SaveParams, targaOption) + 1 &&
                  offsetof(SaveParams, progressive) == offsetof(SaveParams, jpegXr) + 2 &&
                  offsetof(SaveParams, targetSizeKiB) == offsetof(SaveParams, compressionRatio) + 2 &&
                  offsetof(SaveParams, dpx) == offsetof(SaveParams, postscriptFillPercent) + 2 &&
                  offsetof(SaveParams, luraWave) == offsetof(SaveParams, dpx) + 8 &&
                  offsetof(SaveParams, luraDocument) == offsetof(SaveParams, luraWave) + 8 &&
                  offsetof(SaveParams, webp) == offsetof(SaveParams, luraDocument) + 12 &&
                  offsetof(SaveParams, heif) == offsetof(SaveParams, webp) + 10 &&
                  offsetof(SaveParams, jpegXlEffort) == offsetof(SaveParams, heif) + 4,
              "SaveParams keeps its field offsets");
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(SaveParams) == 160 && offsetof(SaveParams, jpegXr) == 74 &&
                  offsetof(SaveParams, compressionRatio) == 82 && offsetof(SaveParams, dpx) == 92 &&
                  offsetof(SaveParams, webp) == 120 && offsetof(SaveParams, heif) == 130 &&
                  offsetof(SaveParams, targetPath) == 144 && offsetof(SaveParams, grobHp49Header) == 152,
              "SaveParams keeps its 64-bit layout");
#endif

// What WriteContext::getOption answers for `which`; anything else is 0.
enum WriteOptionQuery : int { kWriteOptionQuality = 0, kWriteOptionRatio = 1, kWriteOptionTargetKiB = 2 };

struct WriteHeaderRecord {
    uint32_t layoutFlags;      // RowLayoutFlags plus kWriteNoProgress, kWriteInvertValues
    int16_t orientation;       // 0x10 rows bottom-up, 0x1 mirrored
    int16_t rowsPerCall;
    uint8_t* rowBuffer;        // set by begin-write: get-lines fills it
    int16_t planes;
    int16_t bitsPerPlane;
    int16_t bitsPerComponent;
    int16_t components;        // above 0: components of bitsPerComponent bits
    int16_t extraValue;
    int32_t bytesPerPlane;
    int16_t paletteForm;       // PaletteLayoutFlags; 0 for no palette
    int16_t paletteBits;
    uint8_t* palette;          // set by begin-write in the asked form
    char formatName[64];
};

typedef ImageResult (*WriteContextBeginWrite)(WriteContext*, WriteHeaderRecord*);
typedef ImageResult (*WriteContextGetLines)(WriteContext*, int row, int count);
typedef void (*WriteContextEndWrite)(WriteContext*);

struct WriteContext {
    // The library's callbacks, in this order (plug-ins call through them).
    WriteContextBeginWrite beginWrite;
    WriteContextGetLines getLines;
    WriteContextEndWrite endWrite;
    int (*paletteBits)(int colors);
    int (*pluginDirectory)(char* buffer, size_t size);
    void (*headerInit)(WriteHeaderRecord*);
    FileStream* (*streamOpen)(const StreamSource*, int mode);
    void (*streamClose)(FileStream*);
    int32_t (*getOption)(WriteContext*, int which);

    // Summary of the bitmap.
    uint16_t pixelType;        // 2032 for every true-colour type
    int16_t sourceType;        // 16, or 1024 for CMYK
    int16_t bitsPerPixel;
    int32_t width, height;
    int16_t colorsUsed;
    int16_t xDpi, yDpi;
    int16_t transparentIndex;
    int16_t paletteAlpha;
    int16_t bitsPerComponent;
    int16_t components;
    int32_t pluginNumber;
    const MetadataBlock* metadata;
    const char* comment;

    SaveParams params;
    WriteRowState rows;
    int32_t rowsWritten;
    uint16_t cancelled;
    int32_t progressMark;

    BitmapRecord* bitmap;      // the bitmap being written
    const uint8_t* palette;    // its 1028-byte palette, or null
    int32_t formatIndex;
    uint8_t* sourceRow;        // row-source scratch when the bitmap has no pixels
    int16_t orientation;       // the writer's wanted row order
    int64_t rowBufferSize;
    BitmapRecord* reduced;     // 8-bit copy of a deep bitmap for an 8-bit writer, or null
    BitmapRecord* reducedFrom; // the deep bitmap it stands in for
    // Set by a writer that put everything into companion files: the target
    // itself is left unwritten, and an empty one is removed after the save.
    uint8_t targetUnused;
    // Set through writerNoteFailedFile: the companion file a failure was
    // met in, and the system's reason then (owned by the context).
    char* failedFile;
    int failedErrno;
};

void saveParamsInit(SaveParams* params);
// Writes the bitmap to path with the writer of params->formatIndex. Under
// flag 0x80 the final path (with flag 0x40's extension) goes to finalPath.
// A writer that fails leaves no file of its own behind at the path. On a
// failure failedFile (when given) receives the file it was met in: the path
// written, or the companion file the writer named; errno holds the reason.
ImageResult imageSave(const char* path, BitmapRecord* bitmap, const SaveParams* params, char* finalPath = nullptr,
                      size_t finalPathSize = 0, char* failedFile = nullptr, size_t failedFileSize = 0);

void writerHeaderInit(WriteHeaderRecord* header);
ImageResult writerBeginWrite(WriteContext* ctx, WriteHeaderRecord* header);
ImageResult writerGetLines(WriteContext* ctx, int row, int count);
void writerEndWrite(WriteContext* ctx);
// A writer that makes files beside its target names the one a failure was
// met in, with the system's reason (errno at the failure, else EIO); the
// first one named stands. The save reports it in place of the target.
void writerNoteFailedFile(WriteContext* ctx, const char* path, int systemError);
// The path the file will finally have (a save may write a private file beside
// it first): what writers put into headers and name companions after.
const char* writerFinalPath(const char* writtenPath, const WriteContext* ctx);
// Starts a write of one 8-bit palette index per pixel, the palette as 8-bit
// triples, under the format name; a failure closes `out`.
ImageResult writerBeginIndexWrite(WriteContext* ctx, FileStream* out, WriteHeaderRecord* h, const char* formatName,
                                  uint32_t layoutFlags = 0);
// The bitmap's pixel type group a writer sees, its bits and channel code.
void writerSummarise(WriteContext* ctx, BitmapRecord* bitmap);
// The entries of a palette, grey or bilevel picture that show nothing:
// alpha 0 in a palette's alpha plane, else the transparent index. clear[i] is 1 for each;
// returns the one entry a writer that marks a single index marks (the
// transparent index when it is clear, else the first clear entry), -1 when
// none is clear.
int writerClearEntries(const WriteContext* ctx, uint8_t clear[256]);

// ---- multi-page output (TIFF, DCX, ICO, PSD, PDF and the LuraDocument engine)
struct MultiPageHandle;
ImageResult multiPageOpen(MultiPageHandle** handle, const char* path, int32_t pageCount, const SaveParams* params);
ImageResult multiPageAdd(MultiPageHandle* handle, BitmapRecord* bitmap, const SaveParams* params);
ImageResult multiPageClose(MultiPageHandle* handle);

// A format module's multi-page trio, bound by short name.
struct MultiPageWriter {
    const char* shortName;
    ImageResult (*open)(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
    ImageResult (*add)(void* state, WriteContext* ctx);
    // Ends the file; a failure to finish it (a full disk) is its result.
    ImageResult (*close)(void* state, WriteContext* ctx);
};
// The trios the library's top level registers: the format modules' list and
// the writer for every other name (the LuraDocument engine).
void multiPageSetWriters(const MultiPageWriter* writers, size_t count, const MultiPageWriter* fallback);
// Tests may put their own list in place (null restores the registered one).
void multiPageOverrideWriters(const MultiPageWriter* writers, size_t count);

// ---- writers that make files beside their target
typedef void (*WrittenNameSink)(void* user, const char* path);
// Names the files one save makes, found by the registry short name of the
// save's format ("arcib"). A format without one makes its target alone.
struct WrittenFilesNamer {
    const char* shortName;
    // Every file a picture of the writer pixel type (as the write context
    // reports it: kPixTrueColor for every colour type) makes for target;
    // pixelType 0 names every file any picture can make.
    void (*names)(uint16_t pixelType, const char* target, WrittenNameSink sink, void* user);
};
// The namers the library's top level registers.
void writerSetNamers(const WrittenFilesNamer* namers, size_t count);
// The files a save of a picture of that writer pixel type (0: of any kind)
// to target makes with the writer of formatIndex; target alone for most.
void writerWrittenFiles(int formatIndex, uint16_t pixelType, const char* target, WrittenNameSink sink, void* user);
// The pixel type a writer sees for a bitmap of this type.
uint16_t writerPixelTypeOf(uint16_t bitmapPixelType);

// Makes an 8-bit copy of a deep bitmap for writers that take 8-bit samples
// only. The conversion lives above the pipeline, so the library's top level
// supplies it; without it deep bitmaps are refused by such writers.
typedef ImageResult (*WriterDepthReducer)(BitmapRecord* deep, BitmapRecord* reduced);
void writerSetDepthReducer(WriterDepthReducer reduce);
