// OpenEXR and JPEG-LS: files made with OpenEXR's and CharLS's own encoders
// read with the gamma, window and interleave rules; absent libraries;
// damaged files.
#include <ImfCRgbaFile.h>
#define CHARLS_NO_DEPRECATED_WARNING
#include <charls/charls.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/lib/external/codeclibs/codeclib_test.h"

namespace codeclibs {
namespace {

// Writes small EXR and JPEG-LS files from known samples, loads them back through the library and
// compares the bitmap with values worked out by hand. Both corners of a window belong to it, so 0
// to 9 is ten pixels wide. EXR pictures pass from writeExr to a file in the test's own folder and
// back through loadExr, which can set the gamma; JPEG-LS bytes come from encodeJls and go through
// the fixture's load. The last test takes the library down before it changes library paths and
// then starts it again.
struct Window {
    int x0, y0, x1, y1;
};

// An EXR file through OpenEXR's RGBA interface: pixels cover the data window, row by row.
bool writeExr(const std::string& path, Window display, Window data, bool alpha, const std::vector<float>& rgba) {
    ImfHeader* h = ImfNewHeader();
    ImfHeaderSetDisplayWindow(h, display.x0, display.y0, display.x1, display.y1);
    ImfHeaderSetDataWindow(h, data.x0, data.y0, data.x1, data.y1);
    // Without alpha the file gets no A channel at all, and the loader then gives 3 bytes per pixel
    // instead of 4. The caller still passes four floats per pixel.
    ImfOutputFile* out = ImfOpenOutputFile(path.c_str(), h, alpha ? IMF_WRITE_RGBA : IMF_WRITE_RGB);
    // The output file keeps its own copy of the header, so ours goes before the test of out and
    // the early return leaks nothing.
    ImfDeleteHeader(h);
    if (!out) return false;
    const int w = data.x1 - data.x0 + 1, hgt = data.y1 - data.y0 + 1;
    std::vector<ImfRgba> px(size_t(w) * hgt);
    for (size_t i = 0; i < px.size(); ++i) {
        ImfFloatToHalf(rgba[4 * i], &px[i].r);
        ImfFloatToHalf(rgba[4 * i + 1], &px[i].g);
        ImfFloatToHalf(rgba[4 * i + 2], &px[i].b);
        ImfFloatToHalf(rgba[4 * i + 3], &px[i].a);
    }
    // OpenEXR finds pixel (x, y) at base + x + y * w in file coordinates, so the base is moved
    // back by the window's origin. For the window (2,3)-(5,4), w is 4 and the base is px - 14;
    // pixel (2,3) then lands on px[0].
    const bool ok = ImfOutputSetFrameBuffer(out, px.data() - data.x0 - size_t(data.y0) * w, 1, size_t(w)) &&
                    ImfOutputWritePixels(out, hgt);
    // The close comes first in the expression so that it also runs after a failed write; the other
    // order would leave the file open.
    return ImfCloseOutputFile(out) && ok;
}

class ExrJlsTest : public CodecLibTest {
protected:
    // Fills LoadParams itself because the fixture's load has no gamma argument. The extra flags
    // are added to the defaults, not put in their place. start() comes first, since the format
    // index is looked up in the running library.
    ImageResult loadExr(Loaded* l, const std::string& path, float gamma, uint32_t flags = 0) {
        start();
        LoadParams p;
        loadParamsInit(&p);
        p.flags |= flags;
        p.exrGamma = gamma;
        p.formatIndex = int16_t(formatIndexByName("exr"));
        l->result = imageLoad(path.c_str(), &l->bm, &p, &l->info);
        return l->result;
    }
};

TEST_F(ExrJlsTest, ExrValuesFollowTheGammaTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // colour in, byte out at gamma 1 and 2.2
    struct Sample {
        float v;
        int gamma1, gamma22;
    };
    // At gamma 1 the byte is v * 255 rounded: 0.25 gives 63.75, so 64. At 2.2 it is v^(1/2.2) *
    // 255: 0.25 gives 135.8, so 136. Negative values and NaN end at 0, values above 1 at 255.
    const Sample s[] = {{0.5f, 128, 186}, {0.25f, 64, 136}, {-1.0f, 0, 0},     {nan, 0, 0},
                        {2.0f, 255, 255}, {1.0f, 255, 255}, {0.0f, 0, 0},      {0.125f, 32, 99}};
    const int n = int(sizeof s / sizeof s[0]);
    std::vector<float> rgba;
    for (int i = 0; i < n; ++i) rgba.insert(rgba.end(), {s[i].v, s[i].v, s[i].v, 1.0f});
    // Colour is stored multiplied by alpha: 0.1176 at alpha 0.502 is 0.234
    // of full light (132 through gamma 2.2), as oiiotool reads it.
    rgba.insert(rgba.end(), {0.1176f, 0.1176f, 0.1176f, 0.502f});
    // The right edge is inclusive, so 0 to n holds n + 1 pixels: the n samples and, at index n,
    // the half-transparent one.
    const Window win = {0, 0, n, 0};
    ASSERT_TRUE(writeExr(at("g.exr"), win, win, true, rgba));
    for (float gamma : {1.0f, 2.2f}) {
        SCOPED_TRACE(gamma);
        Loaded l;
        ASSERT_EQ(kImageOk, loadExr(&l, at("g.exr"), gamma));
        EXPECT_STREQ("OpenEXR", l.info.formatText);
        ASSERT_EQ(4, l.bm.bytesPerPixel);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        // An exact match is possible because these finite values are all exact as halves and their
        // alpha is 1, so dividing by alpha changes nothing.
        for (int i = 0; i < n; ++i) EXPECT_EQ(gamma == 1.0f ? s[i].gamma1 : s[i].gamma22, got.data[3 * size_t(i)]) << i;
        // 0.1176 / 0.502 is 0.234, which gives 59.7 at gamma 1 and 131.8 at 2.2. Without the
        // division by alpha, gamma 1 would give 30.
        EXPECT_NEAR(gamma == 1.0f ? 60 : 132, got.data[3 * size_t(n)], 1);
        // Halves are not exact: the alpha byte may round either way.
        EXPECT_NEAR(128, alpha[size_t(n)], 1);
    }
}

TEST_F(ExrJlsTest, ExrDataWindowInsideTheDisplayWindow) {
    // The data window is 4 x 2 pixels, hence the eight pixels below; the display window is 10 x 8
    // and sets the size of the loaded bitmap.
    const Window display = {0, 0, 9, 7}, data = {2, 3, 5, 4};
    std::vector<float> rgba;
    for (int i = 0; i < 8; ++i) rgba.insert(rgba.end(), {1.0f, 0.5f, 0.25f * (i % 2), 1.0f});
    ASSERT_TRUE(writeExr(at("w.exr"), display, data, false, rgba));
    // Where the tool is present, this shows that the file really has the offset window, so a
    // mismatch further down points to the loader and not to writeExr.
    if (fmtest::haveTools({"exrheader"})) {
        ASSERT_TRUE(sh("exrheader '" + at("w.exr") + "' > '" + at("h.txt") + "'"));
        EXPECT_NE(std::string::npos, fmtest::readText(at("h.txt")).find("(2 3) - (5 4)"));
    }
    Loaded l;
    ASSERT_EQ(kImageOk, loadExr(&l, at("w.exr"), 1.0f));
    ASSERT_EQ(3, l.bm.bytesPerPixel);
    const oracle::Image got = fmtest::rgbOf(l.bm);
    ASSERT_EQ(10, got.width);
    ASSERT_EQ(8, got.height);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 4;
            const uint8_t* p = &got.data[(size_t(y) * 10 + x) * 3];
            // Index of the pixel in the written data, meaningful only inside the window: (3,3)
            // gives 1, an odd pixel with blue 0.25, so 64. Outside it can be negative, which is
            // why the blue check tests inside first.
            const int i = (y - 3) * 4 + (x - 2);
            EXPECT_EQ(inside ? 255 : 0, p[0]) << x << "," << y;
            EXPECT_EQ(inside ? 128 : 0, p[1]) << x << "," << y;
            EXPECT_EQ(inside && i % 2 ? 64 : 0, p[2]) << x << "," << y;
        }
}

TEST_F(ExrJlsTest, ExrThumbnailLoadsGiveThePreview) {
    if (!fmtest::haveTools({"exrmakepreview"})) GTEST_SKIP() << "OpenEXR tools missing";
    // A 40 x 20 picture, left half red, right half blue, with a 10-pixel preview.
    const Window win = {0, 0, 39, 19};
    std::vector<float> rgba;
    for (int i = 0; i < 800; ++i) rgba.insert(rgba.end(), {i % 40 < 20 ? 1.0f : 0.0f, 0.0f, i % 40 < 20 ? 0.0f : 1.0f, 1.0f});
    ASSERT_TRUE(writeExr(at("full.exr"), win, win, true, rgba));
    ASSERT_TRUE(sh("exrmakepreview -w 10 '" + at("full.exr") + "' '" + at("preview.exr") + "'"));
    Loaded thumb;
    ASSERT_EQ(kImageOk, loadExr(&thumb, at("preview.exr"), 1.0f, kLoadQuickThumbnail));
    EXPECT_EQ(10, thumb.bm.width);
    EXPECT_EQ(5, thumb.bm.height);
    EXPECT_EQ(4, thumb.bm.bytesPerPixel);
    // The bitmap has the preview's size, while info still reports the size of the full picture.
    EXPECT_EQ(40, thumb.info.width);
    EXPECT_EQ(20, thumb.info.height);
    const oracle::Image got = fmtest::rgbOf(thumb.bm);
    // Wide bounds, because exrmakepreview computes the preview's colours itself; only the dominant
    // channel matters. Index (10 * 2 + 9) * 3 is the last pixel of the middle row.
    EXPECT_GT(got.data[0], 128);                   // red on the left
    EXPECT_LT(got.data[2], 64);
    EXPECT_GT(got.data[(10 * 2 + 9) * 3 + 2], 128);  // blue on the right
    EXPECT_LT(got.data[(10 * 2 + 9) * 3], 64);
    // A full load, and a thumbnail load of a file without a preview, read the picture.
    for (const char* name : {"preview.exr", "full.exr"}) {
        Loaded l;
        ASSERT_EQ(kImageOk, loadExr(&l, at(name), 1.0f, std::string(name) == "full.exr" ? kLoadQuickThumbnail : 0u));
        EXPECT_EQ(40, l.bm.width) << name;
    }
}

// A JPEG-LS file by CharLS from pixel-interleaved samples (planar for interleave none).
Bytes encodeJls(int w, int h, int comps, int bits, charls::interleave_mode mode, const std::vector<uint16_t>& px) {
    JlsParameters p;
    // Fields not set below stay zero, among them the allowed error, so the coding is lossless and
    // the tests can compare samples exactly.
    std::memset(&p, 0, sizeof p);
    p.width = w;
    p.height = h;
    p.components = comps;
    p.bitsPerSample = bits;
    p.interleaveMode = mode;
    Bytes src;
    const size_t plane = size_t(w) * h;
    for (size_t i = 0; i < px.size(); ++i) {
        size_t from = i;
        // px holds whole pixels one after another, but without interleave CharLS wants one full
        // plane after the other. With 29 x 13 pixels a plane has 377 samples, so i = 377 in an RGB
        // picture takes px[1], the first pixel's second component.
        if (mode == charls::interleave_mode::none && comps > 1) from = (i % plane) * comps + i / plane;
        // Deep samples go in as two bytes, low byte first: 40000 becomes 0x40, 0x9C.
        if (bits > 8) src.push_back(uint8_t(px[from]));
        src.push_back(uint8_t(px[from] >> (bits > 8 ? 8 : 0)));
    }
    // Noise can grow when coded and a tiny picture still needs its header, hence double the size
    // plus a fixed reserve. A failed encode gives back empty Bytes.
    Bytes out(src.size() * 2 + 4096);
    size_t written = 0;
    if (JpegLsEncode(out.data(), out.size(), &written, src.data(), src.size(), &p, nullptr) != CharlsApiResultType{})
        return {};
    out.resize(written);
    return out;
}

TEST_F(ExrJlsTest, JpegLsFilesReadInEveryInterleave) {
    const int w = 29, h = 13;
    std::mt19937 rng(4);
    struct Case {
        const char* name;
        int comps;
        charls::interleave_mode mode;
    };
    const Case cases[] = {{"grey", 1, charls::interleave_mode::none},
                          {"rgb sample", 3, charls::interleave_mode::sample},
                          {"rgb line", 3, charls::interleave_mode::line},
                          {"rgb planar", 3, charls::interleave_mode::none},
                          {"rgba planar", 4, charls::interleave_mode::none}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> px(size_t(w) * h * c.comps);
        // All components of every 17th pixel are random; the rest follow a steady ramp, so the
        // coder meets both smooth and abrupt samples.
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i / c.comps) % 17 == 0 ? rng() % 256 : (i * 7) % 256);
        const Bytes file = encodeJls(w, h, c.comps, 8, c.mode, px);
        ASSERT_FALSE(file.empty());
        fmtest::writeFile(at("x.jls"), file);
        Loaded l;
        load(&l, at("x.jls"), nullptr);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("JPEG-LS", l.info.formatText);
        ASSERT_EQ(c.comps, l.bm.bytesPerPixel);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            // A grey sample has to appear in all three channels of the RGB view, so one component
            // is compared three times.
            for (int k = 0; k < 3; ++k) ASSERT_EQ(px[i * c.comps + (c.comps == 1 ? 0 : k)], got.data[i * 3 + k]) << i;
            if (c.comps == 4) {
                ASSERT_EQ(px[i * 4 + 3], alpha[i]) << i;
            }
        }
    }
    // 16-bit samples are not taken.
    std::vector<uint16_t> deep(size_t(w) * h, 40000);
    fmtest::writeFile(at("deep.jls"), encodeJls(w, h, 1, 16, charls::interleave_mode::none, deep));
    Loaded d;
    load(&d, at("deep.jls"), "jls");
    EXPECT_EQ(kImageReadError, d.result);
}

TEST_F(ExrJlsTest, AbsentLibrariesAndDamagedFiles) {
    std::vector<float> rgba;
    for (int i = 0; i < 24 * 16; ++i) rgba.insert(rgba.end(), {i / 400.0f, 0.5f, 1.0f - i / 400.0f, 0.7f});
    const Window win = {0, 0, 23, 15};
    ASSERT_TRUE(writeExr(at("ok.exr"), win, win, true, rgba));
    std::vector<uint16_t> px(size_t(24) * 16 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 13 % 251);
    const Bytes jls = encodeJls(24, 16, 3, 8, charls::interleave_mode::sample, px);
    // The EXR count is not checked, so this run demands only that the damaged copies are survived.
    // For JPEG-LS at least one copy must be refused. The fixed seeds repeat the same damage in
    // each run.
    readDamaged(fmtest::readFile(at("ok.exr")), "exr", "exr", 31);
    EXPECT_GT(readDamaged(jls, "jls", "jls", 32), 0);
    // The library goes down before the paths change and comes up after, so the new start meets the
    // missing files. A format whose library cannot be loaded is then not found by name. TearDown
    // clears both paths for later tests.
    stop();
    externalLibrarySetPath(kExtOpenExr, (dir_ + "/missing.so").c_str());
    externalLibrarySetPath(kExtCharls, (dir_ + "/missing.so").c_str());
    start();
    EXPECT_EQ(-1, formatIndexByName("exr"));
    EXPECT_EQ(-1, formatIndexByName("jls"));
}

}  // namespace
}  // namespace codeclibs
