// PNG writer: header per pixel type, palettes and transparency, settings,
// metadata chunks; files checked with pngcheck and read back with pngtopam.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/core/exif/iptc.h"
#include "lib/core/metadata.h"
#include "lib/core/threads.h"
#include "lib/formats/general/png.h"
#include "lib/quarnelix/quarnelix.h"
#include "png_fixture.h"
#include "tests/lib/formats/deep_samples.h"

namespace {

using pngtest::Bytes;

// A bitmap that frees itself.
struct Bitmap {
    BitmapRecord bm{};
    Bitmap(uint16_t type, int32_t w, int32_t h) {
        bitmapAllocate(&bm, type, 1, w, h);
        // Fills every byte of each row, modulo 256, so neighbouring bytes and rows differ: byte 2
        // of row 1 is 37 + 22 = 59. A swapped component or shifted row therefore shows up in the
        // comparisons.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < bm.bytesPerLine; ++i) bitmapRow(&bm, y)[i] = uint8_t(y * 37 + i * 11);
    }
    ~Bitmap() { bitmapFree(&bm); }
};

// A palette of `count` distinct colours; pixels cycle through them.
void paletteOf(BitmapRecord* bm, int count) {
    bm->colorsUsed = int16_t(count);
    for (int i = 0; i < count; ++i) {
        // Values wrap at 256, red from entry 43 on, yet colours stay distinct: green steps by 5,
        // an odd number, and so repeats only after 256 entries.
        bm->palette[kPalRed + i] = uint8_t(i * 6);
        bm->palette[kPalGreen + i] = uint8_t(255 - i * 5);
        bm->palette[kPalBlue + i] = uint8_t(i * 3 + 7);
    }
    // Replaces the constructor's pattern, whose bytes could lie beyond the palette. With 12
    // colours, row 1 starts at index 3 and returns to 0 at x = 9.
    for (int32_t y = 0; y < bm->height; ++y)
        for (int32_t x = 0; x < bm->width; ++x) bitmapRow(bm, y)[x] = uint8_t((x + y * 3) % count);
}

// Every save in a test goes to the same temporary file, so pngcheck() and loads from path_ see the
// latest save only. The file object is made after the library is up and dropped before the library
// exits.
class PngWrite : public testing::Test {
protected:
    void SetUp() override {
        fmtest::libraryUp();
        path_ = std::make_unique<pngtest::TempFile>(".png");
    }
    void TearDown() override {
        path_.reset();
        libraryExit();
    }

    SaveParams params() const {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("png"));
        return p;
    }

    // A failed save is recorded but doesn't stop the test; the bytes returned are then whatever
    // the file holds.
    Bytes save(BitmapRecord* bm, const SaveParams& p) {
        EXPECT_EQ(kImageOk, imageSave(path_->path.c_str(), bm, &p));
        return fmtest::readFile(path_->path);
    }

    // Returns true where pngcheck isn't installed, so a test still runs there on its remaining
    // checks.
    bool pngcheck() const {
        if (!oracle::toolExists("pngcheck")) return true;
        return oracle::run({"pngcheck", "-v", path_->path}, oracle::tempPath("pngcheck.txt"));
    }

    std::unique_ptr<pngtest::TempFile> path_;
};

TEST_F(PngWrite, HeaderPerPixelTypeAndValuesReadBackByPngtopam) {
    struct Case {
        uint16_t type;
        int colours;  // palette only
        int colorType, depth;
        size_t plteEntries;
    };
    // BGR and ARGB must come out as plain colour types 2 and 6, so their components have to be
    // reordered on the way. Palettes are expected at the smallest fitting depth with a full table:
    // 12 colours need 4 bits and 16 entries, 40 colours 8 bits and 256 entries.
    const Case cases[] = {
        {kPixRgb, 0, 2, 8, 0},      {kPixBgr, 0, 2, 8, 0},        {kPixRgba, 0, 6, 8, 0},
        {kPixArgb, 0, 6, 8, 0},     {kPixGrey, 0, 0, 8, 0},       {kPixBilevel, 0, 0, 1, 0},
        {kPixPalette, 12, 3, 4, 16}, {kPixPalette, 40, 3, 8, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Thirteen pixels end inside a byte at low depths: 2 bytes per row at 1 bit, 7 at 4 bits.
        Bitmap b(c.type, 13, 5);
        if (c.colours) paletteOf(&b.bm, c.colours);
        const Bytes file = save(&b.bm, params());
        const Bytes ihdr = pngtest::chunkData(file, "IHDR");
        ASSERT_EQ(13u, ihdr.size());
        EXPECT_EQ(c.depth, ihdr[8]);
        EXPECT_EQ(c.colorType, ihdr[9]);
        // Three bytes per entry, so 48 for the 4-bit palette. For the other types the count of 0
        // demands that there is no palette data.
        EXPECT_EQ(c.plteEntries * 3, pngtest::chunkData(file, "PLTE").size());
        EXPECT_TRUE(pngcheck());
        const Bytes expect = pngtest::rgbaOf(b.bm);
        if (oracle::toolExists("pngtopam")) {
            pngtest::Pam pam;
            ASSERT_TRUE(pngtest::pngtopam(path_->path, &pam, {"-alphapam"}));
            EXPECT_TRUE(pngtest::sameRgba(expect, pam.rgba, 13));
        }
        // Reading back with the library alone could hide an error shared by its writer and reader;
        // pngtopam above is the independent check.
        fmtest::Loaded l;
        fmtest::load(&l, path_->path);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(pngtest::sameRgba(expect, pngtest::rgbaOf(l.bm), 13));
    }
}

// The IDAT chunks' data joined and inflated: the filtered rows.
Bytes filteredStream(const Bytes& file) {
    // Walks the chunk list and collects the compressed data before inflating, since one zlib
    // stream may be spread over several IDAT chunks. Any failure gives an empty result, so callers
    // must rule that out before comparing two results.
    Bytes z;
    // Starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, hence 12 bytes plus the data.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                           file[at + 3];
        if (at + 12 + n > file.size()) break;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) z.insert(z.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + n));
        at += 12 + size_t(n);
    }
    // Four MiB must hold the whole output, because inflate is called once with Z_FINISH. The
    // largest picture here needs 211 rows of 1 + 301 * 3 bytes, 190744 in all; one that didn't fit
    // would come back empty.
    Bytes out(1 << 22);
    z_stream st{};
    if (inflateInit(&st) != Z_OK) return Bytes();
    st.next_in = z.data();
    st.avail_in = uInt(z.size());
    st.next_out = out.data();
    st.avail_out = uInt(out.size());
    const int rc = inflate(&st, Z_FINISH);
    // zlib reports Z_STREAM_END only after the Adler-32 at the end matches, so a wrongly combined
    // checksum from joined pieces also ends up empty.
    out.resize(rc == Z_STREAM_END ? st.total_out : 0);
    inflateEnd(&st);
    return out;
}

// Large pictures' image data are deflated in pieces on the worker threads
// and joined into one zlib stream. Here every picture is cut into pieces, of
// many rows, of a few (the 32 KB window spans several pieces) and of one row:
// pngcheck takes the file, the rows filtered are libpng's own (its filter
// choice under every filter setting, also for pictures one pixel high or
// wide), the pixels read back, and the file is the same at one thread and at
// four.
TEST_F(PngWrite, ImageDataInPiecesIsOneStreamOfLibpngsRows) {
    struct Case {
        uint16_t type;
        int32_t w, h;
        int colours;
    } const cases[] = {{kPixRgb, 301, 211, 0}, {kPixRgba, 97, 150, 0}, {kPixGrey, 1, 400, 0},
                       {kPixRgb, 900, 1, 0},   {kPixPalette, 120, 90, 200}};
    // The filter settings are varied at level 6, then the levels at filter 0, instead of trying
    // each pair.
    const struct { int filter, level; } settings[] = {{0, 6}, {1, 6}, {4, 6}, {5, 6}, {0, 1}, {0, 9}};
    for (const Case& c : cases)
        for (const auto& setting : settings) {
            const int filter = setting.filter, level = setting.level;
            SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         " filter " + std::to_string(filter) + " level " + std::to_string(level));
            Bitmap b(c.type, c.w, c.h);
            if (c.colours) paletteOf(&b.bm, c.colours);
            uint32_t seed = 99;
            // Palette pictures are left alone, as changed bits could turn an index into one past
            // the colours in use.
            for (int32_t y = 0; y < c.h && !c.colours; ++y)
                for (int32_t i = 0; i < b.bm.bytesPerLine; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    // Tiles of 20 rows by 60 bytes alternate: byte 60 of row 0 gets grain, byte 60
                    // of row 20 doesn't. The shift leaves 4 bits, so only the low half of a byte
                    // changes. The mix gives the filter choice something to decide from row to
                    // row.
                    if ((y / 20 + i / 60) % 2) bitmapRow(&b.bm, y)[i] ^= uint8_t(seed >> 28);  // grain beside smooth parts
                }
            SaveParams p = params();
            p.pngFilter = int16_t(filter);
            p.pngLevel = int16_t(level);
            // The switch is set outside SaveParams and outlasts the save, so it is turned off
            // again before the saves in pieces; otherwise the reference would be compared with
            // itself.
            pngWriteUseLibpngRows(true);
            const Bytes reference = save(&b.bm, p);
            pngWriteUseLibpngRows(false);
            const Bytes rows = filteredStream(reference);
            // Two empty streams would compare equal below, so a reference that cannot be inflated
            // has to stop the test here.
            ASSERT_FALSE(rows.empty());
            const Bytes expect = pngtest::rgbaOf(b.bm);
            // For the 301-pixel RGB picture, with 904 filtered bytes per row, these come to about
            // 22 rows, 3 rows and a single row.
            for (int64_t piece : {int64_t(20000), int64_t(3000), int64_t(1)}) {
                librarySetThreads(4);
                pngWriteSetPieceBytes(piece);
                const Bytes four = save(&b.bm, p);
                EXPECT_TRUE(pngcheck()) << "pieces of " << piece;
                librarySetThreads(1);
                // This save overwrites the file, so the load below reads the one-thread version.
                // Its bytes have to equal the four-thread file exactly.
                EXPECT_TRUE(four == save(&b.bm, p)) << "pieces of " << piece << ": threads change the file";
                // Compared after inflating, because cutting the data into pieces may change the
                // compressed bytes without changing the rows.
                EXPECT_TRUE(rows == filteredStream(four)) << "pieces of " << piece;
                fmtest::Loaded l;
                fmtest::load(&l, path_->path);
                ASSERT_EQ(kImageOk, l.result);
                EXPECT_TRUE(pngtest::sameRgba(expect, pngtest::rgbaOf(l.bm), c.w));
            }
            // Piece size and thread count persist between saves, so both are put back before the
            // next setting writes its reference.
            pngWriteSetPieceBytes(0);
            librarySetThreads(0);
        }
}

// 16-bit grey, RGB and RGBA bitmaps (either colour order) go out at 16
// bits with their samples; ImageMagick and our reader decode the same words.
TEST_F(PngWrite, SixteenBitBitmapsKeepTheirSamples) {
    struct Case {
        uint16_t type;
        int components;
        int colorType;
    };
    const Case cases[] = {
        {kPixGrey, 1, 0}, {kPixRgb, 3, 2}, {kPixBgr, 3, 2}, {kPixRgba, 4, 6}, {kPixBgra, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, bitmapAllocateDeep(&bm, c.type, 1, 11, 5, 16));
        ASSERT_EQ(c.components, bm.components);
        for (int32_t y = 0; y < bm.height; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(bitmapRow(&bm, y));
            // High and low bytes both vary, so swapped bytes or samples cut to 8 bits are noticed:
            // sample 1 of row 0 is 1022, or 0x03FE. The largest value, 4 * 4099 + 43 * 1021 + 1 =
            // 60300, still fits 16 bits.
            for (int32_t i = 0; i < bm.width * c.components; ++i) row[i] = uint16_t(y * 4099 + i * 1021 + 1);
        }
        // The wanted words are taken while the bitmap exists; it is freed right after the save.
        const deeptest::Words want = deeptest::rgbaOf(bm);
        const Bytes file = save(&bm, params());
        bitmapFree(&bm);
        const Bytes ihdr = pngtest::chunkData(file, "IHDR");
        ASSERT_EQ(13u, ihdr.size());
        EXPECT_EQ(16, ihdr[8]);
        EXPECT_EQ(c.colorType, ihdr[9]);
        EXPECT_TRUE(pngcheck());
        if (oracle::toolExists("convert")) {
            // No tolerance: 16-bit samples have to survive exactly, in this decoder and in the
            // library's reader below.
            EXPECT_EQ(0, deeptest::largestDifference(want, deeptest::magickRgba(path_->path, 11, 5)));
        }
        fmtest::Loaded l;
        fmtest::load(&l, path_->path, 0, kLoadKeepDeep);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(0, deeptest::largestDifference(want, deeptest::rgbaOf(l.bm)));
    }
}

TEST_F(PngWrite, TransparencyTables) {
    Bitmap b(kPixPalette, 6, 2);
    paletteOf(&b.bm, 5);
    b.bm.transparentIndex = 3;
    // The table runs from index 0 to the transparent one and ends there. PNG treats palette
    // entries beyond the end of tRNS as opaque, so index 4 needs no byte.
    EXPECT_EQ((Bytes{255, 255, 255, 0}), pngtest::chunkData(save(&b.bm, params()), "tRNS"));

    // A palette with its own alpha plane gives one entry per used colour.
    b.bm.transparentIndex = -1;
    b.bm.palette[kPalAlphaValid] = 1;
    // Alphas 0, 60, 120, 180 and 240 include partial ones, which is why the load below must give
    // RGBA rather than a palette.
    for (int i = 0; i < 5; ++i) b.bm.palette[kPalAlpha + i] = uint8_t(i * 60);
    EXPECT_EQ((Bytes{0, 60, 120, 180, 240}), pngtest::chunkData(save(&b.bm, params()), "tRNS"));
    EXPECT_TRUE(pngcheck());
    fmtest::Loaded l;
    fmtest::load(&l, path_->path);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(kPixRgba, l.bm.pixelType);
    // Byte 7 is the alpha of the second pixel. That pixel has index (1 + 0 * 3) % 5 = 1, whose
    // alpha is 60.
    EXPECT_EQ(60, pngtest::rgbaOf(l.bm)[7]);

    // A grey bitmap's transparent index is its transparent grey level.
    Bitmap g(kPixGrey, 4, 1);
    g.bm.transparentIndex = 77;
    // For grey, tRNS holds one 2-byte big-endian sample even at 8 bits, so level 77 becomes 0, 77.
    EXPECT_EQ((Bytes{0, 77}), pngtest::chunkData(save(&g.bm, params()), "tRNS"));
}

TEST_F(PngWrite, SettingsReachTheFile) {
    Bitmap b(kPixRgb, 20, 6);
    b.bm.xDpi = b.bm.yDpi = 300;
    SaveParams p = params();
    // Beyond zlib's highest level, 9. The level bits checked below show that it is taken as best
    // compression, not refused.
    p.pngLevel = 12;
    p.pngFilter = 2;
    const Bytes file = save(&b.bm, p);
    const Bytes phys = pngtest::chunkData(file, "pHYs");
    // 300 dpi divided by 0.0254 m per inch is 11811, or 0x2E23, once for each axis. The final 1
    // names the metre as the unit.
    EXPECT_EQ((Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}), phys);  // 11811 per metre
    const Bytes idat = pngtest::chunkData(file, "IDAT");
    ASSERT_GT(idat.size(), 2u);
    EXPECT_EQ(3, idat[1] >> 6);  // zlib's level field: the best compression
    // Every row uses the "up" filter.
    Bytes raw(6 * 61);
    // raw has room for exactly 6 rows of 61 bytes, one filter byte and 20 * 3 samples. uncompress
    // fails if the stream holds more.
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(Z_OK, uncompress(raw.data(), &n, idat.data(), uLong(idat.size())));
    // The filter bytes sit at offsets 0, 61, 122 and so on.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(2, raw[size_t(y) * 61]);

    // Starts from fresh parameters so that the level and filter above don't carry over.
    p = params();
    p.progressive = 1;
    p.pngFilter = 9;  // out of range: libpng's own choice
    const Bytes interlaced = save(&b.bm, p);
    // Byte 12 of IHDR is the interlace method; 1 means Adam7.
    EXPECT_EQ(1, pngtest::chunkData(interlaced, "IHDR")[12]);
    EXPECT_TRUE(pngcheck());
    fmtest::Loaded l;
    fmtest::load(&l, path_->path);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(b.bm), pngtest::rgbaOf(l.bm), 20));
}

// The built-in sRGB profile, serialised; `d65` puts a D65 illuminant in its header.
Bytes profile(bool d65) {
    Bytes out = pngtest::srgbProfile();
    if (d65) {
        const uint8_t white[12] = {0x00, 0x00, 0xF3, 0x51, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x16, 0xCC};
        // The ICC header keeps its illuminant at offset 68 as three 4-byte numbers, so exactly
        // these 12 bytes are replaced and the profile keeps its size.
        std::memcpy(&out[68], white, 12);
    }
    return out;
}

// Appends at the end by following the address of each next pointer, so an empty list needs no
// special case and blocks keep the order in which they were added.
void addNode(BitmapRecord* bm, uint32_t kind, const Bytes& data) {
    MetadataBlock* node = metadataNewNode(kind, data.data(), int32_t(data.size()));
    MetadataBlock** tail = &bm->metadata;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

TEST_F(PngWrite, MetadataChunksFollowTheKeepSwitches) {
    Bitmap b(kPixRgb, 4, 4);
    b.bm.comment = strdup("a note");
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    // The extra byte is the terminating NUL, stored as part of the block.
    addNode(&b.bm, kMetaXmp, Bytes(xmp.c_str(), xmp.c_str() + xmp.size() + 1));
    addNode(&b.bm, kMetaIcc, profile(false));
    // Six bytes of Exif marker followed by a little-endian TIFF header, 16 bytes together. The
    // load below has to return all 16, marker included.
    addNode(&b.bm, kMetaExif, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0});
    // The checks below expect this block to leave no zTXt and no raw profile in the file, and no
    // IPTC block after loading.
    addNode(&b.bm, kMetaIptc, Bytes{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', 0x1c, 2, 5, 0, 0});
    // A 4-byte little-endian count comes first, then NUL-terminated names and values. The count
    // says 1, so "Second" and "pair" lie past the counted data and must not be written.
    const char pairs[] = "\1\0\0\0Scanner\0flatbed\0Second\0pair";
    addNode(&b.bm, kMetaTextPairs, Bytes(pairs, pairs + sizeof pairs));

    SaveParams p = params();
    p.flags |= kSaveKeepIcc;
    const Bytes file = save(&b.bm, p);
    EXPECT_TRUE(pngcheck());
    const std::vector<std::string> types = pngtest::chunkTypes(file);
    auto count = [&](const char* t) { return std::count(types.begin(), types.end(), std::string(t)); };
    EXPECT_EQ(2, count("tEXt"));  // the comment and the first pair only
    EXPECT_EQ(1, count("iTXt"));
    EXPECT_EQ(1, count("iCCP"));
    EXPECT_EQ(1, count("eXIf"));
    EXPECT_EQ(0, count("zTXt"));
    EXPECT_EQ(std::string::npos, std::string(file.begin(), file.end()).find("Raw profile"));

    fmtest::Loaded l;
    fmtest::load(&l, path_->path, 0, kLoadMetadata | kLoadComments);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("a note", l.bm.comment);
    const MetadataBlock* x = metadataFind(l.bm.metadata, kMetaXmp);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(xmp, std::string(reinterpret_cast<const char*>(x->data)));
    const MetadataBlock* icc = metadataFind(l.bm.metadata, kMetaIcc);
    ASSERT_NE(nullptr, icc);
    EXPECT_EQ(profile(false), Bytes(icc->data, icc->data + icc->size));
    const MetadataBlock* e = metadataFind(l.bm.metadata, kMetaExif);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(16, e->size);
    EXPECT_EQ(nullptr, metadataFind(l.bm.metadata, kMetaIptc));
    const MetadataBlock* t = metadataFind(l.bm.metadata, kMetaTextPairs);
    ASSERT_NE(nullptr, t);
    // Skips the 4-byte count and the 8 bytes of "Scanner" with its NUL to reach the value.
    EXPECT_STREQ("flatbed", reinterpret_cast<const char*>(t->data + 4 + 8));

    // Switches off, and a profile whose header names D65: none of it is written.
    metadataRemove(&b.bm.metadata, kMetaIcc);
    addNode(&b.bm, kMetaIcc, profile(true));
    p = params();
    // The profile switch stays on, so a missing iCCP can only come from the profile's header, not
    // from the setting.
    p.flags |= kSaveKeepIcc;
    p.keepExif = p.keepXmp = 0;
    const Bytes bare = save(&b.bm, p);
    const std::vector<std::string> left = pngtest::chunkTypes(bare);
    // The whole chunk list is compared, so an unexpected extra chunk fails as well. The bitmap
    // still carries its comment and text pair, yet one tEXt is wanted where the first save had
    // two.
    EXPECT_EQ((std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}), left);
}

TEST_F(PngWrite, MetadataComesBackOutOnSave) {
    // A file with every text form, Exif and a profile, loaded and saved again.
    pngtest::Simple s;
    s.rows.assign(4 * 3 * 3, 9);
    s.before.push_back({"iCCP", pngtest::iccpChunk(profile(false))});
    s.before.push_back({"tEXt", pngtest::text("Comment", "round trip")});
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    s.before.push_back({"iTXt", pngtest::itxt("XML:com.adobe.xmp", xmp)});
    const std::string source = "a compressed text";
    s.before.push_back({"zTXt", pngtest::ztxt("Source", source)});
    // In a PNG the chunk begins directly with the TIFF header, without the Exif marker. Here it is
    // big-endian, so both byte orders are covered between this test and the one above.
    s.before.push_back({"eXIf", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}});
    pngtest::TempFile in(".png", pngtest::build(s));

    fmtest::Loaded l;
    fmtest::load(&l, in.path, 0, kLoadMetadata | kLoadComments);
    ASSERT_EQ(kImageOk, l.result);
    SaveParams p = params();
    p.flags |= kSaveKeepIcc;
    const Bytes out = save(&l.bm, p);
    EXPECT_TRUE(pngcheck());
    // Whatever form the block takes in memory, the chunk has to come out byte for byte as it went
    // in.
    EXPECT_EQ(pngtest::chunkData(fmtest::readFile(in.path), "eXIf"), pngtest::chunkData(out, "eXIf"));
    EXPECT_EQ(pngtest::text("Comment", "round trip"), pngtest::chunkData(out, "tEXt"));
    const std::string all(out.begin(), out.end());
    EXPECT_NE(std::string::npos, all.find(xmp));
    EXPECT_NE(std::string::npos, all.find("Source"));
    // This text came in compressed as zTXt. Finding it in the raw bytes means that it was written
    // uncompressed.
    EXPECT_NE(std::string::npos, all.find(source));
    EXPECT_FALSE(pngtest::chunkData(out, "iCCP").empty());
}

}  // namespace

namespace {
class DeepSave : public fmtest::FormatFileTest {};
}  // namespace

// A 16-bit bitmap given to an 8-bit writer is written rounded to 8 bits; a
// writer that cannot take the reduced type refuses with 7. The 8-bit values
// are ImageMagick's reading of the same 16-bit file.
TEST_F(DeepSave, EightBitWritersGetEightBitSamples) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const std::string deep = path("deep16.ppm");
    ASSERT_TRUE(oracle::run({"convert", "-size", "23x11", "gradient:#ff2000-#0030ff", "-depth", "16", deep}));
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", deep, "-depth", "8", "ppm:-"}, &theirs));
    // The 16-bit samples (big-endian after the PPM header) into a deep bitmap.
    const Bytes ppm = fmtest::readFile(deep);
    const size_t samples = size_t(23) * 11 * 3;
    ASSERT_GT(ppm.size(), samples * 2);
    // Counting back from the end avoids parsing the header: 23 * 11 * 3 = 759 samples take the
    // last 1518 bytes. The check above makes sure that something precedes them.
    const uint8_t* be = ppm.data() + ppm.size() - samples * 2;
    // Frees the bitmap in a destructor, so an ASSERT that leaves the test early doesn't leak it.
    struct Deep {
        BitmapRecord bm{};
        ~Deep() { bitmapFree(&bm); }
    } src;
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&src.bm, kPixRgb, 1, 23, 11, 16));
    for (int32_t y = 0; y < 11; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(bitmapRow(&src.bm, y));
        // Puts the big-endian pair together as a native word, whatever the machine's byte order.
        for (int32_t i = 0; i < 23 * 3; ++i, be += 2) row[i] = uint16_t(be[0] << 8 | be[1]);
    }
    struct Case {
        const char* format;
        ImageResult result;
        int tolerance;  // the lossy writer's error besides rounding
    };
    // One level covers different rounding in the lossless writers, while JPEG gets 24 for its own
    // loss. GIF is the writer that refuses.
    const Case cases[] = {{"bmp", kImageOk, 1}, {"ppm", kImageOk, 1}, {"png", kImageOk, 1},
                          {"jpeg", kImageOk, 24}, {"gif", kImageBadPixelType, 0}};
    for (const Case& c : cases) {
        const std::string out = path(std::string("deep.") + c.format);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(c.format));
        ASSERT_EQ(c.result, imageSave(out.c_str(), &src.bm, &p)) << c.format;
        // The same source serves all cases, so a writer that reduced it in place would hand 8-bit
        // samples to the next one.
        EXPECT_EQ(16, src.bm.bitsPerComponent) << "the caller's bitmap stays as it was";
        // A refused save leaves no picture to compare.
        if (c.result != kImageOk) continue;
        oracle::Image back;
        ASSERT_TRUE(fmtest::toolRgb({"convert", out, "-depth", "8", "ppm:-"}, &back)) << c.format;
        ASSERT_EQ(theirs.data.size(), back.data.size()) << c.format;
        int worst = 0;
        for (size_t i = 0; i < back.data.size(); ++i) worst = std::max(worst, std::abs(back.data[i] - theirs.data[i]));
        EXPECT_LE(worst, c.tolerance) << c.format;
    }
}

namespace {
class XmpToPng : public fmtest::FormatFileTest {};
}  // namespace

// An XMP packet read from a JPEG or TIFF (stored without a terminating NUL)
// reaches the PNG as its iTXt chunk: exiftool reads the title back and
// pngcheck accepts the file.
TEST_F(XmpToPng, PacketsFromOtherFormatsAreWritten) {
    if (!fmtest::haveTools({"convert", "exiftool"})) GTEST_SKIP() << "ImageMagick or exiftool missing";
    struct Case {
        const char* name;
        const char* source;
        const char* title;
    };
    // The PNG source checks the same route without a change of format. Its input x.png and output
    // png.png have different names, so the save doesn't overwrite its source.
    const Case cases[] = {{"jpeg", "x.jpg", "From a JPEG"}, {"tiff", "x.tif", "From a TIFF"}, {"png", "x.png", "From a PNG"}};
    for (const Case& c : cases) {
        const std::string in = path(c.source), out = path(std::string(c.name) + ".png"), text = path("title.txt");
        ASSERT_TRUE(oracle::run({"convert", "-size", "8x6", "xc:teal", in})) << c.name;
        ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", std::string("-XMP-dc:Title=") + c.title, in}))
            << c.name;
        fmtest::Loaded l;
        fmtest::load(&l, in, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result) << c.name;
        // Checked before saving, so that a packet lost by the reader isn't blamed on the PNG
        // writer.
        ASSERT_NE(nullptr, metadataFind(l.bm.metadata, kMetaXmp)) << c.name;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("png"));
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &l.bm, &p)) << c.name;
        ASSERT_TRUE(oracle::run({"exiftool", "-s3", "-XMP-dc:Title", out}, text)) << c.name;
        // With -s3 exiftool prints the bare value and a line end, which allows an exact
        // comparison.
        EXPECT_EQ(std::string(c.title) + "\n", fmtest::readText(text)) << c.name;
        if (oracle::toolExists("pngcheck")) {
            ASSERT_TRUE(oracle::run({"pngcheck", "-t", out}, text)) << c.name;
            EXPECT_NE(std::string::npos, fmtest::readText(text).find("XML:com.adobe.xmp")) << c.name;
        }
    }
}

namespace {
class PngTexts : public fmtest::FormatFileTest {};
}  // namespace

// IPTC from a JPEG goes into ImageMagick's raw profile, which exiftool reads
// as IPTC (its repeated keywords too) and our reader takes back; a comment
// beyond ASCII goes into iTXt as UTF-8 (tEXt is Latin-1: exiftool showed
// UTF-8 bytes as Latin-1 letters and pngcheck refused the control bytes),
// a plain one stays tEXt.
TEST_F(PngTexts, IptcAndCommentsBeyondLatin1AsExiftoolReadsThem) {
    if (!fmtest::haveTools({"convert", "exiftool"})) GTEST_SKIP() << "ImageMagick or exiftool missing";
    const std::string in = path("in.jpg"), out = path("out.png"), json = path("tags.txt");
    ASSERT_TRUE(oracle::run({"convert", "-size", "8x6", "xc:teal", in}));
    // The character set entry marks the strings as UTF-8, which the second keyword needs. Two
    // keywords are given because a reader or writer that keeps one value per dataset would lose
    // the other.
    ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", "-IPTC:CodedCharacterSet=UTF8",
                             "-IPTC:Keywords=one", "-IPTC:Keywords=zwei \xC3\xBC", "-IPTC:City=Brest", in}));
    // The first literal is split after \x9F because a hex escape takes as many hex digits as
    // follow, and the letter e would be read as part of it.
    const struct {
        const char* comment;
        const char* chunk;
    } cases[] = {{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE6\x9D\xB1\xE4\xBA\xAC", "iTXt"}, {"plain words", "tEXt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        fmtest::Loaded l;
        fmtest::load(&l, in, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result);
        // The bitmap owns its comment as malloc memory, so the old one is freed and the new one
        // comes from strdup.
        std::free(l.bm.comment);
        l.bm.comment = strdup(c.comment);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("png"));
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &l.bm, &p));
        const std::vector<std::string> types = pngtest::chunkTypes(fmtest::readFile(out));
        EXPECT_EQ(1, std::count(types.begin(), types.end(), std::string(c.chunk)));
        // The single zTXt is the IPTC raw profile; the comment must not appear in that form.
        EXPECT_EQ(1, std::count(types.begin(), types.end(), std::string("zTXt")));
        ASSERT_TRUE(oracle::run({"exiftool", "-s3", "-sep", "|", "-PNG:Comment", "-IPTC:Keywords", "-IPTC:City", out},
                                json));
        // Values come in the order the tags were asked for: the comment, the keywords joined by
        // -sep, then the city.
        EXPECT_EQ(std::string(c.comment) + "\none|zwei \xC3\xBC\nBrest\n", fmtest::readText(json));
        if (oracle::toolExists("pngcheck")) {
            EXPECT_TRUE(oracle::run({"pngcheck", out}, json)) << fmtest::readText(json);
        }

        fmtest::Loaded back;
        fmtest::load(&back, out, 0, kLoadMetadata | kLoadComments);
        ASSERT_EQ(kImageOk, back.result);
        EXPECT_STREQ(c.comment, back.bm.comment);
        // Dataset 90 is the city. The string returned belongs to the caller and is freed below.
        char* city = iptcGetDataset(back.bm.metadata, 90, nullptr);
        ASSERT_NE(nullptr, city);
        EXPECT_STREQ("Brest", city);
        std::free(city);
    }
}
