// Damaged and turned files through the real program: a cut picture inside
// another file, a cut frame or page of a multi-page file, turned Photo CD and
// PDF pages, the reason every failure line gives, and odd but valid files.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <set>

#include <zlib.h>

#include "cli_fixture.h"

#include "tests/lib/external/dng_fixture.h"
#include "tests/lib/external/pdf_fixture.h"
#include "tests/lib/formats/tiff/tiff_test_util.h"
#include "tests/lib/formats/truncation/container_fixtures.h"

namespace {

using containers::Container;
using fmtest::Bytes;

// Feeds cut, turned and hand-built files to the program and checks its exit status, its error
// output and the pictures it writes. A test stores its inputs under in/, run() writes the settings
// and the script and starts the program, and the script sends the pages as PNG files to out/.
// After that written() gives the names found there and picture() reads one back, to be compared
// with an outside tool's reading or with known pixels. The folder out/ lives as long as the test,
// so a second run in the same test has to empty it first. Tests that depend on outside tools skip,
// or leave out those cases, when the tools are missing.
class CliDamagedTest : public LibraryScriptTest {
protected:
    // Every page of every input as a file of its own, `format` into out/.
    QString allPagesPreset(const char* format = "PNG") {
        // The output name keeps the input's extension, so inputs that differ in extension alone,
        // such as cut.vic and cut.xwd, get separate outputs. Pages of a multi-page file add _p1,
        // _p2 and so on, as in whole.mpo_p1.png, while a single picture becomes half.lvp.png.
        return writeFile(QStringLiteral("pages.qvb"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                         "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() +
                             "\" filename=\"{Filename With Ext}\" format=\"" + format +
                             "\"><Options overwrite=\"0\" allPages=\"true\"/></Output>\n</Tarvel_script>\n");
    }
    QString put(const QString& name, const Bytes& bytes) {
        // mkpath also succeeds when the folder is already there, so put can be called for one file
        // after another.
        QDir().mkpath(path(QStringLiteral("in")));
        return writeFile(QStringLiteral("in/") + name, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                                  int(bytes.size())));
    }
    // Keeps the first n bytes. n must not be larger than the size, because the end iterator would
    // then lie outside the vector.
    static Bytes cutAt(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }
    std::set<QString> written() {
        // A folder that was not created lists as empty, so a run that writes nothing yields an
        // empty set. Being a set, the result does not depend on directory order.
        const QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::Files);
        return std::set<QString>(names.begin(), names.end());
    }
    ProgramRun run(const QStringList& inputs, const QByteArray& settings) {
        // The extra settings follow the [Start] section, so a caller has to begin them with a
        // section header of its own, as "[Load]\n" does, or its keys would land in [Start].
        const QString ini = writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n" + settings);
        return runProgram(QStringList{QStringLiteral("-cli"), allPagesPreset()} + inputs +
                          QStringList{QStringLiteral("-ini"), ini});
    }
    // RGB of a written file, read by the library.
    oracle::Image picture(const QString& file) {
        fmtest::Loaded l;
        fmtest::load(&l, file.toStdString());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a picture.
        EXPECT_EQ(kImageOk, l.result) << file.toStdString();
        return fmtest::rgbOf(l.bm);
    }
};

// Each file is cut inside one page: that page fails with "truncated", pages
// before it are written as in the whole file, pages the cut took away fail
// as missing, and no page is ever written with another page's picture. With
// "ignore read errors" the rows of a cut page are kept and it is reported
// incomplete; a missing page still writes nothing.
TEST_F(CliDamagedTest, CutContainersFailOnlyTheirPages) {
    if (!fmtest::haveTools({"convert"}) || !faxtest::haveFaxTools())
        GTEST_SKIP() << "ImageMagick, netpbm or libtiff tools are missing";
    const std::string ppmA = path(QStringLiteral("a.ppm")).toStdString();
    const std::string ppmB = path(QStringLiteral("b.ppm")).toStdString();
    // The two pictures differ in size, 80x40 and 72x36, so a size in the program's output tells
    // which page was read.
    fmtest::writeFile(ppmA, fmtest::syntheticPpm(80, 40, 0, 3));
    fmtest::writeFile(ppmB, fmtest::syntheticPpm(72, 36, 0, 9));
    const Bytes a = containers::jpegOf(ppmA, path(QStringLiteral("a.jpg")).toStdString());
    const Bytes b = containers::jpegOf(ppmB, path(QStringLiteral("b.jpg")).toStdString());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const faxtest::Picture pa = faxtest::pattern(320, 24, 1), pb = faxtest::pattern(256, 18, 2);
    Bytes ga, gb;
    ASSERT_TRUE(faxtest::pbmtog3(pa, true, &ga, false));
    ASSERT_TRUE(faxtest::pbmtog3(pb, true, &gb, false));

    const Container mpo = containers::multiPicture(a, b, false);
    const Container flc = containers::animation(true);
    const Container fax = containers::winfax(ga, gb, pa, pb);
    // The cuts fall at different depths: 40 bytes before the end of the MPO, midway between the
    // start and end of the second FLC frame, and 10 bytes past the start of the second fax page.
    // The whole MPO goes along as the reference for the pages that survive.
    const QStringList inputs = {
        put(QStringLiteral("whole.mpo"), mpo.bytes),
        put(QStringLiteral("page2cut.mpo"), cutAt(mpo.bytes, mpo.bytes.size() - 40)),
        put(QStringLiteral("jfif.mpo"), containers::multiPicture(a, b, true).bytes),
        put(QStringLiteral("half.lvp"), cutAt(containers::lview(a).bytes, 101 + a.size() * 2 / 3)),
        put(QStringLiteral("cut.kdc"), cutAt(containers::dc120(a).bytes, 15682 + a.size() * 2 / 3)),
        put(QStringLiteral("frame2cut.flc"), cutAt(flc.bytes, (flc.pages[1].start + flc.pages[1].end) / 2)),
        put(QStringLiteral("page2cut.fxs"), cutAt(fax.bytes, fax.pages[1].start + 10)),
    };
    ProgramRun r = run(inputs, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    // A page with some of its data is "truncated"; one the cut took away adds that it is missing.
    // The FLC shows both, since its cut lies inside frame 2 and so before frame 3. The jfif.mpo
    // line is a success and shows that the second picture was found, by its size of 72x36.
    const char* const lines[] = {
        "page2cut.mpo (2) : failed: MPO : truncated",
        "half.lvp : failed: LView Pro Image : truncated",
        "cut.kdc : failed: Kodak DC120 Digital Camera : truncated",
        "frame2cut.flc (2) : failed: FLI : truncated",
        "frame2cut.flc (3) : failed: FLI : truncated (the frame is missing)",
        "page2cut.fxs (2) : failed: WinFAX : truncated (the page is missing)",
        "jfif.mpo (2) 72x36x24 : loaded",
    };
    for (const char* line : lines) EXPECT_TRUE(r.err.contains(QLatin1String(line))) << line << "\n" << r.err.toStdString();
    // No name for half.lvp or cut.kdc is listed here, as their one picture is cut, nor for the
    // second page of the cut MPO and fax.
    const std::set<QString> whole = {
        QStringLiteral("whole.mpo_p1.png"),      QStringLiteral("whole.mpo_p2.png"),
        QStringLiteral("page2cut.mpo_p1.png"),   QStringLiteral("jfif.mpo_p1.png"),
        QStringLiteral("jfif.mpo_p2.png"),       QStringLiteral("frame2cut.flc_p1.png"),
        QStringLiteral("page2cut.fxs_p1.png"),
    };
    // Comparing whole sets catches an extra file as well as a missing one, so a cut page that was
    // saved anyway fails here.
    EXPECT_EQ(written(), whole);
    const QString out = path(QStringLiteral("out/"));
    // The first page lies before the cut and has to match the page from the uncut file.
    EXPECT_TRUE(fmtest::sameRgb(picture(out + QStringLiteral("page2cut.mpo_p1.png")),
                                picture(out + QStringLiteral("whole.mpo_p1.png"))));
    EXPECT_TRUE(fmtest::sameRgb(picture(out + QStringLiteral("jfif.mpo_p2.png")),
                                picture(out + QStringLiteral("whole.mpo_p2.png"))));

    // Files left from the first run would be counted by written() and could pass for output of the
    // second.
    QDir(path(QStringLiteral("out"))).removeRecursively();
    r = run(inputs, "[Load]\nnoReadError=true\n");
    // Keeping the rows that were read does not turn the run into a success: the status stays 1.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("page2cut.mpo (2) 72x36x24 : loaded incomplete (failed): MPO : truncated")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("frame2cut.flc (2) 16x6x8 : loaded incomplete"))) << r.err.toStdString();
    // The second run adds the four cut pictures to the earlier set. Frame 3 of the FLC and page 2
    // of the fax stay absent, because there are no rows to keep.
    std::set<QString> kept = whole;
    for (const char* name : {"page2cut.mpo_p2.png", "half.lvp.png", "cut.kdc.png", "frame2cut.flc_p2.png"})
        kept.insert(QLatin1String(name));
    EXPECT_EQ(written(), kept);
}

// Photo CD packs turned a quarter stand up as ImageMagick shows them; a
// portrait pack cut inside its rows is truncated, not part green.
TEST_F(CliDamagedTest, PhotoCdPortraitPacks) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    const std::string made = path(QStringLiteral("made.pcd")).toStdString();
    // A white block in the top left corner of a black 768x512 picture marks the orientation, so
    // the direction of a turn can be read from the result.
    ASSERT_TRUE(oracle::run({"convert", "-size", "768x512", "xc:black", "-fill", "white", "-draw",
                             "rectangle 0,0 200,120", made}));
    Bytes pack = fmtest::readFile(made);
    // The pack must be longer than 196608 + 256 * 2304 = 786432 bytes. Byte 3586 then exists, and
    // the cut below, at 196608 + 100 * 2304 = 427008, falls inside the file.
    ASSERT_GT(pack.size(), size_t(196608 + 256 * 2304));
    // Sets the two lowest bits to 3 and leaves the other six as they were. The cut copy is taken
    // afterwards and carries the same change.
    pack[3586] = uint8_t((pack[3586] & ~3) | 3);
    const QString turned = put(QStringLiteral("turned.pcd"), pack);
    const QString cut = put(QStringLiteral("cut.pcd"), cutAt(pack, 196608 + 100 * 2304));
    const ProgramRun r = run({turned, cut}, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("cut.pcd : failed: Kodak Photo CD : truncated")))
        << r.err.toStdString();
    const QString reference = path(QStringLiteral("reference.ppm"));
    // ImageMagick reads the very file the program got, so both decode the same changed byte.
    ASSERT_TRUE(oracle::run({"convert", turned.toStdString(), reference.toStdString()}));
    const oracle::Image ours = picture(path(QStringLiteral("out/turned.pcd.png"))), theirs = picture(reference);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    // The picture was 768 wide and 512 high, so a quarter turn makes it 512 wide.
    EXPECT_EQ(512, ours.width);
    // The white corner lands where ImageMagick puts it: top right for a clockwise turn.
    auto white = [](const oracle::Image& im, int x, int y) { return im.data[(size_t(y) * im.width + x) * 3] > 200; };
    // Looks at four points ten pixels in from the edges; with a width of 512 they are at x = 10
    // and x = 501. Bright or dark is enough here, so small colour differences between the two
    // decoders do not matter.
    for (int y : {10, ours.height - 11})
        for (int x : {10, ours.width - 11}) EXPECT_EQ(white(theirs, x, y), white(ours, x, y)) << x << "," << y;
    // Four dark corners on both sides would pass the loop above, so the white one is also checked
    // by position.
    EXPECT_TRUE(white(ours, ours.width - 11, 10));
}

// A PDF page with /Rotate and a CropBox comes out as Ghostscript renders it on its own.
TEST_F(CliDamagedTest, TurnedAndCroppedPdfPage) {
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) GTEST_SKIP() << "Ghostscript is missing";
    // The crop box is 200 points wide and 400 - 100 = 300 high. Turned by 90 degrees at one pixel
    // a point it becomes 300x200, the size expected in the output line below.
    const std::string text = pdffix::cornersPdf("/CropBox [0 100 200 400] /Rotate 90");
    const QString pdf = put(QStringLiteral("turned.pdf"), Bytes(text.begin(), text.end()));
    const ProgramRun r = run({pdf}, QByteArray());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("turned.pdf 300x200x24 : loaded"))) << r.err.toStdString();
    const QString reference = path(QStringLiteral("gs.ppm"));
    // At 72 dpi one point is one pixel. Without -dUseCropBox Ghostscript would render the media
    // box instead, and the anti-aliasing options affect the edge pixels that are compared.
    ASSERT_TRUE(oracle::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r72",
                             "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dUseCropBox",
                             "-sOutputFile=" + reference.toStdString(), pdf.toStdString()}));
    EXPECT_TRUE(fmtest::sameRgb(picture(path(QStringLiteral("out/turned.pdf.png"))), picture(reference)));
}

// Every failure line says why in words: no bare code, no tag listing, no
// interpreter arguments.
TEST_F(CliDamagedTest, FailureLinesSayWhy) {
    QDir().mkpath(path(QStringLiteral("in")));
    // The length of 24 is given because the data holds zero bytes; taken as a C string it would
    // end after the first four. The bytes stop right after a table's length field, so the file
    // promises a table and has none of it.
    const QByteArray jpegStart("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43",
                               24);
    // The expected line is the full text from the file name to the end of the line, not a fragment
    // of it.
    struct Case {
        QString file;
        const char* line;
    };
    std::vector<Case> cases = {
        {writeFile(QStringLiteral("in/empty.png"), QByteArray()), "empty.png : open error: empty file"},
        {writeFile(QStringLiteral("in/head.jpg"), jpegStart), "head.jpg : failed: JPEG : truncated"},
    };
    // The DNG and PostScript cases join the list when their tools are present, so the first two
    // cases run on a machine without them.
    if (dngfix::haveDngTools()) {
        const std::string dng = path(QStringLiteral("whole.dng")).toStdString();
        ASSERT_TRUE(dngfix::makeDng(dng));
        const Bytes whole = fmtest::readFile(dng);
        cases.push_back({put(QStringLiteral("cut.dng"), cutAt(whole, whole.size() / 2)),
                         "cut.dng : failed: RAW : truncated"});
    }
    // The name in the document's body is not defined, so the interpreter stops with an error
    // before a page is shown.
    if (!QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
        cases.push_back({writeFile(QStringLiteral("in/broken.ps"), "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n"
                                                                   "/nothing-here undefined-name\n"),
                         "broken.ps : not an image: GS : the document rendered no page"});
    QStringList inputs;
    for (const Case& c : cases) inputs << c.file;
    const ProgramRun r = run(inputs, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    for (const Case& c : cases) {
        // The space after the name makes the search hit the start of a report line, such as
        // "head.jpg : failed".
        const int at = r.err.indexOf(QFileInfo(c.file).fileName() + QLatin1Char(' '));
        ASSERT_GE(at, 0) << c.line << "\n" << r.err.toStdString();
        const QString line = r.err.mid(at, r.err.indexOf(QLatin1Char('\n'), at) - at);
        // Full equality, where other tests look for a part: a code or a listing added after the
        // reason fails here.
        EXPECT_EQ(line, QLatin1String(c.line));
    }
    EXPECT_FALSE(r.err.contains(QLatin1String("ARG "))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("=> "))) << r.err.toStdString();
}

// A FITS file of 32-bit integers, one row.
Bytes fits32(const std::vector<int32_t>& samples) {
    // A FITS header is made of 80-character cards and fills blocks of 2880 bytes, and so does the
    // data. One data block is written, so up to 2880 / 4 = 720 samples fit.
    std::string head;
    for (const std::string& c : {std::string("SIMPLE  =                    T"), std::string("BITPIX  =                   32"),
                                 std::string("NAXIS   =                    2"),
                                 "NAXIS1  = " + std::to_string(samples.size()), std::string("NAXIS2  =                    1"),
                                 std::string("END")})
        head += c + std::string(80 - c.size(), ' ');
    // Six cards take 480 bytes, and spaces fill the rest, as FITS asks for in a header.
    head.resize(2880, ' ');
    Bytes b(head.begin(), head.end());
    // FITS stores the high byte first. The cast to unsigned keeps the two's complement bits, so
    // -100000 is written as FF FE 79 60.
    for (int32_t v : samples)
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    // Zeros complete the data block, which brings the file to 5760 bytes.
    b.resize(2 * 2880, 0);
    return b;
}

// Valid files of less common variants read as the outside tools read them:
// a 16-bit Zip MIFF, 32-bit FITS data past 16 bits, an XV thumbnail in
// colour, a small Lumena CEL the KiSS probe used to take, a GIF of initial
// code size 11, grey and alpha JPEG 2000 and an SBIG frame without a Range.
TEST_F(CliDamagedTest, OddButValidFilesRead) {
    if (!fmtest::haveTools({"convert", "pamdepth", "pamtoxvmini", "xvminitoppm", "opj_compress"}))
        GTEST_SKIP() << "ImageMagick, netpbm or OpenJPEG tools are missing";
    const std::string src = path(QStringLiteral("src.ppm")).toStdString();
    fmtest::writeFile(src, fmtest::syntheticPpm(24, 10, 0, 5));
    QDir().mkpath(path(QStringLiteral("in")));
    const std::string in = path(QStringLiteral("in/")).toStdString();
    // Scaling by 0.993 moves most samples off the exact 8-bit steps, so the reader's rounding from
    // 16 to 8 bits is put to the test as well.
    ASSERT_TRUE(oracle::run({"convert", src, "-evaluate", "multiply", "0.993", "-depth", "16", "-compress", "Zip",
                             in + "deep.miff"}));
    // pamtoxvmini writes to its standard output, which the second argument sends to the file.
    ASSERT_TRUE(oracle::run({"pamtoxvmini", src}, in + "thumb.p7"));
    // Grey and alpha, 16-bit, as a PAM for opj_compress.
    Bytes pam;
    const std::string pamHead = "P7\nWIDTH 6\nHEIGHT 2\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    pam.assign(pamHead.begin(), pamHead.end());
    // Grey and alpha take turns, 12 pixels in 24 values. Several sit at a rounding edge: 128 is
    // the last value that becomes 0, 385 the last that becomes 1, and 65407 the first that becomes
    // 255.
    const uint16_t ga[24] = {0, 65535, 1000, 40000, 32896, 200, 65535, 0, 12345, 54321, 700, 65000,
                             128, 385, 30000, 30001, 51400, 257, 65407, 65408, 2, 9000, 44444, 33333};
    // PAM samples above 255 take two bytes, high byte first.
    for (uint16_t v : ga) pam.insert(pam.end(), {uint8_t(v >> 8), uint8_t(v)});
    fmtest::writeFile(path(QStringLiteral("ga.pam")).toStdString(), pam);
    // Two resolutions suit a picture two rows high, as a further one would halve it again.
    ASSERT_TRUE(oracle::run({"opj_compress", "-n", "2", "-i", path(QStringLiteral("ga.pam")).toStdString(), "-o",
                             in + "ga.j2k"}));
    put(QStringLiteral("wide.fits"), fits32({-100000, 0, 300000, 700000}));
    // Width and height of 10 as little-endian 16-bit numbers, then 10 * 10 pixels of two bytes: 4
    // + 200 = 204 bytes. Byte 5 is the high half of the first pixel.
    Bytes cel = {10, 0, 10, 0};
    cel.resize(204, 0);
    cel[5] = 0x7C;  // the first stored pixel, bottom-left, red
    put(QStringLiteral("small.cel"), cel);
    put(QStringLiteral("code11.gif"), Bytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x02, 0x00, 0x81, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x2c,
                                            0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x0b, 0x0f, 0x00, 0x08,
                                            0x00, 0x01, 0x20, 0x00, 0x03, 0x30, 0x00, 0x02, 0x10, 0x00, 0x00, 0x10, 0x80,
                                            0x00, 0x3b});
    std::string sbigHead = "ST-7 Image\r\nWidth = 3\r\nHeight = 1\r\nEnd\r\n";
    Bytes sbig(sbigHead.begin(), sbigHead.end());
    // Zeros pad the text header to 2048 bytes, and the samples start there, low byte first.
    sbig.resize(2048, 0);
    for (uint16_t v : {100, 2147, 4195}) sbig.insert(sbig.end(), {uint8_t(v), uint8_t(v >> 8)});
    put(QStringLiteral("frame.st7"), sbig);

    const QStringList names = {"deep.miff", "thumb.p7", "ga.j2k", "wide.fits", "small.cel", "code11.gif", "frame.st7"};
    QStringList inputs;
    for (const QString& n : names) inputs << path(QStringLiteral("in/") + n);
    const ProgramRun r = run(inputs, QByteArray());
    // These files are valid, so one that failed would turn the status to 1 and end the test before
    // its output is opened.
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString out = path(QStringLiteral("out/"));
    oracle::Image want;
    // convert passes on 16-bit samples and pamdepth brings them to 8 bits, so the reference
    // rounding is that of netpbm.
    ASSERT_TRUE(fmtest::toolRgb({"sh", "-c", "convert '" + in + "deep.miff' ppm:- | pamdepth 255"}, &want));
    EXPECT_TRUE(fmtest::sameRgb(want, picture(out + QStringLiteral("deep.miff.png"))));
    ASSERT_TRUE(fmtest::toolRgb({"xvminitoppm", in + "thumb.p7"}, &want));
    EXPECT_TRUE(fmtest::sameRgb(want, picture(out + QStringLiteral("thumb.p7.png"))));

    // Known pixels: grey and alpha each round(v / 257).
    fmtest::Loaded j2k;
    fmtest::load(&j2k, (out + QStringLiteral("ga.j2k.png")).toStdString());
    ASSERT_EQ(kImageOk, j2k.result);
    const oracle::Image grey = fmtest::rgbOf(j2k.bm);
    const Bytes alpha = fmtest::alphaOf(j2k.bm);
    ASSERT_EQ(size_t(12), alpha.size());
    for (size_t i = 0; i < 12; ++i) {
        // Adding 128, about half of 257, before the integer division rounds to the nearest step:
        // 40000 gives 40128 / 257 = 156.
        EXPECT_EQ((ga[2 * i] + 128) / 257, grey.data[3 * i]) << i;
        EXPECT_EQ((ga[2 * i + 1] + 128) / 257, alpha[i]) << i;
    }
    // The pictures passed in are grey, so the first of three channels stands for the pixel.
    auto row = [](const oracle::Image& im) {
        Bytes firstChannel;
        for (size_t i = 0; i < im.data.size(); i += 3) firstChannel.push_back(im.data[i]);
        return firstChannel;
    };
    // The samples are stretched from their smallest to their largest value, a range of 800000. For
    // 300000 that is 400000 * 255 / 800000 = 127.5, and the fraction is dropped.
    EXPECT_EQ((Bytes{0, 31, 127, 255}), row(picture(out + QStringLiteral("wide.fits.png"))));
    // Here the largest sample, 4195, becomes 255 and zero stays zero: 2147 * 255 / 4195 = 130.5
    // gives 130, and 100 gives 6.
    EXPECT_EQ((Bytes{6, 130, 255}), row(picture(out + QStringLiteral("frame.st7.png"))));
    const oracle::Image lumena = picture(out + QStringLiteral("small.cel.png"));
    ASSERT_EQ(10, lumena.width);
    // Pixel 90 is the first of the tenth row. The first stored pixel shows up there because the
    // file's rows run from the bottom up; the top left pixel, checked next, stays black.
    EXPECT_EQ((Bytes{255, 0, 0}), Bytes(lumena.data.begin() + 3 * 90, lumena.data.begin() + 3 * 91));
    EXPECT_EQ((Bytes{0, 0, 0}), Bytes(lumena.data.begin(), lumena.data.begin() + 3));
    const oracle::Image gif = picture(out + QStringLiteral("code11.gif.png"));
    EXPECT_EQ((Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}), Bytes(gif.data.begin(), gif.data.begin() + 12));
}

// TIFFs cut where tiffcp and ImageMagick put the directory, after the
// picture data, say "truncated" in classic and BigTIFF form; a three-page
// file cut in its last directory writes its first two pages and fails the
// third; a Deflate strip whose stream ends early, and LZW and PackBits strips
// whose byte count is cut to half, fail instead of being saved whole. A text
// file named .tif is still not an image.
TEST_F(CliDamagedTest, CutTiffsSayTruncated) {
    if (!fmtest::haveTools({"convert", "tiffcp", "python3"}))
        GTEST_SKIP() << "ImageMagick, libtiff tools or python3 are missing";
    const std::string src = path(QStringLiteral("src.ppm")).toStdString();
    fmtest::writeFile(src, fmtest::syntheticPpm(30, 20, 0, 7));
    const std::string plain = path(QStringLiteral("plain.tif")).toStdString();
    // An uncompressed TIFF is the common source from which tiffcp makes the packed variants.
    ASSERT_TRUE(oracle::run({"convert", src, "-compress", "none", plain}));
    const std::string classic = path(QStringLiteral("classic.tif")).toStdString();
    const std::string big = path(QStringLiteral("big.tif")).toStdString();
    const std::string multi = path(QStringLiteral("multi.tif")).toStdString();
    const std::string zip = path(QStringLiteral("zip.tif")).toStdString();
    // -L forces little-endian, which the u32 helper below relies on. Five rows a strip split the
    // 20 rows into four strips.
    ASSERT_TRUE(oracle::run({"tiffcp", "-L", "-c", "lzw", "-r", "5", plain, classic}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-L", "-8", "-c", "lzw", "-r", "5", plain, big}));
    // Three pages that differ in content: the picture, its negative, and that negative flipped.
    // Byte order is fixed here as well, for the walk through the directories.
    ASSERT_TRUE(oracle::run({"convert", src, "(", "+clone", "-negate", ")", "(", "+clone", "-flip", ")", "-compress",
                             "lzw", "-define", "tiff:endian=lsb", multi}));
    ASSERT_TRUE(oracle::run({"tiffcp", "-L", "-c", "zip", plain, zip}));
    const std::string packbits = path(QStringLiteral("packbits.tif")).toStdString();
    ASSERT_TRUE(oracle::run({"tiffcp", "-L", "-c", "packbits", "-r", "5", plain, packbits}));
    const Bytes c = fmtest::readFile(classic), b = fmtest::readFile(big), m = fmtest::readFile(multi);
    auto u32 = [](const Bytes& f, size_t at) {
        return size_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24);
    };
    // Byte 4 of the header points to the first directory. A directory is a two-byte entry count,
    // 12 bytes an entry and the offset of the next one, so two steps along that chain lead to the
    // third page.
    size_t third = u32(m, 4);
    for (int i = 0; i < 2; ++i) third = u32(m, third + 2 + 12 * (m[third] | m[third + 1] << 8));

    // The one Deflate strip of 1800 bytes becomes a complete zlib stream of 1024.
    Bytes z = fmtest::readFile(zip);
    // Tags 273 and 279 hold the strip offsets and the strip byte counts. ifdEntry gives the
    // position of the entry itself, with zero taken as not found.
    const size_t offset = tifftest::ifdEntry(z, 273), count = tifftest::ifdEntry(z, 279);
    ASSERT_TRUE(offset && count);
    // With a count of one the value lies inside the entry, at byte 8. With more it would be a
    // pointer to an array, and the patch below would overwrite that pointer.
    ASSERT_EQ(1u, u32(z, offset + 4));
    const std::string half = path(QStringLiteral("half.z")).toStdString();
    ASSERT_TRUE(oracle::run({"python3", "-c", "import sys, zlib; sys.stdout.buffer.write(zlib.compress(bytes(range(256)) * 4))"},
                            half));
    const Bytes stream = fmtest::readFile(half);
    // Taken before the stream is appended, so it is the offset at which the stream will begin.
    const size_t at = z.size();
    // Offset and byte count are both pointed at the new stream, low byte first. The strip is then
    // whole as a zlib stream and lies within the file, and only its unpacked length gives it away.
    for (int k = 0; k < 4; ++k) {
        z[offset + 8 + size_t(k)] = uint8_t(at >> (8 * k));
        z[count + 8 + size_t(k)] = uint8_t(stream.size() >> (8 * k));
    }
    z.insert(z.end(), stream.begin(), stream.end());
    // The last of the four strips keeps half its bytes, inside the file.
    auto halveLastStrip = [](Bytes f) {
        // The lambda has its own copy of the bytes, so the caller's file stays as it was. The
        // strip's start is untouched, which means that the data has to run out during unpacking.
        const size_t counts = tifftest::ifdEntry(f, 279);
        tifftest::setArrayValue(f, counts, 3, tifftest::arrayValue(f, counts, 3) / 2);
        return f;
    };

    struct Case {
        QString file;
        const char* line;
    };
    // The cuts step through the layout: 8 bytes leave the header alone, half the directory offset
    // lands in the strips, and 30 bytes into the directory leave the count, two entries and part
    // of a third. BigTIFF keeps its first directory offset at byte 8; the low four bytes of it are
    // enough for files this small. The three half-strip cases end at "failed", so their reason is
    // left open.
    const std::vector<Case> cases = {
        {put(QStringLiteral("header.tif"), cutAt(c, 8)), "header.tif : failed: TIFF : truncated"},
        {put(QStringLiteral("strips.tif"), cutAt(c, u32(c, 4) / 2)), "strips.tif : failed: TIFF : truncated"},
        {put(QStringLiteral("dir.tif"), cutAt(c, u32(c, 4) + 30)), "dir.tif : failed: TIFF : truncated"},
        {put(QStringLiteral("bigdata.tif"), cutAt(b, u32(b, 8) - 10)), "bigdata.tif : failed: TIFF : truncated"},
        {put(QStringLiteral("bigdir.tif"), cutAt(b, u32(b, 8) + 50)), "bigdir.tif : failed: TIFF : truncated"},
        {put(QStringLiteral("multi.tif"), cutAt(m, third + 20)), "multi.tif (3) : failed: TIFF : truncated"},
        {put(QStringLiteral("halfstrip.tif"), z), "halfstrip.tif : failed"},
        {put(QStringLiteral("halflzw.tif"), halveLastStrip(c)), "halflzw.tif : failed"},
        {put(QStringLiteral("halfpackbits.tif"), halveLastStrip(fmtest::readFile(packbits))),
         "halfpackbits.tif : failed"},
        {writeFile(QStringLiteral("in/text.tif"), "plain words, not a picture"), "text.tif : not an image"},
    };
    QStringList inputs;
    for (const Case& k : cases) inputs << k.file;
    const ProgramRun r = run(inputs, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    for (const Case& k : cases) {
        const QString line = QLatin1String(k.line);
        EXPECT_TRUE(r.err.contains(line)) << k.line << "\n" << r.err.toStdString();
    }
    const std::set<QString> pages = {QStringLiteral("multi.tif_p1.png"), QStringLiteral("multi.tif_p2.png")};
    // The two pages before the cut are the whole output, so none of the other damaged files was
    // saved in part.
    EXPECT_EQ(written(), pages);
    const QString out = path(QStringLiteral("out/"));
    for (int page = 0; page < 2; ++page) {
        oracle::Image want;
        // The reference comes from the uncut file. ImageMagick counts pages from 0 and the written
        // names from 1, hence page + 1 below.
        ASSERT_TRUE(fmtest::toolRgb({"convert", multi + "[" + std::to_string(page) + "]", "-depth", "8", "ppm:-"},
                                    &want));
        EXPECT_TRUE(fmtest::sameRgb(want, picture(out + QStringLiteral("multi.tif_p%1.png").arg(page + 1))));
    }
}

}  // namespace

namespace {

// Overwrites bytes in place, low byte first, and does not grow the vector, so at + bytes must lie
// within it. bytes is at most 4, the size of v. The value 0xFF00 in four bytes becomes 00 FF 00
// 00.
void putLe(Bytes& b, size_t at, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// A PNG chunk with its length and CRC.
void pngChunk(Bytes& out, const char* type, const Bytes& data) {
    // A PNG checksum covers the type and the data but not the length, so those two are joined
    // first. Length and checksum go out with the high byte first.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    for (int k = 3; k >= 0; --k) out.push_back(uint8_t(data.size() >> (8 * k)));
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), uInt(body.size()));
    for (int k = 3; k >= 0; --k) out.push_back(uint8_t(crc >> (8 * k)));
}

// The reason a file fails is the reason: files cut by half say "truncated"
// while a file of other bytes under the same name is still not an image; a
// 16-bit BMP without a blue mask loads; a DDS of a pixel size the reader does
// not take names that size; a PNG too large names the program's limit; a bad
// JPEG 2000 stream is reported once, in the program's words.
TEST_F(CliDamagedTest, ReasonsNameTheReason) {
    if (!fmtest::haveTools({"convert", "img2dcm"})) GTEST_SKIP() << "ImageMagick or dcmtk is missing";
    const std::string src = path(QStringLiteral("src.ppm")).toStdString();
    fmtest::writeFile(src, fmtest::syntheticPpm(30, 20, 0, 7));
    // One row of the table: the name for the cut file, the command that makes the whole one, and
    // the line the program has to print.
    struct Made {
        const char* name;
        std::vector<std::string> args;  // the output goes last
        const char* line;
    };
    const std::vector<Made> made = {
        {"cut.vic", {"convert", src, "-colorspace", "gray", "VICAR:"}, "cut.vic : failed: VICAR : truncated"},
        {"cut.xwd", {"convert", src, "XWD:"}, "cut.xwd : failed: X Windows System dump : truncated"},
        {"cut.dpx", {"convert", src, "-depth", "16", "DPX:"}, "cut.dpx : failed: DPX : truncated"},
        {"cut.fits", {"convert", src, "-colorspace", "gray", "FITS:"}, "cut.fits : failed: FITS : truncated"},
        {"cut.viff", {"convert", src, "-colors", "16", "-type", "Palette", "VIFF:"},
         "cut.viff : failed: VIFF : truncated"},
        {"cut.xpm", {"convert", "-seed", "5", "-size", "30x20", "plasma:", "XPM:"},
         "cut.xpm : failed: XPM : truncated"},
        {"cut.dcm", {"img2dcm", "-i", "BMP", path(QStringLiteral("src.bmp")).toStdString(), ""},
         "cut.dcm : failed: Dicom : truncated"},
        {"cut.gif", {"convert", src, "GIF:"}, "cut.gif : failed: GIF : truncated"},
        {"cut.jpg", {"convert", src, "-interlace", "Plane", "JPEG:"}, "cut.jpg : failed: JPEG : truncated"},
        {"cut.psd", {"convert", src, "PSD:"}, "cut.psd : failed: PSD : truncated"},
        {"cut.sgi", {"convert", src, "SGI:"}, "cut.sgi : failed: Silicon Graphics RGB : truncated"},
        {"cut.pict", {"convert", src, "PICT:"}, "cut.pict : failed: Macintosh Quickdraw/Pict : truncated"},
        {"cut.dcx", {"convert", src, "DCX:"}, "cut.dcx : failed: DCX : truncated"},
        {"cut.xbm", {"convert", src, "-monochrome", "XBM:"}, "cut.xbm : failed: XBM : truncated"},
        {"cut.dds", {"convert", src, "DDS:"}, "cut.dds : failed: DDS : truncated"},
    };
    // img2dcm reads this BMP, so it has to exist before the loop runs the commands.
    ASSERT_TRUE(oracle::run({"convert", src, "BMP3:" + path(QStringLiteral("src.bmp")).toStdString()}));
    struct Case {
        QString file;
        QString line;
    };
    std::vector<Case> cases;
    for (const Made& m : made) {
        const std::string whole = path(QStringLiteral("whole")).toStdString();
        std::vector<std::string> args = m.args;
        // The output path has no extension, so a prefix such as XWD: is what picks the format. The
        // same path serves the next command too, which is why the bytes are read back within the
        // loop.
        args.back() += whole;
        ASSERT_TRUE(oracle::run(args)) << m.name;
        const Bytes b = fmtest::readFile(whole);
        cases.push_back({put(QLatin1String(m.name), cutAt(b, b.size() / 2)), QLatin1String(m.line)});
    }
    // Degas is known by its size alone.
    Bytes degas(32034 / 2, 0);
    cases.push_back({put(QStringLiteral("cut.pi1"), degas), QStringLiteral("cut.pi1 : failed: Degas : truncated")});
    // The same words under many extensions show that "truncated" comes from the content: a name
    // alone must not make a text file count as a damaged picture. Writing into in/ works here
    // because put has already made the folder.
    for (const char* ext : {"vic", "xwd", "dpx", "fits", "viff", "xpm", "dcm", "pi1", "neo", "spu", "sir", "cin", "gif",
                            "jpg", "psd", "sgi", "pict", "dcx", "xbm", "dds", "pdb", "rla", "iff", "xcf"}) {
        const QString name = QStringLiteral("text.") + QLatin1String(ext);
        cases.push_back({writeFile(QStringLiteral("in/") + name, "plain words, not a picture"),
                         name + QStringLiteral(" : not an image")});
    }

    // 2x2, 16 bits a pixel: red in the high byte, green in the low one, no blue.
    Bytes bmp(14 + 40 + 12 + 8, 0);
    // The 74 bytes are laid out as a 14-byte file header, a 40-byte info header at 14, three
    // colour masks at 54 and the pixels at 66.
    bmp[0] = 'B', bmp[1] = 'M';
    putLe(bmp, 2, uint32_t(bmp.size()), 4);
    putLe(bmp, 10, 14 + 40 + 12, 4);
    putLe(bmp, 14, 40, 4);
    putLe(bmp, 18, 2, 4);
    putLe(bmp, 22, 2, 4);
    putLe(bmp, 26, 1, 2);
    putLe(bmp, 28, 16, 2);
    // Compression 3 means that masks follow the header. The red and green ones are set below, and
    // the third, at byte 62, keeps its zero: no blue.
    putLe(bmp, 30, 3, 4);
    putLe(bmp, 54, 0xFF00, 4);
    putLe(bmp, 58, 0x00FF, 4);
    // Two pixels of two bytes fill the four bytes BMP rows are aligned to, so no padding is
    // needed.
    const uint16_t pixels[4] = {0x12AB, 0xFF00, 0x00FF, 0x8040};  // bottom row first
    for (int i = 0; i < 4; ++i) putLe(bmp, 66 + 2 * size_t(i), pixels[i], 2);
    // Not added to cases, since it has to load; it joins the inputs further down.
    put(QStringLiteral("rgb16-880.bmp"), bmp);

    // A DDS of 48-bit RGB pixels.
    Bytes dds(128 + 4 * 4 * 6, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    // Pairs of byte offset and value. A pixel has 48 bits or 6 bytes, so a row of four takes the
    // 24 bytes given at offset 20.
    for (const auto& f : {std::pair<size_t, uint32_t>{4, 124}, {8, 0x100F}, {12, 4}, {16, 4}, {20, 24}, {76, 32},
                          {80, 0x40}, {88, 48}, {108, 0x1000}})
        putLe(dds, f.first, f.second, 4);
    cases.push_back({put(QStringLiteral("deep.dds"), dds),
                     QStringLiteral("deep.dds : not an image: DDS : 48-bit pixels are not read !")});

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width and height are 0x001E8480, which is 2000000 and over the limit of 599999. pngChunk
    // adds correct checksums, so the size is left as the thing to refuse.
    pngChunk(png, "IHDR", {0x00, 0x1E, 0x84, 0x80, 0x00, 0x1E, 0x84, 0x80, 8, 2, 0, 0, 0});
    pngChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    pngChunk(png, "IEND", {});
    cases.push_back({put(QStringLiteral("huge.png"), png),
                     QStringLiteral("huge.png : not an image: PNG : 2000000 x 2000000, over the size limit of "
                                    "599999 a side")});

    // A codestream that starts right and then holds nothing a decoder can use.
    Bytes j2k = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x05};
    j2k.resize(600, 0x33);
    // The line stops before the reason, which may be in different words; the checks below require
    // that it is given once and without the library's own messages.
    cases.push_back({put(QStringLiteral("bad.j2k"), j2k), QStringLiteral("bad.j2k : failed: JPEG 2000 : ")});

    QStringList inputs;
    for (const Case& c : cases) inputs << c.file;
    inputs << path(QStringLiteral("in/rgb16-880.bmp"));
    const ProgramRun r = run(inputs, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    // A search for part of the output, so the order of the reports does not matter.
    for (const Case& c : cases) EXPECT_TRUE(r.err.contains(c.line)) << c.line.toStdString() << "\n" << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("opj_"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("ERROR ->"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("libpng"))) << r.err.toStdString();
    // The name with a space after it starts a report line, so a count of one means a single
    // report.
    EXPECT_EQ(1, r.err.count(QLatin1String("bad.j2k "))) << r.err.toStdString();

    const oracle::Image bmpOut = picture(path(QStringLiteral("out/rgb16-880.bmp.png")));
    // The rows are stored from the bottom up, so the third and fourth values come first. 0x8040
    // becomes red 0x80 and green 0x40, and blue is 0 throughout.
    EXPECT_EQ((Bytes{0x00, 0xFF, 0, 0x80, 0x40, 0, 0x12, 0xAB, 0, 0xFF, 0x00, 0}), bmpOut.data);
    oracle::Image want;
    // ImageMagick reads the same BMP as a second opinion on the values worked out by hand.
    ASSERT_TRUE(fmtest::toolRgb({"convert", path(QStringLiteral("in/rgb16-880.bmp")).toStdString(), "-depth", "8", "ppm:-"},
                                &want));
    EXPECT_TRUE(fmtest::sameRgb(want, bmpOut)) << "ImageMagick reads the BMP otherwise";
}

}  // namespace
