#pragma once
// Running an outside program and giving it a private scratch folder. Programs
// are started from an absolute path with an argument vector (no shell), so
// nothing in a file name can turn into a command or an option of the shell.
#include <string>
#include <vector>

// Outcome of subprocessRun.
enum SubprocessStatus {
    kSubprocessExited = 0,     // exitCode holds the program's status
    kSubprocessSignalled = 1,  // ended by a signal (a crash)
    kSubprocessTimedOut = 2,   // killed after the time limit
    kSubprocessNotStarted = 3, // not an absolute path, or the start failed
};

struct SubprocessResult {
    SubprocessStatus status;
    int exitCode;
};

// Starts `program` (absolute path) with argv[0] = program followed by `args`,
// in `workDir` (absolute, may be empty for the current folder), with standard
// input, output and error on /dev/null. Waits at most timeoutMs; after that the
// program and every process it started in its group are killed.
SubprocessResult subprocessRun(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir, int timeoutMs);

// A folder of its own under $TMPDIR (else /tmp), mode 0700, removed with
// everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Path of a file inside the folder.
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs fn(arg) in a forked copy of this process, so that a library which
// crashes or hangs on hostile input cannot take the caller down; the copy is
// killed after timeoutMs. Results must come back through memory from
// sharedMemoryAlloc. True when fn returned normally.
bool subprocessIsolate(void (*fn)(void*), void* arg, int timeoutMs);
// Zeroed memory that a forked copy writes and the caller then reads; null
// when it cannot be had. Free it with sharedMemoryFree and the same size.
void* sharedMemoryAlloc(size_t bytes);
void sharedMemoryFree(void* memory, size_t bytes);
