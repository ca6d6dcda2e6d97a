// Raw and YUV dumps: ImageMagick's raw rgb/gray/cmyk layouts, the YUV
// conversion numbers, UYVY frames written and read back, and short files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/film/film.h"
#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/film/rendering/rendering_fixtures.h"
#include "tests/lib/formats/noisy_source.h"
#include "tests/lib/ops/ops_test_util.h"

using fmtest::Bytes;

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RawGeometry {
    int32_t width = 13, height = 7, bits = 24, header = 0;
    int16_t planes = 0, channelType = 0, byteOrder = 0;
};

class RawYuv : public fmtest::FormatFileTest {
protected:
    void loadRaw(fmtest::Loaded* out, const std::string& p, const char* row, const RawGeometry& g,
                 uint32_t flags = 0) {
        LoadParams lp;
        loadParamsInit(&lp);
        lp.formatIndex = int16_t(*row ? formatIndexByName(row) : -1);  // "": by the extension
        lp.rawWidth = g.width;
        lp.rawHeight = g.height;
        lp.rawBitsPerPixel = g.bits;
        lp.rawHeaderSize = g.header;
        lp.rawPlanes = g.planes;
        lp.rawChannelType = g.channelType;
        lp.rawByteOrder = g.byteOrder;
        lp.flags |= flags;
        out->result = imageLoad(p.c_str(), &out->bm, &lp, &out->info);
    }
    // The 8-bit colour source of the tool cases, as a file and as pixels.
    oracle::Image source(std::string* ppm) {
        const std::string deep = fmtest::writeNoisy16(path("src16.ppm"), "P6\n13 7\n65535\n", 13 * 7 * 3, 4242);
        *ppm = path("src.ppm");
        oracle::Image im;
        EXPECT_TRUE(fmtest::toolRgb({"convert", deep, "-depth", "8", "ppm:-"}, &im));
        EXPECT_TRUE(oracle::writePnm(*ppm, im));
        return im;
    }
};

TEST_F(RawYuv, ImageMagickRawLayouts) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    std::string src;
    const oracle::Image im = source(&src);
    struct Case {
        std::vector<std::string> args;  // after the source
        RawGeometry g;
        const char* text;
    };
    RawGeometry rgb;
    RawGeometry rows = rgb;
    rows.planes = 1;
    RawGeometry planes = rgb;
    planes.planes = 2;
    RawGeometry bgr = rgb;
    bgr.channelType = 1;
    RawGeometry rgb48 = rgb;
    rgb48.bits = 48;
    RawGeometry rgb48Low = rgb48;
    rgb48Low.byteOrder = 1;
    RawGeometry rgbPadded = rgb;
    rgbPadded.bits = 32;  // a fourth byte a pixel, skipped
    const Case cases[] = {
        {{"-depth", "8", "rgb:"}, rgb, "Raw RGB (Interleaved)"},
        {{"-depth", "8", "-interlace", "line", "rgb:"}, rows, "Raw RGB (Row separate)"},
        {{"-depth", "8", "-interlace", "plane", "rgb:"}, planes, "Raw RGB (Plane separate)"},
        {{"-depth", "8", "bgr:"}, bgr, "Raw BGR (Interleaved)"},
        {{"-depth", "8", "rgba:"}, rgbPadded, "Raw RGB (Interleaved)"},
        {{"-depth", "16", "-endian", "MSB", "rgb:"}, rgb48, "Raw RGB (Interleaved)"},
        {{"-depth", "16", "-endian", "LSB", "rgb:"}, rgb48Low, "Raw RGB (Interleaved)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> args = {"convert", src};
        args.insert(args.end(), c.args.begin(), c.args.end() - 1);
        const std::string out = path("out.raw");
        args.push_back(c.args.back() + out);
        ASSERT_TRUE(oracle::run(args));
        std::string p = out;
        if (c.g.header) {
            Bytes b(size_t(c.g.header), 0xEE);
            const Bytes body = fmtest::readFile(out);
            b.insert(b.end(), body.begin(), body.end());
            p = file("headed.raw", b);
        }
        fmtest::Loaded l;
        loadRaw(&l, p, "raw", c.g);
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_STREQ(l.info.formatText, c.text);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), im));
    }
    // CMYK ink samples, 0 = no ink, as ImageMagick turns them back into RGB.
    const std::string ink = path("ink.cmyk");
    ASSERT_TRUE(oracle::run({"convert", src, "-colorspace", "cmyk", "-depth", "8", "cmyk:" + ink}));
    oracle::Image inkRgb;
    ASSERT_TRUE(fmtest::toolRgb({"convert", "-size", "13x7", "-depth", "8", "cmyk:" + ink, "-colorspace", "sRGB", "ppm:-"},
                                &inkRgb));
    RawGeometry cmyk = rgb;
    cmyk.bits = 32;
    cmyk.channelType = 6;
    fmtest::Loaded lk;
    loadRaw(&lk, ink, "raw", cmyk);
    ASSERT_EQ(lk.result, kImageOk);
    const oracle::Image gotInk = fmtest::rgbOf(lk.bm);
    for (size_t i = 0; i < gotInk.data.size(); ++i) ASSERT_NEAR(gotInk.data[i], inkRgb.data[i], 2) << i;

    // Grey of 8 and 16 bits: the kept byte follows the byte order.
    const std::string grey8 = path("g8.raw"), grey16 = path("g16.raw");
    ASSERT_TRUE(oracle::run({"convert", src, "-colorspace", "gray", "-depth", "8", "gray:" + grey8}));
    ASSERT_TRUE(oracle::run({"convert", src, "-colorspace", "gray", "-depth", "16", "-endian", "MSB", "gray:" + grey16}));
    const Bytes g8 = fmtest::readFile(grey8), g16 = fmtest::readFile(grey16);
    RawGeometry g;
    g.bits = 8;
    g.channelType = 3;  // ignored at 8 bits
    fmtest::Loaded l8;
    loadRaw(&l8, grey8, "rawe", g);
    ASSERT_EQ(l8.result, kImageOk);
    EXPECT_STREQ(l8.info.formatText, "Raw Grey");
    g.bits = 16;
    g.channelType = 10;
    for (int16_t order : {int16_t(0), int16_t(1)}) {
        g.byteOrder = order;
        fmtest::Loaded l;
        loadRaw(&l, grey16, "raw", g);
        ASSERT_EQ(l.result, kImageOk);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                ASSERT_EQ(bitmapRow(&l8.bm, y)[x], g8[size_t(y) * 13 + size_t(x)]);
                ASSERT_EQ(bitmapRow(&l.bm, y)[x], g16[2 * (size_t(y) * 13 + size_t(x)) + size_t(order)]);
            }
    }
}

// The four-sample and ink layouts: ImageMagick's rgba: in its three
// interlaces with an alpha gradient, and the channel orders and CMY built
// from its bytes; CMYK rows and planes as ImageMagick turns them into RGB.
TEST_F(RawYuv, RawColourModesFromImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    std::string src;
    source(&src);
    auto magick = [&](const std::vector<std::string>& tail, const std::string& out) {
        std::vector<std::string> args = {"convert", src, "(", "-size", "13x7", "gradient:", ")", "-alpha", "off",
                                         "-compose", "copy_opacity", "-composite", "-depth", "8"};
        args.insert(args.end(), tail.begin(), tail.end());
        args.back() += out;
        return oracle::run(args);
    };
    const std::string interleaved = path("a.rgba"), rows = path("rows.rgba"), planes = path("planes.rgba");
    ASSERT_TRUE(magick({"rgba:"}, interleaved));
    ASSERT_TRUE(magick({"-interlace", "line", "rgba:"}, rows));
    ASSERT_TRUE(magick({"-interlace", "plane", "rgba:"}, planes));
    const Bytes rgba = fmtest::readFile(interleaved);
    ASSERT_EQ(size_t(13 * 7 * 4), rgba.size());
    Bytes abgr, argb, cmy, wantRgb, wantAlpha;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint8_t* p = &rgba[i];
        abgr.insert(abgr.end(), {p[3], p[2], p[1], p[0]});
        argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
        cmy.insert(cmy.end(), {uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2])});
        wantRgb.insert(wantRgb.end(), p, p + 3);
        wantAlpha.push_back(p[3]);
    }
    ASSERT_NE(wantAlpha.front(), wantAlpha.back());  // the gradient reached the file
    oracle::Image want;
    want.width = 13, want.height = 7, want.channels = 3, want.data = wantRgb;
    struct Case {
        std::string file;
        int16_t channelType, planes;
        int32_t bits;
        const char* text;
        bool alpha;
    };
    const Case cases[] = {
        {interleaved, 2, 0, 32, "Raw RGBA (Interleaved)", true},
        {rows, 2, 1, 32, "Raw RGBA (Row separate)", true},
        {planes, 2, 2, 32, "Raw RGBA (Plane separate)", true},
        {file("abgr.raw", abgr), 3, 0, 32, "Raw ABGR (Interleaved)", true},
        {file("argb.raw", argb), 4, 0, 32, "Raw ARGB (Interleaved)", true},
        {file("cmy.raw", cmy), 5, 0, 24, "Raw CMY (Interleaved)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RawGeometry g;
        g.bits = c.bits, g.channelType = c.channelType, g.planes = c.planes;
        fmtest::Loaded l;
        loadRaw(&l, c.file, "raw", g);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
        if (c.alpha) {
            EXPECT_EQ(wantAlpha, fmtest::alphaOf(l.bm));
        }
    }
    // CMYK by rows and by planes, against ImageMagick's own way back to RGB.
    for (int16_t mode : {int16_t(1), int16_t(2)}) {
        SCOPED_TRACE(mode);
        const char* interlace = mode == 1 ? "line" : "plane";
        const std::string ink = path("ink.cmyk");
        ASSERT_TRUE(oracle::run({"convert", src, "-colorspace", "cmyk", "-depth", "8", "-interlace", interlace,
                                 "cmyk:" + ink}));
        oracle::Image back;
        ASSERT_TRUE(fmtest::toolRgb({"convert", "-size", "13x7", "-depth", "8", "-interlace", interlace, "cmyk:" + ink,
                                     "-colorspace", "sRGB", "ppm:-"},
                                    &back));
        RawGeometry g;
        g.bits = 32, g.channelType = 6, g.planes = mode;
        fmtest::Loaded l;
        loadRaw(&l, ink, "raw", g);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(fmtest::nearRgb(back, fmtest::rgbOf(l.bm), 2));
    }
}

// Planar YUV: the luma plane against ffmpeg's full-range decode (neutral
// chroma gives grey equal to Y), and each chroma sample placed on the pixels
// its factors give, worked out here from the conversion's coefficients. At
// an odd size the chroma is rounded up: the last column and row have their own.
TEST_F(RawYuv, PlanarYuvLumaFromFfmpegAndChromaPlacement) {
    struct Form {
        const char* row;
        const char* ffmpeg;
        int hf, vf;
    };
    const Form forms[] = {{"yuv411", "yuv420p", 2, 2}, {"yuv422", "yuv422p", 2, 1}, {"yuv444", "yuv444p", 1, 1}};
    auto clampTrunc = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v)); };
    for (const auto& size : {std::make_pair(16, 6), std::make_pair(13, 7)})
        for (const Form& f : forms) {
            const int w = size.first, h = size.second;
            SCOPED_TRACE(std::string(f.row) + " " + std::to_string(w) + "x" + std::to_string(h));
            Bytes luma;
            for (int i = 0; i < w * h; ++i) luma.push_back(uint8_t(i * 37 + 11));
            const int cw = (w + f.hf - 1) / f.hf, ch = (h + f.vf - 1) / f.vf;
            RawGeometry g;
            g.width = w, g.height = h;
            // Neutral chroma: grey, checked by ffmpeg.
            const std::string grey = file("grey.yuv", luma + Bytes(size_t(2 * cw * ch), 128));
            fmtest::Loaded lg;
            loadRaw(&lg, grey, f.row, g);
            ASSERT_EQ(kImageOk, lg.result);
            ASSERT_EQ(w, lg.bm.width);
            if (fmtest::haveTools({"ffmpeg"})) {
                oracle::Image theirs;
                ASSERT_TRUE(fmtest::toolRgb(
                    {"ffmpeg", "-v", "error", "-color_range", "pc", "-f", "rawvideo", "-pix_fmt", f.ffmpeg, "-s",
                     std::to_string(w) + "x" + std::to_string(h), "-i", grey, "-f", "image2pipe", "-c:v", "ppm", "-"},
                    &theirs));
                EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(lg.bm)));
            }
            // A different U and V for every chroma sample, a flat luma of 120.
            Bytes u, v;
            for (int i = 0; i < cw * ch; ++i) {
                u.push_back(uint8_t(80 + 7 * i % 96));
                v.push_back(uint8_t(170 - 5 * i % 90));
            }
            fmtest::Loaded lc;
            loadRaw(&lc, file("chroma.yuv", Bytes(size_t(w * h), 120) + u + v), f.row, g);
            ASSERT_EQ(kImageOk, lc.result);
            Bytes want;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int k = (y / f.vf) * cw + x / f.hf;
                    const double du = u[size_t(k)] - 128, dv = v[size_t(k)] - 128;
                    want.push_back(clampTrunc(120 + 1.370705 * dv));
                    want.push_back(clampTrunc(120 - 0.336453 * du - 0.698195 * dv));
                    want.push_back(clampTrunc(120 + 1.732445 * du));
                }
            oracle::Image expected;
            expected.width = w, expected.height = h, expected.channels = 3, expected.data = want;
            EXPECT_TRUE(fmtest::sameRgb(expected, fmtest::rgbOf(lc.bm)));
        }
}

// ffmpeg's planar frames of every chroma layout, at odd sizes down to one
// pixel a side, offered by their ".yuv" name: a grey picture decodes as
// ffmpeg decodes it (its resampling of chroma at odd sides is not the
// layout's, so colour is held to it at even sizes). Frames of 4:2:2, which
// have the size of UYVY ones, reach the planar reader, UYVY frames theirs.
TEST_F(RawYuv, FfmpegPlanarFramesAtOddSizes) {
    if (!fmtest::haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed";
    opstest::TempDir dir;
    struct Form {
        const char* ffmpeg;
        const char* text;
    };
    const Form forms[] = {{"yuv420p", "YUV 4:1:1"},
                          {"yuv422p", "YUV 4:2:2"},
                          {"yuv444p", "YUV 4:4:4"},
                          {"uyvy422", "YUV 16Bits Interleaved"}};
    const std::pair<int, int> sizes[] = {{1, 1}, {5, 1}, {1, 5}, {13, 7}, {12, 7}, {13, 8}, {12, 8}, {720, 576}};
    int checked = 0;
    for (const auto& size : sizes)
        for (bool grey : {true, false})
            for (const Form& f : forms) {
                const int w = size.first, h = size.second;
                const bool packed = std::string(f.ffmpeg) == "uyvy422";
                // UYVY pads an odd width; colour beside ffmpeg at even sides only.
                if ((packed && w % 2) || (!grey && (w % 2 || h % 2))) continue;
                const std::string sz = std::to_string(w) + "x" + std::to_string(h);
                SCOPED_TRACE(std::string(f.ffmpeg) + " " + sz + (grey ? " grey" : " colour"));
                Bytes ppm = fmtest::syntheticPpm(w, h, 0, uint32_t(w * 31 + h));
                const size_t head = ppm.size() - size_t(3 * w * h);
                if (grey)
                    for (size_t i = head; i < ppm.size(); i += 3) ppm[i + 1] = ppm[i + 2] = ppm[i];
                const std::string src = dir.file("src.ppm"), frame = dir.file("frame.yuv");
                const std::string decoded = dir.file("theirs.ppm");
                fmtest::writeFile(src, ppm);
                // Full range, as our planar readers take it; UYVY is studio range.
                std::vector<std::string> range = {"-color_range", packed ? "tv" : "pc"};
                std::vector<std::string> encode = {"ffmpeg", "-v", "error", "-y", "-i", src, "-pix_fmt", f.ffmpeg};
                encode.insert(encode.end(), range.begin(), range.end());
                encode.insert(encode.end(), {"-f", "rawvideo", frame});
                ASSERT_TRUE(oracle::run(encode));
                std::vector<std::string> decode = {"ffmpeg", "-v", "error", "-y"};
                decode.insert(decode.end(), range.begin(), range.end());
                decode.insert(decode.end(), {"-f", "rawvideo", "-pix_fmt", f.ffmpeg, "-s", sz, "-i", frame, "-f",
                                             "image2", "-c:v", "ppm", decoded});
                ASSERT_TRUE(oracle::run(decode));
                oracle::Image theirs;
                ASSERT_TRUE(oracle::readPnm(decoded, &theirs));
                RawGeometry g;
                g.width = w, g.height = h;
                fmtest::Loaded ours;
                loadRaw(&ours, frame, "", g);
                EXPECT_EQ(kImageOk, ours.result) << ours.info.message;
                if (ours.result != kImageOk) continue;
                // Frames one pixel wide or high are the same bytes in every planar layout.
                if (w > 1 && h > 1) {
                    EXPECT_STREQ(f.text, ours.info.formatText);
                }
                const oracle::Image mine = fmtest::rgbOf(ours.bm);
                if (grey && !packed) {
                    EXPECT_TRUE(fmtest::sameRgb(theirs, mine));
                } else {
                    ASSERT_EQ(theirs.data.size(), mine.data.size());
                    EXPECT_GE(rd::psnr(theirs, mine), 40.0);
                }
                ++checked;
            }
    EXPECT_GT(checked, 0);
}

// UYVY frames both ways with ffmpeg: its frame of a noisy picture decodes
// as ffmpeg decodes it, and ffmpeg reads our frame of one colour a row back
// to the colours.
TEST_F(RawYuv, UyvyBothWaysWithFfmpeg) {
    if (!fmtest::haveTools({"ffmpeg", "convert"})) GTEST_SKIP() << "ffmpeg or ImageMagick is not installed";
    std::string src;
    source(&src);
    const std::string even = path("even.ppm"), theirs = path("theirs.uyvy");
    ASSERT_TRUE(oracle::run({"convert", src, "-crop", "12x7+0+0", "+repage", even}));
    ASSERT_TRUE(oracle::run({"ffmpeg", "-v", "error", "-i", even, "-pix_fmt", "uyvy422", "-f", "rawvideo", theirs}));
    auto ffmpegRgb = [](const std::string& file, int w, int h, oracle::Image* im) {
        return fmtest::toolRgb({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s",
                                std::to_string(w) + "x" + std::to_string(h), "-i", file, "-f", "image2pipe", "-c:v",
                                "ppm", "-"},
                               im);
    };
    RawGeometry g;
    g.width = 12, g.height = 7;
    fmtest::Loaded ours;
    loadRaw(&ours, theirs, "uyvyi", g);
    ASSERT_EQ(kImageOk, ours.result);
    oracle::Image want;
    ASSERT_TRUE(ffmpegRgb(theirs, 12, 7, &want));
    EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(ours.bm), 2));

    oracle::Image pairs;  // pairs of one colour
    pairs.width = 8, pairs.height = 3, pairs.channels = 3;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            pairs.data.insert(pairs.data.end(), {uint8_t(60 * y + 30), uint8_t(200 - 40 * y), uint8_t(90 + 50 * y)});
    const std::string pairsFile = path("pairs.ppm");
    ASSERT_TRUE(oracle::writePnm(pairsFile, pairs));
    fmtest::Loaded in;
    fmtest::load(&in, pairsFile);
    ASSERT_EQ(kImageOk, in.result);
    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(formatIndexByName("uyvyi"));
    const std::string written = path("ours.yuv");
    ASSERT_EQ(kImageOk, imageSave(written.c_str(), &in.bm, &sp));
    oracle::Image back;
    ASSERT_TRUE(ffmpegRgb(written, 8, 3, &back));
    fmtest::Loaded mine;
    g.width = 8, g.height = 3;
    loadRaw(&mine, written, "uyvyi", g);
    ASSERT_EQ(kImageOk, mine.result);
    EXPECT_TRUE(fmtest::nearRgb(back, fmtest::rgbOf(mine.bm), 2));
    for (size_t i = 0; i < back.data.size(); ++i) ASSERT_NEAR(back.data[i], pairs.data[i], 3) << i;
}

TEST_F(RawYuv, RawForms) {
    // 5:6:5 and 5:5:5 words, little-endian (the last byte the most significant).
    RawGeometry g;
    g.width = 2;
    g.height = 1;
    g.bits = 16;
    g.channelType = 8;
    g.byteOrder = 1;
    fmtest::Loaded w565;
    loadRaw(&w565, file("w.raw", {0x00, 0xF8, 0x1F, 0x00}), "raw", g);
    ASSERT_EQ(w565.result, kImageOk);
    EXPECT_EQ(fmtest::rgbOf(w565.bm).data, Bytes({255, 0, 0, 0, 0, 255}));
    g.channelType = 7;
    fmtest::Loaded w555;
    loadRaw(&w555, file("w.raw", {0x00, 0x7C, 0xE0, 0x03}), "raw", g);
    ASSERT_EQ(w555.result, kImageOk);
    EXPECT_EQ(fmtest::rgbOf(w555.bm).data, Bytes({255, 0, 0, 0, 255, 0}));
    // CMY and CMYK ink samples report their colour model.
    g.bits = 24;
    g.channelType = 5;
    fmtest::Loaded cmy;
    loadRaw(&cmy, file("c.raw", {0, 255, 255, 255, 255, 255}), "raw", g);
    ASSERT_EQ(cmy.result, kImageOk);
    EXPECT_EQ(cmy.info.colorModel, kColorCmy);
    EXPECT_EQ(fmtest::rgbOf(cmy.bm).data, Bytes({255, 0, 0, 0, 0, 0}));
    g.bits = 32;
    g.channelType = 6;
    fmtest::Loaded cmyk;
    loadRaw(&cmyk, file("k.raw", Bytes(8, 0)), "raw", g);
    ASSERT_EQ(cmyk.result, kImageOk);
    EXPECT_EQ(cmyk.info.colorModel, kColorCmyk);
    // Too few bits for the channels, no geometry, a short file.
    struct Refused {
        RawGeometry g;
        size_t bytes;
        ImageResult result;
    };
    RawGeometry rgba24;
    rgba24.width = 2, rgba24.height = 1, rgba24.channelType = 2;
    RawGeometry none;
    none.width = 0;
    RawGeometry odd;  // the size check counts the bytes really read
    odd.width = 5, odd.height = 2, odd.bits = 8;
    const Refused refused[] = {{rgba24, 8, kImageTryNext}, {none, 100, kImageNotRecognised}, {odd, 9, kImageNotRecognised}};
    for (const Refused& r : refused) {
        fmtest::Loaded l;
        loadRaw(&l, file("r.raw", Bytes(r.bytes, 1)), "raw", r.g);
        EXPECT_EQ(l.result, r.result);
    }
    // UYVY rows of an odd width hold the next even width: 5 x 2 x 2 bytes are too few.
    for (const char* row : {"uyvy", "uyvyi", "yuv422"}) {
        fmtest::Loaded l;
        loadRaw(&l, file("u.yuv", Bytes(20, 128)), row, odd);
        EXPECT_EQ(l.result, kImageNotRecognised) << row;
    }
}

TEST_F(RawYuv, ConversionNumbers) {
    struct Pixel {
        int y, u, v;
        uint8_t r, g, b;
    };
    const Pixel pixels[] = {
        {128, 128, 128, 128, 128, 128}, {255, 255, 255, 255, 123, 255}, {81, 90, 240, 234, 15, 15}, {0, 0, 0, 0, 132, 0},
        // Pure red as a full-range encoder (ffmpeg's yuvj444p) stores it; ffmpeg reads (254, 0, 0).
        {76, 85, 255, 250, 1, 1}};
    for (const Pixel& p : pixels) {
        uint8_t out[3];
        yuvToRgbPixel(out, p.y, p.u, p.v);
        EXPECT_EQ(Bytes(out, out + 3), Bytes({p.r, p.g, p.b})) << p.y << "," << p.u << "," << p.v;
    }
    const Bytes white(6, 255), black(6, 0);
    uint8_t out[8] = {};
    rgbToUyvyRow(white.data(), out, 2);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({128, 235, 128, 235}));
    rgbToUyvyRow(black.data(), out, 2);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({128, 16, 128, 16}));
    // Four red pixels: the first pair keeps its whole chroma (its first pixel
    // stands in for the missing left neighbour), and the carried remainder
    // lifts the third Y to 82.
    const Bytes red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    rgbToUyvyRow(red.data(), out, 4);
    EXPECT_EQ(Bytes(out, out + 8), Bytes({90, 81, 239, 81, 90, 82, 240, 81}));
}

TEST_F(RawYuv, UyvyFramesRoundTrip) {
    // Pixel pairs of one colour survive the shared chroma closely, a row's
    // first pair too.
    oracle::Image im;
    im.width = 6;
    im.height = 5;
    im.channels = 3;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            im.data.insert(im.data.end(), {uint8_t(10 * y + 100), uint8_t(8 * (x / 2) + 110), uint8_t(130 - 9 * y)});
    const std::string src = path("src.ppm");
    ASSERT_TRUE(oracle::writePnm(src, im));
    fmtest::Loaded in;
    fmtest::load(&in, src);
    ASSERT_EQ(in.result, kImageOk);
    for (const char* row : {"uyvy", "uyvyi"}) {
        SCOPED_TRACE(row);
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName(row));
        const std::string out = path("out.yuv");
        ASSERT_EQ(imageSave(out.c_str(), &in.bm, &sp), kImageOk);
        const Bytes b = fmtest::readFile(out);
        ASSERT_EQ(b.size(), 6u * 5 * 2);
        // Two fields: image rows 0, 2, 1, 3, then 4.
        Bytes expected(12);
        rgbToUyvyRow(im.data.data() + (std::string(row) == "uyvy" ? 2 : 1) * 18, expected.data(), 6);
        EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 24), expected);
        RawGeometry g;
        g.width = 6;
        g.height = 5;
        fmtest::Loaded back;
        loadRaw(&back, out, row, g);
        ASSERT_EQ(back.result, kImageOk);
        const oracle::Image got = fmtest::rgbOf(back.bm);
        // The first pair has no remainder carried into its chroma.
        for (size_t i = 0; i < got.data.size(); ++i) ASSERT_NEAR(got.data[i], im.data[i], i % 18 < 6 ? 4 : 3) << i;
    }
    // An odd width is written as the next even one, the last pixel paired with itself.
    oracle::Image one;
    one.width = 1, one.height = 2, one.channels = 3;
    one.data = Bytes(6, 255);
    const std::string single = path("one.ppm");
    ASSERT_TRUE(oracle::writePnm(single, one));
    fmtest::Loaded narrow;
    fmtest::load(&narrow, single);
    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(formatIndexByName("uyvy"));
    const std::string out = path("one.yuv");
    ASSERT_EQ(imageSave(out.c_str(), &narrow.bm, &sp), kImageOk);
    EXPECT_EQ(fmtest::readFile(out), Bytes({128, 235, 128, 235, 128, 235, 128, 235}));
}

TEST_F(RawYuv, StandardFrameSizesAndPlanarChroma) {
    RawGeometry g;
    g.width = 4;
    g.height = 2;
    g.header = 100;
    const std::string pal = file("pal.yuv", Bytes(720 * 576 * 2, 128));
    fmtest::Loaded l;
    loadRaw(&l, pal, "uyvyi", g);
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_EQ(l.bm.width, 720);
    EXPECT_EQ(l.bm.height, 576);
    EXPECT_STREQ(l.info.formatText, "YUV 16Bits Interleaved");
    fmtest::Loaded both;
    loadRaw(&both, file("ntsc.yuv", Bytes(640 * 576 * 2, 128)), "uyvyi", g);
    ASSERT_EQ(both.result, kImageOk);
    EXPECT_EQ(both.bm.width, 720);
    EXPECT_EQ(both.bm.height, 512);

    // Planar 4:2:0-style chroma with an odd height: the last row reuses the last chroma row.
    RawGeometry p;
    p.width = 2;
    p.height = 3;
    const Bytes planar = {81, 81, 81, 81, 81, 81, /*U*/ 90, /*V*/ 240};
    struct Planar {
        const char* row;
        Bytes data;
        const char* text;
    };
    const Planar cases[] = {
        {"yuv411", planar, "YUV 4:1:1"},
        {"yuv422", {81, 81, 81, 81, 81, 81, 90, 90, 90, 240, 240, 240}, "YUV 4:2:2"},
        {"yuv444", Bytes{81, 81, 81, 81, 81, 81} + Bytes(6, 90) + Bytes(6, 240), "YUV 4:4:4"},
    };
    for (const Planar& c : cases) {
        SCOPED_TRACE(c.row);
        fmtest::Loaded y;
        loadRaw(&y, file("p.yuv", c.data), c.row, p);
        ASSERT_EQ(y.result, kImageOk);
        EXPECT_STREQ(y.info.formatText, c.text);
        const oracle::Image im = fmtest::rgbOf(y.bm);
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Bytes(im.data.begin() + 3 * i, im.data.begin() + 3 * i + 3), Bytes({234, 15, 15}));
    }
}

// A ".yuv" file offered by its extension reaches the reader its size and
// layout say, not the first in the table.
TEST_F(RawYuv, YuvFilesReachTheirOwnReader) {
    RawGeometry g;
    g.width = 8;
    g.height = 4;
    // A smooth picture: neighbouring pixels alike, as in any real frame.
    Bytes luma;
    for (int i = 0; i < 32; ++i) luma.push_back(uint8_t(40 + 6 * (i % 8) + 9 * (i / 8)));
    Bytes uyvy;
    for (int i = 0; i < 16; ++i) uyvy.insert(uyvy.end(), {uint8_t(120 + i % 3), luma[2 * size_t(i)], 131, luma[2 * size_t(i) + 1]});
    const struct {
        const char* name;
        Bytes data;
        const char* text;
    } cases[] = {
        {"uyvy", uyvy, "YUV 16Bits Interleaved"},
        {"planar 4:2:2", luma + Bytes(16, 125) + Bytes(16, 133), "YUV 4:2:2"},
        {"planar 4:4:4", luma + Bytes(32, 125) + Bytes(32, 133), "YUV 4:4:4"},
        {"planar 4:1:1", luma + Bytes(8, 125) + Bytes(8, 133), "YUV 4:1:1"},
    };
    for (const auto& c : cases) {
        fmtest::Loaded l;
        loadRaw(&l, file("frame.yuv", c.data), "", g);
        ASSERT_EQ(l.result, kImageOk) << c.name;
        EXPECT_STREQ(l.info.formatText, c.text) << c.name;
    }
}

TEST_F(RawYuv, ShortAndDamagedFiles) {
    RawGeometry g;
    g.width = 6;
    g.height = 4;
    for (const char* row : {"raw", "uyvy", "uyvyi", "yuv411", "yuv422", "yuv444"})
        for (int32_t bits : {8, 16, 24, 32, 48, 64})
            for (int16_t planes : {int16_t(0), int16_t(1), int16_t(2)})
                for (size_t bytes : {size_t(0), size_t(20), size_t(47), size_t(200)}) {
                    g.bits = bits;
                    g.planes = planes;
                    g.channelType = int16_t(bits % 7);
                    fmtest::Loaded l;
                    loadRaw(&l, file("s.raw", Bytes(bytes, 0x81)), row, g, kLoadKeepIncomplete);
                    if (bytes < 20) {
                        EXPECT_NE(l.result, kImageOk);
                    }
                }
}

}  // namespace
