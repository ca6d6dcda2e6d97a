// The scientific readers over cut files and header fields out of range, on
// files ImageMagick, netpbm, GDAL, mrcfile, DCMTK and our writers make, and
// our writers on every pixel type they take at odd sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/science/science_fixtures.h"
#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class ScienceSweep : public sweep::SweepTest {
protected:
    std::string rgb, grey;
    void SetUp() override {
        SweepTest::SetUp();
        rgb = file("src.ppm", fmtest::syntheticPpm(13, 7, 0, 3));
        grey = path("src.pgm");
        if (oracle::toolExists("ppmtopgm")) oracle::run({"ppmtopgm", rgb}, grey);
    }
};

// The bytes a FITS file holds past its data: the fill to a whole block.
size_t fitsFill(const Bytes& f, size_t dataBytes) {
    const size_t used = 2880 + dataBytes;
    return f.size() > used ? f.size() - used : 0;
}

TEST_F(ScienceSweep, CutFilesAndFieldsOutOfRange) {
    // FITS: the numbers of the first cards are its fields.
    for (const auto& maker : {std::pair<const char*, std::vector<std::string>>{"fits (ImageMagick)",
                                                                              {"convert", grey, "FITS:"}},
                              {"fits 16-bit (pamtofits)", {"pamtofits", grey}}}) {
        const bool toStdout = maker.second[0] == "pamtofits";
        Bytes f = made(maker.second, toStdout, "fits");
        const size_t fill = fitsFill(f, 13 * 7 * (toStdout ? 1 : 2));
        sweep::Subject& s = add(maker.first, std::move(f), "fits", 2880, 6);
        s.text = true;
        s.fixedWidth = true;
        s.fields = 5 * 80;
        s.wholeWithin = fill;
        s.freeFields = {{240, 400, "the fill of the last block holds larger sides as well"}};
    }
    {
        Bytes v = made({"convert", grey, "VICAR:"}, false, "vic");
        size_t label = 0;
        if (v.size() > 8) label = size_t(std::atoi(reinterpret_cast<const char*>(v.data()) + 8));
        sweep::Subject& s = add("vicar (ImageMagick)", std::move(v), "vic", label, 8);
        s.text = true;
        s.fixedWidth = true;  // the label fills LBLSIZE bytes
        s.fields = 200;
    }
    {
        Bytes n = made({"gdal_translate", "-q", "-of", "NITF", grey, ""}, false, "ntf");
        const size_t header = n.size() > 91 ? n.size() - 91 : 0;
        sweep::Subject& s = add("nitf (gdal)", std::move(n), "ntf", header, 9);
        s.text = true;
        s.fixedWidth = true;
        s.values = {{9, 360}};  // titles, dates and security fields
    }
    {
        Bytes m;
        const std::string out = path("made.mrc");
        if (sci::havePython("numpy, mrcfile") &&
            sci::python("import sys, numpy as np, mrcfile\n"
                        "with mrcfile.new(sys.argv[1], overwrite=True) as m:\n"
                        "    m.set_data((np.arange(91, dtype=np.int16) * 37).reshape(7, 13).astype('>i2'))\n",
                        {out}))
            m = fmtest::readFile(out);
        sweep::Subject& s = add("mrc (mrcfile)", std::move(m), "mrc", 1024, 0);
        s.fields = 64;
        s.values = {{28, 64}};  // cell sizes and angles
        s.freeFields = {{12, 16, "either sample size fits the data a file holds"}};
    }
    {
        Bytes p = made({"pamtopfm", rgb}, true, "pfm");
        const size_t header = sweep::after(sweep::after(p, "\n") ? p : p, "\n");
        const size_t second = sweep::after(Bytes(p.begin() + long(header), p.end()), "\n");
        const size_t third = sweep::after(Bytes(p.begin() + long(header + second), p.end()), "\n");
        // The scale line takes any value: its size is a factor, its sign the byte order.
        sweep::Subject& s = add("pfm (pamtopfm)", std::move(p), "pfm", header + second + third, 2);
        s.text = true;
        s.values = {{header + second, header + second + third}};
    }
    // Our writers of the family.
    BitmapRecord bm{};
    if (picture(&bm, kPixGrey, 256, 13, 7, 2)) {
        {
            Bytes f = written("fits", bm);
            const size_t fill = fitsFill(f, 91);
            sweep::Subject& s = add("fits (ours)", std::move(f), "fits", 2880, 6);
            s.text = true;
            s.fixedWidth = true;
            s.fields = 5 * 80;
            s.wholeWithin = fill;
            s.freeFields = {{240, 400, "the fill of the last block holds larger sides as well"}};
        }
        {
            Bytes b = written("biorad", bm);
            sweep::Subject& s = add("biorad (ours)", std::move(b), "pic", 76, 56);
            s.values = {{18, 54}};  // the name
            s.wholeWithin = 2;    // the notes' end
        }
        add("kro (ours)", written("kro", bm), "kro", 20, 3);
        bitmapFree(&bm);
    }
    sweepReaders("science");
}

TEST_F(ScienceSweep, WritersOnEveryInputAtOddSizes) {
    sweepWriters("science", {
        {"fits", {"convert", "%1", "-strip", "-depth", "8", "ppm:-"}},
        {"biorad", {"bioradtopgm", "-0", "%1"}},
        {"kro", {}},
    });
}

}  // namespace
