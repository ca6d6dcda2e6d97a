/*
 * Checks the retro looks, the exposure curve and motion blur against results worked out
 * separately. Flat pictures show single table values and the order of steps, a ramp run through a
 * Python script covers whole tables, and noise pictures compare the blur with a numpy version of
 * its sampling. The operations mostly change the record they are given, and may turn it into RGB,
 * so the tests read type and pixels again after each call. The Python comparisons are skipped
 * where that tool is missing; the hand-worked cases run regardless.
 */
#include <cstring>

#include "lib/ops/looks.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/tones.h"
#include "tests/lib/ops/numpy_ref.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// On a flat picture a look that maps each channel through a table must stay flat, so one value
// tells the whole result.
BitmapRecord uniform(uint16_t type, int32_t w, int32_t h, uint8_t v) {
    BitmapRecord bm = make(type, w, h);
    fill(&bm, [v](int, int, int) { return v; });
    return bm;
}

// Builds the table with the library's own spline, so tests using it check which curves a look
// applies and in what order, not the spline itself. The spline is held against Python further
// down.
std::vector<uint8_t> curveTable(std::initializer_list<CurvePoint> points) {
    std::vector<uint8_t> t(256);
    splineBuildCurveLut(points.begin(), int32_t(points.size()), t.data());
    return t;
}

// Looks at each pixel, not just the first, so a row or column that the operation missed fails too.
// An ASSERT here leaves only this helper; the calling test goes on and frees its bitmap.
void expectUniform(const BitmapRecord& bm, int r, int g, int b, const char* what) {
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            ASSERT_EQ(r, at(bm, x, y, 0)) << what;
            ASSERT_EQ(g, at(bm, x, y, 1)) << what;
            ASSERT_EQ(b, at(bm, x, y, 2)) << what;
        }
}

}  // namespace

TEST(Retro, TableLooksFollowTheirCurvesOnUniformGrey) {
    const uint8_t v = 100;
    {
        BitmapRecord bm = uniform(kPixRgb, 5, 4, v);
        ASSERT_EQ(0, effectRetro(&bm, 4));
        expectUniform(bm, curveTable({{0, 43}, {52, 136}, {107, 201}, {255, 255}})[v],
                      curveTable({{0, 27}, {54, 86}, {214, 219}})[v], curveTable({{49, 86}, {122, 100}, {201, 167}})[v],
                      "look 4");
        bitmapFree(&bm);
    }
    {
        BitmapRecord bm = uniform(kPixRgb, 5, 4, v);
        ASSERT_EQ(0, effectRetro(&bm, 6));
        expectUniform(bm, curveTable({{0, 97}, {158, 147}, {255, 255}})[v],
                      curveTable({{0, 0}, {85, 65}, {179, 202}, {255, 255}})[v], curveTable({{0, 0}, {178, 162}})[v],
                      "look 6");
        bitmapFree(&bm);
    }
    {
        // The shared curve acts after the red one.
        BitmapRecord bm = uniform(kPixRgb, 5, 4, v);
        ASSERT_EQ(0, effectRetro(&bm, 11));
        const std::vector<uint8_t> all = curveTable({{100, 70}, {182, 177}});
        // At 100 the red curve gives 55, which lies before the shared curve's first point and
        // becomes 70. In the other order 100 would become 70 and then 37, so this value does tell
        // the order.
        expectUniform(bm, all[curveTable({{0, 0}, {165, 99}, {255, 255}})[v]], all[v], all[v], "look 11");
        bitmapFree(&bm);
    }
    // These two chain several curves, so here the first pixel serves as the reference and only
    // evenness is checked. Their values are covered by the Python comparison.
    for (int look : {7, 8}) {
        BitmapRecord bm = uniform(kPixBgr, 5, 4, v);
        ASSERT_EQ(0, effectRetro(&bm, look));
        expectUniform(bm, at(bm, 0, 0, 0), at(bm, 0, 0, 1), at(bm, 0, 0, 2), "looks 7 and 8");
        bitmapFree(&bm);
    }
}

// The table looks and the exposure curve against their steps worked out in
// Python from the definitions (the spline's tridiagonal system by numpy, its
// Bezier segments sampled per unit of x; levels, brightness and contrast,
// colour balance; the multiplied overlay colour), composed step by step as
// each recipe lists them.
TEST(Retro, TableLooksAndExposureMatchPython) {
    SKIP_WITHOUT_SCIPY();
    BitmapRecord ramp = make(kPixRgb, 256, 1);
    // Each channel passes through all 256 levels, so one row shows a complete table. The offset of
    // 85 gives the channels different values at every x (0, 85, 170 at x = 0), which exposes
    // swapped tables.
    fill(&ramp, [](int x, int, int c) { return (x + 85 * c) % 256; });
    // The script keeps one 256-entry table per channel in T and applies it to the ramp at the end,
    // so the order of calls is the order of the recipe. curve solves for the inner control points
    // and samples each segment once per unit of x; the table is flat before the first point and
    // from the last one on, and two points give a straight line. build replaces a table, while
    // remap sends its present values through another curve. levels with first=True starts from the
    // plain ramp instead of the table so far.
    const char* body = R"PY(
def curve(P):
    n = len(P)
    t = [0] * 256
    for i in range(256):
        if i < P[0][0]: t[i] = int(P[0][1])
    for i in range(int(P[-1][0]), 256): t[i] = int(P[-1][1])
    if n == 2:
        D = [list(P[0]), list(P[1])]
    else:
        m = n - 2
        A = np.diag([4.0] * m) + np.diag([1.0] * (m - 1), 1) + np.diag([1.0] * (m - 1), -1)
        D = [list(P[0])] + [[0, 0] for _ in range(m)] + [list(P[-1])]
        for axis in (0, 1):
            rhs = np.array([6.0 * P[i][axis] for i in range(1, n - 1)])
            rhs[0] -= P[0][axis]
            rhs[-1] -= P[-1][axis]
            for i, v in enumerate(np.linalg.solve(A, rhs)): D[i + 1][axis] = v
    samples = []
    for i in range(n - 1):
        y0, y3 = P[i][1], P[i + 1][1]
        if n == 2:
            y1, y2 = y0 + (y3 - y0) / 3, y0 + 2 * (y3 - y0) / 3
        else:
            y1, y2 = (2 * D[i][1] + D[i + 1][1]) / 3, (D[i][1] + 2 * D[i + 1][1]) / 3
        k = abs(int(P[i + 1][0] - P[i][0]))
        for j in range(max(k, 1)):
            u = j / k if k else 0.0
            samples.append((1 - u) ** 3 * y0 + 3 * (1 - u) ** 2 * u * y1 + 3 * (1 - u) * u * u * y2 + u ** 3 * y3)
    for j, y in enumerate(samples):
        if int(P[0][0]) + j < 256: t[int(P[0][0]) + j] = min(255, max(0, int(y + 0.5)))
    return t
ident = list(range(256))
def build(T, c, P): T[c] = curve(P)
def remap(T, c, P):
    k = curve(P); T[c] = [k[v] for v in T[c]]
def remap_all(T, P):
    for c in range(3): remap(T, c, P)
job = open(sys.argv[1] + '.extra').read().split()
T = [ident[:], ident[:], ident[:]]
if job[0] == 'exposure':
    amount = int(job[1])
    T[0] = curve([(0, 0), (int(128 - amount * 0.5), int(amount * 0.5 + 128)), (255, 255)]); T[1] = T[2] = T[0]
else:
    look = int(job[1])
    R4, G4, B4 = [(0,43),(52,136),(107,201),(255,255)], [(0,27),(54,86),(214,219)], [(49,86),(122,100),(201,167)]
    R8, G8, B8 = [(0,0),(139,120),(200,219),(255,255)], [(0,0),(79,68),(193,205),(255,255)], [(0,24),(122,116),(253,232)]
    if look == 4: build(T, 0, R4); build(T, 1, G4); build(T, 2, B4)
    if look == 6:
        build(T, 0, [(0,97),(158,147),(255,255)]); build(T, 1, [(0,0),(85,65),(179,202),(255,255)]); build(T, 2, [(0,0),(178,162)])
    if look == 7:
        build(T, 0, [(0,35),(93,43),(205,184)]); build(T, 1, [(0,0),(217,202)]); build(T, 2, [(18,14),(154,129),(252,219)])
        remap_all(T, [(0,0),(98,149),(255,255)])
        remap(T, 0, [(0,0),(82,53),(192,211),(255,255)]); remap(T, 1, [(0,0),(73,56),(192,206),(255,255)])
        remap(T, 2, [(15,21),(139,126),(255,226)])
    if look == 8:
        build(T, 0, R8); build(T, 1, G8); build(T, 2, B8)
        remap_all(T, [(30,29),(141,114),(255,255)])
        remap(T, 0, [(11,32),(133,111),(255,167)]); remap(T, 1, [(0,0),(126,127),(255,211)]); remap(T, 2, [(24,39),(136,121),(212,231)])
        remap_all(T, [(20,0),(114,152),(255,255)])
        remap(T, 0, R8); remap(T, 1, G8); remap(T, 2, B8)
    if look == 11:
        build(T, 0, [(0,0),(165,99),(255,255)]); remap_all(T, [(100,70),(182,177)])
def levels(T, chans, lo=0, hi=255, olo=0, ohi=255, g=1.0, first=False):
    for c in chans:
        row = []
        for i in range(256):
            v = i if first else T[c][i]
            d = 0 if v <= lo else (int((v - lo) * 255.0 / (hi - lo)) if v < hi else 255)
            e = int((d / 255) ** (1 / g) * 255 + 0.5)
            row.append(int((ohi - olo) * e / 255.0 + olo) if olo < ohi else e)
        T[c] = row
def bc(T, b, k):
    for c in range(3):
        row = []
        for v in T[c]:
            v = min(255, max(0, b + v))
            v = int((v - k) * 255 / (255 - 2 * k)) if k > 0 else int((2 * k + 255) * v / 255 - k)
            row.append(min(255, max(0, v)))
        T[c] = row
def balance(T, S, M, H):
    L = lambda i: 1.075 - 1 / (i / 16 + 1)
    D = lambda i: 0.667 * (1 - ((i - 127) / 127) ** 2)
    cl = lambda v: min(255, max(0, int(v)))
    for c in range(3):
        built = []
        for k in range(256):
            k1 = cl(k + S[c] * (L(k) if S[c] > 0 else L(255 - k)))
            k2 = cl(k1 + M[c] * (D(k1) if M[c] > 0 else D(255 - k1)))
            built.append(cl(k2 + H[c] * (L(k2) if H[c] > 0 else L(255 - k2))))
        T[c] = [built[e] for e in T[c]]
overlay = None
if job[0] == 'look' and look == 1:
    levels(T, (0, 1, 2), hi=236, g=1.3, first=True); levels(T, (1,), olo=37); levels(T, (2,), olo=133); bc(T, 6, 20)
    levels(T, (1,), lo=13); levels(T, (2,), lo=88); bc(T, -6, 13)
    overlay = (247, 218, 174)
if job[0] == 'look' and look == 2:
    levels(T, (0, 1, 2), g=0.77, first=True); levels(T, (0,), lo=28, g=1.09); levels(T, (1,), g=1.06)
    levels(T, (2,), olo=45, g=1.14); bc(T, 12, 20); levels(T, (0, 1, 2), lo=15, hi=243, g=1.03)
    levels(T, (0,), lo=49, olo=11, ohi=232, g=2.35); levels(T, (1,), ohi=250, g=1.14); levels(T, (2,), olo=56, ohi=238, g=0.57)
    bc(T, 0, 13); levels(T, (2,), ohi=241); levels(T, (2,), olo=14)
    overlay = (251, 255, 235)
if job[0] == 'look' and look == 9:
    build(T, 0, [(0,0),(82,44),(126,128),(169,212),(255,255)]); balance(T, (-12, 25, -12), (0, 0, 0), (12, 12, -25))
out = a.copy()
for c in range(3): out[..., c] = np.array(T[c])[a[..., c]]
if overlay:
    for c in range(3):
        b = out[..., c]
        out[..., c] = ((b * overlay[c] // 255 - b) * 255 + b * 256) >> 8
save(out)
)PY";
    // The job text is what the script reads, and the two numbers are what the C++ call gets, so
    // they must agree. A look of -1 marks an exposure job. The script leaves the ramp unchanged
    // for a look it has no recipe for, so a new row here needs a branch there. Exposure moves one
    // middle point: 55 puts it at (100, 155), after cutting 100.5 and 155.5, and -100 puts it at
    // (178, 78).
    const struct {
        const char* job;
        int look, exposure;
    } jobs[] = {{"look 1", 1, 0},        {"look 2", 2, 0},        {"look 9", 9, 0},
                {"look 4", 4, 0},        {"look 6", 6, 0},        {"look 7", 7, 0},
                {"look 8", 8, 0},        {"look 11", 11, 0},      {"exposure -100", -1, -100},
                {"exposure -37", -1, -37}, {"exposure 55", -1, 55}, {"exposure 100", -1, 100}};
    for (const auto& j : jobs) {
        const std::vector<uint8_t> want = numpyReference(ramp, body, std::vector<uint8_t>(j.job, j.job + strlen(j.job)));
        // The operation works in place, so each job gets a fresh copy and the ramp stays usable
        // for the next.
        BitmapRecord bm = copyOf(ramp);
        ASSERT_EQ(0, j.look >= 0 ? effectRetro(&bm, j.look) : adjustExposure(&bm, nullptr, nullptr, j.exposure)) << j.job;
        EXPECT_EQ(want, allBytes(bm)) << j.job;
        bitmapFree(&bm);
    }
    bitmapFree(&ramp);
}

TEST(Retro, BalanceActsAfterTheRedCurve) {
    BitmapRecord bm = uniform(kPixRgb, 3, 3, 128);
    ASSERT_EQ(0, effectRetro(&bm, 9));
    ColorBalanceValues values{{-12, 25, -12}, {0, 0, 0}, {12, 12, -25}};
    // The table holds 256 bytes per channel, one channel after another, hence the offsets 256 and
    // 512 below.
    uint8_t balance[1024];
    lutColorBalanceBuild(balance, &values);
    // Only red has a curve before the balance. Its result is the index into the balance table,
    // while green and blue go in as the plain 128.
    const int red = curveTable({{0, 0}, {82, 44}, {126, 128}, {169, 212}, {255, 255}})[128];
    expectUniform(bm, balance[red], balance[256 + 128], balance[512 + 128], "look 9");
    bitmapFree(&bm);
}

TEST(Retro, WarmPrintMultipliesWhiteByItsOverlay) {
    BitmapRecord bm = uniform(kPixRgba, 4, 3, 255);
    ASSERT_EQ(0, effectRetro(&bm, 1));
    // White has to come through the tone steps as 255 first: the last one lowers it to 249, and
    // the contrast lifts that to 262, which is clipped. The overlay then gives 255 * 247 / 255 =
    // 247 for red, and likewise its own value for the others.
    expectUniform(bm, 247, 218, 174, "look 1");
    bitmapFree(&bm);
}

TEST(Retro, EveryLookOnEveryEightBitType) {
    // Tiny images: handing them to many threads costs more than the looks
    // (thread independence has its own test).
    librarySetThreads(1);
    for (uint16_t type : {kPixGrey, kPixPalette, kPixRgb, kPixRgba, kPixBgr, kPixAbgr, kPixBgra, kPixArgb}) {
        // The looks run from 0 to 11; the calls with 12 and -1 below hold the two ends.
        for (int look = 0; look < 12; ++look) {
            BitmapRecord bm = makeRandom(type, 13, 9, unsigned(look));
            if (type == kPixPalette) {
                // Random indexes may be anything up to 255, so all 256 entries are declared and
                // all 768 palette bytes, 256 for each channel, are given values.
                bm.colorsUsed = 256;
                for (int i = 0; i < 768; ++i) bm.palette[i] = uint8_t(i * 7);
            }
            const ImageResult r = effectRetro(&bm, look);
            EXPECT_EQ(kImageOk, r) << type << " look " << look;
            // A change of type may replace the pixel buffer, so success must still leave one
            // behind.
            EXPECT_TRUE(bm.pixels);
            // Grey becomes colour for every look, since each one tints.
            if (type == kPixGrey || (type == kPixPalette && (look == 1 || look == 10))) {
                // For a palette picture the change to RGB is required only with looks 1 and 10;
                // what the others leave it as is not fixed here.
                EXPECT_EQ(kPixRgb, bm.pixelType) << type << " look " << look;
            }
            bitmapFree(&bm);
        }
    }
    librarySetThreads(0);
    BitmapRecord bm = makeRandom(kPixRgb, 4, 4, 1);
    const std::vector<uint8_t> before = storageBytes(bm);
    EXPECT_EQ(kImageBadParameter, effectRetro(&bm, 12));
    EXPECT_EQ(kImageBadParameter, effectRetro(&bm, -1));
    EXPECT_EQ(before, storageBytes(bm));
    bitmapFree(&bm);
    BitmapRecord cmyk = make(kPixCmyk, 4, 4);
    EXPECT_EQ(kImageUnsupportedType, effectRetro(&cmyk, 4));
    bitmapFree(&cmyk);
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 4, 4, 16));
    EXPECT_EQ(kImageUnsupportedType, effectRetro(&deep, 4));
    // A refused deep picture must not have been cut to 8 bits on the way.
    EXPECT_EQ(16, deep.bitsPerComponent);
    bitmapFree(&deep);
}

TEST(MotionBlur, MatchesNumpyReference) {
    SKIP_WITHOUT_SCIPY();
    // The script averages dist samples along a line that starts at the pixel. Sine is negated
    // because rows count downwards, so 90 degrees points up. Positions are cut towards zero: at 30
    // degrees and distance 7, step 1 from column 5, row 5 lands on 5.87, 4.5 and reads column 5,
    // row 4. Samples outside, or in the last column or row, add 0 while the divisor stays dist,
    // which darkens the edges. The offsets pass through float32 first, since a last-digit
    // difference could move a cut position by a whole pixel.
    const char* body =
        "ang, dist = float(sys.argv[7]), int(sys.argv[8])\n"
        "rad = ang * np.pi / 180\n"
        "dx = float(np.float32(np.cos(rad) * dist)); dy = float(np.float32(-np.sin(rad) * dist))\n"
        "s = np.zeros((h, w, bpp), np.int64)\n"
        "ii, jj = np.mgrid[0:h, 0:w]\n"
        "for k in range(dist):\n"
        "    t = k / dist\n"
        "    cx = np.trunc(jj + t * dx); cy = np.trunc(ii + t * dy)\n"
        "    ok = (cx >= 0) & (cx < w - 1) & (cy >= 0) & (cy < h - 1)\n"
        "    cxi = np.where(ok, cx, 0).astype(np.int64); cyi = np.where(ok, cy, 0).astype(np.int64)\n"
        "    s += np.where(ok[..., None], a[cyi, cxi], 0)\n"
        "save(s // dist)\n";
    // The angles include a negative one and one past 180. In the four-channel types alpha is
    // blurred like the other channels, so their order makes no difference.
    struct Case {
        uint16_t type;
        int32_t angle, distance;
    } cases[] = {{kPixRgb, 90, 5}, {kPixBgra, 30, 7}, {kPixGrey, -135, 4}, {kPixArgb, 200, 9}};
    for (const Case& c : cases) {
        // Adding 360 keeps the seed from going negative: -135 gives 225.
        BitmapRecord src = makeRandom(c.type, 29, 21, unsigned(c.angle + 360));
        BitmapRecord out{};
        ASSERT_EQ(0, effectMotionBlur(&src, &out, c.angle, c.distance));
        // The script takes the angle and distance after the size arguments.
        TempDir dir;
        writeBytes(dir.file("in.raw"), allBytes(src));
        const std::string script = std::string(kNumpyPrelude) + body;
        writeBytes(dir.file("ref.py"), std::vector<uint8_t>(script.begin(), script.end()));
        // Argument 0 is the script itself, so angle and distance arrive as 7 and 8. Adding an
        // argument before them means changing the indexes in the script.
        ASSERT_TRUE(oracle::run({python(), dir.file("ref.py"), dir.file("in.raw"), dir.file("out.raw"),
                                 std::to_string(src.width), std::to_string(src.height), std::to_string(src.bytesPerLine),
                                 std::to_string(src.bytesPerPixel), std::to_string(c.angle),
                                 std::to_string(c.distance)}));
        EXPECT_EQ(readBytes(dir.file("out.raw")), allBytes(out)) << c.angle;
        bitmapFree(&out);
        bitmapFree(&src);
    }
}

TEST(MotionBlur, UpwardStreakDarkensTheTopAndSkipsTheLastColumnAndRow) {
    // With 130 rows and a streak of 100, row 110 reaches up to row 11 and so has all its samples
    // inside, while rows near the top run out of picture.
    BitmapRecord bm = uniform(kPixGrey, 4, 130, 255);
    bm.colorsUsed = 256;
    ASSERT_EQ(0, effectMotionBlur(&bm, nullptr, 90, 100));
    // The sums are whole-number divisions by the full distance: one sample gives 255 / 100 = 2,
    // fifty give 127 and ninety-nine give 252.
    EXPECT_EQ(255 / 100, at(bm, 0, 0));           // only the row itself falls inside
    EXPECT_EQ(50 * 255 / 100, at(bm, 1, 49));     // rows 49..0
    EXPECT_EQ(255, at(bm, 2, 110));               // a full streak
    EXPECT_EQ(99 * 255 / 100, at(bm, 0, 129));    // the last row itself is not sampled
    EXPECT_EQ(0, at(bm, 3, 110));                 // nor the last column
    bitmapFree(&bm);
}

TEST(MotionBlur, TypesAndParameters) {
    BitmapRecord bilevel = make(kPixBilevel, 8, 8);
    EXPECT_EQ(kImageUnsupportedType, effectMotionBlur(&bilevel, nullptr, 0, 3));
    bitmapFree(&bilevel);
    BitmapRecord rgb = makeRandom(kPixRgb, 8, 8, 2);
    // The distance is both the number of samples and the divisor, so 0 and negative values have to
    // be refused before the averaging.
    EXPECT_EQ(kImageBadParameter, effectMotionBlur(&rgb, nullptr, 0, 0));
    EXPECT_EQ(kImageBadParameter, effectMotionBlur(&rgb, nullptr, 0, -4));
    EXPECT_EQ(kImageBadParameter, effectMotionBlur(&rgb, nullptr, 0, kMotionBlurMaxDistance + 1));
    bitmapFree(&rgb);
    // Palette indexes are not averaged: the blur works on the colours.
    BitmapRecord pal = make(kPixPalette, 6, 6);
    pal.colorsUsed = 2;
    pal.palette[kPalRed + 1] = 200;
    // Columns alternate between black and red. With distance 2 at angle 0, column 0 averages
    // itself and column 1: (0 + 200) / 2 = 100. Averaging the indexes instead would give (0 + 1) /
    // 2 = 0, plain black.
    fill(&pal, [](int x, int, int) { return x & 1; });
    ASSERT_EQ(0, effectMotionBlur(&pal, nullptr, 0, 2));
    EXPECT_EQ(kPixRgb, pal.pixelType);
    EXPECT_EQ(100, at(pal, 0, 0, 0));  // black and red averaged
    bitmapFree(&pal);
}
