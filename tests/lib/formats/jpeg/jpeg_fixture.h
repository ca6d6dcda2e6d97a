#pragma once
// Helpers of the JPEG tests: a private temporary folder, outside tools run
// with an argument list, files as bytes, a marker walker and a read context
// that records the header a reader announces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"

extern char** environ;

namespace jpegtest {

using Bytes = std::string;

inline std::string findTool(const char* name) {
    const char* dirs[] = {"/usr/bin/", "/usr/local/bin/", "/bin/"};
    for (const char* d : dirs) {
        std::string p = std::string(d) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::string();
}

// Runs a tool with its standard output sent to outPath (or discarded); the exit status.
inline int runTool(const std::vector<std::string>& args, const std::string& outPath = std::string()) {
    const std::string exe = findTool(args[0].c_str());
    if (exe.empty()) return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline Bytes readFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A private folder removed with its files at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/jpegtest.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        const std::string rm = findTool("rm");
        if (!rm.empty() && path.rfind("/tmp/jpegtest.", 0) == 0) runTool({"rm", "-rf", path});
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A deterministic photo-like picture as binary PPM (or PGM) bytes.
inline Bytes makePnm(int width, int height, bool grey, unsigned seed = 1) {
    Bytes out = std::string(grey ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    unsigned s = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            s = s * 1103515245u + 12345u;
            const int noise = int((s >> 16) & 15);
            const int r = (x * 255 / (width > 1 ? width - 1 : 1) + noise) & 255;
            const int g = (y * 255 / (height > 1 ? height - 1 : 1) + (x ^ y)) & 255;
            const int b = ((x + y) * 3 + noise * 4) & 255;
            if (grey) out.push_back(char((r + g + b) / 3));
            else {
                out.push_back(char(r));
                out.push_back(char(g));
                out.push_back(char(b));
            }
        }
    return out;
}

// Pixels of a binary PNM, with width, height and channels.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
};
inline Pnm parsePnm(const Bytes& b) {
    Pnm p;
    if (b.size() < 3 || b[0] != 'P') return p;
    p.channels = b[1] == '6' ? 3 : 1;
    size_t at = 2;
    int values[3];
    for (int& v : values) {
        while (at < b.size() && (b[at] == ' ' || b[at] == '\n' || b[at] == '\r' || b[at] == '\t')) ++at;
        v = 0;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9') v = v * 10 + (b[at++] - '0');
    }
    ++at;
    p.width = values[0];
    p.height = values[1];
    p.pixels = b.substr(at);
    return p;
}

// One marker segment of a JPEG file (SOI to SOS).
struct Marker {
    int code;
    Bytes payload;
};
inline std::vector<Marker> markers(const Bytes& jpeg) {
    std::vector<Marker> out;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF) {
        const int code = uint8_t(jpeg[at + 1]);
        const size_t len = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
        if (len < 2 || at + 2 + len > jpeg.size()) break;
        out.push_back({code, jpeg.substr(at + 4, len - 2)});
        if (code == 0xDA) break;
        at += 2 + len;
    }
    return out;
}

// Inserts a marker segment right after SOI.
inline Bytes withMarker(const Bytes& jpeg, int code, const Bytes& payload) {
    Bytes seg;
    seg.push_back(char(0xFF));
    seg.push_back(char(code));
    const size_t len = payload.size() + 2;
    seg.push_back(char(len >> 8));
    seg.push_back(char(len & 0xFF));
    seg += payload;
    return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

// A load through the registry's jpeg row with the given flags.
struct Loaded {
    ImageResult result = 0;
    BitmapRecord bitmap{};
    ImageInfoRecord info{};
    ~Loaded() {
        bitmapFree(&bitmap);
        infoFree(&info);
    }
};
inline void load(const std::string& path, Loaded* out, uint32_t flags = 0, LoadParams* custom = nullptr) {
    LoadParams p;
    if (custom) p = *custom;
    else loadParamsInit(&p);
    p.flags |= flags;
    p.channelOrder = 0;
    out->result = imageLoad(path.c_str(), &out->bitmap, &p, &out->info);
}

// A read context that records what a reader announces and stops there.
struct Capture {
    ReadContext ctx;
    ImageHeaderRecord header{};
    int begins = 0;
    static ImageResult begin(ReadContext* c, ImageHeaderRecord* h) {
        Capture* self = reinterpret_cast<Capture*>(c);
        self->header = *h;
        ++self->begins;
        return kImageStopInfo;
    }
    Capture() {
        std::memset(&ctx, 0, sizeof ctx);
        ctx.beginImage = begin;
        ctx.headerInit = readerHeaderInit;
        ctx.addMetadata = readerAddMetadata;
        loadParamsInit(&ctx.params);
    }
    ~Capture() {
        metadataFreeChain(&ctx.metadata);
        std::free(ctx.comment);
    }
};
static_assert(offsetof(Capture, ctx) == 0, "the context comes first");

// Runs a reader function on a file through a capture context.
template <typename Fn>
ImageResult captureRead(const std::string& path, Capture* cap, Fn fn) {
    StreamSource src;
    streamSourceInit(&src, path.c_str());
    FileStream* s = streamOpen(&src, kStreamReadBinary);
    if (!s) return kImageCannotOpen;
    const ImageResult r = fn(s, &cap->ctx);
    streamClose(s);
    return r;
}

inline int jpegRow() { return formatIndexByName("jpeg"); }

}  // namespace jpegtest
