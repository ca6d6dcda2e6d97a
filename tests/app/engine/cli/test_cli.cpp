// The real program's headless batch: scripts and lists from the command line,
// files written, exit status and console report.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QSize>
#include <QProcess>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCodec>

#include "cli_fixture.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/files/filesize.h"
#include "app/engine/batchtally.h"
#include "app/engine/scriptfile.h"
#include "app/platform/filenames.h"
#include "tests/lib/external/dng_fixture.h"

namespace {
// Starts the built program on scripts, lists and folders made on the spot and judges each run from
// outside, by exit status, standard error and the files on disk. The expected status follows one
// scheme: 0 when the inputs were handled, 1 when a file failed, 2 when the request as a whole was
// refused. CliTest supplies a resizing JPEG preset and measures results with ImageMagick;
// CliTruthTest builds on it with a freely chosen chain and output, measured from the PNG header.
// Each preset builder writes to one fixed file name, so a preset has to be run before the same
// builder is called again.
typedef ProgramRun RunResult;

// Adds to the script fixture what a batch run needs: a settings file, inputs, a preset and a way
// to measure the result. Everything it makes lies below the fixture's temporary folder and goes
// away with it.
class CliTest : public ScriptTest {
protected:
    RunResult run(const QStringList& arguments) { return runProgram(arguments); }
    QString ini() { return writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n"); }

    // Makes inputs with ImageMagick; false when it is missing.
    bool makeImage(const QString& rel, const QStringList& convertArgs) {
        // Looked up on the search path first, so that a machine without ImageMagick makes the
        // callers skip instead of fail. The output path is appended last, where convert expects
        // it.
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty()) return false;
        return QProcess::execute(convert, convertArgs + QStringList{path(rel)}) == 0;
    }
    // A preset resizing to 64 pixels on the longest side into out/, as JPEG.
    QString preset(const QString& folder, const char* extraOutput = "", const char* name = "{Filename}_s") {
        // Width and height are both 64 with ratio="true", so the picture is fitted into the
        // square: 400 x 200 becomes 64 x 32. extraOutput is pasted in among the attributes of the
        // Output element and so has to be complete attribute text, such as format="pdf". The
        // folder goes in as UTF-8 because the XML declaration promises that encoding.
        const QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
            "<Resize mode=\"1\" unit=\"0\" width=\"64\" height=\"64\" ratio=\"true\" orientation=\"false\" "
            "enlarge=\"0\" resample=\"7\" sizeM=\"1\" gamma_correct=\"false\"/>\n"
            "<Output folder=\"" + folder.toUtf8() + "\" filename=\"" + QByteArray(name) + "\" case=\"0\" startIndex=\"1\" " +
            extraOutput + "><Options overwrite=\"0\" keepMeta=\"true\"/><JPEG quality=\"80\"/></Output>\n"
            "</Tarvel_script>\n";
        // Each call replaces the same s.qvb, so an earlier preset is gone once a new one is built.
        return writeFile(QStringLiteral("s.qvb"), xml);
    }
    // Gives the size only for a file that identify calls a JPEG, and an invalid QSize otherwise.
    // Comparing with an expected size therefore also checks that the file exists and has the right
    // format.
    static QSize imageSize(const QString& file) {
        const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
        QProcess p;
        p.start(identify, {QStringLiteral("-format"), QStringLiteral("%w %h %m"), file});
        p.waitForFinished(120000);
        const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
        // A file with several frames fails here too: identify prints the format once per frame
        // with nothing between, which splits into more than three parts.
        if (parts.size() != 3 || parts[2] != QLatin1String("JPEG")) return QSize();
        return QSize(parts[0].toInt(), parts[1].toInt());
    }
};
}  // namespace

// Each case spoils the script or the list while the rest of the command line is in order. Status 2
// tells a caller that no batch took place, as against 1, where single files failed.
TEST_F(CliTest, UnusableScriptOrListEndsWithStatusTwo) {
    // A complete one-pixel PPM, so the picture cannot be the reason for a refusal.
    const QString image = writeFile(QStringLiteral("a.ppm"), "P6\n1 1\n255\n\x10\x20\x30");
    const QString list = writeFile(QStringLiteral("list.txt"), image.toUtf8() + "\n");
    const QString text = writeFile(QStringLiteral("notes.qvb"), "hello there\n");
    // Well-formed XML with neither an action nor an output element: it parses, yet asks for
    // nothing.
    const QString actionless = writeFile(QStringLiteral("empty.qvb"),
                                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"e\"/>\n");
    // Nesting that once overflowed the reader's stack; the output element
    // after it must not make the preset usable.
    const int n = 300000;
    // The elements are properly closed, about 2 MB of them, so depth alone is what the reader has
    // to refuse.
    const QString deep = writeFile(QStringLiteral("deep.qvb"),
                                   "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"x\">" +
                                       QByteArray("<a>").repeated(n) + QByteArray("</a>").repeated(n) +
                                       "<Output/></Tarvel_script>");
    // The message is a piece of text that must turn up on standard error, mostly the name of the
    // file at fault, so the user learns which argument to look at.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{QStringLiteral("-cli"), path(QStringLiteral("missing.qvb")), QLatin1Char('@') + list, QStringLiteral("-ini"),
          ini()},
         "missing.qvb"},
        {{QStringLiteral("-cli"), text, QLatin1Char('@') + list, QStringLiteral("-ini"), ini()}, "notes.qvb"},
        {{QStringLiteral("-cli"), actionless, image}, "empty.qvb"},
        {{QStringLiteral("-cli"), deep, image}, "deep.qvb"},
        {{QStringLiteral("-cli"), actionless, QLatin1Char('@') + path(QStringLiteral("nolist.txt"))}, "list"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << r.err.toStdString();
        // Complaints belong on standard error; a caller that captures standard output must get
        // nothing.
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // path() with an empty name gives the test's root folder. The listing does not descend, so it
    // looks for pictures dropped beside the script.
    EXPECT_EQ(QDir(path(QString())).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 0);
}

// Runs the usual case first and then a list with one broken file, using the same script and output
// folder. The second run relies on the files the first one left behind.
TEST_F(CliTest, ScriptAndListConvertImageMagickInputs) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/wide.jpg"),
                   {QStringLiteral("-size"), QStringLiteral("400x200"), QStringLiteral("gradient:red-blue")}) ||
        !makeImage(QStringLiteral("in/tall.png"),
                   {QStringLiteral("-size"), QStringLiteral("90x300"), QStringLiteral("-seed"), QStringLiteral("1"),
                    QStringLiteral("plasma:fractal")}))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString script = preset(path(QStringLiteral("out")));
    const QString goodList = writeFile(QStringLiteral("good.txt"),
                                       (path(QStringLiteral("in/wide.jpg")) + QLatin1Char('\n') +
                                        path(QStringLiteral("in/tall.png")) + QLatin1Char('\n')).toUtf8());
    RunResult r = run({QStringLiteral("-cli"), script, QLatin1Char('@') + goodList, QStringLiteral("-ini"), ini()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // 400 x 200 fitted into 64 x 64: the width sets the scale, and 200 * 64 / 400 gives 32.
    EXPECT_EQ(imageSize(path(QStringLiteral("out/wide_s.jpg"))), QSize(64, 32));
    // Here the height sets the scale: 90 * 64 / 300 is 19.2, which ends as 19 pixels.
    EXPECT_EQ(imageSize(path(QStringLiteral("out/tall_s.jpg"))), QSize(19, 64));
    // The third number is the depth in bits per pixel, 24 for this colour JPEG.
    EXPECT_TRUE(r.err.contains(QStringLiteral("wide.jpg 400x200x24 : loaded"))) << r.err.toStdString();
    // The leading line break ties the first count to the start of a line, and writing the three
    // lines as one string also fixes their order and that nothing stands between them.
    EXPECT_TRUE(r.err.contains(QStringLiteral("\nInput files: 2\nExtracted pages: 2\nNew files: 2\n")))
        << r.err.toStdString();
    // The row of dashes belongs to the report of a run with errors, so a run without any must not
    // show it.
    EXPECT_FALSE(r.err.contains(QStringLiteral("-----")));

    // A file that is no image fails alone: status 1, listed in the summary.
    const QString bad = writeFile(QStringLiteral("in/bad.jpg"), "no picture here");
    // The broken file comes first, which shows that the batch goes on after a failure and still
    // converts the next one.
    const QString mixedList =
        writeFile(QStringLiteral("mixed.txt"), (bad + QLatin1Char('\n') + path(QStringLiteral("in/wide.jpg"))).toUtf8());
    r = run({QStringLiteral("-cli"), script, QLatin1Char('@') + mixedList, QStringLiteral("-ini"), ini()});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Loading error(s):\n") + bad)) << r.err.toStdString();
    // out/wide_s.jpg still exists from the first run and overwrite="0" replaces it, so the good
    // file of the mixed list is counted as overwritten.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Overwritten: 1"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/bad_s.jpg"))));
}

// The codec libraries behind other formats load when a file of theirs is
// read or written, not with the format table: a PNG to JPEG batch maps none
// of them (they would run their own start-up code in every batch).
TEST_F(CliTest, PngToJpegBatchLoadsNoOtherCodecLibrary) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/p.png"),
                   {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("-seed"), QStringLiteral("1"),
                    QStringLiteral("plasma:fractal")}))
        GTEST_SKIP() << "ImageMagick is missing";
    // A changed copy of the usual environment, so the run keeps its private folders and works
    // without a display.
    QProcessEnvironment environment = programEnvironment();
    // Makes the dynamic loader log every library it handles. The log goes to standard error, the
    // same stream as the report, which is why the checks below search r.err.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const RunResult r = runProgram({QStringLiteral("-cli"), preset(path(QStringLiteral("out"))),
                                    path(QStringLiteral("in/p.png")), QStringLiteral("-ini"), ini()},
                                   environment);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The input already measures 64 on its longest side, so the size stays 64 x 48.
    EXPECT_EQ(imageSize(path(QStringLiteral("out/p_s.jpg"))), QSize(64, 48));
    // Guards the loop below. Without a loader trace no library name would appear at all, and every
    // "was not loaded" check would pass without having tested anything. Qt's core library is one
    // the program cannot do without.
    ASSERT_TRUE(r.err.contains(QStringLiteral("libQt5Core.so"))) << "no loader trace to read";
    // Nor the window's libraries, the camera raw and JPEG XR codecs, colour
    // management (the picture has no profile), or Qt's GUI module with its
    // platform, fonts, GL and X11 stack, which only text, frames and drawings
    // need (the drawing module brings them).
    for (const char* lib :
         {"libheif",     "libavif",         "libjxl",         "libwebp",   "libopenjp2",    "libOpenEXR",
          "libcharls",   "libde265",        "libaom",         "libabsl",   "libQt5Widgets", "libQt5Network",
          "libQt5Svg",   "libQt5DBus",      "libqt5keychain", "libraw_r",  "libjxrglue",    "libqoffscreen",
          "libQt5Gui",   "brimsel-drawing", "libGL",          "libX11",    "libxcb",        "libfreetype",
          "libharfbuzz", "libfontconfig",   "liblcms2",       "platforms/"})
        EXPECT_FALSE(r.err.contains(QLatin1String(lib))) << lib << " was loaded";
}

// libjxl manages colours with the colour library and is closed after each
// file; the colour library stays loaded for the batch instead of going down
// with it (and the state libjxl left in it lost) to be loaded anew each time.
TEST_F(CliTest, JpegXlFilesOneAfterAnotherKeepTheColourLibraryLoaded) {
    QDir().mkpath(path(QStringLiteral("in")));
    for (const char* name : {"in/a.png", "in/b.png"})
        if (!makeImage(QLatin1String(name), {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("-seed"),
                                             QStringLiteral("1"), QStringLiteral("plasma:fractal")}))
            GTEST_SKIP() << "ImageMagick is missing";
    // One core makes the two files follow each other. Converted side by side, they could share one
    // loaded library by mere overlap, and the counts below would prove nothing.
    const QString settings = writeFile(QStringLiteral("one.ini"), "[Convert]\nuseCore=true\ncoreCount=1\n");
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const RunResult r = runProgram(
        {QStringLiteral("-cli"), preset(path(QStringLiteral("out")), "format=\"JPEGXL\""),
         path(QStringLiteral("in/a.png")), path(QStringLiteral("in/b.png")), QStringLiteral("-ini"), settings},
        environment);
    // Decided after the run, because the trace is what shows whether the program found the
    // library. It stands before the status check, as a run without the codec cannot write the
    // files.
    if (!r.err.contains(QStringLiteral("libjxl.so"))) GTEST_SKIP() << "libjxl is missing";
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/a_s.jxl"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/b_s.jxl"))));
    // Counts trace lines for this one library. The [0] is the loader's namespace number, and the
    // text after the spaces names the event, so lines that merely mention the library are left
    // out.
    const auto count = [&r](const char* event) {
        return r.err.count(QRegularExpression(QStringLiteral("liblcms2\\.so\\.2 \\[0\\];\\s+") + QLatin1String(event)));
    };
    // Two JPEG XL files but a single load. If the library went down with libjxl after the first
    // file, it would be mapped a second time and the count would be 2.
    EXPECT_EQ(count("generating link map"), 1) << r.err.toStdString();
    // The loader logs this when a library is unloaded during the run, so a single hit means it was
    // dropped between files or at their end.
    EXPECT_EQ(count("destroying link map"), 0) << r.err.toStdString();
}

TEST_F(CliTest, RelativeInputsWriteBesideThemselvesInTheWorkingFolder) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/r.png"), {QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:red")}))
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // An empty output folder asks for the result to be written beside its input.
    const QString script = preset(QString());
    // Only the input is relative. The script and settings paths are absolute, so the working
    // folder passed here decides nothing but where r.png is found and its result lands.
    const RunResult r = runProgram({QStringLiteral("-cli"), script, QStringLiteral("r.png"), QStringLiteral("-ini"), ini()},
                                   programEnvironment(), path(QStringLiteral("in")));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("in/r_s.jpg")))) << r.err.toStdString();
    // Joining an empty folder, a slash and the name would give a path in the file system's root.
    // This check catches that.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/r_s.jpg")));
}

TEST_F(CliTest, EmptyFormatKeepsEachInputsFormat) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/p.png"), {QStringLiteral("-size"), QStringLiteral("100x50"),
                                                QStringLiteral("xc:green")}))
        GTEST_SKIP() << "ImageMagick is missing";
    // The attribute is present but empty, which stands for "as the input". The JPEG settings
    // inside the preset must not pull the result towards JPEG.
    const QString script = preset(path(QStringLiteral("kept")), "format=\"\"");
    // The input is the folder itself and not a file in it, so this run also covers collecting the
    // pictures of a folder.
    const RunResult r = run({QStringLiteral("-cli"), script, path(QStringLiteral("in"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("kept/p_s.png")))) << r.err.toStdString();
}

// Converts one JPEG into each format and checks the first bytes, plus the exact size for raw data
// and a structural check for PDF. The start strings are exact, so a writer that changes its header
// line needs its entry here changed too.
TEST_F(CliTest, WritesDocumentMetafileAndRawFormatsFromJpeg) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/photo.jpg"), {QStringLiteral("-size"), QStringLiteral("120x60"),
                                                    QStringLiteral("gradient:red-blue")}))
        GTEST_SKIP() << "ImageMagick is missing";
    struct Want {
        const char* format;
        const char* extension;
        QByteArray start;  // the file's first bytes
    };
    // The metafile's start gives its length because it contains zero bytes, at which a plain C
    // string would end. Raw data has no header, hence the empty start, which any content matches;
    // its size is checked instead.
    const Want wants[] = {
        {"pdf", "pdf", QByteArrayLiteral("%PDF-1.4 \n")},
        {"ps", "ps", QByteArrayLiteral("%!PS-Adobe-3.0 EPSF-3.0\n")},
        {"emf", "emf", QByteArray("\x01\0\0\0", 4)},
        {"raw", "raw", QByteArray()},
    };
    for (const Want& w : wants) {
        // A folder for each format keeps the results of the four runs apart.
        const QString folder = path(QStringLiteral("out_") + QLatin1String(w.format));
        // The temporary string lives until the end of this statement, so the pointer stays valid
        // while preset() copies the text into the script.
        const QString script = preset(folder, (std::string("format=\"") + w.format + "\"").c_str());
        const RunResult r = run({QStringLiteral("-cli"), script, path(QStringLiteral("in/photo.jpg"))});
        EXPECT_EQ(r.status, 0) << w.format << ": " << r.err.toStdString();
        QFile out(folder + QStringLiteral("/photo_s.") + QLatin1String(w.extension));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << w.format << ": " << r.err.toStdString();
        const QByteArray bytes = out.readAll();
        EXPECT_TRUE(bytes.startsWith(w.start)) << w.format;
        if (QLatin1String(w.format) == QLatin1String("raw")) {
            // No header and no row padding: 120 x 60 shrinks to 64 x 32, and at three bytes a
            // pixel that makes 6144 bytes.
            EXPECT_EQ(bytes.size(), 64 * 32 * 3);
        }
        if (QLatin1String(w.format) == QLatin1String("pdf")) {
            const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
            // qpdf is optional. Without it the PDF is judged by its first line only, and the test
            // goes on.
            if (!qpdf.isEmpty()) {
                EXPECT_EQ(QProcess::execute(qpdf, {QStringLiteral("--check"), out.fileName()}), 0);
            }
        }
    }
}

// Runs the same cut file twice, once with a setting that tolerates read errors and once without.
// Both runs end with status 1; what differs is whether a picture is written.
TEST_F(CliTest, TruncatedJpegIsReportedIncomplete) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/whole.jpg"),
                   {QStringLiteral("-size"), QStringLiteral("400x300"), QStringLiteral("-seed"), QStringLiteral("1"),
                    QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("95")}))
        GTEST_SKIP() << "ImageMagick is missing";
    QFile whole(path(QStringLiteral("in/whole.jpg")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first third still holds the JPEG's header with the full 400 x 300 size, so the reader
    // knows how much is missing. Noise at quality 95 makes the file large enough for the cut to
    // fall into the picture data.
    const QString cut = writeFile(QStringLiteral("in/cut.jpg"), whole.readAll().left(int(whole.size() / 3)));
    const QString script = preset(path(QStringLiteral("out")));
    // "Ignore read errors" keeps the rows read: they are saved, and the file
    // is still reported incomplete and fails the run.
    const QString keep = writeFile(QStringLiteral("keep.ini"), "[Start]\ndebug=0\n[Load]\nnoReadError=true\n");
    // Names the settings file with noReadError; the run after it uses the plain one, and that is
    // the only difference between them.
    RunResult r = run({QStringLiteral("-cli"), script, cut, QStringLiteral("-ini"), keep});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("cut.jpg 400x300x24 : loaded incomplete"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Loading error(s):\n") + cut)) << r.err.toStdString();
    // The size comes from the whole picture, not from the rows that could be read: 400 x 300 fits
    // into 64 x 48.
    EXPECT_EQ(imageSize(path(QStringLiteral("out/cut_s.jpg"))), QSize(64, 48));
    // Without it the file fails to load and nothing is written.
    QFile::remove(path(QStringLiteral("out/cut_s.jpg")));
    // The first run's result was removed just before, so the file check below speaks about this
    // run alone.
    r = run({QStringLiteral("-cli"), script, cut, QStringLiteral("-ini"), ini()});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("loaded incomplete"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/cut_s.jpg"))));
}

// Leaves the exit status open and checks only where files end up, since either refusing the name
// or tidying it would be acceptable.
TEST_F(CliTest, NameTemplateCannotLeaveTheOutputFolder) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/p.png"), {QStringLiteral("-size"), QStringLiteral("30x20"),
                                                QStringLiteral("xc:red")}))
        GTEST_SKIP() << "ImageMagick is missing";
    // The folder lies two levels deep and the template climbs two levels, so a name taken
    // literally would land in the test's root as p_escaped.jpg. The nested folder keeps even that
    // inside the temporary folder.
    const QString script = preset(path(QStringLiteral("deep/out")), "", "../../{Filename}_escaped");
    const RunResult r = run({QStringLiteral("-cli"), script, path(QStringLiteral("in/p.png"))});
    // Whatever becomes of the name, the file stays under the chosen folder.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("p_escaped.jpg"))));
    // The report is searched too, so a file claimed at the outer path is caught even when it is
    // not on disk.
    EXPECT_FALSE(r.err.contains(path(QStringLiteral("p_escaped.jpg")))) << r.err.toStdString();
    // Covers a half-working guard that strips one of the two climbs, which would put the file in
    // deep/ instead of deep/out/.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("deep/p_escaped.jpg"))));
}

namespace {
// A 16x16 grey PPM: readable everywhere, no outside tool needed.
QByteArray smallPpm() { return "P6\n16 16\n255\n" + QByteArray(16 * 16 * 3, '\x60'); }

// Width of a PNG from its header, 0 when the file is no PNG.
int pngWidth(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // Reads the 8-byte signature, the first chunk's length and type of 4 bytes each, then width
    // and height of 4 bytes each, 24 in all.
    const QByteArray head = f.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG")) return 0;
    // The width is stored with its highest byte first: 0, 0, 0, 8 gives 8. The casts matter where
    // char is signed, because a byte from 0x80 up would turn negative and spoil the sum.
    return (uchar(head[16]) << 24) | (uchar(head[17]) << 16) | (uchar(head[18]) << 8) | uchar(head[19]);
}

// For presets whose chain, output attributes and options all vary. Inputs are plain PPM files and
// results default to PNG, so most of its tests can make and measure pictures without an outside
// tool.
class CliTruthTest : public CliTest {
protected:
    // A preset with the given chain and output attributes, PNG into out/ unless the attributes say otherwise.
    QString truthPreset(const QByteArray& chain, const QByteArray& output, const QByteArray& options) {
        // Defaults are added only when the caller's text does not hold the attribute, since the
        // same attribute twice would make the XML malformed. Passing filename="same" gets both
        // defaults; passing format="JPG" gets only the folder.
        QByteArray out = output;
        if (!out.contains("format=")) out += " format=\"PNG\"";
        if (!out.contains("folder=")) out += " folder=\"" + path(QStringLiteral("out")).toUtf8() + "\"";
        return writeFile(QStringLiteral("t.qvb"),
                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n" + chain + "\n<Output " +
                             out + "><Options " + options + "/></Output>\n</Tarvel_script>\n");
    }
};

// Deliberately left without its closing "/>", so a caller can add attributes such as
// active="false" before closing it. The size is exactly 8 x 8 without regard to proportions, so a
// 16-pixel input shows by its width whether the action ran.
const char kResize8[] =
    "<Resize mode=\"0\" unit=\"0\" width=\"8\" height=\"8\" ratio=\"0\" orientation=\"0\" enlarge=\"0\" resample=\"1\" "
    "gamma_correct=\"false\"";
}  // namespace

// Each row is a preset with something peculiar about it, run on freshly made inputs. It states the
// exit status, the text that must and must not be reported, and the files that must and must not
// exist afterwards.
TEST_F(CliTruthTest, PresetTableTellsTheTruth) {
    struct Case {
        const char* what;
        QByteArray chain, output, options;
        QStringList inputs;  // relative to the test folder; "@x" a list file
        int status;
        QStringList errHas, errLacks;
        QStringList exist, absent;  // relative paths after the run
    };
    // Shared by the rows and by the code that writes the inputs, so both always mean the same
    // files.
    const QString a = QStringLiteral("in/a.ppm"), b = QStringLiteral("in/b.ppm");
    const QByteArray resize8 = kResize8;
    // Two rows ask for originals to be deleted and expect them to survive: after a failed action,
    // and when two inputs would end in one output file. The row reading /dev/zero gives a list
    // without an end, so the program has to give up on it by itself.
    const Case cases[] = {
        {"unknown action", "<Frobnicate angle=\"90\"/>", "", "overwrite=\"0\"", {a}, 2,
         {QStringLiteral("unknown action <Frobnicate>")}, {}, {}, {QStringLiteral("out/a.png")}},
        {"malformed XML", resize8 + "/><Output folder=\"x\"", "", "overwrite=\"0\"", {a}, 2,
         {QStringLiteral("malformed XML")}, {}, {}, {QStringLiteral("out/a.png"), QStringLiteral("in/a.jpg")}},
        {"unknown format", resize8 + "/>", "format=\"JPG\"", "overwrite=\"0\"", {a}, 2,
         {QStringLiteral("unknown output format \"JPG\"")}, {}, {}, {QStringLiteral("out/a.png")}},
        {"windows drive", resize8 + "/>", "folder=\"C:\\out\"", "overwrite=\"0\"", {a}, 2,
         {QStringLiteral("Windows drive path")}, {}, {}, {QStringLiteral("C:")}},
        {"inactive action", resize8 + " active=\"false\"/>", "", "overwrite=\"0\"", {a}, 0,
         {QStringLiteral("New files: 1")}, {}, {QStringLiteral("out/a.png")}, {}},
        {"refused action", "<Resize mode=\"0\" unit=\"0\" width=\"0\" height=\"0\" ratio=\"0\" orientation=\"0\" "
                           "enlarge=\"0\" resample=\"1\" gamma_correct=\"false\"/>",
         "", "overwrite=\"0\" delOrg=\"true\"", {a}, 1, {QStringLiteral("\"Resize\" failed"), QStringLiteral("Failed: 1")},
         {QStringLiteral("New files")}, {a}, {QStringLiteral("out/a.png")}},
        {"fixed name deleting originals", resize8 + "/>", "filename=\"same\"", "overwrite=\"0\" delOrg=\"true\"", {a, b},
         2, {QStringLiteral("would both be written to")}, {}, {a, b}, {QStringLiteral("out/same.png")}},
        {"empty expansion", resize8 + "/>", "filename=\"{EXIF:Artist}\"", "overwrite=\"0\"", {a}, 0, {}, {},
         {QStringLiteral("out/a.png")}, {QStringLiteral("out/.png")}},
        // The comment of descript.ion, as the Text action reads it.
        {"annotation in the name", resize8 + "/>", "filename=\"{Filename}={Annotation}\"", "overwrite=\"0\"", {a}, 0,
         {}, {}, {QStringLiteral("out/a=a grey square.png")}, {QStringLiteral("out/a=.png")}},
        {"folder companions", resize8 + "/>", "", "overwrite=\"0\"", {QStringLiteral("in")}, 0,
         {QStringLiteral("Input files: 2\n")}, {QStringLiteral("a.xmp"), QStringLiteral("descript.ion")},
         {QStringLiteral("out/a.png"), QStringLiteral("out/b.png")}, {}},
        {"empty folder", resize8 + "/>", "", "overwrite=\"0\"", {QStringLiteral("empty")}, 2,
         {QStringLiteral("The folder holds no pictures to convert: ")}, {QStringLiteral("Input files:")}, {}, {}},
        {"zero list", resize8 + "/>", "", "overwrite=\"0\"", {QStringLiteral("@/dev/zero")}, 2,
         {QStringLiteral("list")}, {}, {}, {}},
        {"empty list", resize8 + "/>", "", "overwrite=\"0\"", {QStringLiteral("@empty.txt")}, 2,
         {QStringLiteral("names no files")}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left, so the existence checks speak of this run. "C:" is
        // among them because a Windows path taken as a relative name would create a folder called
        // that.
        for (const char* folder : {"in", "out", "C:", "empty"}) QDir(path(QLatin1String(folder))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("in")));
        QDir().mkpath(path(QStringLiteral("empty")));
        writeFile(a, smallPpm());
        writeFile(b, smallPpm());
        // This file and descript.ion lie beside the pictures as companions. A folder input must
        // count two files and not four, while the annotation row still reads its text from
        // descript.ion.
        writeFile(QStringLiteral("in/a.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        writeFile(QStringLiteral("in/descript.ion"), "a.ppm a grey square\n");
        writeFile(QStringLiteral("empty.txt"), "\n\n");
        const QString script = truthPreset(c.chain, c.output, c.options);
        QStringList arguments{QStringLiteral("-cli"), script};
        // Turns a row's inputs into arguments. "@/" is tested first, so an absolute list such as
        // @/dev/zero passes unchanged; "@empty.txt" keeps its sign in front and gets the test
        // folder put after it; all else is a path in the test folder.
        for (const QString& in : c.inputs) {
            if (in.startsWith(QLatin1String("@/"))) arguments << in;
            else if (in.startsWith(QLatin1Char('@')))
                arguments << QLatin1Char('@') + path(in.mid(1));
            else
                arguments << path(in);
        }
        arguments << QStringLiteral("-ini") << ini();
        const RunResult r = run(arguments);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        for (const QString& s : c.errHas) EXPECT_TRUE(r.err.contains(s)) << s.toStdString() << "\n" << r.err.toStdString();
        for (const QString& s : c.errLacks) EXPECT_FALSE(r.err.contains(s)) << s.toStdString() << "\n" << r.err.toStdString();
        for (const QString& f : c.exist) EXPECT_TRUE(QFileInfo::exists(path(f))) << f.toStdString();
        for (const QString& f : c.absent) EXPECT_FALSE(QFileInfo::exists(path(f))) << f.toStdString();
    }
}

// Three runs into the same output folder, in an order that matters: the first creates the file,
// the second finds it and skips it, the third replaces it.
TEST_F(CliTruthTest, InactiveActionDoesNotRunAndSkipsAreNoFailures) {
    QDir().mkpath(path(QStringLiteral("in")));
    const QString a = writeFile(QStringLiteral("in/a.ppm"), smallPpm());
    const QByteArray chain = QByteArray(kResize8) + " active=\"false\"/>";
    RunResult r = run({QStringLiteral("-cli"), truthPreset(chain, "", "overwrite=\"2\""), a});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Still 16 pixels wide: the picture was converted, but the inactive resize to 8 left it alone.
    EXPECT_EQ(pngWidth(path(QStringLiteral("out/a.png"))), 16);
    // Again with "skip existing": skipped, counted, status still 0.
    r = run({QStringLiteral("-cli"), truthPreset(chain, "", "overwrite=\"2\""), a});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // A skip has a count of its own and must not show up as a saving error or an overwritten file,
    // which the next two lines check.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Skipped: 1"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Saving error"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Overwritten"))) << r.err.toStdString();
    // The active resize runs.
    r = run({QStringLiteral("-cli"), truthPreset(QByteArray(kResize8) + "/>", "", "overwrite=\"0\""), a});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Falls from 16 to 8, which shows two things at once: the resize ran, and overwrite="0"
    // replaced the file that overwrite="2" had left alone.
    EXPECT_EQ(pngWidth(path(QStringLiteral("out/a.png"))), 8);
}

TEST_F(CliTruthTest, NoInputsAndPipedListsAndLongNames) {
    QDir().mkpath(path(QStringLiteral("in")));
    const QString a = writeFile(QStringLiteral("in/a.ppm"), smallPpm());
    const QString script = truthPreset(QByteArray(kResize8) + "/>", "", "overwrite=\"0\"");
    // A script without any input is a mistake in the command line, so the answer is the usage text
    // and status 2.
    RunResult r = run({QStringLiteral("-cli"), script});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Usage"))) << r.err.toStdString();

    // A list read from a pipe.
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    // The child opens /dev/stdin as if it were a list file. A pipe has no size to ask for
    // beforehand and cannot be rewound, so the list reader must take it as it comes.
    p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), {QStringLiteral("-cli"), script, QStringLiteral("@/dev/stdin")});
    p.write((a + QLatin1Char('\n')).toUtf8());
    // Sends the end of input once the written name has gone through. Without it the program would
    // wait for more names until the time limit below.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(pngWidth(path(QStringLiteral("out/a.png"))), 8);

    // A name longer than the file system allows is cut to fit, its extension kept.
    const QByteArray longName = "filename=\"" + QByteArray(300, 'n') + "\"";
    r = run({QStringLiteral("-cli"), truthPreset(QByteArray(kResize8) + "/>", longName, "overwrite=\"0\""), a});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList written =
        QDir(path(QStringLiteral("out"))).entryList({QStringLiteral("nnnn*.png")}, QDir::Files);
    // Stops here if there is no match, because first() must not be called on an empty list. The
    // pattern leaves out a.png, which the piped run put into the same folder.
    ASSERT_EQ(written.size(), 1) << r.err.toStdString();
    // Cut to 251 letters and ".png". The letters are ASCII, so characters and bytes count the
    // same.
    EXPECT_EQ(written.first().size(), 255);
    EXPECT_EQ(pngWidth(path(QStringLiteral("out/")) + written.first()), 8);
}

// Sends one table through two layers: first the script reader called in this process, then the
// whole program. The first shows that exactly one problem is named, the second that the problem
// reaches the exit status and the console before any picture is read.
TEST_F(CliTruthTest, BadActionValuesMakeTheScriptUnusable) {
    struct Case {
        QByteArray element;
        int status;
        const char* errHas;  // for status 2: the action, the key and the value
    };
    // Mode, unit and the other keys here are valid and unit 0 is pixels, so in the rows built on
    // it the fault lies in what they append.
    const QByteArray resize = "<Resize mode=\"0\" unit=\"0\" ratio=\"0\" resample=\"1\" ";
    // Rows with status 2 carry one bad value each, as the check for a single problem requires.
    // Rows with status 0 pin down what must stay accepted, such as blanks around a number, FALSE
    // in capitals, an empty value and sizes below zero for a relative canvas.
    const Case cases[] = {
        {resize + "width=\"abc\" height=\"8\"/>", 2, "action \"Resize\": width=\"abc\" is not a number from 0 to 99999"},
        {resize + "width=\"8\" height=\"-3\"/>", 2, "height=\"-3\""},
        {resize + "width=\"8\" height=\"nan\"/>", 2, "height=\"nan\""},
        // Pixel sizes are whole numbers; other units take decimals.
        {resize + "width=\"8.5\" height=\"8\"/>", 2, "width=\"8.5\" is not a whole number from 0 to 99999"},
        {resize + "width=\"8\" height=\"8\" enlarge=\"3\"/>", 2, "enlarge=\"3\" is not a whole number from 0 to 2"},
        {resize + "width=\"8\" height=\"8\" gamma_correct=\"maybe\"/>", 2, "gamma_correct=\"maybe\" is not true or false"},
        {"<Crop method=\"0\" value_1=\"0\" value_2=\"0\" value_3=\"4.5\" value_4=\"4\"/>", 2, "value_3=\"4.5\""},
        {"<Crop method=\"0\" value_1=\"0\" value_2=\"0\" value_3=\"99999999999\" value_4=\"4\"/>", 2, "value_3="},
        {"<Canvas_resize mode=\"0\" unit=\"0\" width=\"20\" height=\"20\" alpha=\"256\"/>", 2,
         "action \"Canvas resize\": alpha=\"256\""},
        {"<Canvas_resize mode=\"0\" unit=\"0\" width=\"20\" height=\"20\" color=\"blue\"/>", 2, "color=\"blue\""},
        {"<Canvas_resize mode=\"0\" unit=\"0\" width=\"20\" height=\"20\" position=\"9\"/>", 2, "position=\"9\""},
        // Judged with left-out keys at their table values: unit 0 is pixels.
        {"<Resize mode=\"1\" width=\"1200.5\"/>", 2, "width=\"1200.5\" is not a whole number"},
        // Black and white are shares of the pixels: up to 100 percent.
        {"<Normalize_Ex black=\"100.5\"/>", 2, "action \"Normalize Ex\": black=\"100.5\" is not a number from 0 to 100"},
        {"<Normalize_Ex white=\"256\"/>", 2, "white=\"256\""},
        {"<Align_histogram black=\"101\"/>", 2, "black=\"101\""},
        // Switches take true/false and 1/0 alike, the action list's own included.
        {"<Negative active=\"no\"/>", 2, "action \"Negative\": active=\"no\" is not true or false"},
        {"<Negative active=\"off\"/>", 2, "active=\"off\""},
        {"<Resize mode=\"0\" width=\"8\" height=\"8\" ratio=\"yes\"/>", 2, "ratio=\"yes\""},
        {"<Negative _collapse=\"2\"/>", 2, "_collapse=\"2\""},
        {resize + "width=\"8\" height=\"8\" gamma_correct=\"1\"/>", 0, ""},
        // Black above white leaves white's share alone; nothing is left below a white share of 0.
        {"<Align_histogram black=\"5\" white=\"0\" align=\"50\"/>", 0, ""},
        {"<Normalize_Ex black=\"100\" white=\"100\" expansion=\"200\"/>", 0, ""},
        // Values at the edges of what the panels write are accepted.
        {"<Resize mode=\"0\" unit=\"1\" ratio=\"0\" resample=\"1\" width=\" 50.5 \" height=\"50\" "
         "gamma_correct=\"FALSE\" orientation=\"\" enlarge=\"1\"/>",
         0, ""},
        {"<Canvas_resize mode=\"0\" unit=\"0\" relative=\"true\" width=\"-4\" height=\"0\" alpha=\"255\" "
         "color=\"#80ff0000\" position=\"8\" colorFlag=\"0\" colorAt=\"3\"/>",
         0, ""},
    };
    // Every case through the script reader with the real actions...
    QList<ProcessBase*> actions = createActionCatalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element.constData());
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        QStringList problems;
        // What the reader returns is ignored; the list of problems is what this part is about.
        loadScriptFile(truthPreset(c.element, "", "overwrite=\"0\""), &name, actions, &formats, &output, &options,
                       &problems);
        if (c.status == 2) {
            // Exactly one: a single bad value must not set off follow-up complaints, and the line
            // after reads the first entry.
            ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(problems[0].contains(QLatin1String(c.errHas))) << problems[0].toStdString();
        } else {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        }
    }
    // The created prototypes belong to this test. They are freed only after the loop, as every
    // load in it uses them.
    qDeleteAll(actions);
    // ...and the program on every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element.constData());
        // An output folder left by an accepted row would break the check that a refused one
        // creates none.
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("in")));
        const QString a = writeFile(QStringLiteral("in/a.ppm"), smallPpm());
        const RunResult r = run({QStringLiteral("-cli"), truthPreset(c.element, "", "overwrite=\"0\""), a});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(r.err.contains(QLatin1String(c.errHas))) << r.err.toStdString();
            // Refused before any input was read.
            EXPECT_FALSE(r.err.contains(QStringLiteral("loaded"))) << r.err.toStdString();
            // Not even the folder may appear, so a refusal has to come before the output is
            // prepared.
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        } else {
            // The accepted rows give pictures of different sizes, so this asks only for a readable
            // PNG with a width.
            EXPECT_GT(pngWidth(path(QStringLiteral("out/a.png"))), 0) << r.err.toStdString();
        }
    }
}

// Follows a file name with the byte 0xFF through the program, given once as an argument and once
// in a list file. The name has to open the input, appear in the report and come back unchanged in
// the output's name.
TEST_F(CliTruthTest, NamesThatAreNotUtf8AreReadAndNamed) {
    // Comes first because the encodeName and decodeName calls below must carry the odd byte to
    // text and back without loss.
    installByteKeepingFileNames();
    if (QTextCodec::codecForLocale()->mibEnum() != -106) GTEST_SKIP() << "the locale's codec is not UTF-8";
    QDir().mkpath(path(QStringLiteral("in")));
    // The byte 0xFF never occurs in UTF-8, so no reading of this name as UTF-8 can succeed by
    // accident.
    const QByteArray raw = QFile::encodeName(path(QStringLiteral("in"))) + "/gr\xff" "y.ppm";
    {
        QFile f(QFile::decodeName(raw));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(smallPpm());
    }
    struct stat st;
    // Asks the system with the raw bytes. It proves that the file on disk really has the odd name,
    // and that Qt did not put a replacement character in its place when creating it.
    ASSERT_EQ(::stat(raw.constData(), &st), 0);
    const QByteArray rawOut = QFile::encodeName(path(QStringLiteral("out"))) + "/gr\xff" "y.png";
    // Holds the name as raw bytes, exactly as a listing tool would write it.
    const QString list = writeFile(QStringLiteral("list.txt"), raw + "\n");
    const QString script = truthPreset(QByteArray(kResize8) + "/>", "", "overwrite=\"1\"");
    // The result of the previous round is removed at the start of each one, so the second way of
    // passing the name cannot pass on the first one's output.
    for (const QString& input : {QFile::decodeName(raw), QLatin1Char('@') + list}) {
        SCOPED_TRACE(input.startsWith(QLatin1Char('@')) ? "list file" : "argument");
        ::unlink(rawOut.constData());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIMSEL_USER_CONFIG_DIR"), path(QStringLiteral("user")));
        env.insert(QStringLiteral("BRIMSEL_MACHINE_CONFIG_DIR"), path(QStringLiteral("machine")));
        // Taken out because this environment starts as a copy of the caller's, and the program has
        // to manage without a display.
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), {QStringLiteral("-cli"), script, input});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        // The console names the byte that is not UTF-8 by its value, as the window's log does.
        EXPECT_TRUE(err.contains("gr\\xFFy.ppm")) << err.toStdString();
        // A width of 8 at the odd name shows both that the input was read and resized and that the
        // output kept the byte.
        EXPECT_EQ(pngWidth(QFile::decodeName(rawOut)), 8) << err.toStdString();
    }
}

// Runs a preset that deletes its originals, once with a trash that can be made and once without.
// An original that cannot go to the trash must stay where it is, and the conversion still counts
// as a success.
TEST_F(CliTruthTest, DeletedOriginalsGoToTheTrashOrAreKept) {
    QDir().mkpath(path(QStringLiteral("cwd")));
    // An ordinary file in the place of a folder: nothing can be created below it, whatever rights
    // the test runs with.
    writeFile(QStringLiteral("plain.txt"), "not a folder");
    const struct {
        const char* what;
        QString dataHome;
        bool trashed;
    } cases[] = {
        {"data folder not made yet", path(QStringLiteral("fresh/share")), true},
        {"no trash can be made", path(QStringLiteral("plain.txt/share")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("in")));
        // Written anew in each round, since the first one moves it to the trash.
        const QString a = writeFile(QStringLiteral("in/a.ppm"), smallPpm());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIMSEL_USER_CONFIG_DIR"), path(QStringLiteral("user")));
        env.insert(QStringLiteral("BRIMSEL_MACHINE_CONFIG_DIR"), path(QStringLiteral("machine")));
        // The desktop trash lies below this folder. Pointing it into the test's own keeps the run
        // away from the user's real trash and lets the test look inside.
        env.insert(QStringLiteral("XDG_DATA_HOME"), c.dataHome);
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        // An empty folder of its own as working folder, so a trash or an output created at a
        // relative path by mistake would show up there.
        p.setWorkingDirectory(path(QStringLiteral("cwd")));
        p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"),
                {QStringLiteral("-cli"), truthPreset(QByteArray(kResize8) + "/>", "", "overwrite=\"0\" delOrg=\"true\""),
                 a});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // The same in both rounds: being unable to trash the original is reported, but the picture
        // was written and the status stays 0.
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        EXPECT_EQ(pngWidth(path(QStringLiteral("out/a.png"))), 8) << err.toStdString();
        // Read together with the next check, the original is in exactly one place: either still in
        // the input folder or in the trash.
        EXPECT_EQ(QFileInfo::exists(a), !c.trashed);
        EXPECT_EQ(QFileInfo::exists(c.dataHome + QStringLiteral("/Trash/files/a.ppm")), c.trashed);
        EXPECT_EQ(err.contains(QStringLiteral("could not be moved to the trash")), !c.trashed) << err.toStdString();
        if (!c.trashed) {
            EXPECT_TRUE(err.contains(QStringLiteral("it was kept"))) << err.toStdString();
        }
        // Nothing lands in the working folder.
        EXPECT_TRUE(QDir(path(QStringLiteral("cwd"))).isEmpty());
    }
}

// Puts a PDF page and a camera raw file into one folder and converts the folder in a single run,
// so two quite different readers serve the same batch.
TEST_F(CliTest, ConvertsAPdfPageAndACameraRawToJpeg) {
    const QString ps2pdf = QStandardPaths::findExecutable(QStringLiteral("ps2pdf"));
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (ps2pdf.isEmpty() || exiftool.isEmpty() || !dngfix::haveDngTools())
        GTEST_SKIP() << "ghostscript, exiftool or python3-tifffile missing";
    QDir().mkpath(path(QStringLiteral("in")));
    // A page of 200 x 100 points filled with blue. At 72 dots per inch a point is a pixel, which
    // gives the 2:1 shape checked below.
    const QString ps = writeFile(QStringLiteral("in/page.ps"),
                                 "%!PS\n<< /PageSize [200 100] >> setpagedevice\n"
                                 "0 0 1 setrgbcolor 0 0 200 100 rectfill showpage\n");
    const QString pdf = path(QStringLiteral("in/page.pdf")), dng = path(QStringLiteral("in/shot.dng"));
    ASSERT_EQ(QProcess::execute(ps2pdf, {ps, pdf}), 0);
    // The whole folder is the input, so the PostScript source has to go, or it would be picked up
    // beside the PDF made from it.
    QFile::remove(ps);
    ASSERT_TRUE(dngfix::makeDng(dng.toStdString()));
    // Writes two tags into the raw file so that there is something known to look for in the JPEG.
    ASSERT_EQ(QProcess::execute(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-ISO=400"), QStringLiteral("-Artist=Ann Example"), dng}),
              0);
    const RunResult r = run({QStringLiteral("-cli"), preset(path(QStringLiteral("out"))), path(QStringLiteral("in")),
                             QStringLiteral("-ini"), ini()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // 200 x 100 pixels at 72 dpi, then 64 on the longest side.
    EXPECT_EQ(imageSize(path(QStringLiteral("out/page_s.jpg"))), QSize(64, 32)) << r.err.toStdString();
    EXPECT_EQ(imageSize(path(QStringLiteral("out/shot_s.jpg"))), QSize(64, 48)) << r.err.toStdString();
    // The camera's tags travel with the picture.
    QProcess tags;
    tags.start(exiftool, {QStringLiteral("-s3"), QStringLiteral("-ISO"), QStringLiteral("-Artist"),
                          path(QStringLiteral("out/shot_s.jpg"))});
    ASSERT_TRUE(tags.waitForFinished(120000));
    // With -s3 exiftool prints bare values, one to a line in the order asked for, so a lost tag or
    // a changed order breaks the comparison.
    EXPECT_EQ(QString::fromUtf8(tags.readAllStandardOutput()), QStringLiteral("400\nAnn Example\n"));
}

// The write settings' keep switches narrow what "keep metadata" keeps, as
// exiftool reads the results.
TEST_F(CliTruthTest, KeepSwitchesOfTheFormatSettingsNarrowKeepMeta) {
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (exiftool.isEmpty() || convert.isEmpty()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    QDir().mkpath(path(QStringLiteral("in")));
    const QString input = path(QStringLiteral("in/tagged.jpg"));
    // A fresh picture without a profile or tags, so the metadata looked for later is what the next
    // call adds.
    ASSERT_EQ(QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("16x12"),
                                          QStringLiteral("gradient:red-blue"), input}),
              0);
    // One tag or pair for each place to be told apart: position and artist in Exif, the title in
    // XMP, the keyword in IPTC. 52.5 degrees north is printed as 52 deg 30' because half a degree
    // is 30 minutes.
    ASSERT_EQ(QProcess::execute(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-GPSLatitude=52.5"), QStringLiteral("-GPSLatitudeRef=N"),
                                           QStringLiteral("-Artist=Ann Example"), QStringLiteral("-XMP-dc:Title=Harbour"),
                                           QStringLiteral("-IPTC:Keywords=quay"), input}),
              0);
    // A switch set to false takes away its own kind only: without Exif the position and artist go
    // while title and keyword stay. The last row shows that the switches only narrow:
    // keepEXIF="true" brings nothing back when keepMeta is false.
    const struct {
        const char* keep;  // attributes of FORMATS_SETTINGS
        const char* meta;  // keepMeta
        const char* expected;  // GPS latitude, artist, title, keywords as exiftool prints them
    } cases[] = {
        {"", "true", "52 deg 30' 0.00\" N\nAnn Example\nHarbour\nquay\n"},
        {" keepEXIF=\"false\"", "true", "Harbour\nquay\n"},
        {" keepXMP=\"0\" keepIPTC=\"false\"", "true", "52 deg 30' 0.00\" N\nAnn Example\n"},
        {" keepEXIF=\"true\"", "false", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        QDir(path(QStringLiteral("out"))).removeRecursively();
        // The output sets no file name, so the result keeps the input's name, and with it in a
        // folder of its own the tagged original is left alone.
        const QString preset = writeFile(
            QStringLiteral("keep.qvb"), "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Negative/>\n"
                                        "<Output format=\"JPEG\" folder=\"" + path(QStringLiteral("out")).toUtf8() +
                                            "\"><Options keepMeta=\"" + c.meta + "\"/><FORMATS_SETTINGS" + c.keep +
                                            "/></Output>\n</Tarvel_script>\n");
        const RunResult r = run({QStringLiteral("-cli"), preset, input});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        QProcess tags;
        // exiftool prints nothing for a tag that is absent, so the expected text simply gets
        // shorter by the lines of the dropped tags.
        tags.start(exiftool, {QStringLiteral("-s3"), QStringLiteral("-GPSLatitude"), QStringLiteral("-Artist"),
                              QStringLiteral("-XMP-dc:Title"), QStringLiteral("-IPTC:Keywords"),
                              path(QStringLiteral("out/tagged.jpg"))});
        ASSERT_TRUE(tags.waitForFinished(120000));
        EXPECT_EQ(QString::fromUtf8(tags.readAllStandardOutput()), QLatin1String(c.expected));
    }
}

// Standard error holds the report's lines and nothing else: no toolkit
// warning (none of a missing XDG_RUNTIME_DIR), no encoder's own notes, and
// every note on an input on its input's line.
namespace {
// What ImageMagick reads of a file: its depth per sample, its colours and
// its kind ("Bilevel", "Grayscale", "Palette"...); false when it cannot read it.
bool magickFacts(const QString& file, int* depth, int* colours, QString* kind = nullptr) {
    const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
    if (identify.isEmpty()) return false;
    QProcess p;
    // The [0] picks the first frame, so a file with several gives one line of facts and not
    // several run together.
    p.start(identify, {QStringLiteral("-format"), QStringLiteral("%z %k %[type]\n"), file + QStringLiteral("[0]")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return false;
    const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    // Returns before anything is stored, so on failure the caller's variables keep the values they
    // had.
    if (parts.size() != 3) return false;
    *depth = parts[0].toInt();
    *colours = parts[1].toInt();
    if (kind) *kind = parts[2];
    return true;
}

// One input's lines in a report: its notes, its result and its size line.
struct InputLines {
    QStringList notes;
    // The written file's path, taken from its "saved" line; empty as long as no such line was
    // seen.
    QString output;
    QString sizeLine;
    // Set by a line that names a file in the output folder with a result other than "saved".
    bool failed = false;
};
}  // namespace

// Standard error holds the report's lines alone, and each says what is true
// of the files: a note on a reduction stands where the written file has
// less than its input (and only there), a size line gives the files' sizes.
TEST_F(CliTest, StandardErrorHoldsOnlyTheReportsLines) {
    QDir().mkpath(path(QStringLiteral("in")));
    // Alpha runs from 100 in the top row to 235 in the bottom one, so every pixel is partly
    // transparent and none fully. The colour channels stay within 0 to 255 at each corner, for
    // instance blue from 200 down to 16.
    QImage colour(24, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) colour.setPixel(x, y, qRgba(x * 10, y * 15, 200 - x * 8, 100 + y * 9));
    // Only two colours, neither of them grey, though stored with 24 bits. A note that colours were
    // reduced would be untrue for a writer that can hold two.
    QImage fewColours(24, 16, QImage::Format_RGB888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) fewColours.setPixel(x, y, x < 12 ? qRgb(200, 30, 40) : qRgb(20, 40, 220));
    // Grey levels in a palette.
    QImage greyPalette(24, 16, QImage::Format_Indexed8);
    // Two greys that are not black and white: 102 and 255. A writer of pure black and white loses
    // something here, a writer of greys does not.
    greyPalette.setColorTable({qRgb(102, 102, 102), qRgb(255, 255, 255)});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) greyPalette.setPixel(x, y, x < 12 ? 0 : 1);
    // One picture for each kind of pixel storage. A name ending in 16.png marks 16 bits per
    // channel; the checks further down rely on that ending.
    const struct {
        const char* name;
        QImage picture;
    } inputs[] = {
        {"bilevel.png", colour.convertToFormat(QImage::Format_Mono)},
        {"greypalette.png", greyPalette},
        {"palette.png", colour.convertToFormat(QImage::Format_Indexed8)},
        {"grey.png", colour.convertToFormat(QImage::Format_Grayscale8)},
        {"grey16.png", colour.convertToFormat(QImage::Format_Grayscale16)},
        {"rgb.png", colour.convertToFormat(QImage::Format_RGB888)},
        {"two.png", fewColours},
        {"rgba.png", colour},
        {"rgba16.png", colour.convertToFormat(QImage::Format_RGBA64)},
    };
    QStringList files;
    for (const auto& in : inputs) {
        files << path(QStringLiteral("in/") + QLatin1String(in.name));
        ASSERT_TRUE(in.picture.save(files.last())) << in.name;
    }
    QProcessEnvironment env = programEnvironment();
    // Without this variable toolkits like to print a warning, which would then show up as a line
    // that is not part of the report.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString root = path(QString());
    // Captures the input's path, which the lines that follow are assigned to. The three numbers
    // are width, height and depth.
    const QRegularExpression loadedLine(QStringLiteral("^(\\S.*) \\d+x\\d+x\\d+ : loaded$"));
    const QRegularExpression pageLine(QStringLiteral("^\\S.* : \\S.*$"));
    // Two tabs, the size before, an arrow, the size after and the change in percent, for instance
    // ending in (-12%).
    const QRegularExpression sizeLine(QStringLiteral("^\\t\\t.+ -> .+ \\([+-]?\\d+%\\)$"));
    const QRegularExpression countLine(QStringLiteral("^[A-Z][a-z ]+: \\d+$"));
    const QRegularExpression heading(QStringLiteral("^([A-Z][a-z]+ (error|file)\\(s\\):|-+)$"));
    // Captures the number of colours, the optional words about a transparent one, and the writer's
    // name. The second capture is empty when no transparent colour is promised.
    const QRegularExpression reducedColours(QStringLiteral("^Reduced to (\\d+) colours(| and a transparent one), the most the (\\S+) writer takes$"));
    const QRegularExpression madeGrey(QStringLiteral("^Made grey in (\\d+) levels, the most the (\\S+) writer takes$"));
    const QRegularExpression madeBilevel(QStringLiteral("^Made black and white, all the (\\S+) writer takes$"));
    const QRegularExpression refused(QStringLiteral("^The (\\S+) writer cannot take .* picture of \\d+ x \\d+ pixels$"));
    const QRegularExpression alphaLost(QStringLiteral("^The (\\S+) writer cannot keep transparency: the transparent parts show white$"));
    const QRegularExpression clearKept(QStringLiteral(
        "^The (\\S+) writer keeps only fully transparent pixels: partly transparent ones were composed on white$"));
    for (const char* format : {"BMP", "GIF", "PBM", "PGM", "PNG", "TIFF", "HEIC", "DEGAS"}) {
        SCOPED_TRACE(format);
        const QString out = path(QStringLiteral("out_") + QLatin1String(format));
        // No action at all: an output element with a format is enough to make a usable script, so
        // whatever differs in the result comes from the writer.
        const QString script = writeFile(QStringLiteral("%1.qvb").arg(QLatin1String(format)),
                                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" "
                                         "name=\"t\"><Output folder=\"" + out.toUtf8() + "\" format=\"" + format +
                                             "\"><Options overwrite=\"0\"/></Output></Tarvel_script>\n");
        const RunResult r = runProgram(QStringList{QStringLiteral("-cli"), script} + files, env);
        // Asks only that the program ended normally. The exit status is left open because a writer
        // may rightly refuse some of the pictures.
        ASSERT_TRUE(r.ran) << r.err.toStdString();
        bool inFailureList = false;
        QMap<QString, InputLines> said;
        QString current;
        // Reads the report as a small state machine. A "loaded" line makes its file the current
        // one, and notes, result and size line go to that file until the next "loaded" line. Paths
        // under an error heading are set apart, and a blank line ends such a list.
        for (const QString& line : r.err.split(QLatin1Char('\n'))) {
            if (line.isEmpty()) {
                inFailureList = false;
                continue;
            }
            if (heading.match(line).hasMatch()) {
                // A heading such as "Loading error(s):" opens a list of bare paths, while the row
                // of dashes, which has no colon, does not.
                inFailureList = line.endsWith(QLatin1Char(':'));
                continue;
            }
            const bool listed = inFailureList && line.startsWith(root);
            // Every line that is neither blank nor a heading has to fit one of four forms: a path
            // in an error list, a path with a result or note, a size line or a count. Anything
            // else, such as a library's warning, fails with the whole report printed.
            EXPECT_TRUE(listed || (line.startsWith(root) && pageLine.match(line).hasMatch()) ||
                        sizeLine.match(line).hasMatch() || countLine.match(line).hasMatch())
                << "not a report line: " << line.toStdString() << "\n" << r.err.toStdString();
            if (listed) continue;
            const QRegularExpressionMatch loaded = loadedLine.match(line);
            if (loaded.hasMatch()) {
                current = loaded.captured(1);
            } else if (!current.isEmpty() && line.startsWith(current + QStringLiteral(" : "))) {
                // Skips the path and the three characters " : " to leave the bare note.
                said[current].notes << line.mid(current.size() + 3);
            } else if (!current.isEmpty() && line.endsWith(QStringLiteral(" : saved"))) {
                // Cuts off " : saved", which is eight characters, and keeps the path.
                said[current].output = line.chopped(8);
            } else if (!current.isEmpty() && sizeLine.match(line).hasMatch()) {
                said[current].sizeLine = line;
            } else if (!current.isEmpty() && line.startsWith(out)) {
                // Reached only by lines not ending in " : saved", so a file in the output folder
                // named here was not written.
                said[current].failed = true;
            }
        }
        for (const QString& input : files) {
            SCOPED_TRACE(input.toStdString());
            // An input that never appeared gets an empty entry, so the checks on notes and sizes
            // have nothing to look at for it.
            const InputLines& lines = said.value(input);
            const bool deep = input.endsWith(QStringLiteral("16.png"));
            int inDepth = 0, inColours = 0, outDepth = 0, outColours = 0;
            QString inKind, outKind;
            const bool readsIn = magickFacts(input, &inDepth, &inColours, &inKind);
            // Both facts are optional: ImageMagick may lack a reader for the format, and a refused
            // picture has no file. Checks that need them stand behind readsIn and readsOut.
            const bool readsOut = !lines.output.isEmpty() && magickFacts(lines.output, &outDepth, &outColours, &outKind);
            if (!lines.output.isEmpty()) {
                // Built from the sizes found on disk, so the reported line must agree with the
                // real files and not with some figure taken before writing ended.
                EXPECT_EQ(lines.sizeLine, sizeChangeLine(QFileInfo(input).size(), QFileInfo(lines.output).size(),
                                                         fileSizeText));
            }
            bool depthNote = false;
            for (const QString& note : lines.notes) {
                SCOPED_TRACE(note.toStdString());
                const QRegularExpressionMatch colours = reducedColours.match(note);
                const QRegularExpressionMatch bilevel = madeBilevel.match(note);
                const QRegularExpressionMatch grey = madeGrey.match(note);
                const QRegularExpressionMatch refusal = refused.match(note);
                if (note == QStringLiteral("Reduced to 8 bits per channel: %1 takes no more").arg(QLatin1String(format))) {
                    depthNote = true;
                    EXPECT_TRUE(deep);
                    if (readsOut) {
                        // The claim must be true of the file as well: a result that still has 16
                        // bits would make the note wrong.
                        EXPECT_LT(outDepth, 16);
                    }
                } else if (colours.hasMatch()) {
                    EXPECT_EQ(colours.captured(3), QLatin1String(format));
                    if (readsIn) {
                        // Strictly more: an input that already fits within the limit loses no
                        // colours, and a note about it would be false.
                        EXPECT_GT(inColours, colours.captured(1).toInt());
                    }
                    if (readsOut) {
                        // When the note speaks of an additional transparent colour, the comparison
                        // adds one: a note of 255 colours and a transparent one allows 256.
                        EXPECT_LE(outColours, colours.captured(1).toInt() + !colours.captured(2).isEmpty());
                    }
                } else if (bilevel.hasMatch()) {
                    EXPECT_EQ(bilevel.captured(1), QLatin1String(format));
                    if (readsIn) {
                        // A picture that was black and white from the start loses nothing, so the
                        // note must not appear for it.
                        EXPECT_NE(inKind, QStringLiteral("Bilevel"));
                    }
                    if (readsOut) {
                        EXPECT_LE(outColours, 2);
                    }
                } else if (grey.hasMatch()) {
                    EXPECT_EQ(grey.captured(2), QLatin1String(format));
                    // A grey picture within the levels would have lost nothing.
                    if (readsIn && grey.captured(1) == QLatin1String("256")) {
                        EXPECT_TRUE(inKind != QStringLiteral("Grayscale") && inKind != QStringLiteral("Bilevel"));
                    }
                    if (readsOut) {
                        EXPECT_TRUE(outKind == QStringLiteral("Grayscale") || outKind == QStringLiteral("Bilevel"));
                    }
                } else if (refusal.hasMatch()) {
                    EXPECT_EQ(refusal.captured(1), QLatin1String(format));
                    // A refusal has to be borne out by the rest of the report: a failure line for
                    // the output and no saved file.
                    EXPECT_TRUE(lines.failed && lines.output.isEmpty());
                } else if (alphaLost.match(note).hasMatch() || clearKept.match(note).hasMatch()) {
                    // Said where the input has transparency and the file keeps
                    // none of it, or only its fully transparent pixels.
                    const bool clearOnly = clearKept.match(note).hasMatch();
                    EXPECT_TRUE(note.startsWith(QStringLiteral("The %1 writer").arg(QLatin1String(format))));
                    if (readsIn) {
                        // ImageMagick adds "Alpha" to the type of a picture with transparency, so
                        // an input without it must not get such a note.
                        EXPECT_TRUE(inKind.contains(QStringLiteral("Alpha"))) << inKind.toStdString();
                    }
                    if (readsOut) {
                        // Some alpha may remain only where the note says that fully transparent
                        // pixels are kept; where it says transparency is lost, none may be left.
                        EXPECT_EQ(outKind.contains(QStringLiteral("Alpha")), clearOnly) << outKind.toStdString();
                    }
                } else {
                    // A note with new wording fails here on purpose: it needs a branch of its own
                    // that compares its claim with the files.
                    ADD_FAILURE() << "a note this test does not know how to check";
                }
            }
            // Depth is never lost without a word.
            if (deep && readsOut && outDepth < 16) {
                // The reverse of the check inside the loop, which only judges notes that were
                // given: this one catches a 16-bit input that was reduced without any note.
                EXPECT_TRUE(depthNote);
            }
        }
    }
}
