// ArcInfo binary grids: hand-made headers, cells and colour maps; the
// writer's companion files, named after the final target, read back by our
// reader and by GDAL; refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "tests/lib/formats/science/science_fixtures.h"

using fmtest::Bytes;

namespace {

// Tests the arcib format in both directions. For reading, grid() writes a text header, its float
// cells and, if given, a colour map under one base name, and the tests load the header's path. For
// writing, they save pattern bitmaps, then load them back, hand them to GDAL, save through a
// placeholder path with a separate final target, or block one of the files with a folder. File
// names are reused between rounds, so a leftover file could satisfy a later check unless it is
// removed or rewritten first.
class ArcGrid : public fmtest::FormatFileTest {
protected:
    // Writes base.hdr, base.flt (and base.clr when given); returns the header's path.
    std::string grid(const std::string& base, const std::string& header, const std::vector<float>& cells,
                     bool bigEndian = false, const std::string& colours = "") {
        Bytes flt;
        for (float f : cells) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            // Nothing ties this order to the header's text: a caller that passes bigEndian must
            // also put a "byteorder MSBFIRST" line in the header.
            bigEndian ? ws::put32be(flt, bits) : ws::put32le(flt, bits);
        }
        file(base + ".flt", flt);
        if (!colours.empty()) file(base + ".clr", Bytes(colours.begin(), colours.end()));
        return file(base + ".hdr", Bytes(header.begin(), header.end()));
    }
    bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
};

// Three columns by two rows, so the grids that use it need six cells.
const std::string kHeader2x3 = "ncols 3\nnrows 2\n";

TEST_F(ArcGrid, CellsBecomeBytes) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::string header;
        std::vector<float> cells;
        bool bigEndian;
        Bytes want;
    };
    // Fractions are dropped and values clamped: 12.9 gives 12, 300.7 gives 255, -5 gives 0. The
    // literal -9999.000001f rounds to the float -9999, as floats of that size are about 0.001
    // apart, so it matches NODATA_value. In the last case 1.0E+00 turns the cell 1 into no-data.
    // Equal cells give 0 whatever their value, so a case meant to show values needs at least two
    // different ones.
    const Case cases[] = {
        {"integer parts, limited to 0..255", kHeader2x3, {12.9f, 300.7f, -5.0f, 0.0f, 255.5f, 100.0f}, false,
         {12, 255, 0, 0, 255, 100}},
        {"no-data and NaN give 0", kHeader2x3 + "NODATA_value -9999\n", {-9999.000001f, nan, 7.0f, 8.0f, 9.0f, 10.0f},
         false, {0, 0, 7, 8, 9, 10}},
        {"a flat grid is black", kHeader2x3, {42, 42, 42, 42, 42, 42}, false, {0, 0, 0, 0, 0, 0}},
        {"extra keywords and big-endian floats",
         "ncols 3\nxllcorner 10.5\nyllcorner -3\ncellsize 0.25\nnrows 2\nbyteorder MSBFIRST\n\n",
         {1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5, 6}},
        {"CR LF lines and a comma-free number", "ncols\t3\r\nnrows  2\r\nNODATA_value 1.0E+00\r\n", {1, 2, 3, 4, 5, 6},
         false, {0, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, grid("cells", c.header, c.cells, c.bigEndian), "arcib");
        ASSERT_EQ(kImageOk, l.result);
        ASSERT_EQ(kPixGrey, l.bm.pixelType);
        EXPECT_EQ(c.want, sci::greyOf(l.bm));
    }
}

TEST_F(ArcGrid, ColourMapsBecomePalettes) {
    // The note and the index 300 must leave the other entries alone. In the last line, 300 becomes
    // 255 and -4 becomes 0.
    const std::string clr = "0 10 20 30\n1 40 50 60\n# a note\n300 1 1 1\n2 70 80\n3 255 300 -4\n";
    fmtest::Loaded l;
    sci::loadAs(&l, grid("map", kHeader2x3, {0, 1, 2, 3, 3, 0}, false, clr), "arcib");
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_EQ(kPixPalette, l.bm.pixelType);
    // Index 2's line lacks a number: its entry stays black; values are limited.
    const Bytes want = {10, 20, 30, 40, 50, 60, 0, 0, 0, 255, 255, 0, 255, 255, 0, 10, 20, 30};
    EXPECT_EQ(want, fmtest::rgbOf(l.bm).data);
}

TEST_F(ArcGrid, Refusals) {
    const std::vector<float> cells = {1, 2, 3, 4, 5, 6};
    Bytes analyze(348, 0);
    // 5C 01 is 348 in little-endian, the size that opens an Analyze header, another format whose
    // files end in .hdr.
    analyze[0] = 0x5C;
    analyze[1] = 0x01;
    expectRefusals("arcib", {
        {"a keyword alone", Bytes{'n', 'c', 'o', 'l', 's', '\n', 'n', 'r', 'o', 'w', 's', ' ', '2', '\n'},
         kImageNotRecognised, ""},
        {"no nrows", Bytes{'n', 'c', 'o', 'l', 's', ' ', '3', '\n'}, kImageNotRecognised, ""},
        {"a binary header", analyze, kImageNotRecognised, ""},
    });
    // No data file: recognised, then 4.
    const std::string lone = file("lone.hdr", Bytes(kHeader2x3.begin(), kHeader2x3.end()));
    fmtest::Loaded missing;
    sci::loadAs(&missing, lone, "arcib");
    EXPECT_EQ(kImageReadError, missing.result);
    // A short data file hands over its whole rows and reports 4.
    const std::string cut = grid("cut", "ncols 3\nnrows 3\n", {1, 2, 3, 4, 5, 6, 7});
    fmtest::Loaded l;
    fmtest::load(&l, cut, 0, kLoadKeepIncomplete, ws::formatIndex("arcib"));
    EXPECT_EQ(kImageReadError, l.result);
    // The bitmap keeps the header's three rows, so the height does not show the loss. Only the six
    // values of the whole rows are compared below; what the unfinished row holds is left open.
    ASSERT_EQ(3, l.bm.height);
    const Bytes grey = sci::greyOf(l.bm);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), Bytes(grey.begin(), grey.begin() + 6));
}

TEST_F(ArcGrid, WriterFilesReadBack) {
    const std::string base = path("w");
    for (const char* ext : {".hdr", ".flt", ".clr", "_red.hdr", "_green.hdr", "_blue.hdr", "_red.flt", "_green.flt",
                            "_blue.flt"})
        path(std::string("w") + ext);

    BitmapRecord grey{};
    ASSERT_TRUE(fmtest::patternBitmap(&grey, kPixGrey, 256, 2, 2, 4));
    ASSERT_EQ(kImageOk, ws::save(&grey, "arcib", base + ".hdr"));
    // The text is compared to the byte, so a change in the blanks, the order of the lines or the
    // no-data value fails here.
    EXPECT_EQ("ncols  2\nnrows  2\nNODATA_value  -9999\nbyteorder  LSBFIRST\n", fmtest::readText(base + ".hdr"));
    // 2 x 2 cells of 4 bytes each.
    EXPECT_EQ(16u, fmtest::readFile(base + ".flt").size());
    EXPECT_FALSE(exists(base + ".clr"));
    bitmapFree(&grey);

    const struct {
        uint16_t type;
        int colours;
    } types[] = {{kPixGrey, 256}, {kPixBilevel, 2}, {kPixPalette, 16}, {kPixRgb, 256}, {kPixRgba, 256}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        // Clears what the round before wrote. Without this, the header of the palette round would
        // still exist when the RGB round checks that none is written under the target's name.
        for (const char* ext : {".hdr", ".flt", ".clr", "_red.hdr", "_red.flt"}) std::remove((base + ext).c_str());
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, t.type, t.colours, 37, 13, 2));
        ASSERT_EQ(kImageOk, ws::save(&bm, "arcib", base + ".hdr"));
        const oracle::Image want = fmtest::rgbOf(bm);
        if (t.type == kPixRgb || t.type == kPixRgba) {
            EXPECT_FALSE(exists(base + ".hdr")) << "three channel grids stand in for the target";
            for (int c = 0; c < 3; ++c) {
                const char* channel[] = {"_red", "_green", "_blue"};
                fmtest::Loaded l;
                sci::loadAs(&l, base + channel[c] + ".hdr", "arcib");
                ASSERT_EQ(kImageOk, l.result);
                const Bytes got = sci::greyOf(l.bm);
                // The wanted samples are interleaved, so channel c of pixel i is at 3 * i + c:
                // blue of pixel 5 is byte 17.
                for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(want.data[3 * i + size_t(c)], got[i]) << i;
            }
        } else {
            fmtest::Loaded l;
            sci::loadAs(&l, base + ".hdr", "arcib");
            ASSERT_EQ(kImageOk, l.result);
            EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
            if (t.type == kPixPalette) {
                const std::string clr = fmtest::readText(base + ".clr");
                // One line for each of the 16 palette entries. Below, rfind from position 0 can
                // match only at the start of the text, so entry 0 must come first.
                EXPECT_EQ(16, std::count(clr.begin(), clr.end(), '\n'));
                EXPECT_EQ(0u, clr.rfind("0  ", 0));
            }
        }
        bitmapFree(&bm);
    }
}

TEST_F(ArcGrid, GdalReadsTheWritersGrids) {
    if (!fmtest::haveTools({"gdal_translate"})) GTEST_SKIP() << "gdal-bin missing";
    const std::string base = path("g");
    path("g.hdr");
    path("g.flt");
    // GDAL can write .aux.xml sidecars next to the files it handles, so their names are listed
    // too.
    path("g.flt.aux.xml");
    const std::string pgm = path("gdal.pgm");
    path("gdal.pgm.aux.xml");
    // Grey and two-level grids, down to a single cell and at odd widths.
    const struct {
        uint16_t type;
        int colours, width, height;
    } cases[] = {{kPixGrey, 256, 31, 17}, {kPixGrey, 256, 1, 1}, {kPixGrey, 256, 13, 7}, {kPixBilevel, 2, 13, 7},
                 {kPixBilevel, 2, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, c.width, c.height, 6));
        ASSERT_EQ(kImageOk, ws::save(&bm, "arcib", base + ".hdr"));
        // GDAL is given the .flt file and finds the header by the shared base name. This is the
        // check for a 1 x 1 grid: CellsBecomeBytes expects equal cells to read as black, so our
        // own reader could not show a single cell's value.
        ASSERT_TRUE(oracle::run({"gdal_translate", "-q", "-ot", "Byte", "-of", "PNM", base + ".flt", pgm}));
        oracle::Image tool;
        ASSERT_TRUE(oracle::readPnm(pgm, &tool));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), ws::asRgb(tool)));
        bitmapFree(&bm);
    }
}

TEST_F(ArcGrid, CompanionsFollowTheFinalTarget) {
    // The save layer writes a private file and renames it to the target
    // afterwards: the companions carry the target's name.
    const std::string placeholder = path(".t.hdr.tmp123");
    const std::string target = path("final.hdr");
    for (const char* p : {"final.flt", "final_red.hdr", "final_green.hdr", "final_blue.hdr", "final_red.flt",
                          "final_green.flt", "final_blue.flt", ".t.flt"})
        path(p);
    // Drops the four characters of ".hdr", which leaves the stem that the companions share.
    const std::string stem = target.substr(0, target.size() - 4);
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(ws::formatIndex("arcib"));
    p.targetPath = target.c_str();

    BitmapRecord grey{};
    ASSERT_TRUE(fmtest::patternBitmap(&grey, kPixGrey, 256, 3, 2, 1));
    fmtest::writeFile(placeholder, {});
    ASSERT_EQ(kImageOk, imageSave(placeholder.c_str(), &grey, &p));
    EXPECT_TRUE(exists(stem + ".flt"));
    EXPECT_EQ(0u, fmtest::readText(placeholder).find("ncols  3")) << "the header goes to the file being saved";
    bitmapFree(&grey);

    BitmapRecord rgb{};
    ASSERT_TRUE(fmtest::patternBitmap(&rgb, kPixRgb, 256, 3, 2, 1));
    // The grey save left its header here, so the file is emptied again. The RGB save puts its
    // headers in the three channel files, which leaves this one without a use.
    fmtest::writeFile(placeholder, {});
    ASSERT_EQ(kImageOk, imageSave(placeholder.c_str(), &rgb, &p));
    EXPECT_FALSE(exists(placeholder)) << "the unused placeholder is removed";
    for (const char* suffix : {"_red", "_green", "_blue"}) {
        EXPECT_TRUE(exists(stem + suffix + ".hdr")) << suffix;
        EXPECT_TRUE(exists(stem + suffix + ".flt")) << suffix;
    }
    bitmapFree(&rgb);
}

TEST_F(ArcGrid, AFailedSaveNamesTheFileItFailedIn) {
    // A folder standing where one of the files goes: the save fails there,
    // says so with the system's reason, and leaves nothing of its own.
    const struct {
        uint16_t type;
        int colours;
        const char* blocked;
    } cases[] = {{kPixRgb, 256, "x_green.hdr"}, {kPixRgb, 256, "x_blue.flt"}, {kPixGrey, 256, "x.flt"},
                 {kPixPalette, 16, "x.clr"}, {kPixGrey, 256, "x.hdr"}};
    const std::string target = path("x.hdr");
    for (const char* p : {"x.flt", "x.clr", "x_red.hdr", "x_green.hdr", "x_blue.hdr", "x_red.flt", "x_green.flt",
                          "x_blue.flt"})
        path(p);
    SaveParams params;
    saveParamsInit(&params);
    params.formatIndex = int16_t(ws::formatIndex("arcib"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        const std::string blocked = path(c.blocked);
        // Opening a folder for writing fails with EISDIR, even for root, so the failure does not
        // depend on file permissions.
        ASSERT_EQ(0, mkdir(blocked.c_str(), 0700));
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, 5, 3, 1));
        // The starting text makes sure that a save which reports no file name cannot pass the
        // comparison below.
        char failedFile[4096] = "unset";
        // Cleared so that EISDIR from an earlier round cannot satisfy the check. That check comes
        // right after the save, before another call can change errno.
        errno = 0;
        EXPECT_NE(kImageOk, imageSave(target.c_str(), &bm, &params, nullptr, 0, failedFile, sizeof failedFile));
        EXPECT_EQ(EISDIR, errno);
        EXPECT_EQ(blocked, std::string(failedFile));
        bitmapFree(&bm);
        // rmdir succeeds only on an empty folder. It must come before the loop below, which
        // expects the blocked name to be gone along with the others.
        ASSERT_EQ(0, rmdir(blocked.c_str()));
        // Files finished before the failure must be gone as well, such as the red grid when a blue
        // file is the blocked one.
        for (const char* p : {"x.hdr", "x.flt", "x.clr", "x_red.hdr", "x_green.hdr", "x_blue.hdr", "x_red.flt",
                              "x_green.flt", "x_blue.flt"})
            EXPECT_FALSE(exists(oracle::tempPath(p))) << p;
    }
}

TEST_F(ArcGrid, DamagedCopiesFailCleanly) {
    const std::string header = "ncols 3\nnrows 2\nNODATA_value -9999\nbyteorder LSBFIRST\n";
    const std::string hdr = grid("damaged", header, {1, 2, 3, 4, 5, 6}, false, "0 1 2 3\n1 4 5 6\n");
    path("damaged.flt");
    path("damaged.clr");
    // The header is damaged first, beside good cells and colours. The helper also accepts a copy
    // that still reads, as long as it has pixels.
    sci::expectDamagedCopiesFail(hdr, "arcib", Bytes(header.begin(), header.end()), 13);
    Bytes flt;
    // 0x40000000 is 2.0f, and adding 0x00800000 raises the exponent by one, so the cells are 2, 4,
    // 8, 16, 32 and 64.
    for (int i = 0; i < 6; ++i) ws::put32le(flt, 0x40000000u + uint32_t(i) * 0x00800000u);
    // The run above left its last damaged copy in the header. The good one is written back so that
    // the next run meets damage in the cells alone.
    fmtest::writeFile(hdr, Bytes(header.begin(), header.end()));
    // The copies overwrite the .flt file, while the load goes through the header's path.
    sci::expectDamagedCopiesFail(oracle::tempPath("damaged.flt"), "arcib", flt, 14, 0, hdr);
}

}  // namespace
