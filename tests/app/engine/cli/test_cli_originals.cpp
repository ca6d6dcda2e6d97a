// The real program's headless batch and the user's originals: every
// overwrite policy with and without deleting originals, inputs that would
// share one output, presets made for a delivery, stopping by signal, leftovers
// of killed runs and the system's reason of a failed write.
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTextCodec>

#include "app/platform/filenames.h"
#include "cli_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

namespace {

// A PNG of the given width; its bytes tell an original from a result.
QByteArray pngBytes(int width, QRgb colour) {
    QImage image(width, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG of noise that takes a moment to convert.
QByteArray noisePng(int side) {
    QImage noise(side, side, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, y & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    return bytes;
}

int pngWidthOf(const QString& file) {
    QImage image;
    return image.load(file, "PNG") ? image.width() : 0;
}

class CliOriginalsTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        original = pngBytes(32, 0xff336699);
        QDir().mkpath(path(QStringLiteral("in")));
        // Several inputs at once, whatever the machine's cores: what is kept
        // or lost must not depend on it.
        writeFile(QStringLiteral("app/brimsel.ini"), "[Convert]\nuseCore=true\ncoreCount=4\n");
    }
    QString trashFile(const QString& name) const { return path(QStringLiteral("share/Trash/files/")) + name; }
    // Files in the trash, by name.
    QStringList trashed() const { return QDir(path(QStringLiteral("share/Trash/files"))).entryList(QDir::Files); }

    // A preset resizing to 8 pixels wide, as PNG, with these output and option attributes.
    QString preset(const QByteArray& output, const QByteArray& options) {
        return writeFile(QStringLiteral("t.qvb"),
                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                         "<Resize mode=\"0\" unit=\"0\" width=\"8\" height=\"8\" ratio=\"0\" orientation=\"0\" "
                         "enlarge=\"0\" resample=\"1\" gamma_correct=\"false\"/>\n<Output " +
                             output + "><Options " + options + "/></Output>\n</Tarvel_script>\n");
    }
    // A preset whose chain takes seconds a picture (frames blurred frames), to format in out/.
    QString slowPreset(int frames, const QByteArray& options, const QByteArray& format = "JPEG") {
        return writeFile(QStringLiteral("slow.qvb"),
                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"s\">\n" +
                             QByteArray("<Blurred_frame square=\"false\" width=\"3000\" height=\"3000\" "
                                        "blur=\"100\" marginX=\"0\" marginY=\"0\"/>\n")
                                 .repeated(frames) +
                             "<Output filename=\"{Filename}\" format=\"" + format + "\" folder=\"" +
                             path(QStringLiteral("out")).toUtf8() + "\"><Options " + options +
                             "/></Output>\n</Tarvel_script>\n");
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("share")));
        return env;
    }
    // Starts the program with these arguments and reads its report until text
    // comes (or the program ends); what it read.
    QByteArray startAndReadUntil(QProcess* p, const QStringList& arguments, const char* text) const {
        p->setProcessEnvironment(environment());
        p->start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), arguments);
        p->setReadChannel(QProcess::StandardError);
        QByteArray err;
        if (!p->waitForStarted()) return err;
        while (!err.contains(text) && p->waitForReadyRead(120000)) err += p->readAllStandardError();
        return err;
    }
    ProgramRun run(const QStringList& arguments) const { return runProgram(arguments, environment()); }
    // Runs a batch of a slow chain and, once its page is named (just after
    // the "loaded" line), renames file over target; the report, the exit
    // status in *status.
    QByteArray runRenamingInTheChain(const QStringList& arguments, const QString& file, const QString& target,
                                     int* status) const {
        QProcess p;
        QByteArray err = startAndReadUntil(&p, arguments, " : loaded\n");
        EXPECT_TRUE(err.contains(" : loaded\n")) << err.toStdString();
        QThread::msleep(200);
        EXPECT_EQ(::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()), 0);
        EXPECT_TRUE(p.waitForFinished(120000));
        *status = p.exitCode();
        return err + p.readAllStandardError();
    }
    void clean() {
        for (const char* folder : {"in", "out", "share"}) QDir(path(QLatin1String(folder))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("in")));
    }
    // Starts a batch of that many copies of picture, in/p00.png onward, to BMP
    // in out/, deleting originals; its report is read from standard error.
    void startBatch(QProcess* p, int inputs, const QByteArray& picture) {
        clean();
        QStringList arguments{QStringLiteral("-cli"),
                              preset("filename=\"{Filename}\" format=\"BMP\" folder=\"" +
                                         path(QStringLiteral("out")).toUtf8() + "\"",
                                     "overwrite=\"0\" delOrg=\"true\"")};
        for (int i = 0; i < inputs; ++i)
            arguments << writeFile(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0')), picture);
        p->setProcessEnvironment(environment());
        p->start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), arguments);
        p->setReadChannel(QProcess::StandardError);
    }

    QByteArray original;
};

}  // namespace

TEST_F(CliOriginalsTest, EveryPolicyKeepsTheOriginalInPlaceOrInTheTrash) {
    enum Where { InPlace, Trash };
    struct Case {
        int policy;
        bool deleteOriginal;
        bool targetIsInput;  // else another existing file in out/
        Where original;
        const char* result;  // relative path of the 8-pixel result, empty when none is written
    };
    const Case cases[] = {
        {0, true, true, Trash, "in/a.png"},       {0, false, true, Trash, "in/a.png"},
        {1, true, true, InPlace, ""},             {1, false, true, InPlace, ""},
        {2, true, true, InPlace, ""},             {2, false, true, InPlace, ""},
        {3, true, true, Trash, "in/a_1.png"},     {3, false, true, InPlace, "in/a_1.png"},
        {0, true, false, Trash, "out/a.png"},     {0, false, false, InPlace, "out/a.png"},
        {1, true, false, InPlace, ""},            {1, false, false, InPlace, ""},
        {2, true, false, InPlace, ""},            {2, false, false, InPlace, ""},
        {3, true, false, Trash, "out/a_1.png"},   {3, false, false, InPlace, "out/a_1.png"},
    };
    const QByteArray other = pngBytes(20, 0xffcc0000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << (c.deleteOriginal ? ", deleting" : ", keeping")
                                        << (c.targetIsInput ? ", into the input" : ", onto another file"));
        clean();
        const QString a = writeFile(QStringLiteral("in/a.png"), original);
        QByteArray output = "filename=\"{Filename}\" format=\"PNG\" folder=\"";
        if (!c.targetIsInput) {
            QDir().mkpath(path(QStringLiteral("out")));
            writeFile(QStringLiteral("out/a.png"), other);
            output += path(QStringLiteral("out")).toUtf8();
        }
        output += "\"";
        const QByteArray options = "overwrite=\"" + QByteArray::number(c.policy) + "\" delOrg=\"" +
                                   (c.deleteOriginal ? "true" : "false") + "\"";
        const ProgramRun r = run({QStringLiteral("-cli"), preset(output, options), a});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();

        // The original: byte for byte in place, or in the trash and gone from its place.
        const bool resultInPlace = c.targetIsInput && QByteArray(c.result) == "in/a.png";
        if (c.original == Trash) {
            EXPECT_EQ(bytesOf(trashFile(QStringLiteral("a.png"))), original) << r.err.toStdString();
            if (!resultInPlace) {
                EXPECT_FALSE(QFileInfo::exists(a));
            }
        } else {
            EXPECT_EQ(bytesOf(a), original) << r.err.toStdString();
            EXPECT_TRUE(trashed().isEmpty());
        }
        if (*c.result) {
            EXPECT_EQ(pngWidthOf(path(QLatin1String(c.result))), 8) << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.contains(QStringLiteral("Skipped: 1"))) << r.err.toStdString();
            if (!c.targetIsInput) {
                EXPECT_EQ(bytesOf(path(QStringLiteral("out/a.png"))), other);
            }
        }
        // No temporary file is left anywhere.
        for (const char* folder : {"in", "out"})
            EXPECT_EQ(QDir(path(QLatin1String(folder))).entryList(QDir::Files | QDir::Hidden).filter(QLatin1String(".part")),
                      QStringList());
    }
}

TEST_F(CliOriginalsTest, NoResultGoesOverAnotherInputOrOverAnotherResult) {
    struct Case {
        const char* what;
        QByteArray output;   // folder "" writes beside the inputs, else out/
        QStringList inputs;  // in in/, in this order on the command line
        int policy;
        bool deleteOriginal;
        int status;
        const char* message;  // in the refusal, with the paths it names
        QStringList results;  // relative paths written, each with a result of 8 pixels
    };
    const QByteArray out = " folder=\"" + path(QStringLiteral("out")).toUtf8() + "\"";
    const QByteArray beside = " folder=\"\"";
    const QByteArray byName = "filename=\"{Filename}\" format=\"PNG\"";
    const Case cases[] = {
        // b.jpg's result would be b.png, an input not yet read.
        {"beside, Replace", byName + beside, {"b.jpg", "b.png"}, 0, false, 2, "written over", {}},
        {"beside, Ask", byName + beside, {"b.jpg", "b.png"}, 1, false, 2, "written over", {}},
        {"beside, Replace, deleting", byName + beside, {"b.jpg", "b.png"}, 0, true, 2, "written over", {}},
        {"beside, Skip", byName + beside, {"b.jpg", "b.png"}, 2, false, 0, "", {}},
        {"beside, Rename", byName + beside, {"b.jpg", "b.png"}, 3, false, 0, "", {"in/b_1.png", "in/b_2.png"}},
        // Two inputs, one result.
        {"one result, Replace", byName + out, {"a.png", "a.bmp"}, 0, false, 2, "would both be written to", {}},
        {"one result, Ask", byName + out, {"a.png", "a.bmp"}, 1, false, 2, "would both be written to", {}},
        {"one result, Replace, deleting", byName + out, {"a.png", "a.bmp"}, 0, true, 2, "would both be written to", {}},
        {"one result, Skip", byName + out, {"a.png", "a.bmp"}, 2, false, 0, "", {"out/a.png"}},
        {"one result, Rename", byName + out, {"a.png", "a.bmp"}, 3, false, 0, "", {"out/a.png", "out/a_1.png"}},
        {"one result, Rename, deleting", byName + out, {"a.png", "a.bmp"}, 3, true, 0, "",
         {"out/a.png", "out/a_1.png"}},
        {"empty template", "filename=\"\" format=\"PNG\"" + out, {"a.png", "a.bmp"}, 0, true, 2,
         "would both be written to", {}},
        {"name case folds them together", "filename=\"{Filename}\" case=\"1\" format=\"PNG\"" + out, {"a.png", "A.bmp"},
         0, true, 2, "would both be written to", {}},
        {"picture size of equal pictures", "filename=\"pic_{Width}\" format=\"PNG\"" + out, {"a.png", "b.png"}, 0, true,
         2, "would both be written to", {}},
        {"kept format, same extension", "filename=\"{Filename}\" format=\"\"" + out, {"a.png", "a.PNG"}, 0, true, 2,
         "would both be written to", {}},
        {"counter keeps them apart", "filename=\"{Filename}_$$\" format=\"PNG\"" + out, {"a.png", "a.bmp"}, 0, true, 0,
         "", {"out/a_01.png", "out/a_02.png"}},
        {"kept format keeps them apart", "filename=\"{Filename}\" format=\"\"" + out, {"a.png", "a.bmp"}, 0, true, 0,
         "", {"out/a.png", "out/a.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        QStringList arguments{QStringLiteral("-cli"),
                              preset(c.output, "overwrite=\"" + QByteArray::number(c.policy) + "\" delOrg=\"" +
                                                   (c.deleteOriginal ? "true" : "false") + "\"")};
        QHash<QString, QByteArray> originals;
        int colour = 0;
        for (const QString& name : c.inputs) {
            // Each input of one size and a colour of its own, in the format its extension names.
            QImage image(32, 16, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(70 * colour++, 255, 255));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, QFileInfo(name).suffix().toUpper() == QLatin1String("JPG") ? "JPG"
                                : QFileInfo(name).suffix().toUpper() == QLatin1String("BMP") ? "BMP"
                                                                                              : "PNG");
            originals.insert(name, bytes);
            arguments << writeFile(QStringLiteral("in/") + name, bytes);
        }
        const ProgramRun r = run(arguments);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.status == 2) {
            // Refused before any file was read; the words name the inputs and the result.
            EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
            for (const QString& name : c.inputs)
                EXPECT_TRUE(r.err.contains(path(QStringLiteral("in/") + name))) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QStringLiteral(" : loaded"))) << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        }
        // Every original is byte for byte where it was, or in the trash when it was converted and deleted.
        for (const QString& name : c.inputs) {
            const QByteArray bytes = bytesOf(path(QStringLiteral("in/") + name));
            if (bytes.isEmpty() && c.deleteOriginal) {
                EXPECT_EQ(bytesOf(trashFile(name)), originals.value(name)) << name.toStdString();
            } else {
                EXPECT_EQ(bytes, originals.value(name)) << name.toStdString();
            }
        }
        // The files written are the results named, each an 8-pixel result, and the summary counts them.
        QStringList written;
        for (const char* folder : {"in", "out"})
            for (const QString& f : QDir(path(QLatin1String(folder))).entryList(QDir::Files | QDir::Hidden))
                if (!originals.contains(f) || QLatin1String(folder) == QLatin1String("out"))
                    written << QLatin1String(folder) + QLatin1Char('/') + f;
        written.sort();
        QStringList expected = c.results;
        expected.sort();
        EXPECT_EQ(written, expected) << r.err.toStdString();
        for (const QString& f : c.results) EXPECT_EQ(QImage(path(f)).width(), 8) << f.toStdString();
        if (c.status == 0) {
            const int skipped = c.inputs.size() - c.results.size();
            const QString counts = QStringLiteral("Input files: %1\n").arg(c.inputs.size()) +
                                   QStringLiteral("Extracted pages: %1\n").arg(c.results.size()) +
                                   (c.results.isEmpty() ? QString() : QStringLiteral("New files: %1\n").arg(c.results.size())) +
                                   (skipped ? QStringLiteral("Skipped: %1\n").arg(skipped) : QString());
            EXPECT_TRUE(r.err.endsWith(counts + QLatin1Char('\n'))) << r.err.toStdString();
        }
    }
}

TEST_F(CliOriginalsTest, DeliveryPresetsRunOnlyIntoTheirFolder) {
    struct Case {
        const char* what;
        QByteArray destination;
        int status;
        const char* message;
    };
    const QByteArray out = path(QStringLiteral("out")).toUtf8();
    const Case cases[] = {
        {"zip without folder", "archive=\"" + out + "/x.zip\" folder=\"\"", 2, "names no output folder"},
        {"e-mail alone", "email=\"someone@example.org\"", 2, "names no output folder"},
        {"ftp alone", "ftp=\"account\"", 2, "names no output folder"},
        {"zip with a folder", "archive=\"x.zip\" folder=\"" + out + "\"", 0, "does not deliver (ZIP archive)"},
        {"plain folder", "folder=\"" + out + "\"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        const QString a = writeFile(QStringLiteral("in/a.png"), original);
        const ProgramRun r = run({QStringLiteral("-cli"),
                                  preset(c.destination + " filename=\"{Filename}\" format=\"PNG\"",
                                         "overwrite=\"0\" delOrg=\"true\""),
                                  a});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
        if (c.status == 2) {
            EXPECT_EQ(bytesOf(a), original);
            EXPECT_TRUE(trashed().isEmpty());
        } else {
            EXPECT_EQ(pngWidthOf(path(QStringLiteral("out/a.png"))), 8);
            EXPECT_EQ(bytesOf(trashFile(QStringLiteral("a.png"))), original);
            EXPECT_EQ(QByteArray(c.message).isEmpty(), !r.err.contains(QStringLiteral("does not deliver")));
        }
    }
}

TEST_F(CliOriginalsTest, AStopSignalEndsTheBatchCleanly) {
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    // Enough work that the signal, sent when the first file is done, meets a running batch.
    const int inputs = 60;
    const QByteArray big = noisePng(400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        QProcess p;
        startBatch(&p, inputs, big);
        ASSERT_TRUE(p.waitForStarted());
        QByteArray err;
        while (!err.contains(" : saved") && p.waitForReadyRead(60000)) err += p.readAllStandardError();
        ASSERT_TRUE(err.contains(" : saved")) << err.toStdString();
        // A batch that has already ended has no id; kill(0) would stop this
        // test's whole process group (the test runner and its other tests).
        const qint64 pid = p.processId();
        ASSERT_GT(pid, 0) << "brimsel ended before it could be stopped\n" << err.toStdString();
        ::kill(pid_t(pid), c.signal);
        ASSERT_TRUE(p.waitForFinished(120000));
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status) << err.toStdString();

        // Every input is either converted and in the trash, or untouched with no result.
        int untouched = 0;
        for (int i = 0; i < inputs; ++i) {
            const QString name = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
            const bool converted = QFileInfo::exists(path(QStringLiteral("out/") + name + QStringLiteral(".bmp")));
            if (converted) {
                EXPECT_EQ(bytesOf(trashFile(name + QStringLiteral(".png"))), big) << name.toStdString();
            } else {
                ++untouched;
                EXPECT_EQ(bytesOf(path(QStringLiteral("in/") + name + QStringLiteral(".png"))), big)
                    << name.toStdString();
            }
        }
        EXPECT_GT(untouched, 0);
        // Every input is counted once: converted, or not reached (the one in hand among them).
        EXPECT_TRUE(err.contains(QStringLiteral("New files: %1\nNot reached (stopped): %2\n")
                                     .arg(inputs - untouched)
                                     .arg(untouched)
                                     .toUtf8()))
            << err.toStdString();
        // Every page counted as extracted has its line; one read and not saved says why.
        const int loaded = err.count(" : loaded");
        EXPECT_TRUE(err.contains(QStringLiteral("Extracted pages: %1\n").arg(loaded).toUtf8())) << err.toStdString();
        EXPECT_EQ(err.count("Stopped before this page was saved; it is counted as not reached."),
                  loaded - (inputs - untouched))
            << err.toStdString();
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}

TEST_F(CliOriginalsTest, EveryStopPrintsASummaryThatMatchesTheDiskWheneverTheSignalComes) {
    // Signals after the k-th report line, alone, as a pair sent at once (a tool
    // that signals the process and then its group), or SIGTERM after SIGINT:
    // however they fall, the run ends with a summary that counts what is on disk.
    const int inputs = 12;
    const QByteArray picture = noisePng(300);
    const struct Signals {
        const char* what;
        QList<int> sent;
    } sends[] = {{"SIGINT", {SIGINT}}, {"SIGTERM", {SIGTERM}}, {"SIGINT twice", {SIGINT, SIGINT}},
                 {"SIGINT then SIGTERM", {SIGINT, SIGTERM}}};
    for (const Signals& send : sends)
        for (int k : {1, 2, 3, 6, 11, 17, 23}) {
            SCOPED_TRACE(testing::Message() << send.what << " after line " << k);
            QProcess p;
            startBatch(&p, inputs, picture);
            ASSERT_TRUE(p.waitForStarted());
            QByteArray err;
            const auto reportLines = [&err] { return err.count(" : loaded\n") + err.count(" : saved\n"); };
            while (reportLines() < k && p.state() == QProcess::Running && p.waitForReadyRead(60000))
                err += p.readAllStandardError();
            const qint64 pid = p.processId();
            bool signalled = false;
            if (pid > 0 && reportLines() >= k) {
                for (int signal : send.sent) ::kill(pid_t(pid), signal);
                signalled = true;
            }
            if (p.state() != QProcess::NotRunning) {
                ASSERT_TRUE(p.waitForFinished(120000));
            }
            err += p.readAllStandardError();
            const QString text = QString::fromUtf8(err);
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << text.toStdString();

            int converted = 0;
            for (int i = 0; i < inputs; ++i) {
                const QString name = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
                if (QFileInfo::exists(path(QStringLiteral("out/") + name + QStringLiteral(".bmp")))) {
                    ++converted;
                    // In the trash; or, when a second signal ended the run just before, still in place.
                    const QString trashed = trashFile(name + QStringLiteral(".png"));
                    const QString kept = path(QStringLiteral("in/") + name + QStringLiteral(".png"));
                    EXPECT_NE(QFileInfo::exists(trashed), QFileInfo::exists(kept)) << name.toStdString();
                    if (send.sent.size() == 1) {
                        EXPECT_TRUE(QFileInfo::exists(trashed)) << name.toStdString();
                    }
                    EXPECT_EQ(bytesOf(QFileInfo::exists(trashed) ? trashed : kept), picture) << name.toStdString();
                } else {
                    EXPECT_EQ(bytesOf(path(QStringLiteral("in/") + name + QStringLiteral(".png"))), picture)
                        << name.toStdString();
                }
            }
            // Nothing but results in the output folder: no private file of a page that was dropped.
            EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                      converted)
                << text.toStdString();
            EXPECT_EQ(text.count(QStringLiteral(" : saved\n")), converted) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("Extracted pages: %1\n").arg(text.count(QStringLiteral(" : loaded\n")))))
                << text.toStdString();
            const QString newFiles = converted ? QStringLiteral("New files: %1\n").arg(converted) : QString();
            if (converted == inputs && !text.contains(QStringLiteral("Not reached"))) {
                // The batch was done before the signal was heard.
                EXPECT_TRUE(text.endsWith(newFiles + QLatin1Char('\n'))) << text.toStdString();
                continue;
            }
            ASSERT_TRUE(signalled) << text.toStdString();
            EXPECT_TRUE(p.exitCode() == 128 + send.sent.first() || p.exitCode() == 128 + send.sent.last())
                << p.exitCode() << text.toStdString();
            EXPECT_TRUE(text.endsWith(newFiles + QStringLiteral("Not reached (stopped): %1\n\n").arg(inputs - converted)))
                << text.toStdString();
        }
}

TEST_F(CliOriginalsTest, ASecondSignalDuringAStopEndsAtOnceWithTheSummary) {
    // Each page takes seconds in its chain: the first signal waits for it, the second does not.
    // The first input is no picture and ends at once, so the second is the page in hand when its
    // line comes, one input after another and several at once alike.
    const QString slow = slowPreset(3, "overwrite=\"0\" delOrg=\"true\"");
    const QString a = writeFile(QStringLiteral("in/a.png"), "not a picture\n");
    const QString b = writeFile(QStringLiteral("in/b.png"), original);
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), {QStringLiteral("-cli"), slow, a, b});
    p.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(p.waitForStarted());
    QByteArray err;
    const auto waitFor = [&](const char* text) {
        while (!err.contains(text) && p.waitForReadyRead(120000)) err += p.readAllStandardError();
        return err.contains(text);
    };
    // b is in hand once it is loaded.
    ASSERT_TRUE(waitFor("in/b.png 32x16x24 : loaded\n")) << err.toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(waitFor("a second signal ends at once")) << err.toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(120000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The ending names one of the two signals; which one depends on when the second is taken up.
    EXPECT_TRUE(p.exitCode() == 128 + SIGINT || p.exitCode() == 128 + SIGTERM) << p.exitCode() << err.toStdString();
    EXPECT_TRUE(err.endsWith("Input files: 2\nExtracted pages: 1\nFailed: 1\nNot reached (stopped): 1\n\n"))
        << err.toStdString();
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(bytesOf(a), QByteArray("not a picture\n"));
    EXPECT_EQ(bytesOf(b), original);
    EXPECT_TRUE(trashed().isEmpty());
}

TEST_F(CliOriginalsTest, KeepSmallerSkipsAnExistingFallbackAndCountsIt) {
    // A flat PNG is far smaller than the same picture as BMP: the input's own bytes would be kept,
    // copied to out/a.png, where another file already is.
    const QString a = writeFile(QStringLiteral("in/a.png"), original);
    QDir().mkpath(path(QStringLiteral("out")));
    writeFile(QStringLiteral("out/a.png"), "old");
    const QString script = writeFile(QStringLiteral("k.qvb"),
                                     "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"k\">\n<Output "
                                     "filename=\"{Filename}\" format=\"BMP\" folder=\"" +
                                         path(QStringLiteral("out")).toUtf8() +
                                         "\"><Options overwrite=\"2\" checkFilesize=\"true\"/></Output>\n"
                                         "</Tarvel_script>\n");
    const ProgramRun r = run({QStringLiteral("-cli"), script, a});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(path(QStringLiteral("out/a.png")) + QStringLiteral(" : skipped, file already exists!\n")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("\nInput files: 1\nExtracted pages: 1\nSkipped: 1\n\n"))) << r.err.toStdString();
    EXPECT_EQ(bytesOf(path(QStringLiteral("out/a.png"))), QByteArray("old"));
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.png")});
    EXPECT_EQ(bytesOf(a), original);
}

TEST_F(CliOriginalsTest, LeftoversOfKilledRunsAreRemovedByTheNextRun) {
    // A process that has ended, as a killed run has; and this one, alive, as a batch still running is.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForStarted()) << "cannot run true";
    const QString dead = QString::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished());
    const QString alive = QString::number(qint64(::getpid()));
    QDir().mkpath(path(QStringLiteral("out")));
    const QString stale = writeFile(QStringLiteral("out/.brimsel-a.png.%1.Ab12Cd.part").arg(dead), "half a file");
    const QString recent = writeFile(QStringLiteral("out/.brimsel-b.png.%1.Xy34Zw.part").arg(dead), "being written");
    const QString live = writeFile(QStringLiteral("out/.brimsel-d.png.%1.Kl78Mn.part").arg(alive), "another batch's");
    const QString users = writeFile(QStringLiteral("out/.brimsel-keep.Ab12Cd.part"), "a user's own file");
    const QString foreign = writeFile(QStringLiteral("out/.a.png.Ab12Cd"), "someone else's");
    // A link of a stale temporary's name is no temporary of ours: it and what it names stay.
    const QString elsewhere = writeFile(QStringLiteral("elsewhere.png"), "a file the link names");
    const QString link = path(QStringLiteral("out/.brimsel-e.png.%1.Qr90St.part").arg(dead));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(link).constData()), 0);
    // The private folder of a result of several files.
    const QString staleFolder = path(QStringLiteral("out/.brimsel-c.hdr.%1.Ef56Gh.part").arg(dead));
    QDir().mkpath(staleFolder);
    writeFile(QStringLiteral("out/.brimsel-c.hdr.%1.Ef56Gh.part/c_red.flt").arg(dead), "half a grid");
    // The stale ones from an hour ago, one changed after the run began.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const struct utimbuf old = {time_t(now - 3600), time_t(now - 3600)}, later = {time_t(now + 3600), time_t(now + 3600)};
    for (const QString& file : {stale, live, users, foreign, staleFolder, elsewhere})
        ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &old), 0);
    ASSERT_EQ(::utime(QFile::encodeName(recent).constData(), &later), 0);
    const QString a = writeFile(QStringLiteral("in/a.png"), original);
    const ProgramRun r = run({QStringLiteral("-cli"),
                              preset("filename=\"{Filename}\" format=\"PNG\" folder=\"" +
                                         path(QStringLiteral("out")).toUtf8() + "\"",
                                     "overwrite=\"0\""),
                              a});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(staleFolder));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_EQ(bytesOf(live), QByteArray("another batch's"));
    EXPECT_EQ(bytesOf(users), QByteArray("a user's own file"));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(bytesOf(elsewhere), QByteArray("a file the link names"));
    EXPECT_TRUE(trashed().isEmpty());
}

TEST_F(CliOriginalsTest, AFailedWriteCarriesTheSystemsReason) {
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty()) GTEST_SKIP() << "prlimit (util-linux) is missing";
    // Pictures whose every output is larger than the limit below: colour,
    // grey and palette noise (the palette of all 256 entries).
    QImage noise(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) noise.setPixel(x, y, qRgb((x * 97 + y * 31) & 255, (x * y * 7) & 255, (y * 13) & 255));
    QImage palette(64, 64, QImage::Format_Indexed8);
    palette.setColorCount(256);
    for (int i = 0; i < 256; ++i) palette.setColor(i, qRgb(i, (i * 7) & 255, 255 - i));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) palette.setPixel(x, y, uint((x * 97 + y * 31) & 255));
    const auto pngOf = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    const QString a = writeFile(QStringLiteral("in/a.png"), pngOf(noise));
    writeFile(QStringLiteral("in/g.png"), pngOf(noise.convertToFormat(QImage::Format_Grayscale8)));
    writeFile(QStringLiteral("in/p.png"), pngOf(palette));
    // A document of three such pages, for the writers that take every page into one file.
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    const QString pages = path(QStringLiteral("in/pages.tif"));
    if (!convert.isEmpty()) {
        ASSERT_EQ(QProcess::execute(convert, {a, a, a, pages}), 0);
    }
    // A file size limit makes the writes fail as a full disk would, with a reason of their own;
    // each writer's clean-up after the failure must not replace it. The line names the file
    // that failed: the result's own for one file, the one met of a result of several (a grid's
    // header is small enough to go in whole, its cells or colour map are not).
    const struct {
        const char* format;
        const char* options;
        const char* input;  // in in/
        const char* failed; // in out/
    } cases[] = {{"BMP", "delOrg=\"true\"", "a.png", "a.bmp"},
                 {"JPEG", "delOrg=\"true\"", "a.png", "a.jpg"},
                 {"TIFF", "delOrg=\"true\"", "a.png", "a.tif"},
                 {"GIF", "delOrg=\"true\"", "a.png", "a.gif"},
                 {"PNG", "delOrg=\"true\"", "a.png", "a.png"},
                 {"TIFF", "multipage=\"true\"", "pages.tif", "pages.tif"},
                 {"PDF", "multipage=\"true\"", "pages.tif", "pages.pdf"},
                 {"ARCIB", "delOrg=\"true\"", "a.png", "a_red.flt"},
                 {"ARCIB", "delOrg=\"true\"", "g.png", "g.flt"},
                 {"ARCIB", "delOrg=\"true\"", "p.png", "p.clr"}};
    for (const auto& c : cases) {
        const bool document = QByteArray(c.options).startsWith("multipage");
        SCOPED_TRACE(testing::Message() << c.format << " of " << c.input);
        if (document && convert.isEmpty()) {
            std::printf("ImageMagick's convert is missing: the %s document case is not run\n", c.format);
            continue;
        }
        const QString input = path(QStringLiteral("in/") + QLatin1String(c.input));
        const QByteArray before = bytesOf(input);
        const QString script = writeFile(QStringLiteral("t.qvb"),
                                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Output "
                                         "filename=\"{Filename}\" format=\"" + QByteArray(c.format) + "\" folder=\"" +
                                             path(QStringLiteral("out")).toUtf8() + "\"><Options overwrite=\"0\" " +
                                             c.options + "/></Output>\n</Tarvel_script>\n");
        QProcess p;
        p.setProcessEnvironment(environment());
        // A document's first page may go in whole; a later one fails.
        p.start(prlimit, {QLatin1String(document ? "--fsize=2000" : "--fsize=200"),
                          QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), QStringLiteral("-cli"), script, input});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("%1 : failed (%2)\n")
                                     .arg(path(QStringLiteral("out/") + QLatin1String(c.failed)),
                                          QString::fromLocal8Bit(std::strerror(EFBIG)))))
            << err.toStdString();
        EXPECT_EQ(err.count(QStringLiteral(" : failed")), 1) << err.toStdString();
        EXPECT_EQ(bytesOf(input), before);
        // Nothing stays, not even the private folder of a result of several files.
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

TEST_F(CliOriginalsTest, AnOriginalSwappedDuringTheBatchIsNotTheOneDeleted) {
    // The chain takes seconds after the picture is read: the swap falls between the read and the delete.
    const QString slow = slowPreset(1, "overwrite=\"0\" delOrg=\"true\"");
    const QByteArray newer = pngBytes(20, 0xffcc0000);
    for (const bool link : {false, true}) {
            SCOPED_TRACE(link ? "a link renamed over it" : "a picture renamed over it");
            clean();
            const QString a = writeFile(QStringLiteral("in/a.png"), original);
            const QString other = writeFile(QStringLiteral("in/other.png"), newer);
            const QString swap = path(QStringLiteral("in/swap"));
            if (link) ASSERT_TRUE(QFile::link(other, swap));
            else ASSERT_TRUE(QFile::copy(other, swap));
            QProcess p;
            QByteArray err = startAndReadUntil(&p, {QStringLiteral("-cli"), slow, a}, " : loaded\n");
            ASSERT_TRUE(err.contains(" : loaded\n")) << err.toStdString();
            ASSERT_TRUE(!err.contains(" : saved")) << "the chain ended before the swap\n" << err.toStdString();
            ASSERT_EQ(::rename(QFile::encodeName(swap).constData(), QFile::encodeName(a).constData()), 0);
            ASSERT_TRUE(p.waitForFinished(120000));
            err += p.readAllStandardError();
            EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
            // The result is of the picture read; what was put at its path stays, and the line says why.
            EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/a.jpg")))) << err.toStdString();
            EXPECT_EQ(QFileInfo(a).isSymLink(), link);
            EXPECT_EQ(bytesOf(a), newer);
            EXPECT_TRUE(trashed().isEmpty()) << err.toStdString();
            EXPECT_TRUE(QDir(path(QStringLiteral("share/Trash/files"))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
            EXPECT_TRUE(err.contains("changed during the batch")) << err.toStdString();
            EXPECT_EQ(QDir(path(QStringLiteral("in"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                QDir::NoDotAndDotDot),
                      (QStringList{QStringLiteral("a.png"), QStringLiteral("other.png")}));
        }
}

TEST_F(CliOriginalsTest, OneFileNamedSeveralWaysIsOneInput) {
    const QString a = path(QStringLiteral("in/a.png"));
    const QString linkedFolder = path(QStringLiteral("linked"));
    const struct {
        const char* what;
        QStringList inputs;  // relative ones from the test's folder
    } namings[] = {
        {"twice", {a, a}},
        {"through ..", {a, path(QStringLiteral("in/../in/a.png"))}},
        {"absolute and relative", {a, QStringLiteral("in/a.png")}},
        {"a folder and a file in it", {path(QStringLiteral("in")), a}},
        {"through a link to its folder", {a, linkedFolder + QStringLiteral("/a.png")}},
    };
    for (const auto& naming : namings)
        for (int policy : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << naming.what << ", policy " << policy);
            clean();
            QFile::remove(linkedFolder);
            writeFile(QStringLiteral("in/a.png"), original);
            ASSERT_TRUE(QFile::link(path(QStringLiteral("in")), linkedFolder));
            QStringList arguments{QStringLiteral("-cli"),
                                  preset("filename=\"{Filename}\" format=\"PNG\" folder=\"" +
                                             path(QStringLiteral("out")).toUtf8() + "\"",
                                         "overwrite=\"" + QByteArray::number(policy) + "\" delOrg=\"true\"")};
            arguments += naming.inputs;
            const ProgramRun r = runProgram(arguments, environment(), root.path());
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("Input files: 1\nExtracted pages: 1\nNew files: 1\n")) << r.err.toStdString();
            EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
                      QStringList{QStringLiteral("a.png")});
            EXPECT_EQ(trashed(), QStringList{QStringLiteral("a.png")});
            EXPECT_EQ(bytesOf(trashFile(QStringLiteral("a.png"))), original);
        }
    QFile::remove(linkedFolder);
}

TEST_F(CliOriginalsTest, ALinkToAnInputNeverDropsTheFileItselfInEitherOrder) {
    // A link to a file outside the input folder, and a link to that folder:
    // the file named through the folder is read, the link to it never is.
    QDir().mkpath(path(QStringLiteral("elsewhere")));
    const QString real = writeFile(QStringLiteral("elsewhere/a.png"), original);
    const QString fileLink = path(QStringLiteral("in/a.png")), folderLink = path(QStringLiteral("folder"));
    ASSERT_TRUE(QFile::link(real, fileLink));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), folderLink));
    const QString throughFolder = folderLink + QStringLiteral("/a.png");
    for (const QStringList& inputs : {QStringList{fileLink, folderLink}, QStringList{folderLink, fileLink}}) {
        SCOPED_TRACE(inputs.join(' ').toStdString());
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const ProgramRun r = run(QStringList{QStringLiteral("-cli"),
                                             preset("filename=\"{Filename}\" format=\"BMP\" folder=\"" +
                                                        path(QStringLiteral("out")).toUtf8() + "\"",
                                                    "overwrite=\"2\"")} +
                                 inputs);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains((throughFolder + QStringLiteral(" 32x16x24 : loaded\n")).toUtf8())) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("\nInput files: 1\nExtracted pages: 1\nNew files: 1\n")) << r.err.toStdString();
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("a.bmp")});
    }
}

TEST_F(CliOriginalsTest, ATargetThatIsAnInputUnderAnotherNameIsAClash) {
    enum Target { HardLink, LinkToInput, LinkElsewhere };
    const QString a = path(QStringLiteral("in/a.png"));
    const QString target = path(QStringLiteral("out/a.png"));
    const QString elsewhere = path(QStringLiteral("keep.png"));
    const QByteArray users = pngBytes(20, 0xffcc0000);
    for (const Target kind : {HardLink, LinkToInput, LinkElsewhere})
        for (int policy : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "target kind " << kind << ", policy " << policy);
            clean();
            writeFile(QStringLiteral("in/a.png"), original);
            writeFile(QStringLiteral("keep.png"), users);
            QDir().mkpath(path(QStringLiteral("out")));
            if (kind == HardLink) ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(target).constData()), 0);
            else ASSERT_TRUE(QFile::link(kind == LinkToInput ? a : elsewhere, target));
            const ProgramRun r = run({QStringLiteral("-cli"),
                                      preset("filename=\"{Filename}\" format=\"PNG\" folder=\"" +
                                                 path(QStringLiteral("out")).toUtf8() + "\"",
                                             "overwrite=\"" + QByteArray::number(policy) + "\" delOrg=\"false\""),
                                      a});
            // Neither the input nor the user's file is touched, whatever happens.
            EXPECT_EQ(bytesOf(a), original) << r.err.toStdString();
            EXPECT_FALSE(QFileInfo(a).isSymLink());
            EXPECT_EQ(bytesOf(elsewhere), users);
            EXPECT_TRUE(trashed().isEmpty()) << r.err.toStdString();
            const bool clash = kind != LinkElsewhere && (policy == 0 || policy == 1);
            if (clash) {
                EXPECT_EQ(r.status, 2) << r.err.toStdString();
                EXPECT_TRUE(r.err.contains(QStringLiteral("would be written over %1, which is the same file as %2, an input")
                                               .arg(target, a)))
                    << r.err.toStdString();
            } else {
                EXPECT_EQ(r.status, 0) << r.err.toStdString();
            }
            const bool replaced = kind == LinkElsewhere && policy == 0;
            // The link (or second name) stays unless the result replaced it as a file of its own.
            EXPECT_EQ(QFileInfo(target).isSymLink(), kind != HardLink && !replaced);
            if (replaced) EXPECT_EQ(pngWidthOf(target), 8);
            else EXPECT_EQ(pngWidthOf(target), kind == LinkElsewhere ? 20 : 32);
            EXPECT_EQ(QFileInfo::exists(path(QStringLiteral("out/a_1.png"))), policy == 3) << r.err.toStdString();
        }
}

TEST_F(CliOriginalsTest, AResultTakesTheModeOfTheFileItReplacesNeverOfALinksTarget) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t fresh = 0666 & ~mask;
    const QString elsewhere = path(QStringLiteral("keep.png"));
    const QByteArray users = pngBytes(20, 0xffcc0000);
    enum Before { Nothing, RegularFile, LinkToSetuidFile };
    const struct {
        const char* what;
        Before before;
        QByteArray format;
        QString target;  // the file of the result looked at, in out/
        mode_t mode;
    } cases[] = {
        {"a new file", Nothing, "PNG", QStringLiteral("a.png"), fresh},
        {"over a file of its own mode", RegularFile, "PNG", QStringLiteral("a.png"), 0640},
        {"over a link to a set-user-id file", LinkToSetuidFile, "PNG", QStringLiteral("a.png"), fresh},
        // One file of a result of several files, put in place together.
        {"a link among several files", LinkToSetuidFile, "ARCIB", QStringLiteral("a_red.hdr"), fresh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        const QString a = writeFile(QStringLiteral("in/a.png"), original);
        writeFile(QStringLiteral("keep.png"), users);
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 04755), 0);
        QDir().mkpath(path(QStringLiteral("out")));
        const QString target = path(QStringLiteral("out/") + c.target);
        if (c.before == RegularFile) {
            writeFile(QStringLiteral("out/") + c.target, "an old result");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        } else if (c.before == LinkToSetuidFile) {
            ASSERT_TRUE(QFile::link(elsewhere, target));
        }
        const ProgramRun r = run({QStringLiteral("-cli"),
                                  preset("filename=\"{Filename}\" format=\"" + c.format + "\" folder=\"" +
                                             path(QStringLiteral("out")).toUtf8() + "\"",
                                         "overwrite=\"0\""),
                                  a});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        // What the link pointed to stays as it was.
        ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(04755));
        EXPECT_EQ(bytesOf(elsewhere), users);
    }
}

TEST_F(CliOriginalsTest, ATrashedNameThatIsNotUtf8KeepsItsBytesInItsRecord) {
    installByteKeepingFileNames();
    if (QTextCodec::codecForLocale()->mibEnum() != -106) GTEST_SKIP() << "the locale's codec is not UTF-8";
    const QByteArray raw = QFile::encodeName(path(QStringLiteral("in"))) + "/\xff\xfe.png";
    {
        QFile f(QFile::decodeName(raw));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    const ProgramRun r = run({QStringLiteral("-cli"),
                              preset("filename=\"{Filename}\" format=\"BMP\" folder=\"" +
                                         path(QStringLiteral("out")).toUtf8() + "\"",
                                     "overwrite=\"0\" delOrg=\"true\""),
                              QFile::decodeName(raw)});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(bytesOf(QFile::decodeName(QFile::encodeName(path(QStringLiteral("share/Trash/files"))) + "/\xff\xfe.png")),
              original);
    QFile record(QFile::decodeName(QFile::encodeName(path(QStringLiteral("share/Trash/info"))) +
                                   "/\xff\xfe.png.trashinfo"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << r.err.toStdString();
    const QByteArray info = record.readAll();
    EXPECT_TRUE(info.contains("\nPath=" + QFile::encodeName(path(QStringLiteral("in"))).toPercentEncoding("/") +
                              "/%FF%FE.png\n"))
        << info.toStdString();
}

TEST_F(CliOriginalsTest, ATargetChangedWhileTheResultIsMadeIsKept) {
    // The chain takes a second after the page is named; the change is made in it. The
    // "loaded" line comes just before the name: a change that beats the name is
    // asked about as any existing file is, and the result replaces it. Either
    // way nothing is lost; the run is tried again until the change fell in the chain.
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is missing (it makes the multi-page input)";
    const struct {
        const char* what;
        QByteArray format, options;
        QString input, target;  // in in/ and out/: target is the file changed
        QStringList files;      // in out/, sorted, when the result went in
    } outputs[] = {
        {"one page", "JPEG", "", QStringLiteral("a.png"), QStringLiteral("a.jpg"), {QStringLiteral("a.jpg")}},
        {"a document of pages", "TIFF", " multipage=\"true\"", QStringLiteral("m.tif"), QStringLiteral("m.tif"),
         {QStringLiteral("m.tif")}},
        // One file of a result of several: none of them goes in.
        {"a grid of several files", "ARCIB", "", QStringLiteral("a.png"), QStringLiteral("a_green.flt"),
         {QStringLiteral("a_blue.flt"), QStringLiteral("a_blue.hdr"), QStringLiteral("a_green.flt"),
          QStringLiteral("a_green.hdr"), QStringLiteral("a_red.flt"), QStringLiteral("a_red.hdr")}},
    };
    const QByteArray users = pngBytes(20, 0xffcc0000);
    for (const auto& output : outputs)
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(testing::Message() << output.what << (existed ? ", a file renamed over the target"
                                                                       : ", a file put where there was none"));
            const QString slow = slowPreset(1, "overwrite=\"0\" delOrg=\"false\"" + output.options, output.format);
            bool changedInTheChain = false;
            for (int attempt = 0; attempt < 5 && !changedInTheChain; ++attempt) {
                clean();
                const QString input = path(QStringLiteral("in/") + output.input);
                if (output.input.endsWith(QLatin1String(".tif")))
                    ASSERT_EQ(QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("8x6"),
                                                          QStringLiteral("xc:red"), QStringLiteral("xc:blue"), input}),
                              0);
                else
                    writeFile(QStringLiteral("in/") + output.input, original);
                const QByteArray inputBytes = bytesOf(input);
                QDir().mkpath(path(QStringLiteral("out")));
                const QString target = path(QStringLiteral("out/") + output.target);
                if (existed) writeFile(QStringLiteral("out/") + output.target, "an old result");
                const QString swap = writeFile(QStringLiteral("swap"), users);
                int status = -1;
                const QByteArray err = runRenamingInTheChain({QStringLiteral("-cli"), slow, input}, swap, target, &status);
                EXPECT_EQ(bytesOf(input), inputBytes);
                const QStringList outFiles = QDir(path(QStringLiteral("out")))
                                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                            QDir::Name);
                EXPECT_TRUE(trashed().isEmpty());
                changedInTheChain = err.contains("changed during the batch; it was kept");
                if (changedInTheChain) {
                    EXPECT_EQ(status, 1) << err.toStdString();
                    EXPECT_EQ(bytesOf(target), users) << err.toStdString();
                    EXPECT_EQ(outFiles, QStringList{output.target}) << err.toStdString();
                    EXPECT_TRUE(err.contains(" : not written: the file at its path changed during the batch; it was kept"))
                        << err.toStdString();
                } else {
                    EXPECT_EQ(outFiles, output.files) << err.toStdString();
                    // The change beat the name: the file was there when the policy was applied.
                    EXPECT_EQ(status, 0) << err.toStdString();
                    EXPECT_TRUE(err.contains("Overwritten: 1\n")) << err.toStdString();
                    EXPECT_NE(bytesOf(target), users);
                }
            }
            EXPECT_TRUE(changedInTheChain);
        }
}

TEST_F(CliOriginalsTest, ANameAnotherBatchTookMeanwhileMeetsThePolicyAsAtNaming) {
    // Another batch puts its result at the name while this one makes the
    // page (the chain takes a second after naming): the report says what a
    // name found taken at naming would have given, and nothing is lost.
    const QByteArray theirs = pngBytes(20, 0xffcc0000);
    const struct {
        const char* what;
        int policy;
        QString ours;  // where this batch's result goes, empty when skipped
        int status;
        const char* summary;
    } cases[] = {
        {"rename", 3, QStringLiteral("a_1.jpg"), 0, "\nNew files: 1\n"},
        // A taken name (a_1) gives the next one, as a single batch counts on from the template's name.
        {"rename past a renamed name", 3, QStringLiteral("a_2.jpg"), 0, "\nNew files: 1\n"},
        {"skip", 2, QString(), 0, "\nSkipped: 1\n"},
        {"ask (headless: no)", 1, QString(), 0, "\nSkipped: 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        const QString input = writeFile(QStringLiteral("in/a.png"), original);
        QDir().mkpath(path(QStringLiteral("out")));
        // The name this batch gives: a_1.jpg when a.jpg is there already.
        const bool past = c.ours == QLatin1String("a_2.jpg");
        if (past) writeFile(QStringLiteral("out/a.jpg"), "an older result");
        const QString taken = path(past ? QStringLiteral("out/a_1.jpg") : QStringLiteral("out/a.jpg"));
        const QString other = writeFile(QStringLiteral("other"), theirs);
        const QString slow = slowPreset(1, "overwrite=\"" + QByteArray::number(c.policy) + "\"");
        int status = -1;
        const QByteArray err = runRenamingInTheChain({QStringLiteral("-cli"), slow, input}, other, taken, &status);
        EXPECT_EQ(status, c.status) << err.toStdString();
        EXPECT_FALSE(err.contains("changed during the batch")) << err.toStdString();
        EXPECT_TRUE(err.contains(c.summary)) << err.toStdString();
        EXPECT_EQ(bytesOf(taken), theirs) << "the other batch's result stays";
        EXPECT_EQ(bytesOf(input), original);
        QStringList expected{QFileInfo(taken).fileName()};
        if (past) expected << QStringLiteral("a.jpg");
        if (c.ours.isEmpty()) {
            EXPECT_TRUE(err.contains((input + QStringLiteral(" : skipped, ") + taken + QStringLiteral(" already exists\n")).toUtf8()))
                << err.toStdString();
        } else {
            const QString ours = path(QStringLiteral("out/") + c.ours);
            EXPECT_TRUE(err.contains((ours + QStringLiteral(" : saved\n")).toUtf8())) << err.toStdString();
            EXPECT_FALSE(QImage(ours).isNull()) << "this batch's result";
            expected << c.ours;
        }
        expected.sort();
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                             QDir::Name),
                  expected);
    }
}

TEST_F(CliOriginalsTest, TwoBatchesIntoOneFolderLoseNothingAndReportAsOneWould) {
    // Two batches of the same names into one folder, side by side: under
    // Rename every input ends as a file of its own, under Skip each name
    // holds one of the two results and the other is said to be skipped.
    const int inputs = 12;
    for (int policy : {3, 2}) {
        SCOPED_TRACE(policy);
        clean();
        QDir().mkpath(path(QStringLiteral("in/1")));
        QDir().mkpath(path(QStringLiteral("in/2")));
        QStringList first, second;
        for (int i = 0; i < inputs; ++i) {
            first << writeFile(QStringLiteral("in/1/p%1.png").arg(i), pngBytes(16, 0xff000000u + 0x10u * uint(i)));
            second << writeFile(QStringLiteral("in/2/p%1.png").arg(i), pngBytes(24, 0xff000000u + 0x10u * uint(i)));
        }
        const QString script = preset("filename=\"{Filename}\" format=\"BMP\" folder=\"" +
                                          path(QStringLiteral("out")).toUtf8() + "\"",
                                      "overwrite=\"" + QByteArray::number(policy) + "\"");
        QProcess a, b;
        for (QProcess* p : {&a, &b}) {
            p->setProcessEnvironment(environment());
            p->setReadChannel(QProcess::StandardError);
        }
        a.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), QStringList{QStringLiteral("-cli"), script} + first);
        b.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), QStringList{QStringLiteral("-cli"), script} + second);
        ASSERT_TRUE(a.waitForFinished(120000) && b.waitForFinished(120000));
        const QByteArray err = a.readAllStandardError() + b.readAllStandardError();
        EXPECT_EQ(a.exitCode(), 0) << err.toStdString();
        EXPECT_EQ(b.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains("Failed") || err.contains("changed during the batch")) << err.toStdString();
        const QStringList out = QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden |
                                                                           QDir::NoDotAndDotDot);
        const int saved = err.count(" : saved\n"), skipped = err.count(" already exists\n");
        EXPECT_EQ(saved, out.size()) << err.toStdString();
        EXPECT_EQ(saved + skipped, 2 * inputs) << err.toStdString();
        EXPECT_EQ(out.size(), policy == 3 ? 2 * inputs : inputs) << out.join(QLatin1Char(' ')).toStdString();
        // Every file there is one whole result of one of the two batches.
        for (const QString& name : out) {
            const int width = QImage(path(QStringLiteral("out/") + name)).width();
            EXPECT_TRUE(width == 8) << name.toStdString() << " " << width;
        }
    }
}

TEST_F(CliOriginalsTest, AStopWhileTheBatchSetsUpSaysNoFileWasBegun) {
    // The note on the unknown placeholder comes just before the batch sets up
    // its many inputs; a signal sent on it meets the batch before or just
    // after its first file. Whichever it meets, the words say what happened.
    const int inputs = 1500;
    QStringList arguments{QStringLiteral("-cli"),
                          preset("filename=\"{Filename}{Nope}\" format=\"BMP\" folder=\"" +
                                     path(QStringLiteral("out")).toUtf8() + "\"",
                                 "overwrite=\"0\"")};
    for (int i = 0; i < inputs; ++i) arguments << writeFile(QStringLiteral("in/p%1.png").arg(i), original);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setReadChannel(QProcess::StandardError);
        p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), arguments);
        ASSERT_TRUE(p.waitForStarted());
        QByteArray err;
        while (!err.contains("kept as text\n") && p.waitForReadyRead(60000)) err += p.readAllStandardError();
        ASSERT_TRUE(err.contains("kept as text\n")) << err.toStdString();
        ASSERT_GT(p.processId(), 0);
        ::kill(pid_t(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(120000));
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), 130) << err.toStdString();
        const bool before = err.contains("Stopping before the first file; a second signal ends at once.\n");
        const bool after = err.contains("Stopping after the page in hand; a second signal ends at once.\n");
        EXPECT_NE(before, after) << err.toStdString();
        const int lines = err.count(" : loaded\n") + err.count(" : saved\n");
        if (before) {
            EXPECT_EQ(lines, 0) << err.toStdString();
            EXPECT_TRUE(err.contains(QStringLiteral("Extracted pages: 0\nNot reached (stopped): %1\n").arg(inputs).toUtf8()))
                << err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        } else {
            // The page in hand was read and said so.
            EXPECT_GT(err.count(" : loaded\n"), 0) << err.toStdString();
        }
    }
}

TEST_F(CliOriginalsTest, AStopDuringStartUpReachesNoFileAndEndsWithTheSummary) {
    // The inputs come from a list on a pipe: once the program opens it, its
    // handlers are in place and it waits there, before any file is loaded.
    // The writer stays open: a stop does not wait for the end of the list.
    const struct {
        const char* what;
        int first, second;  // second 0: one signal only
        int status;
    } cases[] = {
        {"one SIGTERM while the list is awaited", SIGTERM, 0, 143},
        {"one SIGINT while the list is awaited", SIGINT, 0, 130},
        {"SIGINT twice while the list is awaited", SIGINT, SIGINT, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        QByteArray list;
        for (int i = 0; i < 3; ++i)
            list += writeFile(QStringLiteral("in/p%1.png").arg(i), original).toUtf8() + '\n';
        const QString fifo = path(QStringLiteral("list.fifo"));
        QFile::remove(fifo);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setReadChannel(QProcess::StandardError);
        p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"),
                {QStringLiteral("-cli"),
                 preset("filename=\"{Filename}\" format=\"BMP\" folder=\"" + path(QStringLiteral("out")).toUtf8() + "\"",
                        "overwrite=\"0\" delOrg=\"true\""),
                 QLatin1Char('@') + fifo});
        ASSERT_TRUE(p.waitForStarted());
        int writer = -1;
        while (writer < 0 && p.state() == QProcess::Running) {
            writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) p.waitForFinished(10);
        }
        ASSERT_GE(writer, 0) << p.readAllStandardError().toStdString();
        // Part of the list is there; its end never comes while the program runs.
        EXPECT_EQ(::write(writer, list.constData(), 10), 10);
        const qint64 pid = p.processId();
        ASSERT_GT(pid, 0);
        ::kill(pid_t(pid), c.first);
        QByteArray err;
        while (!err.contains("a second signal ends at once") && p.waitForReadyRead(60000)) err += p.readAllStandardError();
        ASSERT_TRUE(err.contains("Stopping before the first file")) << err.toStdString();
        if (c.second) ::kill(pid_t(pid), c.second);
        const bool ended = p.waitForFinished(60000);
        ::close(writer);
        ASSERT_TRUE(ended || p.waitForFinished(60000));
        EXPECT_TRUE(ended) << "the stop waited for the end of the list";
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(err.contains("\nInput files: 0\nExtracted pages: 0\n")) << err.toStdString();
        EXPECT_FALSE(err.contains(" : loaded")) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bytesOf(path(QStringLiteral("in/p%1.png").arg(i))), original);
        EXPECT_TRUE(trashed().isEmpty());
    }
}
