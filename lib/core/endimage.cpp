// end-image: the stored rows become the final bitmap. Palettes and grey are
// expanded, CMY, CMYK and Lab become RGB (through Little CMS when asked), RGB
// becomes CMYK when asked, thumbnails are finished and orientation applied.
#include <lcms2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/resize.h"

namespace {

constexpr cmsUInt32Number kBlackPointFlag = 0x2000;

// ---- expanders: one row, over the width, value byte at `pos`

enum Expand { kExpandNone, kExpandRgb, kExpandBgr, kExpandRgba, kExpandAbgr, kExpandArgb, kExpandBgra };

// Four-byte orders 0, 1 and 3 are RGBA, ABGR and ARGB, and any other is BGRA, as in
// fourChannelType; with three bytes any non-zero order is BGR. One-byte pixels give kExpandNone,
// which callers take to mean that the index or grey value is itself the final pixel.
Expand chooseExpander(int bytesPerPixel, int order) {
    if (bytesPerPixel == 3) return order ? kExpandBgr : kExpandRgb;
    if (bytesPerPixel == 4) {
        if (order == 0) return kExpandRgba;
        if (order == 1) return kExpandAbgr;
        if (order == 3) return kExpandArgb;
        return kExpandBgra;
    }
    return kExpandNone;
}

// Byte that holds the index or grey value in each pixel.
int valueByte(Expand e) {
    switch (e) {
    case kExpandBgr: case kExpandBgra: return 2;
    case kExpandAbgr: return 3;
    case kExpandArgb: return 1;
    default: return 0;
    }
}

// Works in place: the value is read before the pixel is overwritten, from the byte where red will
// go. In a BGRA pixel whose byte 2 holds index 7, with palette entry 7 at red 10, green 20, blue
// 30, the bytes become 30, 20, 10, alpha. Without a palette the value itself fills all three
// colours.
void expandRow(uint8_t* row, int32_t width, Expand e, const uint8_t* palette, uint8_t alpha) {
    const int bpp = (e == kExpandRgb || e == kExpandBgr) ? 3 : 4;
    const int pos = valueByte(e);
    for (int32_t x = 0; x < width; ++x, row += bpp) {
        const uint8_t v = row[pos];
        uint8_t r = v, g = v, b = v;
        if (palette) {
            r = palette[kPalRed + v];
            g = palette[kPalGreen + v];
            b = palette[kPalBlue + v];
        }
        switch (e) {
        case kExpandRgb: row[0] = r; row[1] = g; row[2] = b; break;
        case kExpandBgr: row[0] = b; row[1] = g; row[2] = r; break;
        case kExpandRgba: row[0] = r; row[1] = g; row[2] = b; row[3] = alpha; break;
        case kExpandAbgr: row[0] = alpha; row[1] = b; row[2] = g; row[3] = r; break;
        case kExpandArgb: row[0] = alpha; row[1] = r; row[2] = g; row[3] = b; break;
        case kExpandBgra: row[0] = b; row[1] = g; row[2] = r; row[3] = alpha; break;
        default: break;
        }
    }
}

// Flips whole rows, padding included. The count is 64-bit because row length times height can pass
// the range of int32_t.
void invertAllBytes(BitmapRecord* bm) {
    const int64_t n = int64_t(bm->bytesPerLine) * bm->height;
    for (int64_t i = 0; i < n; ++i) bm->pixels[i] = uint8_t(~bm->pixels[i]);
}

// The palette keeps its reds, greens and blues in separate runs, so entry i is one byte from each
// run and not three neighbouring bytes.
bool isBlack(const uint8_t* pal, int i) { return !pal[kPalRed + i] && !pal[kPalGreen + i] && !pal[kPalBlue + i]; }
bool isWhite(const uint8_t* pal, int i) {
    return pal[kPalRed + i] == 255 && pal[kPalGreen + i] == 255 && pal[kPalBlue + i] == 255;
}

// Byte that holds alpha in four-byte pixels, -1 for none.
int alphaByte(Expand e) {
    // Indexed by Expand, so the entries must stay in the order of that enum; slot 0 stands for
    // kExpandNone.
    static const uint16_t kTypeOf[] = {0, kPixRgb, kPixBgr, kPixRgba, kPixAbgr, kPixArgb, kPixBgra};
    return pixelTypeAlphaByte(kTypeOf[e]);
}

// One-bit pixels read into bytes (0 or 1) become 0 or 255 by the palette's
// grey, so a white-then-black palette keeps white pixels white; in true
// colour every colour byte takes the grey and alpha the load's value.
void binarizeOneBit(BitmapRecord* bm, Expand e, bool whiteFirst, uint8_t alpha) {
    const int bpp = e == kExpandNone ? 1 : ((e == kExpandRgb || e == kExpandBgr) ? 3 : 4);
    const int pos = valueByte(e);
    const int alphaPos = alphaByte(e);
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bpp) {
            const bool on = p[pos] != 0;
            // With black first, 1 gives 255 and 0 gives 0. With white first the test is reversed,
            // so 0 gives 255 and 1 gives 0.
            const uint8_t v = (on != whiteFirst) ? 255 : 0;
            for (int c = 0; c < bpp; ++c) p[c] = v;
            if (alphaPos >= 0) p[alphaPos] = alpha;
        }
    }
    // One-byte pixels now hold grey levels and no longer two indices, so the colour count grows
    // from 2 to 256.
    if (e == kExpandNone) bm->colorsUsed = 256;
}

// ---- three-channel results

uint16_t threeChannelType(int order, bool bgrForTwo) { return (order == 1 || (bgrForTwo && order == 2)) ? kPixBgr : kPixRgb; }

// The four-byte layout rows of the load's channel order arrive in.
uint16_t fourChannelType(int order) {
    // Has to agree with chooseExpander: rows are expanded by that choice and labelled by this one.
    return order == 0 ? kPixRgba : (order == 1 ? kPixAbgr : (order == 3 ? kPixArgb : kPixBgra));
}

// Rewrites a four-byte (or three-byte) bitmap as three bytes per pixel; `fn`
// converts one pixel (in -> out, out may alias in's first three bytes).
template <typename Fn>
void toThreeChannels(BitmapRecord* bm, int order, bool bgrForTwo, Fn fn) {
    const int inBpp = bm->bytesPerPixel;
    const int64_t a = bm->rowAlignment < 1 ? 1 : bm->rowAlignment;
    // Rounds the row up to a multiple of the alignment: 5 pixels are 15 bytes, which at an
    // alignment of 4 become 16.
    const int64_t newBpl = a * ((3 * int64_t(bm->width) + a - 1) / a);
    const bool bgr = order == 1 || (bgrForTwo && order == 2);
    // Rows shrink or keep their size, so rewriting from the first is safe.
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* in = bm->pixels + int64_t(y) * bm->bytesPerLine;
        uint8_t* out = bm->pixels + int64_t(y) * newBpl;
        for (int32_t x = 0; x < bm->width; ++x, in += inBpp, out += 3) {
            // The pixel is copied out first because its bytes may be overwritten by the result. A
            // three-byte pixel gets 0 as its fourth sample.
            uint8_t px[4] = {in[0], in[1], in[2], inBpp > 3 ? in[3] : uint8_t(0)};
            uint8_t r, g, b;
            fn(px, &r, &g, &b);
            out[0] = bgr ? b : r;
            out[1] = g;
            out[2] = bgr ? r : b;
        }
    }
    // The loop still needs the old row length to find its input, so the record takes on the new
    // layout only after the last row. The buffer itself keeps its old size.
    bm->pixelType = threeChannelType(order, bgrForTwo);
    bm->bytesPerPixel = 3;
    bm->components = 3;
    bm->bitsPerComponent = 8;
    bm->bytesPerLine = int32_t(newBpl);
}

// Replaces the context's saved profile with the one the pixels are now in. The context owns the
// bytes and the old ones are released with free, so iccSaveProfile has to return memory that free
// accepts.
void keepProfile(ReadContext* ctx, cmsHPROFILE out) {
    std::free(ctx->convertedProfile);
    ctx->convertedProfile = iccSaveProfile(out, &ctx->convertedProfileSize);
}

// Each query starts with an emptied buffer, so a profile without that text, or a missing colour
// library, prints an empty line and not the previous answer.
void printProfile(const ReadContext* ctx, cmsHPROFILE p) {
    if (!(ctx->params.flags & kLoadVerbose)) return;
    char text[256];
    text[0] = 0;
    cmsGetProfileInfoASCII(p, cmsInfoManufacturer, "en", "US", text, sizeof text);
    std::printf("Product name: %s\n", text);
    text[0] = 0;
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    std::printf("Description : %s\n", text);
}

// Input profile from the ICC node, else the default choice; output from the
// load's output profile path or sRGB.
struct IccPair {
    // Owns both handles and closes whichever were opened, so the converters can return early at
    // any step without clean-up of their own.
    cmsHPROFILE in = nullptr, out = nullptr;
    ~IccPair() {
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
    }
};

// An embedded profile takes precedence over the choice, and if its bytes cannot be opened the call
// fails without trying the choice. Without one, choice 1 is sRGB, choice 2 is the file at
// defaultPath, and any other choice fails. On false the pair may already hold an input handle,
// which its destructor closes.
bool openPair(const ReadContext* ctx, const MetadataBlock* node, int choice, const char* defaultPath, IccPair* pair) {
    if (node && node->data && node->size > 0)
        pair->in = cmsOpenProfileFromMem(node->data, cmsUInt32Number(node->size));
    else if (choice == 1)
        pair->in = cmsCreate_sRGBProfile();
    else if (choice == 2 && defaultPath && *defaultPath)
        pair->in = cmsOpenProfileFromFile(defaultPath, "r");
    if (!pair->in) return false;
    const char* outPath = ctx->params.outputProfilePath;
    pair->out = (outPath && *outPath) ? cmsOpenProfileFromFile(outPath, "r") : cmsCreate_sRGBProfile();
    return pair->out != nullptr;
}

// Gives null when Little CMS cannot build the transform, for instance when a profile's colour
// space does not match the pixel format. Callers test for that and delete the transform
// themselves.
cmsHTRANSFORM makeTransform(const ReadContext* ctx, const IccPair& pair, cmsUInt32Number inFmt,
                            cmsUInt32Number outFmt) {
    // No cache: one transform is shared by the row threads.
    cmsUInt32Number flags = cmsFLAGS_NOCACHE | iccExactTransformFlags(pair.in, pair.out, T_BYTES(inFmt) != 1);
    if (ctx->params.iccBlackPointCompensation) flags |= kBlackPointFlag;
    return cmsCreateTransform(pair.in, inFmt, pair.out, outFmt, cmsUInt32Number(ctx->params.iccIntent), flags);
}

// Transforms every row through `t` into a new buffer of newBpl-byte rows; in
// parallel over rows, polling the position callback on the calling thread.
bool transformRows(ReadContext* ctx, cmsHTRANSFORM t, int64_t newBpl) {
    BitmapRecord* bm = ctx->bitmap;
    // Rows that keep their length are converted where they lie. When the length changes a second
    // buffer is needed: threads finish rows in no fixed order, so a row written at its new place
    // could cover one that has not been read yet.
    const bool inPlace = newBpl == bm->bytesPerLine;
    uint8_t* dst = inPlace ? bm->pixels : static_cast<uint8_t*>(checkedMalloc(uint64_t(newBpl) * uint64_t(bm->height)));
    if (!dst) return false;
    const LoadParams& p = ctx->params;
    std::atomic<int> cancelled{0};
    const int32_t height = bm->height;
    // Part 0 runs on the calling thread, which alone polls the callback.
    libraryParallelBlocks(libraryMaxThreads(), int32_t(0), height, [&](int32_t y, int part) {
        if (part == 0 && p.progressCallback && p.progressCallback(-1, -1, p.progressUserData))
            cancelled.store(1, std::memory_order_relaxed);
        if (cancelled.load(std::memory_order_relaxed)) return;
        cmsDoTransform(t, bm->pixels + int64_t(y) * bm->bytesPerLine, dst + int64_t(y) * newBpl,
                       cmsUInt32Number(bm->width));
    });
    // A cancel is not a failure here. The remaining rows are skipped, the buffer is still
    // exchanged and the result is true; ctx->cancelled is what makes readerEndImage stop before
    // reducing or turning the picture.
    if (cancelled.load()) ctx->cancelled = 1;
    if (!inPlace) {
        std::free(bm->pixels);
        bm->pixels = dst;
    }
    return true;
}

// Whatever can fail comes before the first pixel is written and before the record changes. On
// false the bitmap is therefore as it was, and convertColours can still apply its plain formula to
// it.
bool convertToRgbIcc(ReadContext* ctx, cmsUInt32Number inFmt, int choice, const char* defaultPath) {
    BitmapRecord* bm = ctx->bitmap;
    const int order = ctx->params.channelOrder;
    IccPair pair;
    if (!openPair(ctx, metadataFindIcc(ctx->metadata), choice, defaultPath, &pair)) return false;
    const cmsUInt32Number outFmt = (order == 1 || order == 2) ? TYPE_BGR_8 : TYPE_RGB_8;
    cmsHTRANSFORM t = makeTransform(ctx, pair, inFmt, outFmt);
    if (!t) return false;
    const int64_t a = bm->rowAlignment < 1 ? 1 : bm->rowAlignment;
    const int64_t newBpl = a * ((3 * int64_t(bm->width) + a - 1) / a);
    const bool ok = transformRows(ctx, t, newBpl);
    cmsDeleteTransform(t);
    if (!ok) return false;
    bm->pixelType = (order == 1 || order == 2) ? kPixBgr : kPixRgb;
    bm->bytesPerPixel = 3;
    bm->components = 3;
    bm->bitsPerComponent = 8;
    bm->bytesPerLine = int32_t(newBpl);
    keepProfile(ctx, pair.out);
    return true;
}

// ---- Lab

struct LabSetup {
    // The reference white as X, Y and Z, the matrix from XYZ to linear RGB, and a table from
    // linear light to gamma-coded bytes. labToRgb fills them once for the whole image.
    double white[3];
    const double (*m)[3];
    uint8_t srgb[256];
};

// Each white point belongs with the matrix of the same name: together they turn L = 100, a = b = 0
// into red, green and blue of about 1. Mixing the pairs would tint neutral greys.
const double kD50[3] = {0.9643, 1.0, 0.8251};
const double kD65[3] = {0.9505, 1.0, 1.089};
const double kXyzToRgbD50[3][3] = {{3.13386467802206, -1.61708787738292, -0.49070460774676},
                                   {-0.97846928415465, 1.91605177261501, 0.03346568837626},
                                   {0.07197299083166, -0.22908945441861, 1.40536182567307}};
const double kXyzToRgbD65[3][3] = {{3.24062547732005, -1.53720797221032, -0.49862859869825},
                                   {-0.96893071472932, 1.87575606088524, 0.04151752384295},
                                   {0.05571012044551, -0.20402105059849, 1.05699594225439}};

// The cube and the straight line meet at f = 0.2069, where both give about 0.008856. Below f =
// 16/116 the line turns negative, which clamp02 raises to 0.
double labInverse(double f) {
    return f > 0.20689655172413793 ? f * f * f : (f - 16.0 / 116.0) / 7.787036979;
}

// Strong colours lie above the white in X or Z, so the cap is 2 and not 1. At L = 100, a = 127
// gives 1.254 cubed, about 1.97, which is kept; b = -128 gives 1.64 cubed, about 4.41, which is
// cut to 2.
double clamp02(double v) { return v < 0 ? 0 : (v > 2 ? 2 : v); }

double srgbEncode(double lin) {
    if (lin <= 0) return 0;
    if (lin >= 1) return 1;
    return lin < 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
}

// Lab (L 0..100, a and b about -128..127) to sRGB 0..1.
void labPixelToRgb(double L, double A, double B, bool d50, double rgb[3]) {
    const double* white = d50 ? kD50 : kD65;
    const double (*m)[3] = d50 ? kXyzToRgbD50 : kXyzToRgbD65;
    double Y, fy;
    // Both branches give Y of about 0.008856 at L = 8, so there is no step between them. In the
    // dark branch fy is worked back from Y, because X and Z are offsets from fy in either case.
    if (L > 8) {
        fy = (L + 16) / 116;
        Y = fy * fy * fy;
    } else {
        Y = L / 903.2963058;
        fy = 7.787036979 * Y + 16.0 / 116.0;
    }
    const double X = clamp02(labInverse(A / 500 + fy)) * white[0];
    const double Z = clamp02(labInverse(fy - B / 200)) * white[2];
    Y = clamp02(Y) * white[1];
    for (int c = 0; c < 3; ++c) rgb[c] = srgbEncode(m[c][0] * X + m[c][1] * Y + m[c][2] * Z);
}

// Samples of 16 or 32 bits: the same conversions in floating point, the
// result keeping the depth. `fn` maps samples scaled to 0..1 (and the raw
// sample words, for signed Lab) to RGB in 0..1.
template <typename Fn>
void deepToThreeChannels(BitmapRecord* bm, int order, Fn fn) {
    // Any depth above 16 bits is taken to be stored in four bytes per sample.
    const int sampleBytes = bm->bitsPerComponent <= 16 ? 2 : 4;
    const int inComps = bm->bytesPerPixel / sampleBytes;
    if (inComps < 3) return;
    const double top = sampleBytes == 2 ? 65535.0 : 4294967295.0;
    const int64_t a = bm->rowAlignment < 1 ? 1 : bm->rowAlignment;
    const int64_t newBpl = a * ((3 * int64_t(sampleBytes) * bm->width + a - 1) / a);
    const bool bgr = order == 1 || order == 2;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* in = bm->pixels + int64_t(y) * bm->bytesPerLine;
        uint8_t* out = bm->pixels + int64_t(y) * newBpl;
        for (int32_t x = 0; x < bm->width; ++x, in += bm->bytesPerPixel, out += 3 * sampleBytes) {
            // All samples of a pixel are read before the first is written, since the rows are
            // rewritten in place. Samples the pixel lacks stay 0. memcpy is used because a row
            // pointer need not be aligned for 16- or 32-bit access.
            uint32_t raw[4] = {0, 0, 0, 0};
            double v[4] = {0, 0, 0, 0};
            for (int c = 0; c < inComps && c < 4; ++c) {
                if (sampleBytes == 2) {
                    uint16_t w;
                    std::memcpy(&w, in + 2 * c, 2);
                    raw[c] = w;
                } else {
                    std::memcpy(&raw[c], in + 4 * c, 4);
                }
                v[c] = raw[c] / top;
            }
            double rgb[3];
            fn(v, raw, rgb);
            for (int c = 0; c < 3; ++c) {
                const double n = rgb[bgr ? 2 - c : c];
                // Clamping comes before scaling, and the added half rounds to nearest: 0.5 at 16
                // bits is 32767.5 + 0.5 = 32768. The largest 32-bit value, 4294967295.5, still
                // truncates to 4294967295 and so fits the cast.
                const double s = (n < 0 ? 0 : n > 1 ? 1 : n) * top + 0.5;
                if (sampleBytes == 2) {
                    const uint16_t w = uint16_t(s);
                    std::memcpy(out + 2 * c, &w, 2);
                } else {
                    const uint32_t w = uint32_t(s);
                    std::memcpy(out + 4 * c, &w, 4);
                }
            }
        }
    }
    bm->pixelType = bgr ? kPixBgr : kPixRgb;
    bm->bytesPerPixel = uint16_t(3 * sampleBytes);
    bm->components = 3;
    bm->bytesPerLine = int32_t(newBpl);
}

// CMY, CMYK and Lab of more than 8 bits per sample become RGB of the same depth.
void convertDeepColours(ReadContext* ctx) {
    BitmapRecord* bm = ctx->bitmap;
    const uint32_t l = ctx->rows.layoutFlags;
    const int order = ctx->params.channelOrder;
    const int sampleBytes = bm->bitsPerComponent <= 16 ? 2 : 4;
    const int comps = bm->bytesPerPixel / sampleBytes;
    // Pixels of one or two samples have no colour to convert and are left as they are.
    if (comps < 3) return;
    if (l & kLayoutLabAny) {
        const bool signedAb = !(l & kLayoutLabUnsigned);
        const bool d50 = signedAb ? (l & kLayoutLabSignedD50) != 0 : (l & kLayoutLabUnsignedD50) != 0;
        // Both codings end in the same range. The signed 16-bit word 0x8000 is -32768 / 256 =
        // -128, and an unsigned sample of 0 is also -128, while a full unsigned sample is 255 -
        // 128 = 127.
        deepToThreeChannels(bm, order, [=](const double* v, const uint32_t* raw, double* rgb) {
            // Signed a and b are two's complement words, 1/256 (or 1/2^24) per unit.
            const double A = signedAb ? (sampleBytes == 2 ? int16_t(raw[1]) / 256.0 : int32_t(raw[1]) / 16777216.0)
                                      : v[1] * 255 - 128;
            const double B = signedAb ? (sampleBytes == 2 ? int16_t(raw[2]) / 256.0 : int32_t(raw[2]) / 16777216.0)
                                      : v[2] * 255 - 128;
            labPixelToRgb(v[0] * 100, A, B, d50, rgb);
        });
    } else if ((l & kLayoutCmykAny) && bm->pixelType != kPixCmyk) {
        // Unless kRowCmykStored is set the samples hold the absence of ink, so 1 - v is the ink.
        // Deep samples always take this formula and no profile: cyan 0.2 with black 0.5 gives red
        // (1 - 0.2) * (1 - 0.5) = 0.4. Three-sample pixels count as having no black.
        const bool inverted = !(l & kRowCmykStored);
        const bool withBlack = comps >= 4;
        deepToThreeChannels(bm, order, [=](const double* v, const uint32_t*, double* rgb) {
            for (int c = 0; c < 3; ++c) {
                const double ink = inverted ? 1 - v[c] : v[c];
                const double black = withBlack ? (inverted ? 1 - v[3] : v[3]) : 0;
                rgb[c] = (1 - ink) * (1 - black);
            }
        });
    }
}

}  // namespace

// ---- public conversions

void cmyToRgb(ReadContext* ctx) {
    // With this bit set the sample behind red is in byte 2 and the one behind blue in byte 0;
    // green stays in the middle either way.
    const bool swap = (ctx->rows.converterFlags & 8) != 0;
    toThreeChannels(ctx->bitmap, ctx->params.channelOrder, false, [swap](const uint8_t* p, uint8_t* r, uint8_t* g, uint8_t* b) {
        *r = uint8_t(255 - p[swap ? 2 : 0]);
        *g = uint8_t(255 - p[1]);
        *b = uint8_t(255 - p[swap ? 0 : 2]);
    });
}

bool cmyToRgbIcc(ReadContext* ctx) {
    if (!metadataFindIcc(ctx->metadata)) return false;  // the node's profile only
    return convertToRgbIcc(ctx, TYPE_CMY_8, 0, nullptr);
}

// Inverted rows hold 255 where there is no ink. The reversed pixel format tells Little CMS so,
// which saves a separate pass over the bytes and leaves them unchanged if the conversion fails.
bool cmykToRgbIcc(ReadContext* ctx, bool inverted) {
    const LoadParams& p = ctx->params;
    const char* path = p.cmykProfileChoice == 1 ? libraryCmykFallbackProfile() : p.cmykProfilePath;
    // The fallback is a file too: choice 1 opens it by path.
    const int choice = p.cmykProfileChoice == 1 ? 2 : p.cmykProfileChoice;
    return convertToRgbIcc(ctx, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, choice, path);
}

void cmykToRgb(ReadContext* ctx) {
    toThreeChannels(ctx->bitmap, ctx->params.channelOrder, true, [](const uint8_t* p, uint8_t* r, uint8_t* g, uint8_t* b) {
        // What the black ink lets through. With cyan 55 and black 155, red is (255 - 55) * (255 -
        // 155) / 255 = 78, the fraction being dropped.
        const int e = 255 - p[3];
        *r = uint8_t((255 - p[0]) * e / 255);
        *g = uint8_t((255 - p[1]) * e / 255);
        *b = uint8_t((255 - p[2]) * e / 255);
    });
}

// The samples already are 255 minus the ink, so the product needs no subtraction: the pixel stored
// elsewhere as cyan 55, black 155 is 200 and 100 here, and gives 200 * 100 / 255 = 78 again.
void invertedCmykToRgb(ReadContext* ctx) {
    toThreeChannels(ctx->bitmap, ctx->params.channelOrder, true, [](const uint8_t* p, uint8_t* r, uint8_t* g, uint8_t* b) {
        *r = uint8_t(p[0] * p[3] / 255);
        *g = uint8_t(p[1] * p[3] / 255);
        *b = uint8_t(p[2] * p[3] / 255);
    });
}

// The eight-bit form of the conversion in labPixelToRgb. The gamma curve is tabulated once per
// image, so the pixels need no call to pow.
void labToRgb(ReadContext* ctx, bool signedAb, bool d50) {
    LabSetup s;
    std::memcpy(s.white, d50 ? kD50 : kD65, sizeof s.white);
    s.m = d50 ? kXyzToRgbD50 : kXyzToRgbD65;
    for (int i = 0; i < 256; ++i) {
        const double x = i / 256.0;
        const double f = x < 0.00303951367781155 ? 12.92311954498291 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
        s.srgb[i] = uint8_t(int(f * 255 + 0.5));
    }
    toThreeChannels(ctx->bitmap, ctx->params.channelOrder, true, [&s, signedAb](const uint8_t* p, uint8_t* r, uint8_t* g, uint8_t* b) {
        // Byte 255 is L = 100. For a and b, -10 is stored as 0xF6 in the signed form and as 118 in
        // the unsigned one.
        const double L = p[0] / 2.55;
        const double A = signedAb ? double(int8_t(p[1])) : double(p[1]) - 128;
        const double B = signedAb ? double(int8_t(p[2])) : double(p[2]) - 128;
        double Y, fy;
        if (L > 8) {
            fy = (L + 16) / 116;
            Y = fy * fy * fy;
        } else {
            Y = L / 903.2963058;
            fy = 7.787036979 * Y + 16.0 / 116.0;
        }
        const double X = clamp02(labInverse(A / 500 + fy)) * s.white[0];
        const double Z = clamp02(labInverse(fy - B / 200)) * s.white[2];
        Y = clamp02(Y) * s.white[1];
        uint8_t out[3];
        for (int c = 0; c < 3; ++c) {
            const double lin = s.m[c][0] * X + s.m[c][1] * Y + s.m[c][2] * Z;
            const int v = int(lin * 255 + 0.5);
            // Colours outside sRGB put v below 0 or above 255, so the range has to be tested
            // before v may index the table.
            out[c] = v > 255 ? 255 : (v < 0 ? 0 : s.srgb[v]);
        }
        *r = out[0];
        *g = out[1];
        *b = out[2];
    });
}

// With useEmbedded false the embedded profile is passed over and the load's own RGB choice decides
// the input. Input and output share one pixel format and row length, so the rows are converted in
// place and the record's layout needs no change.
bool rgbToRgbIcc(ReadContext* ctx, bool useEmbedded) {
    BitmapRecord* bm = ctx->bitmap;
    const LoadParams& p = ctx->params;
    if (bm->bitsPerComponent != 8 || (bm->bytesPerPixel != 3 && bm->bytesPerPixel != 4)) return false;
    // The bytes as the pixel type lays them out: alpha leads in ABGR and ARGB.
    const cmsUInt32Number fmt = iccPixelFormat(bm->pixelType, 8);
    IccPair pair;
    if (!openPair(ctx, useEmbedded ? metadataFindIcc(ctx->metadata) : nullptr, p.rgbProfileChoice, p.rgbProfilePath,
                  &pair))
        return false;
    printProfile(ctx, pair.in);
    cmsHTRANSFORM t = makeTransform(ctx, pair, fmt, fmt);
    if (!t) return false;
    const bool ok = transformRows(ctx, t, bm->bytesPerLine);
    cmsDeleteTransform(t);
    if (ok) keepProfile(ctx, pair.out);
    return ok;
}

bool rgbToCmykIcc(ReadContext* ctx, bool useEmbedded) {
    BitmapRecord* bm = ctx->bitmap;
    const LoadParams& p = ctx->params;
    if (bm->bytesPerPixel != 4 || bm->bitsPerComponent != 8) return false;
    IccPair pair;
    if (!openPair(ctx, useEmbedded ? metadataFindIcc(ctx->metadata) : nullptr, p.cmykProfileChoice, p.cmykProfilePath,
                  &pair))
        return false;
    printProfile(ctx, pair.in);
    // The record is already labelled CMYK when this runs, although its bytes are still RGB, so the
    // input format comes from the channel order and not from bm->pixelType. Both sides take four
    // bytes per pixel, which keeps the conversion in place.
    cmsHTRANSFORM t = makeTransform(ctx, pair, iccPixelFormat(fourChannelType(p.channelOrder), 8), TYPE_CMYK_8);
    if (!t) return false;
    const bool ok = transformRows(ctx, t, bm->bytesPerLine);
    cmsDeleteTransform(t);
    return ok;
}

void rgbToCmyk(ReadContext* ctx) {
    BitmapRecord* bm = ctx->bitmap;
    if (bm->bytesPerPixel != 4) return;
    // Red, green and blue where the load's channel order put them.
    int at[3];
    switch (fourChannelType(ctx->params.channelOrder)) {
    case kPixAbgr: at[0] = 3; at[1] = 2; at[2] = 1; break;
    case kPixArgb: at[0] = 1; at[1] = 2; at[2] = 3; break;
    case kPixBgra: at[0] = 2; at[1] = 1; at[2] = 0; break;
    default: at[0] = 0; at[1] = 1; at[2] = 2; break;
    }
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += 4) {
            const int R = p[at[0]], G = p[at[1]], B = p[at[2]];
            // Black takes what the brightest colour leaves, and the inks are relative to it. Red
            // 200, green 100, blue 50 give m = 200 and K = 55, then cyan 0, magenta 100 * 255 /
            // 200 = 127 and yellow 150 * 255 / 200 = 191.
            const int m = R > G ? (R > B ? R : B) : (G > B ? G : B);
            const int K = 255 - m;
            // Pure black has m = 0, which the other branch would divide by.
            if (K == 255) {
                p[0] = p[1] = p[2] = 0;
            } else {
                p[0] = uint8_t((m - R) * 255 / m);
                p[1] = uint8_t((m - G) * 255 / m);
                p[2] = uint8_t((m - B) * 255 / m);
            }
            p[3] = uint8_t(K);
        }
    }
}

namespace {

// Turns the class the rows were read as into the type the finished bitmap carries. It describes
// the goal, not yet the bytes: convertColours compares this type with the layout flags to see what
// is still to be converted.
uint16_t finalType(const ReadContext* ctx, bool hasPalette) {
    const LoadParams& p = ctx->params;
    const ReadRowState& st = ctx->rows;
    const int o = p.channelOrder;
    // Keeping CMYK takes both the load flag and rows that really are CMYK. kLoadTrueColorAsCmyk,
    // by contrast, labels four-channel output CMYK whatever the rows hold, and RGB bytes are then
    // converted afterwards.
    const bool keepCmyk = (p.flags & kLoadKeepCmyk) && (st.layoutFlags & kLayoutCmykAny);
    auto byOrder = [o]() -> uint16_t { return fourChannelType(o); };
    switch (st.outputPixelType) {
    case kPixAny3: case kPixRgb16: case kPixRgb32: return o ? kPixBgr : kPixRgb;
    case kPixAny4: return ((p.flags & kLoadTrueColorAsCmyk) || keepCmyk) ? uint16_t(kPixCmyk) : byOrder();
    case kPixRgba16: case kPixRgba32: return keepCmyk ? uint16_t(kPixCmyk) : byOrder();
    default: {
        const int b = st.bits;
        // One-bit data read as anything but bilevel is called grey here even with a palette.
        // applyPaletteOrGrey relabels it as indexed when its two colours are not black and white.
        if (b != 1 || st.outputPixelType == kPixBilevel) return b == 1 ? kPixBilevel : (hasPalette ? kPixPalette : kPixGrey);
        return kPixGrey;
    }
    }
}

// Finishes data of up to 8 bits. With a palette the colours are either stored beside one-byte
// indices or written into three- or four-byte pixels; without one the values are treated as grey,
// mirrored first if form asks for it, and then spread over the colour bytes.
void applyPaletteOrGrey(ReadContext* ctx, int form, int palBits, const void* palette) {
    BitmapRecord* bm = ctx->bitmap;
    const ReadRowState& st = ctx->rows;
    const int b = st.bits;
    const int o = ctx->params.channelOrder;
    const uint8_t alpha = ctx->params.alphaValue;
    const bool oneBit = b == 1;
    const bool readAsBilevel = st.outputPixelType == kPixBilevel;
    const bool readAsGrey = st.outputPixelType == kPixGrey;
    Expand e = chooseExpander(bm->bytesPerPixel, o);
    if (!bm->pixels) return;
    if (palette) {
        uint8_t built[kPaletteBytes] = {};
        // Brings the given palette into the layout that expandRow and the bitmap use, for as many
        // entries as the depth can address: 16 at four bits.
        paletteFromForm(built, static_cast<const uint8_t*>(palette), uint32_t(form), palBits, 1 << b);
        if (oneBit && (readAsBilevel || readAsGrey)) {
            const bool blackWhite = isBlack(built, 0) && isWhite(built, 1);
            const bool whiteBlack = isWhite(built, 0) && isBlack(built, 1);
            // Black and white in either order can stay bilevel or become grey. Any other pair of
            // colours needs indexed pixels: a bilevel bitmap is converted to them, while one-bit
            // values read as grey already take a byte each and only need a new label.
            if (!blackWhite && !whiteBlack) {
                if (readAsBilevel) {
                    if (bitmapBilevelToIndexed(bm) != kImageOk) return;
                } else {
                    bm->pixelType = kPixPalette;
                    bm->colorsUsed = 2;
                }
            } else if (readAsGrey) {
                binarizeOneBit(bm, kExpandNone, whiteBlack, alpha);
                return;
            }
        }
        if (bm->pixelType == kPixPalette) {
            if (!bm->palette) bm->palette = bitmapAllocatePalette(kPixPalette);
            if (bm->palette) std::memcpy(bm->palette, built, kPaletteBytes);
        } else if (bm->pixelType == kPixBilevel && !isBlack(built, 0)) {
            // A bilevel result carries no palette and counts 0 as black, so a white-then-black
            // palette is expressed by flipping the bits.
            invertAllBytes(bm);
        }
        if (e == kExpandNone) return;
        if (oneBit && (bm->pixelType == kPixBilevel)) return;
        for (int32_t y = 0; y < bm->height; ++y) expandRow(bitmapRow(bm, y), bm->width, e, built, alpha);
        return;
    }
    // Grey data.
    if (form & 0x1) {
        if (bm->pixelType == kPixBilevel) {
            invertAllBytes(bm);
        } else {
            // Mirrors the value within its own depth: at four bits top is 15, so 3 becomes 12.
            // Only the byte that holds the value changes; expandRow copies it to the other colours
            // later.
            const int top = (1 << (b > 8 ? 8 : b)) - 1;
            const int bpp = bm->bytesPerPixel ? bm->bytesPerPixel : 1;
            const int pos = valueByte(e);
            for (int32_t y = 0; y < bm->height; ++y) {
                uint8_t* p = bitmapRow(bm, y) + pos;
                for (int32_t x = 0; x < bm->width; ++x, p += bpp) *p = uint8_t(top - *p);
            }
        }
    }
    // One-bit values are 0 and 1 in bytes, whether read as grey or as true colour.
    if (oneBit && !readAsBilevel) {
        binarizeOneBit(bm, e, false, alpha);
        return;
    }
    if (e == kExpandNone) return;
    for (int32_t y = 0; y < bm->height; ++y) expandRow(bitmapRow(bm, y), bm->width, e, nullptr, alpha);
}

// The layout flags tell what the rows hold and the pixel type what they should become. Lab is
// tested first, then CMYK, and the rest counts as RGB. Samples deeper than 8 bits leave early for
// their own formulas, and depths below 8 are not touched.
void convertColours(ReadContext* ctx) {
    BitmapRecord* bm = ctx->bitmap;
    const LoadParams& p = ctx->params;
    const uint32_t l = ctx->rows.layoutFlags;
    const int f = p.iccFlags;
    const MetadataBlock* icc = metadataFindIcc(ctx->metadata);
    if (!bm->pixels) return;
    if (bm->bitsPerComponent > 8) {
        convertDeepColours(ctx);
        return;
    }
    if (bm->bitsPerComponent != 8) return;
    const int bpp = bm->bytesPerPixel;
    if ((l & kLayoutLabUnsigned) && bpp > 2) {
        labToRgb(ctx, false, (l & kLayoutLabUnsignedD50) != 0);
    } else if ((l & kLayoutLabSigned) && bpp > 2) {
        labToRgb(ctx, true, (l & kLayoutLabSignedD50) != 0);
    } else if (l & kLayoutCmykAny) {
        const bool inverted = !(l & kRowCmykStored);
        if (bm->pixelType != kPixCmyk) {
            // A profile is used when bit 0 of iccFlags admits the embedded one and there is one,
            // or when the load names a CMYK profile. If the conversion fails the pixels are
            // unchanged, and the formulas below take over.
            const bool useIcc = ((f & 1) && icc) || p.cmykProfileChoice == 1 ||
                                (p.cmykProfileChoice == 2 && p.cmykProfilePath && *p.cmykProfilePath);
            if (useIcc) {
                if (bpp == 4 && cmykToRgbIcc(ctx, inverted)) return;
                if (bpp == 3 && cmyToRgbIcc(ctx)) return;
            }
            if (inverted) {
                if (bpp == 4) invertedCmykToRgb(ctx);
                else if (bpp == 3) cmyToRgb(ctx);
            } else if (bpp == 4) {
                cmykToRgb(ctx);
            }
        } else if (inverted && bpp == 4) {
            // CMYK that is kept is handed on with 255 as full ink, so rows holding the inverse are
            // flipped.
            invertAllBytes(bm);
        }
    } else if (bm->pixelType != kPixCmyk) {
        const bool preview = (ctx->transformFlags & 1) != 0;
        if ((f & 2) && icc && !preview) {
            if (rgbToRgbIcc(ctx, true)) return;
        }
        // The load's own RGB profile steps in when there is no embedded one or when it is passed
        // over, as for a preview. If an embedded profile was tried and failed, the pixels stay as
        // they were and this one is not tried.
        if ((f & 3) && p.rgbProfileChoice > 0 && (!icc || preview || !(f & 2))) rgbToRgbIcc(ctx, false);
    } else {
        const bool preview = (ctx->transformFlags & 1) != 0;
        bool done = false;
        if ((f & 2) && !preview && icc)
            done = rgbToCmykIcc(ctx, true);
        else if ((f & 1) && p.outputProfilePath && *p.outputProfilePath)
            done = rgbToCmykIcc(ctx, false);
        // A transform that cannot be made must not leave RGB bytes labelled CMYK.
        if (!done) rgbToCmyk(ctx);
    }
}

// Takes out a white background that was blended into the colours: a stored value is colour * g +
// 255 * (1 - g), and h is the white part. At alpha 128, h is 127, so a stored 191 becomes 64 /
// 0.502 = 127.
void psdFixAlpha(ReadContext* ctx) {
    BitmapRecord* bm = ctx->bitmap;
    const int o = ctx->params.channelOrder;
    const int alphaAt = (o == 1 || o == 3) ? 0 : 3;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += 4) {
            const int a = p[alphaAt];
            // Alpha 0 would divide by zero, and alpha 1 would multiply rounding errors by 255, so
            // such pixels keep their colours.
            if (a == 0 || a == 1) continue;
            const double g = a / 255.0, h = (1 - g) * 255;
            for (int c = 0; c < 4; ++c) {
                if (c == alphaAt) continue;
                const int v = int((p[c] - h) / g);
                p[c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

void fillAlpha(ReadContext* ctx) {
    BitmapRecord* bm = ctx->bitmap;
    const int o = ctx->params.channelOrder;
    const int alphaAt = (o == 1 || o == 3) ? 0 : 3;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y) + alphaAt;
        for (int32_t x = 0; x < bm->width; ++x, p += 4) *p = 255;
    }
}

// Fits the picture into the target box with its proportions kept. 4000 x 3000 into 200 x 100 first
// gives 200 x 150, which is too high, so the height becomes 100 and the width 4000 * 100 / 3000 =
// 133.
void reduceAfterLoading(ReadContext* ctx, int mode) {
    BitmapRecord* bm = ctx->bitmap;
    const LoadParams& p = ctx->params;
    if (!bm->pixels || p.targetWidth < 1 || p.targetHeight < 1) return;
    int64_t v = bm->height;
    // Pixels that are not square are evened out through the height: 1000 rows at 200 dpi across
    // and 100 dpi down count as 2000.
    if ((p.flags & kLoadThumbnailAspect) && bm->xDpi > 50 && bm->yDpi > 0 && bm->xDpi != bm->yDpi)
        v = int64_t(bm->height) * bm->xDpi / bm->yDpi;
    if (v < 1) v = 1;
    int64_t w = p.targetWidth;
    int64_t h = v * w / bm->width;
    if (h > p.targetHeight) {
        w = int64_t(bm->width) * p.targetHeight / v;
        h = p.targetHeight;
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // Nothing is done if neither side would get smaller.
    if (w >= bm->width && h >= bm->height) return;
    // A reduced read keeps the picture's kind: bits are picked, as the index
    // maps of a striped read pick them, not smoothed into greys.
    if (mode == kReduceResizeAfter)
        bitmapResize(bm, nullptr, int32_t(w), int32_t(h),
                     bm->pixelType == kPixBilevel ? kResizeNearest : kResizeBilinear);
    else
        bitmapReduceAverage(bm, nullptr, int32_t(w), int32_t(h), p.channelOrder == 1 ? kPixBgr : kPixRgb);
}

}  // namespace

// Asks as if there were no palette, so data that will end up indexed is reported as grey.
uint16_t readerFinishedPixelType(const ReadContext* ctx) { return finalType(ctx, false); }

// While this is null no picture is turned. Only the pointer is kept, so the table has to stay
// alive; the release store and the acquire load in readerEndImage make its contents visible to
// other reading threads.
std::atomic<const OrientationOps*> gOrientationOps{nullptr};

void readerSetOrientationOps(const OrientationOps* ops) { gOrientationOps.store(ops, std::memory_order_release); }

// The order of steps matters. Rows still held by the filters are written out before the row state
// is released, the pixel type is settled before the colours are converted, and reduction works on
// the converted pixels. Turning comes last, so the target box applies to the picture as stored and
// not as turned.
void readerEndImage(ReadContext* ctx, int form, int palBits, const void* palette) {
    ReadRowState& st = ctx->rows;
    if (!st.rowBuffer) return;
    LoadParams& p = ctx->params;
    if (p.flags & kLoadProgressBar) std::fputc('\n', stderr);
    readerFlushBoxFilter(ctx);
    readerFinishFiltered(ctx);
    readerFinishSinkRows(ctx);
    BitmapRecord* bm = ctx->bitmap;
    bm->flags = p.rowFlags;
    bm->xDpi = st.xDpi;
    bm->yDpi = st.yDpi;
    bm->transparentIndex = st.transparentIndex;
    bm->width = st.outputWidth;
    bm->height = st.outputHeight;
    // Taken now because the reduction runs long after readerReleaseRows has let go of the row
    // state.
    const int reduceMode = st.reduction.mode;
    readerReleaseRows(ctx);

    const int b = st.bits;
    const int outType = st.outputPixelType;
    const bool hasPalette = palette && b <= 8;
    bm->pixelType = finalType(ctx, hasPalette);
    const bool readNonBilevel = b == 1 && outType != kPixBilevel;
    if (outType == kPixRgb16 || outType == kPixRgb32 || outType == kPixRgba32) {
        // A deep type with a single component is really grey, whatever colour type finalType chose
        // for it.
        if (st.components <= 1) {
            bm->pixelType = kPixGrey;
            bm->colorsUsed = 256;
        }
        bm->bytesPerPixel = uint16_t(st.inputBytesPerPixel);
        bm->bitsPerComponent = uint16_t(st.bitsPerPlane);
        bm->components = uint16_t(st.components);
    } else if (outType == kPixRgba16 && st.components > 1) {
        bm->bytesPerPixel = 8;
        bm->bitsPerComponent = uint16_t(st.bitsPerPlane);
        bm->components = 4;
    } else if (bm->pixelType & kPixAny4) {
        bm->bytesPerPixel = 4;
        bm->bitsPerComponent = 8;
        bm->components = 4;
    } else if (bm->pixelType & kPixAny3) {
        bm->bytesPerPixel = 3;
        bm->bitsPerComponent = 8;
        bm->components = 3;
    } else {
        bm->bytesPerPixel = 1;
        bm->components = 1;
        // One-bit values read into bytes count as 8 bits, and so does grey from a deeper source,
        // such as 16 bits, that now takes one byte per pixel. Packed bits and small indices keep
        // their own depth.
        if (readNonBilevel) {
            bm->bitsPerComponent = 8;
        } else if (bm->pixelType == kPixGrey && b > 9) {
            bm->bitsPerComponent = 8;
        } else {
            bm->bitsPerComponent = uint16_t(b);
        }
    }
    if (bm->pixelType == kPixBilevel || bm->pixelType == kPixGrey || bm->pixelType == kPixPalette)
        bm->colorsUsed = int16_t(b >= 8 ? 256 : (1 << b));
    else
        bm->colorsUsed = 0;
    // The information record goes on naming the source as bilevel even where its pixels now take a
    // byte each.
    if (ctx->info && b == 1 && bm->components == 1) ctx->info->colorModel = kColorBilevel;

    // Runs before the colour conversion, so that profiles see the true colours and not their blend
    // with white.
    if (bm->pixels && p.psdFixAlpha && b == 32 && bm->bytesPerPixel == 4) {
        const char* name = formatShortName(ctx->formatIndex);
        if (name && std::strcmp(name, "psd") == 0) psdFixAlpha(ctx);
    }
    if (bm->pixels && (st.layoutFlags & kLayoutAlphaMaybeUnused) && b == 32 && !ctx->alphaSeen &&
        bm->bytesPerPixel == 4)
        fillAlpha(ctx);

    // Grey data headed for CMYK goes to convertColours, since expanding it here would leave RGB
    // bytes under a CMYK label.
    const bool cmykWithoutCmykData = bm->pixelType == kPixCmyk && !(st.layoutFlags & kLayoutCmykAny);
    if (b <= 8 && (hasPalette || !cmykWithoutCmykData))
        applyPaletteOrGrey(ctx, form, palBits, hasPalette ? palette : nullptr);
    else
        convertColours(ctx);
    if (ctx->cancelled) return;

    if (reduceMode == kReduceResizeAfter || reduceMode == kReduceAverageAfter) reduceAfterLoading(ctx, reduceMode);

    const int16_t o = st.orientation;
    const OrientationOps* turn = gOrientationOps.load(std::memory_order_acquire);
    // Transposed orientations exchange width and height, so they need the whole bitmap and wait
    // until now. Loads with row flags or a row sink are left in stored order.
    if (turn && !p.rowFlags && !p.rowSink && bm->pixels && orientationIsTransposed(o)) {
        // A mirror and a quarter turn cannot change places: done the other way round, the result
        // would be off by 180 degrees.
        if (turn->flipHorizontal(bm) != kImageOk) return;
        if (turn->rotateQuarter(bm, orientationQuarterTurn(o)) != kImageOk) return;
        if (ctx->info) {
            // The reported sides are exchanged only after both steps have succeeded, so they agree
            // with the turned bitmap.
            const int32_t t = ctx->info->width;
            ctx->info->width = ctx->info->height;
            ctx->info->height = t;
        }
    }
}
