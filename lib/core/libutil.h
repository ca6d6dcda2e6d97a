#pragma once
// Small helpers shared by the library's modules: texts, the allocator for
// blocks the library frees, byte order, and the folders and outside
// libraries that availability checks and plug-ins use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/core/result.h"

// Buffer size that holds any folder or file path these functions produce.
constexpr size_t kLibraryPathBytes = 4096;

char* stringDuplicate(const char* text);
// Wide texts are UTF-8 here, so the wide forms share the byte forms' rules.
char* stringDuplicateWide(const char* text);
// Copy of the first n bytes with room for n + 2, NUL-terminated.
char* stringDuplicateN(const char* text, size_t n);
int stringCompareNoCase(const char* a, const char* b);
int stringCompareNoCaseWide(const char* a, const char* b);
char* stringToUpper(char* text);
char* stringToLowerWide(char* text);
// First place of pattern in text ignoring ASCII case; text itself for an empty
// pattern; null when either is null or nothing matches.
const char* stringFindNoCase(const char* text, const char* pattern);

// The C heap: blocks handed to the library for it to free come from here.
void* libraryAlloc(size_t size);

inline uint32_t byteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint16_t byteSwap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

// v limited to 0..255; for any integer or floating type (fractions drop).
template <typename T>
inline uint8_t clampByte(T v) {
    return v < T(0) ? uint8_t(0) : (v > T(255) ? uint8_t(255) : uint8_t(v));
}

// Whether the length bytes at data begin with the prefixLength bytes of prefix.
inline bool bytesStartWith(const void* data, size_t length, const void* prefix, size_t prefixLength) {
    return data && length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// Reads the decimal digits at *text (no sign, no blanks) into *value and
// moves *text past them. kImageCorrupt without a digit or when the number
// exceeds limit; *text then stays where it was.
ImageResult textReadDecimal(const char** text, int64_t limit, int64_t* value);
// Whether the length bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool textIsUtf8(const char* text, size_t length);
void storeBe32(void* address, uint32_t value);
void storeBe16(void* address, uint16_t value);
void storeLe16(void* address, uint16_t value);

// Folders end in '/'. Each returns 1, or 0 (with an empty buffer) when the
// folder is unknown or does not fit.
int libraryPluginDirectory(char* buffer, size_t size);
int libraryProgramDirectory(char* buffer, size_t size);
// The application's library directory, empty until set.
void librarySetDirectory(const char* path);
int libraryDirectoryGet(char* buffer, size_t size);

// The library directory's file of that name when one is set and exists, else
// the plug-in folder's. Returns 1 and copies the path when outPath is given.
int libraryFindFile(const char* name, char* outPath, size_t outSize);
// Windows DLL names ("libwebp", with addSuffix; or "libwebp.dll") stand for
// the matching Debian library. Tries the library directory, then the plug-in
// folder, then, for a library Debian ships, the system's copy.
void* libraryLoadDll(const char* name, int addSuffix);
// 1 when libraryLoadDll has a file to try in one of those places; the library
// is not loaded.
int libraryFindDll(const char* name, int addSuffix);
// The plug-in folder's library only.
void* libraryLoadPluginDll(const char* name, int addSuffix);
void libraryFreeDll(void* handle);
