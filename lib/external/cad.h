#pragma once
// CAD and vector drawings (DXF, DWG, HPGL, CGM, SVG) drawn into a DIB by an
// outside rasteriser from the plug-in folder: the general engine
// "CADImage.DLL", or one engine per format ("CS_DXF.DLL" ...).
#include "lib/core/format_table.h"

ImageResult cadReadDxf(FileStream* stream, ReadContext* ctx);
ImageResult cadReadDwg(FileStream* stream, ReadContext* ctx);
ImageResult cadReadHpgl(FileStream* stream, ReadContext* ctx);
ImageResult cadReadCgm(FileStream* stream, ReadContext* ctx);
ImageResult cadReadSvg(FileStream* stream, ReadContext* ctx);
// The dxf row's probe also decides whether the general engine serves all
// five rows; the others are listed only when an engine can draw them.
int cadDxfIsAvailable(const FormatCheckContext* check);
int cadDwgIsAvailable(const FormatCheckContext* check);
int cadHpglIsAvailable(const FormatCheckContext* check);
int cadCgmIsAvailable(const FormatCheckContext* check);
int cadSvgIsAvailable(const FormatCheckContext* check);
// Whether the general engine serves every CAD row.
bool cadGeneralEngine();
