// The later block codings and DXGI formats our decoder does not take go
// through texconv in the plug-in folder first; a stand-in script checks its
// arguments and leaves the PNG.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "lib/core/load.h"
#include "tests/lib/formats/general/dds/dds_fixtures.h"

using ddstest::Bytes;

namespace {

// Loads small DDS files while a shell script stands in as texconv.exe in a temporary plug-in
// folder, which BRIMSEL_PLUGIN_DIR points to. SetUp makes the folders and a PNG of one known
// colour, input() writes a DDS with a chosen DXGI code, and the script copies that PNG into the
// output folder it is given. The loaded pixels then show which route the picture took, and the log
// behind calls() shows how often the script ran. Each test puts its script in place before its
// first load.
class DdsTexconv : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        fmtest::FormatFileTest::SetUp();
        if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
        plugins_ = oracle::tempPath("plugins");
        inputs_ = oracle::tempPath("inputs");
        ASSERT_EQ(0, mkdir(plugins_.c_str(), 0700));
        ASSERT_EQ(0, mkdir(inputs_.c_str(), 0700));
        setenv("BRIMSEL_PLUGIN_DIR", plugins_.c_str(), 1);
        // What the stand-in converts every texture into.
        png_ = plugins_ + "/made.png";
        ASSERT_TRUE(oracle::run({"/usr/bin/convert", "-size", "4x4", "xc:#336699", png_}));
        calls_ = plugins_ + "/calls";
    }
    void TearDown() override {
        unsetenv("BRIMSEL_PLUGIN_DIR");
        // TearDown also runs after a skip in SetUp, when both folder names are still empty, so rm
        // is held back until there is something to remove.
        if (!plugins_.empty()) oracle::run({"/bin/rm", "-rf", plugins_, inputs_});
        fmtest::FormatFileTest::TearDown();
    }
    // The stand-in: refuses anything but the expected arguments, logs each call.
    void installStandIn() {
        const std::string script = plugins_ + "/texconv.exe";
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // The log line comes before the argument check, so a refused call is counted too. fprintf
        // turns %% into %, and the shell's ${name%.*} then drops the last extension: bc7.dds gives
        // bc7.png, while no_extension gives no_extension.png.
        std::fprintf(f,
                     "#!/bin/sh\n"
                     "echo \"$8\" >> '%s'\n"
                     "[ $# -eq 8 ] && [ \"$1\" = -ft ] && [ \"$2\" = png ] && [ \"$3\" = -f ] &&\n"
                     "  [ \"$4\" = R8G8B8A8_UNORM ] && [ \"$5\" = -y ] && [ \"$6\" = -o ] && [ -d \"$7\" ] &&\n"
                     "  [ -f \"$8\" ] || exit 1\n"
                     "name=$(basename \"$8\")\n"
                     "cp '%s' \"$7/${name%%.*}.png\"\n",
                     calls_.c_str(), png_.c_str());
        std::fclose(f);
        ASSERT_EQ(0, chmod(script.c_str(), 0700));
    }
    std::string input(const std::string& name, uint32_t dxgi) {
        ddstest::DdsLayout s;
        s.fourCc = ddstest::kDx10;
        s.dx10 = true;
        s.dxgi = dxgi;
        // Sixteen bytes make one 4 x 4 block of BC7, and more than the eight that a BC1 block
        // takes.
        s.data = Bytes(16, 0);
        const std::string p = inputs_ + "/" + name;
        fmtest::writeFile(p, ddstest::buildDds(s));
        return p;
    }
    int calls() {
        const std::string log = fmtest::readText(calls_);
        int n = 0;
        for (char c : log) n += c == '\n';
        return n;
    }
    std::string plugins_, inputs_, png_, calls_;
};

}  // namespace

TEST_F(DdsTexconv, ConverterComesFirstWhenInstalled) {
    installStandIn();
    // A leading dash could pass for an option, and a name without an extension tests how the PNG
    // is found again.
    for (const char* name : {"bc7.dds", "-dash.dds", "no_extension"}) {
        fmtest::Loaded l;
        fmtest::load(&l, input(name, 98));
        ASSERT_EQ(kImageOk, l.result) << name;
        EXPECT_STREQ("DirectDraw Surface [BC7]", l.info.formatText) << name;
        ASSERT_EQ(4, l.bm.width);
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{0x33, 0x66, 0x99}), Bytes(rgb.data.begin(), rgb.data.begin() + 3)) << name;
    }
    EXPECT_EQ(3, calls());

    // Our own forms and information-only loads never start it.
    fmtest::Loaded own;
    fmtest::load(&own, input("bc1.dds", 71));
    EXPECT_EQ(kImageOk, own.result);
    ImageInfoRecord info;
    EXPECT_EQ(kImageOk, imageGetInfo(input("info.dds", 98).c_str(), -1, 0, &info));
    EXPECT_EQ(4, info.width);
    EXPECT_STREQ("DirectDraw Surface [BC7]", info.formatText);
    infoFree(&info);
    EXPECT_EQ(3, calls());
}

// The script exits with 0, so a good exit status without a PNG must not count as a conversion.
TEST_F(DdsTexconv, NoConvertedFileMeansNotRead) {
    // A converter that runs but leaves nothing.
    const std::string script = plugins_ + "/texconv.exe";
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    fmtest::Loaded l;
    fmtest::load(&l, input("float.dds", 2), 0, 0, formatIndexByName("dds"));
    EXPECT_EQ(kImageTryNext, l.result);
    EXPECT_STREQ("DDS : DXGI format 2 textures are not read !", l.info.message);
    // Our own decoder takes over for the codings it knows.
    fmtest::Loaded own;
    fmtest::load(&own, input("bc7.dds", 98), 0, 0, formatIndexByName("dds"));
    EXPECT_EQ(kImageOk, own.result);
}
