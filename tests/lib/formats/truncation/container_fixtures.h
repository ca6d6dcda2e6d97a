#pragma once
// Containers and multi-page files built around pictures that other programs
// make: the places of each page's own data are kept, so that tests can cut a
// file inside any page.
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/document/fax/fax_fixtures.h"
#include "tests/lib/formats/film/film_fixtures.h"

namespace containers {

using fmtest::Bytes;

struct Span {
    size_t start, end;  // the page's own data in the file
};

struct Container {
    std::string name, ext;
    Bytes bytes;
    std::vector<Span> pages;
    // Cutting only the last byte (or the last five) of a page may leave it
    // whole: a JPEG's end-of-image marker, the end-of-page codes of a fax.
    bool lastByteMayStay = false, lastFewMayStay = false;
};

inline void append(Bytes* b, const Bytes& tail) { b->insert(b->end(), tail.begin(), tail.end()); }
inline void le32At(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}

// A JPEG without application segments, made by ImageMagick.
inline Bytes jpegOf(const std::string& ppm, const std::string& out) {
    if (!oracle::run({"convert", ppm, "-strip", "-quality", "92", out})) return Bytes();
    return fmtest::readFile(out);
}

// Two JPEGs behind a Multi-Picture index in APP2; the first segment is Exif
// or JFIF. Page spans are the pictures' own bytes.
inline Container multiPicture(const Bytes& a, const Bytes& b, bool jfifFirst) {
    Container c{jfifFirst ? "mpo after JFIF" : "mpo", "mpo", {0xFF, 0xD8}, {}};
    if (jfifFirst) {
        append(&c.bytes, {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    } else {
        append(&c.bytes, {0xFF, 0xE1, 0, 22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0});
        c.bytes.resize(c.bytes.size() + 6, 0);
    }
    // MP header: version, count 2, an entry list of two 16-byte entries.
    const Bytes mpf = {0xFF, 0xE2, 0, 88, 'M', 'P', 'F', 0};
    append(&c.bytes, mpf);
    const size_t header = c.bytes.size();
    append(&c.bytes, {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0});
    append(&c.bytes, {0x00, 0xB0, 7, 0, 4, 0, 0, 0, '0', '1', '0', '0'});
    append(&c.bytes, {0x01, 0xB0, 4, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    append(&c.bytes, {0x02, 0xB0, 7, 0, 32, 0, 0, 0, 50, 0, 0, 0});
    c.bytes.resize(c.bytes.size() + 4 + 32, 0);
    append(&c.bytes, Bytes(a.begin() + 2, a.end()));
    const size_t second = c.bytes.size();
    append(&c.bytes, b);
    le32At(&c.bytes, header + 50 + 16 + 8, uint32_t(second - header));
    c.pages = {{header + 82, second}, {second, c.bytes.size()}};
    c.lastByteMayStay = true;
    return c;
}

// DC120: the JPEG's bytes swapped in pairs from 15682, behind the camera text.
inline Container dc120(const Bytes& jpeg) {
    Container c{"kdc", "kdc", Bytes(15680, 0), {}};
    std::memcpy(&c.bytes[470], "Kodak DC120 ZOOM Digital Camera", 32);
    c.bytes[707] = 7;
    append(&c.bytes, {0, 0});
    Bytes body(jpeg.begin() + 2, jpeg.end());
    if (body.size() % 2) body.push_back(0);
    for (size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
    append(&c.bytes, body);
    c.pages = {{15682, c.bytes.size()}};
    c.lastByteMayStay = true;  // the swapped pair that holds the end-of-image marker
    return c;
}

// LView Pro: the signature at 4, the JPEG at 101.
inline Container lview(const Bytes& jpeg) {
    Container c{"lvp", "lvp", Bytes(101, 0), {}};
    std::memcpy(&c.bytes[4], "LView Pro Image File", 20);
    append(&c.bytes, jpeg);
    c.pages = {{101, c.bytes.size()}};
    c.lastByteMayStay = true;
    return c;
}

// FLI chunks after the 128-byte header: frame k's span is its chunk.
inline std::vector<Span> frameChunks(const Bytes& f) {
    std::vector<Span> out;
    for (size_t at = 128; at + 16 <= f.size();) {
        const size_t size = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | size_t(f[at + 3]) << 24;
        if (size < 16) break;
        if ((f[at + 4] | f[at + 5] << 8) != 0xF100) out.push_back({at, at + size});
        at += size;
    }
    return out;
}

// An FLI or FLC animation using every chunk kind, a page per frame.
inline Container animation(bool flc) {
    int frames = 0;
    Container c{flc ? "flc" : "fli", flc ? "flc" : "fli", film_test::animation(flc, true, 16, 6, &frames), {}};
    c.pages = frameChunks(c.bytes);
    return c;
}

// WinFAX: two Group 3 pages chained by their headers.
inline Container winfax(const Bytes& g3a, const Bytes& g3b, const faxtest::Picture& a, const faxtest::Picture& b) {
    auto header = [](const faxtest::Picture& p, uint32_t next, int pages) {
        Bytes h(128, 0);
        h[0] = 0x0B, h[1] = 0x23, h[2] = 0xC8;
        faxtest::putLe(h, 3, uint32_t(p.width), 2);
        faxtest::putLe(h, 5, uint32_t(p.height), 2);
        faxtest::putLe(h, 97, next, 4);
        faxtest::putLe(h, 101, uint32_t(pages), 2);
        return h;
    };
    const size_t second = 128 + g3a.size();
    Container c{"fxs", "fxs", header(a, uint32_t(second), 2), {}};
    append(&c.bytes, g3a);
    append(&c.bytes, header(b, 0, 0));
    append(&c.bytes, g3b);
    c.pages = {{0, second}, {second, c.bytes.size()}};
    c.lastByteMayStay = c.lastFewMayStay = true;  // only end-of-page codes
    return c;
}

// Bitware: a page table, then two Group 3 pages.
inline Container bitware(const Bytes& g3a, const Bytes& g3b, const faxtest::Picture& a, const faxtest::Picture& b) {
    Container c{"bfx", "bfx", Bytes(48, 0), {}};
    faxtest::putText(c.bytes, 0, "BIT  FAX");
    c.bytes[9] = 2;
    const faxtest::Picture* pics[2] = {&a, &b};
    const Bytes* data[2] = {&g3a, &g3b};
    size_t at = 48;
    for (int i = 0; i < 2; ++i) {
        faxtest::putLe(c.bytes, 16 + 16 * i, uint32_t(pics[i]->width), 2);
        faxtest::putLe(c.bytes, 18 + 16 * i, uint32_t(pics[i]->height), 2);
        faxtest::putLe(c.bytes, 24 + 16 * i, uint32_t(at), 4);
        c.pages.push_back({at, at + data[i]->size()});
        at += data[i]->size();
    }
    append(&c.bytes, g3a);
    append(&c.bytes, g3b);
    c.lastByteMayStay = c.lastFewMayStay = true;
    return c;
}

}  // namespace containers
