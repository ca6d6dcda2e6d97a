#pragma once
// Helpers of the scientific-format tests: loads through a named format,
// Python (astropy, numpy) and GDAL runs, and byte builders of hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/workstation/workstation_fixtures.h"

namespace astrotest {

using fmtest::Bytes;

constexpr const char* kPython = "/usr/bin/python3";

inline void loadAs(fmtest::Loaded* out, const std::string& path, const char* format, int32_t page = 0,
                   uint8_t fitsMode = 0) {
    LoadParams p;
    loadParamsInit(&p);
    p.page = page;
    p.fitsMode = fitsMode;
    p.formatIndex = int16_t(ws::formatIndex(format));
    out->result = imageLoad(path.c_str(), &out->bm, &p, &out->info);
}

// Whether Debian's Python has the modules (imported by name).
inline bool havePython(const char* modules) {
    return oracle::toolExists("python3") &&
           oracle::run({kPython, "-c", std::string("import ") + modules});
}

// Runs a Python script with arguments; true on exit 0.
inline bool python(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {kPython, "-c", script});
    return oracle::run(args);
}

// The grey (first) channel of a loaded image, row by row.
inline Bytes greyOf(const BitmapRecord& bm) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    Bytes g;
    for (size_t i = 0; i < rgb.data.size(); i += 3) g.push_back(rgb.data[i]);
    return g;
}

// A P5 file as its samples (8-bit only).
inline bool readGrey(const std::string& path, int* w, int* h, Bytes* samples) {
    oracle::Image im;
    if (!oracle::readPnm(path, &im) || im.channels != 1) return false;
    *w = im.width;
    *h = im.height;
    *samples = im.data;
    return true;
}

inline void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Text padded with blanks (or cut) to exactly n characters.
inline std::string field(const std::string& s, size_t n) {
    std::string out = s.substr(0, n);
    out.resize(n, ' ');
    return out;
}

// A number right-aligned in n digits with leading zeros.
inline std::string digits(long long v, size_t n) {
    std::string s = std::to_string(v);
    return std::string(n > s.size() ? n - s.size() : 0, '0') + s;
}

}  // namespace astrotest

namespace astrotest {

// Writes damaged copies of a good file to path and loads each through the
// format (rows kept on failure; loadPath, when given, is the file loaded, as
// for a damaged companion): every load ends with a result code, and a
// success has pixels. Runs under the sanitizers catch what codes cannot show.
inline void expectDamagedCopiesFail(const std::string& path, const char* format, const Bytes& good, uint32_t seed,
                                    int32_t page = 0, const std::string& loadPath = std::string()) {
    for (const Bytes& copy : fmtest::damagedCopies(good, seed, 60, 30)) {
        fmtest::writeFile(path, copy);
        fmtest::Loaded l;
        fmtest::load(&l, loadPath.empty() ? path : loadPath, page, kLoadKeepIncomplete, ws::formatIndex(format));
        const ImageResult r = l.result;
        EXPECT_TRUE(r == kImageOk || r == kImageNotRecognised || r == kImageReadError || r == kImageTryNext ||
                    r == kImageCorrupt || r == kImageBadParameter || r == kImageNoMemory)
            << format << " gave " << r;
        if (r == kImageOk) {
            EXPECT_TRUE(l.bm.pixels != nullptr) << format;
        }
    }
}

}  // namespace astrotest
