// DPX: files from ImageMagick and GraphicsMagick in every depth and byte
// order against ImageMagick's decoding, crafted headers and YCbCr rows, the
// writer's round trip and a damaged-file corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "lib/formats/film/film.h"
#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/film/rendering/rendering_fixtures.h"
#include "tests/lib/formats/noisy_source.h"
#include "tests/lib/ops/ops_test_util.h"

using fmtest::Bytes;

namespace {

// A crafted DPX: generic headers in the chosen byte order, then the data.
struct DpxFields {
    bool bigEndian = true;
    uint32_t width = 2, height = 1;
    uint16_t elements = 1;
    uint8_t descriptor = 50, bitSize = 8;
    uint16_t packing = 1;
    uint32_t refLow = 0, refHigh = 1023;
    uint32_t industrySize = 0;
    uint32_t timeCode = 0;
    std::string creator, project;
    Bytes data;
};

struct Put {
    Bytes& b;
    bool be;
    void u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(be ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    void u16(size_t at, uint16_t v) {
        b[at] = uint8_t(be ? v >> 8 : v);
        b[at + 1] = uint8_t(be ? v : v >> 8);
    }
};

Bytes buildDpx(const DpxFields& f) {
    const size_t headers = f.industrySize ? 2048 : 1664;
    Bytes b(headers, 0);
    Put p{b, f.bigEndian};
    p.u32(0, 0x53445058);
    p.u32(4, uint32_t(headers));
    p.u32(28, f.industrySize);
    std::memcpy(&b[160], f.creator.data(), f.creator.size());
    std::memcpy(&b[260], f.project.data(), f.project.size());
    p.u16(770, f.elements);
    p.u32(772, f.width);
    p.u32(776, f.height);
    p.u32(780 + 4, f.refLow);
    p.u32(780 + 12, f.refHigh);
    b[780 + 20] = f.descriptor;
    b[780 + 23] = f.bitSize;
    p.u16(780 + 24, f.packing);
    if (f.industrySize) p.u32(1920, f.timeCode);
    b.insert(b.end(), f.data.begin(), f.data.end());
    return b;
}

class Dpx : public fmtest::FormatFileTest {
protected:
    void loadDpx(fmtest::Loaded* out, const std::string& p, bool inRgb = true, uint32_t flags = 0) {
        LoadParams lp;
        loadParamsInit(&lp);
        lp.dpxInRgb = inRgb;
        lp.flags |= flags;
        lp.formatIndex = int16_t(formatIndexByName("dpx"));
        out->result = imageLoad(p.c_str(), &out->bm, &lp, &out->info);
    }
    void loadDpx(fmtest::Loaded* out, const DpxFields& f, bool inRgb = true, uint32_t flags = 0) {
        loadDpx(out, file("in.dpx", buildDpx(f)), inRgb, flags);
    }
    // A file as ours and as the tool's decode (a PAM) give it, colour and
    // alpha apart; worst: the largest difference, alpha included.
    struct Beside {
        fmtest::Loaded l;
        oracle::Image mine, theirs;
        Bytes alpha, theirAlpha;
        int worst = 0;
    };
    void loadBeside(const std::string& made, const std::string& decoded, Beside* b) {
        int width = 0, height = 0;
        Bytes want;
        ASSERT_TRUE(fmtest::readPamRgba(decoded, &width, &height, &want));
        fmtest::load(&b->l, made, 0, 0, formatIndexByName("dpx"));
        ASSERT_EQ(b->l.result, kImageOk) << b->l.info.message;
        b->theirs = oracle::Image{width, height, 3, {}};
        for (size_t i = 0; i < want.size(); ++i) (i % 4 == 3 ? b->theirAlpha : b->theirs.data).push_back(want[i]);
        b->mine = fmtest::rgbOf(b->l.bm);
        b->alpha = fmtest::alphaOf(b->l.bm);
        ASSERT_EQ(b->mine.data.size(), b->theirs.data.size());
        for (size_t i = 0; i < b->mine.data.size(); ++i)
            b->worst = std::max(b->worst, std::abs(b->mine.data[i] - b->theirs.data[i]));
        for (size_t i = 0; i < b->alpha.size(); ++i)
            b->worst = std::max(b->worst, std::abs(b->alpha[i] - b->theirAlpha[i]));
    }
    // Saved with the default options; the file's path.
    std::string saved(BitmapRecord* bm, const std::string& name) {
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName("dpx"));
        const std::string out = path(name);
        EXPECT_EQ(imageSave(out.c_str(), bm, &sp), kImageOk);
        return out;
    }
    bool hasInfo(const fmtest::Loaded& l, const std::string& entry) {
        for (int i = 0; i < l.info.infoCount; ++i)
            if (entry == l.info.info[i]) return true;
        return false;
    }
};

// A PAM of random 16-bit samples that take only the 2^bits levels of the
// depth, so that a writer of that depth stores them unrounded.
std::string quantisedPam(const std::string& path, int width, int height, int depth, int bits, uint32_t seed) {
    static const char* const kTuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                             std::to_string(depth) + "\nMAXVAL 65535\nTUPLTYPE " + kTuples[depth - 1] + "\nENDHDR\n";
    Bytes b(head.begin(), head.end());
    const uint32_t top = (1u << bits) - 1;
    for (int i = 0; i < width * height * depth; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t v = (seed >> 8) % (top + 1) * 65535 / top;
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    fmtest::writeFile(path, b);
    return path;
}

// A colour source with alpha.
std::string makeSource(Dpx*, const std::string& path) {
    return fmtest::writeNoisy16(path, "P7\nWIDTH 13\nHEIGHT 7\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                13 * 7 * 4, 99);
}

// Files of every depth, with and without alpha, from one tool (GraphicsMagick
// also in both byte orders; ImageMagick writes big-endian files only).
class DpxTools : public Dpx, public ::testing::WithParamInterface<const char*> {};

TEST_P(DpxTools, FilesOfEveryDepthAndByteOrder) {
    const bool gm = std::string(GetParam()) == "gm";
    if (!fmtest::haveTools({"convert"}) || (gm && !fmtest::haveTools({"gm"})))
        GTEST_SKIP() << "ImageMagick or GraphicsMagick is not installed";
    const std::string src = makeSource(this, path("src.pam"));
    std::vector<std::vector<std::string>> makers;
    for (const char* depth : {"8", "10", "12", "16"})
        for (const char* endian : {"MSB", "LSB"})
            for (bool alpha : {false, true}) {
                // Both tools store 12-bit RGBA samples that their own source does not hold.
                if ((alpha && std::string(depth) == "12") || (!gm && std::string(endian) == "LSB")) continue;
                std::vector<std::string> args = {"convert", src};
                if (gm) args.insert(args.begin(), "gm");
                if (!alpha) gm ? args.push_back("+matte") : (args.push_back("-alpha"), args.push_back("off"));
                args.insert(args.end(), {"-endian", endian, "-depth", depth});
                makers.push_back(args);
            }
    for (std::vector<std::string> args : makers) {
        std::string trace;
        for (const std::string& a : args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string made = path("made.dpx");
        args.push_back(made);
        ASSERT_TRUE(oracle::run(args));
        oracle::Image expected;
        ASSERT_TRUE(fmtest::toolRgb({"convert", made, "-set", "colorspace", "sRGB", "-alpha", "off", "-depth", "8", "ppm:-"}, &expected));
        fmtest::Loaded l;
        loadDpx(&l, made);
        ASSERT_EQ(l.result, kImageOk);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        ASSERT_EQ(got.data.size(), expected.data.size());
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < got.data.size(); ++i)
            if (std::abs(got.data[i] - expected.data[i]) > worst) worst = std::abs(got.data[i] - expected.data[i]), at = i;
        EXPECT_LE(worst, 1) << "sample " << at << ": " << int(got.data[at]) << " vs " << int(expected.data[at]);
    }
}

INSTANTIATE_TEST_SUITE_P(Makers, DpxTools, ::testing::Values("im", "gm"));

// A caller that names no sample order gets red first, as the descriptor says:
// 8-bit RGB and RGBA as ImageMagick stores them (big-endian, packed, rows
// padded) and as OpenImageIO does (little-endian, filled, unpadded), and the
// writer's rows.
TEST_F(Dpx, EightBitSamplesAreRedFirstByDefault) {
    for (const bool be : {true, false})
        for (const uint8_t descriptor : {uint8_t(50), uint8_t(51)}) {
            SCOPED_TRACE(std::to_string(descriptor) + (be ? " big-endian" : " little-endian"));
            DpxFields f;
            f.bigEndian = be;
            f.packing = be ? 0 : 1;
            f.descriptor = descriptor;
            f.width = 1;
            f.data = descriptor == 50 ? Bytes({10, 20, 30, 0}) : Bytes({10, 20, 30, 40});
            fmtest::Loaded l;
            fmtest::load(&l, file("in.dpx", buildDpx(f)), 0, 0, formatIndexByName("dpx"));
            ASSERT_EQ(l.result, kImageOk);
            EXPECT_EQ(fmtest::rgbOf(l.bm).data, Bytes({10, 20, 30}));
            EXPECT_EQ(fmtest::alphaOf(l.bm), Bytes({uint8_t(descriptor == 50 ? 255 : 40)}));
        }
    oracle::Image im;
    im.width = 2;
    im.height = 1;
    im.channels = 3;
    im.data = {200, 100, 50, 1, 2, 3};
    const std::string src = path("src.ppm");
    ASSERT_TRUE(oracle::writePnm(src, im));
    fmtest::Loaded in;
    fmtest::load(&in, src);
    ASSERT_EQ(in.result, kImageOk);
    const Bytes b = fmtest::readFile(saved(&in.bm, "out.dpx"));
    ASSERT_GE(b.size(), 2054u);
    EXPECT_EQ(Bytes(b.begin() + 2048, b.begin() + 2054), im.data);
}

// ImageMagick's files of the depths it writes beside 8, 10 and 16 (packed
// from the top of each word, rows on whole words; filled 12-bit samples, run
// on in four-channel rows), grey and colour, with and without alpha, against
// its own decoding; its 4:4:4 YCbCr of 8 to 16 bits within 40 dB of it (it
// reads them as BT.709); its YCbCr with alpha, a descriptor it writes with
// one sample a pixel, is refused by name.
TEST_F(Dpx, ImageMagickDepthsAndKindsAsItDecodesThem) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const opstest::TempDir dir;
    struct Case {
        int channels, bits;
        const char* colorspace;  // null: as the source is
    };
    std::vector<Case> cases;
    for (int bits : {1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15}) cases.push_back({3, bits, nullptr});
    for (int channels : {1, 2, 4})
        for (int bits : {1, 4, 12}) cases.push_back({channels, bits, nullptr});
    for (int bits : {8, 10, 12, 16}) cases.push_back({3, bits, "YCbCr"});
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits" +
                                 (c.colorspace ? std::string(" ") + c.colorspace : "");
        SCOPED_TRACE(what);
        const std::string src = quantisedPam(dir.file("src.pam"), 13, 5, c.channels, c.colorspace ? 16 : c.bits,
                                             uint32_t(c.channels * 100 + c.bits));
        const std::string made = dir.file("made.dpx"), decoded = dir.file("decoded.pam");
        std::vector<std::string> args = {"convert", src, "-depth", std::to_string(c.bits)};
        if (c.colorspace) args.insert(args.end(), {"-colorspace", c.colorspace});
        args.push_back("DPX:" + made);
        ASSERT_TRUE(oracle::run(args));
        // Its YCbCr is converted; its RGB is taken as stored.
        std::vector<std::string> decode = {"convert", made};
        if (c.colorspace) decode.insert(decode.end(), {"-colorspace", "sRGB"});
        else decode.insert(decode.end(), {"-set", "colorspace", "sRGB"});
        decode.insert(decode.end(), {"-depth", "16", "pam:" + decoded});
        ASSERT_TRUE(oracle::run(decode));
        Beside b;
        loadBeside(made, decoded, &b);
        if (HasFatalFailure()) return;
        EXPECT_EQ(b.l.info.bits, std::max(8, c.bits));
        if (c.colorspace) EXPECT_GE(rd::psnr(b.theirs, b.mine), 40);
        else EXPECT_LE(b.worst, 1);
    }
    const std::string src = quantisedPam(dir.file("src.pam"), 13, 5, 4, 8, 1);
    const std::string made = dir.file("ycca.dpx");
    ASSERT_TRUE(oracle::run({"convert", src, "-depth", "8", "-colorspace", "YCbCr", "DPX:" + made}));
    fmtest::Loaded l;
    fmtest::load(&l, made, 0, 0, formatIndexByName("dpx"));
    EXPECT_NE(l.result, kImageOk);
    EXPECT_STREQ(l.info.message, "DPX : CbYCrA (descriptor 103) not supported !");
}

// oiiotool's packings (continuous 10- and 12-bit words, rows ending on a
// word; filled 10-bit words) in both byte orders at widths around a word's
// edge, and ImageMagick's filled grey, all against oiiotool's decoding.
TEST_F(Dpx, PackedAndFilledFilesAsOiiotoolDecodesThem) {
    if (!fmtest::haveTools({"oiiotool", "convert"})) GTEST_SKIP() << "oiiotool or ImageMagick is not installed";
    std::vector<std::vector<std::string>> makers;
    for (int w : {32, 37, 38}) {
        const std::string size = std::to_string(w);
        const std::string rgb = fmtest::writeNoisy16(path("rgb" + size + ".ppm"), "P6\n" + size + " 5\n65535\n",
                                                     w * 5 * 3, uint32_t(w));
        const std::string grey = fmtest::writeNoisy16(path("grey" + size + ".pgm"), "P5\n" + size + " 5\n65535\n",
                                                      w * 5, uint32_t(w + 1));
        // Every layout at the odd width; the word edges at the others.
        for (const std::string& src : {rgb, grey})
            for (const char* depth : {"uint10", "uint12", "uint16"})
                for (const char* endian : {"little", "big"})
                    if (w == 37 || (src == grey && std::string(depth) == "uint12" && std::string(endian) == "little"))
                        makers.push_back({"oiiotool", src, "-d", depth, "--attrib", "oiio:Endian", endian, "-o", ""});
        if (w == 37) makers.push_back({"convert", grey, "-depth", "10", ""});
    }
    for (std::vector<std::string> args : makers) {
        std::string trace;
        for (const std::string& a : args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string made = path("made.dpx");
        args.back() += made;
        ASSERT_TRUE(oracle::run(args));
        oracle::Image expected;
        const std::string decoded = path("decoded.ppm");
        const bool grey = args[1].find("grey") != std::string::npos;
        ASSERT_TRUE(oracle::run({"oiiotool", made, "--ch", grey ? "0,0,0" : "0,1,2", "-d", "uint8", "-o", decoded}));
        ASSERT_TRUE(oracle::readPnm(decoded, &expected));
        fmtest::Loaded l;
        loadDpx(&l, made);
        ASSERT_EQ(l.result, kImageOk);
        // Ours keeps the top 8 bits, oiiotool rounds.
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(l.bm), expected, 1));
    }
}

// oiiotool's files in every layout it writes: grey, RGB and RGBA of 8, 10,
// 12 and 16 bits, packed and filled both ways, in both byte orders, against
// its own decoding, alpha included. Its reader drops the last sample of a
// filled 10-bit row that ends inside a word (the file holds it): that alpha
// is held to the source's.
TEST_F(Dpx, OiiotoolLayoutsAsItDecodesThem) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "oiiotool is not installed";
    const opstest::TempDir dir;
    const int w = 37, h = 5;
    const std::string rgb = fmtest::writeNoisy16(dir.file("rgb.ppm"), "P6\n37 5\n65535\n", w * h * 3, 21);
    const std::string grey = fmtest::writeNoisy16(dir.file("grey.pgm"), "P5\n37 5\n65535\n", w * h, 22);
    const Bytes alphaSource = fmtest::readFile(grey);
    for (int channels : {1, 3, 4})
        for (const char* depth : {"uint8", "uint10", "uint12", "uint16"})
            for (const char* packing : {"Packed", "Filled, method A", "Filled, method B"})
                for (const char* endian : {"little", "big"}) {
                    // 8 and 16 bits take one layout whatever the packing asked.
                    const bool words = std::string(depth) == "uint10" || std::string(depth) == "uint12";
                    if (!words && std::string(packing) != "Filled, method A") continue;
                    const std::string what =
                        std::to_string(channels) + " channels " + depth + " " + packing + " " + endian;
                    SCOPED_TRACE(what);
                    const std::string made = dir.file("made.dpx");
                    const std::string colour = dir.file("colour.ppm"), alpha = dir.file("alpha.pgm");
                    // Written, then read back by the same run.
                    std::vector<std::string> args = {"oiiotool", channels == 1 ? grey : rgb};
                    if (channels == 4) args.insert(args.end(), {grey, "--chappend", "--chnames", "R,G,B,A"});
                    args.insert(args.end(), {"-d", depth, "--attrib", "dpx:Packing", packing, "--attrib", "oiio:Endian",
                                             endian, "-o", made, "-pop", made});
                    if (channels == 4)
                        args.insert(args.end(), {"--dup", "--ch", "3", "-d", "uint8", "-o", alpha, "-pop"});
                    args.insert(args.end(), {"--ch", channels == 1 ? "0,0,0" : "0,1,2", "-d", "uint8", "-o", colour});
                    ASSERT_TRUE(oracle::run(args));
                    oracle::Image want, wantAlpha;
                    ASSERT_TRUE(oracle::readPnm(colour, &want));
                    if (channels == 4) {
                        ASSERT_TRUE(oracle::readPnm(alpha, &wantAlpha));
                        if (words && std::string(depth) == "uint10" && std::string(packing) != "Packed")
                            for (int y = 0; y < h; ++y) {
                                const size_t last = alphaSource.size() - 2 * size_t(w * (h - y));
                                wantAlpha.data[size_t(y * w + w - 1)] = alphaSource[last + 2 * (w - 1)];
                            }
                    }
                    fmtest::Loaded l;
                    fmtest::load(&l, made, 0, 0, formatIndexByName("dpx"));
                    ASSERT_EQ(l.result, kImageOk) << l.info.message;
                    EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(l.bm), want, 1));
                    if (channels != 4) continue;
                    const Bytes got = fmtest::alphaOf(l.bm);
                    ASSERT_EQ(got.size(), wantAlpha.data.size());
                    for (size_t i = 0; i < got.size(); ++i)
                        EXPECT_NEAR(got[i], wantAlpha.data[i], 1) << "alpha of pixel " << i % w << "," << i / w;
                }
}

// FFmpeg's files of every sample layout it writes, at an odd width, whose
// rows of 16-bit units (also those of 10- and 12-bit samples in them) end on
// whole words, against its own decoding.
TEST_F(Dpx, FfmpegFilesAsItDecodesThem) {
    if (!fmtest::haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed";
    const opstest::TempDir dir;
    const std::string src = fmtest::writeNoisy16(dir.file("src.ppm"), "P6\n7 5\n65535\n", 7 * 5 * 3, 31);
    for (const char* format : {"rgb24", "rgba", "rgb48be", "rgb48le", "rgba64le", "gray", "gray16be", "gray10le",
                               "gray12le", "gbrp10le", "gbrp12be"}) {
        SCOPED_TRACE(format);
        const std::string made = dir.file("made.dpx"), decoded = dir.file("decoded.pam");
        ASSERT_TRUE(oracle::run({"ffmpeg", "-loglevel", "error", "-y", "-i", src, "-pix_fmt", format, "-f", "image2",
                                 "-c:v", "dpx", made}));
        ASSERT_TRUE(
            oracle::run({"ffmpeg", "-loglevel", "error", "-y", "-i", made, "-f", "image2", "-c:v", "pam", decoded}));
        Beside b;
        loadBeside(made, decoded, &b);
        if (HasFatalFailure()) return;
        EXPECT_LE(b.worst, 1);
    }
}

// 32- and 64-bit floating-point samples, from oiiotool (little-endian, values
// pushed past 0..1 so that clamping shows) and ImageMagick (big-endian), all
// against oiiotool's 8-bit decoding (ImageMagick misreads its own float files).
TEST_F(Dpx, FloatSamplesAsOiiotoolDecodesThem) {
    if (!fmtest::haveTools({"oiiotool", "convert"})) GTEST_SKIP() << "oiiotool or ImageMagick is not installed";
    const std::string rgb = fmtest::writeNoisy16(path("rgb.ppm"), "P6\n11 5\n65535\n", 11 * 5 * 3, 5);
    const std::string grey = fmtest::writeNoisy16(path("grey.pgm"), "P5\n11 5\n65535\n", 11 * 5, 6);
    const std::string rgba = path("rgba.png");
    ASSERT_TRUE(oracle::run({"convert", makeSource(this, path("rgba.pam")), rgba}));
    struct Maker {
        std::vector<std::string> args;
        bool grey;
    };
    std::vector<Maker> makers;
    for (const std::string& src : {rgb, grey, rgba})
        makers.push_back({{"oiiotool", src, "--mulc", "1.3", "--subc", "0.15", "-d", "float", "-o", ""}, src == grey});
    makers.push_back({{"oiiotool", rgb, "--mulc", "1.3", "--subc", "0.15", "-d", "double", "-o", ""}, false});
    makers.push_back({{"convert", rgb, "-depth", "32", "-define", "quantum:format=floating-point", ""}, false});
    makers.push_back({{"convert", grey, "-depth", "64", "-define", "quantum:format=floating-point", ""}, true});
    for (Maker& m : makers) {
        std::string trace;
        for (const std::string& a : m.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string made = path("made.dpx");
        m.args.back() += made;
        ASSERT_TRUE(oracle::run(m.args));
        oracle::Image expected;
        const std::string decoded = path("decoded.ppm");
        ASSERT_TRUE(oracle::run({"oiiotool", made, "--ch", m.grey ? "0,0,0" : "0,1,2", "-d", "uint8", "-o", decoded}));
        ASSERT_TRUE(oracle::readPnm(decoded, &expected));
        fmtest::Loaded l;
        loadDpx(&l, made);
        ASSERT_EQ(l.result, kImageOk) << l.info.message;
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(l.bm), expected, 1));
    }
    // A float row cut short is incomplete, not whole.
    const std::string made = path("cut.dpx");
    ASSERT_TRUE(oracle::run({"oiiotool", rgb, "-d", "float", "-o", made}));
    Bytes cut = fmtest::readFile(made);
    cut.resize(cut.size() - 6);
    fmtest::Loaded l;
    loadDpx(&l, file("cut.dpx", cut));
    EXPECT_EQ(l.result, kImageReadError);
}

TEST_F(Dpx, WriterRoundTripsAndToolsReadIt) {
    // A 5-pixel-wide picture: rows of 15 bytes and one zero pad byte.
    oracle::Image im;
    im.width = 5;
    im.height = 3;
    im.channels = 3;
    for (int i = 0; i < 45; ++i) im.data.push_back(uint8_t(i * 37 + 11));
    const std::string src = path("src.ppm");
    ASSERT_TRUE(oracle::writePnm(src, im));
    fmtest::Loaded in;
    fmtest::load(&in, src);
    ASSERT_EQ(in.result, kImageOk);
    for (bool msb : {false, true})
        for (bool inRgb : {false, true}) {
            SCOPED_TRACE(std::string(msb ? "MSB" : "LSB") + (inRgb ? " RGB" : " BGR"));
            SaveParams sp;
            saveParamsInit(&sp);
            sp.formatIndex = int16_t(formatIndexByName("dpx"));
            sp.dpx.byteOrder = msb ? DpxByteOrder::MostSignificantFirst : DpxByteOrder::LeastSignificantFirst;
            sp.dpx.inRgb = inRgb;
            const std::string out = path("out.dpx");
            ASSERT_EQ(imageSave(out.c_str(), &in.bm, &sp), kImageOk);
            const Bytes b = fmtest::readFile(out);
            // The whole header (generic and industry), as readers that take
            // 2,048 bytes of it need; the pixels follow.
            ASSERT_EQ(b.size(), 2048u + 3 * 16);
            EXPECT_EQ(std::string(b.begin(), b.begin() + 4), msb ? "SDPX" : "XPDS");
            EXPECT_EQ(std::string(b.begin() + 160, b.begin() + 169), "QUARNELIX");
            for (int y = 0; y < 3; ++y) EXPECT_EQ(b[2048 + 16 * size_t(y) + 15], 0) << "padding of row " << y;
            const auto field = [&](size_t at) {
                return msb ? uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]
                           : uint32_t(b[at + 3]) << 24 | b[at + 2] << 16 | b[at + 1] << 8 | b[at];
            };
            EXPECT_EQ(field(16), b.size());
            EXPECT_EQ(field(4), 2048u);                 // image data
            EXPECT_EQ(field(24), 1664u);                // generic header
            EXPECT_EQ(field(28), 384u);                 // industry headers
            EXPECT_EQ(field(768 + 12 + 28), 2048u);     // element 1's data
            EXPECT_EQ(field(1664 + 256), 0xFFFFFFFFu);  // no time code
            if (fmtest::haveTools({"oiiotool"})) {
                const std::string info = path("info.txt");
                ASSERT_TRUE(oracle::run({"oiiotool", "--info", out}, info, true)) << fmtest::readText(info);
                EXPECT_NE(fmtest::readText(info).find("5 x    3, 3 channel, uint8 dpx"), std::string::npos)
                    << fmtest::readText(info);
            }
            fmtest::Loaded back;
            loadDpx(&back, out, inRgb);
            ASSERT_EQ(back.result, kImageOk);
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(back.bm), im));
            if (inRgb && fmtest::haveTools({"convert"})) {
                oracle::Image tool;
                ASSERT_TRUE(fmtest::toolRgb({"convert", out, "-set", "colorspace", "sRGB", "-depth", "8", "ppm:-"}, &tool));
                EXPECT_TRUE(fmtest::sameRgb(tool, im));
            }
        }
    // Four channels keep their alpha.
    if (!fmtest::haveTools({"convert"})) return;
    const std::string rgbaSrc = makeSource(this, path("rgba.pam"));
    const std::string png = path("rgba.png");
    ASSERT_TRUE(oracle::run({"convert", rgbaSrc, "-depth", "8", png}));
    fmtest::Loaded rgba;
    fmtest::load(&rgba, png);
    ASSERT_EQ(rgba.result, kImageOk);
    const std::string out = saved(&rgba.bm, "rgba.dpx");
    oracle::Image tool;
    ASSERT_TRUE(fmtest::toolRgb({"convert", out, "-set", "colorspace", "sRGB", "-alpha", "off", "-depth", "8", "ppm:-"}, &tool));
    EXPECT_TRUE(fmtest::sameRgb(tool, fmtest::rgbOf(rgba.bm)));
    // Rows of four-byte pixels need no padding: oiiotool, which reads 8-bit
    // rows unpadded, sees the same pixels.
    if (!fmtest::haveTools({"oiiotool"})) return;
    const std::string decoded = path("oiio.ppm");
    ASSERT_TRUE(oracle::run({"oiiotool", out, "--ch", "0,1,2", "-d", "uint8", "-o", decoded}));
    oracle::Image oiio;
    ASSERT_TRUE(oracle::readPnm(decoded, &oiio));
    EXPECT_TRUE(fmtest::sameRgb(oiio, fmtest::rgbOf(rgba.bm)));
}

TEST_F(Dpx, HeaderFaults) {
    struct Case {
        DpxFields f;
        ImageResult result;
    };
    std::vector<Case> cases;
    DpxFields five;
    five.elements = 5;
    five.data = Bytes(8, 0);
    cases.push_back({five, kImageTryNext});
    DpxFields noBits;
    noBits.bitSize = 0;
    noBits.data = Bytes(8, 0);
    cases.push_back({noBits, kImageNotRecognised});
    DpxFields deep;
    deep.bitSize = 17;
    deep.data = Bytes(8, 0);
    cases.push_back({deep, kImageNotRecognised});
    DpxFields noData;  // offset at the end of the file: the data were cut
    cases.push_back({noData, kImageCorrupt});
    DpxFields shortRows;
    shortRows.height = 3;
    shortRows.data = Bytes(9, 1);
    cases.push_back({shortRows, kImageReadError});
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadDpx(&l, c.f);
        EXPECT_EQ(l.result, c.result);
        if (c.result == kImageTryNext) {
            EXPECT_STREQ(l.info.message, "DPX : Number Of Channels not supported !");
        }
    }
    fmtest::Loaded bad;
    Bytes b = buildDpx(DpxFields{});
    b[0] = 'X';
    loadDpx(&bad, file("bad.dpx", b));
    EXPECT_EQ(bad.result, kImageNotRecognised);
}

TEST_F(Dpx, TextsAndTimeCode) {
    DpxFields f;
    f.industrySize = 384;
    f.timeCode = 0x01020304;
    f.project = "Harbour";
    f.data = Bytes(8, 0);
    fmtest::Loaded l;
    loadDpx(&l, f, true, kLoadInfoTexts);
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_TRUE(hasInfo(l, "SMPTE time code: 01:02:03:04"));
    EXPECT_TRUE(hasInfo(l, "Project: Harbour"));
    for (int i = 0; i < l.info.infoCount; ++i) EXPECT_NE(std::string(l.info.info[i]).rfind("Creator", 0), 0u);
}

// Samples packed per DPX method A (first sample highest) into words.
uint32_t word3(uint32_t a, uint32_t b, uint32_t c) { return a << 22 | b << 12 | c << 2; }

void putWord(Bytes& b, uint32_t w, bool be) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(be ? w >> (24 - 8 * i) : w >> (8 * i)));
}

TEST_F(Dpx, TenBitRgbInEitherOrder) {
    for (bool be : {false, true}) {
        DpxFields f;
        f.bigEndian = be;
        f.bitSize = 10;
        f.width = 2;
        putWord(f.data, word3(1020, 512, 4), be);
        putWord(f.data, word3(0, 200, 800), be);
        fmtest::Loaded l;
        loadDpx(&l, f);
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_EQ(l.info.bits, 10);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ(im.data, Bytes({255, 128, 1, 0, 50, 200}));
    }
}

TEST_F(Dpx, EightBitRowsPaddedOrRunOn) {
    // Three RGB pixels make 9 bytes a row: padded to 12 by the standard, run
    // on by OpenImageIO. Either way the second row starts with 100, 101, 102.
    for (bool padded : {true, false}) {
        DpxFields f;
        f.width = 3, f.height = 2;
        for (int y = 0; y < 2; ++y) {
            for (int i = 0; i < 9; ++i) f.data.push_back(uint8_t(100 * y + i));
            if (padded) f.data.insert(f.data.end(), 3, 0xEE);
        }
        fmtest::Loaded l;
        loadDpx(&l, f);
        ASSERT_EQ(l.result, kImageOk) << padded;
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ(Bytes(im.data.begin() + 9, im.data.end()), Bytes({100, 101, 102, 103, 104, 105, 106, 107, 108}))
            << padded;
    }
}

TEST_F(Dpx, YcbcrRows) {
    // 10-bit 4:2:2 of width 5: rows of 10 values in 4 padded words each;
    // neutral chroma and video-range luma give greys.
    for (bool be : {false, true}) {
        DpxFields f;
        f.bigEndian = be;
        f.descriptor = 100;
        f.bitSize = 10;
        f.width = 5;
        f.height = 2;
        f.refLow = 64;
        f.refHigh = 940;
        for (int row = 0; row < 2; ++row) {
            const uint32_t y = row ? 940 : 64;
            std::vector<uint32_t> v;
            for (int k = 0; k < 3; ++k) v.insert(v.end(), {512, y, 512, y});
            v.resize(12, 0);
            for (int w = 0; w < 4; ++w) putWord(f.data, word3(v[3 * w], v[3 * w + 1], v[3 * w + 2]), be);
        }
        fmtest::Loaded l;
        loadDpx(&l, f);
        ASSERT_EQ(l.result, kImageOk);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        ASSERT_EQ(im.width, 5);
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(im.data[3 * x], 0) << x;
            EXPECT_GE(im.data[3 * (5 + x)], 254) << x;
        }
    }
    // 12-bit 4:2:2: full-range values scaled for 12 bits, not saturated.
    DpxFields t;
    t.descriptor = 100;
    t.bitSize = 12;
    t.width = 2;
    putWord(t.data, 2048u << 20 | 2048u << 8, true);
    putWord(t.data, 1024u << 20 | 2048u << 8, true);
    fmtest::Loaded l;
    loadDpx(&l, t);
    ASSERT_EQ(l.result, kImageOk);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    EXPECT_EQ(im.data, Bytes({128, 128, 128, 64, 64, 64}));
    // 8-bit 4:2:2 and 4:4:4 through the video conversion's neighbour.
    DpxFields e;
    e.descriptor = 100;
    e.width = 2;
    e.data = {128, 81, 128, 128};
    fmtest::Loaded l8;
    loadDpx(&l8, e);
    ASSERT_EQ(l8.result, kImageOk);
    EXPECT_EQ(fmtest::rgbOf(l8.bm).data, Bytes({81, 81, 81, 128, 128, 128}));
    // 4:4:4 bytes are Cb, Y, Cr in either byte order.
    e.descriptor = 102;
    e.data = {128, 81, 128, 128, 200, 128, 0, 0};
    for (bool be : {true, false}) {
        e.bigEndian = be;
        fmtest::Loaded l444;
        loadDpx(&l444, e, true);
        ASSERT_EQ(l444.result, kImageOk);
        EXPECT_EQ(fmtest::rgbOf(l444.bm).data, Bytes({81, 81, 81, 200, 200, 200})) << be;
    }
}

TEST_F(Dpx, DamagedFilesFailCleanly) {
    std::vector<Bytes> goods;
    DpxFields rgb;
    rgb.width = 5;
    rgb.height = 3;
    rgb.data = Bytes(48, 0x5A);
    goods.push_back(buildDpx(rgb));
    for (uint8_t bits : {uint8_t(10), uint8_t(12), uint8_t(16), uint8_t(5)}) {
        DpxFields f = rgb;
        f.bitSize = bits;
        f.packing = bits == 12 ? 0 : 1;
        f.data = Bytes(120, 0xA7);
        goods.push_back(buildDpx(f));
    }
    for (uint8_t desc : {uint8_t(100), uint8_t(102), uint8_t(160)}) {
        DpxFields f = rgb;
        f.descriptor = desc;
        f.bitSize = 10;
        f.industrySize = 384;
        f.data = Bytes(96, 0x3C);
        goods.push_back(buildDpx(f));
    }
    uint32_t seed = 3;
    for (const Bytes& good : goods)
        for (const Bytes& bad : fmtest::damagedCopies(good, seed++, 30, 10)) {
            fmtest::Loaded l;
            loadDpx(&l, file("bad.dpx", bad), true, kLoadKeepIncomplete | kLoadInfoTexts | kLoadComments);
        }
}

}  // namespace
