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

// Sources of deeper samples, written by tifffile: 16-bit integers, half
// floats and floats of a grey, an RGB and an RGBA picture (alpha from a
// quarter up), each beside its 8-bit RGBA form as PAM.
const char kDeepSources[] = R"(
import sys, numpy as np, tifffile
d = sys.argv[1]
h, w = 23, 37
y, x = np.mgrid[0:h, 0:w]
r, g, b = x / (w - 1), y / (h - 1), (x + y) / (w + h - 2)
a = 0.25 + 0.75 * x / (w - 1)
def pam(path, v):
    c = np.clip(np.round(v * 255), 0, 255).astype(np.uint8)
    c = np.dstack([c, c, c]) if c.ndim == 2 else c
    c = np.dstack([c, np.full(c.shape[:2], 255, np.uint8)]) if c.shape[2] == 3 else c
    with open(path, 'wb') as f:
        f.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % c.shape[1::-1])
        f.write(c.tobytes())
for name, v in [('grey', (r + g) / 2), ('rgb', np.dstack([r, g, b])), ('rgba', np.dstack([r, g, b, a]))]:
    kw = {'photometric': 'minisblack' if v.ndim == 2 else 'rgb'}
    if name == 'rgba': kw['extrasamples'] = ['unassalpha']
    tifffile.imwrite(f'{d}/{name}16.tif', np.round(v * 65535).astype(np.uint16), **kw)
    tifffile.imwrite(f'{d}/{name}h.tif', v.astype(np.float16), **kw)
    tifffile.imwrite(f'{d}/{name}f.tif', v.astype(np.float32), **kw)
    pam(f'{d}/{name}.pam', v)
if len(sys.argv) > 2:
    t = tifffile.imread(sys.argv[2])
    # 1.0 is white: 16-bit integers at 65535, fixed point at 2^13 (16-bit) or 2^24 (32-bit).
    one = {np.dtype(np.uint16): 65535.0, np.dtype(np.int16): 8192.0, np.dtype(np.int32): 16777216.0}
    pam(sys.argv[3], t.astype(np.float64) / one.get(t.dtype, 1.0))
)";

// JxrDecApp's decoding at the file's own depth, as 8-bit RGBA. Its own
// 8-bit output from these files is not the picture.
bool deepReference(const std::string& dir, const std::string& jxr, Bytes* rgba) {
    const std::string tif = dir + "/ref.tif", pam = dir + "/ref.pam";
    int w = 0, h = 0;
    return sh("JxrDecApp -i '" + jxr + "' -o '" + tif + "' >/dev/null 2>&1") &&
           oracle::run({"/usr/bin/python3", "-c", kDeepSources, dir, tif, pam}) &&
           fmtest::readPamRgba(pam, &w, &h, rgba);
}

Bytes rgbaOf(const BitmapRecord& bm) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    const Bytes alpha = fmtest::alphaOf(bm);
    Bytes out;
    for (size_t i = 0; i < alpha.size(); ++i)
        out.insert(out.end(), {rgb.data[3 * i], rgb.data[3 * i + 1], rgb.data[3 * i + 2], alpha[i]});
    return out;
}

::testing::AssertionResult within1(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 1)
            return ::testing::AssertionFailure() << "sample " << i << ": " << int(a[i]) << " vs " << int(b[i]);
    return ::testing::AssertionSuccess();
}

// Every deep grey, RGB and RGBA form JxrEncApp writes (16-bit integers,
// fixed point, half floats, floats) reads as JxrDecApp decodes it, and as
// its source, within a level: 8-bit grey, RGB or RGBA.
TEST_F(JxrTest, DeepSamplesReadAsJxrDecAppDecodesThem) {
    if (!oracle::toolExists("python3")) GTEST_SKIP() << "python3 missing";
    ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c", kDeepSources, dir_})) << "numpy and tifffile needed";
    const struct {
        const char* source;
        int code;
        int bytesPerPixel;
        bool likeSource;  // JxrEncApp codes the source's own samples
    } cases[] = {
        {"grey16", 3, 1, true}, {"greyf", 4, 1, true},  {"greyh", 5, 1, true},   {"greyf", 7, 1, true},
        {"greyf", 8, 1, true},  {"rgb16", 10, 3, true}, {"rgbf", 11, 3, true},   {"rgbh", 12, 3, true},
        {"rgbf", 14, 3, true},  {"rgbf", 15, 3, false}, {"rgba16", 23, 4, true}, {"rgbaf", 24, 4, true},
        {"rgbah", 25, 4, true}, {"rgbaf", 27, 4, true}, {"rgbaf", 28, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -c " + std::to_string(c.code));
        const std::string f = at("deep.jxr");
        encode(at(std::string(c.source) + ".tif"), f,
               "-c " + std::to_string(c.code) + (c.bytesPerPixel == 4 ? " -a 2" : ""));
        Bytes ref, source;
        int w = 0, h = 0;
        ASSERT_TRUE(deepReference(dir_, f, &ref));
        const std::string kind = c.bytesPerPixel == 1 ? "grey" : c.bytesPerPixel == 3 ? "rgb" : "rgba";
        ASSERT_TRUE(fmtest::readPamRgba(at(kind + ".pam"), &w, &h, &source));
        Loaded l;
        load(&l, f, "jxr");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.bytesPerPixel, l.bm.bytesPerPixel);
        EXPECT_TRUE(within1(ref, rgbaOf(l.bm)));
        if (c.likeSource) {
            EXPECT_TRUE(within1(source, rgbaOf(l.bm)));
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
