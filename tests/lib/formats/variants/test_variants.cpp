// The reader variant matrix: for each format an independent tool here
// writes, files made from that tool's own option space (every bit depth,
// sample format, plane layout, byte order, photometric, palette size, alpha
// kind and compression it offers) at an odd size, by make_variants.py. Each
// variant loads the way the program loads it (by its name, then by its
// content) and agrees with the writing tool's own decode: exactly for
// lossless files (a level of rounding where the tool's depth is not 8 bits),
// 40 dB for lossy ones, alpha on its own; or it is refused with a reason
// that names the variant. A row marked as a known fault of a reader mended
// elsewhere is skipped with its diagnosis.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib/formats/deep_samples.h"
#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/sweep_checks.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// One row of the manifest the script writes (its columns in order).
struct Variant {
    std::string name, family, format, file, oracle, expect, compare, note;
    bool has(const char* flag) const {
        return (',' + compare + ',').find(std::string(",") + flag + ",") != std::string::npos;
    }
    // The value of a "key=value" flag; empty when absent.
    std::string value(const char* key) const {
        const std::string all = ',' + compare + ',', mark = std::string(",") + key + "=";
        const size_t at = all.find(mark);
        return at == std::string::npos ? std::string()
                                       : all.substr(at + mark.size(), all.find(',', at + 1) - at - mark.size());
    }
};

// A PNM or PAM picture at its own depth.
struct Decoded {
    int width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupltype;
    std::vector<uint16_t> samples;
    bool alpha() const { return tupltype.find("ALPHA") != std::string::npos; }
    bool cmyk() const { return tupltype == "CMYK"; }
    bool grey() const { return depth <= 2 && !cmyk(); }
};

// Reads P4, P5, P6 and P7 with any maxval up to 65535.
bool readDecoded(const std::string& path, Decoded* d) {
    const fmtest::Bytes b = fmtest::readFile(path);
    if (b.size() < 3 || b[0] != 'P') return false;
    const char kind = char(b[1]);
    size_t at = 2;
    auto word = [&]() {
        std::string w;
        while (at < b.size()) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
            } else if (std::isspace(b[at])) {
                if (!w.empty()) break;
                ++at;
            } else {
                w += char(b[at++]);
            }
        }
        return w;
    };
    if (kind == '7') {
        for (std::string key = word(); !key.empty() && key != "ENDHDR"; key = word()) {
            const std::string value = word();
            if (key == "WIDTH") d->width = std::atoi(value.c_str());
            if (key == "HEIGHT") d->height = std::atoi(value.c_str());
            if (key == "DEPTH") d->depth = std::atoi(value.c_str());
            if (key == "MAXVAL") d->maxval = std::atoi(value.c_str());
            if (key == "TUPLTYPE") d->tupltype = value;
        }
    } else if (kind >= '4' && kind <= '6') {
        d->width = std::atoi(word().c_str());
        d->height = std::atoi(word().c_str());
        d->maxval = kind == '4' ? 1 : std::atoi(word().c_str());
        d->depth = kind == '6' ? 3 : 1;
        d->tupltype = kind == '6' ? "RGB" : "GRAYSCALE";
    } else {
        return false;
    }
    ++at;  // the one white-space character before the samples
    if (d->width <= 0 || d->height <= 0 || d->depth < 1 || d->depth > 4 || d->maxval < 1 || d->maxval > 65535)
        return false;
    const size_t n = size_t(d->width) * d->height * d->depth;
    d->samples.resize(n);
    if (kind == '4') {
        const size_t rowBytes = (size_t(d->width) + 7) / 8;
        if (b.size() < at + rowBytes * d->height) return false;
        for (int y = 0; y < d->height; ++y)
            for (int x = 0; x < d->width; ++x)  // a set bit is black
                d->samples[size_t(y) * d->width + x] = (b[at + y * rowBytes + x / 8] >> (7 - x % 8) & 1) ? 0 : 1;
        return true;
    }
    const size_t bytes = d->maxval > 255 ? 2 : 1;
    if (b.size() < at + n * bytes) return false;
    for (size_t i = 0; i < n; ++i)
        d->samples[i] = bytes == 2 ? uint16_t(b[at + 2 * i] << 8 | b[at + 2 * i + 1]) : b[at + i];
    return true;
}

// Alpha of a loaded bitmap, palette transparency included.
fmtest::Bytes alphaShown(const BitmapRecord& bm) {
    if (bm.pixelType != kPixPalette && bm.pixelType != kPixGrey) return fmtest::alphaOf(bm);
    fmtest::Bytes a(size_t(bm.width) * bm.height, 255);
    const bool table = bm.pixelType == kPixPalette && bm.palette && bm.palette[kPalAlphaValid];
    if (!table && bm.transparentIndex < 0) return a;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            const uint8_t v = bitmapRow(&bm, y)[x];
            a[size_t(y) * bm.width + x] = table ? bm.palette[kPalAlpha + v] : v == bm.transparentIndex ? 0 : 255;
        }
    return a;
}

// The tool's samples at 8 bits: scaled by the maxval with rounding, or, for
// one channel shown by its levels, from its smallest to its largest value.
struct Eight {
    std::vector<int> colour;  // 3 a pixel (4 for CMYK)
    std::vector<int> alpha;   // empty without alpha
};

Eight eightBit(const Decoded& d, bool levels) {
    Eight e;
    const size_t pixels = size_t(d.width) * d.height;
    int lo = 0, hi = d.maxval;
    if (levels && d.grey()) {
        lo = 65535, hi = 0;
        for (size_t p = 0; p < pixels; ++p) {
            lo = std::min<int>(lo, d.samples[p * d.depth]);
            hi = std::max<int>(hi, d.samples[p * d.depth]);
        }
        if (hi <= lo) hi = lo + 1;
    }
    auto scale = [&](int v) { return int(std::lround((v - lo) * 255.0 / (hi - lo))); };
    auto full = [&](int v) { return int(std::lround(v * 255.0 / d.maxval)); };
    const int colours = d.cmyk() ? 4 : 3;
    for (size_t p = 0; p < pixels; ++p) {
        const uint16_t* s = &d.samples[p * d.depth];
        for (int c = 0; c < colours; ++c) e.colour.push_back(scale(s[d.grey() ? 0 : c]));
        if (d.alpha()) e.alpha.push_back(full(s[d.depth - 1]));
    }
    return e;
}

// Over the samples of the pixels counted (samples a pixel each).
double psnrOf(const std::vector<int>& a, const std::vector<int>& b, const std::vector<bool>& counted, int samples) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!counted[i / size_t(samples)]) continue;
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
        ++n;
    }
    return n == 0 || sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Counts of one family's matrix, for its closing line.
struct Tally {
    int tried = 0, agreed = 0, refused = 0, known = 0, skipped = 0;
};

class Variants : public fmtest::FormatFileTest {
protected:
    std::string folder_;

    void TearDown() override {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
        fmtest::FormatFileTest::TearDown();
    }

    // Makes the family's variants in a private folder; empty when the
    // script cannot run here (the test then skips).
    std::vector<Variant> make(const char* family) {
        std::vector<Variant> rows;
        if (access(kPython, X_OK) != 0 || !oracle::run({kPython, "-c", "import numpy"})) return rows;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/brimsel_variants_XXXXXX";
        if (!mkdtemp(&pattern[0])) return rows;
        folder_ = pattern;
        const std::string script = std::string(BRIMSEL_SOURCE_DIR) + "/tests/lib/formats/variants/make_variants.py";
        const std::string log = folder_ + "/log.txt";
        const bool made = oracle::run({kPython, script, folder_, family}, log, true);
        EXPECT_TRUE(made) << "make_variants.py failed:\n" << fmtest::readText(log);
        std::ifstream manifest(folder_ + "/manifest.tsv");
        for (std::string line; std::getline(manifest, line);) {
            std::vector<std::string> f;
            std::stringstream in(line);
            for (std::string cell; std::getline(in, cell, '\t');) f.push_back(cell);
            f.resize(8);
            rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
        }
        return rows;
    }

    // Why the loaded variant disagrees with the tool's decode; empty when it
    // agrees. Under "bits=C/A" colour and alpha are held at the C and A bits
    // the file stores (tools widen narrow fields each their own way).
    std::string disagreement(const Variant& v, const fmtest::Loaded& l, const Decoded& d) {
        std::ostringstream why;
        if (l.bm.width != d.width || l.bm.height != d.height) {
            why << "size " << l.bm.width << "x" << l.bm.height << ", the tool's " << d.width << "x" << d.height;
            return why.str();
        }
        const Eight want = eightBit(d, v.has("levels"));
        const size_t pixels = size_t(d.width) * d.height;
        std::vector<int> colour;
        if (d.cmyk()) {
            if (l.bm.pixelType != kPixCmyk) return "not kept as CMYK";
            for (int32_t y = 0; y < l.bm.height; ++y)
                for (int32_t x = 0; x < l.bm.width * 4; ++x) colour.push_back(bitmapRow(&l.bm, y)[x]);
        } else {
            const oracle::Image rgb = fmtest::rgbOf(l.bm);
            colour.assign(rgb.data.begin(), rgb.data.end());
            // Grey of fewer bits holds its levels (0 to 3 for 2 bits), widened where it is shown.
            const int bits = l.bm.bitsPerComponent;
            if (l.bm.pixelType == kPixGrey && bits > 1 && bits < 8)
                for (int& c : colour) c = int(std::lround(c * 255.0 / ((1 << bits) - 1)));
        }
        const fmtest::Bytes alpha = alphaShown(l.bm);
        if (v.has("two-levels")) {
            oracle::Image mine{d.width, d.height, 3, {}}, theirs{d.width, d.height, 3, {}};
            mine.data.assign(colour.begin(), colour.end());
            theirs.data.assign(want.colour.begin(), want.colour.end());
            const ::testing::AssertionResult same = fmtest::nearRgb(sweep::darkMap(mine), sweep::darkMap(theirs), 0);
            return same ? "" : std::string("dark pixels differ: ") + same.message();
        }
        const bool lossy = v.expect == "psnr";
        const std::string bits = v.value("bits");
        const int colourBits = bits.empty() ? 8 : std::atoi(bits.c_str());
        const int alphaBits =
            bits.find('/') == std::string::npos ? colourBits : std::atoi(bits.c_str() + bits.find('/') + 1);
        const int tolerance = d.maxval == 255 || !bits.empty() ? 0 : 1;
        auto at = [](int sample, int keep) { return sample >> (8 - keep); };
        std::vector<bool> seen(pixels, true);
        if (!want.alpha.empty() && !v.has("noalpha")) {
            std::vector<int> mine(alpha.begin(), alpha.end());
            for (size_t p = 0; p < pixels; ++p) seen[p] = want.alpha[p] > 0;
            if (lossy) {
                const double db = psnrOf(mine, want.alpha, std::vector<bool>(pixels, true), 1);
                if (db < 40) {
                    why << "alpha PSNR " << db << " dB";
                    return why.str();
                }
            }
            for (size_t p = 0; p < pixels && !lossy; ++p) {
                if (std::abs(at(want.alpha[p], alphaBits) - at(mine[p], alphaBits)) > tolerance) {
                    why << "alpha at " << p % d.width << "," << p / d.width << ": " << mine[p] << ", the tool's "
                        << want.alpha[p];
                    return why.str();
                }
            }
        } else if (!v.has("noalpha")) {
            for (size_t p = 0; p < pixels; ++p)
                if (alpha[p] != 255) {
                    why << "transparent at " << p % d.width << "," << p / d.width << " (alpha " << int(alpha[p])
                        << ") where the tool's picture is opaque";
                    return why.str();
                }
        }
        const int n = d.cmyk() ? 4 : 3;
        if (lossy) {
            const double db = psnrOf(colour, want.colour, seen, n);
            if (db < 40) {
                why << "PSNR " << db << " dB";
                return why.str();
            }
            return "";
        }
        // Colour stored multiplied by alpha comes back rounded: held by its
        // weight under alpha, within a level for each side's rounding.
        const bool weighted = v.has("premul");
        for (size_t i = 0; i < colour.size(); ++i) {
            const size_t p = i / size_t(n);
            if (!seen[p]) continue;
            const int mine = weighted ? int(std::lround(colour[i] * alpha[p] / 255.0)) : at(colour[i], colourBits);
            const int theirs =
                weighted ? int(std::lround(want.colour[i] * want.alpha[p] / 255.0)) : at(want.colour[i], colourBits);
            if (std::abs(mine - theirs) > tolerance + (weighted ? 2 : 0)) {
                why << "pixel " << p % d.width << "," << p / d.width << " channel " << i % n << ": " << colour[i]
                    << ", the tool's " << want.colour[i];
                return why.str();
            }
        }
        return "";
    }

    // The words of a variant kept at 16 bits against the tool's, where the
    // reader keeps them; empty when they agree or the reader reduces them.
    std::string deepDisagreement(const Variant& v, const std::string& path, const Decoded& d) {
        if (d.maxval <= 255 || d.cmyk() || v.has("levels") || v.has("premul") || v.expect != "exact") return "";
        fmtest::Loaded deep;
        fmtest::load(&deep, path, 0, kLoadKeepDeep);
        const deeptest::Words got = deeptest::rgbaOf(deep.bm);
        if (deep.result != kImageOk || got.empty()) return "";
        if (deep.bm.width != d.width || deep.bm.height != d.height) return "deep load of another size";
        const int tolerance = d.maxval == 65535 ? 0 : 65535 / d.maxval;
        const bool alpha = d.alpha() && !v.has("noalpha");
        for (size_t p = 0; p < size_t(d.width) * d.height; ++p) {
            const uint16_t* s = &d.samples[p * d.depth];
            const int a = alpha ? int(std::lround(s[d.depth - 1] * 65535.0 / d.maxval)) : 65535;
            for (int c = 0; c < 4; ++c) {
                if (c < 3 && a == 0) continue;
                const int want = c == 3 ? a : int(std::lround(s[d.grey() ? 0 : c] * 65535.0 / d.maxval));
                if (std::abs(int(got[p * 4 + c]) - want) > tolerance) {
                    std::ostringstream why;
                    why << "16-bit pixel " << p % d.width << "," << p / d.width << " channel " << c << ": "
                        << got[p * 4 + c] << ", the tool's " << want;
                    return why.str();
                }
            }
        }
        return "";
    }

    void check(const Variant& v, Tally* t) {
        SCOPED_TRACE(v.name);
        if (v.note.rfind("missing:", 0) == 0) {
            std::printf("[ skipped  ] %s: %s is not installed\n", v.name.c_str(), v.note.c_str() + 8);
            ++t->skipped;
            return;
        }
        ++t->tried;
        if (!v.note.empty()) {
            ADD_FAILURE() << "the tool does not make the variant: " << v.note;
            return;
        }
        const std::string path = folder_ + "/" + v.file;
        Decoded d;
        const bool decoded = readDecoded(folder_ + "/" + v.oracle, &d);
        fmtest::Loaded l;
        LoadParams p;
        loadParamsInit(&p);
        if (decoded && d.cmyk()) p.flags |= kLoadKeepCmyk;
        p.icoMaskAsAlpha = v.has("mask-as-alpha");
        l.result = imageLoad(path.c_str(), &l.bm, &p, &l.info);
        const char* reader = l.info.formatIndex >= 0 ? formatShortName(l.info.formatIndex) : nullptr;
        const std::string taken = reader ? reader : "none";
        std::string why;
        if (!decoded) {
            why = "no decode of the tool's";
        } else if (l.result != kImageOk) {
            why = "refused (" + std::to_string(l.result) + ") \"" + l.info.message + "\"";
        } else if (taken != v.format) {
            why = "taken by the " + taken + " reader";
        } else {
            why = disagreement(v, l, d);
            if (why.empty()) why = deepDisagreement(v, path, d);
        }
        if (v.expect.rfind("known:", 0) == 0) {
            ++t->known;
            std::printf("[ known    ] %s: known fault: %s (%s)\n", v.name.c_str(), v.expect.c_str() + 6,
                        why.empty() ? "it agrees now: the mark can go" : why.c_str());
            return;
        }
        if (v.expect.rfind("refuse:", 0) == 0) {
            const std::string words = v.expect.substr(7);
            EXPECT_NE(kImageOk, l.result) << "loaded by the " << taken << " reader";
            EXPECT_NE(nullptr, std::strstr(l.info.message, words.c_str()))
                << "reason \"" << l.info.message << "\" does not say \"" << words << "\"";
            if (l.result != kImageOk) ++t->refused;
            return;
        }
        EXPECT_EQ("", why);
        if (why.empty()) ++t->agreed;
    }

    void matrix(const char* family) {
        const std::vector<Variant> rows = make(family);
        if (rows.empty()) GTEST_SKIP() << "python3 with numpy is needed to make the variants";
        Tally t;
        for (const Variant& v : rows) check(v, &t);
        std::printf("[ variants ] %s: %d tried, %d agree, %d refused with their reason, %d known faults, %d skipped\n",
                    family, t.tried, t.agreed, t.refused, t.known, t.skipped);
    }
};

TEST_F(Variants, Tiff) { matrix("tiff"); }
TEST_F(Variants, General) { matrix("general"); }
TEST_F(Variants, Workstation) { matrix("workstation"); }
TEST_F(Variants, Jpeg) { matrix("jpeg"); }
TEST_F(Variants, Science) { matrix("science"); }
TEST_F(Variants, Film) { matrix("film"); }
TEST_F(Variants, Document) { matrix("document"); }
TEST_F(Variants, Homecomputer) { matrix("homecomputer"); }
TEST_F(Variants, Handheld) { matrix("handheld"); }
TEST_F(Variants, Desktop) { matrix("desktop"); }
TEST_F(Variants, Game) { matrix("game"); }
TEST_F(Variants, Camera) { matrix("camera"); }
TEST_F(Variants, Embedded) { matrix("embedded"); }
TEST_F(Variants, External) { matrix("external"); }

}  // namespace
