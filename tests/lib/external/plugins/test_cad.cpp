// CAD and vector rows against stub rasterisers in the plug-in folder: which
// engine draws, which rows are listed, thumbnail sizes, DIB hand-over.
#include <string>

#include "lib/external/cad.h"
#include "tests/lib/external/plugins/plugin_folder.h"

using fmtest::Bytes;
using fmtest::Loaded;

namespace {

// Loads one-byte drawings through the CAD rows and checks both the pixels and the log of engine
// calls. A test installs stub engines under library names, starts the library, calls loadRow, then
// compares calls() with the expected entry point and size. SetUp builds the base folder first
// because the log lives under root_, and each look at the log deletes it, so a later check sees
// new calls only.
class CadTest : public PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        clearVariables({"CAD_STUB_BITS", "CAD_STUB_FAULT"});
        log_ = root_ + "/engine.log";
        setenv("CAD_STUB_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CAD_STUB_LOG");
        PluginFolderTest::TearDown();
    }
    // The engine calls since the last look.
    std::string calls() {
        const std::string text = fmtest::readText(log_);
        std::remove(log_.c_str());
        return text;
    }
    void loadRow(Loaded* l, const char* row, const char* ext, uint32_t flags = 0, int size = 0) {
        LoadParams p;
        loadParamsInit(&p);
        // The row is chosen by name, not by extension, which lets the hpgl test load a file called
        // drawing.plt.
        p.formatIndex = int16_t(formatIndexByName(row));
        p.flags |= flags;
        p.targetWidth = size;
        // The target box is 4:3: a size of 160 asks for 160 x 120, and the default 0 leaves both
        // at 0.
        p.targetHeight = size * 3 / 4;
        l->result = imageLoad(file(std::string("drawing.") + ext, Bytes{'d'}).c_str(), &l->bm, &p, &l->info);
    }
    std::string log_;
};

const char* const kCadRows[] = {"dxf", "dwg", "hpgl", "cgm", "svg"};
const char* const kEngines[] = {"CS_DXF.so", "CS_DWG.so", "CS_HPGL.so", "CS_CGM.so", "CS_SVG.so"};
const char* const kEntryPoints[] = {"ReadDXF", "ReadDWG", "ReadHPGL", "ReadCGM", "ReadSVG"};

// A CAD row of the table is the first row with its name (dwg and svg have a
// second row served by other engines).
bool cadRowListed(const char* name) {
    // Finding the name is not enough, since the second dwg or svg row may answer to it; the flag
    // marks the CAD one.
    const FormatEntry* e = formatEntryAt(formatIndexByName(name));
    return e && (e->flags & kFormatOpensPath);
}

TEST_F(CadTest, NoEngineNoRows) {
    start();
    for (const char* row : kCadRows) EXPECT_FALSE(cadRowListed(row)) << row;
    EXPECT_FALSE(cadGeneralEngine());
}

TEST_F(CadTest, OwnEngineDrawsItsFormatOnly) {
    install("stub_cad", "CS_SVG.so");
    start();
    // The comparison is true for svg alone, so this also checks that the other four rows stay
    // unlisted.
    for (const char* row : kCadRows) EXPECT_EQ(std::string(row) == "svg", cadRowListed(row)) << row;
    Loaded l;
    loadRow(&l, "svg", "svg");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ("ReadSVG 0\n", calls());
    // 24 bits, stored bottom-up and blue first: red 50x, green 100y, blue 7.
    const oracle::Image got = fmtest::rgbOf(l.bm);
    // Expected as R,G,B from the top row of a 3 x 2 picture: x = 2, y = 1 gives 100, 100, 7.
    // Unflipped rows would start with 0, 100, 7, and unswapped colours with 7, 0, 0.
    EXPECT_EQ((Bytes{0, 0, 7, 50, 0, 7, 100, 0, 7, 0, 100, 7, 50, 100, 7, 100, 100, 7}), got.data);
    EXPECT_STREQ("SVG", l.info.formatText);
}

// Every format's own engine is installed too, so a ReadCAD entry in the log shows that the general
// engine takes precedence.
TEST_F(CadTest, GeneralEngineServesEveryRow) {
    for (const char* engine : kEngines) install("stub_cad", engine);
    install("stub_cad", "CADImage.so");
    start();
    EXPECT_TRUE(cadGeneralEngine());
    for (const char* row : kCadRows) {
        ASSERT_TRUE(cadRowListed(row)) << row;
        Loaded l;
        loadRow(&l, row, row);
        EXPECT_EQ(kImageOk, l.result) << row;
        EXPECT_EQ("ReadCAD -1\n", calls()) << row;
    }
}

TEST_F(CadTest, ThumbnailSizesAskedOfEachEngine) {
    install("stub_cad", "CS_DXF.so");
    start();
    Loaded a;
    loadRow(&a, "dxf", "dxf", kLoadQuickThumbnail, 160);
    EXPECT_EQ(kImageOk, a.result);
    EXPECT_EQ("ReadDXF 320\n", calls());

    install("stub_cad", "CADImage.so");
    // start() stops the running library first, so this run begins with CADImage.so in the folder.
    // The same 160 target is now asked for as 184 instead of 320.
    start();
    Loaded b;
    loadRow(&b, "dxf", "dxf", kLoadQuickThumbnail, 160);
    EXPECT_EQ(kImageOk, b.result);
    EXPECT_EQ("ReadCAD 184\n", calls());
}

TEST_F(CadTest, MonochromeDibKeepsItsTwoColours) {
    install("stub_cad", "CS_HPGL.so");
    setenv("CAD_STUB_BITS", "1", 1);
    start();
    Loaded l;
    loadRow(&l, "hpgl", "plt");
    ASSERT_EQ(kImageOk, l.result);
    const oracle::Image got = fmtest::rgbOf(l.bm);
    const Bytes r = {255, 0, 0}, g = {0, 255, 0};
    Bytes want;
    // Red and green rather than black and white, so a loader that ignored the DIB's colour table
    // would fail here.
    for (const Bytes* p : {&r, &g, &r, &g, &g, &r, &g, &r}) want.insert(want.end(), p->begin(), p->end());
    EXPECT_EQ(want, got.data);
}

TEST_F(CadTest, NoDrawingOrABadDibPassesTheFileOn) {
    install("stub_cad", "CS_CGM.so");
    start();
    for (const char* fault : {"null", "short"}) {
        // The fault changes while the library keeps running; both must end as not recognised with
        // no pixels left in the bitmap.
        setenv("CAD_STUB_FAULT", fault, 1);
        Loaded l;
        loadRow(&l, "cgm", "cgm");
        EXPECT_EQ(kImageNotRecognised, l.result) << fault;
        EXPECT_EQ(nullptr, l.bm.pixels) << fault;
    }
    unsetenv("CAD_STUB_FAULT");
}

}  // namespace
