// GIMP XCF images built here from the file layout: single layers against
// ImageMagick, composites, pages, run-length tiles, refused files and a
// damaged-file corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Appends v with its high byte first, the byte order of XCF numbers and offsets.
void be32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
// Overwrites four bytes that must already exist. buildXcf uses it to fill in offset tables it
// reserved before the positions were known.
void setBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A layer as the builder needs it. bpp counts the alpha byte, so 2 is grey with alpha and 4 RGBA.
// pixels must hold w * h * bpp bytes, unless buildXcf is given ready-made tile data.
struct Layer {
    uint32_t w, h, bpp;
    // Position on the canvas; negative values put part of the layer outside it.
    int32_t x = 0, y = 0;
    uint32_t mode = 0, visible = 1;
    Bytes pixels{};  // interleaved
};

// Run-length channel data: repeats of four or more as runs, the rest as literals.
void rleChannel(Bytes& out, const Bytes& values) {
    size_t i = 0;
    while (i < values.size()) {
        size_t run = 1;
        while (i + run < values.size() && values[i + run] == values[i] && run < 120) ++run;
        // Runs stop at 120, so the code byte run - 1 is at most 119 and never reaches 127, which
        // announces the long form with a two-byte length. A run of 4 is coded as 3.
        if (run >= 4) {
            out.push_back(uint8_t(run - 1));
            out.push_back(values[i]);
            i += run;
            continue;
        }
        // Takes up to 100 values without looking for runs among them. That may waste space but
        // decodes to the same bytes, and at least one value is always taken, so the loop moves on.
        size_t n = 0;
        while (i + n < values.size() && n < 100) ++n;
        // Literals are coded as 256 less the count: 100 values give 156, one value 255. The limit
        // of 100 keeps the code clear of 128, the long form for literals.
        out.push_back(uint8_t(256 - n));
        out.insert(out.end(), values.begin() + long(i), values.begin() + long(i + n));
        i += n;
    }
}

// tileData, when given, stands for the coded data of every tile.
Bytes buildXcf(uint32_t w, uint32_t h, uint32_t base, int compression, const std::vector<Layer>& layers,
               const Bytes& colourMap = Bytes(), const Bytes& tileData = Bytes()) {
    // Signature and version, 14 bytes with the closing zero. Version 1 means 32-bit offsets, as
    // written throughout.
    Bytes b = {'g', 'i', 'm', 'p', ' ', 'x', 'c', 'f', ' ', 'v', '0', '0', '1', 0};
    be32(b, w);
    be32(b, h);
    be32(b, base);
    // Each property is an id, a payload length and the payload. The colour map's payload is an
    // entry count and three bytes an entry: 4 colours give length 16 and count 4.
    if (!colourMap.empty()) {
        be32(b, 1);
        be32(b, uint32_t(4 + colourMap.size()));
        be32(b, uint32_t(colourMap.size() / 3));
        b.insert(b.end(), colourMap.begin(), colourMap.end());
    }
    // A negative value leaves the compression property out altogether, which the refusal test
    // uses.
    if (compression >= 0) {
        be32(b, 17);
        be32(b, 1);
        b.push_back(uint8_t(compression));
    }
    be32(b, 19);
    be32(b, 8);
    be32(b, 0x43480000);  // 200.0
    be32(b, 0x43480000);
    // Property 0 with length 0 ends the image's property list.
    be32(b, 0);
    be32(b, 0);
    // Layer offsets aren't known yet, so the table is reserved as zeros and filled in as each
    // layer is written. The one extra slot stays zero and ends the list. The first layer listed is
    // the topmost.
    const size_t list = b.size();
    b.resize(b.size() + 4 * (layers.size() + 1), 0);
    for (size_t k = 0; k < layers.size(); ++k) {
        const Layer& L = layers[k];
        setBe32(b, list + 4 * k, uint32_t(b.size()));
        be32(b, L.w);
        be32(b, L.h);
        be32(b, L.bpp);
        // The name's length includes its closing zero, hence 2 for "L".
        be32(b, 2);
        b.insert(b.end(), {'L', 0});
        // Properties 7, 8 and 15 are the layer's mode, visibility and offsets.
        be32(b, 7), be32(b, 4), be32(b, L.mode);
        be32(b, 8), be32(b, 4), be32(b, L.visible);
        // A negative offset is stored in two's complement: -3 becomes 0xFFFFFFFD.
        be32(b, 15), be32(b, 8), be32(b, uint32_t(L.x)), be32(b, uint32_t(L.y));
        be32(b, 0), be32(b, 0);
        // The target lies 8 bytes past the current end: 4 for this offset itself and 4 for the
        // zero mask offset after it. Anything inserted between them would need a larger number.
        be32(b, uint32_t(b.size() + 8));  // hierarchy
        be32(b, 0);
        be32(b, L.w), be32(b, L.h), be32(b, L.bpp);
        // The same reckoning again: 4 bytes for this offset and 4 for the zero that ends the list
        // of levels.
        be32(b, uint32_t(b.size() + 8));  // level
        be32(b, 0);
        be32(b, L.w), be32(b, L.h);
        // Tiles are 64 x 64, rounded up to cover the layer: 70 x 66 needs 2 x 2 of them.
        const uint32_t tx = (L.w + 63) / 64, ty = (L.h + 63) / 64;
        const size_t table = b.size();
        b.resize(b.size() + 4 * (tx * ty + 1), 0);
        for (uint32_t t = 0; t < tx * ty; ++t) {
            setBe32(b, table + 4 * t, uint32_t(b.size()));
            const uint32_t x0 = t % tx * 64, y0 = t / tx * 64;
            // Tiles at the right and bottom edges hold only what is left, so for 70 x 66 the last
            // one is 6 x 2.
            const uint32_t tw = std::min(64u, L.w - x0), th = std::min(64u, L.h - y0);
            if (!tileData.empty()) {
                b.insert(b.end(), tileData.begin(), tileData.end());
                continue;
            }
            // Run-length tiles store one channel after the other, each coded on its own. Raw tiles
            // keep the pixels interleaved, so one pass writes everything.
            for (uint32_t c = 0; c < (compression == 1 ? L.bpp : 1); ++c) {
                Bytes values;
                for (uint32_t y = y0; y < y0 + th; ++y)
                    for (uint32_t x = x0; x < x0 + tw; ++x)
                        for (uint32_t k2 = 0; k2 < L.bpp; ++k2)
                            if (compression != 1 || k2 == c) values.push_back(L.pixels[(size_t(y) * L.w + x) * L.bpp + k2]);
                if (compression == 1)
                    rleChannel(b, values);
                else
                    b.insert(b.end(), values.begin(), values.end());
            }
        }
    }
    return b;
}

// Draws a checkerboard of cells 7 wide and 5 high. Half of them hold one constant per channel (40
// times the channel number plus seed) and the others scattered values, so run-length coding meets
// both runs and literals. The same arguments give the same layer.
Layer patternLayer(uint32_t w, uint32_t h, uint32_t bpp, uint32_t seed) {
    Layer L{w, h, bpp};
    for (uint32_t i = 0; i < w * h * bpp; ++i) {
        const uint32_t px = i / bpp;
        L.pixels.push_back(uint8_t((px % w / 7 + px / w / 5) % 2 ? (i * 2654435761u + seed) >> 24 : 40 * (i % bpp) + seed));
    }
    return L;
}

// The colour samples of a layer (alpha dropped) as RGB.
oracle::Image layerRgb(const Layer& L, uint32_t base, const Bytes& map = Bytes()) {
    // Base 0 is RGB, 1 grey and 2 indexed. For indexed layers map must have an entry for each
    // index used, as nothing checks it.
    oracle::Image im;
    im.width = int(L.w);
    im.height = int(L.h);
    im.channels = 3;
    for (uint32_t p = 0; p < L.w * L.h; ++p) {
        const uint8_t* s = &L.pixels[p * L.bpp];
        if (base == 0) im.data.insert(im.data.end(), {s[0], s[1], s[2]});
        if (base == 1) im.data.insert(im.data.end(), {s[0], s[0], s[0]});
        if (base == 2) im.data.insert(im.data.end(), {map[s[0] * 3], map[s[0] * 3 + 1], map[s[0] * 3 + 2]});
    }
    return im;
}

// Fixture for the XCF tests, with file() from its base to store the built bytes and return their
// path.
class XcfFiles : public fmtest::FormatFileTest {};

}  // namespace

TEST_F(XcfFiles, SingleLayersMatchTheirPixelsAndMagick) {
    const Bytes map = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 99, 199};
    struct Case {
        const char* name;
        uint32_t base, bpp;
        int compression;
    };
    const Case cases[] = {
        {"rgb raw", 0, 3, 0}, {"rgb rle", 0, 3, 1}, {"rgba rle", 0, 4, 1}, {"grey raw", 1, 1, 0},
        {"grey with alpha rle", 1, 2, 1}, {"indexed", 2, 1, 1},
    };
    const bool magick = fmtest::haveTools({"convert"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer L = patternLayer(70, 66, c.bpp, 11);
        // Keeps the indices within 0 to 3, as the map has four colours.
        if (c.base == 2)
            for (uint8_t& v : L.pixels) v &= 3;
        // ImageMagick 6 takes layers without alpha as transparent and reads
        // no uncompressed tiles: it checks the opaque run-length layers.
        const bool checked = magick && c.compression == 1 && (c.bpp == 2 || c.bpp == 4);
        // This changes the layer before it is written, so the cases with alpha become opaque where
        // ImageMagick is installed and keep their patterned alpha elsewhere. The expected pixel
        // type below is therefore worked out from the pixels and not from the case.
        for (uint32_t p = 0; checked && p < L.w * L.h; ++p) L.pixels[p * c.bpp + c.bpp - 1] = 255;
        const std::string f = file("one.xcf", buildXcf(70, 66, c.base, c.compression, {L}, c.base == 2 ? map : Bytes()));
        fmtest::Loaded l;
        fmtest::load(&l, f);
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_STREQ("Gimp XCF image file", l.info.formatText);
        EXPECT_EQ(200, l.bm.xDpi);
        // A layer's transparency comes along as RGBA, whatever the base type.
        bool transparent = false;
        for (uint32_t p = 0; (c.bpp == 2 || c.bpp == 4) && p < L.w * L.h; ++p)
            transparent = transparent || L.pixels[p * c.bpp + c.bpp - 1] != 255;
        // Any alpha below 255 gives RGBA; an opaque layer falls back to the type of its base, even
        // if it stores an alpha channel.
        EXPECT_EQ(transparent ? kPixRgba : c.base == 2 ? kPixPalette : c.base == 1 ? kPixGrey : kPixRgb, l.bm.pixelType);
        EXPECT_TRUE(fmtest::sameRgb(layerRgb(L, c.base, map), fmtest::rgbOf(l.bm)));
        if (checked) {
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"convert", f + "[0]", "-alpha", "off", "-depth", "8", "ppm:-"}, &theirs));
            EXPECT_TRUE(fmtest::sameRgb(layerRgb(L, c.base, map), theirs));
        }
    }
}

TEST_F(XcfFiles, CompositeAndLayerPages) {
    Layer bottom = patternLayer(40, 30, 4, 5);
    for (uint32_t p = 0; p < 40 * 30; ++p) bottom.pixels[p * 4 + 3] = 255;  // opaque, for ImageMagick
    Layer middle = patternLayer(20, 12, 4, 9);
    middle.x = 5;
    // With y at -3, layer rows 3 to 11 land on canvas rows 0 to 8, and x 5 puts them in columns 5
    // to 24.
    middle.y = -3;
    Layer hidden = patternLayer(40, 30, 4, 77);
    hidden.visible = 0;
    const std::string f = file("three.xcf", buildXcf(40, 30, 0, 1, {hidden, middle, bottom}));
    ImageInfoRecord info{};
    ASSERT_EQ(kImageOk, imageGetInfo(f.c_str(), -1, 0, &info));
    // The info call counts the three layers. The load below reports 4, since there the composite
    // is page 0 and the layers follow from page 1.
    EXPECT_EQ(3, info.imageCount);
    infoFree(&info);

    fmtest::Loaded merged;
    fmtest::load(&merged, f);
    ASSERT_EQ(kImageOk, merged.result);
    EXPECT_EQ(4, merged.info.imageCount);
    // The middle layer over the bottom one (legacy normal mode: mixed as
    // stored); the hidden top layer changes nothing.
    oracle::Image want = layerRgb(bottom, 0);
    for (uint32_t y = 3; y < 12; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint8_t* s = &middle.pixels[(y * 20 + x) * 4];
            uint8_t* d = &want.data[((y - 3) * 40 + x + 5) * 3];
            // The two colours are weighted by alpha, with 127 added to round to nearest: 200 over
            // 100 at alpha 128 gives (12700 + 25600 + 127) / 255 = 150.
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((d[c] * (255 - s[3]) + s[c] * s[3] + 127) / 255);
        }
    EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(merged.bm), 1));
    if (fmtest::haveTools({"convert"})) {
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"convert", f, "-background", "black", "-flatten", "-alpha", "off", "-depth", "8",
                                     "ppm:-"}, &theirs));
        EXPECT_TRUE(fmtest::nearRgb(want, theirs, 1));
    }
    // Page 1 is the bottom layer; the middle layer's negative offset cuts its top rows.
    fmtest::Loaded page1, page2, preview;
    fmtest::load(&page1, f, 1);
    ASSERT_EQ(kImageOk, page1.result);
    EXPECT_TRUE(fmtest::sameRgb(layerRgb(bottom, 0), fmtest::rgbOf(page1.bm)));
    fmtest::load(&page2, f, 2);
    ASSERT_EQ(kImageOk, page2.result);
    const oracle::Image mid = layerRgb(middle, 0), got = fmtest::rgbOf(page2.bm);
    for (int k = 0; k < 3; ++k) {
        // The page's first pixel is the layer's row 3, column 0. The rows above the canvas are
        // cut, but the positive x offset of 5 does not shift the layer on its own page.
        EXPECT_EQ(mid.data[(3 * 20) * 3 + k], got.data[k]);
        // The page has the canvas size of 40 x 30, and its last pixel, beyond the 20 x 12 layer,
        // is black.
        EXPECT_EQ(0, got.data[(29 * 40 + 39) * 3 + k]);
    }
    LoadParams p;
    loadParamsInit(&p);
    // Asking for the embedded preview yields the bottom layer alone, the same picture as page 1.
    // It needs its own LoadParams, hence the direct imageLoad call.
    p.embeddedPreview = 1;
    preview.result = imageLoad(f.c_str(), &preview.bm, &p, &preview.info);
    ASSERT_EQ(kImageOk, preview.result);
    EXPECT_TRUE(fmtest::sameRgb(layerRgb(bottom, 0), fmtest::rgbOf(preview.bm)));
    fmtest::Loaded beyond;
    fmtest::load(&beyond, f, 4);
    EXPECT_NE(kImageOk, beyond.result);
}

TEST_F(XcfFiles, AdditionGreyPagesAndLongRuns) {
    Layer under{2, 1, 3, 0, 0, 0, 1, {100, 10, 0, 100, 10, 0}};
    // Mode 7 is addition, and the layer comes first in the file because it lies on top.
    Layer add{2, 1, 3, 0, 0, 7, 1, {200, 10, 0, 1, 2, 3}};
    fmtest::Loaded sum;
    fmtest::load(&sum, file("add.xcf", buildXcf(2, 1, 0, 0, {add, under})));
    ASSERT_EQ(kImageOk, sum.result);
    // Sums stop at 255: 100 + 200 gives 255 and does not wrap to 44, while 100 + 1 gives 101.
    EXPECT_EQ((std::vector<uint8_t>{255, 20, 0, 101, 12, 3}), fmtest::rgbOf(sum.bm).data);

    Layer g0{3, 1, 1, 0, 0, 0, 1, {1, 2, 3}}, g1{3, 1, 1, 0, 0, 0, 1, {7, 8, 9}};
    fmtest::Loaded grey;
    fmtest::load(&grey, file("grey.xcf", buildXcf(3, 1, 1, 0, {g1, g0})));
    ASSERT_EQ(kImageOk, grey.result);
    // For these two grey layers no composite is counted, so page 0 is already a layer: g0, the
    // bottom one, whose first value is 1.
    EXPECT_EQ(2, grey.info.imageCount);
    EXPECT_EQ(1, bitmapRow(&grey.bm, 0)[0]);

    // One tile of 20 x 15 grey pixels: a run of 300 in the long form.
    fmtest::Loaded longRun;
    // Code 127 is followed by a two-byte length, 0x012C = 300, and the value 0x5A. That fills the
    // 20 x 15 tile exactly; the pattern layer supplies only the sizes, since ready-made tile data
    // replaces its pixels.
    fmtest::load(&longRun, file("run.xcf", buildXcf(20, 15, 1, 1, {patternLayer(20, 15, 1, 1)}, Bytes(),
                                                    Bytes{127, 0x01, 0x2C, 0x5A})));
    ASSERT_EQ(kImageOk, longRun.result);
    EXPECT_EQ(0x5A, bitmapRow(&longRun.bm, 14)[19]);
}

TEST_F(XcfFiles, RefusedAndDamagedFiles) {
    const Layer L = patternLayer(66, 65, 4, 3);
    // Both an unsupported compression value and a file without the property must be refused with
    // the same message.
    for (int compression : {2, -1}) {
        fmtest::Loaded l;
        fmtest::load(&l, file("zlib.xcf", buildXcf(66, 65, 0, compression, {L})), 0, 0, formatIndexByName("xcf"));
        EXPECT_EQ(kImageTryNext, l.result);
        EXPECT_STREQ("XCF : Unknown compression type", l.info.message);
    }
    Layer top = patternLayer(50, 40, 4, 8);
    // Part of the top layer lies left of the canvas, so the damaged copies also pass through the
    // clipping.
    top.x = -7;
    const Bytes good = buildXcf(66, 65, 0, 1, {top, L});
    int n = 0;
    for (const Bytes& d : fmtest::damagedCopies(good, 181, 150, 40)) {
        const std::string f = file("damaged.xcf", d);
        // Page 0 is the composite and pages 1 and 2 the two layers, so each damaged copy is read
        // by both routes.
        for (int page = 0; page < 3; ++page) {
            fmtest::Loaded l;
            fmtest::load(&l, f, page, 0, formatIndexByName("xcf"));
            n += l.result == kImageOk;
        }
    }
    // At least one damaged copy must still load; otherwise the corpus might be turned away at the
    // header without testing the tile decoding.
    EXPECT_GT(n, 0);
}

// Sides beyond what the library takes are said with the limit, before any
// layer is read; a composite larger than the file's layers could fill is a
// header that says more than the file holds.
TEST_F(XcfFiles, SizesBeyondTheLimitsSayWhy) {
    const Layer small = patternLayer(2, 2, 3, 5);
    struct Case {
        const char* name;
        uint32_t w, h;
        size_t layers;
        ImageResult result;
        const char* message;
        ImageFailure cause;
    };
    // The first three exceed 599999 on one side. In the last, 20000 x 20000 is within that limit
    // but asks for 400 million pixels from a file with two 2 x 2 layers, so it counts as truncated
    // and not as too large.
    const Case cases[] = {
        {"one layer, 700000 wide", 700000, 10, 1, kImageNotRecognised,
         "XCF : 700000 x 10, over the size limit of 599999 a side", kFailTooLarge},
        {"composite, 700000 wide", 700000, 10, 2, kImageNotRecognised,
         "XCF : 700000 x 10, over the size limit of 599999 a side", kFailTooLarge},
        {"composite, 700000 high", 10, 700000, 2, kImageNotRecognised,
         "XCF : 10 x 700000, over the size limit of 599999 a side", kFailTooLarge},
        {"composite the file cannot fill", 20000, 20000, 2, kImageBadParameter, "XCF : truncated", kFailTruncated},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        // The canvas size goes into the header only, while the layers stay 2 x 2, so even the
        // widest case is a tiny file.
        fmtest::load(&l, file("large.xcf", buildXcf(c.w, c.h, 0, 1, std::vector<Layer>(c.layers, small))));
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
        EXPECT_EQ(c.cause, l.info.failure) << c.name;
    }
}
