#pragma once
// A picture's rows for a save, read from its file as the save takes them: the
// load runs on a thread of its own and hands its rows over through a band of
// a few dozen, so the picture is never held whole. The file was read before
// (without keeping its pixels, see LoadRowSink) and gives the same rows again.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/load_types.h"
#include "lib/core/result.h"

struct LoadRowStream;

// Starts reading path with params (their rowSink is the stream's; their texts
// must outlive the stream) for the rows of `expected`: the record an earlier
// load of the file with those params made, whole and without pixels. Null
// when no thread can be had or memory runs out.
LoadRowStream* loadRowStreamOpen(const char* path, const LoadParams* params, const BitmapRecord* expected);
// A save's row source (SaveParams::rowSource): rows index .. index + count - 1,
// each expected->bytesPerLine bytes apart, byte for byte as the earlier load
// stored them. Rows are read once, in order; a row asked before the last one
// taken is served from the picture read whole. A read that fails, or gives
// another picture than expected, answers kImageReadError (its own code when it
// has one), also at the last row, so a save never completes on it.
ImageResult loadRowStreamFill(uint8_t* rows, int32_t index, int32_t count, void* stream);
// Stops the read if it still runs and frees the stream (null is fine).
void loadRowStreamClose(LoadRowStream* stream);

// Reads the picture whole again (params without their rowSink) and gives
// `expected`, the pixel-less record of the earlier load, its pixels; the
// record is left as it is on a failure, or when the file gives another
// picture (kImageReadError).
ImageResult loadRowsInto(const char* path, const LoadParams* params, BitmapRecord* expected);
