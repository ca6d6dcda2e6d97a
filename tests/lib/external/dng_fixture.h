#pragma once
// Small DNG files for the camera-raw tests, written by tifffile.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/lib/ops/pnm_oracle.h"

namespace dngfix {

// A 64 x 48 RGGB sensor image of smooth ramps with DNG colour tags.
const char kMakeDng[] = R"(
import sys, numpy as np, tifffile
out, orient = sys.argv[1], int(sys.argv[2])
w, h = 64, 48
yy, xx = np.mgrid[0:h, 0:w]
r = xx * 3000 // w + 300; g = yy * 3000 // h + 400; b = (xx + yy) * 1500 // (w + h) + 900
cfa = np.zeros((h, w), np.uint16)
cfa[0::2, 0::2] = r[0::2, 0::2]; cfa[0::2, 1::2] = g[0::2, 1::2]
cfa[1::2, 0::2] = g[1::2, 0::2]; cfa[1::2, 1::2] = b[1::2, 1::2]
tags = [(254, 'I', 1, 0, False), (274, 'H', 1, orient, False), (33421, 'H', 2, (2, 2), False),
        (33422, 'B', 4, bytes([0, 1, 1, 2]), False), (50706, 'B', 4, bytes([1, 4, 0, 0]), False),
        (50708, 's', 0, 'Brimsel Test Cam', False), (50717, 'H', 1, 4095, False),
        (50721, '2i', 9, (10, 10, 0, 1, 0, 1, 0, 1, 10, 10, 0, 1, 0, 1, 0, 1, 10, 10), False),
        (50728, '2I', 3, (1, 1, 1, 1, 1, 1), False), (50778, 'H', 1, 21, False),
        (271, 's', 0, 'Brimsel', False), (272, 's', 0, 'Test Cam', False)]
if len(sys.argv) > 3:  # an IPTC-NAA record of that many bytes
    n = int(sys.argv[3]); tags.append((33723, 'B', n, bytes(i % 251 for i in range(n)), False))
tifffile.imwrite(out, cfa, photometric=32803, extratags=tags)
)";

const char kPython[] = "/usr/bin/python3";

inline bool haveDngTools() { return access(kPython, X_OK) == 0 && oracle::run({kPython, "-c", "import numpy, tifffile"}); }

// Writes the DNG with the given orientation tag and, when iptcBytes is set,
// an IPTC-NAA record of that size; false when the tools fail.
inline bool makeDng(const std::string& path, int orientation = 1, int iptcBytes = 0) {
    std::vector<std::string> args = {kPython, "-c", kMakeDng, path, std::to_string(orientation)};
    if (iptcBytes > 0) args.push_back(std::to_string(iptcBytes));
    return oracle::run(args);
}

}  // namespace dngfix
