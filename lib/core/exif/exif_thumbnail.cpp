// Exif thumbnails (JPEG in memory, its size, replacing and removing it) and
// the in-place edits of resolution, image size and orientation.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "lib/core/exif/exif_internal.h"
#include "lib/core/messages.h"

namespace {

// ---- JPEG encoding into a caller's buffer ----
constexpr size_t kWorkBytes = 4096;

// pub must stay the first member: libjpeg holds a pointer to it in cinfo->err, and thumbErrorExit
// casts that pointer back to reach jump.
struct ThumbError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// As in ThumbError, pub comes first so that cinfo->dest can be cast back to the whole record. The
// encoder fills work; total counts the bytes already copied to out and stays at or below capacity.
struct ThumbDest {
    jpeg_destination_mgr pub;
    JOCTET* work;
    uint8_t* out;
    size_t capacity;
    size_t total;
};

// libjpeg does not expect error_exit to return, so control leaves through the setjmp in
// encodeFrame, which cleans up and returns kImageCodecError.
void thumbErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ThumbError*>(cinfo->err)->jump, 1); }

// Called by jpeg_start_compress. The work buffer comes from the image pool, so the library
// releases it with the image and nothing here frees it.
void thumbInitDest(j_compress_ptr c) {
    ThumbDest* d = reinterpret_cast<ThumbDest*>(c->dest);
    d->work = static_cast<JOCTET*>((*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, kWorkBytes));
    d->pub.next_output_byte = d->work;
    d->pub.free_in_buffer = kWorkBytes;
}

// ERREXIT leaves through thumbErrorExit, so the copy runs only when the bytes fit. With capacity
// 10000 and total 8192 there is room for 1808 more bytes, and a full buffer of 4096 is refused.
void thumbAppend(j_compress_ptr c, size_t n) {
    ThumbDest* d = reinterpret_cast<ThumbDest*>(c->dest);
    // The JPEG must fit the caller's buffer; running out is an encoder error.
    if (n > d->capacity - d->total) ERREXIT(c, JERR_BUFFER_SIZE);
    std::memcpy(d->out + d->total, d->work, n);
    d->total += n;
}

// libjpeg calls this when the work buffer is full and does not keep free_in_buffer meaningful at
// that point, so the full kWorkBytes are copied. Both fields must be reset before returning; FALSE
// would suspend the encoder.
boolean thumbEmptyDest(j_compress_ptr c) {
    thumbAppend(c, kWorkBytes);
    ThumbDest* d = reinterpret_cast<ThumbDest*>(c->dest);
    d->pub.next_output_byte = d->work;
    d->pub.free_in_buffer = kWorkBytes;
    return TRUE;
}

// Called by jpeg_finish_compress for the partly filled last buffer: with 4000 bytes still free, 96
// are copied.
void thumbTermDest(j_compress_ptr c) {
    ThumbDest* d = reinterpret_cast<ThumbDest*>(c->dest);
    thumbAppend(c, kWorkBytes - d->pub.free_in_buffer);
}

// Holds only plain records: the error exit jumps back here.
ImageResult encodeFrame(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow, int grey,
                        uint8_t* out, size_t capacity, int32_t* jpegLength, int quality) {
    jpeg_compress_struct cinfo;
    ThumbError err;
    ThumbDest dest;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&dest, 0, sizeof dest);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = thumbErrorExit;
    // Set before jpeg_create_compress so that an error during creation lands here too. By then out
    // may hold part of a JPEG, but *jpegLength has not been written.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return kImageCodecError;
    }
    jpeg_create_compress(&cinfo);
    err.pub.trace_level = 0;
    dest.pub.init_destination = thumbInitDest;
    dest.pub.empty_output_buffer = thumbEmptyDest;
    dest.pub.term_destination = thumbTermDest;
    dest.out = out;
    dest.capacity = capacity;
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. The quality has to come
    // afterwards, because jpeg_set_defaults fills the quantization tables itself. TRUE keeps the
    // table values within the 8-bit baseline range.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // FALSE leaves out tables that were already sent. None have been in a new compressor, so the
    // stream still gets its tables.
    jpeg_start_compress(&cinfo, FALSE);
    // jpeg_write_scanlines advances next_scanline, which in turn selects the next row. Stepping by
    // bytesPerRow skips padding at the end of a row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo.next_scanline) * size_t(bytesPerRow));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing flushes the last bytes through thumbTermDest, so dest.total is complete only after
    // this call.
    jpeg_finish_compress(&cinfo);
    *jpegLength = int32_t(dest.total);
    jpeg_destroy_compress(&cinfo);
    return kImageOk;
}

// ---- Marker scan of the embedded thumbnail ----
struct JpegScanState {
    const uint8_t* data;
    int32_t size;
    int32_t pos;
    // Both sizes stay 0 until a frame header is read; exifFindThumbnailSize takes a 0 as no size
    // found.
    int32_t width;
    int32_t height;
    const char* message;   // set when the scan ends on an error
};

// JPEG numbers are big-endian whatever the byte order of the Exif block: bytes 0x01 0xE0 give 480.
// On failure pos stays where it was and message is set.
bool jpegScanReadU16(JpegScanState* s, int32_t* v) {
    if (s->size - s->pos < 2) {
        s->message = "Premature EOF in JPEG file";
        return false;
    }
    *v = s->data[s->pos] << 8 | s->data[s->pos + 1];
    s->pos += 2;
    return true;
}

bool isStartOfFrame(int m) {
    // 0xC4, 0xC8 and 0xCC lie in the same range but are not frame headers: they stand for Huffman
    // tables, a reserved code and arithmetic conditioning.
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Steps from marker to marker by segment length until a frame header gives the size. If the image
// data or the end marker comes first, the scan ends with no message and both sizes still 0.
void jpegScanMarkers(JpegScanState* s) {
    if (s->size < 2 || s->data[0] != 0xFF || s->data[1] != 0xD8) {
        s->message = "Not a JPEG file";
        return;
    }
    s->pos = 2;
    for (;;) {
        // After a segment the next 0xFF should follow at once. Other bytes are counted and skipped
        // with no more than a warning, and repeated 0xFF bytes are fill before the marker code.
        int32_t passed = 0;
        while (s->pos < s->size && s->data[s->pos] != 0xFF) {
            ++s->pos;
            ++passed;
        }
        while (s->pos < s->size && s->data[s->pos] == 0xFF) ++s->pos;
        if (s->pos >= s->size) {
            s->message = "Premature EOF in JPEG file";
            return;
        }
        const int marker = s->data[s->pos++];
        if (passed) libraryMessage("Warning: garbage data found in JPEG file");
        if (isStartOfFrame(marker)) {
            int32_t length, h, w;
            if (!jpegScanReadU16(s, &length)) return;
            if (s->pos >= s->size) {
                s->message = "Premature EOF in JPEG file";
                return;
            }
            ++s->pos;  // sample precision
            // The frame header stores the height before the width.
            if (!jpegScanReadU16(s, &h) || !jpegScanReadU16(s, &w)) return;
            s->height = h;
            s->width = w;
            return;
        }
        if (marker == 0xD9 || marker == 0xDA) return;
        int32_t length;
        if (!jpegScanReadU16(s, &length)) return;
        // The length counts its own two bytes, so 16 leaves 14 to skip, and a value below 2 would
        // move pos backwards.
        if (length < 2) {
            s->message = "Erroneous JPEG marker length";
            return;
        }
        // Comparing with the bytes that are left keeps pos at or below size, which the subtraction
        // in jpegScanReadU16 relies on.
        if (length - 2 > s->size - s->pos) {
            s->message = "Premature EOF in JPEG file";
            return;
        }
        s->pos += length - 2;
    }
}

// ---- Removing entries of an IFD ----
// Deletes the entries with tag a or b (b 0: only a), moving the rest and the
// next-IFD link up; the freed bytes at the end stay as they were.
void exifRemoveIfdEntries(uint8_t* tiff, uint64_t length, uint64_t ifd, int be, int a, int b) {
    // The count and the whole entry table must lie inside length; otherwise the IFD is left
    // untouched.
    if (ifd + 2 > length) return;
    uint32_t n = exifReadU16(tiff + ifd, be);
    const uint64_t tableEnd = ifd + 2 + 12ull * n;
    if (tableEnd > length) return;
    // The next-IFD link may be cut short by the end of the data, so only the bytes that exist are
    // moved along.
    const uint64_t linkBytes = length - tableEnd < 4 ? length - tableEnd : 4;
    uint8_t* entries = tiff + ifd + 2;
    uint32_t i = 0;
    while (i < n) {
        const int tag = exifReadU16(entries + 12ull * i, be);
        if (tag == a || (b != 0 && tag == b)) {
            // i does not advance after a removal, because the following entry now sits at i.
            // Removing index 2 of 5 entries moves the two behind it and a full link: 12 * 2 + 4 =
            // 28 bytes.
            std::memmove(entries + 12ull * i, entries + 12ull * (i + 1), 12ull * (n - i - 1) + linkBytes);
            --n;
        } else {
            ++i;
        }
    }
    exifWriteU16(tiff + ifd, uint16_t(n), be);
}

// ---- Minimal block around a thumbnail ----
constexpr uint32_t kMinimalHeader = 112;

// Stored offsets count from the TIFF header at byte 6, so they are 6 less than the position in the
// block: IFD0 at 14 is stored as 8, the date at 44 as 38, the Exif IFD at 64 as 58, the thumbnail
// IFD at 70 as 64 and the JPEG at 112 as 106. Resizing one part means changing the offsets of
// those behind it. The caller owns the result.
uint8_t* exifBuildMinimalBlock(const uint8_t* jpeg, uint32_t length, uint32_t* size) {
    // Keeps the total within int32_t, to which exifSetThumbnail casts it for the node size.
    if (length > 0x7FFFFFFFu - kMinimalHeader) return nullptr;
    uint8_t* b = static_cast<uint8_t*>(std::calloc(1, kMinimalHeader + length));
    if (!b) return nullptr;
    auto entry = [b](uint32_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        exifWriteU16(b + at, tag, 0);
        exifWriteU16(b + at + 2, type, 0);
        exifWriteU32(b + at + 4, count, 0);
        exifWriteU32(b + at + 8, value, 0);
    };
    // "II" declares little-endian data, which is why the writes in this function pass 0 for the
    // byte order.
    std::memcpy(b, "Exif\0\0II", 8);
    exifWriteU16(b + 8, 42, 0);
    exifWriteU32(b + 10, 8, 0);
    exifWriteU16(b + 14, 2, 0);
    entry(16, kTagDateTime, kTiffAscii, 20, 38);
    entry(28, kTagExifIfd, kTiffLong, 1, 58);
    exifWriteU32(b + 40, 64, 0);
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The text has 19 characters and a terminating zero, matching the 20 bytes that the date entry
    // declares.
    std::strftime(reinterpret_cast<char*>(b + 44), 20, "%Y:%m:%d %H:%M:%S", &local);
    // node 64: an empty Exif IFD (count 0, next 0) is already zero
    exifWriteU16(b + 70, 3, 0);
    entry(72, 259, kTiffLong, 1, 6);
    entry(84, kTagThumbOffset, kTiffLong, 1, 106);
    entry(96, kTagThumbLength, kTiffLong, 1, length);
    std::memcpy(b + kMinimalHeader, jpeg, length);
    *size = kMinimalHeader + length;
    return b;
}

// ---- In-place edits ----
struct ResolutionEdit {
    uint32_t x, y;
};

// Rewrites values that already exist and adds no entries; an unexpected type or count is left
// alone. 300 dpi is stored as the rational 300/1. It returns 1 so that the walk goes on to the
// remaining tags.
int setResolutionCallback(int, int tag, int type, int count, uint32_t, uint8_t* value, int be,
                          void* user) {
    const ResolutionEdit* r = static_cast<const ResolutionEdit*>(user);
    if ((tag == kTagXResolution || tag == kTagYResolution) && type == kTiffRational && count == 1) {
        exifWriteU32(value, tag == kTagXResolution ? r->x : r->y, be);
        exifWriteU32(value + 4, 1, be);
    } else if (tag == kTagResolutionUnit && type == kTiffShort && count == 1) {
        exifWriteU16(value, 2, be);  // the values written are per inch
    }
    return 1;
}

struct SizeEdit {
    uint32_t width, height;
};

// Two tags carry the width and two the height, so both forms are set from the same numbers.
// Returning 1 keeps the walk going until they have been met.
int setSizeCallback(int, int tag, int type, int count, uint32_t, uint8_t* value, int be, void* user) {
    const SizeEdit* s = static_cast<const SizeEdit*>(user);
    uint32_t v;
    if (tag == 256 || tag == 40962) v = s->width;
    else if (tag == 257 || tag == 40963) v = s->height;
    else return 1;
    if (count != 1) return 1;
    // Every value the walk hands over has at least four bytes behind it.
    if (type == kTiffShort) exifWriteU16(value, uint16_t(v), be);
    else exifWriteU32(value, v, be);
    return 1;
}

// Returning 0 ends the current IFD once the tag is met, even if its type or count kept it from
// being written.
int setOrientationCallback(int, int tag, int type, int count, uint32_t, uint8_t* value, int be,
                           void* user) {
    if (tag != kTagOrientation) return 1;
    if (type == kTiffShort && count == 1) exifWriteU16(value, uint16_t(*static_cast<int32_t*>(user)), be);
    return 0;
}

}  // namespace

ImageResult exifEncodeThumbnail(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow,
                                int16_t components, uint8_t* out, int32_t capacity, int32_t* jpegLength,
                                int16_t quality) {
    const int grey = components == 1;
    // The row check multiplies in 64 bits so that a large width cannot overflow. 160 pixels need
    // at least 480 bytes per row in RGB and 160 in grey.
    if (!pixels || !out || !jpegLength || capacity <= 0 || width <= 0 || height <= 0 ||
        width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        int64_t(bytesPerRow) < int64_t(width) * (grey ? 1 : 3))
        return kImageCodecError;
    return encodeFrame(pixels, width, height, bytesPerRow, grey, out, size_t(capacity), jpegLength,
                       quality);
}

// The first Exif node whose thumbnail range lies inside its data decides the result; later nodes
// are not tried even if the scan finds no size. When no node qualifies, width and height are not
// written.
bool exifFindThumbnailSize(const MetadataBlock* chain, int32_t* width, int32_t* height) {
    for (const MetadataBlock* n = exifFindNode(chain); n; n = exifNextNode(n)) {
        ExifParseState s;
        if (!exifParseBegin(&s, n->data, uint32_t(n->size), 0)) continue;
        exifParseIfd(&s, s.ifd0, kExifIfd0);
        if (!s.thumbOffset || !s.thumbLength ||
            uint64_t(s.thumbOffset) + s.thumbLength > uint64_t(n->size))
            continue;
        JpegScanState scan{n->data + s.thumbOffset, int32_t(s.thumbLength), 0, 0, 0, nullptr};
        jpegScanMarkers(&scan);
        if (scan.message) libraryMessage("%s", scan.message);
        if (width) *width = scan.width;
        if (height) *height = scan.height;
        return scan.width != 0 && scan.height != 0;
    }
    return false;
}

// The JPEG is copied, so the caller keeps its buffer. Without an Exif node a new one goes to the
// front of the chain and *head changes; otherwise the first Exif node gets new data.
ImageResult exifSetThumbnail(MetadataBlock** head, const uint8_t* jpeg, uint32_t length) {
    if (!head || !jpeg || length == 0) return kImageBadParameter;
    MetadataBlock* node = exifFindNode(*head);
    if (!node) {
        uint32_t size = 0;
        uint8_t* bytes = exifBuildMinimalBlock(jpeg, length, &size);
        if (!bytes) return kImageNoMemory;
        MetadataBlock* fresh = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
        if (!fresh) {
            std::free(bytes);
            return kImageNoMemory;
        }
        fresh->kind = kMetaExif;
        fresh->size = int32_t(size);
        fresh->data = bytes;
        fresh->next = *head;
        *head = fresh;
        return kImageOk;
    }
    ExifParseState s;
    if (!exifParseBegin(&s, node->data, uint32_t(node->size), 0)) return kImageCorrupt;
    exifParseIfd(&s, s.ifd0, kExifIfd0);
    // The thumbnail must be the last thing in the block to be replaced whole.
    if (!s.thumbOffset || !s.thumbLength || !s.highestValue || !s.lengthField) return kImageBadFormat;
    // highestValue counts from the TIFF header and thumbOffset from the start of the node, hence
    // the 6. The length field has to begin before the thumbnail, because only that part of the old
    // block is carried over.
    if (s.thumbOffset <= s.highestValue + 6 || s.lengthField >= s.thumbOffset ||
        s.thumbOffset > uint32_t(node->size))
        return kImageBadFormat;
    // The 8 extra bytes stay zero behind the JPEG. A thumbnail at 500 with a JPEG of 4000 bytes
    // gives 4508.
    const uint64_t newSize = uint64_t(s.thumbOffset) + length + 8;
    // An APP1 segment holds at most 65533 bytes.
    if (newSize > 0xFFFD) return kImageBadParameter;
    uint8_t* bytes = static_cast<uint8_t*>(std::calloc(1, size_t(newSize)));
    if (!bytes) return kImageNoMemory;
    std::memcpy(bytes, node->data, s.thumbOffset);
    std::memcpy(bytes + s.thumbOffset, jpeg, length);
    exifWriteU32(bytes + s.lengthField, length, s.bigEndian);
    // The old data goes only after the last step that can fail, so an error leaves the node as it
    // was.
    std::free(node->data);
    node->data = bytes;
    node->size = int32_t(newSize);
    return kImageOk;
}

// Goes through the whole chain, not just the first Exif node. Nodes that cannot be parsed or have
// no thumbnail IFD are skipped unchanged.
void exifRemoveThumbnail(MetadataBlock* chain, int) {
    for (MetadataBlock* n = exifFindNode(chain); n; n = const_cast<MetadataBlock*>(exifNextNode(n))) {
        ExifParseState s;
        if (!exifParseBegin(&s, n->data, uint32_t(n->size), 0)) continue;
        exifParseIfd(&s, s.ifd0, kExifIfd0);
        if (s.thumbIfd < 0) continue;
        exifRemoveIfdEntries(s.tiff, s.length, uint64_t(s.thumbIfd), s.bigEndian, kTagThumbOffset,
                             kTagThumbLength);
        // A thumbnail IFD without its image is an invalid JPEG IFD1 to every
        // reader, so the link to it goes too.
        if (s.thumbLink) exifWriteU32(s.tiff + s.thumbLink, 0, s.bigEndian);
        // structEnd counts from the TIFF header, so 6 is added for the "Exif" prefix. The buffer
        // is not reallocated; only the recorded size changes.
        n->size = int32_t(s.structEnd + 6);
    }
}

namespace {

// An edit walk ends with 1 once it went through a usable Exif node.
ImageResult editResult(int walked) { return walked == 1 ? kImageOk : kImageNotRecognised; }

}  // namespace

// IFD0 is walked whatever the mask holds; the mask adds the Exif IFD. The last argument lets the
// walk pass over nodes it cannot open. kImageOk means that a node was walked, not that it held one
// of the tags.
ImageResult exifSetResolution(MetadataBlock* chain, int32_t xDpi, int32_t yDpi) {
    if (xDpi <= 0 || yDpi <= 0) return kImageBadParameter;
    ResolutionEdit r{uint32_t(xDpi), uint32_t(yDpi)};
    return editResult(exifWalkChain(chain, kExifIfdExif, kWalkEdit, setResolutionCallback, &r, true));
}

ImageResult exifSetImageSize(MetadataBlock* chain, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return kImageBadParameter;
    SizeEdit s{uint32_t(width), uint32_t(height)};
    return editResult(exifWalkChain(chain, kExifIfd0 | kExifIfdExif, kWalkEdit, setSizeCallback, &s, true));
}

// setOrientationCallback reads user as an int32_t, so the parameter passed by address must keep
// that type.
ImageResult exifSetOrientation(MetadataBlock* chain, int32_t orientation) {
    return editResult(exifWalkChain(chain, kExifIfdExif, kWalkEdit, setOrientationCallback, &orientation, true));
}
