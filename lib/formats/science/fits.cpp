// FITS: the primary image of a card-image file, 8-, 16-, 32- or 64-bit
// integer or 32- or 64-bit float samples brought to 8 bits through a display
// mapping; and a writer of 8-bit grey files.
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
#include "lib/formats/common/write_rows.h"
#include "lib/formats/science/science.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/stream_io.h"

#include <zlib.h>

#include <array>
#include <new>
#include <string>
#include <vector>
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// A header is a run of these 80-column cards with no line breaks, so 36 cards fill one block of
// 2880 bytes.
constexpr int kCardBytes = 80;
constexpr int64_t kBlockBytes = 2880;
// With both sides held to this, four planes and 8 bytes a sample, an array comes to at most 32000
// * 32000 * 4 * 8, about 3.3e10 bytes. That overflows 32 bits, so sizes are computed in 64.
constexpr int32_t kMaxSide = 32000;
// One table entry for each display value 0 to 65535; the median histogram uses the same number of
// bins.
constexpr int kTableSize = 65536;
constexpr const char* kFitsText = "Flexible Image Transport System";
// The most a gzip-wrapped file may inflate to: a hostile stream expands a
// thousandfold, so the copy in memory has a ceiling.
constexpr size_t kMaxInflatedBytes = size_t(1) << 30;

// Filled by fitsReadHeader for plain images and by fitsReadTiled from the Z keywords for
// compressed ones; fitsReadArray and the functions below it work from either. Both fillers start
// from zeros and set bscale to 1, so an image without scaling cards keeps its stored values.
struct FitsHeader {
    int32_t bitpix;  // 8, 16, 32, 64, -32 or -64; 0 while no BITPIX card was met
    int32_t bytesPerSample;
    int32_t naxis;
    int32_t naxis1, naxis2, naxis3;  // width, height, planes
    double bzero, bscale;    // value = bzero + bscale * stored sample
    int32_t levelCards;      // CBLACK and CWHITE cards met
    int32_t cblack, cwhite;  // values of the last such cards
    bool hasDataMin, hasDataMax;
    double dataMin, dataMax;  // DATAMIN and DATAMAX, physical values
};

// How fitsCardValue reads what follows the "=": one character, for flags such as T and F, or a
// number.
enum CardKind { kCardCharacter, kCardNumber };

bool fitsBitpixKnown(int32_t bitpix) {
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 || bitpix == -64;
}

// The card begins with the keyword and its next non-blank column is "=".
bool fitsKeyEquals(const char* card, const char* keyword) {
    // Asking for the "=" right after the blanks keeps a short keyword from matching a longer one:
    // "NAXIS" does not match a NAXIS1 card, because the "1" stands where a blank or "=" must be.
    // The order of the tests in fitsReadHeader therefore does not matter. The keyword must be
    // shorter than a card.
    const size_t n = std::strlen(keyword);
    if (std::memcmp(card, keyword, n) != 0) return false;
    size_t i = n;
    while (i < kCardBytes && card[i] == ' ') ++i;
    return i < kCardBytes && card[i] == '=';
}

// Takes what follows the first "=" of the card; the keyword itself is not checked here, that is
// the work of fitsKeyEquals. False means no "=", nothing but blanks, or text that is not a number.
// The character pointer is used for kCardCharacter alone and may be null otherwise.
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

// A card with the right keyword but no readable value counts as no match, so fitsReadHeader passes
// over it and the field keeps its earlier value.
bool fitsCardMatches(const char* card, const char* keyword, int kind, double* number, char* character = nullptr) {
    return fitsKeyEquals(card, keyword) && fitsCardValue(card, kind, number, character);
}

// Truncates towards zero. The limits are tested before the cast because converting an out-of-range
// double or a NaN to an integer is undefined in C++; NaN becomes 0.
int32_t clampInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

ImageResult fitsFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
}

// Reads cards one by one up to END and leaves the stream at the data. When a keyword comes twice
// the last card counts, unlike in fitsNumber, where the first does. kImageReadError means the
// bytes ended too early: fitsReadPlain may report that as a cut file, while fitsBytesNeeded takes
// it as a sign to inflate more.
ImageResult fitsReadHeader(FileStream* stream, FitsHeader* fh, ReadContext* ctx) {
    *fh = FitsHeader{};
    fh->bscale = 1;
    char card[kCardBytes];
    // Headers of extensions start where the last data ended, on a block.
    const int64_t start = streamTell(stream);
    int64_t consumed = 0;
    for (;;) {
        if (streamRead(card, 1, kCardBytes, stream) != size_t(kCardBytes)) return kImageReadError;
        consumed += kCardBytes;
        double v = 0;
        char c = 0;
        // The blank after END belongs to the test, so a longer keyword that begins with END does
        // not stop the loop.
        if (std::memcmp(card, "END ", 4) == 0) {
            // Rounds the header up to whole blocks. Ten cards are 800 bytes and the data start
            // 2880 after the header's start; 36 cards still give 2880, and 37 give 5760.
            const int64_t data = start + (consumed + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
            return streamSeekInside(stream, data) ? kImageOk : kImageReadError;
        }
        // An extension header has XTENSION in place of SIMPLE, so the absence of this card is no
        // error here.
        if (fitsCardMatches(card, "SIMPLE", kCardCharacter, &v, &c)) {
            if (c != 'T' && c != 'F') return kImageNotRecognised;
        } else if (fitsCardMatches(card, "BITPIX", kCardNumber, &v)) {
            fh->bitpix = clampInt(v);
            if (!fitsBitpixKnown(fh->bitpix)) return fitsFail(ctx, kFailBadHeader, "FITS: Bad Bits Per Pixel !");
            fh->bytesPerSample = std::abs(fh->bitpix) / 8;
        } else if (fitsCardMatches(card, "NAXIS", kCardNumber, &v)) {
            fh->naxis = clampInt(v);
            // NAXIS 0 is let through on purpose: it marks a primary header without an image, which
            // sends fitsReadPlain on to the extensions. A single axis is refused, since it gives
            // no rows.
            if (fh->naxis < 0 || fh->naxis > 999) return fitsFail(ctx, kFailBadHeader, "FITS: Bad NAXIS value !");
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

// Rounds to nearest and saturates: 127.4 gives 127, 127.5 gives 128. The first test is written as
// a negation so that NaN, which fails every comparison, gives 0 instead of reaching the cast.
uint8_t roundToByte(double x) {
    if (!(x >= 0.5)) return 0;
    if (x >= 254.5) return 255;
    return uint8_t(x + 0.5);
}

// The 16-bit counterpart of roundToByte, with the same handling of NaN; fitsMapRow uses it to turn
// float samples into table positions.
uint16_t roundToWord(double x) {
    if (!(x >= 0.5)) return 0;
    if (x >= 65534.5) return 65535;
    return uint16_t(x + 0.5);
}

// A curve from 0 at low to 1 at high that passes through one half where the relative position t
// equals m. With m = 0.25 and t = 0.25 it is -0.1875 / -0.375 = 0.5. An m of 0.5 gives a straight
// line, a smaller m lifts the dark values.
double midtonesTransfer(double x, double m, double low, double high) {
    if (x <= low) return 0;
    if (x >= high) return 1;
    const double t = (x - low) / (high - low);
    return (m - 1) * t / ((2 * m - 1) * t - m);
}

// The physical value of one stored big-endian sample.
inline double fitsSample(const uint8_t* p, int32_t bitpix, double bzero, double bscale) {
    // Bytes are returned as stored, without bzero and bscale; fitsMapRow handles 8-bit images on
    // its own path.
    if (bitpix == 8) return p[0];
    // The sample is signed before scaling. Unsigned 16-bit data are commonly stored with a BZERO
    // of 32768: the bytes 80 00 read as -32768 and come out as 0, while 7F FF comes out as 65535.
    if (bitpix == 16) return bzero + bscale * double(int16_t(uint16_t(p[0] << 8 | p[1])));
    if (bitpix == 64 || bitpix == -64) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
        if (bitpix == 64) return bzero + bscale * double(int64_t(bits));
        double d;
        // The bits are put together as an integer first and then copied into the float type, so
        // the result does not depend on the byte order of the machine.
        std::memcpy(&d, &bits, 8);
        return bzero + bscale * d;
    }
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
    // The start values are crossed over, so an image without a finite sample keeps dataMax below
    // dataMin and stretch then gives 0 everywhere. They are set before anything can fail, because
    // fitsReadData reads the range even when this function returns false.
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
    // A constant or entirely blank plane has no range to divide by; it succeeds with a median of 0
    // and needs no histogram. False is returned for a failed allocation alone.
    if (!(st->dataMax > st->dataMin)) return true;
    uint32_t* histogram = static_cast<uint32_t*>(std::calloc(kTableSize, sizeof(uint32_t)));
    if (!histogram) return false;
    const double range = st->dataMax - st->dataMin;
    for (int64_t i = 0; i < samples; ++i) {
        const double v = fitsSample(data + i * fh.bytesPerSample, fh.bitpix, fh.bzero, fh.bscale);
        if (!std::isfinite(v)) continue;
        // Spreads the range over the bins: the minimum falls in bin 0 and the maximum in bin
        // 65535. The mask below keeps the index inside the histogram.
        const int64_t bin = int64_t((v - st->dataMin) * 65535.0 / range);
        ++histogram[bin & 0xFFFF];
    }
    const double half = double(count) / 2;
    double sum = 0, last = 0;
    int32_t bins = 0;
    // Adds up bins until half of the samples are covered; "last" keeps the count of the bin where
    // that happened.
    while (sum < half && bins < kTableSize) {
        last = histogram[bins++];
        sum += last;
    }
    // Interpolates inside the bin that crosses the half. With 10 samples and 4 in each of the
    // first two bins, the loop ends at bins = 2, sum = 8, last = 4, and the position is 2 - (8 -
    // 5) / 4 = 1.25, a quarter of the way into the second bin.
    const double position = bins == 0 || last == 0 ? 0 : bins - (sum - half) / last;
    st->median = st->dataMin + position * range / 65535.0;
    std::free(histogram);
    return true;
}

// Fills the table that fitsMapRow indexes with the value above black. Modes 1 to 5 are linear,
// logarithm, square root, square and inverse hyperbolic sine, each scaled by c, the distance from
// black to white. With c = 1000, entry 500 becomes 128, 217, 180, 64 and 139 in that order.
// roundToByte takes care of results beyond the byte range.
void fitsBuildDisplayTable(uint8_t* table, int mode, double black, double white, double median) {
    const double c = white - black;
    // Derives the curve's balance for mode 6 from the median. A median near 16384 gives 0.5, a
    // straight rise from the median to 65535; a lower median gives a smaller balance and a
    // brighter picture.
    const double m = midtonesTransfer(median / 65535.0, 0.25, 0, 1);
    for (int i = 0; i < kTableSize; ++i) {
        const double x = i;
        switch (mode) {
        case 1: table[i] = roundToByte(x * 255 / c); break;
        // Below 10 the logarithm of x / 10 is negative, and at 0 it is infinite, so these entries
        // are set to 0 directly.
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
    // The negated tests also send a NaN sample or a NaN limit to 0. The result is truncated: 50 in
    // 0..100 is 127.5 and gives 127.
    if (!(hi > lo) || !(v >= lo)) return 0;
    if (v > hi) return 255;
    return uint8_t(std::trunc((v - lo) * 255 / (hi - lo)));
}

// What fitsMapRow needs for a row, set up once per image in fitsReadData. The table belongs to
// fitsReadData and is null for 8-bit images, for mode 0 and for the wide integers, none of which
// look at it.
struct FitsMapping {
    int32_t bitpix;
    double bzero, bscale;
    int mode;        // 0 stretch, 1..6 table
    double lo, hi;   // stretch range, physical values
    int32_t black;
    const uint8_t* table;
};

// Integers wider than 16 bits span far more than the display table holds:
// they are always stretched.
inline bool fitsStretchOnly(int32_t bitpix) { return bitpix == 32 || bitpix == 64; }

void fitsMapRow(const uint8_t* source, uint8_t* out, int32_t width, int32_t bytesPerSample, const FitsMapping& mp) {
    // Copying applies no scaling, table or stretch, so the display mode has no effect on 8-bit
    // images.
    if (mp.bitpix == 8) {
        // Bytes are shown as stored; a negative scale turns them round.
        if (mp.bscale >= 0) std::memcpy(out, source, size_t(width));
        else
            for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(255 - source[x]);
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        const double v = fitsSample(source + int64_t(x) * bytesPerSample, mp.bitpix, mp.bzero, mp.bscale);
        // This test must come before the table is used: fitsReadData builds none for mode 0 or for
        // 32- and 64-bit integers.
        if (mp.mode == 0 || fitsStretchOnly(mp.bitpix)) {
            out[x] = stretch(v, mp.lo, mp.hi);
        } else if (std::isnan(v)) {
            // Blank samples are black whatever the first table entry holds.
            out[x] = 0;
        } else {
            // Floats are rounded and held to 0..65535; 16-bit integers are truncated, as scaling
            // can leave a fraction. With black at 100, a float of 350.4 becomes 350 and reads
            // table entry 250.
            const double k = mp.bitpix < 0 ? double(roundToWord(v)) : std::trunc(v);
            const double index = k - mp.black;
            // Values under black give 0 and values past the table take its last entry. The
            // comparison is made on the double, before the cast to an index.
            out[x] = index < 0 ? 0 : mp.table[index > kTableSize - 1 ? kTableSize - 1 : int32_t(index)];
        }
    }
}

// Reads the whole array first, since the range and the median must be known before the first row
// can be mapped, and then hands over one mapped row at a time. The caller has already checked the
// sizes and begun the image, so h->rowBuffer is ready for use.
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
    // A mode above 6 has no curve of its own and falls back to the plain stretch.
    mp.mode = ctx->params.fitsMode <= 6 ? ctx->params.fitsMode : 0;
    uint8_t* table = nullptr;
    ImageResult r = kImageOk;
    if (fh.bitpix != 8) {
        // The level cards count when two were met. Black and white are also held to the table's
        // range, so a negative CBLACK acts as 0 and a CWHITE of 70000 as 65535.
        const double black = fh.levelCards == 2 && fh.cblack > 0 ? fh.cblack : 0;
        const double white = fh.levelCards == 2 ? (fh.cwhite < 65535 ? fh.cwhite : 65535) : 65535;
        FitsStats st;
        // Only the first plane is measured; its range and median serve the other planes too, so
        // that they stay comparable with one another.
        if (!fitsStatistics(data, planeSamples, fh, &st)) r = kImageNoMemory;
        // The stretch covers the data's own physical range, whatever their
        // sign or scale: the file's DATAMIN/DATAMAX when it gives them,
        // narrowed by a pair of display level cards.
        mp.lo = fh.hasDataMin ? fh.dataMin : st.dataMin;
        mp.hi = fh.hasDataMax ? fh.dataMax : st.dataMax;
        // Level cards can narrow the range but not widen it: data from 0 to 5000 with CBLACK 200
        // and CWHITE 9000 are stretched over 200..5000.
        if (fh.levelCards == 2) {
            if (fh.cblack > mp.lo) mp.lo = fh.cblack;
            if (fh.cwhite < mp.hi) mp.hi = fh.cwhite;
        }
        mp.black = int32_t(black);
        if (r == kImageOk && mp.mode != 0 && !fitsStretchOnly(fh.bitpix)) {
            table = static_cast<uint8_t*>(std::malloc(kTableSize));
            // The median is valid here, because this branch is reached only after fitsStatistics
            // succeeded.
            if (table) fitsBuildDisplayTable(table, mp.mode, black, white, st.median);
            else r = kImageNoMemory;
            mp.table = table;
        }
    }
    const int64_t rowBytes = int64_t(fh.naxis1) * fh.bytesPerSample;
    // Stops at the first failure, including one set above, so both buffers are freed at a single
    // place. Planes lie one after another in the array.
    for (int p = 0; p < planes && r == kImageOk; ++p)
        for (int32_t y = 0; y < fh.naxis2 && r == kImageOk; ++y) {
            fitsMapRow(data + (p * planeSamples) * fh.bytesPerSample + y * rowBytes, h->rowBuffer, fh.naxis1,
                       fh.bytesPerSample, mp);
            // A single-plane image passes -1 in place of a plane number.
            r = readerPutLines(ctx, planes > 1 ? p : -1, -1, 1);
        }
    // The table may still be null here, which free accepts.
    std::free(table);
    std::free(data);
    return r;
}

// Declared early because fitsReadGzip and fitsReadImage come before the definitions. The unnamed
// namespace opened again further down is the same one, so these names refer to the functions
// there.
ImageResult fitsReadPlain(FileStream* stream, ReadContext* ctx);
ImageResult fitsReadArray(FileStream* stream, ReadContext* ctx, FitsHeader fh);
ImageResult fitsReadExtensions(FileStream* stream, ReadContext* ctx);

// The bytes the primary image needs once the inflated start holds its whole
// header: 0 while the header goes on past what is there, -1 when the header
// is bad (the plain reader then says why).
int64_t fitsBytesNeeded(const std::vector<uint8_t>& out, size_t used, ReadContext* ctx) {
    // Parses the header afresh from the bytes inflated so far. A 100 by 50 image of 16-bit samples
    // behind a one-block header needs 2880 + 10000 = 12880 bytes.
    FileStream* m = memoryStreamOpen(out.data(), used);
    if (!m) return 0;
    FitsHeader fh;
    const ImageResult r = fitsReadHeader(m, &fh, ctx);
    // Must be taken before the stream is closed; after a good header this is the start of the
    // data.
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
    // 15 is the largest window and the added 16 makes zlib expect a gzip wrapper, not a bare zlib
    // stream.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return kImageNoMemory;
    std::vector<uint8_t> out;
    uint8_t in[65536];
    int rc = Z_OK;
    ImageResult r = kImageOk;
    size_t used = 0;
    int64_t need = 0;  // known once the header is whole
    try {
        out.resize(size_t(kBlockBytes) * 4);
        // Runs until the stream ends, fails, or has given what the primary image needs; the rest
        // of a longer file is not inflated.
        while (rc == Z_OK && (need <= 0 || int64_t(used) < need)) {
            if (z.avail_in == 0) {
                z.avail_in = uInt(streamRead(in, 1, sizeof in, stream));
                z.next_in = in;
                // The input ran out while zlib still wanted more. rc stays Z_OK, which the test
                // for "cut" below picks up.
                if (z.avail_in == 0) break;
            }
            const size_t want = need > 0 ? size_t(need) : out.size() * 2;
            // Doubles the buffer while the size is unknown and then grows it straight to the
            // needed size. Growing can move the buffer, so next_out is worked out again from
            // "used" on each round.
            if (used == out.size()) out.resize(std::min(want, kMaxInflatedBytes));
            z.next_out = out.data() + used;
            z.avail_out = uInt(std::min<size_t>(out.size() - used, 1u << 30));
            rc = inflate(&z, Z_NO_FLUSH);
            used = size_t(z.next_out - out.data());
            // Checked as soon as six bytes exist, so gzip files of other kinds are dropped after
            // little work.
            if (used >= 6 && std::memcmp(out.data(), "SIMPLE", 6) != 0) {
                r = kImageNotRecognised;
                break;
            }
            // Until the header is complete, each round tries again with the longer start. A
            // positive answer ends these attempts and sets the target of the loop.
            if (need == 0 && used >= size_t(kBlockBytes)) {
                need = fitsBytesNeeded(out, used, ctx);
                if (need > int64_t(kMaxInflatedBytes)) {
                    r = fitsFail(ctx, kFailTooLarge, "FITS: the gzip-wrapped image is larger than 1 GB !");
                    break;
                }
                // A bad header is not treated as a damaged stream: inflation stops and
                // fitsReadPlain meets the same header and reports it.
                if (need < 0) break;
            } else if (need == 0 && used >= kMaxInflatedBytes) {
                break;  // a header that never ends
            }
        }
    } catch (const std::bad_alloc&) {
        r = kImageNoMemory;
    }
    // Ended without the stream's own end, without enough bytes, and not because of a bad header.
    // If the stream did end properly but holds too little, the plain reader finds the shortfall
    // itself.
    const bool cut = rc != Z_STREAM_END && (need <= 0 || int64_t(used) < need) && need >= 0;
    inflateEnd(&z);
    if (r != kImageOk) return r;
    // Catches content too short for the test inside the loop.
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
    // 1F 8B is the signature of gzip. The two bytes are consumed by the test, so each path goes
    // back to the start before reading on.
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
    // Reads the 80 bytes after the signature. If each is printable the file looks like a real card
    // file, and a header that ends early is reported as cut short; otherwise the plain read error
    // is returned.
    const size_t got = streamRead(card, 1, sizeof card, stream);
    bool cards = true;
    for (size_t i = 0; i < got; ++i) cards = cards && card[i] >= 0x20 && card[i] < 0x7F;
    // The header reader has to begin at the first column of the first card, so the bytes read for
    // the two tests are given back.
    streamSeekInside(stream, 0);
    FitsHeader fh;
    ImageResult r = fitsReadHeader(stream, &fh, ctx);
    if (r == kImageReadError && cards) return readerCutShort(ctx, "FITS");
    if (r) return r;
    // A primary header without an image: the picture is in an extension.
    if (fh.naxis == 0) return fitsReadExtensions(stream, ctx);
    return fitsReadArray(stream, ctx, fh);
}

// The common path for a primary array, an image extension and the decoded tiles of fitsReadTiled.
// The stream must stand at the first sample. The header is a copy, because the plane count is
// written back into it.
ImageResult fitsReadArray(FileStream* stream, ReadContext* ctx, FitsHeader fh) {
    if (fh.bitpix == 0) return fitsFail(ctx, kFailBadHeader, "FITS: Bad Bits Per Pixel !");
    if (fh.naxis1 < 1 || fh.naxis1 > kMaxSide || fh.naxis2 < 1 || fh.naxis2 > kMaxSide) return kImageNotRecognised;
    // Two axes are one plane, whatever a stray NAXIS3 card says. Beyond three axes the first
    // NAXIS3 planes are read and the further axes are not looked at.
    const int32_t planes = fh.naxis == 2 ? 1 : fh.naxis3;
    if (planes < 1 || planes > 4) return kImageNotRecognised;
    fh.naxis3 = planes;
    // The whole array must be in the file before anything is allocated.
    const int64_t bytes = int64_t(fh.naxis1) * fh.naxis2 * planes * fh.bytesPerSample;
    if (streamBytesLeft(stream) < bytes) return readerCutShort(ctx, "FITS");

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, nullptr, fh.naxis1, fh.naxis2, int16_t(planes), 8);
    // The first row of the array is the bottom of the picture. Rows are delivered in file order
    // and this flag tells which way up they are.
    h.orientation = kOrientBottomUp;
    if (planes > 1) h.layoutFlags = kRowPlaneByPlane;
    // Output is 8 bits deep; this keeps the depth of the stored samples for wider ones.
    if (fh.bitpix != 8) h.fullBits = std::abs(fh.bitpix);
    readerFormatText(&h, "%s", kFitsText);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = fitsReadData(stream, ctx, fh, &h, planes);
    // Called after a failed read as well, so each image begun is also ended, and the read's own
    // result is returned.
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}


// ---- extensions: image extensions and tile-compressed images

constexpr int kMaxHdus = 1000;
// 65536 cards are about 5 MB; a header without an END card stops here and does not fill memory.
constexpr size_t kMaxHeaderCards = 1 << 16;

// A whole header held in memory, so that keywords can be looked up by name, in whatever order the
// cards stand. The table readers need this, as they build names such as TFORM3 while they go.
typedef std::vector<std::array<char, kCardBytes>> FitsCards;

// The cards of one header up to its END card; the stream is then at the
// header's data. kImageReadError when the file ends first.
ImageResult fitsReadCards(FileStream* stream, FitsCards* cards) {
    const int64_t start = streamTell(stream);
    cards->clear();
    std::array<char, kCardBytes> card;
    while (cards->size() < kMaxHeaderCards) {
        if (streamRead(card.data(), 1, kCardBytes, stream) != size_t(kCardBytes)) return kImageReadError;
        cards->push_back(card);
        // The END card is already in the list at this point, so the count below includes it, as
        // the rounding to whole blocks requires.
        if (std::memcmp(card.data(), "END ", 4) == 0) {
            const int64_t consumed = int64_t(cards->size()) * kCardBytes;
            const int64_t data = start + (consumed + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
            return streamSeekInside(stream, data) ? kImageOk : kImageReadError;
        }
    }
    return kImageNotRecognised;
}

// The first card with a readable number wins; a card with the keyword but no number is passed
// over.
bool fitsNumber(const FitsCards& cards, const char* keyword, double* value) {
    for (const auto& c : cards)
        if (fitsCardMatches(c.data(), keyword, kCardNumber, value)) return true;
    return false;
}

int64_t fitsInteger(const FitsCards& cards, const char* keyword, int64_t fallback) {
    double v = 0;
    // The limits lie just below 2^53, where a double still holds each integer exactly, so the cast
    // neither overflows nor loses digits. Missing, infinite and huge values give the fallback.
    if (!fitsNumber(cards, keyword, &v) || !std::isfinite(v) || v < -9.0e15 || v > 9.0e15) return fallback;
    return int64_t(v);
}

// A quoted string value, trailing blanks dropped; empty when absent.
std::string fitsString(const FitsCards& cards, const char* keyword) {
    for (const auto& c : cards) {
        // The first card with this keyword decides, even if its value is not a string. The match
        // also proves that the card has an "=", so the search below cannot come back empty.
        if (!fitsKeyEquals(c.data(), keyword)) continue;
        const char* eq = static_cast<const char*>(std::memchr(c.data(), '=', kCardBytes));
        const char* end = c.data() + kCardBytes;
        const char* p = eq + 1;
        while (p < end && *p == ' ') ++p;
        if (p == end || *p != '\'') return std::string();
        std::string v;
        for (++p; p < end; ++p) {
            if (*p == '\'') {
                // Two quotes in a row stand for one inside the text: 'O''HARA' gives O'HARA. A
                // single quote ends the string, and without one it runs to the end of the card.
                if (p + 1 < end && p[1] == '\'') {
                    v += '\'';
                    ++p;
                    continue;
                }
                break;
            }
            v += *p;
        }
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    }
    return std::string();
}

// Callers pass the result's c_str() straight into a lookup; the temporary string lives until that
// call is over.
std::string fitsIndexed(const char* stem, int n) { return std::string(stem) + std::to_string(n); }

// Bytes of the data that follow a header, whole blocks.
int64_t fitsDataBytes(const FitsCards& cards) {
    // The size is |BITPIX| / 8 * GCOUNT * (PCOUNT + elements). A byte table of 100 rows of 16
    // bytes with a PCOUNT of 5000 has 6600 bytes and takes three blocks, 8640. No axes or an axis
    // of 0 gives 0; counts beyond the limits give -1.
    const int64_t bitpix = fitsInteger(cards, "BITPIX", 8), naxis = fitsInteger(cards, "NAXIS", 0);
    if (naxis <= 0 || naxis > 999) return 0;
    int64_t elements = 1;
    for (int i = 1; i <= naxis; ++i) {
        const int64_t n = fitsInteger(cards, fitsIndexed("NAXIS", i).c_str(), 0);
        if (n <= 0) return 0;
        // Dividing the limit tests the product before it is formed, so the multiplication cannot
        // overflow.
        if (elements > (int64_t(1) << 50) / n) return -1;
        elements *= n;
    }
    const int64_t pcount = fitsInteger(cards, "PCOUNT", 0), gcount = fitsInteger(cards, "GCOUNT", 1);
    if (pcount < 0 || gcount < 0 || pcount > (int64_t(1) << 50) || gcount > 65536) return -1;
    const int64_t bytes = (bitpix < 0 ? -bitpix : bitpix) / 8 * gcount * (pcount + elements);
    return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// Big-endian unsigned value of n bytes.
uint64_t beValue(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The Rice coding of the tiled-image convention: the first sample as it
// stands, then blocks of differences, each block led by its split position.
bool fitsRiceDecode(const uint8_t* in, size_t size, uint8_t* out, int64_t samples, int bytes, int blockSize) {
    // The split position is coded in 3, 4 or 5 bits by sample size. It is stored plus one: 0 means
    // that the whole block repeats the last value, and the code for fsMax means that differences
    // follow as full-width numbers.
    const int fsBits = bytes == 1 ? 3 : bytes == 2 ? 4 : 5;
    const int fsMax = bytes == 1 ? 6 : bytes == 2 ? 14 : 25;
    const int bBits = 8 * bytes;
    const uint64_t mask = bytes == 4 ? 0xFFFFFFFFu : (uint64_t(1) << bBits) - 1;
    // The input must hold at least the first sample, and a block size of 0 would never move on
    // through the samples.
    if (size < size_t(bytes) || blockSize < 1) return false;
    // The start value only seeds the sum; sample 0 is still coded as a difference from it in the
    // first block.
    uint64_t last = beValue(in, bytes);
    size_t pos = size_t(bytes);
    uint64_t acc = 0;
    int have = 0;
    // Takes the next n bits, highest first, loading bytes as they are needed. At most 32 bits are
    // asked for at once, so no more than 39 wait in the 64-bit accumulator; older bits above them
    // are masked off. False means the input ran out.
    const auto bits = [&](int n, uint64_t* v) {
        while (have < n) {
            if (pos >= size) return false;
            acc = acc << 8 | in[pos++];
            have += 8;
        }
        *v = (acc >> (have - n)) & ((uint64_t(1) << n) - 1);
        have -= n;
        return true;
    };
    const auto put = [&](int64_t i, uint64_t v) {
        for (int k = 0; k < bytes; ++k) out[i * bytes + k] = uint8_t(v >> (8 * (bytes - 1 - k)));
    };
    for (int64_t i = 0; i < samples;) {
        uint64_t split;
        if (!bits(fsBits, &split)) return false;
        const int fs = int(split) - 1;
        // The last block may be shorter than the others.
        const int64_t end = std::min<int64_t>(i + blockSize, samples);
        for (; i < end; ++i) {
            uint64_t diff = 0;
            if (fs < 0) {
                diff = 0;
            } else if (fs == fsMax) {
                if (!bits(bBits, &diff)) return false;
            } else {
                // Leading zeros, then the 1 that ends them, then fs low bits.
                uint64_t zeros = 0, bit = 0;
                for (;;) {
                    if (!bits(1, &bit)) return false;
                    if (bit) break;
                    // Bounds the run of zeros at 256 times the sample's bits, 4096 for 16-bit
                    // samples, which also keeps the shift below within 64 bits.
                    if (++zeros > uint64_t(bBits) << 8) return false;
                }
                uint64_t low = 0;
                if (fs > 0 && !bits(fs, &low)) return false;
                // With fs = 2 the bits 0 0 1 0 1 are two zeros, the closing 1 and the low bits 01,
                // so the value is 2 * 4 + 1 = 9.
                diff = zeros << fs | low;
            }
            // Signs are folded into the lowest bit: 0, 1, 2, 3 stand for 0, -1, 1, -2, and the 9
            // above for -5. The sum wraps at the sample's width, so a byte of 250 plus 10 gives 4.
            const uint64_t delta = (diff & 1) ? ~(diff >> 1) : diff >> 1;
            last = (last + delta) & mask;
            put(i, last);
        }
    }
    return true;
}

// Inflates a zlib or gzip stream into at most `room` bytes; the bytes it
// gave, or -1 when the stream does not decode or does not end there.
int64_t fitsInflate(const uint8_t* in, size_t size, uint8_t* out, size_t room) {
    z_stream z{};
    // The added 32 lets zlib tell a gzip from a zlib wrapper by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return -1;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = uInt(size);
    z.next_out = out;
    z.avail_out = uInt(room);
    // One call has to finish the stream. If "room" is too small or input is missing, zlib does not
    // report the stream's end and the result is -1.
    const int rc = inflate(&z, Z_FINISH);
    const int64_t made = rc == Z_STREAM_END ? int64_t(room - z.avail_out) : -1;
    inflateEnd(&z);
    return made;
}


// One gzip-coded tile of `samples` samples into big-endian samples of the
// image's width. Writers code integer tiles with 1, 2, 4 or 8 bytes a
// sample, whatever the image's own width: the inflated size tells which.
// GZIP_2 groups the bytes by significance, all first bytes first.
bool fitsInflateTile(const uint8_t* in, size_t size, bool shuffled, const FitsHeader& fh, int64_t samples,
                     uint8_t* tile, std::vector<uint8_t>* work) {
    // The work buffer must hold 8 bytes a sample, the widest form a writer may use.
    const int64_t made = fitsInflate(in, size, work->data(), size_t(samples * 8));
    if (made <= 0 || made % samples != 0) return false;
    const int width = int(made / samples), want = fh.bytesPerSample;
    // Float samples must have exactly the image's width, since dropping or adding bytes would
    // change their meaning; integers may differ.
    if (width != want && (fh.bitpix < 0 || (width != 1 && width != 2 && width != 4 && width != 8))) return false;
    const uint8_t* w = work->data();
    for (int64_t i = 0; i < samples; ++i) {
        uint8_t sample[8];
        // In the grouped form, three 2-byte samples lie as h0 h1 h2 l0 l1 l2, so sample 1 is made
        // of bytes 1 and 4.
        for (int k = 0; k < width; ++k) sample[k] = shuffled ? w[k * samples + i] : w[i * width + k];
        // Narrowed or widened as a signed number (8-bit images are unsigned).
        const bool negative = fh.bitpix != 8 && (sample[0] & 0x80);
        for (int k = 0; k < want; ++k) {
            // Lines both widths up at the lowest byte. From 1 byte to 2 the indexes are -1 and 0,
            // so FE becomes FF FE, still -2; from 4 bytes to 2 they are 2 and 3, the low half.
            const int from = width - want + k;
            tile[i * want + k] = from >= 0 ? sample[from] : negative ? 0xFF : 0;
        }
    }
    return true;
}

enum FitsTileCoding { kTileGzip1, kTileGzip2, kTileRice, kTileNone };

// Where a table column lies and how its descriptors read. An offset of -1 means the column was not
// found. elementBytes is the size of one heap element and is set for P and Q columns alone.
struct FitsColumn {
    int64_t offset = -1;  // in the table row
    bool wideDescriptor = false;  // Q: 64-bit count and offset
    int elementBytes = 1;
};

// Width in a table row of one TFORM, and its descriptor details.
int64_t fitsColumnWidth(const std::string& form, FitsColumn* column) {
    // A TFORM is a repeat count, 1 when absent, and a type letter: "16A" is 16 bytes wide, "12X"
    // is 12 bits in 2 bytes, and "1PB(2000)" is one 8-byte descriptor of byte elements. An empty
    // text or an unknown letter gives -1.
    size_t i = 0;
    int64_t repeat = 0;
    bool digits = false;
    // The limit on the repeat stops the loop before the number can overflow; a further digit is
    // then taken as the type and refused.
    while (i < form.size() && form[i] >= '0' && form[i] <= '9' && repeat < 1000000000) {
        repeat = repeat * 10 + (form[i++] - '0');
        digits = true;
    }
    if (!digits) repeat = 1;
    if (i >= form.size()) return -1;
    const char type = form[i];
    const auto elementBytes = [](char t) {
        switch (t) {
        case 'L': case 'B': case 'A': return 1;
        case 'I': return 2;
        case 'J': case 'E': return 4;
        case 'K': case 'D': case 'C': return 8;
        case 'M': return 16;
        default: return 0;
        }
    };
    if (type == 'P' || type == 'Q') {
        column->wideDescriptor = type == 'Q';
        column->elementBytes = i + 1 < form.size() ? elementBytes(form[i + 1]) : 0;
        return repeat * (type == 'Q' ? 16 : 8);
    }
    if (type == 'X') return (repeat + 7) / 8;
    const int e = elementBytes(type);
    return e ? repeat * e : -1;
}

ImageResult fitsTileFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
}

// A binary table that holds a compressed image, one tile a row: the tiles
// are decoded into a plain data array, which is then read as the primary
// array would be.
ImageResult fitsReadTiled(FileStream* stream, ReadContext* ctx, const FitsCards& cards) {
    const std::string coding = fitsString(cards, "ZCMPTYPE");
    FitsTileCoding kind;
    if (coding == "GZIP_1") kind = kTileGzip1;
    else if (coding == "GZIP_2") kind = kTileGzip2;
    else if (coding == "RICE_1" || coding == "RICE_ONE") kind = kTileRice;
    else if (coding == "NOCOMPRESS") kind = kTileNone;
    else {
        // The name from the file is cut to 20 characters, which lets the whole message fit the
        // buffer.
        char text[64];
        std::snprintf(text, sizeof text, "FITS: %.20s tile compression not supported !",
                      coding.empty() ? "unnamed" : coding.c_str());
        return fitsTileFail(ctx, kFailUnsupported, text);
    }
    // The image is described by the keywords with a leading Z, because BITPIX and NAXIS of this
    // header describe the table that carries it.
    FitsHeader fh{};
    fh.bitpix = int32_t(fitsInteger(cards, "ZBITPIX", 0));
    if (!fitsBitpixKnown(fh.bitpix)) return fitsFail(ctx, kFailBadHeader, "FITS: Bad Bits Per Pixel !");
    // The Rice coding of the convention has no 64-bit form.
    if (kind == kTileRice && std::abs(fh.bitpix) == 64)
        return fitsTileFail(ctx, kFailUnsupported, "FITS: RICE_1 tiles of 64-bit samples not supported !");
    fh.bytesPerSample = std::abs(fh.bitpix) / 8;
    fh.naxis = int32_t(fitsInteger(cards, "ZNAXIS", 0));
    if (fh.naxis < 2 || fh.naxis > 3) return fitsFail(ctx, kFailBadHeader, "FITS: Bad NAXIS value !");
    // Clamped to just outside the legal range before the cast, so that a huge number cannot wrap
    // into a plausible one: 4294967396 becomes 32001 and is refused, where a bare cast would give
    // 100.
    fh.naxis1 = int32_t(std::clamp<int64_t>(fitsInteger(cards, "ZNAXIS1", 0), -1, kMaxSide + 1));
    fh.naxis2 = int32_t(std::clamp<int64_t>(fitsInteger(cards, "ZNAXIS2", 0), -1, kMaxSide + 1));
    fh.naxis3 = fh.naxis == 3 ? int32_t(std::clamp<int64_t>(fitsInteger(cards, "ZNAXIS3", 0), -1, 5)) : 1;
    if (fh.naxis1 < 1 || fh.naxis1 > kMaxSide || fh.naxis2 < 1 || fh.naxis2 > kMaxSide || fh.naxis3 < 1 ||
        fh.naxis3 > 4)
        return kImageNotRecognised;
    // Quantised floating-point tiles need the file's dither sequence.
    if (!fitsString(cards, "ZQUANTIZ").empty() ||
        (fh.bitpix < 0 && kind != kTileNone && kind != kTileGzip1 && kind != kTileGzip2))
        return fitsTileFail(ctx, kFailUnsupported, "FITS: quantized float tiles not supported !");
    fh.bscale = 1;
    double v = 0;
    if (fitsNumber(cards, "BZERO", &v)) fh.bzero = v;
    if (fitsNumber(cards, "BSCALE", &v)) fh.bscale = v;
    if (fitsNumber(cards, "DATAMIN", &v)) fh.dataMin = v, fh.hasDataMin = true;
    if (fitsNumber(cards, "DATAMAX", &v)) fh.dataMax = v, fh.hasDataMax = true;
    if (fitsNumber(cards, "CBLACK", &v)) fh.cblack = clampInt(v), ++fh.levelCards;
    if (fitsNumber(cards, "CWHITE", &v)) fh.cwhite = clampInt(v), ++fh.levelCards;

    // Without ZTILE cards a tile is one full row. A depth of 1 is required, so a tile never spans
    // two planes.
    const int64_t tileW = fitsInteger(cards, "ZTILE1", fh.naxis1), tileH = fitsInteger(cards, "ZTILE2", 1);
    const int64_t tileD = fh.naxis == 3 ? fitsInteger(cards, "ZTILE3", 1) : 1;
    if (tileW < 1 || tileW > fh.naxis1 || tileH < 1 || tileH > fh.naxis2 || tileD != 1)
        return fitsFail(ctx, kFailBadHeader, "FITS: Bad tile size !");
    // Rounds up so that a partial tile at the edge counts: a width of 1000 with tiles of 300 makes
    // four across, the last 100 wide.
    const int64_t across = (fh.naxis1 + tileW - 1) / tileW, down = (fh.naxis2 + tileH - 1) / tileH;
    const int64_t tiles = across * down * fh.naxis3;
    // Samples per Rice block; 32 unless a ZNAME card says BLOCKSIZE, in which case the ZVAL card
    // of the same number gives it. A nonsense value clamped to 0 is turned down by fitsRiceDecode.
    int blockSize = 32;
    for (int i = 1; i <= 8; ++i)
        if (fitsString(cards, fitsIndexed("ZNAME", i).c_str()) == "BLOCKSIZE")
            blockSize = int(std::clamp<int64_t>(fitsInteger(cards, fitsIndexed("ZVAL", i).c_str(), 32), 0, 1 << 20));

    // The table: one row a tile; the column of coded tiles, and of tiles
    // stored as they are where coding did not pay.
    const int64_t rowBytes = fitsInteger(cards, "NAXIS1", 0), rows = fitsInteger(cards, "NAXIS2", 0);
    const int64_t pcount = fitsInteger(cards, "PCOUNT", 0), fields = fitsInteger(cards, "TFIELDS", 0);
    // The row count must equal the tile count, because the loop below takes row t for tile t.
    if (rowBytes < 1 || rowBytes > (1 << 20) || rows != tiles || pcount < 0 || fields < 1 || fields > 999)
        return fitsFail(ctx, kFailBadHeader, "FITS: Bad compressed image table !");
    FitsColumn coded, plain;
    int64_t at = 0;
    for (int i = 1; i <= fields; ++i) {
        FitsColumn c;
        const int64_t width = fitsColumnWidth(fitsString(cards, fitsIndexed("TFORM", i).c_str()), &c);
        // Columns follow one another without gaps, so the running sum of widths is the column's
        // offset, and a column reaching past the row is refused.
        if (width < 0 || at + width > rowBytes) return fitsFail(ctx, kFailBadHeader, "FITS: Bad compressed image table !");
        c.offset = at;
        const std::string name = fitsString(cards, fitsIndexed("TTYPE", i).c_str());
        if (name == "COMPRESSED_DATA") coded = c;
        if (name == "UNCOMPRESSED_DATA") plain = c;
        if (name == "ZSCALE" || name == "ZZERO")
            return fitsTileFail(ctx, kFailUnsupported, "FITS: quantized float tiles not supported !");
        at += width;
    }
    if (coded.offset < 0 || coded.elementBytes != 1)
        return fitsFail(ctx, kFailBadHeader, "FITS: Bad compressed image table !");
    // The data are the rows, possibly a gap, and then the heap with the coded tiles. THEAP counts
    // from the start of the rows and PCOUNT covers the gap and the heap: 100 rows of 16 bytes and
    // a PCOUNT of 5000 give a table of 1600 bytes and 6600 in all.
    const int64_t table = rowBytes * rows;
    const int64_t heapAt = fitsInteger(cards, "THEAP", table);
    if (heapAt < table || heapAt > table + pcount) return fitsFail(ctx, kFailBadHeader, "FITS: Bad compressed image table !");
    const int64_t stored = table + pcount;
    if (streamBytesLeft(stream) < stored) return readerCutShort(ctx, "FITS");

    // The claimed image size is compared with the stored bytes before the buffers are allocated.
    const int64_t imageBytes = int64_t(fh.naxis1) * fh.naxis2 * fh.naxis3 * fh.bytesPerSample;
    if (!libraryCheckClaimedBytes(uint64_t(imageBytes), stored, 0))
        return fitsFail(ctx, kFailTooLarge, "FITS: the compressed image is larger than its data allow !");
    std::vector<uint8_t> data, image, tile, inflated;
    try {
        data.resize(size_t(stored));
        // The zero fill matters: tiles that fail to decode are skipped and keep it.
        image.assign(size_t(imageBytes), 0);
        tile.resize(size_t(tileW * tileH * fh.bytesPerSample));
        inflated.resize(size_t(tileW * tileH * 8));
    } catch (const std::bad_alloc&) {
        return kImageNoMemory;
    }
    if (!streamReadExactly(stream, data.data(), data.size())) return readerCutShort(ctx, "FITS");
    const uint8_t* heap = data.data() + heapAt;
    const uint64_t heapBytes = uint64_t(stored - heapAt);
    bool damaged = false;
    for (int64_t t = 0; t < tiles; ++t) {
        // Tiles run left to right, then by rows of tiles, then by planes. With 4 across and 3
        // down, tile 17 is plane 1, column 1, row 1.
        const int64_t plane = t / (across * down), tx = t % across, ty = t / across % down;
        const int64_t x0 = tx * tileW, y0 = ty * tileH;
        // Tiles at the right and upper edges are trimmed to the image, and their coded data hold
        // just the trimmed samples.
        const int64_t w = std::min(tileW, fh.naxis1 - x0), h = std::min(tileH, fh.naxis2 - y0);
        const int64_t samples = w * h, bytes = samples * fh.bytesPerSample;
        const auto descriptor = [&](const FitsColumn& c, uint64_t* count, uint64_t* offset) {
            // A descriptor is a count of elements followed by an offset into the heap, each of 4
            // bytes, or 8 in a Q column.
            const uint8_t* d = data.data() + t * rowBytes + c.offset;
            const int n = c.wideDescriptor ? 8 : 4;
            *count = beValue(d, n);
            *offset = beValue(d + n, n);
        };
        uint64_t count = 0, offset = 0;
        descriptor(coded, &count, &offset);
        bool ok;
        if (count == 0 && plain.offset >= 0 && plain.elementBytes == fh.bytesPerSample) {
            // Stored as it is: big-endian samples of the image's own width.
            descriptor(plain, &count, &offset);
            // The count is in elements and becomes bytes here, to be compared with the tile's
            // size.
            count *= uint64_t(plain.elementBytes);
            ok = count == uint64_t(bytes) && offset <= heapBytes && count <= heapBytes - offset;
            if (ok) std::memcpy(tile.data(), heap + offset, size_t(bytes));
        } else {
            // Written with a subtraction, because offset + count could wrap around in 64 bits and
            // pass.
            ok = offset <= heapBytes && count <= heapBytes - offset;
            // A bad offset is not added to the pointer; with ok false nothing is read through it.
            const uint8_t* in = heap + (ok ? offset : 0);
            if (ok && kind == kTileNone) {
                ok = count == uint64_t(bytes);
                if (ok) std::memcpy(tile.data(), in, size_t(bytes));
            } else if (ok && kind == kTileRice) {
                ok = fitsRiceDecode(in, size_t(count), tile.data(), samples, fh.bytesPerSample, blockSize);
            } else if (ok) {
                ok = fitsInflateTile(in, size_t(count), kind == kTileGzip2, fh, samples, tile.data(), &inflated);
            }
        }
        if (!ok) {
            // A tile that does not decode stays 0; the file is reported damaged.
            damaged = true;
            continue;
        }
        // Copies row by row, as a tile's rows are w samples apart but the image's are naxis1
        // apart. Row 2 of a tile at x0 = 300, y0 = 0 in the first plane of a 1000-wide image goes
        // to sample 2300.
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(image.data() + ((plane * fh.naxis2 + y0 + y) * fh.naxis1 + x0) * fh.bytesPerSample,
                        tile.data() + y * w * fh.bytesPerSample, size_t(w * fh.bytesPerSample));
    }
    // The coded bytes are given back first, since fitsReadArray allocates another copy of the
    // whole image.
    data.clear();
    data.shrink_to_fit();
    FileStream* m = memoryStreamOpen(image.data(), image.size());
    if (!m) return kImageNoMemory;
    ImageResult r = fitsReadArray(m, ctx, fh);
    streamClose(m);
    // Damage is reported only after the rows were delivered, and it does not replace an earlier
    // failure.
    if (r == kImageOk && damaged) r = readerFail(ctx, kImageCorrupt, kFailBadData, "FITS: a compressed tile does not decode !");
    return r;
}

// Walks the extensions after an empty primary array to the first image:
// an image extension, or a binary table holding a compressed image.
ImageResult fitsReadExtensions(FileStream* stream, ReadContext* ctx) {
    FitsCards cards;
    for (int hdu = 1; hdu <= kMaxHdus; ++hdu) {
        // Remembered because the keyword test and fitsReadCards both move on, while each header
        // reader has to start at the first card.
        const int64_t start = streamTell(stream);
        // Extensions follow one another; anything else after the last is not one.
        char key[8];
        const int64_t left = streamBytesLeft(stream);
        const size_t got = left <= 0 ? 0 : streamRead(key, 1, size_t(std::min<int64_t>(left, 8)), stream);
        // A file that ends inside the word XTENSION is cut short; other leftovers merely end the
        // walk.
        if (got > 0 && got < 8 && std::memcmp(key, "XTENSION", got) == 0) return readerCutShort(ctx, "FITS");
        if (got < 8 || std::memcmp(key, "XTENSION", 8) != 0 || !streamSeekInside(stream, start)) break;
        const ImageResult r = fitsReadCards(stream, &cards);
        if (r == kImageReadError) return readerCutShort(ctx, "FITS");
        if (r) break;
        const std::string xtension = fitsString(cards, "XTENSION");
        if (xtension == "IMAGE" && fitsInteger(cards, "NAXIS", 0) >= 2) {
            FitsHeader fh;
            // The header is read a second time by fitsReadHeader, which works from the stream and
            // fills the structure that fitsReadArray takes.
            if (!streamSeekInside(stream, start)) return readerCutShort(ctx, "FITS");
            const ImageResult h = fitsReadHeader(stream, &fh, ctx);
            if (h == kImageReadError) return readerCutShort(ctx, "FITS");
            return h ? h : fitsReadArray(stream, ctx, fh);
        }
        char flag = 0;
        double unused = 0;
        bool tiled = false;
        for (const auto& c : cards) tiled = tiled || (fitsCardMatches(c.data(), "ZIMAGE", kCardCharacter, &unused, &flag) && flag == 'T');
        if (xtension == "BINTABLE" && tiled) return fitsReadTiled(stream, ctx, cards);
        // Anything else is passed over; its data must lie in the file.
        const int64_t skip = fitsDataBytes(cards);
        // The last extension may lack the padding of its final block. For 8640 bytes, 6600 left
        // are accepted because they reach 5760, and the skip below is then limited to what is
        // there.
        if (skip < 0 || (skip > 0 && streamBytesLeft(stream) < skip && streamBytesLeft(stream) < skip - kBlockBytes))
            return readerCutShort(ctx, "FITS");
        if (skip > 0 && !streamSkipInside(stream, std::min(skip, streamBytesLeft(stream)))) break;
    }
    return fitsFail(ctx, kFailUnsupported, "FITS: Does not contain any image !");
}

}  // namespace

// ---- writing

namespace {

// One card: the text, blank-padded to 80 columns.
void fitsCard(char* card, const char* text) {
    // The text is copied without its terminator and must not be longer than 80 characters.
    std::memset(card, ' ', kCardBytes);
    std::memcpy(card, text, std::strlen(text));
}

// The header block; fixed-format values end in column 30.
void fitsWriteHeader(char* block, int32_t width, int32_t height) {
    // Blanks are laid down first, so the 30 cards' worth of space after END is blank, as the
    // header's padding should be.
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
    // The header goes out before beginWrite is called, so the rows that writeFetchedRows sends
    // follow it directly.
    if (streamWrite(block, 1, sizeof block, out) != sizeof block) return kImageWriteError;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    // Matches the reader: the first row written is the bottom one.
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = 8;
    h.bytesPerPlane = ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, kFitsText);
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    r = writeFetchedRows(ctx, &h, out, size_t(ctx->width), r);
    if (r) return r;
    // The data array fills whole blocks too.
    const int64_t data = int64_t(ctx->width) * ctx->height;
    // A 100 by 50 image has 5000 bytes, 2120 into its second block, so 760 are added. The outer
    // remainder turns a full block of padding into none when the data already end on a boundary.
    const size_t pad = size_t((kBlockBytes - data % kBlockBytes) % kBlockBytes);
    // Data are padded with zeros, not with blanks as the header is, so the block is cleared before
    // it is used again.
    std::memset(block, 0, sizeof block);
    if (pad && streamWrite(block, 1, pad, out) != pad) return kImageWriteError;
    return kImageOk;
}

}  // namespace

ImageResult fitsWriteImage(StreamSource* source, WriteContext* ctx) {
    // Tested before the output is opened, so a refused pixel type creates nothing.
    if (ctx->pixelType != kPixGrey) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    ImageResult r = fitsWriteBody(out, ctx);
    // Buffered output may fail only when it is flushed, so success is not reported before this. An
    // earlier error is kept, and the stream is closed either way.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtFits = {kFormatProbe, "fits", "Flexible Image Transport System", "fts,fits,fit",
    fitsReadImage, fitsWriteImage, writeCapsGrey};
