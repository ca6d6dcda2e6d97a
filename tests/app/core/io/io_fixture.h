#pragma once
// What the image I/O tests share: a Qt application, a started library with
// a small test format ("qapp": a header, metadata blocks and raw RGB or RGBA
// rows) that reads and writes with configurable writer capabilities, and
// bitmap helpers.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"
#include "app/platform/folders.h"
#include "exif_test_util.h"
#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/resize.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "tests/support/library_environment.h"

namespace iotest {

struct MetaBlob {
    uint32_t kind;
    std::vector<uint8_t> bytes;
};

// The qapp file: "QAPP", width, height, bytes per pixel (3 or 4), reader
// transform flags, blob count, blobs (kind, size, bytes), rows.
std::string buildQapp(int32_t width, int32_t height, int bpp, uint32_t transformFlags,
                      const std::vector<MetaBlob>& blobs, const std::vector<uint8_t>& rows);

// What the test writer was last handed.
struct WrittenImage {
    int calls = 0;
    uint16_t pixelType = 0;
    int32_t width = 0, height = 0;
    int colorsUsed = 0, bitsPerComponent = 0;
    std::vector<uint8_t> firstRow;
    std::vector<MetaBlob> metadata;
};
WrittenImage& lastWritten();
// The writer's accepted types, -1 ending the list; empty accepts all.
void setWriterCaps(const std::vector<int16_t>& types);
// Whole entries (colour limits, sizes, extensions); replaces the types above.
void setWriterCapEntries(const std::vector<WriteCapability>& entries);

// Registers the test format once per process, after the library started.
int qappIndex();

// A private application folder and a temporary working folder per test;
// the default format options start from their record defaults.
class IoTest : public WorkFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void writeBytes(const QString& name, const QByteArray& bytes) const;
};

// Write options in zeroed storage, so that whole records compare byte for byte.
struct ZeroedWriteOptions {
    alignas(WriteOptions) unsigned char bytes[sizeof(WriteOptions)] = {};
    WriteOptions& o = *new (bytes) WriteOptions;
};

// An RGB or RGBA bitmap whose every pixel is distinct.
void makeGradient(BitmapRecord* bm, uint16_t type, int32_t w, int32_t h);
// Pixel bytes of (x, y), bytesPerPixel of them.
std::vector<uint8_t> pixelAt(const BitmapRecord* bm, int32_t x, int32_t y);
// An Exif block with the orientation (0: none), the resolution (0: none) and
// optionally the interoperability index "R03".
std::vector<uint8_t> exifBlock(int orientation, int dpi = 0, bool adobeRgbIndex = false);
// Puts a copy of the bytes at the head of the bitmap's chain.
void addBlock(BitmapRecord* bm, uint32_t kind, const std::vector<uint8_t>& bytes);

}  // namespace iotest
