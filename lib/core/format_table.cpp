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
#include "lib/core/plugin_host.h"
#include "lib/platform/dynlib.h"

namespace {

// ---------------------------------------------------------------------------
// Built-in rows. Functions are joined from the codec bindings at build time.

struct RowData {
    uint32_t flags;
    const char* shortName;
    const char* description;
    const char* extensions;
};

const RowData kRows[] = {
#include "lib/core/format_rows.inc"
};
static_assert(sizeof kRows / sizeof kRows[0] == kFormatBuiltinRows, "built-in row count");

constexpr int kInitialCapacity = kFormatBuiltinRows + 32;

// ---------------------------------------------------------------------------
// Availability checks of rows whose engine lies outside the library.

enum class CheckKind {
    Always,         // engine is part of the program
    Library,        // library folder, plug-in folder, then Debian's copy
    PluginLibrary,  // plug-in folder only
    Tool,           // library folder or plug-in folder, then Debian's program
    PluginTool,     // plug-in folder, then Debian's program
};

struct RowCheck {
    int row;
    CheckKind kind;
    const char* name;       // library (Windows DLL name) or program
    const char* second;     // alternative library, or null
    const char* debianTool; // absolute path of Debian's program, or null
};

const RowCheck kChecks[] = {
    {52, CheckKind::Library, "rwz_sdk", nullptr, nullptr},
    {53, CheckKind::Library, "libwebp", nullptr, nullptr},
    {54, CheckKind::Tool, "bpgdec", nullptr, nullptr},
    {55, CheckKind::Tool, "guetzli", nullptr, "/usr/bin/guetzli"},
    {56, CheckKind::Library, "jpegli", nullptr, nullptr},
    {57, CheckKind::Tool, "lepton", nullptr, nullptr},
    {58, CheckKind::Tool, "packJPG", nullptr, nullptr},
    {59, CheckKind::PluginLibrary, "CADImage.dll", "CS_DXF.dll", nullptr},
    {64, CheckKind::Library, "openjp2", nullptr, nullptr},
    {65, CheckKind::PluginLibrary, "lwf.dll", nullptr, nullptr},
    {66, CheckKind::PluginLibrary, "ldf.dll", nullptr, nullptr},
    {67, CheckKind::PluginLibrary, "lwf_jp2.dll", nullptr, nullptr},
    {68, CheckKind::PluginLibrary, "lwf_jp2.dll", nullptr, nullptr},
    {69, CheckKind::PluginLibrary, "ldf_jpm.dll", nullptr, nullptr},
    {73, CheckKind::Always, nullptr, nullptr, nullptr},
    {74, CheckKind::Always, nullptr, nullptr, nullptr},
    {75, CheckKind::Always, nullptr, nullptr, nullptr},
    {76, CheckKind::Always, nullptr, nullptr, nullptr},
    {77, CheckKind::Always, nullptr, nullptr, nullptr},
    {135, CheckKind::Library, "OpenExr", nullptr, nullptr},
    {136, CheckKind::Library, "VTFLib", nullptr, nullptr},
    {188, CheckKind::Library, "libflif", nullptr, nullptr},
    {189, CheckKind::Library, "libavif", nullptr, nullptr},
    {190, CheckKind::Library, "jxl", nullptr, nullptr},
    {191, CheckKind::Library, "gpr", nullptr, nullptr},
    {193, CheckKind::Library, "libheif", nullptr, nullptr},
    {194, CheckKind::Library, "paintnetlib", nullptr, nullptr},
    {195, CheckKind::Library, "libora", nullptr, nullptr},
    {196, CheckKind::Library, "packJPG", nullptr, nullptr},
    {205, CheckKind::PluginTool, "jbig2dec", nullptr, "/usr/bin/jbig2dec"},
    {206, CheckKind::Library, "clip", nullptr, nullptr},
    {207, CheckKind::Library, "clip", nullptr, nullptr},
    {210, CheckKind::Library, "xisf", nullptr, nullptr},
    {404, CheckKind::PluginTool, "rsvg-convert", nullptr, "/usr/bin/rsvg-convert"},
};
constexpr size_t kCheckCount = sizeof kChecks / sizeof kChecks[0];

// Debian's libraries are loaded once and stay loaded: the format modules use
// them later anyway, and re-loading them at every registry build is costly.
bool systemLibraryPresent(const char* soname) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(soname);
    if (it != known.end()) return it->second;
    const bool present = dynlibOpenSystem(soname) != nullptr;
    known.emplace(soname, present);
    return present;
}

bool pluginLibraryPresent(const FormatCheckContext* ctx, const char* name) {
    char dir[kLibraryPathBytes], fileName[kLibraryPathBytes], path[kLibraryPathBytes];
    if (!name || !ctx || !ctx->pluginDirectory || !ctx->pluginDirectory(dir, sizeof dir) ||
        !dynlibLocalName(name, 1, fileName, sizeof fileName))
        return false;
    const int n = snprintf(path, sizeof path, "%s%s", dir, fileName);
    if (n < 0 || size_t(n) >= sizeof path || access(path, R_OK) != 0) return false;
    void* h = dynlibOpen(path);
    dynlibClose(h);
    return h != nullptr;
}

bool toolPresent(const FormatCheckContext* ctx, const RowCheck& c, bool libraryFolderToo) {
    if (libraryFolderToo) {
        char path[kLibraryPathBytes];
        if (libraryFindFile(c.name, path, sizeof path) && access(path, X_OK) == 0) return true;
    } else if (ctx && ctx->pluginDirectory) {
        char dir[kLibraryPathBytes], path[kLibraryPathBytes];
        if (ctx->pluginDirectory(dir, sizeof dir)) {
            const int n = snprintf(path, sizeof path, "%s%s", dir, c.name);
            if (n > 0 && size_t(n) < sizeof path && access(path, X_OK) == 0) return true;
        }
    }
    return c.debianTool && access(c.debianTool, X_OK) == 0;
}

int runCheck(const RowCheck& c, const FormatCheckContext* ctx) {
    switch (c.kind) {
    case CheckKind::Always:
        return 1;
    case CheckKind::Library: {
        if (pluginLibraryPresent(ctx, c.name)) return 1;
        char fileName[kLibraryPathBytes], path[kLibraryPathBytes];
        if (dynlibLocalName(c.name, 1, fileName, sizeof fileName) && libraryFindFile(fileName, path, sizeof path)) {
            void* h = dynlibOpen(path);
            dynlibClose(h);
            if (h) return 1;
        }
        const char* soname = dynlibSonameFor(c.name);
        return soname && systemLibraryPresent(soname) ? 1 : 0;
    }
    case CheckKind::PluginLibrary:
        return pluginLibraryPresent(ctx, c.name) || pluginLibraryPresent(ctx, c.second) ? 1 : 0;
    case CheckKind::Tool:
        return toolPresent(ctx, c, true) ? 1 : 0;
    case CheckKind::PluginTool:
        return toolPresent(ctx, c, false) ? 1 : 0;
    }
    return 0;
}

// One plain function per checked row, as the entry layout wants.
template <size_t I>
int rowCheck(const FormatCheckContext* ctx) {
    return runCheck(kChecks[I], ctx);
}

template <size_t... I>
const FormatCheckFn* checkFunctions(std::index_sequence<I...>) {
    static const FormatCheckFn fns[] = {&rowCheck<I>...};
    return fns;
}

FormatCheckFn tableCheckFor(int row) {
    static const FormatCheckFn* fns = checkFunctions(std::make_index_sequence<kCheckCount>());
    for (size_t i = 0; i < kCheckCount; ++i)
        if (kChecks[i].row == row) return fns[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// The registry. Built and torn down under one mutex; queries read it without
// the lock, so the array and count are published atomically.

std::mutex gRegistryMutex;
int gRefs = 0;                              // guarded by gRegistryMutex
int gCapacity = 0;                          // guarded by gRegistryMutex
std::atomic<FormatEntry*> gEntries{nullptr};
std::atomic<int> gCount{0};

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
        const int capacity = gCapacity + 32;
        auto* grown = static_cast<FormatEntry*>(realloc(entries, size_t(capacity) * sizeof(FormatEntry)));
        if (!grown) return -1;
        memset(grown + gCapacity, 0, size_t(capacity - gCapacity) * sizeof(FormatEntry));
        entries = grown;
        gCapacity = capacity;
        gEntries.store(entries, std::memory_order_release);
    }
    entries[count] = entry;
    if (entry.read) entries[count].flags |= kFormatReadable;
    if (entry.write) entries[count].flags |= kFormatWritable;
    gCount.store(count + 1, std::memory_order_release);
    return count;
}

void buildLocked(int allFormats, const FormatCodecBinding* bindings, size_t bindingCount) {
    auto* entries = static_cast<FormatEntry*>(calloc(kInitialCapacity, sizeof(FormatEntry)));
    if (!entries) return;
    gCapacity = kInitialCapacity;
    gCount.store(0, std::memory_order_relaxed);
    gEntries.store(entries, std::memory_order_release);
    gRefs = 1;

    const FormatCodecBinding* bindingOf[kFormatBuiltinRows] = {};
    for (size_t i = 0; bindings && i < bindingCount; ++i) {
        const int row = formatBuiltinRowByBindingName(bindings[i].name);
        if (row >= 0 && row < kFormatBuiltinRows && !bindingOf[row]) bindingOf[row] = &bindings[i];
    }

    const FormatCheckContext ctx = {libraryPluginDirectory};
    bool skipping = false;
    for (int row = 0; row < kFormatBuiltinRows; ++row) {
        const RowData& r = kRows[row];
        if (!allFormats) {
            // The rows from "wbc" up to "uyvyi" are only offered on request.
            if (skipping && stringCompareNoCase(r.shortName, "uyvyi") == 0)
                skipping = false;
            else if (!skipping && strcmp(r.shortName, "wbc") == 0)
                skipping = true;
            if (skipping) continue;
        }
        FormatEntry e = {};
        e.flags = r.flags;
        e.shortName = r.shortName;
        e.description = r.description;
        e.extensions = r.extensions;
        e.isAvailable = tableCheckFor(row);
        if (const FormatCodecBinding* b = bindingOf[row]) {
            e.read = b->read;
            e.write = b->write;
            e.writeCapabilities = b->caps;
            e.unload = b->unload;
            if (b->isAvailable) e.isAvailable = b->isAvailable;
        }
        if (e.isAvailable && (e.isAvailable(&ctx) & 0xFFFF) == 0) continue;
        appendLocked(e);
    }
}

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
    pluginUnloadAll();
}

void fillCapabilities(int index, const FormatEntry* e, bool loadPlugin, WriteCapability* caps) {
    writeCapsPreset(caps);
    if (loadPlugin && (e->flags & kFormatLazyPlugin)) {
        if (pluginEnsureLoaded(index)) qemWriteCapabilities(index, caps);
    }
    if (e->writeCapabilities) e->writeCapabilities(caps);
}

void copyFirstItem(const char* list, char* out, size_t maxChars) {
    size_t n = 0;
    if (list)
        while (n < maxChars && list[n] && list[n] != ',') ++n;
    if (n) memcpy(out, list, n);
    out[n] = '\0';
}

}  // namespace

int formatBuiltinRowByBindingName(const char* name) {
    if (!name) return -1;
    // "name#2" stands for the second row that carries the short name.
    const char* hash = strchr(name, '#');
    const size_t length = hash ? size_t(hash - name) : strlen(name);
    int wanted = 1;
    if (hash) {
        if (strcmp(hash + 1, "2") != 0) return -1;
        wanted = 2;
    }
    int seen = 0;
    for (int row = 0; row < kFormatBuiltinRows; ++row) {
        const char* rowName = kRows[row].shortName;
        if (strncmp(rowName, name, length) == 0 && rowName[length] == '\0' && ++seen == wanted) return row;
    }
    return -1;
}

const FormatEntry* formatBuiltinRow(int row) {
    static FormatEntry rows[kFormatBuiltinRows];
    static std::once_flag once;
    if (row < 0 || row >= kFormatBuiltinRows) return nullptr;
    std::call_once(once, [] {
        for (int i = 0; i < kFormatBuiltinRows; ++i)
            rows[i] = FormatEntry{kRows[i].flags, kRows[i].shortName, kRows[i].description,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, kRows[i].extensions};
    });
    return &rows[row];
}

void formatRegistryInit(int allFormats, const FormatCodecBinding* bindings, size_t bindingCount,
                        const PluginListItem* pluginList, int pluginCount) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (gEntries.load(std::memory_order_relaxed)) {
        ++gRefs;
        return;
    }
    buildLocked(allFormats, bindings, bindingCount);
    if (!gEntries.load(std::memory_order_relaxed)) return;
    if (pluginList)
        pluginRegisterFromList(pluginList, pluginCount);
    else
        pluginRegisterAll();
}

void formatRegistryExit() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    const int before = gRefs;
    if (gRefs > 0) --gRefs;
    if (before <= 1) teardownLocked();
}

int formatRegistryAppend(const FormatEntry* entry) {
    if (!entry) return -1;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return appendLocked(*entry);
}

std::mutex& formatRegistryMutex() { return gRegistryMutex; }

int formatRegistryAppendLocked(const FormatEntry* entry) { return entry ? appendLocked(*entry) : -1; }

FormatEntry* formatEntryMutableAt(int index) { return const_cast<FormatEntry*>(entryAt(index)); }

int formatCount() { return gCount.load(std::memory_order_acquire); }

const FormatEntry* formatEntryAt(int index) { return entryAt(index); }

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
    if (e->description)
        memcpy(info->description, e->description, strnlen(e->description, sizeof info->description - 1));
    info->access = uint8_t(((e->flags & kFormatWritable) ? 2 : 0) | ((e->flags & kFormatReadable) ? 1 : 0));
    info->extensions = e->extensions;
    copyFirstItem(e->extensions, info->defaultExtension, 10);
    fillCapabilities(index, e, loadPlugin != 0, info->capabilities);
    return 0;
}

void writeCapsPreset(WriteCapability* caps) {
    for (int i = 0; i < kWriteCapabilityCount; ++i) caps[i] = WriteCapability{-1, -1, -1, -1, nullptr};
}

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
    if (e->flags & kFormatLazyPlugin) pluginEnsureLoaded(index);
    if (e->writeCapabilities) e->writeCapabilities(caps);
    return writeCapsAccept(caps, bitmap, extension, extensionSize);
}

bool formatAcceptsFourChannel(int index) {
    const FormatEntry* e = entryAt(index);
    if (!e) return false;
    WriteCapability caps[kWriteCapabilityCount];
    fillCapabilities(index, e, true, caps);
    for (int i = 0; i < kWriteCapabilityCount && caps[i].pixelType != -1; ++i)
        if (caps[i].pixelType == kPixAny4) return true;
    return false;
}

namespace {

// Whether the format's short name is one of the list's.
template <size_t N>
bool formatNamed(int index, const char* const (&names)[N]) {
    const char* name = formatShortName(index);
    if (!name) return false;
    for (const char* n : names)
        if (strcmp(name, n) == 0) return true;
    return false;
}

}  // namespace

bool formatIsMultiPage(int index) {
    static const char* const kMultiPage[] = {"tiff", "dcx", "ico", "psd", "pdf", "wbc", "ldf"};
    return formatNamed(index, kMultiPage);
}

bool formatWritesIcc(int index) {
    // AVIF is left out: only one of its two encoders stores a profile.
    static const char* const kKeepers[] = {"jpeg", "jpegli", "png", "tiff", "psd", "webp", "heic", "jpegxl"};
    return formatNamed(index, kKeepers);
}

bool formatWritesPaletteTransparency(int index) {
    static const char* const kKeepers[] = {"gif", "png", "ico", "xpm"};
    return formatNamed(index, kKeepers);
}

int libraryLzwEnabled() { return 1; }
