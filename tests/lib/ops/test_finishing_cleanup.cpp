/*
 * Checks finishing effects (vignette, 3D border, charcoal), the clearing of transparent pixels,
 * deinterlacing, the removal of uniform lines and the cleaning of metadata. Many expected values
 * are small sums worked out by hand; vignette and border are also compared with formulas in
 * Python, where source and result travel through raw files in a temporary directory. The metadata
 * tests build a linked chain of blocks, run the cleaner on the chain's head and read back which
 * kinds remain. Wrong types and parameters are tested beside good ones, since callers see the
 * error codes.
 */
#include <cmath>
#include <string>

#include "lib/core/exif/exif.h"
#include "lib/core/metadata.h"
#include "lib/ops/convert.h"
#include "lib/ops/finishing.h"
#include "lib/ops/metaclean.h"
#include "lib/ops/uniformlines.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

// ---- vignette -------------------------------------------------------------

TEST(Vignette, CentreCornersAndLinearPower) {
    // Half of 41 is 20, so pixel 20,20 is the exact centre. A corner has dx and dy of -1, which
    // gives d = 2 and, being past 1, the full tint.
    BitmapRecord src = make(kPixRgba, 41, 41);
    fill(&src, [](int, int, int c) { return c == 3 ? 77 : 200; });
    const uint8_t tint[3] = {255, 0, 0};
    BitmapRecord out{};
    ASSERT_EQ(0, effectVignette(&src, &out, 1, 1, 0, 0, tint));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(200, at(out, 20, 20, k));  // d = 0
    EXPECT_EQ(255, at(out, 0, 0, 0));                                  // d = 2: all colour
    EXPECT_EQ(0, at(out, 0, 0, 1));
    EXPECT_EQ(77, at(out, 0, 0, 3));  // alpha untouched
    bitmapFree(&out);
    // Power 1 is linear in d: at d = 0.5 the weight is 127.
    BitmapRecord line = make(kPixRgb, 200, 1);
    fill(&line, [](int, int, int) { return 255; });
    // At column 0 dx is (0 - 100) / 100 = -1, and dividing its square by the squared radius 2
    // gives d = 0.5. The weight (1 - 0.5) * 255 is cut to 127, and a null colour fades to black.
    ASSERT_EQ(0, effectVignette(&line, &out, 1, std::sqrt(2.0), 0, 0, nullptr));  // x = 200: dx = 1, d = 0.5
    EXPECT_EQ(255 * 127 / 255, at(out, 0, 0, 0));
    bitmapFree(&out);
    bitmapFree(&line);
    bitmapFree(&src);
}

TEST(Vignette, MatchesNumpyFormula) {
    SKIP_WITHOUT_SCIPY();
    TempDir dir;
    BitmapRecord src = makeRandom(kPixBgr, 57, 34, 5);
    writeBytes(dir.file("in.raw"), storageBytes(src));
    const uint8_t colour[3] = {30, 140, 250};
    BitmapRecord out{};
    ASSERT_EQ(0, effectVignette(&src, &out, 2.5, 0.8, 3, -2, colour));
    // The weight comes from a table of 10001 steps indexed by d cut to a ten-thousandth, so the
    // library must cut the same way to match byte for byte. The offsets 3 and -2 move the centre
    // from 28,17 to 31,15, where d is 0, the weight is 255 and the source stays unchanged. Both
    // blend terms are summed before one whole division by 255.
    const std::string script =
        "import numpy as np, sys\n"
        "w, h = 57, 34\n"
        "a = np.fromfile(sys.argv[1], np.uint8).reshape(h, w, 3).astype(np.int64)\n"
        "t = ((1 - (np.arange(10001) / 10000.0) ** 2.5) * 255).astype(np.int64)\n"
        "y, x = np.mgrid[0:h, 0:w]\n"
        "dx = ((x - w // 2) - 3) / (w // 2); dy = ((y - h // 2) + 2) / (h // 2)\n"
        "d = (dx * dx + dy * dy) / 0.64\n"
        "k = np.where(d > 1, 0, t[np.clip((d * 10000).astype(np.int64), 0, 10000)])\n"
        "col = np.array([250, 140, 30])\n"  // BGR order
        "o = (a * k[..., None] + col * (255 - k[..., None])) // 255\n"
        "o.astype(np.uint8).tofile(sys.argv[2])\n";
    writeBytes(dir.file("v.py"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(oracle::run({python(), dir.file("v.py"), dir.file("in.raw"), dir.file("out.raw")}));
    EXPECT_EQ(readBytes(dir.file("out.raw")), storageBytes(out));
    bitmapFree(&out);
    bitmapFree(&src);
}

TEST(Vignette, TypesParametersAndThreads) {
    for (uint16_t type : {kPixGrey, kPixPalette, kPixBilevel}) {
        BitmapRecord bm = make(type, 8, 8);
        EXPECT_EQ(kImageUnsupportedType, effectVignette(&bm, nullptr, 1, 1, 0, 0, nullptr)) << type;
        bitmapFree(&bm);
    }
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 8, 8, 16));
    EXPECT_EQ(kImageUnsupportedType, effectVignette(&deep, nullptr, 1, 1, 0, 0, nullptr));
    bitmapFree(&deep);
    BitmapRecord one = make(kPixRgb, 1, 1);
    EXPECT_EQ(0, effectVignette(&one, nullptr, 1, 1, 0, 0, nullptr));  // no division by a zero half-width
    // Power and radius must be above zero. NaN is tested as well because ordering comparisons with
    // it are false, so a check written as value <= 0 would let it through.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(kImageBadParameter, effectVignette(&one, nullptr, bad, 1, 0, 0, nullptr));
        EXPECT_EQ(kImageBadParameter, effectVignette(&one, nullptr, 1, bad, 0, 0, nullptr));
    }
    bitmapFree(&one);
    BitmapRecord src = makeRandom(kPixArgb, 300, 250, 8);
    expectThreadIndependent(src, [](BitmapRecord* b) { return effectVignette(b, nullptr, 2, 0.9, 5, 5, nullptr); });
    bitmapFree(&src);
}

// ---- 3D border --------------------------------------------------------------

TEST(Border3d, BandsOnWhite) {
    // White and black keep each band's sum short. Left is (0 + 255) * 50 / 100 = 127, its +80
    // stopped at 255; top is 60 * 255 / 100 = 153; right is 4 * (255 - 40) * 20 / 100 = 172;
    // bottom is 9 * (255 - 80) * 10 / 100 = 157.
    BitmapRecord src = make(kPixRgb, 100, 100);
    fill(&src, [](int, int, int) { return 255; });
    const uint8_t black[4] = {0, 0, 0, 255};
    BitmapRecord out{};
    ASSERT_EQ(0, effectBorder3d(&src, &out, nullptr, black, 10));
    EXPECT_EQ(127, at(out, 2, 50));   // left
    EXPECT_EQ(153, at(out, 50, 2));   // top
    EXPECT_EQ(172, at(out, 97, 50));  // right
    EXPECT_EQ(157, at(out, 50, 97));  // bottom
    EXPECT_EQ(255, at(out, 50, 50));
    EXPECT_EQ(127, at(out, 3, 5));  // the corner splits along its diagonal
    EXPECT_EQ(153, at(out, 5, 3));
    bitmapFree(&out);
    ASSERT_EQ(0, effectBorder3d(&src, &out, nullptr, black, 0));
    EXPECT_EQ(storageBytes(src), storageBytes(out));
    bitmapFree(&out);
    EXPECT_EQ(kImageBadParameter, effectBorder3d(&src, nullptr, nullptr, black, -1));
    const ImageRect outside{200, 200, 5, 5};
    EXPECT_EQ(kImageBadParameter, effectBorder3d(&src, nullptr, &outside, black, 3));
    bitmapFree(&src);
    BitmapRecord bits = make(kPixBilevel, 8, 8);
    EXPECT_EQ(kImageUnsupportedType, effectBorder3d(&bits, nullptr, nullptr, black, 2));
    bitmapFree(&bits);
}

// Grey and palette pictures shade the tones their pixels stand for, in the
// colour asked for: black gives the bands of white RGB above, a colour grey
// cannot hold makes colour pixels.
TEST(Border3d, GreyAndPaletteShadeTheirTones) {
    // The arrays left and top hold the expected R, G, B of those bands. Red on white keeps red at
    // (255 + 255) / 2 = 255 and brings green and blue to 127, so the grey picture cannot stay
    // grey.
    const struct {
        uint16_t type;
        uint8_t colour[4];
        int left[3], top[3];
    } cases[] = {
        {kPixGrey, {0, 0, 0, 255}, {127, 127, 127}, {153, 153, 153}},
        {kPixPalette, {0, 0, 0, 255}, {127, 127, 127}, {153, 153, 153}},
        {kPixGrey, {255, 0, 0, 255}, {255, 127, 127}, {255, 153, 153}},
        {kPixPalette, {255, 0, 0, 255}, {255, 127, 127}, {255, 153, 153}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << int(c.colour[0]));
        BitmapRecord src = make(c.type, 100, 100);
        if (c.type == kPixPalette) {
            // Index 3 is white; index bytes shaded as tones would give other entries.
            src.colorsUsed = 8;
            for (int i = 0; i < 8; ++i) src.palette[kPalRed + i] = src.palette[kPalGreen + i] = uint8_t(i * 20);
            src.palette[kPalRed + 3] = src.palette[kPalGreen + 3] = src.palette[kPalBlue + 3] = 255;
            fill(&src, [](int, int, int) { return 3; });
        } else {
            fill(&src, [](int, int, int) { return 255; });
        }
        ASSERT_EQ(0, effectBorder3d(&src, nullptr, nullptr, c.colour, 10));
        // The effect may leave grey or colour pixels, so the result is converted to RGB before its
        // channels are read.
        ASSERT_EQ(0, convertBitmapType(&src, nullptr, kTargetRgb, kDitherNone));
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(c.left[ch], at(src, 2, 50, ch)) << ch;
            EXPECT_EQ(c.top[ch], at(src, 50, 2, ch)) << ch;
            EXPECT_EQ(255, at(src, 50, 50, ch)) << ch;
        }
        bitmapFree(&src);
    }
}

TEST(Border3d, MatchesNumpyFormulaInRectangle) {
    SKIP_WITHOUT_SCIPY();
    TempDir dir;
    BitmapRecord src = makeRandom(kPixBgra, 40, 30, 6);
    writeBytes(dir.file("in.raw"), storageBytes(src));
    const uint8_t colour[4] = {200, 100, 50, 128};
    // The rectangle starts at column 5, row 4 and is 30 wide and 21 high; these are the script's m
    // and n.
    const ImageRect r{5, 4, 30, 21};
    BitmapRecord out{};
    ASSERT_EQ(0, effectBorder3d(&src, &out, &r, colour, 6));
    // The script's c is the colour in the picture's BGR order, and byte 3, alpha, is copied. In a
    // corner the column h is compared with the row i: at i = 5, h = 3 is in the left band, but at
    // i = 3, h = 5 is in the top one. The left test comes first, so a pixel on the diagonal goes
    // to the left. A blue of 100 there gives (50 + 180) * 50 // 100 = 115.
    const std::string script =
        "import numpy as np, sys\n"
        "a = np.fromfile(sys.argv[1], np.uint8).reshape(30, 40, 4).astype(np.int64)\n"
        "o = a.copy(); c = [50, 100, 200, 128]; w = 6; n = 21; m = 30\n"
        "for i in range(n):\n"
        "  for h in range(m):\n"
        "    for b in range(4):\n"
        "      v = a[4 + i, 5 + h, b]; cv = c[b]\n"
        "      if b == 3: r = v\n"
        "      elif h < w and (i >= w or h <= i) and (i <= n - w or h <= n - i): r = (cv + min(v + 80, 255)) * 50 // 100\n"
        "      elif h >= m - w and (i >= w or m - h <= i) and (i <= n - w or m - h <= n - i): r = (cv + 4 * max(v - 40, 0)) * 20 // 100\n"
        "      elif i < w: r = (60 * min(v + 40, 255) + 40 * cv) // 100\n"
        "      elif i >= n - w: r = (9 * max(v - 80, 0) + cv) * 10 // 100\n"
        "      else: r = v\n"
        "      o[4 + i, 5 + h, b] = r\n"
        "o.astype(np.uint8).tofile(sys.argv[2])\n";
    writeBytes(dir.file("b.py"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(oracle::run({python(), dir.file("b.py"), dir.file("in.raw"), dir.file("out.raw")}));
    EXPECT_EQ(readBytes(dir.file("out.raw")), storageBytes(out));
    bitmapFree(&out);
    bitmapFree(&src);
}

// ---- charcoal, clear transparent, deinterlace -----------------------------------

TEST(Charcoal, FlatColourBecomesWhiteGrey) {
    for (uint16_t type : {kPixRgb, kPixRgba, kPixPalette, kPixGrey}) {
        BitmapRecord src = make(type, 20, 20);
        if (type == kPixGrey || type == kPixPalette) src.colorsUsed = 256;
        // With the same value everywhere there are no edges to draw, so the grey output is white
        // whatever the input type.
        fill(&src, [](int, int, int) { return 90; });
        BitmapRecord out{};
        ASSERT_EQ(0, effectCharcoal(&src, &out)) << type;
        EXPECT_EQ(kPixGrey, out.pixelType);
        EXPECT_EQ(255, at(out, 10, 10));
        bitmapFree(&out);
        bitmapFree(&src);
    }
    BitmapRecord bits = make(kPixBilevel, 8, 8);
    EXPECT_EQ(kImageUnsupportedType, effectCharcoal(&bits, nullptr));
    bitmapFree(&bits);
}

TEST(ClearTransparent, AlphaByteByLayout) {
    struct Case {
        uint16_t type;
        ImageResult expected;
        // Index of the alpha byte inside a pixel, or -1 where the call has to fail and no pixel is
        // marked.
        int alpha;
    } cases[] = {{kPixRgba, 0, 3}, {kPixBgra, 0, 3}, {kPixArgb, 0, 0}, {kPixAbgr, 0, 0},
                 {kPixRgb, kImageBadParameter, -1}, {kPixGrey, kImageBadParameter, -1},
                 {kPixCmyk, kImageUnsupportedType, -1}};
    for (const Case& c : cases) {
        BitmapRecord src = make(c.type, 4, 2);
        // The fill never gives 0, its smallest value being 10, so a zero colour byte in the output
        // can come only from the clearing.
        fill(&src, [](int x, int, int k) { return 10 + x * 10 + k; });
        if (c.alpha >= 0) set(src, 1, 1, c.alpha, 0);
        BitmapRecord out{};
        ASSERT_EQ(c.expected, alphaClearTransparent(&src, &out)) << c.type;
        if (c.expected == 0) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(0, at(out, 1, 1, k));
            for (int k = 0; k < 4; ++k) EXPECT_EQ(at(src, 1, 0, k), at(out, 1, 0, k));
            bitmapFree(&out);
        }
        bitmapFree(&src);
    }
}

TEST(Deinterlace, DuplicateAndInterpolateRows) {
    // Row y holds the value 10 * y + 10.
    BitmapRecord src = make(kPixGrey, 3, 5);
    src.colorsUsed = 256;
    fill(&src, [](int, int y, int) { return 10 * y + 10; });
    struct Case {
        // Flag 1 keeps the even rows, and without it the odd ones are kept. Flag 2 fills a dropped
        // row with a copy of a kept neighbour, and without it a row between two kept ones gets
        // their average.
        int32_t flags;
        int rows[5];  // source row of each output row, -1 for an average of the neighbours
    } cases[] = {
        // A dropped row at the edge takes its one kept neighbour: no line of
        // the dropped field is left, and none replaces a kept one.
        {3, {0, 0, 2, 2, 4}},
        {2, {1, 1, 3, 3, 3}},
        {1, {0, -1, 2, -1, 4}},
        {0, {1, 1, -1, 3, 3}},
    };
    for (const Case& c : cases) {
        BitmapRecord out{};
        ASSERT_EQ(0, filterDeinterlace(&src, &out, nullptr, c.flags));
        for (int32_t y = 0; y < 5; ++y) {
            // Rows rise by 10, so the average of the neighbours equals the row's own old value:
            // for row 1, (10 + 30) / 2 = 20.
            const int expected = c.rows[y] >= 0 ? 10 * c.rows[y] + 10 : 10 * y + 10;
            EXPECT_EQ(expected, at(out, 1, y)) << "flags " << c.flags << " row " << y;
        }
        bitmapFree(&out);
    }
    bitmapFree(&src);
    // A one-row image keeps its row whatever field is asked for.
    BitmapRecord one = make(kPixRgb, 4, 1);
    fill(&one, [](int, int, int) { return 42; });
    BitmapRecord out{};
    ASSERT_EQ(0, filterDeinterlace(&one, &out, nullptr, 2));
    EXPECT_EQ(42, at(out, 0, 0));
    bitmapFree(&out);
    bitmapFree(&one);
    // 16-bit samples average whole: 0x00FF and 0x0101 give 0x0100.
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 1, 3, 16));
    // The samples are stored low byte first. (255 + 257) / 2 is 256, stored as 00 01, whereas
    // averaging byte by byte would give 80 00.
    const uint8_t r0[2] = {0xFF, 0x00}, r2[2] = {0x01, 0x01};
    std::memcpy(bitmapRow(&deep, 0), r0, 2);
    std::memcpy(bitmapRow(&deep, 2), r2, 2);
    ASSERT_EQ(0, filterDeinterlace(&deep, nullptr, nullptr, 1));
    EXPECT_EQ(0x00, bitmapRow(&deep, 1)[0]);
    EXPECT_EQ(0x01, bitmapRow(&deep, 1)[1]);
    bitmapFree(&deep);
}

// ---- uniform lines -------------------------------------------------------------

TEST(UniformLines, RemovesRowsAndColumnsAnywhere) {
    BitmapRecord src = make(kPixRgb, 12, 10);
    // One black pixel at 5,7 sits in a white page, so each other row and column is uniform. Flag 1
    // removes rows and flag 2 columns; together they leave the single black pixel.
    fill(&src, [](int x, int y, int) { return x == 5 && y == 7 ? 0 : 255; });
    struct Case {
        int32_t flags;
        int32_t w, h;
    } cases[] = {{3, 1, 1}, {1, 12, 1}, {2, 1, 10}, {0, 12, 10}};
    for (const Case& c : cases) {
        BitmapRecord out{};
        ASSERT_EQ(0, transformRemoveUniformLines(&src, &out, nullptr, c.flags, 0));
        EXPECT_EQ(c.w, out.width) << c.flags;
        EXPECT_EQ(c.h, out.height) << c.flags;
        if (c.flags == 3) {
            EXPECT_EQ(0, at(out, 0, 0));
        }
        if (c.flags == 0) {
            EXPECT_EQ(storageBytes(src), storageBytes(out));
        }
        bitmapFree(&out);
    }
    // A page of one colour has no lines apart from the rest: it stays.
    BitmapRecord flat = make(kPixRgb, 5, 5);
    for (int32_t flags : {3, 1}) {
        BitmapRecord kept{};
        EXPECT_EQ(0, transformRemoveUniformLines(&flat, &kept, nullptr, flags, 0));
        EXPECT_EQ(storageBytes(flat), storageBytes(kept));
        bitmapFree(&kept);
    }
    EXPECT_EQ(0, transformRemoveUniformLines(&flat, nullptr, nullptr, 3, 0));
    EXPECT_EQ(5, flat.width);
    EXPECT_EQ(kImageBadParameter, transformRemoveUniformLines(&flat, nullptr, nullptr, 3, -1));
    bitmapFree(&flat);
    bitmapFree(&src);
}

TEST(UniformLines, ToleranceAlphaAndReferences) {
    // Tolerance 10 around (100, 100, 100): 105 matches (75 <= 100), 106 does not (108).
    for (int v : {105, 106}) {
        BitmapRecord src = make(kPixRgb, 3, 3);
        fill(&src, [&](int x, int, int) { return x == 1 ? v : 100; });
        const uint8_t ref[4] = {100, 100, 100, 255};
        BitmapRecord out{};
        ASSERT_EQ(0, transformRemoveUniformLines(&src, &out, ref, 2, 10));
        // At 106 columns 0 and 2 match and go, leaving one. At 105 all three match, and as nothing
        // would remain the page is kept whole.
        EXPECT_EQ(v == 106 ? 1 : 3, out.width);  // all matching: the page stays
        bitmapFree(&out);
        bitmapFree(&src);
    }
    // A transparent border does not match an opaque colour.
    BitmapRecord rgba = make(kPixRgba, 4, 4);
    fill(&rgba, [](int x, int y, int k) { return x == 2 && y == 2 ? 9 : (k == 3 ? 0 : 255); });
    const uint8_t white[4] = {255, 255, 255, 255};
    BitmapRecord out{};
    // The border is white with alpha 0 and the reference is white with alpha 255, so alpha has to
    // take part in the match; ignoring it would cut the page down to the one dot.
    ASSERT_EQ(0, transformRemoveUniformLines(&rgba, &out, white, 3, 0));
    EXPECT_EQ(4, out.width);
    bitmapFree(&out);
    bitmapFree(&rgba);
    // Grey of 16 levels: white is level 15.
    BitmapRecord grey = make(kPixGrey, 4, 4);
    grey.colorsUsed = 16;
    // The white reference, 255, has to match level 15, so columns 1 to 3 go and the column of 3
    // stays.
    fill(&grey, [](int x, int, int) { return x == 0 ? 3 : 15; });
    ASSERT_EQ(0, transformRemoveUniformLines(&grey, &out, white, 2, 0));
    EXPECT_EQ(1, out.width);
    EXPECT_EQ(3, at(out, 0, 0));
    bitmapFree(&out);
    bitmapFree(&grey);
    // Palette: the first entry of the colour; ARGB reads alpha at byte 0.
    BitmapRecord pal = make(kPixPalette, 3, 2);
    pal.colorsUsed = 4;
    // Entry 2 is the white one, and only column 1 uses it. The match goes through the palette,
    // which must come out unchanged.
    pal.palette[kPalRed + 2] = pal.palette[kPalGreen + 2] = pal.palette[kPalBlue + 2] = 255;
    fill(&pal, [](int x, int, int) { return x == 1 ? 2 : 1; });
    ASSERT_EQ(0, transformRemoveUniformLines(&pal, &out, white, 2, 0));
    EXPECT_EQ(2, out.width);
    EXPECT_EQ(0, std::memcmp(pal.palette, out.palette, kPaletteBytes));
    bitmapFree(&out);
    bitmapFree(&pal);
    BitmapRecord argb = make(kPixArgb, 3, 3);
    // The colour is 50 throughout and only alpha differs, so column 0 goes and the other two stay
    // only if alpha is read from byte 0.
    fill(&argb, [](int x, int, int k) { return k == 0 ? (x == 0 ? 0 : 255) : 50; });
    ASSERT_EQ(0, transformRemoveUniformLines(&argb, &out, nullptr, 2, 0));  // reference is (50, 50, 50, alpha 0)
    EXPECT_EQ(2, out.width);
    bitmapFree(&out);
    bitmapFree(&argb);
    // 16-bit samples keep their depth: a black picture with one grey row.
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb, 4, 4, 4, 16));
    // Four pixels of three samples make 12. Rows 0, 1 and 3 are black and go; every column crosses
    // the grey row, so none is uniform and the width stays 4.
    for (int x = 0; x < 12; ++x) reinterpret_cast<uint16_t*>(bitmapRow(&deep, 2))[x] = 30000;
    ASSERT_EQ(0, transformRemoveUniformLines(&deep, &out, nullptr, 3, 0));
    EXPECT_EQ(16, out.bitsPerComponent);
    EXPECT_EQ(4, out.width);
    EXPECT_EQ(1, out.height);
    EXPECT_EQ(30000, reinterpret_cast<const uint16_t*>(bitmapRow(&out, 0))[5]);
    bitmapFree(&out);
    bitmapFree(&deep);
}

// ---- metadata cleaning -------------------------------------------------------------

namespace {

MetadataBlock* append(MetadataBlock** head, uint32_t kind, const std::string& data) {
    MetadataBlock* n = metadataNewNode(kind, data.data(), int32_t(data.size()));
    // The walk goes by the address of each link, not by node, so an empty chain needs no special
    // case: the first block is then stored in *head itself. Blocks therefore stay in the order
    // they were appended.
    MetadataBlock** tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = n;
    return n;
}

// "Exif" header and a little-endian TIFF with an empty first directory.
std::string minimalExif() { return std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20); }

std::vector<uint32_t> kinds(const MetadataBlock* head) {
    std::vector<uint32_t> v;
    for (; head; head = head->next) v.push_back(head->kind);
    return v;
}

void freeChain(MetadataBlock* head) {
    // bitmapFree releases a record's metadata with it, so the chain is hung on an otherwise empty
    // record.
    BitmapRecord bm{};
    bm.metadata = head;
    bitmapFree(&bm);
}

}  // namespace

TEST(MetadataClean, RemovesChosenKinds) {
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> left;
    } cases[] = {
        {0, {kMetaIcc, kMetaExif, kMetaXmp, kMetaIptc}},
        {kCleanExif, {kMetaIcc, kMetaXmp, kMetaIptc}},
        {kCleanXmp | kCleanIptc, {kMetaIcc, kMetaExif}},
        {kCleanIcc, {kMetaExif, kMetaXmp, kMetaIptc}},
        {kCleanExif | kCleanExifThumbnail, {kMetaIcc, kMetaXmp, kMetaIptc}},
        {kCleanExif | kCleanXmp | kCleanIptc | kCleanIcc, {}},
    };
    for (const Case& c : cases) {
        MetadataBlock* head = nullptr;
        // ICC goes in first, so cleaning it checks that head moves on to the next block; cleaning
        // all four kinds must leave head null.
        append(&head, kMetaIcc, "icc profile bytes");
        append(&head, kMetaExif, minimalExif());
        append(&head, kMetaXmp, "<?xpacket begin=''?>");
        append(&head, kMetaIptc, "iptc");
        ASSERT_EQ(0, metadataCleanByFlags(&head, c.flags));
        EXPECT_EQ(c.left, kinds(head)) << c.flags;
        if (c.left.empty()) {
            EXPECT_EQ(nullptr, head);
        }
        freeChain(head);
    }
}

TEST(MetadataClean, ThumbnailOnlyShortensTheExifBlock) {
    MetadataBlock* head = nullptr;
    append(&head, kMetaIptc, "iptc");
    ASSERT_EQ(0, metadataCleanByFlags(&head, kCleanExifThumbnail));  // no Exif: nothing happens
    EXPECT_EQ(std::vector<uint32_t>{kMetaIptc}, kinds(head));
    // The length is given by hand: four marker bytes, a space and nine letters make 14.
    const std::string jpeg("\xFF\xD8\xFF\xD9 thumbnail", 14);
    // A minimal Exif block carrying the thumbnail.
    ASSERT_EQ(0, exifSetThumbnail(&head, reinterpret_cast<const uint8_t*>(jpeg.data()), uint32_t(jpeg.size())));
    const int32_t withThumb = metadataFind(head, kMetaExif)->size;
    ASSERT_EQ(0, metadataCleanByFlags(&head, kCleanExifThumbnail));
    ASSERT_NE(nullptr, metadataFind(head, kMetaExif));
    // Less than the old size - 14 + 1 means that at least the 14 thumbnail bytes are gone, while
    // the block itself has to stay.
    EXPECT_LT(metadataFind(head, kMetaExif)->size, withThumb - int32_t(jpeg.size()) + 1);
    EXPECT_EQ(kImageBadParameter, metadataCleanByFlags(nullptr, 1));
    freeChain(head);
}
