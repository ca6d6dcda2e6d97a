#pragma once
// A page of CCITT fax codes (or PackBits or plain rows) read through the TIFF
// module's decoders: the codec that the fax formats and the containers of
// other families (Intel's ICA, Discorp CMP, FileMagic) share.
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ImageHeaderRecord;
struct ReadContext;

enum FaxCoding { kFaxG3OneD, kFaxG3TwoD, kFaxG4, kFaxPackBits, kFaxUncompressed };

// Decodes the page that starts at the stream position into the header's
// rows, with the header's width, height and bytes per plane: begins the
// image, decodes, ends it (inverted when invert is set). byteCount > 0 bounds
// the coded data, else it runs to the end of the file.
ImageResult faxReadPage(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, FaxCoding coding, bool lsbFirst,
                        int64_t byteCount, bool invert);
