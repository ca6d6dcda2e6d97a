/*
 * Checks the library's text, number, byte-order and shared-library helpers with fixed cases, with
 * random input judged by the C library, and with real files on disk. The folder tests share a
 * fixture that points an environment variable at a scratch tree, and they also change the
 * library's own directory setting, so setup and teardown must bracket each of them. The installed
 * zlib serves as a genuine loadable file that is copied under other names, and the path a handle
 * was loaded from shows which folder won. The last test caps the address space of its process, so
 * it runs in a child and reports through the exit code.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <endian.h>
#include <strings.h>
#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>

#include "lib/core/libutil.h"
#include "lib/core/threads.h"
#include "lib/platform/dynlib.h"

namespace fs = std::filesystem;

TEST(LibUtil, Texts) {
    EXPECT_EQ(stringCompareNoCase("WBC", "wbc"), 0);
    EXPECT_LT(stringCompareNoCase("uyvy", "uyvyi"), 0);
    EXPECT_GT(stringCompareNoCase("b", "A"), 0);
    // The exact difference is expected here, 196 - 228 = -32, not just its sign.
    EXPECT_EQ(stringCompareNoCase("\xC4", "\xE4"), 0xC4 - 0xE4);  // only ASCII letters fold
    EXPECT_EQ(stringCompareNoCaseWide("Äb", "ÄB"), 0);

    const char* text = "Photo by MixedCase Camera";
    EXPECT_EQ(stringFindNoCase(text, "CAMERA"), text + 19);
    EXPECT_EQ(stringFindNoCase(text, "mixedcase"), text + 9);
    EXPECT_EQ(stringFindNoCase(text, ""), text);
    // The pattern is one character longer than the tail "Camera", so the search must stop at the
    // terminator.
    EXPECT_EQ(stringFindNoCase(text, "cameras"), nullptr);
    EXPECT_EQ(stringFindNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(stringFindNoCase(text, nullptr), nullptr);

    // An array rather than a literal, because writing to a string literal is undefined.
    char upper[] = "abc-Xyz";
    EXPECT_STREQ(stringToUpper(upper), "ABC-XYZ");
    char lower[] = "ABC-xyZ";
    EXPECT_STREQ(stringToLowerWide(lower), "abc-xyz");

    char* d = stringDuplicate("hello");
    EXPECT_STREQ(d, "hello");
    // The caller owns the copy and releases it with free, so it has to come from the malloc
    // family.
    free(d);
    EXPECT_EQ(stringDuplicate(nullptr), nullptr);
    char* n = stringDuplicateN("abcdef", 3);
    EXPECT_STREQ(n, "abc");
    // Index 3 is the terminator already compared above. A zero at index 4 as well means the block
    // has at least five bytes for three copied characters.
    EXPECT_EQ(n[4], '\0');
    free(n);
}

// The C library's own case-blind compare and search (C locale: ASCII letters
// only) and the compiler's byte swaps decide on random texts and numbers.
TEST(LibUtil, AgreeWithTheCLibrary) {
    // A fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(117);
    // Besides letters it holds the ASCII neighbours of both letter ranges (@ and [ around A-Z, `
    // and { around a-z), which catch a range test that is off by one, and two bytes above 127.
    const char alphabet[] = "aAbBzZ@[`{\xC4\xE4 0";
    auto randomText = [&](size_t most) {
        // Lengths run from 0 to most inclusive, so empty texts and empty patterns occur too.
        std::string t(rng() % (most + 1), ' ');
        // The array's terminator is left out of the choice; a zero inside the text would cut it
        // short for the C functions.
        for (char& c : t) c = alphabet[rng() % (sizeof alphabet - 1)];
        return t;
    };
    // strcasecmp promises only the sign of its result, so both sides are reduced to -1, 0 or 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = randomText(6), b = randomText(6), text = randomText(24), pattern = randomText(3);
        ASSERT_EQ(sign(stringCompareNoCase(a.c_str(), b.c_str())), sign(strcasecmp(a.c_str(), b.c_str())))
            << a << " / " << b;
        ASSERT_EQ(stringFindNoCase(text.c_str(), pattern.c_str()), strcasestr(text.c_str(), pattern.c_str()))
            << text << " / " << pattern;
        std::string upper = a, lower = a;
        std::string want = a, wantLower = a;
        // The explicit range keeps the expected text to ASCII folding and passes the other bytes
        // through unchanged.
        for (char& c : want) c = char(c >= 'a' && c <= 'z' ? std::toupper(static_cast<unsigned char>(c)) : c);
        for (char& c : wantLower) c = char(c >= 'A' && c <= 'Z' ? std::tolower(static_cast<unsigned char>(c)) : c);
        ASSERT_EQ(std::string(stringToUpper(&upper[0])), want);
        ASSERT_EQ(std::string(stringToLowerWide(&lower[0])), wantLower);
        const uint32_t v = uint32_t(rng());
        ASSERT_EQ(byteSwap32(v), __builtin_bswap32(v));
        ASSERT_EQ(byteSwap16(uint16_t(v)), __builtin_bswap16(uint16_t(v)));
        uint32_t be32 = 0;
        uint16_t be16 = 0, le16 = 0;
        storeBe32(&be32, v);
        storeBe16(&be16, uint16_t(v));
        storeLe16(&le16, uint16_t(v));
        // htobe32 yields the integer whose bytes in memory are big-endian, so this comparison
        // holds on a host of either byte order.
        ASSERT_EQ(be32, htobe32(v));
        ASSERT_EQ(be16, htobe16(uint16_t(v)));
        ASSERT_EQ(le16, htole16(uint16_t(v)));
    }
}

TEST(LibUtil, DecimalDigitsWithOverflowCheck) {
    struct Case {
        const char* text;
        int64_t limit;
        ImageResult result;
        int64_t value;
        // Characters consumed: "123 rest" stops at the space after 3, while a refused text
        // consumes none.
        size_t used;
    };
    const Case cases[] = {
        {"0", 10, kImageOk, 0, 1},
        {"123 rest", 1000, kImageOk, 123, 3},
        {"2147483647", INT32_MAX, kImageOk, INT32_MAX, 10},
        {"2147483648", INT32_MAX, kImageCorrupt, -1, 0},
        {"99999999999999999999999", INT64_MAX, kImageCorrupt, -1, 0},
        {"1001", 1000, kImageCorrupt, -1, 0},
        {"", 10, kImageCorrupt, -1, 0},
        {"-5", 10, kImageCorrupt, -1, 0},
        {" 5", 10, kImageCorrupt, -1, 0},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        // The start value is also the value expected of refused rows, which shows that a failure
        // leaves the output alone.
        int64_t v = -1;
        EXPECT_EQ(c.result, textReadDecimal(&p, c.limit, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
        EXPECT_EQ(c.used, size_t(p - c.text)) << c.text;
    }
}

TEST(LibUtil, ClampByte) {
    EXPECT_EQ(0, clampByte(-1));
    EXPECT_EQ(255, clampByte(256));
    // The low 32 bits of 2^40 are all zero, so narrowing before the clamp would give 0 instead of
    // 255.
    EXPECT_EQ(255, clampByte(int64_t(1) << 40));
    EXPECT_EQ(0, clampByte(-0.5));
    // Fractions are cut off, not rounded: 254.9 gives 254.
    EXPECT_EQ(254, clampByte(254.9));
    // Far beyond every integer type, so the clamp has to come before the conversion, which would
    // otherwise be undefined.
    EXPECT_EQ(255, clampByte(1e300));
}

TEST(LibUtil, ByteOrder) {
    EXPECT_EQ(byteSwap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(byteSwap16(0xA1B2), 0xB2A1);
    unsigned char b[4];
    storeBe32(b, 0x01020304u);
    EXPECT_EQ(memcmp(b, "\x01\x02\x03\x04", 4), 0);
    storeBe16(b, 0x0A0B);
    EXPECT_EQ(memcmp(b, "\x0A\x0B", 2), 0);
    storeLe16(b, 0x0A0B);
    EXPECT_EQ(memcmp(b, "\x0B\x0A", 2), 0);
}

TEST(LibUtil, DllNames) {
    struct Case {
        const char* name;
        // With 0 a bare name such as "cpa" stays as it is; with 1 it becomes "cpa.so". A name
        // ending in .dll is translated even with 0.
        int addSuffix;
        const char* local;
    } cases[] = {
        {"libwebp", 1, "libwebp.so.7"}, {"LIBHEIF.DLL", 0, "libheif.so.1"}, {"openjp2", 1, "libopenjp2.so.7"},
        {"lwf_jp2.dll", 0, "lwf_jp2.so"}, {"cpa", 1, "cpa.so"},              {"cpa", 0, "cpa"},
    };
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(dynlibLocalName(c.name, c.addSuffix, out, sizeof out), 1) << c.name;
        EXPECT_STREQ(out, c.local) << c.name;
    }
    // "libwebp.so.7" needs 13 bytes with its terminator, so a short buffer must report failure.
    char tiny[4];
    EXPECT_EQ(dynlibLocalName("libwebp", 1, tiny, sizeof tiny), 0);
    EXPECT_EQ(dynlibSonameFor("unknown"), nullptr);
    EXPECT_EQ(dynlibOpen("libz.so.1"), nullptr);  // relative names are refused
    EXPECT_EQ(dynlibOpenSystem("../libz.so.1"), nullptr);
}

// A scratch plug-in folder and library directory set through the environment
// and the library's setter, restored afterwards.
class LibraryFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        root_ = fs::temp_directory_path() / ("brimsel_libutil_" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(root_);
        fs::create_directories(root_ / "plugins");
        fs::create_directories(root_ / "libdir");
        const char* old = getenv("BRIMSEL_PLUGIN_DIR");
        // Remembered apart from the text, because a variable set to nothing must be restored
        // differently from one that was unset.
        hadOld_ = old != nullptr;
        // Copied before setenv below, which may invalidate the pointer getenv returned.
        if (old) old_ = old;
        setenv("BRIMSEL_PLUGIN_DIR", (root_ / "plugins").c_str(), 1);
        Dl_info info;
        // Asks the dynamic linker which file the zlib in this process came from; dladdr returns 0
        // on failure.
        ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
        zlibPath_ = info.dli_fname;
    }
    void TearDown() override {
        librarySetDirectory(nullptr);
        if (hadOld_)
            setenv("BRIMSEL_PLUGIN_DIR", old_.c_str(), 1);
        else
            unsetenv("BRIMSEL_PLUGIN_DIR");
        fs::remove_all(root_);
    }
    // Gives the path the dynamic linker recorded for the handle, or an empty text on failure, so a
    // comparison with a real path then fails readably.
    static std::string loadedFrom(void* handle) {
        link_map* map = nullptr;
        if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return "";
        return map->l_name;
    }
    fs::path root_;
    std::string old_, zlibPath_;
    bool hadOld_ = false;
};

TEST_F(LibraryFolders, PluginAndLibraryDirectories) {
    char buf[kLibraryPathBytes];
    ASSERT_EQ(libraryPluginDirectory(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), (root_ / "plugins").string() + "/");
    char small[4];
    EXPECT_EQ(libraryPluginDirectory(small, sizeof small), 0);
    // A buffer too small comes back as an empty string, not as a cut path.
    EXPECT_STREQ(small, "");

    ASSERT_EQ(libraryProgramDirectory(buf, sizeof buf), 1);
    EXPECT_EQ(buf[strlen(buf) - 1], '/');
    setenv("BRIMSEL_PLUGIN_DIR", "relative/dir", 1);  // only absolute folders are taken
    // A second buffer, since buf still holds the program directory from which the fallback path is
    // built.
    char plugins[kLibraryPathBytes];
    ASSERT_EQ(libraryPluginDirectory(plugins, sizeof plugins), 1);
    EXPECT_EQ(std::string(plugins), std::string(buf) + "Plugins/");
    setenv("BRIMSEL_PLUGIN_DIR", (root_ / "plugins").c_str(), 1);

    ASSERT_EQ(libraryDirectoryGet(buf, sizeof buf), 1);
    // An unset directory is reported as success with an empty text.
    EXPECT_STREQ(buf, "");
    librarySetDirectory((root_ / "libdir").c_str());
    ASSERT_EQ(libraryDirectoryGet(buf, sizeof buf), 1);
    // Returned as it was set, without the closing slash that the plug-in directory gets.
    EXPECT_EQ(std::string(buf), (root_ / "libdir").string());
}

TEST_F(LibraryFolders, FindFilePrefersTheLibraryDirectory) {
    char path[kLibraryPathBytes];
    EXPECT_EQ(libraryFindFile("tool", path, sizeof path), 0);
    { std::FILE* f = std::fopen((root_ / "plugins" / "tool").c_str(), "w"); std::fclose(f); }
    ASSERT_EQ(libraryFindFile("tool", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), (root_ / "plugins" / "tool").string());
    // Without a buffer the call only answers whether the file exists.
    EXPECT_EQ(libraryFindFile("tool", nullptr, 0), 1);

    librarySetDirectory((root_ / "libdir").c_str());
    ASSERT_EQ(libraryFindFile("tool", path, sizeof path), 1);  // falls back to the plug-in folder
    EXPECT_EQ(std::string(path), (root_ / "plugins" / "tool").string());
    { std::FILE* f = std::fopen((root_ / "libdir" / "tool").c_str(), "w"); std::fclose(f); }
    ASSERT_EQ(libraryFindFile("tool", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), (root_ / "libdir" / "tool").string());
}

TEST_F(LibraryFolders, LoadDllFromPluginFolderThenLibraryDirectory) {
    fs::copy_file(zlibPath_, root_ / "plugins" / "libwebp.so.7");
    void* h = libraryLoadDll("libwebp", 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(loadedFrom(h), (root_ / "plugins" / "libwebp.so.7").string());
    libraryFreeDll(h);

    fs::copy_file(zlibPath_, root_ / "libdir" / "libwebp.so.7");
    librarySetDirectory((root_ / "libdir").c_str());
    // The .dll spelling without a suffix request leads to the same local file name as "libwebp"
    // with one.
    h = libraryLoadDll("libwebp.dll", 0);
    ASSERT_NE(h, nullptr);
    // Both folders now hold a copy, and the library directory wins.
    EXPECT_EQ(loadedFrom(h), (root_ / "libdir" / "libwebp.so.7").string());
    libraryFreeDll(h);

    // The plug-in loader looks in the plug-in folder only.
    fs::copy_file(zlibPath_, root_ / "libdir" / "cpa.so");
    EXPECT_EQ(libraryLoadPluginDll("cpa", 1), nullptr);
    h = libraryLoadPluginDll("libwebp", 1);
    ASSERT_NE(h, nullptr);
    // The library directory is still set and has its own copy, yet the plug-in one is loaded.
    EXPECT_EQ(loadedFrom(h), (root_ / "plugins" / "libwebp.so.7").string());
    libraryFreeDll(h);
    EXPECT_EQ(libraryLoadDll("no_such_library", 1), nullptr);
}

#if !defined(BRIMSEL_SANITIZER_RUN) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Parts left over when the system gives no more threads: the caller runs
// them all, and nothing ends the process.
void threadsUnderACap() {
    // The first field of statm is the total size of the address space in pages; 0 marks a failed
    // read.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    // Room for a little more heap, none for another thread's stack.
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(2) << 20);
    // With 4096-byte pages and 50,000 of them in use, the cap is 204,800,000 + 2,097,152 =
    // 206,897,152 bytes.
    const rlimit limit{cap, cap};
    // Code 3 tells a failed setup from code 1, which means that parts were missed.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    librarySetThreads(8);
    // Static, so the lambda can reach it without a capture and still convert to a plain function
    // pointer; atomic, because parts may run on several threads.
    static std::atomic<int> done{0};
    libraryRunParts(64, [](void*, int) { done.fetch_add(1); }, nullptr);
    std::_Exit(done.load() == 64 ? 0 : 1);
}

TEST(LibraryThreads, PartsRunWhereNoThreadCanBeMade) {
    // This style starts the test program afresh for the child instead of continuing from a bare
    // fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(threadsUnderACap(), testing::ExitedWithCode(0), "");
}
#endif
