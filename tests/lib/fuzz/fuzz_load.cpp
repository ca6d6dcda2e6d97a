// Fuzz target over the load entry point: the input is written to a file
// without extension, so content detection picks the reader, then loaded with
// metadata and comments, and asked for its information. Sizes are capped so
// that a file announcing a huge image fails instead of exhausting memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/quarnelix/quarnelix.h"
#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"

namespace {

// One scratch file per process, rewritten for every input.
const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir ? dir : "/tmp") + "/brimsel_fuzz_XXXXXX";
        const int fd = mkstemp(&p[0]);
        if (fd >= 0) close(fd);
        return p;
    }();
    return path;
}

void startLibrary() {
    static const bool started = [] {
        libraryInit(1, nullptr, 0);
        LibraryLimits limits = libraryLimits();
        limits.maxSide = 8192;
        limits.maxPixelBytes = uint64_t(64) << 20;
        limits.maxMetadataBytes = uint64_t(4) << 20;
        librarySetLimits(limits);
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return true;
    }();
    (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startLibrary();
    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;

    LoadParams p;
    loadParamsInit(&p);
    p.flags |= kLoadMetadata | kLoadComments | kLoadKeepIncomplete;
    BitmapRecord bm;
    ImageInfoRecord info;
    imageLoad(path.c_str(), &bm, &p, &info);
    bitmapFree(&bm);  // kept rows of a damaged file come with a failure code
    infoFree(&info);
    imageGetInfo(path.c_str(), -1, kLoadMetadata, &info);
    infoFree(&info);
    return 0;
}
