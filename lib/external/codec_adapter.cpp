/*
 * Finds outside programs and shared libraries, runs the programs under a time limit and passes the
 * file they leave to a built-in reader. An adapter gets a tool's path from codecFindTool, makes
 * its source path absolute with codecPathArgument, starts the tool through codecRunTool and hands
 * the output to codecReadOutput with one of the codecRead functions. Libraries are used by handle,
 * which the caller keeps until codecUnloadLibrary. The time limit is the only state that changes
 * here, and it is atomic so that threads can read and set it.
 */
#include "lib/external/codec_adapter.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/general/png.h"
#include "lib/formats/general/pnm.h"
#include "lib/platform/dynlib.h"
#include "lib/platform/subprocess.h"

namespace {

std::atomic<int> gToolTimeLimitMs{60000};

// Debian's program folders, searched after the plug-in folder.
const char* const kToolDirs[] = {"/usr/bin/", "/bin/", "/usr/local/bin/"};

// Case is ignored, so "Tool.EXE" becomes "Tool". A name that is nothing but the suffix stays
// whole, and null gives an empty string.
std::string stripSuffix(const char* name, const char* suffix) {
    std::string s(name ? name : "");
    const size_t n = strlen(suffix);
    if (s.size() > n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0) s.resize(s.size() - n);
    return s;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool codecFindTool(const char* name, std::string* path) {
    const std::string base = stripSuffix(name, ".exe");
    // A slash would let the name point outside the folders it is appended to.
    if (base.empty() || base.find('/') != std::string::npos) return false;
    char dir[4096];
    if (dynlibPluginDirectory(dir, sizeof dir)) {
        // Joined without a separator, so the plug-in folder has to arrive with its trailing slash.
        const std::string p = std::string(dir) + base;
        if (isExecutableFile(p)) {
            if (path) *path = p;
            return true;
        }
    }
    for (const char* d : kToolDirs) {
        const std::string p = std::string(d) + base;
        if (isExecutableFile(p)) {
            if (path) *path = p;
            return true;
        }
    }
    return false;
}

void* codecLoadLibrary(const char* dllName) {
    if (!dllName || strchr(dllName, '/')) return nullptr;
    char local[512];
    if (!dynlibLocalName(dllName, 1, local, sizeof local)) return nullptr;
    char dir[4096];
    if (dynlibPluginDirectory(dir, sizeof dir)) {
        const std::string p = std::string(dir) + local;
        if (access(p.c_str(), R_OK) == 0) {
            // A file that is there but does not load falls through to the system folders.
            if (void* h = dynlibOpen(p.c_str())) return h;
        }
    }
    return dynlibOpenSystem(local);
}

void codecUnloadLibrary(void* handle) { dynlibClose(handle); }

void* codecResolveOne(void* library, const char* name) { return dynlibSymbol(library, name); }

int codecToolProbe(const char* name) { return codecFindTool(name, nullptr) ? 1 : 0; }

// Really loads the library, so one that exists but cannot be opened counts as absent.
int codecLibraryProbe(const char* dllName) {
    void* h = codecLoadLibrary(dllName);
    if (!h) return 0;
    codecUnloadLibrary(h);
    return 1;
}

int codecToolTimeLimitMs() { return gToolTimeLimitMs.load(); }
// Zero and negative values become 1 ms, so a limit below 1 never reaches subprocessRun.
void codecSetToolTimeLimitMs(int ms) { gToolTimeLimitMs.store(ms > 0 ? ms : 1); }

bool codecRunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& workDir) {
    const SubprocessResult r = subprocessRun(tool, args, workDir, codecToolTimeLimitMs());
    return r.status == kSubprocessExited;
}

std::string codecPathArgument(const char* path) {
    std::string s(path ? path : "");
    if (s.empty() || s[0] == '/') return s;
    std::vector<char> cwd(4096);
    // ERANGE means the buffer was too small: it doubles from 4096 bytes, and a failure with more
    // than 1 MiB gives up.
    while (!getcwd(cwd.data(), cwd.size())) {
        // Without the working folder the name stays relative, still never an option.
        if (errno != ERANGE || cwd.size() > (1u << 20)) return "./" + s;
        cwd.resize(cwd.size() * 2);
    }
    return std::string(cwd.data()) + "/" + s;
}

ImageResult codecReadOutput(const std::string& path, ReadContext* ctx, CodecOutputReader reader,
                            const char* formatText) {
    StreamSource source;
    streamSourceInit(&source, path.c_str());
    FileStream* out = streamOpen(&source, 17);
    if (!out) return kImageReadError;
    const ImageResult r = reader(out, ctx, formatText);
    streamClose(out);
    return r;
}

ImageResult codecReadPng(FileStream* stream, ReadContext* ctx, const char* formatText) {
    return pngReadImage(stream, ctx, formatText, 0);
}

ImageResult codecReadPnm(FileStream* stream, ReadContext* ctx, const char* formatText) {
    return pnmReadImage(stream, ctx, formatText, 0);
}

ImageResult codecReadJpeg(FileStream* stream, ReadContext* ctx, const char* formatText) {
    return jpegReadImage(stream, ctx, formatText, 0);
}

ImageResult codecReadJpegWithMetadata(FileStream* stream, ReadContext* ctx, const char* formatText) {
    return jpegReadImageEx(stream, ctx, formatText, 0, -1, -1, 8, 0, 0, 1);
}
