// The filters' sums: a flat picture stays exactly flat through every blur,
// sharpening, resampling and turn (sums round to the nearest level), and on a
// picture with transparency no colour from under a transparent pixel reaches
// the visible ones (colours are weighted by alpha).
#include "tests/app/actions/action_fixture.h"

#include "app/actions/bitmap.h"
#include "app/actions/processbase.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Settings that mix neighbouring pixels, as a preset holds them.
const char* const kMixingFilters[] = {
    R"(Blur value="80")",
    R"(Soften value="80")",
    R"(Gaussian_blur size="3")",
    R"(Gaussian_blur size="5")",
    R"(Gaussian_blur size="13")",
    R"(Average size="3")",
    R"(Average size="6")",
    R"(Average size="13")",
    R"(Sharpen value="80")",
    R"(Unsharp_Mask radius="3" amount="2" threshold="0")",
    R"(Enhance_detail)",
    R"(Enhance_focus)",
    R"(Focus_restoration)",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="1" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="41" height="29" ratio="false" orientation="false" enlarge="0" resample="1" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="2" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="3" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="41" height="29" ratio="false" orientation="false" enlarge="0" resample="4" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="5" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="6" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="7" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="41" height="29" ratio="false" orientation="false" enlarge="0" resample="7" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="8" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="9" gamma_correct="false")",
    R"(Resize mode="0" unit="0" width="17" height="11" ratio="false" orientation="false" enlarge="0" resample="10" gamma_correct="false")",
    R"(Rotate angle="17" byexif="false" orient="0" smooth="true" crop="false" color="#6496c8")",
};

// Filters that rank or count rather than weigh: a flat picture stays flat
// through them too.
const char* const kRankingFilters[] = {
    R"(Median_box size="5")", R"(Median_cross size="5")", R"(Maximum size="5")", R"(Minimum size="3")",
    R"(Oil_painting value="3")", R"(Oil_painting_2 value="3")", R"(Reduce_noise)",
};

class FilterSums : public ActionScriptTest {
protected:
    // The action of element run on picture the batch's way; false when it failed.
    bool run(const QByteArray& element, Bitmap* picture) {
        const ActionInstance action = scriptAction("<" + element + "/>");
        if (!action.prototype) return false;
        ApplyContext context;
        QString reason;
        const bool done = applyAction(*action.prototype, QString(), picture, action.params, &context, &reason);
        EXPECT_TRUE(done) << reason.toStdString();
        return done;
    }

    static Bitmap picture(uint16_t type, int32_t w, int32_t h, const std::function<void(int32_t, int32_t, uint8_t*)>& paint) {
        Bitmap b;
        EXPECT_TRUE(b.allocateNew(w, h, type));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) paint(x, y, bitmapRow(b.record(), y) + int64_t(x) * b.record()->bytesPerPixel);
        return b;
    }
};

TEST_F(FilterSums, AFlatPictureStaysFlat) {
    const struct {
        const char* name;
        uint16_t type;
        int alpha;
    } kinds[] = {{"RGB", kPixRgb, 255}, {"opaque RGBA", kPixRgba, 255}, {"half-transparent RGBA", kPixRgba, 128}};
    std::vector<const char*> filters(std::begin(kMixingFilters), std::end(kMixingFilters));
    filters.insert(filters.end(), std::begin(kRankingFilters), std::end(kRankingFilters));
    for (const char* filter : filters)
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(filter) + " on " + kind.name);
            Bitmap b = picture(kind.type, 24, 16, [&](int32_t, int32_t, uint8_t* p) {
                p[0] = 100, p[1] = 150, p[2] = 200;
                if (kind.type == kPixRgba) p[3] = uint8_t(kind.alpha);
            });
            ASSERT_TRUE(run(filter, &b));
            const BitmapRecord* r = b.record();
            ASSERT_GE(r->bytesPerPixel, 3);
            // The turn's corners are its fill, the same colour but opaque, and
            // its edges mix the two alphas.
            const bool turn = std::strncmp(filter, "Rotate", 6) == 0;
            int off = 0;
            for (int32_t y = 0; y < r->height; ++y)
                for (int32_t x = 0; x < r->width; ++x) {
                    const uint8_t* p = bitmapRow(r, y) + int64_t(x) * r->bytesPerPixel;
                    const bool alphaFits =
                        r->bytesPerPixel < 4 || p[3] == kind.alpha || (turn && p[3] >= kind.alpha);
                    off += p[0] != 100 || p[1] != 150 || p[2] != 200 || !alphaFits;
                }
            EXPECT_EQ(0, off) << "pixels off the flat colour, first " << int(bitmapRow(r, r->height / 2)[0]) << ","
                              << int(bitmapRow(r, r->height / 2)[1]) << "," << int(bitmapRow(r, r->height / 2)[2]);
        }
}

TEST_F(FilterSums, NoColourFromUnderTransparentPixels) {
    // Opaque red columns beside fully transparent green ones, and a band of
    // half-transparent red.
    for (const char* filter : kMixingFilters) {
        SCOPED_TRACE(filter);
        Bitmap b = picture(kPixRgba, 24, 16, [](int32_t x, int32_t y, uint8_t* p) {
            const bool red = x % 6 < 3;
            p[0] = red ? 255 : 0, p[1] = red ? 0 : 255, p[2] = 0;
            p[3] = red ? (y < 12 ? 255 : 128) : 0;
        });
        // The turn fills its corners with red, which hides nothing.
        ASSERT_TRUE(run(QByteArray(filter).replace("#6496c8", "#ff0000"), &b));
        const BitmapRecord* r = b.record();
        ASSERT_EQ(4, r->bytesPerPixel);
        int greenish = 0, visible = 0;
        for (int32_t y = 0; y < r->height; ++y)
            for (int32_t x = 0; x < r->width; ++x) {
                const uint8_t* p = bitmapRow(r, y) + int64_t(x) * 4;
                if (p[3] == 0) continue;
                ++visible;
                greenish += p[1] > 2;
            }
        EXPECT_GT(visible, 0);
        EXPECT_EQ(0, greenish) << "of " << visible << " visible pixels show the hidden green";
    }
}

}  // namespace
