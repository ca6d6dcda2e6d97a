// FITS: files astropy writes decode as a numpy stretch of astropy's own
// values; hand-made headers, display modes and refusals; the writer's files
// pass fitsverify and read back in astropy, fitstopnm and our reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/lib/formats/science/science_fixtures.h"

using fmtest::Bytes;

namespace {

// The tests take path, file and expectRefusals from the base class; the subclass adds nothing and
// only gives the suite its name.
class Fits : public fmtest::FormatFileTest {};

// One card of 80 columns.
std::string card(const std::string& text) { return sci::field(text, 80); }

// A file of the cards (END added), blank-padded to the block, then the data
// padded with zeros.
Bytes fitsFile(const std::vector<std::string>& cards, const Bytes& data) {
    // Builds the bytes in file order: the cards, END, blanks, data, zeros. Callers give the cards
    // without END and the data already big-endian, since nothing is swapped here.
    Bytes b;
    for (const std::string& c : cards) sci::putText(b, card(c));
    sci::putText(b, card("END"));
    // Rounds up to a whole number of 2880-byte blocks: five cards and END are 480 bytes, and (480
    // + 2879) / 2880 * 2880 = 2880. A size already on a block boundary stays as it is. The header
    // must be filled with blanks, not zeros, because it is text.
    b.resize((b.size() + 2879) / 2880 * 2880, ' ');
    b.insert(b.end(), data.begin(), data.end());
    // The sum covers header and data together, which works because the header already ends on a
    // block boundary. Empty data adds no block, so such a file is its header alone.
    b.resize((b.size() + 2879) / 2880 * 2880, 0);
    return b;
}

// fitstopnm keeps the stored row order: the flip puts the bottom row last.
bool fitstopnm(const std::string& fits, const std::string& pgm, oracle::Image* out) {
    // Fixing the range at 0 to 255 stops the tool from stretching the data to its own minimum and
    // maximum, so 8-bit samples come through unchanged. pgm is the intermediate file, and out is
    // filled only when the first tool succeeded.
    return oracle::run({"fitstopnm", "-min", "0", "-max", "255", fits}, pgm) &&
           fmtest::toolRgb({"pamflip", "-topbottom", pgm}, out);
}

std::vector<std::string> baseCards(int bitpix, int w, int h, const std::vector<std::string>& more = {}) {
    // FITS demands this order at the head of the file: SIMPLE, BITPIX, NAXIS, then the axis
    // lengths with the fastest-running one, the width, first.
    std::vector<std::string> c = {"SIMPLE  =                    T", "BITPIX  = " + std::to_string(bitpix),
                                  "NAXIS   =                    2", "NAXIS1  = " + std::to_string(w),
                                  "NAXIS2  = " + std::to_string(h)};
    // Extra cards go after the mandatory ones and before the END that fitsFile adds.
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

Bytes be16s(const std::vector<int>& v) {
    Bytes b;
    // The cast wraps a negative value modulo 2^32, so its low 16 bits are the two's complement
    // form FITS stores: -400 becomes 0xFFFFFE70 and is written as FE 70.
    for (int x : v) ws::put16be(b, uint32_t(x));
    return b;
}

Bytes beFloats(const std::vector<float>& v) {
    Bytes b;
    for (float f : v) {
        uint32_t bits;
        // Copying the bytes takes the IEEE pattern as it is, without the undefined behaviour of a
        // pointer cast; 1.0f gives 0x3F800000, and a NaN stays a NaN.
        std::memcpy(&bits, &f, 4);
        ws::put32be(b, bits);
    }
    return b;
}

// astropy writes the cases over its option space (every BITPIX, unsigned
// and signed forms through BZERO, scaled data with either sign of BSCALE,
// cubes); numpy stretches astropy's physical values as the reader's default
// mode does (the first plane's finite range, NaN as 0; bytes as stored,
// turned round by a negative scale) and flips the rows.
const char* kAstropyCases = R"PY(
import sys, numpy as np
from astropy.io import fits
out = sys.argv[1]
rng = np.random.default_rng(5)
def expected(path, stem):
    v = fits.getdata(path).astype(np.float64)
    head = fits.getheader(path)
    planes = v if v.ndim == 3 else v[np.newaxis]
    first = planes[0][np.isfinite(planes[0])]
    lo, hi = first.min(), first.max()
    res = []
    for p in planes:
        with np.errstate(invalid='ignore'):
            if head['BITPIX'] == 8:
                raw = fits.getdata(path, do_not_scale_image_data=True).astype(np.float64)
                q = (raw if raw.ndim == 3 else raw[np.newaxis])[len(res)]
                if head.get('BSCALE', 1) < 0: q = 255 - q
            elif hi > lo:
                q = np.where(p < lo, 0, np.where(p > hi, 255, np.trunc((p - lo) * 255 / (hi - lo))))
                q = np.where(np.isnan(p), 0, q)
            else:
                q = np.zeros_like(p)
        res.append(np.flipud(q).astype(np.uint8))
    res = np.stack(res, axis=-1)
    h, w = res.shape[0], res.shape[1]
    with open(stem + '.pnm', 'wb') as f:
        f.write(b'P%d\n%d %d\n255\n' % (6 if res.shape[2] == 3 else 5, w, h))
        f.write(res.tobytes())
w, h = 37, 23
def ints(dtype, lo, hi, shape=(h, w)):
    return rng.integers(lo, hi, shape, dtype=np.int64 if dtype != np.uint64 else np.uint64).astype(dtype)
cases = {
    'u8': ints(np.uint8, 0, 256), 'i8': ints(np.int8, -128, 128),
    'i16': ints(np.int16, -3000, 20000), 'u16': ints(np.uint16, 0, 65536),
    'i32': ints(np.int32, -100000, 1000000), 'u32': ints(np.uint32, 0, 4000000000),
    'i64': ints(np.int64, -(1 << 40), 1 << 50), 'u64': ints(np.uint64, 1 << 62, 1 << 63),
    'neg16': ints(np.int16, -30000, -100),
    'f32': (rng.random((h, w)) * 900.0 + 3.0).astype(np.float32),
    'f64': (rng.standard_normal((h, w)) * 1e5 - 4e5).astype(np.float64),
    'cube16': ints(np.int16, 0, 30000, (3, h, w)), 'cubef': (rng.random((3, h, w)) * 50.0).astype(np.float32),
}
cases['f32'][3, 4] = np.nan
cases['f32'][10, 0] = np.nan
cases['f64'][5, 6] = np.inf
for name, a in cases.items():
    fits.PrimaryHDU(a).writeto(out + name + '.fits', overwrite=True)
for name, scale, zero in (('scaled', 0.25, 1000.5), ('negscale', -2.0, 0.0), ('negscale8', -1.0, 255.0)):
    hdu = fits.PrimaryHDU((rng.random((h, w)) * 4000.0 - 3000.0).astype(np.float64))
    hdu.scale('uint8' if name == 'negscale8' else 'int16', bzero=zero, bscale=scale)
    hdu.writeto(out + name + '.fits', overwrite=True)
    cases[name] = None
for stem in cases:
    expected(out + stem + '.fits', out + stem)
print(' '.join(cases))
)PY";

// The script writes a .fits and a .pnm for each case; our reader decodes the first and must match
// the second pixel for pixel. The expected picture comes from astropy's values, so a shared
// mistake in our own header and sample code cannot hide.
TEST_F(Fits, AstropyFilesDecodeAsTheirStretchedValues) {
    if (!sci::havePython("numpy, astropy")) GTEST_SKIP() << "python3-astropy not installed";
    const std::string stem = path("astropy_");
    ASSERT_TRUE(sci::python(kAstropyCases, {stem}));
    // These names must follow the script's cases and its three scaled extras. A name only in the
    // script is written but not compared; a name only here has no file to load.
    for (const char* name : {"u8", "i8", "i16", "u16", "i32", "u32", "i64", "u64", "neg16", "f32", "f64", "cube16",
                             "cubef", "scaled", "negscale", "negscale8"}) {
        SCOPED_TRACE(name);
        const std::string file = stem + name + ".fits", want = stem + name + ".pnm";
        // The returned strings are dropped because file and want already hold the names; the two
        // calls matter only for their effect in the fixture.
        path(std::string("astropy_") + name + ".fits");
        path(std::string("astropy_") + name + ".pnm");
        fmtest::Loaded l;
        sci::loadAs(&l, file, "fits");
        ASSERT_EQ(kImageOk, l.result);
        oracle::Image expected;
        ASSERT_TRUE(oracle::readPnm(want, &expected));
        // Both sides are compared as RGB, so one test serves the grey P5 files and the three-plane
        // cubes, which the script writes as P6.
        EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(expected), fmtest::rgbOf(l.bm)));
        // Only plain bytes are shown as stored, so only here does the tool's fixed 0 to 255 range
        // mean the same as our display. The other depths are stretched over their data range.
        if (std::string(name) == "u8" && fmtest::haveTools({"fitstopnm", "pamflip"})) {
            oracle::Image tool;
            ASSERT_TRUE(fitstopnm(file, path("fitstopnm.pgm"), &tool));
            EXPECT_TRUE(fmtest::sameRgb(tool, fmtest::rgbOf(l.bm))) << "fitstopnm";
        }
    }
}

TEST_F(Fits, HeaderCardsAndNumbers) {
    // Each case adds cards to a 16-bit header and checks BZERO + BSCALE * stored, stretched and
    // cut to whole numbers. With levels 100 and 300, sample 200 gives (200 - 100) * 255 / 200 =
    // 127.5, so 127, while 0 and 400 clip to 0 and 255. With BSCALE -1 the range is -400 to 0, so
    // sample 100 becomes -100 and gives 300 * 255 / 400 = 191.
    struct Case {
        const char* name;
        std::vector<std::string> cards;
        std::vector<int> samples;  // 16-bit stored samples of a 4 x 1 image
        // Greys from left to right; with a single row the bottom-up order of FITS plays no part.
        Bytes want;
    };
    // Stretch of 0..65535 with integer ends: v * 255 / 65535.
    const Case cases[] = {
        {"BZERO in lower-case exponent",
         {"BZERO   =            3.2768e4"},
         {-32768, -32768 + 128, 0, 32767},
         {0, 0, 127, 255}},
        {"BZERO in upper-case exponent",
         {"BZERO   =            3.2768E+04 / offset"},
         {-32768, 0, 0, 32767},
         {0, 127, 127, 255}},
        {"BSCALE applies", {"BSCALE  =                  2.0"}, {0, 100, 200, 400}, {0, 63, 127, 255}},
        {"one level card leaves the levels", {"CBLACK  =                  100"}, {0, 100, 200, 400}, {0, 63, 127, 255}},
        {"two level cards cut the range",
         {"CBLACK  =                  100", "CWHITE  =                  300"},
         {0, 100, 200, 400},
         {0, 0, 127, 255}},
        {"an empty range gives 0", {}, {500, 500, 500, 500}, {0, 0, 0, 0}},
        {"SIMPLE F is read as T", {"SIMPLE  =                    F"}, {0, 10, 20, 40}, {0, 63, 127, 255}},
        // The stretch covers the physical range, whatever its sign.
        {"negative values", {}, {-400, -200, 0, 400}, {0, 63, 127, 255}},
        {"negative BSCALE", {"BSCALE  =                 -1.0"}, {0, 100, 200, 400}, {255, 191, 127, 0}},
        {"DATAMIN and DATAMAX set the range",
         {"DATAMIN =                  100", "DATAMAX =                  300"},
         {0, 100, 200, 400},
         {0, 0, 127, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, file("cards.fits", fitsFile(baseCards(16, 4, 1, c.cards), be16s(c.samples))), "fits");
        // ASSERT leaves the whole test on failure, so the pixels of a failed load are not read and
        // later cases do not run.
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.want, sci::greyOf(l.bm));
    }
}

// 32-bit integers are stretched over their real range, far past 16 bits;
// DATAMIN and DATAMAX set it when the file gives them.
TEST_F(Fits, ThirtyTwoBitSamplesUseTheirWholeRange) {
    // In the first case the range is -100000 to 700000, so 0 gives 100000 * 255 / 800000 = 31.9,
    // cut to 31. In the second the physical values are 0, 100000, 200000 and 400000, so 100000
    // gives 63. In the third, -100000 and 700000 lie outside the declared range and clip to 0 and
    // 255.
    struct Case {
        const char* name;
        std::vector<std::string> cards;
        std::vector<int32_t> samples;  // a 4 x 1 image
        Bytes want;
    };
    const Case cases[] = {
        {"data range", {}, {-100000, 0, 300000, 700000}, {0, 31, 127, 255}},
        {"BZERO and BSCALE", {"BZERO   =               100000", "BSCALE  =                  2.0"},
         {-50000, 0, 50000, 150000}, {0, 63, 127, 255}},
        {"DATAMIN and DATAMAX", {"DATAMIN =                    0", "DATAMAX =               600000"},
         {-100000, 0, 300000, 700000}, {0, 0, 127, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        // The unsigned cast keeps the two's complement bits, so negative samples are stored
        // correctly.
        for (int32_t v : c.samples) ws::put32be(data, uint32_t(v));
        fmtest::Loaded l;
        sci::loadAs(&l, file("wide.fits", fitsFile(baseCards(32, 4, 1, c.cards), data)), "fits");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.want, sci::greyOf(l.bm));
    }
}

TEST_F(Fits, DataBeginsAtTheBlockAfterEnd) {
    // The count includes END. 36 cards of 80 bytes fill 2880 exactly, so the data starts at once;
    // 37 make 2960 bytes and push it to 5760. The pair catches a reader that skips an extra block
    // after a full header, or one that assumes a single block.
    for (int cards : {36, 37}) {
        SCOPED_TRACE(cards);
        std::vector<std::string> c = baseCards(8, 2, 1);
        while (int(c.size()) < cards - 1) c.push_back("COMMENT filler");
        // With no data, fitsFile returns just the padded header, so its size is the offset where
        // the data must begin.
        Bytes b = fitsFile(c, {});
        ASSERT_EQ(size_t(cards <= 36 ? 2880 : 5760), b.size());
        // Two samples and 2878 zeros make one full data block. A reader that starts at the wrong
        // offset meets blanks, zeros or the end of the file instead of 11 and 22.
        b.insert(b.end(), {11, 22});
        b.resize(b.size() + 2878, 0);
        fmtest::Loaded l;
        sci::loadAs(&l, file("blocks.fits", b), "fits");
        ASSERT_EQ(kImageOk, l.result);
        // BITPIX 8 is shown as stored, so the samples come back unstretched. The extra parentheses
        // keep the macro from splitting the braced list at its comma.
        EXPECT_EQ((Bytes{11, 22}), sci::greyOf(l.bm));
    }
}

TEST_F(Fits, DisplayModes) {
    // Stored samples of 0, 10, 128, 10000, 32768 and 65535 around BZERO 32768.
    const std::vector<int> stored = {-32768, 10 - 32768, 128 - 32768, 10000 - 32768, 0, 32767};
    // BZERO lifts the stored values to 0 through 65535, so both ends of the range occur in the
    // data and the stretch has a known scale.
    const std::string f =
        file("modes.fits", fitsFile(baseCards(16, 6, 1, {"BZERO   =                32768"}), be16s(stored)));
    // Mode 0 is the linear stretch: 10000 * 255 / 65535 = 38.9, cut to 38, where mode 1 gives 39.
    // Modes 7 and 200 expect the same row as mode 0, which pins the rule that a mode past 6 falls
    // back to the default.
    const struct {
        uint8_t mode;
        Bytes want;
    } cases[] = {
        {0, {0, 0, 0, 38, 127, 255}},    {1, {0, 0, 0, 39, 128, 255}},    {2, {0, 0, 74, 200, 235, 255}},
        {3, {0, 3, 11, 100, 180, 255}},  {4, {0, 0, 0, 6, 64, 255}},      {5, {0, 1, 7, 157, 219, 255}},
        {6, {0, 0, 0, 247, 253, 255}},   {7, {0, 0, 0, 38, 127, 255}},    {200, {0, 0, 0, 38, 127, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        fmtest::Loaded l;
        sci::loadFits(&l, f, c.mode);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.want, sci::greyOf(l.bm));
    }
}

TEST_F(Fits, FloatSamplesKeepNanOutOfTheRange) {
    const float nan = std::nanf("");
    // The finite values span 10 to 20, so 15 gives 5 * 255 / 10 = 127.5, cut to 127. The NaN comes
    // first on purpose to the check: a range that started from it would spoil the greys of the
    // other three.
    const std::string f = file("nan.fits", fitsFile(baseCards(-32, 4, 1), beFloats({nan, 10.0f, 15.0f, 20.0f})));
    for (uint8_t mode : {0, 1}) {
        fmtest::Loaded l;
        sci::loadFits(&l, f, mode);
        ASSERT_EQ(kImageOk, l.result);
        // In mode 1 only the NaN's own pixel is compared. The unbraced else is sound because
        // gtest's macros are built to stand in an if without taking the else for themselves.
        if (mode == 0) EXPECT_EQ((Bytes{0, 0, 127, 255}), sci::greyOf(l.bm));
        else EXPECT_EQ(0, sci::greyOf(l.bm)[0]) << "NaN maps to black in the table modes too";
    }
}

TEST_F(Fits, Refusals) {
    const Bytes px = {1, 2};
    // The truncated-header case keeps the first 400 bytes of this file, which are exactly its five
    // cards, so the header stops just before END.
    const Bytes good = fitsFile(baseCards(8, 2, 1), px);
    // Each entry holds a name, the bytes, the result, the message and, where given, the failure
    // kind. Files that do not qualify as FITS, or have sizes out of bounds, are passed over with
    // an empty message; a header fault after recognition is named. The cut-data case declares 2000
    // * 2000 * 2 = 8000000 bytes but carries one block of 2880.
    expectRefusals(
        "fits",
        {
            {"no SIMPLE", fitsFile({"SIMPLY  =                    T"}, px), kImageNotRecognised, ""},
            {"SIMPLE neither T nor F", fitsFile({"SIMPLE  =                    X", "BITPIX  = 8"}, px),
             kImageNotRecognised, ""},
            {"BITPIX 24", fitsFile(baseCards(24, 2, 1), px), kImageTryNext, "FITS: Bad Bits Per Pixel !",
             kFailBadHeader},
            {"no BITPIX", fitsFile({"SIMPLE  =                    T", "NAXIS   = 2", "NAXIS1  = 2", "NAXIS2  = 1"}, px),
             kImageTryNext, "FITS: Bad Bits Per Pixel !", kFailBadHeader},
            {"NAXIS 0", fitsFile({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 0"}, px), kImageTryNext,
             "FITS: Does not contain any image !", kFailUnsupported},
            {"NAXIS 1", fitsFile({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 1"}, px), kImageTryNext,
             "FITS: Bad z dimension !", kFailBadHeader},
            {"NAXIS 1000", fitsFile({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 1000"}, px), kImageTryNext,
             "FITS: Bad NAXIS value !", kFailBadHeader},
            {"width 0", fitsFile(baseCards(8, 0, 1), px), kImageNotRecognised, ""},
            {"height 32001", fitsFile(baseCards(8, 1, 32001), px), kImageNotRecognised, ""},
            {"five planes",
             fitsFile({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 3", "NAXIS1  = 1", "NAXIS2  = 1", "NAXIS3  = 5"}, px),
             kImageNotRecognised, ""},
            {"header without END", Bytes(good.begin(), good.begin() + 400), kImageCorrupt, "FITS : truncated",
             kFailTruncated},
            // The data must be in the file before anything is allocated.
            {"data cut short", fitsFile(baseCards(16, 2000, 2000), px), kImageCorrupt, "FITS : truncated"},
        });
}

// A FITS file inside gzip, found by content under each FITS name, reads as
// ImageMagick reads the plain file; gzip content that is not FITS is not
// taken, and a cut stream or an image past the inflation ceiling is refused
// in words.
TEST_F(Fits, GzipWrappedFilesReadLikeThePlainFile) {
    if (!fmtest::haveTools({"gzip", "convert", "python3"})) GTEST_SKIP() << "gzip, ImageMagick or python3 missing";
    Bytes samples;
    // i / 37 * 11 is evaluated left to right, so it is the row number times 11. It shifts the
    // pattern from row to row, so flipped or misaligned rows do not compare equal.
    for (int i = 0; i < 37 * 23; ++i) samples.push_back(uint8_t((i * 73 + i / 37 * 11) & 0xFF));
    const std::string plain = file("u8.fits", fitsFile(baseCards(8, 37, 23), samples));
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", plain, "-depth", "8", "ppm:-"}, &theirs));
    const auto gzipped = [&](const std::string& source, const std::string& name) {
        const std::string gz = path(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // lambda that returns a string.
        EXPECT_TRUE(oracle::run({"gzip", "-c", "-9", source}, gz));
        return gz;
    };
    for (const char* name : {"u8.fits.gz", "u8.fit.gz", "u8.fts.gz"}) {
        fmtest::Loaded l;
        // No format is named here, unlike in the loadAs calls, so the reader must be found for the
        // file; the format text checked below shows that FITS took it and not another reader.
        fmtest::load(&l, gzipped(plain, name));
        ASSERT_EQ(kImageOk, l.result) << name << ": " << l.info.message;
        EXPECT_STREQ("Flexible Image Transport System", l.info.formatText) << name;
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(l.bm))) << name;
    }

    const Bytes whole = fmtest::readFile(gzipped(plain, "whole.fits.gz"));
    // Half of a valid stream: what is there inflates without error and then the input ends, which
    // must be reported as truncated and not as bad data.
    const Bytes cut(whole.begin(), whole.begin() + whole.size() / 2);
    // The header's block whole, then a block of the reserved type, which zlib rejects.
    const std::string damagedGz = path("damaged.fits.gz");
    // Window bits 31 ask zlib for a gzip wrapper. The full flush ends on a byte boundary, so the
    // next byte opens a new deflate block; the low three bits of 0x07 mark it as the last block
    // and give it type 3, which is reserved. The 64 zeros keep input available, so the failure is
    // bad data and not a short stream.
    ASSERT_TRUE(oracle::run({"python3", "-c",
                             "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                             "c = zlib.compressobj(9, zlib.DEFLATED, 31); "
                             "sys.stdout.buffer.write(c.compress(d[:2880]) + c.flush(zlib.Z_FULL_FLUSH) + "
                             "b'\\x07' + bytes(64))",
                             plain},
                            damagedGz));
    const Bytes damaged = fmtest::readFile(damagedGz);
    // The gzip stream made from this is valid; only its content is wrong, so the refusal must be
    // silent and leave the file to other readers.
    const std::string notFits = file("text.txt", Bytes(5000, 'x'));
    // The header declares 32000 * 32000 * 4 samples of 4 bytes, about 16.4 GB, yet no data
    // follows. The expected message is the one about size, so the declared size must be judged
    // before missing data is noticed.
    const std::string huge =
        file("huge.fits", fitsFile({"SIMPLE  = T", "BITPIX  = -32", "NAXIS   = 3", "NAXIS1  = 32000",
                                    "NAXIS2  = 32000", "NAXIS3  = 4"},
                                   {}));
    expectRefusals("fits", {
        {"gzip of other content", fmtest::readFile(gzipped(notFits, "text.gz")), kImageNotRecognised, ""},
        {"cut gzip stream", cut, kImageTryNext, "FITS: the gzip stream is truncated or damaged !", kFailTruncated},
        {"damaged gzip stream", damaged, kImageTryNext, "FITS: the gzip stream is truncated or damaged !",
         kFailBadData},
        {"image past the ceiling", fmtest::readFile(gzipped(huge, "huge.fits.gz")), kImageTryNext,
         "FITS: the gzip-wrapped image is larger than 1 GB !"},
    });
}

// Pictures in extensions after an empty primary array: an image extension
// and tile-compressed images in each coding astropy writes, at 8, 16 and 32
// bits, with tiles that do not divide the picture. Each reads as the plain
// primary array of the same samples.
const char* kCompressedCases = R"PY(
import sys, numpy as np
from astropy.io import fits
out = sys.argv[1]
rng = np.random.default_rng(7)
w, h = 37, 23
data = {'u8': rng.integers(0, 256, (h, w)).astype(np.uint8),
        'i16': (rng.integers(-300, 3000, (h, w)) + np.arange(w) * 40).astype(np.int16),
        'i32': rng.integers(-100000, 2000000, (h, w)).astype(np.int32)}
for name, a in data.items():
    fits.PrimaryHDU(a).writeto(out + name + '_plain.fits', overwrite=True)
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(a)]).writeto(out + name + '_ext.fits', overwrite=True)
    for coding in ['GZIP_1', 'GZIP_2', 'RICE_1']:
        hdu = fits.CompImageHDU(a, compression_type=coding, tile_shape=(5, 16))
        fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(out + name + '_' + coding + '.fits', overwrite=True)
fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(data['i16'], compression_type='HCOMPRESS_1')]).writeto(
    out + 'hcompress.fits', overwrite=True)
)PY";

// Tiles of 5 rows by 16 columns on a 37 by 23 picture leave a last column of tiles 5 wide and a
// last row 3 high, so the short edge tiles are exercised in each coding.
TEST_F(Fits, ExtensionAndTileCompressedImagesReadAsThePlainArray) {
    if (!sci::havePython("numpy, astropy")) GTEST_SKIP() << "python3-astropy not installed";
    const std::string stem = path("compressed_");
    ASSERT_TRUE(sci::python(kCompressedCases, {stem}));
    for (const char* bits : {"u8", "i16", "i32"}) {
        // The reference is our own reading of the plain file, so this test shows only that the
        // containers agree; the stretch itself is checked against astropy's values in
        // AstropyFilesDecodeAsTheirStretchedValues.
        fmtest::Loaded plain;
        sci::loadAs(&plain, stem + bits + "_plain.fits", "fits");
        path(std::string("compressed_") + bits + "_plain.fits");
        ASSERT_EQ(kImageOk, plain.result);
        for (const char* form : {"ext", "GZIP_1", "GZIP_2", "RICE_1"}) {
            SCOPED_TRACE(std::string(bits) + " " + form);
            const std::string name = std::string("compressed_") + bits + "_" + form + ".fits";
            path(name);
            fmtest::Loaded l;
            // tempPath must give the same place as the stem handed to the script, since the script
            // wrote the file under stem plus the rest of this name.
            sci::loadAs(&l, oracle::tempPath(name), "fits");
            ASSERT_EQ(kImageOk, l.result) << l.info.message;
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(plain.bm), fmtest::rgbOf(l.bm)));
        }
    }
    path("compressed_hcompress.fits");
    fmtest::Loaded h;
    sci::loadAs(&h, stem + "hcompress.fits", "fits");
    // A coding the reader lacks must be refused by name and marked as unsupported, not reported as
    // damage.
    EXPECT_EQ(kImageTryNext, h.result);
    EXPECT_STREQ("FITS: HCOMPRESS_1 tile compression not supported !", h.info.message);
    EXPECT_EQ(kFailUnsupported, h.info.failure);
}

// A table of GZIP_1 tiles, one row a tile, as some writers make them: the
// tiles of a 16-bit picture hold 32-bit samples (Pillow's m13_gzip.fits).
Bytes gzipTiledFile(const std::vector<int>& samples, int w, int h, int tileBytes) {
    // The heap collects the coded tiles end to end, while the table gets one 8-byte descriptor a
    // row: the coded length, then the offset from the start of the heap.
    Bytes heap, table;
    for (int y = 0; y < h; ++y) {
        Bytes raw;
        // Writes each sample big-endian in tileBytes bytes, sign included: -400 becomes FE 70 with
        // 2 and FF FF FE 70 with 4.
        for (int x = 0; x < w; ++x)
            for (int k = tileBytes - 1; k >= 0; --k) raw.push_back(uint8_t(uint32_t(samples[size_t(y * w + x)]) >> (8 * k)));
        // compressBound gives the largest size the result can need; compress2 then sets size to
        // the real length and the buffer is trimmed to it. The stream has a zlib wrapper and no
        // gzip header, so the reader must accept that form under GZIP_1 too.
        uLongf size = compressBound(uLong(raw.size()));
        Bytes coded(size);
        EXPECT_EQ(Z_OK, compress2(coded.data(), &size, raw.data(), uLong(raw.size()), 9));
        coded.resize(size);
        ws::put32be(table, uint32_t(coded.size()));
        // The offset must be taken before the tile is appended, while the heap's size is still the
        // start of this tile.
        ws::put32be(table, uint32_t(heap.size()));
        heap.insert(heap.end(), coded.begin(), coded.end());
    }
    // NAXIS1 is the 8 bytes of one descriptor and PCOUNT the size of the heap behind the table.
    // ZBITPIX stays 16 whatever tileBytes is, which is the mismatch this file exists to show.
    const std::vector<std::string> ext = {
        "XTENSION= 'BINTABLE'", "BITPIX  = 8", "NAXIS   = 2", "NAXIS1  = 8", "NAXIS2  = " + std::to_string(h),
        "PCOUNT  = " + std::to_string(heap.size()), "GCOUNT  = 1", "TFIELDS = 1", "TTYPE1  = 'COMPRESSED_DATA'",
        "TFORM1  = '1PB(600)'", "ZIMAGE  = T", "ZTILE1  = " + std::to_string(w), "ZTILE2  = 1",
        "ZCMPTYPE= 'GZIP_1  '", "ZBITPIX = 16", "ZNAXIS  = 2", "ZNAXIS1 = " + std::to_string(w),
        "ZNAXIS2 = " + std::to_string(h)};
    // The heap follows the table directly.
    Bytes f = fitsFile({"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 0", "EXTEND  = T"}, {});
    // Joined before fitsFile pads, so no fill comes between table and heap and the heap starts 8 *
    // h bytes into the data.
    table.insert(table.end(), heap.begin(), heap.end());
    const Bytes hdu = fitsFile(ext, table);
    f.insert(f.end(), hdu.begin(), hdu.end());
    return f;
}

TEST_F(Fits, GzipTilesOfAnySampleWidthAndDamagedOrCutTables) {
    const int w = 29, h = 7;
    std::vector<int> samples;
    // Values run from -400 up to at most 2600. They fit 16 bits, and the negative ones show
    // whether a 2-byte tile is sign-extended and a 4-byte tile narrowed correctly.
    for (int i = 0; i < w * h; ++i) samples.push_back((i * 97) % 3001 - 400);
    Bytes be;
    for (int v : samples) ws::put16be(be, uint32_t(v));
    fmtest::Loaded plain;
    sci::loadAs(&plain, file("plain.fits", fitsFile(baseCards(16, w, h), be)), "fits");
    ASSERT_EQ(kImageOk, plain.result);
    // Both files declare ZBITPIX 16, so the width of a sample has to come from the inflated length
    // of a tile: 58 or 116 bytes for its 29 samples.
    for (int width : {2, 4}) {
        SCOPED_TRACE(width);
        fmtest::Loaded l;
        sci::loadAs(&l, file("tiles.fits", gzipTiledFile(samples, w, h, width)), "fits");
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(plain.bm), fmtest::rgbOf(l.bm)));
    }
    const Bytes good = gzipTiledFile(samples, w, h, 4);
    // A tile whose coded bytes are spoilt: the others are shown, the file is damaged.
    // Two header blocks, the table of 8 bytes a tile, then the heap.
    const size_t heapAt = 2 * 2880 + 8 * h;
    // Keeps the spoilt byte at heapAt + 20 and the cut at heapAt + 30 inside the file, whatever
    // length zlib gives the tiles.
    ASSERT_GT(good.size(), heapAt + 40);
    Bytes spoilt = good;
    spoilt[heapAt + 20] ^= 0xFF;
    fmtest::Loaded d;
    // Loaded with the keep-incomplete flag, and the damage must still be reported in the result,
    // the failure kind and the message.
    fmtest::load(&d, file("spoilt.fits", spoilt), 0, kLoadKeepIncomplete, formatIndexByName("fits"));
    EXPECT_EQ(kImageCorrupt, d.result);
    EXPECT_EQ(kFailBadData, d.info.failure);
    EXPECT_STREQ("FITS: a compressed tile does not decode !", d.info.message);
    // Cut in the table's header or its heap: truncated.
    for (size_t at : {size_t(2880 + 100), heapAt + 30}) {
        fmtest::Loaded c;
        sci::loadAs(&c, file("cut.fits", Bytes(good.begin(), good.begin() + long(at))), "fits");
        EXPECT_EQ(kImageCorrupt, c.result) << at;
        EXPECT_STREQ("FITS : truncated", c.info.message) << at;
    }
}

TEST_F(Fits, WriterOutputPassesTheToolsAndReadsBack) {
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixGrey, 256, 53, 29, 11));
    const std::string f = path("written.fits");
    ASSERT_EQ(kImageOk, ws::save(&bm, "fits", f));
    const Bytes bytes = fmtest::readFile(f);
    // 53 * 29 = 1537 samples fit one block, and the header takes another.
    ASSERT_EQ(size_t(2880 * 2), bytes.size()) << "header and data each fill whole blocks";
    // The fixed format puts a logical value in column 30, so the first 30 bytes must end with T
    // and the next must be blank.
    EXPECT_EQ("SIMPLE  =                    T", std::string(bytes.begin(), bytes.begin() + 30));
    EXPECT_EQ(' ', bytes[30]);
    // Row 28 is the last of 29 counted from the top, and byte 2880 is the first after the header.
    EXPECT_EQ(bitmapRow(&bm, 28)[0], bytes[2880]) << "the bottom row comes first";

    fmtest::Loaded back;
    sci::loadAs(&back, f, "fits");
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(back.bm)));

    if (fmtest::haveTools({"fitsverify"})) {
        const std::string report = path("fitsverify.txt");
        EXPECT_TRUE(oracle::run({"fitsverify", "-q", f}, report, true)) << fmtest::readText(report);
    }
    if (fmtest::haveTools({"fitstopnm"})) {
        oracle::Image tool;
        ASSERT_TRUE(fitstopnm(f, path("fitstopnm.pgm"), &tool));
        // Compared with the bitmap that was saved, not with our reading of it, so a row order or
        // offset wrong in both writer and reader still shows.
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), tool));
    }
    if (sci::havePython("numpy, astropy")) {
        const std::string pnm = path("astropy_read.pnm");
        // getdata returns the bottom row first, so the script flips the array before writing the
        // P5 file.
        ASSERT_TRUE(sci::python(R"PY(
import sys, numpy as np
from astropy.io import fits
d = np.flipud(fits.getdata(sys.argv[1])).astype(np.uint8)
open(sys.argv[2], 'wb').write(b'P5\n%d %d\n255\n' % (d.shape[1], d.shape[0]) + d.tobytes())
)PY",
                                      {f, pnm}));
        oracle::Image im;
        ASSERT_TRUE(oracle::readPnm(pnm, &im));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), ws::asRgb(im)));
    }
    bitmapFree(&bm);
}

TEST_F(Fits, WriterTakesGreyOnly) {
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixRgb, 256, 4, 4, 1));
    const std::string f = path("rgb.fits");
    EXPECT_EQ(kImageBadPixelType, ws::save(&bm, "fits", f));
    // access with F_OK returns 0 only if the file exists, so a refused save must not leave even an
    // empty file behind.
    EXPECT_NE(0, access(f.c_str(), F_OK)) << "no file is left";
    bitmapFree(&bm);
}

TEST_F(Fits, DamagedCopiesFailCleanly) {
    const std::string f = path("damaged.fits");
    // The samples include both 16-bit extremes; with BZERO 32768 they become 0 and 65535.
    const std::vector<int> samples = {-32768, 5, 900, 32767, 0, 12, -4, 77, 300};
    sci::expectDamagedCopiesFail(f, "fits", fitsFile(baseCards(16, 3, 3, {"BZERO   = 32768"}), be16s(samples)),
                                       1);
    // The second file takes other paths: float samples, three planes of 2 by 2, and both level
    // cards.
    sci::expectDamagedCopiesFail(f, "fits",
                                       fitsFile({"SIMPLE  = T", "BITPIX  = -32", "NAXIS   = 3", "NAXIS1  = 2",
                                                 "NAXIS2  = 2", "NAXIS3  = 3", "CBLACK  = 1", "CWHITE  = 900"},
                                                beFloats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
                                       2);
    for (uint8_t mode = 1; mode <= 6; ++mode) {
        fmtest::Loaded l;
        // The range is 2e30 wide, far beyond an integer type. Modes 1 to 6 must bring such values
        // into range before using them as whole numbers, and still load the picture.
        const Bytes extremes = beFloats({-1e30f, 1e30f, 0, 1, 2, 3, 4, 5, 6});
        sci::loadFits(&l, file("modes.fits", fitsFile(baseCards(-32, 3, 3), extremes)), mode);
        EXPECT_EQ(kImageOk, l.result) << int(mode);
    }
}

}  // namespace
