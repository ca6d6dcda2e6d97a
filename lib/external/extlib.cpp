#include "lib/external/extlib.h"

#include <mutex>
#include <string>

#include "lib/core/libutil.h"
#include "lib/platform/dynlib.h"

namespace {

// Names the library's loader knows (Windows names, mapped to Debian's files).
const char* const kNames[kExtLibraryCount] = {"heif",    "avif",    "libjxl",   "libjxl_threads", "libwebp",
                                                  "libwebpdemux", "libwebpmux", "openjp2", "OpenExr", "charls"};

std::mutex gMutex;
std::string gOverride[kExtLibraryCount];
bool gOverridden[kExtLibraryCount] = {};

}  // namespace

void externalLibrarySetPath(ExternalLibrary which, const char* path) {
    if (which < 0 || which >= kExtLibraryCount) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gOverridden[which] = path != nullptr;
    gOverride[which] = path ? path : "";
}

void* externalLibraryOpen(ExternalLibrary which) {
    if (which < 0 || which >= kExtLibraryCount) return nullptr;
    std::string path;
    bool overridden;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        overridden = gOverridden[which];
        path = gOverride[which];
    }
    if (overridden) return dynlibOpen(path.c_str());
    if (which == kExtJxlThreads) return dynlibOpenSystem("libjxl_threads.so.0.7");
    return libraryLoadDll(kNames[which], 0);
}

void externalLibraryClose(void* handle) { dynlibClose(handle); }

int externalLibraryPresent(ExternalLibrary which) {
    void* h = externalLibraryOpen(which);
    externalLibraryClose(h);
    return h ? 1 : 0;
}

void* externalSymbol(void* handle, const char* name) { return dynlibSymbol(handle, name); }
