#pragma once
// Readers and writers of Unix workstation and imaging-toolkit rasters: SGI,
// Sun, X11, Utah RLE, AVS, MIFF, VIFF, SciTex CT and small toolkit bitmaps.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/stream.h"

struct ReadContext;
struct WriteContext;

ImageResult sgiRead(FileStream* stream, ReadContext* ctx);
ImageResult sgiWrite(StreamSource* source, WriteContext* ctx);
void sgiWriteCaps(WriteCapability* caps);
// Codes one 8-bit row into out (room for 2 * length + 2 bytes); returns the
// coded length, end mark included.
int32_t sgiRleCompressRow(const uint8_t* row, uint8_t* out, int32_t length);

ImageResult sunRasRead(FileStream* stream, ReadContext* ctx);
ImageResult sunIconRead(FileStream* stream, ReadContext* ctx);
ImageResult taacRead(FileStream* stream, ReadContext* ctx);

ImageResult xbmRead(FileStream* stream, ReadContext* ctx);
ImageResult xbmWrite(StreamSource* source, WriteContext* ctx);
ImageResult xwdRead(FileStream* stream, ReadContext* ctx);

ImageResult xpmRead(FileStream* stream, ReadContext* ctx);
ImageResult xpmWrite(StreamSource* source, WriteContext* ctx);
// Looks a lowered colour name up in the named-colour table; false (and
// black) when the name is unknown.
bool xpmColorByName(const char* name, uint8_t* red, uint8_t* green, uint8_t* blue);
// The C identifier the writer gives an output path: base name without its
// last extension, then "_xpm".
void xpmVariableName(const char* path, char* out, int outSize);

ImageResult urtRead(FileStream* stream, ReadContext* ctx);
ImageResult avsRead(FileStream* stream, ReadContext* ctx);
ImageResult miffRead(FileStream* stream, ReadContext* ctx);
ImageResult miffWrite(StreamSource* source, WriteContext* ctx);

ImageResult viffRead(FileStream* stream, ReadContext* ctx);
ImageResult sctRead(FileStream* stream, ReadContext* ctx);
ImageResult sctWrite(StreamSource* source, WriteContext* ctx);
void sctWriteCaps(WriteCapability* caps);

ImageResult cmuRead(FileStream* stream, ReadContext* ctx);
ImageResult faceRead(FileStream* stream, ReadContext* ctx);
ImageResult fbmRead(FileStream* stream, ReadContext* ctx);
ImageResult mgrRead(FileStream* stream, ReadContext* ctx);
ImageResult pmRead(FileStream* stream, ReadContext* ctx);
ImageResult atkRead(FileStream* stream, ReadContext* ctx);
ImageResult ximRead(FileStream* stream, ReadContext* ctx);
ImageResult varianRead(FileStream* stream, ReadContext* ctx);

// Shared by the modules of this folder.
namespace workstation {
// One hexadecimal item of a C array ("0x1f,"): kImageOk with its value;
// kImageReadError when the file ends before it, or cuts it to fewer than
// `digits` digits; kImageCorrupt when it holds no hexadecimal number.
ImageResult readHexItem(FileStream* stream, int digits, unsigned long* value);
}  // namespace workstation
