// Jeff's Image Format: files built here with zlib (every depth, local
// tables, extensions, several images), damaged streams, the size limit, and
// our writer's files read back.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "lib/formats/document/fax.h"
#include "tests/lib/formats/document/fax/fax_fixtures.h"

using namespace faxtest;

namespace {

// Builds indexed pictures, wraps them by hand into JIF files and checks that the "jif" reader
// gives their colours back. Pixel indices are packed to the stored depth, compressed with zlib,
// cut into counted blocks and placed behind a screen header with optional colour tables; the same
// indices, looked up in the table that should apply, give the expected picture. Further tests
// damage or cut the stream, call the inflate helper directly and read back files from the writer.
// The generators are seeded, so each run sees the same bytes.
struct JifImage {
    int width, height, depth;
    Bytes pixels;      // one byte each
    Bytes localTable;  // empty: none
    int localBits;
};

Bytes table(int bits, uint32_t seed) {
    Bytes t(size_t(3) << bits);
    std::mt19937 rng(seed);
    for (uint8_t& v : t) v = uint8_t(rng());
    return t;
}

// Indices are reduced modulo 1 << depth, which packedPixels relies on: it ORs them in without
// masking, so a larger value would spill into its neighbour.
JifImage image(int w, int h, int depth, uint32_t seed) {
    JifImage im{w, h, depth, Bytes(size_t(w) * h), Bytes(), 0};
    std::mt19937 rng(seed);
    for (uint8_t& v : im.pixels) v = uint8_t(rng() % (1u << depth));
    return im;
}

// Packs the first pixel into the highest bits and runs on across row ends without padding. The
// test n == 8 is enough because 1, 2, 4 and 8 all divide 8.
Bytes packedPixels(const JifImage& im) {
    Bytes out;
    int acc = 0, n = 0;
    for (uint8_t v : im.pixels) {
        acc = acc << im.depth | v;
        n += im.depth;
        if (n == 8) {
            out.push_back(uint8_t(acc));
            acc = n = 0;
        }
    }
    // The last bits move to the top of their byte: 37 x 11 pixels of 1 bit are 407 bits, so 7
    // remain and shift up by 1.
    if (n) out.push_back(uint8_t(acc << (8 - n)));
    return out;
}

// Each block is a count byte and its data, and a zero count ends the chain: 300 bytes at size 200
// give 200, 100 and 0. The size must be 1 to 255, since 0 would never advance and 256 would be
// written as the end mark.
Bytes subBlocks(const Bytes& data, size_t size) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += size) {
        const size_t n = std::min(size, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

Bytes zlibOf(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// Thirteen bytes, then the global table. The flag byte holds the table bit and bits - 1, so a
// four-colour table gives 0x81.
Bytes screen(int w, int h, int bits, const Bytes& global) {
    Bytes b{'J', 'I', 'F', '9', '9', 'a'};
    putLe(b, 6, uint32_t(w), 2);
    putLe(b, 8, uint32_t(h), 2);
    b.push_back(uint8_t((global.empty() ? 0 : 0x80) | (bits - 1)));
    b.push_back(0);
    b.push_back(0);
    return joined(b, global);
}

// Ten bytes of image header, the local table if there is one, the depth byte, then the coded
// blocks. cutCoded drops bytes from the zlib stream before it is split, so the block chain still
// ends properly and only the compressed data are short.
Bytes imageBlock(const JifImage& im, int blockSize = 200, size_t cutCoded = 0) {
    Bytes b{','};
    putLe(b, 1, 0, 4);
    putLe(b, 5, uint32_t(im.width), 2);
    putLe(b, 7, uint32_t(im.height), 2);
    b.push_back(uint8_t(im.localTable.empty() ? 0 : 0x80 | (im.localBits - 1)));
    b = joined(b, im.localTable);
    b.push_back(uint8_t(im.depth));
    Bytes coded = zlibOf(packedPixels(im));
    coded.resize(coded.size() - cutCoded);
    return joined(b, subBlocks(coded, size_t(blockSize)));
}

// The colours the picture should show.
oracle::Image expectedRgb(const JifImage& im, const Bytes& t) {
    oracle::Image out;
    out.width = im.width;
    out.height = im.height;
    out.channels = 3;
    // The table comes from the caller, not from im.localTable, and must hold an entry for each
    // index used.
    for (uint8_t v : im.pixels) out.data.insert(out.data.end(), {t[3 * v], t[3 * v + 1], t[3 * v + 2]});
    return out;
}

class Jif : public fmtest::FormatFileTest {
protected:
    // The count is that of the whole file, whichever page is asked for.
    void expectImage(const std::string& p, int page, const JifImage& im, const Bytes& t, int count) {
        fmtest::Loaded l;
        load(&l, p, page, 0, formatIndexByName("jif"));
        ASSERT_EQ(kImageOk, l.result) << "page " << page;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), expectedRgb(im, t))) << "page " << page;
        EXPECT_EQ(count, l.info.imageCount);
    }
};

TEST_F(Jif, EveryDepthPacksAcrossRowEnds) {
    for (int depth : {1, 2, 4, 8}) {
        SCOPED_TRACE(depth);
        const JifImage im = image(37, 11, depth, uint32_t(depth));
        const Bytes t = table(depth, 40);
        expectImage(file("depth.jif", joined(joined(screen(37, 11, depth, t), imageBlock(im)), Bytes{';'})), 0, im,
                    t, 1);
    }
}

TEST_F(Jif, PagesLocalTablesAndExtensions) {
    const Bytes global = table(2, 1);
    JifImage a = image(20, 9, 2, 2);
    JifImage b = image(33, 7, 4, 3);
    b.localTable = table(4, 4);
    b.localBits = 4;
    const JifImage c = image(16, 16, 8, 5);
    const Bytes bigTable = table(8, 6);
    JifImage cLocal = c;
    cLocal.localTable = bigTable;
    cLocal.localBits = 8;
    // A comment, an extension of label 1 whose data holds "," and ";", a
    // control extension; no trailer at the end.
    const Bytes comment = joined(Bytes{'!', 0xFE}, subBlocks(Bytes{'h', 'i', ','}, 255));
    // The data bytes look like an image start and a trailer, so the extension has to be skipped by
    // its block counts; scanning for the next mark would upset the images found.
    const Bytes plain = joined(Bytes{'!', 0x01}, subBlocks(Bytes{',', 0, 0, 0, 0, ';', ','}, 255));
    const Bytes control{'!', 0xF9, 4, 1, 0, 0, 0, 0};
    Bytes f = joined(screen(40, 20, 2, global), comment);
    f = joined(joined(f, imageBlock(a, 7)), plain);
    f = joined(joined(f, imageBlock(b, 255)), control);
    f = joined(f, imageBlock(cLocal, 64));
    const std::string p = file("three.jif", f);
    // Even page 0 must report three images, so the count has to include those behind the page
    // being read.
    expectImage(p, 0, a, global, 3);
    expectImage(p, 1, b, b.localTable, 3);
    expectImage(p, 2, c, bigTable, 3);
    fmtest::Loaded l;
    // Pages count from 0, so 3 is the first index past the end.
    load(&l, p, 3, 0, formatIndexByName("jif"));
    EXPECT_EQ(kImageTryNext, l.result);
}

TEST_F(Jif, DamagedStreamsAndSizeLimits) {
    const Bytes t = table(8, 9);
    const JifImage im = image(50, 40, 8, 10);
    // Coded data cut short: the rows the stream gave stay, the rest is index 0.
    fmtest::Loaded cut;
    load(&cut, file("cut.jif", joined(screen(50, 40, 8, t), imageBlock(im, 255, 300))), 0, kLoadKeepIncomplete,
         formatIndexByName("jif"));
    ASSERT_EQ(kImageReadError, cut.result);
    const oracle::Image rgb = fmtest::rgbOf(cut.bm);
    const oracle::Image want = expectedRgb(im, t);
    // 150 bytes are the 50 RGB pixels of the first row, which the shortened stream still holds.
    EXPECT_TRUE(std::equal(rgb.data.begin(), rgb.data.begin() + 150, want.data.begin()));
    // The last pixel must show table entry 0. The size is a multiple of 3, so i % 3 runs through
    // red, green and blue.
    for (size_t i = rgb.data.size() - 3; i < rgb.data.size(); ++i) EXPECT_EQ(t[i % 3], rgb.data[i]);

    // 15999 is the widest picture accepted; one pixel more is refused below.
    const JifImage wide = image(15999, 1, 8, 11);
    expectImage(file("wide.jif", joined(screen(15999, 1, 8, t), imageBlock(wide))), 0, wide, t, 1);
    const JifImage tooWide = image(16000, 1, 8, 12);
    expectRefusals("jif", {{"width 16000", joined(screen(16000, 1, 8, t), imageBlock(tooWide)), kImageTryNext,
                            "JIF : Bad picture's size !"},
                           {"GIF signature", joined(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
                                                    imageBlock(im)),
                            kImageNotRecognised, ""},
                           {"screen cut short", Bytes{'J', 'I', 'F', '9', '9', 'a', 1, 0}, kImageCorrupt, "JIF : truncated"},
                           {"no image", joined(screen(5, 5, 8, t), Bytes{';'}), kImageTryNext, ""}});
}

// Success returns the number of bytes written. A stream that stops halfway gives -1, not the count
// of bytes it did yield.
TEST_F(Jif, InflateBufferReportsDamage) {
    Bytes raw(5000);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 / 13);
    const Bytes z = zlibOf(raw);
    Bytes out(raw.size());
    EXPECT_EQ(int64_t(raw.size()), inflateBuffer(int32_t(z.size()), z.data(), int32_t(out.size()), out.data()));
    EXPECT_EQ(raw, out);
    EXPECT_EQ(-1, inflateBuffer(int32_t(z.size() / 2), z.data(), int32_t(out.size()), out.data()));
    Bytes bad = z;
    // Flipping a byte in the middle may still leave decodable data; the Adler-32 sum at the end of
    // a zlib stream then tells that they changed.
    bad[z.size() / 2] ^= 0xFF;
    EXPECT_EQ(-1, inflateBuffer(int32_t(bad.size()), bad.data(), int32_t(out.size()), out.data()));
}

TEST_F(Jif, WriterFilesReadBackEqual) {
    struct Case {
        uint16_t type;
        int colours;
        int depth;  // stored
    } cases[] = {{kPixBilevel, 2, 1}, {kPixPalette, 2, 1}, {kPixPalette, 4, 2}, {kPixPalette, 8, 4},
                 {kPixPalette, 16, 4}, {kPixPalette, 200, 8}, {kPixGrey, 256, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.colours));
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, 45, 23, 7));
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName("jif"));
        const std::string p = path("out.jif");
        ASSERT_EQ(kImageOk, imageSave(p.c_str(), &bm, &sp));
        const Bytes f = fmtest::readFile(p);
        const int bits = c.type == kPixBilevel ? 1 : paletteBitsForColors(c.colours);
        ASSERT_GT(f.size(), size_t(13 + (3 << bits) + 10));
        // The depth byte follows 13 bytes of screen, the colour table and 10 bytes of image
        // header: offset 29 for two colours. Depths are rounded up to 1, 2, 4 or 8, so eight
        // colours are stored in 4 bits.
        EXPECT_EQ(c.depth, f[size_t(13 + (3 << bits) + 10)]);
        fmtest::Loaded l;
        load(&l, p, 0, 0, formatIndexByName("jif"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fmtest::rgbOf(bm)));
        bitmapFree(&bm);
    }
    // RGB pixels have no palette index to store, so the save must fail with the pixel type as its
    // reason.
    BitmapRecord rgb{};
    ASSERT_TRUE(fmtest::patternBitmap(&rgb, kPixRgb, 0, 8, 8, 1));
    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(formatIndexByName("jif"));
    EXPECT_EQ(kImageBadPixelType, imageSave(path("rgb.jif").c_str(), &rgb, &sp));
    bitmapFree(&rgb);
}

// Small blocks spread many count bytes through the file, and both table kinds and an extension are
// present, so damage can strike each of these structures.
TEST_F(Jif, DamagedCopiesFailCleanly) {
    const Bytes global = table(4, 1);
    JifImage b = image(33, 7, 2, 3);
    b.localTable = table(2, 4);
    b.localBits = 2;
    Bytes f = joined(screen(40, 20, 4, global), imageBlock(image(20, 9, 4, 2), 9));
    f = joined(joined(f, Bytes{'!', 0xFE, 2, 'h', 'i', 0}), imageBlock(b, 30));
    loadDamagedCopies("jif", f, 7);
}

}  // namespace
