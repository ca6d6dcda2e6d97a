#pragma once
// The plug-in host. Three kinds of plug-in files in the plug-in folder become
// entries of the registry: the library's own plug-ins ("T*.dll", or ".so"),
// which export qorGetPluginInfo and qorGetFormatInfo and then read and write
// like built-in formats; picture plug-ins (".usr"), driven row by row through
// their qemLoadPicture and qemSavePicture functions; and Susie plug-ins
// (".spi"), which hand over a whole DIB. Everything a plug-in reports is
// checked before use: a bad size, a null buffer or a failure ends the call
// with a result code, and every text it writes is read within its buffer.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"

struct ReadContext;
struct ImageHeaderRecord;

// ---- binary interface of the library's own plug-ins (keep the layouts)

// Filled by qorGetPluginInfo.
struct QorPluginInfo {
    uint32_t reserved;      // cleared by the host
    uint16_t version;       // plug-in interface version, at least 402
    uint8_t unused[6];
    char text1[128];        // the plug-in's own texts; the host clears their
    char text2[64];         // first bytes and never reads them
    char text3[68];
    const char* folder;     // the plug-in folder, given to the plug-in
};

// A plug-in's probe: the check context (three null slots follow its member
// at registration), the short name and the description. The low 16 bits of
// the answer are 0 when the format is not usable.
typedef int (*QorProbeFn)(const FormatCheckContext* check, const char* shortName, const char* description);

// Handed to qorGetFormatInfo; the plug-in adds its formats through it.
struct QorFormatInfo {
    FormatEntry* (*addFormat)(QorFormatInfo* info, const char* shortName, const char* description,
                              QorProbeFn probe);
    uint32_t (*setProbe)(FormatEntry* entry, int on);
    uint32_t (*setFlags)(FormatEntry* entry, uint32_t value);
    // which: 0 availability check, 1 unload, 2 reader, 3 writer, 4 write capabilities
    void (*setFunction)(FormatEntry* entry, int which, void* function);
    void (*setValue)(FormatEntry* entry, int32_t value);
    void (*appendExtension)(FormatEntry* entry, const char* extension);
    void* formatTable;      // the host's own record; plug-ins pass it back unread
    const char* folder;     // the plug-in folder
    int32_t errorFlag;      // set when a probe refused a format
};

// ---- binary interface of picture plug-ins

struct QemInitParams {
    int32_t version;        // 1
    int32_t thumbnailWidth; // 0 unless a thumbnail is asked for
    int32_t thumbnailHeight;
};

// Zero-filled by the host; version 5 on the way in, the plug-in may lower it.
struct QemInfoEx {
    int32_t version;
    int32_t imageCount;
    int32_t colorType;      // 1: rows are B,G,R
    int32_t width;
    int32_t height;
    int32_t dpi;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    int32_t hasColormap;
    char label[260];
    ReadContext* context;
    void (*addInfo)(ReadContext* ctx, const char* name, const char* value);
    uint8_t reserved[12];
    int32_t yDpi;           // read for version 5 only
};

// ---- binary interface of Susie plug-ins

struct SusiePictureInfo {
    int32_t left, top, width, height;
    uint16_t xDensity, yDensity;
    int16_t colorDepth;
    uint8_t reserved[18];   // room for fields the host does not read
};

// The caller's list of known plug-ins: their formats are registered without
// loading the files, which are loaded on first use.
struct PluginListItem {
    uint32_t flags;
    const char* fileName;     // inside the plug-in folder
    char* shortName;          // malloc'd; the library owns it from here on
    char* description;        // malloc'd; likewise
    const char* extensions;   // ";"-separated; copied
};

// Scans the plug-in folder and appends its entries; called inside the
// registry build, with formatRegistryMutex held.
void pluginRegisterAll();
// Registers the list, then the folder's other plug-ins. A count of 0
// registers nothing at all. Called like pluginRegisterAll.
void pluginRegisterFromList(const PluginListItem* items, int count);
// Releases every module and empties the file list (registry teardown).
void pluginUnloadAll();
// Loads the plug-in behind a lazily loaded entry, under the registry lock.
// Returns 0 when the entry's plug-in file cannot be loaded.
int pluginEnsureLoaded(int index);

ImageResult qemRead(FileStream* stream, ReadContext* ctx);
ImageResult qemWrite(StreamSource* source, WriteContext* ctx);
void qemFixedWriteCapabilities(WriteCapability* caps);
// The depths the picture plug-in of an entry can write, asked from the plug-in.
void qemWriteCapabilities(int index, WriteCapability* caps);
ImageResult susieRead(FileStream* stream, ReadContext* ctx);

// Module handles and file records currently held (for tests and diagnostics).
int pluginLoadedModuleCount();
int pluginFileCount();

// ---- device-independent bitmaps, as plug-ins and outside engines hand them over

// Palette colours of a DIB header: the used-colour count of a 40-byte header
// when non-zero, else 2, 16 or 256 for 1, 4 or 8 bits (40- or 12-byte form), else 0.
int dibColorCount(const uint8_t* header, size_t size);

// A checked view of a DIB with a 40-byte header: the colour table lies
// inside the header block and every row inside the row block.
struct DibView {
    int32_t width, height;    // height positive; bottomUp tells the order
    int bitCount;             // 1, 4, 8, 24 or 32
    bool bottomUp;
    const uint8_t* colors;    // B,G,R,x entries, or null
    int colorCount;
    const uint8_t* rows;
    size_t stride;            // ((bitCount * width + 31) / 32) * 4
};
// rowBlock null: the rows follow the colour table in the header block (a
// packed DIB). False when the header is not the 40-byte form or a size does
// not fit.
bool dibView(const uint8_t* header, size_t headerSize, const uint8_t* rowBlock, size_t rowBlockSize, DibView* out);
// Header fields of the DIB: width, height, one plane of its bits, the row
// length, blue-first order and its row order.
void dibHeader(const DibView& dib, ImageHeaderRecord* header);
// Copies the rows into the header's row buffer one by one (stored order)
// and hands each to put-lines; the first non-zero result stops the copy.
ImageResult dibPutRows(ReadContext* ctx, const DibView& dib, ImageHeaderRecord* header);
// The colour table as 256 R,G,B entries (the rest black); false without one.
bool dibPaletteRgb(const DibView& dib, uint8_t* palette768);
// Susie's hand-over: both blocks locked, the rows copied, the palette
// converted. 0, or 1 when a block cannot be locked or the header is not the
// 40-byte form; a pipeline result is passed on.
ImageResult susieCopyDib(void* headerBlock, void* rowBlock, ImageHeaderRecord* header, uint8_t* palette768,
                         ReadContext* ctx);
