#include "lib/core/plugin_host.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/platform/dynlib.h"

static_assert(offsetof(QorPluginInfo, version) == 4 && offsetof(QorPluginInfo, text1) == 12 &&
                  offsetof(QorPluginInfo, text2) == 140 && offsetof(QorPluginInfo, text3) == 204 &&
                  offsetof(QorPluginInfo, folder) == 272,
              "plug-in info layout");
static_assert(offsetof(QorFormatInfo, formatTable) == 48 && offsetof(QorFormatInfo, errorFlag) == 64,
              "format info layout");
static_assert(offsetof(QemInfoEx, label) == 36 && offsetof(QemInfoEx, context) == 296 &&
                  offsetof(QemInfoEx, addInfo) == 304 && offsetof(QemInfoEx, yDpi) == 324 &&
                  sizeof(QemInfoEx) == 328,
              "picture plug-in info layout");

namespace {

constexpr int kQorMinimumVersion = 402;
constexpr int kSusieTextBytes = 128;
constexpr int kSusieMaxLists = 32;      // pattern lists read from one plug-in
constexpr int kSusieMaxPatterns = 16;   // patterns taken from one list
constexpr int kQemLabelBytes = 64;
constexpr int kQemExtensionBytes = 4096;
constexpr int kQemColormapBytes = 768;
constexpr int32_t kPluginMaxSide = 1 << 20;

// ---- the plug-in file list (guarded by formatRegistryMutex)

struct PluginFileRecord {
    void* module;     // loaded library, or null
    char name[260];   // file name inside the plug-in folder
    int32_t entry;    // format entry that refers to it, or -1
};

std::vector<PluginFileRecord> gFiles;
// Extension lists the host built for plug-in entries whose texts it does not
// own; freed with the file list.
std::vector<char*> gOwnedLists;

typedef int (*QorGetPluginInfoFn)(QorPluginInfo*);
typedef int (*QorGetFormatInfoFn)(QorFormatInfo*);
typedef int (*QemGetPluginInfoFn)(int version, char* label, int labelSize, char* extensions, int extensionSize,
                                  int* capabilities);
typedef void* (*QemLoadInitFn)(const char* path);
typedef void* (*QemLoadInitExFn)(const char* path, const QemInitParams* params);
typedef int (*QemLoadGetInfoFn)(void* handle, int* colorType, int* width, int* height, int* dpi, int* bits,
                                int* bytesPerLine, int* hasColormap, char* label, int labelSize);
typedef int (*QemLoadGetInfoExFn)(void* handle, int page, QemInfoEx* info);
typedef int (*QemLoadGetLineFn)(void* handle, int row, uint8_t* buffer);
typedef void (*QemLoadGetColormapFn)(void* handle, uint8_t* colormap);
typedef void (*QemExitFn)(void* handle);
typedef int (*QemSaveIsSupportedFn)(int width, int height, int bits, int palette);
typedef void* (*QemSaveInitFn)(const char* path, int width, int height, int bits, int dpi, int* colorType,
                               char* label, int labelSize);
typedef void (*QemSavePutColormapFn)(void* handle, const uint8_t* colormap);
typedef int (*QemSavePutLineFn)(void* handle, int row, const uint8_t* buffer);
typedef int (*SusieGetPluginInfoFn)(int index, char* buffer, int size);
typedef int (*SusieIsSupportedFn)(const char* path, void* file);
typedef int (*SusieGetPictureInfoFn)(const char* path, long offset, unsigned flags, SusiePictureInfo* info);
typedef int (*SusieGetPictureFn)(const char* path, long offset, unsigned flags, void** headerBlock, void** rowBlock,
                                 void* progress, long data);

template <typename F>
F symbol(void* module, const char* name) {
    return reinterpret_cast<F>(dynlibSymbol(module, name));
}

bool hasSuffixNoCase(const char* name, const char* suffix) {
    const size_t n = strlen(name), m = strlen(suffix);
    return n >= m && stringCompareNoCase(name + n - m, suffix) == 0;
}

// A text a plug-in wrote into a buffer of `size` bytes, read within it.
std::string boundedText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

bool folderPath(char* out, size_t size) { return libraryPluginDirectory(out, size) != 0; }

bool joinFolder(const char* folder, const char* name, char* out, size_t size) {
    const int n = snprintf(out, size, "%s%s", folder, name);
    return n > 0 && size_t(n) < size;
}

// Names of regular files in the folder: "T*.*" first, then "*.spi", each
// group sorted; a name is listed once.
std::vector<std::string> listPluginFolder(const char* folder) {
    std::vector<std::string> first, second;
    DIR* dir = opendir(folder);
    if (!dir) return first;
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (strlen(name) >= sizeof(PluginFileRecord::name)) continue;
        char path[kLibraryPathBytes];
        struct stat st;
        if (!joinFolder(folder, name, path, sizeof path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if ((name[0] == 'T' || name[0] == 't') && strchr(name, '.'))
            first.push_back(name);
        else if (hasSuffixNoCase(name, ".spi"))
            second.push_back(name);
    }
    closedir(dir);
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

int registerFile(const char* name, int entryIndex, void* module) {
    PluginFileRecord r = {};
    r.module = module;
    snprintf(r.name, sizeof r.name, "%s", name);
    r.entry = entryIndex;
    gFiles.push_back(r);
    const int number = int(gFiles.size());
    if (entryIndex >= 0)
        if (FormatEntry* e = formatEntryMutableAt(entryIndex)) e->pluginNumber = number;
    return number;
}

// The ";"-separated list with every ";" turned into ",".
char* commaList(const char* text) {
    char* copy = stringDuplicate(text ? text : "");
    if (copy)
        for (char* p = copy; *p; ++p)
            if (*p == ';') *p = ',';
    return copy;
}

// ---- the functions a library plug-in calls

struct QorSession {
    bool lazy;
    FormatEntry* target;                             // lazy: the entry being loaded
    std::vector<std::unique_ptr<FormatEntry>> added; // registration: entries until the plug-in returns
};

struct ProbeContext {
    FormatCheckContext check;
    void* reserved[3];
};

FormatEntry* qorAddFormat(QorFormatInfo* info, const char* shortName, const char* description, QorProbeFn probe) {
    if (!info || !info->formatTable) return nullptr;
    QorSession* session = static_cast<QorSession*>(info->formatTable);
    if (session->lazy) {
        // The entry is already in the table: only its probe is new.
        session->target->isAvailable = reinterpret_cast<FormatCheckFn>(reinterpret_cast<void (*)()>(probe));
        return session->target;
    }
    if (!shortName) return nullptr;
    if (probe) {
        ProbeContext ctx = {{libraryPluginDirectory}, {nullptr, nullptr, nullptr}};
        if ((probe(&ctx.check, shortName, description) & 0xFFFF) == 0) {
            info->errorFlag = 1;
            return nullptr;
        }
    }
    std::unique_ptr<FormatEntry> e(new (std::nothrow) FormatEntry());
    if (!e) return nullptr;
    e->flags = kFormatPluginQor;
    e->shortName = shortName;
    e->description = description;
    session->added.push_back(std::move(e));
    return session->added.back().get();
}

uint32_t qorSetProbe(FormatEntry* e, int on) {
    if (!e) return 0;
    const uint32_t old = e->flags & ~uint32_t(kFormatProbe);
    if (on & 0xFF)
        e->flags |= kFormatProbe;
    else
        e->flags &= ~uint32_t(kFormatProbe);
    return old;
}

uint32_t qorSetFlags(FormatEntry* e, uint32_t value) {
    if (!e) return 0;
    const uint32_t old = e->flags & ~uint32_t(kFormatAlias);
    if (value & 0xFF)
        e->flags &= ~uint32_t(kFormatAlias);
    else
        e->flags |= kFormatAlias;
    if (value & kFormatOpensPath) e->flags |= kFormatOpensPath;
    return old;
}

void qorSetFunction(FormatEntry* e, int which, void* fn) {
    if (!e) return;
    switch (which) {
    case 0: e->isAvailable = reinterpret_cast<FormatCheckFn>(fn); break;
    case 1: e->unload = reinterpret_cast<FormatUnloadFn>(fn); break;
    case 2:
        e->read = reinterpret_cast<FormatReadFn>(fn);
        e->flags |= kFormatReadable;
        break;
    case 3:
        e->write = reinterpret_cast<FormatWriteFn>(fn);
        e->flags |= kFormatWritable;
        break;
    case 4: e->writeCapabilities = reinterpret_cast<FormatCapsFn>(fn); break;
    default: break;
    }
}

void qorSetValue(FormatEntry* e, int32_t value) {
    if (e) e->pluginValue = value;
}

void qorAppendExtension(FormatEntry* e, const char* extension) {
    if (!e || !extension) return;
    const std::string ext = boundedText(extension, 128);
    std::string list = e->extensions && *e->extensions ? std::string(e->extensions) + "," + ext : ext;
    char* copy = stringDuplicate(list.c_str());
    if (!copy) return;
    auto it = std::find(gOwnedLists.begin(), gOwnedLists.end(), e->extensions);
    if (it != gOwnedLists.end()) {
        free(*it);
        gOwnedLists.erase(it);
    }
    gOwnedLists.push_back(copy);
    e->extensions = copy;
}

void qorAppendNothing(FormatEntry*, const char*) {}

FormatEntry* qorReturnEntry(QorFormatInfo* info, const char* shortName, const char* description, QorProbeFn probe) {
    return qorAddFormat(info, shortName, description, probe);
}

QorFormatInfo qorFormatInfo(QorSession* session, const char* folder) {
    QorFormatInfo info = {};
    info.addFormat = session->lazy ? qorReturnEntry : qorAddFormat;
    info.setProbe = qorSetProbe;
    info.setFlags = qorSetFlags;
    info.setFunction = qorSetFunction;
    info.setValue = qorSetValue;
    info.appendExtension = session->lazy ? qorAppendNothing : qorAppendExtension;
    info.formatTable = session;
    info.folder = folder;
    info.errorFlag = 0;
    return info;
}

// Loads a library plug-in and checks its version; null (released) when it
// is not one.
void* openQor(const char* path, const char* folder, QorGetFormatInfoFn* getFormatInfo, bool* loaded = nullptr) {
    void* module = dynlibOpen(path);
    if (loaded) *loaded = module != nullptr;
    if (!module) return nullptr;
    auto getInfo = symbol<QorGetPluginInfoFn>(module, "qorGetPluginInfo");
    QorPluginInfo info;
    memset(&info, 0, sizeof info);
    info.folder = folder;
    *getFormatInfo = symbol<QorGetFormatInfoFn>(module, "qorGetFormatInfo");
    if (!getInfo || getInfo(&info) != 1 || info.version < kQorMinimumVersion || !*getFormatInfo) {
        dynlibClose(module);
        return nullptr;
    }
    return module;
}

void registerQor(const char* folder, const char* name) {
    char path[kLibraryPathBytes];
    if (!joinFolder(folder, name, path, sizeof path)) return;
    QorGetFormatInfoFn getFormatInfo = nullptr;
    void* module = openQor(path, folder, &getFormatInfo);
    if (!module) return;
    QorSession session;
    session.lazy = false;
    session.target = nullptr;
    QorFormatInfo info = qorFormatInfo(&session, folder);
    getFormatInfo(&info);
    std::vector<int> indexes;
    for (const auto& e : session.added) {
        const int index = formatRegistryAppendLocked(e.get());
        if (index >= 0) indexes.push_back(index);
    }
    if (info.errorFlag) {
        // What the plug-in did add stays usable without file records; the
        // module is kept (and released at teardown) by a record of its own.
        registerFile(name, -1, module);
        return;
    }
    if (indexes.empty()) {
        dynlibClose(module);
        return;
    }
    for (int index : indexes) registerFile(name, index, module);
}

// Calls qemGetPluginInfo; false when the plug-in refuses.
bool qemInfo(void* module, char* label, int labelSize, char* extensions, int extensionSize, int* capabilities) {
    auto getInfo = symbol<QemGetPluginInfoFn>(module, "qemGetPluginInfo");
    if (!getInfo) return false;
    memset(label, 0, size_t(labelSize));
    memset(extensions, 0, size_t(extensionSize));
    *capabilities = 0;
    if (!getInfo(2, label, labelSize, extensions, extensionSize, capabilities)) return false;
    label[labelSize - 1] = '\0';
    extensions[extensionSize - 1] = '\0';
    return true;
}

void registerQem(const char* folder, const char* name) {
    char path[kLibraryPathBytes];
    if (!joinFolder(folder, name, path, sizeof path)) return;
    void* module = dynlibOpen(path);
    if (!module) return;
    char label[kQemLabelBytes];
    std::vector<char> extensions(kQemExtensionBytes);
    int capabilities = 0;
    const bool ok = qemInfo(module, label, sizeof label, extensions.data(), kQemExtensionBytes, &capabilities);
    dynlibClose(module);
    if (!ok) return;
    FormatEntry e = {};
    e.flags = kFormatOwnedTexts | kFormatPluginQem | kFormatAlias;
    e.shortName = stringDuplicate("user");
    e.description = stringDuplicate(label);
    e.extensions = commaList(extensions.data());
    if (capabilities & 1) e.read = qemRead;
    if (capabilities & 2) e.write = qemWrite;
    e.writeCapabilities = qemFixedWriteCapabilities;
    if (strstr(extensions.data(), ";*")) {
        // A wildcard pattern: the format takes part in content detection.
        e.flags &= ~uint32_t(kFormatAlias);
        e.flags |= kFormatProbe;
    }
    const int index = e.shortName && e.description && e.extensions ? formatRegistryAppendLocked(&e) : -1;
    if (index < 0) {
        free(const_cast<char*>(e.shortName));
        free(const_cast<char*>(e.description));
        free(const_cast<char*>(e.extensions));
        return;
    }
    registerFile(name, index, nullptr);
}

bool susieIsImageReader(void* module) {
    auto getInfo = symbol<SusieGetPluginInfoFn>(module, "GetPluginInfo");
    char kind[kSusieTextBytes] = {};
    return getInfo && getInfo(0, kind, sizeof kind) && strncmp(kind, "00IN", 4) == 0;
}

// The extensions of Susie's pattern lists ("*.abc;*.def"), comma-joined.
std::string susieExtensions(SusieGetPluginInfoFn getInfo) {
    std::string list;
    for (int k = 2; k < 2 + 2 * kSusieMaxLists; k += 2) {
        char patterns[kSusieTextBytes] = {};
        if (!getInfo(k, patterns, sizeof patterns)) break;
        std::string text = boundedText(patterns, sizeof patterns);
        stringToLowerWide(&text[0]);
        char description[kSusieTextBytes] = {};
        getInfo(k + 1, description, sizeof description);
        size_t start = 0;
        for (int n = 0; n < kSusieMaxPatterns && start <= text.size(); ++n) {
            const size_t end = std::min(text.find(';', start), text.size());
            const std::string pattern = text.substr(start, end - start);
            const size_t star = pattern.find("*.");
            if (star == std::string::npos) break;
            const std::string ext = pattern.substr(star + 2);
            if (!ext.empty()) list += (list.empty() ? "" : ",") + ext;
            start = end + 1;
        }
    }
    return list;
}

void registerSusie(const char* folder, const char* name) {
    char path[kLibraryPathBytes];
    if (!joinFolder(folder, name, path, sizeof path)) return;
    void* module = dynlibOpen(path);
    if (!module) return;
    if (!susieIsImageReader(module)) {
        dynlibClose(module);
        return;
    }
    auto getInfo = symbol<SusieGetPluginInfoFn>(module, "GetPluginInfo");
    char title[kSusieTextBytes] = {};
    getInfo(1, title, sizeof title);
    const std::string text = boundedText(title, sizeof title);
    const std::string extensions = susieExtensions(getInfo);
    dynlibClose(module);
    FormatEntry e = {};
    e.flags = kFormatReadable | kFormatPluginSusie | kFormatOwnedTexts | kFormatAlias;
    e.shortName = stringDuplicate(text.c_str());
    e.description = stringDuplicate(text.c_str());
    e.extensions = stringDuplicate(extensions.c_str());
    e.read = susieRead;
    const int index = e.shortName && e.description && e.extensions ? formatRegistryAppendLocked(&e) : -1;
    if (index < 0) {
        free(const_cast<char*>(e.shortName));
        free(const_cast<char*>(e.description));
        free(const_cast<char*>(e.extensions));
        return;
    }
    registerFile(name, index, nullptr);
}

void registerNames(const char* folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        if (n.empty()) continue;
        const char* name = n.c_str();
        if (hasSuffixNoCase(name, ".dll") || hasSuffixNoCase(name, ".so"))
            registerQor(folder, name);
        else if (hasSuffixNoCase(name, ".usr"))
            registerQem(folder, name);
        else if (hasSuffixNoCase(name, ".spi"))
            registerSusie(folder, name);
    }
}

// Path of the plug-in file with this number (from 1); false when there is none.
bool pluginFilePath(int32_t number, char* out, size_t size) {
    char folder[kLibraryPathBytes], name[sizeof(PluginFileRecord::name)];
    {
        std::lock_guard<std::mutex> lock(formatRegistryMutex());
        if (number <= 0 || size_t(number) > gFiles.size()) return false;
        memcpy(name, gFiles[size_t(number) - 1].name, sizeof name);
    }
    return folderPath(folder, sizeof folder) && joinFolder(folder, name, out, size);
}

// Loads the plug-in file of the read's entry for one image and converts the
// source path to the form plug-ins take; null when either fails.
void* openReaderPlugin(FileStream* stream, ReadContext* ctx, char* source, size_t size) {
    char path[kLibraryPathBytes];
    const char* wide = stream && stream->path ? stream->path : (ctx ? ctx->path : nullptr);
    if (!ctx || !wide || !stringWideToAnsi(wide, source, int(size)) ||
        !pluginFilePath(ctx->pluginNumber, path, sizeof path))
        return nullptr;
    return dynlibOpen(path);
}

void removeFunctions(FormatEntry* e) {
    e->flags &= ~uint32_t(kFormatReadable | kFormatWritable);
    e->read = nullptr;
    e->write = nullptr;
    e->unload = nullptr;
}

// Lazy load of a library plug-in's entry; the caller holds the lock.
void ensureQorLoaded(FormatEntry* e, PluginFileRecord& file, const char* folder, const char* path) {
    QorGetFormatInfoFn getFormatInfo = nullptr;
    bool loaded = false;
    void* module = openQor(path, folder, &getFormatInfo, &loaded);
    if (!loaded) {
        removeFunctions(e);
        e->pluginNumber = -1;
        return;
    }
    if (!module) return;  // not a plug-in of ours (yet): a later call tries again
    // The plug-in fills a copy, published at the end, so that readers of the
    // table never see the entry half made (flags without their reader).
    FormatEntry work = *e;
    work.flags = kFormatOwnedTexts | kFormatPluginQor;
    QorSession session;
    session.lazy = true;
    session.target = &work;
    QorFormatInfo info = qorFormatInfo(&session, folder);
    getFormatInfo(&info);
    if (work.isAvailable) {
        ProbeContext ctx = {{libraryPluginDirectory}, {nullptr, nullptr, nullptr}};
        // Plug-in probes take the names too (harmless extra arguments for a plain check).
        auto probe = reinterpret_cast<QorProbeFn>(reinterpret_cast<void (*)()>(work.isAvailable));
        if ((probe(&ctx.check, work.shortName, work.description) & 0xFFFF) == 0) removeFunctions(&work);
    }
    work.pluginNumber = -1;
    file.module = module;
    *e = work;
}

int loadedModules() {
    std::vector<void*> seen;
    for (const PluginFileRecord& f : gFiles)
        if (f.module && std::find(seen.begin(), seen.end(), f.module) == seen.end()) seen.push_back(f.module);
    return int(seen.size());
}

}  // namespace

void pluginRegisterAll() {
    char folder[kLibraryPathBytes];
    if (!folderPath(folder, sizeof folder)) return;
    registerNames(folder, listPluginFolder(folder));
}

void pluginRegisterFromList(const PluginListItem* items, int count) {
    if (!items || count <= 0) return;
    char folder[kLibraryPathBytes];
    std::vector<std::string> names;
    if (folderPath(folder, sizeof folder)) names = listPluginFolder(folder);
    for (int i = 0; i < count; ++i) {
        const PluginListItem& item = items[i];
        const char* fileName = item.fileName ? item.fileName : "";
        for (std::string& n : names)
            if (n == fileName) n.clear();
        if (!item.shortName) {
            free(item.description);
            continue;
        }
        FormatEntry e = {};
        e.flags = item.flags | kFormatOwnedTexts;
        if (hasSuffixNoCase(fileName, ".usr")) e.flags |= kFormatPluginQem;
        if (hasSuffixNoCase(fileName, ".spi")) e.flags |= kFormatPluginSusie;
        if (!(e.flags & (kFormatPluginQem | kFormatPluginSusie))) e.flags |= kFormatPluginQor;
        e.shortName = item.shortName;
        e.description = item.description;
        e.extensions = commaList(item.extensions);
        const int index = formatRegistryAppendLocked(&e);
        if (index < 0) {
            free(item.shortName);
            free(item.description);
            free(const_cast<char*>(e.extensions));
            continue;
        }
        registerFile(fileName, index, nullptr);
    }
    if (!names.empty()) registerNames(folder, names);
}

void pluginUnloadAll() {
    std::vector<void*> released;
    for (PluginFileRecord& f : gFiles) {
        if (f.module && std::find(released.begin(), released.end(), f.module) == released.end()) {
            dynlibClose(f.module);
            released.push_back(f.module);
        }
        f.module = nullptr;
    }
    std::vector<PluginFileRecord>().swap(gFiles);
    for (char* list : gOwnedLists) free(list);
    std::vector<char*>().swap(gOwnedLists);
}

int pluginEnsureLoaded(int index) {
    std::lock_guard<std::mutex> lock(formatRegistryMutex());
    FormatEntry* e = formatEntryMutableAt(index);
    if (!e) return 0;
    const int32_t number = e->pluginNumber;
    if (number <= 0 || size_t(number) > gFiles.size()) return 1;
    PluginFileRecord& file = gFiles[size_t(number) - 1];
    if (file.module) return 1;
    char folder[kLibraryPathBytes], path[kLibraryPathBytes];
    if (!folderPath(folder, sizeof folder) || !joinFolder(folder, file.name, path, sizeof path)) return 0;
    if (e->flags & kFormatPluginQem) {
        void* module = dynlibOpen(path);
        if (!module) return 0;
        char label[128], extensions[2048];
        int capabilities = 0;
        if (qemInfo(module, label, sizeof label, extensions, sizeof extensions, &capabilities)) {
            if (capabilities & 1) {
                e->read = qemRead;
                e->flags |= kFormatReadable;
            }
            if (capabilities & 2) {
                e->write = qemWrite;
                e->writeCapabilities = qemFixedWriteCapabilities;
                e->flags |= kFormatWritable;
            }
        }
        dynlibClose(module);
        return 1;
    }
    if (e->flags & kFormatPluginSusie) {
        void* module = dynlibOpen(path);
        if (!module) return 0;
        if (susieIsImageReader(module)) {
            e->read = susieRead;
            e->flags |= kFormatReadable;
        }
        dynlibClose(module);
        return 1;
    }
    ensureQorLoaded(e, file, folder, path);
    return file.module ? 1 : 0;
}

int pluginLoadedModuleCount() {
    std::lock_guard<std::mutex> lock(formatRegistryMutex());
    return loadedModules();
}

int pluginFileCount() {
    std::lock_guard<std::mutex> lock(formatRegistryMutex());
    return int(gFiles.size());
}

// ---------------------------------------------------------------------------
// Picture plug-ins

namespace {

void qemAddInfo(ReadContext* ctx, const char* name, const char* value) {
    if (!ctx || !name || !value) return;
    const std::string n = boundedText(name, 256), v = boundedText(value, 4096);
    readerAddInfo(ctx, n.c_str(), v.c_str(), int32_t(v.size()));
}

struct QemLoadApi {
    QemLoadInitFn init;
    QemLoadInitExFn initEx;
    QemLoadGetInfoFn getInfo;
    QemLoadGetInfoExFn getInfoEx;
    QemLoadGetLineFn getLine;
    QemLoadGetColormapFn getColormap;
    QemExitFn exit;
};

bool resolveLoad(void* m, QemLoadApi* api) {
    api->init = symbol<QemLoadInitFn>(m, "qemLoadPictureInit");
    api->initEx = symbol<QemLoadInitExFn>(m, "qemLoadPictureInitEx");
    api->getInfo = symbol<QemLoadGetInfoFn>(m, "qemLoadPictureGetInfo");
    api->getInfoEx = symbol<QemLoadGetInfoExFn>(m, "qemLoadPictureGetInfoEx");
    api->getLine = symbol<QemLoadGetLineFn>(m, "qemLoadPictureGetLine");
    api->getColormap = symbol<QemLoadGetColormapFn>(m, "qemLoadPictureGetColormap");
    api->exit = symbol<QemExitFn>(m, "qemLoadPictureExit");
    return api->init && api->getLine && api->getColormap && api->exit && (api->getInfo || api->getInfoEx);
}

struct QemPicture {
    int colorType, width, height, dpi, yDpi, bits, bytesPerLine, hasColormap;
    char label[260];
};

bool plausiblePicture(const QemPicture& p) {
    if (p.width <= 0 || p.height <= 0 || p.width > kPluginMaxSide || p.height > kPluginMaxSide) return false;
    if (p.bits != 1 && p.bits != 4 && p.bits != 8 && p.bits != 24 && p.bits != 32) return false;
    const int64_t least = (int64_t(p.width) * p.bits + 7) / 8;
    return p.bytesPerLine >= least && p.bytesPerLine <= least + 4096;
}

ImageResult qemReadWith(const QemLoadApi& api, void* handle, ReadContext* ctx) {
    QemPicture p = {};
    if (api.getInfoEx) {
        QemInfoEx info;
        memset(&info, 0, sizeof info);
        info.version = 5;
        info.context = ctx;
        info.addInfo = qemAddInfo;
        if (!api.getInfoEx(handle, ctx->params.page, &info) || info.version > 5) return kImageNotRecognised;
        if (info.imageCount > 0) ctx->imageCount = info.imageCount;
        p = {info.colorType, info.width, info.height, info.dpi, info.version >= 5 ? info.yDpi : 0,
             info.bitsPerPixel, info.bytesPerLine, info.hasColormap, {}};
        memcpy(p.label, info.label, sizeof p.label);
    } else if (!api.getInfo(handle, &p.colorType, &p.width, &p.height, &p.dpi, &p.bits, &p.bytesPerLine,
                            &p.hasColormap, p.label, 256)) {
        return kImageNotRecognised;
    }
    p.label[sizeof p.label - 1] = '\0';
    if (!plausiblePicture(p)) return kImageBadParameter;
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    h.layoutFlags = p.colorType == 1 ? uint32_t(kRowReversed) : 0u;
    h.width = p.width;
    h.height = p.height;
    h.planes = 1;
    h.bitsPerPlane = int16_t(p.bits);
    h.bytesPerPlane = p.bytesPerLine;
    h.xDpi = p.dpi;
    h.yDpi = p.yDpi ? p.yDpi : p.dpi;
    snprintf(h.formatText, sizeof h.formatText, "%s", p.label);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    // The plug-in fills our own buffer of the length it announced, never the pipeline's directly.
    std::vector<uint8_t> row(size_t(p.bytesPerLine) + 16);
    for (int y = 0; y < p.height && r == kImageOk; ++y) {
        if (!api.getLine(handle, y, row.data())) {
            r = kImageReadError;
            break;
        }
        memcpy(h.rowBuffer, row.data(), size_t(p.bytesPerLine));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    if (p.hasColormap && p.bits <= 8) {
        uint8_t map[kQemColormapBytes] = {};
        api.getColormap(handle, map);
        readerEndImage(ctx, kPalFormPlanes | 0x100, 8, map);
    } else {
        readerEndImage(ctx, 0, 0, nullptr);
    }
    return r;
}

}  // namespace

ImageResult qemRead(FileStream* stream, ReadContext* ctx) {
    char source[kLibraryPathBytes];
    void* module = openReaderPlugin(stream, ctx, source, sizeof source);
    if (!module) return kImageNotRecognised;
    QemLoadApi api;
    ImageResult r = kImageNotRecognised;
    if (resolveLoad(module, &api)) {
        void* handle;
        if (api.initEx) {
            QemInitParams params = {1, 0, 0};
            if (ctx->params.flags & kLoadQuickThumbnail) {
                params.thumbnailWidth = ctx->params.targetWidth;
                params.thumbnailHeight = ctx->params.targetHeight;
            }
            handle = api.initEx(source, &params);
        } else {
            handle = api.init(source);
        }
        if (handle) {
            r = qemReadWith(api, handle, ctx);
            api.exit(handle);
        }
    }
    dynlibClose(module);
    return r;
}

ImageResult qemWrite(StreamSource* source, WriteContext* ctx) {
    char path[kLibraryPathBytes], target[kLibraryPathBytes];
    if (!ctx || !source || !source->path || !pluginFilePath(ctx->pluginNumber, path, sizeof path))
        return kImageNotRecognised;
    void* module = dynlibOpen(path);
    if (!module) return kImageNotRecognised;
    auto isSupported = symbol<QemSaveIsSupportedFn>(module, "qemSavePictureIsSupported");
    auto init = symbol<QemSaveInitFn>(module, "qemSavePictureInit");
    auto putColormap = symbol<QemSavePutColormapFn>(module, "qemSavePicturePutColormap");
    auto putLine = symbol<QemSavePutLineFn>(module, "qemSavePicturePutLine");
    auto exitFn = symbol<QemExitFn>(module, "qemSavePictureExit");
    if (!isSupported || !init || !putLine || !exitFn || !stringWideToAnsi(source->path, target, sizeof target)) {
        dynlibClose(module);
        return kImageNotRecognised;
    }
    const int bits = ctx->bitsPerComponent * ctx->components;
    const int palette = ctx->pixelType == kPixPalette ? 1 : 0;
    if (!isSupported(ctx->width, ctx->height, bits, palette)) {
        dynlibClose(module);
        return kImageBadPixelType;
    }
    int colorType = 0;
    char label[kQemLabelBytes] = {};
    void* handle = init(target, ctx->width, ctx->height, bits, ctx->xDpi, &colorType, label, sizeof label);
    if (!handle) {
        dynlibClose(module);
        return kImageNotRecognised;
    }
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    h.layoutFlags = colorType == 1 ? uint32_t(kRowReversed) : 0u;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.paletteForm = palette ? int16_t(kPalFormPlanes | 0x100) : 0;
    h.paletteBits = 8;
    snprintf(h.formatName, sizeof h.formatName, "%s", boundedText(label, sizeof label).c_str());
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        exitFn(handle);
        dynlibClose(module);
        return r;
    }
    if (palette && putColormap && h.palette) putColormap(handle, h.palette);
    for (int y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = writerGetLines(ctx, y, 1);
        if (r == kImageOk && !putLine(handle, y, h.rowBuffer)) r = kImageReadError;
    }
    writerEndWrite(ctx);
    exitFn(handle);
    dynlibClose(module);
    return r;
}

void qemFixedWriteCapabilities(WriteCapability* caps) {
    if (!caps) return;
    const int16_t types[] = {kPixAny4, kPixAny3, kPixGrey, kPixPalette};
    for (size_t i = 0; i < 4; ++i) caps[i].pixelType = types[i];
}

void qemWriteCapabilities(int index, WriteCapability* caps) {
    char path[kLibraryPathBytes], folder[kLibraryPathBytes], name[sizeof(PluginFileRecord::name)];
    {
        std::lock_guard<std::mutex> lock(formatRegistryMutex());
        const FormatEntry* e = formatEntryAt(index);
        if (!caps || !e || !(e->flags & kFormatPluginQem)) return;
        const int32_t number = e->pluginNumber;
        if (number <= 0 || size_t(number) > gFiles.size() || gFiles[size_t(number) - 1].module) return;
        memcpy(name, gFiles[size_t(number) - 1].name, sizeof name);
    }
    if (!folderPath(folder, sizeof folder) || !joinFolder(folder, name, path, sizeof path)) return;
    void* module = dynlibOpen(path);
    if (!module) return;
    auto isSupported = symbol<QemSaveIsSupportedFn>(module, "qemSavePictureIsSupported");
    char label[128], extensions[2048];
    int capabilities = 0;
    if (isSupported && qemInfo(module, label, sizeof label, extensions, sizeof extensions, &capabilities)) {
        struct Ask {
            int bits;
            int16_t type;
        };
        const Ask asks[] = {{1, kPixBilevel}, {8, kPixGrey}, {8, kPixPalette}, {24, kPixAny3}, {32, kPixAny4}};
        int n = 0;
        for (const Ask& a : asks)
            if (isSupported(320, 320, a.bits, 0) == 1) caps[n++].pixelType = a.type;
    }
    dynlibClose(module);
}

// ---------------------------------------------------------------------------
// Susie plug-ins and DIBs

int dibColorCount(const uint8_t* header, size_t size) {
    if (!header || size < 12) return 0;
    const uint32_t headerSize = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                                uint32_t(header[3]) << 24;
    int bits;
    if (headerSize == 40 && size >= 40) {
        const uint32_t used = uint32_t(header[32]) | uint32_t(header[33]) << 8 | uint32_t(header[34]) << 16 |
                              uint32_t(header[35]) << 24;
        if (used) return used > 256 ? 256 : int(used);
        bits = header[14] | header[15] << 8;
    } else if (headerSize == 12) {
        bits = header[10] | header[11] << 8;
    } else {
        return 0;
    }
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

bool dibView(const uint8_t* header, size_t headerSize, const uint8_t* rowBlock, size_t rowBlockSize, DibView* out) {
    if (!header || headerSize < 40 || !out) return false;
    auto le32 = [&](size_t at) {
        return int32_t(uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
                       uint32_t(header[at + 3]) << 24);
    };
    if (le32(0) != 40) return false;
    DibView d = {};
    d.width = le32(4);
    const int32_t height = le32(8);
    d.bitCount = header[14] | header[15] << 8;
    if (d.width <= 0 || d.width > kPluginMaxSide || height == 0 || height < -kPluginMaxSide ||
        height > kPluginMaxSide)
        return false;
    if (d.bitCount != 1 && d.bitCount != 4 && d.bitCount != 8 && d.bitCount != 24 && d.bitCount != 32) return false;
    d.bottomUp = height > 0;
    d.height = height > 0 ? height : -height;
    d.stride = size_t((int64_t(d.bitCount) * d.width + 31) / 32 * 4);
    d.colorCount = d.bitCount <= 8 ? dibColorCount(header, headerSize) : 0;
    const size_t table = size_t(d.colorCount) * 4;
    if (table > headerSize - 40) {
        if (rowBlock) return false;  // the table must sit in the header block
    }
    if (d.colorCount) d.colors = header + 40;
    const size_t need = d.stride * size_t(d.height);
    if (rowBlock) {
        if (rowBlockSize < need) return false;
        d.rows = rowBlock;
    } else {
        if (headerSize - 40 < table || headerSize - 40 - table < need) return false;
        d.rows = header + 40 + table;
    }
    *out = d;
    return true;
}

void dibHeader(const DibView& dib, ImageHeaderRecord* h) {
    h->layoutFlags = dib.bitCount == 32 ? uint32_t(kRowBgra) : uint32_t(kRowReversed);
    h->orientation = dib.bottomUp ? kOrientBottomUp : 0;
    h->width = dib.width;
    h->height = dib.height;
    h->planes = 1;
    h->bitsPerPlane = int16_t(dib.bitCount);
    h->bytesPerPlane = int32_t(dib.stride);
}

ImageResult dibPutRows(ReadContext* ctx, const DibView& dib, ImageHeaderRecord* h) {
    for (int32_t y = 0; y < dib.height; ++y) {
        memcpy(h->rowBuffer, dib.rows + size_t(y) * dib.stride, dib.stride);
        const ImageResult r = readerPutLines(ctx, -1, -1, 1);
        if (r != kImageOk) return r;
    }
    return kImageOk;
}

bool dibPaletteRgb(const DibView& dib, uint8_t* palette768) {
    memset(palette768, 0, 768);
    if (!dib.colors || dib.colorCount <= 0) return false;
    for (int i = 0; i < dib.colorCount && i < 256; ++i) {
        palette768[i * 3] = dib.colors[i * 4 + 2];
        palette768[i * 3 + 1] = dib.colors[i * 4 + 1];
        palette768[i * 3 + 2] = dib.colors[i * 4];
    }
    return true;
}

ImageResult susieCopyDib(void* headerBlock, void* rowBlock, ImageHeaderRecord* header, uint8_t* palette768,
                         ReadContext* ctx) {
    size_t headerSize = 0, rowSize = 0;
    const uint8_t* head = dynlibBlockLock(headerBlock, &headerSize);
    const uint8_t* rows = dynlibBlockLock(rowBlock, &rowSize);
    DibView dib;
    if (!head || !rows || !dibView(head, headerSize, rows, rowSize, &dib)) return kImageNoMemory;
    if (dib.width != header->width || dib.height != header->height || dib.bitCount != header->bitsPerPlane)
        return kImageNoMemory;
    const ImageResult r = dibPutRows(ctx, dib, header);
    if (dib.bitCount <= 8) dibPaletteRgb(dib, palette768);
    return r;
}

namespace {

struct SusieLoadApi {
    SusieIsSupportedFn isSupported;
    SusieGetPictureInfoFn getPictureInfo;
    SusieGetPictureFn getPicture;
};

ImageResult susieReadWith(const SusieLoadApi& api, const char* source, ReadContext* ctx) {
    FILE* file = fopen(source, "rb");
    if (!file) return kImageNotRecognised;
    const int supported = api.isSupported(source, file);
    fclose(file);
    if (supported != 1 && (supported & 0xFFFF) != 0xFFFF) return kImageNotRecognised;
    SusiePictureInfo info;
    memset(&info, 0, sizeof info);
    if (api.getPictureInfo(source, 0, 0, &info) != 0) return kImageNotRecognised;
    // The picture comes before begin-image, so that every size it claims is
    // checked against what it delivered first.
    void* headerBlock = nullptr;
    void* rowBlock = nullptr;
    if (api.getPicture(source, 0, 0, &headerBlock, &rowBlock, nullptr, 0) != 0) {
        dynlibBlockFree(headerBlock);
        dynlibBlockFree(rowBlock);
        return kImageNotRecognised;
    }
    size_t headerSize = 0, rowSize = 0;
    const uint8_t* head = dynlibBlockLock(headerBlock, &headerSize);
    const uint8_t* rows = dynlibBlockLock(rowBlock, &rowSize);
    DibView dib;
    ImageResult r = kImageOk;
    if (!head || !rows || !dibView(head, headerSize, rows, rowSize, &dib))
        r = kImageNoMemory;
    else if ((info.width && info.width != dib.width) || (info.height && info.height != dib.height))
        r = kImageBadParameter;
    if (r == kImageOk) {
        ImageHeaderRecord h;
        readerHeaderInit(&h);
        dibHeader(dib, &h);
        h.xDpi = info.xDensity;
        h.yDpi = info.yDensity;
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            uint8_t palette[768];
            r = susieCopyDib(headerBlock, rowBlock, &h, palette, ctx);
            if (dib.bitCount == 1 || dib.bitCount > 8)
                readerEndImage(ctx, 0, 0, nullptr);
            else
                readerEndImage(ctx, 0x100, 8, palette);
        }
    }
    dynlibBlockFree(headerBlock);
    dynlibBlockFree(rowBlock);
    return r;
}

}  // namespace

ImageResult susieRead(FileStream* stream, ReadContext* ctx) {
    char source[kLibraryPathBytes];
    void* module = openReaderPlugin(stream, ctx, source, sizeof source);
    if (!module) return kImageNotRecognised;
    SusieLoadApi api = {symbol<SusieIsSupportedFn>(module, "IsSupported"),
                        symbol<SusieGetPictureInfoFn>(module, "GetPictureInfo"),
                        symbol<SusieGetPictureFn>(module, "GetPicture")};
    ImageResult r = kImageNotRecognised;
    if (api.isSupported && api.getPictureInfo && api.getPicture) r = susieReadWith(api, source, ctx);
    dynlibClose(module);
    return r;
}
