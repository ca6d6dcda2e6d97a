#pragma once
// Helpers of the PNG, MNG and PNM tests: PNG files built chunk by chunk,
// PAM output of netpbm read back, loaded bitmaps flattened to RGBA.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace pngtest {

typedef std::vector<uint8_t> Bytes;

inline void put32(Bytes* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(v >> s));
}

inline void chunk(Bytes* out, const char* type, const Bytes& data) {
    put32(out, uint32_t(data.size()));
    const size_t at = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out->data() + at, uInt(4 + data.size()))));
}

inline Bytes signature() { return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// Puts right CRCs on every whole chunk after a test changed their data.
inline void fixCrcs(Bytes* b) {
    for (size_t at = 8; at + 12 <= b->size();) {
        const size_t length = size_t((*b)[at]) << 24 | size_t((*b)[at + 1]) << 16 | size_t((*b)[at + 2]) << 8 | (*b)[at + 3];
        if (at + 12 + length > b->size()) return;
        const uint32_t crc = uint32_t(crc32(0, b->data() + at + 4, uInt(4 + length)));
        for (int k = 0; k < 4; ++k) (*b)[at + 8 + length + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        at += 12 + length;
    }
}

inline Bytes ihdr(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0) {
    Bytes d;
    put32(&d, w);
    put32(&d, h);
    d.push_back(uint8_t(depth));
    d.push_back(uint8_t(colorType));
    d.push_back(0);
    d.push_back(0);
    d.push_back(uint8_t(interlace));
    return d;
}

// zlib stream (or raw deflate) of rows that each get filter byte 0.
inline Bytes deflateRows(const Bytes& rows, size_t rowBytes, bool raw = false) {
    Bytes filtered;
    for (size_t at = 0; at < rows.size(); at += rowBytes) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), rows.begin() + long(at), rows.begin() + long(at + rowBytes));
    }
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline Bytes text(const std::string& key, const std::string& value) {
    Bytes d(key.begin(), key.end());
    d.push_back(0);
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

// zlib-compressed bytes.
inline Bytes zlibOf(const Bytes& data) {
    uLongf n = compressBound(uLong(data.size()));
    Bytes z(n);
    compress(z.data(), &n, data.data(), uLong(data.size()));
    z.resize(n);
    return z;
}

// Chunk data of iCCP, zTXt and an uncompressed iTXt without language.
inline Bytes iccpChunk(const Bytes& profile) {
    Bytes d = text("ICC profile", "");
    d.push_back(0);  // compression method
    const Bytes z = zlibOf(profile);
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

inline Bytes ztxt(const std::string& key, const std::string& value) {
    Bytes d = text(key, "");
    d.push_back(0);
    const Bytes z = zlibOf(Bytes(value.begin(), value.end()));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

inline Bytes itxt(const std::string& key, const std::string& value) {
    Bytes d = text(key, "");
    d.insert(d.end(), {0, 0, 0, 0});  // not compressed, method, empty language and translated key
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

// A simple non-interlaced PNG from raw rows.
struct Simple {
    uint32_t width = 4, height = 3;
    int depth = 8, colorType = 2;
    Bytes rows, plte, trns;
    std::vector<std::pair<std::string, Bytes>> before;  // chunks ahead of IDAT
    std::vector<std::pair<std::string, Bytes>> after;   // chunks after IDAT
};

inline size_t rowBytesOf(uint32_t w, int depth, int colorType) {
    const int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : 4;
    return (size_t(w) * channels * depth + 7) / 8;
}

inline Bytes build(const Simple& s) {
    Bytes out = signature();
    chunk(&out, "IHDR", ihdr(s.width, s.height, s.depth, s.colorType));
    if (!s.plte.empty()) chunk(&out, "PLTE", s.plte);
    if (!s.trns.empty()) chunk(&out, "tRNS", s.trns);
    for (const auto& c : s.before) chunk(&out, c.first.c_str(), c.second);
    chunk(&out, "IDAT", deflateRows(s.rows, rowBytesOf(s.width, s.depth, s.colorType)));
    for (const auto& c : s.after) chunk(&out, c.first.c_str(), c.second);
    chunk(&out, "IEND", {});
    return out;
}

// A file that deletes itself.
// The reserved base name stays until the end, so no other test process can
// be handed the same name while this one uses it.
struct TempFile {
    std::string base, path;
    explicit TempFile(const std::string& suffix, const Bytes& bytes = Bytes()) {
        char name[kTempNameSize];
        tempFileName(name);
        base = name;
        path = base + suffix;
        if (!bytes.empty()) fmtest::writeFile(path, bytes);
    }
    ~TempFile() {
        fileDelete(path.c_str());
        fileDelete(base.c_str());
    }
};

// RGBA of a loaded 8-bit bitmap (alpha 255 where the type has none).
inline Bytes rgbaOf(const BitmapRecord& bm) {
    Bytes out;
    out.reserve(size_t(bm.width) * bm.height * 4);
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* row = bitmapRow(&bm, y);
        for (int32_t x = 0; x < bm.width; ++x) {
            uint8_t r, g, b, a = 255;
            switch (bm.pixelType) {
            case kPixBilevel: r = g = b = bitRowGet(row, x) ? 255 : 0; break;
            case kPixGrey: r = g = b = row[x]; break;
            case kPixPalette:
                r = bm.palette[kPalRed + row[x]];
                g = bm.palette[kPalGreen + row[x]];
                b = bm.palette[kPalBlue + row[x]];
                if (bm.palette[kPalAlphaValid]) a = bm.palette[kPalAlpha + row[x]];
                break;
            case kPixRgba: {
                const uint8_t* p = row + size_t(x) * 4;
                r = p[0], g = p[1], b = p[2], a = p[3];
                break;
            }
            case kPixArgb: {
                const uint8_t* p = row + size_t(x) * 4;
                a = p[0], r = p[1], g = p[2], b = p[3];
                break;
            }
            case kPixAbgr: {
                const uint8_t* p = row + size_t(x) * 4;
                a = p[0], b = p[1], g = p[2], r = p[3];
                break;
            }
            case kPixBgra: {
                const uint8_t* p = row + size_t(x) * 4;
                r = p[2], g = p[1], b = p[0], a = p[3];
                break;
            }
            case kPixBgr: {
                const uint8_t* p = row + size_t(x) * 3;
                r = p[2], g = p[1], b = p[0];
                break;
            }
            default: {
                const uint8_t* p = row + size_t(x) * 3;
                r = p[0], g = p[1], b = p[2];
                break;
            }
            }
            out.insert(out.end(), {r, g, b, a});
        }
    }
    return out;
}

// netpbm's output as 8-bit RGBA: PAM through the shared reader, PBM, PGM
// and PPM here (16-bit samples keep their high byte).
struct Pam {
    int width = 0, height = 0;
    Bytes rgba;
};

inline bool readPam(const std::string& path, Pam* pam) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {0};
    bool ok = std::fread(magic, 1, 2, f) == 2;
    if (ok && magic[1] == '7') {
        std::fclose(f);
        return fmtest::readPamRgba(path, &pam->width, &pam->height, &pam->rgba);
    }
    int maxval = 1;
    ok = ok && magic[0] == 'P' && magic[1] >= '4' && magic[1] <= '6' &&
         std::fscanf(f, "%d %d", &pam->width, &pam->height) == 2 && pam->width > 0 && pam->height > 0;
    if (ok && magic[1] != '4') ok = std::fscanf(f, "%d", &maxval) == 1 && maxval >= 1 && maxval <= 65535;
    ok = ok && std::fgetc(f) != EOF;
    const int channels = magic[1] == '6' ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
    const size_t rowBytes = magic[1] == '4' ? size_t(pam->width + 7) / 8 : size_t(pam->width) * channels * bytes;
    Bytes row(ok ? rowBytes : 0);
    for (int y = 0; ok && y < pam->height; ++y) {
        ok = std::fread(row.data(), 1, rowBytes, f) == rowBytes;
        for (int x = 0; ok && x < pam->width; ++x) {
            uint8_t v[3];
            for (int c = 0; c < channels; ++c) {
                const size_t at = (size_t(x) * channels + c) * bytes;
                if (magic[1] == '4')
                    v[c] = (row[size_t(x) >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;  // a set bit is black
                else
                    v[c] = bytes == 2 ? row[at] : uint8_t(row[at] * 255 / maxval);
            }
            pam->rgba.insert(pam->rgba.end(), {v[0], v[channels == 3 ? 1 : 0], v[channels == 3 ? 2 : 0], 255});
        }
    }
    std::fclose(f);
    return ok;
}

inline bool pngtopam(const std::string& png, Pam* pam, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"pngtopam"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(png);
    const std::string out = oracle::tempPath("pngtopam.pam"), eight = oracle::tempPath("pamdepth.pam");
    // Deep files come to 8 bits through netpbm's pamdepth, which rounds as we do.
    const bool ok = oracle::run(args, out) && oracle::run({"pamdepth", "255", out}, eight) && readPam(eight, pam);
    std::remove(out.c_str());
    std::remove(eight.c_str());
    return ok;
}

// First difference of two RGBA buffers, for failure messages.
inline ::testing::AssertionResult sameRgba(const Bytes& a, const Bytes& b, int width, bool compareAlpha = true) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " vs " << b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (!compareAlpha && i % 4 == 3) continue;
        if (a[i] != b[i])
            return ::testing::AssertionFailure()
                   << "pixel " << (i / 4) % size_t(width) << "," << (i / 4) / size_t(width) << " channel " << i % 4
                   << ": " << int(a[i]) << " vs " << int(b[i]);
    }
    return ::testing::AssertionSuccess();
}

// The built-in sRGB profile, serialised. Made once: a fresh profile carries
// the clock time in its header, so two made a second apart differ.
inline Bytes srgbProfile() {
    static const Bytes kProfile = [] {
        IccProfile p = iccOpenNamedProfile("*sRGB");
        int32_t n = 0;
        uint8_t* bytes = iccSaveProfile(p, &n);
        iccCloseProfile(p);
        Bytes out(bytes, bytes + n);
        std::free(bytes);
        return out;
    }();
    return kProfile;
}

inline LoadParams loadParams(uint32_t flags = 0, int32_t page = 0) {
    LoadParams p;
    loadParamsInit(&p);
    p.flags |= flags;
    p.page = page;
    return p;
}

// Chunk types of a PNG file in order.
inline std::vector<std::string> chunkTypes(const Bytes& file) {
    std::vector<std::string> out;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                           file[at + 3];
        out.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        at += 12 + size_t(n);
    }
    return out;
}

// The data of the first chunk of a type, empty when absent.
inline Bytes chunkData(const Bytes& file, const char* type) {
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                           file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0 && at + 8 + n <= file.size())
            return Bytes(file.begin() + long(at + 8), file.begin() + long(at + 8 + n));
        at += 12 + size_t(n);
    }
    return Bytes();
}

}  // namespace pngtest
