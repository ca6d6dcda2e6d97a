#pragma once
// Test helpers: small bitmaps, PNM files and running an outside tool with an
// argument list, for cross-checks against netpbm, ImageMagick and djpeg.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"

extern char** environ;

namespace oracle {

inline bool toolExists(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Runs argv[0] with the arguments, stdout to outPath when given (with
// stderr too under withStderr), stdin from inPath when given; true on exit 0.
inline bool run(const std::vector<std::string>& args, const std::string& outPath = std::string(),
                bool withStderr = false, const std::string& inPath = std::string()) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!outPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!outPath.empty() && withStderr) posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (!inPath.empty()) posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private folder for the test program's files, made on first use and
// removed with what it holds when the program ends.
struct PrivateFolder {
    std::string path;
    PrivateFolder() {
        const char* t = std::getenv("TMPDIR");
        std::string pattern = std::string(t ? t : "/tmp") + "/brimsel-ops-XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

inline std::string tempPath(const std::string& name) {
    static const PrivateFolder folder;
    return folder.path + "/" + name;
}

struct Image {  // plain interleaved 8-bit samples
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> data;
};

inline bool writePnm(const std::string& path, const Image& im) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P%c\n%d %d\n255\n", im.channels == 1 ? '5' : '6', im.width, im.height);
    std::fwrite(im.data.data(), 1, im.data.size(), f);
    return std::fclose(f) == 0;
}

// Reads P4 (as 0/255 bytes), P5 and P6 with maxval 255.
inline bool readPnm(const std::string& path, Image* im) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {0};
    int maxval = 1;
    bool ok = std::fscanf(f, "%2s %d %d", magic, &im->width, &im->height) == 3;
    if (ok && magic[1] != '4') ok = std::fscanf(f, "%d", &maxval) == 1 && maxval == 255;
    std::fgetc(f);
    if (ok) {
        im->channels = magic[1] == '6' ? 3 : 1;
        im->data.assign(size_t(im->width) * im->height * im->channels, 0);
        if (magic[1] == '4') {
            const size_t rowBytes = size_t(im->width + 7) / 8;
            std::vector<uint8_t> row(rowBytes);
            for (int y = 0; y < im->height && ok; ++y) {
                ok = std::fread(row.data(), 1, row.size(), f) == row.size();
                for (int x = 0; x < im->width; ++x)  // PBM: a set bit is black
                    im->data[size_t(y) * im->width + x] = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
            }
        } else {
            ok = std::fread(im->data.data(), 1, im->data.size(), f) == im->data.size();
        }
    }
    std::fclose(f);
    return ok;
}

// An 8-bit bitmap of the given type copied from a grey or RGB image.
inline Image fromBitmapRgb(const BitmapRecord& bm, int channels) {
    Image im;
    im.width = bm.width;
    im.height = bm.height;
    im.channels = channels;
    for (int y = 0; y < bm.height; ++y)
        for (int x = 0; x < bm.width; ++x)
            for (int c = 0; c < channels; ++c)
                im.data.push_back(bitmapRow(&bm, y)[size_t(x) * bm.bytesPerPixel + c]);
    return im;
}

}  // namespace oracle
