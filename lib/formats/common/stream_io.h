#pragma once
// Reading a stream at fixed places, bounded scans for byte patterns and
// read streams over memory, for readers that find one file inside another.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/core/bytes.h"
#include "lib/core/result.h"
#include "lib/core/stream.h"

struct FileStream;

typedef std::vector<uint8_t> EmbeddedBytes;

// ---- reading at fixed places

// Reads n bytes at an absolute offset; false when the file ends first.
bool embeddedReadAt(FileStream* s, int64_t offset, void* out, size_t n);
// Whether the n bytes at offset equal `bytes`; false too when the file is shorter.
bool embeddedBytesAt(FileStream* s, int64_t offset, const void* bytes, size_t n);
// Unsigned values at an absolute offset; false when the file ends first.
bool embeddedU16At(FileStream* s, int64_t offset, bool littleEndian, uint32_t* value);
bool embeddedU32At(FileStream* s, int64_t offset, bool littleEndian, uint32_t* value);

// The bytes [from, to) of the file; to < 0 means its end. False when the
// range lies outside the file or memory runs out.
bool embeddedCopyRange(FileStream* s, int64_t from, int64_t to, EmbeddedBytes* out);

// ---- marks that begin an embedded picture

enum EmbeddedMark : unsigned {
    kMarkJfif = 0x1,  // "JFIF": the JPEG starts 6 bytes before the letters
    kMarkPng = 0x2,   // 89 "PNG"
    kMarkGif = 0x4,   // "GIF8"
    kMarkSoi = 0x8,   // FF D8 FF E0
    kMarkBmp = 0x10,  // "BM"
    kMarkTiff = 0x20, // "II*"
};

struct EmbeddedHit {
    int64_t start;  // first byte of the embedded picture
    unsigned mark;
};

// A byte pattern of a scan; the picture starts startDelta bytes from it.
constexpr size_t kEmbeddedPatternMax = 16;
struct EmbeddedPattern {
    unsigned mark;  // reported in the hit
    const char* bytes;
    size_t length;  // at most kEmbeddedPatternMax
    int64_t startDelta;
};

// Scans [from, to) (to < 0: the end of the file) for the marks, numbering the
// hits from 0 in file order. Fills *wanted with hit `n` when there is one.
// With stopAtWanted the scan ends at hit n. Returns the number of hits met.
// The scan reads the file once, in blocks.
int64_t embeddedScan(FileStream* s, int64_t from, int64_t to, unsigned marks, int64_t n, bool stopAtWanted,
                     EmbeddedHit* wanted);
// The same over patterns of the caller's.
int64_t embeddedScanPatterns(FileStream* s, int64_t from, int64_t to, const EmbeddedPattern* patterns,
                             size_t patternCount, int64_t n, bool stopAtWanted, EmbeddedHit* wanted);

// First place of the n bytes (at most 64) within [from, to) (to < 0: the end
// of the file); -1 when they are not there.
int64_t embeddedFind(FileStream* s, int64_t from, int64_t to, const void* bytes, size_t n);

// A read stream over bytes the caller keeps alive while it is open; null
// for an empty buffer or when it cannot be made. Closed with streamClose.
FileStream* memoryStreamOpen(const uint8_t* data, size_t size);

// read(stream) over a stream of the bytes; an empty buffer is not
// recognised, one that cannot be opened a read error.
template <class Read>
ImageResult embeddedReadBytes(const EmbeddedBytes& bytes, Read&& read) {
    FileStream* m = memoryStreamOpen(bytes.data(), bytes.size());
    if (!m) return bytes.empty() ? kImageNotRecognised : kImageReadError;
    const ImageResult r = read(m);
    streamClose(m);
    return r;
}
