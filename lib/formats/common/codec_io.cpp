/*
 * Gives codecs one read or write callback over a memory cursor or a file stream, and adds bounded
 * seeks and skips and a one-call inflate. A source or sink holds only a pointer to its cursor or
 * stream, so that object must outlive it, and two sources over one stream share its position.
 */
#include "lib/formats/common/codec_io.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "lib/core/stream.h"

// A source can only read, so skipped bytes go through scratch: 600 bytes are asked for as 256, 256
// and 88. A short read is continued; only a read of 0 bytes counts as the end.
bool byteSourceSkip(const ByteSource* source, size_t count) {
    uint8_t scratch[256];
    while (count > 0) {
        const size_t chunk = count < sizeof scratch ? count : sizeof scratch;
        const size_t got = source->read(source->user, scratch, chunk);
        if (got == 0) return false;
        count -= got;
    }
    return true;
}

namespace {

size_t memoryRead(void* user, uint8_t* buffer, size_t count) {
    MemoryReader* r = static_cast<MemoryReader*>(user);
    // position cannot pass size, because count is clamped before it is added, so this does not
    // wrap.
    const size_t left = r->size - r->position;
    if (count > left) count = left;
    if (count) std::memcpy(buffer, r->data + r->position, count);
    r->position += count;
    return count;
}

}  // namespace

ByteSource byteSourceFromMemory(MemoryReader* reader, const uint8_t* data, size_t size) {
    reader->data = data;
    // Null data counts as empty, so memoryRead gives 0 and leaves the pointer alone.
    reader->size = data ? size : 0;
    reader->position = 0;
    return ByteSource{memoryRead, reader};
}

namespace {

size_t streamSourceRead(void* user, uint8_t* buffer, size_t count) {
    return streamRead(buffer, 1, count, static_cast<FileStream*>(user));
}

size_t streamSinkWrite(void* user, const uint8_t* data, size_t count) {
    return streamWrite(data, 1, count, static_cast<FileStream*>(user));
}

}  // namespace

ByteSource byteSourceFromStream(FileStream* stream) { return ByteSource{streamSourceRead, stream}; }

ByteSink byteSinkToStream(FileStream* stream) { return ByteSink{streamSinkWrite, stream}; }

// In 64 bits, past the 2 GB that the stream's own tell and seek reach.
int64_t streamBytesLeft(FileStream* stream) {
    if (!stream->file) return 0;
    const int64_t at = int64_t(ftello(stream->file));
    return at < 0 || at > stream->size ? 0 : stream->size - at;
}

bool streamSeekInside(FileStream* stream, int64_t position) {
    // The end of the file itself is an accepted position.
    if (!stream->file || position < 0 || position > stream->size) return false;
    return fseeko(stream->file, off_t(position), SEEK_SET) == 0;
}

bool streamReadExactly(FileStream* stream, void* buffer, size_t n) { return streamRead(buffer, 1, n, stream) == n; }

bool streamSkipInside(FileStream* stream, int64_t n) {
    return n >= 0 && n <= streamBytesLeft(stream) && streamSkip(stream, n) == 0;
}

int64_t inflateBuffer(int32_t inSize, const uint8_t* in, int32_t outSize, uint8_t* out) {
    if (inSize < 0 || outSize < 0) return -1;
    z_stream z;
    // The zeroed allocator fields make zlib use its own allocation.
    std::memset(&z, 0, sizeof z);
    // 15 selects the largest window and expects a zlib header, so gzip or raw deflate data is
    // refused.
    if (inflateInit2(&z, 15) != Z_OK) return -1;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(inSize);
    z.next_out = out;
    z.avail_out = uInt(outSize);
    // One Z_FINISH call is enough because the whole input is present. Data that unpacks to 300
    // bytes with an outSize of 100 gives Z_BUF_ERROR with avail_out 0, and the result is 100.
    const int rc = inflate(&z, Z_FINISH);
    const int64_t produced = int64_t(z.total_out);
    inflateEnd(&z);
    // A stream that ends, or fills the output exactly, is whole; anything
    // else is damaged or cut short.
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_out == 0) ? produced : -1;
}
