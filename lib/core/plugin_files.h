#pragma once
// What the plug-in host shares with the code of each kind of plug-in: the
// file list the host keeps (guarded by formatRegistryMutex) and small
// helpers for modules, folders and the texts plug-ins write.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/core/format_table.h"
#include "lib/core/result.h"
#include "lib/platform/dynlib.h"

struct ReadContext;

namespace pluginhost {

// The largest side a plug-in may report for a picture.
constexpr int32_t kPluginMaxSide = 1 << 20;
// Room for a file name inside the plug-in folder.
constexpr size_t kFileNameBytes = 260;

template <typename F>
F symbol(void* module, const char* name) {
    return reinterpret_cast<F>(dynlibSymbol(module, name));
}

bool hasSuffixNoCase(const char* name, const char* suffix);
// A text a plug-in wrote into a buffer of `size` bytes, read within it.
std::string boundedText(const char* buffer, size_t size);
bool folderPath(char* out, size_t size);
bool joinFolder(const char* folder, const char* name, char* out, size_t size);
// Appends a file record and gives the entry (when not -1) its number; the
// caller holds the registry lock.
int registerFile(const char* name, int entryIndex, void* module);
// Appends an entry whose texts the host allocated, with a record of the
// file (not loaded); the texts are released when it cannot be appended.
// The caller holds the registry lock.
void registerOwnedEntry(FormatEntry* e, const char* name);
// The ";"-separated list with every ";" turned into ",".
char* commaList(const char* text);
// Keeps an extension list built for an entry until teardown; the list it
// replaces is released when the host built that one too.
void keepOwnedList(const char* replaced, char* list);
// Path of the plug-in file with this number (from 1); false when there is none.
bool pluginFilePath(int32_t number, char* out, size_t size);
// The name of the file with this number when its module is not held; false
// otherwise. The caller holds the registry lock.
bool unloadedFileName(int32_t number, char* name, size_t size);
// Loads the plug-in file of the read's entry for one image and converts the
// source path to the form plug-ins take; null when either fails.
void* openReaderPlugin(FileStream* stream, ReadContext* ctx, char* source, size_t size);
// A picture the plug-in handed over that cannot be read: "<entry> : <what>"
// in the read's message, with its cause; returns `result`.
ImageResult pluginReadFail(ReadContext* ctx, ImageResult result, ImageFailure cause, const char* what);

}  // namespace pluginhost
