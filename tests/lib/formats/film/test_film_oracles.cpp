// Film formats against independent decoders and encoders: FLI/FLC frame by
// frame against ffmpeg and PIL, Pixar RGB against PIL, Solitaire from
// pnmtosir, Radiance from ImageMagick, oiiotool and pfstools (and ours read
// by oiiotool), Cineon from ImageMagick and GraphicsMagick against oiiotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/film/film_fixtures.h"

using fmtest::Bytes;
using namespace film_test;

namespace {

const char kPython[] = "/usr/bin/python3";

class FilmOracles : public fmtest::FormatFileTest {
protected:
    // A private folder for a tool's numbered outputs.
    std::string folder(const std::string& name) {
        const std::string dir = oracle::tempPath(name);
        ::mkdir(dir.c_str(), 0700);
        dirs_.push_back(dir);
        return dir;
    }
    void TearDown() override {
        for (const std::string& d : dirs_) oracle::run({"rm", "-rf", d});
        fmtest::FormatFileTest::TearDown();
    }

private:
    std::vector<std::string> dirs_;
};

// ---- FLI / FLC

TEST_F(FilmOracles, FliFramesMatchFfmpegAndPil) {
    const bool ffmpeg = fmtest::haveTools({"ffmpeg"});
    const bool pil = oracle::run({kPython, "-c", "import PIL.FliImagePlugin"});
    if (!ffmpeg && !pil) GTEST_SKIP() << "neither ffmpeg nor python3-pil";
    const int w = 40, h = 12;
    for (bool flc : {false, true}) {
        for (bool black : {false, true}) {
            if (black && !ffmpeg) continue;
            int frames = 0;
            const std::string p = file(flc ? "anim.flc" : "anim.fli", animation(flc, black, w, h, &frames));
            std::vector<std::string> tools;
            if (ffmpeg) tools.push_back("ffmpeg");
            if (pil && !black) tools.push_back("pil");  // PIL turns down black frames
            for (const std::string& tool : tools) {
                const std::string dir = folder(tool + (flc ? "_flc" : "_fli") + (black ? "_b" : ""));
                bool ok;
                if (tool == "ffmpeg")
                    ok = oracle::run({"ffmpeg", "-v", "error", "-i", p, "-vsync", "0", "-f", "image2", "-pix_fmt", "rgb24",
                                      "-start_number", "0", dir + "/f%03d.ppm"});
                else
                    ok = oracle::run({kPython, "-c",
                                      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\ni = 0\n"
                                      "while True:\n"
                                      "    im.convert('RGB').save('%s/f%03d.ppm' % (sys.argv[2], i))\n    i += 1\n"
                                      "    try:\n        im.seek(i)\n    except EOFError:\n        break\n",
                                      p, dir});
                ASSERT_TRUE(ok) << tool;
                for (int k = 0; k < frames; ++k) {
                    char name[32];
                    std::snprintf(name, sizeof name, "/f%03d.ppm", k);
                    oracle::Image want;
                    ASSERT_TRUE(oracle::readPnm(dir + name, &want)) << tool << " frame " << k;
                    fmtest::Loaded l;
                    fmtest::load(&l, p, k, 0, formatIndexByName("fli"));
                    ASSERT_EQ(kImageOk, l.result);
                    EXPECT_EQ(frames, l.info.imageCount);
                    // Six-bit palettes scale by 255 / 63; the tools shift by two (and differ from each other).
                    EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(l.bm), flc ? 0 : 3))
                        << tool << (flc ? " flc" : " fli") << " frame " << k;
                }
            }
        }
    }
}

// ---- Pixar, Solitaire

TEST_F(FilmOracles, PixarRgbMatchesPil) {
    if (!oracle::run({kPython, "-c", "import PIL.PixarImagePlugin"})) GTEST_SKIP() << "python3-pil missing";
    const int w = 23, h = 9;
    Bytes b = pixar(w, h, 14, 2);
    b[512] = 0x00, b[513] = 0x04;  // data at 1024
    b.resize(1024, 0);
    const oracle::Image src = ws::picture(w, h, 3);
    b.insert(b.end(), src.data.begin(), src.data.end());
    const std::string p = file("pil.pxr", b);
    const std::string out = path("pil_pixar.ppm");
    ASSERT_TRUE(oracle::run({kPython, "-c", "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])",
                             p, out}));
    oracle::Image want;
    ASSERT_TRUE(oracle::readPnm(out, &want));
    fmtest::Loaded l;
    fmtest::load(&l, p, 0, 0, formatIndexByName("pxr"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
}

TEST_F(FilmOracles, SolitaireFromPnmtosir) {
    if (!fmtest::haveTools({"pnmtosir"})) GTEST_SKIP() << "netpbm missing";
    const oracle::Image grey = ws::picture(37, 11, 1);
    const std::string pgm = path("sir_src.pgm");
    ASSERT_TRUE(oracle::writePnm(pgm, grey));
    const std::string sirFile = path("made.sir");
    ASSERT_TRUE(oracle::run({"pnmtosir", pgm}, sirFile));
    fmtest::Loaded l;
    fmtest::load(&l, sirFile, 0, 0, formatIndexByName("sir"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(grey), fmtest::rgbOf(l.bm)));
}

// ---- Radiance

// Little-endian PFM, rows stored bottom first.
bool writePfm(const std::string& p, int w, int h, const std::vector<float>& rgb) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "PF\n%d %d\n-1.0\n", w, h);
    for (int y = h - 1; y >= 0; --y) std::fwrite(rgb.data() + size_t(y) * w * 3, 4, size_t(w) * 3, f);
    return std::fclose(f) == 0;
}

// Linear floats through each writer, read as they are (ImageMagick's GAMMA
// line leaves them so), in scanlines wide enough for runs and narrower than
// 8 pixels, which pfstools also writes with runs.
TEST_F(FilmOracles, RadianceFromOtherWriters) {
    const std::string pipe =
        "import subprocess, sys\n"
        "s = subprocess.run(['pfsinpfm', sys.argv[1]], capture_output=True, check=True).stdout\n"
        "subprocess.run(['pfsoutrgbe', sys.argv[2]], input=s, check=True)\n";
    int ran = 0;
    for (const int w : {48, 5}) {
        const int h = 6;
        SCOPED_TRACE("width " + std::to_string(w));
        std::vector<float> values;
        Bytes expected;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // flat runs on the even rows; a level k + 0.5 of 256 per sample, up to above 1
                    const int k = y % 2 == 0 ? 60 + 40 * c : (x * 7 + y * 31 + c * 50) % 300;
                    values.push_back((float(k) + 0.5f) / 256.0f);
                    expected.push_back(uint8_t(k > 255 ? 255 : k));
                }
        const std::string pfm = path("rad_src.pfm");
        ASSERT_TRUE(writePfm(pfm, w, h, values));
        struct Writer {
            const char* name;
            std::vector<std::string> args;  // the output path is appended
        };
        const Writer writers[] = {{"convert", {"convert", pfm}},
                                  {"oiiotool", {"oiiotool", pfm, "-o"}},
                                  {"pfsoutrgbe", {kPython, "-c", pipe, pfm}}};
        for (const Writer& wr : writers) {
            if (!fmtest::haveTools({wr.name})) continue;
            std::vector<std::string> args = wr.args;
            const std::string out = path(std::string(wr.name) + ".hdr");
            args.push_back(out);
            ASSERT_TRUE(oracle::run(args)) << wr.name;
            fmtest::Loaded l;
            fmtest::load(&l, out, 0, 0, formatIndexByName("rad"));
            ASSERT_EQ(kImageOk, l.result) << wr.name;
            oracle::Image want;
            want.width = w, want.height = h, want.channels = 3, want.data = expected;
            EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(l.bm), 1)) << wr.name;
            ++ran;
        }
    }
    if (!ran) GTEST_SKIP() << "no Radiance writer installed";
}

TEST_F(FilmOracles, OiiotoolReadsOurRadiance) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "openimageio-tools missing";
    BitmapRecord bm{};
    ASSERT_TRUE(rd::pattern(&bm, kPixRgb, 61, 7));
    const std::string ours = path("ours.hdr");
    ASSERT_EQ(kImageOk, ws::save(&bm, "rad", ours));
    // Linear light: shown through the display gamma 2.2 it was stored for.
    // OpenImageIO takes a mantissa for the bottom of its step, which shows
    // channels far darker than their pixel's brightest a little darker.
    const std::string back = path("ours_back.ppm");
    ASSERT_TRUE(oracle::run({"oiiotool", ours, "--powc", "0.4545454", "-d", "uint8", "-o", back}));
    oracle::Image read;
    ASSERT_TRUE(oracle::readPnm(back, &read));
    EXPECT_GE(rd::psnr(fmtest::rgbOf(bm), read), 35.0);
    bitmapFree(&bm);
}

// ---- Cineon

// oiiotool's 8-bit code values of the first three channels, whatever their
// names (ImageMagick labels them as three grey channels).
bool cineonCodeValues(const std::string& file, oracle::Image* out) {
    const std::string pnm = oracle::tempPath("cin_codes.ppm");
    const bool ok = oracle::run({"oiiotool", file, "--ch", "0,1,2", "-d", "uint8", "-o", pnm}) && oracle::readPnm(pnm, out);
    std::remove(pnm.c_str());
    return ok;
}

// ImageMagick's own reading of its file as 8-bit code values: its rows of
// 8-bit samples end on a 32-bit boundary, which oiiotool does not skip.
bool magickCineonCodeValues(const std::string& file, oracle::Image* out) {
    const std::string pnm = oracle::tempPath("cin_magick.ppm");
    const bool ok = oracle::run({"convert", file, "-set", "colorspace", "sRGB", "-depth", "8", "ppm:" + pnm}) &&
                    oracle::readPnm(pnm, out);
    std::remove(pnm.c_str());
    return ok;
}

TEST_F(FilmOracles, CineonFromMagickMatchesItsMaker) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "openimageio-tools missing";
    // 29 pixels: 8-bit RGB rows of 87 bytes, which ImageMagick pads to 88.
    const oracle::Image src = ws::picture(29, 10, 3);
    const std::string ppm = path("cin_src.ppm");
    ASSERT_TRUE(oracle::writePnm(ppm, src));
    struct Maker {
        const char* tool;
        std::vector<std::string> args;  // the output (with its prefix) is appended
        bool (*codeValues)(const std::string&, oracle::Image*);
    };
    const Maker makers[] = {{"convert", {"convert", ppm, "-depth", "8", ""}, magickCineonCodeValues},
                            {"convert", {"convert", ppm, "-depth", "10", ""}, magickCineonCodeValues},
                            {"convert", {"convert", ppm, "-depth", "10", ""}, cineonCodeValues},
                            {"gm", {"gm", "convert", ppm, "-depth", "10", "cin:"}, cineonCodeValues}};
    int ran = 0;
    for (const Maker& m : makers) {
        if (!fmtest::haveTools({m.tool})) continue;
        const std::string out = path("made.cin");
        ASSERT_TRUE(fmtest::makeWith(m.args, out, false)) << m.tool;
        oracle::Image want;
        ASSERT_TRUE(m.codeValues(out, &want));
        fmtest::Loaded l;
        fmtest::load(&l, out, 0, 0, formatIndexByName("cin"));
        ASSERT_EQ(kImageOk, l.result) << m.tool;
        EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(l.bm), 1)) << m.tool << " " << m.args[m.args.size() - 2];
        ++ran;
    }
    EXPECT_GT(ran, 0);
}

TEST_F(FilmOracles, OiiotoolReadsOurCineon) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "openimageio-tools missing";
    for (uint16_t type : {kPixRgb, kPixRgba}) {
        BitmapRecord bm{};
        ASSERT_TRUE(rd::pattern(&bm, type, 33, 8));
        const std::string ours = path("ours.cin");
        ASSERT_EQ(kImageOk, ws::save(&bm, "cin", ours));
        oracle::Image back;
        ASSERT_TRUE(cineonCodeValues(ours, &back));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), back)) << type;
        bitmapFree(&bm);
    }
}

}  // namespace
