#pragma once
// Helpers of the TIFF tests: running the outside tools that make and check
// the test files, and small file utilities.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/ops/pnm_oracle.h"

namespace tifftest {

inline bool haveTool(const std::string& name) { return oracle::toolExists(name.c_str()); }

// 0 when the tool ran and exited 0 (stdout goes to outPath when given).
inline int runTool(const std::vector<std::string>& args, const std::string& outPath = std::string()) {
    return oracle::run(args, outPath) ? 0 : 1;
}

using fmtest::readFile;
using fmtest::writeFile;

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

namespace tifftest {

// Runs a tool with stdout and stderr both going to outPath; true on exit 0.
inline bool runCapture(const std::vector<std::string>& args, const std::string& outPath) {
    return oracle::run(args, outPath, true);
}

inline std::string readText(const std::string& path) {
    const std::vector<uint8_t> b = readFile(path);
    return std::string(b.begin(), b.end());
}

// Where the entry of `tag` sits in the first IFD of a little-endian classic
// TIFF; 0 when absent.
inline size_t ifdEntry(const std::vector<uint8_t>& f, uint16_t tag) {
    auto u16 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
    const size_t ifd = u16(4) | u16(6) << 16;
    for (uint32_t i = 0; i < u16(ifd); ++i)
        if (u16(ifd + 2 + 12 * size_t(i)) == tag) return ifd + 2 + 12 * size_t(i);
    return 0;
}

// Where value `index` of the SHORT or LONG array of the IFD entry at `entry`
// sits in a little-endian classic TIFF, and its width in bytes.
inline size_t arrayValueAt(const std::vector<uint8_t>& f, size_t entry, uint32_t index, size_t* width) {
    auto u32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
    *width = f[entry + 2] == 3 ? 2 : 4;
    return (u32(entry + 4) * *width <= 4 ? entry + 8 : u32(entry + 8)) + index * *width;
}

inline size_t arrayValue(const std::vector<uint8_t>& f, size_t entry, uint32_t index) {
    size_t width = 0;
    const size_t at = arrayValueAt(f, entry, index, &width);
    size_t v = 0;
    for (size_t k = 0; k < width; ++k) v |= size_t(f[at + k]) << (8 * k);
    return v;
}

inline void setArrayValue(std::vector<uint8_t>& f, size_t entry, uint32_t index, size_t v) {
    size_t width = 0;
    const size_t at = arrayValueAt(f, entry, index, &width);
    for (size_t k = 0; k < width; ++k) f[at + k] = uint8_t(v >> (8 * k));
}

}  // namespace tifftest
