// IPTC records: decoding, encoding, the record helpers, and the exiftool and
// exiv2 views of what we read and write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "exif_test_util.h"
#include "lib/core/exif/iptc.h"

namespace {

// A Photoshop block holding resource 1028 with the given IIM data; the
// declared data length may differ from the data's.
Bytes photoshopBlock(const Bytes& iim, int declared = -1, const Bytes& before = {}) {
    // The 14 bytes copied are 13 characters plus the string's terminating zero, which belongs to
    // the signature.
    const char* signature = "Photoshop 3.0";
    Bytes b(signature, signature + 14);
    for (uint8_t c : before) b.push_back(c);
    // A declared value of -1 means the true size. Only the low 16 bits reach the header, so test
    // data has to stay below 65536 bytes.
    const size_t n = declared < 0 ? iim.size() : size_t(declared);
    // The resource header takes 12 bytes: "8BIM", the id 0x0404 = 1028, an empty name padded to
    // two bytes, and a big-endian 32-bit length. With the signature that puts the data at byte 26.
    for (uint8_t c : {uint8_t('8'), uint8_t('B'), uint8_t('I'), uint8_t('M'), uint8_t(4), uint8_t(4), uint8_t(0),
                      uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(n >> 8), uint8_t(n)})
        b.push_back(c);
    // No pad byte follows odd-sized data here; a test that compares whole blocks adds it itself.
    b.insert(b.end(), iim.begin(), iim.end());
    return b;
}

// Builds one IIM dataset: a 0x1C tag byte, record, number, a big-endian 16-bit length and the
// text. For example (2, 25, "one") gives 1C 02 19 00 03 and the three letters. A declared length
// makes the header disagree with the text.
Bytes dataset(int record, int number, const std::string& text, int declared = -1) {
    const size_t n = declared < 0 ? text.size() : size_t(declared);
    Bytes d = {0x1C, uint8_t(record), uint8_t(number), uint8_t(n >> 8), uint8_t(n)};
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Zeroing gives null texts and empty lists, so the destructor's iptcClear has a defined state even
// if a test never fills the record. The destructor also covers the early return of a failed
// ASSERT.
struct Record {
    IptcRecord r;
    Record() { std::memset(&r, 0, sizeof r); }
    ~Record() { iptcClear(&r); }
};

TEST(Iptc, EncodesInDatasetOrder) {
    for (int utf8 : {0, 1}) {
        Record rec;
        iptcListAppend(&rec.r.lists[kIptcKeywords], "a");
        iptcListAppend(&rec.r.lists[kIptcKeywords], "b");
        iptcSetField(&rec.r, 120, "c");
        rec.r.utf8 = utf8;
        // Starting from a null chain makes the store create the node itself.
        MetadataBlock* chain = nullptr;
        ASSERT_EQ(kImageOk, iptcStoreInChain(&chain, &rec.r));
        ASSERT_TRUE(chain);
        // Record 1, dataset 90 with the three bytes ESC % G announces UTF-8. It has to come before
        // the record 2 data, and is expected only when the utf8 flag is set.
        const Bytes marker = {0x1C, 0x01, 0x5A, 0x00, 0x03, 0x1B, 0x25, 0x47};
        const Bytes body = {0x1C, 2, 0x19, 0, 1, 'a', 0x1C, 2, 0x19, 0, 1, 'b', 0x1C, 2, 0x78, 0, 1, 'c'};
        Bytes data = utf8 ? concat({marker, body}) : body;
        Bytes expect = photoshopBlock(data);
        if (data.size() & 1) expect.push_back(0);
        EXPECT_EQ(expect, Bytes(chain->data, chain->data + chain->size));
        // The body is 3 datasets of 6 bytes, so the sizes are 18 + 26 = 44 without the marker and
        // 26 + 26 = 52 with it.
        EXPECT_EQ(int32_t(data.size() + (data.size() & 1) + 26), chain->size);
        Record back;
        ASSERT_TRUE(iptcReadFromChain(chain, &back.r, 0));
        EXPECT_EQ(utf8, back.r.utf8);
        ASSERT_EQ(2, back.r.lists[kIptcKeywords].count);
        EXPECT_STREQ("c", back.r.datasets[120].text);
        metadataFreeChain(&chain);
    }
}

TEST(Iptc, DecodingCases) {
    // Repeated datasets behave differently by number: 25 is a list and collects all three values
    // in order, while 5 holds a single value and the later "Title" wins over "old".
    const Bytes three = concat({dataset(2, 25, "one"), dataset(2, 25, "two"), dataset(2, 25, "three"),
                                dataset(2, 5, "old"), dataset(2, 5, "Title")});
    const struct {
        const char* what;
        Bytes block;
        const char* keywords;  // joined, or null
        // Null also marks a block in which nothing can be found, so the checks below use it as the
        // expected result of reading and of iptcChainHasData.
        const char* title;
    } cases[] = {
        {"plain", photoshopBlock(three), "one, two, three", "Title"},
        {"length zero reads to the end", photoshopBlock(three, 0), "one, two, three", "Title"},
        {"garbage before the first dataset", photoshopBlock(concat({Bytes(200, 0x55), three})), "one, two, three", "Title"},
        {"other resources first", photoshopBlock(three, -1, Bytes{'8', 'B', 'I', 'M', 4, 0x0C, 0, 0, 0, 0, 0, 0}),
         "one, two, three", "Title"},
        {"dataset longer than the data", photoshopBlock(concat({dataset(2, 25, "k"), dataset(2, 5, "cut", 5000)})), "k",
         "cut"},
        {"declared length beyond the node", photoshopBlock(dataset(2, 5, "T"), 4000), nullptr, "T"},
        {"no resource", concat({Bytes{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0}, three}),
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        MetadataBlock* chain = makeNode(kMetaIptc, c.block);
        // The list comes back as one joined string that the caller frees; an absent dataset gives
        // null, which EXPECT_STREQ matches only with null.
        char* k = iptcGetDataset(chain, 25, nullptr);
        char* t = iptcGetDataset(chain, 5, nullptr);
        EXPECT_STREQ(c.keywords, k) << c.what;
        EXPECT_STREQ(c.title, t) << c.what;
        std::free(k);
        std::free(t);
        Record rec;
        EXPECT_EQ(c.title != nullptr, iptcReadFromChain(chain, &rec.r, 0)) << c.what;
        EXPECT_STREQ(c.title, rec.r.datasets[5].text) << c.what;
        EXPECT_EQ(c.title != nullptr, iptcChainHasData(chain)) << c.what;
        metadataFreeChain(&chain);
    }
}

TEST(Iptc, CopyMergesListsAndStoreReplacesTheNode) {
    Record a, b;
    iptcListAppend(&a.r.lists[kIptcKeywords], "Word");
    iptcListAppend(&b.r.lists[kIptcKeywords], "word");
    iptcListAppend(&b.r.lists[kIptcKeywords], "new");
    iptcSetField(&a.r, 80, "gone");
    iptcSetField(&b.r, 90, "City");
    // Lists are merged and single fields are replaced. "word" differs from "Word" only in case, so
    // the existing spelling stays and just "new" is added; field 80 disappears because the source
    // lacks it.
    iptcCopy(&a.r, &b.r);
    ASSERT_EQ(2, a.r.lists[kIptcKeywords].count);
    EXPECT_STREQ("Word", a.r.lists[kIptcKeywords].items[0]);
    EXPECT_STREQ("new", a.r.lists[kIptcKeywords].items[1]);
    EXPECT_EQ(nullptr, a.r.datasets[80].text);
    EXPECT_STREQ("City", a.r.datasets[90].text);
    // Setting an empty text removes the field instead of keeping an empty string.
    iptcSetField(&a.r, 90, "");
    EXPECT_EQ(nullptr, a.r.datasets[90].text);

    MetadataBlock* chain = makeNode(kMetaExif, Bytes{'E', 'x', 'i', 'f', 0, 0});
    // The old node carries another resource and a title, so the checks after the store can tell
    // replacing from merging.
    chain->next = makeNode(kMetaIptc,
                           photoshopBlock(dataset(2, 5, "x"), -1, Bytes{'8', 'B', 'I', 'M', 4, 0x0C, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(kImageOk, iptcStoreInChain(&chain, &a.r));
    ASSERT_TRUE(chain->next);
    EXPECT_EQ(nullptr, chain->next->next);
    const Bytes stored(chain->next->data, chain->next->data + chain->next->size);
    // Byte 14 is just past the signature: the 1028 resource now comes first, where the old node
    // had 0x040C.
    EXPECT_EQ(Bytes({'8', 'B', 'I', 'M', 4, 4}), Bytes(stored.begin() + 14, stored.begin() + 20));
    char* t = iptcGetDataset(chain, 5, nullptr);
    EXPECT_EQ(nullptr, t);
    metadataFreeChain(&chain);
    // The texts must be null after clearing, since the destructor clears the same record again.
    iptcClear(&a.r);
    for (const IptcDataset& d : a.r.datasets) EXPECT_EQ(nullptr, d.text);
}

std::string exiftoolIptc(const std::string& file) {
    std::string out;
    // With -T the values come as one tab-separated row in the order of the options, with list
    // items joined by ", "; the expected strings below depend on that order.
    runTool({"exiftool", "-T", "-IPTC:Keywords", "-IPTC:Caption-Abstract", "-IPTC:City", "-IPTC:ObjectName",
             "-IPTC:SupplementalCategories", "-IPTC:CodedCharacterSet", file},
            &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Iptc, AgreesWithExiftoolAndExiv2) {
    if (!haveTool("exiftool") || !haveTool("convert") || !haveTool("exiv2"))
        GTEST_SKIP() << "exiftool, exiv2 or ImageMagick missing";
    TempDir dir;
    const std::string base = dir.file("base.jpg"), theirs = dir.file("theirs.jpg"), ours = dir.file("ours.jpg");
    ASSERT_EQ(0, runTool({"convert", "-size", "16x16", "xc:white", "-strip", base}));
    // exiftool edits its file in place, so it gets a copy and the base stays free of metadata for
    // our own segment later.
    runTool({"cp", base, theirs});
    // The literal is split after \xAF because the "c" of "code" would otherwise be read as another
    // hex digit.
    ASSERT_EQ(0, runTool({"exiftool", "-q", "-overwrite_original", "-codedcharacterset=utf8", "-IPTC:Keywords=alpha",
                          "-IPTC:Keywords=beta gamma", "-IPTC:Keywords=\xC3\x9Cn\xC3\xAF" "code",
                          "-IPTC:Caption-Abstract=A caption", "-IPTC:City=Berlin", "-IPTC:ObjectName=Title",
                          "-IPTC:SupplementalCategories=cat1", theirs}));
    const std::string expected = exiftoolIptc(theirs);
    ASSERT_EQ("alpha, beta gamma, \xC3\x9Cn\xC3\xAF" "code\tA caption\tBerlin\tTitle\tcat1\tUTF8", expected);

    // Segment 0xED is APP13. The explicit length 14 keeps the zero byte that a plain conversion
    // from the literal would drop.
    const Bytes block = jpegSegment(readFile(theirs), 0xED, std::string("Photoshop 3.0\0", 14));
    ASSERT_FALSE(block.empty());
    MetadataBlock* chain = makeNode(kMetaIptc, block);
    Record rec;
    ASSERT_TRUE(iptcReadFromChain(chain, &rec.r, 0));
    EXPECT_EQ(1, rec.r.utf8);
    EXPECT_EQ(1, rec.r.hasData);
    char* keywords = iptcGetDataset(chain, 25, nullptr);
    std::ostringstream mine;
    // Rebuilds exiftool's row column by column; the character set is a literal here because the
    // utf8 flag is checked above.
    mine << keywords << '\t' << rec.r.datasets[120].text << '\t' << rec.r.datasets[90].text << '\t'
         << rec.r.datasets[5].text << '\t' << rec.r.lists[kIptcSupplementalCategory].items[0] << "\tUTF8";
    std::free(keywords);
    EXPECT_EQ(expected, mine.str());

    // Our encoding of the same record reads back in both tools.
    iptcListAppend(&rec.r.lists[kIptcKeywords], "delta");
    iptcSetField(&rec.r, 90, "M\xC3\xBCnchen");
    // The store replaces the node read from exiftool's file, so chain->data below is our encoding.
    ASSERT_EQ(kImageOk, iptcStoreInChain(&chain, &rec.r));
    writeFile(ours, jpegWithSegment(readFile(base), 0xED, Bytes(chain->data, chain->data + chain->size)));
    EXPECT_EQ("alpha, beta gamma, \xC3\x9Cn\xC3\xAF" "code, delta\tA caption\tM\xC3\xBCnchen\tTitle\tcat1\tUTF8",
              exiftoolIptc(ours));
    std::string exiv2;
    // Only substrings are looked for, which keeps the test independent of how exiv2 lays out its
    // columns.
    runTool({"exiv2", "-pi", ours}, &exiv2);
    EXPECT_NE(std::string::npos, exiv2.find("Iptc.Application2.City")) << exiv2;
    EXPECT_NE(std::string::npos, exiv2.find("M\xC3\xBCnchen")) << exiv2;
    EXPECT_NE(std::string::npos, exiv2.find("delta")) << exiv2;
    EXPECT_NE(std::string::npos, exiv2.find("Iptc.Application2.Caption")) << exiv2;
    metadataFreeChain(&chain);
}

}  // namespace
