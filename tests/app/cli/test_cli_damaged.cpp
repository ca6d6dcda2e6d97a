// Damaged and turned files through the real program: a cut picture inside
// another file, a cut frame or page of a multi-page file, turned Photo CD and
// PDF pages, and the reason every failure line gives.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <set>

#include "cli_fixture.h"

#include "tests/lib/external/dng_fixture.h"
#include "tests/lib/external/pdf_fixture.h"
#include "tests/lib/formats/truncation/container_fixtures.h"

namespace {

using containers::Container;
using fmtest::Bytes;

// Cut, turned or malformed files go through the real program with a preset that writes every page,
// and the error text and the contents of out/ show what survived. put() stores bytes under in/,
// cutAt() shortens them, run() writes settings and preset and starts the batch, and written() and
// picture() read the results back. Runs within one test share out/, so it has to be emptied before
// a second run is judged. Tests or single cases are left out when the outside tools they need are
// absent.
class CliDamagedTest : public LibraryScriptTest {
protected:
    // Every page of every input as a file of its own, `format` into out/.
    QString allPagesPreset(const char* format = "PNG") {
        // The name keeps the input's extension because some inputs share a stem: page 1 of
        // page2cut.mpo and of page2cut.fxs would otherwise both be page2cut_p1.png. Files with
        // several pages gain _p1, _p2 and so on, while a single page gives a plain name such as
        // half.lvp.png.
        return writeFile(QStringLiteral("pages.qvb"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                         "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() +
                             "\" filename=\"{Filename With Ext}\" format=\"" + format +
                             "\"><Options overwrite=\"0\" allPages=\"true\"/></Output>\n</Tarvel_script>\n");
    }
    QString put(const QString& name, const Bytes& bytes) {
        QDir().mkpath(path(QStringLiteral("in")));
        return writeFile(QStringLiteral("in/") + name, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                                  int(bytes.size())));
    }
    // n must not exceed b.size(), or the range would run past the end.
    static Bytes cutAt(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }
    // A set compares without regard to directory order. A missing out/ gives an empty set, the
    // right answer when nothing was written.
    std::set<QString> written() {
        const QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::Files);
        return std::set<QString>(names.begin(), names.end());
    }
    // settings follows the [Start] section directly, so text meant for another section must open
    // with its own heading, as "[Load]" does below.
    ProgramRun run(const QStringList& inputs, const QByteArray& settings) {
        const QString ini = writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n" + settings);
        return runProgram(QStringList{QStringLiteral("-cli"), allPagesPreset()} + inputs +
                          QStringList{QStringLiteral("-ini"), ini});
    }
    // RGB of a written file, read by the library.
    oracle::Image picture(const QString& file) {
        fmtest::Loaded l;
        fmtest::load(&l, file.toStdString());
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
    // The two pictures differ in size, 80x40 and 72x36, so a report line or an output holding the
    // wrong page can be told apart.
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
    // pages[1] is the second page, counted from zero, while the report counts from one. The FLC
    // cut falls midway through that frame, so frame 2 is damaged and frame 3 is gone altogether.
    // The lengths kept for the LView and DC120 files scale with a.size(), because the size of the
    // JPEG depends on its encoder.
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
    // 0x0x0 stands where no picture came out, and the bracketed number appears for files with
    // several pages. The last line is a success, showing that damaged neighbours in the same run
    // do not disturb a whole file.
    const char* const lines[] = {
        "page2cut.mpo (2) 0x0x0 : failed: MPO : truncated",
        "half.lvp 0x0x0 : failed: LView Pro Image : truncated",
        "cut.kdc 0x0x0 : failed: Kodak DC120 Digital Camera : truncated",
        "frame2cut.flc (2) 0x0x0 : failed: FLI : truncated",
        "frame2cut.flc (3) 0x0x0 : failed: FLI : truncated (the frame is missing)",
        "page2cut.fxs (2) 0x0x0 : failed: WinFAX : truncated (the page is missing)",
        "jfif.mpo (2) 72x36x24 : loaded",
    };
    for (const char* line : lines) EXPECT_TRUE(r.err.contains(QLatin1String(line))) << line << "\n" << r.err.toStdString();
    const std::set<QString> whole = {
        QStringLiteral("whole.mpo_p1.png"),      QStringLiteral("whole.mpo_p2.png"),
        QStringLiteral("page2cut.mpo_p1.png"),   QStringLiteral("jfif.mpo_p1.png"),
        QStringLiteral("jfif.mpo_p2.png"),       QStringLiteral("frame2cut.flc_p1.png"),
        QStringLiteral("page2cut.fxs_p1.png"),
    };
    // Comparing the full sets also catches files that should not exist, such as
    // page2cut.mpo_p2.png.
    EXPECT_EQ(written(), whole);
    const QString out = path(QStringLiteral("out/"));
    // Sound pages must be identical to those of the uncut file written in the same run, which
    // rules out a neighbour's picture under the right name.
    EXPECT_TRUE(fmtest::sameRgb(picture(out + QStringLiteral("page2cut.mpo_p1.png")),
                                picture(out + QStringLiteral("whole.mpo_p1.png"))));
    EXPECT_TRUE(fmtest::sameRgb(picture(out + QStringLiteral("jfif.mpo_p2.png")),
                                picture(out + QStringLiteral("whole.mpo_p2.png"))));

    // The second run is expected to write all the first run's files again. Left in place, the old
    // ones would hide a page that was no longer written.
    QDir(path(QStringLiteral("out"))).removeRecursively();
    r = run(inputs, "[Load]\nnoReadError=true\n");
    // Keeping partial rows does not turn the run into a success: the status is still 1.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("page2cut.mpo (2) 72x36x24 : loaded incomplete (failed): MPO : truncated")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("frame2cut.flc (2) 16x6x8 : loaded incomplete"))) << r.err.toStdString();
    std::set<QString> kept = whole;
    // Four partly read pages join the seven earlier files. Frame 3 of the FLC and page 2 of the
    // fax have no rows to keep and stay absent.
    for (const char* name : {"page2cut.mpo_p2.png", "half.lvp.png", "cut.kdc.png", "frame2cut.flc_p2.png"})
        kept.insert(QLatin1String(name));
    EXPECT_EQ(written(), kept);
}

// Photo CD packs turned a quarter stand up as ImageMagick shows them; a
// portrait pack cut inside its rows is truncated, not part green.
TEST_F(CliDamagedTest, PhotoCdPortraitPacks) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    const std::string made = path(QStringLiteral("made.pcd")).toStdString();
    // One white corner on black makes the picture asymmetric, so each way of turning it puts the
    // white somewhere else.
    ASSERT_TRUE(oracle::run({"convert", "-size", "768x512", "xc:black", "-fill", "white", "-draw",
                             "rectangle 0,0 200,120", made}));
    Bytes pack = fmtest::readFile(made);
    // The byte patched next and the cut both need a file at least this long: 196608 + 589824 =
    // 786432 bytes.
    ASSERT_GT(pack.size(), size_t(196608 + 256 * 2304));
    // The two lowest bits are set and the upper six keep their value, so 0x08 would become 0x0b.
    // The picture then comes out standing, 512 wide instead of 768.
    pack[3586] = uint8_t((pack[3586] & ~3) | 3);
    const QString turned = put(QStringLiteral("turned.pcd"), pack);
    // The cut copy is taken after the patch, so it is turned as well. It ends at byte 427008, well
    // short of the full pack.
    const QString cut = put(QStringLiteral("cut.pcd"), cutAt(pack, 196608 + 100 * 2304));
    const ProgramRun r = run({turned, cut}, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("cut.pcd 0x0x0 : failed: Kodak Photo CD : truncated")))
        << r.err.toStdString();
    const QString reference = path(QStringLiteral("reference.ppm"));
    ASSERT_TRUE(oracle::run({"convert", turned.toStdString(), reference.toStdString()}));
    const oracle::Image ours = picture(path(QStringLiteral("out/turned.pcd.png"))), theirs = picture(reference);
    // Both sizes must agree before pixels are read, since the same coordinates index both buffers
    // below.
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    EXPECT_EQ(512, ours.width);
    // The white corner lands where ImageMagick puts it: top right for a clockwise turn.
    auto white = [](const oracle::Image& im, int x, int y) { return im.data[(size_t(y) * im.width + x) * 3] > 200; };
    // The four points lie 10 pixels in from the corners: x is 10 or 501, and y is 10 or 757 for a
    // height of 768.
    for (int y : {10, ours.height - 11})
        for (int x : {10, ours.width - 11}) EXPECT_EQ(white(theirs, x, y), white(ours, x, y)) << x << "," << y;
    // Agreement alone would also hold if both pictures were black, so the white corner is checked
    // outright.
    EXPECT_TRUE(white(ours, ours.width - 11, 10));
}

// A PDF page with /Rotate and a CropBox comes out as Ghostscript renders it on its own.
TEST_F(CliDamagedTest, TurnedAndCroppedPdfPage) {
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) GTEST_SKIP() << "Ghostscript is missing";
    // The crop box spans 200 by 300 points. A quarter turn makes that 300 by 200, and at 72 dots
    // per inch a point is one pixel, hence the 300x200 in the report.
    const std::string text = pdffix::cornersPdf("/CropBox [0 100 200 400] /Rotate 90");
    const QString pdf = put(QStringLiteral("turned.pdf"), Bytes(text.begin(), text.end()));
    const ProgramRun r = run({pdf}, QByteArray());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("turned.pdf 300x200x24 : loaded"))) << r.err.toStdString();
    const QString reference = path(QStringLiteral("gs.ppm"));
    // The resolution and the crop box have to match the program's own rendering. Without
    // -dUseCropBox Ghostscript would draw the whole media box and the sizes would differ.
    ASSERT_TRUE(oracle::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r72",
                             "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dUseCropBox",
                             "-sOutputFile=" + reference.toStdString(), pdf.toStdString()}));
    EXPECT_TRUE(fmtest::sameRgb(picture(path(QStringLiteral("out/turned.pdf.png"))), picture(reference)));
}

// Every failure line says why in words: no bare code, no tag listing, no
// interpreter arguments.
TEST_F(CliDamagedTest, FailureLinesSayWhy) {
    QDir().mkpath(path(QStringLiteral("in")));
    // The length is explicit because of the zero bytes. The data stops right after a quantization
    // table segment announces 0x43 bytes, so the file ends inside its header.
    const QByteArray jpegStart("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43",
                               24);
    struct Case {
        QString file;
        const char* line;
    };
    std::vector<Case> cases = {
        {writeFile(QStringLiteral("in/empty.png"), QByteArray()), "empty.png 0x0x0 : open error: empty file"},
        {writeFile(QStringLiteral("in/head.jpg"), jpegStart), "head.jpg 0x0x0 : failed: JPEG : truncated"},
    };
    // Cases that need outside tools join the list only when those tools are found; the first two
    // run everywhere.
    if (dngfix::haveDngTools()) {
        const std::string dng = path(QStringLiteral("whole.dng")).toStdString();
        ASSERT_TRUE(dngfix::makeDng(dng));
        const Bytes whole = fmtest::readFile(dng);
        cases.push_back({put(QStringLiteral("cut.dng"), cutAt(whole, whole.size() / 2)),
                         "cut.dng 0x0x0 : failed: RAW : truncated"});
    }
    // The undefined name stops the interpreter before a page is shown, so this counts as "not an
    // image" rather than as a failed read.
    if (!QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
        cases.push_back({writeFile(QStringLiteral("in/broken.ps"), "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n"
                                                                   "/nothing-here undefined-name\n"),
                         "broken.ps 0x0x0 : not an image: GS : the document rendered no page"});
    QStringList inputs;
    for (const Case& c : cases) inputs << c.file;
    const ProgramRun r = run(inputs, QByteArray());
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    for (const Case& c : cases) {
        // The search starts at the bare file name, which drops the folder in front of it. The
        // ASSERT matters because mid() needs a real position.
        const int at = r.err.indexOf(QFileInfo(c.file).fileName() + QLatin1Char(' '));
        ASSERT_GE(at, 0) << c.line << "\n" << r.err.toStdString();
        const QString line = r.err.mid(at, r.err.indexOf(QLatin1Char('\n'), at) - at);
        // The line is compared whole, up to its newline, so extra text after the reason fails here
        // where a contains() check would let it pass.
        EXPECT_EQ(line, QLatin1String(c.line));
    }
    // These two look at the entire error output, so interpreter noise on a separate line is caught
    // too.
    EXPECT_FALSE(r.err.contains(QLatin1String("ARG "))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("=> "))) << r.err.toStdString();
}

}  // namespace
