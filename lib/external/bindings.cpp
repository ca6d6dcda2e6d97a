// Rows served through outside libraries and programs.
#include "lib/external/cad.h"
#include "lib/external/camraw.h"
#include "lib/external/codeclibs.h"
#include "lib/external/codecs.h"
#include "lib/external/dds_texconv.h"
#include "lib/external/ghostscript.h"
#include "lib/formats/general/dds.h"
#include "lib/external/metafile.h"
#include "lib/external/lura.h"
#include "lib/formats/general/doc_write.h"
#include "lib/formats/general/jpeg.h"
#include "lib/formats/general/pdf_write.h"
#include "lib/formats/film/rendering.h"
#include "lib/formats/common/writecaps.h"

namespace {

const FormatCodecBinding kExternal[] = {
    // HEIF, AVIF and JPEG XL through libheif, libavif and libjxl; Guetzli through its program
    {"heic", heifRead, heicWrite, writeCapsThreeFourChannel, heifIsAvailable, nullptr},
    {"avif", avifRead, avifWrite, writeCapsThreeFourChannel, avifIsAvailable, nullptr},
    {"jpegxl", jpegxlRead, jpegxlWrite, writeCapsColourGrey, jpegxlIsAvailable, nullptr},
    // The guetzli program re-encodes only colour (YCbCr) JPEG.
    {"guetzli", nullptr, guetzliWrite, writeCapsThreeChannel, guetzliIsAvailable, nullptr},
    // jpegli has no library on this platform: the row keeps its own check and the standard JPEG writer.
    {"jpegli", nullptr, jpegWrite, jpegWriteCaps, nullptr, nullptr},
    // PostScript, EPS and PDF through Ghostscript, with our own PDF and PostScript writers; camera raw
    {"pdf", pdfRead, pdfWriteImage, pdfWriteCaps, nullptr, nullptr},
    {"ps", psRead, psWriteImage, pcxWriteCaps, nullptr, nullptr},
    {"eps", epsRead, nullptr, nullptr, nullptr, nullptr},
    {"epi", psRead, nullptr, nullptr, nullptr, nullptr},
    {"ai", pdfRead, nullptr, nullptr, nullptr, nullptr},
    {"pdx", psRead, nullptr, nullptr, nullptr, nullptr},
    {"crw", cameraRawReadForwarded, nullptr, nullptr, nullptr, nullptr},
    {"kdc2", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"nef", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raf", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"mrw", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"orf", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"pef", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"srf2", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"arw", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"srf", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"rw2", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"x3f", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"cr2", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"dcr", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"dng", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"craw", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"nrw", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"mef", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"mos", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"3fr", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"erf", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"fff", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw1", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw2", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw3", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw4", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw5", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw6", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw7", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"rwl", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw8", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"raw9", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"rawa", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"rawb", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"rdc", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"srw", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    {"k25b", cameraRawRead, nullptr, nullptr, nullptr, nullptr},
    // DirectDraw Surface: our own decoder, texconv for the other DXGI formats, the DXT5 writer
    {"dds", ddsReadWithTexconv, ddsWriteImage, writeCapsThreeFourChannel, nullptr, nullptr},
    // Windows metafiles through Debian's converters; the EMF row keeps our own writer whatever the reader finds
    {"wmf", metafileRead, nullptr, nullptr, wmfIsAvailable, nullptr},
    {"emf", metafileRead, emfWriteImage, pcxWriteCaps, nullptr, nullptr},
    {"wmz", metafileCompressedRead, nullptr, nullptr, wmfIsAvailable, nullptr},
    {"emz", metafileCompressedRead, nullptr, nullptr, emfIsAvailable, nullptr},
    // CAD and vector drawings through the CAD rasterisers of the plug-in folder
    {"dxf", cadReadDxf, nullptr, nullptr, cadDxfIsAvailable, nullptr},
    {"dwg", cadReadDwg, nullptr, nullptr, cadDwgIsAvailable, nullptr},
    {"hpgl", cadReadHpgl, nullptr, nullptr, cadHpglIsAvailable, nullptr},
    {"cgm", cadReadCgm, nullptr, nullptr, cadCgmIsAvailable, nullptr},
    {"svg", cadReadSvg, nullptr, nullptr, cadSvgIsAvailable, nullptr},
    // LuraWave and LuraDocument through their codec libraries in the plug-in folder
    {"lwf", lwfRead, lwfWrite, luraWriteCaps, nullptr, nullptr},
    {"ldf", ldfRead, ldfWrite, luraWriteCaps, nullptr, nullptr},
    {"lwfjp2", lwfJp2Read, lwfJp2Write, luraWriteCaps, nullptr, nullptr},
    {"lwfjpc", lwfJp2Read, lwfJpcWrite, luraWriteCaps, nullptr, nullptr},
    {"ldfjpm", jpmRead, jpmWrite, luraWriteCaps, nullptr, nullptr},
    // WebP, JPEG 2000, JPEG XR, OpenEXR, JPEG-LS and the other codec libraries
    {"webp", webpRead, webpWrite, writeCapsThreeFourChannel, webpIsAvailable, nullptr},
    {"jp2", jp2Read, jp2Write, writeCapsColourGrey, jp2IsAvailable, nullptr},
    {"jxr", jxrRead, jxrWrite, writeCapsColourGrey, nullptr, nullptr},
    {"exr", exrRead, nullptr, nullptr, exrIsAvailable, nullptr},
    {"jls", jlsRead, nullptr, nullptr, jlsIsAvailable, nullptr},
    {"cpa", cpaRead, nullptr, nullptr, nullptr, nullptr},
    {"ora", oraRead, nullptr, nullptr, oraIsAvailable, nullptr},
    {"vtf", vtfRead, nullptr, nullptr, nullptr, nullptr},
    {"flif", flifRead, flifWrite, writeCapsThreeFourChannel, nullptr, nullptr},
    {"pdn", pdnRead, nullptr, nullptr, nullptr, nullptr},
    {"gpr", gprRead, nullptr, nullptr, nullptr, nullptr},
    {"xisf", xisfRead, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const FormatCodecBinding* externalCodecs(size_t* count) {
    if (count) *count = sizeof kExternal / sizeof kExternal[0];
    return kExternal;
}
