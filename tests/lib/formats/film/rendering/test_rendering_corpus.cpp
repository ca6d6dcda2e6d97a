// Damaged copies of every rendering format, read through their own row and
// through the content probe: each ends with a result code, never a crash,
// hang or stray memory access (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "tests/lib/formats/film/rendering/rendering_fixtures.h"

using fmtest::Bytes;

namespace {

// Feeds damaged rendering files to the loader to show that it returns instead of crashing. Seeds
// come from two places: patterned bitmaps saved through our writers, and byte buffers assembled by
// hand. A seed must first load undamaged through its own row, since otherwise its damaged copies
// would only exercise early refusals. Its copies then go through that row and through the probe,
// where no result is asserted because either outcome is acceptable.
class RenderingCorpus : public fmtest::FormatFileTest {};

TEST_F(RenderingCorpus, DamagedFilesEndWithAResult) {
    struct Seed {
        const char* format;
        uint16_t type;
        // Passed on to ws::save; only the two soft seeds differ in it, 1 for run-coded rows and 0
        // for plain ones.
        int compression;
    };
    // Seeds come from our writers (every writable format and variant) ...
    const Seed written[] = {{"dkb", kPixRgb, 0},   {"mtv", kPixRgb, 0},   {"vivid", kPixRgb, 0},
                            {"vista", kPixRgb, 0}, {"vista", kPixRgba, 0}, {"vista", kPixGrey, 0},
                            {"alias", kPixRgb, 0}, {"alias", kPixGrey, 0}, {"rla", kPixRgba, 0},
                            {"tdi", kPixRgba, 0},  {"tdi", kPixGrey, 0},  {"soft", kPixRgba, 1},
                            {"soft", kPixRgba, 0}};
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const Seed& s : written) {
        BitmapRecord bm{};
        ASSERT_TRUE(rd::pattern(&bm, s.type, 150, 9));
        const std::string p = path(std::string("seed.") + s.format);
        ASSERT_EQ(kImageOk, ws::save(&bm, s.format, p, s.compression)) << s.format;
        // The bytes are taken into memory at once because variants of one format share a path: the
        // next vista seed overwrites seed.vista.
        seeds.emplace_back(s.format, fmtest::readFile(p));
        bitmapFree(&bm);
    }
    // ... and from small hand-made files of the read-only formats.
    {
        Bytes cloe;
        ws::putText(cloe, "CLOEMM");
        for (uint32_t v : {0x8D8Du, 272u, 0u}) ws::put16be(cloe, v);
        ws::put32be(cloe, 3), ws::put32be(cloe, 2), ws::put16be(cloe, 3);
        // Six bytes finish the header, then come 3 x 2 x 3 = 18 float samples of four bytes.
        cloe.resize(cloe.size() + 6 + 4 * 18, 0x3F);
        seeds.emplace_back("cloe", cloe);
        Bytes dbw;
        ws::put16be(dbw, 20), ws::put16be(dbw, 2);
        dbw.resize(dbw.size() + 2 * (2 + 48), 0x5A);
        seeds.emplace_back("dbw", dbw);
        Bytes rla(740, 0);
        const uint8_t header[] = {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 3};
        std::copy(std::begin(header), std::end(header), rla.begin());
        std::copy_n("( Z C )", 7, rla.begin() + 400);
        std::copy_n("rgb", 3, rla.begin() + 580);
        rla[659] = 8;
        // The pixel data starts at 740 + 2 * 4 = 748, and a scanline takes 8 channels of 3 bytes,
        // so the second one starts at 772.
        for (int y = 0; y < 2; ++y) ws::put32be(rla, uint32_t(748 + y * 24));
        for (int y = 0; y < 2; ++y)
            for (int ch = 0; ch < 8; ++ch) rla.insert(rla.end(), {0, 1, 0x03});
        seeds.emplace_back("rla", rla);
        Bytes pegs;
        ws::putText(pegs, "FOR4"), ws::put32be(pegs, 0), ws::putText(pegs, "CIMG");
        ws::putText(pegs, "TBHD"), ws::put32be(pegs, 32);
        for (uint32_t v : {2u, 4u, 0u, 0u, 1u, 0u, 0u, 0u}) ws::put32be(pegs, v);
        ws::putText(pegs, "FOR4"), ws::put32be(pegs, 28), ws::putText(pegs, "TBMP");
        ws::putText(pegs, "RGBA"), ws::put32be(pegs, 12);
        for (uint32_t v : {0u, 0u, 1u, 3u}) ws::put16be(pegs, v);
        // 0x87 0x55 is a run of eight, which already fills the tile of 2 by 4 bytes.
        pegs.insert(pegs.end(), {0x87, 0x55, 0x00, 0xAA});
        seeds.emplace_back("pegs", pegs);
    }
    int runs = 0;
    uint32_t seed = 11;
    for (const auto& s : seeds) {
        const int index = ws::formatIndex(s.first.c_str());
        ASSERT_GE(index, 0) << s.first;
        fmtest::Loaded whole;
        fmtest::load(&whole, file("whole.bin", s.second), 0, 0, index);
        EXPECT_EQ(kImageOk, whole.result) << s.first;
        for (const Bytes& damaged : fmtest::damagedCopies(s.second, seed++, 24, 10)) {
            const std::string p = file("damaged.bin", damaged);
            // Pages 1 and 2 of an RLA file are depth and coverage, which have decoding paths of
            // their own.
            for (int32_t page = 0; page < (s.first == "rla" ? 3 : 1); ++page) {
                fmtest::Loaded own;
                fmtest::load(&own, p, page, kLoadComments | kLoadInfoTexts, index);
            }
            fmtest::Loaded probed;
            // Without a format index the loader has to choose the row from the damaged content
            // itself.
            fmtest::load(&probed, p);
            ++runs;
        }
    }
    // Fails if no damaged copy was produced, which would let the loops above pass without testing
    // anything.
    EXPECT_GT(runs, 0);
}

}  // namespace
