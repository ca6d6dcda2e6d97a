/*
 * Reads CAD and vector drawings by loading a plug-in DLL, giving it the file's path and passing
 * the packed DIB it returns to the read pipeline. Each public reader calls readRow with its index
 * into kRows, which picks either the row's own engine or the general one; both roads end in
 * deliverDib. The choice rests on gGeneral, which only the dxf probe sets, so that probe has to
 * run before any format is read. Until then every row uses its own engine.
 */
#include "lib/external/cad.h"

#include <atomic>
#include <cstring>

#include "lib/core/libutil.h"
#include "lib/core/dib.h"
#include "lib/core/readpipe.h"
#include "lib/platform/dynlib.h"
#include "lib/core/format_table.h"

namespace {

// Per row: the engine of its own, its read entry point and the format text.
struct CadRow {
    const char* shortName;
    const char* engine;
    const char* entryPoint;
    const char* formatText;
};

// The position is the key: the readers and probes at the end pass fixed indexes 0 to 4. A new row
// belongs at the end, and reordering means changing those numbers too.
const CadRow kRows[] = {
    {"dxf", "CS_DXF.DLL", "ReadDXF", "AutoCAD DXF"},
    {"dwg", "CS_DWG.DLL", "ReadDWG", "AutoCAD DWG"},
    {"hpgl", "CS_HPGL.DLL", "ReadHPGL", "HPGL"},
    {"cgm", "CS_CGM.DLL", "ReadCGM", "CGM"},
    {"svg", "CS_SVG.DLL", "ReadSVG", "SVG"},
};

const char kGeneralEngine[] = "CADImage.DLL";
constexpr int kWorkBytes = 260;
constexpr int kGeneralThumbnailSize = 184;

// Written by the dxf probe while the registry is built, before any read.
std::atomic<bool> gGeneral{false};

// The returned block belongs to the caller, who hands it to deliverDib to be freed. Null means the
// engine could not read the drawing.
typedef void* (*CadReadFn)(const char* path, char* work);
typedef void (*CadSetSizeFn)(int size);

// Really loads the engine and lets it go again, so a file that exists but cannot be loaded counts
// as absent. After the release the handle is only compared with null.
bool enginePresent(const char* name) {
    void* h = libraryLoadPluginDll(name, 0);
    libraryFreeDll(h);
    return h != nullptr;
}

// Hands the engine's packed DIB to the pipeline and frees it.
ImageResult deliverDib(void* block, ReadContext* ctx, const char* formatText) {
    size_t size = 0;
    const uint8_t* data = dynlibBlockLock(block, &size);
    DibView dib;
    // Stays the answer when the block cannot be locked or does not hold a valid DIB; the image is
    // then never begun.
    ImageResult r = kImageNotRecognised;
    if (data && dibView(data, size, nullptr, 0, &dib)) {
        ImageHeaderRecord h;
        dibHeader(dib, formatText, &h);
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            r = dibPutRows(ctx, dib, &h);
            // Room for 256 colours of three bytes. Pictures above 8 bits, and those whose palette
            // cannot be had, end without one.
            uint8_t palette[768];
            if (dib.bitCount <= 8 && dibPaletteRgb(dib, palette))
                readerEndImage(ctx, 0x100, 8, palette);
            else
                readerEndImage(ctx, 0, 0, nullptr);
        }
    }
    // Reached on every path, and only after the rows are out, because dib was built over the
    // block's bytes.
    dynlibBlockFree(block);
    return r;
}

bool thumbnailLoad(const ReadContext* ctx) { return (ctx->params.flags & kLoadQuickThumbnail) != 0; }

ImageResult readWithOwnEngine(const CadRow& row, const char* path, ReadContext* ctx) {
    void* engine = libraryLoadPluginDll(row.engine, 0);
    if (!engine) return kImageNotRecognised;
    auto read = reinterpret_cast<CadReadFn>(dynlibSymbol(engine, row.entryPoint));
    auto setSize = reinterpret_cast<CadSetSizeFn>(dynlibSymbol(engine, "SetBMSize"));
    ImageResult r = kImageNotRecognised;
    if (read) {
        // The engine is asked for twice the longer target side: a 100 x 80 thumbnail sets 200. For
        // full loads, or without SetBMSize, the engine keeps its own size.
        if (thumbnailLoad(ctx) && setSize)
            setSize(2 * (ctx->params.targetWidth > ctx->params.targetHeight ? ctx->params.targetWidth
                                                                            : ctx->params.targetHeight));
        char work[kWorkBytes] = {};
        if (void* dib = read(path, work)) r = deliverDib(dib, ctx, row.formatText);
    }
    // Comes after deliverDib, so the engine stays loaded until its block has been used and freed.
    libraryFreeDll(engine);
    return r;
}

ImageResult readWithGeneralEngine(const CadRow& row, const char* path, ReadContext* ctx) {
    void* engine = libraryLoadPluginDll(kGeneralEngine, 0);
    if (!engine) return kImageNotRecognised;
    auto read = reinterpret_cast<CadReadFn>(dynlibSymbol(engine, "ReadCAD"));
    auto setSize = reinterpret_cast<CadSetSizeFn>(dynlibSymbol(engine, "SetBMSize"));
    ImageResult r = kImageNotRecognised;
    // DrawCADtoDIB is never called here; its presence is a condition for accepting the DLL as the
    // general engine.
    if (dynlibSymbol(engine, "DrawCADtoDIB") && read) {
        // Unlike the rows' own engines, this one is given a size on every load: the fixed
        // thumbnail size, whatever the target, or -1 for a full load.
        if (setSize) setSize(thumbnailLoad(ctx) ? kGeneralThumbnailSize : -1);
        char work[kWorkBytes] = {};
        void* dib = read(path, work);
        if (!dib) {
            // Wide and ANSI paths are the same bytes here; the second try
            // stands for the engine's wide-path form.
            memset(work, 0, sizeof work);
            dib = read(path, work);
        }
        if (dib) r = deliverDib(dib, ctx, row.formatText);
    }
    libraryFreeDll(engine);
    return r;
}

ImageResult readRow(int i, FileStream* stream, ReadContext* ctx) {
    char path[kLibraryPathBytes];
    // The engines open the file themselves, so a path is essential. The stream's own path comes
    // first, then the one in the context; with neither, or one that does not fit the buffer once
    // converted, the format is declined.
    const char* wide = stream && stream->path ? stream->path : ctx->path;
    if (!wide || !stringWideToAnsi(wide, path, sizeof path)) return kImageNotRecognised;
    // There is no second choice: once the general engine was found, its failure is final even if
    // the row's own engine is installed.
    return gGeneral.load(std::memory_order_acquire) ? readWithGeneralEngine(kRows[i], path, ctx)
                                                    : readWithOwnEngine(kRows[i], path, ctx);
}

// Looks for the engines anew at each call and leaves gGeneral alone. Either engine is enough for a
// yes.
int probeRow(int i) { return enginePresent(kGeneralEngine) || enginePresent(kRows[i].engine) ? 1 : 0; }

}  // namespace

ImageResult cadReadDxf(FileStream* stream, ReadContext* ctx) { return readRow(0, stream, ctx); }
ImageResult cadReadDwg(FileStream* stream, ReadContext* ctx) { return readRow(1, stream, ctx); }
ImageResult cadReadHpgl(FileStream* stream, ReadContext* ctx) { return readRow(2, stream, ctx); }
ImageResult cadReadCgm(FileStream* stream, ReadContext* ctx) { return readRow(3, stream, ctx); }
ImageResult cadReadSvg(FileStream* stream, ReadContext* ctx) { return readRow(4, stream, ctx); }

// Besides answering for dxf, this settles the engine for all five rows. It stores the outcome both
// ways, so a later probe can also switch back to the rows' own engines.
int cadDxfIsAvailable(const FormatCheckContext*) {
    const bool general = enginePresent(kGeneralEngine);
    gGeneral.store(general, std::memory_order_release);
    return general || enginePresent(kRows[0].engine) ? 1 : 0;
}
int cadDwgIsAvailable(const FormatCheckContext*) { return probeRow(1); }
int cadHpglIsAvailable(const FormatCheckContext*) { return probeRow(2); }
int cadCgmIsAvailable(const FormatCheckContext*) { return probeRow(3); }
int cadSvgIsAvailable(const FormatCheckContext*) { return probeRow(4); }

// Tells what the last dxf probe found, not what is installed now; false before the first probe.
bool cadGeneralEngine() { return gGeneral.load(std::memory_order_acquire); }

// ---- format table rows
extern const FormatDescriptor fmtDxf = {kFormatOpensPath, "dxf", "AutoCAD DXF", "dxf",
    cadReadDxf, nullptr, nullptr, cadDxfIsAvailable};
extern const FormatDescriptor fmtDwg = {kFormatOpensPath, "dwg", "AutoCAD DWG", "dwg,dwt",
    cadReadDwg, nullptr, nullptr, cadDwgIsAvailable};
// This row is listed as HPGL-2, while deliverDib labels the pictures read through it with the
// plain HPGL of kRows.
extern const FormatDescriptor fmtHpgl = {kFormatOpensPath, "hpgl", "HPGL-2", "hp,hpg,plo,hg,hgl,plt,hp1,hp2,hpgl,hpgl2,gl2,prn,prt,spl",
    cadReadHpgl, nullptr, nullptr, cadHpglIsAvailable};
extern const FormatDescriptor fmtCgm = {kFormatOpensPath, "cgm", "CGM", "cgm",
    cadReadCgm, nullptr, nullptr, cadCgmIsAvailable};
extern const FormatDescriptor fmtSvg = {kFormatOpensPath, "svg", "SVG", "svg",
    cadReadSvg, nullptr, nullptr, cadSvgIsAvailable};
