#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "app/platform/processend.h"

namespace {

// The processes whose working folder is folder.
int processesIn(const std::string& folder) {
    int found = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char link[PATH_MAX];
        const std::string cwd = std::string("/proc/") + entry->d_name + "/cwd";
        const ssize_t n = readlink(cwd.c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, size_t(n)) == folder) ++found;
    }
    closedir(proc);
    return found;
}

}  // namespace

// The status reaches the waiting parent, and once the process has ended
// nothing of it holds its output or its working folder: the pipe it wrote
// to is at its end and no process works in its folder.
TEST(ProcessEnd, StatusDeliveredAndNothingHeld) {
    char pattern[] = "/tmp/brimsel-end-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        if (chdir(folder.c_str()) != 0) _exit(100);
        if (write(out[1], "done", 4) != 4) _exit(101);
        endProcessNow(7);
    }
    close(out[1]);
    std::string written;
    char buffer[16];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) written.append(buffer, size_t(n));
    close(out[0]);
    EXPECT_EQ(written, "done");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(processesIn(folder), 0);
    EXPECT_EQ(rmdir(folder.c_str()), 0);
}
