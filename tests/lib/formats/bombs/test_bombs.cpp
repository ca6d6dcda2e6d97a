// Tiny files that announce huge images or endless pages: each load must fail
// (or stop at what the file holds) quickly, with little memory, under the
// library's default limits. Each case runs in a child so its peak memory is
// its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/core/bitmap.h"
#include "lib/core/load.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

struct Outcome {
    int result = -1;
    int pages = 0;
    char message[128] = {};
    long peakKb = 0;
};

std::string crasher(const char* name) { return std::string(BRIMSEL_SOURCE_DIR) + "/tests/crashers/" + name; }

// Loads the file in a child; reports its result, the pages the file claims and
// its peak resident memory. The child has a processor-time budget (a resource
// bound, unlike wall time, the same on a busy machine): a reader that works
// on a claim instead of refusing it is killed and the load counts as failed.
// With a cap, the child's address space is limited to it: an allocation
// beyond it fails there instead of succeeding.
Outcome loadInChild(const std::string& path, uint64_t capBytes = 0) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const struct rlimit cpu = {20, 20};
        setrlimit(RLIMIT_CPU, &cpu);
        if (capBytes) {
            const struct rlimit cap = {rlim_t(capBytes), rlim_t(capBytes)};
            setrlimit(RLIMIT_AS, &cap);
        }
        libraryInit(1, nullptr, 0);
        LoadParams p;
        loadParamsInit(&p);
        p.flags |= kLoadMetadata | kLoadComments;
        BitmapRecord bm;
        ImageInfoRecord info;
        Outcome o;
        o.result = imageLoad(path.c_str(), &bm, &p, &info);
        if (o.result == kImageOk) bitmapFree(&bm);
        o.pages = info.imageCount;
        std::snprintf(o.message, sizeof o.message, "%s", info.message);
        infoFree(&info);
        struct rusage u;
        getrusage(RUSAGE_SELF, &u);
        o.peakKb = u.ru_maxrss;
        (void)!write(fds[1], &o, sizeof o);
        _exit(0);
    }
    close(fds[1]);
    Outcome o;
    const bool got = read(fds[0], &o, sizeof o) == ssize_t(sizeof o);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status)) o.result = -1;
    return o;
}

TEST(Bombs, HugeClaimsFailFastWithLittleMemory) {
    // ImageMagick refuses each of these (identify -regard-warnings fails).
    const char* files[] = {"jpeg-claims-49157x27397.jpg", "bmp-65535-a-side.bmp", "bmp-rle8-65535-a-side.bmp",
                           "gif-65535-a-side.gif",        "png-65535-a-side.png", "tiff-65535-a-side.tif",
                           "tiff-rgba16-60000-a-side.tif", "tiff-tile-bomb.tif"};
    for (const char* name : files) {
        const Outcome o = loadInChild(crasher(name));
        EXPECT_GT(o.result, 0) << name;
        EXPECT_NE(o.result, kImageOk) << name;
        EXPECT_LT(o.peakKb, 300L * 1024) << name;
    }
}

TEST(Bombs, TextChunkOfTwoGigabytesIsRefusedCheaply) {
    // pngcheck: "tEXt chunk length ... too large"; the image itself is 1 x 1.
    const Outcome o = loadInChild(crasher("png-text-length-2g.png"));
    EXPECT_GE(o.result, 0);
    EXPECT_LT(o.peakKb, 300L * 1024);
}

TEST(Bombs, PageCountIsWhatTheFileHolds) {
    // acTL claims 2^31-1 frames; the file holds one image and no frame
    // control: a damaged animation, read as its one image.
    const Outcome o = loadInChild(crasher("apng-actl-2g-frames.png"));
    EXPECT_EQ(kImageCorrupt, o.result);
    EXPECT_LE(o.pages, 1);
}

// Runs under an address-space cap, which the sanitizers' own reservations
// would exceed before the file is even opened. The sanitizer tree builds this
// file itself without instrumentation, and says so.
#if defined(BRIMSEL_SANITIZER_RUN) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCapWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceCapWorks = false;
#else
constexpr bool kAddressSpaceCapWorks = true;
#endif
#else
constexpr bool kAddressSpaceCapWorks = true;
#endif

TEST(Bombs, LayeredFilesCostWhatTheirPictureHolds) {
    if (!kAddressSpaceCapWorks) GTEST_SKIP() << "address-space cap unusable under the sanitizers";
    // xcf: 64 entries of one 16384 x 16384 layer in a 64 x 64 picture, 256 KB in all.
    for (const char* name : {"xcf-layer-16384-in-64.xcf"}) {
        const Outcome o = loadInChild(crasher(name), uint64_t(400) << 20);
        EXPECT_TRUE(o.result == kImageOk || (o.result > 0 && o.message[0])) << name << " " << o.result;
    }
}

}  // namespace
