// The CCITT decoders on a file stream, delivering through the read pipeline.
#include "lib/formats/tiff/tiff_fax.h"

#include "lib/core/readpipe.h"
#include "lib/core/stream.h"

namespace {

struct Delivery {
    ReadContext* ctx;
    int32_t x, width;
};

ImageResult putRow(void* user, int32_t row) {
    const Delivery* d = static_cast<const Delivery*>(user);
    if (d->width > 0) return readerPutTileLines(d->ctx, -1, row, 1, d->x, d->width);
    return readerPutLines(d->ctx, -1, -1, 1);
}

// The coded bytes, read once per block from the stream's position.
ImageResult loadInput(FileStream* stream, int64_t byteCount, TiffDirectory* dir) {
    if (dir->codedLoaded) return kImageOk;
    const int64_t pos = streamTell(stream);
    int64_t left = pos >= 0 && stream->size > pos ? stream->size - pos : 0;
    if (byteCount > 0 && byteCount < left) left = byteCount;
    uint8_t* in = ccittInputArea(dir, size_t(left));
    if (!in) return kImageNoMemory;
    dir->codedSize = left > 0 ? streamRead(in, 1, size_t(left), stream) : 0;
    return kImageOk;
}

ImageResult decode(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount, TiffDirectory* dir,
                   ReadContext* ctx, CcittCoding coding, bool deliver, int32_t x, int32_t row, int32_t width) {
    const ImageResult r = loadInput(stream, byteCount, dir);
    if (r) return r;
    Delivery d{ctx, x, width};
    const TiffRowSink sink{putRow, &d};
    return ccittDecodeRows(dir, coding, rowBuffer, length, deliver ? &sink : nullptr, row);
}

}  // namespace

ImageResult ccittDecodeMHTile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx, int32_t x, int32_t row, int32_t width) {
    return decode(stream, rowBuffer, length, byteCount, dir, ctx, kCcittMH, true, x, row, width);
}

ImageResult ccittDecodeG3OneDTile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                                  TiffDirectory* dir, ReadContext* ctx, int deliver, int32_t x, int32_t row,
                                  int32_t width) {
    return decode(stream, rowBuffer, length, byteCount, dir, ctx, kCcittG3OneD, deliver != 0, x, row, width);
}

ImageResult ccittDecodeG3TwoDTile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                                  TiffDirectory* dir, ReadContext* ctx, int32_t x, int32_t row, int32_t width) {
    return decode(stream, rowBuffer, length, byteCount, dir, ctx, kCcittG3TwoD, true, x, row, width);
}

ImageResult ccittDecodeG4Tile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx, int deliver, int32_t x, int32_t row,
                              int32_t width) {
    return decode(stream, rowBuffer, length, byteCount, dir, ctx, kCcittG4, deliver != 0, x, row, width);
}

ImageResult ccittDecodeMH(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                          TiffDirectory* dir, ReadContext* ctx) {
    return ccittDecodeMHTile(stream, rowBuffer, length, byteCount, dir, ctx, 0, 0, 0);
}

ImageResult ccittDecodeG3OneD(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx, int deliver) {
    return ccittDecodeG3OneDTile(stream, rowBuffer, length, byteCount, dir, ctx, deliver, 0, 0, 0);
}

ImageResult ccittDecodeG3TwoD(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx) {
    return ccittDecodeG3TwoDTile(stream, rowBuffer, length, byteCount, dir, ctx, 0, 0, 0);
}

ImageResult ccittDecodeG4(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                          TiffDirectory* dir, ReadContext* ctx, int deliver) {
    return ccittDecodeG4Tile(stream, rowBuffer, length, byteCount, dir, ctx, deliver, 0, 0, 0);
}
