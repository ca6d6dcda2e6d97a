#include "lib/formats/general/gif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"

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
    uint32_t taken;   // data bytes taken into the bit buffer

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
            ++taken;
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
                             GifRowSink sink, void* sinkUser, int32_t width, int32_t height, bool* ranOn) {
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
        // Pixels of the last string beyond the picture's end.
        if (sp > 0 && ranOn && out.done == height) *ranOn = true;
    }
    std::free(memory);
    // The picture is whole: a code other than the end code after it is data
    // it has no room for, unless it is only the zero bits that pad the last byte.
    if (ranOn && out.result == kImageOk && out.done == height && !*ranOn) {
        const uint32_t before = in.taken;
        int code = in.next(codeSize);
        if (code == clear) code = in.next(minCodeSize + 1);
        *ranOn = code >= 0 && code != end && (code != 0 || in.taken > before);
    }

    // A begun row of a cut image still shows what arrived; the image is
    // incomplete all the same.
    const bool cut = out.result == kImageOk && out.done < height;
    if (cut && out.x > 0) {
        std::memset(rowBuffer + out.x, 0, size_t(width - out.x));
        out.flushRow();
    }
    in.skipRest();
    return cut && out.result == kImageOk ? ImageResult(kImageReadError) : out.result;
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

// ---- header records

ImageResult gifReadScreenHeader(GifScreenHeader* header, FileStream* stream) {
    uint8_t b[13];
    if (streamRead(b, 1, 6, stream) != 6) return kImageNotRecognised;
    if (std::memcmp(b, "GIF8", 4) != 0 || (b[4] != '7' && b[4] != '9') || b[5] != 'a') return kImageNotRecognised;
    if (streamRead(b + 6, 1, 7, stream) != 7) return kImageReadError;
    std::memcpy(header->signature, b, 6);
    header->width = uint16_t(b[6] | b[7] << 8);
    header->height = uint16_t(b[8] | b[9] << 8);
    header->packedFlags = b[10];
    header->background = b[11];
    header->aspect = b[12];
    return kImageOk;
}

bool gifReadImageDescriptor(GifImageDescriptor* d, FileStream* stream) {
    uint8_t b[9];
    if (streamRead(b, 1, 9, stream) != 9) return false;
    d->left = uint16_t(b[0] | b[1] << 8);
    d->top = uint16_t(b[2] | b[3] << 8);
    d->width = uint16_t(b[4] | b[5] << 8);
    d->height = uint16_t(b[6] | b[7] << 8);
    d->packedFlags = b[8];
    return true;
}

void gifWriteScreenHeader(FileStream* stream, const GifScreenHeader* h) {
    streamWrite(h->signature, 1, 6, stream);
    streamWriteU16Le(h->width, stream);
    streamWriteU16Le(h->height, stream);
    streamPutc(h->packedFlags, stream);
    streamPutc(h->background, stream);
    streamPutc(h->aspect, stream);
}

void gifWriteImageDescriptor(FileStream* stream, const GifImageDescriptor* d) {
    streamWriteU16Le(d->left, stream);
    streamWriteU16Le(d->top, stream);
    streamWriteU16Le(d->width, stream);
    streamWriteU16Le(d->height, stream);
    streamPutc(d->packedFlags, stream);
}

// ---- reading

namespace {

ImageResult putDecodedRow(void* user, int32_t row, const uint8_t*) {
    return readerPutLines(static_cast<ReadContext*>(user), -1, row, 1);
}

// Skips data sub-blocks up to and including the zero-length one.
void skipSubBlocks(FileStream* stream) {
    for (;;) {
        const int length = streamGetc(stream);
        if (length <= 0 || streamSkip(stream, length) != 0) return;
    }
}

// A growing byte buffer bounded by the metadata budget.
struct TextBuffer {
    char* data = nullptr;
    size_t size = 0, capacity = 0;
    bool full = false;

    void append(const uint8_t* bytes, size_t count) {
        if (full || count == 0) return;
        if (size + count + 1 > libraryLimits().maxMetadataBytes) {
            full = true;
            return;
        }
        if (size + count + 1 > capacity) {
            size_t grown = capacity ? capacity * 2 : 1024;
            while (grown < size + count + 1) grown *= 2;
            char* p = static_cast<char*>(std::realloc(data, grown));
            if (!p) {
                full = true;
                return;
            }
            data = p;
            capacity = grown;
        }
        std::memcpy(data + size, bytes, count);
        size += count;
        data[size] = 0;
    }
    ~TextBuffer() { std::free(data); }
};

// Joins the sub-blocks that follow into text.
void readSubBlocks(FileStream* stream, TextBuffer* text) {
    uint8_t block[255];
    for (;;) {
        const int length = streamGetc(stream);
        if (length <= 0) return;
        const size_t got = streamRead(block, 1, size_t(length), stream);
        text->append(block, got);
        if (got < size_t(length)) return;
    }
}

const char* findBytes(const char* data, size_t size, const char* needle) {
    const size_t n = std::strlen(needle);
    for (size_t i = 0; i + n <= size; ++i)
        if (std::memcmp(data + i, needle, n) == 0) return data + i;
    return nullptr;
}

// The packet is stored raw: every "length" byte is packet text, up to a zero byte.
void readXmpPacket(FileStream* stream, ReadContext* ctx) {
    TextBuffer text;
    uint8_t block[256];
    for (;;) {
        const int length = streamGetc(stream);
        if (length <= 0) break;
        block[0] = uint8_t(length);
        const size_t got = streamRead(block + 1, 1, size_t(length), stream);
        text.append(block, got + 1);
        if (got < size_t(length)) break;
    }
    if (!text.data) return;
    size_t size = text.size;
    for (const char* trailer : {"<?xpacket end=\"w\"?>", "<?xpacket end='w'?>"}) {
        if (const char* at = findBytes(text.data, text.size, trailer)) {
            size = size_t(at - text.data) + std::strlen(trailer);
            break;
        }
    }
    readerAddMetadata(ctx, kMetaXmp, text.data, int32_t(size));
}

void readExtension(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int* disposal) {
    const int label = streamGetc(stream);
    if (label == 0xF9) {
        const int size = streamGetc(stream);
        if (size == 4) {
            uint8_t b[4];
            if (streamRead(b, 1, 4, stream) != 4) return;
            h->transparentIndex = (b[0] & 1) ? b[3] : -1;
            *disposal = (b[0] >> 2) & 7;
        } else if (size > 0) {
            streamSkip(stream, size);
        }
        skipSubBlocks(stream);
    } else if (label == 0xFE && (ctx->params.flags & kLoadComments)) {
        TextBuffer text;
        readSubBlocks(stream, &text);
        if (text.data && std::strncmp(text.data, "nCC", 3) != 0) readerAppendComment(ctx, text.data, int32_t(text.size));
    } else if (label == 0xFF) {
        const int size = streamGetc(stream);
        uint8_t id[11];
        if (size == 11 && streamRead(id, 1, 11, stream) == 11) {
            if (std::memcmp(id, "XMP DataXMP", 11) == 0)
                readXmpPacket(stream, ctx);
            else
                skipSubBlocks(stream);
        } else if (size > 0) {
            streamSkip(stream, size);
            skipSubBlocks(stream);
        }
    } else if (label >= 0) {
        skipSubBlocks(stream);
    }
}

// The colour table of 2^bits entries; the rest of table stays as it is.
void readColourTable(FileStream* stream, int bits, uint8_t* table) {
    streamRead(table, 1, size_t(3) << bits, stream);
}

// ---- composing the frames of an animation

// A page after the first (or a first frame that does not fill the screen) is
// the frame as a viewer shows it: every frame before it drawn on the logical
// screen, each one's disposal applied. Pixels nothing covers are transparent.
struct GifCanvas {
    int32_t left = 0, top = 0;  // where the canvas lies on the screen
    int32_t width = 0, height = 0;
    uint8_t* rgba = nullptr;   // R, G, B, A per pixel; alpha 0 or 255
    uint8_t* saved = nullptr;  // the canvas before a frame that restores it afterwards
    ~GifCanvas() {
        std::free(rgba);
        std::free(saved);
    }
};

// One frame being drawn: each decoded row goes straight onto the canvas.
struct FrameDraw {
    GifCanvas* canvas;
    const GifImageDescriptor* d;
    const uint8_t* table;
    int transparent;
};

// The columns [x0, x1) of the canvas that a frame's row covers, frame column
// x0 - left + c->left onwards; false when the row misses the canvas.
bool frameSpan(const GifCanvas* c, const GifImageDescriptor& d, int32_t row, int32_t* y, int32_t* x0, int32_t* x1) {
    *y = int32_t(d.top) + row - c->top;
    *x0 = std::max<int32_t>(int32_t(d.left) - c->left, 0);
    *x1 = std::min<int32_t>(int32_t(d.left) + d.width - c->left, c->width);
    return *y >= 0 && *y < c->height && *x0 < *x1;
}

ImageResult drawFrameRow(void* user, int32_t row, const uint8_t* pixels) {
    const FrameDraw* f = static_cast<const FrameDraw*>(user);
    GifCanvas* c = f->canvas;
    int32_t y, x0, x1;
    if (!frameSpan(c, *f->d, row, &y, &x0, &x1)) return kImageOk;
    const uint8_t* in = pixels + (x0 + c->left - int32_t(f->d->left));
    uint8_t* out = c->rgba + (size_t(y) * size_t(c->width) + size_t(x0)) * 4;
    for (int32_t x = x0; x < x1; ++x, ++in, out += 4) {
        if (*in == f->transparent) continue;
        std::memcpy(out, f->table + 3 * *in, 3);
        out[3] = 255;
    }
    return kImageOk;
}

// Decodes one frame and draws it where its descriptor puts it (clipped to the screen).
ImageResult drawFrame(FileStream* stream, GifCanvas* c, const GifImageDescriptor& d, int minCodeSize, bool interlaced,
                      const uint8_t* table, int transparent, int disposal, bool* ranOn) {
    if (disposal == 3) {
        const size_t bytes = size_t(c->width) * size_t(c->height) * 4;
        if (!c->saved) c->saved = static_cast<uint8_t*>(checkedMalloc(bytes));
        if (!c->saved) return kImageNoMemory;
        std::memcpy(c->saved, c->rgba, bytes);
    }
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(uint64_t(d.width) + 1024));
    if (!row) return kImageNoMemory;
    FrameDraw draw{c, &d, table, transparent};
    const ByteSource source = byteSourceFromStream(stream);
    const ImageResult r =
        gifLzwDecodeFrom(&source, minCodeSize, row, interlaced ? 1 : 0, drawFrameRow, &draw, d.width, d.height, ranOn);
    std::free(row);
    return r;
}

// What a frame's disposal leaves for the next one.
void disposeFrame(GifCanvas* c, const GifImageDescriptor& d, int disposal) {
    if (disposal == 2) {
        int32_t y, x0, x1;
        for (int32_t row = 0; row < d.height; ++row)
            if (frameSpan(c, d, row, &y, &x0, &x1))
                std::memset(c->rgba + (size_t(y) * size_t(c->width) + size_t(x0)) * 4, 0, size_t(x1 - x0) * 4);
    } else if (disposal == 3 && c->saved) {
        std::memcpy(c->rgba, c->saved, size_t(c->width) * size_t(c->height) * 4);
    }
}

// The composed page as palette indices when its colours fit in 256 entries
// (the global table's order kept), else as RGBA.
ImageResult deliverCanvas(ReadContext* ctx, ImageHeaderRecord* h, const GifCanvas& c, const uint8_t* globalTable,
                          int globalBits, int preferredTransparent) {
    uint8_t table[768] = {};
    int entries = globalBits > 0 ? 1 << globalBits : 0;
    std::memcpy(table, globalTable, size_t(entries) * 3);
    bool used[256] = {};
    bool transparent = false, fits = true;
    const size_t pixels = size_t(c.width) * size_t(c.height);
    uint8_t* indices = static_cast<uint8_t*>(checkedMalloc(pixels));
    if (!indices) return kImageNoMemory;
    // The first entry of each colour, found by its value: a table of 256
    // entries searched pixel by pixel was most of a page's cost.
    constexpr uint32_t kSlots = 1024, kEmpty = 0xFFFFFFFFu;
    uint32_t slotColour[kSlots];
    uint8_t slotEntry[kSlots];
    std::fill(slotColour, slotColour + kSlots, kEmpty);
    const auto colourOf = [](const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; };
    const auto slotOf = [&](uint32_t colour) {
        uint32_t slot = (colour * 2654435761u) >> 22;
        while (slotColour[slot] != kEmpty && slotColour[slot] != colour) slot = (slot + 1) & (kSlots - 1);
        return slot;
    };
    for (int e = 0; e < entries; ++e) {
        const uint32_t colour = colourOf(table + 3 * e);
        const uint32_t slot = slotOf(colour);
        if (slotColour[slot] == kEmpty) slotColour[slot] = colour, slotEntry[slot] = uint8_t(e);
    }
    int last = -1;  // the entry of the previous pixel: runs of one colour are common
    for (size_t i = 0; i < pixels && fits; ++i) {
        const uint8_t* px = c.rgba + i * 4;
        if (!px[3]) {
            transparent = true;
            continue;
        }
        int k = last >= 0 && std::memcmp(table + 3 * last, px, 3) == 0 ? last : -1;
        if (k < 0) {
            const uint32_t colour = colourOf(px);
            const uint32_t slot = slotOf(colour);
            if (slotColour[slot] == colour) {
                k = slotEntry[slot];
            } else if (entries < 256) {
                k = entries++;
                std::memcpy(table + 3 * k, px, 3);
                slotColour[slot] = colour, slotEntry[slot] = uint8_t(k);
            }
        }
        if (k < 0) fits = false;
        else indices[i] = uint8_t(k), used[k] = true, last = k;
    }
    int t = -1;
    if (fits && transparent) {
        if (preferredTransparent >= 0 && preferredTransparent < 256 && !used[preferredTransparent]) t = preferredTransparent;
        for (int e = 0; t < 0 && e < 256; ++e)
            if (!used[e]) t = e;
        if (t < 0) fits = false;
        else if (t >= entries) entries = t + 1;
    }
    ImageResult r = kImageOk;
    if (fits) {
        int bits = 1;
        while ((1 << bits) < entries) ++bits;
        readerHeaderShape(h, c.width, c.height, 1, bits);
        h->layoutFlags = kRowUnpackedSamples;
        h->bytesPerPlane = c.width;
        h->transparentIndex = int16_t(t);
        r = readerBeginImage(ctx, h);
        if (r != kImageOk) {
            std::free(indices);
            return r;
        }
        for (int32_t y = 0; y < c.height && r == kImageOk; ++y) {
            uint8_t* row = h->rowBuffer;
            const uint8_t* px = c.rgba + size_t(y) * c.width * 4;
            const uint8_t* from = indices + size_t(y) * c.width;
            for (int32_t x = 0; x < c.width; ++x) row[x] = px[4 * x + 3] ? from[x] : uint8_t(t);
            r = readerPutLines(ctx, -1, y, 1);
        }
        readerEndImage(ctx, 0x100, 8, table);
    } else {
        readerHeaderShape(h, c.width, c.height, 1, 32);
        h->layoutFlags = 0;
        h->transparentIndex = -1;
        r = readerBeginImage(ctx, h);
        if (r != kImageOk) {
            std::free(indices);
            return r;
        }
        for (int32_t y = 0; y < c.height && r == kImageOk; ++y) {
            std::memcpy(h->rowBuffer, c.rgba + size_t(y) * c.width * 4, size_t(c.width) * 4);
            r = readerPutLines(ctx, -1, y, 1);
        }
        readerEndImage(ctx, 0, 0, nullptr);
    }
    std::free(indices);
    return r;
}

// ---- what the pages read before learned

// A page is the frames up to it drawn one over another: reading the pages in
// turn would draw every frame from the first again for each. A full read of
// an animation keeps what it learned here (the frames it counted, where its
// comment and application blocks are, and the canvas after the page it
// delivered with that frame's disposal applied), so a later page starts from
// the nearest canvas before it and draws only the frames after that one.

// The canvas after one frame, disposed; never written once kept, so reads
// of several pages at once each start from a copy of it.
struct GifCheckpoint {
    int32_t composed = -1;  // the frame the canvas holds
    int32_t resumeAt = 0;   // the first block after that frame's data
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::shared_ptr<const uint8_t> rgba;
    uint64_t bytes() const { return uint64_t(width) * uint64_t(height) * 4; }
};

struct GifWalk {
    // The file, the same bytes while none of these change.
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified = 0, changed = 0;
    int32_t start = 0;                // where the GIF begins in it
    int32_t frames = 0;               // the images a full read counts
    std::vector<int32_t> extensions;  // comment and application blocks, after their '!'
    // The latest pages' canvases, by frame: pages read several at once each
    // find one a few frames before them.
    std::vector<GifCheckpoint> canvases;
    bool sameFile(const GifWalk& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed && start == o.start;
    }
};

// A few animations at a time (a batch converts several at once), a few
// canvases of each, and a bound on the canvases they keep.
constexpr size_t kKeptWalks = 4;
constexpr size_t kKeptCanvasesPerWalk = 8;
constexpr uint64_t kKeptCanvasBytes = uint64_t(256) << 20;

struct GifWalks {
    std::mutex mutex;
    std::vector<std::unique_ptr<GifWalk>> kept;  // most recent first
};

GifWalks& gifWalks() {
    // Never destroyed: a read on another thread may still end while the process does.
    static GifWalks* walks = new GifWalks;
    return *walks;
}

// The file the stream reads, from its descriptor; false for a stream without one.
bool gifWalkOf(FileStream* stream, int32_t start, GifWalk* key) {
    struct stat st;
    if (!stream->file || fstat(fileno(stream->file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    key->device = uint64_t(st.st_dev);
    key->inode = uint64_t(st.st_ino);
    key->size = int64_t(st.st_size);
    key->modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    key->changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    key->start = start;
    return true;
}

// The kept walk of that file, made the most recent; null when none. Called under the lock.
GifWalk* keptGifWalk(GifWalks& w, const GifWalk& key) {
    for (auto it = w.kept.begin(); it != w.kept.end(); ++it)
        if ((*it)->sameFile(key)) {
            std::rotate(w.kept.begin(), it, it + 1);
            return w.kept.front().get();
        }
    return nullptr;
}

// What was learned of the file into `key` (its frames and blocks) and the
// nearest canvas before `page` into `from`; false when the file is not known.
bool findGifWalk(GifWalk* key, int32_t page, GifCheckpoint* from) {
    GifWalks& w = gifWalks();
    std::lock_guard<std::mutex> lock(w.mutex);
    const GifWalk* walk = keptGifWalk(w, *key);
    if (!walk) return false;
    key->frames = walk->frames;
    key->extensions = walk->extensions;
    for (const GifCheckpoint& c : walk->canvases)
        if (c.composed < page) *from = c;
    return true;
}

// Keeps what a read learned: the file's frames and blocks if it is new, and
// the canvas after its page.
void keepGifWalk(const GifWalk& file, GifCheckpoint canvas) {
    GifWalks& w = gifWalks();
    std::lock_guard<std::mutex> lock(w.mutex);
    GifWalk* walk = keptGifWalk(w, file);
    if (!walk) {
        w.kept.insert(w.kept.begin(), std::unique_ptr<GifWalk>(new GifWalk(file)));
        walk = w.kept.front().get();
        walk->canvases.clear();
    }
    if (canvas.rgba) {
        std::vector<GifCheckpoint>& cs = walk->canvases;
        auto at = std::lower_bound(cs.begin(), cs.end(), canvas.composed,
                                   [](const GifCheckpoint& c, int32_t f) { return c.composed < f; });
        if (at == cs.end() || at->composed != canvas.composed) cs.insert(at, std::move(canvas));
        if (cs.size() > kKeptCanvasesPerWalk) cs.erase(cs.begin());
    }
    // The most recent file keeps at least its latest canvas; the rest within the bound.
    if (w.kept.size() > kKeptWalks) w.kept.resize(kKeptWalks);
    uint64_t bytes = 0;
    for (size_t i = 0; i < w.kept.size(); ++i) {
        std::vector<GifCheckpoint>& cs = w.kept[i]->canvases;
        for (size_t j = cs.size(); j-- > 0;) {
            bytes += cs[j].bytes();
            if (bytes > kKeptCanvasBytes && !(i == 0 && j + 1 == cs.size())) {
                cs.erase(cs.begin(), cs.begin() + long(j) + 1);
                break;
            }
        }
    }
}

// A rectangle of the screen, its right and bottom edges excluded.
struct GifRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const GifRect& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    void join(const GifRect& r) {
        if (r.empty()) return;
        if (empty()) {
            *this = r;
            return;
        }
        left = std::min(left, r.left), top = std::min(top, r.top);
        right = std::max(right, r.right), bottom = std::max(bottom, r.bottom);
    }
    GifRect meet(const GifRect& r) const {
        GifRect m;
        m.left = std::max(left, r.left), m.top = std::max(top, r.top);
        m.right = std::min(right, r.right), m.bottom = std::min(bottom, r.bottom);
        return m.empty() ? GifRect() : m;
    }
};

GifRect frameRect(const GifImageDescriptor& d) {
    GifRect r;
    r.left = d.left, r.top = d.top, r.right = int32_t(d.left) + d.width, r.bottom = int32_t(d.top) + d.height;
    return r;
}

// Minimum code sizes above 8 break the format's rule but decode the same way
// (some encoders write 11); only what the decoder cannot take is refused.
bool codeSizeTaken(int minCodeSize) { return minCodeSize >= 2 && minCodeSize <= 11; }

// Joins the rectangle of every image after the stream position (up to the
// trailer, or an image the walk would stop at) to `cover`, when given,
// stepping over the data block by block, and returns how many there are; the
// stream is put back where it was.
int32_t joinLaterFrames(FileStream* stream, GifRect* cover) {
    const int32_t start = streamTell(stream);
    int32_t frames = 0;
    for (;;) {
        const int c = streamGetc(stream);
        if (c < 0 || c == ';') break;
        if (c == '!') {
            if (streamGetc(stream) < 0) break;
            skipSubBlocks(stream);
        } else if (c == ',') {
            GifImageDescriptor d;
            if (!gifReadImageDescriptor(&d, stream) || d.width == 0 || d.height == 0) break;
            if ((d.packedFlags & 0x80) && streamSkip(stream, int64_t(3) << ((d.packedFlags & 7) + 1)) != 0) break;
            if (!codeSizeTaken(streamGetc(stream))) break;
            skipSubBlocks(stream);
            if (cover) cover->join(frameRect(d));
            ++frames;
        }
    }
    streamSeek(stream, start, SEEK_SET);
    return frames;
}

}  // namespace

ImageResult gifLzwDecode(FileStream* stream, int minCodeSize, uint8_t* rowBuffer, int interlaced, int deliver,
                         int32_t width, int32_t height, ReadContext* context, bool* ranOn) {
    const ByteSource source = byteSourceFromStream(stream);
    return gifLzwDecodeFrom(&source, minCodeSize, rowBuffer, interlaced, deliver ? putDecodedRow : GifRowSink(nullptr), context,
                            width, height, ranOn);
}

namespace {

// Decodes an image that is not delivered, to reach the blocks after it.
ImageResult skipFrame(FileStream* stream, ReadContext* ctx, const GifImageDescriptor& d, int minCodeSize,
                      bool interlaced) {
    uint8_t* scratch = static_cast<uint8_t*>(std::malloc(size_t(d.width) + 1024));
    if (!scratch) return kImageNoMemory;
    const ImageResult r = gifLzwDecode(stream, minCodeSize, scratch, interlaced, 0, d.width, d.height, ctx);
    std::free(scratch);
    return r;
}

}  // namespace

ImageResult gifRead(FileStream* stream, ReadContext* context) { return gifReadImage(stream, context, nullptr, 0); }

ImageResult gifReadImage(FileStream* stream, ReadContext* ctx, const char* formatText, int16_t rowOrderFlags) {
    const int32_t start = streamTell(stream);
    GifScreenHeader screen;
    const ImageResult headerResult = gifReadScreenHeader(&screen, stream);
    // Past the signature, a file that ends before its first image was cut.
    if (headerResult != kImageOk) return readerCutIfEarly(ctx, headerResult, "GIF");

    // Begun here: the blocks before the chosen image give its transparent
    // index and format text; the image itself gives the size.
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    h.layoutFlags = kRowUnpackedSamples;
    h.orientation = rowOrderFlags;
    h.compression = kCompressLzw;
    if (screen.aspect) {
        h.xDpi = 72;
        h.yDpi = int32_t((screen.aspect + 15) * 0.015625 * 72);
    }
    // Tables are zeroed so that entries a file leaves out are defined.
    uint8_t globalTable[768] = {};
    int globalBits = 0;
    if (screen.packedFlags & 0x80) {
        globalBits = (screen.packedFlags & 7) + 1;
        readColourTable(stream, globalBits, globalTable);
    }

    const int32_t page = ctx->params.page;
    ctx->imageCount = 0;
    bool delivered = false;
    ImageResult result = kImageOk;
    int disposal = 0;
    // Set once composing: from the first frame when the page is a later one,
    // or a first frame that leaves part of the screen uncovered.
    GifCanvas canvas;
    const bool screenKnown = screen.width > 0 && screen.height > 0;
    bool endedEarly = false;
    bool ranOn = false;  // the delivered image's data hold more pixels than it has

    // A full read (not for information, not a quick one) learns for the next page.
    GifWalk file;
    const bool learns = !ctx->infoOnly && !(ctx->params.flags & kLoadQuick) && gifWalkOf(stream, start, &file);
    GifCheckpoint from;
    const bool known = learns && findGifWalk(&file, page, &from);
    std::vector<int32_t> extensions;        // a first read's comment and application blocks
    int32_t composedAt = -1, resumeAt = 0;  // the delivered page, kept composed
    if (known) {
        // Every comment and application block, as a full read meets them all.
        const int32_t tablesEnd = streamTell(stream);
        for (const int32_t at : file.extensions) {
            streamSeek(stream, at, SEEK_SET);
            int unused = 0;
            readExtension(stream, ctx, &h, &unused);
        }
        h.transparentIndex = -1;
        const uint64_t bytes = from.bytes();
        if (from.rgba && (canvas.rgba = static_cast<uint8_t*>(checkedMalloc(bytes)))) {
            std::memcpy(canvas.rgba, from.rgba.get(), size_t(bytes));
            canvas.left = from.left, canvas.top = from.top;
            canvas.width = from.width, canvas.height = from.height;
            ctx->imageCount = from.composed + 1;
            streamSeek(stream, from.resumeAt, SEEK_SET);
        } else {
            streamSeek(stream, tablesEnd, SEEK_SET);
        }
    }
    for (;;) {
        const int c = streamGetc(stream);
        endedEarly = c < 0;
        if (c < 0 || c == ';') break;
        if (c == '!') {
            const int32_t at = streamTell(stream);
            const int label = streamGetc(stream);
            streamSeek(stream, at, SEEK_SET);
            if (known && label != 0xF9) {
                // Read above: only the control block of the next image counts here.
                streamGetc(stream);
                skipSubBlocks(stream);
                continue;
            }
            if (learns && (label == 0xFE || label == 0xFF)) extensions.push_back(at);
            readExtension(stream, ctx, &h, &disposal);
            continue;
        }
        if (c != ',') continue;

        GifImageDescriptor d;
        if (!gifReadImageDescriptor(&d, stream)) {
            if (!delivered) result = kImageReadError;
            break;
        }
        uint8_t table[768];
        int bits = globalBits;
        std::memcpy(table, globalTable, sizeof table);
        if (d.packedFlags & 0x80) {
            bits = (d.packedFlags & 7) + 1;
            std::memset(table, 0, sizeof table);
            readColourTable(stream, bits, table);
        }
        const bool interlaced = (d.packedFlags & 0x40) != 0;
        if (formatText)
            readerFormatText(&h, "%s", formatText);
        else
            readerFormatText(&h, "Compuserve GIF (Version %c%c%c%s)", screen.signature[3],
                             screen.signature[4], screen.signature[5], interlaced ? " - Interlaced" : "");
        if (d.width == 0 || d.height == 0) {
            result = readerFail(ctx, kImageTryNext, kFailBadHeader, "GIF : Bad picture's size !");
            break;
        }
        const int minCodeSize = streamGetc(stream);
        if (!codeSizeTaken(minCodeSize)) {
            result = readerFail(ctx, kImageTryNext, kFailBadHeader, "GIF : Bad code's size !");
            break;
        }
        if (bits == 0) {
            // No colour table at all: a grey ramp over the code's value range.
            bits = minCodeSize > 8 ? 8 : minCodeSize;
            const int n = 1 << bits;
            for (int i = 0; i < n; ++i) table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = uint8_t(i * 255 / (n - 1));
        }
        const int32_t index = ctx->imageCount++;
        if (index == 0) {
            // The canvas is what the frames cover, on the screen where they
            // meet it: the screen itself only when they fill it. A screen
            // the header makes larger costs nothing its frames do not fill.
            const GifRect first = frameRect(d);
            GifRect whole;
            whole.right = screen.width, whole.bottom = screen.height;
            GifRect cover = first;
            if (!screenKnown || !(first.meet(whole) == whole)) joinLaterFrames(stream, &cover);
            if (screenKnown && !cover.meet(whole).empty()) cover = cover.meet(whole);
            if (page > 0 || !(cover == first)) {
                const int32_t w = cover.right - cover.left, hgt = cover.bottom - cover.top;
                if (!libraryCheckImageSize(w, hgt, uint64_t(w) * 4)) {
                    result = kImageNoMemory;
                    break;
                }
                // One index a pixel is what the frames' data decode to.
                if (!libraryCheckClaimedBytes(uint64_t(w) * uint64_t(hgt), ctx->sourceBytes, 0)) {
                    result = readerFail(ctx, kImageBadParameter, kFailTooLarge,
                                        "GIF : the frames cover more than their data can fill");
                    break;
                }
                canvas.left = cover.left, canvas.top = cover.top;
                canvas.width = w, canvas.height = hgt;
                if (!ctx->infoOnly && !(canvas.rgba = static_cast<uint8_t*>(checkedCalloc(uint64_t(w) * hgt * 4)))) {
                    result = kImageNoMemory;
                    break;
                }
            }
        }
        const bool composing = canvas.width > 0;
        if (composing && index <= page) {
            if (ctx->infoOnly) {
                // The size is the screen's; no frame needs decoding for it.
                if (index == page) {
                    readerHeaderShape(&h, canvas.width, canvas.height, 1, 8);
                    result = readerBeginImage(ctx, &h);
                    skipSubBlocks(stream);
                    ctx->imageCount += joinLaterFrames(stream, nullptr);
                    break;
                }
                result = skipFrame(stream, ctx, d, minCodeSize, interlaced);
            } else {
                if (bits == 1 && std::memcmp(table, "\0\0\0\0\0\0", 6) == 0) table[3] = table[4] = table[5] = 255;
                result = drawFrame(stream, &canvas, d, minCodeSize, interlaced, table, h.transparentIndex, disposal,
                                   index == page ? &ranOn : nullptr);
                if (index == page) {
                    // A cut frame still shows what was decoded of it.
                    if (result == kImageOk || result == kImageReadError) {
                        const ImageResult shown =
                            deliverCanvas(ctx, &h, canvas, globalTable, globalBits, h.transparentIndex);
                        if (shown != kImageOk) result = shown;
                    }
                    if (result == kImageOk) delivered = true;
                    if (delivered && learns) {
                        disposeFrame(&canvas, d, disposal);
                        composedAt = index;
                        resumeAt = streamTell(stream);
                    }
                } else if (result == kImageOk) {
                    disposeFrame(&canvas, d, disposal);
                }
            }
        } else if (index == page) {
            readerHeaderShape(&h, d.width, d.height, 1, bits);
            h.bytesPerPlane = d.width;  // one index a byte
            result = readerBeginImage(ctx, &h);
            if (result != kImageOk) {
                // An information read ends here, yet counts every page.
                if (ctx->infoOnly) {
                    skipSubBlocks(stream);
                    ctx->imageCount += joinLaterFrames(stream, nullptr);
                }
                break;
            }
            result = gifLzwDecode(stream, minCodeSize, h.rowBuffer, interlaced, 1, d.width, d.height, ctx, &ranOn);
            if (bits == 1 && std::memcmp(table, "\0\0\0\0\0\0", 6) == 0) table[3] = table[4] = table[5] = 255;
            readerEndImage(ctx, 0x100, 8, table);
            if (result == kImageOk) delivered = true;
        } else {
            result = skipFrame(stream, ctx, d, minCodeSize, interlaced);
        }
        // A graphic-control extension governs the one image that follows it.
        h.transparentIndex = -1;
        disposal = 0;
        if (result != kImageOk) break;
        if (known && delivered) {
            // The count is the full read's; nothing after the page is needed.
            ctx->imageCount = file.frames;
            break;
        }
        if ((ctx->params.flags & kLoadQuick) && delivered) {
            // A quick read decodes no more, yet counts every page.
            ctx->imageCount += joinLaterFrames(stream, nullptr);
            break;
        }
    }
    if (delivered) {
        // The picture is whole, so the file is taken; what the data hold beyond it is worth a word.
        if (ranOn) libraryNote("GIF : the image data run on past the picture, the rest was left out");
        if (learns) {
            if (!known) {
                file.frames = ctx->imageCount;
                file.extensions = std::move(extensions);
            }
            GifCheckpoint after;
            if (composedAt >= 0 && canvas.rgba &&
                uint64_t(canvas.width) * uint64_t(canvas.height) * 4 <= kKeptCanvasBytes) {
                after.rgba = std::shared_ptr<const uint8_t>(
                    canvas.rgba, [](const uint8_t* p) { std::free(const_cast<uint8_t*>(p)); });
                canvas.rgba = nullptr;
                after.composed = composedAt;
                after.resumeAt = resumeAt;
                after.left = canvas.left, after.top = canvas.top;
                after.width = canvas.width, after.height = canvas.height;
            }
            keepGifWalk(file, std::move(after));
        }
        return kImageOk;
    }
    if (result == kImageOk && endedEarly) result = kImageReadError;
    return result != kImageOk ? readerCutIfEarly(ctx, result, "GIF") : ImageResult(kImageNotRecognised);
}

// ---- writing

namespace {

struct GifRowFetch {
    WriteContext* ctx;
    WriteHeaderRecord* header;
    const uint8_t* map;  // index to index written, or null for none
};

const uint8_t* fetchRow(void* user, int32_t row) {
    GifRowFetch* f = static_cast<GifRowFetch*>(user);
    if (writerGetLines(f->ctx, row, 1) != kImageOk) return nullptr;
    if (f->map)
        for (int32_t x = 0; x < f->ctx->width; ++x) f->header->rowBuffer[x] = f->map[f->header->rowBuffer[x]];
    return f->header->rowBuffer;
}

// XMP's application extension: the packet's bytes as they are, then the
// "magic trailer" that leads a reader counting sub-blocks to the end.
void writeXmpExtension(FileStream* stream, const MetadataBlock* chain) {
    const MetadataBlock* xmp = metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp);
    if (!xmp || !xmp->data || xmp->size <= 0) return;
    const size_t n = strnlen(reinterpret_cast<const char*>(xmp->data), size_t(xmp->size));
    if (n == 0) return;
    static const uint8_t kHead[] = {'!', 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};
    uint8_t trailer[258];
    trailer[0] = 1;
    for (int i = 0; i < 256; ++i) trailer[1 + i] = uint8_t(255 - i);
    trailer[257] = 0;
    streamWrite(kHead, 1, sizeof kHead, stream);
    streamWrite(xmp->data, 1, n, stream);
    streamWrite(trailer, 1, sizeof trailer, stream);
}

ImageResult writeImageData(FileStream* stream, WriteContext* context, WriteHeaderRecord* header, int bits,
                           int32_t width, int32_t height, int interlaced, const uint8_t* map) {
    const int minCodeSize = bits < 2 ? 2 : bits;
    if (streamPutc(minCodeSize, stream) < 0) return kImageWriteError;
    GifRowFetch fetch{context, header, map};
    const ByteSink sink = byteSinkToStream(stream);
    const ImageResult r = gifLzwEncodeTo(fetchRow, &fetch, &sink, minCodeSize + 1, width, height, interlaced);
    if (streamPutc(0, stream) < 0 || streamPutc(';', stream) < 0) return kImageWriteError;
    return r;
}

}  // namespace

ImageResult gifWriteImageData(FileStream* stream, WriteContext* context, WriteHeaderRecord* header, int bits,
                              int32_t width, int32_t height, int interlaced) {
    return writeImageData(stream, context, header, bits, width, height, interlaced, nullptr);
}

ImageResult gifWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType & kPixTrueColor) return kImageBadPixelType;
    // The format stores sizes in 16 bits.
    if (ctx->width < 1 || ctx->height < 1 || ctx->width > 0xFFFF || ctx->height > 0xFFFF) return kImageBadParameter;
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;

    const int bits = ctx->pixelType == kPixBilevel ? 1 : paletteBitsForColors(ctx->colorsUsed);
    const bool interlaced = ctx->params.progressive != 0;
    WriteHeaderRecord h;
    ImageResult result =
        writerBeginIndexWrite(ctx, stream, &h, interlaced ? "Gif interlaced" : "Gif", kRowUnpackedSamples);
    if (result != kImageOk) return result;

    GifScreenHeader screen;
    std::memcpy(screen.signature, ctx->params.gif87a ? "GIF87a" : "GIF89a", 6);
    screen.width = uint16_t(ctx->width);
    screen.height = uint16_t(ctx->height);
    screen.packedFlags = uint8_t(0x80 | (bits - 1));
    screen.background = 0;
    screen.aspect = 49;
    gifWriteScreenHeader(stream, &screen);
    uint8_t table[768] = {};
    if (h.palette) std::memcpy(table, h.palette, sizeof table);
    streamWrite(table, 1, size_t(3) << bits, stream);

    // The file marks one index transparent: every entry that shows nothing
    // (a PNG's tRNS may clear many) is written as that one.
    uint8_t clear[256], map[256];
    const int transparent = writerClearEntries(ctx, clear);
    for (int i = 0; i < 256; ++i) map[i] = clear[i] ? uint8_t(transparent) : uint8_t(i);
    if (transparent >= 0) {
        const uint8_t control[] = {'!', 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0};
        streamWrite(control, 1, sizeof control, stream);
    }
    if (ctx->comment) {
        // The text and its NUL in sub-blocks of up to 255 bytes: a long
        // comment is not left out.
        const uint8_t head[] = {'!', 0xFE};
        streamWrite(head, 1, 2, stream);
        const size_t total = std::strlen(ctx->comment) + 1;
        for (size_t at = 0; at < total; at += 255) {
            const size_t n = total - at < 255 ? total - at : 255;
            streamPutc(int(n), stream);
            streamWrite(ctx->comment + at, 1, n, stream);
        }
        streamPutc(0, stream);
    }
    if (ctx->params.keepXmp && !ctx->params.gif87a) writeXmpExtension(stream, ctx->metadata);
    streamPutc(',', stream);
    GifImageDescriptor d{0, 0, uint16_t(ctx->width), uint16_t(ctx->height),
                         uint8_t((interlaced ? 0x40 : 0) | (bits - 1))};
    gifWriteImageDescriptor(stream, &d);
    result = writeImageData(stream, ctx, &h, bits, ctx->width, ctx->height, interlaced, transparent >= 0 ? map : nullptr);
    // A stream error anywhere above shows here.
    if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
    writerEndWrite(ctx);
    streamClose(stream);
    return result;
}

void gifWriteCaps(WriteCapability* caps) {
    caps[0].pixelType = kPixPalette;
    caps[0].maxColors = 256;
    caps[1].pixelType = kPixGrey;
    caps[2].pixelType = kPixBilevel;
}

// ---- format table rows
extern const FormatDescriptor fmtGif = {kFormatProbe, "gif", "CompuServe GIF", "gif,giff",
    gifRead, gifWrite, gifWriteCaps, nullptr, {}, nullptr, kFormatWritesPaletteTransparency, 0xDCEBDC};
extern const FormatDescriptor fmtBpr = {0, "bpr", "AAA logo", "bpr", gifRead};
