/*
 * Gives the library its small helpers: heap copies and ASCII case handling of strings, byte-order
 * stores, UTF-8 and decimal checks, and the search for files and shared libraries. The searches
 * share one setting, the library directory, which is read as a copy under its mutex. They try that
 * directory first and the plug-in folder second; the two shared library searches that cover both
 * end with the system's copy.
 */
#include "lib/core/libutil.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/platform/dynlib.h"

namespace {

// Folds ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
inline unsigned char foldLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Set once by the application at start, read by checks on any thread.
std::mutex gDirectoryMutex;
std::string gLibraryDirectory;

bool isRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Adds a slash only where dir lacks one. snprintf returns the full length it wanted, so a cut path
// is refused: "/a" and "b.so" make 7 characters and need outSize 8.
bool joinPath(char* out, size_t outSize, const char* dir, const char* name) {
    const int n = snprintf(out, outSize, "%s%s%s", dir,
                           (*dir && dir[strlen(dir) - 1] != '/') ? "/" : "", name);
    return n >= 0 && size_t(n) < outSize;
}

// Returns a copy, so callers do their file work without holding the lock.
std::string libraryDirectory() {
    std::lock_guard<std::mutex> lock(gDirectoryMutex);
    return gLibraryDirectory;
}

void* openIn(const char* dir, const char* fileName) {
    char path[kLibraryPathBytes];
    // An empty dir must be refused here: joined with the name it would give a bare relative path,
    // looked up in the current directory.
    if (!*dir || !joinPath(path, sizeof path, dir, fileName) || !isRegularFile(path)) return nullptr;
    return dynlibOpen(path);
}

}  // namespace

char* stringDuplicate(const char* text) {
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

char* stringDuplicateWide(const char* text) { return stringDuplicate(text); }

// Copies exactly n bytes without stopping at a zero, so text must have n readable bytes. The limit
// on n keeps n + 2 from wrapping around; the result ends in two zero bytes.
char* stringDuplicateN(const char* text, size_t n) {
    if (!text || n > SIZE_MAX - 2) return nullptr;
    char* copy = static_cast<char*>(malloc(n + 2));
    if (!copy) return nullptr;
    memcpy(copy, text, n);
    copy[n] = '\0';
    copy[n + 1] = '\0';
    return copy;
}

int stringCompareNoCase(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        const int d = int(foldLower(*p)) - int(foldLower(*q));
        // Testing p alone is enough: if b ends first, d is already nonzero.
        if (d != 0 || *p == 0) return d;
    }
}

int stringCompareNoCaseWide(const char* a, const char* b) { return stringCompareNoCase(a, b); }

char* stringToUpper(char* text) {
    if (text)
        for (char* p = text; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
    return text;
}

char* stringToLowerWide(char* text) {
    if (text)
        for (char* p = text; *p; ++p) *p = char(foldLower(static_cast<unsigned char>(*p)));
    return text;
}

const char* stringFindNoCase(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    // An empty pattern matches at the start, even in an empty text, which the loop would never
    // enter.
    if (!*pattern) return text;
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* p = pattern;
        while (*t && *p && foldLower(static_cast<unsigned char>(*t)) == foldLower(static_cast<unsigned char>(*p))) {
            ++t;
            ++p;
        }
        if (!*p) return start;
        if (!*t) break;  // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

void* libraryAlloc(size_t size) { return malloc(size); }

// Shifts give the same byte order on every host, and byte writes need no alignment: 0x01020304 is
// stored as 01 02 03 04.
void storeBe32(void* address, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(address);
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

void storeBe16(void* address, uint16_t value) {
    uint8_t* p = static_cast<uint8_t*>(address);
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

void storeLe16(void* address, uint16_t value) {
    uint8_t* p = static_cast<uint8_t*>(address);
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

int libraryPluginDirectory(char* buffer, size_t size) { return dynlibPluginDirectory(buffer, size); }

int libraryProgramDirectory(char* buffer, size_t size) { return dynlibProgramDirectory(buffer, size); }

// Null clears the setting; the searches skip an empty directory.
void librarySetDirectory(const char* path) {
    std::lock_guard<std::mutex> lock(gDirectoryMutex);
    gLibraryDirectory = path ? path : "";
}

// Returns 1 with an empty text when no directory is set. A directory that does not fit gives 0 and
// an empty buffer rather than a cut path.
int libraryDirectoryGet(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const std::string dir = libraryDirectory();
    if (dir.size() >= size) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return 1;
}

int libraryFindFile(const char* name, char* outPath, size_t outSize) {
    if (!name || !*name) return 0;
    char path[kLibraryPathBytes];
    const std::string dir = libraryDirectory();
    // Both attempts build their candidate in the same path buffer, so after a hit it holds the
    // file that was found.
    bool found = !dir.empty() && joinPath(path, sizeof path, dir.c_str(), name) && isRegularFile(path);
    if (!found) {
        char plugins[kLibraryPathBytes];
        found = libraryPluginDirectory(plugins, sizeof plugins) && joinPath(path, sizeof path, plugins, name) &&
                isRegularFile(path);
    }
    if (!found) return 0;
    // A null outPath only asks whether the file exists. A buffer too small gives 0 and is left
    // untouched, though the file was found.
    if (outPath) {
        if (strlen(path) >= outSize) return 0;
        memcpy(outPath, path, strlen(path) + 1);
    }
    return 1;
}

void* libraryLoadDll(const char* name, int addSuffix) {
    char fileName[kLibraryPathBytes];
    if (!dynlibLocalName(name, addSuffix, fileName, sizeof fileName)) return nullptr;
    const std::string dir = libraryDirectory();
    // A file that is present but fails to open gives null here too, so the search goes on to the
    // plug-in folder and then the system.
    if (void* h = openIn(dir.c_str(), fileName)) return h;
    if (void* h = libraryLoadPluginDll(name, addSuffix)) return h;
    return dynlibOpenSystem(dynlibSonameFor(name));
}

// Looks in the same places and order as libraryLoadDll but opens nothing in the two folders:
// there, 1 means that a regular file is present, not that it will load.
int libraryFindDll(const char* name, int addSuffix) {
    char fileName[kLibraryPathBytes];
    char path[kLibraryPathBytes];
    char plugins[kLibraryPathBytes];
    if (!dynlibLocalName(name, addSuffix, fileName, sizeof fileName)) return 0;
    const std::string dir = libraryDirectory();
    if (!dir.empty() && joinPath(path, sizeof path, dir.c_str(), fileName) && isRegularFile(path)) return 1;
    if (libraryPluginDirectory(plugins, sizeof plugins) && joinPath(path, sizeof path, plugins, fileName) &&
        isRegularFile(path))
        return 1;
    return dynlibFindSystem(dynlibSonameFor(name));
}

void* libraryLoadPluginDll(const char* name, int addSuffix) {
    char fileName[kLibraryPathBytes];
    char plugins[kLibraryPathBytes];
    if (!dynlibLocalName(name, addSuffix, fileName, sizeof fileName) ||
        !libraryPluginDirectory(plugins, sizeof plugins))
        return nullptr;
    return openIn(plugins, fileName);
}

void libraryFreeDll(void* handle) { dynlibClose(handle); }

bool textIsUtf8(const char* text, size_t length) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < length;) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The sequence length and the range its second byte must lie in.
        size_t n;
        uint8_t low = 0x80, high = 0xBF;
        // C0 and C1 could only start overlong forms, so they are left out. The narrowed second
        // byte does the rest: after E0 it bars overlong forms (E0 80 80 fails), after ED
        // surrogates, after F0 overlong forms and after F4 values above U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        else return false;
        // The length test comes first, so a sequence cut off at the end of the text fails before
        // its missing bytes are read.
        if (length - i < n || p[i + 1] < low || p[i + 1] > high) return false;
        for (size_t k = 2; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Reads digits only, with no sign or leading blanks. text and value change only on success, when
// text is moved to the first character after the number.
ImageResult textReadDecimal(const char** text, int64_t limit, int64_t* value) {
    if (!text || !*text || !value) return kImageBadParameter;
    const char* p = *text;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Tested before multiplying, so n cannot overflow even with a limit near INT64_MAX. With
        // limit 255 and n 25, digit 5 passes (250 / 10 = 25) and digit 6 fails (249 / 10 = 24).
        if (n > (limit - digit) / 10) return kImageCorrupt;
        n = n * 10 + digit;
    }
    if (p == *text) return kImageCorrupt;
    *value = n;
    *text = p;
    return kImageOk;
}
