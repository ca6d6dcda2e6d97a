// JPEG XR through jxrlib: files made by JxrEncApp read as their sources and
// as JxrDecApp decodes them; what we write decoded by JxrDecApp; damaged
// files.
#include <algorithm>
#include <cstring>

#include "tests/lib/external/codeclibs/codeclib_test.h"

#ifndef __ANSI__
#define __ANSI__
#endif
#ifndef DISABLE_PERF_MEASUREMENT
#define DISABLE_PERF_MEASUREMENT
#endif
#include <JXRGlue.h>
#undef __ANSI__
#undef min
#undef max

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
        {"rgb.bmp", "-c 34", 3, -1},  {"deep.ppm", "-c 31", 3, 1},  // 32-bit BGR, RGB 10-10-10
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
    const Case cases[] = {{"rgb.bmp", 100, 0}, {"grey.pgm", 100, 0}, {"rgba.bmp", 100, 0}, {"rgb.bmp", 80, 4},
                          {"rgb.bmp", 30, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.quality));
        Loaded src;
        load(&src, at(c.source), nullptr);
        SaveParams p = defaults();
        p.quality = int16_t(c.quality);
        p.jpegXr.overlap = JxrOverlap::One;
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

TEST_F(JxrTest, QualityGivesTheSampleEncodersQuantisers) {
    // JxrEncApp at the same quality and overlap codes the same picture:
    // both decode alike to the last sample, below and above 0.5 and in the
    // stretched range above 0.8.
    Loaded src;
    load(&src, at("rgb.bmp"), nullptr);
    for (int quality : {35, 70, 90}) {
        SCOPED_TRACE(quality);
        const std::string theirs = at("theirs.jxr"), ours = at("ours.jxr");
        encode(at("rgb.bmp"), theirs, "-c 0 -l 1 -q 0." + std::to_string(quality));
        SaveParams p = defaults();
        p.quality = int16_t(quality);
        p.jpegXr.overlap = JxrOverlap::One;
        ASSERT_EQ(kImageOk, save(&src.bm, ours, "jxr", p));
        EXPECT_TRUE(fmtest::sameRgb(reference(theirs), reference(ours)));
    }
}

TEST_F(JxrTest, RotatedCodestreamsReadAsJxrDecAppGivesThem) {
    // The codestream header's orientation (bits 5..3 of its tenth byte) set
    // to a quarter turn: the picture comes at the size and in the order the
    // decoder delivers with its default orientation.
    encode(at("rgb.bmp"), at("x.jxr"), "-c 0");
    Bytes file = fmtest::readFile(at("x.jxr"));
    const char* mark = "WMPHOTO";
    const auto at7 = std::search(file.begin(), file.end(), mark, mark + 7);
    ASSERT_NE(file.end(), at7);
    uint8_t& flags = *(at7 + 9);
    flags = uint8_t((flags & ~0x38) | O_RCW << 3);
    const std::string rotated = at("rotated.jxr");
    fmtest::writeFile(rotated, file);
    Loaded l;
    load(&l, rotated, "jxr");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(reference(rotated), fmtest::rgbOf(l.bm)));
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

// An 8 x 4 grey file with an artist and a camera maker, written with
// jxrlib; with a page number too, a file on which jxrlib's own reader stops
// the process with an assertion.
bool writeWithMetadata(const std::string& path, bool pageNumber) {
    PKFactory* factory = nullptr;
    PKCodecFactory* codecs = nullptr;
    PKImageEncode* enc = nullptr;
    WMPStream* stream = nullptr;
    bool ok = PKCreateFactory(&factory, PK_SDK_VERSION) >= 0 && PKCreateCodecFactory(&codecs, WMP_SDK_VERSION) >= 0 &&
              factory->CreateStreamFromFilename(&stream, path.c_str(), "wb") >= 0 &&
              codecs->CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&enc)) >= 0;
    CWMIStrCodecParam scp;
    std::memset(&scp, 0, sizeof scp);
    scp.cfColorFormat = Y_ONLY;
    scp.bdBitDepth = BD_LONG;
    scp.bfBitstreamFormat = FREQUENCY;
    scp.olOverlap = OL_ONE;
    scp.uiDefaultQPIndex = 1;
    char artist[] = "Ann Example";
    char maker[] = "Maker";
    DESCRIPTIVEMETADATA meta;
    std::memset(&meta, 0, sizeof meta);
    meta.pvarArtist.vt = DPKVT_LPSTR;
    meta.pvarArtist.VT.pszVal = artist;
    meta.pvarCameraMake.vt = DPKVT_LPSTR;
    meta.pvarCameraMake.VT.pszVal = maker;
    if (pageNumber) {
        meta.pvarPageNumber.vt = DPKVT_UI4;
        meta.pvarPageNumber.VT.ulVal = 7;
    }
    std::vector<uint8_t> pixels(8 * 4, 100);
    ok = ok && enc->Initialize(enc, stream, &scp, sizeof scp) >= 0 &&
         enc->SetPixelFormat(enc, GUID_PKPixelFormat8bppGray) >= 0 && enc->SetSize(enc, 8, 4) >= 0 &&
         enc->SetResolution(enc, 96, 96) >= 0 && enc->SetDescriptiveMetadata(enc, &meta) >= 0 &&
         enc->WritePixels(enc, 4, pixels.data(), 8) >= 0;
    if (enc) enc->Release(&enc);
    else if (stream) stream->Close(&stream);
    if (codecs) codecs->Release(&codecs);
    if (factory) factory->Release(&factory);
    return ok;
}

TEST_F(JxrTest, DescriptiveMetadataBecomesInformationEntries) {
    ASSERT_TRUE(writeWithMetadata(at("meta.jxr"), false));
    Loaded l;
    load(&l, at("meta.jxr"), "jxr", 0, kLoadInfoTexts);
    ASSERT_EQ(kImageOk, l.result);
    std::string all;
    for (int i = 0; i < l.info.infoCount; ++i) all += std::string(l.info.info[i]) + "\n";
    for (const char* want : {"Artist: Ann Example\n", "Camera Maker: Maker\n"})
        EXPECT_NE(std::string::npos, all.find(want)) << all;
    // The header that stops jxrlib is turned down; this process goes on.
    ASSERT_TRUE(writeWithMetadata(at("stops.jxr"), true));
    Loaded stops;
    load(&stops, at("stops.jxr"), "jxr");
    EXPECT_NE(kImageOk, stops.result);
}

}  // namespace
}  // namespace codeclibs
