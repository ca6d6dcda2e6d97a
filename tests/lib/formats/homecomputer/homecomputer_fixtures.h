#pragma once
// Helpers of the home computer picture tests: Atari screens built from a
// model, the tools' decodes, and the loads of the Commodore 64 tests.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/lib/formats/homecomputer/c64/c64_fixtures.h"

namespace homet {

using fmtest::Bytes;

inline void putBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void appendBe16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void appendBe32(Bytes& b, uint32_t v) {
    appendBe16(b, uint16_t(v >> 16));
    appendBe16(b, uint16_t(v));
}

// Rows of `planes` bit planes of a model of colour indices, word-interleaved
// (per 16 pixels one big-endian word a plane) or plane after plane.
template <typename Index>
Bytes planarRows(int32_t width, int32_t height, int planes, bool interleaved, Index index) {
    const int32_t planeBytes = (width + 15) / 16 * 2;
    Bytes out;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(size_t(planeBytes) * size_t(planes), 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = index(x, y);
            for (int k = 0; k < planes; ++k) {
                if (!(c >> k & 1)) continue;
                const size_t at = interleaved ? size_t(x / 16) * 2 * size_t(planes) + size_t(k) * 2 + size_t(x % 16 / 8)
                                              : size_t(k) * size_t(planeBytes) + size_t(x / 8);
                row[at] |= uint8_t(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// PackBits with literals only (a valid if loose coding).
inline Bytes packLiterals(const Bytes& data, size_t from, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; i += 128) {
        const size_t n = count - i < 128 ? count - i : 128;
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), data.begin() + long(from + i), data.begin() + long(from + i + n));
    }
    return out;
}

class HomeComputerTest : public c64t::C64Test {
protected:
    // The RGB of a file decoded by an outside tool.
    // The tools write small maxvals (7 for ST colours); each sample is scaled
    // to 8 bits by integer division, as the readers scale them.
    bool toolDecode(const char* tool, const Bytes& data, oracle::Image* im, const char* ext = "bin") {
        const std::string out = path("tool.pnm");
        if (!oracle::run({tool, file(std::string("tool.") + ext, data)}, out)) return false;
        return readScaledPnm(fmtest::readFile(out), im);
    }
    static bool readScaledPnm(const Bytes& b, oracle::Image* im) {
        size_t at = 0;
        auto number = [&]() {
            while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
                if (b[at] == '#')
                    while (at < b.size() && b[at] != '\n') ++at;
                else
                    ++at;
            }
            long v = 0;
            while (at < b.size() && std::isdigit(b[at])) v = v * 10 + (b[at++] - '0');
            return v;
        };
        if (b.size() < 2 || b[0] != 'P' || (b[1] != '4' && b[1] != '6')) return false;
        const bool bits = b[1] == '4';
        at = 2;
        im->width = int(number());
        im->height = int(number());
        const long maxval = bits ? 1 : number();
        ++at;
        im->channels = 3;
        im->data.clear();
        const size_t pixels = size_t(im->width) * size_t(im->height);
        const size_t rowBytes = (size_t(im->width) + 7) / 8;
        for (size_t i = 0; i < pixels; ++i) {
            if (bits) {
                const size_t y = i / size_t(im->width), x = i % size_t(im->width);
                const size_t byte = at + y * rowBytes + x / 8;
                if (byte >= b.size()) return false;
                const uint8_t v = (b[byte] >> (7 - x % 8) & 1) ? 0 : 255;
                im->data.insert(im->data.end(), {v, v, v});
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                if (at >= b.size() || maxval < 1 || maxval > 255) return false;
                im->data.push_back(uint8_t(long(b[at++]) * 255 / maxval));
            }
        }
        return true;
    }
    // A file made by an outside tool from a PNM input.
    Bytes toolMake(const char* tool, const Bytes& pnm, std::vector<std::string> extra = {}) {
        const std::string in = file("tool-in.pnm", pnm), out = path("tool-out.bin");
        std::vector<std::string> args{tool};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(in);
        if (!fmtest::makeWith(args, out, true)) return {};
        return fmtest::readFile(out);
    }
};

}  // namespace homet
