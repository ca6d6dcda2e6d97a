/*
 * Builds image and animation files in memory as byte vectors, field by field, so equal arguments
 * give equal bytes. Some builders stop at the end of the header, and with() can join pixel data to
 * them; bob, synu and sir append patterned pixels themselves, while gfaRay returns a zeroed
 * picture that gfaPixel and gfaColour edit in place. An FLI or FLC file is assembled in a fixed
 * order: fliHeader, one fliChunk per frame, then finishFli to fill in the total size. animation
 * runs that whole path, drawing frames with framePixels and coding each one against the frame
 * before it.
 */
#pragma once
// Builders of hand-made film, animation and rendering-system pictures from
// their layouts, shared by the layout, oracle and damaged-file tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/film/rendering/rendering_fixtures.h"

namespace film_test {

using fmtest::Bytes;
using namespace ws;

// The bytes of head followed by those of tail.
inline Bytes with(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Pixar header: 520 bytes, data at 520.
inline Bytes pixar(uint16_t w, uint16_t h, uint16_t format, uint16_t storage, uint16_t block = 512) {
    Bytes b(520, 0);
    const uint32_t magic = 0xE880;
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(magic >> (8 * i));
    auto at16 = [&](size_t o, uint32_t v) { b[o] = uint8_t(v), b[o + 1] = uint8_t(v >> 8); };
    // Height comes before width, and the pair is stored twice, at 416 and again at 420.
    at16(416, h), at16(418, w), at16(420, h), at16(422, w), at16(424, format), at16(426, storage), at16(428, block);
    at16(512, 520);
    return b;
}

// Four bytes of little-endian size, a 768-byte palette and one index byte per pixel. Palette and
// index values wrap at 256, so pixel 37 gets 259 - 256 = 3.
inline Bytes bob(uint16_t w, uint16_t h) {
    Bytes b;
    put16le(b, w), put16le(b, h);
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    for (int i = 0; i < w * h; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

// A 16-byte header with no pixels; the sizes are big-endian, height first.
inline Bytes digitalFx(uint16_t w, uint16_t h) {
    Bytes b = {0, 2, 0, 32, 0, 0, 0, 0};
    put16be(b, h), put16be(b, w), put32be(b, 16);
    return b;
}

// Electric Image header with a palette area for depths up to 8.
inline Bytes electricImage(uint16_t w, uint16_t h, int depth) {
    Bytes b;
    put16be(b, 5), put16be(b, 0), put16be(b, 1);
    b.resize(14, 0);
    put16be(b, h), put16be(b, w);
    // A depth of 32 is split in two: 24 goes here and the other 8 into the second byte at offset
    // 28. Other depths are stored as they are, with 0 in that byte.
    put8(b, depth == 32 ? 24 : uint32_t(depth));
    b.resize(28, 0);
    b.insert(b.end(), {1, uint8_t(depth == 32 ? 8 : 0), 0, 0});
    b.resize(38, 0);
    // The palette starts at 38 and has 3 bytes for each of 2^depth entries, so depth 8 gives a
    // header of 38 + 768 = 806 bytes. Deeper pictures get a fixed 41 bytes.
    if (depth <= 8)
        for (int i = 0; i < (1 << depth); ++i) b.insert(b.end(), {uint8_t(i * 40), uint8_t(i), uint8_t(255 - i)});
    else
        b.resize(41, 0);
    return b;
}

// A text header followed by w * h * bytes samples. lines counts the text lines after the "image"
// line, of which the three numbers are always present: 5 adds two filler lines, 3 or less adds
// none.
inline Bytes synu(int lines, const std::string& tokens, uint32_t w, uint32_t h, uint32_t bytes) {
    Bytes b;
    putText(b, "image " + tokens + "\n");
    putText(b, std::to_string(w) + "\n" + std::to_string(h) + "\n" + std::to_string(bytes) + "\n");
    for (int i = 3; i < lines; ++i) putText(b, "unused\n");
    for (uint32_t i = 0; i < w * h * bytes; ++i) b.push_back(uint8_t(i * 5));
    (void)lines;
    return b;
}

// ---- FLI / FLC

struct Sub {
    uint16_t type;
    // Payload only; fliChunk puts the six bytes of size and type in front.
    Bytes data;
};

inline Bytes fliHeader(uint16_t frames, uint16_t w, uint16_t h, bool flc = true) {
    Bytes b;
    // The file size is not known yet; finishFli overwrites these four bytes.
    put32le(b, 0);
    put16le(b, flc ? 0xAF12 : 0xAF11);
    put16le(b, frames), put16le(b, w), put16le(b, h), put16le(b, 8), put16le(b, 0);
    put32le(b, 70);
    b.resize(128, 0);
    return b;
}

// One frame chunk of sub-chunks (or a chunk of another type).
inline void fliChunk(Bytes& file, const std::vector<Sub>& subs, uint16_t type = 0xF1FA) {
    Bytes body;
    for (const Sub& s : subs) {
        // Both sizes count their own headers: 6 bytes for a sub-chunk, 16 for the frame. A full
        // palette has 772 data bytes, so its sub-chunk says 778, and a frame holding only that
        // says 794.
        put32le(body, uint32_t(s.data.size() + 6));
        put16le(body, s.type);
        body.insert(body.end(), s.data.begin(), s.data.end());
    }
    put32le(file, uint32_t(body.size() + 16));
    put16le(file, type), put16le(file, uint16_t(subs.size()));
    file.resize(file.size() + 8, 0);
    file.insert(file.end(), body.begin(), body.end());
}

// Call this after the last fliChunk, since the size written is the length of the vector at that
// moment.
inline void finishFli(Bytes& file) {
    for (int i = 0; i < 4; ++i) file[size_t(i)] = uint8_t(file.size() >> (8 * i));
}

// A 256-colour palette sub-chunk (8-bit components).
inline Sub fliPalette(uint32_t seed, bool sixBit = false) {
    Sub s{uint16_t(sixBit ? 11 : 4), {}};
    put16le(s.data, 1);
    // Skip no entries, then a count of 0, which the format reads as 256 because the count is a
    // single byte.
    s.data.insert(s.data.end(), {0, 0});
    // Each component is reduced to 8 bits before the shift, so six-bit values stay within 0-63.
    // With seed 1, entry 1 is 20, 21, 22, or 5, 5, 5 in six bits.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) s.data.push_back(uint8_t(((i * (c + 3) + seed * 17) & 0xFF) >> (sixBit ? 2 : 0)));
    return s;
}

// ---- single frames

inline Bytes lucasFilm(uint16_t w, uint16_t h) {
    Bytes b(514, 0);
    b[0] = 0xEB, b[1] = 0xE8;
    std::copy_n("R8G8B8A8", 8, b.begin() + 134);
    b[460] = uint8_t(h), b[461] = uint8_t(h >> 8), b[462] = uint8_t(w), b[463] = uint8_t(w >> 8);
    // Little-endian 0x0210 is 528, the length the header is then padded to.
    b[512] = 0x10, b[513] = 0x02;  // data at 528
    b.resize(528, 0);
    return b;
}

// Width and height sit at offsets 14 and 16, little-endian, inside a 1024-byte header.
inline Bytes pixibox(uint16_t w, uint16_t h) {
    Bytes b;
    put32le(b, 0x04004949), put32le(b, 0x00010002), put32le(b, 0x00040008), put16le(b, 0);
    put16le(b, w), put16le(b, h);
    b.resize(1024, 0);
    return b;
}

// Eight big-endian words, height before width, padded with zeros to 64 bytes.
inline Bytes arf(uint32_t w, uint32_t h, uint32_t type) {
    Bytes b;
    put32be(b, 0xBBBBBAAD), put32be(b, 2);
    for (uint32_t v : {h, w, type, 0u, 64u, 0u}) put32be(b, v);
    b.resize(64, 0);
    return b;
}

// The text has variable length and moves the fields behind it: width is at 10 + text.size(), so at
// 15 for five characters. The length is stored in one byte, so text may have at most 255
// characters.
inline Bytes vpb(const std::string& text, uint16_t w, uint16_t h) {
    Bytes b;
    b.insert(b.end(), {3, 0, uint8_t(text.size())});
    putText(b, text);
    b.insert(b.end(), {16, 0, 12});
    for (uint32_t v : {0u, 0u, uint32_t(w), uint32_t(h), 0u, 0u}) put16be(b, v);
    put32be(b, 0);
    b.resize(1024, 0);
    return b;
}

inline Bytes lwi(uint32_t w, uint32_t h) {
    Bytes b = {0, 0};
    putText(b, "Copyright_lightWork_Design_Limited:LightWorkImage");
    // The text ends at 51; padding to 55 fixes the offsets that follow, with width at 65 and
    // height at 69.
    b.resize(55, 0);
    b.insert(b.end(), {7, 2, 0xAA, 0xBB, 19, 1, 2, 3, 4, 1});
    put32be(b, w), put32be(b, h);
    b.resize(b.size() + 9, 0);
    put32be(b, 0);
    return b;
}

inline Bytes sir(uint16_t w, uint16_t h) {
    Bytes b;
    // Byte order is mixed: the leading words are big-endian, width and height little-endian.
    put32be(b, 0x4F3A0000), put16be(b, 0x1100), put16le(b, w), put16le(b, h);
    b.resize(3072, 0);
    for (int i = 0; i < w * h; ++i) b.push_back(uint8_t(i * 11));
    return b;
}

// ---- GFA Raytrace: screen words and palettes all zero unless set.
inline Bytes gfaRay() {
    // 8 bytes of header, 32000 of screen and 200 lines of 92 palette bytes make 50408.
    Bytes b(50408, 0);
    std::copy_n("sul\r\n", 5, b.begin());
    return b;
}

// Sets pixel (row, x) of the screen to colour index c.
inline void gfaPixel(Bytes& b, int row, int x, int c) {
    // Sixteen neighbouring pixels share four consecutive words, one per bit of the colour,
    // leftmost pixel in the top bit. For row 1, x 17, colour 5, the words start at 176; bit 14 is
    // set in those at 176 and 180 and cleared in the other two. Rows run 0-199, x 0-319 and
    // colours 0-15.
    for (int k = 0; k < 4; ++k) {
        const size_t word = 8 + 2 * (size_t(80) * row + 4 * size_t(x / 16) + size_t(k));
        const int bit = 15 - x % 16;
        // The word is read back first so that the other 15 pixels in it keep their colours.
        uint16_t w = uint16_t(b[word] << 8 | b[word + 1]);
        w = uint16_t((w & ~(1 << bit)) | (((c >> k) & 1) << bit));
        b[word] = uint8_t(w >> 8), b[word + 1] = uint8_t(w);
    }
}

inline void gfaColour(Bytes& b, int line, int word, uint16_t value) {
    const size_t at = 32008 + 92 * size_t(line) + 2 * size_t(word);
    b[at] = uint8_t(value >> 8), b[at + 1] = uint8_t(value);
}

// ---- Radiance: header lines, the empty line and the resolution line.
inline Bytes radiance(const std::string& header, const std::string& resolution) {
    Bytes b;
    // header is passed without its last newline. An empty one leaves just the blank line, so the
    // text starts with a newline.
    putText(b, (header.empty() ? "" : header + "\n") + "\n" + resolution + "\n");
    return b;
}

// ---- Cineon header of 2048 bytes.
inline Bytes cineon(uint32_t w, uint32_t h, int channels, int bits, int interleave = 0, int packing = 5) {
    Bytes b(2048, 0);
    auto at32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    at32(0, 0x802A5FD7), at32(4, 2048), at32(8, 1024), at32(12, 1024);
    b[193] = uint8_t(channels);
    // All eight 28-byte channel records are filled whatever channels says. Record 1 starts at 224,
    // with its bits at 226, width at 228 and height at 232.
    for (int k = 0; k < 8; ++k) {
        b[196 + 28 * size_t(k) + 2] = uint8_t(bits);
        at32(196 + 28 * size_t(k) + 4, w);
        at32(196 + 28 * size_t(k) + 8, h);
    }
    b[680] = uint8_t(interleave);
    b[681] = uint8_t(packing);
    return b;
}

// ---- FLI / FLC animations coded from frames

// Frames of indices with flat areas and detail, changing from frame to frame.
inline Bytes framePixels(int w, int h, int k) {
    Bytes f(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Cells of 8 by 3 pixels alternate between flat and detailed. From one k to the next,
            // flat cells rise by 1 and detailed ones by 31, modulo 256.
            const bool flat = (x / 8 + y / 3) % 2 == 0;
            f[size_t(y) * w + x] = uint8_t(flat ? 40 + k : (x * 7 + y * 13 + k * 31) & 0xFF);
        }
    // Odd frames overwrite row 2, so h must be at least 3.
    if (k % 2)
        for (int x = 0; x < w; ++x) f[size_t(2) * w + x] = uint8_t(k);  // a line left alone by other frames
    return f;
}

// Byte-run lines: literals of up to 127 bytes, runs for 3 or more equal bytes.
inline Sub byteRunOf(const Bytes& f, int w, int h) {
    Sub s{15, {}};
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = f.data() + size_t(y) * w;
        // The packet-count byte that opens each line; FLC readers ignore it and decode until the
        // line is full.
        s.data.push_back(0);
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 127 && row[x + run] == row[x]) ++run;
            if (run >= 3) {
                s.data.insert(s.data.end(), {uint8_t(run), row[x]});
                x += run;
                continue;
            }
            // A literal ends where three equal bytes begin. It holds at least one byte, because a
            // run of three at x was already taken above, so the loop always advances. The row 5 5
            // 5 5 7 8 becomes 4, 5, then 0xFE (-2), 7, 8.
            int lit = 0;
            while (x + lit < w && lit < 127) {
                int r = 1;
                while (x + lit + r < w && r < 3 && row[x + lit + r] == row[x + lit]) ++r;
                if (r >= 3) break;
                ++lit;
            }
            s.data.push_back(uint8_t(-lit));
            s.data.insert(s.data.end(), row + x, row + x + lit);
            x += lit;
        }
    }
    return s;
}

// Byte delta (FLI): the changed lines as one range, each line's changed
// bytes as literal packets.
inline Sub byteDeltaOf(const Bytes& a, const Bytes& b, int w, int h) {
    Sub s{12, {}};
    int first = h, last = -1;
    for (int y = 0; y < h; ++y)
        if (std::memcmp(a.data() + size_t(y) * w, b.data() + size_t(y) * w, size_t(w)) != 0) {
            if (first == h) first = y;
            last = y;
        }
    if (last < 0) first = last = 0;
    put16le(s.data, uint32_t(first)), put16le(s.data, uint32_t(last - first + 1));
    for (int y = first; y <= last; ++y) {
        Bytes packets;
        int count = 0, x = 0, at = 0;
        while (x < w) {
            if (a[size_t(y) * w + x] == b[size_t(y) * w + x]) {
                ++x;
                continue;
            }
            int n = 0;
            while (x + n < w && n < 127 && a[size_t(y) * w + x + n] != b[size_t(y) * w + x + n]) ++n;
            // Each packet is a skip since the last packet's end, a count and the new bytes: 1 1 1
            // 1 changing to 1 9 9 1 gives 1, 2, 9, 9. The skip is one byte, so unchanged gaps must
            // stay below 256 pixels.
            packets.insert(packets.end(), {uint8_t(x - at), uint8_t(n)});
            packets.insert(packets.end(), b.begin() + long(size_t(y) * w + x), b.begin() + long(size_t(y) * w + x + n));
            x += n;
            at = x;
            ++count;
        }
        s.data.push_back(uint8_t(count));
        s.data.insert(s.data.end(), packets.begin(), packets.end());
    }
    return s;
}

// Word delta (FLC): changed lines with pairs of bytes, skips over the others.
inline Sub wordDeltaOf(const Bytes& a, const Bytes& b, int w, int h) {
    Sub s{7, {}};
    Bytes body;
    int lines = 0, skip = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* pa = a.data() + size_t(y) * w;
        const uint8_t* pb = b.data() + size_t(y) * w;
        if (std::memcmp(pa, pb, size_t(w)) == 0) {
            ++skip;
            continue;
        }
        // Unchanged lines become a negative word ahead of the next changed line: two give 0xFFFE.
        // Those after the last change are not written, and the line count leaves skipped lines
        // out.
        if (skip) put16le(body, uint32_t(0x10000 - skip));
        skip = 0;
        Bytes packets;
        int count = 0, x = 0, at = 0;
        while (x < w) {
            if (pa[x] == pb[x] && pa[x + 1] == pb[x + 1]) {
                x += 2;
                continue;
            }
            int n = 0;
            while (x + 2 * n < w && n < 127 && (pa[x + 2 * n] != pb[x + 2 * n] || pa[x + 2 * n + 1] != pb[x + 2 * n + 1]))
                ++n;
            // The skip is in bytes but the count is in pairs. Stopping at 127 keeps the count
            // positive, as a negative one means a repeated pair.
            packets.insert(packets.end(), {uint8_t(x - at), uint8_t(n)});
            packets.insert(packets.end(), pb + x, pb + x + 2 * n);
            x += 2 * n;
            at = x;
            ++count;
        }
        put16le(body, uint32_t(count));
        body.insert(body.end(), packets.begin(), packets.end());
        ++lines;
    }
    put16le(s.data, uint32_t(lines));
    s.data.insert(s.data.end(), body.begin(), body.end());
    return s;
}

// An animation using every chunk kind; `black` adds a black frame and a
// palette change after the first frame (PIL takes neither).
inline Bytes animation(bool flc, bool black, int w, int h, int* frames) {
    std::vector<std::vector<Sub>> chunks;
    Bytes current = framePixels(w, h, 0);
    chunks.push_back({fliPalette(1, !flc), byteRunOf(current, w, h)});
    for (int k = 1; k <= 4; ++k) {
        const Bytes next = framePixels(w, h, k);
        std::vector<Sub> subs;
        // Flat areas of frame 2 use index 42, so the new palette entries show in the picture.
        if (k == 2 && black) {
            Sub pal{uint16_t(flc ? 4 : 11), {}};
            put16le(pal.data, 1);
            pal.data.insert(pal.data.end(), {40, 3});  // entries 40-42
            for (int i = 0; i < 9; ++i) pal.data.push_back(uint8_t(flc ? 200 - i * 20 : 60 - i * 5));
            subs.push_back(pal);
        }
        // Frame 3 is stored whole and uncompressed; frame 4 is then a delta against it.
        if (k == 3) subs.push_back({16, next});
        else subs.push_back(flc ? wordDeltaOf(current, next, w, h) : byteDeltaOf(current, next, w, h));
        chunks.push_back(subs);
        current = next;
    }
    if (black) {
        chunks.push_back({{13, {}}});
        // The black chunk carries no pixels, so the reference frame is zeroed here to match what a
        // player shows; otherwise the next delta would start from the wrong picture.
        current.assign(current.size(), 0);
        const Bytes next = framePixels(w, h, 5);
        chunks.push_back({flc ? wordDeltaOf(current, next, w, h) : byteDeltaOf(current, next, w, h)});
    }
    // The frame count includes the black frame and the one after it: 5 chunks without black, 7
    // with it.
    Bytes f = fliHeader(uint16_t(chunks.size()), uint16_t(w), uint16_t(h), flc);
    for (const auto& c : chunks) fliChunk(f, c);
    finishFli(f);
    *frames = int(chunks.size());
    return f;
}

}  // namespace film_test
