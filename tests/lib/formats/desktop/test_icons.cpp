// Mac icon families (icnsutils as the check), resource forks, and Windows
// icon libraries linked by the mingw binutils and taken apart by icoutils.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

Bytes element(const char* type, const Bytes& data) {
    Bytes e;
    vint::text(&e, type);
    vint::be32(&e, uint32_t(data.size() + 8));
    return vint::cat(e, data);
}

Bytes family(const std::vector<Bytes>& elements) {
    Bytes body;
    for (const Bytes& e : elements) body = vint::cat(body, e);
    Bytes f;
    vint::text(&f, "icns");
    vint::be32(&f, uint32_t(body.size() + 8));
    return vint::cat(f, body);
}

// A 16-pixel icon whose red channel uses every kind of code: a 130-value
// run (0xFF), a 3-value run (0x80), 122 literals and one literal.
Bytes smallIconRuns() {
    Bytes d = {0xFF, 10, 0x80, 20, 0x79};
    for (int i = 0; i < 122; ++i) d.push_back(uint8_t(i));
    d.insert(d.end(), {0x00, 99});
    for (int c = 0; c < 2; ++c)
        for (int half = 0; half < 2; ++half) {
            d.push_back(0x7F);  // 128 literals
            for (int i = 0; i < 128; ++i) d.push_back(uint8_t(c == 0 ? (half * 128 + i) * 3 : 255 - (half * 128 + i)));
        }
    return d;
}

uint32_t smallIconPixel(int32_t x, int32_t y) {
    const int i = y * 16 + x;
    const uint32_t r = i < 130 ? 10 : i < 133 ? 20 : i < 255 ? uint32_t(i - 133) : 99;
    return r << 16 | uint32_t(uint8_t(i * 3)) << 8 | uint32_t(255 - i);
}

// A 128-pixel icon after its four leading bytes: runs of 1, 2 and 3.
Bytes largeIconRuns() {
    Bytes d = {0, 0, 0, 0};
    for (uint8_t v = 1; v <= 3; ++v) {
        for (int k = 0; k < 126; ++k) d.insert(d.end(), {0xFF, v});
        d.insert(d.end(), {0x81, v});
    }
    return d;
}

Bytes largeMask() {
    Bytes m;
    for (int i = 0; i < 128 * 128; ++i) m.push_back(uint8_t(i % 251));
    return m;
}

class Icons : public vint::DesktopTest {
protected:
    Bytes png(int w, int h) {
        const std::string p = pngFile("element.png", w, h, [](int x, int y) {
            return uint32_t(x * 6) << 24 | uint32_t(y * 8) << 16 | 0x9000FFu;
        });
        return p.empty() ? Bytes() : fmtest::readFile(p);
    }
};

TEST_F(Icons, FamiliesOfferTheirSizesLargestFirst) {
    const Bytes pngData = png(40, 30);
    if (pngData.empty()) GTEST_SKIP() << "pamtopng (netpbm) is missing";
    const Bytes f = family({element("is32", smallIconRuns()), element("ic08", pngData),
                            element("it32", largeIconRuns()), element("t8mk", largeMask()), element("ICN#", Bytes(256))});
    fmtest::Loaded png0, rle1, small2, past;
    ASSERT_EQ(kImageOk, loadPage(&png0, "icns", f, 0));
    EXPECT_EQ(3, png0.info.imageCount);
    fmtest::Loaded direct;
    fmtest::load(&direct, file("element.png", pngData));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(direct.bm), fmtest::rgbOf(png0.bm)));

    ASSERT_EQ(kImageOk, loadPage(&rle1, "icns", f, 1));
    EXPECT_STREQ("Mac OS Icon", rle1.info.formatText);
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(rle1.bm), 128, 128, [](int32_t, int32_t y) {
        const int i = y * 128;
        return i < 16384 ? 0x010203u : 0u;
    }));
    const Bytes alpha = fmtest::alphaOf(rle1.bm);
    for (size_t i = 0; i < alpha.size(); i += 997) EXPECT_EQ(uint8_t(i % 251), alpha[i]) << i;

    // No mask element: the small icon is opaque.
    ASSERT_EQ(kImageOk, loadPage(&small2, "icns", f, 2));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(small2.bm), 16, 16, smallIconPixel));
    for (uint8_t a : fmtest::alphaOf(small2.bm)) ASSERT_EQ(255, a);
    // A page past the sizes gives the smallest.
    ASSERT_EQ(kImageOk, loadPage(&past, "icns", f, 7));
    EXPECT_EQ(16, past.bm.width);
}

TEST_F(Icons, FamiliesWithoutUsableElementsAndLaterElementsWinTheirSlot) {
    const Bytes pngData = png(40, 40);
    if (pngData.empty()) GTEST_SKIP() << "pamtopng (netpbm) is missing";
    expectRefusals("icns", {{"only 8-bit and 1-bit elements",
                             family({element("icl8", Bytes(1024)), element("ICN#", Bytes(256))}), kImageTryNext,
                             "ICNS : No compatible icon !", kFailUnsupported},
                            {"not a family", Bytes{'i', 'c', 'n', 'x', 0, 0, 0, 8}, kImageNotRecognised, ""}});
    Bytes il32;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 8; ++k) il32.insert(il32.end(), {0xFF, 7});  // 8 x 130 covers 1024
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "icns", family({element("il32", il32), element("ic07", pngData)})));
    EXPECT_EQ(1, l.info.imageCount);
    EXPECT_EQ(40, l.bm.width);
    // A PNG element that does not decode is refused by its name; the smaller
    // icon never stands in for it, and is still a page of its own.
    Bytes broken = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 1, 'X'};
    const Bytes withBroken = family({element("ic09", broken), element("is32", smallIconRuns())});
    fmtest::Loaded refused, smaller;
    EXPECT_EQ(kImageCorrupt, loadAs(&refused, "icns", withBroken));
    EXPECT_EQ(nullptr, refused.bm.pixels);
    EXPECT_STREQ("ICNS : element ic09 does not decode !", refused.info.message);
    ASSERT_EQ(kImageOk, loadPage(&smaller, "icns", withBroken, 1));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(smaller.bm), 16, 16, smallIconPixel));
    // An element length shorter than its head ends the scan instead of looping.
    Bytes looping = family({element("is32", smallIconRuns())});
    looping.insert(looping.end(), {'i', 's', '3', '2', 0, 0, 0, 4});
    looping[7] = uint8_t(looping.size());
    EXPECT_EQ(kImageOk, resultOf("icns", looping));
    // A short mask covers its own pixels only; the rest stay opaque.
    fmtest::Loaded masked;
    ASSERT_EQ(kImageOk, loadAs(&masked, "icns",
                               family({element("is32", smallIconRuns()), element("s8mk", Bytes(100, 7)),
                                       element("ICN#", Bytes(256, 0x33))})));
    const Bytes alpha = fmtest::alphaOf(masked.bm);
    ASSERT_EQ(256u, alpha.size());
    for (size_t i = 0; i < alpha.size(); ++i) EXPECT_EQ(i < 100 ? 7 : 255, alpha[i]) << i;
}

TEST_F(Icons, ResourceForksAndAppleDoubleFiles) {
    const Bytes fam = family({element("is32", smallIconRuns())});
    // The family's last element lies well within the offset's last bytes.
    Bytes fork;
    vint::be32(&fork, 256);
    vint::pad(&fork, 260);
    fork = vint::cat(fork, fam);
    Bytes appleDouble = {0, 5, 0x16, 7, 0, 2, 0, 0};
    vint::text(&appleDouble, "Mac OS X");
    vint::pad(&appleDouble, 342);
    appleDouble = vint::cat(appleDouble, fam);
    for (const Bytes* f : {&fork, &appleDouble}) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "rsrc", *f));
        EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 16, 16, smallIconPixel));
    }
    Bytes other = fork;
    other[3] = 1;
    expectRefusals("rsrc", {{"first value not 256", other, kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("icns", family({element("is32", smallIconRuns()), element("it32", largeIconRuns()),
                                                element("t8mk", largeMask())}),
                                146);
}

TEST_F(Icons, FamiliesMatchIcns2png) {
    if (!fmtest::haveTools({"png2icns", "icns2png", "pamtopng", "pngtopam"}))
        GTEST_SKIP() << "icnsutils or netpbm is missing";
    std::vector<std::string> sources;
    for (int size : {16, 48, 128, 256}) {
        // A translucent disc and an opaque corner on a clear ground.
        const std::string p = pngFile("icon" + std::to_string(size) + ".png", size, size, [size](int x, int y) {
            const int dx = x - size / 2, dy = y - size / 2;
            if (x < 5 && y < 6) return 0x14C85AFFu;
            return dx * dx + dy * dy < size * size / 5 ? 0xC81E2899u : uint32_t(x * 3) << 8;
        });
        ASSERT_FALSE(p.empty());
        sources.push_back(p);
    }
    const std::string icns = path("family.icns");
    std::vector<std::string> args = {"png2icns", icns};
    args.insert(args.end(), sources.begin(), sources.end());
    ASSERT_TRUE(oracle::run(args, path("png2icns.log")));
    const std::string dir = path("icns_out");
    ASSERT_TRUE(oracle::run({"mkdir", "-p", dir}));
    ASSERT_TRUE(oracle::run({"icns2png", "-x", "-o", dir, icns}, path("icns2png.log")));
    // The 256-pixel element is JPEG 2000, read through the JPEG 2000 row.
    const int sizes[4] = {256, 128, 48, 16};
    for (int page = 0; page < 4; ++page) {
        fmtest::Loaded l;
        fmtest::load(&l, icns, page, 0, c64t::rowIndex("icns"));
        ASSERT_EQ(kImageOk, l.result) << page;
        const int s = sizes[page];
        // icns2png names its files after the family's file.
        const std::string stem = icns.substr(icns.rfind('/') + 1, icns.size() - icns.rfind('/') - 6);
        const std::string extracted = dir + "/" + stem + "_" + std::to_string(s) + "x" + std::to_string(s) + "x32.png";
        const std::string pam = path("extracted.pam");
        ASSERT_TRUE(oracle::run({"pngtopam", "-alphapam", extracted}, pam)) << extracted;
        int w = 0, h = 0;
        Bytes rgba;
        ASSERT_TRUE(fmtest::readPamRgba(pam, &w, &h, &rgba));
        ASSERT_EQ(s, l.bm.width);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            ASSERT_NEAR(rgba[4 * i + 3], alpha[i], 1) << s << " pixel " << i;
            // Colour under a clear pixel is not kept the same way by every decoder.
            if (alpha[i] == 0) continue;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(rgba[4 * i + c], got.data[3 * i + size_t(c)], 1) << s << " pixel " << i;
        }
    }
    oracle::run({"rm", "-rf", dir});
    // The same family inside a resource fork reads the same.
    Bytes fork;
    vint::be32(&fork, 256);
    vint::pad(&fork, 260);
    fork = vint::cat(fork, fmtest::readFile(icns));
    fmtest::Loaded wrapped, direct;
    ASSERT_EQ(kImageOk, loadPage(&wrapped, "rsrc", fork, 1));
    fmtest::load(&direct, icns, 1, 0, c64t::rowIndex("icns"));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(direct.bm), fmtest::rgbOf(wrapped.bm)));
    EXPECT_EQ(fmtest::alphaOf(direct.bm), fmtest::alphaOf(wrapped.bm));
    // An icon cut inside its run-length data is incomplete, not whole.
    const std::string single = path("single.icns");
    ASSERT_TRUE(oracle::run({"png2icns", single, sources[1]}, path("png2icns.log")));
    Bytes cut = fmtest::readFile(single);
    const std::string tag = "ih32";
    const auto at = std::search(cut.begin(), cut.end(), tag.begin(), tag.end());
    ASSERT_NE(at, cut.end());
    const size_t element = size_t(at - cut.begin());
    const size_t length = size_t(cut[element + 4]) << 24 | size_t(cut[element + 5]) << 16 |
                          size_t(cut[element + 6]) << 8 | cut[element + 7];
    cut.resize(element + length / 2);
    fmtest::Loaded truncated;
    EXPECT_EQ(kImageReadError, loadPage(&truncated, "icns", cut, 0));
}

// Pillow's family of JPEG 2000 elements cut inside its 256-pixel element:
// that page is a cut file, not the 128-pixel icon in its place; the pages
// whose elements are whole still read.
TEST_F(Icons, ACutJpeg2000ElementIsACutPage) {
    if (fmtest::testData().empty() || formatIndexByName("jp2") < 0) GTEST_SKIP() << "no JPEG 2000 library";
    const Bytes whole = fmtest::readFile(fmtest::testData() + "/pillow/pillow3.icns");
    // The elements after the family's head: type and length, each counting its own head.
    size_t at = 8;
    while (at + 8 <= whole.size() && std::string(whole.begin() + long(at), whole.begin() + long(at) + 4) != "ic13")
        at += size_t(whole[at + 4]) << 24 | size_t(whole[at + 5]) << 16 | size_t(whole[at + 6]) << 8 | whole[at + 7];
    ASSERT_LT(at + 8 + 35000, whole.size());
    const Bytes cut(whole.begin(), whole.begin() + long(at + 8 + 35000));
    const int32_t sides[] = {1024, 512, 256};
    for (int32_t page = 0; page < 3; ++page) {
        fmtest::Loaded full, part;
        ASSERT_EQ(kImageOk, loadPage(&full, "icns", whole, page)) << page;
        EXPECT_EQ(sides[page], full.bm.width);
        if (page < 2) {
            ASSERT_EQ(kImageOk, loadPage(&part, "icns", cut, page)) << page;
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(full.bm), fmtest::rgbOf(part.bm)));
        } else {
            EXPECT_NE(kImageOk, loadPage(&part, "icns", cut, page));
            EXPECT_EQ(nullptr, part.bm.pixels);
            EXPECT_STREQ("ICNS : truncated", part.info.message);
        }
    }
}

TEST_F(Icons, FamiliesWrittenByPil) {
    if (!fmtest::haveTools({"python3"})) GTEST_SKIP() << "python3-pil is missing";
    // PIL writes PNG elements ic07 to ic14 from one 512-pixel picture.
    const std::string icns = path("pil.icns");
    ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                             "import sys\nfrom PIL import Image\nim = Image.new('RGBA', (512, 512))\n"
                             "im.putdata([((x * 3) % 256, (y * 5) % 256, (x ^ y) % 256, (x + y) % 256)"
                             " for y in range(512) for x in range(512)])\nim.save(sys.argv[1])",
                             icns}));
    // Slots from the largest: ic10, ic09, ic13 (in ic08's slot), ic11 (32 pixels), ic07.
    const int widths[5] = {1024, 512, 256, 32, 128};
    for (int page = 0; page < 5; ++page) {
        fmtest::Loaded l;
        fmtest::load(&l, icns, page, 0, c64t::rowIndex("icns"));
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(5, l.info.imageCount);
        EXPECT_EQ(widths[page], l.bm.width) << page;
        if (page != 1) continue;
        const vint::Picture p = vint::rgbPicture(l.bm);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        EXPECT_TRUE(c64t::matches(p, 512, 512, [](int32_t x, int32_t y) {
            return vint::rgb(uint32_t(x * 3) % 256, uint32_t(y * 5) % 256, uint32_t(x ^ y) % 256);
        }));
        EXPECT_EQ(uint8_t(300 + 7), alpha[7 * 512 + 300]);
    }
}

// ---- icon libraries

class IconLibraries : public vint::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (!fmtest::haveTools({"x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld", "icotool", "wrestool", "pamtopng",
                                "pngtopam"}))
            GTEST_SKIP() << "the mingw binutils, icoutils or netpbm is missing";
    }
    // The icon at `index` (from 1) of a group extracted by icoutils, drawn over white.
    bool extracted(const std::string& dll, int group, int index, oracle::Image* im) {
        const std::string ico = path("group.ico"), pngOut = path("icon.png"), pam = path("icon.pam");
        if (!oracle::run({"wrestool", "-x", "--type=14", "--name=" + std::to_string(group), "-o", ico, dll}) ||
            !oracle::run({"icotool", "-x", "-i", std::to_string(index), "-o", pngOut, ico}) ||
            !oracle::run({"pngtopam", "-alphapam", pngOut}, pam))
            return false;
        Bytes rgba;
        if (!fmtest::readPamRgba(pam, &im->width, &im->height, &rgba)) return false;
        im->channels = 3;
        im->data.clear();
        for (size_t i = 0; i < rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                im->data.push_back(uint8_t((rgba[i + c] * rgba[i + 3] + 255 * (255 - rgba[i + 3]) + 127) / 255));
        return true;
    }
};

TEST_F(IconLibraries, IconsOfEveryGroupAreDrawnOverWhite) {
    // 32-bit with alpha, two colours with a mask (icotool makes it 1-bit), and 8-bit.
    const std::string a32 = pngFile("a32.png", 32, 32, [](int x, int y) {
        if (x >= 2 && x <= 9 && y >= 2 && y <= 6) return 0xFAC800FFu;
        return (x - 16) * (x - 16) + (y - 16) * (y - 16) < 170 ? 0x0080FF80u : 0u;
    });
    const std::string a16 = pngFile("a16.png", 16, 16, [](int x, int y) {
        return x >= 3 && x <= 12 && y >= 3 && y <= 12 ? 0xFF0000FFu : 0u;
    });
    const std::string b16 = pngFile("b16.png", 16, 16, [](int x, int y) {
        return x < 4 && y < 4 ? 0u : uint32_t(y * 16) << 24 | uint32_t(128 + x * 8) << 16 | 0xFFu;
    });
    ASSERT_FALSE(a32.empty() || a16.empty() || b16.empty());
    const std::string one = path("one.ico"), two = path("two.ico");
    ASSERT_TRUE(oracle::run({"icotool", "-c", "-o", one, a32, a16}));
    ASSERT_TRUE(oracle::run({"icotool", "-c", "-b", "8", "-o", two, b16}));
    // windres wants a preprocessor; the script has nothing to preprocess.
    const std::string rc = path("icons.rc"), pp = path("pp.sh"), obj = path("icons.o"), dll = path("icons.dll");
    fmtest::writeFile(rc, vint::cat(Bytes(), [&] {
                          Bytes b;
                          vint::text(&b, "1 ICON \"" + one + "\"\n2 ICON \"" + two + "\"\n");
                          return b;
                      }()));
    fmtest::writeFile(pp, [] {
        Bytes b;
        vint::text(&b, "#!/bin/sh\nfor a; do f=\"$a\"; done\nexec cat \"$f\"\n");
        return b;
    }());
    ASSERT_TRUE(oracle::run({"chmod", "+x", pp}));
    ASSERT_TRUE(oracle::run({"x86_64-w64-mingw32-windres", "--preprocessor=" + pp, rc, "-O", "coff", "-o", obj}));
    ASSERT_TRUE(oracle::run({"x86_64-w64-mingw32-ld", "--dll", "-e", "0", "-o", dll, obj}));
    const int groups[3] = {1, 1, 2}, indices[3] = {1, 2, 1};
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded l;
        fmtest::load(&l, dll, page, 0, c64t::rowIndex("icl"));
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(3, l.info.imageCount);
        EXPECT_STREQ("Icon Library", l.info.formatText);
        oracle::Image want;
        ASSERT_TRUE(extracted(dll, groups[page], indices[page], &want)) << page;
        EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(l.bm), 1)) << page;
    }
    // A page past the icons gives the first.
    fmtest::Loaded past, first;
    fmtest::load(&past, dll, 9, 0, c64t::rowIndex("icl"));
    fmtest::load(&first, dll, 0, 0, c64t::rowIndex("icl"));
    ASSERT_EQ(kImageOk, past.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(first.bm), fmtest::rgbOf(past.bm)));
    const Bytes module = fmtest::readFile(dll);
    expectDamagedEndWithAResult("icl", module, 147);
    // The resource tree and icons fill the module's last part: damage aimed there.
    std::mt19937 rng(147);
    for (int i = 0; i < 150; ++i) {
        Bytes d = module;
        for (int k = 0; k < 3; ++k) d[module.size() / 2 + rng() % (module.size() / 2)] ^= uint8_t(1u << (rng() % 8));
        fmtest::Loaded l;
        const ImageResult r = loadAs(&l, "icl", d);
        EXPECT_TRUE(r == kImageOk || r == kImageNotRecognised || r == kImageBadParameter) << r;
    }
}

// An 8 x 8 4-bit icon whose AND mask covers column 0.
Bytes fourBitIcon() {
    Bytes dib;
    vint::le32(&dib, 40);
    vint::le32(&dib, 8);
    vint::le32(&dib, 16);
    vint::le16(&dib, 1);
    vint::le16(&dib, 4);
    vint::pad(&dib, 40);
    for (int i = 0; i < 16; ++i) dib.insert(dib.end(), {uint8_t(i), uint8_t(255 - i * 16), uint8_t(i * 16), 0});
    for (int row = 0; row < 8; ++row)  // bottom row first
        for (int x = 0; x < 8; x += 2) {
            const int y = 7 - row;
            dib.push_back(uint8_t(((x + y) % 16) << 4 | ((x + 1 + y) % 16)));
        }
    for (int row = 0; row < 8; ++row) dib.insert(dib.end(), {0x80, 0, 0, 0});
    return dib;
}

// A 16-bit module (the icon-library layout): one group of one 4-bit icon
// whose AND mask covers column 0; iconId names the icon the group refers to.
Bytes neModule(uint16_t iconId) {
    const Bytes dib = fourBitIcon();
    Bytes group = {0, 0, 1, 0, 1, 0, 8, 8, 16, 0, 1, 0, 4, 0};
    vint::le32(&group, uint32_t(dib.size()));
    vint::le16(&group, 1);
    Bytes f = {'M', 'Z'};
    vint::pad(&f, 0x3C);
    vint::le32(&f, 64);
    f.insert(f.end(), {'N', 'E'});
    vint::pad(&f, 64 + 0x24);
    vint::le16(&f, 0x40);
    vint::pad(&f, 128);
    vint::le16(&f, 4);  // offsets and lengths in 16-byte units
    const uint32_t iconAt = 256, groupAt = 256 + uint32_t(dib.size() + 15) / 16 * 16;
    for (const auto& t : {std::make_pair(0x8003u, iconAt), std::make_pair(0x800Eu, groupAt)}) {
        vint::le16(&f, t.first);
        vint::le16(&f, 1);
        vint::le32(&f, 0);
        vint::le16(&f, t.second / 16);
        vint::le16(&f, uint32_t(t.first == 0x8003u ? dib.size() : group.size() + 15) / 16 + 1);
        vint::le16(&f, 0x30);
        vint::le16(&f, t.first == 0x8003u ? 0x8000u | iconId : 0x8001u);
        vint::le32(&f, 0);
    }
    vint::le16(&f, 0);
    vint::pad(&f, iconAt);
    f = vint::cat(f, dib);
    vint::pad(&f, groupAt);
    return vint::cat(f, group);
}

TEST(IconLibraryLayouts, SixteenBitModulesDrawWithTheirMask) {
    fmtest::libraryUp();
    const std::string p = oracle::tempPath("module.icl");
    fmtest::writeFile(p, neModule(1));
    fmtest::Loaded l;
    fmtest::load(&l, p);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(1, l.info.imageCount);
    // Masked pixels show white XOR their colour.
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 8, 8, [](int32_t x, int32_t y) {
        const uint32_t i = uint32_t((x + y) % 16), c = vint::rgb(i * 16, 255 - i * 16, i);
        return x == 0 ? c ^ 0xFFFFFFu : c;
    }));
    // A group naming an icon the module lacks ends the walk: no icons.
    fmtest::writeFile(p, neModule(2));
    fmtest::Loaded none;
    fmtest::load(&none, p, 0, 0, c64t::rowIndex("icl"));
    EXPECT_EQ(kImageNotRecognised, none.result);
    std::remove(p.c_str());
    libraryExit();
}

// A 32-bit module whose resource tree repeats the group type `repeats` times,
// each time pointing at one directory of `names` groups; every group names
// icon 1. A tree sharing its directories this way must not multiply its pages.
Bytes peModuleWithRepeatedTypes(uint32_t repeats, uint32_t names) {
    const uint32_t section = 0x200, rva = 0x1000;
    const uint32_t rootSize = 16 + 8 * (repeats + 1), namesAt = rootSize, iconNamesAt = namesAt + 16 + 8 * names;
    const uint32_t languageAt = iconNamesAt + 24, groupEntryAt = languageAt + 24, iconEntryAt = groupEntryAt + 16;
    const uint32_t groupAt = iconEntryAt + 16, iconAt = groupAt + 20;
    const Bytes dib = fourBitIcon();
    Bytes tree;
    auto directory = [&](uint32_t count) {
        vint::pad(&tree, tree.size() + 14);
        vint::le16(&tree, count);
    };
    directory(repeats + 1);
    vint::le32(&tree, 3);
    vint::le32(&tree, 0x80000000u | iconNamesAt);
    for (uint32_t i = 0; i < repeats; ++i) {
        vint::le32(&tree, 14);
        vint::le32(&tree, 0x80000000u | namesAt);
    }
    directory(names);
    for (uint32_t i = 0; i < names; ++i) {
        vint::le32(&tree, i + 1);
        vint::le32(&tree, 0x80000000u | languageAt);
    }
    directory(1);
    vint::le32(&tree, 1);
    vint::le32(&tree, iconEntryAt);
    // The groups' language level: one entry, the group's data.
    directory(1);
    vint::le32(&tree, 0x409);
    vint::le32(&tree, groupEntryAt);
    for (const auto& d : {std::make_pair(groupAt, 20u), std::make_pair(iconAt, uint32_t(dib.size()))}) {
        vint::le32(&tree, rva + d.first);
        vint::le32(&tree, d.second);
        vint::pad(&tree, tree.size() + 8);
    }
    tree = vint::cat(tree, Bytes{0, 0, 1, 0, 1, 0, 8, 8, 16, 0, 1, 0, 4, 0});
    vint::le32(&tree, uint32_t(dib.size()));
    vint::le16(&tree, 1);
    tree = vint::cat(tree, dib);
    Bytes f = {'M', 'Z'};
    vint::pad(&f, 0x3C);
    vint::le32(&f, 64);
    f.insert(f.end(), {'P', 'E', 0, 0, 0x4C, 0x01});
    vint::le16(&f, 1);  // sections
    vint::pad(&f, 64 + 20);
    vint::le16(&f, 120);  // optional header
    vint::pad(&f, 64 + 24);
    vint::le16(&f, 0x10B);
    vint::pad(&f, 64 + 24 + 92);
    vint::le32(&f, 3);  // data directories
    vint::pad(&f, 64 + 24 + 112);
    vint::le32(&f, rva);
    vint::le32(&f, uint32_t(tree.size()));
    vint::pad(&f, 64 + 24 + 120 + 8);
    for (uint32_t v : {uint32_t(tree.size()), rva, uint32_t(tree.size()), section}) vint::le32(&f, v);
    vint::pad(&f, section);
    return vint::cat(f, tree);
}

TEST(IconLibraryLayouts, RepeatedResourceTypesAreWalkedOnce) {
    fmtest::libraryUp();
    const std::string p = oracle::tempPath("repeats.icl");
    fmtest::writeFile(p, peModuleWithRepeatedTypes(1, 3));
    fmtest::Loaded one;
    fmtest::load(&one, p, 2, 0, c64t::rowIndex("icl"));
    ASSERT_EQ(kImageOk, one.result);
    EXPECT_EQ(3, one.info.imageCount);
    EXPECT_EQ(8, one.bm.width);
    fmtest::writeFile(p, peModuleWithRepeatedTypes(3000, 3000));
    fmtest::Loaded many;
    fmtest::load(&many, p, 0, 0, c64t::rowIndex("icl"));
    ASSERT_EQ(kImageOk, many.result);
    EXPECT_EQ(3000, many.info.imageCount);
    std::remove(p.c_str());
    libraryExit();
}

}  // namespace
