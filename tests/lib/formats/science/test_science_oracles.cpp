// Scientific files made or read by outside tools: volumes written by nibabel
// and mrcfile (every slice against the source array), PFM from netpbm and
// ImageMagick (also decoded by pfmtopam), a scripted SPOT file read by
// GDAL's CEOS driver, and an AirNav chart that is an ImageMagick BMP with
// another signature.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/science/science_fixtures.h"

using fmtest::Bytes;

namespace {

// Writes each case's file and its voxels as little-endian doubles in slice,
// row, column order ("<name>.f64").
const char* const kVolumeScript = R"PY(
import sys, numpy as np, nibabel as nib, mrcfile
out = sys.argv[1]
def dump(name, zyx):
    np.ascontiguousarray(zyx, dtype='<f8').tofile(out + '/' + name + '.f64')
def volume(dtype, nx, ny, nz, seed):
    r = np.random.default_rng(seed)
    info = np.iinfo(dtype) if np.dtype(dtype).kind in 'iu' else None
    lo, hi = (info.min, info.max) if info else (-1e4, 1e4)
    a = r.integers(max(lo, -40000), min(hi, 70000), size=(nz, ny, nx)).astype(dtype) if info else \
        (r.standard_normal((nz, ny, nx)) * 500).astype(dtype)
    if nz > 1: a[1] = a[1, 0, 0]          # a flat slice
    return a
def pair(name, cls, dtype, big, seed):
    zyx = volume(dtype, 9, 5, 3, seed)
    if np.dtype(dtype).kind == 'f': zyx[2, 1, 3] = np.nan
    img = cls(np.asfortranarray(zyx.transpose(2, 1, 0)), np.eye(4))
    if big:
        img = cls(img.get_fdata(dtype=np.float64).astype(dtype) if np.dtype(dtype).kind == 'f' else np.asanyarray(img.dataobj),
                  np.eye(4), header=img.header.as_byteswapped('>'))
    nib.save(img, out + '/' + name + '.img')
    dump(name, zyx)
pair('az7_u8', nib.AnalyzeImage, np.uint8, False, 1)
pair('az7_i16', nib.AnalyzeImage, np.int16, False, 2)
pair('az7_f32', nib.AnalyzeImage, np.float32, False, 3)
pair('nii_u8', nib.Nifti1Pair, np.uint8, True, 4)
pair('nii_i16', nib.Nifti1Pair, np.int16, True, 5)
pair('nii_u16', nib.Nifti1Pair, np.uint16, True, 6)
pair('nii_f64', nib.Nifti1Pair, np.float64, True, 7)
# the rest of each writer's sample types
pair('az7_i32', nib.AnalyzeImage, np.int32, False, 40)
pair('az7_f64', nib.AnalyzeImage, np.float64, False, 41)
pair('nii_i8', nib.Nifti1Pair, np.int8, True, 42)
pair('nii_u32', nib.Nifti1Pair, np.uint32, True, 43)
pair('nii_f32', nib.Nifti1Pair, np.float32, True, 45)
# MRC in every mode mrcfile writes, in both byte orders; with an extended
# header; without a machine stamp; and old-style unsigned bytes (no MRC2014
# version), whose values are kept.
def mrc(name, dtype, big, seed, extended=0, stamp=True, version=True):
    zyx = volume(np.dtype(dtype), 9, 5, 4, seed)
    if np.dtype(dtype).kind == 'f': zyx[2, 1, 3] = np.nan
    order = '>' if big else '<'
    with mrcfile.new(out + '/' + name + '.mrc', overwrite=True) as m:
        m.set_data(np.zeros((1, 1, 1), order + 'i2'))   # sets the header's byte order, bytes included
        m.set_data(zyx.astype(np.dtype(dtype).newbyteorder(order)))
        if extended: m.set_extended_header(np.arange(extended, dtype='u1'))
        if not stamp: m.header.machst = [0, 0, 0, 0]
        if not version: m.header.nversion = 0
    dump(name, zyx)
for i, (dtype, big) in enumerate([(t, b) for t in ('i1', 'i2', 'f4', 'u2', 'f2') for b in (False, True)]):
    mrc('mrc_%s_%s' % (dtype, 'be' if big else 'le'), dtype, big, 10 + i)
mrc('mrc_extended', 'i2', False, 30, extended=77)
mrc('mrc_nostamp_le', 'f4', False, 31, stamp=False)
mrc('mrc_nostamp_be', 'i2', True, 32, stamp=False)
mrc('mrc_u8_old', 'i1', False, 33, version=False)
)PY";

// The volumes are made once for the whole suite and shared by its tests, which must therefore
// leave the files in dir_ as they are. When the script cannot run, made_ stays false and each test
// skips itself.
class ScienceVolumes : public fmtest::FormatFileTest {
protected:
    static void SetUpTestSuite() {
        dir_ = oracle::tempPath("science_volumes");
        const std::string script = dir_ + ".py";
        // The end pointer comes from strlen, so the terminating zero of the literal is not written
        // into the script.
        fmtest::writeFile(script, Bytes(kVolumeScript, kVolumeScript + std::strlen(kVolumeScript)));
        // The steps depend on one another and stop at the first that fails: no interpreter, no
        // directory, or a script that ends in an error, for example because a module is not
        // installed. What the script prints goes to log.txt in the same directory.
        made_ = access("/usr/bin/python3", X_OK) == 0 && oracle::run({"mkdir", "-p", dir_}) &&
                oracle::run({"/usr/bin/python3", script, dir_}, dir_ + "/log.txt", true);
        // The script is removed whether it worked or not; the volumes stay until the suite ends.
        std::remove(script.c_str());
    }
    // Runs after the last test of the suite, also when all were skipped; rm -rf does not mind a
    // missing directory.
    static void TearDownTestSuite() { oracle::run({"rm", "-rf", dir_}); }
    // Static, because the suite's set-up runs before any test object exists.
    static std::string dir_;
    static bool made_;
};
std::string ScienceVolumes::dir_;
bool ScienceVolumes::made_ = false;

// The script dumps each source array as doubles beside the volume, so the expected picture is
// worked out from the values given to the outside writer and not from the file under test.
TEST_F(ScienceVolumes, EverySliceMatchesTheSourceArray) {
    if (!made_) GTEST_SKIP() << "python3-nibabel, python3-mrcfile and python3-numpy make the volumes";
    // What one volume must report and how its samples reach 8 bits; the name leads to both the
    // volume and its .f64 dump.
    struct Case {
        const char* name;
        const char* extension;
        const char* formatText;  // little-endian pairs read as Analyze-7, big-endian ones as NIfTI
        bool bytes;              // 8-bit samples are kept, deeper ones stretched per slice
        int depth;
    };
    // Only unsigned bytes are kept as stored. The signed bytes of nii_i8 are stretched like 16-bit
    // samples, so that entry has false.
    const Case cases[] = {
        {"az7_u8", "img", "Analyze", true, 3},   {"az7_i16", "img", "Analyze", false, 3},
        {"az7_f32", "img", "Analyze", false, 3}, {"nii_u8", "img", "Nifti", true, 3},
        {"nii_i16", "img", "Nifti", false, 3},   {"nii_u16", "img", "Nifti", false, 3},
        {"nii_f64", "img", "Nifti", false, 3},   {"az7_i32", "img", "Analyze", false, 3},
        {"az7_f64", "img", "Analyze", false, 3}, {"nii_i8", "img", "Nifti", false, 3},
        {"nii_u32", "img", "Nifti", false, 3},   {"nii_f32", "img", "Nifti", false, 3},
    };
    // Copied into a vector so that the MRC volumes, which share one format text and a depth of 4,
    // can be added by name.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Signed bytes of MRC2014 are stretched like deeper samples; old-style bytes are kept.
    for (const char* name :
         {"mrc_i1_le", "mrc_i1_be", "mrc_i2_le", "mrc_i2_be", "mrc_f4_le", "mrc_f4_be", "mrc_u2_le", "mrc_u2_be",
          "mrc_f2_le", "mrc_f2_be", "mrc_extended", "mrc_nostamp_le", "mrc_nostamp_be", "mrc_u8_old"})
        all.push_back({name, "mrc", "MRC (Medical Research Council)", std::string(name) == "mrc_u8_old", 4});
    // The nx and ny the script gives to every volume; a change there has to be made here too.
    const int width = 9, height = 5;
    for (const Case& c : all) {
        const Bytes raw = fmtest::readFile(dir_ + "/" + c.name + ".f64");
        // 9 x 5 x 3 doubles take 1080 bytes, and the four slices of an MRC volume 1440. A missing
        // or partial dump stops the test before the slice ranges below are formed.
        ASSERT_EQ(size_t(width) * height * c.depth * 8, raw.size()) << c.name;
        std::vector<double> voxels(raw.size() / 8);
        // The dump is little-endian whatever the volume's own byte order, so the copy gives the
        // right doubles on a little-endian host.
        std::memcpy(voxels.data(), raw.data(), raw.size());
        // Hides the fixture's file() inside this loop; the volumes already exist, so nothing has
        // to be written.
        const std::string file = dir_ + "/" + c.name + "." + c.extension;
        // Each slice, then a page past the last, which gives the last.
        for (int page = 0; page <= c.depth; ++page) {
            // With depth 3 the loop runs to page 3. That last round asks the reader for page 8 and
            // compares the answer with slice 2.
            const int slice = page < c.depth ? page : c.depth - 1;
            fmtest::Loaded l;
            fmtest::load(&l, file, page == c.depth ? page + 5 : page);
            ASSERT_EQ(kImageOk, l.result) << c.name << " page " << page << " " << l.info.message;
            EXPECT_STREQ(c.formatText, l.info.formatText) << c.name;
            EXPECT_EQ(c.depth, l.info.imageCount) << c.name;
            ASSERT_EQ(width, l.bm.width);
            ASSERT_EQ(height, l.bm.height);
            // The dump is in slice, row, column order, so slice n is the run of 45 values from 45
            // * n.
            const std::vector<double> s(voxels.begin() + slice * width * height,
                                        voxels.begin() + (slice + 1) * width * height);
            Bytes want;
            // The conversion goes through int because turning a negative double straight into
            // uint8_t is undefined. A voxel of -1 from the old-style volume becomes 255, the byte
            // as it stands in the file.
            if (c.bytes)
                for (double v : s) want.push_back(uint8_t(int(v)));  // the bytes as stored
            else
                want = sci::stretched(s);
            // Slice 1 has a single value throughout, and slice 2 of each float volume holds a NaN,
            // so the stretch is tested without a range and with a sample that has no value.
            EXPECT_EQ(want, sci::greyOf(l.bm)) << c.name << " slice " << slice;
        }
    }
}

// Shows how far each call depends on the companion: get-info succeeds from the header alone, a
// load needs the samples too, and without a header the image file says nothing about itself.
TEST_F(ScienceVolumes, PairsNeedTheirHeaderAndInfoComesFromItAlone) {
    if (!made_) GTEST_SKIP() << "python3-nibabel makes the pairs";
    // Get-info reads the companion header and never the slices.
    const Bytes head = fmtest::readFile(dir_ + "/nii_i16.hdr");
    // A slice of this volume takes 9 x 5 x 2 = 90 bytes, so four bytes cannot supply even one row.
    const std::string img = file("headonly.img", Bytes(4, 0));
    fmtest::writeFile(img.substr(0, img.size() - 3) + "hdr", head);
    ImageInfoRecord info{};
    EXPECT_EQ(kImageOk, imageGetInfo(img.c_str(), ws::formatIndex("nifti"), 0, &info));
    EXPECT_EQ(9, info.width);
    EXPECT_EQ(5, info.height);
    EXPECT_EQ(3, info.imageCount);
    infoFree(&info);
    fmtest::Loaded cut;
    // The same file whose size was just reported: the header is accepted, so the result is a read
    // error and not a refusal.
    sci::loadAs(&cut, img, "nifti");
    EXPECT_EQ(kImageReadError, cut.result);
    // Written next to the image by the test itself, so it is also removed here.
    std::remove((img.substr(0, img.size() - 3) + "hdr").c_str());
    // Without the companion, or with one of another size, the pair is not recognised.
    const std::string lone = file("lone.img", fmtest::readFile(dir_ + "/az7_u8.img"));
    fmtest::Loaded l;
    sci::loadAs(&l, lone, "az7");
    EXPECT_EQ(kImageNotRecognised, l.result);
    // A name without an extension has nothing to replace with hdr, so no companion can be found;
    // the answer must be the same refusal.
    const std::string noDot = file("nodot", fmtest::readFile(dir_ + "/az7_u8.img"));
    sci::loadAs(&l, noDot, "az7");
    EXPECT_EQ(kImageNotRecognised, l.result);
}

// Apart from ScienceVolumes, so that these tests do not depend on Python or wait for its volumes;
// each one checks for its own tools.
class ScienceTools : public fmtest::FormatFileTest {};

// Every file is checked twice: against the picture it was made from and, where pfmtopam is
// installed, against that tool's decoding. Both comparisons allow a difference of 1.
TEST_F(ScienceTools, PfmFromNetpbmAndImageMagick) {
    if (!fmtest::haveTools({"pamtopfm", "convert"})) GTEST_SKIP() << "netpbm and ImageMagick make the PFM files";
    // Unequal, odd sides make swapped dimensions or rows in the wrong order show up in the
    // comparison.
    const oracle::Image colour = ws::picture(37, 11, 3), grey = ws::picture(37, 11, 1);
    struct Maker {
        const oracle::Image* source;
        std::vector<std::string> args;  // the source file is appended
        // The netpbm tool prints its result, while convert is given an output name, so the command
        // is put together in two ways.
        bool toStdout;
    };
    // Covers colour and grey from both tools, and little-endian output from pamtopfm in addition
    // to its default order.
    const Maker makers[] = {{&colour, {"pamtopfm"}, true},
                            {&colour, {"pamtopfm", "-endian=little"}, true},
                            {&grey, {"pamtopfm"}, true},
                            {&colour, {"convert"}, false},
                            {&grey, {"convert"}, false}};
    for (const Maker& m : makers) {
        const std::string src = path("pfm_src.pnm"), pfm = path("made.pfm");
        ASSERT_TRUE(oracle::writePnm(src, *m.source));
        std::vector<std::string> args = m.args;
        args.push_back(src);
        // The PFM: prefix sets ImageMagick's output format explicitly; the destination has to come
        // after the source.
        if (!m.toStdout) args.push_back("PFM:" + pfm);
        ASSERT_TRUE(oracle::run(args, m.toStdout ? pfm : std::string())) << args[0];
        fmtest::Loaded l;
        // Loaded without a format index, so the header alone must lead to the PFM reader for each
        // maker.
        fmtest::load(&l, pfm);
        ASSERT_EQ(kImageOk, l.result) << args[0];
        EXPECT_STREQ("PFM", l.info.formatText);
        // v / 255 stored as a float may come back a hair below v.
        EXPECT_TRUE(fmtest::nearRgb(ws::asRgb(*m.source), fmtest::rgbOf(l.bm), 1)) << args[0] << " " << args.size();
        // netpbm's own reader rounds where ours truncates.
        const std::string pam = path("back.pam");
        int w = 0, h = 0;
        Bytes rgba;
        // Skips only the second opinion for this file; the comparison with the source has already
        // been made.
        if (!oracle::toolExists("pfmtopam")) continue;
        // pfmtopam's default depth is 255; its -maxval option is misread now and then.
        ASSERT_TRUE(oracle::run({"pfmtopam", pfm}, pam));
        ASSERT_TRUE(fmtest::readPamRgba(pam, &w, &h, &rgba));
        oracle::Image back;
        back.width = w, back.height = h, back.channels = 3;
        // readPamRgba gives four bytes a pixel, and the fourth is dropped to match the
        // three-channel image declared above.
        for (size_t i = 0; i < rgba.size(); i += 4) back.data.insert(back.data.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        EXPECT_TRUE(fmtest::nearRgb(back, fmtest::rgbOf(l.bm), 1)) << "pfmtopam " << args[0] << " " << args.size();
    }
}

// The file is written by hand after the layout and read by both programs, so GDAL confirms that
// the layout itself was understood, beyond our reader agreeing with our own builder.
TEST_F(ScienceTools, SpotAgreesWithGdalsCeosDriver) {
    if (!fmtest::haveTools({"gdal_translate"})) GTEST_SKIP() << "gdal-bin reads SPOT through its CEOS driver";
    for (int bands : {1, 3}) {
        // A band record is 32 bytes of prefix, 41 samples and 19 bytes after them, 92 in all. R is
        // the length of the leading record, after which the band records start.
        const int w = 41, h = 7, L = w + 32 + 19, R = 5400;
        Bytes d(R, 0);
        Bytes head;
        for (uint32_t v : {1u, 0x3FC01212u, uint32_t(R)}) ws::put32be(head, v);
        ws::put16be(head, 0x4120);
        ws::put16be(head, 0x2020);
        // The sixteen header bytes overwrite the start of the zero-filled record; its length stays
        // R.
        std::copy(head.begin(), head.end(), d.begin());
        // Numbers are text, right-justified with spaces: 92 in six columns is four spaces and the
        // two digits. The number must not have more digits than n, since the padding length is an
        // unsigned difference.
        auto field = [&](int at, int n, int v) {
            std::string t = std::to_string(v);
            t.insert(0, size_t(n) - t.size(), ' ');
            std::copy(t.begin(), t.end(), d.begin() + at);
        };
        field(186, 6, L), field(216, 4, 8), field(220, 4, 1), field(224, 4, 1);
        field(232, 4, bands), field(236, 8, h), field(248, 8, w);
        // GDAL counts the band record's prefix after its 12-byte record header.
        field(276, 4, 20), field(288, 4, L - w - 32);
        // Records are interleaved by line, all bands of row 0 before row 1. Numbering goes on from
        // the leading record, which is 1: with three bands, row 1 band 2 is record 2 + 3 + 2 = 7.
        for (int y = 0; y < h; ++y)
            for (int b = 0; b < bands; ++b) {
                Bytes rec;
                for (uint32_t v : {uint32_t(2 + y * bands + b), 0xEDED1212u, uint32_t(L)}) ws::put32be(rec, v);
                rec.resize(32, 0);
                // Differs by column, row and band and wraps at 256. The (x * y) % 7 term keeps the
                // rows from being plain shifts of one another.
                for (int x = 0; x < w; ++x) rec.push_back(uint8_t(x * 5 + y * 40 + b * 70 + (x * y) % 7));
                // The bytes after the samples get a filler, so reading past the width would show
                // as a wrong column.
                rec.resize(size_t(L), 0xEE);
                d.insert(d.end(), rec.begin(), rec.end());
            }
        const std::string dat = file("spot.dat", d), ppm = path("spot_gdal.pnm");
        // The first band is shown blue: ask GDAL for the bands in reverse.
        std::vector<std::string> args = {"gdal_translate", "-q", "-of", "PNM"};
        // For three bands this asks for 3, 2, 1, which makes the first band the blue channel of
        // the PNM; a single band gives a grey file.
        for (int b = bands; b >= 1; --b) args.insert(args.end(), {"-b", std::to_string(b)});
        args.insert(args.end(), {dat, ppm});
        ASSERT_TRUE(oracle::run(args, path("gdal.log"), true));
        oracle::Image want;
        ASSERT_TRUE(oracle::readPnm(ppm, &want));
        fmtest::Loaded l;
        // The extension is .dat, so the row is named explicitly instead of being left to the
        // probe.
        sci::loadAs(&l, dat, "spot");
        ASSERT_EQ(kImageOk, l.result) << bands;
        EXPECT_STREQ("SPOT image", l.info.formatText);
        // Exact equality is expected, since both programs pass 8-bit samples on unchanged. asRgb
        // brings GDAL's grey file to three channels for the one-band round.
        EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(want), fmtest::rgbOf(l.bm))) << bands << " bands";
    }
}

// The expected picture comes from netpbm's reading of the BMP, so neither our BMP code nor the
// program that made the file is the judge.
TEST_F(ScienceTools, AirNavIsABmpWithAnotherSignature) {
    if (!fmtest::haveTools({"convert", "bmptopnm"})) GTEST_SKIP() << "ImageMagick and netpbm make the chart";
    // 256 grey levels make a full colour table, so the rows start at 1078;
    // a width of 86 pads each row to 88 bytes.
    const std::string bmp = path("chart.bmp");
    ASSERT_TRUE(oracle::run({"convert", "-size", "86x4", "xc:", "-fx", "((i*3+j*86)%256)/255", "-depth", "8",
                             "-type", "Palette", "-compress", "none", "BMP3:" + bmp}));
    Bytes b = fmtest::readFile(bmp);
    ASSERT_GT(b.size(), size_t(1078));
    // Bytes 10 and 11 are the low half of the BMP's data offset: 0x0436 is 1078. Another offset
    // would mean a shorter colour table, and the file would no longer fit the chart layout.
    ASSERT_EQ(0x36, b[10]);
    ASSERT_EQ(0x04, b[11]);
    oracle::Image want;
    // Decoded from the file on disk, which keeps its BM signature; only the copy in b is changed
    // below.
    ASSERT_TRUE(fmtest::toolRgb({"bmptopnm", bmp}, &want));
    // Nothing but these two bytes separates the chart from the BMP.
    b[0] = 'A', b[1] = 'N';
    fmtest::Loaded l;
    fmtest::load(&l, file("chart.anv", b));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("Airnav", l.info.formatText);
    // Both sides look up the same palette, so no tolerance is allowed. The two padding bytes of
    // each 86-pixel row would skew the picture if they were taken as samples.
    EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
}

}  // namespace
