// Run-length and cell-structured documents, hand-made from their layouts:
// RLC2 transition lists, ADEX byte-pair runs, CAD/camera control bytes,
// Autologic repeat items in records and IBM page segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/document/document_fixtures.h"

using namespace doctest;

namespace {

// The grey a page of library bilevel values (1 white) shows.
oracle::Image levels(int w, int h, const Bytes& whiteOne) {
    oracle::Image im;
    im.width = w;
    im.height = h;
    im.channels = 3;
    for (uint8_t v : whiteOne) im.data.insert(im.data.end(), 3, uint8_t(v ? 255 : 0));
    return im;
}

class RunDocuments : public DocumentFileTest {};

// ---- RLC2

// Transition positions of a row stored right to left, starting with 1.
Bytes rlc2Row(const Bytes& whiteOne) {
    Bytes stored(whiteOne.rbegin(), whiteOne.rend());
    std::vector<uint32_t> positions;
    uint8_t value = 1;
    for (size_t x = 0; x <= stored.size(); ++x)
        if (x == stored.size() || stored[x] != value) {
            positions.push_back(uint32_t(x));
            value ^= 1;
        }
    if (positions.size() % 2) positions.push_back(uint32_t(stored.size()));
    Bytes out;
    putBe(out, 0, uint32_t(positions.size() / 2), 2);
    for (uint32_t p : positions) putBe(out, out.size(), p, 2);
    return out;
}

Bytes whiteOneOf(const Picture& p) {
    Bytes v;
    for (uint8_t ink : p.ink) v.push_back(ink ? 0 : 1);
    return v;
}

TEST_F(RunDocuments, Rlc2RowsAreMirroredTransitions) {
    const Picture src = pattern(120, 9, 4);
    const Bytes px = whiteOneOf(src);
    Bytes data;
    putBe(data, 0, 9 + 2, 2);
    putBe(data, 2, 120, 2);
    for (int y = 0; y < 9; ++y) data = joined(data, rlc2Row(Bytes(px.begin() + y * 120, px.begin() + (y + 1) * 120)));
    // An empty row, then a row whose second position goes backwards: it ends
    // there, and its remaining positions are passed over.
    data = joined(data, Bytes{0, 0});
    for (uint32_t v : {2u, 10u, 5u, 20u, 30u}) putBe(data, data.size(), v, 2);
    Bytes want = px;
    want.resize(px.size() + 240, 0);
    for (int x = 0; x < 10; ++x) want[size_t(10) * 120 + 119 - x] = 1;
    expectPage("rlc2", data, levels(120, 11, want));

    expectRefusals("rlc2", {{"width 16001", Bytes{0, 1, 0x3E, 0x81, 0, 0}, kImageNotRecognised, ""}});
}

// ---- ADEX

Bytes adexFile(int compression, int bits, int w, int h, int colours, const Bytes& rows) {
    Bytes b;
    putText(b, 0, "PICT");
    b.push_back(uint8_t(compression));
    b.push_back(uint8_t(bits));
    putLe(b, 6, uint32_t(w), 2);
    putLe(b, 8, uint32_t(h), 2);
    putLe(b, 10, uint32_t(colours), 2);
    for (int i = 0; i < colours; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i % 256), uint8_t(i * 3)});
    b.insert(b.end(), {0, 0});
    return joined(b, rows);
}

TEST_F(RunDocuments, AdexRowsBottomUpRawAndRunLength) {
    const int w = 9, h = 4;
    const Bytes px = greyPicture(kRamp, w, h, 0);
    Bytes raw, runs;
    for (int y = h - 1; y >= 0; --y) {
        const Bytes row(px.begin() + y * w, px.begin() + (y + 1) * w);
        raw = joined(raw, row);
        // Pairs of bytes once each, and the last pair run twice past the row's end.
        for (int x = 0; x + 1 < w; x += 2) {
            putLe(runs, runs.size(), 1, 2);
            runs.insert(runs.end(), {row[x], row[x + 1]});
        }
        putLe(runs, runs.size(), 2, 2);
        runs.insert(runs.end(), {row[w - 1], 0xEE});
    }
    for (int colours : {256, 300}) {
        Bytes want;
        for (uint8_t v : px) want.insert(want.end(), {v, uint8_t(255 - v), uint8_t(v * 3)});
        const oracle::Image im{w, h, 3, want};
        expectPage("adex", adexFile(0, 8, w, h, colours, raw), im);
        expectPage("adex", adexFile(1, 8, w, h, colours, runs), im);
    }
    expectRefusals("adex", {{"compression 2", adexFile(2, 8, w, h, 4, raw), kImageNotRecognised, ""}});
}

// ---- CAD/camera

Bytes cadcFile(int w, int h, int compression, const Bytes& rows) {
    Bytes b;
    putText(b, 0, "CAD/camera image 1.0\x1A");
    putBe(b, 28, uint32_t(w), 2);
    putBe(b, 30, uint32_t(h), 2);
    b.resize(38, 0);
    b[35] = uint8_t(compression);
    return joined(b, rows);
}

TEST_F(RunDocuments, CadCameraControlBytes) {
    // 80 pixels = 10 bytes a row.
    const Bytes rows[] = {
        {0x42, 0x83, 0xC2, 0x0F, 0xF0, 0x06, 0x00, 0x43, 0x04},           // short runs and literals
        {0x01, 0x00, 0x03, 0x02, 0x00, 0x02, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5, 0x05},  // long forms
        {0x43, 0x05},                                                       // ended early: the rest is cleared
        {0x7F, 0xC2, 9, 9, 0x04},                                           // runs cut at the row's end
    };
    Bytes coded;
    for (const Bytes& r : rows) coded = joined(coded, r);
    const Bytes want[] = {
        {0xFF, 0xFF, 0, 0, 0, 0x0F, 0xF0, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0, 0, 1, 2, 3, 4, 5},
        {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    Bytes bits;
    for (const Bytes& r : want)
        for (uint8_t b : r)
            for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
    expectPage("cadc", cadcFile(80, 4, 2, coded), levels(80, 4, bits));
    Bytes plain;
    for (const Bytes& r : want) plain = joined(plain, r);
    expectPage("cadc", cadcFile(80, 4, 1, plain), levels(80, 4, bits));
    // The file ends before an end-of-row code.
    fmtest::Loaded l;
    load(&l, file("cut.img", cadcFile(80, 4, 2, Bytes{0x43})), 0, kLoadKeepIncomplete, formatIndexByName("cadc"));
    EXPECT_EQ(kImageReadError, l.result);
    expectRefusals("cadc", {{"compression 3", cadcFile(80, 4, 3, plain), kImageNotRecognised, ""}});
}

// ---- Autologic

Bytes autologicFile(int w, int h, int colours, const std::vector<std::pair<uint32_t, Bytes>>& records) {
    Bytes b;
    putBe(b, 0, 0xFF04, 2);
    putBe(b, 2, 7, 2);
    putBe(b, 4, uint32_t(w), 2);
    putBe(b, 6, uint32_t(h), 2);
    b.resize(18, 0);
    b[17] = uint8_t(colours);
    for (const auto& r : records) {
        putBe(b, b.size(), r.first, 2);
        putBe(b, b.size(), uint32_t((r.second.size() + 1) / 2), 2);
        b = joined(b, r.second);
        if (r.second.size() % 2) b.push_back(0);
    }
    return b;
}

TEST_F(RunDocuments, AutologicRepeatItems) {
    // 6 x 3 grey. Record 1: 5 repeated 3 times, 7 once, and 9 last in its
    // record (once). Record 2 opens with a repeat of 9, then 1 x4 and 2 last.
    // Record 3 repeats 2 eight times across row 1's end (the excess is lost).
    const std::vector<std::pair<uint32_t, Bytes>> records = {
        {0xFF08, {5, 0x82, 7, 9}},
        {0xFF08, {0x80, 1, 0x83, 2}},
        {0xFF08, {0x87, 3, 0x83, 4}},
        {0xFF08, {0xC0, 0x80}},
    };
    Bytes want{5, 5, 5, 7, 9, 9, 1, 1, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4};
    for (uint8_t& v : want) v = uint8_t(255 - v);  // the image is inverted
    expectPage("gm", autologicFile(6, 3, 0, records), greyImage(6, 3, want));

    // 255 colours: record data are the pixels themselves, across records.
    const Bytes px = greyPicture(kNoise, 6, 3, 1);
    const Bytes inverted = [&] {
        Bytes v = px;
        for (uint8_t& b : v) b = uint8_t(255 - b);
        return v;
    }();
    expectPage("gm", autologicFile(6, 3, 255, {{1, Bytes(px.begin(), px.begin() + 8)}, {2, Bytes(px.begin() + 8, px.end())}}),
               greyImage(6, 3, inverted));

    // A record with another tag ends the decoding with what came before.
    const Bytes cut = autologicFile(6, 3, 0, {{0xFF08, {1, 0x85}}, {0xFF09, {2, 0x85}}});
    fmtest::Loaded l;
    load(&l, file("tag.gm", cut), 0, kLoadKeepIncomplete, formatIndexByName("gm"));
    EXPECT_EQ(kImageReadError, l.result);
    const Bytes got = greyOf(l.bm);
    ASSERT_EQ(18u, got.size());
    EXPECT_EQ(Bytes(6, 254), Bytes(got.begin(), got.begin() + 6));
    expectRefusals("gm", {{"version 6", [] {
                               Bytes b = autologicFile(6, 3, 0, {});
                               b[3] = 6;
                               return b;
                           }(),
                           kImageNotRecognised, ""}});
}

// ---- IBM page segments

Bytes field(uint32_t id, const Bytes& data) {
    Bytes b{0x5A};
    putBe(b, 1, uint32_t(8 + data.size()), 2);
    putBe(b, 3, id, 3);
    b.insert(b.end(), {0, 0, 0});
    return joined(b, data);
}

Bytes descriptor(int w, int h, int cellW, int cellH) {
    Bytes d(32, 0);
    putBe(d, 18, uint32_t(w), 2);
    putBe(d, 20, uint32_t(h), 2);
    putBe(d, 28, uint32_t(cellW), 2);
    putBe(d, 30, uint32_t(cellH), 2);
    return field(0xD3A67B, d);
}

Bytes cell(int x, int y, int cellW, int fillW, int fillH) {
    Bytes d(12, 0);
    putBe(d, 0, uint32_t(x), 2);
    putBe(d, 2, uint32_t(y), 2);
    putBe(d, 4, uint32_t(cellW), 2);
    putBe(d, 8, uint32_t(fillW), 2);
    putBe(d, 10, uint32_t(fillH), 2);
    return field(0xD3AC7B, d);
}

TEST_F(RunDocuments, PageSegmentCellsPlacedAndClipped) {
    const int w = 32, h = 6;
    Bytes seg = joined(field(0xD3A85F, Bytes(8, 0)), field(0xD3A87B, {}));
    seg = joined(seg, descriptor(w, h, 0, 0));
    // Left cell 16 wide: two raster fields, the second continuing below the first.
    seg = joined(seg, cell(0, 0, 16, 0xFFFF, 0xFFFF));
    seg = joined(seg, field(0xD3EE7B, {0xFF, 0x00, 0xF0, 0x0F}));
    seg = joined(seg, field(0xD3EE7B, {0xAA, 0x55}));
    // Right cell 24 wide at x = 16: its rows are cut at the page's edge.
    seg = joined(seg, cell(16, 2, 24, 0xFFFF, 0xFFFF));
    seg = joined(seg, field(0xD3EE7B, {0x81, 0x42, 0x77, 0x18, 0x24, 0x77}));
    // A fill far larger than the page stays on it.
    seg = joined(seg, cell(8, 4, 8, 5000, 5000));
    seg = joined(seg, field(0xD3EE7B, {0x3C}));
    seg = joined(seg, field(0xD3A97B, {}));
    const Bytes rows[h] = {{0xFF, 0x00, 0, 0}, {0xF0, 0x0F, 0, 0}, {0xAA, 0x55, 0x81, 0x42},
                           {0, 0, 0x18, 0x24}, {0, 0x3C, 0, 0}, {0, 0, 0, 0}};
    Bytes want;
    for (const Bytes& r : rows)
        for (uint8_t b : r)
            for (int i = 7; i >= 0; --i) want.push_back(((b >> i) & 1) ? 0 : 1);  // 1 is black
    expectPage("pseg", seg, levels(w, h, want));

    // Raster data that stops before the end field still fills the page when it reaches the last row.
    Bytes full = joined(descriptor(16, 2, 16, 2), cell(0, 0, 16, 0xFFFF, 0xFFFF));
    full = joined(full, field(0xD3EE7B, {0xFF, 0xFF, 0x00, 0x00}));
    Bytes top(16, 0), bottom(16, 1);
    expectPage("pseg", full, levels(16, 2, joined(top, bottom)));

    // A segment that ends early delivers nothing.
    fmtest::Loaded l;
    load(&l, file("cut.pse", joined(descriptor(16, 4, 16, 4), field(0xD3EE7B, {0xFF, 0xFF}))), 0, 0,
         formatIndexByName("pseg"));
    EXPECT_EQ(kImageReadError, l.result);

    expectRefusals("pseg", {{"width 12", joined(descriptor(12, 4, 0, 0), field(0xD3EE7B, Bytes(8, 0))),
                             kImageNotRecognised, ""},
                            {"no descriptor", field(0xD3EE7B, Bytes(8, 0)), kImageNotRecognised, ""},
                            {"other first field", joined(field(0xD3A6FB, {}), descriptor(16, 4, 0, 0)),
                             kImageNotRecognised, ""}});
}

TEST_F(RunDocuments, DamagedCopiesFailCleanly) {
    const Picture src = pattern(40, 5, 3);
    const Bytes px = whiteOneOf(src);
    Bytes rlc;
    putBe(rlc, 0, 5, 2);
    putBe(rlc, 2, 40, 2);
    for (int y = 0; y < 5; ++y) rlc = joined(rlc, rlc2Row(Bytes(px.begin() + y * 40, px.begin() + (y + 1) * 40)));
    uint32_t seed = 200;
    loadDamagedCopies("rlc2", rlc, seed++);
    Bytes runs;
    for (int i = 0; i < 20; ++i) runs.insert(runs.end(), {2, 0, uint8_t(i), uint8_t(i * 3)});
    loadDamagedCopies("adex", adexFile(1, 8, 8, 5, 16, runs), seed++);
    loadDamagedCopies("cadc", cadcFile(80, 3, 2, Bytes{0x42, 0x83, 0xC2, 1, 2, 0x04, 0x01, 0, 4, 0x04, 0x43, 0x05}),
                      seed++);
    loadDamagedCopies("gm", autologicFile(6, 3, 0, {{0xFF08, {5, 0x82, 7, 9}}, {0xFF08, {3, 0x90, 2, 0x85}}}), seed++);
    Bytes seg = joined(descriptor(32, 4, 16, 4), cell(0, 0, 16, 4, 4));
    seg = joined(seg, field(0xD3EE7B, {1, 2, 3, 4, 5, 6, 7, 8}));
    seg = joined(seg, joined(cell(16, 0, 16, 0xFFFF, 0xFFFF), field(0xD3EE7B, {9, 9, 9, 9})));
    loadDamagedCopies("pseg", joined(seg, field(0xD3A97B, {})), seed++);
}

}  // namespace
