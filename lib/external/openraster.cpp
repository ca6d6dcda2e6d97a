// OpenRaster: a zip archive whose "mergedimage.png" holds the flattened
// picture. The PNG is taken out into a private folder (size capped, CRC
// checked) and read with our PNG reader.
#include <unzip.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/external/codec_adapter.h"
#include "lib/external/codeclibs.h"
#include "lib/platform/subprocess.h"
#include "lib/core/format_table.h"

namespace {

// Copies the current entry to `path`; false on a read, size or CRC failure.
bool extractCurrent(unzFile zip, const std::string& path, uint64_t cap) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > cap || unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr;
    std::vector<char> block(1 << 16);
    uint64_t total = 0;
    while (ok) {
        const int n = unzReadCurrentFile(zip, block.data(), unsigned(block.size()));
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += uint64_t(n);
        // The stored size may lie: the cap holds for what actually comes out.
        ok = total <= cap && std::fwrite(block.data(), 1, size_t(n), out) == size_t(n);
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;  // CRC error among others
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

}  // namespace

ImageResult oraRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[4];
    if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(head, 1, 4, stream) != 4) return kImageReadError;
    if (std::memcmp(head, "PK\x03\x04", 4) != 0 || !stream->path) return kImageNotRecognised;
    unzFile zip = unzOpen64(stream->path);
    if (!zip) return kImageNotRecognised;
    ImageResult result = kImageNotRecognised;
    if (unzLocateFile(zip, "mergedimage.png", 1) == UNZ_OK) {
        ScratchFolder scratch;
        const std::string png = scratch.file("mergedimage.png");
        if (!scratch.ok()) result = kImageReadError;
        else if (!extractCurrent(zip, png, libraryLimits().maxPixelBytes)) result = kImageReadError;
        else result = codecReadOutput(png, ctx, codecReadPng, "ORA");
    }
    unzClose(zip);
    return result;
}

int oraIsAvailable(const FormatCheckContext*) { return 1; }

// ---- format table rows
extern const FormatDescriptor fmtOra = {kFormatAlias, "ora", "OpenRAster", "ora",
    oraRead, nullptr, nullptr, oraIsAvailable};
