#pragma once
// Runs a numpy reference script over the storage bytes of a bitmap: the
// script gets the input and output file names and W H BPL BPP as arguments
// and writes the expected storage bytes (padding included).
#include <string>
#include <vector>

#include "tests/lib/ops/ops_test_util.h"

namespace opstest {

// numpy preamble: `a` is the (H, W, BPP) uint8 pixel array, `out` must be
// given the result in the same shape; the padding of the input is kept.
inline const char* kNumpyPrelude =
    "import numpy as np, sys\n"
    "w, h, bpl, bpp = (int(v) for v in sys.argv[3:7])\n"
    "raw = np.fromfile(sys.argv[1], np.uint8).reshape(h, bpl)\n"
    "a = raw[:, :w * bpp].reshape(h, w, bpp).astype(np.int64)\n"
    "def save(out):\n"
    "    r = raw.copy(); r[:, :w * bpp] = np.asarray(out).astype(np.uint8).reshape(h, w * bpp); r.tofile(sys.argv[2])\n";

inline std::vector<uint8_t> allBytes(const BitmapRecord& bm) {
    return std::vector<uint8_t>(bm.pixels, bm.pixels + size_t(bm.bytesPerLine) * bm.height);
}

// The expected storage bytes of `src` after the script's operation. extra,
// when given, is written beside the input as sys.argv[1] + '.extra'.
inline std::vector<uint8_t> numpyReference(const BitmapRecord& src, const std::string& body,
                                           const std::vector<uint8_t>& extra = {}) {
    TempDir dir;
    writeBytes(dir.file("in.raw"), allBytes(src));
    writeBytes(dir.file("in.raw.extra"), extra);
    const std::string script = std::string(kNumpyPrelude) + body;
    writeBytes(dir.file("ref.py"), std::vector<uint8_t>(script.begin(), script.end()));
    const bool ok = oracle::run({python(), dir.file("ref.py"), dir.file("in.raw"), dir.file("out.raw"),
                                 std::to_string(src.width), std::to_string(src.height), std::to_string(src.bytesPerLine),
                                 std::to_string(src.bytesPerPixel)},
                                dir.file("log.txt"), true);
    const std::vector<uint8_t> log = readBytes(dir.file("log.txt"));
    EXPECT_TRUE(ok) << std::string(log.begin(), log.end());
    return readBytes(dir.file("out.raw"));
}

}  // namespace opstest
