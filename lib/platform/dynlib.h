#pragma once
// Loading of shared libraries. Only absolute paths are ever handed to the
// loader, so neither the working directory nor a relative search path can
// inject a library.
#include <cstddef>

// Opens the library at an absolute path; null for a relative path or when the
// loader refuses it.
void* dynlibOpen(const char* absolutePath);
// 1 when a library of that file name is loaded in the process already (by
// us or as another library's dependency); nothing is loaded for the question.
int dynlibIsLoaded(const char* soname);
// Called with the path after each library dynlibOpen opens (from the thread
// that opened it); one hook for the process, null for none.
void dynlibSetAfterOpen(void (*hook)(const char* path));
void* dynlibSymbol(void* handle, const char* name);
void dynlibClose(void* handle);

// Debian file name of a library known by its Windows DLL name ("libwebp" or
// "libwebp.dll", case ignored); null when the name is not in the table.
const char* dynlibSonameFor(const char* dllName);

// File name to look for on disk for a DLL name: the Debian file name when the
// table knows it, else the name with a trailing ".dll" replaced by ".so"
// (appended when addSuffix is set and the name has no ".dll"). Returns 0 when
// the buffer is too small.
int dynlibLocalName(const char* dllName, int addSuffix, char* out, size_t outSize);

// Opens a Debian library by its file name from the system library folders;
// null when it is not installed.
void* dynlibOpenSystem(const char* soname);
// 1 when dynlibOpenSystem would find a readable file by that name; nothing is
// loaded, so a library's start-up code does not run for the question.
int dynlibFindSystem(const char* soname);

// Folder of the running executable with a trailing '/'. Returns 0 when it
// cannot be found or does not fit.
int dynlibProgramDirectory(char* out, size_t outSize);

// Plug-in folder: $BRIMSEL_PLUGIN_DIR when set (a trailing '/' is added),
// else the program folder followed by "Plugins/".
int dynlibPluginDirectory(char* out, size_t outSize);

// Memory blocks that an outside library allocates and hands to us (the
// movable memory of the Windows plug-in interfaces). A block is a malloc'd
// record whose first 8 bytes hold the byte count of the data behind them, so
// the receiver can check every size the library claims against it.
constexpr size_t kDynlibBlockHeader = 8;
constexpr size_t kDynlibBlockMax = size_t(1) << 31;
// The data of a block and its byte count; null for a null block or a count
// of 0 or above kDynlibBlockMax.
const unsigned char* dynlibBlockLock(void* block, size_t* size);
// Frees a block (null is fine).
void dynlibBlockFree(void* block);
