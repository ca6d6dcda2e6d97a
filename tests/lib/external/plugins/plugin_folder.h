#pragma once
// A private plug-in folder for each test: stubs built beside the tests are
// copied into it under the names the library looks for, and the library is
// started and stopped over it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "lib/core/plugin_host.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

class PluginFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* t = std::getenv("TMPDIR");
        std::string pattern = std::string(t && *t ? t : "/tmp") + "/brimsel_plugins_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        root_ = pattern;
        plugins_ = root_ + "/Plugins/";
        ASSERT_EQ(0, mkdir(plugins_.c_str(), 0700));
        setenv("BRIMSEL_PLUGIN_DIR", plugins_.c_str(), 1);
    }
    void TearDown() override {
        stop();
        unsetenv("BRIMSEL_PLUGIN_DIR");
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // Copies a stub into the plug-in folder under the name given.
    void install(const char* stub, const std::string& name) {
        const fmtest::Bytes b = fmtest::readFile(std::string(BRIMSEL_STUB_DIR) + "/" + stub + ".so");
        ASSERT_FALSE(b.empty()) << stub;
        fmtest::writeFile(plugins_ + name, b);
    }
    void start(const PluginListItem* list = nullptr, int count = 0) {
        stop();
        libraryInit(1, list, count);
        started_ = true;
    }
    void stop() {
        if (started_) libraryExit();
        started_ = false;
    }
    std::string file(const std::string& name, const fmtest::Bytes& data) {
        const std::string p = root_ + "/" + name;
        fmtest::writeFile(p, data);
        return p;
    }
    const FormatEntry* entry(const char* name) { return formatEntryAt(formatIndexByName(name)); }
    // Saves an RGB bitmap of the picture with the format's writer.
    ImageResult save(const oracle::Image& im, const std::string& path, int index) {
        BitmapRecord bm{};
        if (bitmapAllocate(&bm, kPixRgb, 4, im.width, im.height) != kImageOk) return kImageNoMemory;
        for (int y = 0; y < im.height; ++y)
            std::memcpy(bitmapRow(&bm, y), &im.data[size_t(y) * im.width * 3], size_t(im.width) * 3);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(index);
        const ImageResult r = imageSave(path.c_str(), &bm, &p);
        bitmapFree(&bm);
        return r;
    }
    static void clearVariables(std::initializer_list<const char*> names) {
        for (const char* v : names) unsetenv(v);
    }

    std::string root_, plugins_;
    bool started_ = false;

public:
    ~PluginFolderTest() override { stop(); }
};
