/*
 * Keeps a reference-counted table of image formats, built from descriptor rows whose availability
 * checks pass and then extended by plug-ins, and answers questions about it. The first
 * formatRegistryInit builds the table and later ones only count, until the matching
 * formatRegistryExit frees it. Changes to the table run under one mutex, while queries take an
 * index, go through atomic loads and treat an index out of range as an unknown format. Plug-in
 * hooks are reached through a table of operations that has to be set before the first init if
 * plug-ins are to register. Write checks ask a format for its capability rows and match a bitmap
 * against them.
 */
#include "lib/core/format_table.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lib/core/bitmap.h"
#include "lib/core/libutil.h"
#include "lib/platform/dynlib.h"

namespace {

std::atomic<const FormatPluginOps*> gPluginOps{nullptr};

const FormatPluginOps* pluginOps() { return gPluginOps.load(std::memory_order_acquire); }

// Room beyond the built-in rows for the plug-ins' formats before the table grows.
constexpr size_t kPluginRoom = 32;

// Debian's libraries are loaded once and stay loaded: the format modules use
// them later anyway, and re-loading them at every registry build is costly.
bool systemLibraryPresent(const char* soname) {
    // Both outcomes are cached for the life of the process, so a library that was absent at the
    // first query stays reported as absent even if it is installed later.
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(soname);
    if (it != known.end()) return it->second;
    const bool present = dynlibOpenSystem(soname) != nullptr;
    known.emplace(soname, present);
    return present;
}

// A file that exists is not enough: it is opened once as a trial and closed again, and only the
// outcome of that open counts.
bool pluginLibraryPresent(const FormatCheckContext* ctx, const char* name) {
    char dir[kLibraryPathBytes], fileName[kLibraryPathBytes], path[kLibraryPathBytes];
    if (!name || !ctx || !ctx->pluginDirectory || !ctx->pluginDirectory(dir, sizeof dir) ||
        !dynlibLocalName(name, 1, fileName, sizeof fileName))
        return false;
    // The directory and file name are joined without a separator, so pluginDirectory has to
    // deliver one at the end. A result of sizeof path or more means the text was cut, and such a
    // path is rejected rather than probed.
    const int n = snprintf(path, sizeof path, "%s%s", dir, fileName);
    if (n < 0 || size_t(n) >= sizeof path || access(path, R_OK) != 0) return false;
    void* h = dynlibOpen(path);
    dynlibClose(h);
    return h != nullptr;
}

// ---------------------------------------------------------------------------
// The registry. Built and torn down under one mutex; queries read it without
// the lock, so the array and count are published atomically.

std::mutex gRegistryMutex;
int gRefs = 0;                              // guarded by gRegistryMutex
int gCapacity = 0;                          // guarded by gRegistryMutex
// Null means that no registry is built; init, append and teardown all test for this.
std::atomic<FormatEntry*> gEntries{nullptr};
std::atomic<int> gCount{0};
// The built-in formats the registry was built from, for the trait queries.
std::atomic<const FormatDescriptor* const*> gFormats{nullptr};
std::atomic<size_t> gFormatCount{0};

// Loading the count with acquire pairs with the release store in appendLocked, so a slot below the
// count is seen completely written.
const FormatEntry* entryAt(int index) {
    const int count = gCount.load(std::memory_order_acquire);
    if (index < 0 || index >= count) return nullptr;
    return gEntries.load(std::memory_order_acquire) + index;
}

// Caller holds the lock.
int appendLocked(const FormatEntry& entry) {
    FormatEntry* entries = gEntries.load(std::memory_order_relaxed);
    if (!entries) return -1;
    const int count = gCount.load(std::memory_order_relaxed);
    if (count >= gCapacity) {
        // Grows in steps of 32: a full table of 40 slots becomes 72, and slots 40 to 71 are zeroed
        // because realloc leaves them undefined.
        const int capacity = gCapacity + 32;
        auto* grown = static_cast<FormatEntry*>(realloc(entries, size_t(capacity) * sizeof(FormatEntry)));
        if (!grown) return -1;
        memset(grown + gCapacity, 0, size_t(capacity - gCapacity) * sizeof(FormatEntry));
        entries = grown;
        gCapacity = capacity;
        gEntries.store(entries, std::memory_order_release);
    }
    entries[count] = entry;
    // The readable and writable flags follow from the function pointers here, so a built-in row or
    // plug-in entry with a callback gets its flag without setting it.
    if (entry.read) entries[count].flags |= kFormatReadable;
    if (entry.write) entries[count].flags |= kFormatWritable;
    // The count is raised last; publishing it before the slot is filled would let a lock-free
    // query read a half-written entry.
    gCount.store(count + 1, std::memory_order_release);
    return count;
}

// Caller holds the lock. The entries keep pointers into the descriptors and their texts instead of
// copies, so the rows must outlive the registry. If the allocation fails, gEntries stays null and
// a later init tries again.
void buildLocked(int allFormats, const FormatDescriptor* const* formats, size_t formatCount) {
    const size_t capacity = (formats ? formatCount : 0) + kPluginRoom;
    auto* entries = static_cast<FormatEntry*>(calloc(capacity, sizeof(FormatEntry)));
    if (!entries) return;
    gCapacity = int(capacity);
    gCount.store(0, std::memory_order_relaxed);
    gEntries.store(entries, std::memory_order_release);
    gRefs = 1;
    // The count is stored before the release store of gFormats, so a reader that acquires the new
    // pointer also sees the count belonging to it.
    gFormatCount.store(formats ? formatCount : 0, std::memory_order_relaxed);
    gFormats.store(formats, std::memory_order_release);

    const FormatCheckContext ctx = {libraryPluginDirectory};
    // For rows a, wbc, x, uyvyi, b without allFormats, the table gets a, uyvyi and b: the closing
    // row ends the skip and is itself kept. The row order of the descriptor list therefore
    // matters.
    bool skipping = false;
    for (size_t row = 0; formats && row < formatCount; ++row) {
        const FormatDescriptor& d = *formats[row];
        if (!allFormats) {
            // The rows from "wbc" up to "uyvyi" are only offered on request.
            if (skipping && stringCompareNoCase(d.shortName, "uyvyi") == 0)
                skipping = false;
            else if (!skipping && strcmp(d.shortName, "wbc") == 0)
                skipping = true;
            if (skipping) continue;
        }
        FormatEntry e = {};
        e.flags = d.flags;
        e.shortName = d.shortName;
        e.description = d.description;
        e.extensions = d.extensions;
        e.isAvailable = d.isAvailable;
        e.read = d.read;
        e.write = d.write;
        e.writeCapabilities = d.writeCapabilities;
        e.descriptor = &d;
        // Only the low 16 bits of the answer count, so 0x10000 would still mean unavailable. A row
        // without a check is always taken.
        if (e.isAvailable && (e.isAvailable(&ctx) & 0xFFFF) == 0) continue;
        appendLocked(e);
    }
}

// Caller holds the lock. The count drops to zero first so that new queries find no entries, then
// each entry is unloaded before its texts are freed, and the plug-ins' unloadAll runs last, after
// the entries' own unload callbacks.
void teardownLocked() {
    FormatEntry* entries = gEntries.load(std::memory_order_relaxed);
    const int count = gCount.load(std::memory_order_relaxed);
    gCount.store(0, std::memory_order_release);
    if (entries) {
        for (int i = 0; i < count; ++i) {
            FormatEntry& e = entries[i];
            if (e.unload) {
                alignas(16) unsigned char scratch[kFormatUnloadScratchBytes] = {};
                e.unload(scratch);
            }
            // Only entries carrying this flag own heap texts; those of built-in rows belong to the
            // descriptors and must not be freed.
            if (e.flags & kFormatOwnedTexts) {
                free(const_cast<char*>(e.shortName));
                free(const_cast<char*>(e.description));
                free(const_cast<char*>(e.extensions));
            }
        }
    }
    gEntries.store(nullptr, std::memory_order_release);
    free(entries);
    gCapacity = 0;
    if (const FormatPluginOps* ops = pluginOps()) ops->unloadAll();
}

// Later steps override earlier ones: the preset, then the plug-in's answer, then the entry's own
// callback. With loadPlugin false, a lazy plug-in is not loaded just to be described.
void fillCapabilities(int index, const FormatEntry* e, bool loadPlugin, WriteCapability* caps) {
    writeCapsPreset(caps);
    if (loadPlugin && (e->flags & kFormatLazyPlugin)) {
        // A nonzero result from formatEnsureLoaded implies that operations are set, which is why
        // pluginOps() is used here without a null test.
        if (formatEnsureLoaded(index)) pluginOps()->writeCapabilities(index, caps);
    }
    if (e->writeCapabilities) e->writeCapabilities(caps);
}

// Copies up to the first comma, so "jpg,jpeg" gives "jpg"; a null list gives an empty string. The
// terminator comes on top of maxChars, so out needs maxChars + 1 bytes.
void copyFirstItem(const char* list, char* out, size_t maxChars) {
    size_t n = 0;
    if (list)
        while (n < maxChars && list[n] && list[n] != ',') ++n;
    if (n) memcpy(out, list, n);
    out[n] = '\0';
}

}  // namespace

// Looks in the plug-in directory first, then for a file found by libraryFindFile, and last for a
// system library by its soname; the first one that opens decides.
int formatLibraryPresent(const FormatCheckContext* ctx, const char* name) {
    if (pluginLibraryPresent(ctx, name)) return 1;
    char fileName[kLibraryPathBytes], path[kLibraryPathBytes];
    if (dynlibLocalName(name, 1, fileName, sizeof fileName) && libraryFindFile(fileName, path, sizeof path)) {
        void* h = dynlibOpen(path);
        dynlibClose(h);
        if (h) return 1;
    }
    const char* soname = dynlibSonameFor(name);
    return soname && systemLibraryPresent(soname) ? 1 : 0;
}

int formatPluginLibraryPresent(const FormatCheckContext* ctx, const char* name, const char* second) {
    return pluginLibraryPresent(ctx, name) || pluginLibraryPresent(ctx, second) ? 1 : 0;
}

int formatAlwaysAvailable(const FormatCheckContext*) { return 1; }

void formatSetPluginOps(const FormatPluginOps* ops) { gPluginOps.store(ops, std::memory_order_release); }

int formatEnsureLoaded(int index) {
    const FormatPluginOps* ops = pluginOps();
    return ops ? ops->ensureLoaded(index) : 0;
}

// The arguments matter only to the call that builds the table; while it exists, further calls just
// add a reference. A null pluginList makes the plug-ins register themselves through registerAll.
void formatRegistryInit(int allFormats, const FormatDescriptor* const* formats, size_t formatCount,
                        const PluginListItem* pluginList, int pluginCount) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (gEntries.load(std::memory_order_relaxed)) {
        ++gRefs;
        return;
    }
    buildLocked(allFormats, formats, formatCount);
    if (!gEntries.load(std::memory_order_relaxed)) return;
    // The lock is still held during registration, so the plug-in code has to add entries with
    // formatRegistryAppendLocked. formatRegistryAppend would lock the same non-recursive mutex
    // again and deadlock.
    const FormatPluginOps* ops = pluginOps();
    if (!ops) return;
    if (pluginList)
        ops->registerFromList(pluginList, pluginCount);
    else
        ops->registerAll();
}

void formatRegistryExit() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    const int before = gRefs;
    if (gRefs > 0) --gRefs;
    // Teardown happens when the last reference goes. An exit without a registry also gets here,
    // finds no entries and merely calls unloadAll.
    if (before <= 1) teardownLocked();
}

int formatRegistryAppend(const FormatEntry* entry) {
    if (!entry) return -1;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return appendLocked(*entry);
}

std::mutex& formatRegistryMutex() { return gRegistryMutex; }

int formatRegistryAppendLocked(const FormatEntry* entry) { return entry ? appendLocked(*entry) : -1; }

// The pointer goes straight into the table and becomes stale once an append moves the array or the
// registry is torn down.
FormatEntry* formatEntryMutableAt(int index) { return const_cast<FormatEntry*>(entryAt(index)); }

int formatCount() { return gCount.load(std::memory_order_acquire); }

const FormatEntry* formatEntryAt(int index) { return entryAt(index); }

// The comparison is case-sensitive, and of several entries with the same name the first one wins.
int formatIndexByName(const char* shortName) {
    if (!shortName) return -1;
    const int count = gCount.load(std::memory_order_acquire);
    const FormatEntry* entries = gEntries.load(std::memory_order_acquire);
    for (int i = 0; i < count && entries; ++i)
        if (entries[i].shortName && strcmp(entries[i].shortName, shortName) == 0) return i;
    return -1;
}

bool formatExists(const char* shortName) { return formatIndexByName(shortName) != -1; }

const char* formatShortName(int index) {
    const FormatEntry* e = entryAt(index);
    return e ? e->shortName : nullptr;
}

// The text lasts until the same thread calls again. A known format without extensions gives an
// empty string, an unknown index gives null.
const char* formatDefaultExtension(int index) {
    // Per thread, so concurrent callers cannot tear each other's text.
    static thread_local char buffer[128];
    const FormatEntry* e = entryAt(index);
    if (!e) return nullptr;
    copyFirstItem(e->extensions, buffer, sizeof buffer - 1);
    return buffer;
}

bool formatCanRead(int index) {
    const FormatEntry* e = entryAt(index);
    return e && (e->flags & kFormatReadable);
}

bool formatCanWrite(int index) {
    const FormatEntry* e = entryAt(index);
    return e && (e->flags & kFormatWritable);
}

int formatGetInfo(int index, FormatInfoRecord* info, int loadPlugin) {
    const FormatEntry* e = entryAt(index);
    if (!e || !info) return -1;
    memset(info, 0, sizeof *info);
    info->index = int16_t(index);
    // The name field is not terminated when the name fills it.
    if (e->shortName) memcpy(info->shortName, e->shortName, strnlen(e->shortName, sizeof info->shortName));
    // One byte is held back, so together with the memset a long description is cut but still
    // terminated.
    if (e->description)
        memcpy(info->description, e->description, strnlen(e->description, sizeof info->description - 1));
    // Bit 0 stands for reading and bit 1 for writing, so a format that does both gets 3.
    info->access = uint8_t(((e->flags & kFormatWritable) ? 2 : 0) | ((e->flags & kFormatReadable) ? 1 : 0));
    info->extensions = e->extensions;
    copyFirstItem(e->extensions, info->defaultExtension, 10);
    fillCapabilities(index, e, loadPlugin != 0, info->capabilities);
    return 0;
}

// A pixelType of -1 ends the list for the readers of these rows, so a callback that fills only the
// first few leaves a properly ended table.
void writeCapsPreset(WriteCapability* caps) {
    for (int i = 0; i < kWriteCapabilityCount; ++i) caps[i] = WriteCapability{-1, -1, -1, -1, nullptr};
}

// Rows are tried in order and the first match decides, including which extension is suggested. The
// extension stays empty when the matching row names none or nothing matches.
bool writeCapsAccept(const WriteCapability* caps, const BitmapRecord* bitmap, char* extension, size_t extensionSize) {
    if (extension && extensionSize) extension[0] = '\0';
    if (!caps || !bitmap) return false;
    const int type = bitmap->pixelType;
    int i = 0;
    for (; i < kWriteCapabilityCount && caps[i].pixelType != -1; ++i) {
        const int want = caps[i].pixelType;
        bool match;
        if ((want == kPixAny4 || want == kPixAny3) && (type & kPixTrueColor)) {
            // Either channel group takes any true-colour bitmap: the pipeline adds
            // or drops the fourth channel.
            match = true;
        } else {
            // The colour limit applies only to rows with grey or palette bits, and -1 lifts it. A
            // palette row with maxColors 16 turns down a bitmap using 200 colours, and the search
            // goes on with the next row.
            match = (want & type) != 0 &&
                    (!(want & (kPixGrey | kPixPalette)) || caps[i].maxColors == -1 ||
                     caps[i].maxColors >= bitmap->colorsUsed);
        }
        if (match) {
            if (caps[i].extension && extension && extensionSize) {
                strncpy(extension, caps[i].extension, extensionSize - 1);
                extension[extensionSize - 1] = '\0';
            }
            return true;
        }
    }
    return i == 0;  // a writer that lists nothing takes every bitmap
}

bool formatWriteCheck(int index, const BitmapRecord* bitmap, char* extension, size_t extensionSize) {
    if (extension && extensionSize) extension[0] = '\0';
    const FormatEntry* e = entryAt(index);
    if (!e) return false;
    WriteCapability caps[kWriteCapabilityCount];
    writeCapsPreset(caps);
    // Loading comes before the callback is looked up, so a writeCapabilities pointer that the load
    // puts into the entry is used.
    if (e->flags & kFormatLazyPlugin) formatEnsureLoaded(index);
    if (e->writeCapabilities) e->writeCapabilities(caps);
    return writeCapsAccept(caps, bitmap, extension, extensionSize);
}

// Only an explicit kPixAny4 row counts. A writer that lists nothing gives false here, although
// writeCapsAccept takes every bitmap for it.
bool formatAcceptsFourChannel(int index) {
    const FormatEntry* e = entryAt(index);
    if (!e) return false;
    WriteCapability caps[kWriteCapabilityCount];
    fillCapabilities(index, e, true, caps);
    for (int i = 0; i < kWriteCapabilityCount && caps[i].pixelType != -1; ++i)
        if (caps[i].pixelType == kPixAny4) return true;
    return false;
}

const FormatDescriptor* formatDescriptorAt(int index) {
    const FormatEntry* e = entryAt(index);
    return e ? e->descriptor : nullptr;
}

bool formatHasTraits(int index, uint32_t traits) {
    const FormatDescriptor* d = formatDescriptorAt(index);
    // All requested bits must be present: asking for 0b11 fails on a format that has only 0b01.
    // Asking for no traits is false as well.
    return d && traits && (d->traits & traits) == traits;
}

namespace {

// Whether a built-in format of the entry's short name has the trait.
bool formatNameHasTrait(int index, uint32_t trait) {
    const char* name = formatShortName(index);
    if (!name) return false;
    const FormatDescriptor* const* formats = gFormats.load(std::memory_order_acquire);
    const size_t count = gFormatCount.load(std::memory_order_relaxed);
    for (size_t i = 0; formats && i < count; ++i)
        if ((formats[i]->traits & trait) && strcmp(formats[i]->shortName, name) == 0) return true;
    return false;
}

}  // namespace

bool formatIsMultiPage(int index) { return formatNameHasTrait(index, kFormatMultiPage); }

bool formatWritesIcc(int index) { return formatNameHasTrait(index, kFormatWritesIcc); }
bool formatWritesColourChunks(int index) { return formatNameHasTrait(index, kFormatWritesColourChunks); }

bool formatWritesPaletteTransparency(int index) { return formatNameHasTrait(index, kFormatWritesPaletteTransparency); }

bool formatWritesPaletteAlpha(int index) { return formatNameHasTrait(index, kFormatWritesPaletteAlpha); }
bool formatAlphaClearOnly(int index) { return formatNameHasTrait(index, kFormatAlphaClearOnly); }

// Gives 0 for an unknown index, an entry without a descriptor or a descriptor without a writer.
int formatWriteMaxSide(int index) {
    const FormatDescriptor* d = formatDescriptorAt(index);
    return d && d->write ? d->writeMaxSide : 0;
}

// Matches a whole item of the comma-separated list, case-sensitively, by testing the start, the
// middle and the end in turn. For "tif" in "tiff,tif" the start fails because an "f" follows, no
// ",tif," occurs, and the end matches because position 4 holds the comma.
bool formatExtensionMatches(const char* ext, const char* list) {
    if (!ext || !list || !*ext) return false;
    const size_t n = std::strlen(ext);
    if (n > 126) return false;
    if (std::strncmp(list, ext, n) == 0 && (list[n] == ',' || list[n] == 0)) return true;
    const std::string middle = "," + std::string(ext) + ",";
    if (std::strstr(list, middle.c_str())) return true;
    const size_t l = std::strlen(list);
    // The length test comes first because the unsigned l - n - 1 would wrap around for a list no
    // longer than the extension.
    return l > n + 1 && list[l - n - 1] == ',' && std::strcmp(list + l - n, ext) == 0;
}

int libraryLzwEnabled() { return 1; }
