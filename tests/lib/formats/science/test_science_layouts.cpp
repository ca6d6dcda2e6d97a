// Hand-made scientific files scripted from their layouts: the values each
// reader delivers (stretches, windows, kept bytes, clamps), slices and
// pages, short data, refusals with their messages and get-info from the
// headers alone; and the KRO writer's round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/formats/science/science.h"
#include "tests/lib/formats/science/science_builders.h"

using fmtest::Bytes;
using namespace sci;

namespace {

// Given to the PFM, HF, BYU SIR and BIAS readers below; each is expected to deliver 0 for it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Low byte first: 0x1234 becomes 34 12. Negative samples are passed as their 16-bit pattern, such
// as uint16_t(-300).
Bytes words16le(const std::vector<uint16_t>& v) {
    Bytes b;
    for (uint16_t s : v) put16le(b, s);
    return b;
}

// High byte first, for the formats whose samples are stored big-endian.
Bytes words16be(const std::vector<uint16_t>& v) {
    Bytes b;
    for (uint16_t s : v) put16be(b, s);
    return b;
}

// A 2 x 2 x 1 MRC header in the byte order its stamp byte names (0x44
// little-endian, 0x11 big-endian, 0: none, read little-endian), then 8
// bytes of data.
Bytes mrcHead(uint32_t mode, uint8_t stamp) {
    Bytes b;
    for (uint32_t v : {2u, 2u, 1u, mode}) stamp == 0x11 ? put32be(b, v) : put32le(b, v);
    // The resize fills everything after the four words with 1, and the next line clears only bytes
    // 16 to 1023. The eight data bytes therefore stay 1.
    b.resize(1024 + 8, 1);
    std::fill(b.begin() + 16, b.begin() + 1024, 0);
    // This has to follow the clearing above, which covers bytes 212 and 213 too.
    b[212] = b[213] = stamp;
    return b;
}

// One file and what its reader must deliver. A case that is refused outright expects a 0 x 0
// bitmap and an empty grey list.
struct GreyCase {
    const char* name;
    // Serves both as the extension of the file written and as the row it is read through.
    const char* format;
    Bytes data;
    int32_t page;
    ImageResult result;  // with kLoadKeepIncomplete, 4 comes with the rows read
    int width, height;
    Bytes grey;          // expected first channel, top row first
    int pages;           // expected page count, 0: not checked
};

class ScienceLayouts : public fmtest::FormatFileTest {
protected:
    // Loads each case through its own row with incomplete images kept, then compares result, size,
    // first channel and, where given, page count. A failed ASSERT leaves this helper only, so the
    // later cases of the table are then not run.
    void expectGrey(const std::vector<GreyCase>& cases) {
        for (const GreyCase& c : cases) {
            fmtest::Loaded l;
            // Cases of one format share a file name, so each one is loaded before the next is
            // written over it.
            loadAs(&l, file(std::string("case.") + c.format, c.data), c.format, c.page, kLoadKeepIncomplete);
            // The result is checked before the bitmap, because the size and samples mean little
            // once the load ended in another way.
            ASSERT_EQ(c.result, l.result) << c.name << " " << l.info.message;
            ASSERT_EQ(c.width, l.bm.width) << c.name;
            ASSERT_EQ(c.height, l.bm.height) << c.name;
            EXPECT_EQ(c.grey, greyOf(l.bm)) << c.name;
            if (c.pages) {
                EXPECT_EQ(c.pages, l.info.imageCount) << c.name;
            }
        }
    }
};

// Covers three rules: a page past the end gives the last slice, 8-bit samples are kept as stored,
// and deeper ones are stretched between the lowest and highest value of the slice.
TEST_F(ScienceLayouts, VolumesDeliverTheSliceAskedFor) {
    Bytes slices;
    // Four equal bytes a slice, worth ten times its number: slice 19 holds 190, so a wrong slice
    // shows at once.
    for (int z = 0; z < 20; ++z) slices.insert(slices.end(), 4, uint8_t(10 * z));
    const std::vector<std::string> u8 = {"DataType=AVW_UNSIGNED_CHAR", "Width=2", "Height=2", "Depth=20"};
    std::vector<std::string> stopped = u8;
    // Width=7 comes after the key that ends the header, so it must not replace the earlier
    // Width=2.
    stopped.insert(stopped.end(), {"MoreInformation=-1", "Width=7"});
    // There is no Depth key here, and one page is expected.
    std::vector<std::string> deep = {"DataType=AVW_SIGNED_SHORT", "Width=3", "Height=1", "NumVols=1"};
    // Signed 16-bit samples -300, 0, 1000 across the slice's range.
    const Bytes signedRow = words16le({uint16_t(-300), 0, 1000});
    // Across 0 to 1000, the value 500 gives 127.5 and 250 gives 63.75; both lose their fraction.
    // The flat image has no range to stretch and must come out 0, not divide by zero.
    std::vector<uint16_t> ramp = {0, 500, 1000, 250}, flat(4, 777);
    // Signed samples -300, 0 and 1000 span 1300, so 0 becomes 300 * 255 / 1300 = 58. In the short
    // MRI file the lone 5 is half a row and is dropped, leaving 100 and 300 to set the range.
    // Eight bytes of avw data hold two slices, so page 5 is black, but size and page count still
    // come from the header.
    expectGrey({
        {"avw page 19 of 20", "avw", avw(u8, slices), 19, kImageOk, 2, 2, Bytes(4, 190), 20},
        {"avw page past the last", "avw", avw(u8, slices), 40, kImageOk, 2, 2, Bytes(4, 190), 20},
        {"avw keys after MoreInformation=-1", "avw", avw(stopped, slices), 1, kImageOk, 2, 2, Bytes(4, 10), 20},
        {"avw signed shorts stretched", "avw", avw(deep, signedRow), 0, kImageOk, 3, 1, {0, 58, 255}, 1},
        {"male mri ramp", "pd", maleMri(7900, 2, 2, ramp), 0, kImageOk, 2, 2, {0, 127, 255, 63}, 1},
        {"male ct flat", "fre", maleMri(3416, 2, 2, flat), 0, kImageOk, 2, 2, Bytes(4, 0), 1},
        // Short data keep the rows present: the first row stretched on its own.
        {"male mri short", "pd", maleMri(7900, 2, 2, {100, 300, 5}), 0, kImageReadError, 2, 2, {0, 255, 0, 0}, 0},
        {"avw slice past the file", "avw", avw(u8, Bytes(8, 9)), 5, kImageReadError, 2, 2, Bytes(4, 0), 20},
    });
}

// Samples of 16 bits are rounded to 8, while floats are clamped to 0..1, multiplied by 255 and cut
// to an integer.
TEST_F(ScienceLayouts, FloatRastersClampAndRound) {
    // 0x12AB is 4779, and 4779 / 257 is 18.6, so rounding gives 19 where the high byte alone would
    // give 18.
    const Bytes rgb16 = words16be({0x12AB, 0xFF00, 0x0001});
    // The size of the PFM scale divides the samples: 0.5 at scale -2 is 0.25, which gives 63. Its
    // sign names the byte order, negative for little-endian. Rows are stored bottom-up, so 0.25,
    // stored second, is on top, and in the short file the one row present is the lower one. The
    // short KRO file stores its rows top-down, so there the lower row is the black one.
    expectGrey({
        {"kro 16-bit rounds to 8 bits", "kro", kro(1, 1, 16, 3, rgb16), 0, kImageOk, 1, 1, {19}, 0},
        {"kro grey from our writer", "kro", kro(2, 1, 8, 1, {7, 200}), 0, kImageOk, 2, 1, {7, 200}, 0},
        {"kro short rows", "kro", kro(2, 2, 8, 1, {7, 200, 1}), 0, kImageReadError, 2, 2, {7, 200, 0, 0}, 0},
        {"pfm scale -1", "pfm", pfm("Pf\n4 1\n-1.0\n", {0.5f, 3.0f, -0.1f, kNaN}, false), 0, kImageOk, 4, 1,
         {127, 255, 0, 0}, 0},
        {"pfm scale -2", "pfm", pfm("Pf\n1 1\n-2.0\n", {0.5f}, false), 0, kImageOk, 1, 1, {63}, 0},
        {"pfm big-endian, rows bottom-up", "pfm", pfm("Pf\n1 2\n1.0\n", {1.0f, 0.25f}, true), 0, kImageOk, 1, 2,
         {63, 255}, 0},
        {"pfm short", "pfm", pfm("Pf\n1 2\n-1.0\n", {1.0f}, false), 0, kImageReadError, 1, 2, {0, 255}, 0},
        {"hf clamps", "hf", hf(2, {0.5f, 1.5f, -1.0f, kNaN}), 0, kImageOk, 2, 2, {127, 255, 0, 0}, 0},
    });
}

// Padding is filled with 0xEE, which no real sample equals, so a reader that takes its stride from
// the picture width instead of the tile size fails the comparison.
TEST_F(ScienceLayouts, LaboratoryRastersSkipTheirPadding) {
    // FIT 5 x 3, 3 channels, tiles of 4 x 2: rows padded to 8 samples, planes to 4 rows.
    const int w = 5, h = 3, tw = 4, th = 2, pw = 8, ph = 4;
    // Channel, row and column can be read back from the value: channel 1, row 2, column 4 is 84.
    // The largest is 144, so nothing wraps.
    auto value = [](int c, int y, int x) { return uint8_t(60 * c + 10 * y + x); };
    Bytes planes, rows, pixels;
    // Planes are padded in both directions, 3 x 4 x 8 = 96 bytes; a plane read with 3 rows instead
    // of 4 would put the next one out of step.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) planes.push_back(x < w && y < h ? value(c, y, x) : 0xEE);
    // In the two interleaved orders only the width is padded, so there are 3 x 3 x 8 = 72 bytes
    // and no fourth row.
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < pw; ++x) rows.push_back(x < w ? value(c, y, x) : 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pw; ++x)
            for (int c = 0; c < 3; ++c) pixels.push_back(x < w ? value(c, y, x) : 0xEE);
    Bytes red;  // channel 0 (red) of each order
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) red.push_back(value(0, y, x));
    Bytes blueFirst;  // colour model 9: the first stored channel is blue
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) blueFirst.push_back(value(2, y, x));
    const Bytes ramp = {0, 40, 80, 120, 160, 200};
    const Bytes kontronFile = [&] {
        Bytes b;
        // Width 3 and height 2 follow the signature; the samples start at 128 and end the file.
        put16be(b, 0x0100), put32be(b, 0x47126DB0), put16le(b, 3), put16le(b, 2);
        b.resize(128, 0);
        b.insert(b.end(), ramp.begin(), ramp.end());
        return b;
    }();
    Bytes jovian;
    put16be(jovian, 0x5649), jovian.push_back(1), put16le(jovian, 4), put16le(jovian, 1), put16le(jovian, 0),
        put16le(jovian, 0), jovian.push_back(12);
    jovian.resize(16, 0);
    // Twelve palette entries of 6-bit levels: entry 10 is full red and entry 3 full blue. The
    // expected red channel is 255 for the first, since 63 is scaled to 255, and 0 for the second.
    for (int i = 0; i < 12; ++i) jovian.insert(jovian.end(), {uint8_t(i == 10 ? 63 : 0), 0, uint8_t(i == 3 ? 63 : 0)});
    // The high nibble comes first: A3 3A is the indices 10, 3, 3, 10, hence 255, 0, 0, 255. With
    // the nibbles swapped the row would read 0, 255, 255, 0.
    jovian.insert(jovian.end(), {0xA3, 0x3A});
    // This layout has no header: the samples start the file, and size, channels, depth and
    // signature stand in a 32-byte trailer.
    Bytes idc = ramp;
    put32be(idc, 3), put32be(idc, 2), put16be(idc, 1), put16be(idc, 8);
    idc.resize(idc.size() + 12, 0);
    putText(idc, "IDC21"), idc.resize(idc.size() + 3, 0);
    Bytes im5(80, 0);
    im5[1] = 'i', im5[4] = 3, im5[8] = 1, im5[12] = 1, im5[48] = 16;
    // 0x0180 lies halfway between the other two, so the stretch gives 127.5, cut to 127.
    const Bytes im5Samples = words16le({0x0100, 0x0180, 0x0200});
    im5.insert(im5.end(), im5Samples.begin(), im5Samples.end());
    // In the fit calls the fourth number is the storage order (4 planes, 2 rows, 1 pixels), the
    // fifth the orientation and the sixth the colour model. The bottom-up negative case swaps the
    // two rows and inverts them: the stored row 120, 160, 200 comes out on top as 135, 95, 55.
    expectGrey({
        {"fit planes", "fit", fit(w, h, 3, 4, 1, 0, tw, th, planes), 0, kImageOk, w, h, red, 0},
        {"fit row-interleaved", "fit", fit(w, h, 3, 2, 1, 0, tw, th, rows), 0, kImageOk, w, h, red, 0},
        {"fit pixel-interleaved", "fit", fit(w, h, 3, 1, 1, 0, tw, th, pixels), 0, kImageOk, w, h, red, 0},
        {"fit blue first", "fit", fit(w, h, 3, 1, 1, 9, tw, th, pixels), 0, kImageOk, w, h, blueFirst, 0},
        {"fit bottom-up negative grey", "fit", fit(3, 2, 1, 1, 4, 1, 1, 1, ramp), 0, kImageOk, 3, 2,
         {135, 95, 55, 255, 215, 175}, 0},
        {"kontron", "kntr", kontronFile, 0, kImageOk, 3, 2, ramp, 0},
        {"jovian nibbles and 6-bit palette", "vi", jovian, 0, kImageOk, 4, 1, {255, 0, 0, 255}, 0},
        {"core idc trailer", "icd", idc, 0, kImageOk, 3, 2, ramp, 0},
        {"im5 16-bit stretched", "im5", im5, 0, kImageOk, 3, 1, {0, 127, 255}, 0},
    });
}

TEST_F(ScienceLayouts, IrisCtInkBecomesRgb) {
    // Full black ink and no ink at all.
    Bytes ct;
    put32be(ct, 0xF8008200), put32be(ct, 0), put32be(ct, 0), put16le(ct, 2), put16le(ct, 1);
    ct.resize(266, 0);
    // Four ink bytes a pixel with black last: the first pixel has black 255 alone, the second no
    // ink.
    ct.insert(ct.end(), {0, 0, 0, 255, 0, 0, 0, 0});
    fmtest::Loaded l;
    loadAs(&l, file("ink.ct", ct), "ct");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("Iris CT", l.info.formatText);
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    for (int c = 0; c < 3; ++c) {
        // Only bounds are tested, since the ink conversion need not reach exact black or white.
        EXPECT_LT(rgb.data[size_t(c)], 64) << c;
        EXPECT_GT(rgb.data[size_t(3 + c)], 240) << c;
    }
}

TEST_F(ScienceLayouts, SatelliteImages) {
    Bytes avhrr(1024, 0);
    avhrr[0] = 0xD5, avhrr[1] = 0xC8, avhrr[35] = 3, avhrr[37] = 1;
    // Shifting right by 7 and keeping 8 bits turns 0x3F80 into 0x7F and 0x7FFF into 0xFF. 0x8000
    // becomes 0 because bit 15 is ignored.
    const Bytes avhrrSamples = words16be({0x3F80, 0x8000, 0x7FFF});
    // A stored v stands for (v + 32767) / 100 - 30. The values run from -30 to 300.67, and the
    // stored 100 is 298.67, so it becomes 328.67 * 255 / 330.67 = 253.
    avhrr.insert(avhrr.end(), avhrrSamples.begin(), avhrrSamples.end());
    // Type 2, iscale 100, ioff -30: the stored 0 is 297.67, -32767 is -30.
    const Bytes sir2 = byuSir(3, 2, -30, 100, 2, words16be({0, uint16_t(-32767), 0, 100, 200, 300}));
    Bytes floats;
    // Stored 1, NaN, then 3, 2, with the second row shown on top: 3 gives 255, 2 gives 127 and 1
    // gives 0. NaN must not enter the range, or no stretch would come out.
    for (float f : {1.0f, kNaN, 3.0f, 2.0f}) putF32(floats, f, true);
    Bytes spotFile = spot(4, 2, 1, 40);
    Bytes spotGrey;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) spotGrey.push_back(uint8_t(10 * y + 3 * x));
    Bytes spotShort = spot(4, 2, 1, 40);
    // Each record is 40 bytes, so the second keeps only 10 of them, fewer than the 32 that come
    // before its samples. Row 0 stays whole and row 1 is black.
    spotShort.resize(spotShort.size() - 30);
    // TMSat: 1020 x 1020 bytes from the first, and nothing else.
    Bytes tmsat(1020 * 1020);
    // Each row starts 229 further round the byte range than the one above, so rows delivered
    // upside down would not match.
    for (size_t i = 0; i < tmsat.size(); ++i) tmsat[i] = uint8_t(i * 7 + i / 1020);
    Bytes tmsatOver = tmsat;
    // With no header to look at, the exact file size is what identifies this format; a single
    // extra byte must lead to a refusal.
    tmsatOver.push_back(0);
    // The sir bytes are signed: 0x80 is the lowest value and gives 0, 0x7F the highest and gives
    // 255. In the short type 2 file the only stored row is the bottom one, so the top row is
    // black.
    expectGrey({
        {"tmsat", "imi", tmsat, 0, kImageOk, 1020, 1020, tmsat, 0},
        {"tmsat one byte over", "imi", tmsatOver, 0, kImageNotRecognised, 0, 0, {}, 0},
        {"avhrr bits 7 to 14", "sst", avhrr, 0, kImageOk, 3, 1, {0x7F, 0, 0xFF}, 0},
        // Rows arrive bottom-up: the second stored row is the top one.
        {"sir type 2", "byusir", sir2, 0, kImageOk, 3, 2, {253, 254, 255, 252, 0, 252}, 0},
        {"sir flat", "byusir", byuSir(2, 1, 0, 1, 2, words16be({5, 5})), 0, kImageOk, 2, 1, {0, 0}, 0},
        {"sir floats", "byusir", byuSir(2, 2, 0, 1, 4, floats), 0, kImageOk, 2, 2, {255, 127, 0, 0}, 0},
        {"sir bytes", "byusir", byuSir(2, 1, 0, 1, 1, {0x80, 0x7F}), 0, kImageOk, 2, 1, {0, 255}, 0},
        {"sir short type 2", "byusir", byuSir(2, 2, 0, 1, 2, words16be({1, 2})), 0, kImageReadError, 2, 2,
         {0, 0, 0, 255}, 0},
        {"spot one band", "spot", spotFile, 0, kImageOk, 4, 2, spotGrey, 0},
        {"spot short band record", "spot", spotShort, 0, kImageReadError, 4, 2,
         {0, 3, 6, 9, 0, 0, 0, 0}, 0},
    });
}

// Four camera formats with different ways down to 8 bits: PCO stretches its own range, WinMIPS
// uses a window from the header, Starlight keeps the high byte, and BIAS depends on the sample
// depth.
TEST_F(ScienceLayouts, DeepCameraFrames) {
    auto pco = [](const std::vector<uint16_t>& s) {
        Bytes b;
        putText(b, "PCO-");
        // The 32 is where the samples start. The fields end at byte 20, so a reader that ignored
        // this offset would take the padding as samples.
        put32le(b, 0), put32le(b, 32), put32le(b, 2), put32le(b, 2);
        b.resize(32, 0);
        const Bytes d = words16le(s);
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    // Makes a one-row image as wide as the sample list, with the window levels a and b at 118 and
    // 120.
    auto winmips = [](uint16_t a, uint16_t b, const std::vector<uint16_t>& s) {
        Bytes f;
        put32be(f, 0xFC312201);
        f.resize(68, 0);
        put16le(f, uint16_t(s.size())), put16le(f, 1);
        f.resize(118, 0);
        put16le(f, a), put16le(f, b);
        f.resize(290, 0);
        const Bytes d = words16le(s);
        f.insert(f.end(), d.begin(), d.end());
        return f;
    };
    Bytes starlight = words16le({0x1234});
    // 500 x 291 samples of 2 bytes make exactly 291000 bytes, the size that identifies the file.
    starlight.resize(291000, 0);
    // The first stored sample belongs to the bottom row, so it is expected after 290 empty rows,
    // and only its high byte 0x12 remains.
    Bytes starlightBottom(500 * 290, 0);
    starlightBottom.push_back(0x12);
    starlightBottom.resize(500 * 291, 0);
    Bytes biasFloats;
    for (float f : {-1.0f, 0.0f, 1.0f, kNaN}) putF32(biasFloats, f, false);
    // In the window 1000 to 4000, 500 is clamped to 0, 2500 is halfway and gives 127, and 4095 is
    // clamped to 255; equal levels give black. The first bias case has b - a = 104 bytes before
    // its samples. Its 1-bit rows start at the top bit, so A0 40 lights columns 0, 2 and 9. 0xFF00
    // / 257 rounds to 254, where the high byte alone would give 255.
    expectGrey({
        {"pco 1000..3000", "b16", pco({1000, 2000, 3000, 1500}), 0, kImageOk, 2, 2, {0, 127, 255, 63}, 0},
        {"pco flat", "b16", pco({9, 9, 9, 9}), 0, kImageOk, 2, 2, Bytes(4, 0), 0},
        {"pco short", "b16", pco({10, 20}), 0, kImageReadError, 2, 2, {0, 255, 0, 0}, 0},
        {"winmips window", "winm", winmips(4000, 1000, {500, 2500, 4095}), 0, kImageOk, 3, 1, {0, 127, 255}, 0},
        {"winmips equal levels", "winm", winmips(7, 7, {0, 7, 9}), 0, kImageOk, 3, 1, {0, 0, 0}, 0},
        {"starlight bottom-up", "aip", starlight, 0, kImageOk, 500, 291, starlightBottom, 0},
        {"bias samples after b - a", "bias", bias(24, 128, 2, 1, 8, {5, 6}), 0, kImageOk, 2, 1, {5, 6}, 0},
        {"bias 1-bit rows of 2 bytes", "bias", bias(0, 0, 10, 1, 1, {0xA0, 0x40}), 0, kImageOk, 10, 1,
         {255, 0, 255, 0, 0, 0, 0, 0, 0, 255}, 0},
        {"bias 16-bit rounds to 8 bits", "bias", bias(0, 0, 2, 1, 16, words16le({0x1234, 0xFF00})), 0, kImageOk, 2, 1,
         {18, 254}, 0},
        {"bias floats", "bias", bias(0, 0, 4, 1, 32, biasFloats), 0, kImageOk, 4, 1, {0, 127, 255, 0}, 0},
    });
}

// The result codes matter as much as the texts: here kImageNotRecognised comes with an empty
// message, while kImageTryNext names what the reader cannot handle.
TEST_F(ScienceLayouts, RefusalsNameTheProblem) {
    // Grouped by format, since expectRefusals takes one format name with its list. Many refused
    // files differ in one detail from a file that loads, such as an extra byte, another depth or a
    // wrong tile size.
    const std::vector<std::pair<const char*, std::vector<fmtest::Refusal>>> tables = {
        {"avw",
         {{"no data type", avw({"Width=2"}, Bytes(4, 0)), kImageNotRecognised, ""},
          {"no offset",
           [] {
               Bytes b;
               // The first line ends without the number that tells where the data start.
               putText(b, "AVW_ImageFile 1.0\nWidth=2\n");
               return b;
           }(),
           kImageTryNext, "Malformed first line in AVW_ImageFile"},
          {"complex", avw({"DataType=AVW_COMPLEX"}, {}), kImageTryNext,
           "Analyze COMPLEX format not currently supported"},
          {"colour", avw({"DataType=AVW_COLOR"}, {}), kImageTryNext, "Analyze COLOR format not currently supported"},
          {"unknown", avw({"DataType=AVW_QUAD"}, {}), kImageTryNext, "Unrecognized Analyze format"}}},
        {"mrc",
         {{"complex", mrcHead(4, 0), kImageTryNext, "MRC : complex samples (mode 4) not read !"},
          {"4-bit", mrcHead(101, 0), kImageTryNext, "MRC : 4-bit samples (mode 101) not read !"},
          {"mode 7", mrcHead(7, 0x11), kImageTryNext, "MRC : samples (mode 7) not read !"},
          {"negative extended header",
           [] {
               Bytes b = mrcHead(1, 0x44);
               // The top byte of the little-endian word at 92, the extended header size: setting
               // its high bit makes the size negative. The 0x44 stamp fixes the byte order, so the
               // word cannot be read the other way round.
               b[92 + 3] = 0x80;
               return b;
           }(),
           kImageTryNext, "MRC : Bad extended header size !"},
          {"no sensible byte order", mrcHead(7, 0), kImageNotRecognised, ""},
          {"cut header", Bytes(300, 1), kImageCorrupt, "MRC : truncated"}}},
        {"pd",
         {{"depth 8", maleMri(7900, 1, 1, {1}, 8), kImageNotRecognised, ""},
          {"header 100", maleMri(100, 1, 1, {1}), kImageNotRecognised, ""}}},
        {"kro",
         {{"bits 12", kro(1, 1, 12, 3, Bytes(6, 0)), kImageTryNext, "KRO : Unsupported bits per channel !"},
          {"two channels", kro(1, 1, 8, 2, Bytes(2, 0)), kImageNotRecognised, ""}}},
        {"pfm",
         {{"CR LF lines", pfm("PF\r\n1 1\r\n-1.0\r\n", {0, 0, 0}, false), kImageNotRecognised, ""},
          {"scale 0", pfm("PF\n1 1\n0\n", {0, 0, 0}, false), kImageNotRecognised, ""},
          {"scale inf", pfm("PF\n1 1\ninf\n", {0, 0, 0}, false), kImageNotRecognised, ""}}},
        {"hf",
         {{"one byte over",
           [] {
               Bytes b = hf(2, {0, 0, 0, 0});
               b.push_back(0);
               return b;
           }(),
           kImageNotRecognised, ""}}},
        {"fit",
         {{"data type 3", fit(1, 1, 1, 1, 1, 0, 1, 1, {0}, 3), kImageTryNext, "FIT : Bad data type !"},
          {"orientation 5", fit(1, 1, 1, 1, 5, 0, 1, 1, {0}), kImageTryNext, "FIT : Bad orientation !"},
          {"tile width 0", fit(1, 1, 1, 1, 1, 0, 0, 1, {0}), kImageTryNext, "FIT : Bad tile size !"}}},
        {"icd",
         {{"depth 12",
           [] {
               // More sample bytes than one pixel needs, so the depth of 12 is the thing refused.
               Bytes b(6, 0);
               put32be(b, 1), put32be(b, 1), put16be(b, 1), put16be(b, 12);
               b.resize(b.size() + 12, 0);
               putText(b, "IDC21");
               b.resize(b.size() + 3, 0);
               return b;
           }(),
           kImageTryNext, "IDC : Bad bit depth !"}}},
        {"ssi",
         {{"data type 1",
           [] {
               Bytes b;
               putText(b, "srisunim");
               // The second byte is the data type, 1 where the readable seed in the corpus has 0.
               // Size and depth are otherwise consistent with the single byte after offset 256.
               b.insert(b.end(), {0, 1, 8, 2, 0, 1, 0, 1});
               b.resize(257, 0);
               return b;
           }(),
           kImageTryNext, "SSI: Data type is not supported!"}}},
        {"kntr",
         {{"one byte over",
           [] {
               Bytes b;
               put16be(b, 0x0100), put32be(b, 0x47126DB0), put16le(b, 1), put16le(b, 1);
               // A 1 x 1 image ends at 128 + 1 = 129 bytes.
               b.resize(130, 0);
               return b;
           }(),
           kImageNotRecognised, ""}}},
        {"spot",
         {{"L below width + 32", spot(40, 1, 1, 60), kImageNotRecognised, ""},
          {"16 bits", spot(4, 1, 1, 40, 16), kImageNotRecognised, ""}}},
        {"imi", {{"one byte over", Bytes(1040401, 0), kImageNotRecognised, ""}}},
        // A header block alone that announces 32767 x 32767 values takes no memory for them.
        {"byusir", {{"huge and empty", byuSir(32767, 32767, 0, 1, 2, {}), kImageBadParameter, "BYU SIR : truncated"}}},
        {"aip", {{"one byte short", Bytes(290999, 0), kImageNotRecognised, ""}}},
        {"bias",
         {{"b below a", bias(30, 20, 1, 1, 8, {1}), kImageNotRecognised, ""},
          {"bits 4", bias(0, 0, 2, 1, 4, {1}), kImageNotRecognised, ""}}},
    };
    for (const auto& t : tables) expectRefusals(t.first, t.second);
}

// Calls imageGetInfo instead of a load. Since the files hold no samples, a reader that touched its
// data on this path would report an error.
TEST_F(ScienceLayouts, GetInfoReadsHeadersAlone) {
    // Files cut right after their headers still tell their size and depth.
    struct Case {
        const char* format;
        Bytes head;
        int width, height, pages;
    };
    // The empty sample lists leave the builders' headers alone, and the last argument of spot
    // leaves out its band records. Formats with a single image must report one page.
    const Case cases[] = {
        {"avw", avw({"DataType=AVW_FLOAT", "Width=300", "Height=200", "Depth=40"}, {}), 300, 200, 40},
        {"mrc", [] { Bytes b; for (uint32_t v : {120u, 80u, 9u, 1u}) put32be(b, v); b.resize(1024, 0); return b; }(),
         120, 80, 9},
        {"pd", maleMri(7900, 256, 128, {}), 256, 128, 1},
        {"kro", kro(640, 480, 16, 4, {}), 640, 480, 1},
        {"pfm", pfm("PF\n321 123\n-1.0\n", {}, false), 321, 123, 1},
        {"fit", fit(90, 70, 3, 4, 1, 0, 64, 64, {}), 90, 70, 1},
        {"spot", spot(3000, 2000, 3, 3100, 8, false), 3000, 2000, 1},
        {"byusir", byuSir(900, 700, 0, 1, 2, {}), 900, 700, 1},
        {"b16", [] { Bytes b; putText(b, "PCO-"); put32le(b, 0), put32le(b, 64), put32le(b, 1280), put32le(b, 1024);
                     b.resize(64, 0); return b; }(), 1280, 1024, 1},
    };
    for (const Case& c : cases) {
        const std::string p = file(std::string("head.") + c.format, c.head);
        // Zeroed for each case, so no number can be left over from the one before.
        ImageInfoRecord info{};
        ASSERT_EQ(kImageOk, imageGetInfo(p.c_str(), ws::formatIndex(c.format), 0, &info)) << c.format;
        EXPECT_EQ(c.width, info.width) << c.format;
        EXPECT_EQ(c.height, info.height) << c.format;
        EXPECT_EQ(c.pages, info.imageCount) << c.format;
        // The record may own memory after a successful call, so it is released before the next
        // case.
        infoFree(&info);
    }
}

TEST_F(ScienceLayouts, KroWriterRoundTrips) {
    struct Case {
        uint16_t type;
        uint32_t channels;
    };
    // One pixel type for each channel count the writer stores; the colour picture also serves the
    // RGBA bitmap.
    for (const Case& c : {Case{kPixRgba, 4}, Case{kPixRgb, 3}, Case{kPixGrey, 1}}) {
        const oracle::Image pic = ws::picture(13, 6, c.type == kPixGrey ? 1 : 3);
        BitmapRecord bm{};
        ASSERT_TRUE(ws::bitmapFrom(&bm, c.type, pic));
        const std::string p = path("round.kro");
        ASSERT_EQ(kImageOk, ws::save(&bm, "kro", p)) << c.channels;
        const Bytes written = fmtest::readFile(p);
        // A 20-byte header and unpadded rows of 13 pixels: 332 bytes for RGBA, 254 for RGB and 98
        // for grey. Row padding would show here even if the reader undid it.
        ASSERT_EQ(20 + 13 * 6 * c.channels, written.size());
        // Compares the header with one from the test's own builder, so a mistake shared by writer
        // and reader cannot cancel out.
        EXPECT_EQ(kro(13, 6, 8, c.channels, {}), Bytes(written.begin(), written.begin() + 20));
        fmtest::Loaded l;
        // Read back without a format index, which also proves that the written file is recognised.
        fmtest::load(&l, p);
        ASSERT_EQ(kImageOk, l.result) << c.channels;
        EXPECT_STREQ("AutoPano RAW format", l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm))) << c.channels;
        // Compared apart from the colours, because sameRgb looks at RGB only.
        EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(l.bm)) << c.channels;
        bitmapFree(&bm);
    }
    // Palette bitmaps are not taken as they stand.
    BitmapRecord pal{};
    ASSERT_TRUE(ws::bitmapFrom(&pal, kPixPalette, ws::picture(4, 4, 1)));
    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(ws::formatIndex("kro"));
    WriteCapability caps[kWriteCapabilityCount];
    // The question goes to the writer's capability table directly; nothing is saved.
    kroWriteCapabilities(caps);
    char ext[16];
    EXPECT_FALSE(writeCapsAccept(caps, &pal, ext, sizeof ext));
    bitmapFree(&pal);
}

}  // namespace
