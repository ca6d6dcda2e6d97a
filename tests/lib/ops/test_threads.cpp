#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/resize.h"
#include "lib/core/threads.h"
#include "lib/ops/opcommon.h"

namespace {

// The part each of 20 rows of a row loop ran in, the loop called from a fresh
// thread: the count set here must hold there too.
std::vector<int> partsOfRows() {
    std::vector<int> parts(20, -1);
    std::thread worker([&] {
        opParallelRows<int32_t>(true, 0, 20, [&](int32_t y) { parts[size_t(y)] = libraryThreadNumber(); });
    });
    worker.join();
    return parts;
}

TEST(Threads, LibraryCountHoldsInOtherThreads) {
    librarySetThreads(1);
    EXPECT_EQ(1, libraryMaxThreads());
    for (int part : partsOfRows()) EXPECT_EQ(0, part);

    // Three threads deal the rows in turn.
    librarySetThreads(3);
    const std::vector<int> parts = partsOfRows();
    for (size_t y = 0; y < parts.size(); ++y) EXPECT_EQ(int(y % 3), parts[y]) << y;
    librarySetThreads(0);
    EXPECT_GE(libraryMaxThreads(), 1);
}

// Processor time of every thread of this process but the calling one, in
// clock ticks.
long otherThreadsTicks() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    long ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (entry.path().filename() == self) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the command name: state is the 3rd field, utime the 14th, stime the 15th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stol(field);
    }
    return ticks;
}

// The worker threads sleep as soon as a parallel call is done: between the
// pictures of a batch they take no processor time (spinning workers take a
// core each for as long as the wait lasts).
TEST(Threads, IdleWorkersTakeNoProcessorTime) {
    librarySetThreads(4);
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 3000, 2200));
    ASSERT_EQ(kImageOk, bitmapResize(&bm, nullptr, 700, 500, kResizeLanczos));
    const long before = otherThreadsTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = otherThreadsTicks();
    EXPECT_LE(after - before, 2) << "ticks taken by idle threads";
    bitmapFree(&bm);
    librarySetThreads(0);
}

}  // namespace
