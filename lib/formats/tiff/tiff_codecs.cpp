#include "lib/formats/tiff/tiff_codecs.h"

#include <cstdlib>

void tiffDirectoryRelease(TiffDirectory* dir) {
    std::free(dir->palette);
    dir->palette = nullptr;
    std::free(dir->jpegTables);
    dir->jpegTables = nullptr;
    tiffDirectoryReleaseCodecs(dir);
}

void tiffDirectoryReleaseCodecs(TiffDirectory* dir) {
    tiffLzwFree(dir);
    ccittFreeState(dir);
    std::free(dir->logLBuffer);
    dir->logLBuffer = nullptr;
    std::free(dir->logLuvBuffer);
    dir->logLuvBuffer = nullptr;
}
