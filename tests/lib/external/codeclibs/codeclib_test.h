#pragma once
// Fixture of the codec-library tests: a private folder for files and
// plug-ins, the library started on demand, and library paths restored.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "lib/core/writepipe.h"
#include "lib/external/extlib.h"
#include "tests/lib/formats/format_oracle.h"

namespace codeclibs {

using fmtest::Bytes;
using fmtest::Loaded;

inline bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Mean absolute difference of two images of one size; 255 when the sizes differ.
inline double meanDiff(const oracle::Image& a, const oracle::Image& b) {
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size() || a.data.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    return sum / double(a.data.size());
}

class CodecLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = oracle::tempPath("codeclibs_XXXXXX");
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
        plugins_ = dir_ + "/Plugins";
        ASSERT_EQ(0, mkdir(plugins_.c_str(), 0700));
        setenv("BRIMSEL_PLUGIN_DIR", plugins_.c_str(), 1);
    }
    void TearDown() override {
        stop();
        for (int i = 0; i < kExtLibraryCount; ++i) externalLibrarySetPath(ExternalLibrary(i), nullptr);
        unsetenv("BRIMSEL_PLUGIN_DIR");
        sh("rm -rf '" + dir_ + "'");
    }
    void start() {
        if (!up_) fmtest::libraryUp();
        up_ = true;
    }
    void stop() {
        if (up_) libraryExit();
        up_ = false;
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    void load(Loaded* l, const std::string& path, const char* format, int32_t page = 0, uint32_t flags = 0) {
        start();
        fmtest::load(l, path, page, flags, format ? formatIndexByName(format) : -1);
    }
    // ImageMagick's decoding of a file as RGB.
    oracle::Image magickRgb(const std::string& path) {
        oracle::Image im;
        EXPECT_TRUE(fmtest::toolRgb({"convert", path, "-depth", "8", "ppm:-"}, &im)) << path;
        return im;
    }
    ImageResult save(BitmapRecord* bm, const std::string& path, const char* format, SaveParams p) {
        start();
        p.formatIndex = int16_t(formatIndexByName(format));
        return imageSave(path.c_str(), bm, &p);
    }
    static SaveParams defaults() {
        SaveParams p;
        saveParamsInit(&p);
        return p;
    }
    // Reads damaged copies of a good file: none may crash or leak, and the
    // cut ones must fail. Answers how many were refused.
    int readDamaged(const Bytes& good, const char* ext, const char* format, uint32_t seed, int flips = 30,
                    int cuts = 15) {
        int refused = 0;
        const std::string p = at(std::string("damaged.") + ext);
        for (const Bytes& b : fmtest::damagedCopies(good, seed, flips, cuts)) {
            fmtest::writeFile(p, b);
            Loaded l;
            load(&l, p, format);
            if (l.result != kImageOk) ++refused;
        }
        return refused;
    }
    std::string dir_, plugins_;
    bool up_ = false;

public:
    ~CodecLibTest() override { stop(); }
};

}  // namespace codeclibs
