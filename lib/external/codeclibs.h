#pragma once
// WebP, JPEG 2000, OpenEXR, JPEG-LS, Prism, OpenRaster and the small codec
// libraries offered only from the plug-in folder: the functions the format
// table binds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"

ImageResult webpRead(FileStream* stream, ReadContext* ctx);
ImageResult webpWrite(StreamSource* target, WriteContext* ctx);
int webpIsAvailable(const FormatCheckContext* check);

// Which metadata chunks the container writer takes (keep mask) and wrote.
enum WebpMetaBits : uint32_t { kWebpKeepExif = 1, kWebpKeepIcc = 2, kWebpKeepXmp = 4 };
struct WebpMetadata {
    std::vector<uint8_t> exif, icc, xmp;  // chunk payloads
};
// Writes the encoder's output `encoded` with the kept metadata chunks added
// to the extended container; the output unchanged when none is kept. False
// on a short encoder output, a container over the RIFF limit or a failed write.
bool webpMuxMetadata(FileStream* out, int32_t width, int32_t height, const uint8_t* encoded, size_t size,
                     const WebpMetadata& meta, uint32_t keepMask, uint32_t* writtenMask);

ImageResult jp2Read(FileStream* stream, ReadContext* ctx);
ImageResult jp2Write(StreamSource* target, WriteContext* ctx);
int jp2IsAvailable(const FormatCheckContext* check);

ImageResult jxrRead(FileStream* stream, ReadContext* ctx);
ImageResult jxrWrite(StreamSource* target, WriteContext* ctx);
int jxrIsAvailable(const FormatCheckContext* check);

ImageResult exrRead(FileStream* stream, ReadContext* ctx);
int exrIsAvailable(const FormatCheckContext* check);
ImageResult jlsRead(FileStream* stream, ReadContext* ctx);
int jlsIsAvailable(const FormatCheckContext* check);

ImageResult cpaRead(FileStream* stream, ReadContext* ctx);
ImageResult oraRead(FileStream* stream, ReadContext* ctx);
// Our own reader: always there.
int oraIsAvailable(const FormatCheckContext* check);

ImageResult vtfRead(FileStream* stream, ReadContext* ctx);
ImageResult flifRead(FileStream* stream, ReadContext* ctx);
ImageResult flifWrite(StreamSource* target, WriteContext* ctx);
ImageResult pdnRead(FileStream* stream, ReadContext* ctx);
ImageResult gprRead(FileStream* stream, ReadContext* ctx);
ImageResult xisfRead(FileStream* stream, ReadContext* ctx);
