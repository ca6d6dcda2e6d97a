#pragma once
// Readers of other programs' documents (camera files, clip art, page layout,
// puzzles, screensavers, CAD drawings, 3D scenes) whose picture or preview
// is an embedded JPEG, PNG, GIF, BMP, TIFF or TGA stream, or a small bitmap
// they decode themselves. Each answers with its own format text.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

#define EMBEDDED_READER(name) ImageResult name(FileStream* stream, ReadContext* ctx)

// ---- located by a fixed offset, a pointer, a walk or a scan (located.cpp)
EMBEDDED_READER(jbfRead);
EMBEDDED_READER(epspRead);
EMBEDDED_READER(j6iRead);
EMBEDDED_READER(pmpRead);
EMBEDDED_READER(sj1Read);
EMBEDDED_READER(qtifRead);
EMBEDDED_READER(ifxRead);
EMBEDDED_READER(bipRead);
EMBEDDED_READER(pldRead);
EMBEDDED_READER(bumRead);
EMBEDDED_READER(carRead);
EMBEDDED_READER(esmpRead);
EMBEDDED_READER(vobRead);
EMBEDDED_READER(tilRead);
EMBEDDED_READER(pxaRead);
EMBEDDED_READER(lvpRead);
EMBEDDED_READER(bifRead);
EMBEDDED_READER(panRead);
EMBEDDED_READER(bgaRead);
EMBEDDED_READER(eccRead);
EMBEDDED_READER(psfRead);
EMBEDDED_READER(htaRead);
EMBEDDED_READER(afxRead);
EMBEDDED_READER(pp4Read);
EMBEDDED_READER(pp5Read);
EMBEDDED_READER(bmsRead);
EMBEDDED_READER(sdtRead);
EMBEDDED_READER(skpRead);
EMBEDDED_READER(eifRead);
EMBEDDED_READER(tjpRead);
EMBEDDED_READER(xp0Read);
EMBEDDED_READER(iptRead);
EMBEDDED_READER(btnRead);
EMBEDDED_READER(zmfRead);
EMBEDDED_READER(sifRead);
EMBEDDED_READER(tskRead);
EMBEDDED_READER(pzpRead);
EMBEDDED_READER(cncdRead);
EMBEDDED_READER(cnctRead);
EMBEDDED_READER(sspRead);
EMBEDDED_READER(ppsRead);
EMBEDDED_READER(aphpRead);
EMBEDDED_READER(upe4Read);
EMBEDDED_READER(maggiRead);
EMBEDDED_READER(upstRead);
EMBEDDED_READER(affinityRead);
EMBEDDED_READER(skfRead);
EMBEDDED_READER(crdRead);
EMBEDDED_READER(frm2Read);
EMBEDDED_READER(fprRead);
EMBEDDED_READER(cartRead);

// ---- rebuilt or found through an index (rebuilt.cpp)
EMBEDDED_READER(sfwRead);
EMBEDDED_READER(pwpRead);
EMBEDDED_READER(camRead);
EMBEDDED_READER(kqpRead);
EMBEDDED_READER(mpoRead);
EMBEDDED_READER(dwgPreviewRead);
EMBEDDED_READER(inddRead);
EMBEDDED_READER(wbcRead);
EMBEDDED_READER(ptgRead);
EMBEDDED_READER(sdgRead);
EMBEDDED_READER(xarRead);
EMBEDDED_READER(ipgRead);
EMBEDDED_READER(jig2Read);
EMBEDDED_READER(wzlRead);
EMBEDDED_READER(fmfRead);

// ---- small bitmaps decoded here (bitmaps.cpp)
EMBEDDED_READER(wpgRead);
EMBEDDED_READER(cdrRead);
EMBEDDED_READER(cmxRead);
EMBEDDED_READER(cbmfRead);
EMBEDDED_READER(zbrRead);
EMBEDDED_READER(tnlRead);
EMBEDDED_READER(blendRead);
EMBEDDED_READER(hpiRead);

#undef EMBEDDED_READER
