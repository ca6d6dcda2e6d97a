#pragma once
// How a picture reaches a writer: the pixel types the writer takes, the
// entry the picture is written as, and the working copy that takes it there,
// widened without loss where the writer allows, else reduced to the colours,
// grey levels or black and white the writer holds.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"

// The writer's accepted pixel types as its capability entries list them.
struct WriterCaps {
    WriteCapability entry[kWriteCapabilityCount];
    int count = 0;
    bool known = false;                // false when the format's information cannot be read
    bool paletteTransparency = false;  // the writer marks a palette's transparent entry
    bool paletteAlpha = false;         // the writer keeps a palette's partly transparent entries
    bool alphaClearOnly = false;       // four channels, but only what shows nothing is kept
};

// The capabilities of the format's writer; known is false for a bad index.
WriterCaps writerCapsOf(int formatIndex);
// Leaves out the entries of one pixel type (a form of the format without alpha).
void writerCapsDrop(WriterCaps* caps, int16_t pixelType);
// Whether an entry takes alpha, CMYK or 16-bit colour samples.
bool writerCapsHoldAlpha(const WriterCaps* caps);
bool writerCapsHoldCmyk(const WriterCaps* caps);
bool writerCapsHoldDeep(const WriterCaps* caps);

// The conversion a picture needs before the writer takes it.
enum WriteStep : uint8_t {
    kWriteKeep,      // as it is
    kWriteReduce8,   // 16-bit samples to 8
    kWriteBilevel,   // black and white, Floyd-Steinberg
    kWriteGrey,      // grey in `colours` levels
    kWritePalette,   // a palette of `colours`: nearest colours merged, else quantised
    kWriteGreyRamp,  // the grey values over a grey-ramp palette
    kWriteCompact,   // the palette entries the pixels use, moved to the front
    kWriteRgb,       // 8-bit RGB
    kWriteRgba,      // 8-bit RGBA
    kWriteRefuse,    // no entry takes the picture
};

struct WritePlan {
    WriteStep step = kWriteKeep;
    int colours = 0;          // levels or palette size of Grey, Palette and GreyRamp
    int entry = -1;           // the capability entry written, -1 for a list that names none
    bool whiten = false;      // transparent palette entries become white first (the writer cannot mark them)
    bool clearEntry = false;  // fully transparent pixels take the palette's transparent entry
};

// The plan for one picture; kWriteKeep for capabilities that are not known
// (the save itself then reports the format).
WritePlan writePlanFor(const WriterCaps* caps, const BitmapRecord* bm);
// Converts into `work` (an empty record, the caller's to free) when the plan
// does not take the source as it is; true when the writer can take the
// source or the working copy. A failed conversion leaves `work` empty.
bool writePlanConvert(BitmapRecord* src, BitmapRecord* work, const WritePlan* plan);
// Whether the plan's palette, grey or black-and-white step changes any
// pixel of the picture. *transparentEntry: fully transparent pixels take a
// palette entry of their own, which the writer's colours leave room for.
bool writePlanLoses(const BitmapRecord* bm, const WritePlan* plan, bool* transparentEntry);

// What the plan's output keeps of the picture's transparency.
enum WriteAlphaKept : uint8_t {
    kWriteAlphaKept,       // all of it (or the picture has none)
    kWriteAlphaClearOnly,  // what shows nothing; partly transparent pixels are composed on white
    kWriteAlphaLost,       // none: the transparent parts show white
};
WriteAlphaKept writePlanAlphaKept(const WriterCaps* caps, const WritePlan* plan, const BitmapRecord* bm);
