// TIFF codings and layouts of other programs through the real program: WebP
// strips, Group 3 strips without EOL codes and old-style JPEG put together
// from its pieces or as libtiff's own files hold it (strips without a
// restart interval, one tile, reference codes stored as LONG) come out as
// the outside tools decode them; float samples under the floating-point
// predictor, signed samples and signed texture blocks likewise; files whose
// pieces or sizes do not fit fail with their reason, never as noise.
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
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
    std::string in(const std::string& name) { return path(QStringLiteral("in/")).toStdString() + name; }
    std::string work(const std::string& name) { return path(QStringLiteral("work/")).toStdString() + name; }
    // RGB of a written file, read by the library.
    oracle::Image written(const std::string& name) {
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
    // The program over the folder "in", writing PNG files named as the inputs to "out".
    ProgramRun toPng() {
        const QString preset = writeFile(
            QStringLiteral("png.qvb"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Output folder=\"" +
                path(QStringLiteral("out")).toUtf8() +
                "\" filename=\"{Filename}\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
        const QString ini = writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n");
        return runProgram({QStringLiteral("-cli"), preset, path(QStringLiteral("in")), QStringLiteral("-ini"), ini});
    }
    // The report line of the named input, without its folder.
    static QString lineOf(const ProgramRun& r, const char* file) {
        const int at = r.err.indexOf(QLatin1Char('/') + QLatin1String(file) + QLatin1Char(' '));
        if (at < 0) return QString();
        return r.err.mid(at + 1, r.err.indexOf(QLatin1Char('\n'), at) - at - 1);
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

    const ProgramRun r = toPng();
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
    for (const auto& f : failures) EXPECT_EQ(lineOf(r, f.file), QLatin1String(f.line)) << r.err.toStdString();
}

void put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// A one-block 4x4 DDS of the given four-character code.
Bytes ddsOf(const char* fourCc, const Bytes& blocks) {
    Bytes f = {'D', 'D', 'S', ' '};
    put32(&f, 124);
    put32(&f, 0x1007);
    put32(&f, 4);  // height
    put32(&f, 4);  // width
    put32(&f, uint32_t(blocks.size()));
    f.resize(4 + 72, 0);
    put32(&f, 32);
    put32(&f, 0x4);
    f.insert(f.end(), fourCc, fourCc + 4);
    f.resize(4 + 104, 0);
    put32(&f, 0x1000);
    f.resize(4 + 124, 0);
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// A signed BC4 block: end points a0 and a1, indices 0 and 1 alternating.
Bytes bc4Block(int8_t a0, int8_t a1) {
    Bytes b = {uint8_t(a0), uint8_t(a1)};
    uint64_t indices = 0;
    for (int p = 1; p < 16; p += 2) indices |= uint64_t(1) << (3 * p);
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(indices >> (8 * i)));
    return b;
}

TEST_F(CliTiffCodingsTest, OutsideLayoutsReadAndDisagreeingSizesFail) {
    if (!fmtest::haveTools({"convert", "tiff2rgba", "tiffcp", "cjpeg"}))
        GTEST_SKIP() << "ImageMagick, libtiff or libjpeg-turbo tools are missing";
    QDir().mkpath(path(QStringLiteral("in")));
    QDir().mkpath(path(QStringLiteral("work")));
    const std::string data = BRIMSEL_SOURCE_DIR "/tests/data/tiff/";

    // Old-style JPEG as libtiff's own test files hold it.
    const char* const oldJpeg[] = {"ojpeg_chewey_subsamp21_multi_strip", "ojpeg_zackthecat_subsamp22_single_strip",
                                   "ojpeg_single_strip_no_rowsperstrip"};
    std::vector<oracle::Image> oldJpegWant;
    for (const char* name : oldJpeg) {
        fmtest::writeFile(in(std::string(name) + ".tif"), fmtest::readFile(data + name + ".tiff"));
        ASSERT_TRUE(oracle::run({"tiff2rgba", "-c", "none", in(std::string(name) + ".tif"), work("ref.tif")}));
        oldJpegWant.emplace_back();
        ASSERT_TRUE(fmtest::toolRgb({"convert", work("ref.tif"), "-alpha", "off", "ppm:-"}, &oldJpegWant.back()));
    }
    // Signed 16-bit grey from Pillow's tests and from ImageMagick; 16- and
    // 64-bit floats under the floating-point predictor from ImageMagick.
    fmtest::writeFile(in("s16_pillow.tif"), fmtest::readFile(data + "16bit.s.tif"));
    ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "24x16", "plasma:fractal", "-colorspace", "gray",
                             "-define", "quantum:format=signed", "-depth", "16", in("s16_magick.tif")}));
    for (const char* depth : {"16", "64"})
        ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "24x16", "plasma:fractal", "-define",
                                 "quantum:format=floating-point", "-depth", depth, "-compress", "zip",
                                 in(std::string("f") + depth + ".tif")}));
    // Grey half floats, uncompressed: their own scale, not levelled.
    ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "24x16", "plasma:fractal", "-colorspace", "gray",
                             "-define", "quantum:format=floating-point", "-depth", "16", "-compress", "zip",
                             work("g16.tif")}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-c", "none", work("g16.tif"), in("g16.tif")}));
    const char* const magick[] = {"s16_pillow", "s16_magick", "f16", "f64", "g16"};
    // 24-bit floats (1 sign, 7 exponent, 16 mantissa bits) by hand, and by
    // tiffcp under Deflate and the floating-point predictor.
    const struct {
        uint32_t bits;
        uint8_t grey;
    } floats24[] = {{0, 0},          {61u << 16, 64},           {62u << 16, 128}, {63u << 16, 255},
                    {64u << 16, 255}, {1u << 23 | 63u << 16, 0}, {62u << 16 | 0x8000, 191}, {60u << 16, 32}};
    std::vector<uint8_t> plane24;
    for (const auto& f : floats24)
        for (int k = 0; k < 3; ++k) plane24.push_back(uint8_t(f.bits >> (8 * k)));
    tifftest::TiffPage f24 = tifftest::greyPage(4, 2, 2, plane24, 1, 24, 1);
    f24.add(339, 3, {3});
    fmtest::writeFile(in("f24_plain.tif"), tifftest::TiffBuilder().build({f24}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-c", "zip:3", in("f24_plain.tif"), in("f24.tif")}));
    std::vector<oracle::Image> magickWant;
    for (const char* name : magick) {
        magickWant.emplace_back();
        ASSERT_TRUE(fmtest::toolRgb({"convert", in(std::string(name) + ".tif"), "-depth", "8", "ppm:-"},
                                    &magickWant.back()));
    }

    // Signed BC4 and BC5 blocks: -1 black, 0 the middle, +1 white.
    fmtest::writeFile(in("bc4s.dds"), ddsOf("BC4S", bc4Block(0, -127)));
    Bytes bc5 = bc4Block(0, -127);
    const Bytes green = bc4Block(127, 0);
    bc5.insert(bc5.end(), green.begin(), green.end());
    fmtest::writeFile(in("bc5s.dds"), ddsOf("BC5S", bc5));

    // Sizes that disagree: three strips where RowsPerStrip, overflowing,
    // leaves room for one; an old-style JPEG whose stream is another size
    // than the page; a BLP1 whose JPEG is not its header's size.
    tifftest::TiffPage strips = tifftest::greyPage(8, 6, 2, std::vector<uint8_t>(48, 90));
    for (tifftest::TiffField& f : strips.fields)
        if (f.tag == 278) f.values = {0xFFFFFFFFu};
    fmtest::writeFile(in("rows_overflow.tif"), tifftest::TiffBuilder().build({strips}));
    fmtest::writeFile(work("c.ppm"), fmtest::syntheticPpm(40, 24, 0, 3));
    ASSERT_TRUE(oracle::run({"cjpeg", "-outfile", work("c.jpg"), work("c.ppm")}));
    const Bytes jpeg = fmtest::readFile(work("c.jpg"));
    tifftest::TiffPage whole = tifftest::greyPage(16, 24, 24, std::vector<uint8_t>(16 * 24 * 3), 3, 8, 6);
    whole.strips.clear();
    for (tifftest::TiffField& f : whole.fields)
        if (f.tag == 259) f.values = {6};
    whole.add(273, 4, {0});
    whole.add(513, 4, {0});  // the stream follows the IFD: placed below
    whole.add(514, 4, {uint32_t(jpeg.size())});
    Bytes wholeFile = tifftest::TiffBuilder().build({whole});
    const uint32_t at = uint32_t(wholeFile.size());
    wholeFile.insert(wholeFile.end(), jpeg.begin(), jpeg.end());
    // Point the stream and strip entries at it.
    const uint32_t ifd = uint32_t(wholeFile[4] | wholeFile[5] << 8);
    for (uint32_t i = 0, n = uint32_t(wholeFile[ifd] | wholeFile[ifd + 1] << 8); i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const int tag = wholeFile[e] | wholeFile[e + 1] << 8;
        if (tag == 273 || tag == 513)
            for (int k = 0; k < 4; ++k) wholeFile[e + 8 + k] = uint8_t(at >> (8 * k));
    }
    fmtest::writeFile(in("ojpeg_other_size.tif"), wholeFile);
    Bytes blp = {'B', 'L', 'P', '1'};
    put32(&blp, 0);
    put32(&blp, 0);
    put32(&blp, 425);
    put32(&blp, 256);
    blp.resize(160, 0);
    blp.insert(blp.end(), jpeg.begin(), jpeg.end());
    fmtest::writeFile(in("other_size.blp"), blp);

    const ProgramRun r = toPng();
    ASSERT_TRUE(r.ran) << r.err.toStdString();
    EXPECT_EQ(r.status, 1) << r.err.toStdString();

    // libtiff replicates chroma where libjpeg smooths it: close, not equal.
    for (size_t k = 0; k < 3; ++k) {
        const oracle::Image got = written(std::string(oldJpeg[k]) + ".png");
        const oracle::Image& want = oldJpegWant[k];
        ASSERT_EQ(got.width, want.width) << oldJpeg[k];
        ASSERT_EQ(got.height, want.height) << oldJpeg[k];
        double sum = 0;
        for (size_t i = 0; i < got.data.size(); ++i) sum += std::abs(int(got.data[i]) - int(want.data[i]));
        EXPECT_LT(sum / double(got.data.size()), 2.0) << oldJpeg[k];
    }
    for (size_t k = 0; k < 5; ++k) {
        const oracle::Image got = written(std::string(magick[k]) + ".png");
        const oracle::Image& want = magickWant[k];
        ASSERT_EQ(got.data.size(), want.data.size()) << magick[k];
        for (size_t i = 0; i < got.data.size(); ++i)
            ASSERT_LE(std::abs(int(got.data[i]) - int(want.data[i])), 1) << magick[k] << " at " << i;
    }
    for (const char* name : {"f24_plain.png", "f24.png"}) {
        const oracle::Image got = written(name);
        ASSERT_EQ(got.data.size(), 3 * std::size(floats24)) << name;
        for (size_t i = 0; i < std::size(floats24); ++i) EXPECT_EQ(got.data[3 * i], floats24[i].grey) << name << " " << i;
    }
    const oracle::Image bc4s = written("bc4s.png"), bc5s = written("bc5s.png");
    ASSERT_EQ(bc4s.data.size(), 48u);
    ASSERT_EQ(bc5s.data.size(), 48u);
    for (int p = 0; p < 16; ++p) {
        const bool odd = p & 1;
        EXPECT_EQ(bc4s.data[3 * p], odd ? 0 : 128) << p;
        EXPECT_EQ(bc5s.data[3 * p], odd ? 0 : 128) << p;
        EXPECT_EQ(bc5s.data[3 * p + 1], odd ? 128 : 255) << p;
    }

    // Rows per strip that overflowed are the rows the three strips hold.
    const oracle::Image mended = written("rows_overflow.png");
    ASSERT_EQ(mended.data.size(), 8u * 6 * 3);
    for (uint8_t v : mended.data) EXPECT_EQ(v, 90);

    const struct {
        const char* file;
        const char* line;
    } failures[] = {
        {"ojpeg_other_size.tif", "ojpeg_other_size.tif : failed: TIFF : old-style JPEG frame size differs: 40x24, not "
                                 "16x24 !"},
        {"other_size.blp",
         "other_size.blp : failed: BLP : the picture is 40x24, its header says 425x256 !"},
    };
    for (const auto& f : failures) EXPECT_EQ(lineOf(r, f.file), QLatin1String(f.line)) << r.err.toStdString();
    const QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::Files);
    EXPECT_EQ(names.size(), 13) << names.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
