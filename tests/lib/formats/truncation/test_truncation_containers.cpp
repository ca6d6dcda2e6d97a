// Cut containers and multi-page files: the picture inside another file (an
// MPO page, the JPEG of an LView or DC120 file), a frame of an animation, a
// page of a multi-page fax, a Photo CD pack in each orientation. Each file is
// cut inside the data of each of its pages and loaded the way the program
// loads it (by extension, then content). The page the cut falls in fails;
// every page either fails or is the very page of the whole file: a cut page is
// never whole, and no page ever stands in for another.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/fax/fax_fixtures.h"
#include "tests/lib/formats/film/film_fixtures.h"

using fmtest::Bytes;

namespace {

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

void append(Bytes* b, const Bytes& tail) { b->insert(b->end(), tail.begin(), tail.end()); }
void le32At(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}

// A JPEG without application segments, made by ImageMagick.
Bytes jpegOf(const std::string& ppm, const std::string& out) {
    if (!oracle::run({"convert", ppm, "-strip", "-quality", "92", out})) return Bytes();
    return fmtest::readFile(out);
}

// Two JPEGs behind a Multi-Picture index in APP2; the first segment is Exif
// or JFIF. Page spans are the pictures' own bytes.
Container multiPicture(const Bytes& a, const Bytes& b, bool jfifFirst) {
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
Container dc120(const Bytes& jpeg) {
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

// FLI chunks after the 128-byte header: frame k's span is its chunk.
std::vector<Span> frameChunks(const Bytes& f) {
    std::vector<Span> out;
    for (size_t at = 128; at + 16 <= f.size();) {
        const size_t size = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | size_t(f[at + 3]) << 24;
        if (size < 16) break;
        if ((f[at + 4] | f[at + 5] << 8) != 0xF100) out.push_back({at, at + size});
        at += size;
    }
    return out;
}

// WinFAX: two Group 3 pages chained by their headers.
Container winfax(const Bytes& g3a, const Bytes& g3b, const faxtest::Picture& a, const faxtest::Picture& b) {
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
Container bitware(const Bytes& g3a, const Bytes& g3b, const faxtest::Picture& a, const faxtest::Picture& b) {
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

class ContainerSweep : public fmtest::FormatFileTest {
protected:
    void loadPage(fmtest::Loaded* out, const std::string& p, int page) {
        fmtest::load(out, p, page, kLoadKeepIncomplete);  // by extension, then content, as the program loads
    }

    void sweep(const Container& c) {
        SCOPED_TRACE(c.name);
        const std::string whole = file("whole." + c.ext, c.bytes);
        std::vector<oracle::Image> pictures;
        for (size_t p = 0; p < c.pages.size(); ++p) {
            fmtest::Loaded l;
            loadPage(&l, whole, int(p));
            ASSERT_EQ(kImageOk, l.result) << "page " << p << " of the whole file";
            ASSERT_EQ(int(c.pages.size()), l.info.imageCount);
            pictures.push_back(fmtest::rgbOf(l.bm));
        }
        for (size_t owner = 0; owner < c.pages.size(); ++owner) {
            const Span s = c.pages[owner];
            const struct {
                size_t at;
                bool mayStay;
            } cuts[] = {{s.start + 1, false},
                        {(s.start + s.end) / 2, false},
                        {s.end - 5, c.lastFewMayStay},
                        {s.end - 1, c.lastByteMayStay}};
            for (const auto& cut : cuts) {
                const std::string name = "cut." + c.ext;
                const std::string cutPath = file(name, Bytes(c.bytes.begin(), c.bytes.begin() + long(cut.at)));
                for (size_t p = 0; p < c.pages.size(); ++p) {
                    SCOPED_TRACE("cut at " + std::to_string(cut.at) + " in page " + std::to_string(owner) +
                                 ", loading page " + std::to_string(p));
                    fmtest::Loaded l;
                    loadPage(&l, cutPath, int(p));
                    if (l.result == kImageOk) {
                        EXPECT_TRUE(p != owner || cut.mayStay) << "the cut page loaded as whole";
                        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), pictures[p])) << "another picture";
                    } else if (l.bm.pixels) {
                        EXPECT_TRUE(l.result == kImageReadError || l.result == kImageCorrupt) << l.result;
                        EXPECT_NE(std::string(), l.info.message) << "a kept page says why it is incomplete";
                    }
                }
            }
        }
    }
};

TEST_F(ContainerSweep, EmbeddedJpegs) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string ppmA = file("a.ppm", fmtest::syntheticPpm(40, 24, 0, 3));
    const std::string ppmB = file("b.ppm", fmtest::syntheticPpm(36, 20, 0, 8));
    const Bytes a = jpegOf(ppmA, path("a.jpg")), b = jpegOf(ppmB, path("b.jpg"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    sweep(multiPicture(a, b, false));
    sweep(multiPicture(a, b, true));
    Container lview{"lvp", "lvp", Bytes(101, 0), {}};
    std::memcpy(&lview.bytes[4], "LView Pro Image File", 20);
    append(&lview.bytes, a);
    lview.pages = {{101, lview.bytes.size()}};
    lview.lastByteMayStay = true;
    sweep(lview);
    sweep(dc120(a));
}

TEST_F(ContainerSweep, AnimationFrames) {
    for (bool flc : {false, true}) {
        int frames = 0;
        Container c{flc ? "flc" : "fli", flc ? "flc" : "fli", film_test::animation(flc, true, 16, 6, &frames), {}};
        c.pages = frameChunks(c.bytes);
        ASSERT_EQ(size_t(frames), c.pages.size());
        sweep(c);
    }
}

TEST_F(ContainerSweep, MultiPageFaxes) {
    if (!faxtest::haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const faxtest::Picture a = faxtest::pattern(320, 24, 1), b = faxtest::pattern(256, 18, 2);
    Bytes ga, gb;
    ASSERT_TRUE(faxtest::pbmtog3(a, true, &ga, false));
    ASSERT_TRUE(faxtest::pbmtog3(b, true, &gb, false));
    sweep(winfax(ga, gb, a, b));
    sweep(bitware(ga, gb, a, b));
}

// ImageMagick's pack in each orientation; the load reads Base/16 (the
// default resolution), whose rows start at 8192.
TEST_F(ContainerSweep, PhotoCdOrientations) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string made = path("made.pcd");
    ASSERT_TRUE(oracle::run({"convert", "-size", "768x512", "gradient:red-blue", made}));
    const Bytes pack = fmtest::readFile(made);
    ASSERT_GT(pack.size(), size_t(8192 + 64 * 576));
    for (int orientation : {0, 1, 3}) {
        Container c{"pcd orientation " + std::to_string(orientation), "pcd", pack, {{8192, 8192 + 64 * 576}}};
        c.bytes[3586] = uint8_t((c.bytes[3586] & ~3) | orientation);
        sweep(c);
    }
}

}  // namespace
