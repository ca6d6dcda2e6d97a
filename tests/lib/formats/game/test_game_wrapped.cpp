// Syberia textures and Blizzard BLP textures.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/lib/formats/game/game_fixtures.h"

using gamet::Bytes;
using gamet::put32;

namespace {

// Pillow decodes a file to PPM on standard output.
const char* const kPillowToPpm =
    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
    "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())";

class GameWrapped : public gamet::GameTest {
protected:
    // A JPEG of a synthetic picture and djpeg's decode of it.
    bool jpegWithOracle(int w, int h, Bytes* jpeg, oracle::Image* want) {
        if (!fmtest::haveTools({"cjpeg", "djpeg"})) return false;
        const std::string ppm = file("wrapped.ppm", fmtest::syntheticPpm(w, h, 200, 3));
        const std::string jpg = path("wrapped.jpg");
        // JPEG is lossy, so the reference is djpeg's decode and not the synthetic picture itself.
        // The JPEG bytes are handed over only after both tools succeed, so a caller must not use
        // them when this returns false.
        if (!oracle::run({"cjpeg", "-quality", "85", ppm}, jpg) || !fmtest::toolRgb({"djpeg", "-pnm", jpg}, want))
            return false;
        *jpeg = fmtest::readFile(jpg);
        return true;
    }
    // The head is 148 bytes: 20 of fields, then the level offsets from 20 and the level lengths
    // from 84. Just the first offset is written here; the lengths are left to the padding, and the
    // DXT test fills in its first one.
    static Bytes blp2Header(int encoding, int alphaDepth, int alphaType, int32_t w, int32_t h, uint32_t firstMip) {
        Bytes f = gamet::text("BLP2");
        put32(&f, 1);
        f.insert(f.end(), {uint8_t(encoding), uint8_t(alphaDepth), uint8_t(alphaType), 0});
        put32(&f, uint32_t(w));
        put32(&f, uint32_t(h));
        put32(&f, firstMip);
        gamet::pad(&f, 148);
        return f;
    }
};

TEST_F(GameWrapped, SyberiaAndBlp1LikeDjpeg) {
    Bytes jpeg;
    oracle::Image want;
    if (!jpegWithOracle(21, 13, &jpeg, &want)) GTEST_SKIP() << "cjpeg or djpeg is missing";
    // Ten bytes of the game's own, then the JPEG after its first 20 bytes.
    ASSERT_EQ(0xFF, jpeg[20]);
    const Bytes syj = gamet::cat(Bytes(10, 0x42), Bytes(jpeg.begin() + 20, jpeg.end()));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "syj", syj));
    EXPECT_STREQ("Syberia Texture", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want));
    // BLP1: the JPEG stream from offset 160.
    Bytes blp1 = gamet::text("BLP1");
    put32(&blp1, 0);
    // Sizes and level table are all zero here, so the reader has to take the stream at 160 as it
    // is.
    blp1.resize(160);
    fmtest::Loaded b;
    ASSERT_EQ(kImageOk, loadAs(&b, "blp", gamet::cat(blp1, jpeg)));
    EXPECT_STREQ("BLP", b.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(b.bm), want));
    // BLP1 with its mip table: the shared JPEG header from 160, the first
    // level's data apart from it; the header's size is checked against the frame.
    const uint8_t sos[] = {0xFF, 0xDA};
    // The tables before the first FF DA, the start of scan, act as the shared header and the rest
    // as level data. The search returns the end when the pair is absent, which the next assertion
    // catches.
    const size_t split = size_t(std::search(jpeg.begin(), jpeg.end(), sos, sos + 2) - jpeg.begin());
    ASSERT_LT(split, jpeg.size());
    // Width is at 12, height at 16, the first level's offset at 28 and length at 92, the shared
    // header's size at 156 and its bytes from 160. Each resize moves on to the next field, so the
    // order of the steps fixes the layout.
    auto blp1With = [&](uint32_t w, uint32_t h) {
        Bytes f = gamet::text("BLP1");
        put32(&f, 0);
        put32(&f, 0);
        put32(&f, w);
        put32(&f, h);
        f.resize(28, 0);
        put32(&f, uint32_t(160 + split + 16));  // first level, after a gap
        f.resize(92, 0);
        put32(&f, uint32_t(jpeg.size() - split));
        f.resize(156, 0);
        put32(&f, uint32_t(split));
        f.insert(f.end(), jpeg.begin(), jpeg.begin() + long(split));
        // The gap keeps the two parts from forming one stream in the file: a reader running
        // straight on from 160 would meet 16 zeros before the scan.
        f.resize(f.size() + 16, 0);
        f.insert(f.end(), jpeg.begin() + long(split), jpeg.end());
        return f;
    };
    fmtest::Loaded mip;
    ASSERT_EQ(kImageOk, loadAs(&mip, "blp", blp1With(uint32_t(want.width), uint32_t(want.height))));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(mip.bm), want));
    // Without a mip table the stream from 160 is checked the same way.
    Bytes wholeUnlike = gamet::text("BLP1");
    put32(&wholeUnlike, 0);
    put32(&wholeUnlike, 0);
    put32(&wholeUnlike, 425);
    put32(&wholeUnlike, 256);
    wholeUnlike.resize(160, 0);
    // A header claiming more than the 21 x 13 frame holds is corrupt, while a smaller claim is
    // accepted below as a crop.
    expectRefusals("blp", {{"size unlike the frame's", blp1With(uint32_t(want.width) * 152, uint32_t(want.height)),
                            kImageCorrupt, "BLP : the picture is 21x13, its header says 3192x13 !"},
                           {"whole stream unlike the header", gamet::cat(wholeUnlike, jpeg), kImageCorrupt,
                            "BLP : the picture is 21x13, its header says 425x256 !"}});
    // A frame larger than the texture holds it at its top left (Pillow's
    // blp1_jpeg2.blp: a 64512 x 256 frame for a 425 x 256 texture).
    oracle::Image corner;
    corner.width = 10;
    corner.height = 7;
    corner.channels = 3;
    // Copies the first 10 pixels of each of the top 7 rows: in the 21-wide source, row 1 starts at
    // byte 63 and is copied up to byte 93.
    for (int y = 0; y < 7; ++y)
        corner.data.insert(corner.data.end(), want.data.begin() + long(y * want.width * 3),
                           want.data.begin() + long((y * want.width + 10) * 3));
    Bytes wholeLarger = wholeUnlike;
    // Both low bytes of each size are rewritten, since 425 is 0x01A9 and 256 is 0x0100 and the
    // high byte has to go too.
    wholeLarger[12] = 10, wholeLarger[13] = 0, wholeLarger[16] = 7, wholeLarger[17] = 0;
    for (const Bytes& f : {blp1With(10, 7), gamet::cat(wholeLarger, jpeg)}) {
        fmtest::Loaded larger;
        ASSERT_EQ(kImageOk, loadAs(&larger, "blp", f)) << larger.info.message;
        EXPECT_EQ(10, larger.info.width);
        EXPECT_EQ(7, larger.info.height);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(larger.bm), corner));
    }
    Bytes notFF = syj;
    // Byte 10 is the first after the game's own ten, where a JPEG marker has to start.
    notFF[10] = 0xFE;
    expectRefusals("syj", {{"no marker", notFF, kImageNotRecognised, ""}});
}

TEST_F(GameWrapped, BlpPaletteLikePillow) {
    if (!oracle::toolExists("python3")) GTEST_SKIP() << "python3 is missing";
    const std::string made = path("pillow.blp");
    // Pillow writes the file here and decodes it in a second run. Entry i takes (i * 37 + c * 90)
    // % 256 for channel c, so entry 1 is 37, 127, 217 and a channel mix-up shows.
    ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                             "import sys\nfrom PIL import Image\nim = Image.new('P', (11, 7))\n"
                             "im.putpalette([(i * 37 + c * 90) % 256 for i in range(256) for c in range(3)])\n"
                             "im.putdata([(i * 13) % 256 for i in range(77)])\nim.save(sys.argv[1])",
                             made}));
    oracle::Image want;
    ASSERT_TRUE(fmtest::toolRgb({"/usr/bin/python3", "-c", kPillowToPpm, made}, &want));
    Bytes blp = fmtest::readFile(made);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "blp", blp));
    EXPECT_STREQ("BLP", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want));
}

TEST_F(GameWrapped, BlpDxtLikePillow) {
    if (!fmtest::haveTools({"convert", "python3"})) GTEST_SKIP() << "convert or python3 is missing";
    const std::string ppm = file("dxt.ppm", fmtest::syntheticPpm(16, 8, 60, 5));
    const std::string dds = path("dxt.dds");
    ASSERT_TRUE(oracle::run({"convert", ppm, "-define", "dds:compression=dxt1", "-define", "dds:mipmaps=0",
                             "DDS:" + dds}));
    const Bytes ddsData = fmtest::readFile(dds);
    ASSERT_GE(ddsData.size(), 128u + 64u);
    // The DDS data starts after 128 bytes of head. 16 x 8 pixels are 4 * 2 blocks of 4 x 4, and at
    // 8 bytes each for DXT1 that makes 64.
    const Bytes blocks(ddsData.begin() + 128, ddsData.begin() + 128 + 64);
    // An unused palette between the header and the blocks, as Pillow expects.
    Bytes blp = gamet::cat(gamet::cat(blp2Header(2, 0, 0, 16, 8, 148 + 1024), Bytes(1024)), blocks);
    // The first level's length; one byte is enough for 64.
    blp[84] = 64;
    const std::string p = file("dxt.blp", blp);
    oracle::Image want;
    ASSERT_TRUE(fmtest::toolRgb({"/usr/bin/python3", "-c", kPillowToPpm, p}, &want));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "blp", blp));
    // Pillow's BLP decoder widens 5- and 6-bit end points by shifting alone
    // (up to 7 levels darker, where its DDS decoder and ours repeat the high
    // bits) and rounds the interpolated colours differently.
    EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(l.bm), want, 9));
}

TEST_F(GameWrapped, BlpRawPaletteAlphaAndRefusals) {
    // Raw: blue, green, red, alpha.
    Bytes raw = blp2Header(3, 8, 0, 3, 2, 148);
    for (int i = 0; i < 6; ++i) raw.insert(raw.end(), {uint8_t(i), uint8_t(10 * i), uint8_t(200 + i), 255});
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "blp", raw));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 3, 2, [](int32_t x, int32_t y) {
        const uint32_t i = uint32_t(3 * y + x);
        return (200 + i) << 16 | (10 * i) << 8 | i;
    }));
    // A palette whose alpha bytes are 0 still gives opaque colours.
    Bytes pal = blp2Header(1, 8, 0, 2, 1, 148);
    // Stored blue, green, red, so entry 5 is 5, 0, 250 and must come out with red 250.
    for (int i = 0; i < 256; ++i) pal.insert(pal.end(), {uint8_t(i), 0, uint8_t(255 - i), 0});
    // The alpha depth is 8, yet no alpha bytes follow these two indices, and the picture must load
    // all the same.
    pal.insert(pal.end(), {5, 250});
    fmtest::Loaded p;
    ASSERT_EQ(kImageOk, loadAs(&p, "blp", pal));
    EXPECT_EQ(250, p.bm.palette[kPalRed + 5]);
    EXPECT_EQ(5, p.bm.palette[kPalBlue + 5]);

    Bytes blp1Palette = gamet::text("BLP1");
    // The word after the signature is 1 where the JPEG textures above have 0, and this kind is
    // refused with a message of its own.
    put32(&blp1Palette, 1);
    blp1Palette.resize(200);
    expectRefusals("blp",
                   {{"encoding 4", gamet::cat(blp2Header(4, 0, 0, 4, 4, 148), Bytes(64)), kImageNotRecognised, ""},
                    {"type 2",
                     [] {
                         Bytes b = blp2Header(1, 0, 0, 4, 4, 148);
                         b[4] = 2;
                         return b;
                     }(),
                     kImageNotRecognised, ""},
                    {"BLP1 palette", blp1Palette, kImageNotRecognised, "BLP : palette BLP1 textures not read !"}});
    expectDamagedEndWithAResult("blp", raw, 51);
    expectDamagedEndWithAResult("blp", pal, 52);
}

}  // namespace

namespace {

// An ACE texture: raw planes (row offset table at 216) or DXT1 blocks.
Bytes aceTexture(uint32_t flags, int32_t w, int32_t h, uint32_t channels, const Bytes& blocks = {}) {
    Bytes f = gamet::text("SIMISA@@@@@@@@@@");
    put32(&f, 0);
    put32(&f, flags);
    put32(&f, uint32_t(w));
    put32(&f, uint32_t(h));
    put32(&f, 0);
    put32(&f, channels);
    if (flags == 17 || flags == 21) {
        // The start of the blocks depends on width and channels: 256 wide gives 256 with three
        // channels and 272 otherwise, 128 wide gives 252, and other widths give 276.
        gamet::pad(&f, w == 256 ? (channels == 3 ? 256 : 272) : w == 128 ? 252 : 276);
        f.insert(f.end(), blocks.begin(), blocks.end());
        return f;
    }
    const size_t table = flags == 1 ? 248 : 216;
    gamet::pad(&f, table + 4 * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t at = uint32_t(f.size());
        // Row offsets count from the end of the 16-byte signature, which stays outside the
        // deflated part. For 6 x 3 with three channels the rows start at 216 + 12 = 228, so the
        // first entry is 212.
        for (int k = 0; k < 4; ++k) f[table + 4 * size_t(y) + size_t(k)] = uint8_t((at - 16) >> (8 * k));
        // Channels follow one another within a row, not within a pixel. For 6 x 3 with three
        // channels the largest value is 100 + 6 + 120 = 226, so none wraps.
        for (uint32_t p = 0; p < channels; ++p)
            for (int32_t x = 0; x < w; ++x) f.push_back(uint8_t(x * 20 + y * 3 + p * 60));
    }
    return f;
}

class GameAce : public gamet::GameTest {};

TEST_F(GameAce, PlanesPlainAndDeflated) {
    if (!oracle::toolExists("python3")) GTEST_SKIP() << "python3 is missing";
    const Bytes plain = aceTexture(0, 6, 3, 3);
    // Leaves out the signature, as the packed file carries its own uncompressed before the zlib
    // stream.
    const std::string in = file("ace_plain.bin", Bytes(plain.begin() + 16, plain.end())), z = path("ace.z");
    ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                             "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(open(sys.argv[1], 'rb').read()))",
                             in},
                            z));
    // Byte 7 is F where the plain file has @, and the stream has to start at 16.
    Bytes packed = gamet::text("SIMISA@F");
    packed.resize(16, 0);
    packed = gamet::cat(packed, fmtest::readFile(z));
    const struct {
        const Bytes* file;
        const char* text;
    } cases[] = {{&plain, "ACE texture"}, {&packed, "ACE texture (compressed)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "ace", *c.file));
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 6, 3, [](int32_t x, int32_t y) {
            const uint32_t v = uint32_t(x * 20 + y * 3);
            return v << 16 | (v + 60) << 8 | (v + 120);
        }));
    }
    expectRefusals("ace", {{"signature", gamet::cat(gamet::text("SIMISB"), Bytes(300)), kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("ace", plain, 61);
    expectDamagedEndWithAResult("ace", packed, 62);
}

TEST_F(GameAce, DxtBlocksLikeTheDdsReader) {
    if (!oracle::toolExists("convert")) GTEST_SKIP() << "convert is missing";
    const std::string ppm = file("ace_dxt.ppm", fmtest::syntheticPpm(256, 4, 40, 9));
    const std::string dds = path("ace_dxt.dds");
    ASSERT_TRUE(oracle::run({"convert", ppm, "-define", "dds:compression=dxt1", "-define", "dds:mipmaps=0",
                             "DDS:" + dds}));
    const Bytes d = fmtest::readFile(dds);
    ASSERT_GE(d.size(), 128u + 512u);
    // The same blocks read through the DDS reader are the reference.
    fmtest::Loaded ref, l;
    ASSERT_EQ(kImageOk, loadAs(&ref, "dds", d));
    // 256 x 4 pixels are 64 blocks of 8 bytes, 512 in all. Both readers get the same blocks, so
    // the match has to be exact although DXT1 is lossy.
    ASSERT_EQ(kImageOk, loadAs(&l, "ace", aceTexture(21, 256, 4, 3, Bytes(d.begin() + 128, d.begin() + 128 + 512))));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fmtest::rgbOf(ref.bm)));
}

}  // namespace
