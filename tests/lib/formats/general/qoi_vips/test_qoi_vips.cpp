// QOI pictures and VIPS images.
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

// The desktop tests' fixture has the loads through a row, tool runs and
// damaged copies these tests need.
class QoiVips : public vint::DesktopTest {};

Bytes qoiHeader(uint32_t w, uint32_t h, uint8_t channels, uint8_t colourSpace) {
    Bytes f;
    vint::text(&f, "qoif");
    vint::be32(&f, w);
    vint::be32(&f, h);
    f.push_back(channels);
    f.push_back(colourSpace);
    return f;
}

const Bytes kQoiEnd = {0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(QoiVips, QoiMatchesTheNetpbmEncoder) {
    if (!fmtest::haveTools({"pamtoqoi"})) GTEST_SKIP() << "pamtoqoi (netpbm) is missing";
    // Colour with runs and repeats, and the same with an alpha channel.
    const Bytes ppm = fmtest::syntheticPpm(61, 37, 9, 148);
    const std::string source = file("qoi_source.ppm", ppm);
    const Bytes qoi = made({"pamtoqoi", source}, path("rgb.qoi"), true);
    ASSERT_FALSE(qoi.empty());
    fmtest::Loaded l, reference;
    ASSERT_EQ(kImageOk, loadAs(&l, "qoi", qoi));
    fmtest::load(&reference, source);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(l.bm)));

    std::string pam = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes rgba(pam.begin(), pam.end());
    for (int i = 0; i < 15; ++i) rgba.insert(rgba.end(), {uint8_t(i * 17), uint8_t(i), uint8_t(200 - i), uint8_t(i * 16)});
    const Bytes qoiAlpha = made({"pamtoqoi", file("qoi_alpha.pam", rgba)}, path("rgba.qoi"), true);
    ASSERT_FALSE(qoiAlpha.empty());
    fmtest::Loaded a;
    ASSERT_EQ(kImageOk, loadAs(&a, "qoi", qoiAlpha));
    const Bytes alpha = fmtest::alphaOf(a.bm);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(uint8_t(i * 16), alpha[size_t(i)]) << i;
    expectDamagedEndWithAResult("qoi", qoi, 148);
    // Cut files keep the rows they hold whole and are incomplete (one that
    // lacks only its end marker still holds every pixel).
    for (size_t keep : {qoi.size() / 2, qoi.size() - 9}) {
        Bytes cut = qoi;
        cut.resize(keep);
        fmtest::Loaded c;
        EXPECT_EQ(kImageReadError, loadAs(&c, "qoi", cut)) << keep;
    }
}

TEST_F(QoiVips, QoiHugeClaimInASmallFile) {
    // 400 million pixels in 22 bytes end with a result code at once, before
    // any large allocation or long loop.
    fmtest::Loaded l;
    EXPECT_NE(kImageOk, loadAs(&l, "qoi", vint::cat(qoiHeader(20000, 19999, 3, 0), kQoiEnd)));
}

TEST_F(QoiVips, QoiOperations) {
    // A run first stores (0, 0, 0, 255) at index 53; a colour op keeps the
    // previous alpha; a run of one repeats the last pixel.
    Bytes f = qoiHeader(6, 1, 4, 1);
    f.insert(f.end(), {0xC0, 0xFF, 9, 9, 9, 77, 0xFE, 10, 20, 30, 53, 0x74, 0xC0});
    f = vint::cat(f, kQoiEnd);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "qoi", f));
    const vint::Picture p = vint::rgbPicture(l.bm);
    const Bytes alpha = fmtest::alphaOf(l.bm);
    EXPECT_EQ(0u, p.at(0, 0));
    EXPECT_EQ(0x090909u, p.at(1, 0));
    EXPECT_EQ(0x0A141Eu, p.at(2, 0));
    EXPECT_EQ(77, alpha[2]);
    EXPECT_EQ(0u, p.at(3, 0));  // index 53
    EXPECT_EQ(255, alpha[3]);
    EXPECT_EQ(0x01FFFEu, p.at(4, 0));  // red +1, green -1, blue -2, wrapping
    EXPECT_EQ(p.at(4, 0), p.at(5, 0));
    Bytes short21 = vint::cat(qoiHeader(1, 1, 3, 0), kQoiEnd);
    short21.resize(21);
    expectRefusals("qoi", {
        {"too large", vint::cat(qoiHeader(40000, 10000, 3, 0), kQoiEnd), kImageTryNext, "QOI : over 400 million pixels !"},
        {"two channels", vint::cat(qoiHeader(1, 1, 2, 0), kQoiEnd), kImageTryNext, "QOI : Bad header !"},
        // Cut inside the header, or inside the end marker with every pixel there (the last one of Pillow's op_index.qoi).
        {"12 bytes", Bytes(short21.begin(), short21.begin() + 12), kImageCorrupt, "Quite OK Image Format : truncated"},
        {"21 bytes", short21, kImageReadError, "Quite OK Image Format : truncated"},
        {"15 bytes", Bytes(short21.begin(), short21.begin() + 15), kImageReadError, "Quite OK Image Format : truncated"},
        // The coded pixels end with the file: it is called truncated.
        {"fewer pixels coded than the picture has", vint::cat(vint::cat(qoiHeader(3, 1, 3, 0), Bytes{0xC1}), kQoiEnd),
         kImageReadError, "Quite OK Image Format : truncated"},
    });
}

TEST_F(QoiVips, VipsMatchesTheVipsTool) {
    if (!fmtest::haveTools({"vips"})) GTEST_SKIP() << "vips (libvips-tools) is missing";
    for (const char* kind : {"ppm", "pgm"}) {
        Bytes source = fmtest::syntheticPpm(23, 11, 0, 148);
        std::string src = file(std::string("vips_source.ppm"), source);
        if (std::string(kind) == "pgm") {
            const std::string grey = path("vips_source.pgm");
            ASSERT_TRUE(oracle::run({"/usr/bin/vips", "colourspace", src, grey, "b-w"}));
            src = grey;
        }
        const std::string v = path(std::string("vips_") + kind + ".v");
        ASSERT_TRUE(oracle::run({"/usr/bin/vips", "copy", src, v}));
        fmtest::Loaded l, reference;
        fmtest::load(&l, v, 0, 0, c64t::rowIndex("v"));
        ASSERT_EQ(kImageOk, l.result) << kind;
        EXPECT_STREQ("VIPS Image", l.info.formatText);
        const std::string back = path("vips_back.ppm");
        ASSERT_TRUE(oracle::run({"/usr/bin/vips", "copy", v, back}));
        fmtest::load(&reference, back);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(l.bm))) << kind;
    }
    // Float samples cannot be read as bytes.
    const std::string floats = path("vips_float.v");
    ASSERT_TRUE(oracle::run({"/usr/bin/vips", "cast", file("vips_f.ppm", fmtest::syntheticPpm(4, 4, 0, 1)), floats,
                             "float"}));
    fmtest::Loaded f;
    fmtest::load(&f, floats, 0, 0, c64t::rowIndex("v"));
    EXPECT_EQ(kImageNotRecognised, f.result);
    Bytes four = {0xB6, 0xA6, 0xF2, 0x08};
    vint::le32(&four, 2);
    vint::le32(&four, 2);
    vint::le32(&four, 4);
    vint::pad(&four, 64 + 16, 7);
    expectRefusals("v", {{"four bands", four, kImageNotRecognised, ""}});
}

}  // namespace
