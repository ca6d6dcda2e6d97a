// HEIF and AVIF files through libheif: reading (the primary image) and
// writing with its HEVC or AV1 encoder.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/metadata.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Each list names the libheif functions one direction needs, and one list drives three things: the
// pointer fields of the struct, their lookup in the loaded library, and the check that they were
// found. A function called through api must stand in the list for its direction, otherwise the
// struct has no such member and the code does not build.
#define HEIF_READ_API(X)                                                                                        \
    X(heif_get_version_number) X(heif_init) X(heif_deinit) X(heif_context_alloc) X(heif_context_free)            \
    X(heif_context_read_from_reader) X(heif_context_get_primary_image_ID) X(heif_context_get_image_handle)       \
    X(heif_context_set_maximum_image_size_limit) X(heif_image_handle_release) X(heif_image_handle_get_width)     \
    X(heif_image_handle_get_height) X(heif_image_handle_has_alpha_channel)                                       \
    X(heif_image_handle_get_raw_color_profile_size) X(heif_image_handle_get_raw_color_profile)                   \
    X(heif_image_handle_get_number_of_metadata_blocks) X(heif_image_handle_get_list_of_metadata_block_IDs)       \
    X(heif_image_handle_get_metadata_type) X(heif_image_handle_get_metadata_size)                                \
    X(heif_image_handle_get_metadata) X(heif_decoding_options_alloc) X(heif_decoding_options_free)               \
    X(heif_decode_image) X(heif_image_get_primary_width) X(heif_image_get_primary_height)                        \
    X(heif_image_get_plane_readonly) X(heif_image_release)

// The writing list is separate, so saving can work with a library that lacks a decoding function,
// and reading with one that lacks an encoding function. Functions used in both directions, such as
// heif_context_alloc, appear in both lists.
#define HEIF_WRITE_API(X)                                                                                       \
    X(heif_init) X(heif_deinit) X(heif_context_alloc) X(heif_context_free) X(heif_context_get_encoder_for_format) \
    X(heif_image_create) X(heif_encoder_set_lossless) X(heif_encoder_set_lossy_quality)                          \
    X(heif_context_encode_image) X(heif_encoder_release) X(heif_image_release) X(heif_image_add_plane)           \
    X(heif_image_get_plane) X(heif_context_write) X(heif_context_add_exif_metadata)                              \
    X(heif_context_add_XMP_metadata) X(heif_image_handle_release) X(heif_nclx_color_profile_alloc)               \
    X(heif_nclx_color_profile_free) X(heif_nclx_color_profile_set_color_primaries)                               \
    X(heif_nclx_color_profile_set_transfer_characteristics) X(heif_nclx_color_profile_set_matrix_coefficients)   \
    X(heif_encoding_options_alloc) X(heif_encoding_options_free) X(heif_encoder_set_logging_level)               \
    X(heif_encoder_set_parameter) X(heif_image_set_raw_color_profile)

// The fields hold addresses inside the loaded library. They are valid from a successful
// loadReadApi until externalLibraryClose, so no call through them may follow the close.
struct HeifReadApi {
    HEIF_READ_API(EXT_DECLARE)
};
struct HeifWriteApi {
    HEIF_WRITE_API(EXT_DECLARE)
};

// Entry points that a library version may lack and that are only called when present.
bool optionalEntry(const void* fn, const char* name) {
    // A found function passes at once; a null one passes if its name is one of these four. Each of
    // the four is tested for null before it is called, and a name added here needs the same test
    // at its call sites.
    return fn || !std::strcmp(name, "heif_init") || !std::strcmp(name, "heif_deinit") ||
           !std::strcmp(name, "heif_context_set_maximum_image_size_limit") ||
           !std::strcmp(name, "heif_encoder_set_logging_level");
}

// Takes pairs of resolved address and name, and stops at the first required function that is null.
// The names are needed because a null address alone cannot say whether its absence is tolerated.
bool resolveAll(void* handle, std::initializer_list<std::pair<const void*, const char*>> slots) {
    for (const auto& s : slots)
        if (!optionalEntry(s.first, s.second)) return false;
    // An empty handle fails here even if the loop let every slot through, so success also means
    // that a library is open.
    return handle != nullptr;
}

bool loadReadApi(void* handle, HeifReadApi& api) {
// SLOT pairs a resolved field with its own name as text, the form resolveAll expects. It stays
// defined until loadWriteApi has used it too. The fields must be resolved before the list is
// built, since the list copies their current values.
#define SLOT(n) {reinterpret_cast<const void*>(api.n), #n},
    HEIF_READ_API(EXT_RESOLVE)
    return resolveAll(handle, {HEIF_READ_API(SLOT)});
}

bool loadWriteApi(void* handle, HeifWriteApi& api) {
    HEIF_WRITE_API(EXT_RESOLVE)
    return resolveAll(handle, {HEIF_WRITE_API(SLOT)});
#undef SLOT
}

// ---- signatures

bool knownBrand(const uint8_t* b) {
    // The comparison covers exactly four bytes, so each entry must be four characters long and the
    // caller must supply at least four readable bytes. Just the major brand is looked at, not the
    // compatible brands that follow it in the ftyp box.
    static const char* const kBrands[] = {"avis", "avif", "heic", "heix", "mif1"};
    for (const char* brand : kBrands)
        if (!std::memcmp(b, brand, 4)) return true;
    return false;
}

// ---- the stream under libheif's reader

int64_t streamPosition(void* user) { return streamTell(static_cast<FileStream*>(user)); }

// libheif expects zero for success. A short read counts as failure, because this callback has no
// way to report how many bytes did arrive.
int streamReadExact(void* data, size_t size, void* user) {
    return streamRead(data, 1, size, static_cast<FileStream*>(user)) == size ? 0 : 1;
}

int streamSeekTo(int64_t position, void* user) {
    // streamSeek takes a 32-bit offset, so a position past INT32_MAX is refused before the cast
    // could turn it into another place in the file.
    if (position < 0 || position > INT32_MAX) return -1;
    return streamSeek(static_cast<FileStream*>(user), int32_t(position), SEEK_SET) == 0 ? 0 : -1;
}

// The whole file is already there, so nothing is waited for: the answer follows from the size at
// once. With 80 bytes in the stream, a target of 80 is reached and a target of 81 lies beyond the
// end.
heif_reader_grow_status streamWaitForSize(int64_t target, void* user) {
    const FileStream* s = static_cast<FileStream*>(user);
    return s->size < target ? heif_reader_grow_status_size_beyond_eof : heif_reader_grow_status_size_reached;
}

// The leading 1 is the version of the reader interface, which tells libheif which callbacks the
// struct holds. The callbacks follow in the order the struct declares them, and each receives the
// FileStream passed to heif_context_read_from_reader as its user pointer.
const heif_reader kStreamReader = {1, streamPosition, streamReadExact, streamSeekTo, streamWaitForSize};

// ---- metadata

void fileMetadata(ReadContext* ctx, const HeifReadApi& api, const heif_image_handle* handle) {
    // A picture without an embedded ICC profile reports size 0 and is passed over. The size comes
    // from the file, so it is held against the metadata limit before the buffer is allocated.
    const size_t iccSize = api.heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0 && iccSize <= libraryLimits().maxMetadataBytes) {
        std::vector<uint8_t> icc(iccSize);
        if (api.heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            readerAddMetadata(ctx, kMetaIcc, icc.data(), int32_t(iccSize));
    }
    // At most ten block IDs are taken, with no type filter, so Exif, XMP and foreign blocks share
    // those ten places. The count is limited again to the array's length before it bounds the
    // loop.
    heif_item_id ids[10];
    const int count = std::min(api.heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids, 10), 10);
    for (int i = 0; i < count; ++i) {
        const char* type = api.heif_image_handle_get_metadata_type(handle, ids[i]);
        const bool exif = type && !std::strcmp(type, "Exif"), mime = type && !std::strcmp(type, "mime");
        // Other block types are skipped without being copied. A bad block likewise ends just its
        // own turn of the loop, so one damaged Exif block does not cost the file its XMP.
        if (!exif && !mime) continue;
        const size_t size = api.heif_image_handle_get_metadata_size(handle, ids[i]);
        // The bound below INT32_MAX keeps the later cast of the size to int32_t in range, whatever
        // the configured metadata limit is.
        if (size == 0 || size > libraryLimits().maxMetadataBytes || size > INT32_MAX - 8) continue;
        std::vector<uint8_t> block(size);
        if (api.heif_image_handle_get_metadata(handle, ids[i], block.data()).code != heif_error_Ok) continue;
        if (exif) {
            // The stored Exif block is not passed on as it stands: exifFromMediaPayload turns it
            // into the form used for kMetaExif, and an empty result means there is nothing to add.
            const std::vector<uint8_t> node = exifFromMediaPayload(block.data(), size);
            if (!node.empty()) readerAddMetadata(ctx, kMetaExif, node.data(), int32_t(node.size()));
        } else if ((size >= 10 && !std::memcmp(block.data(), "<x:xmpmeta", 10)) ||
                   (size >= 15 && !std::memcmp(block.data(), "<?xpacket begin", 15))) {
            // A mime block can carry other content than XMP, so it is accepted by its opening
            // text: either the XMP root element or the packet header. The length tests come first
            // so that memcmp stays inside a short block.
            readerAddMetadata(ctx, kMetaXmp, block.data(), int32_t(size));
        }
    }
}

// ---- grid canvases

// A grid picture declares its canvas apart from the sizes libheif reports:
// libheif allocates that canvas before any tile decodes. The grids' own
// sizes are read here from the file's boxes (meta: iinf, iloc, idat).
struct BoxReader {
    // The reader borrows the bytes, so the vector must outlive it and keep its storage. The
    // position at counts from the start of the vector, not of the box, and end is exclusive and
    // must not exceed the vector's size.
    const std::vector<uint8_t>& d;
    uint64_t at, end;
    bool ok = true;
    // Reads a big-endian number and moves on; the bytes 00 00 01 2C give 300. A read past end
    // clears ok, and from then on reads of one or more bytes return 0 without moving. Callers can
    // therefore read several fields in a row and test ok once, before they use the values.
    uint64_t get(int bytes) {
        // A width of 0 is legal in iloc, where it means the field is absent and its value is 0. It
        // consumes nothing and is no failure.
        if (bytes == 0) return 0;
        if (!ok || at + uint64_t(bytes) > end) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | d[size_t(at++)];
        return v;
    }
};

// Calls visit(type, payloadStart, payloadEnd) for each box in [from, to).
template <typename F>
void forEachBox(const std::vector<uint8_t>& d, uint64_t from, uint64_t to, F visit) {
    while (from + 8 <= to) {
        BoxReader r{d, from, to};
        uint64_t size = r.get(4);
        const uint32_t type = uint32_t(r.get(4));
        uint64_t start = from + 8;
        // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
        // long; a size of 0 means the box runs to the end of the range. Both are turned into a
        // plain byte count before the range check.
        if (size == 1) {
            size = r.get(8);
            start += 8;
        } else if (size == 0) {
            size = to - from;
        }
        // The size must cover its own header, which guarantees that the walk moves forward and
        // ends. It is compared with the room left rather than added to from, so a huge 64-bit size
        // cannot wrap round. A box that fails ends the walk, as the start of the next one is
        // unknown.
        if (!r.ok || size < start - from || size > to - from) return;
        // With from at 0 and a 24-byte box, visit gets 8 and 24, and the next box is looked for at
        // 24. The callback may walk the payload with forEachBox again, which is how nested boxes
        // are reached.
        visit(type, start, from + size);
        from += size;
    }
}

// Packs four characters with the first in the highest byte, the same order BoxReader::get(4)
// yields, so type codes compare as plain integers. For instance "meta" becomes 0x6D657461.
constexpr uint32_t fourCc(const char* t) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint8_t(t[3]);
}

// The largest canvas (width x height) any grid item of the file declares; 0 when none is found.
uint64_t largestGridCanvas(const std::vector<uint8_t>& d) {
    uint64_t meta0 = 0, meta1 = 0;
    forEachBox(d, 0, d.size(), [&](uint32_t type, uint64_t a, uint64_t b) {
        // The first meta box is used and later ones are ignored. Its payload opens with four bytes
        // of version and flags, which are skipped so that the walk below starts on a child box.
        if (type == fourCc("meta") && !meta1) meta0 = a + 4, meta1 = b;
    });
    if (!meta1) return 0;
    std::vector<uint32_t> grids;
    uint64_t iloc0 = 0, iloc1 = 0, idat0 = 0, idat1 = 0;
    forEachBox(d, meta0, meta1, [&](uint32_t type, uint64_t a, uint64_t b) {
        // The positions of iloc and idat are just noted here and read after the walk, because the
        // children of meta may come in another order: the grid IDs from iinf must be known before
        // iloc is searched for them.
        if (type == fourCc("iloc")) iloc0 = a, iloc1 = b;
        if (type == fourCc("idat")) idat0 = a, idat1 = b;
        if (type != fourCc("iinf")) return;
        BoxReader r{d, a, b};
        const int version = int(r.get(1));
        r.get(3);
        // The entry count is two bytes wide in version 0 and four in later ones. Its value is not
        // needed, since the entries are boxes and are walked to the end of iinf, but it has to be
        // stepped over to find the first of them.
        r.get(version == 0 ? 2 : 4);
        if (!r.ok) return;
        forEachBox(d, r.at, b, [&](uint32_t t, uint64_t ia, uint64_t ib) {
            if (t != fourCc("infe")) return;
            BoxReader e{d, ia, ib};
            const int v = int(e.get(1));
            e.get(3);
            // Entries before version 2 carry no item type, so they cannot name a grid. Version 2
            // has a 16-bit item ID and later ones a 32-bit ID; the two bytes skipped after it are
            // the protection index.
            if (v < 2) return;
            const uint32_t id = uint32_t(e.get(v == 2 ? 2 : 4));
            e.get(2);
            // The type is read before e.ok is tested, so the test covers the whole entry. The cap
            // of 64 bounds the list, which is searched once for each item in iloc.
            if (e.get(4) == fourCc("grid") && e.ok && grids.size() < 64) grids.push_back(id);
        });
    });
    if (grids.empty() || !iloc1) return 0;
    uint64_t largest = 0;
    BoxReader r{d, iloc0, iloc1};
    const int version = int(r.get(1));
    r.get(3);
    const int sizes = int(r.get(1)), more = int(r.get(1));
    // Each half byte gives a field width in bytes. With sizes 0x44 and more 0x00, offsets and
    // lengths take four bytes each and the base offset is absent.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
    // Version 0 of iloc has neither an extent index nor a construction method. In that version
    // these four bits are reserved, so they must not be taken for a width.
    const int indexSize = version >= 1 ? more & 15 : 0;
    const uint64_t count = r.get(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && r.ok; ++i) {
        const uint32_t id = uint32_t(r.get(version < 2 ? 2 : 4));
        const int method = version >= 1 ? int(r.get(2) & 15) : 0;
        r.get(2);
        const uint64_t base = r.get(baseSize);
        const uint64_t extents = r.get(2);
        uint64_t firstOffset = 0;
        // The extents of an item are read through even when the item is not a grid, because the
        // next entry starts right after them. The first offset is kept, as the grid description is
        // read from the start of the item's first extent.
        for (uint64_t k = 0; k < extents && r.ok; ++k) {
            r.get(indexSize);
            const uint64_t offset = r.get(offsetSize);
            r.get(lengthSize);
            if (k == 0) firstOffset = offset;
        }
        if (!r.ok || extents == 0 || std::find(grids.begin(), grids.end(), id) == grids.end()) continue;
        uint64_t at = 0, end = 0;
        // Construction method 0 counts offsets from the start of the file, method 1 from the start
        // of the idat payload. Items built in another way, or by method 1 without an idat box, are
        // passed over.
        if (method == 0) {
            at = base + firstOffset, end = d.size();
        } else if (method == 1 && idat1) {
            at = idat0 + base + firstOffset, end = idat1;
        } else {
            continue;
        }
        // The offsets are 64-bit values from the file, so their sum can wrap. A sum below base
        // shows that, and one above end lies outside the data.
        if (at < base || at > end) continue;
        BoxReader g{d, at, end};
        g.get(1);
        // Bit 0 of the flags selects 32-bit canvas sides instead of 16-bit ones; the two bytes
        // skipped next are the row and column counts. The bytes 00 00 01 01 0F A0 0B B8 describe a
        // canvas of 4000 by 3000, thus 12,000,000 pixels. Two 32-bit sides cannot overflow the
        // 64-bit product.
        const bool wide = (g.get(1) & 1) != 0;
        g.get(2);
        const uint64_t w = g.get(wide ? 4 : 2), h = g.get(wide ? 4 : 2);
        if (g.ok) largest = std::max(largest, w * h);
    }
    return largest;
}

// ---- orientation

// True when a top-level box runs past the end of the file: the file was cut.
bool boxesRunPastEnd(FileStream* stream) {
    // Just the box headers are read, by seeking from one to the next, so the cost does not grow
    // with the picture data. The walk stops after 1024 boxes and then answers false. The stream is
    // left wherever the last read ended.
    int64_t at = 0;
    for (int boxes = 0; boxes < 1024 && stream->size > 0 && at < stream->size; ++boxes) {
        uint8_t head[16];
        // One to seven bytes left over cannot hold a box header, so the file ended inside one.
        if (at + 8 > stream->size) return true;
        if (at > INT32_MAX - 16 || streamSeek(stream, int32_t(at), SEEK_SET) != 0 || streamRead(head, 1, 8, stream) != 8)
            return false;
        uint64_t size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
        if (size == 1) {
            if (streamRead(head + 8, 1, 8, stream) != 8) return true;
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
        } else if (size == 0) {
            // A box of size 0 runs to the end of the file by definition, so it cannot run past it
            // and no box can follow.
            return false;
        }
        if (size < 8) return false;
        // The claim is compared with what remains. In a file of 1000 bytes, a box at 200 that
        // claims 900 exceeds the remaining 800, and the file counts as cut.
        if (size > uint64_t(stream->size - at)) return true;
        at += int64_t(size);
    }
    return false;
}

// The 'meta' box of the file (its payload, version and flags first), found
// among the top-level boxes; empty when there is none or it is too large.
std::vector<uint8_t> topLevelMeta(FileStream* stream) {
    std::vector<uint8_t> meta;
    int64_t at = 0;
    for (int boxes = 0; boxes < 1024 && stream->size > 0 && at + 8 <= stream->size; ++boxes) {
        uint8_t head[16];
        if (at > INT32_MAX - 16 || streamSeek(stream, int32_t(at), SEEK_SET) != 0 ||
            streamRead(head, 1, 8, stream) != 8)
            break;
        std::vector<uint8_t> bytes(head, head + 8);
        uint64_t size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
        uint64_t header = 8;
        if (size == 1) {
            if (streamRead(head + 8, 1, 8, stream) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
            // The wide header moves the payload by eight bytes. Both header reads leave the stream
            // exactly at the payload, and the read of meta below depends on that, as it does not
            // seek.
            header = 16;
        } else if (size == 0) {
            size = uint64_t(stream->size - at);
        }
        if (size < header || size > uint64_t(stream->size - at)) break;
        if (std::memcmp(head + 4, "meta", 4) == 0) {
            // A meta box over the limit ends the search with an empty result, which
            // primaryItemTurned answers with false. The picture is then decoded as usual, but not
            // marked as turned.
            if (size - header > libraryLimits().maxMetadataBytes) break;
            meta.resize(size_t(size - header));
            // A partly read box is discarded, so the caller gets the whole payload or nothing.
            if (!meta.empty() && streamRead(meta.data(), 1, meta.size(), stream) != meta.size()) meta.clear();
            break;
        }
        at += int64_t(size);
    }
    // The search moves the stream, and heifRead hands it to libheif right afterwards, so it is set
    // back to the start on each way out of the loop.
    streamSeek(stream, 0, SEEK_SET);
    return meta;
}

// Whether the primary item carries a rotation other than 0 degrees ('irot')
// or a mirror ('imir'): only then does the decoder turn the picture.
bool primaryItemTurned(const std::vector<uint8_t>& meta) {
    uint64_t primary = 0, ipco0 = 0, ipco1 = 0;
    bool hasPrimary = false;
    // The association boxes are collected first and read after the walk, since the primary item's
    // ID and the property container may come later in the file than they do.
    std::vector<std::pair<uint64_t, uint64_t>> ipma;
    // The walk starts at 4 because topLevelMeta returns the payload with its version and flags
    // still in front.
    forEachBox(meta, 4, meta.size(), [&](uint32_t type, uint64_t a, uint64_t b) {
        if (type == fourCc("pitm")) {
            BoxReader r{meta, a, b};
            const int version = int(r.get(1));
            r.get(3);
            primary = r.get(version == 0 ? 2 : 4);
            hasPrimary = r.ok;
        } else if (type == fourCc("iprp")) {
            forEachBox(meta, a, b, [&](uint32_t t, uint64_t pa, uint64_t pb) {
                if (t == fourCc("ipco") && !ipco1) ipco0 = pa, ipco1 = pb;
                if (t == fourCc("ipma") && ipma.size() < 16) ipma.emplace_back(pa, pb);
            });
        }
    });
    if (!hasPrimary || !ipco1) return false;
    // Property indices count from 1 in the order of the container.
    std::vector<bool> turns(1, false);
    forEachBox(meta, ipco0, ipco1, [&](uint32_t type, uint64_t a, uint64_t b) {
        // The container may hold any number of properties; past 4096 no more are recorded. An
        // index beyond the list is treated as no turn by the range test further down.
        if (turns.size() > 4096) return;
        bool turn = false;
        // The low two bits of irot count quarter turns, so 0 means the picture stays as it is. An
        // empty irot box is tested for first, since it has no byte to read.
        if (type == fourCc("irot")) turn = a < b && (meta[size_t(a)] & 3) != 0;
        if (type == fourCc("imir")) turn = true;
        // Other property types are added as well, as false. Leaving them out would shift the index
        // of each later property, and an association would then point at the wrong one.
        turns.push_back(turn);
    });
    for (const auto& box : ipma) {
        BoxReader r{meta, box.first, box.second};
        const int version = int(r.get(1));
        const bool wide = (r.get(3) & 1) != 0;
        const uint64_t entries = r.get(4);
        for (uint64_t e = 0; e < entries && r.ok; ++e) {
            const uint64_t item = r.get(version < 1 ? 2 : 4);
            const uint64_t count = r.get(1);
            for (uint64_t k = 0; k < count && r.ok; ++k) {
                // The top bit marks a property as essential and is not part of the index. In the
                // narrow form the byte 0x83 refers to property 3; in the wide form the index has
                // 15 bits.
                const uint64_t index = wide ? r.get(2) & 0x7fff : r.get(1) & 0x7f;
                if (r.ok && item == primary && index < turns.size() && turns[size_t(index)]) return true;
            }
        }
    }
    return false;
}

// ---- decoding

// Compressed pictures decode to far more than the default ratio allows, yet a
// file cannot hold a picture larger than this many times its bytes.
constexpr uint32_t kHeifBestRatio = 1u << 20;

// The longest side libheif may build: the file's bytes at the best ratio hold
// at most that many pixels in one row (a grid declares its canvas apart from
// its tiles), and never more than the library's side cap.
int heifSideLimit(int64_t sourceBytes) {
    const int64_t cap = libraryLimits().maxSide;
    uint64_t most;
    // An unknown source size, or one whose product would overflow, leaves just the library's side
    // cap.
    if (sourceBytes <= 0 || !checkedMul(uint64_t(sourceBytes), kHeifBestRatio, &most)) return int(cap);
    // The division by three turns bytes into pixels of three bytes each. A file of 100 bytes gives
    // 104,857,600 bytes, or 34,952,533 pixels if that exceeds the ratio-free amount, and the
    // smaller of this and the side cap is returned.
    most = std::max<uint64_t>(most, kRatioFreeBytes) / 3;
    return int(std::min<uint64_t>(most, uint64_t(cap)));
}

// The cause behind a libheif error, from its code and subcode.
ImageFailure heifCause(const heif_error& e) {
    // The subcodes are tested before the codes because they are more exact. Data that end early
    // can come under the broad code for invalid input, which the switch would report as a bad
    // header.
    if (e.subcode == heif_suberror_End_of_data) return kFailTruncated;
    if (e.subcode == heif_suberror_Security_limit_exceeded) return kFailTooLarge;
    // No decoder plugin for the picture's coding.
    if (e.subcode == heif_suberror_Unsupported_codec || e.code == heif_error_Plugin_loading_error)
        return kFailEngineMissing;
    switch (e.code) {
    case heif_error_Memory_allocation_error: return kFailNoMemory;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature: return kFailUnsupported;
    case heif_error_Invalid_input: return kFailBadHeader;
    case heif_error_Decoder_plugin_error: return kFailBadData;
    default: return kFailOther;
    }
}

void fillHeader(ImageHeaderRecord* h, int32_t width, int32_t height, bool alpha, bool heifBrand) {
    readerHeaderPixels(h, heifBrand ? "HEIF" : "AVIF", width, height, alpha ? 32 : 24);
    // The pixels are interleaved, so one plane holds all channels: a row of 100 pixels takes 400
    // bytes with alpha and 300 without. decodePrimary sets this again if the decoded width
    // differs.
    h->bytesPerPlane = (alpha ? 4 : 3) * width;
    h->bestRatio = kHeifBestRatio;
}

ImageResult decodePrimary(ReadContext* ctx, const HeifReadApi& api, heif_context* hc, bool heifBrand,
                          bool turned) {
    // The context stays the caller's, while the handle and the image obtained here are released on
    // each path that has them. The order is fixed: check the claimed size, read the metadata,
    // decode, then copy the rows.
    heif_item_id id;
    if (api.heif_context_get_primary_image_ID(hc, &id).code != heif_error_Ok) return kImageNotRecognised;
    heif_image_handle* handle = nullptr;
    if (api.heif_context_get_image_handle(hc, id, &handle).code != heif_error_Ok || !handle)
        return kImageNotRecognised;
    const bool alpha = api.heif_image_handle_has_alpha_channel(handle) != 0;
    const int32_t width = api.heif_image_handle_get_width(handle), height = api.heif_image_handle_get_height(handle);
    ImageResult result = kImageOk;
    // Both checks run before libheif builds the canvas of the picture.
    const uint64_t rowBytes = uint64_t(alpha ? 4 : 3) * uint64_t(width < 0 ? 0 : width);
    // A width below 1 has been counted as 0 in rowBytes, so a negative value cannot become a huge
    // unsigned one before it is rejected here. A picture of 4000 by 3000 with alpha has rows of
    // 16,000 bytes and claims 48,000,000 in all.
    if (width < 1 || height < 1 || !libraryCheckImageSize(width, height, rowBytes))
        result = kImageBadParameter;
    else if (!libraryCheckClaimedBytes(rowBytes * uint64_t(height), ctx->sourceBytes, kHeifBestRatio)) {
        result =
            readerFail(ctx, kImageBadParameter, kFailTooLarge, "HEIF: the picture is larger than the file's bytes can hold");
    }
    // This comes before the split between an info-only call and a full one, so both get the
    // metadata when the flag asks for them. A picture that failed the size checks does not have
    // its metadata read.
    if (result == kImageOk && (ctx->params.flags & kLoadMetadata)) fileMetadata(ctx, api, handle);

    ImageHeaderRecord h;
    fillHeader(&h, width, height, alpha, heifBrand);
    if (result == kImageOk && ctx->infoOnly) {
        // The decoder applies the file's rotation; the handle already gives the turned size.
        result = readerBeginImage(ctx, &h);
        api.heif_image_handle_release(handle);
        return result;
    }
    heif_image* image = nullptr;
    if (result == kImageOk) {
        heif_decoding_options* options = api.heif_decoding_options_alloc();
        // With this at 0, libheif applies the file's rotation and mirroring itself. The turned
        // mark set below and the size taken from the decoded image both rest on that.
        if (options) options->ignore_transformations = 0;
        const heif_error e = api.heif_decode_image(handle, &image, heif_colorspace_RGB,
                                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                                   options);
        api.heif_decoding_options_free(options);
        if (e.code != heif_error_Ok || !image) {
            // The value readerFail returns is dropped here, since the outcome is carried by
            // result, which is set on the next line.
            if (e.message) readerFail(ctx, kImageOk, heifCause(e), e.message);
            result = kImageNotRecognised;
        }
    }
    // The decoded image holds its own pixels, so the handle can go before the rows are copied.
    // Releasing it here also serves the failure paths.
    api.heif_image_handle_release(handle);
    if (result != kImageOk) return result;
    // The pixels come out upright; only a turned or mirrored picture says
    // so, or every file would be marked as rotated.
    if (turned) ctx->transformFlags |= 0x10;

    // The size is taken again from the decoded image, because the copy loop below reads that
    // image's memory and must follow its real dimensions rather than the announced ones.
    h.width = api.heif_image_get_primary_width(image);
    h.height = api.heif_image_get_primary_height(image);
    h.bytesPerPlane = (alpha ? 4 : 3) * h.width;
    int stride = 0;
    const uint8_t* plane = api.heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    // A row is copied as bytesPerPlane bytes, so a stride shorter than that would carry the last
    // copy past the end of the plane. A longer stride is normal padding.
    if (!plane || h.width < 1 || h.height < 1 || stride < h.bytesPerPlane) {
        api.heif_image_release(image);
        return kImageCodecError;
    }
    result = readerBeginImage(ctx, &h);
    if (result == kImageOk) {
        for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
            // The row offset is computed in 64 bits: row 40,000 at a stride of 160,000 already
            // lies 6.4 billion bytes into the plane.
            std::memcpy(h.rowBuffer, plane + int64_t(y) * stride, size_t(h.bytesPerPlane));
            result = readerPutLines(ctx, 0, y, 1);
        }
        // Once readerBeginImage has succeeded, the image is also ended when a row failed; result
        // keeps the failure.
        readerEndImage(ctx, 0, 0, nullptr);
    }
    api.heif_image_release(image);
    return result;
}

}  // namespace

// ---- reading

ImageResult heifRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[12];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return kImageReadError;
    if (std::memcmp(head + 4, "ftyp", 4) != 0 || !knownBrand(head + 8)) return kImageNotRecognised;
    // Of the accepted brands, avif and avis count as AVIF and the others, mif1 among them, as
    // HEIF. This decides the format name in the header and in the message for a cut file, not how
    // the picture is decoded.
    const bool heifBrand = std::memcmp(head + 8, "avif", 4) != 0 && std::memcmp(head + 8, "avis", 4) != 0;
    if (streamSeek(stream, 0, SEEK_SET) != 0) return kImageReadError;
    // A grid's canvas faces the same bounds as the picture, before libheif
    // builds it. Files past the ratio-free size hold any canvas the caps allow.
    if (stream->size > 0 && uint64_t(stream->size) <= kRatioFreeBytes) {
        std::vector<uint8_t> whole;
        // The whole file is read into memory for the box walk, which the ratio-free size keeps
        // small. The stream then has to return to the start for the readers that follow.
        if (!readWholeStream(stream, &whole) || streamSeek(stream, 0, SEEK_SET) != 0) return kImageReadError;
        const uint64_t canvas = largestGridCanvas(whole);
        // Four bytes a pixel are assumed whether or not the picture has alpha, since that is not
        // known yet. A canvas of 0 means that no grid was found, and the test is skipped.
        uint64_t canvasBytes = 0;
        if (canvas > 0 && (canvas > libraryLimits().maxPixels || !checkedMul(canvas, 4, &canvasBytes) ||
                           !libraryCheckClaimedBytes(canvasBytes, int64_t(whole.size()), kHeifBestRatio))) {
            return readerFail(ctx, kImageBadParameter, kFailTooLarge,
                              "HEIF: a grid is larger than the file's bytes can hold");
        }
    }

    // This is read from the file itself because libheif's pixels come out already turned and do
    // not show that they were.
    const bool turned = primaryItemTurned(topLevelMeta(stream));

    void* lib = externalLibraryOpen(kExtHeif);
    HeifReadApi api;
    if (!loadReadApi(lib, api)) {
        externalLibraryClose(lib);
        return kImageNotRecognised;
    }
    // The optional pair heif_init and heif_deinit encloses all other libheif calls. The context
    // must be freed before heif_deinit, and the library closed last, because the function pointers
    // lead into it.
    if (api.heif_init) api.heif_init(nullptr);
    ImageResult result = kImageNotRecognised;
    if (heif_context* hc = api.heif_context_alloc()) {
        // libheif's own limits stay on, set from the side cap and the file's bytes.
        if (api.heif_context_set_maximum_image_size_limit)
            api.heif_context_set_maximum_image_size_limit(hc, heifSideLimit(ctx->sourceBytes));
        // libheif may return to the stream while it decodes, so the stream and the static reader
        // have to live until the context is freed.
        const heif_error e = api.heif_context_read_from_reader(hc, &kStreamReader, stream, nullptr);
        if (e.code == heif_error_Ok)
            result = decodePrimary(ctx, api, hc, heifBrand, turned);
        else if (e.message)
            readerFail(ctx, kImageOk, heifCause(e), e.message);
        api.heif_context_free(hc);
    }
    if (api.heif_deinit) api.heif_deinit();
    externalLibraryClose(lib);
    // Whatever libheif says of a file whose boxes run past its end, it was cut.
    if (result != kImageOk && !ctx->begun && boxesRunPastEnd(stream))
        return readerCutShort(ctx, heifBrand ? "HEIF" : "AVIF");
    return result;
}

int heifIsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtHeif); }

// ---- writing

namespace {

// Hands each piece of the finished file to the stream. The error texts are string literals, so the
// pointer libheif receives stays valid after the return.
heif_error appendToStream(heif_context*, const void* data, size_t size, void* user) {
    FileStream* s = static_cast<FileStream*>(user);
    const bool ok = streamWrite(data, 1, size, s) == size;
    return {ok ? heif_error_Ok : heif_error_Encoding_error, heif_suberror_Unspecified, ok ? "" : "write failed"};
}

heif_writer kStreamWriter = {1, appendToStream};

// Owns the libheif objects of one save, so that leaving the block frees whatever was created,
// however far the save came. api is borrowed and must be set before any other member, as the
// destructor calls through it.
struct WriteState {
    const HeifWriteApi* api = nullptr;
    heif_context* hc = nullptr;
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_encoding_options* options = nullptr;
    heif_color_profile_nclx* nclx = nullptr;
    ~WriteState() {
        if (nclx) api->heif_nclx_color_profile_free(nclx);
        if (options) api->heif_encoding_options_free(options);
        if (encoder) api->heif_encoder_release(encoder);  // joins the encoder's threads
        if (image) api->heif_image_release(image);
        if (hc) api->heif_context_free(hc);
    }
};

ImageResult fillImage(WriteContext* ctx, WriteState& st, bool alpha) {
    int stride = 0;
    uint8_t* plane = nullptr;
    // On failure plane stays null, so the one test below covers a plane that could not be added as
    // well as one that cannot be reached. The 8 is the depth in bits of each channel.
    if (st.api->heif_image_add_plane(st.image, heif_channel_interleaved, ctx->width, ctx->height, 8).code ==
        heif_error_Ok)
        plane = st.api->heif_image_get_plane(st.image, heif_channel_interleaved, &stride);
    // writeRowsInto fills whole rows at the given stride, so a stride shorter than a row of pixels
    // would make them overlap.
    if (!plane || int64_t(stride) < int64_t(alpha ? 4 : 3) * ctx->width) return kImageWriteError;
    return writeRowsInto(ctx, "HEIF", alpha ? 4 : 3, plane, stride);
}

}  // namespace

ImageResult heifWriteWithLibrary(StreamSource* target, WriteContext* ctx, bool hevc) {
    void* lib = externalLibraryOpen(kExtHeif);
    HeifWriteApi api;
    if (!loadWriteApi(lib, api)) {
        externalLibraryClose(lib);
        return kImageNotRecognised;
    }
    // The target is opened after the library has loaded, so a missing library returns before the
    // output file is touched.
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) {
        externalLibraryClose(lib);
        return kImageCannotCreate;
    }
    if (api.heif_init) api.heif_init(nullptr);
    ImageResult result = kImageOk;
    {
        // The inner block ends before heif_deinit and the close of the library, which makes the
        // destructor of st run while its function pointers still work.
        WriteState st;
        st.api = &api;
        st.hc = api.heif_context_alloc();
        const bool alpha = ctx->bitsPerPixel == 32;
        // The terms are evaluated in order, so no encoder is asked for without a context, and no
        // image is created without an encoder. What did succeed is already stored in st and gets
        // freed there.
        if (!st.hc ||
            api.heif_context_get_encoder_for_format(st.hc, hevc ? heif_compression_HEVC : heif_compression_AV1,
                                                    &st.encoder).code != heif_error_Ok ||
            api.heif_image_create(ctx->width, ctx->height, heif_colorspace_RGB,
                                  alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                  &st.image).code != heif_error_Ok)
            result = kImageNotRecognised;
        // The profile belongs to the image and has to be attached before encoding. The result of
        // the call is not looked at, so a profile that libheif refuses does not stop the save.
        if (result == kImageOk && (ctx->params.flags & kSaveKeepIcc)) {
            if (const MetadataBlock* icc = metadataFindIcc(const_cast<MetadataBlock*>(ctx->metadata)))
                api.heif_image_set_raw_color_profile(st.image, "prof", icc->data, size_t(icc->size));
        }
        if (result == kImageOk) result = fillImage(ctx, st, alpha);

        const int quality = std::clamp<int>(ctx->params.quality, 0, 100);
        if (result == kImageOk) {
            st.nclx = api.heif_nclx_color_profile_alloc();
            if (st.nclx) st.nclx->full_range_flag = 1;
            // Quality 100 means lossless: matrix 0 is the identity, which stores RGB without
            // conversion, and 4:4:4 keeps the colour of each pixel. Ordinary YCbCr conversion or
            // subsampling would lose data before the encoder begins.
            if (quality == 100) {
                api.heif_encoder_set_lossless(st.encoder, 1);
                if (st.nclx) api.heif_nclx_color_profile_set_matrix_coefficients(st.nclx, 0);
                api.heif_encoder_set_parameter(st.encoder, "chroma", "444");
            } else {
                if (st.nclx) {
                    api.heif_nclx_color_profile_set_matrix_coefficients(st.nclx, hevc ? 6 : 1);
                    api.heif_nclx_color_profile_set_transfer_characteristics(st.nclx, hevc ? 2 : 13);
                    api.heif_nclx_color_profile_set_color_primaries(st.nclx, hevc ? 2 : 1);
                }
                api.heif_encoder_set_lossy_quality(st.encoder, quality);
            }
            if (!hevc) {
                char speed[16];
                std::snprintf(speed, sizeof speed, "%d", avifSpeedOf(ctx->params.heif.speed));
                api.heif_encoder_set_parameter(st.encoder, "speed", speed);
                // Lossless saving has already set 4:4:4, which the user's chroma choice must not
                // replace. In the lossy case a choice other than 4:2:2 or 4:2:0 gives 4:4:4.
                if (quality != 100) {
                    const ChromaSubsampling f = ctx->params.heif.chroma;
                    api.heif_encoder_set_parameter(st.encoder, "chroma", f == ChromaSubsampling::Yuv422   ? "422"
                                                                         : f == ChromaSubsampling::Yuv420 ? "420"
                                                                                                          : "444");
                }
            }
            // The encoder writes its notes straight to standard error, where
            // only the batch's report belongs (x265's level 1 is its warnings).
            if (api.heif_encoder_set_logging_level) api.heif_encoder_set_logging_level(st.encoder, 0);
            st.options = api.heif_encoding_options_alloc();
            if (st.options) {
                st.options->save_alpha_channel = 1;
                st.options->save_two_colr_boxes_when_ICC_and_nclx_available = 0;
                // The options merely point to the colour profile, so st.nclx must live until
                // encoding is done. It is freed by WriteState, apart from the options.
                st.options->output_nclx_profile = st.nclx;
            }
            heif_image_handle* handle = nullptr;
            if (api.heif_context_encode_image(st.hc, st.image, st.encoder, st.options, &handle).code !=
                heif_error_Ok)
                result = kImageWriteError;
            if (handle) {
                // Metadata are attached to the handle that encoding returned, and this has to
                // happen before heif_context_write, which produces the file. After a failed encode
                // the loop does nothing, but the handle, if there is one, is still released.
                for (const MetadataBlock* m = ctx->metadata; m && result == kImageOk; m = m->next) {
                    if (m->kind == kMetaExif && ctx->params.keepExif && m->size <= 65533) {
                        size_t tiffSize = 0;
                        if (const uint8_t* tiff = exifTiffPart(m, &tiffSize))
                            api.heif_context_add_exif_metadata(st.hc, handle, tiff, int(tiffSize));
                    } else if (m->kind == kMetaXmp && ctx->params.keepXmp) {
                        // The packet is kept in a local variable so that its bytes remain valid
                        // while libheif takes them.
                        const std::vector<uint8_t> xmp = xmpPacketOf(m);
                        api.heif_context_add_XMP_metadata(st.hc, handle, xmp.data(), int(xmp.size()));
                    }
                }
                api.heif_image_handle_release(handle);
            }
            // Up to here the encoded picture exists just inside the context; this call sends the
            // complete file through appendToStream.
            if (result == kImageOk && api.heif_context_write(st.hc, &kStreamWriter, stream).code != heif_error_Ok)
                result = kImageWriteError;
        }
    }
    if (api.heif_deinit) api.heif_deinit();
    // A write error may be recorded on the file without having shown in a return value, so the
    // flag is read before the stream is closed.
    if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
    streamClose(stream);
    externalLibraryClose(lib);
    return result;
}

ImageResult heicWrite(StreamSource* target, WriteContext* ctx) {
    // A target without a path is refused before the library is loaded. fmtHeic gets its writer
    // from here; hevc set to true selects HEVC and the colour settings that go with it.
    if (!target || !target->path || !*target->path) return kImageNotRecognised;
    return heifWriteWithLibrary(target, ctx, true);
}

// ---- format table rows
extern const FormatDescriptor fmtHeic = {kFormatProbe, "heic", "HEIF", "heic,heif,hif,hei",
    heifRead, heicWrite, writeCapsThreeFourChannel, heifIsAvailable, {}, nullptr, kFormatWritesIcc | kFormatMostUsed};
