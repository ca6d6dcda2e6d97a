#pragma once
// Helpers of the JPEG tests over the shared format helpers: files as byte
// strings (markers are spliced by hand), a marker walker, loads with any
// LoadParams and a read context that records the header a reader announces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace jpegtest {

using Bytes = std::string;
using fmtest::Loaded;

inline Bytes readBytes(const std::string& path) {
    const fmtest::Bytes b = fmtest::readFile(path);
    return Bytes(b.begin(), b.end());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    fmtest::writeFile(path, fmtest::Bytes(bytes.begin(), bytes.end()));
}

// A deterministic photo-like picture.
inline oracle::Image makePicture(int width, int height, bool grey, unsigned seed = 1) {
    oracle::Image im;
    im.width = width;
    im.height = height;
    im.channels = grey ? 1 : 3;
    unsigned s = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            s = s * 1103515245u + 12345u;
            const int noise = int((s >> 16) & 15);
            const int r = (x * 255 / (width > 1 ? width - 1 : 1) + noise) & 255;
            const int g = (y * 255 / (height > 1 ? height - 1 : 1) + (x ^ y)) & 255;
            const int b = ((x + y) * 3 + noise * 4) & 255;
            if (grey) {
                im.data.push_back(uint8_t((r + g + b) / 3));
            } else {
                im.data.push_back(uint8_t(r));
                im.data.push_back(uint8_t(g));
                im.data.push_back(uint8_t(b));
            }
        }
    return im;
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

inline LoadParams defaultParams() {
    LoadParams p;
    loadParamsInit(&p);
    return p;
}

inline void load(const std::string& path, Loaded* out, uint32_t flags = 0, LoadParams p = defaultParams()) {
    p.flags |= flags;
    out->result = imageLoad(path.c_str(), &out->bm, &p, &out->info);
}

// A read context that records what a reader announces and stops there.
struct Capture {
    ReadContext ctx;
    ImageHeaderRecord header{};
    static ImageResult begin(ReadContext* c, ImageHeaderRecord* h) {
        reinterpret_cast<Capture*>(c)->header = *h;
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

// The library's messages while it lives.
struct MessageLog {
    std::vector<std::string> lines;
    MessageLog() {
        librarySetMessageSink([](const char* t, void* u) { static_cast<MessageLog*>(u)->lines.push_back(t); }, this);
    }
    ~MessageLog() { librarySetMessageSink(nullptr, nullptr); }
    bool holds(const std::string& text) const {
        for (const std::string& l : lines)
            if (l == text) return true;
        return false;
    }
};

// exiftool's binary dump of one tag group.
inline Bytes exiftoolBlock(const char* tag, const std::string& path) {
    const std::string out = oracle::tempPath("exiftool.bin");
    EXPECT_TRUE(oracle::run({"exiftool", "-b", tag, path}, out)) << tag;
    const Bytes b = readBytes(out);
    std::remove(out.c_str());
    return b;
}

}  // namespace jpegtest
