#include "lib/external/extlib.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "lib/core/libutil.h"
#include "lib/platform/dynlib.h"

namespace {

// Names the library's loader knows (Windows names, mapped to Debian's files).
const char* const kNames[kExtLibraryCount] = {"heif",    "avif",    "libjxl",   "libjxl_threads", "libwebp",
                                                  "libwebpdemux", "libwebpmux", "openjp2", "OpenExr", "charls",
                                                  "libjxrglue"};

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

// Asked for every row when the format table is built: loading the library
// here would run its start-up code (thread pools, timers, codec tables) in
// every process, also in a batch that never reads such a file. The library
// loads when a file of its format is first read or written.
int externalLibraryPresent(ExternalLibrary which) {
    if (which < 0 || which >= kExtLibraryCount) return 0;
    std::string path;
    bool overridden;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        overridden = gOverridden[which];
        path = gOverride[which];
    }
    if (overridden) return path.size() > 1 && path[0] == '/' && access(path.c_str(), R_OK) == 0 ? 1 : 0;
    if (which == kExtJxlThreads) return dynlibFindSystem("libjxl_threads.so.0.7");
    return libraryFindDll(kNames[which], 0);
}

void* externalSymbol(void* handle, const char* name) { return dynlibSymbol(handle, name); }
