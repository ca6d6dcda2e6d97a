#pragma once
// The hand-off to the library's own JPEG, PNG, GIF, BMP, TIFF and TGA
// readers for a picture inside another file, either in place or from a copy
// held in memory (no file is written).
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/common/stream_io.h"

struct FileStream;
struct ReadContext;

enum EmbeddedInner : int {
    kInnerJpeg,
    kInnerPng,
    kInnerGif,
    kInnerBmp,   // arg: base offset of the BMP's own offsets
    kInnerTiff,  // must stand at offset 0: always from a copy
    kInnerTga,   // reads from offset 0: from a copy
};

// The inner reader on the stream at its current position; arg is the row
// order (JPEG, GIF: 16 for bottom-up rows) or the BMP's base offset.
ImageResult embeddedReadInner(FileStream* s, ReadContext* ctx, EmbeddedInner kind, const char* text, int64_t arg);
// Moves to offset and reads there; an offset outside the file answers 2.
ImageResult embeddedReadInPlace(FileStream* s, ReadContext* ctx, int64_t offset, EmbeddedInner kind,
                                const char* text, int64_t arg = 0);
// The inner reader over bytes in memory (which start at offset 0 for it).
ImageResult embeddedReadMemory(const EmbeddedBytes& bytes, ReadContext* ctx, EmbeddedInner kind, const char* text,
                               int64_t arg = 0);
// The bytes [from, to) of the file (to < 0: its end) read from memory; a
// start outside the file answers 2, a copy that cannot be held 1.
ImageResult embeddedReadCopy(FileStream* s, ReadContext* ctx, int64_t from, int64_t to, EmbeddedInner kind,
                             const char* text);
