// The real program's headless batch over a three-page input: all pages into
// one file, a file per page where the format holds one, the skip check by the
// names the pages are written to, and a page that cannot be read.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "cli_fixture.h"
#include "tests/support/damaged_tiff.h"

namespace {

class CliPagesTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
        if (convert.isEmpty() || identify.isEmpty()) GTEST_SKIP() << "ImageMagick's convert and identify are missing";
    }
    // in/multi.tif: a red, a lime and a blue page of 8 x 6, with strips the damage helper can move.
    QString makeInput(bool breakSecondPage) {
        QDir(path(QStringLiteral("in"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("in")));
        const QString input = path(QStringLiteral("in/multi.tif"));
        EXPECT_EQ(QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("8x6"), QStringLiteral("xc:red"),
                                              QStringLiteral("xc:lime"), QStringLiteral("xc:blue"),
                                              QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("-compress"),
                                              QStringLiteral("none"), QStringLiteral("-define"),
                                              QStringLiteral("tiff:endian=lsb"), QStringLiteral("-define"),
                                              QStringLiteral("tiff:rows-per-strip=6"), input}),
                  0);
        if (breakSecondPage) {
            EXPECT_TRUE(breakSecondTiffPage(input));
        }
        return input;
    }
    QString preset(const QByteArray& format, const QByteArray& options) {
        return writeFile(QStringLiteral("p.qvb"),
                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"p\">\n<Output folder=\"" +
                             path(QStringLiteral("out")).toUtf8() + "\" filename=\"{Filename}\" format=\"" + format +
                             "\"><Options " + options + "/></Output>\n</Tarvel_script>\n");
    }
    // The files in out/, temporary ones included.
    QStringList outFiles() const {
        return QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // identify's "%m %w %h" of every page of a file, one line each.
    QStringList pagesOf(const QString& file) const {
        QProcess p;
        p.start(identify, {QStringLiteral("-format"), QStringLiteral("%m %w %h\\n"), file});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The middle pixel of one page as ImageMagick reads it.
    QRgb pixelOf(const QString& file, int page) const {
        QProcess p;
        p.start(convert, {file + QStringLiteral("[%1]").arg(page), QStringLiteral("-depth"), QStringLiteral("8"),
                          QStringLiteral("rgb:-")});
        p.waitForFinished(60000);
        const QByteArray rgb = p.readAllStandardOutput();
        const int at = (3 * 8 + 4) * 3;
        return rgb.size() < at + 3 ? 0 : qRgb(uchar(rgb[at]), uchar(rgb[at + 1]), uchar(rgb[at + 2]));
    }

    QString convert, identify;
};

const QRgb kPageColours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};

}  // namespace

TEST_F(CliPagesTest, AllPagesIntoOneFileAreReportedAndWrittenWholeOrNotAtAll) {
    struct Case {
        const char* what;
        bool broken;
        int status;
        QStringList errHas;
        QStringList outFiles;
    };
    const QString out = path(QStringLiteral("out/multi.tif"));
    const Case cases[] = {
        {"every page read", false, 0,
         {out + QStringLiteral(" : saved\n"),
          QStringLiteral("\nInput files: 1\nExtracted pages: 3\nNew files: 1\n\n")},
         {QStringLiteral("multi.tif")}},
        // The first page is read, the second is not: no two-page file is left, and the input fails once.
        {"second page unreadable", true, 1,
         {out + QStringLiteral(" : not written: not every page could be converted\n"),
          QStringLiteral("\nInput files: 1\nExtracted pages: 1\nFailed: 1\n\n")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QString input = makeInput(c.broken);
        const QByteArray original = bytesOf(input);
        const ProgramRun r = runProgram({QStringLiteral("-cli"), preset("TIFF", "overwrite=\"0\" multipage=\"true\""), input});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        for (const QString& s : c.errHas) EXPECT_TRUE(r.err.contains(s)) << s.toStdString() << "\n" << r.err.toStdString();
        EXPECT_EQ(outFiles(), c.outFiles);
        EXPECT_EQ(bytesOf(input), original);
        if (!c.broken) {
            EXPECT_EQ(pagesOf(out), (QStringList{QStringLiteral("TIFF 8 6"), QStringLiteral("TIFF 8 6"), QStringLiteral("TIFF 8 6")}));
            for (int page = 0; page < 3; ++page) EXPECT_EQ(pixelOf(out, page), kPageColours[page]) << page;
        }
    }
}

TEST_F(CliPagesTest, AOnePageWriterGetsAFilePerPageAndSaysSo) {
    const QString input = makeInput(false);
    const ProgramRun r = runProgram({QStringLiteral("-cli"), preset("GIF", "overwrite=\"0\" multipage=\"true\""), input});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(input + QStringLiteral(" : GIF holds one page: each page is written to a file of its own.\n")))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("holds one page")), 1);
    EXPECT_EQ(outFiles(), (QStringList{QStringLiteral("multi_p1.gif"), QStringLiteral("multi_p2.gif"),
                                       QStringLiteral("multi_p3.gif")}));
    for (int page = 0; page < 3; ++page) {
        const QString file = path(QStringLiteral("out/multi_p%1.gif").arg(page + 1));
        EXPECT_TRUE(r.err.contains(file + QStringLiteral(" : saved\n"))) << r.err.toStdString();
        // Each file holds its own page, read back by ImageMagick.
        EXPECT_EQ(pagesOf(file), QStringList{QStringLiteral("GIF 8 6")});
        EXPECT_EQ(pixelOf(file, 0), kPageColours[page]) << page;
    }
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("\nInput files: 1\nExtracted pages: 3\nNew files: 3\n\n")))
        << r.err.toStdString();
}

TEST_F(CliPagesTest, TheSkipCheckTestsTheNamesThePagesAreWrittenTo) {
    struct Case {
        const char* what;
        QStringList existing;  // in out/ before the run, each holding "old"
        QString counts;
        QStringList written;   // pages written, by number
    };
    const Case cases[] = {
        // An earlier run without all pages wrote multi.png: no page goes there.
        {"the unpaged name exists", {QStringLiteral("multi.png")},
         QStringLiteral("Extracted pages: 3\nNew files: 3\n"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}},
        {"one page's name exists", {QStringLiteral("multi_p2.png")},
         QStringLiteral("Extracted pages: 2\nNew files: 2\nSkipped: 1\n"), {QStringLiteral("1"), QStringLiteral("3")}},
        {"every page's name exists",
         {QStringLiteral("multi_p1.png"), QStringLiteral("multi_p2.png"), QStringLiteral("multi_p3.png")},
         QStringLiteral("Extracted pages: 0\nSkipped: 3\n"), {}},
    };
    // Deleting originals changes nothing of it: what is skipped is not read either way.
    for (const bool deleteOriginal : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << (deleteOriginal ? ", deleting originals" : ""));
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("out")));
        for (const QString& name : c.existing) writeFile(QStringLiteral("out/") + name, "old");
        const QString input = makeInput(false);
        const ProgramRun r = runProgram(
            {QStringLiteral("-cli"),
             preset("PNG", QByteArray("overwrite=\"2\" allPages=\"true\" delOrg=\"") + (deleteOriginal ? "true" : "false") +
                               "\""),
             input});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // An original with a page not converted stays.
        EXPECT_EQ(QFileInfo::exists(input), !deleteOriginal || c.written.size() < 3);
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("\nInput files: 1\n") + c.counts + QLatin1Char('\n')))
            << r.err.toStdString();
        for (const QString& name : c.existing) EXPECT_EQ(bytesOf(path(QStringLiteral("out/") + name)), QByteArray("old"));
        for (const QString& page : c.written) {
            const QString file = path(QStringLiteral("out/multi_p") + page + QStringLiteral(".png"));
            EXPECT_EQ(pixelOf(file, 0), kPageColours[page.toInt() - 1]) << file.toStdString();
        }
        EXPECT_EQ(outFiles().size(), c.existing.size() + c.written.size());
    }
}
