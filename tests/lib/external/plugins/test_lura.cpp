// LuraWave and LuraDocument rows against a stub of their four libraries:
// listing, what each writer hands over and reads back, multi-page output,
// the libraries' refusals and faults.
#include <string>

#include "lib/core/messages.h"
#include "lib/external/lura.h"
#include "tests/lib/external/plugins/plugin_folder.h"

using fmtest::Bytes;
using fmtest::Loaded;

namespace {

// Drives five format rows through stub libraries and judges them by pixels read back, settings
// logged by the stub, result codes and messages. Most checks go through roundTrip, which saves a
// generated bitmap, reloads it with the same row and compares the two as RGB. The files it leaves
// under root_ are reused by later steps of a test, and LURA_STUB_FAULT is set only around the
// calls meant to fail.
const char* const kLuraRows[] = {"lwf", "ldf", "lwfjp2", "lwfjpc", "ldfjpm"};
const char* const kLibraries[] = {"lwf.so", "ldf.so", "lwf_jp2.so", "ldf_jpm.so"};

// SetUp copies the same stub under all four library names before start(), since rows whose
// libraries are absent are not listed. The folder from the base SetUp has to exist before the log
// path and the copies.
class LuraTest : public PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        unsetenv("LURA_STUB_FAULT");
        log_ = root_ + "/lura.log";
        setenv("LURA_STUB_LOG", log_.c_str(), 1);
        for (const char* library : kLibraries) install("stub_lura", library);
        start();
    }
    void TearDown() override {
        unsetenv("LURA_STUB_LOG");
        unsetenv("LURA_STUB_FAULT");
        PluginFolderTest::TearDown();
    }
    // The newline is part of the search, so "jpm 53=1" does not match a logged "jpm 53=10". The
    // log is not cleared, so entries from earlier saves in a test may still match.
    bool logged(const std::string& line) { return fmtest::readText(log_).find(line + "\n") != std::string::npos; }
    // Saves a pattern bitmap of the type and reads it back with the same row.
    void roundTrip(const char* row, uint16_t type, bool* same) {
        *same = false;
        BitmapRecord bm{};
        // A fatal assertion returns from this helper only, not from the calling test. That is why
        // the outcome travels through the pointer and starts as false.
        ASSERT_TRUE(fmtest::patternBitmap(&bm, type, 256, 11, 5, 7));
        bm.xDpi = bm.yDpi = 300;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(row));
        // The name depends on the row alone, so a second trip with the same row replaces the first
        // file.
        const std::string path = root_ + "/out." + row;
        const ImageResult w = imageSave(path.c_str(), &bm, &p);
        EXPECT_EQ(kImageOk, w) << row << " " << type;
        Loaded l;
        fmtest::load(&l, path, 0, 0, formatIndexByName(row));
        EXPECT_EQ(kImageOk, l.result) << row << " " << type;
        // Pixels are compared only when both steps succeeded; otherwise the flag stays false and
        // the caller's check fails as well.
        if (w == kImageOk && l.result == kImageOk) {
            BitmapRecord* b = &bm;
            *same = fmtest::sameRgb(fmtest::rgbOf(*b), fmtest::rgbOf(l.bm));
        }
        bitmapFree(&bm);
    }
    std::string log_;
};

// Plain TEST rather than the fixture, whose SetUp would install the libraries. The checks are
// non-fatal, so the exit and the unsetenv below run even when one fails.
TEST(LuraAbsent, RowsAreUnlistedWithoutTheirLibraries) {
    const char* dir = "/nonexistent/brimsel/plugins/";
    setenv("BRIMSEL_PLUGIN_DIR", dir, 1);
    libraryInit(1, nullptr, 0);
    for (const char* row : kLuraRows) EXPECT_FALSE(formatExists(row)) << row;
    libraryExit();
    unsetenv("BRIMSEL_PLUGIN_DIR");
}

TEST_F(LuraTest, EachRowWritesAndReadsBack) {
    struct Case {
        const char* row;
        uint16_t type;
    };
    const Case cases[] = {
        {"lwf", kPixRgb},    {"lwf", kPixGrey},    {"lwfjp2", kPixRgb}, {"lwfjp2", kPixGrey},
        {"lwfjpc", kPixRgb}, {"ldf", kPixRgb},     {"ldf", kPixGrey},   {"ldf", kPixBilevel},
        {"ldfjpm", kPixRgb}, {"ldfjpm", kPixGrey}, {"ldfjpm", kPixBilevel},
    };
    for (const Case& c : cases) {
        bool same = false;
        roundTrip(c.row, c.type, &same);
        EXPECT_TRUE(same) << c.row << " " << c.type;
    }
    // The JPEG 2000 writers differ in their container only.
    EXPECT_EQ('2', fmtest::readFile(root_ + "/out.lwfjp2")[3]);
    // Reads files left by the loop above. The fourth byte of the signature is what separates the
    // two: '2' for lwfjp2, 'C' for lwfjpc.
    EXPECT_EQ('C', fmtest::readFile(root_ + "/out.lwfjpc")[3]);
}

TEST_F(LuraTest, WritersPassTheirSettings) {
    bool same;
    roundTrip("lwf", kPixRgb, &same);
    // No mode: full level, no target, the switch inverted.
    EXPECT_TRUE(logged("lwf-level 0=1024"));
    EXPECT_TRUE(logged("lwf-target 0=0"));
    EXPECT_TRUE(logged("lwf-switch 0=0"));
    roundTrip("ldf", kPixRgb, &same);
    EXPECT_TRUE(logged("ldf 6=103"));
    EXPECT_TRUE(logged("ldf 25=300"));
    EXPECT_TRUE(logged("ldf 18=48"));   // field 2 = 3
    EXPECT_TRUE(logged("ldf 32=34692"));
    EXPECT_FALSE(logged("ldf 30=128"));  // only when property 21 is 0
    roundTrip("ldfjpm", kPixGrey, &same);
    EXPECT_TRUE(logged("jpm 12=30"));
    // Budgets of an 11 x 5 grey page with quality 8: 55 * 64 / 8000 and 55 * 64 / 2000, truncated.
    EXPECT_TRUE(logged("jpm 57=0"));
    // 55 * 64 is 3520; divided by 2000 that is 1.76, logged as 1, and divided by 8000 it is 0.44,
    // logged as 0.
    EXPECT_TRUE(logged("jpm 53=1"));
}

TEST_F(LuraTest, LuraDocumentTakesSeveralPages) {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("ldf"));
    const std::string path = root_ + "/pages.ldf";
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&h, path.c_str(), 2, &p));
    BitmapRecord pages[2] = {};
    // The pages differ in type, size and pattern, so loading the wrong page cannot pass the
    // comparison.
    ASSERT_TRUE(fmtest::patternBitmap(&pages[0], kPixRgb, 256, 6, 4, 1));
    ASSERT_TRUE(fmtest::patternBitmap(&pages[1], kPixGrey, 256, 9, 3, 2));
    for (BitmapRecord& b : pages) EXPECT_EQ(kImageOk, multiPageAdd(h, &b, &p));
    // The document is closed before it is read back, and the source bitmaps are kept until the end
    // because they are the reference.
    multiPageClose(h);
    for (int page = 0; page < 2; ++page) {
        Loaded l;
        fmtest::load(&l, path, page, 0, formatIndexByName("ldf"));
        ASSERT_EQ(kImageOk, l.result) << page;
        // The count covers the whole document and is expected to be 2 whichever page was asked
        // for.
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(pages[page]), fmtest::rgbOf(l.bm))) << page;
    }
    for (BitmapRecord& b : pages) bitmapFree(&b);
}

TEST_F(LuraTest, JpmDocumentsTakeEveryPage) {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("ldfjpm"));
    BitmapRecord pages[3] = {};
    ASSERT_TRUE(fmtest::patternBitmap(&pages[0], kPixRgb, 256, 6, 4, 1));
    ASSERT_TRUE(fmtest::patternBitmap(&pages[1], kPixGrey, 256, 9, 3, 2));
    ASSERT_TRUE(fmtest::patternBitmap(&pages[2], kPixBilevel, 2, 13, 5, 3));
    const std::string path = root_ + "/pages.jpm";
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&h, path.c_str(), 3, &p));
    for (BitmapRecord& b : pages) EXPECT_EQ(kImageOk, multiPageAdd(h, &b, &p));
    multiPageClose(h);
    for (int page = 0; page < 3; ++page) {
        Loaded l;
        fmtest::load(&l, path, page, 0, formatIndexByName("ldfjpm"));
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(3, l.info.imageCount);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(pages[page]), fmtest::rgbOf(l.bm))) << page;
    }
    // A page the library cannot add is reported; the pages before it stay.
    setenv("LURA_STUB_FAULT", "copy", 1);
    // Reopens the path that holds three pages. The count of 1 checked further down shows that the
    // old document was replaced, not extended.
    ASSERT_EQ(kImageOk, multiPageOpen(&h, path.c_str(), 2, &p));
    EXPECT_EQ(kImageOk, multiPageAdd(h, &pages[0], &p));
    // With the same fault set, the first page still succeeds and only the second is refused. The
    // handle is closed as usual afterwards, which leaves a readable one-page file.
    EXPECT_EQ(kImageWriteError, multiPageAdd(h, &pages[1], &p));
    multiPageClose(h);
    unsetenv("LURA_STUB_FAULT");
    Loaded first;
    fmtest::load(&first, path, 0, 0, formatIndexByName("ldfjpm"));
    ASSERT_EQ(kImageOk, first.result);
    EXPECT_EQ(1, first.info.imageCount);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(pages[0]), fmtest::rgbOf(first.bm)));
    for (BitmapRecord& b : pages) bitmapFree(&b);
}

TEST_F(LuraTest, RefusalsAndFaults) {
    // A LuraWave colour space the adapter cannot deliver: 9 with the message.
    Bytes lwf = {'L', 'W', 'F', '1', 2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0};
    // The header gives 2 x 2 pixels and colour space 5; these four bytes supply one per pixel.
    lwf.resize(lwf.size() + 4, 0);
    Loaded a;
    fmtest::load(&a, file("cs.lwf", lwf), 0, 0, formatIndexByName("lwf"));
    EXPECT_EQ(kImageTryNext, a.result);
    EXPECT_STREQ("LWF: Can not handle this Colorspace (5).", a.info.message);

    // 16-bit grey arrives as its high bytes.
    Bytes deep = {'L', 'W', 'F', '1', 2, 0, 0, 0, 1, 0, 0, 0, 17, 0, 0, 0, 0x34, 0x12, 0xFF, 0xAB};
    Loaded b;
    fmtest::load(&b, file("deep.lwf", deep), 0, 0, formatIndexByName("lwf"));
    ASSERT_EQ(kImageOk, b.result);
    // The two samples are stored low byte first, 0x1234 and 0xABFF. Their high bytes 0x12 and 0xAB
    // are each repeated for red, green and blue.
    EXPECT_EQ((Bytes{0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}), fmtest::rgbOf(b.bm).data);

    // A 1 x 1 picture with a single data byte, used for the memory fault.
    Bytes good = {'L', 'W', 'F', '1', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9};
    struct Case {
        const char* fault;
        const char* row;
        const char* name;
        Bytes data;
        ImageResult result;
        const char* message;
    };
    // Empty data stands for the saved ldf page, which does not exist yet when this table is built.
    const Case cases[] = {
        {"memory", "lwf", "m.lwf", good, kImageNoMemory, ""},
        {"unsupported", "lwfjp2", "u.jp2", Bytes{'L', 'J', 'P', '2'}, kImageTryNext,
         "LWF.jp2 : File contains as yet unsupported JPEG 2000 features"},
        {"rows", "ldf", "r.ldf", Bytes(), kImageReadError, ""},
    };
    bool same;
    roundTrip("ldf", kPixGrey, &same);  // a real page for the row fault
    // Both the save and this read come before any fault is set, so the page itself is intact and
    // only its loading is disturbed.
    const Bytes page = fmtest::readFile(root_ + "/out.ldf");
    for (const Case& c : cases) {
        setenv("LURA_STUB_FAULT", c.fault, 1);
        Loaded l;
        fmtest::load(&l, file(c.name, c.data.empty() ? page : c.data), 0, 0, formatIndexByName(c.row));
        EXPECT_EQ(c.result, l.result) << c.fault;
        EXPECT_STREQ(c.message, l.info.message) << c.fault;
        // Cleared after each case so that no fault outlives the loop.
        unsetenv("LURA_STUB_FAULT");
    }
}

// Matches the message sink's signature; user must point to a live std::string. Each message gets a
// newline, so the final comparison also proves that exactly one arrived.
void collect(const char* text, void* user) { static_cast<std::string*>(user)->append(text).append("\n"); }

// SetUp has already started the library with a working stub, so the lwf row is listed when its
// file is replaced here. The sink is set only after that start, so the message it receives comes
// from the load itself.
TEST_F(LuraTest, MissingEntryPointIsReported) {
    // A library of the right name without the entry points.
    install("stub_plugin_susie", "lwf.so");
    std::string said;
    librarySetMessageSink(collect, &said);
    Loaded l;
    fmtest::load(&l, file("x.lwf", Bytes{'L', 'W', 'F', '1'}), 0, 0, formatIndexByName("lwf"));
    // The sink holds a pointer to a local string, so it is removed before that string goes out of
    // scope.
    librarySetMessageSink(nullptr, nullptr);
    EXPECT_EQ(kImageNotRecognised, l.result);
    EXPECT_EQ("Can't get address of function!\n", said);
}

}  // namespace
