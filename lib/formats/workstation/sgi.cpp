// Silicon Graphics image files: a 512-byte header, then channel-separated
// rows stored bottom-up, verbatim or run-length coded, 8 or 16 bits a sample
// in either byte order. The writer makes 8-bit files of either storage.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/core/pixelrows.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/core/format_table.h"

namespace {

// Reads and writes SGI images through one state record, SgiImageState, which holds the header
// fields, the row tables and a work buffer. On reading, sgiReadHeader fills the state, then
// sgiReadRow fetches rows by position and reduces them to 8 bits for the reader pipeline. On
// writing, sgiWriteBegin puts down a first header, sgiWriteRow stores rows as they arrive and
// notes where the coded ones went, and sgiWrite finally goes back to write the header again and
// the tables. Both directions end by releasing the buffers with sgiFreeImageState.
constexpr uint16_t kSgiMagic = 474;
constexpr int kSgiHeaderBytes = 512;

// Must start zeroed: the buffers are allocated at different points, and sgiFreeImageState may run
// after a failure at any of them.
struct SgiImageState {
    bool pastEnd;             // a row's data lie past the end of the file
    uint16_t magic;
    uint8_t storage;          // 0 verbatim, 1 run-length
    uint8_t bytesPerChannel;  // 1 or 2
    uint16_t dimension;
    uint16_t xsize, ysize, zsize;
    uint32_t minimum, maximum, reserved;
    char name[80];
    uint32_t colorMap;
    // Set by the reader only; the writer stores its fields big-endian.
    bool littleEndian;
    int64_t rleEnd;           // first byte after the tables; the writer advances it
    // Holds one coded row on its way in or out; for verbatim 16-bit rows it is handed to the
    // narrowing read.
    uint8_t* work;
    int64_t workSize;
    // File offset of each coded row, at index y + c * ysize; not allocated when a verbatim file is
    // read.
    uint32_t* rowStart;
    // Length in bytes of each coded row, under the same index as rowStart.
    uint32_t* rowLength;
};

// Clears the pointers after freeing, so a second call does nothing.
void sgiFreeImageState(SgiImageState* s) {
    std::free(s->work);
    std::free(s->rowStart);
    std::free(s->rowLength);
    s->work = nullptr;
    s->rowStart = s->rowLength = nullptr;
}

// Work buffer of one coded row: room for the longest coding of a row of
// either sample width.
int64_t workBytes(int64_t xsize) { return 4 * (xsize + xsize / 64) + 16; }

// On failure the tables may already be allocated; they stay in the state for the caller to free.
// Storage and sample width are not judged here for a full header, sgiRead does that.
ImageResult sgiReadHeader(FileStream* stream, SgiImageState* s) {
    uint8_t h[kSgiHeaderBytes] = {};
    const size_t got = streamRead(h, 1, sizeof h, stream);
    // Twelve bytes reach from the magic number through zsize, enough for the plausibility test on
    // a cut header.
    if (got < 12) return kImageNotRecognised;
    const uint16_t magic = be16(h);
    // The magic is read as big-endian; if it matches only after swapping, the whole file is
    // little-endian.
    if (magic != kSgiMagic && byteSwap16(magic) != kSgiMagic) return kImageNotRecognised;
    const bool le = magic != kSgiMagic;
    if (got != sizeof h) {
        // A short header whose first fields make sense was cut.
        const int dimension = get16(h + 4, !le);
        const bool plausible = h[2] <= 1 && (h[3] == 1 || h[3] == 2) && dimension >= 1 && dimension <= 3;
        return plausible ? kImageReadError : kImageNotRecognised;
    }
    s->littleEndian = le;
    s->magic = kSgiMagic;
    s->storage = h[2];
    s->bytesPerChannel = h[3];
    s->dimension = get16(h + 4, !le);
    s->xsize = get16(h + 6, !le);
    s->ysize = get16(h + 8, !le);
    s->zsize = get16(h + 10, !le);
    s->minimum = get32(h + 12, !le);
    s->maximum = get32(h + 16, !le);
    s->reserved = get32(h + 20, !le);
    std::memcpy(s->name, h + 24, sizeof s->name);
    s->colorMap = get32(h + 104, !le);

    const int64_t rows = int64_t(s->ysize) * s->zsize;
    // Two tables of 4-byte entries, one entry per row and channel. With 100 rows and 3 channels
    // they take 8 * 300 = 2400 bytes, so the coded data may start at 2912.
    s->rleEnd = kSgiHeaderBytes + 8 * rows;
    if (s->storage == 1) {
        // Both tables must lie in the file before anything is allocated for them.
        if (8 * rows > streamBytesLeft(stream)) return kImageReadError;
        // The extra 4 bytes keep the request above zero when the header gives no rows.
        s->rowStart = static_cast<uint32_t*>(checkedMalloc(uint64_t(rows) * 4 + 4));
        s->rowLength = static_cast<uint32_t*>(checkedMalloc(uint64_t(rows) * 4 + 4));
        if (!s->rowStart || !s->rowLength) return kImageNoMemory;
        // The file holds all the offsets first, then all the lengths, so the order of this list
        // matters.
        for (uint32_t* table : {s->rowStart, s->rowLength})
            for (int64_t i = 0; i < rows; ++i) table[i] = le ? streamReadU32Le(stream) : streamReadU32Be(stream);
    }
    s->workSize = workBytes(s->xsize);
    s->work = static_cast<uint8_t*>(checkedMalloc(uint64_t(s->workSize)));
    if (!s->work) return kImageNoMemory;
    return kImageOk;
}

// Expands one coded row of 8-bit samples; a literal packet copies only the
// samples the coded row holds. False when the runs go past the row's end or
// stop short of it.
bool sgiRleExpand8(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t outLimit) {
    int64_t i = 0, o = 0;
    while (i < inLength) {
        const uint8_t count = in[i++];
        // The low seven bits are the count and the top bit marks a literal: 0x83 is followed by
        // three bytes to copy, 0x03 by one byte to repeat three times.
        int64_t n = count & 0x7F;
        // A zero count ends the row.
        if (n == 0) break;
        // Checked before anything is written, so an oversized packet leaves the output as the
        // earlier packets made it.
        if (n > outLimit - o) return false;
        if (count & 0x80) {
            // A clipped literal cannot fill the row, because its full length only just fitted at
            // best; the final test then reports the row as damaged.
            if (n > inLength - i) n = inLength - i;
            std::memcpy(out + o, in + i, size_t(n));
            i += n;
        } else {
            if (i >= inLength) break;
            std::memset(out + o, in[i++], size_t(n));
        }
        o += n;
    }
    return o == outLimit;
}

// The same packets in 16-bit units: the count sits in the low byte of a word, and both lengths are
// in samples, not bytes.
bool sgiRleExpand16(const uint16_t* in, int64_t inLength, uint16_t* out, int64_t outLimit) {
    int64_t i = 0, o = 0;
    while (i < inLength) {
        const uint16_t count = in[i++];
        int64_t n = count & 0x7F;
        if (n == 0) break;
        if (n > outLimit - o) return false;
        if (count & 0x80) {
            if (n > inLength - i) n = inLength - i;
            // Lengths count samples, so the copy doubles them.
            std::memcpy(out + o, in + i, size_t(n) * 2);
            i += n;
        } else {
            if (i >= inLength) break;
            for (int64_t k = 0; k < n; ++k) out[o + k] = in[i];
            ++i;
        }
        o += n;
    }
    return o == outLimit;
}

// A coded row whose runs overrun the width, or do not fill it, is damaged.
ImageResult sgiOverrun(ReadContext* ctx) {
    return readerFail(ctx, kImageCorrupt, kFailBadData, "RGB : Coded row does not fit the width !");
}

// Delivers row y of channel c as 8-bit samples, whatever the storage. wide is needed only for
// coded 16-bit rows. A result of kImageCorrupt still leaves out in a defined state, and sgiRead
// shows it.
ImageResult sgiReadRow(FileStream* stream, ReadContext* ctx, SgiImageState* s, uint8_t* out, uint16_t* wide, int y,
                       int c) {
    // Rows are numbered channel after channel, in the tables and in verbatim data alike.
    const int64_t index = y + int64_t(c) * s->ysize;
    const int64_t xsize = s->xsize;
    // Samples that a damaged row does not supply stay 0.
    std::memset(out, 0, size_t(xsize));
    if (s->storage == 0) {
        // For a width of 10, 4 rows and 1 byte a sample, row 1 of channel 2 has index 9 and starts
        // at 512 + 90 = 602.
        if (!streamSeekInside(stream, kSgiHeaderBytes + s->bytesPerChannel * xsize * index)) return kImageReadError;
        if (s->bytesPerChannel == 1)
            return streamRead(out, 1, size_t(xsize), stream) == size_t(xsize) ? kImageOk : kImageReadError;
        return streamReadU16ArrayTo8(s->work, out, int32_t(xsize), s->littleEndian, stream) ? kImageOk
                                                                                              : kImageReadError;
    }
    if (!streamSeekInside(stream, s->rowStart[index])) {
        // Lets sgiRead tell a file that was cut from other read errors.
        s->pastEnd = int64_t(s->rowStart[index]) >= stream->size;
        return kImageReadError;
    }
    // The whole 32-bit length counts: coded rows of wide images pass 32767 bytes.
    const int64_t length = int32_t(s->rowLength[index]);
    // No coding of a row is empty or longer than the work buffer's worst case.
    if (length < 1 || length > s->workSize)
        return readerFail(ctx, kImageCorrupt, kFailBadHeader, "RGB : Bad row length !");
    // Set before the read, so it is already right when the read fails.
    s->pastEnd = int64_t(s->rowStart[index]) + length > stream->size;
    if (s->bytesPerChannel == 1) {
        if (streamRead(s->work, 1, size_t(length), stream) != size_t(length)) return kImageReadError;
        return sgiRleExpand8(s->work, length, out, xsize) ? kImageOk : sgiOverrun(ctx);
    }
    // The table gives bytes, the expander wants samples; an odd last byte is ignored, and a length
    // of 1 leaves no sample at all.
    const int32_t words = length / 2;
    uint16_t* coded = reinterpret_cast<uint16_t*>(s->work);
    if (words < 1 || !streamReadU16Array(coded, words, s->littleEndian, stream)) return kImageReadError;
    std::memset(wide, 0, size_t(xsize) * 2);
    if (!sgiRleExpand16(coded, words, wide, xsize)) return sgiOverrun(ctx);
    for (int64_t x = 0; x < xsize; ++x) out[x] = sample16To8(wide[x]);
    return kImageOk;
}

}  // namespace

ImageResult sgiRead(FileStream* stream, ReadContext* ctx) {
    SgiImageState s{};
    uint16_t* wide = nullptr;
    ImageResult r = sgiReadHeader(stream, &s);
    // Headers and row tables that run past the end of the file were cut.
    if (r == kImageReadError) r = readerCutShort(ctx, nullptr);
    if (r == kImageOk) {
        // These checks come after the header is loaded, so their failures leave through the common
        // cleanup below.
        if (s.storage > 1) {
            r = readerFail(ctx, kImageTryNext, kFailUnsupported, "RGB : Unknown compression type !");
        } else if (s.bytesPerChannel != 1 && s.bytesPerChannel != 2) {
            r = readerFail(ctx, kImageTryNext, kFailBadHeader, "RGB : Bad Bytes Per Pixel !");
        } else if (s.bytesPerChannel == 2 &&
                   !(wide = static_cast<uint16_t*>(checkedMalloc(uint64_t(s.xsize) * 2 + 2)))) {
            r = kImageNoMemory;
        }
    }
    // wide needs no freeing here: once it is allocated, r stays kImageOk.
    if (r != kImageOk) {
        sgiFreeImageState(&s);
        return r;
    }
    // Grey with alpha comes as RGBA, the grey channel standing for red, green
    // and blue: the library has no grey picture with alpha.
    const bool greyAlpha = s.zsize == 2;
    // Grey with alpha has two channels in the file but four planes in the picture.
    const int planes = greyAlpha ? 4 : s.zsize;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "SGI RGB", s.xsize, s.ysize, int16_t(planes), 8);
    if (s.storage == 1) h.compression = kCompressSgiRle;
    h.orientation = kOrientBottomUp;
    h.layoutFlags = planes > 2 ? uint32_t(kRowPlaneByPlane) : 0u;
    // The samples are delivered as 8 bits; these fields record the 16-bit form held in the file.
    if (s.bytesPerChannel == 2) {
        h.fullWidth = s.xsize;
        h.fullHeight = s.ysize;
        h.fullBytesPerPlane = 2 * s.xsize;
        h.fullComponents = s.zsize;
        h.fullBits = 16;
    }
    r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        for (int c = 0; c < planes && r == kImageOk; ++c)
            for (int y = 0; y < s.ysize && r == kImageOk; ++y) {
                // With grey and alpha, c / 3 maps planes 0, 1 and 2 to channel 0 and plane 3 to
                // channel 1, so the grey rows are read three times.
                r = sgiReadRow(stream, ctx, &s, h.rowBuffer, wide, y, greyAlpha ? c / 3 : c);
                // A damaged row shows what it held, and ends the picture.
                if (r == kImageOk || r == kImageCorrupt) {
                    // A nonzero result from the pipeline replaces the row's own and stops both
                    // loops.
                    const ImageResult put = readerPutLines(ctx, c, -1, 1);
                    if (put) r = put;
                }
            }
        // Called after row failures too, but not when readerBeginImage has failed.
        readerEndImage(ctx, 0, 0, nullptr);
        // Coded rows the table places past the end of the file were cut.
        if (r == kImageReadError && s.pastEnd && !ctx->message[0]) readerCutShort(ctx, nullptr);
    }
    sgiFreeImageState(&s);
    std::free(wide);
    return r;
}

// ---- writing

int32_t sgiRleCompressRow(const uint8_t* row, uint8_t* out, int32_t length) {
    const uint8_t* p = row;
    const uint8_t* end = row + length;
    uint8_t* o = out;
    while (p < end) {
        // q looks for three equal bytes in a row; a mere pair inside a literal stays there, since
        // a run packet would save nothing.
        const uint8_t* q = p + 2;
        while (q < end && !(q[-2] == q[-1] && q[-1] == q[0])) ++q;
        // Start of the run found. When the search reaches the end without one, this is two bytes
        // before the end, and those last bytes are coded as short runs.
        const uint8_t* s = q - 2;
        if (s > end) s = end;
        while (p < s) {
            const int k = int(s - p > 126 ? 126 : s - p);
            *o++ = uint8_t(0x80 | k);
            std::memcpy(o, p, size_t(k));
            o += k;
            p += k;
        }
        if (s >= end) break;
        const uint8_t v = *s;
        const uint8_t* r = s + 1;
        while (r < end && *r == v) ++r;
        // Long runs are split likewise: 300 equal bytes give packets of 126, 126 and 48.
        for (int64_t left = r - s; left > 0;) {
            const int k = int(left > 126 ? 126 : left);
            *o++ = uint8_t(k);
            *o++ = v;
            left -= k;
        }
        p = r;
    }
    *o++ = 0;
    return int32_t(o - out);
}

namespace {

// Fills exactly 512 bytes, unset ones being zero. It writes at the current position, so the caller
// must have placed the file at its start.
ImageResult sgiWriteHeader(FileStream* out, const SgiImageState* s) {
    uint8_t h[kSgiHeaderBytes] = {};
    storeBe16(h, s->magic);
    h[2] = s->storage;
    h[3] = s->bytesPerChannel;
    storeBe16(h + 4, s->dimension);
    storeBe16(h + 6, s->xsize);
    storeBe16(h + 8, s->ysize);
    storeBe16(h + 10, s->zsize);
    storeBe32(h + 12, s->minimum);
    storeBe32(h + 16, s->maximum);
    storeBe32(h + 20, s->reserved);
    std::memcpy(h + 24, s->name, sizeof s->name);
    storeBe32(h + 104, s->colorMap);
    // Verbatim files keep 0 here; coded ones the length of the whole file.
    storeBe32(h + 140, s->storage ? uint32_t(s->rleEnd) : 0);
    return streamWrite(h, 1, sizeof h, out) == sizeof h ? kImageOk : kImageWriteError;
}

ImageResult sgiWriteBegin(FileStream* out, SgiImageState* s, int width, int height, int channels, bool rle) {
    s->magic = kSgiMagic;
    s->storage = rle ? 1 : 0;
    s->bytesPerChannel = 1;
    // One channel is described as a two-dimensional image, more as three-dimensional.
    s->dimension = channels == 1 ? 2 : 3;
    // The casts rely on sgiWrite having refused sizes above 65535.
    s->xsize = uint16_t(width);
    s->ysize = uint16_t(height);
    s->zsize = uint16_t(channels);
    s->maximum = 255;
    std::strcpy(s->name, "no name");
    // The total length is not known yet, so the first header of a coded file carries 0 there until
    // sgiWrite replaces it.
    s->rleEnd = 0;
    if (sgiWriteHeader(out, s) != kImageOk) return kImageWriteError;
    const uint64_t rows = uint64_t(height) * uint64_t(channels);
    s->rowStart = static_cast<uint32_t*>(checkedCalloc(rows * 4));
    s->rowLength = static_cast<uint32_t*>(checkedMalloc(rows * 4));
    // Two bytes a sample cover the worst coding, a run packet for each single byte, with room for
    // the closing zero.
    s->workSize = 2 * int64_t(width) + 16;
    s->work = static_cast<uint8_t*>(checkedMalloc(uint64_t(s->workSize)));
    if (!s->rowStart || !s->rowLength || !s->work) return kImageNoMemory;
    // Placeholders, replaced by sgiWriteRow as each coded row is written.
    for (uint64_t i = 0; i < rows; ++i) s->rowLength[i] = 0xFFFFFFFFu;
    // The first coded row goes directly after the space kept for both tables.
    s->rleEnd = kSgiHeaderBytes + 8 * int64_t(rows);
    return kImageOk;
}

ImageResult sgiWriteRow(FileStream* out, SgiImageState* s, const uint8_t* row, int y, int c) {
    size_t n = s->xsize;
    const uint8_t* data = row;
    if (s->storage) {
        const int64_t index = y + int64_t(c) * s->ysize;
        n = size_t(sgiRleCompressRow(row, s->work, s->xsize));
        // Coded rows are appended without seeking, so rleEnd must match the file position at each
        // call.
        s->rowStart[index] = uint32_t(s->rleEnd);
        s->rowLength[index] = uint32_t(n);
        s->rleEnd += int64_t(n);
        data = s->work;
    }
    return streamWrite(data, 1, n, out) == n ? kImageOk : kImageWriteError;
}

}  // namespace

void sgiWriteCaps(WriteCapability* caps) {
    // The two lists run in parallel: grey and bilevel are paired with the extension bw.
    static const int16_t kTypes[] = {kPixAny3, kPixAny4, kPixGrey, kPixBilevel};
    static const char* const kExtensions[] = {nullptr, nullptr, "bw", "bw"};
    writeCapsFill(caps, kTypes, kExtensions, 4);
}

ImageResult sgiWrite(StreamSource* source, WriteContext* ctx) {
    int channels;
    // Bilevel images are written as grey ones, since the header record below asks for 8 bits per
    // plane.
    if (ctx->pixelType == kPixBilevel || ctx->pixelType == kPixGrey)
        channels = 1;
    else if (ctx->pixelType == kPixTrueColor)
        channels = ctx->bitsPerPixel == 32 ? 4 : 3;
    else
        return kImageBadPixelType;
    // The sizes are 16-bit fields; a larger image cannot be described.
    if (ctx->width > 65535 || ctx->height > 65535) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    SgiImageState s{};
    ImageResult r = sgiWriteBegin(out, &s, ctx->width, ctx->height, channels, ctx->params.compression != 0);
    WriteHeaderRecord h;
    if (r == kImageOk) {
        ctx->headerInit(&h);
        h.layoutFlags = 0;
        h.orientation = kOrientBottomUp;
        h.rowsPerCall = 1;
        h.planes = int16_t(channels);
        h.bitsPerPlane = 8;
        h.bytesPerPlane = ctx->width;
        infoTextCopy(h.formatName, sizeof h.formatName, "RGB Indigo");
        r = ctx->beginWrite(ctx, &h);
        if (r == kImageOk) {
            // Rows arrive one at a time, bottom first. Verbatim rows go to
            // their fixed places; coded rows are found through the tables.
            const int64_t rowBytes = ctx->width;
            // Skips the table area, which is filled in after the last row.
            if (s.storage && fseeko(out->file, off_t(s.rleEnd), SEEK_SET) != 0) r = kImageWriteError;
            for (int y = 0; y < ctx->height && r == kImageOk; ++y) {
                r = ctx->getLines(ctx, -1, 1);
                for (int c = 0; c < channels && r == kImageOk; ++c) {
                    // A call to getLines brings one row of all channels, while the file keeps
                    // whole channels apart. With width 100 and height 50, row 1 of channel 1
                    // belongs at 512 + 100 * 51 = 5612.
                    if (!s.storage &&
                        fseeko(out->file, off_t(kSgiHeaderBytes + rowBytes * (y + int64_t(c) * ctx->height)),
                               SEEK_SET) != 0)
                        r = kImageWriteError;
                    // The row buffer holds the channels one after another, each rowBytes long.
                    if (r == kImageOk) r = sgiWriteRow(out, &s, h.rowBuffer + rowBytes * c, y, c);
                }
            }
            // Closes what beginWrite opened, even after a failed row; r keeps the failure.
            ctx->endWrite(ctx);
            // Only a complete set of rows gets its tables; verbatim files need neither them nor a
            // second header.
            if (r == kImageOk && s.storage) {
                if (fseeko(out->file, 0, SEEK_SET) != 0) r = kImageWriteError;
                // rleEnd now equals the file's length. Writing the header also leaves the position
                // at byte 512, where the tables begin.
                if (r == kImageOk) r = sgiWriteHeader(out, &s);
                const int64_t rows = int64_t(ctx->height) * channels;
                // Offsets before lengths, the order in which sgiReadHeader loads them.
                for (uint32_t* table : {s.rowStart, s.rowLength})
                    for (int64_t i = 0; i < rows && r == kImageOk; ++i)
                        if (streamWriteU32Be(table[i], out) < 0) r = kImageWriteError;
            }
        }
    }
    // Flushing before the close brings out write errors still held in the buffer; an earlier error
    // is kept.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    sgiFreeImageState(&s);
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtSgi = {kFormatProbe, "sgi", "Silicon Graphics RGB", "rgb,rgba,bw,iris,sgi,int,inta",
    sgiRead, sgiWrite, sgiWriteCaps, nullptr, {}, nullptr, 0, 0xF7EDF2};
