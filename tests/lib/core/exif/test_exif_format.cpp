// Display texts of tags: the formatter rules, enumerations and the tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "exif_test_util.h"
#include "lib/core/exif/exif.h"

namespace {

// Checks the display texts of Exif tags in two ways: one tag at a time through exifGetTagText, and
// as a whole tree through exifParseDirectories. Each table row becomes an Exif block of its own,
// built by ExifBuilder, wrapped in a chain node, asked for its text and freed, so no row can
// affect another. The tree test fills several directories of one big-endian block and checks
// grouping, names and texts together.
struct FormatCase {
    int kind;          // IFD the tag is placed in
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes data;        // little-endian
    const char* expect;
};

// A rational is written as two numbers in a row, numerator first, so {10, 2500} is 10/2500 and
// reads as 1/250.
Bytes le32(std::initializer_list<uint32_t> v) {
    ExifBuilder b;
    return b.u32(v);
}

Bytes le16(std::initializer_list<uint32_t> v) {
    ExifBuilder b;
    return b.u16(v);
}

// A null text turns into "<null>", which no row expects, so a tag without a text can't pass for
// the row that expects an empty one.
std::string textOf(const FormatCase& c) {
    ExifBuilder b;
    // Any kind other than 1 and 2 lands in the GPS directory, which suits the rows with 16; a row
    // for another kind needs a branch of its own here.
    std::vector<TestEntry>* ifd = c.kind == 1 ? &b.ifd0 : c.kind == 2 ? &b.exif : &b.gps;
    b.add(*ifd, c.tag, c.type, c.count, c.data);
    MetadataBlock* chain = makeNode(kMetaExif, b.build());
    char* text = exifGetTagText(chain, c.kind, c.tag);
    std::string s = text ? text : "<null>";
    // The text belongs to the caller, so it is copied into s before it is released.
    std::free(text);
    metadataFreeChain(&chain);
    return s;
}

TEST(ExifFormat, TagTexts) {
    // Some texts are computed. Tag 37377 holds a power of two: 8/1 gives 2^-8, shown as 1/256, and
    // 0xFFFFFFFF is -1 in the signed type 10, which gives 2.00. Tag 37378 holds twice the
    // logarithm of the f-number: 3/1 gives 2^1.5, about 2.83, so F2.8. An exposure of 3/40 is
    // 1/13.33 and becomes 1/13.
    const FormatCase cases[] = {
        {1, 274, 3, 1, le16({6}), "right-top (6)"},
        {1, 274, 3, 1, le16({9}), "9"},
        {2, 33434, 5, 1, le32({10, 2500}), "1/250"},
        {2, 33434, 5, 1, le32({13, 10}), "1.3"},
        {2, 33434, 5, 1, le32({3, 40}), "1/13"},
        {2, 33434, 5, 1, le32({2, 1}), "2"},
        {2, 37377, 10, 1, le32({8, 1}), "1/256"},
        {2, 37377, 10, 1, le32({0xFFFFFFFF, 1}), "2.00"},
        {2, 33437, 5, 1, le32({28, 10}), "2.8"},
        {2, 37378, 5, 1, le32({3, 1}), "F2.8"},
        {2, 37386, 5, 1, le32({50, 1}), "50"},
        {2, 37386, 5, 1, le32({58, 10}), "5.8"},
        // Subject distance in metres keeps its fraction.
        {2, 37382, 5, 1, le32({3, 2}), "1.5"},
        {2, 37382, 5, 1, le32({1234, 100}), "12.34"},
        {2, 37382, 5, 1, le32({4, 1}), "4"},
        {1, 282, 5, 1, le32({1, 3}), "0.33"},
        {1, 282, 5, 1, le32({6, 3}), "2"},
        {1, 282, 5, 1, le32({0, 5}), "0"},
        {1, 282, 5, 1, le32({5, 0}), "5/0"},
        {1, 296, 3, 1, le16({2}), "Inch"},
        {1, 296, 3, 1, le16({3}), "Centimeter"},
        {2, 40961, 3, 1, le16({65535}), "Uncalibrated"},
        {2, 40961, 3, 1, le16({1}), "sRGB"},
        {2, 41730, 7, 8, {2, 0, 2, 0, 0, 1, 1, 2}, "[Red,Green][Green,Blue]"},
        {2, 41730, 7, 5, {2, 0, 2, 0, 9}, ""},  // a lone byte makes no pair
        {2, 37121, 7, 4, {1, 2, 3, 0}, "YCbCr"},
        {2, 37121, 7, 4, {4, 5, 6, 0}, "RGB uncompressed"},
        {2, 36864, 7, 4, {'0', '2', '3', '2'}, "02.32"},
        // Each flash value by its own text, as exiftool gives it; bits 1
        // and 2 (return light) once meant no text at all.
        {2, 37385, 3, 1, le16({16}), "Off, Did not fire"},
        {2, 37385, 3, 1, le16({1}), "Fired"},
        {2, 37385, 3, 1, le16({0x0F}), "On, Return detected"},
        {2, 37385, 3, 1, le16({0x5F}), "Auto, Fired, Red-eye reduction, Return detected"},
        {2, 37385, 3, 1, le16({0x42}), "66"},
        {2, 41729, 7, 1, {1}, "A directly photographed image"},
        {2, 41728, 7, 1, {3}, "DSC"},
        {2, 34850, 3, 1, le16({3}), "Aperture priority (3)"},
        {2, 37379, 8, 1, le16({0xFFFF}), "4294967295"},
        {2, 37379, 9, 1, le32({0xFFFFFFFF}), "4294967295"},
        {1, 271, 2, 8, ExifBuilder::ascii("Canon  "), "Canon"},
        {16, 1, 2, 2, ExifBuilder::ascii("N"), "North"},
        {16, 2, 5, 3, le32({48, 1, 51, 1, 3012, 100}), "48\xB0 51' 30.12\""},
        {16, 2, 5, 3, le32({48, 1, 0, 1, 30, 1}), "48\xB0 0' 0.00\""},
        {16, 6, 5, 1, le32({1205, 10}), "120.50"},
    };
    // textOf returns a std::string, so this compares characters and not pointers. The tag in the
    // message tells which row failed, as the loop goes on after a failure.
    for (const FormatCase& c : cases) EXPECT_EQ(c.expect, textOf(c)) << "tag " << c.tag;
}

TEST(ExifFormat, TreeGroupsNamesAndComment) {
    ExifBuilder b;
    b.bigEndian = true;
    b.addAscii(b.ifd0, 271, "NIKON CORPORATION");
    b.addShort(b.ifd0, 274, 6);
    b.addRational(b.exif, 33434, 1, 250);
    b.addShort(b.exif, 305, 0);  // an IFD0 tag in the Exif IFD goes to IFD0's group
    // The first 8 bytes name the character code, the other 8 are the comment. The zero byte inside
    // the comment is expected to come out as a space: "hi there".
    b.add(b.exif, 37510, 7, 16, Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i', 0, 't', 'h', 'e', 'r', 'e'});
    b.addAscii(b.interop, 1, "R98");
    b.addAscii(b.gps, 1, "S");
    b.add(b.gps, 0, 1, 4, Bytes{2, 3, 0, 0});
    b.addLong(b.ifd1, 259, 6);
    b.thumbnail = Bytes{0xFF, 0xD8, 0xFF, 0xD9};
    MetadataBlock* chain = makeNode(kMetaExif, b.build());
    ExifDirectories* tree = exifParseDirectories(chain);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(1, tree->bigEndian);
    // The groups come in this fixed order and not by number: the thumbnail's group 8 stands after
    // GPS with 16.
    const int kinds[] = {1, 2, 4, 16, 8};
    ASSERT_EQ(5, tree->count);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kinds[i], tree->groups[i].kind);
    // Returns a pointer into the tree, valid until exifDirectoriesFree, or null when the tag is
    // missing; hence the ASSERT_TRUE before each use.
    auto find = [&](int kind, int tag) -> const ExifTagEntry* {
        for (int32_t g = 0; g < tree->count; ++g)
            if (tree->groups[g].kind == kind)
                for (int32_t i = 0; i < tree->groups[g].count; ++i)
                    if (tree->groups[g].entries[i].tag == tag) return &tree->groups[g].entries[i];
        return nullptr;
    };
    const ExifTagEntry* make = find(1, 271);
    ASSERT_TRUE(make);
    EXPECT_STREQ("Camera Manufacturer", make->name);
    EXPECT_STREQ("NIKON CORPORATION", make->text);
    EXPECT_EQ(nullptr, make->value);
    ASSERT_TRUE(find(1, 274));
    EXPECT_STREQ("right-top (6)", find(1, 274)->text);
    ASSERT_TRUE(find(1, 305));
    ASSERT_TRUE(find(2, 33434));
    EXPECT_STREQ("1/250", find(2, 33434)->text);
    ASSERT_TRUE(find(2, 37510));
    EXPECT_STREQ("hi there", find(2, 37510)->text);
    ASSERT_TRUE(find(4, 1));
    EXPECT_STREQ("R98", find(4, 1)->text);
    ASSERT_TRUE(find(16, 1));
    EXPECT_STREQ("South", find(16, 1)->text);
    ASSERT_TRUE(find(16, 0));
    EXPECT_STREQ("2.3.0.0", find(16, 0)->text);
    // No entry 513 was added by hand: it comes from setting b.thumbnail.
    ASSERT_TRUE(find(8, 513));
    exifDirectoriesFree(tree);
    metadataFreeChain(&chain);
}

}  // namespace
