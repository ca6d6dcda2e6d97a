// The CCD camera readers over cut files and header fields out of range, on
// frames netpbm writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class CameraSweep : public sweep::SweepTest {};

TEST_F(CameraSweep, CutFilesAndFieldsOutOfRange) {
    {
        // SBIG: a text header padded to 2048 bytes, then 16-bit samples.
        const std::string grey = file("frame.ppm", fmtest::syntheticPpm(13, 7, 0, 1));
        const std::string pgm = path("frame.pgm");
        if (oracle::toolExists("ppmtopgm")) oracle::run({"ppmtopgm", grey}, pgm);
        Bytes f = made({"pgmtosbig", pgm}, true, "stx");
        const size_t text = sweep::after(f, "End");
        sweep::Subject s = sweep::subject("sbig (pgmtosbig)", std::move(f), "stx", 2048, 10);
        s.text = true;
        s.fixedWidth = true;  // the samples start at a fixed offset
        s.fields = text;
        subjects.push_back(std::move(s));
    }
    {
        // ST-4: the 192 x 165 frame, then a trailer of text the picture
        // does not need.
        const std::string grey = file("st4.ppm", fmtest::syntheticPpm(192, 165, 0, 2));
        const std::string pgm = path("st4.pgm");
        if (oracle::toolExists("ppmtopgm")) oracle::run({"ppmtopgm", grey}, pgm);
        sweep::Subject s = sweep::subject("st-4 (pgmtost4)", made({"pgmtost4", pgm}, true, "st4"), "st4", 0, 0);
        s.wholeWithin = 192;
        subjects.push_back(std::move(s));
    }
    sweepReaders("camera");
}

}  // namespace
