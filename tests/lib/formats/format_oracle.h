#pragma once
// Helpers of the format tests: load a file through the library as RGB,
// decode it with an outside tool as RGB, build damaged copies for the
// corpus runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/quarnelix/quarnelix.h"
#include "tests/lib/ops/pnm_oracle.h"

namespace fmtest {

typedef std::vector<uint8_t> Bytes;

inline void libraryUp() { libraryInit(1, nullptr, 0); }

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

inline void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// One load with its records, freed on scope exit.
struct Loaded {
    ImageResult result = kImageOk;
    BitmapRecord bm{};
    ImageInfoRecord info{};
    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        bitmapFree(&bm);
        infoFree(&info);
    }
};

inline void load(Loaded* out, const std::string& path, int32_t page = 0, uint32_t flags = 0,
                 int formatIndex = -1) {
    LoadParams p;
    loadParamsInit(&p);
    p.page = page;
    p.flags |= flags;
    p.formatIndex = int16_t(formatIndex);
    out->result = imageLoad(path.c_str(), &out->bm, &p, &out->info);
}

// Red, green, blue of a loaded bitmap of any 8-bit type (alpha dropped).
inline oracle::Image rgbOf(const BitmapRecord& bm) {
    oracle::Image im;
    im.width = bm.width;
    im.height = bm.height;
    im.channels = 3;
    im.data.reserve(size_t(bm.width) * bm.height * 3);
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* row = bitmapRow(&bm, y);
        for (int32_t x = 0; x < bm.width; ++x) {
            uint8_t r, g, b;
            switch (bm.pixelType) {
            case kPixBilevel: r = g = b = bitRowGet(row, x) ? 255 : 0; break;
            case kPixGrey: r = g = b = row[x]; break;
            case kPixPalette:
                r = bm.palette[kPalRed + row[x]];
                g = bm.palette[kPalGreen + row[x]];
                b = bm.palette[kPalBlue + row[x]];
                break;
            default: {
                const uint8_t* p = row + size_t(x) * bm.bytesPerPixel;
                switch (bm.pixelType) {
                case kPixBgr: case kPixBgra: r = p[2]; g = p[1]; b = p[0]; break;
                case kPixAbgr: r = p[3]; g = p[2]; b = p[1]; break;
                case kPixArgb: r = p[1]; g = p[2]; b = p[3]; break;
                default: r = p[0]; g = p[1]; b = p[2]; break;
                }
            }
            }
            im.data.push_back(r);
            im.data.push_back(g);
            im.data.push_back(b);
        }
    }
    return im;
}

// Alpha of a loaded bitmap, 255 for types without it.
inline Bytes alphaOf(const BitmapRecord& bm) {
    Bytes a;
    a.reserve(size_t(bm.width) * bm.height);
    int at = -1;
    if (bm.pixelType == kPixRgba || bm.pixelType == kPixBgra) at = 3;
    if (bm.pixelType == kPixAbgr || bm.pixelType == kPixArgb) at = 0;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x)
            a.push_back(at < 0 ? 255 : bitmapRow(&bm, y)[size_t(x) * bm.bytesPerPixel + size_t(at)]);
    return a;
}

// Reads a PAM file (pngtopam -alphapam) as 8-bit RGBA; samples are scaled
// to 0..255 with 16-bit samples keeping their high byte.
inline bool readPamRgba(const std::string& path, int* width, int* height, Bytes* rgba) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[128];
    int depth = 0, maxval = 0;
    bool ok = std::fgets(line, sizeof line, f) && std::strncmp(line, "P7", 2) == 0;
    while (ok && std::fgets(line, sizeof line, f) && std::strncmp(line, "ENDHDR", 6) != 0) {
        std::sscanf(line, "WIDTH %d", width);
        std::sscanf(line, "HEIGHT %d", height);
        std::sscanf(line, "DEPTH %d", &depth);
        std::sscanf(line, "MAXVAL %d", &maxval);
    }
    ok = ok && *width > 0 && *height > 0 && depth >= 1 && depth <= 4 && maxval >= 1 && maxval <= 65535;
    const int sampleBytes = maxval > 255 ? 2 : 1;
    Bytes raw(ok ? size_t(*width) * *height * depth * sampleBytes : 0);
    ok = ok && std::fread(raw.data(), 1, raw.size(), f) == raw.size();
    std::fclose(f);
    if (!ok) return false;
    rgba->assign(size_t(*width) * *height * 4, 255);
    const bool colour = depth >= 3, alpha = depth == 2 || depth == 4;
    for (size_t i = 0; i < size_t(*width) * *height; ++i) {
        uint8_t v[4];
        for (int c = 0; c < depth; ++c) {
            const size_t at = (i * depth + c) * sampleBytes;
            v[c] = sampleBytes == 2 ? raw[at] : uint8_t(raw[at] * 255 / maxval);
        }
        for (int c = 0; c < 3; ++c) (*rgba)[4 * i + c] = colour ? v[c] : v[0];
        if (alpha) (*rgba)[4 * i + 3] = v[depth - 1];
    }
    return true;
}

// Runs a decoder that writes PNM (maxval 255) to standard output; the
// result as RGB.
inline bool toolRgb(const std::vector<std::string>& args, oracle::Image* im) {
    const std::string raw = oracle::tempPath("tool.pnm");
    const bool ok = oracle::run(args, raw) && oracle::readPnm(raw, im);
    std::remove(raw.c_str());
    if (!ok) return false;
    if (im->channels == 1) {
        Bytes rgb;
        rgb.reserve(im->data.size() * 3);
        for (uint8_t v : im->data) rgb.insert(rgb.end(), {v, v, v});
        im->data.swap(rgb);
        im->channels = 3;
    }
    return true;
}

// Runs a program that makes a file at out: a netpbm-style tool writes it to
// standard output, otherwise out is appended to the last argument (as in
// ImageMagick's "TGA:" prefix).
inline bool makeWith(std::vector<std::string> args, const std::string& out, bool toStandardOutput) {
    if (toStandardOutput) return oracle::run(args, out);
    args.back() += out;
    return oracle::run(args);
}

inline ::testing::AssertionResult sameRgb(const oracle::Image& a, const oracle::Image& b) {
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << "size " << a.width << "x" << a.height << " vs " << b.width << "x"
                                             << b.height;
    for (size_t i = 0; i < a.data.size(); ++i)
        if (a.data[i] != b.data[i]) {
            const size_t px = i / 3;
            return ::testing::AssertionFailure() << "pixel " << px % size_t(a.width) << "," << px / size_t(a.width)
                                                 << " channel " << i % 3 << ": " << int(a.data[i]) << " vs "
                                                 << int(b.data[i]);
        }
    return ::testing::AssertionSuccess();
}

// Same size, every sample within tolerance.
inline ::testing::AssertionResult nearRgb(const oracle::Image& a, const oracle::Image& b, int tolerance) {
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size())
        return ::testing::AssertionFailure() << "size " << a.width << "x" << a.height << " vs " << b.width << "x"
                                             << b.height;
    for (size_t i = 0; i < a.data.size(); ++i)
        if (std::abs(int(a.data[i]) - int(b.data[i])) > tolerance)
            return ::testing::AssertionFailure() << "sample " << i << ": " << int(a.data[i]) << " vs "
                                                 << int(b.data[i]);
    return ::testing::AssertionSuccess();
}

// Deterministic damaged copies: bit flips spread over the file and cuts.
inline std::vector<Bytes> damagedCopies(const Bytes& good, uint32_t seed, int flips, int cuts) {
    std::vector<Bytes> out;
    std::mt19937 rng(seed);
    for (int i = 0; i < flips && !good.empty(); ++i) {
        Bytes b = good;
        const int n = 1 + int(rng() % 4);
        for (int k = 0; k < n; ++k) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
        out.push_back(b);
    }
    for (int i = 0; i < cuts && good.size() > 1; ++i)
        out.emplace_back(good.begin(), good.begin() + long(1 + rng() % (good.size() - 1)));
    return out;
}

// A bitmap of the type for writer tests: flat blocks (runs for run-length
// coders) between noise, and a palette of distinct random entries. Returns
// false when it cannot be allocated.
inline bool patternBitmap(BitmapRecord* bm, uint16_t type, int colours, int w, int h, uint32_t seed) {
    if (bitmapAllocate(bm, type, 4, w, h) != kImageOk) return false;
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < w; ++x) {
            const bool flat = (x / 9 + y / 4) % 2 == 0;
            if (type == kPixBilevel)
                bitRowPut(row, x, flat ? (y / 3) & 1 : int(rng() & 1));
            else if (type == kPixGrey || type == kPixPalette)
                row[x] = uint8_t(flat ? (y * 5) % colours : rng() % uint32_t(colours));
            else
                for (int k = 0; k < bm->bytesPerPixel; ++k)
                    row[x * bm->bytesPerPixel + k] = uint8_t(flat ? y * 7 + k * 50 : rng());
        }
    }
    if (type == kPixPalette)
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(rng());
            bm->palette[kPalGreen + i] = uint8_t(i * 3);
            bm->palette[kPalBlue + i] = uint8_t(255 - i);
        }
    bm->colorsUsed = int16_t(colours);
    return true;
}

// A P6 image (maxval 255) of smooth colour waves with some noise; with
// colours above 0 each pixel is one of that many palette colours.
inline Bytes syntheticPpm(int width, int height, int colours, uint32_t seed) {
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    std::mt19937 rng(seed);
    std::vector<uint8_t> palette;
    for (int i = 0; i < colours * 3; ++i) palette.push_back(uint8_t(rng()));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t noise = rng() % 16;
            if (colours > 0) {
                const size_t i = size_t((uint32_t(x * 3 + y * 17) + (noise == 0 ? rng() : 0)) % uint32_t(colours)) * 3;
                out.insert(out.end(), palette.begin() + long(i), palette.begin() + long(i) + 3);
            } else {
                out.push_back(uint8_t(x * 255 / (width > 1 ? width - 1 : 1)));
                out.push_back(uint8_t(y * 255 / (height > 1 ? height - 1 : 1) ^ noise));
                out.push_back(uint8_t((x * y + seed) & 0xFF));
            }
        }
    return out;
}

// The committed test data (tests/data); empty when absent.
inline std::string testData() {
    const std::string dir = std::string(BRIMSEL_SOURCE_DIR) + "/tests/data";
    return access(dir.c_str(), R_OK) == 0 ? dir : std::string();
}

// Loads `file` (page 0) and GIMP's own PNG export of the same picture from
// tests/data/gimp and compares them: alpha within `tolerance` levels and the
// colours, weighted by their alpha, within the same (a fully transparent
// pixel's colour is undefined).
inline ::testing::AssertionResult matchesGimpExport(const std::string& file, const std::string& reference,
                                                    int tolerance) {
    const std::string dir = std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/gimp/";
    Loaded mine, theirs;
    load(&mine, dir + file);
    load(&theirs, dir + reference);
    if (mine.result != kImageOk || theirs.result != kImageOk)
        return ::testing::AssertionFailure() << "load results " << mine.result << " and " << theirs.result << " "
                                             << mine.info.message;
    const oracle::Image a = rgbOf(mine.bm), b = rgbOf(theirs.bm);
    const Bytes aa = alphaOf(mine.bm), ba = alphaOf(theirs.bm);
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << "size " << a.width << "x" << a.height << " vs " << b.width << "x"
                                             << b.height;
    for (size_t p = 0; p < aa.size(); ++p) {
        const size_t x = p % size_t(a.width), y = p / size_t(a.width);
        if (std::abs(int(aa[p]) - int(ba[p])) > tolerance)
            return ::testing::AssertionFailure() << "alpha at " << x << "," << y << ": " << int(aa[p]) << " vs "
                                                 << int(ba[p]);
        for (int c = 0; c < 3; ++c) {
            const double mineC = a.data[p * 3 + c] * aa[p] / 255.0, theirsC = b.data[p * 3 + c] * ba[p] / 255.0;
            // Rounding of a partial alpha moves a weighted colour by up to one level more.
            const double slack = aa[p] == 255 && ba[p] == 255 ? 0.0 : 1.0;
            if (std::fabs(mineC - theirsC) > tolerance + slack)
                return ::testing::AssertionFailure() << "colour " << c << " at " << x << "," << y << ": "
                                                     << int(a.data[p * 3 + c]) << " (alpha " << int(aa[p]) << ") vs "
                                                     << int(b.data[p * 3 + c]) << " (alpha " << int(ba[p]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

inline bool haveTools(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!oracle::toolExists(n)) return false;
    return true;
}

// A crafted file that a reader turns down with this result and message
// (and this cause, where one is given).
struct Refusal {
    const char* name;
    Bytes data;
    ImageResult result;
    const char* message;
    ImageFailure cause = kFailNone;
};

// Starts the library and removes the files a test made.
class FormatFileTest : public ::testing::Test {
protected:
    void SetUp() override { libraryUp(); }
    void TearDown() override {
        for (const std::string& p : made_) std::remove(p.c_str());
        libraryExit();
    }
    std::string path(const std::string& name) {
        made_.push_back(oracle::tempPath(name));
        return made_.back();
    }
    std::string file(const std::string& name, const Bytes& data) {
        const std::string p = path(name);
        writeFile(p, data);
        return p;
    }
    // Loads each case with the reader of the short name; checks result and message.
    void expectRefusals(const char* shortName, const std::vector<Refusal>& cases) {
        for (const Refusal& c : cases) {
            Loaded l;
            load(&l, file(std::string("refused.") + shortName, c.data), 0, 0, formatIndexByName(shortName));
            EXPECT_EQ(c.result, l.result) << c.name;
            EXPECT_STREQ(c.message, l.info.message) << c.name;
            if (c.cause != kFailNone) {
                EXPECT_EQ(c.cause, l.info.failure) << c.name;
            }
        }
    }

private:
    std::vector<std::string> made_;
};

}  // namespace fmtest
