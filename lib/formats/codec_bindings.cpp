/*
 * Ties short format names to the functions that read a format, write it and describe what its
 * writer accepts, all in one constant array. The array is private to this source file and leaves
 * it through a single accessor, which returns the first element and, on request, the number of
 * entries. No name is looked up and no image is touched here: the code that receives the array
 * does the matching. Nothing changes at run time, so there is no order of calls to observe.
 */
#include "lib/core/format_table.h"
#include "lib/formats/bindings.h"
#include "lib/formats/bmp.h"
#include "lib/formats/c64/c64.h"
#include "lib/formats/gem.h"
#include "lib/formats/gif.h"
#include "lib/formats/ico.h"
#include "lib/formats/imaging/imaging.h"
#include "lib/formats/jpeg.h"
#include "lib/formats/kodak/kodak.h"
#include "lib/formats/legacy/legacy.h"
#include "lib/formats/layered.h"
#include "lib/formats/pcx.h"
#include "lib/formats/hru.h"
#include "lib/formats/iff.h"
#include "lib/formats/pict.h"
#include "lib/formats/doc_write.h"
#include "lib/formats/png.h"
#include "lib/formats/tga.h"
#include "lib/formats/pnm.h"
#include "lib/formats/rendering/rendering.h"
#include "lib/formats/tiff/tiff_read.h"
#include "lib/formats/tiff/tiff_write.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/formats/writecaps.h"

// Functions of the format modules, joined with their table rows by short
// name when the registry is built. A module adds one line per row it serves,
// for example:
//     {"jpeg", jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
// with its functions declared in the module's header. Five short names are
// shared by two rows (dwg, fff, pjg, pm, svg): "svg" binds the first such
// row, "svg#2" the second.
namespace {

// Entries are positional: name, reader, writer, write capabilities, then two places that are null
// throughout this table. An absent function needs its nullptr so that later ones stay in their
// column. The bmp565 and emf lines have a writer and no reader, while rawe, miff, iff and vista
// have a writer without a capability function. Many names share a reader, as tiff, lsm and cpt
// share tiffRead, so a change to that function reaches them all. The names pm and pm#2 lead to
// different readers, pmRead and printMasterReadImage, so the suffix must stay.
const FormatCodecBinding kBindings[] = {
    {"jpeg", jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
    {"tiff", tiffRead, tiffWriteImage, tiffWriteCaps, nullptr, nullptr},  // TIFF
    {"bmp", bmpRead, bmpWrite, standardWriteCaps, nullptr, nullptr},
    {"bmp565", nullptr, bmp565Write, bmp565WriteCaps, nullptr, nullptr},
    {"os2", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"png", pngRead, pngWrite, standardWriteCaps, nullptr, nullptr},
    {"mng", mngRead, nullptr, nullptr, nullptr, nullptr},
    {"gif", gifRead, gifWrite, gifWriteCaps, nullptr, nullptr},
    {"pnm", pnmRead, pnmWrite, pnmWriteCaps, nullptr, nullptr},
    {"pbm", pnmRead, pnmWrite, pbmWriteCaps, nullptr, nullptr},
    {"pgm", pnmRead, pnmWrite, pgmWriteCaps, nullptr, nullptr},
    {"ppm", pnmRead, pnmWrite, ppmWriteCaps, nullptr, nullptr},
    {"dib", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"mjpg", jpegMacRead, nullptr, nullptr, nullptr, nullptr},
    {"pmsk", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"g3n", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"fx3", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"ols", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"tx", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"lsm", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"ipseq", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"insp", jpegRead, nullptr, nullptr, nullptr, nullptr},
    {"qvf", jpegRead, nullptr, nullptr, nullptr, nullptr},
    {"2bp", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"stm", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"fsy", jpegRead, nullptr, nullptr, nullptr, nullptr},
    {"cpt", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"xif", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"efx", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"adt", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"f96", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"npm", pngRead, nullptr, nullptr, nullptr, nullptr},
    {"stw", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"jps", jpegRead, nullptr, nullptr, nullptr, nullptr},
    {"2d", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"upi", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"kskn", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"d3d", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"bmc", bmpRead, nullptr, nullptr, nullptr, nullptr},
    {"frm", jpegRead, nullptr, nullptr, nullptr, nullptr},
    {"ttf", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"cft", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"ncy", jpegRead, nullptr, nullptr, nullptr, nullptr},
    {"gmf", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"uni", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"ftf", tiffRead, nullptr, nullptr, nullptr, nullptr},
    {"bpr", gifRead, nullptr, nullptr, nullptr, nullptr},
    {"bmx", bmpRead, nullptr, nullptr, nullptr, nullptr},
    // TGA, PCX/DCX and Windows icons and cursors
    {"tga", tgaRead, tgaWrite, standardWriteCaps, nullptr, nullptr},
    {"icb", tgaRead, nullptr, nullptr, nullptr, nullptr},
    {"vda", tgaRead, nullptr, nullptr, nullptr, nullptr},
    {"pcx", pcxRead, pcxWrite, pcxWriteCaps, nullptr, nullptr},
    {"dcx", dcxRead, dcxWrite, pcxWriteCaps, nullptr, nullptr},
    {"bmg", pcxRead, nullptr, nullptr, nullptr, nullptr},
    {"fcx", pcxRead, nullptr, nullptr, nullptr, nullptr},
    {"ico", icoRead, icoWrite, icoWriteCaps, nullptr, nullptr},
    {"cur", curRead, nullptr, nullptr, nullptr, nullptr},
    {"ani", aniRead, nullptr, nullptr, nullptr, nullptr},
    // Portable anymap readers (writers above), raw and YUV dumps, DPX, DICOM
    {"p7", pnmRead, nullptr, nullptr, nullptr, nullptr},
    {"pam", pamRead, nullptr, nullptr, nullptr, nullptr},
    {"dpx", dpxReadImage, dpxWriteImage, writeCapsThreeFourChannel, nullptr, nullptr},
    {"dicom", dicomReadImage, nullptr, nullptr, nullptr, nullptr},
    {"uyvyi", uyvyiReadImage, uyvyiWriteImage, uyvyWriteCaps, nullptr, nullptr},
    {"uyvy", uyvyReadImage, uyvyWriteImage, uyvyWriteCaps, nullptr, nullptr},
    {"yuv411", yuv411ReadImage, nullptr, nullptr, nullptr, nullptr},
    {"yuv422", yuv422ReadImage, nullptr, nullptr, nullptr, nullptr},
    {"yuv444", yuv444ReadImage, nullptr, nullptr, nullptr, nullptr},
    {"raw", rawReadImage, rawWriteImage, rawWriteCaps, nullptr, nullptr},
    {"rawe", rawReadImage, rawWriteImage, nullptr, nullptr, nullptr},
    // Workstation and imaging-toolkit rasters (lib/formats/workstation).
    {"sgi", sgiRead, sgiWrite, sgiWriteCaps, nullptr, nullptr},
    {"ras", sunRasRead, nullptr, nullptr, nullptr, nullptr},
    {"taac", taacRead, nullptr, nullptr, nullptr, nullptr},
    {"icon", sunIconRead, nullptr, nullptr, nullptr, nullptr},
    {"xbm", xbmRead, xbmWrite, writeCapsBilevel, nullptr, nullptr},
    {"xwd", xwdRead, nullptr, nullptr, nullptr, nullptr},
    {"xpm", xpmRead, xpmWrite, writeCapsPaletteGreyBilevel, nullptr, nullptr},
    {"rle", urtRead, nullptr, nullptr, nullptr, nullptr},
    {"avs", avsRead, nullptr, nullptr, nullptr, nullptr},
    {"miff", miffRead, miffWrite, nullptr, nullptr, nullptr},
    {"viff", viffRead, nullptr, nullptr, nullptr, nullptr},
    {"sct", sctRead, sctWrite, sctWriteCaps, nullptr, nullptr},
    {"cmu", cmuRead, nullptr, nullptr, nullptr, nullptr},
    {"face", faceRead, nullptr, nullptr, nullptr, nullptr},
    {"fbm", fbmRead, nullptr, nullptr, nullptr, nullptr},
    {"mgr", mgrRead, nullptr, nullptr, nullptr, nullptr},
    {"pm", pmRead, nullptr, nullptr, nullptr, nullptr},
    {"atk", atkRead, nullptr, nullptr, nullptr, nullptr},
    {"xim", ximRead, nullptr, nullptr, nullptr, nullptr},
    {"xim2", varianRead, nullptr, nullptr, nullptr, nullptr},
    // Amiga IFF, Macintosh PICT, CP8, GEM IMG and HRU
    {"pict", pictRead, nullptr, nullptr, nullptr, nullptr},
    {"iff", iffRead, iffWrite, nullptr, nullptr, nullptr},
    {"lbm", iffRead, nullptr, nullptr, nullptr, nullptr},
    {"ce", iffRead, nullptr, nullptr, nullptr, nullptr},
    {"cp8", cp8Read, nullptr, nullptr, nullptr, nullptr},
    {"hru", hruRead, nullptr, nullptr, nullptr, nullptr},
    {"gem", gemRead, nullptr, nullptr, nullptr, nullptr},
    {"mph", jpegRead, nullptr, nullptr, nullptr, nullptr},  // mph: a plain JPEG
    // PDF, PostScript, EMF and raw writers
    // pdf and ps are bound with their Ghostscript readers among the outside engines
    {"emf", nullptr, emfWriteImage, pcxWriteCaps, nullptr, nullptr},
    // GIMP and Photoshop brushes and patterns, old paint programs, clipboard, WBMP, Kips, CEL, HSI
    {"gbr", gbrRead, nullptr, nullptr, nullptr, nullptr},
    {"gpat", gpatRead, nullptr, nullptr, nullptr, nullptr},
    {"gicon", giconRead, nullptr, nullptr, nullptr, nullptr},
    {"patps", patpsRead, nullptr, nullptr, nullptr, nullptr},
    {"rix", rixRead, nullptr, nullptr, nullptr, nullptr},
    {"cut", cutRead, nullptr, nullptr, nullptr, nullptr},
    {"pic", picRead, nullptr, nullptr, nullptr, nullptr},
    {"ilab", ilabRead, nullptr, nullptr, nullptr, nullptr},
    {"msp", mspRead, nullptr, nullptr, nullptr, nullptr},
    {"clp", clpRead, nullptr, nullptr, nullptr, nullptr},
    {"wbmp", wbmpRead, nullptr, nullptr, nullptr, nullptr},
    {"kps", kpsRead, nullptr, nullptr, nullptr, nullptr},
    {"lcel", lcelRead, nullptr, nullptr, nullptr, nullptr},
    {"hsi", hsiRead, nullptr, nullptr, nullptr, nullptr},
    // Layered documents: Photoshop, Paint Shop Pro, GIMP XCF
    {"psd", psdReadImage, psdWriteImage, standardWriteCaps, nullptr, nullptr},
    {"psb", psdReadImage, nullptr, nullptr, nullptr, nullptr},
    {"pdd", psdReadImage, nullptr, nullptr, nullptr, nullptr},
    {"psp", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"pspp", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"pspt", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"tub", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"pspf", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"pspb", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"pspm", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"jbr", pspRead, nullptr, nullptr, nullptr, nullptr},
    {"xcf", xcfRead, nullptr, nullptr, nullptr, nullptr},
    // Renderer output: ray tracers, Vista, Alias, RLA, Maya IFF/TDI, Pegs, Softimage (lib/formats/rendering).
    {"dkb", dkbReadImage, dkbWriteImage, writeCapsThreeChannel, nullptr, nullptr},
    {"qrt", dkbReadImage, dkbWriteImage, writeCapsThreeChannel, nullptr, nullptr},
    {"cloe", cloeReadImage, nullptr, nullptr, nullptr, nullptr},
    {"vivid", vividReadImage, vividWriteImage, writeCapsThreeChannel, nullptr, nullptr},
    {"mtv", mtvReadImage, mtvWriteImage, writeCapsThreeChannel, nullptr, nullptr},
    {"ray", mtvReadImage, mtvWriteImage, writeCapsThreeChannel, nullptr, nullptr},
    {"dbw", dbwReadImage, nullptr, nullptr, nullptr, nullptr},
    {"vista", vistaReadImage, vistaWriteImage, nullptr, nullptr, nullptr},
    {"alias", aliasReadImage, aliasWriteImage, aliasWriteCaps, nullptr, nullptr},
    {"rla", rlaReadImage, rlaWriteImage, writeCapsTrueColour, nullptr, nullptr},
    {"tdi", tdiReadImage, tdiWriteImage, tdiWriteCaps, nullptr, nullptr},
    {"pegs", pegsReadImage, nullptr, nullptr, nullptr, nullptr},
    {"soft", softimageReadImage, softimageWriteImage, writeCapsTrueColour, nullptr, nullptr},
    // Kodak DC120 pictures and Photo CD packs (lib/formats/kodak)
    {"kdc", kdcRead, nullptr, nullptr, nullptr, nullptr},
    {"pcd", pcdRead, nullptr, nullptr, nullptr, nullptr},
    // Commodore 64 pictures: bitmap dumps, FLI and interlaced, GoDot, GeoPaint, Printfox, NewsRoom, print programs (lib/formats/c64)
    {"koa", c64ReadKoala, nullptr, nullptr, nullptr, nullptr},
    {"gg", c64ReadKoalaRle, nullptr, nullptr, nullptr, nullptr},
    {"a64", c64ReadArtist64, nullptr, nullptr, nullptr, nullptr},
    {"cipt", c64ReadInterPaint, nullptr, nullptr, nullptr, nullptr},
    {"rpm", c64ReadRunPaint, nullptr, nullptr, nullptr, nullptr},
    {"p64", c64ReadPicasso64, nullptr, nullptr, nullptr, nullptr},
    {"sar", c64ReadSaracen, nullptr, nullptr, nullptr, nullptr},
    {"drz", c64ReadDrazPaint, nullptr, nullptr, nullptr, nullptr},
    {"vid", c64ReadVidcom, nullptr, nullptr, nullptr, nullptr},
    {"ocp", c64ReadArtStudio, nullptr, nullptr, nullptr, nullptr},
    {"cdu", c64ReadCduPaint, nullptr, nullptr, nullptr, nullptr},
    {"pi", c64ReadBlazingPaddles, nullptr, nullptr, nullptr, nullptr},
    {"cism", c64ReadImageSystemMulti, nullptr, nullptr, nullptr, nullptr},
    {"rp", c64ReadRainbowPainter, nullptr, nullptr, nullptr, nullptr},
    {"mil", c64ReadMicroIllustrator, nullptr, nullptr, nullptr, nullptr},
    {"pmg", c64ReadPaintMagic, nullptr, nullptr, nullptr, nullptr},
    {"hed", c64ReadHiEddi, nullptr, nullptr, nullptr, nullptr},
    {"cish", c64ReadImageSystemHires, nullptr, nullptr, nullptr, nullptr},
    {"ciph", c64ReadInterPaintHires, nullptr, nullptr, nullptr, nullptr},
    {"ami", c64ReadAmica, nullptr, nullptr, nullptr, nullptr},
    {"hir", c64ReadHires, nullptr, nullptr, nullptr, nullptr},
    {"dd", c64ReadDoodle, nullptr, nullptr, nullptr, nullptr},
    {"jj", c64ReadDoodleRle, nullptr, nullptr, nullptr, nullptr},
    {"fpt", c64ReadFacePainter, nullptr, nullptr, nullptr, nullptr},
    {"dol", c64ReadDolphinEd, nullptr, nullptr, nullptr, nullptr},
    {"che", c64ReadCheese, nullptr, nullptr, nullptr, nullptr},
    {"mon", c64ReadMonoMagic, nullptr, nullptr, nullptr, nullptr},
    {"gcd", c64ReadGigacad, nullptr, nullptr, nullptr, nullptr},
    {"gig", c64ReadGigaPaintMulti, nullptr, nullptr, nullptr, nullptr},
    {"gih", c64ReadGigaPaintHires, nullptr, nullptr, nullptr, nullptr},
    {"fgs", c64ReadFunGraphics, nullptr, nullptr, nullptr, nullptr},
    {"cwg", c64ReadGarfield, nullptr, nullptr, nullptr, nullptr},
    {"bfli", fliReadImage, nullptr, nullptr, nullptr, nullptr},
    {"fp2", funPainterReadImage, nullptr, nullptr, nullptr, nullptr},
    {"gun", gunPaintReadImage, nullptr, nullptr, nullptr, nullptr},
    {"god", goDotReadImage, nullptr, nullptr, nullptr, nullptr},
    {"geo", geoPaintReadImage, nullptr, nullptr, nullptr, nullptr},
    {"prx", printfoxReadImage, nullptr, nullptr, nullptr, nullptr},
    {"pm#2", printMasterReadImage, nullptr, nullptr, nullptr, nullptr},
    {"psa", printShopReadImage, nullptr, nullptr, nullptr, nullptr},
    {"nsr", newsRoomReadImage, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Gives other source files their access to the array, which has internal linkage. The result
// points at static constant storage: it stays valid for the whole run, is the same on each call,
// and must not be freed or written to. The array has no closing null entry, so a caller that walks
// it needs the count and must stop there.
const FormatCodecBinding* formatBuiltinCodecs(size_t* count) {
    // A caller that wants only the pointer may pass null. The number comes from the array's own
    // size, so adding or removing a line above needs no second edit. This works only while
    // kBindings is a real array in scope; applied to a pointer, the same division would no longer
    // give the number of entries.
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    // The array decays to a pointer to its first entry, the jpeg line, and its length is lost from
    // the type at this point. Entries follow in the order written above.
    return kBindings;
}
