// Photoshop brush sets and HDRI pictures (OpenImageIO as the check).
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

// One sampled brush of the classic layout, w x h, raw or PackBits-coded rows.
Bytes classicBrush(int version, int32_t w, int32_t h, const Bytes& rows, const std::vector<uint16_t>& counts,
                   uint32_t depth = 8) {
    // The four zero bytes after the leading 2 are left as they are, so no byte count of the brush
    // is given. The head takes 40 bytes, or 48 with the name that version 2 adds, and the rows
    // follow it, after the row counts when there are any.
    Bytes b;
    vint::be16(&b, 2);
    vint::be32(&b, 0);
    b.resize(b.size() + 6, 0);
    // The name is a count of two characters, then two bytes for each character, high byte first.
    if (version == 2) {
        vint::be32(&b, 2);
        b.insert(b.end(), {0, 'o', 0, 'k'});
    }
    b.push_back(1);
    b.resize(b.size() + 8, 0);
    // The rectangle is top, left, bottom, right and starts away from zero, so a size can only come
    // from differences: a 9 x 4 brush is stored as 5, 7, 9, 16, and taking bottom and right as the
    // size would give 16 x 9.
    vint::be32(&b, 5);
    vint::be32(&b, 7);
    vint::be32(&b, uint32_t(5 + h));
    vint::be32(&b, uint32_t(7 + w));
    vint::be16(&b, depth);
    // A non-empty counts list is what marks the brush as coded. The counts are the coded byte
    // lengths of the rows, one per row, and stand between the flag and the data.
    b.push_back(counts.empty() ? 0 : 1);
    for (uint16_t c : counts) vint::be16(&b, c);
    return vint::cat(b, rows);
}

// Values wrap at 256 and depend on the running index, so pixel x, y holds (y * w + x) * 7 + seed
// in its low byte. For 16-bit rows the caller passes twice the width, since w counts bytes here.
Bytes rawRows(int32_t w, int32_t h, int seed) {
    Bytes r;
    for (int32_t i = 0; i < w * h; ++i) r.push_back(uint8_t(i * 7 + seed));
    return r;
}

// A brush of the sectioned layout (sub-version 2).
Bytes sectionedBrush(int32_t w, int32_t h, const Bytes& rows) {
    // The filler is not zero, so a reader that takes the rectangle from the wrong offset gets
    // absurd sizes instead of a plausible empty brush.
    Bytes body(37 + 264, 0xAB);
    vint::be32(&body, 0);
    vint::be32(&body, 0);
    vint::be32(&body, uint32_t(h));
    vint::be32(&body, uint32_t(w));
    vint::be16(&body, 8);
    body.push_back(0);
    body = vint::cat(body, rows);
    Bytes b;
    // The length is stored before padding, so a reader has to round it up to a multiple of four to
    // find the next brush. With 6 x 3 pixels the body is 320 + 18 = 338 bytes, stored as 338, and
    // fills 340.
    vint::be32(&b, uint32_t(body.size()));
    body.resize((body.size() + 3) / 4 * 4, 0);
    return vint::cat(b, body);
}

// The cut to eight bits matches the wrap in rawRows, so expected values can use the same formula
// unreduced; 7 becomes 0x070707.
uint32_t grey(int v) { return uint32_t(uint8_t(v)) * 0x010101u; }

class BrushHdri : public vint::DesktopTest {};

TEST_F(BrushHdri, ClassicBrushSetsArePages) {
    // Three brushes; the second is PackBits-coded: 0x81 repeats 7 128 times.
    Bytes coded;
    for (int y = 0; y < 2; ++y) coded.insert(coded.end(), {0x81, 7});
    for (int version : {1, 2}) {
        Bytes f;
        vint::be16(&f, uint32_t(version));
        vint::be16(&f, 3);
        f = vint::cat(f, classicBrush(version, 9, 4, rawRows(9, 4, 1), {}));
        // This brush has 256 pixels but 4 bytes of coded rows, so the third brush is found only
        // when the skip goes by the row counts and not by the picture size.
        f = vint::cat(f, classicBrush(version, 128, 2, coded, {2, 2}));
        f = vint::cat(f, classicBrush(version, 5, 6, rawRows(5, 6, 3), {}));
        fmtest::Loaded second, third;
        ASSERT_EQ(kImageOk, loadPage(&second, "abr", f, 1)) << version;
        EXPECT_EQ(3, second.info.imageCount);
        EXPECT_STREQ("Adobe Brush", second.info.formatText);
        EXPECT_TRUE(c64t::matches(vint::rgbPicture(second.bm), 128, 2, [](int32_t, int32_t) { return grey(7); }));
        ASSERT_EQ(kImageOk, loadPage(&third, "abr", f, 2)) << version;
        EXPECT_TRUE(c64t::matches(vint::rgbPicture(third.bm), 5, 6,
                                  [](int32_t x, int32_t y) { return grey((y * 5 + x) * 7 + 3); }));
        // Pages count from zero, so page 3 of three brushes is the first one past the end.
        fmtest::Loaded beyond;
        EXPECT_EQ(kImageNotRecognised, loadPage(&beyond, "abr", f, 3));
        if (version == 2) expectDamagedEndWithAResult("abr", f, 149);
        // Cut inside the first brush's head, or inside the brush before the one asked for.
        const Bytes inHead(f.begin(), f.begin() + 12), inFirst(f.begin(), f.begin() + 60);
        fmtest::Loaded headCut, dataCut;
        // Twelve bytes end 8 bytes into the first brush, before its rectangle. Sixty bytes hold
        // its whole head and 16 of its 36 row bytes in version 1, or 8 in version 2, so the second
        // brush cannot be reached.
        EXPECT_EQ(kImageCorrupt, loadPage(&headCut, "abr", inHead, 0)) << version;
        EXPECT_STREQ("PS Brush : truncated", headCut.info.message);
        EXPECT_EQ(kImageCorrupt, loadPage(&dataCut, "abr", inFirst, 1)) << version;
        EXPECT_STREQ("PS Brush : truncated", dataCut.info.message);
    }
    // Coded rows that would run past the picture stop at its end.
    Bytes over;
    vint::be16(&over, 1);
    vint::be16(&over, 1);
    // The picture has 8 pixels while a single run here asks for 128, so the first run alone
    // overshoots both the row and the picture.
    over = vint::cat(over, classicBrush(1, 4, 2, {0x81, 9, 0x81, 9, 0x81, 9}, {2, 4}));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "abr", over));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 4, 2, [](int32_t, int32_t) { return grey(9); }));
    // A 16-bit raw brush is passed over whole: the next brush follows its rows.
    Bytes deep;
    vint::be16(&deep, 1);
    vint::be16(&deep, 2);
    // Three 16-bit samples make 6 bytes a row, 12 in all. Counting one byte per sample would skip
    // 6 and read the next head from the middle of these rows.
    deep = vint::cat(deep, classicBrush(1, 3, 2, rawRows(6, 2, 5), {}, 16));
    deep = vint::cat(deep, classicBrush(1, 5, 6, rawRows(5, 6, 3), {}));
    fmtest::Loaded afterDeep;
    ASSERT_EQ(kImageOk, loadPage(&afterDeep, "abr", deep, 1));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(afterDeep.bm), 5, 6,
                              [](int32_t x, int32_t y) { return grey((y * 5 + x) * 7 + 3); }));
    Bytes cut;
    vint::be16(&cut, 1);
    vint::be16(&cut, 1);
    // Twelve of the 18 row bytes are present. Missing rows in the brush asked for give a read
    // error, unlike a cut in a head or in an earlier brush, which counts as corrupt.
    cut = vint::cat(cut, classicBrush(1, 6, 3, rawRows(6, 2, 0), {}));
    EXPECT_EQ(kImageReadError, resultOf("abr", cut));
    expectRefusals("abr", {{"version 3", Bytes{0, 3, 0, 1}, kImageNotRecognised, ""},
                           {"no brushes", Bytes{0, 1, 0, 0}, kImageNotRecognised, ""}});
}

TEST_F(BrushHdri, SectionedBrushSets) {
    Bytes brushes = vint::cat(sectionedBrush(6, 3, rawRows(6, 3, 0)), sectionedBrush(3, 5, rawRows(3, 5, 40)));
    Bytes f;
    vint::be16(&f, 6);
    // This 2 is the sub-version and not a number of brushes; the image count checked below comes
    // from walking the section.
    vint::be16(&f, 2);
    vint::text(&f, "8BIMsamp");
    vint::be32(&f, uint32_t(brushes.size()));
    f = vint::cat(f, brushes);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadPage(&l, "abr", f, 1));
    EXPECT_EQ(2, l.info.imageCount);
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 3, 5,
                              [](int32_t x, int32_t y) { return grey((y * 3 + x) * 7 + 40); }));
    // A brush length of zero cannot move the scan on: it ends there.
    Bytes stuck = f;
    stuck.resize(16);
    vint::be32(&stuck, 0);
    stuck = vint::cat(stuck, brushes);
    // The section length becomes 0x4000, more than the 688 bytes that follow, so the length does
    // not end the scan before the zero is met. The intact brushes behind the zero must stay
    // unfound.
    stuck[12] = 0, stuck[13] = 0, stuck[14] = 0x40, stuck[15] = 0;
    EXPECT_EQ(kImageNotRecognised, resultOf("abr", stuck));
    expectDamagedEndWithAResult("abr", f, 150);
}

// 16-bit brushes are grey pictures too: each big-endian sample shows by its
// high byte, raw or coded (two rows of one PackBits run).
TEST_F(BrushHdri, SixteenBitBrushesAreGrey) {
    const int32_t w = 5, h = 3;
    Bytes samples;
    // The low byte is the high byte with some bits flipped, so the two always differ and showing
    // the wrong one fails the comparison. Sample 1 is 20, stored as 0x144E; the largest high byte
    // is 14 * 17 + 3 = 241, so nothing wraps.
    for (int32_t i = 0; i < w * h; ++i) vint::be16(&samples, uint32_t(i * 17 + 3) * 0x101u ^ 0x5Au);
    Bytes coded;
    std::vector<uint16_t> counts;
    for (int32_t y = 0; y < h; ++y) {
        // Each row is one literal packet: the control byte is the length less one, 9 for 10 bytes,
        // and the row count of 11 includes it. PackBits works on bytes here, not on samples.
        coded.push_back(uint8_t(2 * w - 1));
        coded.insert(coded.end(), samples.begin() + 2 * w * y, samples.begin() + 2 * w * (y + 1));
        counts.push_back(uint16_t(2 * w + 1));
    }
    for (bool pack : {false, true}) {
        SCOPED_TRACE(pack);
        Bytes f;
        vint::be16(&f, 1);
        vint::be16(&f, 1);
        f = vint::cat(f, classicBrush(1, w, h, pack ? coded : samples, pack ? counts : std::vector<uint16_t>{}, 16));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "abr", f));
        EXPECT_EQ(kPixGrey, l.bm.pixelType);
        EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), w, h, [](int32_t x, int32_t y) { return grey((y * w + x) * 17 + 3); }));
    }
}

Bytes hdriFile(int32_t w, int32_t h, const Bytes& scanlines, const char* resolution = nullptr) {
    Bytes f;
    vint::text(&f, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n");
    // The default order, -Y then +X, stores the top row first. A caller's own resolution line must
    // bring its line break and agree with w and h itself.
    vint::text(&f, resolution ? std::string(resolution)
                              : "-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n");
    return vint::cat(f, scanlines);
}

// Loads through imageLoad directly because exposure and gamma are set in the load parameters. It
// reads row 0, and gives 0 for a failed load as well as for black; the result code tells them
// apart.
uint32_t hdriLoadPixel(BrushHdri* t, const Bytes& f, int32_t x, float factor, ImageResult* result,
                       float gamma = 1.0f) {
    fmtest::Loaded l;
    LoadParams p;
    loadParamsInit(&p);
    p.hdrExposure = factor;
    p.hdrGamma = gamma;
    p.formatIndex = int16_t(c64t::rowIndex("hdri"));
    (void)t;
    const std::string path = oracle::tempPath("factor.hdr");
    fmtest::writeFile(path, f);
    *result = imageLoad(path.c_str(), &l.bm, &p, &l.info);
    std::remove(path.c_str());
    return *result == kImageOk ? vint::rgbPicture(l.bm).at(x, 0) : 0;
}

TEST_F(BrushHdri, HdriPixelsRunsAndExposure) {
    ImageResult r;
    // A mantissa stands for the middle of its step: 2 x 128.5 / 256 is
    // above 1 (255), 2 x 64.5 / 256 gives 128.
    const Bytes one = hdriFile(1, 1, {128, 64, 0, 129});
    EXPECT_EQ(0xFF8000u, hdriLoadPixel(this, one, 0, 1.0f, &r));
    // Half exposure brings red to 0.50195, or 127.998 of 255, which must round to 128 and not be
    // cut to 127. Blue has mantissa 0 and stays 0: the middle of its step would show as a dark
    // tone at gamma 2.2 below.
    EXPECT_EQ(0x804000u, hdriLoadPixel(this, one, 0, 0.5f, &r));
    // The display gamma is not the exposure: 0.25 shown at gamma 2 is 0.5,
    // 0.504 at gamma 2.2 is 0.733.
    EXPECT_EQ(0x808080u, hdriLoadPixel(this, hdriFile(1, 1, {128, 128, 128, 127}), 0, 1.0f, &r, 2.0f));
    EXPECT_EQ(0xFFBB00u, hdriLoadPixel(this, one, 0, 1.0f, &r, 2.2f));
    // Old-style runs: 3, then 256 more (shifted by 8), then other pixels.
    Bytes flat = {40, 50, 60, 130, 1, 1, 1, 3, 1, 1, 1, 1};
    // The first pixel, its 3 repeats and the 256 make 260, and these 40 complete the width of 300.
    // Two run markers in a row form one count, the second one weighing 256 per unit.
    for (int i = 0; i < 40; ++i) flat.insert(flat.end(), {200, 100, 50, 128});
    fmtest::Loaded runs;
    ASSERT_EQ(kImageOk, loadAs(&runs, "hdri", hdriFile(300, 1, flat)));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(runs.bm), 300, 1, [](int32_t x, int32_t) {
        return x < 260 ? 0xA1C9F1u : 0xC86432u;
    }));
    // A run first in a line repeats black.
    fmtest::Loaded black;
    ASSERT_EQ(kImageOk, loadAs(&black, "hdri", hdriFile(3, 1, {1, 1, 1, 2, 128, 128, 128, 129})));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(black.bm), 3, 1, [](int32_t x, int32_t) {
        return x < 2 ? 0u : 0xFFFFFFu;
    }));
    // New-style runs stop at the scanline's end: the next component reads on.
    Bytes rle = {2, 2, 0, 8, 0x8A, 128, 0x88, 0, 0x88, 64, 0x88, 129};
    // The first four bytes announce a coded line of width 8. 0x8A asks for 10 repeats where 8 fit;
    // the two extra must be dropped, or green would start with red's value. The other three runs
    // are exactly 8 long.
    fmtest::Loaded stopped;
    ASSERT_EQ(kImageOk, loadAs(&stopped, "hdri", hdriFile(8, 1, rle)));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(stopped.bm), 8, 1, [](int32_t, int32_t) { return 0xFF0080u; }));
    fmtest::Loaded cut;
    // The header promises two scanlines and the data holds one.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "hdri", hdriFile(8, 2, rle)));
    // +Y: the first scanline is the bottom row.
    fmtest::Loaded up;
    ASSERT_EQ(kImageOk, loadAs(&up, "hdri", hdriFile(1, 2, {128, 0, 0, 129, 0, 0, 128, 129}, "+Y 2 +X 1\n")));
    // The blue scanline is second in the file, so with +Y it must come out on top.
    EXPECT_EQ(0x0000FFu, vint::rgbPicture(up.bm).at(0, 0));
    expectRefusals("hdri", {{"not radiance", Bytes{'#', '?', 'R', 'G', 'B', 'E', '\n', '\n'}, kImageNotRecognised, ""}});
}

TEST_F(BrushHdri, HdriMatchesOpenImageIo) {
    if (!fmtest::haveTools({"oiiotool"})) GTEST_SKIP() << "oiiotool (openimageio-tools) is missing";
    const std::string source = file("hdri_source.ppm", fmtest::syntheticPpm(53, 21, 0, 151));
    const std::string hdr = path("oiio.hdr"), back = path("oiio_back.ppm");
    ASSERT_TRUE(oracle::run({"oiiotool", source, "-o", hdr}));
    ASSERT_TRUE(oracle::run({"oiiotool", hdr, "-d", "uint8", "-o", back}));
    fmtest::Loaded l, reference;
    fmtest::load(&l, hdr, 0, 0, c64t::rowIndex("hdri"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("HDRI", l.info.formatText);
    fmtest::load(&reference, back);
    // One level of difference is allowed, since the two decoders may round the same float
    // differently.
    EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(l.bm), 1));
    expectDamagedEndWithAResult("hdri", fmtest::readFile(hdr), 151);
}

}  // namespace
