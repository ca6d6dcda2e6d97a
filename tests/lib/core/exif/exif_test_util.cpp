/*
 * Builds Exif blocks byte by byte, splices segments into JPEG data, and gives tests external
 * programs, temporary folders and whole-file reads and writes. Byte order is a setting of the
 * builder, and its encoders and the block assembly must run under the same setting, because entry
 * data is stored already encoded. Block assembly works on copies of the entry lists, so it can be
 * repeated on one builder. The JPEG functions share one segment walk that stops at the scan data.
 */
#include "exif_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

// Keeps the low 16 bits of each value. 0x0112 becomes 01 12 in big-endian order and 12 01 in
// little-endian order.
Bytes ExifBuilder::u16(std::initializer_list<uint32_t> v) const {
    Bytes b;
    for (uint32_t x : v) {
        for (int i = 0; i < 2; ++i) b.push_back(uint8_t(x >> (8 * (bigEndian ? 1 - i : i))));
    }
    return b;
}

Bytes ExifBuilder::u32(std::initializer_list<uint32_t> v) const {
    Bytes b;
    for (uint32_t x : v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * (bigEndian ? 3 - i : i))));
    }
    return b;
}

Bytes ExifBuilder::rationals(std::initializer_list<uint32_t> numDen) const { return u32(numDen); }

Bytes ExifBuilder::ascii(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes ExifBuilder::build() const {
    // IFD order in the block: 0 IFD0, 1 Exif, 2 interop, 3 GPS, 4 IFD1.
    std::vector<TestEntry> ifds[5] = {ifd0, exif, interop, gps, ifd1};
    // The Exif IFD is also written when just interop has entries, since the pointer to interop
    // lives inside it.
    const bool present[5] = {true, !exif.empty() || !interop.empty(), !interop.empty(), !gps.empty(),
                             !ifd1.empty() || !thumbnail.empty()};
    // Placeholders for pointers, patched once offsets are known.
    if (present[1]) ifds[0].push_back({34665, 4, 1, u32({0})});
    if (present[3]) ifds[0].push_back({34853, 4, 1, u32({0})});
    if (present[2]) ifds[1].push_back({40965, 4, 1, u32({0})});
    // These entries must exist before sorting and layout, because the entry count determines the
    // size of the IFD.
    if (!thumbnail.empty()) {
        ifds[4].push_back({513, 4, 1, u32({0})});
        ifds[4].push_back({514, 4, 1, u32({uint32_t(thumbnail.size())})});
    }
    // TIFF wants entries in ascending tag order. The stable sort keeps duplicate tags in the order
    // they were added.
    for (auto& i : ifds)
        std::stable_sort(i.begin(), i.end(), [](const TestEntry& a, const TestEntry& b) { return a.tag < b.tag; });
    uint32_t offsets[5] = {};
    // The first IFD follows the 8-byte TIFF header: byte order mark, the number 42 and the offset
    // of IFD0.
    uint32_t at = 8;
    for (int k = 0; k < 5; ++k) {
        if (!present[k]) continue;
        offsets[k] = at;
        // Two bytes of entry count, 12 per entry and 4 for the next-IFD offset. An IFD0 with two
        // entries takes 30 bytes, so the next IFD starts at 38.
        at += 2 + 12 * uint32_t(ifds[k].size()) + 4;
    }
    // Replaces four placeholder bytes with four others, so the offsets already computed stay
    // valid.
    auto patch = [&](std::vector<TestEntry>& ifd, uint16_t tag, uint32_t v) {
        for (TestEntry& e : ifd)
            if (e.tag == tag) e.data = u32({v});
    };
    patch(ifds[0], 34665, offsets[1]);
    patch(ifds[0], 34853, offsets[3]);
    patch(ifds[1], 40965, offsets[2]);
    // Out-of-line values follow the IFDs, the thumbnail comes last.
    Bytes values;
    std::vector<std::vector<uint32_t>> valueAt(5);
    for (int k = 0; k < 5; ++k)
        for (const TestEntry& e : ifds[k]) {
            // Up to four bytes fit in the entry itself; anything longer goes to the value area.
            // The choice rests on the actual data size, not on type and count, so a test can
            // declare a count that disagrees with its data.
            if (e.data.size() > 4) {
                valueAt[k].push_back(at + uint32_t(values.size()));
                values.insert(values.end(), e.data.begin(), e.data.end());
                // The IFDs end on an even offset, so padding odd lengths keeps the later values
                // and the thumbnail even as well.
                if (values.size() & 1) values.push_back(0);
            } else {
                // The unused zero keeps valueAt[k] index for index with ifds[k], which the writing
                // loop depends on.
                valueAt[k].push_back(0);
            }
        }
    const uint32_t thumbAt = at + uint32_t(values.size());
    patch(ifds[4], 513, thumbAt);
    Bytes t;
    for (uint8_t c : {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')}) t.push_back(c);
    for (uint8_t c : u16({42})) t.push_back(c);
    for (uint8_t c : u32({8})) t.push_back(c);
    for (int k = 0; k < 5; ++k) {
        if (!present[k]) continue;
        Bytes n = u16({uint32_t(ifds[k].size())});
        t.insert(t.end(), n.begin(), n.end());
        for (size_t i = 0; i < ifds[k].size(); ++i) {
            const TestEntry& e = ifds[k][i];
            Bytes head = u16({e.tag, e.type});
            Bytes c = u32({e.count});
            t.insert(t.end(), head.begin(), head.end());
            t.insert(t.end(), c.begin(), c.end());
            Bytes field = e.data.size() > 4 ? u32({valueAt[k][i]}) : e.data;
            // Short values sit at the start of the field in either byte order: the 16-bit value 6
            // gives 06 00 00 00 or 00 06 00 00.
            field.resize(4, 0);
            t.insert(t.end(), field.begin(), field.end());
        }
        Bytes next = u32({k == 0 && present[4] ? offsets[4] : 0});
        t.insert(t.end(), next.begin(), next.end());
    }
    t.insert(t.end(), values.begin(), values.end());
    t.insert(t.end(), thumbnail.begin(), thumbnail.end());
    // Offsets count from the TIFF header, not from the block start, so offset 38 is found at block
    // index 44.
    Bytes block(6 + t.size(), 0);
    std::memcpy(block.data(), "Exif", 4);
    std::memcpy(block.data() + 6, t.data(), t.size());
    return block;
}

MetadataBlock* makeNode(uint32_t kind, const Bytes& bytes) {
    MetadataBlock* n = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    n->kind = kind;
    n->size = int32_t(bytes.size());
    // At least one byte is requested because malloc(0) may return null.
    n->data = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(n->data, bytes.data(), bytes.size());
    return n;
}

// The first argument names the program. The result is its exit code, or -1 also when a signal
// ended it; out is left untouched if the start fails.
int runTool(const std::vector<std::string>& args, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end, otherwise read would never report end of file.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t got;
    while (rc == 0 && (got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(got));
    close(fds[0]);
    if (rc != 0) return -1;
    int status = 0;
    // Waiting comes after draining the pipe; a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const char* name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

TempDir::TempDir() {
    // A writable array is needed, as mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/brimsel-exif-XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = d ? d : "/tmp";
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    std::error_code ec;
    // The shared /tmp is the fallback path and also marks a folder already removed, so it must not
    // be deleted. This makes a second call, such as the one from the destructor, harmless.
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
    path = "/tmp";
}

Bytes readFile(const std::string& path) {
    // A file that cannot be opened yields empty bytes, just like an empty file.
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {

// Calls visit(marker, segment start, payload start, payload size) up to SOS.
template <typename Visit>
void forEachSegment(const Bytes& jpeg, Visit visit) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xDA) break;
        // The big-endian length includes its own two bytes: 00 10 means 16, so 14 bytes of
        // payload, and the next marker lies 18 bytes after this one.
        const size_t len = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        // A length below 2 would make len - 2 wrap around.
        if (len < 2 || pos + 2 + len > jpeg.size()) break;
        visit(marker, pos, pos + 4, len - 2);
        pos += 2 + len;
    }
}

}  // namespace

Bytes jpegSegment(const Bytes& jpeg, uint8_t marker, const std::string& prefix) {
    Bytes found;
    // The walk cannot be stopped from the visitor, so this flag keeps later matches from replacing
    // the first.
    bool done = false;
    forEachSegment(jpeg, [&](uint8_t m, size_t, size_t payload, size_t size) {
        if (done || m != marker || size < prefix.size()) return;
        if (std::memcmp(jpeg.data() + payload, prefix.data(), prefix.size()) != 0) return;
        found.assign(jpeg.begin() + long(payload), jpeg.begin() + long(payload + size));
        done = true;
    });
    return found;
}

Bytes jpegWithSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
    Bytes out = {0xFF, 0xD8};
    // The length field has 16 bits, so the payload may hold at most 65533 bytes.
    const size_t len = payload.size() + 2;
    for (uint8_t c : {uint8_t(0xFF), marker, uint8_t(len >> 8), uint8_t(len)}) out.push_back(c);
    out.insert(out.end(), payload.begin(), payload.end());
    size_t rest = 2;
    forEachSegment(jpeg, [&](uint8_t m, size_t start, size_t p, size_t size) {
        if (m != 0xE1 && m != 0xED) out.insert(out.end(), jpeg.begin() + long(start), jpeg.begin() + long(p + size));
        // Advances past dropped segments too, so that the final copy starts where the walk
        // stopped, normally at SOS, and brings the scan data over unchanged.
        rest = p + size;
    });
    out.insert(out.end(), jpeg.begin() + long(rest), jpeg.end());
    return out;
}
