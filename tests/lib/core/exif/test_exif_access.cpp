// Tag access over the walk: header checks, limits, and the accessors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "exif_test_util.h"
#include "lib/core/exif/exif.h"
#include "lib/core/metadata.h"

namespace {

// Owns the chain and releases it at the end of the scope, also when an ASSERT leaves the test
// early. A copy would hold the same pointer and release it twice, so build each Chain in place.
struct Chain {
    MetadataBlock* head = nullptr;
    explicit Chain(const Bytes& block) { head = makeNode(kMetaExif, block); }
    Chain() = default;
    ~Chain() { metadataFreeChain(&head); }
};

TEST(ExifAccess, HeaderChecks) {
    ExifBuilder b;
    b.bigEndian = true;
    b.addShort(b.ifd0, 274, 3);
    Bytes good = b.build();
    Bytes bad = good;
    // Bytes 0 to 5 are the Exif signature and 6 to 7 the order mark, so the 42 of the TIFF header
    // lies at 8 and 9.
    bad[8] = 42;  // 42 written little-endian under a big-endian mark
    bad[9] = 0;
    {
        Chain c(bad);
        // The second node is valid, so a search that went on past the bad first node would find
        // orientation 3. Linked here, it is freed along with the head.
        c.head->next = makeNode(kMetaExif, good);
        int32_t o = 0;
        EXPECT_EQ(0, exifFindOrientation(c.head, &o));
        EXPECT_EQ(nullptr, exifParseDirectories(c.head));  // no look at the later node
        // A block with a bad header still gives a list, with no entries, whereas an empty chain
        // below gives no list at all.
        TagList* list = tagListFromExif(c.head, -1);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(0, list->count);
        tagListFree(list);
    }
    Chain none;
    EXPECT_EQ(nullptr, tagListFromExif(none.head, -1));
    Chain ok(good);
    int32_t o = 0;
    EXPECT_EQ(1, exifFindOrientation(ok.head, &o));
    EXPECT_EQ(3, o);
}

// A block of one IFD0 with `entries` SHORT entries and `tail` bytes after the table.
Bytes handIfd(int entries, int tail) {
    // Six signature bytes and an eight-byte little-endian TIFF header, whose offset of 8 puts the
    // directory right behind it.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    // Count and values are written as single bytes, so this suits small tables only.
    b.push_back(uint8_t(entries));
    b.push_back(0);
    for (int i = 0; i < entries; ++i) {
        // All entries carry the same tag and differ in their value: the first holds 5, the next 6.
        const uint8_t e[12] = {uint8_t(0x12), 0x01, 3, 0, 1, 0, 0, 0, uint8_t(5 + i), 0, 0, 0};  // 274
        b.insert(b.end(), e, e + 12);
    }
    b.resize(b.size() + size_t(tail), 0);
    return b;
}

TEST(ExifAccess, TableAtTheEndOfTheData) {
    const struct {
        // Bytes left after the entries; 4 is the room a complete link to the next directory takes.
        int tail;
        bool parsed;
    } cases[] = {{0, true}, {2, true}, {3, false}, {4, true}};
    for (const auto& c : cases) {
        Chain chain(handIfd(2, c.tail));
        ExifDirectories* tree = exifParseDirectories(chain.head);
        ASSERT_NE(nullptr, tree) << c.tail;
        // The tree and its first group exist even when the table is refused, so a refusal shows as
        // a count of 0 and not as a null tree.
        EXPECT_EQ(c.parsed ? 2 : 0, tree->groups[0].count) << "tail " << c.tail;
        exifDirectoriesFree(tree);
    }
    // The walk reads an entry only while it starts more than 12 bytes before the end.
    Chain tight(handIfd(1, 0));
    EXPECT_EQ(0, exifFindOrientation(tight.head, nullptr));
    Chain roomy(handIfd(1, 1));
    int32_t o = 0;
    EXPECT_EQ(1, exifFindOrientation(roomy.head, &o));
    EXPECT_EQ(5, o);
}

TEST(ExifAccess, BadEntriesAndLinksAreIgnored) {
    ExifBuilder b;
    b.add(b.ifd0, 270, 14, 1, b.u32({0}));           // type 14
    b.add(b.ifd0, 271, 2, 0, b.u32({0}));            // count 0
    b.add(b.ifd0, 272, 2, 9, b.u32({0xFFF0}));       // value past the end
    // A sound entry after three bad ones proves that they are skipped one by one and do not end
    // the directory.
    b.addAscii(b.ifd0, 305, "tool");
    b.addLong(b.ifd1, 259, 6);
    Bytes block = b.build();
    Chain c(block);
    for (int tag : {270, 271, 272}) EXPECT_EQ(nullptr, exifGetTagText(c.head, 1, tag)) << tag;
    char* sw = exifGetTagText(c.head, 1, 305);
    ASSERT_TRUE(sw);
    EXPECT_STREQ("tool", sw);
    std::free(sw);
    // Point IFD0's next link back at itself: the thumbnail IFD is then not parsed.
    const size_t link = 6 + 8 + 2 + 12 * 4;
    // 8 is IFD0's own offset and makes a loop; 0 means there is no next directory. In both cases
    // no group of kind 8, the thumbnail IFD, may appear.
    for (uint8_t v : {uint8_t(8), uint8_t(0)}) {
        Bytes looped = block;
        looped[link] = v;
        looped[link + 1] = looped[link + 2] = looped[link + 3] = 0;
        Chain l(looped);
        ExifDirectories* tree = exifParseDirectories(l.head);
        ASSERT_NE(nullptr, tree);
        for (int32_t g = 0; g < tree->count; ++g) EXPECT_NE(8, tree->groups[g].kind);
        exifDirectoriesFree(tree);
    }
}

TEST(ExifAccess, Resolution) {
    const struct {
        uint32_t num;
        int unit;
        int result;
        int32_t dpi;
    } cases[] = {{300, 3, 1, 762}, {72, 2, 1, 72}, {16000, 2, 0, 16000}, {0, 2, 0, 0},
                 {1, 1, 1, 72}, {300, 1, 1, 72}};  // no unit: an aspect, shown at 72 dpi
    for (const auto& c : cases) {
        ExifBuilder b;
        b.addRational(b.ifd0, 282, c.num, 1);
        b.addRational(b.ifd0, 283, c.num, 1);
        b.addShort(b.ifd0, 296, uint32_t(c.unit));
        Chain chain(b.build());
        // Starting at -1 shows that both outputs are written even when the result is 0.
        int32_t x = -1, y = -1;
        EXPECT_EQ(c.result, exifFindResolution(chain.head, &x, &y)) << c.num;
        EXPECT_EQ(c.dpi, x);
        EXPECT_EQ(c.dpi, y);
    }
}

TEST(ExifAccess, Dates) {
    ExifBuilder b;
    b.addAscii(b.exif, 36867, "2021:03:04 05:06:07");
    // Slashes in place of colons are accepted as well, and must give the same fields as the date
    // above.
    b.addAscii(b.exif, 36868, "2021/03/04 05:06:07");
    b.addAscii(b.ifd0, 306, "0000:00:00 00:00:00");
    Chain c(b.build());
    ExifDateTime taken, digitized, modified;
    EXPECT_EQ(3, exifGetDates(c.head, &taken, &digitized, &modified));
    for (const ExifDateTime* d : {&taken, &digitized}) {
        // Fields count as in struct tm: 2021 is stored as 121 and March as 2. The weekday is not
        // worked out and stays -1.
        EXPECT_EQ(121, d->year);
        EXPECT_EQ(2, d->month);
        EXPECT_EQ(4, d->day);
        EXPECT_EQ(7, d->second);
        EXPECT_EQ(-1, d->weekday);
    }
}

TEST(ExifAccess, GpsPosition) {
    ExifBuilder b;
    b.addAscii(b.gps, 1, "S");
    // Degrees, minutes and seconds as three fractions: 48 + 30/60 + 0 = 48.5, made negative by the
    // S reference.
    b.add(b.gps, 2, 5, 3, b.u32({48, 1, 30, 1, 0, 1}));
    b.addAscii(b.gps, 3, "W");
    // The seconds are 0/0 and must count as zero instead of spoiling the position: 11 + 15/60 =
    // 11.25, negative for W.
    b.add(b.gps, 4, 5, 3, b.u32({11, 1, 15, 1, 0, 0}));
    // A reference of 1 means below sea level, so 1205/10 is returned as -120.5.
    b.add(b.gps, 5, 1, 1, Bytes{1});
    b.addRational(b.gps, 6, 1205, 10);
    Chain c(b.build());
    double lat, lon, alt;
    EXPECT_EQ(1, exifFindGpsPosition(c.head, &lat, &lon, &alt));
    EXPECT_DOUBLE_EQ(-48.5, lat);
    EXPECT_DOUBLE_EQ(-11.25, lon);
    EXPECT_DOUBLE_EQ(-120.5, alt);
    Chain none(ExifBuilder().build());
    // Without GPS tags the result is 0; the altitude pointer may be null for callers that do not
    // want it.
    EXPECT_EQ(0, exifFindGpsPosition(none.head, &lat, &lon, nullptr));
}

TEST(ExifAccess, MakerNameAndInterop) {
    const struct {
        const char* make;
        const char* expect;
    } cases[] = {{"NIKON CORPORATION", "NIKON"},
                 {"Konica Minolta Camera", "KONICA MINOLTA"},
                 {"FOVEON", "SIGMA"},
                 {"Acme Cam  ", "ACME CAM"}};
    for (const auto& c : cases) {
        ExifBuilder b;
        b.addAscii(b.ifd0, 271, c.make);
        b.addAscii(b.interop, 1, "R98");
        Chain chain(b.build());
        char* name = nullptr;
        ASSERT_EQ(1, exifFindMakerName(chain.head, &name));
        EXPECT_STREQ(c.expect, name);
        // The name is allocated for the caller, who must free it; the interop index goes into the
        // caller's own four bytes.
        std::free(name);
        char index[4];
        ASSERT_EQ(1, exifFindInteropIndex(chain.head, index));
        // Comparing four bytes checks the terminator too.
        EXPECT_EQ(0, std::memcmp(index, "R98", 4));
    }
}

TEST(ExifAccess, RawTagData) {
    ExifBuilder b;
    b.bigEndian = true;
    // "UNICODE\0" then "Hi" as big-endian UTF-16 and one odd byte.
    b.add(b.exif, 37510, 7, 13, Bytes{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0, 'H', 0, 'i', 'x'});
    b.add(b.ifd0, 40091, 1, 4, Bytes{'A', 0, 'B', 0});
    b.add(b.ifd0, 270, 7, 3, Bytes{'a', 'b', 'c'});
    Chain c(b.build());
    char* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(1, exifFindTagData(c.head, 2, 37510, &data, &size));
    EXPECT_EQ(15, size);
    // The eight prefix bytes stay, then each 16-bit unit is turned to little-endian: 0,'H' becomes
    // 'H',0. The lone last byte has no partner and is kept. Two terminators bring 13 bytes to 15.
    const uint8_t expect[15] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'H', 0, 'i', 0, 'x', 0, 0};
    EXPECT_EQ(0, std::memcmp(expect, data, 15));
    std::free(data);
    ASSERT_EQ(1, exifFindTagData(c.head, 1, 40091, &data, &size));
    // Here the size is the value's own 4 bytes, which keep their order even in a big-endian block.
    // The six-byte comparison below also checks the two zeros behind them.
    EXPECT_EQ(4, size);
    EXPECT_EQ(0, std::memcmp("A\0B\0\0\0", data, 6));
    std::free(data);
    // The size counts the two terminators that really follow the value.
    ASSERT_EQ(1, exifFindTagData(c.head, 1, 270, &data, &size));
    EXPECT_EQ(5, size);
    EXPECT_EQ(0, std::memcmp("abc\0\0", data, 5));
    std::free(data);
    // Tag 270 is in IFD0 (mask 1), so a search with mask 2, the Exif IFD, must not find it.
    EXPECT_EQ(0, exifFindTagData(c.head, 2, 270, &data, &size));  // wrong IFD mask
}

TEST(ExifAccess, TagListOrder) {
    ExifBuilder b;
    b.addRational(b.ifd0, 282, 0x01020304, 1);
    b.add(b.exif, 37379, 12, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8});  // a DOUBLE
    b.addShort(b.ifd0, 274, 6);
    b.add(b.ifd0, 0x1234, 1, 2, Bytes{7, 9});
    Chain c(b.build());
    // Order 0 asks for a big-endian list, which list->bigEndian confirms.
    TagList* list = tagListFromExif(c.head, 0);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(1, list->bigEndian);
    int seen = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const TagEntry& e = list->entries[i];
        if (e.tag == 282) {
            ASSERT_EQ(8, e.dataLength);
            // Numerator and denominator are turned as two separate 4-byte numbers; turning all
            // eight bytes at once would swap the two.
            const uint8_t want[8] = {1, 2, 3, 4, 0, 0, 0, 1};
            EXPECT_EQ(0, std::memcmp(want, e.data, 8));
            ++seen;
        } else if (e.tag == 37379) {
            // A DOUBLE changes order as one 8-byte number.
            EXPECT_EQ(2, e.ifdKind);
            const uint8_t want[8] = {8, 7, 6, 5, 4, 3, 2, 1};
            EXPECT_EQ(0, std::memcmp(want, e.data, 8));
            ++seen;
        } else if (e.tag == 274) {
            EXPECT_EQ(6, e.value);
            ++seen;
        } else if (e.tag == 0x1234) {
            // Two BYTE values sit at the front of the value field in stored order, with zeros
            // behind them.
            EXPECT_EQ(0, std::memcmp("\x07\x09\0\0", &e.value, 4));
            ++seen;
        }
    }
    // Without this count, an entry missing from the list would go unnoticed, since the checks
    // above run only for tags that are present.
    EXPECT_EQ(4, seen);
    tagListFree(list);
}

// Values of four bytes or less change order unit by unit too: the bytes of
// UNDEFINED values stay as they are, each SHORT of a pair turns alone. The
// TIFF writer builds its Exif IFD from this list in its own byte order.
TEST(ExifAccess, ShortValuesCrossByteOrders) {
    // Both block orders against both list orders, so each value is tested with and without a
    // change of order.
    for (const bool big : {true, false}) {
        ExifBuilder b;
        b.bigEndian = big;
        b.add(b.exif, 36864, 7, 4, Bytes{'0', '2', '3', '1'});
        b.add(b.exif, 37121, 7, 4, Bytes{1, 2, 3, 0});
        b.add(b.exif, 41728, 7, 1, Bytes{3});
        b.add(b.exif, 37396, 3, 2, b.u16({10, 20}));
        b.add(b.ifd0, 297, 3, 2, b.u16({1, 3}));
        b.add(b.exif, 37380, 10, 1, b.u32({0xFFFFFFF9, 10}));
        Chain c(b.build());
        for (const int order : {0, 1}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + "-endian block into order " + std::to_string(order));
            TagList* list = tagListFromExif(c.head, order);
            ASSERT_NE(nullptr, list);
            std::map<int, Bytes> got;
            for (int32_t i = 0; i < list->count; ++i) {
                const TagEntry& e = list->entries[i];
                // A null data pointer becomes an empty value, so it fails the comparisons below
                // instead of being read. The map is keyed by tag alone, which works because no tag
                // is used in two directories here.
                got[e.tag] = e.data ? Bytes(e.data, e.data + e.dataLength) : Bytes();
            }
            const bool listBig = order == 0;
            // The expected bytes of two SHORTs: (10, 20) is 0,10,0,20 in a big-endian list and
            // 10,0,20,0 in a little-endian one. Turning all four bytes together would also swap
            // the pair.
            const auto u16 = [listBig](uint16_t a, uint16_t b) {
                return listBig ? Bytes{uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)}
                               : Bytes{uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8)};
            };
            EXPECT_EQ(got[36864], (Bytes{'0', '2', '3', '1'}));
            EXPECT_EQ(got[37121], (Bytes{1, 2, 3, 0}));
            EXPECT_EQ(got[41728], Bytes{3});
            EXPECT_EQ(got[37396], u16(10, 20));
            EXPECT_EQ(got[297], u16(1, 3));
            // Built back into an IFD the values read as the block held them.
            TagList* copy = tagListCopy(list);
            MetadataBlock* rebuilt = tagListToExif(copy);
            ASSERT_NE(nullptr, rebuilt);
            char* text = exifGetTagText(rebuilt, 2, 36864);
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ("02.31", text);
            std::free(text);
            char* data = nullptr;
            int32_t size = 0;
            ASSERT_TRUE(exifFindTagData(rebuilt, 2, 37380, &data, &size));
            // 0xFFFFFFF9 is -7 as a signed number, so -7/10 must read as -0.70; an unsigned
            // reading would give a huge value.
            EXPECT_STREQ("-0.70", data) << "signed rational";
            std::free(data);
            // The rebuilt block, the copy and the first list are each released separately.
            metadataFreeChain(&rebuilt);
            tagListFree(copy);
            tagListFree(list);
        }
    }
}

TEST(ExifAccess, ForEachValueKinds) {
    ExifBuilder b;
    b.addAscii(b.ifd0, 306, "2020:01:02 03:04:05");
    b.addAscii(b.ifd0, 305, "tool");
    b.addShort(b.ifd0, 274, 6);
    b.add(b.exif, 37380, 10, 1, b.u32({0xFFFFFFFF, 3}));
    b.addAscii(b.gps, 1, "N");
    b.add(b.gps, 2, 5, 3, b.u32({48, 1, 30, 1, 0, 1}));
    b.add(b.gps, 4, 5, 3, b.u32({11, 1, 15, 0, 0, 1}));  // a zero denominator: not handed over
    Chain c(b.build());
    std::vector<ExifTagValue> seen;
    exifForEachTag(
        c.head, [](const ExifTagValue* v, void* user) { static_cast<std::vector<ExifTagValue>*>(user)->push_back(*v); },
        &seen);
    // Returns a pointer into seen, which stays valid because the vector no longer grows.
    auto get = [&](int kind, int tag) -> const ExifTagValue* {
        for (const ExifTagValue& v : seen)
            if (v.ifdKind == kind && v.tag == tag) return &v;
        return nullptr;
    };
    ASSERT_TRUE(get(1, 306));
    // Both 306 and 305 are ASCII in the block, but the first arrives as a parsed date and the
    // second as text.
    EXPECT_EQ(kExifValueDate, get(1, 306)->valueKind);
    EXPECT_EQ(120, get(1, 306)->v.date.year);
    ASSERT_TRUE(get(1, 305));
    EXPECT_EQ(kExifValueText, get(1, 305)->valueKind);
    // The size includes the terminator: "tool" plus one byte.
    EXPECT_EQ(5, get(1, 305)->v.text.size);
    ASSERT_TRUE(get(1, 274));
    EXPECT_EQ(kExifValueUnsigned, get(1, 274)->valueKind);
    EXPECT_EQ(6, get(1, 274)->v.integer);
    ASSERT_TRUE(get(2, 37380));
    EXPECT_EQ(kExifValueRational, get(2, 37380)->valueKind);
    EXPECT_EQ(-1, get(2, 37380)->v.rational.numerator);
    EXPECT_EQ(3, get(2, 37380)->v.rational.denominator);
    ASSERT_TRUE(get(16, 1));
    // A one-letter reference comes as the character's code in the integer member.
    EXPECT_EQ('N', get(16, 1)->v.integer);
    ASSERT_TRUE(get(16, 2));
    EXPECT_EQ(kExifValueGpsCoord, get(16, 2)->valueKind);
    // The six numbers stay as numerator and denominator in turn, so index 2 is the minutes'
    // numerator, 30.
    EXPECT_EQ(30, get(16, 2)->v.gps[2]);
    EXPECT_EQ(nullptr, get(16, 4));
}

}  // namespace
