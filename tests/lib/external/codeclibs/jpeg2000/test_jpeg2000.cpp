// JPEG 2000 through OpenJPEG: files made by opj_compress (and, for
// subsampled YCbCr, by OpenJPEG itself) read exactly; what we write decoded
// by opj_decompress and described by opj_dump; precision rules; absent
// library; damaged files.
#include <openjpeg.h>

#include <cstring>
#include <algorithm>
#include <random>

#include "tests/lib/external/codeclibs/codeclib_test.h"

namespace codeclibs {
namespace {

// A binary PNM of 1 (grey) or 3 channels with samples up to maxval (16-bit when over 255).
void writePnm(const std::string& path, int w, int h, int channels, int maxval, const std::vector<uint32_t>& s) {
    std::string head = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                       "\n" + std::to_string(maxval) + "\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t v : s) {
        // PNM stores wide samples high byte first, and maxval alone decides the width: 4095 is
        // written as 0x0F, 0xFF although it needs just 12 bits.
        if (maxval > 255) out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    fmtest::writeFile(path, out);
}

std::vector<uint32_t> samples(size_t n, uint32_t maxval, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> s(n);
    // Every seventh sample sits at the top of the range, where rounding could overflow a byte:
    // index 0 gives maxval, 7 gives maxval - 1, 14 gives maxval - 2. The others spread over 0 to
    // maxval, and a seed always gives the same list.
    for (size_t i = 0; i < n; ++i) s[i] = i % 7 == 0 ? maxval - (i % 3) : rng() % (maxval + 1);
    return s;
}

// A lossless codestream made with OpenJPEG itself: 1 grey component of
// `prec` bits, or 2 or 3 components with chroma halved across (and down).
bool writeWithOpenJpeg(const std::string& path, int w, int h, int comps, int prec, bool vertical,
                       std::vector<int32_t> planes[3]) {
    // Room for three components, so comps must not exceed 3; only the first comps entries of
    // planes are filled.
    opj_image_cmptparm_t p[3];
    std::memset(p, 0, sizeof p);
    for (int i = 0; i < comps; ++i) {
        p[i].dx = i ? 2 : 1;
        p[i].dy = i && vertical ? 2 : 1;
        // Halved sizes round up so that an odd last column or row keeps a chroma sample: 13 x 7
        // gives 7 x 4 when both directions are halved.
        p[i].w = OPJ_UINT32(i ? (w + 1) / 2 : w);
        p[i].h = OPJ_UINT32(i && vertical ? (h + 1) / 2 : h);
        p[i].prec = OPJ_UINT32(prec);
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(comps), p, comps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SYCC);
    if (!image) return false;
    // opj_image_create takes the component sizes but leaves the image area empty; the encoder
    // needs it set here, in full-size pixels.
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    std::mt19937 rng(9);
    for (int i = 0; i < comps; ++i) {
        // Each random value goes both to the encoder and to planes, so the caller knows the exact
        // samples to expect. With prec 7 they run from 0 to 127.
        planes[i].resize(size_t(p[i].w) * p[i].h);
        for (size_t k = 0; k < planes[i].size(); ++k)
            image->comps[i].data[k] = planes[i][k] = int32_t(rng() % (1u << prec));
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = 3;
    cp.tcp_numlayers = 1;
    // Rate 0 in the single layer keeps all coded data, and the default wavelet is the reversible
    // one, so the stream is lossless.
    cp.tcp_rates[0] = 0;
    cp.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* s = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    // The chain stops at the first failure, and codec and s are tested before use because either
    // may be null. The clean-up below runs in both cases.
    const bool ok = codec && s && opj_setup_encoder(codec, &cp, image) && opj_start_compress(codec, image, s) &&
                    opj_encode(codec, s) && opj_end_compress(codec, s);
    // Destroying the stream closes the file, so it must happen before a caller reads the path.
    if (s) opj_stream_destroy(s);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

class Jpeg2000Test : public CodecLibTest {
protected:
    void SetUp() override {
        // The base goes first to make the folder the tests write into. A skip here leaves out the
        // test body, but TearDown still runs and removes that folder.
        CodecLibTest::SetUp();
        if (!fmtest::haveTools({"opj_compress", "opj_decompress", "opj_dump", "convert"}))
            GTEST_SKIP() << "OpenJPEG tools or ImageMagick missing";
    }
    // Lossless unless options carry a rate such as "-r 20"; the extension of out chooses between
    // JP2 and a bare codestream. A failed assertion leaves only this helper, and the test goes on,
    // marked as failed.
    void compress(const std::string& in, const std::string& out, const std::string& options = "") {
        // Three levels suit the small test pictures.
        ASSERT_TRUE(sh("opj_compress -n 3 -i '" + in + "' -o '" + out + "' " + options + " >/dev/null 2>&1")) << out;
    }
    // opj_decompress's 8-bit decoding (through PNG, for any channel count).
    oracle::Image reference(const std::string& file) {
        // One name for all calls, so each decoding overwrites the last; the picture is already in
        // memory when this returns. Alpha is lost on the way, as magickRgb gives RGB only.
        const std::string png = at("ref_out.png");
        EXPECT_TRUE(sh("opj_decompress -i '" + file + "' -o '" + png + "' >/dev/null 2>&1"));
        return magickRgb(png);
    }
};

TEST_F(Jpeg2000Test, EightBitFilesReadAsTheirSource) {
    fmtest::writeFile(at("rgb.ppm"), fmtest::syntheticPpm(45, 33, 0, 3));
    ASSERT_TRUE(sh("convert '" + at("rgb.ppm") + "' -colorspace gray '" + at("grey.pgm") + "'"));
    // The red channel becomes the alpha, so alpha varies over the picture and a swapped or
    // constant one would show.
    ASSERT_TRUE(sh("convert '" + at("rgb.ppm") + "' \\( +clone -channel R -separate \\) -compose CopyOpacity "
                   "-composite '" + at("rgba.png") + "'"));
    struct Case {
        const char* source;
        const char* file;
        int bytesPerPixel;
    };
    const Case cases[] = {
        {"rgb.ppm", "rgb.jp2", 3}, {"rgb.ppm", "rgb.j2k", 3}, {"grey.pgm", "grey.jp2", 1}, {"rgba.png", "rgba.jp2", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        compress(at(c.source), at(c.file));
        Loaded src, l;
        load(&src, at(c.source), nullptr);
        load(&l, at(c.file), nullptr);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("JPEG-2000", l.info.formatText);
        EXPECT_EQ(c.bytesPerPixel, l.bm.bytesPerPixel);
        // Colour is held against OpenJPEG's own decoding and, below four channels, also against
        // the source. Since reference() drops alpha, that is compared with the source alone.
        EXPECT_TRUE(fmtest::sameRgb(reference(at(c.file)), fmtest::rgbOf(l.bm)));
        if (c.bytesPerPixel < 4) {
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(src.bm), fmtest::rgbOf(l.bm)));
        }
        EXPECT_EQ(fmtest::alphaOf(src.bm), fmtest::alphaOf(l.bm));
    }
    // A lossy file as opj_decompress decodes it; a codestream named .jp2 is read by its bytes.
    compress(at("rgb.ppm"), at("lossy.jp2"), "-r 20");
    Loaded lossy;
    load(&lossy, at("lossy.jp2"), nullptr);
    ASSERT_EQ(kImageOk, lossy.result);
    EXPECT_TRUE(fmtest::sameRgb(reference(at("lossy.jp2")), fmtest::rgbOf(lossy.bm)));
    ASSERT_TRUE(sh("cp '" + at("rgb.j2k") + "' '" + at("stream.jp2") + "'"));
    Loaded renamed;
    load(&renamed, at("stream.jp2"), nullptr);
    ASSERT_EQ(kImageOk, renamed.result);
}

TEST_F(Jpeg2000Test, DeepSamplesAreReducedByTheirRules) {
    const int w = 23, h = 9;
    // 16-bit RGB: the nearest 8-bit level, round(v / 257).
    const std::vector<uint32_t> rgb = samples(size_t(w) * h * 3, 65535, 5);
    writePnm(at("deep.ppm"), w, h, 3, 65535, rgb);
    compress(at("deep.ppm"), at("deep.jp2"));
    Loaded l;
    load(&l, at("deep.jp2"), nullptr);
    ASSERT_EQ(kImageOk, l.result);
    const oracle::Image got = fmtest::rgbOf(l.bm);
    // Adding 128 before the division rounds to nearest: 40000 gives 40128 / 257 = 156, where plain
    // division gives 155. The top value 65535 gives 255, so nothing passes a byte.
    for (size_t i = 0; i < rgb.size(); ++i)
        ASSERT_EQ((rgb[i] + 128) / 257, got.data[i]) << i;
    // 12-bit grey: scaled by 255 / 4095, rounded.
    const std::vector<uint32_t> grey = samples(size_t(w) * h, 4095, 6);
    writePnm(at("grey12.pgm"), w, h, 1, 4095, grey);
    compress(at("grey12.pgm"), at("grey12.j2k"));
    Loaded g;
    load(&g, at("grey12.j2k"), nullptr);
    ASSERT_EQ(kImageOk, g.result);
    ASSERT_EQ(1, g.bm.bytesPerPixel);
    // 2047 is half of 4095 rounded down: sample 2048 gives (522240 + 2047) / 4095 = 128. The
    // bitmap stays one byte per pixel, so its rows are read directly.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ((grey[size_t(y) * w + x] * 255 + 2047) / 4095, bitmapRow(&g.bm, y)[x]);
    // 7 bits are left to the next reader: this one turns the file down.
    std::vector<int32_t> planes[3];
    // The samples are of no interest here; planes only meets the signature and is filled again by
    // the next call.
    ASSERT_TRUE(writeWithOpenJpeg(at("seven.j2k"), w, h, 1, 7, false, planes));
    // So are two components of different sizes: neither grey and alpha nor colour.
    ASSERT_TRUE(writeWithOpenJpeg(at("two.j2k"), w, h, 2, 8, false, planes));
    for (const char* name : {"seven.j2k", "two.j2k"}) {
        Loaded s;
        load(&s, at(name), "jp2");
        // Another reader may take the file even though "jp2" was asked for, so success counts as a
        // fault only when the format text says JPEG-2000.
        EXPECT_TRUE(s.result != kImageOk || std::strcmp("JPEG-2000", s.info.formatText) != 0) << name;
    }
}

// Grey and alpha as two full-size components (opj_compress from a PAM):
// the grey and its alpha both come through, 16-bit ones rounded.
TEST_F(Jpeg2000Test, GreyWithAlphaKeepsBoth) {
    const int w = 11, h = 5;
    for (const uint32_t maxval : {255u, 65535u}) {
        SCOPED_TRACE(maxval);
        // Grey and alpha alternate: s[2 * i] is the grey of pixel i and s[2 * i + 1] its alpha.
        const std::vector<uint32_t> s = samples(size_t(w) * h * 2, maxval, 7);
        const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                                 "\nDEPTH 2\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
        Bytes pam(head.begin(), head.end());
        for (uint32_t v : s) {
            if (maxval > 255) pam.push_back(uint8_t(v >> 8));
            pam.push_back(uint8_t(v));
        }
        fmtest::writeFile(at("ga.pam"), pam);
        // Calls the tool directly because compress() asks for three resolutions; this picture of
        // 11 x 5 gets two.
        ASSERT_TRUE(sh("opj_compress -n 2 -i '" + at("ga.pam") + "' -o '" + at("ga.j2k") + "' >/dev/null 2>&1"));
        Loaded l;
        load(&l, at("ga.j2k"), nullptr);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        // Stops here when alpha did not come through, before the loop indexes it.
        ASSERT_EQ(size_t(w) * h, alpha.size());
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            // At maxval 255 the sample comes out unchanged; at 65535, 40000 gives 156. The largest
            // product, 65535 * 255 plus the rounding term, still fits in 32 bits.
            const uint32_t grey = (s[2 * i] * 255 + maxval / 2) / maxval, a = (s[2 * i + 1] * 255 + maxval / 2) / maxval;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(grey, got.data[3 * i + size_t(c)]) << i;
            ASSERT_EQ(a, alpha[i]) << i;
        }
    }
}

TEST_F(Jpeg2000Test, SubsampledYccBecomesFullSizeRgb) {
    const int w = 13, h = 7;  // odd: the last chroma sample serves the final row and column
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "4:2:0" : "4:2:2");
        std::vector<int32_t> planes[3];
        ASSERT_TRUE(writeWithOpenJpeg(at("sub.j2k"), w, h, 3, 8, vertical, planes));
        Loaded l;
        load(&l, at("sub.j2k"), nullptr);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        ASSERT_EQ(w, got.width);
        ASSERT_EQ(h, got.height);
        const int cw = (w + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Chroma is repeated, not interpolated. In 4:2:0 the corner pixel (12,6) takes 3 *
                // 7 + 6 = 27, the last of 28 samples; in 4:2:2 it takes 6 * 7 + 6 = 48, the last
                // of 49.
                const size_t c = size_t(vertical ? y / 2 : y) * cw + x / 2;
                const int32_t Y = planes[0][size_t(y) * w + x];
                const float cb = float(planes[1][c] - 128), cr = float(planes[2][c] - 128);
                // The chroma part is cut towards zero before it meets Y, and green sums both terms
                // before the cut. With Y 200, cb -10 and cr 100, red is 340 clamped to 255, green
                // is 200 - 67 = 133 and blue is 200 - 17 = 183. Cutting green's terms one by one
                // would give 132.
                const int32_t want[3] = {std::clamp(Y + int32_t(1.402f * cr), 0, 255),
                                         std::clamp(Y - int32_t(0.344f * cb + 0.714f * cr), 0, 255),
                                         std::clamp(Y + int32_t(1.772f * cb), 0, 255)};
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(want[k], got.data[(size_t(y) * w + x) * 3 + k]) << x << "," << y << " " << k;
            }
    }
}

TEST_F(Jpeg2000Test, WrittenFilesDecodeWithOpenJpeg) {
    Loaded rgb, grey, rgba;
    fmtest::writeFile(at("src.ppm"), fmtest::syntheticPpm(50, 37, 0, 8));
    ASSERT_TRUE(sh("convert '" + at("src.ppm") + "' -colorspace gray '" + at("src.pgm") + "'"));
    ASSERT_TRUE(sh("convert '" + at("src.ppm") + "' \\( +clone -channel G -separate \\) -compose CopyOpacity "
                   "-composite '" + at("src.png") + "'"));
    load(&rgb, at("src.ppm"), nullptr);
    load(&grey, at("src.pgm"), nullptr);
    load(&rgba, at("src.png"), nullptr);
    struct Case {
        const char* name;
        BitmapRecord* bm;
        // Each case uses one of these three and leaves the other two at 0.
        int quality, ratio, targetKiB;
        // Upper limit for meanDiff; 0 demands identical pictures.
        double meanError;
        const char* dump;  // opj_dump must say this
    };
    const Case cases[] = {
        {"lossless rgb", &rgb.bm, 100, 0, 0, 0, "mct=1"},
        {"lossless grey", &grey.bm, 100, 0, 0, 0, "numcomps=1"},
        {"lossless rgba", &rgba.bm, 100, 0, 0, 0, "numcomps=4"},
        {"psnr 40", &rgb.bm, 40, 0, 0, 6, "numlayers=1"},
        {"ratio 10", &rgb.bm, 0, 10, 0, 16, "numlayers=1"},
        {"target 2 KiB", &rgb.bm, 0, 0, 2, 16, "numlayers=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each case, so one case's settings cannot reach the next.
        SaveParams p = defaults();
        p.quality = int16_t(c.quality);
        p.compressionRatio = int16_t(c.ratio);
        p.targetSizeKiB = int16_t(c.targetKiB);
        const std::string out = at("out.jp2");
        ASSERT_EQ(kImageOk, save(c.bm, out, "jp2", p));
        const Bytes file = fmtest::readFile(out);
        ASSERT_GT(file.size(), 12u);
        // A JP2 file begins with a 12-byte signature box: four bytes of length, then this type. A
        // bare codestream would fail here.
        EXPECT_EQ(0, std::memcmp(file.data() + 4, "jP  ", 4));
        // Our own reader takes no part in this comparison, so an error shared by writer and reader
        // cannot hide. A wrong size gives 255, above even the widest limit.
        EXPECT_LE(meanDiff(fmtest::rgbOf(*c.bm), reference(out)), c.meanError);
        const std::string dump = at("dump.txt");
        ASSERT_TRUE(sh("opj_dump -i '" + out + "' > '" + dump + "' 2>/dev/null"));
        const std::string text = fmtest::readText(dump);
        EXPECT_NE(std::string::npos, text.find(c.dump)) << text;
        // Only the RGB cases may use the colour transform; grey and RGBA must be written without
        // it.
        if (c.bm != &rgb.bm) {
            EXPECT_NE(std::string::npos, text.find("mct=0"));
        }
        if (c.targetKiB) {
            // The target may be passed by half a KiB: 2 KiB allows 2560 bytes.
            EXPECT_LE(file.size(), size_t(c.targetKiB) * 1024 + 512);
        }
    }
    // Alpha comes back from our own file unchanged.
    ASSERT_EQ(kImageOk, save(&rgba.bm, at("a.jp2"), "jp2", defaults()));
    Loaded back;
    load(&back, at("a.jp2"), nullptr);
    EXPECT_EQ(fmtest::alphaOf(rgba.bm), fmtest::alphaOf(back.bm));
}

// OpenJPEG's refusals name their cause: a cut file, the header it cannot
// read, or coded data it cannot decode.
TEST_F(Jpeg2000Test, RefusalsNameTheirCause) {
    fmtest::writeFile(at("c.ppm"), fmtest::syntheticPpm(40, 40, 0, 4));
    compress(at("c.ppm"), at("c.j2k"));
    const Bytes good = fmtest::readFile(at("c.j2k"));
    const Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
    // A size segment of a length no size segment has.
    Bytes badSize = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x02};
    // The added bytes are zero, so the header stays unusable while the file is longer than its six
    // meaningful bytes.
    badSize.resize(64);
    // The coded data after the start-of-data mark turned to marker bytes; the
    // end-of-codestream mark stays.
    Bytes badData = good;
    const Bytes sod = {0xFF, 0x93};
    const auto from = std::search(badData.begin(), badData.end(), sod.begin(), sod.end());
    // Without the mark, from would be the end and from + 2 would point past it.
    ASSERT_NE(badData.end(), from);
    // Both ends are kept, the mark at from and the last two bytes, so the file has its full length
    // and only the data between is spoilt.
    std::fill(from + 2, badData.end() - 2, uint8_t(0xFF));
    const struct {
        const char* name;
        Bytes data;
        ImageFailure cause;
    } cases[] = {
        {"cut in half", cut, kFailTruncated},
        {"bad size segment", badSize, kFailBadHeader},
        {"bad coded data", badData, kFailBadData},
    };
    for (const auto& c : cases) {
        fmtest::writeFile(at("refused.j2k"), c.data);
        Loaded l;
        // The format name "jp2" also covers bare codestreams; there is no separate name for .j2k
        // files in these tests.
        load(&l, at("refused.j2k"), "jp2");
        EXPECT_EQ(kImageCorrupt, l.result) << c.name;
        // The result code is the same for all three files, so only info.failure tells them apart.
        EXPECT_EQ(c.cause, l.info.failure) << c.name << ": " << l.info.message;
    }
}

TEST_F(Jpeg2000Test, AbsentLibraryAndDamagedFiles) {
    fmtest::writeFile(at("rgb.ppm"), fmtest::syntheticPpm(40, 40, 0, 4));
    // A lossy boxed file and a lossless bare codestream, so damage falls on the box structure as
    // well as on the stream.
    compress(at("rgb.ppm"), at("x.jp2"), "-r 10");
    compress(at("rgb.ppm"), at("x.j2k"));
    EXPECT_GT(readDamaged(fmtest::readFile(at("x.jp2")), "jp2", "jp2", 21), 0);
    EXPECT_GT(readDamaged(fmtest::readFile(at("x.j2k")), "j2k", "jp2", 22), 0);
    // A path set while the library runs is not what this test is about: it is stopped, pointed at
    // a file that does not exist and started again, and the format must then be absent.
    stop();
    externalLibrarySetPath(kExtOpenJpeg, (dir_ + "/missing.so").c_str());
    start();
    EXPECT_EQ(-1, formatIndexByName("jp2"));
}

}  // namespace
}  // namespace codeclibs
