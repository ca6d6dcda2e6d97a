// What the TIFF writer puts in its IFDs and strips, read straight from the
// file: strip geometry, palette depth, predictor, inline values, the JPEG
// tables split, self-contained Deflate strips, page chains and the
// metadata tags (read back by exiftool).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/quarnelix/quarnelix.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata.h"
#include "lib/core/writepipe.h"
#include "tests/support/icc_profiles.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Low byte first, as in the little-endian files checked here. A read that would pass the end gives
// 0, so a short file ends the walk in readIfds, or fails a comparison, without touching memory
// outside the vector.
uint32_t le16(const std::vector<uint8_t>& b, uint64_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }
uint32_t le32(const std::vector<uint8_t>& b, uint64_t at) {
    // The top byte is widened before its shift: as an int, a byte of 0x80 or more moved up by 24
    // would reach the sign bit.
    return at + 4 <= b.size() ? uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | uint32_t(b[at + 3]) << 24 : 0;
}

// One 12-byte IFD entry. Both the field and its position are kept because the same four bytes are
// either the value itself or the offset of values stored elsewhere, and a test may need to read
// inline bytes in file order.
struct Entry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t field = 0;      // the value field as a LONG
    uint64_t fieldPos = 0;   // file position of the value field
};

// One directory, keyed by tag. A tag that came twice would keep the later entry, and the map sorts
// by itself, so this type cannot show the order or the repetition of tags in the file.
struct Ifd {
    uint32_t offset = 0;
    std::map<uint16_t, Entry> entries;
    uint32_t next = 0;
    bool has(uint16_t tag) const { return entries.count(tag) != 0; }
    // Values of a SHORT or LONG entry.
    std::vector<uint32_t> values(const std::vector<uint8_t>& file, uint16_t tag) const {
        std::vector<uint32_t> out;
        auto it = entries.find(tag);
        if (it == entries.end()) return out;
        const Entry& e = it->second;
        // Type 3 is SHORT, and anything else is read as four-byte values. Text entries therefore
        // do not go through here: the comment test reads its bytes at fieldPos.
        const int size = e.type == 3 ? 2 : 4;
        // Values of four bytes or fewer sit in the entry, longer ones at the offset it holds. Two
        // SHORTs take 4 bytes and are inline; the three bit depths of an RGB page take 6 and are
        // looked up at field.
        const uint64_t at = uint64_t(e.count) * size <= 4 ? e.fieldPos : e.field;
        for (uint32_t i = 0; i < e.count; ++i) out.push_back(size == 2 ? le16(file, at + 2 * i) : le32(file, at + 4 * i));
        return out;
    }
    // The first value of the tag, or 0xFFFFFFFF when the tag is missing, so a test can expect
    // absence in the same way as a number. For tags with one value per sample, such as 258, the
    // other samples are not looked at.
    uint32_t value(const std::vector<uint8_t>& file, uint16_t tag) const {
        const std::vector<uint32_t> v = values(file, tag);
        return v.empty() ? 0xFFFFFFFF : v[0];
    }
};

// Follows the chain from the offset at byte 4 of the header to a next offset of 0. The byte-order
// mark and the version before it are not examined.
std::vector<Ifd> readIfds(const std::vector<uint8_t>& file) {
    std::vector<Ifd> out;
    uint32_t at = le32(file, 4);
    // The limit of 16 directories ends the walk if the chain loops back on itself, so a wrong next
    // offset shows up as a wrong page count and not as a hang.
    while (at && out.size() < 16 && at + 2 <= file.size()) {
        Ifd ifd;
        ifd.offset = at;
        const uint32_t n = le16(file, at);
        for (uint32_t i = 0; i < n; ++i) {
            // A 2-byte count comes first, then entries of 12 bytes: tag, type at 2, count at 4,
            // value at 8. In a directory at offset 8, entry 2 starts at 8 + 2 + 24 = 34.
            const uint64_t e = at + 2 + 12 * uint64_t(i);
            Entry en;
            en.type = uint16_t(le16(file, e + 2));
            en.count = le32(file, e + 4);
            en.field = le32(file, e + 8);
            en.fieldPos = e + 8;
            ifd.entries[uint16_t(le16(file, e))] = en;
        }
        // The link to the next page follows the last entry, so its place depends on the entry
        // count.
        ifd.next = le32(file, at + 2 + 12 * uint64_t(n));
        out.push_back(ifd);
        at = ifd.next;
    }
    return out;
}

class TiffWriteLayout : public testing::Test {
protected:
    void SetUp() override {
        libraryInit(0, nullptr, 0);
        index_ = formatIndexByName("tiff");
    }
    void TearDown() override {
        // Runs before libraryExit, and also when a test made no bitmap; bm_ starts zeroed for that
        // case and for the first bitmapFree in make.
        bitmapFree(&bm_);
        libraryExit();
    }

    // Replaces bm_ with a new picture, so a test can call it again for each case. Everything set
    // on the record before is gone afterwards: comment, metadata and transparentIndex have to be
    // set after this call. The generator starts from the same seed each time, so equal arguments
    // give equal pixels.
    void make(uint16_t type, int w, int h, int colours = 0) {
        bitmapFree(&bm_);
        std::memset(&bm_, 0, sizeof bm_);
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm_, type, 1, w, h));
        bm_.colorsUsed = int16_t(colours);
        uint32_t seed = 3;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bitmapRow(&bm_, y);
            // Bytes that hold pixels, without the row's padding. Bilevel rows pack eight pixels to
            // a byte: 57 pixels take (57 + 7) / 8 = 8 bytes.
            const int64_t n = type == kPixBilevel ? (w + 7) / 8 : int64_t(w) * bm_.bytesPerPixel;
            for (int64_t x = 0; x < n; ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = uint8_t(x * 3 + y + ((seed >> 20) & 7));
                // Keeps each index or grey level below colorsUsed, since the writer picks the bit
                // depth from that count and a larger value would not fit the packed sample.
                if (colours) row[x] = uint8_t(row[x] % colours);
            }
        }
    }

    // Saves bm_ and returns the whole file. Calls with the default name share one path, so tests
    // compare the returned bytes and not the file on disk. The result is checked with EXPECT
    // because gtest's ASSERT works only in functions returning void.
    std::vector<uint8_t> save(int compression, bool oneStrip = false, const char* name = "t.tif") {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(index_);
        p.compression = int16_t(compression);
        p.tiffOneStrip = uint8_t(oneStrip);
        const std::string path = dir_.file(name);
        EXPECT_EQ(kImageOk, imageSave(path.c_str(), &bm_, &p));
        return readFile(path);
    }

    int index_ = -1;
    BitmapRecord bm_{};
    TempDir dir_;
};

TEST_F(TiffWriteLayout, StripGeometryFollowsCompressionAndOneStripSwitch) {
    make(kPixRgb, 300, 200);
    // 65536 / 300 / 24 = 9 rows per strip.
    std::vector<uint8_t> f = save(0);
    std::vector<Ifd> ifds = readIfds(f);
    ASSERT_EQ(1u, ifds.size());
    EXPECT_EQ(9u, ifds[0].value(f, 278));
    // 278 is the rows per strip and 273 the strip offsets. 200 rows in strips of 9 make 22 full
    // strips (198 rows) and one of 2 rows, hence 23.
    EXPECT_EQ(23u, ifds[0].entries.at(273).count);
    EXPECT_EQ(0u, ifds[0].next);
    // PackBits: one row per strip, also with the one-strip switch.
    f = save(1, true);
    ifds = readIfds(f);
    EXPECT_EQ(1u, ifds[0].value(f, 278));
    EXPECT_EQ(200u, ifds[0].entries.at(273).count);
    // One strip: offsets and counts sit in the entries themselves.
    f = save(4, true);
    ifds = readIfds(f);
    EXPECT_EQ(200u, ifds[0].value(f, 278));
    ASSERT_EQ(1u, ifds[0].entries.at(273).count);
    // With a count of 1 the field is the value itself, so the strip's offset and its length (279)
    // are taken from the entries without a further lookup.
    const uint32_t offset = ifds[0].entries.at(273).field, count = ifds[0].entries.at(279).field;
    ASSERT_LE(uint64_t(offset) + count, f.size());
    // Room for exactly the picture, 300 * 3 * 200 = 180000 bytes. Z_OK together with the full
    // length shows that the single strip is one complete zlib stream holding every row. The first
    // row then matches the bitmap directly, which also shows that option 4 applies no predictor.
    std::vector<uint8_t> rows(size_t(300) * 3 * 200);
    uLongf length = uLongf(rows.size());
    ASSERT_EQ(Z_OK, uncompress(rows.data(), &length, f.data() + offset, count));
    EXPECT_EQ(rows.size(), size_t(length));
    EXPECT_EQ(0, std::memcmp(rows.data(), bitmapRow(&bm_, 0), 300 * 3));
}

TEST_F(TiffWriteLayout, StripsStartEvenAndDeflateStripsStandAlone) {
    make(kPixGrey, 99, 700, 256);
    for (int option : {0, 1, 2, 3, 4}) {
        const std::vector<uint8_t> f = save(option);
        const std::vector<Ifd> ifds = readIfds(f);
        ASSERT_EQ(1u, ifds.size());
        const std::vector<uint32_t> offsets = ifds[0].values(f, 273), counts = ifds[0].values(f, 279);
        ASSERT_EQ(offsets.size(), counts.size());
        for (size_t s = 0; s < offsets.size(); ++s) {
            // TIFF wants data to begin on an even offset. Coded strips can have an odd length, and
            // a 99-pixel grey row is 99 bytes, so the writer has to pad between strips.
            EXPECT_EQ(0u, offsets[s] & 1) << option << " strip " << s;
            ASSERT_LE(uint64_t(offsets[s]) + counts[s], f.size());
        }
        if (option != 4) continue;
        const uint32_t rows = ifds[0].value(f, 278);
        for (size_t s = 0; s < offsets.size(); ++s) {
            // The last strip holds what is left. With 128 rows per strip, strip 5 would have 700 -
            // 640 = 60 rows.
            const uint32_t n = std::min<uint32_t>(rows, 700 - uint32_t(s) * rows);
            std::vector<uint8_t> out(size_t(99) * n);
            uLongf length = uLongf(out.size());
            // Each strip gets its own call, with no state from the one before, so a strip that
            // leaned on earlier data would fail here. The buffer is just the strip's size: surplus
            // rows would return an error in place of Z_OK.
            ASSERT_EQ(Z_OK, uncompress(out.data(), &length, f.data() + offsets[s], counts[s])) << s;
            EXPECT_EQ(0, std::memcmp(out.data(), bitmapRow(&bm_, int32_t(s * rows)), 99)) << s;
        }
    }
}

TEST_F(TiffWriteLayout, PaletteAndGreyDepthFollowColoursUsed) {
    // Three colours: 2 bits and a 12-value colour map.
    make(kPixPalette, 33, 10, 3);
    std::vector<uint8_t> f = save(0);
    std::vector<Ifd> ifds = readIfds(f);
    EXPECT_EQ(2u, ifds[0].value(f, 258));
    EXPECT_EQ(3u, ifds[0].value(f, 262));
    EXPECT_EQ(12u, ifds[0].entries.at(320).count);
    const std::vector<uint32_t> map = ifds[0].values(f, 320);
    // The map holds all reds, then all greens, then all blues, four of each at 2 bits: blue 2 is
    // at 8 + 2 = 10. Multiplying by 257 spreads 8 bits over 16, so that 255 becomes 65535.
    EXPECT_EQ(uint32_t(bm_.palette[kPalRed + 1]) * 257, map[1]);
    EXPECT_EQ(uint32_t(bm_.palette[kPalBlue + 2]) * 257, map[8 + 2]);
    // A 4-bit grey bitmap with the differencing option gets LZW without predictor.
    make(kPixGrey, 33, 10, 16);
    f = save(3);
    ifds = readIfds(f);
    EXPECT_EQ(4u, ifds[0].value(f, 258));
    EXPECT_EQ(5u, ifds[0].value(f, 259));
    // 1 means no differencing. The tag has to be present for this to pass, because a missing one
    // would read as 0xFFFFFFFF.
    EXPECT_EQ(1u, ifds[0].value(f, 317));
    // Option 5 codes every picture JPEG holds: a palette as the colours it
    // names (YCbCr, no colour map), alpha as an extra sample beside RGB, few
    // grey levels at 8 bits.
    const struct {
        uint16_t type;
        int colours;
        int transparent;
        uint32_t samples, photometric;
    } jpegCases[] = {
        {kPixPalette, 200, -1, 3, 6}, {kPixPalette, 16, 5, 4, 2}, {kPixRgba, 0, -1, 4, 2}, {kPixGrey, 16, -1, 1, 1},
    };
    for (const auto& c : jpegCases) {
        SCOPED_TRACE(c.type);
        make(c.type, 33, 10, c.colours);
        // Set after make, which clears the record. -1 means no transparent colour, so the
        // 200-colour palette gives three samples; index 5 in the 16-colour one adds a fourth for
        // alpha, and the page is then stored as RGB (2), not YCbCr (6).
        bm_.transparentIndex = int16_t(c.transparent);
        f = save(5);
        ifds = readIfds(f);
        EXPECT_EQ(7u, ifds[0].value(f, 259));
        EXPECT_EQ(c.samples, ifds[0].value(f, 277));
        EXPECT_EQ(8u, ifds[0].value(f, 258));
        EXPECT_EQ(c.photometric, ifds[0].value(f, 262));
        EXPECT_EQ(0u, ifds[0].entries.count(320));
        EXPECT_EQ(c.samples == 4 ? 1u : 0u, ifds[0].entries.count(338));  // unassociated alpha
    }
}

TEST_F(TiffWriteLayout, BilevelFaxOptions) {
    make(kPixBilevel, 64, 20);
    // 0xFFFFFFFF stands for a missing T4 options tag (292). One-dimensional Group 3 is that tag's
    // default and needs no entry; bit 0 marks the two-dimensional form. The fax codings count 1 as
    // black and so use photometric 0, while the uncompressed page uses 1.
    struct {
        int option;
        uint32_t compression, t4;
    } const kCases[] = {{5, 3, 0xFFFFFFFF}, {6, 3, 1}, {7, 4, 0xFFFFFFFF}, {0, 1, 0xFFFFFFFF}};
    for (const auto& c : kCases) {
        const std::vector<uint8_t> f = save(c.option);
        const std::vector<Ifd> ifds = readIfds(f);
        EXPECT_EQ(c.compression, ifds[0].value(f, 259)) << c.option;
        EXPECT_EQ(c.compression == 1 ? 1u : 0u, ifds[0].value(f, 262)) << c.option;
        EXPECT_EQ(c.t4, ifds[0].value(f, 292)) << c.option;
    }
}

TEST_F(TiffWriteLayout, JpegTablesApartFromAbbreviatedStrips) {
    for (uint16_t type : {kPixGrey, kPixRgb}) {
        make(type, 40, 40, type == kPixGrey ? 256 : 0);
        const std::vector<uint8_t> f = save(5);
        const std::vector<Ifd> ifds = readIfds(f);
        ASSERT_EQ(7u, ifds[0].value(f, 259));
        EXPECT_EQ(type == kPixGrey ? 1u : 6u, ifds[0].value(f, 262));
        EXPECT_EQ(16u, ifds[0].value(f, 278));
        const Entry& t = ifds[0].entries.at(347);
        ASSERT_LE(uint64_t(t.field) + t.count, f.size());
        const std::vector<uint8_t> tables(f.begin() + t.field, f.begin() + t.field + t.count);
        ASSERT_GE(tables.size(), 4u);
        EXPECT_EQ(0xFF, tables[0]);
        EXPECT_EQ(0xD8, tables[1]);
        EXPECT_EQ(0xD9, tables.back());
        int dqt = 0, dht = 0;
        // Walks the segments after the two-byte start marker. A segment's length is big-endian and
        // includes its own two bytes but not the marker, so the next one is 2 + len further on.
        for (size_t i = 2; i + 4 <= tables.size() && tables[i] == 0xFF && tables[i + 1] != 0xD9;) {
            const size_t len = size_t(tables[i + 2]) << 8 | tables[i + 3];
            const uint8_t marker = tables[i + 1];
            // Count tables inside each segment: DQT 65 bytes each (8-bit), DHT 17 + symbols.
            for (size_t p = i + 4; p < i + 2 + len;) {
                // One segment may hold several tables, so tables are counted and not markers. A
                // quantization table is an id byte and 64 values; a Huffman table is an id byte,
                // 16 counts and as many symbols as the counts add up to, so 12 symbols take 17 +
                // 12 = 29 bytes.
                if (marker == 0xDB) {
                    ++dqt;
                    p += 65;
                } else if (marker == 0xC4) {
                    ++dht;
                    size_t symbols = 0;
                    for (int k = 1; k <= 16; ++k) symbols += tables[p + k];
                    p += 17 + symbols;
                } else {
                    break;
                }
            }
            i += 2 + len;
        }
        // Luminance and chrominance each have a quantization table and a DC and an AC Huffman
        // table. The grey page is expected to carry the full set too, although its one component
        // uses half of it.
        EXPECT_EQ(2, dqt);
        EXPECT_EQ(4, dht);
        // Strips carry no tables and no APP0; the frame has the expected components.
        const std::vector<uint32_t> offsets = ifds[0].values(f, 273), counts = ifds[0].values(f, 279);
        // 40 rows in strips of 16 make strips of 16, 16 and 8.
        ASSERT_EQ(3u, offsets.size());
        for (size_t s = 0; s < offsets.size(); ++s) {
            size_t i = offsets[s] + 2;
            ASSERT_EQ(0xD8, f[offsets[s] + 1]);
            bool sawFrame = false;
            // Stops at the scan header (0xDA): coded data follows it, which has no segment lengths
            // to step over.
            while (i + 4 <= offsets[s] + counts[s] && f[i] == 0xFF && f[i + 1] != 0xDA) {
                const uint8_t m = f[i + 1];
                EXPECT_NE(0xDB, m);
                EXPECT_NE(0xC4, m);
                EXPECT_NE(0xE0, m);
                if (m == 0xC0) {
                    sawFrame = true;
                    // In a baseline frame the marker, length, precision, height and width take 9
                    // bytes, then come the component count, the first component's id and its
                    // sampling factors. 0x22 doubles luminance both ways, which makes coding
                    // blocks 16 rows high, the strip height expected above.
                    const int components = f[i + 9];
                    EXPECT_EQ(type == kPixGrey ? 1 : 3, components);
                    EXPECT_EQ(type == kPixGrey ? 0x11 : 0x22, f[i + 11]);
                }
                i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
            }
            EXPECT_TRUE(sawFrame);
        }
    }
}

TEST_F(TiffWriteLayout, CommentOfOneCharacterSitsInTheEntry) {
    make(kPixGrey, 8, 8, 256);
    bm_.comment = strdup("x");
    std::vector<uint8_t> f = save(0);
    std::vector<Ifd> ifds = readIfds(f);
    // The count of 2 includes the closing zero. Two bytes fit in the field, so the text is read at
    // fieldPos and not at an offset.
    const Entry& e = ifds[0].entries.at(270);
    EXPECT_EQ(2u, e.count);
    EXPECT_EQ('x', f[e.fieldPos]);
    EXPECT_EQ(0, f[e.fieldPos + 1]);
}

// ---- multi-page

TEST_F(TiffWriteLayout, MultiPageChainsEveryPage) {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(index_);
    const std::string path = dir_.file("pages.tif");
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&h, path.c_str(), 3, &p));
    struct Page {
        uint16_t type;
        int colours, option;
    } const kPages[] = {{kPixBilevel, 0, 7}, {kPixRgb, 0, 3}, {kPixPalette, 16, 4}};
    std::vector<std::vector<uint8_t>> rgb;
    for (const Page& page : kPages) {
        // Adding the option to the width gives pages 57, 53 and 54 pixels wide, so pages read back
        // in the wrong order could not match.
        make(page.type, 50 + page.option, 30, page.colours);
        p.compression = int16_t(page.option);
        ASSERT_EQ(kImageOk, multiPageAdd(h, &bm_, &p));
        // The expected pixels are taken now, since the next make replaces the bitmap.
        rgb.push_back(fmtest::rgbOf(bm_).data);
    }
    multiPageClose(h);
    const std::vector<uint8_t> f = readFile(path);
    const std::vector<Ifd> ifds = readIfds(f);
    ASSERT_EQ(3u, ifds.size());
    // Each page keeps its own coding: Group 4, then differencing on the LZW page, then Deflate
    // under the code 32946. The next offset of 0 on the last page closes the chain.
    EXPECT_EQ(4u, ifds[0].value(f, 259));
    EXPECT_EQ(2u, ifds[1].value(f, 317));
    EXPECT_EQ(32946u, ifds[2].value(f, 259));
    EXPECT_EQ(0u, ifds[2].next);

    if (haveTool("identify")) {
        const std::string out = dir_.file("identify.txt");
        ASSERT_TRUE(runCapture({"identify", path}, out));
        const std::string text = readText(out);
        // identify prints one line per page.
        EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n')) << text;
        EXPECT_EQ(std::string::npos, text.find("arning")) << text;
    }
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded back;
        fmtest::load(&back, path, page);
        ASSERT_EQ(kImageOk, back.result) << page;
        EXPECT_EQ(3, back.info.imageCount);
        EXPECT_TRUE(rgb[size_t(page)] == fmtest::rgbOf(back.bm).data) << page;
    }
}

// ---- metadata

// A Photoshop resource block holding IPTC records (version and caption).
std::vector<uint8_t> photoshopIptc(const std::string& caption) {
    // Two records, each a 0x1C byte, record number, dataset and big-endian length: version 4, then
    // the caption (0x78). The explicit 11 keeps the zero bytes in the string. The high length byte
    // is fixed at 0, so a caption must be shorter than 256 bytes.
    std::string iptc("\x1C\x02\x00\x00\x02\x00\x04\x1C\x02\x78\x00", 11);
    iptc += char(caption.size());
    iptc += caption;
    // Signature, resource type 0x0404, an empty name and the upper half of the 32-bit size; the
    // two bytes appended next are the lower half.
    std::string b("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0", 24);
    b += char(iptc.size() >> 8);
    b += char(iptc.size() & 0xFF);
    b += iptc;
    // Resources are padded to an even length. The caption "odd" gives 15 bytes of records and a
    // block of 26 + 15 = 41, so one zero is added.
    if (b.size() & 1) b += '\0';
    return std::vector<uint8_t>(b.begin(), b.end());
}

TEST_F(TiffWriteLayout, MetadataReadBackByExiftool) {
    if (!haveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
    make(kPixRgb, 20, 20);
    bm_.comment = strdup("A comment long enough to sit outside the entry");
    // Exif: IFD0 artist, an Exif-IFD date and a GPS latitude reference.
    TagList list{};
    TagEntry entries[3] = {};
    const char artist[] = "Ada Lovelace";
    const char date[] = "2020:01:02 03:04:05";
    // The third number picks the directory: 1 is IFD0, 2 the Exif IFD and 16 the GPS IFD. Text
    // counts include the closing zero, and a short value such as 'N' goes in the number field with
    // no data pointer.
    entries[0] = TagEntry{315, 2, 1, int32_t(sizeof artist), 0, int32_t(sizeof artist), (uint8_t*)artist};
    entries[1] = TagEntry{36867, 2, 2, int32_t(sizeof date), 0, int32_t(sizeof date), (uint8_t*)date};
    entries[2] = TagEntry{1, 2, 16, 2, 'N', 0, nullptr};
    list.entries = entries;
    list.count = 3;
    MetadataBlock* exif = tagListToExif(&list);
    ASSERT_NE(nullptr, exif);
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/tiff</dc:format>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::vector<uint8_t> iptc = photoshopIptc("Harbour at dawn");
    const std::vector<uint8_t> icc = testprofiles::srgb();
    ASSERT_FALSE(icc.empty());
    exif->next = metadataNewNode(kMetaXmp, xmp.data(), int32_t(xmp.size()));
    exif->next->next = metadataNewNode(kMetaIptc, iptc.data(), int32_t(iptc.size()));
    exif->next->next->next = metadataNewNode(kMetaIcc, icc.data(), int32_t(icc.size()));
    bm_.metadata = exif;

    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(index_);
    // The colour profile has to be asked for. Exif, IPTC and XMP are written with the values
    // saveParamsInit sets, as the second save shows by clearing their switches.
    p.flags |= kSaveKeepIcc;
    const std::string path = dir_.file("meta.tif"), out = dir_.file("exif.txt");
    ASSERT_EQ(kImageOk, imageSave(path.c_str(), &bm_, &p));
    ASSERT_TRUE(runCapture({"exiftool", "-s", "-G1", "-a", path}, out));
    const std::string text = readText(out);
    for (const char* want : {"ImageDescription                : A comment long enough", "Artist                          : Ada Lovelace",
                             "DateTimeOriginal                : 2020:01:02 03:04:05", "GPSLatitudeRef",
                             "Caption-Abstract                : Harbour at dawn", "Format                          : image/tiff"})
        EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;
    EXPECT_NE(std::string::npos, text.find("[ICC_Profile]")) << text;
    EXPECT_EQ(std::string::npos, text.find("Warning")) << text;
    ASSERT_TRUE(runCapture({"tiffinfo", "-D", path}, out));
    EXPECT_EQ(std::string::npos, readText(out).find("Warning")) << readText(out);

    // Without the keep switches none of it is written.
    p.keepExif = p.keepIptc = p.keepXmp = 0;
    p.flags &= ~uint32_t(kSaveKeepIcc);
    ASSERT_EQ(kImageOk, imageSave(path.c_str(), &bm_, &p));
    const std::vector<uint8_t> f = readFile(path);
    const std::vector<Ifd> ifds = readIfds(f);
    // In order: artist, XMP, IPTC, the Exif IFD pointer, the colour profile and the GPS IFD
    // pointer. The description (270) is not in the list, so nothing is said here about the
    // comment.
    for (uint16_t tag : {315, 700, 33723, 34665, 34675, 34853}) EXPECT_FALSE(ifds[0].has(tag)) << tag;
}

// A big-endian Exif block as cameras write it, into a little-endian TIFF:
// four-byte UNDEFINED values and pairs of SHORTs keep their values, tags of
// the Exif IFD that the block left in IFD0 go to the Exif IFD (libtiff
// takes them for unknown IFD0 tags otherwise), the interoperability IFD
// comes along, the orientation stays for viewers, and IPTC is a LONG
// array. Through a single save and a page of a multi-page file alike.
TEST_F(TiffWriteLayout, BigEndianExifAsExiftoolReadsIt) {
    if (!haveTool("exiftool") || !haveTool("tiffinfo")) GTEST_SKIP() << "exiftool or libtiff-tools missing";
    make(kPixRgb, 12, 10);
    const char date[] = "2020:01:02 03:04:05";
    uint8_t version[] = {'0', '2', '3', '1'}, components[] = {1, 2, 3, 0}, source[] = {3}, scene[] = {1};
    // SHORT pairs in the block's byte order: 0, 10, 0, 20 is 10 and 20. Copied unswapped into the
    // little-endian file they would read as 2560 and 5120. The UNDEFINED bytes above must stay as
    // they are: swapped like a LONG, version 0231 would become 1320.
    uint8_t area[] = {0, 10, 0, 20}, pages[] = {0, 1, 0, 3}, interop[] = {'R', '9', '8', 0};
    TagEntry entries[] = {
        {274, 3, 1, 1, 6, 0, nullptr},
        {297, 3, 1, 2, 0, 4, pages},
        {36867, 2, 1, int32_t(sizeof date), 0, int32_t(sizeof date), (uint8_t*)date},  // left in IFD0
        {36864, 7, 2, 4, 0, 4, version},
        {37121, 7, 2, 4, 0, 4, components},
        {41728, 7, 2, 1, 0, 1, source},
        {41729, 7, 2, 1, 0, 1, scene},
        {37396, 3, 2, 2, 0, 4, area},
        {1, 2, 4, 4, 0, 4, interop},
    };
    TagList list{};
    list.entries = entries;
    list.count = int32_t(sizeof entries / sizeof entries[0]);
    list.bigEndian = 1;
    bm_.metadata = tagListToExif(&list);
    ASSERT_NE(nullptr, bm_.metadata);
    const std::vector<uint8_t> iptc = photoshopIptc("odd");
    bm_.metadata->next = metadataNewNode(kMetaIptc, iptc.data(), int32_t(iptc.size()));
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(index_);
    const std::string single = dir_.file("single.tif"), paged = dir_.file("paged.tif");
    ASSERT_EQ(kImageOk, imageSave(single.c_str(), &bm_, &p));
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&h, paged.c_str(), 2, &p));
    ASSERT_EQ(kImageOk, multiPageAdd(h, &bm_, &p));
    ASSERT_EQ(kImageOk, multiPageAdd(h, &bm_, &p));
    multiPageClose(h);
    for (const std::string& path : {single, paged}) {
        SCOPED_TRACE(path);
        const std::string out = dir_.file("exif.txt");
        // With -n exiftool prints stored numbers, so the orientation is compared as 6 and not as a
        // phrase.
        ASSERT_TRUE(runCapture({"exiftool", "-n", "-s", "-G1", "-a", "-IFD0:all", "-ExifIFD:all", "-InteropIFD:all",
                                "-IPTC:all", path},
                               out));
        const std::string text = readText(out);
        for (const char* want :
             {"[IFD0]          Orientation                     : 6", "[IFD0]          PageNumber                      : 1 3",
              "[ExifIFD]       DateTimeOriginal                : 2020:01:02 03:04:05",
              "[ExifIFD]       ExifVersion                     : 0231",
              "[ExifIFD]       ComponentsConfiguration         : 1 2 3 0",
              "[ExifIFD]       FileSource                      : 3", "[ExifIFD]       SceneType                       : 1",
              "[ExifIFD]       SubjectArea                     : 10 20",
              "[InteropIFD]    InteropIndex                    : R98",
              "[IPTC]          Caption-Abstract                : odd"})
            EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;
        EXPECT_EQ(std::string::npos, text.find("[IFD0]          DateTimeOriginal")) << text;
        // libtiff knows every tag here but the interoperability pointer.
        ASSERT_TRUE(runCapture({"tiffinfo", "-D", path}, out));
        std::string warnings = readText(out);
        // Removes just this phrase, 28 characters long, wherever it occurs. An unknown-field
        // message for another tag stays in the text and fails the next check.
        for (size_t at; (at = warnings.find("Unknown field with tag 40965")) != std::string::npos;) warnings.erase(at, 28);
        EXPECT_EQ(std::string::npos, warnings.find("Unknown field")) << warnings;
        const std::vector<uint8_t> f = readFile(path);
        const std::vector<Ifd> ifds = readIfds(f);
        ASSERT_FALSE(ifds.empty());
        ASSERT_TRUE(ifds[0].has(33723));
        EXPECT_EQ(4u, ifds[0].entries.at(33723).type);
    }
}

TEST_F(TiffWriteLayout, DamagedIptcBlocksAreLeftOut) {
    make(kPixGrey, 8, 8, 256);
    std::vector<uint8_t> good = photoshopIptc("caption");
    // The first cut, at 20 bytes, ends right after the resource type, the second four bytes into
    // the records. The third block claims a name of 200 bytes and stops there.
    const std::vector<std::vector<uint8_t>> damaged = {
        std::vector<uint8_t>(good.begin(), good.begin() + 20),       // cut inside the resource header
        std::vector<uint8_t>(good.begin(), good.begin() + 30),       // cut inside the records
        {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M', 4, 4, 200},
    };
    for (const std::vector<uint8_t>& d : damaged) {
        metadataFreeChain(&bm_.metadata);
        bm_.metadata = metadataNewNode(kMetaIptc, d.data(), int32_t(d.size()));
        const std::vector<uint8_t> f = save(0);
        const std::vector<Ifd> ifds = readIfds(f);
        ASSERT_EQ(1u, ifds.size());
        // The tag may be missing altogether. If it is written, its count may not exceed the bytes
        // that were supplied.
        if (ifds[0].has(33723)) {
            const Entry& e = ifds[0].entries.at(33723);
            EXPECT_LE(e.count, d.size());
        }
    }
}

// Metadata comes from files: damaged Exif and IPTC blocks give a clean
// save, never a crash or a read past the block (run under the sanitizers).
TEST_F(TiffWriteLayout, DamagedMetadataCorpus) {
    make(kPixRgb, 8, 8);
    TagList list{};
    const char artist[] = "Someone with a name";
    const char date[] = "2021:05:06 07:08:09";
    TagEntry entries[3] = {};
    entries[0] = TagEntry{315, 2, 1, int32_t(sizeof artist), 0, int32_t(sizeof artist), (uint8_t*)artist};
    entries[1] = TagEntry{36867, 2, 2, int32_t(sizeof date), 0, int32_t(sizeof date), (uint8_t*)date};
    entries[2] = TagEntry{274, 3, 1, 1, 6, 0, nullptr};
    list.entries = entries;
    list.count = 3;
    MetadataBlock* exif = tagListToExif(&list);
    ASSERT_NE(nullptr, exif);
    // The valid block's bytes are copied out before the node is freed; the damaged copies are made
    // from them and each pass builds a new node.
    const std::vector<uint8_t> exifBytes(exif->data, exif->data + exif->size);
    metadataFreeChain(&exif);
    const std::vector<uint8_t> iptc = photoshopIptc("a caption of some length");
    const std::vector<std::vector<uint8_t>> damagedExif = fmtest::damagedCopies(exifBytes, 31, 40, 15);
    const std::vector<std::vector<uint8_t>> damagedIptc = fmtest::damagedCopies(iptc, 32, 20, 10);
    // One index runs over both lists: the Exif copies first, then the IPTC copies at i less the
    // number of Exif ones.
    for (size_t i = 0; i < damagedExif.size() + damagedIptc.size(); ++i) {
        const bool isExif = i < damagedExif.size();
        const std::vector<uint8_t>& d = isExif ? damagedExif[i] : damagedIptc[i - damagedExif.size()];
        metadataFreeChain(&bm_.metadata);
        // The old node has been freed by now, so an empty copy is skipped with the bitmap holding
        // no metadata.
        if (d.empty()) continue;
        bm_.metadata = metadataNewNode(isExif ? kMetaExif : kMetaIptc, d.data(), int32_t(d.size()));
        const std::vector<uint8_t> f = save(2);
        // save has already checked the result. One directory shows that the damaged block did not
        // upset the page chain of the file around it.
        ASSERT_EQ(1u, readIfds(f).size()) << i;
    }
}

}  // namespace
