/*
 * Opens, queries and closes shared libraries through the dl functions, and works out the file
 * names and folders to look in. A DLL name is turned into a file name by the kSonames table or by
 * swapping its suffix; a bare file name is then joined to each folder of kSystemDirs until
 * dynlibOpen accepts one. dynlibOpen takes absolute paths only and reports each success to the one
 * hook shared by the process. Paths are joined by copyText, so one that does not fit gives 0 and
 * an empty string, not a shortened path.
 */
#include "lib/platform/dynlib.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct SonameRow {
    const char* dll;     // Windows name without ".dll"
    const char* soname;  // Debian file name
};

// Run-time libraries the formats load, by the names the Windows build used.
const SonameRow kSonames[] = {
    {"libwebp", "libwebp.so.7"},
    {"libwebpdemux", "libwebpdemux.so.2"},
    {"libwebpmux", "libwebpmux.so.3"},
    {"libheif", "libheif.so.1"},
    {"heif", "libheif.so.1"},
    {"libavif", "libavif.so.15"},
    {"avif", "libavif.so.15"},
    {"openjp2", "libopenjp2.so.7"},
    {"libopenjp2", "libopenjp2.so.7"},
    {"OpenEXR", "libOpenEXR-3_1.so.30"},
    {"libOpenEXR", "libOpenEXR-3_1.so.30"},
    {"jxl", "libjxl.so.0.7"},
    {"libjxl", "libjxl.so.0.7"},
    {"flif", "libflif.so.0"},
    {"libflif", "libflif.so.0"},
    {"charls", "libcharls.so.2"},
    {"libjxrglue", "libjxrglue.so.0"},
    {"gsdll64", "libgs.so.10"},
    {"gsdll32", "libgs.so.10"},
    {"MediaInfo", "libmediainfo.so.0"},
};

// Debian's library folders, searched in this order.
const char* const kSystemDirs[] = {
    "/usr/lib/x86_64-linux-gnu/",
    "/lib/x86_64-linux-gnu/",
    "/usr/lib/aarch64-linux-gnu/",
    "/usr/lib/",
    "/usr/local/lib/",
};

bool endsWithDll(const char* name, size_t len) {
    return len >= 4 && strcasecmp(name + len - 4, ".dll") == 0;
}

// Joins a and b, where b may be null. snprintf returns the length the whole text needs without its
// terminator, so 10 characters fit only from outSize 11 on. outSize must be at least 1, since a
// failure still writes out[0].
int copyText(char* out, size_t outSize, const char* a, const char* b) {
    const int n = snprintf(out, outSize, "%s%s", a, b ? b : "");
    if (n >= 0 && size_t(n) < outSize) return 1;
    out[0] = '\0';  // never leave a cut path behind
    return 0;
}

// The hook dynlibSetAfterOpen sets.
std::atomic<void (*)(const char*)> g_afterOpen{nullptr};

}  // namespace

int dynlibIsLoaded(const char* soname) {
    if (!soname || !*soname || strchr(soname, '/')) return 0;
    void* loaded = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (!loaded) return 0;
    // A successful RTLD_NOLOAD open still adds a reference; unless it is given back, the question
    // itself would keep the library loaded.
    dlclose(loaded);
    return 1;
}

void dynlibSetAfterOpen(void (*hook)(const char* path)) { g_afterOpen.store(hook); }

void* dynlibOpen(const char* absolutePath) {
    if (!absolutePath || absolutePath[0] != '/') return nullptr;
    // RTLD_NOW makes a library with an unresolved symbol fail here and not at a later call;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
    void* handle = dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
    // The hook is read once into a local, so another thread clearing it between the test and the
    // call cannot lead to a call through null.
    if (handle)
        if (void (*hook)(const char*) = g_afterOpen.load()) hook(absolutePath);
    return handle;
}

void* dynlibSymbol(void* handle, const char* name) {
    return handle && name ? dlsym(handle, name) : nullptr;
}

void dynlibClose(void* handle) {
    if (handle) dlclose(handle);
}

const char* dynlibSonameFor(const char* dllName) {
    if (!dllName) return nullptr;
    size_t len = strlen(dllName);
    if (endsWithDll(dllName, len)) len -= 4;
    for (const SonameRow& row : kSonames) {
        // The lengths must agree first: the 7 characters of "libwebp" also begin the
        // "libwebpdemux" row.
        if (strlen(row.dll) == len && strncasecmp(row.dll, dllName, len) == 0) return row.soname;
    }
    return nullptr;
}

int dynlibLocalName(const char* dllName, int addSuffix, char* out, size_t outSize) {
    if (!dllName || !out || outSize == 0) return 0;
    out[0] = '\0';
    if (const char* so = dynlibSonameFor(dllName)) return copyText(out, outSize, so, nullptr);
    const size_t len = strlen(dllName);
    if (endsWithDll(dllName, len)) {
        if (len - 4 + 4 >= outSize) return 0;
        memcpy(out, dllName, len - 4);
        // The 4 bytes are ".so" and its terminator: "foo.dll" keeps 3 characters and becomes
        // "foo.so".
        memcpy(out + len - 4, ".so", 4);
        return 1;
    }
    return copyText(out, outSize, dllName, addSuffix ? ".so" : nullptr);
}

void* dynlibOpenSystem(const char* soname) {
    if (!soname || !*soname || strchr(soname, '/')) return nullptr;
    char path[4096];
    for (const char* dir : kSystemDirs) {
        if (!copyText(path, sizeof path, dir, soname)) continue;
        if (access(path, R_OK) != 0) continue;
        // A readable file that the loader refuses does not end the search; the next folder is
        // tried.
        if (void* h = dynlibOpen(path)) return h;
    }
    return nullptr;
}

int dynlibFindSystem(const char* soname) {
    if (!soname || !*soname || strchr(soname, '/')) return 0;
    char path[4096];
    for (const char* dir : kSystemDirs)
        if (copyText(path, sizeof path, dir, soname) && access(path, R_OK) == 0) return 1;
    return 0;
}

int dynlibProgramDirectory(char* out, size_t outSize) {
    if (!out || outSize == 0) return 0;
    out[0] = '\0';
    // The executable does not move while it runs: its folder is read once,
    // not for every library and tool looked for beside it.
    struct ProgramFolder {
        char path[4096] = {};
        bool known = false;
        ProgramFolder() {
            // readlink writes no terminator, so one byte is held back for it.
            const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
            if (n <= 0) return;
            path[n] = '\0';
            char* slash = strrchr(path, '/');
            if (!slash) return;
            // Cuts behind the last slash: "/opt/app/tool" becomes "/opt/app/".
            slash[1] = '\0';
            known = true;
        }
    };
    static const ProgramFolder folder;
    return folder.known ? copyText(out, outSize, folder.path, nullptr) : 0;
}

int dynlibPluginDirectory(char* out, size_t outSize) {
    if (!out || outSize == 0) return 0;
    out[0] = '\0';
    const char* env = getenv("BRIMSEL_PLUGIN_DIR");
    // A relative value is ignored and the program's folder is used. The leading slash also proves
    // len is at least 1 for the look at the last character below.
    if (env && env[0] == '/') {
        const size_t len = strlen(env);
        return copyText(out, outSize, env, env[len - 1] == '/' ? nullptr : "/");
    }
    char dir[4096];
    if (!dynlibProgramDirectory(dir, sizeof dir)) return 0;
    return copyText(out, outSize, dir, "Plugins/");
}

const unsigned char* dynlibBlockLock(void* block, size_t* size) {
    if (size) *size = 0;
    if (!block) return nullptr;
    uint64_t count;
    memcpy(&count, block, sizeof count);
    // The count is tested as 64 bits, before it is narrowed to size_t; a refused block leaves
    // *size at 0.
    if (count == 0 || count > kDynlibBlockMax) return nullptr;
    if (size) *size = size_t(count);
    return static_cast<const unsigned char*>(block) + kDynlibBlockHeader;
}

void dynlibBlockFree(void* block) { free(block); }
