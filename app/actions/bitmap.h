#pragma once
// The application's handle of one image in memory: a library record shared
// among copies through an atomic count, so handles may be copied and
// released on any thread. A handle changes pixels only after detach().
#include <QMetaType>

#include <atomic>
#include <cstdint>

#include "lib/core/bitmap.h"

class ImageInfo;
class QImage;
class QRect;
class QString;
struct LoadFailure;
struct LoadRequest;
struct ReadOptions;

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(const Bitmap& other);
    // Shares other's record; the source facts come from info.
    Bitmap(const Bitmap& other, const ImageInfo* info);
    Bitmap& operator=(const Bitmap& other);
    virtual ~Bitmap();

    // Drops this handle's record and shares other's.
    void shareFrom(const Bitmap& other, const ImageInfo* info);
    // A new zeroed record of its own (rows aligned to 1 byte); false, and an
    // empty handle, when it cannot be allocated.
    bool allocateNew(int32_t width, int32_t height, uint16_t pixelType);
    // A handle that takes over the buffers of source; the header of source is
    // cleared, so freeing it afterwards frees nothing.
    static Bitmap adoptRecord(BitmapRecord* source);
    static Bitmap adoptRecord(BitmapRecord* source, const ImageInfo* info);
    void release();
    // Gives this handle a private copy when the record is shared. On failure
    // (the copy's code) the handle is unchanged.
    ImageResult detach();

    BitmapRecord* record() const { return shared; }
    bool isNull() const { return shared == nullptr; }
    MetadataBlock* metadata() const { return shared ? shared->metadata : nullptr; }
    int32_t width() const { return shared->width; }
    int32_t height() const { return shared->height; }
    int32_t bytesPerLine() const { return shared->bytesPerLine; }
    uint16_t pixelType() const { return shared->pixelType; }
    int bytesPerPixel() const { return shared->bytesPerPixel; }
    int bitsPerComponent() const { return shared->bitsPerComponent; }
    int components() const { return shared->components; }
    bool hasAlpha() const { return shared->components == 4; }
    int32_t dpiX() const { return shared->xDpi; }
    int32_t dpiY() const { return shared->yDpi; }
    uint8_t* pixels() const { return shared->pixels; }
    uint8_t* scanLine(int32_t row) const { return shared->pixels + int64_t(row) * shared->bytesPerLine; }
    uint8_t* palette() const { return shared->palette; }
    int colorsUsed() const { return shared->colorsUsed; }
    int transparentIndex() const { return shared->palette ? shared->transparentIndex : -1; }

    // Derived images; this handle is left as it is. A failed operation gives
    // an empty handle.
    Bitmap copyRegion(const QRect& rect) const;
    Bitmap shrunkTo(int32_t width, int32_t height, int method) const;
    Bitmap toSrgb() const;
    // Linked from the drawing services (app/drawing/qimageconvert.cpp).
    QImage toQImage(const QRect& rect, bool throughDisplayProfile) const;

    // Private copy, then 8-bit RGBA. When the copy cannot be made, its error
    // code is answered and the shared record is not touched.
    ImageResult convertTo32Bit();

    ImageResult load(const QString& path, const LoadRequest& request, ImageInfo* info, int imageIndex);
    // Loads as the read options have it for any format, turned upright;
    // failure (when given) says why a load failed.
    ImageResult loadWithOptions(const QString& path, const ReadOptions& options, ImageInfo* info,
                                LoadFailure* failure = nullptr);
    // Loads with the request exactly as given; info receives the file's facts,
    // failure (when given) why a load failed.
    ImageResult loadAsRequested(const QString& path, const LoadRequest& request, ImageInfo* info,
                                LoadFailure* failure = nullptr);

    int32_t sourceFormatIndex = -1;  // format of the file loaded from
    int32_t sourceImageCount = 0;    // pages in that file; 1 for images made in memory
    int32_t appliedOrientation = 0;  // what automatic rotation applied while loading

private:
    // Makes this empty handle the sole owner of a heap record.
    void own(BitmapRecord* record);
    void takeSourceFacts(const ImageInfo* info);
    // Loads into a new record of this handle's own; the file's facts go to local.
    ImageResult loadWith(const QString& path, const LoadRequest& request, ImageInfo* local,
                         LoadFailure* failure = nullptr);

    BitmapRecord* shared = nullptr;
    std::atomic<int32_t>* shareCount = nullptr;
};

Q_DECLARE_METATYPE(Bitmap)
