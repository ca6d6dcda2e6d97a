#pragma once
// Helpers of the document writer tests: test pictures of every pixel class,
// saving through the library, and reading back files and tool output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace doctest {

using fmtest::Bytes;
using fmtest::readFile;

enum Kind { kBilevel, kGrey, kPalette, kRgb, kRgba };

// A private folder for one test's files, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/brimsel-doc-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { oracle::run({"rm", "-rf", path}); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Owns a bitmap for the length of a test.
struct Picture {
    BitmapRecord bm;
    Picture() { std::memset(&bm, 0, sizeof bm); }
    ~Picture() { bitmapFree(&bm); }
};

// A picture with edges, a disc and fine detail, so every coder meets runs
// and literals and a misplaced pixel shows.
inline void makePicture(BitmapRecord* bm, Kind kind, int w, int h, int dpi = 72) {
    static const uint16_t kTypes[] = {kPixBilevel, kPixGrey, kPixPalette, kPixRgb, kPixRgba};
    ASSERT_EQ(kImageOk, bitmapAllocate(bm, kTypes[kind], 1, w, h));
    bm->xDpi = bm->yDpi = dpi;
    if (kind == kGrey) bm->colorsUsed = 256;
    if (kind == kPalette) {
        bm->colorsUsed = 256;
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(i * 37);
            bm->palette[kPalGreen + i] = uint8_t(255 - i * 11);
            bm->palette[kPalBlue + i] = uint8_t(i * 91 + 5);
        }
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < w; ++x) {
            const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < (h / 3) * (h / 3);
            const int v = disc ? 200 : (x * 255 / w + y * 3) & 0xFF;
            switch (kind) {
            case kBilevel: bitRowPut(row, x, disc != ((x / 3 + y / 2) % 3 == 0)); break;
            case kGrey: row[x] = uint8_t(v ^ (x & 1)); break;
            case kPalette: row[x] = uint8_t(disc ? 7 : (x / 2 + y) & 0xFF); break;
            case kRgb:
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(x * 7);
                row[3 * x + 2] = uint8_t(disc ? 30 : 255 - y);
                break;
            case kRgba:
                row[4 * x] = uint8_t(v);
                row[4 * x + 1] = uint8_t(x * 7);
                row[4 * x + 2] = uint8_t(255 - y);
                row[4 * x + 3] = uint8_t(x + y);
                break;
            }
        }
    }
}

inline SaveParams paramsFor(const char* format) {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName(format));
    return p;
}

inline ImageResult save(const std::string& path, BitmapRecord* bm, const char* format, int compression = 0) {
    SaveParams p = paramsFor(format);
    p.compression = int16_t(compression);
    return imageSave(path.c_str(), bm, &p);
}

inline std::string readText(const std::string& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

// Standard output (and error) of a tool as text; empty when it failed.
inline std::string toolText(const std::vector<std::string>& args, bool* ok = nullptr) {
    const std::string out = oracle::tempPath("tool.txt");
    const bool r = oracle::run(args, out, true);
    if (ok) *ok = r;
    std::string text = readText(out);
    std::remove(out.c_str());
    return text;
}

// Reads a rendering made at `scale` device pixels per image pixel and keeps
// the centre of each pixel's square, so resampling at edges plays no part.
inline bool sampleCentres(const std::string& ppm, int scale, oracle::Image* im) {
    oracle::Image big;
    const bool ok = oracle::readPnm(ppm, &big);
    std::remove(ppm.c_str());
    if (!ok || big.channels != 3) return false;
    im->width = big.width / scale;
    im->height = big.height / scale;
    im->channels = 3;
    im->data.resize(size_t(im->width) * im->height * 3);
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x)
            for (int c = 0; c < 3; ++c)
                im->data[(size_t(y) * im->width + x) * 3 + c] =
                    big.data[((size_t(y) * scale + scale / 2) * big.width + size_t(x) * scale + scale / 2) * 3 + c];
    return true;
}

// A save in a child process whose files may not pass limit bytes: writes
// beyond it fail as on a full disk. Returns the save's result.
inline int saveWithFileSizeLimit(const std::string& file, BitmapRecord* bm, const SaveParams& p, rlim_t limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(imageSave(file.c_str(), bm, &p));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

#define REQUIRE_TOOL(name)                                                              \
    do {                                                                                \
        if (!oracle::toolExists(name)) GTEST_SKIP() << name << " is not installed";     \
    } while (0)

}  // namespace doctest
