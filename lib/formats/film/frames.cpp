// Frames of animation, video and film-recording systems: Autodesk Animator
// FLI/FLC animations (every frame a page), Quantel VPB, LucasFilm/Prisms,
// Pixibox, ARF, Solitaire Image Recorder and Light Work Image.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"

namespace {

// Takes unsigned sides straight from a 32-bit header field, so a value with its top bit set counts
// as very large and fails the upper limit instead of turning negative.
bool sideOk(uint32_t v, uint32_t high) { return v >= 1 && v <= high; }

// ---- FLI / FLC

constexpr uint16_t kFliMagic = 0xAF11, kFlcMagic = 0xAF12;
// Both walks over the file step past a chunk of this type without counting it. A chunk of any
// other type counts as one frame, even if its type is unfamiliar.
constexpr uint16_t kChunkPrefix = 0xF100;
// The size fields of chunks and sub-chunks include their own headers, so 16 and 6 are also the
// smallest sizes that can be valid.
constexpr int kFliHeaderSize = 128, kChunkHeaderSize = 16, kSubHeaderSize = 6;
// Whole-frame fills a file may ask for: a few bytes of "black" chunks could
// otherwise keep the reader busy for hours.
constexpr uint64_t kFliFillBudget = uint64_t(4) << 30;

// Types 4 and 11 change the palette and the others change pixels. A sub-chunk with a type not
// listed here is stepped over by its size.
enum FliSubChunk : uint16_t {
    kFliColour256 = 4,
    kFliWordDelta = 7,
    kFliColour64 = 11,
    kFliByteDelta = 12,
    kFliBlack = 13,
    kFliByteRun = 15,
    kFliCopy = 16,
};

struct FliHeader {
    uint16_t frames;  // pages of the file
    uint16_t width, height;
    uint16_t depth;   // decoded as 8-bit indices whatever it says
};

// The extent of one top-level chunk. When the file stops early, next is pulled back to the file's
// end and missing keeps the number of bytes lost, which the frame decoder needs to tell a dropped
// pad byte from real truncation.
struct FliChunk {
    int64_t start;  // position of the chunk header
    int64_t next;   // position of the following chunk
    uint16_t type;
    uint16_t count;  // sub-chunks of a frame
    bool cut;        // the file ends before the chunk does
    int64_t missing; // bytes of the chunk past the file's end
};

// The frame being built and the bytes of one sub-chunk.
struct FliFrame {
    // One index byte per pixel, rows packed without padding. It carries over from frame to frame
    // because the delta sub-chunks write just the pixels that changed. flicReadImage allocates and
    // frees it.
    uint8_t* pixels;
    int32_t width, height;
    // 256 RGB triples that also persist between frames, since a palette sub-chunk may replace a
    // few entries and leave the rest.
    uint8_t palette[768];
    // Bytes of black fill still allowed. One allowance covers all the frames decoded for a page;
    // it is not renewed per frame.
    uint64_t fillBudget;
};

// A bounded cursor over one sub-chunk's data.
struct Cursor {
    // The position at must not pass n: has() subtracts them as unsigned values, and a larger at
    // would wrap to a huge remainder. The decoders keep this by calling has() before they move at
    // themselves.
    const uint8_t* p;
    size_t n, at;
    bool has(size_t k) const { return n - at >= k; }
    int byte() { return at < n ? p[at++] : -1; }
    // The end of the data is reported as -256, which no signed byte can hold, because -1 is a
    // valid run count here. byte() can use -1, as its values are 0 to 255.
    int sbyte() { return at < n ? int8_t(p[at++]) : -256; }
    // When fewer than two bytes are left, neither the position nor *v changes.
    bool word(uint32_t* v) {
        if (!has(2)) return false;
        *v = le16(p + at);
        at += 2;
        return true;
    }
};

// Fourteen bytes are enough to judge the file, since the last field used ends there. A shorter
// file or one with wrong values is not recognised, while a file that matches but lacks part of the
// 128-byte header is a read error.
int flicReadHeader(FileStream* stream, FliHeader* h) {
    uint8_t b[kFliHeaderSize];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    if (got < 14) return kImageNotRecognised;
    const uint16_t magic = le16(b + 4);
    h->frames = le16(b + 6);
    h->width = le16(b + 8);
    h->height = le16(b + 10);
    h->depth = le16(b + 12);
    const bool depthOk = (h->depth >= 1 && h->depth <= 8) || h->depth == 16 || h->depth == 24 || h->depth == 32;
    if ((magic != kFliMagic && magic != kFlcMagic) || !h->width || !h->height || !depthOk) return kImageNotRecognised;
    return got == sizeof b ? kImageOk : kImageReadError;
}

// Reads a chunk header at the stream's position; false when none can follow
// (the end of the file, or a size that does not move forward).
bool flicReadChunkHeader(FileStream* stream, FliChunk* c) {
    c->start = streamTell(stream);
    uint8_t b[kChunkHeaderSize];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return false;
    const uint32_t size = le32(b);
    // A size below 16 would place the next chunk inside this header, or at its start for 0, and
    // the walk could go round without advancing.
    if (size < kChunkHeaderSize) return false;
    c->type = le16(b + 4);
    c->count = le16(b + 6);
    // Added in 64 bits, so a size close to 4 GB cannot wrap round to an earlier position.
    c->next = c->start + int64_t(size);
    c->cut = c->next > stream->size;
    c->missing = c->cut ? c->next - stream->size : 0;
    // missing has to be worked out before this line, because the clamp erases the distance past
    // the end of the file.
    if (c->cut) c->next = stream->size;
    return true;
}

// Steps over the chunk headers up to frame `page` without decoding: false
// when the file ends (or its chunks stop) before that frame begins.
bool flicFrameExists(FileStream* stream, int32_t page) {
    // Reads headers alone, so a missing page is found before a pixel is decoded or the image is
    // begun. For page 1, the first frame chunk compares 0 with 1 and raises the count, and the
    // second one returns true.
    FliChunk chunk;
    int64_t at = kFliHeaderSize;
    for (int32_t frame = 0; streamSeekInside(stream, at) && flicReadChunkHeader(stream, &chunk);) {
        at = chunk.next;
        if (chunk.type == kChunkPrefix) continue;
        if (frame++ == page) return true;
    }
    return false;
}

// Data is a packet count, then packets of a skip byte, a count byte and RGB triples. The index
// runs on across packets: skip 10, count 2, then skip 5, count 1 sets entries 10, 11 and 17. If
// the data runs out, the entries set so far stay.
void setPalette(Cursor* c, uint8_t* palette, bool sixBit) {
    uint32_t packets;
    if (!c->word(&packets)) return;
    int index = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        const int skip = c->byte(), count = c->byte();
        if (count < 0) return;
        index += skip;
        // A count byte of 0 stands for 256 entries, which a byte cannot express. Entries past 255
        // are still read, to keep the cursor in step, but are not stored.
        for (int k = 0; k < (count == 0 ? 256 : count); ++k, ++index) {
            if (!c->has(3)) return;
            for (int ch = 0; ch < 3; ++ch) {
                int v = c->p[c->at++];
                // Six-bit values above 63 are out of range: full intensity.
                if (sixBit) v = v > 63 ? 255 : v * 255 / 63;
                if (index < 256) palette[3 * index + ch] = uint8_t(v);
            }
        }
    }
}

// Writes n bytes of a line from column x, dropping those past its end.
void putBytes(FliFrame* f, int64_t y, int64_t x, const uint8_t* src, int64_t n, bool repeat) {
    // Columns are not tested for being negative: callers start at 0 and add nothing below 0. The
    // source must hold n bytes, or one when repeat is set.
    if (y < 0 || y >= f->height || x >= f->width || n <= 0) return;
    // The clip affects the write alone. Callers move their cursor and column by the full count, so
    // an overlong packet does not put later ones out of step.
    if (x + n > f->width) n = f->width - x;
    uint8_t* dst = f->pixels + size_t(y) * size_t(f->width) + size_t(x);
    if (repeat) std::memset(dst, *src, size_t(n));
    else std::memcpy(dst, src, size_t(n));
}

// Pairs of bytes from column x on, inside the line.
void putPairs(FliFrame* f, int64_t y, int64_t x, const uint8_t* src, int64_t pairs, bool repeat) {
    if (y < 0 || y >= f->height) return;
    uint8_t* line = f->pixels + size_t(y) * size_t(f->width);
    for (int64_t i = 0; i < pairs && x < f->width; ++i, x += 2) {
        const uint8_t* s = repeat ? src : src + 2 * i;
        line[x] = s[0];
        // With an odd width the last pair has one byte inside the line, and its second byte is
        // dropped.
        if (x + 1 < f->width) line[x + 1] = s[1];
    }
}

// Delta in units of byte pairs. For each changed line it reads control words until one gives the
// packet count, then packets of a column skip and a signed count: positive copies that many pairs,
// negative repeats one pair.
void wordDelta(Cursor* c, FliFrame* f) {
    uint32_t lines;
    if (!c->word(&lines)) return;
    int64_t y = 0;
    for (uint32_t l = 0; l < lines && y < f->height; ++l, ++y) {
        uint32_t w;
        for (;;) {
            if (!c->word(&w)) return;
            if ((w & 0xC000) == 0xC000) {
                // With both top bits set, the word is a negative 16-bit line skip: 0xFFFD moves
                // down 65536 - 65533 = 3 lines. Skipped lines do not use up the line count, as
                // this loop stays within one round of the outer one. A skip below the picture is
                // harmless because putPairs rejects such rows.
                y += 0x10000 - int64_t(w);
                continue;
            }
            if ((w & 0xC000) == 0x8000 && !c->word(&w)) return;
            break;
        }
        int64_t x = 0;
        for (uint32_t k = 0; k < w; ++k) {
            const int skip = c->byte(), count = c->sbyte();
            if (count == -256) return;
            x += skip;
            if (count < 0) {
                if (!c->has(2)) return;
                // A count of -3 with the pair 5, 9 writes 5 9 5 9 5 9, takes two bytes from the
                // data and moves six columns on.
                putPairs(f, y, x, c->p + c->at, -count, true);
                c->at += 2;
                x += 2 * int64_t(-count);
            } else {
                if (!c->has(2 * size_t(count))) return;
                putPairs(f, y, x, c->p + c->at, count, false);
                c->at += 2 * size_t(count);
                x += 2 * int64_t(count);
            }
        }
    }
}

// Delta in single bytes for one block of lines: the first line, the number of lines, then packets
// for each. Positive counts copy that many bytes and negative ones repeat a single byte, the
// reverse of byteRun. An unchanged line inside the block has a packet count of 0.
void byteDelta(Cursor* c, FliFrame* f) {
    uint32_t first, lines;
    if (!c->word(&first) || !c->word(&lines)) return;
    for (uint32_t l = 0; l < lines; ++l) {
        const int64_t y = int64_t(first) + l;
        const int packets = c->byte();
        if (packets < 0 || y >= f->height) return;
        int64_t x = 0;
        for (int k = 0; k < packets; ++k) {
            const int skip = c->byte(), count = c->sbyte();
            if (count == -256) return;
            x += skip;
            if (count <= 0) {
                if (!c->has(1)) return;
                putBytes(f, y, x, c->p + c->at, -count, true);
                c->at += 1;
                x -= count;
            } else {
                if (!c->has(size_t(count))) return;
                putBytes(f, y, x, c->p + c->at, count, false);
                c->at += size_t(count);
                x += count;
            }
        }
    }
}

// Rebuilds the whole frame, line by line. The signs are the reverse of byteDelta: a negative count
// copies bytes and a positive one repeats a byte.
void byteRun(Cursor* c, FliFrame* f) {
    for (int32_t y = 0; y < f->height; ++y) {
        // The packet count at the start of a line is read and ignored, because one byte cannot
        // count the packets of a wide line. The line ends when its columns are filled instead.
        if (c->byte() < 0) return;
        int64_t x = 0;
        // A packet with count 0 does not move x, but it still consumes two bytes, so the loop ends
        // with the data at the latest.
        while (x < f->width) {
            const int count = c->sbyte();
            if (count == -256) return;
            if (count < 0) {
                if (!c->has(size_t(-count))) return;
                putBytes(f, y, x, c->p + c->at, -count, false);
                c->at += size_t(-count);
                x -= count;
            } else {
                if (!c->has(1)) return;
                putBytes(f, y, x, c->p + c->at, count, true);
                c->at += 1;
                x += count;
            }
        }
    }
}

// Applies one frame chunk's sub-chunks; false when the file asks for more
// whole-frame fills than the budget allows. *cut tells that the file ended
// inside the frame's data.
bool flicDecodeFrame(FileStream* stream, const FliChunk* chunk, FliFrame* f, uint8_t** data, size_t* capacity,
                     bool* cut) {
    int64_t at = chunk->start + kChunkHeaderSize;
    const size_t frameBytes = size_t(f->width) * size_t(f->height);
    // Writers leave out the pad byte after an odd last sub-chunk: a frame
    // short by that byte alone is whole when every sub-chunk is.
    *cut = chunk->missing > 1;
    // Counts the sub-chunks dealt with, including skipped types. A break leaves it short of the
    // header's count, which the last test uses to spot a frame cut between sub-chunks.
    uint32_t seen = 0;
    for (uint32_t i = 0; i < chunk->count && at + kSubHeaderSize <= chunk->next; ++i, ++seen) {
        if (!streamSeekInside(stream, at)) break;
        uint8_t b[kSubHeaderSize];
        if (streamRead(b, 1, sizeof b, stream) != sizeof b) break;
        const uint32_t size = le32(b);
        const uint16_t type = le16(b + 4);
        // A size below 6 would make the data length negative and turn it into a huge unsigned
        // value.
        if (size < kSubHeaderSize) break;
        int64_t end = at + int64_t(size);
        if (end > stream->size) *cut = true;
        // Keeps a sub-chunk from reaching into the next frame. The loop condition and the size
        // test above leave end at least 6 bytes past at, so the length below is 0 or more.
        if (end > chunk->next) end = chunk->next;
        const size_t bytes = size_t(end - at - kSubHeaderSize);
        at = end;
        if (type == kFliBlack) {
            // A 320 x 200 frame costs 64000 bytes, so the 4 GiB allowance covers 67108 such fills.
            // The charge is needed because a fill costs the file six bytes whatever the frame's
            // size.
            if (f->fillBudget < frameBytes) return false;
            f->fillBudget -= frameBytes;
            std::memset(f->pixels, 0, frameBytes);
            continue;
        }
        if (type != kFliColour256 && type != kFliColour64 && type != kFliWordDelta && type != kFliByteDelta &&
            type != kFliByteRun && type != kFliCopy)
            continue;
        // The caller's buffer grows and is reused for later sub-chunks and frames, so it settles
        // at the largest one met. The caller frees it.
        if (bytes > *capacity) {
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(*data, bytes));
            if (!grown) break;
            *data = grown;
            *capacity = bytes;
        }
        // The cursor is bounded by the bytes really read, so a decoder working on a cut sub-chunk
        // stops where the data does and keeps what it has drawn.
        Cursor c{*data, streamRead(*data, 1, bytes, stream), 0};
        if (c.n < bytes) *cut = true;
        switch (type) {
        case kFliColour256: setPalette(&c, f->palette, false); break;
        case kFliColour64: setPalette(&c, f->palette, true); break;
        case kFliWordDelta: wordDelta(&c, f); break;
        case kFliByteDelta: byteDelta(&c, f); break;
        case kFliByteRun: byteRun(&c, f); break;
        // The shorter length wins: a short copy leaves the rest of the previous frame, a long one
        // cannot run past the pixels.
        case kFliCopy: std::memcpy(f->pixels, c.p, c.n < frameBytes ? c.n : frameBytes); break;
        default: break;
        }
    }
    if (chunk->cut && seen < chunk->count) *cut = true;
    return true;
}

// ---- LucasFilm / Prisms, Pixibox, Light Work: run records into rows

// Hands over rows as the column fills them; counts the rows.
struct RowFill {
    // Used by the three run-length readers. They write pixels at column x of row and call put()
    // when x reaches width. row is the image's row buffer, refilled for each line and not owned
    // here.
    ReadContext* ctx;
    uint8_t* row;
    int32_t width, height, x, y;
    int size;  // bytes per pixel
    // Moves to the next row even if handing over this one fails, so callers must keep the result
    // and test it together with done().
    ImageResult put() {
        x = 0;
        ++y;
        return readerPutLines(ctx, -1, -1, 1);
    }
    bool done() const { return y >= height; }
};

}  // namespace

// ---- FLI / FLC

ImageResult flicReadImage(FileStream* stream, ReadContext* ctx) {
    FliHeader fh;
    ImageResult r = ImageResult(flicReadHeader(stream, &fh));
    if (r) return r;
    ImageHeaderRecord h;
    onePlaneHeader(&h, fh.width, fh.height, 8, "FLI movie");
    // A header that gives no frames still counts as one page, so page 0 can be tried; whether it
    // is there is settled by walking the chunks.
    ctx->imageCount = fh.frames ? fh.frames : 1;
    FliFrame f;
    f.width = fh.width;
    f.height = fh.height;
    f.fillBudget = kFliFillBudget;
    std::memset(f.palette, 0, sizeof f.palette);
    const size_t frameBytes = size_t(f.width) * size_t(f.height);
    int32_t page = readerGetPage(ctx, 0);
    if (page < 0) page = 0;
    // A frame the file does not hold is no page: another frame never stands in for it.
    if (page >= ctx->imageCount) {
        return readerFail(ctx, kImageCorrupt, kFailNoSuchPage, "FLI : No such frame !");
    }
    if (!flicFrameExists(stream, page)) {
        return readerFail(ctx, kImageCorrupt, kFailTruncated, "FLI : truncated (the frame is missing)");
    }
    f.pixels = static_cast<uint8_t*>(checkedCalloc(frameBytes));
    // From here on, every way out has to free the pixels.
    if (!f.pixels) return kImageNoMemory;
    // Frames are decoded after the header step, so get-info stops before them.
    r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(f.pixels);
        return r;
    }
    uint8_t* data = nullptr;
    size_t capacity = 0;
    FliChunk chunk;
    int64_t at = kFliHeaderSize;
    bool cut = false;
    for (int32_t frame = 0; frame <= page && streamSeekInside(stream, at) && flicReadChunkHeader(stream, &chunk);) {
        at = chunk.next;
        if (chunk.type == kChunkPrefix) continue;
        bool frameCut = false;
        if (!flicDecodeFrame(stream, &chunk, &f, &data, &capacity, &frameCut)) {
            r = readerFail(ctx, kImageCorrupt, kFailTooLarge, "FLI : Too much frame data !");
            break;
        }
        // Each frame builds on the ones before: a cut one spoils every later frame.
        cut = cut || frameCut;
        ++frame;
    }
    std::free(data);
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        std::memcpy(h.rowBuffer, f.pixels + size_t(y) * size_t(h.width), size_t(h.width));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // Once readerBeginImage has succeeded, the image is ended on failure too; the other readers
    // here keep the same pairing. The palette goes along at this point because it is not known
    // until the frames are decoded.
    readerEndImage(ctx, 0x100, 8, f.palette);
    std::free(f.pixels);
    // The rows of a damaged animation have already been delivered, so the caller gets the picture
    // as far as it could be built along with the error.
    if (r == kImageOk && cut) {
        readerSetTruncated(ctx, "FLI");
        r = kImageReadError;
    }
    return r;
}

// ---- Quantel VPB

ImageResult vpbReadImage(FileStream* stream, ReadContext* ctx) {
    bool found = false;
    // The header is a chain of records: a tag byte, a byte that is not used, a length byte and the
    // value. Tag 16 ends it. The search gives up once the position reaches 1024, where the picture
    // area starts.
    while (!found && streamTell(stream) < 1024) {
        uint8_t t[3];
        if (streamRead(t, 1, 3, stream) != 3) return kImageNotRecognised;
        if (t[0] == 16) {
            found = true;
            break;
        }
        if (t[2] == 0) return kImageNotRecognised;
        uint8_t value[255];
        // The length is one byte, so a value fits the 255-byte buffer.
        if (streamRead(value, 1, t[2], stream) != t[2]) return kImageNotRecognised;
        // A short value under tag 3 must spell "picture" or "cutout" in either case of letters.
        // Seven bytes are compared with the first word, and other lengths up to 10 pass just if
        // they are 6. Longer values are stepped over.
        if (t[0] == 3 && t[2] <= 10) {
            const char* want = t[2] == 7 ? "picture" : "cutout";
            if (std::strlen(want) != t[2]) return kImageNotRecognised;
            for (int i = 0; i < t[2]; ++i)
                if (std::tolower(value[i]) != want[i]) return kImageNotRecognised;
        }
    }
    if (!found) return kImageNotRecognised;
    uint8_t b[16];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    const uint16_t width = be16(b + 4), height = be16(b + 6);
    const uint32_t offset = be32(b + 12);
    // Pixels take two bytes each and the stored offset counts from byte 1024. A 720 x 576 picture
    // thus needs 829440 + 1024 = 830464 bytes. The product is formed in 64 bits, since two 16-bit
    // sides can exceed 32.
    if (!width || !height || stream->size < int64_t(width) * height * 2 + 1024 ||
        !streamSeekInside(stream, int64_t(offset) + 1024))
        return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 24, "Quantel VPB");
    h.colorModel = kColorYuv16;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t bytes = size_t(width) * 2;
    uint8_t* in = static_cast<uint8_t*>(std::malloc(bytes));
    // On failure the row loop does not start, but the code still reaches readerEndImage.
    if (!in) r = kImageNoMemory;
    // An odd last pixel has no chroma pair: it stays black.
    std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (streamRead(in, 1, bytes, stream) != bytes) {
            r = kImageReadError;
            break;
        }
        pixelUyvyToRgb(in, h.rowBuffer, width);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(in);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- LucasFilm / Prisms

ImageResult lffReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[514];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    if (le32(b) != 0x0000E8EB || std::memcmp(b + 134, "R8G8B8A8", 8) != 0) return kImageNotRecognised;
    const uint16_t height = le16(b + 460), width = le16(b + 462), offset = le16(b + 512);
    if (!width || !height) return kImageNotRecognised;
    if (!streamSeekInside(stream, offset)) return kImageReadError;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 32, "Prims");
    h.layoutFlags = kRowReversed;
    h.orientation = kOrientBottomUp;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    // Kept by hand from the start of the file, because the padding records below align to 16-byte
    // file positions, not to the start of the pixel data. Each read must add its length here.
    int64_t position = offset;
    RowFill fill{ctx, h.rowBuffer, h.width, h.height, 0, 0, 4};
    std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
    while (!fill.done() && r == kImageOk) {
        uint8_t op[2];
        if (byteReaderRead(&in, op, 2) != 2) {
            r = kImageReadError;
            break;
        }
        position += 2;
        // Counts are stored less one, so a byte covers 1 to 256 items.
        const int n = op[0] + 1;
        if (op[1] == 0x10) {
            // Literal pixels of four bytes. They may carry on into the next row, since the column
            // is tested after each pixel.
            for (int i = 0; i < n && !fill.done() && r == kImageOk; ++i) {
                if (byteReaderRead(&in, fill.row + 4 * size_t(fill.x), 4) != 4) r = kImageReadError;
                position += 4;
                if (r == kImageOk && ++fill.x >= fill.width) r = fill.put();
            }
        } else if (op[1] == 0x20) {
            // Here n counts runs, not pixels: each has its own length byte, again stored less one,
            // and a four-byte pixel. A length byte of 4 gives five pixels.
            for (int i = 0; i < n && !fill.done() && r == kImageOk; ++i) {
                uint8_t px[5];
                if (byteReaderRead(&in, px, 5) != 5) {
                    r = kImageReadError;
                    break;
                }
                position += 5;
                // A run passing the row's end is cut there.
                for (int k = 0; k <= px[0] && fill.x < fill.width; ++k, ++fill.x)
                    std::memcpy(fill.row + 4 * size_t(fill.x), px + 1, 4);
                if (fill.x >= fill.width) r = fill.put();
            }
        } else if (op[0] == 0 && op[1] == 0) {
            // At position 530 the remainder is 2, so 14 bytes are skipped; at 528 it is 0 and the
            // outer % 16 turns 16 into 0.
            const int64_t pad = (16 - position % 16) % 16;
            uint8_t skip[16];
            if (byteReaderRead(&in, skip, size_t(pad)) != size_t(pad)) r = kImageReadError;
            position += pad;
        }
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Pixibox

ImageResult pixiboxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[18];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    if (le32(b) != 0x04004949 || le32(b + 4) != 0x00010002 || le32(b + 8) != 0x00040008) return kImageNotRecognised;
    const uint16_t width = le16(b + 14), height = le16(b + 16);
    if (!width || !height) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 32, "Pixibox");
    h.orientation = kOrientBottomUp;
    h.compression = kCompressRle;
    // The seek comes before the image is begun, so a failure here can return without ending it.
    if (!streamSeekInside(stream, 1024)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    RowFill fill{ctx, h.rowBuffer, h.width, h.height, 0, 0, 4};
    while (!fill.done() && r == kImageOk) {
        uint8_t px[5];
        if (byteReaderRead(&in, px, 5) != 5) {
            r = kImageReadError;
            break;
        }
        // A count of 0 fills the rest of the row: with width 720 and column 700, that is 20
        // pixels. Other runs are cut at the row's end. n is at least 1, so each record makes
        // progress.
        const int32_t n = px[0] == 0 ? fill.width - fill.x : px[0];
        for (int32_t k = 0; k < n && fill.x < fill.width; ++k, ++fill.x)
            std::memcpy(fill.row + 4 * size_t(fill.x), px + 1, 4);
        if (fill.x >= fill.width) r = fill.put();
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- ARF

ImageResult arfReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[32];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    if (be32(b) != 0xBBBBBAAD || be32(b + 4) != 2) return kImageNotRecognised;
    // Height is stored before width in this header.
    const uint32_t height = be32(b + 8), width = be32(b + 12), type = be32(b + 16), offset = be32(b + 24);
    if (!sideOk(width, 16000) || !sideOk(height, 16000)) return kImageNotRecognised;
    if (type > 2) return readerFail(ctx, kImageTryNext, kFailUnsupported, "ARF: Image type not supported !");
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 8, "ARF");
    if (!streamSeekInside(stream, offset)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    // Type 0 has one byte per sample; types 1 and 2 have big-endian 16-bit samples with a top
    // value of 1023 or 4095.
    const uint32_t top = type == 1 ? 1023 : 4095;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (type == 0) {
            if (byteReaderRead(&in, h.rowBuffer, width) != width) r = kImageReadError;
        } else {
            for (uint32_t x = 0; x < width && r == kImageOk; ++x) {
                const int hi = byteReaderGet(&in), lo = byteReaderGet(&in);
                if (lo < 0) {
                    r = kImageReadError;
                    break;
                }
                // Samples above their range are out of range: full white.
                const uint32_t s = uint32_t(hi) << 8 | uint32_t(lo);
                // For type 1, a sample of 512 gives 130560 / 1023 = 127, and 2000 is first lowered
                // to 1023 and gives 255.
                h.rowBuffer[x] = uint8_t((s > top ? top : s) * 255 / top);
            }
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Solitaire Image Recorder

ImageResult sirReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[10];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    if (be32(b) != 0x4F3A0000) return kImageNotRecognised;
    // Type 17 holds grey rows; type 11, three colour planes, is not read.
    if (be16(b + 4) == 0x0B00) return readerFail(ctx, kImageTryNext, kFailUnsupported, "Solitaire : Colour pictures not read !");
    // The type is stored low byte first but compared as a big-endian word, so 17 shows up as
    // 0x1100 and 11 as 0x0B00. The sides that follow are read as little-endian.
    if (be16(b + 4) != 0x1100) return kImageNotRecognised;
    const uint16_t width = le16(b + 6), height = le16(b + 8);
    if (!width || !height) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 8, "Solitaire Image Recorder");
    if (!streamSeekInside(stream, 3072)) return readerCutShort(ctx, "Solitaire");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Light Work Image

ImageResult lwiReadImage(FileStream* stream, ReadContext* ctx) {
    static const char kText[] = "Copyright_lightWork_Design_Limited:LightWorkImage";
    uint8_t b[55];
    // The 49 characters start at byte 2, so 51 bytes are enough for the comparison even though 55
    // are asked for.
    if (streamRead(b, 1, sizeof b, stream) < 51 || std::memcmp(b + 2, kText, 49) != 0) return kImageNotRecognised;
    if (!streamSeekInside(stream, 55)) return kImageNotRecognised;
    // Records are a tag, a length byte and a value, except that tag 19 has no length byte and a
    // fixed four-byte value. Tag 1 ends the list. Checking the bytes left before the skip rejects
    // a record that runs past the file's end.
    for (;;) {
        const int tag = streamGetc(stream);
        if (tag < 0) return kImageNotRecognised;
        if (tag == 1) break;
        const int length = tag == 19 ? 4 : streamGetc(stream);
        if (length < 0 || streamBytesLeft(stream) < length) return kImageNotRecognised;
        streamSkip(stream, length);
    }
    uint8_t g[21];
    if (streamRead(g, 1, sizeof g, stream) != sizeof g) return kImageReadError;
    const uint32_t width = be32(g), height = be32(g + 4);
    // The limit also keeps a row of three-byte pixels at about 50 million bytes, within a signed
    // 32-bit size.
    if (!sideOk(width, 1u << 24) || !sideOk(height, 1u << 24)) return kImageNotRecognised;
    // When this value is present, 14 more bytes lie ahead of the pixels. Without the skip, they
    // would be taken for runs and shift everything after them.
    if (be32(g + 17) == 0x07FFFFFF && streamSkip(stream, 14) != 0) return kImageReadError;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 24, "Light Work Image");
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    RowFill fill{ctx, h.rowBuffer, h.width, h.height, 0, 0, 3};
    while (!fill.done() && r == kImageOk) {
        uint8_t px[4];
        if (byteReaderRead(&in, px, 4) != 4) {
            r = kImageReadError;
            break;
        }
        // A count of 0 means a single pixel here, unlike Pixibox, where it fills the row.
        const int n = px[0] ? px[0] : 1;
        for (int k = 0; k < n && fill.x < fill.width; ++k, ++fill.x) std::memcpy(fill.row + 3 * size_t(fill.x), px + 1, 3);
        if (fill.x >= fill.width) r = fill.put();
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtVpb = {0, "vpb", "Quantel VPB", "vpb", vpbReadImage};
// extern is needed on these definitions because a namespace-scope const is otherwise private to
// its source file in C++.
extern const FormatDescriptor fmtLff = {kFormatProbe, "lff", "LucasFilm Format", "lff", lffReadImage};
extern const FormatDescriptor fmtPixi = {kFormatProbe, "pixi", "Pixibox", "pxb", pixiboxReadImage};
extern const FormatDescriptor fmtFli = {kFormatProbe, "fli", "Autodesk Animator", "fli,flc", flicReadImage};
extern const FormatDescriptor fmtArf = {kFormatProbe, "arf", "ARF", "arf", arfReadImage};
// Shares its reader with the LucasFilm row, so a change to lffReadImage affects both formats.
extern const FormatDescriptor fmtPrisms = {kFormatProbe, "prisms", "Prisms", "pri", lffReadImage};
extern const FormatDescriptor fmtLwi = {kFormatProbe, "lwi", "Light Work Image", "lwi", lwiReadImage};
extern const FormatDescriptor fmtSir = {kFormatProbe, "sir", "Solitaire Image Recorder", "sir", sirReadImage};
