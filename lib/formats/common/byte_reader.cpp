/*
 * Moves bytes from a stream through a 4096-byte buffer, under a budget of what may still be taken
 * from the stream. Reading refills the buffer once position meets filled. The stream itself runs
 * ahead of the reader, so a direct read on it in between would miss the bytes already buffered.
 */
#include "lib/formats/common/byte_reader.h"

#include <cstring>

#include "lib/core/stream.h"

void byteReaderInit(StreamByteReader* reader, FileStream* stream, int64_t limit) {
    reader->stream = stream;
    if (limit < 0) {
        // The budget is fixed here from the current position; a position at or past the end gives
        // 0.
        const int64_t at = streamTell(stream);
        limit = stream->size > at ? stream->size - at : 0;
    }
    reader->left = limit;
    reader->position = reader->filled = 0;
}

// Unread bytes are dropped, so call it only when position equals filled.
bool byteReaderFill(StreamByteReader* reader) {
    // Keep a few bytes before the new data so a short look-ahead can be put back.
    size_t keep = reader->filled < 8 ? reader->filled : 8;
    if (reader->position < reader->filled) keep = 0;
    if (keep) std::memmove(reader->buffer, reader->buffer + reader->filled - keep, keep);
    // Set before the budget check, so the kept bytes can still be put back after the end is
    // reached.
    reader->position = reader->filled = keep;
    if (reader->left <= 0) return false;
    size_t want = sizeof reader->buffer - keep;
    if (int64_t(want) > reader->left) want = size_t(reader->left);
    const size_t got = streamRead(reader->buffer + keep, 1, want, reader->stream);
    // A short read ends the budget, so later fills fail without touching the stream again.
    reader->left = got < want ? 0 : reader->left - int64_t(got);
    reader->filled = keep + got;
    return got > 0;
}

size_t byteReaderRead(StreamByteReader* reader, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (reader->position == reader->filled && !byteReaderFill(reader)) break;
        size_t n = reader->filled - reader->position;
        if (n > count - done) n = count - done;
        std::memcpy(out + done, reader->buffer + reader->position, n);
        reader->position += n;
        done += n;
    }
    return done;
}

void byteReaderUnget(StreamByteReader* reader, size_t n) {
    // Stops at the buffer's start; right after a full buffer is refilled, that is 8 bytes back.
    reader->position = n > reader->position ? 0 : reader->position - n;
}

bool streamReadBe16Checked(FileStream* stream, uint16_t* value) {
    uint8_t b[2];
    if (streamRead(b, 1, 2, stream) != 2) return false;
    *value = uint16_t(b[0] << 8 | b[1]);
    return true;
}

bool streamReadBe32Checked(FileStream* stream, uint32_t* value) {
    uint8_t b[4];
    if (streamRead(b, 1, 4, stream) != 4) return false;
    *value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}
