// PostScript, EPS and PDF rendered through Ghostscript, checked against
// pdftoppm, pdfinfo and ImageMagick's identify.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "lib/core/metadata.h"
#include "lib/external/ghostscript.h"
#include "tests/lib/external/pdf_fixture.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;

// A page program: each page a full fill of one colour and a white square.
std::string pagesProgram(const std::vector<const char*>& colours, const char* header) {
    // The header must stop short of %%EndComments, because the page count and that closing line
    // are appended here. Two colours after a header give "%%Pages: 2" and pages numbered 1 and 2.
    std::string ps = header;
    ps += "%%Pages: " + std::to_string(colours.size()) + "\n%%EndComments\n";
    int n = 1;
    for (const char* c : colours) {
        ps += "%%Page: " + std::to_string(n) + " " + std::to_string(n) + "\n";
        // The fill covers 200 x 100 points from the origin whatever box the header declares. The
        // white square spans 20 to 60 both ways, so a colour sample has to be taken outside that
        // range.
        ps += std::string(c) + " setrgbcolor 0 0 200 100 rectfill 1 1 1 setrgbcolor 20 20 40 40 rectfill showpage\n";
        ++n;
    }
    return ps + "%%EOF\n";
}

// The box starts at the origin and equals the fill in pagesProgram, so at 72 dpi one point is one
// pixel and a page comes out as 200 x 100.
const char kLetterHeader[] = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 100\n";

// Skips its tests where libgs is unavailable and deletes their files afterwards. Tests that can do
// without an installed libgs use plain TEST suites instead, so they still run there.
class Ghostscript : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fmtest::libraryUp(); }
    void SetUp() override {
        if (!ghostscriptIsAvailable()) GTEST_SKIP() << "libgs is not installed";
    }
    // Writes the text to a temporary file and registers it for removal, so a test may leave early
    // through a failed ASSERT without cleaning up itself.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = oracle::tempPath(name);
        fmtest::writeFile(path, Bytes(text.begin(), text.end()));
        made.push_back(path);
        return path;
    }
    void TearDown() override {
        // The result of remove is ignored, so a path may be registered before a tool has created
        // it, or twice, without harm.
        for (const std::string& p : made) std::remove(p.c_str());
    }
    std::vector<std::string> made;
};

// Mean colour of the bitmap's centre region avoiding the white square.
void pixelAt(const BitmapRecord& bm, int x, int y, int rgb[3]) {
    // The bitmap is converted to three bytes per pixel and one pixel is read, so x and y must lie
    // inside it. In a picture 200 wide, pixel (150, 50) starts at byte (50 * 200 + 150) * 3 =
    // 30450.
    const oracle::Image im = fmtest::rgbOf(bm);
    const size_t at = (size_t(y) * im.width + x) * 3;
    for (int c = 0; c < 3; ++c) rgb[c] = im.data[at + c];
}

// One PDF goes two ways: through the library and through poppler's tools, which serve as the
// reference for the page count, the size and the pixels.
TEST_F(Ghostscript, PdfPageMatchesPdftoppmAndPageCountMatchesPdfinfo) {
    if (!oracle::toolExists("pdftoppm") || !oracle::toolExists("pdfinfo") || !oracle::toolExists("ps2pdf"))
        GTEST_SKIP() << "poppler-utils or ghostscript tools missing";
    const std::string ps = file("doc.ps", pagesProgram({"1 0 0", "0 0.5 1", "0.2 0.8 0.2"}, kLetterHeader));
    const std::string pdf = oracle::tempPath("doc.pdf");
    made.push_back(pdf);
    // The program never sets a page size, and its bounding box is only a comment to the
    // interpreter, so ps2pdf has to be told 200 x 100 or it would use its default page.
    ASSERT_TRUE(oracle::run({"ps2pdf", "-dDEVICEWIDTHPOINTS=200", "-dDEVICEHEIGHTPOINTS=100", ps, pdf}));

    const std::string info = oracle::tempPath("info.txt");
    made.push_back(info);
    ASSERT_TRUE(oracle::run({"pdfinfo", pdf}, info));
    const std::string text = fmtest::readText(info);
    const size_t at = text.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    // Six characters skip "Pages:", and atoi then passes over the blanks before the number.
    const int pages = std::atoi(text.c_str() + at + 6);

    fmtest::Loaded ours;
    // Page indexes count from 0 here, while pdftoppm's -f and -l below count from 1: index 1 and
    // "-f 2" are the same page.
    fmtest::load(&ours, pdf, 1);
    ASSERT_EQ(ours.result, kImageOk);
    EXPECT_EQ(ours.info.imageCount, pages);

    oracle::Image ref;
    const std::string root = oracle::tempPath("poppler");
    // With -singlefile pdftoppm adds no page number, so the output is exactly the root plus
    // ".ppm".
    made.push_back(root + ".ppm");
    ASSERT_TRUE(oracle::run({"pdftoppm", "-r", "72", "-f", "2", "-l", "2", "-singlefile", pdf, root}));
    ASSERT_TRUE(oracle::readPnm(root + ".ppm", &ref));
    // The comparison below steps three samples per pixel in both pictures, so any other channel
    // count would misread the reference.
    ASSERT_EQ(ref.channels, 3);
    // The whole page, as pdftoppm gives it: 200 x 100 points at 72 dpi.
    ASSERT_EQ(ref.width, 200);
    ASSERT_EQ(ref.height, 100);
    // Sizes are asserted, not just expected: the loops run over our picture's bounds and index the
    // reference with the same x and y.
    ASSERT_EQ(ours.bm.width, ref.width);
    ASSERT_EQ(ours.bm.height, ref.height);
    const oracle::Image got = fmtest::rgbOf(ours.bm);
    // Pixel for pixel, edges included: the square's edges fall on whole
    // pixels, so a shift by one row or column shows as a whole differing edge.
    int off = 0;
    // Counts colour samples more than 24 steps apart. The page's 0.5 green may round to 127 in one
    // renderer and 128 in the other, which passes; a white pixel where the fill belongs differs by
    // 255 in red and is counted.
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int c = 0; c < 3; ++c)
                off += std::abs(int(got.data[(size_t(y) * got.width + x) * 3 + c]) -
                                int(ref.data[(size_t(y) * ref.width + x) * 3 + c])) > 24;
    EXPECT_EQ(off, 0) << off << " samples differ";
}

// A PDF whose page tree names its one page `count` times.
std::string repeatedPagePdf(int count) {
    // Each entry refers to the same object 3, so a count of 3 gives "3 0 R 3 0 R 3 0 R ". The
    // references rely on the objects being numbered from 1 in the order listed. The page has no
    // contents; only its size and the count matter.
    std::string kids;
    for (int i = 0; i < count; ++i) kids += "3 0 R ";
    return pdffix::pdfOf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200.4 100] >>"});
}

// Pages are turned by their /Rotate and cut to their CropBox (within the
// MediaBox) as Ghostscript renders them on its own: same size, same pixels.
TEST_F(Ghostscript, PdfPagesTurnAndCropAsGhostscriptRendersThem) {
    if (!oracle::toolExists("gs")) GTEST_SKIP() << "the gs program is missing";
    // The plain page is 200 x 400. A quarter turn swaps the sides, and -90 amounts to 270. The
    // last crop box reaches outside the page and is cut back to 0..150 by 0..400, hence 150 x 400.
    // With a crop and a turn together, the 150 x 200 cut becomes 200 x 150.
    const struct {
        const char* entries;
        int width, height;
    } cases[] = {
        {"", 200, 400},
        {"/Rotate 90", 400, 200},
        {"/Rotate 180", 200, 400},
        {"/Rotate 270", 400, 200},
        {"/Rotate -90", 400, 200},
        {"/CropBox [0 200 150 400]", 150, 200},
        {"/CropBox [0 200 150 400] /Rotate 90", 200, 150},
        {"/CropBox [-50 -50 150 400]", 150, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        const std::string pdf = file("turned.pdf", pdffix::cornersPdf(c.entries));
        fmtest::Loaded ours;
        fmtest::load(&ours, pdf);
        ASSERT_EQ(ours.result, kImageOk);
        const std::string rendered = oracle::tempPath("gs_page.ppm");
        made.push_back(rendered);
        std::vector<std::string> gs = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r72",
                                       "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + rendered};
        // The gs program renders the MediaBox unless told otherwise, so the switch is added just
        // for the entries that name a CropBox.
        if (std::strstr(c.entries, "CropBox")) gs.push_back("-dUseCropBox");
        gs.push_back(pdf);
        ASSERT_TRUE(oracle::run(gs));
        fmtest::Loaded theirs;
        fmtest::load(&theirs, rendered);
        ASSERT_EQ(theirs.result, kImageOk);
        // The table's sizes are checked against gs's own picture, so a wrong expectation shows up
        // apart from a wrong render of ours.
        EXPECT_EQ(theirs.bm.width, c.width);
        EXPECT_EQ(theirs.bm.height, c.height);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(ours.bm), fmtest::rgbOf(theirs.bm)));
    }
}

TEST_F(Ghostscript, PageCountOfARepeatedPageAndNoInterpreterTextInTheOutput) {
    const std::string pdf = file("repeated.pdf", repeatedPagePdf(300));
    const std::string ps = file("chatty.ps", "%!PS\n(chatter on the output) print flush\n"
                                             "(chatter on the errors) =\n0 0 1 setrgbcolor 0 0 50 50 rectfill showpage\n");
    // Both standard streams go to a file while the documents load.
    const std::string captured = oracle::tempPath("streams.txt");
    made.push_back(captured);
    // Text already buffered by the test runner has to leave before the switch, or it would land in
    // the captured file and fail the final check.
    std::fflush(stdout);
    std::fflush(stderr);
    const int sink = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(sink, 0);
    // These copies are the only way back to the real streams once descriptors 1 and 2 are
    // replaced.
    const int savedOut = dup(1), savedErr = dup(2);
    dup2(sink, 1);
    dup2(sink, 2);
    // Nothing between the switch and the restore may return early: a failed ASSERT here would
    // leave the whole test process writing to the file. The results are therefore kept and checked
    // afterwards.
    fmtest::Loaded doc, chatty;
    fmtest::load(&doc, pdf);
    fmtest::load(&chatty, ps, 0, 0, formatIndexByName("ps"));
    // Flushed while still redirected, so text held in the C buffers counts as captured instead of
    // slipping out to the console later.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(sink);

    ASSERT_EQ(doc.result, kImageOk);
    EXPECT_EQ(doc.info.imageCount, 300);
    // A fractional box takes every pixel it touches.
    EXPECT_EQ(doc.bm.width, 201);
    EXPECT_EQ(doc.bm.height, 100);
    ASSERT_EQ(chatty.result, kImageOk);
    EXPECT_EQ(fmtest::readText(captured), "");
}

// This suite does not use the fixture, so it also runs where libgs is not installed.
TEST(GhostscriptOutline, PageSizesAndCountsFromDscOutlines) {
    struct Case {
        const char* name;
        const char* outline;
        int target;  // 1-based
        int width, height, pages;
    };
    // In the media names y is the height and x the width, in either order: y100x200 is 200 wide
    // and 100 high. A page's own media wins over the document's, so page 1 is 200 x 100 and not
    // 300 x 400.
    const char kThree[] =
        "%!PS-Adobe-3.0\n%%DocumentMedia: y400x300 300 400 70 white ()\n%%Pages: 3\n%%EndComments\n"
        "%%Page: 1 1\n%%PageMedia: y100x200\n%%Page: 2 2\n%%PageMedia: y400x300\n"
        "%%Page: 3 3\n%%PageMedia: y250x500\n%%Trailer\n";
    // Landscape swaps the sides: y300x500 reads as 500 x 300 and ends as 300 x 500. An orientation
    // given on page 1 leaves page 2 alone, which takes page 1's 200 x 100 for want of its own
    // media. Under "()" the ordinal 3 identifies the page, and "(2)" without an ordinal still
    // means page 2. For "(iv) 4" the section counts as page 1, so target 4 lies past the end and
    // gets its 22 x 11.
    const Case cases[] = {
        {"first page", kThree, 1, 200, 100, 3},
        {"later page", kThree, 3, 500, 250, 3},
        {"page past the end keeps page 1", kThree, 7, 200, 100, 3},
        {"width first", "%%Pages: 1\n%%Page: 1 1\n%%PageMedia: x300y200\n", 1, 300, 200, 1},
        {"document media only", "%%DocumentMedia: y842x595 595 842 0 () ()\n%%Pages: 2\n", 2, 595, 842, 2},
        {"landscape target", "%%Pages: 2\n%%Page: 1 1\n%%PageMedia: y100x200\n%%Page: 2 2\n"
                             "%%PageMedia: y300x500\n%%PageOrientation: Landscape\n", 2, 300, 500, 2},
        {"seascape on another page", "%%Pages: 2\n%%Page: 1 1\n%%PageMedia: y100x200\n"
                                     "%%PageOrientation: Seascape\n%%Page: 2 2\n", 2, 200, 100, 2},
        {"bracketed labels", "%%Pages: 3\n%%Page: (1) 1\n%%PageMedia: y10x20\n%%Page: (2) 2\n"
                             "%%PageMedia: y30x40\n%%Page: () 3\n%%PageMedia: y50x60\n", 3, 60, 50, 3},
        {"label only", "%%Pages: 2\n%%Page: (2)\n%%PageMedia: y70x80\n", 2, 80, 70, 2},
        {"unreadable label counts as page 1", "%%Page: (iv) 4\n%%PageMedia: y11x22\n", 4, 22, 11, 1},
        {"hostile values ignored", "%%Pages: -3\n%%Page: 1 1\n%%PageMedia: y1e300x5\n", 1, 612, 792, 1},
    };
    const std::string path = oracle::tempPath("outline.dsc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::writeFile(path, Bytes(c.outline, c.outline + std::strlen(c.outline)));
        // The caller supplies the defaults, Letter and one page, and the reader leaves them in
        // place where the outline gives nothing usable, as the last case shows with its negative
        // count and 1e300 height.
        int w = 612, h = 792, pages = 1;
        ASSERT_TRUE(ghostscriptReadDscOutline(path.c_str(), c.target, &w, &h, &pages));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(pages, c.pages);
    }
    std::remove(path.c_str());
    int w = 0, h = 0, pages = 0;
    // The file has just been removed, so this checks that an unreadable outline is reported as a
    // failure.
    EXPECT_FALSE(ghostscriptReadDscOutline(path.c_str(), 1, &w, &h, &pages));
}

TEST_F(Ghostscript, BothPageInfoModesAgreeWithPdfinfo) {
    if (!oracle::toolExists("pdfinfo") || !oracle::toolExists("ps2pdf")) GTEST_SKIP() << "poppler-utils or ps2pdf missing";
    // No two pages share a width or a height, so an answer taken from the wrong page cannot pass.
    const int sizes[3][2] = {{200, 100}, {300, 400}, {500, 250}};
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n";
    // The size is set by setpagedevice and not by a comment, so ps2pdf writes it into each page of
    // the PDF, where both modes and pdfinfo can find it.
    for (int i = 0; i < 3; ++i)
        ps += "%%Page: " + std::to_string(i + 1) + " " + std::to_string(i + 1) + "\n<< /PageSize [" +
              std::to_string(sizes[i][0]) + " " + std::to_string(sizes[i][1]) +
              "] >> setpagedevice 0 0 1 setrgbcolor 10 10 50 50 rectfill showpage\n";
    const std::string source = file("sizes.ps", ps + "%%EOF\n");
    const std::string pdf = oracle::tempPath("sizes.pdf"), listing = oracle::tempPath("pdfinfo.txt");
    made.push_back(pdf);
    made.push_back(listing);
    ASSERT_TRUE(oracle::run({"ps2pdf", source, pdf}));
    ASSERT_TRUE(oracle::run({"pdfinfo", "-f", "1", "-l", "3", pdf}, listing));
    const std::string text = fmtest::readText(listing);
    const int expectedPages = std::atoi(text.c_str() + text.find("Pages:") + 6);
    // Pins the reference itself to 3, so that a misread pdfinfo listing cannot agree with an
    // equally wrong count of ours.
    ASSERT_EQ(expectedPages, 3);

    GhostscriptLocation where;
    const int plugin = ghostscriptFindDll(&where);
    // A folder of its own lets the test count afterwards what the calls left in it.
    const std::string work = oracle::tempPath("info_work");
    mkdir(work.c_str(), 0700);
    for (int mode : {int(kGhostscriptInfoListing), int(kGhostscriptInfoDsc)}) {
        for (int page = 0; page < 3; ++page) {
            SCOPED_TRACE(std::to_string(mode) + " page " + std::to_string(page));
            double pw = 0, ph = 0;
            // pdfinfo pads the page number to four places, so page 1 is listed as "Page    1
            // size:" with four blanks. The literal fits one-digit numbers, which is enough for
            // three pages.
            const std::string key = "Page    " + std::to_string(page + 1) + " size:";
            ASSERT_EQ(std::sscanf(text.c_str() + text.find(key) + key.size(), "%lf x %lf", &pw, &ph), 2);
            double w = 0, h = 0;
            int pages = 0;
            // The page argument counts from 0, while the key above uses pdfinfo's numbering from
            // 1.
            ASSERT_EQ(ghostscriptPdfPageInfo(pdf.c_str(), &w, &h, &pages, page, where, plugin, work.c_str(), mode), 0);
            EXPECT_EQ(pages, expectedPages);
            EXPECT_DOUBLE_EQ(w, pw);
            EXPECT_DOUBLE_EQ(h, ph);
        }
    }
    DIR* d = opendir(work.c_str());
    ASSERT_NE(d, nullptr);
    // Names beginning with a dot are not counted, which leaves out the folder's own "." and ".."
    // entries.
    int left = 0;
    while (dirent* e = readdir(d)) left += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(left, 0);
    rmdir(work.c_str());
    // A whole load takes the page's own size: page 2 at 72 dpi.
    fmtest::Loaded ours;
    fmtest::load(&ours, pdf, 1);
    ASSERT_EQ(ours.result, kImageOk);
    EXPECT_EQ(ours.bm.width, 300);
    EXPECT_EQ(ours.bm.height, 400);
    EXPECT_EQ(ours.info.imageCount, 3);
}

TEST_F(Ghostscript, EpsBoundingBoxMatchesIdentify) {
    // The box is 130 - 10 = 120 wide and 100 - 20 = 80 high, and the fill covers exactly that
    // area, away from the origin on purpose.
    const std::string eps = file("box.eps",
                                 "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 130 100\n"
                                 "0 0 1 setrgbcolor 10 20 120 80 rectfill\n");
    const std::string out = oracle::tempPath("identify.txt");
    made.push_back(out);
    // Debian's ImageMagick policy may refuse PostScript; exiftool then reads the box.
    int w = 0, h = 0;
    if (oracle::run({"identify", "-format", "%w %h", eps}, out)) {
        ASSERT_EQ(std::sscanf(fmtest::readText(out).c_str(), "%d %d", &w, &h), 2);
    } else {
        if (!oracle::toolExists("exiftool")) GTEST_SKIP() << "identify refuses PostScript and exiftool is missing";
        // Three -s options make exiftool print the bare value, here four numbers that sscanf can
        // read directly.
        ASSERT_TRUE(oracle::run({"exiftool", "-s", "-s", "-s", "-BoundingBox", eps}, out));
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_EQ(std::sscanf(fmtest::readText(out).c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1), 4);
        w = x1 - x0;
        h = y1 - y0;
    }
    fmtest::Loaded ours;
    fmtest::load(&ours, eps);
    ASSERT_EQ(ours.result, kImageOk);
    EXPECT_EQ(ours.bm.width, w);
    EXPECT_EQ(ours.bm.height, h);
    // The origin moved to the box's corner: the fill covers the whole page.
    int rgb[3];
    // If the origin had stayed at 0, the fill would start at column 10 and this pixel would still
    // be white, with red at 255.
    pixelAt(ours.bm, 1, 1, rgb);
    EXPECT_LT(rgb[0], 30);
    EXPECT_GT(rgb[2], 220);
}

TEST_F(Ghostscript, PostScriptPagesAndStartForms) {
    const std::vector<const char*> colours = {"1 0 0", "0 1 0", "0 0 1", "1 1 0"};
    struct Case {
        const char* name;
        std::string prefix;
        int page;
        int expect[3];
    };
    const Case cases[] = {
        {"fourth.ps", "", 3, {255, 255, 0}},       // page 3 is the fourth image of the stream
        {"first.ps", "", 0, {255, 0, 0}},
        {"ctrld.ps", std::string(1, '\x04'), 1, {0, 255, 0}},  // Ctrl-D before "%!"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.prefix + pagesProgram(colours, kLetterHeader));
        fmtest::Loaded ours;
        fmtest::load(&ours, path, c.page, 0, formatIndexByName("ps"));
        ASSERT_EQ(ours.result, kImageOk);
        // The count describes the whole stream, whichever page was asked for.
        EXPECT_EQ(ours.info.imageCount, 4);
        int rgb[3];
        // Column 150 is well to the right of the white square, so the page's fill colour is read.
        pixelAt(ours.bm, 150, 50, rgb);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.expect[k], 2);
    }
}

// Where the comments come twice: the picture's own %ImageData is the first
// (later ones describe pictures placed in it), and a box given "(atend)" is
// the trailer's last.
TEST_F(Ghostscript, EpsRendersAtTheSizeItsCommentsGive) {
    // In the first two cases the fine box of 28.8 x 19.2 points and the 120 x 80 image agree at
    // 300 dpi: 28.8 / 72 * 300 = 120 and 19.2 / 72 * 300 = 80. Using the second %ImageData would
    // give a height of 81, and using the trailer's first box would give 40 x 30.
    const struct {
        const char* name;
        std::string text;
        int width, height;
    } cases[] = {
        {"native.eps",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 29 20\n"
         "%%HiResBoundingBox: 0 0 28.8 19.2\n%ImageData: 120 80 8 3 0 1 2 \"beginimage\"\n"
         "1 0 0 setrgbcolor 0 0 29 20 rectfill\n",
         120, 80},
        {"second-imagedata.eps",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 29 20\n"
         "%%HiResBoundingBox: 0 0 28.8 19.2\n%ImageData: 120 80 8 3 0 1 2 \"beginimage\"\n"
         "%ImageData: 120 81 8 3 0 1 2 \"beginimage\"\n1 0 0 setrgbcolor 0 0 29 20 rectfill\n",
         120, 80},
        {"box-atend.eps",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n1 0 0 setrgbcolor 0 0 46 35 rectfill\n"
         "%%Trailer\n%%BoundingBox: 0 0 40 30\n%%BoundingBox: 0 0 46 35\n%%EOF\n",
         46, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string eps = file(c.name, c.text);
        fmtest::Loaded ours;
        LoadParams p;
        loadParamsInit(&p);
        // Set after loadParamsInit, which would otherwise overwrite it. With 0 the expected size
        // is the one in %ImageData, or one pixel per point where there is only a box.
        p.vectorDpi = 0;
        ours.result = imageLoad(eps.c_str(), &ours.bm, &p, &ours.info);
        ASSERT_EQ(ours.result, kImageOk);
        EXPECT_EQ(ours.bm.width, c.width);
        EXPECT_EQ(ours.bm.height, c.height);
    }
}

TEST_F(Ghostscript, HostileDscValuesAreRefused) {
    // A page of 100000 points renders at 100000 pixels a side: refused, not rendered.
    const std::string huge = file("huge.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100000 100000\nshowpage\n");
    fmtest::Loaded a;
    fmtest::load(&a, huge);
    EXPECT_EQ(a.result, kImageBadParameter);
    // Nonsense counts and boxes are ignored: the page falls back to Letter.
    const std::string odd = file("odd.ps", "%!PS-Adobe-3.0\n%%Pages: -5\n%%BoundingBox: nan 0 1e300 5\nshowpage\n");
    fmtest::Loaded b;
    fmtest::load(&b, odd, 0, 0, formatIndexByName("ps"));
    EXPECT_EQ(b.result, kImageOk);
    EXPECT_EQ(b.info.imageCount, 1);
    // Letter is 8.5 x 11 inches, which at 72 points an inch makes 612 x 792.
    EXPECT_EQ(b.bm.width, 612);
    EXPECT_EQ(b.bm.height, 792);
}

TEST_F(Ghostscript, SaferBlocksReadingAndWritingOtherFiles) {
    // The file really exists and can be read, so a failed read in the program comes from the
    // interpreter's refusal and not from a wrong path.
    const std::string secret = file("secret.txt", "not for PostScript\n");
    const std::string planted = oracle::tempPath("planted.txt");
    // A file left by an earlier run would look as if the program had written it.
    std::remove(planted.c_str());
    // Green when the file operators fail, red when they succeed.
    const std::string ps = file("snoop.ps",
                                "%!PS\n0 1 0 setrgbcolor\n"
                                "{ (" + secret + ") (r) file 100 string readstring pop pop 1 0 0 setrgbcolor } stopped pop\n"
                                "{ (" + planted + ") (w) file dup (x) writestring closefile 1 0 0 setrgbcolor } stopped pop\n"
                                "0 0 612 792 rectfill showpage\n");
    fmtest::Loaded ours;
    fmtest::load(&ours, ps, 0, 0, formatIndexByName("ps"));
    ASSERT_EQ(ours.result, kImageOk);
    int rgb[3];
    pixelAt(ours.bm, 10, 10, rgb);
    EXPECT_LT(rgb[0], 30);
    EXPECT_GT(rgb[1], 220);
    struct stat st;
    // Checked apart from the colour: a program that created the file and failed afterwards would
    // still paint green.
    EXPECT_NE(stat(planted.c_str(), &st), 0) << "the program wrote " << planted;
}

TEST_F(Ghostscript, EndlessProgramIsStoppedAndLeavesNothingBehind) {
    const std::string folder = oracle::tempPath("gs_tmp");
    mkdir(folder.c_str(), 0700);
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the string getenv returned. The pointer is used
    // later only to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    const std::string ps = file("endless.ps", "%!PS\n{ 1 pop } loop\n");
    setenv("TMPDIR", folder.c_str(), 1);
    ghostscriptSetTimeLimit(1500);
    fmtest::Loaded ours;
    fmtest::load(&ours, ps, 0, 0, formatIndexByName("ps"));
    // The limit and TMPDIR belong to the whole process, so both are put back before the checks and
    // do not carry over into later tests.
    ghostscriptSetTimeLimit(0);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // The program never ends by itself: returning at all shows the limit worked.
    EXPECT_EQ(ours.result, kImageCodecError);
    int entries = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 0) << "temporary files left in " << folder;
    rmdir(folder.c_str());
}

TEST(GhostscriptLibrary, MissingLibraryOrEntryPointsRunNothing) {
    const char* const args[] = {"-dNODISPLAY", "-c", "quit"};
    // The result 1 stands for a library that could not be used; a child that died gives
    // kGhostscriptCrashed instead, as the next test shows.
    EXPECT_EQ(ghostscriptRun("/nonexistent/libgs.so.10", args, 3, nullptr), 1);
    EXPECT_EQ(ghostscriptRun("relative/libgs.so", args, 3, nullptr), 1);
    // A real library without the interpreter's entry points.
    for (const char* other : {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"})
        if (access(other, R_OK) == 0) {
            // One library is enough, so the loop ends at the first readable path. On a system laid
            // out differently neither path exists and this part checks nothing.
            EXPECT_EQ(ghostscriptRun(other, args, 3, nullptr), 1);
            break;
        }
    // The environment names another copy; relative paths are not taken.
    setenv("TARVEL_GS_DLL", "/opt/elsewhere/libgs.so", 1);
    setenv("TARVEL_GS_LIB", "/opt/elsewhere/lib", 1);
    GhostscriptLocation where;
    EXPECT_EQ(ghostscriptFindDll(&where), 0);
    // The path comes back exactly as the variable gave it, and the library folder likewise from
    // its own variable.
    EXPECT_STREQ(where.dllPath, "/opt/elsewhere/libgs.so");
    EXPECT_STREQ(where.libPath, "/opt/elsewhere/lib");
    setenv("TARVEL_GS_DLL", "libgs.so", 1);
    ghostscriptFindDll(&where);
    // What is found instead depends on the machine, so the test requires just that the bare name
    // was not taken.
    EXPECT_STRNE(where.dllPath, "libgs.so");
    // Other tests in this process look the library up too and would otherwise be sent to the
    // folder named here.
    unsetenv("TARVEL_GS_DLL");
    unsetenv("TARVEL_GS_LIB");
}

// An interpreter whose process dies is reported as crashed, with the signal
// that ended it, to the crash hook (a fuzz run's finding) and in the result.
TEST(GhostscriptLibrary, ADeadInterpreterIsReportedWithItsSignal) {
    // Static because the hook is a lambda without captures, which could not reach an ordinary
    // local variable.
    static std::vector<int> signals;
    signals.clear();
    ghostscriptSetCrashHook([](int signal) { signals.push_back(signal); });
    struct Case {
        const char* argument;
        int code;
        std::vector<int> reported;
    };
    // The third column is what the hook should receive: the signal's number for a killed child, 0
    // for one that exited with a failing status, and no call at all for a normal run.
    const Case cases[] = {
        // Signals no sanitizer takes over: a segmentation fault would end as its abort.
        {"-die=9", kGhostscriptCrashed, {SIGKILL}},
        {"-die=6", kGhostscriptCrashed, {SIGABRT}},
        {"-quit=1", kGhostscriptCrashed, {0}},  // a sanitizer's report ends the child so
        {"-dNOPAUSE", 0, {}},
    };
    for (const Case& c : cases) {
        signals.clear();
        const char* const args[] = {"-q", c.argument};
        EXPECT_EQ(c.code, ghostscriptRun(BRIMSEL_GS_CRASH_STUB, args, 2, nullptr)) << c.argument;
        // Read straight after the run, so the hook has to be called before ghostscriptRun returns.
        EXPECT_EQ(c.reported, signals) << c.argument;
    }
    // The hook is global, so it is removed before other tests run an interpreter.
    ghostscriptSetCrashHook(nullptr);
}

// The interpreter runs in a fresh process, never in a copy of the caller's:
// a lock another thread of the caller holds (the time zone's, the
// allocator's) would be held in the copy for good. Here the stub library's
// own lock, held by a thread of this process for the whole run.
TEST(GhostscriptLibrary, TheInterpreterNeverWaitsOnALockOfTheCallersThreads) {
    // Loading the stub here gives this process its own copy of the lock, which a plain fork would
    // duplicate in its held state.
    void* stub = dlopen(BRIMSEL_GS_CRASH_STUB, RTLD_NOW);
    ASSERT_NE(stub, nullptr) << dlerror();
    auto hold = reinterpret_cast<void (*)(int)>(dlsym(stub, "stub_hold"));
    ASSERT_NE(hold, nullptr);
    // The first promise tells the main thread that the lock is held; the second keeps the holder
    // waiting until the run is over.
    std::promise<void> taken, done;
    std::thread holder([&] {
        hold(1);
        taken.set_value();
        done.get_future().wait();
        hold(0);
    });
    // Without this wait the run could finish before the lock was taken, and the test would pass
    // without proving anything.
    taken.get_future().wait();
    // Should the interpreter wait on the lock after all, the limit turns an endless hang into a
    // failed check.
    ghostscriptSetTimeLimit(5000);
    const char* const args[] = {"-q", "-lock"};
    // Expected, not asserted: returning while the holder thread is still joinable would terminate
    // the process in the thread's destructor.
    EXPECT_EQ(ghostscriptRun(BRIMSEL_GS_CRASH_STUB, args, 2, nullptr), 0);
    ghostscriptSetTimeLimit(0);
    // The order matters: the holder leaves only after this signal, so it must precede the join,
    // and the stub may be unloaded only once the holder has finished calling into it.
    done.set_value();
    holder.join();
    dlclose(stub);
}

TEST_F(Ghostscript, DosEpsIsCutToItsSectionAndKeepsPreviewIptc) {
    const std::string body = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n0 0 1 setrgbcolor 0 0 40 30 rectfill\n";
    // Little-endian TIFF preview holding only tag 34377 (5 bytes).
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x49, 0x86, 1, 0, 5, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0,
                  'I', 'P', 'T', 'C', '!'};
    // A 30-byte header filled with zeros, so the fields not set below, those of a metafile preview
    // among them, stay 0. The name hides the fixture's file(), which is why the path is registered
    // by hand further down.
    Bytes file(30);
    // Writes the low byte first, so 30 becomes 1E 00 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 0xC6D3D0C5u);
    put32(4, 30);
    // The section's length covers the program alone. The trailer begins right behind it and must
    // be left out by the cut.
    put32(8, uint32_t(body.size()));
    // The 7 is the length of the trailer "garbage" and must change with it, or the header would no
    // longer point at the preview.
    put32(20, uint32_t(30 + body.size() + 7));
    put32(24, uint32_t(tiff.size()));
    file.insert(file.end(), body.begin(), body.end());
    const std::string trailer = "garbage";  // outside the section: never reaches the interpreter
    file.insert(file.end(), trailer.begin(), trailer.end());
    // Appended in the order the header's offsets assume: program, trailer, preview. The tag's own
    // offset, 26, counts from the start of the preview: 8 bytes of header, 2 of entry count, 12 of
    // entry and 4 of next link.
    file.insert(file.end(), tiff.begin(), tiff.end());
    const std::string path = oracle::tempPath("dos.eps");
    made.push_back(path);
    fmtest::writeFile(path, file);

    fmtest::Loaded ours;
    fmtest::load(&ours, path, 0, kLoadMetadata, formatIndexByName("ps"));
    ASSERT_EQ(ours.result, kImageOk);
    EXPECT_EQ(ours.bm.width, 40);
    MetadataBlock* iptc = metadataFind(ours.bm.metadata, kMetaIptc);
    ASSERT_NE(iptc, nullptr);
    // 13 characters of "Photoshop 3.0", its zero byte and the 5 bytes from the tag make 19. The
    // size is asserted first so that memcmp stays inside the block.
    ASSERT_GE(iptc->size, 19);
    EXPECT_EQ(std::memcmp(iptc->data, "Photoshop 3.0\0IPTC!", 19), 0);
}

TEST_F(Ghostscript, DamagedDocumentsFailCleanly) {
    const std::string good = pagesProgram({"1 0 0", "0 1 0"}, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n");
    const Bytes bytes(good.begin(), good.end());
    int i = 0;
    // Each copy gets its own file name through the running number, and TearDown removes them all.
    for (const Bytes& copy : fmtest::damagedCopies(bytes, 45, 3, 2)) {
        const std::string path = oracle::tempPath("damaged" + std::to_string(i++) + ".eps");
        made.push_back(path);
        fmtest::writeFile(path, copy);
        fmtest::Loaded ours;
        fmtest::load(&ours, path);
        // Either outcome is accepted, since some damage leaves a document that still renders. The
        // test asks that each load returns and that a success comes with a real width.
        if (ours.result == kImageOk) {
            EXPECT_GT(ours.bm.width, 0);
        }
    }
}

}  // namespace
