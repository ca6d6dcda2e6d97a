#include "tests/lib/fuzz/fuzz_common.h"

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

namespace {

// One private scratch folder per process; each input rewrites its file there.
// Both live to the end of the process: the exit handler that removes them
// runs after static objects are gone.
const std::string& scratchFolder() {
    static const std::string* folder = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/brimsel_fuzz_XXXXXX";
        return new std::string(mkdtemp(&p[0]) ? p.c_str() : "");
    }();
    return *folder;
}

std::vector<std::string>& scratchFiles() {
    static std::vector<std::string>* files = new std::vector<std::string>;
    return *files;
}

void removeScratch() {
    for (const std::string& f : scratchFiles()) std::remove(f.c_str());
    if (!scratchFolder().empty()) rmdir(scratchFolder().c_str());
}

// BRIMSEL_FUZZ_EXTENSIONS (comma-separated, no dots) narrows the choice to one
// family of readers, so that a run spends its time there.
std::vector<std::string> readableExtensions() {
    std::vector<std::string> out;
    if (const char* chosen = std::getenv("BRIMSEL_FUZZ_EXTENSIONS"); chosen && *chosen) {
        std::string item;
        for (const char* c = chosen;; ++c) {
            if (*c == ',' || *c == '\0') {
                if (!item.empty()) out.push_back(item);
                item.clear();
                if (*c == '\0') return out;
            } else {
                item += *c;
            }
        }
    }
    for (int i = 0; i < formatCount(); ++i) {
        const char* ext = formatDefaultExtension(i);
        if (formatCanRead(i) && ext && *ext) out.emplace_back(ext);
    }
    return out;
}

}  // namespace

void fuzzStartLibrary(bool smallCaps) {
    static const bool started = [smallCaps] {
        libraryInit(1, nullptr, 0);
        if (smallCaps) {
            LibraryLimits limits = libraryLimits();
            limits.maxSide = 8192;
            limits.maxPixelBytes = uint64_t(64) << 20;
            limits.maxMetadataBytes = uint64_t(4) << 20;
            librarySetLimits(limits);
        }
        std::atexit(removeScratch);
        return true;
    }();
    (void)started;
}

std::string fuzzExtensionFor(uint16_t choice) {
    static const std::vector<std::string> extensions = readableExtensions();
    const size_t pick = choice % (extensions.size() + 1);
    return pick < extensions.size() ? extensions[pick] : std::string();
}

ImageResult fuzzLoadBytes(const uint8_t* data, size_t size, const std::string& extension, std::string* message) {
    if (scratchFolder().empty()) return kImageCannotCreate;
    const std::string path = scratchFolder() + "/input" + (extension.empty() ? "" : "." + extension);
    bool known = false;
    for (const std::string& f : scratchFiles()) known = known || f == path;
    if (!known) scratchFiles().push_back(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return kImageCannotCreate;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return kImageCannotCreate;

    LoadParams p;
    loadParamsInit(&p);
    p.flags |= kLoadMetadata | kLoadComments | kLoadKeepIncomplete;
    BitmapRecord bm;
    ImageInfoRecord info;
    const ImageResult result = imageLoad(path.c_str(), &bm, &p, &info);
    if (message) *message = info.message;
    bitmapFree(&bm);  // kept rows of a damaged file come with a failure code
    infoFree(&info);
    imageGetInfo(path.c_str(), -1, kLoadMetadata, &info);
    infoFree(&info);
    return result;
}

int fuzzLoadChosen(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string extension = fuzzExtensionFor(uint16_t(data[0] | data[1] << 8));
    fuzzLoadBytes(data + 2, size - 2, extension, nullptr);
    return 0;
}
