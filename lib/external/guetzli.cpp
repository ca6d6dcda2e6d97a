// Guetzli-optimised JPEG: our JPEG writer makes a plain JPEG in a private
// folder, the guetzli program re-encodes it there, and the result is copied
// to the target. The program runs from an argument vector (no shell) under a
// time limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/external/codecs.h"
#include "lib/formats/jpeg.h"

extern char** environ;

namespace {

const char* const kDebianGuetzli = "/usr/bin/guetzli";

bool findGuetzli(std::string* path) {
    char found[kLibraryPathBytes];
    if (libraryFindFile("guetzli", found, sizeof found) && access(found, X_OK) == 0) {
        *path = found;
        return true;
    }
    if (access(kDebianGuetzli, X_OK) == 0) {
        *path = kDebianGuetzli;
        return true;
    }
    return false;
}

// A private folder and what was put in it, removed on scope exit.
struct PrivateFolder {
    std::string dir;
    PrivateFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/brimsel-guetzli-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) dir = buffer.data();
    }
    ~PrivateFolder() {
        if (dir.empty()) return;
        unlink((dir + "/in.jpg").c_str());
        unlink((dir + "/out.jpg").c_str());
        rmdir(dir.c_str());
    }
};

// Seconds the program may take: Guetzli needs about a minute per megapixel.
int timeLimitSeconds(int64_t pixels) { return int(std::min<int64_t>(60 + pixels / 5000, 3600)); }

// Runs the program and waits at most `seconds`; a program that overruns is
// killed. True when it ended by itself with status 0.
bool runWithLimit(const std::vector<std::string>& args, int seconds) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool copyFileToStream(const std::string& path, FileStream* out) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buffer[65536];
    size_t n;
    bool ok = true, any = false;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        ok = streamWrite(buffer, 1, n, out) == n;
        any = true;
    }
    ok = ok && any && !std::ferror(in);
    std::fclose(in);
    return ok;
}

}  // namespace

ImageResult guetzliWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor && ctx->pixelType != kPixBilevel && ctx->pixelType != kPixGrey)
        return kImageBadPixelType;
    std::string program;
    if (!findGuetzli(&program)) return kImageNotRecognised;
    PrivateFolder folder;
    if (folder.dir.empty()) return kImageCannotCreate;
    const std::string in = folder.dir + "/in.jpg", out = folder.dir + "/out.jpg";

    StreamSource source;
    streamSourceInit(&source, in.c_str());
    FileStream* plain = streamOpen(&source, kStreamWriteBinary);
    if (!plain) return kImageCannotCreate;
    ImageResult result = jpegWriteImage(plain, ctx);
    if (result == kImageOk && plain->file && std::ferror(plain->file)) result = kImageWriteError;
    streamClose(plain);
    if (result != kImageOk) return result;

    // Guetzli refuses qualities below 84.
    const int quality = std::max<int>(ctx->params.quality, 84);
    const std::vector<std::string> args = {program, "--quality", std::to_string(quality), in, out};
    if (!runWithLimit(args, timeLimitSeconds(int64_t(ctx->width) * ctx->height))) return kImageWriteError;

    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    if (!copyFileToStream(out, stream)) result = kImageWriteError;
    if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
    streamClose(stream);
    return result;
}

int guetzliIsAvailable(const FormatCheckContext*) {
    std::string program;
    return findGuetzli(&program) ? 1 : 0;
}
