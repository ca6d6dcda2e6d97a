// RPG Maker 2000 and Flash Image pictures: zlib payloads and an embedded JPEG.
#include <gtest/gtest.h>

#include "tests/lib/formats/game/game_fixtures.h"

using gamet::Bytes;

namespace {

// Wraps generated pixels in XYZ and Flash Image headers, loads them by row name and checks
// indices, palette and result codes. For the zlib kinds, plainPayload lays out palette and rows,
// deflated packs them through python3, and the header goes in front. The JPEG kinds embed a file
// made by cjpeg and are compared with djpeg's decoding. Cut streams are checked as well: they must
// report a read error and give a zeroed picture.
uint32_t indexAt(int32_t x, int32_t y) { return uint32_t(x * 5 + y * 17 + x * y) % 256; }

// High byte first, the reverse of put16; the Flash Image header fields need this order.
void putBe16(Bytes* b, uint32_t v) { b->insert(b->end(), {uint8_t(v >> 8), uint8_t(v)}); }

class GamePayload : public gamet::GameTest {
protected:
    // A skip raised in SetUp keeps the test body from running, so without python3 the JPEG test is
    // skipped too.
    void SetUp() override {
        GameTest::SetUp();
        if (!oracle::toolExists("python3")) GTEST_SKIP() << "python3 is missing";
    }
    // The result is a zlib stream, not a gzip file. A failed run is only recorded, since
    // ASSERT_TRUE cannot be used in a function that returns a value.
    Bytes deflated(const Bytes& plain) {
        const std::string in = file("payload_plain.bin", plain), out = path("payload.z");
        EXPECT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                                 "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(open(sys.argv[1], 'rb').read()))",
                                 in},
                                out));
        return fmtest::readFile(out);
    }
    // Palette (count entries) then rows of rowBytes, index at x < width.
    static Bytes plainPayload(int count, int32_t width, int32_t height, int32_t rowBytes) {
        Bytes p;
        // Red and green wrap past entry 255: entry 256 gets red 0 again.
        for (int i = 0; i < count; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < rowBytes; ++x) p.push_back(x < width ? uint8_t(indexAt(x, y)) : 0xEE);
        return p;
    }
    // Rows are as wide as the picture, without padding, and the palette has 256 entries, so the
    // 8-byte header needs no colour count.
    Bytes xyzFile(int32_t w, int32_t h) {
        Bytes f = gamet::text("XYZ1");
        gamet::put16(&f, uint32_t(w));
        gamet::put16(&f, uint32_t(h));
        return gamet::cat(f, deflated(plainPayload(256, w, h, w)));
    }
    // 20 bytes: size at 4 and 6, kind at 8, colour count at 14. Each resize fills the gap with
    // zeros.
    Bytes fiHeader(int32_t w, int32_t h, int kind, int colours) {
        Bytes f = {0x09, 0x43, 0x22, 0x13};
        putBe16(&f, uint32_t(w));
        putBe16(&f, uint32_t(h));
        putBe16(&f, uint32_t(kind));
        f.resize(14);
        putBe16(&f, uint32_t(colours));
        f.resize(20);
        return f;
    }
};

TEST_F(GamePayload, XyzPictures) {
    const Bytes good = xyzFile(13, 9);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "xyz", good));
    EXPECT_STREQ("RM2k XYZ Graphics Format", l.info.formatText);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 13, 9, indexAt));
    // Palette bytes are taken as they are, with no widening from 6 bits.
    EXPECT_EQ(255 - 70, l.bm.palette[kPalGreen + 70]);
    // A cut stream: 4, pixels zero.
    fmtest::Loaded cut;
    // Most of the stream is still there, yet no pixel of it may show: a payload that does not
    // unpack to its end counts as none.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "xyz", Bytes(good.begin(), good.end() - 10)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(cut.bm), 13, 9, [](int32_t, int32_t) { return 0u; }));
    expectRefusals("xyz", {{"signature", gamet::text("XYZ2abcdefgh"), kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("xyz", good, 41);
}

TEST_F(GamePayload, FlashImageZlibRows) {
    // Rows are padded to 4 bytes: 5 pixels take 8. Colour counts below,
    // at and above 256: the table keeps at most 256.
    for (int colours : {3, 256, 300}) {
        SCOPED_TRACE(colours);
        // With 300 colours the rows start after 900 palette bytes, so the entries beyond 256 must
        // be skipped, not read as pixels. With 3 colours many indices have no entry, and they must
        // still come through unchanged.
        const Bytes f = gamet::cat(fiHeader(5, 4, 0, colours), deflated(plainPayload(colours, 5, 4, 8)));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "fi", f));
        EXPECT_STREQ("Flash Image", l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 5, 4, indexAt));
        EXPECT_EQ(255 - 2, l.bm.palette[kPalGreen + 2]);
        // Entry 200 holds 200 / 2 = 100 when the file has it and stays 0 when the file has only 3
        // colours.
        EXPECT_EQ(colours > 200 ? 100 : 0, l.bm.palette[kPalBlue + 200]);
        fmtest::Loaded cut;
        EXPECT_EQ(kImageReadError, loadAs(&cut, "fi", Bytes(f.begin(), f.end() - 6)));
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(cut.bm), 5, 4, [](int32_t, int32_t) { return 0u; }));
    }
    expectDamagedEndWithAResult("fi", gamet::cat(fiHeader(9, 6, 0, 16), deflated(plainPayload(16, 9, 6, 12))), 42);
}

TEST_F(GamePayload, FlashImageJpegLikeDjpeg) {
    if (!fmtest::haveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "cjpeg or djpeg is missing";
    const std::string ppm = file("fi_source.ppm", fmtest::syntheticPpm(24, 16, 200, 7));
    const std::string jpg = path("fi_source.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "90", ppm}, jpg));
    oracle::Image want;
    // The reference is djpeg's decoding of the same file, not the source picture, because JPEG
    // does not keep pixels exactly.
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", jpg}, &want));
    for (int kind : {1, 2}) {
        Bytes f = fiHeader(24, 16, kind, 0);
        // The JPEG starts at 598 for both kinds; the filler after the 20-byte header is not zero,
        // so it cannot pass for an empty field.
        f.resize(598, 0x5A);
        const Bytes jpeg = fmtest::readFile(jpg);
        f.insert(f.end(), jpeg.begin(), jpeg.end());
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "fi", f));
        EXPECT_STREQ("Flash Image", l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want));
    }
}

}  // namespace
