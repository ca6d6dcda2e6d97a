#include "lib/formats/gif.h"

#include <cstdlib>
#include <cstring>

// ---- interlacing

int32_t gifInterlacedRow(int32_t m, int32_t height) {
    const int32_t f = (height - 1) >> 3;  // last row of pass 1 (every 8th from 0)
    const int32_t e = (height - 1) >> 2;  // last of passes 1-2 (every 8th from 4)
    const int32_t d = (height - 1) >> 1;  // last of passes 1-3 (every 4th from 2)
    if (m <= f) return 8 * m;
    if (m <= e) return 8 * (m - f) - 4;
    if (m <= d) return 4 * (m - e) - 2;
    return 2 * (m - d) - 1;
}

// ---- LZW decoding

namespace {

constexpr int kLzwTableSize = 1 << kGifMaxCodeBits;
constexpr int kLzwStackSize = kLzwTableSize + 2;

// Reads the data sub-blocks bit by bit, least significant bit first.
struct GifCodeReader {
    const ByteSource* source;
    uint8_t block[256];
    int blockLength;
    int blockPos;
    uint32_t bits;
    int bitCount;
    bool terminated;  // the zero-length block was read
    bool ended;       // the source ran out

    // -1 when the data ends.
    int next(int codeSize) {
        while (bitCount < codeSize) {
            if (blockPos >= blockLength) {
                if (terminated || ended) return -1;
                const int length = byteSourceGet(source);
                if (length <= 0) {
                    terminated = length == 0;
                    ended = length < 0;
                    return -1;
                }
                blockLength = int(source->read(source->user, block, size_t(length)));
                blockPos = 0;
                if (blockLength < length) ended = true;
                if (blockLength == 0) return -1;
            }
            bits |= uint32_t(block[blockPos++]) << bitCount;
            bitCount += 8;
        }
        const int code = int(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;
        return code;
    }

    // Leaves the source after the terminator, however many blocks remain.
    void skipRest() {
        while (!terminated && !ended) {
            const int length = byteSourceGet(source);
            if (length <= 0) {
                terminated = length == 0;
                ended = length < 0;
            } else if (!byteSourceSkip(source, size_t(length))) {
                ended = true;
            }
        }
    }
};

struct GifRowWriter {
    uint8_t* row;
    int32_t width, height;
    int interlaced;
    GifRowSink sink;
    void* user;
    int32_t x = 0;
    int32_t done = 0;
    ImageResult result = kImageOk;

    // false once every row is done or the sink failed.
    bool put(uint8_t pixel) {
        row[x++] = pixel;
        if (x < width) return true;
        return flushRow();
    }

    bool flushRow() {
        if (sink) {
            const int32_t pos = interlaced ? gifInterlacedRow(done, height) : done;
            result = sink(user, pos, row);
        }
        x = 0;
        ++done;
        return result == kImageOk && done < height;
    }
};

}  // namespace

ImageResult gifLzwDecodeFrom(const ByteSource* source, int minCodeSize, uint8_t* rowBuffer, int interlaced,
                             GifRowSink sink, void* sinkUser, int32_t width, int32_t height) {
    GifCodeReader in{};
    in.source = source;
    if (minCodeSize < 1 || minCodeSize >= kGifMaxCodeBits || width <= 0 || height <= 0) {
        in.skipRest();
        return kImageOk;
    }
    uint8_t* memory = static_cast<uint8_t*>(std::malloc(kLzwTableSize * 3 + kLzwStackSize));
    if (!memory) return kImageNoMemory;
    uint16_t* prefix = reinterpret_cast<uint16_t*>(memory);
    uint8_t* suffix = memory + kLzwTableSize * 2;
    uint8_t* stack = suffix + kLzwTableSize;

    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    const int firstFree = clear + 2;
    int codeSize = minCodeSize + 1;
    int nextFree = firstFree;
    int previous = -1;  // none yet
    uint8_t firstChar = 0;
    GifRowWriter out{rowBuffer, width, height, interlaced, sink, sinkUser};

    bool running = true;
    while (running) {
        int code = in.next(codeSize);
        if (code < 0 || code == end) break;
        if (code == clear) {
            codeSize = minCodeSize + 1;
            nextFree = firstFree;
            do {
                code = in.next(codeSize);
            } while (code == clear);
            if (code < 0 || code == end) break;
            if (code >= firstFree) code = 0;
            previous = code;
            firstChar = uint8_t(code);
            running = out.put(firstChar);
            continue;
        }
        if (previous < 0) {
            // No leading clear code: a literal still makes sense on its own.
            if (code >= clear) break;
            previous = code;
            firstChar = uint8_t(code);
            running = out.put(firstChar);
            continue;
        }
        if (code > nextFree) break;  // corrupt
        const int incoming = code;
        int sp = 0;
        if (code == nextFree) {
            stack[sp++] = firstChar;
            code = previous;
        }
        while (code >= firstFree && sp < kLzwStackSize) {
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        if (sp >= kLzwStackSize || code >= clear) break;
        firstChar = uint8_t(code);
        stack[sp++] = firstChar;
        if (nextFree < kLzwTableSize) {
            prefix[nextFree] = uint16_t(previous);
            suffix[nextFree] = firstChar;
            ++nextFree;
            if (nextFree >= (1 << codeSize) && codeSize < kGifMaxCodeBits) ++codeSize;
        }
        previous = incoming;
        while (sp > 0 && running) running = out.put(stack[--sp]);
    }
    std::free(memory);

    // A begun row of a cut image still shows what arrived.
    if (out.result == kImageOk && out.done < height && out.x > 0) {
        std::memset(rowBuffer + out.x, 0, size_t(width - out.x));
        out.flushRow();
    }
    in.skipRest();
    return out.result;
}

// ---- LZW encoding

namespace {

constexpr int kHashSlots = 5003;  // prime, so a probe visits every slot

struct GifCodeWriter {
    const ByteSink* sink;
    uint8_t block[255];  // length byte, then up to 254 data bytes
    int blockLength = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    bool failed = false;

    void emit(int code, int codeSize) {
        bits |= uint32_t(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            pushByte(uint8_t(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    }
    void pushByte(uint8_t b) {
        block[1 + blockLength++] = b;
        if (blockLength == 254) flushBlock();
    }
    void flushBlock() {
        if (blockLength == 0) return;
        block[0] = uint8_t(blockLength);
        if (!byteSinkWrite(sink, block, size_t(blockLength) + 1)) failed = true;
        blockLength = 0;
    }
    void finish() {
        if (bitCount > 0) pushByte(uint8_t(bits & 0xFF));
        bits = 0;
        bitCount = 0;
        flushBlock();
    }
};

}  // namespace

ImageResult gifLzwEncodeTo(GifRowSource rows, void* rowsUser, const ByteSink* sink, int initialBits,
                           int32_t width, int32_t height, int interlaced) {
    if (initialBits < 2 || initialBits > kGifMaxCodeBits || width <= 0 || height <= 0) return kImageBadParameter;
    int32_t* keys = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kHashSlots));
    uint16_t* codes = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kHashSlots));
    if (!keys || !codes) {
        std::free(keys);
        std::free(codes);
        return kImageNoMemory;
    }
    std::memset(keys, 0xFF, sizeof(int32_t) * kHashSlots);

    const int clear = 1 << (initialBits - 1);
    const int end = clear + 1;
    const int pixelMask = clear - 1;
    int codeSize = initialBits;
    int maxCode = (1 << codeSize) - 1;
    int nextFree = clear + 2;
    GifCodeWriter out;
    out.sink = sink;
    out.emit(clear, codeSize);

    ImageResult result = kImageOk;
    int prefix = -1;
    for (int32_t m = 0; m < height && result == kImageOk; ++m) {
        const uint8_t* row = rows(rowsUser, interlaced ? gifInterlacedRow(m, height) : m);
        if (!row) {
            result = kImageWriteError;
            break;
        }
        for (int32_t x = 0; x < width; ++x) {
            const int c = row[x] & pixelMask;
            if (prefix < 0) {
                prefix = c;
                continue;
            }
            const int32_t key = (c << kGifMaxCodeBits) | prefix;
            int slot = (c << 4) + prefix;
            if (slot >= kHashSlots) slot -= kHashSlots;
            if (keys[slot] != key && keys[slot] >= 0) {
                const int step = slot == 0 ? 1 : kHashSlots - slot;
                do {
                    slot -= step;
                    if (slot < 0) slot += kHashSlots;
                } while (keys[slot] != key && keys[slot] >= 0);
            }
            if (keys[slot] == key) {
                prefix = codes[slot];
                continue;
            }
            out.emit(prefix, codeSize);
            if (nextFree > maxCode) {
                ++codeSize;
                maxCode = codeSize == kGifMaxCodeBits ? (1 << kGifMaxCodeBits) : (1 << codeSize) - 1;
            }
            if (nextFree > (1 << kGifMaxCodeBits) - 1) {
                std::memset(keys, 0xFF, sizeof(int32_t) * kHashSlots);
                nextFree = clear + 2;
                out.emit(clear, codeSize);
                codeSize = initialBits;
                maxCode = (1 << codeSize) - 1;
            } else {
                keys[slot] = key;
                codes[slot] = uint16_t(nextFree++);
            }
            prefix = c;
        }
        if (out.failed) result = kImageWriteError;
    }
    if (result == kImageOk) {
        out.emit(prefix, codeSize);
        if (nextFree > maxCode) ++codeSize;
        out.emit(end, codeSize);
        out.finish();
        if (out.failed) result = kImageWriteError;
    }
    std::free(keys);
    std::free(codes);
    return result;
}
