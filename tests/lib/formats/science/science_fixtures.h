#pragma once
// Helpers of the scientific-format tests: loads through a named row, grey
// values of a loaded page and the min/max stretch the deep readers apply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/lib/formats/workstation/workstation_fixtures.h"

namespace sci {

using fmtest::Bytes;

inline void loadAs(fmtest::Loaded* out, const std::string& path, const char* format, int32_t page = 0,
                   uint32_t flags = 0) {
    fmtest::load(out, path, page, flags, ws::formatIndex(format));
}

// The first channel of every pixel of a loaded 8-bit bitmap.
inline Bytes greyOf(const BitmapRecord& bm) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    Bytes out;
    for (size_t i = 0; i < rgb.data.size(); i += 3) out.push_back(rgb.data[i]);
    return out;
}

// Expected 8-bit values of deep samples: stretched over their finite range,
// 0 for all when the range is empty or flat, non-finite values 0.
inline Bytes stretched(const std::vector<double>& v) {
    double lo = 0, hi = 0;
    bool any = false;
    for (double x : v)
        if (std::isfinite(x)) {
            if (!any || x < lo) lo = x;
            if (!any || x > hi) hi = x;
            any = true;
        }
    Bytes out;
    for (double x : v)
        out.push_back(!std::isfinite(x) || !(hi > lo) ? 0 : uint8_t(std::floor((x - lo) * 255.0 / (hi - lo))));
    return out;
}

}  // namespace sci
