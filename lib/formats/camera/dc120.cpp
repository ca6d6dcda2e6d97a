// Kodak DC120: the picture is a JPEG stream stored from offset 15680 with the
// two bytes of every pair exchanged. The stream is restored into a private
// temporary file behind a JFIF start and read by the JPEG reader.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/camera/camera.h"
#include "lib/platform/subprocess.h"
#include "lib/core/format_table.h"

namespace {

constexpr int64_t kDc120MinSize = 15680;
constexpr int32_t kDc120CameraOffset = 470;
constexpr int32_t kDc120TypeOffset = 707;
constexpr int32_t kDc120StreamOffset = 15682;  // after the two skipped bytes
const char kDc120Camera[] = "Kodak DC120 ZOOM Digital Camera";
const char kDc120Format[] = "Kodak DC120 Digital Camera";

// JFIF start: SOI and an APP0 of version 1.2 at 100 x 75 dots per inch.
const uint8_t kJfifStart[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                0x00, 0x01, 0x02, 0x01, 0x00, 0x64, 0x00, 0x4B, 0x00, 0x00};

bool readAt(FileStream* stream, int32_t offset, void* buffer, size_t bytes) {
    return streamSeek(stream, offset, SEEK_SET) == 0 && streamRead(buffer, 1, bytes, stream) == bytes;
}

// Writes the JFIF start and the swapped pairs; an odd last byte is dropped.
bool writeRestoredJpeg(FileStream* stream, FILE* out) {
    if (fwrite(kJfifStart, 1, sizeof kJfifStart, out) != sizeof kJfifStart) return false;
    if (streamSeek(stream, kDc120StreamOffset, SEEK_SET) != 0) return false;
    uint8_t in[8192];
    uint8_t swapped[sizeof in + 1];
    uint8_t pending = 0;
    bool havePending = false;
    for (;;) {
        const size_t n = streamRead(in, 1, sizeof in, stream);
        if (n == 0) break;
        size_t o = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!havePending) {
                pending = in[i];
                havePending = true;
            } else {
                swapped[o++] = in[i];
                swapped[o++] = pending;
                havePending = false;
            }
        }
        if (o && fwrite(swapped, 1, o, out) != o) return false;
    }
    return true;
}

}  // namespace

ImageResult dc120ReadEmbeddedJpeg(FileStream* stream, ReadContext* ctx) {
    if (stream->size < kDc120MinSize) return kImageNotRecognised;
    char camera[34];
    if (!readAt(stream, kDc120CameraOffset, camera, sizeof camera)) return kImageNotRecognised;
    if (std::memcmp(camera, kDc120Camera, sizeof kDc120Camera) != 0) return kImageNotRecognised;
    uint8_t type = 0;
    if (!readAt(stream, kDc120TypeOffset, &type, 1) || type != 7) return kImageNotRecognised;

    ScratchFolder scratch;
    if (!scratch.ok()) return kImageReadError;
    const std::string path = scratch.file("dc120.jpg");
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return kImageReadError;
    const bool written = writeRestoredJpeg(stream, out);
    if (std::fclose(out) != 0 || !written) return kImageReadError;

    StreamSource source;
    streamSourceInit(&source, path.c_str());
    FileStream* jpeg = streamOpen(&source, kStreamReadBinary);
    if (!jpeg) return kImageReadError;
    const ImageResult result = jpegReadImage(jpeg, ctx, kDc120Format, 0);
    streamClose(jpeg);
    return result;
}

// The camera vendor's driver library is not available on this platform, so
// every picture goes through the built-in route.
ImageResult kdcRead(FileStream* stream, ReadContext* ctx) { return dc120ReadEmbeddedJpeg(stream, ctx); }

// ---- format table rows
extern const FormatDescriptor fmtKdc = {0, "kdc", "Kodak DC120 Digital Camera", "kdc", kdcRead};
