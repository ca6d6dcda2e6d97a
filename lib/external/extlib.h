#pragma once
// The outside codec libraries of the HEIF, AVIF, JPEG XL, WebP, JPEG 2000,
// OpenEXR, JPEG-LS and JPEG XR rows, loaded at run time by absolute path for
// every call and closed again (jxrlib once, for the process: its pixel
// format names are data of the library).
#include <cstddef>

enum ExternalLibrary : int {
    kExtHeif = 0,
    kExtAvif,
    kExtJxl,
    kExtJxlThreads,
    kExtWebp,
    kExtWebpDemux,
    kExtWebpMux,
    kExtOpenJpeg,
    kExtOpenExr,
    kExtCharls,
    kExtJxr,
    kExtLibraryCount,
};

// Handle of the library (library folder, plug-in folder, then Debian's
// copy), or null when it does not load. Close with externalLibraryClose.
void* externalLibraryOpen(ExternalLibrary which);
void externalLibraryClose(void* handle);
int externalLibraryPresent(ExternalLibrary which);

// Loads the library from this absolute path only; a missing path makes it
// absent. Null restores the normal search. For tests and diagnostics.
void externalLibrarySetPath(ExternalLibrary which, const char* path);

void* externalSymbol(void* handle, const char* name);

// A library opened for one call and closed with the scope.
struct ExternalLibraryScope {
    void* handle;
    explicit ExternalLibraryScope(ExternalLibrary which) : handle(externalLibraryOpen(which)) {}
    ~ExternalLibraryScope() { externalLibraryClose(handle); }
    ExternalLibraryScope(const ExternalLibraryScope&) = delete;
    ExternalLibraryScope& operator=(const ExternalLibraryScope&) = delete;
};

// Tables of entry points, typed from the library's own declarations:
//     #define LIST(X) X(heif_init) X(heif_deinit)
//     struct Api { LIST(EXT_DECLARE) };  ...  LIST(EXT_RESOLVE)
// with `api` and `handle` in scope for the second form.
#define EXT_DECLARE(n) decltype(&::n) n = nullptr;
#define EXT_RESOLVE(n) api.n = reinterpret_cast<decltype(&::n)>(externalSymbol(handle, #n));
