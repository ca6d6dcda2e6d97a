#pragma once
// A netpbm file of pseudo-random 16-bit samples after the given header:
// varied pixels from which the tools make every variant of a format.
#include <cstdint>
#include <string>

#include "tests/lib/formats/format_oracle.h"

namespace fmtest {

inline std::string writeNoisy16(const std::string& path, const std::string& header, int samples, uint32_t seed) {
    Bytes b(header.begin(), header.end());
    for (int i = 0; i < samples; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint16_t v = uint16_t(seed >> 8);
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    writeFile(path, b);
    return path;
}

}  // namespace fmtest
