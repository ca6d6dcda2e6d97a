// TIFF codings of other programs through the real program: WebP strips,
// Group 3 strips without EOL codes and old-style JPEG put together from its
// pieces come out as the outside tools decode them, and the same kinds of
// file whose pieces do not fit fail with their reason, never as noise.
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli_fixture.h"

#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/tiff/tiff_pieces.h"
#include "tests/lib/formats/tiff/tiff_test_util.h"

namespace {

using fmtest::Bytes;

class CliTiffCodingsTest : public LibraryScriptTest {
protected:
    std::string in(const char* name) { return path(QStringLiteral("in/")).toStdString() + name; }
    std::string work(const char* name) { return path(QStringLiteral("work/")).toStdString() + name; }
    // RGB of a written file, read by the library.
    oracle::Image written(const char* name) {
        fmtest::Loaded l;
        fmtest::load(&l, path(QStringLiteral("out/")).toStdString() + name);
        EXPECT_EQ(kImageOk, l.result) << name;
        return fmtest::rgbOf(l.bm);
    }
    // A TIFF page of the given strips and tags, the pixel tags of spp
    // samples of `bits` under `photometric`.
    static tifftest::TiffPage page(int w, int h, int rowsPerStrip, int spp, int bits, int photometric,
                                   uint32_t compression, std::vector<std::vector<uint8_t>> strips) {
        tifftest::TiffPage p = tifftest::greyPage(w, h, rowsPerStrip, std::vector<uint8_t>(size_t(w) * h * spp), spp,
                                                  bits, photometric);
        for (tifftest::TiffField& f : p.fields)
            if (f.tag == 259) f.values = {compression};
        p.strips = std::move(strips);
        return p;
    }
};

TEST_F(CliTiffCodingsTest, OutsideCodingsReadAndPiecesThatDoNotFitFail) {
    if (!fmtest::haveTools({"convert", "tiffcp", "tiff2rgba", "cjpeg", "djpeg"}))
        GTEST_SKIP() << "ImageMagick, libtiff or libjpeg-turbo tools are missing";
    QDir().mkpath(path(QStringLiteral("in")));
    QDir().mkpath(path(QStringLiteral("work")));

    // WebP strips, lossless: tiff2rgba's pixels, which are the source's.
    ASSERT_TRUE(oracle::run({"convert", "-seed", "5", "-size", "40x30", "plasma:fractal", "-depth", "8", work("c.tif")}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-c", "webp:p100", "-r", "8", work("c.tif"), in("webp.tif")}));
    ASSERT_TRUE(oracle::run({"tiff2rgba", "-c", "none", in("webp.tif"), work("webp_ref.tif")}));
    oracle::Image webpWant;
    ASSERT_TRUE(fmtest::toolRgb({"convert", work("webp_ref.tif"), "-alpha", "off", "ppm:-"}, &webpWant));
    // The same strips in the wrong order: the first strip's picture is two rows short.
    std::vector<std::vector<uint8_t>> webpStrips = tifftest::stripsOf(fmtest::readFile(in("webp.tif")));
    ASSERT_EQ(webpStrips.size(), 4u);
    std::swap(webpStrips.front(), webpStrips.back());
    fmtest::writeFile(in("bad_webp.tif"), tifftest::TiffBuilder().build({page(40, 30, 8, 3, 8, 2, 50001, webpStrips)}));

    // Group 3 strips written with EOLs, then without them: the PBM's pixels.
    std::vector<uint8_t> bits;
    fmtest::writeFile(work("p.pbm"), tifftest::makePbm(61, 23, &bits));
    ASSERT_TRUE(oracle::run({"convert", work("p.pbm"), work("p.tif")}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-c", "g3:1d", "-r", "8", work("p.tif"), work("g3.tif")}));
    oracle::Image faxWant;
    ASSERT_TRUE(fmtest::toolRgb({"convert", work("p.pbm"), "-depth", "8", "ppm:-"}, &faxWant));
    std::vector<std::vector<uint8_t>> faxStrips;
    for (const auto& s : tifftest::stripsOf(fmtest::readFile(work("g3.tif"))))
        faxStrips.push_back(tifftest::withoutEols(s, tifftest::kRowsBackToBack));
    ASSERT_EQ(faxStrips.size(), 3u);
    // ImageMagick's bilevel TIFF is min-is-black, which tiffcp keeps.
    fmtest::writeFile(in("fax.tif"), tifftest::TiffBuilder().build({page(61, 23, 8, 1, 1, 1, 3, faxStrips)}));
    std::fill(faxStrips[1].begin() + 2, faxStrips[1].begin() + 6, uint8_t(0));
    fmtest::writeFile(in("bad_fax.tif"), tifftest::TiffBuilder().build({page(61, 23, 8, 1, 1, 1, 3, faxStrips)}));

    // Old-style JPEG from the tables and scan of a baseline JPEG: djpeg's pixels.
    fmtest::writeFile(work("c.ppm"), fmtest::syntheticPpm(53, 37, 0, 3));
    tifftest::JpegPieces pieces;
    ASSERT_TRUE(tifftest::blockRowPieces(work("c.ppm"), work("c.jpg"), &pieces));
    oracle::Image jpegWant;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", work("c.jpg")}, &jpegWant));
    tifftest::OldJpegLayout layout = tifftest::blockRowStrips(53, 37);
    fmtest::writeFile(in("ojpeg.tif"), tifftest::oldJpegTiff(pieces, layout));
    layout.tables = 1;
    fmtest::writeFile(in("bad_ojpeg.tif"), tifftest::oldJpegTiff(pieces, layout));

    const QString preset = writeFile(
        QStringLiteral("png.qvb"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Output folder=\"" +
            path(QStringLiteral("out")).toUtf8() +
            "\" filename=\"{Filename}\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
    const QString ini = writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n");
    const ProgramRun r =
        runProgram({QStringLiteral("-cli"), preset, path(QStringLiteral("in")), QStringLiteral("-ini"), ini});
    ASSERT_TRUE(r.ran) << r.err.toStdString();
    EXPECT_EQ(r.status, 1) << r.err.toStdString();

    const QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::Files);
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()),
              (std::set<QString>{QStringLiteral("webp.png"), QStringLiteral("fax.png"), QStringLiteral("ojpeg.png")}));
    EXPECT_EQ(written("webp.png").data, webpWant.data);
    EXPECT_EQ(written("fax.png").data, faxWant.data);
    const oracle::Image jpeg = written("ojpeg.png");
    ASSERT_EQ(jpeg.data.size(), jpegWant.data.size());
    for (size_t i = 0; i < jpeg.data.size(); ++i) ASSERT_LE(std::abs(int(jpeg.data[i]) - int(jpegWant.data[i])), 1) << i;

    const struct {
        const char* file;
        const char* line;
    } failures[] = {
        {"bad_webp.tif", "bad_webp.tif : failed: TIFF : a WebP strip's picture size differs from the strip !"},
        {"bad_fax.tif", "bad_fax.tif : failed: TIFF : Group 3 strip without EOL codes does not decode !"},
        {"bad_ojpeg.tif", "bad_ojpeg.tif : failed: TIFF : old-style JPEG tables are missing !"},
    };
    for (const auto& f : failures) {
        const int at = r.err.indexOf(QLatin1Char('/') + QLatin1String(f.file) + QLatin1Char(' '));
        ASSERT_GE(at, 0) << f.file << "\n" << r.err.toStdString();
        const QString line = r.err.mid(at + 1, r.err.indexOf(QLatin1Char('\n'), at) - at - 1);
        EXPECT_EQ(line, QLatin1String(f.line));
    }
}

}  // namespace
