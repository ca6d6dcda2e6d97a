#pragma once
// Windows metafiles (WMF, placeable WMF, EMF) and their gzip-compressed forms,
// drawn by Debian's converters: libwmf's wmf2svg or emf2svg-conv to SVG,
// then rsvg-convert to a PNG over white at the metafile's size.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct FormatCheckContext;

enum MetafileKind : int {
    kMetafilePlain = 0,
    kMetafilePlaceable = 1,
    kMetafileEnhanced = 2,
};

// The name of an EMF drawing record type that the converter does not draw
// ("GRADIENTFILL"), or null. A load that meets one says so through the
// library's message sink: the picture may be incomplete.
const char* metafileEmfRecordNotDrawn(uint32_t type);

// The kind told from the file's first bytes.
MetafileKind metafileKindOf(const uint8_t* data, size_t size);

// The natural size in pixels at `dpi` (the screen's logical resolution).
// Sides above 6000 are scaled down so the longer one is 6000. False (and 0 by
// 0) when the header gives no size or a frame that is empty or reversed.
bool metafileNaturalSize(const uint8_t* data, size_t size, int dpi, int32_t* width, int32_t* height);

// The size a load renders at: for a thumbnail load three times the fit into
// the target while that stays below the natural size, else the natural size.
void metafileRenderSize(int32_t width, int32_t height, bool thumbnail, int32_t targetWidth, int32_t targetHeight,
                        int32_t* renderWidth, int32_t* renderHeight);

ImageResult metafileRead(FileStream* stream, ReadContext* ctx);
// WMZ and EMZ: gzip-expanded first; every failure answers 2.
ImageResult metafileCompressedRead(FileStream* stream, ReadContext* ctx);
// WMF rows need wmf2svg, EMF rows emf2svg-conv, both rsvg-convert.
int wmfIsAvailable(const FormatCheckContext* check);
int emfIsAvailable(const FormatCheckContext* check);
