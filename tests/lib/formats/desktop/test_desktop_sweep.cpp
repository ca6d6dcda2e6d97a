// The desktop readers over cut files and header fields out of range, on
// files ImageMagick, icnsutils and our writers make, and our writers on
// every pixel type they take at odd sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class DesktopSweep : public sweep::SweepTest {};

TEST_F(DesktopSweep, CutFilesAndFieldsOutOfRange) {
    const std::string rgb = file("src.ppm", fmtest::syntheticPpm(13, 7, 0, 3));
    const std::string bw = path("src.pbm");
    if (oracle::toolExists("convert")) oracle::run({"convert", rgb, "-monochrome", bw});
    const std::string icon = path("icon.png");
    if (oracle::toolExists("convert")) oracle::run({"convert", rgb, "-resize", "32x32!", icon});
    add("wbmp (ImageMagick)", made({"convert", bw, "WBMP:"}, false, "wbmp"), "wbmp", 4, 0);
    {
        // HDRI: Radiance pictures under their own name: the text header, the
        // sides line, then the runs.
        Bytes r = made({"convert", rgb, "HDR:"}, false, "hdr");
        const size_t header = sweep::after(r, "\n\n");
        const size_t sides = sweep::after(Bytes(r.begin() + long(header), r.end()), "\n");
        sweep::Subject& s = add("hdri (ImageMagick)", std::move(r), "hdri", header + sides, 10);
        s.text = true;
        s.values = {{0, header}};
    }
    add("mac icon (png2icns)", made({"png2icns", "", icon}, false, "icns"), "icns", 16, 4);
    BitmapRecord bm{};
    if (picture(&bm, kPixRgb, 0, 13, 7, 2)) {
        // GIMP brush and pattern: a header of 32-bit fields, then the name.
        sweep::Subject& brush = add("gimp brush (ours)", written("gbr", bm), "gbr", 28, 24);
        brush.values = {{28, 28}};
        add("gimp pattern (ours)", written("gpat", bm), "pat", 24, 24);
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixPalette, 12, 13, 7, 2)) {
        // PABX: a size line and one line per colour, all text.
        Bytes pabx = written("pabx", bm);
        size_t header = 0;
        for (int lines = 0; header < pabx.size() && lines < 13; ++header) lines += pabx[header] == '\n';
        sweep::Subject& s = add("pabx background (ours)", std::move(pabx), "pix", header, 4);
        s.text = true;
        s.fields = header;
        s.values = {{12, header}};  // the colours
        s.wholeWithin = 1;          // the last row's line end
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixBilevel, 2, 13, 7, 2)) {
        add("wbmp (ours)", written("wbmp", bm), "wbmp", 4, 0);
        bitmapFree(&bm);
    }
    sweepReaders("desktop");
}

TEST_F(DesktopSweep, WritersOnEveryInputAtOddSizes) {
    const char kPillow[] =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load(); im = im.convert('RGB')\n"
        "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes())\n";
    sweepWriters("desktop", {
        {"gbr", {"/usr/bin/python3", "-c", kPillow, "%1"}},
        {"gpat", {}},
        {"pabx", {}},
        {"wbmp", {"wbmptopbm", "%1"}},
    });
}

}  // namespace
