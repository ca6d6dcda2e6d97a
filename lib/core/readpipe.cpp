// begin-image and put-lines: the reader's description becomes a bitmap, rows
// flow through the row converters, the optional thumbnail reduction and the
// orientation rules into it.
#include "lib/core/readpipe.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/info_text.h"
#include "lib/core/resize_fixed.h"

namespace {

int64_t bytesPerSample(int bitsPerPlane) { return (int64_t(bitsPerPlane) + 7) / 8; }

// Whether the header's samples are deeper than a byte, each of bitsPerPlane
// bits: a reader of byte samples that names its components gives the whole
// pixel's bits instead (8 for each component).
bool deepSamples(const ImageHeaderRecord* h) {
    return h->components >= 1 && h->bitsPerPlane > 8 && h->bitsPerPlane != 8 * h->components;
}

const char* colorModelName(int code) { return infoColorModelName(code); }

// Rows that end-image leaves as they are: 8-bit grey or RGB, no palette,
// colour profile or alpha to apply, upright.
bool rowsStayAsStored(const ReadContext* ctx, const ImageHeaderRecord* h, int type) {
    const LoadParams& p = ctx->params;
    const uint32_t plain = kLayoutSequentialRows | kLayoutFinalRows;
    if ((h->layoutFlags & plain) != plain || (h->layoutFlags & ~plain) != 0 || h->planes != 1) return false;
    if (h->orientation != 0 || p.rowFlags != 0 || h->transparentIndex >= 0) return false;
    const bool grey = h->components == 1 && h->bitsPerPlane == 8 && type == kPixGrey;
    const bool rgb = h->components == 3 && h->bitsPerPlane == 24 &&
                     (type == kPixAny3 || (type == kPixAny4 && !(p.flags & kLoadTrueColorAsCmyk)));
    if (!grey && !rgb) return false;
    // The profile transforms of end-image, which rows taken as they come would not match.
    const int f = p.iccFlags;
    return !(rgb && (((f & 2) && metadataFindIcc(ctx->metadata)) || ((f & 3) && p.rgbProfileChoice > 0)));
}

// A resize while reading takes rows that end-image leaves as they are and a
// bitmap to write: each row is resampled as it comes.
bool filteredWhileReading(const ReadContext* ctx, const ImageHeaderRecord* h, const ReadRowState& st) {
    const LoadParams& p = ctx->params;
    if (p.resizeWhileReading < kResizeHermite || p.rowSink || ctx->noPixels) return false;
    if (p.targetWidth == h->width && p.targetHeight == h->height) return false;
    return rowsStayAsStored(ctx, h, st.outputPixelType);
}

// CMYK rows kept as CMYK whose only step at end-image is the inversion of
// Adobe's convention, which each row can take on its own.
bool cmykOnlyInverted(const ReadContext* ctx, const ImageHeaderRecord* h, int type) {
    const LoadParams& p = ctx->params;
    if ((h->layoutFlags & ~uint32_t(kLayoutSequentialRows)) != kRowCmykInverted ||
        !(h->layoutFlags & kLayoutSequentialRows) || h->planes != 1)
        return false;
    if (h->orientation != 0 || p.rowFlags != 0 || h->transparentIndex >= 0) return false;
    return h->components == 4 && h->bitsPerPlane == 32 && type == kPixAny4 && readerFinishedPixelType(ctx) == kPixCmyk;
}

LoadRowSink* rowSinkOf(const ReadContext* ctx) { return static_cast<LoadRowSink*>(ctx->params.rowSink); }

// Whether the rows of the image begun can go to the load's sink (before the
// sink is asked): the reader's metadata is all there, end-image has no
// step over the whole picture, nothing reduces it, it is the read's first.
bool rowsMayGoToSink(const ReadContext* ctx, const ImageHeaderRecord* h, int type, bool firstImage) {
    const LoadParams& p = ctx->params;
    if (!p.rowSink || ctx->noPixels || !firstImage || (ctx->transformFlags & 1)) return false;
    if (p.targetWidth >= 1 && p.targetHeight >= 1) return false;
    if (!formatHasTraits(ctx->formatIndex, kFormatMetadataBeforeRows)) return false;
    return rowsStayAsStored(ctx, h, type) || cmykOnlyInverted(ctx, h, type);
}

// A row as end-image would leave it: CMYK in Adobe's convention inverted.
void finishSinkRow(const ReadContext* ctx, uint8_t* row) {
    const ReadRowState& st = ctx->rows;
    if ((st.layoutFlags & kLayoutCmykAny) != kRowCmykInverted) return;
    const int64_t n = int64_t(st.outputWidth) * st.outputBytesPerPixel;
    for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(~row[i]);
}

// Output size and reduction mode for a thumbnail target.
void chooseReduction(ReadContext* ctx, const ImageHeaderRecord* h, ReadRowState* st) {
    const LoadParams& p = ctx->params;
    st->outputWidth = h->width;
    st->outputHeight = h->height;
    st->reduction.mode = kReduceNone;
    const bool preview = h->fullWidth > 0;
    if (p.targetWidth < 1 || p.targetHeight < 1 || (p.previewPolicy == 1 && preview)) return;
    if (p.flags & kLoadShrinkOnLoad) {
        if (!filteredWhileReading(ctx, h, *st)) return;
        st->reduction.mode = kReduceFiltered;
        st->outputWidth = p.targetWidth;
        st->outputHeight = p.targetHeight;
        return;
    }
    if (h->width <= p.targetWidth && h->height <= p.targetHeight) return;
    double v = h->height;
    if ((p.flags & kLoadThumbnailAspect) && h->xDpi >= 51 && h->yDpi > 0 && h->xDpi != h->yDpi)
        v = double(h->height) * h->xDpi / h->yDpi;
    const double hd = double(p.targetWidth) * v / h->width + 0.5;
    if (hd < 0) return;
    int32_t outW = p.targetWidth, outH = p.targetHeight;
    const int32_t hh = int32_t(hd);
    if (p.targetHeight < hh) {
        const int32_t w = int32_t(double(p.targetHeight) * h->width / v + 0.5);
        outW = w < 1 ? 1 : w;
    } else {
        outH = hh < 1 ? 1 : hh;
    }
    if (outW > h->width) outW = h->width;
    if (outH > h->height) outH = h->height;
    int mode;
    if (p.reduceMode == kReduceBoxFilter) {
        mode = ((st->layoutFlags & kLayoutNoBoxFilter) || h->bitsPerPlane != 24 || h->planes != 1)
                   ? kReduceAverageAfter
                   : kReduceBoxFilter;
    }
    else
        mode = (st->layoutFlags & kLayoutResizeAfter) ? kReduceResizeAfter : kReduceIndexMaps;
    st->reduction.mode = mode;
    if (mode == kReduceIndexMaps || mode == kReduceBoxFilter) {
        st->outputWidth = outW;
        st->outputHeight = outH;
    }
}

ImageResult setUpIndexMaps(ReadRowState* st) {
    st->rowMap = static_cast<int32_t*>(checkedMalloc(uint64_t(st->height) * 4));
    st->columnMap = static_cast<int32_t*>(checkedMalloc(uint64_t(st->width) * 4));
    if (!st->rowMap || !st->columnMap) return kImageNoMemory;
    int32_t last = -1;
    for (int32_t i = 0; i < st->height; ++i) {
        const int32_t m = int32_t(int64_t(i) * st->outputHeight / st->height);
        st->rowMap[i] = m == last ? -1 : m;
        if (m != last) last = m;
    }
    const bool bilevel = st->outputPixelType == kPixBilevel;
    const bool planeRows = (st->layoutFlags & kRowPlaneByPlane) && st->planes > 1;
    if (bilevel) {
        // For bilevel output the map runs over output columns.
        for (int32_t i = 0; i < st->outputWidth; ++i)
            st->columnMap[i] = int32_t(int64_t(st->width) * i / st->outputWidth);
        st->reduction.bilevelOutputRow =
            static_cast<uint8_t*>(checkedCalloc(uint64_t(st->width) * uint64_t(st->inputBytesPerPixel) + 4));
        if (!st->reduction.bilevelOutputRow) return kImageNoMemory;
    } else {
        for (int32_t i = 0; i < st->width; ++i) {
            const int64_t col = int64_t(i) * st->outputWidth / st->width;
            st->columnMap[i] = int32_t(planeRows ? col : col * st->inputBytesPerPixel);
        }
    }
    return kImageOk;
}

ImageResult setUpBoxFilter(ReadRowState* st) {
    ReductionState& r = st->reduction;
    r.inputRowCopy = static_cast<uint8_t*>(checkedCalloc(uint64_t(st->width) * uint64_t(st->inputBytesPerPixel) + 16));
    if (!r.inputRowCopy) return kImageNoMemory;
    return boxReducerInit(&r.box, st->width, st->height, st->outputWidth, st->outputHeight, st->inputBytesPerPixel,
                          512);
}

void printHeader(const ReadContext* ctx, const ImageHeaderRecord* h, int bits) {
    const char* model = colorModelName(h->colorModel);
    if (h->compression) {
        char comp[32];
        infoCompressionName(comp, sizeof comp, h->compression, h->compressionText);
        std::printf("A %s (%s) - %s was recognized : ", h->formatText, model, comp);
    } else {
        std::printf("A %s (%s) was recognized : ", h->formatText, model);
    }
    std::printf("%s\n", ctx->path ? ctx->path : "");
    std::printf("    Width:%d Height:%d with %lu colors\n", h->width, h->height,
                1ul << (bits < 24 ? bits : 24));
    std::printf("    Nplanes : %d      Bitscount : %d\n", h->planes, h->bitsPerPlane);
    std::printf("    Bytes Per Plane : %d \n", h->bytesPerPlane);
    std::printf("    xdpi : %d         ydpi : %d\n", h->xDpi, h->yDpi);
}

// The row the bitmap stores a reader's row in, by the orientation rule.
int32_t targetRow(const ReadContext* ctx, int32_t row, int32_t height) {
    const bool flip = (ctx->rows.orientation & kOrientBottomUp) != (ctx->params.rowFlags & kOrientBottomUp);
    return flip ? height - 1 - row : row;
}

bool mirrorRows(const ReadContext* ctx) {
    return (ctx->rows.orientation & kOrientMirrored) != (ctx->params.rowFlags & kOrientMirrored);
}

// Progress, percent and cancel polling after one more row; true to stop.
bool countRow(ReadContext* ctx, int32_t total) {
    ReadRowState& st = ctx->rows;
    const LoadParams& p = ctx->params;
    ++ctx->rowsDone;
    if ((p.flags & kLoadProgressBar) && total > 0) {
        const int32_t mark = int32_t(int64_t(ctx->rowsDone) * 60 / total);
        if (mark != ctx->progressMark) {
            ctx->progressMark = mark;
            std::fputc('*', stderr);
        }
    }
    if (p.progressCallback && p.progressCallback(ctx->rowsDone - 1, total, p.progressUserData)) ctx->cancelled = 1;
    ++st.rowCounter;
    if (p.cancelCallback && p.cancelCallback(p.cancelUserData)) {
        ctx->cancelled = 1;
    } else if (p.percentCallback && total > 0) {
        const int32_t percent = int32_t(uint32_t(st.rowCounter) * 100u / uint32_t(total));
        if (percent != st.lastPercent) {
            st.lastPercent = percent;
            p.percentCallback(percent, p.percentUserData);
        }
    }
    return ctx->cancelled != 0;
}

// Writes the intermediate row of output row `row` into the bitmap; false when nothing was written.
bool storeRow(ReadContext* ctx, const uint8_t* intermediate, int plane, int32_t row, int32_t width) {
    BitmapRecord* bm = ctx->bitmap;
    if (!bm->pixels || row < 0 || row >= bm->height || !ctx->rows.converterTwo) return false;
    ctx->rows.converterTwo(intermediate, plane, bitmapRow(bm, row), width, &ctx->rows);
    return true;
}

// Zeroes the rows of a bitmap allocated unset that no row has reached yet, so
// a reader that stops early leaves no stale memory in the image.
void fillUnsetRows(ReadContext* ctx) {
    ReadRowState& st = ctx->rows;
    if (!st.pixelsUnset) return;
    st.pixelsUnset = 0;
    const BitmapRecord* bm = ctx->bitmap;
    if (!bm || !bm->pixels) return;
    for (int32_t r = st.rowsFilled; r < st.height; ++r) {
        const int32_t y = targetRow(ctx, r, st.height);
        if (y >= 0 && y < bm->height) std::memset(bitmapRow(bm, y), 0, size_t(bm->bytesPerLine));
    }
}

// A reader may not hand over more rows than its row buffer holds.
int clampRowCount(const ReadContext* ctx, int count) {
    const ReadRowState& st = ctx->rows;
    if (st.inputRowStride <= 0) return count;
    int64_t oneRow = int64_t(st.width) * (st.inputBytesPerPixel > 4 ? st.inputBytesPerPixel : 4);
    if (oneRow < st.inputRowStride) oneRow = st.inputRowStride;
    const int64_t planeBytes = int64_t(st.planes) * st.bytesPerPlane;
    if (oneRow < planeBytes) oneRow = planeBytes;
    const int64_t room = ctx->rowBufferSize - oneRow;
    const int64_t rows = room < 0 ? 1 : room / st.inputRowStride + 1;
    return count > rows ? int(rows) : count;
}

void noteAlpha(ReadContext* ctx, const uint8_t* row, int32_t width) {
    const ReadRowState& st = ctx->rows;
    if (ctx->alphaSeen || !(st.layoutFlags & kLayoutAlphaMaybeUnused) || st.bits != 32 ||
        st.outputBytesPerPixel != 4)
        return;
    for (int32_t x = 0; x < width; ++x)
        if (row[4 * x + 3]) {
            ctx->alphaSeen = 1;
            return;
        }
}

// One whole input row, in the filter's input copy, through the box filter;
// stores the output row it closes.
void boxFilterStore(ReadContext* ctx) {
    ReadRowState& st = ctx->rows;
    ReductionState& rd = st.reduction;
    noteAlpha(ctx, rd.inputRowCopy, st.width);
    if (!boxReducerAddRow(&rd.box, rd.inputRowCopy, st.outputRowBuffer)) return;
    storeRow(ctx, st.outputRowBuffer, 0, targetRow(ctx, rd.box.row - 1, st.outputHeight), st.outputWidth);
}

}  // namespace

void rowReverseBits(uint8_t* row, int32_t width) {
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
        const int a = bitRowGet(row, i), b = bitRowGet(row, j);
        bitRowPut(row, i, b);
        bitRowPut(row, j, a);
    }
}

void rowReversePixels(uint8_t* row, int32_t width, int step) {
    uint8_t tmp[16];
    if (step < 1 || step > 16) return;
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
        std::memcpy(tmp, row + int64_t(i) * step, size_t(step));
        std::memcpy(row + int64_t(i) * step, row + int64_t(j) * step, size_t(step));
        std::memcpy(row + int64_t(j) * step, tmp, size_t(step));
    }
}

void readerHeaderInit(ImageHeaderRecord* h) {
    std::memset(h, 0, sizeof *h);
    h->planes = 1;
    h->bitsPerPlane = 1;
    h->rowsPerCall = 1;
    h->fullComponents = 1;
    h->fullBits = 8;
    h->transparentIndex = -1;
}

void readerFormatText(ImageHeaderRecord* h, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(h->formatText, sizeof h->formatText, format, args);
    va_end(args);
}

void readerHeaderPlanes(ImageHeaderRecord* h, const char* formatText, int32_t width, int32_t height, int planes,
                        int bits) {
    readerHeaderInit(h);
    if (formatText) readerFormatText(h, "%s", formatText);
    readerHeaderShape(h, width, height, planes, bits);
}

void readerHeaderShape(ImageHeaderRecord* h, int32_t width, int32_t height, int planes, int bits) {
    h->width = width;
    h->height = height;
    h->planes = int16_t(planes);
    h->bitsPerPlane = int16_t(bits);
    h->bytesPerPlane = int32_t((int64_t(width) * int16_t(bits) + 7) / 8);
}

// The cause alone, for a failure whose words are the code's.
static ImageResult noteCause(ReadContext* ctx, ImageResult result, ImageFailure cause) {
    ctx->failure = cause;
    return result;
}

void readerSetMessage(ReadContext* ctx, const char* text) { readerFail(ctx, kImageOk, kFailOther, text); }

ImageResult readerFail(ReadContext* ctx, ImageResult result, ImageFailure cause, const char* text) {
    infoTextCopy(ctx->message, sizeof ctx->message, text);
    ctx->failure = cause;
    return result;
}

void readerSetTruncated(ReadContext* ctx, const char* module) {
    std::snprintf(ctx->message, sizeof ctx->message, "%s : truncated", module && *module ? module : "Image");
    ctx->failure = kFailTruncated;
}

// The reader's name in a message: its own, or the entry's.
static const char* moduleName(const ReadContext* ctx, const char* module) {
    if (module && *module) return module;
    const FormatEntry* e = formatEntryAt(ctx->formatIndex);
    // A long description would push the reason itself out of the message.
    if (e) return e->description && std::strlen(e->description) < 32 ? e->description : e->shortName;
    return nullptr;
}

ImageResult readerCutShort(ReadContext* ctx, const char* module) {
    readerSetTruncated(ctx, moduleName(ctx, module));
    return kImageCorrupt;
}

ImageResult readerRefuseSides(ReadContext* ctx, const char* module, int64_t width, int64_t height, int32_t limit) {
    const char* name = moduleName(ctx, module);
    const auto put = [&](const char* n) {
        return std::snprintf(ctx->message, sizeof ctx->message, "%s : %lld x %lld, over the size limit of %d a side",
                             n ? n : "Image", static_cast<long long>(width), static_cast<long long>(height), limit);
    };
    // Where the entry's description leaves no room for the limit, its short
    // name (as the user writes it) stands in.
    const FormatEntry* e = formatEntryAt(ctx->formatIndex);
    if (put(name) >= int(sizeof ctx->message) && !module && e && e->shortName) {
        char shortName[16] = {};
        for (size_t i = 0; i + 1 < sizeof shortName && e->shortName[i]; ++i)
            shortName[i] = char(std::toupper(static_cast<unsigned char>(e->shortName[i])));
        put(shortName);
    }
    return noteCause(ctx, kImageNotRecognised, kFailTooLarge);
}

ImageResult readerCutIfEarly(ReadContext* ctx, ImageResult r, const char* module) {
    return r == kImageReadError && !ctx->begun ? readerCutShort(ctx, module) : r;
}

int32_t readerGetPage(ReadContext* ctx, int flag) { return flag ? 0 : ctx->params.page; }

int readerPollCancel(ReadContext* ctx) {
    const LoadParams& p = ctx->params;
    if (p.progressCallback && p.progressCallback(0, 1, p.progressUserData)) ctx->cancelled = 1;
    return ctx->cancelled;
}

// Frees every buffer begin-image allocated.
void readerReleaseRows(ReadContext* ctx) {
    fillUnsetRows(ctx);
    ReadRowState& st = ctx->rows;
    std::free(st.rowBuffer);
    std::free(st.unpackBuffer);
    std::free(st.outputRowBuffer);
    std::free(st.reduction.inputRowCopy);
    std::free(st.reduction.bilevelOutputRow);
    boxReducerFree(&st.reduction.box);
    fixedStreamFree(st.reduction.stream);
    st.reduction.stream = nullptr;
    std::free(st.reduction.tileBand);
    std::free(st.columnMap);
    std::free(st.rowMap);
    st.rowBuffer = st.unpackBuffer = st.outputRowBuffer = nullptr;
    st.reduction.inputRowCopy = st.reduction.bilevelOutputRow = nullptr;
    st.reduction.tileBand = nullptr;
    st.reduction.tileBandBytes = 0;
    st.columnMap = st.rowMap = nullptr;
}

// One header check, in a fixed order: zero and impossible values first, then
// the pipeline's own limits; resolutions out of range are dropped, not refused.
static ImageResult checkImageHeader(ImageHeaderRecord* h) {
    const int32_t bits = int32_t(h->planes) * h->bitsPerPlane;
    if (h->planes < 1 || h->bitsPerPlane < 1 || bits < 1 || h->components < 0) return kImageNotRecognised;
    if (h->width < 1 || h->height < 1) return kImageNotRecognised;
    if (bits > 32) return kImageNotRecognised;
    // One plane of packed pixels deeper than a byte is one of the known
    // layouts; the row converters have no other (and would overrun for one).
    if (h->components == 0 && h->planes == 1 && bits > 8 && bits != 12 && bits != 15 && bits != 16 &&
        bits != 24 && bits != 32)
        return kImageNotRecognised;
    if (h->width > kReaderMaxSide || h->height > kReaderMaxSide) return kImageNotRecognised;
    if (h->xDpi < 3 || h->xDpi > 10000 || h->yDpi < 3 || h->yDpi > 10000) h->xDpi = h->yDpi = 0;
    return kImageOk;
}

// What get-info reports of the header.
static void fillImageInfo(const ImageHeaderRecord* h, ImageInfoRecord* info) {
    infoTextCopy(info->formatText, sizeof info->formatText, h->formatText);
    info->orientation = h->orientation;
    if (h->components > 0) {
        info->components = h->components;
        info->bits = h->bitsPerPlane;
    } else if (h->bitsPerPlane <= 8) {
        info->components = h->planes;
        info->bits = h->bitsPerPlane;
    } else {
        info->components = int16_t(h->bitsPerPlane / 8);
        info->bits = 8;
    }
    if (info->components == 1 && (h->bitsPerPlane == 15 || h->bitsPerPlane == 16) &&
        (h->layoutFlags & kLayoutPacked16)) {
        info->components = 3;
        info->bits = 8;
    }
    info->planes = h->planes;
    info->bitsPerPlane = h->bitsPerPlane;
    info->xDpi = int16_t(h->xDpi);
    info->yDpi = int16_t(h->yDpi);
    info->colorModel = h->colorModel;
    info->compression = h->compression;
    infoTextCopy(info->compressionText, sizeof info->compressionText, h->compressionText);
    if (h->fullWidth > 0) {
        info->width = h->fullWidth;
        info->height = h->fullHeight;
        info->bytesPerPlane = h->fullBytesPerPlane;
        info->bits = int16_t(h->fullBits);
        info->components = int16_t(h->fullComponents);
    } else {
        info->width = h->width;
        info->height = h->height;
        info->bytesPerPlane = h->bytesPerPlane;
    }
}

// The bitmap's pixel type for the header and the load's flags, and its bytes
// per pixel.
static int chooseOutputType(const LoadParams& p, const ImageHeaderRecord* h, int32_t bits, int* outBytesPerPixel) {
    const uint32_t f = p.flags;
    const int comps = h->components;
    int type;
    if ((f & kLoadTrueColorAsCmyk) && (bits == 24 || bits == 32))
        type = kPixAny4;
    else if ((h->layoutFlags & kLayoutCmykAny) && bits == 32)
        type = kPixAny4;
    else if (comps >= 2)
        type = (comps == 4 || (f & kLoadPreferFourChannels)) ? kPixAny4 : kPixAny3;
    else if (bits <= 8)
        type = (f & kLoadIndexedAsTrueColor) ? ((f & kLoadPreferFourChannels) ? kPixAny4 : kPixAny3)
                                              : ((bits == 1 && !(f & kLoadBilevelAsGrey)) ? kPixBilevel : kPixGrey);
    else if (bits <= 24)
        type = (comps == 1 && bits >= 10) ? kPixGrey : ((f & kLoadPreferFourChannels) ? kPixAny4 : kPixAny3);
    else
        type = comps == 1 ? kPixGrey : ((f & kLoadPreferThreeChannels) ? kPixAny3 : kPixAny4);
    int outBpp = type == kPixAny4 ? 4 : (type == kPixAny3 ? 3 : 1);
    const int64_t sample = bytesPerSample(h->bitsPerPlane);
    if (deepSamples(h) && (f & kLoadKeepDeep)) {
        if (type == kPixAny4) {
            type = h->bitsPerPlane <= 16 ? kPixRgba16 : kPixRgba32;
            outBpp = int(4 * sample);
        } else {
            type = h->bitsPerPlane <= 16 ? kPixRgb16 : kPixRgb32;
            outBpp = int(comps * sample);
        }
    }
    *outBytesPerPixel = outBpp;
    return type;
}

// A header may claim no more decoded bytes than the file can hold at its
// format's best compression, nor more pixels than the caps allow: tiny files
// announcing huge images fail here, before anything is allocated.
static ImageResult checkClaimedSize(ReadContext* ctx, const ImageHeaderRecord* h) {
    uint64_t rowBytes, claimed;
    const uint64_t bits = uint64_t(int64_t(h->planes) * h->bitsPerPlane);
    if (!checkedMul(uint64_t(h->width), bits, &rowBytes) ||
        !checkedMul((rowBytes + 7) / 8, uint64_t(h->height), &claimed) ||
        !libraryCheckImageSize(h->width, h->height, (rowBytes + 7) / 8))
        return noteCause(ctx, kImageBadParameter, kFailTooLarge);
    // Fewer bytes than the rows need even at the best compression: the file
    // was cut (or its header says more than it holds), and the line says so.
    if (!libraryCheckClaimedBytes(claimed, ctx->sourceBytes, h->bestRatio)) {
        if (!ctx->message[0]) readerSetTruncated(ctx, moduleName(ctx, nullptr));
        return noteCause(ctx, kImageBadParameter, kFailTruncated);
    }
    return kImageOk;
}

// The output bitmap at the reduced size, its rows aligned as the load asks.
static ImageResult setUpBitmap(ReadContext* ctx, const ImageHeaderRecord* h, int type, bool leaveUnset) {
    ReadRowState& st = ctx->rows;
    const LoadParams& p = ctx->params;
    const int comps = h->components;
    const int64_t a = p.rowAlignment < 1 ? 1 : p.rowAlignment;
    const int64_t w = st.outputWidth;
    int64_t bpl;
    switch (type) {
    case kPixRgb16: bpl = a * ((comps * w * 2 + a - 1) / a); break;
    case kPixRgba16: bpl = a * ((4 * w * 2 + a - 1) / a); break;
    case kPixRgb32: bpl = a * ((comps * w * 4 + a - 1) / a); break;
    case kPixRgba32: bpl = a * ((4 * w * 4 + a - 1) / a); break;
    case kPixBilevel: bpl = a * ((w + 8 * a - 1) / (8 * a)); break;
    case kPixGrey: bpl = a * ((w + a - 1) / a); break;
    case kPixAny4: bpl = a * ((4 * w + a - 1) / a); break;
    default: bpl = a * ((3 * w + a - 1) / a); break;
    }
    // Sizes are checked in 64 bits before anything is allocated.
    if (bpl > INT32_MAX || !libraryCheckImageSize(st.outputWidth, st.outputHeight, uint64_t(bpl)))
        return kImageBadParameter;
    st.outputBytesPerLine = int32_t(bpl);
    const bool allocate = !p.rowSink && !ctx->noPixels;
    bitmapFree(ctx->bitmap);  // an earlier image of the same read
    const int mode = !allocate ? 0 : (leaveUnset ? 2 : 1);
    if (bitmapInitForReader(ctx->bitmap, uint16_t(type), int32_t(bpl), st.outputWidth, st.outputHeight, mode) != kImageOk)
        return kImageNoMemory;
    st.pixelsUnset = mode == 2 ? 1 : 0;
    st.rowsFilled = 0;
    if (st.pixelsUnset) {
        // Rows are written pixel by pixel: only the alignment padding needs zeros now.
        const int64_t used = int64_t(st.outputWidth) * st.outputBytesPerPixel;
        BitmapRecord* bm = ctx->bitmap;
        if (used < bpl)
            for (int32_t y = 0; y < st.outputHeight; ++y) std::memset(bitmapRow(bm, y) + used, 0, size_t(bpl - used));
    }
    ctx->bitmap->rowAlignment = uint8_t(a > 255 ? 255 : a);
    return kImageOk;
}

// The reader's row buffer, the unpacking buffer and the intermediate row.
static ImageResult setUpRowBuffers(ReadContext* ctx, ImageHeaderRecord* h) {
    ReadRowState& st = ctx->rows;
    const int comps = h->components;
    const int64_t sample = bytesPerSample(h->bitsPerPlane);
    const int32_t bits = int32_t(h->planes) * h->bitsPerPlane;
    const int64_t g = comps > 0 ? comps * sample : (bits > 8 ? (bits + 7) / 8 : 1);
    int64_t rowBytes = int64_t(st.rowsPerCall) * h->width * g;
    const int64_t planeBytes = int64_t(h->planes) * st.bytesPerPlane;
    if (planeBytes > rowBytes) rowBytes = planeBytes;
    if (uint64_t(rowBytes) > libraryLimits().maxPixelBytes) return kImageBadParameter;

    int64_t stride;
    if (st.layoutFlags & kRowPlaneByPlane)
        stride = (st.layoutFlags & kRowInterleavedPlanes) ? int64_t(st.bytesPerPlane) * h->planes : h->width;
    else if (comps == 0)
        stride = planeBytes;
    else
        stride = sample * h->width * comps;
    if (stride > INT32_MAX) return kImageBadParameter;
    st.inputRowStride = int32_t(stride);

    // A band holds rowsPerCall rows a stride apart, however far the reader
    // pads its rows past their pixels.
    int64_t bandBytes = int64_t(st.rowsPerCall) * stride;
    if (bandBytes < rowBytes) bandBytes = rowBytes;
    // Room past the last row: the converters may read a whole widest pixel
    // row from it, and put-lines only hands over rows that leave that room.
    int64_t reach = int64_t(h->width) * (g > 8 ? g : 8);
    if (reach < planeBytes) reach = planeBytes;
    const int64_t bufferBytes = bandBytes + reach + 1024;
    if (uint64_t(bufferBytes) > libraryLimits().maxPixelBytes) return kImageBadParameter;
    st.rowBuffer = static_cast<uint8_t*>(checkedCalloc(uint64_t(bufferBytes)));
    if (!st.rowBuffer) return kImageNoMemory;
    ctx->rowBufferSize = bufferBytes;
    h->rowBuffer = st.rowBuffer;

    int64_t unpack;
    if (st.layoutFlags & kRowInterleavedPlanes)
        unpack = 8 * int64_t(st.bytesPerPlane);
    else if (h->planes == 1 && !(st.layoutFlags & kRowUnpackedSamples) && h->bitsPerPlane <= 8) {
        const int64_t per = 8 / h->bitsPerPlane;
        unpack = (h->width + per - 1) / per * per;
    } else if (h->planes > 1 && h->bitsPerPlane <= 8)
        unpack = 8 * int64_t(st.bytesPerPlane);
    else
        unpack = rowBytes;
    // Converters also write whole pixels of the full width through it.
    if (unpack < rowBytes) unpack = rowBytes;
    st.unpackBuffer = static_cast<uint8_t*>(checkedCalloc(uint64_t(unpack) + 1024));
    if (!st.unpackBuffer) return kImageNoMemory;

    int64_t outRowWidth = h->width;
    if (st.inputBytesPerPixel == 1 && outRowWidth < 4) outRowWidth = 4;
    st.outputRowBuffer = static_cast<uint8_t*>(checkedCalloc(uint64_t(outRowWidth) * st.inputBytesPerPixel + 16));
    if (!st.outputRowBuffer) return kImageNoMemory;
    return kImageOk;
}

// Whether the reader's rows, each written whole, cover the bitmap: a reader
// of sequential rows at full size into 8-bit pixels that converter two writes
// completely. Such a bitmap is not zeroed first.
static bool rowsFillWholeBitmap(const ReadRowState* st, const ImageHeaderRecord* h, int type) {
    if (!(h->layoutFlags & kLayoutSequentialRows) || (st->layoutFlags & kRowPlaneByPlane)) return false;
    if (st->reduction.mode == kReduceIndexMaps || st->reduction.mode == kReduceBoxFilter) return false;
    if (st->outputWidth != st->width || st->outputHeight != st->height) return false;
    return type == kPixGrey || type == kPixAny3 || type == kPixAny4;
}

// The layout a reader may decode straight into: plain 8-bit grey or RGB rows
// whose bitmap pixels differ at most in channel order and a full alpha byte.
static int16_t directFormFor(const ReadRowState& st, const ImageHeaderRecord* h, const LoadParams& p) {
    if ((h->layoutFlags & ~uint32_t(kLayoutSequentialRows | kLayoutFinalRows)) != 0 || h->planes != 1)
        return kDirectNone;
    const int type = st.outputPixelType;
    if (h->components == 1 && h->bitsPerPlane == 8) return type == kPixGrey ? kDirectGrey : kDirectNone;
    if (h->components != 3 || h->bitsPerPlane != 24) return kDirectNone;
    const int o = p.channelOrder;
    if (type == kPixAny3) return o == 0 ? kDirectRgb : kDirectBgr;
    if (type != kPixAny4 || (p.flags & kLoadTrueColorAsCmyk)) return kDirectNone;
    return o == 0 ? kDirectRgbx : o == 1 ? kDirectXbgr : o == 3 ? kDirectXrgb : kDirectBgrx;
}

ImageResult readerBeginImage(ReadContext* ctx, ImageHeaderRecord* h) {
    const bool firstImage = !ctx->begun;
    ctx->begun = 1;
    ctx->progressMark = -1;
    const ImageResult checked = checkImageHeader(h);
    if (checked != kImageOk && (h->width > kReaderMaxSide || h->height > kReaderMaxSide))
        return readerRefuseSides(ctx, nullptr, h->width, h->height);
    if (checked != kImageOk) return noteCause(ctx, checked, kFailBadHeader);
    const int32_t bits = int32_t(h->planes) * h->bitsPerPlane;
    // A second image of the same context may not reuse the first one's buffers.
    readerReleaseRows(ctx);
    if (ctx->info) fillImageInfo(h, ctx->info);
    if (ctx->infoOnly) {
        // A load turns transposed storage at end-image and swaps the size
        // there; get-info ends here, so it reports the turned size itself.
        if (ctx->info && orientationIsTransposed(h->orientation)) {
            const int32_t t = ctx->info->width;
            ctx->info->width = ctx->info->height;
            ctx->info->height = t;
        }
        return kImageStopInfo;
    }
    const ImageResult claimed = checkClaimedSize(ctx, h);
    if (claimed) return claimed;

    LoadParams& p = ctx->params;
    if (p.flags & kLoadVerbose) printHeader(ctx, h, bits);
    if (p.flags & kLoadProgressBar) std::fputs("------------------------------------------------------------\r", stderr);
    ctx->cancelled = 0;
    if (h->layoutFlags & kLayoutLabAny) p.flags |= kLoadPreferThreeChannels;
    if (h->xDpi == 0) h->xDpi = 72;
    if (h->yDpi == 0) h->yDpi = 72;
    if (h->planes == 1 && h->components == 0) h->layoutFlags &= ~uint32_t(kRowPlaneByPlane);

    const uint32_t f = p.flags;
    const int comps = h->components;
    const int64_t sample = bytesPerSample(h->bitsPerPlane);
    int outBpp = 0;
    const int type = chooseOutputType(p, h, bits, &outBpp);

    ReadRowState& st = ctx->rows;
    st.width = h->width;
    st.height = h->height;
    st.xDpi = int16_t(h->xDpi);
    st.yDpi = int16_t(h->yDpi);
    if (h->xDpi < 0 || h->xDpi > 10000 || h->yDpi < 0 || h->yDpi > 10000) st.xDpi = st.yDpi = 0;
    st.transparentIndex = h->transparentIndex;
    st.layoutFlags = h->layoutFlags;
    st.rowsPerCall = h->rowsPerCall < 1 ? 1 : h->rowsPerCall;
    st.orientation = h->orientation;
    st.bits = int16_t(bits);
    st.planes = h->planes;
    st.bitsPerPlane = h->bitsPerPlane;
    st.components = h->components;
    st.bytesPerPlane = h->bytesPerPlane < 0 ? 0 : h->bytesPerPlane;
    st.extraValue = h->extraValue;
    st.outputPixelType = int16_t(type);
    st.outputBytesPerPixel = int16_t(outBpp);
    st.rowCounter = 0;
    st.lastPercent = -1;
    st.tileProgressSum = 0;
    ctx->rowsDone = 0;
    if (comps == 0)
        st.inputBytesPerPixel = bits > 24 ? 4 : (bits > 8 ? 3 : 1);
    else
        st.inputBytesPerPixel = int32_t((f & kLoadKeepDeep) && deepSamples(h) ? comps * sample : comps);
    st.reduction = ReductionState{};

    // A sink that cannot take these rows leaves the load as one without it.
    if (!rowsMayGoToSink(ctx, h, type, firstImage)) p.rowSink = nullptr;
    chooseReduction(ctx, h, &st);
    st.directForm = kDirectNone;
    ImageResult bitmap = setUpBitmap(ctx, h, type, rowsFillWholeBitmap(&st, h, type));
    if (!bitmap && p.rowSink) {
        BitmapRecord* bm = ctx->bitmap;
        const LoadRowShape shape{bm->width,        bm->height,    readerFinishedPixelType(ctx), uint16_t(outBpp),
                                 bm->bytesPerLine, ctx->metadata, ctx->transformFlags};
        const LoadRowSink* sink = rowSinkOf(ctx);
        if (!profileFitNeedsPixels(ctx->metadata, shape.pixelType) && sink->begin(sink->user, &shape)) {
            st.rowsFilled = 0;
        } else {
            p.rowSink = nullptr;
            bitmap = setUpBitmap(ctx, h, type, rowsFillWholeBitmap(&st, h, type));
        }
    }
    if (bitmap) return noteCause(ctx, bitmap, bitmap == kImageNoMemory ? kFailNoMemory : kFailTooLarge);

    const ImageResult buffers = setUpRowBuffers(ctx, h);
    if (buffers) return buffers;
    if (st.reduction.mode == kReduceIndexMaps) {
        const ImageResult r = setUpIndexMaps(&st);
        if (r) return r;
    } else if (st.reduction.mode == kReduceBoxFilter) {
        const ImageResult r = setUpBoxFilter(&st);
        if (r) return r;
    } else if (st.reduction.mode == kReduceFiltered) {
        const int threads = resizeThreadsFor(int64_t(h->width) * h->height * outBpp);
        st.reduction.stream = fixedStreamBegin(resizeFilterForMode(p.resizeWhileReading), h->width, h->height,
                                               ctx->bitmap, outBpp, threads);
        if (!st.reduction.stream) return kImageNoMemory;
    }
    readerChooseRowConverters(&st, p.channelOrder);
    // Rows resized while reading go to the resampler's rows, never to the
    // bitmap; rows for a sink to its slots.
    if ((st.pixelsUnset || st.reduction.mode == kReduceFiltered || (p.rowSink && rowSinkOf(ctx)->slot)) &&
        !mirrorRows(ctx))
        st.directForm = directFormFor(st, h, p);
    return kImageOk;
}

int readerDirectForm(const ReadContext* ctx) { return ctx->rows.rowBuffer ? ctx->rows.directForm : int(kDirectNone); }

uint8_t* readerDirectRow(ReadContext* ctx, int32_t row) {
    const ReadRowState& st = ctx->rows;
    if (readerDirectForm(ctx) == kDirectNone || row < 0 || row >= st.height) return nullptr;
    if (const LoadRowSink* sink = rowSinkOf(ctx)) {
        uint8_t* slot = sink->slot && row >= st.rowsFilled ? sink->slot(sink->user, row) : nullptr;
        if (!slot) ctx->cancelled = 1;
        return slot;
    }
    if (!ctx->bitmap->pixels) return nullptr;
    if (st.reduction.mode == kReduceFiltered) return fixedStreamRow(st.reduction.stream, row);
    return bitmapRow(ctx->bitmap, targetRow(ctx, row, st.height));
}

ImageResult readerPutDirectLines(ReadContext* ctx, int count) {
    ReadRowState& st = ctx->rows;
    if (readerDirectForm(ctx) == kDirectNone) return ctx->cancelled ? kImageCancelled : kImageOk;
    for (int k = 0; k < count && st.rowsFilled < st.height; ++k) {
        ++st.rowsFilled;
        if (countRow(ctx, st.height)) break;
    }
    if (st.reduction.mode == kReduceFiltered) fixedStreamRowsIn(st.reduction.stream, st.rowsFilled);
    const LoadRowSink* sink = rowSinkOf(ctx);
    if (sink && sink->filled) sink->filled(sink->user, st.rowsFilled);
    return ctx->cancelled ? kImageCancelled : kImageOk;
}

bool readerRowsWanted(const ReadContext* ctx) {
    const LoadRowSink* sink = rowSinkOf(ctx);
    if (!sink || sink->slot) return true;
    const LoadParams& p = ctx->params;
    return (p.flags & kLoadProgressBar) || p.progressCallback || p.percentCallback || p.cancelCallback;
}

ImageResult readerPutLines(ReadContext* ctx, int plane, int row, int count) {
    ReadRowState& st = ctx->rows;
    if (!st.rowBuffer || count <= 0) return ctx->cancelled ? kImageCancelled : kImageOk;
    const bool planeRows = (st.layoutFlags & kRowPlaneByPlane) != 0;
    const int32_t total = planeRows ? st.height * st.planes : st.height;
    const int step = planeRows ? 1 : st.inputBytesPerPixel;
    const int p = planeRows && plane >= 0 && plane < st.planes ? plane : 0;
    count = clampRowCount(ctx, count);
    // A named row below the image is a band's padding; only rows taken from
    // the running counter wrap to the top.
    const bool named = row >= 0;
    if (row >= st.height) return ctx->cancelled ? kImageCancelled : kImageOk;
    if (row < 0) {
        if (st.rowCounter >= st.height) st.rowCounter = 0;
        row = planeRows ? st.rowCounter % st.height : st.rowCounter;
    }
    const bool bilevel = st.outputPixelType == kPixBilevel;
    const bool mirror = mirrorRows(ctx) && !(st.bitsPerPlane == 1 && st.planes > 1);
    const uint8_t* src = st.rowBuffer;
    ReductionState& rd = st.reduction;
    for (int k = 0; k < count; ++k, src += st.inputRowStride) {
        if (named && row + k >= st.height) break;
        const int32_t inputRow = (row + k) % st.height;
        const int32_t target = targetRow(ctx, inputRow, st.height);
        if (countRow(ctx, total)) break;
        if (const LoadRowSink* sink = rowSinkOf(ctx)) {
            // Rows come in order; the sink takes each one whole, or, without
            // a slot, none.
            if (inputRow != st.rowsFilled || !st.converterTwo) continue;
            if (!sink->slot) {
                ++st.rowsFilled;
                continue;
            }
            uint8_t* slot = sink->slot(sink->user, inputRow);
            if (!slot) {
                ctx->cancelled = 1;
                break;
            }
            if (st.converterOne) st.converterOne(src, st.outputRowBuffer, st.width, &st);
            st.converterTwo(st.outputRowBuffer, p, slot, st.width, &st);
            finishSinkRow(ctx, slot);
            ++st.rowsFilled;
            if (sink->filled) sink->filled(sink->user, st.rowsFilled);
            continue;
        }
        if (rd.mode == kReduceFiltered) {
            // Rows come in order; the resampler takes each one whole.
            uint8_t* slot = inputRow == st.rowsFilled ? fixedStreamRow(rd.stream, inputRow) : nullptr;
            if (!slot || !st.converterTwo) continue;
            if (st.converterOne) st.converterOne(src, st.outputRowBuffer, st.width, &st);
            st.converterTwo(st.outputRowBuffer, p, slot, st.width, &st);
            fixedStreamRowsIn(rd.stream, ++st.rowsFilled);
            continue;
        }
        int32_t outRow = target;
        if (rd.mode == kReduceIndexMaps) {
            outRow = st.rowMap[target];
            if (outRow < 0) continue;
        }
        uint8_t* inter = st.outputRowBuffer;
        if (rd.mode == kReduceIndexMaps && bilevel)
            inter = rd.bilevelOutputRow;
        else if (rd.mode == kReduceBoxFilter)
            inter = rd.inputRowCopy;
        if (st.converterOne) st.converterOne(src, inter, st.width, &st);
        if (mirror) {
            if (bilevel)
                rowReverseBits(inter, st.width);
            else
                rowReversePixels(inter, st.width, step);
        }
        if (rd.mode == kReduceIndexMaps) {
            if (bilevel) {
                std::memset(st.outputRowBuffer, 0, size_t((st.outputWidth + 7) / 8));
                for (int32_t i = 0; i < st.outputWidth; ++i)
                    bitRowPut(st.outputRowBuffer, i, bitRowGet(inter, st.columnMap[i]));
            } else {
                // Each input pixel moves left to its byte position; later ones win.
                for (int32_t i = 0; i < st.width; ++i)
                    std::memmove(inter + st.columnMap[i], inter + int64_t(i) * step, size_t(step));
            }
        } else if (rd.mode == kReduceBoxFilter) {
            boxFilterStore(ctx);
            continue;
        }
        if (rd.mode != kReduceBoxFilter) noteAlpha(ctx, st.outputRowBuffer, st.width);
        if (storeRow(ctx, st.outputRowBuffer, p, outRow, st.outputWidth) && inputRow == st.rowsFilled) ++st.rowsFilled;
    }
    return ctx->cancelled ? kImageCancelled : kImageOk;
}

// Flushes the box filter's last open row (end-image).
void readerFlushBoxFilter(ReadContext* ctx) {
    ReadRowState& st = ctx->rows;
    ReductionState& rd = st.reduction;
    if (rd.mode != kReduceBoxFilter || !boxReducerFinish(&rd.box, st.outputRowBuffer)) return;
    storeRow(ctx, st.outputRowBuffer, 0, targetRow(ctx, rd.box.row - 1, st.outputHeight), st.outputWidth);
}

// Makes the resized rows still missing (end-image); rows the reader never
// delivered count as black, as in a bitmap read whole.
void readerFinishFiltered(ReadContext* ctx) {
    ReductionState& rd = ctx->rows.reduction;
    if (rd.mode != kReduceFiltered || !rd.stream || ctx->cancelled) return;
    fixedStreamFinish(rd.stream);
    ctx->transformFlags |= kTransformResizedWhileReading;
}

void readerFinishSinkRows(ReadContext* ctx) {
    ReadRowState& st = ctx->rows;
    const LoadRowSink* sink = rowSinkOf(ctx);
    if (!sink || !st.rowBuffer) return;
    if (!sink->slot) {
        st.rowsFilled = st.height;
        return;
    }
    const int64_t pixelBytes = int64_t(st.outputWidth) * st.outputBytesPerPixel;
    while (st.rowsFilled < st.height && !ctx->cancelled) {
        uint8_t* slot = sink->slot(sink->user, st.rowsFilled);
        if (!slot) {
            ctx->cancelled = 1;
            break;
        }
        std::memset(slot, 0, size_t(pixelBytes));
        finishSinkRow(ctx, slot);
        ++st.rowsFilled;
        if (sink->filled) sink->filled(sink->user, st.rowsFilled);
    }
}

ImageResult readerPutTileLines(ReadContext* ctx, int plane, int row, int count, int x, int width) {
    ReadRowState& st = ctx->rows;
    if (!st.rowBuffer || count <= 0 || x < 0 || x >= st.width || width <= 0 || st.reduction.mode == kReduceFiltered ||
        ctx->params.rowSink)
        return ctx->cancelled ? kImageCancelled : kImageOk;
    if (width > st.width - x) width = st.width - x;
    // Pieces of rows are not counted as filled rows: zero what is left now.
    fillUnsetRows(ctx);
    const bool planeRows = (st.layoutFlags & kRowPlaneByPlane) != 0;
    const int32_t total = planeRows ? st.height * st.planes : st.height;
    const int step = planeRows ? 1 : st.inputBytesPerPixel;
    const int p = planeRows && plane >= 0 && plane < st.planes ? plane : 0;
    // Tiles taller than the last band carry padding rows: they are dropped.
    if (row >= st.height) return ctx->cancelled ? kImageCancelled : kImageOk;
    if (row < 0) row = st.rowCounter % st.height;
    const bool bilevel = st.outputPixelType == kPixBilevel;
    const bool mirror = mirrorRows(ctx) && !(st.bitsPerPlane == 1 && st.planes > 1);
    count = clampRowCount(ctx, count);
    const uint8_t* src = st.rowBuffer;
    ReductionState& rd = st.reduction;
    BitmapRecord* bm = ctx->bitmap;
    if (rd.mode == kReduceBoxFilter) {
        // The box filter takes whole rows: gather this band's pieces first.
        if (planeRows) return ctx->cancelled ? kImageCancelled : kImageOk;
        const int64_t need = int64_t(count) * st.width * st.inputBytesPerPixel;
        if (need > rd.tileBandBytes) {
            std::free(rd.tileBand);
            rd.tileBand = static_cast<uint8_t*>(checkedCalloc(uint64_t(need)));
            rd.tileBandBytes = rd.tileBand ? need : 0;
            if (!rd.tileBand) return kImageNoMemory;
        }
    }
    int done = 0;
    for (int k = 0; k < count; ++k, src += st.inputRowStride) {
        const int32_t inputRow = row + k;
        if (inputRow >= st.height) break;  // the walk stops after the last row
        done = k + 1;
        st.tileProgressSum += width;
        if (st.tileProgressSum >= st.width) {
            st.tileProgressSum = 0;
            if (countRow(ctx, total)) break;
        }
        int32_t target = targetRow(ctx, inputRow, st.height);
        int32_t segX = x, segW = width;
        if (rd.mode == kReduceIndexMaps) {
            target = st.rowMap[target];
            if (target < 0) continue;
        }
        if (mirror) segX = st.width - x - width;
        uint8_t* inter = st.outputRowBuffer;
        if (st.converterOne) st.converterOne(src, inter, width, &st);
        if (mirror) {
            if (bilevel)
                rowReverseBits(inter, width);
            else
                rowReversePixels(inter, width, step);
        }
        if (rd.mode == kReduceBoxFilter) {
            // Pieces wait in the band until the row's last piece arrives.
            std::memcpy(rd.tileBand + int64_t(k) * st.width * st.inputBytesPerPixel + int64_t(segX) * step, inter,
                        size_t(int64_t(width) * step));
            continue;
        }
        if (rd.mode == kReduceIndexMaps && bilevel) {
            // The map runs over output columns: take those whose source pixel is in this piece.
            if (!bm->pixels || target >= bm->height) continue;
            uint8_t* dst = bitmapRow(bm, target);
            for (int32_t i = 0; i < st.outputWidth; ++i) {
                const int32_t c = st.columnMap[i];
                if (c >= segX && c < segX + width) bitRowPut(dst, i, bitRowGet(inter, c - segX));
            }
            continue;
        }
        if (rd.mode == kReduceIndexMaps) {
            const int32_t first = st.columnMap[segX];
            const int32_t last = st.columnMap[segX + width - 1];
            for (int32_t i = 0; i < width; ++i)
                std::memmove(inter + (st.columnMap[segX + i] - first), inter + int64_t(i) * step, size_t(step));
            const int32_t per = (planeRows && st.planes > 1) ? 1 : step;
            segX = first / per;
            segW = (last - first) / per + 1;
        }
        if (!bm->pixels || target < 0 || target >= bm->height || !st.converterTwo) continue;
        uint8_t* dst = bitmapRow(bm, target);
        if (bilevel) {
            if (segX % 8) continue;  // tiles of bilevel images start on whole bytes
            dst += segX / 8;
        } else {
            dst += int64_t(segX) * st.outputBytesPerPixel;
        }
        st.converterTwo(inter, p, dst, segW, &st);
    }
    // The piece that reaches the right edge completes its rows (tiles come left to right).
    if (rd.mode == kReduceBoxFilter && x + width == st.width) {
        const int64_t rowBytes = int64_t(st.width) * st.inputBytesPerPixel;
        for (int k = 0; k < done; ++k) {
            std::memcpy(rd.inputRowCopy, rd.tileBand + k * rowBytes, size_t(rowBytes));
            boxFilterStore(ctx);
        }
    }
    return ctx->cancelled ? kImageCancelled : kImageOk;
}

ImageResult readerReadRawLines(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h) {
    const ReadRowState& st = ctx->rows;
    if (!st.rowBuffer || h->bytesPerPlane <= 0) return kImageReadError;
    if ((h->layoutFlags & kRowPlaneByPlane) && h->planes > 1) {
        for (int pl = 0; pl < h->planes; ++pl)
            for (int32_t y = 0; y < h->height; ++y) {
                if (streamRead(h->rowBuffer, size_t(h->bytesPerPlane), 1, stream) != 1) return kImageReadError;
                const ImageResult r = readerPutLines(ctx, pl, -1, 1);
                if (r) return r;
            }
        return kImageOk;
    }
    for (int32_t y = 0; y < h->height; ++y) {
        if (streamRead(h->rowBuffer, size_t(h->bytesPerPlane), size_t(h->planes), stream) != size_t(h->planes))
            return kImageReadError;
        const ImageResult r = readerPutLines(ctx, -1, -1, 1);
        if (r) return r;
    }
    return kImageOk;
}
