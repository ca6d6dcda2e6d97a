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
    {
        // One page coded in Group 4 and stored as plain rows behind the
        // fixed headers that hold either. Their signatures are two bytes.
        // Group 4 codes read at another width or in the other bit order
        // make another page the decoder cannot tell from a good one, and
        // the fill after the end-of-block code may be cut.
        const faxtest::Picture small = faxtest::pattern(200, 24, 6);
        Bytes g4;
        ASSERT_TRUE(faxtest::tiffCoded(small, "g4", &g4));
        const Bytes rows = faxtest::packedRows(small, true);
        using faxtest::joined;
        const char* const otherPage = "Group 4 codes at another width or bit order";
        struct Page {
            const char* name;
            Bytes bytes;
            const char* ext;
            size_t header;
            std::vector<std::pair<size_t, size_t>> values;  // resolutions and bytes not read
            std::vector<sweep::Subject::Free> free;
        };
        const Page pages[] = {
            {"laserdata g4 (tiffcp)",
             joined(faxtest::ladHeader(200, 24, 5, 1), g4),
             "lda",
             512,
             {{2, 6}, {10, 12}, {14, 512}},
             {{8, 10, otherPage}, {13, 14, otherPage}}},
            // Every other compression byte means plain rows, whose bit order is not read.
            {"laserdata rows", joined(faxtest::ladHeader(200, 24, 0, 1), rows), "lda", 512, {{2, 6}, {10, 512}}, {}},
            {"apollo hdru g4 (tiffcp)",
             joined(faxtest::hdruHeader(200, 24, 2, 1), g4),
             "hdru",
             16,
             {{4, 6}, {12, 16}},
             {{6, 8, otherPage}, {10, 12, otherPage}}},
            {"apollo hdru rows", joined(faxtest::hdruHeader(200, 24, 0, 1), rows), "hdru", 16, {{4, 6}, {10, 16}}, {}},
            // Any non-zero compression byte means Group 4.
            {"cimage g4 (tiffcp)",
             joined(faxtest::cimageHeader(200, 24, true, 200), g4),
             "dsi",
             164,
             {{2, 132}, {133, 134}, {142, 164}},
             {{134, 138, otherPage}}},
            {"cimage rows",
             joined(faxtest::cimageHeader(200, 24, false, 0), rows),
             "dsi",
             164,
             {{2, 132}, {142, 164}},
             {}},
        };
        for (const Page& p : pages) {
            sweep::Subject& s = add(p.name, p.bytes, p.ext, p.header, 2);
            s.values = p.values;
            s.freeFields = p.free;
            if (!p.free.empty()) s.wholeWithin = 2;
        }
    }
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
