// A colour profile travels only with pixels of its colour model: GIMP's
// greyscale WebP (with its grey profile) loads grey and saves to PNG, TIFF
// and JPEG with the profile; pixels that must be colour lose a grey profile,
// and no writer is handed a profile that contradicts its pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;

// Sends small bitmaps through the library's loaders and writers and looks at the ICC block on the
// metadata chain afterwards. The profile under test is taken out of the sample WebP, so the tests
// skip where no webp format is registered. save() writes with kSaveKeepIcc set, and space()
// reduces a bitmap's profile to four letters that the tests compare with "GRAY" or "none". The
// last test writes no files: it calls bitmapFitProfileAfterLoad() directly on bitmaps it builds.
class GreyProfiles : public fmtest::FormatFileTest {
protected:
    static std::string webp() { return std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/gimp/webp-grey.webp"; }

    ImageResult save(BitmapRecord* bm, const std::string& path, const char* format) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(format));
        p.flags |= kSaveKeepIcc;
        return imageSave(path.c_str(), bm, &p);
    }

    // GIMP's grey profile, as the WebP carries it.
    static Bytes greyProfile() {
        fmtest::Loaded grey;
        fmtest::load(&grey, webp(), 0, kLoadMetadata);
        // A failed load and a picture without an ICC block both end as empty bytes, which the
        // callers assert against before they use the profile.
        const MetadataBlock* icc = grey.result == kImageOk ? metadataFind(grey.bm.metadata, kMetaIcc) : nullptr;
        return icc ? Bytes(icc->data, icc->data + icc->size) : Bytes();
    }

    static std::string space(const BitmapRecord& bm) {
        const MetadataBlock* icc = metadataFind(bm.metadata, kMetaIcc);
        // An ICC header holds its colour space signature in bytes 16 to 19, so a block under 20
        // bytes has none to read and counts as no profile.
        if (!icc || icc->size < 20) return "none";
        return std::string(reinterpret_cast<const char*>(icc->data) + 16, 4);
    }
};

}  // namespace

TEST_F(GreyProfiles, GimpGreyWebpLoadsGreyAndSavesEverywhere) {
    if (formatIndexByName("webp") < 0) GTEST_SKIP() << "libwebp missing";
    fmtest::Loaded l;
    fmtest::load(&l, webp(), 0, kLoadMetadata);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(kPixGrey, l.bm.pixelType);
    ASSERT_EQ("GRAY", space(l.bm));
    const oracle::Image pixels = fmtest::rgbOf(l.bm);
    for (const char* format : {"png", "tiff", "jpeg"}) {
        SCOPED_TRACE(format);
        const std::string out = path(std::string("grey.") + format);
        ASSERT_EQ(kImageOk, save(&l.bm, out, format));
        fmtest::Loaded back;
        fmtest::load(&back, out, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, back.result);
        EXPECT_EQ(kPixGrey, back.bm.pixelType);
        EXPECT_EQ("GRAY", space(back.bm));
        // PNG and TIFF must return the very same pixels; JPEG is lossy and may be off by 2.
        EXPECT_TRUE(fmtest::nearRgb(pixels, fmtest::rgbOf(back.bm), std::string(format) == "jpeg" ? 2 : 0));
    }
}

TEST_F(GreyProfiles, ColourPixelsNeverCarryAGreyProfile) {
    if (formatIndexByName("webp") < 0) GTEST_SKIP() << "libwebp missing";
    const Bytes profile = greyProfile();
    ASSERT_FALSE(profile.empty());

    std::vector<std::string> lines;
    librarySetMessageSink(
        [](const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }, &lines);
    // Colour and alpha pixels of every kind that a grey profile cannot describe.
    for (uint16_t type : {kPixRgb, kPixRgba, kPixPalette}) {
        SCOPED_TRACE(type);
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, type, 1, 4, 2));
        // The bytes step by 40 and wrap at 256, so index 7 holds 280 - 256 = 24. Neighbouring
        // channels therefore differ and the RGB pixels are really coloured.
        for (int32_t i = 0; i < bm.bytesPerLine * bm.height; ++i) bm.pixels[i] = uint8_t(40 * i);
        // The profile is hung on the record without bitmapFitProfileAfterLoad(), so the mismatch
        // reaches the writer, which has to leave the profile out itself.
        bm.metadata = metadataNewNode(kMetaIcc, profile.data(), int32_t(profile.size()));
        const std::string out = path("colour.png");
        lines.clear();
        EXPECT_EQ(kImageOk, save(&bm, out, "png"));
        // Counted before the file is loaded back, so the one message belongs to the save.
        EXPECT_EQ(1u, lines.size());
        fmtest::Loaded back;
        fmtest::load(&back, out, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, back.result);
        EXPECT_EQ("none", space(back.bm));
        bitmapFree(&bm);
    }
    librarySetMessageSink(nullptr, nullptr);
}

TEST_F(GreyProfiles, LoadedColourPixelsKeepGreyOrDropTheProfile) {
    if (formatIndexByName("webp") < 0) GTEST_SKIP() << "libwebp missing";
    const Bytes profile = greyProfile();
    ASSERT_FALSE(profile.empty());
    struct Case {
        const char* what;
        uint16_t type;
        bool allGrey;
        uint16_t loaded;
        const char* space;
    };
    const Case cases[] = {
        {"grey colour pixels", kPixRgb, true, kPixGrey, "GRAY"},
        {"true colour pixels", kPixRgb, false, kPixRgb, "none"},
        {"grey with alpha", kPixRgba, true, kPixRgba, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, 1, 5, 3));
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + x * bm.bytesPerPixel;
                // With allGrey the channels of a pixel are equal: x = 2, y = 1 gives 67 in each,
                // alpha included. Otherwise channel 1 is 5 higher, 72 here, which is enough to
                // make the pixel coloured. The largest value is 139, so nothing wraps.
                for (int k = 0; k < bm.bytesPerPixel; ++k) p[k] = uint8_t(30 * x + 7 * y + (c.allGrey || k != 1 ? 0 : 5));
            }
        bitmapFitProfileAfterLoad(&bm);  // a bitmap without a profile is left alone
        EXPECT_EQ(c.type, bm.pixelType);
        bm.metadata = metadataNewNode(kMetaIcc, profile.data(), int32_t(profile.size()));
        // Taken before the fit, because the fit may change the pixel type, and turning RGB into
        // grey must leave the colours as they were.
        const oracle::Image before = fmtest::rgbOf(bm);
        bitmapFitProfileAfterLoad(&bm);
        EXPECT_EQ(c.loaded, bm.pixelType);
        EXPECT_EQ(c.space, space(bm));
        EXPECT_TRUE(fmtest::sameRgb(before, fmtest::rgbOf(bm)));
        bitmapFree(&bm);
    }
}
