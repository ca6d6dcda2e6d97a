#include "lib/ops/writeplan.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "lib/core/metadata.h"
#include "lib/core/resize.h"
#include "lib/ops/alpha.h"
#include "lib/ops/canvas.h"
#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"

namespace {

const uint8_t kWhite[3] = {255, 255, 255};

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
    bm->palette[kPalAlpha + t] = 0;  // read where the palette's alpha plane counts
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x)
            if (clear[size_t(y) * size_t(bm->width) + size_t(x)]) row[x] = uint8_t(t);
    }
    bm->colorsUsed = int16_t(t + 1);
    bm->transparentIndex = int16_t(t);
}

// Whether any pixel shows nothing (*clear) or shows partly (*partial).
void transparencyOf(const BitmapRecord* bm, bool* clear, bool* partial) {
    *clear = *partial = false;
    if (!bm->pixels) return;
    if (bm->pixelType == kPixPalette) {
        if (!bitmapPaletteHasAlpha(bm)) return;
        uint8_t used[256];
        usedPaletteEntries(bm, used);
        for (int i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const unsigned a = bitmapPaletteEntryAlpha(bm, i);
            *clear = *clear || a == 0;
            *partial = *partial || (a > 0 && a < 255);
        }
        return;
    }
    const int a = pixelTypeAlphaByte(bm->pixelType);
    if (a < 0 || (bm->bitsPerComponent != 8 && bm->bitsPerComponent != 16)) return;
    const bool deep = bm->bitsPerComponent == 16;
    const unsigned top = deep ? 65535u : 255u;
    for (int32_t y = 0; y < bm->height && !(*clear && *partial); ++y) {
        const uint8_t* row = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x) {
            unsigned v;
            if (deep) {
                uint16_t s;
                std::memcpy(&s, row + int64_t(x) * 8 + 2 * a, 2);
                v = s;
            } else {
                v = row[int64_t(x) * 4 + a];
            }
            *clear = *clear || v == 0;
            *partial = *partial || (v > 0 && v < top);
        }
    }
}

ImageResult runStep(BitmapRecord* from, BitmapRecord* out, const WritePlan& plan) {
    switch (plan.step) {
    case kWriteBilevel: return convertToBilevel(from, out, kDitherFloydSteinberg);
    case kWriteGrey:
        if (plan.colours >= 256) return convertBitmapType(from, out, kTargetGrey256, kDitherNone);
        return convertToGreyLevels(from, out, plan.colours, kDitherNone);
    case kWritePalette:
        if (from->pixelType == kPixPalette && from->bitsPerComponent <= 8)
            return mergeNearestColours(from, out, plan.colours);
        return convertToPalette(from, out, plan.colours, kDitherFloydSteinberg);
    case kWriteGreyRamp: return greyToPalette(from, out);
    case kWriteCompact: return compactPalette(from, out);
    case kWriteRgb: return convertBitmapType(from, out, kTargetRgb, kDitherNone);
    case kWriteRgba: return convertBitmapType(from, out, kTargetRgba, kDitherNone);
    default: return kImageBadParameter;
    }
}

}  // namespace

WriterCaps writerCapsOf(int formatIndex) {
    WriterCaps c;
    FormatInfoRecord info;
    if (formatIndex < 0 || formatGetInfo(formatIndex, &info, 0) < 0) return c;
    c.known = true;
    c.paletteTransparency = formatWritesPaletteTransparency(formatIndex);
    c.paletteAlpha = formatWritesPaletteAlpha(formatIndex);
    c.alphaClearOnly = formatAlphaClearOnly(formatIndex);
    for (const WriteCapability& e : info.capabilities) {
        if (e.pixelType == -1) break;
        c.entry[c.count++] = e;
    }
    return c;
}

void writerCapsDrop(WriterCaps* caps, int16_t pixelType) {
    int kept = 0;
    for (int i = 0; i < caps->count; ++i)
        if (caps->entry[i].pixelType != pixelType) caps->entry[kept++] = caps->entry[i];
    caps->count = kept;
}

bool writerCapsHoldAlpha(const WriterCaps* caps) {
    for (int i = 0; i < caps->count; ++i)
        if (caps->entry[i].pixelType & (kPixAny4 & ~kPixCmyk)) return true;
    return false;
}

bool writerCapsHoldCmyk(const WriterCaps* caps) {
    for (int i = 0; i < caps->count; ++i)
        if (caps->entry[i].pixelType == kPixCmyk) return true;
    return false;
}

bool writerCapsHoldDeep(const WriterCaps* caps) {
    for (int i = 0; i < caps->count; ++i)
        if (caps->entry[i].pixelType & (kPixRgb16 | kPixRgba16)) return true;
    return false;
}

WritePlan writePlanFor(const WriterCaps* caps, const BitmapRecord* bm) {
    const WriterCaps& c = *caps;
    WritePlan p;
    if (!c.known) return p;  // the save itself reports the format
    const PictureKind kind = kindOf(bm);
    if (c.count == 0) {
        // A writer that lists nothing takes the one-byte types and three channels.
        if (kind == kKindTrue && (hasAlpha(bm) || bm->pixelType == kPixCmyk)) p.step = kWriteRgb;
        p.whiten = kind == kKindPalette && hasAlpha(bm) && !c.paletteTransparency;
        return p;
    }
    int colours = claimedColours(bm);
    uint8_t used[256];
    if (kind == kKindPalette && hasAlpha(bm) && !c.paletteTransparency) {
        // Transparency the writer's palette cannot mark is kept as alpha where
        // the writer holds it, else it shows white, as a flattened picture would.
        p.whiten = true;
        if (writerCapsHoldAlpha(&c) && firstEntry(c, bm, isTrueEntry, 0) >= 0) {
            p.step = kWriteRgba;
            p.entry = firstEntry(c, bm, isTrueEntry, 0);
            return p;
        }
    }
    if (kind == kKindPalette && bm->pixels) {
        const int n = usedPaletteEntries(bm, used);
        if (n < colours && firstEntry(c, bm, isPaletteEntry, colours) < 0 &&
            firstEntry(c, bm, isPaletteEntry, n) >= 0) {
            p.step = kWriteCompact;
            p.entry = firstEntry(c, bm, isPaletteEntry, n);
            p.colours = n;
            return p;
        }
    }
    auto pick = [&](WriteStep step, int entry, int n) {
        p.step = step;
        p.entry = entry;
        p.colours = n;
        return entry >= 0;
    };
    // The picture as it is, or widened without loss.
    switch (kind) {
    case kKindBilevel:
        if (pick(kWriteKeep, firstEntry(c, bm, isBilevelEntry, 2), 2)) return p;
        if (pick(kWriteGrey, firstEntry(c, bm, isGreyEntry, 2), 0)) return p.colours = limitOf(c.entry[p.entry]), p;
        if (pick(kWritePalette, firstEntry(c, bm, isPaletteEntry, 2), 2)) return p;
        if (pick(kWriteRgb, firstEntry(c, bm, isTrueEntry, 0), 0)) return p;
        break;
    case kKindGrey:
        if (pick(kWriteKeep, firstEntry(c, bm, isGreyEntry, colours), colours)) {
            if (bm->bitsPerComponent > 8 && !writerCapsHoldDeep(&c)) p.step = kWriteReduce8;
            return p;
        }
        if (pick(kWriteGreyRamp, firstEntry(c, bm, isPaletteEntry, colours), colours)) return p;
        if (pick(kWriteRgb, firstEntry(c, bm, isTrueEntry, 0), 0)) return p;
        break;
    case kKindPalette:
        if (pick(kWriteKeep, firstEntry(c, bm, isPaletteEntry, colours), colours)) return p;
        if (pick(hasAlpha(bm) && writerCapsHoldAlpha(&c) ? kWriteRgba : kWriteRgb, firstEntry(c, bm, isTrueEntry, 0),
                 0))
            return p;
        break;
    case kKindTrue:
        if (firstEntry(c, bm, isTrueEntry, 0) >= 0) {
            p.entry = firstEntry(c, bm, isTrueEntry, 0);
            const bool deepLost = bm->bitsPerComponent > 8 && !writerCapsHoldDeep(&c);
            const bool cmykLost = bm->pixelType == kPixCmyk && !writerCapsHoldCmyk(&c);
            const bool alphaLost = hasAlpha(bm) && !writerCapsHoldAlpha(&c);
            if (cmykLost || alphaLost) p.step = kWriteRgb;
            else if (deepLost) p.step = kWriteReduce8;
            return p;
        }
        break;
    }
    // Fewer colours: a palette keeps the most of a coloured picture, grey
    // levels the most of a grey one, black and white is the last resort.
    const bool greyFirst = kind == kKindGrey || kind == kKindBilevel;
    const int palette = widestEntry(c, bm, isPaletteEntry), grey = widestEntry(c, bm, isGreyEntry);
    if (greyFirst && grey >= 0) return pick(kWriteGrey, grey, limitOf(c.entry[grey])), p;
    p.clearEntry = c.paletteTransparency && kind == kKindTrue && hasAlpha(bm);
    if (palette >= 0) return pick(kWritePalette, palette, limitOf(c.entry[palette])), p;
    p.clearEntry = false;
    if (grey >= 0) return pick(kWriteGrey, grey, limitOf(c.entry[grey])), p;
    if (pick(kWriteBilevel, firstEntry(c, bm, isBilevelEntry, 2), 2)) return p;
    p = WritePlan{};
    p.step = kWriteRefuse;
    return p;
}

bool writePlanConvert(BitmapRecord* src, BitmapRecord* work, const WritePlan* planned) {
    const WritePlan& plan = *planned;
    if (plan.step == kWriteRefuse) return false;
    if (plan.step == kWriteKeep && !plan.whiten) return true;
    BitmapRecord* current = src;
    BitmapRecord stage{};
    ImageResult r = kImageOk;
    if (plan.whiten) {
        r = whitenTransparentEntries(src, &stage, plan.step == kWriteRgba);
        if (r == kImageOk) advance(&current, work, &stage);
        if (r == kImageOk && plan.step == kWriteKeep) return true;
    }
    // Eight bits first: the reducing steps work on bytes.
    if (src->bitsPerComponent > 8 && plan.step != kWriteRgb && plan.step != kWriteRgba) {
        stage = BitmapRecord{};
        r = convertReduceTo8Bits(src, &stage);
        if (r == kImageOk) advance(&current, work, &stage);
    }
    // Transparency a palette, grey or bilevel writer cannot hold shows white.
    const bool flatten = plan.step != kWriteRgba && plan.step != kWriteCompact && plan.step != kWriteKeep &&
                         (current->pixelType & kPixTrueColor) && hasAlpha(current);
    // A writer that marks a transparent entry gets one for the fully
    // transparent pixels; partly transparent ones are composed on white.
    std::vector<uint8_t> clear;
    WritePlan step = plan;
    if (r == kImageOk && flatten) {
        stage = BitmapRecord{};
        r = current->bitsPerComponent > 8 ? convertReduceTo8Bits(current, &stage) : ImageResult(kImageOk);
        if (r == kImageOk && stage.pixels) advance(&current, work, &stage);
        if (plan.clearEntry && plan.step == kWritePalette) clear = fullyTransparent(current);
        if (!clear.empty()) step.colours = std::max(1, plan.colours - 1);
        stage = BitmapRecord{};
        r = r == kImageOk ? alphaFlatten(current, &stage, kWhite) : r;
        if (r == kImageOk) advance(&current, work, &stage);
    }
    const bool done = (plan.step == kWriteRgb && flatten) || plan.step == kWriteReduce8;
    if (r == kImageOk && !done) {
        stage = BitmapRecord{};
        r = runStep(current, &stage, step);
        if (r == kImageOk && !clear.empty() && stage.pixelType == kPixPalette && stage.palette)
            markTransparentEntry(&stage, clear);
        if (r == kImageOk) {
            // Grey, palette and bilevel results no longer fit an RGB profile.
            if (plan.step != kWriteRgb && plan.step != kWriteRgba && plan.step != kWriteCompact)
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

bool writePlanLoses(const BitmapRecord* bm, const WritePlan* planned, bool* transparentEntry) {
    const WritePlan& plan = *planned;
    *transparentEntry = false;
    if (plan.step != kWritePalette && plan.step != kWriteGrey && plan.step != kWriteBilevel) return false;
    // A palette picture reaches a palette step only when it uses more
    // entries than the writer takes.
    if ((kindOf(bm) == kKindPalette && plan.step == kWritePalette) || !bm->pixels) return true;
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
            if (plan.step == kWriteBilevel) {
                loses = !grey || (p[0] != 0 && p[0] != 255);
            } else if (plan.step == kWriteGrey) {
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
    if (plan.step == kWritePalette && *transparentEntry && !loses) loses = seen > plan.colours - 1;
    return loses;
}

WriteAlphaKept writePlanAlphaKept(const WriterCaps* caps, const WritePlan* plan, const BitmapRecord* bm) {
    bool clear = false, partial = false;
    transparencyOf(bm, &clear, &partial);
    if (!clear && !partial) return kWriteAlphaKept;
    if (!caps->known || plan->step == kWriteRefuse) return kWriteAlphaKept;  // the save reports otherwise
    const PictureKind kind = kindOf(bm);
    // Four channels keep every level of alpha, unless the writer keeps only
    // what shows nothing.
    const bool four =
        plan->step == kWriteRgba ||
        (kind == kKindTrue && writerCapsHoldAlpha(caps) && (plan->step == kWriteKeep || plan->step == kWriteReduce8));
    if (four && !caps->alphaClearOnly) return kWriteAlphaKept;
    // A palette entry marked transparent keeps what shows nothing.
    const bool paletteKept = kind == kKindPalette && !plan->whiten &&
                             (plan->step == kWriteKeep || plan->step == kWriteCompact || plan->step == kWritePalette);
    const bool marked = four || (caps->paletteTransparency && (paletteKept || plan->clearEntry));
    const bool partialKept = paletteKept && caps->paletteAlpha;
    if (marked && (!partial || partialKept)) return kWriteAlphaKept;
    return marked && clear ? kWriteAlphaClearOnly : kWriteAlphaLost;
}
