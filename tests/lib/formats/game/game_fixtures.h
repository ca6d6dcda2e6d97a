#pragma once
// Helpers of the game texture tests: little-endian builders and loads
// through a named row (the picture helpers are the Commodore tests' own).
#include <string>

#include "tests/lib/formats/homecomputer/c64/c64_fixtures.h"

namespace gamet {

using fmtest::Bytes;
using c64t::cat;

inline void put16(Bytes* b, uint32_t v) { b->insert(b->end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void put32(Bytes* b, uint32_t v) {
    b->insert(b->end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
inline void pad(Bytes* b, size_t to, uint8_t value = 0) {
    if (b->size() < to) b->resize(to, value);
}

class GameTest : public c64t::C64Test {
protected:
    // Damaged copies end with a result code, never a crash (the sanitizer
    // build checks that); a size the library turns down as too large for
    // the file (16) counts as a result too.
    void expectDamagedEndWithAResult(const char* binding, const Bytes& good, uint32_t seed) {
        ASSERT_EQ(kImageOk, resultOf(binding, good)) << binding;
        for (const Bytes& damaged : fmtest::damagedCopies(good, seed, 16, 8)) {
            fmtest::Loaded l;
            const ImageResult r = loadAs(&l, binding, damaged);
            EXPECT_TRUE(r == kImageOk || r == kImageNotRecognised || r == kImageReadError || r == kImageCorrupt ||
                        r == kImageBadParameter)
                << binding << " " << r;
            if (r == kImageOk || r == kImageReadError) {
                EXPECT_NE(nullptr, l.bm.pixels) << binding;
            }
        }
    }
};

}  // namespace gamet
