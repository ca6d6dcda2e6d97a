// The forked copy that shields a caller from a library that crashes: its
// death is an answer, never a crash of the caller's.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "lib/platform/subprocess.h"

namespace {

volatile int* gHandled = nullptr;  // shared with the copy

void noteSignal(int) { *gHandled = 1; }

}  // namespace

// A handler the caller installed (as a fuzzer installs its own) does not run
// when the copy dies: the copy dies as the signal's default has it, and the
// caller learns only that it did not return.
TEST(Subprocess, ADyingCopyRunsNoHandlerOfTheCaller) {
    gHandled = static_cast<volatile int*>(sharedMemoryAlloc(sizeof(int)));
    ASSERT_NE(nullptr, gHandled);
    for (int sig : {SIGABRT, SIGSEGV}) {
        *gHandled = 0;
        struct sigaction handler = {}, old = {};
        handler.sa_handler = noteSignal;
        sigaction(sig, &handler, &old);
        int which = sig;
        EXPECT_FALSE(subprocessIsolate([](void* s) { std::raise(*static_cast<int*>(s)); }, &which, 10000)) << sig;
        EXPECT_EQ(0, *gHandled) << sig;
        sigaction(sig, &old, nullptr);
    }
    EXPECT_TRUE(subprocessIsolate([](void*) {}, nullptr, 10000));
    sharedMemoryFree(const_cast<int*>(gHandled), sizeof(int));
}
