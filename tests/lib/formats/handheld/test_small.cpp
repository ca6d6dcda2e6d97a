// Small device pictures: iPod thumbnails (a JPEG from cjpeg found inside the
// file and checked against djpeg; raw UYVY frames checked against ffmpeg),
// Sharp GPB, Mavica, Portfolio and Cisco files built from their layouts.
#include <gtest/gtest.h>

#include "lib/formats/handheld/handheld.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

class Small : public DeviceTest {};

TEST_F(Small, ThumbnailJpegIsFoundByItsJfifSegment) {
    if (!fmtest::haveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "libjpeg-turbo-progs is missing";
    const std::string ppm = file("thumb.ppm", fmtest::syntheticPpm(40, 30, 0, 3));
    const std::string jpg = path("thumb.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "90", ppm}, jpg));
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", jpg}, &theirs));
    // Other data before the JPEG; large enough for a raw frame, too small for the first size.
    Bytes f(300, 0x11);
    append(f, fmtest::readFile(jpg));
    f.resize(std::max<size_t>(f.size(), 3000), 0);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "thmb", f));
    EXPECT_STREQ("Ithumb", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(theirs, shown(l.bm)));
    // The information-only result of the JPEG path is the answer, not a raw frame.
    ImageInfoRecord info{};
    EXPECT_EQ(kImageOk, imageGetInfo(file("info.ithumb", f).c_str(), formatIndexByName("thmb"), 0, &info));
    EXPECT_EQ(40, info.width);
    infoFree(&info);
}

// The JPEG a file describes is its picture, never one embedded in it: one
// that begins the file with an Exif segment holding a JFIF thumbnail is read
// itself; one broken before its frame header, small or of a raw frame's
// size, is refused rather than its thumbnail or its bytes as a frame shown.
TEST_F(Small, ThumbnailFileGivesItsOwnJpegOnly) {
    if (!fmtest::haveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "libjpeg-turbo-progs is missing";
    Bytes coded[2];
    for (int i = 0; i < 2; ++i) {
        const std::string ppm = file("part.ppm", fmtest::syntheticPpm(i ? 16 : 8, i ? 12 : 8, 0, uint32_t(i + 4)));
        const std::string jpg = path("part.jpg");
        ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "90", ppm}, jpg));
        coded[i] = fmtest::readFile(jpg);
        ASSERT_EQ(0xE0, coded[i][3]);
    }
    const Bytes& thumb = coded[0];
    const Bytes& picture = coded[1];
    // An Exif segment holding the thumbnail in the picture's APP0 place.
    Bytes exif = {0xFF, 0xD8, 0xFF, 0xE1};
    be(exif, uint32_t(thumb.size() + 8), 2);
    text(exif, std::string("Exif\0\0", 6));
    append(exif, thumb);
    const size_t app0 = 4 + (size_t(picture[4]) << 8 | picture[5]);
    exif.insert(exif.end(), picture.begin() + long(app0), picture.end());
    const std::string exifPath = file("exif.jpg", exif);
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", exifPath}, &theirs));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "thmb", exif));
    EXPECT_TRUE(fmtest::sameRgb(theirs, shown(l.bm)));
    // A JFIF picture whose scan comes before any frame, the thumbnail in an
    // APP1 segment behind its own APP0.
    Bytes broken(picture.begin(), picture.begin() + long(app0));
    append(broken, {0xFF, 0xE1});
    be(broken, uint32_t(thumb.size() + 2), 2);
    append(broken, thumb);
    append(broken, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9});
    for (size_t size : {broken.size(), size_t(3000)}) {
        SCOPED_TRACE(size);
        Bytes f = broken;
        f.resize(size, 0);
        fmtest::Loaded b;
        EXPECT_NE(kImageOk, loadAs(&b, "thmb", f));
        EXPECT_EQ(0, b.bm.width);
    }
}

Bytes uyvyFrame(int w, int h) {
    Bytes b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            append(b, {uint8_t(60 + 3 * x), uint8_t(20 + (x * 7 + y) % 200), uint8_t(200 - 2 * y), uint8_t(30 + (x + 5 * y) % 190)});
    return b;
}

TEST_F(Small, ThumbnailRawFramesInterleaveTheirFields) {
    if (!fmtest::haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is missing";
    const Bytes frame = uyvyFrame(176, 220);
    Bytes f = frame;
    f.resize(100000, 0x22);  // bytes after the frame are not read
    const std::string raw = file("frame.uyvy", frame);
    oracle::Image stored;
    ASSERT_TRUE(fmtest::toolRgb({"ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "176x220",
                                 "-i", raw, "-f", "image2pipe", "-vcodec", "ppm", "-"},
                                &stored));
    const oracle::Image expected = picture(176, 220, [&](int x, int y, uint8_t* p) {
        const int s = y % 2 == 0 ? y / 2 : 110 + y / 2;
        std::memcpy(p, &stored.data[(size_t(s) * 176 + x) * 3], 3);
    });
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "thmb", f));
    EXPECT_STREQ("IThumb", l.info.formatText);
    EXPECT_TRUE(fmtest::nearRgb(expected, shown(l.bm), 2));
}

TEST_F(Small, ThumbnailSizes) {
    const struct {
        size_t size;
        int width;
    } sizes[] = {{1179648, 1024}, {691200, 720}, {77440, 176}, {22880, 130}, {2460, 41}};
    for (const auto& s : sizes) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "thmb", Bytes(s.size, 0x80))) << s.size;
        EXPECT_EQ(s.width, l.bm.width);
    }
    fmtest::Loaded tiny;
    EXPECT_EQ(kImageNotRecognised, loadAs(&tiny, "thmb", Bytes(2459, 0x80)));
    // The 41st pixel of a row has no pair and repeats the 40th.
    Bytes odd = uyvyFrame(42, 30);
    odd.resize(2460);
    for (size_t i = 0; i < 30; ++i) std::memcpy(&odd[i * 82], &uyvyFrame(42, 30)[i * 84], 82);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "thmb", odd));
    const oracle::Image rgb = shown(l.bm);
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(0, std::memcmp(&rgb.data[(size_t(y) * 41 + 40) * 3], &rgb.data[(size_t(y) * 41 + 39) * 3], 3)) << y;
}

Bytes gpbFile(int w, int h, int bits, int planes, const Bytes& data) {
    Bytes b{0x4D, 0, 0, 0, 0};
    le(b, uint32_t(w), 2);
    le(b, uint32_t(h), 2);
    b.push_back(uint8_t(bits));
    append(b, {0, 0, 0});
    b.push_back(uint8_t(planes));
    b.resize(128, 0);
    append(b, data);
    return b;
}

TEST_F(Small, SharpGpbPlanes) {
    fmtest::Loaded one;
    ASSERT_EQ(kImageOk, loadAs(&one, "gpb", gpbFile(8, 1, 1, 1, {0x01})));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(8, 1, [](int x, int) { return x == 0 ? 255 : 0; }), shown(one.bm)));
    fmtest::Loaded two;
    ASSERT_EQ(kImageOk, loadAs(&two, "gpb", gpbFile(8, 1, 1, 2, {0x03, 0x05})));
    const oracle::Image rgb = shown(two.bm);
    EXPECT_EQ(255, rgb.data[0]) << "both planes set";
    EXPECT_EQ(0, rgb.data[3 * 3]) << "neither set";
    EXPECT_NE(rgb.data[3 * 1], rgb.data[3 * 2]) << "the planes weigh differently";
    fmtest::Loaded grey;
    ASSERT_EQ(kImageOk, loadAs(&grey, "gpb", gpbFile(3, 1, 8, 1, {0, 128, 255})));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(3, 1, [](int x, int) { return x == 0 ? 0 : x == 1 ? 128 : 255; }), shown(grey.bm)));
    expectRefusals("gpb", {{"8 x 8", gpbFile(8, 1, 8, 8, Bytes(64)), kImageNotRecognised, ""},
                           {"9 bits", gpbFile(8, 1, 9, 1, Bytes(9)), kImageNotRecognised, ""},
                           {"no bits", gpbFile(8, 1, 0, 1, Bytes(9)), kImageNotRecognised, ""},
                           {"no planes", gpbFile(8, 1, 1, 0, Bytes(9)), kImageNotRecognised, ""},
                           {"signature", Bytes(200, 0), kImageNotRecognised, ""}});
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "gpb", gpbFile(16, 4, 8, 1, Bytes(40))));
}

TEST_F(Small, MavicaGroupsShareTheirColour) {
    Bytes f;
    for (int i = 0; i < 48 * 16; ++i) append(f, {16, 16, 16, 16, 128, 128});
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "411", f));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(64, 48, [](int, int) { return 16; }), shown(l.bm)));
    Bytes more = f, less = f;
    more.push_back(0);
    less.pop_back();
    expectRefusals("411", {{"4609 bytes", more, kImageNotRecognised, ""}, {"4607 bytes", less, kImageNotRecognised, ""}});
    // Four lumas, then the U and V they share.
    f[0] = 200;
    f[4] = 90;
    f[5] = 170;
    fmtest::Loaded c;
    ASSERT_EQ(kImageOk, loadAs(&c, "411", f));
    const oracle::Image rgb = shown(c.bm);
    EXPECT_GT(rgb.data[0], rgb.data[2]) << "red over blue";
    EXPECT_GT(rgb.data[3], rgb.data[5]);
}

TEST_F(Small, PortfolioScreensPlainAndCoded) {
    Bytes plain(1920, 0);
    plain[0] = 0x80;
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "pgf", plain));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(240, 64, [](int x, int y) { return x == 0 && y == 0 ? 0 : 255; }), shown(l.bm)));
    expectRefusals("pgf", {{"1919 bytes", Bytes(1919, 0), kImageNotRecognised, ""}});
    // Five black bytes, then 26 white ones that cross into the second row,
    // then repeated white to the end.
    Bytes coded{'P', 'G', 1, 0x85, 0xFF, 26};
    coded.resize(coded.size() + 26, 0);
    for (int i = 0; i < 16; ++i) append(coded, {0xFF, 0});
    fmtest::Loaded c;
    ASSERT_EQ(kImageOk, loadAs(&c, "pgc", coded));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(240, 64, [](int x, int y) { return y == 0 && x < 40 ? 0 : 255; }), shown(c.bm)));
    Bytes other = coded;
    other[2] = 2;
    expectRefusals("pgc", {{"version", other, kImageNotRecognised, ""}});
    coded.resize(coded.size() - 10);
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "pgc", coded));
}

Bytes cip(const std::string& head, const std::string& data) {
    const std::string s = head + "\n<Title>t</Title>\n<Width>8</Width>\n<Height>2</Height>\n<Depth>2</Depth>\n<Data>" + data +
                          "</Data>\n</CiscoIPPhoneImage>\n";
    return Bytes(s.begin(), s.end());
}

TEST_F(Small, CiscoHexadecimalPixels) {
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "cip", cip("<ciscoipphoneimage>", "1B001bFF")));
    // Rows of two bytes; "1B": pixels 3, 2, 1, 0 from left to right.
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(8, 2,
                                            [](int x, int y) {
                                                static const int v[16] = {3, 2, 1, 0, 0, 0, 0, 0, 3, 2, 1, 0, 3, 3, 3, 3};
                                                return v[8 * y + x] * 85;
                                            }),
                                shown(l.bm)));
    const std::string hugeText = "<CiscoIPPhoneImage>\n<Width>2147483647</Width><Height>9</Height><Data>00";
    const Bytes huge(hugeText.begin(), hugeText.end());
    std::string indented = "<CiscoIPPhoneImage>\n  <Width>8</Width><Height>2</Height><Data>" + std::string(16, '0');
    expectRefusals("cip", {{"indented width", Bytes(indented.begin(), indented.end()), kImageNotRecognised, ""},
                           {"signature", cip("<CiscoIPPhoneText>xx", "0000"), kImageNotRecognised, ""},
                           {"huge width", huge, kImageNotRecognised, ""}});
    for (const char* bad : {"1B00GG", "1B00"}) {
        fmtest::Loaded b;
        EXPECT_EQ(kImageReadError, loadAs(&b, "cip", cip("<CiscoIPPhoneImage>", bad))) << bad;
    }
}

TEST_F(Small, DamagedCopiesEndWithAResult) {
    Bytes coded{'P', 'G', 1};
    for (int i = 0; i < 40; ++i) append(coded, {0x90, uint8_t(i), 3, 1, 2, 3});
    expectDamagedCopiesEnd("pgc", coded, 1);
    expectDamagedCopiesEnd("cip", cip("<CiscoIPPhoneImage>", "1B001bFFFF0000aa"), 2);
    expectDamagedCopiesEnd("gpb", gpbFile(13, 5, 2, 3, Bytes(60, 0x6C)), 3);
}

}  // namespace
