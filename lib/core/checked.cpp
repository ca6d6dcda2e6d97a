#include "lib/core/checked.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int32_t> gMaxSide{1 << 20};
std::atomic<uint64_t> gMaxPixelBytes{uint64_t(16) << 30};
std::atomic<uint64_t> gMaxMetadataBytes{uint64_t(256) << 20};
std::atomic<uint32_t> gMaxMetadataBlocks{4096};
}  // namespace

bool checkedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
    uint64_t m;
    if (__builtin_mul_overflow(a, b, &m)) return false;
    if (__builtin_add_overflow(m, c, &m)) return false;
    *out = m;
    return true;
}

LibraryLimits libraryLimits() {
    return LibraryLimits{gMaxSide.load(), gMaxPixelBytes.load(), gMaxMetadataBytes.load(),
                         gMaxMetadataBlocks.load()};
}

void librarySetLimits(const LibraryLimits& limits) {
    gMaxSide = limits.maxSide;
    gMaxPixelBytes = limits.maxPixelBytes;
    gMaxMetadataBytes = limits.maxMetadataBytes;
    gMaxMetadataBlocks = limits.maxMetadataBlocks;
}

bool libraryCheckImageSize(int64_t width, int64_t height, uint64_t bytesPerLine) {
    if (width <= 0 || height <= 0) return false;
    const int32_t side = gMaxSide.load();
    if (width > side || height > side) return false;
    uint64_t total;
    if (!checkedMul(bytesPerLine, uint64_t(height), &total)) return false;
    return total <= gMaxPixelBytes.load();
}

void* checkedCalloc(uint64_t bytes) {
    if (bytes > gMaxPixelBytes.load() || bytes > SIZE_MAX) return nullptr;
    return std::calloc(bytes ? size_t(bytes) : 1, 1);
}

void* checkedMalloc(uint64_t bytes) {
    if (bytes > gMaxPixelBytes.load() || bytes > SIZE_MAX) return nullptr;
    return std::malloc(bytes ? size_t(bytes) : 1);
}
