// Prism ("cpa") images: our own decoder of the 16-bit channel rows, and the
// Prism library from the plug-in folder for the files it does not know.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/external/codec_adapter.h"
#include "lib/external/codeclibs.h"
#include "lib/core/format_table.h"

namespace {

// Turns images of 16-bit samples into 8-bit planes, first with the built-in decoder and, only when
// that answers kImageNotRecognised, through cpa.dll. Both paths gather a whole channel before
// passing on any of it, because the stretch to 8 bits needs the channel's minimum and maximum. The
// channel is then copied row by row into the header record's row buffer and handed over with
// readerPutLines. The built-in path depends on stream order: the header, then for each channel its
// rows from top to bottom.
constexpr uint32_t kPrismSignature = 0xF5C7D1FA;
// The rows start right behind these bytes, so reading the header whole leaves the stream at the
// first row's byte count.
constexpr int32_t kPrismHeaderBytes = 867;

struct PrismHeader {
    int32_t width = 0, height = 0, channels = 0;
};

// The fixed header: signature, size, unused values and texts, format byte 3
// and the channel count.
ImageResult readHeader(FileStream* s, PrismHeader* h) {
    uint8_t b[kPrismHeaderBytes];
    if (streamSeek(s, 0, SEEK_SET) != 0 || streamRead(b, 1, sizeof b, s) != sizeof b) return kImageNotRecognised;
    // Little-endian: a file that matches starts with FA D1 C7 F5. The last byte is cast before its
    // shift because a value of 0x80 or more would not fit a signed int once moved up by 24 bits.
    const uint32_t sig = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    if (sig != kPrismSignature) return kImageNotRecognised;
    // Two little-endian bytes give 0 to 65535: 00 02 is 512. A zero passes here and is turned down
    // in readOwn.
    h->width = b[4] | b[5] << 8;
    h->height = b[6] | b[7] << 8;
    if (b[60] != 3) return kImageNotRecognised;  // after 4 + 4 + 4 + 48 bytes
    // Any byte value gets through at this point; readOwn accepts 1 to 4.
    h->channels = b[61];
    return kImageOk;
}

// Bytes of one row, bounded by the row's own byte count.
struct RowBytes {
    const uint8_t* p;
    // `at` never passes `n`, since take() moves it only after checking what is left. That keeps
    // the unsigned n - at from wrapping.
    size_t n, at = 0;
    bool take(size_t k, const uint8_t** out) {
        if (n - at < k) return false;
        *out = p + at;
        at += k;
        return true;
    }
};

// One row of 16-bit samples: raw when the byte count is twice the width,
// else a first sample and then one-byte steps (255: a whole sample follows).
bool decodeRow(FileStream* s, int32_t width, std::vector<uint8_t>& scratch, uint16_t* out) {
    uint8_t c[2];
    if (streamRead(c, 1, 2, s) != 2) return false;
    // At most 65535, so a row wider than 32767 samples cannot be raw and has to come in steps.
    const size_t count = size_t(c[0] | c[1] << 8);
    scratch.resize(count);
    // The whole row is read before it is decoded, so bytes left over at its end do not shift the
    // start of the next row. An empty row skips the read and then fails at the first sample.
    if (count && streamRead(scratch.data(), 1, count, s) != count) return false;
    RowBytes r{scratch.data(), count};
    const uint8_t* v;
    // The length alone decides: a stepped row that happened to take exactly twice the width in
    // bytes would be read as raw.
    if (count == size_t(width) * 2) {
        for (int32_t x = 0; x < width; ++x) out[x] = uint16_t(scratch[2 * x] | scratch[2 * x + 1] << 8);
        return true;
    }
    if (!r.take(2, &v)) return false;
    int32_t prev = v[0] | v[1] << 8;
    out[0] = uint16_t(prev);
    for (int32_t x = 1; x < width; ++x) {
        if (!r.take(1, &v)) return false;
        // 255 is an escape and not a step: with the two bytes behind it, it sets a new value that
        // later steps build on.
        if (*v == 255) {
            if (!r.take(2, &v)) return false;
            prev = v[0] | v[1] << 8;
        } else {
            // Steps run from -127 (byte 0) to +127 (byte 254), and 127 repeats the value. After
            // 1000, byte 130 gives 1003. The mask wraps at 16 bits: 5 with byte 100 is -22, stored
            // as 65514.
            prev = (prev + *v - 127) & 0xFFFF;
        }
        out[x] = uint16_t(prev);
    }
    return true;
}

// A channel stretched to 0..255 between its own minimum and maximum.
void mapChannel(const uint16_t* samples, size_t n, uint8_t* out) {
    if (n == 0) return;
    const auto mm = std::minmax_element(samples, samples + n);
    const uint32_t lo = *mm.first, range = uint32_t(*mm.second) - lo;
    // With samples from 100 to 300, 200 becomes 100 * 255 / 200 = 127. A flat channel has range 0
    // and becomes all 0, which also avoids a division by zero. The largest product, 65535 * 255,
    // fits 32 bits.
    for (size_t i = 0; i < n; ++i) out[i] = range == 0 ? 0 : uint8_t((samples[i] - lo) * 255u / range);
}

void headerFor(ImageHeaderRecord* hd, int32_t w, int32_t h, int channels) {
    readerHeaderPlanes(hd, "PRISM", w, h, int16_t(channels), 8);
    // Both readers deliver all rows of one channel before the next, and the flag announces that
    // order. With a single channel there is no order to tell.
    if (channels > 1) hd->layoutFlags |= kRowPlaneByPlane;
}

ImageResult readOwn(FileStream* s, ReadContext* ctx) {
    PrismHeader ph;
    ImageResult result = readHeader(s, &ph);
    if (result != kImageOk) return result;
    const int32_t w = ph.width, h = ph.height;
    // Every row takes at least its 2-byte count and one sample.
    const int64_t least = kPrismHeaderBytes + int64_t(h) * ph.channels * 4;
    // These checks come before the buffers are sized from the header. For 100 rows of 3 channels
    // the file needs at least 867 + 1200 = 2067 bytes; a stream whose size is not positive skips
    // that one test.
    if (w < 1 || h < 1 || ph.channels < 1 || ph.channels > 4 || (s->size > 0 && s->size < least) ||
        !libraryCheckImageSize(w, h, uint64_t(w) * 2))
        return kImageCorrupt;
    ImageHeaderRecord hd;
    headerFor(&hd, w, h, ph.channels);
    result = readerBeginImage(ctx, &hd);
    if (result != kImageOk) return result;
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint16_t> samples(n);
    std::vector<uint8_t> bytes(n), scratch;
    for (int ch = 0; ch < ph.channels && result == kImageOk; ++ch) {
        for (int32_t y = 0; y < h; ++y)
            if (!decodeRow(s, w, scratch, &samples[size_t(y) * w])) {
                // The break leaves only the row loop. The test after it stops the channel loop, so
                // a half-read channel is never mapped or delivered.
                result = kImageReadError;
                break;
            }
        if (result != kImageOk) break;
        mapChannel(samples.data(), n, bytes.data());
        for (int32_t y = 0; y < h && result == kImageOk; ++y) {
            std::memcpy(hd.rowBuffer, &bytes[size_t(y) * w], size_t(w));
            result = readerPutLines(ctx, ch, y, 1);
        }
    }
    // Reached after a failed row too: once readerBeginImage has succeeded, the image is ended
    // whatever the result.
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- the Prism library

typedef void (*LoadCpaFn)(const char* path, void* work1, void* work2, void* work3, int32_t* width, int32_t* height,
                          int32_t* sampleType, void** rows, int32_t* channels, int32_t* error);
typedef void (*ReleaseMemoryFn)(int32_t width, int32_t height, int32_t sampleType, void* rows, int32_t* width2);

ImageResult readWithLibrary(FileStream* s, ReadContext* ctx) {
    // The library opens the file itself, so it needs a path, and where readOwn left the stream
    // does not matter.
    if (!s->path) return kImageNotRecognised;
    void* lib = codecLoadLibrary("cpa.dll");
    if (!lib) return kImageNotRecognised;
    auto load = reinterpret_cast<LoadCpaFn>(codecResolveOne(lib, "LoadCPA"));
    auto release = reinterpret_cast<ReleaseMemoryFn>(codecResolveOne(lib, "ReleaseMemory"));
    // Both functions must be there before anything is loaded, because rows could not be given back
    // without the second.
    if (!load || !release) {
        codecUnloadLibrary(lib);
        return kImageNotRecognised;
    }
    uint8_t work1[32] = {}, work2[32] = {}, work3[256] = {};
    int32_t w = 0, h = 0, type = 0, channels = 0, error = 0;
    void* rows = nullptr;
    load(s->path, work1, work2, work3, &w, &h, &type, &rows, &channels, &error);
    ImageResult result = kImageOk;
    if (error || !rows) {
        result = kImageNotRecognised;
    } else {
        // Bounds the index into the channel tables below: a reported 6 reads four channels, a
        // reported 0 reads one.
        channels = std::clamp(channels, 1, 4);
        if (w < 1 || h < 1 || w > 65535 || h > 65535 || !libraryCheckImageSize(w, h, uint64_t(w) * 2)) {
            result = kImageCorrupt;
        } else {
            ImageHeaderRecord hd;
            headerFor(&hd, w, h, channels);
            result = readerBeginImage(ctx, &hd);
            if (result == kImageOk) {
                const size_t n = size_t(w) * size_t(h);
                std::vector<uint16_t> samples(n);
                std::vector<uint8_t> bytes(n);
                for (int ch = 0; ch < channels && result == kImageOk; ++ch) {
                    // One channel: the table holds the rows; more: one row table per channel.
                    uint16_t* const* table = channels == 1 ? static_cast<uint16_t* const*>(rows)
                                                           : static_cast<uint16_t* const* const*>(rows)[ch];
                    bool ok = table != nullptr;
                    for (int32_t y = 0; ok && y < h; ++y) {
                        // A missing row fails the whole channel before any of it is mapped.
                        if (!table[y]) ok = false;
                        else std::memcpy(&samples[size_t(y) * w], table[y], size_t(w) * 2);
                    }
                    if (!ok) {
                        result = kImageReadError;
                        break;
                    }
                    // For type 2 the low byte of each 16-bit sample is the result, so 200 stays
                    // 200; other types are stretched like our own rows.
                    if (type == 2) {
                        for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(samples[i]);
                    } else {
                        mapChannel(samples.data(), n, bytes.data());
                    }
                    for (int32_t y = 0; y < h && result == kImageOk; ++y) {
                        std::memcpy(hd.rowBuffer, &bytes[size_t(y) * w], size_t(w));
                        result = readerPutLines(ctx, ch, y, 1);
                    }
                }
                readerEndImage(ctx, 0, 0, nullptr);
            }
        }
    }
    // Rows are given back even when an error or a bad size stopped the load. This must come before
    // the unload, since the function lives in the library.
    if (rows) release(w, h, type, rows, &w);
    codecUnloadLibrary(lib);
    return result;
}

}  // namespace

ImageResult cpaRead(FileStream* stream, ReadContext* ctx) {
    const ImageResult own = readOwn(stream, ctx);
    // The library is asked only about files our decoder does not know: one
    // that it started would otherwise be started twice.
    if (own != kImageNotRecognised) return own;
    return readWithLibrary(stream, ctx);
}

// ---- format table rows
extern const FormatDescriptor fmtCpa = {0, "cpa", "Prism", "cpa", cpaRead};
