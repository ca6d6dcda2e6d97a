/*
 * Checks cropping, canvas resizing, rectangle filling and automatic border removal. The first
 * three tests build a random picture stored top-down or bottom-up, run the operation, and let
 * ImageMagick do the same to a PAM copy. Both answers are compared in picture order, so the
 * storage direction does not matter there. The later tests need no outside tool and use small
 * bitmaps with results worked out by hand for the other pixel types, the error codes and the edge
 * cases. An output record is freed before it is used for the next result.
 */
#include <sstream>

#include "lib/ops/canvas.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// Sizes stay 0 and the data empty when a file has no complete header, so a comparison with a real
// picture then fails.
struct Pam {
    int32_t width = 0, height = 0, depth = 0;
    std::vector<uint8_t> data;
};

Pam readPam(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    Pam p;
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return p;
    std::istringstream header(text.substr(0, end));
    std::string key;
    // Words other than the three wanted keys, such as the magic number and the tuple type, are
    // simply passed over.
    while (header >> key) {
        if (key == "WIDTH") header >> p.width;
        else if (key == "HEIGHT") header >> p.height;
        else if (key == "DEPTH") header >> p.depth;
    }
    // The samples begin right after the end marker, which is 7 bytes long with its newline.
    p.data.assign(bytes.begin() + long(end + 7), bytes.end());
    return p;
}

// An RGB image whose picture is given; stored bottom-up when asked.
BitmapRecord picture(int32_t w, int32_t h, bool bottomUp, unsigned seed) {
    // The same seed gives the same picture for both storage directions. The caller must free
    // whichever bitmap is returned.
    BitmapRecord top = makeRandom(kPixRgb, w, h, seed);
    if (!bottomUp) return top;
    BitmapRecord up = make(kPixRgb, w, h);
    up.flags = kBitmapBottomUp;
    // Picture row y goes to storage row h - 1 - y. Only the w x 3 sample bytes are copied, so row
    // padding is left out.
    for (int32_t y = 0; y < h; ++y) std::memcpy(bitmapRow(&up, h - 1 - y), bitmapRow(&top, y), size_t(w) * 3);
    bitmapFree(&top);
    return up;
}

// Runs the tool on the picture and returns its PAM answer.
Pam tool(const TempDir& dir, const BitmapRecord& bm, const std::vector<std::string>& args) {
    // The rows are written in picture order, so the tool sees the same image for either storage
    // direction. Each call overwrites the two files in the folder.
    writePam(dir.file("in.pam"), bm.width, bm.height, 3, pictureBytes(bm));
    std::vector<std::string> argv = {kConvert, dir.file("in.pam")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("pam:" + dir.file("out.pam"));
    EXPECT_TRUE(oracle::run(argv));
    return readPam(dir.file("out.pam"));
}

void expectPicture(const Pam& ref, const BitmapRecord& got, const std::string& what) {
    EXPECT_EQ(ref.width, got.width) << what;
    EXPECT_EQ(ref.height, got.height) << what;
    EXPECT_EQ(ref.data, pictureBytes(got)) << what;
}

TEST(Canvas, CropMatchesImageMagick) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    // The last two rectangles reach past the 40 x 30 picture, one at the lower right and one at
    // the upper left, to test clipping.
    const ImageRect rects[] = {{0, 0, 10, 10}, {5, 7, 20, 13}, {30, 20, 50, 50}, {-10, -10, 20, 20}};
    for (bool bottomUp : {false, true}) {
        BitmapRecord bm = picture(40, 30, bottomUp, 61);
        for (const ImageRect& r : rects) {
            BitmapRecord out{};
            ASSERT_EQ(0, transformCrop(&bm, &out, &r));
            const int32_t x = std::max(r.x, 0), y = std::max(r.y, 0);
            // The part left of or above the picture is taken off here: -10, -10, 20, 20 becomes
            // 10x10+0+0. An overrun at the right or bottom is left for the tool to clip.
            const std::string geom = std::to_string(r.width + std::min(r.x, 0)) + "x" +
                                     std::to_string(r.height + std::min(r.y, 0)) + "+" + std::to_string(x) + "+" +
                                     std::to_string(y);
            expectPicture(tool(dir, bm, {"-crop", geom, "+repage"}), out, geom + (bottomUp ? " bottom-up" : ""));
            EXPECT_EQ(bm.flags, out.flags);
            bitmapFree(&out);
        }
        bitmapFree(&bm);
    }
}

TEST(Canvas, CanvasMatchesImageMagickExtent) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    // The order matches the position numbers: position / 3 is the row and position % 3 the column,
    // so 4 is the centre.
    const char* gravity[] = {"NorthWest", "North", "NorthEast", "West", "Center", "East", "SouthWest", "South", "SouthEast"};
    const uint8_t colour[4] = {10, 200, 30, 255};
    const struct {
        int32_t w, h;
    } sizes[] = {{60, 50}, {20, 14}, {60, 14}, {41, 33}};
    for (bool bottomUp : {false, true}) {
        BitmapRecord bm = picture(40, 30, bottomUp, 62);
        for (const auto& s : sizes)
            for (int pos = 0; pos < 9; ++pos) {
                // Upright storage counts the centre in storage rows: odd margins differ by design.
                if (bottomUp && pos / 3 == 1 && (s.h - 30) % 2) continue;
                BitmapRecord out{};
                ASSERT_EQ(0, transformCanvasResize(&bm, &out, s.w, s.h, colour, pos));
                expectPicture(tool(dir, bm, {"-background", "rgb(10,200,30)", "-gravity", gravity[pos], "-extent",
                                               std::to_string(s.w) + "x" + std::to_string(s.h)}),
                              out, std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(pos) +
                                       (bottomUp ? " bottom-up" : ""));
                bitmapFree(&out);
            }
        bitmapFree(&bm);
    }
}

TEST(Canvas, TrimMatchesImageMagick) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    for (bool bottomUp : {false, true}) {
        BitmapRecord bm = picture(40, 30, bottomUp, 63);
        // A uniform frame of 3 rows at the top, 7 at the bottom, 5 left, 2 right.
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                // The pixels are set by storage row, so the row is turned over first to keep the
                // uneven frame at the same place in the picture.
                const int32_t py = bottomUp ? 29 - y : y;
                if (py < 3 || py >= 23 || x < 5 || x >= 38)
                    for (int c = 0; c < 3; ++c) set(bm, x, y, c, uint8_t(250 - c));
            }
        BitmapRecord out{};
        ASSERT_EQ(0, transformAutoCropAllEdges(&bm, &out, nullptr, 0));
        // 40 - 5 - 2 columns and 30 - 3 - 7 rows remain.
        EXPECT_EQ(33, out.width);
        EXPECT_EQ(20, out.height);
        expectPicture(tool(dir, bm, {"-trim", "+repage"}), out, bottomUp ? "bottom-up" : "top-down");
        bitmapFree(&out);
        bitmapFree(&bm);
    }
}

TEST(Canvas, CropAndCanvasExamples) {
    BitmapRecord bm = make(kPixGrey, 100, 100);
    fill(&bm, [](int x, int y, int) { return (x + 3 * y) & 255; });
    BitmapRecord out{};
    const ImageRect zero{10, 10, 0, 5};
    EXPECT_EQ(16, transformCrop(&bm, &out, &zero));
    EXPECT_EQ(nullptr, out.pixels);
    // A null rectangle is accepted, and the picture must still be 100 x 100 for the checks that
    // follow.
    EXPECT_EQ(0, transformCrop(&bm, nullptr, nullptr));

    const uint8_t red[4] = {255, 0, 0, 255};
    ASSERT_EQ(0, transformCanvasResize(&bm, &out, 200, 100, red, 4));
    // Red weighs 0.299 x 255 = 76. The margins are (200 - 100) / 2 = 50 columns wide, so column 49
    // is canvas and column 50 the first of the picture.
    EXPECT_EQ(76, at(out, 0, 0));    // grey canvas takes the luminance
    EXPECT_EQ(76, at(out, 49, 99));
    EXPECT_EQ(at(bm, 0, 0), at(out, 50, 0));
    EXPECT_EQ(76, at(out, 150, 50));
    bitmapFree(&out);
    ASSERT_EQ(0, transformCanvasResize(&bm, &out, 80, 60, nullptr, 0));
    EXPECT_EQ(at(bm, 79, 59), at(out, 79, 59));
    bitmapFree(&out);
    ASSERT_EQ(0, transformCanvasResize(&bm, &out, 80, 60, nullptr, 8));
    // Position 8 keeps the lower right corner, so the first 100 - 80 columns and 100 - 60 rows are
    // cut.
    EXPECT_EQ(at(bm, 20, 40), at(out, 0, 0));
    bitmapFree(&out);
    ASSERT_EQ(0, transformCanvasResize(&bm, &out, 80, 60, nullptr, 99));  // any other value is the centre
    EXPECT_EQ(at(bm, 10, 20), at(out, 0, 0));
    bitmapFree(&out);
    EXPECT_EQ(16, transformCanvasResize(&bm, &out, 0, 10, nullptr, 0));
    bitmapFree(&bm);

    // CMYK canvases get ink: default black is K only, white no ink at all.
    BitmapRecord cmyk = make(kPixCmyk, 2, 2);
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(0, transformCanvasResize(&cmyk, &out, 4, 4, nullptr, 0));
    // Byte 12 starts column 3 of four-byte pixels, which lies outside the 2 x 2 picture and so
    // shows the canvas colour.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), std::vector<uint8_t>(bitmapRow(&out, 3) + 12, bitmapRow(&out, 3) + 16));
    bitmapFree(&out);
    ASSERT_EQ(0, transformCanvasResize(&cmyk, &out, 4, 4, white, 0));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(bitmapRow(&out, 3) + 12, bitmapRow(&out, 3) + 16));
    bitmapFree(&out);
    bitmapFree(&cmyk);

    // Bilevel rows shift bit-exactly either way.
    BitmapRecord bi = make(kPixBilevel, 13, 3);
    for (int32_t x = 0; x < 13; ++x) bitRowPut(bitmapRow(&bi, 1), x, x % 3 == 0);
    const uint8_t black[4] = {0, 0, 0, 255};
    for (int pos : {3, 5}) {
        ASSERT_EQ(0, transformCanvasResize(&bi, &out, pos == 3 ? 21 : 6, 3, black, pos));
        for (int32_t x = 0; x < out.width; ++x) {
            // Position 3 grows the canvas at the right and leaves columns in place. Position 5
            // cuts 13 - 6 = 7 columns at the left, a shift that is not a whole byte. Columns past
            // 13 must be black, a clear bit.
            const int32_t sx = pos == 3 ? x : x + 7;
            ASSERT_EQ(sx < 13 && sx % 3 == 0, bitRowGet(bitmapRow(&out, 1), x)) << pos << " " << x;
        }
        bitmapFree(&out);
    }
    bitmapFree(&bi);
}

TEST(Canvas, FillRectangle) {
    BitmapRecord pal = make(kPixPalette, 8, 8);
    pal.colorsUsed = 4;
    const uint8_t entries[4][3] = {{0, 0, 0}, {240, 20, 10}, {250, 0, 20}, {255, 255, 255}};  // 1 and 2 tie
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) pal.palette[c * 256 + i] = entries[i][c];
    // Entries 1 and 2 both lie at squared distance 200: 10² + 10² + 0 and 0 + 10² + 10². The lower
    // index must win.
    const uint8_t value[4] = {250, 10, 10, 0};
    const ImageRect r{2, 3, 4, 2};
    BitmapRecord out{};
    ASSERT_EQ(0, bitmapFillRect(&pal, &out, &r, value));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(x >= 2 && x < 6 && y >= 3 && y < 5 ? 1 : 0, at(out, x, y));
    bitmapFree(&out);

    const ImageRect outside{20, 20, 3, 3};
    const std::vector<uint8_t> before = storageBytes(pal);
    // A rectangle wholly outside is not an error and changes nothing.
    EXPECT_EQ(0, bitmapFillRect(&pal, nullptr, &outside, value));
    EXPECT_EQ(before, storageBytes(pal));
    bitmapFree(&pal);

    // True colour takes the raw bytes; bilevel the low bit of byte 0.
    BitmapRecord bgra = make(kPixBgra, 3, 3);
    const uint8_t raw[4] = {1, 2, 3, 4};
    // A null rectangle fills the whole bitmap, so the last pixel, at byte 8 of row 2, is checked.
    // The bytes are not reordered for BGRA.
    ASSERT_EQ(0, bitmapFillRect(&bgra, nullptr, nullptr, raw));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(bitmapRow(&bgra, 2) + 8, bitmapRow(&bgra, 2) + 12));
    bitmapFree(&bgra);
    BitmapRecord bi = make(kPixBilevel, 10, 2);
    // The value 3 has its low bit set, so it writes 1.
    const uint8_t one[4] = {3, 0, 0, 0};
    const ImageRect cols{3, 1, 4, 1};
    ASSERT_EQ(0, bitmapFillRect(&bi, nullptr, &cols, one));
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(x >= 3 && x < 7, bitRowGet(bitmapRow(&bi, 1), x));
    bitmapFree(&bi);
}

TEST(Canvas, AutoCropCases) {
    const uint8_t whiteColour[4] = {255, 255, 255, 255};
    // Edges = 1 removes only the five white rows at the top.
    BitmapRecord bm = makeRandom(kPixRgb, 20, 20, 64);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t p = 0; p < 60; ++p) bitmapRow(&bm, y)[p] = 255;
    // The white bottom row is there to show that an edge missing from the mask is kept: 20 - 5 =
    // 15 rows remain.
    for (int32_t p = 0; p < 60; ++p) bitmapRow(&bm, 19)[p] = 255;
    BitmapRecord out{};
    ASSERT_EQ(0, transformAutoCrop(&bm, &out, whiteColour, -1, 0, kCropTop));
    EXPECT_EQ(15, out.height);
    EXPECT_EQ(20, out.width);
    bitmapFree(&out);
    bitmapFree(&bm);

    // A page of background only has no border: it keeps its frame, whichever edges are cut.
    BitmapRecord white = make(kPixRgb, 6, 4);
    fill(&white, [](int, int, int) { return 255; });
    for (int edges : {int(kCropAllEdges), int(kCropTop), int(kCropRight)}) {
        ASSERT_EQ(0, transformAutoCrop(&white, &out, whiteColour, -1, 0, edges)) << edges;
        EXPECT_EQ(storageBytes(white), storageBytes(out)) << edges;
        bitmapFree(&out);
    }
    BitmapRecord bits = make(kPixBilevel, 9, 5);
    ASSERT_EQ(0, transformAutoCropBilevel(&bits, nullptr, nullptr));
    EXPECT_EQ(9, bits.width);
    EXPECT_EQ(5, bits.height);
    bitmapFree(&bits);
    bitmapFree(&white);

    // Grey is matched as its RGB copy: background 200 and tolerance 10 take
    // the levels within 10 / sqrt(3), 195..205.
    BitmapRecord grey = make(kPixGrey, 10, 10);
    // A grey difference d counts as d x sqrt(3): 5 gives 8.7, within the tolerance of 10, but 6
    // gives 10.4, so 206 is no background.
    fill(&grey, [](int x, int y, int) { return x == 0 ? 195 : (y == 0 ? 205 : (x == 9 ? 206 : 50)); });
    const uint8_t g200[4] = {200, 200, 200, 255};
    ASSERT_EQ(0, transformAutoCrop(&grey, &out, g200, -1, 10, kCropAllEdges));
    EXPECT_EQ(9, out.width);   // column 0 goes, column 9 (206) stays
    EXPECT_EQ(9, out.height);  // row 0 goes
    bitmapFree(&out);
    // No outer row or column is 50 throughout, so nothing is cut.
    ASSERT_EQ(0, transformAutoCrop(&grey, &out, g200, 50, 0, kCropAllEdges));  // index names the level
    EXPECT_EQ(10, out.width);
    bitmapFree(&out);
    bitmapFree(&grey);

    // RGBA: tolerance 0 compares alpha too, tolerance 1 ignores it.
    BitmapRecord rgba = make(kPixRgba, 6, 6);
    // Columns 0 and 5 are both white, but column 0 has alpha 0. With alpha compared only column 5
    // goes, leaving 5 columns; otherwise both go, leaving 4.
    fill(&rgba, [](int x, int, int c) { return x == 0 ? (c == 3 ? 0 : 255) : (x == 5 ? 255 : 9); });
    ASSERT_EQ(0, transformAutoCrop(&rgba, &out, whiteColour, -1, 0, kCropLeft | kCropRight));
    EXPECT_EQ(5, out.width);
    bitmapFree(&out);
    ASSERT_EQ(0, transformAutoCrop(&rgba, &out, whiteColour, -1, 1, kCropLeft | kCropRight));
    EXPECT_EQ(4, out.width);
    bitmapFree(&out);
    bitmapFree(&rgba);

    // Bilevel loses all four white borders whatever the mask says.
    BitmapRecord bi = make(kPixBilevel, 12, 9);
    // Clear bits form a chequered block in columns 3 to 7 and rows 2 to 5 that touches all four of
    // its sides, so exactly 5 x 4 must remain.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 12; ++x) bitRowPut(bitmapRow(&bi, y), x, !(x >= 3 && x < 8 && y >= 2 && y < 6 && (x + y) % 2));
    ASSERT_EQ(0, transformAutoCrop(&bi, &out, whiteColour, -1, 0, kCropTop));
    EXPECT_EQ(5, out.width);
    EXPECT_EQ(4, out.height);
    bitmapFree(&out);
    bitmapFree(&bi);
}

}  // namespace
