// The home-computer readers over cut files and header fields out of range,
// on pictures netpbm, ImageMagick and our writer make, and our writer on
// every pixel type it takes at odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class HomeComputerSweep : public sweep::SweepTest {};

TEST_F(HomeComputerSweep, CutFilesAndFieldsOutOfRange) {
    // Screens are whole: 320 x 200 (colour) and 640 x 400 (mono) sources.
    const std::string low = file("low.ppm", fmtest::syntheticPpm(320, 200, 14, 3));
    const std::string mono = path("mono.pbm");
    const std::string grey = path("grey.pgm");
    if (oracle::toolExists("ppmtopgm")) {
        oracle::run({"ppmtopgm", file("high.ppm", fmtest::syntheticPpm(640, 400, 0, 4))}, grey);
        oracle::run({"pgmtopbm", "-randomseed", "1", grey}, mono);
    }
    const std::string mac = path("mac.pbm");
    if (oracle::toolExists("pamcut")) oracle::run({"pamcut", "-width", "576", "-height", "300", mono}, mac);
    // Degas: the resolution word, then the palette (free), then the screen.
    // Screens of every resolution are the same size: the word picks one.
    const std::vector<sweep::Subject::Free> degasFree = {{0, 2, "the resolution word picks the screen"}};
    add("degas low (ppmtopi1)", made({"ppmtopi1", low}, true, "pi1"), "pi1", 34, 0).values = {{2, 34}};
    subjects.back().freeFields = degasFree;
    add("degas high (pbmtopi3)", made({"pbmtopi3", mono}, true, "pi3"), "pi3", 34, 0).values = {{2, 34}};
    subjects.back().freeFields = degasFree;
    {
        // Neochrome: flags, resolution, palette, animation fields and the filename.
        sweep::Subject& s = add("neochrome (ppmtoneo)", made({"ppmtoneo", low}, true, "neo"), "neo", 128, 0);
        s.values = {{4, 36}, {36, 128}};
    }
    {
        // Spectrum 512 is known by its size alone. netpbm fills the first
        // line, which is never shown, so a cut file of it cannot be told
        // from any other; the painting program leaves it blank, which shows
        // the format in a cut file too.
        Bytes spu = made({"ppmtospu", low}, true, "spu");
        add("spectrum 512 (ppmtospu)", spu, "spu", 160, spu.size()).values = {{0, 160}};
        if (spu.size() >= 160) std::fill(spu.begin(), spu.begin() + 160, uint8_t(0));
        add("spectrum 512, first line blank", spu, "spu", 160, 4).values = {{0, 160}};
    }
    add("macpaint (pbmtomacp)", made({"pbmtomacp", mac}, true, "mac"), "mac", 512, 0).values = {{0, 512}};
    {
        // LSS16: the magic, the sides, the 16 colours (free), then runs.
        const Bytes lss = made({"/bin/sh", "-c", "ppmtolss16 < \"$0\"", low}, true, "lss");
        sweep::Subject& s = add("lss16 (ppmtolss16)", lss, "lss", 8 + 48, 4);
        s.values = {{8, 56}};
    }
    // PFS Art Publisher: the sides, then the rows of bits.
    add("pfs art (ImageMagick)", made({"convert", mono, "ART:"}, false, "art"), "art", 8, 0);
    add("slow scan (ImageMagick)", made({"convert", low, "-resize", "256x240!", "HRZ:"}, false, "hrz"), "hrz", 0, 0);
    {
        // Amiga icon: a 78-byte header, a planar image record and its two
        // planes, then tool types that name no coded image (only names).
        Bytes icon(78, 0);
        icon[0] = 0xE3, icon[1] = 0x10, icon[3] = 1, icon[25] = 1;
        const uint8_t record[20] = {0, 0, 0, 0, 0, 21, 0, 7, 0, 2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0};
        icon.insert(icon.end(), record, record + 20);
        for (int i = 0; i < 2 * 7 * 4; ++i) icon.push_back(uint8_t(i * 29 + 3));
        const size_t header = 78 + 20, textStart = icon.size();
        icon.insert(icon.end(), {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
        for (char c : std::string("TOOL=1")) icon.push_back(uint8_t(c));
        icon.push_back(0);
        sweep::Subject& s = add("amiga icon (built)", std::move(icon), "info", header, 4);
        s.wholeWithin = s.bytes.size() - textStart;
        // Left, top, the record's pointers and the header's own fields
        // other than the mark, the version and the image pointers name
        // nothing the reader uses.
        s.values = {{4, 22}, {30, 78}, {78, 82}, {88, 92}, {94, 98}};
    }
    BitmapRecord bm{};
    if (picture(&bm, kPixPalette, 16, 320, 200, 2)) {
        add("degas (ours)", written("degas", bm), "pi1", 34, 0).values = {{2, 34}};
        subjects.back().freeFields = degasFree;
        bitmapFree(&bm);
    }
    sweepReaders("home-computer");
}

TEST_F(HomeComputerSweep, WritersOnEveryInputAtOddSizes) {
    // Degas holds one of the machine's screens: other sizes are refused.
    // netpbm reads the ST low and high screens, each by its own tool: the
    // resolution word picks it.
    const char kByResolution[] =
        "case $(head -c 2 \"$0\" | od -An -tx1 | tr -d ' \\n') in 0000) pi1toppm \"$0\";; "
        "0002) pi3topbm \"$0\";; *) exit 1;; esac";
    // Colours are stored at 3 or 4 bits a channel: held to the other reader.
    sweep::Writer st{"degas", {"/bin/sh", "-c", kByResolution, "%1"}, false};
    st.sizes = {{320, 200}, {640, 400}};
    // The TT screens, which no other tool here reads.
    sweep::Writer tt{"degas", {}, false};
    tt.sizes = {{320, 480}, {640, 480}};
    sweepWriters("home-computer", {st, tt});
}

}  // namespace
