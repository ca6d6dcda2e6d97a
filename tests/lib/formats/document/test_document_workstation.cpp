// Starbase dumps and Vort object files hand-made from their layouts, and MRF
// quadtree pages both ways with netpbm; Starbase and Vort files cut short
// and with header fields out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/document/document_fixtures.h"
#include "tests/lib/formats/sweep_checks.h"

using namespace doctest;

namespace {

class WorkstationDocs : public DocumentFileTest {};

// ---- Starbase

Bytes starbaseHeader(int w, int h, int depth, int planes, int entries) {
    Bytes b(256, 0);
    putBe(b, 16, 1, 4);
    putBe(b, 52, uint32_t(w), 4);
    putBe(b, 56, uint32_t(h), 4);
    putBe(b, 64, uint32_t(depth), 4);
    putBe(b, 68, 8, 4);
    putBe(b, 72, uint32_t(planes), 4);
    putBe(b, 84, uint32_t(entries), 4);
    return b;
}

TEST_F(WorkstationDocs, StarbaseMapsAndPlanes) {
    const int w = 7, h = 3;
    const Bytes idx = greyPicture(kNoise, w, h, 3);
    for (int entries : {256, 300}) {
        Bytes map;
        for (int i = 0; i < entries; ++i) map.insert(map.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(~i)});
        Bytes want;
        for (uint8_t v : idx) want.insert(want.end(), {v, uint8_t(v / 2), uint8_t(~v)});
        expectPage("star", joined(joined(starbaseHeader(w, h, 8, 1, entries), map), idx), rgbImage(w, h, want));
    }
    // Three planes: the first stored is blue.
    const Bytes r = greyPicture(kNoise, w, h, 4), g = greyPicture(kRamp, w, h, 0), b = greyPicture(kNoise, w, h, 5);
    Bytes rgb;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r[i], g[i], b[i]});
    const Bytes colour = joined(joined(joined(starbaseHeader(w, h, 24, 3, 0), b), g), r);
    expectPage("star", colour, rgbImage(w, h, rgb));
    // Shorter than stated: the rows read stay; longer: not this format.
    fmtest::Loaded cut;
    load(&cut, file("cut.img", Bytes(colour.begin(), colour.end() - 5)), 0, kLoadKeepIncomplete,
         formatIndexByName("star"));
    EXPECT_EQ(kImageReadError, cut.result);
    expectRefusals("star", {{"one byte longer", joined(colour, Bytes{0}), kImageNotRecognised, ""},
                            {"depth 8 in 3 planes", joined(starbaseHeader(w, h, 8, 3, 0), Bytes(21, 0)),
                             kImageNotRecognised, ""},
                            {"depth 24 in 1 plane", joined(starbaseHeader(w, h, 24, 1, 0), Bytes(63, 0)),
                             kImageNotRecognised, ""}});
}

// ---- Vort

struct VortField {
    int type;
    Bytes bytes;
};

Bytes number(uint32_t v, int n) {
    Bytes b;
    putBe(b, 0, v, n);
    return b;
}

Bytes vortObject(int type, const std::vector<VortField>& fields) {
    Bytes body;
    for (const VortField& f : fields) {
        body.push_back(uint8_t(f.type));
        body.push_back(uint8_t(f.bytes.size()));
        body = joined(body, f.bytes);
    }
    Bytes b{uint8_t(type), 2};
    putBe(b, 2, uint32_t(body.size()), 2);
    return joined(b, body);
}

struct VortPicture {
    int width, height, bits;
    bool colour, runLength;
    Bytes pixels;        // as stored
    Bytes map;           // red plane, green plane, blue plane
    int mapEntries = 0;
    int objectsBefore = 0;  // empty objects listed before the image object
};

Bytes vortFile(const VortPicture& v) {
    // Layout: magic and root offset, then the pixels and the map, then the objects, the root last.
    Bytes out;
    putText(out, 0, "VORT01");
    out.push_back(4);
    out.resize(11, 0);
    const uint32_t pixelsAt = uint32_t(out.size());
    out = joined(out, v.pixels);
    const uint32_t mapAt = uint32_t(out.size());
    out = joined(out, v.map);
    std::vector<uint32_t> offsets;
    for (int i = 0; i < v.objectsBefore; ++i) {
        offsets.push_back(uint32_t(out.size()));
        out = joined(out, vortObject(5, {{1, {9}}}));
    }
    std::vector<VortField> image = {{0, number(pixelsAt, 4)}, {1, number(uint32_t(v.width), 2)},
                                    {2, number(uint32_t(v.height), 2)}, {3, number(uint32_t(v.bits), 1)},
                                    {6, {1, 2, 3, 4, 5, 6, 7}}};
    if (v.colour) image.push_back({7, {}});
    if (v.runLength) image.push_back({11, {}});
    offsets.push_back(uint32_t(out.size()));
    out = joined(out, vortObject(1, image));
    if (v.mapEntries) {
        offsets.push_back(uint32_t(out.size()));
        out = joined(out, vortObject(3, {{0, number(mapAt, 4)}, {1, number(uint32_t(v.mapEntries), 2)}}));
    }
    std::vector<VortField> root;
    for (uint32_t o : offsets) root.push_back({2, number(o, 4)});
    root.push_back({4, {0xAB}});
    putBe(out, 7, uint32_t(out.size()), 4);
    return joined(out, vortObject(0, root));
}

// Run-length rows: a repeat of the first pixel, then the rest as literals,
// with a control byte 0x80 (no pixels) between.
Bytes vortRuns(const Bytes& raw, int width, int height, int k) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = raw.data() + size_t(y) * width * k;
        out.push_back(1);  // the first pixel twice: the second copy is the next pixel when equal
        out.insert(out.end(), row, row + k);
        out.push_back(0x80);
        out.push_back(uint8_t(0x80 | (width - 2)));
        out.insert(out.end(), row + 2 * k, row + size_t(width) * k);
    }
    return out;
}

TEST_F(WorkstationDocs, VortDepthsMapsAndRuns) {
    const int w = 6, h = 3;
    Bytes grey = greyPicture(kNoise, w, h, 8);
    for (int y = 0; y < h; ++y) grey[size_t(y) * w + 1] = grey[size_t(y) * w];  // runs of two at each row start
    Bytes rgb = greyPicture(kNoise, w * 3, h, 9);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) rgb[size_t(y) * w * 3 + 3 + c] = rgb[size_t(y) * w * 3 + c];
    Bytes map;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 300; ++i) map.push_back(uint8_t(p == 0 ? i : p == 1 ? 255 - i % 256 : i / 2));
    Bytes mapped;
    for (uint8_t v : grey) mapped.insert(mapped.end(), {v, uint8_t(255 - v), uint8_t(v / 2)});
    Bytes wide;  // 8 bits with the colour mark: two bytes a pixel, the first kept
    for (uint8_t v : grey) wide.insert(wide.end(), {v, uint8_t(~v)});

    struct Case {
        const char* name;
        VortPicture v;
        oracle::Image want;
    } cases[] = {
        {"grey", {w, h, 8, false, false, grey, {}}, greyImage(w, h, grey)},
        {"grey runs", {w, h, 8, false, true, vortRuns(grey, w, h, 1), {}}, greyImage(w, h, grey)},
        {"RGB", {w, h, 24, false, false, rgb, {}}, rgbImage(w, h, rgb)},
        {"RGB runs", {w, h, 24, false, true, vortRuns(rgb, w, h, 3), {}}, rgbImage(w, h, rgb)},
        {"colour map of 300", {w, h, 8, false, false, grey, map, 300}, rgbImage(w, h, mapped)},
        {"8 bits marked colour", {w, h, 8, true, false, wide, {}}, greyImage(w, h, grey)},
        {"image object tenth", {w, h, 8, false, false, grey, {}, 0, 9}, greyImage(w, h, grey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPage("vort", vortFile(c.v), c.want);
    }
    // The image object listed eleventh is never read, so there is no depth.
    expectRefusals("vort", {
        {"image object eleventh", vortFile({w, h, 8, false, false, grey, {}, 0, 10}), kImageTryNext,
         "Vort : Unsupported depth !"},
        {"16 bits", vortFile({w, h, 16, false, false, joined(grey, grey), {}}), kImageTryNext,
         "Vort : Unsupported depth !"},
        {"root offset of 5 bytes", [&] {
             Bytes b = vortFile({w, h, 8, false, false, grey, {}});
             b[6] = 5;
             return b;
         }(),
         kImageNotRecognised, ""},
    });
}

TEST_F(WorkstationDocs, VortNumbersLongerThanFourBytes) {
    // A width field of five bytes; skipped fields may be of any length.
    Bytes out;
    putText(out, 0, "VORT01");
    out.push_back(4);
    out.resize(11, 0);
    out = joined(out, Bytes{1, 2});
    const uint32_t imageAt = uint32_t(out.size());
    out = joined(out, vortObject(1, {{0, number(11, 4)}, {1, {0, 0, 0, 0, 2}}, {2, number(1, 2)}, {3, {8}}}));
    putBe(out, 7, uint32_t(out.size()), 4);
    out = joined(out, vortObject(0, {{2, number(imageAt, 4)}}));
    expectRefusals("vort", {{"five-byte width", out, kImageNotRecognised, ""}});
}

// ---- MRF

TEST_F(WorkstationDocs, MrfBothWaysWithNetpbm) {
    if (!fmtest::haveTools({"pbmtomrf", "mrftopbm"})) GTEST_SKIP() << "netpbm missing";
    for (const auto& size : {std::make_pair(65, 65), std::make_pair(200, 70), std::make_pair(64, 1)}) {
        const Picture src = pattern(size.first, size.second, uint32_t(size.first));
        Bytes mrf;
        ASSERT_TRUE(runOnPbm(src, {"pbmtomrf"}, &mrf));
        const std::string p = file("pic.mrf", mrf);
        fmtest::Loaded l;
        load(&l, p);
        ASSERT_EQ(kImageOk, l.result) << size.first;
        EXPECT_TRUE(samePicture(l.bm, src)) << size.first;
        oracle::Image back;
        ASSERT_TRUE(fmtest::toolRgb({"mrftopbm", p}, &back));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), back));
    }
}

TEST_F(WorkstationDocs, MrfUniformBlocksAndEarlyEnd) {
    // 65 x 65: four blocks, each uniform (bits 1 and its colour): 1, 0, 0, 1.
    Bytes b;
    putText(b, 0, "MRF1");
    putBe(b, 4, 65, 4);
    putBe(b, 8, 65, 4);
    b.push_back(0);
    b.push_back(0xEB);  // 11 10 10 11
    fmtest::Loaded l;
    load(&l, file("four.mrf", b));
    ASSERT_EQ(kImageOk, l.result);
    const Bytes got = greyOf(l.bm);
    ASSERT_EQ(size_t(65 * 65), got.size());
    EXPECT_EQ(got[0], got[size_t(64) * 65 + 64]);
    EXPECT_EQ(got[64], got[size_t(64) * 65]);
    EXPECT_NE(got[0], got[64]);
    // Two blocks, then splits that the data ends inside; then no data at all.
    b.back() = 0xE0;
    for (const Bytes& cut : {b, Bytes(b.begin(), b.end() - 1)}) {
        fmtest::Loaded e;
        load(&e, file("short.mrf", cut), 0, kLoadKeepIncomplete);
        EXPECT_EQ(kImageReadError, e.result);
    }
}

TEST_F(WorkstationDocs, DamagedCopiesFailCleanly) {
    uint32_t seed = 300;
    const Bytes idx = greyPicture(kNoise, 7, 3, 3);
    Bytes map(30, 7);
    loadDamagedCopies("star", joined(joined(starbaseHeader(7, 3, 8, 1, 10), map), idx), seed++);
    const Bytes rgb = greyPicture(kNoise, 18, 3, 9);
    loadDamagedCopies("vort", vortFile({6, 3, 24, false, true, vortRuns(rgb, 6, 3, 3), {}}), seed++);
    Bytes m;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 4; ++i) m.push_back(uint8_t(i * 50 + p));
    loadDamagedCopies("vort", vortFile({6, 3, 8, false, false, idx, m, 4}), seed++);
    if (!fmtest::haveTools({"pbmtomrf"})) GTEST_SKIP() << "netpbm missing";
    Bytes mrf;
    ASSERT_TRUE(runOnPbm(pattern(130, 70, 2), {"pbmtomrf"}, &mrf));
    loadDamagedCopies("mrf", mrf, seed++);
}

}  // namespace

// ---- cut files and header fields out of range

class WorkstationDocSweep : public sweep::SweepTest {};

TEST_F(WorkstationDocSweep, CutFilesAndFieldsOutOfRange) {
    const int w = 13, h = 7;
    Bytes map;
    for (int i = 0; i < 256; ++i) map.insert(map.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(~i)});
    const Bytes idx = greyPicture(kNoise, w, h, 21);
    // Starbase: the fields that show the format end with the plane count at
    // 72; a shorter file is none of it.
    {
        sweep::Subject& s =
            add("starbase 8-bit with a map", joined(joined(starbaseHeader(w, h, 8, 1, 256), map), idx), "img", 256, 76);
        s.values = {{0, 16}, {20, 52}, {88, 256}};  // not used
    }
    {
        const Bytes planes = greyPicture(kRamp, w, 3 * h, 0);
        sweep::Subject& s =
            add("starbase 24-bit planes", joined(starbaseHeader(w, h, 24, 3, 0), planes), "img", 256, 76);
        s.values = {{0, 16}, {20, 52}, {88, 256}};
    }
    // Vort: the object tree lies behind the pixels, its root last; the
    // root's last field is one the reader skips, its byte not needed.
    const Bytes rgb = greyPicture(kNoise, w * 3, h, 22);
    add("vort grey", vortFile({w, h, 8, false, false, idx, {}}), "pix", 11, 6).wholeWithin = 1;
    add("vort RGB runs with a map", vortFile({w, h, 24, false, true, vortRuns(rgb, w, h, 3), map, 256}), "pix", 11, 6)
        .wholeWithin = 1;
    sweepReaders("workstation documents");
}
