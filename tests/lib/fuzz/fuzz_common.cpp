/*
 * Turns a fuzzer's byte string into a file in a private scratch folder and puts it through the
 * library's load and information query. The scratch folder's path is shared state: it is made on
 * first use, and an empty path means it could not be made, which the file helpers check before
 * touching the disk. Library start-up also registers the exit handler that removes the folder, so
 * it has to run before the first load. The extension list is likewise built once, from the
 * environment or the format table.
 */
#include "tests/lib/fuzz/fuzz_common.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/quarnelix/quarnelix.h"
#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/external/ghostscript.h"

namespace {

// One private scratch folder per process; each input rewrites its files there.
// The name lives to the end of the process: the exit handler that removes the
// folder runs after static objects are gone.
const std::string& scratchFolder() {
    static const std::string* folder = [] {
        const char* dir = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X's in place, so p holds the real folder name once it
        // succeeds.
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/brimsel_fuzz_XXXXXX";
        return new std::string(mkdtemp(&p[0]) ? p.c_str() : "");
    }();
    return *folder;
}

// The interpreter runs in a child process, whose crash the load itself only
// sees as a page that never came: the run stops on it as on a crash of its own.
void interpreterDied(int signal) {
    std::fprintf(stderr, "fuzz: the Ghostscript child process died (signal %d)\n", signal);
    std::fflush(stderr);
    __builtin_trap();
}

void removeScratch() {
    // rmdir takes only an empty folder, so the files go first.
    fuzzClearScratch();
    if (!scratchFolder().empty()) rmdir(scratchFolder().c_str());
}

// Every readable format's default extension, or the chosen family's.
std::vector<std::string> readableExtensions() {
    std::vector<std::string> out = fuzzChosenExtensions();
    if (!out.empty()) return out;
    for (int i = 0; i < formatCount(); ++i) {
        const char* ext = formatDefaultExtension(i);
        if (formatCanRead(i) && ext && *ext) out.emplace_back(ext);
    }
    return out;
}

}  // namespace

std::vector<std::string> fuzzChosenExtensions() {
    std::vector<std::string> out;
    const char* chosen = std::getenv("BRIMSEL_FUZZ_EXTENSIONS");
    if (!chosen || !*chosen) return out;
    std::string item;
    for (const char* c = chosen;; ++c) {
        // The end of the string closes an item just as a comma does, so the last one is kept;
        // "sgi,,xpm" gives sgi and xpm.
        if (*c == ',' || *c == '\0') {
            if (!item.empty()) out.push_back(item);
            item.clear();
            if (*c == '\0') return out;
        } else {
            item += *c;
        }
    }
}

void fuzzStartLibrary(bool smallCaps) {
    // The initialiser runs once per process: a later call with another smallCaps changes nothing.
    static const bool started = [smallCaps] {
        libraryInit(1, nullptr, 0);
        if (smallCaps) {
            LibraryLimits limits = libraryLimits();
            limits.maxSide = 8192;
            limits.maxPixelBytes = uint64_t(64) << 20;
            limits.maxMetadataBytes = uint64_t(4) << 20;
            librarySetLimits(limits);
        }
        ghostscriptSetCrashHook(interpreterDied);
        std::atexit(removeScratch);
        return true;
    }();
    (void)started;
}

std::string fuzzExtensionFor(uint16_t choice) {
    static const std::vector<std::string> extensions = readableExtensions();
    // The extra slot stands for no extension: with 3 extensions, choice 5 gives index 1 and choice
    // 7 gives index 3, the empty string.
    const size_t pick = choice % (extensions.size() + 1);
    return pick < extensions.size() ? extensions[pick] : std::string();
}

std::string fuzzScratchFile(const uint8_t* data, size_t size, const std::string& name) {
    if (scratchFolder().empty()) return std::string();
    const std::string path = scratchFolder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write
    // too.
    if (std::fclose(f) != 0 || !written) return std::string();
    return path;
}

std::string fuzzScratchPath(const std::string& name) {
    return scratchFolder().empty() ? std::string() : scratchFolder() + "/" + name;
}

void fuzzClearScratch() {
    if (scratchFolder().empty()) return;
    DIR* d = opendir(scratchFolder().c_str());
    if (!d) return;
    std::vector<std::string> names;
    // Names are gathered first so that nothing is deleted while readdir is still walking the
    // folder.
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) std::remove((scratchFolder() + "/" + n).c_str());
}

ImageResult fuzzLoadBytes(const uint8_t* data, size_t size, const std::string& extension, std::string* message) {
    const std::string path = fuzzScratchFile(data, size, "input" + (extension.empty() ? "" : "." + extension));
    if (path.empty()) return kImageCannotCreate;

    LoadParams p;
    loadParamsInit(&p);
    p.flags |= kLoadMetadata | kLoadComments | kLoadKeepIncomplete;
    BitmapRecord bm;
    ImageInfoRecord info;
    const ImageResult result = imageLoad(path.c_str(), &bm, &p, &info);
    // Copied before info is freed and filled again by the query below.
    if (message) *message = info.message;
    bitmapFree(&bm);  // kept rows of a damaged file come with a failure code
    infoFree(&info);
    // Asked even when the load failed; its result is dropped, since the load's alone is returned.
    imageGetInfo(path.c_str(), -1, kLoadMetadata, &info);
    infoFree(&info);
    return result;
}

int fuzzLoadChosen(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Low byte first: 0x05 0x01 is choice 261. An input of exactly two bytes loads an empty file.
    const std::string extension = fuzzExtensionFor(uint16_t(data[0] | data[1] << 8));
    fuzzLoadBytes(data + 2, size - 2, extension, nullptr);
    return 0;
}
