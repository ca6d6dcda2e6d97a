// Cut containers and multi-page files: the picture inside another file (an
// MPO page, the JPEG of an LView or DC120 file, the WebP strips and the
// old-style JPEG pieces of a TIFF), a frame of an animation, a
// page of a multi-page fax, a Photo CD pack in each orientation. Each file is
// cut inside the data of each of its pages and loaded the way the program
// loads it (by extension, then content). The page the cut falls in fails;
// every page either fails or is the very page of the whole file: a cut page is
// never whole, and no page ever stands in for another.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/tiff/tiff_pieces.h"
#include "tests/lib/formats/tiff/tiff_test_util.h"
#include "tests/lib/formats/truncation/container_fixtures.h"

using fmtest::Bytes;

namespace {

using namespace containers;

class ContainerSweep : public fmtest::FormatFileTest {
protected:
    void loadPage(fmtest::Loaded* out, const std::string& p, int page) {
        fmtest::load(out, p, page, kLoadKeepIncomplete);  // by extension, then content, as the program loads
    }

    void sweep(const Container& c) {
        SCOPED_TRACE(c.name);
        const std::string whole = file("whole." + c.ext, c.bytes);
        std::vector<oracle::Image> pictures;
        for (size_t p = 0; p < c.pages.size(); ++p) {
            fmtest::Loaded l;
            loadPage(&l, whole, int(p));
            ASSERT_EQ(kImageOk, l.result) << "page " << p << " of the whole file";
            ASSERT_EQ(int(c.pages.size()), l.info.imageCount);
            pictures.push_back(fmtest::rgbOf(l.bm));
        }
        for (size_t owner = 0; owner < c.pages.size(); ++owner) {
            const Span s = c.pages[owner];
            const struct {
                size_t at;
                bool mayStay;
            } cuts[] = {{s.start + 1, false},
                        {(s.start + s.end) / 2, false},
                        {s.end - 5, c.lastFewMayStay},
                        {s.end - 1, c.lastByteMayStay}};
            for (const auto& cut : cuts) {
                const std::string name = "cut." + c.ext;
                const std::string cutPath = file(name, Bytes(c.bytes.begin(), c.bytes.begin() + long(cut.at)));
                for (size_t p = 0; p < c.pages.size(); ++p) {
                    SCOPED_TRACE("cut at " + std::to_string(cut.at) + " in page " + std::to_string(owner) +
                                 ", loading page " + std::to_string(p));
                    fmtest::Loaded l;
                    loadPage(&l, cutPath, int(p));
                    if (l.result == kImageOk) {
                        EXPECT_TRUE(p != owner || cut.mayStay) << "the cut page loaded as whole";
                        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), pictures[p])) << "another picture";
                    } else if (l.bm.pixels) {
                        EXPECT_TRUE(l.result == kImageReadError || l.result == kImageCorrupt) << l.result;
                        EXPECT_NE(std::string(), l.info.message) << "a kept page says why it is incomplete";
                    }
                }
            }
        }
    }
};

TEST_F(ContainerSweep, EmbeddedJpegs) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string ppmA = file("a.ppm", fmtest::syntheticPpm(40, 24, 0, 3));
    const std::string ppmB = file("b.ppm", fmtest::syntheticPpm(36, 20, 0, 8));
    const Bytes a = jpegOf(ppmA, path("a.jpg")), b = jpegOf(ppmB, path("b.jpg"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    sweep(multiPicture(a, b, false));
    sweep(multiPicture(a, b, true));
    sweep(lview(a));
    sweep(dc120(a));
}

TEST_F(ContainerSweep, AnimationFrames) {
    for (bool flc : {false, true}) {
        const Container c = animation(flc);
        ASSERT_EQ(7u, c.pages.size());  // five frames, a black one and one after it
        sweep(c);
    }
}

TEST_F(ContainerSweep, MultiPageFaxes) {
    if (!faxtest::haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const faxtest::Picture a = faxtest::pattern(320, 24, 1), b = faxtest::pattern(256, 18, 2);
    Bytes ga, gb;
    ASSERT_TRUE(faxtest::pbmtog3(a, true, &ga, false));
    ASSERT_TRUE(faxtest::pbmtog3(b, true, &gb, false));
    sweep(winfax(ga, gb, a, b));
    sweep(bitware(ga, gb, a, b));
}

// ImageMagick's pack in each orientation; the load reads Base/16 (the
// default resolution), whose rows start at 8192.
TEST_F(ContainerSweep, PhotoCdOrientations) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string made = path("made.pcd");
    ASSERT_TRUE(oracle::run({"convert", "-size", "768x512", "gradient:red-blue", made}));
    const Bytes pack = fmtest::readFile(made);
    ASSERT_GT(pack.size(), size_t(8192 + 64 * 576));
    for (int orientation : {0, 1, 3}) {
        Container c{"pcd orientation " + std::to_string(orientation), "pcd", pack, {{8192, 8192 + 64 * 576}}};
        c.bytes[3586] = uint8_t((c.bytes[3586] & ~3) | orientation);
        sweep(c);
    }
}

// TIFF strips coded by other programs' codecs, cut inside the strips (which
// end the file): WebP strips, old-style JPEG put together from a baseline
// JPEG's pieces, Group 3 strips without EOL codes.
TEST_F(ContainerSweep, TiffStripsOfOtherCodings) {
    if (!fmtest::haveTools({"convert", "tiffcp", "cjpeg"})) GTEST_SKIP() << "ImageMagick, libtiff or cjpeg missing";
    using tifftest::TiffBuilder;
    auto tiff = [](const char* name, tifftest::TiffPage page, uint32_t compression, bool lastByteMayStay) {
        for (tifftest::TiffField& f : page.fields)
            if (f.tag == 259) f.values = {compression};
        size_t stripBytes = 0;
        for (const auto& s : page.strips) stripBytes += s.size();
        Container c{name, "tif", TiffBuilder().build({page}), {}};
        c.pages.push_back({c.bytes.size() - stripBytes, c.bytes.size()});
        c.lastByteMayStay = lastByteMayStay;
        return c;
    };
    ASSERT_TRUE(oracle::run({"convert", "-seed", "4", "-size", "40x30", "plasma:fractal", "-depth", "8", path("c.tif")}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-c", "webp:p100", "-r", "8", path("c.tif"), path("w.tif")}));
    tifftest::TiffPage webp = tifftest::greyPage(40, 30, 8, Bytes(40 * 30 * 3), 3, 8, 2);
    webp.strips = tifftest::stripsOf(fmtest::readFile(path("w.tif")));
    sweep(tiff("webp strips", webp, 50001, false));

    std::vector<uint8_t> bits;
    fmtest::writeFile(path("p.pbm"), tifftest::makePbm(61, 23, &bits));
    ASSERT_TRUE(oracle::run({"convert", path("p.pbm"), path("p.tif")}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-c", "g3:1d", "-r", "8", path("p.tif"), path("g3.tif")}));
    tifftest::TiffPage fax = tifftest::greyPage(61, 23, 8, Bytes(8 * 23), 1, 1, 1);
    fax.strips.clear();
    for (const auto& s : tifftest::stripsOf(fmtest::readFile(path("g3.tif"))))
        fax.strips.push_back(tifftest::withoutEols(s, tifftest::kRowsBackToBack));
    // The last byte may hold nothing but the bits that pad the last row.
    sweep(tiff("group 3 without EOLs", fax, 3, true));

    tifftest::JpegPieces pieces;
    ASSERT_TRUE(tifftest::blockRowPieces(file("j.ppm", fmtest::syntheticPpm(53, 37, 0, 6)), path("j.jpg"), &pieces));
    size_t stripBytes = 0;
    for (const auto& s : pieces.intervals) stripBytes += s.size();
    Container ojpeg{"old-style JPEG", "tif", tifftest::oldJpegTiff(pieces, tifftest::blockRowStrips(53, 37)), {}};
    ojpeg.pages.push_back({ojpeg.bytes.size() - stripBytes, ojpeg.bytes.size()});
    // The last byte may hold nothing but the bits that pad the last block.
    ojpeg.lastByteMayStay = true;
    sweep(ojpeg);
}

}  // namespace
