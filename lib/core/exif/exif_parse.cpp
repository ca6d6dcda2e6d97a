// The full parse of an Exif node into the directory tree, which also finds
// the thumbnail and the layout facts that the in-place edits rely on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/core/exif/exif_internal.h"

namespace {

// A forged chain of forward links could make a parse quadratic in the block.
constexpr int kMaxNextLinks = 64;

struct MakerPrefix {
    const char* prefix;
    int code;
};

const MakerPrefix kMakerPrefixes[] = {
    {"canon", 1}, {"olympus", 2}, {"fujifilm", 3}, {"nikon", 4},    {"casio", 5},
    {"minolta", 6}, {"sigma", 7}, {"foveon", 7},   {"sanyo", 8},    {"panasonic", 9},
    {"pentax", 10}, {"ricoh", 11}, {"GoPro", 12}, {"sony", 13},
};

int makerCodeOf(const uint8_t* text, uint32_t size) {
    for (const MakerPrefix& m : kMakerPrefixes) {
        const size_t n = std::strlen(m.prefix);
        if (size >= n && strncasecmp(reinterpret_cast<const char*>(text), m.prefix, n) == 0) return m.code;
    }
    return 0;
}

uint32_t unsignedValue(const uint8_t* v, int type, int be) {
    if (type == kTiffShort || type == kTiffSShort) return exifReadU16(v, be);
    if (type == kTiffLong || type == kTiffSLong || type == kTiffIfd) return exifReadU32(v, be);
    return 0;
}

void raise(uint64_t* end, uint64_t v) {
    if (v > *end) *end = v;
}

uint32_t parseOneIfd(ExifParseState* s, uint64_t ifd, int kind);

}  // namespace

ExifDirectory* exifTreeGroup(ExifDirectories* tree, int kind) {
    if (!tree) return nullptr;
    for (int32_t i = 0; i < tree->count; ++i)
        if (tree->groups[i].kind == kind) return &tree->groups[i];
    if (!exifGrowArray(&tree->groups, tree->count, &tree->capacity, 8)) return nullptr;
    ExifDirectory* g = &tree->groups[tree->count++];
    g->kind = kind;
    return g;
}

void exifDirectoryAddTag(ExifDirectory* group, int tag, int type, const char* name, uint32_t size,
                         const uint8_t* value, const char* text) {
    if (!group) return;
    if (!exifGrowArray(&group->entries, group->count, &group->capacity, 32)) return;
    ExifTagEntry e{};
    e.tag = uint16_t(tag);
    e.type = uint16_t(type);
    e.name = name;
    if (type != kTiffAscii && size > 0) {
        e.value = static_cast<uint8_t*>(std::malloc(size));
        if (!e.value) return;
        std::memcpy(e.value, value, size);
        e.size = int32_t(size);
    }
    if (text) {
        e.text = strdup(text);
    } else if ((type == kTiffByte || type == kTiffSByte) && size > 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", type == kTiffSByte ? int(int8_t(value[0])) : int(value[0]));
        e.text = strdup(buf);
    } else if (type == kTiffAscii) {
        e.text = strndup(reinterpret_cast<const char*>(value), size);
    }
    group->entries[group->count++] = e;
}

int exifParseBegin(ExifParseState* s, uint8_t* node, uint32_t nodeSize, int buildTree) {
    exifEnsureTagNames();
    std::memset(s, 0, sizeof *s);
    if (!node || nodeSize < 14) return 0;
    IfdBlock block;
    if (!ifdOpen(node + 6, uint64_t(nodeSize) - 6, &block, &s->ifd0)) return 0;
    s->bigEndian = block.bigEndian ? 1 : 0;
    if (s->ifd0 >= 0x80000000u) return 0;
    s->tiff = node + 6;
    s->length = uint64_t(nodeSize) - 6;
    s->interopHolder = s->thumbIfd = s->makerNoteIfd = -1;
    s->buildTree = buildTree;
    if (buildTree) {
        s->tree = static_cast<ExifDirectories*>(std::calloc(1, sizeof(ExifDirectories)));
        if (!s->tree) return 0;
        s->tree->bigEndian = s->bigEndian;
    }
    return 1;
}

void exifParseStateFree(ExifParseState* s) {
    exifDirectoriesFree(s->tree);
    s->tree = nullptr;
}

void exifParseIfd(ExifParseState* s, uint32_t ifdOffset, int kind) {
    uint64_t ifd = ifdOffset;
    s->linkToCurrent = 0;
    for (;;) {
        const uint32_t next = parseOneIfd(s, ifd, kind);
        // Only forward links are followed, so the chain ends.
        if (!next || kind == kExifIfdGps || ++s->nextLinks > kMaxNextLinks) return;
        s->linkToCurrent = s->nextLinkAt;
        ifd = next;
        kind = kExifIfdThumbnail;
    }
}

namespace {

uint32_t parseOneIfd(ExifParseState* s, uint64_t ifd, int kind) {
    ExifDirectory* group = s->buildTree ? exifTreeGroup(s->tree, kind) : nullptr;
    const int parsedBefore = s->ifdCount++;
    if (ifd + 2 > s->length) return 0;
    const int be = s->bigEndian;
    const uint32_t n = exifReadU16(s->tiff + ifd, be);
    const uint64_t tableEnd = ifd + 2 + 12ull * n;
    // The next-IFD link may be missing or cut in half at the end of the data.
    if (s->length < tableEnd + 4 && tableEnd != s->length && tableEnd + 2 != s->length) return 0;
    const bool mainIfd = kind == kExifIfd0 || kind == kExifIfdExif || kind == kExifIfdGps;
    const uint64_t linkEnd = tableEnd + 4 < s->length ? tableEnd + 4 : s->length;
    raise(&s->structEnd, linkEnd);
    if (mainIfd) raise(&s->mainEnd, linkEnd);

    const IfdBlock block{s->tiff, s->length, be != 0};
    ExifTagRow* table = kind == kExifIfdGps ? kExifGpsTable : exifTableForKind(kind);
    uint64_t exifIfd = 0, interopIfd = 0, gpsIfd = 0;
    bool holdsMakerNote = false;
    char text[2048];
    for (uint32_t i = 0; i < n; ++i) {
        IfdEntry entry;
        if (!ifdEntryAt(block, ifd, i, &entry)) break;
        const uint64_t at = entry.fieldAt - 8;
        const int tag = entry.tag;
        const int type = entry.type;
        const int32_t count = int32_t(entry.count);
        if (type >= kTiffTypeCount || count < 1) continue;
        const uint64_t size = entry.valueBytes;
        if (!entry.valueInside) continue;
        uint8_t* value = s->tiff + entry.valueAt;
        if (size > 4) {
            const uint64_t off = entry.valueAt;
            raise(&s->structEnd, off + size);
            if (mainIfd && tag != kTagMakerNote) raise(&s->mainEnd, off + size);
            raise(&s->highestValue, off);
        }
        const uint32_t vsize = uint32_t(size);

        ExifTagRow* row = kind == kExifIfdGps ? exifFindRowAll(table, tag) : exifFindRow(table, tag);
        ExifDirectory* target = group;
        if (!row && kind == kExifIfdExif) {
            // Some writers put IFD0 tags into the Exif IFD.
            row = exifFindRow(kExifIfd0Table, tag);
            if (row && s->buildTree) target = exifTreeGroup(s->tree, kExifIfd0);
        }
        text[0] = 0;
        if (row) {
            exifFormatRow(text, sizeof text, row, type, vsize, value, be);
            if (kind == kExifIfdGps) exifFormatGps(text, sizeof text, row, tag, vsize, value, be);
        }

        switch (tag) {
        case kTagMake:
            if (type == kTiffAscii) {
                const int code = makerCodeOf(value, vsize);
                if (code) s->makerCode = code;
            }
            break;
        case kTagThumbOffset:
            if (s->thumbIfd < 0) {
                s->thumbIfd = int64_t(ifd);
                s->thumbLink = kind == kExifIfdThumbnail ? s->linkToCurrent : 0;
            }
            if (kind == kExifIfdThumbnail && size <= 4) {
                const uint64_t off = uint64_t(unsignedValue(value, type, be)) + 6;
                if (off <= 0xFFFFFFFFu) s->thumbOffset = uint32_t(off);
            }
            break;
        case kTagThumbLength:
            if (kind == kExifIfdThumbnail && size <= 4) {
                s->thumbLength = unsignedValue(value, type, be);
                // Only a LONG field can take a new 32-bit length in place.
                s->lengthField = type == kTiffLong && count == 1 ? uint32_t(at + 8 + 6) : 0;
            }
            break;
        case kTagMakerNote:
            holdsMakerNote = true;
            s->makerNoteIfd = int64_t(ifd);
            s->makerNote = value;
            s->makerNoteSize = vsize;
            break;
        case kTagExifIfd:
        case kTagGpsIfd:
        case kTagInteropIfd: {
            const uint64_t t = size <= 4 ? unsignedValue(value, type, be) : 0;
            if (t != 0 && t < s->length) {
                if (tag == kTagExifIfd) exifIfd = t;
                else if (tag == kTagGpsIfd) gpsIfd = t;
                else interopIfd = t;
            }
            if (tag == kTagInteropIfd) s->interopHolder = int64_t(ifd);
            break;
        }
        default: break;
        }
        if (row && text[0] && s->buildTree)
            exifDirectoryAddTag(target, tag, type, exifRowName(row), vsize, value, text);
    }

    if (parsedBefore == 0) {
        if (exifIfd) exifParseIfd(s, uint32_t(exifIfd), kExifIfdExif);
        if (interopIfd) exifParseIfd(s, uint32_t(interopIfd), kExifIfdInterop);
        if (gpsIfd) exifParseIfd(s, uint32_t(gpsIfd), kExifIfdGps);
    } else if (parsedBefore == 1) {
        if (interopIfd) exifParseIfd(s, uint32_t(interopIfd), kExifIfdInterop);
    }

    uint32_t next = 0;
    if (tableEnd + 4 <= s->length) {
        const uint32_t link = exifReadU32(s->tiff + tableEnd, be);
        if (link != 0 && link < s->length && link > ifd) {
            next = link;
            s->nextLinkAt = tableEnd;
        }
    }
    if (kind == kExifIfdThumbnail && s->thumbOffset && s->thumbLength &&
        uint64_t(s->thumbOffset - 6) + s->thumbLength > s->length) {
        s->thumbOffset = 0;
        s->thumbLength = 0;
    }
    if (s->buildTree && holdsMakerNote) exifDecodeMakerNote(s);
    return next;
}

}  // namespace

void exifDirectoriesFree(ExifDirectories* tree) {
    if (!tree) return;
    for (int32_t g = 0; g < tree->count; ++g) {
        ExifDirectory& d = tree->groups[g];
        for (int32_t i = 0; i < d.count; ++i) {
            std::free(d.entries[i].value);
            std::free(d.entries[i].text);
        }
        std::free(d.entries);
    }
    std::free(tree->groups);
    std::free(tree);
}

ExifDirectories* exifParseDirectories(const MetadataBlock* chain) {
    for (const MetadataBlock* n = exifFindNode(chain); n; n = exifNextNode(n)) {
        ExifParseState s;
        if (!exifParseBegin(&s, n->data, uint32_t(n->size), 1)) {
            exifParseStateFree(&s);
            return nullptr;
        }
        exifParseIfd(&s, s.ifd0, kExifIfd0);
        exifPostProcessMakerNotes(s.tree, s.makerCode);
        if (s.tree->count > 0) {
            ExifDirectories* tree = s.tree;
            s.tree = nullptr;
            return tree;
        }
        exifParseStateFree(&s);
    }
    return nullptr;
}
