/*
 * Keeps the numbered list of plug-in files that stands beside the format registry, and routes
 * registration and first-use loading to the three plug-in kinds by file suffix or entry flag.
 * Registering a format appends an entry and then a file record, whose number goes back into the
 * entry's pluginNumber. Later calls use that number to load the file or build its path. The list
 * is shared under formatRegistryMutex: some functions lock it themselves while others expect it
 * held, and since the mutex is not recursive, calling a locking one with it held would deadlock.
 */
#include "lib/core/plugin_host.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/core/plugin_files.h"
#include "lib/core/readpipe.h"

using namespace pluginhost;

namespace {

// ---- the plug-in file list (guarded by formatRegistryMutex)

struct PluginFileRecord {
    void* module;     // loaded library, or null
    char name[kFileNameBytes];  // file name inside the plug-in folder
    int32_t entry;    // format entry that refers to it, or -1
};

// The record at index i has the number i + 1, so 0 can stand for no plug-in. Records are appended
// and not removed singly, which keeps the numbers stored in entries valid until teardown.
std::vector<PluginFileRecord> gFiles;
// Extension lists the host built for plug-in entries whose texts it does not
// own; freed with the file list.
std::vector<char*> gOwnedLists;

// Names of regular files in the folder: "T*.*" first, then "*.spi", each
// group sorted; a name is listed once.
std::vector<std::string> listPluginFolder(const char* folder) {
    std::vector<std::string> first, second;
    DIR* dir = opendir(folder);
    if (!dir) return first;
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        // A record's name array has this size, so registerFile would cut a longer name and it
        // would no longer lead to its file.
        if (strlen(name) >= sizeof(PluginFileRecord::name)) continue;
        char path[kLibraryPathBytes];
        struct stat st;
        if (!joinFolder(folder, name, path, sizeof path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The T test comes first, so "tone.spi" joins the first group and is not listed again in
        // the second. "abc.usr" fits neither group and is left out.
        if ((name[0] == 'T' || name[0] == 't') && strchr(name, '.'))
            first.push_back(name);
        else if (hasSuffixNoCase(name, ".spi"))
            second.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the order of registration, and with it the file
    // numbers, repeatable.
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

void registerNames(const char* folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        // pluginRegisterFromList blanks the names it has handled itself, and they are passed over
        // here.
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

int loadedModules() {
    std::vector<void*> seen;
    // Several records may hold one handle, which counts once.
    for (const PluginFileRecord& f : gFiles)
        if (f.module && std::find(seen.begin(), seen.end(), f.module) == seen.end()) seen.push_back(f.module);
    return int(seen.size());
}

}  // namespace

namespace pluginhost {

bool hasSuffixNoCase(const char* name, const char* suffix) {
    const size_t n = strlen(name), m = strlen(suffix);
    // The length test keeps name + n - m inside the string: for "a.SPI" and ".spi" the comparison
    // starts at 5 - 4 = 1.
    return n >= m && stringCompareNoCase(name + n - m, suffix) == 0;
}

std::string boundedText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

bool folderPath(char* out, size_t size) { return libraryPluginDirectory(out, size) != 0; }

bool joinFolder(const char* folder, const char* name, char* out, size_t size) {
    const int n = snprintf(out, size, "%s%s", folder, name);
    // snprintf returns the length it wanted, so n equal to size already means a cut path. No
    // separator is added, so the folder text has to end in one.
    return n > 0 && size_t(n) < size;
}

int registerFile(const char* name, int entryIndex, void* module) {
    PluginFileRecord r = {};
    r.module = module;
    snprintf(r.name, sizeof r.name, "%s", name);
    r.entry = entryIndex;
    gFiles.push_back(r);
    const int number = int(gFiles.size());
    // The number is the list's size after the push, so the record must be appended before the
    // entry is told.
    if (entryIndex >= 0)
        if (FormatEntry* e = formatEntryMutableAt(entryIndex)) e->pluginNumber = number;
    return number;
}

void registerOwnedEntry(FormatEntry* e, const char* name) {
    // A text that could not be allocated is null and counts as a failed append, so no file record
    // is made for an entry that does not exist.
    const int index = e->shortName && e->description && e->extensions ? formatRegistryAppendLocked(e) : -1;
    if (index < 0) {
        free(const_cast<char*>(e->shortName));
        free(const_cast<char*>(e->description));
        free(const_cast<char*>(e->extensions));
        return;
    }
    registerFile(name, index, nullptr);
}

char* commaList(const char* text) {
    // A null text gives an empty list, while a null result means the copy could not be allocated.
    // The caller owns the copy.
    char* copy = stringDuplicate(text ? text : "");
    if (copy)
        for (char* p = copy; *p; ++p)
            if (*p == ';') *p = ',';
    return copy;
}

void keepOwnedList(const char* replaced, char* list) {
    // This compares pointers, not texts, so a list the host did not build is not found and is left
    // alone.
    auto it = std::find(gOwnedLists.begin(), gOwnedLists.end(), replaced);
    if (it != gOwnedLists.end()) {
        free(*it);
        gOwnedLists.erase(it);
    }
    gOwnedLists.push_back(list);
}

bool pluginFilePath(int32_t number, char* out, size_t size) {
    char folder[kLibraryPathBytes], name[sizeof(PluginFileRecord::name)];
    {
        // The name is copied out under the lock because the list may grow or be emptied once it is
        // released. Callers must not hold the registry lock already.
        std::lock_guard<std::mutex> lock(formatRegistryMutex());
        if (number <= 0 || size_t(number) > gFiles.size()) return false;
        memcpy(name, gFiles[size_t(number) - 1].name, sizeof name);
    }
    return folderPath(folder, sizeof folder) && joinFolder(folder, name, out, size);
}

bool unloadedFileName(int32_t number, char* name, size_t size) {
    if (number <= 0 || size_t(number) > gFiles.size() || gFiles[size_t(number) - 1].module) return false;
    snprintf(name, size, "%s", gFiles[size_t(number) - 1].name);
    return true;
}

void* openReaderPlugin(FileStream* stream, ReadContext* ctx, char* source, size_t size) {
    char path[kLibraryPathBytes];
    // The stream's own path goes before the context's. The plug-in gets a path, not the stream,
    // and the caller has to close the returned module.
    const char* wide = stream && stream->path ? stream->path : (ctx ? ctx->path : nullptr);
    if (!ctx || !wide || !stringWideToAnsi(wide, source, int(size)) ||
        !pluginFilePath(ctx->pluginNumber, path, sizeof path))
        return nullptr;
    return dynlibOpen(path);
}

ImageResult pluginReadFail(ReadContext* ctx, ImageResult result, ImageFailure cause, const char* what) {
    const FormatEntry* e = formatEntryAt(ctx->formatIndex);
    const char* name = e && e->description && *e->description ? e->description : "Plug-in";
    char text[sizeof ctx->message];
    std::snprintf(text, sizeof text, "%s : %s", name, what);
    return readerFail(ctx, result, cause, text);
}

}  // namespace pluginhost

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
        // Blanking the name keeps the folder pass below from registering the file a second time.
        // This happens even for an item without a short name, which is then skipped.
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
        // With neither a suffix nor the caller's flags naming another kind, the file counts as one
        // of the library's own plug-ins.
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
    // The folder buffer is filled only when folderPath succeeded; otherwise names is empty and the
    // buffer is not read.
    if (!names.empty()) registerNames(folder, names);
}

void pluginUnloadAll() {
    std::vector<void*> released;
    for (PluginFileRecord& f : gFiles) {
        // A handle shared by several records is closed once, on its first appearance.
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
    // An entry without a file record has nothing to load, which counts as success.
    if (number <= 0 || size_t(number) > gFiles.size()) return 1;
    // This reference is used again after ensureQorLoaded returns, so nothing called in between may
    // append to gFiles.
    PluginFileRecord& file = gFiles[size_t(number) - 1];
    if (file.module) return 1;
    char folder[kLibraryPathBytes], path[kLibraryPathBytes];
    // The path is built here because pluginFilePath would take the lock that is already held.
    if (!folderPath(folder, sizeof folder) || !joinFolder(folder, file.name, path, sizeof path)) return 0;
    // These two branches store no handle in the record, so a later call for the same entry goes
    // through the loading step again.
    if (e->flags & kFormatPluginQem) return ensureQemLoaded(e, path);
    if (e->flags & kFormatPluginSusie) return ensureSusieLoaded(e, path);
    if (void* module = ensureQorLoaded(e, folder, path)) file.module = module;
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
