// Thumbnails: encoding, the marker scan, replacing and removing; in-place edits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "exif_test_util.h"
#include "lib/core/exif/exif.h"
#include "lib/core/messages.h"

namespace {

// The smallest scannable JPEG: SOI, APP0, SOF0 with the given size, EOI.
Bytes tinyJpeg(int width, int height) {
    // JPEG segment lengths include their own two bytes. The frame's 11 is 2 for the length, 1 for
    // the precision (8), 4 for the size, 1 for the component count and 3 for the one component.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8};
    // The frame header stores height before width, high byte first, so 300 x 200 becomes 00 C8 01
    // 2C.
    for (int v : {height, width}) {
        j.push_back(uint8_t(v >> 8));
        j.push_back(uint8_t(v));
    }
    for (uint8_t b : {1, 1, 0x11, 0, 0xFF, 0xD9}) j.push_back(b);
    return j;
}

uint16_t readU16(const uint8_t* p, bool be) { return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
uint32_t readU32(const uint8_t* p, bool be) {
    return be ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
              : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The 12 bytes of tag 305's text don't fit the 4-byte value field, so its entry holds an offset.
// The replace test below relies on that, and on 305 being the second entry of IFD0.
ExifBuilder withThumbnail(bool be, const Bytes& jpeg) {
    ExifBuilder b;
    b.bigEndian = be;
    b.addShort(b.ifd0, 274, 1);
    b.addAscii(b.ifd0, 305, "a tool name");
    b.addLong(b.ifd1, 259, 6);
    b.thumbnail = jpeg;
    return b;
}

// Each case is a cut or damaged stream with the size and message expected for it. A length of 1 is
// an error because the length field alone takes 2 bytes; 0x12 0x34 between segments only brings a
// warning, and the 7 x 9 frame after it is still found.
TEST(ExifThumbnail, MarkerScan) {
    // Scan problems go to the library's message sink, never to the terminal.
    const struct {
        Bytes jpeg;
        int result, width, height;
        const char* message;
    } cases[] = {
        {tinyJpeg(160, 120), 1, 160, 120, ""},
        {Bytes{0x00, 0xD8, 0xFF, 0xC0}, 0, 0, 0, "Not a JPEG file"},
        {Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}, 0, 0, 0, "Erroneous JPEG marker length"},
        {Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0}, 0, 0, 0, "Premature EOF in JPEG file"},  // segment past the end
        {Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0}, 0, 0, 0, "Premature EOF in JPEG file"},    // frame cut short
        {Bytes{0xFF, 0xD8, 0xFF, 0xDA}, 0, 0, 0, ""},                                            // scan before any frame
        {Bytes{0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xC0, 0, 11, 8, 0, 9, 0, 7, 1, 1, 0x11, 0}, 1, 7, 9,
         "Warning: garbage data found in JPEG file"},
    };
    std::string messages;
    // The sink only appends to the string behind the user pointer, so the loop clears it before
    // each scan.
    librarySetMessageSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &messages);
    for (const auto& c : cases) {
        MetadataBlock* chain = makeNode(kMetaExif, withThumbnail(false, c.jpeg).build());
        // Starting from -1 shows that a failed scan sets both sizes to 0 and doesn't leave them
        // untouched.
        int32_t w = -1, h = -1;
        messages.clear();
        EXPECT_EQ(c.result, exifFindThumbnailSize(chain, &w, &h));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
        EXPECT_EQ(c.message, messages);
        metadataFreeChain(&chain);
    }
    // The sink holds a pointer to the local string, so it must be taken out before the string is
    // destroyed.
    librarySetMessageSink(nullptr, nullptr);
}

TEST(ExifThumbnail, EncoderKeepsToItsBuffer) {
    const int32_t w = 40, h = 30;
    std::vector<uint8_t> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 13);
    // The 4096 spare bytes leave room for the JPEG headers, which can outweigh the 1200 pixels of
    // so small an image.
    std::vector<uint8_t> out(grey.size() + 4096);
    int32_t length = 0;
    ASSERT_EQ(kImageOk, exifEncodeThumbnail(grey.data(), w, h, w, 1, out.data(), int32_t(out.size()), &length, 80));
    // Also keeps the capacities derived from length below meaningful.
    ASSERT_GT(length, 100);
    Bytes jpeg(out.begin(), out.begin() + length);
    // exifSetThumbnail accepts an empty chain and stores the new node through the pointer; the
    // caller frees it.
    MetadataBlock* chain = nullptr;
    exifSetThumbnail(&chain, jpeg.data(), uint32_t(jpeg.size()));
    int32_t tw = 0, th = 0;
    EXPECT_EQ(1, exifFindThumbnailSize(chain, &tw, &th));
    EXPECT_EQ(w, tw);
    EXPECT_EQ(h, th);
    metadataFreeChain(&chain);
    // Too small a buffer is an encoder error, never a write past it.
    for (int32_t capacity : {10, length / 2, length - 1}) {
        std::vector<uint8_t> small(static_cast<size_t>(capacity), 0);
        // The odd start value proves that the length is written only on success.
        int32_t l = -5;
        EXPECT_EQ(kImageCodecError, exifEncodeThumbnail(grey.data(), w, h, w, 1, small.data(), capacity, &l, 80)) << capacity;
        EXPECT_EQ(-5, l);
    }
    // Arguments are refused as well: here a row stride of 39 bytes for 40 grey pixels, then a
    // width of 0.
    EXPECT_EQ(kImageCodecError, exifEncodeThumbnail(grey.data(), w, h, w - 1, 1, out.data(), int32_t(out.size()), &length, 80));
    EXPECT_EQ(kImageCodecError, exifEncodeThumbnail(grey.data(), 0, h, w, 1, out.data(), int32_t(out.size()), &length, 80));
}

TEST(ExifThumbnail, MinimalBlockForAChainWithoutExif) {
    const Bytes jpeg = tinyJpeg(32, 24);
    MetadataBlock* chain = makeNode(kMetaIptc, Bytes{1, 2});
    exifSetThumbnail(&chain, jpeg.data(), uint32_t(jpeg.size()));
    // The new Exif node becomes the head of the chain and the IPTC node follows it.
    ASSERT_EQ(uint32_t(kMetaExif), chain->kind);
    ASSERT_EQ(int32_t(112 + jpeg.size()), chain->size);
    ASSERT_TRUE(chain->next);
    EXPECT_EQ(uint32_t(kMetaIptc), chain->next->kind);
    // The entry at byte 84 has its value 8 bytes in. Offsets count from the TIFF header, which
    // follows the 6-byte Exif identifier, so 106 means byte 112 of the block, where the image is
    // compared next.
    EXPECT_EQ(106u, readU32(chain->data + 84 + 8, false));
    EXPECT_EQ(0, std::memcmp(chain->data + 112, jpeg.data(), jpeg.size()));
    int32_t w = 0, h = 0;
    EXPECT_EQ(1, exifFindThumbnailSize(chain, &w, &h));
    EXPECT_EQ(32, w);
    ExifDateTime modified;
    // The result is a bit mask: 4 stands for the modified date alone. Null is allowed for dates
    // that aren't wanted.
    EXPECT_EQ(4, exifGetDates(chain, nullptr, nullptr, &modified));
    metadataFreeChain(&chain);
}

TEST(ExifThumbnail, ReplaceOnlyWhenTheThumbnailIsLast) {
    for (bool be : {false, true}) {
        const Bytes old = tinyJpeg(16, 16), fresh = tinyJpeg(300, 200);
        Bytes block = withThumbnail(be, old).build();
        MetadataBlock* chain = makeNode(kMetaExif, block);
        exifSetThumbnail(&chain, fresh.data(), uint32_t(fresh.size()));
        // The builder puts the thumbnail last, so it starts where the block without it would end.
        // The new block keeps everything up to there and ends with 8 bytes after the new image.
        const size_t start = block.size() - old.size();
        ASSERT_EQ(int32_t(start + fresh.size() + 8), chain->size);
        EXPECT_EQ(0, std::memcmp(chain->data + start, fresh.data(), fresh.size()));
        int32_t w = 0, h = 0;
        EXPECT_EQ(1, exifFindThumbnailSize(chain, &w, &h));
        EXPECT_EQ(300, w);
        EXPECT_EQ(200, h);
        metadataFreeChain(&chain);

        // 6000 + 60000 + 8 bytes do not fit a segment: the block stays.
        ExifBuilder big = withThumbnail(be, old);
        big.add(big.ifd0, 700, 7, 5800, Bytes(5800, 0x20));
        block = big.build();
        // Guards the premise of this case: the part before the thumbnail must be large enough to
        // push the sum over the 16-bit segment length.
        ASSERT_GT(block.size() - old.size(), 5900u);
        chain = makeNode(kMetaExif, block);
        Bytes huge = tinyJpeg(1, 1);
        // The padded image still starts as a proper JPEG, so its size is what gets it refused.
        huge.resize(60000, 0);
        exifSetThumbnail(&chain, huge.data(), uint32_t(huge.size()));
        EXPECT_EQ(Bytes(chain->data, chain->data + chain->size), block);
        metadataFreeChain(&chain);

        // A value stored after the thumbnail would be lost: the block stays.
        block = withThumbnail(be, old).build();
        // Exif identifier, TIFF header, entry count and the 12-byte entry of 274: byte 28.
        const size_t entry305 = 6 + 8 + 2 + 12;  // IFD0 holds 274, 305
        ASSERT_EQ(305, readU16(block.data() + entry305, be));
        // Taken before the text is appended, so it is the offset at which the text will start,
        // less the 6 identifier bytes that offsets don't count.
        const uint32_t valueAt = uint32_t(block.size() - 6);
        const Bytes text = ExifBuilder::ascii("a tool name");
        block.insert(block.end(), text.begin(), text.end());
        ExifBuilder order;
        order.bigEndian = be;
        const Bytes offset = order.u32({valueAt});
        // The value field follows tag (2), type (2) and count (4). From here on the entry points
        // behind the thumbnail.
        std::copy(offset.begin(), offset.end(), block.begin() + long(entry305 + 8));
        chain = makeNode(kMetaExif, block);
        exifSetThumbnail(&chain, fresh.data(), uint32_t(fresh.size()));
        EXPECT_EQ(Bytes(chain->data, chain->data + chain->size), block);
        metadataFreeChain(&chain);
    }
}

TEST(ExifThumbnail, RemoveDropsTheEntriesAndTheImage) {
    for (bool be : {false, true}) {
        const Bytes jpeg = tinyJpeg(16, 16);
        ExifBuilder b = withThumbnail(be, jpeg);
        // Gives IFD1 a second entry that doesn't belong to the image, to show that such entries
        // survive and close up.
        b.addRational(b.ifd1, 282, 72, 1);
        const Bytes block = b.build();
        MetadataBlock* chain = makeNode(kMetaExif, block);
        // Two Exif nodes in one chain show that the removal reaches each of them and not just the
        // first.
        chain->next = makeNode(kMetaExif, block);
        exifRemoveThumbnail(chain, 0);
        for (MetadataBlock* n = chain; n; n = n->next) {
            // Only the image bytes go; the directory keeps its place, so offsets before it stay
            // valid.
            EXPECT_EQ(int32_t(block.size() - jpeg.size()), n->size);
            const uint8_t* t = n->data + 6;
            // Read from the untouched copy, since the link in the edited block is 0 by now. It
            // stands at 8 + 2 + 2 * 12 = 34 from the TIFF header.
            const uint32_t ifd1 = readU32(block.data() + 6 + 8 + 2 + 24, be);  // IFD0 holds 2 entries
            EXPECT_EQ(0u, readU32(t + 8 + 2 + 24, be));                          // IFD1 is unlinked
            ASSERT_EQ(2, readU16(t + ifd1, be));                                 // 259, 282 are left
            EXPECT_EQ(259, readU16(t + ifd1 + 2, be));
            EXPECT_EQ(282, readU16(t + ifd1 + 14, be));
            // With two entries left the link sits at 2 + 2 * 12 = 26, not where it was with the
            // thumbnail's entries.
            EXPECT_EQ(0u, readU32(t + ifd1 + 26, be));                           // its link follows them
            int32_t w, h;
            EXPECT_EQ(0, exifFindThumbnailSize(n, &w, &h));
        }
        int32_t o = 0;
        EXPECT_EQ(1, exifFindOrientation(chain, &o));
        metadataFreeChain(&chain);
    }
}

TEST(ExifThumbnail, InPlaceEdits) {
    ExifBuilder b;
    b.bigEndian = true;
    b.addLong(b.ifd0, 274, 3);  // a LONG orientation is left alone
    b.addRational(b.ifd0, 282, 300, 1);
    b.addRational(b.ifd0, 283, 300, 1);
    b.addShort(b.ifd0, 296, 3);
    b.addShort(b.exif, 40962, 640);
    b.addLong(b.exif, 40963, 480);
    MetadataBlock* chain = makeNode(kMetaExif, b.build());
    // Success is reported although the LONG entry keeps its 3, as the text below confirms.
    EXPECT_EQ(kImageOk, exifSetOrientation(chain, 6));
    char* o = exifGetTagText(chain, 1, 274);
    EXPECT_STREQ("bottom-right (3)", o);
    std::free(o);
    EXPECT_EQ(kImageOk, exifSetResolution(chain, 100, 50));
    int32_t x, y;
    EXPECT_EQ(1, exifFindResolution(chain, &x, &y));
    EXPECT_EQ(100, x);  // the unit becomes inches, so dpi read back as written
    EXPECT_EQ(50, y);
    char* unit = exifGetTagText(chain, 1, 296);
    EXPECT_STREQ("Inch", unit);
    std::free(unit);
    // 40962 is a SHORT and 40963 a LONG, so the types differ: 70000 - 65536 leaves 4464 in the
    // first, while 5 fits either.
    EXPECT_EQ(kImageOk, exifSetImageSize(chain, 70000, 5));
    char* w = exifGetTagText(chain, 2, 40962);
    char* h = exifGetTagText(chain, 2, 40963);
    EXPECT_STREQ("4464", w);  // a SHORT takes the low 16 bits
    EXPECT_STREQ("5", h);
    std::free(w);
    std::free(h);
    // An empty chain has no Exif block to edit, and this is reported as not recognised instead of
    // success.
    MetadataBlock* none = nullptr;
    EXPECT_EQ(kImageNotRecognised, exifSetOrientation(none, 1));
    metadataFreeChain(&chain);
}

}  // namespace
