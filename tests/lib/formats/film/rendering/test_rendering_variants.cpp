// Files of the rendering formats in every form the tools that write them
// offer, at odd sizes, against the tools' own decodes: oiiotool's RLA (each
// sample type, one to four channels) and Maya IFF, ffmpeg's Alias pictures
// and ImageMagick's MTV.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/lib/formats/film/rendering/rendering_fixtures.h"
#include "tests/lib/ops/ops_test_util.h"

using fmtest::Bytes;

namespace {

class RenderingVariants : public fmtest::FormatFileTest {
protected:
    opstest::TempDir dir;

    // A float picture of w x h: colour fading to black in the bottom row,
    // alpha rising to 1 on the right, colour multiplied by it (as these
    // formats store it); `scale` above 1 takes colour past the display range.
    // Cut from a picture one larger each way, whose ramps have two ends.
    std::string source(int w, int h, double scale) {
        const std::string out = dir.file("source.exr"), sz = std::to_string(w + 1) + "x" + std::to_string(h + 1);
        const std::string top = std::to_string(0.9 * scale) + "," + std::to_string(0.5 * scale) + ",0.1";
        EXPECT_TRUE(
            oracle::run({"oiiotool", "--pattern", "fill:top=" + top + ":bottom=0,0,0", sz, "3", "--pattern",
                         "fill:left=0:right=1", sz, "1", "--chappend", "--chnames", "R,G,B,A", "--premult", "--cut",
                         std::to_string(w) + "x" + std::to_string(h) + "+1+1", "-d", "float", "-o", out}));
        return out;
    }
    // One oiiotool run writes every variant of the source (channels, then
    // the options of one output each) to its own file.
    struct Variant {
        std::string channels;
        std::string options;  // of -o, as "type=uint16"
        std::string file;
    };
    bool writeVariants(const std::string& src, const std::vector<Variant>& variants) {
        std::vector<std::string> args = {"oiiotool", src};
        for (const Variant& v : variants)
            args.insert(args.end(), {"--dup", "--ch", v.channels, "-o:" + v.options, v.file, "--pop"});
        return oracle::run(args);
    }
    // oiiotool's decodes of the files, each as a PNG of its depth (colour
    // divided by alpha as oiiotool takes the file), read back as 8-bit RGB
    // and alpha through our PNG reader.
    bool decodeVariants(const std::vector<Variant>& variants, std::vector<oracle::Image>* rgb,
                        std::vector<Bytes>* alpha) {
        std::vector<std::string> args = {"oiiotool"};
        for (const Variant& v : variants) args.insert(args.end(), {v.file, "-o", v.file + ".png"});
        if (!oracle::run(args)) return false;
        for (const Variant& v : variants) {
            fmtest::Loaded l;
            fmtest::load(&l, v.file + ".png");
            if (l.result != kImageOk) return false;
            rgb->push_back(fmtest::rgbOf(l.bm));
            alpha->push_back(fmtest::alphaOf(l.bm));
        }
        return true;
    }
};

const std::pair<int, int> kSizes[] = {{1, 1}, {13, 7}, {67, 5}};

inline ::testing::AssertionResult nearAlpha(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 1)
            return ::testing::AssertionFailure() << "alpha " << i << ": " << int(a[i]) << " vs " << int(b[i]);
    return ::testing::AssertionSuccess();
}

// oiiotool writes RLA samples as bytes, words, 32-bit integers (byte planes
// run-length coded; a channel stored raw as little-endian floats) and
// floats (raw, little-endian), and grey with or without its matte as one
// colour channel. Each reads as oiiotool reads it, within a level: its
// decode of 32-bit samples passes a 16-bit PNG. With a matte, 32-bit colour
// is held to the picture oiiotool was given, divided by alpha: its own
// division of 32-bit samples is coarser where alpha is low.
TEST_F(RenderingVariants, RlaOfEverySampleTypeAndChannelCount) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "oiiotool is not installed";
    const char* const channels[] = {"R", "R,A", "R,G,B", "R,G,B,A"};
    const char* const depths[] = {"uint8", "uint16", "uint32", "half", "float"};
    for (const auto& size : kSizes)
        for (double scale : {1.0, 2.5}) {
            const std::string src = source(size.first, size.second, scale);
            std::vector<Variant> variants;
            for (const char* c : channels)
                for (const char* d : depths)
                    variants.push_back(
                        {c, std::string("type=") + d, dir.path + "/v" + std::to_string(variants.size()) + ".rla"});
            ASSERT_TRUE(writeVariants(src, variants));
            std::vector<oracle::Image> theirs;
            std::vector<Bytes> theirAlpha;
            ASSERT_TRUE(decodeVariants(variants, &theirs, &theirAlpha));
            const std::string straight = dir.file("straight.ppm");
            oracle::Image colour, grey;
            ASSERT_TRUE(oracle::run({"oiiotool", src, "--unpremult", "--ch", "R,G,B", "-d", "uint8", "-o", straight}));
            ASSERT_TRUE(oracle::readPnm(straight, &colour));
            grey = colour;
            for (size_t p = 0; p < grey.data.size(); p += 3) grey.data[p + 1] = grey.data[p + 2] = grey.data[p];
            for (size_t i = 0; i < variants.size(); ++i) {
                const Variant& v = variants[i];
                SCOPED_TRACE(v.options + " " + v.channels + " " + std::to_string(size.first) + "x" +
                             std::to_string(size.second) + (scale != 1.0 ? " bright" : ""));
                fmtest::Loaded ours;
                rd::loadAs(&ours, v.file, "rla");
                EXPECT_EQ(kImageOk, ours.result) << ours.info.message;
                if (ours.result != kImageOk) continue;
                const bool matte = v.channels.find('A') != std::string::npos;
                const bool wide = v.options == "type=uint32" || v.options == "type=float";
                const oracle::Image& want = !(matte && wide) ? theirs[i] : v.channels == "R,A" ? grey : colour;
                EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(ours.bm), wide || matte ? 1 : 0));
                EXPECT_TRUE(nearAlpha(theirAlpha[i], fmtest::alphaOf(ours.bm)));
            }
        }
}

// oiiotool's Maya IFF: bytes and words, RGB and RGBA, run-length coded
// tiles or raw ones. oiiotool's own reader is the reference where it reads
// its files back; it reads its raw RGB tiles of bytes as black (held to
// their run-length twins here) and some of its RGB word tiles wrongly (held
// to the picture it was given). Its RGBA word tiles keep alpha's two bytes
// in swapped planes; its reader and ours read them alike.
TEST_F(RenderingVariants, MayaIffOfEveryDepthAndCoding) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "oiiotool is not installed";
    enum Reference { kTool, kCodedTwin, kGiven };
    struct Form {
        const char* channels;
        const char* options;
        Reference reference;
    };
    const Form forms[] = {
        {"R,G,B", "type=uint8:compression=rle", kTool},    {"R,G,B", "type=uint8:compression=none", kCodedTwin},
        {"R,G,B", "type=uint16:compression=rle", kGiven},  {"R,G,B", "type=uint16:compression=none", kGiven},
        {"R,G,B,A", "type=uint8:compression=rle", kTool},  {"R,G,B,A", "type=uint8:compression=none", kTool},
        {"R,G,B,A", "type=uint16:compression=rle", kTool}, {"R,G,B,A", "type=uint16:compression=none", kTool},
    };
    for (const auto& size : kSizes) {
        const std::string src = source(size.first, size.second, 1.0);
        std::vector<Variant> variants;
        for (const Form& f : forms)
            variants.push_back({f.channels, f.options, dir.path + "/v" + std::to_string(variants.size()) + ".iff"});
        ASSERT_TRUE(writeVariants(src, variants));
        std::vector<oracle::Image> theirs;
        std::vector<Bytes> theirAlpha;
        ASSERT_TRUE(decodeVariants(variants, &theirs, &theirAlpha));
        const std::string given = dir.file("given.ppm");
        oracle::Image picture;
        ASSERT_TRUE(oracle::run({"oiiotool", src, "--ch", "R,G,B", "-d", "uint8", "-o", given}));
        ASSERT_TRUE(oracle::readPnm(given, &picture));
        std::vector<oracle::Image> mine;
        for (size_t i = 0; i < variants.size(); ++i) {
            const Form& f = forms[i];
            SCOPED_TRACE(std::string(f.options) + " " + f.channels + " " + std::to_string(size.first) + "x" +
                         std::to_string(size.second));
            fmtest::Loaded ours;
            rd::loadAs(&ours, variants[i].file, "tdi");
            ASSERT_EQ(kImageOk, ours.result) << ours.info.message;
            mine.push_back(fmtest::rgbOf(ours.bm));
            if (f.reference == kCodedTwin) {
                EXPECT_TRUE(fmtest::sameRgb(mine[i - 1], mine[i]));
            } else if (f.reference == kGiven) {
                EXPECT_TRUE(fmtest::sameRgb(picture, mine[i]));
            } else {
                // oiiotool divides by alpha in floating point.
                EXPECT_TRUE(fmtest::nearRgb(theirs[i], mine[i], 1));
                EXPECT_EQ(theirAlpha[i], fmtest::alphaOf(ours.bm));
            }
        }
    }
}

// ffmpeg's Alias pictures (its two pixel formats) and ImageMagick's MTV,
// one pixel wide or high too, read exactly as ffmpeg and netpbm read them.
TEST_F(RenderingVariants, AliasAndMtvAtOddSizes) {
    const bool ffmpeg = fmtest::haveTools({"ffmpeg"}), magick = fmtest::haveTools({"convert"});
    if (!ffmpeg && !magick) GTEST_SKIP() << "neither ffmpeg nor ImageMagick is installed";
    for (const auto& size :
         {std::make_pair(1, 1), std::make_pair(1, 300), std::make_pair(300, 1), std::make_pair(13, 7)}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        const std::string src = dir.file("src.ppm");
        ASSERT_TRUE(oracle::writePnm(src, ws::picture(size.first, size.second, 3)));
        for (const char* pixels : {"bgr24", "gray"}) {
            if (!ffmpeg) break;
            SCOPED_TRACE(pixels);
            const std::string pix = dir.file("variant.pix"), back = dir.file("back.ppm");
            ASSERT_TRUE(oracle::run({"ffmpeg", "-v", "error", "-y", "-i", src, "-pix_fmt", pixels, "-c:v", "alias_pix",
                                     "-f", "image2", pix}));
            ASSERT_TRUE(oracle::run(
                {"ffmpeg", "-v", "error", "-y", "-i", pix, "-pix_fmt", "rgb24", "-f", "image2", "-c:v", "ppm", back}));
            oracle::Image theirs;
            ASSERT_TRUE(oracle::readPnm(back, &theirs));
            fmtest::Loaded ours;
            rd::loadAs(&ours, pix, "alias");
            ASSERT_EQ(kImageOk, ours.result);
            EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm)));
        }
        if (!magick) continue;
        const std::string mtv = dir.file("variant.mtv"), back = dir.file("back.ppm");
        ASSERT_TRUE(oracle::run({"convert", src, "MTV:" + mtv}));
        oracle::Image theirs;
        ASSERT_TRUE(oracle::toolExists("mtvtoppm")
                        ? oracle::run({"mtvtoppm", mtv}, back) && oracle::readPnm(back, &theirs)
                        : oracle::readPnm(src, &theirs));
        fmtest::Loaded ours;
        rd::loadAs(&ours, mtv, "mtv");
        ASSERT_EQ(kImageOk, ours.result);
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm)));
    }
}

}  // namespace
