#pragma once
// Shared steps of the effect tests: running an effect into a destination and
// checking refused calls.
#include <functional>
#include <string>
#include <vector>

#include "tests/lib/ops/ops_test_util.h"

namespace effectstest {

typedef std::function<ImageResult(BitmapRecord*, BitmapRecord*)> Op;

// The storage bytes of op's result written to a destination; the source must
// stay as it was and the result has no transparent index.
inline std::vector<uint8_t> applied(const BitmapRecord& src, const Op& op) {
    BitmapRecord in = opstest::copyOf(src), out{};
    EXPECT_EQ(0, op(&in, &out));
    EXPECT_EQ(opstest::storageBytes(src), opstest::storageBytes(in));
    EXPECT_EQ(-1, out.transparentIndex);
    std::vector<uint8_t> v = opstest::storageBytes(out);
    bitmapFree(&in);
    bitmapFree(&out);
    return v;
}

// Every byte of the pixel buffer, padding included (bilevel rows too).
inline std::vector<uint8_t> bufferBytes(const BitmapRecord& bm) {
    return std::vector<uint8_t>(bm.pixels, bm.pixels + int64_t(bm.bytesPerLine) * bm.height);
}

struct Refusal {
    const char* what;
    BitmapRecord* bm;
    Op op;
    int expected;
};

// Each call gives its code in place and with a destination, leaves the
// destination empty and the image as it was.
inline void expectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        const std::vector<uint8_t> before = bufferBytes(*c.bm);
        BitmapRecord dst{};
        EXPECT_EQ(c.expected, c.op(c.bm, nullptr)) << c.what;
        EXPECT_EQ(c.expected, c.op(c.bm, &dst)) << c.what;
        EXPECT_EQ(nullptr, dst.pixels) << c.what;
        EXPECT_EQ(before, bufferBytes(*c.bm)) << c.what;
    }
}

}  // namespace effectstest
