#pragma once
// Helpers of the Exif tests: a small TIFF/Exif block builder, outside tools
// run with an argument list, a private temporary folder and JPEG splicing.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/metadata_types.h"

typedef std::vector<uint8_t> Bytes;

struct TestEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes data;   // in the block's byte order
};

// Builds "Exif\0\0" + TIFF with IFD0, optional Exif, interoperability, GPS
// and thumbnail IFDs; pointer tags and the thumbnail tags are added.
struct ExifBuilder {
    bool bigEndian = false;
    std::vector<TestEntry> ifd0, exif, interop, gps, ifd1;
    Bytes thumbnail;

    Bytes u16(std::initializer_list<uint32_t> v) const;
    Bytes u32(std::initializer_list<uint32_t> v) const;
    Bytes rationals(std::initializer_list<uint32_t> numDen) const;
    static Bytes ascii(const std::string& s);

    void add(std::vector<TestEntry>& ifd, uint16_t tag, uint16_t type, uint32_t count, Bytes data) {
        ifd.push_back({tag, type, count, std::move(data)});
    }
    void addShort(std::vector<TestEntry>& ifd, uint16_t tag, uint32_t v) { add(ifd, tag, 3, 1, u16({v})); }
    void addLong(std::vector<TestEntry>& ifd, uint16_t tag, uint32_t v) { add(ifd, tag, 4, 1, u32({v})); }
    void addRational(std::vector<TestEntry>& ifd, uint16_t tag, uint32_t n, uint32_t d) {
        add(ifd, tag, 5, 1, rationals({n, d}));
    }
    void addAscii(std::vector<TestEntry>& ifd, uint16_t tag, const std::string& s) {
        Bytes b = ascii(s);
        add(ifd, tag, 2, uint32_t(b.size()), b);
    }
    Bytes build() const;
};

// A chain of one node (owned by the caller; free with metadataFreeChain).
MetadataBlock* makeNode(uint32_t kind, const Bytes& bytes);

// Runs a program found on PATH with the arguments; -1 when it cannot start.
int runTool(const std::vector<std::string>& args, std::string* out = nullptr);
bool haveTool(const char* name);

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    // Removes the folder now; a child that ends with std::exit never runs the destructor.
    void remove();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);

// The payload of the first APPn segment whose payload starts with prefix.
Bytes jpegSegment(const Bytes& jpeg, uint8_t marker, const std::string& prefix);
// The JPEG with every APP1/APP13 segment removed and one new segment after SOI.
Bytes jpegWithSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload);
