// JPEG XR through jxrlib: files made by JxrEncApp read as their sources and
// as JxrDecApp decodes them; what we write decoded by JxrDecApp; damaged
// files.
#include "tests/lib/external/codeclibs/codeclib_test.h"

namespace codeclibs {
namespace {

class JxrTest : public CodecLibTest {
protected:
    void SetUp() override {
        CodecLibTest::SetUp();
        if (!fmtest::haveTools({"JxrEncApp", "JxrDecApp", "convert"})) GTEST_SKIP() << "jxrlib tools or ImageMagick missing";
        ASSERT_TRUE(sh("convert -size 41x29 gradient:red-blue -fill yellow -draw 'circle 12,10 16,14' -type TrueColor -define bmp:format=bmp3 '" +
                       at("rgb.bmp") + "'"));
        ASSERT_TRUE(sh("convert '" + at("rgb.bmp") + "' -colorspace gray -depth 8 '" + at("grey.pgm") + "'"));
        ASSERT_TRUE(sh("convert -size 41x29 gradient:'rgba(255,0,0,0.3)'-'rgba(0,0,255,1)' -define bmp:format=bmp4 '" +
                       at("rgba.bmp") + "'"));
        ASSERT_TRUE(sh("convert '" + at("rgb.bmp") + "' -depth 16 '" + at("deep.ppm") + "'"));
    }
    void encode(const std::string& in, const std::string& out, const std::string& options) {
        ASSERT_TRUE(sh("JxrEncApp -i '" + in + "' -o '" + out + "' " + options + " >/dev/null 2>&1")) << out;
    }
    // JxrDecApp's decoding, through a TIFF for ImageMagick.
    oracle::Image reference(const std::string& file) {
        const std::string tif = at("ref.tif");
        EXPECT_TRUE(sh("JxrDecApp -i '" + file + "' -o '" + tif + "' >/dev/null 2>&1")) << file;
        return magickRgb(tif);
    }
};

TEST_F(JxrTest, EncoderFilesReadAsTheirSources) {
    struct Case {
        const char* source;
        const char* options;
        int bytesPerPixel;
        int tolerance;  // against the source; 0 lossless
    };
    const Case cases[] = {
        {"rgb.bmp", "-c 0", 3, 0},   {"grey.pgm", "-c 2", 1, 0}, {"rgba.bmp", "-c 22", 4, 0},
        {"deep.ppm", "-c 10", 3, -1}, {"rgb.bmp", "-c 0 -q 0.7", 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        const std::string f = at("x.jxr");
        encode(at(c.source), f, c.options);
        Loaded src, l;
        load(&src, at(c.source), nullptr);
        load(&l, f, "jxr");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("JPEG XR", l.info.formatText);
        EXPECT_EQ(c.bytesPerPixel, l.bm.bytesPerPixel);
        if (c.tolerance >= 0) {
            EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(src.bm), fmtest::rgbOf(l.bm), c.tolerance));
        } else {
            EXPECT_TRUE(fmtest::nearRgb(reference(f), fmtest::rgbOf(l.bm), 1));
        }
        if (c.bytesPerPixel == 4) {
            EXPECT_EQ(fmtest::alphaOf(src.bm), fmtest::alphaOf(l.bm));
        }
    }
}

TEST_F(JxrTest, WrittenFilesDecodeWithJxrDecApp) {
    struct Case {
        const char* source;
        int quality;
        double meanError;
    };
    const Case cases[] = {{"rgb.bmp", 100, 0}, {"grey.pgm", 100, 0}, {"rgba.bmp", 100, 0}, {"rgb.bmp", 80, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.quality));
        Loaded src;
        load(&src, at(c.source), nullptr);
        SaveParams p = defaults();
        p.quality = int16_t(c.quality);
        p.jpegXrOptions[1] = 1;
        const std::string out = at("out.jxr");
        ASSERT_EQ(kImageOk, save(&src.bm, out, "jxr", p));
        EXPECT_LE(meanDiff(fmtest::rgbOf(src.bm), reference(out)), c.meanError);
        Loaded back;
        load(&back, out, "jxr");
        ASSERT_EQ(kImageOk, back.result);
        if (c.quality == 100) {
            EXPECT_EQ(fmtest::alphaOf(src.bm), fmtest::alphaOf(back.bm));
        }
    }
}

TEST_F(JxrTest, DamagedFiles) {
    encode(at("rgb.bmp"), at("x.jxr"), "-c 0 -q 0.8");
    readDamaged(fmtest::readFile(at("x.jxr")), "jxr", "jxr", 61, 20, 10);
    Loaded cut;
    const Bytes good = fmtest::readFile(at("x.jxr"));
    fmtest::writeFile(at("cut.jxr"), Bytes(good.begin(), good.begin() + long(good.size() / 2)));
    load(&cut, at("cut.jxr"), "jxr");
    EXPECT_NE(kImageOk, cut.result) << cut.info.formatText << " " << good.size();
}

}  // namespace
}  // namespace codeclibs
