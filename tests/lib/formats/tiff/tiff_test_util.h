#pragma once
// Helpers of the TIFF tests: running the outside tools that make and check
// the test files, and small file utilities.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace tifftest {

inline bool haveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string full = p.substr(start, end - start) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs a tool with an argument list (no shell); stdout goes to outPath when given.
inline int runTool(const std::vector<std::string>& args, const std::string& outPath = std::string()) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!outPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A private folder for one test's files, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/brimsel-tiff-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { runTool({"rm", "-rf", path}); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A deterministic test picture as a binary PBM (P4), 1 = black.
inline std::vector<uint8_t> makePbm(int w, int h, std::vector<uint8_t>* rows) {
    const int rb = (w + 7) / 8;
    rows->assign(size_t(rb) * h, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < (h / 3) * (h / 3);
            const bool stripe = ((x / 7 + y / 5) % 3) == 0;
            const bool noise = ((seed >> 16) & 63) == 0;
            if (disc != stripe || noise) (*rows)[size_t(y) * rb + x / 8] |= uint8_t(0x80 >> (x & 7));
        }
    std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    std::vector<uint8_t> file(head.begin(), head.end());
    file.insert(file.end(), rows->begin(), rows->end());
    return file;
}

}  // namespace tifftest
