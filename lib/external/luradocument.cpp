// LuraDocument ("ldf.dll", also multi-page) and LuraDocument JPM
// ("ldf_jpm.dll").
#include "lib/external/luradocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/core/libutil.h"
#include "lib/external/lura.h"
#include "lib/formats/common/single_page.h"
#include "lib/core/format_table.h"

namespace {

// Moves pages between two codec libraries and the program's read and write pipelines. For reading,
// luraReadThrough hands the resolved entry points to ldfDecode or jpmDecode, which build a header
// from the page's properties, begin the image and let the library push rows through ldfRow or
// jpmRow into takeRow. For writing, an open, add and close sequence shares one state object that
// keeps the library loaded and the output file open between pages. Entry points are cast by their
// position in the name lists, so the lists and the casts have to change together.
const char* const kLdfReadNames[] = {"ILD_Decompress_StartProcess", "ILD_Decompress_SetCallback",
                                     "ILD_Decompress_GetNumberPages", "ILD_Decompress_SetPage",
                                     "ILD_Decompress_GetProp", "ILD_Decompress_EndProcess",
                                     "ILD_Decompress_Thumbnail", "ILD_Decompress_Merge",
                                     "ILD_Decompress_SetProp", nullptr};
// ldfMultiPageAdd casts these by position, from 0 for ending a process to 5 for appending a page.
const char* const kLdfWriteNames[] = {"ILD_Compress_EndProcess", "ILD_Compress_Compress", "ILD_Compress_SetCallback",
                                      "ILD_Compress_SetProp", "ILD_Compress_StartProcess",
                                      "ILD_Compress_AppendPage", nullptr};
const char* const kJpmReadNames[] = {"JPM_Document_Start", "JPM_Document_Get_Property",
                                     "JPM_Document_Get_Page_Property", "JPM_Document_Set_Page",
                                     "JPM_Document_Decompress_Page", "JPM_Document_End", nullptr};
// Slot 4 ends the compression of a page, while slot 7 gives up a page or document handle;
// jpmCompressPage uses both, jpmMultiPageAdd and jpmFinish use 7.
const char* const kJpmWriteNames[] = {"JPM_Compress_Start", "JPM_Compress_Set_Property",
                                      "JPM_Compress_Set_Resolution", "JPM_Compress_Page", "JPM_Compress_End",
                                      "JPM_Document_Add_External_Page_As_Copy", "JPM_Document_Export_Document",
                                      "JPM_Document_End", nullptr};
// Size of the api array in LuraOutput. luraLoad stores one pointer per name without knowing this
// bound, so a write list may hold at most ten names before its null; the longest here has eight.
constexpr int kMaxEntryPoints = 10;

// Rows that a library hands over: each is checked against the header before
// it reaches the pipeline.
struct RowSink {
    ReadContext* ctx;
    ImageHeaderRecord* header;
    // Bytes copied from each row, taken from the header's bytesPerPlane once the page size is
    // known and 0 until then.
    int32_t rowLength;
    // The first row failure. The library is told merely to stop, so the reason has to be kept here
    // for the decoder to return.
    ImageResult result;
};

// Accepts a row longer than needed and drops its tail: with rowLength 10, a 12-byte row passes and
// its last two bytes are ignored, while a 9-byte row is an error. The index must lie between 0 and
// height - 1.
ImageResult takeRow(RowSink* sink, const uint8_t* row, int32_t index, int32_t length) {
    if (!row || length < sink->rowLength || index < 0 || index >= sink->header->height) return kImageReadError;
    memcpy(sink->header->rowBuffer, row, size_t(sink->rowLength));
    return readerPutLines(sink->ctx, -1, index, 1);
}

// Answers in this library's convention, the row length to go on and 0 to stop. jpmRow uses 0 for
// the opposite meaning, so the two callbacks cannot be exchanged.
int32_t ldfRow(void* user, const uint8_t* row, int32_t index, int32_t length) {
    RowSink* sink = static_cast<RowSink*>(user);
    if (!sink) return 0;
    const ImageResult r = takeRow(sink, row, index, length);
    if (r != kImageOk) {
        if (sink->result == kImageOk) sink->result = r;
        // Later failures still stop the library but do not replace the first one.
        return 0;
    }
    return length;
}

// Same work as ldfRow with the other library's answers: 0 goes on, -71 stops.
int32_t jpmRow(void* user, const uint8_t* row, int32_t index, int32_t length) {
    RowSink* sink = static_cast<RowSink*>(user);
    if (!sink) return -71;
    const ImageResult r = takeRow(sink, row, index, length);
    if (r != kImageOk) {
        if (sink->result == kImageOk) sink->result = r;
        return -71;
    }
    return 0;
}

// Header of a decoded page, bits from the colour type; false for a size the
// engines cannot give.
bool pageHeader(ImageHeaderRecord* h, int32_t width, int32_t height, int bits, bool blueFirst, const char* text) {
    // Each side may be at most 16777216 pixels, and the header is left untouched when the size is
    // refused.
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24)) return false;
    readerHeaderPixels(h, text, width, height, bits);
    h->layoutFlags = blueFirst ? uint32_t(kRowReversed) : 0u;
    return true;
}

// Runs one process from start to end. The process holds pointers to the local header and sink, so
// every path after a successful start goes through end before returning.
ImageResult ldfDecode(void* const* api, FileStream* stream, ReadContext* ctx) {
    auto start = reinterpret_cast<IldStartProcessFn>(api[0]);
    auto setCallback = reinterpret_cast<IldSetCallbackFn>(api[1]);
    auto pages = reinterpret_cast<IldGetNumberPagesFn>(api[2]);
    auto setPage = reinterpret_cast<IldSetPageFn>(api[3]);
    auto getProp = reinterpret_cast<IldGetPropFn>(api[4]);
    auto end = reinterpret_cast<IldEndProcessFn>(api[5]);
    auto merge = reinterpret_cast<IldMergeFn>(api[7]);
    auto setProp = reinterpret_cast<IldSetPropFn>(api[8]);
    void* process = start();
    if (!process) return kImageNotRecognised;
    // Blank (no rows taken) until the page's size is known.
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    RowSink sink = {ctx, &h, 0, kImageOk};
    // The file callbacks have to be in place before the first query, since the page count and the
    // properties come from the file.
    setCallback(process, 1, reinterpret_cast<void*>(luraReadAt));
    setCallback(process, 2, stream->file);
    setCallback(process, 3, reinterpret_cast<void*>(ldfRow));
    setCallback(process, 4, &sink);
    int32_t count = 0, width = 0, height = 0, dpi = 0, outWidth = -1, outHeight = -1, type = 0;
    ImageResult r = kImageOk;
    if (pages(process, &count) != 0) r = kImageNotRecognised;
    if (r == kImageOk) {
        // A count of zero or less leaves the context's own imageCount as it was.
        if (count > 0) ctx->imageCount = count;
        setPage(process, ctx->params.page);
        // A non-zero answer is a failure here, so the chain stops at the first property that
        // cannot be read.
        if (getProp(process, 37, &width) || getProp(process, 13, &height) || getProp(process, 23, &dpi))
            r = kImageNotRecognised;
    }
    if (r == kImageOk) {
        // These answers are not tested: a property the library leaves alone keeps its starting
        // value. An output size still at -1 then falls back to the page size, and a type still at
        // 0 is read as 24 bits.
        getProp(process, 34, &outWidth);
        getProp(process, 31, &outHeight);
        getProp(process, 8, &type);
        if (outWidth == -1) outWidth = width;
        if (outHeight == -1) outHeight = height;
        // Type 100 gives 1 bit, 101 gives 8, and any other gives 24; of those, 104 also marks the
        // rows as blue first.
        const int bits = type == 100 ? 1 : type == 101 ? 8 : 24;
        if (!pageHeader(&h, outWidth, outHeight, bits, type == 104, "LuraDocument Format")) r = kImageBadParameter;
        h.xDpi = h.yDpi = dpi;
        // Has to follow pageHeader, which fills in the header, and precede the decoding, because
        // takeRow checks and copies by this length.
        sink.rowLength = h.bytesPerPlane;
    }
    // The image begins before merge, since rows reach the pipeline while merge runs.
    if (r == kImageOk) r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        setCallback(process, 7, reinterpret_cast<void*>(luraAlloc));
        setCallback(process, 8, reinterpret_cast<void*>(luraFree));
        // Hands back the size and type the header was built from, so that the rows fit the buffer
        // and the row length set above.
        setProp(process, 7, outWidth);
        setProp(process, 25, outHeight);
        setProp(process, 8, type);
        if (merge(process, 1, 1, 1) != 0) r = kImageReadError;
        // The library's own failure has precedence; the sink's reason counts when merge itself
        // reported success. jpmDecode decides the other way round.
        if (r == kImageOk && sink.result != kImageOk) r = sink.result;
        // Paired with a successful readerBeginImage, so it runs even when decoding failed.
        readerEndImage(ctx, 0, 0, nullptr);
    }
    end(process);
    return r;
}

// Follows the same path as ldfDecode, but allocation and file access are passed to start itself,
// and the row callback goes straight to the decompress call.
ImageResult jpmDecode(void* const* api, FileStream* stream, ReadContext* ctx) {
    auto start = reinterpret_cast<JpmStartFn>(api[0]);
    auto getProp = reinterpret_cast<JpmGetPropFn>(api[1]);
    auto getPageProp = reinterpret_cast<JpmGetPropFn>(api[2]);
    auto setPage = reinterpret_cast<JpmSetPageFn>(api[3]);
    auto decompress = reinterpret_cast<JpmDecompressPageFn>(api[4]);
    auto end = reinterpret_cast<JpmHandleFn>(api[5]);
    void* doc = nullptr;
    if (start(&doc, luraAlloc, luraFree, nullptr, luraReadAt, stream->file) != 0 || !doc) return kImageReadError;
    int64_t count = 0, width = 0, height = 0, type = 0, dpi = 0;
    // The 64-bit count is stored only when it is positive and below INT32_MAX; otherwise
    // imageCount keeps its value.
    if (getProp(doc, 70, &count) == 0 && count > 0 && count < INT32_MAX) ctx->imageCount = int32_t(count);
    setPage(doc, ctx->params.page);
    // Blank (no rows taken) until the page's size is known.
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    RowSink sink = {ctx, &h, 0, kImageOk};
    ImageResult r = kImageOk;
    // The upper limits are tested before the casts to 32 bits. A width of 4294967396 would
    // otherwise become 100 and pass the checks in pageHeader.
    if (getPageProp(doc, 10, &width) || getPageProp(doc, 11, &height) || getPageProp(doc, 12, &type) ||
        width > INT32_MAX || height > INT32_MAX)
        r = kImageReadError;
    // Optional: when the property cannot be read, dpi stays 0 and the page is still decoded.
    getPageProp(doc, 13, &dpi);
    if (r == kImageOk &&
        !pageHeader(&h, int32_t(width), int32_t(height), type == 20 ? 1 : type == 30 ? 8 : 24, false,
                    "LuraDocument.jpm"))
        r = kImageBadParameter;
    if (r == kImageOk) {
        // Clamps the resolution to 0..65535, so -1 becomes 0 and 70000 becomes 65535.
        h.xDpi = h.yDpi = int32_t(std::min<int64_t>(std::max<int64_t>(dpi, 0), 65535));
        sink.rowLength = h.bytesPerPlane;
        r = readerBeginImage(ctx, &h);
    }
    if (r == kImageOk) {
        const int status = decompress(doc, 0, 0, int32_t(width), int32_t(height), jpmRow, &sink);
        // A row failure comes first, because the stop it causes may also show up as a library
        // error and would hide the real reason.
        r = sink.result != kImageOk ? sink.result : ImageResult(status != 0 ? kImageReadError : kImageOk);
        readerEndImage(ctx, 0, 0, nullptr);
    }
    end(doc);
    return r;
}

}  // namespace

// ---- LuraDocument output, one page or several

namespace {

// Compression properties in the order they are set, with their defaults.
const int kLdfProperties[] = {21, 30, 26, 29, 22, 4, 1, 2, 18, 9, 10, 19, 32, 20, 34, 31, 33};
// Parallel to kLdfProperties: entry i is the default of property i in that list, so 21 starts at
// 1, 30 at 128 and 26 at 201. Both lists need the same length, as the copy in ldfMultiPageOpen
// uses the count of the first.
const int32_t kLdfDefaults[] = {1, 128, 201, 50, 1000, 34690, 34692, 3, 42, 34692, 3, 42, 34692, 42, 128, 128, 1024};
constexpr int kLdfPropertyCount = sizeof kLdfProperties / sizeof kLdfProperties[0];

// A writer's library with its entry points, and the output file.
struct LuraOutput {
    // Stays loaded from open to close, because the pointers in api lead into it.
    void* module;
    void* api[kMaxEntryPoints];
    FileStream* out;
};

// Loads the library before touching the target, so a missing library creates no output file. On
// failure nothing is left open or loaded.
ImageResult luraOutputOpen(LuraOutput* o, const char* library, const char* const* names, StreamSource* source) {
    o->module = luraLoad(library, names, o->api);
    if (!o->module) return kImageNotRecognised;
    // Opened for update, since ldfMultiPageAdd gives the library a read callback on this file as
    // well as a write callback.
    o->out = streamOpen(source, kStreamCreateUpdate);
    if (!o->out) {
        libraryFreeDll(o->module);
        return kImageCannotCreate;
    }
    return kImageOk;
}

// False when the file could not be finished.
bool luraOutputClose(LuraOutput* o) {
    // The result is kept while the library is unloaded, so both steps happen even when finishing
    // the file fails. The record itself remains the caller's to delete.
    const bool ok = streamFinish(o->out);
    libraryFreeDll(o->module);
    return ok;
}

struct LdfMultiPage : LuraOutput {
    // Tells ldfMultiPageAdd whether a page has to be appended to what the file already holds.
    bool firstPage;
    // Current value of each property, in the order of kLdfProperties; it carries over from page to
    // page.
    int32_t values[kLdfPropertyCount];
};

// A property number that is not in the list is ignored.
void setValue(LdfMultiPage* m, int property, int32_t value) {
    for (int i = 0; i < kLdfPropertyCount; ++i)
        if (kLdfProperties[i] == property) m->values[i] = value;
}

// Answers 0 for a property that is not in the list.
int32_t valueOf(const LdfMultiPage* m, int property) {
    for (int i = 0; i < kLdfPropertyCount; ++i)
        if (kLdfProperties[i] == property) return m->values[i];
    return 0;
}

}  // namespace

// On success the caller holds the state until ldfMultiPageClose; on failure *state stays null and
// there is nothing to close.
ImageResult ldfMultiPageOpen(StreamSource* source, int32_t, void** state, WriteContext*) {
    *state = nullptr;
    LdfMultiPage* m = new (std::nothrow) LdfMultiPage();
    if (!m) return kImageNoMemory;
    const ImageResult r = luraOutputOpen(m, "ldf.dll", kLdfWriteNames, source);
    if (r != kImageOk) {
        delete m;
        return r;
    }
    std::copy(kLdfDefaults, kLdfDefaults + kLdfPropertyCount, m->values);
    m->firstPage = true;
    *state = m;
    return kImageOk;
}

// Each page is a complete compression process of its own on the shared output file; what links the
// pages is firstPage and the stored values.
ImageResult ldfMultiPageAdd(void* state, WriteContext* ctx) {
    LdfMultiPage* m = static_cast<LdfMultiPage*>(state);
    if (!m) return kImageNotRecognised;
    const int bits = luraBitsOf(ctx);
    if (!bits) return kImageBadPixelType;
    auto end = reinterpret_cast<IldEndProcessFn>(m->api[0]);
    auto compress = reinterpret_cast<IldCompressFn>(m->api[1]);
    auto setCallback = reinterpret_cast<IldSetCallbackFn>(m->api[2]);
    auto setProp = reinterpret_cast<IldSetPropFn>(m->api[3]);
    auto start = reinterpret_cast<IldStartProcessFn>(m->api[4]);
    auto appendPage = reinterpret_cast<IldAppendPageFn>(m->api[5]);
    const LuraDocumentWriteOptions& o = ctx->params.luraDocument;
    static const int32_t kModes[] = {39, 42, 45};
    // Modes 0, 1 and 2 become 39, 42 and 45; a mode outside that range becomes 48.
    setValue(m, 18, o.ldfMode >= 0 && o.ldfMode <= 2 ? kModes[o.ldfMode] : 48);
    // These replace the defaults 3, 201 and 34692 before the values are sent below.
    setValue(m, 2, 1);
    setValue(m, 26, 203);
    setValue(m, 9, 0);
    setValue(m, 32, o.ldfProperty32 ? 34692 : 0);
    uint8_t* rows = nullptr;
    int32_t rowLength = 0;
    // A page the pipeline cannot give is left out; the document goes on.
    if (luraFetchRows(ctx, "LuraDocument", bits, 0, &rows, &rowLength) != kImageOk) return kImageOk;
    // Started after the rows are in hand, so a page that is left out neither touches the file nor
    // clears firstPage.
    void* process = start();
    if (!process) {
        free(rows);
        return kImageWriteError;
    }
    if (!m->firstPage) appendPage(process);
    // 100 and 101 are the numbers ldfDecode turns into 1 and 8 bits; 103 falls to its 24-bit case
    // without the blue-first order of 104.
    setProp(process, 6, bits == 24 ? 103 : bits == 8 ? 101 : 100);
    setProp(process, 23, ctx->width);
    setProp(process, 8, ctx->height);
    // Keeps the resolution within 75..1200, so an unset 0 is written as 75 and 2400 as 1200.
    setProp(process, 25, std::min<int32_t>(std::max<int32_t>(ctx->xDpi, 75), 1200));
    setProp(process, 24, rowLength);
    for (int i = 0; i < kLdfPropertyCount; ++i) {
        // Property 30 is sent only while property 21 is 0; with 21 at its default of 1 it is
        // skipped.
        if (kLdfProperties[i] == 30 && valueOf(m, 21) != 0) continue;
        setProp(process, kLdfProperties[i], m->values[i]);
    }
    // The callback numbers differ from those of decompression: 3 is the user data here but the row
    // callback in ldfDecode.
    setCallback(process, 1, reinterpret_cast<void*>(luraWriteAt));
    setCallback(process, 2, reinterpret_cast<void*>(luraReadAt));
    setCallback(process, 3, m->out->file);
    const int status = compress(process, rows, rowLength, ctx->height);
    end(process);
    free(rows);
    // Cleared even after a failed compression, so the next page is appended.
    m->firstPage = false;
    return status == 0 ? kImageOk : kImageWriteError;
}

// Releases the state even when the file could not be finished, so it must not be used again after
// either result.
ImageResult ldfMultiPageClose(void* state, WriteContext*) {
    LdfMultiPage* m = static_cast<LdfMultiPage*>(state);
    if (!m) return kImageBadParameter;
    const bool ok = luraOutputClose(m);
    delete m;
    return ok ? kImageOk : kImageWriteError;
}

ImageResult ldfRead(FileStream* stream, ReadContext* ctx) {
    return luraReadThrough("ldf.dll", kLdfReadNames, ldfDecode, stream, ctx);
}

ImageResult ldfWrite(StreamSource* target, WriteContext* ctx) {
    // Tested before the page writer runs, so an unsuitable bitmap is refused without opening the
    // target.
    if (!luraBitsOf(ctx)) return kImageBadPixelType;
    static const MultiPageWriter kTrio = {"ldf", ldfMultiPageOpen, ldfMultiPageAdd, ldfMultiPageClose};
    return writeSinglePage(kTrio, target, ctx);
}

// ---- JPM

namespace {

// Borrowed view of the fetched rows; they must stay allocated until compressPage returns.
struct JpmPull {
    const uint8_t* rows;
    int32_t rowLength, height;
};

// The library's row may be longer than ours, and the bytes past rowLength are left as they were.
// The offset is computed in 64 bits: row 50000 at 60000 bytes a row starts at 3000000000, beyond a
// 32-bit integer.
int32_t jpmPullRow(void* user, uint8_t* row, int32_t index, int32_t length) {
    const JpmPull* p = static_cast<const JpmPull*>(user);
    if (!p || !row || index < 0 || index >= p->height || length < p->rowLength) return -1;
    memcpy(row, p->rows + int64_t(index) * p->rowLength, size_t(p->rowLength));
    return 0;
}

// Divides the raw size by twenty times the square of the divisor: 3000000 bytes with divisor 2
// give 3000000 / 80 = 37500. A zero divisor gives 0 instead of a division by zero.
int64_t jpmBudget(int64_t raw, int64_t divisorProperty) {
    return divisorProperty ? raw / (divisorProperty * divisorProperty * 20) : 0;
}

// One page compressed with the writer's defaults; the page handle, or an error.
ImageResult jpmCompressPage(void* const* api, WriteContext* ctx, void** page) {
    // On success the caller owns *page. When the rows cannot be fetched the result is still
    // kImageOk with *page left null, so callers must test the handle too and pass it in as null.
    auto start = reinterpret_cast<JpmStartFn>(api[0]);
    auto setProp = reinterpret_cast<JpmSetPropFn>(api[1]);
    auto setResolution = reinterpret_cast<JpmSetResolutionFn>(api[2]);
    auto compressPage = reinterpret_cast<JpmCompressPageFn>(api[3]);
    auto end = reinterpret_cast<JpmHandleFn>(api[4]);
    auto release = reinterpret_cast<JpmHandleFn>(api[7]);
    const int bits = luraBitsOf(ctx);
    if (!bits) return kImageBadPixelType;
    uint8_t* rows = nullptr;
    int32_t rowLength = 0;
    if (luraFetchRows(ctx, "LuraDocument.jpm", bits, 0, &rows, &rowLength) != kImageOk) return kImageOk;
    const int components = bits == 24 ? 3 : 1;
    const LuraDocumentWriteOptions& o = ctx->params.luraDocument;
    const int64_t q = o.jpmQuality;
    // There is no file behind this handle: luraReadAt receives a null user and answers 0.
    if (start(page, luraAlloc, luraFree, nullptr, luraReadAt, nullptr) != 0 || !*page) {
        free(rows);
        return kImageWriteError;
    }
    setProp(*page, 10, ctx->width);
    setProp(*page, 11, ctx->height);
    setProp(*page, 13, bits == 1 ? 1 : 8);
    setProp(*page, 14, components);
    // The same three numbers jpmDecode reads back as 24, 8 and 1 bits.
    setProp(*page, 12, bits == 24 ? 40 : bits == 8 ? 30 : 20);
    const int64_t mapped = o.jpmProperty50 == 1 ? 3 : o.jpmProperty50 == 2 ? 9 : 0;
    // Paired with values by position. The budgets below pick values[0], [2], [6] and [8], which
    // belong to 31, 40, 52 and 56, so an entry inserted earlier would shift them.
    const int properties[] = {31, 32, 40, 41, 50, 51, 52, 55, 56, 59, 60, 61};
    const int64_t values[] = {0, 9, 0, 9, mapped, 9, o.jpmProperty52, 9, o.jpmProperty56, 256, 2, 50};
    for (size_t i = 0; i < sizeof properties / sizeof properties[0]; ++i) setProp(*page, properties[i], values[i]);
    // Counts one byte per component and pixel, also for bilevel pages whose rows are packed. The
    // cast comes first so that the product is formed in 64 bits.
    const int64_t raw = int64_t(components) * ctx->width * ctx->height;
    setProp(*page, 33, jpmBudget(raw, values[0]));
    setProp(*page, 42, jpmBudget(raw, values[2]));
    const int64_t p56 = values[8], p52 = values[6];
    // For 1000 by 1000 colour pixels, p56 = 2 and quality 50: 3000000 / 4 = 750000, times 2500 /
    // 8000 = 234375. Quality 100 or a zero property sends 0, which also avoids dividing by zero.
    setProp(*page, 57, q != 100 && p56 ? int64_t(double(raw / (p56 * p56)) * double(q * q) / 8000) : 0);
    setProp(*page, 53, q != 100 && p52 ? int64_t(double(raw / (p52 * p52)) * double(q * q) / 2000) : 0);
    setResolution(*page, ctx->xDpi, ctx->yDpi);
    JpmPull pull = {rows, rowLength, ctx->height};
    // The encoder pulls its rows from pull during this call, so the rows are freed afterwards.
    const int status = compressPage(*page, jpmPullRow, &pull);
    end(*page);
    free(rows);
    if (status != 0) {
        // A failed page is released here and its handle cleared, leaving the caller nothing to
        // free.
        release(*page);
        *page = nullptr;
        return kImageWriteError;
    }
    return kImageOk;
}

}  // namespace

ImageResult jpmRead(FileStream* stream, ReadContext* ctx) {
    return luraReadThrough("ldf_jpm.dll", kJpmReadNames, jpmDecode, stream, ctx);
}

namespace {

struct JpmMultiPage : LuraOutput {
    void* document;  // the first page; later pages are added to it as copies
};

}  // namespace

ImageResult jpmMultiPageOpen(StreamSource* source, int32_t, void** state, WriteContext*) {
    *state = nullptr;
    // The parentheses zero the record, so document starts out null; adding and finishing both rely
    // on that to tell whether a page exists.
    JpmMultiPage* m = new (std::nothrow) JpmMultiPage();
    if (!m) return kImageNoMemory;
    const ImageResult r = luraOutputOpen(m, "ldf_jpm.dll", kJpmWriteNames, source);
    if (r != kImageOk) {
        delete m;
        return r;
    }
    *state = m;
    return kImageOk;
}

ImageResult jpmMultiPageAdd(void* state, WriteContext* ctx) {
    JpmMultiPage* m = static_cast<JpmMultiPage*>(state);
    if (!m) return kImageNotRecognised;
    if (!luraBitsOf(ctx)) return kImageBadPixelType;
    auto addCopy = reinterpret_cast<JpmAddPageFn>(m->api[5]);
    auto release = reinterpret_cast<JpmHandleFn>(m->api[7]);
    void* page = nullptr;
    ImageResult r = jpmCompressPage(m->api, ctx, &page);
    // Returns for a failure and also for a page that was left out, where r is kImageOk but there
    // is no handle.
    if (r != kImageOk || !page) return r;
    if (!m->document) {
        // The handle now belongs to the state and is released in jpmFinish.
        m->document = page;
        return kImageOk;
    }
    if (addCopy(m->document, page) != 0) r = kImageWriteError;
    // The document holds its own copy, so the page is released whether or not adding it succeeded.
    release(page);
    return r;
}

namespace {

// Exports the document, ends it and closes the output; whether the export
// failed (each page's own failure was answered when it was added).
ImageResult jpmFinish(JpmMultiPage* m) {
    auto exportDocument = reinterpret_cast<JpmExportFn>(m->api[6]);
    auto release = reinterpret_cast<JpmHandleFn>(m->api[7]);
    ImageResult r = kImageOk;
    // Without a single page nothing is exported, but the file is still closed and the library
    // unloaded.
    if (m->document) {
        if (exportDocument(m->document, luraWriteAt, m->out->file) != 0) r = kImageWriteError;
        // Has to come before luraOutputClose, which unloads the library this call leads into.
        release(m->document);
    }
    // A failure to finish the file is reported unless the export has already failed.
    if (!luraOutputClose(m) && r == kImageOk) r = kImageWriteError;
    delete m;
    return r;
}

}  // namespace

ImageResult jpmMultiPageClose(void* state, WriteContext*) {
    return state ? jpmFinish(static_cast<JpmMultiPage*>(state)) : ImageResult(kImageBadParameter);
}

ImageResult jpmWrite(StreamSource* target, WriteContext* ctx) {
    if (!luraBitsOf(ctx)) return kImageBadPixelType;
    void* state = nullptr;
    ImageResult r = jpmMultiPageOpen(target, 1, &state, ctx);
    if (r != kImageOk) return r;
    r = jpmMultiPageAdd(state, ctx);
    // Runs even when adding the page failed, as it frees the state, the file and the library; the
    // page's error is then the one returned.
    const ImageResult finished = jpmFinish(static_cast<JpmMultiPage*>(state));
    return r != kImageOk ? r : finished;
}

// ---- format table rows
extern const FormatDescriptor fmtLdf = {0, "ldf", "LuraDocument Format", "ldf",
    ldfRead, ldfWrite, luraWriteCaps,
    [](const FormatCheckContext* ctx) { return formatPluginLibraryPresent(ctx, "ldf.dll"); }, {}, nullptr,
    kFormatMultiPage};
// Lists its multi-page writers in the row itself, where fmtLdf leaves that place empty and sets
// kFormatMultiPage.
extern const FormatDescriptor fmtLdfjpm = {0, "ldfjpm", "LuraDocument.jpm Format", "jpm",
    jpmRead, jpmWrite, luraWriteCaps,
    [](const FormatCheckContext* ctx) { return formatPluginLibraryPresent(ctx, "ldf_jpm.dll"); },
    {jpmMultiPageOpen, jpmMultiPageAdd, jpmMultiPageClose}};
