// MNG reader: pages of an ImageMagick-made MNG equal their source PNGs;
// hand-built files cover every colour type and a broken chunk walk.
#include <gtest/gtest.h>

#include <memory>

#include "png_fixture.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

using pngtest::Bytes;

// Every test body runs between libraryUp and libraryExit, so formatIndexByName and the loads
// inside it find the library initialised.
class Mng : public testing::Test {
protected:
    void SetUp() override { fmtest::libraryUp(); }
    void TearDown() override { libraryExit(); }
};

// Only the first two of the seven 32-bit fields are set. The resize fills the other 20 bytes with
// zeros, up to the 28 bytes an MHDR chunk has to have.
Bytes mhdr(uint32_t w, uint32_t h) {
    Bytes d;
    pngtest::put32(&d, w);
    pngtest::put32(&d, h);
    d.resize(28, 0);
    return d;
}

// It differs from PNG's signature in the first byte, 0x8A instead of 0x89, and in the three
// letters.
Bytes mngSignature() { return Bytes{0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// The chunks of a PNG file after its signature.
Bytes embedded(const Bytes& png) { return Bytes(png.begin() + 8, png.end()); }

TEST_F(Mng, ImageMagickPagesEqualTheirSources) {
    if (!oracle::toolExists("convert") || !oracle::toolExists("pngtopam"))
        GTEST_SKIP() << "convert or pngtopam missing";
    const std::vector<std::vector<std::string>> makers = {
        {"-size", "7x5", "gradient:red-blue"},
        {"-size", "6x4", "gradient:", "-depth", "16"},
        {"-size", "9x3", "pattern:checkerboard", "-colors", "2"},
        {"-size", "8x8", "plasma:fractal", "-seed", "4", "-interlace", "PNG"},
    };
    // The temporary files outlive the loop that makes them, because their paths are read again by
    // the joining command and by pngtopam.
    std::vector<std::unique_ptr<pngtest::TempFile>> sources;
    // Source paths are appended in the order they are made, so page i of the joined file has to
    // match sources[i].
    std::vector<std::string> args = {"convert"};
    for (const auto& m : makers) {
        sources.push_back(std::make_unique<pngtest::TempFile>(".png"));
        // The seed stands ahead of the maker's own words because ImageMagick applies a setting to
        // the images read after it.
        std::vector<std::string> make = {"convert", "-seed", "4"};
        make.insert(make.end(), m.begin(), m.end());
        make.push_back(sources.back()->path);
        ASSERT_TRUE(oracle::run(make));
        args.push_back(sources.back()->path);
    }
    pngtest::TempFile mng(".mng");
    // With -adjoin all the pictures go into the one .mng file, which the page numbers below rely
    // on.
    args.insert(args.end(), {"-adjoin", mng.path});
    ASSERT_TRUE(oracle::run(args));
    for (size_t page = 0; page < sources.size(); ++page) {
        SCOPED_TRACE(page);
        fmtest::Loaded l;
        fmtest::load(&l, mng.path, int32_t(page));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(int32_t(sources.size()), l.info.imageCount);
        EXPECT_EQ(formatIndexByName("mng"), l.info.formatIndex);
        pngtest::Pam pam;
        ASSERT_TRUE(pngtest::pngtopam(sources[page]->path, &pam));
        EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), pam.rgba, pam.width));
    }
    // Pages count from 0, so with four sources the number 4 is one past the last. The load must
    // fail and leave no pixels behind.
    fmtest::Loaded missing;
    fmtest::load(&missing, mng.path, int32_t(sources.size()), 0, formatIndexByName("mng"));
    EXPECT_NE(kImageOk, missing.result);
    EXPECT_EQ(nullptr, missing.bm.pixels);
}

// Every PNG colour type inside an MNG loads as the PNG file itself does:
// same pixel type, pixels, alpha and transparent entry.
TEST_F(Mng, EveryColourTypeAsItsPng) {
    // The rows hold bare samples without filter bytes. A 3 by 2 picture therefore takes 6 bytes of
    // grey or indices, 12 of grey and alpha, 18 of RGB and 24 of RGBA.
    struct Case {
        const char* what;
        int colorType;
        Bytes rows, plte, trns;
    };
    // There are four entries, and the palette rows use indices 0 to 3. A tRNS list may be shorter
    // than the palette, and the entries it leaves out are opaque: {255, 0} clears entry 1 only.
    const Bytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    // For grey and RGB, tRNS names one colour in 16-bit samples. {0, 50} is grey 50, the second
    // pixel; {0, 1, 0, 2, 0, 3} is the colour (1, 2, 3), found at pixels 0, 2 and 4.
    const Case cases[] = {
        {"grey", 0, {0, 50, 100, 150, 200, 250}, {}, {}},
        {"grey with tRNS", 0, {0, 50, 100, 150, 200, 250}, {}, {0, 50}},
        {"grey and alpha", 4, {10, 0, 20, 128, 30, 255, 40, 1, 50, 2, 60, 3}, {}, {}},
        {"RGB", 2, Bytes(18, 77), {}, {}},
        {"RGB with tRNS", 2, {1, 2, 3, 4, 5, 6, 1, 2, 3, 7, 8, 9, 1, 2, 3, 4, 5, 6}, {}, {0, 1, 0, 2, 0, 3}},
        {"RGBA", 6, {1, 2, 3, 0, 4, 5, 6, 100, 7, 8, 9, 255, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {}, {}},
        {"palette", 3, {0, 1, 2, 3, 2, 1}, plte, {}},
        {"palette with a transparent entry", 3, {0, 1, 2, 3, 2, 1}, plte, {255, 0}},
        {"palette with translucent entries", 3, {0, 1, 2, 3, 2, 1}, plte, {255, 100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pngtest::Simple png;
        png.width = 3;
        png.height = 2;
        png.colorType = c.colorType;
        png.rows = c.rows;
        png.plte = c.plte;
        png.trns = c.trns;
        const Bytes pngFile = pngtest::build(png);
        // The MNG is its signature, MHDR, the PNG's chunks from IHDR to IEND unchanged, then MEND.
        // Both files thus carry the same image bytes, and a difference can only come from the way
        // they are read.
        Bytes file = mngSignature();
        pngtest::chunk(&file, "MHDR", mhdr(3, 2));
        const Bytes inner = embedded(pngFile);
        file.insert(file.end(), inner.begin(), inner.end());
        pngtest::chunk(&file, "MEND", {});
        pngtest::TempFile m(".mng", file), p(".png", pngFile);
        fmtest::Loaded fromMng, fromPng;
        fmtest::load(&fromMng, m.path, 0);
        fmtest::load(&fromPng, p.path, 0);
        ASSERT_EQ(kImageOk, fromMng.result);
        ASSERT_EQ(kImageOk, fromPng.result);
        EXPECT_EQ(fromPng.bm.pixelType, fromMng.bm.pixelType);
        EXPECT_EQ(fromPng.bm.transparentIndex, fromMng.bm.transparentIndex);
        EXPECT_EQ(pngtest::rgbaOf(fromPng.bm), pngtest::rgbaOf(fromMng.bm));
    }
}

TEST_F(Mng, GreyAlphaKeepsItsAlphaAndBrokenWalksKeepWhatWasFound) {
    pngtest::Simple ga;
    ga.width = 3;
    ga.height = 2;
    ga.colorType = 4;
    ga.rows = {10, 0, 20, 128, 30, 255, 40, 1, 50, 2, 60, 3};
    // This picture keeps the default size of Simple, 4 by 3 in RGB, so the second image is larger
    // than the 3 by 2 that MHDR states.
    pngtest::Simple rgb;
    rgb.rows.assign(4 * 3 * 3, 200);

    Bytes file = mngSignature();
    pngtest::chunk(&file, "MHDR", mhdr(3, 2));
    const Bytes first = embedded(pngtest::build(ga));
    file.insert(file.end(), first.begin(), first.end());
    const Bytes second = embedded(pngtest::build(rgb));
    file.insert(file.end(), second.begin(), second.end());
    pngtest::chunk(&file, "MEND", {});
    pngtest::TempFile f(".mng", file);

    fmtest::Loaded l;
    fmtest::load(&l, f.path, 0);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(2, l.info.imageCount);
    EXPECT_EQ(kPixRgba, l.bm.pixelType);
    // The first row is three pixels of four bytes. Grey is repeated into the three colour
    // channels, and the pixel with alpha 0 keeps its grey 10.
    EXPECT_EQ((Bytes{10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255}), Bytes(l.bm.pixels, l.bm.pixels + 12));

    // A chunk claiming more bytes than the file ends the walk after the first image.
    Bytes broken = mngSignature();
    pngtest::chunk(&broken, "MHDR", mhdr(3, 2));
    broken.insert(broken.end(), first.begin(), first.end());
    // The length reads 0x7F000000, about 2.1 billion bytes, which is still below the 2^31 - 1 that
    // a PNG chunk may have. Only the end of the file shows it to be false.
    broken.insert(broken.end(), {0x7F, 0, 0, 0, 'J', 'U', 'N', 'K'});
    broken.insert(broken.end(), second.begin(), second.end());
    pngtest::TempFile g(".mng", broken);
    fmtest::Loaded b;
    fmtest::load(&b, g.path, 0);
    ASSERT_EQ(kImageOk, b.result);
    // The second image is whole and present in the file, but it lies behind the false length, so
    // it is not counted.
    EXPECT_EQ(1, b.info.imageCount);

    // Damaged copies run clean.
    pngtest::TempFile bad(".mng");
    // Nothing is expected of the results; each load only has to return. Page 1 is asked for so
    // that the reader must walk beyond the first image.
    for (const Bytes& d : fmtest::damagedCopies(file, 5, 80, 30)) {
        fmtest::writeFile(bad.path, d);
        fmtest::Loaded x;
        fmtest::load(&x, bad.path, 1, 0, formatIndexByName("mng"));
    }
}

}  // namespace
