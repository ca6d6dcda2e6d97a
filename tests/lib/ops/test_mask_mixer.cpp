/*
 * Checks three colour operations: fading an image to a colour through a grey mask, mixing the
 * channels to a tinted grey, and replacing a colour within a tolerance. The tests use small
 * hand-traced images and, for the arithmetic, NumPy scripts working on the same bytes. Much of the
 * attention goes to pixel types, because an operation may change the type of an image, edit
 * palette entries in place of pixels, or refuse. Results go to a destination record, or into the
 * source itself if that is null.
 */
#include "lib/ops/mask.h"
#include "lib/ops/opcommon.h"
#include "tests/lib/ops/numpy_ref.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// The values are given row by row, so the vector needs at least w * h of them. With fewer than 256
// levels they are indexes and not greys.
BitmapRecord greyMask(int32_t w, int32_t h, const std::vector<uint8_t>& values, int levels = 256) {
    BitmapRecord m = make(kPixGrey, w, h);
    m.colorsUsed = int16_t(levels);
    fill(&m, [&](int x, int y, int) { return values[size_t(y * w + x)]; });
    return m;
}

// The order is red, green, blue, whatever the channel order of the image it is applied to.
const uint8_t kTeal[3] = {10, 200, 90};

}  // namespace

TEST(Mask, OpacityZeroKeepsAndFullBlackMaskGivesTheColour) {
    BitmapRecord black = greyMask(1, 1, {0});
    BitmapRecord src = makeRandom(kPixRgb, 9, 7, 1);
    BitmapRecord out{};
    // At opacity 0 even a black mask, which otherwise gives the full colour, must not change a
    // byte.
    ASSERT_EQ(0, effectMask(&src, &out, &black, 0, kTeal, 0, 0, 0));
    EXPECT_EQ(storageBytes(src), storageBytes(out));
    bitmapFree(&out);
    // The mask is a single pixel and the image 9 x 7, so that one value has to serve for the whole
    // picture.
    ASSERT_EQ(0, effectMask(&src, nullptr, &black, 100, kTeal, 1, 0, 0));
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(kTeal[c], at(src, x, y, c));
    bitmapFree(&src);
    bitmapFree(&black);
}

TEST(Mask, SmallMaskIsTiledInPictureOrderAsAlpha) {
    BitmapRecord mask = greyMask(2, 2, {0, 100, 200, 255});
    BitmapRecord src = makeRandom(kPixBgr, 5, 3, 2);
    src.flags = kBitmapBottomUp;  // picture row 0 is stored last
    // With the last argument 1 the mask becomes the alpha channel. No colour is needed then, so
    // null is accepted here, though the argument test below sees it refused when that argument is
    // 0.
    ASSERT_EQ(0, effectMask(&src, nullptr, &mask, 100, nullptr, 0, 0, 1));
    ASSERT_EQ(kPixRgba, src.pixelType);
    // The helper reads stored rows, so picture row y is looked up at 2 - y. Picture pixel 4, 2
    // falls on mask pixel 0, 0 and must get alpha 0; tiling in storage order would go unnoticed
    // only in an image with a top-down layout.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(at(mask, x % 2, y % 2), at(src, x, 2 - y, 3)) << x << "," << y;
    bitmapFree(&src);
    bitmapFree(&mask);
}

TEST(Mask, FewLevelGreyMaskCountsItsGreysNotItsIndexes) {
    // Level 15 of 16 is white: the image stays as it is.
    BitmapRecord mask = greyMask(1, 1, {15}, 16);
    BitmapRecord src = makeRandom(kPixRgb, 4, 4, 3);
    BitmapRecord out{};
    // Index 15 of 16 stands for grey 255, which keeps the image. Read as a plain grey of 15 it
    // would turn the image almost wholly teal.
    ASSERT_EQ(0, effectMask(&src, &out, &mask, 100, kTeal, 0, 0, 0));
    EXPECT_EQ(storageBytes(src), storageBytes(out));
    bitmapFree(&out);
    bitmapFree(&src);
    bitmapFree(&mask);
}

TEST(Mask, FadeMatchesNumpyFormula) {
    SKIP_WITHOUT_SCIPY();
    BitmapRecord src = makeRandom(kPixBgra, 23, 17, 4);
    BitmapRecord mask = makeRandom(kPixGrey, 23, 17, 5);
    mask.colorsUsed = 256;
    BitmapRecord out{};
    ASSERT_EQ(0, effectMask(&src, &out, &mask, 60, kTeal, 1, 0, 0));
    // k is the share of the colour out of 255. A black mask pixel at opacity 60 gives g = 255 -
    // 153 = 102 and k = 153, so an opaque red of 200 becomes 0.6 * 10 + 0.4 * 200 = 86. Where k
    // and the old alpha are both 0 there is no cover: the pixel keeps its colour, and the maximum
    // with 1 avoids a division by zero.
    const std::string body =
        "m = np.fromfile(sys.argv[1] + '.extra', np.uint8).reshape(h, w).astype(np.int64)\n"
        "g = 255 - (255 - m) * 60 // 100\n"
        "k = 255 - g\n"
        "ta = a[..., 3].astype(np.int64)\n"
        "# straight-alpha over: premultiplied sum over the result's alpha\n"
        "cover = k * 255 + ta * (255 - k)\n"
        "o = a.copy()\n"
        "for c, col in ((2, 10), (1, 200), (0, 90)):\n"
        "    o[..., c] = np.where(cover > 0, (col * k * 255 + a[..., c] * ta * (255 - k) + cover // 2) // np.maximum(cover, 1), a[..., c])\n"
        "o[..., 3] = (cover + 127) // 255\n"
        "save(o)\n";
    // The mask bytes go along as the extra file that the script reads. Its reshape to h, w works
    // only because mask and image have the same size.
    EXPECT_EQ(numpyReference(src, body, storageBytes(mask)), allBytes(out));
    bitmapFree(&out);
    bitmapFree(&mask);
    bitmapFree(&src);
}

TEST(Mask, ArgumentsAndTypes) {
    BitmapRecord mask = greyMask(1, 1, {0});
    BitmapRecord src = makeRandom(kPixRgb, 4, 4, 6);
    EXPECT_EQ(kImageBadParameter, effectMask(&src, nullptr, nullptr, 50, kTeal, 0, 0, 0));
    EXPECT_EQ(kImageBadParameter, effectMask(&src, nullptr, &mask, -1, kTeal, 0, 0, 0));
    EXPECT_EQ(kImageBadParameter, effectMask(&src, nullptr, &mask, 101, kTeal, 0, 0, 0));
    // A null colour is refused here because the mask is to fade towards it.
    EXPECT_EQ(kImageBadParameter, effectMask(&src, nullptr, &mask, 50, nullptr, 0, 0, 0));
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 4, 4, 16));
    EXPECT_EQ(kImageUnsupportedType, effectMask(&deep, nullptr, &mask, 50, kTeal, 0, 0, 0));
    bitmapFree(&deep);
    // Grey images and CMYK are faded as RGB; the blur runs on the mask.
    for (uint16_t type : {kPixGrey, kPixPalette, kPixCmyk}) {
        BitmapRecord other = make(type, 6, 5);
        if (other.palette) other.colorsUsed = 2;
        // Blurring a mask of one even value leaves it black, so the full colour is still expected
        // with the blur switched on.
        ASSERT_EQ(0, effectMask(&other, nullptr, &mask, 100, kTeal, 1, 1, 0)) << type;
        EXPECT_EQ(kPixRgb, other.pixelType);
        EXPECT_EQ(kTeal[1], at(other, 3, 2, 1));
        bitmapFree(&other);
    }
    bitmapFree(&src);
    bitmapFree(&mask);
}

TEST(MonoMixer, MatchesNumpyWithWeightsAndTint) {
    SKIP_WITHOUT_SCIPY();
    BitmapRecord src = makeRandom(kPixBgra, 31, 19, 7);
    // The tint is added in the given percentage: 50% of 200, 100 and 0 adds 100, 50 and 0. A grey
    // of 200 becomes 255, 250, 200, and black becomes 100, 50, 0.
    const uint8_t tint[3] = {200, 100, 0};
    struct Case {
        int32_t r, g, b, amount;
        const uint8_t* tint;
        const char* script;
    } cases[] = {
        {30, 59, 11, 0, nullptr,
         "t = np.clip((30 * a[..., 2] + 59 * a[..., 1] + 11 * a[..., 0]) // 100, 0, 255)\n"
         "o = a.copy(); o[..., 0] = o[..., 1] = o[..., 2] = t; save(o)\n"},
        // Negative sums truncate toward zero before the clamp.
        {40, 80, -90, 50, tint,
         "s = 40 * a[..., 2] + 80 * a[..., 1] - 90 * a[..., 0]\n"
         "t = np.clip(np.trunc(s / 100).astype(np.int64), 0, 255)\n"
         "o = a.copy(); o[..., 2] = np.minimum(255, t + 100); o[..., 1] = np.minimum(255, t + 50); o[..., 0] = t\n"
         "save(o)\n"},
    };
    for (const Case& c : cases) {
        BitmapRecord out{};
        // The weights are percentages that need not add up to 100; the second case sums to 30 and
        // has a negative one. Alpha has to come through unchanged, since all bytes are compared.
        ASSERT_EQ(0, adjustMonoMixer(&src, &out, nullptr, c.r, c.g, c.b, c.amount, c.tint));
        EXPECT_EQ(numpyReference(src, c.script), allBytes(out)) << c.r;
        bitmapFree(&out);
    }
    bitmapFree(&src);
}

TEST(MonoMixer, PaletteEntriesRectanglesAndTypes) {
    BitmapRecord pal = make(kPixPalette, 3, 2);
    pal.colorsUsed = 2;
    pal.transparentIndex = 1;
    pal.palette[kPalRed + 1] = 200;
    pal.palette[kPalGreen + 1] = 100;
    fill(&pal, [](int x, int, int) { return x & 1; });
    // The rectangle holds only pixel 0, 0, which uses entry 0, yet entry 1 is expected to change:
    // entries are shared by the whole picture, so a palette image is converted as a whole.
    const ImageRect corner{0, 0, 1, 1};
    ASSERT_EQ(0, adjustMonoMixer(&pal, nullptr, &corner, 30, 59, 11, 0, nullptr));
    // The transparent index is dropped, so a caller who needs it must save it first.
    EXPECT_EQ(-1, pal.transparentIndex);
    // Red 200 and green 100 mix to (6000 + 5900) / 100 = 119, which goes into all three
    // components, blue included.
    EXPECT_EQ((30 * 200 + 59 * 100) / 100, pal.palette[kPalBlue + 1]);
    EXPECT_EQ(1, at(pal, 1, 1));  // indexes stay, the rectangle does not apply
    bitmapFree(&pal);

    BitmapRecord src = makeRandom(kPixRgb, 6, 6, 8);
    const std::vector<uint8_t> before = storageBytes(src);
    const ImageRect rect{2, 1, 3, 2};
    BitmapRecord out{};
    // With a weight of 100 on green alone the mix is the green channel itself, so inside the
    // rectangle red must equal the old green.
    ASSERT_EQ(0, adjustMonoMixer(&src, &out, &rect, 0, 100, 0, 0, nullptr));
    EXPECT_EQ(before, storageBytes(src));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // The rectangle is half open: 2, 1, 3, 2 covers columns 2 to 4 and rows 1 to 2.
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(inside ? at(src, x, y, 1) : at(src, x, y, 0), at(out, x, y, 0)) << x << "," << y;
        }
    bitmapFree(&out);
    const ImageRect outside{10, 10, 2, 2};
    EXPECT_EQ(kImageBadParameter, adjustMonoMixer(&src, nullptr, &outside, 30, 59, 11, 0, nullptr));
    bitmapFree(&src);

    // Grey and bilevel images are answered with the bad parameter code, unlike the CMYK and 16-bit
    // images below, which get the unsupported type code.
    for (uint16_t type : {kPixGrey, kPixBilevel}) {
        BitmapRecord other = make(type, 4, 4);
        EXPECT_EQ(kImageBadParameter, adjustMonoMixer(&other, nullptr, nullptr, 30, 59, 11, 0, nullptr)) << type;
        bitmapFree(&other);
    }
    BitmapRecord cmyk = make(kPixCmyk, 4, 4);
    EXPECT_EQ(kImageUnsupportedType, adjustMonoMixer(&cmyk, nullptr, nullptr, 30, 59, 11, 0, nullptr));
    bitmapFree(&cmyk);
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgba16, 4, 4, 4, 16));
    EXPECT_EQ(kImageUnsupportedType, adjustMonoMixer(&deep, nullptr, nullptr, 30, 59, 11, 0, nullptr));
    bitmapFree(&deep);
}

TEST(ReplaceColor, ToleranceIsAStrictDistance) {
    const uint8_t find[3] = {100, 100, 100}, repl[3] = {1, 2, 3};
    // ARGB: alpha first; pixels at distances^2 99, 100, 0 and 1.
    BitmapRecord bm = make(kPixArgb, 4, 1);
    // The squared distances come from the colour channels only: 25 + 25 + 49 = 99 is below 10 * 10
    // and matches, while 36 + 64 = 100 is not and stays. The alpha values differ so that a mix-up
    // of pixels or channels shows.
    const uint8_t px[4][4] = {{77, 105, 105, 107}, {66, 106, 108, 100}, {55, 100, 100, 100}, {44, 100, 100, 101}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) set(bm, x, 0, c, px[x][c]);
    BitmapRecord exact = copyOf(bm);
    ASSERT_EQ(0, adjustReplaceColor(&bm, find, repl, 10));
    const uint8_t want[4][4] = {{77, 1, 2, 3}, {66, 106, 108, 100}, {55, 1, 2, 3}, {44, 1, 2, 3}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(want[x][c], at(bm, x, 0, c)) << x << "," << c;
    // No distance is less than 0, so the strict comparison alone would match nothing at tolerance
    // 0; that value means equality instead.
    ASSERT_EQ(0, adjustReplaceColor(&exact, find, repl, 0));
    EXPECT_EQ(1, at(exact, 2, 0, 1));
    EXPECT_EQ(100, at(exact, 3, 0, 1));  // one level off is not exact
    bitmapFree(&exact);
    bitmapFree(&bm);
}

TEST(ReplaceColor, GreyBecomesPaletteAndEntriesMatchByTheSameDistance) {
    const uint8_t find[3] = {34, 34, 34}, repl[3] = {255, 0, 0}, none[3] = {1, 2, 3};
    BitmapRecord grey = make(kPixGrey, 3, 1);
    grey.colorsUsed = 256;
    // The colour searched for is no grey, so nothing matches, and still the type changes. Entry i
    // then holds grey i, which keeps the look of the picture.
    ASSERT_EQ(0, adjustReplaceColor(&grey, none, repl, 0));
    EXPECT_EQ(kPixPalette, grey.pixelType);
    EXPECT_EQ(256, grey.colorsUsed);
    EXPECT_EQ(200, grey.palette[kPalGreen + 200]);
    bitmapFree(&grey);

    // Sixteen levels: index 2 is grey 34 and is the one replaced.
    BitmapRecord few = make(kPixGrey, 3, 1);
    few.colorsUsed = 16;
    fill(&few, [](int x, int, int) { return x + 1; });
    // The entries are spaced 255 / 15 = 17 apart, so index 1 is 17, index 2 is 34 and index 15 is
    // 255. The level count stays 16 and the pixels can keep their indexes.
    ASSERT_EQ(0, adjustReplaceColor(&few, find, repl, 0));
    EXPECT_EQ(16, few.colorsUsed);
    EXPECT_EQ(17, few.palette[kPalRed + 1]);
    EXPECT_EQ(255, few.palette[kPalRed + 2]);
    EXPECT_EQ(0, few.palette[kPalGreen + 2]);
    EXPECT_EQ(255, few.palette[kPalBlue + 15]);
    bitmapFree(&few);

    // Entries match as pixels do: exactly with tolerance 0, else within the
    // distance; entries past the used count stay.
    for (int tolerance : {0, 10}) {
        BitmapRecord pal = make(kPixPalette, 2, 1);
        pal.colorsUsed = 3;
        // Entry 0 is one level off in each channel, a squared distance of 3, and matches at
        // tolerance 10 but not at 0. Entry 2 is 26 off, 2028 squared, and never matches. Entry 3
        // is an exact match but lies past the used count of 3.
        for (int c = 0; c < 3; ++c) {
            pal.palette[c * 256] = 35;
            pal.palette[c * 256 + 1] = 34;
            pal.palette[c * 256 + 2] = 60;
            pal.palette[c * 256 + 3] = 34;
        }
        ASSERT_EQ(0, adjustReplaceColor(&pal, find, repl, tolerance));
        EXPECT_EQ(tolerance ? 255 : 35, pal.palette[kPalRed]) << tolerance;
        EXPECT_EQ(255, pal.palette[kPalRed + 1]) << tolerance;
        EXPECT_EQ(60, pal.palette[kPalRed + 2]) << tolerance;
        EXPECT_EQ(34, pal.palette[kPalRed + 3]) << tolerance;
        bitmapFree(&pal);
    }
}

TEST(ReplaceColor, ArgumentsAndTypes) {
    const uint8_t c[3] = {0, 0, 0};
    BitmapRecord rgb = make(kPixRgb, 2, 2);
    EXPECT_EQ(kImageBadParameter, adjustReplaceColor(&rgb, nullptr, c, 0));
    EXPECT_EQ(kImageBadParameter, adjustReplaceColor(&rgb, c, nullptr, 0));
    EXPECT_EQ(kImageBadParameter, adjustReplaceColor(&rgb, c, c, -5));
    // A huge tolerance squares in 64 bits: everything matches.
    const uint8_t white[3] = {255, 255, 255};
    // The square is 4 * 10^18, which fits in a signed 64-bit integer but would overflow 32 bits.
    // The largest possible squared distance is only 3 * 255 * 255 = 195075.
    ASSERT_EQ(0, adjustReplaceColor(&rgb, c, white, 2000000000));
    EXPECT_EQ(255, at(rgb, 1, 1, 2));
    bitmapFree(&rgb);
    // Black and white become two palette entries, and black takes the colour.
    BitmapRecord bilevel = make(kPixBilevel, 9, 2);
    const uint8_t red[3] = {255, 0, 0};
    // A replacement such as red cannot be stored in one bit, so the image needs a palette: entry 0
    // is the old black and entry 1 the old white.
    EXPECT_EQ(0, adjustReplaceColor(&bilevel, c, red, 0));
    ASSERT_EQ(kPixPalette, bilevel.pixelType);
    ASSERT_EQ(2, bilevel.colorsUsed);
    EXPECT_EQ(255, bilevel.palette[kPalRed]);
    EXPECT_EQ(0, bilevel.palette[kPalGreen]);
    EXPECT_EQ(255, bilevel.palette[kPalGreen + 1]);
    bitmapFree(&bilevel);
    BitmapRecord cmyk = make(kPixCmyk, 2, 2);
    EXPECT_EQ(kImageUnsupportedType, adjustReplaceColor(&cmyk, c, white, 0));
    bitmapFree(&cmyk);
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 2, 2, 16));
    EXPECT_EQ(kImageUnsupportedType, adjustReplaceColor(&deep, c, white, 0));
    // As with the histogram operations, a refused deep image keeps its 16 bits.
    EXPECT_EQ(16, deep.bitsPerComponent);
    bitmapFree(&deep);
}
