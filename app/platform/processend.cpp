#include "app/platform/processend.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The helper's stack: it runs a few system calls and nothing else.
alignas(16) char g_helperStack[16 * 1024];

// Runs in the helper, a process of its own in this process's memory: only
// raw system calls, no allocation and no C library state. It lets go of the
// folder and the files it was given copies of (the folder first: once the
// files are closed, the caller may go on), waits until the process it came
// from has ended (its descriptor becomes readable), at most a second, and
// ends: the memory, no longer shared, is torn down then.
int holdMemoryUntilEnd(void* argument) {
    const int ended = int(reinterpret_cast<long>(argument));
    // No folder kept busy: an unmount right after the batch must not find
    // its working folder in use.
    syscall(SYS_chdir, "/");
    if (ended > 0) syscall(SYS_close_range, 0u, unsigned(ended - 1), 0u);
    syscall(SYS_close_range, unsigned(ended + 1), ~0u, 0u);
    pollfd wait = {ended, POLLIN, 0};
    const timespec limit = {1, 0};
    syscall(SYS_ppoll, &wait, 1, &limit, nullptr, 0);
    syscall(SYS_exit, 0);
    return 0;
}

}  // namespace

void endProcessNow(int status) {
    // No signal reaches the helper (it starts with this mask) or this
    // process between here and its end: the work is done and reported.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    const int self = int(syscall(SYS_pidfd_open, getpid(), 0u));
    if (self >= 0) {
        // Without CLONE_FILES or CLONE_FS the helper has its own copies of
        // the descriptors and the folders, which it drops at once; no exit
        // signal, so that nothing waits for it.
        clone(holdMemoryUntilEnd, g_helperStack + sizeof g_helperStack, CLONE_VM, reinterpret_cast<void*>(long(self)));
    }
    std::_Exit(status);
}
