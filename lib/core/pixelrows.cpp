/*
 * Turns rows of stored image samples into bitmap rows and back, and also expands palettes,
 * regroups bit planes and codes PackBits runs. Both directions go through an intermediate row: a
 * choosing function reads depth, plane count, layout flags and channel order from the state and
 * stores two function pointers there. When reading, converter one undoes the packing and converter
 * two puts the channels where the bitmap wants them; when writing, converter one brings bitmap
 * pixels to a red-first form and converter two lays them out for storage. The two converters of a
 * pair must agree on the bytes per pixel in between, so the state has to be filled in before
 * choosing, and its layout fields must stay unchanged afterwards.
 */
#include "lib/core/pixelrows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"

namespace {

constexpr uint8_t kDefaultAlpha = 255;

// Relies on the order of the pixel type values: whatever sorts at or above kPixRgb16 is copied as
// deep pixels. A new 8-bit type has to be numbered below it.
inline bool isDeepType(int type) { return type >= kPixRgb16; }

// ---------------------------------------------------------------------------
// Channel shuffles. M[k] names the source byte of destination byte k; -1 puts
// the fill byte there. Instantiated per layout so the inner loop is unrolled.

template <int S, int D, int M0, int M1, int M2, int M3>
void shuffleRow(const uint8_t* s, uint8_t* d, int32_t n, uint8_t fill) {
    // The entries are template constants, so the compiler can resolve the fill test per byte.
    // Source and destination must be different rows: with 2, 1, 0 in place, d[0] would be
    // overwritten before d[2] reads s[0].
    const int m[4] = {M0, M1, M2, M3};
    for (int32_t x = 0; x < n; ++x, s += S, d += D) {
        // The inner test only keeps the index from going negative when the entry is -1; the fill
        // byte is what gets stored then.
        for (int k = 0; k < D; ++k) d[k] = m[k] < 0 ? fill : s[m[k] < 0 ? 0 : m[k]];
    }
}

// Planes one after another, plane k at k * width bytes.
template <int D, int P0, int P1, int P2, int P3>
void planesToPixels(const uint8_t* s, uint8_t* d, int32_t n) {
    // p[k] is the plane that feeds destination byte k. With n = 100, plane 2 of pixel 5 is read
    // from s[205]; the product is taken in 64 bits so that wide rows cannot overflow it.
    const int p[4] = {P0, P1, P2, P3};
    for (int32_t x = 0; x < n; ++x, d += D) {
        for (int k = 0; k < D; ++k) d[k] = s[int64_t(p[k]) * n + x];
    }
}

// Reverse of planesToPixels: here p[k] is the source byte that goes into plane k. All S planes are
// written back to back without padding, so the destination needs S * n bytes.
template <int S, int P0, int P1, int P2, int P3>
void pixelsToPlanes(const uint8_t* s, uint8_t* d, int32_t n) {
    const int p[4] = {P0, P1, P2, P3};
    const int planes = S;
    for (int32_t x = 0; x < n; ++x, s += S) {
        for (int k = 0; k < planes; ++k) d[int64_t(k) * n + x] = s[p[k]];
    }
}

// ---------------------------------------------------------------------------
// Scaling tables of the packed 12-, 15- and 16-bit forms.

struct ScaleTables {
    // Each table stretches its range so that the largest sample becomes 255, which a plain shift
    // would not do: 31 << 3 is only 248. The divisions truncate, so a five-bit 16 gives 16 * 255 /
    // 31 = 131.
    uint8_t s4[16], s5[32], s6[64];
    ScaleTables() {
        for (int i = 0; i < 16; ++i) s4[i] = uint8_t(i * 17);
        for (int i = 0; i < 32; ++i) s5[i] = uint8_t(i * 255 / 31);
        for (int i = 0; i < 64; ++i) s6[i] = uint8_t(i * 255 / 63);
    }
};
// A namespace-scope object with a constructor, so static constructors in other source files cannot
// count on the tables being filled yet.
const ScaleTables kScale;

// A shift is the position of the channel's lowest bit in the 16-bit word after its two bytes have
// been joined low byte first.
struct PackedForm {
    uint8_t shift[3];
    uint8_t width[3];  // bits of red, green, blue
};
// Indexed by the form chosen in chooseOne16.
constexpr PackedForm kForm555 = {{10, 5, 0}, {5, 5, 5}};
// Same widths as kForm555 with red and blue trading places, so red sits in the lowest five bits.
constexpr PackedForm kForm555RedLow = {{0, 5, 10}, {5, 5, 5}};
constexpr PackedForm kForm565 = {{11, 5, 0}, {5, 6, 5}};
// The samples fill the upper twelve bits and the low four are ignored; kForm444Low ignores the
// high four instead.
constexpr PackedForm kForm444High = {{12, 8, 4}, {4, 4, 4}};
constexpr PackedForm kForm444Low = {{8, 4, 0}, {4, 4, 4}};
// Green starts at bit 6, which leaves bit 5 unused between green and blue.
constexpr PackedForm kForm555Red11 = {{11, 6, 0}, {5, 5, 5}};
// Same positions as kForm565, but green is only five bits wide, so bit 10 is ignored.
constexpr PackedForm kForm555Green5 = {{11, 5, 0}, {5, 5, 5}};

// Only widths 4, 5 and 6 have a table, and other values fall through to the five-bit one. A
// PackedForm with a wider channel would index past its 32 entries.
inline const uint8_t* scaleFor(int bits) {
    return bits == 4 ? kScale.s4 : (bits == 6 ? kScale.s6 : kScale.s5);
}

// The form is a template argument, so shifts and masks are constants inside the loop. Under
// kForm565 the bytes 1F F8 join to 0xF81F: red is 31, green 0 and blue 31, which comes out as 255,
// 0, 255.
template <const PackedForm& F>
void readPacked16(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) {
    const uint8_t* tr = scaleFor(F.width[0]);
    const uint8_t* tg = scaleFor(F.width[1]);
    const uint8_t* tb = scaleFor(F.width[2]);
    const unsigned mr = (1u << F.width[0]) - 1, mg = (1u << F.width[1]) - 1, mb = (1u << F.width[2]) - 1;
    for (int32_t x = 0; x < w; ++x, s += 2, d += 3) {
        const unsigned v = unsigned(s[0]) | (unsigned(s[1]) << 8);
        d[0] = tr[(v >> F.shift[0]) & mr];
        d[1] = tg[(v >> F.shift[1]) & mg];
        d[2] = tb[(v >> F.shift[2]) & mb];
    }
}

// ---------------------------------------------------------------------------
// Reading, converter one: source row to the intermediate form.

void r1PackLowBits(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) {
    // The loop only sets bits, so the row must be cleared first; this also leaves the padding bits
    // of the last byte at zero. Only bit 0 of a sample counts: a sample of 2 packs as 0.
    std::memset(d, 0, size_t((int64_t(w) + 7) / 8));
    for (int32_t x = 0; x < w; ++x)
        if (s[x] & 1) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Rounds up to whole bytes, so padding bits of the source come along unchanged.
void r1CopyPacked(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) {
    std::memcpy(d, s, size_t((int64_t(w) + 7) / 8));
}

void r1CopyBytes(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { std::memcpy(d, s, size_t(w)); }

void r1CopyDeep(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState* st) {
    std::memcpy(d, s, size_t(int64_t(w) * st->inputBytesPerPixel));
}

// A group is 16 pixels and takes two bytes from each plane, hence bytesPerPlane / 2 groups. The
// expansion goes through unpackBuffer, which needs groups * 16 bytes, because d may have room for
// only w. With w = 20 and bytesPerPlane = 2 there is one group: 16 pixels are copied and the last
// 4 become 0.
void r1Interleaved(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState* st) {
    const int32_t groups = st->bytesPerPlane / 2;
    interleavedPlanesToChunky(s, st->unpackBuffer, groups, st->bits);
    const int64_t have = int64_t(groups) * 16;
    const int64_t n = w < have ? w : have;
    std::memcpy(d, st->unpackBuffer, size_t(n));
    if (n < w) std::memset(d + n, 0, size_t(w - n));
}

// Depths that divide a byte evenly go to bitsUnpackToBytes; the others are handled here, because
// that function returns without writing anything for them.
void r1Unpack(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState* st) {
    const int bits = st->bitsPerPlane;
    if (bits == 1 || bits == 2 || bits == 4 || bits == 8) return bitsUnpackToBytes(s, d, w, bits);
    // Odd depths (3, 5, 6, 7 bits) run across byte boundaries.
    const unsigned mask = (1u << bits) - 1;
    // Two neighbouring bytes are joined, the first one on top, so that a sample crossing the
    // boundary can be cut out with one shift. At 3 bits, pixel 2 starts at bit 6 and ends in the
    // next byte, so the pair is shifted right by 16 - 3 - 6 = 7. The second byte is read only when
    // the sample reaches into it, which avoids reading beyond the row at its last sample.
    for (int32_t x = 0; x < w; ++x) {
        const int64_t bit = int64_t(x) * bits;
        const unsigned pair = (unsigned(s[bit >> 3]) << 8) | ((bit & 7) + bits > 8 ? s[(bit >> 3) + 1] : 0u);
        d[x] = uint8_t((pair >> (16 - bits - (bit & 7))) & mask);
    }
}

// Two pixels share three bytes, one nibble per channel with the high nibble first. Multiplying by
// 17 repeats the nibble, so 0xA becomes 0xAA and 15 becomes 255.
void r1Rgb12(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) {
    int32_t x = 0;
    for (; x + 1 < w; x += 2, s += 3, d += 6) {
        d[0] = uint8_t((s[0] >> 4) * 17);
        d[1] = uint8_t((s[0] & 15) * 17);
        d[2] = uint8_t((s[1] >> 4) * 17);
        d[3] = uint8_t((s[1] & 15) * 17);
        d[4] = uint8_t((s[2] >> 4) * 17);
        d[5] = uint8_t((s[2] & 15) * 17);
    }
    // An odd width leaves one pixel of a byte and a half. s[2] must not be touched here, since the
    // row may already have ended.
    if (x < w) {
        d[0] = uint8_t((s[0] >> 4) * 17);
        d[1] = uint8_t((s[0] & 15) * 17);
        d[2] = uint8_t((s[1] >> 4) * 17);
    }
}

// No entry is -1 for the three channels in use, so the fill value passed here has no effect. The
// same holds for the four-byte shuffles below.
void r1Swap24(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { shuffleRow<3, 3, 2, 1, 0, 0>(s, d, w, 0); }
void r1Copy24(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { std::memcpy(d, s, size_t(w) * 3); }
void r1Copy32(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { std::memcpy(d, s, size_t(w) * 4); }
void r1Abgr(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { shuffleRow<4, 4, 3, 2, 1, 0>(s, d, w, 0); }
void r1Argb(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { shuffleRow<4, 4, 1, 2, 3, 0>(s, d, w, 0); }
void r1Bgra(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { shuffleRow<4, 4, 2, 1, 0, 3>(s, d, w, 0); }

// bitPlanesToChunky writes bytesPerPlane * 8 pixels, usually more than w because of row padding,
// so it fills unpackBuffer and just the needed part is copied. If the planes cover fewer than w
// pixels, the remainder is set to 0.
void r1BitPlanes(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState* st) {
    bitPlanesToChunky(s, st->unpackBuffer, st->bytesPerPlane, st->planes);
    const int64_t have = int64_t(st->bytesPerPlane) * 8;
    const int64_t n = w < have ? w : have;
    std::memcpy(d, st->unpackBuffer, size_t(n));
    if (n < w) std::memset(d + n, 0, size_t(w - n));
}

// The arguments after the pixel size name the plane for each destination byte, so whatever order
// the planes are stored in, the intermediate comes out red first.
void r1PlanesBgr(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { planesToPixels<3, 2, 1, 0, 0>(s, d, w); }
void r1PlanesAbgr(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { planesToPixels<4, 3, 2, 1, 0>(s, d, w); }
void r1PlanesArgb(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { planesToPixels<4, 1, 2, 3, 0>(s, d, w); }
void r1PlanesRgb(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { planesToPixels<3, 0, 1, 2, 0>(s, d, w); }
void r1PlanesRgba(const uint8_t* s, uint8_t* d, int32_t w, const ReadRowState*) { planesToPixels<4, 0, 1, 2, 3>(s, d, w); }

// The order of the tests matters. Deep pixels are settled before any layout flag is looked at, and
// bilevel single-plane rows stay packed at one bit because r2CopyPacked expects them so. Colour
// results are red first, with 3 or 4 bytes per pixel as readIntermediateStep reports; a change to
// one function needs the same change in the other.
ReadConverterOne chooseReadOne(const ReadRowState* st) {
    const uint32_t f = st->layoutFlags;
    const int bits = st->bitsPerPlane, total = st->bits;
    if (isDeepType(st->outputPixelType)) return r1CopyDeep;
    if (st->planes == 1 && bits == 1 && st->outputPixelType == kPixBilevel)
        return (f & kRowUnpackedSamples) ? r1PackLowBits : r1CopyPacked;
    if (f & kRowInterleavedPlanes) return r1Interleaved;
    // A call sees the row of a single plane here, so nothing can be combined yet. The bytes go
    // through unchanged and converter two merges the planes using its plane argument.
    if (f & kRowPlaneByPlane) return r1CopyBytes;
    if (st->planes == 1) {
        if (bits <= 8) return (f & kRowUnpackedSamples) ? r1CopyBytes : r1Unpack;
        if (bits == 12) return r1Rgb12;
        if (bits == 15) return (f & kRow555RedLow) ? readPacked16<kForm555RedLow> : readPacked16<kForm555>;
        // The first flag that matches wins, and 16-bit rows without any of these flags are read as
        // kForm555.
        if (bits == 16) {
            if (f & kRow444High) return readPacked16<kForm444High>;
            if (f & kRow444Low) return readPacked16<kForm444Low>;
            if (f & kRow565) return readPacked16<kForm565>;
            if (f & kRow555Red11) return readPacked16<kForm555Red11>;
            if (f & kRow555Green5) return readPacked16<kForm555Green5>;
            return readPacked16<kForm555>;
        }
        if (f & kRowReversed) return bits == 24 ? r1Swap24 : r1Abgr;
        // At 24 bits there is no alpha byte to move, so this flag leaves the pixels as they are.
        if (f & kRowArgb) return bits == 24 ? r1Copy24 : r1Argb;
        if (f & kRowBgra) return bits == 24 ? r1Swap24 : r1Bgra;
        return bits == 24 ? r1Copy24 : r1Copy32;
    }
    // Up to 8 bits in total the planes form one index per pixel, built bit by bit. Beyond that,
    // each plane supplies a whole byte of a colour channel.
    if (total <= 8) return r1BitPlanes;
    if (f & kRowReversed) return total == 24 ? r1PlanesBgr : r1PlanesAbgr;
    if (f & kRowArgb) return total == 24 ? r1PlanesRgb : r1PlanesArgb;
    return total == 24 ? r1PlanesRgb : r1PlanesRgba;
}

// Bytes per pixel of the colour intermediate that converter one produced.
int readIntermediateStep(const ReadRowState* st) {
    // The 12-, 15- and 16-bit converters expand to three bytes, just like 24-bit rows. A wrong
    // answer here would make converter two walk the intermediate at the wrong stride.
    if (st->planes == 1) {
        const int b = st->bitsPerPlane;
        return (b == 12 || b == 15 || b == 16 || b == 24) ? 3 : 4;
    }
    return st->bits == 24 ? 3 : 4;
}

// ---------------------------------------------------------------------------
// Reading, converter two: intermediate to the bitmap row.

void r2CopyPacked(const uint8_t* s, int, uint8_t* d, int32_t w, const ReadRowState*) {
    std::memcpy(d, s, size_t((int64_t(w) + 7) / 8));
}
void r2CopyBytes(const uint8_t* s, int, uint8_t* d, int32_t w, const ReadRowState*) { std::memcpy(d, s, size_t(w)); }
void r2CopyDeep(const uint8_t* s, int, uint8_t* d, int32_t w, const ReadRowState* st) {
    std::memcpy(d, s, size_t(int64_t(w) * st->inputBytesPerPixel));
}

// Sample x of an intermediate plane row of small samples.
inline unsigned planeSample(const uint8_t* s, int32_t x, int bits, bool unpacked) {
    // Samples that already occupy a byte are read directly. The bit arithmetic below looks at one
    // byte only, so it suits depths of 1, 2 and 4: at 2 bits, sample 5 starts at bit 10, which is
    // byte 1 shifted right by 4.
    if (unpacked || bits >= 8) return s[x];
    const int64_t bit = int64_t(x) * bits;
    return (s[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// Grey from plane rows: planes of small samples build the value plane by
// plane, the first plane in the highest bits; deeper planes keep plane 0.
void r2GreyPlanes(const uint8_t* s, int plane, uint8_t* d, int32_t w, const ReadRowState* st) {
    const int bits = st->bitsPerPlane;
    if (bits >= 8) {
        if (plane == 0) std::memcpy(d, s, size_t(w));
        return;
    }
    const bool unpacked = st->layoutFlags & kRowUnpackedSamples;
    // With four planes of one bit the shifts are 3, 2, 1 and 0, so plane 0 supplies the highest
    // bit. Planes whose shift falls outside a byte are skipped.
    const int shift = bits * (st->planes - 1 - plane);
    if (shift < 0 || shift > 7) return;
    // Plane 0 must come first: it clears the row, and later planes only OR their bits in. Starting
    // with another plane would mix in what the row held before.
    if (plane == 0) std::memset(d, 0, size_t(w));
    for (int32_t x = 0; x < w; ++x) d[x] |= uint8_t(planeSample(s, x, bits, unpacked) << shift);
}

// Palette index of plane rows into the red slot of a colour pixel.
template <int D, int SLOT>
void r2IndexPlanes(const uint8_t* s, int plane, uint8_t* d, int32_t w, const ReadRowState* st) {
    const int bits = st->bitsPerPlane;
    const bool unpacked = st->layoutFlags & kRowUnpackedSamples;
    const int shift = bits >= 8 ? 0 : bits * (st->planes - 1 - plane);
    // With 8-bit planes only plane 0 carries the index; further planes are ignored, as OR-ing them
    // in would corrupt it.
    if (shift < 0 || shift > 7 || (bits >= 8 && plane != 0)) return;
    // Clears all D bytes of each pixel, so the slots other than SLOT hold 0 after the index is
    // placed. As with grey planes, this requires plane 0 to be delivered first.
    if (plane == 0) std::memset(d, 0, size_t(w) * D);
    for (int32_t x = 0; x < w; ++x) d[int64_t(x) * D + SLOT] |= uint8_t(planeSample(s, x, bits, unpacked) << shift);
}

// One index byte per pixel goes to SLOT and the other D - 1 bytes are zeroed.
template <int D, int SLOT>
void r2Index(const uint8_t* s, int, uint8_t* d, int32_t w, const ReadRowState*) {
    std::memset(d, 0, size_t(w) * D);
    for (int32_t x = 0; x < w; ++x) d[int64_t(x) * D + SLOT] = s[x];
}

// One 8-bit plane row into byte slot of each pixel.
template <int D>
inline void planeToSlot(const uint8_t* s, uint8_t* d, int32_t w, int slot) {
    // Moving to the slot once lets the loop advance by whole pixels and leave the neighbouring
    // channels alone.
    d += slot;
    for (int32_t x = 0; x < w; ++x, d += D) *d = s[x];
}

// STORED puts plane p into byte p; otherwise the order is mirrored, so plane 0 goes to byte 2. A
// pixel is complete only after planes 0, 1 and 2 have all been passed in, and a fourth plane is
// ignored.
template <bool STORED>
void r2ThreePlanes(const uint8_t* s, int plane, uint8_t* d, int32_t w, const ReadRowState*) {
    if (plane < 0 || plane > 2) return;
    planeToSlot<3>(s, d, w, STORED ? plane : 2 - plane);
}

// Plane p of R,G,B,A rows goes to slot[p]; without an alpha plane the first
// plane also sets the default alpha.
template <int S0, int S1, int S2, int S3>
void r2FourPlanes(const uint8_t* s, int plane, uint8_t* d, int32_t w, const ReadRowState* st) {
    const int slot[4] = {S0, S1, S2, S3};
    if (plane < 0 || plane > 3) return;
    // At any depth other than 32 bits no plane is counted on for alpha, so plane 0 fills slot S3
    // with 255. Should a plane 3 arrive anyway, it overwrites that value.
    if (plane == 0 && st->bits != 32) {
        for (int32_t x = 0; x < w; ++x) d[int64_t(x) * 4 + S3] = kDefaultAlpha;
    }
    planeToSlot<4>(s, d, w, slot[plane]);
}

// Entries of -1 become kDefaultAlpha, so pixels without alpha of their own turn out opaque. The
// write side uses 0 for the same purpose.
template <int S, int D, int M0, int M1, int M2, int M3>
void r2Shuffle(const uint8_t* s, int, uint8_t* d, int32_t w, const ReadRowState*) {
    shuffleRow<S, D, M0, M1, M2, M3>(s, d, w, kDefaultAlpha);
}

// In four-byte pixels, order 0 means R,G,B,A, 1 means A,B,G,R, 3 means A,R,G,B and anything else
// B,G,R,A. Three-byte pixels distinguish only order 0, red first, from the rest, blue first. Row
// type and palette depth are settled before readIntermediateStep is asked, because its 3 or 4
// bytes apply to colour intermediates only.
ReadConverterTwo chooseReadTwo(const ReadRowState* st, int order) {
    const uint32_t f = st->layoutFlags;
    const int type = st->outputPixelType;
    const bool planeRows = f & kRowPlaneByPlane;
    if (isDeepType(type)) return r2CopyDeep;
    if (type == kPixBilevel) return r2CopyPacked;
    if (type == kPixGrey) return planeRows ? r2GreyPlanes : r2CopyBytes;
    const bool four = type == kPixAny4;
    if (st->bits <= 8) {
        if (!four) {
            if (order == 0) return planeRows ? r2IndexPlanes<3, 0> : r2Index<3, 0>;
            return planeRows ? r2IndexPlanes<3, 2> : r2Index<3, 2>;
        }
        // The slot is the place of red in the chosen order, so for A,B,G,R the index goes into
        // byte 3.
        switch (order) {
        case 0: return planeRows ? r2IndexPlanes<4, 0> : r2Index<4, 0>;
        case 1: return planeRows ? r2IndexPlanes<4, 3> : r2Index<4, 3>;
        case 3: return planeRows ? r2IndexPlanes<4, 1> : r2Index<4, 1>;
        default: return planeRows ? r2IndexPlanes<4, 2> : r2Index<4, 2>;
        }
    }
    const int step = readIntermediateStep(st);
    if (!four) {
        // These layout bits keep the stored channel order even when another order is asked for.
        // The mask differs from those in the four-byte branches below, so the tests cannot be
        // merged without changing the result for some layouts.
        const bool stored = order == 0 || (f & 0x1E4000);
        if (planeRows) return stored ? r2ThreePlanes<true> : r2ThreePlanes<false>;
        if (stored) return step == 3 ? r2Shuffle<3, 3, 0, 1, 2, 0> : r2Shuffle<4, 3, 0, 1, 2, 0>;
        return step == 3 ? r2Shuffle<3, 3, 2, 1, 0, 0> : r2Shuffle<4, 3, 2, 1, 0, 0>;
    }
    if (planeRows) {
        // Tested before orders 1 and 3, so a matching layout bit overrides them.
        if (order == 0 || (f & 0x1EC000)) return r2FourPlanes<0, 1, 2, 3>;
        if (order == 1) return r2FourPlanes<3, 2, 1, 0>;
        if (order == 3) return r2FourPlanes<1, 2, 3, 0>;
        return r2FourPlanes<2, 1, 0, 3>;
    }
    // Three components (or a 3-byte intermediate) get the default alpha.
    const bool noAlpha = step == 3 || st->components == 3;
    // Where noAlpha holds for a four-byte intermediate, the fourth byte is skipped and replaced by
    // 255. Three-byte intermediates need instantiations of their own because the source stride is
    // different.
    if (order == 0 || (f & 0xC000)) {
        if (step == 3) return r2Shuffle<3, 4, 0, 1, 2, -1>;
        return noAlpha ? r2Shuffle<4, 4, 0, 1, 2, -1> : r2Shuffle<4, 4, 0, 1, 2, 3>;
    }
    if (order == 1) {
        if (step == 3) return r2Shuffle<3, 4, -1, 2, 1, 0>;
        return noAlpha ? r2Shuffle<4, 4, -1, 2, 1, 0> : r2Shuffle<4, 4, 3, 2, 1, 0>;
    }
    if (order == 3) {
        if (step == 3) return r2Shuffle<3, 4, -1, 0, 1, 2>;
        return noAlpha ? r2Shuffle<4, 4, -1, 0, 1, 2> : r2Shuffle<4, 4, 3, 0, 1, 2>;
    }
    if (step == 3) return r2Shuffle<3, 4, 2, 1, 0, -1>;
    return noAlpha ? r2Shuffle<4, 4, 2, 1, 0, -1> : r2Shuffle<4, 4, 2, 1, 0, 3>;
}

// ---------------------------------------------------------------------------
// Writing, converter one: bitmap row to the intermediate row.

void w1CopyPacked(const uint8_t* s, WriteRowState* st) {
    std::memcpy(st->intermediateRow, s, size_t((int64_t(st->width) + 7) / 8));
}
void w1CopyBytes(const uint8_t* s, WriteRowState* st) { std::memcpy(st->intermediateRow, s, size_t(st->width)); }

// An explicit intermediatePixelBytes wins. Otherwise the size is the component count, 3 if unset,
// times 4 bytes for kPixRgb32 or 2 for the other deep type: four components of kPixRgb32 make 16
// bytes. Both deep write converters call this, so they copy the same length, and the 64-bit result
// keeps the product with the width from overflowing.
inline int64_t deepPixelBytes(const WriteRowState* st) {
    if (st->intermediatePixelBytes > 0) return st->intermediatePixelBytes;
    const int c = st->components > 0 ? st->components : 3;
    return int64_t(c) * (st->sourceLayoutType == kPixRgb32 ? 4 : 2);
}
void w1CopyDeep(const uint8_t* s, WriteRowState* st) {
    std::memcpy(st->intermediateRow, s, size_t(st->width * deepPixelBytes(st)));
}

// Entries of -1 become 0, so a 32-bit row made from three-byte pixels carries a zero fourth byte.
template <int S, int D, int M0, int M1, int M2, int M3>
void w1Shuffle(const uint8_t* s, WriteRowState* st) {
    shuffleRow<S, D, M0, M1, M2, M3>(s, st->intermediateRow, st->width, 0);
}

// The complement of a byte is 255 minus its value, so an ink value of 10 is stored as 245. All
// four channels are inverted, black included.
void w1InvertCmyk(const uint8_t* s, WriteRowState* st) {
    uint8_t* d = st->intermediateRow;
    const int64_t n = int64_t(st->width) * 4;
    for (int64_t i = 0; i < n; ++i) d[i] = uint8_t(~s[i]);
}

// Each colour is the remaining light of its ink times that of black. With cyan 55 and black 55 red
// is 200 * 200 / 255 = 156, truncated. The product is at most 65025, so it cannot overflow.
template <int D>
void w1CmykToRgb(const uint8_t* s, WriteRowState* st) {
    uint8_t* d = st->intermediateRow;
    for (int32_t x = 0; x < st->width; ++x, s += 4, d += D) {
        const unsigned k = 255u - s[3];
        d[0] = uint8_t((255u - s[0]) * k / 255u);
        d[1] = uint8_t((255u - s[1]) * k / 255u);
        d[2] = uint8_t((255u - s[2]) * k / 255u);
        if (D == 4) d[3] = 0;
    }
}

// Here order describes the source pixel, with the codes from saveChannelOrderCode, and the
// shuffles undo it: the result is red first, 3 bytes per pixel when bits is 24 and 4 otherwise.
// chooseWriteTwo bases its strides on the same field.
WriteConverterOne chooseWriteOne(const WriteRowState* st, int order) {
    const int type = st->sourceLayoutType;
    const bool out24 = st->bits == 24;
    if (type == kPixRgb16 || type == kPixRgb32) return w1CopyDeep;
    if (type == kPixBilevel) return w1CopyPacked;
    if (type == kPixGrey) return w1CopyBytes;
    if (type == kPixAny3) {
        if (order == 0) return out24 ? w1Shuffle<3, 3, 0, 1, 2, 0> : w1Shuffle<3, 4, 0, 1, 2, -1>;
        return out24 ? w1Shuffle<3, 3, 2, 1, 0, 0> : w1Shuffle<3, 4, 2, 1, 0, -1>;
    }
    switch (order) {
    case 4:
        // The CMYK flags come before the conversion to RGB, and both keep four channels; inversion
        // wins if both are set.
        if (st->layoutFlags & kRowCmykInverted) return w1InvertCmyk;
        if (st->layoutFlags & kRowCmykStored) return w1Shuffle<4, 4, 0, 1, 2, 3>;
        return out24 ? w1CmykToRgb<3> : w1CmykToRgb<4>;
    case 1: return out24 ? w1Shuffle<4, 3, 3, 2, 1, 0> : w1Shuffle<4, 4, 3, 2, 1, 0>;
    case 3: return out24 ? w1Shuffle<4, 3, 1, 2, 3, 0> : w1Shuffle<4, 4, 1, 2, 3, 0>;
    case 2: return out24 ? w1Shuffle<4, 3, 2, 1, 0, 0> : w1Shuffle<4, 4, 2, 1, 0, 3>;
    default: return out24 ? w1Shuffle<4, 3, 0, 1, 2, 0> : w1Shuffle<4, 4, 0, 1, 2, 3>;
    }
}

// ---------------------------------------------------------------------------
// Writing, converter two: intermediate row to the writer's row.

void w2CopyPacked(const uint8_t*, uint8_t* d, WriteRowState* st) {
    std::memcpy(d, st->intermediateRow, size_t((int64_t(st->width) + 7) / 8));
}
void w2CopyBytes(const uint8_t*, uint8_t* d, WriteRowState* st) {
    std::memcpy(d, st->intermediateRow, size_t(st->width));
}
void w2CopyDeep(const uint8_t*, uint8_t* d, WriteRowState* st) {
    std::memcpy(d, st->intermediateRow, size_t(st->width * deepPixelBytes(st)));
}

template <int S, int D, int M0, int M1, int M2, int M3>
void w2Shuffle(const uint8_t*, uint8_t* d, WriteRowState* st) {
    shuffleRow<S, D, M0, M1, M2, M3>(st->intermediateRow, d, st->width, 0);
}

// ON is the value for a set bit: 1 where the byte serves as a sample or palette index, 255 where
// it is a full-scale level.
template <uint8_t ON>
void w2BitsToBytes(const uint8_t*, uint8_t* d, WriteRowState* st) {
    const uint8_t* s = st->intermediateRow;
    for (int32_t x = 0; x < st->width; ++x) d[x] = bitRowGet(s, x) ? ON : 0;
}

// Packs width samples; the tail of the last byte is zero.
void w2PackBits(const uint8_t*, uint8_t* d, WriteRowState* st) {
    const int bits = st->bitsPerPlane;
    const uint8_t* s = st->intermediateRow;
    const int32_t w = st->width;
    // Depths of 5 and above are not packed: each sample keeps a whole byte, so the destination
    // needs w bytes.
    if (bits >= 5) {
        std::memcpy(d, s, size_t(w));
        return;
    }
    const int eff = bits == 3 ? 4 : bits;  // 3-bit samples travel as nibbles
    const unsigned mask = (1u << eff) - 1;
    const int perByte = 8 / eff;
    // Rounded up so that a partial last byte is counted. Five 2-bit samples need (5 + 3) / 4 = 2
    // bytes, the fifth landing in the top two bits of the second. The clearing that follows is
    // needed because samples are OR-ed in.
    const int32_t bytes = int32_t((int64_t(w) + perByte - 1) / perByte);
    std::memset(d, 0, size_t(bytes));
    for (int32_t x = 0; x < w; ++x) {
        const int shift = 8 - eff * (1 + x % perByte);
        d[x / perByte] |= uint8_t((s[x] & mask) << shift);
    }
}

void w2Interleaved(const uint8_t*, uint8_t* d, WriteRowState* st) {
    const int32_t w = st->width;
    const int planes = st->bits;
    const int32_t whole = w / 16;
    chunkyToInterleavedPlanes(st->intermediateRow, d, whole, planes);
    // The remaining pixels go through a zero-padded block of 16, because the plane routine reads
    // whole groups and would run past the intermediate row. With w = 20 and 4 planes, the tail
    // takes 4 pixels and is written at offset 1 * 4 * 2 = 8.
    if (w % 16) {
        uint8_t tail[16] = {0};
        std::memcpy(tail, st->intermediateRow + int64_t(whole) * 16, size_t(w % 16));
        chunkyToInterleavedPlanes(tail, d + int64_t(whole) * planes * 2, 1, planes);
    }
}

// The plane size given in headerBytesPerPlane decides the output length, not the width. With 4
// bytes per plane and a width of 20, 32 pixels are packed and the last 12 are zeros; a width
// beyond 32 would be cut off. unpackBuffer must hold eight times headerBytesPerPlane.
void w2BitPlanes(const uint8_t*, uint8_t* d, WriteRowState* st) {
    const int32_t bpp = st->headerBytesPerPlane;
    const int64_t need = int64_t(bpp) * 8;
    const int64_t n = st->width < need ? st->width : need;
    // Scratch copy so a short intermediate row is never read past its end.
    std::memcpy(st->unpackBuffer, st->intermediateRow, size_t(n));
    if (n < need) std::memset(st->unpackBuffer + n, 0, size_t(need - n));
    chunkyToBitPlanes(st->unpackBuffer, d, bpp, st->bits);
}

// Planes follow each other at a distance of width bytes, without row padding, so the output takes
// 3 * width bytes here and 4 * width in the four-plane versions.
void w2PlanesRgb(const uint8_t*, uint8_t* d, WriteRowState* st) {
    pixelsToPlanes<3, 0, 1, 2, 0>(st->intermediateRow, d, st->width);
}
void w2PlanesBgr(const uint8_t*, uint8_t* d, WriteRowState* st) {
    pixelsToPlanes<3, 2, 1, 0, 0>(st->intermediateRow, d, st->width);
}
void w2PlanesRgba(const uint8_t*, uint8_t* d, WriteRowState* st) {
    pixelsToPlanes<4, 0, 1, 2, 3>(st->intermediateRow, d, st->width);
}
void w2PlanesAbgr(const uint8_t*, uint8_t* d, WriteRowState* st) {
    pixelsToPlanes<4, 3, 2, 1, 0>(st->intermediateRow, d, st->width);
}

// Assumes the red-first intermediate built by chooseWriteOne. As there, deep rows are settled
// first, whatever the layout flags say.
WriteConverterTwo chooseWriteTwo(const WriteRowState* st) {
    const uint32_t f = st->layoutFlags;
    const bool bilevel = st->sourceLayoutType == kPixBilevel;
    const bool straight = !(f & kRowReversed);
    const int total = st->bits;
    if (st->sourceLayoutType == kPixRgb16 || st->sourceLayoutType == kPixRgb32) return w2CopyDeep;
    if (f & kRowInterleavedPlanes) return bilevel ? w2CopyPacked : w2Interleaved;
    // There is no second converter for this layout. The pointer stored in the state is null, so
    // callers must test it before calling.
    if (f & kRowPlaneByPlane) return nullptr;
    if (st->planes == 1) {
        if (st->bitsPerPlane > 8) {
            if (total == 24) return straight ? w2Shuffle<3, 3, 0, 1, 2, 0> : w2Shuffle<3, 3, 2, 1, 0, 0>;
            if (f & kRowReversed) return w2Shuffle<4, 4, 3, 2, 1, 0>;
            if (f & kRowBgra) return w2Shuffle<4, 4, 2, 1, 0, 3>;
            // Takes alpha from byte 3 and puts it in front, giving A,R,G,B from R,G,B,A.
            if (f & kRowArgb) return w2Shuffle<4, 4, 3, 0, 1, 2>;
            return w2Shuffle<4, 4, 0, 1, 2, 3>;
        }
        if (f & kRowUnpackedSamples) return bilevel ? w2BitsToBytes<1> : w2CopyBytes;
        if (bilevel) {
            // With a palette, the bits become indices 0 and 1; without one they become black and
            // white levels, 0 and 255.
            if (st->bitsPerPlane == 8) return st->paletteForm ? w2BitsToBytes<1> : w2BitsToBytes<255>;
            return w2CopyPacked;
        }
        return w2PackBits;
    }
    if (total == 24) return straight ? w2PlanesRgb : w2PlanesBgr;
    if (total > 8) return straight ? w2PlanesRgba : w2PlanesAbgr;
    if (bilevel) return w2CopyPacked;
    return w2BitPlanes;
}

// ---------------------------------------------------------------------------
// Palettes.

inline int clampCount(int count) { return count < 0 ? 0 : (count > 256 ? 256 : count); }

// Stretches short entries to the full byte range: a 6-bit 63 gives 255 and 32 gives 32 * 255 / 63
// = 129. A depth of 0 or less is treated like 8 bits, which also avoids dividing by zero.
inline uint8_t scaleEntry(unsigned v, int bits) {
    if (bits >= 8 || bits <= 0) return uint8_t(v);
    return uint8_t(v * 255u / ((1u << bits) - 1));
}

// The palette is kept as separate colour planes, so one entry is spread over three places rather
// than stored side by side.
inline void setEntry(uint8_t* pal, int i, unsigned r, unsigned g, unsigned b) {
    pal[kPalRed + i] = uint8_t(r);
    pal[kPalGreen + i] = uint8_t(g);
    pal[kPalBlue + i] = uint8_t(b);
}

// Byte entries of size S with red, green, blue (and fourth) at the given
// offsets; A < 0 means no fourth plane.
template <int S, int R, int G, int B, int A>
void paletteFromBytes(uint8_t* pal, const uint8_t* e, int bits, int count) {
    count = clampCount(count);
    for (int i = 0; i < count; ++i, e += S) {
        setEntry(pal, i, scaleEntry(e[R], bits), scaleEntry(e[G], bits), scaleEntry(e[B], bits));
        // The fourth byte is copied unscaled whatever the entry depth. The inner test keeps the
        // index valid in instantiations where A is -1.
        if (A >= 0) pal[kPalAlpha + i] = e[A < 0 ? 0 : A];
    }
    // Marks the alpha plane as filled, even when count was zero or less; layouts without a fourth
    // byte leave the mark as it was.
    if (A >= 0) pal[kPalAlphaValid] = 1;
}

void paletteFromPlanes(uint8_t* pal, const uint8_t* e, int bits, int count, bool bgr) {
    count = clampCount(count);
    const int first = bgr ? kPalBlue : kPalRed, last = bgr ? kPalRed : kPalBlue;
    // Source planes come in the order blue, green, red when bgr is set. Green is in the middle
    // either way, so only the outer two change places.
    const int dst[3] = {first, kPalGreen, last};
    if (bits <= 8) {
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < count; ++i) pal[dst[p] + i] = scaleEntry(e[p * count + i], bits);
        return;
    }
    // Some maps declare 16-bit entries yet hold 8-bit values. If all entries are at most 255 they
    // are used as they are; a single larger one makes the whole map use high bytes, so 0xFF00
    // gives 255 and a 200 in the same map gives 0. The test must cover all three planes before the
    // first entry is stored.
    bool small = true;
    for (int i = 0; i < 3 * count && small; ++i) small = le16(e + 2 * i) <= 255;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < count; ++i) {
            const unsigned v = le16(e + 2 * (p * count + i));
            // 16-bit colour maps keep their high byte, as libtiff and ImageMagick read them.
            pal[dst[p] + i] = uint8_t(small ? v : v >> 8);
        }
}

}  // namespace

// ---------------------------------------------------------------------------

void readerChooseRowConverters(ReadRowState* state, int channelOrder) {
    // Both choices look only at the state and the order, so this has to be called again whenever
    // depth, planes, flags or output type change.
    state->converterOne = chooseReadOne(state);
    state->converterTwo = chooseReadTwo(state, channelOrder);
}

// Three-byte BGR shares code 1 with ABGR because chooseWriteOne tells only zero from non-zero for
// three-byte pixels. Types not listed count as red first.
int saveChannelOrderCode(uint16_t pixelType) {
    switch (pixelType) {
    case kPixBgr:
    case kPixAbgr: return 1;
    case kPixBgra: return 2;
    case kPixArgb: return 3;
    case kPixCmyk: return 4;
    default: return 0;
    }
}

// converterTwo can be null afterwards, namely for plane-by-plane layouts that are not deep or
// interleaved.
void writerChooseRowConverters(WriteRowState* state, int channelOrderCode) {
    state->converterOne = chooseWriteOne(state, channelOrderCode);
    state->converterTwo = chooseWriteTwo(state);
}

// Words are big-endian with a 3-bit level in the low part of each nibble; the nibble's top bit is
// ignored. 0x0730 gives red 255, green 3 * 255 / 7 = 109 and blue 0.
void paletteFromRgb333Words(uint8_t* pal, const uint8_t* e, int count) {
    count = clampCount(count);
    for (int i = 0; i < count; ++i, e += 2) {
        const unsigned w = be16(e);
        setEntry(pal, i, ((w >> 8) & 7) * 255 / 7, ((w >> 4) & 7) * 255 / 7, (w & 7) * 255 / 7);
    }
}

void paletteFromSteWords(uint8_t* pal, const uint8_t* e, int count) {
    count = clampCount(count);
    // Each 4-bit channel keeps its lowest bit above the other three.
    auto ch = [](unsigned w, int shift) { return ((((w >> shift) & 7) << 1) | ((w >> (shift + 3)) & 1)) * 17; };
    // Bit 3 of a nibble is the least significant one: 8 means level 1, which gives 17, while 7
    // means level 14, which gives 238. Level 15 still reaches 255.
    for (int i = 0; i < count; ++i, e += 2) {
        const unsigned w = be16(e);
        setEntry(pal, i, ch(w, 8), ch(w, 4), ch(w, 0));
    }
}

// Plain 4-bit levels from big-endian words, the top nibble ignored: 0x0F80 gives 255, 136, 0.
void paletteFromRgb444Words(uint8_t* pal, const uint8_t* e, int count) {
    count = clampCount(count);
    for (int i = 0; i < count; ++i, e += 2) {
        const unsigned w = be16(e);
        setEntry(pal, i, ((w >> 8) & 15) * 17, ((w >> 4) & 15) * 17, (w & 15) * 17);
    }
}

void paletteFromPlanesBgr(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromPlanes(pal, e, bits, count, true);
}
void paletteFromPlanesRgb(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromPlanes(pal, e, bits, count, false);
}
// Alpha is the first byte of each entry here, not the last as in the RGBA and BGRA forms.
void paletteFromAbgr(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromBytes<4, 3, 2, 1, 0>(pal, e, bits, count);
}
void paletteFromRgba(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromBytes<4, 0, 1, 2, 3>(pal, e, bits, count);
}
// One non-zero fourth byte is enough to take the column as real alpha and leave it untouched. If
// all are zero they become 255, as the palette would otherwise be fully transparent. It edits the
// entries in place, so it must run before they are converted; count is not clamped, and entries
// must hold 4 * count bytes.
void paletteFourthBytesUnusedWhenZero(uint8_t* entries, int count) {
    for (int i = 0; i < count; ++i)
        if (entries[4 * i + 3]) return;
    for (int i = 0; i < count; ++i) entries[4 * i + 3] = 255;
}
void paletteFromBgra(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromBytes<4, 2, 1, 0, 3>(pal, e, bits, count);
}
void paletteFromBgr(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromBytes<3, 2, 1, 0, -1>(pal, e, bits, count);
}
void paletteFromRgb(uint8_t* pal, const uint8_t* e, int bits, int count) {
    paletteFromBytes<3, 0, 1, 2, -1>(pal, e, bits, count);
}

// The first matching form wins. The word forms have a fixed depth and ignore bits. The plane test
// has to precede the plain BGR test, because kPalFormBgr also serves as the plane order there;
// without any flag the entries are read as RGB bytes.
void paletteFromForm(uint8_t* pal, const uint8_t* e, uint32_t form, int bits, int count) {
    if (form & kPalFormRgb333Words) return paletteFromRgb333Words(pal, e, count);
    if (form & kPalFormSteWords) return paletteFromSteWords(pal, e, count);
    if (form & kPalFormRgb444Words) return paletteFromRgb444Words(pal, e, count);
    if (form & kPalFormPlanes)
        return (form & kPalFormBgr) ? paletteFromPlanesBgr(pal, e, bits, count) : paletteFromPlanesRgb(pal, e, bits, count);
    if (form & kPalFormXbgr) return paletteFromAbgr(pal, e, bits, count);
    if (form & kPalFormRgbx) return paletteFromRgba(pal, e, bits, count);
    if (form & kPalFormBgrx) return paletteFromBgra(pal, e, bits, count);
    if (form & kPalFormBgr) return paletteFromBgr(pal, e, bits, count);
    paletteFromRgb(pal, e, bits, count);
}

// ---------------------------------------------------------------------------
// Bit planes and packing.

void bitsUnpackToBytes(const uint8_t* packed, uint8_t* out, int32_t pixels, int bits) {
    // Other depths leave the output untouched, so callers have to deal with them beforehand, as
    // r1Unpack does.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return;
    if (bits == 8) {
        std::memcpy(out, packed, size_t(pixels));
        return;
    }
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int32_t x = 0; x < pixels; ++x) {
        // The first sample sits in the highest bits: at 2 bits, the samples of a byte are shifted
        // down by 6, 4, 2 and 0.
        const int shift = 8 - bits * (1 + x % perByte);
        out[x] = uint8_t((packed[x / perByte] >> shift) & mask);
    }
}

// The length counts output bytes, so the input must hold a full set of samples for each one: 8 at
// one bit, 4 at two bits, 2 at three or four bits. There is no handling of a partial last byte;
// the caller has to pad.
void bytesPackToBits(const uint8_t* b, uint8_t* out, int32_t outBytes, int bits) {
    if (bits == 1) {
        for (int32_t i = 0; i < outBytes; ++i, b += 8)
            out[i] = uint8_t(((b[0] & 1) << 7) | ((b[1] & 1) << 6) | ((b[2] & 1) << 5) | ((b[3] & 1) << 4) |
                             ((b[4] & 1) << 3) | ((b[5] & 1) << 2) | ((b[6] & 1) << 1) | (b[7] & 1));
    } else if (bits == 2) {
        for (int32_t i = 0; i < outBytes; ++i, b += 4)
            out[i] = uint8_t(((b[0] & 3) << 6) | ((b[1] & 3) << 4) | ((b[2] & 3) << 2) | (b[3] & 3));
    } else if (bits == 3 || bits == 4) {
        for (int32_t i = 0; i < outBytes; ++i, b += 2) out[i] = uint8_t(((b[0] & 15) << 4) | (b[1] & 15));
    } else if (bits >= 5 && bits <= 8) {
        std::memcpy(out, b, size_t(outBytes));
    }
}

namespace {
// spread[v]: byte k holds bit (7 - k) of v, so one lookup places 8 pixels.
struct SpreadTable {
    // For v = 0x81 bytes 0 and 7 hold 1 and the rest 0, so the leftmost and rightmost pixels of
    // the eight are set.
    uint64_t v[256];
    SpreadTable() {
        for (int i = 0; i < 256; ++i) {
            uint64_t s = 0;
            for (int k = 0; k < 8; ++k) s |= uint64_t((i >> (7 - k)) & 1) << (8 * k);
            v[i] = s;
        }
    }
};
const SpreadTable kSpread;

inline void orSpread(uint8_t* out, uint8_t bits, int plane) {
    // Copied in and out with memcpy because the output position need not be aligned for a 64-bit
    // access.
    uint64_t cur;
    std::memcpy(&cur, out, 8);
    // Each byte of the entry is 0 or 1, so a shift of up to 7 stays inside its pixel. A plane
    // number of 8 or more would spill into the next pixel, which is why the callers stop at eight
    // planes.
    cur |= kSpread.v[bits] << plane;  // host byte order: byte k is pixel k
    std::memcpy(out, &cur, 8);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "spread table assumes little-endian bytes");
}  // namespace

void bitPlanesToChunky(const uint8_t* planes, uint8_t* out, int32_t bytesPerPlane, int planeCount) {
    // Clearing is required since planes are OR-ed in. If planes 0 and 2 both start with 0x80,
    // pixel 0 becomes 1 + 4 = 5. Plane 0 is the lowest bit, and planes past the eighth are
    // ignored.
    std::memset(out, 0, size_t(bytesPerPlane) * 8);
    for (int i = 0; i < planeCount && i < 8; ++i) {
        const uint8_t* p = planes + int64_t(i) * bytesPerPlane;
        for (int32_t j = 0; j < bytesPerPlane; ++j)
            if (p[j]) orSpread(out + int64_t(j) * 8, p[j], i);
    }
}

// Reads bytesPerPlane * 8 pixels regardless of the image width, so the caller must pad the row.
// Planes past the eighth are not written at all, and their part of the output keeps its old
// content.
void chunkyToBitPlanes(const uint8_t* pixels, uint8_t* out, int32_t bytesPerPlane, int planeCount) {
    for (int i = 0; i < planeCount && i < 8; ++i) {
        uint8_t* p = out + int64_t(i) * bytesPerPlane;
        const uint8_t* s = pixels;
        for (int32_t j = 0; j < bytesPerPlane; ++j, s += 8) {
            unsigned v = 0;
            for (int k = 0; k < 8; ++k) v = (v << 1) | ((s[k] >> i) & 1);
            p[j] = uint8_t(v);
        }
    }
}

void interleavedPlanesToChunky(const uint8_t* words, uint8_t* out, int32_t groups, int planeCount) {
    std::memset(out, 0, size_t(groups) * 16);
    for (int32_t g = 0; g < groups; ++g) {
        uint8_t* px = out + int64_t(g) * 16;
        for (int i = 0; i < planeCount; ++i, words += 2) {
            // The skip still advances words, so the next group starts at the right place even when
            // there are more than eight planes.
            if (i >= 8) continue;
            if (words[0]) orSpread(px, words[0], i);
            if (words[1]) orSpread(px + 8, words[1], i);
        }
    }
}

void chunkyToInterleavedPlanes(const uint8_t* pixels, uint8_t* out, int32_t groups, int planeCount) {
    for (int32_t g = 0; g < groups; ++g, pixels += 16) {
        for (int i = 0; i < planeCount; ++i, out += 2) {
            unsigned v = 0;
            // The first pixel ends up in bit 15, so the high byte, written first, holds the left
            // eight pixels. Masking the plane number keeps the shift in range.
            for (int k = 0; k < 16; ++k) v = (v << 1) | ((pixels[k] >> (i & 7)) & 1);
            // A pixel byte has no bits for these planes, so they are written as zero words;
            // skipping them would shift the position of everything that follows.
            if (i >= 8) v = 0;
            out[0] = uint8_t(v >> 8);
            out[1] = uint8_t(v);
        }
    }
}

// ---------------------------------------------------------------------------

void pixelUyvyToRgb(const uint8_t* s, uint8_t* d, int32_t pixels) {
    // Values carry 16 fraction bits. Anything below 1.0, negative sums included, becomes 0, and
    // anything above the top is held at 255.
    auto out = [](int64_t v) -> uint8_t {
        if (v > 0xFFFFFF) v = 0xFFFFFF;
        if (v <= 0xFFFF) return 0;
        return uint8_t(v >> 16);
    };
    // Four bytes give two pixels that share one pair of colour differences. With an odd count the
    // last pixel is not written.
    for (int32_t p = 0; p < pixels / 2; ++p, s += 4, d += 6) {
        const int64_t u = int64_t(s[0]) - 128, v = int64_t(s[2]) - 128;
        const int64_t rc = v * 104635, gc = -u * 25690 - v * 53294, bc = u * 132278;
        for (int k = 0; k < 2; ++k) {
            const int yv = s[1 + 2 * k];
            // Luma below 16 counts as black. With neutral colour (128, 128), a luma of 235 gives
            // 219 * 76310 = 16711890, and shifting by 16 yields 255 in all three channels.
            const int64_t y = yv < 16 ? 0 : int64_t(yv - 16) * 76310;
            d[3 * k] = out(y + rc);
            d[3 * k + 1] = out(y + gc);
            d[3 * k + 2] = out(y + bc);
        }
    }
}

// ---------------------------------------------------------------------------

int32_t packBitsEncode(const uint8_t* row, int32_t n, uint8_t* out) {
    // The row 5 5 5 9 becomes 254 5 0 9: a run of three has header 1 - 3 = -2, stored as 254, and
    // a single literal has header 0. Runs and literals stop at 127 bytes, so headers stay within
    // 130 to 255 and 0 to 126, and the no-op value 128 is not produced.
    int32_t i = 0, o = 0;
    while (i < n) {
        int32_t run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out[o++] = uint8_t(1 - run);
            out[o++] = row[i];
            i += run;
            continue;
        }
        // A literal goes on until three equal bytes in a row appear; a lone pair inside it stays,
        // as a separate run would save nothing. For 1 2 3 3 3 it first grows to four bytes and is
        // then cut back to 1 2, leaving all three 3s to a run. Keeping at least one byte
        // guarantees progress.
        int32_t len = 1;
        while (i + len < n && len < 127 &&
               !(len >= 2 && row[i + len] == row[i + len - 1] && row[i + len] == row[i + len - 2]))
            ++len;
        // Leave a repeat at the literal's end to the run that follows.
        if (i + len < n)
            while (len > 1 && row[i + len - 1] == row[i + len]) --len;
        out[o++] = uint8_t(len - 1);
        std::memcpy(out + o, row + i, size_t(len));
        o += len;
        i += len;
    }
    return o;
}

ImageResult packBitsDecode(const uint8_t* in, int32_t inLength, uint8_t* out, int32_t outLength, int32_t* consumed) {
    int32_t pos = 0, done = 0;
    ImageResult result = kImageOk;
    // Stops as soon as the row is full, so the position afterwards is where the next row's data
    // begins. With an outLength of 0 nothing is consumed.
    while (done < outLength) {
        if (pos >= inLength) {
            result = kImageReadError;
            break;
        }
        const unsigned h = in[pos++];
        if (h == 128) continue;  // a no-op that some writers pad with
        if (h > 128) {
            if (pos >= inLength) {
                result = kImageReadError;
                break;
            }
            // Headers 129 to 255 mean 128 down to 2 copies. A repeat that overshoots the row is
            // shortened, but its value byte still counts as consumed.
            int32_t count = int32_t(257 - h);
            if (count > outLength - done) count = outLength - done;
            std::memset(out + done, in[pos++], size_t(count));
            done += count;
        } else {
            // A literal's surplus past the output is consumed; a literal cut
            // short by the input still hands over the bytes that are there.
            const int32_t count = int32_t(h) + 1;
            const int32_t avail = inLength - pos;
            // take is what the input can deliver and keep is what the row can hold. With a literal
            // of 5, 3 bytes of input left and room for 2, take is 3 and keep is 2: two bytes are
            // stored, three consumed, and the result is a read error.
            const int32_t take = count < avail ? count : avail;
            const int32_t keep = take < outLength - done ? take : outLength - done;
            std::memcpy(out + done, in + pos, size_t(keep));
            pos += take;
            done += keep;
            if (take < count) {
                result = kImageReadError;
                break;
            }
        }
    }
    // Reported on failure too, so a caller can see how far the input was used.
    if (consumed) *consumed = pos;
    return result;
}

// The two steps let one loop serve both layouts: interleaved pixels use a pixelStep of 4 and a
// channelStep of 1, separate planes a pixelStep of 1 and the plane distance as channelStep. Four
// channels are always touched, so alphaAt must be 0 to 3 and the other three must exist.
void unpremultiplyRow(uint8_t* p, int32_t pixels, int alphaAt, int32_t pixelStep, int32_t channelStep) {
    for (int32_t i = 0; i < pixels; ++i, p += pixelStep) {
        const uint32_t a = p[alphaAt * channelStep];
        for (int c = 0; c < 4; ++c)
            if (c != alphaAt) p[c * channelStep] = uint8_t(unpremultiply(p[c * channelStep], a, 255));
    }
}

void premultiplyRow(uint8_t* p, int32_t pixels, int alphaAt, int32_t pixelStep, int32_t channelStep) {
    for (int32_t i = 0; i < pixels; ++i, p += pixelStep) {
        // Alpha is read once and its own channel skipped, so it survives unchanged. Adding 127
        // before dividing rounds to nearest: 3 at alpha 128 is 1.506 and becomes 511 / 255 = 2.
        // Alpha 255 leaves a value as it was.
        const uint32_t a = p[alphaAt * channelStep];
        for (int c = 0; c < 4; ++c)
            if (c != alphaAt) p[c * channelStep] = uint8_t((p[c * channelStep] * a + 127) / 255);
    }
}

void samples16To8(const uint8_t* src, uint8_t* dst, int64_t count, bool bigEndian) {
    int64_t i = 0;
#if defined(__SSE2__)
    // round(v / 257) of eight samples: t = v + 128 (held at 65535), (t - t / 256) / 256.
    const auto eight = [bigEndian](const uint8_t* at) {
        // Unaligned load, because src may start at any byte.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        if (bigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        // The saturating add matters at the top: 65535 + 128 would wrap to 127 and turn white into
        // black. Held at 65535 it gives (65535 - 255) / 256 = 255. Around the first rounding step,
        // 128 gives 0 and 129 gives 1.
        const __m128i t = _mm_adds_epu16(v, _mm_set1_epi16(128));
        return _mm_srli_epi16(_mm_sub_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    // One step reads 32 bytes and writes 16, so it runs only while 16 samples remain. The results
    // are at most 255, so the packing does not clip them.
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_packus_epi16(eight(src + 2 * i), eight(src + 2 * i + 16)));
#endif
    // Finishes the samples left over from the vector loop, or handles them all without SSE2.
    // sample16To8 has to round the same way, or equal samples would differ depending on their
    // position in the row.
    for (; i < count; ++i) dst[i] = sample16To8(bigEndian ? be16(src + 2 * i) : le16(src + 2 * i));
}
