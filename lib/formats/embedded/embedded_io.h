#pragma once
// What the readers of other programs' documents share: reading at fixed
// places, the bounded scan for the start of an embedded picture, and the
// hand-off to the library's own JPEG, PNG, GIF, BMP, TIFF and TGA readers.
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/common/stream_io.h"
#include "lib/formats/general/inner_read.h"

struct ReadContext;

// The requested image (LoadParams page, from 0).
int32_t embeddedPage(const ReadContext* ctx);
// Whether this is a thumbnail load.
bool embeddedThumbnailLoad(const ReadContext* ctx);
// Leaves a message and answers 9, so the next reader gets its turn. With no
// picture found the document holds none the reader takes (unsupported);
// with some, the page asked lies past them.
ImageResult embeddedNoImage(ReadContext* ctx, const char* message, int64_t picturesFound);
