// Animated PNG composition. The system's libpng has no animation support,
// so the frame chunks are walked here and each frame is handed to libpng as
// a small PNG of its own (IHDR with the frame size, PLTE, tRNS, the frame's
// image data, IEND), decoded to RGBA and composed on a canvas. The rebuilt
// chunks get fresh CRCs, so the file's own CRCs of the frame chunks are
// checked here, as libpng checks those of the still image.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/formats/general/png.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One chunk of a frame's compressed image data inside the file.
struct Segment {
    int64_t typeOffset;  // of the chunk's type, where its CRC starts
    uint32_t length;     // of the image data
    uint8_t sequenced;   // fdAT: a sequence number between type and data
};

// One frame as its fcTL describes it.
struct Frame {
    uint32_t width, height, x, y;
    uint8_t dispose;  // 0 none, 1 background, 2 previous
    uint8_t blend;    // 0 source, 1 over
    int32_t firstSegment, segmentCount;
};

struct Animation {
    uint8_t ihdr[13];
    int hasIhdr;
    uint8_t plte[768];
    uint32_t plteLength;
    uint8_t trns[256];
    uint32_t trnsLength;
    int32_t xDpi, yDpi;
    Frame* frames;
    int32_t frameCount, frameCapacity;
    Segment* segments;
    int32_t segmentCount, segmentCapacity;
    uint64_t largestFrameData;  // compressed bytes of the largest frame
    char damage[128];           // why a frame cannot be shown, when it cannot
};

void animationFree(Animation* a) {
    std::free(a->frames);
    std::free(a->segments);
}

template <typename T>
bool grow(T** items, int32_t count, int32_t* capacity) {
    if (count < *capacity) return true;
    if (*capacity >= (1 << 24)) return false;
    const int32_t next = *capacity ? *capacity * 2 : 16;
    T* bigger = static_cast<T*>(std::realloc(*items, sizeof(T) * size_t(next)));
    if (!bigger) return false;
    *items = bigger;
    *capacity = next;
    return true;
}

bool addSegment(Animation* a, int64_t typeOffset, uint32_t length, bool sequenced) {
    if (a->frameCount == 0 || length == 0) return true;
    if (!grow(&a->segments, a->segmentCount, &a->segmentCapacity)) return false;
    a->segments[a->segmentCount++] = {typeOffset, length, uint8_t(sequenced)};
    Frame& f = a->frames[a->frameCount - 1];
    if (f.segmentCount == 0) f.firstSegment = a->segmentCount - 1;
    ++f.segmentCount;
    uint64_t total = 0;
    for (int32_t i = 0; i < f.segmentCount; ++i) total += a->segments[f.firstSegment + i].length;
    if (total > a->largestFrameData) a->largestFrameData = total;
    return true;
}

// "PNG : frame 2: fdAT: CRC error !". `chunk` may be null.
void frameDamage(Animation* a, int32_t frame, const char* chunk, const char* words) {
    std::snprintf(a->damage, sizeof a->damage, "PNG : frame %d: %s%s%s !", int(frame), chunk ? chunk : "",
                  chunk ? ": " : "", words);
}

uint32_t storedCrc(FileStream* stream, bool* read) {
    uint8_t b[4];
    *read = streamRead(b, 1, 4, stream) == 4;
    return *read ? png_get_uint_32(b) : 0;
}

// Walks the chunks from the signature to IEND and lists the frames. Frames
// after `lastWanted` are not listed. false on a malformed layout; a frame
// control that is damaged also leaves its reason in a->damage.
bool walkChunks(FileStream* stream, long start, int32_t lastWanted, Animation* a) {
    if (streamSeek(stream, int32_t(start + 8), SEEK_SET) != 0) return false;
    int64_t pos = start + 8;
    const int64_t fileSize = stream->size;
    bool seenIdat = false, frameBeforeIdat = false;
    for (;;) {
        uint8_t head[8];
        if (streamRead(head, 1, 8, stream) != 8) break;
        pos += 8;
        const uint32_t length = png_get_uint_32(head);
        if (length > 0x7FFFFFFFu || pos + int64_t(length) + 4 > fileSize) return false;
        const char* type = reinterpret_cast<const char*>(head + 4);
        uint8_t small[32];
        const bool keep = std::memcmp(type, "fcTL", 4) == 0 || std::memcmp(type, "pHYs", 4) == 0 ||
                          std::memcmp(type, "IHDR", 4) == 0;
        if (keep && length <= sizeof small) {
            if (length && streamRead(small, 1, length, stream) != length) return false;
        } else if ((std::memcmp(type, "PLTE", 4) == 0 && length <= sizeof a->plte) ||
                   (std::memcmp(type, "tRNS", 4) == 0 && length <= sizeof a->trns)) {
            uint8_t* into = type[0] == 'P' ? a->plte : a->trns;
            if (length && streamRead(into, 1, length, stream) != length) return false;
            (type[0] == 'P' ? a->plteLength : a->trnsLength) = length;
        } else if (length && streamSkip(stream, length) != 0) {
            return false;
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13) return false;
            std::memcpy(a->ihdr, small, 13);
            a->hasIhdr = 1;
        } else if (std::memcmp(type, "pHYs", 4) == 0) {
            // libpng passes over a pHYs of another size, and so does the animation.
            if (length == 9 && small[8] == 1) {
                a->xDpi = int32_t(double(png_get_uint_32(small)) * 0.025399166666666667 + 0.5);
                a->yDpi = int32_t(double(png_get_uint_32(small + 4)) * 0.025399166666666667 + 0.5);
            }
        } else if (std::memcmp(type, "fcTL", 4) == 0) {
            if (a->frameCount > lastWanted) break;
            bool read = false;
            const uint32_t crc = storedCrc(stream, &read);
            if (length != 26 || !read || crc != uint32_t(crc32(crc32(0L, head + 4, 4), small, 26))) {
                frameDamage(a, a->frameCount, "fcTL", length != 26 ? "bad length" : "CRC error");
                return false;
            }
            if (!grow(&a->frames, a->frameCount, &a->frameCapacity)) return false;
            Frame& f = a->frames[a->frameCount++];
            f.width = png_get_uint_32(small + 4);
            f.height = png_get_uint_32(small + 8);
            f.x = png_get_uint_32(small + 12);
            f.y = png_get_uint_32(small + 16);
            f.dispose = small[24];
            f.blend = small[25];
            f.firstSegment = 0;
            f.segmentCount = 0;
            if (!seenIdat) frameBeforeIdat = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            seenIdat = true;
            // Image data without a frame control ahead of it is a hidden default image.
            if (frameBeforeIdat && a->frameCount == 1 && !addSegment(a, pos - 4, length, false)) return false;
        } else if (std::memcmp(type, "fdAT", 4) == 0) {
            if (length < 4) {
                frameDamage(a, a->frameCount > 0 ? a->frameCount - 1 : 0, "fdAT", "bad length");
                return false;
            }
            if (seenIdat && !addSegment(a, pos - 4, length - 4, true)) return false;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += int64_t(length) + 4;
        if (streamSeek(stream, int32_t(pos), SEEK_SET) != 0) return false;
    }
    if (a->frameCount > lastWanted + 1) a->frameCount = lastWanted + 1;
    return a->hasIhdr != 0;
}

void putChunk(uint8_t** at, const char* type, const uint8_t* data, uint32_t length) {
    uint8_t* p = *at;
    png_save_uint_32(p, length);
    std::memcpy(p + 4, type, 4);
    if (length) std::memcpy(p + 8, data, length);
    const uLong crc = crc32(crc32(0L, p + 4, 4), p + 8, uInt(length));
    png_save_uint_32(p + 8 + length, uint32_t(crc));
    *at = p + 12 + length;
}

// A standalone PNG of frame `index` into *png, its image data read from the
// stream: kImageNoMemory, or kImageCorrupt with a->damage set when a chunk
// does not match its CRC or cannot be read.
ImageResult buildFramePng(FileStream* stream, Animation* a, int32_t index, uint8_t** png, size_t* size) {
    const Frame& f = a->frames[index];
    uint64_t data = 0;
    for (int32_t i = 0; i < f.segmentCount; ++i) data += a->segments[f.firstSegment + i].length;
    const uint64_t total = 8 + 25 + (12 + uint64_t(a->plteLength)) + (12 + uint64_t(a->trnsLength)) +
                           12 * uint64_t(f.segmentCount) + data + 12;
    uint8_t* out = static_cast<uint8_t*>(checkedMalloc(total));
    if (!out) return kImageNoMemory;
    uint8_t* p = out;
    std::memcpy(p, kSignature, 8);
    p += 8;
    uint8_t ihdr[13];
    std::memcpy(ihdr, a->ihdr, 13);
    png_save_uint_32(ihdr, f.width);
    png_save_uint_32(ihdr + 4, f.height);
    putChunk(&p, "IHDR", ihdr, 13);
    if (a->plteLength) putChunk(&p, "PLTE", a->plte, a->plteLength);
    if (a->trnsLength) putChunk(&p, "tRNS", a->trns, a->trnsLength);
    for (int32_t i = 0; i < f.segmentCount; ++i) {
        const Segment& s = a->segments[f.firstSegment + i];
        // The data goes straight into place; the chunk frame is written around it.
        uint8_t head[8];
        const size_t headBytes = s.sequenced ? 8 : 4;
        bool read = streamSeek(stream, int32_t(s.typeOffset), SEEK_SET) == 0 &&
                    streamRead(head, 1, headBytes, stream) == headBytes &&
                    streamRead(p + 8, 1, s.length, stream) == s.length;
        const uint32_t crc = read ? storedCrc(stream, &read) : 0;
        const char* chunk = s.sequenced ? "fdAT" : "IDAT";
        if (!read || crc != uint32_t(crc32(crc32(0L, head, uInt(headBytes)), p + 8, uInt(s.length)))) {
            frameDamage(a, index, chunk, read ? "CRC error" : "read error");
            std::free(out);
            return kImageCorrupt;
        }
        putChunk(&p, "IDAT", p + 8, s.length);
    }
    putChunk(&p, "IEND", nullptr, 0);
    *png = out;
    *size = size_t(p - out);
    return kImageOk;
}

struct MemoryPng {
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size, pos;
    png_bytep* rows;
    char errorText[kPngErrorTextBytes];  // libpng's words when it gave up
};

void memoryRead(png_structp png, png_bytep out, size_t length) {
    MemoryPng* m = static_cast<MemoryPng*>(png_get_io_ptr(png));
    if (length > m->size - m->pos) png_error(png, "Read error");
    std::memcpy(out, m->data + m->pos, length);
    m->pos += length;
}

// libpng's part of a frame decode; the caller owns and frees m.
bool decodeFrameRows(MemoryPng* m, uint32_t width, uint32_t height) {
    if (setjmp(png_jmpbuf(m->png))) return false;
    png_set_read_fn(m->png, m, memoryRead);
    pngApplyReadLimits(m->png);
    png_read_info(m->png, m->info);
    const int colorType = png_get_color_type(m->png, m->info);
    const bool trns = png_get_valid(m->png, m->info, PNG_INFO_tRNS) != 0;
    png_set_expand(m->png);
    png_set_scale_16(m->png);  // rounded, not the high byte
    png_set_gray_to_rgb(m->png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !trns) png_set_add_alpha(m->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(m->png);
    png_read_update_info(m->png, m->info);
    if (png_get_rowbytes(m->png, m->info) != size_t(width) * 4) return false;
    png_read_image(m->png, m->rows);
    return true;
}

// Decodes frame `index` (built by buildFramePng) into `pixels` (width x
// height x 4): kImageNoMemory, or kImageCorrupt with libpng's words in
// a->damage.
ImageResult decodeFrame(Animation* a, int32_t index, const uint8_t* data, size_t size, uint8_t* pixels) {
    const Frame& f = a->frames[index];
    MemoryPng* m = static_cast<MemoryPng*>(std::calloc(1, sizeof(MemoryPng)));
    if (!m) return kImageNoMemory;
    m->data = data;
    m->size = size;
    m->rows = static_cast<png_bytep*>(checkedMalloc(sizeof(png_bytep) * uint64_t(f.height)));
    ImageResult r = kImageNoMemory;
    if (m->rows) {
        for (uint32_t y = 0; y < f.height; ++y) m->rows[y] = pixels + size_t(y) * f.width * 4;
        m->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, m->errorText, pngErrorJump, pngWarningIgnore);
        if (m->png) m->info = png_create_info_struct(m->png);
        if (m->info) r = decodeFrameRows(m, f.width, f.height) ? kImageOk : kImageCorrupt;
        png_destroy_read_struct(&m->png, &m->info, nullptr);
    }
    if (r == kImageCorrupt) {
        // libpng names the rebuilt IDAT; the data came from the frame's own chunks.
        const char* words = m->errorText[0] ? m->errorText : "damaged data";
        const bool named = std::strncmp(words, "IDAT: ", 6) == 0;
        const bool sequenced = f.segmentCount > 0 && a->segments[f.firstSegment].sequenced;
        frameDamage(a, index, named ? (sequenced ? "fdAT" : "IDAT") : nullptr, named ? words + 6 : words);
    }
    std::free(m->rows);
    std::free(m);
    return r;
}

// Source-over of straight-alpha RGBA, rounded.
inline void blendOver(uint8_t* c, const uint8_t* f) {
    const unsigned fa = f[3];
    if (fa == 0) return;
    const unsigned ca = c[3];
    if (fa == 255 || ca == 0) {
        std::memcpy(c, f, 4);
        return;
    }
    const unsigned keep = ca * (255 - fa);          // canvas weight, scaled by 255
    const unsigned total = fa * 255 + keep;          // result alpha, scaled by 255
    for (int k = 0; k < 3; ++k) c[k] = uint8_t((f[k] * fa * 255u + c[k] * keep + total / 2) / total);
    c[3] = uint8_t((total + 127) / 255);
}

void drawFrame(uint8_t* canvas, uint32_t canvasWidth, const Frame& f, const uint8_t* pixels, bool over) {
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* dst = canvas + (size_t(f.y + y) * canvasWidth + f.x) * 4;
        const uint8_t* src = pixels + size_t(y) * f.width * 4;
        if (!over) {
            std::memcpy(dst, src, size_t(f.width) * 4);
            continue;
        }
        for (uint32_t x = 0; x < f.width; ++x) blendOver(dst + 4 * x, src + 4 * x);
    }
}

void clearRect(uint8_t* canvas, uint32_t canvasWidth, const Frame& f) {
    for (uint32_t y = 0; y < f.height; ++y)
        std::memset(canvas + (size_t(f.y + y) * canvasWidth + f.x) * 4, 0, size_t(f.width) * 4);
}

void restoreRect(uint8_t* canvas, const uint8_t* saved, uint32_t canvasWidth, const Frame& f) {
    for (uint32_t y = 0; y < f.height; ++y) {
        const size_t at = (size_t(f.y + y) * canvasWidth + f.x) * 4;
        std::memcpy(canvas + at, saved + at, size_t(f.width) * 4);
    }
}

// Composes frames 0..page onto a canvas that starts transparent black:
// kImageNoMemory, or kImageCorrupt with a->damage set for a damaged frame.
ImageResult compose(FileStream* stream, Animation* a, int32_t page, uint8_t* canvas, uint32_t width, uint32_t height) {
    uint8_t* saved = nullptr;
    uint8_t* pixels = nullptr;
    const uint64_t canvasBytes = uint64_t(width) * height * 4;
    ImageResult r = kImageOk;
    for (int32_t i = 0; i <= page && r == kImageOk; ++i) {
        const Frame& f = a->frames[i];
        if (i > 0) {
            const Frame& prev = a->frames[i - 1];
            if (prev.dispose == 1)
                clearRect(canvas, width, prev);
            else if (prev.dispose == 2 && saved)
                restoreRect(canvas, saved, width, prev);
        }
        if (f.dispose == 2 && i < page) {
            if (!saved) saved = static_cast<uint8_t*>(checkedMalloc(canvasBytes));
            if (!saved) {
                r = kImageNoMemory;
                break;
            }
            std::memcpy(saved, canvas, canvasBytes);
        }
        size_t size = 0;
        uint8_t* png = nullptr;
        r = buildFramePng(stream, a, i, &png, &size);
        std::free(pixels);
        pixels = r == kImageOk ? static_cast<uint8_t*>(checkedMalloc(uint64_t(f.width) * f.height * 4)) : nullptr;
        if (r == kImageOk && !pixels) r = kImageNoMemory;
        if (r == kImageOk) r = decodeFrame(a, i, png, size, pixels);
        if (r == kImageOk) drawFrame(canvas, width, f, pixels, i > 0 && f.blend == 1);
        std::free(png);
    }
    std::free(pixels);
    std::free(saved);
    return r;
}

}  // namespace

const char* pngAnimationDamage(FileStream* stream, long start) {
    const int32_t here = streamTell(stream);
    const char* damage = nullptr;
    uint32_t expected = 0, declared = 0, controls = 0;
    int animationControls = 0;
    bool seenImage = false, open = false;  // open: a frame control waits for its data
    int64_t pos = start + 8;
    uint8_t head[12];
    while (!damage && streamSeek(stream, int32_t(pos), SEEK_SET) == 0 && streamRead(head, 1, 8, stream) == 8) {
        const uint32_t length = png_get_uint_32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (length > 0x7FFFFFFFu) break;
        const bool control = std::memcmp(type, "fcTL", 4) == 0, data = std::memcmp(type, "fdAT", 4) == 0;
        if (std::memcmp(type, "acTL", 4) == 0) {
            if (++animationControls > 1) damage = "PNG : two animation control chunks !";
            else if (seenImage) damage = "PNG : animation control after the image data !";
            else if (length >= 4 && streamRead(head + 8, 1, 4, stream) == 4) declared = png_get_uint_32(head + 8);
        } else if (control || data) {
            if (length < 4 || streamRead(head + 8, 1, 4, stream) != 4) break;
            if (png_get_uint_32(head + 8) != expected++) damage = "PNG : frame sequence numbers out of order !";
            else if (data && !open) damage = "PNG : frame data before its frame control !";
            if (control) ++controls;
            open = control || (open && data);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            seenImage = true;
            open = false;  // a frame control before the image data takes it as its own
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += int64_t(length) + 12;
        if (pos > INT32_MAX) break;
    }
    if (!damage && animationControls == 1 && declared != controls)
        damage = "PNG : frame count differs from the animation control !";
    streamSeek(stream, here, SEEK_SET);
    return damage;
}

ImageResult pngComposeAnimation(FileStream* stream, ReadContext* ctx, long start) {
    const int32_t page = ctx->params.page < 0 ? 0 : ctx->params.page;
    Animation* a = static_cast<Animation*>(std::calloc(1, sizeof(Animation)));
    if (!a) return kImageNoMemory;
    ImageResult r = kImageNoMemory;  // gives up: the caller falls back to the still image
    uint8_t* canvas = nullptr;
    bool valid = walkChunks(stream, start, page, a) && a->frameCount > page;
    if (a->damage[0]) r = readerFail(ctx, kImageCorrupt, kFailBadData, a->damage);
    const uint32_t width = a->hasIhdr ? png_get_uint_32(a->ihdr) : 0;
    const uint32_t height = a->hasIhdr ? png_get_uint_32(a->ihdr + 4) : 0;
    for (int32_t i = 0; valid && i < a->frameCount; ++i) {
        const Frame& f = a->frames[i];
        valid = f.width > 0 && f.height > 0 && f.x <= width && f.y <= height && f.width <= width - f.x &&
                f.height <= height - f.y && f.segmentCount > 0 && f.dispose <= 2 && f.blend <= 1;
        // A frame no animation can show is damage, said as such; the caller
        // reads the still image.
        if (!valid) r = readerFail(ctx, kImageCorrupt, kFailBadData, "PNG : a frame lies outside the picture !");
    }
    // The default image's data must fill the canvas: a header that names a
    // canvas larger than the file's data can hold costs nothing.
    if (valid && a->hasIhdr) {
        static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
        const uint64_t bits = uint64_t(a->ihdr[8]) * kChannels[a->ihdr[9] < 7 ? a->ihdr[9] : 1];
        const uint64_t rowBytes = (uint64_t(width) * bits + 7) / 8 + 1;
        valid = bits > 0 && libraryCheckClaimedBytes(rowBytes * height, ctx->sourceBytes, kPngDeflateBestRatio);
    }
    if (valid && libraryCheckImageSize(width, height, uint64_t(width) * 4)) {
        ImageHeaderRecord h;
        ctx->headerInit(&h);
        h.width = int32_t(width);
        h.height = int32_t(height);
        h.planes = 1;
        h.bitsPerPlane = 32;
        h.bytesPerPlane = int32_t(width * 4);
        h.compression = kCompressZip;
        h.xDpi = a->xDpi;
        h.yDpi = a->yDpi;
        readerFormatText(&h, "Portable Network Graphics");
        if (ctx->infoOnly) {
            r = ctx->beginImage(ctx, &h);
        } else {
            canvas = static_cast<uint8_t*>(checkedCalloc(uint64_t(width) * height * 4));
            const ImageResult composed = canvas ? compose(stream, a, page, canvas, width, height) : kImageNoMemory;
            if (composed == kImageCorrupt) r = readerFail(ctx, kImageCorrupt, kFailBadData, a->damage);
            if (composed == kImageOk) {
                r = ctx->beginImage(ctx, &h);
                if (r == kImageOk) {
                    for (uint32_t y = 0; y < height && r == kImageOk; ++y) {
                        std::memcpy(h.rowBuffer, canvas + size_t(y) * width * 4, size_t(width) * 4);
                        r = ctx->putLines(ctx, -1, -1, 1);
                    }
                    ctx->endImage(ctx, 0, 0, nullptr);
                }
            }
        }
    }
    std::free(canvas);
    animationFree(a);
    std::free(a);
    return r;
}
