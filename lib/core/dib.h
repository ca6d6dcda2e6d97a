#pragma once
// Device-independent bitmaps as plug-ins and outside engines hand them over:
// a checked view of the header and rows, and their delivery to the read
// pipeline.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"

struct ReadContext;
struct ImageHeaderRecord;

// Palette colours of a DIB header: the used-colour count of a 40-byte header
// when non-zero, else 2, 16 or 256 for 1, 4 or 8 bits (40- or 12-byte form), else 0.
int dibColorCount(const uint8_t* header, size_t size);

// A checked view of a DIB with a 40-byte header: the colour table lies
// inside the header block and every row inside the row block.
struct DibView {
    int32_t width, height;    // height positive; bottomUp tells the order
    int bitCount;             // 1, 4, 8, 24 or 32
    bool bottomUp;
    const uint8_t* colors;    // B,G,R,x entries, or null
    int colorCount;
    const uint8_t* rows;
    size_t stride;            // ((bitCount * width + 31) / 32) * 4
};
// What keeps a handed-over DIB from being read.
enum DibFault {
    kDibOk,
    kDibBadHeader,  // not the 40-byte form, or sides, bits or colour table that cannot be
    kDibTooLarge,   // a side over the largest a handed-over bitmap may claim
    kDibShortRows,  // fewer row bytes than the rows need
};
// rowBlock null: the rows follow the colour table in the header block (a
// packed DIB). Past a header of the 40-byte form, the width, height and bit
// count are in *out whatever the fault, so that a refusal can name them.
DibFault dibInspect(const uint8_t* header, size_t headerSize, const uint8_t* rowBlock, size_t rowBlockSize,
                    DibView* out);
// True when dibInspect finds nothing wrong.
bool dibView(const uint8_t* header, size_t headerSize, const uint8_t* rowBlock, size_t rowBlockSize, DibView* out);
// A fresh header of the DIB (readerHeaderPixels, format text null: none):
// its size and bits, the row length, blue-first order and its row order.
void dibHeader(const DibView& dib, const char* formatText, ImageHeaderRecord* header);
// Copies the rows into the header's row buffer one by one (stored order)
// and hands each to put-lines; the first non-zero result stops the copy.
ImageResult dibPutRows(ReadContext* ctx, const DibView& dib, ImageHeaderRecord* header);
// The colour table as 256 R,G,B entries (the rest black); false without one.
bool dibPaletteRgb(const DibView& dib, uint8_t* palette768);
