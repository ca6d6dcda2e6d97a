// Every tone and colour operation against every pixel type: the types it
// refuses leave both records untouched, the ones it takes give the same
// result whatever the thread count, and dst leaves src as it was.
#include <gtest/gtest.h>

#include <functional>

#include "lib/core/threads.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/tones.h"
#include "tone_fixture.h"

namespace {

using Op = std::function<ImageResult(BitmapRecord*, BitmapRecord*, const ImageRect*)>;

// One bit per group of pixel types, so the set an operation takes is an OR of them. kNotBilevel
// leaves out kDeep as well: 2 | 4 | 8 is 14, and 14 & 16 is 0, so the 16-bit type counts as
// refused there.
constexpr uint32_t kBilevel = 1u << 0, kGrey = 1u << 1, kPalette = 1u << 2, kTrue = 1u << 3, kDeep = 1u << 4;
constexpr uint32_t kNotBilevel = kGrey | kPalette | kTrue;

struct OpCase {
    const char* name;
    // Called as op(src, dst, rect); a null dst asks for the change in place.
    Op op;
    uint32_t accepts;
    // The exact code expected for a type outside accepts. It is stored per operation because hls
    // and selective saturation answer 16 where the other entries have 17.
    ImageResult refusal;
};

// The lambdas in allOps() name this array directly instead of capturing a copy, so its contents
// must stay put while the returned operations are in use.
uint8_t gTables[768];
const int32_t kZero6[6] = {}, kSat6[6] = {40, -30, 20, -10, 60, -50};

std::vector<OpCase> allOps() {
    // 37 is odd, so each run of 256 entries holds every byte value once, in scrambled order: entry
    // 7 is 259 % 256 = 3. The three runs are identical because 256 * 37 is a multiple of 256.
    for (int i = 0; i < 768; ++i) gTables[i] = uint8_t((i * 37) % 256);
    return {
        {"alpha", [](auto s, auto d, auto) { return alphaAdd(s, d, 99); }, kNotBilevel | kBilevel | kDeep, 17},
        {"brightness-contrast", [](auto s, auto d, auto r) { return adjustBrightnessContrastGamma(s, d, r, 12, 30, 1.4); }, kNotBilevel, 17},
        {"gamma", [](auto s, auto d, auto r) { return adjustGamma(s, d, r, 1.8); }, kNotBilevel, 17},
        {"levels", [](auto s, auto d, auto r) { return adjustLevels(s, d, r, 20, 220); }, kNotBilevel, 17},
        {"logarithm", [](auto s, auto d, auto r) { return adjustLogarithmic(s, d, r); }, kNotBilevel, 17},
        {"negative", [](auto s, auto d, auto r) { return adjustNegate(s, d, r); }, kNotBilevel | kBilevel, 17},
        {"posterize", [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 5); }, kNotBilevel, 17},
        {"solarize", [](auto s, auto d, auto r) { return adjustSolarize(s, d, r, 100); }, kNotBilevel, 17},
        {"table", [](auto s, auto d, auto r) { return adjustApplyLut(s, d, r, gTables); }, kNotBilevel, 17},
        {"rgb tables", [](auto s, auto d, auto r) { return adjustApplyRgbLuts(s, d, r, gTables); }, kNotBilevel, 17},
        {"auto contrast", [](auto s, auto d, auto r) { return adjustAutoContrast(s, d, r); }, kNotBilevel, 17},
        {"auto levels", [](auto s, auto d, auto r) { return adjustAutoLevels(s, d, r); }, kNotBilevel, 17},
        {"normalize", [](auto s, auto d, auto r) { return adjustNormalize(s, d, r); }, kNotBilevel, 17},
        {"equalize", [](auto s, auto d, auto r) { return adjustEqualize(s, d, r); }, kNotBilevel, 17},
        {"exposure", [](auto s, auto d, auto r) { return adjustExposure(s, d, r, 35); }, kNotBilevel, 17},
        {"colour balance", [](auto s, auto d, auto r) { return adjustColorBalance(s, d, r, 30, -20, 10); }, kNotBilevel, 17},
        {"shadow-highlight", [](auto s, auto d, auto r) { return adjustShadowHighlight(s, d, r, 40, -30); }, kGrey | kTrue, 17},
        {"conbright", [](auto s, auto d, auto r) { return adjustConbright(s, d, r, 40); }, kGrey | kTrue, 17},
        {"desaturate", [](auto s, auto d, auto r) { return adjustDesaturate(s, d, r); }, kTrue, 17},
        {"extract channel", [](auto s, auto d, auto) { return convertExtractChannel(s, d, 1); }, kPalette | kTrue, 17},
        {"gamma saturation", [](auto s, auto d, auto r) { return adjustGammaSaturation(s, d, r, 1.7); }, kTrue, 17},
        {"swap", [](auto s, auto d, auto r) { return adjustSwapChannels(s, d, r, 4); }, kNotBilevel, 17},
        {"temperature", [](auto s, auto d, auto r) { return adjustTemperature(s, d, r, 30); }, kTrue, 17},
        {"hls", [](auto s, auto d, auto r) { return adjustHls(s, d, r, 20, -10, 30); }, kPalette | kTrue, 16},
        {"selective saturation", [](auto s, auto d, auto r) { return adjustSelectiveSaturation(s, d, r, kZero6, kZero6, kSat6); }, kPalette | kTrue, 16},
        {"colorize", [](auto s, auto d, auto r) { return adjustColorize(s, d, r, 40, 10, 60); }, kNotBilevel, 17},
        {"gradient map", [](auto s, auto d, auto) { return effectGradientMap(s, d, gTables); }, kNotBilevel, 17},
    };
}

struct TypeCase {
    uint16_t type;
    uint32_t group;
};
const TypeCase kTypes[] = {{kPixBilevel, kBilevel}, {kPixGrey, kGrey}, {kPixPalette, kPalette}, {kPixRgb, kTrue},
                           {kPixRgba, kTrue},       {kPixBgr, kTrue},  {kPixAbgr, kTrue},       {kPixBgra, kTrue},
                           {kPixArgb, kTrue},       {kPixCmyk, kTrue}, {kPixRgb16, kDeep}};

// The tests compare an image with a second one built from the same arguments, so the pixels must
// depend on the arguments alone.
bool makeTyped(OwnedBitmap& b, uint16_t type, int32_t w, int32_t h) {
    if (type == kPixRgb16) {
        if (bitmapAllocateDeep(b.get(), kPixRgb, 4, w, h, 16) != kImageOk) return false;
        // The allocation is asked for plain RGB with a depth of 16; the record gets its own 16-bit
        // type afterwards.
        b->pixelType = kPixRgb16;
        fillPattern(b.get());
        return true;
    }
    if (!makeBitmap(b, type, w, h)) return false;
    // Leaves 56 of the 256 palette entries beyond the colours in use.
    if (type == kPixPalette) b->colorsUsed = 200;
    return true;
}

TEST(ToneTypes, EveryOperationOnEveryPixelType) {
    // Columns 3..22 and rows 2..10, inside the 37 x 23 picture on all sides, so each image also
    // has pixels the rectangle leaves out.
    const ImageRect rect{3, 2, 20, 9};
    for (const OpCase& c : allOps())
        for (const TypeCase& t : kTypes) {
            SCOPED_TRACE(std::string(c.name) + " on type " + std::to_string(t.type));
            OwnedBitmap src, before, dst;
            ASSERT_TRUE(makeTyped(src, t.type, 37, 23));
            ASSERT_TRUE(makeTyped(before, t.type, 37, 23));
            // Resolution and comment are set on src alone, so finding them in dst below proves
            // that they were carried over.
            src->xDpi = 240;
            src->comment = strdup("note");
            const bool accepted = (c.accepts & t.group) != 0;
            const ImageResult res = c.op(src.get(), dst.get(), &rect);
            // Stands before the branch on purpose: src must be unchanged after a refusal and after
            // a successful run into dst alike.
            EXPECT_TRUE(samePixels(src.get(), before.get()));
            if (!accepted) {
                EXPECT_EQ(c.refusal, res);
                // A refusal has to come before dst is given any pixels.
                EXPECT_EQ(nullptr, dst->pixels);
                continue;
            }
            ASSERT_EQ(kImageOk, res);
            ASSERT_NE(nullptr, dst->pixels);
            EXPECT_EQ(240, dst->xDpi);
            ASSERT_NE(nullptr, dst->comment);
            EXPECT_STREQ("note", dst->comment);

            // In place, one thread and several give the same bytes.
            OwnedBitmap one, many;
            // The in-place runs overwrite their input, so each needs a fresh copy of the starting
            // picture.
            ASSERT_TRUE(makeTyped(one, t.type, 37, 23));
            ASSERT_TRUE(makeTyped(many, t.type, 37, 23));
            // The thread count is set for the library as a whole, not per call, so it is put to 0
            // again before the next case runs.
            librarySetThreads(1);
            ASSERT_EQ(kImageOk, c.op(one.get(), nullptr, &rect));
            librarySetThreads(4);
            ASSERT_EQ(kImageOk, c.op(many.get(), nullptr, &rect));
            librarySetThreads(0);
            EXPECT_TRUE(samePixels(one.get(), many.get()));
            // Ties the two ways of calling together: the in-place result must equal the one
            // written to dst earlier.
            EXPECT_TRUE(samePixels(one.get(), dst.get()));
        }
}

TEST(ToneTypes, EmptyRectangleChangesNothing) {
    // Starts at column 100 of a 16-pixel-wide image, so nothing is left after clipping.
    const ImageRect outside{100, 0, 5, 5};
    for (const OpCase& c : allOps()) {
        const std::string name = c.name;
        // These three lambdas drop the rectangle, so they cannot report one that misses the image.
        // The remaining entries accept kTrue, which means the error expected below comes from the
        // rectangle and not from the pixel type.
        if (name == "extract channel" || name == "gradient map" || name == "alpha") continue;
        SCOPED_TRACE(c.name);
        OwnedBitmap src, before, dst;
        ASSERT_TRUE(makeTyped(src, kPixRgba, 16, 16));
        ASSERT_TRUE(makeTyped(before, kPixRgba, 16, 16));
        EXPECT_EQ(kImageBadParameter, c.op(src.get(), dst.get(), &outside));
        EXPECT_EQ(kImageBadParameter, c.op(src.get(), nullptr, &outside));
        EXPECT_TRUE(samePixels(src.get(), before.get()));
        EXPECT_EQ(nullptr, dst->pixels);
    }
}

TEST(ToneTypes, RectangleLimitsTheChange) {
    // Rows and columns outside the rectangle keep their bytes (palette
    // images change as a whole and are left out here).
    const ImageRect rect{-10, -10, 20, 20};
    for (const OpCase& c : allOps()) {
        const std::string name = c.name;
        if (name == "extract channel" || name == "gradient map" || name == "alpha") continue;
        SCOPED_TRACE(name);
        OwnedBitmap img, before;
        ASSERT_TRUE(makeTyped(img, kPixBgra, 16, 16));
        ASSERT_TRUE(makeTyped(before, kPixBgra, 16, 16));
        // Values kept to 30..200 so that the automatic stretches have work.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t i = 0; i < 64; ++i) {
                // Covers 16 pixels of 4 bytes, alpha included. A byte of 0 becomes 30, 128 becomes
                // 30 + 85 = 115 and 255 becomes 200.
                uint8_t* a = bitmapRow(img.get(), y) + i;
                *a = uint8_t(30 + *a * 170 / 255);
                // Copied from img so that both pictures start out equal again after the rescaling.
                bitmapRow(before.get(), y)[i] = *a;
            }
        ASSERT_EQ(kImageOk, c.op(img.get(), nullptr, &rect));
        // One changed pixel is enough, because an operation may map some colours to themselves.
        // Without this check an operation that did nothing would pass.
        bool insideChanged = false;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                const bool same = std::memcmp(pixelAt(img.get(), x, y), pixelAt(before.get(), x, y), 4) == 0;
                if (x >= 10 || y >= 10)
                    ASSERT_TRUE(same) << x << "," << y;
                else
                    insideChanged |= !same;
            }
        EXPECT_TRUE(insideChanged);
    }
}

}  // namespace
