// TIFF layouts of other writers, signed texture blocks and headers that
// disagree with their data, through the real program: old-style JPEG in
// strips without a restart interval, in a tile and with reference codes
// stored as LONG as libtiff shows them; float samples under the
// floating-point predictor and signed samples as ImageMagick shows them;
// files whose sizes do not fit their data fail with a line naming why.
#include <QDir>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cli_fixture.h"

#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/tiff/tiff_builder.h"

namespace {

using fmtest::Bytes;

class CliTiffLayoutsTest : public LibraryScriptTest {
protected:
    std::string in(const std::string& name) { return path(QStringLiteral("in/")).toStdString() + name; }
    std::string work(const std::string& name) { return path(QStringLiteral("work/")).toStdString() + name; }
    oracle::Image written(const std::string& name) {
        fmtest::Loaded l;
        fmtest::load(&l, path(QStringLiteral("out/")).toStdString() + name);
        EXPECT_EQ(kImageOk, l.result) << name;
        return fmtest::rgbOf(l.bm);
    }
};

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

TEST_F(CliTiffLayoutsTest, OutsideLayoutsReadAndDisagreeingSizesFail) {
    if (!fmtest::haveTools({"convert", "tiff2rgba", "cjpeg"}))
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
    const char* const magick[] = {"s16_pillow", "s16_magick", "f16", "f64"};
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
    for (size_t k = 0; k < 4; ++k) {
        const oracle::Image got = written(std::string(magick[k]) + ".png");
        const oracle::Image& want = magickWant[k];
        ASSERT_EQ(got.data.size(), want.data.size()) << magick[k];
        for (size_t i = 0; i < got.data.size(); ++i)
            ASSERT_LE(std::abs(int(got.data[i]) - int(want.data[i])), 1) << magick[k] << " at " << i;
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

    const struct {
        const char* file;
        const char* line;
    } failures[] = {
        {"rows_overflow.tif", "rows_overflow.tif 0x0x0 : failed: TIFF : 3 strips where the rows per strip make 1 !"},
        {"ojpeg_other_size.tif", "ojpeg_other_size.tif 0x0x0 : failed: TIFF : old-style JPEG frame size differs: 40x24, not "
                                 "16x24 !"},
        {"other_size.blp",
         "other_size.blp 0x0x0 : failed: BLP : the picture is 40x24, its header says 425x256 !"},
    };
    for (const auto& f : failures) {
        const int pos = r.err.indexOf(QLatin1Char('/') + QLatin1String(f.file) + QLatin1Char(' '));
        ASSERT_GE(pos, 0) << f.file << "\n" << r.err.toStdString();
        const QString line = r.err.mid(pos + 1, r.err.indexOf(QLatin1Char('\n'), pos) - pos - 1);
        EXPECT_EQ(line, QLatin1String(f.line));
    }
    const QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::Files);
    EXPECT_EQ(names.size(), 9) << names.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
