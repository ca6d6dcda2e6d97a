#pragma once
// Helpers of the workstation format tests: source pictures, outside
// decoders, byte builders and loads through a named format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace ws {

using fmtest::Bytes;

inline void put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
inline void put16be(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void put16le(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void put32be(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void put32le(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A picture with smooth areas and noise; channels 1 or 3; with `colours`
// above 0 the values are limited to that many levels per pixel class.
inline oracle::Image picture(int w, int h, int channels, int colours = 0, uint32_t seed = 7) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            const int noise = (s >> 16) % 9 == 0 ? int((s >> 8) & 0xFF) : -1;
            for (int c = 0; c < channels; ++c) {
                int v = noise >= 0 ? (noise + 70 * c) & 0xFF : (x * 7 + y * 3 + c * 60) & 0xFF;
                if (x > w / 2 && y < h / 2) v = 200 - 40 * c;  // a flat area for run-length coders
                if (colours > 0) v = (((x / 5 + y / 3 + c) % colours) * 255) / (colours > 1 ? colours - 1 : 1);
                im.data.push_back(uint8_t(v));
            }
        }
    return im;
}

// Palette indices below `colours`, one channel.
inline oracle::Image indices(int w, int h, int colours) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.data.push_back(uint8_t((x / 2 + y * 5 + (x * y) % 7) % colours));
    return im;
}

// Grey 0/255 picture as a binary PBM file.
inline bool writePbm(const std::string& path, const oracle::Image& grey) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P4\n%d %d\n", grey.width, grey.height);
    for (int y = 0; y < grey.height; ++y) {
        std::vector<uint8_t> row(size_t(grey.width + 7) / 8, 0);
        for (int x = 0; x < grey.width; ++x)
            if (grey.data[size_t(y) * grey.width + x] < 128) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

inline oracle::Image bilevel(int w, int h) {
    oracle::Image im = picture(w, h, 1);
    for (uint8_t& v : im.data) v = v < 128 ? 0 : 255;
    return im;
}

inline oracle::Image asRgb(const oracle::Image& im) {
    if (im.channels == 3) return im;
    oracle::Image out = im;
    out.channels = 3;
    out.data.clear();
    for (uint8_t v : im.data) out.data.insert(out.data.end(), {v, v, v});
    return out;
}

// Runs a decoder that writes any PNM to standard output and brings its
// result to 8-bit RGB (pamdepth for deeper maxvals).
inline bool decodeWithTool(const std::vector<std::string>& args, oracle::Image* out) {
    const std::string raw = oracle::tempPath("ws_tool.pnm");
    const std::string flat = oracle::tempPath("ws_tool8.pnm");
    bool ok = oracle::run(args, raw);
    if (ok && !oracle::readPnm(raw, out)) ok = oracle::run({"pamdepth", "255", raw}, flat) && oracle::readPnm(flat, out);
    std::remove(raw.c_str());
    std::remove(flat.c_str());
    if (ok) *out = asRgb(*out);
    return ok;
}

// Runs an encoder from a source file to an output file (stdout redirected).
inline bool encodeWithTool(const std::vector<std::string>& args, const std::string& outPath) {
    return oracle::run(args, outPath);
}

inline int formatIndex(const char* name) { return formatIndexByName(name); }

// A bitmap of the given type from an 8-bit picture (grey for bilevel and
// grey, RGB otherwise; palette bitmaps take the grey values as indices
// into a made-up palette).
inline bool bitmapFrom(BitmapRecord* bm, uint16_t type, const oracle::Image& im) {
    if (bitmapAllocate(bm, type, 4, im.width, im.height) != kImageOk) return false;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const uint8_t* p = im.data.data() + (size_t(y) * im.width + x) * size_t(im.channels);
            uint8_t* row = bitmapRow(bm, y);
            switch (type) {
            case kPixBilevel: bitRowPut(row, x, p[0] >= 128); break;
            case kPixGrey:
            case kPixPalette: row[x] = p[0]; break;
            case kPixRgba:
                for (int c = 0; c < 3; ++c) row[4 * x + c] = p[c % im.channels];
                row[4 * x + 3] = uint8_t(x * 9 + y);
                break;
            default:
                for (int c = 0; c < 3; ++c) row[3 * x + c] = p[c % im.channels];
            }
        }
    if (type == kPixPalette)
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(i * 37);
            bm->palette[kPalGreen + i] = uint8_t(255 - i);
            bm->palette[kPalBlue + i] = uint8_t(i * 11);
        }
    return true;
}

inline ImageResult save(BitmapRecord* bm, const char* format, const std::string& path, int compression = 0) {
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndex(format));
    p.compression = int16_t(compression);
    return imageSave(path.c_str(), bm, &p);
}

}  // namespace ws
