/*
 * Creates, copies, converts and frees bitmap records. A new record gets its row size from the row
 * rule in 64 bits, passes the library's size check and then takes its pixels from a small
 * process-wide pool or, failing that, from the heap. bitmapFree hands owned pixels back to that
 * pool, which a mutex guards, so threads may allocate and free different records at the same time.
 * The records themselves have no lock. The allocating functions overwrite the record they are
 * given, so a record that still owns buffers has to be freed first.
 */
#include "lib/core/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <malloc.h>

#include "lib/core/checked.h"

const char* imageResultText(ImageResult code) {
    switch (code) {
    case kImageOk: return "success";
    case kImageNoMemory: return "out of memory";
    case kImageNotRecognised: return "not recognised";
    case kImageCannotOpen: return "cannot open the file";
    case kImageReadError: return "read error";
    case kImageCannotCreate: return "cannot create the file";
    case kImageWriteError: return "write error";
    case kImageBadPixelType: return "pixel type not writable";
    case kImageBadFormat: return "bad format index";
    case kImageTryNext: return "unsupported variant";
    case kImageCorrupt: return "corrupt data";
    case kImageCodecError: return "codec error";
    case kImageCancelled: return "cancelled";
    case kImageBadParameter: return "bad size or parameter";
    case kImageUnsupportedType: return "pixel type not supported";
    default: return "unknown error";
    }
}

// Codes outside both masks give 1, and that includes the 16 and 32-bit codes such as kPixRgb16.
// Deep pictures are instead allocated from an 8-bit code with a depth factor. The mixed code
// kPixTrueColor counts as 3 bytes, in line with storedType, which turns it into RGB.
int bitmapTypeBytes(uint16_t pixelType) {
    if (pixelType == kPixAny3 || pixelType == kPixTrueColor) return 3;
    if (pixelType == kPixAny4) return 4;
    if (pixelType & kPixAny3) return 3;
    if (pixelType & kPixAny4) return 4;
    return 1;
}

// Rounds up to a multiple of the alignment. Ten RGB pixels at alignment 4 need 30 bytes and get
// 32; 33 bilevel pixels need 5 bytes and get 8. Width 0 gives 0 rather than -1, so callers test
// for it themselves.
int64_t bitmapRowBytes(uint16_t pixelType, int32_t width, int alignment) {
    if (width < 0) return -1;
    const int64_t a = alignment < 1 ? 1 : alignment;
    int64_t bytes;
    if (pixelType == kPixBilevel)
        bytes = a * ((int64_t(width) + 8 * a - 1) / (8 * a));
    else
        bytes = a * ((int64_t(width) * bitmapTypeBytes(pixelType) + a - 1) / a);
    return bytes > INT32_MAX ? -1 : bytes;
}

// A record stores a concrete layout, so group codes, which name several byte orders, are settled
// here as RGB or RGBA.
static uint16_t storedType(uint16_t pixelType) {
    if (pixelType == kPixAny3 || pixelType == kPixTrueColor) return kPixRgb;
    if (pixelType == kPixAny4) return kPixRgba;
    return pixelType;
}

// Null means either that the type has no palette or that memory ran out; a caller that needs the
// block has to check the type to tell them apart. The caller frees it with free.
uint8_t* bitmapAllocatePalette(uint16_t pixelType) {
    if (!(pixelType & kPixPalette)) return nullptr;
    return static_cast<uint8_t*>(std::calloc(kPaletteBytes, 1));
}

// ---- pixel buffers kept for the next picture of the same size
//
// A batch decodes and resizes picture after picture of the same size. Buffers
// that size are kept when freed and handed out again, rather than returned to
// the system and faulted in afresh (zeroed by the kernel) for the next file.
// Only middle sizes: small ones the allocator keeps anyway, and a huge one
// held idle would raise the batch's peak memory.
namespace {

// The limits are 1 MiB and 64 MiB for one buffer and 96 MiB together, so two buffers of 64 MiB are
// not held at once.
constexpr size_t kPoolMinBytes = size_t(1) << 20, kPoolMaxBytes = size_t(64) << 20;
constexpr size_t kPoolTotalBytes = size_t(96) << 20;
constexpr int kPoolSlots = 4;

// Slots 0 to count - 1 are in use, and total is the sum of their sizes. Every access happens with
// the lock held.
struct PixelPool {
    std::mutex lock;
    void* buffer[kPoolSlots] = {};  // oldest first
    size_t size[kPoolSlots] = {};   // usable bytes of each buffer
    int count = 0;
    size_t total = 0;

    // The caller holds the lock and becomes the owner of the returned buffer. Closing the gap
    // keeps the slots in order of age, which the eviction in releasePixels relies on.
    void* removeAt(int i) {
        void* p = buffer[i];
        total -= size[i];
        for (; i + 1 < count; ++i) {
            buffer[i] = buffer[i + 1];
            size[i] = size[i + 1];
        }
        --count;
        return p;
    }
};

PixelPool& pixelPool() {
    static PixelPool* pool = new PixelPool;  // never destroyed: freeing may run at exit
    return *pool;
}

// A kept buffer of at least `bytes` and not much more, or null.
void* takePooled(uint64_t bytes) {
    if (bytes < kPoolMinBytes || bytes > kPoolMaxBytes) return nullptr;
    PixelPool& pool = pixelPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    // Searches from the newest buffer. The slack is an eighth of the request: 16 MiB accepts a
    // buffer of up to 18 MiB, so a small picture doesn't tie up a much larger one.
    for (int i = pool.count - 1; i >= 0; --i)
        if (pool.size[i] >= bytes && pool.size[i] - bytes <= bytes / 8) return pool.removeAt(i);
    return nullptr;
}

// Keeps a freed pixel buffer when it fits the pool, else frees it; the
// oldest kept buffers make room.
void releasePixels(void* p) {
    if (!p) return;
    // The allocator reports the real size, so no size has to be stored with the record. This needs
    // a pointer that came from malloc or calloc.
    const size_t usable = malloc_usable_size(p);
    if (usable < kPoolMinBytes || usable > kPoolMaxBytes) {
        std::free(p);
        return;
    }
    void* drop[kPoolSlots] = {};
    int dropped = 0;
    {
        PixelPool& pool = pixelPool();
        std::lock_guard<std::mutex> guard(pool.lock);
        // Evicts until both limits hold. With 60 and 30 MiB kept, a buffer of 20 would make 110,
        // so the 60 goes and 50 remain. One buffer is at most 64 MiB, so an empty pool has room
        // and the loop ends.
        while (pool.count > 0 && (pool.count == kPoolSlots || pool.total + usable > kPoolTotalBytes))
            drop[dropped++] = pool.removeAt(0);
        pool.buffer[pool.count] = p;
        pool.size[pool.count++] = usable;
        pool.total += usable;
    }
    // Freed after the lock is released, so other threads don't wait while memory goes back to the
    // system.
    for (int i = 0; i < dropped; ++i) std::free(drop[i]);
}

// Pixel bytes, zeroed unless the caller writes every one of them.
uint8_t* allocatePixels(uint64_t bytes, bool zeroed) {
    if (void* p = takePooled(bytes)) {
        // A pooled buffer still holds the pixels of an earlier picture.
        if (zeroed) std::memset(p, 0, size_t(bytes));
        return static_cast<uint8_t*>(p);
    }
    return static_cast<uint8_t*>(zeroed ? checkedCalloc(bytes) : checkedMalloc(bytes));
}

}  // namespace

// Shared by both allocators: the buffer size is computed in 64 bits and
// checked against the caps before anything is allocated.
static ImageResult allocateRows(BitmapRecord* bm, uint16_t pixelType, int alignment, int32_t width, int32_t height,
                                int depthFactor) {
    std::memset(bm, 0, sizeof *bm);
    bm->rowAlignment = uint8_t(alignment < 1 ? 1 : (alignment > 255 ? 255 : alignment));
    const int bpp = bitmapTypeBytes(pixelType);
    int64_t row = bitmapRowBytes(pixelType, width, bm->rowAlignment);
    if (row < 0 || width <= 0 || height <= 0) return kImageNoMemory;
    // Scaling the padded row keeps it a multiple of the alignment. Five RGB pixels at alignment 4
    // give 16 bytes, and 32 with two bytes a component. The product can pass 32 bits, hence the
    // second range test.
    row *= depthFactor;
    if (row > INT32_MAX || !libraryCheckImageSize(width, height, uint64_t(row))) return kImageNoMemory;
    bm->bytesPerPixel = uint16_t(bpp * depthFactor);
    bm->components = uint16_t(bpp);
    bm->bitsPerComponent = pixelType == kPixBilevel ? 1 : 8;
    bm->bytesPerLine = int32_t(row);
    bm->pixels = allocatePixels(uint64_t(row) * uint64_t(height), true);
    if (!bm->pixels) return kImageNoMemory;
    bm->width = width;
    bm->height = height;
    bm->pixelType = storedType(pixelType);
    bm->colorsUsed = pixelType == kPixBilevel ? 2 : ((pixelType == kPixGrey || pixelType == kPixPalette) ? 256 : 0);
    bm->palette = bitmapAllocatePalette(pixelType);
    if (pixelType == kPixPalette && !bm->palette) {
        // The pixels go back before the record is zeroed, or their pointer would be lost.
        releasePixels(bm->pixels);
        std::memset(bm, 0, sizeof *bm);
        return kImageNoMemory;
    }
    bm->transparentIndex = -1;
    return kImageOk;
}

ImageResult bitmapAllocate(BitmapRecord* bm, uint16_t pixelType, int alignment, int32_t width, int32_t height) {
    return allocateRows(bm, pixelType, alignment, width, height, 1);
}

ImageResult bitmapAllocateDeep(BitmapRecord* bm, uint16_t pixelType, int alignment, int32_t width, int32_t height,
                               int bitsPerComponent) {
    // Components take 1, 2 or 4 bytes: 8 bits give factor 1, 12 or 16 bits give 2, and 32 bits
    // give 4. The real depth is stored afterwards, since allocateRows sets 8.
    const int factor = bitsPerComponent > 16 ? 4 : (bitsPerComponent > 8 ? 2 : 1);
    const ImageResult r = allocateRows(bm, pixelType, alignment, width, height, factor);
    if (r != kImageOk) return r;
    if (bitsPerComponent > 8) bm->bitsPerComponent = uint16_t(bitsPerComponent);
    bm->pixelsBorrowed = 0;
    return kImageOk;
}

// Takes size, alignment and attributes from the source but copies neither pixels nor palette
// entries; the pixels start zeroed.
ImageResult bitmapAllocateLike(BitmapRecord* bm, uint16_t pixelType, const BitmapRecord* source) {
    if (bitmapAllocate(bm, pixelType, source->rowAlignment, source->width, source->height) != kImageOk) return kImageNoMemory;
    bm->flags = source->flags;
    bm->xDpi = source->xDpi;
    bm->yDpi = source->yDpi;
    bitmapCopyAttributes(bm, source);
    return kImageOk;
}

// Frees what the record owns, not the record itself, and leaves borrowed pixels to their owner.
// The pointers are cleared, so a second call does nothing, but width, height and type keep their
// old values.
void bitmapFree(BitmapRecord* bm) {
    if (!bm) return;
    if (!bm->pixelsBorrowed) releasePixels(bm->pixels);
    bm->pixels = nullptr;
    std::free(bm->palette);
    bm->palette = nullptr;
    std::free(bm->comment);
    bm->comment = nullptr;
    metadataFreeChain(&bm->metadata);
}

// The comment and metadata are duplicated so that both records can be freed independently. The old
// pointers in dst are overwritten without being freed, so dst must not own any yet.
void bitmapCopyAttributes(BitmapRecord* dst, const BitmapRecord* src) {
    dst->flags = src->flags;
    dst->xDpi = src->xDpi;
    dst->yDpi = src->yDpi;
    dst->comment = src->comment ? strdup(src->comment) : nullptr;
    dst->metadata = metadataCopyChain(src->metadata);
}

ImageResult bitmapClipRectangle(const BitmapRecord* bm, const ImageRect* rect, ImageRect* out) {
    if (!rect || rect->width == 0 || rect->height == 0) {
        *out = ImageRect{0, 0, bm->width, bm->height};
        return kImageOk;
    }
    const int64_t x0 = rect->x > 0 ? rect->x : 0;
    const int64_t y0 = rect->y > 0 ? rect->y : 0;
    // Added in 64 bits, so a large x plus width can't wrap. On a picture 100 wide, x = -10 with
    // width 50 gives columns 0 to 39, a width of 40. With x = 120 and width 10 the result is -20,
    // which is reported as a bad parameter although out has been written.
    int64_t x1 = int64_t(rect->x) + rect->width;
    int64_t y1 = int64_t(rect->y) + rect->height;
    if (x1 > bm->width) x1 = bm->width;
    if (y1 > bm->height) y1 = bm->height;
    const int64_t w = x1 - x0, h = y1 - y0;
    *out = ImageRect{int32_t(x0), int32_t(y0), int32_t(w < INT32_MIN ? INT32_MIN : w),
                     int32_t(h < INT32_MIN ? INT32_MIN : h)};
    return (w <= 0 || h <= 0) ? kImageBadParameter : kImageOk;
}

ImageResult bitmapInitForReader(BitmapRecord* bm, uint16_t pixelType, int32_t bytesPerLine, int32_t width,
                                int32_t height, int allocatePixels) {
    std::memset(bm, 0, sizeof *bm);
    if (allocatePixels) {
        if (bytesPerLine <= 0 || height <= 0 || !libraryCheckImageSize(width, height, uint64_t(bytesPerLine)))
            return kImageNoMemory;
        const uint64_t bytes = uint64_t(bytesPerLine) * uint64_t(height);
        // The parameter hides the function of the same name, hence the leading colons. With mode 2
        // the buffer may hold old bytes, so the reader has to write the padding too.
        bm->pixels = ::allocatePixels(bytes, allocatePixels != 2);
        if (!bm->pixels) return kImageNoMemory;
    }
    // Bytes per pixel and alignment stay 0 here, which bitmapPixelBytes and bitmapAllocateLayout
    // allow for. The transparent index is 0 as well, which names entry 0, so a reader of opaque
    // palette pictures has to set -1.
    bm->pixelType = pixelType;
    bm->colorsUsed = 0;
    bm->bytesPerLine = bytesPerLine;
    bm->width = width;
    bm->height = height;
    bm->palette = bitmapAllocatePalette(pixelType);
    return kImageOk;
}

ImageResult bitmapBilevelToIndexed(BitmapRecord* bm) {
    BitmapRecord out;
    // Allocated as grey to get one byte a pixel without a palette block; the type code is changed
    // once the indices 0 and 1 are written. The source is freed after that, so it is intact if
    // this allocation fails.
    if (bitmapAllocate(&out, kPixGrey, bm->rowAlignment, bm->width, bm->height) != kImageOk) return kImageNoMemory;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* src = bitmapRow(bm, y);
        uint8_t* dst = bitmapRow(&out, y);
        for (int32_t x = 0; x < bm->width; ++x) dst[x] = uint8_t(bitRowGet(src, x));
    }
    out.pixelType = kPixPalette;
    out.bitsPerComponent = bm->bitsPerComponent;
    out.components = bm->components;
    out.transparentIndex = bm->transparentIndex;
    out.flags = bm->flags;
    out.xDpi = bm->xDpi;
    out.yDpi = bm->yDpi;
    out.colorsUsed = 2;
    bitmapFree(bm);
    *bm = out;
    return kImageOk;
}

void bitmapBinarizePixels(BitmapRecord* bm) {
    const int step = bm->bytesPerPixel ? bm->bytesPerPixel : 1;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += step) {
            // The first byte decides for the whole pixel, and at most three bytes are written. A
            // four-byte pixel 7, 0, 0, 200 becomes 255, 255, 255, 200.
            const uint8_t v = p[0] ? 255 : 0;
            for (int c = 0; c < 3 && c < step; ++c) p[c] = v;
        }
    }
    bm->colorsUsed = 256;
}

// Expects one byte a pixel and leaves row padding and colorsUsed as they are.
void bitmapBinarizeBytes(BitmapRecord* bm) {
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x) p[x] = p[x] ? 255 : 0;
    }
}

// The smallest depth from 1 to 8 whose range holds count colours: 5 needs 3 bits, 16 needs 4, and
// counts above 256 still give 8.
int paletteBitsForColors(int count) {
    int bits = 1;
    while (bits < 8 && (1 << bits) < count) ++bits;
    return bits;
}

int bitmapPixelBytes(const BitmapRecord* bm) {
    if (bm->pixelType == kPixBilevel) return 1;
    return bm->bytesPerPixel ? bm->bytesPerPixel : bitmapTypeBytes(bm->pixelType);
}

ImageResult bitmapAllocateLayout(BitmapRecord* out, const BitmapRecord* model, int32_t width, int32_t height) {
    const int align = model->rowAlignment < 1 ? 1 : model->rowAlignment;
    int64_t row;
    if (model->pixelType == kPixBilevel) {
        row = bitmapRowBytes(kPixBilevel, width, align);
    } else {
        // The row rule over the model's real pixel size, not the type code's:
        // deep and reader-made layouts keep their bytes per pixel.
        row = int64_t(width) * bitmapPixelBytes(model);
        row = (row + align - 1) / align * align;
        if (row > INT32_MAX) row = -1;
    }
    if (row <= 0 || height <= 0 || bitmapInitForReader(out, model->pixelType, int32_t(row), width, height, 1) != kImageOk)
        return kImageNoMemory;
    // A model may carry a palette although its type has no palette bit. The block is zeroed; the
    // model's entries are not copied.
    if (model->palette && !out->palette) out->palette = static_cast<uint8_t*>(std::calloc(kPaletteBytes, 1));
    if (model->palette && !out->palette) {
        bitmapFree(out);
        return kImageNoMemory;
    }
    // Set after bitmapInitForReader, because that call zeroes the whole record.
    out->rowAlignment = uint8_t(align);
    out->bytesPerPixel = uint16_t(bitmapPixelBytes(model));
    out->components = model->components ? model->components : uint16_t(bitmapTypeBytes(model->pixelType));
    out->bitsPerComponent = model->bitsPerComponent ? model->bitsPerComponent
                                                    : uint16_t(model->pixelType == kPixBilevel ? 1 : 8);
    out->colorsUsed = model->colorsUsed;
    out->transparentIndex = -1;
    return kImageOk;
}

