// Helpers the scientific readers share: the min/max stretch,
// the plain grey header and locale-free number reading for text headers.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/science/science.h"

// Finds the smallest and largest finite sample in one pass. Infinities and NaN are passed over so
// that one bad sample cannot flatten the stretch. With no finite sample the result is false and
// both bounds are 0.
bool sampleRange(const double* v, size_t n, double* lo, double* hi) {
    bool any = false;
    double a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) continue;
        if (!any || v[i] < a) a = v[i];
        if (!any || v[i] > b) b = v[i];
        any = true;
    }
    *lo = a;
    *hi = b;
    return any;
}

// Maps lo..hi linearly to 0..255, dropping the fraction: with lo 10 and hi 20, the value 15 gives
// 127.5 and so 127. An empty range, a NaN bound or a sample that is not finite gives 0.
uint8_t stretchToByte(double v, double lo, double hi) {
    if (!(hi > lo) || !std::isfinite(v)) return 0;
    const double x = (v - lo) * 255.0 / (hi - lo);
    // Values outside the range are clamped before the cast, since converting a double that does
    // not fit uint8_t is undefined.
    if (!(x > 0)) return 0;
    if (x >= 255) return 255;
    return uint8_t(x);
}

void stretchToBytes(const double* v, size_t n, uint8_t* out) {
    double lo, hi;
    if (!sampleRange(v, n, &lo, &hi)) lo = hi = 0;
    // When no sample was finite, lo equals hi and every output byte becomes 0.
    for (size_t i = 0; i < n; ++i) out[i] = stretchToByte(v[i], lo, hi);
}

// Takes 0..1 to 0..255 without rounding, so 0.5 gives 127; values outside the range are clamped.
uint8_t unitToByte(double v) {
    const double x = v * 255.0;
    if (!(x > 0)) return 0;  // NaN too
    if (x >= 255) return 255;
    return uint8_t(x);
}

void* scienceAlloc(uint64_t count, uint64_t size) {
    uint64_t bytes;
    // A product that does not fit 64 bits gives null, like a failed allocation. A zero size asks
    // for one byte, so callers can read null as failure even for an empty image.
    if (!checkedMul(count, size, &bytes)) return nullptr;
    return checkedMalloc(bytes ? bytes : 1);
}

// Reads all samples in one go, because the stretch needs the range of the whole image before the
// first row can go out. The caller must already have begun the image, since rows pass through
// h->rowBuffer, and it ends the image itself.
ImageResult scienceReadGrey(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord* h, SampleKind kind,
                            bool bigEndian) {
    const int bytes = sampleKindBytes(kind);
    const bool stretched = kind != kSampleU8;
    // Planes arrive one after another when the header hands them over singly.
    const bool byPlane = (h->layoutFlags & kRowPlaneByPlane) && h->planes > 1;
    const int64_t rowsWanted = int64_t(h->height) * (byPlane ? h->planes : 1);
    const uint64_t rowBytes = uint64_t(h->width) * uint64_t(bytes);
    const uint64_t wanted = rowBytes * uint64_t(rowsWanted);
    const int64_t left = streamBytesLeft(stream);
    // Take no more than the file can still give: a short file keeps its rows.
    const uint64_t take = left >= 0 && uint64_t(left) < wanted ? uint64_t(left) : wanted;
    uint8_t* raw = static_cast<uint8_t*>(scienceAlloc(take, 1));
    // Only kinds other than kSampleU8 need the buffer of doubles; 8-bit samples go out as they
    // were read.
    double* values = stretched ? static_cast<double*>(scienceAlloc(take / bytes, sizeof(double))) : nullptr;
    if (!raw || (stretched && !values)) {
        std::free(raw);
        std::free(values);
        return kImageNoMemory;
    }
    const size_t got = streamRead(raw, 1, size_t(take), stream);
    // A row cut off in the middle is dropped, and the stretch uses the samples of complete rows
    // alone.
    const int64_t rows = int64_t(got / rowBytes);
    const size_t present = size_t(rows) * size_t(h->width);
    if (stretched) {
        samplesToDoubles(raw, present, kind, bigEndian, values);
        // The bytes overwrite the raw samples, which is possible because samplesToDoubles has
        // already copied their values out. From here on a row takes width bytes in raw, whatever
        // the sample size was.
        stretchToBytes(values, present, raw);
    }
    ImageResult r = kImageOk;
    for (int64_t i = 0; i < rows && r == kImageOk; ++i) {
        std::memcpy(h->rowBuffer, raw + size_t(i) * size_t(h->width), size_t(h->width));
        r = byPlane ? readerPutLines(ctx, int(i / h->height), int(i % h->height), 1) : readerPutLines(ctx, -1, -1, 1);
    }
    // The rows that did arrive are put out first, and the read error is reported after them.
    if (r == kImageOk && rows < rowsWanted) r = kImageReadError;
    std::free(raw);
    std::free(values);
    return r;
}

// Shows samples that need no conversion, from offset on. The image is ended even when reading the
// lines fails, but not when beginning it failed.
ImageResult scienceRawImage(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int64_t offset,
                            int paletteForm, int paletteBits, const uint8_t* palette) {
    if (!streamSeekInside(stream, offset)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, h);
    readerEndImage(ctx, paletteForm, paletteBits, palette);
    return r;
}

void scienceGreyHeader(ImageHeaderRecord* h, int32_t width, int32_t height, const char* text) {
    readerHeaderPixels(h, text, width, height, 8);
}

namespace science {

bool textNumber(const char* text, const char* end, double* value) {
    const char* p = text;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // Copied so that a Fortran exponent letter and a leading '+' can be mended.
    char buffer[80];
    // The number is rebuilt in the buffer and parsed there, so neither the source text nor the
    // process locale plays a part.
    size_t n = 0;
    if (p < end && *p == '+') ++p;
    while (p < end && n + 1 < sizeof buffer) {
        char c = *p;
        if (c == 'D' || c == 'd') c = 'E';
        const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
        if (!part) break;
        buffer[n++] = c;
        ++p;
    }
    if (n == 0 || !((buffer[0] >= '0' && buffer[0] <= '9') || buffer[0] == '.' || buffer[0] == '-')) return false;
    double v = 0;
    const std::from_chars_result r = std::from_chars(buffer, buffer + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        v = buffer[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return false;
    }
    *value = v;
    return true;
}

int32_t textInteger(const char* text, const char* end, int32_t fallback) {
    double v;
    // NaN passes both range tests below, so it has to be caught before the cast.
    if (!textNumber(text, end, &v) || std::isnan(v)) return fallback;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

int64_t fieldDecimal(const char* field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    // A field that is blank throughout or starts with another character gives -1, which no parsed
    // field can be confused with as a sign is not accepted.
    if (i == width || field[i] < '0' || field[i] > '9') return -1;
    int64_t v = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) v = v * 10 + (field[i] - '0');
    return v;
}

}  // namespace science
