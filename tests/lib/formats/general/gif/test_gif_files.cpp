// GIF files: reading against giftopnm, writing checked by gifsicle and
// giftopnm, crafted edge cases and a damaged-file corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/gif.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

size_t appendBytes(void* user, const uint8_t* data, size_t count) {
    static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), data, data + count);
    return count;
}

// Builds GIF files byte by byte.
struct GifBuilder {
    Bytes b;

    GifBuilder(const char* signature, int w, int h, const Bytes& globalTable, uint8_t aspect = 0) {
        b.assign(signature, signature + 6);
        put16(w);
        put16(h);
        int bits = 0;
        while (globalTable.size() > (size_t(3) << bits)) ++bits;
        b.push_back(uint8_t(globalTable.empty() ? 0 : 0x80 | (bits - 1)));
        b.push_back(0);
        b.push_back(aspect);
        b.insert(b.end(), globalTable.begin(), globalTable.end());
    }
    void put16(int v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void extension(uint8_t label, const std::vector<Bytes>& blocks) {
        b.push_back('!');
        b.push_back(label);
        for (const Bytes& block : blocks) {
            b.push_back(uint8_t(block.size()));
            b.insert(b.end(), block.begin(), block.end());
        }
        b.push_back(0);
    }
    int left = 0, top = 0;  // where the next image goes on the screen
    void image(int w, int h, const Bytes& pixels, int minCode = 2, bool interlaced = false, const Bytes& local = {}) {
        b.push_back(',');
        put16(left);
        put16(top);
        left = top = 0;
        put16(w);
        put16(h);
        int bits = 0;
        while (local.size() > (size_t(3) << bits)) ++bits;
        b.push_back(uint8_t((local.empty() ? 0 : 0x80 | (bits - 1)) | (interlaced ? 0x40 : 0)));
        b.insert(b.end(), local.begin(), local.end());
        b.push_back(uint8_t(minCode));
        struct Src {
            const Bytes* p;
            int w;
        } src{&pixels, w};
        ByteSink sink{appendBytes, &b};
        if (w > 0 && h > 0)
            gifLzwEncodeTo([](void* u, int32_t row) -> const uint8_t* {
                               auto* s = static_cast<Src*>(u);
                               return s->p->data() + size_t(row) * s->w;
                           },
                           &src, &sink, minCode + 1, w, h, interlaced);
        b.push_back(0);
    }
    Bytes finish() {
        b.push_back(';');
        return b;
    }
};

Bytes ramp(int n) {  // pixels 0, 1, 2 ... modulo 4
    Bytes p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[size_t(i)] = uint8_t(i % 4);
    return p;
}

const Bytes kFourColours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

class GifFiles : public fmtest::FormatFileTest {
protected:
    static int gifIndex() { return formatIndexByName("gif"); }
};

}  // namespace

TEST_F(GifFiles, OtherProgramsFilesDecodeLikeGiftopnm) {
    if (!fmtest::haveTools({"convert", "gifsicle", "giftopnm"})) GTEST_SKIP() << "ImageMagick, gifsicle or netpbm missing";
    const std::string plasma = path("plasma.gif"), multi = path("multi.gif"), inter = path("inter.gif"),
                      opt = path("opt.gif"), grey = path("grey.gif"), mono = path("mono.gif");
    ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "61x37", "plasma:", "-colors", "200", plasma}));
    ASSERT_TRUE(oracle::run({"convert", "-size", "40x30", "xc:red", "-size", "40x30", "gradient:blue-yellow", "-size",
                             "40x30", "pattern:checkerboard", "-seed", "5", "-size", "40x30", "plasma:", multi}));
    ASSERT_TRUE(oracle::run({"gifsicle", "--interlace", multi, "-o", inter}));
    ASSERT_TRUE(oracle::run({"gifsicle", "-O3", "--colors", "16", multi, "-o", opt}));
    ASSERT_TRUE(oracle::run({"convert", "-size", "50x21", "gradient:", grey}));
    ASSERT_TRUE(oracle::run({"convert", "-size", "33x9", "pattern:gray50", "-monochrome", mono}));

    struct Case {
        std::string file;
        int pages;
    };
    const Case cases[] = {{plasma, 1}, {multi, 4}, {inter, 4}, {opt, 4}, {grey, 1}, {mono, 1}};
    for (const Case& c : cases) {
        for (int page = 0; page < c.pages; ++page) {
            fmtest::Loaded ours;
            fmtest::load(&ours, c.file, page);
            ASSERT_EQ(kImageOk, ours.result) << c.file << " page " << page;
            EXPECT_EQ(c.pages, ours.info.imageCount) << c.file;
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"giftopnm", "--image=" + std::to_string(page + 1), c.file}, &theirs));
            // A later page of an optimised file is the frame as shown: ImageMagick's coalesced one.
            if (c.file == opt && page > 0) {
                ASSERT_TRUE(fmtest::toolRgb({"convert", c.file, "-coalesce", "-delete", "0-" + std::to_string(page - 1),
                                             "-delete", "1--1", "-depth", "8", "ppm:-"},
                                            &theirs));
            }
            EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << c.file << " page " << page;
        }
        fmtest::Loaded beyond;
        fmtest::load(&beyond, c.file, c.pages, 0, gifIndex());
        EXPECT_EQ(kImageNotRecognised, beyond.result) << c.file;
        // The information read and the quick thumbnail read decode one
        // frame at most, yet count them all (the file list's page badge).
        ImageInfoRecord header;
        ASSERT_EQ(kImageOk, imageGetInfo(c.file.c_str(), -1, 0, &header)) << c.file;
        EXPECT_EQ(c.pages, header.imageCount) << c.file;
        infoFree(&header);
        fmtest::Loaded quick;
        fmtest::load(&quick, c.file, 0, kLoadQuickThumbnail);
        ASSERT_EQ(kImageOk, quick.result) << c.file;
        EXPECT_EQ(c.pages, quick.info.imageCount) << c.file;
    }
    fmtest::Loaded info;
    fmtest::load(&info, inter);
    EXPECT_STREQ("Compuserve GIF (Version 89a - Interlaced)", info.info.formatText);
}

namespace {

struct Written {
    uint16_t type;
    int colours;
    int w, h;
    bool interlaced, gif87a;
    int transparent;
    const char* comment;
};

void makeBitmap(BitmapRecord* bm, const Written& c, uint32_t seed) {
    const uint16_t alloc = c.type;
    ASSERT_EQ(kImageOk, bitmapAllocate(bm, alloc, 4, c.w, c.h));
    std::mt19937 rng(seed);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const int v = (rng() % 5 == 0) ? int(rng() % c.colours) : (x / 3 + y) % c.colours;
            if (c.type == kPixBilevel)
                bitRowPut(bitmapRow(bm, y), x, v & 1);
            else
                bitmapRow(bm, y)[x] = uint8_t(v);
        }
    if (c.type == kPixPalette) {
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(rng());
            bm->palette[kPalGreen + i] = uint8_t(rng());
            bm->palette[kPalBlue + i] = uint8_t(i);
        }
    }
    bm->colorsUsed = int16_t(c.colours);
    bm->transparentIndex = int16_t(c.transparent);
    if (c.comment) bm->comment = strdup(c.comment);
}

}  // namespace

TEST_F(GifFiles, WrittenFilesReadBackIdenticallyAndPassOtherTools) {
    const bool tools = fmtest::haveTools({"gifsicle", "giftopnm"});
    const Written cases[] = {
        {kPixPalette, 200, 67, 45, false, false, -1, nullptr},
        {kPixPalette, 4, 30, 10, true, false, 2, "made here"},
        {kPixPalette, 16, 300, 200, false, true, -1, nullptr},
        {kPixGrey, 256, 51, 33, true, false, -1, nullptr},
        {kPixBilevel, 2, 77, 13, false, false, -1, nullptr},
        {kPixPalette, 256, 1, 1, false, false, -1, nullptr},
    };
    int n = 0;
    for (const Written& c : cases) {
        BitmapRecord bm{};
        makeBitmap(&bm, c, uint32_t(++n));
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(gifIndex());
        p.progressive = c.interlaced;
        p.gif87a = c.gif87a;
        const std::string out = path("written" + std::to_string(n) + ".gif");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << n;

        const Bytes bytes = fmtest::readFile(out);
        EXPECT_EQ(0, std::memcmp(bytes.data(), c.gif87a ? "GIF87a" : "GIF89a", 6));
        EXPECT_EQ(';', bytes.back());

        fmtest::Loaded back;
        fmtest::load(&back, out, 0, kLoadComments);
        ASSERT_EQ(kImageOk, back.result) << n;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(back.bm))) << n;
        EXPECT_EQ(c.transparent, back.bm.transparentIndex) << n;
        if (c.comment) {
            EXPECT_STREQ(c.comment, back.bm.comment);
        }
        if (tools) {
            EXPECT_TRUE(oracle::run({"gifsicle", "--info", out}, path("info.txt"))) << n;
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"giftopnm", out}, &theirs));
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), theirs)) << n;
        }
        bitmapFree(&bm);
    }
}

// XMP goes into its application extension with the magic trailer: exiftool
// reads the packet (and the long comment) back, and so does our reader;
// GIF87a has no extensions for it.
TEST_F(GifFiles, XmpAndLongCommentAsExiftoolReadsThem) {
    if (!oracle::toolExists("exiftool")) GTEST_SKIP() << "exiftool missing";
    const std::string comment(300, 'c');
    BitmapRecord bm{};
    makeBitmap(&bm, Written{kPixPalette, 16, 9, 4, false, false, -1, comment.c_str()}, 1);
    const std::string xmp =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/gif</dc:format></rdf:Description></rdf:RDF>"
        "</x:xmpmeta><?xpacket end='w'?>";
    bm.metadata = metadataNewNode(kMetaXmp, xmp.data(), int32_t(xmp.size()));
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "GIF87a" : "GIF89a");
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(gifIndex());
        p.gif87a = uint8_t(old);
        const std::string out = path("xmp.gif"), text = path("tags.txt");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));
        ASSERT_TRUE(oracle::run({"exiftool", "-s3", "-XMP-dc:Format", "-Comment", out}, text));
        EXPECT_EQ((old ? "" : "image/gif\n") + comment + "\n", fmtest::readText(text));
        fmtest::Loaded back;
        fmtest::load(&back, out, 0, kLoadMetadata | kLoadComments, gifIndex());
        ASSERT_EQ(kImageOk, back.result);
        EXPECT_EQ(comment, std::string(back.bm.comment ? back.bm.comment : ""));
        const MetadataBlock* x = metadataFind(back.bm.metadata, kMetaXmp);
        if (old) {
            EXPECT_EQ(nullptr, x);
        } else {
            ASSERT_NE(nullptr, x);
            EXPECT_EQ(xmp, std::string(reinterpret_cast<const char*>(x->data), size_t(x->size)));
        }
    }
    bitmapFree(&bm);
}

TEST_F(GifFiles, WriterTableSizesAndComments) {
    struct Case {
        uint16_t type;
        int colours;
        const char* comment;
        size_t tableBytes;
        int minCode;
        int commentBytes;  // the text and its NUL over all sub-blocks; 0: no comment extension
    };
    // A comment longer than one sub-block goes on in the next.
    const std::string c200(200, 'x'), c300(300, 'y');
    const Case cases[] = {
        {kPixGrey, 256, c200.c_str(), 768, 8, 201},
        {kPixBilevel, 2, c300.c_str(), 6, 2, 301},
        {kPixPalette, 5, nullptr, 24, 3, 0},
    };
    for (const Case& c : cases) {
        BitmapRecord bm{};
        makeBitmap(&bm, Written{c.type, c.colours, 9, 4, false, false, -1, c.comment}, 1);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(gifIndex());
        const std::string out = path("sizes.gif");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));
        const Bytes b = fmtest::readFile(out);
        ASSERT_GT(b.size(), 13 + c.tableBytes + 12);
        EXPECT_EQ(0x80, b[10] & 0x80);
        EXPECT_EQ(c.tableBytes, size_t(3) << ((b[10] & 7) + 1));
        EXPECT_EQ(49, b[12]);
        size_t pos = 13 + c.tableBytes;
        int commentBytes = 0;
        if (b[pos] == '!' && b[pos + 1] == 0xFE) {
            pos += 2;
            std::string text;
            while (pos < b.size() && b[pos] != 0) {
                text.append(reinterpret_cast<const char*>(&b[pos + 1]), b[pos]);
                pos += 1 + size_t(b[pos]);
            }
            ++pos;
            commentBytes = int(text.size());
            EXPECT_EQ(std::string(c.comment) + '\0', text);
        }
        EXPECT_EQ(c.commentBytes, commentBytes);
        ASSERT_EQ(',', b[pos]);
        EXPECT_EQ(c.minCode, b[pos + 10]);
        bitmapFree(&bm);
    }
}

TEST_F(GifFiles, WriterRefusesTrueColour) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 4, 4));
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(gifIndex());
    EXPECT_EQ(kImageBadPixelType, imageSave(path("rgb.gif").c_str(), &bm, &p));
    bitmapFree(&bm);
}

// A palette whose alpha plane clears several entries (a PNG's tRNS does):
// the file marks one index transparent, and every pixel of a cleared entry
// is written as that index. giftopnm's alpha mask and our reader agree.
TEST_F(GifFiles, EveryClearedEntryBecomesTheOneTransparentIndex) {
    struct Case {
        const char* name;
        int transparentIndex;  // the bitmap's own mark
        int firstCleared, cleared;
        int marked;            // the index the file marks
    };
    const Case cases[] = {
        {"one entry, marked", 40, 40, 1, 40},
        {"two entries, the first marked", 10, 10, 2, 10},
        {"sixteen entries, the mark on a partly clear one", 3, 48, 16, 48},
        {"sixteen entries, no mark", -1, 48, 16, 48},
    };
    const bool netpbm = fmtest::haveTools({"giftopnm"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixPalette, 64, 22, 32, 7));
        bm.transparentIndex = int16_t(c.transparentIndex);
        std::memset(bm.palette + kPalAlpha, 255, 256);
        for (int i = c.firstCleared; i < c.firstCleared + c.cleared; ++i) bm.palette[kPalAlpha + i] = 0;
        if (c.transparentIndex >= 0 && c.transparentIndex < c.firstCleared) bm.palette[kPalAlpha + c.transparentIndex] = 128;
        bm.palette[kPalAlphaValid] = 1;
        // The lower half uses the cleared entries only.
        for (int y = 16; y < 32; ++y)
            for (int x = 0; x < 22; ++x) bitmapRow(&bm, y)[x] = uint8_t(c.firstCleared + (x + y) % c.cleared);
        int clearPixels = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 22; ++x) clearPixels += bm.palette[kPalAlpha + bitmapRow(&bm, y)[x]] == 0;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(gifIndex());
        const std::string out = path("cleared.gif");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));

        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result);
        EXPECT_EQ(c.marked, back.bm.transparentIndex);
        int marked = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 22; ++x) {
                const int v = bitmapRow(&back.bm, y)[x], was = bitmapRow(&bm, y)[x];
                marked += v == c.marked;
                // The opaque pixels keep their colours.
                if (bm.palette[kPalAlpha + was] != 0) {
                    EXPECT_EQ(bm.palette[kPalRed + was], back.bm.palette[kPalRed + v]) << x << "," << y;
                }
            }
        EXPECT_EQ(clearPixels, marked);
        if (netpbm) {
            const std::string mask = path("mask.pgm");
            ASSERT_TRUE(oracle::run({"giftopnm", "-alphaout=" + mask, out}, path("rgb.ppm")));
            oracle::Image alpha;
            ASSERT_TRUE(oracle::readPnm(mask, &alpha));
            int clear = 0;
            for (uint8_t a : alpha.data) clear += a == 0;
            EXPECT_EQ(clearPixels, clear);
        }
        bitmapFree(&bm);
    }
}

TEST_F(GifFiles, PagesCountEveryImageAndDeliverTheRequestedOne) {
    GifBuilder g("GIF89a", 8, 8, kFourColours);
    g.image(8, 2, Bytes(16, 1));
    g.extension(0xF9, {{1, 0, 0, 3}});  // transparent index 3 for the next image only
    Bytes second(24, 2);
    second[0] = 3;
    g.image(8, 3, second);
    g.left = 4, g.top = 4;
    g.image(4, 4, Bytes(16, 3), 2, false, {9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6});
    const std::string f = file("three.gif", g.finish());
    // The frames reach every edge of the 8 x 8 screen: each page is the
    // screen with the frames up to it drawn on it; what no frame covered yet
    // stays transparent, and page 1's transparent first pixel shows page
    // 0's red through.
    struct Case {
        int page;
        uint8_t red0, red1;  // red of the first two pixels
    };
    const Case cases[] = {{0, 255, 255}, {1, 255, 0}, {2, 255, 0}};
    for (const Case& c : cases) {
        fmtest::Loaded l;
        fmtest::load(&l, f, c.page);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(3, l.info.imageCount);
        EXPECT_EQ(8, l.bm.width);
        EXPECT_EQ(8, l.bm.height);
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        EXPECT_EQ(c.red0, rgb.data[0]) << c.page;
        EXPECT_EQ(c.red1, rgb.data[3]) << c.page;
        ASSERT_GE(l.bm.transparentIndex, 0) << c.page;
        EXPECT_EQ(l.bm.transparentIndex, bitmapRow(&l.bm, 7)[0]) << c.page;
        EXPECT_NE(l.bm.transparentIndex, bitmapRow(&l.bm, 0)[7]) << c.page;
        // The last frame's corner shows from page 2 on.
        EXPECT_EQ(c.page == 2 ? 6 : 0, rgb.data[3 * (8 * 7 + 7)]) << c.page;
    }
    // A quick read stops after the page it delivers, and counts the rest.
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded quick;
        fmtest::load(&quick, f, page, kLoadQuick);
        ASSERT_EQ(kImageOk, quick.result) << page;
        EXPECT_EQ(3, quick.info.imageCount) << page;
    }
    ImageInfoRecord header;
    ASSERT_EQ(kImageOk, imageGetInfo(f.c_str(), -1, 0, &header));
    EXPECT_EQ(3, header.imageCount);
    infoFree(&header);
}

// A composed page is what the frames cover, not the screen the header
// names: frames that leave the screen's edges bare give a smaller canvas,
// and a screen of 65535 x 11519 costs no more than its two small frames.
TEST_F(GifFiles, CanvasIsWhatTheFramesCover) {
    struct Case {
        const char* name;
        int screenWidth, screenHeight;
        int firstLeft, firstTop, secondLeft, secondTop;
        int width, height;  // of every page
    };
    const Case cases[] = {
        {"small screen", 40, 30, 2, 3, 6, 3, 8, 4},
        {"huge screen", 65535, 11519, 100, 200, 104, 200, 8, 4},
        {"no screen", 0, 0, 2, 3, 6, 3, 8, 4},
        // A frame past the screen's edge is cut at it.
        {"past the edge", 10, 6, 2, 3, 6, 3, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder g("GIF89a", c.screenWidth, c.screenHeight, kFourColours);
        g.left = c.firstLeft, g.top = c.firstTop;
        g.image(4, 4, Bytes(16, 1));
        g.left = c.secondLeft, g.top = c.secondTop;
        g.image(4, 4, Bytes(16, 2));
        const std::string f = file("cover.gif", g.finish());
        for (int page = 0; page < 2; ++page) {
            fmtest::Loaded l;
            fmtest::load(&l, f, page);
            ASSERT_EQ(kImageOk, l.result) << page << " " << l.info.message;
            EXPECT_EQ(c.width, l.bm.width) << page;
            EXPECT_EQ(c.height, l.bm.height) << page;
            const oracle::Image rgb = fmtest::rgbOf(l.bm);
            EXPECT_EQ(255, rgb.data[0]) << page;  // the first frame's red at the top left
            // The second frame's green at the right once it is drawn.
            EXPECT_EQ(page == 1 ? 255 : 0, rgb.data[3 * size_t(c.width - 1) + 1]) << page;
        }
    }
    // A screen that the file's bytes could never fill is refused before it
    // costs anything: 65535 x 11519 frames filled by two bytes of data.
    GifBuilder empty("GIF89a", 65535, 11519, kFourColours);
    empty.image(4, 4, Bytes(16, 1));
    empty.b.insert(empty.b.end(), {',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 2, 0});
    fmtest::Loaded l;
    fmtest::load(&l, file("empty.gif", empty.finish()), 1);
    EXPECT_EQ(kImageBadParameter, l.result);
    EXPECT_STREQ("GIF : the frames cover more than their data can fill", l.info.message);
}

// A graphic-control extension governs the one image after it: each page,
// composed over the ones before, is gifsicle's unoptimised frame (a
// transparent entry given to the wrong frame shows the wrong colours).
TEST_F(GifFiles, TransparencyBelongsToTheFrameAfterItsControlBlock) {
    if (!fmtest::haveTools({"gifsicle", "giftopnm"})) GTEST_SKIP() << "gifsicle or netpbm missing";
    auto shifted = [](int by) {
        Bytes p = ramp(16);
        for (uint8_t& v : p) v = uint8_t((v + by) % 4);
        return p;
    };
    GifBuilder g("GIF89a", 4, 4, kFourColours);
    g.image(4, 4, shifted(0));
    g.extension(0xF9, {{1, 0, 0, 2}});
    g.image(4, 4, shifted(1));
    g.image(4, 4, shifted(2));
    g.extension(0xF9, {{1, 0, 0, 1}});
    g.extension(0xF9, {{0, 0, 0, 1}});  // a later block without the flag wins
    g.image(4, 4, shifted(3));
    g.extension(0xF9, {{1, 0, 0, 3}});
    g.image(4, 4, shifted(1));
    const std::string f = file("frames.gif", g.finish()), composed = path("composed.gif");
    ASSERT_TRUE(oracle::run({"gifsicle", "--unoptimize", f, "-o", composed}));
    for (int page = 0; page < 5; ++page) {
        fmtest::Loaded ours;
        fmtest::load(&ours, f, page);
        ASSERT_EQ(kImageOk, ours.result);
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"giftopnm", "--image=" + std::to_string(page + 1), composed}, &theirs));
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << "frame " << page;
    }
}

// A cut image is incomplete: its rows are kept only when asked for.
TEST_F(GifFiles, CutDataKeepsTheRowsDecodedSoFar) {
    GifBuilder g("GIF89a", 40, 40, kFourColours);
    g.image(40, 40, ramp(1600));
    Bytes data = g.finish();
    data.resize(13 + 12 + 10 + 1 + 60);
    const std::string cut = file("cut.gif", data);
    fmtest::Loaded plain;
    fmtest::load(&plain, cut);
    EXPECT_EQ(kImageReadError, plain.result);
    EXPECT_EQ(nullptr, plain.bm.pixels);
    fmtest::Loaded l;
    fmtest::load(&l, cut, 0, kLoadKeepIncomplete);
    ASSERT_EQ(kImageReadError, l.result);
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    EXPECT_EQ(255, rgb.data[3]);  // pixel 1 is red
    EXPECT_EQ(0, rgb.data[rgb.data.size() - 3 * 40 + 3]);  // the last row never arrived
}

// Codes for pixels past the last row: the picture is whole and is taken,
// with a note saying so (a file of wuffs' tests); whole files say nothing.
TEST_F(GifFiles, DataPastThePictureAreNoted) {
    struct Notes {
        std::vector<std::string> lines;
        Notes() { librarySetMessageSink([](const char* t, void* u) { static_cast<Notes*>(u)->lines.push_back(t); }, this); }
        ~Notes() { librarySetMessageSink(nullptr, nullptr); }
    };
    GifBuilder whole("GIF89a", 4, 2, kFourColours);
    whole.image(4, 2, {0, 1, 2, 3, 3, 2, 1, 0});
    const std::string wuffs = fmtest::testData() + "/wuffs/artificial-gif_pixel-data-too-much-bad-lzw.gif";
    const struct {
        std::string path;
        bool noted;
    } cases[] = {{wuffs, true}, {file("whole.gif", whole.finish()), false}};
    for (const auto& c : cases) {
        Notes notes;
        fmtest::Loaded l;
        fmtest::load(&l, c.path);
        EXPECT_EQ(kImageOk, l.result) << c.path;
        const std::vector<std::string> expected = {"note: GIF : the image data run on past the picture, the rest was left out"};
        EXPECT_EQ(c.noted ? expected : std::vector<std::string>{}, notes.lines) << c.path;
    }
}

// Initial code sizes above 8 break the format's rule, but encoders
// write them (11 in the wild) and other decoders read them.
TEST_F(GifFiles, OddInitialCodeSizesDecode) {
    const Bytes pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    for (const int minCode : {9, 11}) {
        SCOPED_TRACE(minCode);
        GifBuilder g("GIF89a", 4, 2, kFourColours);
        g.image(4, 2, pixels, minCode);
        fmtest::Loaded l;
        fmtest::load(&l, file("odd.gif", g.finish()), 0, 0, gifIndex());
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        for (size_t i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(kFourColours[3 * pixels[i] + size_t(c)], rgb.data[3 * i + size_t(c)]) << i;
    }
}

TEST_F(GifFiles, CraftedHeadersAndTables) {
    struct Case {
        const char* name;
        Bytes data;
        ImageResult result;
        const char* message;
    };
    GifBuilder zero("GIF89a", 4, 4, kFourColours);
    zero.image(0, 4, {});
    GifBuilder badCode("GIF87a", 4, 4, kFourColours);
    badCode.image(4, 1, Bytes(4, 0), 12);
    GifBuilder noImage("GIF89a", 4, 4, kFourColours);
    const Bytes wrongSignature = {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0};
    const Case cases[] = {
        {"zero width", zero.finish(), kImageTryNext, "GIF : Bad picture's size !"},
        {"code size 12", badCode.finish(), kImageTryNext, "GIF : Bad code's size !"},
        {"no image", noImage.finish(), kImageNotRecognised, ""},
        {"wrong signature", wrongSignature, kImageNotRecognised, ""},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        fmtest::load(&l, file("crafted.gif", c.data), 0, 0, gifIndex());
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
    }

    // A header cut after a good signature is a read error.
    const std::string shortFile = file("short.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0});
    StreamSource source;
    streamSourceInit(&source, shortFile.c_str());
    FileStream* stream = streamOpen(&source, kStreamReadBinary);
    ASSERT_NE(nullptr, stream);
    GifScreenHeader header;
    EXPECT_EQ(kImageReadError, gifReadScreenHeader(&header, stream));
    streamClose(stream);
}

TEST_F(GifFiles, ColourTableFixesAndDefaults) {
    // An all-black two-colour table shows black and white.
    GifBuilder black("GIF89a", 4, 1, Bytes(6, 0));
    black.image(4, 1, {0, 1, 0, 1});
    fmtest::Loaded a;
    fmtest::load(&a, file("black.gif", black.finish()));
    ASSERT_EQ(kImageOk, a.result);
    EXPECT_EQ((Bytes{0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}), fmtest::rgbOf(a.bm).data);

    // No table anywhere: a grey ramp over the code size's values.
    GifBuilder none("GIF89a", 4, 1, {});
    none.image(4, 1, {0, 1, 2, 3});
    fmtest::Loaded b;
    fmtest::load(&b, file("none.gif", none.finish()));
    ASSERT_EQ(kImageOk, b.result);
    EXPECT_EQ((Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}), fmtest::rgbOf(b.bm).data);

    // The screen's aspect byte sets the vertical resolution.
    GifBuilder aspect("GIF89a", 4, 1, kFourColours, 49);
    aspect.image(4, 1, {0, 1, 2, 3});
    fmtest::Loaded c;
    fmtest::load(&c, file("aspect.gif", aspect.finish()));
    ASSERT_EQ(kImageOk, c.result);
    EXPECT_EQ(72, c.bm.xDpi);
    EXPECT_EQ(72, c.bm.yDpi);
}

// Pages read one after another draw one frame more each, from the canvas the
// page before left; read in any order, a page of a file, and of the same
// file rewritten, is still ImageMagick's coalesced frame with every comment.
TEST_F(GifFiles, PagesReadInAnyOrderAreTheCoalescedFrames) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const auto animation = [](uint8_t shift) {
        GifBuilder g("GIF89a", 12, 10, kFourColours);
        g.extension(0xFE, {{'o', 'n', 'e'}});
        g.extension(0xF9, {{1 << 2, 0, 0, 0}});  // kept
        Bytes first = ramp(120);
        for (uint8_t& v : first) v = uint8_t((v + shift) % 4);
        g.image(12, 10, first);
        g.extension(0xF9, {{2 << 2 | 1, 0, 0, 3}});  // cleared afterwards; index 3 shows through
        g.left = 2, g.top = 2;
        g.image(5, 4, ramp(20));
        g.extension(0xF9, {{3 << 2, 0, 0, 0}});  // the canvas before it comes back
        g.left = 6, g.top = 3;
        g.image(4, 5, Bytes(20, 2));
        g.extension(0xFE, {{'t', 'w', 'o'}});
        // Every frame names its disposal: ImageMagick carries the last one over to a frame without.
        g.extension(0xF9, {{1 << 2, 0, 0, 0}});
        g.left = 0, g.top = 0;
        g.image(3, 3, Bytes(9, 1), 2, false, {9, 9, 9, 200, 100, 50, 7, 7, 7, 6, 6, 6});
        g.extension(0xF9, {{1 << 2 | 1, 0, 0, 0}});
        g.left = 8, g.top = 6;
        g.image(4, 4, ramp(16));
        return g.finish();
    };
    const int pages = 5;
    const std::string f = path("anim.gif");
    // ImageMagick's coalesced page: its width, height and RGBA.
    struct Frame {
        int w = 0, h = 0;
        Bytes rgba;
    };
    const auto coalesced = [&](int page, Frame* theirs) {
        const std::string pam = path("coalesced.pam");
        ASSERT_TRUE(oracle::run(
            {"convert", f, "-coalesce", "-delete",
             page == 0 ? "1--1" : "0-" + std::to_string(page - 1) + "," + std::to_string(page + 1) + "--1", pam}));
        ASSERT_TRUE(fmtest::readPamRgba(pam, &theirs->w, &theirs->h, &theirs->rgba));
    };
    // The pixels of our page that differ from theirs, shown or not; -1 for another size.
    const auto differing = [](const BitmapRecord& bm, const Frame& theirs) {
        if (theirs.w != bm.width || theirs.h != bm.height) return -1;
        const oracle::Image rgb = fmtest::rgbOf(bm);
        const Bytes alpha = fmtest::alphaOf(bm);
        int n = 0;
        for (int i = 0; i < theirs.w * theirs.h; ++i) {
            const bool shown = bm.pixelType == kPixPalette
                                   ? bitmapRow(&bm, i / theirs.w)[i % theirs.w] != bm.transparentIndex
                                   : alpha[size_t(i)] != 0;
            if (shown != (theirs.rgba[size_t(4 * i + 3)] != 0) ||
                (shown && std::memcmp(&rgb.data[size_t(3 * i)], &theirs.rgba[size_t(4 * i)], 3) != 0))
                ++n;
        }
        return n;
    };
    const auto check = [&](const std::vector<int>& order, const char* what) {
        for (int page : order) {
            SCOPED_TRACE(testing::Message() << what << ", page " << page);
            fmtest::Loaded ours;
            fmtest::load(&ours, f, page, kLoadComments);
            ASSERT_EQ(kImageOk, ours.result);
            EXPECT_EQ(pages, ours.info.imageCount);
            ASSERT_NE(nullptr, ours.bm.comment);
            EXPECT_STREQ("onetwo", ours.bm.comment);
            Frame theirs;
            coalesced(page, &theirs);
            EXPECT_EQ(0, differing(ours.bm, theirs));
        }
    };
    fmtest::writeFile(f, animation(0));
    check({0, 1, 2, 3, 4}, "in turn");
    check({4, 2, 3, 0, 1, 1}, "out of turn");
    // Rewritten in place, the same size: the pages are the new file's.
    fmtest::writeFile(f, animation(1));
    check({3, 4, 0}, "rewritten");
    // Read on several threads at once, as a batch converts pages: each page
    // starts from whatever canvas the others have left before it so far.
    fmtest::writeFile(f, animation(2));
    std::vector<Frame> theirs(pages);
    for (int page = 0; page < pages; ++page) coalesced(page, &theirs[size_t(page)]);
    std::vector<int> wrong(4 * pages, -2);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < pages; ++i) {
                const int page = (i + t) % pages;
                fmtest::Loaded ours;
                fmtest::load(&ours, f, page, kLoadComments);
                wrong[size_t(t * pages + i)] = ours.result == kImageOk && ours.info.imageCount == pages
                                                   ? differing(ours.bm, theirs[size_t(page)])
                                                   : -3;
            }
        });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(std::vector<int>(4 * pages, 0), wrong);
}

TEST_F(GifFiles, CommentsAndXmpPacket) {
    const std::string packet = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";
    GifBuilder g("GIF89a", 4, 1, kFourColours);
    g.extension(0xFE, {{'h', 'i', ' '}, {'t', 'h', 'e', 'r', 'e'}});
    g.extension(0xFE, {{'n', 'C', 'C', 'x'}});
    g.b.insert(g.b.end(), {'!', 0xFF, 11});
    g.b.insert(g.b.end(), {'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'});
    g.b.insert(g.b.end(), packet.begin(), packet.end());
    // The magic trailer: bytes 1, 0xFF .. 0, then two zeros.
    g.b.push_back(1);
    for (int v = 0xFF; v >= 0; --v) g.b.push_back(uint8_t(v));
    g.b.push_back(0);
    g.image(4, 1, {0, 1, 2, 3});
    const std::string f = file("meta.gif", g.finish());

    fmtest::Loaded l;
    fmtest::load(&l, f, 0, kLoadComments | kLoadMetadata);
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_NE(nullptr, l.bm.comment);
    EXPECT_STREQ("hi there", l.bm.comment);
    const MetadataBlock* xmp = metadataFind(l.bm.metadata, kMetaXmp);
    ASSERT_NE(nullptr, xmp);
    EXPECT_EQ(packet, std::string(reinterpret_cast<const char*>(xmp->data), size_t(xmp->size)));
    EXPECT_EQ(255, fmtest::rgbOf(l.bm).data[3]);  // the image after it still reads

    fmtest::Loaded plain;
    fmtest::load(&plain, f);
    EXPECT_EQ(nullptr, plain.bm.comment);
}

TEST_F(GifFiles, DamagedFilesNeverCrash) {
    GifBuilder g("GIF89a", 24, 20, kFourColours);
    g.extension(0xFE, {{'c'}});
    g.extension(0xF9, {{1, 0, 0, 2}});
    g.image(24, 20, ramp(480), 2, true);
    g.image(5, 5, ramp(25), 3, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 24});
    std::vector<Bytes> seeds = {g.finish()};
    BitmapRecord bm{};
    makeBitmap(&bm, Written{kPixPalette, 60, 50, 30, false, false, 5, "x"}, 9);
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(gifIndex());
    const std::string written = path("seed.gif");
    ASSERT_EQ(kImageOk, imageSave(written.c_str(), &bm, &p));
    bitmapFree(&bm);
    seeds.push_back(fmtest::readFile(written));

    uint32_t seed = 1;
    for (const Bytes& good : seeds) {
        for (const Bytes& bad : fmtest::damagedCopies(good, seed++, 150, 40)) {
            const std::string f = file("damaged.gif", bad);
            for (int32_t page : {0, 1}) {
                fmtest::Loaded l;
                fmtest::load(&l, f, page, kLoadComments | kLoadMetadata, gifIndex());
                if (l.result == kImageOk) {
                    EXPECT_GT(l.bm.width, 0);
                    EXPECT_NE(nullptr, l.bm.pixels);
                }
            }
        }
    }
}
