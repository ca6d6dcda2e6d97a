// The game texture readers over cut files and header fields out of range,
// on textures Pillow writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class GameSweep : public sweep::SweepTest {};

TEST_F(GameSweep, CutFilesAndFieldsOutOfRange) {
    const std::string out = path("made.blp");
    Bytes blp;
    if (oracle::toolExists("python3") &&
        oracle::run({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\n"
                     "im = Image.new('P', (13, 7))\n"
                     "im.putpalette([v for i in range(256) for v in (i, 255 - i, i // 2)])\n"
                     "im.putdata([(x * 17 + y * 5) % 256 for y in range(7) for x in range(13)])\n"
                     "im.save(sys.argv[1], 'BLP')",
                     out}))
        blp = fmtest::readFile(out);
    // BLP2: the header, the level tables (free past the first), the palette.
    sweep::Subject s = sweep::subject("blp palette (Pillow)", blp, "blp", 148 + 1024, 8);
    s.fields = 148;
    s.values = {{28, 84}, {88, 148}};
    subjects.push_back(std::move(s));
    sweepReaders("game");
}

}  // namespace
