// Helpers the HEIF, AVIF and JPEG XL modules share: metadata in the ISO
// media forms, and whole-file reads.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/metadata.h"
#include "lib/external/codecs.h"

namespace {

// Moves metadata, whole files and pixel rows between the codec modules and the library's own
// forms. Exif comes in through exifFromMediaPayload, which makes it start with "Exif", and goes
// out through exifTiffPart, which takes that header off again; both rest on this test of four
// bytes, which the caller must know to be readable. Files are read into one vector, and rows being
// saved are collected in one buffer with the caller's stride.
bool isTiffHeader(const uint8_t* p) {
    return (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) ||
           (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0);
}

std::vector<uint8_t> withExifHeader(const uint8_t* tiff, size_t size) {
    std::vector<uint8_t> out(6 + size);
    std::memcpy(out.data(), "Exif\0\0", 6);
    std::memcpy(out.data() + 6, tiff, size);
    return out;
}

}  // namespace

std::vector<uint8_t> exifFromMediaPayload(const uint8_t* data, size_t size) {
    if (!data || size < 5) return {};
    if (size > 5 && !std::memcmp(data, "Exif", 4)) return std::vector<uint8_t>(data, data + size);
    // The offsets are tried in the order 0, 8, 4, and whatever precedes "Exif" is dropped.
    if (size >= 12 && !std::memcmp(data + 8, "Exif", 4)) return std::vector<uint8_t>(data + 8, data + size);
    if (size >= 8 && !std::memcmp(data + 4, "Exif", 4)) return std::vector<uint8_t>(data + 4, data + size);
    // A bare TIFF behind a 4-byte prefix: a payload of 20 bytes becomes 6 + 16 = 22.
    if (size >= 8 && isTiffHeader(data + 4)) return withExifHeader(data + 4, size - 4);
    if (isTiffHeader(data)) return withExifHeader(data, size);
    return {};
}

// The result points into the block's own data and lasts only as long as that does. `size` is
// written only on success.
const uint8_t* exifTiffPart(const MetadataBlock* node, size_t* size) {
    if (!node || !node->data || node->size < 8) return nullptr;
    const uint8_t* p = node->data;
    size_t n = size_t(node->size);
    // 14 is the 6-byte prefix plus the 8 bytes of a TIFF header.
    if (n >= 14 && !std::memcmp(p, "Exif\0\0", 6)) {
        p += 6;
        n -= 6;
    }
    if (!isTiffHeader(p)) return nullptr;
    *size = n;
    return p;
}

std::vector<uint8_t> xmpPacketOf(const MetadataBlock* node) {
    std::vector<uint8_t> out;
    if (!node || !node->data || node->size <= 0) return out;
    const std::string text(reinterpret_cast<const char*>(node->data), size_t(node->size));
    const size_t begin = text.find("<x:xmpmeta");
    // A failed search passes npos along, so one test of `end` covers all three.
    const size_t close = begin == std::string::npos ? begin : text.find("</x:xmpmeta", begin);
    const size_t end = close == std::string::npos ? close : text.find('>', close);
    // Without a complete element the data goes back whole, with no zero added; the cut-out packet
    // does get one, counted in its size.
    if (end == std::string::npos) return std::vector<uint8_t>(node->data, node->data + node->size);
    out.assign(text.begin() + long(begin), text.begin() + long(end) + 1);
    out.push_back(0);
    return out;
}

bool readWholeStream(FileStream* stream, std::vector<uint8_t>* out) {
    out->clear();
    if (!stream || stream->size <= 0 || stream->size >= kNoFileSize) return false;
    if (uint64_t(stream->size) > libraryLimits().maxPixelBytes) return false;
    if (streamSeek(stream, 0, SEEK_SET) != 0) return false;
    out->resize(size_t(stream->size));
    if (streamRead(out->data(), 1, out->size(), stream) != out->size()) {
        // A short read leaves the vector empty, never partly filled.
        out->clear();
        return false;
    }
    return true;
}

ImageResult writeRowsInto(WriteContext* ctx, const char* formatName, int components, uint8_t* dest, int64_t stride) {
    return writeBitRowsInto(ctx, formatName, 8 * components, 0, dest, stride);
}

ImageResult writeBitRowsInto(WriteContext* ctx, const char* formatName, int bits, uint32_t layout, uint8_t* dest,
                             int64_t stride) {
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "%s", formatName);
    h.layoutFlags = layout;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 17 / 8 = 2.
    h.bytesPerPlane = int32_t((int64_t(bits) * ctx->width + 7) / 8);
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        // Only the row's own bytes are copied; padding up to the stride keeps what the caller put
        // there.
        if (result == kImageOk) std::memcpy(dest + y * stride, h.rowBuffer, size_t(h.bytesPerPlane));
    }
    writerEndWrite(ctx);
    return result;
}
