// CCD camera frames: SBIG files built here and cross-checked with netpbm's
// sbigtopgm (plain and row-delta coded), pgmtosbig's files, ST-4 frames from
// pgmtost4, DC25 and Chinon sensor dumps from their layouts.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/formats/camera/camera.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

// Builds camera files in memory, loads them through the library and compares the picture with grey
// levels worked out here. A frame of 16-bit samples passes through sbigFile, which writes it plain
// or row-delta coded, while scaled predicts the 8-bit value of each sample, so reader and
// expectation share the same source numbers. Where netpbm is installed its tools serve as a second
// opinion. Sensor dumps are flat fills carrying just a signature and layout code, so they check
// dimensions and refusals, not pixels. Samples are stored row by row, w * h of them.
struct SbigFrame {
    int w, h;
    std::vector<uint16_t> samples;
};

// Values stay within 100 to 189, except that each column with x % 9 == 4 is 3000 higher. In row 0,
// x = 3 gives 121, x = 4 gives 3158 and x = 5 gives 105, so coded rows hold both one-byte
// differences and full samples.
SbigFrame frame(int w, int h) {
    SbigFrame f{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.samples.push_back(uint16_t(100 + (x * 37 + y * 13) % 90 + (x % 9 == 4 ? 3000 : 0)));
    return f;
}

// Delta code of one row: a full sample, then byte differences or 0x80 and a full sample.
Bytes deltaRow(const uint16_t* s, int w) {
    Bytes b;
    le(b, s[0], 2);
    for (int x = 1; x < w; ++x) {
        // -128 is left out because its byte would be 0x80, the mark that announces a full sample.
        // The row must hold at least one sample, since s[0] is read unconditionally.
        const int d = int(s[x]) - int(s[x - 1]);
        if (d >= -127 && d <= 127) {
            b.push_back(uint8_t(int8_t(d)));
        } else {
            b.push_back(0x80);
            le(b, s[x], 2);
        }
    }
    return b;
}

Bytes sbigFile(const SbigFrame& f, bool compressed, const std::string& extra, int model = 7) {
    std::string head = "ST-" + std::to_string(model) + (compressed ? " Compressed Image\r\n" : " Image\r\n");
    head += "Width = " + std::to_string(f.w) + "\r\nHeight = " + std::to_string(f.h) + "\r\n" + extra + "End\r\n";
    Bytes b(head.begin(), head.end());
    // Samples start at byte 2048 whatever the header's length, so the text is padded with zeros.
    // Header text longer than that would be cut here.
    b.resize(2048, 0);
    for (int y = 0; y < f.h; ++y) {
        const uint16_t* row = f.samples.data() + size_t(y) * f.w;
        if (compressed) {
            const Bytes d = deltaRow(row, f.w);
            // Each coded row is preceded by its byte count in 16 bits. A row takes at most 2 + 3 *
            // (w - 1) bytes, so widths up to 21845 fit.
            le(b, uint32_t(d.size()), 2);
            append(b, d);
        } else {
            for (int x = 0; x < f.w; ++x) le(b, row[x], 2);
        }
    }
    return b;
}

// Maps background to 0 and background + range to 255, cutting off the fraction. With range 4095
// and background 100, sample 2147 gives about 127.47, hence 127. The mix of float and double steps
// matters, as another rounding could shift a result by one; range must not be 0.
uint8_t scaled(uint16_t s, int range, int background) {
    const float scale = float(255.0 / double(float(range)));
    const float offset = float(double(background) * -255.0 / double(float(range)));
    const float v = float(s) * scale + offset;
    return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
}

// The 16-bit samples sbigtopgm finds in a file.
bool sbigtopgm(const std::string& file, std::vector<uint16_t>* samples) {
    const std::string out = oracle::tempPath("sbig.pgm");
    const bool ok = oracle::run({"sbigtopgm", file}, out);
    const Bytes p = fmtest::readFile(out);
    // Removed before the checks below, so that an early return leaves no temporary file behind.
    std::remove(out.c_str());
    if (!ok || p.size() < 3) return false;
    int w, h, maxval, used = 0;
    if (std::sscanf(reinterpret_cast<const char*>(p.data()), "P5 %d %d %d%n", &w, &h, &maxval, &used) != 3) return false;
    // %n stops right after maxval; one whitespace byte still separates it from the samples.
    const size_t at = size_t(used) + 1;
    samples->clear();
    // PGM stores samples above 8 bits with the high byte first, the reverse of the SBIG file.
    for (size_t i = 0; i < size_t(w) * h; ++i)
        samples->push_back(maxval > 255 ? uint16_t(p[at + 2 * i] << 8 | p[at + 2 * i + 1]) : p[at + i]);
    return true;
}

class Camera : public DeviceTest {};

// sbigtopgm checks the plain frames; the coded rows follow the layout (netpbm
// reads their differences otherwise).
TEST_F(Camera, SbigFramesMatchSbigtopgm) {
    if (!fmtest::haveTools({"sbigtopgm"})) GTEST_SKIP() << "netpbm is missing";
    const SbigFrame f = frame(61, 9);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        const std::string p = file("frame.st7", sbigFile(f, compressed, "Range = 4095\r\nBackground = 100\r\n"));
        // The coded pass keeps the frame's own samples as its reference; the plain pass replaces
        // them with the tool's.
        std::vector<uint16_t> theirs = f.samples;
        if (!compressed) {
            ASSERT_TRUE(sbigtopgm(p, &theirs));
            ASSERT_EQ(f.samples, theirs);
        }
        fmtest::Loaded l;
        fmtest::load(&l, p, 0, 0, formatIndexByName("stx"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("SBIG CCD ST-7/Standard Image", l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(greyPicture(61, 9, [&](int x, int y) { return scaled(theirs[y * 61 + x], 4095, 100); }),
                                    shown(l.bm)));
    }
}

TEST_F(Camera, SbigScalingHeadersAndRefusals) {
    // The steps of 2047 and 2048 are too large for a byte difference, so the coded row uses full
    // samples throughout.
    SbigFrame f{3, 1, {100, 2147, 4195}};
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "stx", sbigFile(f, true, "Range = 4095\r\nBackground = 100\r\n")));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(3, 1, [](int x, int) { return x == 0 ? 0 : x == 1 ? 127 : 255; }), shown(l.bm)));
    // No Range: the frame's own brightest sample is full scale, plain or coded.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        fmtest::Loaded own;
        ASSERT_EQ(kImageOk, loadAs(&own, "stx", sbigFile(f, compressed, "")));
        // With full scale at 4195 and no background, the three samples become 6, 130 and 255.
        EXPECT_TRUE(fmtest::sameRgb(greyPicture(3, 1, [&](int x, int) { return scaled(f.samples[size_t(x)], 4195, 0); }),
                                    shown(own.bm)));
    }
    // "Key=value" lines as netpbm writes them keep their whole value.
    Bytes tight = sbigFile(frame(765, 2), false, "Range=4095\r\n");
    const std::string from = "Width = 765", to = "Width=765\r\n";
    // Both strings are 11 bytes long, so the overwrite leaves the samples at byte 2048. The
    // header's original line end follows the new one and makes an empty line.
    std::copy(to.begin(), to.end(), std::search(tight.begin(), tight.end(), from.begin(), from.end()));
    fmtest::Loaded wide;
    ASSERT_EQ(kImageOk, loadAs(&wide, "stx", tight));
    EXPECT_EQ(765, wide.bm.width);
    // A coded row shorter than the width leaves the rest black.
    SbigFrame g = frame(8, 1);
    Bytes shortRow = sbigFile(g, true, "Range = 4095\r\n");
    // Keeps the header and replaces the row: a count of 4, the full sample 0x0F10 (3856), then two
    // differences of 5. That makes three samples, 3856, 3861 and 3866, for a width of 8.
    shortRow.resize(2048);
    append(shortRow, {4, 0, 0x10, 0x0F, 5, 5});
    fmtest::Loaded part;
    ASSERT_EQ(kImageOk, loadAs(&part, "stx", shortRow));
    const oracle::Image rgb = shown(part.bm);
    EXPECT_GT(rgb.data[3 * 2], 0);
    for (int x = 3; x < 8; ++x) EXPECT_EQ(0, rgb.data[3 * x]) << x;

    Bytes kindless = sbigFile(f, false, "");
    // Offset 5 is just past "ST-7 ". The seven letters cover "Image" and its line end too, so the
    // first line runs on into the width.
    std::memcpy(kindless.data() + 5, "Picture", 7);
    expectRefusals("stx", {{"version", sbigFile(f, false, "Data_version = 2\r\n"), kImageTryNext, "ST-X : Bad data version !"},
                           {"kind", kindless, kImageNotRecognised, ""},
                           {"no size", sbigFile(SbigFrame{0, 1, {}}, false, ""), kImageNotRecognised, ""}});
    Bytes cut = sbigFile(frame(20, 4), true, "Range = 10\r\n");
    // The last three bytes are one-byte differences of the final row, which then holds less than
    // its count promises.
    cut.resize(cut.size() - 3);
    fmtest::Loaded c;
    EXPECT_EQ(kImageReadError, loadAs(&c, "stx", cut));
}

TEST_F(Camera, NetpbmSbigAndSt4FilesRead) {
    if (!fmtest::haveTools({"pgmtosbig", "pgmtost4", "st4topgm"})) GTEST_SKIP() << "netpbm is missing";
    const std::string head = "P5\n192 165\n255\n";
    Bytes pgm(head.begin(), head.end());
    // Each row starts 89 further along the 251-value cycle than the one before, so neighbouring
    // rows differ and a shifted or swapped row would show.
    for (int i = 0; i < 192 * 165; ++i) pgm.push_back(uint8_t(i * 7 % 251));
    const std::string src = file("st.pgm", pgm);
    const std::string st4 = path("made.st4");
    ASSERT_TRUE(oracle::run({"pgmtost4", src}, st4));
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"st4topgm", st4}, &theirs));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "st4", fmtest::readFile(st4)));
    EXPECT_TRUE(fmtest::sameRgb(theirs, shown(l.bm)));
    // 192 x 165 is 31680 bytes, one per pixel: the bare frame must load without any trailer after
    // it.
    Bytes exact(31680, 9), less(31679, 9);
    fmtest::Loaded full;
    EXPECT_EQ(kImageOk, loadAs(&full, "st4", exact));
    // The frame has no header: a file of its name one byte short was cut.
    expectRefusals("st4", {{"short", less, kImageCorrupt, "ST-4 : truncated"}});

    const std::string sb = path("made.st6");
    ASSERT_TRUE(oracle::run({"pgmtosbig", src}, sb));
    fmtest::Loaded s;
    ASSERT_EQ(kImageOk, loadAs(&s, "stx", fmtest::readFile(sb)));
    EXPECT_EQ(192, s.bm.width);
    EXPECT_EQ(165, s.bm.height);
}

// Fills the dump with one level, then writes the marks. An 'M' kind gets the layout code at bytes
// 550 and 551, high byte first (493 is 0x01, 0xED), so size must be at least 552; the other kind
// ignores code.
Bytes sensorDump(const char* kind, size_t size, uint16_t code, uint8_t level) {
    Bytes b(size, level);
    if (kind[0] == 'M') {
        b[0] = b[1] = 'M';
        b[550] = uint8_t(code >> 8);
        b[551] = uint8_t(code);
    } else {
        std::memcpy(b.data(), "COME", 4);
    }
    return b;
}

// The code, not the file size, decides the width: 320 gives 246 columns even in the larger file.
// The sizes agree with the layouts in test_kodak.cpp: 512 - 2 - 10 = 500, 256 - 2 - 8 = 246 and
// 243 - 1 - 1 = 241.
TEST_F(Camera, SensorDumpsTakeTheirLayouts) {
    const struct {
        const char* row;
        Bytes file;
        int width;
        const char* text;
    } cases[] = {{"k25", sensorDump("MM", 140352, 493, 90), 500, "Kodak DC25 Camera"},
                 {"k25", sensorDump("MM", 77888, 320, 90), 246, "Kodak DC25 Camera"},
                 {"k25", sensorDump("MM", 140352, 320, 90), 246, "Kodak DC25 Camera"},
                 {"cmt", sensorDump("COME", 125056, 0, 90), 500, "Chinon ES-1000 Digital Camera"}};
    for (const auto& c : cases) {
        fmtest::Loaded l;
        // The colour limits the reader finds are no one's business on the console.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const ImageResult r = loadAs(&l, c.row, c.file);
        // Both captures end before the first ASSERT, which would otherwise leave the test with
        // output still redirected.
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_EQ(kImageOk, r) << c.text << c.width;
        EXPECT_EQ("", printed) << c.text;
        EXPECT_EQ(c.width, l.bm.width);
        EXPECT_EQ(241, l.bm.height);
        EXPECT_STREQ(c.text, l.info.formatText);
    }
    // The 512-column layout does not fit the small file.
    fmtest::Loaded shortFile;
    EXPECT_EQ(kImageReadError, loadAs(&shortFile, "k25", sensorDump("MM", 77888, 493, 90)));
    // Each dump has one thing wrong: an unknown code at a valid size, then a valid code in a file
    // one byte too long.
    expectRefusals("k25", {{"code", sensorDump("MM", 140352, 400, 1), kImageNotRecognised, ""},
                           {"size", sensorDump("MM", 140353, 493, 1), kImageNotRecognised, ""}});
    expectRefusals("cmt", {{"signature", sensorDump("MM", 125056, 0, 1), kImageNotRecognised, ""}});
}

// Both codings are damaged because a coded file also carries row counts and 0x80 marks that can
// come to disagree with the data.
TEST_F(Camera, DamagedCopiesEndWithAResult) {
    expectDamagedCopiesEnd("stx", sbigFile(frame(40, 6), true, "Range = 4095\r\nBackground = 3\r\n"), 1);
    expectDamagedCopiesEnd("stx", sbigFile(frame(40, 6), false, "Range = 4095\r\n"), 2);
}

}  // namespace
