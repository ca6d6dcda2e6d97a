// Damaged copies of every film format, read through their own row and
// through the content probe: each ends with a result code, never a crash,
// hang or stray memory access (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/lib/formats/film/film_fixtures.h"

using fmtest::Bytes;
using namespace film_test;

namespace {

// Builds one or more small valid files for each format, some by our writers and most by hand, and
// gathers them as pairs of format name and bytes. Each seed must first load whole through its
// named format. Damaged copies of it are then loaded twice, once by that format and once with no
// format named. The results of the damaged loads are not compared with anything: reaching the end
// of the loop is what passes. The hand-made packets are sized to the headers in front of them, so
// the two have to change together.
class FilmCorpus : public fmtest::FormatFileTest {};


// Repeatable filler, so a failing seed can be made again. With seed 1, byte 0 is 11 and byte 8 is
// (296 + 11) ^ 1 = 306, cut to 50. The shifted term keeps the bytes from repeating every 256.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 37 + seed * 11) ^ (i >> 3));
    return b;
}

TEST_F(FilmCorpus, DamagedFilesEndWithAResult) {
    std::vector<std::pair<std::string, Bytes>> seeds;
    // Our writers' output ...
    for (const char* format : {"rad", "cin"})
        for (uint16_t type : {kPixRgb, kPixRgba}) {
            BitmapRecord bm{};
            ASSERT_TRUE(rd::pattern(&bm, type, 21, 6));
            const std::string p = path(std::string("seed.") + format);
            ASSERT_EQ(kImageOk, ws::save(&bm, format, p)) << format;
            seeds.emplace_back(format, fmtest::readFile(p));
            bitmapFree(&bm);
        }
    // ... and hand-made files of every reader and variant.
    {  // run-length Pixar: every packet kind, rows ending at packet ends
        // Three rows of six pixels: two runs of 3 + 1 and 1 + 1 pixels, then a literal packet of 5
        // + 1 pixels in 18 bytes, then one run of 5 + 1. The counts are stored less one.
        Bytes rle8 = {0x01, 0x20, 3, 1, 2, 3, 1, 4, 5, 6, 0x05, 0x10};
        rle8 = with(rle8, pattern(18, 1));
        rle8 = with(rle8, {0x00, 0x20, 5, 7, 7, 7});
        // Fills the block up to the 64 bytes passed to pixar.
        rle8.resize(64, 0);
        seeds.emplace_back("pxr", with(pixar(6, 3, 14, 0, 64), rle8));
        Bytes rle12 = {0x00, 0x40, 0x00, 0x08, 3, 0, 0x10, 0, 0x20, 0, 0x30, 0, 0, 0};  // type 4, then end of block
        rle12.resize(32, 0);
        rle12 = with(rle12, {0x03, 0x30, 0x80, 0});  // type 3: alpha, four pixels
        rle12 = with(rle12, pattern(24, 2));
        rle12.resize(64, 0);  // the rest of the block ends it
        rle12 = with(rle12, {0x00, 0x20, 3, 0, 0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0});  // type 2 with alpha samples
        rle12.resize(96, 0);
        seeds.emplace_back("pxr", with(pixar(4, 3, 15, 1, 32), rle12));
    }
    seeds.emplace_back("pxr", with(pixar(5, 4, 8, 2), pattern(20, 3)));
    seeds.emplace_back("pxr", with(pixar(5, 2, 14, 3), pattern(60, 4)));
    seeds.emplace_back("bob", bob(7, 3));
    // The first packet holds 3 + 1 literal pixels; the run after it asks for 128 where 11 of the
    // 15 pixels remain, so it has to stop at the picture's end.
    seeds.emplace_back("tdim", with(digitalFx(5, 3), {0x83, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 0x7F, 9,
                                                      8, 7, 6}));
    for (int depth : {4, 8, 16, 24, 32}) {
        // One byte for depths 4 and 8, then 2, 3 and 4 bytes for 16, 24 and 32.
        const size_t unit = depth <= 8 ? 1 : size_t(depth + 1) / 8;
        Bytes packets = with({0x81}, pattern(2 * unit, uint32_t(depth)));
        packets.push_back(0x7F);
        seeds.emplace_back("eidi", with(electricImage(6, 3, depth), with(packets, pattern(unit, 9))));
    }
    seeds.emplace_back("synu", synu(5, "5L 1B", 4, 3, 3));
    // Both animations are handed this variable, and the value left after the second serves the
    // page loop for both.
    int frames = 0;
    seeds.emplace_back("fli", animation(false, true, 16, 6, &frames));
    seeds.emplace_back("fli", animation(true, true, 16, 6, &frames));
    seeds.emplace_back("vpb", with(vpb("picture", 5, 3), pattern(30, 5)));
    Bytes lff = with(lucasFilm(4, 3), {1, 0x10, 255, 3, 2, 1, 255, 6, 5, 4, 1, 0x20, 3, 9, 9, 9, 9, 0, 9, 8, 7, 6});
    lff = with(with(lff, {0, 0}), Bytes(8, 0xEE));  // padding to a multiple of 16
    lff = with(lff, {2, 0x20, 1, 1, 2, 3, 4, 1, 5, 6, 7, 8, 9, 1, 1, 1, 1});
    seeds.emplace_back("lff", lff);
    seeds.emplace_back("prisms", lff);
    seeds.emplace_back("pixi", with(pixibox(6, 3), {2, 1, 2, 3, 4, 0, 5, 6, 7, 8, 6, 1, 1, 1, 1, 0, 2, 2, 2, 2}));
    seeds.emplace_back("arf", with(arf(5, 3, 1), pattern(30, 6)));
    seeds.emplace_back("arf", with(arf(5, 3, 0), pattern(15, 7)));
    seeds.emplace_back("sir", sir(6, 4));
    seeds.emplace_back("lwi", with(lwi(4, 3), {0, 1, 2, 3, 3, 4, 5, 6, 4, 7, 8, 9, 2, 1, 1, 1, 2, 2, 2, 2}));
    Bytes gfa = gfaRay();
    // Sets a byte in every 97 from offset 8 on, leaving the first eight as made. The value is the
    // offset cut to a byte: 8, 105, 202, then 299 as 43.
    for (size_t i = 8; i < gfa.size(); i += 97) gfa[i] = uint8_t(i);
    seeds.emplace_back("gfaray", gfa);
    Bytes rle = radiance("#?RADIANCE\nFORMAT=32-bit_rle_rgbe", "-Y 2 +X 9");
    // Each scanline is four separately coded components of nine bytes: a run of 9, a literal of 4
    // with a run of 5, another run of 9, and nine literal exponents.
    for (int y = 0; y < 2; ++y) rle = with(rle, {2, 2, 0, 9, 0x89, 40, 4, 1, 2, 3, 4, 0x85, 50, 0x89, 60, 9, 128, 128,
                                                 128, 128, 128, 128, 128, 128, 129});
    seeds.emplace_back("rad", rle);
    // X comes first, so this is four scanlines of three pixels. The first run asks for three
    // copies where two pixels are left, and the second scanline opens with a run.
    Bytes flat = with(radiance("", "+X 4 -Y 3"), {9, 8, 7, 128, 1, 1, 1, 3, 1, 1, 1, 1, 5, 5, 5, 128});
    for (int i = 0; i < 8; ++i) flat = with(flat, {uint8_t(i), 5, 5, 129});
    seeds.emplace_back("rad", flat);
    // The data follows the packing: 4 x 3 pixels at one word each take 48 bytes, and 5 x 2 grey
    // samples at three a word take four words, 16 bytes.
    seeds.emplace_back("cin", with(cineon(4, 3, 3, 10), pattern(48, 8)));
    seeds.emplace_back("cin", with(cineon(5, 2, 1, 10), pattern(16, 9)));
    seeds.emplace_back("cin", with(cineon(3, 2, 4, 12, 2, 1), pattern(60, 10)));
    seeds.emplace_back("cin", with(cineon(3, 2, 2, 8, 1, 5), pattern(48, 11)));
    int runs = 0;
    uint32_t seed = 41;
    for (const auto& s : seeds) {
        const int index = formatIndexByName(s.first.c_str());
        ASSERT_GE(index, 0) << s.first;
        fmtest::Loaded whole;
        fmtest::load(&whole, file("whole.bin", s.second), 0, 0, index);
        // A seed that does not load whole would leave its damaged copies testing little beyond an
        // early refusal. The number printed is the one damagedCopies is about to get.
        EXPECT_EQ(kImageOk, whole.result) << s.first << " seed " << seed;
        const bool gfaSeed = s.first == "gfaray";
        for (const Bytes& damaged : fmtest::damagedCopies(s.second, seed++, gfaSeed ? 6 : 24, gfaSeed ? 2 : 10)) {
            const std::string p = file("damaged.bin", damaged);
            // For animations the loop goes one page past the frame count, so asking for a page
            // that is not there is covered too.
            for (int32_t page = 0; page < (s.first == "fli" ? frames + 1 : 1); ++page) {
                fmtest::Loaded own;
                fmtest::load(&own, p, page, kLoadInfoTexts | kLoadKeepIncomplete, index);
            }
            fmtest::Loaded probed;
            fmtest::load(&probed, p);
            ++runs;
        }
    }
    // Guards against passing without having loaded a single damaged copy.
    EXPECT_GT(runs, 0);
}

}  // namespace
