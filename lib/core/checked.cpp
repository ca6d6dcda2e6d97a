/*
 * Guards sizes taken from files with arithmetic that reports overflow, caps that can change at run
 * time, and allocators that refuse requests over the pixel-byte cap. libraryCheckImageSize tests
 * the sides, then the pixel count, then the byte count, and reports the first limit exceeded; the
 * allocators test the byte cap again for themselves. The caps are process-wide atomics, so a
 * change through librarySetLimits applies to the next check in any thread.
 */
#include "lib/core/checked.h"

#include "lib/core/messages.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int32_t> gMaxSide{1 << 20};
std::atomic<uint64_t> gMaxPixelBytes{uint64_t(16) << 30};
std::atomic<uint64_t> gMaxMetadataBytes{uint64_t(256) << 20};
std::atomic<uint32_t> gMaxMetadataBlocks{4096};
// A gigapixel: larger than any camera or scan, small enough that a hostile
// header cannot ask for tens of gigabytes.
std::atomic<uint64_t> gMaxPixels{uint64_t(1) << 30};
}  // namespace

bool checkedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
    // The result is built in a local, so *out keeps its old value when either step overflows.
    uint64_t m;
    if (__builtin_mul_overflow(a, b, &m)) return false;
    if (__builtin_add_overflow(m, c, &m)) return false;
    *out = m;
    return true;
}

LibraryLimits libraryLimits() {
    return LibraryLimits{gMaxSide.load(), gMaxPixelBytes.load(), gMaxMetadataBytes.load(),
                         gMaxMetadataBlocks.load(), gMaxPixels.load()};
}

void librarySetLimits(const LibraryLimits& limits) {
    gMaxSide = limits.maxSide;
    gMaxPixelBytes = limits.maxPixelBytes;
    gMaxMetadataBytes = limits.maxMetadataBytes;
    gMaxMetadataBlocks = limits.maxMetadataBlocks;
    gMaxPixels = limits.maxPixels;
}

bool libraryCheckImageSize(int64_t width, int64_t height, uint64_t bytesPerLine) {
    if (width <= 0 || height <= 0) return false;
    // Said once here, with the limit it is over, so every caller's refusal
    // carries its reason.
    const int32_t side = gMaxSide.load();
    if (width > side || height > side) {
        libraryMessage("image too large: %lld x %lld (the limit is %d a side)", static_cast<long long>(width),
                       static_cast<long long>(height), side);
        return false;
    }
    uint64_t total;
    const uint64_t maxPixels = gMaxPixels.load();
    // Sides within their cap can still multiply to too much: at the default caps 40000 x 30000
    // passes the side test, but its 1200000000 pixels exceed 1 << 30.
    if (!checkedMul(uint64_t(width), uint64_t(height), &total) || total > maxPixels) {
        libraryMessage("image too large: %lld x %lld (the limit is %llu pixels)", static_cast<long long>(width),
                       static_cast<long long>(height), static_cast<unsigned long long>(maxPixels));
        return false;
    }
    const uint64_t maxBytes = gMaxPixelBytes.load();
    if (!checkedMul(bytesPerLine, uint64_t(height), &total) || total > maxBytes) {
        libraryMessage("image too large: %lld x %lld (the limit is %llu MB of pixels)", static_cast<long long>(width),
                       static_cast<long long>(height), static_cast<unsigned long long>(maxBytes >> 20));
        return false;
    }
    return true;
}

bool libraryCheckClaimedBytes(uint64_t claimedBytes, int64_t storedBytes, uint64_t bestRatio) {
    if (storedBytes <= 0 || claimedBytes <= kRatioFreeBytes) return true;
    uint64_t most;
    // At the default ratio 100000 stored bytes allow 409600000 decoded ones. An overflowing
    // product is larger than any 64-bit claim, so the claim passes.
    if (!checkedMul(uint64_t(storedBytes), bestRatio ? bestRatio : kDefaultBestRatio, &most)) return true;
    return claimedBytes <= most;
}

void* checkedCalloc(uint64_t bytes) {
    if (bytes > gMaxPixelBytes.load() || bytes > SIZE_MAX) return nullptr;
    // Zero bytes become a request for one, so null means only refusal or failure.
    return std::calloc(bytes ? size_t(bytes) : 1, 1);
}

void* checkedMalloc(uint64_t bytes) {
    if (bytes > gMaxPixelBytes.load() || bytes > SIZE_MAX) return nullptr;
    return std::malloc(bytes ? size_t(bytes) : 1);
}
