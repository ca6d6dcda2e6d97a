// The handheld and calculator readers over cut files and header fields out
// of range, on files netpbm, ImageMagick and our writers make, and our
// writers on every pixel type they take at odd sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class HandheldSweep : public sweep::SweepTest {
protected:
    void SetUp() override {
        SweepTest::SetUp();
        makeSources();
    }
};

TEST_F(HandheldSweep, CutFilesAndFieldsOutOfRange) {
    // Palm databases: the name, the dates and the record's name are free.
    const std::vector<std::pair<size_t, size_t>> palmValues = {{0, 32}, {36, 60}, {86, 118}};
    // The record's version (coding) and type (depth) choose a layout every
    // value of which is read.
    const std::vector<sweep::Subject::Free> palmLayout = {{118, 120, "coding and depth select the layout"}};
    {
        sweep::Subject& s = add("palm (pamtopdbimg)", made({"pamtopdbimg", "-uncompressed", grey}, true, "pdb"),
                                "pdb", 144, 68);
        s.values = palmValues;
        s.freeFields = palmLayout;
    }
    // pbmtonokia pads the pixel characters to a whole number of bytes.
    add("nokia group graphic (pbmtonokia)", made({"pbmtonokia", "-fmt", "NGG", bw}, true, "ngg"), "ngg", 16, 4)
        .wholeWithin = 5;
    add("nokia operator logo (pbmtonokia)", made({"pbmtonokia", "-fmt", "NOL", bw}, true, "nol"), "nol", 20, 4)
        .wholeWithin = 5;
    add("nokia ota (ImageMagick)", made({"convert", bw, "OTB:"}, false, "otb"), "otb", 4, 0);
    BitmapRecord bm{};
    if (picture(&bm, kPixBilevel, 2, 13, 7, 2)) {
        add("grob (ours)", written("grob", bm), "gro", 18, 7);
        // The checksum at the end is not needed for the picture.
        sweep::Subject& ti = add("ti (ours)", written("ti", bm), "92i", 92, 8);
        ti.values = {{10, 58}, {64, 72}, {76, 80}};
        ti.wholeWithin = 2;
        add("nokia group graphic (ours)", written("ngg", bm), "ngg", 16, 4);
        add("nokia operator logo (ours)", written("nol", bm), "nol", 20, 4);
        add("nokia logo (ours)", written("nlm", bm), "nlm", 10, 4);
        add("nokia ota (ours)", written("otb", bm), "otb", 4, 0);
        add("psion 3 (ours)", written("psion3", bm), "pic", 8 + 12, 4);
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixGrey, 16, 13, 7, 2)) {
        sweep::Subject& s = add("palm (ours)", written("palm", bm), "pdb", 144, 68);
        s.values = palmValues;
        s.freeFields = palmLayout;
        add("grey grob (ours)", written("grob", bm), "gro", 18, 7);
        add("psion 5 (ours)", written("psion5", bm), "mbm", 20, 16);
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixPalette, 40, 13, 7, 2)) {
        sweep::Subject& s = add("picture gear pocket (ours)", written("prc", bm), "prc", 100, 68);
        s.values = palmValues;
        // The thumbnail's information goes by its number; another number
        // makes the thumbnail the picture.
        s.freeFields = {{82, 84, "the thumbnail is known by its number"}};
        bitmapFree(&bm);
    }
    sweepReaders("handheld");
}

TEST_F(HandheldSweep, WritersOnEveryInputAtOddSizes) {
    // netpbm and ImageMagick read Palm rows of whole bytes only (see test_palm).
    sweepWriters("handheld", {
        {"palm", {}},
        {"grob", {}},
        {"ti", {}},
        {"ngg", {}},
        {"nol", {}},
        {"nlm", {}, true, false, false, nullptr, nullptr, true},
        {"otb", {"convert", "otb:%1", "-strip", "-depth", "8", "ppm:-"}, true, false, false, nullptr, nullptr, true},
        {"prc", {}, false},
        {"psion3", {}},
        {"psion5", {}},
    });
}

}  // namespace
