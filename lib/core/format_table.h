#pragma once
// The format table: the descriptor of a built-in format, the run-time
// registry built from them (plus plug-in entries) and every query on it. The registry index is the
// format index that load and save take.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;
struct BitmapRecord;
struct PluginListItem;

enum FormatFlags : uint32_t {
    kFormatProbe = 0x1,          // the reader takes part in detection by content
    kFormatAlias = 0x2,          // kept up to date by the plug-in host; nothing tests it
    kFormatPluginQor = 0x4,      // entry of one of the library's own plug-ins
    kFormatPluginQem = 0x8,      // entry of a picture plug-in
    kFormatOpensPath = 0x10,     // the reader opens the file by its path itself
    kFormatOwnedTexts = 0x20,    // names and extensions are heap copies owned by the registry
    kFormatPluginSusie = 0x40,   // entry of a Susie plug-in
    kFormatProbeLast = 0x80,     // no signature: tried by content only after every other row
    kFormatReadable = 0x100,
    kFormatWritable = 0x200,
    kFormatLazyPlugin = 0x4C,    // plug-in loaded on first use (pluginEnsureLoaded)
};

// One pixel type a writer accepts. Callers preset every element of the array
// to pixelType -1, maxColors -1, values -1 and no extension.
struct WriteCapability {
    int16_t pixelType;      // a PixelType code or group mask (kPixAny3, kPixAny4, kPixTrueColor); -1 ends the list
    int16_t maxColors;      // -1: no limit; grey and palette only
    int32_t value1, value2; // preset to -1, read by no library operation
    const char* extension;  // extension the writer wants for this type, or null
};
constexpr int kWriteCapabilityCount = 10;

// Handed to availability checks and plug-in probes; checks use only the
// plug-in folder function.
struct FormatCheckContext {
    int (*pluginDirectory)(char* buffer, size_t size);
};

typedef ImageResult (*FormatReadFn)(struct FileStream*, struct ReadContext*);
typedef ImageResult (*FormatWriteFn)(struct StreamSource*, struct WriteContext*);
typedef void (*FormatCapsFn)(WriteCapability* caps);  // array of kWriteCapabilityCount
typedef int (*FormatCheckFn)(const FormatCheckContext*);
typedef void (*FormatUnloadFn)(void* scratch);

struct FormatEntry {
    uint32_t flags;
    const char* shortName;    // compared exactly by lookups
    const char* description;
    FormatCheckFn isAvailable;
    FormatUnloadFn unload;    // called once at teardown with a zeroed scratch record
    FormatReadFn read;
    FormatWriteFn write;
    FormatCapsFn writeCapabilities;
    int32_t pluginValue;      // 0 for built-in rows
    int32_t pluginNumber;     // plug-in file counted from 1; 0 for built-in rows
    const char* extensions;   // comma-separated, no dots; the first is the default
    const struct FormatDescriptor* descriptor;  // the built-in format of the row; null for plug-in rows
};

// Writers of files with several pictures: opened with the page count, one
// add per picture, then close (which reports a failure to finish the file).
struct FormatMultiPage {
    ImageResult (*open)(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx) = nullptr;
    ImageResult (*add)(void* state, WriteContext* ctx) = nullptr;
    ImageResult (*close)(void* state, WriteContext* ctx) = nullptr;
};
typedef void (*FormatNameSink)(void* user, const char* path);
// Names every file one save makes (see writerWrittenFiles).
typedef void (*FormatWrittenFilesFn)(uint16_t pixelType, const char* target, FormatNameSink sink, void* user);

enum FormatTraits : uint32_t {
    kFormatMultiPage = 0x1,                  // one file holds several pictures
    kFormatWritesIcc = 0x2,                  // the writer stores the picture's ICC profile
    kFormatWritesPaletteTransparency = 0x4,  // the writer marks a palette's transparent entry as such
    kFormatCameraRaw = 0x8,                  // a camera's raw file: loads take the raw decode mode
                                             // (embedded preview, reduced or full size)
    kFormatRenderedDocument = 0x10,          // pages a PostScript or PDF renderer draws
    kFormatQualityEstimate = 0x20,           // the reader estimates the quality its file was encoded
                                             // with (ReaderValues::jpeg.quality)
    kFormatWritesRowsInOrder = 0x40,         // the writer takes every row through get-lines, top to
                                             // bottom, and never the pixels themselves
    kFormatHeaderlessYuv = 0x80,             // headerless YUV samples: a name ending in the format's
                                             // own name (".yuv422") says which layout
    kFormatMostUsed = 0x100,                 // among the formats most pictures are written in
    kFormatWritesColourChunks = 0x200,       // the writer stores gamma and chromaticities (ColourChunks)
    kFormatWritesPaletteAlpha = 0x400,       // the writer keeps every palette entry's alpha, partial ones too
    kFormatAlphaClearOnly = 0x800,           // of a four-channel picture's alpha the writer keeps only
                                             // where it is 0; partly transparent pixels go on white
    kFormatMetadataBeforeRows = 0x1000,      // the reader gathers all its metadata and comments before
                                             // begin-image: nothing is added once rows come
};

// How file lists group a format's files where they are not plain pictures.
enum FormatCategory : uint8_t {
    kFormatCategoryPicture = 0,
    kFormatCategoryAnimation,     // an animation first (MNG)
    kFormatCategoryCorelDrawing,  // a CorelDRAW document, read for its preview
};

// Everything about one built-in format. Each lives in the source file of the
// format's reader (of its writer when we have no reader) and is listed once in
// lib/quarnelix/format_list.inc, whose order gives the format index.
struct FormatDescriptor {
    uint32_t flags;  // kFormatProbe, kFormatProbeLast, kFormatOpensPath
    const char* shortName;
    const char* description;
    const char* extensions;  // comma-separated, no dots; the first is the default
    FormatReadFn read = nullptr;
    FormatWriteFn write = nullptr;
    FormatCapsFn writeCapabilities = nullptr;
    FormatCheckFn isAvailable = nullptr;          // null: always offered
    FormatMultiPage multiPage = {};               // no open: one picture per file
    FormatWrittenFilesFn writtenFiles = nullptr;  // null: the writer makes its target alone
    uint32_t traits = 0;                          // FormatTraits
    uint32_t labelColor = 0;                      // 0xRRGGBB behind its files' labels in file lists; 0: none
    const char* title = nullptr;                  // its name on the window's tabs; null: the short name
                                                  // in capitals
    FormatCategory category = kFormatCategoryPicture;
    const char* settingsFrom = nullptr;           // the format whose write settings this writer also takes
    int32_t writeMaxSide = 0;                     // the widest and highest picture the writer takes; 0: no
                                                  // limit of the format's own
};

// Availability checks for descriptors: a library in the plug-in folder, the
// library folder or Debian's copy; a library (or a second one) in the plug-in
// folder; and the check of a row that is always offered.
int formatLibraryPresent(const FormatCheckContext* ctx, const char* name);
int formatPluginLibraryPresent(const FormatCheckContext* ctx, const char* name, const char* second = nullptr);
int formatAlwaysAvailable(const FormatCheckContext* ctx);

constexpr size_t kFormatUnloadScratchBytes = 256;

struct FormatInfoRecord {
    char shortName[8];        // not terminated when the name fills it
    int16_t index;
    uint8_t access;           // bit 0 readable, bit 1 writable
    char description[64];
    char defaultExtension[12];
    char reserved[112];       // left empty
    WriteCapability capabilities[kWriteCapabilityCount];
    const char* extensions;   // the registry's own list, not a copy
};

// What the registry needs of the plug-in host: registering the plug-ins'
// entries after the built-in ones, unloading them at the end, loading the
// plug-in behind a lazy entry on first use (1 when it is there) and the
// write capabilities a loaded picture plug-in adds. libraryInit hands the
// host's over before the registry is built; without them no plug-in is
// registered and a lazy entry never loads.
struct FormatPluginOps {
    void (*registerAll)();
    void (*registerFromList)(const PluginListItem* items, int count);
    void (*unloadAll)();
    int (*ensureLoaded)(int index);
    void (*writeCapabilities)(int index, WriteCapability* caps);
};
void formatSetPluginOps(const FormatPluginOps* ops);
// Loads the plug-in behind a lazy entry; 0 when it cannot be loaded.
int formatEnsureLoaded(int index);

// Builds the registry from the built-in formats (kept for the registry's
// lifetime) on the first call, adds a reference on later ones (their
// arguments are ignored). pluginList may be null. Programs call libraryInit
// (lib/quarnelix/quarnelix.h), which passes the library's format list.
void formatRegistryInit(int allFormats, const FormatDescriptor* const* formats, size_t formatCount,
                        const PluginListItem* pluginList, int pluginCount);
// Drops one reference; the last tears the registry down and unloads plug-ins.
void formatRegistryExit();

int formatCount();
int formatIndexByName(const char* shortName);
bool formatExists(const char* shortName);
const char* formatShortName(int index);
// First item of the extension list (at most 127 characters). The buffer is
// shared by all calls of one thread and valid until that thread's next call.
const char* formatDefaultExtension(int index);
bool formatCanRead(int index);
bool formatCanWrite(int index);
int formatGetInfo(int index, FormatInfoRecord* info, int loadPlugin);
bool formatAcceptsFourChannel(int index);
bool formatWriteCheck(int index, const BitmapRecord* bitmap, char* extension, size_t extensionSize);
bool formatIsMultiPage(int index);
// Whether the format's writer stores the picture's ICC profile (under the
// keep-profile switch); a writer that does not leaves it out.
bool formatWritesIcc(int index);
bool formatWritesColourChunks(int index);
// Whether the format's writer marks a palette's transparent entry as such;
// others write that entry's colour.
bool formatWritesPaletteTransparency(int index);
// Whether the format's writer keeps each palette entry's alpha, partial ones too.
bool formatWritesPaletteAlpha(int index);
// Whether the format's writer keeps a four-channel picture's alpha only where it is 0.
bool formatAlphaClearOnly(int index);
// The largest width and height the format's writer takes (0: none of its own).
int formatWriteMaxSide(int index);
// The built-in format an entry was registered from; null for a plug-in's
// entry and a bad index.
const FormatDescriptor* formatDescriptorAt(int index);
// Whether the entry's built-in format has every bit of traits (FormatTraits);
// false for plug-in entries.
bool formatHasTraits(int index, uint32_t traits);
// Whether a lower-case extension is an item of a comma-separated list.
bool formatExtensionMatches(const char* ext, const char* list);
int libraryLzwEnabled();

// The registry entry for load and save dispatch; null for a bad index.
const FormatEntry* formatEntryAt(int index);

// Presets an array of kWriteCapabilityCount to the empty list.
void writeCapsPreset(WriteCapability* caps);
// Whether a capability list accepts the bitmap's pixel type; on a match the
// element's extension, if any, is copied into extension. An empty list
// accepts every bitmap.
bool writeCapsAccept(const WriteCapability* caps, const BitmapRecord* bitmap, char* extension, size_t extensionSize);

// Appends an entry while the registry is being built (the plug-in host) or
// while no other thread reads it (tests). Returns the new index, or -1 when
// the registry is absent or memory runs out.
int formatRegistryAppend(const FormatEntry* entry);

// ---- for the plug-in host
// The one lock that guards the registry's build and teardown and the lazy
// loading of plug-in entries.
std::mutex& formatRegistryMutex();
// Appends an entry while the caller holds formatRegistryMutex (the plug-in
// host during the build). Returns the new index, or -1.
int formatRegistryAppendLocked(const FormatEntry* entry);
// The registry's own entry, to be changed only under formatRegistryMutex.
FormatEntry* formatEntryMutableAt(int index);
