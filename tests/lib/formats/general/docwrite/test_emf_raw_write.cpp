// The EMF writer (record layout, parsed and drawn by emf2svg) and the raw
// writer (byte layout of every channel order and plane mode).
#include <gtest/gtest.h>

#include <algorithm>

#include "docwrite_test_util.h"

using namespace doctest;

namespace {

// The bytes are put together low byte first. Each is widened to 32 bits before its shift, so a
// high byte such as 0x80 cannot run into the sign bit of an int. There is no bounds check: the
// caller must know that four bytes exist from the given offset.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The offset is kept with type and size because the fields inside a record, and the offsets stored
// in it, are counted from the start of that record.
struct EmfRecordInfo {
    uint32_t type, size;
    size_t at;
};

// Walks the records; false when a size does not add up.
bool emfRecords(const Bytes& b, std::vector<EmfRecordInfo>* out) {
    size_t at = 0;
    // Eight bytes, type and size, must be left before a record can be read. One to seven stray
    // bytes end the loop and then fail the final comparison.
    while (at + 8 <= b.size()) {
        const uint32_t type = le32(b, at), size = le32(b, at + 4);
        // A size below 8 could not cover its own type and size fields, and a size of 0 would keep
        // the walk on the same record for good. Sizes must also be multiples of 4 and end inside
        // the file.
        if (size < 8 || size % 4 || at + size > b.size()) return false;
        out->push_back({type, size, at});
        at += size;
        // Type 14 ends the list, so bytes after it are not walked but make the result false. A
        // list without that record still passes if it ends exactly at the file end, which is why
        // the test below checks the last type itself.
        if (type == 14) break;
    }
    return at == b.size();
}

// A picture of 100 rows must give 104 records: the header, the brush, the frame fill, one transfer
// for each row and the end record.
TEST(EmfWrite, RecordsAddUpForEveryPixelClass) {
    fmtest::libraryUp();
    TempDir dir;
    for (Kind kind : {kBilevel, kGrey, kPalette, kRgb}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Picture pic;
        makePicture(&pic.bm, kind, 100, 100);
        const std::string emf = dir.file("pic.emf");
        ASSERT_EQ(save(emf, &pic.bm, "emf"), kImageOk);
        const Bytes b = readFile(emf);
        std::vector<EmfRecordInfo> recs;
        ASSERT_TRUE(emfRecords(b, &recs));
        // This has to stop the test on failure, because the code below indexes records 0 to 102
        // without looking at the count again.
        ASSERT_EQ(recs.size(), 104u);
        EXPECT_EQ(recs[0].type, 1u);
        // The header is the first record and starts at offset 0, so its fields at 40, 48 and 52
        // can be read without adding a record offset.
        EXPECT_EQ(le32(b, 40), 0x464D4520u);
        EXPECT_EQ(le32(b, 48), b.size());      // bytes
        EXPECT_EQ(le32(b, 52), recs.size());   // records
        EXPECT_EQ(recs[1].type, 37u);          // stock black brush
        // The high bit marks a stock object in EMF, so no record that creates a brush has to come
        // before this one.
        EXPECT_EQ(le32(b, recs[1].at + 8), 0x80000004u);
        EXPECT_EQ(recs[2].type, 76u);          // pattern fill of the frame
        EXPECT_EQ(recs.back().type, 14u);
        // Grey is written like a palette picture, at 8 bits with a full table of 256 entries.
        // Colour rows have 24 bits and no table, and bilevel rows have two entries.
        const uint32_t bits = kind == kBilevel ? 1 : kind == kRgb ? 24 : 8;
        const uint32_t entries = kind == kBilevel ? 2 : kind == kRgb ? 0 : 256;
        for (int y = 0; y < 100; ++y) {
            // Records 0 to 2 are the header, brush and fill, so row y is record 3 + y. Row 99 is
            // record 102, just before the end record.
            const EmfRecordInfo& r = recs[size_t(3 + y)];
            ASSERT_EQ(r.type, 80u);
            EXPECT_EQ(le32(b, r.at + 28), uint32_t(y));  // destination row
            const uint32_t bmi = le32(b, r.at + 48), bmiSize = le32(b, r.at + 52);
            // The bitmap description is a 40-byte header and 4 bytes per table entry: 48 bytes for
            // bilevel, 1064 for grey and palette, 40 for colour.
            EXPECT_EQ(bmiSize, 40 + 4 * entries);
            // One byte of the depth field is enough here, as the depths 1, 8 and 24 all fit in it.
            EXPECT_EQ(uint16_t(b[r.at + bmi + 14]), bits);
            EXPECT_EQ(le32(b, r.at + bmi + 32), kind == kBilevel ? 2u : entries);
            // Rows are padded to whole 32-bit words. For 100 pixels that gives 16 bytes at 1 bit,
            // 100 bytes at 8 bits and 300 bytes at 24 bits.
            EXPECT_EQ(le32(b, r.at + 60), (bits * 100 + 31) / 32 * 4);
        }
    }
}

// Decodes the row transfers as a metafile player would: each record's
// bitmap description and bits, drawn at its destination row.
oracle::Image drawRows(const Bytes& b, const std::vector<EmfRecordInfo>& recs, int w, int h) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = 3;
    im.data.assign(size_t(w) * h * 3, 0);  // the black frame
    for (const EmfRecordInfo& r : recs) {
        if (r.type != 80) continue;
        // Both offsets in the record count from its own start, so the record position is added to
        // each.
        const size_t bmi = r.at + le32(b, r.at + 48), bits = r.at + le32(b, r.at + 56);
        const uint32_t y = le32(b, r.at + 28), depth = b[bmi + 14];
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &im.data[(size_t(y) * w + x) * 3];
            if (depth == 24) {
                // The file holds blue, green, red, and the index 2 - c turns that into red, green,
                // blue.
                for (int c = 0; c < 3; ++c) px[c] = b[bits + size_t(x) * 3 + 2 - c];
                continue;
            }
            // The leftmost pixel is the top bit of its byte: pixel 10 is in byte 1, shifted down
            // by 5. At 8 bits the byte is the table index itself.
            const uint32_t index = depth == 1 ? (b[bits + x / 8] >> (7 - x % 8)) & 1 : b[bits + x];
            // The table starts right after the 40-byte header. Index 3, for example, is at bmi +
            // 52, again with blue first.
            const size_t entry = bmi + 40 + 4 * index;
            for (int c = 0; c < 3; ++c) px[c] = b[entry + 2 - c];
        }
    }
    return im;
}

// The 16 rows give 20 records with the four around them. The checks look for exact text in the
// converter's log, spacing included.
TEST(EmfWrite, Emf2svgParsesEveryRecordAndTheRowsHoldOurPixels) {
    REQUIRE_TOOL("emf2svg-conv");
    fmtest::libraryUp();
    TempDir dir;
    for (Kind kind : {kBilevel, kGrey, kPalette, kRgb}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Picture pic;
        makePicture(&pic.bm, kind, 24, 16);
        const std::string emf = dir.file("pic.emf"), svg = dir.file("pic.svg");
        ASSERT_EQ(save(emf, &pic.bm, "emf"), kImageOk);
        bool ok = false;
        const std::string log = toolText({"emf2svg-conv", "-v", "-i", emf, "-o", svg}, &ok);
        ASSERT_TRUE(ok) << log;
        // The player reads every record, in order, with our values.
        size_t count = 0;
        // The next search starts one character after the last hit, otherwise it would find the
        // same place again. The count equals the rows as long as the log names the record once per
        // transfer.
        for (size_t at = log.find("U_EMR_SETDIBITSTODEVICE"); at != std::string::npos;
             at = log.find("U_EMR_SETDIBITSTODEVICE", at + 1))
            ++count;
        EXPECT_EQ(count, 16u);
        EXPECT_NE(log.find("nRecords:       20"), std::string::npos);
        // The source size of a transfer is one row of 24 pixels.
        EXPECT_NE(log.find("cSrc:           {24,1}"), std::string::npos);
        EXPECT_NE(log.find("U_EMR_EOF"), std::string::npos);
        EXPECT_NE(readText(svg).find("fill:#000000"), std::string::npos);  // the frame
        const Bytes b = readFile(emf);
        std::vector<EmfRecordInfo> recs;
        ASSERT_TRUE(emfRecords(b, &recs));
        // The SVG is searched just for the black fill. The pixels are compared here, from the EMF
        // itself, against the picture that was saved.
        EXPECT_TRUE(fmtest::sameRgb(drawRows(b, recs, 24, 16), fmtest::rgbOf(pic.bm)));
    }
}

// A missing folder is reported as a write error here, while the raw writer reports the same case
// as kImageCannotCreate. The pixels alone take 30000 bytes, so a limit of 5000 stops the save
// partway.
TEST(EmfWrite, UnwritableTargetAndFullDisk) {
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    makePicture(&pic.bm, kRgb, 100, 100);
    EXPECT_EQ(save(dir.file("missing/x.emf"), &pic.bm, "emf"), kImageWriteError);
    const std::string full = dir.file("full.emf");
    EXPECT_EQ(saveWithFileSizeLimit(full, &pic.bm, paramsFor("emf"), 5000), kImageWriteError);
    // A save that fails after it has begun must not leave a partial file behind.
    EXPECT_FALSE(exists(full));
}

// ---- raw

SaveParams rawParams(int order, int planes, int header = 0) {
    SaveParams p = paramsFor("raw");
    p.rawChannelOrder = int16_t(order);
    p.rawPlaneMode = int16_t(planes);
    p.rawHeaderSize = header;
    return p;
}

// A 3 × 2 picture of known values.
void knownPicture(BitmapRecord* bm, uint16_t type) {
    // Channel c of pixel number i gets 16 * i + c + 1. The last channel of the first pixel in row
    // 1 is thus 51 for RGB. The highest value is 84, so neither 0 nor 255 occurs and picture bytes
    // cannot be mistaken for header zeros or filled-in alpha.
    ASSERT_EQ(kImageOk, bitmapAllocate(bm, type, 1, 3, 2));
    const int n = type == kPixRgba ? 4 : 3;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < n; ++c) bitmapRow(bm, y)[x * n + c] = uint8_t(16 * (y * 3 + x) + c + 1);
}

TEST(RawWrite, ChannelOrdersAndPlaneModes) {
    fmtest::libraryUp();
    TempDir dir;
    Picture rgba;
    knownPicture(&rgba.bm, kPixRgba);
    const std::string file = dir.file("out.raw");
    // RGBA with a 512-byte header: 4 bytes a pixel from offset 512.
    SaveParams p = rawParams(2, 0, 512);
    ASSERT_EQ(imageSave(file.c_str(), &rgba.bm, &p), kImageOk);
    Bytes b = readFile(file);
    // Six pixels of four bytes make the 24 bytes after the header.
    ASSERT_EQ(b.size(), 512u + 24);
    EXPECT_EQ(std::count(b.begin(), b.begin() + 512, 0), 512);
    EXPECT_EQ(Bytes(b.begin() + 512, b.begin() + 520), (Bytes{1, 2, 3, 4, 17, 18, 19, 20}));

    Picture rgb;
    knownPicture(&rgb.bm, kPixRgb);
    // The row length also sets the expected file size: 9 bytes for three channels and 12 for four,
    // doubled for the two rows.
    struct Case {
        int order, planes;
        Bytes firstRow;  // the bytes of row 0
    };
    // In plane mode 1 the channels are split within a row, so row 0 holds its three reds, then its
    // greens, then its blues, before row 1 starts. The source has no alpha, so orders with a
    // fourth channel write 255 for it.
    const Case cases[] = {
        {0, 0, {1, 2, 3, 17, 18, 19, 33, 34, 35}},
        {1, 0, {3, 2, 1, 19, 18, 17, 35, 34, 33}},
        {0, 1, {1, 17, 33, 2, 18, 34, 3, 19, 35}},
        {0, 2, {1, 2, 3, 17, 18, 19, 33, 34, 35}},  // mode 2 is interleaved
        {3, 0, {255, 3, 2, 1, 255, 19, 18, 17, 255, 35, 34, 33}},
        {4, 1, {255, 255, 255, 1, 17, 33, 2, 18, 34, 3, 19, 35}},
        {5, 0, {1, 2, 3, 17, 18, 19, 33, 34, 35}},
        {6, 0, {1, 2, 3, 255, 17, 18, 19, 255, 33, 34, 35, 255}},
        {6, 1, {1, 17, 33, 2, 18, 34, 3, 19, 35, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + " planes " + std::to_string(c.planes));
        p = rawParams(c.order, c.planes);
        // The same path is written again for each case, so the size check also shows that no bytes
        // of a longer earlier file remain.
        ASSERT_EQ(imageSave(file.c_str(), &rgb.bm, &p), kImageOk);
        b = readFile(file);
        ASSERT_EQ(b.size(), c.firstRow.size() * 2);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + long(c.firstRow.size())), c.firstRow);
    }
}

// These pixel types come out as one byte a pixel, whatever the source depth.
TEST(RawWrite, GreyPaletteAndBilevel) {
    fmtest::libraryUp();
    TempDir dir;
    const std::string file = dir.file("out.raw");
    Picture pal;
    ASSERT_EQ(kImageOk, bitmapAllocate(&pal.bm, kPixPalette, 1, 2, 1));
    pal.bm.colorsUsed = 2;
    // The palette keeps its red, green and blue parts in separate runs, so the offset plus 1
    // addresses entry 1. Entry 0 is not set here, and the expected 0 for the second pixel relies
    // on it being black after allocation.
    pal.bm.palette[kPalRed + 1] = 200;
    pal.bm.palette[kPalGreen + 1] = 100;
    pal.bm.palette[kPalBlue + 1] = 50;
    bitmapRow(&pal.bm, 0)[0] = 1;
    bitmapRow(&pal.bm, 0)[1] = 0;
    // The "rawe" row lists no capabilities, so it takes palette and bilevel bitmaps.
    SaveParams p = rawParams(0, 0);
    p.formatIndex = int16_t(formatIndexByName("rawe"));
    ASSERT_EQ(imageSave(file.c_str(), &pal.bm, &p), kImageOk);
    // Grey is a weighted sum whose weights add up to 256, so the shift by 8 brings it back to a
    // byte: 31850 >> 8 is 124.
    EXPECT_EQ(readFile(file), (Bytes{(77 * 200 + 150 * 100 + 29 * 50) >> 8, 0}));
    Picture bits;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bits.bm, kPixBilevel, 1, 3, 1));
    bitRowPut(bitmapRow(&bits.bm, 0), 1, 1);
    ASSERT_EQ(imageSave(file.c_str(), &bits.bm, &p), kImageOk);
    // A set bit becomes 255 and a clear one 0. The three bits take three bytes, with no packing
    // left.
    EXPECT_EQ(readFile(file), (Bytes{0, 255, 0}));
    Picture grey;
    ASSERT_EQ(kImageOk, bitmapAllocate(&grey.bm, kPixGrey, 1, 3, 1));
    grey.bm.colorsUsed = 256;
    bitmapRow(&grey.bm, 0)[0] = 7;
    bitmapRow(&grey.bm, 0)[1] = 128;
    bitmapRow(&grey.bm, 0)[2] = 255;
    // The parameters are built anew, which also drops the rawe format index set above.
    p = rawParams(2, 1);  // order and planes do not touch grey
    ASSERT_EQ(imageSave(file.c_str(), &grey.bm, &p), kImageOk);
    EXPECT_EQ(readFile(file), (Bytes{7, 128, 255}));
}

TEST(RawWrite, UnwritableTargetAndFullDisk) {
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    makePicture(&pic.bm, kRgb, 100, 100);
    SaveParams p = rawParams(0, 1);
    EXPECT_EQ(imageSave(dir.file("missing/x.raw").c_str(), &pic.bm, &p), kImageCannotCreate);
    const std::string full = dir.file("full.raw");
    EXPECT_EQ(saveWithFileSizeLimit(full, &pic.bm, p, 5000), kImageWriteError);
    EXPECT_FALSE(exists(full));
}

}  // namespace
