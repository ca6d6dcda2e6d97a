#pragma once
// Buffered byte-at-a-time reading from a file stream, for the run-length
// decoders of the small legacy formats. A budget bounds what may be taken
// (the rest of a chunk, or the rest of the file).
#include <cstddef>
#include <cstdint>

struct FileStream;

struct StreamByteReader {
    FileStream* stream;
    int64_t left;        // bytes still allowed from the stream
    size_t position;     // next byte in buffer
    size_t filled;       // bytes in buffer
    uint8_t buffer[4096];
};

// limit < 0: up to the end of the file.
void byteReaderInit(StreamByteReader* reader, FileStream* stream, int64_t limit);
// Refills the buffer; false at the end of the budget or of the file.
bool byteReaderFill(StreamByteReader* reader);

// The next byte, or -1 at the end.
inline int byteReaderGet(StreamByteReader* reader) {
    if (reader->position == reader->filled && !byteReaderFill(reader)) return -1;
    return reader->buffer[reader->position++];
}

// Copies up to count bytes; returns how many it gave.
size_t byteReaderRead(StreamByteReader* reader, uint8_t* out, size_t count);
// Puts the last n bytes taken back (n must not exceed what the buffer still holds).
void byteReaderUnget(StreamByteReader* reader, size_t n);

// Big-endian values that report a short read (the stream's own readers do not).
bool streamReadBe16Checked(FileStream* stream, uint16_t* value);
bool streamReadBe32Checked(FileStream* stream, uint32_t* value);
