// Members that decode their embedded bitmap themselves: WordPerfect run-length
// bitmaps, Corel and Zoner previews, DISPTNL and Blender thumbnails, and
// Hemera photo images (a JPEG with a PNG alpha mask).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "lib/core/checked.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/general/bmp.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/embedded/embedded.h"
#include "lib/formats/embedded/embedded_io.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/jpeg/jpeg_common.h"
#include "lib/formats/general/png.h"
#include "lib/core/format_table.h"

namespace {

// Palette forms are handed through rawRows to readerEndImage, so they must match the byte order
// that packQuads leaves in the triplets.
constexpr int kRgbTriplets = 0x100;          // palette entries R, G, B
constexpr int kBgrTriplets = kPalFormBgr;    // palette entries B, G, R
constexpr int32_t kPreviewMaxSide = 16000;   // no program stores larger previews
// Load flag asking a Hemera image for its colour JPEG alone, without the mask.
constexpr uint32_t kLoadHemeraColourOnly = 0x1000000;

// 4-byte B, G, R, x entries packed into triplets.
void packQuads(const uint8_t* quads, int count, uint8_t* triplets) {
    // The fourth byte of an entry is dropped and the order of the other three is kept, so entry 2
    // moves from bytes 8 to 10 to bytes 6 to 8. Since nothing is swapped, the caller must name the
    // palette form that fits its file.
    for (int i = 0; i < count; ++i) std::memcpy(triplets + 3 * i, quads + 4 * i, 3);
}

// Rows of the header read from the stream as they stand, then end-image.
ImageResult rawRows(FileStream* s, ReadContext* ctx, ImageHeaderRecord* h, int paletteForm, const void* palette) {
    // A failed begin returns at once, without an end. Once the image has begun, the end runs even
    // when reading the rows fails, and the result of the read is what the caller gets. The stream
    // must already stand on the first row. A null palette turns the form into 0.
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;
    const ImageResult r = readerReadRawLines(s, ctx, h);
    readerEndImage(ctx, palette ? paletteForm : 0, 8, palette);
    return r;
}

// ---- WordPerfect graphics

// A record length: one byte, FF then a word, or with the word's top bit a 31-bit length.
bool wpgLength(FileStream* s, uint32_t* length) {
    // The bytes 2A give 42, FF 34 12 give 0x1234, and FF 01 80 00 20 give 0x12000, since the first
    // word's low 15 bits become the high half. False means the stream ended inside the length.
    const int b = streamGetc(s);
    if (b < 0) return false;
    if (b != 0xFF) {
        *length = uint32_t(b);
        return true;
    }
    uint8_t w[2];
    if (streamRead(w, 1, 2, s) != 2) return false;
    uint32_t v = le16(w);
    if (v & 0x8000) {
        if (streamRead(w, 1, 2, s) != 2) return false;
        v = ((v & 0x7FFF) << 16) | le16(w);
    }
    *length = v;
    return true;
}

// ---- Corel previews

// The 40-byte info header, colour table and rows at the stream position.
ImageResult corelBitmap(FileStream* s, ReadContext* ctx, const char* text, ImageResult shortHeader) {
    // The stream must already stand on the info header. shortHeader is the caller's answer for a
    // header cut short, because the two Corel members answer that case differently.
    uint8_t info[40];
    if (streamRead(info, 1, 40, s) != 40) return shortHeader;
    const uint32_t width = le32(info + 4), height = le32(info + 8);
    const uint32_t planes = le16(info + 12), bits = le16(info + 14);
    // The sides are compared unsigned, so a negative height such as -100 reads as a huge number
    // and is refused. The limit on the sides also keeps the row arithmetic below within 32 bits.
    if (le32(info) != 40 || width < 1 || height < 1 || width > uint32_t(kPreviewMaxSide) ||
        height > uint32_t(kPreviewMaxSide) || planes != 1 || bits < 1 || bits > 32)
        return kImageNotRecognised;
    // A stored count of 0 stands for a full table at 8 bits or fewer, so 4 bits give 16 entries.
    uint64_t colours = le32(info + 32);
    if (colours == 0 && bits <= 8) colours = uint64_t(1) << bits;
    // Zeroed so that an index beyond the stored table shows black instead of stack contents.
    uint8_t palette[256 * 3] = {};
    int entries = 0;
    if (bits <= 8 && colours > 0) {
        // A larger table than 256 entries: the rest is not used.
        entries = int(colours > 256 ? 256 : colours);
        uint8_t quads[256 * 4];
        if (streamRead(quads, 4, size_t(entries), s) != size_t(entries)) return kImageReadError;
        packQuads(quads, entries, palette);
        // The surplus is measured against the bytes left before it is skipped. With 300 colours,
        // 256 are read and the other 44 take 176 bytes, which have to be passed to reach the rows.
        if (colours > 256 && (colours - 256) * 4 > uint64_t(streamBytesLeft(s))) return kImageReadError;
        if (colours > 256 && streamSkip(s, int64_t(colours - 256) * 4) != 0) return kImageReadError;
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, int32_t(width), int32_t(height), int16_t(bits));
    // Rows are padded to 16-bit words: 5 pixels of 8 bits are 40 bits, and (40 + 15) / 16 * 2
    // gives 6 bytes.
    h.bytesPerPlane = int32_t((width * bits + 15) / 16 * 2);
    h.orientation = kOrientBottomUp;
    // Direct colour rows are a bitmap's own: B, G, R order, 5:5:5 words, and
    // a fourth byte that is alpha only where some pixel sets it.
    if (bits > 8) {
        const uint32_t noMasks[4] = {};
        h.layoutFlags = bmpChooseDirectLayout(int(bits), 0, noMasks, true, int(bits)).layoutFlags;
    }
    readerFormatText(&h, "%s", text);
    return rawRows(s, ctx, &h, kBgrTriplets, entries > 0 ? palette : nullptr);
}

// Walks the RIFF chunks from offset 12 until one carries a bitmap, then leaves the decoding to
// corelBitmap. A CDR form is accepted for both members, a CMX form only when cmx is set.
ImageResult corelRead(FileStream* s, ReadContext* ctx, bool cmx) {
    uint8_t head[12];
    if (!embeddedReadAt(s, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0) return kImageNotRecognised;
    const bool cdrForm = std::memcmp(head + 8, "CDR", 3) == 0;
    if (!(cdrForm || (cmx && std::memcmp(head + 8, "CMX", 3) == 0))) return kImageNotRecognised;
    // The text follows the member that was asked, not the form found, so a CDR form opened through
    // cmxRead is still described as a Metafile Exchange.
    const char* text = cmx ? "Corel Metafile Exchange" : "Corel Draw bitmap";
    const ImageResult shortHeader = cmx ? kImageReadError : kImageNotRecognised;
    int64_t position = 12;
    uint8_t chunk[8];
    // A chunk is a 4-byte name, a little-endian size and the data, and the walk ends when no full
    // chunk head can be read.
    while (embeddedReadAt(s, position, chunk, 8)) {
        const int64_t data = position + 8, size = le32(chunk + 4);
        if (std::memcmp(chunk, "DISP", 4) == 0) {
            uint32_t lead = 0;
            if (!embeddedU32At(s, data, true, &lead)) return shortHeader;
            // Any lead value other than 8 ends the search instead of moving on to a later chunk.
            if (lead != 8) return kImageNotRecognised;
            // There is no seek here: corelBitmap takes its header from where the read of the lead
            // word left the stream, so no other read may come between them.
            return corelBitmap(s, ctx, text, shortHeader);
        }
        uint8_t mark[8];
        // The page id is looked for in the chunk's data, not in its name. With the chunk at 12,
        // data is 20 and the id's length is at 28; a length of 2 puts the next chunk at 20 + 12 +
        // 2 = 34.
        if (embeddedReadAt(s, data, mark, 8) && std::memcmp(mark, "pageid  ", 8) == 0) {
            uint32_t k = 0;
            if (!embeddedU32At(s, data + 8, true, &k)) return kImageNotRecognised;
            const int64_t next = data + 12 + int64_t(k);
            uint8_t header[8];
            if (!embeddedReadAt(s, next, header, 8)) return kImageNotRecognised;
            if (std::memcmp(header, "imhd", 4) == 0) {
                // Passes the 8-byte chunk head and 16 more bytes to reach the info header.
                if (!streamSeekInside(s, next + 8 + 16)) return shortHeader;
                return corelBitmap(s, ctx, text, shortHeader);
            }
            position = next;  // the walk goes on from the chunk after the page id
            continue;
        }
        // Even an empty chunk moves the walk on by its 8 head bytes, so the loop comes to an end.
        position = data + size;
    }
    return kImageNotRecognised;
}

// ---- Hemera: libjpeg and libpng decodes; these frames own no C++ objects

struct HemeraJpeg {
    // Holds width * height * 3 bytes without row padding. The block comes from hemeraDecodeJpeg,
    // and hpiRead frees it.
    uint8_t* rgb;
    int32_t width, height;
};

// 0, 16 when it claims more than the stream's bytes can hold, or 2 when it
// does not decode to three-component RGB.
ImageResult hemeraDecodeJpeg(FileStream* s, HemeraJpeg* out) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = jpegInitErrors(&errors, kJpegMapEmbedded);
    // Cleared before setjmp so the error path can free it at any stage. It sits in the caller's
    // struct rather than in a local, so its value is still defined after a longjmp.
    out->rgb = nullptr;
    // libjpeg errors raised further down land here, and the half-filled pixels are released
    // together with the decompressor.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(out->rgb);
        out->rgb = nullptr;
        return kImageNotRecognised;
    }
    jpeg_create_decompress(&cinfo);
    // The limit can be set only after the create call, which is what sets up cinfo.mem.
    cinfo.mem->max_memory_to_use = jpegMemoryLimit();
    jpegSetStreamSource(&cinfo, s);
    // The stream's bytes bound the picture before libjpeg sizes its buffers:
    // it pads a truncated stream out to whatever the header claims.
    const int64_t stored = streamBytesLeft(s);
    jpeg_read_header(&cinfo, TRUE);
    // Three bytes a pixel are weighed against what the stream still held before the header was
    // read. The separate answer lets hpiRead report a picture that is too large instead of an
    // unknown file.
    if (!libraryCheckClaimedBytes(uint64_t(cinfo.image_width) * cinfo.image_height * 3, stored, 0)) {
        jpeg_destroy_decompress(&cinfo);
        return kImageBadParameter;
    }
    // Both settings trade some accuracy for speed, and they must be in place before
    // jpeg_start_decompress.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = JCS_RGB;
    // Grey, CMYK and YCCK pictures stop here, before any pixel memory is taken.
    if (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&cinfo);
        return kImageNotRecognised;
    }
    jpeg_start_decompress(&cinfo);
    const uint64_t stride = uint64_t(cinfo.output_width) * 3;
    // The order matters: the size check passes before the product is allocated, and a failed
    // allocation takes the same way out with out->rgb null.
    if (cinfo.output_components != 3 || !libraryCheckImageSize(cinfo.output_width, cinfo.output_height, stride) ||
        !(out->rgb = static_cast<uint8_t*>(checkedMalloc(stride * cinfo.output_height)))) {
        jpeg_destroy_decompress(&cinfo);
        return kImageNotRecognised;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline itself, so the row address is worked out anew on each
        // pass.
        JSAMPROW row = out->rgb + stride * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    out->width = int32_t(cinfo.output_width);
    out->height = int32_t(cinfo.output_height);
    // Destroying also releases a decompressor that was not finished. Where the stream stands
    // afterwards does not matter, because hpiRead looks for the mask from offset 32 again.
    jpeg_destroy_decompress(&cinfo);
    return kImageOk;
}

struct HemeraMask {
    // One byte per pixel without row padding, allocated by hemeraDecodeMask and freed by hpiRead.
    // It is null after a failed decode.
    uint8_t* samples;  // first sample of each pixel
    int32_t width, height;
};

// Deflate's best case, a little over 1000 to one.
constexpr uint64_t kHemeraMaskBestRatio = 1032;

// The PNG's first sample per pixel; false when it cannot be decoded.
bool hemeraDecodeMask(FileStream* s, HemeraMask* out) {
    out->samples = nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngWarningIgnore);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    uint8_t* rows = nullptr;
    png_bytep* pointers = nullptr;
    // The null test comes first, so a missing info struct reaches the cleanup without setjmp being
    // called. Later png_error calls jump back to this same branch.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::free(rows);
        std::free(pointers);
        std::free(out->samples);
        out->samples = nullptr;
        return false;
    }
    FileStream* stream = s;
    const int64_t stored = streamBytesLeft(s);
    // The callback is given the address of the local pointer, not the stream itself, so that local
    // has to outlive the decoding.
    png_set_read_fn(png, &stream, pngStreamRead);
    pngApplyReadLimits(png);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // png_error does not return: it jumps to the cleanup above, which makes the function answer
    // false. Depths of 1 and 2 bits end here.
    if (depth < 4) png_error(png, "unsupported depth");
    // One byte per sample is what the copy loop at the end assumes, so 16-bit samples lose their
    // low byte.
    if (depth == 16) png_set_strip_16(png);
    // Masks are levels: palette entries stand for their colours, and 4-bit
    // grey spans the whole 8-bit range (15 is opaque).
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Expansion scales the level: 4-bit 8 becomes 136 and 15 becomes 255.
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Grey with alpha is blended onto white, so a fully transparent pixel gives the level 255, and
    // the alpha channel is gone from the rows.
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_color_16 white = {0, 255, 255, 255, 255};
        png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    png_set_interlace_handling(png);
    // The row size must be asked for after this call, since the transforms change it: 100 palette
    // pixels of 8 bits grow from 100 to 300 bytes a row.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Both checks run before the first allocation, and they use the transformed row size because
    // that is what will be allocated.
    if (!libraryCheckImageSize(width, height, rowBytes) ||
        !libraryCheckClaimedBytes(uint64_t(rowBytes) * height, stored, kHemeraMaskBestRatio))
        png_error(png, "too large");
    rows = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * height));
    pointers = static_cast<png_bytep*>(checkedMalloc(uint64_t(sizeof(png_bytep)) * height));
    out->samples = static_cast<uint8_t*>(checkedMalloc(uint64_t(width) * height));
    if (!rows || !pointers || !out->samples) png_error(png, "no memory");
    for (png_uint_32 y = 0; y < height; ++y) pointers[y] = rows + rowBytes * y;
    png_read_image(png, pointers);
    // The channel count is the one after the transforms. With 3 channels, pixel 2 takes its level
    // from byte 6 of the row, the red sample.
    const int channels = png_get_channels(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        for (png_uint_32 x = 0; x < width; ++x) out->samples[size_t(y) * width + x] = pointers[y][size_t(x) * channels];
    // The rows are complete, so whatever follows the image data in the PNG is left unread. Only
    // the samples outlive the call.
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    std::free(pointers);
    out->width = int32_t(width);
    out->height = int32_t(height);
    return true;
}

}  // namespace

// Follows the record chain to the first bitmap, collecting a palette on the way, then unpacks the
// run-length rows one at a time into the reader's row buffer.
ImageResult wpgRead(FileStream* s, ReadContext* ctx) {
    uint8_t head[12];
    if (!embeddedReadAt(s, 0, head, 12) || std::memcmp(head, "\xFFWPC", 4) != 0 || head[8] != 0x01 ||
        head[9] != 0x16 || head[10] != 0x01)
        return kImageNotRecognised;
    // The little-endian word at 4 says where the first record begins.
    if (!streamSeekInside(s, le32(head + 4))) return kImageReadError;
    uint8_t palette[256 * 3] = {};
    bool haveMap = false;
    uint32_t width = 0, height = 0, depth = 0;
    for (;;) {
        const int type = streamGetc(s);
        uint32_t length = 0;
        if (type < 0 || !wpgLength(s, &length) || length == 0) break;
        // Taken after the length bytes, so it points just past the record's body however many
        // bytes the length itself took.
        const int64_t next = int64_t(streamTell(s)) + length;
        if (type == 0x0B || type == 0x14) {
            uint8_t f[20];
            // Type 0x14 has 10 more bytes ahead of the same fields. Leaving the loop here keeps
            // the stream on the first packed byte, where the decoder starts.
            const size_t skip = type == 0x14 ? 10 : 0;
            if (streamRead(f, 1, skip + 10, s) != skip + 10) return kImageReadError;
            width = le16(f + skip);
            height = le16(f + skip + 2);
            depth = le16(f + skip + 4);
            break;
        }
        if (type == 0x0E) {
            uint8_t f[4];
            if (streamRead(f, 1, 4, s) != 4) return kImageReadError;
            const uint32_t first = le16(f), count = le16(f + 2);
            // Each palette record starts from black, so a later one replaces an earlier one
            // completely.
            std::memset(palette, 0, sizeof palette);
            // The range is cut to the 256 entries there are: first 16 with count 300 takes 240,
            // and first 256 or more takes none. The seek to next passes the rest.
            const uint32_t taken = first >= 256 ? 0 : (count < 256 - first ? count : 256 - first);
            if (taken && streamRead(palette + 3 * first, 3, taken, s) != taken) return kImageReadError;
            haveMap = true;
        }
        if (next > s->size) break;
        if (!streamSeekInside(s, next)) return kImageReadError;
    }
    // Depths other than these are no WPG 1 bitmaps.
    if (width < 1 || width > 15999 || height < 1 || height > 15999 ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8))
        return embeddedNoImage(ctx, "WPG : No bitmap !", 0);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2.
    const int32_t rowLength = int32_t((width * depth + 7) / 8);
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Word Perfect Bitmap", int32_t(width), int32_t(height), int16_t(depth));
    h.bytesPerPlane = rowLength;
    h.compression = kCompressRle;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    uint8_t* row = h.rowBuffer;
    std::memset(row, 0, size_t(rowLength));
    StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
    // Without memory for the byte reader the row loop does not run, but the image has begun, so
    // the end call below still has to happen.
    ImageResult r = in ? kImageOk : kImageNoMemory;
    if (in) byteReaderInit(in, s, -1);
    uint32_t repeat = 0;
    for (uint32_t y = 0; y < height && r == kImageOk; ++y) {
        // A repeated row is put out again from the buffer without reading any input.
        if (repeat > 0) {
            --repeat;
        } else {
            int32_t at = 0;
            while (at < rowLength) {
                const int c = byteReaderGet(in);
                if (c < 0) {
                    r = kImageReadError;
                    break;
                }
                const int n = c & 0x7F;
                // With the top bit set, a non-zero count repeats the next byte: 85 3C is five
                // times 3C. A zero count takes its length from the next byte and fills with FF: 80
                // 0A is ten times FF.
                if (c & 0x80) {
                    int value = 0xFF, count = n;
                    if (n > 0)
                        value = byteReaderGet(in);
                    else
                        count = byteReaderGet(in);
                    if (value < 0 || count < 0) {
                        r = kImageReadError;
                        break;
                    }
                    // A run stops at the end of the row, and what is left of it does not carry
                    // over into the next one.
                    for (int k = 0; k < count && at < rowLength; ++k) row[at++] = uint8_t(value);
                } else if (c == 0) {
                    const int times = byteReaderGet(in);
                    if (times < 0) {
                        r = kImageReadError;
                        break;
                    }
                    // The count includes the current row: 00 03 puts this row out now and leaves 2
                    // repeats. Counts 0 and 1 leave none. The buffer is not cleared between rows,
                    // so at the start of a row this repeats the one before.
                    repeat = times > 1 ? uint32_t(times - 1) : 0;
                    break;
                } else {
                    for (int k = 0; k < n; ++k) {
                        const int v = byteReaderGet(in);
                        if (v < 0) {
                            r = kImageReadError;
                            break;
                        }
                        // Surplus literal bytes are still read, because skipping them would put
                        // the input out of step, but they are not stored.
                        if (at < rowLength) row[at++] = uint8_t(v);
                    }
                    if (r) break;
                }
            }
            if (r) break;
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(in);
    // The palette goes out only for 2 bits or more and only when a palette record was met; a 1-bit
    // picture gets none. The call is made after a failed row too.
    readerEndImage(ctx, depth >= 2 && haveMap ? kRgbTriplets : 0, 8, depth >= 2 && haveMap ? palette : nullptr);
    return r;
}

ImageResult cdrRead(FileStream* s, ReadContext* ctx) { return corelRead(s, ctx, false); }

ImageResult cmxRead(FileStream* s, ReadContext* ctx) { return corelRead(s, ctx, true); }

ImageResult cbmfRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "@CorelBMF", 9)) return kImageNotRecognised;
    uint8_t quads[256 * 4], palette[256 * 3];
    // The table's 1024 bytes from 109 end at 1133, which is where the rows start.
    if (!embeddedReadAt(s, 109, quads, sizeof quads)) return kImageReadError;
    packQuads(quads, 256, palette);
    if (!streamSeekInside(s, 1133)) return kImageReadError;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Corel Flow", 96, 96, 8);
    h.orientation = kOrientBottomUp;
    return rawRows(s, ctx, &h, kBgrTriplets, palette);
}

ImageResult zbrRead(FileStream* s, ReadContext* ctx) {
    uint32_t magic = 0, version = 0;
    if (!embeddedU16At(s, 0, true, &magic) || !embeddedU16At(s, 2, true, &version) || magic != 666 || version > 4)
        return kImageNotRecognised;
    if (ctx->params.flags & kLoadComments) {
        if (!streamSeekInside(s, 4)) return kImageReadError;
        // The comment field lies between the version and the palette, from 4 to 104, and is read
        // only when the load asks for comments.
        readerReadComment(ctx, s, 100);
    }
    uint8_t quads[16 * 4], palette[16 * 3];
    if (!embeddedReadAt(s, 104, quads, sizeof quads)) return kImageReadError;
    // Entries are stored R, G, B here.
    packQuads(quads, 16, palette);
    if (!streamSeekInside(s, 168)) return kImageReadError;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Zebra Metafile Preview", 100, 100, 4);
    // A row of 100 4-bit pixels needs 50 bytes but is stored in 52, so the length has to be set by
    // hand.
    h.bytesPerPlane = 52;
    h.orientation = kOrientBottomUp;
    return rawRows(s, ctx, &h, kRgbTriplets, palette);
}

ImageResult tnlRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 8) return kImageReadError;
    uint8_t head[24];
    if (!embeddedBytesAt(s, 0, "DISPTNL", 7)) return kImageNotRecognised;
    if (!embeddedReadAt(s, 0, head, 8)) return kImageReadError;
    // The character after the name picks the layout: '5' has a JPEG at 168, while others have
    // plain 8-bit rows at the same place and no palette.
    if (head[7] == '5') return embeddedReadInPlace(s, ctx, 168, kInnerJpeg, "Thumbnail");
    if (!embeddedReadAt(s, 0, head, 24)) return kImageReadError;
    const uint32_t width = le32(head + 16), height = le32(head + 20);
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return kImageNotRecognised;
    if (!streamSeekInside(s, 168)) return kImageReadError;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Thumbnail", int32_t(width), int32_t(height), 8);
    return rawRows(s, ctx, &h, 0, nullptr);
}

ImageResult blendRead(FileStream* s, ReadContext* ctx) {
    uint8_t head[12];
    if (!embeddedReadAt(s, 0, head, 12)) return kImageReadError;
    if (std::memcmp(head, "BLENDE", 6) != 0) return kImageNotRecognised;
    // A capital V marks a big-endian file, and u32 below follows it for block lengths and for the
    // picture's sides.
    const bool big = head[8] == 'V';
    const int version = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    if (version <= 24) return kImageNotRecognised;
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    int64_t position = 12;
    uint8_t block[24];
    for (;;) {
        if (!embeddedReadAt(s, position, block, 24)) return kImageReadError;
        // REND blocks are passed by their 24-byte head plus length. The first other block is taken
        // for the thumbnail whatever its name; the size test below decides whether it is one.
        if (std::memcmp(block, "REND", 4) != 0) break;
        position += 24 + int64_t(u32(block + 4));
    }
    uint8_t size[8];
    if (!embeddedReadAt(s, position + 24, size, 8)) return kImageReadError;
    const uint32_t width = u32(size), height = u32(size + 4);
    // The block must hold exactly two 4-byte sides and 4 bytes a pixel, so 128 by 128 needs 65544.
    // The product is taken in 64 bits.
    if (width < 1 || height < 1 || width > uint32_t(kPreviewMaxSide) || height > uint32_t(kPreviewMaxSide) ||
        uint64_t(u32(block + 4)) != uint64_t(width) * height * 4 + 8)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Blender", int32_t(width), int32_t(height), 32);
    h.orientation = kOrientBottomUp;
    return rawRows(s, ctx, &h, 0, nullptr);
}

ImageResult hpiRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 4) return kImageReadError;
    if (!embeddedBytesAt(s, 0, "\x89HPI", 4)) return kImageNotRecognised;
    // With this flag the JPEG at 32 is handed to the library's own reader, and neither Hemera
    // decoder runs.
    if (ctx->params.flags & kLoadHemeraColourOnly)
        return embeddedReadInPlace(s, ctx, 32, kInnerJpeg, "Hemera Photo Image");
    if (!streamSeekInside(s, 32)) return kImageNotRecognised;
    HemeraJpeg colour{nullptr, 0, 0};
    const ImageResult decoded = hemeraDecodeJpeg(s, &colour);
    if (decoded == kImageBadParameter) {
        return readerFail(ctx, decoded, kFailTooLarge, "HPI: the picture is larger than the file's bytes can hold");
    }
    if (decoded != kImageOk) return kImageNotRecognised;
    EmbeddedHit hit{-1, 0};
    embeddedScan(s, 32, -1, kMarkPng, 0, true, &hit);
    HemeraMask mask{nullptr, 0, 0};
    // Without a PNG mark the seek goes to 0, where the member's own signature makes the mask
    // decode fail. A failed mask or one of another size does not fail the load; the picture is
    // then given as 24-bit colour.
    const bool haveMask = streamSeekInside(s, hit.start >= 0 ? hit.start : 0) && hemeraDecodeMask(s, &mask) &&
                          mask.width == colour.width && mask.height == colour.height;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Hemera Photo Image", colour.width, colour.height, haveMask ? 32 : 24);
    h.bytesPerPlane = colour.width * (haveMask ? 4 : 3);
    // A failed begin skips the row loop and still reaches the frees at the end.
    ImageResult r = readerBeginImage(ctx, &h);
    for (int32_t y = 0; y < colour.height && r == kImageOk; ++y) {
        const uint8_t* rgb = colour.rgb + size_t(y) * colour.width * 3;
        if (haveMask) {
            const uint8_t* a = mask.samples + size_t(y) * colour.width;
            for (int32_t x = 0; x < colour.width; ++x) {
                // Three colour bytes, then the mask's level as the fourth.
                std::memcpy(h.rowBuffer + 4 * size_t(x), rgb + 3 * size_t(x), 3);
                h.rowBuffer[4 * size_t(x) + 3] = a[x];
            }
        } else {
            std::memcpy(h.rowBuffer, rgb, size_t(colour.width) * 3);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // The end is owed only when the begin went through, which the context's flag tells here. Both
    // frees accept null, so they need no test.
    if (ctx->begun) readerEndImage(ctx, 0, 8, nullptr);
    std::free(colour.rgb);
    std::free(mask.samples);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtTnl = {kFormatProbe, "tnl", "Thumbnail", "tnl", tnlRead};
// The extern is needed because a const object at namespace scope would otherwise be private to its
// source file.
extern const FormatDescriptor fmtHpi = {kFormatProbe, "hpi", "Hemera Photo Image", "hpi", hpiRead};
extern const FormatDescriptor fmtZbr = {kFormatProbe, "zbr", "Zoner Zebra Metafile (preview)", "zbr", zbrRead};
extern const FormatDescriptor fmtWpg = {0, "wpg", "Word Perfect Graphics (images)", "wpg", wpgRead};
extern const FormatDescriptor fmtCdr = {0, "cdr", "Corel Draw Bitmap (preview)", "cdr", cdrRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0, nullptr, kFormatCategoryCorelDrawing};
// Patterns share the drawing reader, so their images carry the text "Corel Draw bitmap" too.
extern const FormatDescriptor fmtCpat = {0, "cpat", "Corel Draw Pattern (preview)", "pat", cdrRead};
extern const FormatDescriptor fmtCbmf = {kFormatProbe, "cbmf", "Corel Flow (preview)", "bmf", cbmfRead};
extern const FormatDescriptor fmtCmx = {kFormatProbe, "cmx", "Corel Metafile Exchange (preview)", "cmx,ccx", cmxRead};
extern const FormatDescriptor fmtBlend = {0, "blend", "Blender thumbnail", "blend", blendRead};
