// The PngSuite against netpbm's pngtopam: every file decodes to the pixel
// type its colour type, depth and transparency call for, with equal values;
// the corrupt files fail with an error code; damaged copies run clean.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "png_fixture.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

using pngtest::Bytes;

// Each test walks the sorted list of .png names that SetUp gathers from the suite's directory. The
// first letter of a name splits the list: names starting with x are the corrupt files, which one
// test wants to fail and the others skip.
class PngSuite : public testing::Test {
protected:
    void SetUp() override {
        fmtest::libraryUp();
        const std::string data = fmtest::testData();
        // A fatal failure here keeps the test body from running, but gtest still calls TearDown,
        // so libraryExit pairs with libraryUp either way.
        ASSERT_FALSE(data.empty()) << "tests/data is missing";
        dir_ = data + "/pngsuite/png/";
        DIR* d = opendir(dir_.c_str());
        ASSERT_NE(nullptr, d) << "no PngSuite under tests/data";
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test comes first so that size() - 4 cannot wrap round on short names such
            // as "." and "..".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) files_.push_back(name);
        }
        closedir(d);
        // readdir gives no fixed order. Sorting ties each file to the same seed on every run of
        // DamagedCopiesRunClean.
        std::sort(files_.begin(), files_.end());
    }
    void TearDown() override { libraryExit(); }

    // Ends in a slash, so a name from files_ is appended directly.
    std::string dir_;
    std::vector<std::string> files_;
};

// Header facts of a PNG file.
struct Facts {
    int depth, colorType;
    bool trns, partialTrns;
};

// Reads the raw chunks without the library under test, so the expectations don't depend on its
// parser. Without a 13-byte IHDR, depth and colour type stay 0.
Facts factsOf(const Bytes& file) {
    Facts f{};
    const Bytes h = pngtest::chunkData(file, "IHDR");
    if (h.size() == 13) {
        f.depth = h[8];
        f.colorType = h[9];
    }
    const Bytes t = pngtest::chunkData(file, "tRNS");
    f.trns = !t.empty();
    // Meaningful for palettes only, where each tRNS byte is an alpha value. For grey and RGB the
    // bytes are parts of a sample, and expectedTypes consults this flag for colour type 3 alone.
    for (uint8_t a : t)
        if (a > 0 && a < 255) f.partialTrns = true;
    return f;
}

// The pixel types a load may give for the file's header.
std::vector<uint16_t> expectedTypes(const Facts& f) {
    switch (f.colorType) {
    case 0:
        // Transparency is asked before depth: a 1-bit grey file with tRNS must become RGBA, not
        // bilevel.
        if (f.trns) return {kPixRgba};
        return {uint16_t(f.depth == 1 ? kPixBilevel : kPixGrey)};
    case 2: return {uint16_t(f.trns ? kPixRgba : kPixRgb)};
    case 3:
        // A single transparent index cannot express alpha between 0 and 255, so such a palette has
        // to be expanded.
        if (f.partialTrns) return {kPixRgba};
        // A two-colour palette of black and white is bilevel.
        return {kPixPalette, kPixBilevel};
    // Colour types 4 and 6, grey and RGB with an alpha channel.
    default: return {kPixRgba};
    }
}

TEST_F(PngSuite, DecodesLikePngtopam) {
    if (!oracle::toolExists("pngtopam")) GTEST_SKIP() << "pngtopam missing";
    int checked = 0;
    for (const std::string& name : files_) {
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const std::string path = dir_ + name;
        fmtest::Loaded l;
        fmtest::load(&l, path);
        ASSERT_EQ(kImageOk, l.result);
        const Facts f = factsOf(fmtest::readFile(path));
        const std::vector<uint16_t> types = expectedTypes(f);
        EXPECT_NE(types.end(), std::find(types.begin(), types.end(), l.bm.pixelType)) << l.bm.pixelType;
        // The suite's naming puts an i in fourth place for interlaced files, as in basi0g01
        // against basn0g01. The check works both ways: the text must also be missing for the
        // others.
        const bool interlaced = name[3] == 'i';
        EXPECT_EQ(interlaced, std::string(l.info.formatText).find(" (Interlaced)") != std::string::npos);
        pngtest::Pam pam;
        ASSERT_TRUE(pngtest::pngtopam(path, &pam, {"-alphapam"}));
        ASSERT_EQ(pam.width, l.bm.width);
        ASSERT_EQ(pam.height, l.bm.height);
        // Where the image keeps a palette, transparency travels as the transparent index.
        const bool alphaKept = l.bm.pixelType == kPixRgba;
        if (f.colorType == 2 && f.trns && oracle::toolExists("convert")) {
            // pngtopam leaves a colour-keyed RGB file opaque; ImageMagick gives the key's alpha.
            const std::string rgba = oracle::tempPath("suite.rgba");
            ASSERT_TRUE(oracle::run({"convert", path, "-depth", "8", "rgba:-"}, rgba));
            const Bytes alpha = fmtest::readFile(rgba);
            std::remove(rgba.c_str());
            // Equal sizes make the index into pam.rgba below valid.
            ASSERT_EQ(pam.rgba.size(), alpha.size());
            // Starts at 3 and steps by 4, so bytes 3, 7, 11 and so on, the alphas, are replaced
            // and pngtopam's colours stay.
            for (size_t i = 3; i < alpha.size(); i += 4) pam.rgba[i] = alpha[i];
        }
        EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), pam.rgba, pam.width, alphaKept));
        if (l.bm.pixelType == kPixPalette && f.trns) {
            EXPECT_GE(l.bm.transparentIndex, 0);
        }
        ++checked;
    }
    // Without a lower bound an empty or half-copied directory would pass.
    EXPECT_GT(checked, 100);
}

TEST_F(PngSuite, CompositionOnWhiteMatchesPngtopamMix) {
    if (!oracle::toolExists("pngtopam")) GTEST_SKIP() << "pngtopam missing";
    for (const std::string& name : files_) {
        if (name[0] == 'x') continue;
        const std::string path = dir_ + name;
        const Facts f = factsOf(fmtest::readFile(path));
        // Only files with some transparency have anything to compose; opaque ones are left out
        // before any load.
        if (!f.trns && f.colorType != 6 && f.colorType != 4) continue;
        SCOPED_TRACE(name);
        LoadParams p = pngtest::loadParams();
        p.composeWithTransparency = 1;
        p.composeWithAlpha = 1;
        fmtest::Loaded l;
        l.result = imageLoad(path.c_str(), &l.bm, &p, &l.info);
        ASSERT_EQ(kImageOk, l.result);
        if (f.colorType == 4) {
            EXPECT_EQ(kPixRgba, l.bm.pixelType);  // grey + alpha always keeps its alpha
            continue;
        }
        // Composing uses the alpha up, so the result must be an opaque type.
        EXPECT_NE(kPixRgba, l.bm.pixelType);
        pngtest::Pam pam;
        ASSERT_TRUE(pngtest::pngtopam(path, &pam, {"-mix", "-background=white"}));
        const Bytes ours = pngtest::rgbaOf(l.bm);
        // netpbm mixes in linear light, libpng without gamma: allow the difference.
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(pam.rgba[i])));
        // Sixteen-bit files get one more level of tolerance than the rest.
        EXPECT_LE(worst, f.depth == 16 ? 2 : 1);
    }
}

TEST_F(PngSuite, CorruptFilesFailCleanly) {
    int corrupt = 0;
    for (const std::string& name : files_) {
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        fmtest::Loaded l;
        fmtest::load(&l, dir_ + name);
        EXPECT_NE(kImageOk, l.result);
        // A failed load must not leave a partly decoded bitmap behind for the caller.
        EXPECT_EQ(nullptr, l.bm.pixels);
        ++corrupt;
    }
    EXPECT_GT(corrupt, 5);
}

TEST_F(PngSuite, DamagedCopiesRunClean) {
    const pngtest::TempFile tmp(".png");
    uint32_t seed = 1;
    for (const std::string& name : files_) {
        if (name[0] == 'x') continue;
        // The seed moves on with each file, so files are damaged differently while a failing case
        // can be repeated.
        for (const Bytes& bad : fmtest::damagedCopies(fmtest::readFile(dir_ + name), seed++, 3, 2)) {
            fmtest::writeFile(tmp.path, bad);
            fmtest::Loaded l;
            // The extra flags send the damaged metadata, comments and texts through their readers
            // too, and ask for incomplete pictures to be kept.
            fmtest::load(&l, tmp.path, 0, kLoadMetadata | kLoadComments | kLoadInfoTexts | kLoadKeepIncomplete);
            // An error code is as good an outcome as a load here; the copy merely has to be
            // handled without a crash.
            if (l.result != kImageOk) continue;
            // Whatever loads is a whole bitmap.
            EXPECT_NE(nullptr, l.bm.pixels) << name;
            EXPECT_GT(l.bm.width, 0);
        }
    }
}

}  // namespace
