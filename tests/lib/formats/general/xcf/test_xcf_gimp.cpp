// XCF files saved by GIMP 2.10 against GIMP's own flattened PNG export of
// the same picture (tests/data/gimp, made by make-fixtures.scm there): layer
// opacity, feathered edges blended in linear light, a legacy layer, a
// composite that keeps its transparency, single soft-edged layers and layer
// masks, and every deep precision.
#include <gtest/gtest.h>

#include "tests/lib/formats/format_oracle.h"

namespace {

class XcfGimp : public fmtest::FormatFileTest {};

}  // namespace

TEST_F(XcfGimp, CompositesMatchGimpsExport) {
    const char* stems[] = {"xcf-layers", "xcf-alpha", "xcf-u16", "xcf-u16-linear", "xcf-half-linear", "xcf-float",
                           "xcf-soft-u8", "xcf-soft-u16", "xcf-soft-half", "xcf-mask-u8", "xcf-mask-u16-over",
                           "xcf-mask-half-over", "xcf-grey-soft-u16"};
    for (const char* stem : stems) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(fmtest::matchesGimpExport(std::string(stem) + ".xcf", std::string(stem) + "-ref.png", 1));
    }
}

// A feathered layer at 70 % over a feathered backdrop, in each of GIMP's
// separable layer modes, legacy and current (modes/mode-N.xcf).
TEST_F(XcfGimp, LayerModesMatchGimpsExport) {
    const int modes[] = {3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20, 21,
                         23, 30, 31, 32, 33, 34, 35, 36, 41, 42, 43, 44, 45, 46, 47};
    for (int mode : modes) {
        SCOPED_TRACE(mode);
        const std::string stem = "modes/mode-" + std::to_string(mode);
        EXPECT_TRUE(fmtest::matchesGimpExport(stem + ".xcf", stem + "-ref.png", 1));
    }
}
