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
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"
#include "lib/formats/film/rendering.h"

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

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

struct JpegSegment {
    size_t start, size;
    uint8_t marker;
};

// The marker segments between SOI and the first scan; false when the
// stream is not laid out as JPEG.
bool headSegments(const std::vector<uint8_t>& b, std::vector<JpegSegment>* out) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const uint8_t marker = b[at + 1];
        if (marker == 0xDA) return true;
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size()) return false;
        out->push_back({at, 2 + length, marker});
        at += 2 + length;
    }
    return false;
}

bool isMetadataSegment(const JpegSegment& s) { return (s.marker >= 0xE1 && s.marker <= 0xEF) || s.marker == 0xFE; }

// Guetzli keeps none of the Exif, XMP, IPTC and comment segments; the plain
// JPEG written first carries them as the save asked. They replace what the
// re-encoded file holds, after its SOI and JFIF segment.
bool carryMetadata(const std::vector<uint8_t>& plain, std::vector<uint8_t>* encoded) {
    std::vector<JpegSegment> from, to;
    if (!headSegments(plain, &from) || !headSegments(*encoded, &to)) return false;
    std::vector<uint8_t> result(encoded->begin(), encoded->begin() + 2);
    size_t rest = 2;
    for (const JpegSegment& s : to) {
        if (s.marker != 0xE0) break;
        result.insert(result.end(), encoded->begin() + s.start, encoded->begin() + s.start + s.size);
        rest = s.start + s.size;
    }
    for (const JpegSegment& s : from)
        if (isMetadataSegment(s))
            result.insert(result.end(), plain.begin() + s.start, plain.begin() + s.start + s.size);
    for (const JpegSegment& s : to) {
        if (s.start < rest) continue;
        if (!isMetadataSegment(s))
            result.insert(result.end(), encoded->begin() + s.start, encoded->begin() + s.start + s.size);
        rest = s.start + s.size;
    }
    result.insert(result.end(), encoded->begin() + rest, encoded->end());
    encoded->swap(result);
    return true;
}

}  // namespace

ImageResult guetzliWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor || ctx->sourceType == kPixCmyk) return kImageBadPixelType;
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

    std::vector<uint8_t> plainBytes, encoded;
    if (!readWholeFile(in, &plainBytes) || !readWholeFile(out, &encoded) || !carryMetadata(plainBytes, &encoded))
        return kImageWriteError;
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    if (encoded.empty() || streamWrite(encoded.data(), 1, encoded.size(), stream) != encoded.size())
        result = kImageWriteError;
    if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
    streamClose(stream);
    return result;
}

int guetzliIsAvailable(const FormatCheckContext*) {
    std::string program;
    return findGuetzli(&program) ? 1 : 0;
}

// ---- format table rows
extern const FormatDescriptor fmtGuetzli = {0, "guetzli", "Guetzli JPEG", "jpg",
    nullptr, guetzliWrite, writeCapsThreeChannel, guetzliIsAvailable};
