/*
 * Runs work in separate processes and provides the scratch folder and shared memory that go with
 * it. subprocessRun spawns a program as the leader of a new process group, polls it until it ends
 * or the deadline passes, kills the group and only then reaps the leader. subprocessIsolate forks
 * the caller instead and reads success from the child's exit status. Memory for its results has to
 * be mapped before the fork, or the child's writes stay in the child.
 */
#include "lib/platform/subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The monotonic clock is not moved by changes to the system time, so a deadline built on it holds.
long long monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Removes a folder tree without following symbolic links.
void removeTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            const std::string p = dir + "/" + e->d_name;
            struct stat st;
            // lstat describes a link and not its target, so a link to a folder is unlinked and the
            // folder behind it stays untouched.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeTree(p);
            else unlink(p.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

}  // namespace

SubprocessResult subprocessRun(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir, int timeoutMs) {
    SubprocessResult result{kSubprocessNotStarted, -1};
    if (program.empty() || program[0] != '/') return result;
    // The pointers lead into program and args, which outlive the spawn; the closing null marks the
    // end of the vector.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // A group of its own, so a timeout also ends whatever the program started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An ignored signal stays ignored across exec, so a caller that ignores SIGPIPE would
    // otherwise pass that on to the program.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return result;

    // With a timeout of 0 or less the program is looked at once and killed if it has not ended by
    // then.
    const long long deadline = monotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
    bool timedOut = false;
    int pause = 1;
    for (;;) {
        // Look without reaping: while the program is a zombie its group id
        // cannot be reused, so the kill below reaches only its own helpers.
        siginfo_t info;
        // With WNOHANG, waitid also returns 0 when nothing has ended; only an si_pid that is no
        // longer zero tells the two cases apart.
        memset(&info, 0, sizeof info);
        const int w = waitid(P_PID, pid_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (w < 0 && errno != EINTR) break;
        if (w == 0 && info.si_pid == pid) break;
        if (monotonicMs() >= deadline) {
            timedOut = true;
            break;
        }
        sleepMs(pause);
        // The waits grow 1, 2, 4, 8, 16, 32 ms and stay at 32: short runs return quickly, long
        // ones cost few wake-ups.
        if (pause < 20) pause *= 2;
    }
    // Sent after a normal end too, so helpers left in the group do not outlive the call. It must
    // come before waitpid, which frees the process id.
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the status, which would show the SIGKILL from above as a signal death.
    if (timedOut) {
        result.status = kSubprocessTimedOut;
        return result;
    }
    if (WIFEXITED(status)) {
        result.status = kSubprocessExited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.status = kSubprocessSignalled;
    }
    return result;
}

ScratchFolder::ScratchFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = (base && base[0] == '/') ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/brimsel-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy. If it
    // fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) removeTree(path_);
}

bool subprocessIsolate(void (*fn)(void*), void* arg, int timeoutMs) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child may die of what it shields the caller from: that death is
        // its answer, which no handler the caller installed (a fuzzer's, a
        // debugger's) may take for a crash of its own.
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGALRM}) signal(sig, SIG_DFL);
        // alarm counts whole seconds, so the limit is rounded up: 1500 ms gives 2 s. Without a
        // positive timeout there is no limit.
        if (timeoutMs > 0) alarm(unsigned((timeoutMs + 999) / 1000));
        fn(arg);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void* sharedMemoryAlloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void sharedMemoryFree(void* memory, size_t bytes) {
    if (memory) munmap(memory, bytes);
}
