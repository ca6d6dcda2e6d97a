// Kodak DC120 pictures (hand-made files around an ImageMagick JPEG), the DC25
// development routines, and Photo CD packs (hand-made from the layout, and
// written by ImageMagick as an outside reference), with damaged copies.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/formats/camera/camera.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;
using fmtest::Loaded;

namespace {

// ---- DC120

// A DC120 file around a JPEG: the camera text, the type byte, two bytes to
// skip at 15680, then the JPEG with its bytes swapped in pairs and one lone
// byte at the end that the reader drops.
Bytes dc120File(const Bytes& jpeg) {
    Bytes f(15680, 0);
    std::memcpy(&f[470], "Kodak DC120 ZOOM Digital Camera", 32);
    f[707] = 7;
    f.push_back(0xAB);
    f.push_back(0xCD);
    Bytes body = jpeg;
    // Skip the JFIF start we write ourselves: the reader puts its own in front.
    body.erase(body.begin(), body.begin() + 2);
    if (body.size() % 2) body.push_back(0);
    for (size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
    body.push_back(0x56);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

class KodakTest : public fmtest::FormatFileTest {
protected:
    Bytes jpeg() {
        const std::string p = path("src.jpg");
        EXPECT_EQ(0, std::system(("convert -size 24x16 plasma:fractal -seed 3 -quality 90 '" + p + "'").c_str()));
        return fmtest::readFile(p);
    }
    void loadPcd(Loaded* l, const std::string& p, int resolution) {
        LoadParams params;
        loadParamsInit(&params);
        params.photoCdResolution = uint8_t(resolution);
        params.formatIndex = int16_t(formatIndexByName("pcd"));
        l->result = imageLoad(p.c_str(), &l->bm, &params, &l->info);
    }
};

TEST_F(KodakTest, Dc120ReadsTheSwappedJpeg) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick not installed";
    const Bytes j = jpeg();
    // The reader's JPEG is our JFIF start followed by the stored stream; a
    // JPEG whose own start is kept after ours decodes the same.
    Loaded direct, kdc;
    fmtest::load(&direct, file("ref.jpg", j));
    // The restored JPEG lives in a private folder that is gone afterwards.
    const std::string kdcPath = file("pic.kdc", dc120File(j));
    std::string scratch = oracle::tempPath("scratchXXXXXX");
    ASSERT_NE(nullptr, mkdtemp(&scratch[0]));
    const std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", scratch.c_str(), 1);
    fmtest::load(&kdc, kdcPath, 0, 0, formatIndexByName("kdc"));
    if (savedTmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTmp.c_str(), 1);
    EXPECT_EQ(0, rmdir(scratch.c_str())) << "the temporary folder is not empty";
    ASSERT_EQ(kImageOk, direct.result);
    ASSERT_EQ(kImageOk, kdc.result);
    EXPECT_STREQ("Kodak DC120 Digital Camera", kdc.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(direct.bm), fmtest::rgbOf(kdc.bm)));
}

TEST_F(KodakTest, Dc120RefusesOtherFiles) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick not installed";
    const Bytes good = dc120File(jpeg());
    Bytes shortFile(good.begin(), good.begin() + 15679);
    Bytes camera = good;
    camera[470 + 12] = 'X';
    Bytes type = good;
    type[707] = 6;
    expectRefusals("kdc", {{"15679 bytes", shortFile, kImageNotRecognised, ""},
                           {"other camera", camera, kImageNotRecognised, ""},
                           {"type byte", type, kImageNotRecognised, ""}});
}

// ---- DC25

Dc25RawLayout layout(int columns, int rows, int left, int right, int top, int bottom) {
    return Dc25RawLayout{columns, rows, left, right, top, bottom, 0};
}

TEST(Dc25, GammaTableAndLookup) {
    uint8_t* t = dc25MakeGammaTable(256);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, t[0]);
    EXPECT_EQ(128, t[64]);
    EXPECT_EQ(255, t[255]);
    for (int i = 1; i < 256; ++i) EXPECT_LE(t[i - 1], t[i]);
    EXPECT_EQ(0, dc25GammaLookup(10, 10, 266, t));
    EXPECT_EQ(t[5], dc25GammaLookup(15, 10, 266, t));
    EXPECT_EQ(255, dc25GammaLookup(266, 10, 266, t));
    std::free(t);
    // low == high: a table of size 0 is never read.
    uint8_t* empty = dc25MakeGammaTable(0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, dc25GammaLookup(40, 40, 40, empty));
    EXPECT_EQ(255, dc25GammaLookup(41, 40, 40, empty));
    std::free(empty);
}

TEST(Dc25, InitialInterpolationAveragesNeighbours) {
    const Dc25RawLayout l = layout(6, 1, 1, 1, 0, 0);
    const uint8_t raw[6] = {9, 10, 20, 30, 40, 9};
    int16_t V[6] = {};
    dc25InterpolateInitial(raw, V, l);
    // Edges copy the inner neighbour (x 64), inner columns average (x 32 of the sum).
    const int16_t want[6] = {0, 20 * 64, (10 + 30) * 32, (20 + 40) * 32, 30 * 64, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], V[i]) << i;
}

TEST(Dc25, RoutinesSkipLayoutsWithoutAVisibleRegion) {
    uint8_t raw[16] = {1};
    int16_t V[16], r[16], g[16], b[16];
    for (const Dc25RawLayout& l : {layout(4, 4, 1, 1, 0, 0), layout(4, 4, 0, 0, 2, 2), layout(4, 4, -1, 0, 0, 0),
                                   layout(0, 0, 0, 0, 0, 0)}) {
        std::memset(V, 0x55, sizeof V);
        std::memcpy(r, V, sizeof V);
        dc25InterpolateInitial(raw, V, l);
        dc25InterpolateHorizontal(raw, V, l);
        dc25InterpolateVertical(raw, V, r, g, b, l);
        int low = 1, high = 1;
        dc25FindLimits(r, r, r, &low, &high, l);
        EXPECT_EQ(0, low);
        EXPECT_EQ(0, high);
        EXPECT_EQ(0x5555, uint16_t(V[5]));
        EXPECT_EQ(0x5555, uint16_t(r[5]));
    }
}

TEST(Dc25, ColourAdjustmentKeepsLuminanceAndRaisesSaturation) {
    const Dc25RawLayout l = layout(3, 1, 0, 0, 0, 0);
    int16_t r[3] = {100, 0, 300}, g[3] = {100, 0, 200}, b[3] = {100, 0, 50};
    const int16_t r0[3] = {100, 0, 300}, g0[3] = {100, 0, 200}, b0[3] = {100, 0, 50};
    dc25AdjustColor(r, g, b, l);
    EXPECT_EQ(0, r[1] + g[1] + b[1]);
    for (int i : {0, 2}) {
        auto lum = [](double R, double G, double B) { return 0.476 * R + 0.299 * G + 0.175 * B; };
        // The weighted sum of the scaled inputs is kept within rounding.
        EXPECT_NEAR(lum(r0[i] * 0.64, g0[i] * 0.58, b0[i]), lum(r[i], g[i], b[i]), 1.0) << i;
        const int spread0 = std::max({r0[i] * 64, g0[i] * 58, b0[i] * 100}) - std::min({r0[i] * 64, g0[i] * 58, b0[i] * 100});
        const int spread = (std::max({r[i], g[i], b[i]}) - std::min({r[i], g[i], b[i]})) * 100;
        EXPECT_GT(spread, spread0) << i;
    }
}

// The whole chain on a DC25 frame of each size, with black areas (zero
// denominators) and bright noise: every sample defined and in range.
TEST(Dc25, DevelopmentChainOnWholeFrames) {
    for (const Dc25RawLayout& l : {layout(512, 243, 2, 10, 1, 1), layout(256, 243, 2, 8, 1, 1)}) {
        const size_t n = size_t(l.columns) * l.rows;
        std::vector<uint8_t> raw(n);
        std::mt19937 rng(7);
        for (size_t i = 0; i < n; ++i) raw[i] = (i / l.columns) < 40 ? 0 : uint8_t(rng());
        std::vector<int16_t> V(n, 0), r(n, 0), g(n, 0), b(n, 0);
        dc25InterpolateInitial(raw.data(), V.data(), l);
        dc25InterpolateHorizontal(raw.data(), V.data(), l);
        dc25InterpolateVertical(raw.data(), V.data(), r.data(), g.data(), b.data(), l);
        dc25AdjustColor(r.data(), g.data(), b.data(), l);
        int low = -1, high = -1;
        dc25FindLimits(r.data(), g.data(), b.data(), &low, &high, l);
        EXPECT_GE(low, 0);
        EXPECT_GE(high, low);
        uint8_t* table = dc25MakeGammaTable(high - low);
        ASSERT_NE(nullptr, table);
        int blacks = 0, whites = 0;
        for (int y = l.top; y < l.rows - l.bottom; ++y)
            for (int x = l.left; x < l.columns - l.right; ++x) {
                const size_t i = size_t(y) * l.columns + x;
                EXPECT_GE(r[i], 0);
                const uint8_t v = dc25GammaLookup(g[i], low, high, table);
                blacks += v == 0;
                whites += v == 255;
            }
        EXPECT_GT(blacks, 0);
        EXPECT_GT(whites, 0);
        std::free(table);
    }
}

// ---- Photo CD

struct PcdLayout {
    int longSide, shortSide, offset;
};
const PcdLayout kPcdBase16 = {192, 128, 8192}, kPcdBase4 = {384, 256, 47104}, kPcdBase = {768, 512, 196608};

// Luminance of stored pixel (x, y); chroma neutral except a marked block.
uint8_t lumaAt(int x, int y) { return uint8_t((x * 5 + y * 3) & 0xFF); }

Bytes pcdFile(const PcdLayout& s, int orientation, bool magicAt0 = true) {
    Bytes f(size_t(s.offset), 0);
    if (magicAt0) std::memcpy(&f[0], "PCD_OPA", 7);
    else std::memcpy(&f[2048], "PCD", 3);
    f[3586] = uint8_t(orientation);
    for (int k = 0; k < s.shortSide / 2; ++k) {
        for (int half = 0; half < 2; ++half)
            for (int x = 0; x < s.longSide; ++x) f.push_back(lumaAt(x, 2 * k + half));
        for (int x = 0; x < s.longSide / 2; ++x) f.push_back(k < 4 && x < 4 ? 200 : 156);  // C1
        for (int x = 0; x < s.longSide / 2; ++x) f.push_back(137);                        // C2
    }
    return f;
}

uint8_t greyOf(int luma) {
    uint8_t rgb[3];
    pcdYccToRgb(luma, 156, 137, rgb);
    return rgb[1];
}

TEST(PhotoCd, NeutralChromaGivesGrey) {
    uint8_t rgb[3];
    pcdYccToRgb(100, 156, 137, rgb);
    EXPECT_EQ(140, rgb[0]);
    EXPECT_EQ(140, rgb[1]);
    EXPECT_EQ(140, rgb[2]);
    pcdYccToRgb(0, 0, 0, rgb);  // clamped at both ends
    EXPECT_EQ(0, rgb[0]);
    EXPECT_EQ(154, rgb[1]);
    EXPECT_EQ(0, rgb[2]);
    pcdYccToRgb(255, 255, 255, rgb);
    EXPECT_EQ(255, rgb[0]);
    EXPECT_EQ(255, rgb[2]);
}

TEST_F(KodakTest, PhotoCdLandscapeResolutions) {
    struct Case {
        int resolution;
        PcdLayout layout;
    };
    // 4 and above read Base: the built-in decoder has nothing larger.
    for (const Case& c : {Case{0, kPcdBase16}, Case{1, kPcdBase4}, Case{4, kPcdBase}}) {
        SCOPED_TRACE(c.resolution);
        Loaded l;
        loadPcd(&l, file("land.pcd", pcdFile(c.layout, 0, c.resolution != 1)), c.resolution);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("Kodak Photo CD", l.info.formatText);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        ASSERT_EQ(c.layout.longSide, im.width);
        ASSERT_EQ(c.layout.shortSide, im.height);
        for (int y : {0, 1, 9, c.layout.shortSide - 1})
            for (int x : {0, 7, 8, c.layout.longSide - 1}) {
                const uint8_t* p = &im.data[(size_t(y) * im.width + x) * 3];
                if (y < 8 && x < 8) {
                    EXPECT_GT(p[2], p[0]) << x << "," << y;  // the blue-marked block, top left
                } else {
                    EXPECT_EQ(greyOf(lumaAt(x, y)), p[0]) << x << "," << y;
                    EXPECT_EQ(p[0], p[2]);
                }
            }
    }
}

TEST_F(KodakTest, PhotoCdTurnedPicturesStandUpright) {
    struct Case {
        int orientation;
        int width, height;
        int storedX(int x, int y) const { return orientation == 1 ? 191 - y : y; }
        int storedY(int x, int) const { return orientation == 1 ? x : 127 - x; }
        int markX, markY;  // where the stored top-left block ends
    };
    // 1 turns a quarter counter-clockwise, 3 clockwise; 0 and 2 stay as stored.
    for (const Case& c : {Case{1, 128, 192, 0, 191}, Case{3, 128, 192, 127, 0}}) {
        SCOPED_TRACE(c.orientation);
        Loaded l;
        loadPcd(&l, file("turned.pcd", pcdFile(kPcdBase16, c.orientation)), 0);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        ASSERT_EQ(c.width, im.width);
        ASSERT_EQ(c.height, im.height);
        for (int y : {0, 5, 100, 191})
            for (int x : {9, 64, 126})
                EXPECT_EQ(greyOf(lumaAt(c.storedX(x, y), c.storedY(x, y))), im.data[(size_t(y) * im.width + x) * 3])
                    << x << "," << y;
        const uint8_t* p = &im.data[(size_t(c.markY) * im.width + c.markX) * 3];
        EXPECT_GT(p[2], p[0]);
    }
    Loaded two;
    loadPcd(&two, file("two.pcd", pcdFile(kPcdBase16, 2)), 0);
    ASSERT_EQ(kImageOk, two.result);
    EXPECT_EQ(192, two.bm.width);
    EXPECT_EQ(128, two.bm.height);
}

TEST_F(KodakTest, PhotoCdDamagedPacks) {
    const Bytes good = pcdFile(kPcdBase16, 0);
    Bytes noMagic = good;
    noMagic[0] = 'X';
    Bytes cutRows(good.begin(), good.end() - 1000);
    expectRefusals("pcd", {{"no signature", noMagic, kImageNotRecognised, ""},
                           {"short header", Bytes(good.begin(), good.begin() + 3000), kImageNotRecognised, ""}});
    Loaded cut;
    loadPcd(&cut, file("cut.pcd", cutRows), 0);
    EXPECT_EQ(kImageReadError, cut.result);
    EXPECT_STREQ("Kodak Photo CD : truncated", cut.info.message);
    // A turned pack cut short is as incomplete as a landscape one: the pairs
    // it holds are placed, the missing ones are black.
    for (int orientation : {1, 3}) {
        SCOPED_TRACE(orientation);
        Bytes turned = pcdFile(kPcdBase16, orientation);
        turned.resize(turned.size() - 5000);
        Loaded t;
        LoadParams params;
        loadParamsInit(&params);
        params.flags |= kLoadKeepIncomplete;
        params.formatIndex = int16_t(formatIndexByName("pcd"));
        t.result = imageLoad(file("cutturn.pcd", turned).c_str(), &t.bm, &params, &t.info);
        ASSERT_EQ(kImageReadError, t.result);
        EXPECT_STREQ("Kodak Photo CD : truncated", t.info.message);
        // 5000 bytes are 17.4 pairs of 288: 46 of 64 pairs remain, 92 of 128 columns.
        const oracle::Image im = fmtest::rgbOf(t.bm);
        ASSERT_EQ(128, im.width);
        const int keptX = orientation == 1 ? 50 : 128 - 1 - 50, lostX = orientation == 1 ? 120 : 128 - 1 - 120;
        EXPECT_EQ(greyOf(lumaAt(orientation == 1 ? 191 - 20 : 20, 50)),
                  im.data[(size_t(20) * 128 + keptX) * 3]);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(0, im.data[(size_t(20) * 128 + lostX) * 3 + ch]);
    }
    // Damaged copies of both kinds must fail or decode, never misbehave.
    for (const Bytes& b : fmtest::damagedCopies(pcdFile(kPcdBase16, 3), 11, 30, 12)) {
        Loaded l;
        loadPcd(&l, file("fuzz.pcd", b), 0);
        if (l.result == kImageOk) {
            EXPECT_TRUE(l.bm.width == 128 || l.bm.width == 192) << l.bm.width;
        }
    }
}

TEST_F(KodakTest, Dc120DamagedCopies) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick not installed";
    const Bytes good = dc120File(jpeg());
    // Damage only the JPEG part and the fields the reader checks.
    std::mt19937 rng(5);
    for (int i = 0; i < 40; ++i) {
        Bytes b = good;
        for (int k = 0; k < 3; ++k) {
            const size_t at = i % 4 == 0 ? 470 + rng() % 40 : 15682 + rng() % (good.size() - 15682);
            b[at] ^= uint8_t(1u << (rng() % 8));
        }
        if (i % 5 == 0) b.resize(15682 + rng() % (good.size() - 15682));
        Loaded l;
        fmtest::load(&l, file("fuzz.kdc", b), 0, 0, formatIndexByName("kdc"));
        (void)l;
    }
}

// The outside engine, when present, decodes every file it opens and refuses
// the rest without the built-in decoder being tried.
TEST_F(KodakTest, PhotoCdThroughTheEngine) {
    setenv("BRIMSEL_PLUGIN_DIR", BRIMSEL_STUB_DIR, 1);
    struct Case {
        int resolution, rotation;
        uint32_t flags;
        int width, height, step;
    };
    for (const Case& c : {Case{1, 0, 0, 384, 256, 2}, Case{0, 4, 0, 128, 192, 1}, Case{2, 0, kLoadQuickThumbnail, 192, 128, 1}}) {
        SCOPED_TRACE(c.resolution);
        Bytes f = {'S', 'T', 'U', 'B', 'P', 'C', 'D', uint8_t(c.rotation)};
        LoadParams params;
        loadParamsInit(&params);
        params.photoCdResolution = uint8_t(c.resolution);
        params.flags |= c.flags;
        params.formatIndex = int16_t(formatIndexByName("pcd"));
        Loaded l;
        l.result = imageLoad(file("engine.pcd", f).c_str(), &l.bm, &params, &l.info);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        if (c.flags) {
            EXPECT_GE(c.width, im.width);  // a thumbnail may be reduced further
            continue;
        }
        ASSERT_EQ(c.width, im.width);
        ASSERT_EQ(c.height, im.height);
        for (int y : {0, 1, c.height - 1})
            for (int x : {0, 5, c.width - 1}) {
                const uint8_t* p = &im.data[(size_t(y) * im.width + x) * 3];
                EXPECT_EQ(c.step, p[0]) << x << "," << y;
                EXPECT_EQ(uint8_t(y), p[1]) << x << "," << y;
                EXPECT_EQ(uint8_t(x), p[2]) << x << "," << y;
            }
    }
    // A real pack the engine does not open is refused: no built-in fallback.
    Loaded refused;
    loadPcd(&refused, file("builtin.pcd", pcdFile(kPcdBase16, 0)), 0);
    EXPECT_EQ(kImageNotRecognised, refused.result);
    unsetenv("BRIMSEL_PLUGIN_DIR");
}

// ImageMagick writes Photo CD packs with its own colour conversion, so the
// comparison is by region: black, white and red land where ImageMagick's own
// reading of the pack puts them, for every orientation value of the header
// (1 and 3 turn opposite ways, 0 and 2 stay as stored).
TEST_F(KodakTest, PhotoCdAgainstImageMagickInEveryOrientation) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick not installed";
    const std::string made = path("im.pcd");
    ASSERT_EQ(0, std::system(("convert -size 768x512 xc:black -fill white -draw 'rectangle 100,50 300,200' -fill red "
                              "-draw 'rectangle 400,300 500,400' '" + made + "'").c_str()));
    const Bytes pack = fmtest::readFile(made);
    ASSERT_GT(pack.size(), 3586u);
    auto kind = [](const oracle::Image& im, int x, int y) {
        const uint8_t* p = &im.data[(size_t(y) * im.width + x) * 3];
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) return 'w';
        if (p[0] < 40 && p[1] < 40 && p[2] < 40) return 'k';
        if (p[0] > 200 && p[1] < 120 && p[2] < 60) return 'r';
        return '?';
    };
    for (int orientation = 0; orientation < 4; ++orientation) {
        SCOPED_TRACE(orientation);
        Bytes turned = pack;
        turned[3586] = uint8_t((turned[3586] & ~3) | orientation);
        const std::string pcd = file("o.pcd", turned), ref = path("o.ppm");
        ASSERT_EQ(0, std::system(("convert '" + pcd + "' '" + ref + "'").c_str()));
        Loaded ours, theirs;
        loadPcd(&ours, pcd, 2);
        fmtest::load(&theirs, ref);
        ASSERT_EQ(kImageOk, ours.result);
        ASSERT_EQ(kImageOk, theirs.result);
        const oracle::Image a = fmtest::rgbOf(theirs.bm), b = fmtest::rgbOf(ours.bm);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        int white = 0, red = 0;
        for (int y = 10; y < a.height; y += 37)
            for (int x = 10; x < a.width; x += 41) {
                const char k = kind(a, x, y);
                if (k == '?') continue;
                EXPECT_EQ(k, kind(b, x, y)) << x << "," << y;
                white += k == 'w';
                red += k == 'r';
            }
        EXPECT_GT(white, 4);
        EXPECT_GT(red, 2);
    }
}

}  // namespace
