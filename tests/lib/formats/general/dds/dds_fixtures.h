#pragma once
// DirectDraw Surface files built byte by byte, and Pillow as the decoder the
// reader is checked against.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"

namespace ddstest {

typedef std::vector<uint8_t> Bytes;

constexpr uint32_t kDxt1 = 0x31545844, kDxt3 = 0x33545844, kDxt5 = 0x35545844, kDx10 = 0x30315844;

struct DdsLayout {
    uint32_t flags = 0x1007;
    uint32_t width = 4, height = 4;
    uint32_t pitch = 0;
    uint32_t mipCount = 0;
    uint32_t fourCc = 0;
    uint32_t bits = 0;
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    uint32_t caps2 = 0;
    uint32_t pfFlags = 0;  // 0: FourCC or RGB by the FourCC
    bool dx10 = false;
    uint32_t dxgi = 0;
    Bytes data;
};

inline void putLe32(Bytes* b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b->push_back(uint8_t(v >> (8 * k)));
}

inline Bytes buildDds(const DdsLayout& s) {
    Bytes b = {'D', 'D', 'S', ' '};
    const uint32_t words[31] = {124, s.flags, s.height, s.width, s.pitch, 0, s.mipCount, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 32, s.pfFlags ? s.pfFlags : s.fourCc ? 4u : 0x40u, s.fourCc, s.bits, s.red, s.green, s.blue, s.alpha,
                                0x1000, s.caps2, 0, 0, 0};
    for (uint32_t w : words) putLe32(&b, w);
    if (s.dx10)
        for (uint32_t w : {s.dxgi, 3u, 0u, 1u, 0u}) putLe32(&b, w);
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

// A DXT1 block of one 5-6-5 colour (both end points equal, every index 0).
inline Bytes flatDxt1(uint16_t c) { return {uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0}; }

// "W H\n" and RGBA bytes, as the oracle scripts leave them.
inline bool sizedRgba(const Bytes& b, int* width, int* height, Bytes* rgba) {
    size_t nl = 0;
    while (nl < b.size() && b[nl] != '\n') ++nl;
    if (std::sscanf(std::string(b.begin(), b.begin() + long(nl)).c_str(), "%d %d", width, height) != 2) return false;
    rgba->assign(b.begin() + long(nl) + 1, b.end());
    return rgba->size() == size_t(*width) * size_t(*height) * 4;
}

// Pillow's decode as RGBA; false when it cannot read the file.
inline bool pillowRgba(const std::string& path, int* width, int* height, Bytes* rgba) {
    const std::string out = oracle::tempPath("pil.rgba");
    const bool ran = oracle::run({"/usr/bin/python3", "-c",
                                  "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
                                  "open(sys.argv[2], 'wb').write(b'%d %d\\n' % im.size + im.tobytes())",
                                  path, out});
    const Bytes b = fmtest::readFile(out);
    std::remove(out.c_str());
    if (!ran) return false;
    return sizedRgba(b, width, height, rgba);
}

inline bool havePillow() {
    return oracle::run({"/usr/bin/python3", "-c", "import PIL.DdsImagePlugin"});
}

// A 16-byte block written from its lowest bit up.
struct BlockBits {
    Bytes bytes = Bytes(16, 0);
    int pos = 0;
    BlockBits& put(uint32_t value, int count) {
        for (int k = 0; k < count; ++k, ++pos)
            if (value >> k & 1) bytes[size_t(pos / 8)] |= uint8_t(1 << (pos % 8));
        return *this;
    }
};

// oiiotool's decode as 8-bit RGBA (channels a file lacks: 0, alpha 255);
// false when it cannot read the file. Floats are clamped to 0..1 and
// rounded to 8 bits, as its own conversion to uint8 does.
inline bool oiioRgba(const std::string& path, int* width, int* height, Bytes* rgba) {
    const std::string out = oracle::tempPath("oiio.rgba");
    const std::string tif = oracle::tempPath("oiio.tif");
    const bool ran =
        oracle::run({"/usr/bin/oiiotool", path, "-d", "uint8", "--compression", "none", "-o", tif}) &&
        oracle::run({"/usr/bin/python3", "-c",
                     "import sys, numpy, tifffile\n"
                     "a = tifffile.imread(sys.argv[1])\n"
                     "a = a.reshape(a.shape[0], a.shape[1], -1)\n"
                     "h, w, n = a.shape\n"
                     "o = numpy.zeros((h, w, 4), numpy.uint8)\n"
                     "o[:, :, 3] = 255\n"
                     "if n == 1: o[:, :, 0:3] = a\n"
                     "else: o[:, :, 0:min(n, 4)] = a[:, :, 0:4]\n"
                     "open(sys.argv[2], 'wb').write(b'%d %d\\n' % (w, h) + o.tobytes())",
                     tif, out});
    const Bytes b = fmtest::readFile(out);
    std::remove(out.c_str());
    std::remove(tif.c_str());
    if (!ran) return false;
    return sizedRgba(b, width, height, rgba);
}

// RGBA of a loaded bitmap.
inline Bytes rgbaOf(const BitmapRecord& bm) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    const Bytes a = fmtest::alphaOf(bm);
    Bytes out;
    for (size_t i = 0; i < a.size(); ++i) {
        out.insert(out.end(), rgb.data.begin() + long(3 * i), rgb.data.begin() + long(3 * i + 3));
        out.push_back(a[i]);
    }
    return out;
}

// RGBA of one pixel of a loaded bitmap.
inline Bytes pixelAt(const BitmapRecord& bm, int x, int y) {
    const Bytes all = rgbaOf(bm);
    const size_t at = (size_t(y) * size_t(bm.width) + size_t(x)) * 4;
    return Bytes(all.begin() + long(at), all.begin() + long(at) + 4);
}

// Largest difference of colour samples and of alpha samples.
inline void worstDifference(const Bytes& a, const Bytes& b, int* colour, int* alpha) {
    *colour = *alpha = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        int& worst = i % 4 == 3 ? *alpha : *colour;
        if (d > worst) worst = d;
    }
}

}  // namespace ddstest
