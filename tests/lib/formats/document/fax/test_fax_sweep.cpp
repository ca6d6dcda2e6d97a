// The fax and document readers over cut files and header fields out of
// range, on pages netpbm and ImageMagick code and our writer's files, and
// our writer on every pixel type it takes at odd sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/document/fax/fax_fixtures.h"
#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class DocumentSweep : public sweep::SweepTest {};

TEST_F(DocumentSweep, CutFilesAndFieldsOutOfRange) {
    if (!faxtest::haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const faxtest::Picture page = faxtest::pattern(1728, 24, 4);
    const std::string pbm = file("page.pbm", faxtest::toPbm(page));
    const std::string ppm = file("src.ppm", fmtest::syntheticPpm(13, 7, 0, 3));
    // Raw Group 3: no header; two of the six end-of-line codes that end the
    // page may be cut (9 bytes of 12-bit codes).
    Bytes g3;
    ASSERT_TRUE(faxtest::pbmtog3(page, false, &g3, true));
    add("fax g3 (pbmtog3)", g3, "g3", 0, 0).wholeWithin = 4;
    {
        Bytes lsb;
        ASSERT_TRUE(faxtest::pbmtog3(page, true, &lsb, true));
        add("scifax (pbmtog3)", faxtest::joined(Bytes{'D', 'T', '=', 0}, lsb), "sci", 4, 4).wholeWithin = 4;
        Bytes olicom(496, 0);
        faxtest::putBe(olicom, 0, 0xFA010100, 4);
        add("olicom fax (pbmtog3)", faxtest::joined(olicom, g3), "ofx", 496, 4).wholeWithin = 4;
    }
    {
        Bytes c = made({"convert", pbm, "CALS:"}, false, "cal");
        sweep::Subject& s = add("cals (ImageMagick)", std::move(c), "cal", 2048, 9);
        s.text = true;
        s.fixedWidth = true;  // the header is sixteen records of 128 bytes
        s.wholeWithin = 2;    // the fill after the page's end-of-block code
    }
    add("interleaf (ppmtoleaf)", made({"ppmtoleaf", ppm}, true, "iimg"), "iimg", 31, 5).wholeWithin = 1;
    add("mrf (pbmtomrf)", made({"pbmtomrf", pbm}, true, "mrf"), "mrf", 13, 4).freeFields = {
        {4, 12, "the quadtree codes any size: other sides read the same bits as another picture"}};
    BitmapRecord bm{};
    if (picture(&bm, kPixPalette, 12, 13, 7, 2)) {
        sweep::Subject& s = add("jif (ours)", written("jif", bm), "jif", 13, 6);
        s.values = {{13, 13 + 768}};  // the colour table
        s.wholeWithin = 1;            // the trailer after the last block
        bitmapFree(&bm);
    }
    sweepReaders("document");
}

TEST_F(DocumentSweep, WritersOnEveryInputAtOddSizes) {
    sweepWriters("document", {{"jif", {}}});
}

}  // namespace
