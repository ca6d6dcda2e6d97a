// Gamma and chromaticities (gAMA, cHRM, sRGB) of PNG, APNG and MNG files:
// read as ImageMagick reads them, written back only with the profile, and
// turned into sRGB pixels as ImageMagick turns them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "png_fixture.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

using pngtest::Bytes;

class PngColour : public testing::Test {
protected:
    void SetUp() override { fmtest::libraryUp(); }
    void TearDown() override { libraryExit(); }
};

std::string suite(const char* name) { return fmtest::testData() + "/pngsuite/png/" + name; }

// What `identify` says of a file's gamma.
double identifiedGamma(const std::string& path) {
    const std::string out = oracle::tempPath("gamma.txt");
    const bool ok = oracle::run({"identify", "-format", "%[gamma]", path}, out);
    const std::string text = fmtest::readText(out);
    std::remove(out.c_str());
    return ok ? std::atof(text.c_str()) : -1;
}

ColourChunks chunksOf(const BitmapRecord& bm) {
    ColourChunks c;
    metadataGetColourChunks(bm.metadata, &c);
    return c;
}

Bytes gama(uint32_t gamma) {
    Bytes d;
    pngtest::put32(&d, gamma);
    return d;
}

struct Case {
    const char* file;
    const char* oracle;  // ImageMagick: the samples as stored, decoded by the gamma, then encoded as sRGB
    int tolerance;       // 16-bit files are read as their high bytes, ImageMagick takes all 16 bits
};
const Case kCases[] = {
    {"g03n2c08.png", "-set colorspace sRGB -gamma 0.35 -set colorspace RGB -colorspace sRGB", 1},
    {"g03n3p04.png", "-set colorspace sRGB -gamma 0.35 -set colorspace RGB -colorspace sRGB", 1},
    {"g25n2c08.png", "-set colorspace sRGB -gamma 2.5 -set colorspace RGB -colorspace sRGB", 1},
    {"g10n2c08.png", "-set colorspace sRGB -gamma 1 -set colorspace RGB -colorspace sRGB", 1},
    {"ccwn2c08.png", "-set colorspace sRGB -gamma 1 -set colorspace RGB -colorspace sRGB", 1},  // sRGB's primaries
    // Grey: ImageMagick writes linear grey out as sRGB grey.
    {"g25n0g16.png", "-set colorspace Gray -gamma 2.5 -set colorspace LinearGray", 2},
    {"g07n0g16.png", "-set colorspace Gray -gamma 0.7 -set colorspace LinearGray", 2},
    {"../../wuffs/checkerboard.gamma1dot0.png", "-set colorspace Gray -gamma 1 -set colorspace LinearGray", 1},
};

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        const size_t end = s.find(' ', at);
        out.push_back(s.substr(at, end - at));
        at = end == std::string::npos ? s.size() : end + 1;
    }
    return out;
}

}  // namespace

// The chunks come in as ImageMagick reads them; a file without them has none.
TEST_F(PngColour, GammaAndChromaticitiesReadAsImageMagickReadsThem) {
    if (!fmtest::haveTools({"identify"})) GTEST_SKIP() << "ImageMagick missing";
    const std::string checkerboard = fmtest::testData() + "/wuffs/checkerboard.gamma1dot0.png";
    for (const std::string& path : {suite("g03n2c08.png"), suite("g04n0g16.png"), suite("g25n3p04.png"),
                                    suite("ccwn2c08.png"), checkerboard}) {
        SCOPED_TRACE(path);
        fmtest::Loaded l;
        fmtest::load(&l, path, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result);
        const ColourChunks c = chunksOf(l.bm);
        ASSERT_TRUE(c.hasGamma);
        EXPECT_NEAR(identifiedGamma(path), c.gamma / 100000.0, 1e-4);
        EXPECT_TRUE(metadataHasColourProfile(l.bm.metadata));
    }
    fmtest::Loaded cc;
    fmtest::load(&cc, suite("ccwn2c08.png"), 0, kLoadMetadata);
    const ColourChunks c = chunksOf(cc.bm);
    ASSERT_TRUE(c.hasChromaticities);
    const uint32_t expected[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], c.chromaticities[i]) << i;

    fmtest::Loaded plain;
    fmtest::load(&plain, suite("f00n2c08.png"), 0, kLoadMetadata);
    ColourChunks none;
    EXPECT_FALSE(metadataGetColourChunks(plain.bm.metadata, &none));
    EXPECT_FALSE(metadataHasColourProfile(plain.bm.metadata));
}

// Brought to sRGB, the pixels are ImageMagick's within a level; the copy
// carries neither the chunks nor a profile of its own.
TEST_F(PngColour, PixelsGoToSrgbAsImageMagickTakesThem) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.file);
        fmtest::Loaded l;
        fmtest::load(&l, suite(k.file), 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result);
        BitmapRecord srgb{};
        ASSERT_EQ(kImageOk, bitmapCopyToSrgb(&l.bm, &srgb, 1, 0));
        ASSERT_NE(nullptr, srgb.pixels);
        std::vector<std::string> args = {"convert", suite(k.file)};
        for (const std::string& w : words(k.oracle)) args.push_back(w);
        args.insert(args.end(), {"-depth", "8", "ppm:-"});
        oracle::Image expected;
        ASSERT_TRUE(fmtest::toolRgb(args, &expected));
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(srgb), expected, k.tolerance));
        EXPECT_FALSE(metadataHasColourProfile(srgb.metadata));
        EXPECT_EQ(nullptr, metadataFindIcc(srgb.metadata));
        bitmapFree(&srgb);
    }
    // sRGB's own chunk, with sRGB's gamma, needs nothing.
    pngtest::Simple s;
    s.rows.assign(4 * 3 * 3, 60);
    s.before = {{"sRGB", {0}}, {"gAMA", gama(45455)}};
    pngtest::TempFile f(".png", pngtest::build(s));
    fmtest::Loaded l;
    fmtest::load(&l, f.path, 0, kLoadMetadata);
    ASSERT_TRUE(chunksOf(l.bm).hasSrgb);
    EXPECT_FALSE(metadataHasColourProfile(l.bm.metadata));
    BitmapRecord same{};
    EXPECT_EQ(kImageOk, bitmapCopyToSrgb(&l.bm, &same, 1, 0));
    EXPECT_EQ(nullptr, same.pixels);
}

// Written to PNG, the chunks go out where the profile would (keep ICC) and
// nowhere else; the pixels stay as they are.
TEST_F(PngColour, WrittenBackOnlyWithTheProfile) {
    if (!fmtest::haveTools({"identify", "pngcheck"})) GTEST_SKIP() << "ImageMagick or pngcheck missing";
    for (const char* name : {"g25n2c08.png", "ccwn2c08.png"}) {
        fmtest::Loaded l;
        fmtest::load(&l, suite(name), 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result);
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::string(name) + (keep ? " kept" : " dropped"));
            pngtest::TempFile out(".png");
            SaveParams p;
            saveParamsInit(&p);
            p.formatIndex = int16_t(formatIndexByName("png"));
            p.flags = keep ? (p.flags | kSaveKeepIcc) : (p.flags & ~uint32_t(kSaveKeepIcc));
            ASSERT_EQ(kImageOk, imageSave(out.path.c_str(), &l.bm, &p));
            EXPECT_NEAR(identifiedGamma(keep ? suite(name) : out.path), identifiedGamma(out.path), 1e-4);
            const std::string listing = oracle::tempPath("chunks.txt");
            oracle::run({"pngcheck", "-v", out.path}, listing);
            const std::string chunks = fmtest::readText(listing);
            std::remove(listing.c_str());
            EXPECT_EQ(keep, chunks.find("gAMA") != std::string::npos) << chunks;
            EXPECT_EQ(keep && std::string(name) == "ccwn2c08.png", chunks.find("cHRM") != std::string::npos);
            fmtest::Loaded back;
            fmtest::load(&back, out.path);
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fmtest::rgbOf(back.bm)));
        }
    }
}

// An animation's frames and an MNG's images carry the chunks too; an MNG's
// own chunks hold for the images after them until an image brings its own.
TEST_F(PngColour, AnimationsAndMngCarryThem) {
    pngtest::Simple frame;
    frame.rows.assign(4 * 3 * 3, 90);
    frame.before = {{"gAMA", gama(100000)}};
    const Bytes still = pngtest::build(frame);
    // Two frames: acTL and an fcTL for the default image, then one fdAT frame.
    Bytes apng = pngtest::signature();
    Bytes rest(still.begin() + 8, still.end());
    Bytes actl, fctl0, fctl1;
    pngtest::put32(&actl, 2);
    pngtest::put32(&actl, 0);
    for (uint32_t seq : {0u, 1u}) {
        Bytes& f = seq ? fctl1 : fctl0;
        pngtest::put32(&f, seq == 0 ? 0 : 1);
        for (uint32_t v : {4u, 3u, 0u, 0u}) pngtest::put32(&f, v);
        f.insert(f.end(), {0, 1, 0, 100, 0, 0});
    }
    // IHDR, acTL, gAMA, fcTL, IDAT, fcTL, fdAT, IEND.
    const size_t ihdrEnd = 8 + 25;
    apng.insert(apng.end(), still.begin() + 8, still.begin() + long(ihdrEnd));
    pngtest::chunk(&apng, "acTL", actl);
    pngtest::chunk(&apng, "gAMA", gama(100000));
    pngtest::chunk(&apng, "fcTL", fctl0);
    const Bytes idat = pngtest::deflateRows(frame.rows, 12);
    pngtest::chunk(&apng, "IDAT", idat);
    pngtest::chunk(&apng, "fcTL", fctl1);
    Bytes fdat;
    pngtest::put32(&fdat, 2);
    fdat.insert(fdat.end(), idat.begin(), idat.end());
    pngtest::chunk(&apng, "fdAT", fdat);
    pngtest::chunk(&apng, "IEND", {});
    pngtest::TempFile a(".png", apng);
    for (int page = 0; page < 2; ++page) {
        fmtest::Loaded l;
        fmtest::load(&l, a.path, page, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_EQ(100000u, chunksOf(l.bm).gamma) << page;
    }

    // MNG: the file's gAMA 0.7, then an image of its own 1.0, then one without.
    pngtest::Simple plain;
    plain.rows.assign(4 * 3 * 3, 90);
    const Bytes bare = pngtest::build(plain);
    Bytes mhdr;
    for (uint32_t v : {4u, 3u}) pngtest::put32(&mhdr, v);
    mhdr.resize(28, 0);
    Bytes mng = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    pngtest::chunk(&mng, "MHDR", mhdr);
    pngtest::chunk(&mng, "gAMA", gama(70000));
    mng.insert(mng.end(), still.begin() + 8, still.end());
    mng.insert(mng.end(), bare.begin() + 8, bare.end());
    pngtest::chunk(&mng, "MEND", {});
    pngtest::TempFile m(".mng", mng);
    const uint32_t gammas[2] = {100000, 70000};
    for (int page = 0; page < 2; ++page) {
        fmtest::Loaded l;
        fmtest::load(&l, m.path, page, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(gammas[page], chunksOf(l.bm).gamma) << page;
    }
}
