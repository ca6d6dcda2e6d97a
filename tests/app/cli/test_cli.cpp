// The real program's headless batch: scripts and lists from the command line,
// files written, exit status and console report.
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "cli_fixture.h"

namespace {
// Tests lay out their inputs under the fixture's directory, and run() starts the built brimsel
// binary on them as a separate process. They then judge the exit status, the two captured streams
// and the files left on disk. The asserted statuses are 0 when every input converts, 1 when a
// single input fails and 2 when the script or list cannot be used. preset() and ini() write to
// fixed names, so a later call in one test reuses the same script or settings file.
struct RunResult {
    // -1 stays in place when the process does not start, times out or crashes, so such a run
    // cannot match the 0, 1 or 2 a test expects.
    int status = -1;
    QString out, err;
};

class CliTest : public ScriptTest {
protected:
    // The three directory variables point into the test's own tree, while the rest of the
    // environment is inherited.
    RunResult run(const QStringList& arguments) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIMSEL_APP_DIR"), path(QStringLiteral("app")));
        env.insert(QStringLiteral("BRIMSEL_USER_CONFIG_DIR"), path(QStringLiteral("user")));
        env.insert(QStringLiteral("BRIMSEL_MACHINE_CONFIG_DIR"), path(QStringLiteral("machine")));
        // With both display variables gone the child finds no desktop session, and without
        // QT_QPA_PLATFORM it inherits no ready-made platform choice. The batch must cope with a
        // headless machine by itself.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), arguments);
        RunResult r;
        // After five minutes, or when the binary cannot start, the result goes back with status -1
        // and empty texts. QProcess's destructor then kills a child that is still running.
        if (!p.waitForFinished(300000)) return r;
        // exitCode() means nothing after a crash, so exitStatus() has to be asked first.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QString ini() { return writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n"); }

    // Makes inputs with ImageMagick; false when it is missing.
    bool makeImage(const QString& rel, const QStringList& convertArgs) {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty()) return false;
        // The output path goes last, where convert expects it. A nonzero exit also gives false, so
        // callers skip in that case too.
        return QProcess::execute(convert, convertArgs + QStringList{path(rel)}) == 0;
    }
    // A preset resizing to 64 pixels on the longest side into out/, as JPEG.
    QString preset(const QString& folder, const char* extraOutput = "", const char* name = "{Filename}_s") {
        // folder, name and extraOutput are pasted in without escaping and must already be valid
        // inside an XML tag. extraOutput holds whole attributes, such as format="pdf", and lands
        // in the opening Output tag.
        const QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
            "<Resize mode=\"1\" unit=\"0\" width=\"64\" height=\"64\" ratio=\"true\" orientation=\"false\" "
            "enlarge=\"0\" resample=\"7\" sizeM=\"1\" gamma_correct=\"false\"/>\n"
            "<Output folder=\"" + folder.toUtf8() + "\" filename=\"" + QByteArray(name) + "\" case=\"0\" startIndex=\"1\" " +
            extraOutput + "><Options overwrite=\"0\" keepMeta=\"true\"/><JPEG quality=\"80\"/></Output>\n"
            "</Tarvel_script>\n";
        return writeFile(QStringLiteral("s.qvb"), xml);
    }
    // A good answer looks like "64 32 JPEG" and splits into exactly three parts. If identify fails
    // or the file is of another type, the invalid QSize() comes back and differs from whatever
    // size a test expects.
    static QSize imageSize(const QString& file) {
        const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
        QProcess p;
        p.start(identify, {QStringLiteral("-format"), QStringLiteral("%w %h %m"), file});
        p.waitForFinished();
        const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
        if (parts.size() != 3 || parts[2] != QLatin1String("JPEG")) return QSize();
        return QSize(parts[0].toInt(), parts[1].toInt());
    }
};
}  // namespace

TEST_F(CliTest, UnusableScriptOrListEndsWithStatusTwo) {
    // A complete 1x1 picture: the P6 header followed by one RGB pixel of three bytes. The input is
    // good, so a failure must come from the script or list.
    const QString image = writeFile(QStringLiteral("a.ppm"), "P6\n1 1\n255\n\x10\x20\x30");
    const QString list = writeFile(QStringLiteral("list.txt"), image.toUtf8() + "\n");
    const QString text = writeFile(QStringLiteral("notes.qvb"), "hello there\n");
    const QString actionless = writeFile(QStringLiteral("empty.qvb"),
                                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"e\"/>\n");
    // Nesting that once overflowed the reader's stack; the output element
    // after it must not make the preset usable.
    const int n = 300000;
    // This is well-formed XML of about 2.1 MB: 300000 openings of 3 bytes and as many closings of
    // 4. Output sits directly under the root, where a reader that merely skipped the deep part
    // would find it.
    const QString deep = writeFile(QStringLiteral("deep.qvb"),
                                   "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"x\">" +
                                       QByteArray("<a>").repeated(n) + QByteArray("</a>").repeated(n) +
                                       "<Output/></Tarvel_script>");
    // message is a fragment the error text must contain. In the last row the script has no action
    // and the list is missing, and the text must still mention the list.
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
        // The complaint belongs on standard error; standard output stays empty.
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_EQ(QDir(path(QString())).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 0);
}

TEST_F(CliTest, ScriptAndListConvertImageMagickInputs) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/wide.jpg"), {QStringLiteral("-size"), QStringLiteral("400x200"),
                                                   QStringLiteral("gradient:red-blue")}) ||
        !makeImage(QStringLiteral("in/tall.png"), {QStringLiteral("-size"), QStringLiteral("90x300"),
                                                   QStringLiteral("plasma:fractal")}))
        GTEST_SKIP() << "ImageMagick is missing";
    // The test never creates out/, so the program has to make the folder itself.
    const QString script = preset(path(QStringLiteral("out")));
    // The list ends with a newline, which must not count as a third, empty entry: the summary
    // below expects two input files.
    const QString goodList = writeFile(QStringLiteral("good.txt"),
                                       (path(QStringLiteral("in/wide.jpg")) + QLatin1Char('\n') +
                                        path(QStringLiteral("in/tall.png")) + QLatin1Char('\n')).toUtf8());
    RunResult r = run({QStringLiteral("-cli"), script, QLatin1Char('@') + goodList, QStringLiteral("-ini"), ini()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The longest side becomes 64 and the other follows the ratio: 400x200 gives 64x32, and 90x300
    // gives 19.2, rounded to 19, by 64.
    EXPECT_EQ(imageSize(path(QStringLiteral("out/wide_s.jpg"))), QSize(64, 32));
    EXPECT_EQ(imageSize(path(QStringLiteral("out/tall_s.jpg"))), QSize(19, 64));
    EXPECT_TRUE(r.err.contains(QStringLiteral("wide.jpg 400x200x24 : loaded"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("\nInput files: 2\nExtracted pages: 2\nNew files: 2\n")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("-----")));

    // A file that is no image fails alone: status 1, listed in the summary.
    const QString bad = writeFile(QStringLiteral("in/bad.jpg"), "no picture here");
    // This list has no newline at its end, so the last path must be read without one.
    const QString mixedList =
        writeFile(QStringLiteral("mixed.txt"), (bad + QLatin1Char('\n') + path(QStringLiteral("in/wide.jpg"))).toUtf8());
    // It reuses the script and output folder of the first run. wide_s.jpg therefore exists
    // already, which is why one overwritten file is expected; the order of the two runs matters.
    r = run({QStringLiteral("-cli"), script, QLatin1Char('@') + mixedList, QStringLiteral("-ini"), ini()});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Loading error(s):\n") + bad)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Overwritten: 1"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/bad_s.jpg"))));
}

TEST_F(CliTest, EmptyFormatKeepsEachInputsFormat) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/p.png"), {QStringLiteral("-size"), QStringLiteral("100x50"),
                                                QStringLiteral("xc:green")}))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString script = preset(path(QStringLiteral("kept")), "format=\"\"");
    // The input is the folder, not a file, so the program must find p.png in it. The JPEG options
    // in the preset must not turn the result into a JPEG.
    const RunResult r = run({QStringLiteral("-cli"), script, path(QStringLiteral("in"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("kept/p_s.png")))) << r.err.toStdString();
}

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
    // The emf start contains zero bytes, so its length is given explicitly; a plain C string would
    // end after the first byte.
    const Want wants[] = {
        {"pdf", "pdf", QByteArrayLiteral("%PDF-1.4 \n")},
        {"ps", "ps", QByteArrayLiteral("%!PS-Adobe-3.0 EPSF-3.0\n")},
        {"emf", "emf", QByteArray("\x01\0\0\0", 4)},
        {"raw", "raw", QByteArray()},
    };
    for (const Want& w : wants) {
        const QString folder = path(QStringLiteral("out_") + QLatin1String(w.format));
        // The temporary string lives until preset() returns, and by then its text has been copied
        // into the XML.
        const QString script = preset(folder, (std::string("format=\"") + w.format + "\"").c_str());
        const RunResult r = run({QStringLiteral("-cli"), script, path(QStringLiteral("in/photo.jpg"))});
        EXPECT_EQ(r.status, 0) << w.format << ": " << r.err.toStdString();
        QFile out(folder + QStringLiteral("/photo_s.") + QLatin1String(w.extension));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << w.format << ": " << r.err.toStdString();
        const QByteArray bytes = out.readAll();
        EXPECT_TRUE(bytes.startsWith(w.start)) << w.format;
        // 120x60 shrinks to 64x32, and three bytes per pixel make 6144. The exact size leaves no
        // room for a header or row padding.
        if (QLatin1String(w.format) == QLatin1String("raw")) EXPECT_EQ(bytes.size(), 64 * 32 * 3);
        if (QLatin1String(w.format) == QLatin1String("pdf")) {
            const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
            // qpdf is optional: without it the PDF is judged by its first bytes alone.
            if (!qpdf.isEmpty()) EXPECT_EQ(QProcess::execute(qpdf, {QStringLiteral("--check"), out.fileName()}), 0);
        }
    }
}

TEST_F(CliTest, NameTemplateCannotLeaveTheOutputFolder) {
    QDir().mkpath(path(QStringLiteral("in")));
    if (!makeImage(QStringLiteral("in/p.png"), {QStringLiteral("-size"), QStringLiteral("30x20"),
                                                QStringLiteral("xc:red")}))
        GTEST_SKIP() << "ImageMagick is missing";
    // From deep/out, two steps up would land in the test's root and one step up in deep/. Both
    // places are checked below. The exit status is left open, since refusing the name and changing
    // it are both acceptable.
    const QString script = preset(path(QStringLiteral("deep/out")), "", "../../{Filename}_escaped");
    const RunResult r = run({QStringLiteral("-cli"), script, path(QStringLiteral("in/p.png"))});
    // Whatever becomes of the name, the file stays under the chosen folder.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("p_escaped.jpg"))));
    EXPECT_FALSE(r.err.contains(path(QStringLiteral("p_escaped.jpg")))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("deep/p_escaped.jpg"))));
}
