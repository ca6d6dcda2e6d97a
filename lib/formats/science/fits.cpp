// FITS: the primary image of a card-image file, 8-, 16-, 32-bit integer or
// 32-bit float samples brought to 8 bits through a display mapping; and a
// writer of 8-bit grey files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/science/science.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/stream_io.h"

#include <zlib.h>

#include <new>
#include <vector>
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

constexpr int kCardBytes = 80;
constexpr int64_t kBlockBytes = 2880;
constexpr int32_t kMaxSide = 32000;
constexpr int kTableSize = 65536;
constexpr const char* kFitsText = "Flexible Image Transport System";
// The most a gzip-wrapped file may inflate to: a hostile stream expands a
// thousandfold, so the copy in memory has a ceiling.
constexpr size_t kMaxInflatedBytes = size_t(1) << 30;

struct FitsHeader {
    int32_t bitpix;          // 8, 16, 32 or -32; 0 while no BITPIX card was met
    int32_t bytesPerSample;
    int32_t naxis;
    int32_t naxis1, naxis2, naxis3;  // width, height, planes
    double bzero, bscale;    // value = bzero + bscale * stored sample
    int32_t levelCards;      // CBLACK and CWHITE cards met
    int32_t cblack, cwhite;  // values of the last such cards
    bool hasDataMin, hasDataMax;
    double dataMin, dataMax;  // DATAMIN and DATAMAX, physical values
};

enum CardKind { kCardCharacter, kCardNumber };

// The card begins with the keyword and its next non-blank column is "=".
bool fitsKeyEquals(const char* card, const char* keyword) {
    const size_t n = std::strlen(keyword);
    if (std::memcmp(card, keyword, n) != 0) return false;
    size_t i = n;
    while (i < kCardBytes && card[i] == ' ') ++i;
    return i < kCardBytes && card[i] == '=';
}

bool fitsCardValue(const char* card, int kind, double* number, char* character) {
    const char* eq = static_cast<const char*>(std::memchr(card, '=', kCardBytes));
    if (!eq) return false;
    const char* p = eq + 1;
    const char* end = card + kCardBytes;
    if (kind == kCardCharacter) {
        while (p < end && *p == ' ') ++p;
        if (p == end) return false;
        *character = *p;
        return true;
    }
    return science::textNumber(p, end, number);
}

bool fitsCardMatches(const char* card, const char* keyword, int kind, double* number, char* character = nullptr) {
    return fitsKeyEquals(card, keyword) && fitsCardValue(card, kind, number, character);
}

int32_t clampInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

ImageResult fitsFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
}

ImageResult fitsReadHeader(FileStream* stream, FitsHeader* fh, ReadContext* ctx) {
    *fh = FitsHeader{};
    fh->bscale = 1;
    char card[kCardBytes];
    int64_t consumed = 0;
    for (;;) {
        if (streamRead(card, 1, kCardBytes, stream) != size_t(kCardBytes)) return kImageReadError;
        consumed += kCardBytes;
        double v = 0;
        char c = 0;
        if (std::memcmp(card, "END ", 4) == 0) {
            const int64_t data = (consumed + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
            return streamSeekInside(stream, data) ? kImageOk : kImageReadError;
        }
        if (fitsCardMatches(card, "SIMPLE", kCardCharacter, &v, &c)) {
            if (c != 'T' && c != 'F') return kImageNotRecognised;
        } else if (fitsCardMatches(card, "BITPIX", kCardNumber, &v)) {
            fh->bitpix = clampInt(v);
            if (fh->bitpix != 8 && fh->bitpix != 16 && fh->bitpix != 32 && fh->bitpix != -32)
                return fitsFail(ctx, kFailBadHeader, "FITS: Bad Bits Per Pixel !");
            fh->bytesPerSample = std::abs(fh->bitpix) / 8;
        } else if (fitsCardMatches(card, "NAXIS", kCardNumber, &v)) {
            fh->naxis = clampInt(v);
            if (fh->naxis < 0 || fh->naxis > 999) return fitsFail(ctx, kFailBadHeader, "FITS: Bad NAXIS value !");
            if (fh->naxis == 0) return fitsFail(ctx, kFailUnsupported, "FITS: Does not contain any image !");
            if (fh->naxis == 1) return fitsFail(ctx, kFailBadHeader, "FITS: Bad z dimension !");
        } else if (fitsCardMatches(card, "BZERO", kCardNumber, &v)) {
            fh->bzero = v;
        } else if (fitsCardMatches(card, "BSCALE", kCardNumber, &v)) {
            fh->bscale = v;
        } else if (fitsCardMatches(card, "DATAMIN", kCardNumber, &v)) {
            fh->dataMin = v;
            fh->hasDataMin = true;
        } else if (fitsCardMatches(card, "DATAMAX", kCardNumber, &v)) {
            fh->dataMax = v;
            fh->hasDataMax = true;
        } else if (fitsCardMatches(card, "CBLACK", kCardNumber, &v)) {
            fh->cblack = clampInt(v);
            ++fh->levelCards;
        } else if (fitsCardMatches(card, "CWHITE", kCardNumber, &v)) {
            fh->cwhite = clampInt(v);
            ++fh->levelCards;
        } else if (fitsCardMatches(card, "NAXIS1", kCardNumber, &v)) {
            fh->naxis1 = clampInt(v);
        } else if (fitsCardMatches(card, "NAXIS2", kCardNumber, &v)) {
            fh->naxis2 = clampInt(v);
        } else if (fitsCardMatches(card, "NAXIS3", kCardNumber, &v)) {
            fh->naxis3 = clampInt(v);
        }
    }
}

uint8_t roundToByte(double x) {
    if (!(x >= 0.5)) return 0;
    if (x >= 254.5) return 255;
    return uint8_t(x + 0.5);
}

uint16_t roundToWord(double x) {
    if (!(x >= 0.5)) return 0;
    if (x >= 65534.5) return 65535;
    return uint16_t(x + 0.5);
}

double midtonesTransfer(double x, double m, double low, double high) {
    if (x <= low) return 0;
    if (x >= high) return 1;
    const double t = (x - low) / (high - low);
    return (m - 1) * t / ((2 * m - 1) * t - m);
}

// The physical value of one stored big-endian sample.
inline double fitsSample(const uint8_t* p, int32_t bitpix, double bzero, double bscale) {
    if (bitpix == 8) return p[0];
    if (bitpix == 16) return bzero + bscale * double(int16_t(uint16_t(p[0] << 8 | p[1])));
    const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (bitpix == 32) return bzero + bscale * double(int32_t(bits));
    float f;
    std::memcpy(&f, &bits, 4);
    return bzero + bscale * double(f);
}

struct FitsStats {
    double dataMin, dataMax, median;
};

// Range and median of the first plane; values that are not finite (NaN
// blanks, infinities) take no part.
bool fitsStatistics(const uint8_t* data, int64_t samples, const FitsHeader& fh, FitsStats* st) {
    st->dataMin = 1e30;
    st->dataMax = -1e30;
    st->median = 0;
    int64_t count = 0;
    for (int64_t i = 0; i < samples; ++i) {
        const double v = fitsSample(data + i * fh.bytesPerSample, fh.bitpix, fh.bzero, fh.bscale);
        if (!std::isfinite(v)) continue;
        if (v < st->dataMin) st->dataMin = v;
        if (v > st->dataMax) st->dataMax = v;
        ++count;
    }
    if (!(st->dataMax > st->dataMin)) return true;
    uint32_t* histogram = static_cast<uint32_t*>(std::calloc(kTableSize, sizeof(uint32_t)));
    if (!histogram) return false;
    const double range = st->dataMax - st->dataMin;
    for (int64_t i = 0; i < samples; ++i) {
        const double v = fitsSample(data + i * fh.bytesPerSample, fh.bitpix, fh.bzero, fh.bscale);
        if (!std::isfinite(v)) continue;
        const int64_t bin = int64_t((v - st->dataMin) * 65535.0 / range);
        ++histogram[bin & 0xFFFF];
    }
    const double half = double(count) / 2;
    double sum = 0, last = 0;
    int32_t bins = 0;
    while (sum < half && bins < kTableSize) {
        last = histogram[bins++];
        sum += last;
    }
    const double position = bins == 0 || last == 0 ? 0 : bins - (sum - half) / last;
    st->median = st->dataMin + position * range / 65535.0;
    std::free(histogram);
    return true;
}

void fitsBuildDisplayTable(uint8_t* table, int mode, double black, double white, double median) {
    const double c = white - black;
    const double m = midtonesTransfer(median / 65535.0, 0.25, 0, 1);
    for (int i = 0; i < kTableSize; ++i) {
        const double x = i;
        switch (mode) {
        case 1: table[i] = roundToByte(x * 255 / c); break;
        case 2: table[i] = i < 10 ? 0 : roundToByte(std::log(x / 10) * std::fabs(255 / std::log(0.1 * c))); break;
        case 3: table[i] = roundToByte(std::sqrt(x) * 255 / std::sqrt(c)); break;
        case 4: table[i] = roundToByte(x * x * 255 / (c * c)); break;
        case 5: table[i] = roundToByte(std::asinh(x / 1000) * 255 / std::asinh(0.001 * c)); break;
        default: table[i] = x < median ? 0 : roundToByte(255 * midtonesTransfer(x, m, median, 65535)); break;
        }
    }
}

// Linear stretch of lo..hi to 0..255; an empty range gives 0.
inline uint8_t stretch(double v, double lo, double hi) {
    if (!(hi > lo) || !(v >= lo)) return 0;
    if (v > hi) return 255;
    return uint8_t(std::trunc((v - lo) * 255 / (hi - lo)));
}

struct FitsMapping {
    int32_t bitpix;
    double bzero, bscale;
    int mode;        // 0 stretch, 1..6 table
    double lo, hi;   // stretch range (whole numbers for integer samples)
    int32_t black;
    const uint8_t* table;
};

void fitsMapRow(const uint8_t* source, uint8_t* out, int32_t width, int32_t bytesPerSample, const FitsMapping& mp) {
    if (mp.bitpix == 8) {
        std::memcpy(out, source, size_t(width));
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        const double v = fitsSample(source + int64_t(x) * bytesPerSample, mp.bitpix, mp.bzero, mp.bscale);
        if (mp.mode == 0 || mp.bitpix == 32) {
            out[x] = stretch(v, mp.lo, mp.hi);
        } else if (std::isnan(v)) {
            out[x] = 0;
        } else {
            const double k = mp.bitpix == -32 ? double(roundToWord(v)) : std::trunc(v);
            const double index = k - mp.black;
            out[x] = index < 0 ? 0 : mp.table[index > kTableSize - 1 ? kTableSize - 1 : int32_t(index)];
        }
    }
}

ImageResult fitsReadData(FileStream* stream, ReadContext* ctx, const FitsHeader& fh, ImageHeaderRecord* h,
                         int planes) {
    const int64_t planeSamples = int64_t(fh.naxis1) * fh.naxis2;
    const uint64_t bytes = uint64_t(planeSamples) * uint64_t(planes) * uint64_t(fh.bytesPerSample);
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(bytes));
    if (!data) return kImageNoMemory;
    if (streamRead(data, 1, size_t(bytes), stream) != size_t(bytes)) {
        std::free(data);
        return kImageReadError;
    }
    FitsMapping mp{};
    mp.bitpix = fh.bitpix;
    mp.bzero = fh.bzero;
    mp.bscale = fh.bscale;
    mp.mode = ctx->params.fitsMode <= 6 ? ctx->params.fitsMode : 0;
    uint8_t* table = nullptr;
    ImageResult r = kImageOk;
    if (fh.bitpix != 8) {
        const double black = fh.levelCards == 2 && fh.cblack > 0 ? fh.cblack : 0;
        const double white = fh.levelCards == 2 ? (fh.cwhite < 65535 ? fh.cwhite : 65535) : 65535;
        FitsStats st;
        if (!fitsStatistics(data, planeSamples, fh, &st)) r = kImageNoMemory;
        if (fh.bitpix == 32) {
            // 32-bit data span far more than 16 bits: the stretch covers their
            // real range (the file's own DATAMIN/DATAMAX when it gives them),
            // narrowed only by display cards the file carries.
            if (fh.hasDataMin) st.dataMin = fh.dataMin;
            if (fh.hasDataMax) st.dataMax = fh.dataMax;
            if (fh.levelCards == 2) {
                if (fh.cblack > st.dataMin) st.dataMin = fh.cblack;
                if (fh.cwhite < st.dataMax) st.dataMax = fh.cwhite;
            }
        }
        mp.lo = fh.bitpix == 32 || st.dataMin > black ? st.dataMin : black;
        mp.hi = fh.bitpix == 32 || st.dataMax < white ? st.dataMax : white;
        if (fh.bitpix != -32) {
            mp.lo = std::trunc(mp.lo);
            mp.hi = std::trunc(mp.hi);
        }
        mp.black = int32_t(black);
        if (r == kImageOk && mp.mode != 0 && fh.bitpix != 32) {
            table = static_cast<uint8_t*>(std::malloc(kTableSize));
            if (table) fitsBuildDisplayTable(table, mp.mode, black, white, st.median);
            else r = kImageNoMemory;
            mp.table = table;
        }
    }
    const int64_t rowBytes = int64_t(fh.naxis1) * fh.bytesPerSample;
    for (int p = 0; p < planes && r == kImageOk; ++p)
        for (int32_t y = 0; y < fh.naxis2 && r == kImageOk; ++y) {
            fitsMapRow(data + (p * planeSamples) * fh.bytesPerSample + y * rowBytes, h->rowBuffer, fh.naxis1,
                       fh.bytesPerSample, mp);
            r = readerPutLines(ctx, planes > 1 ? p : -1, -1, 1);
        }
    std::free(table);
    std::free(data);
    return r;
}

ImageResult fitsReadPlain(FileStream* stream, ReadContext* ctx);

// The bytes the primary image needs once the inflated start holds its whole
// header: 0 while the header goes on past what is there, -1 when the header
// is bad (the plain reader then says why).
int64_t fitsBytesNeeded(const std::vector<uint8_t>& out, size_t used, ReadContext* ctx) {
    FileStream* m = memoryStreamOpen(out.data(), used);
    if (!m) return 0;
    FitsHeader fh;
    const ImageResult r = fitsReadHeader(m, &fh, ctx);
    const int64_t dataStart = streamTell(m);
    streamClose(m);
    if (r == kImageReadError) return 0;
    if (r != kImageOk || fh.naxis1 < 1 || fh.naxis1 > kMaxSide || fh.naxis2 < 1 || fh.naxis2 > kMaxSide) return -1;
    const int64_t planes = fh.naxis == 2 ? 1 : fh.naxis3;
    if (planes < 1 || planes > 4) return -1;
    return dataStart + int64_t(fh.naxis1) * fh.naxis2 * planes * fh.bytesPerSample;
}

// A gzip stream whose content starts as a FITS file is inflated into memory,
// as far as its primary image reaches, and read from there; other gzip
// content is not ours.
ImageResult fitsReadGzip(FileStream* stream, ReadContext* ctx) {
    if (!streamSeekInside(stream, 0)) return kImageReadError;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return kImageNoMemory;
    std::vector<uint8_t> out;
    uint8_t in[65536];
    int rc = Z_OK;
    ImageResult r = kImageOk;
    size_t used = 0;
    int64_t need = 0;  // known once the header is whole
    try {
        out.resize(size_t(kBlockBytes) * 4);
        while (rc == Z_OK && (need <= 0 || int64_t(used) < need)) {
            if (z.avail_in == 0) {
                z.avail_in = uInt(streamRead(in, 1, sizeof in, stream));
                z.next_in = in;
                if (z.avail_in == 0) break;
            }
            const size_t want = need > 0 ? size_t(need) : out.size() * 2;
            if (used == out.size()) out.resize(std::min(want, kMaxInflatedBytes));
            z.next_out = out.data() + used;
            z.avail_out = uInt(std::min<size_t>(out.size() - used, 1u << 30));
            rc = inflate(&z, Z_NO_FLUSH);
            used = size_t(z.next_out - out.data());
            if (used >= 6 && std::memcmp(out.data(), "SIMPLE", 6) != 0) {
                r = kImageNotRecognised;
                break;
            }
            if (need == 0 && used >= size_t(kBlockBytes)) {
                need = fitsBytesNeeded(out, used, ctx);
                if (need > int64_t(kMaxInflatedBytes)) {
                    r = fitsFail(ctx, kFailTooLarge, "FITS: the gzip-wrapped image is larger than 1 GB !");
                    break;
                }
                if (need < 0) break;
            } else if (need == 0 && used >= kMaxInflatedBytes) {
                break;  // a header that never ends
            }
        }
    } catch (const std::bad_alloc&) {
        r = kImageNoMemory;
    }
    const bool cut = rc != Z_STREAM_END && (need <= 0 || int64_t(used) < need) && need >= 0;
    inflateEnd(&z);
    if (r != kImageOk) return r;
    if (used < 6 || std::memcmp(out.data(), "SIMPLE", 6) != 0) return kImageNotRecognised;
    if (cut) {
        // zlib tells a stream that stops early from coded data it rejects; a
        // header that never ends is neither.
        const ImageFailure cause = rc != Z_OK && rc != Z_BUF_ERROR ? kFailBadData
                                   : need == 0 && used >= kMaxInflatedBytes ? kFailBadHeader
                                   : kFailTruncated;
        return fitsFail(ctx, cause, "FITS: the gzip stream is truncated or damaged !");
    }
    FileStream* m = memoryStreamOpen(out.data(), used);
    if (!m) return kImageNoMemory;
    r = fitsReadPlain(m, ctx);
    streamClose(m);
    return r;
}

}  // namespace

ImageResult fitsReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t magic[2];
    if (streamRead(magic, 1, 2, stream) == 2 && magic[0] == 0x1F && magic[1] == 0x8B) return fitsReadGzip(stream, ctx);
    if (!streamSeekInside(stream, 0)) return kImageReadError;
    return fitsReadPlain(stream, ctx);
}

namespace {

ImageResult fitsReadPlain(FileStream* stream, ReadContext* ctx) {
    char signature[6];
    if (streamRead(signature, 1, 6, stream) != 6) return kImageReadError;
    if (std::memcmp(signature, "SIMPLE", 6) != 0) return kImageNotRecognised;
    // Header cards are plain text without line breaks; other files that
    // begin with SIMPLE (ARN labels) break their lines.
    char card[80];
    const size_t got = streamRead(card, 1, sizeof card, stream);
    bool cards = true;
    for (size_t i = 0; i < got; ++i) cards = cards && card[i] >= 0x20 && card[i] < 0x7F;
    streamSeekInside(stream, 0);
    FitsHeader fh;
    ImageResult r = fitsReadHeader(stream, &fh, ctx);
    if (r == kImageReadError && cards) return readerCutShort(ctx, "FITS");
    if (r) return r;
    if (fh.bitpix == 0) return fitsFail(ctx, kFailBadHeader, "FITS: Bad Bits Per Pixel !");
    if (fh.naxis1 < 1 || fh.naxis1 > kMaxSide || fh.naxis2 < 1 || fh.naxis2 > kMaxSide) return kImageNotRecognised;
    const int32_t planes = fh.naxis == 2 ? 1 : fh.naxis3;
    if (planes < 1 || planes > 4) return kImageNotRecognised;
    fh.naxis3 = planes;
    // The whole array must be in the file before anything is allocated.
    const int64_t bytes = int64_t(fh.naxis1) * fh.naxis2 * planes * fh.bytesPerSample;
    if (streamBytesLeft(stream) < bytes) return readerCutShort(ctx, "FITS");

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, nullptr, fh.naxis1, fh.naxis2, int16_t(planes), 8);
    h.orientation = kOrientBottomUp;
    if (planes > 1) h.layoutFlags = kRowPlaneByPlane;
    if (fh.bitpix == 16) h.fullBits = 16;
    if (fh.bitpix == 32 || fh.bitpix == -32) h.fullBits = 32;
    readerFormatText(&h, "%s", kFitsText);
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = fitsReadData(stream, ctx, fh, &h, planes);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

}  // namespace

// ---- writing

namespace {

// One card: the text, blank-padded to 80 columns.
void fitsCard(char* card, const char* text) {
    std::memset(card, ' ', kCardBytes);
    std::memcpy(card, text, std::strlen(text));
}

// The header block; fixed-format values end in column 30.
void fitsWriteHeader(char* block, int32_t width, int32_t height) {
    std::memset(block, ' ', kBlockBytes);
    char text[kCardBytes + 1];
    std::snprintf(text, sizeof text, "SIMPLE  = %20s", "T");
    fitsCard(block, text);
    std::snprintf(text, sizeof text, "BITPIX  = %20d", 8);
    fitsCard(block + 1 * kCardBytes, text);
    std::snprintf(text, sizeof text, "NAXIS   = %20d", 2);
    fitsCard(block + 2 * kCardBytes, text);
    std::snprintf(text, sizeof text, "NAXIS1  = %20d", width);
    fitsCard(block + 3 * kCardBytes, text);
    std::snprintf(text, sizeof text, "NAXIS2  = %20d", height);
    fitsCard(block + 4 * kCardBytes, text);
    fitsCard(block + 5 * kCardBytes, "END");
}

ImageResult fitsWriteBody(FileStream* out, WriteContext* ctx) {
    char block[kBlockBytes];
    fitsWriteHeader(block, ctx->width, ctx->height);
    if (streamWrite(block, 1, sizeof block, out) != sizeof block) return kImageWriteError;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = 8;
    h.bytesPerPlane = ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, kFitsText);
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r == kImageOk && streamWrite(h.rowBuffer, 1, size_t(ctx->width), out) != size_t(ctx->width))
            r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    if (r) return r;
    // The data array fills whole blocks too.
    const int64_t data = int64_t(ctx->width) * ctx->height;
    const size_t pad = size_t((kBlockBytes - data % kBlockBytes) % kBlockBytes);
    std::memset(block, 0, sizeof block);
    if (pad && streamWrite(block, 1, pad, out) != pad) return kImageWriteError;
    return kImageOk;
}

}  // namespace

ImageResult fitsWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixGrey) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    ImageResult r = fitsWriteBody(out, ctx);
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtFits = {kFormatProbe, "fits", "Flexible Image Transport System", "fts,fits,fit",
    fitsReadImage, fitsWriteImage, writeCapsGrey};
