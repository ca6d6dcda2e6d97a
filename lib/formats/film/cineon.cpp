// Kodak Cineon film-scanner pictures: a header of five sections (file,
// image, data format, origination, film) and samples of 1 to 16 bits,
// read to 8 bits per channel; the writer stores 8-bit RGB or RGBA.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/write_rows.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Compared through be32, so just the big-endian form of the number is accepted; a file that starts
// with the same bytes reversed is not recognised.
constexpr uint32_t kCineonMagic = 0x802A5FD7;
// The three sizes are the reader's three successive reads: 192 + 488 + 1368 = 2048, which fills
// kHeaderSize exactly. The data format section therefore starts at byte 680, origination at 712
// and film at 1024.
constexpr size_t kFileInfoSize = 192, kImageInfoSize = 488, kLaterSectionsSize = 32 + 312 + 1024;
constexpr size_t kHeaderSize = 2048;
constexpr uint32_t kFloatHuge = 0x4EFF0000;  // 2139095040.0: "not given"

// The header fields the reader uses, by section.
struct CineonHeader {
    // Counted from the start of the file. The reader accepts 1024 and up, so pixels may begin
    // before the 2048 header bytes end.
    uint32_t dataOffset;
    uint8_t channels;
    uint8_t bits;            // of the first channel
    uint32_t width, height;  // of the first channel
    uint8_t interleave;      // 0 pixel, 1 line, 2 channel
    uint8_t packing;
    uint32_t rowPadding;     // bytes after each pixel-interleaved row
};

// Copies a fixed text field up to its first NUL.
void fieldText(const uint8_t* p, size_t size, char* out) {
    // out needs size + 1 bytes: a field with no NUL is copied whole and the terminator lands at
    // out[size].
    size_t n = 0;
    while (n < size && p[n]) ++n;
    std::memcpy(out, p, n);
    out[n] = 0;
}

float beFloat(const uint8_t* p) {
    const uint32_t bits = be32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The 256-byte buffer limits size to 255; the longest field passed here is 100. A field that
// starts with NUL adds no entry.
void addText(ReadContext* ctx, const char* name, const uint8_t* p, size_t size) {
    char text[256];
    fieldText(p, size, text);
    if (text[0]) readerAddInfo(ctx, name, text, 0);
}

void addInfoEntries(ReadContext* ctx, const uint8_t* b) {
    addText(ctx, "FileName", b + 32, 100);
    addText(ctx, "CreationDate", b + 132, 12);
    addText(ctx, "CreationTime", b + 144, 12);
    // The signed cast makes a field of all one bits show as -1 instead of 4294967295.
    readerAddInfoInt(ctx, "XOffset", int32_t(be32(b + 712)));
    readerAddInfoInt(ctx, "YOffset", int32_t(be32(b + 716)));
    addText(ctx, "ImageFilename", b + 720, 100);
    addText(ctx, "CreationDate", b + 820, 12);
    addText(ctx, "CreationTime", b + 832, 12);
    addText(ctx, "InputDevice", b + 844, 64);
    addText(ctx, "InputDeviceModelNumber", b + 908, 32);
    addText(ctx, "InputDeviceSerialNumber", b + 940, 32);
    readerAddInfoFloat(ctx, "xInputDevicePitch", beFloat(b + 972));
    readerAddInfoFloat(ctx, "yInputDevicePitch", beFloat(b + 976));
    readerAddInfoFloat(ctx, "InputDeviceGamma", beFloat(b + 980));
    // The prefix is split at its last four digits: 123456 prints as "12 3456". Even the largest
    // values give 30 characters, well within keycode.
    const uint32_t prefix = be32(b + 1028), count = be32(b + 1032);
    char keycode[96];
    std::snprintf(keycode, sizeof keycode, "%c%c%02u %04u %d +%d", b[1024], b[1025], prefix / 10000, prefix % 10000,
                  int32_t(count), b[1026]);
    readerAddInfo(ctx, "Keycode", keycode, 0);
    readerAddInfoInt(ctx, "FilmManufacturingId", b[1024]);
    readerAddInfoInt(ctx, "FilmType", b[1025]);
    readerAddInfoInt(ctx, "PerfOffset", b[1026]);
    readerAddInfoInt(ctx, "KeycodePrefix", int32_t(prefix));
    readerAddInfoInt(ctx, "KeycodeCount", int32_t(count));
    addText(ctx, "Format", b + 1036, 32);
}

// Samples in file order, each brought to 8 bits. Ten-bit samples stand three
// to a big-endian word (bits 31-22, 21-12, 11-2) and run on across pixels and
// rows; other depths start each group at a byte boundary, take their bits
// most significant first, and step to the packing's unit after the group.
struct SampleSource {
    StreamByteReader in;
    int bits;
    bool ten;
    uint32_t word;
    // Zero makes next() load a fresh word, which is also how the cleared struct starts.
    int wordLeft;     // ten-bit samples left in word
    uint32_t accumulator;
    int available;    // unread bits in accumulator
    int groupBytes;   // bytes taken by the current group
    int unit;         // bytes a group is padded to (1: none)
    // Stays set once the data has run out; cineonDecode looks at it after each row, not after each
    // sample.
    bool ended;

    // Past the end of the data this returns zero, so a row in progress fills up with zero samples
    // and the callers need no check of their own.
    int byte() {
        const int c = byteReaderGet(&in);
        if (c < 0) {
            ended = true;
            return 0;
        }
        ++groupBytes;
        return c;
    }
    // Drops unread bits, so the next group starts on a byte boundary. word and wordLeft are left
    // alone on purpose: ten-bit samples run on from one pixel to the next.
    void beginGroup() {
        available = 0;
        accumulator = 0;
        groupBytes = 0;
    }
    void endGroup() {
        if (ten || unit <= 1) return;
        // With unit 4 and 2 bytes taken, 2 are skipped; with 4 taken, the outer modulo turns 4
        // into 0 so that nothing is skipped. The count is fixed before the loop because byte()
        // changes groupBytes.
        for (int pad = (unit - groupBytes % unit) % unit; pad > 0; --pad) byte();
    }
    uint8_t next() {
        if (ten) {
            if (wordLeft == 0) {
                word = 0;
                for (int i = 0; i < 4; ++i) word = word << 8 | uint32_t(byte());
                wordLeft = 3;
            }
            // wordLeft falls 3, 2, 1 to 0 as the samples are taken, giving shifts of 22, 12 and 2.
            // The lowest two bits of the word are never used.
            const int shift = 2 + 10 * --wordLeft;
            // Keeps the upper eight of the ten bits: 1023 becomes 255 and 512 becomes 128.
            return uint8_t(((word >> shift) & 0x3FF) >> 2);
        }
        while (available < bits) {
            // At most 15 bits are unread when a byte is added, so 23 bits is the most ever needed
            // and the 24-bit mask loses none of them.
            accumulator = (accumulator << 8 | uint32_t(byte())) & 0xFFFFFF;
            available += 8;
        }
        available -= bits;
        // For 12-bit samples two bytes are loaded, the upper 12 bits are taken, and the 4 left
        // over begin the next sample of the same group.
        const uint32_t sample = (accumulator >> available) & ((1u << bits) - 1);
        // Scales full range to full range, rounding down: one bit gives 0 or 255, and 2048 of 4095
        // gives 127.
        return bits == 8 ? uint8_t(sample) : uint8_t(sample * 255 / ((1u << bits) - 1));
    }
};

// Output channels each stored channel feeds: grey stays grey, two channels
// become grey and alpha, channels past the fourth are dropped.
int outputChannels(int channels) { return channels == 2 ? 4 : channels > 4 ? 4 : channels; }

// Fills targets, which needs room for three entries, and returns how many were set. Zero means the
// channel is dropped, but its samples must still be read to keep the place in the file.
int targetsOf(int channels, int k, int* targets) {
    if (channels == 2) {
        if (k == 1) {
            targets[0] = 3;
            return 1;
        }
        targets[0] = 0, targets[1] = 1, targets[2] = 2;
        return 3;
    }
    if (k >= 4) return 0;
    targets[0] = k;
    return 1;
}

// Expects the stream to stand at the first pixel byte. Each file layout fills rowBuffer
// differently: whole pixels for interleave 0, one plane's row after another for 1, a single
// plane's row for 2.
ImageResult cineonDecode(FileStream* stream, const CineonHeader* ch, ImageHeaderRecord* h, ReadContext* ctx) {
    SampleSource s;
    // Must come before the reader is set up. The zeros matter: wordLeft of 0 forces the first word
    // to load and ended starts false.
    std::memset(&s, 0, sizeof s);
    byteReaderInit(&s.in, stream, -1);
    s.bits = ch->bits;
    s.ten = ch->bits == 10;
    s.unit = 1;
    const int channels = ch->channels, out = outputChannels(channels);
    // Groups below 16 bits are padded to the packing's unit.
    const int groupChannels = ch->interleave == 0 ? channels : 1;
    // One 8-bit channel at packing 5 takes 4 bytes a sample, while 8-bit RGB is 24 bits and gets
    // no group padding; what may follow its rows is left to rowPadding.
    if (ch->bits * groupChannels < 16 && ch->packing != 1 && ch->packing != 2)
        s.unit = ch->packing == 3 || ch->packing == 4 ? 2 : ch->packing == 5 || ch->packing == 6 ? 4 : 1;
    const int32_t width = h->width;
    uint8_t* row = h->rowBuffer;
    int targets[3];
    ImageResult r = kImageOk;
    if (ch->interleave == 2) {
        for (int k = 0; k < channels && r == kImageOk; ++k) {
            const int n = targetsOf(channels, k, targets);
            for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    s.beginGroup();
                    row[x] = s.next();
                    s.endGroup();
                }
                // One stored plane may serve several output planes: the grey of a two-channel file
                // is put three times from the same buffer.
                for (int t = 0; t < n && r == kImageOk; ++t) r = readerPutLines(ctx, targets[t], y, 1);
                // Tested after the row is put, so the row in which the data ran out is still
                // delivered, with zeros from the break on. An error from readerPutLines takes
                // precedence.
                if (s.ended && r == kImageOk) r = kImageReadError;
            }
        }
        return r;
    }
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        // Stored bytes already match the output here, so the row is read in one piece. Two
        // channels or more than four need rearranging and fail channels == out.
        if (ch->interleave == 0 && ch->bits == 8 && s.unit == 1 && channels == out) {
            const size_t bytes = size_t(h->bytesPerPlane);
            const size_t got = byteReaderRead(&s.in, row, bytes);
            if (got < bytes) {
                // Clears what the short read did not reach; otherwise the previous row's pixels
                // would show there.
                std::memset(row + got, 0, bytes - got);
                s.ended = true;
            }
        } else if (ch->interleave == 0) {
            for (int32_t x = 0; x < width; ++x) {
                // The group is the whole pixel, so padding follows its last channel, not each
                // sample.
                s.beginGroup();
                for (int k = 0; k < channels; ++k) {
                    const uint8_t v = s.next();
                    // With two channels and x = 2, the grey goes to bytes 8, 9 and 10 and the
                    // alpha to byte 11.
                    for (int t = targetsOf(channels, k, targets) - 1; t >= 0; --t) row[size_t(x) * out + targets[t]] = v;
                }
                s.endGroup();
            }
        } else {
            for (int k = 0; k < channels; ++k) {
                const int n = targetsOf(channels, k, targets);
                for (int32_t x = 0; x < width; ++x) {
                    s.beginGroup();
                    const uint8_t v = s.next();
                    s.endGroup();
                    // Plane t starts at t * width in the buffer, so the planes of one row lie end
                    // to end.
                    for (int t = 0; t < n; ++t) row[size_t(targets[t]) * size_t(width) + size_t(x)] = v;
                }
            }
        }
        // Nonzero just for 8-bit interleaved pixels. rowPaddingOf has checked the file's length,
        // so the last row's padding is there as well.
        for (uint32_t pad = ch->rowPadding; pad > 0; --pad) s.byte();
        r = readerPutLines(ctx, -1, -1, 1);
        if (s.ended && r == kImageOk) r = kImageReadError;
    }
    return r;
}

// 8-bit pixels of several channels at a 32-bit packing: some writers
// (ImageMagick) end each row on a 32-bit boundary, others run the rows on.
// The data's length tells them apart: padding is skipped only when the file
// holds every padded row. (A single channel pads each sample instead.)
uint32_t rowPaddingOf(const CineonHeader& ch, int64_t fileSize) {
    if (ch.interleave != 0 || ch.bits != 8 || ch.channels < 2 || (ch.packing != 5 && ch.packing != 6)) return 0;
    const uint64_t rowBytes = uint64_t(ch.channels) * ch.width;
    // Rounds up to a multiple of four: 5 RGB pixels are 15 bytes, padded to 16.
    const uint64_t padded = (rowBytes + 3) & ~uint64_t(3);
    const uint64_t data = fileSize > int64_t(ch.dataOffset) ? uint64_t(fileSize - ch.dataOffset) : 0;
    // For 10 such rows, 160 bytes of data give 160 / 16 = 10 and a padding of 1; 150 bytes give 9,
    // too few, so the rows are taken to run on.
    return padded != rowBytes && data / padded >= ch.height ? uint32_t(padded - rowBytes) : 0;
}

// ---- writing

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putFloat(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putBe32(p, bits);
}

// Text cut to its field.
void putText(uint8_t* p, size_t size, const char* text) {
    // Writes no terminator and does not clear the rest of the field, so shorter text relies on the
    // buffer being zeroed beforehand.
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n < size ? n : size);
}

void cineonWriteFileInfo(uint8_t* b, const WriteContext* ctx, int channels, const char* path) {
    putBe32(b, kCineonMagic);
    putBe32(b + 4, kHeaderSize);
    // The reader refuses a file whose value here is below 1024.
    putBe32(b + 8, 1024);
    putBe32(b + 12, 1024);
    putBe32(b + 16, 0);
    // The whole file's length, rows unpadded: 100 by 50 in RGB gives 2048 + 15000 = 17048.
    putBe32(b + 20, uint32_t(kHeaderSize + uint64_t(ctx->width) * uint64_t(ctx->height) * uint64_t(channels)));
    putText(b + 24, 8, "V4.5");
    putText(b + 32, 100, path);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d", &local);
    putText(b + 132, 12, text);
    std::strftime(text, sizeof text, "%H:%M:%S+10", &local);
    putText(b + 144, 12, text);
}

void cineonWriteImageInfo(uint8_t* b, const WriteContext* ctx, int channels) {
    b[192] = 0;
    b[193] = uint8_t(channels);
    b[194] = b[195] = 0xFF;
    for (int k = 0; k < 3; ++k) {
        // Descriptors are 28 bytes apart from byte 196. The reader takes depth and size from the
        // first alone, at bytes 198, 200 and 204.
        uint8_t* d = b + 196 + 28 * k;
        d[1] = uint8_t(k + 1);
        d[2] = 8;
        putBe32(d + 4, uint32_t(ctx->width));
        putBe32(d + 8, uint32_t(ctx->height));
        putFloat(d + 12, 0.0f);
        putFloat(d + 16, 0.0f);
        putFloat(d + 20, 255.0f);
        putFloat(d + 24, 2.0f);
    }
    for (int i = 0; i < 8; ++i) putBe32(b + 420 + 4 * i, kFloatHuge);
}

void cineonWriteDataFormat(uint8_t* b) {
    b[680] = 0;  // pixel interleave
    // Rows are counted without padding in the file size above. On reading back, rowPaddingOf finds
    // the data too short for padded rows and so skips nothing.
    b[681] = 5;  // packing
}

void cineonWriteOrigination(uint8_t* b, const char* path) {
    putText(b + 720, 100, path);
    putFloat(b + 972, 166.67f);
    putFloat(b + 976, 166.67f);
    putFloat(b + 980, 1.0f);
}

void cineonWriteFilmInfo(uint8_t* b) {
    // Covers the film codes, prefix and count at 1024 to 1035; the reader shows prefix and count
    // as -1.
    std::memset(b + 1024, 0xFF, 12);
    putBe32(b + 1068, 255);
    putBe32(b + 1072, kFloatHuge);
    putText(b + 1076, 32, "none");
}

}  // namespace

ImageResult cineonReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[kHeaderSize];
    const size_t got = streamRead(b, 1, kFileInfoSize, stream);
    // The length test comes first because b is not initialised: bytes beyond got hold nothing
    // usable.
    if (got < 4 || be32(b) != kCineonMagic) return kImageNotRecognised;
    // Past the magic number, a header or data offset the file does not
    // reach is a cut file.
    if (got < 12) return readerCutShort(ctx, "Cineon");
    CineonHeader ch;
    ch.dataOffset = be32(b + 4);
    if (be32(b + 8) < 1024) return kImageNotRecognised;
    // The pixels follow the generic header.
    if (ch.dataOffset < 1024) return readerFail(ctx, kImageTryNext, kFailBadHeader, "Cineon : Bad image offset !");
    if (int64_t(ch.dataOffset) >= stream->size || got != kFileInfoSize) return readerCutShort(ctx, "Cineon");
    if (streamRead(b + kFileInfoSize, 1, kImageInfoSize, stream) != kImageInfoSize) return readerCutShort(ctx, "Cineon");
    ch.channels = b[193];
    ch.bits = b[198];
    ch.width = be32(b + 200);
    ch.height = be32(b + 204);
    if (ch.bits < 1 || ch.bits > 16) return kImageNotRecognised;
    if (streamRead(b + kFileInfoSize + kImageInfoSize, 1, kLaterSectionsSize, stream) != kLaterSectionsSize)
        return readerCutShort(ctx, "Cineon");
    ch.interleave = b[680];
    ch.packing = b[681];
    // The size limit keeps row sums within 32 signed bits: 134217727 pixels of 4 channels at 2
    // bytes are 1073741816 bytes.
    if (ch.channels == 0 || ch.width < 1 || ch.height < 1 || ch.width > 0x7FFFFFF || ch.height > 0x7FFFFFF ||
        ch.interleave > 2)
        return kImageNotRecognised;
    // Needs interleave, packing, depth, size and data offset already set in ch.
    ch.rowPadding = rowPaddingOf(ch, stream->size);
    const int out = outputChannels(ch.channels);
    ImageHeaderRecord h;
    // Interleaved pixels in one plane, or a plane a channel.
    readerHeaderPlanes(&h, nullptr, int32_t(ch.width), int32_t(ch.height), ch.interleave == 0 ? 1 : out,
                       ch.interleave == 0 ? 8 * out : 8);
    // Has to agree with cineonDecode, which delivers this layout as complete planes, one after
    // another.
    if (ch.interleave == 2) h.layoutFlags = kRowPlaneByPlane;
    // Pixels are delivered at 8 bits; these fields record the stored depth, with two bytes counted
    // for each sample.
    if (ch.bits > 8) {
        h.fullWidth = h.width;
        h.fullHeight = h.height;
        h.fullComponents = out;
        h.fullBits = ch.bits;
        h.fullBytesPerPlane = 2 * h.bytesPerPlane;
    }
    readerFormatText(&h, "Kodak Cineon");
    // The header reads leave the stream at byte 2048, while the pixels may start before or after
    // that.
    if (!streamSeekInside(stream, ch.dataOffset)) return readerCutShort(ctx, "Cineon");
    addInfoEntries(ctx, b);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = cineonDecode(stream, &ch, &h, ctx);
    // Called after a failed decode too, and r still carries the decode's result. A failed
    // readerBeginImage returns earlier without it.
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult cineonWriteImage(StreamSource* source, WriteContext* ctx) {
    // Refused before the stream is opened, so no output is created for an unsupported pixel type.
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const int channels = ctx->bitsPerPixel == 32 ? 4 : 3;
    // 100 characters, the size of the header field, plus a NUL that the zero fill guarantees.
    char path[101] = {};
    const char* finalPath = writerFinalPath(source->path, ctx);
    // When the conversion fails, the path's own bytes are used, cut to 100 so the last byte stays
    // zero.
    if (finalPath && !stringWideToAnsi(finalPath, path, sizeof path))
        putText(reinterpret_cast<uint8_t*>(path), 100, finalPath);
    // Zeroed because the section writers set just some fields and putText leaves the tail of a
    // field untouched.
    uint8_t* header = static_cast<uint8_t*>(std::calloc(1, kHeaderSize));
    if (!header) {
        ctx->streamClose(stream);
        return kImageNoMemory;
    }
    cineonWriteFileInfo(header, ctx, channels, path);
    cineonWriteImageInfo(header, ctx, channels);
    cineonWriteDataFormat(header);
    cineonWriteOrigination(header, path);
    cineonWriteFilmInfo(header);
    ImageResult r = streamWrite(header, 1, kHeaderSize, stream) == kHeaderSize ? kImageOk : kImageWriteError;
    std::free(header);
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = int16_t(8 * channels);
    h.bytesPerPlane = channels * ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Kodak Cineon");
    // Begun only if the header was written in full. The test below catches both failures and
    // closes the stream directly; once begun, closing goes through closeWrittenFile.
    if (r == kImageOk) r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(stream);
        return r;
    }
    r = writeFetchedRows(ctx, &h, stream, size_t(h.bytesPerPlane), r);
    return closeWrittenFile(ctx, stream, r);
}

// ---- format table rows
extern const FormatDescriptor fmtCin = {kFormatProbe, "cin", "Kodak Cineon", "cin",
    cineonReadImage, cineonWriteImage, writeCapsTrueColour};
