#pragma once
// Byte sources and sinks the format codecs decode from and encode to, so the
// same codec runs over a file stream or a memory buffer. Calls go per block
// of bytes (a GIF sub-block, an RLE run), not per pixel.
#include <cstddef>
#include <cstdint>

struct FileStream;

// Bytes between the stream's position and its end (0 past the end, or for a
// stream without a file).
int64_t streamBytesLeft(FileStream* stream);
// Seeks to an absolute position inside the file; false outside it.
bool streamSeekInside(FileStream* stream, int64_t position);
// True when all n bytes were read.
bool streamReadExactly(FileStream* stream, void* buffer, size_t n);
// Skips n bytes that lie inside the file; false for a negative count or one
// past the file's end, so a count from the file cannot move past it.
bool streamSkipInside(FileStream* stream, int64_t n);

struct ByteSource {
    // Copies up to count bytes into buffer; returns how many it gave (0 at the end).
    size_t (*read)(void* user, uint8_t* buffer, size_t count);
    void* user;
};

// The next byte, or -1 at the end.
inline int byteSourceGet(const ByteSource* source) {
    uint8_t b;
    return source->read(source->user, &b, 1) == 1 ? b : -1;
}

// true when exactly count bytes were read.
inline bool byteSourceReadAll(const ByteSource* source, uint8_t* buffer, size_t count) {
    return count == 0 || source->read(source->user, buffer, count) == count;
}

// Drops count bytes; false when the data ended first.
bool byteSourceSkip(const ByteSource* source, size_t count);

struct ByteSink {
    // Writes count bytes; returns how many were written.
    size_t (*write)(void* user, const uint8_t* data, size_t count);
    void* user;
};

inline bool byteSinkWrite(const ByteSink* sink, const uint8_t* data, size_t count) {
    return count == 0 || sink->write(sink->user, data, count) == count;
}

// A read cursor over a memory buffer the caller keeps alive.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

ByteSource byteSourceFromMemory(MemoryReader* reader, const uint8_t* data, size_t size);

struct FileStream;
// Sources and sinks over a file stream at its current position.
ByteSource byteSourceFromStream(FileStream* stream);
ByteSink byteSinkToStream(FileStream* stream);

// One-call zlib inflate into out. Returns the bytes produced, or -1 when the
// stream is damaged, cut short or cannot be set up (the bytes it gave stay).
int64_t inflateBuffer(int32_t inSize, const uint8_t* in, int32_t outSize, uint8_t* out);
