/*
 * Manages the shared ownership of a picture record and derives new pictures from it. Copying a
 * handle only raises an atomic count, and the last release frees the buffers, the record and the
 * count together. Derived pictures are built in a record on the stack, freed on failure, and
 * otherwise handed to adoptRecord, which moves them to the heap. Code that changes pixels in place
 * calls detach() first, as convertTo32Bit does.
 */
#include "app/actions/bitmap.h"

#include <QRect>

#include <algorithm>
#include <cstring>

#include "lib/core/metadata.h"
#include "lib/core/resize.h"
#include "lib/ops/canvas.h"
#include "lib/ops/convert.h"

Bitmap::Bitmap(const Bitmap& other) { *this = other; }

Bitmap& Bitmap::operator=(const Bitmap& other) {
    // Equal counts mean self-assignment, two handles of one record, or two empty handles. Nothing
    // is copied then, so this handle keeps its own source facts.
    if (shareCount == other.shareCount) return *this;
    // Relaxed order is enough to add a holder, because other already keeps the record alive.
    if (other.shareCount) other.shareCount->fetch_add(1, std::memory_order_relaxed);
    BitmapRecord* const record = other.shared;
    std::atomic<int32_t>* const count = other.shareCount;
    const int32_t format = other.sourceFormatIndex, images = other.sourceImageCount,
                  orientation = other.appliedOrientation;
    release();
    shared = record;
    shareCount = count;
    if (record) {
        sourceFormatIndex = format;
        sourceImageCount = images;
        appliedOrientation = orientation;
    }
    return *this;
}

Bitmap::~Bitmap() { release(); }

void Bitmap::own(BitmapRecord* record) {
    shared = record;
    shareCount = new std::atomic<int32_t>(1);
    sourceFormatIndex = -1;
    sourceImageCount = 1;
    appliedOrientation = 0;
}

bool Bitmap::allocateNew(int32_t width, int32_t height, uint16_t pixelType) {
    release();
    BitmapRecord* record = new BitmapRecord{};
    if (width < 1 || height < 1 || bitmapAllocate(record, pixelType, 1, width, height) != kImageOk) {
        // Freed even after a failed allocation, since some buffers may exist by then; the zeroed
        // record gives bitmapFree null pointers for the rest.
        bitmapFree(record);
        delete record;
        return false;
    }
    own(record);
    return true;
}

Bitmap Bitmap::adoptRecord(BitmapRecord* source) {
    Bitmap b;
    BitmapRecord* record = new BitmapRecord(*source);
    // Without this, source and the new record would both point to the same buffers and free them
    // twice.
    std::memset(source, 0, sizeof(*source));
    b.own(record);
    return b;
}

void Bitmap::release() {
    // fetch_sub gives the count before the subtraction, so 1 means this was the last holder. The
    // acquire and release order makes the other holders' writes visible before the buffers are
    // freed.
    if (shareCount && shareCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        bitmapFree(shared);
        delete shared;
        delete shareCount;
    }
    shared = nullptr;
    shareCount = nullptr;
    sourceFormatIndex = -1;
    sourceImageCount = 0;
    appliedOrientation = 0;
}

ImageResult Bitmap::detach() {
    // Only a handle that holds the record can raise the count, so a count of
    // one cannot change under us.
    if (!shareCount || shareCount->load(std::memory_order_acquire) == 1) return kImageOk;
    BitmapRecord* copy = new BitmapRecord{};
    const ImageResult r = bitmapCrop(shared, copy, nullptr);
    if (r != kImageOk) {
        bitmapFree(copy);
        delete copy;
        return r;
    }
    // own() resets the source facts to those of a picture made in memory, so read
    // sourceFormatIndex and appliedOrientation before detaching a shared handle if they are
    // needed.
    release();
    own(copy);
    return kImageOk;
}

Bitmap Bitmap::copyRegion(const QRect& rect) const {
    if (!shared) return Bitmap();
    const ImageRect r{rect.x(), rect.y(), rect.width(), rect.height()};
    BitmapRecord out{};
    if (bitmapCrop(shared, &out, &r) != kImageOk) {
        bitmapFree(&out);
        return Bitmap();
    }
    // In a picture 120 wide, a rectangle 100 wide starting at x 60 yields only 60 columns and is
    // padded to 100.
    if (out.width < rect.width() || out.height < rect.height()) {
        // Clipped at the right or bottom: pad to the requested size.
        if (transformCanvasResize(&out, nullptr, rect.width(), rect.height(), nullptr, 0) != kImageOk) {
            bitmapFree(&out);
            return Bitmap();
        }
    }
    return adoptRecord(&out);
}

Bitmap Bitmap::shrunkTo(int32_t width, int32_t height, int method) const {
    if (!shared) return Bitmap();
    // Shares the record only when neither side would shrink. A 100x50 picture asked for 200x40 is
    // still resized, and its width grows.
    if (width >= shared->width && height >= shared->height) return *this;
    BitmapRecord out{};
    // Bilevel pictures go through a separate resizer, and method has no effect on them.
    const ImageResult r = shared->pixelType == kPixBilevel
                              ? bitmapResizeWithProgress(shared, &out, width, height, nullptr, nullptr)
                              : bitmapResize(shared, &out, width, height, ResizeMode(method));
    if (r != kImageOk) {
        bitmapFree(&out);
        return Bitmap();
    }
    return adoptRecord(&out);
}

Bitmap Bitmap::toSrgb() const {
    if (!shared || !metadataHasColourProfile(shared->metadata)) return *this;
    BitmapRecord out{};
    if (bitmapCrop(shared, &out, nullptr) != kImageOk) {
        bitmapFree(&out);
        return Bitmap();
    }
    bitmapIccConvert(&out, "", "*sRGB", 0, 0);
    return adoptRecord(&out);
}

ImageResult Bitmap::convertTo32Bit() {
    if (!shared) return kImageBadParameter;
    const ImageResult r = detach();
    if (r != kImageOk) return r;
    return convertBitmapType(shared, nullptr, kTargetRgba, kDitherNone);
}
