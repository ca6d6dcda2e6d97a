#include "app/core/imagesave.h"

#include "app/core/knownformats.h"
#include "app/core/outputguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/resize.h"
#include "lib/ops/alpha.h"
#include "lib/ops/canvas.h"
#include "lib/ops/convert.h"
#include "lib/ops/fit.h"
#include "lib/ops/opcommon.h"

namespace {

const uint8_t kWhite[3] = {255, 255, 255};

// The writer's accepted pixel types as its capability entries list them.
struct WriterCaps {
    WriteCapability entry[kWriteCapabilityCount];
    int count = 0;
    bool known = false;  // false when the format's information cannot be read
    bool paletteTransparency = false;  // the writer marks a palette's transparent entry
};

WriterCaps writerCaps(int formatIndex) {
    WriterCaps c;
    FormatInfoRecord info;
    if (formatIndex < 0 || formatGetInfo(formatIndex, &info, 0) < 0) return c;
    c.known = true;
    c.paletteTransparency = formatWritesPaletteTransparency(formatIndex);
    for (const WriteCapability& e : info.capabilities) {
        if (e.pixelType == -1) break;
        c.entry[c.count++] = e;
    }
    return c;
}

// The capabilities for one save: the OS/2 form of BMP has no alpha, which
// its readers would drop to show the colours under transparent pixels.
WriterCaps writerCapsFor(const SaveParams& params) {
    WriterCaps c = writerCaps(params.formatIndex);
    if (!params.bmpOs2Header || !isKnownFormat(params.formatIndex, KnownBmp)) return c;
    int kept = 0;
    for (int i = 0; i < c.count; ++i)
        if (c.entry[i].pixelType != kPixAny4) c.entry[kept++] = c.entry[i];
    c.count = kept;
    return c;
}

enum PictureKind { kKindBilevel, kKindGrey, kKindPalette, kKindTrue };

PictureKind kindOf(const BitmapRecord* bm) {
    if (bm->pixelType == kPixBilevel) return kKindBilevel;
    if (bm->pixelType == kPixGrey) return kKindGrey;
    if (bm->pixelType == kPixPalette) return kKindPalette;
    return kKindTrue;
}

// Grey levels or palette colours a picture claims (a reader may leave 0).
int claimedColours(const BitmapRecord* bm) {
    if (bm->pixelType == kPixBilevel) return 2;
    if (bm->pixelType == kPixGrey) return bm->colorsUsed >= 2 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
    return bm->colorsUsed >= 1 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
}

// Palette indices the pixels really use; a file's palette is often longer.
int usedPaletteEntries(const BitmapRecord* bm, uint8_t* used) {
    std::memset(used, 0, 256);
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* row = bm->pixels + int64_t(y) * bm->bytesPerLine;
        for (int32_t x = 0; x < bm->width; ++x) used[row[x]] = 1;
    }
    int n = 0;
    for (int i = 0; i < 256; ++i) n += used[i];
    return n;
}

bool hasAlpha(const BitmapRecord* bm) {
    if (bm->pixelType == kPixPalette) return bitmapPaletteHasAlpha(bm);
    return (bm->pixelType & kPixTrueColor) && bm->pixelType != kPixCmyk && bm->components >= 4;
}

bool sizeFits(const WriteCapability& e, const BitmapRecord* bm) {
    return e.value1 <= 0 || e.value2 <= 0 || (e.value1 == bm->width && e.value2 == bm->height);
}

bool coloursFit(const WriteCapability& e, int colours) { return e.maxColors < 0 || e.maxColors >= colours; }

bool isTrueEntry(const WriteCapability& e) { return (e.pixelType & kPixTrueColor) != 0; }

bool holdsFour(const WriterCaps& c) {
    for (int i = 0; i < c.count; ++i)
        if (c.entry[i].pixelType & (kPixAny4 & ~kPixCmyk)) return true;
    return false;
}

bool holdsCmyk(const WriterCaps& c) {
    for (int i = 0; i < c.count; ++i)
        if (c.entry[i].pixelType == kPixCmyk) return true;
    return false;
}

bool holdsDeep(const WriterCaps& c) {
    for (int i = 0; i < c.count; ++i)
        if (c.entry[i].pixelType & (kPixRgb16 | kPixRgba16)) return true;
    return false;
}

// How a picture reaches a writer: the entry it is written as and the
// conversion that takes it there.
enum class Step { Keep, Reduce8, Bilevel, Grey, Palette, GreyRamp, Compact, Rgb, Rgba, Refuse };

struct WritePlan {
    Step step = Step::Keep;
    int colours = 0;  // levels or palette size of Grey, Palette and GreyRamp
    int entry = -1;   // the capability entry written, -1 for a list that names none
    bool whiten = false;  // transparent palette entries become white first (the writer cannot mark them)
    bool clearEntry = false;  // fully transparent pixels take the palette's transparent entry
};

int firstEntry(const WriterCaps& c, const BitmapRecord* bm, bool (*kind)(const WriteCapability&), int colours) {
    for (int i = 0; i < c.count; ++i)
        if (kind(c.entry[i]) && sizeFits(c.entry[i], bm) && coloursFit(c.entry[i], colours)) return i;
    return -1;
}

// The entry of that kind with the most colours, for a reduction.
int widestEntry(const WriterCaps& c, const BitmapRecord* bm, bool (*kind)(const WriteCapability&)) {
    int best = -1;
    for (int i = 0; i < c.count; ++i) {
        if (!kind(c.entry[i]) || !sizeFits(c.entry[i], bm)) continue;
        const int16_t have = best < 0 ? 0 : c.entry[best].maxColors, offer = c.entry[i].maxColors;
        if (best < 0 || (have >= 0 && (offer < 0 || offer > have))) best = i;
    }
    return best;
}

int limitOf(const WriteCapability& e) { return e.maxColors < 0 || e.maxColors > 256 ? 256 : e.maxColors; }

bool isBilevelEntry(const WriteCapability& e) { return e.pixelType == kPixBilevel; }
bool isGreyEntry(const WriteCapability& e) { return e.pixelType == kPixGrey; }
bool isPaletteEntry(const WriteCapability& e) { return e.pixelType == kPixPalette; }

WritePlan planFor(const WriterCaps& c, const BitmapRecord* bm) {
    WritePlan p;
    if (!c.known) return p;  // the save itself reports the format
    const PictureKind kind = kindOf(bm);
    if (c.count == 0) {
        // A writer that lists nothing takes the one-byte types and three channels.
        if (kind == kKindTrue && (hasAlpha(bm) || bm->pixelType == kPixCmyk)) p.step = Step::Rgb;
        p.whiten = kind == kKindPalette && hasAlpha(bm) && !c.paletteTransparency;
        return p;
    }
    int colours = claimedColours(bm);
    uint8_t used[256];
    if (kind == kKindPalette && hasAlpha(bm) && !c.paletteTransparency) {
        // Transparency the writer's palette cannot mark is kept as alpha where
        // the writer holds it, else it shows white, as a flattened picture would.
        p.whiten = true;
        if (holdsFour(c) && firstEntry(c, bm, isTrueEntry, 0) >= 0) {
            p.step = Step::Rgba;
            p.entry = firstEntry(c, bm, isTrueEntry, 0);
            return p;
        }
    }
    if (kind == kKindPalette && bm->pixels) {
        const int n = usedPaletteEntries(bm, used);
        if (n < colours && firstEntry(c, bm, isPaletteEntry, colours) < 0 &&
            firstEntry(c, bm, isPaletteEntry, n) >= 0) {
            p.step = Step::Compact;
            p.entry = firstEntry(c, bm, isPaletteEntry, n);
            p.colours = n;
            return p;
        }
    }
    auto pick = [&](Step step, int entry, int n) {
        p.step = step;
        p.entry = entry;
        p.colours = n;
        return entry >= 0;
    };
    // The picture as it is, or widened without loss.
    switch (kind) {
    case kKindBilevel:
        if (pick(Step::Keep, firstEntry(c, bm, isBilevelEntry, 2), 2)) return p;
        if (pick(Step::Grey, firstEntry(c, bm, isGreyEntry, 2), 0)) return p.colours = limitOf(c.entry[p.entry]), p;
        if (pick(Step::Palette, firstEntry(c, bm, isPaletteEntry, 2), 2)) return p;
        if (pick(Step::Rgb, firstEntry(c, bm, isTrueEntry, 0), 0)) return p;
        break;
    case kKindGrey:
        if (pick(Step::Keep, firstEntry(c, bm, isGreyEntry, colours), colours)) {
            if (bm->bitsPerComponent > 8 && !holdsDeep(c)) p.step = Step::Reduce8;
            return p;
        }
        if (pick(Step::GreyRamp, firstEntry(c, bm, isPaletteEntry, colours), colours)) return p;
        if (pick(Step::Rgb, firstEntry(c, bm, isTrueEntry, 0), 0)) return p;
        break;
    case kKindPalette:
        if (pick(Step::Keep, firstEntry(c, bm, isPaletteEntry, colours), colours)) return p;
        if (pick(hasAlpha(bm) && holdsFour(c) ? Step::Rgba : Step::Rgb, firstEntry(c, bm, isTrueEntry, 0), 0))
            return p;
        break;
    case kKindTrue:
        if (firstEntry(c, bm, isTrueEntry, 0) >= 0) {
            p.entry = firstEntry(c, bm, isTrueEntry, 0);
            const bool deepLost = bm->bitsPerComponent > 8 && !holdsDeep(c);
            const bool cmykLost = bm->pixelType == kPixCmyk && !holdsCmyk(c);
            const bool alphaLost = hasAlpha(bm) && !holdsFour(c);
            if (cmykLost || alphaLost) p.step = Step::Rgb;
            else if (deepLost) p.step = Step::Reduce8;
            return p;
        }
        break;
    }
    // Fewer colours: a palette keeps the most of a coloured picture, grey
    // levels the most of a grey one, black and white is the last resort.
    const bool greyFirst = kind == kKindGrey || kind == kKindBilevel;
    const int palette = widestEntry(c, bm, isPaletteEntry), grey = widestEntry(c, bm, isGreyEntry);
    if (greyFirst && grey >= 0) return pick(Step::Grey, grey, limitOf(c.entry[grey])), p;
    p.clearEntry = c.paletteTransparency && kind == kKindTrue && hasAlpha(bm);
    if (palette >= 0) return pick(Step::Palette, palette, limitOf(c.entry[palette])), p;
    p.clearEntry = false;
    if (grey >= 0) return pick(Step::Grey, grey, limitOf(c.entry[grey])), p;
    if (pick(Step::Bilevel, firstEntry(c, bm, isBilevelEntry, 2), 2)) return p;
    p = WritePlan{};
    p.step = Step::Refuse;
    return p;
}

// Takes `stage` over as the current picture, freeing the one it replaces
// unless that is the caller's source.
void advance(BitmapRecord** current, BitmapRecord* own, BitmapRecord* stage) {
    if (*current == own) bitmapFree(own);
    *own = *stage;
    *current = own;
}

// A grey image as the same values over a grey-ramp palette: exact, where a
// palette conversion would keep a grey image with few levels grey.
ImageResult greyToPalette(const BitmapRecord* src, BitmapRecord* work) {
    if (bitmapCrop(src, work, nullptr) != kImageOk) return kImageNoMemory;
    uint8_t* palette = work->palette ? work->palette : bitmapAllocatePalette(kPixPalette);
    if (!palette) return kImageNoMemory;
    std::memset(palette, 0, kPaletteBytes);
    const int levels = work->colorsUsed >= 2 && work->colorsUsed <= 256 ? work->colorsUsed : 256;
    for (int i = 0; i < levels; ++i)
        palette[kPalRed + i] = palette[kPalGreen + i] = palette[kPalBlue + i] = uint8_t(greyLevelValue(i, levels));
    work->palette = palette;
    work->pixelType = kPixPalette;
    work->colorsUsed = int16_t(levels);
    work->transparentIndex = -1;
    return kImageOk;
}

// The palette entries the pixels use, moved to the front in their order.
ImageResult compactPalette(const BitmapRecord* src, BitmapRecord* work) {
    if (bitmapCrop(src, work, nullptr) != kImageOk || !work->palette || !src->palette) return kImageNoMemory;
    uint8_t used[256], map[256] = {};
    usedPaletteEntries(src, used);
    std::memset(work->palette, 0, kPaletteBytes);
    std::memcpy(work->palette + kPalAlphaValid, src->palette + kPalAlphaValid, kPaletteBytes - kPalAlphaValid);
    int n = 0;
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        map[i] = uint8_t(n);
        for (int plane : {kPalRed, kPalGreen, kPalBlue, kPalAlpha}) work->palette[plane + n] = src->palette[plane + i];
        ++n;
    }
    for (int32_t y = 0; y < work->height; ++y) {
        uint8_t* row = work->pixels + int64_t(y) * work->bytesPerLine;
        for (int32_t x = 0; x < work->width; ++x) row[x] = map[row[x]];
    }
    work->colorsUsed = int16_t(n);
    const int t = src->transparentIndex;
    work->transparentIndex = int16_t(t >= 0 && t < 256 && used[t] ? map[t] : -1);
    return kImageOk;
}

// A palette picture with a few colours more than the writer takes: the two
// nearest colours are merged until it fits, the colour of more pixels kept,
// so every pixel of the other colours stays as it was. The transparent entry
// is never merged.
ImageResult mergeNearestColours(const BitmapRecord* src, BitmapRecord* work, int limit) {
    BitmapRecord merged{};
    if (bitmapCrop(src, &merged, nullptr) != kImageOk || !merged.palette) {
        bitmapFree(&merged);
        return kImageNoMemory;
    }
    int64_t pixels[256] = {};
    for (int32_t y = 0; y < merged.height; ++y) {
        const uint8_t* row = merged.pixels + int64_t(y) * merged.bytesPerLine;
        for (int32_t x = 0; x < merged.width; ++x) ++pixels[row[x]];
    }
    const uint8_t* pal = merged.palette;
    uint8_t map[256];
    int alive = 0;
    for (int i = 0; i < 256; ++i) {
        map[i] = uint8_t(i);
        alive += pixels[i] > 0;
    }
    const int keep = merged.transparentIndex;
    while (alive > limit) {
        int a = -1, b = -1;
        int64_t best = INT64_MAX;
        for (int i = 0; i < 256; ++i) {
            if (!pixels[i] || i == keep) continue;
            for (int j = i + 1; j < 256; ++j) {
                if (!pixels[j] || j == keep) continue;
                const int64_t dr = pal[kPalRed + i] - pal[kPalRed + j], dg = pal[kPalGreen + i] - pal[kPalGreen + j],
                              db = pal[kPalBlue + i] - pal[kPalBlue + j];
                const int64_t d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < best) best = d, a = i, b = j;
            }
        }
        if (a < 0) break;  // only the transparent entry is left to merge
        if (pixels[b] > pixels[a]) std::swap(a, b);
        pixels[a] += pixels[b];
        pixels[b] = 0;
        for (int i = 0; i < 256; ++i)
            if (map[i] == b) map[i] = uint8_t(a);
        --alive;
    }
    for (int32_t y = 0; y < merged.height; ++y) {
        uint8_t* row = merged.pixels + int64_t(y) * merged.bytesPerLine;
        for (int32_t x = 0; x < merged.width; ++x) row[x] = map[row[x]];
    }
    const ImageResult r = compactPalette(&merged, work);
    bitmapFree(&merged);
    return r;
}

// A copy of a palette picture whose transparent entries carry white, so a
// reader that ignores alpha shows white, not the colour the file hid there.
// keepAlpha: the entries keep their alpha (for an RGBA result); else they
// are flattened on white and the copy has no transparency left.
ImageResult whitenTransparentEntries(const BitmapRecord* src, BitmapRecord* out, bool keepAlpha) {
    *out = BitmapRecord{};
    if (bitmapCrop(src, out, nullptr) != kImageOk || !out->palette) {
        bitmapFree(out);
        return kImageNoMemory;
    }
    uint8_t* pal = out->palette;
    for (int i = 0; i < 256; ++i) {
        const unsigned a = bitmapPaletteEntryAlpha(src, i);
        if (a == 255 || (keepAlpha && a > 0)) continue;
        for (int plane : {kPalRed, kPalGreen, kPalBlue})
            pal[plane + i] = uint8_t((pal[plane + i] * a + 255u * (255u - a) + 127u) / 255u);
    }
    if (!keepAlpha) {
        std::memset(pal + kPalAlpha, 255, 256);
        std::memset(pal + kPalAlphaValid, 0, 4);
        out->transparentIndex = -1;
    }
    return kImageOk;
}

// Where an 8-bit picture with alpha is fully transparent, one byte a pixel;
// empty when no pixel is.
std::vector<uint8_t> fullyTransparent(const BitmapRecord* bm) {
    const int a = pixelTypeAlphaByte(bm->pixelType);
    if (a < 0 || bm->bitsPerComponent > 8 || bm->bytesPerPixel != 4) return {};
    std::vector<uint8_t> clear(size_t(bm->width) * size_t(bm->height));
    bool any = false;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* row = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x) {
            clear[size_t(y) * size_t(bm->width) + size_t(x)] = row[int64_t(x) * 4 + a] == 0;
            any = any || row[int64_t(x) * 4 + a] == 0;
        }
    }
    if (!any) clear.clear();
    return clear;
}

// Gives the pixels of clear a palette entry of their own after the others,
// marked transparent (white beneath, for readers that ignore the mark).
void markTransparentEntry(BitmapRecord* bm, const std::vector<uint8_t>& clear) {
    const int t = bm->colorsUsed >= 1 && bm->colorsUsed < 256 ? bm->colorsUsed : 255;
    for (int plane : {kPalRed, kPalGreen, kPalBlue}) bm->palette[plane + t] = 255;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x)
            if (clear[size_t(y) * size_t(bm->width) + size_t(x)]) row[x] = uint8_t(t);
    }
    bm->colorsUsed = int16_t(t + 1);
    bm->transparentIndex = int16_t(t);
}

ImageResult runStep(BitmapRecord* from, BitmapRecord* out, const WritePlan& plan) {
    switch (plan.step) {
    case Step::Bilevel: return convertToBilevel(from, out, kDitherFloydSteinberg);
    case Step::Grey:
        if (plan.colours >= 256) return convertBitmapType(from, out, kTargetGrey256, kDitherNone);
        return convertToGreyLevels(from, out, plan.colours, kDitherNone);
    case Step::Palette:
        if (from->pixelType == kPixPalette && from->bitsPerComponent <= 8)
            return mergeNearestColours(from, out, plan.colours);
        return convertToPalette(from, out, plan.colours, kDitherFloydSteinberg);
    case Step::GreyRamp: return greyToPalette(from, out);
    case Step::Compact: return compactPalette(from, out);
    case Step::Rgb: return convertBitmapType(from, out, kTargetRgb, kDitherNone);
    case Step::Rgba: return convertBitmapType(from, out, kTargetRgba, kDitherNone);
    default: return kImageBadParameter;
    }
}

// Converts into `work` when the writer does not take the source as it is;
// true when the writer can take the source or the working copy.
bool convertForWriter(BitmapRecord* src, BitmapRecord* work, const WritePlan& plan) {
    if (plan.step == Step::Refuse) return false;
    if (plan.step == Step::Keep && !plan.whiten) return true;
    BitmapRecord* current = src;
    BitmapRecord stage{};
    ImageResult r = kImageOk;
    if (plan.whiten) {
        r = whitenTransparentEntries(src, &stage, plan.step == Step::Rgba);
        if (r == kImageOk) advance(&current, work, &stage);
        if (r == kImageOk && plan.step == Step::Keep) return true;
    }
    // Eight bits first: the reducing steps work on bytes.
    if (src->bitsPerComponent > 8 && plan.step != Step::Rgb && plan.step != Step::Rgba) {
        stage = BitmapRecord{};
        r = convertReduceTo8Bits(src, &stage);
        if (r == kImageOk) advance(&current, work, &stage);
    }
    // Transparency a palette, grey or bilevel writer cannot hold shows white.
    const bool flatten = plan.step != Step::Rgba && plan.step != Step::Compact && plan.step != Step::Keep &&
                         (current->pixelType & kPixTrueColor) && hasAlpha(current);
    // A writer that marks a transparent entry gets one for the fully
    // transparent pixels; partly transparent ones are composed on white.
    std::vector<uint8_t> clear;
    WritePlan step = plan;
    if (r == kImageOk && flatten) {
        stage = BitmapRecord{};
        r = current->bitsPerComponent > 8 ? convertReduceTo8Bits(current, &stage) : ImageResult(kImageOk);
        if (r == kImageOk && stage.pixels) advance(&current, work, &stage);
        if (plan.clearEntry && plan.step == Step::Palette) clear = fullyTransparent(current);
        if (!clear.empty()) step.colours = std::max(1, plan.colours - 1);
        stage = BitmapRecord{};
        r = r == kImageOk ? alphaFlatten(current, &stage, kWhite) : r;
        if (r == kImageOk) advance(&current, work, &stage);
    }
    const bool done = (plan.step == Step::Rgb && flatten) || plan.step == Step::Reduce8;
    if (r == kImageOk && !done) {
        stage = BitmapRecord{};
        r = runStep(current, &stage, step);
        if (r == kImageOk && !clear.empty() && stage.pixelType == kPixPalette && stage.palette)
            markTransparentEntry(&stage, clear);
        if (r == kImageOk) {
            // Grey, palette and bilevel results no longer fit an RGB profile.
            if (plan.step != Step::Rgb && plan.step != Step::Rgba && plan.step != Step::Compact)
                metadataRemove(&stage.metadata, kMetaIcc);
            advance(&current, work, &stage);
        }
    }
    // A failed conversion leaves no working copy: the writer reports the type.
    if (r != kImageOk) {
        if (current == work) bitmapFree(work);
        *work = BitmapRecord{};
        return false;
    }
    return true;
}

// The picture's kind with its article, as the refusal's line reads.
const char* pictureTypeText(const BitmapRecord* bm) {
    const bool deep = bm->bitsPerComponent > 8;
    switch (bm->pixelType) {
    case kPixBilevel: return QT_TRANSLATE_NOOP("ImageSave", "a black and white");
    case kPixGrey: return deep ? QT_TRANSLATE_NOOP("ImageSave", "a 16-bit grey") : QT_TRANSLATE_NOOP("ImageSave", "a grey");
    case kPixPalette: return QT_TRANSLATE_NOOP("ImageSave", "a palette");
    case kPixCmyk: return QT_TRANSLATE_NOOP("ImageSave", "a CMYK");
    default: break;
    }
    if (bm->components >= 4)
        return deep ? QT_TRANSLATE_NOOP("ImageSave", "a 16-bit RGBA") : QT_TRANSLATE_NOOP("ImageSave", "an RGBA");
    return deep ? QT_TRANSLATE_NOOP("ImageSave", "a 16-bit RGB") : QT_TRANSLATE_NOOP("ImageSave", "an RGB");
}

// Replaces `bm` by the result of a conversion into a new record, or frees it.
bool convertInPlace(BitmapRecord* bm, uint16_t target) {
    BitmapRecord out{};
    if (convertBitmapType(bm, &out, target, kDitherNone) != kImageOk) return false;
    bitmapFree(bm);
    *bm = out;
    return true;
}

// The thumbnail as 8-bit grey or RGB in the sRGB space, which the encoder takes.
bool prepareThumbnail(BitmapRecord* t) {
    if (t->bitsPerComponent > 8) {
        BitmapRecord reduced{};
        if (convertReduceTo8Bits(t, &reduced) != kImageOk) return false;
        bitmapFree(t);
        *t = reduced;
    }
    if (t->pixelType == kPixBilevel && !convertInPlace(t, kTargetGrey256)) return false;
    if (t->pixelType == kPixPalette && !convertInPlace(t, kTargetRgb)) return false;
    if (t->components >= 4 && t->pixelType != kPixCmyk) {
        BitmapRecord flat{};
        if (alphaFlatten(t, &flat, kWhite) != kImageOk) return false;
        bitmapFree(t);
        *t = flat;
    }
    if (metadataHasColourProfile(t->metadata)) bitmapIccConvert(t, nullptr, nullptr, 0, 0);
    if (t->pixelType != kPixGrey && t->pixelType != kPixRgb && !convertInPlace(t, kTargetRgb)) return false;
    return t->bitsPerComponent == 8;
}

// Whether the chain's Exif block now carries these thumbnail bytes: the
// setter reports nothing, and it cannot add a thumbnail to a block without one.
bool exifHoldsThumbnail(const MetadataBlock* chain, const uint8_t* jpeg, int32_t length) {
    const MetadataBlock* exif = metadataFind(const_cast<MetadataBlock*>(chain), kMetaExif);
    if (!exif || !exif->data || length <= 0 || exif->size < length) return false;
    return std::search(exif->data, exif->data + exif->size, jpeg, jpeg + length) != exif->data + exif->size;
}

// Whether the writer cannot carry what describes the picture's colours: its
// ICC profile (the CMYK fallback's for CMYK without one), else its gamma and
// chromaticities. Pixels whose description is lost would be taken for sRGB.
bool colourDescriptionLost(const BitmapRecord* bm, int formatIndex) {
    if (metadataFindIcc(bm->metadata) || bm->pixelType == kPixCmyk) return !formatWritesIcc(formatIndex);
    return metadataHasColourProfile(bm->metadata) && !formatWritesColourChunks(formatIndex);
}

// The picture in sRGB when the writer will not carry its profile, or cannot
// hold its CMYK: into `srgb`, left empty when the source serves as it is.
void srgbForWriter(const BitmapRecord* bm, const SaveParams& params, const ProfileConversion& profile,
                   BitmapRecord* srgb) {
    *srgb = BitmapRecord{};
    if (!profile.manage) return;
    const bool cmykLost = bm->pixelType == kPixCmyk && !holdsCmyk(writerCaps(params.formatIndex));
    if ((params.flags & kSaveKeepIcc) && !cmykLost && !colourDescriptionLost(bm, params.formatIndex)) return;
    bitmapCopyToSrgb(bm, srgb, profile.intent, profile.blackPoint ? 1 : 0);
}

// Whether the plan's palette, grey or black-and-white step changes any
// pixel of this picture: a picture whose colours the writer's form already
// holds (two colours into a palette, grey into 256 grey levels) loses
// nothing. transparentEntry: fully transparent pixels take a palette entry
// of their own, which the writer's colours leave room for.
bool reductionLoses(const BitmapRecord* bm, const WritePlan& plan, bool* transparentEntry) {
    *transparentEntry = false;
    if (plan.step != Step::Palette && plan.step != Step::Grey && plan.step != Step::Bilevel) return false;
    // A palette picture reaches a palette step only when it uses more
    // entries than the writer takes.
    if ((kindOf(bm) == kKindPalette && plan.step == Step::Palette) || !bm->pixels) return true;
    BitmapRecord view{};
    if (colourView(bm, &view) != kImageOk) return true;
    const bool alpha = view.pixelType == kPixRgba;
    const int step = alpha ? 4 : 3;
    // The colours seen, up to one past what the step keeps (at most 257 of
    // 1024 slots, so a probe ends soon).
    std::vector<uint32_t> colours(1024, 0);
    std::vector<uint8_t> taken(1024, 0);
    int seen = 0;
    const auto note = [&](uint32_t colour) {
        uint32_t i = (colour * 2654435761u) >> 22;
        while (taken[i] && colours[i] != colour) i = (i + 1) & 1023;
        if (taken[i]) return;
        taken[i] = 1;
        colours[i] = colour;
        ++seen;
    };
    bool loses = false;
    for (int32_t y = 0; y < view.height && !loses; ++y) {
        const uint8_t* p = bitmapRow(&view, y);
        for (int32_t x = 0; x < view.width && !loses; ++x, p += step) {
            if (alpha && p[3] == 0 && plan.clearEntry) {
                *transparentEntry = true;
                continue;
            }
            const bool grey = p[0] == p[1] && p[1] == p[2] && (!alpha || p[3] == 255);
            if (plan.step == Step::Bilevel) {
                loses = !grey || (p[0] != 0 && p[0] != 255);
            } else if (plan.step == Step::Grey) {
                // Fewer levels than 256 hold only their own values.
                loses = !grey || (plan.colours < 256 &&
                                  greyLevelValue((p[0] * (plan.colours - 1) + 127) / 255, plan.colours) != p[0]);
            } else {
                note(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | (alpha ? p[3] : 255u));
                loses = seen > plan.colours;
            }
        }
    }
    bitmapFree(&view);
    // The transparent entry is one of the writer's colours.
    if (plan.step == Step::Palette && *transparentEntry && !loses) loses = seen > plan.colours - 1;
    return loses;
}

}  // namespace

namespace {
// A fixed prefix and suffix mark the temporary files as ours, and the id of
// the process that writes them tells a live run's files from those a killed
// run left behind: only the latter are removed later.
const char kTemporaryPrefix[] = ".brimsel-";
const char kTemporarySuffix[] = ".part";

// What goes between the target's name and the unique part: this process's id.
QString ownerMark() { return QLatin1Char('.') + QString::number(qint64(::getpid())); }
}  // namespace

QString writerName(int formatIndex) {
    const char* name = formatShortName(formatIndex);
    return QString::fromUtf8(name ? name : "?").toUpper();
}

QString writerRefusal(int formatIndex, const BitmapRecord* bitmap) {
    if (planFor(writerCaps(formatIndex), bitmap).step != Step::Refuse) return QString();
    return QCoreApplication::translate("ImageSave", "The %1 writer cannot take %2 picture of %3 x %4 pixels")
        .arg(writerName(formatIndex), QCoreApplication::translate("ImageSave", pictureTypeText(bitmap)))
        .arg(bitmap->width)
        .arg(bitmap->height);
}

QString writerReduction(int formatIndex, const BitmapRecord* bitmap) {
    const WritePlan plan = planFor(writerCaps(formatIndex), bitmap);
    if (kindOf(bitmap) == kKindBilevel) return QString();  // widened, nothing lost
    bool transparentEntry = false;
    if (!reductionLoses(bitmap, plan, &transparentEntry)) return QString();
    const QString writer = writerName(formatIndex);
    switch (plan.step) {
    case Step::Palette:
        if (transparentEntry)
            return QCoreApplication::translate("ImageSave",
                                               "Reduced to %1 colours and a transparent one, the most the %2 writer takes")
                .arg(plan.colours - 1)
                .arg(writer);
        return QCoreApplication::translate("ImageSave", "Reduced to %1 colours, the most the %2 writer takes")
            .arg(plan.colours)
            .arg(writer);
    case Step::Grey:
        return QCoreApplication::translate("ImageSave", "Made grey in %1 levels, the most the %2 writer takes")
            .arg(plan.colours)
            .arg(writer);
    case Step::Bilevel:
        return QCoreApplication::translate("ImageSave", "Made black and white, all the %1 writer takes").arg(writer);
    default: return QString();
    }
}

QString writerSizeRefusal(int formatIndex, const BitmapRecord* bitmap) {
    return QCoreApplication::translate("ImageSave", "The %1 writer cannot take a picture of %2 x %3 pixels")
        .arg(writerName(formatIndex))
        .arg(bitmap->width)
        .arg(bitmap->height);
}

QString writerProfileLoss(const BitmapRecord* bitmap, const SaveParams& params, const ProfileConversion& profile) {
    if (!(params.flags & kSaveKeepIcc) || !profile.manage || bitmap->pixelType == kPixBilevel ||
        !metadataHasColourProfile(bitmap->metadata) || !colourDescriptionLost(bitmap, params.formatIndex))
        return QString();
    const QString writer = writerName(params.formatIndex);
    if (!metadataFindIcc(bitmap->metadata))
        return QCoreApplication::translate(
                   "ImageSave", "The %1 writer cannot keep the gamma and chromaticities: the colours were converted to sRGB")
            .arg(writer);
    return QCoreApplication::translate("ImageSave",
                                       "The %1 writer cannot keep the colour profile: the colours were converted to sRGB")
        .arg(writer);
}

uint32_t keepingLoadFlags(int formatIndex) {
    const WriterCaps caps = writerCaps(formatIndex);
    return (holdsDeep(caps) ? uint32_t(kLoadKeepDeep) : 0u) | (holdsCmyk(caps) ? uint32_t(kLoadKeepCmyk) : 0u);
}

QString writerExtension(int formatIndex, const BitmapRecord* bitmap) {
    const WriterCaps caps = writerCaps(formatIndex);
    const WritePlan plan = planFor(caps, bitmap);
    if (plan.entry < 0 || !caps.entry[plan.entry].extension) return QString();
    return QString::fromLatin1(caps.entry[plan.entry].extension);
}

// Writing goes to a private name in the target folder; only a complete file replaces the target.
QString temporaryBeside(const QString& path) {
    const QFileInfo target(path);
    // Room for the prefix, the unique part and the suffix within a name's 255 bytes.
    QString base = target.fileName();
    while (QFile::encodeName(base).size() > 200) base.chop(1);
    QString name;
    int openErrno = 0;
    // Made here, not through Qt's temporary file, whose failures may leave no
    // reason: a folder another batch removed meanwhile must say ENOENT.
    QByteArray pattern = QFile::encodeName(target.absolutePath() + QLatin1Char('/') + QLatin1String(kTemporaryPrefix) +
                                           base + ownerMark() + QStringLiteral(".XXXXXX") +
                                           QLatin1String(kTemporarySuffix));
    const int fd = ::mkostemps(pattern.data(), int(std::strlen(kTemporarySuffix)), O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        name = QFile::decodeName(pattern);
        // A process ending at once removes it; one that is ending writes nothing more.
        if (!registerPartialOutput(name)) {
            QFile::remove(name);
            name.clear();
            openErrno = EINTR;
        }
    } else {
        openErrno = errno;
    }
    // A folder that cannot take the file says why.
    if (name.isEmpty()) errno = openErrno;
    return name;
}

namespace {

// One look at the folder: the levels that are missing are made (and added
// to made), and a file is written and removed.
int folderTakesFilesOnce(const QString& path, QStringList* made) {
    QStringList missing;
    for (QString at = path;;) {
        const QFileInfo info(at);
        if (info.exists()) {
            if (!info.isDir()) return ENOTDIR;
            break;
        }
        const QString above = info.absolutePath();
        if (above == at) return ENOENT;
        missing.prepend(at);
        at = above;
    }
    int error = 0;
    for (const QString& level : qAsConst(missing)) {
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
            // Another batch made it in the meantime: it is used, and not ours to remove.
            if (errno == EEXIST && QFileInfo(level).isDir()) continue;
            error = errno;
            break;
        }
        made->append(level);
    }
    if (error == 0) {
        // Access bits say nothing of /proc, /sys or a full quota: a real file does.
        const QString probe = temporaryBeside(path + QStringLiteral("/probe"));
        if (probe.isEmpty()) error = errno ? errno : EIO;
        else QFile::remove(probe);
    }
    return error;
}

}  // namespace

int folderTakesFilesError(const QString& folder) {
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Batches started together into the same new folders make and remove
    // levels under each other's feet. Those of this process look one at a
    // time; against those of other processes, a level that vanished or
    // appeared between the look and the step is looked at again, and the
    // levels a batch made stay until its last look, so that only another
    // batch's end can fail a look.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> lock(oneAtATime);
    constexpr int kLooks = 8;
    QStringList made;
    int error = 0;
    for (int look = 0; look < kLooks; ++look) {
        error = folderTakesFilesOnce(path, &made);
        if (error != ENOENT && error != EEXIST && error != ENOTDIR) break;
    }
    // Deepest first; a level another batch still uses is not empty and stays.
    std::sort(made.begin(), made.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& level : qAsConst(made)) ::rmdir(QFile::encodeName(level).constData());
    return error;
}

qint64 temporaryOwner(const QString& fileName) {
    static const QRegularExpression pattern(QStringLiteral("^%1.*\\.([1-9][0-9]{0,9})\\.[A-Za-z0-9]{6}%2$")
                                                .arg(QRegularExpression::escape(QLatin1String(kTemporaryPrefix)),
                                                     QRegularExpression::escape(QLatin1String(kTemporarySuffix))));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

bool isOurTemporaryName(const QString& fileName) { return temporaryOwner(fileName) != 0; }

namespace {
// Whether the process that wrote a temporary file has ended. A process we
// may not signal (another user's) is alive; so is this one.
bool ownerEnded(qint64 pid) {
    if (pid <= 0 || pid == qint64(::getpid()) || pid > qint64(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
}  // namespace

int removeStaleTemporaries(const QString& folder, const QDateTime& before) {
    int removed = 0;
    const QDir dir(folder);
    // Private folders hold the files of a result of several files.
    const QStringList names = dir.entryList({QLatin1String(kTemporaryPrefix) + QLatin1Char('*') +
                                             QLatin1String(kTemporarySuffix)},
                                            QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks |
                                                QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QFileInfo file(dir.filePath(name));
        // Another batch's file in the making, or a user's file of a like name, stays.
        if (!ownerEnded(temporaryOwner(name)) || file.lastModified() >= before) continue;
        if (file.isDir() ? QDir(file.filePath()).removeRecursively() : QFile::remove(file.filePath())) ++removed;
    }
    return removed;
}

namespace {

// The process's umask, read without changing it (other threads create files).
mode_t processUmask() {
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok) return mode_t(value & 0777);
                }
        // Before any batch thread runs, setting it and back is harmless.
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

}  // namespace

mode_t outputFileMode(const QString& path) {
    // The entry itself: a link (or anything else that is no regular file)
    // lends the result nothing, nor does what it points to.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0666 & ~processUmask();
}

// Puts a finished temporary file in place of the target, with the mode of
// the regular file it replaces, else a new file's.
bool replaceWith(const QString& temp, const QString& path, const FileIdentity* expected, bool* changed) {
    const QFileInfo written(temp);
    if (written.size() <= 0) {
        // Gone with its folder, say: the system's reason is that it is not there.
        errno = written.exists() ? 0 : ENOENT;
        return false;
    }
    ::chmod(QFile::encodeName(temp).constData(), outputFileMode(path));
    return commitPartialOutput(temp, [&] {
        if (!expected)
            return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
        const GuardedOutcome outcome = replaceIfStill(temp, path, *expected);
        if (outcome == GuardedOutcome::Changed && changed) *changed = true;
        return outcome == GuardedOutcome::Done;
    });
}

bool removePartial(const QString& temp) {
    forgetPartialOutput(temp);
    return QFile::remove(temp);
}

bool rebuildExifThumbnail(const BitmapRecord* source, BitmapRecord* target) {
    int32_t bw = 160, bh = 120;
    int32_t ow = 0, oh = 0;
    const bool hadThumbnail = exifFindThumbnailSize(source->metadata, &ow, &oh) != 0;
    if (hadThumbnail && ow > 0 && oh > 0) bw = ow, bh = oh;
    if ((bw > bh && source->width < source->height) || (bw < bh && source->width > source->height)) std::swap(bw, bh);

    bool stored = false;
    BitmapRecord thumb{};
    if (transformResizeToFit(const_cast<BitmapRecord*>(source), &thumb, bw, bh, kFitKeepAspect, kResizeBilinear) ==
            kImageOk &&
        thumb.pixels && prepareThumbnail(&thumb)) {
        const int64_t capacity = int64_t(thumb.bytesPerLine) * thumb.height + 4096;
        std::vector<uint8_t> jpeg(size_t(capacity), 0);
        int32_t length = 0;
        ImageResult r = exifEncodeThumbnail(thumb.pixels, thumb.width, thumb.height, thumb.bytesPerLine, thumb.components,
                                     jpeg.data(), int32_t(capacity), &length, 80);
        if (r == kImageOk && length > 65000)
            r = exifEncodeThumbnail(thumb.pixels, thumb.width, thumb.height, thumb.bytesPerLine, thumb.components,
                                     jpeg.data(), int32_t(capacity), &length, 70);
        if (r == kImageOk) {
            exifSetThumbnail(&target->metadata, jpeg.data(), uint32_t(length));
            stored = exifHoldsThumbnail(target->metadata, jpeg.data(), length);
        }
    }
    bitmapFree(&thumb);
    if (!stored && exifFindThumbnailSize(target->metadata, &ow, &oh)) exifRemoveThumbnail(target->metadata, 0);
    return stored;
}

namespace {

void collectName(void* user, const char* path) { static_cast<QStringList*>(user)->append(QFile::decodeName(path)); }

// A new private folder beside path for the files of one result; empty when
// none can be made.
QString stagingFolderBeside(const QString& path) {
    const QFileInfo target(path);
    QString base = target.fileName();
    while (QFile::encodeName(base).size() > 200) base.chop(1);
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString unique;
        for (int i = 0; i < 6; ++i) unique += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
        const QString folder = target.absolutePath() + QLatin1Char('/') + QLatin1String(kTemporaryPrefix) + base +
                               ownerMark() + QLatin1Char('.') + unique + QLatin1String(kTemporarySuffix);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            if (registerPartialOutput(folder)) return folder;
            QDir(folder).removeRecursively();
            errno = EINTR;
            return QString();
        }
        if (errno != EEXIST) return QString();
    }
    return QString();
}

}  // namespace

QStringList writtenFiles(int formatIndex, const BitmapRecord* bitmap, const QString& path) {
    QStringList names;
    const QByteArray target = QFile::encodeName(path);
    writerWrittenFiles(formatIndex, bitmap ? writerPixelTypeOf(bitmap->pixelType) : 0, target.constData(),
                       collectName, &names);
    return names;
}

bool saveTakesRowsAsMade(const BitmapRecord* bm, const SaveRequest& request) {
    const SaveParams& params = request.params;
    const int format = params.formatIndex;
    if (!formatHasTraits(format, kFormatWritesRowsInOrder)) return false;
    // No sRGB copy (srgbForWriter).
    const ProfileConversion& profile = request.profile;
    const bool cmykLost = bm->pixelType == kPixCmyk && !holdsCmyk(writerCaps(format));
    const bool keptAsItIs = (params.flags & kSaveKeepIcc) && !cmykLost && !colourDescriptionLost(bm, format);
    const bool srgbCopy = profile.manage && bm->pixelType != kPixBilevel && !keptAsItIs &&
                          (metadataHasColourProfile(bm->metadata) || bm->pixelType == kPixCmyk);
    if (srgbCopy) return false;
    // No working copy for the writer.
    const WritePlan plan = planFor(writerCapsFor(params), bm);
    if (plan.step != Step::Keep || plan.whiten) return false;
    const bool jpeg = isKnownFormat(format, KnownJpeg) || isKnownFormat(format, KnownJpegli);
    if (isKnownFormat(format, KnownJpegli) && params.jpegliSwitch && metadataFindIcc(bm->metadata)) return false;
    // No thumbnail made from the pixels (one the writer leaves out with the
    // Exif block cannot change the file).
    return !(request.rebuildThumbnail && jpeg && params.keepExif && metadataFind(bm->metadata, kMetaExif));
}

ImageResult stageImage(const QString& path, BitmapRecord* bm, const SaveRequest& request, StagedOutput* staged) {
    *staged = StagedOutput();
    const int format = request.params.formatIndex;
    BitmapRecord srgb{};
    srgbForWriter(bm, request.params, request.profile, &srgb);
    BitmapRecord* source = srgb.pixels ? &srgb : bm;
    BitmapRecord work{};
    if (!convertForWriter(source, &work, planFor(writerCapsFor(request.params), source))) {
        bitmapFree(&srgb);
        return kImageBadPixelType;
    }

    if (isKnownFormat(format, KnownJpegli) && request.params.jpegliSwitch && metadataFindIcc(source->metadata)) {
        // XYB output starts from sRGB pixels of the source.
        bitmapFree(&work);
        work = BitmapRecord{};
        if (bitmapCrop(source, &work, nullptr) == kImageOk)
            bitmapIccConvert(&work, nullptr, nullptr, 0, 0);
        else
            work = BitmapRecord{};
    }

    BitmapRecord* out = work.pixels ? &work : source;
    // Only an Exif block the picture has is brought up to date: one that was
    // removed (Clean metadata) or never there stays away.
    if (request.rebuildThumbnail && (isKnownFormat(format, KnownJpeg) || isKnownFormat(format, KnownJpegli)) &&
        metadataFind(out->metadata, kMetaExif))
        rebuildExifThumbnail(source, out);
    exifSetImageSize(out->metadata, bm->width, bm->height);

    // The files this picture makes, named before anything is written.
    staged->targets = writtenFiles(format, out, path);
    const bool severalFiles = staged->targets != QStringList{path};
    ImageResult result = kImageCannotCreate;
    QString written;
    SaveParams params = request.params;
    // The private name must not grow an extension of its own.
    params.flags &= ~uint32_t(kSaveFixExtension | kSaveReturnPath);
    const QByteArray target = QFile::encodeName(path);
    if (severalFiles) {
        // All of them go into a private folder under their own names.
        staged->folder = stagingFolderBeside(path);
        if (!staged->folder.isEmpty()) {
            for (const QString& name : qAsConst(staged->targets))
                staged->staged << staged->folder + QLatin1Char('/') + QFileInfo(name).fileName();
            written = staged->folder + QLatin1Char('/') + QFileInfo(path).fileName();
            params.targetPath = nullptr;
        }
    } else {
        written = temporaryBeside(path);
        if (!written.isEmpty()) staged->staged << written;
        params.targetPath = target.constData();
    }
    if (!written.isEmpty()) {
        char failedFile[PATH_MAX] = {};
        result = imageSave(QFile::encodeName(written).constData(), out, &params, nullptr, 0, failedFile,
                           sizeof failedFile);
        // The caller reports the system's reason of a failure, not the checks'.
        int failureErrno = errno;
        const int failedAt = staged->staged.indexOf(QFile::decodeName(failedFile));
        if (severalFiles && failedAt >= 0) staged->failedFile = staged->targets.at(failedAt);
        // Every file named is there and holds something, and nothing else was made.
        for (int i = 0; i < staged->staged.size(); ++i) {
            const QFileInfo facts(staged->staged.at(i));
            const qint64 size = facts.size();
            // A file gone with its folder (removed during the save) says so.
            if (result == kImageOk && !facts.exists() && failureErrno == 0) failureErrno = ENOENT;
            if (size <= 0 && result == kImageOk) {
                result = kImageWriteError;
                if (severalFiles) staged->failedFile = staged->targets.at(i);
            }
            staged->bytes += qMax<qint64>(0, size);
        }
        if (severalFiles && result == kImageOk &&
            QDir(staged->folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size() !=
                staged->staged.size())
            result = kImageWriteError;
        errno = failureErrno;
    }
    const int failureErrno = errno;
    if (result != kImageOk) dropStaged(staged);
    if (work.pixels) bitmapFree(&work);
    bitmapFree(&srgb);
    errno = failureErrno;
    return result;
}

bool commitStaged(StagedOutput* staged, int* replaced) {
    if (replaced) *replaced = 0;
    if (staged->staged.isEmpty()) return false;
    if (staged->folder.isEmpty()) {
        if (replaced && QFileInfo::exists(staged->targets.first())) *replaced = 1;
        if (replaceWith(staged->staged.first(), staged->targets.first(), staged->guarded ? &staged->expected : nullptr,
                        &staged->targetChanged))
            return true;
        const int failureErrno = errno;
        if (!staged->targetChanged) dropStaged(staged);
        errno = failureErrno;
        return false;
    }
    int existed = 0;
    const bool done = commitPartialOutput(staged->folder, [&] {
        // The files replaced wait in the private folder until every new one is in place.
        QList<QPair<QString, QString>> moved, asides;
        bool ok = true;
        int i = 0;
        for (; i < staged->targets.size(); ++i) {
            const QString& target = staged->targets.at(i);
            const QFileInfo old(target);
            ::chmod(QFile::encodeName(staged->staged.at(i)).constData(), outputFileMode(target));
            if (staged->guarded) {
                // Only what was there when the result was named is replaced:
                // it is set aside and checked there; a file that appeared
                // where there was none stays where it is.
                const FileIdentity expected = staged->expectedFiles.value(target);
                if (expected.known) {
                    const QString aside = staged->folder + QStringLiteral("/replaced-%1").arg(i);
                    if (std::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) == 0) {
                        asides.append({aside, target});
                        ++existed;
                        if (identityAt(aside) != expected) {
                            staged->targetChanged = true;
                            ok = false;
                            break;
                        }
                    } else if (errno != ENOENT) {  // one gone meanwhile is simply taken
                        ok = false;
                        break;
                    }
                }
                ok = renameNoReplace(staged->staged.at(i), target);
                if (!ok) {
                    if (errno == EEXIST) staged->targetChanged = true;
                    break;
                }
                moved.append({target, staged->staged.at(i)});
                continue;
            }
            if (old.exists() || old.isSymLink()) {
                const QString aside = staged->folder + QStringLiteral("/replaced-%1").arg(i);
                ok = std::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) == 0;
                if (!ok) break;
                asides.append({aside, target});
                ++existed;
            }
            ok = std::rename(QFile::encodeName(staged->staged.at(i)).constData(),
                             QFile::encodeName(target).constData()) == 0;
            if (!ok) break;
            moved.append({target, staged->staged.at(i)});
        }
        if (!ok) {
            // All or none: what went in goes back, and so do the files it replaced.
            const int failureErrno = errno;
            staged->failedFile = staged->targets.at(i);
            for (const auto& m : moved) std::rename(QFile::encodeName(m.first).constData(), QFile::encodeName(m.second).constData());
            for (const auto& a : asides) std::rename(QFile::encodeName(a.first).constData(), QFile::encodeName(a.second).constData());
            existed = 0;
            errno = failureErrno;
        }
        return ok;
    });
    const int failureErrno = errno;
    if (done || !staged->targetChanged) dropStaged(staged);
    errno = failureErrno;
    if (replaced) *replaced = existed;
    return done;
}

void dropStaged(StagedOutput* staged) {
    if (!staged->folder.isEmpty()) {
        forgetPartialOutput(staged->folder);
        QDir(staged->folder).removeRecursively();
    } else {
        for (const QString& file : qAsConst(staged->staged)) removePartial(file);
    }
    staged->staged.clear();
    staged->folder.clear();
}

ImageResult saveImage(const QString& path, BitmapRecord* bm, const SaveRequest& request, QStringList* written) {
    StagedOutput staged;
    ImageResult result = stageImage(path, bm, request, &staged);
    if (result == kImageOk && !commitStaged(&staged)) result = kImageWriteError;
    if (written) *written = result == kImageOk ? staged.targets : QStringList();
    return result;
}

struct MultiPageOutput {
    MultiPageHandle* handle = nullptr;
    QString target, temp;
    QByteArray targetName;  // what the writer names the document after
    ImageResult result = kImageOk;
    FileIdentity expected;  // what was at the target when the writer was opened
    int systemError = 0;    // the system's reason of the first failure, 0 for none
};

namespace {

// The reason the system gave for a failure just met, kept when none was kept yet.
void keepSystemError(MultiPageOutput* out, int error) {
    if (out->systemError == 0) out->systemError = error;
}

}  // namespace

MultiPageOutput* openMultiPageWriter(const QString& path, int pageCount, const SaveParams& params,
                                     const FileIdentity* expected, int* systemError) {
    auto* out = new MultiPageOutput;
    out->target = path;
    out->expected = expected ? *expected : identityAt(path);
    errno = 0;
    out->temp = temporaryBeside(path);
    out->targetName = QFile::encodeName(path);
    SaveParams named = params;
    named.targetPath = out->targetName.constData();
    if (out->temp.isEmpty() ||
        multiPageOpen(&out->handle, QFile::encodeName(out->temp).constData(), pageCount, &named) != kImageOk) {
        if (systemError) *systemError = errno;
        if (!out->temp.isEmpty()) removePartial(out->temp);
        delete out;
        return nullptr;
    }
    return out;
}

ImageResult addMultiPage(MultiPageOutput* out, BitmapRecord* bm, const SaveParams& params,
                         const ProfileConversion& profile) {
    if (!out) return kImageBadParameter;
    SaveParams named = params;
    named.targetPath = out->targetName.constData();
    BitmapRecord srgb{}, work{};
    srgbForWriter(bm, named, profile, &srgb);
    BitmapRecord* page = srgb.pixels ? &srgb : bm;
    // Each format's add takes its own pixel types; only transparency its
    // palette cannot mark is settled here, as a single save would.
    const WritePlan plan = planFor(writerCapsFor(named), page);
    if (plan.whiten && convertForWriter(page, &work, plan) && work.pixels) page = &work;
    errno = 0;
    const ImageResult r = multiPageAdd(out->handle, page, &named);
    if (r != kImageOk) keepSystemError(out, errno);
    bitmapFree(&work);
    bitmapFree(&srgb);
    if (r != kImageOk && out->result == kImageOk) out->result = r;
    return r;
}

int multiPageSystemError(const MultiPageOutput* out) { return out ? out->systemError : 0; }

ImageResult closeMultiPageWriter(MultiPageOutput* out, const std::function<bool()>& beforeReplace,
                                 bool* targetChanged, int* systemError) {
    if (!out) return kImageBadParameter;
    errno = 0;
    const ImageResult closed = multiPageClose(out->handle);
    if (closed != kImageOk) keepSystemError(out, errno);
    ImageResult r = out->result != kImageOk ? out->result : closed;
    if (r == kImageOk && QFileInfo(out->temp).size() <= 0) r = kImageWriteError;
    if (r == kImageOk && beforeReplace && !beforeReplace()) r = kImageWriteError;
    bool changed = false;
    if (r == kImageOk) {
        errno = 0;
        if (!replaceWith(out->temp, out->target, &out->expected, &changed)) {
            r = kImageWriteError;
            keepSystemError(out, errno);
        }
    }
    if (targetChanged) *targetChanged = changed;
    if (systemError) *systemError = r != kImageOk ? out->systemError : 0;
    if (r != kImageOk) removePartial(out->temp);
    delete out;
    return r;
}

void discardMultiPageWriter(MultiPageOutput* out) {
    if (!out) return;
    multiPageClose(out->handle);
    removePartial(out->temp);
    delete out;
}
