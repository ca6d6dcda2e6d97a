/*
 * Checks that a write plan turns a picture into a form the given writer takes, and that a plan
 * reporting no loss really keeps the colours. The tests describe a writer with capsOf(), let
 * writePlanFor() choose a plan, and let writePlanConvert() carry it out into an empty working
 * record, which stays empty when the source can be written as it is. Results are compared through
 * shown(), which reduces a record to the colour seen at each pixel, so that pictures of different
 * types can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/core/resize.h"
#include "lib/ops/canvas.h"
#include "lib/ops/writeplan.h"
#include "ops_fixtures.h"

namespace {

WriteCapability entry(int16_t type, int16_t maxColors = -1) {
    return WriteCapability{type, maxColors, -1, -1, nullptr};
}

WriterCaps capsOf(std::initializer_list<WriteCapability> entries, bool paletteTransparency = false) {
    WriterCaps c;
    c.known = true;
    c.paletteTransparency = paletteTransparency;
    for (const WriteCapability& e : entries) c.entry[c.count++] = e;
    return c;
}

// The pictures a writer meets: bilevel, palette (with and without a
// transparent entry), grey in 256 and in 4 levels, 16-bit RGB, and RGBA with
// clear pixels; each holds few enough colours that a lossless form exists.
BitmapRecord picture(const std::string& kind) {
    BitmapRecord bm{};
    const int32_t w = 7, h = 5;
    if (kind == "bilevel") return fixtures::patterned(kPixBilevel, w, h);
    if (kind == "palette" || kind == "transparent palette") {
        bitmapAllocate(&bm, kPixPalette, 4, w, h);
        for (int i = 0; i < 256; ++i) {
            // The pixels use entries 0 to 5, which are six distinct colours: they fit a palette of
            // 16 but not one of 4. Later values wrap in the cast, entry 7 having red 280 - 256 =
            // 24.
            bm.palette[kPalRed + i] = uint8_t(i * 40);
            bm.palette[kPalGreen + i] = uint8_t(255 - i * 30);
            bm.palette[kPalBlue + i] = uint8_t(i * 11);
        }
        bm.colorsUsed = 6;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) bitmapRow(&bm, y)[x] = uint8_t((x + y) % 6);
        bm.transparentIndex = kind == "palette" ? -1 : 2;
        return bm;
    }
    if (kind == "grey" || kind == "grey4") {
        bitmapAllocate(&bm, kPixGrey, 4, w, h);
        bm.colorsUsed = kind == "grey" ? 256 : 4;
        // Plain grey gets 35 different values, as y stays below the step of 30, so neither 16
        // palette entries nor 4 levels can hold it exactly. The grey4 picture uses the values 0 to
        // 3.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) bitmapRow(&bm, y)[x] = uint8_t(kind == "grey" ? x * 30 + y : (x + y) % 4);
        return bm;
    }
    if (kind == "rgb16") {
        bitmapAllocateDeep(&bm, kPixRgb, 4, w, h, 16);
        for (int32_t y = 0; y < h; ++y) {
            uint16_t* p = reinterpret_cast<uint16_t*>(bitmapRow(&bm, y));
            // The samples are 0, 0x8080 and, wrapped to 16 bits, 0x0100. A pixel takes three
            // samples and the pattern repeats after three, so a row has one colour and the picture
            // has three.
            for (int32_t x = 0; x < w * 3; ++x) p[x] = uint16_t(((x + y) % 3) * 0x8080);
        }
        return bm;
    }
    bitmapAllocate(&bm, kPixRgba, 4, w, h);  // "rgba": three colours, the corner clear
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = bitmapRow(&bm, y) + 4 * x;
            const uint8_t v = uint8_t(((x + 2 * y) % 3) * 100);
            p[0] = v, p[1] = uint8_t(255 - v), p[2] = 7, p[3] = x == 0 && y == 0 ? 0 : 255;
        }
    return bm;
}

// The colours the picture shows, pixel by pixel (clear pixels as clear).
std::vector<uint32_t> shown(const BitmapRecord& bm) {
    std::vector<uint32_t> out;
    const auto add = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
        // A clear pixel becomes 0 whatever colour it hides, while opaque black is 0x000000ff, so
        // the two stay apart.
        out.push_back(alpha == 0 ? 0 : r << 24 | g << 16 | b << 8 | alpha);
    };
    if (bm.pixelType == kPixPalette) {
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x) {
                const int i = bitmapRow(&bm, y)[x];
                add(bm.palette[kPalRed + i], bm.palette[kPalGreen + i], bm.palette[kPalBlue + i],
                    bitmapPaletteEntryAlpha(&bm, i));
            }
        return out;
    }
    BitmapRecord view{};
    EXPECT_EQ(colourView(&bm, &view), kImageOk);
    const int step = view.pixelType == kPixRgba ? 4 : 3;
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            const uint8_t* p = bitmapRow(&view, y) + step * x;
            add(p[0], p[1], p[2], step == 4 ? p[3] : 255);
        }
    bitmapFree(&view);
    return out;
}

// Decides whether a writer's entry accepts a picture. Samples wider than 8 bits need one of the
// 16-bit types; a true-colour entry is a mask in which one shared bit is enough, while other types
// must match exactly.
bool entryTakes(const WriteCapability& e, const BitmapRecord& bm) {
    if (bm.bitsPerComponent > 8) return (e.pixelType & (kPixRgb16 | kPixRgba16)) != 0;
    return (e.pixelType & kPixTrueColor) ? (bm.pixelType & e.pixelType) != 0 : e.pixelType == bm.pixelType;
}

// Every picture kind against writers of every kind of form: the working
// copy is one the writer takes, the source is left as it was, a plan that
// keeps the picture makes no copy, and where the plan says nothing is lost
// every pixel shows the colour it showed.
TEST(WritePlan, EveryPictureKindReachesEveryWriterAsPlanned) {
    const struct {
        const char* name;
        WriterCaps caps;
    } writers[] = {
        {"everything", capsOf({entry(kPixAny4), entry(kPixAny3), entry(kPixRgb16), entry(kPixGrey), entry(kPixPalette),
                               entry(kPixBilevel)})},
        {"colour without alpha", capsOf({entry(kPixAny3)})},
        {"grey and colour", capsOf({entry(kPixGrey), entry(kPixAny3)})},
        {"palette of 16", capsOf({entry(kPixPalette, 16)})},
        {"palette of 16, marked clear", capsOf({entry(kPixPalette, 16)}, true)},
        {"palette of 4", capsOf({entry(kPixPalette, 4)})},
        {"grey in 4 levels", capsOf({entry(kPixGrey, 4)})},
        {"black and white", capsOf({entry(kPixBilevel)})},
    };
    for (const char* kind : {"bilevel", "palette", "transparent palette", "grey", "grey4", "rgb16", "rgba"}) {
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(kind) + " to " + w.name);
            BitmapRecord src = picture(kind), before{};
            // The null rectangle copies the whole picture, so that src can be compared with its
            // earlier state after planning and converting.
            ASSERT_EQ(bitmapCrop(&src, &before, nullptr), kImageOk);
            const WritePlan plan = writePlanFor(&w.caps, &src);
            ASSERT_NE(plan.step, kWriteRefuse);
            BitmapRecord work{};
            ASSERT_TRUE(writePlanConvert(&src, &work, &plan));
            EXPECT_TRUE(fixtures::samePixels(src, before));
            // No pixels in work means that src itself goes to the writer.
            const BitmapRecord& written = work.pixels ? work : src;
            if (plan.step == kWriteKeep && !plan.whiten) {
                EXPECT_EQ(work.pixels, nullptr);
            }
            bool takes = false;
            for (int i = 0; i < w.caps.count; ++i) takes = takes || entryTakes(w.caps.entry[i], written);
            EXPECT_TRUE(takes) << "written as type " << written.pixelType;
            bool transparentEntry = false;
            // A writer with neither alpha nor a marked palette entry cannot keep transparency, so
            // the exact comparison is skipped for it, as it is for plans that report a loss and
            // for samples that are not 8 bits wide.
            const bool alphaDropped = !writerCapsHoldAlpha(&w.caps) && !w.caps.paletteTransparency;
            if (!writePlanLoses(&src, &plan, &transparentEntry) && !alphaDropped && src.bitsPerComponent == 8) {
                EXPECT_EQ(shown(written), shown(src));
            }
            bitmapFree(&work);
            bitmapFree(&before);
            bitmapFree(&src);
        }
    }
}

// More palette colours than the writer takes: the nearest two merge, the
// colour of more pixels stays, and so does every pixel of the others.
TEST(WritePlan, MergingNearestColoursKeepsTheOthersExactly) {
    BitmapRecord src{};
    ASSERT_EQ(bitmapAllocate(&src, kPixPalette, 4, 10, 1), kImageOk);
    const uint8_t colours[5][3] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {250, 250, 250}, {255, 255, 255}};
    // The palette keeps red, green and blue in separate runs, so the three bytes of one colour lie
    // apart.
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 3; ++c) src.palette[(c == 0 ? kPalRed : c == 1 ? kPalGreen : kPalBlue) + i] = colours[i][c];
    src.colorsUsed = 5;
    src.transparentIndex = -1;
    const uint8_t pixels[10] = {0, 1, 2, 3, 4, 4, 4, 0, 1, 2};  // white (4) outnumbers near-white (3)
    std::memcpy(bitmapRow(&src, 0), pixels, 10);
    const WriterCaps caps = capsOf({entry(kPixPalette, 4)});
    const WritePlan plan = writePlanFor(&caps, &src);
    EXPECT_EQ(plan.step, kWritePalette);
    EXPECT_EQ(plan.colours, 4);
    BitmapRecord work{};
    ASSERT_TRUE(writePlanConvert(&src, &work, &plan));
    ASSERT_EQ(work.pixelType, kPixPalette);
    EXPECT_EQ(work.colorsUsed, 4);
    // Pixels 3 and 4 hold indices 3 and 4. Near-white and white differ by 5 in each component, far
    // less than other pairs, and white has three pixels to one. Comparing colours rather than
    // indices leaves the conversion free to renumber the palette.
    std::vector<uint32_t> expected = shown(src);
    expected[3] = expected[4];  // near-white became white
    EXPECT_EQ(shown(work), expected);
    bitmapFree(&work);
    bitmapFree(&src);
}

}  // namespace
