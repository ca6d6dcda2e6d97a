// The PostScript writer: Ghostscript renders every pixel class to our
// pixels, the bounding boxes follow the resolution, the data lines have the
// documented shape, and a file name cannot add PostScript.
#include <gtest/gtest.h>

#include <algorithm>

#include "docwrite_test_util.h"

using namespace doctest;

namespace {

// Renders with Ghostscript (always under -dSAFER) at 4 device pixels per point.
bool renderEps(const std::string& eps, const std::string& out, oracle::Image* im) {
    // 288 dpi is 4 device pixels for each of the 72 points in an inch. One alpha bit turns
    // anti-aliasing off, so edges are not blended and the pixels can be compared exactly.
    if (!oracle::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r288", "-dEPSCrop",
                      "-dGraphicsAlphaBits=1", "-dTextAlphaBits=1", "-sOutputFile=" + out, eps}))
        return false;
    // Ghostscript puts a comment line after the magic, which our PNM reader does not take.
    Bytes b = readFile(out);
    // The magic P6 and its newline take three bytes, so index 3 is the first byte of the second
    // line.
    if (b.size() > 3 && b[3] == '#') {
        auto nl = std::find(b.begin() + 3, b.end(), uint8_t('\n'));
        // The comment goes together with its newline, and the file is written back because
        // sampleCentres reads it by path.
        if (nl != b.end()) b.erase(b.begin() + 3, nl + 1);
        fmtest::writeFile(out, b);
    }
    // The factor has to agree with the 288 dpi above. One without the other would give an image of
    // the wrong size.
    return sampleCentres(out, 4, im);
}

// The first match counts, and a missing key gives an empty string. If no newline follows, the
// length passed to substr is huge and is cut to the end of the text.
std::string lineAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

// Saved at the default resolution, one pixel is one point, so the box has the same numbers as the
// picture.
TEST(EpsWrite, GhostscriptRendersEveryPixelClass) {
    REQUIRE_TOOL("gs");
    fmtest::libraryUp();
    TempDir dir;
    for (Kind kind : {kBilevel, kGrey, kPalette, kRgb}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Picture pic;
        makePicture(&pic.bm, kind, 45, 23);
        const std::string eps = dir.file("pic.eps");
        ASSERT_EQ(save(eps, &pic.bm, "ps"), kImageOk);
        const std::string text = readText(eps);
        EXPECT_EQ(lineAfter(text, "%%BoundingBox: "), "0 0 45 23");
        oracle::Image got;
        ASSERT_TRUE(renderEps(eps, dir.file("r.ppm"), &got));
        EXPECT_TRUE(fmtest::sameRgb(got, fmtest::rgbOf(pic.bm)));
    }
}

TEST(EpsWrite, HeaderGeometryAndDataLines) {
    fmtest::libraryUp();
    TempDir dir;
    Picture rgb;
    makePicture(&rgb.bm, kRgb, 100, 50);
    const std::string eps = dir.file("rgb.eps");
    ASSERT_EQ(save(eps, &rgb.bm, "ps"), kImageOk);
    const std::string text = readText(eps);
    EXPECT_EQ(text.compare(0, 24, "%!PS-Adobe-3.0 EPSF-3.0\n"), 0);
    EXPECT_EQ(lineAfter(text, "%%PageBoundingBox: "), "0 0 100 50");
    EXPECT_NE(text.find("DisplayImage\n0 0\n100 50\n0.000000\n100 50\n0\n0\n"), std::string::npos);
    // 5000 pixels on lines of 12 pixels (72 hex digits).
    const size_t data = text.find("100 50\n0\n0\n") + 11;
    // The search starts at the data, and the offset found is that of the newline that closes the
    // last data line.
    const size_t end = text.find("\nend\n", data);
    ASSERT_NE(end, std::string::npos);
    size_t digits = 0, lines = 0;
    // 5000 pixels are 416 full lines and a last one of 8 pixels, 48 digits. That line ends exactly
    // at the end offset, so it escapes the check for 72 digits but still counts in the sum.
    for (size_t at = data; at < end;) {
        const size_t nl = text.find('\n', at);
        const size_t len = (nl == std::string::npos || nl > end ? end : nl) - at;
        if (nl < end) {
            EXPECT_EQ(len, 72u);
        }
        digits += len;
        ++lines;
        at += len + 1;
    }
    // Three channels of two hex digits make 6 digits a pixel, 30000 in all.
    EXPECT_EQ(digits, 5000u * 6);
    EXPECT_NE(text.find("\nend\n%%PageTrailer\n%%Trailer\n%%EOF\n"), std::string::npos);

    // 144 dpi: half the pixel size in points.
    Picture grey;
    makePicture(&grey.bm, kGrey, 100, 50, 144);
    ASSERT_EQ(save(eps, &grey.bm, "ps"), kImageOk);
    // 100 pixels * 72 / 144 is 50 points, and 50 rows become 25.
    EXPECT_EQ(lineAfter(readText(eps), "%%BoundingBox: "), "0 0 50 25");

    // Bilevel, 10 pixels wide: 2 bytes a row at depth 1.
    Picture bits;
    makePicture(&bits.bm, kBilevel, 10, 3);
    ASSERT_EQ(save(eps, &bits.bm, "ps"), kImageOk);
    const std::string b = readText(eps);
    const size_t at = b.find("10 3\n1\n1\n1\n1\n");
    ASSERT_NE(at, std::string::npos);
    // The key searched for is 13 characters long. Ten bits round up to 2 bytes, so three rows are
    // 6 bytes, or 12 hex digits on one line.
    EXPECT_EQ(b.substr(at + 13, b.find('\n', at + 13) - at - 13).size(), 12u);

    // A palette always writes 256 colour-map lines.
    Picture pal;
    makePicture(&pal.bm, kPalette, 4, 4);
    // With three colours in use, a writer that stopped at colorsUsed would fail the loop below.
    pal.bm.colorsUsed = 3;
    ASSERT_EQ(save(eps, &pal.bm, "ps"), kImageOk);
    const std::string p = readText(eps);
    const size_t map = p.find("4 4\n1\n0\n0\n256\n");
    ASSERT_NE(map, std::string::npos);
    size_t line = map + 14;
    for (int i = 0; i < 256; ++i) {
        const size_t nl = p.find('\n', line);
        // A map line is three colours of two hex digits. The test stops at the first wrong one,
        // since the start of the next line is worked out from this newline.
        ASSERT_EQ(nl - line, 6u) << i;
        line = nl + 1;
    }
}

// The name carries what could end the title string or its comment line: parentheses, a backslash
// and a newline, as well as characters outside ASCII.
TEST(EpsWrite, FileNameCannotEndTheTitleComment) {
    REQUIRE_TOOL("gs");
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    makePicture(&pic.bm, kGrey, 8, 8);
    const std::string eps = dir.file("a)\nshowpage (x\\y\xc3\xa9\xe2\x82\xac\xe4\xb8\xad.eps");
    ASSERT_EQ(save(eps, &pic.bm, "ps"), kImageOk);
    const std::string text = readText(eps);
    const std::string title = lineAfter(text, "%%Title: (");
    // Parentheses and backslash get a backslash in front and the newline becomes a question mark.
    // Of the three characters outside ASCII, two become the single bytes E9 and 80 and the last a
    // question mark. A newline left in would have cut the title short in lineAfter.
    EXPECT_NE(title.find("a\\)?showpage \\(x\\\\y\xe9\x80?.eps)"), std::string::npos) << title;
    // No line of the whole file may start with this operator, which is how the name would show up
    // if its newline had been kept.
    EXPECT_EQ(text.find("\nshowpage"), std::string::npos);
    oracle::Image got;
    ASSERT_TRUE(renderEps(eps, dir.file("r.ppm"), &got));
    EXPECT_TRUE(fmtest::sameRgb(got, fmtest::rgbOf(pic.bm)));
}

TEST(EpsWrite, UnwritableTargetAndFullDisk) {
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    makePicture(&pic.bm, kRgb, 100, 100);
    EXPECT_EQ(save(dir.file("missing/x.eps"), &pic.bm, "ps"), kImageCannotCreate);
    const std::string full = dir.file("full.eps");
    // The hex data of 10000 colour pixels is 60000 digits, so the 6000-byte limit is hit within
    // it.
    EXPECT_EQ(saveWithFileSizeLimit(full, &pic.bm, paramsFor("ps"), 6000), kImageWriteError);
    EXPECT_FALSE(exists(full));
}

}  // namespace
