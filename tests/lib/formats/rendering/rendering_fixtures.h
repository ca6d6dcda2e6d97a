#pragma once
// Helpers of the rendering-format tests: loads through a named format,
// oiiotool conversions and the byte builders of the hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/workstation/workstation_fixtures.h"

namespace rd {

using fmtest::Bytes;

// Loads path through the named format row.
inline void loadAs(fmtest::Loaded* out, const std::string& path, const char* format, int32_t page = 0) {
    fmtest::load(out, path, page, 0, ws::formatIndex(format));
}

// Decodes a file with oiiotool to 8-bit RGB (alpha dropped; with
// `premultiplied`, colour first divided by the alpha it is stored with).
inline bool oiioRgb(const std::string& file, oracle::Image* out, bool premultiplied = false) {
    const std::string pnm = oracle::tempPath("oiio_out.ppm");
    std::vector<std::string> args = {"oiiotool", file, "--ch", "R,G,B", "-d", "uint8", "-o", pnm};
    if (premultiplied) args.insert(args.begin() + 2, "--unpremult");
    bool ok = oracle::run(args) && oracle::readPnm(pnm, out);
    std::remove(pnm.c_str());
    return ok;
}

inline Bytes padTo(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

// A bitmap of the type filled by the shared pattern.
inline bool pattern(BitmapRecord* bm, uint16_t type, int w, int h, uint32_t seed = 3) {
    return fmtest::patternBitmap(bm, type, 256, w, h, seed);
}

}  // namespace rd
