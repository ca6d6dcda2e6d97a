// The PDF writer: every coding on every page kind checked by qpdf (no
// repair needed), pdfimages (size, colour space, bits) and pdftoppm (pixels
// of lossless pages); the object layout, multi-page documents and failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "docwrite_test_util.h"
#include "lib/core/stream.h"

using namespace doctest;

namespace {

// The option is what the save is asked for; filter, space and bits are what the finished page must
// show. Where lossless is false the pixels are compared by their average error instead of exactly.
struct PdfCase {
    Kind kind;
    int option;
    const char* filter;   // in the image dictionary
    const char* space;    // pdfimages' colour column
    int bits;
    bool lossless;
};

// Several rows ask for a coding that does not suit the page and pin the fallback: CCITT on colour
// becomes Flate, while JPEG on a palette and the unknown option 9 become ASCII85. A bilevel page
// is stored at 1 bit with CCITT, and as 8-bit grey with options 0 and 2.
const PdfCase kCases[] = {
    {kRgb, 0, "ASCII85Decode", "rgb", 8, true},
    {kRgb, 1, "FlateDecode", "rgb", 8, true},  // CCITT asked of a colour page
    {kRgb, 2, "RunLengthDecode", "rgb", 8, true},
    {kRgb, 3, "LZWDecode", "rgb", 8, true},
    {kRgb, 4, "FlateDecode", "rgb", 8, true},
    {kRgb, 5, "DCTDecode", "rgb", 8, false},
    {kRgb, 9, "ASCII85Decode", "rgb", 8, true},  // unknown option
    {kGrey, 0, "ASCII85Decode", "gray", 8, true},
    {kGrey, 3, "LZWDecode", "gray", 8, true},
    {kGrey, 4, "FlateDecode", "gray", 8, true},
    {kGrey, 5, "DCTDecode", "gray", 8, false},
    {kBilevel, 0, "ASCII85Decode", "gray", 8, true},
    {kBilevel, 1, "CCITTFaxDecode", "gray", 1, true},
    {kBilevel, 2, "RunLengthDecode", "gray", 8, true},
    {kPalette, 0, "ASCII85Decode", "index", 8, true},
    {kPalette, 4, "FlateDecode", "index", 8, true},
    {kPalette, 5, "ASCII85Decode", "index", 8, true},  // JPEG asked of a palette page
    {kPalette, 2, "RunLengthDecode", "index", 8, true},
};

// Renders page 1 at 4 device pixels per point.
bool render(const std::string& pdf, const std::string& prefix, oracle::Image* im) {
    // Anti-aliasing is off for text and vectors, so the samples are unmixed. The singlefile switch
    // keeps a page number out of the output name, which is why prefix plus .ppm is the file to
    // read. If the tool fails, the file is not opened.
    return oracle::run({"pdftoppm", "-r", "288", "-aa", "no", "-aaVector", "no", "-singlefile", pdf, prefix}) &&
           sampleCentres(prefix + ".ppm", 4, im);
}

TEST(PdfWrite, EveryCodingPassesQpdfAndShowsOurImage) {
    REQUIRE_TOOL("qpdf");
    REQUIRE_TOOL("pdfimages");
    REQUIRE_TOOL("pdftoppm");
    fmtest::libraryUp();
    TempDir dir;
    for (const PdfCase& c : kCases) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " option " + std::to_string(c.option));
        Picture pic;
        makePicture(&pic.bm, c.kind, 61, 37);
        const std::string pdf = dir.file("page.pdf");
        ASSERT_EQ(save(pdf, &pic.bm, "pdf", c.option), kImageOk);
        const std::string text = readText(pdf);
        // The filter is written as an array with one name, so this also shows that no second
        // coding is wrapped around the data.
        EXPECT_NE(text.find(std::string("/Filter [ /") + c.filter + " ]"), std::string::npos);

        bool ok = false;
        const std::string check = toolText({"qpdf", "--check", pdf}, &ok);
        EXPECT_TRUE(ok) << check;
        // The output is searched besides the exit status, so that a warning fails the test with
        // the tool's own text as the message.
        EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
        EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;

        const std::string list = toolText({"pdfimages", "-list", pdf});
        // The pattern takes the line for page 1, image 0, at 61 by 37. It captures the colour
        // column, passes over the component count and captures the bits per component.
        const std::regex row("\\n\\s*1\\s+0\\s+image\\s+61\\s+37\\s+(\\w+)\\s+\\d+\\s+(\\d+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(list, m, row)) << list;
        EXPECT_EQ(m[1].str(), c.space);
        EXPECT_EQ(std::stoi(m[2].str()), c.bits);

        oracle::Image got;
        ASSERT_TRUE(render(pdf, dir.file("render"), &got));
        const oracle::Image want = fmtest::rgbOf(pic.bm);
        if (c.lossless) {
            EXPECT_TRUE(fmtest::sameRgb(got, want));
        } else {
            // The loop below indexes both buffers with one counter, so the sizes must agree before
            // it runs.
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            double err = 0;
            for (size_t i = 0; i < got.data.size(); ++i) err += std::abs(int(got.data[i]) - int(want.data[i]));
            // The limit is a mean difference of 12 out of 255 per channel byte, room for JPEG loss
            // but not for a wrong or shifted picture.
            EXPECT_LT(err / double(got.data.size()), 12.0);
        }
    }
}

// Offset of "n 0 obj" in the file, or npos.
size_t objectAt(const std::string& text, int n) {
    // The newline in front of the number keeps a search for object 1 from matching inside 11 0
    // obj. It also means an object at offset 0 would not be found, which cannot matter because the
    // header line comes first.
    const std::string key = std::to_string(n) + " 0 obj\n";
    size_t at = text.find("\n" + key);
    return at == std::string::npos ? at : at + 1;
}

// 600 by 300 pixels at 300 dpi are 600 * 72 / 300 = 144 by 72 points, the numbers expected in both
// the page box and the drawing matrix.
TEST(PdfWrite, LayoutGeometryAndCrossReference) {
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    makePicture(&pic.bm, kRgb, 600, 300, 300);
    const std::string pdf = dir.file("geo.pdf");
    ASSERT_EQ(save(pdf, &pic.bm, "pdf", 4), kImageOk);
    const std::string text = readText(pdf);
    EXPECT_EQ(text.compare(0, 10, "%PDF-1.4 \n"), 0);
    // The header line is 10 bytes long, so the first object follows it directly.
    EXPECT_EQ(objectAt(text, 1), 10u);
    EXPECT_NE(text.find("/MediaBox [0 0 144 72]"), std::string::npos);
    // PDF draws an image into a unit square. The matrix stretches that square to the page size,
    // and q and Q keep the change local.
    EXPECT_NE(text.find("q\n144 0 0 72 0 0 cm\n/Im0 Do\nQ\n"), std::string::npos);
    EXPECT_NE(text.find("/Kids [ 4 0 R ]\n/Count 1"), std::string::npos);
    EXPECT_NE(text.find("/Title (geo.pdf)"), std::string::npos);

    // Every cross-reference entry points at its object; startxref at "xref".
    const size_t xref = text.rfind("xref\n0 ");
    // The searched text has a 0 and a space on the line after xref. The startxref line further
    // down is followed by an offset and a newline, so it does not match.
    ASSERT_NE(xref, std::string::npos);
    EXPECT_NE(text.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
    // Seven characters are skipped, xref with its newline and the 0 with its space, and the number
    // parse ends at the line end.
    const int count = std::stoi(text.substr(xref + 7));
    // The table counts the free entry 0 as well: three shared objects, ten for the page and that
    // entry make 14.
    EXPECT_EQ(count, 14);
    size_t line = text.find('\n', xref + 5) + 1 + 20;  // past the free entry
    for (int n = 1; n < count; ++n, line += 20) {
        // An entry has a fixed 20 bytes: ten digits of offset, a space, five digits of generation,
        // a space, the letter n, a space and a newline. The fixed length is what lets the loop
        // step by 20.
        const std::string entry = text.substr(line, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << n;
        EXPECT_EQ(std::stoul(entry.substr(0, 10)), objectAt(text, n)) << "object " << n;
    }
    // The stream lengths are the bytes between "stream\n" and "\nendstream".
    const size_t img = objectAt(text, 9);
    // Object 9 holds the image stream, and its data begins after the seven characters of the
    // keyword line.
    const size_t data = text.find("stream\n", img) + 7;
    const size_t end = text.find("\nendstream", data);
    const size_t len = objectAt(text, 10);
    // The length is an object of its own, number 10. Its heading 10 0 obj with the newline is 9
    // characters, so the number starts right after it.
    EXPECT_EQ(std::stoul(text.substr(len + 9)), end - data);
}

// Four zero bytes are shortened to the letter z. The one zero byte left over is written as two
// characters, both the exclamation mark that stands for digit 0, and then the end mark follows.
TEST(PdfWrite, Ascii85ZeroGroupsAndPartialTail) {
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    // 5 grey bytes per page: one zero group and one byte left over.
    ASSERT_EQ(kImageOk, bitmapAllocate(&pic.bm, kPixGrey, 1, 5, 1));
    pic.bm.colorsUsed = 256;
    std::memset(bitmapRow(&pic.bm, 0), 0, 5);
    const std::string pdf = dir.file("a85.pdf");
    ASSERT_EQ(save(pdf, &pic.bm, "pdf", 0), kImageOk);
    const std::string text = readText(pdf);
    EXPECT_NE(text.find("stream\nz!!~>\n\nendstream"), std::string::npos);
}

// The three pages use different pixel types and codings, so one document has to hold all of them
// with a shared cross-reference table.
TEST(PdfWrite, MultiPageDocument) {
    REQUIRE_TOOL("qpdf");
    REQUIRE_TOOL("pdfinfo");
    REQUIRE_TOOL("pdfimages");
    fmtest::libraryUp();
    TempDir dir;
    const std::string pdf = dir.file("three.pdf");
    SaveParams p = paramsFor("pdf");
    MultiPageHandle* h = nullptr;
    // The page count is given at opening, before the first page exists.
    ASSERT_EQ(multiPageOpen(&h, pdf.c_str(), 3, &p), kImageOk);
    const Kind kinds[3] = {kRgb, kBilevel, kPalette};
    const int options[3] = {5, 1, 3};
    for (int i = 0; i < 3; ++i) {
        Picture pic;
        // The widths 40, 41 and 42 tell the pages apart in the pdfimages list below.
        makePicture(&pic.bm, kinds[i], 40 + i, 30);
        // The compression is changed in the same parameter block before each page, so it has to be
        // honoured per page and not just at opening.
        p.compression = int16_t(options[i]);
        EXPECT_EQ(multiPageAdd(h, &pic.bm, &p), kImageOk);
    }
    // The page tree and trailer are checked after the close, when the set of pages is final.
    multiPageClose(h);
    const std::string text = readText(pdf);
    // A page takes ten object numbers, so the page objects are 4, 14 and 24. The size is 3 shared
    // objects + 30 + the free entry = 34.
    EXPECT_NE(text.find("/Kids [ 4 0 R 14 0 R 24 0 R ]\n/Count 3"), std::string::npos);
    EXPECT_NE(text.find("trailer\n<<\n/Size 34\n"), std::string::npos);
    bool ok = false;
    const std::string check = toolText({"qpdf", "--check", pdf}, &ok);
    EXPECT_TRUE(ok) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    EXPECT_NE(toolText({"pdfinfo", pdf}).find("Pages:           3"), std::string::npos);
    const std::string list = toolText({"pdfimages", "-list", pdf});
    EXPECT_NE(list.find("image      40    30  rgb"), std::string::npos) << list;
    EXPECT_NE(list.find("image      41    30  gray"), std::string::npos) << list;
    EXPECT_NE(list.find("image      42    30  index"), std::string::npos) << list;
}

// Four pages are announced, one succeeds, one fails halfway and two are not added. The result must
// still pass qpdf without a warning.
TEST(PdfWrite, FailedAndMissingPagesLeaveAValidDocument) {
    REQUIRE_TOOL("qpdf");
    fmtest::libraryUp();
    TempDir dir;
    const std::string pdf = dir.file("partial.pdf");
    SaveParams p = paramsFor("pdf");
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(multiPageOpen(&h, pdf.c_str(), 4, &p), kImageOk);
    Picture good;
    makePicture(&good.bm, kGrey, 20, 10);
    ASSERT_EQ(multiPageAdd(h, &good.bm, &p), kImageOk);
    // A row source that fails: the page is left out of the document.
    Picture bad;
    makePicture(&bad.bm, kGrey, 20, 10);
    // Without a pixel buffer the page can get its rows just from the rowSource callback set below.
    std::free(bad.bm.pixels);
    bad.bm.pixels = nullptr;
    SaveParams failing = p;
    // Rows 0 to 4 report success and row 5 fails, so the error arrives after the page has been
    // started, not at its first row.
    failing.rowSource = [](uint8_t*, int32_t row, int32_t, void*) -> ImageResult {
        return row < 5 ? kImageOk : kImageReadError;
    };
    // The callback's own error code must come back unchanged to the caller.
    EXPECT_EQ(multiPageAdd(h, &bad.bm, &failing), kImageReadError);
    multiPageClose(h);  // two planned pages never came
    const std::string text = readText(pdf);
    // The tree lists what was really written, so neither the failed page nor the planned count of
    // 4 shows up in it.
    EXPECT_NE(text.find("/Kids [ 4 0 R ]\n/Count 1"), std::string::npos);
    bool ok = false;
    const std::string check = toolText({"qpdf", "--check", pdf}, &ok);
    EXPECT_TRUE(ok) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
}

TEST(PdfWrite, TitleIsEscapedAndUnwritableTargetFails) {
    fmtest::libraryUp();
    TempDir dir;
    Picture pic;
    makePicture(&pic.bm, kGrey, 8, 8);
    // On a POSIX system a backslash is an ordinary character in a file name, yet the writer takes
    // it as a path separator when it picks the title.
    const std::string pdf = dir.file("a(b)\\c.pdf");
    ASSERT_EQ(save(pdf, &pic.bm, "pdf", 4), kImageOk);
    EXPECT_NE(readText(pdf).find("/Title (c.pdf)"), std::string::npos);  // after the last backslash
    const std::string odd = dir.file("x(y)z.pdf");
    ASSERT_EQ(save(odd, &pic.bm, "pdf", 4), kImageOk);
    // Parentheses delimit a PDF string, so those in the name are written with a backslash in
    // front.
    EXPECT_NE(readText(odd).find("/Title (x\\(y\\)z.pdf)"), std::string::npos);

    EXPECT_EQ(save(dir.file("missing/out.pdf"), &pic.bm, "pdf"), kImageCannotCreate);
    // A full disk, for every coding: the save fails and leaves no file.
    Picture big;
    makePicture(&big.bm, kRgb, 200, 100);
    // Option 1 is included although the page is colour; it takes the Flate fallback from the table
    // above. The limit of 1500 must stay below the smallest coded size of this picture, otherwise
    // the save would succeed and the test would fail.
    for (int option : {0, 1, 2, 3, 4, 5}) {
        const std::string full = dir.file("full" + std::to_string(option) + ".pdf");
        SaveParams p = paramsFor("pdf");
        p.compression = int16_t(option);
        EXPECT_EQ(saveWithFileSizeLimit(full, &big.bm, p, 1500), kImageWriteError) << option;
        EXPECT_FALSE(exists(full)) << option;
    }
}

}  // namespace
