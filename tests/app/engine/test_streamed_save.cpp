// A page with no action whose writer takes rows in order is read without its
// rows, and its save reads them again as it writes: the files and reports are
// those of reading every page whole, byte for byte and word for word, for
// JPEGs of every kind the reader makes (baseline, progressive, grey, CMYK,
// with Exif, XMP and a profile), a cut one, and under "ignore read errors".
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

#include "app/core/settings/knownformats.h"
#include "app/engine/convertthread.h"
#include "app/engine/pageconvert.h"
#include "engine_fixture.h"
#include "lib/core/messages.h"
#include "tests/support/icc_profiles.h"

using namespace enginetest;

namespace streamedsave {

// Every report of a batch as text, in order: what the log and the headless
// report are made of.
class ReportLog {
public:
    explicit ReportLog(ConvertThread& w) {
        const auto text = [](const char* what, int i, const QString& path, const PageReport& r, int code) {
            return QStringLiteral(
                       "%1 %2 %3 %4 | read %5 page %6 %7x%8x%9 of %10 unread %11 | sized %12 %13 -> %14 "
                       "copied %15 dropped %16 files %17 | existing %18 errno %19 | said \"%20\" | "
                       "failure %21 \"%22\"")
                .arg(QLatin1String(what))
                .arg(i)
                .arg(QFileInfo(path).fileName())
                .arg(code)
                .arg(r.read)
                .arg(r.page)
                .arg(r.width)
                .arg(r.height)
                .arg(r.bitsPerPixel)
                .arg(r.pagesConverted)
                .arg(r.unread)
                .arg(r.sized)
                .arg(r.inputBytes)
                .arg(r.outputBytes)
                .arg(r.copied)
                .arg(r.droppedBytes)
                .arg(r.files.join(QLatin1Char(',')))
                .arg(r.existingTarget)
                .arg(r.systemError)
                .arg(r.libraryText)
                .arg(int(r.failure))
                .arg(r.readerText);
        };
        QObject::connect(
            &w, &ConvertThread::loaded, &w,
            [=](int i, QString f, PageReport r, int e) { lines << text("loaded", i, f, r, e); }, Qt::DirectConnection);
        QObject::connect(
            &w, &ConvertThread::saved, &w,
            [=](int i, QString f, PageReport r, int e) { lines << text("saved", i, f, r, e); }, Qt::DirectConnection);
        QObject::connect(
            &w, &ConvertThread::info, &w,
            [=](int i, QString, QString t) { lines << QStringLiteral("info %1 %2").arg(i).arg(t); },
            Qt::DirectConnection);
    }
    QStringList lines;
};

// The library's traces of rows read again for a save, counted.
struct RowsReadAgain {
    std::atomic<int> streamed{0}, whole{0};
    RowsReadAgain() { librarySetTraceSink(count, this); }
    ~RowsReadAgain() { librarySetTraceSink(nullptr, nullptr); }
    static void count(const char* text, void* user) {
        RowsReadAgain* self = static_cast<RowsReadAgain*>(user);
        const QString line = QString::fromUtf8(text);
        if (line.contains(QLatin1String("read again as the save takes them"))) ++self->streamed;
        if (line.contains(QLatin1String("read whole again for its save"))) ++self->whole;
    }
};

class StreamedSave : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!hasMagick() || QStandardPaths::findExecutable("exiftool").isEmpty())
            GTEST_SKIP() << "ImageMagick or exiftool is missing";
    }
    void TearDown() override {
        setPagesReadWithoutRows(true);
        EngineTest::TearDown();
    }

    static bool exiftool(const QStringList& arguments) {
        QProcess p;
        p.start(QStringLiteral("exiftool"),
                QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + arguments);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The inputs, made by ImageMagick and tagged by exiftool.
    QStringList makeInputs() {
        QDir().mkpath(file("in"));
        const QString icc = file("adobe.icc");
        const std::vector<uint8_t> profile = testprofiles::adobeRgbCompatible();
        writeAll(icc, QByteArray(reinterpret_cast<const char*>(profile.data()), int(profile.size())));
        const QString plasma = file("plasma.png");
        EXPECT_TRUE(magick({"-seed", "3", "-size", "301x203", "plasma:fractal", plasma}));
        const struct {
            const char* name;
            QStringList make;
        } kinds[] = {
            {"baseline.jpg", {"-quality", "88"}},  {"progressive.jpg", {"-interlace", "JPEG"}},
            {"grey.jpg", {"-colorspace", "Gray"}}, {"cmyk.jpg", {"-colorspace", "CMYK"}},
            {"profile.jpg", {"-profile", icc}},
        };
        QStringList inputs;
        for (const auto& k : kinds) {
            const QString out = file("in/") + QLatin1String(k.name);
            EXPECT_TRUE(magick(QStringList{plasma} + k.make + QStringList{out})) << k.name;
            inputs << out;
        }
        const QString& tagged = inputs.first();
        EXPECT_TRUE(exiftool({"-EXIF:Artist=Ann", "-EXIF:DateTimeOriginal=2024:05:06 07:08:09", "-XMP-dc:Title=Rows",
                              "-Comment=As they come", tagged}));
        // The same picture cut: the reader gives the rows to the cut and says so.
        QByteArray bytes = readAll(tagged);
        bytes.truncate(bytes.size() * 3 / 5);
        writeAll(file("in/cut.jpg"), bytes);
        inputs << file("in/cut.jpg");
        return inputs;
    }

    // The batch's files and reports, the pages read without their rows or whole.
    struct Run {
        QStringList reports;
        QMap<QString, QByteArray> files;
    };
    Run convert(const QStringList& inputs, int format, bool ignoreErrors, bool withoutRows, const QString& folder) {
        setPagesReadWithoutRows(withoutRows);
        ConvertParams p = paramsFor(inputs, format);
        p.folder = file(folder);
        p.formatOptions.read.noReadError = ignoreErrors;
        ConvertThread w(p, nullptr);
        ReportLog log(w);
        w.start();
        EXPECT_TRUE(w.wait(120000));
        Run run;
        run.reports = log.lines;
        // The reports name each road's folder: compare them without it.
        run.reports.replaceInStrings(p.folder, QStringLiteral("OUT"));
        for (const QString& name : QDir(p.folder).entryList(QDir::Files, QDir::Name))
            run.files.insert(name, readAll(p.folder + QLatin1Char('/') + name));
        return run;
    }
};

TEST_F(StreamedSave, FilesAndReportsAreThoseOfTheWholeRead) {
    const QStringList inputs = makeInputs();
    const struct {
        int known;
        bool streams;  // some page's rows go to its writer as they are read again
    } writers[] = {{KnownTiff, true}, {KnownJpeg, true}, {KnownPng, true}, {KnownGif, false}};
    for (const auto& writer : writers) {
        for (const bool ignoreErrors : {false, true}) {
            const QString tag = QStringLiteral("%1-%2").arg(knownFormatShortName(writer.known)).arg(ignoreErrors);
            SCOPED_TRACE(tag.toStdString());
            const int format = knownFormatIndex(writer.known);
            ASSERT_GE(format, 0);
            Run whole = convert(inputs, format, ignoreErrors, false, tag + QStringLiteral("-whole"));
            RowsReadAgain again;
            Run rows = convert(inputs, format, ignoreErrors, true, tag + QStringLiteral("-rows"));
            EXPECT_EQ(writer.streams, again.streamed > 0) << again.streamed;
            EXPECT_EQ(whole.reports, rows.reports);
            EXPECT_EQ(whole.files.keys(), rows.files.keys());
            for (const QString& name : whole.files.keys()) {
                EXPECT_FALSE(whole.files.value(name).isEmpty()) << qPrintable(name);
                EXPECT_TRUE(whole.files.value(name) == rows.files.value(name)) << qPrintable(name);
            }
            // The cut file's rows are written only when read errors are ignored.
            EXPECT_EQ(ignoreErrors, rows.files.keys().filter(QStringLiteral("cut.")).size() == 1);
        }
    }
}

}  // namespace streamedsave
