#pragma once
// Helpers of the scientific-format tests: loads through a named row, grey
// values of a loaded page, the min/max stretch the deep readers apply,
// Python (astropy, numpy) and GDAL runs, text fields of hand-made headers and
// loads of damaged copies.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/workstation/workstation_fixtures.h"

namespace sci {

using fmtest::Bytes;
using ws::putText;

inline void loadAs(fmtest::Loaded* out, const std::string& path, const char* format, int32_t page = 0,
                   uint32_t flags = 0) {
    fmtest::load(out, path, page, flags, ws::formatIndex(format));
}

// Loads through the FITS row in one of its modes (LoadParams::fitsMode).
inline void loadFits(fmtest::Loaded* out, const std::string& path, uint8_t fitsMode) {
    LoadParams p;
    loadParamsInit(&p);
    p.fitsMode = fitsMode;
    p.formatIndex = int16_t(ws::formatIndex("fits"));
    out->result = imageLoad(path.c_str(), &out->bm, &p, &out->info);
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

// GDAL's decode in a file of little-endian doubles, band after band, as a
// picture shows it, pixel after pixel: the values as bytes when `bytes`,
// else every band over one stretch. Empty unless the file holds pixels x
// bands values.
inline Bytes shownBands(const std::string& path, size_t pixels, int bands, bool bytes) {
    const Bytes raw = fmtest::readFile(path);
    if (raw.size() != pixels * size_t(bands) * 8) return Bytes();
    std::vector<double> planes(raw.size() / 8), interleaved;
    std::memcpy(planes.data(), raw.data(), raw.size());
    for (size_t i = 0; i < pixels; ++i)
        for (int b = 0; b < bands; ++b) interleaved.push_back(planes[size_t(b) * pixels + i]);
    if (!bytes) return stretched(interleaved);
    Bytes out;
    for (double v : interleaved) out.push_back(uint8_t(v));
    return out;
}

// The first `bands` channels of every pixel of a loaded 8-bit bitmap.
inline Bytes channelsOf(const BitmapRecord& bm, int bands) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    Bytes out;
    for (size_t i = 0; i < rgb.data.size(); i += 3)
        for (int b = 0; b < bands; ++b) out.push_back(rgb.data[i + size_t(b)]);
    return out;
}

constexpr const char* kPython = "/usr/bin/python3";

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

// A private folder that a Python script fills with its cases and lists
// them in "cases.txt" (ok when it ran), removed with what it holds however
// the test ends.
struct ScriptFolder {
    std::string path;
    bool ok = false;
    ScriptFolder(const std::string& stem, const std::string& script) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/brimsel-" + stem + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) return;
        path = pattern;
        ok = python(script, {path});
    }
    ~ScriptFolder() {
        if (!path.empty()) oracle::run({"rm", "-rf", path});
    }
    ScriptFolder(const ScriptFolder&) = delete;
    ScriptFolder& operator=(const ScriptFolder&) = delete;
    std::string at(const std::string& name) const { return path + "/" + name; }
};

// A P5 file as its samples (8-bit only).
inline bool readGrey(const std::string& path, int* w, int* h, Bytes* samples) {
    oracle::Image im;
    if (!oracle::readPnm(path, &im) || im.channels != 1) return false;
    *w = im.width;
    *h = im.height;
    *samples = im.data;
    return true;
}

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

}  // namespace sci
