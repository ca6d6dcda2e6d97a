// Parameters past the ends of what an operation can use are refused at entry
// with 16, before any arithmetic on them, and the picture stays as it was.
#include <climits>
#include <cmath>
#include <functional>

#include "lib/ops/canvas.h"
#include "lib/ops/convolve.h"
#include "lib/ops/whitebalance.h"
#include "tests/lib/ops/ops_fixtures.h"
#include "tests/lib/ops/ops_test_util.h"

namespace {

using Op = std::function<ImageResult(BitmapRecord*)>;

TEST(ParameterEnds, RefusedBeforeUse) {
    const uint8_t white[4] = {255, 255, 255, 255};
    const struct {
        const char* name;
        uint16_t type;
        Op op;
    } cases[] = {
        {"enhance edges, strength far above the divisor's end", kPixRgb,
         [](BitmapRecord* b) { return filterEnhanceEdges(b, nullptr, nullptr, INT_MAX); }},
        {"enhance edges, strength far below 0", kPixRgb,
         [](BitmapRecord* b) { return filterEnhanceEdges(b, nullptr, nullptr, INT_MIN); }},
        {"enhance edges, divisor 0", kPixGrey, [](BitmapRecord* b) { return filterEnhanceEdges(b, nullptr, nullptr, 102); }},
        {"white balance, contrast beyond single precision", kPixRgb,
         [](BitmapRecord* b) { return adjustWhiteBalance(b, nullptr, 0.01, 1e300); }},
        {"white balance, limit beyond single precision", kPixRgb,
         [](BitmapRecord* b) { return adjustWhiteBalance(b, nullptr, -1e300, 0.5); }},
        {"automatic crop, grey level past a byte", kPixGrey,
         [&](BitmapRecord* b) { return transformAutoCrop(b, nullptr, white, INT_MAX, 0, 15); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A uniform picture: a one-level channel is where a bad margin showed.
        BitmapRecord bm = opstest::make(c.type, 9, 7);
        opstest::fill(&bm, [](int, int, int ch) { return 40 + 60 * ch; });
        if (c.type == kPixGrey) bm.colorsUsed = 256;
        const std::vector<uint8_t> before = opstest::storageBytes(bm);
        EXPECT_EQ(kImageBadParameter, c.op(&bm));
        EXPECT_EQ(before, opstest::storageBytes(bm));
        bitmapFree(&bm);
    }
}

}  // namespace
