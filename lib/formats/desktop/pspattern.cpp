#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"

// Photoshop pattern files: a list of patterns, each with its image as
// separate channels of raw or PackBits rows.
namespace {

struct PatRect {
    int32_t top, left, bottom, right;
};

PatRect readRect(FileStream* s) {
    PatRect r;
    r.top = int32_t(streamReadU32Be(s));
    r.left = int32_t(streamReadU32Be(s));
    r.bottom = int32_t(streamReadU32Be(s));
    r.right = int32_t(streamReadU32Be(s));
    return r;
}

inline int64_t spanOf(int32_t from, int32_t to) { return int64_t(to) - from; }

// Reads one channel record and delivers its rows as plane `plane`.
ImageResult readChannel(FileStream* s, ReadContext* ctx, ImageHeaderRecord* h, int plane, uint8_t* work,
                        int64_t workSize) {
    for (int i = 0; i < 3; ++i) streamReadU32Be(s);
    const PatRect r = readRect(s);
    const uint16_t depth = streamReadU16Be(s);
    const int compression = streamGetc(s);
    if (compression < 0) return kImageReadError;
    if (depth != 8) return kImageNotRecognised;
    const int64_t rows = spanOf(r.top, r.bottom), cols = spanOf(r.left, r.right);
    // Channel bytes beyond the work buffer could only come from a broken record.
    if (rows < 0 || cols < 0 || cols > workSize) return kImageReadError;
    int32_t y = 0;
    for (int64_t row = 0; row < rows; ++row) {
        std::memset(work, 0, size_t(workSize));
        const bool ok = compression == 0 ? streamRead(work, 1, size_t(cols), s) == size_t(cols)
                                         : streamReadPackBits(s, work, int32_t(cols)) == kImageOk;
        if (row >= h->height) {
            if (!ok) break;  // rows below the image are not needed
            continue;
        }
        if (!ok) return kImageReadError;
        std::memcpy(h->rowBuffer, work, size_t(h->width));
        const ImageResult r2 = readerPutLines(ctx, plane, -1, 1);
        if (r2 != kImageOk) return r2;
        ++y;
    }
    for (; y < h->height; ++y) {
        std::memset(h->rowBuffer, 0, size_t(h->width));
        const ImageResult r2 = readerPutLines(ctx, plane, -1, 1);
        if (r2 != kImageOk) return r2;
    }
    return kImageOk;
}

}  // namespace

ImageResult patpsRead(FileStream* s, ReadContext* ctx) {
    char signature[4];
    if (streamRead(signature, 1, 4, s) != 4 || std::memcmp(signature, "8BPT", 4) != 0) return kImageNotRecognised;
    if (streamReadU16Be(s) != 1) return kImageNotRecognised;
    const uint32_t count = streamReadU32Be(s);
    ctx->imageCount = int32_t(std::min<uint32_t>(count, INT32_MAX));
    int64_t page = readerGetPage(ctx, 0);
    // A page past the list reads the first pattern.
    if (page < 0 || page >= int64_t(count)) page = 0;

    // Past the signature and version, headers the file ends in are a cut file.
    PatRect rect{};
    uint32_t mode = 0;
    for (int64_t index = 0;; ++index) {
        streamReadU32Be(s);
        mode = streamReadU32Be(s);
        if (mode != 1 && mode != 2 && mode != 3) {
            if (streamEof(s)) return readerCutShort(ctx, nullptr);
            return readerFail(ctx, kImageTryNext, kFailUnsupported, "PAT : Unsupported color model !");
        }
        streamReadU16Be(s);
        streamReadU16Be(s);
        const uint32_t nameLength = streamReadU32Be(s);
        const int64_t skip = int64_t(nameLength) * 2 + 37 + (mode == 2 ? 768 + 2 + 2 + 4 : 4);
        const int64_t here = streamTell(s);
        if (here < 0) return kImageReadError;
        if (here + skip + 4 > s->size || streamSkip(s, skip) != 0) return readerCutShort(ctx, nullptr);
        const uint32_t blockLength = streamReadU32Be(s);
        const int64_t blockStart = streamTell(s);
        rect = readRect(s);
        streamReadU32Be(s);  // channel count: follows from the mode
        if (streamEof(s)) return readerCutShort(ctx, nullptr);
        if (index == page) break;
        // Each step moves forward and stays inside the file.
        const int64_t next = blockStart + int64_t(blockLength);
        if (blockLength == 0 || next > INT32_MAX) return kImageReadError;
        if (next >= s->size) return readerCutShort(ctx, nullptr);  // the later patterns are missing
        if (streamSeek(s, int32_t(next), SEEK_SET) != 0) return kImageReadError;
    }

    const int64_t width = spanOf(rect.left, rect.right), height = spanOf(rect.top, rect.bottom);
    if (width > INT32_MAX - 1024 || height > INT32_MAX || width < 0 || height < 0) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Photoshop Pattern", int32_t(width), int32_t(height), int16_t(mode == 3 ? 3 : 1), 8);
    h.layoutFlags = kRowPlaneByPlane;
    h.bytesPerPlane = h.width;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    // Channels wider than the image are cut; a sane cap keeps a broken
    // record from asking for a huge buffer.
    const int64_t workSize = std::max<int64_t>(width, libraryLimits().maxSide) + 1024;
    uint8_t* work = static_cast<uint8_t*>(checkedMalloc(uint64_t(workSize)));
    ImageResult result = work ? kImageOk : kImageNoMemory;
    for (int c = 0; c < h.planes && result == kImageOk; ++c) result = readChannel(s, ctx, &h, c, work, workSize);
    std::free(work);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtPatps = {0, "patps", "Photoshop Pattern", "pat", patpsRead};
