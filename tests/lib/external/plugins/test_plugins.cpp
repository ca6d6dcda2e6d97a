// The plug-in host against plug-ins of each kind built by the tests (see
// CMakeLists.txt): scanning and registration, reading and writing through
// them, lazy registration and its lock, faulty plug-ins, unloading.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/writepipe.h"
#include "tests/lib/external/plugins/plugin_folder.h"

using fmtest::Bytes;
using fmtest::Loaded;

namespace {

void put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// A small picture: R = 10x, G = 20y, B = x ^ y.
oracle::Image picture(int w, int h) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.data.insert(im.data.end(), {uint8_t(10 * x), uint8_t(20 * y), uint8_t(x ^ y)});
    return im;
}

Bytes qortFile(const oracle::Image& im) {
    Bytes b = {'Q', 'O', 'R', 'T'};
    put32(&b, uint32_t(im.width));
    put32(&b, uint32_t(im.height));
    b.insert(b.end(), im.data.begin(), im.data.end());
    return b;
}

// 24-bit picture-plug-in file: rows stored B,G,R.
Bytes qemFile(const oracle::Image& im) {
    Bytes b = {'Q', 'E', 'M', 'T'};
    put32(&b, uint32_t(im.width));
    put32(&b, uint32_t(im.height));
    put32(&b, 24);
    for (size_t i = 0; i < im.data.size(); i += 3) b.insert(b.end(), {im.data[i + 2], im.data[i + 1], im.data[i]});
    return b;
}

// Susie stub file: a DIB of `bits` with the colour table given (B,G,R,0 per
// entry) and `rows` already in stored order.
Bytes susieFile(int w, int h, int bits, const Bytes& table, const Bytes& rows) {
    Bytes b = {'S', 'U', 'S', '1'};
    put32(&b, uint32_t(w));
    put32(&b, uint32_t(h));
    put32(&b, uint32_t(bits));
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

class PluginHostTest : public PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        clearVariables({"QOR_STUB_VERSION", "QOR_STUB_REFUSE", "QEM_STUB_EXT", "QEM_STUB_CAPS", "QEM_STUB_BAD",
                        "SUSIE_STUB_BAD"});
    }
};

PluginListItem listItem(uint32_t flags, const char* file, const char* name, const char* extensions) {
    return PluginListItem{flags, file, strdup(name), strdup("Listed plug-in"), extensions};
}

// The module of a plug-in file when it is loaded in this process, else null.
void* residentModule(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); }

TEST_F(PluginHostTest, ScanRegistersEachKindWithItsFlagsAndExtensions) {
    install("stub_plugin_qor", "Tqor.dll");
    install("stub_plugin_qem", "Tpicture.usr");
    install("stub_plugin_susie", "stub.spi");
    install("stub_plugin_qem", "Tnotes.txt");  // neither kind: ignored
    setenv("QEM_STUB_EXT", "abc;def", 1);
    start();
    for (const char* name : {"qort1", "qort2", "qort3"}) {
        const FormatEntry* e = entry(name);
        ASSERT_NE(nullptr, e) << name;
        EXPECT_EQ(uint32_t(kFormatPluginQor | kFormatProbe | kFormatReadable | kFormatWritable), e->flags) << name;
        EXPECT_GT(e->pluginNumber, 0);
    }
    EXPECT_STREQ("qr2,qrx", entry("qort2")->extensions);
    const FormatEntry* user = entry("user");
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(0x32Au, user->flags);
    EXPECT_STREQ("abc,def", user->extensions);
    EXPECT_STREQ("Picture stub", user->description);
    const FormatEntry* susie = entry("Susie Stub");
    ASSERT_NE(nullptr, susie);
    EXPECT_EQ(0x162u, susie->flags);
    EXPECT_STREQ("sus,def,s2", susie->extensions);
    // The library plug-in stays loaded; the others are loaded per image.
    EXPECT_EQ(1, pluginLoadedModuleCount());
    EXPECT_EQ(5, pluginFileCount());
}

TEST_F(PluginHostTest, PictureExtensionTextDecidesContentProbing) {
    install("stub_plugin_qem", "Tpicture.usr");
    struct Case {
        const char* text;
        const char* caps;
        uint32_t flags;
        const char* list;
    };
    const Case cases[] = {
        {"abc;*", "3", 0x329, "abc,*"},
        {"abc;def", "1", 0x12A, "abc,def"},
        {"abc", "2", 0x22A, "abc"},
    };
    for (const Case& c : cases) {
        setenv("QEM_STUB_EXT", c.text, 1);
        setenv("QEM_STUB_CAPS", c.caps, 1);
        start();
        const FormatEntry* e = entry("user");
        ASSERT_NE(nullptr, e) << c.text;
        EXPECT_EQ(c.flags, e->flags) << c.text;
        EXPECT_STREQ(c.list, e->extensions) << c.text;
    }
}

TEST_F(PluginHostTest, LibraryPluginVersionAndProbeRefusals) {
    install("stub_plugin_qor", "Tqor.dll");
    setenv("QOR_STUB_VERSION", "401", 1);
    start();
    EXPECT_EQ(-1, formatIndexByName("qort1"));
    EXPECT_EQ(0, pluginLoadedModuleCount());

    setenv("QOR_STUB_VERSION", "402", 1);
    setenv("QOR_STUB_REFUSE", "qort2", 1);
    start();
    EXPECT_EQ(-1, formatIndexByName("qort2"));
    for (const char* name : {"qort1", "qort3"}) {
        const FormatEntry* e = entry(name);
        ASSERT_NE(nullptr, e) << name;
        EXPECT_EQ(0, e->pluginNumber) << name;  // usable, without a file record
    }
    EXPECT_EQ(1, pluginLoadedModuleCount());
    const oracle::Image im = picture(5, 3);
    Loaded l;
    fmtest::load(&l, file("a.qr3", qortFile(im)));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(l.bm)));
}

TEST_F(PluginHostTest, ReadsAndWritesThroughEachKind) {
    install("stub_plugin_qor", "Tqor.dll");
    install("stub_plugin_qem", "Tpicture.usr");
    install("stub_plugin_susie", "stub.spi");
    start();
    const oracle::Image im = picture(7, 4);

    // Library plug-in: write, then read back by extension.
    const std::string qor = root_ + "/w.qr1";
    ASSERT_EQ(kImageOk, save(im, qor, formatIndexByName("qort1")));
    EXPECT_EQ(qortFile(im), fmtest::readFile(qor));
    Loaded a;
    fmtest::load(&a, qor);
    ASSERT_EQ(kImageOk, a.result);
    EXPECT_EQ(formatIndexByName("qort1"), a.info.formatIndex);
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(a.bm)));

    // Picture plug-in: its B,G,R rows (colour type 1) come out as RGB; the
    // label it left unterminated is cut to its buffer.
    const std::string qem = root_ + "/w.qem";
    ASSERT_EQ(kImageOk, save(im, qem, formatIndexByName("user")));
    EXPECT_EQ(qemFile(im), fmtest::readFile(qem));
    Loaded b;
    fmtest::load(&b, qem);
    ASSERT_EQ(kImageOk, b.result);
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(b.bm)));
    EXPECT_EQ(150, b.bm.xDpi);
    EXPECT_EQ(75, b.bm.yDpi);
    EXPECT_EQ(std::string(63, 'L'), b.info.formatText);

    // Susie plug-in: a bottom-up 24-bit DIB (rows padded to 4 bytes).
    Bytes rows;
    for (int y = im.height - 1; y >= 0; --y) {
        for (int x = 0; x < im.width; ++x) {
            const uint8_t* p = &im.data[size_t(y * im.width + x) * 3];
            rows.insert(rows.end(), {p[2], p[1], p[0]});
        }
        rows.insert(rows.end(), {0, 0, 0});
    }
    Loaded c;
    fmtest::load(&c, file("s.sus", susieFile(im.width, im.height, 24, {}, rows)));
    ASSERT_EQ(kImageOk, c.result);
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(c.bm)));
    EXPECT_EQ(72, c.bm.xDpi);

    // The picture and Susie plug-ins are not kept loaded between images.
    EXPECT_EQ(nullptr, residentModule(plugins_ + "Tpicture.usr"));
    EXPECT_EQ(nullptr, residentModule(plugins_ + "stub.spi"));
}

TEST_F(PluginHostTest, SusiePalettesAndTopDownRows) {
    install("stub_plugin_susie", "stub.spi");
    start();
    // 8 bits: 3 x 2 indexes into a palette whose entries are B,G,R,0.
    Bytes table(256 * 4, 0);
    for (int i = 0; i < 3; ++i) {
        table[i * 4] = uint8_t(30 * i);       // blue
        table[i * 4 + 1] = uint8_t(100);      // green
        table[i * 4 + 2] = uint8_t(200 - i);  // red
    }
    // Top-down (negative height): row 0 first.
    Loaded l;
    fmtest::load(&l, file("p.def", susieFile(3, -2, 8, table, {0, 1, 2, 0, 2, 1, 0, 0})));
    ASSERT_EQ(kImageOk, l.result);
    const oracle::Image got = fmtest::rgbOf(l.bm);
    ASSERT_EQ(3, got.width);
    const Bytes want = {200, 100, 0, 199, 100, 30, 198, 100, 60, 198, 100, 60, 199, 100, 30, 200, 100, 0};
    EXPECT_EQ(want, got.data);
}

TEST_F(PluginHostTest, FaultyPluginsEndInAResultCode) {
    install("stub_plugin_qem", "Tpicture.usr");
    install("stub_plugin_susie", "stub.spi");
    start();
    const oracle::Image im = picture(6, 3);
    const std::string qem = file("f.qem", qemFile(im));
    Bytes rows(size_t(8 * 3), 7);
    const std::string sus = file("f.sus", susieFile(6, 3, 24, {}, Bytes(24 * 3, 7)));
    struct Case {
        const char* variable;
        const char* fault;
        const std::string* path;
        ImageResult result;
        const char* message;  // what the read says of the plug-in's picture
    };
    // A short row block is a picture cut short, said as any reader says it;
    // what the plug-in announces wrongly is named.
    const Case cases[] = {
        {"QEM_STUB_BAD", "size", &qem, kImageBadParameter, "Picture stub : Bad row length !"},
        {"QEM_STUB_BAD", "null", &qem, kImageNotRecognised, ""},
        {"QEM_STUB_BAD", "line", &qem, kImageReadError, ""},
        {"QEM_STUB_BAD", "version", &qem, kImageNotRecognised, ""},
        {"SUSIE_STUB_BAD", "size", &sus, kImageNoMemory, "Susie Stub : Bad bitmap header from the plug-in !"},
        {"SUSIE_STUB_BAD", "null", &sus, kImageNoMemory, "Susie Stub : no bitmap from the plug-in !"},
        {"SUSIE_STUB_BAD", "short", &sus, kImageCorrupt, "Susie Stub : truncated"},
        {"SUSIE_STUB_BAD", "wide", &sus, kImageBadParameter, "Susie Stub : bitmap size differs from the picture's !"},
        {"SUSIE_STUB_BAD", "error", &sus, kImageNotRecognised, ""},
    };
    for (const Case& c : cases) {
        setenv(c.variable, c.fault, 1);
        Loaded l;
        fmtest::load(&l, *c.path, 0, 0, formatIndexByName(c.path == &qem ? "user" : "Susie Stub"));
        EXPECT_EQ(c.result, l.result) << c.variable << " " << c.fault;
        EXPECT_STREQ(c.message, l.info.message) << c.variable << " " << c.fault;
        EXPECT_EQ(nullptr, l.bm.pixels) << c.fault;
        unsetenv(c.variable);
    }
}

TEST_F(PluginHostTest, EmptyListRegistersNoPluginAtAll) {
    install("stub_plugin_qor", "Tqor.dll");
    PluginListItem none = listItem(0, "Tqor.dll", "x", "x");
    start(&none, 0);
    EXPECT_EQ(-1, formatIndexByName("qort1"));
    EXPECT_EQ(0, pluginFileCount());
    std::free(none.shortName);
    std::free(none.description);
}

TEST_F(PluginHostTest, ListedPluginsLoadOnFirstUse) {
    install("stub_plugin_qor", "Tqor.dll");
    install("stub_plugin_qem", "Tpicture.usr");
    PluginListItem items[] = {
        listItem(kFormatPluginQor | kFormatReadable | kFormatWritable, "Tqor.dll", "lazyq", "lq;lz"),
        listItem(0, "Tpicture.usr", "lazyp", "qem"),
        listItem(kFormatPluginQor, "Tgone.dll", "gone", "gn"),
        PluginListItem{0, "Tnone.dll", nullptr, strdup("skipped"), "nn"},
    };
    start(items, 4);
    // The listed names replace the folder's own registration of those files.
    EXPECT_EQ(-1, formatIndexByName("qort1"));
    EXPECT_EQ(-1, formatIndexByName("user"));
    const FormatEntry* q = entry("lazyq");
    ASSERT_NE(nullptr, q);
    EXPECT_STREQ("lq,lz", q->extensions);
    EXPECT_EQ(nullptr, q->read);
    EXPECT_EQ(nullptr, residentModule(plugins_ + "Tqor.dll"));

    const oracle::Image im = picture(4, 4);
    Loaded a;
    fmtest::load(&a, file("x.lq", qortFile(im)));
    ASSERT_EQ(kImageOk, a.result);
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(a.bm)));
    EXPECT_EQ(-1, q->pluginNumber);
    EXPECT_EQ(uint32_t(kFormatOwnedTexts | kFormatPluginQor | kFormatProbe | kFormatReadable | kFormatWritable),
              q->flags);

    Loaded b;
    fmtest::load(&b, file("x.qem", qemFile(im)), 0, 0, formatIndexByName("lazyp"));
    ASSERT_EQ(kImageOk, b.result);
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(b.bm)));
    // A picture plug-in is loaded for each image: once its file is gone, its images are not recognised.
    std::remove((plugins_ + "Tpicture.usr").c_str());
    Loaded c;
    fmtest::load(&c, root_ + "/x.qem", 0, 0, formatIndexByName("lazyp"));
    EXPECT_EQ(kImageNotRecognised, c.result);

    // A listed file that is gone loses its reader and writer for good.
    const int gone = formatIndexByName("gone");
    ASSERT_GE(gone, 0);
    EXPECT_EQ(0, pluginEnsureLoaded(gone));
    EXPECT_EQ(-1, entry("gone")->pluginNumber);
    EXPECT_FALSE(formatCanRead(gone));
    EXPECT_EQ(1, pluginEnsureLoaded(gone));
}

TEST_F(PluginHostTest, ConcurrentFirstLoadsLoadThePluginOnce) {
    install("stub_plugin_qor", "Tqor.dll");
    const oracle::Image im = picture(3, 3);
    const std::string path = file("c.lq", qortFile(im));
    for (int round = 0; round < 20; ++round) {
        PluginListItem item = listItem(kFormatPluginQor | kFormatReadable, "Tqor.dll", "lazyq", "lq");
        start(&item, 1);
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                Loaded l;
                fmtest::load(&l, path);
                if (l.result == kImageOk) ++good;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(6, good.load()) << round;
        void* module = residentModule(plugins_ + "Tqor.dll");
        ASSERT_NE(nullptr, module);
        EXPECT_EQ(1, *static_cast<int*>(dlsym(module, "stubFormatInfoCalls"))) << round;
        dlclose(module);
        stop();
        // Teardown releases the module, so the next round loads it afresh.
        EXPECT_EQ(nullptr, residentModule(plugins_ + "Tqor.dll"));
        EXPECT_EQ(0, pluginFileCount());
    }
}

TEST_F(PluginHostTest, PictureWriteCapabilitiesComeFromThePlugin) {
    install("stub_plugin_qem", "Tpicture.usr");
    start();
    FormatInfoRecord info;
    ASSERT_EQ(0, formatGetInfo(formatIndexByName("user"), &info, 1));
    // The plug-in's answers (grey, palette, three-channel) are then covered
    // by the fixed list, which goes over the start of them.
    const int16_t want[] = {kPixAny4, kPixAny3, kPixGrey, kPixPalette, -1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], info.capabilities[i].pixelType) << i;
}

}  // namespace
