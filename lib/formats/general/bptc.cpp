/*
 * Decodes one BC4, BC6H or BC7 block at a time into 16 pixels, from fixed tables and the block's
 * own bytes. The BC6H and BC7 paths run alike: the lowest bits choose a mode row, a BlockBits
 * reader takes the fields strictly in stored order, endpoints are brought to full range, and each
 * pixel blends its subset's endpoint pair by a weight its index picks. Because the reader only
 * moves forward, reordering any read shifts everything after it. BC4 needs no reader and works
 * from an eight-entry value table. The only state kept between calls is the BC6H layout table,
 * built on first use and then only read.
 */
#include "lib/formats/general/bptc.h"

#include <cmath>
#include <cstring>

namespace {

// The 128 bits of a block, read from the lowest bit up.
class BlockBits {
public:
    // Bytes go in from the highest down, so byte 0 ends up lowest and block bit n is bit n of
    // low_, or bit n - 64 of high_ from 64 on.
    explicit BlockBits(const uint8_t* block) {
        for (int k = 7; k >= 0; --k) {
            low_ = low_ << 8 | block[k];
            high_ = high_ << 8 | block[8 + k];
        }
    }
    // The first bit taken becomes bit 0 of the result. A count of 0 returns 0 and moves nothing,
    // so callers can read fields a mode lacks without testing for them. Past bit 127 the bits read
    // as 0.
    uint32_t read(int count) {
        uint32_t v = 0;
        for (int k = 0; k < count; ++k, ++pos_) {
            const uint64_t word = pos_ < 64 ? low_ >> pos_ : pos_ < 128 ? high_ >> (pos_ - 64) : 0;
            v |= uint32_t(word & 1) << k;
        }
        return v;
    }
    void skip(int count) { pos_ += count; }

private:
    uint64_t low_ = 0, high_ = 0;
    int pos_ = 0;
};

// Subset of each pixel (bit x + 4y) for the 64 two-subset partitions.
const uint16_t kPartitions2[64] = {
    0xcccc, 0x8888, 0xeeee, 0xecc8, 0xc880, 0xfeec, 0xfec8, 0xec80,
    0xc800, 0xffec, 0xfe80, 0xe800, 0xffe8, 0xff00, 0xfff0, 0xf000,
    0xf710, 0x008e, 0x7100, 0x08ce, 0x008c, 0x7310, 0x3100, 0x8cce,
    0x088c, 0x3110, 0x6666, 0x366c, 0x17e8, 0x0ff0, 0x718e, 0x399c,
    0xaaaa, 0xf0f0, 0x5a5a, 0x33cc, 0x3c3c, 0x55aa, 0x9696, 0xa55a,
    0x73ce, 0x13c8, 0x324c, 0x3bdc, 0x6996, 0xc33c, 0x9966, 0x0660,
    0x0272, 0x04e4, 0x4e40, 0x2720, 0xc936, 0x936c, 0x39c6, 0x639c,
    0x9336, 0x9cc6, 0x817e, 0xe718, 0xccf0, 0x0fcc, 0x7744, 0xee22,
};

// Subset of each pixel (two bits at 2 * (x + 4y)) for the 64 three-subset partitions.
const uint32_t kPartitions3[64] = {
    0xaa685050, 0x6a5a5040, 0x5a5a4200, 0x5450a0a8, 0xa5a50000, 0xa0a05050, 0x5555a0a0, 0x5a5a5050,
    0xaa550000, 0xaa555500, 0xaaaa5500, 0x90909090, 0x94949494, 0xa4a4a4a4, 0xa9a59450, 0x2a0a4250,
    0xa5945040, 0x0a425054, 0xa5a5a500, 0x55a0a0a0, 0xa8a85454, 0x6a6a4040, 0xa4a45000, 0x1a1a0500,
    0x0050a4a4, 0xaaa59090, 0x14696914, 0x69691400, 0xa08585a0, 0xaa821414, 0x50a4a450, 0x6a5a0200,
    0xa9a58000, 0x5090a0a8, 0xa8a09050, 0x24242424, 0x00aa5500, 0x24924924, 0x24499224, 0x50a50a50,
    0x500aa550, 0xaaaa4444, 0x66660000, 0xa5a0a5a0, 0x50a050a0, 0x69286928, 0x44aaaa44, 0x66666600,
    0xaa444444, 0x54a854a8, 0x95809580, 0x96969600, 0xa85454a8, 0x80959580, 0xaa141414, 0x96960000,
    0xaaaa1414, 0xa05050a0, 0xa0a5a5a0, 0x96000000, 0x40804080, 0xa9a8a9a8, 0xaaaaaa44, 0x2a4a5254,
};

// The pixel whose index drops its top bit, for the second subset of two and
// the second and third of three.
const uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2,
    15, 15, 6, 8, 2, 8, 15, 15, 2, 8, 2, 2, 2, 15, 15, 6,
    6, 2, 6, 8, 15, 15, 2, 2, 15, 15, 15, 15, 15, 2, 2, 15,
};
const uint8_t kAnchor3Second[64] = {
    3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3,
    3, 3, 8, 15, 3, 3, 6, 10, 5, 8, 8, 6, 8, 5, 15, 15,
    8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15,
    3, 15, 5, 5, 5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3, 3,
};
const uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8,
    15, 8, 15, 3, 15, 8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8,
    15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8,
    15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8,
};

// Weights in 64ths, one table per index width. Each is symmetric (entry i and its mirror sum to
// 64), so swapping the endpoints and inverting the indices describes the same blend.
const int kWeights2[4] = {0, 21, 43, 64};
const int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const int* weightsFor(int bits) { return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4; }

// Adding 32 rounds to nearest before the division by 64: from 0 to 255 at weight 21, (5355 + 32)
// >> 6 is 84. Weights 0 and 64 return the endpoints exactly. With 16-bit endpoints the sum stays
// near 4.2 million, well inside int.
inline int interpolate(int e0, int e1, int weight) { return ((64 - weight) * e0 + weight * e1 + 32) >> 6; }

// Pixels count row by row from the lowest bits. Two-subset partition 0 is 0xcccc, binary 1100 in
// each row, so columns 2 and 3 belong to subset 1.
int subsetOf(int subsets, int partition, int pixel) {
    if (subsets == 2) return kPartitions2[partition] >> pixel & 1;
    if (subsets == 3) return int(kPartitions3[partition] >> (2 * pixel) & 3);
    return 0;
}

// Pixel 0 is the anchor of subset 0 in every partition, which is why the tables list only the
// later subsets.
bool isAnchor(int subsets, int partition, int pixel) {
    if (pixel == 0) return true;
    if (subsets == 2) return pixel == kAnchor2[partition];
    if (subsets == 3) return pixel == kAnchor3Second[partition] || pixel == kAnchor3Third[partition];
    return false;
}

// Indices of the 16 pixels; each subset's anchor has one bit fewer.
void readIndices(BlockBits* bits, int indexBits, int subsets, int partition, uint8_t* indices) {
    // An anchor's missing top bit counts as 0. A set therefore takes 16 * indexBits - subsets
    // bits: 45 for three subsets with 3-bit indices. Widths differ by pixel, so the indices can
    // only be read in order from pixel 0.
    for (int p = 0; p < 16; ++p) indices[p] = uint8_t(bits->read(indexBits - (isAnchor(subsets, partition, p) ? 1 : 0)));
}

// ---- BC7

struct Bc7Mode {
    // Field widths in bits, 0 where a mode has no such field. endpointPBits and sharedPBits act as
    // flags: one extra low bit for each endpoint, or one for both endpoints of a subset.
    uint8_t subsets, partitionBits, rotationBits, selectorBits;
    uint8_t colourBits, alphaBits, endpointPBits, sharedPBits;
    uint8_t indexBits, index2Bits;
};
// Each row accounts for exactly 128 bits, a useful check after an edit. Mode 0: 1 mode bit, 4
// partition, 72 colour (3 channels, 6 endpoints, 4 bits), 6 low bits and 45 index bits.
const Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// An endpoint channel of `bits` bits to 8, its top bits repeated below.
inline int widenTo8(int v, int bits) {
    // Repeating the top bits makes the largest input reach 255: 5-bit 31 becomes 248 | 7, and 22
    // becomes 176 | 5 = 181. One repetition is enough for the widths used here, 5 to 8 bits.
    v <<= 8 - bits;
    return v | v >> bits;
}

// ---- BC6H

// Where each mode keeps its endpoint bits: runs of bits, lowest block bit
// first, each going to one value from bit `first` towards bit `last`.
// Values 0-3 are red of endpoints 0-3, 4-7 green, 8-11 blue, 12 the mode.
struct Bc6Run {
    uint8_t value, first, last;
};
// number is what the block's mode bits must equal. With transformed set, endpoints after the first
// are stored as signed differences from endpoint 0, deltaBits wide for red, green and blue;
// otherwise they are plain values.
struct Bc6Mode {
    uint8_t number;
    bool transformed;
    bool twoSubsets;
    uint8_t endpointBits;
    uint8_t deltaBits[3];
    const char* layout;
};
// In the layout texts the letter names the channel, the digit the endpoint, and the brackets the
// bits, the one stored last on the left. The runs of a row total 77 bits with two subsets and 65
// with one; the partition and indices fill the rest of the 128.
const Bc6Mode kBc6Modes[14] = {
    {0, true, true, 10, {5, 5, 5},
     "m[1:0],g2[4],b2[4],b3[4],r0[9:0],g0[9:0],b0[9:0],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],g3[3:0],b1[4:0],"
     "b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"},
    {1, true, true, 7, {6, 6, 6},
     "m[1:0],g2[5],g3[4],g3[5],r0[6:0],b3[0],b3[1],b2[4],g0[6:0],b2[5],b3[2],g2[4],b0[6:0],b3[3],b3[5],b3[4],"
     "r1[5:0],g2[3:0],g1[5:0],g3[3:0],b1[5:0],b2[3:0],r2[5:0],r3[5:0]"},
    {2, true, true, 11, {5, 4, 4},
     "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[4:0],r0[10],g2[3:0],g1[3:0],g0[10],b3[0],g3[3:0],b1[3:0],b0[10],b3[1],"
     "b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"},
    {6, true, true, 11, {4, 5, 4},
     "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10],g3[4],g2[3:0],g1[4:0],g0[10],g3[3:0],b1[3:0],b0[10],b3[1],"
     "b2[3:0],r2[3:0],b3[0],b3[2],r3[3:0],g2[4],b3[3]"},
    {10, true, true, 11, {4, 4, 5},
     "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10],b2[4],g2[3:0],g1[3:0],g0[10],b3[0],g3[3:0],b1[4:0],b0[10],"
     "b2[3:0],r2[3:0],b3[1],b3[2],r3[3:0],b3[4],b3[3]"},
    {14, true, true, 9, {5, 5, 5},
     "m[4:0],r0[8:0],b2[4],g0[8:0],g2[4],b0[8:0],b3[4],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],g3[3:0],b1[4:0],"
     "b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"},
    {18, true, true, 8, {6, 5, 5},
     "m[4:0],r0[7:0],g3[4],b2[4],g0[7:0],b3[2],g2[4],b0[7:0],b3[3],b3[4],r1[5:0],g2[3:0],g1[4:0],b3[0],g3[3:0],"
     "b1[4:0],b3[1],b2[3:0],r2[5:0],r3[5:0]"},
    {22, true, true, 8, {5, 6, 5},
     "m[4:0],r0[7:0],b3[0],b2[4],g0[7:0],g2[5],g2[4],b0[7:0],g3[5],b3[4],r1[4:0],g3[4],g2[3:0],g1[5:0],g3[3:0],"
     "b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"},
    {26, true, true, 8, {5, 5, 6},
     "m[4:0],r0[7:0],b3[1],b2[4],g0[7:0],b2[5],g2[4],b0[7:0],b3[5],b3[4],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],"
     "g3[3:0],b1[5:0],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"},
    {30, false, true, 6, {6, 6, 6},
     "m[4:0],r0[5:0],g3[4],b3[0],b3[1],b2[4],g0[5:0],g2[5],b2[5],b3[2],g2[4],b0[5:0],g3[5],b3[3],b3[5],b3[4],"
     "r1[5:0],g2[3:0],g1[5:0],g3[3:0],b1[5:0],b2[3:0],r2[5:0],r3[5:0]"},
    {3, false, false, 10, {10, 10, 10}, "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[9:0],g1[9:0],b1[9:0]"},
    {7, true, false, 11, {9, 9, 9},
     "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[8:0],r0[10],g1[8:0],g0[10],b1[8:0],b0[10]"},
    {11, true, false, 12, {8, 8, 8},
     "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[7:0],r0[10:11],g1[7:0],g0[10:11],b1[7:0],b0[10:11]"},
    {15, true, false, 16, {4, 4, 4},
     "m[4:0],r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10:15],g1[3:0],g0[10:15],b1[3:0],b0[10:15]"},
};

// The longest layout has 24 runs. Parsing stops at this limit, so a longer text would lose its
// tail.
constexpr int kMaxRuns = 40;
struct Bc6Layout {
    Bc6Run runs[kMaxRuns];
    int count;
};

// The layout texts turned into runs, once.
const Bc6Layout* bc6Layouts() {
    static const struct Table {
        Bc6Layout modes[14];
        Table() {
            for (int i = 0; i < 14; ++i) {
                Bc6Layout& l = modes[i];
                l.count = 0;
                for (const char* s = kBc6Modes[i].layout; *s && l.count < kMaxRuns;) {
                    Bc6Run& run = l.runs[l.count++];
                    const char channel = *s++;
                    const int endpoint = channel == 'm' ? 0 : *s++ - '0';
                    // Channel base plus endpoint digit: "g2" gives 4 + 2 = 6, the slot the decoder
                    // later finds as 4 * c + e.
                    run.value = uint8_t(channel == 'm' ? 12 : (channel == 'r' ? 0 : channel == 'g' ? 4 : 8) + endpoint);
                    ++s;  // '['
                    int first = 0, last = 0;
                    while (*s >= '0' && *s <= '9') last = last * 10 + (*s++ - '0');
                    // A single bit such as "[4]" has no colon, so both ends are the same.
                    // "[10:15]" gives first 15 and last 10, a run that fills its bits downwards.
                    first = last;
                    if (*s == ':') {
                        ++s;
                        first = 0;
                        while (*s >= '0' && *s <= '9') first = first * 10 + (*s++ - '0');
                    }
                    // The block's first bit goes to the bit named on the right.
                    run.first = uint8_t(first);
                    run.last = uint8_t(last);
                    ++s;  // ']'
                    if (*s == ',') ++s;
                }
            }
        }
    } table;
    return table.modes;
}

// The sign bit counts as minus its weight: 5-bit 19 is 3 - 16 = -13. Bits above the given width
// are ignored.
inline int signExtend(int v, int bits) {
    const int sign = 1 << (bits - 1);
    return (v & (sign - 1)) - (v & sign);
}

// Spreads an endpoint over 0 to 0xFFFF, or over -0x7FFF to 0x7FFF when signed. Zero and the
// largest value are mapped apart because the rounding formula would miss both ends; 10-bit 512
// becomes 32800. The 16-bit endpoints are already at full width and pass unchanged.
int unquantize(int v, int bits, bool isSigned) {
    if (!isSigned) {
        if (bits >= 15 || v == 0) return v;
        if (v == (1 << bits) - 1) return 0xFFFF;
        return ((v << 15) + 0x4000) >> (bits - 1);
    }
    if (bits >= 16) return v;
    const bool negative = v < 0;
    int magnitude = negative ? -v : v;
    if (magnitude >= (1 << (bits - 1)) - 1) magnitude = 0x7FFF;
    else if (magnitude != 0) magnitude = ((magnitude << 15) + 0x4000) >> (bits - 1);
    return negative ? -magnitude : magnitude;
}

// Scaling by 31/64, or 31/32 for signed values, makes 0xFFFF and 0x7FFF both end at 0x7BFF, the
// largest finite half, so they stop short of infinity. Halves store sign and magnitude, hence the
// separate sign bit for negative values.
uint16_t finishHalf(int v, bool isSigned) {
    if (!isSigned) return uint16_t((v * 31) >> 6);
    return v < 0 ? uint16_t((((-v) * 31) >> 5) | 0x8000) : uint16_t((v * 31) >> 5);
}

// Exponent 0 holds subnormals, mantissa * 2^-24 without the hidden bit. Otherwise 1024 is added:
// 0x3C00 has exponent 15 and gives 1024 * 2^-10 = 1.
float halfToFloat(uint16_t h) {
    const int exponent = h >> 10 & 31, mantissa = h & 1023;
    float v;
    if (exponent == 0) v = std::ldexp(float(mantissa), -24);
    else if (exponent == 31) v = mantissa ? NAN : INFINITY;
    else v = std::ldexp(float(mantissa | 1024), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

uint8_t halfToByte(uint16_t h) {
    const float v = halfToFloat(h);
    if (!(v > 0)) return 0;  // negative, zero and NaN
    if (v >= 1) return 255;
    return uint8_t(std::lround(v * 255.0f));
}

// Shared by the signed and unsigned forms of the 8-value table: index 0
// and 1 are the stored values, then six steps between them, or four steps
// and the two ends of the range.
void bc4Table(int a0, int a1, int low, int high, int* table) {
    // Rounds to nearest on the magnitude, since C++ division truncates towards zero: -4 / 7 gives
    // -1, where adding 3 to -4 directly would give 0. Signed blocks thus mirror positive ones.
    auto divide = [](int num, int den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); };
    table[0] = a0;
    table[1] = a1;
    // The order of the two stored values selects the form, and equal values take the four-step
    // one. For 255 and 0, the first of six steps is (6 * 255 + 3) / 7 = 219.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) table[1 + i] = divide((7 - i) * a0 + i * a1, 7);
    } else {
        for (int i = 1; i <= 4; ++i) table[1 + i] = divide((5 - i) * a0 + i * a1, 5);
        table[6] = low;
        table[7] = high;
    }
}

}  // namespace

// Only every stride-th byte of out is written, so a stride of 4 fills one channel of RGBA pixels
// and leaves the others alone. The last write is at 15 * stride.
void bc4DecodeBlock(const uint8_t* block, bool isSigned, uint8_t* out, int stride) {
    int table[8];
    uint8_t bytes[8];
    if (isSigned) {
        // -128 stands for -1 as -127 does.
        const int a0 = int8_t(block[0]) < -127 ? -127 : int8_t(block[0]);
        const int a1 = int8_t(block[1]) < -127 ? -127 : int8_t(block[1]);
        bc4Table(a0, a1, -127, 127, table);
        // Shifts -127..127 to 0..254 and stretches it to 0..255 with rounding; 0 becomes 32512 /
        // 254 = 128.
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(((table[i] + 127) * 255 + 127) / 254);
    } else {
        bc4Table(block[0], block[1], 0, 255, table);
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(table[i]);
    }
    uint64_t indices = 0;
    // Bytes 2 to 7 form a 48-bit little-endian number, three bits a pixel, with pixel 0 lowest.
    for (int k = 7; k >= 2; --k) indices = indices << 8 | block[k];
    for (int p = 0; p < 16; ++p) out[p * stride] = bytes[indices >> (3 * p) & 7];
}

void bc7DecodeBlock(const uint8_t* block, uint8_t* rgba) {
    int mode = 0;
    while (mode < 8 && !(block[0] >> mode & 1)) ++mode;
    // A zero first byte names no mode. Returning here also keeps the table lookup below within its
    // eight rows.
    if (mode == 8) {
        std::memset(rgba, 0, 64);
        return;
    }
    const Bc7Mode& m = kBc7Modes[mode];
    BlockBits bits(block);
    // The mode is written as that many zero bits and a one, so mode 6 takes seven bits.
    bits.skip(mode + 1);
    const int partition = int(bits.read(m.partitionBits));
    const int rotation = int(bits.read(m.rotationBits));
    const int selector = int(bits.read(m.selectorBits));

    int ends[3][2][4] = {};  // subset, endpoint, channel
    // Endpoints are stored channel by channel: all reds of all subsets, then greens, then blues,
    // with alpha after them. The loop nesting is the file order and cannot be swapped.
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) ends[s][e][c] = int(bits.read(m.colourBits));
    if (m.alphaBits)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) ends[s][e][3] = int(bits.read(m.alphaBits));
    int colourBits = m.colourBits, alphaBits = m.alphaBits;
    // The extra bits follow all endpoint values, so they are gathered first and then appended as
    // the lowest bit of every channel, alpha included. A 7-bit 0x40 with a 1 becomes 8-bit 0x81.
    if (m.endpointPBits || m.sharedPBits) {
        int pbits[3][2] = {};
        for (int s = 0; s < m.subsets; ++s) {
            if (m.sharedPBits) pbits[s][0] = pbits[s][1] = int(bits.read(1));
            else for (int e = 0; e < 2; ++e) pbits[s][e] = int(bits.read(1));
        }
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e)
                for (int c = 0; c < (alphaBits ? 4 : 3); ++c) ends[s][e][c] = ends[s][e][c] << 1 | pbits[s][e];
        // The widths grow with the appended bit, or widenTo8 would shift the values too far.
        ++colourBits;
        if (alphaBits) ++alphaBits;
    }
    for (int s = 0; s < m.subsets; ++s)
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 3; ++c) ends[s][e][c] = widenTo8(ends[s][e][c], colourBits);
            // Modes without alpha get 255 at both ends, which blends to 255 at any weight.
            ends[s][e][3] = alphaBits ? widenTo8(ends[s][e][3], alphaBits) : 255;
        }

    uint8_t primary[16], secondary[16] = {};
    readIndices(&bits, m.indexBits, m.subsets, partition, primary);
    // The second set directly follows the first and ignores subsets, so only pixel 0 has a
    // shortened index.
    if (m.index2Bits) readIndices(&bits, m.index2Bits, 1, 0, secondary);
    // With a second index set, colour takes one set and alpha the other;
    // the selector bit swaps them.
    const bool swapped = m.index2Bits && selector;
    const uint8_t* colourIndex = swapped ? secondary : primary;
    const uint8_t* alphaIndex = m.index2Bits && !selector ? secondary : primary;
    // The weight table must match the width of the set in use. In mode 4 with the selector set,
    // colour has 3-bit indices and alpha 2-bit ones.
    const int* colourWeights = weightsFor(swapped ? m.index2Bits : m.indexBits);
    const int* alphaWeights = weightsFor(m.index2Bits && !selector ? m.index2Bits : m.indexBits);

    for (int p = 0; p < 16; ++p) {
        const int s = subsetOf(m.subsets, partition, p);
        uint8_t* px = rgba + 4 * p;
        for (int c = 0; c < 3; ++c) px[c] = uint8_t(interpolate(ends[s][0][c], ends[s][1][c], colourWeights[colourIndex[p]]));
        px[3] = uint8_t(interpolate(ends[s][0][3], ends[s][1][3], alphaWeights[alphaIndex[p]]));
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after blending
        // because the stored alpha channel may have its own indices.
        if (rotation) {
            const uint8_t t = px[3];
            px[3] = px[rotation - 1];
            px[rotation - 1] = t;
        }
    }
}

void bc6hDecodeBlockHalf(const uint8_t* block, bool isSigned, uint16_t* rgb) {
    // Low bits 0 and 1 are complete two-bit modes; for 2 and 3 the mode is five bits long. The
    // values 19, 23, 27 and 31 match no row and yield zeros.
    const int number = (block[0] & 3) < 2 ? (block[0] & 3) : (block[0] & 31);
    int modeIndex = -1;
    for (int i = 0; i < 14; ++i)
        if (kBc6Modes[i].number == number) modeIndex = i;
    if (modeIndex < 0) {
        std::memset(rgb, 0, 16 * 3 * sizeof *rgb);
        return;
    }
    const Bc6Mode& m = kBc6Modes[modeIndex];
    const Bc6Layout& layout = bc6Layouts()[modeIndex];
    BlockBits bits(block);
    // Runs are ORed in, so every slot must start at 0. Slot 12 receives the mode bits, which moves
    // the reader past them.
    int values[13] = {};
    for (int r = 0; r < layout.count; ++r) {
        const Bc6Run& run = layout.runs[r];
        const int count = run.first <= run.last ? run.last - run.first + 1 : run.first - run.last + 1;
        for (int k = 0; k < count; ++k) {
            const int target = run.first <= run.last ? run.first + k : run.first - k;
            values[run.value] |= int(bits.read(1)) << target;
        }
    }
    const int partition = m.twoSubsets ? int(bits.read(5)) : 0;
    const int endpoints = m.twoSubsets ? 4 : 2;
    int ends[4][3];
    for (int e = 0; e < endpoints; ++e)
        for (int c = 0; c < 3; ++c) ends[e][c] = values[4 * c + e];

    const int bitsEp = m.endpointBits;
    // Endpoint 0 is signed first because the differences are added to it. Sums wrap at the
    // endpoint width: with 10 bits, 1020 plus 7 gives 3. Signed blocks then need their sign
    // extended again.
    for (int c = 0; c < 3; ++c) {
        if (isSigned) ends[0][c] = signExtend(ends[0][c], bitsEp);
        for (int e = 1; e < endpoints; ++e) {
            if (isSigned || m.transformed) ends[e][c] = signExtend(ends[e][c], m.transformed ? m.deltaBits[c] : bitsEp);
            if (m.transformed) {
                ends[e][c] = (ends[0][c] + ends[e][c]) & ((1 << bitsEp) - 1);
                if (isSigned) ends[e][c] = signExtend(ends[e][c], bitsEp);
            }
        }
    }
    // Must wait until the differences are applied, as those are in units of the stored width.
    for (int e = 0; e < endpoints; ++e)
        for (int c = 0; c < 3; ++c) ends[e][c] = unquantize(ends[e][c], bitsEp, isSigned);

    uint8_t indices[16];
    const int subsets = m.twoSubsets ? 2 : 1;
    readIndices(&bits, m.twoSubsets ? 3 : 4, subsets, partition, indices);
    const int* weights = weightsFor(m.twoSubsets ? 3 : 4);
    for (int p = 0; p < 16; ++p) {
        // Subset s owns endpoints 2s and 2s + 1. Blending happens on the full-range integers, and
        // finishHalf then turns the result into half-float bits.
        const int s = subsetOf(subsets, partition, p);
        for (int c = 0; c < 3; ++c)
            rgb[3 * p + c] = finishHalf(interpolate(ends[2 * s][c], ends[2 * s + 1][c], weights[indices[p]]), isSigned);
    }
}

void bc6hDecodeBlock(const uint8_t* block, bool isSigned, uint8_t* rgba) {
    uint16_t halves[48];
    bc6hDecodeBlockHalf(block, isSigned, halves);
    for (int p = 0; p < 16; ++p) {
        for (int c = 0; c < 3; ++c) rgba[4 * p + c] = halfToByte(halves[3 * p + c]);
        rgba[4 * p + 3] = 255;
    }
}
