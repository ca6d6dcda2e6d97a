// Mac OS icon families ("icns" files, and the same data inside a resource
// fork or an AppleDouble file) and Windows icon libraries (the icons of a
// PE or NE module's resources, each drawn over white).
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/ifd.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/general/png.h"
#include "lib/formats/desktop/desktop.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// ---- icon families

struct IcnsSlot {
    int32_t size;
    uint32_t length;       // data bytes
    uint32_t type;
    int64_t dataPosition;  // 0: no element
    int64_t maskPosition;  // 0: none
    uint32_t maskLength;   // mask bytes
};

constexpr int kIcnsSlots = 10;

uint32_t fourcc(const char* s) { return ifdU32(reinterpret_cast<const uint8_t*>(s), true); }

// Slot and size of a data element type; -1 for types passed over.
int icnsDataSlot(uint32_t type, int32_t* size) {
    struct Kind {
        const char* type;
        int slot;
        int32_t size;
    };
    static const Kind kinds[] = {{"is32", 3, 16},  {"il32", 4, 32},  {"ic07", 4, 128}, {"ih32", 5, 48},
                                 {"it32", 6, 128}, {"ic11", 6, 128}, {"ic08", 7, 256}, {"ic13", 7, 256},
                                 {"ic09", 8, 512}, {"ic10", 9, 1024}};
    for (const Kind& k : kinds)
        if (type == fourcc(k.type)) {
            *size = k.size;
            return k.slot;
        }
    return -1;
}

int icnsMaskSlot(uint32_t type) {
    if (type == fourcc("s8mk")) return 3;
    if (type == fourcc("l8mk")) return 4;
    if (type == fourcc("h8mk")) return 5;
    if (type == fourcc("t8mk")) return 6;
    return -1;
}

// The slot at rank `page` among the slots from `top` down that hold data;
// a page past them gives the smallest. -1 when none holds data.
int icnsChooseSlot(const IcnsSlot* slots, int top, int32_t page) {
    int rank = 0, smallest = -1;
    for (int s = top; s >= 0; --s) {
        if (!slots[s].dataPosition) continue;
        if (rank++ == page) return s;
        smallest = s;
    }
    return smallest;
}

// Runs of the red, green and blue channels into bytes 0-2 of each pixel;
// the coded data stops at the element's end. False when it ended before
// every channel was whole.
bool icnsDecodeRuns(const uint8_t* data, size_t length, uint8_t* pixels, int32_t size) {
    const size_t count = size_t(size) * size_t(size);
    size_t i = size == 128 ? 4 : 0;
    bool whole = true;
    for (int c = 0; c < 3; ++c) {
        size_t n = 0;
        while (n < count && i < length) {
            const int code = data[i++];
            if (code & 0x80) {
                if (i >= length) break;
                const uint8_t v = data[i++];
                for (int k = 0; k < code - 125 && n < count; ++k) pixels[4 * n++ + size_t(c)] = v;
            } else {
                for (int k = 0; k <= code && i < length; ++k) {
                    const uint8_t v = data[i++];
                    if (n < count) pixels[4 * n++ + size_t(c)] = v;
                }
            }
        }
        whole = whole && n == count;
    }
    return whole;
}

ImageResult icnsDecodeSlot(FileStream* s, ReadContext* ctx, const IcnsSlot& slot) {
    const int32_t size = slot.size;
    const bool runs = uint64_t(slot.length) < uint64_t(size) * size * 4;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Mac OS Icon", size, size, 32);
    if (runs) h.rowsPerCall = size;
    if (!streamSeekInside(s, slot.dataPosition)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (runs) {
        const size_t count = size_t(size) * size_t(size);
        // One buffer serves the coded channels and then the mask.
        const size_t room = (slot.length > count ? size_t(slot.length) : count) + 1;
        uint8_t* data = static_cast<uint8_t*>(std::malloc(room));
        if (!data) {
            readerEndImage(ctx, 0, 0, nullptr);
            return kImageNoMemory;
        }
        const size_t got = streamRead(data, 1, slot.length, s);
        // Without a mask every pixel is opaque, as is what a cut mask lacks.
        std::memset(h.rowBuffer, 0, count * 4);
        for (size_t i = 0; i < count; ++i) h.rowBuffer[4 * i + 3] = 255;
        bool whole = icnsDecodeRuns(data, got, h.rowBuffer, size);
        if (slot.maskPosition && streamSeekInside(s, slot.maskPosition)) {
            // A mask shorter than the picture stops at its own end, not in the next element.
            const size_t want = slot.maskLength < count ? size_t(slot.maskLength) : count;
            const size_t alpha = streamRead(data, 1, want, s);
            for (size_t i = 0; i < alpha; ++i) h.rowBuffer[4 * i + 3] = data[i];
            whole = whole && alpha == want;
        }
        std::free(data);
        r = readerPutLines(ctx, -1, -1, size);
        // Data cut inside the runs or the mask leave an incomplete icon.
        if (r == kImageOk && !whole) r = kImageReadError;
    } else {
        r = readerReadRawLines(s, ctx, &h);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// The registry's JPEG 2000 row when its library is there, else null.
const FormatEntry* icnsJpeg2000Reader(ReadContext* ctx) {
    const FormatEntry* e = formatEntryAt(formatIndexByName("jp2"));
    if (!e || !e->read) return nullptr;
    FormatCheckContext check{ctx->pluginDirectory};
    return e->isAvailable && !e->isAvailable(&check) ? nullptr : e;
}

// A JPEG 2000 element through the registry's JPEG 2000 row, via a temporary file.
ImageResult icnsReadJpeg2000(FileStream* s, ReadContext* ctx, const IcnsSlot& slot, const FormatEntry* e) {
    // An element cannot hold more than the file does.
    const int64_t length = slot.length < s->size - slot.dataPosition ? int64_t(slot.length) : s->size - slot.dataPosition;
    if (length <= 0) return kImageNotRecognised;
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(uint64_t(length) + 1));
    if (!data) return kImageNoMemory;
    const size_t got = streamSeekInside(s, slot.dataPosition) ? streamRead(data, 1, size_t(length), s) : 0;
    char name[kTempNameSize];
    ImageResult r = kImageNotRecognised;
    if (got > 0 && tempFileName(name)) {
        StreamSource src;
        streamSourceInit(&src, name);
        FileStream* out = streamOpen(&src, kStreamWriteBinary);
        const bool written = out && streamWrite(data, 1, got, out) == got;
        if (out) streamClose(out);
        FileStream* in = written ? streamOpen(&src, kStreamReadBinary) : nullptr;
        if (in) {
            r = e->read(in, ctx);
            streamClose(in);
        }
        fileDeleteWide(name);
    }
    std::free(data);
    return r;
}

// A PNG or JPEG 2000 element: the icon of its page, or the reason why not.
// Another element never stands in for it: a cut element is a cut file, and
// one that does not decode says so.
ImageResult icnsReadCodedElement(FileStream* s, ReadContext* ctx, const IcnsSlot& slot, bool png) {
    char type[5];
    for (int i = 0; i < 4; ++i) type[i] = char(slot.type >> (24 - 8 * i));
    type[4] = 0;
    const bool cut = slot.dataPosition + int64_t(slot.length) > s->size;
    const FormatEntry* jpeg2000 = png ? nullptr : icnsJpeg2000Reader(ctx);
    char message[64];
    if (!png && !jpeg2000) {
        std::snprintf(message, sizeof message, "ICNS : element %s is JPEG 2000, whose library is absent", type);
        return readerFail(ctx, kImageTryNext, kFailEngineMissing, message);
    }
    ImageResult r;
    if (png) {
        streamSeekInside(s, slot.dataPosition);
        r = pngReadImage(s, ctx, "ICNS", 0);
    } else {
        r = icnsReadJpeg2000(s, ctx, slot, jpeg2000);
    }
    if (cut && (r == kImageOk || (ctx->begun && r != kImageCancelled))) {
        // Rows of a cut element stand as far as they go; the icon is incomplete.
        readerSetTruncated(ctx, "ICNS");
        return kImageReadError;
    }
    if (r == kImageOk || ctx->begun || r == kImageCancelled || r == kImageNoMemory) return r;
    if (cut) return readerCutShort(ctx, "ICNS");
    std::snprintf(message, sizeof message, "ICNS : element %s does not decode !", type);
    return readerFail(ctx, kImageCorrupt, kFailBadData, message);
}

// ---- icon libraries

// One icon resource: where its bytes lie in the file.
struct IclIcon {
    int64_t offset;
    uint32_t size;
};

struct ResourceData {
    int64_t offset;
    uint32_t size;
};

struct PeSection {
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

int64_t peRvaToOffset(const std::vector<PeSection>& sections, uint32_t rva) {
    for (const PeSection& s : sections) {
        const uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && uint64_t(rva) < uint64_t(s.virtualAddress) + span)
            return int64_t(rva - s.virtualAddress) + s.rawOffset;
    }
    return -1;
}

// A resource directory held in memory, offsets from its root.
struct PeResources {
    const uint8_t* data;
    size_t size;
    const std::vector<PeSection>* sections;
};

// The entries of the directory at `at`: (name field, offset field) pairs.
bool peDirectory(const PeResources& res, uint32_t at, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    if (uint64_t(at) + 16 > res.size) return false;
    const uint32_t n = uint32_t(ifdU16(res.data + at + 12, false)) + ifdU16(res.data + at + 14, false);
    if (uint64_t(at) + 16 + uint64_t(n) * 8 > res.size) return false;
    out->clear();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = res.data + at + 16 + 8 * i;
        out->emplace_back(ifdU32(e, false), ifdU32(e + 4, false));
    }
    return true;
}

// Follows an entry down to its first data entry (language level); only each
// directory's first entry is read, so a wide directory costs nothing here.
bool peLeaf(const PeResources& res, uint32_t offsetField, ResourceData* out) {
    for (int depth = 0; depth < 4; ++depth) {
        if (offsetField & 0x80000000u) {
            const uint32_t at = offsetField & 0x7FFFFFFFu;
            if (uint64_t(at) + 24 > res.size ||
                ifdU16(res.data + at + 12, false) + ifdU16(res.data + at + 14, false) == 0)
                return false;
            offsetField = ifdU32(res.data + at + 20, false);
            continue;
        }
        if (uint64_t(offsetField) + 16 > res.size) return false;
        const int64_t file = peRvaToOffset(*res.sections, ifdU32(res.data + offsetField, false));
        if (file < 0) return false;
        out->offset = file;
        out->size = ifdU32(res.data + offsetField + 4, false);
        return true;
    }
    return false;
}

// Group icons in enumeration order and icons by identifier.
struct ModuleResources {
    std::vector<ResourceData> groups;
    std::vector<std::pair<uint32_t, ResourceData>> icons;
};

bool peReadResources(FileStream* s, int64_t peAt, ModuleResources* out) {
    uint8_t coff[24];
    if (!streamSeekInside(s, peAt) || !streamReadExactly(s, coff, sizeof coff)) return false;
    const uint16_t sectionCount = ifdU16(coff + 6, false), optionalSize = ifdU16(coff + 20, false);
    std::vector<uint8_t> opt(optionalSize);
    if (optionalSize < 2 || !streamReadExactly(s, opt.data(), optionalSize)) return false;
    const uint16_t magic = ifdU16(opt.data(), false);
    const size_t dirAt = magic == 0x20B ? 112 : 96, countAt = magic == 0x20B ? 108 : 92;
    if ((magic != 0x10B && magic != 0x20B) || optionalSize < dirAt + 24 || ifdU32(opt.data() + countAt, false) < 3)
        return false;
    const uint32_t resourceRva = ifdU32(opt.data() + dirAt + 16, false);
    std::vector<PeSection> sections;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        uint8_t b[40];
        if (!streamReadExactly(s, b, sizeof b)) return false;
        sections.push_back({ifdU32(b + 12, false), ifdU32(b + 8, false), ifdU32(b + 16, false), ifdU32(b + 20, false)});
    }
    // The resource tree is read from its section's raw data.
    const PeSection* home = nullptr;
    for (const PeSection& sec : sections) {
        const uint32_t span = sec.virtualSize > sec.rawSize ? sec.virtualSize : sec.rawSize;
        if (resourceRva >= sec.virtualAddress && uint64_t(resourceRva) < uint64_t(sec.virtualAddress) + span)
            home = &sec;
    }
    if (!home || resourceRva == 0) return false;
    const int64_t root = int64_t(resourceRva - home->virtualAddress) + home->rawOffset;
    int64_t size = int64_t(home->rawOffset) + home->rawSize - root;
    if (size > s->size - root) size = s->size - root;
    if (root < 0 || size < 16) return false;
    std::vector<uint8_t> tree(static_cast<size_t>(size));
    if (!streamSeekInside(s, root) || !streamReadExactly(s, tree.data(), tree.size())) return false;
    const PeResources res{tree.data(), tree.size(), &sections};
    std::vector<std::pair<uint32_t, uint32_t>> types, names;
    if (!peDirectory(res, 0, &types)) return false;
    // A type appears once in a sound tree; repeats pointing at one wide name
    // directory would multiply the entries walked.
    bool groupsSeen = false, iconsSeen = false;
    for (const auto& t : types) {
        if ((t.first != 14 && t.first != 3) || !(t.second & 0x80000000u)) continue;
        bool& seen = t.first == 14 ? groupsSeen : iconsSeen;
        if (seen || !peDirectory(res, t.second & 0x7FFFFFFFu, &names)) continue;
        seen = true;
        for (const auto& n : names) {
            ResourceData d;
            if (!peLeaf(res, n.second, &d)) continue;
            if (t.first == 14)
                out->groups.push_back(d);
            else if (!(n.first & 0x80000000u))
                out->icons.emplace_back(n.first, d);
        }
    }
    return true;
}

bool neReadResources(FileStream* s, int64_t neAt, ModuleResources* out) {
    uint8_t head[0x26];
    if (!streamSeekInside(s, neAt) || !streamReadExactly(s, head, sizeof head)) return false;
    const int64_t table = neAt + ifdU16(head + 0x24, false);
    uint8_t b[8];
    if (!streamSeekInside(s, table) || !streamReadExactly(s, b, 2)) return false;
    const int shift = ifdU16(b, false);
    if (shift > 15) return false;
    for (;;) {
        if (!streamReadExactly(s, b, 2)) return false;
        const uint16_t type = ifdU16(b, false);
        if (type == 0) return true;
        if (!streamReadExactly(s, b, 6)) return false;
        const uint16_t count = ifdU16(b, false);
        if (int64_t(count) * 12 > streamBytesLeft(s)) return false;
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t e[12];
            if (!streamReadExactly(s, e, sizeof e)) return false;
            const ResourceData d{int64_t(ifdU16(e, false)) << shift, uint32_t(ifdU16(e + 2, false)) << shift};
            const uint16_t id = ifdU16(e + 6, false);
            if (type == 0x800E)
                out->groups.push_back(d);
            else if (type == 0x8003 && (id & 0x8000))
                out->icons.emplace_back(uint32_t(id & 0x7FFF), d);
        }
    }
}

constexpr size_t kIclMaxIcons = 65536;

// The icons of every group, in order; a group naming a missing icon ends the walk.
bool iclCollect(FileStream* s, std::vector<IclIcon>* icons) {
    uint8_t mz[64];
    if (!streamSeekInside(s, 0) || !streamReadExactly(s, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z') return false;
    const int64_t at = ifdU32(mz + 0x3C, false);
    uint8_t sig[4];
    if (!streamSeekInside(s, at) || !streamReadExactly(s, sig, 4)) return false;
    ModuleResources res;
    if (std::memcmp(sig, "PE\0\0", 4) == 0) {
        if (!peReadResources(s, at, &res)) return false;
    } else if (sig[0] == 'N' && sig[1] == 'E') {
        if (!neReadResources(s, at, &res)) return false;
    } else {
        return false;
    }
    // The first icon of each identifier counts.
    std::unordered_map<uint32_t, ResourceData> byId;
    for (const auto& icon : res.icons) byId.emplace(icon.first, icon.second);
    for (const ResourceData& g : res.groups) {
        uint8_t head[6];
        if (!streamSeekInside(s, g.offset) || !streamReadExactly(s, head, sizeof head)) return true;
        const uint16_t count = ifdU16(head + 4, false);
        if (uint64_t(count) * 14 + 6 > g.size) return true;
        std::vector<IclIcon> group;
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t e[14];
            if (!streamReadExactly(s, e, sizeof e)) return true;
            const auto found = byId.find(ifdU16(e + 12, false));
            if (found == byId.end()) return true;
            group.push_back({found->second.offset, found->second.size});
        }
        // Groups may share their bytes: the count of pages stays bounded.
        if (icons->size() + group.size() > kIclMaxIcons) return true;
        icons->insert(icons->end(), group.begin(), group.end());
    }
    return true;
}

// An icon drawn over white: 24-bit blue, green, red rows, bottom row first.
struct DrawnIcon {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

bool iclDrawPng(const uint8_t* data, size_t size, DrawnIcon* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_RGBA;
    if (image.width < 1 || image.height < 1 || image.width > 4096 || image.height > 4096) {
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
    out->width = int32_t(image.width);
    out->height = int32_t(image.height);
    const size_t rowBytes = size_t(out->width) * 3;
    out->bgr.assign(rowBytes * size_t(out->height), 255);
    for (int32_t y = 0; y < out->height; ++y)
        for (int32_t x = 0; x < out->width; ++x) {
            const uint8_t* p = rgba.data() + (size_t(y) * size_t(out->width) + size_t(x)) * 4;
            uint8_t* o = out->bgr.data() + size_t(out->height - 1 - y) * rowBytes + size_t(x) * 3;
            for (int c = 0; c < 3; ++c) o[2 - c] = uint8_t((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
        }
    return true;
}

// A device-independent bitmap icon with its AND mask, drawn as the screen
// draws it: alpha blended when it has alpha, else (white AND mask) XOR colour.
bool iclDrawDib(const uint8_t* data, size_t size, DrawnIcon* out) {
    if (size < 40) return false;
    const uint32_t headerSize = ifdU32(data, false);
    const int32_t width = int32_t(ifdU32(data + 4, false)), fullHeight = int32_t(ifdU32(data + 8, false));
    const int bits = ifdU16(data + 12, false) * ifdU16(data + 14, false);
    const int32_t height = fullHeight / 2;
    if (headerSize < 40 || headerSize > size || width < 1 || width > 4096 || height < 1 || height > 4096) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    uint32_t colours = ifdU32(data + 32, false);
    if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
    if (bits > 8) colours = 0;
    const uint64_t paletteAt = headerSize, pixelsAt = paletteAt + 4ull * colours;
    const uint64_t rowBytes = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
    const uint64_t maskRowBytes = (uint64_t(width) + 31) / 32 * 4;
    const uint64_t maskAt = pixelsAt + rowBytes * uint64_t(height);
    if (maskAt > size) return false;
    const bool hasMask = maskAt + maskRowBytes * uint64_t(height) <= size;
    bool alpha = false;
    if (bits == 32)
        for (int32_t y = 0; y < height && !alpha; ++y)
            for (int32_t x = 0; x < width && !alpha; ++x) alpha = data[pixelsAt + y * rowBytes + 4 * x + 3] != 0;
    out->width = width;
    out->height = height;
    const size_t outRow = size_t(width) * 3;
    out->bgr.assign(outRow * size_t(height), 255);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = data + pixelsAt + uint64_t(y) * rowBytes;
        const uint8_t* mask = hasMask ? data + maskAt + uint64_t(y) * maskRowBytes : nullptr;
        uint8_t* o = out->bgr.data() + size_t(y) * outRow;
        for (int32_t x = 0; x < width; ++x, o += 3) {
            uint8_t c[4] = {0, 0, 0, 255};  // blue, green, red, alpha
            if (bits <= 8) {
                const int shift = 8 - bits - int((int64_t(x) * bits) % 8);
                const uint32_t index = (row[int64_t(x) * bits / 8] >> shift) & ((1u << bits) - 1);
                if (index < colours) std::memcpy(c, data + paletteAt + 4 * index, 3);
            } else if (bits == 16) {
                const uint16_t w = ifdU16(row + 2 * x, false);
                c[0] = uint8_t((w & 31) * 255 / 31);
                c[1] = uint8_t(((w >> 5) & 31) * 255 / 31);
                c[2] = uint8_t(((w >> 10) & 31) * 255 / 31);
            } else {
                std::memcpy(c, row + int64_t(x) * (bits / 8), size_t(bits / 8));
            }
            if (alpha) {
                for (int k = 0; k < 3; ++k) o[k] = uint8_t((c[k] * c[3] + 255 * (255 - c[3]) + 127) / 255);
            } else {
                const bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
                for (int k = 0; k < 3; ++k) o[k] = transparent ? uint8_t(255 ^ c[k]) : c[k];
            }
        }
    }
    return true;
}

}  // namespace

ImageResult icnsReadImage(FileStream* stream, ReadContext* ctx) {
    const int64_t base = streamTell(stream);
    uint8_t head[8];
    const size_t got = streamRead(head, 1, sizeof head, stream);
    if (got < 4 || std::memcmp(head, "icns", 4) != 0) return kImageNotRecognised;
    if (got < sizeof head) return readerCutShort(ctx, "ICNS");
    const int64_t total = ifdU32(head + 4, true);
    // A family longer than the file holds was cut.
    const bool cut = base + total > stream->size;
    IcnsSlot slots[kIcnsSlots] = {};
    ctx->imageCount = 0;
    // Positions count from the family's start, wherever the family lies.
    int64_t at = base + 8;
    while (at - base < total && at + 8 <= stream->size) {
        uint8_t e[8];
        if (!streamSeekInside(stream, at) || !streamReadExactly(stream, e, sizeof e)) break;
        const uint32_t type = ifdU32(e, true), length = ifdU32(e + 4, true);
        // An element shorter than its own head cannot move the scan forward.
        if (length < 8) break;
        int32_t size = 0;
        const int slot = icnsDataSlot(type, &size);
        if (slot >= 0) {
            slots[slot].size = size;
            slots[slot].type = type;
            slots[slot].length = length - 8;
            slots[slot].dataPosition = at + 8;
        } else if (icnsMaskSlot(type) >= 0) {
            slots[icnsMaskSlot(type)].maskPosition = at + 8;
            slots[icnsMaskSlot(type)].maskLength = length - 8;
        }
        at += length;
    }
    for (const IcnsSlot& s : slots)
        if (s.dataPosition) ++ctx->imageCount;
    if (ctx->imageCount == 0 && cut) return readerCutShort(ctx, "ICNS");
    if (ctx->imageCount == 0) return readerFail(ctx, kImageTryNext, kFailUnsupported, "ICNS : No compatible icon !");
    int32_t page = readerGetPage(ctx, 0);
    if (page < 0) page = 0;
    // Newer elements hold a PNG or a JPEG 2000 stream (a JP2 file or a bare codestream).
    static const uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kJ2kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const int chosen = icnsChooseSlot(slots, kIcnsSlots - 1, page);
    if (chosen < 0) return readerFail(ctx, kImageTryNext, kFailUnsupported, "ICNS : No compatible icon !");
    const IcnsSlot& slot = slots[chosen];
    uint8_t sig[12] = {};
    const size_t sigBytes = streamSeekInside(stream, slot.dataPosition) ? streamRead(sig, 1, sizeof sig, stream) : 0;
    const bool png = sigBytes >= 8 && std::memcmp(sig, kPngSignature, 8) == 0;
    const bool jpeg2000 = (sigBytes == 12 && std::memcmp(sig, kJp2Signature, 12) == 0) ||
                          (sigBytes >= 4 && std::memcmp(sig, kJ2kCodestream, 4) == 0);
    // Only the older elements hold runs or raw pixels; the largest sizes never do.
    if (!png && !jpeg2000 && chosen < 7) return icnsDecodeSlot(stream, ctx, slot);
    return icnsReadCodedElement(stream, ctx, slot, png);
}

ImageResult rsrcReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    if (!streamSeekInside(stream, 8) || streamRead(b, 1, 8, stream) == 0) return kImageReadError;
    int64_t at;
    if (std::memcmp(b, "Mac OS X", 8) == 0) {
        at = 342;
    } else {
        uint8_t first[4];
        if (!streamSeekInside(stream, 0) || !streamReadExactly(stream, first, 4) || ifdU32(first, true) != 256)
            return kImageNotRecognised;
        at = 260;
    }
    if (!streamSeekInside(stream, at)) return kImageNotRecognised;
    return icnsReadImage(stream, ctx);
}

ImageResult iclReadImage(FileStream* stream, ReadContext* ctx) {
    std::vector<IclIcon> icons;
    if (!iclCollect(stream, &icons) || icons.empty()) return kImageNotRecognised;
    ctx->imageCount = int32_t(icons.size() > INT32_MAX ? INT32_MAX : icons.size());
    int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || page >= ctx->imageCount) {
        page = 0;
        ctx->params.page = 0;
    }
    const IclIcon& icon = icons[size_t(page)];
    DrawnIcon drawn;
    bool ok = false;
    if (icon.offset >= 0 && int64_t(icon.size) <= stream->size - icon.offset && streamSeekInside(stream, icon.offset)) {
        std::vector<uint8_t> data(icon.size);
        if (streamReadExactly(stream, data.data(), data.size()))
            ok = data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0
                     ? iclDrawPng(data.data(), data.size(), &drawn)
                     : iclDrawDib(data.data(), data.size(), &drawn);
    }
    ImageHeaderRecord h;
    // An icon that cannot be drawn gives a 1 x 1 picture and no rows.
    readerHeaderPixels(&h, "Icon Library", ok ? drawn.width : 1, ok ? drawn.height : 1, ok ? 24 : 1);
    h.orientation = kOrientBottomUp;
    h.layoutFlags = kRowReversed;
    h.bytesPerPlane = ok ? drawn.width * 3 : 4;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t rowBytes = size_t(h.bytesPerPlane);
    for (int32_t y = 0; ok && y < h.height && r == kImageOk; ++y) {
        std::memcpy(h.rowBuffer, drawn.bgr.data() + size_t(y) * rowBytes, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtIcl = {0, "icl", "Icon Library", "icl", iclReadImage};
extern const FormatDescriptor fmtIcns = {kFormatProbe, "icns", "Mac icon", "icns", icnsReadImage};
extern const FormatDescriptor fmtRsrc = {kFormatProbe, "rsrc", "Mac OSX Resource", "rsrc", rsrcReadImage};
