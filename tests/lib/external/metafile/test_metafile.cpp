// Windows metafiles: kinds, the natural and rendered sizes, and pictures
// drawn by Debian's converters over white.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <sstream>
#include <string>

#include "lib/core/messages.h"
#include "lib/external/metafile.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;

void put16(Bytes* b, uint32_t v) { b->insert(b->end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes* b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }
void set32(Bytes* b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// A record of 16-bit parameters.
void record(Bytes* b, uint16_t function, std::initializer_list<uint16_t> params) {
    put32(b, uint32_t(3 + params.size()));
    put16(b, function);
    for (uint16_t p : params) put16(b, p);
}

// A WMF whose window is 1440 by 720 units with red bars at its left third
// and its right edge, and nothing drawn between them;
// with placeable set, a placeable header of 1440 units per inch leads it.
Bytes redSquareWmf(bool placeable) {
    Bytes body;
    record(&body, 0x020B, {0, 0});                       // SETWINDOWORG y, x
    record(&body, 0x020C, {720, 1440});                  // SETWINDOWEXT y, x
    record(&body, 0x02FC, {0, 0x00FF, 0x0000, 0});       // CREATEBRUSHINDIRECT solid red
    record(&body, 0x012D, {0});                          // SELECTOBJECT
    record(&body, 0x01FA, {5, 0, 0, 0x00FF, 0x0000});    // CREATEPENINDIRECT: no pen
    record(&body, 0x012D, {1});                          // SELECTOBJECT
    record(&body, 0x041B, {720, 480, 0, 0});             // RECTANGLE bottom, right, top, left
    record(&body, 0x041B, {720, 1440, 0, 1320});
    record(&body, 0x0000, {});                           // EOF
    Bytes wmf;
    put16(&wmf, 1);
    put16(&wmf, 9);
    put16(&wmf, 0x0300);
    put32(&wmf, uint32_t(9 + body.size() / 2));
    put16(&wmf, 2);
    put32(&wmf, 8);
    put16(&wmf, 0);
    wmf.insert(wmf.end(), body.begin(), body.end());
    if (!placeable) return wmf;
    Bytes head;
    put32(&head, 0x9AC6CDD7u);
    for (uint16_t v : {0, 0, 0, 1440, 720, 1440}) put16(&head, v);
    put32(&head, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(head[i] | head[i + 1] << 8);
    put16(&head, sum);
    head.insert(head.end(), wmf.begin(), wmf.end());
    return head;
}

// An EMF header of a frame w by h (0.01 mm) on a 1000 by 1000 pixel, 100 by 100 mm device.
Bytes emfHeader(int32_t w, int32_t h) {
    Bytes b(108, 0);
    set32(&b, 0, 1);
    set32(&b, 4, 108);
    set32(&b, 16, 100);  // bounds in pixels
    set32(&b, 20, 100);
    set32(&b, 32, uint32_t(w));  // frame in 0.01 mm
    set32(&b, 36, uint32_t(h));
    set32(&b, 40, 0x464D4520u);
    set32(&b, 44, 0x10000);
    set32(&b, 72, 1000);
    set32(&b, 76, 1000);
    set32(&b, 80, 100);
    set32(&b, 84, 100);
    return b;
}

// The red-square WMF with a frame of no width and 30000 units of height.
Bytes zeroWideWmf(bool placeable) {
    Bytes b = redSquareWmf(placeable);
    if (placeable) {
        b[10] = b[11] = 0;  // right = left
        b[12] = 0x30, b[13] = 0x75;
    }
    // SETWINDOWEXT (y, x) follows the 18-byte header and one 10-byte record.
    const size_t ext = (placeable ? 22 : 0) + 18 + 10 + 6;
    b[ext] = 0x30, b[ext + 1] = 0x75;
    b[ext + 2] = b[ext + 3] = 0;
    return b;
}

Bytes gzipOf(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(MetafileSizes, KindsNaturalSizesAndRenderSizes) {
    const Bytes placeable = redSquareWmf(true), plain = redSquareWmf(false);
    EXPECT_EQ(kMetafilePlaceable, metafileKindOf(placeable.data(), placeable.size()));
    EXPECT_EQ(kMetafilePlain, metafileKindOf(plain.data(), plain.size()));
    const Bytes emf = emfHeader(120000, 30000);
    EXPECT_EQ(kMetafileEnhanced, metafileKindOf(emf.data(), emf.size()));

    // Hostile frames: empty, reversed, or a side far beyond the cap against a zero one.
    Bytes emfNoMillimetres = emfHeader(120000, 30000);
    set32(&emfNoMillimetres, 80, 0);
    Bytes emfHugeDevice = emfHeader(2000000000, 2000000000);
    set32(&emfHugeDevice, 72, 0x7FFFFFFF);
    set32(&emfHugeDevice, 76, 0x7FFFFFFF);
    set32(&emfHugeDevice, 80, 1);
    set32(&emfHugeDevice, 84, 1);
    Bytes placeableReversed = redSquareWmf(true);
    placeableReversed[6] = 0xA0, placeableReversed[7] = 0x05;  // left 1440, right 16
    placeableReversed[10] = 0x10, placeableReversed[11] = 0x00;

    struct Case {
        const char* name;
        Bytes data;
        bool sized;
        int32_t width, height;
    } cases[] = {
        {"placeable, 1440 units an inch, 1440 by 720", placeable, true, 96, 48},
        {"plain, window extent", plain, true, 1440, 720},
        {"enhanced, 12000 by 3000 pixels capped", emf, true, 6000, 1500},
        {"enhanced, far beyond the cap", emfHugeDevice, true, 6000, 6000},
        {"enhanced, zero wide and 30000 high", emfHeader(0, 3000000), false, 0, 0},
        {"enhanced, reversed frame", emfHeader(-120000, 30000), false, 0, 0},
        {"enhanced, device of no millimetres", emfNoMillimetres, false, 0, 0},
        {"placeable, zero wide and 30000 high", zeroWideWmf(true), false, 0, 0},
        {"placeable, reversed box", placeableReversed, false, 0, 0},
        {"plain, zero wide and 30000 high", zeroWideWmf(false), false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t w = -1, h = -1;
        EXPECT_EQ(c.sized, metafileNaturalSize(c.data.data(), c.data.size(), 96, &w, &h)) << c.name;
        EXPECT_EQ(c.width, w) << c.name;
        EXPECT_EQ(c.height, h) << c.name;
    }

    struct Render {
        int32_t w, h;
        bool thumbnail;
        int32_t tw, th, rw, rh;
    } renders[] = {
        {1000, 500, true, 100, 100, 600, 300},  // fit 200 by 100, three times still smaller
        {300, 150, true, 200, 200, 300, 150},   // fit 200 by 100 from the target width: not smaller
        {800, 600, false, 100, 100, 800, 600},
        {0, 0, true, 100, 100, 0, 0},
    };
    for (const Render& r : renders) {
        int32_t rw = 0, rh = 0;
        metafileRenderSize(r.w, r.h, r.thumbnail, r.tw, r.th, &rw, &rh);
        EXPECT_EQ(r.rw, rw) << r.w << "x" << r.h;
        EXPECT_EQ(r.rh, rh) << r.w << "x" << r.h;
    }
}

class MetafileFiles : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        FormatFileTest::SetUp();
        if (!fmtest::haveTools({"wmf2svg", "rsvg-convert"})) GTEST_SKIP() << "wmf2svg and rsvg-convert are needed";
    }
};

// Red where the square is, white where nothing is drawn.
void expectRedSquare(const fmtest::Loaded& l, int32_t width, int32_t height) {
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_EQ(width, l.bm.width);
    ASSERT_EQ(height, l.bm.height);
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    auto at = [&](int x, int y) { return &rgb.data[(size_t(y) * size_t(rgb.width) + size_t(x)) * 3]; };
    const uint8_t* red = at(width / 6, height / 2);
    const uint8_t* white = at(width / 2, height / 2);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 50);
    EXPECT_LT(red[2], 50);
    EXPECT_GT(white[0], 240);
    EXPECT_GT(white[1], 240);
    EXPECT_GT(white[2], 240);
}

TEST_F(MetafileFiles, PlaceableAndCompressedMetafilesDrawOverWhite) {
    fmtest::Loaded placeable;
    fmtest::load(&placeable, file("square.wmf", redSquareWmf(true)));
    expectRedSquare(placeable, 96, 48);
    EXPECT_STREQ("Windows Placeable metafile", placeable.info.formatText);

    fmtest::Loaded plain;
    fmtest::load(&plain, file("plain.wmz", gzipOf(redSquareWmf(false))));
    expectRedSquare(plain, 1440, 720);
    EXPECT_STREQ("Windows metafile", plain.info.formatText);

    // A thumbnail of 100 by 100 (drawn at three times its fit, then reduced) reports the full picture.
    LoadParams params;
    loadParamsInit(&params);
    params.flags |= kLoadQuickThumbnail;
    params.targetWidth = params.targetHeight = 100;
    fmtest::Loaded thumb;
    thumb.result = imageLoad(file("thumb.wmf", redSquareWmf(false)).c_str(), &thumb.bm, &params, &thumb.info);
    expectRedSquare(thumb, 100, 50);
    EXPECT_EQ(1440, thumb.info.width);
    EXPECT_EQ(720, thumb.info.height);
    EXPECT_EQ(96, thumb.info.xDpi);
}

// An EMF of 120 by 60 pixels with the same red bars, drawn without a pen;
// with `leftOut`, records the converter does not draw join them in the
// white middle (two pixels and an empty gradient).
Bytes redBarsEmf(bool leftOut = false) {
    Bytes body;
    uint32_t records = 7;
    auto emr = [&](uint32_t type, std::initializer_list<uint32_t> values) {
        put32(&body, type);
        put32(&body, uint32_t(8 + 4 * values.size()));
        for (uint32_t v : values) put32(&body, v);
    };
    emr(39, {1, 0, 0x000000FF, 0});     // CREATEBRUSHINDIRECT: solid red
    emr(37, {1});                       // SELECTOBJECT
    emr(37, {0x80000008u});             // SELECTOBJECT: the null pen
    emr(43, {0, 0, 40, 60});            // RECTANGLE
    emr(43, {110, 0, 120, 60});
    if (leftOut) {
        emr(15, {60, 30, 0x0000FF00});                  // SETPIXELV green
        emr(118, {50, 10, 70, 50, 0, 0, 0});            // GRADIENTFILL: bounds, no vertices, no shapes
        emr(15, {61, 30, 0x0000FF00});
        records += 3;
    }
    emr(14, {0, 16, 20});               // EOF
    Bytes b = emfHeader(1200, 600);
    set32(&b, 16, 119);
    set32(&b, 20, 59);
    set32(&b, 48, uint32_t(b.size() + body.size()));
    set32(&b, 52, records);
    set32(&b, 56, 2);  // handles: the brush and the reserved one
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST_F(MetafileFiles, EnhancedMetafileDrawsOverWhite) {
    if (!fmtest::haveTools({"emf2svg-conv"})) GTEST_SKIP() << "emf2svg-conv is needed";
    fmtest::Loaded emf, emz;
    fmtest::load(&emf, file("bars.emf", redBarsEmf()));
    expectRedSquare(emf, 120, 60);
    EXPECT_STREQ("Windows Enhanced metafile", emf.info.formatText);
    fmtest::load(&emz, file("bars.emz", gzipOf(redBarsEmf())));
    expectRedSquare(emz, 120, 60);
}

std::string messagesOfLoad(fmtest::Loaded* l, const std::string& path) {
    std::string said;
    auto collect = [](const char* text, void* user) { *static_cast<std::string*>(user) += text + std::string("\n"); };
    librarySetMessageSink(collect, &said);
    fmtest::load(l, path);
    librarySetMessageSink(nullptr, nullptr);
    return said;
}

// Records the converter leaves out are named, each once, through the message
// sink with the warning that the picture may be incomplete; the rest of the
// picture is drawn. A picture without them says nothing.
TEST_F(MetafileFiles, EnhancedMetafileNamesTheRecordsNotDrawn) {
    if (!fmtest::haveTools({"emf2svg-conv"})) GTEST_SKIP() << "emf2svg-conv is needed";
    fmtest::Loaded whole, partial;
    EXPECT_EQ(std::string::npos, messagesOfLoad(&whole, file("bars.emf", redBarsEmf())).find("EMF"));
    expectRedSquare(whole, 120, 60);

    const std::string said = messagesOfLoad(&partial, file("partial.emf", redBarsEmf(true)));
    expectRedSquare(partial, 120, 60);
    EXPECT_NE(std::string::npos, said.find("the picture may be incomplete: SETPIXELV, GRADIENTFILL\n")) << said;
}

// The converter's own verbose report agrees with the records we name: it
// leaves out each of them and draws the common shapes we do not name.
TEST_F(MetafileFiles, RecordsNamedNotDrawnAreTheConvertersOwn) {
    if (!fmtest::haveTools({"emf2svg-conv"})) GTEST_SKIP() << "emf2svg-conv is needed";
    Bytes body;
    std::vector<uint32_t> types;
    for (uint32_t type = 2; type <= 122; ++type)
        if (metafileEmfRecordNotDrawn(type)) types.push_back(type);
    ASSERT_FALSE(types.empty());
    // POLYGON, POLYLINE, ELLIPSE, RECTANGLE, LINETO, POLYGON16, POLYLINE16
    const std::vector<uint32_t> drawn = {3, 4, 42, 43, 54, 86, 87};
    for (uint32_t type : drawn) EXPECT_EQ(nullptr, metafileEmfRecordNotDrawn(type)) << type;
    std::vector<uint32_t> all = drawn;
    all.insert(all.end(), types.begin(), types.end());
    for (uint32_t type : all) {
        put32(&body, type);
        put32(&body, 8 + 120);
        body.resize(body.size() + 120, 0);
    }
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) put32(&body, v);
    Bytes b = emfHeader(1000, 1000);
    set32(&b, 48, uint32_t(b.size() + body.size()));
    set32(&b, 52, uint32_t(all.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
    const std::string in = file("all.emf", b), report = path("report.txt");
    oracle::run({"emf2svg-conv", "-v", "-i", in, "-o", path("all.svg")}, report);  // its status says nothing here
    // Each record's report starts with its name and type; a status line may follow.
    std::map<uint32_t, std::string> status;
    std::istringstream lines(fmtest::readText(report));
    uint32_t current = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t type = line.find(" type:");
        if (line.find("U_EMR_") != std::string::npos && type != std::string::npos) {
            current = uint32_t(std::stoul(line.substr(type + 6)));
            status[current] = "no status";
        } else if (current && line.find("Status:") != std::string::npos) {
            status[current] = line.find("IGNORED") != std::string::npos ? "IGNORED" : "drawn";
            current = 0;
        }
    }
    for (uint32_t type : types)
        EXPECT_NE("drawn", status[type]) << metafileEmfRecordNotDrawn(type) << " is drawn by the converter";
    for (uint32_t type : drawn) EXPECT_EQ("drawn", status[type]) << type;
}

// An EMF of 40 by 20 pixels made as our writer makes it: a black frame, then
// one SetDIBitsToDevice record per row, red rows above blue ones.
Bytes rowTransferEmf() {
    const int32_t w = 40, h = 20;
    const uint32_t rowBytes = (24 * w + 31) / 32 * 4;
    Bytes body;
    put32(&body, 37);  // SELECTOBJECT: the stock black brush
    put32(&body, 12);
    put32(&body, 0x80000004u);
    put32(&body, 43);  // RECTANGLE over the picture
    put32(&body, 24);
    for (uint32_t v : {0u, 0u, uint32_t(w), uint32_t(h)}) put32(&body, v);
    for (int32_t y = 0; y < h; ++y) {
        put32(&body, 80);
        put32(&body, 76 + 40 + rowBytes);
        for (uint32_t v : {0u, uint32_t(y), uint32_t(w - 1), uint32_t(y)}) put32(&body, v);  // bounds
        for (uint32_t v : {0u, uint32_t(y), 0u, 0u, uint32_t(w), 1u}) put32(&body, v);      // dest, source, extent
        for (uint32_t v : {76u, 40u, 116u, rowBytes, 0u, 0u, 1u}) put32(&body, v);           // offsets, usage, scans
        for (uint32_t v : {40u, uint32_t(w), 1u}) put32(&body, v);                            // BITMAPINFOHEADER
        put16(&body, 1);
        put16(&body, 24);
        for (int k = 0; k < 6; ++k) put32(&body, 0);
        for (int32_t x = 0; x < w; ++x)
            body.insert(body.end(), {uint8_t(y < h / 2 ? 0 : 255), 0, uint8_t(y < h / 2 ? 255 : 0)});  // B, G, R
        body.resize(body.size() + (rowBytes - 3 * uint32_t(w)), 0);
    }
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) put32(&body, v);
    Bytes b = emfHeader(w * 10, h * 10);
    set32(&b, 16, uint32_t(w - 1));
    set32(&b, 20, uint32_t(h - 1));
    set32(&b, 48, uint32_t(b.size() + body.size()));
    set32(&b, 52, uint32_t(h + 4));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST_F(MetafileFiles, EnhancedMetafileBitmapRecordsAreDrawn) {
    if (!fmtest::haveTools({"emf2svg-conv"})) GTEST_SKIP() << "emf2svg-conv is needed";
    fmtest::Loaded l;
    fmtest::load(&l, file("rows.emf", rowTransferEmf()));
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_EQ(40, l.bm.width);
    ASSERT_EQ(20, l.bm.height);
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    for (int y : {2, 7, 12, 17})
        for (int x : {3, 20, 36}) {
            const uint8_t* p = &rgb.data[(size_t(y) * 40 + size_t(x)) * 3];
            const bool red = y < 10;
            EXPECT_NEAR(p[0], red ? 255 : 0, 8) << x << "," << y;
            EXPECT_NEAR(p[1], 0, 8) << x << "," << y;
            EXPECT_NEAR(p[2], red ? 0 : 255, 8) << x << "," << y;
        }
}

TEST_F(MetafileFiles, RefusedFiles) {
    Bytes zip = fmtest::Bytes{'P', 'K', 3, 4};
    zip.resize(64);
    Bytes cut = gzipOf(redSquareWmf(true));
    cut.resize(20);
    const char* noSize = "Metafile: frame missing, empty or reversed";
    const std::vector<fmtest::Refusal> cases = {
        {"zip archive", zip, kImageNotRecognised, ""},
        {"gzip of nothing a converter takes", gzipOf(Bytes(100, 0x41)), kImageNotRecognised, noSize},
        {"cut gzip", cut, kImageNotRecognised, ""},
    };
    expectRefusals("wmz", cases);

    expectRefusals("wmf", {{"placeable, zero wide", zeroWideWmf(true), kImageCorrupt, noSize},
                           {"plain, zero wide", zeroWideWmf(false), kImageCorrupt, noSize}});
    if (fmtest::haveTools({"emf2svg-conv"}))
        expectRefusals("emf", {{"enhanced, zero wide", emfHeader(0, 3000000), kImageCorrupt, noSize}});
}

}  // namespace
