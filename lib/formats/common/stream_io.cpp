/*
 * Reads at absolute offsets, searches a stretch of a stream for byte patterns and opens streams
 * over memory. The fixed-place readers go through embeddedReadAt, and embeddedScan picks rows of
 * the mark table and leaves the work to embeddedScanPatterns. Both searches slide a heap window
 * over the file, carrying a short tail from block to block. These calls move the stream's position
 * and do not restore it, so a caller that needs its old place must seek back.
 */
#include "lib/formats/common/stream_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"

namespace {

// Copies larger than this are refused: no embedded preview comes near it.
constexpr int64_t kMaxCopyBytes = int64_t(1) << 30;

// The JFIF letters follow the two-byte SOI, the two-byte APP0 marker and a two-byte length, hence
// -6. When both JPEG marks are asked for, one picture can give two hits with the same start.
const EmbeddedPattern kMarks[] = {
    {kMarkJfif, "JFIF", 4, -6},
    {kMarkPng, "\x89PNG", 4, 0},
    {kMarkGif, "GIF8", 4, 0},
    {kMarkSoi, "\xFF\xD8\xFF\xE0", 4, 0},
    {kMarkBmp, "BM", 2, 0},
    {kMarkTiff, "II*", 3, 0},
};

}  // namespace

bool embeddedReadAt(FileStream* s, int64_t offset, void* out, size_t n) {
    if (offset < 0 || !streamSeekInside(s, offset)) return false;
    return streamRead(out, 1, n, s) == n;
}

bool embeddedBytesAt(FileStream* s, int64_t offset, const void* bytes, size_t n) {
    uint8_t buffer[64];
    // More than 64 bytes cannot be compared and count as no match.
    if (n > sizeof buffer || !embeddedReadAt(s, offset, buffer, n)) return false;
    return std::memcmp(buffer, bytes, n) == 0;
}

bool embeddedU16At(FileStream* s, int64_t offset, bool littleEndian, uint32_t* value) {
    uint8_t b[2];
    if (!embeddedReadAt(s, offset, b, 2)) return false;
    *value = littleEndian ? le16(b) : be16(b);
    return true;
}

bool embeddedU32At(FileStream* s, int64_t offset, bool littleEndian, uint32_t* value) {
    uint8_t b[4];
    if (!embeddedReadAt(s, offset, b, 4)) return false;
    *value = littleEndian ? le32(b) : be32(b);
    return true;
}

bool embeddedCopyRange(FileStream* s, int64_t from, int64_t to, EmbeddedBytes* out) {
    const int64_t size = s->size;
    // An end past the file is cut to the file's size, but an empty range still fails below.
    if (to < 0 || to > size) to = size;
    if (from < 0 || from >= to || to - from > kMaxCopyBytes) return false;
    try {
        // Resized before the read, so after a failed read the vector keeps the new size and its
        // contents are not to be used.
        out->resize(size_t(to - from));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return embeddedReadAt(s, from, out->data(), out->size());
}

int64_t embeddedScanPatterns(FileStream* s, int64_t from, int64_t to, const EmbeddedPattern* patterns,
                             size_t patternCount, int64_t n, bool stopAtWanted, EmbeddedHit* wanted) {
    const int64_t size = s->size;
    if (to < 0 || to > size) to = size;
    // A negative start is moved to 0 here, while embeddedFind answers -1 for one.
    if (from < 0) from = 0;
    if (from >= to || !streamSeekInside(s, from)) return 0;
    // A window that moves one byte at a time: blocks overlap by the longest
    // pattern less one byte, so a pattern across a block border is still seen.
    constexpr size_t kBlock = 65536, kKeep = kEmbeddedPatternMax - 1;
    // On the heap for the call: as thread-local storage it would be made,
    // and zeroed, for every thread the process starts.
    const std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kBlock + kKeep]);
    if (!window) return 0;
    uint8_t* const buffer = window.get();
    size_t kept = 0;
    int64_t base = from;  // file offset of buffer[0]
    int64_t hits = 0;
    while (base + int64_t(kept) < to) {
        // Never asks for bytes at or past to, so a pattern that crosses to is not found.
        const size_t want = size_t(std::min<int64_t>(kBlock, to - base - int64_t(kept)));
        const size_t got = streamRead(buffer + kept, 1, want, s);
        if (got == 0) break;
        const size_t filled = kept + got;
        // A short read also counts as the last block, so the bytes it gave are searched to their
        // end.
        const bool last = base + int64_t(filled) >= to || got < want;
        // Positions whose every window fits, or all of them at the very end.
        const size_t limit = last ? filled : filled - kKeep;
        for (size_t i = 0; i < limit; ++i) {
            for (size_t k = 0; k < patternCount; ++k) {
                const EmbeddedPattern& m = patterns[k];
                // Near the very end a long pattern may no longer fit while a shorter one still
                // does, so the length is checked for each pattern.
                if (i + m.length > filled || std::memcmp(buffer + i, m.bytes, m.length) != 0) continue;
                const int64_t start = base + int64_t(i) + m.startDelta;
                if (start < 0) continue;  // a JFIF too near the start has no SOI before it
                // Hits are numbered by where the pattern lies, then by the order of the patterns,
                // not by the start they report.
                if (hits == n && wanted) *wanted = EmbeddedHit{start, m.mark};
                ++hits;
                // hits was already raised, so stopping at hit n returns n + 1; a result of n or
                // less means that hit was not met.
                if (stopAtWanted && hits > n) return hits;
            }
        }
        if (last) break;
        // The bytes moved down are just the positions not yet tested, so no hit is counted twice.
        std::memmove(buffer, buffer + limit, filled - limit);
        base += int64_t(limit);
        kept = filled - limit;
    }
    return hits;
}

int64_t embeddedScan(FileStream* s, int64_t from, int64_t to, unsigned marks, int64_t n, bool stopAtWanted,
                     EmbeddedHit* wanted) {
    // Sized to the whole table, so it holds the choice even when all marks are set.
    EmbeddedPattern chosen[sizeof kMarks / sizeof kMarks[0]];
    size_t count = 0;
    for (const EmbeddedPattern& m : kMarks)
        if (marks & m.mark) chosen[count++] = m;
    return embeddedScanPatterns(s, from, to, chosen, count, n, stopAtWanted, wanted);
}

FileStream* memoryStreamOpen(const uint8_t* data, size_t size) {
    if (!data || size == 0) return nullptr;
    StreamSource none;
    streamSourceInit(&none, nullptr);
    FileStream* s = streamOpen(&none, kStreamReadBinary);
    if (!s) return nullptr;
    // The cast drops const only to suit fmemopen; mode "rb" does not write to the buffer. The
    // bytes are not copied, which is why they must outlive the stream.
    s->file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!s->file) {
        streamClose(s);
        return nullptr;
    }
    s->size = int64_t(size);
    // Keeps only the low 32 bits, so a buffer of 2 GB or more does not show its true size here;
    // size does.
    s->size32 = int32_t(uint32_t(size));
    return s;
}

int64_t embeddedFind(FileStream* s, int64_t from, int64_t to, const void* bytes, size_t n) {
    const int64_t size = s->size;
    if (to < 0 || to > size) to = size;
    // A range shorter than the pattern is answered before any memory is taken.
    if (from < 0 || n == 0 || n > 64 || from + int64_t(n) > to || !streamSeekInside(s, from)) return -1;
    constexpr size_t kBlock = 65536;
    const std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kBlock + 64]);
    if (!window) return -1;
    uint8_t* const buffer = window.get();
    size_t kept = 0;
    int64_t base = from;
    while (base + int64_t(kept) < to) {
        const size_t want = size_t(std::min<int64_t>(kBlock, to - base - int64_t(kept)));
        const size_t got = streamRead(buffer + kept, 1, want, s);
        if (got == 0) break;
        const size_t filled = kept + got;
        if (filled >= n) {
            for (size_t i = 0; i + n <= filled; ++i)
                if (std::memcmp(buffer + i, bytes, n) == 0) return base + int64_t(i);
            // n - 1 bytes are too few to hold a match, yet enough to complete one that crosses the
            // border. For n = 4 the last 3 bytes are carried over, and base moves on by filled -
            // 3.
            const size_t keep = n - 1;
            std::memmove(buffer, buffer + filled - keep, keep);
            base += int64_t(filled - keep);
            kept = keep;
        } else {
            // Too few bytes for one comparison: they stay in place, base does not move, and the
            // next read appends to them.
            kept = filled;
        }
    }
    return -1;
}
