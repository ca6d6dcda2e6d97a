/*
 * Implements the qapp test format and the helpers around it. qappWrite first notes what it was
 * handed in g_written, then lays the same data out through buildQapp in the form qappRead parses,
 * so a saved file can be loaded again. The capability setters only fill shared lists, which
 * qappCaps copies out when the library asks. IoTest::SetUp resets those lists and the global
 * options before each test, while the format itself is registered once and its index kept.
 */
#include "io_fixture.h"

#include "app/core/settings/appsettings.h"
#include "app/core/io/loadrequest.h"
#include "tests/support/private_folders.h"

#include <cstdlib>

namespace iotest {
namespace {

// Replaced at each write and not cleared by SetUp, so it can still hold a write from an earlier
// test.
WrittenImage g_written;
// At most one of these two lists is filled, because each setter clears the other.
std::vector<int16_t> g_caps;
std::vector<WriteCapability> g_entries;
int g_qapp = -1;

// Copies the bytes in host order, which agrees with the reader's little-endian reads on a
// little-endian machine.
void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

ImageResult qappRead(FileStream* stream, ReadContext* ctx) {
    char magic[4];
    // A file too short for the four magic bytes counts as another format, not as a damaged qapp.
    if (streamRead(magic, 1, 4, stream) != 4 || std::memcmp(magic, "QAPP", 4) != 0) return kImageNotRecognised;
    const int32_t w = int32_t(streamReadU32Le(stream)), h = int32_t(streamReadU32Le(stream));
    const int32_t bpp = int32_t(streamReadU32Le(stream));
    const uint32_t transform = streamReadU32Le(stream);
    const uint32_t blobs = streamReadU32Le(stream);
    // Sizes of 2^31 and more turn negative in the casts above and fail the lower bound. The upper
    // bound keeps a row within 4096 * 4 = 16384 bytes.
    if (w < 1 || h < 1 || w > 4096 || h > 4096 || (bpp != 3 && bpp != 4) || blobs > 16) return kImageCorrupt;
    for (uint32_t i = 0; i < blobs; ++i) {
        const uint32_t kind = streamReadU32Le(stream), size = streamReadU32Le(stream);
        // Checked before the vector is made, so a wrong size cannot ask for more than 16 MiB.
        if (size > (1u << 24)) return kImageCorrupt;
        std::vector<uint8_t> bytes(size);
        if (streamRead(bytes.data(), 1, size, stream) != size) return kImageReadError;
        ctx->addMetadata(ctx, kind, bytes.data(), int32_t(size));
    }
    ImageHeaderRecord hdr;
    ctx->headerInit(&hdr);
    hdr.width = w;
    hdr.height = h;
    hdr.planes = 1;
    hdr.bitsPerPlane = int16_t(bpp * 8);
    hdr.components = int16_t(bpp);
    // Rows have no padding: 8 RGB pixels take 24 bytes.
    hdr.bytesPerPlane = w * bpp;
    std::strcpy(hdr.formatText, "Test image");
    ImageResult r = ctx->beginImage(ctx, &hdr);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &hdr);
    // Any other result still passes through endImage and is returned afterwards.
    if (r == kImageReadError) return r;
    // Added with OR, so flags already set in the context survive. It must come before endImage for
    // that call to see them.
    ctx->transformFlags |= transform;
    ctx->endImage(ctx, 0, 0, nullptr);
    return r;
}

void qappCaps(WriteCapability* caps) {
    // With both lists empty the caller's table stays untouched; anything beyond
    // kWriteCapabilityCount is dropped.
    for (size_t i = 0; i < g_caps.size() && i < size_t(kWriteCapabilityCount); ++i) caps[i].pixelType = g_caps[i];
    for (size_t i = 0; i < g_entries.size() && i < size_t(kWriteCapabilityCount); ++i) caps[i] = g_entries[i];
}

// Writes the bitmap as handed over: 3- and 4-byte pixels as rows, other
// types only recorded.
ImageResult qappWrite(StreamSource* source, WriteContext* ctx) {
    const BitmapRecord* bm = ctx->bitmap;
    g_written = WrittenImage();
    g_written.calls = 1;
    g_written.pixelType = bm->pixelType;
    g_written.width = bm->width;
    g_written.height = bm->height;
    g_written.colorsUsed = bm->colorsUsed;
    g_written.bitsPerComponent = bm->bitsPerComponent;
    g_written.firstRow.assign(bm->pixels, bm->pixels + bm->bytesPerLine);
    std::vector<MetaBlob> blobs;
    for (const MetadataBlock* n = bm->metadata; n; n = n->next)
        if (n->data && n->size > 0) blobs.push_back({n->kind, std::vector<uint8_t>(n->data, n->data + n->size)});
    g_written.metadata = blobs;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    // Other pixel sizes get a header that says 3 and no rows at all.
    const int bpp = bm->bytesPerPixel == 4 ? 4 : 3;
    std::vector<uint8_t> rows;
    // Takes width * bpp bytes of each row, leaving out line padding, since the reader expects
    // packed rows.
    if (bm->bytesPerPixel == 3 || bm->bytesPerPixel == 4)
        for (int32_t y = 0; y < bm->height; ++y)
            rows.insert(rows.end(), bitmapRow(bm, y), bitmapRow(bm, y) + int64_t(bm->width) * bpp);
    const std::string file = buildQapp(bm->width, bm->height, bpp, 0, blobs, rows);
    // The result is kept until the stream is closed, so a failed write closes it too.
    const bool ok = streamWrite(file.data(), 1, file.size(), out) == file.size();
    ctx->streamClose(out);
    return ok ? kImageOk : kImageWriteError;
}

}  // namespace

// The row bytes are not checked against the dimensions, so the caller must pass width * height *
// bpp of them. The fixed part is 24 bytes, which makes an 8 by 6 RGB file without blobs 24 + 144 =
// 168 bytes long.
std::string buildQapp(int32_t width, int32_t height, int bpp, uint32_t transformFlags,
                      const std::vector<MetaBlob>& blobs, const std::vector<uint8_t>& rows) {
    std::string out = "QAPP";
    putU32(out, uint32_t(width));
    putU32(out, uint32_t(height));
    putU32(out, uint32_t(bpp));
    putU32(out, transformFlags);
    putU32(out, uint32_t(blobs.size()));
    for (const MetaBlob& b : blobs) {
        putU32(out, b.kind);
        putU32(out, uint32_t(b.bytes.size()));
        out.append(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
    }
    out.append(reinterpret_cast<const char*>(rows.data()), rows.size());
    return out;
}

WrittenImage& lastWritten() { return g_written; }

void setWriterCapEntries(const std::vector<WriteCapability>& entries) {
    g_caps.clear();
    g_entries = entries;
}

void setWriterCaps(const std::vector<int16_t>& types) {
    g_entries.clear();
    g_caps = types;
    // {5} becomes {5, -1}, while an empty list stays empty because a lone -1 would mean that no
    // type is accepted.
    if (!g_caps.empty() && g_caps.back() != -1) g_caps.push_back(-1);
}

int qappIndex() {
    if (g_qapp < 0) {
        FormatEntry e{};
        e.flags = kFormatProbe | kFormatReadable | kFormatWritable;
        e.shortName = "qapp";
        e.description = "Test image";
        e.read = qappRead;
        e.write = qappWrite;
        e.writeCapabilities = qappCaps;
        e.extensions = "qapp";
        g_qapp = formatRegistryAppend(&e);
    }
    return g_qapp;
}

void IoTest::SetUp() {
    ASSERT_TRUE(work.isValid());
    AppFolders folders = appFolders();
    folders.applicationFolder = work.path() + QStringLiteral("/app");
    QDir().mkpath(folders.applicationFolder);
    setAppFolders(folders);
    // These records are global to the process, so a test's changes would otherwise reach the next
    // one.
    defaultFormatOptions() = FormatOptions();
    sidecarSettings() = SidecarSettings();
    setWriterCaps({});
}

void IoTest::TearDown() { defaultFormatOptions() = FormatOptions(); }

void IoTest::writeBytes(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Needs at least three bytes per pixel. Pixel (2, 3) becomes 33, 50, 23 and, with four bytes, 250.
// Up to 16 by 16 the first two bytes alone tell the pixels apart; beyond that they wrap.
void makeGradient(BitmapRecord* bm, uint16_t type, int32_t w, int32_t h) {
    ASSERT_EQ(bitmapAllocate(bm, type, 4, w, h), kImageOk);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < w; ++x, p += bm->bytesPerPixel) {
            p[0] = uint8_t(x * 16 + 1);
            p[1] = uint8_t(y * 16 + 2);
            p[2] = uint8_t(x + y * 7);
            if (bm->bytesPerPixel == 4) p[3] = uint8_t(255 - x - y);
        }
    }
}

// Does no range check: x and y must lie inside the bitmap.
std::vector<uint8_t> pixelAt(const BitmapRecord* bm, int32_t x, int32_t y) {
    const uint8_t* p = bitmapRow(bm, y) + int64_t(x) * bm->bytesPerPixel;
    return std::vector<uint8_t>(p, p + bm->bytesPerPixel);
}

std::vector<uint8_t> exifBlock(int orientation, int dpi, bool adobeRgbIndex) {
    ExifBuilder b;
    if (orientation) b.addShort(b.ifd0, 0x0112, uint32_t(orientation));
    if (dpi) {
        b.addRational(b.ifd0, 0x011A, uint32_t(dpi), 1);
        b.addRational(b.ifd0, 0x011B, uint32_t(dpi), 1);
        // Unit 2 is the inch, so the two rationals above read as dots per inch.
        b.addShort(b.ifd0, 0x0128, 2);
    }
    // Exif marks Adobe RGB with this pair: the index "R03" and the colour space 0xFFFF,
    // uncalibrated.
    if (adobeRgbIndex) {
        b.addAscii(b.interop, 0x0001, "R03");
        b.addShort(b.exif, 0xA001, 0xFFFF);
    }
    return b.build();
}

void addBlock(BitmapRecord* bm, uint32_t kind, const std::vector<uint8_t>& bytes) {
    MetadataBlock* n = metadataNewNode(kind, bytes.data(), int32_t(bytes.size()));
    ASSERT_NE(n, nullptr);
    // Adding A and then B gives the chain B, A.
    n->next = bm->metadata;
    bm->metadata = n;
}

}  // namespace iotest

namespace {
// Handed over during static initialisation, before any test runs; GoogleTest takes ownership of
// the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new LibraryEnvironment<QGuiApplication>("test_app_io", [] { iotest::qappIndex(); }));
}
