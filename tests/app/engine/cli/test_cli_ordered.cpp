// The real program's headless batch converting several inputs at once: over
// a folder of mixed files (good, broken, not pictures, several pages, names
// that clash, targets that exist) it writes the same files, prints the same
// report and ends with the same status as converting one input after
// another; stopped in the middle, it is that run stopped at some input.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <functional>

#include <sys/types.h>
#include <unistd.h>

#include "cli_fixture.h"

namespace {

// Noise that compresses badly, so that pictures of one size take a while.
QImage noise(int width, int height, int seed, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    quint32 v = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            v = v * 1664525u + 1013904223u;
            image.setPixel(x, y, format == QImage::Format_Grayscale8 ? (v >> 24) : qRgba(v >> 24, v >> 16, v >> 8, (x + y) & 1 ? 255 : 40));
        }
    return image;
}

class CliOrderedTest : public ScriptTest {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("share")));
        return env;
    }
    // The settings store beside the program: so many inputs at once.
    void setInputsAtOnce(int count) {
        writeFile(QStringLiteral("app/brimsel.ini"),
                  "[Convert]\nuseCore=true\ncoreCount=" + QByteArray::number(count) + "\n");
    }
    void clean() {
        for (const char* folder : {"in", "out", "share"}) QDir(path(QLatin1String(folder))).removeRecursively();
        for (const char* folder : {"in", "out"}) QDir().mkpath(path(QLatin1String(folder)));
    }
    // Every file under the folders the batch may touch, by path, with its bytes.
    QMap<QString, QByteArray> files() const {
        QMap<QString, QByteArray> all;
        for (const char* folder : {"in", "out", "share"}) {
            QDir dir(path(QLatin1String(folder)));
            const QStringList found = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
            for (const QString& name : found) all.insert(QLatin1String(folder) + QLatin1Char('/') + name, bytesOf(dir.filePath(name)));
            for (const QString& sub : {QStringLiteral("Trash/files"), QStringLiteral("Trash/info")}) {
                QDir trash(dir.filePath(sub));
                for (const QString& name : trash.entryList(QDir::Files, QDir::Name)) {
                    QByteArray bytes = bytesOf(trash.filePath(name));
                    // The trash records when a file went there.
                    const int at = bytes.indexOf("DeletionDate=");
                    if (at >= 0) bytes.truncate(at);
                    all.insert(QLatin1String(folder) + QLatin1Char('/') + sub + QLatin1Char('/') + name, bytes);
                }
            }
        }
        return all;
    }
    ProgramRun run(const QStringList& arguments) const { return runProgram(arguments, environment()); }

    // A resize into out/ with these output and option attributes.
    QString preset(const QByteArray& output, const QByteArray& options) {
        return writeFile(QStringLiteral("t.qvb"),
                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                         "<Resize mode=\"1\" unit=\"0\" width=\"160\" height=\"160\" ratio=\"true\" orientation=\"false\" "
                         "enlarge=\"0\" resample=\"7\" sizeM=\"1\" gamma_correct=\"false\"/>\n<Output folder=\"" +
                             path(QStringLiteral("out")).toUtf8() + "\" " + output + "><Options " + options +
                             "/></Output>\n</Tarvel_script>\n");
    }

    // A file of pages of noise, through ImageMagick; false when it could not be made.
    bool filesOfPages(const QString& name, int pages, int width, int height, int seed) {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty()) return false;
        QDir().mkpath(path(QStringLiteral("made")));
        QStringList arguments;
        for (int i = 0; i < pages; ++i)
            arguments << writeFile(QStringLiteral("made/page%1.png").arg(i),
                                   encoded(noise(width, height, seed + i), "PNG"));
        arguments << path(name);
        const bool made = QProcess::execute(convert, arguments) == 0;
        QDir(path(QStringLiteral("made"))).removeRecursively();
        return made;
    }

    // The mixed folder; false when ImageMagick, which makes the files of pages, is missing.
    bool makeInputs() {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty()) return false;
        // The large one first: the ones after it are done before it is.
        writeFile(QStringLiteral("in/a0_large.png"), encoded(noise(1400, 1000, 1), "PNG"));
        writeFile(QStringLiteral("in/a.png"), encoded(noise(300, 200, 2), "PNG"));
        writeFile(QStringLiteral("in/a.jpg"), encoded(noise(300, 200, 3), "JPEG"));
        writeFile(QStringLiteral("in/b.png"), encoded(noise(64, 48, 4, QImage::Format_Grayscale8), "PNG"));
        writeFile(QStringLiteral("in/c.bmp"), encoded(noise(120, 90, 5), "BMP"));
        writeFile(QStringLiteral("in/d.png"), encoded(noise(200, 100, 6, QImage::Format_ARGB32), "PNG"));
        const QByteArray whole = encoded(noise(200, 150, 7), "PNG");
        writeFile(QStringLiteral("in/e_cut.png"), whole.left(whole.size() / 2));
        writeFile(QStringLiteral("in/f_text.png"), "not a picture at all\n");
        writeFile(QStringLiteral("in/g.jpg"), encoded(noise(500, 400, 8), "JPEG"));
        // Files of pages, their pages converted at once: one large enough to
        // overlap, one of small frames.
        if (!filesOfPages(QStringLiteral("in/h_pages.tif"), 5, 320, 240, 20) ||
            !filesOfPages(QStringLiteral("in/j_frames.gif"), 4, 90, 60, 30))
            return false;
        for (int i = 0; i < 6; ++i)
            writeFile(QStringLiteral("in/k%1.png").arg(i), encoded(noise(180 + 40 * i, 120, 10 + i), "PNG"));
        return true;
    }
    QStringList inputs() const {
        QStringList all;
        for (const QString& name : QDir(path(QStringLiteral("in"))).entryList(QDir::Files, QDir::Name))
            all << path(QStringLiteral("in/") + name);
        return all;
    }

    // Runs the preset over the folder made afresh, with these files already
    // in out/, one input at a time or several; what the run left and said.
    struct Outcome {
        ProgramRun run;
        QMap<QString, QByteArray> files;
    };
    Outcome convertFolder(const QString& script, const QStringList& existing, int atOnce) {
        clean();
        EXPECT_TRUE(makeInputs());
        for (const QString& name : existing) writeFile(QStringLiteral("out/") + name, "there before\n");
        setInputsAtOnce(atOnce);
        Outcome o;
        o.run = run(QStringList{QStringLiteral("-cli"), script} + inputs());
        o.files = files();
        return o;
    }

    // The report up to the summary: one block for each result.
    static QStringList reportBlocks(const QString& err) {
        return err.left(err.indexOf(QStringLiteral("\nInput files:"))).split(QStringLiteral("\n\n"));
    }

    // The program with these arguments, several at once, stopped by a signal
    // once it said it saved a result: what it said and its status.
    ProgramRun runStoppedAfterASave(const QStringList& arguments) {
        setInputsAtOnce(4);
        ProgramRun stopped;
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(brimselProgram(), arguments);
        p.setReadChannel(QProcess::StandardError);
        if (!p.waitForStarted()) return stopped;
        QByteArray err;
        while (!err.contains(" : saved") && p.waitForReadyRead(60000)) err += p.readAllStandardError();
        EXPECT_TRUE(err.contains(" : saved")) << err.toStdString();
        EXPECT_GT(p.processId(), 0) << "the batch ended before it could be stopped\n" << err.toStdString();
        if (p.processId() > 0) ::kill(pid_t(p.processId()), SIGINT);
        stopped.ran = p.waitForFinished(120000);
        err += p.readAllStandardError();
        stopped.err = QString::fromUtf8(err);
        stopped.status = p.exitCode();
        return stopped;
    }

    // A stopped run's report against the whole run's blocks: the results
    // before the stop, each as the whole run reported it; the one in hand
    // (of inHand), if any, read and said so; none after it. Returns how many
    // results were reached.
    int expectStoppedReport(const ProgramRun& stopped, const QStringList& wholeBlocks, int inputs, int results,
                            const std::function<QString(int result)>& inHand) {
        const QString& text = stopped.err;
        EXPECT_EQ(stopped.status, 128 + SIGINT) << text.toStdString();
        QString body = text.left(text.indexOf(QStringLiteral("\nInput files:")));
        body.remove(QStringLiteral("Stopping after the page in hand; a second signal ends at once.\n"));
        int reached = 0;
        while (reached < results && body.startsWith(wholeBlocks.at(reached) + QStringLiteral("\n\n"))) {
            body = body.mid(wholeBlocks.at(reached).size() + 2);
            ++reached;
        }
        EXPECT_GT(reached, 0) << text.toStdString();
        EXPECT_LT(reached, results) << "the stop came after the last result\n" << text.toStdString();
        if (reached < 1 || reached >= results) return reached;
        if (!body.isEmpty()) {
            EXPECT_EQ(body,
                      wholeBlocks.at(reached).section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n') + inHand(reached) +
                          QStringLiteral(" : Stopped before this page was saved; it is counted as not reached.\n"))
                << text.toStdString();
        }
        EXPECT_TRUE(text.endsWith(
            QStringLiteral("Input files: %1\nExtracted pages: %2\nNew files: %3\nNot reached (stopped): %4\n\n")
                .arg(inputs)
                .arg(reached + (body.isEmpty() ? 0 : 1))
                .arg(reached)
                .arg(results - reached)))
            << text.toStdString();
        return reached;
    }
};

}  // namespace

TEST_F(CliOrderedTest, SeveralInputsAtOnceWriteAndReportWhatOneAfterAnotherDoes) {
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (it makes the file of pages)";
    const struct Case {
        const char* what;
        QByteArray output, options;
        QStringList existing;
    } cases[] = {
        {"renamed clashes, every page to a file", "filename=\"{Filename}\" format=\"PNG\"",
         "overwrite=\"3\" allPages=\"true\"", {QStringLiteral("b.png"), QStringLiteral("k2.png")}},
        {"skipped by name alone before loading", "filename=\"{Filename}_s\" format=\"BMP\"", "overwrite=\"2\"",
         {QStringLiteral("a_s.bmp"), QStringLiteral("g_s.bmp"), QStringLiteral("k4_s.bmp")}},
        {"numbered names, originals to the trash", "filename=\"img_$$$\" format=\"PNG\"",
         "overwrite=\"0\" delOrg=\"true\"", {}},
        {"keep the smaller, renamed", "filename=\"{Filename}\" format=\"BMP\"", "overwrite=\"3\" checkFilesize=\"true\"",
         {QStringLiteral("c.bmp"), QStringLiteral("k1.png")}},
        {"pages into one file, skipped clashes", "filename=\"{Filename}\" format=\"TIFF\"",
         "overwrite=\"2\" multipage=\"true\"", {QStringLiteral("a.tif")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString script = preset(c.output, c.options);
        const Outcome one = convertFolder(script, c.existing, 1);
        const Outcome four = convertFolder(script, c.existing, 4);
        ASSERT_TRUE(one.run.ran) << one.run.err.toStdString();
        EXPECT_EQ(four.run.status, one.run.status);
        EXPECT_EQ(four.run.err, one.run.err);
        EXPECT_EQ(four.run.out, one.run.out);
        EXPECT_EQ(four.files.keys(), one.files.keys());
        EXPECT_TRUE(four.files == one.files);
        // The folder holds what the run said: each kind of outcome is there.
        EXPECT_TRUE(one.run.err.contains(QStringLiteral("Loading error(s):"))) << one.run.err.toStdString();
    }
}

TEST_F(CliOrderedTest, AStopInTheMiddleIsOneAfterAnotherStoppedAtAnInput) {
    // Pictures that take a moment each, so that a stop after the first result falls mid-way.
    const int inputs = 24;
    const QString script = preset("filename=\"{Filename}\" format=\"PNG\"", "overwrite=\"0\" delOrg=\"true\"");
    const auto input = [&](int i) { return path(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0'))); };
    const auto makeFolder = [&] {
        clean();
        for (int i = 0; i < inputs; ++i)
            writeFile(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0')), encoded(noise(900, 700, i), "PNG"));
    };
    QStringList arguments{QStringLiteral("-cli"), script};
    for (int i = 0; i < inputs; ++i) arguments << input(i);
    makeFolder();
    setInputsAtOnce(1);
    const ProgramRun whole = run(arguments);
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    const QMap<QString, QByteArray> wholeFiles = files();
    const QStringList wholeBlocks = reportBlocks(whole.err);
    ASSERT_EQ(wholeBlocks.size(), inputs + 1) << whole.err.toStdString();

    makeFolder();
    const ProgramRun stopped = runStoppedAfterASave(arguments);
    ASSERT_TRUE(stopped.ran);
    const int reached = expectStoppedReport(stopped, wholeBlocks, inputs, inputs, input);
    const QMap<QString, QByteArray> now = files();
    for (int i = 0; i < inputs; ++i) {
        const QString name = QStringLiteral("p%1.png").arg(i, 2, 10, QLatin1Char('0'));
        const QString result = QStringLiteral("out/") + name, original = QStringLiteral("in/") + name,
                      trashed = QStringLiteral("share/Trash/files/") + name;
        if (i < reached) {
            EXPECT_EQ(now.value(result), wholeFiles.value(result)) << name.toStdString();
            EXPECT_EQ(now.value(trashed), wholeFiles.value(trashed)) << name.toStdString();
            EXPECT_FALSE(now.contains(original)) << name.toStdString();
        } else {
            EXPECT_FALSE(now.contains(result)) << name.toStdString();
            EXPECT_TRUE(now.contains(original)) << name.toStdString();
        }
    }
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), reached);
}

TEST_F(CliOrderedTest, AStopInAFileOfPagesIsOneAfterAnotherStoppedAtAPage) {
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (it makes the file of pages)";
    // Pages that take a moment each, so that a stop after the first result falls mid-way.
    const int pages = 24;
    const QString script =
        preset("filename=\"{Filename}\" format=\"PNG\"", "overwrite=\"0\" delOrg=\"true\" allPages=\"true\"");
    const QString input = path(QStringLiteral("in/scan.tif"));
    const auto makeFolder = [&] {
        clean();
        ASSERT_TRUE(filesOfPages(QStringLiteral("in/scan.tif"), pages, 900, 700, 40));
    };
    const QStringList arguments{QStringLiteral("-cli"), script, input};
    makeFolder();
    setInputsAtOnce(1);
    const ProgramRun whole = run(arguments);
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    const QMap<QString, QByteArray> wholeFiles = files();
    ASSERT_FALSE(wholeFiles.contains(QStringLiteral("in/scan.tif"))) << "the whole run keeps its original";
    const QStringList wholeBlocks = reportBlocks(whole.err);
    ASSERT_EQ(wholeBlocks.size(), pages + 1) << whole.err.toStdString();

    makeFolder();
    const QByteArray original = bytesOf(input);
    const ProgramRun stopped = runStoppedAfterASave(arguments);
    ASSERT_TRUE(stopped.ran);
    const int reached = expectStoppedReport(stopped, wholeBlocks, 1, pages, [&](int) { return input; });
    // A stopped file of pages stays where it was.
    const QMap<QString, QByteArray> now = files();
    EXPECT_EQ(now.value(QStringLiteral("in/scan.tif")), original);
    for (int page = 1; page <= pages; ++page) {
        const QString result = QStringLiteral("out/scan_p%1.png").arg(page);
        if (page <= reached) EXPECT_EQ(now.value(result), wholeFiles.value(result)) << result.toStdString();
        else EXPECT_FALSE(now.contains(result)) << result.toStdString();
    }
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), reached);
}
