// Radiance and Cineon: hand-made files from their layouts, the exact bytes
// of our writers, and round trips through them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/formats/film/film.h"
#include "tests/lib/formats/film/film_fixtures.h"

using fmtest::Bytes;
using namespace film_test;

namespace {

// Tests Radiance and Cineon at the level of bytes. Headers come from the fixture builders, pixel
// data is appended by hand, and loadBytes or imageLoad turns the result into a bitmap whose pixels
// are checked one by one. In the other direction, saved returns what a writer produced, so that
// header fields and samples can be compared before the file is read back. Tests that need an
// exposure or a display gamma fill in LoadParams themselves, because loadBytes takes only flags.
class FilmHdr : public fmtest::FormatFileTest {
protected:
    // Names the format instead of probing for it, and adds kLoadKeepIncomplete to whatever the
    // caller asks, so a picture cut short still delivers the rows it had along with its error
    // result.
    void loadBytes(fmtest::Loaded* out, const char* format, const Bytes& data, uint32_t flags = 0) {
        fmtest::load(out, file(std::string("in.") + format, data), 0, flags | kLoadKeepIncomplete,
                     formatIndexByName(format));
    }
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    Bytes saved(BitmapRecord* bm, const char* format) {
        const std::string p = path(std::string("out.") + format);
        EXPECT_EQ(kImageOk, ws::save(bm, format, p));
        return fmtest::readFile(p);
    }
};

// Grey is read straight from the row and repeated three times; other types are converted as a
// whole picture for each call, which suits the tiny images here.
std::vector<int> pixelRgb(const fmtest::Loaded& l, int x, int y) {
    const uint8_t* p = bitmapRow(&l.bm, y) + size_t(x) * l.bm.bytesPerPixel;
    if (l.bm.pixelType == kPixGrey) return {p[0], p[0], p[0]};
    const oracle::Image im = fmtest::rgbOf(l.bm);
    const uint8_t* q = im.data.data() + (size_t(y) * im.width + size_t(x)) * 3;
    return {q[0], q[1], q[2]};
}

// The whole entry has to match, name and value together.
bool hasInfo(const fmtest::Loaded& l, const std::string& entry) {
    for (int i = 0; i < l.info.infoCount; ++i)
        if (entry == l.info.info[i]) return true;
    return false;
}

// ---- Radiance

// Samples are linear light: the file's EXPOSURE comes off (its GAMMA line
// says how the picture was meant to be shown and leaves them as they are),
// then the load's exposure factor and display gamma apply once, whatever the
// row.
TEST_F(FilmHdr, RadianceSamplesThroughHeaderAndDisplay) {
    struct Case {
        const char* header;
        float factor, gamma;
        uint8_t rgbe[4];
        int want[3];
    };
    // A component is (m + 0.5) / 256 times two to the exponent less 128. For mantissa 50 with
    // exponent 130 that is 50.5 / 256 * 4 = 0.789, shown as 201, while 100 gives 1.57 and is cut
    // to white. Two EXPOSURE lines of 2 divide by 4: 128.5 / 256 * 2 / 4 = 0.251, shown as 64.
    const Case cases[] = {
        {"", 1.0f, 1.0f, {128, 64, 2, 128}, {128, 64, 2}},       // (m + 0.5) / 256
        {"", 1.0f, 1.0f, {200, 100, 50, 130}, {255, 255, 201}},  // above 1 is white
        {"", 1.0f, 1.0f, {255, 255, 255, 119}, {0, 0, 0}},
        {"", 1.0f, 2.2f, {128, 32, 0, 128}, {186, 99, 0}},                       // 0.5 and 0.125 shown at 2.2
        {"", 0.5f, 1.0f, {128, 64, 0, 129}, {128, 64, 0}},                       // the load's exposure factor
        {"EXPOSURE=2\nEXPOSURE=2", 1.0f, 1.0f, {128, 64, 0, 129}, {64, 32, 0}},  // exposures multiply
        {"GAMMA=0.454545", 1.0f, 1.0f, {128, 128, 128, 128}, {128, 128, 128}},   // as ImageMagick writes it
        {"GAMMA=0.45455", 1.0f, 2.2f, {165, 84, 0, 128}, {209, 154, 0}},         // shown at the display gamma once
    };
    for (const char* row : {"rad", "hdri"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row) + " " + c.header + " factor " + std::to_string(c.factor) + " gamma " +
                         std::to_string(c.gamma));
            // The newline is added only with a header line: an empty line ends a Radiance header,
            // so a stray one would cut it off before the resolution.
            Bytes b = radiance(std::string("#?RADIANCE") + (*c.header ? "\n" : "") + c.header, "-Y 1 +X 1");
            b.insert(b.end(), c.rgbe, c.rgbe + 4);
            const std::string p = file(std::string("s.") + row, b);
            LoadParams params;
            loadParamsInit(&params);
            params.formatIndex = int16_t(formatIndexByName(row));
            params.hdrExposure = c.factor;
            params.hdrGamma = c.gamma;
            fmtest::Loaded l;
            // Loads directly, since exposure and gamma travel in the parameters.
            l.result = imageLoad(p.c_str(), &l.bm, &params, &l.info);
            ASSERT_EQ(kImageOk, l.result);
            const std::vector<int> got = pixelRgb(l, 0, 0);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.want[k], got[size_t(k)], 1) << k;
        }
    }
}

TEST_F(FilmHdr, RadianceWriterBytesAndRoundTrip) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 2, 1));
    const uint8_t pixels[6] = {1, 1, 1, 255, 0, 0};
    std::memcpy(bitmapRow(&bm, 0), pixels, 6);
    const Bytes out = saved(&bm, "rad");
    bitmapFree(&bm);
    // Linear light: display values raised to 2.2, (1 / 255)^2.2 = 170 x 2^-25.
    const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
    // Two pixels of four bytes each: scanlines under eight pixels are stored flat, without
    // run-length coding.
    ASSERT_EQ(text.size() + 8, out.size());
    EXPECT_EQ(text, std::string(out.begin(), out.begin() + long(text.size())));
    // The exponent byte is biased by 128 and the mantissa counts 256ths, so 170 with 111 is 170 /
    // 256 * 2^-17 = 170 * 2^-25. Full red is 128 / 256 * 2^1 = 1, hence 128 with 129.
    EXPECT_EQ((Bytes{170, 170, 170, 111, 128, 0, 0, 129}), Bytes(out.begin() + long(text.size()), out.end()));
    {  // not probed, but found by its extension after the Pixar row that shares it
        fmtest::Loaded l;
        fmtest::load(&l, file("by_extension.pic", out));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(formatIndexByName("rad"), l.info.formatIndex);
        // Shown at the library's default gamma 1: linear light, 1 for white.
        EXPECT_EQ((std::vector<int>{255, 0, 0}), pixelRgb(l, 1, 0));
    }
    // Read as the program reads it, through the display gamma 2.2: every grey
    // level comes back, and colours within the shared exponent's precision
    // (a channel far darker than its pixel's brightest keeps less), in wide
    // scanlines too.
    for (int width : {256, 9000}) {
        BitmapRecord src{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&src, kPixRgb, 4, width, 3));
        // Row 0 is a grey ramp that starts again every 256 pixels. The other rows climb at a
        // different rate in each channel and wrap: at x = 100, y = 1 the pixel is 185, 29, 129.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) bitmapRow(&src, y)[3 * x + c] = uint8_t(y == 0 ? x : x * (c + 1) + y * 85);
        const std::string p = path("round.rad");
        ASSERT_EQ(kImageOk, ws::save(&src, "rad", p));
        LoadParams params;
        loadParamsInit(&params);
        params.formatIndex = int16_t(formatIndexByName("rad"));
        params.hdrGamma = 2.2f;
        fmtest::Loaded l;
        l.result = imageLoad(p.c_str(), &l.bm, &params, &l.info);
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image a = fmtest::rgbOf(src), b = fmtest::rgbOf(l.bm);
        ASSERT_EQ(a.data.size(), b.data.size());
        // Splits both pictures the same way, the grey row for an exact comparison and the
        // remaining rows for a tolerant one. Only the data is cut; the stated sizes stay as they
        // were.
        oracle::Image greyA = a, greyB = b, colourA = a, colourB = b;
        const size_t greys = size_t(width) * 3;
        greyA.data.resize(greys), greyB.data.resize(greys);
        colourA.data.erase(colourA.data.begin(), colourA.data.begin() + long(greys));
        colourB.data.erase(colourB.data.begin(), colourB.data.begin() + long(greys));
        EXPECT_TRUE(fmtest::sameRgb(greyA, greyB)) << width;
        // With a peak of 255, 38 dB allows a root mean square error of about 3.2 levels.
        EXPECT_GE(rd::psnr(colourA, colourB), 38.0) << width;
        bitmapFree(&src);
    }
}

TEST_F(FilmHdr, RadianceHeadersAndScanlines) {
    // Six pixels of red 0, 10 .. 50 in file order under each resolution line.
    struct Order {
        const char* what;
        const char* resolution;
        int width, height;
        int x, y, red;  // a pixel of the picture delivered
    };
    // In the first order pixel (1, 1) of a picture two wide is the fourth in the file, red 30.
    // With both axes reversed the file's last pixel, 50, lands at the top left and its first, 0,
    // at the bottom right.
    const Order orders[] = {
        // X before Y: scanlines are columns of the stated picture, delivered as rows
        {"X first", "+X 3 -Y 2", 2, 3, 1, 1, 30},
        // Y first: +Y puts the first scanline at the bottom, -X starts at the right
        {"+Y -X", "+Y 2 -X 3", 3, 2, 0, 0, 50},
        {"+Y -X, last pixel", "+Y 2 -X 3", 3, 2, 2, 1, 0},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.what);
        Bytes b = radiance("#?RADIANCE", o.resolution);
        // Exponent 128 makes the shown value equal the mantissa: 50.5 / 256 * 255 is 50.3, so red
        // comes out as 50.
        for (int i = 0; i < 6; ++i) b.insert(b.end(), {uint8_t(10 * i), 0, 0, 128});
        fmtest::Loaded l;
        loadBytes(&l, "rad", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(o.width, l.bm.width);
        EXPECT_EQ(o.height, l.bm.height);
        EXPECT_EQ(o.red, pixelRgb(l, o.x, o.y)[0]);
    }
    {  // old-style runs: counts 2 + 256 = 258 copies; a run first in a scanline repeats black
        // The spaces around the FORMAT value are deliberate and must not stop the file from being
        // recognised.
        Bytes b = radiance("FORMAT= 32-bit_rle_rgbe ", "-Y 2 +X 260");
        b.insert(b.end(), {9, 8, 7, 128, 1, 1, 1, 2, 1, 1, 1, 1, 5, 5, 5, 128});
        b.insert(b.end(), {1, 1, 1, 255, 1, 1, 1, 5, 6, 6, 6, 128});  // 255 + 1280 copies stop at 260
        fmtest::Loaded l;
        loadBytes(&l, "rad", b);
        ASSERT_EQ(kImageOk, l.result);
        // One pixel and 258 copies fill columns 0 to 258, so this is the last copy and the next
        // column holds the literal that follows.
        EXPECT_EQ((std::vector<int>{9, 8, 7}), pixelRgb(l, 258, 0));
        EXPECT_EQ((std::vector<int>{5, 5, 5}), pixelRgb(l, 259, 0));
        EXPECT_EQ((std::vector<int>{0, 0, 0}), pixelRgb(l, 259, 1));
    }
    {  // width 7: a scanline beginning 2, 2 is flat
        // Eight pixels is the least width for the newer coding, so below it the pair 2, 2 is
        // ordinary colour and not a scanline marker.
        Bytes b = radiance("", "-Y 1 +X 7");
        for (int i = 0; i < 7; ++i) b.insert(b.end(), {2, 2, uint8_t(i), 128});
        fmtest::Loaded l;
        loadBytes(&l, "rad", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{2, 2, 6}), pixelRgb(l, 6, 0));
    }
    {  // new-style: runs and literals stop at the scanline's end
        Bytes b = radiance("", "-Y 2 +X 8");
        // The components are coded one after another. The red run asks for 127 copies and stops at
        // 8. Green has three literals and then a run of 8 cut to the 5 pixels left. Blue and the
        // exponents are plain runs of 8.
        const Bytes line = {2, 2, 0, 8, 0xFF, 40, 3, 1, 2, 3, 0x88, 50, 0x88, 60, 0x88, 128};
        b.insert(b.end(), line.begin(), line.end());
        b.insert(b.end(), {2, 2, 0, 8, 0x88, 1, 0x88, 2, 0x88, 3, 8, 128, 128, 128, 128, 128, 128, 128, 128});
        fmtest::Loaded l;
        loadBytes(&l, "rad", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{40, 50, 60}), pixelRgb(l, 7, 0));
        EXPECT_EQ((std::vector<int>{1, 2, 3}), pixelRgb(l, 3, 1));
        // The scanline marker states a width of 9 in a picture 8 wide, which must end as a read
        // error and not be taken for flat pixels.
        Bytes wrong = radiance("", "-Y 1 +X 8");
        wrong.insert(wrong.end(), {2, 2, 0, 9, 0x88, 1, 0x88, 2, 0x88, 3, 0x88, 128});
        fmtest::Loaded bad;
        loadBytes(&bad, "rad", wrong);
        EXPECT_EQ(kImageReadError, bad.result);
    }
    Bytes pixel = {1, 2, 3, 128};
    // Appends one complete pixel, so that the files built with it are refused for their header and
    // not for lack of data. Inside this test it hides the fixture function of the same name.
    auto with = [&](Bytes b) {
        b.insert(b.end(), pixel.begin(), pixel.end());
        return b;
    };
    // Extends a valid FORMAT value, so that a comparison of just its beginning would accept it
    // wrongly.
    const std::string longName(80, 'x');
    expectRefusals("rad", {{"xyze", with(radiance("FORMAT=32-bit_rle_xyze", "-Y 1 +X 1")), kImageNotRecognised, ""},
                           {"longer value", with(radiance("FORMAT=32-bit_rle_rgbe" + longName, "-Y 1 +X 1")),
                            kImageNotRecognised, ""},
                           {"no empty line", Bytes{'F', 'O', '\n', '-', 'Y'}, kImageNotRecognised, ""},
                           {"no X", with(radiance("", "-Y 1 +Z 1")), kImageNotRecognised, ""},
                           {"size 0", with(radiance("", "-Y 0 +X 1")), kImageNotRecognised, ""}});
}

// ---- Cineon

TEST_F(FilmHdr, CineonWriterRoundTrips) {
    for (uint16_t type : {kPixRgb, kPixRgba}) {
        BitmapRecord bm{};
        ASSERT_TRUE(rd::pattern(&bm, type, 13, 5));
        const Bytes out = saved(&bm, "cin");
        const int channels = type == kPixRgba ? 4 : 3;
        // A 2048-byte header, then one byte a sample with no padding between rows: 13 * 5 * 3 =
        // 195 bytes for RGB and 260 for RGBA.
        ASSERT_EQ(2048u + 13 * 5 * channels, out.size());
        EXPECT_EQ(channels, out[193]);
        // The depth bytes of successive channels lie 28 bytes apart. The same four values are
        // expected for both types, so the fourth stays 0 even when alpha is written.
        EXPECT_EQ((Bytes{8, 8, 8, 0}), (Bytes{out[198], out[226], out[254], out[282]}));
        EXPECT_EQ(5, out[681]);
        // The string is built up to the first zero byte, so this also requires the field to end
        // right after the text.
        EXPECT_EQ(std::string("V4.5"), std::string(reinterpret_cast<const char*>(out.data() + 24)));
        fmtest::Loaded l;
        loadBytes(&l, "cin", out);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm)));
        EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(l.bm));
        bitmapFree(&bm);
    }
}

TEST_F(FilmHdr, CineonTenBitForms) {
    {  // three channels: one word a pixel
        Bytes b = cineon(2, 1, 3, 10);
        // Samples sit at bits 22, 12 and 2 of a big-endian word, with the two lowest bits unused.
        // Ten bits become eight by dropping two: 1023 gives 255, 512 gives 128 and 4 gives 1.
        put32be(b, 1023u << 22 | 512u << 12 | 4u << 2), put32be(b, 0x3FCu << 22);
        fmtest::Loaded l;
        loadBytes(&l, "cin", b, kLoadInfoTexts);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{255, 128, 1}), pixelRgb(l, 0, 0));
        EXPECT_EQ((std::vector<int>{255, 0, 0}), pixelRgb(l, 1, 0));
        EXPECT_EQ(10, l.info.bits);
        EXPECT_EQ(3, l.info.components);
        // Two pixels of three channels, each 10-bit sample counted as two bytes: 12.
        EXPECT_EQ(2 * 3 * 2, l.info.bytesPerPlane);
    }
    {  // grey: three samples a word, running on across rows
        Bytes b = cineon(4, 2, 1, 10);
        // Sample n, counted from 1, holds 4n and so reads as n. The second row starts with the
        // fifth sample, in the middle of the second word, because rows do not begin on a word of
        // their own. The ninth sample is spare.
        put32be(b, 4u << 22 | 8u << 12 | 12u << 2), put32be(b, 16u << 22 | 20u << 12 | 24u << 2);
        put32be(b, 28u << 22 | 32u << 12 | 36u << 2);
        fmtest::Loaded l;
        loadBytes(&l, "cin", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(4, pixelRgb(l, 3, 0)[0]);
        EXPECT_EQ(5, pixelRgb(l, 0, 1)[0]);
        EXPECT_EQ(8, pixelRgb(l, 3, 1)[0]);
    }
    {  // two channels: grey and alpha, three samples a word
        Bytes b = cineon(3, 1, 2, 10);
        // Grey and alpha alternate across the word boundary: 400 and 800, 40 and 1000, 1020 and 4,
        // which come out as 100 with 200, 10 with 250, and 255 with 1.
        put32be(b, 400u << 22 | 800u << 12 | 40u << 2), put32be(b, 1000u << 22 | 1020u << 12 | 4u << 2);
        fmtest::Loaded l;
        loadBytes(&l, "cin", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{100, 100, 100}), pixelRgb(l, 0, 0));
        EXPECT_EQ((Bytes{200, 250, 1}), fmtest::alphaOf(l.bm));
    }
}

TEST_F(FilmHdr, CineonDepthsPackingsAndInterleaves) {
    struct Case {
        const char* name;
        int channels, bits, interleave, packing;
        Bytes data;
        std::vector<int> first, last;  // pixel 0 and pixel 1 of a 2 x 1 image
    };
    // Here 12 and 16-bit samples scale to 255 with the fraction dropped: 0x800 of 4095 is 127.5
    // and reads 127. The 10-bit words hold 16, 32, 48 and 0, 64, 0, or 4, 8, 12, 0, 16, 0 in eight
    // bits; taken as three planes of two pixels, that makes 4, 12, 16 and 8, 0, 0. Of six channels
    // the first three supply the colour.
    const Case cases[] = {
        {"12-bit grey, packing 1", 1, 12, 0, 1, {0xFF, 0xF0, 0x80, 0x00}, {255, 255, 255}, {127, 127, 127}},
        {"8-bit grey, packing 5", 1, 8, 0, 5, {9, 0, 0, 0, 7, 0, 0, 0}, {9, 9, 9}, {7, 7, 7}},
        {"8-bit grey, packing 3", 1, 8, 0, 3, {9, 0, 7, 0}, {9, 9, 9}, {7, 7, 7}},
        {"4-bit grey, packing 0", 1, 4, 0, 0, {0xF0, 0x80}, {255, 255, 255}, {136, 136, 136}},
        {"8-bit RGB by lines", 3, 8, 1, 1, {1, 2, 3, 4, 5, 6}, {1, 3, 5}, {2, 4, 6}},
        {"8-bit RGB by channels", 3, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {1, 3, 5}, {2, 4, 6}},
        {"8-bit grey and alpha by lines", 2, 8, 1, 1, {1, 2, 3, 4}, {1, 1, 1}, {2, 2, 2}},
        {"10-bit RGB by channels", 3, 10, 2, 5, {0x04, 0x02, 0x00, 0xC0, 0x00, 0x04, 0x00, 0x00}, {4, 12, 16}, {8, 0, 0}},
        {"16-bit RGB", 3, 16, 0, 1, {0xFF, 0xFF, 0x80, 0, 0, 0, 1, 1, 2, 2, 3, 3}, {255, 127, 0}, {1, 2, 3}},
        {"8-bit, six channels", 6, 8, 0, 1, {1, 2, 3, 9, 9, 9, 4, 5, 6, 9, 9, 9}, {1, 2, 3}, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        Bytes b = cineon(2, 1, c.channels, c.bits, c.interleave, c.packing);
        b.insert(b.end(), c.data.begin(), c.data.end());
        fmtest::Loaded l;
        loadBytes(&l, "cin", b);
        ASSERT_EQ(kImageOk, l.result) << c.name;
        EXPECT_EQ(c.first, pixelRgb(l, 0, 0)) << c.name;
        EXPECT_EQ(c.last, pixelRgb(l, 1, 0)) << c.name;
    }
}

TEST_F(FilmHdr, CineonInformationAndDamage) {
    Bytes b = cineon(1, 2, 1, 8);
    // Copies exactly eight characters without a terminator, so the text ends where the header's
    // own bytes take over.
    std::copy_n("scan.cin", 8, b.begin() + 32);
    // The first two bytes appear as letters in the keycode, K and D, while the first is also
    // reported as the number 75. The third is the +2 at its end.
    b[1024] = 0x4B, b[1025] = 0x44, b[1026] = 2;
    // Stored big-endian; the keycode text splits the prefix as 12 3456, while its own entry keeps
    // it whole.
    b[1028] = 0x00, b[1029] = 0x01, b[1030] = 0xE2, b[1031] = 0x40;  // 123456
    b[1032] = 0, b[1033] = 0, b[1034] = 0x03, b[1035] = 0x15;        // 789
    std::copy_n("35mm", 4, b.begin() + 1036);
    // One byte for a picture of two one-byte rows, so the load runs out of data at the second.
    b.push_back(200);
    fmtest::Loaded l;
    loadBytes(&l, "cin", b, kLoadInfoTexts);
    EXPECT_EQ(kImageReadError, l.result);  // the second row is missing
    ASSERT_EQ(2, l.bm.height);
    EXPECT_EQ(200, pixelRgb(l, 0, 0)[0]);
    for (const char* entry : {"FileName: scan.cin", "Keycode: KD12 3456 789 +2", "KeycodePrefix: 123456",
                              "FilmManufacturingId: 75", "Format: 35mm", "XOffset: 0"})
        EXPECT_TRUE(hasInfo(l, entry)) << entry;
    Bytes little = cineon(1, 1, 1, 8);
    // Only the magic is turned round; the rest of the header stays big-endian.
    std::reverse(little.begin(), little.begin() + 4);
    little.push_back(0);
    Bytes offset = cineon(1, 1, 1, 8);
    // Sets the highest byte of the big-endian data offset, which puts the pixels more than a
    // gigabyte into a file of about 2 KB.
    offset[4] = 0x40;
    offset.push_back(0);
    Bytes depth = cineon(1, 1, 1, 17);
    depth.push_back(0);
    Bytes generic = cineon(1, 1, 1, 8);
    generic[10] = 0x03;
    generic.push_back(0);
    // Two kinds of refusal are kept apart: a header that does not qualify as Cineon is not
    // recognised, while one that does but points or breaks off beyond the data is corrupt and
    // carries the message. The 1500-byte cut falls inside the section that starts at 1024.
    expectRefusals("cin", {{"little-endian magic", little, kImageNotRecognised, ""},
                           {"data offset past the end", offset, kImageCorrupt, "Cineon : truncated"},
                           {"17 bits", depth, kImageNotRecognised, ""},
                           {"short generic header", generic, kImageNotRecognised, ""},
                           {"ends in the film section", Bytes(b.begin(), b.begin() + 1500), kImageCorrupt, "Cineon : truncated"}});
}

}  // namespace
