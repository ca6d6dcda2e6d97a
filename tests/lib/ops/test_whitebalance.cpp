/*
 * Tests automatic white balance on synthetic pictures whose colour cast is known in advance. A
 * neutral picture must come through byte for byte, while a blue-cast chart must return close to
 * grey with its alpha untouched. A separate NumPy version of the algorithm supplies exact expected
 * bytes for one cast picture. The remaining cases cover a channel with a single level, grey input
 * widened to RGB, and rejected types and parameters.
 */
#include <cmath>
#include <cstring>

#include "lib/ops/opcommon.h"
#include "lib/ops/whitebalance.h"
#include "tests/lib/ops/numpy_ref.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// A grey chart (every grey level in bands) seen through a blue cast: each
// channel squeezed into its own range, blue raised, red lowered.
BitmapRecord castScene(uint16_t type, int32_t w, int32_t h) {
    // The width must be at least 2, because the grey ramp divides by w - 1. Grey 0 to 255 becomes
    // red 20 to 170, green 30 to 200 and blue 90 to 255, so stretching each channel back to the
    // full range makes the three equal again.
    BitmapRecord bm = make(type, w, h);
    const ChannelOffsets o = channelOffsetsFor(type);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = bitmapRow(&bm, y) + x * bm.bytesPerPixel;
            const int grey = (x * 255 / (w - 1) + y * 37) % 256;
            p[o.red] = uint8_t(20 + grey * 150 / 255);
            p[o.green] = uint8_t(30 + grey * 170 / 255);
            p[o.blue] = uint8_t(90 + grey * 165 / 255);
            // A negative offset means the type has no alpha. Where there is one, it varies by
            // position so that a change to it can be noticed.
            if (o.alpha >= 0) p[o.alpha] = uint8_t(x * 7 + y);
        }
    return bm;
}

// Mean of one channel over the picture.
double channelMean(const BitmapRecord& bm, int offset) {
    // The picture must not be empty, since the sum is divided by its pixel count.
    double sum = 0;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) sum += at(bm, x, y, offset);
    return sum / (double(bm.width) * bm.height);
}

}  // namespace

TEST(WhiteBalance, NeutralImageIsCopiedWholeIncludingPadding) {
    // RGB rows of 7 pixels are padded to 24 bytes; the unchanged copy keeps them.
    BitmapRecord bm = make(kPixRgb, 7, 5);
    fill(&bm, [](int x, int y, int) { return 40 + x * 20 + y; });
    // Marks the last padding byte of each row with its own value, so a copy that moved just the 21
    // pixel bytes would be caught.
    for (int32_t y = 0; y < bm.height; ++y) bitmapRow(&bm, y)[bm.bytesPerLine - 1] = uint8_t(0xA0 + y);
    const std::vector<uint8_t> before = allBytes(bm);
    BitmapRecord out{};
    ASSERT_EQ(0, adjustWhiteBalance(&bm, &out, 0.01, 0.1));
    EXPECT_EQ(before, allBytes(out));
    EXPECT_EQ(-1, out.transparentIndex);
    bitmapFree(&out);
    bitmapFree(&bm);
}

TEST(WhiteBalance, BlueCastComesBackNearNeutralAndAlphaStays) {
    for (uint16_t type : {kPixRgba, kPixBgr, kPixArgb}) {
        BitmapRecord bm = castScene(type, 64, 48);
        // The balance runs in place, so the alpha comparison needs its own copy of the original.
        BitmapRecord before = copyOf(bm);
        const ChannelOffsets o = channelOffsetsFor(type);
        const double castBefore = channelMean(bm, o.blue) - channelMean(bm, o.red);
        // A contrast margin of a whole range lets every channel reach 0..255.
        ASSERT_EQ(0, adjustWhiteBalance(&bm, nullptr, 0.005, 2.0));
        const double r = channelMean(bm, o.red), g = channelMean(bm, o.green), b = channelMean(bm, o.blue);
        EXPECT_GT(castBefore, 70) << type;
        EXPECT_LT(std::fabs(b - r), 3) << type;
        EXPECT_LT(std::fabs(b - g), 3) << type;
        for (int32_t x = 0; x < bm.width; ++x)  // and every pixel is grey again
            ASSERT_NEAR(at(bm, x, 0, o.red), at(bm, x, 0, o.blue), 4) << type << " " << x;
        if (o.alpha >= 0) {
            for (int32_t y = 0; y < bm.height; ++y)
                for (int32_t x = 0; x < bm.width; ++x) ASSERT_EQ(at(before, x, y, o.alpha), at(bm, x, y, o.alpha));
        }
        bitmapFree(&before);
        bitmapFree(&bm);
    }
}

TEST(WhiteBalance, MatchesNumpyReference) {
    SKIP_WITHOUT_SCIPY();
    // Repeats the algorithm in NumPy with matching number types: float32 for means and clip
    // counts, and tdiv for division that truncates like C++, because Python's // rounds down. The
    // luma weights add up to 65536, so a grey pixel has Y equal to its level and both chroma
    // values at 128. The cast is then about 2, below the limit of 15, and the picture is copied.
    const std::string body =
        "R, G, B = a[..., 0], a[..., 1], a[..., 2]\n"
        "Y = (19595 * R + 38470 * G + 7471 * B) >> 16\n"
        "cb = ((((B - Y) * 36962) >> 16) - 128) & 255; cr = ((((R - Y) * 46727) >> 16) - 128) & 255\n"
        "N = w * h; inv = np.float32(1) / np.float32(N)\n"
        "mean = lambda c: np.float32(np.float32(int((np.arange(256) * np.bincount(c.ravel(), minlength=256)).sum())) * inv)\n"
        "cast = int(abs(mean(cb) - np.float32(127)) + abs(mean(cr) - np.float32(127)))\n"
        "f, e = np.float32(0.02), np.float32(0.15)\n"
        "def tdiv(p, q): return abs(p) // abs(q) * (1 if (p >= 0) == (q > 0) else -1)\n"
        "def table(ch):\n"
        "    hst = np.bincount(ch.ravel(), minlength=256); nz = np.nonzero(hst)[0]\n"
        "    mn, mx = (int(nz[0]), int(nz[-1])) if len(nz) else (0, 255)\n"
        "    clip = np.float32(N) * f; lc, hc = 0, 255\n"
        "    run = 0\n"
        "    for v in range(mn, 256):\n"
        "        run += hst[v]\n"
        "        if np.float32(run) >= clip: lc = v; break\n"
        "    run = 0\n"
        "    for v in range(255, -1, -1):\n"
        "        run += hst[v]\n"
        "        if np.float32(run) >= clip: hc = v; break\n"
        "    m = int(np.trunc(float(np.float32(mx - mn) * e) * 0.5))\n"
        "    ol, oh = min(255, max(0, mn - m)), min(255, max(0, mx + m))\n"
        "    if lc == hc: return np.full(256, hc)\n"
        "    return np.array([ol if i < lc else (oh if i > hc else min(255, max(0, ol + tdiv((i - lc) * (oh - ol), hc - lc)))) for i in range(256)])\n"
        "o = a.copy()\n"
        "if cast >= 15:\n"
        "    for c in range(3): o[..., c] = table(a[..., c])[a[..., c]]\n"
        "save(o)\n";
    // The script reads the first three channels as red, green and blue, so the source type must
    // store them in that order. With 53 * 41 = 2173 pixels, the clip count is about 43.5, and a
    // clip level is the one where the running count reaches 44.
    BitmapRecord src = castScene(kPixRgba, 53, 41);
    BitmapRecord out{};
    // These two numbers are also written into the script as f and e, so a change has to be made in
    // both places.
    ASSERT_EQ(0, adjustWhiteBalance(&src, &out, 0.02, 0.15));
    EXPECT_EQ(numpyReference(src, body), allBytes(out));
    // Guards against an empty success: if no cast were detected, both sides would be plain copies
    // and still agree.
    EXPECT_NE(allBytes(src), allBytes(out));
    bitmapFree(&out);
    bitmapFree(&src);
}

TEST(WhiteBalance, OneLevelChannelAndWidenedSources) {
    // Red fixed at 30 with a strong cast: red's table maps everything to 30.
    BitmapRecord bm = make(kPixRgb, 16, 16);
    fill(&bm, [](int x, int y, int c) { return c == 0 ? 30 : (c == 1 ? 60 + x * 4 : 200 + y * 3); });
    // Red has the same lowest, highest and clip levels, so there is no range to divide by. With a
    // margin of 0 its table is constant at 30.
    ASSERT_EQ(0, adjustWhiteBalance(&bm, nullptr, 0.01, 0.0));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(30, at(bm, x, y, 0));
    bitmapFree(&bm);

    // Grey and palette sources come back as RGB (grey has no cast: a copy).
    BitmapRecord grey = make(kPixGrey, 9, 4);
    grey.colorsUsed = 256;
    fill(&grey, [](int x, int, int) { return x * 25; });
    ASSERT_EQ(0, adjustWhiteBalance(&grey, nullptr, 0.01, 0.1));
    EXPECT_EQ(kPixRgb, grey.pixelType);
    // Column 8 was filled with 8 * 25 = 200, and the green sample of the widened pixel must carry
    // the same value.
    EXPECT_EQ(200, at(grey, 8, 3, 1));
    bitmapFree(&grey);

    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 6, 6, 16));
    EXPECT_EQ(kImageUnsupportedType, adjustWhiteBalance(&deep, nullptr, 0.01, 0.1));
    bitmapFree(&deep);
    BitmapRecord cmyk = make(kPixCmyk, 4, 4);
    EXPECT_EQ(kImageUnsupportedType, adjustWhiteBalance(&cmyk, nullptr, 0.01, 0.1));
    // The CMYK picture now gives a parameter error instead of a type error, so the numbers are
    // checked before the pixel type. Neither NaN nor infinity is accepted.
    EXPECT_EQ(kImageBadParameter, adjustWhiteBalance(&cmyk, nullptr, std::nan(""), 0.1));
    EXPECT_EQ(kImageBadParameter, adjustWhiteBalance(&cmyk, nullptr, 0.01, INFINITY));
    bitmapFree(&cmyk);
}
